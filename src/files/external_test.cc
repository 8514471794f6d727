/*
 * Runs small shell scripts through RunExternal and checks the files they leave behind. The
 * fixture's script writes its arguments to "args" and ends with 7, so a test sees both what
 * arrived and whether the program ran at all. The quiet tests set the runner through process-wide
 * state, which TearDown resets so that it does not leak into later tests.
 */
#include "files/external.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "config/settings.h"
#include "config/test_tables.h"
#include "core/log.h"
#include "core/runner.h"
#include "platform/test_temp_dir.h"
#include "store/run_context.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

class ExternalTest : public testing::Test {
 protected:
  RunContext ctx_;
  Settings& settings_ = ctx_.tables.settings;
  void SetUp() override {
    ResetRunDefaults();
    log_ = tmp_ / "corvel.log";
    ASSERT_EQ(OpenLogFile(log_), "");
    SetLogLevel(3);
    // A program that records its arguments, one a line, and exits with 7.
    program_ = tmp_ / "prog";
    WriteScript(program_, "printf '%s\\n' \"$@\" > '" + tmp_ / "args" + "'\nexit 7\n");
  }
  void TearDown() override {
    SetRunnerForTesting(nullptr);
    SetLogLevel(0);
    CloseLogFile();
  }

  // path must lie below tmp_, as Put gets it relative to that directory. Without the execute
  // permission the script could not be started directly.
  void WriteScript(const std::string& path, const std::string& body) {
    tmp_.Put(fs::path(path).lexically_relative(tmp_.path()).string(), "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
  }

  TempDir tmp_;
  std::string log_;
  std::string program_;
};

// Words that a shell would act on reach the program unchanged.
const std::vector<std::string> kParams = {"a b", "x;touch evil", "$HOME", "*", "\"q\""};
// One line for each word of kParams; a shell splitting "a b" would give two lines here.
const char kParamLines[] = "a b\nx;touch evil\n$HOME\n*\n\"q\"\n";

TEST_F(ExternalTest, DirectRunPassesWordsWithoutAShellAndGivesTheExitCode) {
  settings_.QuietExternal = false;
  int exit_code = -1;
  ASSERT_EQ(
      RunExternal(program_, kParams, settings_.QuietExternal, Logger("TOSS: ", false), &exit_code),
      0);
  EXPECT_EQ(exit_code, 7);
  EXPECT_EQ(Slurp(tmp_ / "args"), kParamLines);
  EXPECT_FALSE(fs::exists(tmp_ / "evil"));

  // A failed start shows in the return value. With quiet off no runner is looked up, so this
  // ENOENT comes from starting the program.
  EXPECT_EQ(RunExternal(tmp_ / "missing", {}, settings_.QuietExternal, Logger("TOSS: ", false),
                        &exit_code),
            ENOENT);
}

TEST_F(ExternalTest, QuietRunGoesThroughTheRunnerWithProgramAndParameters) {
  settings_.QuietExternal = true;
  const std::string runner = tmp_ / "corvel.ovl";
  // exec replaces the runner's shell with the program, so the program's 7 is also the runner's
  // exit code.
  WriteScript(runner, "printf '%s\\n' \"$@\" > '" + tmp_ / "runner" + "'\nexec \"$@\"\n");
  SetRunnerForTesting(&runner);
  int exit_code = -1;
  ASSERT_EQ(
      RunExternal(program_, kParams, settings_.QuietExternal, Logger("TOSS: ", false), &exit_code),
      0);
  EXPECT_EQ(exit_code, 7);
  EXPECT_EQ(Slurp(tmp_ / "runner"), program_ + "\n" + kParamLines);
  EXPECT_EQ(Slurp(tmp_ / "args"), kParamLines);
}

TEST_F(ExternalTest, QuietRunWithoutRunnerRunsNothingAndFails) {
  settings_.QuietExternal = true;
  // An empty string, not nullptr: nullptr would bring back the search, which could find a real
  // runner.
  const std::string none;
  SetRunnerForTesting(&none);
  int exit_code = -1;
  EXPECT_EQ(
      RunExternal(program_, kParams, settings_.QuietExternal, Logger("TOSS: ", false), &exit_code),
      ENOENT);
  // The script creates "args" whenever it runs, so its absence shows that nothing was started.
  EXPECT_FALSE(fs::exists(tmp_ / "args"));
  const std::string log = Slurp(log_);
  EXPECT_NE(
      log.find(" TOSS: Cannot execute, EXECUTE.EXE not found! (" + RunnerSearchText() + ")\n"),
      std::string::npos)
      << log;
}

}  // namespace
}  // namespace corvel
