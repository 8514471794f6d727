#include "platform/listing_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/host.h"

namespace corvel {

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string LowerAscii(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The key of a directory's listing: dir without trailing slashes, "." for
// the working directory. A view into dir (or the literal).
std::string_view ListingKey(std::string_view dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  return dir.empty() ? std::string_view(".") : dir;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

int64_t Nanos(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_nsec);
}

// The timestamp granularity of the file system that gave t. File times come
// from the kernel's coarse clock, so a fine-grained one is taken as two of its
// ticks (at least 10 ms); a time without nanoseconds is from a file system
// that keeps seconds (FAT keeps two).
int64_t GranularityNanos(const struct timespec& t) {
  if (t.tv_nsec == 0) return 2000000000;
  static const int64_t fine = [] {
    struct timespec res {};
    if (::clock_getres(CLOCK_REALTIME_COARSE, &res) != 0) return int64_t{10000000};
    return std::max<int64_t>(2 * Nanos(res), 10000000);
  }();
  return fine;
}

// Whether the kernel reports every change of a directory on this file system,
// also one made by another host (not so on network file systems) or below it
// (FUSE).
bool NotesEveryChange(const std::string& dir) {
  struct statfs fs;
  if (::statfs(dir.c_str(), &fs) != 0) return false;
  switch (static_cast<uint64_t>(fs.f_type)) {
    case 0xEF53:      // ext2/3/4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
    case 0x794C7630:  // overlayfs
    case 0xCA451A4E:  // bcachefs
    case 0x52654973:  // reiserfs
    case 0x3153464A:  // jfs
    case 0x4D44:      // vfat
    case 0x2011BAB0:  // exfat
    case 0x7366746E:  // ntfs3
      return true;
    default:
      return false;
  }
}

void AddName(std::unordered_map<std::string, std::vector<std::string>>* names,
             const std::string& name) {
  std::vector<std::string>& slot = (*names)[LowerAscii(name)];
  if (std::find(slot.begin(), slot.end(), name) == slot.end()) slot.push_back(name);
}

void RemoveName(std::unordered_map<std::string, std::vector<std::string>>* names,
                const std::string& name) {
  auto it = names->find(LowerAscii(name));
  if (it == names->end()) return;
  std::vector<std::string>& slot = it->second;
  slot.erase(std::remove(slot.begin(), slot.end(), name), slot.end());
  if (slot.empty()) names->erase(it);
}

}  // namespace

ListingCache::~ListingCache() {
  if (fd_ >= 0) ::close(fd_);
}

bool ListingCache::Find(const std::string& dir, const struct stat& dir_stat,
                        const std::string& name, std::string* found) {
  if (!S_ISDIR(dir_stat.st_mode)) return false;
  const std::string key(ListingKey(dir));
  Drain();
  auto it = listings_.find(key);
  bool valid = false;
  if (it != listings_.end()) {
    const Listing& l = it->second;
    valid = l.dev == dir_stat.st_dev && l.ino == dir_stat.st_ino;
    if (valid && l.wd < 0) {
      const struct timespec& newer = Nanos(l.ctime) > Nanos(l.mtime) ? l.ctime : l.mtime;
      valid = SameTime(l.mtime, dir_stat.st_mtim) && SameTime(l.ctime, dir_stat.st_ctim) &&
              Nanos(newer) + GranularityNanos(l.mtime) < Nanos(l.read_time);
    }
  }
  if (!valid) {
    if (it != listings_.end()) {
      Drop(it);
    } else if (listings_.size() >= kMaxListings) {
      auto oldest = listings_.begin();
      for (auto i = listings_.begin(); i != listings_.end(); ++i) {
        if (i->second.last_use < oldest->second.last_use) oldest = i;
      }
      Drop(oldest);
    }
    Listing fresh;
    if (!Read(key, dir_stat, &fresh)) return false;
    const int wd = fresh.wd;
    it = listings_.emplace(key, std::move(fresh)).first;
    if (wd >= 0) {
      keys_by_wd_[wd].push_back(key);
    } else {
      ++unwatched_;
    }
  }
  it->second.last_use = ++uses_;
  auto hit = it->second.names.find(LowerAscii(name));
  if (hit == it->second.names.end()) return false;
  *found = *std::min_element(hit->second.begin(), hit->second.end());
  return true;
}

bool ListingCache::FindWatched(const std::string& dir, const std::string& name,
                               std::string* found) {
  if (keys_by_wd_.empty()) return false;
  const std::string_view key = ListingKey(dir);
  auto it = listings_.find(key);
  if (it == listings_.end() || it->second.wd < 0) return false;
  Drain();
  it = listings_.find(key);  // the notes may have dropped it
  if (it == listings_.end()) return false;
  it->second.last_use = ++uses_;
  found->clear();
  auto hit = it->second.names.find(LowerAscii(name));
  if (hit == it->second.names.end()) return true;
  const std::vector<std::string>& names = hit->second;
  *found = std::find(names.begin(), names.end(), name) != names.end()
               ? name
               : *std::min_element(names.begin(), names.end());
  return true;
}

// Reads the directory at key, watched first where that keeps it exact: a
// change during the reading then arrives as a note as well, and entering a
// note again gives the same result.
bool ListingCache::Read(const std::string& key, const struct stat& dir_stat, Listing* out) {
  int wd = enabled_ && NotesEveryChange(key) ? Watch(key) : -1;
  ::clock_gettime(CLOCK_REALTIME, &out->read_time);
  const int dfd = ::open(key.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = dfd < 0 ? nullptr : ::fdopendir(dfd);
  struct stat st;
  if (d == nullptr || ::fstat(dfd, &st) != 0) {
    if (d != nullptr) {
      ::closedir(d);
    } else if (dfd >= 0) {
      ::close(dfd);
    }
    if (wd >= 0 && keys_by_wd_.count(wd) == 0) ::inotify_rm_watch(fd_, wd);
    return false;
  }
  // The watch is on the directory the caller saw; another one took its place
  // meanwhile: checked by its times instead.
  if (wd >= 0 && (st.st_dev != dir_stat.st_dev || st.st_ino != dir_stat.st_ino)) {
    if (keys_by_wd_.count(wd) == 0) ::inotify_rm_watch(fd_, wd);
    wd = -1;
  }
  out->dev = st.st_dev;
  out->ino = st.st_ino;
  out->mtime = st.st_mtim;
  out->ctime = st.st_ctim;
  out->wd = wd;
  while (struct dirent* e = ::readdir(d)) AddName(&out->names, e->d_name);
  ::closedir(d);
  return true;
}

int ListingCache::Watch(const std::string& key) {
  if (!tried_) {
    tried_ = true;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  }
  if (fd_ < 0) return -1;
  return ::inotify_add_watch(fd_, key.c_str(), kWatchMask);
}

// Enters the notes that arrived into the listings they concern.
void ListingCache::Drain() {
  if (fd_ < 0 || keys_by_wd_.empty()) return;
  alignas(struct inotify_event) char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // Room for one more note of the longest name left over: the queue was
    // empty at the read, so asking again would only be told so.
    const bool drained =
        static_cast<size_t>(n) + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof buf;
    for (ssize_t pos = 0; pos + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
      struct inotify_event ev;
      std::memcpy(&ev, buf + pos, sizeof ev);
      const char* name = buf + pos + sizeof ev;
      pos += static_cast<ssize_t>(sizeof ev + ev.len);
      if ((ev.mask & IN_Q_OVERFLOW) != 0) {
        Clear();  // notes were lost: read everything again
        continue;
      }
      auto w = keys_by_wd_.find(ev.wd);
      if (w == keys_by_wd_.end()) continue;
      if ((ev.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0) {
        DropWatch(ev.wd);
        continue;
      }
      if (ev.len == 0) continue;
      const std::string entry(name, ::strnlen(name, ev.len));
      const bool added = (ev.mask & (IN_CREATE | IN_MOVED_TO)) != 0;
      const bool removed = (ev.mask & (IN_DELETE | IN_MOVED_FROM)) != 0;
      for (const std::string& key : w->second) {
        auto l = listings_.find(key);
        if (l == listings_.end()) continue;
        if (added) AddName(&l->second.names, entry);
        if (removed) RemoveName(&l->second.names, entry);
      }
    }
    if (drained) return;
  }
}

void ListingCache::Drop(Listings::iterator it) {
  if (it->second.wd < 0) --unwatched_;
  Release(it->first, it->second.wd);
  listings_.erase(it);
}

void ListingCache::DropWatch(int wd) {
  auto w = keys_by_wd_.find(wd);
  if (w == keys_by_wd_.end()) return;
  for (const std::string& key : w->second) listings_.erase(key);
  keys_by_wd_.erase(w);
  ::inotify_rm_watch(fd_, wd);  // may be gone already
}

// key no longer uses watch wd; the last user removes it.
void ListingCache::Release(const std::string& key, int wd) {
  if (wd < 0) return;
  auto w = keys_by_wd_.find(wd);
  if (w == keys_by_wd_.end()) return;
  std::vector<std::string>& keys = w->second;
  keys.erase(std::remove(keys.begin(), keys.end(), key), keys.end());
  if (!keys.empty()) return;
  keys_by_wd_.erase(w);
  ::inotify_rm_watch(fd_, wd);
}

void ListingCache::NoteChange(const std::string& path) {
  if (unwatched_ == 0) return;  // the watched ones get the change as a note
  const std::string_view p = ListingKey(path);
  const size_t slash = p.find_last_of('/');
  auto it = listings_.find(
      ListingKey(slash == std::string_view::npos ? std::string_view() : p.substr(0, slash + 1)));
  if (it == listings_.end()) return;
  // A watched listing gets the change as a note; any other is read again,
  // as the directory's new time may hide another program's change.
  if (it->second.wd < 0) Drop(it);
}

void ListingCache::SetWatchesEnabled(bool enabled) {
  Clear();
  enabled_ = enabled;
}

void ListingCache::Clear() {
  for (const auto& w : keys_by_wd_) ::inotify_rm_watch(fd_, w.first);
  keys_by_wd_.clear();
  listings_.clear();
  unwatched_ = 0;
}

ListingCache& ProcessListingCache() {
  static ListingCache cache;
  return cache;
}

void WatchDirectories(bool on) { ProcessListingCache().SetWatchesEnabled(on); }

}  // namespace corvel
