/*
 * Tests the splitting of command lines, the search for programs and the running of them, with real
 * shells and small scripts in temporary directories. PathEnv supplies the PATH that the search
 * sees, NoChildren shows that each start was reaped, and Capture collects what reaches stdout and
 * stderr. Some tests change the current directory or descriptors 1 and 2, which belong to the
 * whole process, and put them back before going on.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/host.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

// Only PATH is answered from the field, so a test can change it between lookups while the other
// variables stay real.
class PathEnv : public Env {
 public:
  std::string path;
  std::string GetEnvVar(const std::string& name) override {
    return name == "PATH" ? path : Env::GetEnvVar(name);
  }
};

// The execute bit is what FindProgram asks for; a file from Put alone, such as bin1/plain, is not
// found.
void PutExecutable(const TempDir& tmp, const std::string& rel) {
  tmp.Put(rel, "#!/bin/sh\nexit 0\n");
  ::chmod((tmp / rel).c_str(), 0755);
}

// True when this process has no child left, running or unreaped.
bool NoChildren() {
  int status;
  // With a child still running waitpid returns 0, and with an unreaped one its pid; only with none
  // at all does it fail with ECHILD.
  return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

// Quotes only switch grouping on and off and do not end a word: x"a b"y becomes "xa by". An empty
// pair still starts a word, so "" gives an empty argument, and an open quote runs to the end.
TEST(SplitCommandWordsTest, BlanksSeparateAndQuotesGroup) {
  struct Case {
    std::string cmd;
    std::vector<std::string> want;
  } cases[] = {
      {"zip -j bundle.zip a.tic", {"zip", "-j", "bundle.zip", "a.tic"}},
      {"  arj  a\t-e  x  ", {"arj", "a", "-e", "x"}},
      {"7z a \"my bundle.7z\" @list", {"7z", "a", "my bundle.7z", "@list"}},
      {"unzip -o\"q\" x\"a b\"y", {"unzip", "-oq", "xa by"}},
      {"prog \"\" last", {"prog", "", "last"}},
      {"prog \"open quote", {"prog", "open quote"}},
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitCommandWords(c.cmd), c.want) << c.cmd;
  }
}

TEST(FindProgramTest, SearchesPathButNeverTheCurrentDirectory) {
  TempDir tmp;
  PutExecutable(tmp, "bin1/TOOL");
  PutExecutable(tmp, "bin2/tool");
  PutExecutable(tmp, "bin2/MyArc");
  PutExecutable(tmp, "cwd/here");
  tmp.Put("bin1/plain", "not executable");

  PathEnv env;
  // The "::" makes an empty entry between the two directories. The slash after bin2 must not be
  // doubled, or the results below would not compare equal.
  env.path = tmp / "bin1" + "::" + tmp / "bin2/";
  ScopedEnv scoped(&env);
  // bin1 comes first but holds only TOOL. The pass for exact names goes through all directories
  // before the one that ignores case.
  EXPECT_EQ(FindProgram("tool"), tmp / "bin2/tool");  // exact name wins
  EXPECT_EQ(FindProgram("TOOL"), tmp / "bin1/TOOL");
  EXPECT_EQ(FindProgram("myarc"), tmp / "bin2/MyArc");
  EXPECT_EQ(FindProgram("plain"), "");
  EXPECT_EQ(FindProgram(""), "");

  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(tmp / "cwd");
  EXPECT_EQ(FindProgram("here"), "");  // the empty PATH entry is not "."
  EXPECT_EQ(FindProgram("./here"), "./here");
  std::filesystem::current_path(saved);

  // A name with a slash skips PATH, and its directory part is matched in any case too.
  EXPECT_EQ(FindProgram(tmp / "BIN2/myarc"), tmp / "bin2/MyArc");
  EXPECT_EQ(FindProgram(tmp / "bin1/plain"), "");
  EXPECT_EQ(FindProgram(tmp / "bin1/none"), "");
  EXPECT_EQ(FindProgram(tmp / "bin1"), "");  // a directory

  env.path = "";  // unset: the usual system directories
  EXPECT_EQ(FindProgram("sh").substr(0, 1), "/");
}

TEST(RunProgramTest, ExitCodesSignalsAndFailedStarts) {
  TempDir tmp;
  struct Case {
    std::vector<std::string> argv;
    int want_rc, want_code;
  } cases[] = {
      {{"sh", "-c", "exit 0"}, 0, 0},           {{"/bin/sh", "-c", "exit 3"}, 0, 3},
      {{"sh", "-c", "kill -9 $$"}, 0, 128 + 9}, {{"no-such-program-corvel"}, ENOENT, 0},
      {{tmp / "none/prog"}, ENOENT, 0},         {{}, ENOENT, 0},
  };
  for (const Case& c : cases) {
    // Starts at -1, so that the 0 wanted after a failed start shows that RunProgram set it.
    int code = -1;
    EXPECT_EQ(RunProgram(c.argv, true, &code), c.want_rc) << ::testing::PrintToString(c.argv);
    EXPECT_EQ(code, c.want_code) << ::testing::PrintToString(c.argv);
  }
  // Executable but not a program: the start fails and leaves no zombie.
  tmp.Put("junk",
          "\x7f"
          "ELF garbage");
  ::chmod((tmp / "junk").c_str(), 0755);
  int code = -1;
  // The execute bit gets the file past FindProgram, so it is the exec itself that fails.
  EXPECT_EQ(RunProgram({tmp / "junk"}, true, &code), ENOEXEC);
  EXPECT_TRUE(NoChildren());
}

TEST(RunProgramTest, ArgumentsArriveIntact) {
  TempDir tmp;
  const std::string out = tmp / "args.txt";
  // sh takes the word after the script as $0, here the output file, and the rest as "$@". printf
  // repeats its format for each argument, so the empty one shows as "||".
  std::vector<std::string> argv = {
      "sh", "-c", "printf '%s|' \"$@\" > \"$0\"", out, "a b", "\"quoted\"", "", "*.tic", "$HOME;x"};
  int code = -1;
  ASSERT_EQ(RunProgram(argv, true, &code), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Slurp(out), "a b|\"quoted\"||*.tic|$HOME;x|");
}

// Runs fn with this process's stdout and stderr going to a file; returns
// what was written there.
template <typename Fn>
std::string Capture(const TempDir& tmp, Fn fn) {
  // Text buffered earlier must go to the old stdout; the flush after fn puts its own text into the
  // file.
  std::fflush(nullptr);
  const std::string file = tmp / "captured";
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The copies keep the real stdout and stderr open while 1 and 2, which a child inherits, lead to
  // the file.
  int saved_out = ::dup(1), saved_err = ::dup(2);
  ::dup2(fd, 1);
  ::dup2(fd, 2);
  ::close(fd);
  fn();
  std::fflush(nullptr);
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  ::close(saved_out);
  ::close(saved_err);
  return Slurp(file);
}

TEST(RunProgramTest, QuietSendsOutputToDevNull) {
  TempDir tmp;
  const std::vector<std::string> argv = {"sh", "-c", "echo out; echo err >&2; exit 4"};
  int code = -1;
  EXPECT_EQ(Capture(tmp, [&] { EXPECT_EQ(RunProgram(argv, true, &code), 0); }), "");
  EXPECT_EQ(code, 4);
  // Descriptors 1 and 2 share one file offset, so "err" lands after "out" and does not overwrite
  // it.
  EXPECT_EQ(Capture(tmp, [&] { EXPECT_EQ(RunProgram(argv, false, &code), 0); }), "out\nerr\n");
  EXPECT_EQ(code, 4);
}

TEST(RunProgramTest, OutputOfAProgramIsKeptItsErrorsAreNot) {
  TempDir tmp;
  tmp.Put("Work/x", "");
  std::string out;
  int code = -1;
  EXPECT_EQ(Capture(tmp,
                    [&] {
                      EXPECT_EQ(
                          RunProgramOutput({"sh", "-c", "ls; echo line two; echo err >&2; exit 2"},
                                           &out, &code, tmp / "Work"),
                          0);
                    }),
            "");
  // ls lists x alone because it ran in Work.
  EXPECT_EQ(out, "x\nline two\n");
  EXPECT_EQ(code, 2);
  EXPECT_EQ(RunProgramOutput({"no-such-program-corvel"}, &out, &code), ENOENT);
  EXPECT_TRUE(NoChildren());
}

TEST(RunProgramTest, StartsInTheGivenDirectoryAndOursStays) {
  TempDir tmp;
  tmp.Put("Work/x", "");
  tmp.Put("bin/where", "#!/bin/sh\npwd > where.txt\n");
  ::chmod((tmp / "bin/where").c_str(), 0755);
  const std::string cwd = CurrentDir();
  int code = -1;
  // The directory in another case; the program by an absolute path.
  ASSERT_EQ(RunProgram({tmp / "bin/where"}, true, &code, tmp / "WORK"), 0);
  EXPECT_EQ(code, 0);
  // pwd prints the path with symbolic links resolved here, so the expected one is made canonical.
  EXPECT_EQ(Slurp(tmp / "Work/where.txt"),
            std::filesystem::canonical(tmp / "Work").string() + "\n");
  EXPECT_EQ(CurrentDir(), cwd);

  // A relative program path is taken from our directory, not the child's.
  std::filesystem::current_path(tmp.path());
  // Work holds no bin/where, so a lookup from there would fail. The result is checked only once
  // our directory is restored.
  const int rc = RunProgram({"bin/where"}, true, &code, "Work/");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(code, 0);
  // A directory that cannot be entered fails the start.
  EXPECT_EQ(RunProgram({"sh", "-c", "exit 0"}, true, &code, tmp / "none"), ENOENT);
  EXPECT_TRUE(NoChildren());
}

}  // namespace
}  // namespace corvel
