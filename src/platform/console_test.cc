#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/host.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

// Points stdout at fd for the scope, and NO_COLOR as asked.
class ScopedStdout {
 public:
  ScopedStdout(int fd, bool no_color) {
    std::fflush(stdout);
    saved_ = ::dup(1);
    ::dup2(fd, 1);
    const char* nc = ::getenv("NO_COLOR");
    had_no_color_ = nc != nullptr;
    if (had_no_color_) old_no_color_ = nc;
    if (no_color) {
      ::setenv("NO_COLOR", "", 1);  // set, even if empty, means no colours
    } else {
      ::unsetenv("NO_COLOR");
    }
  }
  ~ScopedStdout() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    if (had_no_color_) {
      ::setenv("NO_COLOR", old_no_color_.c_str(), 1);
    } else {
      ::unsetenv("NO_COLOR");
    }
  }

 private:
  int saved_ = -1;
  bool had_no_color_ = false;
  std::string old_no_color_;
};

void WriteSample() {
  ConsoleSetColor(ConsoleColor::kYellow);
  ConsoleWrite("Corvelline");
  ConsoleSetColor(ConsoleColor::kDefault);
  ConsoleWriteLine(" ready");
}

TEST(ConsoleTest, PlainTextWhenNotATerminal) {
  TempDir tmp;
  const std::string file = tmp / "out";
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  {
    ScopedStdout redirect(fd, false);
    EXPECT_FALSE(ConsoleHasColors());
    WriteSample();
  }
  ::close(fd);
  EXPECT_EQ(Slurp(file), "Corvelline ready\n");
}

// Everything the terminal side has received so far.
std::string Drain(int master) {
  std::string got;
  char buf[256];
  struct pollfd p = {master, POLLIN, 0};
  while (::poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(ConsoleTest, ColoursOnATerminalUnlessNoColor) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  {
    ScopedStdout redirect(slave, false);
    EXPECT_TRUE(ConsoleHasColors());
    WriteSample();
  }
  const std::string coloured = Drain(master);
  EXPECT_NE(coloured.find("\033[0;93mCorvelline\033[0m ready"), std::string::npos) << coloured;
  {
    ScopedStdout redirect(slave, true);
    EXPECT_FALSE(ConsoleHasColors());
    WriteSample();
  }
  const std::string plain = Drain(master);
  EXPECT_EQ(plain.find('\033'), std::string::npos) << plain;
  EXPECT_NE(plain.find("Corvelline ready"), std::string::npos);
  ::close(slave);
  ::close(master);
}

}  // namespace
}  // namespace corvel
