/*
 * Checks how the answer template is cut, read and split into messages. CutAnswerTemplate,
 * AnswerSplitOf and AnswerParts are tried on values in memory; only ParseTPL needs the files and
 * the log of the fixture. The cutting cases vary a valid template, and the splitting cases take
 * the parts apart again to see that no entry was lost, doubled or moved.
 */
#include "fmgr/answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  // Error gets its own text because it stands before PwdError in this template; the other order is
  // tried in FirstOccurrenceRules.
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
  // Each case changes the valid base at one point. In "last line" TickModeDisable is moved behind
  // the footer without a CR, so no line follows it and LineAfter fails.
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
    // A fresh context for each case, so no section of an earlier one can pass for this one's.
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
  // Without its BeginFooter marker the file can still be read but not cut. The log line is the
  // same as for a missing file, and the header of the first parse must be gone.
  dir_.Put("tpl/fmgransw.tpl", ReplaceAll(SectionNamingTemplate(), "BeginFooter", ""));
  EXPECT_FALSE(ParseTPL(rc));
  EXPECT_TRUE(rc.AnswerText.empty());
  EXPECT_TRUE(Logged("FMGR: ERROR! Could not find FMGRANSW.TPL!"));
  EXPECT_TRUE(Logged("DEBUG: ParseTPL( )"));
}

TEST(AnswerPartsTest, LongAnswersAreSplitBetweenEntriesWithContinuationLines) {
  RequestContext rc;
  rc.AnswerText = "Hello\r";
  rc.sections.footer = "Bye\r--- Corvelline\r";
  AnswerSplit split;
  // The frame is 15 for the continued opening plus 32 for the continuing closing, so the budget is
  // 800 - 47 = 753.
  split.size = 800;
  split.continued = " (continued)";
  split.continuing = " (more follows)";
  struct Case {
    std::string name;
    std::vector<std::string> entries;
    size_t parts;
  };
  std::vector<std::string> many, huge;
  // Entries 0 to 9 are 100 bytes long and the later ones 101, so chunks of 700, 704 and 606 bytes
  // hold 7, 7 and 6 entries.
  for (int i = 0; i < 20; ++i)
    many.push_back(" > LINE" + std::to_string(i) + std::string(90, 'x') + "\r\r");
  // One entry larger than a part: cut at its line ends.
  std::string big = " > -*\r\r[AreasUnlinked]\r";
  // The 23 bytes above and 100 lines of 9 make 923, more than the budget of 753. The first part
  // takes 81 lines (23 + 729 = 752) and the second the other 19.
  for (int i = 0; i < 100; ++i) big += "ECHO" + std::to_string(1000 + i) + "\r";
  huge.push_back(big);
  const Case cases[] = {
      {"none", {}, 1},
      {"few", {" > +A\r\r[AreaLinked]\r\r"}, 1},
      {"many", many, 3},
      {"huge", huge, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rc.AnswerEntries = c.entries;
    const std::vector<std::string> parts = AnswerParts(rc, split);
    ASSERT_EQ(parts.size(), c.parts);
    std::string entries;
    for (size_t k = 0; k < parts.size(); ++k) {
      std::string p = parts[k];
      // Holds because the budget here is above kMinAnswerBudget; at that minimum a part may grow
      // past split.size.
      EXPECT_LE(p.size(), split.size);
      const std::string head = k == 0 ? "Hello\r" : "\r (continued)\r\r";
      const std::string foot =
          k + 1 == parts.size() ? "Bye\r--- Corvelline\r" : "\r (more follows)\r--- Corvelline\r";
      ASSERT_TRUE(p.starts_with(head)) << p;
      ASSERT_TRUE(p.ends_with(foot)) << p;
      entries += p.substr(head.size(), p.size() - head.size() - foot.size());
    }
    std::string all;
    for (const std::string& e : c.entries) all += e;
    EXPECT_EQ(entries, all);  // every entry, once, in order
  }
  // Entries stay whole when they fit.
  rc.AnswerEntries = many;
  // A part after the first must open with the start of an entry, not with the rest of one.
  for (const std::string& p : AnswerParts(rc, split)) {
    EXPECT_TRUE(p.starts_with("Hello\r > LINE") || p.starts_with("\r (continued)\r\r > LINE")) << p;
  }
}

TEST(AnswerPartsTest, SplitTextsAndSizeFromTheTemplate) {
  MessageTemplateRecord rec;
  AnswerSplit split = AnswerSplitOf(rec);
  EXPECT_EQ(split.size, kMaxAnswerText);
  EXPECT_EQ(split.continued, " Continued from the previous message...");
  EXPECT_EQ(split.continuing, " Continued in the next message...");
  rec.MsgSize = "16000";
  rec.SplitString1 = "from before";
  rec.SplitString2 = "goes on";
  split = AnswerSplitOf(rec);
  EXPECT_EQ(split.size, 16000u);
  EXPECT_EQ(split.continued, "from before");
  EXPECT_EQ(split.continuing, "goes on");
  // Not a plain number, not above zero, and not below 64000: each leaves the default size.
  for (const char* size : {"16K", "0", "90000"}) {
    rec.MsgSize = size;
    EXPECT_EQ(AnswerSplitOf(rec).size, kMaxAnswerText) << size;
  }
}

}  // namespace
}  // namespace corvel
