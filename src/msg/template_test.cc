/*
 * Tests template parsing on texts held in the code and template reading on files in a temporary
 * directory. Parse serves the cases that must succeed, while the error cases call
 * ParseReportTemplate directly and compare line number and message. The reading tests also capture
 * standard output and standard error, to check which messages appear on which stream. Expected
 * line numbers count the lines of the literal texts, so inserting a line into a text shifts them.
 */
#include "msg/template.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

using Lines = std::vector<std::string>;

// The fixed name "t.tpl" is what the warnings would show. A failed parse is recorded but the
// template is still returned, because a fatal assertion cannot be used in a function that returns
// a value.
MessageTemplate Parse(const std::string& text, TemplateFamily family, TemplateError* err) {
  MessageTemplate tpl;
  EXPECT_TRUE(ParseReportTemplate(text, "t.tpl", family, &tpl, err)) << err->message;
  return tpl;
}

TEST(ReportTemplateTest, AnnouncementTemplateWithEveryHeaderKeyword) {
  // Set before parsing, since variables are expanded as the lines are read. They stay set for the
  // rest of the test process.
  setenv("CVTPLDIR", "/var/fido", 1);
  setenv("CVTPLSYS", "Sergey", 1);
  const std::string text =
      "; annfile.tpl\n"
      "\n"  // skipped after a comment
      "AreaPath ECHO JAM %CVTPLDIR%\\base\\ann\n"
      "ATTRIBUTES loc pvt\n"
      "JamExportFilePath %CVTPLDIR%\\echotoss\\\\\n"
      "\tFROMNAME  Corvel  Robot \r\n"  // tab, inner blanks kept, CR LF
      "FROMADDR 2:5020/1.3\n"
      "TONAME All of %CVTPLSYS%\n"
      "TOADDR 2:5020/0\n"
      "SUBJECT New files\n"
      "SUBJECTMSGCOUNT \"  (part &X of &Y) and much more text\"\n"
      "PKTFROMADDR 2:5020/1\n"
      "PKTTOADDR 2:5020/2\n"
      "PKTAREA ann.files\n"
      "PKTPASSWORD secret12345\n"
      "MSGSIZE 16k\n"
      "% a comment line too\n"
      "LONGFILESTRING\n"
      "\t\t%CVTPLSYS%  &K  \n"
      "MESSAGEHEADER\n"
      "Hello &T,\n"
      "\n"
      "   indented %CVTPLSYS%\n"
      ";\n"
      "\n"  // skipped after the closing line
      "FileStrings\n"
      "&N12 &K\n"
      ";\n"
      "COMPLETE.\n"
      "UNKNOWN lines after the end are not read\n";
  TemplateError err;
  MessageTemplate t = Parse(text, TemplateFamily::kAnnounce, &err);
  EXPECT_EQ(t.Scope, AreaScope::kEchomail);
  EXPECT_EQ(t.Kind, AreaKind::kJam);
  // The variable's value and the backslashes end up as one path with '/' separators; a JAM base
  // gets no trailing slash, unlike the export folder below.
  EXPECT_EQ(t.AreaPath, "/var/fido/base/ann");
  EXPECT_EQ(t.Attributes, 0x00000005u);  // JAM local + private
  EXPECT_EQ(t.JamExportFilePath, "/var/fido/echotoss/");
  // The tab before the keyword and the blank before CR LF are gone, but the two inner blanks
  // remain.
  EXPECT_EQ(t.FromName, "Corvel  Robot");
  EXPECT_EQ(t.FromAddr, "2:5020/1.3");
  EXPECT_EQ(t.ToName, "All of Sergey");
  EXPECT_EQ(t.ToAddr, "2:5020/0");
  EXPECT_EQ(t.Subject, "New files");
  // Blanks inside the quotes count: two blanks and the 15 characters of "(part &X of &Y)" make 17,
  // which leaves room for " an".
  EXPECT_EQ(t.SubjectMsgCount, "  (part &X of &Y) an");
  EXPECT_EQ(t.PktFromAddr, "2:5020/1");
  EXPECT_EQ(t.PktToAddr, "2:5020/2");
  EXPECT_EQ(t.PktArea, "ANN.FILES");
  // The parser keeps all 11 characters of the password and only changes the case.
  EXPECT_EQ(t.PktPassword, "SECRET12345");
  EXPECT_EQ(t.MsgSize, 16384);
  EXPECT_EQ(t.LongFileString, "\t\t%CVTPLSYS%  &K  ");  // the next line, unchanged
  // The empty line comes back as one blank, the indent is kept, and the variable is expanded here
  // although it was not in LONGFILESTRING.
  EXPECT_EQ(t.Section("MESSAGEHEADER"), (Lines{"Hello &T,", " ", "   indented Sergey"}));
  // The keyword was written in mixed case; sections are stored under the upper-case name.
  EXPECT_EQ(t.Section("FILESTRINGS"), (Lines{"&N12 &K"}));
  // AREAFOOTER is valid for announcements but absent from this text, so the shared empty vector is
  // returned.
  EXPECT_TRUE(t.Section("AREAFOOTER").empty());
}

TEST(ReportTemplateTest, HeaderValues) {
  struct Case {
    const char* line;
    AreaScope scope;
    AreaKind kind;
    const char* path;
  };
  // LOCAL and SQUISH are not recognized words, so that row shows the fallbacks: echomail and the
  // text kind. The folder kinds get a closing slash, the others do not.
  const Case paths[] = {
      {"AREAPATH ECHO JAM c:\\base\\ann", AreaScope::kEchomail, AreaKind::kJam, "c:/base/ann"},
      {"AREAPATH NET OPUS c:\\netmail", AreaScope::kNetmail, AreaKind::kOpus, "c:/netmail/"},
      {"areapath net fts /spool/net\\\\", AreaScope::kNetmail, AreaKind::kFts, "/spool/net/"},
      {"AREAPATH ECHO PKT \"/spool/my out\"", AreaScope::kEchomail, AreaKind::kPkt,
       "/spool/my out/"},
      {"AREAPATH LOCAL SQUISH /tmp/ann.txt", AreaScope::kEchomail, AreaKind::kText, "/tmp/ann.txt"},
      {"AREAPATH NET OPUS", AreaScope::kNetmail, AreaKind::kOpus, ""},  // never "/"
  };
  for (const Case& c : paths) {
    TemplateError err;
    MessageTemplate t = Parse(std::string(c.line) + "\n", TemplateFamily::kAnnounce, &err);
    EXPECT_EQ(t.Scope, c.scope) << c.line;
    EXPECT_EQ(t.Kind, c.kind) << c.line;
    EXPECT_EQ(t.AreaPath, c.path) << c.line;
  }

  // The limit of 32767 applies to the number before the suffix. 32767M passes it, multiplies to
  // 34358689792 and is clamped to INT32_MAX.
  const std::pair<const char*, int32_t> sizes[] = {
      {"16K", 16384},
      {"1M", 1048576},
      {"2000", 2000},
      {"32767", 32767},
      {"32768", 0},
      {"abc", 0},
      {"-5", 0},
      {"", 0},
      {"2KM", 2048},
      {"1MK", 1024},
      {"32767M", INT32_MAX},
  };
  // The empty word produces the line "MSGSIZE " with no second word, which gives 0 and no error.
  for (const auto& [word, size] : sizes) {
    TemplateError err;
    MessageTemplate t =
        Parse(std::string("MSGSIZE ") + word + "\n", TemplateFamily::kStatistics, &err);
    EXPECT_EQ(t.MsgSize, size) << word;
  }

  // ATTRIBUTES takes the kind known at that moment.
  TemplateError err;
  // The kind is still the default text kind when PVT is read, so the bit differs from the JAM one
  // below, and the later AREAPATH does not convert it.
  MessageTemplate before =
      Parse("ATTRIBUTES PVT\nAREAPATH ECHO JAM /b/ann\n", TemplateFamily::kAnnounce, &err);
  EXPECT_EQ(before.Attributes, 0x0001u);
  MessageTemplate after =
      Parse("AREAPATH ECHO JAM /b/ann\nATTRIBUTES PVT\n", TemplateFamily::kAnnounce, &err);
  EXPECT_EQ(after.Attributes, 0x0004u);

  // Five words for four slots: the unknown third word leaves its slot empty without moving the
  // fourth, and "extra" is dropped.
  MessageTemplate stat = Parse("STATISTICS nodesbysize AREASBYFILES bogus AREASBYSIZE extra\n",
                               TemplateFamily::kStatistics, &err);
  EXPECT_EQ(stat.Statistics[0], kStatNodesBySize);
  EXPECT_EQ(stat.Statistics[1], kStatAreasByFiles);
  EXPECT_EQ(stat.Statistics[2], kStatNone);
  EXPECT_EQ(stat.Statistics[3], kStatAreasBySize);
}

TEST(ReportTemplateTest, Errors) {
  struct Case {
    TemplateFamily family;
    const char* text;
    int line;
    const char* message;
  };
  const Case cases[] = {
      {TemplateFamily::kAnnounce, "; c\nSUBJECT x\nSUBJEKT y\n", 3, "unknown token: SUBJEKT"},
      // An empty header line not after a comment is an empty keyword.
      {TemplateFamily::kAnnounce, "SUBJECT x\n\nTONAME y\n", 2, "unknown token: "},
      // Only one empty line after a comment is skipped.
      {TemplateFamily::kStatistics, ";\n\n\n", 3, "unknown token: "},
      {TemplateFamily::kAnnounce, "FROMADDR 0:0/0\n", 1, "invalid address"},
      {TemplateFamily::kAnnounce, "SUBJECT s\nFROMADDR nonsense\n", 2, "invalid address"},
      // Family-only keywords.
      {TemplateFamily::kAnnounce, "STATISTICS AREASBYFILES\n", 1, "unknown token: STATISTICS"},
      {TemplateFamily::kStatistics, "LONGFILESTRING\nx\n", 1, "unknown token: LONGFILESTRING"},
      {TemplateFamily::kStatistics, "FILESTRINGS\nx\n;\n", 1, "unknown token: FILESTRINGS"},
      // An announcement template must not end inside a section: neither with
      // the keyword, nor with a section line, nor with the closing line.
      {TemplateFamily::kAnnounce, "SUBJECT s\nMESSAGEHEADER\n", 2, "unexpected end-of-file."},
      {TemplateFamily::kAnnounce, "MESSAGEHEADER\nline 1\nline 2\n", 3, "unexpected end-of-file."},
      {TemplateFamily::kAnnounce, "MESSAGEHEADER\nline 1\n;", 3, "unexpected end-of-file."},
  };
  // A fresh template and error for each case keep one result from hiding in the next.
  for (const Case& c : cases) {
    MessageTemplate tpl;
    TemplateError err;
    EXPECT_FALSE(ParseReportTemplate(c.text, "/t/x.tpl", c.family, &tpl, &err)) << c.text;
    EXPECT_EQ(err.path, "/t/x.tpl");
    EXPECT_EQ(err.line, c.line) << c.text;
    EXPECT_EQ(err.message, c.message) << c.text;
  }
}

TEST(ReportTemplateTest, SectionsKeepEveryLine) {
  // 60 lines in one section (more than the 50 of the documented store), a
  // line over 255 characters, a second block of the same section appended.
  std::string text = "MESSAGEFOOTER\n";
  Lines expected;
  for (int i = 1; i <= 60; ++i) {
    text += "footer " + std::to_string(i) + "\n";
    expected.push_back("footer " + std::to_string(i));
  }
  // The 300 characters are cut to 255. The second MESSAGEFOOTER block has no closing line, so the
  // text ends inside a section.
  text += std::string(300, 'x') + "\n;\nAREASBYFILESSTRINGS\n&A\n;\nMESSAGEFOOTER\n--- end\n";
  expected.push_back(std::string(255, 'x'));
  expected.push_back("--- end");
  TemplateError err;
  // A statistics template may end inside a section; its last line is kept.
  MessageTemplate t = Parse(text, TemplateFamily::kStatistics, &err);
  // 62 lines in file order: the 60 numbered ones, the cut one, and the line of the second block,
  // although another section stands between the blocks.
  EXPECT_EQ(t.Section("MESSAGEFOOTER"), expected);
  EXPECT_EQ(t.Section("AREASBYFILESSTRINGS"), Lines{"&A"});
}

TEST(ReportTemplateTest, ReadPrintsTwoErrorLinesOnStandardErrorAndMissingFileNothing) {
  TempDir dir;
  // CR LF line ends must not change the line count or leave a CR in the message.
  dir.Put("bad.tpl", "SUBJECT x\r\nBOGUS word\r\n");
  MessageTemplate tpl;
  TemplateError err;
  // Both streams are captured, to show that the error goes to standard error and nothing to
  // standard output.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ReadReportTemplate(dir / "bad.tpl", TemplateFamily::kAnnounce, &tpl, &err,
                                  Logger("MAIN: ", false)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR in template " + dir / "bad.tpl" + ", line 2:\nunknown token: BOGUS\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(err.line, 2);

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // err still holds the error of bad.tpl at this point, so failed() being false below proves that
  // the reader clears it even when there is no file.
  EXPECT_FALSE(ReadReportTemplate(dir / "none.tpl", TemplateFamily::kAnnounce, &tpl, &err));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(err.failed());

  // Found without regard to case, as the template directory of a DOS setup.
  dir.Put("STAT.TPL", "SUBJECT Stats\nCOMPLETE.\n");
  MessageTemplate stat;
  // No err is passed here, which uses the default null pointer.
  EXPECT_TRUE(ReadReportTemplate(dir / "stat.tpl", TemplateFamily::kStatistics, &stat));
  EXPECT_EQ(stat.Subject, "Stats");
}

// A macro its line does not offer is printed as it stands; the reader names
// it with the template and the line. Modifiers are no macros ("&NAME" is &N
// with A and M).
TEST(ReportTemplateTest, UnknownMacrosAreNamedWithTheirLine) {
  struct Case {
    TemplateFamily family;
    std::string text;
    std::vector<std::string> want;  // the warnings
  } cases[] = {
      {TemplateFamily::kAnnounce,
       "SUBJECT New files\nSUBJECTMSGCOUNT \" (&X/&Y)\"\nLONGFILESTRING\n     &K56\n"
       "FILESTRINGS\n&N12 &S8r &K56\n&NAME &Q56 and &Z\n;\nAREAHEADER\nArea &A - &F &N\n;\n"
       "COMPLETE.\n",
       {"Unknown macro &Q in template t.tpl, line 7",
        "Unknown macro &N in template t.tpl, line 10"}},
      {TemplateFamily::kAnnounce,
       "SUBJECT New files at &E\nSUBJECTMSGCOUNT \" [&X of &P]\"\nCONTINUEDSTRINGS\nR&D, Q&a\n;\n"
       "COMPLETE.\n",
       {"Unknown macro &E in template t.tpl, line 1", "Unknown macro &P in template t.tpl, line 2",
        "Unknown macro &D in template t.tpl, line 4"}},
      {TemplateFamily::kStatistics,
       "MESSAGEHEADER\n&T &D &I &A &B &E &F &V &W\n;\nAREASBYSIZESTRINGS\n&A20 &I &P &X &R &U "
       "&N\n;\n"
       "NODESBYFILESSTRINGS\n&N20 &I06r &P &X &R &U\n;\nNODESBYFILESFOOTER\n&C &F &G &H &Q56\n;\n"
       "MESSAGEFOOTER\n&F &A\n",
       {"Unknown macro &N in template t.tpl, line 5", "Unknown macro &Q in template t.tpl, line 11",
        "Unknown macro &A in template t.tpl, line 14"}},
  };
  for (const Case& c : cases) {
    MessageTemplate tpl;
    TemplateError err;
    // Unknown macros must not fail the parse.
    ASSERT_TRUE(ParseReportTemplate(c.text, "t.tpl", c.family, &tpl, &err)) << err.message;
    EXPECT_EQ(tpl.Warnings, c.want) << c.text;
  }

  TempDir dir;
  dir.Put("stat.tpl", cases[2].text);
  MessageTemplate tpl;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(ReadReportTemplate(dir / "stat.tpl", TemplateFamily::kStatistics, &tpl, nullptr,
                                 Logger("STAT: ", true)));
  // Only part of the output is compared, since other warnings are logged as well.
  EXPECT_NE(testing::internal::GetCapturedStdout().find("WARNING! Unknown macro &Q in template " +
                                                        dir / "stat.tpl" + ", line 11\n"),
            std::string::npos);
}

}  // namespace
}  // namespace corvel
