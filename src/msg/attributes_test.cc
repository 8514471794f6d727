/*
 * Runs each table row through ParseAttributes for all five area kinds, expecting one value for the
 * four that share the FTS bits and another for JAM, then checks the area kind words.
 */
#include "msg/attributes.h"

#include <gtest/gtest.h>

namespace corvel {
namespace {

TEST(ParseAttributesTest, BothBitSets) {
  struct Case {
    const char* words;
    uint32_t fts;
    uint32_t jam;
  };
  // Together the rows use all eleven attribute words in both short and long form, so a new table
  // entry needs both forms added here.
  const Case cases[] = {
      {"PVT", 0x0001, 0x00000004},
      {"PRIVATE CRASH", 0x0003, 0x00000104},
      {"RCV RECEIVED", 0x0004, 0},  // no JAM bit
      {"SNT F/A TRA", 0x0038, 0x00002012},
      {"ORPHAN K/S LOC", 0x01C0, 0x00040021},
      {"HLD FRQ", 0x0A00, 0x00001080},
      {"KILLSENT LOCAL HOLD FILEATTACH TRANSIT FREQ SENT ORP CRA",
       0x0080 | 0x0100 | 0x0200 | 0x0010 | 0x0020 | 0x0800 | 0x0008 | 0x0040 | 0x0002,
       0x20 | 0x1 | 0x80 | 0x2000 | 0x2 | 0x1000 | 0x10 | 0x40000 | 0x100},
      // Unknown words are ignored; words repeat without harm.
      {"PVT BOGUS PVT  K/S", 0x0081, 0x00000024},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    // Streaming the words names the failing row, and EXPECT lets the remaining rows run.
    EXPECT_EQ(ParseAttributes(c.words, AreaKind::kFts), c.fts) << c.words;
    EXPECT_EQ(ParseAttributes(c.words, AreaKind::kOpus), c.fts) << c.words;
    EXPECT_EQ(ParseAttributes(c.words, AreaKind::kPkt), c.fts) << c.words;
    EXPECT_EQ(ParseAttributes(c.words, AreaKind::kText), c.fts) << c.words;
    EXPECT_EQ(ParseAttributes(c.words, AreaKind::kJam), c.jam) << c.words;
  }
}

TEST(ParseAttributesTest, KindWords) {
  EXPECT_EQ(AreaKindFromWord("TEXT"), AreaKind::kText);
  EXPECT_EQ(AreaKindFromWord("OPUS"), AreaKind::kOpus);
  EXPECT_EQ(AreaKindFromWord("FTS"), AreaKind::kFts);
  EXPECT_EQ(AreaKindFromWord("PKT"), AreaKind::kPkt);
  EXPECT_EQ(AreaKindFromWord("JAM"), AreaKind::kJam);
  // Neither SQUISH nor TEXT is matched by name; both reach the kText fallback.
  EXPECT_EQ(AreaKindFromWord("SQUISH"), AreaKind::kText);
}

}  // namespace
}  // namespace corvel
