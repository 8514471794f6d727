/*
 * Checks the text, number, path and mask helpers, mostly with tables of inputs and expected
 * results, where a trace or message names the failing case. Some tests go further and try every
 * byte value or every combination of word numbers against a separately computed answer. The
 * environment tests share a fixture that sets variables for the whole process and removes them
 * after each test.
 */
#include "core/strutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace corvel {
namespace {

// Takes cp866 codes as numbers, so the tests do not depend on the encoding of the source file.
std::string Bytes(std::initializer_list<int> codes) {
  std::string s;
  for (int c : codes) s += static_cast<char>(c);
  return s;
}

TEST(StrUtilTest, CharacterClasses) {
  for (char c : {'\t', '\n', '\r', ' '}) EXPECT_TRUE(IsSeparator(c)) << int(c);
  // A vertical tab is white space to the C library, but it does not separate words here.
  for (char c : {'a', '\0', '\v', '_'}) EXPECT_FALSE(IsSeparator(c)) << int(c);
  EXPECT_TRUE(IsDigit('0'));
  EXPECT_TRUE(IsDigit('9'));
  EXPECT_FALSE(IsDigit('a'));
  EXPECT_TRUE(IsHighChar(static_cast<char>(0x80)));
  // 0x7F and 0x80 are the two sides of the boundary.
  EXPECT_FALSE(IsHighChar(0x7F));
  EXPECT_TRUE(IsAlphanumeric(""));
  EXPECT_TRUE(IsAlphanumeric("Fido2000"));
  EXPECT_FALSE(IsAlphanumeric("FIDO_DIR"));
  EXPECT_FALSE(IsAlphanumeric("a b"));
  EXPECT_FALSE(IsAlphanumeric(Bytes({0xA0})));  // Cyrillic is not A-Z
}

// Every character is mapped by UpCaseChar as the cp866 rules say, and
// LoCaseChar undoes exactly the upper-case letters.
TEST(StrUtilTest, CaseConversionCoversCodePage) {
  // The counter is an int so that it can pass 255 and end the loop.
  for (int b = 0; b < 256; ++b) {
    int up = b;
    if (b >= 'a' && b <= 'z') up = b - 32;
    if (b >= 0xA0 && b <= 0xAF) up = b - 0x20;
    if (b >= 0xE0 && b <= 0xEF) up = b - 0x50;
    if (b == 0xF1 || b == 0xF3 || b == 0xF5 || b == 0xF7) up = b - 1;
    EXPECT_EQ(static_cast<unsigned char>(UpCaseChar(static_cast<char>(b))), up) << b;
    // Only bytes that have an upper-case form are tried in reverse. For 'A', up equals b, yet
    // LoCaseChar rightly gives 'a', so an unconditional comparison would fail.
    if (up != b) {
      EXPECT_EQ(static_cast<unsigned char>(LoCaseChar(static_cast<char>(up))), b) << b;
    }
  }
  // Characters that are not letters stay as they are.
  for (int b : {0x30, 0x40, 0xB0, 0xF8, 0xFF}) {
    // Most of these lie just outside a letter range: 0x40 before 'A', 0xB0 after the block from
    // 0xA0 to 0xAF, and 0xF8 after the last of the pairs.
    EXPECT_EQ(static_cast<unsigned char>(LoCaseChar(static_cast<char>(b))), b) << b;
  }
}

TEST(StrUtilTest, CaseOfTexts) {
  // ёлка -> ЁЛКА; Я -> я.
  EXPECT_EQ(UpperCase(Bytes({0xF1, 0xAB, 0xAA, 0xA0})), Bytes({0xF0, 0x8B, 0x8A, 0x80}));
  EXPECT_EQ(LowerCase(Bytes({0x9F})), Bytes({0xEF}));
  EXPECT_EQ(UpperCase("Hello, World 1"), "HELLO, WORLD 1");
  EXPECT_EQ(LowerCase("Hello, World 1"), "hello, world 1");
  // Capitals inside a word are lowered, while the tab and the double blank come through unchanged.
  EXPECT_EQ(CapitalizeWords("the QUICK\tbrown  fOX"), "The Quick\tBrown  Fox");
  // Only the first byte differs, 0xAF becoming 0x8F; the others are lower case already.
  EXPECT_EQ(CapitalizeWords(Bytes({0xAF, 0xE0, 0xA8, 0xA2, 0xA5, 0xE2})),
            Bytes({0x8F, 0xE0, 0xA8, 0xA2, 0xA5, 0xE2}));  // Привет
}

TEST(StrUtilTest, Transliterate) {
  // Привет, Ёж! -> Priwet, Ev!
  EXPECT_EQ(Transliterate(Bytes({0x8F, 0xE0, 0xA8, 0xA2, 0xA5, 0xE2, ',', ' ', 0xF0, 0xA6, '!'})),
            "Priwet, Ev!");
  // The full rows map onto each other in order.
  std::string cyr;
  // The order matters: 0xF0 has to follow 0x85, and 0xF1 has to follow 0xA5, for the 66 bytes to
  // line up with the Latin text expected below.
  for (int c = 0x80; c <= 0x85; ++c) cyr += static_cast<char>(c);
  cyr += static_cast<char>(0xF0);
  for (int c = 0x86; c <= 0x9F; ++c) cyr += static_cast<char>(c);
  for (int c = 0xA0; c <= 0xA5; ++c) cyr += static_cast<char>(c);
  cyr += static_cast<char>(0xF1);
  for (int c = 0xA6; c <= 0xAF; ++c) cyr += static_cast<char>(c);
  for (int c = 0xE0; c <= 0xEF; ++c) cyr += static_cast<char>(c);
  EXPECT_EQ(Transliterate(cyr),
            "ABWGDEEVZIJKLMNOPRSTUFHC^({)YX_@Qabwgdeevzijklmnoprstufhc^({)yx_@q");
  // Other high characters (pseudo-graphics, Ukrainian letters) stay.
  EXPECT_EQ(Transliterate(Bytes({0xB0, 0xF2, 0xF7})), Bytes({0xB0, 0xF2, 0xF7}));
}

TEST(StrUtilTest, LinesWithAndWithoutTheirEnds) {
  // The expected views point at string literals, which last as long as the program. An empty text
  // has no line, whereas a single LF makes one empty line.
  struct Case {
    std::string text;
    std::vector<std::string_view> bare;
    std::vector<std::string_view> with_ends;
    std::string eol;
  };
  const Case cases[] = {
      {"", {}, {}, "\r\n"},
      {"one", {"one"}, {"one"}, "\r\n"},
      {"a\nb\n", {"a", "b"}, {"a\n", "b\n"}, "\n"},
      {"a\r\n\r\nb", {"a", "", "b"}, {"a\r\n", "\r\n", "b"}, "\r\n"},
      // The first line decides; a lone CR stays in the line.
      {"a\nb\r\nc\r", {"a", "b", "c"}, {"a\n", "b\r\n", "c\r"}, "\n"},
      {"\n", {""}, {"\n"}, "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The returned views refer to c.text, which must outlive the comparison; a temporary string
    // would leave them dangling.
    EXPECT_EQ(SplitLines(c.text), c.bare);
    const std::vector<std::string_view> with_ends = SplitLinesWithEnds(c.text);
    EXPECT_EQ(with_ends, c.with_ends);
    std::string joined;
    for (std::string_view line : with_ends) joined += line;
    // Shows that nothing is lost or added at the cuts, whatever the mix of line ends.
    EXPECT_EQ(joined, c.text);
    EXPECT_EQ(std::string(LineEndOf(c.text)), c.eol);
  }
}

TEST(StrUtilTest, Pieces) {
  EXPECT_EQ(Cut255(std::string(300, 'x')), std::string(255, 'x'));
  EXPECT_EQ(Cut255("short"), "short");
  EXPECT_EQ(CopyRange("abcdef", 2, 4), "bcd");
  // from is raised to 1 but to stays 2, so two characters come back.
  EXPECT_EQ(CopyRange("abcdef", 0, 2), "ab");
  EXPECT_EQ(CopyRange("abcdef", 5, 99), "ef");
  // A range that ends before it begins is empty, as is one that starts behind the text in the next
  // check.
  EXPECT_EQ(CopyRange("abcdef", 4, 3), "");
  EXPECT_EQ(CopyRange("abcdef", 7, 9), "");
  EXPECT_EQ(LeftPart("abcdef", 3), "abc");
  EXPECT_EQ(LeftPart("abc", 10), "abc");
  EXPECT_EQ(LeftPart("abc", -1), "");
  EXPECT_EQ(Replicate("ab", 3), "ababab");
  EXPECT_EQ(Replicate("ab", 0), "");
  EXPECT_EQ(Replicate("ab", -2), "");
  EXPECT_EQ(Reverse("abc"), "cba");
  EXPECT_EQ(RemoveChar("a-b-c-", '-'), "abc");
}

TEST(StrUtilTest, Padding) {
  EXPECT_EQ(PadRight("ab", 5, '.'), "ab...");
  EXPECT_EQ(PadLeft("ab", 5, '.'), "...ab");
  // Text wider than the field is returned whole, not cut.
  EXPECT_EQ(PadRight("abcdef", 3, '.'), "abcdef");
  EXPECT_EQ(PadLeft("abcdef", 3, '.'), "abcdef");
  // The odd fill character goes to the left.
  EXPECT_EQ(PadCenter("ab", 5, '.'), "..ab.");
  // Four spare characters divide evenly, two on each side.
  EXPECT_EQ(PadCenter("ab", 6, '.'), "..ab..");
  EXPECT_EQ(PadCenter("abc", 2, '.'), "abc");
  EXPECT_EQ(PadRight("", 3), "   ");
}

TEST(StrUtilTest, OverwriteAtNeverGrows) {
  EXPECT_EQ(OverwriteAt("abcdef", 2, "XY"), "aXYdef");
  // Only X and Y fit at positions 5 and 6; the Z is dropped.
  EXPECT_EQ(OverwriteAt("abcdef", 5, "XYZ"), "abcdXY");
  // Positions 0 and 7 lie just outside a text of six characters and leave it unchanged.
  EXPECT_EQ(OverwriteAt("abcdef", 0, "XY"), "abcdef");
  EXPECT_EQ(OverwriteAt("abcdef", 7, "XY"), "abcdef");
  // In an empty text even position 1 does not exist.
  EXPECT_EQ(OverwriteAt("", 1, "XY"), "");
}

TEST(StrUtilTest, TrimAndReplace) {
  EXPECT_EQ(TrimLeft("  a b  "), "a b  ");
  EXPECT_EQ(TrimRight("  a b  "), "  a b");
  EXPECT_EQ(Trim("  a b  "), "a b");
  EXPECT_EQ(Trim("xxaxx", 'x'), "a");
  EXPECT_EQ(Trim("    "), "");
  EXPECT_EQ(Trim(" \ta\t "), "\ta\t");  // only the given character
  EXPECT_EQ(ReplaceAll("a.b.c", ".", "::"), "a::b::c");
  // After the first match the search goes on at the third character, so there are two matches and
  // not three.
  EXPECT_EQ(ReplaceAll("aaaa", "aa", "b"), "bb");
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(ReplaceAll("abc", "z", "x"), "abc");
}

TEST(StrUtilTest, WrapTake) {
  // piece and rest together always make up text again. In the case with width 12 the twelfth
  // character is the blank after "world", and it stays with the piece.
  struct Case {
    std::string text;
    int width;
    std::string piece, rest;
  } cases[] = {
      {"short", 10, "short", ""},
      {"exactly10!", 10, "exactly10!", ""},
      {"hello world again", 12, "hello world ", "again"},
      {"hello world", 6, "hello ", "world"},
      {"hello world", 5, "hello", " world"},  // separator beyond the width
      {"abcdefghij", 4, "abcd", "efghij"},    // no separator: hard cut
      {"a\tbc def", 4, "a\t", "bc def"},
      {"", 5, "", ""},
  };
  for (const Case& c : cases) {
    std::string s = c.text;
    EXPECT_EQ(WrapTake(&s, c.width), c.piece) << c.text;
    EXPECT_EQ(s, c.rest) << c.text;
  }
  // Repeated takes consume the whole text and never exceed the width.
  std::string s = "The quick brown fox jumps over the lazy dog, then again and again.";
  std::string joined;
  while (!s.empty()) {
    std::string piece = WrapTake(&s, 11);
    // This has to stop the test at once: if nothing were taken, s would never become empty and the
    // loop would not end.
    ASSERT_FALSE(piece.empty());
    ASSERT_LE(piece.size(), 11u);
    joined += piece;
  }
  // The separators stay in the pieces, so plain joining restores the sentence.
  EXPECT_EQ(joined, "The quick brown fox jumps over the lazy dog, then again and again.");
}

TEST(StrUtilTest, Words) {
  // The words occupy positions 3-6, 9-16, 19-20 and 23-24; the checks below count on exactly this
  // spacing, with the tab at 17.
  const std::string line = "  AREA  FIDOTEST\t -a  +H ";
  EXPECT_EQ(WordCount(line), 4);
  EXPECT_EQ(WordCount("   "), 0);
  EXPECT_EQ(WordCount(""), 0);
  EXPECT_EQ(WordCount("a\tb"), 2);
  EXPECT_EQ(WordCount("a\r\nb"), 2);
  EXPECT_EQ(WordStart(line, 1), 3);
  EXPECT_EQ(WordEnd(line, 1), 6);
  EXPECT_EQ(WordStart(line, 2), 9);
  EXPECT_EQ(WordEnd(line, 2), 16);
  // There are only four words, so the fifth has no start; 0 cannot be mistaken for a position
  // because positions begin at 1.
  EXPECT_EQ(WordStart(line, 5), 0);
  EXPECT_EQ(WordEnd(line, 0), 0);
  EXPECT_EQ(WordIndexAt(line, 3), 1);
  EXPECT_EQ(WordIndexAt(line, 6), 1);
  EXPECT_EQ(WordIndexAt(line, 7), 0);  // separator
  EXPECT_EQ(WordIndexAt(line, 10), 2);
  EXPECT_EQ(WordIndexAt(line, 100), 0);
  EXPECT_EQ(WordIndexAt(line, 0), 0);
}

TEST(StrUtilTest, ExtractWordsKeepsSpacing) {
  const std::string line = "one  two  three  four";
  EXPECT_EQ(ExtractWords(line, 2, 2), "two  three");
  EXPECT_EQ(ExtractWords(line, 1, 4), line);
  EXPECT_EQ(ExtractWords(line, 4, 1), "four");
  // This asks for words 3 to 5 of four, and the two that exist are not returned either.
  EXPECT_EQ(ExtractWords(line, 3, 3), "");  // fewer words than asked for
  EXPECT_EQ(ExtractWords(line, 0, 1), "");
  EXPECT_EQ(ExtractWords(line, 2, 0), "");
  EXPECT_EQ(WordAt(line, 3), "three");
  EXPECT_EQ(WordAt(line, 5), "");
  // The double blank and the tab between the words are kept, and only the blanks at the end are
  // removed.
  EXPECT_EQ(RestOfLine("Description  A  file\tof mine  "), "A  file\tof mine");
  EXPECT_EQ(RestOfLine("Keyword"), "");
  EXPECT_EQ(RestOfLine(""), "");
}

// Control bytes are looked for a word at a time: every byte value at every
// place of texts of every length up to three words.
TEST(StrUtilTest, HasControlByteAtAnyPlace) {
  // Lengths from 0 to 24 cover zero to three full blocks of eight bytes, with each possible
  // remainder behind them. The inner loops make 300 * 256 = 76800 checks.
  for (size_t length = 0; length <= 24; ++length) {
    // 0xA0 minus 0x20 is 0x80, which has the top bit set just as a control byte's result would.
    // The function must notice that the bit was set beforehand.
    EXPECT_FALSE(HasControlByte(std::string(length, '\xA0'))) << length;
    for (size_t at = 0; at < length; ++at) {
      for (int b = 0; b < 256; ++b) {
        // The filler 0x20 is the lowest byte that does not count as a control byte, so b alone
        // decides the result.
        std::string text(length, ' ');
        text[at] = static_cast<char>(b);
        EXPECT_EQ(HasControlByte(text), b < 0x20) << length << " " << at << " " << b;
      }
    }
  }
}

// The word pieces agree with the word positions for every n, k on lines of
// every spacing.
TEST(StrUtilTest, WordPiecesFollowWordPositions) {
  // These include no words, one word, separators at either end, and separators of several kinds in
  // a row.
  const std::vector<std::string> lines = {"",          " ",           "a",
                                          " a ",       "ab cd",       "\tab\r\ncd  ",
                                          "x y z w v", "  one two  ", "Seenby 2:5020/1 2:5020/2\r"};
  for (const std::string& line : lines) {
    SCOPED_TRACE("[" + line + "]");
    const int count = WordCount(line);
    EXPECT_EQ(WordStart(line, count + 1), 0);
    if (count > 0) {
      EXPECT_NE(WordStart(line, count), 0);
    }
    // Both loops start at 0 and run past the last word, so the refused arguments are tried as well
    // as the valid ones.
    for (int n = 0; n <= count + 1; ++n) {
      for (int k = 0; k <= count + 1; ++k) {
        const int last = n + k - 1;
        // Builds the expected text from the 1-based positions: for "ab cd" with n = 1 and k = 2
        // they are 1 and 5, giving substr(0, 5). The range test comes first because a position of
        // 0 would make the substr start wrap.
        const std::string want =
            n >= 1 && k >= 1 && last <= count
                ? line.substr(WordStart(line, n) - 1, WordEnd(line, last) - WordStart(line, n) + 1)
                : std::string();
        EXPECT_EQ(ExtractWords(line, n, k), want) << n << " " << k;
      }
      EXPECT_EQ(WordAt(line, n), ExtractWords(line, n, 1)) << n;
    }
    // The value part of a line is words 2 to count; with fewer than two words it must be empty.
    EXPECT_EQ(RestOfLine(line), count >= 2 ? ExtractWords(line, 2, count - 1) : "");
  }
}

TEST(StrUtilTest, Numbers) {
  // One text is read in both widths, so a number that fits 32 bits but not 16 has 0 in the first
  // column only. Malformed texts give 0 in both.
  struct Case {
    std::string text;
    int16_t as_int;
    int32_t as_long;
  } cases[] = {
      {"123", 123, 123},
      {"  -45", -45, -45},
      {"+7", 7, 7},
      {"32767", 32767, 32767},
      {"-32768", -32768, -32768},
      {"32768", 0, 32768},  // out of 16-bit range
      {"2147483647", 0, 2147483647},
      {"-2147483648", 0, INT32_MIN},
      {"2147483648", 0, 0},
      {"12a", 0, 0},
      {"12 ", 0, 0},
      {"", 0, 0},
      {"-", 0, 0},
      {"abc", 0, 0},
      {"99999999999999999999999", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StrToInt(c.text), c.as_int) << c.text;
    EXPECT_EQ(StrToLong(c.text), c.as_long) << c.text;
  }
  int64_t v = 0;
  // The minimum needs the sign: its digits alone are one more than INT64_MAX and are refused
  // further down.
  EXPECT_TRUE(ParseDecimal(" -9223372036854775808", &v));
  EXPECT_EQ(v, INT64_MIN);
  EXPECT_TRUE(ParseDecimal("9223372036854775807", &v));
  EXPECT_EQ(v, INT64_MAX);
  EXPECT_FALSE(ParseDecimal("9223372036854775808", &v));
  EXPECT_FALSE(ParseDecimal("1.5", &v));

  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-2147483648LL), "-2147483648");
  EXPECT_EQ(HexStr(0), "0");
  EXPECT_EQ(HexStr(0xDEADBEEF), "DEADBEEF");
  EXPECT_EQ(HexStr(0x0F), "F");
  EXPECT_EQ(OctStr(8), "10");
  // 32 bits in groups of three are ten full digits and two bits over, hence a 3 followed by ten
  // 7s.
  EXPECT_EQ(OctStr(0xFFFFFFFF), "37777777777");
  EXPECT_EQ(Base32Str(0), "0");
  EXPECT_EQ(Base32Str(31), "V");
  EXPECT_EQ(Base32Str(32), "10");
  // In groups of five, 32 bits make six full digits and two bits over, hence a 3 followed by six
  // Vs.
  EXPECT_EQ(Base32Str(0xFFFFFFFF), "3VVVVVV");
  // The width of 8 leaves no blanks in the result.
  EXPECT_EQ(RealToStr(3.14159, 8, 2), "3.14");
  EXPECT_EQ(RealToStr(-2.5, 0, 1), "-2.5");
  EXPECT_EQ(RealToStr(12.0, 10, 0), "12");
}

TEST(StrUtilTest, HexValueIsOneToEightHexDigits) {
  EXPECT_EQ(HexValue("AF083B2D"), 0xAF083B2Du);
  EXPECT_EQ(HexValue("af083b2d"), 0xAF083B2Du);
  EXPECT_EQ(HexValue("1F"), 0x1Fu);
  EXPECT_EQ(HexValue(""), 0u);
  EXPECT_EQ(HexValue("AF083B2D0"), 0u);  // more than 32 bits
  EXPECT_EQ(HexValue("XYZ"), 0u);
  // One bad character makes the whole text 0, even though "12" had been read by then.
  EXPECT_EQ(HexValue("12G4"), 0u);
  EXPECT_EQ(HexDigitValue('f'), 15);
  EXPECT_EQ(HexDigitValue('G'), -1);
}

TEST(StrUtilTest, FlagsAndByteOrder) {
  EXPECT_TRUE(TestFlags(0x0F, 0x05));
  // All bits of the mask must be set; 0x0A and 0x05 have none in common.
  EXPECT_FALSE(TestFlags(0x0A, 0x05));
  // An empty mask asks for nothing and is therefore met by any set.
  EXPECT_TRUE(TestFlags(0x0A, 0));
  EXPECT_EQ(SetFlags(0x01, 0x10), 0x11u);
  EXPECT_EQ(ClearFlags(0x11, 0x01), 0x10u);
  EXPECT_EQ(Swap16(0x1234), 0x3412);
  EXPECT_EQ(Swap32(0x12345678), 0x78563412u);
}

TEST(StrUtilTest, Paths) {
  // The fields after path hold the results of DirOf, ExtractDir, FileNameOf, BaseNameOf and ExtOf,
  // in that order. A path that ends in a slash has no name, and "/x" keeps "/" as its directory in
  // both forms.
  struct Case {
    std::string path, dir, extract, name, base, ext;
  } cases[] = {
      {"/fido/corvel.cfg", "/fido/", "/fido", "corvel.cfg", "corvel", "cfg"},
      {"corvel.cfg", "", "", "corvel.cfg", "corvel", "cfg"},
      {"/fido/in/", "/fido/in/", "/fido/in", "", "", ""},
      {"/x", "/", "/", "x", "x", ""},
      {"a.b/readme", "a.b/", "a.b", "readme", "readme", ""},
      {"dir/file.tar.gz", "dir/", "dir", "file.tar.gz", "file.tar", "gz"},
      {"C:\\FIDO\\CORVEL.CFG", "C:\\FIDO\\", "C:\\FIDO", "CORVEL.CFG", "CORVEL", "CFG"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DriveOf(c.path), "") << c.path;
    EXPECT_EQ(DirOf(c.path), c.dir) << c.path;
    EXPECT_EQ(ExtractDir(c.path), c.extract) << c.path;
    EXPECT_EQ(FileNameOf(c.path), c.name) << c.path;
    EXPECT_EQ(BaseNameOf(c.path), c.base) << c.path;
    EXPECT_EQ(ExtOf(c.path), c.ext) << c.path;
  }
  EXPECT_EQ(AfterFirstDot("file.tar.gz"), "tar.gz");
  EXPECT_EQ(AfterFirstDot("file"), "");
  // The dots in "./in.d/" belong to directories and must not be taken for the first dot.
  EXPECT_EQ(AfterFirstDot("./in.d/file.tar.gz"), "tar.gz");
}

TEST(StrUtilTest, NormalizeAndSlashes) {
  EXPECT_EQ(NormalizePath("C:\\FIDO\\IN"), "C:/FIDO/IN");
  EXPECT_EQ(NormalizePath("/fido//in///x"), "/fido/in/x");
  EXPECT_EQ(NormalizePath("//server//share"), "//server/share");  // leading pair stays
  // The text is three backslashes and an x; they turn into slashes, the leading pair stays and the
  // third is dropped.
  EXPECT_EQ(NormalizePath("\\\\\\x"), "//x");
  // A backslash and a slash side by side count as a double slash once converted.
  EXPECT_EQ(NormalizePath("a\\/b"), "a/b");
  EXPECT_EQ(NormalizePath(""), "");
  EXPECT_EQ(NormalizePath("//"), "//");
  EXPECT_EQ(NormalizePath("x//"), "x/");
  EXPECT_EQ(NormalizePath("/fido/in/x.tic"), "/fido/in/x.tic");
  EXPECT_EQ(NormalizePath("rel/in\\x"), "rel/in/x");
  EXPECT_EQ(StripTrailingSlash("/fido/in///"), "/fido/in");
  EXPECT_EQ(StripTrailingSlash("/fido/in"), "/fido/in");
  EXPECT_EQ(AddTrailingSlash("/fido/in//"), "/fido/in/");
  EXPECT_EQ(AddTrailingSlash("/fido/in"), "/fido/in/");
  // An empty path becomes the root, not the current directory.
  EXPECT_EQ(AddTrailingSlash(""), "/");
}

// Gives each test the same variables: a plain value, one that holds another reference, an empty
// one, one with '_' in its name, and two that refer to themselves. The environment belongs to the
// whole process, so TearDown removes them again.
class ExpandEnvVarsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("CVTA", "1", 1);
    setenv("CVTDIR", "/fido", 1);
    setenv("CVTNEST", "%CVTDIR%/in", 1);
    setenv("CVTEMPTY", "", 1);
    setenv("CVT_U", "u", 1);
    setenv("CVTSELF", "x%CVTSELF%", 1);
    setenv("CVTLOOP", "%CVTLOOP%%CVTLOOP%", 1);
    // The tests need a name that is certainly unknown, even if the shell that started them had set
    // it.
    unsetenv("CVTB");
  }
  void TearDown() override {
    // A variable added to SetUp must be added here too, or it stays set for the tests that run
    // later.
    for (const char* n : {"CVTA", "CVTDIR", "CVTNEST", "CVTEMPTY", "CVT_U", "CVTSELF", "CVTLOOP"}) {
      unsetenv(n);
    }
  }
};

TEST_F(ExpandEnvVarsTest, References) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"100%", "100%"},
      {"%%", "%%"},
      {"%CVTA%", "1"},
      {"%CVTA%%CVTB%", "1%CVTB%"},
      {"%CVTB%%CVTA%", "%CVTB%1"},
      {"%CVTB%CVTA%", "%CVTB%CVTA%"},
      {"%CVTDIR%/in/%CVTA%.tic", "/fido/in/1.tic"},
      {"%CVTNEST%", "/fido/in"},  // inserted values are expanded too
      {"%CVTEMPTY%", "%CVTEMPTY%"},
      {"%CVT_U%", "%CVT_U%"},  // '_' is not alphanumeric
      {"a%b c%CVTA%", "a%b c%CVTA%"},
      {"50%%CVTA%", "50%%CVTA%"},  // "%%" pairs up first
  };
  // In "%CVTB%CVTA%" the first two signs form a pair for an unknown name and are used up, so the
  // third stands alone and nothing is replaced.
  for (const Case& c : cases) EXPECT_EQ(ExpandEnvVars(c.in), c.out) << c.in;
}

TEST_F(ExpandEnvVarsTest, SelfReferenceTerminates) {
  std::string out = ExpandEnvVars("%CVTSELF%");
  // Each substitution puts one more x in front, so the limit of 64 leaves 64 of them followed by
  // the nine characters of the reference.
  EXPECT_EQ(out.substr(0, 3), "xxx");
  EXPECT_EQ(out.substr(out.size() - 9), "%CVTSELF%");  // expansion stopped
  EXPECT_EQ(RemoveChar(out.substr(0, out.size() - 9), 'x'), "");
  // Each substitution turns one reference into two, so 65 are left when the limit is reached.
  EXPECT_NE(ExpandEnvVars("%CVTLOOP%").find("%CVTLOOP%"), std::string::npos);
}

TEST(WildMatchTest, Cases) {
  // The fields give the name, the mask, whether case counts, and the expected answer. WildMatch
  // has no special rule for extensions, so "*.*" needs a real dot and fails for "README".
  struct Case {
    std::string name, mask;
    bool sensitive, match;
  } cases[] = {
      {"README", "*.*", false, false},
      {"A.TXT", "?.*", false, true},
      {"AB.TXT", "?.*", false, false},
      {"readme.txt", "README.TXT", false, true},
      {"readme.txt", "README.TXT", true, false},
      {"file.tic", "*.tic", true, true},
      {"file.tic", "*.TIC", false, true},
      {"file.tic.bak", "*.tic", false, false},
      {"abc", "abc*", false, true},
      {"abc", "a*c", false, true},
      {"abc", "a*b*c*", false, true},
      {"abc", "a?c", false, true},
      {"ac", "a?c", false, false},
      {"", "*", false, true},
      {"", "", false, true},
      {"a", "", false, false},
      {"12345678.su0", "????????.su?", false, true},
      {"12345678.su0", "*.su?", false, true},
      {"aXbXc", "*X*c", false, true},
      {"mississippi", "m*iss*ppi", false, true},
      {"mississippi", "m*iss*ppx", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildMatch(c.name, c.mask, c.sensitive), c.match) << c.name << " ~ " << c.mask;
  }
}

TEST(WildMatchTest, ManyStarsStayFast) {
  // A backtracking matcher needs exponential time here.
  std::string name(200, 'a');
  // Sixty stars, each followed by an a, can share out the 200 letters in a vast number of ways,
  // and without a b in the name none of them fits.
  std::string mask = Replicate("*a", 60) + "b";
  EXPECT_FALSE(WildMatch(name, mask, true));
  // With the b added the same mask matches, so the refusal above was due to the missing letter and
  // not to the length of the mask.
  EXPECT_TRUE(WildMatch(name + "b", mask, true));
}

}  // namespace
}  // namespace corvel
