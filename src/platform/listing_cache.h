// Listings of the directories searched without regard to case, so that a
// directory of many files is not read again for every new name.
//
// A listing is kept exact by the kernel's change notes (inotify) where the
// file system gives them for every change, whoever makes it: the notes that
// arrived are entered before each look-up, so a name another program made or
// renamed before the look-up began is always seen, and our own changes cost
// nothing extra. Elsewhere (network file systems, no inotify left) a listing
// is used only while the directory's times are those it was read at and lay
// further back than the file system's timestamp granularity when it was read
// ("racily clean"); our own changes there drop it.
#ifndef CORVEL_PLATFORM_LISTING_CACHE_H_
#define CORVEL_PLATFORM_LISTING_CACHE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvel {

class ListingCache {
 public:
  ListingCache() = default;
  ~ListingCache();
  ListingCache(const ListingCache&) = delete;
  ListingCache& operator=(const ListingCache&) = delete;

  // The entry of dir whose name equals name ignoring ASCII case; when several
  // do, the smallest in byte order. dir_stat: the directory's stat, taken by
  // the caller just before.
  bool Find(const std::string& dir, const struct stat& dir_stat, const std::string& name,
            std::string* found);
  // The same look-up answered from a watched listing alone, without a stat of
  // dir: true when dir has one, with *found the entry's name (the exact name
  // when present, else the smallest match; empty: none in any case). False
  // when it has none; the caller then stats dir and calls Find. The watch
  // follows the directory itself (moved or removed, the listing is dropped);
  // an ancestor renamed meanwhile is not noticed.
  bool FindWatched(const std::string& dir, const std::string& name, std::string* found);
  // This process has just added or removed path.
  void NoteChange(const std::string& path);
  // Off: every listing is checked by its times only (tests of that mode).
  void SetWatchesEnabled(bool enabled);
  // Drops every listing and watch.
  void Clear();

 private:
  struct Listing {
    dev_t dev = 0;
    ino_t ino = 0;
    int wd = -1;  // the inotify watch keeping it exact; -1: checked by times
    struct timespec mtime {
    }, ctime{};                    // the directory's when read
    struct timespec read_time {};  // the clock just before reading
    // Lower-cased name -> every actual name that folds to it.
    std::unordered_map<std::string, std::vector<std::string>> names;
    uint64_t last_use = 0;
  };

  // Looked up by views as well: a change noted costs no string.
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Listings = std::unordered_map<std::string, Listing, KeyHash, std::equal_to<>>;

  bool Read(const std::string& key, const struct stat& dir_stat, Listing* out);
  int Watch(const std::string& key);
  void Drain();
  void Drop(Listings::iterator it);
  void DropWatch(int wd);
  void Release(const std::string& key, int wd);

  Listings listings_;
  size_t unwatched_ = 0;  // listings checked by their times
  std::unordered_map<int, std::vector<std::string>> keys_by_wd_;
  int fd_ = -1;  // the inotify instance, made at first need
  bool tried_ = false;
  bool enabled_ = true;
  uint64_t uses_ = 0;
};

// Beyond this many listings, the one used least recently is dropped.
constexpr size_t kMaxListings = 64;

// The process's cache (the default Env's).
ListingCache& ProcessListingCache();

}  // namespace corvel

#endif  // CORVEL_PLATFORM_LISTING_CACHE_H_
