// The run lock, mailer busy flags and byte-range locks.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/host.h"

namespace corvel {

namespace {

// Held locks, for the fault path. Plain pointers: walking them allocates
// nothing, so it is safe from a signal handler.
RunLock* g_run_locks[8] = {};
BusyFlag* g_busy_flags = nullptr;  // intrusive list through BusyFlag::next_
// Set while RemoveHeldBusyFlags runs (possibly inside a signal handler).
bool g_fault_cleanup = false;

void RegisterRunLock(RunLock* lock) {
  for (RunLock*& slot : g_run_locks) {
    if (slot == nullptr) {
      slot = lock;
      return;
    }
  }
}

void UnregisterRunLock(RunLock* lock) {
  for (RunLock*& slot : g_run_locks) {
    if (slot == lock) slot = nullptr;
  }
}

std::string g_flag_text;  // OwnBusyFlagText(), made once per process

// A forked child owns none of its parent's locks and flags, and has its own id.
void ForgetInChild() {
  g_busy_flags = nullptr;
  for (RunLock*& slot : g_run_locks) slot = nullptr;
  g_flag_text.clear();
}

const bool g_fork_hook = ::pthread_atfork(nullptr, nullptr, ForgetInChild) == 0;

// The first line of a small text file, without blanks; "-" when there is none.
std::string FirstWordOf(const std::string& path) {
  std::string text;
  bool cut = false;
  if (!ReadFileHead(path, 256, &text, &cut)) return "-";
  std::string word;
  for (char c : text) {
    if (c == '\n' || c == '\r') break;
    if (c > ' ' && c < 127) word += c;
  }
  return word.empty() ? "-" : word;
}

// Who writes our flags: the host (its machine id and name), its boot and
// the process id namespace; a process id means something only within all
// three.
struct FlagOwner {
  std::string machine, host, boot, pidns;
};

const FlagOwner& OwnOwner() {
  static const FlagOwner owner = [] {
    FlagOwner o;
    o.machine = FirstWordOf("/etc/machine-id");
    if (o.machine == "-") o.machine = FirstWordOf("/var/lib/dbus/machine-id");
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') std::strcpy(name, "-");
    for (char* c = name; *c != '\0'; ++c) {
      if (*c <= ' ' || *c >= 127) *c = '_';
    }
    o.host = name;
    o.boot = FirstWordOf("/proc/sys/kernel/random/boot_id");
    char link[64] = {};
    const ssize_t n = ::readlink("/proc/self/ns/pid", link, sizeof link - 1);
    // "pid:[4026531836]": the number alone.
    std::string ns = n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
    const size_t open = ns.find('[');
    const size_t close = ns.find(']');
    o.pidns = open != std::string::npos && close > open ? ns.substr(open + 1, close - open - 1)
                                                        : std::string("-");
    return o;
  }();
  return owner;
}

constexpr char kFlagMark[] = "corvel";

// The words "key=value" of the second line of a flag of ours.
std::string FlagValue(const std::string& line, const std::string& key) {
  const std::string want = " " + key + "=";
  const size_t at = line.find(want);
  if (at == std::string::npos) return "";
  const size_t from = at + want.size();
  return line.substr(from, line.find(' ', from) - from);
}

}  // namespace

const std::string& OwnBusyFlagText() {
  if (g_flag_text.empty()) {
    const FlagOwner& o = OwnOwner();
    const int pid = static_cast<int>(::getpid());
    std::string start = CurrentEnv()->ProcessStartTime(pid);
    if (start.empty()) start = "?";
    g_flag_text = std::to_string(pid) + "\n" + kFlagMark + " start=" + start + " pidns=" + o.pidns +
                  " boot=" + o.boot + " machine=" + o.machine + " host=" + o.host + "\n";
  }
  return g_flag_text;
}

RunLock::~RunLock() { Release(); }

bool RunLock::Acquire(const std::string& path, int* error) {
  Release();
  if (error != nullptr) *error = 0;
  Env* env = CurrentEnv();
  const std::string resolved = env->ResolveCase(path);
  // The holder deletes the file when it ends; if that happened between our
  // open and our flock, we locked an orphan and must start over.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = env->Open(resolved, O_RDWR | O_CREAT, 0666);
    if (fd < 0) {
      if (error != nullptr) *error = errno != 0 ? errno : EIO;
      return false;
    }
    int rc;
    do {
      rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      if (error != nullptr && errno != EWOULDBLOCK) *error = errno;
      ::close(fd);
      return false;
    }
    struct stat by_fd, by_path;
    if (::fstat(fd, &by_fd) == 0 && ::stat(resolved.c_str(), &by_path) == 0 &&
        by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino) {
      fd_ = fd;
      path_ = AbsolutePathOf(resolved);  // right also from a signal handler
      RegisterRunLock(this);
      return true;
    }
    ::close(fd);
  }
  return false;
}

void RunLock::Release() {
  if (fd_ < 0) return;
  UnregisterRunLock(this);
  // Delete while still locked, so nobody can take a lock on a name we drop.
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

void ReleaseHeldRunLocks() {
  for (RunLock* lock : g_run_locks) {
    if (lock != nullptr) lock->Release();
  }
}

BusyFlag::~BusyFlag() { Remove(); }

namespace {

bool HeldByUs(const std::string& path) {
  for (BusyFlag* f = g_busy_flags; f != nullptr; f = f->next()) {
    if (f->path() == path) return true;
  }
  return false;
}

// Why the flag with this text, of which we hold none, is dead when it is
// one of ours from this host, boot and namespace; "" when it is alive.
// *judged tells whether it was one we can judge.
std::string DeadOwnFlag(Env* env, const std::string& pid_text, const std::string& mark_line,
                        bool* judged) {
  *judged = false;
  const FlagOwner& own = OwnOwner();
  if (mark_line.compare(0, sizeof kFlagMark - 1, kFlagMark) != 0) return "";
  if (FlagValue(mark_line, "machine") != own.machine || FlagValue(mark_line, "host") != own.host) {
    return "";
  }
  bool digits = !pid_text.empty() && pid_text.size() <= 9;
  for (char c : pid_text) digits = digits && c >= '0' && c <= '9';
  if (!digits || std::stoi(pid_text) <= 0) return "";
  // Every process of an earlier boot is gone.
  if (FlagValue(mark_line, "boot") != own.boot) {
    *judged = own.boot != "-";
    return "process " + pid_text + " ended with an earlier boot";
  }
  if (FlagValue(mark_line, "pidns") != own.pidns || own.pidns == "-") return "";
  *judged = true;
  const std::string now = env->ProcessStartTime(std::stoi(pid_text));
  if (now.empty()) return "process " + pid_text + " is gone";
  const std::string then = FlagValue(mark_line, "start");
  if (now != "?" && then != "?" && now != then) {
    return "process " + pid_text + " is gone, its id is another process's now";
  }
  return "";
}

// Why the existing flag at path (already made absolute) is dead by rule;
// "" when it is to be left alone. *st receives what was judged.
std::string StaleReason(Env* env, const std::string& path, const BusyFlagRule& rule, bool ours_only,
                        DirEntry* st) {
  const int fd = env->Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0) return "";  // unreadable: held
  char buf[512];
  ssize_t n;
  do {
    n = env->Read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n < 0 || !env->LStat(path, st) || !st->is_regular) return "";
  if (HeldByUs(path)) return "";
  const std::string text(buf, static_cast<size_t>(n));
  const size_t lf = text.find('\n');
  std::string pid_text = text.substr(0, lf);
  while (!pid_text.empty() && (pid_text.back() == '\r' || pid_text.back() == ' ')) {
    pid_text.pop_back();
  }
  std::string mark_line = lf == std::string::npos ? std::string() : text.substr(lf + 1);
  mark_line = mark_line.substr(0, mark_line.find('\n'));
  bool judged = false;
  const std::string dead = DeadOwnFlag(env, pid_text, mark_line, &judged);
  if (judged) return dead;
  // Another program's flag, or one of ours we cannot judge: only its age
  // counts, and only when the sysop named one.
  if (ours_only || rule.max_age <= 0) return "";
  const int64_t age = env->Now() - st->mtime;
  if (age <= rule.max_age) return "";
  return "older than " + std::to_string(rule.max_age) + " seconds";
}

// Removes the stale flag at path, unless it was replaced since it was
// judged (by its inode): moved aside first, so a new flag of another
// program is never deleted.
bool RemoveStale(Env* env, const std::string& path, const DirEntry& judged) {
  struct stat before;
  if (::lstat(path.c_str(), &before) != 0) return errno == ENOENT;
  const std::string aside = path + ".stale." + std::to_string(::getpid());
  if (env->Rename(path, aside) != 0) return false;
  struct stat moved;
  if (::lstat(aside.c_str(), &moved) == 0 && moved.st_ino == before.st_ino &&
      static_cast<int64_t>(moved.st_mtime) == judged.mtime &&
      moved.st_size == static_cast<off_t>(judged.size)) {
    env->RemoveFile(aside);
    return true;
  }
  // Not the one judged: put it back where it was (unless the name was taken).
  if (::link(aside.c_str(), path.c_str()) == 0 || errno == EEXIST) env->RemoveFile(aside);
  return false;
}

// Creates the flag at path with our process id in it: written under a
// private name first and then linked in place (which fails with EEXIST when
// a flag exists), so that a process ended in between never leaves an empty
// flag that would block the link for a day. Where the file system has no
// links, the flag is created with O_EXCL and written. *fd receives the open
// flag. Returns 0 or errno.
int CreateWithPid(Env* env, const std::string& path, int* fd) {
  const std::string& content = OwnBusyFlagText();
  const size_t slash = path.find_last_of('/');
  const std::string temp = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + "." +
                           std::to_string(::getpid()) + ".new";
  bool linked = true;
  int f = env->Open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
  if (f < 0 && errno != EEXIST && errno != ENOENT && errno != ENOTDIR) {
    linked = false;  // no private name possible here: the flag itself
    f = env->Open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
  }
  if (f < 0) return errno != 0 ? errno : EIO;
  ssize_t n;
  do {
    n = env->Write(f, content.data(), content.size());
  } while (n < 0 && errno == EINTR);
  int err = 0;
  if (n != static_cast<ssize_t>(content.size())) err = n < 0 && errno != 0 ? errno : ENOSPC;
  if (linked) {
    if (err == 0) {
      err = env->Link(temp, path);
      if (err == EPERM || err == ENOTSUP || err == EMLINK) {
        // A file system without links: the flag itself, as above.
        env->RemoveFile(temp);
        ::close(f);
        f = env->Open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (f < 0) return errno != 0 ? errno : EIO;
        linked = false;
        do {
          n = env->Write(f, content.data(), content.size());
        } while (n < 0 && errno == EINTR);
        err =
            n == static_cast<ssize_t>(content.size()) ? 0 : (n < 0 && errno != 0 ? errno : ENOSPC);
      } else {
        env->RemoveFile(temp);
      }
    } else {
      env->RemoveFile(temp);
    }
  }
  if (err != 0) {
    if (!linked) env->RemoveFile(path);
    ::close(f);
    return err;
  }
  *fd = MoveAside(f);
  return 0;
}

}  // namespace

bool RemoveDeadBusyFlag(const std::string& path, const BusyFlagRule& rule, bool ours_only,
                        StaleFlag* stale) {
  Env* env = CurrentEnv();
  const std::string resolved = AbsolutePathOf(path);
  DirEntry judged;
  const std::string reason = StaleReason(env, resolved, rule, ours_only, &judged);
  if (reason.empty() || !RemoveStale(env, resolved, judged)) return false;
  stale->path = resolved;
  stale->reason = reason;
  return true;
}

int BusyFlag::Create(const std::string& path, StaleFlag* stale, const BusyFlagRule& rule) {
  Remove();
  if (stale != nullptr) *stale = StaleFlag{};
  Env* env = CurrentEnv();
  // A flag that exists in any case is another program's.
  std::string resolved = AbsolutePathOf(env->ResolveAbsent(path));
  int fd = -1;
  int err = CreateWithPid(env, resolved, &fd);
  if (err == EEXIST && stale != nullptr) {
    DirEntry judged;
    const std::string reason = StaleReason(env, resolved, rule, false, &judged);
    if (reason.empty() || !RemoveStale(env, resolved, judged)) return EEXIST;
    stale->path = resolved;
    stale->reason = reason;
    resolved = AbsolutePathOf(env->ResolveAbsent(path));  // in our spelling again
    err = CreateWithPid(env, resolved, &fd);
  }
  if (err != 0) return err;
  fd_ = fd;
  path_ = resolved;
  next_ = g_busy_flags;
  prev_ = nullptr;
  if (g_busy_flags != nullptr) g_busy_flags->prev_ = this;
  g_busy_flags = this;
  return 0;
}

void BusyFlag::Remove() {
  if (fd_ < 0) return;
  if (prev_ != nullptr) {
    prev_->next_ = next_;
  } else {
    g_busy_flags = next_;
  }
  if (next_ != nullptr) next_->prev_ = prev_;
  next_ = prev_ = nullptr;
  // On the fault path only plain system calls are safe.
  if (g_fault_cleanup) {
    ::unlink(path_.c_str());
  } else {
    CurrentEnv()->RemoveFile(path_);
  }
  ::close(fd_);
  fd_ = -1;
}

void RemoveHeldBusyFlags() {
  g_fault_cleanup = true;
  while (g_busy_flags != nullptr) g_busy_flags->Remove();
  g_fault_cleanup = false;
}

namespace {

bool SetRegionLock(int fd, short type, int64_t offset, int64_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  int rc;
  do {
    rc = ::fcntl(fd, F_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

bool LockRegion(int fd, int64_t offset, int64_t length) {
  return SetRegionLock(fd, F_WRLCK, offset, length);
}

bool UnlockRegion(int fd, int64_t offset, int64_t length) {
  return SetRegionLock(fd, F_UNLCK, offset, length);
}

void SleepMilliseconds(int ms) {
  if (ms <= 0) return;
  struct timespec left {
    ms / 1000, static_cast<long>(ms % 1000) * 1000000L
  };
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace corvel
