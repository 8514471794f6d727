/*
 * Runs small sets of file changes in a forked child, on a host double that cuts the power, and
 * checks from the parent what the tree then holds. The table gives each case one expected tree per
 * Kept value, and the first test runs it under all three. A child is expected to end at the cut
 * with the code kCut, which the parent checks before it trusts the tree. The second test cuts at a
 * change number instead of calling CutNow.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "platform/host.h"
#include "platform/test_power_cut_env.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

using Kept = PowerCutEnv::Kept;

// What the tree holds after the cut: path -> contents, "-" for no such file.
using Expected = std::map<std::string, std::string>;

// changes runs in the child, with env already installed there; env is passed as well for the sync
// calls.
struct Case {
  const char* what;
  std::function<void(const std::string& root, Env& env)> changes;
  // Paths are relative to root, and a path left out is not checked.
  Expected nothing, removals, entries;  // by what the cut keeps
};

// ASSERT_EQ leaves only this helper; the caller goes on with its next line.
void Write(const std::string& path, const std::string& text, bool append = false) {
  File f;
  ASSERT_EQ(f.Open(path, append ? File::kAppend : File::kWrite), 0);
  ASSERT_EQ(f.Write(text), 0);
}

// A sync covers the file, whichever descriptor wrote it, so a read-only one opened after the write
// is enough.
void SyncFile(Env& env, const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_EQ(env.SyncFd(fd), 0);
  ::close(fd);
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"a new file, not synced",
       [](const std::string& r, Env&) { Write(r + "/a/new", "data"); },
       {{"a/new", "-"}},
       {{"a/new", "-"}},
       {{"a/new", ""}}},
      {"a new file and its directory synced",
       [](const std::string& r, Env& env) {
         // Both syncs are needed for the file to last under every Kept value: one for its bytes,
         // one for its name in a.
         Write(r + "/a/new", "data");
         SyncFile(env, r + "/a/new");
         ASSERT_EQ(env.SyncDir(r + "/a"), 0);
       },
       {{"a/new", "data"}},
       {{"a/new", "data"}},
       {{"a/new", "data"}}},
      {"a new file synced, its directory not",
       [](const std::string& r, Env& env) {
         Write(r + "/a/new", "data");
         SyncFile(env, r + "/a/new");
       },
       {{"a/new", "-"}},
       {{"a/new", "-"}},
       {{"a/new", "data"}}},
      {"a directory synced, the file's data not",
       [](const std::string& r, Env& env) {
         Write(r + "/a/new", "data");
         ASSERT_EQ(env.SyncDir(r + "/a"), 0);
       },
       {{"a/new", ""}},
       {{"a/new", ""}},
       {{"a/new", ""}}},
      {"an old file removed",
       [](const std::string& r, Env&) { ASSERT_EQ(RemoveFile(r + "/a/old"), 0); },
       {{"a/old", "old"}},
       {{"a/old", "-"}},
       {{"a/old", "-"}}},
      {"an old file moved to another directory",
       [](const std::string& r, Env&) { ASSERT_EQ(RenamePath(r + "/a/old", r + "/b/old"), 0); },
       {{"a/old", "old"}, {"b/old", "-"}},
       {{"a/old", "old"}, {"b/old", "-"}},
       {{"a/old", "-"}, {"b/old", "old"}}},
      {"an old file appended to",
       [](const std::string& r, Env&) { Write(r + "/a/old", "+more", true); },
       {{"a/old", "old"}},
       {{"a/old", "old"}},
       {{"a/old", "old"}}},
      {"a rewrite by rename, nothing synced",
       [](const std::string& r, Env&) {
         // With kEntries the rename is kept but the data is not, so old ends up empty, holding
         // neither "old" nor "new".
         Write(r + "/a/tmp", "new");
         ASSERT_EQ(RenamePath(r + "/a/tmp", r + "/a/old"), 0);
       },
       {{"a/old", "old"}, {"a/tmp", "-"}},
       {{"a/old", "old"}, {"a/tmp", "-"}},
       {{"a/old", ""}, {"a/tmp", "-"}}},
      {"a new directory and file, the file system synced",
       [](const std::string& r, Env& env) {
         // The one sync at the end covers the new directory, the file in it and the removal, so
         // all three trees are equal.
         ASSERT_EQ(MakeDir(r + "/a/sub"), 0);
         Write(r + "/a/sub/f", "in sub");
         ASSERT_EQ(RemoveFile(r + "/a/old"), 0);
         ASSERT_EQ(env.SyncFileSystem(r), 0);
       },
       {{"a/sub/f", "in sub"}, {"a/old", "-"}},
       {{"a/sub/f", "in sub"}, {"a/old", "-"}},
       {{"a/sub/f", "in sub"}, {"a/old", "-"}}},
  };
  return cases;
}

TEST(PowerCutEnv, CutLeavesWhatWasSyncedAndWhatTheKernelMayHaveWritten) {
  for (const Case& c : Cases()) {
    for (Kept kept : {Kept::kNothing, Kept::kRemovals, Kept::kEntries}) {
      SCOPED_TRACE(std::string(c.what) + ", kept " + std::to_string(static_cast<int>(kept)));
      // The cut alters the tree, so each run builds its own. The old file is there before env is
      // made and counts as already on the disk.
      TempDir tmp;
      tmp.Put("root/a/old", "old");
      std::filesystem::create_directories(tmp / "root/b");
      std::filesystem::create_directories(tmp / "stash");
      const std::string root = tmp / "root";
      PowerCutEnv env(root, tmp / "stash", 0, kept);
      const pid_t pid = ::fork();
      if (pid == 0) {
        SetEnvForTesting(&env);
        c.changes(root, env);
        env.CutNow();
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      // Any other exit code means the child did not end at the cut, and the tree would prove
      // nothing.
      ASSERT_EQ(WEXITSTATUS(status), PowerCutEnv::kCut);
      const Expected& expected = kept == Kept::kNothing    ? c.nothing
                                 : kept == Kept::kRemovals ? c.removals
                                                           : c.entries;
      for (const auto& [rel, contents] : expected) {
        // Slurp gives "<missing>" for a file that is not there, which keeps it apart from an empty
        // one.
        EXPECT_EQ(Slurp(root + "/" + rel), contents == "-" ? "<missing>" : contents) << rel;
      }
    }
  }
}

// The cut comes before the numbered change; the changes before it stay
// where they were synced.
TEST(PowerCutEnv, CutComesBeforeTheNumberedChange) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "root/a");
  std::filesystem::create_directories(tmp / "stash");
  const std::string root = tmp / "root";
  PowerCutEnv env(root, tmp / "stash", 3, Kept::kEntries);  // open, write, then the cut
  const pid_t pid = ::fork();
  if (pid == 0) {
    SetEnvForTesting(&env);
    File f;
    // Opening is change 1 and "one" is change 2; the cut comes as "two" is about to be change 3.
    // Were the end of the block reached, its exit code 0 would fail the check for kCut.
    f.Open(root + "/a/f", File::kWrite);
    f.Write("one");
    f.Write("two");
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), PowerCutEnv::kCut);
  // kEntries keeps the new name, so the file is empty and not missing.
  EXPECT_EQ(Slurp(root + "/a/f"), "");  // written, never synced
}

}  // namespace
}  // namespace corvel
