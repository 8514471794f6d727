/*
 * Keeps the records waiting to be announced, both as a sorted list in memory and as a file of a
 * short header followed by records that each start with a signature. EncodeAnnounceRecord fixes
 * the byte layout and ReadRecordBody reads it back, so the two must change together. AnnounceSpans
 * cuts a file image into records and damaged stretches; loading and removing both build on it,
 * which lets one bad record be passed over without losing those behind it. New records are
 * appended, while removals replace the file.
 */
#include "store/anndata.h"

#include <algorithm>

#include "core/fileops.h"
#include "core/log.h"
#include "core/strutil.h"
#include "ftn/address.h"
#include "platform/host.h"

namespace corvel {

namespace {

// The length is given because the last byte is zero, and a plain literal would end there.
const std::string kHeader("\x02\x0E\x39\x00", 4);
constexpr uint32_t kSignature = 0xDEADBEEF;

// Writes the lowest byte first and drops whatever does not fit: 0x0102 in two bytes becomes 02 01.
void PutLE(std::string* out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutText(std::string* out, const std::string& s) {
  // The length is stored in a single byte, so the text has to be cut to 255 bytes before its size
  // is taken.
  const std::string v = Cut255(s);
  out->push_back(static_cast<char>(v.size()));
  *out += v;
}

// A cursor over the file image; every read checks the room left first.
class Reader {
 public:
  // The image is held by reference and must outlive the reader. pos may not lie beyond its end,
  // because the room left is an unsigned difference and would come out huge.
  Reader(const std::string& data, size_t pos) : data_(data), pos_(pos) {}
  bool at_end() const { return pos_ >= data_.size(); }
  bool LE(int bytes, uint32_t* v) {
    if (data_.size() - pos_ < static_cast<size_t>(bytes)) return false;
    *v = 0;
    for (int i = 0; i < bytes; ++i) {
      *v |= static_cast<uint32_t>(static_cast<unsigned char>(data_[pos_ + i])) << (8 * i);
    }
    pos_ += static_cast<size_t>(bytes);
    return true;
  }
  bool Bytes(size_t n, std::string* s) {
    if (data_.size() - pos_ < n) return false;
    *s = data_.substr(pos_, n);
    pos_ += n;
    return true;
  }
  size_t pos() const { return pos_; }
  bool Text(std::string* s) {
    uint32_t n = 0;
    return LE(1, &n) && Bytes(n, s);
  }

 private:
  const std::string& data_;
  size_t pos_;
};

// The fields after the signature; false when the image ends inside them.
bool ReadRecordBody(Reader* in, AnnounceRecord* rec) {
  uint32_t kind = 0, zone = 0, net = 0, node = 0, point = 0, size = 0, ldesc = 0;
  // The order and widths mirror EncodeAnnounceRecord; the checks stop at the first field that does
  // not fit.
  if (!in->LE(2, &kind) || !in->Text(&rec->FileName) || !in->Text(&rec->Desc) ||
      !in->Text(&rec->AreaTag) || !in->Text(&rec->Magic) || !in->Text(&rec->Replaces) ||
      !in->LE(2, &zone) || !in->LE(2, &net) || !in->LE(2, &node) || !in->LE(2, &point) ||
      !in->LE(4, &size) || !in->LE(4, &ldesc)) {
    return false;
  }
  rec->Kind = static_cast<uint16_t>(kind);
  rec->Origin = FormatAddress(static_cast<uint16_t>(zone), static_cast<uint16_t>(net),
                              static_cast<uint16_t>(node), static_cast<uint16_t>(point));
  rec->Size = size;
  // For a length of 0 or above kMaxLongDesc no text is read, and the cursor stays right behind the
  // length field.
  if (ldesc > 0 && ldesc <= kMaxLongDesc) return in->Bytes(ldesc, &rec->LongDesc);
  return true;
}

// Report order: kind, then area tag, then (files) file name.
bool Before(const AnnounceRecord& a, const AnnounceRecord& b) {
  if (a.Kind != b.Kind) return a.Kind < b.Kind;
  // New-area records with the same tag compare as equal, so they keep the order in which they
  // came.
  if (a.AreaTag != b.AreaTag) return a.AreaTag < b.AreaTag;
  return a.Kind == kAnnounceFile && a.FileName < b.FileName;
}

}  // namespace

// Records of any other kind enter the list without being counted, and only files add to the size.
void AnnounceList::Count(const AnnounceRecord& rec) {
  if (rec.Kind == kAnnounceNewArea) {
    ++new_areas_;
  } else if (rec.Kind == kAnnounceFile) {
    ++files_;
    total_size_ += rec.Size;
  }
}

void AnnounceList::Insert(AnnounceRecord rec) {
  Count(rec);
  // upper_bound places the record behind its equals, so arrival order is kept among them.
  const auto at = std::upper_bound(records_.begin(), records_.end(), rec, Before);
  records_.insert(at, std::move(rec));
}

// Gives the same order as inserting one by one, but sorts the new records once and merges them in
// a single pass instead of shifting the list for each.
void AnnounceList::InsertAll(std::vector<AnnounceRecord> recs) {
  for (const AnnounceRecord& rec : recs) Count(rec);
  std::stable_sort(recs.begin(), recs.end(), Before);
  // Kept as an index because the insertion may move the storage and invalidate iterators.
  const auto middle = static_cast<std::ptrdiff_t>(records_.size());
  records_.insert(records_.end(), std::make_move_iterator(recs.begin()),
                  std::make_move_iterator(recs.end()));
  std::inplace_merge(records_.begin(), records_.begin() + middle, records_.end(), Before);
}

// With all texts empty a record takes 27 bytes: 4 for the signature, 2 for the kind, 5 length
// bytes, 8 for the address and 4 each for the size and the length of the long description.
std::string EncodeAnnounceRecord(const AnnounceRecord& rec) {
  std::string out;
  PutLE(&out, kSignature, 4);
  PutLE(&out, rec.Kind, 2);
  PutText(&out, rec.FileName);
  PutText(&out, rec.Desc);
  PutText(&out, rec.AreaTag);
  PutText(&out, rec.Magic);
  PutText(&out, rec.Replaces);
  const FtnAddress a = FtnAddress::Parse(rec.Origin);
  PutLE(&out, a.zone, 2);
  PutLE(&out, a.net, 2);
  PutLE(&out, a.node, 2);
  PutLE(&out, a.point, 2);
  PutLE(&out, rec.Size, 4);
  // Cut to the limit that ReadRecordBody accepts, so the stored length always matches the text
  // behind it.
  const std::string ldesc = rec.LongDesc.substr(0, kMaxLongDesc);
  PutLE(&out, static_cast<uint32_t>(ldesc.size()), 4);
  out += ldesc;
  return out;
}

std::vector<AnnounceSpan> AnnounceSpans(const std::string& data) {
  std::vector<AnnounceSpan> spans;
  // Taken from an encoded record, so the search uses exactly the bytes the writer produces.
  const std::string signature = EncodeAnnounceRecord(AnnounceRecord()).substr(0, 4);
  size_t pos = std::min(data.size(), kHeader.size());
  // An image shorter than the header is one damaged span; an empty one gives no spans.
  if (pos < kHeader.size() && pos > 0) spans.push_back({0, pos, false, {}});
  while (pos < data.size()) {
    // A record counts when it starts with the signature and does not run
    // over the start of the next one; anything else is a damaged stretch,
    // such as a record cut by a full disk, and reading goes on at the next
    // signature after its start.
    if (data.compare(pos, 4, signature) == 0) {
      Reader in(data, pos + 4);
      AnnounceRecord rec;
      // A record that runs over the start of another is one that was cut.
      const bool whole = ReadRecordBody(&in, &rec) &&
                         (in.pos() == data.size() || data.compare(in.pos(), 4, signature) == 0 ||
                          data.find(signature, pos + 4) >= in.pos());
      // A record counts if it ends at the end of the data or right at a signature, or if no
      // signature lies inside it. When a text claims 200 bytes but was cut after 50, reading runs
      // into the next record, the test fails and that next record is still found.
      if (whole) {
        // A complete record of an unknown kind keeps its full extent but is marked as no record,
        // so loading reports it and removal leaves its bytes alone.
        const bool known = rec.Kind == kAnnounceNewArea || rec.Kind == kAnnounceFile;
        spans.push_back({pos, in.pos(), known, std::move(rec)});
        pos = in.pos();
        continue;
      }
    }
    // Searching from pos + 1 makes every round advance; without a further signature the stretch
    // reaches to the end of the data.
    const size_t next = std::min(data.find(signature, pos + 1), data.size());
    spans.push_back({pos, next, false, {}});
    pos = next;
  }
  return spans;
}

bool DecodeAnnounceData(const std::string& data, AnnounceList* list, std::vector<size_t>* damaged) {
  bool clean = true;
  std::vector<AnnounceRecord> recs;
  // Damage makes the result false, yet the good records are still added to the list.
  for (AnnounceSpan& span : AnnounceSpans(data)) {
    if (span.record) {
      recs.push_back(std::move(span.rec));
      continue;
    }
    clean = false;
    if (damaged != nullptr) damaged->push_back(span.start);
  }
  list->InsertAll(std::move(recs));
  return clean;
}

bool StoreAnnounce(const std::string& path, const AnnounceRecord& rec, const Logger& log) {
  const std::string bytes = EncodeAnnounceRecord(rec);
  DirEntry e;
  int rc = 0;
  // A file too short to hold the header is replaced by a new one; anything longer is appended to.
  if (!StatPath(path, &e) || e.size < kHeader.size()) {
    rc = WriteFileAtomic(path, kHeader + bytes);
  } else {
    // One write; when it fails part way the file is cut back to its old
    // end, so the record is there whole or not at all.
    File f;
    rc = f.Open(path, File::kAppend);
    if (rc == 0) {
      const int64_t before = f.Size();
      rc = f.Write(bytes);
      if (rc != 0 && before >= 0) f.Truncate(before);
      // An error from closing counts only when the write succeeded, so the first error is the one
      // logged.
      const int closed = f.Close();
      if (rc == 0) rc = closed;
    }
  }
  if (rc != 0) {
    log.Error("Cannot store announce to " + path + ", " + FileError{rc}.TextWithReason());
    return false;
  }
  return true;
}

bool LoadAnnounceList(const std::string& path, AnnounceList* list, bool* damaged,
                      const Logger& log) {
  std::string data;
  if (!ReadWholeFile(path, &data)) return false;
  std::vector<size_t> stretches;
  const bool clean = DecodeAnnounceData(data, list, &stretches);
  for (size_t at : stretches) {
    log.Error("Damaged announce data in " + path + " at byte " +
              IntToStr(static_cast<int64_t>(at)) + " skipped");
  }
  if (damaged != nullptr) *damaged = !clean;
  // Damage does not fail the load; it is logged and passed back through damaged. Only an
  // unreadable file gives false, with the list untouched.
  return true;
}

bool RemoveAnnounceRecords(const std::string& path, const std::string& records) {
  // The records to remove, each once.
  std::vector<std::string> owed;
  // The header is put in front because AnnounceSpans skips that many bytes before it looks for
  // records.
  for (const AnnounceSpan& span : AnnounceSpans(kHeader + records)) {
    if (span.record) owed.push_back(EncodeAnnounceRecord(span.rec));
  }
  std::string data;
  // A file that does not exist has nothing left to remove and counts as done; one that exists but
  // cannot be read is a failure.
  if (!ReadWholeFile(path, &data)) return !PathExists(path);
  std::string kept = data.substr(0, std::min(data.size(), kHeader.size()));
  bool any = false;
  for (const AnnounceSpan& span : AnnounceSpans(data)) {
    if (span.start < kHeader.size()) continue;
    if (span.record) {
      const auto it = std::find(owed.begin(), owed.end(), EncodeAnnounceRecord(span.rec));
      if (it != owed.end()) {
        // Each owed record removes one match: of two identical records in the file, one stays if
        // only one is owed.
        owed.erase(it);
        continue;
      }
    }
    // Every other byte stays as it was, damaged stretches too.
    kept.append(data, span.start, span.end - span.start);
    any = true;
  }
  // Nothing was taken out, so the file is not written again.
  if (kept.size() == data.size()) return true;
  if (!any) return RemoveFile(path) == 0 || !PathExists(path);
  return WriteFileAtomic(path, kept) == 0;
}

bool RewriteAnnounceData(const std::string& path, const AnnounceList& list) {
  std::string data = kHeader;
  bool any = false;
  for (const AnnounceRecord& rec : list.records()) {
    // The file is rebuilt from the list alone, so unlike RemoveAnnounceRecords this keeps no
    // damaged stretches.
    if (rec.Announced) continue;
    data += EncodeAnnounceRecord(rec);
    any = true;
  }
  // With no record left the file is deleted, and one that is already gone counts as success.
  if (!any) return RemoveFile(path) == 0 || !PathExists(path);
  return WriteFileAtomic(path, data) == 0;
}

}  // namespace corvel
