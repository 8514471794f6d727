/*
 * Checks Format against tables of format string, arguments and exact expected text, covering
 * numbers, justified texts and argument order. Check runs each table and goes on after a mismatch.
 * The length test calls Format directly, since there mostly the size of the result matters.
 */
#include "core/format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvel {
namespace {

// Rows rely on the implicit constructors of FormatArg: 42 becomes a number cell and "ab" a text
// cell.
struct Case {
  std::string fmt;
  std::vector<FormatArg> args;
  std::string out;
};

// The streamed format string tells which row of a table failed.
void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(Format(c.fmt, c.args), c.out) << c.fmt;
}

// For "%v", 1023 is 31 * 32 + 31, hence two digits of value 31, each written 'v'.
TEST(FormatTest, Numbers) {
  Check({
      {"%d", {42}, "42"},
      {"%d", {-42}, "-42"},
      {"%05d", {42}, "00042"},
      {"%5d", {42}, "   42"},
      {"%-5d|", {42}, "42   |"},
      {"%+d", {42}, "+42"},
      {"%+d", {0}, "0"},
      {"%+d", {-3}, "-3"},
      {"%02d", {2026}, "26"},  // right-justified keeps the last digits
      {"%-2d", {2026}, "20"},
      {"%d", {int32_t{INT32_MIN}}, "-2147483648"},
      {"%x", {255}, "ff"},
      {"%X", {255}, "FF"},
      {"%08x", {0xABCu}, "00000abc"},
      {"%x", {-1}, "ffffffff"},
      {"%o", {8}, "10"},
      {"%v", {1023}, "vv"},
      {"%V", {1023}, "VV"},
      {"%v", {0}, "0"},
      {"%c%c%c", {'a', 0x141, 'c'}, "aAc"},  // low byte only
  });
}

// The text holding a NUL is built with its length of 7, because a plain literal would end at the
// NUL. An odd gap puts the extra blank in front: "ab" centred in 5 gets two before and one after.
TEST(FormatTest, TextsAndJustification) {
  const std::string name14 = "ABCDEFGHIJ.ZIP";
  Check({
      {"%s", {"ab"}, "ab"},
      {"[%-5s]", {"ab"}, "[ab   ]"},
      {"[%5s]", {"ab"}, "[   ab]"},
      {"[%=5s]", {"ab"}, "[  ab ]"},
      {"[%=6s]", {"ab"}, "[  ab  ]"},
      {"[%-=5s]", {"ab"}, "[  ab ]"},  // centre overrides left
      {"[%=3s]", {"abcdef"}, "[abcdef]"},
      {"%-12s", {name14}, "ABCDEFGHIJ.Z"},
      {"%12s", {name14}, "CDEFGHIJ.ZIP"},
      {"[%-05d]", {42}, "[42   ]"},  // the fill is chosen right after '%'
      {"[%+05d]", {42}, "[  +42]"},
      {"%S|", {std::string("abc\0def", 7)}, "abc|"},
      {"%s|", {std::string("abc\0def", 7)}, std::string("abc\0def|", 8)},
      {"%s", {""}, ""},
      {"[%5s]", {""}, "[     ]"},
  });
}

// An index moves the counter for what follows: "%1#s %s" reads cells 1 and 2.
TEST(FormatTest, LiteralsAndArgumentOrder) {
  Check({
      {"no conversions", {}, "no conversions"},
      {"100%%", {}, "100%"},
      {"%5%|%d", {7}, "%|7"},  // '%' uses no argument and no width
      {"%s=%d", {"n", 3}, "n=3"},
      {"%1#s %0#s", {"a", "b"}, "b a"},
      {"%1#s %s", {"a", "b", "c"}, "b c"},  // the index continues from there
      {"%2#d|%0#s", {"x", 1, 2}, "2|x"},
      {"%-8#s|", {"a", "b", "c", "d", "e", "f", "g", "h", "i"}, "i|"},  // flags dropped
      {"%q%s", {"a", "b"}, "b"},  // unknown letter: empty, argument used
      {"end%", {}, "end"},
      {"%d %s", {}, "0 "},  // missing arguments
      {"%d", {"text"}, "0"},
      {"%s", {5}, ""},
  });
}

// "ab%400s" builds 402 characters before the cut, and the huge width is clamped to 1000 while its
// digits are read.
TEST(FormatTest, ResultStopsAt255) {
  std::string long_text(300, 'x');
  EXPECT_EQ(Format("%s", {long_text}), std::string(255, 'x'));
  EXPECT_EQ(Format("ab%400s", {"c"}).size(), 255u);
  EXPECT_EQ(Format(std::string(300, '-'), {}).size(), 255u);
  // A huge width neither overflows nor hangs.
  EXPECT_EQ(Format("%99999999999999999999d", {1}).size(), 255u);
}

}  // namespace
}  // namespace corvel
