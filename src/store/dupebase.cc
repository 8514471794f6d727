/*
 * Holds one bounded list of file and name checksum pairs in memory at a time, backed by a small
 * binary file per key. Selecting a tag derives its key, writes the outgoing list if it changed and
 * reads the new one; lookups and additions then work on memory alone. The changed flag decides
 * whether a save rewrites the whole file, and a save without a selection writes nothing, so an
 * area has to be selected before pairs are added that should last. Closing, which destruction also
 * does, saves once more and forgets the selection.
 */
#include "store/dupebase.h"

#include <algorithm>

#include "core/crc32.h"
#include "core/fileops.h"
#include "core/log.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

namespace {

constexpr unsigned char kVersionBytes[4] = {2, 14, 57, 0};
constexpr size_t kHeaderSize = 8;
constexpr size_t kRecordSize = 8;

uint32_t GetLE32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void PutLE32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reads up to len bytes; the count read (short at end of file or on error).
size_t ReadUpTo(File* f, unsigned char* buf, size_t len) {
  size_t total = 0;
  while (total < len) {
    size_t got = 0;
    if (f->Read(buf + total, len - total, &got) != 0 || got == 0) break;
    total += got;
  }
  return total;
}

}  // namespace

DupeBase::DupeBase(const std::string& dir, uint16_t max_dupes, const Logger& log)
    : dir_(dir), max_(max_dupes), log_(log) {
  records_.reserve(max_);
}

DupeBase::~DupeBase() { Close(); }

std::string DupeBase::FileOf(const std::string& key) const {
  std::string path = dir_;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + key + ".dup";
}

void DupeBase::SelectDupeArea(const std::string& tag) {
  const std::string key = DupeKey(tag);
  // selected_ is tested as well because a tag made only of dots gives an empty key, which equals
  // current_ before anything is selected.
  if (selected_ && key == current_) return;
  // Must run before current_ changes, since SaveDupes takes the file path from it.
  SaveDupes();
  current_ = key;
  selected_ = true;
  changed_ = false;
  Load();
}

// A missing, short or damaged file loads the records it holds; a count
// beyond the file's end is cut to what is there, and only the newest max_
// records are kept.
void DupeBase::Load() {
  records_.clear();
  File f;
  if (f.Open(FileOf(current_), File::kRead) != 0) return;
  unsigned char head[kHeaderSize];
  if (ReadUpTo(&f, head, kHeaderSize) != kHeaderSize) return;
  const int64_t size = f.Size();
  if (size < static_cast<int64_t>(kHeaderSize)) return;
  // Whole records after the header: a 28-byte file gives (28 - 8) / 8 = 2, and the 4 odd bytes are
  // ignored.
  const uint64_t present = (static_cast<uint64_t>(size) - kHeaderSize) / kRecordSize;
  uint64_t n = std::min<uint64_t>(GetLE32(head + 4), present);
  // With a count of 6 and max_ 4, skip is 2 and n becomes 4; reading then starts at byte 8 + 2 * 8
  // = 24, past the two oldest.
  const uint64_t skip = n > max_ ? n - max_ : 0;
  n -= skip;
  if (n == 0) return;
  if (skip > 0 && f.Seek(static_cast<int64_t>(kHeaderSize + skip * kRecordSize)) != 0) return;
  std::vector<unsigned char> buf(n * kRecordSize);
  const size_t got = ReadUpTo(&f, buf.data(), buf.size()) / kRecordSize;
  for (size_t i = 0; i < got; ++i) {
    const unsigned char* p = buf.data() + i * kRecordSize;
    records_.push_back(DupeRecord{GetLE32(p), GetLE32(p + 4)});
  }
}

void DupeBase::TrimDupes(uint32_t limit) {
  if (records_.size() <= limit) return;
  records_.erase(records_.begin(), records_.end() - limit);
  changed_ = true;
}

bool DupeBase::IsDupe(uint32_t file_crc, uint32_t name_crc) const {
  return std::any_of(records_.begin(), records_.end(), [&](const DupeRecord& r) {
    return r.FileCrc == file_crc && r.NameCrc == name_crc;
  });
}

void DupeBase::AddDupe(uint32_t file_crc, uint32_t name_crc) {
  if (max_ == 0 || IsDupe(file_crc, name_crc)) return;
  // Keeps the newest max_ - 1 records to leave room for one: with max_ 3 and 1, 2, 3 held, 2 and 3
  // stay and the new pair goes last.
  if (records_.size() >= max_) records_.erase(records_.begin(), records_.end() - (max_ - 1));
  records_.push_back(DupeRecord{file_crc, name_crc});
  changed_ = true;
}

bool DupeBase::SaveDupes() {
  if (!changed_ || !selected_) return true;
  std::string data(reinterpret_cast<const char*>(kVersionBytes), sizeof kVersionBytes);
  PutLE32(&data, static_cast<uint32_t>(records_.size()));
  for (const DupeRecord& r : records_) {
    PutLE32(&data, r.FileCrc);
    PutLE32(&data, r.NameCrc);
  }
  const std::string path = FileOf(current_);
  if (!dir_.empty() && !IsDirectory(StripTrailingSlash(dir_))) MakeDirs(StripTrailingSlash(dir_));
  const int rc = WriteFileAtomic(path, data);
  if (rc != 0) {
    // "ERROR! " in the prefix: the line goes to standard output, as always.
    log_.WithPrefix(log_.prefix() + "ERROR! ")
        .Info("Cannot write dupe file " + path + ", " + FileError{rc}.Text());
    return false;
  }
  changed_ = false;
  return true;
}

bool DupeBase::Close() {
  const bool ok = SaveDupes();
  records_.clear();
  current_.clear();
  selected_ = false;
  changed_ = false;
  return ok;
}

std::string DupeKey(const std::string& tag) {
  // Dots go before the cut, so they use up none of the 8 characters: A.B.C.D.E.F.G.H.I.J gives
  // abcdefgh. Tags that agree after this share one list and file.
  std::string key = LowerCase(LeftPart(RemoveChar(tag, '.'), 8));
  for (char& c : key) {
    // The cast keeps bytes from 0x80 up from counting as negative where char is signed, which
    // would turn them into '_'.
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
  }
  return key;
}

uint32_t NameCrc(const std::string& text) { return StringCrc32(UpperCase(text)); }

bool IsNoDupeName(const std::string& name, const std::vector<std::string>& masks) {
  return std::any_of(masks.begin(), masks.end(),
                     [&name](const std::string& mask) { return WildMatch(name, mask, false); });
}

std::unique_ptr<DupeBase> OpenDupeBase(const std::string& recs, uint16_t max_dupes,
                                       const Logger& log) {
  if (max_dupes == 0) return nullptr;
  const std::string dir = StripTrailingSlash(recs);
  if (!dir.empty() && !IsDirectory(dir)) {
    const int rc = MakeDirs(dir);
    if (rc != 0) {
      log.WithPrefix(log.prefix() + "ERROR! ")
          .Info("Cannot create directory " + dir + ", " + FileError{rc}.Text());
    }
  }
  // A directory that could not be made does not stop the base from opening; SaveDupes tries to
  // make it again.
  return std::make_unique<DupeBase>(recs, max_dupes, log);
}

void CloseDupeBase(std::unique_ptr<DupeBase>* base) {
  // Close leaves nothing selected, so the destructor's own Close during reset finds nothing to
  // write.
  if (*base) (*base)->Close();
  base->reset();
}

}  // namespace corvel
