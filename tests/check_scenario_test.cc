// `corvel check` as a sysop runs it: the sample node set up as the README
// says, then with mistakes; its output streams, exit codes and switches.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/test_temp_dir.h"
#include "scenario_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// Each test works on its own copy of the sample node, so appended mistakes never reach the source
// tree, and the program is run as a separate process.
class CheckScenario : public testing::Test {
 protected:
  void SetUp() override {
    fs::copy(std::string(CORVEL_SOURCE_DIR) + "/examples/node", node_, fs::copy_options::recursive);
    for (const char* d :
         {"inbound/second", "outbound", "ticout", "filesout", "delayed", "flags", "templates",
          "badtic", "dupes", "duperec", "netmail", "filebase/NODELIST", "filebase/SOFTDIST"}) {
      fs::create_directories(node_ + "/" + d);
    }
    // The copy takes over the modes the files have in the source tree; setting them here shuts
    // others out of both files whatever the checkout gave.
    for (const char* f : {"nodes.cfg", "areas.cfg"}) ::chmod((node_ + "/" + f).c_str(), 0640);
  }

  // Runs in node_, so relative names such as corvel.cfg or filebase/NODELIST are found there.
  SplitOutcome Check(const std::vector<std::string>& args) {
    return RunSplit(node_, std::string(CORVEL_BIN_DIR) + "/corvel", args);
  }

  // Adds text at the end only, so the sample's own line numbers stay as they were. The numbers
  // expected below follow from the sample's length: corvel.cfg:82 means 81 lines before the added
  // one, and a longer sample shifts it.
  void Append(const std::string& file, const std::string& text) {
    tmp_.Put("node/" + file, Slurp(node_ + "/" + file) + text);
  }

  TempDir tmp_;
  // Built from tmp_, so it must stay declared after it.
  const std::string node_ = tmp_ / "node";
};

TEST_F(CheckScenario, SampleNodeSetUpAsTheReadmeSaysGivesOnlyTheSummary) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"check"},
                                               {"CHECK", "-c", "corvel.cfg"},
                                               {"-C", node_ + "/corvel.cfg", "check"}}) {
    const SplitOutcome r = Check(args);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // The summary repeats the path as it was given: -C with a full path shows that path, while the
    // second command, also three words long, shows corvel.cfg.
    EXPECT_EQ(r.out, "Checked " +
                         (args.size() == 3 && args[0] == "-C" ? node_ + "/corvel.cfg"
                                                              : std::string("corvel.cfg")) +
                         ": 0 errors, 0 warnings.\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CheckScenario, MistakesAreListedWithTheExitCodeAndNothingIsWritten) {
  Append("corvel.cfg", "Inbound nowhere\n");
  Append("areas.cfg", "FileEcho EMPTY\n Directory filebase/NODELIST\nEndFileEcho\n");
  // Taken after the mistakes are added, so that only what the runs create or remove can make the
  // lists differ.
  const std::vector<std::string> before = ListTree(node_);
  const std::string inbound_error =
      "corvel.cfg:82: error: Inbound directory nowhere does not exist! (relative to the current "
      "directory " +
      fs::canonical(node_).string() + ")";
  const std::string shared_error =
      "areas.cfg:33: error: Directory filebase/NODELIST of EMPTY is the directory of NODELIST "
      "(line 3) as well";
  const std::string warning =
      "areas.cfg:32: warning: FileEcho EMPTY has no uplinks and no downlinks";

  SplitOutcome r = Check({"check"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, inbound_error + "\n" + warning + "\n" + shared_error +
                       "\nChecked corvel.cfg: 2 errors, 1 warning.\n");
  // The errors also reach standard error, which is another pipe here.
  EXPECT_EQ(r.err, inbound_error + "\n" + shared_error + "\n");

  // -Q empties standard output, so the warning is seen nowhere, but the errors and the exit code
  // stay.
  r = Check({"check", "-Q"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, inbound_error + "\n" + shared_error + "\n");

  // Neither run wrote a log line, a lock, a cache or a directory.
  EXPECT_EQ(ListTree(node_), before);
}

TEST_F(CheckScenario, MissingConfigurationAndBadSwitches) {
  SplitOutcome r = Check({"check", "-c", "none.cfg"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Cannot find main configuration file none.cfg!\n");

  // tmp_ is the parent of the node and holds no corvel.cfg, so the default name fails too.
  r = RunSplit(tmp_.path(), std::string(CORVEL_BIN_DIR) + "/corvel", {"check"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "Cannot find main configuration file corvel.cfg!\n");

  // A bad switch gives 1, where a missing main configuration gives 2. The usage goes to standard
  // error here, but to standard output when asked for with "?".
  r = Check({"check", "--frobnicate"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("corvel check: unknown switch --frobnicate\nUsage: corvel check"))
      << r.err;

  r = Check({"check", "?"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.out.starts_with("Usage: corvel check [-c PATH] [--binkd BINKD.CONF] [-Q]\n"))
      << r.out;

  // A binkd configuration that is not there is an error of the check.
  r = Check({"check", "--binkd", "nobinkd.conf"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("nobinkd.conf:1: error: Cannot read binkd configuration nobinkd.conf\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace corvel
