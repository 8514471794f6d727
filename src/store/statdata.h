// The statistics data: per file echo and per link counters of files and
// bytes received, sent on and rejected as duplicates, kept in STATDATAPATH.
//
// File layout (little-endian): version bytes 02 0E 39 00; the number N of
// node records, N records of 48 bytes (zone, net, node, point, first seen,
// files in/out/dupe, bytes in/out/dupe); the number M of area records, M
// records of the tag (length byte and characters), first seen and the same
// six counters.
#ifndef CORVEL_STORE_STATDATA_H_
#define CORVEL_STORE_STATDATA_H_

#include <cstdint>
#include <map>
#include <string>

#include "ftn/address.h"

namespace corvel {

constexpr size_t kMaxStatTag = 50;

// First seen: local epoch seconds (core/dates.h).
struct AreaStat {
  std::string AreaTag;  // at most 50 characters
  int32_t FirstSeen = 0;
  uint32_t FilesIn = 0, FilesOut = 0, FilesDupe = 0;
  int64_t BytesIn = 0, BytesOut = 0, BytesDupe = 0;
};

struct NodeStat {
  uint16_t Zone = 0, Net = 0, Node = 0, Point = 0;
  int32_t FirstSeen = 0;
  uint32_t FilesIn = 0, FilesOut = 0, FilesDupe = 0;
  int64_t BytesIn = 0, BytesOut = 0, BytesDupe = 0;
};

// Both tables of a run: areas by upper-cased tag (byte order), links by
// address.
struct Statistics {
  std::map<std::string, AreaStat> Areas;
  std::map<FtnAddress, NodeStat> Nodes;
};

// Fills *stats from the file (replacing what it held). A missing file
// leaves them empty; a short or damaged one gives the records it holds in
// full, and a count is never trusted beyond the file's end. True when the
// whole file was read.
bool LoadStatistics(const std::string& path, Statistics* stats);
// Writes both tables anew (through a temporary file). True when written.
bool SaveStatistics(const std::string& path, const Statistics& stats);

// The record of the echo (upper case, at most 50 characters), created with
// zero counters and first seen = now when missing.
AreaStat& FindAreaStat(Statistics& stats, const std::string& tag);
// The record of the link with this address text, created likewise.
NodeStat& FindNodeStat(Statistics& stats, const std::string& address);
NodeStat& FindNodeStat(Statistics& stats, const FtnAddress& address);

// What happened to one file.
enum class StatEvent { kIn, kOut, kDupe };
// One file and its size added to the record of the echo or the link.
void CountAreaStat(Statistics& stats, const std::string& tag, StatEvent event, int64_t size);
void CountNodeStat(Statistics& stats, const std::string& address, StatEvent event, int64_t size);
void CountNodeStat(Statistics& stats, const FtnAddress& address, StatEvent event, int64_t size);
// The same into a record FindAreaStat gave.
void CountStat(AreaStat& record, StatEvent event, int64_t size);

// The image of the tables in the file format (what SaveStatistics writes).
std::string EncodeStatistics(const Statistics& stats);
// Reads an image into *stats; false when it was short or damaged: cut, a
// count beyond its end, bytes after its last record, a key given twice (the
// records read in full are kept, of a repeated key the first).
bool DecodeStatistics(const std::string& data, Statistics* stats);

}  // namespace corvel

#endif  // CORVEL_STORE_STATDATA_H_
