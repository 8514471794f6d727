/*
 * Checks which links the two commands reach and what they write for them. Link selection is tested
 * directly on a table, and the rest runs whole commands against a temporary directory with a fixed
 * clock. The fixture sets up links, echoes, archivers and counters, then each test writes a
 * template, runs a command and reads back the message files and the log. Names and descriptions
 * full of percent signs and macro letters show that inserted values are not formatted or expanded
 * a second time.
 */
#include "reports/notify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/test_tables.h"
#include "core/dates.h"
#include "core/log.h"
#include "core/test_clock.h"
#include "core/test_log_lines.h"
#include "msg/msgfile.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

NodeDef Link(const std::string& address, uint32_t flags, const std::string& sysop = "") {
  NodeDef n;
  n.Address = address;
  n.Flags = flags;
  n.SysopName = sysop;
  return n;
}

// All echo entries are in zone 2 with point 0, so they stand for the same systems as the ".0"
// addresses in the link table.
FtnAddress Entry(uint16_t net, uint16_t node) { return FtnAddress{2, net, node, 0}; }

// The links of every test, in table order: DEFAULT, 2:463/7, 2:5020/2 ... 5.
void AddLinks(NodeTable* nodes) {
  // DEFAULT carries both want flags, so it would turn up in every run by flags if selection did
  // not leave it out.
  nodes->Insert(Link("DEFAULT", kNodeNotify | kNodeHelp));
  nodes->Insert(Link("2:5020/2.0", kNodeNotify, "Down Sysop"));
  // Has both the want and the never flag for notifications, so neither flags nor masks may reach
  // it there, yet help does.
  nodes->Insert(Link("2:5020/3.0", kNodeNotify | kNodeNoNotify | kNodeHelp, "Never Notified"));
  // Has no notify flag and no sysop name: only a mask brings it a notification, and help has to
  // supply a name.
  nodes->Insert(Link("2:5020/4.0", kNodePassive | kNodeHelp));
  nodes->Insert(Link("2:5020/5.0", kNodeHelp | kNodeNoHelp, "Never Helped"));
  // Inserted last but expected first in the results, which shows that the table keeps its own
  // order and not that of insertion.
  nodes->Insert(Link("2:463/7.0", kNodeNotify | kNodePassive, "%s%n%08x &D"));
}

std::vector<std::string> Addresses(const std::vector<const NodeDef*>& links) {
  std::vector<std::string> out;
  for (const NodeDef* n : links) out.push_back(n->Address);
  return out;
}

TEST(SelectLinksTest, WantFlagWithoutMasksEveryMatchWithMasks) {
  NodeTable nodes;
  AddLinks(&nodes);
  using V = std::vector<std::string>;
  struct Case {
    std::vector<std::string> masks;
    bool help;
    V expected;
  };
  // The third case lists 2:5020/2 twice, once per matching mask. Wherever 2:5020/3 is missing from
  // a match for notifications, or 2:5020/5 from one for help, its never flag has beaten the mask.
  const Case cases[] = {
      {{}, false, V{"2:463/7.0", "2:5020/2.0"}},
      {{"2:*"}, false, V{"2:463/7.0", "2:5020/2.0", "2:5020/4.0", "2:5020/5.0"}},
      {{"2:5020/2", "2:5020/*"}, false, V{"2:5020/2.0", "2:5020/2.0", "2:5020/4.0", "2:5020/5.0"}},
      {{"1:*"}, false, V{}},
      {{}, true, V{"2:5020/3.0", "2:5020/4.0"}},
      {{"2:5020/?"}, true, V{"2:5020/2.0", "2:5020/3.0", "2:5020/4.0"}},
  };
  for (const Case& c : cases) {
    const std::vector<const NodeDef*> got =
        c.help ? SelectLinks(nodes, c.masks, kNodeHelp, kNodeNoHelp)
               : SelectLinks(nodes, c.masks, kNodeNotify, kNodeNoNotify);
    // The first mask and the command are printed on a mismatch to tell which case failed.
    EXPECT_EQ(Addresses(got), c.expected) << (c.masks.empty() ? "" : c.masks[0]) << c.help;
  }
}

// A run context with links, echoes, archivers, a template directory and an
// Opus netmail folder; the log goes to a file.
class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunDefaults();
    // 6 March 2026 at noon is a Friday. The expected texts contain this date, both for help and
    // for a link first seen during the run.
    clock_.now = DateToEpoch({2026, 3, 6, 12, 0, 0});
    Settings& s = ctx_.settings();
    s.TemplateDir = dir_ / "tpl/";
    s.NetmailPath = dir_ / "netmail/";
    s.MsgIdSeq = dir_ / "corvel.seq";
    s.StatDataPath = dir_ / "corvel.stt";
    s.Addresses = {"2:5020/1.0", "21:1/100.0"};
    s.MainAddress = "2:5020/1.0";
    std::filesystem::create_directories(dir_ / "tpl");
    std::filesystem::create_directories(dir_ / "netmail");
    AddLinks(&ctx_.tables.nodes);
    // Only this link gets an archiver and a pack type. The others show the "None" fallbacks.
    ctx_.tables.nodes.Find("2:5020/2.0")->Archiver = "ZIP";
    ctx_.tables.nodes.Find("2:5020/2.0")->PackType = kPackTic;

    FileEcho files;
    files.Tag = "FILES";
    files.Group = 'A';
    files.Description = "New files";
    // The two echoes differ in how 2:5020/2 is linked: as a downlink only here, and in both
    // directions for NEWS. The list marks them ">" and "&".
    files.Downlinks = {Entry(5020, 2), Entry(5020, 4)};
    FileEcho news;
    news.Tag = "NEWS";
    news.Group = 'B';
    // Must come out unchanged in the list, though it looks like format conversions and a macro.
    news.Description = "100%s %n &T";
    news.Uplinks = {Entry(5020, 2)};
    news.Downlinks = {Entry(5020, 2)};
    ctx_.tables.areas.Areas.Insert(files);
    ctx_.tables.areas.Areas.Insert(news);
    for (const char* name : {"ZIP", "7Z"}) {
      ArchiverDef a;
      a.Name = name;
      ctx_.tables.archivers.push_back(a);
    }
    // Makes the record in advance with four different counters, so that swapped macros would show.
    // 2:463/7 has no record and gets a new one during the run.
    NodeStat& st = FindNodeStat(ctx_.statistics, "2:5020/2.0");
    st.FirstSeen = DateToEpoch({2026, 3, 5, 7, 8, 9});
    st.FilesIn = 3;
    st.BytesIn = 3000;
    st.FilesOut = 4;
    st.BytesOut = 500;

    // The closing "Created" line is logged with level 2, and several tests look for it or for its
    // absence.
    SetLogLevel(2);
    ASSERT_EQ(OpenLogFile(dir_ / "run.log"), "");
  }
  // Runs before the members are destroyed, so the log is closed before its directory goes.
  void TearDown() override { CloseLogFile(); }

  std::vector<std::string> LogLines() { return LogLinesOf(dir_ / "run.log"); }
  bool Logged(const std::string& line) { return LogHasLine(dir_ / "run.log", line); }

  struct Message {
    MsgHeader h;
    std::string kludges;  // INTL, FMPT, TOPT and the MSGID line up to its serial
    std::string text;     // after the kludges
  };
  std::vector<Message> Messages() {
    std::vector<Message> out;
    for (const std::string& name : ListNames(dir_ / "netmail")) {
      Message m;
      std::string all;
      EXPECT_TRUE(ReadMsgFile(dir_ / "netmail/" + name, &m.h, &all)) << name;
      // The text begins with control lines that end with MSGID, so the end of that line divides
      // the two halves. Each message is expected to have one.
      const size_t msgid = all.find("\x01MSGID: ");
      const size_t end = all.find('\r', msgid);
      // The serial differs from message to message, and cutting it off leaves a text that can be
      // compared exactly.
      m.kludges = all.substr(0, end - 8);  // without the 8-digit serial
      m.text = all.substr(end + 1);
      out.push_back(m);
    }
    // Sorting by subject puts the parts "[1/3]" to "[3/3]" in order. Messages with equal subjects
    // have no fixed order, so tests with those read the files by name.
    std::sort(out.begin(), out.end(),
              [](const Message& a, const Message& b) { return a.h.Subject < b.h.Subject; });
    return out;
  }

  // Order matters: env_ takes the address of clock_, so the clock must be built first and
  // destroyed after it.
  FixedClockEnv clock_;
  ScopedEnv env_{&clock_};
  TempDir dir_;
  RunContext ctx_;
};

// The same letters mean different things in two places. In AREASTRING, &A, &G and &S give the
// echo's tag, group and description, while in the body &A is the archiver and &S the bytes
// received.
const char kNotifyTpl[] =
    "; comment\n"
    "SUBJECT \"Your settings\"\n"
    "ATTRIBUTES PVT K/S\n"
    "AREASTRING &M &A &G &S\n"
    "Hi &T (&E) from &F at &K\n"
    "Arc &A of [&B] pack &P notify &R passive &U\n"
    "Since &D &I in &Q/&S out &N/&L, &C echoes\n"
    "#AREAS\n"
    "--- end\n";

TEST_F(NotifyTest, NotificationBytesForEachFlaggedLink) {
  // The file name is in lower case here and in upper case in the next test, though the code asks
  // for NOTIFY.TPL both times: the lookup must ignore case.
  dir_.Put("tpl/notify.tpl", kNotifyTpl);
  ASSERT_EQ(SendNotify(ctx_, ""), 0);
  const std::vector<Message> m = Messages();
  // No masks, so only the links with the notify flag count: 2:463/7 and 2:5020/2.
  ASSERT_EQ(m.size(), 2u);
  // 2:463/7 first in the table: passive, no echoes, a name full of
  // conversions, a record of counters made now.
  for (const Message& msg : m) {
    EXPECT_EQ(msg.h.FromName, "Corvelline");
    EXPECT_EQ(msg.h.Subject, "Your settings");
    EXPECT_EQ(msg.h.Attribute, kMsgPrivate | kMsgKillSent);
    EXPECT_EQ(msg.h.OrigNet, 5020);
    EXPECT_EQ(msg.h.OrigNode, 1);
  }
  // Both subjects are equal, so the files are told apart by number. Numbering in the empty folder
  // begins at 2 and follows table order.
  const std::vector<std::string> files = ListNames(dir_ / "netmail");
  ASSERT_EQ(files, (std::vector<std::string>{"2.msg", "3.msg"}));
  MsgHeader h;
  std::string text;
  ASSERT_TRUE(ReadMsgFile(dir_ / "netmail/2.msg", &h, &text));
  EXPECT_EQ(h.ToName, "%s%n%08x &D");
  EXPECT_EQ(h.DestNet, 463);
  // Searching for the first body line skips the control lines before it.
  EXPECT_EQ(text.substr(text.find("\rHi") + 1),
            "Hi %s%n%08x &D (2:463/7.0) from Corvelline at 2:5020/1.0\r"
            "Arc None of [ZIP 7Z] pack None notify Yes passive Yes\r"
            "Since Fri 06 Mar 2026 12:00:00 in 0/0 out 0/0, 0 echoes\r"
            "--- end\r");
  ASSERT_TRUE(ReadMsgFile(dir_ / "netmail/3.msg", &h, &text));
  EXPECT_EQ(h.ToName, "Down Sysop");
  EXPECT_EQ(h.DestNet, 5020);
  EXPECT_EQ(h.DestNode, 2);
  EXPECT_EQ(text.substr(0, text.find("\x01MSGID")), "\x01INTL 2:5020/2 2:5020/1\r");
  // Received counters come before sent ones, each as files/bytes: 3/3000 and 4/500. The template's
  // comment and header lines must not appear.
  EXPECT_EQ(text.substr(text.find("\rHi") + 1),
            "Hi Down Sysop (2:5020/2.0) from Corvelline at 2:5020/1.0\r"
            "Arc ZIP of [ZIP 7Z] pack TIC notify Yes passive No\r"
            "Since Thu 05 Mar 2026 07:08:09 in 3/3000 out 4/500, 2 echoes\r"
            "> FILES A New files\r"
            "& NEWS B 100%s %n &T\r"
            "--- end\r");
  EXPECT_TRUE(Logged("NTFY: Notification message sent to 2:5020/2.0"));
  EXPECT_TRUE(Logged("NTFY: Notification message sent to 2:463/7.0"));
  // A run without masks ends without the closing count, so no line may contain that word.
  for (const std::string& line : LogLines()) {
    EXPECT_EQ(line.find("Created"), std::string::npos) << line;
  }
}

TEST_F(NotifyTest, MasksReachLinksWithoutTheFlagAndEndWithTheCount) {
  dir_.Put("tpl/NOTIFY.TPL", kNotifyTpl);
  ASSERT_EQ(SendNotify(ctx_, "2:5020/* 2:5020/2"), 0);
  // 5020/2, 5020/4, 5020/5, then 5020/2 again; 5020/3 has -O.
  EXPECT_EQ(ListNames(dir_ / "netmail").size(), 4u);
  // Four messages for three links: the one matched twice counts twice, and 2:5020/5 gets its
  // message although it has no echoes.
  EXPECT_TRUE(Logged("NTFY: Created 4 messages."));
  EXPECT_FALSE(Logged("NTFY: Notification message sent to 2:5020/3.0"));
}

TEST_F(NotifyTest, LongListSplitOverParts) {
  for (int i = 1; i <= 10; ++i) {
    FileEcho e;
    e.Tag = "ECHO" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    e.Downlinks = {Entry(5020, 4)};
    ctx_.tables.areas.Areas.Insert(e);
  }
  // Budget: 574 - 25 (body) - 1 ("&L") - 1 ("&N") - 512 = 35; the list
  // (FILES lists 2:5020/4 too) counts 10 x 9 + 8 = 98, so 98 div 35 + 1 = 3
  // parts; each line counts 10 or 9 while a part fills: 4, 4 and 3 lines.
  dir_.Put("tpl/notify.tpl",
           "SUBJECT Areas\nMSGSIZE 574\nAREASTRING &M &A\nSPLITSTRING1 (cont)\n"
           "SPLITSTRING2 (more)\nHead\n#AREAS BY_NAME\nTail\n");
  // The link lacks the notify flag, so the mask is what makes this run reach it.
  ASSERT_EQ(SendNotify(ctx_, "2:5020/4"), 0);
  const std::vector<Message> m = Messages();
  ASSERT_EQ(m.size(), 3u);
  const std::string kludges = "\x01INTL 2:5020/4 2:5020/1\r\x01MSGID: 2:5020/1.0 ";
  const std::string subjects[] = {"Areas [1/3]", "Areas [2/3]", "Areas [3/3]"};
  // The head stands only in the first part and the tail only in the last. Between them, each part
  // that is continued ends with the second split string and the next one opens with the first.
  const std::string texts[] = {
      "Head\r> ECHO01\r> ECHO02\r> ECHO03\r> ECHO04\r\r(more)\r",
      "\r(cont)\r\r> ECHO05\r> ECHO06\r> ECHO07\r> ECHO08\r\r(more)\r",
      "\r(cont)\r\r> ECHO09\r> ECHO10\r> FILES\rTail\r",
  };
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(m[k].h.Subject, subjects[k]);
    EXPECT_EQ(m[k].kludges, kludges);
    EXPECT_EQ(m[k].text, texts[k]);
  }
  // One link was served, but the count is of messages.
  EXPECT_TRUE(Logged("NTFY: Created 3 messages."));
}

TEST_F(NotifyTest, FailuresAreReportedAndTheOtherLinksServed) {
  struct Case {
    std::string tpl;  // "" = none
    bool writable;
    std::string error;
  };
  // One case for each way to fail: no template, a template without the #AREAS line, and a netmail
  // folder that does not exist.
  const Case cases[] = {
      {"", true, "NTFY: ERROR! Could not find NOTIFY.TPL!"},
      {"SUBJECT x\nno list here\n", true, "NTFY: ERROR! Invalid  NOTIFY.TPL!"},
      {kNotifyTpl, false, "NTFY: ERROR! Cannot write netmail to " + (dir_ / "gone/") + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Removing a file that is not there is no error, so this also works in the first round.
    std::filesystem::remove(dir_ / "tpl/notify.tpl");
    if (!c.tpl.empty()) dir_.Put("tpl/notify.tpl", c.tpl);
    ctx_.settings().NetmailPath = c.writable ? dir_ / "netmail/" : dir_ / "gone/";
    EXPECT_EQ(SendNotify(ctx_, ""), 1);
    EXPECT_TRUE(ListNames(dir_ / "netmail").empty());
    int errors = 0;
    for (const std::string& line : LogLines()) {
      // Only the beginning is compared, because the system's reason for the failed write follows
      // it.
      if (line.compare(0, c.error.size(), c.error) == 0) ++errors;
    }
    EXPECT_EQ(errors, 2);  // one per link
    // Each case starts with a new log, or the errors of the earlier ones would be counted again.
    // The file is closed first because some platforms refuse to delete an open one.
    CloseLogFile();
    std::filesystem::remove(dir_ / "run.log");
    ASSERT_EQ(OpenLogFile(dir_ / "run.log"), "");
  }
}

TEST_F(NotifyTest, HelpToFlaggedLinks) {
  // FROMNAME and FROMADDR show what a template can change: the text takes both, but the header
  // takes only the address, whose point 5 becomes the FMPT line.
  dir_.Put("tpl/Help.Tpl",
           "SUBJECT Help\nFROMNAME Not used\nATTRIBUTES PVT LOC\nFROMADDR 2:5020/1.5\n"
           "To &T at &E from &F (&K) on &D at &I\n%d %s &Q\n");
  ctx_.log = Logger("", false);
  ASSERT_EQ(SendHelpAll(ctx_, ""), 0);
  const std::vector<Message> m = Messages();
  ASSERT_EQ(m.size(), 2u);  // 2:5020/3 and 2:5020/4
  // The shown time depends on the host's offset from UTC, so the expected text is made by the same
  // calls, under the same fixed clock.
  const std::string time = ShiftedTimeText(UtcOffsetHours());
  // The second link has no sysop name and gets the general title.
  const std::string names[] = {"Never Notified", "System Operator"};
  const std::string dest[] = {"2:5020/3", "2:5020/4"};
  const std::vector<std::string> files = ListNames(dir_ / "netmail");
  // The check for two messages above keeps i within the two-element arrays.
  for (size_t i = 0; i < files.size(); ++i) {
    MsgHeader h;
    std::string text;
    ASSERT_TRUE(ReadMsgFile(dir_ / "netmail/" + files[i], &h, &text));
    EXPECT_EQ(h.FromName, "Corvelline");
    EXPECT_EQ(h.ToName, names[i]);
    EXPECT_EQ(h.Subject, "Help");
    EXPECT_EQ(h.Attribute, kMsgPrivate | kMsgLocal);
    EXPECT_EQ(text.substr(0, text.find("\x01MSGID")), "\x01INTL " + dest[i] +
                                                          " 2:5020/1\r\x01"
                                                          "FMPT 5\r");
    // Percent signs pass through untouched. &Q has no value in a help message, so it vanishes
    // along with the blank before it.
    EXPECT_EQ(text.substr(text.find("\rTo ") + 1),
              "To " + names[i] + " at " + dest[i] +
                  ".0 from Not used (2:5020/1.5) on Fri 06 Mar 2026 at " + time + "\r%d %s\r");
    EXPECT_TRUE(Logged("HELP: Created help message to " + dest[i] + ".0"));
  }
  // The same rule as for notifications: no closing count without masks.
  EXPECT_FALSE(Logged("HELP: Created 2 messages."));

  std::filesystem::remove(dir_ / "tpl/Help.Tpl");
  // The first run left its prefixed logger in ctx_, so a plain one is put back before the next.
  ctx_.log = Logger("", false);
  // The link has no help flag and is reached by the mask, so the run gets as far as the missing
  // template and returns 1.
  EXPECT_EQ(SendHelpAll(ctx_, "2:463/7"), 1);
  EXPECT_TRUE(Logged("HELP: ERROR! Cannot find HELP.TPL!"));
  // Still the two messages of the first run: the failed one left no file.
  EXPECT_EQ(ListNames(dir_ / "netmail").size(), 2u);
}

}  // namespace
}  // namespace corvel
