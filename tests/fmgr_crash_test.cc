// FMGR ended at once (as by SIGKILL or a power cut) before each change it
// makes to the disk in turn, then run again: after the second run every
// request is answered once and gone, each request to an uplink and each
// resent file went once, each new echo is announced once, and what the
// requests changed is in the definition files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/driver.h"
#include "config/tables.h"
#include "core/log.h"
#include "core/strutil.h"
#include "fmgr/robot_journal.h"
#include "ftn/tic.h"
#include "msg/msgfile.h"
#include "platform/host.h"
#include "platform/test_crash_env.h"
#include "platform/test_temp_dir.h"
#include "scenario_support.h"
#include "store/anndata.h"
#include "store/journal.h"
#include "store/statdata.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

struct Request {
  std::string name, sysop, from, subject, text;
};

const std::vector<Request>& Requests() {
  static const std::vector<Request> requests = {
      {"2.msg", "Link Two", "2:5020/2", "TWOPW", "+NEWECHO\r%RESEND S1.ZIP\r%PACK ALL\r"},
      {"3.msg", "Link Three", "2:5020/3", "THREEPW", "-PASS\r+STORED\r"},
      {"4.msg", "Stranger", "2:5020/99", "", "+STORED\r"},
      {"5.msg", "Link Two", "2:5020/2", "TWOPW", "%NOTIFY ON\r"},
  };
  return requests;
}

// A node whose netmail folder holds the requests.
class RobotNode {
 public:
  RobotNode() {
    for (const char* d : {"in", "out", "tics", "files", "delayed", "flags", "bad", "dupes",
                          "duperec", "netmail", "base/STORED", "templates"}) {
      fs::create_directories(tmp_ / d);
    }
    const std::string root = tmp_.path();
    tmp_.Put("corvel.cfg",
             ReplaceAll(MainConfig(root, "2:5020/1000") +
                            "TemplateDir @/templates\nAlias Filefix\nKillProcessed Yes\n",
                        "@", root));
    const std::string src = std::string(CORVEL_SOURCE_DIR) + "/examples/node/templates/";
    for (const char* t : {"fmgransw.tpl", "unknown.tpl"})
      fs::copy(src + t, tmp_ / ("templates/" + std::string(t)));
    tmp_.Put("nodes.cfg",
             "NodeDef DEFAULT\n Flags: +H +B\n Groups: A\nEndNodeDef\n"
             "NodeDef 2:5020/1\n Password: UP\n MgrPassword: UPPW\n Flags: +H +B +Q +U\n"
             " Robot: Filefix\n Groups: A\n CreateGroup: A\nEndNodeDef\n"
             "NodeDef 2:5020/2\n Password: TWO\n MgrPassword: TWOPW\n Flags: +H +B +S\n"
             " Groups: A\n Security: 5\nEndNodeDef\n"
             "NodeDef 2:5020/3\n Password: THREE\n MgrPassword: THREEPW\n Flags: +H +B\n"
             " Groups: A\n Security: 5\nEndNodeDef\n");
    tmp_.Put("areas.cfg", "FileEcho STORED\n Directory " + root +
                              "/base/STORED\n Uplinks 2:5020/1\n Downlinks 2:5020/2\n Group A\n"
                              "EndFileEcho\n"
                              "FileEcho PASS\n Uplinks 2:5020/1\n Downlinks 2:5020/3\n Group A\n"
                              "EndFileEcho\n");
    tmp_.Put("compress.cfg", "; none\n");
    tmp_.Put("killfile.cfg", "Complete.\n");
    tmp_.Put("base/STORED/S1.ZIP", Payload(3000, 7));
    tmp_.Put("base/STORED/files.bbs", "S1.ZIP The first\r\n");
    for (const Request& r : Requests()) {
      const MsgHeader h =
          MakeMsgHeader(r.sysop, "Filefix", r.subject, r.from + ".0", "2:5020/1000.0", kMsgPrivate);
      tmp_.Put("netmail/" + r.name, EncodeMsgHeader(h, MsgFolderType::kOpus) +
                                        "\x01INTL 2:5020/1000 " + r.from + "\r" + r.text +
                                        "--- hand made\r" + std::string(1, '\0'));
    }
  }

  // FMGR in a child process, on env when given. The child's exit code.
  int Fmgr(Env* env = nullptr) const {
    return RunMainInChild({"-C" + (tmp_ / "corvel.cfg"), "fmgr", "-Q"}, env);
  }

  // Everything served once, nothing twice; failures name step.
  void ExpectServedOnce(int64_t step) const {
    SCOPED_TRACE("stopped at change " + std::to_string(step));
    const std::string root = tmp_.path();
    std::map<std::string, int> messages;  // "to: first body line" -> count
    for (const std::string& name : ListNames(root + "/netmail")) {
      EXPECT_FALSE(name.starts_with(".corvel-fmgr.")) << name;  // nothing left unsent
      if (!WildMatch(name, "*.msg", false)) continue;
      MsgHeader h;
      std::string text;
      ASSERT_TRUE(ReadMsgFile(root + "/netmail/" + name, &h, &text)) << name;
      size_t body = 0;
      while (body < text.size() && text[body] == '\x01') body = text.find('\r', body) + 1;
      const std::string first = text.substr(body, text.find('\r', body) - body);
      ++messages[h.FromName + " to " + h.ToName + ": " + (h.FromName == "Corvelline" ? "" : first)];
    }
    const std::map<std::string, int> expected = {
        {"Corvelline to Link Two: ", 2},          {"Corvelline to Link Three: ", 1},
        {"Corvelline to Stranger: ", 1},          {"System Operator to Filefix: +NEWECHO", 1},
        {"System Operator to Filefix: -PASS", 1},
    };
    EXPECT_EQ(messages, expected);

    Tables tables;
    ConfigError err;
    ASSERT_TRUE(LoadMainConfig(root + "/corvel.cfg", true, &tables.settings, &err, Logger(),
                               {OpenLogFile, SetLogLevel}))
        << err.message;
    ASSERT_TRUE(LoadTables("FMGR", Logger("", false), &tables, &err)) << err.message;
    CloseLogFile();
    const FileEcho* created = tables.areas.Areas.FindArea("NEWECHO");
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(IsDownlink(*created, "2:5020/2.0"));
    EXPECT_EQ(tables.areas.Areas.FindArea("PASS"), nullptr);
    EXPECT_TRUE(IsDownlink(*tables.areas.Areas.FindArea("STORED"), "2:5020/3.0"));
    const NodeDef* two = tables.nodes.Find("2:5020/2.0");
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->PackType, kPackAll);
    EXPECT_NE(two->Flags & kNodeNotify, 0u);

    AnnounceList announced;
    EXPECT_TRUE(LoadAnnounceList(root + "/corvel.ann", &announced));
    int new_areas = 0;
    for (const AnnounceRecord& r : announced.records()) {
      new_areas += r.Kind == kAnnounceNewArea && r.AreaTag == "NEWECHO" ? 1 : 0;
    }
    EXPECT_EQ(new_areas, 1);

    // The resent file: one TIC for it, named by the link's flow file.
    const std::string flow = Slurp(root + "/out/fidonet/139c0002.hlo");
    int tics = 0;
    for (const std::string& name : ListNames(root + "/tics")) {
      TicRecord t;
      if (!ReadTic(root + "/tics/" + name, &t) || t.File != "S1.ZIP") continue;
      ++tics;
      EXPECT_NE(flow.find(name), std::string::npos) << name << "\n" << flow;
    }
    EXPECT_EQ(tics, 1);
    EXPECT_EQ(Slurp(root + "/files/S1.ZIP"), Payload(3000, 7));
    Statistics stats;
    EXPECT_TRUE(LoadStatistics(root + "/corvel.stt", &stats));
    // Counted after the file is marked sent: a stop between the two loses
    // the count, never doubles it.
    EXPECT_LE(FindNodeStat(stats, "2:5020/2").FilesOut, 1u);

    EXPECT_FALSE(fs::exists(RobotJournalPath(root + "/corvel.stt")));
    EXPECT_FALSE(fs::exists(RunJournalPath(root + "/corvel.stt")));
  }

  std::string operator/(const std::string& rel) const { return tmp_ / rel; }

 private:
  TempDir tmp_;
};

TEST(FmgrCrash, EachRequestIsServedOnceWhereverTheRunEnds) {
  int64_t step = 1;
  for (;; ++step) {
    RobotNode node;
    CrashEnv env(step);
    const int first = node.Fmgr(&env);
    if (first != CrashEnv::kCrashed) {
      // The run made fewer changes than step: it ran to its end.
      EXPECT_EQ(first, 0);
      node.ExpectServedOnce(step);
      break;
    }
    ASSERT_EQ(node.Fmgr(), 0) << "rerun after change " << step;
    node.ExpectServedOnce(step);
    if (HasFailure()) break;  // one stop point at a time is enough to read
  }
  // Four requests make far more changes than that.
  EXPECT_GT(step, 40);
}

// A host where nothing can be made in one folder (as for a user without
// the right to write there).
class UnwritableFolderEnv : public Env {
 public:
  explicit UnwritableFolderEnv(std::string folder) : folder_(std::move(folder)) {}
  int Open(const std::string& path, int flags, int mode) override {
    if (path.starts_with(folder_) && (flags & O_CREAT) != 0) {
      errno = EACCES;
      return -1;
    }
    return Env::Open(path, flags, mode);
  }

 private:
  std::string folder_;
};

TEST(FmgrFailures, AnswerFolderThatCannotBeWrittenKeepsEveryRequest) {
  RobotNode node;
  std::map<std::string, std::string> before;
  for (const char* f : {"nodes.cfg", "areas.cfg"}) before[f] = Slurp(node / f);
  for (const Request& r : Requests()) before[r.name] = Slurp(node / ("netmail/" + r.name));
  UnwritableFolderEnv env(node / "netmail/");
  EXPECT_EQ(node.Fmgr(&env), 1);
  for (const auto& [name, text] : before) {
    const std::string path = name.ends_with(".msg") ? node / ("netmail/" + name) : node / name;
    EXPECT_EQ(Slurp(path), text) << name;
  }
  EXPECT_FALSE(fs::exists(node / "corvel.ann"));
  const std::string log = Slurp(node / "corvel.log");
  EXPECT_NE(log.find("FMGR: ERROR! Cannot write netmail to " + (node / "netmail/") +
                     ": Permission denied"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Area requested at"), std::string::npos) << log;
  EXPECT_EQ(log.find("Well done."), std::string::npos) << log;
  const size_t last = log.rfind("MAIN: ");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(log.substr(last), "MAIN: ERROR! Failed: netmail to " + (node / "netmail/") + "\n");
  // The folder writable again: each request served once.
  EXPECT_EQ(node.Fmgr(), 0);
  node.ExpectServedOnce(0);
}

}  // namespace
}  // namespace corvel
