// File echo flags: a 32-bit set written as two-character texts (+H, +B, -Q ...).
#ifndef CORVEL_CONFIG_ECHOFLAGS_H_
#define CORVEL_CONFIG_ECHOFLAGS_H_

#include <cstdint>
#include <string>

namespace corvel {

// Bits 5 and 20 are not used.
constexpr uint32_t kEchoHold = 1u << 0;          // +H
constexpr uint32_t kEchoNormal = 1u << 1;        // +N
constexpr uint32_t kEchoDirect = 1u << 2;        // +D
constexpr uint32_t kEchoCrash = 1u << 3;         // +C
constexpr uint32_t kEchoImmediate = 1u << 4;     // +I
constexpr uint32_t kEchoPassthrough = 1u << 6;   // +P
constexpr uint32_t kEchoBinkley = 1u << 7;       // +B
constexpr uint32_t kEchoLongBinkley = 1u << 8;   // +K (refused by the readers)
constexpr uint32_t kEchoHpfsBoxes = 1u << 9;     // +F (refused by the readers)
constexpr uint32_t kEchoTMailBoxes = 1u << 10;   // +T
constexpr uint32_t kEchoAnnounce = 1u << 11;     // +A
constexpr uint32_t kEchoDupeCheck = 1u << 12;    // +U
constexpr uint32_t kEchoReplaces = 1u << 13;     // +L
constexpr uint32_t kEchoSortList = 1u << 14;     // +O
constexpr uint32_t kEchoPassive = 1u << 15;      // +Z
constexpr uint32_t kEchoTwoWay = 1u << 16;       // +W
constexpr uint32_t kEchoMagic = 1u << 17;        // +G
constexpr uint32_t kEchoArchiveDesc = 1u << 18;  // +M
constexpr uint32_t kEchoShortDesc = 1u << 19;    // +S
constexpr uint32_t kEchoKeepEmpty = 1u << 21;    // -Q
constexpr uint32_t kEchoOwnDomain = 1u << 22;    // +X
constexpr uint32_t kEchoLongNames = 1u << 23;    // +J
constexpr uint32_t kEchoKeepCounter = 1u << 24;  // +V
constexpr uint32_t kEchoShortNames = 1u << 25;   // -J: never long names (LONGFILENAMES)

// Sets *flags to every flag whose text occurs anywhere in text (compared
// without regard to case; blanks between flags are not needed, other text is
// ignored). Parsing itself cannot fail: the refusals of +J, +F, +K and +B
// belong to the readers, whose messages differ. Always true.
bool ParseEchoFlags(const std::string& text, uint32_t* flags);

// FirstUnknownFlag (config/flagtable.h) with the file echo flags.
std::string FirstUnknownEchoFlag(const std::string& text);

// The texts of the set flags in table order, separated by one blank.
std::string FormatEchoFlags(uint32_t flags);

// The refusal of a file echo definition's flags, in the order the file echo
// reader checks them ("" when none applies). outbound_defined: OUTBOUND given.
std::string EchoFlagsRefusal(uint32_t flags, bool outbound_defined);

}  // namespace corvel

#endif  // CORVEL_CONFIG_ECHOFLAGS_H_
