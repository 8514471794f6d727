// Test double: a host that counts every change the process makes to the
// disk and, at a chosen one, ends the process at once (as SIGKILL or a power
// cut would) before making it. Run the code under test in a child process.
#ifndef CORVEL_PLATFORM_TEST_CRASH_ENV_H_
#define CORVEL_PLATFORM_TEST_CRASH_ENV_H_

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/host.h"

namespace corvel {

class CrashEnv : public Env {
 public:
  // The exit code of a process ended by the double.
  static constexpr int kCrashed = 86;

  // stop_at: the number of the change (from 1) that is never made; 0 counts
  // only.
  explicit CrashEnv(int64_t stop_at) : stop_at_(stop_at) {}
  int64_t changes() const { return changes_; }

  int RemoveFile(const std::string& path) override {
    Change();
    return Env::RemoveFile(path);
  }
  int Rename(const std::string& from, const std::string& to) override {
    Change();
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

 private:
  void Change() {
    if (++changes_ == stop_at_) ::_exit(kCrashed);
  }

  int64_t stop_at_;
  int64_t changes_ = 0;
};

}  // namespace corvel

#endif  // CORVEL_PLATFORM_TEST_CRASH_ENV_H_
