/*
 * Checks the announcement reports at two levels that share the record and template helpers. The
 * body tests parse a template, build the lines from a list in memory and compare them in full,
 * along with the marks left on the records. The run tests go through Announce itself: they store
 * records and a template in a temporary directory, run, and then compare the posted text, the data
 * file, the journal and the log. Log and environment are process-wide, so the run fixture installs
 * both before each test and takes them down after it.
 */
#include "reports/announce.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core/test_clock.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

using Lines = std::vector<std::string>;

std::string Blanks(size_t n) { return std::string(n, ' '); }

// Magic, Replaces and LongDesc stay empty unless a test sets them. Empty ones print no line of
// their own, while the origin, given or default, prints one under each file.
AnnounceRecord FileRec(const std::string& area, const std::string& name, uint32_t size,
                       const std::string& desc, const std::string& origin = "2:5020/2.0") {
  AnnounceRecord r;
  r.Kind = kAnnounceFile;
  r.AreaTag = area;
  r.FileName = name;
  r.Size = size;
  r.Desc = desc;
  r.Origin = origin;
  return r;
}

// A new echo record needs only its tag and the address it came from; AreasTemplate prints them as
// &N and &A.
AnnounceRecord AreaRec(const std::string& tag, const std::string& from) {
  AnnounceRecord r;
  r.Kind = kAnnounceNewArea;
  r.AreaTag = tag;
  r.Origin = from;
  return r;
}

// The sections of a files report; dest is the AREAPATH value.
std::string FilesTemplate(const std::string& dest, const std::string& extra = "") {
  // dest is the whole AREAPATH value, with the words ahead of the path. extra goes in before
  // LONGFILESTRING, so it can hold plain settings and whole sections alike, as kParts does. In
  // FILESTRINGS the description begins after 12 + 1 + 8 + 1 = 22 characters, while wrapped and
  // extra lines are indented by 21.
  return "AREAPATH " + dest +
         "\n"
         "FROMNAME Robot\n"
         "TONAME All\n"
         "SUBJECT New files\n" +
         extra +
         "LONGFILESTRING\n"
         "                     &K30\n"
         "MESSAGEHEADER\n"
         "Hello &T, new files at &E on &D &I\n"
         ";\n"
         "AREAHEADER\n"
         "Area &A: &F\n"
         ";\n"
         "FILESTRINGS\n"
         "&N12 &S8r &K30\n"
         ";\n"
         "MAGICSTRINGS\n"
         "                     Magic: &M\n"
         ";\n"
         "ORIGINSTRINGS\n"
         "                     Origin: &O\n"
         ";\n"
         "REPLACESTRINGS\n"
         "                     Replaces: &R\n"
         ";\n"
         "AREAFOOTER\n"
         "&C files, &S bytes\n"
         ";\n"
         "MESSAGEFOOTER\n"
         "Total &C files, &S bytes\n"
         "--- &V &W\n"
         " * Origin: Test node (&E)\n"
         ";\n"
         "COMPLETE.\n";
}

// No footer line starts with " * Origin:" here, which gives the tests an empty origin_line to
// check. &N is the tag padded to 20 characters, unlike in the files report, where it is the file
// name and &A the tag.
std::string AreasTemplate(const std::string& dest) {
  return "AREAPATH " + dest +
         "\n"
         "SUBJECT New areas\n"
         "MESSAGEHEADER\n"
         "New file echoes:\n"
         ";\n"
         "CREATESTRINGS\n"
         "  &N20 from &A\n"
         ";\n"
         "MESSAGEFOOTER\n"
         "--- &V\n"
         ";\n"
         "COMPLETE.\n";
}

// The check is EXPECT because ASSERT cannot be used in a function that returns a value. After a
// failed parse the test goes on with whatever the template holds.
MessageTemplate Parse(const std::string& text) {
  MessageTemplate tpl;
  TemplateError err;
  EXPECT_TRUE(ParseReportTemplate(text, "t.tpl", TemplateFamily::kAnnounce, &tpl, &err))
      << err.message;
  return tpl;
}

// Body lines end in CR, so the expected texts can be written without it.
Lines WithCr(const Lines& lines) {
  Lines out;
  for (const std::string& l : lines) out.push_back(l + "\r");
  return out;
}

// Date and time are those of the fixed clock in AnnounceRunTest, so both fixtures expect the same
// opening line.
const AnnounceValues kValues{"All", "Thu 05 Mar 2026", "14:28:30", "2:5020/1000"};

// NODELIST is the one echo with a description here. A report on another tag shows how an unknown
// echo is printed.
class AnnounceBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FileEcho e;
    e.Tag = "NODELIST";
    e.Description = "Nodelists of zone 2";
    areas_.Insert(e);
  }
  TAreasCollection areas_;
};

TEST_F(AnnounceBodyTest, FilesGroupedByEchoWithHeadersFootersAndWrappedDescriptions) {
  AnnounceList list;
  AnnounceRecord big = FileRec("NODELIST", "NODELIST.123", 1000,
                               "Weekly nodelist for zone 2 and all its regions", "2:5020/1.0");
  big.Magic = "NODELIST";
  big.Replaces = "NODELIST.116";
  list.Insert(big);
  // This record must neither show in the files report nor be marked by it.
  list.Insert(AreaRec("NEWECHO", "2:5020/7.0"));
  AnnounceRecord tool = FileRec("SOFTDIST", "TOOL.ZIP", 50, "short text is not shown");
  // A long description replaces the short one. Its CRs are line breaks: the first line goes beside
  // the file name, the next ones under it.
  tool.LongDesc = "Tool v1\rruns on any system\r";
  list.Insert(tool);
  list.Insert(FileRec("NODELIST", "NODEDIFF.123", 200, "Diff"));

  const AnnounceBody body = BuildAnnounceBody(Parse(FilesTemplate("ECHO TEXT x")),
                                              AnnounceKind::kFiles, &list, kValues, areas_);
  // Echoes and files come out sorted, not as inserted: NODEDIFF.123 went in last and is printed
  // first. "Weekly nodelist for zone 2" has 26 characters; " and" would make exactly 30, and the
  // text already wraps there. &C and &S count the echo in an area footer (1000 + 200 = 1200) and
  // the whole report in the message footer (1200 + 50 = 1250).
  EXPECT_EQ(
      body.lines,
      WithCr({"Hello All, new files at 2:5020/1000 on Thu 05 Mar 2026 14:28:30",
              "Area NODELIST: Nodelists of zone 2", "NODEDIFF.123      200 Diff",
              Blanks(21) + "Origin: 2:5020/2.0", "NODELIST.123     1000 Weekly nodelist for zone 2",
              Blanks(21) + "and all its regions", Blanks(21) + "Magic: NODELIST",
              Blanks(21) + "Origin: 2:5020/1.0", Blanks(21) + "Replaces: NODELIST.116",
              "2 files, 1200 bytes",
              "Area SOFTDIST:",  // an echo we do not know has no description
              "TOOL.ZIP           50 Tool v1", Blanks(21) + "runs on any system",
              Blanks(21) + "Origin: 2:5020/2.0", "1 files, 50 bytes", "Total 3 files, 1250 bytes",
              "--- Corvelline/D16 2.14.57", " * Origin: Test node (2:5020/1000)"}));
  // Both lines are also part of body.lines. They are given separately because a report in parts
  // repeats them at the end of each part.
  EXPECT_EQ(body.tear_line, "--- Corvelline/D16 2.14.57\r");
  EXPECT_EQ(body.origin_line, " * Origin: Test node (2:5020/1000)\r");
  // The marks decide which records leave the data file after the post, so a wrong mark would lose
  // a record or announce it twice.
  for (const AnnounceRecord& r : list.records()) {
    EXPECT_EQ(r.Announced, r.Kind == kAnnounceFile) << r.AreaTag << " " << r.FileName;
  }
}

TEST_F(AnnounceBodyTest, NewAreasReportTakesOnlyAreaRecords) {
  AnnounceList list;
  list.Insert(FileRec("NODELIST", "NODELIST.123", 1000, "Weekly"));
  list.Insert(AreaRec("ZETA", "2:5020/9.0"));
  list.Insert(AreaRec("ALPHA", "21:1/100.0"));
  const AnnounceBody body = BuildAnnounceBody(Parse(AreasTemplate("ECHO TEXT x")),
                                              AnnounceKind::kAreas, &list, kValues, areas_);
  // The tag is padded to 20 characters: ALPHA has 5 and gets 15 blanks, ZETA has 4 and gets 16.
  // ZETA was inserted first, so this checks the order too.
  EXPECT_EQ(body.lines, WithCr({"New file echoes:", "  ALPHA" + Blanks(15) + " from 21:1/100.0",
                                "  ZETA" + Blanks(16) + " from 2:5020/9.0", "--- Corvelline/D16"}));
  EXPECT_EQ(body.tear_line, "--- Corvelline/D16\r");
  EXPECT_EQ(body.origin_line, "");
  for (const AnnounceRecord& r : list.records()) {
    EXPECT_EQ(r.Announced, r.Kind == kAnnounceNewArea) << r.AreaTag;
  }
}

// Names, descriptions and tags come from other systems: a "%" or an "&" in
// them is text, never a conversion or a macro.
TEST_F(AnnounceBodyTest, HostileValuesAreCopiedAsTheyStand) {
  // The macros in this text have values in the template's sections, so expanding a value a second
  // time would change the line and fail the comparison.
  const std::string hostile = "%s%n%08x &D &K &S %%";
  AnnounceList list;
  AnnounceRecord r = FileRec("%s&F%n", "%n&K.ZIP", 7, hostile, "2:5020/2.0");
  r.Magic = "%08x&M";
  r.Replaces = "&R%s";
  r.LongDesc = "%n%n\r" + hostile + "\r";
  list.Insert(r);
  // This record has no long description, so the same text also goes through the short one. Its tag
  // equals the first record's, which keeps both in one echo.
  list.Insert(FileRec("%s&F%n", "B.ZIP", 1, hostile));
  const AnnounceBody body = BuildAnnounceBody(Parse(FilesTemplate("ECHO TEXT x")),
                                              AnnounceKind::kFiles, &list, kValues, areas_);
  // A tag that contains &F must not pull in a description; the header ends after the colon as for
  // any unknown echo.
  EXPECT_EQ(body.lines,
            WithCr({"Hello All, new files at 2:5020/1000 on Thu 05 Mar 2026 14:28:30",
                    "Area %s&F%n:", "%n&K.ZIP" + Blanks(12) + "7 %n%n", Blanks(21) + hostile,
                    Blanks(21) + "Magic: %08x&M", Blanks(21) + "Origin: 2:5020/2.0",
                    Blanks(21) + "Replaces: &R%s", "B.ZIP" + Blanks(15) + "1 " + hostile,
                    Blanks(21) + "Origin: 2:5020/2.0", "2 files, 8 bytes", "Total 2 files, 8 bytes",
                    "--- Corvelline/D16 2.14.57", " * Origin: Test node (2:5020/1000)"}));

  AnnounceList areas;
  areas.Insert(AreaRec("%S%N&A", "2:5020/9.0"));
  const AnnounceBody created = BuildAnnounceBody(Parse(AreasTemplate("ECHO TEXT x")),
                                                 AnnounceKind::kAreas, &areas, kValues, areas_);
  EXPECT_EQ(created.lines[1], "  %S%N&A" + Blanks(14) + " from 2:5020/9.0\r");
}

// A damaged or foreign data file may hold control bytes in its values: a
// NUL would end the message text, a CR break a line, a 0x01 after it make a
// kludge. Each is a blank in the body; tabs stay.
TEST_F(AnnounceBodyTest, ControlBytesInValuesBecomeBlanks) {
  AnnounceList list;
  using namespace std::string_literals;
  // The s suffix keeps the text behind each NUL; a plain literal would end at the first one. In a
  // short description CR is no line break, so CR and 0x01 become two blanks before "PID:".
  AnnounceRecord r = FileRec("NODE\0LIST"s, "A\x1b.ZIP", 7, "Before\0after\r\x01PID: fake\ttab"s);
  r.Magic = "M\0G"s;
  r.Replaces = "OLD\n.ZIP";
  list.Insert(r);
  AnnounceRecord l = FileRec("SOFTDIST", "B.ZIP", 1, "");
  // In a long description CR does break the line, and the LF right after it leaves no blank before
  // "three". The 0x01 stays as a leading blank, while the blank from 0x02 falls away at the line
  // end.
  l.LongDesc = "one\0x\r\x01two\x02\r\nthree\r"s;
  list.Insert(l);
  list.Insert(FileRec("SOFTDIST", "C.ZIP", 2, "After the others"));
  const AnnounceBody body = BuildAnnounceBody(Parse(FilesTemplate("ECHO TEXT x")),
                                              AnnounceKind::kFiles, &list, kValues, areas_);
  EXPECT_EQ(body.lines,
            WithCr({"Hello All, new files at 2:5020/1000 on Thu 05 Mar 2026 14:28:30",
                    "Area NODE LIST:", "A .ZIP" + Blanks(14) + "7 Before after  PID: fake\ttab",
                    Blanks(21) + "Magic: M G", Blanks(21) + "Origin: 2:5020/2.0",
                    Blanks(21) + "Replaces: OLD .ZIP", "1 files, 7 bytes",
                    "Area SOFTDIST:", "B.ZIP" + Blanks(15) + "1 one x", Blanks(21) + " two",
                    Blanks(21) + "three", Blanks(21) + "Origin: 2:5020/2.0",
                    "C.ZIP" + Blanks(15) + "2 After the others", Blanks(21) + "Origin: 2:5020/2.0",
                    "2 files, 3 bytes", "Total 3 files, 10 bytes", "--- Corvelline/D16 2.14.57",
                    " * Origin: Test node (2:5020/1000)"}));
}

TEST_F(AnnounceBodyTest, DescriptionLinesStayWithinTheLineLimit) {
  AnnounceList list;
  // The template below gives &K no width, so nothing but the line limit breaks this text. It has
  // no headers or footers either, which leaves only description lines in the body.
  list.Insert(FileRec("NODELIST", "LONG.ZIP", 1, std::string(300, 'x') + "\r\r"));
  MessageTemplate tpl = Parse(
      "AREAPATH ECHO TEXT x\n"
      "LONGFILESTRING\n"
      "     &K\n"
      "FILESTRINGS\n"
      "&N &K\n"
      ";\n"
      "COMPLETE.\n");
  const AnnounceBody body = BuildAnnounceBody(tpl, AnnounceKind::kFiles, &list, kValues, areas_);
  // 255 characters of text are cut to 254; the rest of the text (45 x and
  // its CRs, which are dropped at the line end) follows.
  ASSERT_EQ(body.lines.size(), 2u);
  // The name and its blank take 9 of the 254 characters, which leaves 245 for the text.
  EXPECT_EQ(body.lines[0], "LONG.ZIP " + std::string(245, 'x') + "\r");
  EXPECT_EQ(body.lines[1], Blanks(5) + std::string(45, 'x') + "\r");
}

// Announce: the data file, the template, the post and the rewrite.
class AnnounceRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The defaults come first, since they would overwrite the paths set below. Every path lies
    // under tmp_, so tests share no files.
    SetConfigDefaults(&settings_);
    settings_.TemplateDir = tmp_ / "tpl/";
    settings_.AnnounceData = tmp_ / "corvel.ann";
    settings_.MsgIdSeq = tmp_ / "corvel.seq";
    settings_.MainAddress = "2:5020/1000";
    std::filesystem::create_directories(tmp_ / "tpl");
    std::filesystem::create_directories(tmp_ / "out");
    // The value is 20517 whole days and 52110 seconds, and 14 * 3600 + 28 * 60 + 30 = 52110, so
    // the expected times are UTC.
    clock_.now = 1772720910;  // Thu 05 Mar 2026 14:28:30
    ASSERT_EQ(OpenLogFile(tmp_ / "corvel.log"), "");
    SetLogLevel(3);
  }
  void TearDown() override {
    // TearDown runs before the members are destroyed, so the log file is closed while tmp_ still
    // exists.
    SetLogLevel(0);
    CloseLogFile();
  }

  // Each call builds its own setup, as a new command would, but serials_ is shared by reference
  // and carries on from one run to the next within a test.
  AnnounceResult Run(AnnounceKind kind) {
    AnnounceSetup setup(settings_, areas_, serials_);
    setup.log = Logger("MAIN: ", false);
    setup.jam_lock = {2, 10};
    return Announce(setup, kind);
  }

  // Records are added to those already in the file, and an empty list creates no file. A failed
  // ASSERT leaves only this function, not the test that called it.
  void Store(const std::vector<AnnounceRecord>& recs) {
    for (const AnnounceRecord& r : recs) ASSERT_TRUE(StoreAnnounce(settings_.AnnounceData, r));
  }

  // The log without dates and times.
  Lines Log() {
    // The first 18 characters of a line are taken as date and time; a line no longer than that is
    // kept whole. A last line without LF is still returned.
    const std::string text = Slurp(tmp_ / "corvel.log");
    Lines out;
    size_t pos = 0;
    while (pos < text.size()) {
      const size_t lf = text.find('\n', pos);
      const std::string line = text.substr(pos, lf - pos);
      out.push_back(line.size() > 18 ? line.substr(18) : line);
      pos = lf == std::string::npos ? text.size() : lf + 1;
    }
    return out;
  }

  // Compares whole lines and looks through the log since SetUp, so a line written by an earlier
  // run of the same test matches too.
  bool Logged(const std::string& line) {
    const Lines log = Log();
    return std::find(log.begin(), log.end(), line) != log.end();
  }

  // The order of the members matters: env_ takes the address of clock_ and must be built after it
  // and destroyed before it. tmp_ comes first and so outlives the others.
  TempDir tmp_;
  FixedClockEnv clock_;
  ScopedEnv env_{&clock_};
  Settings settings_;
  TAreasCollection areas_;
  SerialState serials_{0x100, 0x200};
};

TEST_F(AnnounceRunTest, FilesReportIsPostedAndOnlyItsRecordsRemoved) {
  Store({FileRec("NODELIST", "NODELIST.123", 1000, "Weekly"), AreaRec("NEWECHO", "2:5020/7.0"),
         FileRec("NODELIST", "NODEDIFF.123", 200, "Diff")});
  // The operator / binds tighter than +, so the path is joined before the words are put in front
  // of it.
  tmp_.Put("tpl/annfile.tpl", FilesTemplate("ECHO TEXT " + tmp_ / "out/ann.txt"));
  tmp_.Put("tpl/annarea.tpl", AreasTemplate("ECHO TEXT " + tmp_ / "out/areas.txt"));

  EXPECT_EQ(Run(AnnounceKind::kFiles), AnnounceResult::kPosted);
  // A TEXT post holds the body alone, with LF in place of CR. areas_ is empty in this fixture, so
  // NODELIST has no description here.
  EXPECT_EQ(Slurp(tmp_ / "out/ann.txt"),
            "Hello All, new files at 2:5020/1000 on Thu 05 Mar 2026 14:28:30\n"
            "Area NODELIST:\n"
            "NODEDIFF.123      200 Diff\n" +
                Blanks(21) + "Origin: 2:5020/2.0\n" + "NODELIST.123     1000 Weekly\n" +
                Blanks(21) +
                "Origin: 2:5020/2.0\n"
                "2 files, 1200 bytes\n"
                "Total 2 files, 1200 bytes\n"
                "--- Corvelline/D16 2.14.57\n"
                " * Origin: Test node (2:5020/1000)\n");
  // The length 4 is needed because the file header ends in a NUL, which would otherwise be lost.
  // Behind it only the record of the other kind is left.
  EXPECT_EQ(
      Slurp(settings_.AnnounceData),
      std::string("\x02\x0E\x39\x00", 4) + EncodeAnnounceRecord(AreaRec("NEWECHO", "2:5020/7.0")));
  for (const char* line :
       {"DEBUG: Announce( false, true )", "MAIN: ", "MAIN: Loading new files announce data...",
        "MAIN: Making announce(s)..."}) {
    EXPECT_TRUE(Logged(line)) << line;
  }

  // The areas report takes the rest; the data file goes.
  EXPECT_EQ(Run(AnnounceKind::kAreas), AnnounceResult::kPosted);
  EXPECT_EQ(Slurp(tmp_ / "out/areas.txt"),
            "New file echoes:\n  NEWECHO" + Blanks(13) + " from 2:5020/7.0\n--- Corvelline/D16\n");
  EXPECT_FALSE(std::filesystem::exists(settings_.AnnounceData));
  EXPECT_TRUE(Logged("DEBUG: Announce( true, false )"));
  EXPECT_TRUE(Logged("MAIN: Loading new areas announce data..."));
}

TEST_F(AnnounceRunTest, NothingToDoLeavesTheDataFile) {
  tmp_.Put("tpl/annfile.tpl", FilesTemplate("ECHO TEXT " + tmp_ / "out/ann.txt"));
  tmp_.Put("tpl/annarea.tpl", AreasTemplate("ECHO TEXT " + tmp_ / "out/ann.txt"));
  const struct {
    const char* name;
    std::vector<AnnounceRecord> recs;
    AnnounceKind kind;
  } cases[] = {
      {"no data file", {}, AnnounceKind::kFiles},
      {"only new areas, files report", {AreaRec("NEW", "2:5020/7.0")}, AnnounceKind::kFiles},
      {"only files, areas report", {FileRec("E", "A.ZIP", 1, "d")}, AnnounceKind::kAreas},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Store adds to the file, so the records of the case before would still be there.
    std::filesystem::remove(settings_.AnnounceData);
    Store(c.recs);
    const std::string before = Slurp(settings_.AnnounceData);
    EXPECT_EQ(Run(c.kind), AnnounceResult::kNothingToDo);
    EXPECT_EQ(Slurp(settings_.AnnounceData), before);
    EXPECT_FALSE(std::filesystem::exists(tmp_ / "out/ann.txt"));
    EXPECT_EQ(Log().back(), "MAIN: Nothing to do...");
  }
}

// Whatever goes wrong, the data file keeps every byte and, before the post,
// nothing is written.
TEST_F(AnnounceRunTest, FailuresKeepTheDataFile) {
  const std::string ann = tmp_ / "out/ann.txt";
  const struct {
    const char* name;
    std::string tpl;    // "" = no template file
    std::string error;  // "" = the template error is printed, not logged
  } cases[] = {
      {"missing template", "", "MAIN: ERROR! Cannot open template " + tmp_ / "tpl/annfile.tpl"},
      {"faulty template", "AREAPATH ECHO TEXT " + ann + "\nBOGUS line\nCOMPLETE.\n", ""},
      {"post fails", FilesTemplate("ECHO TEXT " + tmp_ / "missing/ann.txt"),
       "MAIN: ERROR! Cannot write to file " + tmp_ / "missing/ann.txt" + ", error 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The template of the case before must go, or the missing template case would depend on its
    // place in the table.
    std::filesystem::remove(tmp_ / "tpl/annfile.tpl");
    if (!c.tpl.empty()) tmp_.Put("tpl/annfile.tpl", c.tpl);
    tmp_.Put("corvel.ann", std::string("\x02\x0E\x39\x00", 4) +
                               EncodeAnnounceRecord(FileRec("E", "A.ZIP", 1, "d")));
    const std::string before = Slurp(settings_.AnnounceData);
    EXPECT_EQ(Run(AnnounceKind::kFiles), AnnounceResult::kFailed);
    EXPECT_EQ(Slurp(settings_.AnnounceData), before);
    EXPECT_FALSE(std::filesystem::exists(ann));
    // A journal left here would make the next run take up a report of which nothing was written.
    EXPECT_FALSE(std::filesystem::exists(AnnounceJournalPath(settings_, AnnounceKind::kFiles)));
    if (!c.error.empty()) {
      EXPECT_EQ(Log().back(), c.error);
    }
  }
}

// A damaged stretch is set aside: the file as it was is kept beside itself,
// every whole record is announced, and the next run finds a sound file.
TEST_F(AnnounceRunTest, DamagedDataIsKeptAsideAndEveryWholeRecordAnnounced) {
  const std::string header("\x02\x0E\x39\x00", 4);
  // The expected count of 3 is made up of these two file records and the area record. In the
  // second case the 20 bytes cut from b do not count, but the whole b behind them must still be
  // found.
  const std::string a = EncodeAnnounceRecord(FileRec("E", "A.ZIP", 1, "first"));
  const std::string b = EncodeAnnounceRecord(FileRec("E", "B.ZIP", 2, "second"));
  const std::string area = EncodeAnnounceRecord(AreaRec("NEW", "2:5020/7.0"));
  const struct {
    const char* name;
    std::string data;
  } cases[] = {
      {"garbage between records", header + a + "garbage" + b + area},
      {"a record cut short", header + a + b.substr(0, 20) + b + area},
      {"a NUL run over a record", header + a + std::string(30, '\0') + b + area},
  };
  tmp_.Put("tpl/annfile.tpl", FilesTemplate("ECHO TEXT " + tmp_ / "out/ann.txt"));
  // The callback holds a reference to this list, so it has to outlive every setup made in the
  // loop.
  std::vector<std::string> errors;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Old output and an old .bad copy are removed so that the checks see only what this case
    // wrote.
    std::filesystem::remove(tmp_ / "out/ann.txt");
    std::filesystem::remove(settings_.AnnounceData + ".bad");
    tmp_.Put("corvel.ann", c.data);
    AnnounceSetup setup(settings_, areas_, serials_);
    setup.log = Logger("MAIN: ", false);
    setup.note_failure = [&errors](const std::string& what) { errors.push_back(what); };
    EXPECT_EQ(Announce(setup, AnnounceKind::kFiles), AnnounceResult::kPosted);
    EXPECT_EQ(Slurp(settings_.AnnounceData + ".bad"), c.data);
    const std::string text = Slurp(tmp_ / "out/ann.txt");
    EXPECT_NE(text.find("A.ZIP               1 first\n"), std::string::npos) << text;
    EXPECT_NE(text.find("B.ZIP               2 second\n"), std::string::npos) << text;
    // The rewrite holds whole records only; the damaged stretch survives in the .bad copy alone.
    EXPECT_EQ(Slurp(settings_.AnnounceData), header + area);
    EXPECT_TRUE(Logged("MAIN: ERROR! Announce data file " + settings_.AnnounceData +
                       " is damaged, kept as " + settings_.AnnounceData +
                       ".bad; going on with the 3 records read in full"));
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "reading of " + settings_.AnnounceData + " (damaged, kept as " +
                                 settings_.AnnounceData + ".bad)");
    // The next run is clean.
    errors.clear();
    // The area record still in the file is not of this kind, so there is nothing to post, and the
    // rewritten file reads without a new note.
    EXPECT_EQ(Announce(setup, AnnounceKind::kFiles), AnnounceResult::kNothingToDo);
    EXPECT_TRUE(errors.empty());
  }
}

// A clock standing still that cannot create the second message file (the
// first is 2.msg).
class SecondMessageFails : public FixedClockEnv {
 public:
  // A message file gets its final name through Rename, so refusing that name stops the second
  // message and leaves the first in place. The error returned is the 13 expected in the log. The
  // size is tested first because size() - 6 would wrap around for a shorter path.
  int Rename(const std::string& from, const std::string& to) override {
    if (to.size() >= 6 && to.substr(to.size() - 6) == "/3.msg") return EACCES;
    return FixedClockEnv::Rename(from, to);
  }
};

// The search moves on by one character, so overlapping matches count: "aa" is found twice in
// "aaa".
size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t p = text.find(piece); p != std::string::npos; p = text.find(piece, p + 1)) ++n;
  return n;
}

// Numbering from 100 keeps three digits up to n = 900, so the sorted order of the report equals
// the order of the names returned. The description has 63 characters and needs at least three
// lines of width 30.
Lines ManyFiles(int n, std::vector<AnnounceRecord>* recs) {
  Lines names;
  for (int i = 0; i < n; ++i) {
    const std::string name = "FILE" + std::to_string(100 + i) + ".ZIP";
    recs->push_back(FileRec("NODELIST", name, 1000,
                            "A description long enough to be wrapped over more than one line"));
    names.push_back(name);
  }
  return names;
}

// With its wrapped description and origin line a file takes roughly 168 characters, so twelve
// files come to about 2000, well over three times this MSGSIZE.
const std::string kParts =
    "MSGSIZE 600\n"
    "SUBJECTMSGCOUNT (&X/&Y)\n"
    "CONTINUINGSTRINGS\n"
    "(continued)\n"
    ";\n"
    "CONTINUEDSTRINGS\n"
    "(to be continued)\n"
    ";\n";

TEST_F(AnnounceRunTest, ReportInPartsWithContinuationLines) {
  std::vector<AnnounceRecord> recs;
  const Lines names = ManyFiles(12, &recs);
  Store(recs);
  tmp_.Put("tpl/annfile.tpl", FilesTemplate("ECHO TEXT " + tmp_ / "out/ann.txt", kParts));
  EXPECT_EQ(Run(AnnounceKind::kFiles), AnnounceResult::kPosted);
  const std::string text = Slurp(tmp_ / "out/ann.txt");
  // Every file is there once, in order; parts after the first begin with the
  // continuing line, all but the last end with the continued, tear and origin
  // lines.
  size_t at = 0;
  // Each search starts at the file found before, which proves the order; the second find proves
  // that no part repeats a file.
  for (const std::string& name : names) {
    const size_t p = text.find(name, at);
    ASSERT_NE(p, std::string::npos) << name;
    EXPECT_EQ(text.find(name, p + 1), std::string::npos) << name;
    at = p;
  }
  const size_t breaks = Count(text, "(to be continued)\n");
  EXPECT_GE(breaks, 2u) << text;
  // The pieces are matched as one string, so nothing may stand between the end of one part and the
  // beginning of the next.
  EXPECT_EQ(Count(text,
                  "(to be continued)\n--- Corvelline/D16 2.14.57\n * Origin: Test node "
                  "(2:5020/1000)\n(continued)\n"),
            breaks)
      << text;
  // "(to be continued)" does not contain "(continued)" with its opening bracket, so the two counts
  // stay apart.
  EXPECT_EQ(Count(text, "(continued)\n"), breaks);
  EXPECT_EQ(Count(text, " * Origin: "), breaks + 1);
  EXPECT_FALSE(std::filesystem::exists(settings_.AnnounceData));
}

// A report cut short after its first part keeps every record for the next
// run.
TEST_F(AnnounceRunTest, PartlyWrittenReportKeepsItsRecords) {
  // This environment is placed over the fixture's one and needs the same time, or the report would
  // carry another date.
  SecondMessageFails env;
  env.now = clock_.now;
  ScopedEnv scoped(&env);
  std::vector<AnnounceRecord> recs;
  ManyFiles(12, &recs);
  Store(recs);
  const std::string before = Slurp(settings_.AnnounceData);
  // This area gets one file per message, so one part can be written and the next refused.
  tmp_.Put("tpl/annfile.tpl", FilesTemplate("NET OPUS " + tmp_ / "out", kParts));
  EXPECT_EQ(Run(AnnounceKind::kFiles), AnnounceResult::kFailed);
  EXPECT_EQ(ListNames(tmp_ / "out"), Lines{"2.msg"});
  // One part is already out, yet no record may go: the unwritten parts would have nothing to be
  // announced from.
  EXPECT_EQ(Slurp(settings_.AnnounceData), before);
  EXPECT_TRUE(Logged("MAIN: ERROR! Cannot initialize MSG folder " + tmp_ / "out/" + ", error 13 (" +
                     tmp_ / "out/" + ": Permission denied)"));

  // The next run writes the parts that are missing, and only those, then
  // the records go.
  ScopedEnv fixed(&clock_);
  // The working environment is back in force here. The new record joins the old ones in the data
  // file but must not slip into the report already begun.
  Store({FileRec("NODELIST", "LATER.ZIP", 5, "Stored after the first run")});
  EXPECT_EQ(Run(AnnounceKind::kFiles), AnnounceResult::kPosted);
  std::string all;
  const Lines names = ListNames(tmp_ / "out");
  ASSERT_GE(names.size(), 3u);
  for (const std::string& name : names) all += Slurp(tmp_ / ("out/" + name));
  // A count of 1 over all messages shows that the part written by the failed run was not posted
  // again and that no file was left out.
  for (const AnnounceRecord& r : recs) EXPECT_EQ(Count(all, r.FileName + " "), 1u) << r.FileName;
  EXPECT_TRUE(Logged("MAIN: Taking up the report an earlier run began: " +
                     AnnounceJournalPath(settings_, AnnounceKind::kFiles)));
  // The file stored meanwhile gets a report of its own.
  EXPECT_EQ(Count(all, "LATER.ZIP"), 1u);
  EXPECT_FALSE(std::filesystem::exists(AnnounceJournalPath(settings_, AnnounceKind::kFiles)));
  EXPECT_FALSE(std::filesystem::exists(settings_.AnnounceData));
}

}  // namespace
}  // namespace corvel
