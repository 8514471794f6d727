/*
 * Checks the dupe lists from key derivation to the exact bytes on disk. Tests that touch files
 * work in a temporary directory of their own, and they either plant a file and look at what gets
 * loaded, or add pairs and compare the saved file with an image built here. The image helpers
 * encode numbers themselves instead of calling the code under test, so a change of layout shows up
 * as a failure. Small capacities such as 2 or 3 make the dropping of old records visible.
 */
#include "store/dupebase.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/crc32.h"
#include "core/log.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// Owns a directory for the life of one test. The path ends in '/', so that file names can be
// appended to it directly.
class DupeDir {
 public:
  DupeDir() {
    // The process id keeps parallel test processes apart, the counter several directories within
    // one process.
    static int counter = 0;
    path_ = (fs::temp_directory_path() /
             ("corvel_dupe_" + std::to_string(getpid()) + "_" + std::to_string(counter++)))
                .string() +
            "/";
    // A crashed earlier run with the same process id may have left files here, which would be
    // loaded as lists.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~DupeDir() {
    // The error_code overload reports a failed removal without throwing, since an exception
    // leaving a destructor ends the program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ + name, std::ios::binary);
    // A file that cannot be opened reads as an empty string, so a missing file shows up as a
    // mismatch in the comparison.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ + name, std::ios::binary) << bytes;
  }

 private:
  std::string path_;
};

std::string LE32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// A dupe file: version bytes, count, then the records.
std::string DupeFile(uint32_t count, const std::vector<DupeRecord>& records) {
  // The length is given because the last version byte is 0; without it the string would end after
  // three bytes.
  std::string s("\x02\x0E\x39\x00", 4);
  s += LE32(count);
  for (const DupeRecord& r : records) s += LE32(r.FileCrc) + LE32(r.NameCrc);
  return s;
}

// The name value is the file value plus 1000, so swapped or misaligned fields cannot pass for each
// other: 6 pairs with 1006.
std::vector<DupeRecord> Records(std::initializer_list<uint32_t> crcs) {
  std::vector<DupeRecord> v;
  for (uint32_t c : crcs) v.push_back(DupeRecord{c, c + 1000});
  return v;
}

std::vector<uint32_t> FileCrcs(const DupeBase& base) {
  std::vector<uint32_t> v;
  for (const DupeRecord& r : base.records()) v.push_back(r.FileCrc);
  return v;
}

TEST(DupeKey, TagsGiveFileNames) {
  // The cases cover dots removed before the cut to 8 characters, separators and control codes
  // replaced, and bytes above 0x7F. The last one is built with a length because it contains a 0
  // byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"FILES.ABC", "filesabc"},
      {"FILESABC", "filesabc"},
      {"FSX_INFO", "fsx_info"},
      {"LONGTAGNAME.X", "longtagn"},
      {"A.B.C.D.E.F.G.H.I.J", "abcdefgh"},
      {"\x80\x9F", "\xA0\xEF"},  // code page 866 capitals
      {"../../etc", "__etc"},
      {"..\\..\\X", "__x"},
      {std::string("A\nB\0C", 5), std::string("a_b_c")},
  };
  for (const auto& [tag, key] : cases) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(DupeKey(tag), key);
  }
}

TEST(DupeNameCrc, UpperCaseRegisterWithoutComplement) {
  // Crc32Of gives the finished CRC, so inverting it returns the register that NameCrc leaves
  // uncomplemented.
  EXPECT_EQ(NameCrc("ABC"), ~Crc32Of("ABC", 3));
  EXPECT_EQ(NameCrc("abc"), NameCrc("ABC"));
  EXPECT_EQ(NameCrc("File.Zip"), NameCrc("FILE.ZIP"));
  EXPECT_NE(NameCrc("FILE.ZIP"), NameCrc("FILE.ARJ"));
  // With no bytes to process the register keeps its starting value of all ones.
  EXPECT_EQ(NameCrc(""), 0xFFFFFFFFu);
}

TEST(DupeBase, SavedListIsReadBackByAnyTagWithTheSameKey) {
  DupeDir dir;
  {
    // The inner scope destroys the first base, so the second one can know the pairs only from the
    // file.
    DupeBase base(dir.path(), 10);
    base.SelectDupeArea("FILES.ABC");
    EXPECT_EQ(base.current(), "filesabc");
    EXPECT_TRUE(base.records().empty());
    base.AddDupe(0x11223344, 0xAABBCCDD);
    base.AddDupe(0x01020304, 0x05060708);
    EXPECT_TRUE(base.changed());
    EXPECT_TRUE(base.SaveDupes());
    EXPECT_FALSE(base.changed());
  }
  // Spelled out byte by byte to pin the layout: count 2, then 0x11223344 stored as 44 33 22 11,
  // low byte first.
  const std::string want =
      std::string("\x02\x0E\x39\x00\x02\x00\x00\x00", 8) +
      std::string("\x44\x33\x22\x11\xDD\xCC\xBB\xAA\x04\x03\x02\x01\x08\x07\x06\x05", 16);
  EXPECT_EQ(dir.Read("filesabc.dup"), want);

  DupeBase again(dir.path(), 10);
  again.SelectDupeArea("FILESABC");
  EXPECT_TRUE(again.IsDupe(0x11223344, 0xAABBCCDD));
  EXPECT_TRUE(again.IsDupe(0x01020304, 0x05060708));
  // Both values must match.
  EXPECT_FALSE(again.IsDupe(0x11223344, 0x05060708));
  // Crossing the two stored pairs finds nothing, so the values are compared as a pair and not
  // looked up separately.
  EXPECT_FALSE(again.IsDupe(0x01020304, 0xAABBCCDD));
  EXPECT_FALSE(again.changed());
}

TEST(DupeBase, SameContentOtherNameOrSameNameOtherContentIsNoDupe) {
  DupeDir dir;
  DupeBase base(dir.path(), 5);
  base.SelectDupeArea("AREA");
  const uint32_t content = Crc32Of("data", 4);
  base.AddDupe(content, NameCrc("file.zip"));
  EXPECT_TRUE(base.IsDupe(content, NameCrc("FILE.ZIP")));
  EXPECT_FALSE(base.IsDupe(content, NameCrc("other.zip")));
  EXPECT_FALSE(base.IsDupe(Crc32Of("datb", 4), NameCrc("file.zip")));
}

TEST(DupeBase, FullListForgetsTheOldest) {
  DupeDir dir;
  DupeBase base(dir.path(), 3);
  base.SelectDupeArea("AREA");
  for (uint32_t c : {1u, 2u, 3u, 4u}) base.AddDupe(c, c);
  EXPECT_EQ(FileCrcs(base), (std::vector<uint32_t>{2, 3, 4}));
  EXPECT_FALSE(base.IsDupe(1, 1));  // the first file is accepted again
  // Adding 1 again puts it at the newest end and pushes out 2, because order follows insertion and
  // not value.
  base.AddDupe(1, 1);
  EXPECT_EQ(FileCrcs(base), (std::vector<uint32_t>{3, 4, 1}));
  ASSERT_TRUE(base.SaveDupes());
  EXPECT_EQ(dir.Read("area.dup").size(), 8u + 3 * 8);
}

TEST(DupeBase, PresentPairChangesNothing) {
  DupeDir dir;
  DupeBase base(dir.path(), 3);
  base.SelectDupeArea("AREA");
  base.AddDupe(7, 8);
  ASSERT_TRUE(base.SaveDupes());
  base.AddDupe(7, 8);
  // The save cleared the flag and the repeated pair returned early, so a later save has no file to
  // rewrite.
  EXPECT_FALSE(base.changed());
  EXPECT_EQ(base.records().size(), 1u);
}

TEST(DupeBase, LoadKeepsNewestAndTrimMarksChangedOnlyWhenDropping) {
  DupeDir dir;
  dir.Write("big.dup", DupeFile(6, Records({1, 2, 3, 4, 5, 6})));
  DupeBase base(dir.path(), 4);
  base.SelectDupeArea("BIG");
  // Six records against a capacity of 4: the first two are skipped on loading. The file itself
  // stays as it was, hence the list is not marked changed.
  EXPECT_EQ(FileCrcs(base), (std::vector<uint32_t>{3, 4, 5, 6}));
  EXPECT_TRUE(base.IsDupe(6, 1006));
  EXPECT_FALSE(base.changed());
  // The list already holds exactly 4, so nothing is dropped and the flag stays clear.
  base.TrimDupes(4);
  EXPECT_FALSE(base.changed());
  base.TrimDupes(2);
  EXPECT_TRUE(base.changed());
  EXPECT_EQ(FileCrcs(base), (std::vector<uint32_t>{5, 6}));
  ASSERT_TRUE(base.SaveDupes());
  EXPECT_EQ(dir.Read("big.dup"), DupeFile(2, Records({5, 6})));
}

TEST(DupeBase, SwitchingEchoesSavesThePreviousList) {
  DupeDir dir;
  DupeBase base(dir.path(), 3);
  base.SelectDupeArea("ONE");
  base.AddDupe(1, 1);
  base.SelectDupeArea("ONE");  // same key: the list stays loaded and unsaved
  EXPECT_TRUE(base.changed());
  EXPECT_FALSE(fs::exists(dir.path() + "one.dup"));
  base.SelectDupeArea("TWO");
  EXPECT_TRUE(fs::exists(dir.path() + "one.dup"));
  EXPECT_TRUE(base.records().empty());
  base.AddDupe(2, 2);
  // Coming back to ONE reads it from disk, which proves that the switch to TWO wrote it and that
  // this switch writes TWO.
  base.SelectDupeArea("ONE");
  EXPECT_EQ(FileCrcs(base), (std::vector<uint32_t>{1}));
  EXPECT_EQ(dir.Read("two.dup"), DupeFile(1, {DupeRecord{2, 2}}));
  // Nothing selected: nothing to write.
  DupeBase idle(dir.path(), 3);
  // The pair marks the list changed, yet Close succeeds because SaveDupes returns early when
  // nothing is selected.
  idle.AddDupe(9, 9);
  EXPECT_TRUE(idle.Close());
}

TEST(DupeBase, DamagedFilesLoadWhatTheyHold) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<uint32_t> want;
  };
  // The capacity is 2 throughout. A huge count is first cut to the 3 records present, then the
  // oldest is skipped, leaving 2 and 3. Half a record leaves 20 bytes, and (20 - 8) / 8 = 1. The
  // version bytes are not compared on loading, so the last case still gives its record.
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"short header", std::string("\x02\x0E\x39", 3), {}},
      {"header only", DupeFile(0, {}), {}},
      {"count beyond the end", DupeFile(5, Records({1, 2})), {1, 2}},
      {"huge count", DupeFile(0xFFFFFFFF, Records({1, 2, 3})), {2, 3}},
      {"half a record", DupeFile(2, Records({1, 2})).substr(0, 8 + 12), {1}},
      {"count below records", DupeFile(1, Records({1, 2})), {1}},
      {"other version", "XXXX" + DupeFile(1, Records({4})).substr(4), {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DupeDir dir;
    dir.Write("area.dup", c.bytes);
    DupeBase base(dir.path(), 2);
    base.SelectDupeArea("AREA");
    EXPECT_EQ(FileCrcs(base), c.want);
    EXPECT_FALSE(base.changed());
  }
  // Binary garbage of any length never reads past the file.
  DupeDir dir;
  std::string junk;
  for (int i = 0; i < 1003; ++i) junk += static_cast<char>(i * 37 % 251);
  dir.Write("junk.dup", junk);
  DupeBase base(dir.path(), 500);
  base.SelectDupeArea("JUNK");
  // For 1003 bytes the bound is (1003 - 8) / 8 = 124, well below the capacity of 500, so the
  // file's length is what limits the list.
  EXPECT_LE(base.records().size(), (junk.size() - 8) / 8);
  // A directory in place of the file counts as missing.
  fs::create_directory(dir.path() + "dir.dup");
  base.SelectDupeArea("DIR");
  EXPECT_TRUE(base.records().empty());
}

TEST(DupeBase, MissingDirectoryIsMadeAndAnUnwritableListIsLogged) {
  DupeDir dir;
  const std::string missing = dir.path() + "later/recs/";
  DupeBase base(missing, 3);
  base.SelectDupeArea("AREA");
  base.AddDupe(1, 2);
  // The constructor makes no directory; both missing levels appear only with this save.
  EXPECT_TRUE(base.SaveDupes());
  EXPECT_FALSE(base.changed());
  EXPECT_TRUE(fs::exists(missing + "area.dup"));

  // Below a plain file no directory can be made: the list stays changed and
  // the failure is logged.
  ASSERT_EQ(OpenLogFile(dir.path() + "corvel.log"), "");
  { std::ofstream(dir.path() + "plain") << "x"; }
  DupeBase blocked(dir.path() + "plain/recs/", 3, Logger("TOSS: ", false));
  blocked.SelectDupeArea("AREA");
  blocked.AddDupe(1, 2);
  EXPECT_FALSE(blocked.SaveDupes());
  EXPECT_TRUE(blocked.changed());
  CloseLogFile();
  EXPECT_NE(dir.Read("corvel.log")
                .find("TOSS: ERROR! Cannot write dupe file " + dir.path() + "plain/recs/area.dup"),
            std::string::npos);
  // Close drops the list even when its write fails, so the destructor does not try again.
  blocked.Close();
}

TEST(DupeBase, OpenAndCloseFollowSettings) {
  DupeDir dir;
  EXPECT_EQ(OpenDupeBase(dir.path(), 0), nullptr);

  // The default DUPERECS directory need not exist: it is made.
  std::unique_ptr<DupeBase> base = OpenDupeBase(dir.path() + "duperec/", 2);
  ASSERT_NE(base, nullptr);
  EXPECT_TRUE(fs::is_directory(dir.path() + "duperec"));
  CloseDupeBase(&base);
  base = OpenDupeBase(dir.path(), 2);
  ASSERT_NE(base, nullptr);
  base->SelectDupeArea("AREA");
  for (uint32_t c : {1u, 2u, 3u}) base->AddDupe(c, c);
  CloseDupeBase(&base);
  EXPECT_EQ(base, nullptr);
  // Only CloseDupeBase has saved here, and the capacity of 2 has already pushed out the first
  // pair.
  EXPECT_EQ(dir.Read("area.dup"), DupeFile(2, {DupeRecord{2, 2}, DupeRecord{3, 3}}));
  CloseDupeBase(&base);  // nothing left to close

  // The question mark stands for exactly one character, so nodelist.z matches and nodelist.zip
  // does not; nfo lacks the dot that *.NFO asks for.
  const std::vector<std::string> masks = {"*.NFO", "FILE_ID.DIZ", "NODELIST.?"};
  const std::vector<std::pair<const char*, bool>> names = {
      {"readme.nfo", true},    {"FILE_ID.DIZ", true}, {"nodelist.z", true},
      {"nodelist.zip", false}, {"file.zip", false},   {"nfo", false}};
  for (const auto& [name, exempt] : names) EXPECT_EQ(IsNoDupeName(name, masks), exempt) << name;
}

}  // namespace
}  // namespace corvel
