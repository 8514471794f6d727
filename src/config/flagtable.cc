#include "config/flagtable.h"

namespace corvel {

uint32_t ParseFlagTexts(const std::string& text, std::span<const FlagText> table) {
  uint32_t flags = 0;
  for (const FlagText& f : table) {
    if (text.find(f.text) != std::string::npos) flags |= f.bit;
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

}  // namespace corvel
