/*
 * Turns a pending report into a chain of checksummed units on disk and back, so that a later run
 * can tell which parts are still to be written. ReportBody and MarkBody make the unit bodies, and
 * DecodeReport and ApplyMark read them back field by field in the same order, so each pair must
 * change together. The decoder builds the report from the first unit and replays the marks over it
 * up to the first unit that does not hold. Begin has to come before any mark, since Append only
 * adds to what the file already contains.
 */
#include "msg/report_journal.h"

#include <cerrno>

#include "core/bytes.h"
#include "core/crc32.h"

namespace corvel {

namespace {

constexpr char kMagic[] = "CVR1";
constexpr uint64_t kMarkBegun = 1;
constexpr uint64_t kMarkDone = 2;
constexpr uint64_t kMarkOwedGiven = 3;

std::string Unit(const std::string& body) {
  std::string out;
  AppendLE(&out, body.size(), 4);
  AppendLE(&out, Crc32Of(body.data(), body.size()), 4);
  return out + body;
}

// The part states are not stored here but follow as marks. A part without a MSGID gets an empty
// text, so the reader can take the two in pairs.
std::string ReportBody(const PendingReport& p) {
  const PostedReport& r = p.report;
  std::string out;
  AppendLE(&out, static_cast<uint64_t>(r.kind), 1);
  AppendText32(&out, r.path);
  AppendText32(&out, r.jam_export_dir);
  AppendText32(&out, r.pkt_name);
  AppendLE(&out, r.messages, 4);
  AppendLE(&out, r.parts.size(), 4);
  for (size_t i = 0; i < r.parts.size(); ++i) {
    AppendText32(&out, r.parts[i]);
    AppendText32(&out, i < r.msgids.size() ? r.msgids[i] : std::string());
  }
  AppendText32(&out, p.owed);
  return out;
}

// Fills p while it reads, so after false p may be half filled and the caller has to reset it.
bool DecodeReport(const std::string& data, size_t pos, size_t end, PendingReport* p) {
  LEReader in(data, pos, end);
  PostedReport& r = p->report;
  uint64_t kind = 0, messages = 0, parts = 0;
  if (!in.LE(1, &kind) || kind > static_cast<uint64_t>(ReportKind::kJam) || !in.Text32(&r.path) ||
      !in.Text32(&r.jam_export_dir) || !in.Text32(&r.pkt_name) || !in.LE(4, &messages) ||
      !in.LE(4, &parts)) {
    return false;
  }
  r.kind = static_cast<ReportKind>(kind);
  r.messages = static_cast<size_t>(messages);
  for (uint64_t i = 0; i < parts; ++i) {
    std::string part, msgid;
    if (!in.Text32(&part) || !in.Text32(&msgid)) return false;
    r.parts.push_back(std::move(part));
    r.msgids.push_back(std::move(msgid));
  }
  if (!in.Text32(&p->owed) || !in.at_end()) return false;
  p->parts.assign(r.parts.size(), PartState{});
  return true;
}

// Every mark has the same fields, used or not: 17 bytes with an empty name, 25 with the unit's
// length and CRC. An offset of -1 is stored as 64 one bits and comes back as -1 through the cast
// in ApplyMark.
std::string MarkBody(uint64_t what, size_t part, const PartState& state) {
  std::string out;
  AppendLE(&out, what, 1);
  AppendLE(&out, part, 4);
  AppendLE(&out, static_cast<uint64_t>(state.offset), 8);
  AppendText32(&out, state.name);
  return out;
}

bool ApplyMark(const std::string& data, size_t pos, size_t end, PendingReport* p) {
  LEReader in(data, pos, end);
  uint64_t what = 0, part = 0, offset = 0;
  std::string name;
  if (!in.LE(1, &what) || !in.LE(4, &part) || !in.LE(8, &offset) || !in.Text32(&name) ||
      !in.at_end()) {
    return false;
  }
  // Comes before the range check because this mark's part number means nothing, and part 0 would
  // be refused in a report without parts.
  if (what == kMarkOwedGiven) {
    p->owed.clear();
    return true;
  }
  if (part >= p->parts.size() || (what != kMarkBegun && what != kMarkDone)) return false;
  PartState& s = p->parts[part];
  if (what == kMarkDone) {
    s.done = true;
    return true;
  }
  s.begun = true;
  s.offset = static_cast<int64_t>(offset);
  s.name = name;
  return true;
}

}  // namespace

bool PendingReport::written() const {
  for (const PartState& s : parts) {
    if (!s.done) return false;
  }
  return true;
}

std::string EncodeReportJournal(const PendingReport& pending) {
  std::string out(kMagic, 4);
  out += Unit(ReportBody(pending));
  for (size_t i = 0; i < pending.parts.size(); ++i) {
    const PartState& s = pending.parts[i];
    if (s.begun) out += Unit(MarkBody(kMarkBegun, i, s));
    if (s.done) out += Unit(MarkBody(kMarkDone, i, PartState{}));
  }
  return out;
}

JournalRead DecodeReportJournal(const std::string& data, PendingReport* out) {
  *out = PendingReport();
  if (data.size() < 4 || data.compare(0, 4, kMagic) != 0) return JournalRead::kDamaged;
  size_t pos = 4;
  bool first = true;
  while (pos < data.size()) {
    LEReader in(data, pos, data.size());
    uint64_t len = 0, crc = 0;
    // The length is compared with the bytes left before the CRC runs over them, so a cut unit
    // never leads past the end of data.
    if (!in.LE(4, &len) || !in.LE(4, &crc) || len > data.size() - in.pos() ||
        Crc32Of(data.data() + in.pos(), len) != crc) {
      break;
    }
    const size_t end = in.pos() + len;
    if (first ? !DecodeReport(data, in.pos(), end, out) : !ApplyMark(data, in.pos(), end, out)) {
      break;
    }
    first = false;
    pos = end;
  }
  if (first) {
    *out = PendingReport();
    return JournalRead::kDamaged;
  }
  return JournalRead::kRead;
}

JournalRead LoadReportJournal(const std::string& path, PendingReport* out, int* error) {
  if (error != nullptr) *error = 0;
  DirEntry e;
  if (path.empty() || !StatPath(path, &e)) return JournalRead::kNone;
  std::string data;
  if (!ReadWholeFile(path, &data)) {
    if (error != nullptr) *error = EIO;
    return JournalRead::kDamaged;
  }
  return DecodeReportJournal(data, out);
}

int ReportJournal::Begin(const PendingReport& pending) {
  // An open handle would still belong to the file being replaced; the next mark opens the new one.
  file_.Close();
  return WriteFileAtomic(path_, EncodeReportJournal(pending));
}

int ReportJournal::MarkBegun(size_t part, const PartState& state) {
  return Append(MarkBody(kMarkBegun, part, state));
}

int ReportJournal::MarkDone(size_t part) { return Append(MarkBody(kMarkDone, part, PartState{})); }

int ReportJournal::MarkOwedGiven() { return Append(MarkBody(kMarkOwedGiven, 0, PartState{})); }

int ReportJournal::Append(const std::string& body) {
  if (!file_.is_open()) {
    if (const int rc = file_.Open(path_, File::kReadWrite); rc != 0) return rc;
  }
  const int64_t size = file_.Size();
  if (size < 0) return EIO;
  if (const int rc = file_.Seek(size); rc != 0) return rc;
  const int rc = file_.Write(Unit(body));
  // Without the cut a half-written unit would stay in the middle, and the decoder, which stops
  // there, would lose every mark appended later.
  if (rc != 0) file_.Truncate(size);
  return rc;
}

int ReportJournal::Remove() {
  file_.Close();
  const int rc = RemoveFile(path_);
  return rc == ENOENT ? 0 : rc;
}

}  // namespace corvel
