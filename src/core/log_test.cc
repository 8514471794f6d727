/*
 * Checks the log writer by its visible output: a test writes through WriteLog, a Logger or one of
 * the report functions and compares the exact bytes found in the log file, on standard output and
 * on standard error. A fixed clock makes the time stamp constant, so whole lines can be compared.
 * The open file, the log level and the environment object outlive a single call, so the LogTest
 * fixture puts them back around its tests. The later tests cover buffering, where lines wait in
 * memory until something writes them out.
 */
#include "core/log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/host.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

// 5 March 2026, 07:04:09 local time.
class FixedClockEnv : public Env {
 public:
  LocalClock ToLocal(int64_t) override {
    LocalClock c;
    c.year = 2026;
    c.month = 3;
    c.day = 5;
    c.hour = 7;
    c.minute = 4;
    c.second = 9;
    c.weekday = 4;
    return c;
  }
};

// Sets an environment variable for the scope.
class LocaleVar {
 public:
  // name_ keeps the caller's pointer, so the name must outlive this object. The old value is
  // copied before setenv runs, because setenv may invalidate what getenv returned.
  LocaleVar(const char* name, const char* value) : name_(name) {
    const char* old = ::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv(name, value, 1);
  }
  ~LocaleVar() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  // Tells a variable that was unset from one that was set but empty; the destructor removes the
  // first and restores the second.
  bool had_ = false;
  std::string old_;
};

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEnvForTesting(&env_);
    SetLogLevel(0);
  }
  // Runs before the members are destroyed: the file is closed while dir_ still exists, and the
  // pointer to env_ is withdrawn before env_ goes away.
  void TearDown() override {
    CloseLogFile();
    SetLogLevel(0);
    SetEnvForTesting(nullptr);
  }
  std::string LogPath() const { return dir_ / "corvel.log"; }

  FixedClockEnv env_;
  TempDir dir_;
};

TEST_F(LogTest, LineHasDateTimePrefixAndText) {
  ASSERT_EQ(OpenLogFile(LogPath()), "");
  WriteLog("TOSS: ", "Tossing file FOO.ZIP", 0, false);
  WriteLogLine("");
  // A line feed alone ends each line, as Linux tools (grep, tail, logrotate) expect.
  EXPECT_EQ(Slurp(LogPath()),
            "05-03-26 07:04:09 TOSS: Tossing file FOO.ZIP\n"
            "05-03-26 07:04:09 \n");
}

// A line is logged when its level is not above the log level. The screen also needs to_screen, and
// a level 3 line stays off it: {3, 3, true} is found in the file but not on standard output.
TEST_F(LogTest, LevelAndScreenFiltering) {
  struct Case {
    uint16_t log_level;
    uint16_t line_level;
    bool to_screen;
    bool in_log;
    bool on_screen;
  };
  const Case cases[] = {
      {0, 0, true, true, true},   {0, 1, true, false, false}, {1, 1, true, true, true},
      {1, 1, false, true, false}, {2, 1, false, true, false}, {3, 3, true, true, false},
      {2, 3, true, false, false}, {3, 0, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "log level " << c.log_level << ", line level "
                                    << c.line_level << ", screen " << c.to_screen);
    // OpenLogFile appends, so the file of the previous case has to go first. On the first pass
    // there is nothing to remove, which is no error for remove().
    std::filesystem::remove(LogPath());
    ASSERT_EQ(OpenLogFile(LogPath()), "");
    SetLogLevel(c.log_level);
    testing::internal::CaptureStdout();
    WriteLog("MAIN: ", "Searching inbounds for new files...", c.line_level, c.to_screen);
    const std::string screen = testing::internal::GetCapturedStdout();
    CloseLogFile();
    EXPECT_EQ(screen, c.on_screen ? "Searching inbounds for new files...\n" : "");
    EXPECT_EQ(Slurp(LogPath()),
              c.in_log ? "05-03-26 07:04:09 MAIN: Searching inbounds for new files...\n" : "");
  }
}

// A Logger is a prefix plus a screen choice, and WithPrefix changes the prefix while keeping the
// choice: quiet.WithPrefix stays silent, toss.WithPrefix still prints. Error adds the mark "ERROR!
// " and goes to standard error under both choices, while Debug replaces the prefix with "DEBUG: "
// and shows nothing on either stream.
TEST_F(LogTest, LoggerKeepsItsPrefixAndScreenChoice) {
  struct Case {
    Logger log;
    int kind;  // 0 Info, 1 Error, 2 Debug
    std::string out, err, line;
  };
  const Logger toss("TOSS: ", true);
  const Logger quiet("TOSS: ", false);
  const Case cases[] = {
      {toss, 0, "Found\n", "", "TOSS: Found"},
      {quiet, 0, "", "", "TOSS: Found"},
      {quiet, 1, "", "ERROR! Found\n", "TOSS: ERROR! Found"},
      {toss, 1, "", "ERROR! Found\n", "TOSS: ERROR! Found"},
      {toss, 2, "", "", "DEBUG: Found"},
      {quiet.WithPrefix("FMGR: "), 0, "", "", "FMGR: Found"},
      {toss.WithPrefix("SEND: "), 0, "Found\n", "", "SEND: Found"},
      {Logger(), 0, "Found\n", "", "Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + " kind " + std::to_string(c.kind));
    std::filesystem::remove(LogPath());
    ASSERT_EQ(OpenLogFile(LogPath()), "");
    SetLogLevel(3);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    if (c.kind == 0) c.log.Info("Found");
    if (c.kind == 1) c.log.Error("Found");
    if (c.kind == 2) c.log.Debug("Found");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    CloseLogFile();
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(Slurp(LogPath()), "05-03-26 07:04:09 " + c.line + "\n");
  }
  // A level above the log level reaches neither the file nor the screen.
  std::filesystem::remove(LogPath());
  ASSERT_EQ(OpenLogFile(LogPath()), "");
  SetLogLevel(1);
  testing::internal::CaptureStdout();
  toss.Info("Detail", 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  CloseLogFile();
  EXPECT_EQ(Slurp(LogPath()), "");
}

// Routing depends on the mark "ERROR! " at the start of the text: such a line goes to standard
// error in place of standard output, whatever to_screen says. The level filter and the "DEBUG: "
// prefix take precedence and keep it off both streams. No log file is open here, so the routing
// does not depend on one.
TEST_F(LogTest, ErrorLinesGoToStandardErrorEvenWhenQuiet) {
  struct Case {
    uint16_t log_level;
    const char* prefix;
    std::string text;
    uint16_t level;
    bool to_screen;
    std::string out, err;
  };
  const Case cases[] = {
      {0, "TOSS: ", "ERROR! Cannot post BSY x.bsy, error 13", 0, true, "",
       "ERROR! Cannot post BSY x.bsy, error 13\n"},
      {0, "TOSS: ", "ERROR! Cannot post BSY x.bsy, error 13", 0, false, "",
       "ERROR! Cannot post BSY x.bsy, error 13\n"},
      {0, "MAIN: ", "Exiting due to an error.", 0, false, "", ""},
      {0, "MAIN: ", "Exiting due to an error.", 0, true, "Exiting due to an error.\n", ""},
      // Filtered by level, or a debug line: the log file only, if at all.
      {0, "TOSS: ", "ERROR! not at this level", 1, true, "", ""},
      {3, "DEBUG: ", "ERROR! in a trace", 3, true, "", ""},
      {0, "TOSS: ", "Error without the mark", 0, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + (c.to_screen ? " (screen)" : " (quiet)"));
    SetLogLevel(c.log_level);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    WriteLog(c.prefix, c.text, c.level, c.to_screen);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
  }
}

TEST_F(LogTest, ConsoleShowsCp866AsUtf8OnlyWhenTheLocaleIsUtf8) {
  ASSERT_EQ(OpenLogFile(LogPath()), "");
  // The bytes are cp866: 0xC0 is the corner U+2514. The bracket after it also ends the hex escape,
  // which would otherwise take in any hex digits that follow.
  const std::string text = "\xC0[\x8F\xE0\xA8\xA2\xA5\xE2]";  // corner, "Привет"
  for (const char* lang : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(lang);
    // LC_ALL outranks the other locale variables, so the machine's own settings do not matter.
    // Both values are tried in one process, so the writer may not hold on to the locale it saw
    // first.
    LocaleVar lc_all("LC_ALL", lang);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    WriteLog("TOSS: ", text, 0, true);
    WriteLog("TOSS: ", "ERROR! " + text, 0, true);
    const bool utf8 = std::string(lang) == "C.UTF-8";
    const std::string shown = utf8 ? "\u2514[\u041F\u0440\u0438\u0432\u0435\u0442]" : text;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), shown + "\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR! " + shown + "\n");
  }
  // The log keeps the bytes.
  EXPECT_EQ(Slurp(LogPath()), "05-03-26 07:04:09 TOSS: " + text +
                                  "\n05-03-26 07:04:09 TOSS: ERROR! " + text +
                                  "\n05-03-26 07:04:09 TOSS: " + text +
                                  "\n05-03-26 07:04:09 TOSS: ERROR! " + text + "\n");
}

TEST_F(LogTest, AppendsToAnExistingFileAndFlushesEachLine) {
  dir_.Put("corvel.log", "old line\r\n");
  ASSERT_EQ(OpenLogFile(LogPath()), "");
  WriteLog("MAIN: ", "one", 0, false);
  // Visible before the file is closed.
  EXPECT_EQ(Slurp(LogPath()), "old line\r\n05-03-26 07:04:09 MAIN: one\n");
  WriteLog("MAIN: ", "two", 0, false);
  EXPECT_EQ(Slurp(LogPath()),
            "old line\r\n05-03-26 07:04:09 MAIN: one\n05-03-26 07:04:09 MAIN: two\n");
}

TEST_F(LogTest, WithoutLogFileOnlyTheScreenGetsTheLine) {
  testing::internal::CaptureStdout();
  WriteLog("MAIN: ", "Well done.", 0, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Well done.\n");
  EXPECT_FALSE(std::filesystem::exists(LogPath()));
}

TEST_F(LogTest, OpenErrorsNameTheNormalisedPath) {
  const std::string missing_dir = dir_.path() + "\\nodir//corvel.log";
  EXPECT_EQ(OpenLogFile(missing_dir),
            "Cannot create logfile " + dir_.path() + "/nodir/corvel.log!");
  // A directory in the place of the file gives the other message: the path exists, so it is the
  // opening that fails and not the creation.
  std::filesystem::create_directory(dir_ / "adir");
  EXPECT_EQ(OpenLogFile(dir_ / "adir"), "Cannot open logfile " + dir_.path() + "/adir!");
  // After a failed open nothing is written anywhere.
  WriteLog("MAIN: ", "lost", 0, false);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "nodir"));
}

TEST_F(LogTest, BareNameGetsTheCurrentDirectory) {
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  // The result is kept and checked after the old directory is restored, because the current
  // directory belongs to the whole process and the temporary one is going to be deleted.
  const std::string err = OpenLogFile("bare.log");
  WriteLog("MAIN: ", "here", 0, false);
  std::filesystem::current_path(old);
  EXPECT_EQ(err, "");
  // Still written to the first directory after the current one changed.
  WriteLog("MAIN: ", "still here", 0, false);
  EXPECT_EQ(Slurp(dir_ / "bare.log"),
            "05-03-26 07:04:09 MAIN: here\n05-03-26 07:04:09 MAIN: still here\n");
}

// Main and node errors name a file and a line and end with the exit notice, the node form with an
// empty line before it. An area error has "definition" in place of a line number and no exit
// notice. Lines are printed as they stand, an empty one included, and a default ConfigError prints
// nothing.
TEST_F(LogTest, ConfigErrorReports) {
  struct Case {
    ConfigError err;
    std::string expected;
  };
  ConfigError main_err;
  main_err.kind = ConfigError::kMain;
  main_err.file = "corvel.cfg";
  main_err.line = 12;
  main_err.message = "unknown token: FOO";
  ConfigError node_err = main_err;
  node_err.kind = ConfigError::kNode;
  node_err.file = "nodes.cfg";
  node_err.line = 3;
  node_err.message = "Bad address";
  ConfigError area_err;
  area_err.kind = ConfigError::kArea;
  area_err.file = "MY.AREA";
  area_err.message = "No path";
  ConfigError lines_err;
  lines_err.kind = ConfigError::kLines;
  lines_err.lines = {"", "ERROR! There must be a group with name DEFAULT!", "last"};
  const Case cases[] = {
      {main_err, "ERROR in corvel.cfg, line 12:\nunknown token: FOO\nExiting due to an error.\n"},
      {node_err, "ERROR in nodes.cfg, line 3:\nBad address\n\nExiting due to an error.\n"},
      {area_err, "ERROR in MY.AREA, definition:\nNo path\n"},
      {lines_err, "\nERROR! There must be a group with name DEFAULT!\nlast\n"},
      {ConfigError{}, ""},
  };
  for (const Case& c : cases) {
    // On standard error, so that a run with its output discarded still
    // reports them.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ReportConfigError(c.err);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

// Three outcomes are covered: a number with its own text, a number that gives an empty text, such
// as 13, and one such as 19 that is named by its number.
TEST(FaultCauseTest, Table) {
  const std::pair<int, std::string> cases[] = {
      {1, "Invalid function number"},
      {2, "File not found"},
      {12, "Invalid file access code"},
      {13, ""},
      {14, ""},
      {18, "No more files"},
      {19, "Runtime error 19"},
      {106, "Invalid numeric format"},
      {150, "Disk is write-protected"},
      {153, ""},
      {155, ""},
      {162, "Hardware failure"},
      {200, "Division by zero"},
      {203, "Heap overflow error"},
      {207, "Invalid floating point operation"},
      {216, "General Protection Fault"},
      {217, "Runtime error 217"},
      {99, "Runtime error 99"},
  };
  for (const auto& [number, text] : cases) EXPECT_EQ(FaultCause(number), text) << number;
}

TEST_F(LogTest, FaultReportGoesToStandardErrorAndLogWhateverTheLevel) {
  ASSERT_EQ(OpenLogFile(LogPath()), "");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The address is printed as two 16-bit halves in lower-case hex, padded to four digits:
  // 0x1234ABCD becomes 1234:abcd and 0xE becomes 0000:000e.
  WriteFaultReport(216, 0x1234ABCD);
  WriteFaultReport(200, 0xE);
  const std::string screen = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(screen,
            "Run-time error #216 occured while running Corvelline/D16 2.14.57\n"
            "Possible cause: General Protection Fault\n"
            "Fault address: 1234:abcd\n"
            "Please record all above information and mail it on following addresses:\n"
            "Corvelline maintainers <corvelline@localhost>\n"
            "Run-time error #200 occured while running Corvelline/D16 2.14.57\n"
            "Possible cause: Division by zero\n"
            "Fault address: 0000:000e\n"
            "Please record all above information and mail it on following addresses:\n"
            "Corvelline maintainers <corvelline@localhost>\n");
  const std::string log = Slurp(LogPath());
  EXPECT_NE(log.find("05-03-26 07:04:09 Run-time error #216 occured while running "
                     "Corvelline/D16 2.14.57\n"),
            std::string::npos);
  EXPECT_NE(log.find("05-03-26 07:04:09 Fault address: 0000:000e\n"), std::string::npos);
}

// Counts the writes that reach any file.
class CountingEnv : public FixedClockEnv {
 public:
  // Counts first, then passes the data on, so the bytes still land in the file and a test can
  // check content and number of writes together.
  ssize_t Write(int fd, const void* buf, size_t len) override {
    ++writes;
    return FixedClockEnv::Write(fd, buf, len);
  }
  int writes = 0;
};

std::string Stamped(const std::string& text) { return "05-03-26 07:04:09 TOSS: " + text + "\n"; }

TEST_F(LogTest, BufferedLinesReachTheFileInOneWriteWhenFlushed) {
  CountingEnv counting;
  SetEnvForTesting(&counting);
  ASSERT_EQ(OpenLogFile(LogPath()), "");
  std::string expected;
  {
    LogBuffering outer;
    for (int i = 0; i < 50; ++i) {
      WriteLog("TOSS: ", "line " + std::to_string(i), 0, false);
      expected += Stamped("line " + std::to_string(i));
    }
    EXPECT_EQ(Slurp(LogPath()), "");
    EXPECT_EQ(counting.writes, 0);
    // Fifty lines leave in a single write, and buffering stays on afterwards: the lines below are
    // held back again.
    FlushLog();
    EXPECT_EQ(Slurp(LogPath()), expected);
    EXPECT_EQ(counting.writes, 1);
    {
      LogBuffering inner;  // nested: its end writes nothing
      WriteLog("TOSS: ", "nested", 0, false);
      expected += Stamped("nested");
    }
    EXPECT_EQ(counting.writes, 1);
    WriteLog("TOSS: ", "last", 0, false);
    expected += Stamped("last");
    EXPECT_NE(Slurp(LogPath()), expected);
  }
  // The outermost end writes the rest, once.
  EXPECT_EQ(Slurp(LogPath()), expected);
  // One write came from FlushLog and one from the end of outer; the end of inner added none.
  EXPECT_EQ(counting.writes, 2);
  // Outside of a buffering every line is written at once.
  WriteLog("TOSS: ", "direct", 0, false);
  EXPECT_EQ(Slurp(LogPath()), expected + Stamped("direct"));
  EXPECT_EQ(counting.writes, 3);
  // counting is a local that dies with this body, while TearDown still closes the log, so the
  // fixture's object has to be back in place by then.
  SetEnvForTesting(&env_);
}

TEST_F(LogTest, ErrorLinesCloseAndOverflowWriteTheBufferedLinesInOrder) {
  ASSERT_EQ(OpenLogFile(LogPath()), "");
  // Lives until the end of the test, so whatever is in the file before that was pushed out by an
  // error line, a full buffer or the close.
  LogBuffering buffering;
  testing::internal::CaptureStderr();
  WriteLog("TOSS: ", "before", 0, false);
  WriteLog("TOSS: ", "ERROR! broken", 0, false);
  testing::internal::GetCapturedStderr();
  // An error line is on disk at once, with every line before it.
  EXPECT_EQ(Slurp(LogPath()), Stamped("before") + Stamped("ERROR! broken"));

  // More than the buffer holds: nothing lost, nothing out of order.
  std::string expected = Stamped("before") + Stamped("ERROR! broken");
  // A line is 24 bytes of stamp and prefix, one to three digits, 200 bytes of filler and a line
  // feed, so at most 228 bytes. A thousand of them come to 227890 bytes, well over the 64 KiB
  // checked below.
  const std::string filler(200, 'x');
  for (int i = 0; i < 1000; ++i) {
    WriteLog("TOSS: ", std::to_string(i) + filler, 0, false);
    expected += Stamped(std::to_string(i) + filler);
  }
  const std::string part = Slurp(LogPath());
  EXPECT_GT(part.size(), 64u * 1024u);
  // The newest lines may still be in memory, so the file can stop early, but what is there must be
  // an exact beginning of the expected text.
  EXPECT_EQ(expected.compare(0, part.size(), part), 0);
  WriteLog("TOSS: ", "tail", 0, false);
  expected += Stamped("tail");
  CloseLogFile();  // writes what is left
  EXPECT_EQ(Slurp(LogPath()), expected);
}

// The child of a death test logs under a buffering, then dies; the parent
// finds the lines in the file.
void LogTwoLinesBuffered(const std::string& path) {
  OpenLogFile(path);
  // Allocated and not deleted, so no destructor can write the lines on the way out; if they reach
  // the file, the signal handling put them there.
  static LogBuffering* buffering = new LogBuffering;  // alive until the end
  (void)buffering;
  WriteLog("TOSS: ", "one", 0, false);
  WriteLog("TOSS: ", "two", 0, false);
}

void ReportFault(int number, uintptr_t address) { WriteFaultReport(number, address); }

// The statement of EXPECT_EXIT runs in a child process, so the parent learns of it through the
// exit status, standard error and the file. A fault must end the child with the error number, 216,
// as its exit code; a stop must leave it killed by SIGTERM itself.
TEST_F(LogTest, FaultAndStopHandlersWriteTheBufferedLines) {
  const std::string fault_log = dir_ / "fault.log";
  EXPECT_EXIT(
      {
        InstallFaultHandler(ReportFault);
        LogTwoLinesBuffered(fault_log);
        ::raise(SIGSEGV);
      },
      ::testing::ExitedWithCode(216), "Run-time error #216");
  // The lines logged before the fault come first, then the report.
  const std::string log = Slurp(fault_log);
  const std::string head = Stamped("one") + Stamped("two");
  EXPECT_EQ(log.substr(0, head.size()), head);
  EXPECT_NE(log.find("Run-time error #216", head.size()), std::string::npos);

  // A stop outside of a deferral ends the run at once.
  const std::string stop_log = dir_ / "stop.log";
  EXPECT_EXIT(
      {
        InstallFaultHandler(ReportFault);
        LogTwoLinesBuffered(stop_log);
        ::raise(SIGTERM);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  // Equality, not a prefix check: a stop writes the waiting lines but no fault report.
  EXPECT_EQ(Slurp(stop_log), Stamped("one") + Stamped("two"));
}

}  // namespace
}  // namespace corvel
