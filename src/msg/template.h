// Report templates (annfile.tpl, annarea.tpl, STAT.TPL): header keyword
// lines that say where and how a report is posted, and named sections of
// text lines.
#ifndef CORVEL_MSG_TEMPLATE_H_
#define CORVEL_MSG_TEMPLATE_H_

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/log.h"
#include "msg/attributes.h"

namespace corvel {

// Which report reads the template: it decides the section keywords and the
// family-only keywords (LONGFILESTRING, STATISTICS).
enum class TemplateFamily { kAnnounce, kStatistics };

enum class AreaScope : uint16_t { kEchomail = 0, kNetmail = 1 };

// STATISTICS slots: the reports in the order the message shows them.
constexpr uint8_t kStatNone = 0;
constexpr uint8_t kStatAreasByFiles = 1;
constexpr uint8_t kStatAreasBySize = 2;
constexpr uint8_t kStatNodesByFiles = 3;
constexpr uint8_t kStatNodesBySize = 4;

// A parsed report template. Fields are named after their header keywords;
// empty texts and zero numbers are the defaults (the report fills in its own:
// "Corvelline", the main address, 65535).
struct MessageTemplate {
  std::string FromName;  // FROMNAME
  std::string FromAddr;  // FROMADDR, as written
  std::string ToName;    // TONAME
  std::string ToAddr;    // TOADDR
  std::string Subject;   // SUBJECT
  // AREAPATH: scope word, kind word and the path (TEXT: the file; OPUS, FTS,
  // PKT: a folder ending with '/'; JAM: the base name without extension).
  AreaScope Scope = AreaScope::kEchomail;
  AreaKind Kind = AreaKind::kText;
  std::string AreaPath;
  std::string JamExportFilePath;        // JAMEXPORTFILEPATH, ends with '/' when set
  std::string PktFromAddr;              // PKTFROMADDR
  std::string PktToAddr;                // PKTTOADDR
  std::string PktArea;                  // PKTAREA, upper case
  std::string PktPassword;              // PKTPASSWORD, upper case; the packet pads it to 8
  int32_t MsgSize = 0;                  // MSGSIZE in bytes
  uint32_t Attributes = 0;              // ATTRIBUTES, in the bit set of Kind when read
  std::string SubjectMsgCount;          // SUBJECTMSGCOUNT, at most 20 characters
  std::string LongFileString;           // LONGFILESTRING (announcements)
  std::array<uint8_t, 4> Statistics{};  // STATISTICS slots (statistics)
  // Section lines by upper-case section keyword, in file order.
  std::map<std::string, std::vector<std::string>> Sections;
  // Macros the lines holding them do not offer, printed as they stand:
  // "Unknown macro &Q in template <path>, line <n>".
  std::vector<std::string> Warnings;

  // The lines of a section; empty when the template has none.
  const std::vector<std::string>& Section(const std::string& keyword) const;
};

// The section keywords of a family.
const std::vector<std::string>& SectionKeywords(TemplateFamily family);

// A template error: "ERROR in template <path>, line <n>:" and the message.
struct TemplateError {
  std::string path;
  int line = 0;
  std::string message;  // empty: none
  bool failed() const { return !message.empty(); }
};
// Prints the two lines of err on standard error (also in a quiet run) and
// writes them to the log file with the prefix of log.
void PrintTemplateError(const TemplateError& err, const Logger& log = Logger());

// Parses template text (the contents of the file named path, which is used in
// error reports only) into *tpl. false with *err filled on a template error.
bool ParseReportTemplate(const std::string& text, const std::string& path, TemplateFamily family,
                         MessageTemplate* tpl, TemplateError* err);

// The macro letters a section of the family offers ("" for none; SUBJECT
// and SUBJECTMSGCOUNT count as sections here).
std::string SectionMacros(TemplateFamily family, const std::string& keyword);

// Reads the template file. false without a printed message when it cannot be
// opened (err stays empty); false after the two error lines were printed on a
// template error (and *err, when given, holds it). Its warnings are logged
// through log ("WARNING! ...", level 0).
bool ReadReportTemplate(const std::string& path, TemplateFamily family, MessageTemplate* tpl,
                        TemplateError* err = nullptr, const Logger& log = Logger());

}  // namespace corvel

#endif  // CORVEL_MSG_TEMPLATE_H_
