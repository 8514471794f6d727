// Test helpers for the robot: a run context with links, echoes, archivers,
// an answer template whose sections name themselves, and request messages.
#ifndef CORVEL_FMGR_ROBOT_TEST_SUPPORT_H_
#define CORVEL_FMGR_ROBOT_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "config/test_tables.h"
#include "core/log.h"
#include "core/test_clock.h"
#include "core/test_log_lines.h"
#include "fmgr/answer.h"
#include "msg/msgfile.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"
#include "store/run_context.h"

namespace corvel {

// fmgransw.tpl whose every section is its keyword in brackets; "Error"
// comes first so that PwdError does not hide it.
inline std::string SectionNamingTemplate() {
  // Three parts: the head up to EndHeader, one block per keyword, and the footer after
  // BeginFooter. The &T, &E and &K macros let the tests see which name and addresses the robot
  // filled in.
  std::string t = "SUBJECT Your request\nATTRIBUTES PVT K/S\nHello &T at &E\nEndHeader\n";
  t += "Error\n[Error]\n";
  for (const std::string& k : AnswerKeywords()) {
    // Error is skipped here because it has already been written above.
    if (k != "Error") t += k + "\n[" + k + "]\n";
  }
  return t + "BeginFooter\nBye from &K\n";
}

// The zone is fixed at 2, the zone of the fixture's nodes.
inline FtnAddress Entry2(uint16_t net, uint16_t node, uint16_t point = 0) {
  return FtnAddress{2, net, node, point};
}

class RobotFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunDefaults();
    clock_.now = DateToEpoch({2026, 3, 6, 12, 0, 0});
    Settings& s = ctx_.settings();
    s.TemplateDir = dir_ / "tpl/";
    s.NetmailPath = dir_ / "netmail/";
    s.MsgIdSeq = dir_ / "corvel.seq";
    s.AreasFile = dir_ / "areas.cfg";
    s.NodesFile = dir_ / "nodes.cfg";
    s.StatDataPath = dir_ / "corvel.stt";
    s.AnnounceData = dir_ / "corvel.ann";
    s.DelayedPath = dir_ / "delayed/";
    s.TicExtension = "tic";
    s.Addresses = {"2:5020/1.0", "21:1/100.0"};
    s.MainAddress = "2:5020/1.0";
    s.Aliases = {"CORVELLINE", "FILEFIX"};
    GroupDef def;
    def.Description = "Default group";
    GroupDef a;
    a.Id = 'A';
    a.Directory = dir_ / "base/";
    a.Description = "Group A";
    a.ReceiveSecurity = 5;
    s.Groups = {def, a};
    for (const char* d : {"tpl", "netmail", "delayed", "base"}) {
      std::filesystem::create_directories(dir_ / d);
    }
    dir_.Put("tpl/fmgransw.tpl", SectionNamingTemplate());
    dir_.Put("tpl/unknown.tpl", "SUBJECT Who are you\nATTRIBUTES PVT\nUnknown &E\n");
    dir_.Put("tpl/pwdviol.tpl", "SUBJECT Bad password\nATTRIBUTES PVT\nWrong password &E\n");
    dir_.Put("areas.cfg", "");

    AddNode("DEFAULT", 0, "A");
    NodeDef& down = AddNode("2:5020/2.0", 0, "A", "SECRET");
    down.SysopName = "John Doe";
    down.Security = 5;
    AddNode("2:5020/3.0", kNodeLockPassive | kNodeNoNotify, "A", "");
    NodeDef& up = AddNode("2:5020/9.0", kNodeUplink, "*", "UPMGR");
    up.Robot = "Filefix";
    up.CreateGroup = 'A';

    FileEcho files;
    files.Tag = "FILES";
    files.Group = 'A';
    files.Directory = dir_ / "base/FILES/";
    files.Downlinks = {Entry2(5020, 3)};
    FileEcho pass;
    pass.Tag = "PASS";
    pass.Group = 'A';
    pass.Uplinks = {Entry2(5020, 9)};
    pass.Downlinks = {Entry2(5020, 2)};
    FileEcho other;
    other.Tag = "SECRET.B";
    other.Group = 'B';
    other.Directory = dir_ / "base/SECRET_B/";
    ctx_.tables.areas.Areas.Insert(files);
    ctx_.tables.areas.Areas.Insert(pass);
    ctx_.tables.areas.Areas.Insert(other);
    for (const char* name : {"ZIP", "7Z", "arj"}) {
      ArchiverDef def2;
      def2.Name = name;
      ctx_.tables.archivers.push_back(def2);
    }
    SetLogLevel(3);
    ASSERT_EQ(OpenLogFile(dir_ / "run.log"), "");
  }
  void TearDown() override { CloseLogFile(); }

  NodeDef& AddNode(const std::string& address, uint32_t flags, const std::string& groups,
                   const std::string& mgr = "") {
    NodeDef n;
    n.Address = address;
    n.Flags = flags;
    n.Groups = groups;
    n.MgrPassword = mgr;
    return *ctx_.tables.nodes.Insert(n);
  }
  // The address must belong to a node already in the table, as the result is dereferenced
  // unchecked.
  NodeDef& Node(const std::string& address) { return *ctx_.tables.nodes.Find(address); }

  // A request as <name> in the netmail folder, Opus form with an INTL
  // kludge (the zone words of the header are then dates).
  void PutRequest(const std::string& name, const std::string& from_addr, const std::string& subject,
                  const std::string& text, const std::string& from_name = "John Doe",
                  const std::string& to = "FileFix", uint16_t attribute = kMsgPrivate,
                  const std::string& to_addr = "2:5020/1.0") {
    const MsgHeader h = MakeMsgHeader(from_name, to, subject, from_addr, to_addr, attribute);
    // Destination before origin, as ReadRequestAddresses expects it; Format3D leaves out the
    // point.
    const std::string intl = "\x01INTL " + Format3D(to_addr) + " " + Format3D(from_addr) + "\r";
    // Remembered so that Answers doesn't take a kept request for a message of the robot.
    requests_.insert(name);
    dir_.Put("netmail/" + name,
             EncodeMsgHeader(h, MsgFolderType::kOpus) + intl + text + std::string(1, '\0'));
  }

  // The messages of the netmail folder written by the robot, by name.
  struct Message {
    std::string name;
    MsgHeader h;
    std::string text;
  };
  std::vector<Message> Answers() {
    std::vector<Message> out;
    for (const std::string& name : ListNames(dir_ / "netmail")) {
      Message m;
      m.name = name;
      // Known requests are passed over before any reading. Their names stay excluded even when the
      // robot has erased the files, until ClearNetmail forgets them. Files that can't be read as
      // messages are left out.
      if (requests_.count(name) == 0 && ReadMsgFile(dir_ / ("netmail/" + name), &m.h, &m.text)) {
        out.push_back(m);
      }
    }
    return out;
  }
  // The text of a message after its kludge lines.
  static std::string Body(const std::string& text) {
    // Only the kludges at the start are skipped; the first other line ends the loop.
    size_t pos = 0;
    while (pos < text.size() && text[pos] == '\x01') pos = text.find('\r', pos) + 1;
    return text.substr(pos);
  }

  std::vector<std::string> LogLines() { return LogLinesOf(dir_ / "run.log"); }
  bool Logged(const std::string& line) { return LogHasLine(dir_ / "run.log", line); }

  // Removes every file of the netmail folder.
  void ClearNetmail() {
    for (const std::string& n : ListNames(dir_ / "netmail")) {
      std::filesystem::remove(dir_ / ("netmail/" + n));
    }
    // Names used so far may now belong to new answers, so they must no longer be excluded.
    requests_.clear();
  }
  // The robot's answer to John Doe (the text after the kludges).
  std::string AnswerToSender() {
    for (const Message& m : Answers()) {
      if (m.h.ToName == "John Doe") return Body(m.text);
    }
    return "<none>";
  }

  std::set<std::string> requests_;  // names written by PutRequest
  TempDir dir_;
  // Declared before env_, which holds its address, so the clock is built first and destroyed last.
  FixedClockEnv clock_;
  ScopedEnv env_{&clock_};
  RunContext ctx_;
};

}  // namespace corvel

#endif  // CORVEL_FMGR_ROBOT_TEST_SUPPORT_H_
