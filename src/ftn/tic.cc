#include "ftn/tic.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>

#include "core/dates.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strutil.h"
#include "ftn/address.h"
#include "platform/host.h"

namespace corvel {

namespace {

constexpr char kCtrlZ = 0x1A;

enum class LinesResult { kOk, kUnreadable, kTooLarge };

// Calls fn(line) for every line of text, each cut at 255 characters. Lines
// end at CR, LF or CR LF (the empty line between CR and LF is passed too); a
// Ctrl-Z ends the text. fn returns false to stop early. A text larger than
// kMaxTicSize is refused.
template <typename Fn>
LinesResult ForEachLineOf(const std::string& text, Fn fn) {
  if (text.size() > static_cast<size_t>(kMaxTicSize)) return LinesResult::kTooLarge;
  std::string line;
  for (char c : text) {
    if (c == kCtrlZ) break;
    if (c == '\r' || c == '\n') {
      if (!fn(line)) return LinesResult::kOk;
      line.clear();
    } else if (line.size() < kMaxText) {
      line += c;
    }
  }
  if (!line.empty()) fn(line);
  return LinesResult::kOk;
}

// ForEachLineOf over the file at path (a regular file).
template <typename Fn>
LinesResult ForEachLine(const std::string& path, Fn fn) {
  std::string text;
  bool cut = false;
  if (!ReadFileHead(path, static_cast<size_t>(kMaxTicSize), &text, &cut)) {
    return LinesResult::kUnreadable;  // e.g. a directory
  }
  return cut ? LinesResult::kTooLarge : ForEachLineOf(text, fn);
}

// NUL or another control byte; a tab is text.
bool HasDamagingByte(const std::string& line) {
  return HasControlByte(line) && std::any_of(line.begin(), line.end(), [](char c) {
           return static_cast<unsigned char>(c) < 0x20 && c != '\t';
         });
}

// Text after the first n characters.
std::string After(const std::string& line, size_t n) {
  return line.size() > n ? line.substr(n) : std::string();
}

// The address of a From, To or Origin line. Some producers put a name in
// front ("To Morgul, 954:895/5"): the address is the word after the last
// comma then.
std::string AddressField(const std::string& line) {
  const std::string rest = RestOfLine(line);
  const size_t comma = rest.rfind(',');
  if (comma == std::string::npos) return WordAt(line, 2);
  return WordAt(rest.substr(comma + 1), 1);
}

// The long description being read, bounded by kMaxLdesc.
class LdescBuilder {
 public:
  bool empty() const { return text_.empty(); }
  void Append(const std::string& line) {
    if (full_ || text_.size() + line.size() + 1 > kMaxLdesc) {
      full_ = true;  // later lines would leave a gap; drop them all
      return;
    }
    text_ += line;
    text_ += '\r';
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  bool full_ = false;
};

class TicParser {
 public:
  explicit TicParser(TicRecord* tic) : tic_(tic) {}

  void Line(const std::string& line) {
    // Case changes no separator: the upper-case word is the word upper-cased.
    const std::string kw = UpperCase(WordAt(line, 1));
    if (kw.empty()) return;
    const auto up_word2 = [&line] { return UpperCase(WordAt(line, 2)); };
    TicRecord& t = *tic_;
    if (kw == "DELAYED") {
      t.Delayed = RestOfLine(line);
    } else if (kw == "CREATED") {
      t.Created = RestOfLine(line);
    } else if (kw == "PATH") {
      std::string rest = RestOfLine(line);
      if (!rest.empty()) t.PathLines.push_back(rest);
    } else if (kw == "SEENBY") {
      const int n = WordCount(line);
      for (int i = 2; i <= n; ++i) t.SeenBy.push_back(WordAt(line, i));
    } else if (kw == "AREA") {
      t.Area = up_word2();
    } else if (kw == "FILE") {
      t.File = TicNamePart(RestOfLine(line));
    } else if (kw == "FULLNAME") {
      t.FullName = TicNamePart(RestOfLine(line));
    } else if (kw == "AREADESC") {
      t.AreaDesc = RestOfLine(line);
    } else if (kw == "DATE") {
      t.Date = up_word2();
    } else if (kw == "DESC") {
      Desc(After(line, 5));
    } else if (kw == "LDESC") {
      ldesc_.Append(After(line, 6));
    } else if (kw == "FROM") {
      t.From = AddressField(line);
    } else if (kw == "TO") {
      t.To = AddressField(line);
    } else if (kw == "ORIGIN") {
      t.Origin = AddressField(line);
    } else if (kw == "REPLACES") {
      std::string r = up_word2();
      t.Replaces = IsPlainName(r) ? r : std::string();
    } else if (kw == "MAGIC") {
      t.Magic = up_word2();
    } else if (kw == "CRC") {
      t.Crc = up_word2();
    } else if (kw == "PW") {
      t.Pw = up_word2();
    } else if (kw == "RECEIPTREQUEST" || kw == "DESTINATION") {
      // dropped
    } else {
      t.OtherLines.push_back(line);
    }
  }

  void Finish() {
    tic_->LDesc = ldesc_.text();
    tic_->FromAddress = FtnAddress::Parse(tic_->From);
    tic_->ToAddress = FtnAddress::Parse(tic_->To);
  }

 private:
  void Desc(const std::string& text) {
    if (++desc_lines_ == 1) {
      tic_->Desc = text;
      return;
    }
    if (ldesc_.empty()) ldesc_.Append(tic_->Desc);
    ldesc_.Append(text);
  }

  TicRecord* tic_;
  LdescBuilder ldesc_;
  int desc_lines_ = 0;
};

// Appends keyword + value as one line: a line break inside a field would
// start a new keyword line in the receiver's reader, a Ctrl-Z would end its
// text, and other control bytes make the TIC damaged; all become blanks.
void Put(std::string* out, std::string_view keyword, std::string_view value) {
  const size_t at = out->size();
  out->resize(at + keyword.size() + value.size() + 2);
  char* const start = out->data() + at + keyword.size();
  std::memcpy(out->data() + at, keyword.data(), keyword.size());
  std::memcpy(start, value.data(), value.size());
  char* const end = start + value.size();
  end[0] = '\r';
  end[1] = '\n';
  if (!HasControlByte(value)) return;
  for (char* c = start; c != end; ++c) {
    if (static_cast<unsigned char>(*c) < 0x20 && *c != '\t') *c = ' ';
  }
}

void Put(std::string* out, const std::string& line) { Put(out, "", line); }

void PutIf(std::string* out, std::string_view keyword, const std::string& value) {
  if (!value.empty()) Put(out, keyword, value);
}

// Lines of a long description: pieces ended by CR (or LF, CR LF); a last
// piece without an end is a line too.
std::vector<std::string> LdescLines(const std::string& ldesc) {
  std::vector<std::string> lines;
  std::string cur;
  for (size_t i = 0; i < ldesc.size(); ++i) {
    char c = ldesc[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(cur);
      cur.clear();
      if (c == '\r' && i + 1 < ldesc.size() && ldesc[i + 1] == '\n') ++i;
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

// Digits only, as a 32-bit number; anything else (or an overflow) gives 0.
uint32_t DecimalValue(const std::string& s) {
  if (s.empty()) return 0;
  uint64_t v = 0;
  for (char c : s) {
    if (!IsDigit(c)) return 0;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return 0;
  }
  return static_cast<uint32_t>(v);
}

const char* WeekdayName(int d) { return kWeekdayNames[d >= 0 && d < 7 ? d : 0]; }
const char* MonthName(int m) { return kMonthNames[m >= 1 && m <= 12 ? m - 1 : 0]; }

// "Thu 05 Mar 2026 11:15:00 UTC" of a seconds count read as UTC.
std::string UtcDateText(uint32_t value) {
  EpochFields f = EpochToFields(value);
  return Format(
      "%s %02d %s %4d %02d:%02d:%02d UTC",
      {WeekdayName(f.weekday), f.day, MonthName(f.month), f.year, f.hour, f.minute, f.second});
}

std::string DomainOfZone(uint16_t zone, const std::vector<DomainDef>& domains) {
  for (const DomainDef& d : domains) {
    if (std::find(d.Zones.begin(), d.Zones.end(), zone) != d.Zones.end()) {
      return UpperCase(d.Name);
    }
  }
  return std::string();
}

bool IsDecimalDate(const std::string& d) {
  return !d.empty() && std::all_of(d.begin(), d.end(), IsDigit);
}

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool HasDrivePrefix(const std::string& s) {
  return s.size() >= 2 && IsDriveLetter(s[0]) && s[1] == ':';
}

}  // namespace

bool ReadTic(const std::string& path, TicRecord* tic) { return ReadTic(path, tic, nullptr); }

namespace {

// ReadTic's parse of the lines walked by each_line.
template <typename Walk>
bool ParseTicLines(const std::string& path, TicRecord* tic, std::string* damage, Walk each_line) {
  if (damage != nullptr) damage->clear();
  TicRecord t;
  t.TicPath = path;
  TicParser parser(&t);
  bool control = false;
  const LinesResult r = each_line([&parser, &control](const std::string& line) {
    if (HasDamagingByte(line)) {
      control = true;
      return false;
    }
    parser.Line(line);
    return true;
  });
  if (r == LinesResult::kUnreadable) return false;
  if (r == LinesResult::kTooLarge || control) {
    if (damage != nullptr) {
      *damage = r == LinesResult::kTooLarge ? "larger than " + IntToStr(kMaxTicSize) + " bytes"
                                            : "a line holds a control character";
    }
    return false;
  }
  parser.Finish();
  *tic = std::move(t);
  return true;
}

}  // namespace

bool ReadTic(const std::string& path, TicRecord* tic, std::string* damage) {
  return ParseTicLines(path, tic, damage, [&path](auto fn) { return ForEachLine(path, fn); });
}

bool ParseTicText(const std::string& path, const std::string& text, TicRecord* tic,
                  std::string* damage) {
  return ParseTicLines(path, tic, damage, [&text](auto fn) { return ForEachLineOf(text, fn); });
}

namespace {

// The lines before From: Delayed, Created, Area, Areadesc, Origin.
void PutHead(std::string* out, const TicRecord& t) {
  PutIf(out, "Delayed ", t.Delayed);
  Put(out, std::string("Created by ") + kProductTag + " v" + kVersion + " (Linux)");
  PutIf(out, "Area ", t.Area);
  PutIf(out, "Areadesc ", t.AreaDesc);
  PutIf(out, "Origin ", t.Origin);
}

void PutFromTo(std::string* out, const TicRecord& t) {
  PutIf(out, "From ", t.From);
  PutIf(out, "To ", t.To);
}

// The lines from Replaces up to the last Path line.
void PutBody(std::string* out, const TicRecord& t) {
  PutIf(out, "Replaces ", t.Replaces);
  PutIf(out, "Magic ", t.Magic);
  PutIf(out, "File ", t.File);
  PutIf(out, "Fullname ", t.FullName);
  // A Date that is no decimal number is not passed on as some other date;
  // the text says the date the value reads as.
  if (IsDecimalDate(t.Date)) Put(out, "Date " + t.Date + " " + UtcDateText(TicDateValue(t)));
  if (t.UseLdesc) {
    PutIf(out, "Desc ", t.Desc);
    for (const std::string& l : LdescLines(t.LDesc)) Put(out, "Ldesc ", l);
  } else if (t.LDesc.find_first_not_of("\r\n ") != std::string::npos) {
    // Long description lines as Desc lines; empty ones alone would replace
    // the short description by nothing.
    for (const std::string& l : LdescLines(t.LDesc)) Put(out, "Desc ", l);
  } else {
    PutIf(out, "Desc ", t.Desc);
  }
  PutIf(out, "Crc ", LowerCase(t.Crc));
  for (const std::string& l : t.OtherLines) Put(out, l);
  for (const std::string& p : t.PathLines) Put(out, "Path ", p);
}

void PutSeenBy(std::string* out, const TicRecord& t) {
  for (const std::string& s : t.SeenBy) Put(out, "Seenby ", s);
}

void PutPw(std::string* out, const TicRecord& t) { Put(out, "Pw ", t.Pw); }

// The fields the head and the body lines are made of: one list serves both
// comparing and copying them.
template <typename Record>
auto HeadFields(Record& t) {
  return std::tie(t.Delayed, t.Area, t.AreaDesc, t.Origin);
}

template <typename Record>
auto BodyFields(Record& t) {
  return std::tie(t.Replaces, t.Magic, t.File, t.FullName, t.Date, t.UseLdesc, t.Desc, t.LDesc,
                  t.Crc, t.OtherLines, t.PathLines);
}

}  // namespace

std::string TicText(const TicRecord& t) {
  std::string out;
  out.reserve(512 + 32 * (t.SeenBy.size() + t.PathLines.size()) + t.LDesc.size());
  PutHead(&out, t);
  PutFromTo(&out, t);
  PutBody(&out, t);
  PutSeenBy(&out, t);
  PutPw(&out, t);
  return out;
}

const std::string& TicTextCache::Text(const TicRecord& t) {
  if (trust_) {
    if (!filled_ || changed_) {
      head_.clear();
      PutHead(&head_, t);
      body_.clear();
      PutBody(&body_, t);
      seen_by_.clear();
      PutSeenBy(&seen_by_, t);
    }
  } else {
    if (!filled_ || HeadFields(t) != HeadFields(key_)) {
      HeadFields(key_) = HeadFields(t);
      head_.clear();
      PutHead(&head_, t);
    }
    if (!filled_ || BodyFields(t) != BodyFields(key_)) {
      BodyFields(key_) = BodyFields(t);
      body_.clear();
      PutBody(&body_, t);
    }
    if (!filled_ || t.SeenBy != key_.SeenBy) {
      key_.SeenBy = t.SeenBy;
      seen_by_.clear();
      PutSeenBy(&seen_by_, t);
    }
  }
  filled_ = true;
  changed_ = false;
  // The lines of this record alone, then the whole text in one piece.
  lines_.clear();
  PutFromTo(&lines_, t);
  const size_t from_to = lines_.size();
  PutPw(&lines_, t);
  const std::string_view parts[] = {head_, std::string_view(lines_).substr(0, from_to), body_,
                                    seen_by_, std::string_view(lines_).substr(from_to)};
  size_t size = 0;
  for (std::string_view p : parts) size += p.size();
  text_.resize(size);
  char* out = text_.data();
  for (std::string_view p : parts) {
    std::memcpy(out, p.data(), p.size());
    out += p.size();
  }
  return text_;
}

bool WriteTic(const std::string& path, const TicRecord& tic) {
  if (tic.Written) return false;
  File f;
  // A TIC carries the link's password: no access for others.
  if (f.Open(path, File::kWrite, kTicPermissions) != 0) return false;
  if (f.Write(TicText(tic)) != 0) return false;
  return f.Close() == 0;
}

TicRecord NewTic(const std::string& tic_path, const std::string& area, const std::string& area_desc,
                 const std::string& file, const std::string& desc, const std::string& replaces,
                 const std::string& magic, const std::string& from, const std::string& to,
                 const std::string& origin, const std::string& crc, const std::string& pw,
                 const std::string& ldesc, bool use_ldesc) {
  TicRecord t;
  t.TicPath = tic_path;
  t.Area = area;
  t.AreaDesc = area_desc;
  t.File = file;
  t.Desc = desc;
  t.Replaces = replaces;
  t.Magic = magic;
  t.From = from;
  t.To = to;
  t.FromAddress = FtnAddress::Parse(from);
  t.ToAddress = FtnAddress::Parse(to);
  t.Origin = origin;
  t.Crc = crc;
  t.Pw = pw;
  t.LDesc = ldesc;
  t.UseLdesc = use_ldesc;
  return t;
}

TicRecord CopyTic(const TicRecord& tic) {
  TicRecord t = tic;
  t.Written = false;
  t.TicPath.clear();
  return t;
}

void SetLdesc(TicRecord* tic, const std::string& text) { tic->LDesc = text; }

void DropSenderLines(TicRecord* tic, uint64_t size) {
  tic->Delayed.clear();
  bool had_size = false;
  std::vector<std::string> kept;
  kept.reserve(tic->OtherLines.size());
  for (std::string& line : tic->OtherLines) {
    const std::string kw = UpperCase(WordAt(line, 1));
    if (kw == "LFILE") continue;
    if (kw == "SIZE") {
      if (!had_size) kept.push_back("Size " + std::to_string(size));
      had_size = true;
      continue;
    }
    kept.push_back(std::move(line));
  }
  tic->OtherLines = std::move(kept);
}

bool TicSeenByHas(const TicRecord& tic, const std::string& address) {
  const std::string a = NormalizeAddress(address);
  return std::any_of(tic.SeenBy.begin(), tic.SeenBy.end(),
                     [&a](const std::string& s) { return NormalizeAddress(s) == a; });
}

bool TicPathHas(const TicRecord& tic, const std::string& address) {
  const std::string a = NormalizeAddress(address);
  return std::any_of(tic.PathLines.begin(), tic.PathLines.end(),
                     [&a](const std::string& p) { return NormalizeAddress(WordAt(p, 1)) == a; });
}

std::vector<FtnAddress> TicSeenAndPath(const TicRecord& tic) {
  std::vector<FtnAddress> out;
  out.reserve(tic.SeenBy.size() + tic.PathLines.size());
  for (const std::string& s : tic.SeenBy) out.push_back(FtnAddress::Parse(s));
  for (const std::string& p : tic.PathLines) out.push_back(FtnAddress::Parse(WordAt(p, 1)));
  std::sort(out.begin(), out.end());
  return out;
}

void DropForeignSeenBy(TicRecord* tic, const std::string& address,
                       const std::vector<DomainDef>& domains) {
  const std::string domain = DomainOfZone(ZoneOf(address), domains);
  std::erase_if(tic->SeenBy, [&domain, &domains](const std::string& s) {
    return DomainOfZone(ZoneOf(s), domains) != domain;
  });
}

uint32_t TicDateValue(const TicRecord& tic) {
  const std::string& d = tic.Date;
  if (d.empty()) return 0;
  const bool digits = std::all_of(d.begin(), d.end(), IsDigit);
  if (digits && d.size() != 8) return DecimalValue(d);
  return HexValue(d);
}

std::string TicDateField(uint32_t value) {
  std::string text = std::to_string(value);
  if (text.size() == 8) text.insert(0, "0");
  return text;
}

std::string MakePathEntry(const std::string& address) {
  const int32_t local = NowEpoch();
  const int32_t offset = UtcOffsetAt(local);
  const int32_t utc = static_cast<int32_t>(static_cast<int64_t>(local) + offset);
  const EpochFields l = EpochToFields(local);
  const EpochFields u = EpochToFields(utc);
  const int32_t abs_off = offset < 0 ? -offset : offset;
  char rest[96];
  const int n =
      std::snprintf(rest, sizeof rest, " %d %s %02d %s %4d %02d:%02d:%02d UTC%c%02d%02d", utc,
                    WeekdayName(l.weekday), l.day, MonthName(l.month), l.year, u.hour, u.minute,
                    u.second, offset <= 0 ? '+' : '-', abs_off / 3600, (abs_off % 3600) / 60);
  return address +
         std::string(rest, n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof rest - 1) : 0);
}

std::string ReadTicFileAndCrc(const std::string& path) {
  std::string crc, file;
  bool have_crc = false, have_file = false;
  if (ForEachLine(path, [&](const std::string& line) {
        const std::string kw = UpperCase(WordAt(line, 1));
        if (kw == "CRC" && !have_crc) {
          crc = WordAt(line, 2);
          have_crc = true;
        } else if (kw == "FILE" && !have_file) {
          file = TicNamePart(RestOfLine(line));
          have_file = true;
        }
        return !(have_crc && have_file);
      }) != LinesResult::kOk) {
    return std::string();
  }
  return UpperCase((crc.empty() ? std::string("0") : crc) + " " + file);
}

std::string TicNamePart(const std::string& value) {
  const size_t cut = value.find_last_of("/\\");
  std::string name = cut == std::string::npos ? value : value.substr(cut + 1);
  if (cut == std::string::npos && HasDrivePrefix(name)) name.erase(0, 2);
  // Blanks after a path would lead the name, and a written "File" line
  // would lose them when read again.
  name.erase(0, std::min(name.find_first_not_of(" \t"), name.size()));
  if (name == "." || name == "..") return std::string();
  return name;
}

bool IsPlainName(const std::string& value) {
  return value.find_first_of("/\\") == std::string::npos && !HasDrivePrefix(value) &&
         value != "." && value != "..";
}

}  // namespace corvel
