/*
 * Runs the path functions against real files in temporary directories and compares the results
 * with the names on disk. Fixtures are made in one case and mostly asked for in another, so that
 * both the attempt as written and the look-up without regard to case are exercised. Steps within a
 * test build on each other: many expectations hold only because of an earlier create, rename or
 * removal, so their order matters. Some fixtures differ in case alone, which needs a
 * case-sensitive file system below the temporary directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/host.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

std::vector<std::string> Names(const std::string& dir) {
  std::vector<DirEntry> entries;
  std::vector<std::string> names;
  // The marker makes a failed listing differ from an empty directory, so a comparison with
  // expected names cannot pass by accident.
  if (ListDir(dir, &entries) != 0) return {"<error>"};
  for (const DirEntry& e : entries) names.push_back(e.name);
  return names;
}

// Restores the working directory when a test changed it.
class CwdGuard {
 public:
  // The directory is saved on construction, so a guard has to be made before the test changes it.
  CwdGuard() : saved_(std::filesystem::current_path()) {}
  ~CwdGuard() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

TEST(ResolveCaseTest, FindsExistingNamesInAnyCaseAbsoluteAndRelative) {
  TempDir tmp;
  tmp.Put("Alpha/Beta/file.TXT", "x");
  tmp.Put("Alpha/ReadMe", "x");
  tmp.Put("Dup/Dup", "upper");
  // Only dUP holds an x, yet DUP/x is expected to give Dup/x: each component is chosen by itself,
  // with no look ahead to see which directory has the rest. Dup wins because 'D' sorts before 'd'.
  tmp.Put("dUP/x", "lower");

  struct Case {
    std::string in, want;
  } cases[] = {
      {"Alpha/Beta/file.TXT", "Alpha/Beta/file.TXT"},  // exact
      {"alpha/BETA/FILE.txt", "Alpha/Beta/file.TXT"},  // nested dirs
      {"ALPHA/beta/new.txt", "Alpha/Beta/new.txt"},    // missing last part as given
      {"alpha/NoDir/x.txt", "Alpha/NoDir/x.txt"},      // missing dir: rest as given
      {"alpha/beta/", "Alpha/Beta/"},                  // trailing slash kept
      {"alpha//beta/FILE.TXT", "Alpha/Beta/file.TXT"},
      {"alpha/./beta/../BETA/file.txt", "Alpha/./Beta/../Beta/file.TXT"},
      {"alpha/readme/x", "Alpha/ReadMe/x"},  // a file is no directory
      {"DUP/x", "Dup/x"},                    // two candidates: smallest name wins
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveCase(tmp / c.in), tmp / c.want) << c.in;
  }
  // Declared after tmp and so destroyed before it: the process has left the temporary directory by
  // the time tmp goes.
  CwdGuard guard;
  std::filesystem::current_path(tmp.path());
  for (const Case& c : cases) {
    // The same table again with relative paths, which must come back relative.
    EXPECT_EQ(ResolveCase(c.in), c.want) << c.in;
  }
  EXPECT_EQ(ResolveCase(""), "");
  EXPECT_EQ(ResolveCase("/"), "/");
}

TEST(ResolveCaseTest, FollowsChangesMadeInAndOutsideTheProcess) {
  TempDir tmp;
  tmp.Put("box/First.TIC", "1");
  for (int i = 0; i < 50; ++i) tmp.Put("box/f" + std::to_string(i), "x");
  EXPECT_EQ(ResolveCase(tmp / "box/first.tic"), tmp / "box/First.TIC");
  // Looked up while absent, so the expectation after the create below fails if this earlier answer
  // or an old listing is reused.
  EXPECT_EQ(ResolveCase(tmp / "box/new.tic"), tmp / "box/new.tic");

  // Made through the host layer: seen at once, in its own case.
  File f;
  ASSERT_EQ(f.Open(tmp / "box/New.TIC", File::kCreateNew), 0);
  f.Close();
  EXPECT_EQ(ResolveCase(tmp / "box/NEW.tic"), tmp / "box/New.TIC");
  ASSERT_EQ(RenamePath(tmp / "box/new.tic", tmp / "box/Moved.tic"), 0);
  // The old name is gone, and a name without a match comes back as given.
  EXPECT_EQ(ResolveCase(tmp / "box/new.tic"), tmp / "box/new.tic");
  EXPECT_EQ(ResolveCase(tmp / "box/MOVED.TIC"), tmp / "box/Moved.tic");
  ASSERT_EQ(RemoveFile(tmp / "box/moved.TIC"), 0);
  EXPECT_EQ(ResolveCase(tmp / "box/MOVED.TIC"), tmp / "box/MOVED.TIC");

  // Made by another program: seen as well, also within the clock tick of one
  // of ours.
  std::filesystem::rename(tmp / "box/First.TIC", tmp / "box/FIRST.tic");
  // The rename above went through std::filesystem, so the host layer was not told of it and has to
  // notice the change in the directory itself.
  EXPECT_EQ(ResolveCase(tmp / "box/first.tic"), tmp / "box/FIRST.tic");
  tmp.Put("box/Other.Tic", "2");
  EXPECT_EQ(ResolveCase(tmp / "box/other.tic"), tmp / "box/Other.Tic");
  std::filesystem::remove(tmp / "box/Other.Tic");
  EXPECT_EQ(ResolveCase(tmp / "box/other.tic"), tmp / "box/other.tic");

  // Two spellings of one name: removing one leaves the other.
  tmp.Put("box/twin", "a");
  tmp.Put("box/TWIN", "b");
  // Capitals sort before small letters, so TWIN is the smaller name and wins over twin.
  EXPECT_EQ(ResolveCase(tmp / "box/Twin"), tmp / "box/TWIN");
  ASSERT_EQ(RemoveFile(tmp / "box/TWIN"), 0);
  EXPECT_EQ(ResolveCase(tmp / "box/Twin"), tmp / "box/twin");
}

TEST(ResolveCaseTest, CreatingANameThatExistsInAnotherCaseReplacesIt) {
  TempDir tmp;
  tmp.Put("Out/ReadMe", "old");
  tmp.Put("Out/Other", "other");

  File f;
  ASSERT_EQ(f.Open(tmp / "OUT/README", File::kWrite), 0);
  ASSERT_EQ(f.Write("new"), 0);
  f.Close();
  // Still two names: the write went into ReadMe, and no README appeared beside it.
  EXPECT_EQ(Names(tmp / "Out"), (std::vector<std::string>{"Other", "ReadMe"}));
  EXPECT_EQ(Slurp(tmp / "Out/ReadMe"), "new");

  ASSERT_EQ(WriteFileAtomic(tmp / "out/readme", "atomic"), 0);
  // The list also shows that the temporary file of the atomic write is gone.
  EXPECT_EQ(Names(tmp / "Out"), (std::vector<std::string>{"Other", "ReadMe"}));
  EXPECT_EQ(Slurp(tmp / "Out/ReadMe"), "atomic");

  ASSERT_EQ(RenamePath(tmp / "out/OTHER", tmp / "out/README"), 0);
  EXPECT_EQ(Names(tmp / "Out"), (std::vector<std::string>{"ReadMe"}));
  EXPECT_EQ(Slurp(tmp / "Out/ReadMe"), "other");

  // A directory tree below an existing one in another case.
  ASSERT_EQ(MakeDirs(tmp / "OUT/sub/Deeper/"), 0);
  // A single Out proves that the missing levels were made below the existing directory and not in
  // a new OUT.
  EXPECT_EQ(Names(tmp.path()), (std::vector<std::string>{"Out"}));
  EXPECT_TRUE(IsDirectory(tmp / "Out/sub/Deeper"));
  EXPECT_EQ(MakeDirs(tmp / "out/SUB/deeper"), 0);  // all there already
  // ReadMe is a file in the middle of the path, so no level can be made below it.
  EXPECT_EQ(MakeDirs(tmp / "Out/ReadMe/x"), ENOTDIR);
}

TEST(ListDirTest, SortedByNameWithAttributes) {
  TempDir tmp;
  tmp.Put("b", "abc");
  tmp.Put("A", "");
  tmp.Put("c", "12345");
  ASSERT_EQ(MakeDir(tmp / "D"), 0);
  // The file is c on disk; this call and the next one also check that attributes are set through
  // another case.
  ASSERT_EQ(SetReadOnly(tmp / "C", true), 0);
  ASSERT_EQ(SetFileMTime(tmp / "B", 1000000000), 0);

  std::vector<DirEntry> e;
  ASSERT_EQ(ListDir(tmp.path(), &e), 0);
  ASSERT_EQ(e.size(), 4u);
  // The order is by byte value, capitals first: A, D, b, c. An order without regard to case would
  // give A, b, c, D.
  EXPECT_EQ(e[0].name, "A");
  EXPECT_EQ(e[1].name, "D");
  EXPECT_EQ(e[2].name, "b");
  EXPECT_EQ(e[3].name, "c");
  EXPECT_TRUE(e[1].is_dir);
  EXPECT_FALSE(e[1].is_regular);
  EXPECT_TRUE(e[2].is_regular);
  EXPECT_EQ(e[2].size, 3u);
  EXPECT_EQ(e[2].mtime, 1000000000);
  EXPECT_FALSE(e[2].read_only);
  EXPECT_TRUE(e[3].read_only);

  ASSERT_EQ(SetReadOnly(tmp / "c", false), 0);
  DirEntry st;
  ASSERT_TRUE(StatPath(tmp / "C", &st));
  // The entry carries the name stored on disk, not the spelling asked for.
  EXPECT_EQ(st.name, "c");
  EXPECT_FALSE(st.read_only);
  EXPECT_EQ(st.size, 5u);

  EXPECT_EQ(ListDir(tmp / "missing", &e), ENOENT);
  // e still held the four entries of the earlier listing, so a failed listing has to clear it.
  EXPECT_TRUE(e.empty());
  EXPECT_EQ(ListDir(tmp / "b", &e), ENOTDIR);
}

TEST(ListDirTest, KindsOnlyGiveTheNamesAndKindsOfTheFullListing) {
  TempDir tmp;
  tmp.Put("file", "abc");
  tmp.Put("Sub/inner", "");
  ASSERT_EQ(::symlink((tmp / "file").c_str(), (tmp / "to-file").c_str()), 0);
  ASSERT_EQ(::symlink((tmp / "Sub").c_str(), (tmp / "to-dir").c_str()), 0);
  // The target does not exist, so following this link fails; both listings must still agree on its
  // kind.
  ASSERT_EQ(::symlink((tmp / "none").c_str(), (tmp / "dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);

  std::vector<DirEntry> full, kinds;
  ASSERT_EQ(ListDir(tmp.path(), &full), 0);
  ASSERT_EQ(ListDirKinds(tmp.path(), &kinds), 0);
  // file, Sub, fifo and the three links; inner is not counted, since a listing does not descend.
  ASSERT_EQ(kinds.size(), 6u);
  ASSERT_EQ(kinds.size(), full.size());
  for (size_t i = 0; i < full.size(); ++i) {
    SCOPED_TRACE(full[i].name);
    // Comparing by index works because both listings come in the same order.
    EXPECT_EQ(kinds[i].name, full[i].name);
    EXPECT_EQ(kinds[i].is_dir, full[i].is_dir);
    EXPECT_EQ(kinds[i].is_regular, full[i].is_regular);
    EXPECT_EQ(kinds[i].is_symlink, full[i].is_symlink);
  }
  // The directory's own name in any case; errors as ListDir's.
  ASSERT_EQ(ListDirKinds(tmp / "SUB", &kinds), 0);
  ASSERT_EQ(kinds.size(), 1u);
  EXPECT_EQ(kinds[0].name, "inner");
  EXPECT_TRUE(kinds[0].is_regular);
  EXPECT_EQ(ListDirKinds(tmp / "missing", &kinds), ENOENT);
  EXPECT_TRUE(kinds.empty());
  EXPECT_EQ(ListDirKinds(tmp / "file", &kinds), ENOTDIR);
}

TEST(FileSystemTest, RenameWithoutReplacing) {
  TempDir tmp;
  tmp.Put("a", "first");
  tmp.Put("b", "second");
  Env* env = CurrentEnv();
  // Called on the Env directly, with paths taken as they are. The temporary directory's file
  // system must support the operation, since EINVAL or ENOSYS would fail the test.
  EXPECT_EQ(env->RenameNoReplace(tmp / "a", tmp / "b"), EEXIST);
  EXPECT_EQ(Slurp(tmp / "a"), "first");
  EXPECT_EQ(Slurp(tmp / "b"), "second");
  EXPECT_EQ(env->RenameNoReplace(tmp / "a", tmp / "c"), 0);
  EXPECT_FALSE(PathExists(tmp / "a"));
  EXPECT_EQ(Slurp(tmp / "c"), "first");
  EXPECT_EQ(env->RenameNoReplace(tmp / "a", tmp / "d"), ENOENT);
  // The new name is seen by the next look-up in another case.
  EXPECT_EQ(ResolveCase(tmp / "C"), tmp / "c");
}

TEST(FileSystemTest, PredicatesAndErrors) {
  TempDir tmp;
  tmp.Put("Dir/File.txt", "x");
  EXPECT_TRUE(PathExists(tmp / "dir/file.TXT"));
  EXPECT_TRUE(IsDirectory(tmp / "DIR"));
  EXPECT_FALSE(IsRegularFile(tmp / "DIR"));
  EXPECT_TRUE(IsRegularFile(tmp / "dir/FILE.txt"));
  EXPECT_FALSE(PathExists(tmp / "dir/none"));
  // A backslash is an ordinary character here, so this is one relative name looked for in the
  // current directory.
  EXPECT_FALSE(PathExists("C:\\FIDO\\IN"));

  EXPECT_EQ(MakeDir(tmp / "dir"), EEXIST);
  // File.txt is still inside; the directory can only go after the file is removed further down.
  EXPECT_EQ(RemoveDir(tmp / "dir"), ENOTEMPTY);
  EXPECT_EQ(RemoveFile(tmp / "dir/none"), ENOENT);
  EXPECT_EQ(RenamePath(tmp / "none", tmp / "x"), ENOENT);
  // Read-only files can be deleted, as DOS programs here expect.
  ASSERT_EQ(SetReadOnly(tmp / "dir/file.txt", true), 0);
  // Deleting a name needs write permission on the directory, not on the file.
  EXPECT_EQ(RemoveFile(tmp / "DIR/FILE.TXT"), 0);
  EXPECT_EQ(RemoveDir(tmp / "dIr"), 0);
  EXPECT_FALSE(PathExists(tmp / "Dir"));
}

TEST(FileSystemTest, LStatSeesLinksAndSecondNames) {
  TempDir tmp;
  tmp.Put("plain", "x");
  ASSERT_EQ(::symlink((tmp / "plain").c_str(), (tmp / "Link").c_str()), 0);
  ASSERT_EQ(::link((tmp / "plain").c_str(), (tmp / "hard").c_str()), 0);
  tmp.Put("single", "y");

  DirEntry e;
  ASSERT_TRUE(LStatPath(tmp / "LINK", &e));
  EXPECT_TRUE(e.is_symlink);
  EXPECT_FALSE(e.is_regular);
  ASSERT_TRUE(StatPath(tmp / "link", &e));  // Stat follows the link
  EXPECT_TRUE(e.is_regular);
  EXPECT_FALSE(e.is_symlink);
  // plain and hard are two names of one file; the symbolic link is a file of its own and adds
  // nothing to the count.
  EXPECT_EQ(e.links, 2u);
  ASSERT_TRUE(LStatPath(tmp / "single", &e));
  EXPECT_TRUE(e.is_regular && !e.is_symlink);
  EXPECT_EQ(e.links, 1u);
  EXPECT_FALSE(LStatPath(tmp / "none", &e));
}

TEST(FileSystemTest, SameFileSystemAndFreeSpace) {
  TempDir tmp;
  tmp.Put("sub/f", "x");
  EXPECT_TRUE(SameFileSystem(tmp / "sub/f", tmp.path()));
  // The second component does not exist yet, so the answer has to come from the directory it would
  // lie in.
  EXPECT_TRUE(SameFileSystem(tmp / "SUB/not-yet-there", tmp / "sub/f"));
  // /proc is a mount of its own, so it differs from the temporary directory's file system.
  EXPECT_FALSE(SameFileSystem(tmp.path(), "/proc/self"));
  EXPECT_GT(FreeSpace(tmp.path()), 0);
  // A missing path gives -1, not the free space of the nearest directory that exists.
  EXPECT_EQ(FreeSpace(tmp / "no/such/dir"), -1);
}

TEST(FileSystemTest, CheckAccessWritesNothing) {
  TempDir tmp;
  tmp.Put("Dir/f", "x");
  ::chmod((tmp / "Dir/f").c_str(), 0444);
  EXPECT_EQ(CheckAccess(tmp / "dir", true), 0);  // found without regard to case
  EXPECT_EQ(CheckAccess(tmp / "Dir/f", false), 0);
  // Root may write where the mode bits say no.
  EXPECT_EQ(CheckAccess(tmp / "Dir/f", true), ::geteuid() == 0 ? 0 : EACCES);
  EXPECT_EQ(CheckAccess(tmp / "none", false), ENOENT);
  std::vector<DirEntry> entries;
  ASSERT_EQ(ListDir(tmp / "Dir", &entries), 0);
  // Only f is there, so the checks for writing left no trial file behind.
  EXPECT_EQ(entries.size(), 1u);
}

TEST(FileSystemTest, CurrentDirAbsolutePathAndProgramDir) {
  TempDir tmp;
  tmp.Put("Work/x", "");
  CwdGuard guard;
  std::filesystem::current_path(tmp / "Work");
  // getcwd gives a path without symbolic links, so the expected value is made canonical in case
  // the temporary directory is reached through one.
  const std::string cwd = std::filesystem::canonical(tmp / "Work").string();
  EXPECT_EQ(CurrentDir(), cwd);
  EXPECT_EQ(AbsolutePathOf("a/b"), cwd + "/a/b");
  EXPECT_EQ(AbsolutePathOf("/x/y"), "/x/y");
  EXPECT_EQ(AbsolutePathOf(""), cwd);

  const std::string dir = ProgramDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  // Ties the test to the name of its executable: it passes only when built as platform_tests.
  EXPECT_TRUE(IsRegularFile(dir + "platform_tests"));
}

}  // namespace
}  // namespace corvel
