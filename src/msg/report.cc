#include "msg/report.h"

#include <cstddef>
#include <string>
#include <vector>

#include "core/dates.h"
#include "core/fileops.h"
#include "core/strutil.h"
#include "ftn/address.h"
#include "msg/msgfile.h"
#include "msg/pkt.h"
#include "platform/host.h"

namespace corvel {

namespace {

constexpr uint32_t kDefaultMsgSize = 65535;
constexpr int64_t kRoomReserve = 100;
// The length of every serial: 8 hexadecimal digits.
const std::string kSerialPlaceholder(8, '0');

std::string Kludge(const std::string& line) { return "\x01" + line + "\r"; }

// A remembered line as it is written: with its CR.
std::string WithCr(const std::string& line) {
  if (line.empty() || line.back() == '\r') return line;
  return line + "\r";
}

bool WritesMsgid(ReportKind kind) {
  return kind == ReportKind::kOpus || kind == ReportKind::kFts || kind == ReportKind::kPkt;
}

// Addresses of every part of one report.
struct Addressing {
  std::string from;  // FROMADDR as written, or the main address
  std::string dest;  // the destination of the messages
};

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
  if (h.kind == ReportKind::kPkt && !h.netmail) text += "AREA:" + h.pkt_area + "\r";
  if (h.netmail && WritesMsgid(h.kind)) {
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

// Distributes the lines: a part takes lines while its text is shorter than
// room, at least one, and the report has as many parts as it takes to hold
// every line.
std::vector<PartLines> PlanParts(const ReportHeader& h, const std::vector<std::string>& body,
                                 const ReportFooter& f, const Addressing& a) {
  const int64_t limit = h.msg_size == 0 ? kDefaultMsgSize : h.msg_size;
  int64_t extra = static_cast<int64_t>(f.tear_line.size() + f.origin_line.size());
  for (const std::string& line : f.continuing) extra += static_cast<int64_t>(line.size());
  for (const std::string& line : f.continued) extra += static_cast<int64_t>(line.size());
  const int64_t room = limit - extra - kRoomReserve;

  std::vector<PartLines> parts;
  size_t next = 0;
  do {
    PartLines p;
    p.first = next;
    int64_t length =
        static_cast<int64_t>(PartHead(h, f, a, kSerialPlaceholder, parts.size() + 1).size());
    while (next < body.size() && (next == p.first || length < room)) {
      length += static_cast<int64_t>(body[next].size());
      ++next;
    }
    p.end = next;
    parts.push_back(p);
  } while (next < body.size());
  return parts;
}

// The suffix with "&X" and "&Y" replaced; nothing else is read as a macro.
std::string PartSuffix(const std::string& suffix, size_t k, size_t parts) {
  std::string out;
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (suffix[i] == '&' && i + 1 < suffix.size() &&
        (suffix[i + 1] == 'X' || suffix[i + 1] == 'Y')) {
      out += std::to_string(suffix[i + 1] == 'X' ? k : parts);
      ++i;
    } else {
      out += suffix[i];
    }
  }
  return out;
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

bool PostReportBody(const ReportHeader& h, const std::vector<std::string>& body,
                    const ReportFooter& f, const ReportContext& ctx, int* parts_written) {
  if (parts_written != nullptr) *parts_written = 0;
  auto fail = [&ctx](const std::string& text) {
    if (ctx.log_error) ctx.log_error("ERROR! " + text);
    return false;
  };
  const Addressing a = AddressingOf(h, ctx);
  const std::vector<PartLines> plan = PlanParts(h, body, f, a);
  const size_t parts = plan.size();

  PktWriter pkt;
  if (h.kind == ReportKind::kPkt) {
    const std::string pkt_from = h.pkt_from_addr.empty() ? a.from : h.pkt_from_addr;
    const std::string pkt_to = h.pkt_to_addr.empty() ? h.to_addr : h.pkt_to_addr;
    const int rc = pkt.Create(h.path, ctx.serial, ctx.serial_file,
                              EncodePktHeader(pkt_from, pkt_to, h.pkt_password, NowLocal()));
    if (rc != 0) {
      return fail("Cannot initialize PKT packet " + h.path + pkt.name() + ", " +
                  FileError{rc}.Text());
    }
  }

  for (size_t k = 1; k <= parts; ++k) {
    const PartLines& lines = plan[k - 1];
    const std::string serial =
        h.kind == ReportKind::kText ? std::string() : NextSerial(ctx.serial, ctx.serial_file);
    std::string text = PartHead(h, f, a, serial, k);
    for (size_t i = lines.first; i < lines.end; ++i) text += body[i];
    if (k < parts) text += PartTail(f);
    if (ctx.fix_russian) text = FixRussianText(std::move(text));

    std::string subject = h.subject;
    if (!h.part_suffix.empty() && parts > 1) subject += PartSuffix(h.part_suffix, k, parts);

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
        const int rc = pkt.Append(EncodePackedMessage(m));
        if (rc != 0) {
          pkt.Finish();
          return fail("Cannot store msg to packet " + h.path + pkt.name() + ", " +
                      FileError{rc}.Text());
        }
        break;
      }
      case ReportKind::kOpus:
      case ReportKind::kFts: {
        const MsgFolderType type =
            h.kind == ReportKind::kOpus ? MsgFolderType::kOpus : MsgFolderType::kFts;
        const MsgHeader mh = MakeMsgHeader(h.from_name, h.to_name, subject, a.from, a.dest,
                                           static_cast<uint16_t>(h.attribute));
        const int rc = StoreMsgFile(h.path, type, mh, text);
        if (rc != 0) {
          return fail("Cannot initialize MSG folder " + h.path + ", " + FileError{rc}.Text() +
                      " (" + AbsolutePathOf(h.path) + ": " + ErrorText(rc) + ")");
        }
        break;
      }
      case ReportKind::kJam: {
        JamBase base;
        const JamBase::OpenResult opened = base.Open(h.path, NowEpoch(), ctx.jam_lock);
        if (opened != JamBase::OpenResult::kOpened && opened != JamBase::OpenResult::kCreated) {
          return fail("Cannot initialize JAM base! (" + AbsolutePathOf(h.path) + ": " +
                      base.error() + ")");
        }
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
        uint32_t number = 0;
        if (!base.Post(m, &number)) return fail("Cannot post message!");
        base.Close();
        if (!h.jam_export_dir.empty() && !AppendJamExport(h.jam_export_dir, h.path, number)) {
          if (ctx.log_error) {
            ctx.log_error("ERROR! Cannot open " + h.jam_export_dir + "echomail.jam!");
          }
        }
        break;
      }
      case ReportKind::kText: {
        File file;
        int rc = file.Open(h.path, File::kAppend);
        if (rc == 0) rc = file.Write(TextFileForm(text));
        if (rc == 0) rc = file.Close();
        if (rc != 0) {
          return fail("Cannot write to file " + h.path + ", " + FileError{rc}.Text());
        }
        break;
      }
    }
    if (parts_written != nullptr) *parts_written = static_cast<int>(k);
  }

  if (h.kind == ReportKind::kPkt) {
    const int rc = pkt.Finish();
    if (rc != 0) {
      return fail("Cannot store msg to packet " + h.path + pkt.name() + ", " +
                  FileError{rc}.Text());
    }
  }
  return true;
}

}  // namespace corvel
