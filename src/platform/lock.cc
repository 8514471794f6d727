// The run lock, mailer busy flags and byte-range locks.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

std::string g_pid_line;  // "<pid>\n", made once per process

// A forked child owns none of its parent's locks and flags, and has its own id.
void ForgetInChild() {
  g_busy_flags = nullptr;
  for (RunLock*& slot : g_run_locks) slot = nullptr;
  g_pid_line.clear();
}

const bool g_fork_hook = ::pthread_atfork(nullptr, nullptr, ForgetInChild) == 0;

const std::string& PidLine() {
  if (g_pid_line.empty()) g_pid_line = std::to_string(::getpid()) + "\n";
  return g_pid_line;
}

}  // namespace

RunLock::~RunLock() { Release(); }

bool RunLock::Acquire(const std::string& path) {
  Release();
  Env* env = CurrentEnv();
  const std::string resolved = env->ResolveCase(path);
  // The holder deletes the file when it ends; if that happened between our
  // open and our flock, we locked an orphan and must start over.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = env->Open(resolved, O_RDWR | O_CREAT, 0666);
    if (fd < 0) return false;
    int rc;
    do {
      rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      ::close(fd);
      return false;
    }
    struct stat by_fd, by_path;
    if (::fstat(fd, &by_fd) == 0 && ::stat(resolved.c_str(), &by_path) == 0 &&
        by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino) {
      fd_ = fd;
      path_ = resolved;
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

int BusyFlag::Create(const std::string& path) {
  Remove();
  Env* env = CurrentEnv();
  // A flag that exists in any case is another program's.
  const std::string resolved = env->ResolveAbsent(path);
  int fd = env->Open(resolved, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return errno != 0 ? errno : EIO;
  const std::string& content = PidLine();
  ssize_t n;
  do {
    n = env->Write(fd, content.data(), content.size());
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(content.size())) {
    int err = n < 0 && errno != 0 ? errno : ENOSPC;
    env->RemoveFile(resolved);
    ::close(fd);
    return err;
  }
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
