/*
 * Turns the area table into one byte string and back, and checks whether a cache file belongs to a
 * given text file. Encoding goes through Writer and decoding through Reader, whose field orders
 * must mirror each other because the format carries no field tags. The key's stamp opens the data,
 * while its text size and CRC-32 sit in the trailer. Decoding compares that trailer before it
 * parses a record, so a cache made from another text is refused early. A refused cache leaves the
 * output list empty.
 */
#include "config/areas_cache.h"

#include <cstring>

#include "platform/host.h"

namespace corvel {

namespace {

constexpr char kMagic[4] = {'C', 'V', 'A', 'C'};
// Smallest record: five empty texts, group, flags, two empty lists, levels.
constexpr size_t kMinRecordSize = 5 + 1 + 4 + 1 + 1 + 2 + 2;

// Appends to a string owned by the caller, which must outlive the Writer. Wider integers are built
// from narrower ones, low part first: U16(0x1234) appends 0x34, then 0x12.
class Writer {
 public:
  explicit Writer(std::string* out) : out_(out) {}
  void U8(uint8_t v) { out_->push_back(static_cast<char>(v)); }
  void U16(uint16_t v) {
    U8(v & 0xFF);
    U8(v >> 8);
  }
  void U32(uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
  }
  bool Text(const std::string& s) {
    // The length is one byte, so a longer text is refused here rather than cut. Nothing of it is
    // appended, but what earlier calls wrote stays.
    if (s.size() > 255) return false;
    U8(static_cast<uint8_t>(s.size()));
    out_->append(s);
    return true;
  }
  bool Links(const std::vector<FtnAddress>& list) {
    if (list.size() > kMaxLinks) return false;
    U8(static_cast<uint8_t>(list.size()));
    for (const FtnAddress& a : list) {
      U16(a.zone);
      U16(a.net);
      U16(a.node);
      U16(a.point);
    }
    return true;
  }

 private:
  std::string* out_;
};

// Reads within [pos, end); every read checks the room left first.
class Reader {
 public:
  // Borrows data without copying it, so the string must stay alive and unchanged. DecodeAreaCache
  // passes the trailer's start as end, which keeps records from running into it.
  Reader(const std::string& data, size_t end)
      : p_(reinterpret_cast<const unsigned char*>(data.data())), end_(end) {}
  size_t pos() const { return pos_; }
  size_t left() const { return end_ - pos_; }
  bool U8(uint8_t* v) {
    if (left() < 1) return false;
    *v = p_[pos_++];
    return true;
  }
  bool U16(uint16_t* v) {
    if (left() < 2) return false;
    *v = static_cast<uint16_t>(p_[pos_] | (p_[pos_ + 1] << 8));
    pos_ += 2;
    return true;
  }
  bool U32(uint32_t* v) {
    if (left() < 4) return false;
    *v = static_cast<uint32_t>(p_[pos_]) | (static_cast<uint32_t>(p_[pos_ + 1]) << 8) |
         (static_cast<uint32_t>(p_[pos_ + 2]) << 16) | (static_cast<uint32_t>(p_[pos_ + 3]) << 24);
    pos_ += 4;
    return true;
  }
  bool U64(uint64_t* v) {
    uint32_t lo = 0, hi = 0;
    if (!U32(&lo) || !U32(&hi)) return false;
    *v = lo | (static_cast<uint64_t>(hi) << 32);
    return true;
  }
  bool Text(std::string* s) {
    uint8_t n = 0;
    if (!U8(&n) || left() < n) return false;
    s->assign(reinterpret_cast<const char*>(p_ + pos_), n);
    pos_ += n;
    return true;
  }
  bool Links(std::vector<FtnAddress>* list) {
    uint8_t n = 0;
    // One check covers the whole list at 8 bytes per address (n = 3 needs 24), so the U16 results
    // below can be ignored.
    if (!U8(&n) || left() < 8u * n) return false;
    list->resize(n);
    for (FtnAddress& a : *list) {
      U16(&a.zone);
      U16(&a.net);
      U16(&a.node);
      U16(&a.point);
    }
    return true;
  }

 private:
  const unsigned char* p_;
  size_t end_;
  size_t pos_ = 0;
};

// Must read in the order EncodeAreaCache writes. The || chain stops at the first field that does
// not fit, leaving *e partly filled.
bool ReadRecord(Reader& r, FileEcho* e) {
  uint8_t group = 0;
  if (!r.Text(&e->Tag) || !r.Text(&e->Directory) || !r.Text(&e->Description) || !r.Text(&e->AKA) ||
      !r.Text(&e->Semaphore) || !r.U8(&group) || !r.U32(&e->Flags) || !r.Links(&e->Uplinks) ||
      !r.Links(&e->Downlinks) || !r.U16(&e->ReceiveSecurity) || !r.U16(&e->PostSecurity)) {
    return false;
  }
  e->Group = static_cast<char>(group);
  return true;
}

// Used for both writing and comparing, so a new kAreaCacheVersion makes older caches mismatch. The
// parts, 4 + 4 + 8 + 4 bytes, must add up to kAreaCacheTrailerSize.
std::string Trailer(const AreaCacheKey& key) {
  std::string t(kMagic, sizeof kMagic);
  Writer w(&t);
  w.U32(kAreaCacheVersion);
  w.U64(key.text_size);
  w.U32(key.text_crc);
  return t;
}

}  // namespace

bool EncodeAreaCache(const TAreasCollection& areas, const AreaCacheKey& key, std::string* out) {
  out->clear();
  // Only sizes the reservation; the string still grows if this falls short.
  size_t estimate = 8 + kAreaCacheTrailerSize;
  for (const FileEcho& e : areas) {
    estimate += 21 + e.Tag.size() + e.Directory.size() + e.Description.size() + e.AKA.size() +
                e.Semaphore.size() + 8 * (e.Uplinks.size() + e.Downlinks.size());
  }
  out->reserve(estimate);
  Writer w(out);
  w.U32(key.stamp);
  w.U32(static_cast<uint32_t>(areas.Count()));
  for (const FileEcho& e : areas) {
    if (!w.Text(e.Tag) || !w.Text(e.Directory) || !w.Text(e.Description) || !w.Text(e.AKA) ||
        !w.Text(e.Semaphore)) {
      // *out holds a partial cache at this point and must not be used.
      return false;
    }
    w.U8(static_cast<uint8_t>(e.Group));
    w.U32(e.Flags);
    if (!w.Links(e.Uplinks) || !w.Links(e.Downlinks)) return false;
    w.U16(e.ReceiveSecurity);
    w.U16(e.PostSecurity);
  }
  out->append(Trailer(key));
  return true;
}

bool DecodeAreaCache(const std::string& data, const AreaCacheKey& key, std::vector<FileEcho>* out) {
  out->clear();
  if (data.size() < 8 + kAreaCacheTrailerSize) return false;
  const size_t body_end = data.size() - kAreaCacheTrailerSize;
  if (data.compare(body_end, kAreaCacheTrailerSize, Trailer(key)) != 0) return false;
  Reader r(data, body_end);
  uint32_t stamp = 0, count = 0;
  // The size check above guarantees these 8 bytes, so the results are not tested.
  r.U32(&stamp);
  r.U32(&count);
  if (stamp != key.stamp || count > 0x7FFFFFFFu) return false;
  // Bounds the reserve below by the data present: with 160 bytes left and 16 per record, a count
  // of 11 is refused.
  if (count > r.left() / kMinRecordSize) return false;  // cannot all be there
  out->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    FileEcho e;
    if (!ReadRecord(r, &e)) {
      out->clear();
      return false;
    }
    out->push_back(std::move(e));
  }
  // Bytes left over mean the count and the records disagree, so the whole result is dropped.
  if (r.left() != 0) {
    out->clear();
    return false;
  }
  return true;
}

bool AreaCacheMatches(const std::string& path, uint32_t stamp, const AreaCacheKey* key) {
  File f;
  if (f.Open(path, File::kRead) != 0) return false;
  int64_t size = f.Size();
  if (size < static_cast<int64_t>(8 + kAreaCacheTrailerSize)) return false;
  char head[4];
  size_t got = 0;
  if (f.Read(head, sizeof head, &got) != 0 || got != sizeof head) return false;
  std::string want;
  Writer(&want).U32(stamp);
  if (want.compare(0, 4, head, 4) != 0) return false;
  // Without a key the stamp alone decides; LoadAreas uses this as a cheap test before it reads the
  // text for its CRC.
  if (key == nullptr) return true;
  char tail[kAreaCacheTrailerSize];
  if (f.Seek(size - static_cast<int64_t>(kAreaCacheTrailerSize)) != 0) return false;
  if (f.Read(tail, sizeof tail, &got) != 0 || got != sizeof tail) return false;
  return Trailer(*key).compare(0, kAreaCacheTrailerSize, tail, kAreaCacheTrailerSize) == 0;
}

}  // namespace corvel
