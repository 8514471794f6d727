/*
 * Keeps file and byte counters per link and per echo in two sorted maps, and converts them to and
 * from a little-endian image. A load reads the whole file and walks it with a cursor, checking the
 * bytes left before each read; a save builds the complete image before it writes. Counting looks
 * up the record, creating it when missing, and ends in one shared update step. The caller's tables
 * are the only state, so counts reach the disk only when they are saved.
 */
#include "store/statdata.h"

#include "core/dates.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

namespace {

constexpr unsigned char kVersionBytes[4] = {0x02, 0x0E, 0x39, 0x00};
// The version bytes with the first one highest, so that versions compare as plain numbers: 02 0E
// 38 00 becomes 0x020E3800, which is below this.
constexpr uint32_t kVersion = 0x020E3900;
// Four address parts of 2 bytes each, then the 40 bytes of kCountersSize.
constexpr size_t kNodeRecordSize = 48;
constexpr size_t kCountersSize = 4 + 3 * 4 + 3 * 8;  // first seen and counters

void PutLE(std::string* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A cursor over the file image that never reads past its end.
class Reader {
 public:
  // Only a reference is held, so the string must outlive the reader. LE and Bytes leave the bounds
  // to their callers, who compare left() first; a position past the end would make left() wrap to
  // a huge number.
  explicit Reader(const std::string& data) : data_(data) {}
  size_t left() const { return data_.size() - pos_; }
  uint64_t LE(int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      // The step through unsigned char keeps a byte of 0x80 or more from being sign-extended into
      // the higher bits.
      v |= static_cast<uint64_t>(static_cast<unsigned char>(data_[pos_ + i])) << (8 * i);
    }
    pos_ += static_cast<size_t>(bytes);
    return v;
  }
  std::string Bytes(size_t n) {
    std::string s = data_.substr(pos_, n);
    pos_ += n;
    return s;
  }

 private:
  const std::string& data_;
  size_t pos_ = 0;
};

// Serves both record types because they name these fields alike. GetCounters must keep the same
// order and widths.
template <typename Rec>
void PutCounters(std::string* out, const Rec& r) {
  PutLE(out, static_cast<uint32_t>(r.FirstSeen), 4);
  PutLE(out, r.FilesIn, 4);
  PutLE(out, r.FilesOut, 4);
  PutLE(out, r.FilesDupe, 4);
  PutLE(out, static_cast<uint64_t>(r.BytesIn), 8);
  PutLE(out, static_cast<uint64_t>(r.BytesOut), 8);
  PutLE(out, static_cast<uint64_t>(r.BytesDupe), 8);
}

// Needs kCountersSize bytes left.
template <typename Rec>
void GetCounters(Reader* in, bool dos_dates, Rec* r) {
  const uint32_t first = static_cast<uint32_t>(in->LE(4));
  // Converted here, an old date is epoch time in memory, and the next save writes it under the
  // current version.
  r->FirstSeen = dos_dates ? DosTimeToEpoch(first) : static_cast<int32_t>(first);
  r->FilesIn = static_cast<uint32_t>(in->LE(4));
  r->FilesOut = static_cast<uint32_t>(in->LE(4));
  r->FilesDupe = static_cast<uint32_t>(in->LE(4));
  r->BytesIn = static_cast<int64_t>(in->LE(8));
  r->BytesOut = static_cast<int64_t>(in->LE(8));
  r->BytesDupe = static_cast<int64_t>(in->LE(8));
}

// Wraps instead of overflowing, whatever a damaged file held.
void AddBytes(int64_t* total, int64_t size) {
  *total = static_cast<int64_t>(static_cast<uint64_t>(*total) + static_cast<uint64_t>(size));
}

template <typename Rec>
void AddTo(Rec* r, StatEvent event, int64_t size) {
  switch (event) {
    case StatEvent::kIn:
      ++r->FilesIn;
      AddBytes(&r->BytesIn, size);
      break;
    case StatEvent::kOut:
      ++r->FilesOut;
      AddBytes(&r->BytesOut, size);
      break;
    case StatEvent::kDupe:
      ++r->FilesDupe;
      AddBytes(&r->BytesDupe, size);
      break;
  }
}

std::string AreaKey(const std::string& tag) { return UpperCase(tag.substr(0, kMaxStatTag)); }

}  // namespace

std::string EncodeStatistics(const Statistics& stats) {
  std::string out(reinterpret_cast<const char*>(kVersionBytes), sizeof kVersionBytes);
  PutLE(&out, stats.Nodes.size(), 4);
  for (const auto& [key, n] : stats.Nodes) {
    PutLE(&out, n.Zone, 2);
    PutLE(&out, n.Net, 2);
    PutLE(&out, n.Node, 2);
    PutLE(&out, n.Point, 2);
    PutCounters(&out, n);
  }
  PutLE(&out, stats.Areas.size(), 4);
  for (const auto& [key, a] : stats.Areas) {
    // The cut keeps the length in one byte and equal to the number of characters that follow.
    const std::string tag = a.AreaTag.substr(0, kMaxStatTag);
    out.push_back(static_cast<char>(tag.size()));
    out += tag;
    PutCounters(&out, a);
  }
  return out;
}

bool DecodeStatistics(const std::string& data, Statistics* stats) {
  stats->Areas.clear();
  stats->Nodes.clear();
  Reader in(data);
  if (in.left() < 4) return false;
  // LE gives 0x00390E02 for the current version bytes; the swap turns it into 0x020E3900,
  // comparable with kVersion.
  const uint32_t version = static_cast<uint32_t>(Swap32(static_cast<uint32_t>(in.LE(4))));
  const bool dos_dates = version < kVersion;

  // A record whose key came before would be lost on the next save: the
  // first one is kept and the file counts as damaged.
  bool whole = true;
  if (in.left() < 4) return false;
  const uint32_t nodes = static_cast<uint32_t>(in.LE(4));
  for (uint32_t i = 0; i < nodes; ++i) {
    // Checked for each record, so a huge count ends at the last complete record, which stays in
    // the table.
    if (in.left() < kNodeRecordSize) return false;
    NodeStat n;
    n.Zone = static_cast<uint16_t>(in.LE(2));
    n.Net = static_cast<uint16_t>(in.LE(2));
    n.Node = static_cast<uint16_t>(in.LE(2));
    n.Point = static_cast<uint16_t>(in.LE(2));
    GetCounters(&in, dos_dates, &n);
    // emplace does not replace an existing key and reports false, which clears whole while reading
    // goes on.
    whole &= stats->Nodes.emplace(FtnAddress{n.Zone, n.Net, n.Node, n.Point}, n).second;
  }

  if (in.left() < 4) return false;
  const uint32_t areas = static_cast<uint32_t>(in.LE(4));
  for (uint32_t i = 0; i < areas; ++i) {
    if (in.left() < 1) return false;
    const size_t len = static_cast<size_t>(in.LE(1));
    if (in.left() < len + kCountersSize) return false;
    AreaStat a;
    // All len bytes are consumed before the cut, so the next field starts in the right place even
    // after a tag of 70 characters.
    a.AreaTag = in.Bytes(len).substr(0, kMaxStatTag);
    GetCounters(&in, dos_dates, &a);
    whole &= stats->Areas.emplace(AreaKey(a.AreaTag), a).second;
  }
  // Bytes after the last record are no part of a file we wrote.
  return whole && in.left() == 0;
}

bool LoadStatistics(const std::string& path, Statistics* stats) {
  *stats = Statistics();
  std::string data;
  if (!ReadWholeFile(path, &data)) return false;
  return DecodeStatistics(data, stats);
}

bool SaveStatistics(const std::string& path, const Statistics& stats) {
  return WriteFileAtomic(path, EncodeStatistics(stats)) == 0;
}

// The reference points into a std::map, so it survives the insertion of other records, but not a
// load into the same tables, which clears them.
AreaStat& FindAreaStat(Statistics& stats, const std::string& tag) {
  const std::string key = AreaKey(tag);
  auto it = stats.Areas.find(key);
  if (it == stats.Areas.end()) {
    AreaStat a;
    a.AreaTag = key;
    a.FirstSeen = NowEpoch();
    it = stats.Areas.emplace(key, a).first;
  }
  return it->second;
}

NodeStat& FindNodeStat(Statistics& stats, const std::string& address) {
  return FindNodeStat(stats, FtnAddress::Parse(address));
}

NodeStat& FindNodeStat(Statistics& stats, const FtnAddress& key) {
  auto it = stats.Nodes.find(key);
  if (it == stats.Nodes.end()) {
    NodeStat n;
    // The address is repeated in the record because EncodeStatistics writes these fields and not
    // the map key.
    n.Zone = key.zone;
    n.Net = key.net;
    n.Node = key.node;
    n.Point = key.point;
    n.FirstSeen = NowEpoch();
    it = stats.Nodes.emplace(key, n).first;
  }
  return it->second;
}

void CountAreaStat(Statistics& stats, const std::string& tag, StatEvent event, int64_t size) {
  AddTo(&FindAreaStat(stats, tag), event, size);
}

void CountStat(AreaStat& record, StatEvent event, int64_t size) { AddTo(&record, event, size); }

void CountNodeStat(Statistics& stats, const std::string& address, StatEvent event, int64_t size) {
  AddTo(&FindNodeStat(stats, address), event, size);
}

void CountNodeStat(Statistics& stats, const FtnAddress& address, StatEvent event, int64_t size) {
  AddTo(&FindNodeStat(stats, address), event, size);
}

}  // namespace corvel
