/*
 * Translates file echo flags between text and bits by handing one table to the shared flag
 * functions, and words the refusal of flags that cannot be used. The table's order is also the
 * order of the written text.
 */
#include "config/echoflags.h"

#include "config/flagtable.h"

namespace corvel {

namespace {

// Written in this order.
constexpr FlagText kFlagTexts[] = {
    {"+H", kEchoHold},       {"+N", kEchoNormal},      {"+D", kEchoDirect},
    {"+C", kEchoCrash},      {"+I", kEchoImmediate},   {"+P", kEchoPassthrough},
    {"+B", kEchoBinkley},    {"+K", kEchoLongBinkley}, {"+F", kEchoHpfsBoxes},
    {"+T", kEchoTMailBoxes}, {"+A", kEchoAnnounce},    {"+U", kEchoDupeCheck},
    {"+L", kEchoReplaces},   {"+O", kEchoSortList},    {"+Z", kEchoPassive},
    {"+W", kEchoTwoWay},     {"+G", kEchoMagic},       {"+M", kEchoArchiveDesc},
    {"+S", kEchoShortDesc},  {"-Q", kEchoKeepEmpty},   {"+X", kEchoOwnDomain},
    {"+J", kEchoLongNames},  {"+V", kEchoKeepCounter}, {"-J", kEchoShortNames},
};

// Changes only a to z, whatever the locale, and leaves other bytes alone.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool ParseEchoFlags(const std::string& text, uint32_t* flags) {
  std::string up = text;
  for (char& c : up) c = AsciiUpper(c);
  *flags = ParseFlagTexts(up, kFlagTexts);
  return true;
}

std::string FormatEchoFlags(uint32_t flags) { return FormatFlagTexts(flags, kFlagTexts); }

// The text is not upper-cased here as it is in ParseEchoFlags: "+h" would come back as unknown.
std::string FirstUnknownEchoFlag(const std::string& text) {
  return FirstUnknownFlag(text, kFlagTexts);
}

// Only the first refusal is returned, so the order of the tests decides the message when several
// apply. +B is refused only while no outbound is defined.
std::string EchoFlagsRefusal(uint32_t flags, bool outbound_defined) {
  if (flags & kEchoHpfsBoxes) return "Cannot use HPFS fileboxes in DOS version!";
  if (flags & kEchoLongBinkley) return "Cannot use long binkley outbound in DOS version!";
  if ((flags & kEchoBinkley) && !outbound_defined) {
    return "Binkley-style outbound directory isn't defined, cannot use it!";
  }
  return "";
}

}  // namespace corvel
