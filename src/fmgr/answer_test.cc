#include "fmgr/answer.h"

#include <gtest/gtest.h>

#include <string>

#include "core/strutil.h"
#include "fmgr/robot_test_support.h"

namespace corvel {
namespace {

// Template body text as ReadMessageTemplate gives it: lines ended by CR.
std::string Body(const std::string& lines) { return ReplaceAll(lines, "\n", "\r"); }

TEST(CutAnswerTemplateTest, SectionsAreTheLineAfterTheFirstOccurrence) {
  RequestContext rc;
  const std::string body = Body(SectionNamingTemplate());
  // The header keyword lines are not part of the body.
  ASSERT_TRUE(CutAnswerTemplate(body.substr(body.find("Hello")), rc));
  EXPECT_EQ(rc.AnswerText, "Hello &T at &E\r");
  EXPECT_EQ(rc.sections.footer, "Bye from &K\r");
  EXPECT_EQ(rc.sections.sections.size(), AnswerKeywords().size());
  EXPECT_EQ(Section(rc, "AreaLinked"), "[AreaLinked]\r");
  EXPECT_EQ(Section(rc, "Error"), "[Error]\r");
  EXPECT_EQ(Section(rc, "PwdError"), "[PwdError]\r");
  EXPECT_EQ(SectionLine(rc, "QueryPackers"), "[QueryPackers]");
}

TEST(CutAnswerTemplateTest, FirstOccurrenceRules) {
  const std::string full = Body(SectionNamingTemplate());
  const std::string base = full.substr(full.find("Hello"));
  struct Case {
    std::string name;
    std::string body;
    bool valid;
    std::string keyword, section;
  };
  const Case cases[] = {
      // An empty line after a keyword: the section is a single CR.
      {"empty", ReplaceAll(base, "AreaLinked\r[AreaLinked]\r", "AreaLinked\r\r"), true,
       "AreaLinked", "\r"},
      // A second text line is no part of the section.
      {"two lines", ReplaceAll(base, "[PauseOn]\r", "[PauseOn]\rmore\r"), true, "PauseOn",
       "[PauseOn]\r"},
      // PwdError before Error: Error repeats the PwdError text.
      {"pwd first", ReplaceAll(base, "Error\r[Error]\r", "") + "Error\r[Error]\r", true, "Error",
       "[PwdError]\r"},
      // The header mentions a keyword: its section is the next header line.
      {"header", "AreaLinked is here\rnext\r" + base, true, "AreaLinked", "next\r"},
      {"no TickModeDisable", ReplaceAll(base, "TickModeDisable\r[TickModeDisable]\r", ""), false,
       "", ""},
      {"no EndHeader", ReplaceAll(base, "EndHeader", "End"), false, "", ""},
      {"no BeginFooter", ReplaceAll(base, "BeginFooter", "Footer"), false, "", ""},
      // A keyword on the last line has no section.
      {"last line",
       ReplaceAll(base, "TickModeDisable\r[TickModeDisable]\r", "") + "TickModeDisable", false, "",
       ""},
  };
  for (const Case& c : cases) {
    RequestContext rc;
    EXPECT_EQ(CutAnswerTemplate(c.body, rc), c.valid) << c.name;
    if (c.valid) {
      EXPECT_EQ(Section(rc, c.keyword), c.section) << c.name;
    }
  }
}

class AnswerTest : public RobotFixture {};

TEST_F(AnswerTest, ParseTplReadsTheTemplateAndLogsWhenUnusable) {
  RequestContext rc;
  rc.run = &ctx_;
  rc.RobotHeader.Macro('T') = "John Doe";
  rc.RobotHeader.Macro('E') = "2:5020/2.0";
  EXPECT_TRUE(ParseTPL(rc));
  EXPECT_EQ(rc.AnswerText, "Hello John Doe at 2:5020/2.0\r");
  EXPECT_EQ(rc.RobotHeader.Subject, "Your request");
  dir_.Put("tpl/fmgransw.tpl", ReplaceAll(SectionNamingTemplate(), "BeginFooter", ""));
  EXPECT_FALSE(ParseTPL(rc));
  EXPECT_TRUE(rc.AnswerText.empty());
  EXPECT_TRUE(Logged("FMGR: ERROR! Could not find FMGRANSW.TPL!"));
  EXPECT_TRUE(Logged("DEBUG: ParseTPL( )"));
}

TEST_F(AnswerTest, EntriesStopBeforeTheAnswerWouldOutgrowItsBuffer) {
  RequestContext rc;
  rc.run = &ctx_;
  ASSERT_TRUE(ParseTPL(rc));
  rc.AnswerOn = true;
  rc.QuotePrefix = " > ";
  const std::string line(250, 'X');
  int added = 0;
  while (AppendAnswer(rc, rc.QuotePrefix + line + "\r\r")) ++added;
  EXPECT_GT(added, 200);
  EXPECT_LE(rc.AnswerText.size() + rc.sections.footer.size(), kMaxAnswerText);
  rc.AnswerOn = false;
  EXPECT_FALSE(AppendAnswer(rc, "x"));
}

}  // namespace
}  // namespace corvel
