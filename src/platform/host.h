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
  int64_t mtime = 0;          // seconds since the epoch (real UTC time_t)
  bool read_only = false;     // no owner write bit
  int mode = 0;               // permission bits (07777)
  int uid = -1, gid = -1;     // owner and group
  bool is_symlink = false;    // only from LStatPath
  uint64_t links = 1;         // number of names of the file
  uint64_t dev = 0, ino = 0;  // the file's identity on this host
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
  // As ResolveCase, also telling whether the path found names an entry (a
  // symbolic link counts as itself).
  virtual bool ResolveCaseExists(const std::string& path, std::string* resolved);
  // As ResolveCase for a path that does not exist as written.
  virtual std::string ResolveAbsent(const std::string& path);
  virtual bool Stat(const std::string& path, DirEntry* out);
  // As Stat, but a symbolic link is reported as itself, not followed.
  virtual bool LStat(const std::string& path, DirEntry* out);
  virtual int ListDir(const std::string& dir, std::vector<DirEntry>* out);
  // As ListDir, but only name, is_dir, is_regular, is_symlink and ino can be
  // relied on: the kind (and the inode number) as the directory tells it, a
  // stat only where it does not (symbolic links are followed as in ListDir).
  virtual int ListDirKinds(const std::string& dir, std::vector<DirEntry>* out);
  virtual int RemoveFile(const std::string& path);
  virtual int Rename(const std::string& from, const std::string& to);
  // As Rename, but an existing to is never replaced (EEXIST); EINVAL or
  // ENOSYS where the file system or the kernel cannot promise that.
  virtual int RenameNoReplace(const std::string& from, const std::string& to);
  // A second name for an existing file (a hard link); to must not exist.
  virtual int Link(const std::string& from, const std::string& to);
  virtual int MakeDir(const std::string& path);
  virtual int RemoveDir(const std::string& path);
  virtual int SetMTime(const std::string& path, int64_t mtime);
  virtual int SetReadOnly(const std::string& path, bool read_only);
  virtual bool SameFileSystem(const std::string& a, const std::string& b);
  // Free bytes of the file system holding path; -1 when it cannot be queried.
  virtual int64_t FreeSpace(const std::string& path);
  // Whether this process may read path (a directory, is_dir: list and enter
  // it) and, with write, change it (a directory: make and remove names in
  // it), by the effective ids; writes nothing. 0 or the errno.
  virtual int Access(const std::string& path, bool write, bool is_dir);

  // Raw descriptors (used by File below). Return -1 and set errno on failure.
  virtual int Open(const std::string& path, int flags, int mode);
  virtual ssize_t Write(int fd, const void* buf, size_t len);
  virtual ssize_t Read(int fd, void* buf, size_t len);
  // Copies up to len bytes from in_fd to out_fd at their offsets inside the
  // kernel (copy_file_range); 0 at the end of in_fd.
  virtual ssize_t CopyRange(int in_fd, int out_fd, size_t len);
  // The descriptor fd moved to lowest or above (the old one closed); -1
  // when it cannot be moved, fd left as it was.
  virtual int MoveFd(int fd, int lowest);

  // Clock: local wall time and real epoch seconds (UTC time_t).
  virtual int64_t Now();
  virtual LocalClock ToLocal(int64_t t);
  // Seconds to add to local time to get UTC at real time t (west positive).
  virtual int32_t HostUtcOffset(int64_t t);

  virtual std::string GetEnvVar(const std::string& name);

  // Whether a process with this id exists on this host (one of another user
  // counts).
  virtual bool ProcessExists(int pid);
  // When the process with this id started, as the kernel counts it since
  // boot; "" when there is no such process, "?" when it exists but the time
  // cannot be read.
  virtual std::string ProcessStartTime(int pid);
  // Permissions and owner of an open file. Return 0 or errno.
  virtual int ChangeModeFd(int fd, int mode);
  virtual int ChangeOwnerFd(int fd, int uid, int gid);

  // Durability (platform/durable.h groups these). SyncFd: the data of an
  // open file on disk (fdatasync). SyncDir: the entries of a directory on
  // disk (fsync of the directory). SyncFileSystem: everything written to the
  // file system that holds path (syncfs). Return 0 or errno.
  virtual int SyncFd(int fd);
  virtual int SyncDir(const std::string& dir);
  virtual int SyncFileSystem(const std::string& path);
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

// Whether the case look-ups keep their directory listings exact through
// the kernel's change notes (on: the default). Off removes the watches at
// once and checks listings by the directories' times from then on. A run
// turns them off when its work on files is done: the kernel retires removed
// watches in the background, while closing an instance that still has some
// waits for that (some 15 ms at every exit).
void WatchDirectories(bool on);

// ---- Convenience functions over CurrentEnv() --------------------------------

std::string ResolveCase(const std::string& path);
bool ResolveCaseExists(const std::string& path, std::string* resolved);
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
bool StatPath(const std::string& path, DirEntry* out);
bool LStatPath(const std::string& path, DirEntry* out);
// Entries of dir (without "." and ".."), sorted by name. Returns errno.
int ListDir(const std::string& dir, std::vector<DirEntry>* out);
// As ListDir, names and kinds only (Env::ListDirKinds).
int ListDirKinds(const std::string& dir, std::vector<DirEntry>* out);
int RemoveFile(const std::string& path);
int RenamePath(const std::string& from, const std::string& to);
int LinkPath(const std::string& from, const std::string& to);  // as written
int MakeDir(const std::string& path);
int MakeDirs(const std::string& path);  // like mkdir -p
int RemoveDir(const std::string& path);
int SetFileMTime(const std::string& path, int64_t mtime);
int SetReadOnly(const std::string& path, bool read_only);
bool SameFileSystem(const std::string& a, const std::string& b);
int64_t FreeSpace(const std::string& path);
// Env::Access of path, its case resolved; ENOENT when it names nothing.
int CheckAccess(const std::string& path, bool write);
// The same with what StatPath gives in *out (left as it was for ENOENT).
int StatAccess(const std::string& path, bool write, DirEntry* out);
// Env::Access of a path as it stands on disk (from a listing), not resolved.
int AccessAsFound(const std::string& path, bool write, bool is_dir);
std::string CurrentDir();        // without trailing '/'
std::string ErrorText(int err);  // the system's text of an errno value
// path made absolute against the current directory (not normalised).
std::string AbsolutePathOf(const std::string& path);
std::string ProgramDir();                        // directory of the running executable, with '/'
std::string GetEnvVar(const std::string& name);  // empty when unset
int64_t NowSeconds();
LocalClock NowLocal();
LocalClock ToLocal(int64_t t);
int32_t HostUtcOffset(int64_t t);

bool ReadWholeFile(const std::string& path, std::string* out);
// Reads at most max bytes of path, a regular file (a short read is taken as
// its end); *cut tells whether more were there.
bool ReadFileHead(const std::string& path, size_t max, std::string* out, bool* cut);
// Writes data to a temporary file beside path and renames it over path. The
// temporary gets the old file's permissions (0666 less the umask for a new
// file) and, where the process may set them, its owner and group, before a
// byte is written. Its name is ".corvel.<pid>.<n>.tmp".
int WriteFileAtomic(const std::string& path, const std::string& data);
// Removes from dir the temporaries of WriteFileAtomic left by processes
// that no longer exist; *removed receives their paths. Returns errno of the
// listing.
int RemoveLeftoverTemps(const std::string& dir, std::vector<std::string>* removed);
// Whether this process may create files in dir: a file ".corvel.<pid>.0.tmp"
// is created there and removed again. 0 or the errno of the failure.
int ProbeWritableDir(const std::string& dir);
// Clears the permission bits of path that allowed does not hold.
int LimitPermissions(const std::string& path, int allowed);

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

  // perms: the permissions of a file that is created (less the umask).
  int Open(const std::string& path, Mode mode, int perms = 0666);
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Reads up to len bytes; *got receives the count, less than len only at
  // the end of the file (0 there).
  int Read(void* buf, size_t len, size_t* got);
  // One read of up to len bytes. A regular file gives less than len only at
  // its end (which saves Read's extra call there); a pipe may give less at
  // any time.
  int ReadSome(void* buf, size_t len, size_t* got);
  int Write(const void* buf, size_t len);
  int Write(const std::string& s) { return Write(s.data(), s.size()); }
  int Seek(int64_t offset);
  int Truncate(int64_t size);
  int64_t Size() const;
  int Close();
  // For a file kept open for long: MoveAside of its descriptor.
  void MoveAside();

 private:
  friend class CloseBatch;
  int fd_ = -1;
};

// Moves fd, which stays open for long, above the numbers that files opened
// and closed meanwhile get, so that theirs follow one another (CloseBatch
// closes them in one call). Gives the descriptor to use: fd itself when it
// cannot be moved.
int MoveAside(int fd);

// Whether close() of a file in dir can report nothing: its file system keeps
// no written data back for close (local disk and memory file systems).
bool CloseCannotFail(const std::string& dir);

// Written files closed together: one call for each run of consecutive
// descriptors instead of one per file. Closes what it holds when destroyed.
class CloseBatch {
 public:
  // At most this many descriptors are held; the next file closes them all.
  static constexpr size_t kMaxHeld = 64;

  CloseBatch() = default;
  ~CloseBatch() { CloseAll(); }
  CloseBatch(const CloseBatch&) = delete;
  CloseBatch& operator=(const CloseBatch&) = delete;

  // Closes f, which lies in dir: held for later when CloseCannotFail(dir)
  // (0 then), else at once with close's error.
  int Close(File& f, const std::string& dir);
  void CloseAll();
  size_t held() const { return fds_.size(); }

 private:
  std::vector<int> fds_;
  std::string dir_;  // the directory last asked about, and its answer
  bool dir_defers_ = false;
  bool dir_known_ = false;
};

// The run lock: an exclusive non-blocking flock held for the whole run.
class RunLock {
 public:
  RunLock() = default;
  ~RunLock();  // Release()
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  // Creates path if needed and locks it; its path is kept absolute. false:
  // another process holds it (*error 0) or it could not be made (*error the
  // errno).
  bool Acquire(const std::string& path, int* error = nullptr);
  // Unlocks, closes and deletes the lock file (only if we hold it).
  void Release();
  bool held() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// What was found in a busy flag that was taken over.
struct StaleFlag {
  std::string path;
  std::string reason;  // "process 1234 is gone", "older than 3600 seconds"
};

// When an existing busy flag counts as dead and may be taken over. A flag
// that this program wrote on this host (its second line names our host,
// boot and process namespace) is dead once the process it names is gone
// (or its id now belongs to a process started later); the flag of a live
// process never is. Any other flag (another program's, ours from another
// host or namespace, an empty one) counts as dead only when max_age is set
// and it is older than that.
struct BusyFlagRule {
  int64_t max_age = 0;  // seconds; 0: never
};

// What this process writes into a busy flag: "<pid>\n" as binkd does, then
// "corvel start=... pidns=... boot=... machine=... host=...\n".
const std::string& OwnBusyFlagText();

// Removes the flag at path when it is dead by rule; with ours_only, only a
// dead flag of ours is, whatever rule says of others. *stale describes a
// removed flag. A flag replaced meanwhile is never touched.
bool RemoveDeadBusyFlag(const std::string& path, const BusyFlagRule& rule, bool ours_only,
                        StaleFlag* stale);

// A mailer busy flag: created with O_CREAT|O_EXCL, holds OwnBusyFlagText(),
// kept open until removed; its path is kept absolute. An existing flag
// means busy and is never touched, unless stale is given and the flag is
// dead by the rule (BusyFlagRule): then it is removed and taken.
class BusyFlag {
 public:
  BusyFlag() = default;
  ~BusyFlag();  // Remove()
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;
  // 0 = created; EEXIST = busy; other errno = could not create. When a stale
  // flag was taken over, *stale describes it (else its path stays empty).
  int Create(const std::string& path, StaleFlag* stale = nullptr, const BusyFlagRule& rule = {});
  void Remove();
  bool held() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  BusyFlag* next() const { return next_; }  // the next flag held by this process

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
// Waits ms milliseconds (between lock attempts).
void SleepMilliseconds(int ms);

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
// A non-empty work_dir is the program's current directory (ours never
// changes); a directory that cannot be entered fails the start. A positive
// max_file_size is the largest file the program (and its children) may
// write (RLIMIT_FSIZE): a write beyond it fails, by default with SIGXFSZ.
int RunProgram(const std::vector<std::string>& argv, bool quiet, int* exit_code,
               const std::string& work_dir = std::string(), int64_t max_file_size = 0);
// As RunProgram, with what the program writes to standard output (up to
// kMaxProgramOutput bytes, the rest read and dropped) in *output; its
// standard error goes to /dev/null.
constexpr size_t kMaxProgramOutput = 16 << 20;
int RunProgramOutput(const std::vector<std::string>& argv, std::string* output, int* exit_code,
                     const std::string& work_dir = std::string());
// For a program that only starts another and waits (the command runner):
// SIGINT, SIGTERM and SIGHUP go on to the program RunProgram waits for, so
// that it ends as it would, and this one with it; without one they end
// this process.
void ForwardStopSignalsToChild();
// Tells the program RunProgram waits for, if any, to stop (SIGTERM) and
// waits for it, at most kChildStopSeconds before it is killed. For the stop
// handler: it makes plain system calls only.
void EndRunningChild();

// ---- Console ----------------------------------------------------------------

enum class ConsoleColor { kDefault, kBrightWhite, kLightCyan, kLightGrey, kYellow, kWhite };
// True when stdout is a terminal and NO_COLOR is not set.
bool ConsoleHasColors();
void ConsoleSetColor(ConsoleColor c);  // no-op without colours
void ConsoleWrite(const std::string& text);
void ConsoleWriteLine(const std::string& text);
// An error line: to standard error (stdout flushed first).
void ConsoleErrorLine(const std::string& text);
// True when standard output and standard error are one file (a terminal, or
// one pipe for both), so a line written to both would show twice.
bool ConsoleStreamsShared();
// The same from a signal handler: len bytes of text (with its line end)
// written as they are.
void ConsoleErrorLineFromSignal(const char* text, size_t len);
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
// Called by the fault and stop handlers before the fault callback and before
// a stop ends the process, to write out what is still buffered. It runs in a
// signal handler: plain writes only. nullptr: none.
using PendingOutputHook = void (*)();
void SetPendingOutputHook(PendingOutputHook hook);

// While a StopDeferral lives, the first SIGINT, SIGTERM or SIGHUP does not end
// the process: it is noted, and the work checks StopRequested between its
// units and ends the run itself. Another such signal within
// kStopForceSeconds of the last one ends the process at once as above.
// Before the flags and locks are given back, a program that RunProgram
// waits for is told to stop (SIGTERM) and waited for, at most
// kChildStopSeconds before it is killed: nothing it writes outlives them.
constexpr int kStopForceSeconds = 5;
constexpr int kChildStopSeconds = 5;
// Called when a stop signal ends the process at once, after the program
// RunProgram waited for has ended and the pending output is written, before
// the busy flags and run locks are given back, with the signal's name
// ("SIGTERM"); second: a signal that came within kStopForceSeconds of a
// noted one. It returns the exit code (a negative one: the process ends by
// the signal). It runs in a signal handler: plain writes only. nullptr:
// none, the signal ends the process.
using ForcedStopHook = int (*)(const char* signal_name, bool second);
void SetForcedStopHook(ForcedStopHook hook);
class StopDeferral {
 public:
  StopDeferral();
  ~StopDeferral();
  StopDeferral(const StopDeferral&) = delete;
  StopDeferral& operator=(const StopDeferral&) = delete;
};
// The signal of a noted stop request; 0 when there is none.
int StopRequested();
std::string StopSignalName(int sig);  // "SIGTERM"
void ClearStopRequestForTesting();

}  // namespace corvel

#endif  // CORVEL_PLATFORM_HOST_H_
