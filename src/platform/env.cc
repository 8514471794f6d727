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
#include <unordered_map>
#include <utility>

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

std::string LowerAscii(const char* s) {
  std::string out;
  for (; *s != '\0'; ++s) out += AsciiLower(*s);
  return out;
}

// Listings of the directories searched without regard to case, so that a
// directory of many files is not read again for every new name. A listing is
// used only while the directory's device, inode and modification time are
// those it was read at; the changes this process makes through the Env keep
// it in step (ListingUpdate), any other change makes it be read again. A
// change by another program within the same clock tick as one of ours keeps
// the directory's time and is seen only at its next change.
struct Listing {
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime {};
  // Lower-cased name -> the smallest actual name and how many names fold to it.
  std::unordered_map<std::string, std::pair<std::string, int>> names;
};

constexpr size_t kMaxListings = 64;

// The directory whose listing FindNoCase has just checked against the disk.
// A change that follows at once (resolving a name, then creating it) needs
// no second check; any other change clears it.
std::string g_just_validated;

std::unordered_map<std::string, Listing>& Listings() {
  static std::unordered_map<std::string, Listing> listings;
  return listings;
}

std::string ListingKey(const std::string& dir) {
  std::string key = dir;
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key.empty() ? "." : key;
}

bool SameStamp(const Listing& l, const struct stat& st) {
  return l.dev == st.st_dev && l.ino == st.st_ino && l.mtime.tv_sec == st.st_mtim.tv_sec &&
         l.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

void SetStamp(Listing* l, const struct stat& st) {
  l->dev = st.st_dev;
  l->ino = st.st_ino;
  l->mtime = st.st_mtim;
}

void AddName(Listing* l, const std::string& name) {
  auto& slot = l->names[LowerAscii(name.c_str())];
  if (slot.second == 0 || name < slot.first) slot.first = name;
  ++slot.second;
}

// The entry of dir whose name equals name ignoring ASCII case; when several
// do, the smallest in byte order, so the choice does not depend on the disk.
// st: the directory's stat when the caller has just taken it, else nullptr.
bool FindNoCase(const std::string& dir, const std::string& name, std::string* found,
                const struct stat* dir_stat = nullptr) {
  const std::string key = ListingKey(dir);
  struct stat st;
  if (dir_stat != nullptr) {
    st = *dir_stat;
  } else if (::stat(key.c_str(), &st) != 0) {
    return false;
  }
  if (!S_ISDIR(st.st_mode)) return false;
  auto& listings = Listings();
  auto it = listings.find(key);
  if (it == listings.end() || !SameStamp(it->second, st)) {
    DIR* d = ::opendir(key.c_str());
    if (d == nullptr) return false;
    Listing fresh;
    SetStamp(&fresh, st);  // taken before reading: a change meanwhile reads again
    while (struct dirent* e = ::readdir(d)) AddName(&fresh, e->d_name);
    ::closedir(d);
    if (listings.size() >= kMaxListings) listings.clear();
    it = listings.insert_or_assign(key, std::move(fresh)).first;
  }
  g_just_validated = key;
  auto hit = it->second.names.find(LowerAscii(name.c_str()));
  if (hit == it->second.names.end()) return false;
  *found = hit->second.first;
  return true;
}

// Keeps the listing of a path's directory in step with one change that this
// process makes there: constructed before the change, Done after it.
class ListingUpdate {
 public:
  explicit ListingUpdate(const std::string& path) {
    size_t slash = path.find_last_of('/');
    key_ = ListingKey(slash == std::string::npos ? "" : path.substr(0, slash + 1));
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    const bool just_validated = g_just_validated == key_;
    g_just_validated.clear();
    auto& listings = Listings();
    auto it = listings.find(key_);
    if (it == listings.end()) return;
    struct stat st;
    valid_ = !name_.empty() &&
             (just_validated || (::stat(key_.c_str(), &st) == 0 && SameStamp(it->second, st)));
    if (!valid_) listings.erase(it);
  }
  ListingUpdate(const ListingUpdate&) = delete;
  ListingUpdate& operator=(const ListingUpdate&) = delete;

  // ok: the change was made; added: the name now exists (else it is gone).
  void Done(bool ok, bool added) {
    if (!valid_) return;
    auto& listings = Listings();
    auto it = listings.find(key_);
    if (it == listings.end()) return;
    if (!ok) return;  // a failed change leaves the directory as it was
    struct stat st;
    if (::stat(key_.c_str(), &st) != 0) {
      listings.erase(it);
      return;
    }
    Listing& l = it->second;
    if (added) {
      AddName(&l, name_);
    } else {
      auto slot = l.names.find(LowerAscii(name_.c_str()));
      if (slot != l.names.end() && slot->second.second > 1) {
        listings.erase(it);  // another spelling remains: read again
        return;
      }
      if (slot != l.names.end()) l.names.erase(slot);
    }
    SetStamp(&l, st);
  }

 private:
  std::string key_, name_;
  bool valid_ = false;
};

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

}  // namespace

Env::~Env() = default;

std::string Env::ResolveCase(const std::string& path) {
  g_just_validated.clear();
  if (path.empty() || LExists(path)) return path;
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

int Env::RemoveFile(const std::string& path) {
  ListingUpdate update(path);
  const int rc = ::unlink(path.c_str()) == 0 ? 0 : errno;
  update.Done(rc == 0, false);
  return rc;
}

int Env::Rename(const std::string& from, const std::string& to) {
  ListingUpdate gone(from);
  ListingUpdate added(to);
  const int rc = ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  gone.Done(rc == 0, false);
  added.Done(rc == 0, true);
  return rc;
}

int Env::MakeDir(const std::string& path) {
  ListingUpdate update(path);
  const int rc = ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
  update.Done(rc == 0, true);
  return rc;
}

int Env::RemoveDir(const std::string& path) {
  ListingUpdate update(path);
  const int rc = ::rmdir(path.c_str()) == 0 ? 0 : errno;
  update.Done(rc == 0, false);
  return rc;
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

int Env::Open(const std::string& path, int flags, int mode) {
  if ((flags & O_CREAT) == 0) return OpenRaw(path, flags, mode);
  if ((flags & O_EXCL) == 0) {
    // An existing file leaves the directory as it is (appending to flow files).
    const int fd = OpenRaw(path, flags & ~O_CREAT, mode);
    if (fd >= 0 || errno != ENOENT) return fd;
  }
  ListingUpdate update(path);
  const int fd = OpenRaw(path, flags, mode);
  const int saved = errno;
  update.Done(fd >= 0, true);
  errno = saved;
  return fd;
}

ssize_t Env::Write(int fd, const void* buf, size_t len) { return ::write(fd, buf, len); }

ssize_t Env::Read(int fd, void* buf, size_t len) { return ::read(fd, buf, len); }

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

Env* CurrentEnv() { return g_env != nullptr ? g_env : &g_default_env; }

void SetEnvForTesting(Env* env) { g_env = env; }

}  // namespace corvel
