/*
 * Checks the command-line parser by feeding it argument lists and comparing the result code and
 * the filled CommandLine with what is expected. Most tests are tables: a loop parses one row at a
 * time, and the row's words, re-joined by JoinArgs, go into the failure trace. The first test
 * covers what precedes a command (configuration path, help and version requests), and the later
 * ones cover the switches and parameters of the commands. The last test leaves parsing aside and
 * looks at the help texts as plain text. The tests share no state.
 */
#include "app/cmdline.h"

#include <gtest/gtest.h>

namespace corvel {
namespace {

using Args = std::vector<std::string>;
using Flag = bool CommandLine::*;

ParseResult Parse(const Args& args, CommandLine* cl) { return ParseCommandLine(args, cl); }

// The stored command word depends on where a help or version request stands. As the first word it
// leaves Command empty, so "--HELP toss" gives "". After a configuration path it is kept
// upper-cased, so "-c x.cfg --help" gives "--HELP" with the same result code.
TEST(CommandLineTest, CommandWordConfigPathAndUsage) {
  struct Case {
    Args args;
    ParseResult result;
    std::string command;
    bool has_config;
    // Case is kept, since paths on Linux depend on it. It can be empty while has_config is true:
    // in "-c Toss" the second word is taken as the command, and the driver then searches for its
    // default configuration.
    std::string config;
  };
  // The rows are positional: arguments, result, command, has_config, config. Near misses such as
  // "--versions" and "-help" are listed so that matching by prefix, or with a single dash, would
  // fail here.
  const Case cases[] = {
      {{}, ParseResult::kUsage, "", false, ""},
      {{"?"}, ParseResult::kUsage, "", false, ""},
      {{"/?"}, ParseResult::kUsage, "", false, ""},
      {{"-?"}, ParseResult::kUsage, "", false, ""},
      // The Linux forms: -h and --help ask for the usage, --version for the version.
      {{"--help"}, ParseResult::kUsage, "", false, ""},
      {{"-h"}, ParseResult::kUsage, "", false, ""},
      {{"--HELP", "toss"}, ParseResult::kUsage, "", false, ""},
      {{"-c", "x.cfg", "--help"}, ParseResult::kUsage, "--HELP", true, "x.cfg"},
      {{"-c", "-h"}, ParseResult::kUsage, "-H", true, ""},
      {{"--version"}, ParseResult::kVersion, "", false, ""},
      {{"-Cx.cfg", "--version"}, ParseResult::kVersion, "--VERSION", true, "x.cfg"},
      {{"-c", "--version"}, ParseResult::kVersion, "--VERSION", true, ""},
      {{"--versions"}, ParseResult::kUnknownCommand, "--VERSIONS", false, ""},
      {{"-help"}, ParseResult::kUnknownCommand, "-HELP", false, ""},
      // An unknown command, or none after -C, is a usage error.
      {{"bogus", "-Q"}, ParseResult::kUnknownCommand, "BOGUS", false, ""},
      {{"-cMy.Cfg"}, ParseResult::kUnknownCommand, "", true, "My.Cfg"},
      {{"-c", "/etc/fido/corvel.cfg"},
       ParseResult::kUnknownCommand,
       "",
       true,
       "/etc/fido/corvel.cfg"},
      // A question mark after -C asks for the usage.
      {{"-Cd:\\x.cfg", "?"}, ParseResult::kUsage, "?", true, "d:\\x.cfg"},
      {{"-c", "/?"}, ParseResult::kUsage, "/?", true, ""},
      {{"/C/etc/Corvel.cfg", "clean"}, ParseResult::kRun, "CLEAN", true, "/etc/Corvel.cfg"},
      // -C with the path as the next word, in either case and with '/'.
      {{"-c", "/etc/fido/corvel.cfg", "toss"},
       ParseResult::kRun,
       "TOSS",
       true,
       "/etc/fido/corvel.cfg"},
      {{"-C", "My.cfg", "clean", "-q"}, ParseResult::kRun, "CLEAN", true, "My.cfg"},
      {{"/c", "x.cfg", "Report"}, ParseResult::kRun, "REPORT", true, "x.cfg"},
      // A command word right after -C keeps the joined form's empty path.
      {{"-c", "Toss"}, ParseResult::kRun, "TOSS", true, ""},
      {{"toss", "?"}, ParseResult::kCommandHelp, "TOSS", false, ""},
      {{"-Cx.cfg", "send", "-?"}, ParseResult::kCommandHelp, "SEND", true, "x.cfg"},
      {{"report", "?", "-Q"}, ParseResult::kCommandHelp, "REPORT", false, ""},
      {{"toss", "--help"}, ParseResult::kCommandHelp, "TOSS", false, ""},
      {{"stat", "-h"}, ParseResult::kCommandHelp, "STAT", false, ""},
      {{"help", "-H"}, ParseResult::kCommandHelp, "HELP", false, ""},
  };
  for (const Case& c : cases) {
    // A new record for each row, so a value left by an earlier row cannot make a later one pass.
    CommandLine cl;
    SCOPED_TRACE(testing::Message() << "args: " << JoinArgs(c.args));
    EXPECT_EQ(Parse(c.args, &cl), c.result);
    EXPECT_EQ(cl.Command, c.command);
    EXPECT_EQ(cl.HasConfigPath, c.has_config);
    EXPECT_EQ(cl.ConfigPath, c.config);
  }
}

// The re-joined text is what the driver's commands see as one string, so its exact blanks and
// quotes matter, the blank after the last word included.
TEST(CommandLineTest, ArgumentsAreRejoined) {
  EXPECT_EQ(JoinArgs({}), "");
  EXPECT_EQ(JoinArgs({"a", "b c", "-Q"}), "a \"b c\" -Q ");
  // The word and its blank would make 301 characters; the result is cut to 255.
  EXPECT_EQ(JoinArgs(Args{std::string(300, 'x')}).size(), 255u);
  CommandLine cl;
  // The configuration word and the command itself must not appear in the re-joined arguments,
  // which start at "File.Zip".
  ASSERT_EQ(Parse({"-Cc.cfg", "send", "File.Zip", "Area", "-D", "two Words"}, &cl),
            ParseResult::kRun);
  EXPECT_EQ(cl.ArgsAsTyped, "File.Zip Area -D \"two Words\" ");
  EXPECT_EQ(cl.ArgsUpper, "FILE.ZIP AREA -D \"TWO WORDS\" ");
}

// Every flag switch of every command, alone; all other flags stay off.
TEST(CommandLineTest, FlagSwitches) {
  struct Case {
    std::string command;
    // Each switch word is paired with the flags it must set. It is a list because one word can set
    // several: STAT -RN turns on both ResetAreas and ResetNodes.
    std::vector<std::pair<std::string, std::vector<Flag>>> switches;
  };
  // The same letter sets different members by command: -A is AnnounceAfter for TOSS and SEND,
  // StatAreasOnly for STAT and AreasOnly for REPORT. Switches that carry a value, such as FMGR -N
  // or SEND -D, are tested further down, and so are NOTIFY and HELP, whose arguments are
  // addresses.
  const Case cases[] = {
      {"TOSS",
       {{"-B", {&CommandLine::RetossBad}},
        {"-S", {&CommandLine::NoSecurity}},
        {"-C", {&CommandLine::NoCrcCheck}},
        {"-U", {&CommandLine::NoDupeCheck}},
        {"-N", {&CommandLine::NoTicSort}},
        {"-D", {&CommandLine::CheckDirDesc}},
        {"-F", {&CommandLine::CheckFilelist}},
        {"-A", {&CommandLine::AnnounceAfter}},
        {"-Q", {&CommandLine::Quiet}}}},
      {"SEND",
       {{"-N", {&CommandLine::NoFileBase}},
        {"-E", {&CommandLine::EraseSource}},
        {"-A", {&CommandLine::AnnounceAfter}},
        {"-U", {&CommandLine::NoDupeCheck}},
        {"-F", {&CommandLine::DescIsFileList}},
        {"-W", {&CommandLine::ConvertDescription}},
        {"-Q", {&CommandLine::Quiet}}}},
      {"FMGR", {{"-K", {&CommandLine::ForceErase}}, {"-Q", {&CommandLine::Quiet}}}},
      {"STAT",
       {{"-R", {&CommandLine::ResetAreas}},
        {"-RN", {&CommandLine::ResetAreas, &CommandLine::ResetNodes}},
        {"-N", {&CommandLine::IncludeIdle}},
        {"-A", {&CommandLine::StatAreasOnly}},
        {"-O", {&CommandLine::Overwrite}},
        {"-Q", {&CommandLine::Quiet}}}},
      {"CLEAN", {{"-Q", {&CommandLine::Quiet}}}},
      {"REPORT",
       {{"-A", {&CommandLine::AreasOnly}},
        {"-F", {&CommandLine::FilesOnly}},
        {"-Q", {&CommandLine::Quiet}}}},
  };
  // The switch flags of all commands together. A flag added to CommandLine must be added here too,
  // or nothing notices when an unrelated switch turns it on. HasConfigPath is left out because no
  // command switch sets it.
  const Flag all[] = {&CommandLine::Quiet,
                      &CommandLine::RetossBad,
                      &CommandLine::NoSecurity,
                      &CommandLine::NoCrcCheck,
                      &CommandLine::NoDupeCheck,
                      &CommandLine::NoTicSort,
                      &CommandLine::AnnounceAfter,
                      &CommandLine::CheckDirDesc,
                      &CommandLine::CheckFilelist,
                      &CommandLine::NoFileBase,
                      &CommandLine::EraseSource,
                      &CommandLine::DescIsFileList,
                      &CommandLine::ConvertDescription,
                      &CommandLine::ForceErase,
                      &CommandLine::ResetAreas,
                      &CommandLine::ResetNodes,
                      &CommandLine::IncludeIdle,
                      &CommandLine::StatAreasOnly,
                      &CommandLine::Overwrite,
                      &CommandLine::AreasOnly,
                      &CommandLine::FilesOnly};
  for (const Case& c : cases) {
    for (const auto& [word, expected] : c.switches) {
      SCOPED_TRACE(c.command + " " + word);
      Args args = {c.command, word};
      // SEND takes a file and an area before its switches, so the switch cannot directly follow
      // the command as it does for the others.
      if (c.command == "SEND") args = {"send", "file.zip", "area", word};
      CommandLine cl;
      ASSERT_EQ(Parse(args, &cl), ParseResult::kRun);
      for (Flag f : all) {
        bool want = false;
        // True when f is among the expected flags. For -RN this holds for ResetAreas and
        // ResetNodes, and the other 19 flags must stay false.
        for (Flag e : expected) want = want || e == f;
        EXPECT_EQ(cl.*f, want);
      }
    }
  }
}

// A switch is matched as a whole word: "-q -a" sets two flags, but "-QA" is refused and not split
// into -Q and -A. Stray words after the switches are refused as well.
TEST(CommandLineTest, SwitchesAreCaseInsensitiveWholeWords) {
  CommandLine cl;
  ASSERT_EQ(Parse({"toss", "-q", "-a"}, &cl), ParseResult::kRun);
  EXPECT_TRUE(cl.Quiet);
  EXPECT_TRUE(cl.AnnounceAfter);

  // Each is refused and shows the command's help.
  const std::pair<Args, std::string> refused[] = {
      {{"toss", "-QA"}, "TOSS"},           {{"Toss", "-X"}, "TOSS"},
      {{"toss", "-q", "extra"}, "TOSS"},   {{"send", "f", "a", "-X"}, "SEND"},
      {{"send", "f", "a", "-Dx"}, "SEND"}, {{"fmgr", "-X"}, "FMGR"},
      {{"fmgr", "-N5", "5"}, "FMGR"},      {{"stat", "-G", "-X"}, "STAT"},
      {{"stat", "-RNN"}, "STAT"},          {{"clean", "-A"}, "CLEAN"},
      {{"clean", "now"}, "CLEAN"},         {{"report", "-AF"}, "REPORT"},
  };
  for (const auto& [args, command] : refused) {
    SCOPED_TRACE(JoinArgs(args));
    EXPECT_EQ(Parse(args, &cl), ParseResult::kBadSwitch);
    // The command must be set even on a refusal, because the driver picks the help text to print
    // by it.
    EXPECT_EQ(cl.Command, command);
  }
}

TEST(CommandLineTest, SendParameters) {
  // On a refusal the fields hold what was parsed before the error. An unclosed quote in the file
  // name leaves them all empty, while "-D" without a text still leaves "F" and "A".
  struct Case {
    Args args;
    ParseResult result;
    // The file name, area, magic and replace values are expected in upper case; the description
    // keeps its case and inner blanks.
    std::string name, area, description, magic, replace;
    // Set by an -E placed after the description, which shows that parsing went on at the right
    // word behind the closing quote.
    bool erase;
  };
  const Case cases[] = {
      {{"send", "/pub/File.zip", "My.Area"},
       ParseResult::kRun,
       "/PUB/FILE.ZIP",
       "MY.AREA",
       "",
       "",
       "",
       false},
      // A name with a blank arrives as one argument and is re-joined in quotes.
      {{"send", "/pub/my file.zip", "area"},
       ParseResult::kRun,
       "/PUB/MY FILE.ZIP",
       "AREA",
       "",
       "",
       "",
       false},
      // Quotes kept by the caller: words are joined up to the closing one.
      {{"send", "\"/pub/my", "big", "file.zip\"", "area"},
       ParseResult::kRun,
       "/PUB/MY BIG FILE.ZIP",
       "AREA",
       "",
       "",
       "",
       false},
      {{"send", "\"/pub/my", "file.zip", "area"},
       ParseResult::kBadSwitch,
       "",
       "",
       "",
       "",
       "",
       false},
      {{"send", "f", "a", "-D", "two  Words", "-E"},
       ParseResult::kRun,
       "F",
       "A",
       "two  Words",
       "",
       "",
       true},
      {{"send", "f", "a", "-D", "\"two", "Words\"", "-E"},
       ParseResult::kRun,
       "F",
       "A",
       "two Words",
       "",
       "",
       true},
      {{"send", "f", "a", "-D", "\"One\"", "-E"}, ParseResult::kRun, "F", "A", "One", "", "", true},
      // The word after the closing quote is parsed as a switch.
      {{"send", "f", "a", "-D", "two words", "-X"},
       ParseResult::kBadSwitch,
       "F",
       "A",
       "two words",
       "",
       "",
       false},
      {{"send", "f", "a", "-D", "Single", "-mMagic", "-rOld*.zip"},
       ParseResult::kRun,
       "F",
       "A",
       "Single",
       "MAGIC",
       "OLD*.ZIP",
       false},
      {{"send", "f", "a", "-d", "@Desc.Txt"},
       ParseResult::kRun,
       "F",
       "A",
       "@Desc.Txt",
       "",
       "",
       false},
      {{"send", "f", "a", "-D"}, ParseResult::kBadSwitch, "F", "A", "", "", "", false},
      {{"send", "f", "a", "-D", "\"never", "closed"},
       ParseResult::kBadSwitch,
       "F",
       "A",
       "",
       "",
       "",
       false},
      {{"send", "f", "a", "-M", "-R"}, ParseResult::kRun, "F", "A", "", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(JoinArgs(c.args));
    CommandLine cl;
    // Stops the whole test at the first row with a wrong result code; the field checks below
    // report a mismatch and go on.
    ASSERT_EQ(Parse(c.args, &cl), c.result);
    EXPECT_EQ(cl.SendFileName, c.name);
    EXPECT_EQ(cl.SendArea, c.area);
    EXPECT_EQ(cl.SendDescription, c.description);
    EXPECT_EQ(cl.MagicName, c.magic);
    EXPECT_EQ(cl.ReplaceName, c.replace);
    EXPECT_EQ(cl.EraseSource, c.erase);
  }
}

// The file is also kept as typed: Linux names keep their case and blanks.
TEST(CommandLineTest, SendFileNameAsTyped) {
  // Words split inside quotes are joined with one blank, while two blanks within a single argument
  // stay two. The driver passes this form, not the upper-cased one, to the send command.
  const std::pair<Args, std::string> cases[] = {
      {{"send", "/pub/File.zip", "area"}, "/pub/File.zip"},
      {{"send", "/pub/my  File.zip", "area", "-E"}, "/pub/my  File.zip"},
      {{"send", "\"/pub/my", "Big", "file.zip\"", "area"}, "/pub/my Big file.zip"},
      {{"-Cx.cfg", "send", "Src/*.Zip", "area"}, "Src/*.Zip"},
  };
  for (const auto& [args, typed] : cases) {
    SCOPED_TRACE(JoinArgs(args));
    CommandLine cl;
    ASSERT_EQ(Parse(args, &cl), ParseResult::kRun);
    EXPECT_EQ(cl.SendFileNameTyped, typed);
  }
}

TEST(CommandLineTest, FmgrMessageLimit) {
  // A limit that is no plain number, or that does not fit the int16_t field (99999 is above
  // 32767), becomes 0 and the command still runs. Of two limits the last one counts: -N7 -N3 gives
  // 3.
  const std::pair<Args, int> cases[] = {
      {{"fmgr"}, 0},
      {{"fmgr", "-N5"}, 5},
      {{"fmgr", "-n12", "-k"}, 12},
      {{"fmgr", "-Nx"}, 0},
      {{"fmgr", "-N"}, 0},
      {{"fmgr", "-N5x"}, 0},
      {{"fmgr", "-N99999"}, 0},
      {{"fmgr", "-N7", "-N3"}, 3},
  };
  for (const auto& [args, limit] : cases) {
    SCOPED_TRACE(JoinArgs(args));
    CommandLine cl;
    ASSERT_EQ(Parse(args, &cl), ParseResult::kRun);
    EXPECT_EQ(cl.MaxMessages, limit);
  }
}

TEST(CommandLineTest, NotifyAndHelpTargets) {
  struct Case {
    Args args;
    std::string targets;
    bool quiet;
  };
  const Case cases[] = {
      {{"notify"}, "", false},
      {{"notify", "2:*-Q"}, "2:* ", true},
      {{"help", "2:5020/*", "1:*", "-q"}, "2:5020/* 1:*  ", true},
      {{"help", "-q", "-Q"}, " -Q ", true},
      {{"notify", "2:50?\?/1"}, "2:50?\?/1 ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(JoinArgs(c.args));
    CommandLine cl;
    ASSERT_EQ(Parse(c.args, &cl), ParseResult::kRun);
    EXPECT_EQ(cl.TargetAddresses, c.targets);
    EXPECT_EQ(cl.Quiet, c.quiet);
  }
}

TEST(CommandLineTest, StatNameAndGroups) {
  CommandLine cl;
  ASSERT_EQ(Parse({"stat"}, &cl), ParseResult::kRun);
  EXPECT_EQ(cl.StatName, "");
  EXPECT_EQ(cl.StatGroups, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");

  // Names and switches may be mixed. The later name replaces the earlier one, and the groups
  // attached to -g are upper-cased.
  ASSERT_EQ(Parse({"stat", "Weekly", "-gab1", "Monthly", "-o"}, &cl), ParseResult::kRun);
  EXPECT_EQ(cl.StatName, "MONTHLY");
  EXPECT_EQ(cl.StatGroups, "AB1");
  EXPECT_TRUE(cl.Overwrite);

  // A bare -G selects no group at all, unlike leaving the switch out, which selects all 36.
  ASSERT_EQ(Parse({"stat", "-G"}, &cl), ParseResult::kRun);
  EXPECT_EQ(cl.StatGroups, "");
}

TEST(CommandLineTest, EveryCommandHasItsHelp) {
  for (const char* command :
       {"TOSS", "SEND", "FMGR", "NOTIFY", "HELP", "STAT", "CLEAN", "REPORT"}) {
    const std::string text = PlainText(CommandHelpLines(command));
    // Searching backwards from position 0 can match only at the start, so this tests that the text
    // begins with the command's own usage line.
    EXPECT_EQ(text.rfind(std::string("CORVEL ") + command + " ", 0), 0u) << text;
    EXPECT_NE(text.find("\n<switches>\n\n"), std::string::npos) << command;
    EXPECT_NE(text.find("-Q"), std::string::npos) << command;
  }
  // An unknown word gives no lines, not the general usage.
  EXPECT_TRUE(CommandHelpLines("BOGUS").empty());
}

}  // namespace
}  // namespace corvel
