// Message destinations of a template and the attribute words of its
// ATTRIBUTES line.
#ifndef CORVEL_MSG_ATTRIBUTES_H_
#define CORVEL_MSG_ATTRIBUTES_H_

#include <cstdint>
#include <string>

namespace corvel {

// The third word of AREAPATH; the values are the stored kind bytes.
enum class AreaKind : uint8_t { kText = 0, kOpus = 1, kFts = 2, kPkt = 3, kJam = 4 };

// The kind named by word (upper case expected); any other word is kText.
AreaKind AreaKindFromWord(const std::string& word);

// The bits of the blank-separated attribute words in words (upper case
// expected: "PVT", "PRIVATE", "K/S", ...). Unknown words are ignored. kJam
// gives the JAM bit set, every other kind the FTS-1 bits of *.MSG files and
// packed messages.
uint32_t ParseAttributes(const std::string& words, AreaKind kind);

}  // namespace corvel

#endif  // CORVEL_MSG_ATTRIBUTES_H_
