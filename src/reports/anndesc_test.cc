/*
 * Checks the widths read from "&K" and the chunks cut from short and long descriptions. The tables
 * run each row under SCOPED_TRACE, so a failure names its row, and the last test joins the chunks
 * again to compare them with the input.
 */
#include "reports/anndesc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvel {
namespace {

using Lines = std::vector<std::string>;

// Digits end at the first other character, so "(&K40)" gives 40. The search is case-sensitive:
// "&k12 &K3" gives 3.
TEST(DescWidthTest, WidthOfTheDescriptionMacro) {
  const struct {
    const char* line;
    int width;
  } cases[] = {
      {"&N &K12", 12},        {"&K", 255},    {"  &K", 255}, {"&Kr30", 30},
      {"&Kc7 tail", 7},       {"&Kl", 255},   {"&K0", 255},  {"(&K40)", 40},
      {"no macro here", 255}, {"&K999", 255}, {"&Kx5", 255}, {"&N20 &S5r &K45", 45},
      {"&k12 &K3", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(DescWidth(c.line), c.width);
  }
}

// In the row with two macro lines, width 8 takes "one two " and width 4 cuts "three" to "thre".
// The remaining "e four" goes on at 4, the width of the last macro line, as "e " and "four",
// although the LONGFILESTRING line would allow 255.
TEST(SplitDescriptionTest, ShortDescriptionWrapsByWidth) {
  const struct {
    const char* name;
    std::string desc;
    Lines file_lines;
    std::string long_line;
    Lines file_chunks, long_chunks;
  } cases[] = {
      {"chunk ends after a blank",
       "Very long description",
       {"&N &K12"},
       "   &K",
       {"Very long "},
       {"description"}},
      {"word longer than the width is cut",
       "Very long description",
       {"&N &K10"},
       "   &K",
       {"Very long "},
       {"descriptio", "n"}},
      {"fits the line", "Short one", {"&N &K40"}, "   &K", {"Short one"}, {}},
      {"empty description", "", {"&N &K40"}, "   &K", {""}, {}},
      {"two lines with the macro",
       "one two three four",
       {"&N &K8", "&S &K4"},
       "   &K",
       {"one two ", "thre"},
       {"e ", "four"}},
      {"lines without the macro take nothing",
       "alpha beta",
       {"&N", "   &K6", "--"},
       "&K",
       {"alpha "},
       {"beta"}},
      {"no FILESTRINGS macro: the LONGFILESTRING width",
       "alpha beta gamma",
       {"&N &S"},
       "  &K6",
       {},
       {"alpha ", "beta ", "gamma"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DescPieces p = SplitDescription(c.desc, "", c.file_lines, c.long_line);
    EXPECT_EQ(p.file_chunks, c.file_chunks);
    EXPECT_EQ(p.long_chunks, c.long_chunks);
  }
}

// In the last row, "second line here" starts with "secon" at width 5, and the rest continues at
// width 8 as "d line " and "here".
TEST(SplitDescriptionTest, LongDescriptionLines) {
  const struct {
    const char* name;
    std::string long_desc;
    Lines file_chunks, long_chunks;
  } cases[] = {
      {"one line each", "a\rb\rc\r", {"a"}, {"b", "c"}},
      {"last line without CR", "a\rb", {"a"}, {"b"}},
      {"no CR at all", "one line", {"one line"}, {}},
      {"empty line kept", "a\r\rc\r", {"a"}, {"", "c"}},
      {"CR LF ends", "a\r\nb\r\n", {"a"}, {"b"}},
      // First line: FILESTRINGS width 8; further lines start at the
      // LONGFILESTRING width 5 and go on at width 8.
      {"wide lines",
       "first line of it\rsecond line here\r",
       {"first "},
       {"line of ", "it", "secon", "d line ", "here"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DescPieces p =
        SplitDescription("short one is not shown", c.long_desc, {"&N &K8"}, "    &K5");
    EXPECT_EQ(p.file_chunks, c.file_chunks);
    EXPECT_EQ(p.long_chunks, c.long_chunks);
  }
}

// The text has 1490 characters, far more than one line holds, so nearly all of it passes through
// long_chunks.
TEST(SplitDescriptionTest, NothingIsLostOfALongText) {
  std::string desc;
  for (int i = 0; i < 200; ++i) desc += "word" + std::to_string(i) + " ";
  const DescPieces p = SplitDescription(desc, "", {"&N &K30"}, "  &K");
  std::string joined;
  for (const std::string& s : p.file_chunks) joined += s;
  for (const std::string& s : p.long_chunks) {
    // The bound is 30 and not 255 because continuation lines use the FILESTRINGS width.
    EXPECT_LE(s.size(), 30u);
    joined += s;
  }
  EXPECT_EQ(joined, desc);
}

}  // namespace
}  // namespace corvel
