/*
 * Checks console output by sending the real stdout to a file and to a pseudo terminal, then
 * comparing the bytes that arrive. Colour sequences must appear on the terminal alone, and not
 * there either once NO_COLOR is set. The code page conversion is compared with iconv byte by byte,
 * and the locale rules run through a table of environment settings. Stdout and the environment
 * belong to the whole process, so scoped guards change them and put them back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/host.h"
#include "platform/test_pty.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

// Points stdout at fd for the scope, and NO_COLOR as asked.
class ScopedStdout {
 public:
  ScopedStdout(int fd, bool no_color) {
    // Text still buffered belongs to the old target, so it must leave before descriptor 1 changes.
    std::fflush(stdout);
    saved_ = ::dup(1);
    ::dup2(fd, 1);
    const char* nc = ::getenv("NO_COLOR");
    had_no_color_ = nc != nullptr;
    // Copied, because the setenv or unsetenv below may invalidate the pointer from getenv.
    if (had_no_color_) old_no_color_ = nc;
    if (no_color) {
      ::setenv("NO_COLOR", "", 1);  // set, even if empty, means no colours
    } else {
      ::unsetenv("NO_COLOR");
    }
  }
  ~ScopedStdout() {
    // Flushes while descriptor 1 is still the redirected one; later, the remaining text would land
    // in the restored stdout.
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
    // The inner scope ends the redirection before the file is read back and before gtest prints
    // again.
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
  // Stops once nothing has arrived for 100 ms, so output split over several reads is still
  // gathered whole.
  while (::poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(ConsoleTest, ColoursOnATerminalUnlessNoColor) {
  PseudoTerminal pty;
  if (pty.master() < 0) GTEST_SKIP() << pty.why();
  const int master = pty.master();
  // O_NOCTTY keeps this terminal from becoming the controlling terminal of the test process. The
  // descriptor stays open until both drains are done.
  int slave = ::open(pty.slave_name().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  {
    ScopedStdout redirect(slave, false);
    EXPECT_TRUE(ConsoleHasColors());
    WriteSample();
  }
  const std::string coloured = Drain(master);
  // The match ends before the newline, which a terminal may send as carriage return and newline.
  EXPECT_NE(coloured.find("\033[0;93mCorvelline\033[0m ready"), std::string::npos) << coloured;
  {
    ScopedStdout redirect(slave, true);
    EXPECT_FALSE(ConsoleHasColors());
    WriteSample();
  }
  // The first drain emptied the terminal, so an escape found here would come from the second
  // sample.
  const std::string plain = Drain(master);
  EXPECT_EQ(plain.find('\033'), std::string::npos) << plain;
  EXPECT_NE(plain.find("Corvelline ready"), std::string::npos);
  ::close(slave);
}

TEST(ConsoleTest, Cp866ConvertsLikeTheCLibrary) {
  iconv_t cd = ::iconv_open("UTF-8", "CP866");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int b = 0; b < 256; ++b) {
    char in[1] = {static_cast<char>(b)};
    char out[8];
    // iconv advances both pointers, so the range from out to outp is exactly what it produced, one
    // to three bytes here.
    char* inp = in;
    char* outp = out;
    size_t in_left = 1;
    size_t out_left = sizeof out;
    ASSERT_NE(::iconv(cd, &inp, &in_left, &outp, &out_left), static_cast<size_t>(-1)) << b;
    EXPECT_EQ(Cp866ToUtf8(std::string(1, in[0])), std::string(out, outp)) << b;
  }
  ::iconv_close(cd);
  // Fixed expectations beside iconv: C0h is entry 40h of the table, 0x2514.
  EXPECT_EQ(Cp866ToUtf8("Hi \x8F\xE0\xA8\xA2\xA5\xE2 \xC0"),
            "Hi \u041F\u0440\u0438\u0432\u0435\u0442 \u2514");
}

// Sets (or, for nullptr, unsets) an environment variable for the scope.
class EnvVar {
 public:
  // Keeps the name pointer without copying it, so the name must outlive the guard; the callers
  // here pass literals.
  EnvVar(const char* name, const char* value) : name_(name) {
    const char* old = ::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

TEST(ConsoleTest, LocaleDecidesWhetherTheConsoleIsUtf8) {
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, false},     {nullptr, nullptr, "en_US.UTF-8", true},
      {nullptr, nullptr, "ru_RU.utf8", true}, {nullptr, nullptr, "ru_RU.CP866", false},
      {nullptr, "C.UTF-8", "C", true},     // LC_CTYPE before LANG
      {"C", "C.UTF-8", "C.UTF-8", false},  // LC_ALL before both
      {"", "ru_RU.UTF-8", nullptr, true},  // empty counts as unset
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.lc_all ? c.lc_all : "-") << " / " << (c.lc_ctype ? c.lc_ctype : "-") << " / "
                 << (c.lang ? c.lang : "-"));
    // The three guards end with each iteration, so a case starts from the original environment and
    // not from the one before.
    EnvVar a("LC_ALL", c.lc_all);
    EnvVar b("LC_CTYPE", c.lc_ctype);
    EnvVar l("LANG", c.lang);
    EXPECT_EQ(ConsoleIsUtf8(), c.utf8);
    // C0h becomes a box corner under UTF-8 and stays a single byte otherwise.
    EXPECT_EQ(ConsoleText("\xC0 ok"), c.utf8 ? "\u2514 ok" : "\xC0 ok");
    EXPECT_EQ(ConsoleText("plain"), "plain");
  }
}

}  // namespace
}  // namespace corvel
