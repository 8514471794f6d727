// A toss ended at once (as by SIGKILL or a power cut) before each change it
// makes to the disk in turn, then run again: after the second run every
// received file is in its file base and listed there, sent to every link
// (a flow file line with the file and an existing TIC naming it), counted
// in the statistics and announced, and every state file loads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/driver.h"
#include "config/tables.h"
#include "core/crc32.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strutil.h"
#include "ftn/address.h"
#include "ftn/tic.h"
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

struct Received {
  std::string area;
  std::string name;
  std::string data;
  bool stored;  // in a file base (else only sent on)
};

const std::vector<Received>& Files() {
  static const std::vector<Received> files = {
      {"STORED", "S1.ZIP", Payload(3000, 1), true},
      {"STORED", "S2.ZIP", Payload(5000, 2), true},
      {"TRANSIT", "T1.ZIP", Payload(4000, 3), false},
      {"NEWECHO", "N1.ZIP", Payload(2000, 4), true},  // the echo is created for it
  };
  return files;
}

const char* const kLinks[] = {"2:5020/2", "2:5020/3"};

// A node with the received files and their TICs in its inbound.
class CrashNode {
 public:
  CrashNode() {
    for (const char* d :
         {"in", "out", "tics", "files", "delayed", "flags", "bad", "dupes", "duperec", "base"}) {
      fs::create_directories(tmp_ / d);
    }
    const std::string root = tmp_.path();
    tmp_.Put("corvel.cfg",
             ReplaceAll("Address 2:5020/1000\nDomain fidonet 2 1 3 4 5 6\n"
                        "Inbound @/in\nOutbound @/out\nTicPath @/tics\nFilesPath @/files\n"
                        "DelayedPath @/delayed\nFlagsDir @/flags\nBadTicks @/bad\n"
                        "DupeDir @/dupes\nDupeRecs @/duperec\nLogName @/corvel.log\n"
                        "LogLevel Debug\nNodes @/nodes.cfg\nAreas @/areas.cfg\n"
                        "Compress @/compress.cfg\nKillFiles @/killfile.cfg\n"
                        "AnnounceData @/corvel.ann\nStatDataPath @/corvel.stt\n"
                        "MsgIdSeq @/corvel.seq\nTicExtension tic\nMaxDupes 100\n"
                        "KillDupes No\nKillBadTicks Yes\nUnpackBundles No\n"
                        "UpdateFileList Yes\nPreserveDates Yes\nTZ UTC\n"
                        "Group DEFAULT\n Directory @/base\n Description New\n Flags +U +A\n"
                        "EndGroup\n",
                        "@", root));
    std::string nodes = "NodeDef DEFAULT\n Flags: +H +B\nEndNodeDef\n";
    nodes += "NodeDef 2:5020/1\n Password: UP\n Flags: +N +B +A\nEndNodeDef\n";
    for (const char* link : kLinks) {
      nodes += std::string("NodeDef ") + link + "\n Password: DOWN\n Flags: +H +B\nEndNodeDef\n";
    }
    tmp_.Put("nodes.cfg", nodes);
    tmp_.Put("areas.cfg",
             "FileEcho STORED\n Directory " + root +
                 "/base/STORED\n Uplinks 2:5020/1\n Downlinks 2:5020/1 2:5020/2 2:5020/3\n"
                 " Flags +U +A\nEndFileEcho\n"
                 "FileEcho TRANSIT\n Uplinks 2:5020/1\n Downlinks 2:5020/2 2:5020/3\n"
                 " Flags +U\nEndFileEcho\n");
    tmp_.Put("compress.cfg", "; none\n");
    tmp_.Put("killfile.cfg", "Complete.\n");
    int n = 0;
    for (const Received& f : Files()) {
      tmp_.Put("in/" + f.name, f.data);
      tmp_.Put("in/" + Format("%08x.tic", {static_cast<int32_t>(++n)}),
               "Area " + f.area + "\r\nOrigin 2:5020/1\r\nFrom 2:5020/1\r\nTo 2:5020/1000\r\n" +
                   "File " + f.name + "\r\nDesc About " + f.name + "\r\nCrc " +
                   Format("%08X", {Crc32Of(f.data.data(), f.data.size())}) +
                   "\r\nPath 2:5020/1 1700000000\r\nSeenby 2:5020/1\r\nPw UP\r\n");
    }
  }

  // A toss in a child process, on env when given. The child's exit code.
  int Toss(Env* env = nullptr) const {
    return RunMainInChild({"-C" + (tmp_ / "corvel.cfg"), "toss", "-Q"}, env);
  }

  std::string operator/(const std::string& rel) const { return tmp_ / rel; }

  // Every received file where it belongs; failures name step.
  void ExpectNothingLost(int64_t step) const {
    SCOPED_TRACE("stopped at change " + std::to_string(step));
    const std::string root = tmp_.path();
    for (const auto& e : fs::directory_iterator(root + "/in")) {
      EXPECT_NE(UpperCase(e.path().extension().string()), ".TIC") << e.path();
    }
    // The TICs each link has in its flow file, by the file they send.
    std::map<std::string, std::vector<std::string>> sent;  // link -> names
    for (const char* link : kLinks) {
      const FtnAddress a = FtnAddress::Parse(link);
      const std::string flow =
          root + "/out/fidonet/" +
          Format("%04x%04x.hlo", {static_cast<int32_t>(a.net), static_cast<int32_t>(a.node)});
      std::vector<std::string> files;  // data lines, by path
      std::vector<std::string> tics;
      for (const std::string& line : SplitText(Slurp(flow))) {
        if (line.empty()) continue;
        const std::string path = line.find_first_of("^#~") == 0 ? line.substr(1) : line;
        (UpperCase(path).size() > 4 && UpperCase(path).substr(path.size() - 4) == ".TIC" ? tics
                                                                                         : files)
            .push_back(path);
      }
      for (const std::string& tic_path : tics) {
        TicRecord tic;
        if (!ReadTic(tic_path, &tic)) continue;  // sent already: not counted
        for (const std::string& path : files) {
          if (FileNameOf(path) == tic.File && fs::exists(path)) sent[link].push_back(tic.File);
        }
      }
    }
    AnnounceList announced;
    EXPECT_TRUE(LoadAnnounceList(root + "/corvel.ann", &announced));
    Statistics stats;
    EXPECT_TRUE(LoadStatistics(root + "/corvel.stt", &stats));
    std::map<std::string, uint32_t> expected_in;
    for (const Received& f : Files()) {
      SCOPED_TRACE(f.name);
      ++expected_in[f.area];
      if (f.stored) {
        const std::string dir = root + "/base/" + f.area + "/";
        EXPECT_EQ(Slurp(dir + f.name), f.data);
        EXPECT_NE(Slurp(dir + "files.bbs").find(f.name + "       About " + f.name + "\r\n"),
                  std::string::npos)
            << Slurp(dir + "files.bbs");
      }
      if (f.area != "NEWECHO") {
        for (const char* link : kLinks) {
          const auto& names = sent[link];
          EXPECT_NE(std::find(names.begin(), names.end(), f.name), names.end()) << link;
        }
      }
      bool in_announces = false;
      for (const AnnounceRecord& r : announced.records()) {
        in_announces = in_announces || (r.Kind == kAnnounceFile && r.FileName == f.name);
      }
      EXPECT_EQ(in_announces, f.area != "TRANSIT");
    }
    // Counted at least once (a file sent twice may be counted twice).
    for (const auto& [area, count] : expected_in) {
      EXPECT_GE(FindAreaStat(stats, area).FilesIn, count) << area;
    }
    EXPECT_GE(FindNodeStat(stats, "2:5020/1").FilesIn, Files().size());
    for (const char* link : kLinks) EXPECT_GE(FindNodeStat(stats, link).FilesOut, 3u) << link;

    // The definitions load, with the echo that was created.
    Tables tables;
    ConfigError err;
    ASSERT_TRUE(LoadMainConfig(root + "/corvel.cfg", true, &tables.settings, &err, Logger(),
                               {OpenLogFile, SetLogLevel}))
        << err.message;
    ASSERT_TRUE(LoadTables("TOSS", Logger("", false), &tables, &err)) << err.message;
    EXPECT_NE(tables.areas.Areas.FindArea("NEWECHO"), nullptr);
    CloseLogFile();
    // All that was owed is saved: no journal is left.
    EXPECT_FALSE(fs::exists(RunJournalPath(root + "/corvel.stt")));
  }

 private:
  static std::vector<std::string> SplitText(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    for (char c : text) {
      if (c == '\n') {
        lines.push_back(cur);
        cur.clear();
      } else if (c != '\r') {
        cur += c;
      }
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
  }

  TempDir tmp_;
};

TEST(TossCrash, NoFileIsLostWhereverTheRunEnds) {
  int64_t step = 1;
  for (;; ++step) {
    CrashNode node;
    CrashEnv env(step);
    const int first = node.Toss(&env);
    if (first != CrashEnv::kCrashed) {
      // The run made fewer changes than step: it ran to its end.
      EXPECT_EQ(first, 0);
      node.ExpectNothingLost(step);
      break;
    }
    ASSERT_EQ(node.Toss(), 0) << "rerun after change " << step;
    node.ExpectNothingLost(step);
    if (HasFailure()) break;  // one stop point at a time is enough to read
  }
  // The toss of four files makes far more changes than that.
  EXPECT_GT(step, 40);
}

// The file list of an echo cannot be written (a full disk): the run says so
// and ends with 1; the next run writes the entries it still owes, without
// counting the files a second time.
class FailingListEnv : public Env {
 public:
  int Rename(const std::string& from, const std::string& to) override {
    if (to.size() > 9 && to.compare(to.size() - 9, 9, "files.bbs") == 0) return ENOSPC;
    return Env::Rename(from, to);
  }
};

TEST(TossCrash, ListThatCannotBeWrittenIsWrittenByTheNextRun) {
  CrashNode node;
  FailingListEnv env;
  EXPECT_EQ(node.Toss(&env), 1);
  const std::string log = Slurp(node / "corvel.log");
  const std::string list = node / "base/STORED/files.bbs";
  EXPECT_NE(log.find("TOSS: ERROR! Cannot write to " + list + ", error " + std::to_string(ENOSPC)),
            std::string::npos)
      << log;
  // The last line names what was not saved; no "Well done.".
  const size_t last = log.rfind("MAIN: ");
  ASSERT_NE(last, std::string::npos);
  EXPECT_NE(log.substr(last).find("MAIN: ERROR! Not saved: "), std::string::npos) << log;
  EXPECT_NE(log.substr(last).find(list), std::string::npos) << log;
  EXPECT_EQ(log.find("Well done."), std::string::npos);
  EXPECT_FALSE(fs::exists(list));
  EXPECT_TRUE(fs::exists(RunJournalPath(node / "corvel.stt")));

  EXPECT_EQ(node.Toss(), 0);
  EXPECT_NE(Slurp(node / "corvel.log").find("Taking up the journal of an earlier run"),
            std::string::npos);
  node.ExpectNothingLost(0);
  // Saved by the first run already, the counters are not added again.
  Statistics stats;
  ASSERT_TRUE(LoadStatistics(node / "corvel.stt", &stats));
  EXPECT_EQ(FindAreaStat(stats, "STORED").FilesIn, 2u);
  EXPECT_EQ(FindNodeStat(stats, "2:5020/2").FilesOut, 3u);
}

}  // namespace
}  // namespace corvel
