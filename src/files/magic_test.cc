/*
 * Checks the magic list by writing small files into a temporary directory, loading them and
 * comparing either the pairs in memory or the bytes written back. The cases cover order,
 * replacement, formats with fixed text, blanks in paths, a failing write and damaged input.
 * Several of them set the changed mark by hand, since a store without it leaves the file alone.
 */
#include "files/magic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Turns the list into standard pairs, which EXPECT_EQ can compare as a whole, order included.
Pairs PairsOf(const TMagicList& list) {
  Pairs out;
  for (const MagicPair& p : list.pairs) out.emplace_back(p.magic, p.path);
  return out;
}

// The input mixes line ends, an empty line, trailing blanks, a name without a path and a last line
// without a line end. Only the empty line and LONELY give no pair.
TEST(MagicListTest, LoadsPairsInOrder) {
  TempDir dir;
  dir.Put("magic.lst",
          "NODELIST /fido/files/nodelist/nodelist.zip\r\n"
          "\r\n"
          "FILES /fido/files/allfiles.zip   \n"
          "AVIEW /fido/files/tools/aview.zip\r\n"
          "FILES /fido/files/allfiles.arj\r\n"
          "LONELY\r\n"
          "BROKEN /cut/in/the/mid");
  TMagicList list = LoadMagicList(dir / "magic.lst", "&MAGIC &PATH");
  EXPECT_FALSE(list.changed);
  // FILES is kept twice on loading, and the path decides the order: allfiles.arj comes before
  // allfiles.zip although it is read later.
  EXPECT_EQ(PairsOf(list), (Pairs{{"AVIEW", "/fido/files/tools/aview.zip"},
                                  {"BROKEN", "/cut/in/the/mid"},
                                  {"FILES", "/fido/files/allfiles.arj"},
                                  {"FILES", "/fido/files/allfiles.zip"},
                                  {"NODELIST", "/fido/files/nodelist/nodelist.zip"}}));

  TMagicList missing = LoadMagicList(dir / "none.lst", "&MAGIC &PATH");
  EXPECT_TRUE(missing.pairs.empty());
  EXPECT_EQ(missing.file, dir / "none.lst");
}

TEST(MagicListTest, AddReplacesAndStoreWritesOnlyWhenChanged) {
  TempDir dir;
  dir.Put("magic.lst", "NODELIST /fido/nl/nodelist.a01\nAVIEW /fido/aview.zip\n");
  TMagicList list = LoadMagicList(dir / "magic.lst", "&MAGIC &PATH");
  // Unchanged: the file is left as it is (LF line ends and all).
  ASSERT_EQ(StoreMagicList(&list), 0);
  EXPECT_EQ(Slurp(dir / "magic.lst"), "NODELIST /fido/nl/nodelist.a01\nAVIEW /fido/aview.zip\n");

  AddMagic(&list, "NODELIST", "/fido/nl/nodelist.a08");
  AddMagic(&list, "BINKD", "/fido/soft/binkd.zip");
  // The second NODELIST replaces the a08 entry added just before, so a single line for that name
  // is expected in the file.
  AddMagic(&list, "NODELIST", "/fido/nl/nodelist.a15");
  EXPECT_TRUE(list.changed);
  ASSERT_EQ(StoreMagicList(&list), 0);
  EXPECT_FALSE(list.changed);
  EXPECT_EQ(Slurp(dir / "magic.lst"),
            "AVIEW /fido/aview.zip\r\n"
            "BINKD /fido/soft/binkd.zip\r\n"
            "NODELIST /fido/nl/nodelist.a15\r\n");

  // A missing list is created.
  TMagicList fresh = LoadMagicList(dir / "new.lst", "&MAGIC &PATH");
  AddMagic(&fresh, "X", "/x.zip");
  ASSERT_EQ(StoreMagicList(&fresh), 0);
  EXPECT_EQ(Slurp(dir / "new.lst"), "X /x.zip\r\n");
}

// Each case goes both ways: MagicLine must produce the line, and loading that line must give back
// the bare pair without quotes, "@" or the words around it.
TEST(MagicListTest, FormatsPlaceTheTokens) {
  struct Case {
    const char* format;
    std::string line;  // as written for (NODELIST, /fido/nl/nodelist.zip)
  };
  const Case cases[] = {
      {"&MAGIC &PATH", "NODELIST /fido/nl/nodelist.zip"},
      {"&path   &magic", "/fido/nl/nodelist.zip   NODELIST"},
      {"alias &Magic &Path /o", "alias NODELIST /fido/nl/nodelist.zip /o"},
      {"@&MAGIC \"&PATH\"", "@NODELIST \"/fido/nl/nodelist.zip\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(MagicLine(c.format, "NODELIST", "/fido/nl/nodelist.zip"), c.line);
    TempDir dir;
    dir.Put("magic.lst", c.line + "\r\n");
    TMagicList list = LoadMagicList(dir / "magic.lst", c.format);
    EXPECT_EQ(PairsOf(list), (Pairs{{"NODELIST", "/fido/nl/nodelist.zip"}}));
    // Written again, the line does not grow.
    list.changed = true;
    ASSERT_EQ(StoreMagicList(&list), 0);
    EXPECT_EQ(Slurp(dir / "magic.lst"), c.line + "\r\n");
  }
}

// The line has three words and the format two; the path must run from the second word to the end.
TEST(MagicListTest, PathWithBlanksAsLastWordIsKeptWhole) {
  TempDir dir;
  dir.Put("magic.lst", "DOCS /fido/my files/docs.zip\r\n");
  TMagicList list = LoadMagicList(dir / "magic.lst", "&MAGIC &PATH");
  EXPECT_EQ(PairsOf(list), (Pairs{{"DOCS", "/fido/my files/docs.zip"}}));
}

TEST(MagicListTest, FailedStoreKeepsTheFileAndTheChangedMark) {
  TempDir dir;
  ASSERT_EQ(OpenLogFile(dir / "corvel.log"), "");
  SetLogLevel(0);
  // The directory no/dir is not made, so the load gives an empty list and the later write has to
  // fail.
  TMagicList list = LoadMagicList(dir / "no/dir/magic.lst", "&MAGIC &PATH");
  AddMagic(&list, "X", "/x.zip");
  EXPECT_NE(StoreMagicList(&list, Logger("", false)), 0);
  EXPECT_TRUE(list.changed);
  // The log is reached through free functions and not through an object of this test, so it is
  // closed here before its text is read.
  CloseLogFile();
  EXPECT_NE(Slurp(dir / "corvel.log").find("ERROR! Cannot write to " + (dir / "no/dir/magic.lst")),
            std::string::npos);
}

TEST(MagicListTest, DamagedListLoadsWhatItCan) {
  TempDir dir;
  std::string junk;
  for (int i = 0; i < 5000; ++i) {
    // As 7 and 256 have no common factor, i * 7 % 256 runs through all byte values, line ends and
    // zero among them.
    const char c = static_cast<char>(i * 7 % 256);
    if (c != '\x1A') junk += c;  // no end-of-file mark: read it all
  }
  dir.Put("magic.lst", "GOOD /fido/good.zip\r\n" + junk + "\r\n" + std::string(100000, 'A'));
  TMagicList list = LoadMagicList(dir / "magic.lst", "&MAGIC &PATH");
  ASSERT_FALSE(list.pairs.empty());
  bool good = false;
  // The junk may form pairs of its own, so the test looks for the good one instead of comparing
  // the whole list.
  for (const MagicPair& p : list.pairs) good |= p.magic == "GOOD" && p.path == "/fido/good.zip";
  EXPECT_TRUE(good);
  list.changed = true;
  EXPECT_EQ(StoreMagicList(&list), 0);
}

}  // namespace
}  // namespace corvel
