/*
 * Exercises the run lock, busy flags, byte-range locks and stop signals on real files and, where
 * exclusion or the death of a process matters, with forked children. Child steps such a process
 * through two pipes and brings its result back as a number. Checks made inside a child end it with
 * a distinct exit code, because a failed expectation there would not reach the parent's test
 * result. Races and disk errors come from Env subclasses that are put in place for one scope.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

// A child process that runs `body` when told to start and reports its result
// as its exit code; the parent steps it with Go().
class Child {
 public:
  // The fork happens in the constructor, so the child starts at once with a copy of everything
  // body captured. It leaves through _exit and never returns into the test, so the parent's
  // objects are not destroyed twice; only body's own locals are, when body returns. If a pipe or
  // the fork fails, pid_ stays or becomes -1 and started() is false.
  template <typename Fn>
  explicit Child(Fn body) {
    if (::pipe(to_child_) != 0 || ::pipe(to_parent_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to_child_[1]);
      ::close(to_parent_[0]);
      body(this);
      ::_exit(0);
    }
    ::close(to_child_[0]);
    ::close(to_parent_[1]);
  }
  ~Child() { Wait(); }

  // Child side.
  void Signal() { (void)!::write(to_parent_[1], "s", 1); }
  // Returns on a byte or at end of file alike, so the caller can't tell Go() from a parent that
  // went away.
  void AwaitParent() {
    char c;
    (void)!::read(to_child_[0], &c, 1);
  }
  // Parent side.
  bool AwaitSignal() {
    // A child that ends before Signal() gives end of file here, hence false and not a hang. This
    // needs the parent's own copy of the write end closed, as the constructor does.
    char c;
    return ::read(to_parent_[0], &c, 1) == 1;
  }
  void Go() { (void)!::write(to_child_[1], "g", 1); }
  // Reaps the child and closes the parent's pipe ends afterwards. A child blocked in AwaitParent()
  // must get Go() or a signal first, since its pipe is still open while waitpid waits.
  int Wait() {
    // Not started, or already reaped: the destructor after an explicit Wait() ends here.
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    ::close(to_child_[1]);
    ::close(to_parent_[0]);
    // An exit code of 2 stays 2, while death by SIGTERM (15) gives 115, so the two can't be
    // confused as long as bodies use small codes.
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    return code_;
  }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int code_ = -1;
  // In both pairs index 0 is the read end and index 1 the write end; each side closes the two ends
  // it doesn't use.
  int to_child_[2] = {-1, -1};
  int to_parent_[2] = {-1, -1};
};

TEST(RunLockTest, SecondProcessIsRefusedUntilTheHolderReleases) {
  TempDir tmp;
  const std::string path = tmp / "corvel.bsy";
  Child holder([&](Child* self) {
    RunLock lock;
    if (!lock.Acquire(path)) ::_exit(1);
    self->Signal();
    self->AwaitParent();
    lock.Release();
    ::_exit(PathExists(path) ? 2 : 0);
  });
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(holder.AwaitSignal());

  RunLock second;
  // Acquire resolves the case of the name first, so this meets the holder's existing file. Without
  // that, a case-sensitive file system would give it a second file and a lock of its own.
  EXPECT_FALSE(second.Acquire(tmp / "CORVEL.BSY"));
  EXPECT_FALSE(second.held());
  EXPECT_TRUE(PathExists(path));  // the other run's file is left alone

  holder.Go();
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_FALSE(PathExists(path));

  ASSERT_TRUE(second.Acquire(path));
  EXPECT_TRUE(second.held());
  EXPECT_EQ(second.path(), path);
  // flock belongs to the open file and not to the process, so a separate open conflicts even here.
  RunLock third;  // a second open file in the same process is refused too
  EXPECT_FALSE(third.Acquire(path));
  second.Release();
  EXPECT_FALSE(second.held());
  EXPECT_FALSE(PathExists(path));

  EXPECT_FALSE(third.Acquire(tmp / "no/dir/corvel.bsy"));
}

// Between our open and our flock, the previous holder deletes the file and a
// third run creates a new one: we must lock the file the path names.
class RacingEnv : public Env {
 public:
  int opens = 0;
  int Open(const std::string& path, int flags, int mode) override {
    int fd = Env::Open(path, flags, mode);
    // Only the first open is raced. The replacement goes through Env::Open directly and so isn't
    // counted, and as the deleted file is still open in fd, the new one can't get its inode
    // number.
    if (++opens == 1) {
      ::unlink(path.c_str());
      ::close(Env::Open(path, O_WRONLY | O_CREAT, 0666));
    }
    return fd;
  }
};

TEST(RunLockTest, LockingADeletedFileStartsOver) {
  TempDir tmp;
  const std::string path = tmp / "corvel.bsy";
  RacingEnv env;
  RunLock lock;
  {
    ScopedEnv scoped(&env);
    ASSERT_TRUE(lock.Acquire(path));
  }
  // The first open locked the deleted file, whose inode differs from the one at the path; the
  // second matched.
  EXPECT_EQ(env.opens, 2);
  // A refusal here shows that the lock sits on the file the path names now, not on the deleted
  // one.
  RunLock other;
  EXPECT_FALSE(other.Acquire(path));
}

TEST(RunLockTest, FaultPathReleasesHeldLocks) {
  TempDir tmp;
  RunLock lock;
  ASSERT_TRUE(lock.Acquire(tmp / "corvel.bsy"));
  // Release() also resets the lock's descriptor, so the destructor later finds nothing to do.
  ReleaseHeldRunLocks();
  EXPECT_FALSE(lock.held());
  EXPECT_FALSE(PathExists(tmp / "corvel.bsy"));
}

TEST(BusyFlagTest, ExclusiveHoldsPidAndIsRemovedByItsOwnerOnly) {
  TempDir tmp;
  const std::string path = tmp / "139c0001.bsy";
  {
    BusyFlag flag;
    ASSERT_EQ(flag.Create(path), 0);
    EXPECT_TRUE(flag.held());
    EXPECT_EQ(Slurp(path), OwnBusyFlagText());
    {
      BusyFlag again;
      // Without a StaleFlag argument Create doesn't judge the existing flag at all.
      EXPECT_EQ(again.Create(path), EEXIST);
      EXPECT_FALSE(again.held());
    }
    EXPECT_TRUE(PathExists(path));  // the refused one deleted nothing
    flag.Remove();
    EXPECT_FALSE(flag.held());
    EXPECT_FALSE(PathExists(path));
    ASSERT_EQ(flag.Create(path), 0);
  }
  EXPECT_FALSE(PathExists(path));  // destructor

  // A mailer's flag, in any case, means busy and is never touched.
  tmp.Put("139C0002.BSY", "binkd");
  {
    BusyFlag flag;
    EXPECT_EQ(flag.Create(tmp / "139c0002.bsy"), EEXIST);
  }
  EXPECT_EQ(Slurp(tmp / "139C0002.BSY"), "binkd");

  BusyFlag nowhere;
  // A missing directory is reported as it is: ENOENT on the private name doesn't lead to the
  // attempt to create the flag directly.
  EXPECT_EQ(nowhere.Create(tmp / "no/dir/x.bsy"), ENOENT);
}

class FullDiskEnv : public Env {
 public:
  // The private file is already open when this fails, so Create has to remove it and must not link
  // it to the flag's name.
  ssize_t Write(int, const void*, size_t) override {
    errno = ENOSPC;
    return -1;
  }
};

TEST(BusyFlagTest, FailedWriteLeavesNoFlag) {
  TempDir tmp;
  FullDiskEnv env;
  BusyFlag flag;
  {
    ScopedEnv scoped(&env);
    EXPECT_EQ(flag.Create(tmp / "x.bsy"), ENOSPC);
  }
  EXPECT_FALSE(flag.held());
  EXPECT_FALSE(PathExists(tmp / "x.bsy"));
}

TEST(BusyFlagTest, FaultPathRemovesEveryHeldFlag) {
  TempDir tmp;
  BusyFlag a, c;
  // New flags go to the front of the list, which makes it c, b, a. Dropping b must join c and a,
  // or the walk below would lose a.
  auto b = std::make_unique<BusyFlag>();
  ASSERT_EQ(a.Create(tmp / "a.bsy"), 0);
  ASSERT_EQ(b->Create(tmp / "b.bsy"), 0);
  ASSERT_EQ(c.Create(tmp / "c.bsy"), 0);
  b.reset();  // dropped from the middle of the registry
  EXPECT_FALSE(PathExists(tmp / "b.bsy"));
  RemoveHeldBusyFlags();
  EXPECT_FALSE(a.held());
  EXPECT_FALSE(c.held());
  EXPECT_FALSE(PathExists(tmp / "a.bsy"));
  EXPECT_FALSE(PathExists(tmp / "c.bsy"));
  RemoveHeldBusyFlags();  // nothing left: harmless
}

TEST(LockRegionTest, ExcludesOtherProcessesUntilUnlocked) {
  TempDir tmp;
  tmp.Put("base.jhr", "JAM header");
  File f;
  ASSERT_EQ(f.Open(tmp / "base.jhr", File::kReadWrite), 0);
  ASSERT_TRUE(LockRegion(f.fd(), 0, 1));

  // These locks belong to the process, so a second try from this one would succeed; a forked child
  // doesn't inherit them and sees the conflict. Its result is 0 for locked, 1 for refused and 2
  // when the file didn't open.
  auto try_lock = [&](int offset) {
    Child other([&](Child*) {
      File g;
      if (g.Open(tmp / "base.jhr", File::kReadWrite) != 0) ::_exit(2);
      ::_exit(LockRegion(g.fd(), offset, 1) ? 0 : 1);
    });
    return other.Wait();
  };
  EXPECT_EQ(try_lock(0), 1);
  EXPECT_EQ(try_lock(1), 0);  // another byte is free
  ASSERT_TRUE(UnlockRegion(f.fd(), 0, 1));
  EXPECT_EQ(try_lock(0), 0);
  EXPECT_FALSE(LockRegion(-1, 0, 1));
}

TEST(BusyFlagTest, StopSignalRemovesFlagsAndLocksThenEndsTheProcess) {
  TempDir tmp;
  BusyFlag before;  // the parent's flag makes its id line first
  // The child must forget both the cached text and the list of held flags at the fork. Otherwise
  // its flag would carry the parent's id, and its cleanup would delete parent.bsy, which the last
  // line checks.
  ASSERT_EQ(before.Create(tmp / "parent.bsy"), 0);
  const std::string flag = tmp / "139c0001.bsy";
  const std::string lock = tmp / "corvel.bsy";
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    Child child([&](Child* self) {
      // Installed in the child only, so the test process keeps its own signal handling.
      InstallFaultHandler(nullptr);
      BusyFlag held;
      RunLock run;
      if (held.Create(flag) != 0 || !run.Acquire(lock)) ::_exit(1);
      // The flag names the child, not the parent it was forked from.
      if (Slurp(flag) != OwnBusyFlagText() ||
          OwnBusyFlagText().rfind(std::to_string(::getpid()) + "\n", 0) != 0) {
        ::_exit(2);
      }
      self->Signal();
      self->AwaitParent();
      ::_exit(3);
    });
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.AwaitSignal());
    EXPECT_TRUE(PathExists(flag));
    EXPECT_TRUE(PathExists(lock));
    ::kill(child.pid(), sig);
    // The process must die of the signal itself after the cleanup; an ordinary exit would give a
    // code without the 100.
    EXPECT_EQ(child.Wait(), 100 + sig);
    EXPECT_FALSE(PathExists(flag));
    EXPECT_FALSE(PathExists(lock));
  }
  EXPECT_EQ(Slurp(tmp / "parent.bsy"), OwnBusyFlagText());
}

// The id of a process that has ended (and been reaped).
int DeadPid() {
  // Reaping matters: until waitpid returns, the ended child still occupies its id.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return static_cast<int>(pid);
}

// Our flag's text with the process id, and the values of its second line
// named in changes ("boot=x" replaces the boot), changed.
std::string OurFlagWith(const std::string& pid, const std::vector<std::string>& changes) {
  const std::string own = OwnBusyFlagText();
  std::string mark = own.substr(own.find('\n') + 1);
  for (const std::string& change : changes) {
    // The leading space makes the key match a whole word. The value ends at a space, or at the
    // line feed for the last word. With " boot=abc " at 0, end is 9 and the 8 characters
    // "boot=abc" are replaced, leaving the space. The key must exist in the line.
    const std::string key = " " + change.substr(0, change.find('=') + 1);
    const size_t at = mark.find(key);
    const size_t end = mark.find_first_of(" \n", at + key.size());
    mark.replace(at + 1, end - at - 1, change);
  }
  return pid + "\n" + mark;
}

TEST(BusyFlagTest, OurFlagNamesTheProcessItsHostBootAndNamespace) {
  const std::string text = OwnBusyFlagText();
  const std::string pid = std::to_string(::getpid());
  ASSERT_EQ(text.rfind(pid + "\n", 0), 0u) << text;  // the id first, as binkd writes it
  const std::string mark = text.substr(pid.size() + 1);
  EXPECT_EQ(mark.rfind("corvel start=" + CurrentEnv()->ProcessStartTime(::getpid()) + " pidns=", 0),
            0u)
      << mark;
  for (const char* key : {" boot=", " machine=", " host="}) {
    EXPECT_NE(mark.find(key), std::string::npos) << key;
  }
  EXPECT_EQ(mark.back(), '\n');
  EXPECT_EQ(std::count(mark.begin(), mark.end(), '\n'), 1);
  // No such process: no start time.
  EXPECT_EQ(CurrentEnv()->ProcessStartTime(0), "");
}

TEST(BusyFlagTest, OnlyDeadFlagsOfOursAreTakenOverUnlessTheSysopNamesAnAge) {
  TempDir tmp;
  const std::string dead = std::to_string(DeadPid());
  // The parent process is alive and isn't us, so its flag is judged by start time and not by our
  // own list.
  const std::string live = std::to_string(::getppid());
  const std::string live_start = CurrentEnv()->ProcessStartTime(::getppid());
  const std::string ours_dead = OurFlagWith(dead, {});
  constexpr int64_t kDay = 24 * 3600;
  struct Case {
    const char* name;
    std::string content;
    int64_t age;         // seconds
    // Zero turns the age rule off, so a foreign flag 30 days old stays. With 3600, an age of 7200
    // is taken over and one of 600 is not.
    int64_t max_age;     // the rule
    std::string reason;  // "" = busy, the flag stays
  } cases[] = {
      {"ours, process gone", ours_dead, 0, 0, "process " + dead + " is gone"},
      {"ours, process alive", OurFlagWith(live, {"start=" + live_start}), 7 * kDay, 0, ""},
      {"ours, id taken by a later process", OurFlagWith(live, {"start=1"}), 0, 0,
       "its id is another process's now"},
      {"ours, earlier boot", OurFlagWith(live, {"boot=0-earlier"}), 0, 0, "earlier boot"},
      {"ours, another host", OurFlagWith(dead, {"machine=elsewhere", "host=elsewhere"}), kDay, 0,
       ""},
      {"ours, same host name, another machine", OurFlagWith(dead, {"machine=elsewhere"}), 0, 0, ""},
      {"ours, another pid namespace", OurFlagWith(dead, {"pidns=1"}), 0, 0, ""},
      {"ours, another host, older than the rule", OurFlagWith(dead, {"machine=elsewhere"}), 7200,
       3600, "older than 3600 seconds"},
      {"binkd's, process gone", dead + "\n", kDay, 0, ""},
      {"binkd's, process gone, older than the rule", dead + "\n", 7200, 3600,
       "older than 3600 seconds"},
      {"binkd's, younger than the rule", dead + "\n", 600, 3600, ""},
      {"empty, days old", "", 30 * kDay, 0, ""},
      {"empty, older than the rule", "", 7200, 3600, "older than 3600 seconds"},
      {"a sysop's hold flag", "hold\n", 30 * kDay, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp / "139c0001.bsy";
    tmp.Put("139c0001.bsy", c.content);
    ASSERT_EQ(SetFileMTime(path, NowSeconds() - c.age), 0);
    const BusyFlagRule rule{c.max_age};
    BusyFlag flag;
    // Without the question the flag is busy whatever it holds.
    EXPECT_EQ(flag.Create(path, nullptr, rule), EEXIST);
    // The sweep at a run's start takes only dead flags of ours, never one
    // for its age.
    StaleFlag swept;
    const bool by_age = c.reason.find("older than") != std::string::npos;
    EXPECT_EQ(RemoveDeadBusyFlag(path, rule, true, &swept), !c.reason.empty() && !by_age);
    // The sweep may have deleted the flag, and writing it again gives it a fresh time, so the age
    // is set once more.
    if (!PathExists(path)) tmp.Put("139c0001.bsy", c.content);
    ASSERT_EQ(SetFileMTime(path, NowSeconds() - c.age), 0);
    StaleFlag stale;
    const int rc = flag.Create(path, &stale, rule);
    if (c.reason.empty()) {
      EXPECT_EQ(rc, EEXIST);
      EXPECT_EQ(stale.path, "");
      EXPECT_EQ(Slurp(path), c.content);
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(stale.path, path);
      EXPECT_NE(stale.reason.find(c.reason), std::string::npos) << stale.reason;
      EXPECT_EQ(Slurp(path), OwnBusyFlagText());
      // Neither the private file nor the one moved aside may be left behind.
      EXPECT_EQ(ListNames(tmp.path()), std::vector<std::string>{"139c0001.bsy"});
      flag.Remove();
    }
    std::filesystem::remove(path);
  }
  // A flag we hold ourselves is busy for a second one, and never swept.
  BusyFlag first, second;
  ASSERT_EQ(first.Create(tmp / "139c0002.bsy"), 0);
  StaleFlag stale;
  // A path in our own list is busy before its text or age counts.
  EXPECT_EQ(second.Create(tmp / "139c0002.bsy", &stale, BusyFlagRule{1}), EEXIST);
  EXPECT_FALSE(RemoveDeadBusyFlag(tmp / "139c0002.bsy", BusyFlagRule{1}, false, &stale));
  EXPECT_TRUE(PathExists(tmp / "139c0002.bsy"));
}

TEST(BusyFlagTest, PathsStayRightWhenTheDirectoryChanges) {
  TempDir tmp;
  tmp.Put("node/flags/x", "");
  tmp.Put("elsewhere/x", "");
  const std::string cwd = CurrentDir();
  std::filesystem::current_path(tmp / "node");
  BusyFlag flag;
  RunLock lock;
  ASSERT_EQ(flag.Create("flags/139c0001.bsy"), 0);
  int error = -1;
  ASSERT_TRUE(lock.Acquire("flags/corvel.bsy", &error));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(flag.path(), CurrentDir() + "/flags/139c0001.bsy");
  EXPECT_EQ(lock.path(), CurrentDir() + "/flags/corvel.bsy");
  std::filesystem::current_path(tmp / "elsewhere");
  // A decoy under the same relative name: cleanup by a relative path would delete this one and
  // leave the real flag.
  tmp.Put("elsewhere/flags/139c0001.bsy", "not ours");
  RemoveHeldBusyFlags();
  ReleaseHeldRunLocks();
  // The working directory is shared by the whole process, so later tests need it back.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(ListNames(tmp / "node/flags"), std::vector<std::string>{"x"});
  EXPECT_EQ(Slurp(tmp / "elsewhere/flags/139c0001.bsy"), "not ours");
}

TEST(RunLockTest, AFailedCreateIsToldFromABusyLock) {
  TempDir tmp;
  RunLock lock;
  int error = -1;
  EXPECT_FALSE(lock.Acquire(tmp / "missing/corvel.bsy", &error));
  EXPECT_EQ(error, ENOENT);
  tmp.Put("file", "");
  EXPECT_FALSE(lock.Acquire(tmp / "file/corvel.bsy", &error));
  EXPECT_EQ(error, ENOTDIR);

  Child holder([&](Child* self) {
    RunLock held;
    if (!held.Acquire(tmp / "corvel.bsy")) ::_exit(1);
    self->Signal();
    self->AwaitParent();
  });
  ASSERT_TRUE(holder.AwaitSignal());
  EXPECT_FALSE(lock.Acquire(tmp / "corvel.bsy", &error));
  // False with error 0 means that another holder has the lock; Acquire clears the ENOTDIR left
  // from the call before.
  EXPECT_EQ(error, 0);
  // Lets body return, which releases the lock, so that the destructor's wait can end.
  holder.Go();
}

TEST(StopDeferralTest, FirstSignalIsNotedSecondEndsAtOnce) {
  TempDir tmp;
  const std::string flag = tmp / "139c0001.bsy";
  const std::string lock = tmp / "corvel.bsy";
  Child child([&](Child*) {
    InstallFaultHandler(nullptr);
    StopDeferral defer;
    BusyFlag held;
    RunLock run;
    if (held.Create(flag) != 0 || !run.Acquire(lock)) ::_exit(1);
    if (StopRequested() != 0) ::_exit(2);
    ::raise(SIGTERM);  // noted only
    if (StopRequested() != SIGTERM || !PathExists(flag)) ::_exit(3);
    ::raise(SIGINT);  // soon after: the end
    ::_exit(4);
  });
  ASSERT_TRUE(child.started());
  // The code names SIGINT, which proves that the earlier SIGTERM didn't end the child.
  EXPECT_EQ(child.Wait(), 100 + SIGINT);
  EXPECT_FALSE(PathExists(flag));
  EXPECT_FALSE(PathExists(lock));

  // Outside a deferral the first signal ends the process as before.
  Child plain([&](Child*) {
    InstallFaultHandler(nullptr);
    { StopDeferral over; }
    ::raise(SIGHUP);
    ::_exit(4);
  });
  EXPECT_EQ(plain.Wait(), 100 + SIGHUP);
}

}  // namespace
}  // namespace corvel
