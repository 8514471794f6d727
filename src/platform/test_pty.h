// Test helper: a pseudo-terminal, which a machine without devpts (a container,
// a scheduler's sandbox) cannot give; tests that need one skip with the reason.
#ifndef CORVEL_PLATFORM_TEST_PTY_H_
#define CORVEL_PLATFORM_TEST_PTY_H_

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace corvel {

class PseudoTerminal {
 public:
  // Opens the master side; on failure master() is -1 and why() says why.
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) {
      Fail("posix_openpt");
    } else if (::grantpt(master_) != 0) {
      Fail("grantpt");
    } else if (::unlockpt(master_) != 0) {
      Fail("unlockpt");
    } else if (const char* name = ::ptsname(master_); name == nullptr) {
      Fail("ptsname");
    } else {
      slave_name_ = name;
    }
  }
  ~PseudoTerminal() {
    if (master_ >= 0) ::close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int master() const { return master_; }
  const std::string& slave_name() const { return slave_name_; }
  const std::string& why() const { return why_; }

 private:
  void Fail(const char* call) {
    why_ = std::string("no pseudo-terminal on this machine (") + call + ": " +
           std::strerror(errno) + ")";
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  int master_ = -1;
  std::string slave_name_;
  std::string why_;
};

}  // namespace corvel

#endif  // CORVEL_PLATFORM_TEST_PTY_H_
