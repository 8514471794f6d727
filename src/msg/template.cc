/*
 * Turns the text of a report template into a MessageTemplate. ReadReportTemplate loads the file
 * and hands its text to ParseReportTemplate, which clears the error and runs a
 * ReportTemplateParser over the lines. The parser sends each line either to a section, collected
 * until its closing line, or to the header keywords, and keeps a single read position that doubles
 * as the line number in errors and warnings. SectionKeywords and SectionMacros are the tables that
 * make one parser serve both families. Unknown macros only add warnings; an unknown keyword ends
 * the parse.
 */
#include "msg/template.h"

#include <algorithm>
#include <cstdint>

#include "core/strutil.h"
#include "ftn/address.h"
#include "platform/host.h"

namespace corvel {

namespace {

// Applied to SUBJECTMSGCOUNT after its quotes are removed, so the quotes do not use up any of the
// 20 characters.
constexpr size_t kMaxPartSuffix = 20;

// Lines of a template file: LF or CR LF ends a line; a final line end does
// not start another line.
std::vector<std::string> TemplateLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // Without a final line feed the rest of the text is the last line, and pos then passes the end
    // and stops the loop. "a\n" gives one line, "a\n\n" gives "a" and "", and empty text gives
    // none.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    pos = end + 1;
  }
  return lines;
}

std::string Unquoted(const std::string& s) { return Trim(s, '"'); }

// A directory value: '/' separators and exactly one trailing '/'; empty
// stays empty (never the root directory).
std::string DirectoryValue(const std::string& s) {
  const std::string p = StripTrailingSlash(NormalizePath(s));
  return s.empty() ? s : p + "/";
}

// MSGSIZE: "16K" 16384, "1M" 1048576, "2000" 2000; a number above 32767 or
// no number gives 0. Kept within 0 .. INT32_MAX.
int32_t MsgSizeValue(const std::string& word) {
  // Every trailing K and M is dropped, but K is looked for first and wins: "2KM" leaves 2 and
  // gives 2048. The word must already be in upper case.
  std::string digits = word;
  while (!digits.empty() && (digits.back() == 'K' || digits.back() == 'M')) digits.pop_back();
  int64_t n = StrToInt(digits);
  if (word.find('K') != std::string::npos) {
    n *= 1024;
  } else if (word.find('M') != std::string::npos) {
    n *= 1048576;
  }
  // The product is formed in 64 bits so that it can be clamped before narrowing; a negative number
  // becomes 0.
  return static_cast<int32_t>(std::clamp<int64_t>(n, 0, INT32_MAX));
}

// An unknown or empty word is an empty slot, not an error.
uint8_t StatisticsSlot(const std::string& word) {
  if (word == "AREASBYFILES") return kStatAreasByFiles;
  if (word == "AREASBYSIZE") return kStatAreasBySize;
  if (word == "NODESBYFILES") return kStatNodesByFiles;
  if (word == "NODESBYSIZE") return kStatNodesBySize;
  return kStatNone;
}

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

// Some upper-case letters are both modifiers and macro letters. Position decides: right after the
// ampersand the letter is the macro, after that it is a modifier.
bool IsModifier(char c) {
  return IsDigit(c) || c == 'l' || c == 'c' || c == 'r' || c == 'A' || c == 'U' || c == 'M' ||
         c == 'L';
}

// The first macro of line the letters known do not name ("&Q"), as the
// expansion reads macros: an ampersand and an upper-case letter, then its
// modifiers; "" when there is none.
std::string UnknownMacro(const std::string& line, const std::string& known) {
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    if (line[i] != '&' || !IsUpper(line[i + 1])) continue;
    if (known.find(line[i + 1]) == std::string::npos) return line.substr(i, 2);
    size_t end = i + 2;
    while (end < line.size() && IsModifier(line[end])) ++end;
    // The loop's own increment then lands on the first character after the modifiers. For "&N12
    // &K" end is 4, so i goes to 3 and the scan resumes at the blank.
    i = end - 1;
  }
  return "";
}

bool IsSectionKeyword(TemplateFamily family, const std::string& keyword) {
  const std::vector<std::string>& names = SectionKeywords(family);
  return std::find(names.begin(), names.end(), keyword) != names.end();
}

// Good for one Run, since next_ only moves forward. The text and path are copied, while tpl and
// err belong to the caller and must outlive the parser.
class ReportTemplateParser {
 public:
  ReportTemplateParser(const std::string& text, const std::string& path, TemplateFamily family,
                       MessageTemplate* tpl, TemplateError* err)
      : lines_(TemplateLines(text)), path_(path), family_(family), tpl_(tpl), err_(err) {}

  // Returns false only after Fail has filled the error; the template then still holds whatever was
  // read before it.
  bool Run() {
    bool skip_empty = false;  // after a comment or the line that closes a section
    while (next_ < lines_.size()) {
      // Variables are expanded before the line is classified, so a value can supply the keyword or
      // even the comment sign. One line is read per step, which keeps next_ equal to the line
      // number in the file.
      const std::string line = ExpandEnvVars(lines_[next_++]);
      // Tested before trimming, so the comment sign counts only in the first column.
      if (!line.empty() && (line[0] == ';' || line[0] == '%')) {
        skip_empty = true;
        continue;
      }
      const std::string t = Trim(ReplaceAll(line, "\t", "        "));
      // The flag is good for one empty line. A second one goes on as an empty keyword and is
      // refused by HeaderLine.
      if (t.empty() && skip_empty) {
        skip_empty = false;
        continue;
      }
      skip_empty = false;
      const std::string keyword = UpperCase(WordAt(t, 1));
      // Seen only between sections; inside a section the same word is stored as ordinary text.
      if (keyword == "COMPLETE.") return true;
      if (IsSectionKeyword(family_, keyword)) {
        // Each outcome continues the loop or returns, so a section keyword never falls through to
        // HeaderLine.
        switch (ReadSection(keyword)) {
          case SectionEnd::kClosed:
            skip_empty = true;
            continue;
          case SectionEnd::kEndOfFile:
            return true;
          case SectionEnd::kError:
            return false;
        }
      }
      if (!HeaderLine(keyword, t)) return false;
    }
    return true;
  }

 private:
  enum class SectionEnd { kClosed, kEndOfFile, kError };

  // A macro the line does not offer is printed as it stands: said once.
  void CheckMacros(const std::string& keyword, const std::string& line, size_t number) {
    // Only the first unknown macro of a line is reported. A keyword that offers no letters, such
    // as SUBJECT, gets a warning for any macro.
    const std::string unknown = UnknownMacro(line, SectionMacros(family_, keyword));
    if (unknown.empty()) return;
    tpl_->Warnings.push_back("Unknown macro " + unknown + " in template " + path_ + ", line " +
                             IntToStr(static_cast<int64_t>(number)));
  }

  bool Fail(const std::string& message) {
    err_->path = path_;
    err_->line = static_cast<int>(next_);  // the number of the line just read
    err_->message = message;
    return false;
  }

  // Section lines follow the keyword up to a line starting with ";". An
  // announcement template must not end inside a section; a statistics
  // template may, and its last line is then kept as a section line too.
  SectionEnd ReadSection(const std::string& keyword) {
    // Creates the entry even if no line follows, and a repeated keyword appends to the lines
    // already there.
    std::vector<std::string>& section = tpl_->Sections[keyword];
    while (true) {
      if (family_ == TemplateFamily::kAnnounce && next_ + 1 >= lines_.size()) {
        if (next_ < lines_.size()) ++next_;  // the last line is read and counted
        Fail("unexpected end-of-file.");
        return SectionEnd::kError;
      }
      if (next_ >= lines_.size()) return SectionEnd::kEndOfFile;
      const std::string line = ExpandEnvVars(lines_[next_++]);
      if (!line.empty() && line[0] == ';') return SectionEnd::kClosed;
      // An empty line is stored as one blank, so no stored line is empty. The cut comes after
      // expansion, and the macro check sees only what was kept.
      section.push_back(line.empty() ? std::string(" ") : Cut255(line));
      CheckMacros(keyword, section.back(), next_);
    }
  }

  // Takes the trimmed, expanded line and its first word in upper case. Values are assigned, so a
  // repeated keyword replaces the earlier value.
  bool HeaderLine(const std::string& keyword, const std::string& t) {
    const std::string rest = Cut255(RestOfLine(t));
    const std::string second = WordAt(t, 2);
    if (keyword == "AREAPATH") {
      // Any scope word other than NET means echomail.
      tpl_->Scope = UpperCase(second) == "NET" ? AreaScope::kNetmail : AreaScope::kEchomail;
      tpl_->Kind = AreaKindFromWord(UpperCase(WordAt(t, 3)));
      const int words = WordCount(t);
      // The path is everything from the fourth word on, so it may contain blanks. With three words
      // the count is 0 and the path stays empty.
      const std::string path = Unquoted(Cut255(ExtractWords(t, 4, words - 3)));
      if (tpl_->Kind == AreaKind::kOpus || tpl_->Kind == AreaKind::kFts ||
          tpl_->Kind == AreaKind::kPkt) {
        tpl_->AreaPath = DirectoryValue(path);
      } else {
        tpl_->AreaPath = NormalizePath(path);
      }
    } else if (keyword == "JAMEXPORTFILEPATH") {
      tpl_->JamExportFilePath = DirectoryValue(rest);
    } else if (keyword == "ATTRIBUTES") {
      // Kind selects the bit set, so AREAPATH has to come before ATTRIBUTES; otherwise the bits
      // are those of the default text kind.
      tpl_->Attributes = ParseAttributes(UpperCase(rest), tpl_->Kind);
    } else if (keyword == "PKTFROMADDR") {
      tpl_->PktFromAddr = second;
    } else if (keyword == "PKTTOADDR") {
      tpl_->PktToAddr = second;
    } else if (keyword == "PKTAREA") {
      tpl_->PktArea = UpperCase(second);
    } else if (keyword == "PKTPASSWORD") {
      tpl_->PktPassword = UpperCase(second);
    } else if (keyword == "MSGSIZE") {
      tpl_->MsgSize = MsgSizeValue(UpperCase(second));
    } else if (keyword == "FROMNAME") {
      tpl_->FromName = rest;
    } else if (keyword == "FROMADDR") {
      // Text that is no address normalizes to the same null address as a literal 0:0/0, so one
      // comparison refuses both.
      if (NormalizeAddress(rest) == "0:0/0.0") return Fail("invalid address");
      tpl_->FromAddr = rest;
    } else if (keyword == "TONAME") {
      tpl_->ToName = rest;
    } else if (keyword == "TOADDR") {
      tpl_->ToAddr = rest;
    } else if (keyword == "SUBJECT") {
      tpl_->Subject = rest;
      CheckMacros(keyword, rest, next_);
    } else if (keyword == "SUBJECTMSGCOUNT") {
      tpl_->SubjectMsgCount = LeftPart(Unquoted(rest), kMaxPartSuffix);
      CheckMacros(keyword, tpl_->SubjectMsgCount, next_);
    } else if (keyword == "LONGFILESTRING" && family_ == TemplateFamily::kAnnounce) {
      // The next line, unchanged.
      if (next_ < lines_.size()) {
        // Taken from the raw lines, without expansion or trimming. next_ advances first, so a
        // warning names this line and not the keyword's.
        tpl_->LongFileString = Cut255(lines_[next_++]);
        CheckMacros(keyword, tpl_->LongFileString, next_);
      }
    } else if (keyword == "STATISTICS" && family_ == TemplateFamily::kStatistics) {
      // Words 2 to 5 fill slots 0 to 3; further words are ignored.
      for (int i = 0; i < 4; ++i) tpl_->Statistics[i] = StatisticsSlot(UpperCase(WordAt(t, i + 2)));
    } else {
      // A keyword that belongs only to the other family also ends here.
      return Fail("unknown token: " + keyword);
    }
    return true;
  }

  const std::vector<std::string> lines_;
  size_t next_ = 0;  // index of the next line; also the number of lines read
  const std::string path_;
  const TemplateFamily family_;
  MessageTemplate* tpl_;
  TemplateError* err_;
};

}  // namespace

// The result refers either to the map entry or to a shared empty vector, so it must not be used
// after the template is gone.
const std::vector<std::string>& MessageTemplate::Section(const std::string& keyword) const {
  static const std::vector<std::string> kEmpty;
  auto it = Sections.find(keyword);
  return it == Sections.end() ? kEmpty : it->second;
}

// A new keyword also needs its letters in SectionMacros, or its macros are reported as unknown.
const std::vector<std::string>& SectionKeywords(TemplateFamily family) {
  static const std::vector<std::string> kAnnounce = {
      "MESSAGEHEADER", "AREAHEADER",        "FILESTRINGS",     "MAGICSTRINGS",
      "ORIGINSTRINGS", "REPLACESTRINGS",    "AREAFOOTER",      "CREATESTRINGS",
      "MESSAGEFOOTER", "CONTINUINGSTRINGS", "CONTINUEDSTRINGS"};
  static const std::vector<std::string> kStatistics = {
      "MESSAGEHEADER",      "MESSAGEFOOTER",       "AREASBYFILESHEADER", "AREASBYFILESSTRINGS",
      "AREASBYFILESFOOTER", "AREASBYSIZEHEADER",   "AREASBYSIZESTRINGS", "AREASBYSIZEFOOTER",
      "NODESBYFILESHEADER", "NODESBYFILESSTRINGS", "NODESBYFILESFOOTER", "NODESBYSIZEHEADER",
      "NODESBYSIZESTRINGS", "NODESBYSIZEFOOTER",   "CONTINUINGSTRINGS",  "CONTINUEDSTRINGS"};
  return family == TemplateFamily::kAnnounce ? kAnnounce : kStatistics;
}

std::string SectionMacros(TemplateFamily family, const std::string& keyword) {
  static const std::map<std::string, std::string> kAnnounce = {
      {"MESSAGEHEADER", "TDIVWE"}, {"AREAHEADER", "AF"},     {"FILESTRINGS", "NSK"},
      {"LONGFILESTRING", "K"},     {"MAGICSTRINGS", "M"},    {"ORIGINSTRINGS", "O"},
      {"REPLACESTRINGS", "R"},     {"AREAFOOTER", "SC"},     {"CREATESTRINGS", "NA"},
      {"MESSAGEFOOTER", "SCVWE"},  {"SUBJECTMSGCOUNT", "XY"}};
  static const std::map<std::string, std::string> kStatistics = {
      {"MESSAGEHEADER", "TDIABEFVW"}, {"MESSAGEFOOTER", "TDIEFVW"}, {"SUBJECTMSGCOUNT", "XY"}};
  const auto& table = family == TemplateFamily::kAnnounce ? kAnnounce : kStatistics;
  // The exact names must be tried before the endings below: MESSAGEFOOTER also ends in FOOTER but
  // offers fewer letters than the other footers.
  if (auto it = table.find(keyword); it != table.end()) return it->second;
  if (family == TemplateFamily::kStatistics) {
    auto ends = [&keyword](const std::string& tail) {
      // The length test also keeps the unsigned subtraction from wrapping for a short keyword.
      return keyword.size() > tail.size() &&
             keyword.compare(keyword.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (ends("HEADER")) return "TDIABEFVW";
    if (ends("FOOTER")) return "TDIABEVWCFGH";
    if (ends("STRINGS") && keyword.rfind("AREASBY", 0) == 0) return "AIPXRU";
    if (ends("STRINGS") && keyword.rfind("NODESBY", 0) == 0) return "NIPXRU";
  }
  return "";
}

void PrintTemplateError(const TemplateError& err, const Logger& log) {
  const std::string lines[] = {
      "ERROR in template " + err.path + ", line " + IntToStr(err.line) + ":", err.message};
  for (const std::string& line : lines) {
    ConsoleErrorLine(line);
    WriteLog(log.prefix(), line, 0, false);
  }
}

// Only err is reset. Sections and Warnings are appended to, so tpl should be a fresh template.
bool ParseReportTemplate(const std::string& text, const std::string& path, TemplateFamily family,
                         MessageTemplate* tpl, TemplateError* err) {
  *err = TemplateError{};
  return ReportTemplateParser(text, path, family, tpl, err).Run();
}

bool ReadReportTemplate(const std::string& path, TemplateFamily family, MessageTemplate* tpl,
                        TemplateError* err, const Logger& log) {
  TemplateError local;
  // Lets the caller pass no err while the message can still be printed. It is cleared before the
  // file is touched, so a missing file leaves failed() false.
  TemplateError* e = err ? err : &local;
  *e = TemplateError{};
  std::string text;
  if (!IsRegularFile(path) || !ReadWholeFile(path, &text)) return false;
  if (!ParseReportTemplate(text, path, family, tpl, e)) {
    PrintTemplateError(*e, log);
    return false;
  }
  // Reached only after a successful parse; on an error the warnings collected so far stay in tpl
  // unlogged.
  for (const std::string& warning : tpl->Warnings) log.Info("WARNING! " + warning, 0);
  return true;
}

}  // namespace corvel
