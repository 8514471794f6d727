/*
 * Checks the request readers on small hand-made headers and texts, without a folder or a robot
 * run. The address cases share one header, so each result shows which parts came from the kludges,
 * the header or the main address. The line cases pass the text through UpperCase first, as
 * BuildRequestLines needs it.
 */
#include "fmgr/robot_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/strutil.h"

namespace corvel {
namespace {

TEST(RequestAddressesTest, OpusKludgesAndFtsHeaderWords) {
  MsgHeader h;
  h.OrigNet = 5020;
  h.OrigNode = 2;
  h.DestNet = 5020;
  h.DestNode = 1;
  // Header zones and points may reach the result only for an FTS folder; the Opus cases have to
  // ignore them.
  h.OrigZone = 3;
  h.DestZone = 4;
  h.OrigPoint = 7;
  h.DestPoint = 8;
  struct Case {
    MsgFolderType type;
    std::string text;
    std::string sender, robot;
  };
  // The literals are split before FMPT because F is a hex digit: joined, the escape would be read
  // as 0x1F.
  const Case cases[] = {
      {MsgFolderType::kOpus,
       "\x01INTL 21:1/100 21:1/5\r\x01"
       "FMPT 3\r\x01TOPT 2\rX\r",
       "21:1/5.3", "21:1/100.2"},
      // No kludges: the main zone and the header's net and node.
      {MsgFolderType::kOpus, "+FILES\r", "2:5020/2.0", "2:5020/1.0"},
      // INTL with zeros: net and node from the header.
      {MsgFolderType::kOpus,
       "\x01INTL 0:0/0 1:0/0\r\x01"
       "FMPT X\r",
       "1:5020/2.0", "2:5020/1.0"},
      {MsgFolderType::kFts, "\x01INTL 21:1/100 21:1/5\r", "3:5020/2.7", "4:5020/1.8"},
  };
  for (const Case& c : cases) {
    const RequestAddresses a = ReadRequestAddresses(h, c.text, c.type, "2:5020/1.0");
    EXPECT_EQ(a.sender, c.sender) << c.text;
    EXPECT_EQ(a.robot, c.robot) << c.text;
  }
}

TEST(RequestLinesTest, WalkStopsAndSkipsThenSubjectSwitches) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text, subject;
    V lines;
  };
  // CR LF and CR CR leave empty lines between them, which must give no command. Of the 300 letters
  // in the last case, the 45 past the limit must not turn up as a second line.
  const Case cases[] = {
      {"\x01MSGID: 1\r  +FILES  \r\n-NEWS\r\r%LIST\r", "PW", V{"+FILES", "-NEWS", "%LIST"}},
      // Lines end at LF alone too, and at LF CR.
      {"+FILES\n-BETA\n+TESTECHO", "", V{"+FILES", "-BETA", "+TESTECHO"}},
      {"\x01MSGID: 1\n+A\n\r-B\n--- tear\n+C\n", "", V{"+A", "-B"}},
      {"A\r--- tear\rB\r", "PW -L -Q", V{"A", "%LIST", "%QUERY"}},
      {"A\r * Origin: x\rB\r", "", V{"A"}},
      {"A\r...\rB\r", "", V{"A"}},
      {"last", "-U-A-H", V{"LAST", "%HELP", "%AVAIL", "%UNLINKED"}},
      // A switch inside the password word counts too.
      {"", "PASS-HX", V{"%HELP"}},
      {std::string(300, 'Z'), "", V{std::string(255, 'Z')}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildRequestLines(UpperCase(c.text), c.subject), c.lines) << c.text;
  }
}

TEST(RequestHeaderTest, FieldsAndQuotePrefix) {
  std::string data(190, '\0');
  data.replace(0, 12, "  John Doe  ");
  // The length is passed because the field starts with a 0 byte, at which a plain literal would
  // end.
  data.replace(36, 9, "\0FileFix ", 9);
  data.replace(72, 10, "secret -l ");
  // The attribute word is stored low byte first, so this reads back as 0x0005.
  data[186] = 0x05;
  RequestHeader h;
  ASSERT_TRUE(ReadRequestHeader(data, &h));
  EXPECT_EQ(h.from_name, "John Doe");
  EXPECT_EQ(h.to_name, "FileFix");
  EXPECT_EQ(h.subject, "SECRET -L");
  EXPECT_EQ(h.attribute, 0x0005);
  // One byte short of a whole header.
  EXPECT_FALSE(ReadRequestHeader(data.substr(0, 189), &h));

  EXPECT_EQ(QuotePrefixOf("John Doe"), " JD> ");
  EXPECT_EQ(QuotePrefixOf("  cher  "), " c> ");
  EXPECT_EQ(QuotePrefixOf(""), " > ");
}

}  // namespace
}  // namespace corvel
