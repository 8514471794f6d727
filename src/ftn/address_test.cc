/*
 * Runs the address functions over tables of texts and wanted values: reading into numbers,
 * writing, completing, expanding lists, matching masks, ordering, and the strict check of
 * definition texts. The functions hold no state, so rows and tests do not depend on each other.
 * Where a loop sets a trace or streams a text after a check, that names the failing row.
 */
#include "ftn/address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace corvel {
namespace {

TEST(AddressTest, ReadsParts) {
  // The lenient reader accepts every row. "2:5020/1.5.7" is cut at the first dot, and the rest,
  // "5.7", is no number and reads as 0. A number beyond 16 bits is reduced: 70000 - 65536 = 4464,
  // and "-1", with all bits set, gives 65535.
  struct Case {
    const char* text;
    uint16_t zone, net, node, point;
  } cases[] = {
      {"2:5020/1.5", 2, 5020, 1, 5},
      {"2:5020/1", 2, 5020, 1, 0},
      {"2:5020/1.0", 2, 5020, 1, 0},
      {"5020/1", 0, 5020, 1, 0},
      {"1", 0, 0, 1, 0},
      {".5", 0, 0, 0, 5},
      {"3.1", 0, 0, 3, 1},
      {"2:5020", 2, 5020, 0, 0},
      {"2:5020/", 2, 5020, 0, 0},
      {"2:5020/1@fidonet", 2, 5020, 1, 0},
      {"2:5020/1.5@fidonet", 2, 5020, 1, 5},
      {"2:5020/1@fido.net", 2, 5020, 1, 0},  // a dot in the domain is no point
      {"1@fidonet", 0, 0, 1, 0},
      {"2:5020/70000.65536", 2, 5020, 4464, 0},  // low 16 bits
      {"65535:65535/65535.65535", 65535, 65535, 65535, 65535},
      {" 2: 5020/ 1. 7", 2, 5020, 1, 7},  // leading blanks skipped
      {"x:y/z.w", 0, 0, 0, 0},
      {"2:50a0/1", 2, 0, 1, 0},
      {"2:5020/1.5.7", 2, 5020, 1, 0},
      {"", 0, 0, 0, 0},
      {"DEFAULT", 0, 0, 0, 0},
      {"-1:1/1", 65535, 1, 1, 0},
      {"2:99999999999/1", 2, 0, 1, 0},     // beyond 32 bits: no number
      {"2:123456789/1", 2, 52501, 1, 0},   // nine digits: low 16 bits
      {"2:2147483647/1", 2, 65535, 1, 0},  // the largest number
      {"2:2147483648/1", 2, 0, 1, 0},      // beyond it: no number
      {"2:000005020/1", 2, 5020, 1, 0},    // leading zeros
      {"2:+5020/1", 2, 5020, 1, 0},        // a sign
      {"2:5020 /1", 2, 0, 1, 0},           // a blank after the digits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ZoneOf(c.text), c.zone);
    EXPECT_EQ(NetOf(c.text), c.net);
    EXPECT_EQ(NodeOf(c.text), c.node);
    EXPECT_EQ(PointOf(c.text), c.point);
    const FtnAddress p = FtnAddress::Parse(c.text);
    EXPECT_EQ(p, (FtnAddress{c.zone, c.net, c.node, c.point}));
    // IsZero cannot tell an unreadable text such as "x:y/z.w" from a written 0:0/0.0.
    EXPECT_EQ(p.IsZero(), c.zone == 0 && c.net == 0 && c.node == 0 && c.point == 0);
    // The canonical text reads back to the same value.
    EXPECT_EQ(FtnAddress::Parse(p.Text()), p);
    // The short form has no point, so only that part comes back as 0.
    EXPECT_EQ(FtnAddress::Parse(p.Text3D()), (FtnAddress{c.zone, c.net, c.node, 0}));
  }
}

TEST(AddressTest, WritesValues) {
  struct Case {
    FtnAddress a;
    const char* four_d;
    const char* three_d;
  } cases[] = {
      {{2, 5020, 1, 0}, "2:5020/1.0", "2:5020/1"},
      {{2, 5020, 1, 5}, "2:5020/1.5", "2:5020/1"},
      {{0, 0, 0, 0}, "0:0/0.0", "0:0/0"},
      {{65535, 65535, 65535, 65535}, "65535:65535/65535.65535", "65535:65535/65535"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.Text(), c.four_d);
    EXPECT_EQ(c.a.Text3D(), c.three_d);
    EXPECT_EQ(c.a.Text(), FormatAddress(c.a.zone, c.a.net, c.a.node, c.a.point));
  }
}

TEST(AddressTest, Formats) {
  EXPECT_EQ(FormatAddress(2, 5020, 1, 0), "2:5020/1.0");
  EXPECT_EQ(FormatAddress(0, 0, 0, 0), "0:0/0.0");
  EXPECT_EQ(FormatAddress(65535, 65535, 65535, 65535), "65535:65535/65535.65535");
  // Both forms go through the numbers, so leading zeros and the domain vanish and a missing zone
  // is written as 0.
  struct Case {
    const char* text;
    const char* four_d;
    const char* three_d;
  } cases[] = {
      {"2:5020/1.5", "2:5020/1.5", "2:5020/1"},         {"2:5020/1", "2:5020/1.0", "2:5020/1"},
      {"2:05020/007.00", "2:5020/7.0", "2:5020/7"},     {"5020/1", "0:5020/1.0", "0:5020/1"},
      {"2:5020/1.5@fidonet", "2:5020/1.5", "2:5020/1"}, {"1:70000/1", "1:4464/1.0", "1:4464/1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeAddress(c.text), c.four_d) << c.text;
    EXPECT_EQ(Format3D(c.text), c.three_d) << c.text;
  }
}

TEST(AddressTest, CompletesPartialAddresses) {
  // A part left out comes from the base, except the point: "5030/2" takes only zone 2, ".7" takes
  // zone, net and node, and "5" on 2:5020/1.9 gives point 0, not 9.
  struct Case {
    const char* base;
    const char* partial;
    const char* want;
  } cases[] = {
      {"2:5020/1.0", "0", "2:5020/0.0"},  // spelt node 0 stays 0
      {"2:5020/1.0", "", "2:5020/1.0"},
      {"2:5020/1.0", "00", "2:5020/1.0"},  // only the text "0" keeps node 0
      {"2:5020/1.0", "2:5020/0", "2:5020/0.0"},
      {"2:5020/1.0", "2:5020/0.3", "2:5020/0.3"},
      {"2:5020/1.0", "3", "2:5020/3.0"},
      {"2:5020/1.0", ".7", "2:5020/1.7"},
      {"2:5020/1.0", "3.1", "2:5020/3.1"},
      {"2:5020/1.0", "5030/2", "2:5030/2.0"},
      {"2:5020/1.0", "1:1/1.1", "1:1/1.1"},
      {"2:5020/1.9", "5", "2:5020/5.0"},  // the point never comes from the base
      {"2:5020/1.9", "2:5020/1", "2:5020/1.0"},
      {"2:5020/100", "5020/1", "2:5020/1.0"},
      {"2:5020/1", "2:5020/1.5@fidonet", "2:5020/1.5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompleteAddress(c.base, c.partial), c.want) << c.base << " + " << c.partial;
  }
}

TEST(AddressTest, ExpandsLists) {
  // Each word builds on the result before it. In "2 3.1 .7" the last word takes node 3 from 3.1,
  // giving 2:5020/3.7; after 5030/2 the words 3 and 0 stay in net 5030. A zone missing from the
  // first word stays 0 until a later word writes one. The trailing blank belongs to the result.
  struct Case {
    const char* list;
    std::string want;
  } cases[] = {
      {"2:5020/1 2 3.1 .7", "2:5020/1.0 2:5020/2.0 2:5020/3.1 2:5020/3.7 "},
      {"", ""},
      {"  \t\r\n ", ""},
      {"2:5020/1", "2:5020/1.0 "},
      {"2:5020/1\t5030/2\r\n3  0", "2:5020/1.0 2:5030/2.0 2:5030/3.0 2:5030/0.0 "},
      {"5020/1 2", "0:5020/1.0 0:5020/2.0 "},
      {"2:5020/1.5 .6 1:1/1 2", "2:5020/1.5 2:5020/1.6 1:1/1.0 1:1/2.0 "},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandAddressList(c.list), c.want) << c.list;
}

TEST(AddressTest, LongListIsNotCut) {
  std::string list = "2:5020/1";
  std::string want = "2:5020/1.0 ";
  // Each of the 40 four-digit nodes adds 14 characters to the 11 of the first address, 571 in all.
  for (int node = 1000; node < 1040; ++node) {
    const std::string n = std::to_string(node);
    list.append(" ").append(n);
    want.append("2:5020/").append(n).append(".0 ");
  }
  // Makes sure the wanted text really is longer than 255 characters; with a shorter one a cut at
  // that length would go unnoticed.
  ASSERT_GT(want.size(), 255u);
  EXPECT_EQ(ExpandAddressList(list), want);
}

TEST(AddressTest, MatchesMasks) {
  // Each part text must match as a whole: "2:*" refuses zone 20, and "50?0" needs exactly four
  // characters, so 502 and 50200 fail. A part missing from the mask matches anything; a part
  // missing from the address is an empty text, which ".0" does not match.
  struct Case {
    const char* mask;
    const char* address;
    bool match;
  } cases[] = {
      {"*", "2:5020/1.0", true},
      {"*", "", true},
      {"*", "anything", true},
      {"2:*", "2:5020/1.0", true},
      {"2:*", "1:5020/1.0", false},
      {"2:*", "20:5020/1.0", false},
      {"2:50?0/*", "2:5020/1.0", true},
      {"2:50?0/*", "2:502/1.0", false},
      {"2:50?0/*", "2:50200/1.0", false},
      {"2:5020/1", "2:5020/1.5", true},  // empty point part is "*"
      {"2:5020/1", "2:5020/10.0", false},
      {"2:5020/1*", "2:5020/10.0", true},
      {"2:5020/1*", "2:5020/1.0", true},
      {"2:5020/1*", "2:5021/1.0", false},
      {"2:5020/1.0", "2:5020/1.5", false},
      {"2:5020/1.0", "2:5020/1", false},  // texts are compared, not numbers
      {"*:*/*.*", "1:2/3.4", true},
      {"2:5020/1.*", "2:5020/1.0@fidonet", true},
      {"2:*/*.0", "2:5020/1.3", false},
      {"?:*", "12:1/1.0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddressMatches(c.mask, c.address), c.match) << c.mask << " ~ " << c.address;
  }
}

TEST(AddressTest, SortsByNumbers) {
  std::vector<std::string> list = {"2:5020/10.0", "2:5020/9.0", "1:5020/100.0", "2:5020/9.1",
                                   "2:463/1.0"};
  // As texts, 2:5020/10.0 would sort before 2:5020/9.0, because '1' comes before '9'; parsing
  // first compares 10 with 9.
  std::sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
    return FtnAddress::Parse(a) < FtnAddress::Parse(b);
  });
  EXPECT_EQ(list, (std::vector<std::string>{"1:5020/100.0", "2:463/1.0", "2:5020/9.0", "2:5020/9.1",
                                            "2:5020/10.0"}));
  // Each part outranks all after it, whatever their size.
  const FtnAddress ordered[] = {{0, 0, 0, 0},    {0, 0, 0, 65535}, {0, 0, 1, 0},
                                {0, 1, 0, 0},    {1, 0, 0, 0},     {1, 65535, 65535, 65535},
                                {65535, 0, 0, 0}};
  // Neighbours are enough, since the order is transitive; the reverse comparison must fail for
  // each pair.
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(ordered[i], ordered[i + 1]) << ordered[i].Text();
    EXPECT_NE(ordered[i], ordered[i + 1]);
    EXPECT_FALSE(ordered[i + 1] < ordered[i]);
  }
}

TEST(AddressTest, TellsFtnAddressTexts) {
  // The strict check refuses texts that Parse would still read: "2:5020" lacks its node,
  // "2:5020/000001" has more than five digits, and "0:5020/1" has a zone below 1. A net of 0 is
  // allowed, as in "4:0/1". A text good as a whole address is also good as a link word, but not
  // the other way round.
  struct Case {
    const char* text;
    bool whole;    // as a whole address (ADDRESS, AKA)
    bool partial;  // as a link word, completed against another address
  };
  const Case kCases[] = {
      {"2:5020/1000", true, true},
      {"2:5020/1000.1", true, true},
      {"2:5020/1000.0@fidonet", true, true},
      {"4:0/1", true, true},
      {"65535:65535/65535.65535", true, true},
      {"5020/1", false, true},
      {"1", false, true},
      {"0", false, true},
      {"3.1", false, true},
      {".7", false, true},
      {"foo", false, false},
      {"", false, false},
      {"2:5020", false, false},
      {"2:5020/1x0", false, false},
      {"2:50x20/2000", false, false},
      {"2:5020/10x0", false, false},
      {"2:5020/", false, false},
      {"2:/1", false, false},
      {":5020/1", false, false},
      {"0:5020/1", false, false},
      {"2:65536/1", false, false},
      {"2:5020/1.", false, false},
      {"2:5020/1.2.3", false, false},
      {"2:5020/1@", false, false},
      {"2:5020/1 x", false, false},
      {"-1", false, false},
      {"2:5020/000001", false, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(IsFtnAddressText(c.text, true), c.whole) << c.text;
    EXPECT_EQ(IsFtnAddressText(c.text, false), c.partial) << c.text;
  }
  // The message only joins the text and a fixed ending; it does not check the text itself.
  EXPECT_EQ(NotAnAddressMessage("2:5020"), "2:5020 is not an FTN address");
}

}  // namespace
}  // namespace corvel
