#include "msg/report.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/dates.h"
#include "core/fileops.h"
#include "core/strutil.h"
#include "ftn/address.h"
#include "msg/jam.h"
#include "msg/macro.h"
#include "msg/msgfile.h"
#include "msg/pkt.h"
#include "platform/host.h"

namespace corvel {

namespace {

constexpr uint32_t kDefaultMsgSize = 65535;
// Kept free in each part. It covers the CRs that the sum of the footer lines leaves out, and some
// of the overshoot by the last line a part takes.
constexpr int64_t kRoomReserve = 100;
// The length of every serial: 8 hexadecimal digits.
const std::string kSerialPlaceholder(8, '0');

std::string Kludge(const std::string& line) { return "\x01" + line + "\r"; }

// A remembered line as it is written: with its CR.
std::string WithCr(const std::string& line) {
  // An empty line stays empty, so a report without tear or origin line gets no blank line in its
  // place.
  if (line.empty() || line.back() == '\r') return line;
  return line + "\r";
}

// The kinds whose text itself carries the control lines. JAM gets its MSGID through a separate
// field, and plain text has none.
bool WritesMsgid(ReportKind kind) {
  return kind == ReportKind::kOpus || kind == ReportKind::kFts || kind == ReportKind::kPkt;
}

// Addresses of every part of one report.
struct Addressing {
  std::string from;  // FROMADDR as written, or the main address
  std::string dest;  // the destination of the messages
};

// Echomail has no single receiver and gets the zero address. Netmail without a TOADDR goes back to
// the sender's own address, except in JAM, where it too gets the zero address.
Addressing AddressingOf(const ReportHeader& h, const ReportContext& ctx) {
  Addressing a;
  a.from = h.from_addr.empty() ? ctx.main_address : h.from_addr;
  if (h.netmail) {
    if (h.kind == ReportKind::kJam) {
      a.dest = h.to_addr.empty() ? std::string("0:0/0.0") : h.to_addr;
    } else {
      a.dest = h.to_addr.empty() ? a.from : h.to_addr;
    }
  } else {
    a.dest = "0:0/0.0";
  }
  return a;
}

// The text of part k before its body lines. serial is the MSGID serial.
std::string PartHead(const ReportHeader& h, const ReportFooter& f, const Addressing& a,
                     const std::string& serial, size_t k) {
  std::string text;
  // Has to be the first line of the text: that is how a tosser tells echomail from netmail.
  if (h.kind == ReportKind::kPkt && !h.netmail) text += "AREA:" + h.pkt_area + "\r";
  if (h.netmail && WritesMsgid(h.kind)) {
    // INTL names the destination first and carries no points; those follow in lines of their own
    // when not 0. From 2:5020/100.3 to 2:463/7.5 this gives "INTL 2:463/7 2:5020/100", "FMPT 3"
    // and "TOPT 5".
    text += Kludge("INTL " + Format3D(a.dest) + " " + Format3D(a.from));
    const uint16_t from_point = PointOf(a.from);
    const uint16_t dest_point = PointOf(a.dest);
    if (from_point != 0) text += Kludge("FMPT " + std::to_string(from_point));
    if (dest_point != 0) text += Kludge("TOPT " + std::to_string(dest_point));
  }
  if (WritesMsgid(h.kind)) text += Kludge("MSGID: " + a.from + " " + serial);
  if (k > 1) {
    for (const std::string& line : f.continuing) text += line + "\r";
  }
  return text;
}

// The text after the body lines of every part but the last.
std::string PartTail(const ReportFooter& f) {
  // The last part gets no tail, so its tear and origin lines have to come from the body itself.
  std::string text;
  for (const std::string& line : f.continued) text += line + "\r";
  text += WithCr(f.tear_line);
  text += WithCr(f.origin_line);
  return text;
}

// Body lines [first, end) of one part.
struct PartLines {
  size_t first = 0, end = 0;
};

// The number of parts: total div limit + 1, one when the body is shorter
// than the limit.
size_t PartCount(const std::vector<std::string>& body, int64_t limit) {
  int64_t total = 0;
  for (const std::string& line : body) total += static_cast<int64_t>(line.size());
  return static_cast<size_t>(total / std::max<int64_t>(limit, 1) + 1);
}

// Distributes the lines over the parts: every part but the last takes lines
// while its text is shorter than room (at least one), the last one takes what
// remains. When the lines run out early there are fewer parts.
std::vector<PartLines> PlanParts(const ReportHeader& h, const std::vector<std::string>& body,
                                 const ReportFooter& f, const Addressing& a) {
  const int64_t limit = h.msg_size == 0 ? kDefaultMsgSize : h.msg_size;
  int64_t extra = static_cast<int64_t>(f.tear_line.size() + f.origin_line.size());
  for (const std::string& line : f.continuing) extra += static_cast<int64_t>(line.size());
  for (const std::string& line : f.continued) extra += static_cast<int64_t>(line.size());
  const int64_t room = limit - extra - kRoomReserve;
  const size_t count = PartCount(body, limit);

  std::vector<PartLines> parts;
  size_t next = 0;
  do {
    PartLines p;
    p.first = next;
    if (parts.size() + 1 == count) {
      next = body.size();
    } else {
      int64_t length =
          static_cast<int64_t>(PartHead(h, f, a, kSerialPlaceholder, parts.size() + 1).size());
      while (next < body.size() && (next == p.first || length < room)) {
        length += static_cast<int64_t>(body[next].size());
        ++next;
      }
    }
    p.end = next;
    parts.push_back(p);
  } while (next < body.size());
  return parts;
}

// The suffix with "&X" (the part) and "&Y" (the parts) expanded by the macro
// rules: "&X02r" gives "01", and trailing blanks go.
std::string PartSuffix(const std::string& suffix, size_t k, size_t parts) {
  MacroLine line(suffix);
  line.Expand("&X", std::to_string(k));
  line.Expand("&Y", std::to_string(parts));
  return line.text();
}

// The text as a text file holds it: every CR a line end.
std::string TextFileForm(std::string text) {
  for (char& c : text) {
    if (c == '\r') c = '\n';
  }
  return text;
}

}  // namespace

ReportKind ReportKindOf(const std::string& word) {
  const std::string w = UpperCase(word);
  if (w == "OPUS") return ReportKind::kOpus;
  if (w == "FTS") return ReportKind::kFts;
  if (w == "PKT") return ReportKind::kPkt;
  if (w == "JAM") return ReportKind::kJam;
  return ReportKind::kText;
}

ReportFooter TemplateFooter(const MessageTemplate& tpl, const std::string& tear_line,
                            const std::string& origin_line) {
  ReportFooter footer;
  footer.continuing = tpl.Section("CONTINUINGSTRINGS");
  footer.continued = tpl.Section("CONTINUEDSTRINGS");
  footer.tear_line = tear_line;
  footer.origin_line = origin_line;
  return footer;
}

namespace {

// The fields of a JAM message one after another, each a length (32) and
// its bytes; the attribute and the date as decimal texts.
std::string EncodeOutMessage(const OutMessage& m) {
  std::string out;
  for (const std::string* f :
       {&m.from_name, &m.to_name, &m.subject, &m.orig_addr, &m.dest_addr, &m.text, &m.kludges}) {
    AppendText32(&out, *f);
  }
  AppendText32(&out, std::to_string(m.attribute));
  AppendText32(&out, std::to_string(m.date_written));
  return out;
}

bool DecodeOutMessage(const std::string& data, OutMessage* m) {
  LEReader in(data, 0, data.size());
  std::string attribute, date;
  for (std::string* f : {&m->from_name, &m->to_name, &m->subject, &m->orig_addr, &m->dest_addr,
                         &m->text, &m->kludges, &attribute, &date}) {
    if (!in.Text32(f)) return false;
  }
  int64_t a = 0, d = 0;
  if (!ParseDecimal(attribute, &a) || !ParseDecimal(date, &d)) return false;
  m->attribute = static_cast<uint32_t>(a);
  m->date_written = static_cast<int32_t>(d);
  return in.at_end();
}

// Writes data as dir + name only when no file has that name: through a
// temporary beside it that is linked into place. EEXIST when taken.
int WriteNewFile(const std::string& dir, const std::string& name, const std::string& data) {
  const std::string temp = dir + name + ".tmp";
  int rc = WriteFileAtomic(temp, data);
  if (rc != 0) return rc;
  rc = LinkPath(temp, dir + name);
  if (rc == EPERM || rc == EOPNOTSUPP) {
    // A file system without hard links.
    rc = PathExists(dir + name) ? EEXIST : RenamePath(temp, dir + name);
  }
  RemoveFile(temp);
  return rc;
}

std::string PartSubject(const ReportHeader& h, size_t k, size_t parts) {
  std::string subject = h.subject;
  if (!h.part_suffix.empty() && parts > 1) subject += PartSuffix(h.part_suffix, k, parts);
  return subject;
}

// The unit of part k (of parts) with the given text and serial.
std::string PartUnit(const ReportHeader& h, const Addressing& a, const std::string& subject,
                     const std::string& serial, std::string text) {
  switch (h.kind) {
    case ReportKind::kPkt: {
      PackedMessage m;
      m.orig_addr = a.from;
      m.dest_addr = h.netmail ? a.dest : h.to_addr;
      m.attribute = static_cast<uint16_t>(h.attribute);
      m.date_text = MsgDateText();
      m.to_name = h.to_name;
      m.from_name = h.from_name;
      m.subject = subject;
      m.text = std::move(text);
      return EncodePackedMessage(m);
    }
    case ReportKind::kOpus:
    case ReportKind::kFts: {
      const MsgFolderType type =
          h.kind == ReportKind::kOpus ? MsgFolderType::kOpus : MsgFolderType::kFts;
      const MsgHeader mh = MakeMsgHeader(h.from_name, h.to_name, subject, a.from, a.dest,
                                         static_cast<uint16_t>(h.attribute));
      return EncodeMsgHeader(mh, type) + text + '\0';
    }
    case ReportKind::kJam: {
      OutMessage m;
      m.from_name = h.from_name;
      m.to_name = h.to_name;
      m.subject = subject;
      m.orig_addr = a.from;
      m.dest_addr = a.dest;
      m.attribute = h.attribute | (h.netmail ? kJamTypeNet : kJamTypeEcho);
      m.date_written = NowEpoch();
      m.text = std::move(text);
      m.kludges = Kludge("MSGID: " + a.from + " " + serial);
      return EncodeOutMessage(m);
    }
    case ReportKind::kText:
      break;
  }
  return TextFileForm(std::move(text));
}

// Writes one part as a whole. false after the error line.
class PartWriter {
 public:
  PartWriter(const PostedReport& r, const ReportContext& ctx) : r_(r), ctx_(ctx) {}

  // Removes what a write an earlier run began left in the folder: the
  // temporaries of a message file or of a packet.
  void Tidy(const PartState& state) const {
    if (r_.kind != ReportKind::kOpus && r_.kind != ReportKind::kFts &&
        r_.kind != ReportKind::kPkt) {
      return;
    }
    std::vector<std::string> removed;
    RemoveLeftoverTemps(r_.path, &removed);
    if (r_.kind == ReportKind::kPkt && !state.name.empty())
      RemoveFile(r_.path + state.name + ".tmp");
  }

  // Whether part k, begun by an earlier run as state says, is there.
  bool AlreadyThere(size_t k, const PartState& state) const {
    const std::string& unit = r_.parts[k];
    switch (r_.kind) {
      case ReportKind::kPkt:
        return !state.name.empty() && PathExists(r_.path + state.name);
      case ReportKind::kOpus:
      case ReportKind::kFts:
        return !FindMsgWithId(r_.path, r_.msgids[k]).empty();
      case ReportKind::kJam:
        return JamBaseHasMsgId(r_.path, r_.msgids[k]);
      case ReportKind::kText:
        return TextThere(unit, state) == unit.size();
    }
    return false;
  }

  // Writes part k; state (and mark, before a byte is written) learn where it
  // begins.
  bool Write(size_t k, PartState* state, const std::function<bool(const PartState&)>& mark) {
    const std::string& unit = r_.parts[k];
    switch (r_.kind) {
      case ReportKind::kPkt:
        return WritePacket(unit, state, mark);
      case ReportKind::kOpus:
      case ReportKind::kFts: {
        if (!mark(*state)) return false;
        const int rc = StoreMsgData(r_.path, unit);
        if (rc != 0) {
          return Fail("Cannot initialize MSG folder " + r_.path + ", " + FileError{rc}.Text() +
                      " (" + AbsolutePathOf(r_.path) + ": " + ErrorText(rc) + ")");
        }
        return true;
      }
      case ReportKind::kJam:
        return PostJam(unit, mark);
      case ReportKind::kText:
        return AppendText(unit, state, mark);
    }
    return false;
  }

 private:
  bool Fail(const std::string& text) const {
    if (ctx_.log_error) ctx_.log_error("ERROR! " + text);
    return false;
  }

  // How many bytes of unit the text file holds from where an earlier run
  // began it: all, a first piece (the write was cut), or none.
  size_t TextThere(const std::string& unit, const PartState& state) const {
    DirEntry e;
    if (state.offset < 0 || !StatPath(r_.path, &e) ||
        e.size <= static_cast<uint64_t>(state.offset)) {
      return 0;
    }
    std::string data;
    if (!ReadWholeFile(r_.path, &data) || data.size() <= static_cast<size_t>(state.offset)) {
      return 0;
    }
    const std::string there = data.substr(static_cast<size_t>(state.offset), unit.size());
    return unit.compare(0, there.size(), there) == 0 ? there.size() : 0;
  }

  bool AppendText(const std::string& unit, PartState* state,
                  const std::function<bool(const PartState&)>& mark) {
    // The rest of a part a cut write began.
    const size_t there = state->begun ? TextThere(unit, *state) : 0;
    File file;
    int rc = file.Open(r_.path, File::kAppend);
    const int64_t size = rc == 0 ? file.Size() : -1;
    if (rc == 0 && there == 0) {
      state->offset = size;
      if (!mark(*state)) return false;
    }
    if (rc == 0) rc = file.Write(unit.substr(there));
    // What this write began is taken back, so the part is there whole or not.
    if (rc != 0 && size >= 0) file.Truncate(size);
    const int closed = file.Close();
    if (rc == 0) rc = closed;
    if (rc != 0) return Fail("Cannot write to file " + r_.path + ", " + FileError{rc}.Text());
    return true;
  }

  bool WritePacket(const std::string& unit, PartState* state,
                   const std::function<bool(const PartState&)>& mark) {
    if (state->name.empty()) state->name = r_.pkt_name;
    for (;;) {
      if (!mark(*state)) return false;
      const int rc = WriteNewFile(r_.path, state->name, unit);
      if (rc == 0) return true;
      if (rc != EEXIST) {
        return Fail("Cannot initialize PKT packet " + r_.path + state->name + ", " +
                    FileError{rc}.Text());
      }
      // Taken since the name was drawn: another serial.
      state->name = NextSerial(ctx_.serial, ctx_.serial_file) + ".pkt";
    }
  }

  bool PostJam(const std::string& unit, const std::function<bool(const PartState&)>& mark) {
    OutMessage m;
    if (!DecodeOutMessage(unit, &m)) return Fail("Cannot post message!");
    JamBase base;
    const JamBase::OpenResult opened = base.Open(r_.path, NowEpoch(), ctx_.jam_lock);
    if (opened != JamBase::OpenResult::kOpened && opened != JamBase::OpenResult::kCreated) {
      return Fail("Cannot initialize JAM base! (" + AbsolutePathOf(r_.path) + ": " + base.error() +
                  ")");
    }
    if (!mark(PartState{})) return false;
    uint32_t number = 0;
    if (!base.Post(m, &number)) return Fail("Cannot post message!");
    base.Close();
    if (!r_.jam_export_dir.empty() && !AppendJamExport(r_.jam_export_dir, r_.path, number)) {
      if (ctx_.log_error)
        ctx_.log_error("ERROR! Cannot open " + r_.jam_export_dir + "echomail.jam!");
    }
    return true;
  }

  const PostedReport& r_;
  const ReportContext& ctx_;
};

}  // namespace

PostedReport RenderReport(const ReportHeader& h, const std::vector<std::string>& body,
                          const ReportFooter& f, const ReportContext& ctx) {
  const Addressing a = AddressingOf(h, ctx);
  const std::vector<PartLines> plan = PlanParts(h, body, f, a);
  const size_t parts = plan.size();

  PostedReport r;
  r.kind = h.kind;
  r.path = h.path;
  r.jam_export_dir = h.jam_export_dir;
  r.messages = parts;
  std::string packet;
  if (h.kind == ReportKind::kPkt) {
    // The name is drawn first, as the packet is made before its messages.
    const std::string dir = h.path.empty() ? h.path : AddTrailingSlash(h.path);
    do {
      r.pkt_name = NextSerial(ctx.serial, ctx.serial_file) + ".pkt";
    } while (PathExists(dir + r.pkt_name));
    const std::string pkt_from = h.pkt_from_addr.empty() ? a.from : h.pkt_from_addr;
    const std::string pkt_to = h.pkt_to_addr.empty() ? h.to_addr : h.pkt_to_addr;
    packet = EncodePktHeader(pkt_from, pkt_to, h.pkt_password, NowLocal());
  }
  for (size_t k = 1; k <= parts; ++k) {
    const PartLines& lines = plan[k - 1];
    const std::string serial =
        h.kind == ReportKind::kText ? std::string() : NextSerial(ctx.serial, ctx.serial_file);
    std::string text = PartHead(h, f, a, serial, k);
    for (size_t i = lines.first; i < lines.end; ++i) text += body[i];
    if (k < parts) text += PartTail(f);
    // No format holds a NUL inside a text: readers end the message there.
    std::replace(text.begin(), text.end(), '\0', ' ');
    if (ctx.fix_russian) text = FixRussianText(std::move(text));
    std::string unit = PartUnit(h, a, PartSubject(h, k, parts), serial, std::move(text));
    if (h.kind == ReportKind::kPkt) {
      packet += unit;
      continue;
    }
    r.parts.push_back(std::move(unit));
    r.msgids.push_back(serial.empty() ? std::string() : a.from + " " + serial);
  }
  if (h.kind == ReportKind::kPkt) {
    // One packet holds every part and is written whole.
    r.parts.push_back(packet + std::string(2, '\0'));
    r.msgids.emplace_back();
  }
  return r;
}

bool WriteReportParts(const PostedReport& report, std::vector<PartState>* states,
                      const ReportContext& ctx, const ReportMarks& marks) {
  states->resize(report.parts.size());
  PartWriter writer(report, ctx);
  for (size_t k = 0; k < report.parts.size(); ++k) {
    PartState& state = (*states)[k];
    if (state.done) continue;
    if (state.begun) writer.Tidy(state);
    if (state.begun && writer.AlreadyThere(k, state)) {
      state.done = true;
      if (marks.done && !marks.done(k)) return false;
      continue;
    }
    auto begun = [&](const PartState& s) {
      state.begun = true;
      return !marks.begun || marks.begun(k, s);
    };
    if (!writer.Write(k, &state, begun)) return false;
    state.done = true;
    if (marks.done && !marks.done(k)) return false;
  }
  return true;
}

size_t MessagesWritten(const PostedReport& report, const std::vector<PartState>& states) {
  size_t done = 0;
  for (const PartState& s : states) done += s.done ? 1 : 0;
  return report.kind == ReportKind::kPkt ? (done == 1 ? report.messages : 0) : done;
}

bool PostReportBody(const ReportHeader& h, const std::vector<std::string>& body,
                    const ReportFooter& f, const ReportContext& ctx, int* parts_written) {
  const PostedReport report = RenderReport(h, body, f, ctx);
  std::vector<PartState> states;
  const bool ok = WriteReportParts(report, &states, ctx, {});
  if (parts_written != nullptr) *parts_written = static_cast<int>(MessagesWritten(report, states));
  return ok;
}

}  // namespace corvel
