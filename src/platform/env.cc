// The default Env: plain POSIX calls. Paths reaching these methods have been
// resolved by the caller (see the free functions in fs.cc).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/host.h"

namespace corvel {

namespace {

Env g_default_env;
Env* g_env = nullptr;

bool LExists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size(); ++i) {
    if (b[i] == '\0' || AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return b[i] == '\0';
}

// The entry of dir whose name equals name ignoring ASCII case; when several
// do, the smallest in byte order, so the choice does not depend on the disk.
bool FindNoCase(const std::string& dir, const std::string& name, std::string* found) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  bool any = false;
  while (struct dirent* e = ::readdir(d)) {
    if (!EqualNoCase(name, e->d_name)) continue;
    if (!any || *found > e->d_name) *found = e->d_name;
    any = true;
  }
  ::closedir(d);
  return any;
}

void FillEntry(const std::string& name, const struct stat& st, DirEntry* out) {
  out->name = name;
  out->is_dir = S_ISDIR(st.st_mode);
  out->is_regular = S_ISREG(st.st_mode);
  out->size = static_cast<uint64_t>(st.st_size);
  out->mtime = static_cast<int64_t>(st.st_mtime);
  out->read_only = (st.st_mode & S_IWUSR) == 0;
  out->is_symlink = S_ISLNK(st.st_mode);
  out->links = static_cast<uint64_t>(st.st_nlink);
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

}  // namespace

Env::~Env() = default;

std::string Env::ResolveCase(const std::string& path) {
  if (path.empty() || LExists(path)) return path;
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

int Env::ListDir(const std::string& dir, std::vector<DirEntry>* out) {
  out->clear();
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return errno;
  const int dfd = ::dirfd(d);
  while (struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, 0) != 0 &&
        ::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;  // vanished meanwhile
    }
    DirEntry entry;
    FillEntry(name, st, &entry);
    out->push_back(std::move(entry));
  }
  ::closedir(d);
  std::sort(out->begin(), out->end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return 0;
}

int Env::RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int Env::Rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int Env::MakeDir(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno; }

int Env::RemoveDir(const std::string& path) { return ::rmdir(path.c_str()) == 0 ? 0 : errno; }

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

int Env::Open(const std::string& path, int flags, int mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t Env::Write(int fd, const void* buf, size_t len) { return ::write(fd, buf, len); }

ssize_t Env::Read(int fd, void* buf, size_t len) { return ::read(fd, buf, len); }

int64_t Env::Now() { return static_cast<int64_t>(::time(nullptr)); }

LocalClock Env::ToLocal(int64_t t) {
  ::tzset();  // honour a TZ changed since the last call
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
  ::tzset();
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  ::localtime_r(&tt, &tm);
  return static_cast<int32_t>(-tm.tm_gmtoff);
}

std::string Env::GetEnvVar(const std::string& name) {
  const char* v = ::getenv(name.c_str());
  return v == nullptr ? std::string() : std::string(v);
}

Env* CurrentEnv() { return g_env != nullptr ? g_env : &g_default_env; }

void SetEnvForTesting(Env* env) { g_env = env; }

}  // namespace corvel
