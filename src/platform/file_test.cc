/*
 * Exercises the file layer on real files in a temporary folder: transfers, batched closing, moving
 * a descriptor to a high number, the atomic rewrite, removal of leftovers and permission limits.
 * Failures that a healthy disk would not give come from small Env subclasses that override one or
 * two calls and inherit the rest. ScopedEnv puts such an object in force for a block, where File
 * and WriteFileAtomic reach it through CurrentEnv(). Outcomes are then read back with stat, fcntl
 * and folder listings. Several tests pass a name in another case than the one on disk, so the
 * lookup of existing spellings is covered too.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/host.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

// A failed listing yields one impossible name, so a comparison with the expected names fails
// instead of passing on an empty list.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<DirEntry> entries;
  std::vector<std::string> names;
  if (ListDir(dir, &entries) != 0) return {"<error>"};
  for (const DirEntry& e : entries) names.push_back(e.name);
  return names;
}

// Moves at most `chunk` bytes per call and, once `budget` bytes were written,
// fails with ENOSPC (or reports 0 bytes written when zero_at_full).
class TrickleEnv : public Env {
 public:
  size_t chunk = 3;
  // The largest size_t stands for no limit: it never wins the min() in Write, and the tests write
  // far too little to use it up.
  size_t budget = static_cast<size_t>(-1);
  bool zero_at_full = false;

  ssize_t Write(int fd, const void* buf, size_t len) override {
    if (budget == 0) {
      if (zero_at_full) return 0;
      errno = ENOSPC;
      return -1;
    }
    len = std::min({len, chunk, budget});
    ssize_t n = Env::Write(fd, buf, len);
    // Only bytes that reached the file count. With a budget of 10 and a chunk of 4099, the first
    // call writes 10 bytes and the next one meets the full disk.
    if (n > 0) budget -= static_cast<size_t>(n);
    return n;
  }
  ssize_t Read(int fd, void* buf, size_t len) override {
    return Env::Read(fd, buf, std::min(len, chunk));
  }
};

// Rename is the step after the temporary is written and closed, so failing it shows the cleanup of
// a complete temporary. Like the real call it returns the error code; errno is not used.
class FailingRenameEnv : public Env {
 public:
  int Rename(const std::string&, const std::string&) override { return EIO; }
};

TEST(FileTest, ModesReadWriteSeekAndSize) {
  TempDir tmp;
  const std::string p = tmp / "data.bin";
  File f;
  EXPECT_EQ(f.Open(p, File::kRead), ENOENT);
  EXPECT_FALSE(f.is_open());
  // kReadWrite opens without O_CREAT, so a missing file stays missing.
  EXPECT_EQ(f.Open(p, File::kReadWrite), ENOENT);

  ASSERT_EQ(f.Open(p, File::kWrite), 0);
  ASSERT_EQ(f.Write("hello"), 0);
  EXPECT_EQ(f.Size(), 5);
  ASSERT_EQ(f.Close(), 0);
  EXPECT_FALSE(f.is_open());

  ASSERT_EQ(f.Open(p, File::kAppend), 0);
  ASSERT_EQ(f.Write(std::string(" world")), 0);
  f.Close();
  EXPECT_EQ(Slurp(p), "hello world");

  ASSERT_EQ(f.Open(p, File::kReadWrite), 0);
  ASSERT_EQ(f.Seek(6), 0);
  ASSERT_EQ(f.Write("W"), 0);
  ASSERT_EQ(f.Seek(0), 0);
  char buf[32];
  size_t got = 0;
  ASSERT_EQ(f.Read(buf, sizeof buf, &got), 0);
  EXPECT_EQ(std::string(buf, got), "hello World");
  // At the end of the file Read succeeds with got at 0; the end is not an error.
  ASSERT_EQ(f.Read(buf, sizeof buf, &got), 0);
  EXPECT_EQ(got, 0u);

  // kWrite truncates; kCreateNew refuses an existing name in any case.
  File g;
  // The name is first resolved to the existing data.bin, and O_EXCL then refuses it.
  EXPECT_EQ(g.Open(tmp / "DATA.BIN", File::kCreateNew), EEXIST);
  ASSERT_EQ(g.Open(tmp / "new.bin", File::kCreateNew), 0);
  ASSERT_EQ(g.Open(p, File::kWrite), 0);  // reopening closes the previous one
  EXPECT_EQ(g.Size(), 0);

  // Moving hands the descriptor over; the source is closed.
  File h(std::move(g));
  EXPECT_FALSE(g.is_open());
  EXPECT_TRUE(h.is_open());
  EXPECT_EQ(g.Write("x"), EBADF);
  // f still holds the descriptor from the kReadWrite open; the assignment closes that one before
  // it takes over h's.
  f = std::move(h);
  EXPECT_TRUE(f.is_open());
}

TEST(FileTest, ShortTransfersAreCompletedAndDiskFullIsReported) {
  TempDir tmp;
  std::string big(200000, '\0');
  // i * 7 alone would repeat every 256 bytes; the i / 251 term shifts the pattern, so a chunk
  // written twice or left out shows up in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);

  TrickleEnv env;
  // 200000 bytes now take 49 writes: 48 of 4099 bytes and a last one of 3248.
  env.chunk = 4099;
  {
    ScopedEnv scoped(&env);
    File f;
    ASSERT_EQ(f.Open(tmp / "big", File::kWrite), 0);
    ASSERT_EQ(f.Write(big), 0);
    f.Close();
    std::string back;
    ASSERT_TRUE(ReadWholeFile(tmp / "BIG", &back));
    EXPECT_TRUE(back == big);
    // ReadSome is one call: what that call gave; Read goes on to len.
    std::string buf(10000, '\0');
    size_t got = 0;
    ASSERT_EQ(f.Open(tmp / "big", File::kRead), 0);
    ASSERT_EQ(f.ReadSome(buf.data(), buf.size(), &got), 0);
    EXPECT_EQ(got, 4099u);
    ASSERT_EQ(f.Read(buf.data(), buf.size(), &got), 0);
    EXPECT_EQ(got, buf.size());
    // ReadSome moved the file position to 4099, so Read starts there and needs three calls for its
    // 10000 bytes: 4099, 4099 and 1802.
    EXPECT_EQ(buf, big.substr(4099, buf.size()));
    f.Close();

    env.budget = 10;
    ASSERT_EQ(f.Open(tmp / "full", File::kWrite), 0);
    EXPECT_EQ(f.Write(big), ENOSPC);
    // A write that reports 0 bytes sets no errno. WriteAll has to turn it into ENOSPC itself, or
    // it would repeat the call forever.
    env.budget = 0;
    env.zero_at_full = true;
    EXPECT_EQ(f.Write("more"), ENOSPC);
  }
  // The old contents show that the output is cleared even when the open fails.
  std::string none = "stale";
  EXPECT_FALSE(ReadWholeFile(tmp / "missing", &none));
  EXPECT_TRUE(none.empty());
  std::string empty = "stale";
  tmp.Put("empty", "");
  EXPECT_TRUE(ReadWholeFile(tmp / "empty", &empty));
  EXPECT_TRUE(empty.empty());
}

// Tells only that the number is in use, not by which file: a closed number may already belong to a
// later open.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(CloseBatchTest, LocalAndMemoryFileSystemsOnly) {
  EXPECT_FALSE(CloseCannotFail("/proc"));
  EXPECT_FALSE(CloseCannotFail("/no/such/dir"));
  struct statfs fs {};
  if (::statfs("/dev/shm", &fs) == 0 && fs.f_type == 0x01021994) {
    EXPECT_TRUE(CloseCannotFail("/dev/shm"));
  }
}

// Files written in turn, each followed by one the batch does not get (open
// between them): the batch closes its own, in runs of consecutive numbers,
// and never one of the others. In a folder whose close may fail each file
// is closed at once.
TEST(CloseBatchTest, ClosesItsOwnDescriptorsOnlyAndKeepsTheContents) {
  TempDir tmp;
  // A folder where closing is put off, when this machine has one.
  std::string dir = tmp.path();
  if (!CloseCannotFail(dir) && CloseCannotFail("/dev/shm")) {
    char tmpl[] = "/dev/shm/corvel-test-XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) dir = tmpl;
  }
  const bool defers = CloseCannotFail(dir);
  // open() gives the lowest free number, so each /dev/null descriptor tends to land between two of
  // the batch. A close_range across such a gap would close a descriptor in others.
  std::vector<int> given, others;
  {
    CloseBatch batch;
    for (int i = 0; i < 150; ++i) {
      File f;
      const std::string path = dir + "/t" + std::to_string(i);
      ASSERT_EQ(f.Open(path, File::kCreateNewAsWritten), 0);
      ASSERT_EQ(f.Write("text " + std::to_string(i)), 0);
      // Noted before the batch takes the file, because a deferred or direct close leaves f without
      // its number.
      given.push_back(f.fd());
      EXPECT_EQ(batch.Close(f, dir), 0);
      EXPECT_FALSE(f.is_open());
      EXPECT_LE(batch.held(), CloseBatch::kMaxHeld);
      // A full batch is emptied before the new descriptor is added, so at least this one is held
      // after each deferred close.
      EXPECT_EQ(batch.held() > 0, defers);
      // Every third file keeps one of the others between two of ours.
      if (i % 3 == 0) others.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    if (defers) {
      EXPECT_TRUE(IsOpen(given.back()));
    }
  }
  for (int fd : others) {
    EXPECT_TRUE(IsOpen(fd)) << fd;
    ::close(fd);
  }
  for (int i = 0; i < 150; ++i) {
    EXPECT_EQ(Slurp(dir + "/t" + std::to_string(i)), "text " + std::to_string(i));
  }
  // Closed: the numbers are free again (the others took some of them).
  for (int fd : given) {
    if (std::find(others.begin(), others.end(), fd) == others.end()) {
      EXPECT_FALSE(IsOpen(fd)) << fd;
    }
  }
  // Only the folder made under /dev/shm needs removing here; tmp does not know about it.
  if (dir != tmp.path()) std::filesystem::remove_all(dir);
}

TEST(MoveAsideTest, AboveTheNumbersInUseWhenTheLimitAllows) {
  TempDir tmp;
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct Case {
    rlim_t limit;
    bool moved;
  } cases[] = {{256, false}, {std::max<rlim_t>(saved.rlim_cur, 1024), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    if (c.limit > saved.rlim_max) continue;  // cannot be raised here
    struct rlimit l = saved;
    l.rlim_cur = c.limit;
    // MoveAside reads the limit when it is called, so the limit is changed first and put back
    // straight after the move.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &l), 0);
    File f;
    ASSERT_EQ(f.Open(tmp / "kept", File::kAppend), 0);
    const int before = f.fd();
    f.MoveAside();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    if (c.moved) {
      EXPECT_GE(f.fd(), 512);
      EXPECT_FALSE(IsOpen(before));  // free for the next file
      // A plain duplicate would lose close-on-exec, and a program started later would inherit the
      // file.
      EXPECT_NE(::fcntl(f.fd(), F_GETFD) & FD_CLOEXEC, 0);
    } else {
      EXPECT_EQ(f.fd(), before);
    }
    ASSERT_EQ(f.Write("line\n"), 0);
    ASSERT_EQ(f.Close(), 0);
  }
  EXPECT_EQ(Slurp(tmp / "kept"), "line\nline\n");
}

TEST(WriteFileAtomicTest, ReplacesTheFileAndKeepsItsMode) {
  TempDir tmp;
  ASSERT_EQ(WriteFileAtomic(tmp / "areas.cfg", "first\r\n"), 0);
  EXPECT_EQ(Slurp(tmp / "areas.cfg"), "first\r\n");
  ::chmod((tmp / "areas.cfg").c_str(), 0640);

  // The upper-case name resolves to areas.cfg, so the old file is replaced and the listing below
  // still has a single entry.
  ASSERT_EQ(WriteFileAtomic(tmp / "AREAS.CFG", "second"), 0);
  EXPECT_EQ(Slurp(tmp / "areas.cfg"), "second");
  struct stat st;
  ASSERT_EQ(::stat((tmp / "areas.cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"areas.cfg"});

  // Creating the temporary fails with ENOENT; only EEXIST leads to another attempt with a new
  // number.
  EXPECT_EQ(WriteFileAtomic(tmp / "no/dir/x", "x"), ENOENT);
  EXPECT_NE(WriteFileAtomic(tmp.path() + "/", "x"), 0);
}

TEST(WriteFileAtomicTest, FailureLeavesTheOldFileAndNoTemporary) {
  TempDir tmp;
  tmp.Put("nodes.cfg", "old contents");

  FailingRenameEnv no_rename;
  {
    ScopedEnv scoped(&no_rename);
    EXPECT_EQ(WriteFileAtomic(tmp / "nodes.cfg", "new contents"), EIO);
  }
  EXPECT_EQ(Slurp(tmp / "nodes.cfg"), "old contents");
  EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"nodes.cfg"});

  TrickleEnv full;
  // Five of the twelve bytes reach the temporary before the disk is full. The old file is not
  // opened for writing, so it stays whole.
  full.budget = 5;
  {
    ScopedEnv scoped(&full);
    EXPECT_EQ(WriteFileAtomic(tmp / "nodes.cfg", "new contents"), ENOSPC);
  }
  EXPECT_EQ(Slurp(tmp / "nodes.cfg"), "old contents");
  EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"nodes.cfg"});
}

// Records the mode and owner of a file when its first byte is written, and
// can refuse a change of owner as an unprivileged process meets it.
class FirstWriteEnv : public Env {
 public:
  int chown_error = 0;
  bool seen = false;
  struct stat at_first_write {};

  ssize_t Write(int fd, const void* buf, size_t len) override {
    // Looks before passing the bytes on, so the recorded state is that of the still empty
    // temporary.
    if (!seen) seen = ::fstat(fd, &at_first_write) == 0;
    return Env::Write(fd, buf, len);
  }
  int ChangeOwnerFd(int fd, int uid, int gid) override {
    return chown_error != 0 ? chown_error : Env::ChangeOwnerFd(fd, uid, gid);
  }
};

TEST(WriteFileAtomicTest, TemporaryHasTheFinalModeAndOwnerBeforeTheFirstByte) {
  TempDir tmp;
  tmp.Put("nodes.cfg", "Password: secret\n");
  const std::string path = tmp / "nodes.cfg";
  ::chmod(path.c_str(), 0600);
  // As root the file is given to another user; otherwise it stays ours.
  const bool root = ::geteuid() == 0;
  // The temporary is created as root's own, so finding 4242 and 4343 on it proves that the owner
  // was changed before the data came.
  const uid_t uid = root ? 4242 : ::geteuid();
  const gid_t gid = root ? 4343 : ::getegid();
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
  }

  FirstWriteEnv env;
  {
    ScopedEnv scoped(&env);
    ASSERT_EQ(WriteFileAtomic(path, "Password: other\n"), 0);
  }
  ASSERT_TRUE(env.seen);
  EXPECT_EQ(env.at_first_write.st_mode & 07777, 0600u);
  EXPECT_EQ(env.at_first_write.st_uid, uid);
  EXPECT_EQ(env.at_first_write.st_gid, gid);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, uid);
  EXPECT_EQ(Slurp(path), "Password: other\n");

  // A process that may not give files away keeps the rewrite, private.
  FirstWriteEnv unprivileged;
  // WriteFileAtomic treats EPERM from the change of owner as success and still sets the mode;
  // another error would end the rewrite.
  unprivileged.chown_error = EPERM;
  {
    ScopedEnv scoped(&unprivileged);
    ASSERT_EQ(WriteFileAtomic(path, "third\n"), 0);
  }
  EXPECT_EQ(unprivileged.at_first_write.st_mode & 07777, 0600u);
  EXPECT_EQ(Slurp(path), "third\n");
  EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"nodes.cfg"});
}

TEST(WriteFileAtomicTest, LeftoverTemporariesOfEndedProcessesAreRemoved) {
  TempDir tmp;
  // The child is waited for because an ended process keeps its id until then. Its id afterwards
  // stands for a crashed run, while our own stands for a live one.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(child);
  const std::string live = std::to_string(::getpid());
  // Only the first two qualify. The others have a live owner, an owner that is not a number, no
  // counter, no leading dot, or an unrelated name, which leaves five of seven files.
  for (const std::string& name : std::vector<std::string>{
           ".corvel." + dead + ".1.tmp", ".corvel." + dead + ".17.tmp",
           ".corvel." + live + ".2.tmp", ".corvel.x.1.tmp", ".corvel." + dead + ".tmp",
           "corvel." + dead + ".1.tmp", std::string("nodes.cfg")}) {
    tmp.Put(name, "x");
  }
  std::vector<std::string> removed;
  ASSERT_EQ(RemoveLeftoverTemps(tmp.path(), &removed), 0);
  // The order of a folder listing is not fixed, so both sides are compared sorted.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{tmp / (".corvel." + dead + ".1.tmp"),
                                               tmp / (".corvel." + dead + ".17.tmp")}));
  EXPECT_EQ(Names(tmp.path()).size(), 5u);
  EXPECT_EQ(RemoveLeftoverTemps(tmp / "missing", &removed), ENOENT);
}

TEST(LimitPermissionsTest, ClearsOnlyBitsOutsideTheAllowedSet) {
  TempDir tmp;
  const struct {
    // The result is before & 0640: 0755 becomes 0640, while 0400 stays 0400 because allowed bits
    // that were off are not switched on.
    mode_t before, after;
  } cases[] = {{0644, 0640}, {0666, 0640}, {0600, 0600}, {0640, 0640}, {0755, 0640}, {0400, 0400}};
  for (const auto& c : cases) {
    tmp.Put("a.tic", "Pw secret\r\n");
    ::chmod((tmp / "a.tic").c_str(), c.before);
    EXPECT_EQ(LimitPermissions(tmp / "A.TIC", 0640), 0);
    struct stat st;
    ASSERT_EQ(::stat((tmp / "a.tic").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << c.before;
  }
  EXPECT_EQ(LimitPermissions(tmp / "none", 0640), ENOENT);
}

}  // namespace
}  // namespace corvel
