/*
 * Turns the raw bytes of a request message into what the robot acts on. ReadRequestHeader decodes
 * the fixed header, ReadRequestAddresses combines that header with the kludges of the text, and
 * BuildRequestLines collects the commands from text and subject. Text and subject have to be
 * upper-cased before they come in, because kludge names, the origin line and the switches are
 * compared in capitals. Nothing is kept between calls.
 */
#include "fmgr/robot_request.h"

#include <string>
#include <vector>

#include "core/strutil.h"
#include "ftn/address.h"

namespace corvel {

namespace {

constexpr size_t kNameWidth = 36;
constexpr size_t kSubjectWidth = 72;
constexpr size_t kMaxLine = 255;

bool IsBlankOrNul(char c) { return c == ' ' || c == '\0'; }

// The kludge line that starts with 0x01 + name, up to its CR (at most 255
// characters); "" when the text has none.
std::string KludgeLine(const std::string& text, const std::string& name) {
  const size_t at = text.find("\x01" + name);
  if (at == std::string::npos) return "";
  size_t end = text.find_first_of("\r\n", at);
  if (end == std::string::npos) end = text.size();
  return text.substr(at, std::min(end - at, kMaxLine));
}

uint16_t NumberOrZero(const std::string& word) {
  int64_t v = 0;
  // Values above 16 bits keep their low half, so 65537 becomes 1.
  if (word.empty() || !ParseDecimal(word, &v) || v < 0) return 0;
  return static_cast<uint16_t>(v & 0xFFFF);
}

bool BeginsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

std::string RequestField(const std::string& header, size_t at, size_t width) {
  if (at >= header.size()) return "";
  std::string v = header.substr(at, width);
  // Leading blanks and 0 bytes go before the cut at the first 0; the other way round, a field that
  // starts with a 0 byte would come out empty.
  size_t first = 0;
  while (first < v.size() && IsBlankOrNul(v[first])) ++first;
  v = v.substr(first);
  v = v.substr(0, v.find('\0'));
  return Trim(v);
}

bool ReadRequestHeader(const std::string& data, RequestHeader* out) {
  // The names are filled only after this check, so a false return leaves them as they were.
  if (data.size() < kMsgHeaderSize || !DecodeMsgHeader(data, &out->msg)) return false;
  out->from_name = RequestField(data, 0, kNameWidth);
  out->to_name = RequestField(data, 36, kNameWidth);
  out->subject = UpperCase(RequestField(data, 72, kSubjectWidth));
  out->attribute = out->msg.Attribute;
  return true;
}

RequestAddresses ReadRequestAddresses(const MsgHeader& h, const std::string& text,
                                      MsgFolderType type, const std::string& main_address) {
  FtnAddress orig, dest;
  if (type == MsgFolderType::kFts) {
    orig = {h.OrigZone, h.OrigNet, h.OrigNode, h.OrigPoint};
    dest = {h.DestZone, h.DestNet, h.DestNode, h.DestPoint};
  } else {
    // Word 1 is the kludge name itself, so the value is word 2.
    orig.point = NumberOrZero(WordAt(KludgeLine(text, "FMPT"), 2));
    dest.point = NumberOrZero(WordAt(KludgeLine(text, "TOPT"), 2));
    const std::string intl = KludgeLine(text, "INTL");
    if (!intl.empty()) {
      // INTL names the destination first and the origin second.
      const std::string to = WordAt(intl, 2);
      const std::string from = WordAt(intl, 3);
      dest.zone = ZoneOf(to);
      dest.net = NetOf(to);
      dest.node = NodeOf(to);
      orig.zone = ZoneOf(from);
      orig.net = NetOf(from);
      orig.node = NodeOf(from);
    }
  }
  const uint16_t main_zone = ZoneOf(main_address);
  // Only parts still 0 are filled in, and points are not among them. An INTL origin of 1:0/0 with
  // net 5020 and node 2 in the header gives 1:5020/2.
  if (orig.zone == 0) orig.zone = main_zone;
  if (dest.zone == 0) dest.zone = main_zone;
  if (orig.net == 0) orig.net = h.OrigNet;
  if (orig.node == 0) orig.node = h.OrigNode;
  if (dest.net == 0) dest.net = h.DestNet;
  if (dest.node == 0) dest.node = h.DestNode;
  RequestAddresses a;
  a.sender = FormatAddress(orig.zone, orig.net, orig.node, orig.point);
  a.robot = FormatAddress(dest.zone, dest.net, dest.node, dest.point);
  return a;
}

std::vector<std::string> BuildRequestLines(const std::string& text, const std::string& subject) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    // A line ends at CR, LF or CR LF (the empty line between CR and LF is
    // skipped below).
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    // The cut comes before the trim, so leading blanks count towards the limit. pos moves past the
    // whole line, so the rest of a long line is dropped and does not become a command.
    std::string line = Trim(text.substr(pos, std::min(end - pos, kMaxLine)));
    pos = end + 1;
    // The line is already trimmed here, so an indented origin line stops the walk as well.
    if (BeginsWith(line, "---") || BeginsWith(line, "* ORIGIN:") || BeginsWith(line, "...")) break;
    if (line.empty() || line[0] == '\x01') continue;
    lines.push_back(line);
  }
  static const char* const kSwitches[][2] = {
      {"-H", "%HELP"}, {"-L", "%LIST"}, {"-Q", "%QUERY"}, {"-A", "%AVAIL"}, {"-U", "%UNLINKED"}};
  for (const auto& sw : kSwitches) {
    // The order is that of the table: a subject of -U-A-H gives %HELP, %AVAIL, %UNLINKED. They are
    // added even when the walk ended at a stop line.
    if (subject.find(sw[0]) != std::string::npos) lines.push_back(sw[1]);
  }
  return lines;
}

std::string QuotePrefixOf(const std::string& name) {
  std::string prefix = " ";
  for (int i = 1; i <= WordCount(name); ++i) prefix += WordAt(name, i)[0];
  return prefix + "> ";
}

}  // namespace corvel
