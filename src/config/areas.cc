/*
 * Keeps areas in a vector sorted by expanded tag and provides the functions that build, edit and
 * read a single record. Lookups are binary searches, so Insert and Assign must leave items_ sorted
 * and without equal keys. A key is computed when its record enters, so changing Tag afterwards
 * does not move the record. Each record has its own heap allocation, which keeps pointers from
 * FindArea and Insert usable while the vector grows or shifts, until that record is removed or the
 * list reassigned.
 */
#include "config/areas.h"

#include <algorithm>

#include "config/echoflags.h"
#include "core/strutil.h"
#include "ftn/address.h"

namespace corvel {

namespace {

bool KeyLess(const std::string& a, const std::string& b) { return a < b; }

std::vector<FtnAddress>::const_iterator FindEntry(const std::vector<FtnAddress>& list,
                                                  const std::string& addr) {
  // Parsed addresses are compared, not the texts.
  return std::find(list.begin(), list.end(), FtnAddress::Parse(addr));
}

bool AddEntry(std::vector<FtnAddress>& list, const std::string& addr) {
  // Tested before the limit, so an address already in a full list still reports success.
  if (FindEntry(list, addr) != list.end()) return true;
  if (list.size() >= kMaxLinks) return false;
  list.push_back(FtnAddress::Parse(addr));
  return true;
}

void RemoveEntry(std::vector<FtnAddress>& list, const std::string& addr) {
  auto it = FindEntry(list, addr);
  if (it != list.end()) list.erase(it);
}

std::string EntryText(const std::vector<FtnAddress>& list, int i) {
  // Positions count from 1, as word numbers do; anything outside the list gives "".
  if (i < 1 || i > static_cast<int>(list.size())) return "";
  return list[i - 1].Text();
}

// A directory value as the reader keeps it: normalised, one trailing '/',
// empty when nothing but the separator is left.
std::string StoredDirectory(const std::string& value) {
  std::string dir = StripTrailingSlash(NormalizePath(value));
  return dir.empty() ? "" : dir + "/";
}

}  // namespace

// ---- TAreasCollection -------------------------------------------------------

int TAreasCollection::SearchArea(const std::string& tag) const {
  if (LogLevel() >= 3) {
    WriteLog("DEBUG: ", "TAreasCollection.SearchArea( " + tag + " )", 3, false);
  }
  // lower_bound yields the first key not less than tag, which may be a different one, hence the
  // equality test after it. The comparison is exact, so tag must come already expanded and in the
  // stored case.
  auto it = std::lower_bound(items_.begin(), items_.end(), tag,
                             [](const Item& item, const std::string& t) { return item.key < t; });
  if (it == items_.end() || it->key != tag) return -1;
  return static_cast<int>(it - items_.begin());
}

FileEcho* TAreasCollection::FindArea(const std::string& tag) {
  int i = SearchArea(tag);
  return i < 0 ? nullptr : items_[i].rec.get();
}

FileEcho* TAreasCollection::Insert(FileEcho rec) {
  std::string key = ExpandEnvVars(rec.Tag);
  auto pos = items_.end();
  // A key above the last one is appended without a search, so input in sorted order never shifts
  // elements. An equal last key fails this test and is caught as a duplicate below.
  if (!items_.empty() && !KeyLess(items_.back().key, key)) {
    pos = std::lower_bound(items_.begin(), items_.end(), key,
                           [](const Item& item, const std::string& k) { return item.key < k; });
    if (pos != items_.end() && pos->key == key) return nullptr;
  }
  auto it = items_.insert(pos, Item{std::move(key), std::make_unique<FileEcho>(std::move(rec))});
  return it->rec.get();
}

void TAreasCollection::Assign(std::vector<FileEcho> recs) {
  items_.clear();
  items_.reserve(recs.size());
  for (FileEcho& rec : recs) {
    std::string key = ExpandEnvVars(rec.Tag);
    items_.push_back(Item{std::move(key), std::make_unique<FileEcho>(std::move(rec))});
  }
  auto less = [](const Item& a, const Item& b) { return a.key < b.key; };
  if (!std::is_sorted(items_.begin(), items_.end(), less)) {
    // The sort must be stable: equal tags then keep their input order, and unique keeps the first
    // of each group.
    std::stable_sort(items_.begin(), items_.end(), less);
  }
  // Of equal tags the first definition stays.
  auto last = std::unique(items_.begin(), items_.end(),
                          [](const Item& a, const Item& b) { return a.key == b.key; });
  items_.erase(last, items_.end());
}

void TAreasCollection::Remove(int i) {
  // An index out of range is ignored, including the -1 of a failed SearchArea. After a removal the
  // later indexes drop by one.
  if (i >= 0 && i < Count()) items_.erase(items_.begin() + i);
}

bool TAreasCollection::IsAreaDirectory(const std::string& dir) const {
  // Names are found without regard to case on this host, and one directory
  // may be spelt with '\\' or doubled separators: both sides are compared
  // normalised and in upper case.
  std::string want = UpperCase(StripTrailingSlash(NormalizePath(dir)));
  // Without this and the emptiness test in the loop, an empty name would match every area that has
  // no directory.
  if (want.empty()) return false;
  for (const Item& item : items_) {
    std::string have = StripTrailingSlash(NormalizePath(ExpandEnvVars(item.rec->Directory)));
    if (!have.empty() && UpperCase(have) == want) return true;
  }
  return false;
}

// ---- Records ------------------------------------------------------------------

FileEcho NewFileEcho(const std::string& tag, const std::string& description,
                     const std::string& directory, const std::string& uplinks,
                     const std::string& downlinks, const std::string& aka, const std::string& group,
                     uint32_t flags, uint16_t receive_security, uint16_t post_security) {
  FileEcho e;
  e.Tag = Cut255(UpperCase(tag));
  e.Description = Cut255(description);
  e.Directory = Cut255(StoredDirectory(directory));
  // "#SELF" in any case is stored as an empty AKA.
  e.AKA = UpperCase(aka) == "#SELF" ? "" : Cut255(aka);
  e.Group = group.empty() ? 0 : UpCaseChar(group[0]);
  e.Flags = flags;
  // An area without a directory is passthrough whatever flags the caller gave.
  if (e.Directory.empty()) e.Flags |= kEchoPassthrough;
  e.ReceiveSecurity = receive_security;
  e.PostSecurity = post_security;
  // Repeated addresses are entered once, and those beyond kMaxLinks are left out, since the result
  // of the call is not used.
  for (int i = 1, n = WordCount(uplinks); i <= n; ++i) AddUplink(e, WordAt(uplinks, i));
  for (int i = 1, n = WordCount(downlinks); i <= n; ++i) AddDownlink(e, WordAt(downlinks, i));
  return e;
}

bool IsUplink(const FileEcho& e, const std::string& addr) {
  return FindEntry(e.Uplinks, addr) != e.Uplinks.end();
}
bool IsUplink(const FileEcho& e, const FtnAddress& addr) {
  return std::find(e.Uplinks.begin(), e.Uplinks.end(), addr) != e.Uplinks.end();
}
bool IsDownlink(const FileEcho& e, const std::string& addr) {
  return FindEntry(e.Downlinks, addr) != e.Downlinks.end();
}
bool AddUplink(FileEcho& e, const std::string& addr) { return AddEntry(e.Uplinks, addr); }
bool AddDownlink(FileEcho& e, const std::string& addr) { return AddEntry(e.Downlinks, addr); }
void RemoveUplink(FileEcho& e, const std::string& addr) { RemoveEntry(e.Uplinks, addr); }
void RemoveDownlink(FileEcho& e, const std::string& addr) { RemoveEntry(e.Downlinks, addr); }
std::string UplinkText(const FileEcho& e, int i) { return EntryText(e.Uplinks, i); }
std::string DownlinkText(const FileEcho& e, int i) { return EntryText(e.Downlinks, i); }

bool IsPassthrough(const FileEcho& e) {
  // The directory is tested after expansion, so a text that expands to nothing counts as
  // passthrough even when the flag is not set.
  return (e.Flags & kEchoPassthrough) != 0 || ExpandEnvVars(e.Directory).empty();
}

std::string AreaTag(const FileEcho& e) { return ExpandEnvVars(e.Tag); }
std::string AreaDescription(const FileEcho& e) { return ExpandEnvVars(e.Description); }
std::string AreaAka(const FileEcho& e) { return ExpandEnvVars(e.AKA); }
std::string AreaSemaphore(const FileEcho& e) { return ExpandEnvVars(e.Semaphore); }
std::string AreaDirectory(const FileEcho& e) {
  // Variables are expanded on each call and the record keeps the raw text, so a changed
  // environment shows in the next result. Normalising comes after expansion because a variable's
  // value may bring in separators of its own.
  std::string dir = ExpandEnvVars(e.Directory);
  if (dir.empty()) return "";
  return AddTrailingSlash(NormalizePath(dir));
}

}  // namespace corvel
