/*
 * Checks the announcement data from its exact bytes up to whole files: encoding, sorted insertion,
 * decoding of damaged images, appending on a full disk and rewriting after a report. Expected
 * bytes are put together by small helpers that do not call the encoder, while the damage tests cut
 * and patch encoded records. Records from the file helper have a fixed size for names of equal
 * length, so offsets can be worked out by hand. The disk test swaps in an environment that fails
 * in the middle of a write.
 */
#include "store/anndata.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/log.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// Spelled out here as bytes, so a change of the layout in the store shows up as a failed
// comparison.
const std::string kHeader("\x02\x0E\x39\x00", 4);
const std::string kSig("\xEF\xBE\xAD\xDE", 4);

std::string LE(uint32_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// One length byte and the text, so s must stay within 255 characters. An empty text is a single
// zero byte.
std::string Pas(const std::string& s) { return static_cast<char>(s.size()) + s; }

// With the tag "E" and a name of three characters the encoded record has 40 bytes: 6 for signature
// and kind, 18 for the five texts, 8 for the address, 4 for the size and 4 for the long
// description length.
AnnounceRecord FileRec(const std::string& tag, const std::string& name, uint32_t size) {
  AnnounceRecord r;
  r.Kind = kAnnounceFile;
  r.AreaTag = tag;
  r.FileName = name;
  r.Desc = "about " + name;
  r.Origin = "2:5020/100.0";
  r.Size = size;
  return r;
}

AnnounceRecord AreaRec(const std::string& tag) {
  AnnounceRecord r;
  r.Kind = kAnnounceNewArea;
  r.AreaTag = tag;
  r.Origin = "2:5020/200.0";
  return r;
}

// "tag/name" of every record, in list order.
std::vector<std::string> Keys(const AnnounceList& list) {
  std::vector<std::string> keys;
  for (const AnnounceRecord& r : list.records()) keys.push_back(r.AreaTag + "/" + r.FileName);
  return keys;
}

TEST(AnnounceData, StoreWritesHeaderOnceThenAppends) {
  TempDir tmp;
  const std::string path = tmp / "corvel.ann";
  AnnounceRecord f;
  f.Kind = kAnnounceFile;
  f.FileName = "NODELIST.Z24";
  f.Desc = "Nodelist";
  f.AreaTag = "NODEDIFF";
  f.Magic = "NODELIST";
  f.Replaces = "NODELIST.Z17";
  f.Origin = "2:5020/100.3";
  // Four different bytes, so a wrong byte order would show: the file must hold 04 03 02 01.
  f.Size = 0x01020304;
  f.LongDesc = "line 1\rline 2";
  // The 13 near the end is the length of the long description, 6 + 1 + 6 with its CR.
  const std::string file_bytes = kSig + LE(2, 2) + Pas("NODELIST.Z24") + Pas("Nodelist") +
                                 Pas("NODEDIFF") + Pas("NODELIST") + Pas("NODELIST.Z17") +
                                 LE(2, 2) + LE(5020, 2) + LE(100, 2) + LE(3, 2) +
                                 LE(0x01020304, 4) + LE(13, 4) + "line 1\rline 2";
  EXPECT_EQ(EncodeAnnounceRecord(f), file_bytes);

  ASSERT_TRUE(StoreAnnounce(path, f));
  EXPECT_EQ(Slurp(path), kHeader + file_bytes);

  const AnnounceRecord a = AreaRec("NEWECHO");
  // A new area uses the same layout as a file. Unused texts still take their length byte and
  // unused numbers their full width, or later fields would shift.
  const std::string area_bytes = kSig + LE(1, 2) + Pas("") + Pas("") + Pas("NEWECHO") + Pas("") +
                                 Pas("") + LE(2, 2) + LE(5020, 2) + LE(200, 2) + LE(0, 2) +
                                 LE(0, 4) + LE(0, 4);
  ASSERT_TRUE(StoreAnnounce(path, a));
  EXPECT_EQ(Slurp(path), kHeader + file_bytes + area_bytes);
}

TEST(AnnounceData, EmptyOrShortFileGetsTheHeader) {
  TempDir tmp;
  // Two bytes of a header are not kept and completed: the file is replaced, so the result is the
  // same as for an empty one.
  for (const std::string& old : {std::string(), std::string("\x02\x0E", 2)}) {
    tmp.Put("corvel.ann", old);
    ASSERT_TRUE(StoreAnnounce(tmp / "corvel.ann", AreaRec("X")));
    EXPECT_EQ(Slurp(tmp / "corvel.ann"), kHeader + EncodeAnnounceRecord(AreaRec("X")));
  }
  // The directory is missing, so the file cannot be created and the failure comes back as false.
  EXPECT_FALSE(StoreAnnounce(tmp / "no/such/dir.ann", AreaRec("X")));
}

TEST(AnnounceData, LoadGivesTheFieldsBack) {
  TempDir tmp;
  const std::string path = tmp / "corvel.ann";
  AnnounceList list;
  // Before anything is stored there is no file, which is a failed load and not an empty list.
  EXPECT_FALSE(LoadAnnounceList(path, &list));

  AnnounceRecord f = FileRec("ECHO", "A.ZIP", 1234);
  f.Magic = "MAGIC";
  f.Replaces = "OLD.ZIP";
  f.LongDesc = "long\rdesc";
  AnnounceRecord bare = FileRec("ECHO", "B.ZIP", 1);
  // An empty origin has no form of its own in the file. It is stored as zeros and comes back as
  // 0:0/0.0.
  bare.Origin = "";
  ASSERT_TRUE(StoreAnnounce(path, f));
  ASSERT_TRUE(StoreAnnounce(path, bare));
  ASSERT_TRUE(LoadAnnounceList(path, &list));
  ASSERT_EQ(list.records().size(), 2u);
  // Both records share a tag, so the file name decides and A.ZIP comes first.
  const AnnounceRecord& r = list.records()[0];
  EXPECT_EQ(r.Kind, kAnnounceFile);
  EXPECT_EQ(r.FileName, "A.ZIP");
  EXPECT_EQ(r.Desc, "about A.ZIP");
  EXPECT_EQ(r.AreaTag, "ECHO");
  EXPECT_EQ(r.Magic, "MAGIC");
  EXPECT_EQ(r.Replaces, "OLD.ZIP");
  EXPECT_EQ(r.Origin, "2:5020/100.0");
  EXPECT_EQ(r.Size, 1234u);
  EXPECT_EQ(r.LongDesc, "long\rdesc");
  EXPECT_FALSE(r.Announced);
  EXPECT_EQ(list.records()[1].Origin, "0:0/0.0");
}

TEST(AnnounceData, ListSortsByKindTagAndNameKeepingArrivalOrder) {
  AnnounceRecord first = FileRec("B", "SAME.ZIP", 10);
  first.Desc = "first";
  AnnounceRecord second = FileRec("B", "SAME.ZIP", 20);
  second.Desc = "second";
  const std::vector<AnnounceRecord> recs = {
      FileRec("C", "A.ZIP", 1),
      first,
      AreaRec("Z"),
      FileRec("B", "Z.ZIP", 2),
      second,
      FileRec("B", "A.ZIP", 3),
      AreaRec("A"),
      FileRec("\x80", "A.ZIP", 4),  // bytes compare unsigned
  };
  // One at a time, or in two batches (the second holds "second").
  for (const bool batches : {false, true}) {
    SCOPED_TRACE(batches);
    AnnounceList list;
    if (batches) {
      // The first batch holds "first", so the merge must put records already in the list before
      // new ones with an equal key. Sorting the second batch alone would not show that.
      list.InsertAll({recs.begin(), recs.begin() + 3});
      list.InsertAll({recs.begin() + 3, recs.end()});
    } else {
      for (const AnnounceRecord& r : recs) list.Insert(r);
    }
    EXPECT_EQ(Keys(list),
              (std::vector<std::string>{"A/", "Z/", "B/A.ZIP", "B/SAME.ZIP", "B/SAME.ZIP",
                                        "B/Z.ZIP", "C/A.ZIP", "\x80/A.ZIP"}));
    EXPECT_EQ(list.records()[3].Desc, "first");
    EXPECT_EQ(list.records()[4].Desc, "second");
    EXPECT_EQ(list.NewAreas(), 2u);
    EXPECT_EQ(list.Files(), 6u);
    // Sizes of the six files: 1 + 10 + 2 + 20 + 3 + 4. New areas add nothing.
    EXPECT_EQ(list.TotalSize(), 40u);
  }
}

TEST(AnnounceData, DamagedRecordsAreDroppedWhileReading) {
  const std::string good1 = EncodeAnnounceRecord(FileRec("E", "ONE", 1));
  const std::string good2 = EncodeAnnounceRecord(FileRec("E", "TWO", 2));
  std::string bad_sig = good1;
  bad_sig[0] = 'X';
  std::string bad_kind = EncodeAnnounceRecord(FileRec("E", "ODD", 3));
  // Byte 4 is the low byte of the kind, right behind the signature; the record stays whole in
  // every other way.
  bad_kind[4] = 7;
  // A long description length above 65535: the length is read, the bytes are not.
  std::string huge = good1.substr(0, good1.size() - 4) + LE(70000, 4);
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> names;
    std::vector<size_t> damaged;  // offsets of the skipped stretches
  };
  // With 40-byte records at1 is 4 and at2 is 44, the offsets that the decoder must report.
  const size_t at1 = kHeader.size();
  const size_t at2 = at1 + good1.size();
  // In the cut record case 9 bytes of good2 end after "TW". The reader takes the next signature's
  // EF as the third letter and its BE as a description length of 190, but just 78 bytes are left.
  // So the stretch at 44 is dropped and reading goes on at 53. A long description length of 60000
  // is within the limit but runs past the end, while 70000 is over it and not followed.
  const std::vector<Case> cases = {
      {"junk between records", good1 + "JUNK" + good2, {"ONE", "TWO"}, {at2}},
      {"bad signature", bad_sig + good2, {"TWO"}, {at1}},
      {"unknown kind", bad_kind + good2, {"TWO"}, {at1}},
      {"long description over the limit", huge + good2, {"ONE", "TWO"}, {}},
      {"long description past the end",
       good1.substr(0, good1.size() - 4) + LE(60000, 4),
       {},
       {at1}},
      {"header only", "", {}, {}},
      {"whole records", good1 + good2, {"ONE", "TWO"}, {}},
      // A record cut by a full disk, then whole records appended after it.
      {"cut record before others",
       good1 + good2.substr(0, 9) + good1 + good2,
       {"ONE", "ONE", "TWO"},
       {at2}},
      {"cut inside a name", good1.substr(0, 12) + good2, {"TWO"}, {at1}},
      {"damaged tail", good1 + good2 + good1.substr(0, 30), {"ONE", "TWO"}, {at2 + good2.size()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnnounceList list;
    std::vector<size_t> damaged;
    // These images have a full header, so a clean result and an empty list of offsets must go
    // together.
    EXPECT_EQ(DecodeAnnounceData(kHeader + c.body, &list, &damaged), c.damaged.empty());
    std::vector<std::string> names;
    for (const AnnounceRecord& r : list.records()) names.push_back(r.FileName);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(damaged, c.damaged);
  }
}

// Writes the first bytes of the next write and then finds the disk full.
// Writes the first bytes of the next write to a ".ann" file and then finds
// the disk full for it.
class FullDiskEnv : public Env {
 public:
  int Open(const std::string& path, int flags, int mode) override {
    const int fd = Env::Open(path, flags, mode);
    // The size check keeps the subtraction from wrapping on short paths. The descriptor of the
    // latest matching file is remembered.
    if (fd >= 0 && path.size() > 4 && path.compare(path.size() - 4, 4, ".ann") == 0) data_fd = fd;
    return fd;
  }
  ssize_t Write(int fd, const void* buf, size_t len) override {
    // Other files still write normally; the log needs that, as the failure has to be recorded
    // there.
    if (fd != data_fd) return Env::Write(fd, buf, len);
    errno = ENOSPC;
    if (full) return -1;
    full = true;
    // Returns a short count, so half of the record really reaches the file. The attempt to write
    // the rest then meets ENOSPC, and the store has something to cut back.
    return Env::Write(fd, buf, len / 2);
  }
  int data_fd = -1;
  bool full = false;
};

TEST(AnnounceData, AppendOnAFullDiskLeavesNoPartOfTheRecordAndIsLogged) {
  TempDir tmp;
  const std::string path = tmp / "corvel.ann";
  const std::string log = tmp / "corvel.log";
  ASSERT_EQ(OpenLogFile(log), "");
  const Logger toss("TOSS: ", true);
  // Stored before the disk fills, so the failing call takes the append path and not the one that
  // creates the file.
  ASSERT_TRUE(StoreAnnounce(path, FileRec("E", "ONE", 1), toss));
  const std::string before = Slurp(path);
  {
    FullDiskEnv env;
    ScopedEnv scoped(&env);
    EXPECT_FALSE(StoreAnnounce(path, FileRec("E", "LOST", 2), toss));
    // Shows that the half write took place; without it the unchanged file below would prove
    // nothing.
    EXPECT_TRUE(env.full);
  }
  EXPECT_EQ(Slurp(path), before);
  // Appends to the file that was cut back; leftover bytes would show up as damage here.
  ASSERT_TRUE(StoreAnnounce(path, FileRec("E", "TWO", 3), toss));
  AnnounceList list;
  ASSERT_TRUE(LoadAnnounceList(path, &list, nullptr, toss));
  EXPECT_EQ(Keys(list), (std::vector<std::string>{"E/ONE", "E/TWO"}));

  // A damaged stretch found while loading is named in the log.
  tmp.Put("corvel.ann",
          before + "\xEF\xBE\xAD\xDE\x02" + EncodeAnnounceRecord(FileRec("E", "TWO", 3)));
  // The stray bytes are a signature and one byte of the kind. The reader takes the second kind
  // byte from the next record and then BE as a name length of 190, more than is left, so it gives
  // up and goes on at the next signature.
  AnnounceList again;
  ASSERT_TRUE(LoadAnnounceList(path, &again, nullptr, toss));
  EXPECT_EQ(Keys(again), (std::vector<std::string>{"E/ONE", "E/TWO"}));
  // Closed before it is read, so that the messages are in the file.
  CloseLogFile();
  const std::string text = Slurp(log);
  EXPECT_NE(text.find("TOSS: ERROR! Cannot store announce to " + path + ", error " +
                      std::to_string(ENOSPC) + " (" + std::strerror(ENOSPC) + ")\n"),
            std::string::npos)
      << text;
  // The offset is the size of the good part, 44, which is where the stray signature starts.
  EXPECT_NE(text.find("TOSS: ERROR! Damaged announce data in " + path + " at byte " +
                      std::to_string(before.size()) + " skipped\n"),
            std::string::npos)
      << text;
}

// Cut at every length, the file gives exactly the records it holds in full.
TEST(AnnounceData, TruncatedFileLoadsWholeRecordsOnly) {
  AnnounceRecord with_ldesc = FileRec("E", "TWO", 2);
  with_ldesc.LongDesc = "more\rtext";
  const std::string r1 = EncodeAnnounceRecord(FileRec("E", "ONE", 1));
  const std::string r2 = EncodeAnnounceRecord(with_ldesc);
  const std::string full = kHeader + r1 + r2;
  // The first record ends at 44 and the whole image has 93 bytes. At 84 the second record is
  // complete up to its long description length of 9, but the text is missing, so it must not
  // count.
  for (size_t len = 0; len <= full.size(); ++len) {
    SCOPED_TRACE(len);
    AnnounceList list;
    const bool clean = DecodeAnnounceData(full.substr(0, len), &list);
    const size_t want = len == full.size() ? 2 : len >= kHeader.size() + r1.size() ? 1 : 0;
    // Stops at the first wrong length, as the index used below needs two records.
    ASSERT_EQ(list.records().size(), want);
    // Only a cut between records (or an empty file) reads cleanly.
    EXPECT_EQ(clean, len == 0 || len == kHeader.size() || len == kHeader.size() + r1.size() ||
                         len == full.size());
    if (want == 2) {
      EXPECT_EQ(list.records()[1].LongDesc, "more\rtext");
    }
  }
}

TEST(AnnounceData, LongDescriptionIsCutWhenStored) {
  AnnounceRecord r = FileRec("E", "BIG", 1);
  // Ten characters over the limit. If they were written behind a shorter length, or counted in it
  // but left out, the record after this one would be misread or reported as damage.
  r.LongDesc = std::string(kMaxLongDesc + 10, 'd');
  AnnounceList list;
  DecodeAnnounceData(
      kHeader + EncodeAnnounceRecord(r) + EncodeAnnounceRecord(FileRec("E", "NEXT", 1)), &list);
  ASSERT_EQ(list.records().size(), 2u);
  // The cut is silent: the record is kept with the first 65535 characters.
  EXPECT_EQ(list.records()[0].LongDesc.size(), kMaxLongDesc);
  EXPECT_EQ(list.records()[1].FileName, "NEXT");
}

TEST(AnnounceData, RewriteKeepsOnlyWhatWasNotAnnounced) {
  TempDir tmp;
  const std::string path = tmp / "corvel.ann";
  for (const AnnounceRecord& r : {FileRec("E", "ONE", 1), AreaRec("NEW"), FileRec("E", "TWO", 2)}) {
    ASSERT_TRUE(StoreAnnounce(path, r));
  }
  AnnounceList list;
  ASSERT_TRUE(LoadAnnounceList(path, &list));
  // Marks the two files and leaves the new area, standing in for a report that covered just the
  // files.
  for (AnnounceRecord& r : list.records()) r.Announced = r.Kind == kAnnounceFile;
  ASSERT_TRUE(RewriteAnnounceData(path, list));
  // The kept record follows a fresh header, with no gap where the others were.
  EXPECT_EQ(Slurp(path), kHeader + EncodeAnnounceRecord(AreaRec("NEW")));

  AnnounceList rest;
  ASSERT_TRUE(LoadAnnounceList(path, &rest));
  ASSERT_EQ(rest.records().size(), 1u);
  rest.records()[0].Announced = true;
  // With nothing left to announce the file is deleted, not reduced to a bare header.
  ASSERT_TRUE(RewriteAnnounceData(path, rest));
  EXPECT_FALSE(fs::exists(path));
  // Nothing left and no file: still done.
  EXPECT_TRUE(RewriteAnnounceData(path, rest));
}

}  // namespace
}  // namespace corvel
