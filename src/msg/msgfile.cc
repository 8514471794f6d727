#include "msg/msgfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <vector>

#include "config/settings.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/strutil.h"
#include "ftn/address.h"
#include "platform/host.h"

namespace corvel {

namespace {

constexpr size_t kNameWidth = 36;
constexpr size_t kSubjectWidth = 72;
constexpr size_t kDateWidth = 20;
constexpr uint32_t kFirstMsgNumber = 2;

void PutLE16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}

// The casts to unsigned char keep bytes of 0x80 and above from being sign-extended: 0x9C 0x13
// gives 0x139C, which is 5020. Bounds are not checked here; the caller makes sure that at + 1 lies
// inside s.
uint16_t GetLE16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                               static_cast<unsigned char>(s[at + 1]) << 8);
}

// s at exactly width bytes: cut, or padded with 0 bytes.
void PutField(std::string* out, const std::string& s, size_t width) {
  // v is never longer than width, so the subtraction below cannot wrap.
  const std::string v = s.substr(0, width);
  *out += v;
  out->append(width - v.size(), '\0');
}

// The field's text up to its first 0 byte.
std::string GetField(const std::string& s, size_t at, size_t width) {
  const std::string v = s.substr(at, width);
  return v.substr(0, v.find('\0'));
}

std::string DateTextOf(const LocalClock& c) {
  // A month outside 1-12 takes the first name instead of indexing past the table.
  const int month = c.month >= 1 && c.month <= 12 ? c.month - 1 : 0;
  return Format("%02d %s %02d  %02d:%02d:%02d",
                {c.day, kMonthNames[month], c.year % 100, c.hour, c.minute, c.second});
}

uint32_t DosTimeOf(const LocalClock& c) { return DateToDosTime(DateOfClock(c)); }

// A packed DOS date-time as the date word, then the time word.
void PutDosTime(std::string* out, uint32_t packed) {
  PutLE16(out, static_cast<uint16_t>(packed >> 16));
  PutLE16(out, static_cast<uint16_t>(packed & 0xFFFF));
}

uint32_t GetDosTime(const std::string& s, size_t at) {
  return static_cast<uint32_t>(GetLE16(s, at)) << 16 | GetLE16(s, at + 2);
}

// The number of a "<n>.msg" name; 0 when the part before the first dot is
// no number that fits.
uint32_t MsgNumberOf(const std::string& name) {
  int64_t n = 0;
  // Without a dot, find gives npos and the whole name is parsed. "9.old.msg" counts as 9.
  if (!ParseDecimal(name.substr(0, name.find('.')), &n)) return 0;
  if (n <= 0 || n > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<uint32_t>(n);
}

// The folder as a prefix of its names ("" for the current directory).
std::string FolderPath(const std::string& folder) {
  return folder.empty() ? folder : AddTrailingSlash(folder);
}

// A kludge line: 0x01, the line, CR.
std::string Kludge(const std::string& line) { return "\x01" + line + "\r"; }

}  // namespace

std::string MsgDateText() { return DateTextOf(NowLocal()); }

MsgHeader MakeMsgHeader(const std::string& from_name, const std::string& to_name,
                        const std::string& subject, const std::string& orig_addr,
                        const std::string& dest_addr, uint16_t attribute) {
  // The clock is read once, so the date text and the packed dates describe the same moment.
  const LocalClock now = NowLocal();
  const FtnAddress orig = FtnAddress::Parse(orig_addr);
  const FtnAddress dest = FtnAddress::Parse(dest_addr);
  MsgHeader h;
  h.FromName = from_name;
  h.ToName = to_name;
  h.Subject = subject;
  h.DateTime = DateTextOf(now);
  h.DestNode = dest.node;
  h.OrigNode = orig.node;
  h.OrigNet = orig.net;
  h.DestNet = dest.net;
  h.DestZone = dest.zone;
  h.OrigZone = orig.zone;
  h.DestPoint = dest.point;
  h.OrigPoint = orig.point;
  h.DateWritten = DosTimeOf(now);
  h.DateArrived = h.DateWritten;
  h.Attribute = attribute;
  return h;
}

std::string EncodeMsgHeader(const MsgHeader& h, MsgFolderType type) {
  std::string out;
  out.reserve(kMsgHeaderSize);
  PutField(&out, h.FromName, kNameWidth);
  PutField(&out, h.ToName, kNameWidth);
  PutField(&out, h.Subject, kSubjectWidth);
  PutField(&out, h.DateTime, kDateWidth);
  PutLE16(&out, h.TimesRead);
  PutLE16(&out, h.DestNode);
  PutLE16(&out, h.OrigNode);
  PutLE16(&out, h.Cost);
  PutLE16(&out, h.OrigNet);
  PutLE16(&out, h.DestNet);
  // 164 bytes of text and six words come before this point, so the part that varies starts at 176.
  // It takes 8 bytes in either form, and the three words after it end at 190.
  if (type == MsgFolderType::kOpus) {
    PutDosTime(&out, h.DateWritten);
    PutDosTime(&out, h.DateArrived);
  } else {
    PutLE16(&out, h.DestZone);
    PutLE16(&out, h.OrigZone);
    PutLE16(&out, h.DestPoint);
    PutLE16(&out, h.OrigPoint);
  }
  PutLE16(&out, h.ReplyTo);
  PutLE16(&out, h.Attribute);
  PutLE16(&out, h.NextReply);
  return out;
}

bool DecodeMsgHeader(const std::string& data, MsgHeader* h) {
  if (data.size() < kMsgHeaderSize) return false;
  h->FromName = GetField(data, 0, kNameWidth);
  h->ToName = GetField(data, 36, kNameWidth);
  h->Subject = GetField(data, 72, kSubjectWidth);
  h->DateTime = GetField(data, 144, kDateWidth);
  h->TimesRead = GetLE16(data, 164);
  h->DestNode = GetLE16(data, 166);
  h->OrigNode = GetLE16(data, 168);
  h->Cost = GetLE16(data, 170);
  h->OrigNet = GetLE16(data, 172);
  h->DestNet = GetLE16(data, 174);
  h->DestZone = GetLE16(data, 176);
  h->OrigZone = GetLE16(data, 178);
  h->DestPoint = GetLE16(data, 180);
  h->OrigPoint = GetLE16(data, 182);
  // The bytes do not tell which form they hold, so the caller must know the folder type before
  // using these dates or the zones and points above.
  h->DateWritten = GetDosTime(data, 176);
  h->DateArrived = GetDosTime(data, 180);
  h->ReplyTo = GetLE16(data, 184);
  h->Attribute = GetLE16(data, 186);
  h->NextReply = GetLE16(data, 188);
  return true;
}

bool ReadMsgFile(const std::string& path, MsgHeader* h, std::string* text) {
  std::string data;
  if (!ReadWholeFile(path, &data) || !DecodeMsgHeader(data, h)) return false;
  // The decoder has accepted at least 190 bytes, so substr cannot throw; a file of just the header
  // gives an empty text.
  const std::string body = data.substr(kMsgHeaderSize);
  *text = body.substr(0, body.find('\0'));
  return true;
}

std::string FixRussianText(std::string text) {
  for (char& c : text) {
    if (c == '\x8D') {
      c = 'H';
    } else if (c == '\xE0') {
      c = 'p';
    }
  }
  return text;
}

uint32_t HighestMsgNumber(const std::string& folder) {
  std::vector<DirEntry> entries;
  // A folder that cannot be listed gives 0 as well, so StoreMsgFile goes on to try 2.msg and
  // leaves it to the write to report an error.
  if (ListDir(folder.empty() ? std::string("./") : folder, &entries) != 0) return 0;
  uint32_t highest = 0;
  for (const DirEntry& e : entries) {
    if (e.is_dir || !WildMatch(e.name, "*.MSG", false)) continue;
    const uint32_t n = MsgNumberOf(e.name);
    if (n > highest) highest = n;
  }
  return highest;
}

int StoreMsgFile(const std::string& folder, MsgFolderType type, const MsgHeader& h,
                 const std::string& text, std::string* name) {
  std::string data = EncodeMsgHeader(h, type);
  data += text;
  data += '\0';
  return StoreMsgData(folder, data, name);
}

int StoreMsgData(const std::string& folder, const std::string& data, std::string* name) {
  const std::string dir = folder.empty() ? folder : AddTrailingSlash(folder);
  // 1.msg is the highwater mark of *.MSG tossers (never exported, may be
  // overwritten), so messages start at 2. A name already taken in another
  // case, or by a directory, is passed over.
  uint32_t number = std::max<uint32_t>(HighestMsgNumber(folder) + 1, kFirstMsgNumber);
  while (PathExists(dir + std::to_string(number) + ".msg")) ++number;
  const std::string file = std::to_string(number) + ".msg";
  const int err = WriteFileAtomic(dir + file, data);
  if (err == 0 && name != nullptr) *name = file;
  return err;
}

std::string FindMsgWithId(const std::string& folder, const std::string& msgid) {
  const std::string dir = folder.empty() ? std::string("./") : AddTrailingSlash(folder);
  const std::string line = "\x01MSGID: " + msgid + "\r";
  std::vector<DirEntry> entries;
  if (ListDir(dir, &entries) != 0) return "";
  for (const DirEntry& e : entries) {
    if (e.is_dir || !WildMatch(e.name, "*.MSG", false)) continue;
    // The kludges open the text: the head of the file holds them.
    std::string head;
    bool cut = false;
    if (!ReadFileHead(dir + e.name, kMsgHeaderSize + 1024, &head, &cut)) continue;
    if (head.find(line, kMsgHeaderSize) != std::string::npos) return e.name;
  }
  return "";
}

NetmailImage ComposeNetmail(RunContext& ctx, const NetmailFields& m) {
  const Settings& s = ctx.settings();
  const bool out = !s.NetmailOutPath.empty();
  NetmailImage image;
  image.folder = out ? s.NetmailOutPath : s.NetmailPath;
  image.type = static_cast<MsgFolderType>((out ? s.NetmailOutType : s.NetmailType) == 1 ? 1 : 0);
  std::string& body = image.body;
  if (m.add_intl && image.type == MsgFolderType::kOpus) {
    body += Kludge("INTL " + Format3D(m.dest_addr) + " " + Format3D(m.orig_addr));
    const uint16_t orig_point = PointOf(m.orig_addr);
    const uint16_t dest_point = PointOf(m.dest_addr);
    if (orig_point != 0) body += Kludge("FMPT " + std::to_string(orig_point));
    if (dest_point != 0) body += Kludge("TOPT " + std::to_string(dest_point));
  }
  body += Kludge("MSGID: " + m.orig_addr + " " + ctx.NextSerial());
  body += m.text.substr(0, m.text.find('\0'));
  if (s.FixRussianChars) body = FixRussianText(body);
  image.header =
      MakeMsgHeader(m.from_name, m.to_name, m.subject, m.orig_addr, m.dest_addr, m.attribute);
  return image;
}

int PostNetmail(RunContext& ctx, const NetmailFields& m) {
  const NetmailImage image = ComposeNetmail(ctx, m);
  return StoreMsgFile(image.folder, image.type, image.header, image.body);
}

int PostNetmail(RunContext& ctx, const std::string& from_name, const std::string& to_name,
                const std::string& subject, const std::string& orig_addr,
                const std::string& dest_addr, uint16_t attribute, const std::string& text,
                bool add_intl) {
  return PostNetmail(ctx, NetmailFields{from_name, to_name, subject, orig_addr, dest_addr,
                                        attribute, text, add_intl});
}

int WritePendingMsg(const NetmailImage& image, const std::string& pending_name, bool private_file) {
  const std::string path = FolderPath(image.folder) + pending_name;
  std::string data = EncodeMsgHeader(image.header, image.type);
  data += image.body;
  data += '\0';
  int err = WriteFileAtomic(path, data);
  if (err == 0 && private_file) err = LimitPermissions(path, 0640);
  if (err != 0 && PathExists(path)) RemoveFile(path);
  return err;
}

int PublishPendingMsg(const std::string& folder, const std::string& pending_name,
                      std::string* name) {
  const std::string dir = FolderPath(folder);
  const std::string from = dir + pending_name;
  if (!PathExists(from)) return ENOENT;
  uint32_t number = std::max<uint32_t>(HighestMsgNumber(folder) + 1, kFirstMsgNumber);
  for (;; ++number) {
    const std::string file = std::to_string(number) + ".msg";
    const std::string to = dir + file;
    int err = CurrentEnv()->RenameNoReplace(from, to);
    if (err == EINVAL || err == ENOSYS) {
      // No promise from the file system: a name seen free is taken.
      err = PathExists(to) ? EEXIST : RenamePath(from, to);
    }
    if (err == EEXIST) continue;
    if (err == 0 && name != nullptr) *name = file;
    return err;
  }
}

}  // namespace corvel
