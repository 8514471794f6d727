#include "config/settings.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "config/echoflags.h"
#include "core/dates.h"
#include "core/log.h"
#include "core/strutil.h"
#include "ftn/address.h"
#include "ftn/outbound.h"
#include "platform/host.h"

namespace corvel {

namespace {

// The limits below are repeated as plain numbers in the error texts ("100 is the maximum"), so a
// change here needs the matching message changed too.
constexpr size_t kMaxInbound = 100;
constexpr size_t kMaxGroups = 40;
constexpr size_t kMaxGroupLinks = 255;
constexpr size_t kMaxZones = 30;
constexpr size_t kMaxNameLen = 30;
// The top-level file has depth 0, so a chain of 16 nested includes is read and the 17th is
// refused. This also ends a file that includes itself.
constexpr int kMaxIncludeDepth = 16;
constexpr char kConfigName[] = "corvel.cfg";

// True for an empty string as well, so a caller that needs at least one digit has to test for that
// separately.
bool IsDigits(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return IsDigit(c); });
}

// Inserts s into a sorted list unless it is there already.
void InsertSorted(std::vector<std::string>* list, const std::string& s) {
  // lower_bound gives the first element not less than s, which is both the only place a duplicate
  // could be and the place that keeps the order. The list must already be sorted on entry.
  auto it = std::lower_bound(list->begin(), list->end(), s);
  if (it == list->end() || *it != s) list->insert(it, s);
}

// The value line: %VAR% expanded, comment cut, tabs widened, blanks trimmed.
std::string PrepareLine(const std::string& raw, bool expand, bool widen_tabs) {
  // The 255 limit is applied again after each step that can lengthen the text, so expansion cannot
  // carry a longer line further on.
  std::string s = Cut255(raw);
  // Expansion comes before the comment cut, so a ';' inside a variable's value also starts a
  // comment.
  if (expand) s = Cut255(ExpandEnvVars(s));
  // The search starts at position 1 so that a leading ';' stays in place and IsCommentOrEmpty can
  // still recognise the line.
  size_t semi = s.find(';', 1);
  if (semi != std::string::npos) s.erase(semi);
  if (widen_tabs) s = Cut255(ReplaceAll(s, "\t", "        "));
  return Trim(s);
}

bool IsCommentOrEmpty(const std::string& s) { return s.empty() || s[0] == ';' || s[0] == '%'; }

// What a relative path that names nothing was taken from, after the
// message that names it; "" for an absolute one.
std::string RelativeTo(const std::string& path) {
  if (path.empty() || path[0] == '/') return "";
  return " (relative to the current directory " + CurrentDir() + ")";
}

// Normalises a directory value and checks that it exists. "" on success, with
// *dir set to the stored form (one trailing '/').
std::string CheckDirectory(const std::string& value, const std::string& what, std::string* dir) {
  std::string path = StripTrailingSlash(NormalizePath(value));
  if (!PathExists(path)) return what + path + " does not exist!" + RelativeTo(path);
  *dir = AddTrailingSlash(path);
  return "";
}

// One row per keyword whose whole handling is a CheckDirectory call. The pointer to member names
// the Settings field to fill, so a new directory keyword needs only a row here.
struct DirKeyword {
  const char* keyword;
  std::string Settings::*field;
  const char* what;
};

// Keywords are compared with the upper-cased first word, so they must be written in capitals. The
// third text ends in a blank because the path is appended straight to it.
const DirKeyword kDirKeywords[] = {
    {"OUTBOUND", &Settings::Outbound, "Outbound directory "},
    {"TICPATH", &Settings::TICPath, "TICPath directory "},
    {"FILESPATH", &Settings::FilesPath, "FilesPath directory "},
    {"DELAYEDPATH", &Settings::DelayedPath, "DelayedPath directory "},
    {"FILEBOXES", &Settings::FileBoxes, "FileBoxes directory "},
    {"FLAGSDIR", &Settings::FlagsDir, "FlagsDir directory "},
    {"TEMPLATEDIR", &Settings::TemplateDir, "TemplateDir "},
    {"BADTICKS", &Settings::BadTicks, "BadTicks directory "},
    {"DUPEDIR", &Settings::DupeDir, "DupeDir directory "},
    {"DUPERECS", &Settings::DupeRecs, "DupeRecs directory "},
};

// Like DirKeyword, but for single files: the path must exist and is stored without a trailing
// slash being added. The message is completed with the path and "!".
struct FileKeyword {
  const char* keyword;
  std::string Settings::*field;
  const char* what;
};

const FileKeyword kFileKeywords[] = {
    {"AREAS", &Settings::AreasFile, "Could not find areas file "},
    {"KILLFILES", &Settings::KillFile, "Could not find killfile "},
    {"NODES", &Settings::NodesFile, "Could not find nodes config file "},
    {"COMPRESS", &Settings::CompressFile, "Could not find compress files "},
    {"MAGICFILE", &Settings::MagicFile, "Could not find file "},
};

// Values taken as the rest of the line with its case kept and no check at all.
struct TextKeyword {
  const char* keyword;
  std::string Settings::*field;
};

const TextKeyword kTextKeywords[] = {
    {"FILELIST", &Settings::FileList},
    {"FILELISTFORMAT", &Settings::FilelistFormat},
    {"DIRDESCNAME", &Settings::DirDescName},
    {"MAGICFORMAT", &Settings::MagicFormat},
    {"ARCHIVEDESCRIPTOR", &Settings::ArchiveDescriptor},
};

// Switches whose second word goes through ParseBoolean. A word it refuses leaves the field as it
// was.
struct BoolKeyword {
  const char* keyword;
  bool Settings::*field;
};

const BoolKeyword kBoolKeywords[] = {
    {"UNPACKBUNDLES", &Settings::UnpackBundles},
    {"UPDATEFILELIST", &Settings::UpdateFilelist},
    {"UPDATEMAGIC", &Settings::UpdateMagic},
    {"KILLBADTICKS", &Settings::KillBadTicks},
    {"KILLPROCESSED", &Settings::KillProcessed},
    {"USEDOWNLOADCOUNTERS", &Settings::UseDownloadCounters},
    {"KILLDUPES", &Settings::KillDupes},
    {"QUIETEXTERNAL", &Settings::QuietExternal},
    {"FIXRUSSIANCHARS", &Settings::FixRussianChars},
    {"PRESERVEDATES", &Settings::PreserveDates},
    {"AUTOUNLINKPASSTHROUGH", &Settings::AutoUnlinkPassthrough},
    {"USEFANCYCHARS", &Settings::UseFancyChars},
    {"USEFANCYCOLORS", &Settings::UseFancyColors},
    {"USEHARDLINKS", &Settings::UseHardLinks},
    {"LONGFILENAMES", &Settings::LongFileNames},
};

// "" and *value set, or the message for a word that is no boolean word.
std::string ParseBoolean(const std::string& word, bool* value) {
  // The comparison is with capitals only, so the caller passes a word from the upper-cased line.
  if (word == "YES" || word == "ON" || word == "RULEZ") {
    *value = true;
  } else if (word == "NO" || word == "OFF" || word == "SUXX") {
    *value = false;
  } else {
    return "Switch value must be Yes, On, Rulez, No, Off or Suxx!";
  }
  return "";
}

// MINDISKSPACE: a number with an optional unit letter G, M or K.
std::string ParseDiskSpace(const std::string& word, int32_t* bytes) {
  const char* kMessage = "MinDiskSpace must contain a positive ordinal!";
  // Unit letters are stripped from both ends, so "10M" and "M10" both leave "10". A word made only
  // of unit letters has no number and is refused here, before substr could be given npos.
  size_t first = word.find_first_not_of("GMK");
  if (first == std::string::npos) return kMessage;
  size_t last = word.find_last_not_of("GMK");
  std::string digits = word.substr(first, last - first + 1);
  int64_t n = 0;
  // Anything left between the outer letters must be digits: "1M5" keeps its M in the middle and
  // fails. Zero is accepted.
  if (digits.empty() || !IsDigits(digits) || !ParseDecimal(digits, &n) || n < 0) return kMessage;
  int64_t unit = 1;
  // The largest unit wins if several letters are present, because G is tested before M and M
  // before K.
  if (word.find('G') != std::string::npos) {
    unit = 1073741824;
  } else if (word.find('M') != std::string::npos) {
    unit = 1048576;
  } else if (word.find('K') != std::string::npos) {
    unit = 1024;
  }
  // Dividing the limit avoids overflow in the product. With M the quotient is 2047, so "2047M"
  // gives 2146435072 and "2048M" is refused; with G it is 1, so "2G" is refused.
  if (n > INT32_MAX / unit) return "MinDiskSpace must be less than 2G!";
  *bytes = static_cast<int32_t>(n * unit);
  return "";
}

// MAXUNPACKSIZE: a positive number with an optional unit letter G, M or K.
std::string ParseUnpackSize(const std::string& word, int64_t* bytes) {
  const char* kMessage = "MaxUnpackSize must contain a positive ordinal!";
  // Only a letter at the end counts as a unit here, unlike in ParseDiskSpace. "5K" gives digits
  // "5" and 5 * 1024 = 5120, while "K5" keeps its letter and fails the digit test.
  const char unit_letter = word.empty() ? '\0' : word.back();
  const int64_t unit = unit_letter == 'G'   ? int64_t{1} << 30
                       : unit_letter == 'M' ? int64_t{1} << 20
                       : unit_letter == 'K' ? int64_t{1} << 10
                                            : 1;
  const std::string digits = unit == 1 ? word : word.substr(0, word.size() - 1);
  int64_t n = 0;
  // Zero is refused, and the division tests for overflow before the multiplication takes place. A
  // lone "K" leaves no digits and fails on the first condition.
  if (digits.empty() || !IsDigits(digits) || !ParseDecimal(digits, &n) || n <= 0 ||
      n > INT64_MAX / unit) {
    return kMessage;
  }
  *bytes = n * unit;
  return "";
}

// A non-negative decimal number kept to its low 16 bits.
bool ParseSecurity(const std::string& word, uint16_t* out) {
  int64_t n = 0;
  if (!ParseDecimal(word, &n) || n < 0) return false;
  *out = static_cast<uint16_t>(n & 0xFFFF);
  return true;
}

// What a reading for the check of a node adds: where its findings and the
// keyword lines go.
struct CheckSink {
  Findings* findings = nullptr;
  std::vector<ConfigLine>* lines = nullptr;
};

class ConfigReader {
 public:
  ConfigReader(const std::string& path, int depth, Settings* settings, const Logger& log,
               const ConfigLogHooks& hooks, const CheckSink* check = nullptr)
      : path_(path), depth_(depth), settings_(settings), log_(log), hooks_(hooks), check_(check) {}

  // Reads the whole file; false with *err set on a stop. A check reading
  // stops only when the file cannot be read.
  bool Read(ConfigError* err);
  bool tz_seen() const { return tz_seen_; }

 private:
  bool Fail(int line, const std::string& message, ConfigError* err) const {
    err->kind = ConfigError::kMain;
    err->file = path_;
    err->line = line;
    err->message = message;
    return false;
  }
  bool checking() const { return check_ != nullptr; }
  // A check reading notes the error of line index_ and goes on.
  void NoteError(const std::string& message) const {
    check_->findings->Error(path_, static_cast<int>(index_) + 1, message);
  }
  void NoteLine(const std::string& keyword, const std::string& value, int group_line) const {
    if (checking() && check_->lines != nullptr) {
      check_->lines->push_back({path_, static_cast<int>(index_) + 1, keyword, value, group_line});
    }
  }
  // "" or the message for one keyword line (index_ is its line).
  std::string HandleLine(const std::string& value, const std::string& upper, ConfigError* err,
                         bool* stop);
  std::string Include(const std::string& rest, ConfigError* err);
  std::string ReadGroup(const std::string& upper);
  std::string HandleGroupLine(const std::string& line, const std::string& keyword, GroupDef* g);
  std::string HandleDomain(const std::string& value);

  std::string path_;
  int depth_;
  Settings* settings_;
  const Logger& log_;
  const ConfigLogHooks& hooks_;
  const CheckSink* check_;
  // All lines are kept so that a group block or the scan after "Complete." can look beyond the
  // current one.
  std::vector<std::string> lines_;
  size_t index_ = 0;  // 0-based index of the line being handled
  bool address_seen_ = false;
  bool tz_seen_ = false;
};

bool ConfigReader::Read(ConfigError* err) {
  std::string data;
  if (!ReadWholeFile(NormalizePath(path_), &data)) {
    err->kind = ConfigError::kLines;
    err->file = path_;
    err->lines = {"Cannot open config file " + path_ + "!"};
    return false;
  }
  for (std::string_view line : SplitLines(data)) lines_.push_back(Cut255(std::string(line)));
  for (index_ = 0; index_ < lines_.size(); ++index_) {
    std::string value = PrepareLine(lines_[index_], true, true);
    if (IsCommentOrEmpty(value)) continue;
    std::string upper = UpperCase(value);
    NoteLine(WordAt(upper, 1), value, 0);
    bool stop = false;
    std::string message = HandleLine(value, upper, err, &stop);
    if (err->failed()) return false;
    // A group block moves index_ on to the line that failed.
    if (!message.empty()) {
      if (!checking()) return Fail(static_cast<int>(index_) + 1, message, err);
      NoteError(message);
    }
    if (stop) break;
  }
  return true;
}

std::string ConfigReader::Include(const std::string& rest, ConfigError* err) {
  int line_no = static_cast<int>(index_) + 1;
  if (settings_->LogLevel > 2 && !checking()) {
    ConsoleWriteLine("Line " + IntToStr(line_no) + ", reading " + rest + "...");
  }
  if (depth_ + 1 > kMaxIncludeDepth) return "Too deeply nested #INCLUDE!";
  ConfigReader sub(rest, depth_ + 1, settings_, log_, hooks_, check_);
  if (!sub.Read(err) && checking()) {
    // Named at the #INCLUDE line.
    *err = ConfigError{};
    return "Cannot open config file " + rest + "!";
  }
  return "";
}

std::string ConfigReader::HandleLine(const std::string& value, const std::string& upper,
                                     ConfigError* err, bool* stop) {
  Settings& s = *settings_;
  const std::string keyword = WordAt(upper, 1);
  const std::string rest = RestOfLine(value);
  const std::string word2 = WordAt(value, 2);
  const std::string upper2 = WordAt(upper, 2);

  if (keyword == "COMPLETE.") {
    *stop = true;
    for (size_t i = index_ + 1; i < lines_.size(); ++i) {
      if (IsCommentOrEmpty(PrepareLine(lines_[i], false, true))) continue;
      if (checking()) {
        check_->findings->Warning(path_, static_cast<int>(i) + 1,
                                  "Text after Complete. is not read");
      } else {
        log_.Info(TextAfterCompleteWarning(path_, static_cast<int>(i) + 1));
      }
      break;
    }
    return "";
  }
  if (keyword == "#INCLUDE") return Include(rest, err);
  if (keyword == "ADDRESS") {
    if (!IsFtnAddressText(word2, true)) return NotAnAddressMessage(word2);
    std::string a = NormalizeAddress(word2);
    s.Addresses.push_back(a);
    if (!address_seen_) {
      s.MainAddress = a.substr(0, kMaxNameLen);
      address_seen_ = true;
    }
    return "";
  }
  if (keyword == "DEFAULTDOMAIN") {
    s.DefaultDomain = word2.substr(0, kMaxNameLen);
    return "";
  }
  if (keyword == "DOMAIN") return HandleDomain(value);
  if (keyword == "ALIAS") {
    InsertSorted(&s.Aliases, UpperCase(rest));
    return "";
  }
  if (keyword == "IGNOREMSGFROM") {
    InsertSorted(&s.IgnoreFrom, UpperCase(rest));
    return "";
  }
  if (keyword == "TRANSLATESUFFIX") {
    s.SuffixTranslations.push_back(TrimLeft(Cut255(word2 + " " + WordAt(value, 3)), '.'));
    return "";
  }
  if (keyword == "INBOUND") {
    if (s.Inbound.size() >= kMaxInbound) return "Too many Inbound directories, 100 is the maximum!";
    std::string dir;
    std::string message = CheckDirectory(rest, "Inbound directory ", &dir);
    if (message.empty()) s.Inbound.push_back(dir);
    return message;
  }
  for (const DirKeyword& k : kDirKeywords) {
    if (keyword == k.keyword) return CheckDirectory(rest, k.what, &(s.*k.field));
  }
  if (keyword == "LONGOUTBOUND") return "Cannot use LongBinkley outbound in DOS version!";
  for (const FileKeyword& k : kFileKeywords) {
    if (keyword != k.keyword) continue;
    std::string path = NormalizePath(rest);
    if (!PathExists(path)) return k.what + path + "!" + RelativeTo(path);
    s.*k.field = path;
    return "";
  }
  if (keyword == "TICEXTENSION") {
    s.TicExtension = ("." + Trim(rest, '.')).substr(0, 20);
    s.TicMask = "*" + s.TicExtension;
    return "";
  }
  if (keyword == "ANNOUNCEDATA" || keyword == "STATDATAPATH") {
    std::string path = NormalizePath(rest);
    if (!path.empty() && path.back() == '/') {
      path = Cut255(path + (keyword == "ANNOUNCEDATA" ? "corvel.ann" : "corvel.stt"));
    }
    (keyword == "ANNOUNCEDATA" ? s.AnnounceData : s.StatDataPath) = path;
    return "";
  }
  if (keyword == "NETMAILPATH" || keyword == "NETMAILOUTPATH") {
    uint8_t type = 0;
    if (upper2 == "OPUS") {
      type = 0;
    } else if (upper2 == "FTS") {
      type = 1;
    } else {
      return "Netmail type must be Opus or FTS!";
    }
    int words = WordCount(value);
    std::string dir_text = words >= 3 ? ExtractWords(value, 3, words - 2) : "";
    bool out = keyword == "NETMAILOUTPATH";
    std::string message =
        CheckDirectory(dir_text, out ? "NetmailOutPath directory " : "NetmailPath directory ",
                       out ? &s.NetmailOutPath : &s.NetmailPath);
    if (message.empty()) (out ? s.NetmailOutType : s.NetmailType) = type;
    return message;
  }
  for (const TextKeyword& k : kTextKeywords) {
    if (keyword == k.keyword) {
      s.*k.field = rest;
      return "";
    }
  }
  if (keyword == "MSGIDSEQ") {
    s.MsgIdSeq = NormalizePath(rest);
    return "";
  }
  if (keyword == "LOGNAME") {
    std::string message = hooks_.open_log ? hooks_.open_log(rest) : std::string();
    if (message.empty()) s.LogName = NormalizePath(rest);
    return message;
  }
  if (keyword == "LOGLEVEL") {
    std::string level = RestOfLine(upper);
    char c = level.empty() ? ' ' : level[0];
    if (c == 'D') {
      s.LogLevel = 3;
    } else if (c == 'F') {
      s.LogLevel = 2;
    } else if (c == 'N') {
      s.LogLevel = 1;
    } else if (level.size() == 1 && c >= '0' && c <= '3') {
      s.LogLevel = static_cast<uint16_t>(c - '0');
    } else {
      return "LogLevel must be Debug, Full, Normal or a number 0-3!";
    }
    if (hooks_.set_level) hooks_.set_level(s.LogLevel);
    return "";
  }
  if (keyword == "MAXDUPES") {
    int64_t n = 0;
    if (!ParseDecimal(rest, &n) || n < 0) return "MaxDupes must be a positive ordinal or zero!";
    if (n > 65535) return "MaxDupes must not exceed 65535!";
    s.MaxDupes = static_cast<uint16_t>(n);
    if (n != 0) s.DupeCheck = true;
    return "";
  }
  if (keyword == "NODUPEMASK") {
    InsertSorted(&s.NoDupeMasks, rest);
    return "";
  }
  if (keyword == "TZ") {
    if (!ParseTimeZoneInto(rest, &s.TimeZone)) return "Incorrect TZ line!";
    tz_seen_ = true;
    return "";
  }
  if (keyword == "GROUP") return ReadGroup(upper);
  if (keyword == "SEPARATOR") {
    s.Separator = Trim(rest, '"').substr(0, 80);
    return "";
  }
  if (keyword == "MINDISKSPACE") {
    // "10 MB" would read as 10 bytes: the value is one word.
    if (WordCount(upper) > 2) return "MinDiskSpace must contain a positive ordinal!";
    return ParseDiskSpace(upper2, &s.MinDiskSpace);
  }
  if (keyword == "MAXUNPACKSIZE") {
    if (WordCount(upper) > 2) return "MaxUnpackSize must contain a positive ordinal!";
    return ParseUnpackSize(upper2, &s.MaxUnpackSize);
  }
  if (keyword == "MAXUNPACKFILES") {
    int64_t n = 0;
    if (WordCount(upper) > 2 || !IsDigits(upper2) || !ParseDecimal(upper2, &n) || n <= 0 ||
        n > INT32_MAX) {
      return "MaxUnpackFiles must contain a positive ordinal!";
    }
    s.MaxUnpackFiles = static_cast<int32_t>(n);
    return "";
  }
  if (keyword == "ORPHANGRACE") {
    int64_t n = 0;
    if (WordCount(upper) > 2 || !IsDigits(upper2) || !ParseDecimal(upper2, &n) || n > 525600) {
      return "OrphanGrace must be a number of minutes from 0 to 525600!";
    }
    s.OrphanGrace = static_cast<int32_t>(n);
    return "";
  }
  if (keyword == "KILLOLDBSY") {
    int64_t n = 0;
    if (WordCount(upper) > 2 || !IsDigits(upper2) || !ParseDecimal(upper2, &n) || n > 31536000) {
      return "KillOldBsy must be a number of seconds from 0 to 31536000!";
    }
    s.KillOldBsy = n;
    return "";
  }
  if (keyword == "BSYSEMAPATH") return "Sorry, busy semaphores available only in OS/2 version";
  if (keyword == "BSYSEMAPHORE" || keyword == "CASESENSITIVE") {
    bool on = false;
    std::string message = ParseBoolean(upper2, &on);
    if (!message.empty()) return message;
    if (!on) return "";
    return keyword == "BSYSEMAPHORE"
               ? "Busy semaphores cannot be used in DOS version!"
               : "CaseSensitive switch cannot be used under DOS, OS/2 and Win32.";
  }
  for (const BoolKeyword& k : kBoolKeywords) {
    if (keyword == k.keyword) return ParseBoolean(upper2, &(s.*k.field));
  }
  return "unknown token: " + value;
}

// Takes a name, an optional outbound name and then zones. "Domain fidonet 1 2" has a numeric third
// word, so zones start at word 3; "Domain fidonet out 1 2" stores "out" and starts them at word 4.
std::string ConfigReader::HandleDomain(const std::string& value) {
  DomainDef d;
  d.Name = Trim(WordAt(value, 2)).substr(0, kMaxNameLen);
  std::string third = WordAt(value, 3);
  int first_zone = 3;
  // A missing third word counts as digits too, so a line with only a name gives a domain with no
  // zones.
  if (!IsDigits(third)) {
    if (third.find_first_of("\\/:") != std::string::npos) {
      return "There must not be a path in Domain definition!";
    }
    d.OutboundName = Trim(third).substr(0, kMaxNameLen);
    first_zone = 4;
  }
  int count = WordCount(value);
  // The number of zones is the last word's position minus the first zone's, plus one: 5 words with
  // zones from word 3 give 5 - 3 + 1 = 3.
  if (count - first_zone + 1 > static_cast<int>(kMaxZones)) {
    return "Too many zones in Domain definition, 30 is the maximum!";
  }
  for (int i = first_zone; i <= count; ++i) {
    d.Zones.push_back(static_cast<uint16_t>(StrToLong(WordAt(value, i))));
  }
  // Appended only after all checks, so a refused line leaves no half-filled domain behind.
  settings_->Domains.push_back(d);
  return "";
}

std::string ConfigReader::ReadGroup(const std::string& upper) {
  std::string name = WordAt(upper, 2);
  GroupDef g;
  g.AreaDirCase = 1;
  std::string refusal;
  if (name == "DEFAULT") {
    g.Id = 0;
  } else if (!name.empty() &&
             ((name[0] >= '0' && name[0] <= '9') || (name[0] >= 'A' && name[0] <= 'Z'))) {
    g.Id = name[0];
  } else {
    refusal = "Group name must be in range of: 0-9, A-Z!";
  }
  if (refusal.empty() && settings_->Groups.size() >= kMaxGroups) {
    refusal = "Too many groups, 40 is the maximum!";
  }
  if (!refusal.empty()) {
    if (!checking()) return refusal;
    // Named at the GROUP line; the block is read all the same.
    NoteError(refusal);
  }
  const int group_line = static_cast<int>(index_) + 1;
  while (++index_ < lines_.size()) {
    std::string line = PrepareLine(lines_[index_], false, false);
    if (IsCommentOrEmpty(line)) continue;
    std::string keyword = WordAt(UpperCase(line), 1);
    NoteLine(keyword, line, group_line);
    if (keyword == "ENDGROUP") {
      if (refusal.empty()) settings_->Groups.push_back(g);
      return "";
    }
    std::string message = HandleGroupLine(line, keyword, &g);
    if (message.empty()) continue;
    if (!checking()) return message;
    NoteError(message);
  }
  index_ = lines_.size() - 1;  // the error names the last line
  return "unexpected end-of-file reached.";
}

std::string ConfigReader::HandleGroupLine(const std::string& line, const std::string& keyword,
                                          GroupDef* g) {
  const std::string rest = RestOfLine(line);
  if (keyword == "DIRECTORY") {
    std::string dir = StripTrailingSlash(NormalizePath(rest));
    if (dir.empty()) {
      g->Directory.clear();
      return "";
    }
    std::string expanded = StripTrailingSlash(NormalizePath(ExpandEnvVars(dir)));
    if (!PathExists(expanded)) {
      return "Directory " + expanded + " does not exist!" + RelativeTo(expanded);
    }
    g->Directory = AddTrailingSlash(dir);
    return "";
  }
  if (keyword == "DESCRIPTION") {
    g->Description = rest;
    return "";
  }
  if (keyword == "UPLINKS" || keyword == "DOWNLINKS") {
    bool up = keyword == "UPLINKS";
    std::vector<FtnAddress>& list = up ? g->Uplinks : g->Downlinks;
    const std::string words = RestOfLine(Cut255(ExpandEnvVars(line)));
    for (int i = 1; i <= WordCount(words); ++i) {
      const std::string word = WordAt(words, i);
      if (!IsFtnAddressText(word, false)) return NotAnAddressMessage(word);
    }
    std::string addresses = ExpandAddressList(words);
    // A zone missing from the first address cannot be taken from anywhere.
    if (!addresses.empty() && ZoneOf(WordAt(addresses, 1)) == 0) {
      return NotAnAddressMessage(WordAt(words, 1));
    }
    int count = WordCount(addresses);
    if (list.size() + count > kMaxGroupLinks) {
      return up ? "Too many uplinks in group, 255 is the maximum!"
                : "Too many downlinks in group, 255 is the maximum!";
    }
    for (int i = 1; i <= count; ++i) {
      list.push_back(FtnAddress::Parse(WordAt(addresses, i)));
    }
    return "";
  }
  if (keyword == "AKA") {
    std::string aka = WordAt(line, 2);
    if (UpperCase(aka) == "#SELF") aka.clear();
    if (!aka.empty() && !IsFtnAddressText(aka, true)) return NotAnAddressMessage(aka);
    g->Aka = aka;
    return "";
  }
  if (keyword == "FLAGS" || keyword == "TRANSITFLAGS") {
    std::string text = UpperCase(RestOfLine(Cut255(ExpandEnvVars(line))));
    if (text.find("+F") != std::string::npos) {
      return "+F: Cannot use HPFS fileboxes in DOS version!";
    }
    if (text.find("+K") != std::string::npos) {
      return "+K: Cannot use long binkley outbound in DOS version!";
    }
    if (text.find("+J") != std::string::npos) {
      return "+J: Cannot use long directory names in DOS version!";
    }
    std::string unknown = FirstUnknownEchoFlag(text);
    if (!unknown.empty()) return "unknown flag: " + unknown;
    ParseEchoFlags(text, keyword == "FLAGS" ? &g->Flags : &g->TransitFlags);
    return "";
  }
  if (keyword == "RECEIVESECURITY") {
    if (!ParseSecurity(WordAt(Cut255(ExpandEnvVars(line)), 2), &g->ReceiveSecurity)) {
      return "ReceiveSecurity field must contain a positive ordinal!";
    }
    return "";
  }
  if (keyword == "POSTSECURITY") {
    if (!ParseSecurity(WordAt(Cut255(ExpandEnvVars(line)), 2), &g->PostSecurity)) {
      return "PostSecurity field must contain a positive ordinal!";
    }
    return "";
  }
  if (keyword == "SEMAPHORE") {
    g->Semaphore = NormalizePath(rest);
    return "";
  }
  if (keyword == "LONGDIRNAMES") return "LongDirNames cannot be used in DOS version!";
  if (keyword == "AREADIRCASE") {
    g->AreaDirCase = 1;
    return "";
  }
  return "unknown token: " + line;
}

}  // namespace

std::string TextAfterCompleteWarning(const std::string& path, int line) {
  return "WARNING! Text after Complete. is not read: " + path + ", line " + IntToStr(line);
}

namespace {

// The stop of a post-load check: "ERROR! " + text, then the closing lines.
bool StopWith(const Settings& s, const std::vector<std::string>& before, const std::string& text,
              ConfigError* err) {
  err->kind = ConfigError::kLines;
  err->file = s.ConfigPath;
  err->lines = before;
  err->lines.push_back("ERROR! " + text);
  err->lines.push_back("Cannot continue without it.");
  err->lines.push_back("");
  err->lines.push_back("Exiting due to an error.");
  return false;
}

// On standard error, as every error line.
void Warn(const std::string& first, const std::string& second) {
  ConsoleErrorLine("");
  ConsoleErrorLine("ERROR! " + first);
  ConsoleErrorLine(second);
  ConsoleErrorLine("");
}

// On Linux the TZ variable usually names a zoneinfo zone ("CET",
// "Europe/Berlin") or a POSIX rule with dates the rule syntax here cannot
// express. Such values are left to the host's own offset; only a value that
// spells its whole rule (a fixed offset, or a daylight rule with its dates) is
// taken as the time-zone rule.
bool IsExplicitTzRule(const std::string& value) {
  std::string u = UpperCase(Trim(value));
  if (u == "UTC" || u == "GMT" || u == "UCT") return true;
  // An explicit rule needs a three-letter name followed by an offset. "Europe/Berlin" fails on its
  // fourth character and "CET" on its length.
  if (u.size() < 4 || !(IsDigit(u[3]) || u[3] == '+' || u[3] == '-')) return false;
  size_t i = 4;
  while (i < u.size() && (IsDigit(u[i]) || u[i] == ':')) ++i;
  // After the offset the text must end or contain a comma. "CET-1" ends there and is taken;
  // "EST5EDT" goes on without dates and is not; "EST5EDT,M3.2.0,M11.1.0" has its dates and is.
  return i == u.size() || u.find(',') != std::string::npos;
}

// Where the post-load checks report: the stop of a run, or, for the check
// of a node, findings at the first line of the main file (the checks go on).
class PostLoadReport {
 public:
  PostLoadReport(const Settings& s, ConfigError* err, Findings* findings)
      : s_(s), err_(err), findings_(findings) {}
  bool checking() const { return findings_ != nullptr; }
  // False when the run stops here.
  bool Stop(const std::vector<std::string>& before, const std::string& text) {
    if (!checking()) return StopWith(s_, before, text, err_);
    findings_->Error(s_.ConfigPath, 1, text);
    return true;
  }
  bool StopLines(const std::vector<std::string>& lines) {
    if (!checking()) {
      err_->kind = ConfigError::kLines;
      err_->file = s_.ConfigPath;
      err_->lines = lines;
      return false;
    }
    std::string text;
    for (const std::string& l : lines) text += (text.empty() ? "" : " ") + l;
    findings_->Error(s_.ConfigPath, 1, text.substr(text.starts_with("ERROR! ") ? 7 : 0));
    return true;
  }
  void Warning(const std::string& first, const std::string& second) {
    if (checking()) {
      findings_->Warning(s_.ConfigPath, 1, first + " " + second);
    } else {
      Warn(first, second);
    }
  }

 private:
  const Settings& s_;
  ConfigError* err_;
  Findings* findings_;
};

bool PostLoadChecks(bool tz_seen, Settings& s, ConfigError* err, Findings* findings) {
  const std::string cfg = kConfigName;
  PostLoadReport report(s, err, findings);
  if (!tz_seen) {
    std::string tz = GetEnvVar("TZ");
    if (IsExplicitTzRule(tz)) ParseTimeZoneInto(tz, &s.TimeZone);
  }
  if (s.MaxDupes > 0 && s.DupeDir.empty()) {
    if (!report.Stop({}, "There must be DupeDir statement in " + cfg + ".")) return false;
  }
  if (s.AnnounceData.empty()) {
    std::string dir = ExtractDir(s.ConfigPath);
    s.AnnounceData = dir.empty() ? "corvel.ann" : dir + "/corvel.ann";
  }
  if (s.DelayedPath.empty()) {
    if (!report.Stop({}, "There must be DelayedPath statement in " + cfg + "!")) return false;
  }
  if (s.Outbound.empty() && s.LongOutbound.empty()) {
    if (!report.Stop({},
                     "There must be either Outbound or LongOutbound statement in " + cfg + ".")) {
      return false;
    }
  }
  if (s.Groups.empty() || s.Groups[0].Id != 0) {
    if (!report.Stop({""}, "There must be a group with name DEFAULT!")) return false;
  }
  if (s.BsySemaphore && s.BSYSemaPath.empty()) {
    ConsoleErrorLine("ERROR! BSYSemaPath must be defined!");
    ConsoleErrorLine("Will not use busy semaphores.");
    ConsoleErrorLine("");
    s.BsySemaphore = false;
  }
  const bool list_missing = s.FileList.empty() || s.FilelistFormat.empty();
  if (s.UpdateMagic && (s.MagicFile.empty() || s.MagicFormat.empty())) {
    report.Warning("Cannot update magic names, parameter is missing.",
                   "UpdateMagic now turned off.");
    s.UpdateMagic = false;
  }
  if (s.UpdateFilelist && list_missing) {
    report.Warning("Cannot update FILES.BBS, parameter is missing.",
                   "UpdateFilelist now turned off.");
    s.UpdateFilelist = false;
  }
  if (s.UseDownloadCounters && list_missing) {
    report.Warning("Cannot use download counters, parameter is missing.",
                   "UseDownloadCounters now turned off.");
    s.UseDownloadCounters = false;
  }
  if (s.CheckFilelist && list_missing) {
    report.Warning("Cannot check for FILES.BBS, parameter is missing.",
                   "CheckFilelist now turned off.");
    s.CheckFilelist = false;
  }
  if (s.CheckDirDesc && s.DirDescName.empty()) {
    report.Warning("Cannot check for DIR.BBS, parameter is missing.",
                   "CheckDirDesc now turned off.");
    s.CheckDirDesc = false;
  }
  if (!s.UseDownloadCounters) {
    for (int i = 1; i <= WordCount(s.FilelistFormat); ++i) {
      std::string w = WordAt(s.FilelistFormat, i);
      if (w.find('%') != std::string::npos && w.find('d') != std::string::npos) {
        if (!report.StopLines(
                {"ERROR! Wrong FilelistFormat token, there must not be a statement for",
                 "download counter!"})) {
          return false;
        }
        break;
      }
    }
  }
  // The check of a node creates and logs nothing.
  if (report.checking()) return true;
  if (s.DupeCheck && !s.KillDupes) MakeDir(StripTrailingSlash(s.DupeDir));
  LogZoneOutboundDirs(OutboundLayoutOf(s), s.Addresses);
  return true;
}

}  // namespace

// Replaces the whole Settings first, which also empties lists from an earlier load; call it before
// LoadMainConfig, never after. The directories here are written with their trailing slash by hand,
// since they do not pass through CheckDirectory and are not tested for existence.
void SetConfigDefaults(Settings* settings) {
  Settings& s = *settings;
  s = Settings{};
  s.DelayedPath = "delayed/";
  s.BadTicks = "./";
  s.DupeRecs = "duperec/";
  s.NetmailPath = "./";
  s.BSYSemaPath = "/Sem32/Brake!/Busy/";
  s.ConfigPath = kConfigName;
  s.AreasFile = "areas.cfg";
  s.KillFile = "killfile.cfg";
  s.NodesFile = "nodes.cfg";
  s.CompressFile = "compress.cfg";
  s.AnnounceData = "corvel.ann";
  s.StatDataPath = "corvel.stt";
  s.MsgIdSeq = "MSGIDseq";
  s.FileList = "files.bbs";
  s.ArchiveDescriptor = "file_id.diz";
  s.AnnAreaTemplate = "annarea.tpl";
  s.AnnFileTemplate = "annfile.tpl";
  s.NetmailMask = "*.MSG";
  s.DefaultDomain = "fidonet";
  s.Aliases = {"CORVELLINE"};
  s.IgnoreFrom = {"CORVELLINE"};
  s.TicExtension = ".tic";
  s.TicMask = "*.tic";
  s.FilelistFormat = "%-12s %-s";
  s.Separator = "+";
  s.ProgramDir = ProgramDir();
}

bool LoadMainConfig(const std::string& path, bool top_level, Settings* settings, ConfigError* err,
                    const Logger& log, const ConfigLogHooks& hooks) {
  *err = ConfigError{};
  if (top_level) settings->ConfigPath = path;
  ConfigReader reader(path, top_level ? 0 : 1, settings, log, hooks);
  if (!reader.Read(err)) return false;
  if (!top_level) return true;
  return PostLoadChecks(reader.tz_seen(), *settings, err, nullptr);
}

bool CheckMainConfig(const std::string& path, Settings* settings, Findings* findings,
                     std::vector<ConfigLine>* lines) {
  settings->ConfigPath = path;
  const CheckSink sink{findings, lines};
  const Logger quiet;
  const ConfigLogHooks no_hooks;
  ConfigReader reader(path, 0, settings, quiet, no_hooks, &sink);
  ConfigError err;
  if (!reader.Read(&err)) {
    findings->Error(path, 1, "Cannot open config file " + path + "!");
    return false;
  }
  PostLoadChecks(reader.tz_seen(), *settings, &err, findings);
  return true;
}

OutboundLayout OutboundLayoutOf(const Settings& s) {
  OutboundLayout layout;
  layout.Outbound = s.Outbound;
  layout.FileBoxes = s.FileBoxes;
  layout.DefaultDomain = s.DefaultDomain;
  layout.Domains = s.Domains;
  layout.OwnZone = s.Addresses.empty() ? 0 : ZoneOf(s.Addresses.front());
  layout.BusyRule.max_age = s.KillOldBsy;
  return layout;
}

// Compares normalised texts, so different spellings of one address match. A text with '*' is a
// mask and is refused before it is normalised.
bool IsOurAddress(const Settings& s, const std::string& a) {
  if (a.find('*') != std::string::npos) return false;
  const std::string n = NormalizeAddress(a);
  const auto& list = s.Addresses;
  return std::find(list.begin(), list.end(), n) != list.end();
}

namespace {

// The first of own in a's zone or net, -1 for none.
int OwnAddressNear(const std::vector<FtnAddress>& own, const FtnAddress& a) {
  for (size_t i = 0; i < own.size(); ++i) {
    // Zone and net are tested together for each entry, so configuration order decides. With own
    // addresses 1:10/1 and 2:50/3, a search for 2:10/9 returns 0 because the net matches first,
    // although the second entry has the right zone.
    if (own[i].zone == a.zone || own[i].net == a.net) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

// A negative index stands for "none found" and gives the main address. Other values must be below
// the size of Addresses. The result refers into s and is valid only while s lives and that list is
// unchanged.
const std::string& OwnAddressAt(const Settings& s, int index) {
  return index < 0 ? s.MainAddress : s.Addresses[static_cast<size_t>(index)];
}

// Keeps the order and length of s.Addresses, so an index into the result is also an index into the
// texts.
std::vector<FtnAddress> OwnAddresses(const Settings& s) {
  std::vector<FtnAddress> own;
  own.reserve(s.Addresses.size());
  for (const std::string& a : s.Addresses) own.push_back(FtnAddress::Parse(a));
  return own;
}

// Prefers an exact match and falls back to OwnAddressNear, so -1 means that not even a zone or net
// fits. own must come from OwnAddresses on the same Settings, because one index is used for both
// lists.
int OurAddressIndex(const Settings& s, const std::vector<FtnAddress>& own, const FtnAddress& a) {
  // Equal texts read as equal addresses: the text is made only for those.
  for (size_t i = 0; i < own.size(); ++i) {
    if (own[i] == a && s.Addresses[i] == a.Text()) return static_cast<int>(i);
  }
  return OwnAddressNear(own, a);
}

std::string OurAddressFor(const Settings& s, const std::string& a) {
  // A mask is never one of ours, but its zone or net may pick one.
  if (a.find('*') != std::string::npos) {
    return OwnAddressAt(s, OwnAddressNear(OwnAddresses(s), FtnAddress::Parse(a)));
  }
  return OurAddressFor(s, FtnAddress::Parse(a));
}

// Parses all own addresses anew on each call. A caller with many lookups can keep one OwnAddresses
// result and use OurAddressIndex with OwnAddressAt.
std::string OurAddressFor(const Settings& s, const FtnAddress& a) {
  return OwnAddressAt(s, OurAddressIndex(s, OwnAddresses(s), a));
}

}  // namespace corvel
