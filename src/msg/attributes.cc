/*
 * Maps upper-case words to an area kind and to message attribute bits. One table holds both bit
 * layouts, so the matching code is shared and the area kind only picks the column.
 */
#include "msg/attributes.h"

#include "core/strutil.h"

namespace corvel {

namespace {

struct AttributeWord {
  const char* short_word;
  const char* long_word;
  uint32_t fts_bit;
  // Zero means the word has no JAM bit: RCV is still recognised but adds nothing.
  uint32_t jam_bit;
};

constexpr AttributeWord kAttributeWords[] = {
    {"PVT", "PRIVATE", 0x0001, 0x00000004},
    {"CRA", "CRASH", 0x0002, 0x00000100},
    {"RCV", "RECEIVED", 0x0004, 0},
    {"SNT", "SENT", 0x0008, 0x00000010},
    {"F/A", "FILEATTACH", 0x0010, 0x00002000},
    {"TRA", "TRANSIT", 0x0020, 0x00000002},
    {"ORP", "ORPHAN", 0x0040, 0x00040000},
    {"K/S", "KILLSENT", 0x0080, 0x00000020},
    {"LOC", "LOCAL", 0x0100, 0x00000001},
    {"HLD", "HOLD", 0x0200, 0x00000080},
    {"FRQ", "FREQ", 0x0800, 0x00001000},
};

}  // namespace

AreaKind AreaKindFromWord(const std::string& word) {
  if (word == "OPUS") return AreaKind::kOpus;
  if (word == "FTS") return AreaKind::kFts;
  if (word == "PKT") return AreaKind::kPkt;
  if (word == "JAM") return AreaKind::kJam;
  return AreaKind::kText;
}

uint32_t ParseAttributes(const std::string& words, AreaKind kind) {
  uint32_t bits = 0;
  const int n = WordCount(words);
  for (int i = 1; i <= n; ++i) {
    const std::string w = WordAt(words, i);
    for (const AttributeWord& a : kAttributeWords) {
      if (w == a.short_word || w == a.long_word) {
        // OR makes repeated words harmless. PRIVATE CRASH gives 0x0001 | 0x0002 = 0x0003 for kFts
        // and 0x00000104 for kJam.
        bits |= kind == AreaKind::kJam ? a.jam_bit : a.fts_bit;
        break;
      }
    }
  }
  return bits;
}

}  // namespace corvel
