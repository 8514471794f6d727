#include "msg/macro.h"

#include <gtest/gtest.h>

#include <string>

#include "core/dates.h"
#include "core/test_clock.h"

namespace corvel {
namespace {

struct ExpandCase {
  const char* line;
  const char* name;
  const char* value;
  const char* expected;
};

TEST(ExpandMacroTest, WidthAlignmentAndCase) {
  const ExpandCase cases[] = {
      // Width: left pads and cuts; trailing blanks of the line go.
      {"[&N20]", "&N", "README.TXT", "[README.TXT          ]"},
      {"File &N20", "&N", "README.TXT", "File README.TXT"},
      {"&N5|", "&N", "LONGNAME.ZIP", "LONGN|"},
      // Right: pads on the left, keeps the last characters; a leading 0 pads
      // with zeros.
      {"&S10r|", "&S", "12345", "     12345|"},
      {"&S3r|", "&S", "12345", "345|"},
      {"&S08r|", "&S", "12345", "00012345|"},
      // Centre: the odd blank goes left, never cut.
      {"[&N6c]", "&N", "abc", "[  abc ]"},
      {"[&N2c]", "&N", "abcdef", "[abcdef]"},
      // No width: no padding, no cutting, whatever the alignment.
      {"[&Nr]", "&N", "abc", "[abc]"},
      // Case modifiers; the last one written counts, digits join in order.
      {"&AU", "&A", "my new area", "MY NEW AREA"},
      {"&AM", "&A", "my new AREA", "My New Area"},
      {"&AL", "&A", "MiXeD", "mixed"},
      {"&AUA", "&A", "MiXeD", "MiXeD"},
      {"[&S1r0]", "&S", "7", "[         7]"},
      {"[&S5rl]", "&S", "7", "[7    ]"},
      // &NAME is "&N" with A and M, followed by the letter E.
      {"&NAME", "&N", "my file", "My FileE"},
      // Only the first occurrence; the macro name is case-sensitive.
      {"&N and &N", "&N", "x", "x and &N"},
      {"&n &N", "&N", "x", "&n x"},
      // No macro: the line stays as it is, trailing blanks included.
      {"no macro  ", "&N", "x", "no macro  "},
      // Text around the macro is copied as it stands, "%" included.
      {"100% &N %s %%", "&N", "done", "100% done %s %%"},
  };
  for (const ExpandCase& c : cases) {
    EXPECT_EQ(ExpandMacro(c.line, c.name, c.value), c.expected) << c.line << " / " << c.value;
  }
}

TEST(ExpandMacroTest, HostileValuesAreCopiedLiterally) {
  const std::string hostile = "%s%n%08x%d%%&D&N";
  EXPECT_EQ(ExpandMacro("Desc: &K", "&K", hostile), "Desc: " + hostile);
  EXPECT_EQ(ExpandMacro("&K40|", "&K", hostile),
            hostile + std::string(40 - hostile.size(), ' ') + "|");
  EXPECT_EQ(ExpandMacro("&K4r", "&K", hostile), "&D&N");
}

TEST(MacroLineTest, LaterMacrosNeverMatchInsertedText) {
  // The sender name carries macro names and conversions; the date macro
  // expanded afterwards must replace only the template's own "&D".
  MacroLine m("From &F on &D at &I (&V &W)");
  EXPECT_TRUE(m.Expand("&F", "&D %s &I"));
  EXPECT_TRUE(m.Expand("&D", "Thu 05 Mar 2026"));
  EXPECT_TRUE(m.Expand("&I", "12:00:00"));
  EXPECT_TRUE(m.Expand("&V", MacroProductValue()));
  EXPECT_TRUE(m.Expand("&W", MacroVersionValue()));
  EXPECT_EQ(m.text(), "From &D %s &I on Thu 05 Mar 2026 at 12:00:00 (Corvelline/D16 2.14.57)");
  EXPECT_FALSE(m.Expand("&D", "again"));
  EXPECT_FALSE(m.Contains("&I"));
}

TEST(MacroLineTest, ModifiersStopAtInsertedText) {
  // "&K" is expanded first and puts "5U" right after "&N": those characters
  // are not modifiers of "&N".
  MacroLine m("&N&K");
  EXPECT_TRUE(m.Expand("&K", "5U"));
  EXPECT_TRUE(m.Expand("&N", "name"));
  EXPECT_EQ(m.text(), "name5U");
  // An "&" ending one value and a letter of the template do not form a macro.
  MacroLine n("&AD &D");
  EXPECT_TRUE(n.Expand("&A", "x&"));
  EXPECT_TRUE(n.Expand("&D", "date"));
  EXPECT_EQ(n.text(), "x&D date");
}

TEST(MacroLineTest, LineIsCutAt255) {
  MacroLine m("&K|tail");
  EXPECT_TRUE(m.Expand("&K", std::string(300, 'x')));
  EXPECT_EQ(m.text(), std::string(255, 'x'));
  // A wide padding at the end of the line is removed with the trailing blanks.
  MacroLine w("x &N999");
  EXPECT_TRUE(w.Expand("&N", "v"));
  EXPECT_EQ(w.text(), "x v");
}

TEST(MacroLineTest, ReportLineWithDatesInOrder) {
  FixedClockEnv clock;
  clock.now = DateToEpoch(DateTimeRec{2026, 3, 5, 7, 8, 9});
  ScopedEnv env(&clock);
  // A header line of a statistics report: the to name comes first and holds
  // "&D"; the date is expanded only where the template put it, with its
  // width, alignment and case modifiers.
  const std::string line = ExpandMacros(
      "To &T on &D18c| &DU &I &E",
      {{"&T", "&D &I %s"}, {"&D", LongDateText()}, {"&I", TimeText()}, {"&E", "2:5020/1"}});
  EXPECT_EQ(line, "To &D &I %s on   Thu 05 Mar 2026 | &DU 07:08:09 2:5020/1");
  EXPECT_EQ(ExpandMacros("&D5r &DU", {{"&D", LongDateText()}, {"&D", LongDateText()}}),
            " 2026 THU 05 MAR 2026");
}

}  // namespace
}  // namespace corvel
