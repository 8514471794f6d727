// A toss of the sample node (relative directories) stopped by SIGTERM while
// an archiver extracts a description in the private folder: one signal
// finishes the file in hand and ends with the stop code; two end at once.
// Either way no busy flag and no run lock stay, and the rerun finishes the
// toss without a file lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/driver.h"
#include "core/strutil.h"
#include "platform/test_temp_dir.h"
#include "scenario_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Matching(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string p = e.path().string();
    if (p.size() >= suffix.size() &&
        p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0)
      found.push_back(p);
  }
  return found;
}

std::vector<std::string> RegularFiles(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class StopSignalScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string examples = std::string(CORVEL_SOURCE_DIR) + "/examples";
    node_ = tmp_ / "node";
    fs::copy(examples + "/node", node_, fs::copy_options::recursive);
    for (const char* d :
         {"inbound", "outbound", "ticout", "filesout", "delayed", "flags", "templates", "badtic",
          "dupes", "duperec", "netmail", "filebase/NODELIST", "filebase/SOFTDIST"}) {
      fs::create_directories(node_ + "/" + d);
    }
    fs::copy(examples + "/inbound", node_ + "/inbound", fs::copy_options::recursive);
  }

  // unzip behind a script that, when asked for the description, stops the
  // run that called it (through corvel.ovl) with `signals` SIGTERMs first.
  void WrapUnzip(int signals) {
    const std::string script = tmp_ / "sigunzip";
    tmp_.Put("sigunzip",
             "#!/bin/sh\n"
             "case \" $* \" in *[Ff][Ii][Ll][Ee]_[Ii][Dd].[Dd][Ii][Zz]*)\n"
             "  if [ ! -e " +
                 (tmp_ / "signalled") +
                 " ]; then\n"
                 "    pwd > " +
                 (tmp_ / "signalled") +
                 "\n"
                 "    p=$PPID\n"
                 "    [ \"$(cat /proc/$p/comm)\" = corvel ] || p=$(cut -d' ' -f4 /proc/$p/stat)\n"
                 "    kill -TERM $p\n" +
                 std::string(signals > 1 ? "    sleep 0.3; kill -TERM $p; sleep 0.5\n" : "") +
                 "  fi;;\n"
                 "esac\n"
                 "exec unzip \"$@\"\n");
    fs::permissions(script, fs::perms::owner_all);
    const std::string cfg = Slurp(node_ + "/compress.cfg");
    tmp_.Put("node/compress.cfg", ReplaceAll(cfg, "LNX Extract unzip", "LNX Extract " + script));
  }

  Outcome Toss() { return RunIn(node_, std::string(CORVEL_BIN_DIR) + "/corvel", {"toss", "-Q"}); }
  std::string Log() const { return Slurp(node_ + "/corvel.log"); }
  bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }

  // Nothing of a run stays that would block the next one or a mailer.
  void ExpectNoFlagsNoLock() const {
    EXPECT_TRUE(Matching(node_, ".bsy").empty()) << Matching(node_, ".bsy")[0];
    EXPECT_TRUE(ListNames(node_ + "/flags").empty());
  }

  // The end state of the sample toss: every file stored or sent once.
  void ExpectTossComplete(bool lists = true) const {
    EXPECT_EQ(RegularFiles(node_ + "/inbound"), std::vector<std::string>{"NODEDIFF.123"});
    std::vector<std::string> base = {"NODELIST/NODELIST.123", "NODELIST/files.bbs",
                                     "SOFTDIST/TOOL10.ZIP", "SOFTDIST/files.bbs"};
    if (!lists) base.erase(base.begin() + 1);
    EXPECT_EQ(RegularFiles(node_ + "/filebase"), base);
    EXPECT_EQ(Slurp(node_ + "/filebase/SOFTDIST/files.bbs"),
              "TOOL10.ZIP   Tool v1.0 - makes demos look good\r\n+Freeware, see tool.txt\r\n");
    EXPECT_TRUE(Matching(node_ + "/inbound", ".fld").empty());
  }

  TempDir tmp_;
  std::string node_;
};

TEST_F(StopSignalScenario, OneSignalFinishesTheFileInHandThenStops) {
  WrapUnzip(1);
  const Outcome r = Toss();
  EXPECT_EQ(r.code, kExitStopped) << r.out;
  // The archiver ran in the private folder; our own directory never changed.
  const std::string cwd = Slurp(tmp_ / "signalled");
  EXPECT_TRUE(cwd.find(node_ + "/inbound/") == 0 && cwd.find(".fld\n") != std::string::npos) << cwd;
  EXPECT_TRUE(Logged("MAIN: ERROR! Stopped by SIGTERM.")) << Log();
  EXPECT_TRUE(Logged("TOSS: Importing file_id.diz from "));
  // The file in hand was finished: stored, listed with its description.
  EXPECT_EQ(Slurp(node_ + "/filebase/SOFTDIST/files.bbs"),
            "TOOL10.ZIP   Tool v1.0 - makes demos look good\r\n+Freeware, see tool.txt\r\n");
  ExpectNoFlagsNoLock();
  EXPECT_TRUE(Matching(node_ + "/inbound", ".fld").empty());

  const Outcome again = Toss();
  EXPECT_EQ(again.code, 0) << again.out;
  ExpectTossComplete();
  ExpectNoFlagsNoLock();
}

TEST_F(StopSignalScenario, SecondSignalEndsAtOnceAndTheNextRunCleansUp) {
  WrapUnzip(2);
  const Outcome r = Toss();
  // The unpacker was stopped first; one line says why the run ended.
  EXPECT_EQ(r.code, kExitStopped) << r.out;
  EXPECT_TRUE(Logged("MAIN: ERROR! Stopped at once by a second SIGTERM.")) << Log();
  EXPECT_EQ(r.out.find("ERROR! Stopped at once by a second SIGTERM.\n"), 0u) << r.out;
  ExpectNoFlagsNoLock();
  // The process ended while unzip still worked in its private folder.
  EXPECT_EQ(Matching(node_ + "/inbound", ".fld").size(), 1u);

  const Outcome again = Toss();
  EXPECT_EQ(again.code, 0) << again.out;
  EXPECT_TRUE(Logged("MAIN: Removed leftover folder " + node_ + "/inbound/")) << Log();
  // The list entry of the file stored before the signal is written by the
  // rerun from the run journal.
  ExpectTossComplete();
  ExpectNoFlagsNoLock();
}

}  // namespace
}  // namespace corvel
