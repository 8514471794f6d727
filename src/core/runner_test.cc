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
  // Leaves the temporary directory before dir_ is destroyed, and gives later tests their old
  // working directory back.
  void TearDown() override { std::filesystem::current_path(old_cwd_); }

  std::filesystem::path old_cwd_;
  TempDir dir_;
};

TEST_F(RunnerTest, ProgramDirectoryComesFirst) {
  dir_.Put("prog/corvel.ovl", "runner");
  dir_.Put("bin/corvel.ovl", "other");
  EXPECT_EQ(FindRunnerIn(dir_ / "prog/", dir_ / "bin"), dir_ / "prog/corvel.ovl");
}

TEST_F(RunnerTest, InstalledTreeIsSearchedAfterTheProgramDirectory) {
  // prefix/bin/corvel with prefix/libexec/corvelline/corvel.ovl, as installed.
  std::filesystem::create_directories(dir_ / "prefix/bin");
  dir_.Put("prefix/libexec/corvelline/corvel.ovl", "installed");
  dir_.Put("path/corvel.ovl", "on path");
  const std::string installed = dir_ / "prefix/bin/../libexec/corvelline/corvel.ovl";
  struct Case {
    std::string program_dir;
    std::string found;
  };
  const Case cases[] = {
      {dir_ / "prefix/bin/", installed},
      {dir_ / "prefix/bin//", installed},
      // Only relative to the program's own directory, never to another one.
      {dir_ / "prefix/", dir_ / "path/corvel.ovl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program_dir);
    const std::string got = FindRunnerIn(c.program_dir, dir_ / "path");
    // Both sides are resolved first, because the expected path goes through "bin/.." while the
    // search cuts the last component off; the two spellings name the same file.
    EXPECT_EQ(std::filesystem::weakly_canonical(got), std::filesystem::weakly_canonical(c.found));
  }
  // A runner beside the program still comes first.
  dir_.Put("prefix/bin/corvel.ovl", "beside");
  EXPECT_EQ(FindRunnerIn(dir_ / "prefix/bin/", dir_ / "path"), dir_ / "prefix/bin/corvel.ovl");
  // The current directory's libexec is never taken.
  dir_.Put("cwd/libexec/corvelline/corvel.ovl", "planted");
  // A relative program directory is refused outright, even though both the runner and its libexec
  // tree exist under the current directory.
  EXPECT_EQ(FindRunnerIn("./", ""), "");
  EXPECT_EQ(FindRunnerIn("bin/", ""), "");
}

TEST_F(RunnerTest, PathIsSearchedInOrderSkippingRelativeEntries) {
  std::filesystem::create_directories(dir_ / "prog");
  dir_.Put("bin2/corvel.ovl", "runner");
  dir_.Put("bin3/corvel.ovl", "later");
  std::filesystem::create_directories(dir_ / "cwd/rel");
  dir_.Put("cwd/rel/corvel.ovl", "relative");
  // The entries ".", "" and "rel" are relative, bin1 does not exist, and bin2 already ends in a
  // slash that must not be doubled. bin3 would match too, but comes later.
  const std::string path =
      ".::rel:" + (dir_ / "bin1") + ":" + (dir_ / "bin2/") + ":" + (dir_ / "bin3");
  EXPECT_EQ(FindRunnerIn(dir_ / "prog/", path), dir_ / "bin2/corvel.ovl");
}

TEST_F(RunnerTest, NameIsFoundWithoutRegardToCase) {
  dir_.Put("bin/CORVEL.OVL", "runner");
  // The result has the spelling found on disk, not that of kRunnerName.
  EXPECT_EQ(FindRunnerIn(dir_ / "prog/", dir_ / "bin"), dir_ / "bin/CORVEL.OVL");
}

TEST_F(RunnerTest, NotFound) {
  std::filesystem::create_directories(dir_ / "bin/corvel.ovl");  // a directory is no runner
  EXPECT_EQ(FindRunnerIn(dir_ / "prog/", ".:" + (dir_ / "bin")), "");
  EXPECT_EQ(FindRunnerIn("", ""), "");
  EXPECT_EQ(FindRunnerIn("./", "::"), "");
}

// The line that says the runner is missing names where it was looked for.
TEST(RunnerSearchTextTest, NamesTheDirectoriesAndPath) {
  EXPECT_EQ(
      RunnerSearchText("/opt/fido/bin/"),
      "looked for corvel.ovl in /opt/fido/bin/, /opt/fido/libexec/corvelline/ and along PATH");
  EXPECT_EQ(RunnerSearchText(""), "looked for corvel.ovl along PATH");
}

}  // namespace
}  // namespace corvel
