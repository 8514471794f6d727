// The host layer: every contact with the operating system goes through here.
//
// Paths use '/'. A path that names an existing file or directory is opened as
// written first and, when that fails, resolved component by component without
// regard to case (ResolveCase). Errors are reported as errno values (0 = ok).
//
// All operations dispatch to the current Env, so tests can install a double
// that injects faults (disk full, failing rename, a fixed clock).
#ifndef CORVEL_PLATFORM_HOST_H_
#define CORVEL_PLATFORM_HOST_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvel {

struct DirEntry {
  std::string name;  // name only, as stored on disk
  bool is_dir = false;
  bool is_regular = false;
  uint64_t size = 0;
  int64_t mtime = 0;        // seconds since the epoch (real UTC time_t)
  bool read_only = false;   // no owner write bit
  bool is_symlink = false;  // only from LStatPath
  uint64_t links = 1;       // number of names of the file
};

struct LocalClock {
  int year = 0, month = 0, day = 0;  // month 1..12, day 1..31
  int hour = 0, minute = 0, second = 0;
  int weekday = 0;  // 0 = Sunday
};

// The seam. Env itself is the POSIX implementation and the default; tests
// derive from it and override. Its methods take paths as they are (the free
// functions below resolve case first); ResolveCase compares ASCII letters
// only, without regard to case.
class Env {
 public:
  virtual ~Env();

  // Files and directories.
  virtual std::string ResolveCase(const std::string& path);
  // As ResolveCase for a path that does not exist as written.
  virtual std::string ResolveAbsent(const std::string& path);
  virtual bool Stat(const std::string& path, DirEntry* out);
  // As Stat, but a symbolic link is reported as itself, not followed.
  virtual bool LStat(const std::string& path, DirEntry* out);
  virtual int ListDir(const std::string& dir, std::vector<DirEntry>* out);
  virtual int RemoveFile(const std::string& path);
  virtual int Rename(const std::string& from, const std::string& to);
  virtual int MakeDir(const std::string& path);
  virtual int RemoveDir(const std::string& path);
  virtual int SetMTime(const std::string& path, int64_t mtime);
  virtual int SetReadOnly(const std::string& path, bool read_only);
  virtual bool SameFileSystem(const std::string& a, const std::string& b);
  // Free bytes of the file system holding path; -1 when it cannot be queried.
  virtual int64_t FreeSpace(const std::string& path);

  // Raw descriptors (used by File below). Return -1 and set errno on failure.
  virtual int Open(const std::string& path, int flags, int mode);
  virtual ssize_t Write(int fd, const void* buf, size_t len);
  virtual ssize_t Read(int fd, void* buf, size_t len);

  // Clock: local wall time and real epoch seconds (UTC time_t).
  virtual int64_t Now();
  virtual LocalClock ToLocal(int64_t t);
  // Seconds to add to local time to get UTC at real time t (west positive).
  virtual int32_t HostUtcOffset(int64_t t);

  virtual std::string GetEnvVar(const std::string& name);
};

Env* CurrentEnv();
// Installs env (not owned) for the process; nullptr restores the default.
void SetEnvForTesting(Env* env);

// Installs env for the lifetime of the object (tests).
class ScopedEnv {
 public:
  explicit ScopedEnv(Env* env) { SetEnvForTesting(env); }
  ~ScopedEnv() { SetEnvForTesting(nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
};

// ---- Convenience functions over CurrentEnv() --------------------------------

std::string ResolveCase(const std::string& path);
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
bool StatPath(const std::string& path, DirEntry* out);
bool LStatPath(const std::string& path, DirEntry* out);
// Entries of dir (without "." and ".."), sorted by name. Returns errno.
int ListDir(const std::string& dir, std::vector<DirEntry>* out);
int RemoveFile(const std::string& path);
int RenamePath(const std::string& from, const std::string& to);
int MakeDir(const std::string& path);
int MakeDirs(const std::string& path);  // like mkdir -p
int RemoveDir(const std::string& path);
int SetFileMTime(const std::string& path, int64_t mtime);
int SetReadOnly(const std::string& path, bool read_only);
bool SameFileSystem(const std::string& a, const std::string& b);
int64_t FreeSpace(const std::string& path);
std::string CurrentDir();  // without trailing '/'
int ChangeDir(const std::string& path);
std::string ProgramDir();                        // directory of the running executable, with '/'
std::string GetEnvVar(const std::string& name);  // empty when unset
int64_t NowSeconds();
LocalClock NowLocal();
LocalClock ToLocal(int64_t t);
int32_t HostUtcOffset(int64_t t);

bool ReadWholeFile(const std::string& path, std::string* out);
// Reads at most max bytes of path; *cut tells whether more were there.
bool ReadFileHead(const std::string& path, size_t max, std::string* out, bool* cut);
// Writes data to a temporary file beside path and renames it over path.
int WriteFileAtomic(const std::string& path, const std::string& data);

// An open file (RAII). All results are errno values, 0 = ok.
class File {
 public:
  enum Mode {
    kRead,
    kWrite /*create/truncate*/,
    kAppend /*create*/,
    kReadWrite /*existing*/,
    kCreateNew /*O_EXCL; a name that exists in any case is taken*/,
    kCreateNewAsWritten /*O_EXCL on this spelling only, for names of our own*/
  };
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  int Open(const std::string& path, Mode mode);
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Reads up to len bytes; *got receives the count, less than len only at
  // the end of the file (0 there).
  int Read(void* buf, size_t len, size_t* got);
  int Write(const void* buf, size_t len);
  int Write(const std::string& s) { return Write(s.data(), s.size()); }
  int Seek(int64_t offset);
  int Truncate(int64_t size);
  int64_t Size() const;
  int Close();

 private:
  int fd_ = -1;
};

// The run lock: an exclusive non-blocking flock held for the whole run.
class RunLock {
 public:
  RunLock() = default;
  ~RunLock();  // Release()
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  // Creates path if needed and locks it. false: another process holds it.
  bool Acquire(const std::string& path);
  // Unlocks, closes and deletes the lock file (only if we hold it).
  void Release();
  bool held() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// A mailer busy flag: created with O_CREAT|O_EXCL, holds "<pid>\n", kept open
// until removed. An existing flag means busy and is never touched.
class BusyFlag {
 public:
  BusyFlag() = default;
  ~BusyFlag();  // Remove()
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;
  // 0 = created; EEXIST = busy; other errno = could not create.
  int Create(const std::string& path);
  void Remove();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string path_;
  BusyFlag* next_ = nullptr;  // registry of held flags (lock.cc)
  BusyFlag* prev_ = nullptr;
};

// Removes every busy flag this process still holds (fault path).
void RemoveHeldBusyFlags();
// Releases (and deletes) every run lock this process still holds (fault path).
void ReleaseHeldRunLocks();

// fcntl byte-range lock (write lock) on an open descriptor; non-blocking.
bool LockRegion(int fd, int64_t offset, int64_t length);
bool UnlockRegion(int fd, int64_t offset, int64_t length);

// ---- Processes --------------------------------------------------------------

// Splits a command line into words; double quotes group a word and are removed.
std::vector<std::string> SplitCommandWords(const std::string& cmd);
// A name containing '/' is returned (case resolved) when it names an
// executable file; otherwise it is looked up along PATH, the exact name first,
// then without regard to case. Empty PATH entries are skipped (never the
// current directory); an unset PATH means /usr/local/bin:/usr/bin:/bin.
// Empty when not found.
std::string FindProgram(const std::string& name);
// Starts argv[0] (looked up with FindProgram) without a shell and waits;
// argv[0] is passed to the program as given.
// Returns 0 and sets *exit_code when started (a signal gives 128 + number),
// else the errno of the failed start. quiet sends stdout/stderr to /dev/null.
int RunProgram(const std::vector<std::string>& argv, bool quiet, int* exit_code);

// ---- Console ----------------------------------------------------------------

enum class ConsoleColor { kDefault, kBrightWhite, kLightCyan, kLightGrey, kYellow, kWhite };
// True when stdout is a terminal and NO_COLOR is not set.
bool ConsoleHasColors();
void ConsoleSetColor(ConsoleColor c);  // no-op without colours
void ConsoleClear();                   // no-op without colours
void ConsoleWrite(const std::string& text);
void ConsoleWriteLine(const std::string& text);
// An error line: to standard error (stdout flushed first).
void ConsoleErrorLine(const std::string& text);
// True when the first of LC_ALL, LC_CTYPE and LANG that is set names UTF-8.
bool ConsoleIsUtf8();
// Code page 866 text as UTF-8.
std::string Cp866ToUtf8(const std::string& text);
// text as the console shows it: converted to UTF-8 when the console is, else
// as it is. Every console write above goes through it; files never do.
std::string ConsoleText(const std::string& text);

// ---- Faults -----------------------------------------------------------------

// Called with the run-time error number (216 segmentation/bus/illegal
// instruction, 200 division by zero, 207 other FP faults, 203 out of memory)
// and a fault address. It must not return; if it does, the process exits with
// the number. SIGINT, SIGTERM and SIGHUP remove the busy flags and run locks
// still held, then end the process by the signal.
using FaultCallback = void (*)(int number, uintptr_t address);
void InstallFaultHandler(FaultCallback cb);

}  // namespace corvel

#endif  // CORVEL_PLATFORM_HOST_H_
