// A toss (with a link that takes its TICs in bundles), a SEND with -E and
// an FMGR resend, each with the power cut before every change it makes to
// the disk in turn, under each kind of cut the host double knows; then the
// command runs again on what is left. Afterwards every file is stored and
// owed to every link: its flow file names the file (with its contents) and
// a readable TIC for it, or a bundle holding that TIC, or the link has a
// delayed TIC for it. Without the syncs some cut loses a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/driver.h"
#include "core/crc32.h"
#include "core/format.h"
#include "core/strutil.h"
#include "ftn/address.h"
#include "ftn/tic.h"
#include "msg/msgfile.h"
#include "platform/host.h"
#include "platform/test_power_cut_env.h"
#include "platform/test_temp_dir.h"
#include "scenario_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using Kept = PowerCutEnv::Kept;

// The second link packs its TICs (zip).
const std::vector<std::string> kLinks = {"2:5020/2", "2:5020/3"};

struct Item {
  std::string name;
  std::string data;
  bool stored;                              // in base/STORED (else passed on only)
  std::vector<std::string> links = kLinks;  // that get it
};

std::string CrcOf(const std::string& data) {
  return Format("%08x", {Crc32Of(data.data(), data.size())});
}

// A node below root: two links, a stored and a passthrough echo, and a
// file manager that resends the stored files to 2:5020/2.
class PowerNode {
 public:
  explicit PowerNode(const std::string& sync) {
    for (const char* d : {"node/in", "node/out", "node/tics", "node/files", "node/delayed",
                          "node/flags", "node/bad", "node/dupes", "node/duperec",
                          "node/base/STORED", "node/netmail", "node/upload", "stash"}) {
      fs::create_directories(tmp_ / d);
    }
    fs::copy(std::string(CORVEL_SOURCE_DIR) + "/examples/node/templates", root() + "/templates");
    tmp_.Put("node/corvel.cfg", MainConfig(root(), "2:5020/1000") + "TemplateDir " + root() +
                                    "/templates\nKillProcessed Yes\n"
                                    "UpdateFileList Yes\nSyncFiles " +
                                    sync + "\n");
    std::string nodes = "NodeDef DEFAULT\n Flags: +H +B\nEndNodeDef\n";
    nodes += NodeDefText("2:5020/1", "UP", " Flags: +N +B\n");
    nodes += NodeDefText("2:5020/2", "DOWN", " Flags: +S\n MgrPassword: MGR\n Groups: A\n");
    nodes +=
        NodeDefText("2:5020/3", "DOWN", " PackType: TIC\n Archiver: ZIP\n PackExtension: Corvel\n");
    tmp_.Put("node/nodes.cfg", nodes);
    tmp_.Put("node/areas.cfg", "FileEcho STORED\n Group A\n Directory " + root() +
                                   "/base/STORED\n Uplinks 2:5020/1\n"
                                   " Downlinks 2:5020/1 2:5020/2 2:5020/3\nEndFileEcho\n"
                                   "FileEcho TRANSIT\n Uplinks 2:5020/1\n"
                                   " Downlinks 2:5020/2 2:5020/3\nEndFileEcho\n");
    tmp_.Put("node/compress.cfg",
             "Archiver ZIP\n Extension zip\n Ident 0,504B0304\n LNX Add zip -j -q %A %F\n"
             " LNX Extract unzip -o -qq %A %F -d %P\n LNX View unzip -l %A\nEnd\n");
    tmp_.Put("node/killfile.cfg", "Complete.\n");
  }

  std::string root() const { return tmp_ / "node"; }
  std::string stash() const { return tmp_ / "stash"; }
  void Put(const std::string& rel, const std::string& data) const { tmp_.Put("node/" + rel, data); }

  // A received file with its TIC (n names the TIC).
  void Receive(const std::string& area, const Item& f, int n) const {
    Put("in/" + f.name, f.data);
    Put("in/" + Format("%08x.tic", {static_cast<int32_t>(n)}),
        "Area " + area + "\r\nOrigin 2:5020/1\r\nFrom 2:5020/1\r\nTo 2:5020/1000\r\nFile " +
            f.name + "\r\nDesc About " + f.name + "\r\nCrc " + CrcOf(f.data) +
            "\r\nPath 2:5020/1 1700000000\r\nSeenby 2:5020/1\r\nPw UP\r\n");
  }

  // The program on this node in a child process, on env; without one on a
  // double that never cuts, so that its syncs stay off the real disk.
  int Run(const std::vector<std::string>& command, Env* env = nullptr) const {
    PowerCutEnv no_cut(root(), stash(), 0, PowerCutEnv::Kept::kNothing);
    if (env == nullptr) env = &no_cut;
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      SetEnvForTesting(env);
      std::vector<std::string> args = {"corvel", "-C" + root() + "/corvel.cfg"};
      args.insert(args.end(), command.begin(), command.end());
      args.push_back("-Q");
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::_exit(RunMain(static_cast<int>(args.size()), argv.data()));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // What of items is lost: "" when each is stored (when it should be) and
  // owed to every link.
  std::string Lost(const std::vector<Item>& items) const {
    for (const Item& f : items) {
      if (f.stored) {
        if (Slurp(root() + "/base/STORED/" + f.name) != f.data) return f.name + " not stored";
        if (Slurp(root() + "/base/STORED/files.bbs").find(f.name) == std::string::npos) {
          return f.name + " not listed";
        }
      }
      for (const std::string& link : f.links) {
        if (!Owed(link, f)) {
          return f.name + " not owed to " + link + "; log:\n" + Slurp(root() + "/corvel.log");
        }
      }
    }
    return "";
  }

 private:
  // The flow file names the file and its TIC (or a bundle with the TIC), or
  // a delayed TIC waits for the link.
  bool Owed(const std::string& link, const Item& f) const {
    const FtnAddress a = FtnAddress::Parse(link);
    const std::string flow =
        root() + "/out/fidonet/" +
        Format("%04x%04x.hlo", {static_cast<int32_t>(a.net), static_cast<int32_t>(a.node)});
    bool file = false, tic = false;
    for (std::string line : Lines(Slurp(flow))) {
      if (!line.empty() && (line[0] == '^' || line[0] == '#')) line.erase(0, 1);
      if (FileNameOf(line) == f.name && Slurp(line) == f.data) file = true;
      if (UpperCase(ExtOf(line)) == "TIC") {
        TicRecord t;
        tic = tic || (ReadTic(line, &t) && t.File == f.name && LowerCase(t.Crc) == CrcOf(f.data));
      } else if (Slurp(line).rfind("PK", 0) == 0) {
        tic = tic || InBundle(line, f);
      }
    }
    if (file && tic) return true;
    for (const std::string& name : ListNames(root() + "/delayed")) {
      TicRecord t;
      if (ReadTic(root() + "/delayed/" + name, &t) && t.File == f.name && t.ToAddress == a &&
          Slurp(t.Delayed) == f.data) {
        return true;
      }
    }
    return false;
  }

  static bool InBundle(const std::string& bundle, const Item& f) {
    const Outcome listing = RunIn("", "/usr/bin/unzip", {"-p", bundle});
    return listing.code == 0 && listing.out.find("File " + f.name + "\r\n") != std::string::npos &&
           listing.out.find(CrcOf(f.data)) != std::string::npos;
  }

  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    for (char c : text) {
      if (c == '\r' || c == '\n') {
        if (!cur.empty()) lines.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
  }

  TempDir tmp_;
};

// One command under test: the node before it, its arguments, the run
// after a cut, the files it must not lose and what else it must not lose.
struct Command {
  std::function<void(const PowerNode&)> prepare;
  std::function<std::vector<std::string>(const PowerNode&)> args;
  std::function<void(const PowerNode&)> rerun;
  std::vector<Item> items;
  std::function<std::string(const PowerNode&)> also_lost = [](const PowerNode&) { return ""; };
};

// The first loss over a cut before every change in turn, for each kind of
// cut ("" when there is none); sync is the SyncFiles value. *cuts counts
// the runs that were cut.
std::string LossOverEveryCut(const Command& c, const std::string& sync, int64_t* cuts,
                             const std::vector<Kept>& kinds = {Kept::kRemovals, Kept::kEntries,
                                                               Kept::kNothing}) {
  for (Kept kept : kinds) {
    for (int64_t step = 1;; ++step) {
      PowerNode node(sync);
      c.prepare(node);
      PowerCutEnv env(node.root(), node.stash(), step, kept);
      const int first = node.Run(c.args(node), &env);
      if (first != PowerCutEnv::kCut) {
        // Fewer changes than step: the run went to its end.
        if (first != 0) return "exit code " + std::to_string(first) + " without a cut";
        break;
      }
      ++*cuts;
      c.rerun(node);
      std::string lost = node.Lost(c.items);
      if (lost.empty()) lost = c.also_lost(node);
      if (!lost.empty()) {
        return lost + " (cut " + std::to_string(static_cast<int>(kept)) + " before change " +
               std::to_string(step) + ")";
      }
    }
  }
  return "";
}

Command Toss() {
  Command c;
  c.items = {{"S1.ZIP", Payload(3000, 1), true},
             {"S2.ZIP", Payload(5000, 2), true},
             {"T1.ZIP", Payload(4000, 3), false}};
  const std::vector<Item> items = c.items;
  c.prepare = [items](const PowerNode& node) {
    for (size_t i = 0; i < items.size(); ++i) {
      node.Receive(items[i].stored ? "STORED" : "TRANSIT", items[i], static_cast<int>(i) + 1);
    }
  };
  c.args = [](const PowerNode&) { return std::vector<std::string>{"toss"}; };
  c.rerun = [](const PowerNode& node) { node.Run({"toss"}); };
  return c;
}

Command SendErase() {
  Command c;
  const Item item = {"H1.ZIP", Payload(2500, 7), true};
  c.items = {item};
  c.prepare = [item](const PowerNode& node) { node.Put("upload/" + item.name, item.data); };
  c.args = [item](const PowerNode& node) {
    return std::vector<std::string>{
        "send", node.root() + "/upload/" + item.name, "STORED", "-D", "Hatched", "-E"};
  };
  // The source is still there unless the run erased it.
  c.rerun = [c](const PowerNode& node) {
    const std::vector<std::string> args = c.args(node);
    if (fs::exists(args[1])) node.Run(args);
  };
  return c;
}

Command Resend() {
  Command c;
  const Item item = {"OLD.ZIP", Payload(1800, 9), true, {"2:5020/2"}};
  c.items = {item};
  c.prepare = [item](const PowerNode& node) {
    node.Put("base/STORED/" + item.name, item.data);
    node.Put("base/STORED/files.bbs", item.name + "  Old file\r\n");
    const MsgHeader h = MakeMsgHeader("Downlink Sysop", "Corvelline", "MGR", "2:5020/2",
                                      "2:5020/1000.0", kMsgPrivate | kMsgLocal);
    node.Put("netmail/1.msg", EncodeMsgHeader(h, MsgFolderType::kOpus) +
                                  "\x01INTL 2:5020/1000 2:5020/2\r%RESEND " + item.name +
                                  "\r---\r" + std::string(1, '\0'));
  };
  c.args = [](const PowerNode&) { return std::vector<std::string>{"fmgr"}; };
  c.rerun = [](const PowerNode& node) { node.Run({"fmgr"}); };
  // The request is served: erased, with its answer in the netmail folder.
  c.also_lost = [](const PowerNode& node) -> std::string {
    if (fs::exists(node.root() + "/netmail/1.msg")) return "request not served";
    for (const std::string& name : ListNames(node.root() + "/netmail")) {
      MsgHeader h;
      std::string text;
      if (ReadMsgFile(node.root() + "/netmail/" + name, &h, &text) &&
          h.ToName == "Downlink Sysop") {
        return "";
      }
    }
    return "no answer";
  };
  return c;
}

TEST(PowerCut, TossWithBundlesLosesNoFileWhereverThePowerGoes) {
  int64_t cuts = 0;
  EXPECT_EQ(LossOverEveryCut(Toss(), "Yes", &cuts), "");
  EXPECT_GT(cuts, 3 * 60);  // the toss and its pack make far more changes than that
}

TEST(PowerCut, SendEraseLosesNoFileWhereverThePowerGoes) {
  int64_t cuts = 0;
  EXPECT_EQ(LossOverEveryCut(SendErase(), "Yes", &cuts), "");
  EXPECT_GT(cuts, 3 * 30);
}

TEST(PowerCut, FileManagerLosesNoAnswerOrResendWhereverThePowerGoes) {
  int64_t cuts = 0;
  EXPECT_EQ(LossOverEveryCut(Resend(), "Yes", &cuts), "");
  EXPECT_GT(cuts, 3 * 20);
}

// A sync that fails (a disk error, a full disk) is an error naming the file
// and the reason, fails the run, and keeps what the new files were to
// replace: the next run does the work again and loses nothing.
TEST(PowerCut, FailedSyncKeepsWhatItWouldReplaceAndFailsTheRun) {
  struct Case {
    Command command;
    int error;
    std::string kept;  // below the node: what must still be there
  };
  for (const Case& c :
       {Case{Toss(), EIO, "in/S1.ZIP"}, Case{Toss(), ENOSPC, "in/T1.ZIP"},
        Case{SendErase(), EIO, "upload/H1.ZIP"}, Case{Resend(), ENOSPC, "netmail/1.msg"}}) {
    SCOPED_TRACE(c.kept + " " + std::to_string(c.error));
    PowerNode node("Yes");
    c.command.prepare(node);
    PowerCutEnv env(node.root(), node.stash(), 0, Kept::kNothing);
    const std::string tics = node.root() + "/tics";
    env.sync_error = [&](const std::string& path) {
      return path.compare(0, tics.size(), tics) == 0 ? c.error : 0;
    };
    EXPECT_EQ(node.Run(c.command.args(node), &env), 1);
    const std::string log = Slurp(node.root() + "/corvel.log");
    const std::string reason =
        ", error " + std::to_string(c.error) + " (" + ErrorText(c.error) + ")";
    const size_t line = log.find("ERROR! Cannot sync " + tics + "/");
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_EQ(log.substr(log.find('\n', line) - reason.size(), reason.size()), reason);
    const size_t last = log.rfind("MAIN: ");
    EXPECT_NE(log.find("MAIN: ERROR! Failed: sync of " + tics + "/", last), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Well done."), std::string::npos);
    EXPECT_TRUE(fs::exists(node.root() + "/" + c.kept));
    if (c.command.items[0].name != "H1.ZIP") {
      EXPECT_EQ(node.Run(c.command.args(node)), 0);
    } else {
      c.command.rerun(node);
    }
    EXPECT_EQ(node.Lost(c.command.items), "");
  }
}

// Two TICs that name one file: the second finds it gone, as it was before
// the inbound names went in batches, and the file is sent once.
TEST(PowerCut, SecondTicOfAFileInTheBatchFindsItGone) {
  PowerNode node("Yes");
  const Item item = {"S1.ZIP", Payload(3000, 1), true};
  node.Receive("STORED", item, 1);
  node.Receive("STORED", item, 2);
  EXPECT_EQ(node.Run({"toss"}), 0);
  EXPECT_EQ(node.Lost({item}), "");
  const std::string log = Slurp(node.root() + "/corvel.log");
  EXPECT_NE(log.find("Orphaned TIC found: "), std::string::npos) << log;
  const std::string flow = Slurp(node.root() + "/out/fidonet/139c0002.hlo");
  size_t sent = 0;
  for (size_t at = flow.find("S1.ZIP"); at != std::string::npos; at = flow.find("S1.ZIP", at + 1)) {
    ++sent;
  }
  EXPECT_EQ(sent, 1u) << flow;
}

// The same runs without the syncs: some cut loses a file, which is what
// the tests above catch.
TEST(PowerCut, WithoutSyncsACutLosesFiles) {
  for (const Command& c : {Toss(), SendErase(), Resend()}) {
    for (Kept kept : {Kept::kRemovals, Kept::kEntries}) {
      int64_t cuts = 0;
      EXPECT_NE(LossOverEveryCut(c, "No", &cuts, {kept}), "") << static_cast<int>(kept);
    }
  }
}

}  // namespace
}  // namespace corvel
