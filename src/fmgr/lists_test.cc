/*
 * Runs SendHelp and SendAreaInfo on a small set of tables in memory, with real template, log and
 * netmail files in a temporary folder. SetUp builds the tables, the request and the log; a test
 * then writes a template, calls the function and reads the messages back with TakeMessages. Most
 * expected texts are spelled out in full, so a change in a mark, a width or a blank line shows.
 * The list settings and the robot header live as long as the test, which lets it check what stays
 * and what is put back between calls.
 */
#include "fmgr/lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "config/test_tables.h"
#include "core/dates.h"
#include "core/log.h"
#include "core/strutil.h"
#include "core/test_clock.h"
#include "core/test_log_lines.h"
#include "fmgr/test_outbox.h"
#include "msg/msgfile.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"
#include "reports/arealist.h"

namespace corvel {
namespace {

FtnAddress Entry(uint16_t net, uint16_t node) { return FtnAddress{2, net, node, 0}; }

FileEcho Echo(const std::string& tag, char group, const std::string& desc,
              std::vector<FtnAddress> up, std::vector<FtnAddress> down, uint16_t receive = 0) {
  FileEcho e;
  e.Tag = tag;
  e.Group = group;
  e.Description = desc;
  e.Uplinks = std::move(up);
  e.Downlinks = std::move(down);
  e.ReceiveSecurity = receive;
  return e;
}

// A robot request from 2:5020/2 (groups A and B, security 5) to 2:5020/1,
// with echoes of every kind of entry, an uplink's area list, templates and
// an Opus netmail folder; the log goes to a file.
class ListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunDefaults();
    clock_.now = DateToEpoch({2026, 3, 6, 12, 0, 0});
    Settings& s = ctx_.settings();
    s.TemplateDir = dir_ / "tpl/";
    s.NetmailPath = dir_ / "netmail/";
    s.MsgIdSeq = dir_ / "corvel.seq";
    s.Addresses = {"2:5020/1.0"};
    s.MainAddress = "2:5020/1.0";
    std::filesystem::create_directories(dir_ / "tpl");
    std::filesystem::create_directories(dir_ / "netmail");

    NodeTable& nodes = ctx_.tables.nodes;
    NodeDef def;
    def.Address = "DEFAULT";
    def.Groups = "C";
    nodes.Insert(def);
    NodeDef link;
    link.Address = "2:5020/2.0";
    link.Groups = "AB";
    link.Security = 5;
    link.Flags = kNodeNotify;
    link.Archiver = "ZIP";
    link.PackType = kPackAll;
    nodes.Insert(link);
    NodeDef uplink;
    uplink.Address = "2:5020/9.0";
    uplink.Flags = kNodeUplink;
    uplink.Arealist = dir_ / "uplink.lst";
    uplink.CreateGroup = 'A';
    nodes.Insert(uplink);
    // One line with a description, one blank and one with a tag alone. The blank one is skipped,
    // and the tags come out as NEWECHO and ZETA in group A, the uplink's CreateGroup.
    dir_.Put("uplink.lst", "newecho  Fresh from the uplink\r\n   \r\nzeta\r\n");

    // One echo for each relation to the link: FILES is only received, NEWS goes both ways, UPONLY
    // is only sent and OTHER is not linked. SECRET asks for security 10 against the link's 5 and
    // FOREIGN is in group Z, so neither turns up in a list.
    TAreasCollection& areas = ctx_.tables.areas.Areas;
    areas.Insert(Echo("FILES", 'A', "New files", {}, {Entry(5020, 2)}));
    areas.Insert(Echo("NEWS", 'B', "News", {Entry(5020, 2)}, {Entry(5020, 2)}));
    areas.Insert(Echo("UPONLY", 'B', "Sent by the link", {Entry(5020, 2)}, {}));
    areas.Insert(Echo("OTHER", 'A', "Not linked", {}, {Entry(5020, 9)}));
    areas.Insert(Echo("SECRET", 'A', "Too high", {}, {}, 10));
    areas.Insert(Echo("FOREIGN", 'Z', "Other group", {}, {}));
    for (const char* name : {"ZIP", "RAR"}) {
      ArchiverDef a;
      a.Name = name;
      ctx_.tables.archivers.push_back(a);
    }
    NodeStat& st = FindNodeStat(ctx_.statistics, "2:5020/2.0");
    st.FirstSeen = DateToEpoch({2026, 3, 5, 7, 8, 9});
    st.FilesIn = 3;
    st.BytesIn = 3000;
    st.FilesOut = 4;
    st.BytesOut = 500;

    rc_.run = &ctx_;
    rc_.node = nodes.Find("2:5020/2.0");
    rc_.sender_name = "John Doe";
    rc_.sender_address = "2:5020/2.0";
    rc_.robot_address = "2:5020/1.0";
    rc_.subject = "SECRET";
    // The same settings serve each call of a test, so a format set by one template is still there
    // for the next.
    rc_.lists = &lists_;
    rc_.log = Logger("FMGR: ", false);
    // The values of the request before a list template is read. The address ends in .5 here and in
    // .0 in robot_address, so a text or kludge shows which of the two it used.
    MessageTemplateRecord& h = rc_.RobotHeader;
    h.Macro('F') = "Corvelline";
    h.Macro('T') = "John Doe";
    h.Macro('E') = "2:5020/2.0";
    h.Macro('K') = "2:5020/1.5";
    h.Macro('D') = "Fri 06 Mar 2026";
    h.Macro('I') = "12:00:00";

    SetLogLevel(3);
    ASSERT_EQ(OpenLogFile(dir_ / "run.log"), "");
  }
  void TearDown() override { CloseLogFile(); }

  std::vector<std::string> LogLines() { return LogLinesOf(dir_ / "run.log"); }
  bool Logged(const std::string& line) { return LogHasLine(dir_ / "run.log", line); }
  // The file is removed between closing and opening, so later checks see only what is logged from
  // here on.
  void RestartLog() {
    CloseLogFile();
    std::filesystem::remove(dir_ / "run.log");
    ASSERT_EQ(OpenLogFile(dir_ / "run.log"), "");
  }

  struct Message {
    MsgHeader h;
    std::string kludges;  // up to the MSGID line's serial
    std::string text;     // after the kludges
  };
  // The messages posted, in the order written; the folder is emptied.
  std::vector<Message> TakeMessages() {
    // The sends only queue, so the queue has to be written out before the folder is read.
    PostQueued(rc_);
    std::vector<std::string> names = ListNames(dir_ / "netmail");
    // Sorted by number, since as text 10 would come before 2.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return StrToLong(a) < StrToLong(b);
    });
    std::vector<Message> out;
    for (const std::string& name : names) {
      Message m;
      std::string all;
      EXPECT_TRUE(ReadMsgFile(dir_ / "netmail/" + name, &m.h, &all)) << name;
      const size_t msgid = all.find("\x01MSGID: ");
      const size_t end = all.find('\r', msgid);
      // The last 8 characters of the MSGID line are its serial. They are left out because they
      // cannot be foretold, and the blank before them stays.
      m.kludges = all.substr(0, end - 8);
      m.text = all.substr(end + 1);
      out.push_back(m);
      std::filesystem::remove(dir_ / "netmail/" + name);
    }
    return out;
  }

  // Declared before env_, which is given its address: members are built in this order and
  // destroyed in reverse, so the clock outlives its user.
  FixedClockEnv clock_;
  ScopedEnv env_{&clock_};
  TempDir dir_;
  RunContext ctx_;
  ListSettings lists_;
  RequestContext rc_;
};

std::string Pad(const std::string& s, size_t width) {
  // The widths are compared before the subtraction, which would wrap for a longer string; such a
  // string is returned unchanged.
  return s + std::string(width > s.size() ? width - s.size() : 0, ' ');
}

// A line of the default format: mark, tag in 24, group, description.
std::string DefaultLine(char mark, const std::string& tag, char group, const std::string& desc) {
  // TrimRight takes off the blanks that an empty description leaves, as for ZETA, while the blank
  // mark of an unlinked area at the front stays.
  return TrimRight(std::string(1, mark) + " " + Pad(tag, 24) + " " + std::string(1, group) + " " +
                   desc) +
         "\r";
}

TEST_F(ListsTest, EveryKindPostsItsListFromTheRobotAddress) {
  struct Case {
    std::string kind;
    std::string lines;
    int count;
    std::string logged;
  };
  // LIST holds the four echoes the link may see, QUERY the three it is linked to, UNLINKED the one
  // left over, and AVAIL the two tags from the uplink's file.
  const Case cases[] = {
      {"LIST",
       DefaultLine('>', "FILES", 'A', "New files") + DefaultLine('&', "NEWS", 'B', "News") +
           DefaultLine(' ', "OTHER", 'A', "Not linked") +
           DefaultLine('<', "UPONLY", 'B', "Sent by the link"),
       4, "List of available areas sent to "},
      {"QUERY",
       DefaultLine('>', "FILES", 'A', "New files") + DefaultLine('&', "NEWS", 'B', "News") +
           DefaultLine('<', "UPONLY", 'B', "Sent by the link"),
       3, "List of subscribed areas sent to "},
      {"UNLINKED", DefaultLine(' ', "OTHER", 'A', "Not linked"), 1,
       "List of not subscribed areas sent to "},
      {"AVAIL",
       DefaultLine(' ', "NEWECHO", 'A', "Fresh from the uplink") +
           DefaultLine(' ', "ZETA", 'A', ""),
       2, "List of uplinks' areas sent to "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    dir_.Put("tpl/" + c.kind + ".tpl",
             "SUBJECT \"" + c.kind +
                 " for you\"\nATTRIBUTES PVT K/S\nFROMNAME Area Robot\n"
                 "FROMADDR 2:5020/1.7\nHello &T (&E), &C areas from &F at &K:\n#AREAS\n--- end\n");
    ASSERT_TRUE(SendAreaInfo(rc_, c.kind));
    const std::vector<Message> m = TakeMessages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].h.FromName, "Area Robot");
    EXPECT_EQ(m[0].h.ToName, "John Doe");
    EXPECT_EQ(m[0].h.Subject, c.kind + " for you");
    EXPECT_EQ(m[0].h.Attribute, kMsgPrivate | kMsgKillSent);
    // From the address the request went to, not FROMADDR.
    EXPECT_EQ(m[0].kludges, "\x01INTL 2:5020/2 2:5020/1\r\x01MSGID: 2:5020/1.0 ");
    EXPECT_EQ(m[0].text, "Hello John Doe (2:5020/2.0), " + std::to_string(c.count) +
                             " areas from Area Robot at 2:5020/1.7:\r" + c.lines + "--- end\r");
    EXPECT_TRUE(Logged("FMGR: " + c.logged + "2:5020/2.0"));
    EXPECT_TRUE(Logged("DEBUG: SendAreaInfo( " + c.kind + " )"));
    // FROMNAME and FROMADDR held for this list only.
    EXPECT_EQ(rc_.RobotHeader.Macro('F'), "Corvelline");
    EXPECT_EQ(rc_.RobotHeader.Macro('K'), "2:5020/1.5");
    EXPECT_EQ(rc_.RobotHeader.Macro('C'), std::to_string(c.count));
  }
}

TEST_F(ListsTest, DirectivesSortAndTemplatesChangeTheRunsFormat) {
  // BY_ACCESS REVERSED: status descending, ties by tag ascending. The
  // format stays for later lists; the marks are this list's only.
  dir_.Put("tpl/list.tpl",
           "SUBJECT L\nAREASTRING &M: &A10 &G &S\nAREACHARS .vu*\n#AREAS by_access reversed\n");
  ASSERT_TRUE(SendAreaInfo(rc_, "LIST"));
  std::vector<Message> m = TakeMessages();
  ASSERT_EQ(m.size(), 1u);
  // The four marks stand for not linked, received, sent and both, in this order, so ".vu*"
  // replaces " ><&" one for one. Descending access therefore gives NEWS, UPONLY, FILES, OTHER.
  EXPECT_EQ(m[0].text,
            "*: NEWS       B News\r"
            "u: UPONLY     B Sent by the link\r"
            "v: FILES      A New files\r"
            ".: OTHER      A Not linked\r");
  // &A10 has become a field of width 10, and the converted format stays in the settings, while the
  // marks are back at their default.
  EXPECT_EQ(lists_.ListFormat, "%-s: %-10s %-s %-s");
  EXPECT_EQ(lists_.AreaMarks, " ><&");

  struct Case {
    std::string directive;
    std::vector<std::string> tags;
  };
  // Reversing turns only the sort key: among equals the tags still run upwards, so BY_GROUP
  // REVERSED gives NEWS, UPONLY, then FILES, OTHER. For BY_DESC, "New files" comes before "News"
  // because a space sorts before a letter.
  const Case cases[] = {
      {"#AREAS", {"FILES", "NEWS", "OTHER", "UPONLY"}},
      {"#AREAS BY_NAME REVERSED", {"UPONLY", "OTHER", "NEWS", "FILES"}},
      {"#AREAS BY_GROUP", {"FILES", "OTHER", "NEWS", "UPONLY"}},
      {"#AREAS BY_GROUP REVERSED", {"NEWS", "UPONLY", "FILES", "OTHER"}},
      {"#AREAS BY_DESC", {"FILES", "NEWS", "OTHER", "UPONLY"}},
      {"#AREAS BY_ACCESS", {"OTHER", "FILES", "UPONLY", "NEWS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directive);
    // No AREASTRING here, so the lines come out in the format left by the first template.
    dir_.Put("tpl/list.tpl", "SUBJECT L\n" + c.directive + "\n");
    ASSERT_TRUE(SendAreaInfo(rc_, "LIST"));
    m = TakeMessages();
    ASSERT_EQ(m.size(), 1u);
    std::string want;
    for (const std::string& tag : c.tags) {
      const char mark = tag == "FILES" ? '>' : tag == "NEWS" ? '&' : tag == "UPONLY" ? '<' : ' ';
      want += std::string(1, mark) + ": " + Pad(tag, 10) + "|";
    }
    std::string got;
    // The mark, a colon with a blank, and the tag padded to 10 make 13 characters. The text ends
    // with a CR, so the last step lands on its size and the loop stops.
    for (size_t pos = 0; pos < m[0].text.size(); pos = m[0].text.find('\r', pos) + 1) {
      got += m[0].text.substr(pos, 13) + "|";
    }
    EXPECT_EQ(got, want);
  }
}

TEST_F(ListsTest, LongListSplitWithContinuationTextsAndTearLine) {
  // The zero in ECHO01 to ECHO09 keeps ECHO10 behind them when sorted by name. With OTHER the link
  // has 11 unlinked areas.
  for (int i = 1; i <= 10; ++i) {
    ctx_.tables.areas.Areas.Insert(
        Echo("ECHO" + std::string(i < 10 ? "0" : "") + std::to_string(i), 'A', "", {}, {}));
  }
  // Body "Head 11\r#AREAS\rAfter\r--- tear\rOrigin\r" is 37 bytes: budget
  // 584 - 37 - 512 = 35. The list counts 10 x 9 + 8 = 98, so 98 div 35 + 1 =
  // 3 parts; a line counts 10 while a part fills, so parts take 4, 4 and 3.
  dir_.Put("tpl/unlinked.tpl",
           "SUBJECT Areas\nMSGSIZE 584\nAREASTRING &M &A\nSPLITSTRING1 (cont)\n"
           "SPLITSTRING2 (more)\nHead &C\n#AREAS\nAfter\n--- tear\nOrigin\n");
  ASSERT_TRUE(SendAreaInfo(rc_, "UNLINKED"));
  const std::vector<Message> m = TakeMessages();
  ASSERT_EQ(m.size(), 3u);
  // The CR in front ends the After line in the last part; in the earlier parts After is left out
  // and the same CR makes a blank line.
  const std::string tail = "\r--- tear\rOrigin\r";
  const std::string texts[] = {
      "Head 11\r  ECHO01\r  ECHO02\r  ECHO03\r  ECHO04\r\r(more)\r" + tail,
      "\r(cont)\r\r  ECHO05\r  ECHO06\r  ECHO07\r  ECHO08\r\r(more)\r" + tail,
      "\r(cont)\r\r  ECHO09\r  ECHO10\r  OTHER\rAfter" + tail,
  };
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(m[k].h.Subject, "Areas [" + std::to_string(k + 1) + "/3]");
    EXPECT_EQ(m[k].text, texts[k]);
  }
  EXPECT_TRUE(Logged("FMGR: List of not subscribed areas sent to 2:5020/2.0"));
  // The continuation texts stay for the rest of the run.
  EXPECT_EQ(lists_.ContinuedText, "(cont)");
  EXPECT_EQ(lists_.ContinuingText, "(more)");
}

TEST_F(ListsTest, InfoFillsTheLinksSettingsAndCounters) {
  dir_.Put("tpl/notify.tpl",
           "SUBJECT Info\nArc &A of [&B] pack &P notify &R passive &U\n"
           "Since &D &I in &Q/&S out &N/&L, &C echoes\n#AREAS\n");
  ASSERT_TRUE(SendAreaInfo(rc_, "NOTIFY"));
  const std::vector<Message> m = TakeMessages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].text,
            "Arc ZIP of [ZIP RAR] pack All notify Yes passive No\r"
            "Since 05 Mar 2026 07:08:09 in 3/3000 out 4/500, 3 echoes\r" +
                DefaultLine('>', "FILES", 'A', "New files") +
                DefaultLine('&', "NEWS", 'B', "News") +
                DefaultLine('<', "UPONLY", 'B', "Sent by the link"));
  EXPECT_TRUE(Logged("FMGR: Notification sent to 2:5020/2.0"));
  // The date and time are the request's again; the rest stays set.
  EXPECT_EQ(rc_.RobotHeader.Macro('D'), "Fri 06 Mar 2026");
  EXPECT_EQ(rc_.RobotHeader.Macro('I'), "12:00:00");
  EXPECT_EQ(rc_.RobotHeader.Macro('N'), "4");
  EXPECT_EQ(rc_.RobotHeader.Macro('A'), "ZIP");

  // A link with -O gets nothing, and nothing is logged.
  rc_.node->Flags |= kNodeNoNotify;
  // The first call left a line with the FMGR prefix, which would fail the check at the end.
  RestartLog();
  // The flag makes SendAreaInfo return before it touches the header or builds a list; only its
  // debug line is written.
  EXPECT_FALSE(SendAreaInfo(rc_, "NOTIFY"));
  EXPECT_TRUE(TakeMessages().empty());
  for (const std::string& line : LogLines()) EXPECT_EQ(line.rfind("FMGR: ", 0), std::string::npos);
}

TEST_F(ListsTest, FailuresPostNothingAndPutTheHeaderBack) {
  struct Case {
    std::string kind;
    std::string tpl;  // "" = none
    std::string error;
  };
  // A missing template and one without #AREAS leave by different branches. The QUERY template also
  // sets FROMNAME and AREACHARS, so the checks below show that restore ran.
  const Case cases[] = {
      {"LIST", "", "FMGR: ERROR! Could not find LIST.tpl!"},
      {"QUERY", "SUBJECT q\nFROMNAME Other\nAREACHARS 1234\nno list\n",
       "FMGR: ERROR! Invalid QUERY.tpl!"},
      {"NOTIFY", "", "FMGR: ERROR! Could not find NOTIFY.tpl!"},
  };
  // (A folder that cannot be written is the keeping's failure: robot_test.)
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    RestartLog();
    std::filesystem::remove_all(dir_ / "tpl");
    if (!c.tpl.empty()) dir_.Put("tpl/" + c.kind + ".tpl", c.tpl);
    EXPECT_FALSE(SendAreaInfo(rc_, c.kind));
    EXPECT_TRUE(TakeMessages().empty());
    int errors = 0;
    for (const std::string& line : LogLines()) {
      if (line.compare(0, c.error.size(), c.error) == 0) ++errors;
      EXPECT_EQ(line.find(" sent to "), std::string::npos) << line;
    }
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(rc_.RobotHeader.Macro('F'), "Corvelline");
    EXPECT_EQ(rc_.RobotHeader.Macro('K'), "2:5020/1.5");
    EXPECT_EQ(lists_.AreaMarks, " ><&");
  }
}

TEST_F(ListsTest, HelpSentAsWrittenAndItsFromNameStays) {
  // Stored in upper case although SendHelp asks for help.tpl, so the lookup has to find it under
  // either spelling. The %LIST line holds no macro and goes out as written.
  dir_.Put("tpl/HELP.TPL",
           "SUBJECT Robot help\nATTRIBUTES PVT\nFROMNAME Helper\n"
           "Dear &T, write to &F at &K.\n%LIST lists areas\n");
  ASSERT_TRUE(SendHelp(rc_));
  const std::vector<Message> m = TakeMessages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].h.FromName, "Helper");
  EXPECT_EQ(m[0].h.ToName, "John Doe");
  EXPECT_EQ(m[0].h.Subject, "Robot help");
  EXPECT_EQ(m[0].h.Attribute, kMsgPrivate);
  EXPECT_EQ(m[0].kludges, "\x01INTL 2:5020/2 2:5020/1\r\x01MSGID: 2:5020/1.0 ");
  EXPECT_EQ(m[0].text, "Dear John Doe, write to Helper at 2:5020/1.5.\r%LIST lists areas\r");
  EXPECT_TRUE(Logged("FMGR: Help sent to 2:5020/2.0"));
  EXPECT_TRUE(Logged("DEBUG: SendHelp( )"));
  // SendHelp does not put the sender name back, unlike the list messages.
  EXPECT_EQ(rc_.RobotHeader.Macro('F'), "Helper");

  // A template without SUBJECT and ATTRIBUTES has none, whatever was read
  // before it.
  dir_.Put("tpl/HELP.TPL", "Plain help\n");
  // Values such as an earlier template would leave; StartTemplateRead has to clear both before the
  // read.
  rc_.RobotHeader.Subject = "Answer";
  rc_.RobotHeader.Attributes = kMsgCrash;
  ASSERT_TRUE(SendHelp(rc_));
  const std::vector<Message> plain = TakeMessages();
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].h.Subject, "");
  EXPECT_EQ(plain[0].h.Attribute, 0);
  EXPECT_EQ(plain[0].text, "Plain help\r");

  std::filesystem::remove(dir_ / "tpl/HELP.TPL");
  EXPECT_FALSE(SendHelp(rc_));
  EXPECT_TRUE(Logged("FMGR: ERROR! Could not find help.tpl!"));
  EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(ListsTest, SampleNodeTemplatesMakeEveryList) {
  // The sample templates come from the source tree, so a change there that breaks a list fails
  // here.
  ctx_.settings().TemplateDir = std::string(CORVEL_SOURCE_DIR) + "/examples/node/templates/";
  struct Case {
    std::string kind, first_tag;
  };
  const Case cases[] = {{"LIST", "FILES"},
                        {"QUERY", "FILES"},
                        {"UNLINKED", "OTHER"},
                        {"AVAIL", "NEWECHO"},
                        {"NOTIFY", "FILES"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(SendAreaInfo(rc_, c.kind));
    const std::vector<Message> m = TakeMessages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_FALSE(m[0].h.Subject.empty());
    EXPECT_NE(m[0].text.find("Hello John Doe,"), std::string::npos) << m[0].text;
    // The tag with blanks up to 30 shows that the list was filled in, with a tag column at least
    // that wide.
    EXPECT_NE(m[0].text.find(Pad(c.first_tag, 30)), std::string::npos) << m[0].text;
    EXPECT_EQ(m[0].text.find("#AREAS"), std::string::npos) << m[0].text;
    EXPECT_EQ(m[0].text.find("&C"), std::string::npos) << m[0].text;
  }
  ASSERT_TRUE(SendHelp(rc_));
  EXPECT_EQ(TakeMessages().size(), 1u);
}

}  // namespace
}  // namespace corvel
