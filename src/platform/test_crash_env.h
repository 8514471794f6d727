// Test doubles: a host that counts every change the process makes to the
// disk, and one that at a chosen change ends the process at once (as
// SIGKILL would) before making it. Run the code under test in a child
// process.
#ifndef CORVEL_PLATFORM_TEST_CRASH_ENV_H_
#define CORVEL_PLATFORM_TEST_CRASH_ENV_H_

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/host.h"

namespace corvel {

// Calls Change() before every change to the disk, and LosingName(path)
// before a file loses the name path (removed, or replaced by a rename).
class ChangeCountingEnv : public Env {
 public:
  int64_t changes() const { return changes_; }

  int RemoveFile(const std::string& path) override {
    Change();
    LosingName(path);
    return Env::RemoveFile(path);
  }
  int Rename(const std::string& from, const std::string& to) override {
    Change();
    LosingName(to);
    return Env::Rename(from, to);
  }
  int RenameNoReplace(const std::string& from, const std::string& to) override {
    Change();
    return Env::RenameNoReplace(from, to);
  }
  int Link(const std::string& from, const std::string& to) override {
    Change();
    return Env::Link(from, to);
  }
  int MakeDir(const std::string& path) override {
    Change();
    return Env::MakeDir(path);
  }
  int RemoveDir(const std::string& path) override {
    Change();
    return Env::RemoveDir(path);
  }
  int SetMTime(const std::string& path, int64_t mtime) override {
    Change();
    return Env::SetMTime(path, mtime);
  }
  int SetReadOnly(const std::string& path, bool read_only) override {
    Change();
    return Env::SetReadOnly(path, read_only);
  }
  int Open(const std::string& path, int flags, int mode) override {
    if ((flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0) Change();
    return Env::Open(path, flags, mode);
  }
  ssize_t Write(int fd, const void* buf, size_t len) override {
    Change();
    return Env::Write(fd, buf, len);
  }
  ssize_t CopyRange(int in_fd, int out_fd, size_t len) override {
    Change();
    return Env::CopyRange(in_fd, out_fd, len);
  }
  int ChangeModeFd(int fd, int mode) override {
    Change();
    return Env::ChangeModeFd(fd, mode);
  }
  int ChangeOwnerFd(int fd, int uid, int gid) override {
    Change();
    return Env::ChangeOwnerFd(fd, uid, gid);
  }

 protected:
  // Counts the change; the doubles act on it.
  virtual void Change() { ++changes_; }
  virtual void LosingName(const std::string& /*path*/) {}

 private:
  int64_t changes_ = 0;
};

class CrashEnv : public ChangeCountingEnv {
 public:
  // The exit code of a process ended by the double.
  static constexpr int kCrashed = 86;

  // stop_at: the number of the change (from 1) that is never made; 0 counts
  // only.
  explicit CrashEnv(int64_t stop_at) : stop_at_(stop_at) {}

 protected:
  void Change() override {
    ChangeCountingEnv::Change();
    if (changes() == stop_at_) ::_exit(kCrashed);
  }

 private:
  int64_t stop_at_;
};

}  // namespace corvel

#endif  // CORVEL_PLATFORM_TEST_CRASH_ENV_H_
