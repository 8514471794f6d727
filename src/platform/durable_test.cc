/*
 * Drives real file operations in a temporary directory through an Env that records each sync and
 * can make it fail. The host calls leave notes, SyncChanges turns the notes into syncs, and the
 * tests compare the recorded calls with the paths expected. The notes and the mode are global to
 * the process, so a test installs its Env, sets the mode, which also drops old notes, and then
 * makes its changes. TearDown switches syncing off again.
 */
#include "platform/durable.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

// Records every sync by the path it reaches; fail_path makes the syncs of
// that path (a file, a directory, or every file system) fail with fail_error.
class RecordingEnv : public Env {
 public:
  std::vector<std::string> calls;  // "data <path>", "dir <path>", "fs <path>"
  std::string fail_path;
  bool fail_fs = false;
  int fail_error = EIO;

  // Recorded before the failure is decided, so a refused sync shows up in calls as well.
  int SyncFd(int fd) override {
    const std::string path = PathOf(fd);
    calls.push_back("data " + path);
    if (!fail_path.empty() && path == fail_path) return fail_error;
    return Env::SyncFd(fd);
  }
  int SyncDir(const std::string& dir) override {
    calls.push_back("dir " + dir);
    if (!fail_path.empty() && dir == fail_path) return fail_error;
    return Env::SyncDir(dir);
  }
  int SyncFileSystem(const std::string& path) override {
    // No path is recorded: the place that stands for a file system is picked from an unordered
    // set, so its name is not predictable.
    calls.push_back("fs");
    if (fail_fs) return fail_error;
    return Env::SyncFileSystem(path);
  }

  static std::string PathOf(int fd) {
    char buf[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
    // readlink writes no terminating zero, so the length must come from its result. A failure
    // gives an empty path, which matches no fail_path.
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
};

class DurableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // /proc/self/fd reports paths with symbolic links resolved; without canonical, a linked
    // temporary directory would make the comparisons fail.
    root_ = std::filesystem::canonical(tmp_.path()).string();
    for (const char* d : {"a", "b", "c"}) MakeDir(root_ + "/" + d);
    tmp_.Put("b/old", "old\n");
    tmp_.Put("c/moved", "m\n");
  }
  void TearDown() override { SetSyncMode(SyncMode::kOff); }

  // A new file in a, an append to b/old, a rename from c into a, a link in b.
  void Change() {
    File f;
    ASSERT_EQ(f.Open(root_ + "/a/new", File::kWrite), 0);
    ASSERT_EQ(f.Write("new\n"), 0);
    File g;
    ASSERT_EQ(g.Open(root_ + "/b/old", File::kAppend), 0);
    ASSERT_EQ(g.Write("more\n"), 0);
    // Notes both directories, and a/moved as a file, since its data may have been written under
    // the old name.
    ASSERT_EQ(RenamePath(root_ + "/c/moved", root_ + "/a/moved"), 0);
    ASSERT_EQ(LinkPath(root_ + "/a/new", root_ + "/b/link"), 0);
  }

  TempDir tmp_;
  std::string root_;
  RecordingEnv env_;
};

TEST_F(DurableTest, EachFileSyncsEveryFileThenEveryDirectory) {
  ScopedEnv scoped(&env_);
  SetSyncMode(SyncMode::kEachFile);
  Change();
  // The files are a/new, b/old, a/moved and b/link. Directory b counts because of the link:
  // appending to an existing file changes no entry.
  EXPECT_EQ(PendingSyncs(), 7u);  // 4 files, 3 directories
  ASSERT_EQ(SyncChanges(), 0);
  const std::string r = root_;
  std::vector<std::string> files(env_.calls.begin(), env_.calls.begin() + 4);
  // Sorted so that the order among files does not matter. The directories below are compared as
  // they come: their paths have equal length, so SyncEach orders them by bytes.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"data " + r + "/a/moved", "data " + r + "/a/new",
                                             "data " + r + "/b/link", "data " + r + "/b/old"}));
  EXPECT_EQ(std::vector<std::string>(env_.calls.begin() + 4, env_.calls.end()),
            (std::vector<std::string>{"dir " + r + "/a", "dir " + r + "/b", "dir " + r + "/c"}));
  // Forgotten once synced: nothing twice.
  env_.calls.clear();
  EXPECT_EQ(SyncChanges(), 0);
  EXPECT_TRUE(env_.calls.empty());
}

TEST_F(DurableTest, FileSystemModeSyncsEachFileSystemOnce) {
  ScopedEnv scoped(&env_);
  SetSyncMode(SyncMode::kFileSystem);
  Change();
  ASSERT_EQ(SyncChanges(), 0);
  // The three directories lie on one device, so they collapse into a single syncfs.
  EXPECT_EQ(env_.calls, std::vector<std::string>{"fs"});
}

TEST_F(DurableTest, AutoModeChoosesByTheNumberOfChanges) {
  ScopedEnv scoped(&env_);
  SetSyncMode(SyncMode::kAuto);
  Change();
  ASSERT_EQ(SyncChanges(), 0);
  // Seven notes are below kSyncFileSystemFrom, so each file and directory gets its own call.
  EXPECT_EQ(env_.calls.size(), 7u);
  env_.calls.clear();
  // Creating a file notes it even when nothing is written. The 64 files and directory a make 65
  // notes, enough for kFileSystem.
  for (size_t i = 0; i < kSyncFileSystemFrom; ++i) {
    File f;
    ASSERT_EQ(f.Open(root_ + "/a/f" + std::to_string(i), File::kWrite), 0);
  }
  ASSERT_EQ(SyncChanges(), 0);
  EXPECT_EQ(env_.calls, std::vector<std::string>{"fs"});
}

TEST_F(DurableTest, OffNotesNothing) {
  ScopedEnv scoped(&env_);
  SetSyncMode(SyncMode::kOff);
  Change();
  EXPECT_EQ(PendingSyncs(), 0u);
  EXPECT_EQ(SyncChanges(), 0);
  // With syncing off, an atomic rewrite skips its own two syncs too.
  EXPECT_EQ(WriteFileAtomic(root_ + "/a/state", "x"), 0);
  EXPECT_TRUE(env_.calls.empty());
}

// A file kept open (a journal, a flow file) is synced again after every
// write that follows a sync, also when its descriptor moved.
TEST_F(DurableTest, FileKeptOpenIsNotedAgainAfterEachSync) {
  ScopedEnv scoped(&env_);
  SetSyncMode(SyncMode::kEachFile);
  File f;
  ASSERT_EQ(f.Open(root_ + "/b/old", File::kAppend), 0);
  // The noted path has to follow the descriptor to its new number; otherwise the writes below
  // would find no path and go unnoted.
  f.MoveAside();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    env_.calls.clear();
    // Each sync raises the round number, so this write no longer matches the round stored for the
    // descriptor and the file is noted again.
    ASSERT_EQ(f.Write("unit\n"), 0);
    ASSERT_EQ(SyncChanges(), 0);
    EXPECT_EQ(env_.calls, std::vector<std::string>{"data " + root_ + "/b/old"});
  }
  env_.calls.clear();
  ASSERT_EQ(SyncChanges(), 0);
  EXPECT_TRUE(env_.calls.empty());
}

// A failed sync names what failed: the file itself, also when the file
// system's sync is what failed first.
TEST_F(DurableTest, FailedSyncNamesTheFile) {
  struct Case {
    SyncMode mode;
    bool fail_fs;
    int error;
  };
  for (const Case& c :
       {Case{SyncMode::kEachFile, false, EIO}, Case{SyncMode::kFileSystem, true, ENOSPC}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    ScopedEnv scoped(&env_);
    SetSyncMode(c.mode);
    env_.fail_path = root_ + "/b/old";
    env_.fail_fs = c.fail_fs;
    env_.fail_error = c.error;
    Change();
    SyncFault fault;
    // In the second case syncfs fails first, then SyncEach runs to find the file to blame. The
    // value returned is still the error of syncfs.
    EXPECT_EQ(SyncChanges(&fault), c.error);
    EXPECT_EQ(fault.path, root_ + "/b/old");
    EXPECT_EQ(fault.error, c.error);
    // Undoes Change so that the next case can create, link and rename the same names again.
    ASSERT_EQ(RemoveFile(root_ + "/a/new"), 0);
    ASSERT_EQ(RemoveFile(root_ + "/b/link"), 0);
    ASSERT_EQ(RenamePath(root_ + "/a/moved", root_ + "/c/moved"), 0);
    // The result is ignored: with fail_fs set it fails again, but the notes are dropped either
    // way.
    SyncChanges();
  }
}

TEST_F(DurableTest, RewriteSyncsTheTemporaryBeforeTheRenameAndTheDirectoryAfter) {
  ScopedEnv scoped(&env_);
  SetSyncMode(SyncMode::kAuto);
  tmp_.Put("a/state", "old");
  ASSERT_EQ(WriteFileAtomic(root_ + "/a/state", "new"), 0);
  ASSERT_EQ(env_.calls.size(), 2u);
  // The path is read from the open descriptor during the sync. It still shows the temporary name,
  // which proves that the rename had not happened yet. Only the prefix is compared, as the rest of
  // the name varies.
  EXPECT_EQ(env_.calls[0].rfind("data " + root_ + "/a/.corvel.", 0), 0u) << env_.calls[0];
  EXPECT_EQ(env_.calls[1], "dir " + root_ + "/a/");
  EXPECT_EQ(Slurp(root_ + "/a/state"), "new");

  // A temporary that cannot be synced never replaces the old file.
  struct FailTemp : RecordingEnv {
    int SyncFd(int) override { return ENOSPC; }
  } failing;
  // Nested inside the first scope, so the failing Env answers from here to the end of the test.
  ScopedEnv fail_scope(&failing);
  EXPECT_EQ(WriteFileAtomic(root_ + "/a/state", "lost"), ENOSPC);
  EXPECT_EQ(Slurp(root_ + "/a/state"), "new");
  // The failed rewrite must also remove its temporary, leaving the old file alone in the
  // directory.
  EXPECT_EQ(ListNames(root_ + "/a"), std::vector<std::string>{"state"});
}

}  // namespace
}  // namespace corvel
