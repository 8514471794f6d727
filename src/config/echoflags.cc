#include "config/echoflags.h"

#include <array>
#include <iterator>

namespace corvel {

namespace {

struct FlagText {
  const char* text;
  uint32_t bit;
};

// Written in this order.
constexpr FlagText kFlagTexts[] = {
    {"+H", kEchoHold},       {"+N", kEchoNormal},      {"+D", kEchoDirect},
    {"+C", kEchoCrash},      {"+I", kEchoImmediate},   {"+P", kEchoPassthrough},
    {"+B", kEchoBinkley},    {"+K", kEchoLongBinkley}, {"+F", kEchoHpfsBoxes},
    {"+T", kEchoTMailBoxes}, {"+A", kEchoAnnounce},    {"+U", kEchoDupeCheck},
    {"+L", kEchoReplaces},   {"+O", kEchoSortList},    {"+Z", kEchoPassive},
    {"+W", kEchoTwoWay},     {"+G", kEchoMagic},       {"+M", kEchoArchiveDesc},
    {"+S", kEchoShortDesc},  {"-Q", kEchoKeepEmpty},   {"+X", kEchoOwnDomain},
    {"+J", kEchoLongNames},  {"+V", kEchoKeepCounter},
};

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool ParseEchoFlags(const std::string& text, uint32_t* flags) {
  std::string up = text;
  for (char& c : up) c = AsciiUpper(c);
  uint32_t set = 0;
  for (const FlagText& f : kFlagTexts) {
    if (up.find(f.text) != std::string::npos) set |= f.bit;
  }
  *flags = set;
  return true;
}

std::string FirstUnknownFlag(const std::string& text, const char* const* known, size_t count) {
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    bool found = false;
    if (i + 1 < text.size()) {
      for (size_t k = 0; k < count && !found; ++k) {
        found = text[i] == known[k][0] && text[i + 1] == known[k][1];
      }
    }
    if (!found) {
      size_t end = text.find_first_of(" \t", i);
      return text.substr(i, end == std::string::npos ? std::string::npos : end - i);
    }
    i += 2;
  }
  return "";
}

std::string FirstUnknownEchoFlag(const std::string& text) {
  static const auto kTexts = [] {
    std::array<const char*, std::size(kFlagTexts)> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = kFlagTexts[i].text;
    return t;
  }();
  return FirstUnknownFlag(text, kTexts.data(), kTexts.size());
}

std::string FormatEchoFlags(uint32_t flags) {
  std::string out;
  for (const FlagText& f : kFlagTexts) {
    if ((flags & f.bit) == 0) continue;
    if (!out.empty()) out += ' ';
    out += f.text;
  }
  return out;
}

std::string EchoFlagsRefusal(uint32_t flags, bool outbound_defined) {
  if (flags & kEchoLongNames) return "Cannot use long filenames in DOS version!";
  if (flags & kEchoHpfsBoxes) return "Cannot use HPFS fileboxes in DOS version!";
  if (flags & kEchoLongBinkley) return "Cannot use long binkley outbound in DOS version!";
  if ((flags & kEchoBinkley) && !outbound_defined) {
    return "Binkley-style outbound directory isn't defined, cannot use it!";
  }
  return "";
}

}  // namespace corvel
