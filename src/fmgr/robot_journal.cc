#include "fmgr/robot_journal.h"

#include <cerrno>
#include <map>

#include "core/crc32.h"
#include "core/strutil.h"

namespace corvel {

namespace {

constexpr char kMagic[] = "CVF1";
constexpr size_t kMagicSize = 4;
constexpr size_t kAttributeOffset = 186;
constexpr unsigned char kReceivedBit = 0x04;

class Writer {
 public:
  void LE(uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void Text(const std::string& s) {
    LE(s.size(), 4);
    out_ += s;
  }
  void Notes(const std::vector<LogNote>& notes) {
    LE(notes.size(), 4);
    for (const LogNote& n : notes) {
      Text(n.text);
      LE(n.level, 2);
    }
  }
  std::string& out() { return out_; }

 private:
  std::string out_;
};

// A cursor over one unit's body that fails instead of reading past its end.
class Reader {
 public:
  Reader(const std::string& data, size_t pos, size_t end) : data_(data), pos_(pos), end_(end) {}
  bool LE(int bytes, uint64_t* v) {
    if (end_ - pos_ < static_cast<size_t>(bytes)) return false;
    *v = 0;
    for (int i = 0; i < bytes; ++i) {
      *v |= static_cast<uint64_t>(static_cast<unsigned char>(data_[pos_ + i])) << (8 * i);
    }
    pos_ += static_cast<size_t>(bytes);
    return true;
  }
  template <typename T>
  bool Number(int bytes, T* v) {
    uint64_t x = 0;
    if (!LE(bytes, &x)) return false;
    *v = static_cast<T>(x);
    return true;
  }
  bool Text(std::string* s) {
    uint64_t n = 0;
    if (!LE(4, &n) || end_ - pos_ < n) return false;
    s->assign(data_, pos_, n);
    pos_ += n;
    return true;
  }
  bool Notes(std::vector<LogNote>* notes) {
    uint64_t count = 0;
    if (!LE(4, &count)) return false;
    for (uint64_t i = 0; i < count; ++i) {
      LogNote n;
      if (!Text(&n.text) || !Number(2, &n.level)) return false;
      notes->push_back(std::move(n));
    }
    return true;
  }
  // Counts larger than what is left are damage, not a reason to allocate.
  bool Count(uint64_t* n) { return LE(4, n) && *n <= end_ - pos_; }
  bool AtEnd() const { return pos_ == end_; }

 private:
  const std::string& data_;
  size_t pos_;
  size_t end_;
};

std::string EncodeRecord(const RequestRecord& r) {
  Writer w;
  w.Text(r.request);
  w.LE(r.identity.size, 8);
  w.LE(r.identity.crc, 4);
  w.LE(r.erase ? 1 : 0, 1);
  w.LE(r.messages.size(), 4);
  for (const PendingMessage& m : r.messages) {
    w.Text(m.folder);
    w.Text(m.pending_name);
    w.Notes(m.notes);
  }
  w.LE(r.resent.size(), 4);
  for (const ResentFile& f : r.resent) {
    for (const std::string* t : {&f.link, &f.area, &f.path, &f.name, &f.desc, &f.ldesc}) w.Text(*t);
    w.LE(f.crc, 4);
    w.LE(f.size, 8);
    w.LE(static_cast<uint64_t>(f.mtime), 8);
    w.LE(f.rescan ? 1 : 0, 1);
  }
  w.LE(r.new_areas.size(), 4);
  for (const NewAreaNote& a : r.new_areas) {
    w.Text(a.tag);
    w.Text(a.origin);
  }
  return w.out();
}

bool DecodeRecord(Reader& in, RequestRecord* r) {
  uint64_t count = 0, flag = 0;
  if (!in.Text(&r->request) || !in.Number(8, &r->identity.size) ||
      !in.Number(4, &r->identity.crc) || !in.LE(1, &flag) || !in.Count(&count)) {
    return false;
  }
  r->erase = flag != 0;
  for (uint64_t i = 0; i < count; ++i) {
    PendingMessage m;
    if (!in.Text(&m.folder) || !in.Text(&m.pending_name) || !in.Notes(&m.notes)) return false;
    r->messages.push_back(std::move(m));
  }
  if (!in.Count(&count)) return false;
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
  if (!in.Count(&count)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    NewAreaNote a;
    if (!in.Text(&a.tag) || !in.Text(&a.origin)) return false;
    r->new_areas.push_back(std::move(a));
  }
  r->resent_done.assign(r->resent.size(), false);
  r->areas_done.assign(r->new_areas.size(), false);
  return in.AtEnd();
}

std::string Unit(char kind, uint32_t id, const std::string& payload) {
  Writer body;
  body.LE(static_cast<unsigned char>(kind), 1);
  body.LE(id, 4);
  body.out() += payload;
  Writer unit;
  unit.LE(body.out().size(), 4);
  unit.LE(Crc32Of(body.out().data(), body.out().size()), 4);
  return unit.out() + body.out();
}

std::string IndexPayload(uint32_t index) {
  Writer w;
  w.LE(index, 4);
  return w.out();
}

// Applies one unit to the records begun so far; false when it is damaged.
bool ApplyUnit(const std::string& data, size_t pos, size_t end,
               std::map<uint32_t, RequestRecord>* records, std::vector<uint32_t>* order) {
  Reader in(data, pos, end);
  uint64_t kind = 0;
  uint32_t id = 0;
  if (!in.LE(1, &kind) || !in.Number(4, &id)) return false;
  if (kind == 'B') {
    RequestRecord r;
    r.id = id;
    if (!DecodeRecord(in, &r) || records->count(id) != 0) return false;
    (*records)[id] = std::move(r);
    order->push_back(id);
    return true;
  }
  auto it = records->find(id);
  if (it == records->end()) return false;
  RequestRecord& r = it->second;
  uint32_t index = 0;
  switch (kind) {
    case 'C':
      r.committed = true;
      return in.AtEnd();
    case 'E':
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
    pos = data.size();
  }
  while (pos < data.size()) {
    Reader head(data, pos, data.size());
    uint64_t len = 0, crc = 0;
    if (!head.LE(4, &len) || !head.LE(4, &crc) || data.size() - pos - 8 < len ||
        Crc32Of(data.data() + pos + 8, len) != crc ||
        !ApplyUnit(data, pos + 8, pos + 8 + len, &records, &order)) {
      *damaged = true;
      break;
    }
    pos += 8 + len;
  }
  open_.clear();
  for (uint32_t id : order) {
    next_id_ = std::max(next_id_, id + 1);
    auto it = records.find(id);
    if (it == records.end()) continue;
    open->push_back(it->second);
    open_.insert(id);
  }
  return 0;
}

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

int RobotJournal::Begin(RequestRecord* record) {
  record->id = next_id_++;
  record->resent_done.assign(record->resent.size(), false);
  record->areas_done.assign(record->new_areas.size(), false);
  const int err = Append('B', record->id, EncodeRecord(*record));
  if (err == 0) open_.insert(record->id);
  return err;
}

int RobotJournal::Commit(uint32_t id) { return Append('C', id, ""); }

int RobotJournal::FileSent(uint32_t id, uint32_t index) {
  return Append('F', id, IndexPayload(index));
}

int RobotJournal::AreaAnnounced(uint32_t id, uint32_t index) {
  return Append('A', id, IndexPayload(index));
}

int RobotJournal::End(uint32_t id) {
  open_.erase(id);
  if (!open_.empty()) return Append('E', id, "");
  file_.Close();
  size_ = 0;
  const int err = RemoveFile(path_);
  return err == ENOENT ? 0 : err;
}

}  // namespace corvel
