#include "msg/macro.h"

#include "core/format.h"
#include "core/log.h"
#include "core/strutil.h"

namespace corvel {

namespace {

enum class Align { kLeft, kCentre, kRight };
enum class Case { kAsIs, kUpper, kWords, kLower };

std::string Cased(const std::string& value, Case c) {
  switch (c) {
    case Case::kAsIs:
      return value;
    case Case::kUpper:
      return UpperCase(value);
    case Case::kWords:
      return CapitalizeWords(value);
    case Case::kLower:
      return LowerCase(value);
  }
  return value;
}

}  // namespace

std::string MacroProductValue() { return kProductTag; }
std::string MacroVersionValue() { return kVersion; }

// Sized from text_, not from the moved-from parameter, which relies on text_ being declared first.
MacroLine::MacroLine(std::string text) : text_(std::move(text)), from_value_(text_.size(), false) {}

size_t MacroLine::Find(const std::string& name) const {
  if (name.size() != 2 || text_.size() < 2) return std::string::npos;
  for (size_t i = 0; i + 1 < text_.size(); ++i) {
    // Both bytes must be template text, so a value ending in "&" cannot form a macro with the
    // letter after it.
    if (text_[i] == name[0] && text_[i + 1] == name[1] && !from_value_[i] && !from_value_[i + 1]) {
      return i;
    }
  }
  return std::string::npos;
}

bool MacroLine::Contains(const std::string& name) const { return Find(name) != std::string::npos; }

bool MacroLine::Expand(const std::string& name, const std::string& value) {
  const size_t start = Find(name);
  if (start == std::string::npos) return false;
  std::string width;
  Align align = Align::kLeft;
  Case letter_case = Case::kAsIs;
  size_t end = start + 2;
  // Stops at value bytes too, so a digit from a neighbouring value is not taken as a width.
  // "&N20rU" gives width 20, right, upper.
  for (; end < text_.size() && !from_value_[end]; ++end) {
    const char c = text_[end];
    if (IsDigit(c)) {
      width += c;
    } else if (c == 'l') {
      align = Align::kLeft;
    } else if (c == 'c') {
      align = Align::kCentre;
    } else if (c == 'r') {
      align = Align::kRight;
    } else if (c == 'A') {
      letter_case = Case::kAsIs;
    } else if (c == 'U') {
      letter_case = Case::kUpper;
    } else if (c == 'M') {
      letter_case = Case::kWords;
    } else if (c == 'L') {
      letter_case = Case::kLower;
    } else {
      break;
    }
  }
  // The placeholder alone goes through the formatter; the value is an
  // argument, never part of the format text.
  std::string placeholder = "%";
  // Alignment matters only with a width: centred in 10 becomes "%=10s", right "%10s".
  if (!width.empty()) {
    if (align == Align::kLeft) placeholder += '-';
    if (align == Align::kCentre) placeholder += '=';
    placeholder += width;
  }
  placeholder += 's';
  const std::string piece = Format(placeholder, {Cased(value, letter_case)});

  text_ = text_.substr(0, start) + piece + text_.substr(end);
  // Uses the same start and end as the text splice; padding counts as value.
  std::vector<bool> flags(from_value_.begin(), from_value_.begin() + start);
  flags.insert(flags.end(), piece.size(), true);
  flags.insert(flags.end(), from_value_.begin() + end, from_value_.end());
  from_value_ = std::move(flags);

  // Padding at the end of the line is trimmed as well, so a left-aligned width has no effect
  // there.
  size_t len = text_.size();
  while (len > 0 && text_[len - 1] == ' ') --len;
  if (len > kMaxText) len = kMaxText;
  text_.resize(len);
  from_value_.resize(len);
  return true;
}

std::string ExpandMacros(const std::string& line, const std::vector<MacroValue>& macros) {
  // One MacroLine for all macros keeps the flags, so a value containing "&W" is not expanded by a
  // later entry.
  MacroLine m(line);
  for (const MacroValue& v : macros) m.Expand(v.name, v.value);
  return m.text();
}

std::string OneLineValue(std::string value) {
  for (char& c : value) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = ' ';
  }
  return value;
}

std::string ExpandMacro(const std::string& line, const std::string& name,
                        const std::string& value) {
  MacroLine m(line);
  m.Expand(name, value);
  return m.text();
}

}  // namespace corvel
