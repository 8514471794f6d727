// The announcement data: files placed into echoes with +A and newly created
// echoes, kept in ANNOUNCEDATA until a report announces them.
//
// File layout (little-endian): the bytes 02 0E 39 00, then records: the
// signature EF BE AD DE, kind (16 bits), file name, short description, area
// tag, magic name, replaces (each a length byte and characters), zone, net,
// node, point (16 bits each), size (32), long description length L (32) and
// L bytes of long description.
#ifndef CORVEL_STORE_ANNDATA_H_
#define CORVEL_STORE_ANNDATA_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/log.h"

namespace corvel {

constexpr uint16_t kAnnounceNewArea = 1;
constexpr uint16_t kAnnounceFile = 2;
constexpr uint32_t kMaxLongDesc = 65535;

struct AnnounceRecord {
  uint16_t Kind = kAnnounceFile;
  std::string FileName;
  std::string Desc;  // one-line description
  std::string AreaTag;
  std::string Magic;
  std::string Replaces;
  std::string Origin = "0:0/0.0";  // 4D address text
  uint32_t Size = 0;
  std::string LongDesc;    // lines separated by CR; empty when none
  bool Announced = false;  // never stored
};

// Records in report order: new areas before files, then by area tag, then
// (files) by file name; equal keys keep their arrival order.
class AnnounceList {
 public:
  void Insert(AnnounceRecord rec);
  // Inserts many at once (after the records held, in their order): one sort
  // instead of one shift of the list per record.
  void InsertAll(std::vector<AnnounceRecord> recs);
  std::vector<AnnounceRecord>& records() { return records_; }
  const std::vector<AnnounceRecord>& records() const { return records_; }
  bool empty() const { return records_.empty(); }

  uint32_t NewAreas() const { return new_areas_; }
  uint32_t Files() const { return files_; }
  uint64_t TotalSize() const { return total_size_; }  // of the file records

 private:
  void Count(const AnnounceRecord& rec);

  std::vector<AnnounceRecord> records_;
  uint32_t new_areas_ = 0;
  uint32_t files_ = 0;
  uint64_t total_size_ = 0;
};

// The bytes of one record (the long description cut at 65535 characters).
std::string EncodeAnnounceRecord(const AnnounceRecord& rec);
// A stretch of a file image: a whole record of a known kind, or a damaged
// stretch (also a short header).
struct AnnounceSpan {
  size_t start = 0, end = 0;  // bytes [start, end) of the image
  bool record = false;
  AnnounceRecord rec;  // when record
};
// The stretches of a file image after its 4-byte header, in file order.
std::vector<AnnounceSpan> AnnounceSpans(const std::string& data);

// The records of a file image after its 4-byte header. A stretch that is no
// whole record (a bad signature, a record cut short, bytes between records, a
// record of an unknown kind) is dropped and reading goes on at the next
// signature; *damaged receives the offset where each such stretch starts.
// False when anything was dropped (the image is damaged).
bool DecodeAnnounceData(const std::string& data, AnnounceList* list,
                        std::vector<size_t>* damaged = nullptr);

// Appends rec to the data file at path; a missing file (or one too short to
// hold the header) is created with the header first. The record is written
// whole or not at all (a failed write is cut back); a failure is logged
// through log. True when written.
bool StoreAnnounce(const std::string& path, const AnnounceRecord& rec,
                   const Logger& log = Logger());
// Reads the data file into *list, logging every damaged stretch it skips;
// false when it cannot be read. *damaged (when given) tells whether anything
// was skipped.
bool LoadAnnounceList(const std::string& path, AnnounceList* list, bool* damaged = nullptr,
                      const Logger& log = Logger());
// Removes from the data file the first record equal to each record of
// records (their encodings one after another), leaving every other byte as
// it is; a file left without records is deleted. Removing records no longer
// there changes nothing. True when done.
bool RemoveAnnounceRecords(const std::string& path, const std::string& records);
// Deletes the data file when every record is announced; otherwise writes the
// records not announced after a fresh header. True when done.
bool RewriteAnnounceData(const std::string& path, const AnnounceList& list);

}  // namespace corvel

#endif  // CORVEL_STORE_ANNDATA_H_
