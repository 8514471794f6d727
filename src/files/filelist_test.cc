/*
 * Checks the file list and description reader by running them on real files: a test writes a list
 * or takes a prepared one, loads it, changes it, stores it and compares the bytes or the reloaded
 * entries. Lists pass through FileListEntry into the comparable Entry, so that a whole list is
 * checked by one comparison. The counter flag must be set before a list is loaded or made, and the
 * format given to Store must match it. For log checks the order is StartLog, the calls under test,
 * then LogLines, which closes the log. Disk errors are produced by putting FullDiskEnv in place of
 * the platform's Env for one Store call.
 */
#include "files/filelist.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/log.h"
#include "core/strutil.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

// The prepared lists lie in the source tree. Tests that store one give Store a path in the
// temporary directory, because "" would write over the fixture itself.
std::string Fixture(const std::string& name) {
  return std::string(CORVEL_SOURCE_DIR) + "/src/files/testdata/filelist/" + name;
}

// LF line ends turned into CR LF.
std::string WithCrLf(const std::string& text) {
  // The input must have bare LF ends: "a\n" becomes "a\r\n", but a CR already standing before the
  // LF would be doubled.
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A comparable copy of FileListEntry, which has no equality of its own. The defaulted operator
// compares the four fields, so a wrong counter or raw flag fails a test just as a wrong name does.
struct Entry {
  std::string name;
  std::string description;
  int counter;
  bool raw;
  bool operator==(const Entry&) const = default;
};

// GoogleTest prints entries through this when a comparison fails. CRs are shown as \r, since a
// real one would send the terminal back to the start of the line and hide text.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  std::string d;
  for (char c : e.description) d += c == '\r' ? std::string("\\r") : std::string(1, c);
  return os << "{" << e.name << ", \"" << d << "\", " << e.counter << (e.raw ? ", raw}" : "}");
}

// Kept lines are included and the list order is preserved, so comparing the result also checks
// positions.
std::vector<Entry> EntriesOf(const TFileList& list) {
  std::vector<Entry> out;
  for (const FileListEntry& e : list.files()) {
    out.push_back({e.name, e.description, e.counter, e.raw});
  }
  return out;
}

// GoogleTest makes a new object for each test, so a test starts with its own temporary directory
// and with counters off.
class FileListTest : public ::testing::Test {
 protected:
  // The log file and level outlive the test object, so they are reset here. This runs even after a
  // failed ASSERT has left the test early.
  void TearDown() override {
    CloseLogFile();
    SetLogLevel(0);
  }

  // Logs everything to a file; LogLines gives the texts after the time stamp.
  void StartLog() {
    // OpenLogFile reports success with an empty string. Level 3 lets the debug lines through as
    // well as the errors.
    ASSERT_EQ(OpenLogFile(dir_ / "corvel.log"), "");
    SetLogLevel(3);
  }
  std::vector<std::string> LogLines() {
    // Closing first puts the buffered lines into the file before it is read. Lines logged after
    // this call are not collected unless the log is opened again.
    CloseLogFile();
    std::vector<std::string> lines;
    std::string text = Slurp(dir_ / "corvel.log");
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      // The stamp is 8 + 1 + 8 + 1 = 18 characters, counting the blank after the date and the one
      // after the time. Each log line must be at least that long, or the length computed here
      // wraps around.
      lines.push_back(text.substr(start + 18, end - start - 18));  // "dd-mm-yy hh:mm:ss "
      start = end + 1;
    }
    return lines;
  }

  TFileList LoadText(const std::string& text, const std::string& separator = "+",
                     bool sorted = false) {
    // Overwrites the files.bbs of an earlier call in the same test. Since the list is loaded from
    // that path, a later Store("") writes back to it.
    dir_.Put("files.bbs", text);
    TFileList list;
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void. The text must not be empty, as Init returns false for an empty file.
    EXPECT_TRUE(list.Init(dir_ / "files.bbs", sorted, separator, "TESTAREA", counters_));
    return list;
  }

  TempDir dir_;
  // Passed on by LoadText when it loads. When this is on, the Store format needs a place for the
  // number, such as [%02d], between the name and the description.
  bool counters_ = false;
};

TEST_F(FileListTest, ReadsEntriesContinuationsAndKeptLines) {
  struct Case {
    const char* what;
    bool counters;
    std::string separator;
    std::string text;
    std::vector<Entry> want;
  };
  // A few rows traced: with separator "|  " the line "|  two" continues A.ZIP, but "| three" has
  // one blank too few and becomes an entry named "|". After the kept line "   note" there is no
  // entry to continue, so "+orphan" is an entry itself. "(1a2)" gives 12 because just its digits
  // are read. A.ZIP with no first line gets "\rlater\r", whose leading CR keeps "later" on the
  // second line.
  const std::vector<Case> cases = {
      {"counter in brackets and continuation lines",
       true,
       "+",
       "FILE.ZIP     [07] Some text\r\n+second line\r\n+\r\n+fourth\r\n",
       {{"FILE.ZIP", "Some text\rsecond line\r\rfourth\r", 7, false}}},
      {"comment kept, empty line kept empty, LF and CR LF mixed",
       false,
       "+",
       "; list header\n\r\nA.ZIP  first\nB.ZIP\tsecond  with  blanks  \r\n",
       {{"; list header", "", 0, true},
        {"", "", 0, true},
        {"A.ZIP", "first\r", 0, false},
        {"B.ZIP", "second  with  blanks\r", 0, false}}},
      {"indented line ends the entry and is kept",
       false,
       "+",
       "A.ZIP one\r\n   note\r\n+orphan\r\n",
       {{"A.ZIP", "one\r", 0, false}, {"   note", "", 0, true}, {"+orphan", "", 0, false}}},
      {"a blank separator continues with indented lines",
       false,
       "   ",
       "A.ZIP one\r\n   two\r\n   three\r\nB.ZIP\r\n",
       {{"A.ZIP", "one\rtwo\rthree\r", 0, false}, {"B.ZIP", "", 0, false}}},
      {"a longer separator",
       false,
       "|  ",
       "A.ZIP one\r\n|  two\r\n| three\r\n",
       {{"A.ZIP", "one\rtwo\r", 0, false}, {"|", "three\r", 0, false}}},
      {"continuation of an entry without a first line",
       false,
       "+",
       "A.ZIP\r\n+later\r\n",
       {{"A.ZIP", "\rlater\r", 0, false}}},
      {"counters: digits only count, saturated at 65535",
       true,
       "+",
       "A.ZIP (1a2) x\r\nB.ZIP [99999] y\r\nC.ZIP [00]\r\n",
       {{"A.ZIP", "x\r", 12, false}, {"B.ZIP", "y\r", 65535, false}, {"C.ZIP", "", 0, false}}},
      {"counters: a second word without digits stays in the description",
       true,
       "+",
       "A.ZIP Some text\r\n",
       {{"A.ZIP", "Some text\r", 0, false}}},
      {"counters off: the bracket word is description",
       false,
       "+",
       "A.ZIP [07] Some text\r\n",
       {{"A.ZIP", "[07] Some text\r", 0, false}}},
      {"tab-indented and blank-only lines are kept",
       false,
       "+",
       "\tnote\r\n  \r\nA.ZIP a\r\n",
       {{"\tnote", "", 0, true}, {"  ", "", 0, true}, {"A.ZIP", "a\r", 0, false}}},
      {"a line starting with a stray CR is kept (no entry \";x\", written back as a comment)",
       false,
       "+",
       "\r;x\r\nA.ZIP a\r\n",
       {{"\r;x", "", 0, true}, {"A.ZIP", "a\r", 0, false}}},
      {"a DOS end-of-file mark ends the list",
       false,
       "+",
       "A.ZIP a\r\n\x1a"
       "B.ZIP b\r\n",
       {{"A.ZIP", "a\r", 0, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Must come before LoadText, which reads the flag.
    counters_ = c.counters;
    TFileList list = LoadText(c.text, c.separator);
    EXPECT_EQ(EntriesOf(list), c.want);
  }
}

TEST_F(FileListTest, UnchangedListIsStoredBackByteForByte) {
  counters_ = true;
  TFileList list;
  ASSERT_TRUE(list.Init(Fixture("counters.bbs"), false, "+", "TESTAREA", counters_));
  // Position 2 is the third item of the list, as kept lines take up positions too.
  EXPECT_EQ(list.files().at(2).counter, 7);
  EXPECT_EQ(list.files().at(2).description,
            "Some text\rsecond line\r\rfourth line after an empty one\r");
  // The width of 12, the blank and the two-digit counter repeat the layout of the fixture. With
  // another format the entry lines would be rebuilt differently and the byte comparison below
  // would fail.
  ASSERT_EQ(list.Store(dir_ / "out.bbs", "%-12s [%02d] %-s"), 0);
  std::string stored = Slurp(dir_ / "out.bbs");
  // Only the entry without a description changes: its format leaves a blank.
  std::string want = Slurp(Fixture("counters.bbs"));
  // The searched text is 9 characters of name, 4 blanks and 4 of counter, 17 in all. The format's
  // blank before %-s is written even when the description is empty.
  want.replace(want.find("EMPTY.ARJ    [00]"), 17, "EMPTY.ARJ    [00] ");
  EXPECT_EQ(stored, want);
}

TEST_F(FileListTest, EmptyLinesAreDroppedOnStore) {
  // Loading keeps the two empty lines as items with an empty name, and it is Store that leaves
  // them out. The entry line is built anew from the format, so the 3 blanks after A.ZIP become 8:
  // 7 to fill the width and 1 from the format.
  TFileList list = LoadText("; header\r\n\r\nA.ZIP   one\r\n\r\n");
  ASSERT_EQ(list.Store("", "%-12s %-s"), 0);
  EXPECT_EQ(Slurp(dir_ / "files.bbs"), "; header\r\nA.ZIP        one\r\n");
}

TEST_F(FileListTest, NewEntriesFollowTheFormat) {
  TFileList list = NewFileList(dir_ / "files.bbs", false, "+", "TESTAREA", counters_);
  // Blanks after a name are trimmed, so this is stored as FOO.ZIP and not put in quotes like a
  // name with blanks inside.
  ASSERT_TRUE(list.Insert("FOO.ZIP  ", "Foo utility v1.0\r", 0));
  ASSERT_TRUE(list.Insert("BAR.ARJ", "Bar game\rsecond line\r\rlast line\r", 0));
  ASSERT_TRUE(list.Insert("NODESC.TXT", "", 0));
  // CR LF counts as one line end here, so no empty line appears between "are lines" and "too". The
  // name has 14 characters, more than the width of 12, and is followed just by the format's own
  // blank.
  ASSERT_TRUE(list.Insert("unix_style.txt", "LF ends\nare lines\r\ntoo\n", 0));
  ASSERT_EQ(list.Store("", "%-12s %-s"), 0);
  EXPECT_EQ(Slurp(dir_ / "files.bbs"),
            "FOO.ZIP      Foo utility v1.0\r\n"
            "BAR.ARJ      Bar game\r\n"
            "+second line\r\n"
            "+\r\n"
            "+last line\r\n"
            "NODESC.TXT   \r\n"
            "unix_style.txt LF ends\r\n"
            "+are lines\r\n"
            "+too\r\n");

  // With counters, and another separator.
  counters_ = true;
  TFileList counted = NewFileList(dir_ / "counted.bbs", false, " | ", "TESTAREA", counters_);
  ASSERT_TRUE(counted.Insert("A.ZIP", "one\rtwo\r", 3));
  // 1234 does not fit the two digits of %02d and is written whole.
  ASSERT_TRUE(counted.Insert("B.ZIP", "big\r", 1234));
  ASSERT_EQ(counted.Store("", "%-12s [%02d] %-s"), 0);
  EXPECT_EQ(Slurp(dir_ / "counted.bbs"),
            "A.ZIP        [03] one\r\n"
            " | two\r\n"
            "B.ZIP        [1234] big\r\n");

  // Without a separator the lines join on the first; empty ones add nothing.
  TFileList joined = NewFileList(dir_ / "joined.bbs", false, "", "TESTAREA", false);
  ASSERT_TRUE(joined.Insert("BAR.ARJ", "Bar game\rsecond line\r\rlast line\r", 0));
  // With no separator a second line could not be told from a new entry, so the description has to
  // fit on one line. Empty and blank-only lines are skipped before joining, which leaves no
  // trailing blanks after "ends".
  ASSERT_TRUE(joined.Insert("END.ZIP", "ends\r\r \r", 0));
  // The empty first line adds nothing and the blanks before "mid" are dropped, so the text starts
  // right after the name column.
  ASSERT_TRUE(joined.Insert("MID.ZIP", "\r  mid\r", 0));
  ASSERT_EQ(joined.Store("", "%-12s %-s"), 0);
  EXPECT_EQ(Slurp(dir_ / "joined.bbs"),
            "BAR.ARJ      Bar game second line last line\r\n"
            "END.ZIP      ends\r\n"
            "MID.ZIP      mid\r\n");
}

TEST_F(FileListTest, StoredListReadsBackTheSame) {
  counters_ = true;
  TFileList list = NewFileList(dir_ / "files.bbs", false, "+", "TESTAREA", counters_);
  // Values at the edges: a name wider than its column, an empty line within a description, a line
  // longer than 255 characters and the largest counter a uint16_t holds.
  ASSERT_TRUE(list.Insert("LONGNAME_OVER_12.ZIP", "first\r\rthird\r", 42));
  ASSERT_TRUE(list.Insert("A.ZIP", std::string(300, 'x') + "\r", 65535));
  // Stored as the name, [00] and a trailing blank. Reading must give an empty description again
  // and not a single empty line "\r".
  ASSERT_TRUE(list.Insert("B.ZIP", "", 0));
  ASSERT_EQ(list.Store("", "%-12s [%02d] %-s"), 0);
  TFileList again;
  ASSERT_TRUE(again.Init(dir_ / "files.bbs", false, "+", "TESTAREA", counters_));
  EXPECT_EQ(EntriesOf(again), EntriesOf(list));
}

// A Ctrl-Z ends a list for its reader and a NUL ends a description: neither
// is carried into a list, else later entries or lines would vanish.
TEST_F(FileListTest, CtrlZAndNulInADescriptionNeverReachTheList) {
  // An old list with a NUL inside a description line.
  dir_.Put("files.bbs", std::string("OLD.ZIP      old\0text\r\n+more\r\n", 30));
  TFileList list;
  ASSERT_TRUE(list.Init(dir_ / "files.bbs", false, "+", "TESTAREA"));
  // The Ctrl-Z characters are taken out and the text around them is kept, unlike a NUL, which
  // drops what follows it.
  ASSERT_TRUE(list.Insert("A.ZIP", "before\x1A after\rsecond \x1Aline\r", 0));
  // The length 15 is given because a string made from the bare literal would stop at the NUL. The
  // text after "cut" is lost, and the reloaded list shows "cut\r" because a line read from a file
  // gets its CR.
  ASSERT_TRUE(list.Insert("N.ZIP", std::string("kept\rcut\0 away\r", 15), 0));
  ASSERT_TRUE(list.Insert("B.ZIP", "later entry\r", 0));
  ASSERT_EQ(list.Store("", "%-12s %-s"), 0);
  const std::string text = Slurp(dir_ / "files.bbs");
  // The bytes are checked directly as well as by reloading, so that a mark at the very end, with
  // no entry behind it to lose, is noticed too.
  EXPECT_EQ(text.find('\x1A'), std::string::npos);
  EXPECT_EQ(text.find('\0'), std::string::npos);
  TFileList again;
  ASSERT_TRUE(again.Init(dir_ / "files.bbs", false, "+", "TESTAREA"));
  // The old entry had a NUL within a line of the file. There it is read as a blank, giving "old
  // text", and does not end the description as it does in Insert.
  EXPECT_EQ(EntriesOf(again),
            (std::vector<Entry>{{"OLD.ZIP", "old text\rmore\r", 0, false},
                                {"A.ZIP", "before after\rsecond line\r", 0, false},
                                {"N.ZIP", "kept\rcut\r", 0, false},
                                {"B.ZIP", "later entry\r", 0, false}}));
}

TEST_F(FileListTest, FormatListLineNeverCutsValues) {
  struct Case {
    std::string format;
    std::string name;
    int counter;
    std::string first;
    bool counters;
    std::string want;
  };
  // Widths only pad: A.ZIP in %12s gets 7 blanks before it, 5 in %3d gets 2, and 123 in %02d stays
  // 123. The 400-character description makes a line of 413. With counters off the number is not
  // among the values, so the second %s takes the description; %% prints a percent sign and uses up
  // no value.
  const std::vector<Case> cases = {
      {"%-12s %-s", "FOO.ZIP", 0, "Foo", false, "FOO.ZIP      Foo"},
      {"%-12s %-s", "VERYLONGNAME.ZIP", 0, "Foo", false, "VERYLONGNAME.ZIP Foo"},
      {"%-12s [%02d] %-s", "A.ZIP", 7, "x", true, "A.ZIP        [07] x"},
      {"%-12s [%02d] %-s", "A.ZIP", 123, "x", true, "A.ZIP        [123] x"},
      {"%12s|%3d|%s", "A.ZIP", 5, "x", true, "       A.ZIP|  5|x"},
      {"%-12s %-s", "A", 0, std::string(400, 'd'), false, "A            " + std::string(400, 'd')},
      {"%s 100%% %1#s", "A", 0, "x", false, "A 100% x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + " / " + c.name);
    EXPECT_EQ(
        FormatListLine(c.format, c.name, static_cast<uint16_t>(c.counter), c.first, c.counters),
        c.want);
  }
}

TEST_F(FileListTest, NamesWithBlanksAreQuotedAndReadBack) {
  counters_ = true;
  TFileList list = NewFileList(dir_ / "files.bbs", false, "+", "TESTAREA", counters_);
  // Blanks inside a name are accepted, and Store puts the name in quotes so that the reader can
  // tell where it ends. The underscored name below is longer but has no blank, so it stays
  // unquoted.
  ASSERT_TRUE(list.Insert("My Holiday Photos 2026.zip", "photos\rsecond line\r", 3));
  ASSERT_TRUE(list.Insert("Linux_Kernel_Release_Notes_6.12.txt", "notes\r", 0));
  ASSERT_EQ(list.Store("", "%-12s [%02d] %-s"), 0);
  EXPECT_EQ(Slurp(dir_ / "files.bbs"),
            "\"My Holiday Photos 2026.zip\" [03] photos\r\n+second line\r\n"
            "Linux_Kernel_Release_Notes_6.12.txt [00] notes\r\n");
  TFileList again;
  ASSERT_TRUE(again.Init(dir_ / "files.bbs", false, "+", "TESTAREA", counters_));
  EXPECT_EQ(EntriesOf(again), EntriesOf(list));
  // The quotes belong to the file format and not to the name, so the search is made without them.
  ASSERT_NE(again.FindEntry("my holiday photos 2026.ZIP"), nullptr);
  // Other lines that start with a quote name no file: they are kept as
  // they are.
  const std::string odd_text =
      "\"OPEN.ZIP [01] text\r\n\"NOBLANK.ZIP\" [01] x\r\n\"A B\"C [01] y\r\n\"A\tB\" [01] z\r\n";
  // The four lines fail for different reasons: no closing quote, quotes around a name without a
  // blank, text directly after the closing quote, and a tab inside the quotes. Being kept lines,
  // they are not rebuilt from the format and come back byte for byte.
  TFileList odd = LoadText(odd_text);
  ASSERT_EQ(odd.files().size(), 4);
  for (const FileListEntry& e : odd.files()) EXPECT_TRUE(e.raw) << e.name;
  ASSERT_EQ(odd.Store("", "%-12s [%02d] %-s"), 0);
  EXPECT_EQ(Slurp(dir_ / "files.bbs"), odd_text);
}

TEST_F(FileListTest, InsertReplacesInPlaceOrAppends) {
  TFileList list = LoadText("; head\r\nFILE.ZIP old one\r\nOTHER.ZIP other\r\n");
  // The entry stays at position 1 but takes the new spelling, description and counter. The 9 is
  // held in memory even though this list was loaded with counters off.
  ASSERT_TRUE(list.Insert("file.zip", "new one\r", 9));
  ASSERT_TRUE(list.Insert("THIRD.ZIP", "third\r", 0));
  EXPECT_EQ(EntriesOf(list), (std::vector<Entry>{{"; head", "", 0, true},
                                                 {"file.zip", "new one\r", 9, false},
                                                 {"OTHER.ZIP", "other\r", 0, false},
                                                 {"THIRD.ZIP", "third\r", 0, false}}));
  // Names that cannot be the first word of a line are refused.
  for (const char* bad : {"", "   ", " LEADING.ZIP", "A\r\nB.ZIP", "TAB\t.ZIP", "Q\"UOTE.ZIP"}) {
    // Blanks before a name, line ends, tabs and quotes are refused, as the written line would read
    // back as something else. Blanks after a name are merely trimmed, but a name of blanks alone
    // is then empty and refused.
    EXPECT_FALSE(list.Insert(bad, "x\r", 0)) << bad;
  }
  // Still the four items from before the loop, so the refused names left nothing behind.
  EXPECT_EQ(list.files().size(), 4);
  // A NUL ends the description.
  ASSERT_TRUE(list.Insert("NUL.ZIP", std::string("before\0after\r", 13), 0));
  // Insert adds no CR after text cut by a NUL, so the last line of a description in memory may
  // lack its CR.
  EXPECT_EQ(list.FindEntry("nul.zip")->description, "before");
}

TEST_F(FileListTest, SortedListIsWrittenInNameOrder) {
  TFileList list = LoadText("ZETA.ZIP z\r\n; comment\r\nALPHA.ZIP a\r\nbeta.zip b\r\n", "+",
                            /*sorted=*/true);
  // Byte order puts ';' before the letters, and upper case before lower case, so beta.zip comes
  // last after loading.
  EXPECT_EQ(list.files().at(0).name, "; comment");
  EXPECT_EQ(list.files().at(1).name, "ALPHA.ZIP");
  // Found although stored in lower case, and appended entries are found
  // before the list is sorted again.
  ASSERT_TRUE(list.Insert("BETA.ZIP", "B\r", 0));
  ASSERT_TRUE(list.Insert("MIDDLE.ZIP", "m\r", 0));
  // Replaces the entry added just before, found in spite of its case. The new lower-case spelling
  // also moves it in the sort order, from between BETA.ZIP and ZETA.ZIP to the end of the file.
  ASSERT_TRUE(list.Insert("middle.zip", "m2\r", 0));
  ASSERT_EQ(list.Store("", "%-12s %-s"), 0);
  EXPECT_EQ(Slurp(dir_ / "files.bbs"),
            "; comment\r\n"
            "ALPHA.ZIP    a\r\n"
            "BETA.ZIP     B\r\n"
            "ZETA.ZIP     z\r\n"
            "middle.zip   m2\r\n");
}

TEST_F(FileListTest, SearchesAndRemoveMatching) {
  TFileList list = LoadText("; *.ZIP files\r\nA.ZIP a\r\nB.TXT b\r\nc.zip c\r\nREADME readme\r\n");
  EXPECT_EQ(list.files().SearchFile("b.txt"), 2);
  EXPECT_EQ(list.files().SearchFile("; *.ZIP files"), -1);  // kept lines are no files
  EXPECT_EQ(list.files().SearchFile("MISSING.ZIP"), -1);
  // The header at position 0 is a kept line, so even the masks "*.*" and "*" below start finding
  // at position 1.
  EXPECT_EQ(list.files().SearchFor("*.zip"), 1);
  EXPECT_EQ(list.files().SearchFor("?.TXT"), 2);
  EXPECT_EQ(list.files().SearchFor("*.*"), 1);
  EXPECT_EQ(list.files().SearchFor("*"), 1);
  EXPECT_EQ(list.files().SearchFor("*.EXE"), -1);
  ASSERT_NE(list.FindEntry("Readme"), nullptr);
  EXPECT_EQ(list.FindEntry("Readme")->description, "readme\r");
  EXPECT_EQ(list.FindEntry("NONE"), nullptr);

  // Removes A.ZIP and c.zip, so the mask ignores case. The header stays although its text contains
  // the mask.
  list.RemoveMatching(" *.ZIP ");
  EXPECT_EQ(EntriesOf(list), (std::vector<Entry>{{"; *.ZIP files", "", 0, true},
                                                 {"B.TXT", "b\r", 0, false},
                                                 {"README", "readme\r", 0, false}}));
  list.RemoveMatching("NOTHING.*");
  EXPECT_EQ(list.files().size(), 3);
}

// The first entry of that name in any case, by walking the list.
int FirstNamed(const TFilesCollection& c, const std::string& name) {
  // A plain walk with no index, so it cannot go stale. It serves as the reference for SearchFile,
  // which answers from a map that has to be kept in step with the list.
  for (int i = 0; i < c.size(); ++i) {
    if (!c.at(i).raw && UpperCase(c.at(i).name) == UpperCase(name)) return i;
  }
  return -1;
}

TEST_F(FileListTest, SearchFollowsEveryChangeOfTheList) {
  auto entry = [](const char* name, bool raw = false) {
    FileListEntry e;
    e.name = name;
    e.raw = raw;
    return e;
  };
  TFilesCollection c;
  // The steps must run in this order, as some look up positions left by earlier ones. Sort moves
  // the first A.ZIP from position 1 (a.zip) to 0 (A.ZIP); Remove(0) then takes that one away, and
  // a.zip is the answer at position 2. Replacing c.zip by a kept line of the same name must make
  // C.ZIP vanish from the search.
  const std::vector<std::function<void()>> steps = {
      [&] { c.Add(entry("B.ZIP")); },
      [&] { c.Add(entry("a.zip")); },
      [&] { c.Add(entry("A.ZIP")); },  // a second one: the first stays found
      [&] { c.Add(entry("C.ZIP", /*raw=*/true)); },
      [&] { c.Add(entry("c.zip")); },
      [&] { c.Sort(); },
      [&] { c.Replace(c.SearchFile("B.ZIP"), entry("D.ZIP")); },
      [&] { c.Replace(c.SearchFile("D.ZIP"), entry("d.Zip")); },
      [&] { c.Remove(0); },
      [&] { c.Add(entry("b.zip")); },
      [&] { c.Replace(c.SearchFile("c.zip"), entry("C.ZIP", /*raw=*/true)); },
      [&] { c.Clear(); },
      [&] { c.Add(entry("A.ZIP")); },
  };
  for (size_t step = 0; step < steps.size(); ++step) {
    steps[step]();
    // Searching after each step builds the index, so the next change meets an existing one and
    // must update or drop it. Searching just once at the end would miss a stale index. E.ZIP is in
    // no step and checks the -1 answer.
    for (const char* name : {"A.ZIP", "a.zip", "B.ZIP", "C.ZIP", "D.ZIP", "E.ZIP"}) {
      EXPECT_EQ(c.SearchFile(name), FirstNamed(c, name)) << "step " << step << ", " << name;
    }
  }
}

TEST_F(FileListTest, MissingOrEmptyFileGivesNoList) {
  TFileList list;
  // Init still sets the path on failure, so a caller can go on to insert entries and store a new
  // list there.
  EXPECT_FALSE(list.Init(dir_ / "none.bbs", true, "+", "AREA", counters_));
  EXPECT_TRUE(list.files().empty());
  EXPECT_EQ(list.path(), dir_ / "none.bbs");
  dir_.Put("empty.bbs", "");
  EXPECT_FALSE(list.Init(dir_ / "empty.bbs", false, "+", "AREA", counters_));

  // The tag and separator are held at their sizes.
  TFileList fresh =
      NewFileList(dir_ / "new.bbs", false, std::string(100, '+'), std::string(60, 'T'), counters_);
  // 100 characters are cut to 80 and 60 to 50. The stored file below shows that the shortened
  // separator is the one written.
  EXPECT_EQ(fresh.separator().size(), 80u);
  EXPECT_EQ(fresh.tag().size(), 50u);
  ASSERT_TRUE(fresh.Insert("A.ZIP", "a\rb\r", 0));
  ASSERT_EQ(fresh.Store("", "%-12s %-s"), 0);
  EXPECT_EQ(Slurp(dir_ / "new.bbs"), "A.ZIP        a\r\n" + std::string(80, '+') + "b\r\n");
}

TEST_F(FileListTest, ExistingNameInAnotherCaseIsRead) {
  dir_.Put("FILES.BBS", "A.ZIP a\r\n");
  TFileList list;
  // The path is given in lower case while the file on disk is in upper case. Store("") must write
  // to the file that was found, or the directory would end up with two lists.
  ASSERT_TRUE(list.Init(dir_ / "files.bbs", false, "+", "AREA", counters_));
  ASSERT_TRUE(list.Insert("B.ZIP", "b\r", 0));
  ASSERT_EQ(list.Store("", "%-12s %-s"), 0);
  EXPECT_EQ(Slurp(dir_ / "FILES.BBS"), "A.ZIP        a\r\nB.ZIP        b\r\n");
  // Slurp gives "<missing>" for a file that is not there. This check needs a file system that
  // tells upper and lower case apart.
  EXPECT_EQ(Slurp(dir_ / "files.bbs"), "<missing>");
}

// Fails the writes to temporary files, as a full disk would (the log still
// gets its lines).
class FullDiskEnv : public Env {
 public:
  // Remembers the descriptor when the name ends in ".tmp", because Write is given only the number
  // and cannot see the path.
  int Open(const std::string& path, int flags, int mode) override {
    const int fd = Env::Open(path, flags, mode);
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".tmp") == 0) temp_fd_ = fd;
    return fd;
  }
  ssize_t Write(int fd, const void* buf, size_t len) override {
    if (fd != temp_fd_) return Env::Write(fd, buf, len);
    // Fails as the system call does, with -1 and the reason in errno. That number is what Store is
    // expected to return and log.
    errno = ENOSPC;
    return -1;
  }

 private:
  // Starts at -2, which is neither a real descriptor nor the -1 of a failed open, so no write is
  // failed before a temporary file is opened.
  int temp_fd_ = -2;
};

TEST_F(FileListTest, FailedStoreKeepsTheOldListAndIsLogged) {
  StartLog();
  const Logger toss("TOSS: ", false);
  TFileList list = LoadText("OLD.ZIP old\r\n");
  ASSERT_TRUE(list.Insert("NEW.ZIP", "new\r", 0));
  FullDiskEnv full;
  SetEnvForTesting(&full);
  // The result is put aside and checked after the real Env is back, so that the checks, and the
  // reading of files by them, do not run on the failing one. It also has to be taken out before
  // the local object is destroyed.
  const int rc = list.Store("", "%-12s %-s", toss);
  SetEnvForTesting(nullptr);
  EXPECT_EQ(rc, ENOSPC);
  EXPECT_EQ(Slurp(dir_ / "files.bbs"), "OLD.ZIP old\r\n");

  // Runs on the real Env: here the directory is missing, so the failure comes from opening the
  // file and not from writing it.
  EXPECT_EQ(list.Store(dir_ / "no/such/dir/files.bbs", "%-12s %-s", toss), ENOENT);
  std::vector<std::string> errors;
  for (const std::string& l : LogLines()) {
    // At level 3 the log also holds debug lines, which are not of interest here. Just the two
    // errors remain, one for each failed Store, and they name the list's path rather than the
    // temporary file.
    if (l.find("ERROR!") != std::string::npos) errors.push_back(l);
  }
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "TOSS: ERROR! Cannot write to " + (dir_ / "files.bbs") + ", error " +
                            std::to_string(ENOSPC),
                        "TOSS: ERROR! Cannot write to " + (dir_ / "no/such/dir/files.bbs") +
                            ", error " + std::to_string(ENOENT)}));
}

TEST_F(FileListTest, DebugLines) {
  dir_.Put("files.bbs", "; head\r\nB.ZIP b\r\n\r\nA.ZIP a\r\n");
  // Started after the list is written, so that the log begins with the Init line.
  StartLog();
  TFileList list;
  ASSERT_TRUE(list.Init(dir_ / "files.bbs", true, "+", "TESTAREA", counters_));
  list.Insert("b.zip ", "new b\r", 3);
  list.Insert("C.ZIP", "", 0);
  list.files().SearchFor("C.*");
  list.Store("", "%-12s %-s");
  std::string text;
  ReadDescriptionText(dir_ / "files.bbs", &text);
  const std::string path = dir_ / "files.bbs";
  // Sorting puts the empty line and "; head" first, so B.ZIP is the fourth item, counted from 1.
  // The failed search for C.ZIP logs nothing, and its Insert line is followed directly by the
  // "added" line. Store reports 5 items but 4 stored, with 4 "Writing string" lines, because the
  // empty line is not written.
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{
                "DEBUG: TFileList.Init( " + path + ", true, \"+\", TESTAREA ): 4 items",
                "DEBUG: TFileList.Insert( b.zip, <desc>, 3 )",
                "DEBUG: TFilesCollection.SearchFile( b.zip ): item found at position 4",
                "DEBUG: TFileList.Insert( ): Item replaced the old one at position 4, 4 items at "
                "all",
                "DEBUG: TFileList.Insert( C.ZIP, <nil>, 0 )",
                "DEBUG: TFileList.Insert( ): Item added at position 5, 5 items at all",
                "DEBUG: TFilesCollection.SearchFor( \"C.*\" ): item found at position 5",
                "DEBUG: Writing string...",
                "DEBUG: Writing string...",
                "DEBUG: Writing string...",
                "DEBUG: Writing string...",
                "DEBUG: TFileList.Store( " + path + ", \"%-12s %-s\" ): 5 items, 4 stored",
                "DEBUG: ReadFileToPChar( " + path + " )",
            }));
}

TEST_F(FileListTest, RealOneLineListLoadsSearchesAndStoresBack) {
  TFileList list;
  ASSERT_TRUE(list.Init(Fixture("superhackerdocs.bbs"), false, "+", "DOCS", counters_));
  ASSERT_EQ(list.files().size(), 131);
  for (const FileListEntry& e : list.files()) EXPECT_FALSE(e.raw) << e.name;
  struct Want {
    const char* search;
    const char* name;
    const char* description;
  };
  // Searches differ in case from the list, while the name that comes back is spelled as in the
  // file. The row with bytes above 127 checks that descriptions pass through unchanged.
  const Want wants[] = {
      {"asm&dos1.DOC", "ASM&DOS1.doc", "80386 CPU architecture & assembler (Russian)\r"},
      {"h!unpack.doc", "H!UNPACK.doc", "H! files unpacker to ususl text format\r"},
      {"fido", "FIDO", "FIDO Network\r"},
      {"tcpbook", "TCPBOOK",
       "\xD0\xA1\xD0\xB5\xD0\xBC\xD0\xB5\xD0\xB9\xD1\x81\xD1\x82\xD0\xB2"
       "\xD0\xBE \xD0\xBF\xD1\x80\xD0\xBE\xD1\x82\xD0\xBE\xD0\xBA\xD0\xBE"
       "\xD0\xBB\xD0\xBE\xD0\xB2 TCP/IP\r"},
      {"386.DOC", "386.doc", "80386 processor manual (Russian)\r"},
  };
  for (const Want& w : wants) {
    const FileListEntry* e = list.FindEntry(w.search);
    ASSERT_NE(e, nullptr) << w.search;
    EXPECT_EQ(e->name, w.name);
    EXPECT_EQ(e->description, w.description);
  }
  EXPECT_GE(list.files().SearchFor("BP70-*.DOC"), 0);
  ASSERT_EQ(list.Store(dir_ / "out.bbs", "%-12s %-s"), 0);
  // The fixture has bare LF ends and Store writes CR LF, so the line ends are converted before
  // comparing. The rest must match to the byte.
  EXPECT_EQ(Slurp(dir_ / "out.bbs"), WithCrLf(Slurp(Fixture("superhackerdocs.bbs"))));
}

TEST_F(FileListTest, RealIndentedListKeepsItsDescriptionLines) {
  TFileList list;
  ASSERT_TRUE(list.Init(Fixture("bfds.bbs"), false, "+", "BFDS", counters_));
  int entries = 0, kept = 0;
  for (const FileListEntry& e : list.files()) (e.raw ? kept : entries)++;
  EXPECT_EQ(entries, 11);
  const FileListEntry* e = list.FindEntry("ACD305.zip");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name, "ACD305.ZIP");
  EXPECT_EQ(e->description, "12/15/2010 06:35 PM  73180 Bytes\r");
  // The indented line below the entry does not start with the separator "+", so it becomes a kept
  // line at position 1, with its leading blanks as part of the name, instead of part of the
  // description.
  int i = list.files().SearchFile("2all.zip");
  ASSERT_EQ(i, 0);
  EXPECT_EQ(list.files().at(1).name, "                                 2all v1.00");
  EXPECT_TRUE(list.files().at(1).raw);

  // Every indented line comes back as it was; a second round changes nothing.
  ASSERT_EQ(list.Store(dir_ / "once.bbs", "%-12s %-s"), 0);
  const std::string once = Slurp(dir_ / "once.bbs");
  const std::string original = WithCrLf(Slurp(Fixture("bfds.bbs")));
  size_t pos = 0;
  // Looks at each line that begins with a blank and takes it with the line ends on both sides, so
  // that a part of a longer line cannot match. For "\r\n ab\r\n" at position 0, end is 5 and 7
  // characters are taken. Going on from end reuses that line end as the start of the next line.
  while ((pos = original.find("\r\n ", pos)) != std::string::npos) {
    const size_t end = original.find("\r\n", pos + 2);
    EXPECT_NE(once.find(original.substr(pos, end - pos + 2)), std::string::npos);
    pos = end;
  }
  TFileList again;
  ASSERT_TRUE(again.Init(dir_ / "once.bbs", false, "+", "BFDS", counters_));
  EXPECT_EQ(EntriesOf(again), EntriesOf(list));
  // The first Store may change the spacing of entry lines to suit the format. From then on the
  // layout is fixed, so the second file must equal the first.
  ASSERT_EQ(again.Store(dir_ / "twice.bbs", "%-12s %-s"), 0);
  EXPECT_EQ(Slurp(dir_ / "twice.bbs"), once);
}

// The same list read with a separator of 33 blanks: the indented lines then
// continue the descriptions.
TEST_F(FileListTest, RealIndentedListWithBlankSeparator) {
  TFileList list;
  ASSERT_TRUE(list.Init(Fixture("bfds.bbs"), false, std::string(33, ' '), "BFDS", counters_));
  // The same 11 entries as with "+", but no kept lines, since the indented lines have gone into
  // the descriptions.
  EXPECT_EQ(list.files().size(), 11);
  const FileListEntry* e = list.FindEntry("4BTMUTIL.ZIP");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->description,
            "12/16/2010 08:17 PM  6005 Bytes\r4DOS BTM's to save/restore 4DOS env.\r"
            "w/Windows & perform Once a day & once a week\revents & more\r");
  // This format has no widths and two blanks between name and text, as the fixture has. The
  // continuation lines get their 33 blanks back from the separator.
  ASSERT_EQ(list.Store(dir_ / "out.bbs", "%-s  %-s"), 0);
  EXPECT_EQ(Slurp(dir_ / "out.bbs"), WithCrLf(Slurp(Fixture("bfds.bbs"))));
}

TEST_F(FileListTest, DamagedListsLoadWhatTheyCan) {
  {
    SCOPED_TRACE("binary, no line ends");
    TFileList list;
    ASSERT_TRUE(list.Init(Fixture("binary.bbs"), false, "+", "AREA", counters_));
    // Without a line end the whole file is one line and so one item, whose description must still
    // respect the loading limit.
    ASSERT_EQ(list.files().size(), 1);
    EXPECT_LE(list.files().at(0).description.size(), kMaxListDescription);
    EXPECT_EQ(list.Store(dir_ / "binary.out", "%-12s %-s"), 0);
  }
  {
    SCOPED_TRACE("truncated in a continuation line");
    TFileList list;
    ASSERT_TRUE(list.Init(Fixture("truncated.bbs"), false, "+", "AREA", counters_));
    // The last line has no line end in the file but is taken as a whole line and gets its CR like
    // the others.
    EXPECT_EQ(EntriesOf(list),
              (std::vector<Entry>{{"; header", "", 0, true},
                                  {"A.ZIP", "first line of a\rsecond line of a\r", 0, false},
                                  {"B.ZIP", "desc of b\rcut in the mid\r", 0, false}}));
  }
  {
    SCOPED_TRACE("description over the limit");
    TFileList list;
    ASSERT_TRUE(list.Init(Fixture("longline.bbs"), false, "+", "AREA", counters_));
    ASSERT_EQ(list.files().size(), 2);
    EXPECT_EQ(list.files().at(0).name, "LONG.ZIP");
    // Cut to exactly the limit of 8191. The excess must not spill into a new entry, which the
    // count of 2 and the description of the next file confirm.
    EXPECT_EQ(list.files().at(0).description.size(), kMaxListDescription);
    EXPECT_EQ(list.files().at(0).description.compare(0, 18, "word0000 word0001 "), 0);
    EXPECT_EQ(list.files().at(1).description, "next file\r");
    ASSERT_EQ(list.Store(dir_ / "long.out", "%-12s %-s"), 0);
    TFileList again;
    ASSERT_TRUE(again.Init(dir_ / "long.out", false, "+", "AREA", counters_));
    // A description cut at the limit must survive storing and loading without losing or gaining
    // characters, for instance a closing CR.
    EXPECT_EQ(EntriesOf(again), EntriesOf(list));
  }
  {
    SCOPED_TRACE("lone CRs and NULs");
    counters_ = true;
    const char kText[] = "\r\r\nA\0B.ZIP [\0] x\0y\r\r\n\r";
    // sizeof counts the terminating NUL, hence the - 1; the NULs inside the text are kept. A lone
    // CR does not end a line, so the text splits at its two LFs into three items.
    TFileList list = LoadText(std::string(kText, sizeof kText - 1));
    EXPECT_EQ(list.files().size(), 3);
    EXPECT_EQ(list.Store("", "%-12s [%02d] %-s"), 0);
  }
}

TEST_F(FileListTest, ReadDescriptionTextJoinsLinesWithCr) {
  struct Case {
    const char* what;
    std::string content;
    std::string want;
  };
  // In the 300-character row the 45 characters beyond the limit are dropped and do not become a
  // line of their own. In the NUL row the text stops in the middle of a line, so "ab" gets no CR
  // and "ef" is lost too.
  const std::vector<Case> cases = {
      {"CR LF and LF", "first\r\nsecond\nthird", "first\rsecond\rthird\r"},
      {"trailing CRs removed", "a\r\r\r\nb\r\n", "a\rb\r"},
      {"empty lines kept", "a\r\n\r\n\r\nb\r\n", "a\r\r\rb\r"},
      {"line cut at 255", std::string(300, 'x') + "\r\nend\r\n", std::string(255, 'x') + "\rend\r"},
      {"a NUL ends the text", std::string("ab\0cd\r\nef\r\n", 11), "ab"},
      {"empty file", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.Put("file_id.diz", c.content);
    // Old content in the output must be replaced, not added to. The empty file shows this best, as
    // it succeeds with an empty text.
    std::string text = "stale";
    ASSERT_TRUE(ReadDescriptionText(dir_ / "file_id.diz", &text));
    EXPECT_EQ(text, c.want);
  }
  // The whole text is held at its limit.
  std::string many;
  for (int i = 0; i < 1000; ++i) many += std::string(100, 'a' + i % 26) + "\r\n";
  dir_.Put("big.txt", many);
  std::string text;
  ASSERT_TRUE(ReadDescriptionText(dir_ / "big.txt", &text));
  // 1000 lines of 101 characters, counting the CR, would give 101000, far over the limit of 20479,
  // and the text is cut there even if that is inside a line.
  EXPECT_EQ(text.size(), kMaxDescriptionText);
  EXPECT_EQ(text.compare(0, 102, std::string(100, 'a') + "\r" + std::string(1, 'b')), 0);

  // A huge description file is read up to its limit only, with a log line.
  {
    // The stream is a temporary that closes at the end of this statement, so the line is on disk
    // before the file is resized. The added space reads as zero bytes, and the first of them ends
    // the text after "line one\r".
    std::ofstream(dir_ / "huge.diz", std::ios::binary) << "line one\r\n";
    std::filesystem::resize_file(dir_ / "huge.diz", 1ull << 30);  // sparse: no disk used
    StartLog();
    // Lowers the level that StartLog set to 3. The debug line of ReadDescriptionText then stays
    // out, and the log holds just the notice about the size.
    SetLogLevel(1);
    ASSERT_TRUE(ReadDescriptionText(dir_ / "huge.diz", &text));
    EXPECT_EQ(text, "line one\r");
    EXPECT_EQ(LogLines(), std::vector<std::string>{dir_ / "huge.diz" +
                                                   " is larger than 65536 bytes, the rest is "
                                                   "ignored"});
  }

  EXPECT_FALSE(ReadDescriptionText(dir_ / "missing.diz", &text));
  ASSERT_TRUE(ReadDescriptionText(Fixture("binary.bbs"), &text));
  EXPECT_EQ(text.size(), 0u);  // starts with a NUL
}

}  // namespace
}  // namespace corvel
