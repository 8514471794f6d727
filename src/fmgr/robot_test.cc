/*
 * Runs the whole robot over request files in a temporary folder and checks what it leaves behind:
 * the answers, the definitions in memory and on disk, the log and the request files themselves. A
 * test adjusts the fixture's nodes and echoes, puts requests with PutRequest, calls Run, and reads
 * the messages back. Runs within one test share ctx_ and the folder, so a later run starts from
 * what an earlier one changed. The last two tests swap the host environment to make single file
 * operations fail.
 */
#include "fmgr/robot.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "config/echoflags.h"
#include "core/strutil.h"
#include "fmgr/robot_journal.h"
#include "fmgr/robot_test_support.h"
#include "store/anndata.h"

namespace corvel {
namespace {

// The helpers assume a sender named John Doe: Entry quotes with his initials, and kHead greets him
// at 2:5020/2.0. A test that uses another node has to write its own greeting.
class RobotTest : public RobotFixture {
 protected:
  // max is the limit on requests served in a run; with 0, DisposalErasesOrMarksReceived still gets
  // both of its requests handled. erase forces erasing whatever the settings and the request say.
  void Run(uint16_t max = 0, bool erase = false) {
    FileMgrOptions o;
    o.MaxMessages = max;
    o.ForceErase = erase;
    ctx_.log = Logger("", false);
    // The result is 0 even when a request could not be finished; such failures are collected in
    // ctx_.failures, where the failure tests look for them.
    EXPECT_EQ(RunFileMgr(ctx_, o), 0);
  }
  // The one answer of the run, its text after the kludges.
  std::string OnlyAnswer() {
    const std::vector<Message> a = Answers();
    // EXPECT and not ASSERT, because ASSERT can be used only in functions that return void. The
    // empty text below keeps a run without answers from indexing an empty vector.
    EXPECT_EQ(a.size(), 1u);
    return a.empty() ? "" : Body(a[0].text);
  }
  // The test template prints the name of the section chosen for a line, so an entry shows which
  // outcome the robot picked. Entry("+FILES", "AreaLinked") is the quoted line, an empty line,
  // [AreaLinked] and another empty line.
  static std::string Entry(const std::string& line, const std::string& section) {
    return " JD> " + line + "\r\r[" + section + "]\r\r";
  }
  static constexpr const char* kHead = "Hello John Doe at 2:5020/2.0\r";
  static constexpr const char* kFoot = "Bye from 2:5020/1.0\r";
};

TEST_F(RobotTest, AnswerQuotesEachLineWithItsSectionAndSubjectSwitchesComeLast) {
  // The last line holds "---" but does not begin with it, so BuildRequestLines keeps it and still
  // adds %QUERY for the -Q. The robot itself has to stop there, and neither of the two gets an
  // entry. %BOGUS gets none either.
  PutRequest("2.msg", "2:5020/2", "secret -Q",
             "\x01MSGID: 2:5020/2 1\r+files\rFILES\r  -NOSUCH  \n\r%BOGUS\r\r"
             "%NOTIFY on\r%TICK sideways\r+PASS --- stops here\r");
  // With this template in place a %QUERY that was carried out would send a message of its own, and
  // the count below would be two.
  dir_.Put("tpl/query.tpl", "SUBJECT Your echoes\n#AREAS\n");
  Run();
  const std::vector<Message> answers = Answers();
  ASSERT_EQ(answers.size(), 1u);  // the -Q after the stop line is not carried out
  const Message& a = answers[0];
  EXPECT_EQ(a.h.ToName, "John Doe");
  EXPECT_EQ(a.h.FromName, "Corvelline");
  EXPECT_EQ(a.h.Subject, "Your request");
  EXPECT_EQ(a.h.Attribute, kMsgPrivate | kMsgKillSent);
  EXPECT_EQ(Body(a.text), std::string(kHead) + Entry("+FILES", "AreaLinked") +
                              Entry("FILES", "AreaAlreadyLinked") + Entry("-NOSUCH", "AreaFailed") +
                              Entry("%NOTIFY ON", "NotifyOn") + Entry("%TICK SIDEWAYS", "Error") +
                              kFoot);
  // The destination stands first in INTL, and the addresses are without their point.
  EXPECT_NE(a.text.find("\x01INTL 2:5020/2 2:5020/1\r"), std::string::npos);
  EXPECT_TRUE(IsDownlink(*ctx_.tables.areas.Areas.FindArea("FILES"), "2:5020/2.0"));
  EXPECT_TRUE((Node("2:5020/2.0").Flags & kNodeNotify) != 0);
  // Saved before the request went.
  EXPECT_FALSE(ctx_.tables.nodes.Changed);
  EXPECT_FALSE(ctx_.tables.areas.Areas.Changed);
  EXPECT_NE(Slurp(dir_ / "areas.cfg").find(" Downlinks 2:5020/2.0 2:5020/3.0"), std::string::npos);
  EXPECT_NE(Slurp(dir_ / "nodes.cfg").find("+O"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "netmail/2.msg"));  // KILLPROCESSED
  EXPECT_TRUE(Logged("FMGR: Searching for netmail..."));
  EXPECT_TRUE(Logged("FMGR: Processing request from 2:5020/2.0"));
  EXPECT_TRUE(Logged("FMGR: Node 2:5020/2.0 was linked to area FILES"));
  EXPECT_TRUE(Logged("FMGR: Area already linked, refuse."));
  EXPECT_TRUE(Logged("FMGR: Node 2:5020/2.0 will receive notification messages."));
  EXPECT_TRUE(Logged("DEBUG: From: 2:5020/2.0"));
}

TEST_F(RobotTest, SubjectSwitchesAreFoundAnywhereInTheSubject) {
  dir_.Put("tpl/list.tpl", "SUBJECT List\n#AREAS\n");
  dir_.Put("tpl/query.tpl", "SUBJECT Query\n#AREAS\n");
  // The password itself contains "-L". The upper-cased subject AB-LC -Q still has to match it, and
  // at the same time asks for a list.
  Node("2:5020/2.0").MgrPassword = "AB-LC";
  PutRequest("2.msg", "2:5020/2", "ab-lc -q", "");
  Run();
  const std::vector<Message> answers = Answers();
  // The list and the query are messages of their own and come before the answer that reports on
  // them.
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].h.Subject, "List");
  EXPECT_EQ(answers[1].h.Subject, "Query");
  EXPECT_EQ(Body(answers[2].text),
            std::string(kHead) + Entry("%LIST", "ListSent") + Entry("%QUERY", "QuerySent") + kFoot);
}

// A wildcard line gets one entry, with the tags it really changed listed below the section name. A
// pattern without a match still gets its entry, but with no tags.
TEST_F(RobotTest, WildcardLinesListTheTagsDoneUnderTheirSection) {
  Node("2:5020/2.0").Groups = "AB";
  // FILES is linked beforehand, so +* may list only SECRET.B as new, while -* then takes away all
  // three echoes.
  ctx_.tables.areas.Areas.FindArea("FILES")->Downlinks.push_back(Entry2(5020, 2));
  // A section's leading blanks indent the tags below it.
  dir_.Put("tpl/fmgransw.tpl",
           ReplaceAll(SectionNamingTemplate(), "[AreasUnlinked]", "  [AreasUnlinked]"));
  PutRequest("2.msg", "2:5020/2", "SECRET", "+*\r-*\r-ZZ*\r");
  Run();
  // The folder also holds the message that releases PASS at its uplink, so OnlyAnswer, which
  // expects a single message, would not do here.
  EXPECT_EQ(AnswerToSender(),
            std::string(kHead) + " JD> +*\r\r[AreasLinked]\r\rSECRET.B\r\r" +
                " JD> -*\r\r  [AreasUnlinked]\r\r  FILES\r  PASS\r  SECRET.B\r\r" +
                " JD> -ZZ*\r\r  [AreasUnlinked]\r\r" + kFoot);
  // PASS lost its last downlink and had no directory: released at its uplink.
  EXPECT_EQ(ctx_.tables.areas.Areas.FindArea("PASS"), nullptr);
  EXPECT_TRUE(Logged("FMGR: Unsubscribing area PASS at 2:5020/9.0, mail sent."));
}

// All cases travel as the lines of one request, so they act on the same node one after the other
// and the final checks see the last successful setting of each kind.
TEST_F(RobotTest, NodeSettingCommands) {
  struct Case {
    std::string line;
    std::string shown;    // the quoted line
    std::string section;  // "" when the line gets no entry
    std::string log;
  };
  // Passwords are masked in the quoted line, one star for each character. A password of three
  // letters, one with a semicolon and one over the length limit are refused: 240 characters fail
  // and 239 pass for %PWD, 72 fail and 71 pass for %MGRPWD. In the last %MGRPWD line only the
  // second word is the password; the blanks and the X are quoted as they stand.
  const Case cases[] = {
      {"%NOTIFY OFF", "%NOTIFY OFF", "NotifyOff",
       "Node 2:5020/2.0 will not receive notification messages."},
      {"%TICK ADVANCED", "%TICK ADVANCED", "TickModeAdv",
       "Node 2:5020/2.0 will receive advanced TICs."},
      {"%TICK OFF", "%TICK OFF", "TickModeNone",
       "Node 2:5020/2.0 will not receive any TICs at all."},
      {"%TICK NORMAL", "%TICK NORMAL", "TickModeNorm",
       "Node 2:5020/2.0 will not receive advanced TICs."},
      {"%PACK ALL", "%PACK ALL", "PackAll", "Node 2:5020/2.0 packing mode was set to All."},
      {"%PACK TIC", "%PACK TIC", "PackTIC", "Node 2:5020/2.0 packing mode was set to TIC."},
      {"%PACK GZ", "%PACK GZ", "Error", ""},
      {"%PWD abc", "%PWD ***", "PwdError", ""},
      {"%PWD ab;cd", "%PWD *****", "PwdError", ""},
      // What the nodes file line, the TIC Pw line and a subject can carry.
      {"%PWD " + std::string(240, 'P'), "%PWD " + std::string(240, '*'), "PwdError", ""},
      {"%PWD " + std::string(239, 'P'), "%PWD " + std::string(239, '*'), "PwdChange", ""},
      {"%MGRPWD " + std::string(72, 'M'), "%MGRPWD " + std::string(72, '*'), "PwdError", ""},
      {"%MGRPWD " + std::string(71, 'M'), "%MGRPWD " + std::string(71, '*'), "PwdChange", ""},
      {"%PWD newpw", "%PWD *****", "PwdChange", "Node's fileecho password was changed by request."},
      {"%MGRPWD  abcd  x", "%MGRPWD  ****  X", "PwdChange",
       "Node's FileMgr password was changed by request."},
      {"%QUIT", "", "", ""},
      {"%NOTIFY ON", "", "", ""},  // after %QUIT: not carried out
  };
  std::string text, expected = kHead;
  for (const Case& c : cases) {
    text += c.line + "\r";
    // %QUIT and the line after it have no section, so they add nothing to the expected answer
    // although they are in the request.
    if (!c.section.empty()) expected += Entry(c.shown, c.section);
  }
  PutRequest("2.msg", "2:5020/2", "SECRET", text);
  // Set beforehand so that %NOTIFY OFF has something to clear.
  Node("2:5020/2.0").Flags |= kNodeNotify;
  Run();
  EXPECT_EQ(OnlyAnswer(), expected + kFoot);
  for (const Case& c : cases) {
    if (!c.log.empty()) {
      EXPECT_TRUE(Logged("FMGR: " + c.log)) << c.log;
    }
  }
  const NodeDef& n = Node("2:5020/2.0");
  // %TICK NORMAL comes after %TICK OFF and leaves kNodeNoTic standing, so that flag is the one
  // that remains.
  EXPECT_EQ(n.Flags & (kNodeNotify | kNodeAdvancedTic | kNodeNoTic), kNodeNoTic);
  // %PACK GZ was refused, so the mode set by %PACK TIC before it stays.
  EXPECT_EQ(n.PackType, kPackTic);
  // Packing needs an extension (the definitions must read again): DEFAULT
  // names none here, so the link gets the system's own.
  EXPECT_EQ(n.PackExtension, "CV#");
  // The short passwords at the end of the list replaced the long ones accepted before them.
  EXPECT_EQ(n.Password, "NEWPW");
  EXPECT_EQ(n.MgrPassword, "ABCD");
}

TEST_F(RobotTest, CompressQueriesAndSetsOnlyUpperCaseArchiverNames) {
  // Request lines are upper-cased before they are compared. 7z therefore finds the packer 7Z, but
  // ARJ does not find the one defined as arj, although the list names it.
  PutRequest("2.msg", "2:5020/2", "SECRET", "%COMPRESS ?\r%COMPRESS 7z\r%COMPRESS ARJ\r");
  Run();
  // Written out instead of using Entry, because these sections carry text after their name or end
  // with a single CR.
  EXPECT_EQ(OnlyAnswer(), std::string(kHead) + " JD> %COMPRESS ?\r\r[QueryPackers] ZIP 7Z arj\r\r" +
                              " JD> %COMPRESS 7Z\r\r[ChangePacker] 7Z\r\r" +
                              " JD> %COMPRESS ARJ\r\r[PackerNotFound]\r" + kFoot);
  EXPECT_EQ(Node("2:5020/2.0").Archiver, "7Z");
  EXPECT_TRUE(Logged("FMGR: List of available packers was sent."));
  EXPECT_TRUE(Logged("FMGR: Node 2:5020/2.0 will receive files archived with 7Z"));
}

TEST_F(RobotTest, PauseSwitchesPassthroughEchoesPassiveAtUplinksAndResumeBack) {
  // PASS is an echo without a directory that is fed by 2:5020/9.0, so pausing the link leaves
  // nobody to receive it. The robot then asks the uplink to stop sending it, besides marking the
  // node passive.
  PutRequest("2.msg", "2:5020/2", "SECRET", "%PAUSE\r");
  Run();
  EXPECT_EQ(AnswerToSender(), std::string(kHead) + Entry("%PAUSE", "PauseOn") + kFoot);
  EXPECT_TRUE((Node("2:5020/2.0").Flags & kNodePassive) != 0);
  EXPECT_TRUE((ctx_.tables.areas.Areas.FindArea("PASS")->Flags & kEchoPassive) != 0);
  // FILES has a directory: not switched.
  EXPECT_EQ(ctx_.tables.areas.Areas.FindArea("FILES")->Flags & kEchoPassive, 0u);
  std::vector<Message> msgs = Answers();
  // The message to the uplink comes first and the answer to the sender second; the indexes here
  // and after %RESUME rely on that order.
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].h.ToName, "Filefix");
  EXPECT_EQ(msgs[0].h.Subject, "UPMGR");
  // Messages to an uplink are marked local, unlike the answers to a sender.
  EXPECT_EQ(msgs[0].h.Attribute, kMsgPrivate | kMsgKillSent | kMsgLocal);
  EXPECT_EQ(Body(msgs[0].text), "-PASS\r");
  EXPECT_TRUE(Logged("FMGR: Area PASS switched passive at 2:5020/9.0"));
  EXPECT_TRUE(Logged("FMGR: Node 2:5020/2.0 was switched passive."));

  // Removes the messages of the first run, so that the second count of two covers only the new
  // ones. The passive flags stay in ctx_ and are what %RESUME has to undo.
  ClearNetmail();
  PutRequest("2.msg", "2:5020/2", "SECRET", "%RESUME\r");
  Run();
  msgs = Answers();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(Body(msgs[0].text), "+PASS\r");
  EXPECT_EQ(Body(msgs[1].text), std::string(kHead) + Entry("%RESUME", "PauseOff") + kFoot);
  EXPECT_EQ(Node("2:5020/2.0").Flags & kNodePassive, 0u);
  EXPECT_EQ(ctx_.tables.areas.Areas.FindArea("PASS")->Flags & kEchoPassive, 0u);
  EXPECT_TRUE(Logged("FMGR: Area PASS switched active at 2:5020/9.0"));
}

TEST_F(RobotTest, LockedFlagsRefusePauseAndNotifyButNotResume) {
  // Set directly, since the node's own %PAUSE is refused. This gives %RESUME a flag to clear, and
  // shows that leaving the passive state is allowed where entering it is not.
  Node("2:5020/3.0").Flags |= kNodePassive;
  PutRequest("2.msg", "2:5020/3", "", "%PAUSE\r%NOTIFY ON\r%RESUME\r");
  Run();
  EXPECT_EQ(OnlyAnswer(),
            std::string("Hello John Doe at 2:5020/3.0\r") + Entry("%PAUSE", "PauseDisabled") +
                Entry("%NOTIFY ON", "NotifyDisabled") + Entry("%RESUME", "PauseOff") + kFoot);
  EXPECT_EQ(Node("2:5020/3.0").Flags & (kNodePassive | kNodeNotify), 0u);
}

// The password has to come first in the subject, in either letter case, and may be followed by
// switches. A node without a password must send a blank subject: even a lone -L is taken as a
// wrong password.
TEST_F(RobotTest, PasswordRules) {
  struct Case {
    std::string mgr, subject;
    bool served;
  };
  const Case cases[] = {
      {"SECRET", "secret", true},
      {"SECRET", "SECRET -L", true},
      {"SECRET", "wrong", false},
      {"SECRET", "", false},
      {"", "", true},
      {"", "   ", true},
      {"", "-L", false},
      {"", "x", false},
  };
  // Needed by the case "SECRET -L", which sends a list as well.
  dir_.Put("tpl/list.tpl", "SUBJECT List\n#AREAS\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mgr + "/" + c.subject);
    // The log keeps growing from case to case, so violations are counted only from this point on.
    const size_t seen = LogLines().size();
    Node("2:5020/2.0").MgrPassword = c.mgr;
    PutRequest("2.msg", "2:5020/2", c.subject, "%PACK NONE\r");
    Run();
    const std::vector<Message> a = Answers();
    ASSERT_FALSE(a.empty());
    // The answer is the last message; for "SECRET -L" the list stands before it.
    EXPECT_EQ(a.back().h.Subject, c.served ? "Your request" : "Bad password");
    if (!c.served) {
      EXPECT_EQ(Body(a.back().text), "Wrong password 2:5020/2.0\r");
    }
    const std::vector<std::string> lines = LogLines();
    EXPECT_EQ(std::count(lines.begin() + static_cast<std::ptrdiff_t>(seen), lines.end(),
                         "FMGR: Password violation with node 2:5020/2.0"),
              c.served ? 0 : 1);
    ClearNetmail();
  }
}

// Each file fails a different test for being a request to this robot. They must stay byte for byte
// as they were, get no answer and change no definitions.
TEST_F(RobotTest, MessagesNotForTheRobotAreLeftUntouchedWithTheReason) {
  struct Case {
    std::string from, to;
    uint16_t attribute;
    std::string to_addr;
    std::string why;  // the reason of the skip line
  };
  const Case cases[] = {
      {"Corvelline", "FileFix", kMsgPrivate, "2:5020/1", "ignored sender Corvelline"},
      {"John Doe", "Sysop", kMsgPrivate, "2:5020/1", "not for the robot (to Sysop)"},
      {"John Doe", "FileFix", kMsgReceived, "2:5020/1", "received"},
      // Sent by us: our own message, local and sent.
      {"John Doe", "FileFix", kMsgSent | kMsgLocal, "2:5020/1", "sent"},
      {"John Doe", "FileFix", kMsgPrivate, "2:5020/77",
       "addressed to 2:5020/77.0, not one of our addresses"},
  };
  // The cases become 2.msg to 6.msg. 7.msg is too short to hold a header, and 8.txt does not have
  // the extension of a message.
  int n = 2;
  for (const Case& c : cases) {
    PutRequest(std::to_string(n++) + ".msg", "2:5020/2", "SECRET", "+FILES\r", c.from, c.to,
               c.attribute, c.to_addr);
  }
  dir_.Put("netmail/7.msg", "short");
  dir_.Put("netmail/8.txt", "not a message");
  // Taken before the run; contents[i - 2] belongs to file i.
  std::vector<std::string> contents;
  for (int i = 2; i <= 7; ++i)
    contents.push_back(Slurp(dir_ / ("netmail/" + std::to_string(i) + ".msg")));
  Run();
  for (int i = 2; i <= 7; ++i) {
    EXPECT_EQ(Slurp(dir_ / ("netmail/" + std::to_string(i) + ".msg")), contents[i - 2]) << i;
  }
  // Any message found here is a failure, and naming it shows which request was answered by
  // mistake.
  for (const Message& m : Answers()) ADD_FAILURE() << m.name << " " << m.h.Subject;
  EXPECT_FALSE(IsDownlink(*ctx_.tables.areas.Areas.FindArea("FILES"), "2:5020/2.0"));
  // Counts from 2 again, to build the same file names as above.
  n = 2;
  for (const Case& c : cases) {
    const std::string line =
        "DEBUG: Skipping " + (dir_ / "netmail/") + std::to_string(n++) + ".msg: " + c.why;
    EXPECT_TRUE(Logged(line)) << line;
  }
  // A file too short to be a message is named at the normal level.
  EXPECT_TRUE(
      Logged("FMGR: Skipping " + (dir_ / "netmail/7.msg") + ": too short for a message (5 bytes)"));
}

// Counterpart of the "sent" case in the test before: the sent bit alone does not rule a message
// out, only together with the local bit, which marks it as written here.
TEST_F(RobotTest, RequestsTossedInWithTheSentBitAreServed) {
  // crashmail sets Sent on every netmail it tosses into a *.MSG folder.
  PutRequest("2.msg", "2:5020/2", "SECRET", "+FILES\r", "John Doe", "FileFix",
             kMsgPrivate | kMsgSent);
  Run();
  EXPECT_TRUE(IsDownlink(*ctx_.tables.areas.Areas.FindArea("FILES"), "2:5020/2.0"));
  EXPECT_EQ(AnswerToSender(), std::string(kHead) + Entry("+FILES", "AreaLinked") + kFoot);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "netmail/2.msg"));
}

TEST_F(RobotTest, UnknownSendersAreAnsweredButNotCountedForTheLimit) {
  PutRequest("2.msg", "2:5020/2", "SECRET", "%PACK ALL\r");
  PutRequest("3.msg", "2:5020/50", "", "+FILES\r", "Stranger");
  PutRequest("4.msg", "2:5020/2", "wrong", "%PACK ALL\r");
  PutRequest("5.msg", "2:5020/2", "SECRET", "%PACK ALL\r");
  PutRequest("6.msg", "2:5020/2", "SECRET", "%PACK ALL\r");
  // With a limit of two, 2.msg counts, 3.msg from an unknown node does not, and 4.msg with its
  // wrong password does. The limit is then reached, so 5.msg and 6.msg wait for another run.
  Run(2);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "netmail/2.msg"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "netmail/3.msg"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "netmail/4.msg"));  // a violation counts
  EXPECT_TRUE(std::filesystem::exists(dir_ / "netmail/5.msg"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "netmail/6.msg"));
  EXPECT_TRUE(Logged("FMGR: Unknown node 2:5020/50.0"));
  EXPECT_TRUE(Logged("FMGR: Netmail sent."));
  std::vector<std::string> subjects;
  for (const Message& m : Answers()) subjects.push_back(m.h.Subject);
  // One answer for each request handled, in the order of the request files; the unknown sender
  // gets one too, though it did not count.
  EXPECT_EQ(subjects, (std::vector<std::string>{"Your request", "Who are you", "Bad password"}));
}

TEST_F(RobotTest, DisposalErasesOrMarksReceived) {
  struct Case {
    bool kill_processed, force;
    bool read_only;
    std::string text;
    bool erased;
  };
  // %NOTE keeps a request that KillProcessed would erase, but the forced erase overrides it. In
  // the last case the request is erased although %NOTE and the setting would both keep it, because
  // the file is read-only and cannot be marked received.
  const Case cases[] = {
      {true, false, false, "%PACK ALL\r", true},
      {true, false, false, "%NOTE\r%PACK ALL\r", false},
      {false, false, false, "%PACK ALL\r", false},
      {false, true, false, "%NOTE\r", true},
      {false, false, true, "%NOTE\r", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + (c.force ? " -K" : "") + (c.read_only ? " read-only" : ""));
    ctx_.settings().KillProcessed = c.kill_processed;
    // ctx_ carries over between cases, so the mode is put back; otherwise an earlier %PACK ALL
    // would hide that a later one was not carried out.
    Node("2:5020/2.0").PackType = kPackNone;
    PutRequest("2.msg", "2:5020/2", "SECRET", c.text);
    // A second, empty request, to see whether the %NOTE of the first one leaks into it.
    PutRequest("3.msg", "2:5020/2", "SECRET", "");
    if (c.read_only)
      std::filesystem::permissions(dir_ / "netmail/2.msg", std::filesystem::perms::owner_read);
    Run(0, c.force);
    EXPECT_EQ(!std::filesystem::exists(dir_ / "netmail/2.msg"), c.erased);
    if (!c.erased) {
      MsgHeader h;
      std::string text;
      ASSERT_TRUE(ReadMsgFile(dir_ / "netmail/2.msg", &h, &text));
      // Marking adds the received bit and leaves the private bit alone.
      EXPECT_EQ(h.Attribute, kMsgPrivate | kMsgReceived);
    }
    // %NOTE stops the lines.
    EXPECT_EQ(Node("2:5020/2.0").PackType, c.text.find("%NOTE") == 0 ? kPackNone : kPackAll);
    // %NOTE keeps only its own request.
    EXPECT_EQ(std::filesystem::exists(dir_ / "netmail/3.msg"), !c.kill_processed && !c.force);
    // Requests that were kept are still there, and the next case needs the same names, so the
    // folder is emptied entirely.
    for (const std::string& n : ListNames(dir_ / "netmail"))
      std::filesystem::remove(dir_ / ("netmail/" + n));
  }
}

TEST_F(RobotTest, WithoutAnAnswerTemplateTheCommandsStillRun) {
  // Without the template no answer can be built. That must not hold up the request: its commands
  // are carried out, it is disposed of, and the log tells why nobody was answered.
  std::filesystem::remove(dir_ / "tpl/fmgransw.tpl");
  PutRequest("2.msg", "2:5020/2", "SECRET", "%PACK ALL\r+FILES\r");
  Run();
  EXPECT_TRUE(Answers().empty());
  EXPECT_EQ(Node("2:5020/2.0").PackType, kPackAll);
  EXPECT_TRUE(IsDownlink(*ctx_.tables.areas.Areas.FindArea("FILES"), "2:5020/2.0"));
  EXPECT_TRUE(Logged("FMGR: ERROR! Could not find FMGRANSW.TPL!"));
  EXPECT_TRUE(Logged("FMGR: ERROR! Invalid fmgransw.tpl, cannot answer to message!"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "netmail/2.msg"));
}

TEST_F(RobotTest, LinkAkaBecomesTheAddressMacroButNotTheOrigin) {
  Node("2:5020/2.0").AKA = "21:1/100.0";
  // An empty text is still a valid request; its answer is the greeting followed directly by the
  // closing line.
  PutRequest("2.msg", "2:5020/2", "SECRET", "");
  Run();
  const std::vector<Message> a = Answers();
  ASSERT_EQ(a.size(), 1u);
  // The macro in the closing line shows the link's AKA, while the INTL check below proves that the
  // message itself still comes from our main address.
  EXPECT_EQ(Body(a[0].text), std::string(kHead) + "Bye from 21:1/100.0\r");
  EXPECT_NE(a[0].text.find("\x01INTL 2:5020/2 2:5020/1\r"), std::string::npos);
}

TEST_F(RobotTest, TagsThatCanNameNoEchoAreNotFoundAndNeverForwarded) {
  Node("2:5020/9.0").Flags |= kNodeNoArealist;  // takes every request
  // Dots or a hyphen alone, a path or list character, a control character and a tag of 51
  // characters. The control character case is split because B is a hex digit and would otherwise
  // become part of the escape.
  const std::string lines[] = {"+..",
                               "+.",
                               "+-",
                               "+C:X",
                               "+A/B",
                               "+A\\B",
                               "+A;B",
                               "+A\x02"
                               "B",
                               "+" + std::string(51, 'T')};
  std::string text, expected = kHead;
  for (const std::string& l : lines) {
    text += l + "\r";
    // The uplink takes every request, so AreaNotFound shows that the tag was turned down before
    // any uplink was asked.
    expected += Entry(l, "AreaNotFound");
  }
  // The longest tag that fits is forwarded.
  const std::string longest = std::string(50, 'T');
  text += "+" + longest + "\r";
  expected += Entry("+" + longest, "AreaForwarded");
  PutRequest("2.msg", "2:5020/2", "SECRET", text);
  // Only the tag of 50 characters may add an echo, so the count must grow by exactly one.
  const int echoes = ctx_.tables.areas.Areas.Count();
  Run();
  EXPECT_EQ(AnswerToSender(), expected + kFoot);
  EXPECT_EQ(ctx_.tables.areas.Areas.Count(), echoes + 1);
  ASSERT_NE(ctx_.tables.areas.Areas.FindArea(longest), nullptr);
  std::vector<std::string> requests;
  for (const Message& m : Answers()) {
    if (m.h.ToName == "Filefix") requests.push_back(Body(m.text));
  }
  // One message with one line went to the uplink, which shows that none of the refused tags was
  // passed on with the good one.
  EXPECT_EQ(requests, std::vector<std::string>{"+" + longest + "\r"});
}

TEST_F(RobotTest, RequestsToUplinksComeFromAnAddressOfOurs) {
  struct Case {
    std::string uplink, aka;
    std::string origin;  // of the subscription; the release never uses the AKA
  };
  // An empty AKA and 0:0/0 both mean that none is set, and our address in the uplink's zone is
  // used. A real AKA wins even when its zone is not that of the uplink, as 21:1/100 does for
  // 2:5020/9.0.
  const Case cases[] = {
      {"2:5020/9.0", "", "2:5020/1.0"},
      {"2:5020/9.0", "0:0/0", "2:5020/1.0"},
      {"2:5020/9.0", "21:1/100", "21:1/100.0"},
      {"21:1/5.0", "", "21:1/100.0"},  // our address in the uplink's zone
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uplink + " AKA " + c.aka);
    ClearNetmail();
    // Takes the uplink flag from all nodes, so that the new echo can be requested only at the
    // uplink of this case.
    for (NodeDef& u : ctx_.tables.nodes) u.Flags &= ~kNodeUplink;
    NodeDef* up = ctx_.tables.nodes.Find(c.uplink);
    // 21:1/5.0 is not among the fixture's nodes and is added the first time it is needed.
    if (up == nullptr) up = &AddNode(c.uplink, 0, "*", "UPMGR");
    up->Flags = kNodeUplink | kNodeNoArealist;
    up->Robot = "Filefix";
    up->CreateGroup = 'A';
    up->AKA = c.aka;
    // A passthrough echo the link leaves: released at this uplink.
    FileEcho pass =
        NewFileEcho("PASS" + std::to_string(n), "", "", c.uplink, "2:5020/2", "", "A", 0, 0, 0);
    ctx_.tables.areas.Areas.Insert(pass);
    // The number makes the tags new in each case; echoes from earlier cases stay in ctx_ and would
    // be found instead of requested.
    const std::string tag = "NEW" + std::to_string(n);
    PutRequest("2.msg", "2:5020/2", "SECRET", "+" + tag + "\r-PASS" + std::to_string(n) + "\r");
    ++n;
    Run();
    std::vector<std::string> seen;
    for (const Message& m : Answers()) {
      if (m.h.ToName != "Filefix") continue;
      seen.push_back(Body(m.text));
      // A body that starts with "+" is the subscription and uses the address of the case. The
      // other one is the release, which goes out from our address for that uplink even when an AKA
      // is set.
      const std::string from =
          Body(m.text)[0] == '+' ? c.origin : OurAddressFor(ctx_.settings(), c.uplink);
      // INTL carries the address without its point, MSGID the full one, so both are checked.
      EXPECT_NE(m.text.find("\x01INTL " + Format3D(c.uplink) + " " + Format3D(from) + "\r"),
                std::string::npos)
          << m.text;
      EXPECT_NE(m.text.find("\x01MSGID: " + from + " "), std::string::npos) << m.text;
    }
    // One subscription and one release; without this a message that was never written would pass
    // unnoticed, as the loop checks only those it finds.
    EXPECT_EQ(seen.size(), 2u);
  }
}

TEST_F(RobotTest, CyrillicPasswordsAndTagsIgnoreLetterCase) {
  // Code page 866: "\xAF\xA0\xE0\xAE\xAB\xEC" is a small-letter word, the
  // same word in capitals is "\x8F\x80\x90\x8E\x8B\x9C".
  const std::string small = "\xAF\xA0\xE0\xAE\xAB\xEC", capital = "\x8F\x80\x90\x8E\x8B\x9C";
  // Stored in capitals while the request sends small letters, so access depends on case folding
  // beyond ASCII.
  Node("2:5020/2.0").MgrPassword = capital;
  Node("2:5020/3.0").MgrPassword = "";
  Node("2:5020/3.0").Security = 5;
  Node("2:5020/9.0").Flags |= kNodeNoArealist;
  const std::string tag_small = "\xE4\xA0\xA9\xAB\xEB", tag = "\x94\x80\x89\x8B\x9B";
  // The first request brings the tag in through the uplink. The second names it in small letters
  // again and has to find the echo just created, so the requests must be served in file order.
  PutRequest("2.msg", "2:5020/2", small, "+" + tag_small + "\r%PWD " + small + "2\r");
  PutRequest("3.msg", "2:5020/3", "", "+" + tag_small + "\r");
  Run();
  // The "2" has no case and stays, while the letters before it are stored as capitals.
  EXPECT_EQ(Node("2:5020/2.0").Password, capital + "2");
  const FileEcho* e = ctx_.tables.areas.Areas.FindArea(tag);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(IsDownlink(*e, "2:5020/2.0"));
  EXPECT_TRUE(IsDownlink(*e, "2:5020/3.0"));  // found, not forwarded again
  int requests = 0;
  for (const Message& m : Answers()) requests += m.h.ToName == "Filefix" ? 1 : 0;
  EXPECT_EQ(requests, 1);
  EXPECT_FALSE(Logged("FMGR: Password violation with node 2:5020/2.0"));
  EXPECT_TRUE(Logged("FMGR: Node 2:5020/3.0 was linked to area " + tag));
}

// Both cases make an answer of about 90,000 characters: 4,500 tags of 19 characters with a CR
// each, or 3,000 entries of 29 and 31 characters in turn. Splitting has to work inside one long
// entry as well as between many short ones.
TEST_F(RobotTest, LongAnswersComeInPartsAndKeepEveryEntry) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> entries;  // each must be in the answer once
  };
  // 4,500 echoes the link leaves with one line; 3,000 commands.
  Node("2:5020/2.0").Groups = "AB";
  std::string unlinked = " JD> -WILDCARD.*\r\r[AreasUnlinked]\r\r";
  for (int i = 0; i < 4500; ++i) {
    // Starting at 10000 gives all numbers five digits, so the order of the tags as text is the
    // order in which they are inserted here.
    const std::string tag = "WILDCARD.ECHO." + std::to_string(10000 + i);
    // The echo has a directory, so losing its only downlink does not release it, and no mail goes
    // to an uplink.
    ctx_.tables.areas.Areas.Insert(
        NewFileEcho(tag, "", dir_ / "base/E/", "", "2:5020/2", "", "A", 0, 0, 0));
    unlinked += tag + "\r";
  }
  std::string commands;
  std::vector<std::string> notify;
  for (int i = 0; i < 3000; ++i) {
    commands += i % 2 == 0 ? "%NOTIFY ON\r" : "%NOTIFY OFF\r";
    notify.push_back(
        Entry(i % 2 == 0 ? "%NOTIFY ON" : "%NOTIFY OFF", i % 2 == 0 ? "NotifyOn" : "NotifyOff"));
  }
  const Case cases[] = {
      {"wildcard", "-WILDCARD.*\r", {unlinked + "\r"}},
      {"commands", commands, notify},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearNetmail();
    PutRequest("2.msg", "2:5020/2", "SECRET", c.text);
    Run();
    std::vector<Message> parts;
    for (const Message& m : Answers()) {
      if (m.h.ToName == "John Doe") parts.push_back(m);
    }
    // The checks of the numbering and of the continuation lines below make sense only for an
    // answer that was really split.
    ASSERT_GT(parts.size(), 1u);
    std::string joined;
    for (size_t k = 0; k < parts.size(); ++k) {
      const std::string body = Body(parts[k].text);
      EXPECT_LE(body.size(), kMaxAnswerText);
      // Each subject names its part and the total, so the number of parts must be known before the
      // first one is written.
      EXPECT_EQ(parts[k].h.Subject, "Your request [" + std::to_string(k + 1) + "/" +
                                        std::to_string(parts.size()) + "]");
      joined += body;
    }
    // The greeting stands only at the start of the first part and the closing line only at the end
    // of the last; a copy in between would break the comparison of the entries.
    EXPECT_TRUE(joined.starts_with(kHead));
    EXPECT_TRUE(joined.ends_with(kFoot));
    EXPECT_NE(joined.find("\r Continued in the next message...\r"), std::string::npos);
    EXPECT_NE(joined.find("\r Continued from the previous message...\r\r"), std::string::npos);
    // Every entry, in order, once the continuation lines are taken out.
    std::string entries = joined.substr(std::string(kHead).size());
    entries.resize(entries.size() - std::string(kFoot).size());
    // The lines that join two parts are removed exactly as the robot wrote them. What is left must
    // equal the entries of an unsplit answer, so a CR lost or doubled at a break is noticed.
    entries = ReplaceAll(entries, "\r Continued in the next message...\r", "");
    entries = ReplaceAll(entries, "\r Continued from the previous message...\r\r", "");
    std::string want;
    for (const std::string& e : c.entries) want += e;
    EXPECT_EQ(entries, want);
  }
  // The last of the 4,500 echoes, 10000 + 4499: the unlinking reached the end of the list even
  // though the answer was split.
  EXPECT_FALSE(IsDownlink(*ctx_.tables.areas.Areas.FindArea("WILDCARD.ECHO.14499"), "2:5020/2.0"));
}

// A host where nothing can be created in one folder.
class UnwritableFolderEnv : public FixedClockEnv {
 public:
  // Refuses only opens that may create a file below folder. Existing files can still be read, and
  // the definitions and the journal lie outside folder, so only the outgoing messages fail.
  int Open(const std::string& path, int flags, int mode) override {
    if (fail && path.starts_with(folder) && (flags & O_CREAT) != 0) {
      // Open reports failure as -1 with errno set, and the log line checked below takes its
      // "Permission denied" from there.
      errno = EACCES;
      return -1;
    }
    return FixedClockEnv::Open(path, flags, mode);
  }
  std::string folder;
  bool fail = true;
};

TEST_F(RobotTest, FailedWriteKeepsTheRequestAndItsChangesForTheNextRun) {
  UnwritableFolderEnv env;
  env.now = clock_.now;
  // The slash at the end matters, as the folder is compared as a plain prefix of the path.
  env.folder = dir_ / "out/";
  ScopedEnv use(&env);
  std::filesystem::create_directories(dir_ / "out");
  // Outgoing messages get a folder of their own, so that writing them can fail while the requests
  // are still read normally.
  ctx_.settings().NetmailOutPath = dir_ / "out/";
  Node("2:5020/9.0").Flags |= kNodeNoArealist;
  // One request with three kinds of change: a new echo asked from an uplink, a node setting and a
  // link to an existing echo. All of them have to be taken back together.
  PutRequest("2.msg", "2:5020/2", "SECRET", "+NEWECHO\r%PACK ALL\r+FILES\r");
  const std::string request = Slurp(dir_ / "netmail/2.msg");
  Run();
  // Nothing stands: the request is there as it was, no echo, no setting.
  EXPECT_EQ(Slurp(dir_ / "netmail/2.msg"), request);
  EXPECT_EQ(ctx_.tables.areas.Areas.FindArea("NEWECHO"), nullptr);
  EXPECT_FALSE(IsDownlink(*ctx_.tables.areas.Areas.FindArea("FILES"), "2:5020/2.0"));
  EXPECT_EQ(Node("2:5020/2.0").PackType, kPackNone);
  EXPECT_EQ(Slurp(dir_ / "areas.cfg"), "");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "nodes.cfg"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "corvel.ann"));
  EXPECT_TRUE(ListNames(dir_ / "out").empty());
  // No journal may stay behind either, or the next run would try to finish a request of which
  // nothing was done.
  EXPECT_FALSE(std::filesystem::exists(RobotJournalPath(ctx_.settings().StatDataPath)));
  EXPECT_TRUE(
      Logged("FMGR: ERROR! Cannot write netmail to " + (dir_ / "out/") + ": Permission denied"));
  EXPECT_TRUE(
      Logged("FMGR: ERROR! The request " + (dir_ / "netmail/2.msg") + " stays for the next run"));
  // This note belongs to the message to the uplink, so it must not be logged when that message was
  // never delivered.
  for (const std::string& line : LogLines()) {
    EXPECT_EQ(line.find("Area requested at"), std::string::npos) << line;
  }
  EXPECT_EQ(ctx_.failures, std::vector<std::string>{"netmail to " + (dir_ / "out/")});

  // The folder writable again: served once, all of it.
  env.fail = false;
  // The list is not emptied by a run, so the failure of the first one would still stand here.
  ctx_.failures.clear();
  Run();
  EXPECT_TRUE(ctx_.failures.empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "netmail/2.msg"));
  ASSERT_NE(ctx_.tables.areas.Areas.FindArea("NEWECHO"), nullptr);
  EXPECT_NE(Slurp(dir_ / "areas.cfg").find("FileEcho NEWECHO"), std::string::npos);
  EXPECT_NE(Slurp(dir_ / "nodes.cfg").find("PackType:      All"), std::string::npos);
  std::vector<std::string> to;
  for (const std::string& n : ListNames(dir_ / "out")) {
    MsgHeader h;
    std::string text;
    ASSERT_TRUE(ReadMsgFile(dir_ / ("out/" + n), &h, &text)) << n;
    // Eight characters are enough to tell the two apart and are the whole of "+NEWECHO".
    to.push_back(h.ToName + ": " + Body(text).substr(0, 8));
  }
  // Sorted so that the check does not depend on which of the messages got the lower file name.
  std::sort(to.begin(), to.end());
  EXPECT_EQ(to, (std::vector<std::string>{"Filefix: +NEWECHO", "John Doe: Hello Jo"}));
  EXPECT_TRUE(Logged("FMGR: Area requested at 2:5020/9.0"));
  AnnounceList ann;
  ASSERT_TRUE(LoadAnnounceList(dir_ / "corvel.ann", &ann));
  // One announcement for the new echo, although its request went through two runs.
  EXPECT_EQ(ann.records().size(), 1u);
}

// A host where one file cannot be removed.
class StuckFileEnv : public FixedClockEnv {
 public:
  int RemoveFile(const std::string& path) override {
    // The error number is the return value here, unlike Open above, which returns -1 and sets
    // errno.
    return fail && path == stuck ? EACCES : FixedClockEnv::RemoveFile(path);
  }
  std::string stuck;
  bool fail = true;
};

// The opposite of the failed write: the answer is out and the settings are saved, so they stand,
// and only the disposal is still owed. The journal has to carry that over to the next runs.
TEST_F(RobotTest, RequestThatCannotBeErasedIsNotServedAgain) {
  StuckFileEnv env;
  env.now = clock_.now;
  env.stuck = dir_ / "netmail/2.msg";
  ScopedEnv use(&env);
  PutRequest("2.msg", "2:5020/2", "SECRET", "%PACK ALL\r");
  Run();
  EXPECT_TRUE(Logged("FMGR: ERROR! Cannot erase " + env.stuck + ": Permission denied"));
  EXPECT_EQ(ctx_.failures, std::vector<std::string>{"removal of " + env.stuck});
  EXPECT_EQ(Answers().size(), 1u);
  EXPECT_NE(Slurp(dir_ / "nodes.cfg").find("PackType:      All"), std::string::npos);
  // Still there: the next run does not answer it again, and erases it once
  // it can.
  Run();
  // Still one answer although the request file is in the folder as before; a second one would mean
  // that the request was served again.
  EXPECT_EQ(Answers().size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(env.stuck));
  env.fail = false;
  Run();
  EXPECT_EQ(Answers().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(env.stuck));
  // With the file gone nothing is owed any more, so the record is ended and the journal is deleted
  // with it.
  EXPECT_FALSE(std::filesystem::exists(RobotJournalPath(ctx_.settings().StatDataPath)));
}

}  // namespace
}  // namespace corvel
