// The log: WriteLog, the log file, configuration error reporters and the
// fault report.
#ifndef CORVEL_CORE_LOG_H_
#define CORVEL_CORE_LOG_H_

#include <cstdint>
#include <string>
#include <vector>

namespace corvel {

// Product texts shown in the banner, the "Begin" line and the fault report.
extern const char* const kProductTag;  // "Corvelline/D16"
extern const char* const kVersion;     // "2.14.57"
extern const char* const kBuildTime;   // "24 Sep 2000 14:28:30"

void SetLogLevel(uint16_t level);
uint16_t LogLevel();

// Opens the log file for appending (creating it). Returns "" or the message
// ("Cannot create logfile <path>!" / "Cannot open logfile <path>!").
std::string OpenLogFile(const std::string& path);
void CloseLogFile();

// While a LogBuffering lives (they nest), log lines collect in memory and
// reach the file in one write when FlushLog is called, when an error line is
// logged, when the buffer is full, when the outermost one ends, and from the
// fault and stop handlers. Outside of one every line is written at once.
class LogBuffering {
 public:
  LogBuffering();
  ~LogBuffering();
  LogBuffering(const LogBuffering&) = delete;
  LogBuffering& operator=(const LogBuffering&) = delete;
};
// Writes the lines collected so far.
void FlushLog();

// True for a text that starts with "ERROR! ".
bool IsErrorLine(const std::string& text);
// If level <= the log level: writes prefix+text to the log file and, unless
// level is 3, text to the console: an error line (IsErrorLine) always to
// standard error, any other line to standard output when to_screen.
void WriteLog(const std::string& prefix, const std::string& text, uint16_t level, bool to_screen);
// Appends "dd-mm-yy hh:mm:ss " + text to the log file.
void WriteLogLine(const std::string& text);
// From a stop or fault handler: writes the error line "ERROR! " + text
// with prefix to the log file at once (after the lines still pending) and
// to standard error. Plain writes only; the time is the clock's, shown in
// the UTC offset of the last line logged before.
void WriteErrorLineFromSignal(const char* prefix, const char* text);

// Where a run's lines go: the prefix of its command ("TOSS: ") and whether
// lines other than errors also reach the screen (not -Q). A default Logger
// has no prefix and shows its lines.
class Logger {
 public:
  Logger() = default;
  Logger(std::string prefix, bool to_screen);

  const std::string& prefix() const { return prefix_; }
  bool to_screen() const { return to_screen_; }
  // The same screen choice with another prefix.
  Logger WithPrefix(const std::string& prefix) const { return Logger(prefix, to_screen_); }

  // WriteLog with this prefix and screen choice.
  void Info(const std::string& text, uint16_t level = 0) const;
  // "ERROR! " + text at level 0.
  void Error(const std::string& text) const;
  // text with the "DEBUG: " prefix at level 3.
  void Debug(const std::string& text) const;

 private:
  std::string prefix_;
  bool to_screen_ = true;
};

// A configuration error, reported on the console by ReportConfigError.
struct ConfigError {
  enum Kind {
    kNone,
    kMain,   // "ERROR in <file>, line <n>:", message, "Exiting due to an error."
    kNode,   // as kMain with an empty line before "Exiting due to an error."
    kArea,   // "ERROR in <tag>, definition:", message
    kLines,  // the lines as given (post-load checks)
  };
  Kind kind = kNone;
  std::string file;  // or the area tag for kArea
  int line = 0;
  std::string message;
  std::string where;  // kArea: "<path>, line <n>", printed after the message
  std::vector<std::string> lines;
  bool failed() const { return kind != kNone; }
};
void ReportConfigError(const ConfigError& err);

// The fault report: cause text for a run-time error number.
std::string FaultCause(int number);
// Writes the report to standard error and the log (empty prefix, level 0).
void WriteFaultReport(int number, uintptr_t address);

}  // namespace corvel

#endif  // CORVEL_CORE_LOG_H_
