/*
 * Turns units into checksummed byte images and back, and keeps the journal file ending on a whole
 * unit. Decode is the common reader: LoadRunJournal hands out the units it accepts, while
 * OpenForAppend uses the length it returns to cut a bad tail before anything is appended. Header
 * records which statistics file the journal began against, and JournalStatsOwed compares that
 * identity later, before the caller decides to apply the counters. EncodeJournalUnit and
 * DecodeUnit must list the same fields in the same order and widths.
 */
#include "store/journal.h"

#include <cerrno>

#include "core/byte_record.h"
#include "core/crc32.h"
#include "core/strutil.h"

namespace corvel {

namespace {

constexpr char kMagic[] = "CVJ1";
constexpr size_t kHeaderSize = 4 + 8 + 8;

// Reads one body from [pos, end). On false the unit may be partly filled, so the caller must
// discard it.
bool DecodeUnit(const std::string& data, size_t pos, size_t end, JournalUnit* unit) {
  ByteReader in(data, pos, end);
  uint64_t count = 0;
  if (!in.LE(4, &count)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    JournalListEntry e;
    uint64_t flags = 0, counter = 0;
    if (!in.Text(&e.list_path) || !in.Text(&e.tag) || !in.Text(&e.separator) || !in.LE(1, &flags) ||
        !in.Text(&e.name) || !in.Text(&e.description) || !in.LE(2, &counter) ||
        !in.Text(&e.replaces)) {
      return false;
    }
    e.sorted = (flags & 1) != 0;
    e.counters = (flags & 2) != 0;
    e.counter = static_cast<uint16_t>(counter);
    unit->lists.push_back(std::move(e));
  }
  if (!in.LE(4, &count)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    JournalStat st;
    uint64_t kind = 0, event = 0, size = 0;
    // The event is range-checked here because it is cast to StatEvent below; 0 to 2 are accepted.
    if (!in.LE(1, &kind) || !in.Text(&st.key) || !in.LE(1, &event) || !in.LE(8, &size) ||
        event > 2) {
      return false;
    }
    st.area = kind != 0;
    st.event = static_cast<StatEvent>(event);
    st.size = static_cast<int64_t>(size);
    unit->stats.push_back(std::move(st));
  }
  // Bytes left over after the last record make the body invalid, even though its CRC matched.
  return in.pos() == end;
}

// Decodes data into *out; the length of the sound part.
size_t Decode(const std::string& data, JournalContents* out) {
  *out = JournalContents();
  // An empty file gives no units but isn't marked damaged; a short or foreign header is.
  if (data.size() < kHeaderSize || data.compare(0, 4, kMagic) != 0) {
    out->damaged = !data.empty();
    return 0;
  }
  ByteReader head(data, 4, kHeaderSize);
  head.LE(8, &out->stat_dev);
  head.LE(8, &out->stat_ino);
  size_t pos = kHeaderSize;
  while (pos < data.size()) {
    ByteReader in(data, pos, data.size());
    uint64_t len = 0, crc = 0;
    JournalUnit unit;
    // The order matters: the length is held against the bytes left before the CRC reads that many,
    // and the body is parsed only once its CRC agrees. Subtracting on the right avoids the
    // overflow that adding a huge length to the position could cause.
    if (!in.LE(4, &len) || !in.LE(4, &crc) || len > data.size() - in.pos() ||
        Crc32Of(data.data() + in.pos(), len) != crc ||
        !DecodeUnit(data, in.pos(), in.pos() + len, &unit)) {
      out->damaged = true;
      break;
    }
    out->units.push_back(std::move(unit));
    // With the 20-byte header and a first body of 100 bytes, pos goes from 20 to 128: 8 bytes of
    // length and CRC, then the body.
    pos = in.pos() + len;
  }
  return pos;
}

std::string Header(const std::string& stat_path) {
  DirEntry e;
  const bool exists = !stat_path.empty() && StatPath(stat_path, &e);
  // The explicit 4 leaves out the terminating null of kMagic.
  std::string out(kMagic, 4);
  PutLE(&out, exists ? e.dev : 0, 8);
  PutLE(&out, exists ? e.ino : 0, 8);
  return out;
}

}  // namespace

std::string RunJournalPath(const std::string& stat_data_path) {
  return DirOf(NormalizePath(stat_data_path)) + "corvel.jnl";
}

std::string EncodeJournalUnit(const JournalUnit& unit) {
  std::string body;
  // Reserve sizes only: 8 is the two counts. An entry's 27 is six text lengths of 4, one flag byte
  // and a 2-byte counter; a record's 14 is 4 + 1 + 1 + 8.
  size_t size = 8;
  for (const JournalListEntry& e : unit.lists) {
    size += 27 + e.list_path.size() + e.tag.size() + e.separator.size() + e.name.size() +
            e.description.size() + e.replaces.size();
  }
  for (const JournalStat& st : unit.stats) size += 14 + st.key.size();
  body.reserve(size);
  PutLE(&body, unit.lists.size(), 4);
  for (const JournalListEntry& e : unit.lists) {
    PutText(&body, e.list_path);
    PutText(&body, e.tag);
    PutText(&body, e.separator);
    PutLE(&body, (e.sorted ? 1 : 0) | (e.counters ? 2 : 0), 1);
    PutText(&body, e.name);
    PutText(&body, e.description);
    PutLE(&body, e.counter, 2);
    PutText(&body, e.replaces);
  }
  PutLE(&body, unit.stats.size(), 4);
  for (const JournalStat& st : unit.stats) {
    PutLE(&body, st.area ? 1 : 0, 1);
    PutText(&body, st.key);
    PutLE(&body, static_cast<uint64_t>(st.event), 1);
    PutLE(&body, static_cast<uint64_t>(st.size), 8);
  }
  std::string out;
  out.reserve(8 + body.size());
  PutLE(&out, body.size(), 4);
  PutLE(&out, Crc32Of(body.data(), body.size()), 4);
  out += body;
  return out;
}

bool LoadRunJournal(const std::string& path, JournalContents* out) {
  *out = JournalContents();
  std::string data;
  if (!ReadWholeFile(path, &data)) return false;
  Decode(data, out);
  return true;
}

bool JournalStatsOwed(const JournalContents& journal, const std::string& stat_data_path) {
  DirEntry e;
  const bool exists = !stat_data_path.empty() && StatPath(stat_data_path, &e);
  // Zeros stand for "no statistics file", so the counters stay owed while there still is none.
  if (!exists) return journal.stat_dev == 0 && journal.stat_ino == 0;
  return e.dev == journal.stat_dev && e.ino == journal.stat_ino;
}

void ApplyJournalStats(const JournalContents& journal, Statistics* stats) {
  for (const JournalUnit& unit : journal.units) {
    for (const JournalStat& st : unit.stats) {
      if (st.area) {
        CountAreaStat(*stats, st.key, st.event, st.size);
      } else {
        CountNodeStat(*stats, st.key, st.event, st.size);
      }
    }
  }
}

int RewriteRunJournal(const std::string& path, const std::string& stat_data_path,
                      const std::vector<JournalUnit>& units) {
  if (units.empty()) {
    const int err = RemoveFile(path);
    return err == ENOENT ? 0 : err;
  }
  std::string data = Header(stat_data_path);
  for (const JournalUnit& unit : units) data += EncodeJournalUnit(unit);
  return WriteFileAtomic(path, data);
}

// Does its work once per opening; later calls return at once, and size_ then holds the end of the
// last whole unit.
int RunJournal::OpenForAppend() {
  if (file_.is_open()) return 0;
  if (path_.empty()) return ENOENT;
  std::string data;
  JournalContents contents;
  size_t sound = 0;
  if (ReadWholeFile(path_, &data)) sound = Decode(data, &contents);
  int err = file_.Open(path_, File::kAppend, 0600);
  if (err != 0) return err;
  file_.MoveAside();  // open for the run
  if (sound == 0) {
    // None yet, or not even its header is sound: begun anew.
    err = file_.Truncate(0);
    if (err == 0) err = file_.Write(Header(stat_path_));
  } else if (sound < data.size()) {
    // New units must follow a sound one, since Decode stops at the first bad unit and would never
    // reach them.
    err = file_.Truncate(static_cast<int64_t>(sound));
  }
  if (err != 0) {
    file_.Close();
    return err;
  }
  size_ = file_.Size();
  return 0;
}

int RunJournal::Append(const JournalUnit& unit) {
  int err = OpenForAppend();
  if (err != 0) return err;
  const std::string data = EncodeJournalUnit(unit);
  err = file_.Write(data);
  if (err != 0) {
    // Whole units or nothing: a cut one is taken back.
    file_.Truncate(size_);
    return err;
  }
  // Advanced only after a full write, so a later failure cuts back to here and keeps this unit.
  size_ += static_cast<int64_t>(data.size());  // only this run writes it
  return 0;
}

// A journal that is already gone counts as success, so this can be repeated.
int RunJournal::Remove() {
  file_.Close();
  size_ = 0;
  if (path_.empty()) return 0;
  const int err = RemoveFile(path_);
  return err == ENOENT ? 0 : err;
}

}  // namespace corvel
