/*
 * Checks parsing, signature matching, command choice and argument building against real files.
 * LoadText writes a definition text into a temporary directory and loads it back, while
 * LoadFixture loads the compress.cfg of the source tree. Several tests index the fixture's list by
 * position, so moving or adding a definition there changes what they look at. Most of the checks
 * are tables run in one loop, where SCOPED_TRACE tells which case failed.
 */
#include "config/archivers.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

using Args = std::vector<std::string>;

std::string FixturePath(const std::string& name) {
  return std::string(CORVEL_SOURCE_DIR) + "/src/config/testdata/archivers/" + name;
}

class ArchiversTest : public testing::Test {
 protected:
  // Each call overwrites the same file and returns a new list, so cases do not affect each other.
  // The check is an EXPECT because the ASSERT macros cannot be used in a function that returns a
  // value.
  std::vector<ArchiverDef> LoadText(const std::string& text) {
    tmp_.Put("compress.cfg", text);
    std::vector<ArchiverDef> defs;
    EXPECT_TRUE(LoadArchivers(tmp_ / "compress.cfg", &defs));
    return defs;
  }
  std::vector<ArchiverDef> LoadFixture() {
    std::vector<ArchiverDef> defs;
    EXPECT_TRUE(LoadArchivers(FixturePath("compress.cfg"), &defs));
    return defs;
  }

  TempDir tmp_;
};

TEST_F(ArchiversTest, ReadsTheDefinitions) {
  std::vector<ArchiverDef> defs = LoadFixture();
  // Fatal on a mismatch, because the checks below index the list up to element 5.
  ASSERT_EQ(ArchiverNames(defs),
            (std::vector<std::string>{"ZIP", "ARJ", "LHA", "7Z", "PKZIPWIN", "CATCHALL"}));
  const ArchiverDef& zip = defs[0];
  EXPECT_EQ(zip.Extension, "ZIP");
  EXPECT_EQ(zip.SignatureOffset, 0);
  EXPECT_EQ(zip.SignatureLength, 4);
  EXPECT_EQ(zip.Signature, (std::array<uint8_t, 4>{0x50, 0x4B, 0x03, 0x04}));
  EXPECT_EQ(zip.Add[kOsDos], "pkzip -a %A %F");
  EXPECT_EQ(zip.Add[kOsOs2], "pkzip -a %A %F");
  EXPECT_EQ(zip.Add[kOsW32], "pkzip -a %A %F");
  EXPECT_EQ(zip.Add[kOsLnx], "zip -j -q %A %F");
  EXPECT_EQ(zip.Extract[kOsLnx], "unzip -o -qq %A %F -d %P");
  EXPECT_EQ(zip.View[kOsDos], "pkunzip -v %A");

  // "Ident 0, 60 EA": blanks inside the value do not count.
  EXPECT_EQ(defs[1].SignatureLength, 2);
  EXPECT_EQ(defs[1].Signature[0], 0x60);
  EXPECT_EQ(defs[1].Signature[1], 0xEA);
  EXPECT_EQ(defs[2].SignatureOffset, 2);
  EXPECT_EQ(defs[2].Add[kOsDos], "lha a /m %A %F");
  // An empty OS2 slot beside a filled DOS one takes a line with a system prefix. Loading leaves
  // the gap as it is; the fallback to DOS happens only when a command is asked for.
  EXPECT_EQ(defs[2].Add[kOsOs2], "");
  EXPECT_EQ(defs[2].Extract[kOsDos], "");
  EXPECT_EQ(defs[4].SignatureOffset, -22);
  EXPECT_EQ(defs[4].Add[kOsW32], "pkzipw -add %A %F");
  EXPECT_EQ(defs[5].SignatureLength, 0);  // three words: the name is word 3
}

TEST_F(ArchiversTest, DefinitionBoundaries) {
  // In the case where ARCHIVER closes the open definition, the line "Archiver B" is used up in
  // closing A. The search for the next head then starts at "Add b %A", so B never opens and C is
  // the next one found. In the cut-off case B does open, but no line closes it before the text
  // ends.
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> names;
  } cases[] = {
      {"END as the last line, no line end", "Archiver A\nAdd a %A\nEnd", {"A"}},
      {"cut off before END", "Archiver A\nEnd\nArchiver B\nAdd b %A %F\n", {"A"}},
      {"ARCHIVER closes the open one; its own lines are skipped",
       "Archiver A\nAdd a %A\nArchiver B\nAdd b %A\nEnd\nArchiver C\nEnd\n",
       {"A", "C"}},
      {"a comment line with the letters end closes it",
       "Archiver A\n; the end\nAdd a %A\nEnd\nArchiver B\nEnd\n",
       {"A", "B"}},
      {"name cut to 8", "Archiver PKZIPWIN32\nEnd\n", {"PKZIPWIN"}},
      {"keyword case and leading junk", "junk line\n  archiver  lower ; c\nend\n", {"lower"}},
      {"no definitions", "; nothing\n\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ArchiverNames(LoadText(c.text)), c.names);
  }

  // "-append" holds END: the definition ends after that line, and the rest
  // of it is skipped up to the next ARCHIVER line.
  std::vector<ArchiverDef> defs =
      LoadText("Archiver RAR\nAdd rar a -append %A %F\nExtract rar e %A\nEnd\nArchiver Z\nEnd\n");
  ASSERT_EQ(ArchiverNames(defs), (std::vector<std::string>{"RAR", "Z"}));
  EXPECT_EQ(defs[0].Add[kOsDos], "rar a -append %A %F");
  EXPECT_EQ(defs[0].Extract[kOsDos], "");

  // A later OS2 ADD changes only the OS2 command; variables are expanded.
  ::setenv("CVTESTPACKER", "/opt/pk", 1);
  // The variable has to be set only during the load, since the expanded text is what gets stored.
  // It can be unset before the results are compared.
  defs =
      LoadText("Archiver P\nAdd %CVTESTPACKER% %A\nOS2 Add pk2 %A\nExtension LONGEXTENSION\nEnd\n");
  ::unsetenv("CVTESTPACKER");
  ASSERT_EQ(defs.size(), 1u);
  EXPECT_EQ(defs[0].Add,
            (std::array<std::string, 4>{"/opt/pk %A", "pk2 %A", "/opt/pk %A", "/opt/pk %A"}));
  // "LONGEXTENSION" has 13 characters, of which the first 8 are kept.
  EXPECT_EQ(defs[0].Extension, "LONGEXTE");
}

// The odd inputs show how a value degrades. "0,ABC" has one full pair, so the C is unused and the
// length is 1. "x,ZZ" gives offset 0 and a single zero byte, as bad digits still count as a pair.
// "7" has no signature word, which leaves the length at 0.
TEST_F(ArchiversTest, IdentValues) {
  struct Case {
    const char* ident;
    int32_t offset;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"0,504B0304", 0, {0x50, 0x4B, 0x03, 0x04}},
      {"-22,504B0506", -22, {0x50, 0x4B, 0x05, 0x06}},
      {"$10,1f8b", 16, {0x1F, 0x8B}},
      {"2, 2D 6C 68", 2, {0x2D, 0x6C, 0x68}},
      {"0,52617221", 0, {0x52, 0x61, 0x72, 0x21}},
      {"0,526172211A07", 0, {0x52, 0x61, 0x72, 0x21}},  // four bytes at most
      {"0,ABC", 0, {0xAB}},
      {"x,ZZ", 0, {0x00}},
      {"7", 7, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ident);
    std::vector<ArchiverDef> defs =
        LoadText(std::string("Archiver A\nIdent ") + c.ident + "\nEnd\n");
    ASSERT_EQ(defs.size(), 1u);
    EXPECT_EQ(defs[0].SignatureOffset, c.offset);
    // Stops before the loop when the lengths differ, so the bytes are compared only for the stored
    // length.
    ASSERT_EQ(defs[0].SignatureLength, c.bytes.size());
    for (size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(defs[0].Signature[i], c.bytes[i]);
  }
}

TEST_F(ArchiversTest, MissingFileGivesNoList) {
  std::vector<ArchiverDef> defs(1);
  EXPECT_FALSE(LoadArchivers(tmp_ / "nothere.cfg", &defs));
}

// The sample archives were made by zip 3.0, ARJ 3.10 and 7-Zip 16.02; the
// .lzh is a hand-built level-0 "-lh0-" archive (no LHA packer on the build
// host) that lhasa and 7-Zip both extract.
TEST_F(ArchiversTest, IdentifiesRealArchives) {
  std::vector<ArchiverDef> defs = LoadFixture();
  ASSERT_EQ(defs.size(), 6u);
  // Leaves out PKZIPWIN and CATCHALL. With CATCHALL in the list compress.cfg would be identified,
  // and the case that expects "" could not hold.
  std::vector<ArchiverDef> signed_only(defs.begin(), defs.begin() + 4);
  struct Case {
    const char* file;
    const char* name;
  } cases[] = {
      {"sample.zip", "ZIP"}, {"sample.arj", "ARJ"}, {"sample.lzh", "LHA"},
      {"sample.7z", "7Z"},   {"compress.cfg", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(IdentifyArchive(FixturePath(c.file), signed_only), c.name);
  }
  // From the end of the file: the end record of the zip stands 22 bytes back.
  EXPECT_TRUE(CheckSignature(FixturePath("sample.zip"), defs[4]));
  EXPECT_FALSE(CheckSignature(FixturePath("sample.arj"), defs[4]));
  // A definition without IDENT fits every file that opens, and only those.
  EXPECT_EQ(IdentifyArchive(FixturePath("compress.cfg"), defs), "CATCHALL");
  // The missing file and the directory both fail the regular-file test, which comes before the
  // empty signature is considered, so not even CATCHALL takes them.
  EXPECT_EQ(IdentifyArchive(tmp_ / "nothere.zip", defs), "");
  EXPECT_EQ(IdentifyArchive(tmp_.path(), defs), "");

  // The full list holds CATCHALL too, but 7Z stands before it and wins.
  EXPECT_EQ(IdentifyArchive(FixturePath("sample.7z"), defs), "7Z");
}

TEST_F(ArchiversTest, ShortFilesAreNotIdentified) {
  // tail looks for "PK" four bytes before the end, head looks for it at offset 3. For "PKx" the
  // tail position is 3 - 4 = -1 and is refused; for "PKxx" it is 0 and matches. In "xxxP" head can
  // read only one of its two bytes, which counts as no match. In "xxxPKxx" both positions are 3.
  ArchiverDef tail;
  tail.SignatureOffset = -4;
  tail.SignatureLength = 2;
  tail.Signature = {'P', 'K', 0, 0};
  ArchiverDef head;
  head.SignatureOffset = 3;
  head.SignatureLength = 2;
  head.Signature = {'P', 'K', 0, 0};
  struct Case {
    const char* content;
    bool tail, head;
  } cases[] = {
      {"", false, false},      {"PK", false, false},   {"PKx", false, false},
      {"PKxx", true, false},   {"xxxPK", false, true}, {"xxxP", false, false},
      {"xxxPKxx", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    tmp_.Put("f", c.content);
    EXPECT_EQ(CheckSignature(tmp_ / "f", tail), c.tail);
    EXPECT_EQ(CheckSignature(tmp_ / "f", head), c.head);
  }
}

TEST_F(ArchiversTest, CommandsByNameAndSystem) {
  std::vector<ArchiverDef> defs = LoadFixture();
  EXPECT_EQ(GetAddCommand("zip", "DOS", defs), "pkzip -a %A %F");
  EXPECT_EQ(GetAddCommand("Zip", "LNX", defs), "zip -j -q %A %F");
  EXPECT_EQ(GetAddCommand("ZIP", "W32", defs), "pkzip -a %A %F");
  EXPECT_EQ(GetAddCommand("ZIP", "anything", defs), "pkzip -a %A %F");
  EXPECT_EQ(GetExtractCommand("zip", "LNX", defs), "unzip -o -qq %A %F -d %P");
  // An empty command for the system falls back to the DOS one.
  EXPECT_EQ(GetAddCommand("arj", "LNX", defs), "arj a -y -e %A %F");
  // Only W32 has an ADD command here: OS2 falls back to the DOS slot, and that is empty as well.
  EXPECT_EQ(GetAddCommand("pkzipwin", "OS2", defs), "");
  EXPECT_EQ(GetAddCommand("pkzipwin", "W32", defs), "pkzipw -add %A %F");
  // An unknown name gives the same empty string as a known one without a command, so a caller
  // cannot tell the two apart by the result.
  EXPECT_EQ(GetAddCommand("RAR", "LNX", defs), "");
  EXPECT_EQ(GetExtractCommand("RAR", "DOS", defs), "");

  // This host's commands.
  EXPECT_EQ(GetAddCommand("lha", kHostOs, defs), "jlha a %A %F");
  // The DOS slot of this EXTRACT is empty, so the text must come from the LNX slot itself.
  EXPECT_EQ(GetExtractCommand("lha", kHostOs, defs), "lha -eqfw=%P %A %F");
  EXPECT_EQ(ArchiverNames(defs).size(), 6u);
}

TEST_F(ArchiversTest, BuildsArgumentVectors) {
  // Each case compares the whole vector, so order and dropped words count. With an empty path the
  // word "%P" disappears, but "-d" stays because it is a word of its own. Of the names, "-rf.zip"
  // and "-T" get "./" in front, while "a-b" does not, as its '-' is not the first character. The
  // archive "%F.zip" stays as given because the placeholder positions are fixed before anything is
  // put in.
  struct Case {
    const char* what;
    std::string command;
    std::string archive;
    Args files;
    std::string path;
    Args want;
  } cases[] = {
      {"plain",
       "zip -j -q %A %F",
       "/out/b.su0",
       {"/q/1.tic", "/q/a b.pkt"},
       "",
       {"zip", "-j", "-q", "/out/b.su0", "/q/1.tic", "/q/a b.pkt"}},
      {"inside words, any case",
       "lha -eqfw=%p %a %f",
       "b.lzh",
       {"x"},
       "/in",
       {"lha", "-eqfw=/in", "b.lzh", "x"}},
      {"%P removed", "unzip -o %A -d %P", "b.zip", {}, "", {"unzip", "-o", "b.zip", "-d"}},
      {"every file gets the word around it",
       "7z a -i!%F %A",
       "b.7z",
       {"a", "b"},
       "",
       {"7z", "a", "-i!a", "-i!b", "b.7z"}},
      {"no files", "arj a %A %F", "b.arj", {}, "", {"arj", "a", "b.arj"}},
      {"only the first of each", "x %A %A %F %F", "a", {"f"}, "", {"x", "a", "%A", "f", "%F"}},
      {"inserted text is not scanned again",
       "zip %A %F",
       "%F.zip",
       {"%A", "%P"},
       "p",
       {"zip", "%F.zip", "%A", "%P"}},
      {"quoted words", "\"my packer\" a \"%A\" %F", "b", {"f"}, "", {"my packer", "a", "b", "f"}},
      {"names that read as options",
       "zip -q %A %F",
       "-rf.zip",
       {"-T", "a-b"},
       "",
       {"zip", "-q", "./-rf.zip", "./-T", "a-b"}},
      {"a blank in a name is no separator",
       "arj e %A",
       "in box/b.arj",
       {},
       "",
       {"arj", "e", "in box/b.arj"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BuildArchiverArgs(c.command, c.archive, c.files, c.path), c.want);
  }
  // Case is ignored on both sides: "%a" in the command answers to "%A", and "%F" to "%f".
  EXPECT_TRUE(HasPlaceholder("zip %a %F", "%A"));
  EXPECT_TRUE(HasPlaceholder("zip %a %F", "%f"));
  EXPECT_FALSE(HasPlaceholder("zip %a", "%F"));
}

}  // namespace
}  // namespace corvel
