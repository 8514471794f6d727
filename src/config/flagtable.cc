#include "config/flagtable.h"

namespace corvel {

uint32_t ParseFlagTexts(const std::string& text, std::span<const FlagText> table) {
  // A flag's text found anywhere, looked for at each sign in one pass.
  uint32_t flags = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '+' && text[i] != '-') continue;
    for (const FlagText& f : table) {
      if (f.text[0] == text[i] && f.text[1] == text[i + 1]) flags |= f.bit;
    }
  }
  return flags;
}

std::string FormatFlagTexts(uint32_t flags, std::span<const FlagText> table) {
  std::string out;
  for (const FlagText& f : table) {
    if ((flags & f.bit) == 0) continue;
    if (!out.empty()) out += ' ';
    out += f.text;
  }
  return out;
}

std::string FirstUnknownFlag(const std::string& text, std::span<const FlagText> table) {
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    bool found = false;
    // A last single character cannot be a flag and is reported as unknown.
    if (i + 1 < text.size()) {
      for (const FlagText& f : table) {
        if (text[i] == f.text[0] && text[i + 1] == f.text[1]) {
          found = true;
          break;
        }
      }
    }
    if (!found) {
      // The piece runs to the next blank: "+H+BX" passes +H and +B and returns "X", while "X+H" is
      // returned whole.
      const size_t end = text.find_first_of(" \t", i);
      return text.substr(i, end == std::string::npos ? std::string::npos : end - i);
    }
    i += 2;
  }
  return "";
}

}  // namespace corvel
