// "&X" macro expansion of template lines.
//
// A macro is an ampersand and one upper-case letter, followed by modifiers:
// digits (the field width), "l" / "c" / "r" (alignment, last one counts) and
// "A" / "U" / "M" / "L" (as is, upper, capitalised words, lower; last one
// counts). Only the macro and its modifiers are formatted; the text around it
// is copied as it stands, so a "%" or an "&" in the line or in a value is
// never read as a conversion or as another macro.
#ifndef CORVEL_MSG_MACRO_H_
#define CORVEL_MSG_MACRO_H_

#include <string>
#include <vector>

namespace corvel {

// The fixed values of "&V" and "&W".
std::string MacroProductValue();  // "Corvelline/D16"
std::string MacroVersionValue();  // "2.14.57"

// A line being expanded. It remembers which bytes came from values, so later
// expansions look for macros and modifiers only in the template's own text.
class MacroLine {
 public:
  explicit MacroLine(std::string text);

  // Replaces the first occurrence of name ("&N") and its modifiers by the
  // formatted value, removes trailing blanks of the line and cuts it at 255
  // characters. false (line unchanged) when the line has no such macro.
  bool Expand(const std::string& name, const std::string& value);
  // True when the template's own text still holds name.
  bool Contains(const std::string& name) const;

  const std::string& text() const { return text_; }

 private:
  size_t Find(const std::string& name) const;

  std::string text_;
  std::vector<bool> from_value_;  // one flag per byte of text_
};

struct MacroValue {
  std::string name;  // "&N"
  std::string value;
};

// Expands the macros of a line in the order given, each once.
std::string ExpandMacros(const std::string& line, const std::vector<MacroValue>& macros);

// value as one line of a message can carry it: every byte below 0x20 but tab
// becomes a blank (a NUL would end the text, a CR or LF break the line, a
// 0x01 start a kludge line).
std::string OneLineValue(std::string value);

// One expansion on a plain line (MacroLine for several macros of one line).
std::string ExpandMacro(const std::string& line, const std::string& name, const std::string& value);

}  // namespace corvel

#endif  // CORVEL_MSG_MACRO_H_
