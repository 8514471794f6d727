// File echo definitions: the area table, its text file and its binary cache.
#ifndef CORVEL_CONFIG_AREAS_H_
#define CORVEL_CONFIG_AREAS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/findings.h"
#include "core/log.h"
#include "ftn/address.h"

namespace corvel {

struct Settings;

constexpr size_t kMaxLinks = 255;  // per list (8-bit count in the cache)

// One file echo. Texts are held as read (%VAR% references kept); the read
// operations below expand them.
struct FileEcho {
  std::string Tag;        // upper case
  std::string Directory;  // ends with '/', empty for a passthrough echo
  std::string Description;
  std::string AKA;  // empty: none
  std::string Semaphore;
  char Group = 0;      // 0: none
  uint32_t Flags = 0;  // echo flags (config/echoflags.h)
  std::vector<FtnAddress> Uplinks;
  std::vector<FtnAddress> Downlinks;
  uint16_t ReceiveSecurity = 0;
  uint16_t PostSecurity = 0;
};

// The area table: records sorted by expanded Tag (byte order), owned here.
// Record addresses stay valid until the record is removed or the table freed.
class TAreasCollection {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  FileEcho& At(int i) { return *items_[i].rec; }
  const FileEcho& At(int i) const { return *items_[i].rec; }

  // Index of the record whose tag equals tag exactly, or -1 (debug log).
  int SearchArea(const std::string& tag) const;
  FileEcho* FindArea(const std::string& tag);
  // Inserts in tag order; nullptr (record dropped) when the tag is present.
  // Does not set Changed.
  FileEcho* Insert(FileEcho rec);
  // Replaces the contents by recs, sorted; of equal tags the first is kept.
  void Assign(std::vector<FileEcho> recs);
  // Removes the record at index i.
  void Remove(int i);
  bool IsAreaDirectory(const std::string& dir) const;
  void Reserve(size_t n) { items_.reserve(n); }
  void Clear() { items_.clear(); }

  bool Changed = false;

  // Iteration in tag order.
  class Iterator {
   public:
    Iterator(const TAreasCollection* c, int i) : c_(c), i_(i) {}
    FileEcho& operator*() const { return *c_->items_[i_].rec; }
    FileEcho* operator->() const { return c_->items_[i_].rec.get(); }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const Iterator& o) const { return i_ != o.i_; }

   private:
    const TAreasCollection* c_;
    int i_;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, Count()); }

 private:
  struct Item {
    std::string key;  // expanded tag
    std::unique_ptr<FileEcho> rec;
  };
  std::vector<Item> items_;
};

struct AreaConfig {
  TAreasCollection Areas;
  uint32_t FileStamp = 0;  // packed DOS date-time of the text file when loaded
  // Size and CRC-32 of the text file when loaded (or last saved): the cache
  // is used only when they match too, since the stamp has 2-second steps.
  uint64_t TextSize = 0;
  uint32_t TextCrc = 0;
  bool CacheCurrent = false;  // the cache on disk matches this text file
};

// Loads the definitions file (or its cache when it belongs to this text) into
// *cfg. With TOSS -D / -F (settings) a parsed text also gets the echo
// directories, file lists and description files made.
// false with err->failed(): a definition error to report (exit 1), with the
// file and line (kArea inside a block, kMain outside); nothing was changed or
// created. false without: the text file cannot be opened.
bool LoadAreas(const std::string& path, const Settings& settings, AreaConfig* cfg,
               ConfigError* err);
// Where one block of the definitions text stands, for the check of a node.
struct AreaBlock {
  int first_line = 0;  // 1-based: the FileEcho line
  int last_line = 0;   // the EndFileEcho line (the file's last line for a block left open)
  FileEcho rec;
  bool duplicate = false;  // a tag read before: the block is not loaded
  // Lines of the keywords read, 0 for none (the last one when repeated).
  int directory_line = 0, aka_line = 0, semaphore_line = 0;
  struct Link {
    FtnAddress address;
    int line = 0;
    bool uplink = false;
    bool repeated = false;  // already in its list: read once
  };
  std::vector<Link> links;  // every address of the UPLINKS and DOWNLINKS lines
};
// Parses the definitions text (never the cache) as LoadAreas does, for the
// check of a node: nothing is created, and the reading goes on after an
// error. Every error goes to *findings with its file and line; take gets
// each block in file order, as it is read (it is not kept). False when path
// cannot be read.
bool CheckAreas(const std::string& path, const Settings& settings,
                const std::function<void(AreaBlock&)>& take, Findings* findings);
// Brings the cache and, when changed, the text file up to date and clears
// Changed. The text keeps every line of the old one outside the blocks and
// every block whose echo is unchanged; a changed echo's block is written in
// the layout in its place (its link lists get sorted), new echoes are
// appended, in the line ends the old file uses. Failures are logged through log
// and the old file stays; false when something failed.
bool SaveAreas(AreaConfig& cfg, const std::string& path, const Logger& log = Logger());
// "<dir>/<base>.bin" for path.
std::string AreaCachePath(const std::string& path);

// The entry of e as the writer lays it out (the entry line, the block with
// its links sorted, an empty line), its lines ended by eol.
std::string FileEchoText(FileEcho e, const char* eol);

// A new record (not inserted). Link texts are blank-separated full addresses;
// the group is the first character of group (upper case). The directory is
// kept as the reader keeps it; without one the echo gets +P.
FileEcho NewFileEcho(const std::string& tag, const std::string& description,
                     const std::string& directory, const std::string& uplinks,
                     const std::string& downlinks, const std::string& aka, const std::string& group,
                     uint32_t flags, uint16_t receive_security, uint16_t post_security);

// Link lists.
bool IsUplink(const FileEcho& e, const std::string& addr);
bool IsDownlink(const FileEcho& e, const std::string& addr);
bool IsUplink(const FileEcho& e, const FtnAddress& addr);
// false when the list is full (255); true when added or present already.
bool AddUplink(FileEcho& e, const std::string& addr);
bool AddDownlink(FileEcho& e, const std::string& addr);
void RemoveUplink(FileEcho& e, const std::string& addr);
void RemoveDownlink(FileEcho& e, const std::string& addr);
// Entry i (from 1) in 4D form, "" outside the list.
std::string UplinkText(const FileEcho& e, int i);
std::string DownlinkText(const FileEcho& e, int i);

bool IsPassthrough(const FileEcho& e);

// Read operations: the fields expanded (%VAR%); the directory also
// normalised with exactly one trailing '/' (empty stays empty).
std::string AreaTag(const FileEcho& e);
std::string AreaDirectory(const FileEcho& e);
std::string AreaDescription(const FileEcho& e);
std::string AreaAka(const FileEcho& e);
std::string AreaSemaphore(const FileEcho& e);

}  // namespace corvel

#endif  // CORVEL_CONFIG_AREAS_H_
