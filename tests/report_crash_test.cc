// STAT -R and REPORT ended at once (as by SIGKILL or a power cut) before
// each change they make to the disk in turn, then run again: every echo's
// counters are reported once and reset once, every announced line is posted
// once, and no record stays behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/driver.h"
#include "core/strutil.h"
#include "msg/msgfile.h"
#include "platform/host.h"
#include "platform/test_crash_env.h"
#include "platform/test_temp_dir.h"
#include "scenario_support.h"
#include "store/anndata.h"
#include "store/statdata.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t p = text.find(piece); p != std::string::npos; p = text.find(piece, p + 1)) ++n;
  return n;
}

const char* const kEchoes[] = {"ALPHA", "BRAVO", "CHARLIE", "DELTA", "ECHO", "FOXTROT"};

// A node with counters, announcement records and templates that post both
// reports in three parts.
class ReportNode {
 public:
  explicit ReportNode(const std::string& dest) {
    for (const char* d : {"out", "flags", "tpl", "mail", "pkt", "jam"}) {
      fs::create_directories(tmp_ / d);
    }
    const std::string root = tmp_.path();
    tmp_.Put("corvel.cfg", ReplaceAll("Address 2:5020/1000\nOutbound @/out\nFlagsDir @/flags\n"
                                      "TemplateDir @/tpl\nNetmailPath Opus @/mail\n"
                                      "LogName @/corvel.log\nNodes @/nodes.cfg\nAreas @/areas.cfg\n"
                                      "Compress @/compress.cfg\nKillFiles @/killfile.cfg\n"
                                      "AnnounceData @/corvel.ann\nStatDataPath @/corvel.stt\n"
                                      "MsgIdSeq @/corvel.seq\nGroup DEFAULT\nEndGroup\n",
                                      "@", root));
    tmp_.Put("nodes.cfg", "NodeDef DEFAULT\nEndNodeDef\n");
    tmp_.Put("areas.cfg", "; none\n");
    tmp_.Put("compress.cfg", "; none\n");
    tmp_.Put("killfile.cfg", "Complete.\n");
    const std::string head =
        ReplaceAll(dest, "@", root) + "SUBJECT Report\nMSGSIZE 150\nSUBJECTMSGCOUNT \" &X/&Y\"\n";
    tmp_.Put("tpl/stat.tpl", head +
                                 "STATISTICS AREASBYFILES NODESBYFILES\n"
                                 "AREASBYFILESSTRINGS\nEcho &A20 in &I\n;\n"
                                 "NODESBYFILESSTRINGS\nLink &N20 in &I\n;\n"
                                 "MESSAGEFOOTER\n--- end\n");
    tmp_.Put("tpl/annfile.tpl",
             head + "FILESTRINGS\nFile &N12 &K\n;\nMESSAGEFOOTER\n--- end\n;\nCOMPLETE.\n");
    tmp_.Put("tpl/annarea.tpl",
             head + "CREATESTRINGS\nNew echo &N\n;\nMESSAGEFOOTER\n--- end\n;\nCOMPLETE.\n");
    Statistics stats;
    for (const char* echo : kEchoes) CountAreaStat(stats, echo, StatEvent::kIn, 100);
    CountNodeStat(stats, "2:5020/2", StatEvent::kIn, 600);
    tmp_.Put("corvel.stt", EncodeStatistics(stats));
    for (const char* echo : kEchoes) {
      AnnounceRecord r;
      r.AreaTag = "NODELIST";
      r.FileName = std::string(echo) + ".ZIP";
      r.Desc = std::string("About ") + echo;
      r.Origin = "2:5020/2.0";
      EXPECT_TRUE(StoreAnnounce(tmp_ / "corvel.ann", r));
    }
    AnnounceRecord area;
    area.Kind = kAnnounceNewArea;
    area.AreaTag = "NEWECHO";
    area.Origin = "2:5020/2.0";
    EXPECT_TRUE(StoreAnnounce(tmp_ / "corvel.ann", area));
  }

  // A run in a child process, on env when given. The child's exit code.
  int Run(const std::vector<std::string>& args, Env* env = nullptr) const {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (env != nullptr) SetEnvForTesting(env);
      std::vector<std::string> all = {"corvel", "-C" + (tmp_ / "corvel.cfg")};
      all.insert(all.end(), args.begin(), args.end());
      all.push_back("-Q");
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::_exit(RunMain(static_cast<int>(all.size()), argv.data()));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Every message posted, in one text: text file, *.msg files, packets and
  // the JAM messages the index names.
  std::string Posted() const {
    std::string all = PathExists(tmp_ / "out.txt") ? Slurp(tmp_ / "out.txt") : std::string();
    for (const std::string& name : ListNames(tmp_ / "pkt")) {
      EXPECT_EQ(LowerCase(ExtOf(name)), "pkt") << name << " left in the folder";
      all += Slurp(tmp_ / ("pkt/" + name));
    }
    if (PathExists(tmp_ / "jam/base.jdx")) {
      const std::string jdx = Slurp(tmp_ / "jam/base.jdx");
      const std::string jhr = Slurp(tmp_ / "jam/base.jhr");
      const std::string jdt = Slurp(tmp_ / "jam/base.jdt");
      auto le32 = [](const std::string& d, size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(d.at(at + i));
        return v;
      };
      for (size_t i = 0; i + 8 <= jdx.size(); i += 8) {
        const uint32_t header = le32(jdx, i + 4);
        all += jdt.substr(le32(jhr, header + 60), le32(jhr, header + 64));
      }
    }
    for (const std::string& name : ListNames(tmp_ / "mail")) {
      EXPECT_EQ(LowerCase(ExtOf(name)), "msg") << name << " left in the folder";
      MsgHeader h;
      std::string text;
      if (ReadMsgFile(tmp_ / ("mail/" + name), &h, &text)) all += text;
    }
    return all;
  }

  bool Exists(const std::string& rel) const { return fs::exists(tmp_ / rel); }
  std::string operator/(const std::string& rel) const { return tmp_ / rel; }

 private:
  TempDir tmp_;
};

// Each destination kind once for each of the two reports.
const char* const kStatDestinations[] = {
    "AREAPATH NET OPUS @/mail\nTOADDR 2:5020/1000\n",
    "AREAPATH ECHO PKT @/pkt\nPKTAREA REPORTS\nPKTTOADDR 2:5020/2\n",
};
const char* const kAnnounceDestinations[] = {
    "AREAPATH ECHO TEXT @/out.txt\n",
    "AREAPATH ECHO JAM @/jam/base\n",
};

// Runs command ended before each of its changes in turn, each followed by a
// whole run; check looks at the node afterwards.
template <typename Check>
int64_t EveryStop(const std::string& dest, const std::vector<std::string>& command,
                  const std::vector<std::vector<std::string>>& reruns, const Check& check) {
  int64_t step = 1;
  for (;; ++step) {
    ReportNode node(dest);
    CrashEnv env(step);
    const int first = node.Run(command, &env);
    if (first != CrashEnv::kCrashed) {
      EXPECT_EQ(first, 0);
      check(node, step);
      break;
    }
    for (const std::vector<std::string>& rerun : reruns) {
      EXPECT_EQ(node.Run(rerun), 0) << rerun[0] << " after change " << step;
    }
    check(node, step);
    if (::testing::Test::HasFailure()) break;  // one stop point at a time is enough to read
  }
  return step;
}

TEST(ReportCrash, StatisticsAreReportedOnceAndResetOnceWhereverTheRunEnds) {
  for (const char* dest : kStatDestinations) {
    SCOPED_TRACE(dest);
    // A toss comes first: it gives the reset the report owes, and leaves the
    // parts still missing to the next STAT.
    const int64_t steps = EveryStop(
        dest, {"stat", "-R"}, {{"toss"}, {"stat", "-R"}}, [](const ReportNode& node, int64_t step) {
          SCOPED_TRACE("stopped at change " + std::to_string(step));
          const std::string posted = node.Posted();
          for (const char* echo : kEchoes) {
            EXPECT_EQ(Count(posted, "Echo " + std::string(echo) + " "), 1u) << echo << posted;
          }
          // A report of the link counters alone may follow one whose run
          // ended after its work was done: -R keeps them.
          EXPECT_GE(Count(posted, "Link 2:5020/2.0"), 1u) << posted;
          Statistics after;
          EXPECT_TRUE(LoadStatistics(node / "corvel.stt", &after));
          EXPECT_TRUE(after.Areas.empty());
          EXPECT_EQ(FindNodeStat(after, "2:5020/2").FilesIn, 1u);
          EXPECT_FALSE(node.Exists("corvel.stt.rpt"));
        });
    EXPECT_GT(steps, 10);
  }
}

TEST(ReportCrash, AnnouncementsArePostedOnceWhereverTheRunEnds) {
  for (const char* dest : kAnnounceDestinations) {
    SCOPED_TRACE(dest);
    const int64_t steps =
        EveryStop(dest, {"report"}, {{"report"}}, [](const ReportNode& node, int64_t step) {
          SCOPED_TRACE("stopped at change " + std::to_string(step));
          const std::string posted = node.Posted();
          for (const char* echo : kEchoes) {
            EXPECT_EQ(Count(posted, "File " + std::string(echo) + ".ZIP"), 1u) << echo << posted;
          }
          EXPECT_EQ(Count(posted, "New echo NEWECHO"), 1u) << posted;
          EXPECT_FALSE(node.Exists("corvel.ann"));
          EXPECT_FALSE(node.Exists("corvel.ann.files.rpt"));
          EXPECT_FALSE(node.Exists("corvel.ann.areas.rpt"));
        });
    EXPECT_GT(steps, 10);
  }
}

}  // namespace
}  // namespace corvel
