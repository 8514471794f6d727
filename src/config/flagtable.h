// Flag sets written as two-character texts (+H, -Q ...), for the flags of
// links and of file echoes.
#ifndef CORVEL_CONFIG_FLAGTABLE_H_
#define CORVEL_CONFIG_FLAGTABLE_H_

#include <cstdint>
#include <span>
#include <string>

namespace corvel {

struct FlagText {
  const char* text;
  uint32_t bit;
};

// Every flag of table whose text occurs anywhere in text (case as given).
uint32_t ParseFlagTexts(const std::string& text, std::span<const FlagText> table);
// The texts of the set flags in table order, separated by one blank.
std::string FormatFlagTexts(uint32_t flags, std::span<const FlagText> table);
// The first piece of text that is no flag of table ("" when every piece is
// one). Flags are two characters, a sign and a letter, and may stand next to
// each other or apart (blanks and tabs). text is upper case.
std::string FirstUnknownFlag(const std::string& text, std::span<const FlagText> table);

}  // namespace corvel

#endif  // CORVEL_CONFIG_FLAGTABLE_H_
