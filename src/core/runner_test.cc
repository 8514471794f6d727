#include "core/runner.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    // The current directory holds a runner that must never be chosen.
    dir_.Put("cwd/corvel.ovl", "planted");
    std::filesystem::current_path(dir_ / "cwd");
  }
  void TearDown() override { std::filesystem::current_path(old_cwd_); }

  std::filesystem::path old_cwd_;
  TempDir dir_;
};

TEST_F(RunnerTest, ProgramDirectoryComesFirst) {
  dir_.Put("prog/corvel.ovl", "runner");
  dir_.Put("bin/corvel.ovl", "other");
  EXPECT_EQ(FindRunnerIn(dir_ / "prog/", dir_ / "bin"), dir_ / "prog/corvel.ovl");
}

TEST_F(RunnerTest, PathIsSearchedInOrderSkippingRelativeEntries) {
  std::filesystem::create_directories(dir_ / "prog");
  dir_.Put("bin2/corvel.ovl", "runner");
  dir_.Put("bin3/corvel.ovl", "later");
  std::filesystem::create_directories(dir_ / "cwd/rel");
  dir_.Put("cwd/rel/corvel.ovl", "relative");
  const std::string path =
      ".::rel:" + (dir_ / "bin1") + ":" + (dir_ / "bin2/") + ":" + (dir_ / "bin3");
  EXPECT_EQ(FindRunnerIn(dir_ / "prog/", path), dir_ / "bin2/corvel.ovl");
}

TEST_F(RunnerTest, NameIsFoundWithoutRegardToCase) {
  dir_.Put("bin/CORVEL.OVL", "runner");
  EXPECT_EQ(FindRunnerIn(dir_ / "prog/", dir_ / "bin"), dir_ / "bin/CORVEL.OVL");
}

TEST_F(RunnerTest, NotFound) {
  std::filesystem::create_directories(dir_ / "bin/corvel.ovl");  // a directory is no runner
  EXPECT_EQ(FindRunnerIn(dir_ / "prog/", ".:" + (dir_ / "bin")), "");
  EXPECT_EQ(FindRunnerIn("", ""), "");
  EXPECT_EQ(FindRunnerIn("./", "::"), "");
}

}  // namespace
}  // namespace corvel
