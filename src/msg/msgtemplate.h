// Message templates (NOTIFY.TPL, HELP.TPL, the file manager's answers): a
// short header of keyword lines; every other line is a body line whose
// macros are expanded at once from values the caller filled in.
#ifndef CORVEL_MSG_MSGTEMPLATE_H_
#define CORVEL_MSG_MSGTEMPLATE_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace corvel {

// The header of a message template and the values of its macros. Fields are
// named after their header keywords.
struct MessageTemplateRecord {
  std::string FromName;     // FROMNAME (also the value of "&F")
  std::string FromAddr;     // FROMADDR (also the value of "&K")
  std::string Subject;      // SUBJECT
  uint16_t Attributes = 0;  // ATTRIBUTES, FTS-1 bits
  // At most 80 characters each.
  std::string AreaString, AreaChars, MsgPath, MsgSize, SplitString1, SplitString2;

  // Values of "&A" .. "&Z" ("&V" and "&W" are fixed and not read from here);
  // the last slot takes any other letter and is never read by a template.
  std::array<std::string, 27> Macros;
  std::string& Macro(char letter) { return Macros[Index(letter)]; }
  const std::string& Macro(char letter) const { return Macros[Index(letter)]; }

  // Empties AREASTRING, AREACHARS, MSGPATH, MSGSIZE, SPLITSTRING1 and
  // SPLITSTRING2 (a list reader does this before reading its template).
  void ClearListTexts();

 private:
  static size_t Index(char letter) {
    return (letter >= 'A' && letter <= 'Z') ? static_cast<size_t>(letter - 'A') : 26;
  }
};

// The macros of a body line in the order they are expanded.
extern const char kMessageMacroOrder[];  // "FTEKDIABCGPRULNSQVW"

// Parses template text: header lines fill *rec, body lines are expanded and
// joined, each ended by CR. The body has no size limit: every line is kept.
std::string ParseMessageTemplate(const std::string& text, MessageTemplateRecord* rec);

// Reads the template file; nothing when it cannot be opened.
std::optional<std::string> ReadMessageTemplate(const std::string& path, MessageTemplateRecord* rec);

}  // namespace corvel

#endif  // CORVEL_MSG_MSGTEMPLATE_H_
