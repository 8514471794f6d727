// The dupe base: per-echo lists of file fingerprints in DUPERECS.
#ifndef CORVEL_STORE_DUPEBASE_H_
#define CORVEL_STORE_DUPEBASE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"

namespace corvel {

struct DupeRecord {
  uint32_t FileCrc = 0;  // CRC-32 of the contents
  uint32_t NameCrc = 0;  // see NameCrc
};

// File layout: version bytes 2 14 57 0, count (32-bit LE), count records of
// FileCrc, NameCrc (32-bit LE each), oldest first.
class DupeBase {
 public:
  // dir is the DUPERECS directory; max_dupes the capacity of one list. A
  // dupe file that cannot be written is logged through log.
  DupeBase(const std::string& dir, uint16_t max_dupes, const Logger& log = Logger());
  ~DupeBase();  // Close()
  DupeBase(const DupeBase&) = delete;
  DupeBase& operator=(const DupeBase&) = delete;

  // Makes the list of tag current, saving the previous one first.
  void SelectDupeArea(const std::string& tag);
  // Drops the oldest records until at most limit remain.
  void TrimDupes(uint32_t limit);
  bool IsDupe(uint32_t file_crc, uint32_t name_crc) const;
  // Appends the pair unless present; the oldest goes when the list is full.
  void AddDupe(uint32_t file_crc, uint32_t name_crc);
  // Writes the current list when changed. False when that write failed (the
  // list then stays marked changed).
  bool SaveDupes();
  // SaveDupes; the base keeps no list afterwards.
  bool Close();

  const std::string& current() const { return current_; }
  bool changed() const { return changed_; }
  const std::vector<DupeRecord>& records() const { return records_; }
  // Path of the dupe file of a key.
  std::string FileOf(const std::string& key) const;

 private:
  void Load();

  std::string dir_;
  uint16_t max_;
  Logger log_;
  std::vector<DupeRecord> records_;
  std::string current_;
  bool selected_ = false;
  bool changed_ = false;
};

// The key of an echo tag: dots removed, first 8 characters, lower case.
// Characters that would leave the directory ('/', '\', control codes)
// become '_'.
std::string DupeKey(const std::string& tag);
// CRC register of the upper-cased text from all ones, without the final
// complement.
uint32_t NameCrc(const std::string& text);
// True when name matches one of masks (NODUPEMASK; case ignored).
bool IsNoDupeName(const std::string& name, const std::vector<std::string>& masks);

// A base over dir (DUPERECS) with max_dupes (MAXDUPES) records; null when
// max_dupes is 0. The directory is made when it is missing (a failure is
// logged through log).
std::unique_ptr<DupeBase> OpenDupeBase(const std::string& dir, uint16_t max_dupes,
                                       const Logger& log = Logger());
// Saves and frees the base (nothing when it is null).
void CloseDupeBase(std::unique_ptr<DupeBase>* base);

}  // namespace corvel

#endif  // CORVEL_STORE_DUPEBASE_H_
