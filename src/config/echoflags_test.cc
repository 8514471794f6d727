/*
 * Checks parsing, writing and refusal of file echo flags, first by single cases and then by a
 * round trip over all 32 bits. The round trip ties the table to the constants: a flag without a
 * table entry, or with a wrong bit, fails there.
 */
#include "config/echoflags.h"

#include <gtest/gtest.h>

#include <string>

namespace corvel {
namespace {

TEST(EchoFlagsTest, ParseFindsTextsAnywhere) {
  struct Case {
    const char* text;
    uint32_t want;
  } cases[] = {
      {"", 0},
      {"+H", kEchoHold},
      {"+H+B", kEchoHold | kEchoBinkley},
      {"junk +a xx+u", kEchoAnnounce | kEchoDupeCheck},
      {"-Q", kEchoKeepEmpty},
      {"+Q", 0},
      {"H B P", 0},
      {"+V +J +K +F", kEchoKeepCounter | kEchoLongNames | kEchoLongBinkley | kEchoHpfsBoxes},
      {"-J", kEchoShortNames},
      {"+J-J", kEchoLongNames | kEchoShortNames},
  };
  for (const Case& c : cases) {
    // Starts with all bits set, so a parser that only added bits to the old value would fail.
    uint32_t flags = 0xFFFFFFFFu;
    EXPECT_TRUE(ParseEchoFlags(c.text, &flags));
    EXPECT_EQ(flags, c.want) << c.text;
  }
}

TEST(EchoFlagsTest, FormatUsesTableOrder) {
  EXPECT_EQ(FormatEchoFlags(0), "");
  EXPECT_EQ(FormatEchoFlags(kEchoKeepCounter | kEchoHold | kEchoKeepEmpty), "+H -Q +V");
  // Unused bits 5 and 20 are not written.
  EXPECT_EQ(FormatEchoFlags((1u << 5) | (1u << 20) | kEchoPassthrough), "+P");
}

TEST(EchoFlagsTest, RoundTripOfEveryFlag) {
  const std::string all = "+H +N +D +C +I +P +B +K +F +T +A +U +L +O +Z +W +G +M +S -Q +X +J +V -J";
  uint32_t flags = 0;
  ASSERT_TRUE(ParseEchoFlags(all, &flags));
  // Bits 0 to 25 are 0x03FFFFFF; without bit 5 (0x20) and bit 20 (0x100000) that leaves
  // 0x03EFFFDF.
  EXPECT_EQ(flags, 0x03EFFFDFu);
  EXPECT_EQ(FormatEchoFlags(flags), all);
  for (int bit = 0; bit < 32; ++bit) {
    uint32_t one = 1u << bit;
    uint32_t back = 0;
    ParseEchoFlags(FormatEchoFlags(one), &back);
    // An unused bit is written as "" and so reads back as 0, which the mask expects too.
    EXPECT_EQ(back, one & 0x03EFFFDFu) << bit;
  }
}

TEST(EchoFlagsTest, RefusalsInReaderOrder) {
  EXPECT_EQ(EchoFlagsRefusal(kEchoHold | kEchoAnnounce, false), "");
  // Contradicting +J and -J are no reason for refusal.
  EXPECT_EQ(EchoFlagsRefusal(kEchoLongNames | kEchoShortNames, false), "");
  EXPECT_EQ(EchoFlagsRefusal(kEchoLongNames | kEchoHpfsBoxes, true),
            "Cannot use HPFS fileboxes in DOS version!");
  // Both flags are refusable; the HPFS message shows that +F is tested first.
  EXPECT_EQ(EchoFlagsRefusal(kEchoHpfsBoxes | kEchoLongBinkley, true),
            "Cannot use HPFS fileboxes in DOS version!");
  EXPECT_EQ(EchoFlagsRefusal(kEchoLongBinkley, true),
            "Cannot use long binkley outbound in DOS version!");
  EXPECT_EQ(EchoFlagsRefusal(kEchoBinkley, false),
            "Binkley-style outbound directory isn't defined, cannot use it!");
  EXPECT_EQ(EchoFlagsRefusal(kEchoBinkley, true), "");
}

}  // namespace
}  // namespace corvel
