/*
 * Records requests in progress in a file, so that a later run can read back what an earlier one
 * left unfinished. The file is a four-byte mark followed by units, each with a length and a
 * checksum; a 'B' unit holds a whole record, and later units with its id add progress or end it.
 * For one id Begin comes first and End last, with Commit, FileSent and AreaAnnounced between them.
 * Load replays the units in file order, and Rewrite replaces the file with the records it is
 * given. open_ holds the unfinished ids; when End empties it, the file is removed.
 */
#include "fmgr/robot_journal.h"

#include <cerrno>
#include <map>

#include "core/byte_record.h"
#include "core/crc32.h"
#include "core/strutil.h"

namespace corvel {

namespace {

constexpr char kMagic[] = "CVF1";
// The array also holds a closing 0 that is not written, so its own size would be one too many.
constexpr size_t kMagicSize = 4;
constexpr size_t kAttributeOffset = 186;
constexpr unsigned char kReceivedBit = 0x04;

void PutNotes(std::string* out, const std::vector<LogNote>& notes) {
  PutLE(out, notes.size(), 4);
  for (const LogNote& n : notes) {
    PutText(out, n.text);
    PutLE(out, n.level, 2);
  }
}

// The count is not compared with the bytes left, but nothing is allocated from it: the loop ends
// at the first note that cannot be read.
bool ReadNotes(ByteReader& in, std::vector<LogNote>* notes) {
  uint64_t count = 0;
  if (!in.LE(4, &count)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    LogNote n;
    if (!in.Text(&n.text) || !in.Number(2, &n.level)) return false;
    notes->push_back(std::move(n));
  }
  return true;
}

// A count of entries; one larger than the bytes left is damage, not a
// reason to allocate.
bool ReadCount(ByteReader& in, uint64_t* n) { return in.LE(4, n) && *n <= in.left(); }

// The fields carry no labels, so DecodeRecord must read them in the same order and widths. The id
// is left out because the unit around the record carries it, and the progress because it is
// written as units of its own.
std::string EncodeRecord(const RequestRecord& r) {
  std::string out;
  PutText(&out, r.request);
  PutLE(&out, r.identity.size, 8);
  PutLE(&out, r.identity.crc, 4);
  PutLE(&out, r.erase ? 1 : 0, 1);
  PutLE(&out, r.messages.size(), 4);
  for (const PendingMessage& m : r.messages) {
    PutText(&out, m.folder);
    PutText(&out, m.pending_name);
    PutNotes(&out, m.notes);
  }
  PutLE(&out, r.resent.size(), 4);
  for (const ResentFile& f : r.resent) {
    for (const std::string* t : {&f.link, &f.area, &f.path, &f.name, &f.desc, &f.ldesc}) {
      PutText(&out, *t);
    }
    PutLE(&out, f.crc, 4);
    PutLE(&out, f.size, 8);
    PutLE(&out, static_cast<uint64_t>(f.mtime), 8);
    PutLE(&out, f.rescan ? 1 : 0, 1);
  }
  PutLE(&out, r.new_areas.size(), 4);
  for (const NewAreaNote& a : r.new_areas) {
    PutText(&out, a.tag);
    PutText(&out, a.origin);
  }
  return out;
}

// On false the record may be half filled, and ApplyUnit then throws it away.
bool DecodeRecord(ByteReader& in, RequestRecord* r) {
  uint64_t count = 0, flag = 0;
  if (!in.Text(&r->request) || !in.Number(8, &r->identity.size) ||
      !in.Number(4, &r->identity.crc) || !in.LE(1, &flag) || !ReadCount(in, &count)) {
    return false;
  }
  r->erase = flag != 0;
  for (uint64_t i = 0; i < count; ++i) {
    PendingMessage m;
    if (!in.Text(&m.folder) || !in.Text(&m.pending_name) || !ReadNotes(in, &m.notes)) return false;
    r->messages.push_back(std::move(m));
  }
  if (!ReadCount(in, &count)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    ResentFile f;
    for (std::string* t : {&f.link, &f.area, &f.path, &f.name, &f.desc, &f.ldesc}) {
      if (!in.Text(t)) return false;
    }
    if (!in.Number(4, &f.crc) || !in.Number(8, &f.size) || !in.Number(8, &f.mtime) ||
        !in.LE(1, &flag)) {
      return false;
    }
    f.rescan = flag != 0;
    r->resent.push_back(std::move(f));
  }
  if (!ReadCount(in, &count)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    NewAreaNote a;
    if (!in.Text(&a.tag) || !in.Text(&a.origin)) return false;
    r->new_areas.push_back(std::move(a));
  }
  // The flags start out cleared, one for each entry, and their size is the bound that 'F' and 'A'
  // indexes are checked against.
  r->resent_done.assign(r->resent.size(), false);
  r->areas_done.assign(r->new_areas.size(), false);
  // Bytes left over mean that the record was written in another layout, so they count as damage.
  return in.AtEnd();
}

// The length and the checksum cover the body alone, that is kind, id and payload. A 'C' unit
// without payload has length 5 and takes 13 bytes in the file; an 'F' unit with its 4-byte index
// has length 9 and takes 17.
std::string Unit(char kind, uint32_t id, const std::string& payload) {
  std::string body;
  PutLE(&body, static_cast<unsigned char>(kind), 1);
  PutLE(&body, id, 4);
  body += payload;
  std::string unit;
  PutLE(&unit, body.size(), 4);
  PutLE(&unit, Crc32Of(body.data(), body.size()), 4);
  return unit + body;
}

std::string IndexPayload(uint32_t index) {
  std::string out;
  PutLE(&out, index, 4);
  return out;
}

// Applies one unit to the records begun so far; false when it is damaged.
bool ApplyUnit(const std::string& data, size_t pos, size_t end,
               std::map<uint32_t, RequestRecord>* records, std::vector<uint32_t>* order) {
  ByteReader in(data, pos, end);
  uint64_t kind = 0;
  uint32_t id = 0;
  if (!in.LE(1, &kind) || !in.Number(4, &id)) return false;
  if (kind == 'B') {
    RequestRecord r;
    r.id = id;
    // A second 'B' for an id still present is damage, as it would overwrite the progress gathered
    // so far.
    if (!DecodeRecord(in, &r) || records->count(id) != 0) return false;
    (*records)[id] = std::move(r);
    order->push_back(id);
    return true;
  }
  auto it = records->find(id);
  // Progress for an id that was not begun, or has ended already, cannot be applied and counts as
  // damage.
  if (it == records->end()) return false;
  RequestRecord& r = it->second;
  uint32_t index = 0;
  switch (kind) {
    case 'C':
      r.committed = true;
      return in.AtEnd();
    case 'E':
      // The reference r is dead after this erase and must not be used below it.
      records->erase(it);
      return in.AtEnd();
    case 'F':
      if (!in.Number(4, &index) || index >= r.resent_done.size()) return false;
      r.resent_done[index] = true;
      return in.AtEnd();
    case 'A':
      if (!in.Number(4, &index) || index >= r.areas_done.size()) return false;
      r.areas_done[index] = true;
      return in.AtEnd();
    default:
      return false;
  }
}

}  // namespace

// Size and checksum of the message with its received bit cleared, so marking a message received
// does not change its identity: an attribute byte of 0x05 is counted as 0x01. Data too short to
// have that byte is taken as it is.
RequestIdentity IdentityOf(const std::string& data) {
  std::string copy = data;
  if (copy.size() > kAttributeOffset) {
    copy[kAttributeOffset] = static_cast<char>(copy[kAttributeOffset] & ~kReceivedBit);
  }
  return RequestIdentity{copy.size(), Crc32Of(copy.data(), copy.size())};
}

std::string RobotJournalPath(const std::string& stat_data_path) {
  return DirOf(NormalizePath(stat_data_path)) + "corvel.fmj";
}

// A missing file is no error and gives no records. Damage is reported through the flag with a
// result of 0, and the records read before it are still returned; EIO is for a file that cannot be
// read.
int RobotJournal::Load(std::vector<RequestRecord>* open, bool* damaged) {
  open->clear();
  *damaged = false;
  std::string data;
  if (!PathExists(path_)) return 0;
  if (!ReadWholeFile(path_, &data)) return EIO;
  std::map<uint32_t, RequestRecord> records;
  std::vector<uint32_t> order;
  size_t pos = kMagicSize;
  if (data.compare(0, kMagicSize, kMagic) != 0) {
    *damaged = !data.empty();
    // Without the right mark no unit can be trusted, so the loop is skipped. An empty file takes
    // this path too but is not called damaged.
    pos = data.size();
  }
  while (pos < data.size()) {
    ByteReader head(data, pos, data.size());
    uint64_t len = 0, crc = 0;
    // The two reads prove that 8 bytes are there, so the subtraction cannot wrap; the length is
    // then tested before the checksum runs over that many bytes.
    if (!head.LE(4, &len) || !head.LE(4, &crc) || data.size() - pos - 8 < len ||
        Crc32Of(data.data() + pos + 8, len) != crc ||
        !ApplyUnit(data, pos + 8, pos + 8 + len, &records, &order)) {
      *damaged = true;
      // With a bad unit the start of the next one is unknown, so reading ends here.
      break;
    }
    pos += 8 + len;
  }
  open_.clear();
  for (uint32_t id : order) {
    // Ended requests count too: with ids 1 and 2 in the file and 2 ended, the next id is 3.
    next_id_ = std::max(next_id_, id + 1);
    auto it = records.find(id);
    if (it == records.end()) continue;
    open->push_back(it->second);
    open_.insert(id);
  }
  return 0;
}

// The file is closed first because it is about to be replaced; the next Append opens the new one.
// To drop a request, leave it out of the records.
int RobotJournal::Rewrite(const std::vector<RequestRecord>& records) {
  file_.Close();
  size_ = 0;
  open_.clear();
  if (records.empty()) {
    const int err = RemoveFile(path_);
    return err == ENOENT ? 0 : err;
  }
  std::string data = kMagic;
  for (const RequestRecord& r : records) {
    // The 'B' unit must precede the others of its id, or Load would take them for damage.
    data += Unit('B', r.id, EncodeRecord(r));
    if (r.committed) data += Unit('C', r.id, "");
    for (size_t i = 0; i < r.resent_done.size(); ++i) {
      if (r.resent_done[i]) data += Unit('F', r.id, IndexPayload(static_cast<uint32_t>(i)));
    }
    for (size_t i = 0; i < r.areas_done.size(); ++i) {
      if (r.areas_done[i]) data += Unit('A', r.id, IndexPayload(static_cast<uint32_t>(i)));
    }
    open_.insert(r.id);
    next_id_ = std::max(next_id_, r.id + 1);
  }
  return WriteFileAtomic(path_, data);
}

// Opens the file at the first use and writes the mark if it is empty. size_ is the length up to
// the last whole unit, to which a failed write is cut back.
int RobotJournal::Append(char kind, uint32_t id, const std::string& payload) {
  if (path_.empty()) return ENOENT;
  if (!file_.is_open()) {
    int err = file_.Open(path_, File::kAppend, 0600);
    if (err != 0) return err;
    size_ = file_.Size();
    if (size_ == 0) {
      err = file_.Write(kMagic, kMagicSize);
      if (err != 0) {
        file_.Close();
        return err;
      }
      size_ = kMagicSize;
    }
  }
  const std::string unit = Unit(kind, id, payload);
  const int err = file_.Write(unit);
  if (err != 0) {
    // Whole units or nothing.
    file_.Truncate(size_);
    return err;
  }
  size_ += static_cast<int64_t>(unit.size());
  return 0;
}

// Gives the record its id and fresh progress flags. A failed write still uses up the id, which
// merely leaves a gap in the numbers.
int RobotJournal::Begin(RequestRecord* record) {
  record->id = next_id_++;
  record->resent_done.assign(record->resent.size(), false);
  record->areas_done.assign(record->new_areas.size(), false);
  const int err = Append('B', record->id, EncodeRecord(*record));
  if (err == 0) open_.insert(record->id);
  return err;
}

int RobotJournal::Commit(uint32_t id) { return Append('C', id, ""); }

// The index is the file's position in the record's resent list, counted from 0.
int RobotJournal::FileSent(uint32_t id, uint32_t index) {
  return Append('F', id, IndexPayload(index));
}

int RobotJournal::AreaAnnounced(uint32_t id, uint32_t index) {
  return Append('A', id, IndexPayload(index));
}

// With ids 3 and 4 open, ending 3 appends an 'E' unit, and ending 4 then removes the whole file,
// so no unit is needed for the last one. A file that is already gone counts as success.
int RobotJournal::End(uint32_t id) {
  open_.erase(id);
  if (!open_.empty()) return Append('E', id, "");
  file_.Close();
  size_ = 0;
  const int err = RemoveFile(path_);
  return err == ENOENT ? 0 : err;
}

}  // namespace corvel
