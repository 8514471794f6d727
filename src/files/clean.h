// Outbound cleaning (the CLEAN command): copies in FILESPATH and its ".fld"
// folders that no waiting TIC needs any more are deleted, and so are the
// folders once empty.
#ifndef CORVEL_FILES_CLEAN_H_
#define CORVEL_FILES_CLEAN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "config/settings.h"

namespace corvel {

// The files waiting TICs still name: File value (upper case) and CRC-32. A
// TIC without a Crc line protects its file by name alone.
class TNeededFiles {
 public:
  // entry: "<crc hex> <file>" as ReadTicFileAndCrc gives it.
  void Add(const std::string& entry);
  void Sort();
  // true when an entry has name (without regard to case) and crc.
  bool IsNeeded(const std::string& name, uint32_t crc) const;
  size_t Count() const { return items_.size(); }

 private:
  struct Item {
    std::string name;
    uint32_t crc = 0;
    bool any_crc = false;
    bool operator<(const Item& o) const { return name < o.name; }
  };
  std::vector<Item> items_;
};

// The CLEAN command. Besides the TICs in TICPATH and DELAYEDPATH, files
// still listed in a flow file of the outbound (links with -Z get no TIC)
// are kept.
// False when what names the files could not be synced (nothing is deleted
// then); *sync_failure receives what ctx.NoteFailure is to be told.
bool CleanOutbound(const Settings& s, const Logger& log, std::string* sync_failure = nullptr);

// Entry for the run driver: cleans with the "MAIN: " prefix; always 0 (a
// failed sync is told through *sync_failure).
int RunClean(const Settings& s, const Logger& log, std::string* sync_failure = nullptr);

}  // namespace corvel

#endif  // CORVEL_FILES_CLEAN_H_
