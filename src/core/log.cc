/*
 * Builds stamped log lines and brings them to the log file and the console. WriteLog filters by
 * level, shows the text and hands the line to PutLogLine, which appends it to a fixed buffer in
 * the shared LogState or writes it directly. WritePending empties that buffer in normal code and
 * WritePendingFromSignal from a handler; pending_len and flushing coordinate the two. No line
 * reaches a file until OpenLogFile has set the path. Configuration errors and run-time error
 * numbers are turned into text at the end.
 */
#include "core/log.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/format.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

const char* const kProductTag = "Corvelline/D16";
const char* const kVersion = "2.14.57";
const char* const kBuildTime = "24 Sep 2000 14:28:30";

namespace {

constexpr size_t kPendingSize = 64 * 1024;

struct LogState {
  uint16_t level = 0;
  std::string path;  // empty: no log file
  File file;
  int buffering = 0;  // LogBuffering objects alive
  // Lines not written yet. Plain bytes and counters, so that the signal
  // handlers can write them: the length grows only after the bytes are in.
  char pending[kPendingSize];
  volatile sig_atomic_t pending_len = 0;
  // Nonzero while WritePending hands the buffer to the file, so that a handler does not write the
  // same lines again.
  volatile sig_atomic_t flushing = 0;
};

LogState& State() {
  static LogState* state = new LogState;  // lives until exit, also for the fault path
  return *state;
}

}  // namespace

namespace {

void WritePending(LogState& st) {
  if (st.pending_len == 0) return;
  st.flushing = 1;
  // Keeps the compiler from moving the write ahead of the flag, which a handler interrupting this
  // thread has to see first.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (st.file.is_open() || st.file.Open(st.path, File::kAppend) == 0) {
    st.file.Write(st.pending, static_cast<size_t>(st.pending_len));  // errors are ignored
  }
  // Reset even when the file could not be opened: those lines are dropped, and PutLogLine can rely
  // on an empty buffer after this call.
  st.pending_len = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  st.flushing = 0;
}

// From a fault or stop handler: a flush it interrupted has written the lines.
void WritePendingFromSignal() {
  LogState& st = State();
  // A handler never opens the file; while it is closed the lines stay pending.
  if (st.flushing != 0 || st.pending_len == 0 || !st.file.is_open()) return;
  st.file.Write(st.pending, static_cast<size_t>(st.pending_len));
  st.pending_len = 0;
}

}  // namespace

LogBuffering::LogBuffering() {
  // Only the outermost object sees 0 here and installs the hook; nested ones just count.
  if (State().buffering++ == 0) SetPendingOutputHook(WritePendingFromSignal);
}

LogBuffering::~LogBuffering() {
  LogState& st = State();
  if (--st.buffering > 0) return;
  // Written while the hook is still set, so a signal arriving before the write can still bring the
  // lines out.
  WritePending(st);
  SetPendingOutputHook(nullptr);
}

void FlushLog() { WritePending(State()); }

void SetLogLevel(uint16_t level) { State().level = level; }
uint16_t LogLevel() { return State().level; }

std::string OpenLogFile(const std::string& path) {
  LogState& st = State();
  // Lines still pending belong to the previous file, so they go out before the path changes.
  WritePending(st);
  std::string p = NormalizePath(path);
  // A bare name is tied to the current directory, because the path is kept for later reopening:
  // "a.log" in "/work" becomes "/work/a.log".
  if (DirOf(p).empty()) p = CurrentDir() + "/" + p;
  p = Cut255(p);
  st.file.Close();
  // Cleared before the attempts below, so a failed open leaves file logging off instead of going
  // on with the old file.
  st.path.clear();
  // A missing file is made by an open of its own, which lets a failure to create be reported apart
  // from a failure to append.
  if (!PathExists(p)) {
    File created;
    if (created.Open(p, File::kWrite) != 0) return "Cannot create logfile " + p + "!";
  }
  if (st.file.Open(p, File::kAppend) != 0) return "Cannot open logfile " + p + "!";
  st.path = p;
  return "";
}

void CloseLogFile() {
  LogState& st = State();
  WritePending(st);
  st.file.Close();
  st.path.clear();
}

namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before. 1 March 2000 gives era 5 and day 0 of it, so 5 * 146097 - 719468 = 11017.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted to round down: -1 gives era -1
  // and yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // The fraction yields the days before a month counted from March = 0: April gives (153 + 2) / 5
  // = 31.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, int64_t* m, int64_t* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yoe + era * 400 + (*m <= 2 ? 1 : 0);
}

// Local time minus UTC at the last stamp made, for the signal handlers.
volatile sig_atomic_t g_stamp_offset = 0;

// "dd-mm-yy hh:mm:ss " of now; made again only when the second or the clock
// changes (the clock reads TZ then: a zone changed within a second shows from
// the next one on).
const std::string& StampText() {
  static Env* env = nullptr;
  static int64_t second = 0;
  static std::string stamp;
  Env* current = CurrentEnv();
  const int64_t t = current->Now();
  // The returned reference is to the static text, which a later call may overwrite.
  if (!stamp.empty() && env == current && second == t) return stamp;
  const LocalClock now = current->ToLocal(t);
  // The exact width keeps the last two digits of the year, so 2000 shows as "00".
  stamp = Format("%02d-%02d-%02d", {now.day, now.month, now.year}) + " " +
          Format("%02d:%02d:%02d", {now.hour, now.minute, now.second}) + " ";
  env = current;
  second = t;
  // The local fields are read as if they were UTC, so the difference from t is the zone offset:
  // two hours ahead gives 7200.
  const int64_t local = DaysFromCivil(now.year, now.month, now.day) * 86400 + now.hour * 3600 +
                        now.minute * 60 + now.second;
  g_stamp_offset = static_cast<sig_atomic_t>(local - t);
  return stamp;
}

// Two digits of v at out.
void PutTwoDigits(char* out, int64_t v) {
  // Higher digits are dropped, so a full year can be passed: 2007 gives "07".
  out[0] = static_cast<char>('0' + v / 10 % 10);
  out[1] = static_cast<char>('0' + v % 10);
}

// Stamp, prefix + text (cut to kMaxText bytes when cut) and a line end, into
// the pending lines while buffering (without a copy of its own), else written
// at once.
void PutLogLine(std::string_view prefix, std::string_view text, bool cut) {
  LogState& st = State();
  if (st.path.empty()) return;
  // Also needed when buffering: the signal path writes only to a file that is already open.
  if (!st.file.is_open() && st.file.Open(st.path, File::kAppend) != 0) return;
  const std::string& stamp = StampText();
  if (cut) {
    // The prefix has priority and the text gets what remains. Capping the prefix first keeps the
    // subtraction below from wrapping around.
    if (prefix.size() > kMaxText) prefix = prefix.substr(0, kMaxText);
    text = text.substr(0, std::min(text.size(), kMaxText - prefix.size()));
  }
  const size_t size = stamp.size() + prefix.size() + text.size() + 1;
  if (st.buffering > 0 && size <= kPendingSize) {
    // As size is at most kPendingSize, the line fits after a flush. With 65530 bytes pending, 6
    // are free, so a line of 40 flushes first.
    if (size > kPendingSize - static_cast<size_t>(st.pending_len)) WritePending(st);
    char* at = st.pending + st.pending_len;
    std::memcpy(at, stamp.data(), stamp.size());
    at += stamp.size();
    std::memcpy(at, prefix.data(), prefix.size());
    at += prefix.size();
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = '\n';  // Linux line end, so grep, tail and logrotate see whole lines
    // The length grows last, so a handler interrupting the copying sees whole lines only.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    st.pending_len = st.pending_len + static_cast<sig_atomic_t>(size);
    return;
  }
  std::string line;
  line.reserve(size);
  line.append(stamp).append(prefix).append(text) += '\n';
  // A line too large for the buffer also comes here; earlier lines go out first to keep the order.
  WritePending(st);
  st.file.Write(line);  // errors are ignored
}

}  // namespace

void WriteLogLine(const std::string& text) { PutLogLine({}, text, false); }

void WriteErrorLineFromSignal(const char* prefix, const char* text) {
  // A fixed stack buffer, as a handler must not allocate memory.
  char line[512];
  size_t n = 0;
  // The offset is 0 until StampText has made a stamp; the time is then shown in UTC.
  const int64_t local = NowSeconds() + g_stamp_offset;
  int64_t y = 0, m = 0, d = 0;
  CivilFromDays(local / 86400, &y, &m, &d);
  const int64_t s = local % 86400;
  const int64_t fields[6] = {d, m, y, s / 3600, s / 60 % 60, s % 60};
  // Six fields of two digits and a separator make the same 18-byte stamp as StampText.
  for (int i = 0; i < 6; ++i) {
    PutTwoDigits(line + n, fields[i]);
    n += 2;
    line[n++] = i == 2 || i == 5 ? ' ' : (i < 2 ? '-' : ':');
  }
  const size_t text_at = n + std::strlen(prefix);
  for (const char* part : {prefix, "ERROR! ", text}) {
    // Stops one byte early to leave room for the line end; longer text is cut.
    for (const char* c = part; *c != '\0' && n < sizeof line - 1; ++c) line[n++] = *c;
  }
  line[n++] = '\n';
  LogState& st = State();
  // Pending lines go first, so the file keeps the order of events.
  WritePendingFromSignal();
  if (st.file.is_open()) st.file.Write(line, n);
  // The screen shows the line without the stamp and the prefix.
  ConsoleErrorLineFromSignal(line + text_at, n - text_at);
}

Logger::Logger(std::string prefix, bool to_screen)
    : prefix_(Cut255(prefix)), to_screen_(to_screen) {}

void Logger::Info(const std::string& text, uint16_t level) const {
  WriteLog(prefix_, text, level, to_screen_);
}

void Logger::Error(const std::string& text) const {
  // The marker put in front is what makes WriteLog choose standard error and flush.
  WriteLog(prefix_, "ERROR! " + text, 0, to_screen_);
}

// Replaces the logger's own prefix; level 3 keeps the text off the console whatever to_screen_
// says.
void Logger::Debug(const std::string& text) const { WriteLog("DEBUG: ", text, 3, to_screen_); }

bool IsErrorLine(const std::string& text) { return text.compare(0, 7, "ERROR! ") == 0; }

void WriteLog(const std::string& prefix, const std::string& text, uint16_t level, bool to_screen) {
  // Level 0 passes at every setting, the log level being unsigned.
  if (level > State().level) return;
  const bool error = IsErrorLine(text);
  if (level != 3) {
    // Error lines always reach standard error, also in a quiet run; the
    // other lines go to standard output unless quiet.
    if (error) {
      ConsoleErrorLine(text);
    } else if (to_screen) {
      ConsoleWriteLine(text);
    }
  }
  PutLogLine(prefix, text, true);
  if (error) FlushLog();  // an error is on disk before the run goes on
}

void ReportConfigError(const ConfigError& err) {
  // Goes to the console only, not to the log. kMain and kNode announce the exit; kArea and kLines
  // add no such line.
  switch (err.kind) {
    case ConfigError::kNone:
      return;
    case ConfigError::kMain:
    case ConfigError::kNode:
      ConsoleErrorLine("ERROR in " + err.file + ", line " + IntToStr(err.line) + ":");
      ConsoleErrorLine(err.message);
      if (err.kind == ConfigError::kNode) ConsoleErrorLine("");
      ConsoleErrorLine("Exiting due to an error.");
      return;
    case ConfigError::kArea:
      ConsoleErrorLine("ERROR in " + err.file + ", definition:");
      ConsoleErrorLine(err.message);
      if (!err.where.empty()) ConsoleErrorLine("in " + err.where);
      return;
    case ConfigError::kLines:
      for (const std::string& line : err.lines) ConsoleErrorLine(line);
      return;
  }
}

std::string FaultCause(int number) {
  switch (number) {
    case 1:
      return "Invalid function number";
    case 2:
      return "File not found";
    case 3:
      return "Path not found";
    case 4:
      return "Too many open files";
    case 5:
      return "File access denied";
    case 6:
      return "Invalid file handle";
    case 12:
      return "Invalid file access code";
    case 13:
      return "";
    case 14:
      return "";
    case 15:
      return "Invalid drive number";
    case 16:
      return "Cannot remove current directory";
    case 17:
      return "Cannot rename across drives";
    case 18:
      return "No more files";
    case 100:
      return "Disk read error";
    case 101:
      return "Disk write error";
    case 102:
      return "File not assigned";
    case 103:
      return "File not open";
    case 104:
      return "File not open for input";
    case 105:
      return "File not open for output";
    case 106:
      return "Invalid numeric format";
    case 150:
      return "Disk is write-protected";
    case 151:
      return "Bad drive request struct length";
    case 152:
      return "Drive not ready";
    case 153:
      return "";
    case 154:
      return "CRC error in data";
    case 155:
      return "";
    case 156:
      return "Disk seek error";
    case 157:
      return "Unknown media type";
    case 158:
      return "Sector not found";
    case 159:
      return "Printer out of paper";
    case 160:
      return "Device write fault";
    case 161:
      return "Device read fault";
    case 162:
      return "Hardware failure";
    case 200:
      return "Division by zero";
    case 201:
      return "Range check error";
    case 202:
      return "Stack overflow error";
    case 203:
      return "Heap overflow error";
    case 204:
      return "Invalid pointer operation";
    case 205:
      return "Floating point overflow";
    case 206:
      return "Floating point underflow";
    case 207:
      return "Invalid floating point operation";
    case 208:
      return "Overlay manager not installed";
    case 209:
      return "Overlay file read error";
    case 210:
      return "Object not initialized";
    case 211:
      return "Call to abstract method";
    case 212:
      return "Stream registration error";
    case 213:
      return "Collection index out of range";
    case 214:
      return "Collection overflow error";
    case 215:
      return "Arithmetic overflow error";
    case 216:
      return "General Protection Fault";
    default:
      // Unlisted numbers still get a text: 217 gives "Runtime error 217".
      return "Runtime error " + IntToStr(number);
  }
}

void WriteFaultReport(int number, uintptr_t address) {
  // Only the low 32 bits are reported, shown as two 16-bit halves: 0x00401234 gives "0040:1234".
  const uint32_t addr = static_cast<uint32_t>(address);
  const int32_t high = static_cast<int32_t>((addr >> 16) & 0xFFFFu);
  const int32_t low = static_cast<int32_t>(addr & 0xFFFFu);
  // The report is an error: it goes to standard error whether quiet or not.
  const std::string lines[] = {
      "Run-time error #" + IntToStr(number) + " occured while running " + kProductTag + " " +
          kVersion,
      "Possible cause: " + FaultCause(number),
      "Fault address: " + Format("%04x:%04x", {high, low}),
      "Please record all above information and mail it on following addresses:",
      "Corvelline maintainers <corvelline@localhost>",
  };
  for (const std::string& line : lines) {
    ConsoleErrorLine(line);
    // These lines lack the "ERROR! " marker, so WriteLog neither sends them to standard error nor
    // flushes; the call above and the FlushLog below do that.
    WriteLog("", line, 0, false);
  }
  FlushLog();
}

}  // namespace corvel
