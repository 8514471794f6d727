/*
 * Tests the statistics report at two levels. The body tests parse a small template from a string,
 * fill the counters by hand and compare the lines from BuildStatBody exactly. The
 * MakeStatisticsTest cases run the whole command in a temporary directory under a fixed clock,
 * then check the message written, the return code and the counters left in the run. Both levels
 * draw on SampleStats, so a changed number there shifts the expected percentages and totals in
 * several tests.
 */
#include "reports/stat.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/test_tables.h"
#include "core/dates.h"
#include "core/test_clock.h"
#include "msg/msgfile.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

using Lines = std::vector<std::string>;

// A template that does not parse marks the test as failed but does not stop it, so the comparisons
// that follow may fail as well; the parser message is printed first.
MessageTemplate ParseStat(const std::string& text) {
  MessageTemplate t;
  TemplateError err;
  EXPECT_TRUE(ParseReportTemplate(text, "STAT.TPL", TemplateFamily::kStatistics, &t, &err))
      << err.message;
  return t;
}

// The numbers go in, out, dupe for files and then the same for bytes.
AreaStat Area(const std::string& tag, int32_t first, uint32_t fin, uint32_t fout, uint32_t fdupe,
              int64_t bin, int64_t bout, int64_t bdupe) {
  AreaStat a;
  a.AreaTag = tag;
  a.FirstSeen = first;
  a.FilesIn = fin;
  a.FilesOut = fout;
  a.FilesDupe = fdupe;
  a.BytesIn = bin;
  a.BytesOut = bout;
  a.BytesDupe = bdupe;
  return a;
}

// The zone is fixed at 2. Dupes and point are not set here and keep the defaults of NodeStat.
NodeStat Node(uint16_t net, uint16_t node, int32_t first, uint32_t fin, uint32_t fout, int64_t bin,
              int64_t bout) {
  NodeStat n;
  n.Zone = 2;
  n.Net = net;
  n.Node = node;
  n.FirstSeen = first;
  n.FilesIn = fin;
  n.FilesOut = fout;
  n.BytesIn = bin;
  n.BytesOut = bout;
  return n;
}

// The tag is the key as well, so adding a tag again replaces the earlier record.
void Add(Statistics* s, const AreaStat& a) { s->Areas[a.AreaTag] = a; }
void Add(Statistics* s, const NodeStat& n) {
  s->Nodes[FtnAddress{n.Zone, n.Net, n.Node, n.Point}] = n;
}

FileEcho Echo(const std::string& tag, char group) {
  FileEcho e;
  e.Tag = tag;
  e.Group = group;
  return e;
}

const int32_t kOldest = DateToEpoch({2026, 3, 5, 7, 8, 9});  // a Thursday

// Two echoes with traffic, one with dupes only, links in two nets.
Statistics SampleStats() {
  Statistics s;
  // The records go in out of order, NODELIST before ALPHA and net 5020 before 463, so the sorted
  // reports below show that order comes from the keys. The echoes sum to 8 files in, 4 out and 3
  // dupes, and to 4000 bytes in, 500 out and 99 dupes.
  Add(&s, Area("NODELIST", kOldest + 50, 1, 0, 0, 1000, 0, 0));
  Add(&s, Area("ALPHA", kOldest + 10, 7, 4, 0, 3000, 500, 0));
  Add(&s, Area("DUPESONLY", kOldest + 20, 0, 0, 3, 0, 0, 99));
  Add(&s, Node(5020, 2, kOldest + 5, 0, 4, 0, 500));
  // This link holds the earliest time of both tables, so it supplies the "since" date of the
  // reports.
  Add(&s, Node(463, 7, kOldest, 8, 0, 4000, 0));
  return s;
}

StatMacroValues Values() {
  // The strings follow the member order of StatMacroValues: addressee, date, time, sender address,
  // sender name.
  return {"Sysop", "Fri 06 Mar 2026", "12:00:00", "2:5020/1", "Stat Robot"};
}

TEST(StatPercentTest, OneDecimalOfTheTotal) {
  struct Case {
    double value, total;
    const char* text;
  };
  // Thirds check rounding both down and up, a zero total must give "0.0" even for a value of 3,
  // and the last pair lies beyond 32 bits.
  for (const Case& c :
       {Case{1, 8, "12.5"}, Case{0, 0, "0.0"}, Case{3, 0, "0.0"}, Case{8, 8, "100.0"},
        Case{1, 3, "33.3"}, Case{2, 3, "66.7"}, Case{5e9, 1e10, "50.0"}}) {
    EXPECT_EQ(StatPercent(c.value, c.total), c.text) << c.value << "/" << c.total;
  }
}

TEST(StatBodyTest, SlotsInOrderRecordsInKeyOrderTotalsOverAll) {
  // The slot line skips the by-files echo report, whose header must then not appear although the
  // template has it, and the word "nothing" must yield no output. Widths are tested too: "&A10"
  // pads the tag to ten characters, and "&I6r" sets the number to the right in six.
  const MessageTemplate tpl = ParseStat(
      "STATISTICS AREASBYSIZE nothing NODESBYFILES\n"
      "MESSAGEHEADER\n"
      "Report for &T from &F at &E, &D &I since &A &B\n"
      ";\n"
      "AREASBYFILESHEADER\nnever shown\n;\n"
      "AREASBYSIZEHEADER\nbytes by echo (&V &W)\n;\n"
      "AREASBYSIZESTRINGS\n&A10|&I6r|&P5r|&X6r|&R5r|&U\n;\n"
      "AREASBYSIZEFOOTER\n&C echoes of in &F out &G dupe &H, &D\n;\n"
      "NODESBYFILESHEADER\nfiles by link\n;\n"
      "NODESBYFILESSTRINGS\n&N|&I|&P|&X|&R|&U\n;\n"
      "NODESBYFILESFOOTER\n&C links, &F/&G/&H\n;\n"
      "MESSAGEFOOTER\n\n--- &V\n * Origin: Test (&E) &F\n;\n");
  TAreasCollection areas;
  StatOptions o;
  o.groups = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const StatBody body = BuildStatBody(tpl, SampleStats(), areas, o, Values());
  // ALPHA has 3000 of 4000 bytes in, hence 75.0, and all 500 bytes out, hence 100.0. The footer
  // still reports 99 dupe bytes, which belong to the echo left out, because totals ignore the
  // filter. The empty footer line of the template comes out as a single space.
  const Lines expected = {
      "Report for Sysop from Stat Robot at 2:5020/1, Fri 06 Mar 2026 12:00:00 since Thu 05 Mar "
      "2026 07:08:09\r",
      "bytes by echo (Corvelline/D16 2.14.57)\r",
      // Byte counts: in 4000 in total, out 500; the dupe-only echo is left out.
      "ALPHA     |  3000| 75.0|   500|100.0|0\r",
      "NODELIST  |  1000| 25.0|     0|  0.0|0\r",
      "2 echoes of in 4000 out 500 dupe 99, Fri 06 Mar 2026\r",
      "files by link\r",
      "2:463/7.0|8|100.0|0|0.0|0\r",
      "2:5020/2.0|0|0.0|4|100.0|0\r",
      "2 links, 8/4/0\r",
      " \r",
      "--- Corvelline/D16\r",
      " * Origin: Test (2:5020/1) Stat Robot\r",
  };
  EXPECT_EQ(body.lines, expected);
  // Both lines are expected with their CR and are also still present in the body compared above.
  EXPECT_EQ(body.tear_line, "--- Corvelline/D16\r");
  EXPECT_EQ(body.origin_line, " * Origin: Test (2:5020/1) Stat Robot\r");
}

TEST(StatBodyTest, EchoFilterByGroupAndTraffic) {
  const MessageTemplate tpl = ParseStat(
      "STATISTICS AREASBYFILES\n"
      "AREASBYFILESSTRINGS\n&A &P\n;\n"
      "AREASBYFILESFOOTER\n&C of &F\n;\n");
  // With the two echoes added below, the files in come to 1 + 7 + 0 + 1 + 0 = 9, so 7 files are
  // 77.8 percent and 1 file is 11.1.
  Statistics stats = SampleStats();
  Add(&stats, Area("BONLY", kOldest, 1, 1, 0, 1, 1, 0));
  Add(&stats, Area("OUTONLY", kOldest, 0, 0, 0, 0, 7, 0));  // bytes out count as traffic
  TAreasCollection areas;
  areas.Insert(Echo("ALPHA", 'A'));
  areas.Insert(Echo("BONLY", 'B'));
  areas.Insert(Echo("DUPESONLY", 'A'));
  // NODELIST and OUTONLY are not defined: group A.
  struct Case {
    std::string groups;
    bool idle;
    Lines lines;
  };
  // Only the count before "of" follows the filter; the 9 stays in every case. DUPESONLY appears
  // just when idle echoes are asked for and its group is chosen, and with "XYZ" even the idle
  // option lists nothing.
  const Case cases[] = {
      {"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ",
       false,
       {"ALPHA 77.8\r", "BONLY 11.1\r", "NODELIST 11.1\r", "OUTONLY 0.0\r", "4 of 9\r"}},
      {"A", false, {"ALPHA 77.8\r", "NODELIST 11.1\r", "OUTONLY 0.0\r", "3 of 9\r"}},
      {"A",
       true,
       {"ALPHA 77.8\r", "DUPESONLY 0.0\r", "NODELIST 11.1\r", "OUTONLY 0.0\r", "4 of 9\r"}},
      {"B", false, {"BONLY 11.1\r", "1 of 9\r"}},
      {"XYZ", true, {"0 of 9\r"}},
  };
  for (const Case& c : cases) {
    StatOptions o;
    o.groups = c.groups;
    o.include_idle = c.idle;
    EXPECT_EQ(BuildStatBody(tpl, stats, areas, o, Values()).lines, c.lines)
        << c.groups << " idle=" << c.idle;
  }
}

TEST(StatBodyTest, ValuesFromOtherSystemsStayText) {
  // Tags come from uplinks; none of their "%" or "&" is read.
  const MessageTemplate tpl = ParseStat(
      "STATISTICS AREASBYFILES NODESBYSIZE\n"
      "AREASBYFILESSTRINGS\n%d [&A] &I %s\n;\n"
      "NODESBYSIZESTRINGS\n&N &I\n;\n");
  Statistics stats;
  // The tag is made of sequences that a formatter or the macro expansion would react to. The
  // expected line holds it unchanged, and the "%d" and "%s" of the template stay as well.
  Add(&stats, Area("%S%N%08X&D&I", kOldest, 2, 0, 0, 5, 0, 0));
  StatOptions o;
  o.groups = "A";
  // The template does name a link slot and a link record exists, so the single expected line shows
  // that the option suppresses that report.
  o.areas_only = true;  // -A: no link reports
  Add(&stats, Node(5020, 2, kOldest, 1, 0, 10, 0));
  const StatBody body = BuildStatBody(tpl, stats, TAreasCollection(), o, Values());
  EXPECT_EQ(body.lines, (Lines{"%d [%S%N%08X&D&I] 2 %s\r"}));
}

TEST(StatBodyTest, OldestFirstSeenOverBothTables) {
  Statistics s;
  EXPECT_EQ(OldestFirstSeen(s), 0);
  Add(&s, Area("A", kOldest + 9, 0, 0, 0, 0, 0, 0));
  // A lone positive time must come back as it is, which would fail if the search simply started
  // from 0.
  EXPECT_EQ(OldestFirstSeen(s), kOldest + 9);
  Add(&s, Node(1, 1, kOldest + 3, 0, 0, 0, 0));
  Add(&s, Area("B", kOldest + 4, 0, 0, 0, 0, 0, 0));
  // The link at +3 beats the echoes at +9 and +4, so both tables have to be searched.
  EXPECT_EQ(OldestFirstSeen(s), kOldest + 3);
}

// A run context with a template directory, a statistics file and a netmail
// folder below a temporary directory.
class MakeStatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunDefaults();
    // The message date and the macros come from the clock, so it has to stand still for the exact
    // comparisons.
    clock_.now = DateToEpoch({2026, 3, 6, 12, 0, 0});
    Settings& s = ctx_.settings();
    s.TemplateDir = dir_ / "tpl/";
    s.StatDataPath = dir_ / "corvel.stt";
    s.MsgIdSeq = dir_ / "corvel.seq";
    s.Addresses = {"2:5020/1.0"};
    s.MainAddress = "2:5020/1.0";
    std::filesystem::create_directories(dir_ / "tpl");
    std::filesystem::create_directories(dir_ / "mail");
    ctx_.statistics = SampleStats();
  }

  void Template(const std::string& areapath) {
    // The file name is in lower case while MakeStatistics asks for STAT.TPL, so the tests that use
    // this also depend on the lookup ignoring case. The areapath argument carries the area type
    // along with the path.
    dir_.Put("tpl/stat.tpl", "AREAPATH " + areapath +
                                 "\nTONAME Sysop\nSUBJECT Statistics\nSTATISTICS AREASBYFILES "
                                 "NODESBYFILES\nMESSAGEHEADER\nSince &A &B\n;\n"
                                 "AREASBYFILESSTRINGS\n&A &I &P\n;\n"
                                 "NODESBYFILESSTRINGS\n&N &X &R\n;\n"
                                 "MESSAGEFOOTER\n--- &V\n");
  }

  // env_ takes the address of clock_, so clock_ must be declared first; it is then also destroyed
  // after env_.
  FixedClockEnv clock_;
  ScopedEnv env_{&clock_};
  TempDir dir_;
  RunContext ctx_;
};

TEST_F(MakeStatisticsTest, PostsTheReportAsNetmailBytes) {
  Template("NET OPUS " + (dir_ / "mail"));
  StatOptions o;
  o.groups = "A";
  ASSERT_EQ(MakeStatistics(ctx_, o), 0);
  MsgHeader h;
  std::string text;
  // The folder starts out empty, and the first message is expected under number 2.
  ASSERT_TRUE(ReadMsgFile(dir_ / "mail/2.msg", &h, &text));
  EXPECT_EQ(h.FromName, "Corvelline");
  EXPECT_EQ(h.ToName, "Sysop");
  EXPECT_EQ(h.Subject, "Statistics");
  EXPECT_EQ(h.DateTime, "06 Mar 26  12:00:00");
  const std::string kludges = "\x01INTL 2:5020/1 2:5020/1\r\x01MSGID: 2:5020/1.0 ";
  ASSERT_EQ(text.substr(0, kludges.size()), kludges) << text;
  // The rest of the MSGID line is not compared; the text is taken from behind its CR. ALPHA has 7
  // of 8 files in, thus 87.5, and the link 2:5020/2 has all 4 files out, thus 100.0.
  EXPECT_EQ(text.substr(text.find('\r', kludges.size()) + 1),
            "Since Thu 05 Mar 2026 07:08:09\r"
            "ALPHA 7 87.5\r"
            "NODELIST 1 12.5\r"
            "2:463/7.0 0 0.0\r"
            "2:5020/2.0 4 100.0\r"
            "--- Corvelline/D16\r");
  // No reset asked: the counters stay.
  EXPECT_EQ(ctx_.statistics.Areas.size(), 3u);
  EXPECT_EQ(ctx_.statistics.Nodes.size(), 2u);
}

TEST_F(MakeStatisticsTest, ResetsOnlyAfterASuccessfulPost) {
  struct Case {
    bool areas, nodes, post_ok;
    size_t areas_left, nodes_left;
    int code;
  };
  // The last case asks for both resets but cannot post, so all 3 echoes and 2 links must survive
  // and the code must be 1.
  const Case cases[] = {
      {true, false, true, 0, 2, 0},
      {true, true, true, 0, 0, 0},
      {false, false, true, 3, 2, 0},
      {true, true, false, 3, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.areas) + std::to_string(c.nodes) + std::to_string(c.post_ok));
    // An earlier case may have cleared the counters, so each one starts from a fresh sample.
    ctx_.statistics = SampleStats();
    // A text file in a directory that does not exist cannot be written.
    Template(c.post_ok ? "ECHO TEXT " + (dir_ / "stat.txt")
                       : "ECHO TEXT " + (dir_ / "no/stat.txt"));
    StatOptions o;
    o.groups = "A";
    o.reset_areas = c.areas;
    o.reset_nodes = c.nodes;
    EXPECT_EQ(MakeStatistics(ctx_, o), c.code);
    EXPECT_EQ(ctx_.statistics.Areas.size(), c.areas_left);
    EXPECT_EQ(ctx_.statistics.Nodes.size(), c.nodes_left);
  }
  // The failed post must not have created the missing directory.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "no"));
}

TEST_F(MakeStatisticsTest, NothingPostedOrResetOnBadInput) {
  StatOptions o;
  o.groups = "A";
  o.reset_areas = o.reset_nodes = true;
  const std::string text_path = dir_ / "stat.txt";

  // No template.
  EXPECT_EQ(MakeStatistics(ctx_, o), 1);
  // A faulty template.
  dir_.Put("tpl/STAT.TPL", "AREAPATH ECHO TEXT " + text_path + "\nBOGUS line\n");
  // BOGUS is no known keyword, so the parse fails before anything is posted, and the reset asked
  // for must not happen.
  EXPECT_EQ(MakeStatistics(ctx_, o), 1);
  EXPECT_EQ(ctx_.statistics.Areas.size(), 3u);
  EXPECT_EQ(ctx_.statistics.Nodes.size(), 2u);

  // A template that can be read: posted and reset.
  std::filesystem::remove(dir_ / "tpl/STAT.TPL");
  // This writes stat.tpl in lower case, so the faulty STAT.TPL is deleted first; otherwise both
  // could lie side by side.
  Template("ECHO TEXT " + text_path);
  EXPECT_EQ(MakeStatistics(ctx_, o), 0);
  EXPECT_TRUE(std::filesystem::exists(text_path));
  EXPECT_TRUE(ctx_.statistics.Areas.empty());

  // Nothing counted: nothing to report, not a failure.
  std::filesystem::remove(text_path);
  // The run before cleared echoes and links, so there is nothing left to report. The old text file
  // was deleted to make a new one noticeable.
  EXPECT_EQ(MakeStatistics(ctx_, o), 0);
  EXPECT_FALSE(std::filesystem::exists(text_path));
}

}  // namespace
}  // namespace corvel
