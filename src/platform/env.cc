// The default Env: plain POSIX calls. Paths reaching these methods have been
// resolved by the caller (see the free functions in fs.cc).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "platform/host.h"
#include "platform/listing_cache.h"
#include "platform/sync_notes.h"

namespace corvel {

namespace {

Env g_default_env;
Env* g_env = nullptr;

bool LExists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// The entry of dir whose name equals name ignoring ASCII case; when several
// do, the smallest in byte order, so the choice does not depend on the disk.
// st: the directory's stat when the caller has just taken it, else nullptr.
bool FindNoCase(const std::string& dir, const std::string& name, std::string* found,
                const struct stat* dir_stat = nullptr) {
  struct stat st;
  if (dir_stat != nullptr) {
    st = *dir_stat;
  } else if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0) {
    return false;
  }
  return ProcessListingCache().Find(dir, st, name, found);
}

// Tells the listing cache about a change this process has made to path.
void NoteOwnChange(const std::string& path) { ProcessListingCache().NoteChange(path); }

// A rename changes both directories; the data under the new name may be
// what was written under the old one.
void NoteRenamed(const std::string& from, const std::string& to) {
  NoteEntry(from);
  NoteEntry(to);
  NoteFileData(to);
}

void FillEntry(const std::string& name, const struct stat& st, DirEntry* out) {
  out->name = name;
  out->is_dir = S_ISDIR(st.st_mode);
  out->is_regular = S_ISREG(st.st_mode);
  out->size = static_cast<uint64_t>(st.st_size);
  out->mtime = static_cast<int64_t>(st.st_mtime);
  out->read_only = (st.st_mode & S_IWUSR) == 0;
  out->mode = static_cast<int>(st.st_mode & 07777);
  out->uid = static_cast<int>(st.st_uid);
  out->gid = static_cast<int>(st.st_gid);
  out->is_symlink = S_ISLNK(st.st_mode);
  out->links = static_cast<uint64_t>(st.st_nlink);
  out->dev = static_cast<uint64_t>(st.st_dev);
  out->ino = static_cast<uint64_t>(st.st_ino);
}

int OpenRaw(const std::string& path, int flags, int mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos || p.size() == 1 ? p : p.substr(slash + 1);
}

// The nearest existing path at or above p (for device queries on names that
// are about to be created).
bool StatNearest(const std::string& p, struct stat* st) {
  std::string cur = p;
  for (;;) {
    if (::stat(cur.empty() ? "." : cur.c_str(), st) == 0) return true;
    if (cur.empty() || cur == "/") return false;
    while (cur.size() > 1 && cur.back() == '/') cur.pop_back();
    size_t slash = cur.rfind('/');
    if (slash == std::string::npos) {
      cur.clear();
    } else {
      cur.resize(slash == 0 ? 1 : slash);
    }
  }
}

// The answer of a watched listing of path's directory, which needs no stat:
// true with *resolved set (and *exists) when there is one.
bool ResolveWatched(const std::string& path, std::string* resolved, bool* exists) {
  if (path.back() == '/') return false;
  const size_t last = path.find_last_of('/');
  const std::string dir = last == std::string::npos ? "" : path.substr(0, last + 1);
  const std::string name = path.substr(last == std::string::npos ? 0 : last + 1);
  if (name == "." || name == "..") return false;
  std::string actual;
  if (!ProcessListingCache().FindWatched(dir, name, &actual)) return false;
  *exists = !actual.empty();
  *resolved = actual.empty() ? path : dir + actual;
  return true;
}

}  // namespace

Env::~Env() = default;

std::string Env::ResolveCase(const std::string& path) {
  std::string resolved;
  ResolveCaseExists(path, &resolved);
  return resolved;
}

bool Env::ResolveCaseExists(const std::string& path, std::string* resolved) {
  *resolved = path;
  if (path.empty()) return false;
  bool exists = false;
  if (ResolveWatched(path, resolved, &exists)) return exists;
  if (LExists(path)) return true;
  *resolved = ResolveAbsent(path);
  return *resolved != path && LExists(*resolved);
}

std::string Env::ResolveAbsent(const std::string& path) {
  if (path.empty()) return path;
  std::string resolved;
  bool exists = false;
  if (ResolveWatched(path, &resolved, &exists)) return resolved;
  // Usually the directory exists as written and only the name is new or
  // spelt in another case: search that one directory.
  const size_t last = path.find_last_of('/');
  if (path.back() != '/') {
    const std::string dir = last == std::string::npos ? "" : path.substr(0, last + 1);
    const std::string name = path.substr(last == std::string::npos ? 0 : last + 1);
    struct stat st;
    if (name != "." && name != ".." && ::stat(dir.empty() ? "." : dir.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode)) {
      std::string actual;
      return FindNoCase(dir, name, &actual, &st) ? dir + actual : path;
    }
  }
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos < path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    if (slash > pos) parts.push_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  const bool trailing = path.back() == '/';
  std::string done = path[0] == '/' ? "/" : "";  // resolved prefix, ends with '/' or empty
  bool changed = false;
  size_t i = 0;
  for (; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part == "." || part == ".." || LExists(done + part)) {
      done += part;
    } else {
      std::string actual;
      if (!FindNoCase(done.empty() ? "." : done, part, &actual)) break;
      changed = true;
      done += actual;
    }
    done += '/';
  }
  if (!changed) return path;
  for (; i < parts.size(); ++i) done += parts[i] + "/";
  if (!trailing && done.size() > 1) done.pop_back();
  return done;
}

bool Env::Stat(const std::string& path, DirEntry* out) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  FillEntry(BaseName(path), st, out);
  return true;
}

bool Env::LStat(const std::string& path, DirEntry* out) {
  struct stat st;
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return false;
  FillEntry(BaseName(path), st, out);
  return true;
}

namespace {

// The entries of dir without "." and "..", sorted by name. kinds_only: a
// regular file or directory takes its kind from the directory, unstat'ed.
int ListEntries(const std::string& dir, bool kinds_only, std::vector<DirEntry>* out) {
  out->clear();
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return errno;
  const int dfd = ::dirfd(d);
  while (struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry;
    if (kinds_only && (e->d_type == DT_REG || e->d_type == DT_DIR)) {
      entry.name = name;
      entry.is_regular = e->d_type == DT_REG;
      entry.is_dir = e->d_type == DT_DIR;
      entry.ino = static_cast<uint64_t>(e->d_ino);
    } else {
      struct stat st;
      if (::fstatat(dfd, e->d_name, &st, 0) != 0 &&
          ::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        continue;  // vanished meanwhile
      }
      FillEntry(name, st, &entry);
    }
    out->push_back(std::move(entry));
  }
  ::closedir(d);
  std::sort(out->begin(), out->end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return 0;
}

}  // namespace

int Env::ListDir(const std::string& dir, std::vector<DirEntry>* out) {
  return ListEntries(dir, false, out);
}

int Env::ListDirKinds(const std::string& dir, std::vector<DirEntry>* out) {
  return ListEntries(dir, true, out);
}

int Env::RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return errno;
  NoteOwnChange(path);
  NoteEntry(path);
  return 0;
}

int Env::Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errno;
  NoteOwnChange(from);
  NoteOwnChange(to);
  NoteRenamed(from, to);
  return 0;
}

int Env::RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return errno;
  }
  NoteOwnChange(from);
  NoteOwnChange(to);
  NoteRenamed(from, to);
  return 0;
}

int Env::Link(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  NoteOwnChange(to);
  NoteEntry(to);
  NoteFileData(to);  // data another program wrote may not be on disk yet
  return 0;
}

int Env::MakeDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return errno;
  NoteOwnChange(path);
  NoteEntry(path);
  return 0;
}

int Env::RemoveDir(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return errno;
  NoteOwnChange(path);
  NoteEntry(path);
  return 0;
}

int Env::SetMTime(const std::string& path, int64_t mtime) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(mtime);
  times[1].tv_nsec = 0;
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? 0 : errno;
}

int Env::SetReadOnly(const std::string& path, bool read_only) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  mode_t mode = st.st_mode & 07777;
  mode = read_only ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  return ::chmod(path.c_str(), mode) == 0 ? 0 : errno;
}

bool Env::SameFileSystem(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return StatNearest(a, &sa) && StatNearest(b, &sb) && sa.st_dev == sb.st_dev;
}

int64_t Env::FreeSpace(const std::string& path) {
  struct statvfs vfs;
  if (::statvfs(path.empty() ? "." : path.c_str(), &vfs) != 0) return -1;
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

int Env::Access(const std::string& path, bool write, bool is_dir) {
  const int mode = R_OK | (write ? W_OK : 0) | (is_dir ? X_OK : 0);
  return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0 ? 0 : errno;
}

int Env::Open(const std::string& path, int flags, int mode) {
  const bool writable = (flags & O_ACCMODE) != O_RDONLY;
  if ((flags & O_CREAT) == 0) {
    const int fd = OpenRaw(path, flags, mode);
    if (fd >= 0) NoteOpened(fd, path, writable, false);
    if (fd >= 0 && (flags & O_TRUNC) != 0) NoteWritten(fd);
    return fd;
  }
  int fd = OpenRaw(path, flags | O_EXCL, mode);
  if (fd >= 0) {
    NoteOwnChange(path);
    NoteOpened(fd, path, writable, true);
    return fd;
  }
  // An existing file leaves the directory as it is (appending to flow files).
  if (errno != EEXIST || (flags & O_EXCL) != 0) return fd;
  fd = OpenRaw(path, flags & ~O_CREAT, mode);
  if (fd >= 0) NoteOpened(fd, path, writable, false);
  if (fd >= 0 && (flags & O_TRUNC) != 0) NoteWritten(fd);
  return fd;
}

ssize_t Env::Write(int fd, const void* buf, size_t len) {
  NoteWritten(fd);
  return ::write(fd, buf, len);
}

ssize_t Env::Read(int fd, void* buf, size_t len) { return ::read(fd, buf, len); }

ssize_t Env::CopyRange(int in_fd, int out_fd, size_t len) {
  NoteWritten(out_fd);
  return ::copy_file_range(in_fd, nullptr, out_fd, nullptr, len, 0);
}

int Env::MoveFd(int fd, int lowest) {
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, lowest);
  if (moved >= 0) {
    NoteFdMoved(fd, moved);
    ::close(fd);
  }
  return moved;
}

int64_t Env::Now() { return static_cast<int64_t>(::time(nullptr)); }

// Re-reads the zone only when TZ changed since the last call: tzset() looks
// at /etc/localtime every time, and the clock is read for every log line.
void TzsetIfChanged() {
  static bool done = false;
  static std::string last;
  const char* tz = ::getenv("TZ");
  const std::string now = tz == nullptr ? std::string("\x01unset") : std::string(tz);
  if (done && now == last) return;
  ::tzset();
  done = true;
  last = now;
}

LocalClock Env::ToLocal(int64_t t) {
  TzsetIfChanged();  // honour a TZ changed since the last call
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  ::localtime_r(&tt, &tm);
  LocalClock c;
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec;
  c.weekday = tm.tm_wday;
  return c;
}

int32_t Env::HostUtcOffset(int64_t t) {
  TzsetIfChanged();
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  ::localtime_r(&tt, &tm);
  return static_cast<int32_t>(-tm.tm_gmtoff);
}

std::string Env::GetEnvVar(const std::string& name) {
  const char* v = ::getenv(name.c_str());
  return v == nullptr ? std::string() : std::string(v);
}

bool Env::ProcessExists(int pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

std::string Env::ProcessStartTime(int pid) {
  if (pid <= 0) return "";
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ProcessExists(pid) ? "?" : "";
  char buf[1024];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return ProcessExists(pid) ? "?" : "";
  // "pid (comm) state ppid ...": the name may hold anything, so the fields
  // are counted after its last ')'; the start time is field 22.
  const std::string text(buf, static_cast<size_t>(n));
  size_t pos = text.rfind(')');
  if (pos == std::string::npos) return "?";
  for (int field = 2; field < 22; ++field) {
    pos = text.find(' ', pos + 1);
    if (pos == std::string::npos) return "?";
  }
  const size_t end = text.find_first_of(" \n", pos + 1);
  const std::string start = text.substr(pos + 1, end == std::string::npos ? end : end - pos - 1);
  return start.empty() ? "?" : start;
}

int Env::ChangeModeFd(int fd, int mode) {
  return ::fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0 ? 0 : errno;
}

int Env::ChangeOwnerFd(int fd, int uid, int gid) {
  return ::fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0 ? 0 : errno;
}

int Env::SyncFd(int fd) {
  int rc;
  do {
    rc = ::fdatasync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

int Env::SyncDir(const std::string& dir) {
  const int fd = OpenRaw(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return errno;
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  const int err = rc == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

int Env::SyncFileSystem(const std::string& path) {
  const int fd = OpenRaw(path.empty() ? "." : path, O_RDONLY, 0);
  if (fd < 0) return errno;
  const int err = ::syncfs(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

Env* CurrentEnv() { return g_env != nullptr ? g_env : &g_default_env; }

void SetEnvForTesting(Env* env) { g_env = env; }

}  // namespace corvel
