// The companion programs: fendrick (CRC counter) and execute (command runner).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "platform/test_pty.h"
#include "platform/test_temp_dir.h"
#include "scenario_support.h"

namespace corvel {
namespace {

// Starts the built programs inside a temporary directory and compares their exit codes and output
// with fixed expectations. RunTool hands the run to RunIn, RunToolSplit forks with two pipes so
// that standard output and standard error can be checked apart, and RunOnTerminal gives the child
// a pseudo terminal. Each test fills its own TempDir before it starts a program, because the child
// runs in that directory and the cases name their files relative to it.
Outcome RunTool(const std::string& dir, const std::string& tool,
                const std::vector<std::string>& args) {
  return RunIn(dir, std::string(CORVEL_BIN_DIR) + "/" + tool, args);
}

// End of file and a read error end the loop alike, so an error gives a shorter text, not a
// failure. A pipe reports end of file once no write end is open, so the caller must close its own
// copies first.
std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

// A tool run with its two output streams apart.
struct Streams {
  // No finished child yields -1, so this value marks a run that never started because a pipe could
  // not be made.
  int code = -1;
  std::string out, err;
};

Streams RunToolSplit(const std::string& dir, const std::string& tool,
                     const std::vector<std::string>& args) {
  std::vector<std::string> all = {std::string(CORVEL_BIN_DIR) + "/" + tool};
  all.insert(all.end(), args.begin(), args.end());
  // The pointers lead into the strings of `all`, so that vector must be complete before this loop
  // and stay unchanged until execv.
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    // _exit leaves out the exit handlers and the flushing of stdio buffers copied from the test
    // process, which could print its pending output twice. The codes 126 and 127 reach r.code and
    // tell a bad directory from a program that could not be executed.
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Streams r;
  r.out = ReadAll(out[0]);  // the outputs are small: no pipe fills up
  r.err = ReadAll(err[0]);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A signal is reported the way a shell does it: an end by signal 11 gives 139, while a plain
  // exit 1 stays 1.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// A program run on the terminal pty; everything it wrote there.
std::string RunOnTerminal(const PseudoTerminal& pty, const std::string& dir,
                          const std::string& program, const std::vector<std::string>& args,
                          bool no_color) {
  const int master = pty.master();
  const std::string slave_name = pty.slave_name();
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    // After setsid the child leads a session without a controlling terminal; on Linux this open
    // makes the slave that terminal.
    const int slave = ::open(slave_name.c_str(), O_RDWR);
    if (slave < 0) ::_exit(125);
    for (int fd = 0; fd < 3; ++fd) ::dup2(slave, fd);
    ::close(slave);
    ::close(master);
    // Both branches set the state of the variable, so a NO_COLOR inherited from whoever runs the
    // tests cannot change the result.
    if (no_color) {
      ::setenv("NO_COLOR", "1", 1);
    } else {
      ::unsetenv("NO_COLOR");
    }
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  std::string got;
  char buf[4096];
  // Read until the program has closed its side (EIO on Linux).
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  // The status is collected only to reap the child. A program that could not start therefore shows
  // up as missing text in the caller's checks.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return got;
}

const char kFendrickBanner[] =
    "Fendrick/D16 v1.2   File CRC32 counter for Corvelline\n"
    "Compiled on 27 Dec 1999 01:42:06\n"
    "\n";
const char kFendrickUsage[] =
    "Usage: Fendrick [-Q] filename.ext\n"
    "-Q : be quiet, only print file CRC32 in hex to standard output\n";

TEST(FendrickTest, PrintsCrcOfAFile) {
  TempDir dir;
  dir.Put("abc.txt", "abc");
  dir.Put("digits.txt", "123456789");
  dir.Put("empty.txt", "");
  // Longer than one 16384-byte read block, not a multiple of it.
  std::string big;
  // i * 7 alone would repeat every 256 bytes; adding i / 256 shifts each stretch, so a block
  // skipped or read twice alters the data. 40000 bytes are two full blocks of 16384 and a rest of
  // 7232.
  for (int i = 0; i < 40000; ++i) big.push_back(static_cast<char>(i * 7 + i / 256));
  dir.Put("big.bin", big);
  char big_hex[16];
  // This expectation comes from the project's own Crc32Of, while the short files have literal
  // values that pin the algorithm itself. %x prints no leading zeros, which is why an empty file
  // gives a bare 0.
  std::snprintf(big_hex, sizeof big_hex, "%x", Crc32Of(big.data(), big.size()));
  const std::string banner = kFendrickBanner;

  ::mkdir((dir / "subdir").c_str(), 0755);
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int code = 0;
    std::string err = "";  // standard error
  };
  const std::string no_file = "Fendrick: cannot read missing.txt: No such file or directory\n";
  const std::string a_dir = "Fendrick: cannot read subdir: Is a directory\n";
  // The decimal figure is the same 32 bits read as a signed number: cbf43926 is 3421780262, less
  // 4294967296 gives -873187034, while 352441c2 has its top bit clear and stays positive. A lone ?
  // asks for the usage text, but after -Q it is taken as a file name.
  const Case cases[] = {
      {{"-Q", "abc.txt"}, "352441c2\n"},
      {{"-q", "digits.txt"}, "cbf43926\n"},
      {{"-Q", "big.bin"}, std::string(big_hex) + "\n"},
      {{"-Q", "empty.txt"}, "0\n"},
      // No file to count: the value is printed all the same, the exit code
      // and standard error say why.
      {{"-Q", "missing.txt"}, "0\n", 1, no_file},
      {{"-Q", "subdir"}, "0\n", 1, a_dir},
      {{"-Q"}, "0\n", 1, "Fendrick: no file name given\n"},
      {{"-Q", "?"}, "0\n", 1, "Fendrick: cannot read ?: No such file or directory\n"},
      {{"abc.txt"},
       banner + "CRC32 counted for file abc.txt\nDecimal CRC32 is: 891568578, hex CRC32 is: "
                "352441c2\n"},
      {{"digits.txt", "ignored"},
       banner + "CRC32 counted for file digits.txt\nDecimal CRC32 is: -873187034, hex CRC32 "
                "is: cbf43926\n"},
      {{"missing.txt"},
       banner + "CRC32 counted for file missing.txt\nDecimal CRC32 is: 0, hex CRC32 is: 0\n",
       1,
       no_file},
      {{"subdir"},
       banner + "CRC32 counted for file subdir\nDecimal CRC32 is: 0, hex CRC32 is: 0\n",
       1,
       a_dir},
      // The name is found without regard to case.
      {{"-Q", "ABC.TXT"}, "352441c2\n"},
      {{}, banner + kFendrickUsage},
      {{"?"}, banner + kFendrickUsage},
      {{"-?"}, banner + kFendrickUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("no args") : c.args.back());
    const Streams r = RunToolSplit(dir.path(), "fendrick", c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// On a terminal the programs colour their banner but never clear the screen
// (that would wipe the scroll-back and a mailer's output); NO_COLOR and a
// pipe give plain text.
TEST(ConsoleOutputTest, NoScreenClearingOnATerminal) {
  TempDir dir;
  dir.Put("abc.txt", "abc");
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string text;  // a line the run prints
  };
  // The last row runs in a directory without a configuration, so an error message is checked for
  // colours and clearing too.
  const Case cases[] = {
      {"fendrick", {"abc.txt"}, "hex CRC32 is: 352441c2"},
      {"fendrick", {}, "Usage: Fendrick [-Q] filename.ext"},
      {"corvel", {}, "Usage:"},
      {"corvel", {"toss", "?"}, "-Q"},
      {"corvel", {"toss"}, "Cannot find main configuration file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + (c.args.empty() ? "" : " " + c.args.front()));
    const std::string program = std::string(CORVEL_BIN_DIR) + "/" + c.program;
    PseudoTerminal pty;
    if (pty.master() < 0) GTEST_SKIP() << pty.why();
    // Finding the expected text first proves that the program ran; the checks for absent sequences
    // would also pass on empty output.
    const std::string coloured = RunOnTerminal(pty, dir.path(), program, c.args, false);
    EXPECT_NE(coloured.find(c.text), std::string::npos) << coloured;
    EXPECT_NE(coloured.find("\033[0;"), std::string::npos) << "no colours:\n" << coloured;
    EXPECT_EQ(coloured.find("\033[2J"), std::string::npos) << "clears the screen";
    EXPECT_EQ(coloured.find("\033[H"), std::string::npos) << "moves the cursor home";
    PseudoTerminal plain_pty;
    if (plain_pty.master() < 0) GTEST_SKIP() << plain_pty.why();
    const std::string plain = RunOnTerminal(plain_pty, dir.path(), program, c.args, true);
    EXPECT_NE(plain.find(c.text), std::string::npos) << plain;
    EXPECT_EQ(plain.find('\033'), std::string::npos) << "escape with NO_COLOR:\n" << plain;
    const Outcome piped = RunTool(dir.path(), c.program, c.args);
    EXPECT_EQ(piped.out.find('\033'), std::string::npos) << "escape into a pipe";
  }
}

TEST(ExecuteTest, RunsItsArgumentsSilentlyAndPassesTheExitCode) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  // A program that cannot be started gives 1, the same as `false`, and no arguments at all count
  // as success. The row that echoes to both streams exits with 7 and must still leave r.out empty.
  const Case cases[] = {
      {{}, 0},
      {{"true"}, 0},
      {{"false"}, 1},
      {{"sh", "-c", "echo to-stdout; echo to-stderr >&2; exit 7"}, 7},
      {{"/bin/sh", "-c", "exit 42"}, 42},
      {{"no-such-program-for-corvel"}, 1},
      {{dir / "missing/packer"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("no args") : c.args.back());
    const Outcome r = RunTool(dir.path(), "execute", c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
  }
}

TEST(ExecuteTest, ArgumentsReachTheProgramIntactWithoutAShell) {
  TempDir dir;
  // Gives *.tic something to match: a shell in between would expand the pattern and a.tic would
  // appear in args.txt.
  dir.Put("a.tic", "");
  // corvel.ovl is the installed name of the same program.
  for (const char* tool : {"execute", "corvel.ovl"}) {
    SCOPED_TRACE(tool);
    // The inner sh takes the word after its script as $0, so "$@" starts at "bundle one.zip".
    // printf ends each argument with a bar, which makes the empty last one visible as the second
    // bar of the closing pair.
    const Outcome r = RunTool(dir.path(), tool,
                              {"sh", "-c", "printf '%s|' \"$@\" > args.txt", "sh", "bundle one.zip",
                               "$HOME;x", "*.tic", "`id`", ""});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Slurp(dir / "args.txt"), "bundle one.zip|$HOME;x|*.tic|`id`||");
  }
}

}  // namespace
}  // namespace corvel
