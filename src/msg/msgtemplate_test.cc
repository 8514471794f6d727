/*
 * Runs small templates through the parser and compares the joined body and the header fields left
 * in the record. Macro values go into the record before parsing. Header lines may replace some of
 * them midway, so the order of lines in the template text matters to the expected output. The last
 * test takes the same path through a file on disk.
 */
#include "msg/msgtemplate.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

// FROMNAME and FROMADDR stand below the Sysop line, so &K there still gives the caller's 2:5020/1,
// while the From line sees the new values. The line holding "Complete." ends the reading: neither
// it nor the one after it reaches the body. &T20 pads to 20 characters, &Cr5 right-aligns 12 in 5.
TEST(MessageTemplateTest, HeaderAndBody) {
  setenv("CVMSGSYS", "Ivan", 1);
  MessageTemplateRecord rec;
  rec.Macro('F') = "Corvelline";
  rec.Macro('T') = "John Doe";
  rec.Macro('K') = "2:5020/1";
  rec.Macro('D') = "Thu 05 Mar 2026";
  rec.Macro('C') = "12";
  const std::string text =
      "; NOTIFY.TPL\n"
      "\n"  // skipped after a comment
      "Hello &T,   \n"
      "subject \"Your settings\"\n"
      "Attributes pvt k/s  loc\n"
      "AreaString \"&M &A24 &S\"\n"
      "AREACHARS  -+*#\n"
      "MSGSIZE 16000\n"
      "SPLITSTRING1 \"" +
      std::string(100, 's') +
      "\"\n"
      "SPLITSTRING2 Continuing...\n"
      "MSGPATH /x\n"
      "\n"  // a body line: not after a comment
      "Sysop %CVMSGSYS% of &K, &C areas on &D\n"
      "FROMNAME \"Robot Two\"\n"
      "FROMADDR 2:5020/1.7\n"
      "From &F at &K (&V &W)\r\n"
      "  &T20| &Cr5|\n"
      "see you, Complete. Really\n"
      "never read\n";
  const std::string body = ParseMessageTemplate(text, &rec);
  EXPECT_EQ(body,
            "Hello John Doe,\r"
            "\r"
            "Sysop Ivan of 2:5020/1, 12 areas on Thu 05 Mar 2026\r"
            "From Robot Two at 2:5020/1.7 (Corvelline/D16 2.14.57)\r"
            "  John Doe            |    12|\r");
  EXPECT_EQ(rec.Subject, "Your settings");
  // pvt 0x0001, k/s 0x0080 and loc 0x0100 together.
  EXPECT_EQ(rec.Attributes, 0x0181);
  // Quotes are stripped, but macros in a header value stay unexpanded.
  EXPECT_EQ(rec.AreaString, "&M &A24 &S");
  EXPECT_EQ(rec.AreaChars, "-+*#");
  EXPECT_EQ(rec.MsgSize, "16000");
  EXPECT_EQ(rec.SplitString1, std::string(80, 's'));
  EXPECT_EQ(rec.SplitString2, "Continuing...");
  EXPECT_EQ(rec.MsgPath, "/x");
  EXPECT_EQ(rec.FromName, "Robot Two");
  EXPECT_EQ(rec.FromAddr, "2:5020/1.7");
  EXPECT_EQ(rec.Macro('F'), "Robot Two");
  EXPECT_EQ(rec.Macro('K'), "2:5020/1.7");

  rec.ClearListTexts();
  EXPECT_EQ(rec.AreaString + rec.AreaChars + rec.MsgPath + rec.MsgSize + rec.SplitString1 +
                rec.SplitString2,
            "");
  EXPECT_EQ(rec.Subject, "Your settings");
}

TEST(MessageTemplateTest, HostileValuesStayLiteral) {
  // Values sent by other systems: conversions and macro names in them are
  // copied as they stand, and later macros of the line are still expanded.
  MessageTemplateRecord rec;
  rec.Macro('F') = "%s%n%08x";
  rec.Macro('T') = "&D &I %d %%";
  rec.Macro('E') = "&E&K";
  rec.Macro('K') = "2:5020/1";
  rec.Macro('D') = "Thu 05 Mar 2026";
  rec.Macro('Q') = "%n%n%n%n";
  const std::string body =
      ParseMessageTemplate("&F|&T|&E|&K|&D|&Q|100% sure %s\n&T30|&Q2r|\n", &rec);
  EXPECT_EQ(body,
            "%s%n%08x|&D &I %d %%|&E&K|2:5020/1|Thu 05 Mar 2026|%n%n%n%n|100% sure %s\r"
            "&D &I %d %%                   |%n|\r");
}

TEST(MessageTemplateTest, EveryBodyLineIsKept) {
  // A body far over 8191 characters: no line is dropped or cut short.
  MessageTemplateRecord rec;
  std::string text;
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    const std::string line = std::to_string(i) + " " + std::string(100, 'b');
    text += line + "\n";
    expected += line + "\r";
  }
  const std::string body = ParseMessageTemplate(text, &rec);
  // The numbers take 490 digits and each line adds 102 more bytes, 20890 in all.
  EXPECT_GT(body.size(), 8191u);
  EXPECT_EQ(body, expected);
}

TEST(MessageTemplateTest, ReadFromFile) {
  TempDir dir;
  dir.Put("HELP.TPL", "SUBJECT Help\r\nLine &T\r\n");
  MessageTemplateRecord rec;
  rec.Macro('T') = "Sysop";
  // The file was stored as HELP.TPL, so the lookup has to ignore case.
  std::optional<std::string> body = ReadMessageTemplate(dir / "help.tpl", &rec);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(*body, "Line Sysop\r");
  EXPECT_EQ(rec.Subject, "Help");
  EXPECT_FALSE(ReadMessageTemplate(dir / "missing.tpl", &rec).has_value());
}

}  // namespace
}  // namespace corvel
