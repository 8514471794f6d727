// The main program's run: command line, help texts, configuration lookup,
// the run lock, the disk-space check, the run sequence and the fault report.
#include "app/driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/fileops.h"
#include "core/log.h"
#include "core/strutil.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"
#include "scenario_support.h"

namespace corvel {
namespace {

// Compared byte for byte with the start of a loud run's standard output, so the empty line at its
// end counts too. Tests build the full expected text by putting a help text or further output
// after it; a run with -Q is expected to show none of it.
const char kBanner[] =
    "Corvelline/D16 v2.14.57    FTN TICs & Files Processor\n"
    "Compiled on 24 Sep 2000 14:28:30\n"
    "\n";

// Expected right after the banner, whether usage was asked for or no usable command was given. In
// the second case the complaint goes to standard error and this text stays the same.
const char kUsage[] =
    "Usage:\n"
    "\n"
    "CORVEL [-cNewCfg] COMMAND [switches]\n"
    "\n"
    "Commands are:\n"
    "\n"
    "TOSS   [switches] [-Q]                         - Toss inbound files\n"
    "SEND   <NAME|MASK> <AREA> [parameters] [-Q]    - Send file to filearea\n"
    "FMGR   [-N<msgs>] [-K] [-Q]                    - Scan for FileMgr requests\n"
    "NOTIFY [Addr [Addr] ...] [-Q]                  - Send FileMgr notify messages\n"
    "HELP   [Addr [Addr] ...] [-Q]                  - Send FileMgr help messages\n"
    "STAT   [NAME] [switches] [-Q]                  - Generate statistics\n"
    "CLEAN  [-Q]                                    - Erase sent files\n"
    "REPORT [-A] [-F] [-Q]                          - Make announce(s)\n"
    "IMPORT <FIDOCONFIG> [-o DIR] [--force]         - Convert a husky fidoconfig\n"
    "\n"
    "Note: <> parameters are required, [] parameters are optional\n"
    "\n"
    "Call 'CORVEL <command> ?' for more detailed help...\n";

const char kTossHelp[] =
    "CORVEL TOSS [-B] [-S] [-C] [-U] [-N] [-D] [-F] [-A] [-Q] - process inbound files\n"
    "\n"
    "<switches>\n"
    "\n"
    "-B : retoss ticks from BadTicksPath directory\n"
    "-S : disable all security checks\n"
    "-C : disable all CRC checks\n"
    "-U : disable all dupe checks\n"
    "-N : do not perform TICs sorting before tossing\n"
    "-D : check for DIR.BBS in areas and create if needed\n"
    "-F : check for FILES.BBS in areas and create if needed\n"
    "-A : after tossing, make announce about processed file(s)\n"
    "-Q : be quiet while tossing (suppress screen output)\n";

const char kSendHelp[] =
    "CORVEL SEND <NAME> <AREA> [-D \"<dsc>\"] [-M<m>] [-R<r>] [switches] - send file\n"
    "\n"
    "<parameters>\n"
    "\n"
    "NAME     : path and name|mask to send\n"
    "AREA     : filearea to send, must exist before sending\n"
    "\n"
    "<switches>\n"
    "\n"
    "-D \"<d>\" : file description or <@desc> name of text file contains description\n"
    "              If there are no spaces in file description, the double quotes may be\n"
    "            omitted\n"
    "-M<m>    : file's magic name to FREQ\n"
    "-R<r>    : REPLACE keyword to place in TIC. Use carefully!\n"
    "-N       : do not copy file to filebase\n"
    "-F       : treat -D @desc as files.bbs-alike list of files.\n"
    "           If none -D @desc given, look for Filelist in current directory.\n"
    "-E       : erase original file after sending\n"
    "-A       : after sending, make announce about processed file(s)\n"
    "-U       : disable dupe checking\n"
    "-W       : convert the -D description from cp1251 to cp866. Win32 version only.\n"
    "-Q       : be quiet while sending (suppress screen output)\n";

const char kFmgrHelp[] =
    "CORVEL FMGR [-N<msgs>] [-K] [-Q] - scan for FileMgr requests\n"
    "\n"
    "<switches>\n"
    "\n"
    "-N<m> : process only <msgs> messages at one time\n"
    "-K    : force message erasing after process\n"
    "-Q    : be quiet while processing (suppress screen output)\n";

// The two empty lines under <switches> belong to the expected text. The comparison is exact, so
// tidying them away here would make CommandHelpTexts fail.
const char kNotifyHelp[] =
    "CORVEL NOTIFY [Addr [Addr] ...] [-Q] - send FileMgr notify messages to selected\n"
    "                                       or all nodes\n"
    "\n"
    "<switches>\n"
    "\n"
    "\n"
    " Addresses may contain '*' and '?' wildcards, e.g. 2:5020/* or 2:*/1?\n"
    " If no address is specified, the mails will be sent to all nodes\n"
    " flagged to receive notify messages ('SendNotify=Yes').\n"
    "-Q : be quiet while creating messages (suppress screen output)\n";

const char kHelpHelp[] =
    "CORVEL HELP [Addr [Addr] ...] [-Q] - send FileMgr help messages to selected\n"
    "                                     or all nodes\n"
    "\n"
    "<switches>\n"
    "\n"
    "\n"
    " Addresses may contain '*' and '?' wildcards, e.g. 2:5020/* or 2:*/1?\n"
    " If no address is specified, the mails will be sent to all nodes\n"
    " flagged to receive help messages ('SendHelp=Yes').\n"
    "-Q : be quiet while creating messages (suppress screen output)\n";

const char kStatHelp[] =
    "CORVEL STAT [NAME] [-R[N]] [-G<groups>] [-N] [-A] [-O] [-Q]- generate area\n"
    "                                                             and node statistics\n"
    "\n"
    "<switches>\n"
    "\n"
    "-R[N] : reset area (and node) data after statistics is generated\n"
    "-G<g> : generate statistics for areas belonging to <groups>\n"
    "-N    : include no-traffic areas in statistics\n"
    "-A    : don't include list of nodes, only show areas\n"
    "-O    : overwrite statistics file instead of appending new statistics\n"
    "-Q    : be quiet while making statistics (suppress screen output)\n";

const char kCleanHelp[] =
    "CORVEL CLEAN [-Q] - erase sent files from outbound\n"
    "\n"
    "<switches>\n"
    "\n"
    "-Q : be quiet while cleaning (suppress screen output)\n";

const char kReportHelp[] =
    "CORVEL REPORT [-A] [-F] [-Q] - generate announces about received files, etc.\n"
    "\n"
    "<switches>\n"
    "\n"
    "-A : make announces of new created areas only\n"
    "-F : make announces of received files only\n"
    "-Q : be quiet while making reports (suppress screen output)\n";

// Ends in "; " because the tests append the command name in capitals, whatever case was typed:
// "clean" on the command line gives "...v2.14.57; CLEAN".
const char kBegin[] = "Begin, the Corvelline/D16 v2.14.57; ";
// The loud form, as seen with both output streams merged. A quiet run shows the ERROR line alone,
// and the log holds these four lines, two of them blank, each behind its "MAIN: " prefix.
const char kAnotherRun[] =
    "\nERROR! Another copy of Corvelline is running!\n\nExiting due to an error.\n";

// True when text starts with pattern, where '9' stands for any digit and
// 'f' for any lower-case hexadecimal digit.
bool MatchesShape(const std::string& text, const std::string& pattern) {
  // Refusing short text first keeps text[i] in range in the loop. Text longer than the pattern
  // passes, since nothing after the pattern's end is looked at; a caller that needs an exact
  // length must check it as well.
  if (text.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = text[i];
    const bool digit = c >= '0' && c <= '9';
    if (pattern[i] == '9' && !digit) return false;
    if (pattern[i] == 'f' && !digit && !(c >= 'a' && c <= 'f')) return false;
    // A '9' or an 'f' in a pattern cannot stand for itself, so literal parts must do without them.
    // "Fault address: ffff:ffff" works because its words hold a capital F but no small one.
    if (pattern[i] != '9' && pattern[i] != 'f' && pattern[i] != c) return false;
  }
  return true;
}

// The log file's lines without their "dd-mm-yy hh:mm:ss " stamps.
std::vector<std::string> LogLines(const std::string& path) {
  std::vector<std::string> lines;
  const std::string text = Slurp(path);
  size_t pos = 0;
  while (pos < text.size()) {
    // A last line without a line feed is taken up to the end of the text; pos then becomes size +
    // 1 and the loop ends. Empty lines inside the text are kept and run into the stamp check
    // below.
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // EXPECT rather than ASSERT, because a fatal assertion can be used only in a function that
    // returns void. The stamp check therefore runs for each line in the tests that read a log
    // through here.
    EXPECT_TRUE(MatchesShape(line, "99-99-99 99:99:99 ")) << line;
    // The stamp takes 8 + 1 + 8 + 1 = 18 characters. A line holding nothing but the stamp comes
    // back as "", which is how the tests recognise the start of a run; a blank line logged by the
    // program still has its prefix, as in "MAIN: ".
    lines.push_back(line.size() >= 18 ? line.substr(18) : line);
  }
  return lines;
}

// A valid configuration in dir: outbound, flags directory, a debug log and
// the DEFAULT group; extra lines go before the group.
// The definitions files every run loads: a DEFAULT link, one file echo, no
// archivers and an empty kill list. Returns the lines that name them.
std::string WriteTables(const TempDir& dir) {
  // Puts the four definitions files directly into dir and returns configuration lines with their
  // full paths, so a configuration stored in a subdirectory can use them too. The statistics and
  // announcement files are named in those lines but not created.
  dir.Put("nodes.cfg", "NodeDef DEFAULT\nEndNodeDef\n");
  dir.Put("areas.cfg", "FileEcho TEST\n Description Test\nEndFileEcho\n");
  dir.Put("compress.cfg", "; no archivers\n");
  dir.Put("killfile.cfg", "; nothing killed\n");
  return "NODES " + (dir / "nodes.cfg") + "\nAREAS " + (dir / "areas.cfg") + "\nCOMPRESS " +
         (dir / "compress.cfg") + "\nKILLFILES " + (dir / "killfile.cfg") + "\nSTATDATAPATH " +
         (dir / "corvel.stt") + "\nANNOUNCEDATA " + (dir / "corvel.ann") + "\n";
}

// Returns the path for use with -C. Lines in extra come after the standard ones, so an extra
// FLAGSDIR follows the one written here, and the lock test relies on the later one being used.
// Calling it again rewrites the configuration but leaves an existing corvel.log, so tests that
// compare a whole log remove it first.
std::string WriteConfig(const TempDir& dir, const std::string& name,
                        const std::string& extra = "") {
  std::filesystem::create_directories(dir / "out");
  std::filesystem::create_directories(dir / "flags");
  dir.Put(name, "OUTBOUND " + (dir / "out") + "\nFLAGSDIR " + (dir / "flags") + "\nLOGNAME " +
                    (dir / "corvel.log") + "\nLOGLEVEL Debug\n" + WriteTables(dir) + extra +
                    "GROUP DEFAULT\nENDGROUP\n");
  return dir / name;
}

// Lists one level only, in no particular order. The callers just ask whether the result is empty,
// to show that a run left no log, lock or other file behind.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

// Starts the built program as a separate process with the temporary directory as its current
// directory, so ./corvel.cfg and relative paths resolve there. GoogleTest makes a new fixture
// object for each test, hence a new directory, and no log or lock carries over from one test to
// the next.
class DriverScenario : public ::testing::Test {
 protected:
  // Gives standard output and standard error as one text in r.out. Use it where the order of lines
  // across the two streams matters, and CorvelSplit where it matters which stream a line went to.
  Outcome Corvel(const std::vector<std::string>& args) {
    return RunIn(dir_.path(), std::string(CORVEL_BIN_DIR) + "/corvel", args);
  }
  SplitOutcome CorvelSplit(const std::vector<std::string>& args) {
    return RunSplit(dir_.path(), std::string(CORVEL_BIN_DIR) + "/corvel", args);
  }
  // Must agree with the FLAGSDIR that WriteConfig writes. A configuration without that setting
  // puts the lock into the current directory instead.
  std::string LockPath() const { return dir_ / "flags/corvel.bsy"; }

  TempDir dir_;
};

TEST_F(DriverScenario, UsageShownAndNothingTouched) {
  struct Case {
    std::vector<std::string> args;
    int code;         // 0 for a request for help, 1 for a command that is not one
    std::string err;  // standard error: the word that is no command
  };
  // No arguments at all counts as a request for help and gives 0, while a configuration option
  // with no command after it is an error and gives 1. The unknown word is repeated as typed, so
  // "Bogus" keeps its capital.
  const Case cases[] = {
      {{}, 0, ""},
      {{"?"}, 0, ""},
      {{"/?"}, 0, ""},
      {{"-?"}, 0, ""},
      {{"-Cd:\\x.cfg", "?"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-h"}, 0, ""},
      {{"bogus"}, 1, "ERROR! Unknown command: bogus\n"},
      {{"Bogus", "-Q"}, 1, "ERROR! Unknown command: Bogus\n"},
      {{"-cnone.cfg"}, 1, "ERROR! No command given\n"},
      {{"-c", "none.cfg"}, 1, "ERROR! No command given\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.args.size() << " args");
    const SplitOutcome r = CorvelSplit(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, std::string(kBanner) + kUsage);
    EXPECT_EQ(r.err, c.err);
    // Holds for the rows that name a configuration as well: neither d:\x.cfg nor none.cfg exists,
    // yet no complaint about a missing file is expected, so the usage decision comes before the
    // configuration is looked for.
    EXPECT_TRUE(Entries(dir_.path()).empty());
  }
}

// --version: one line on standard output, no banner, nothing read or made.
TEST_F(DriverScenario, VersionShownAndNothingTouched) {
  // The second form puts a configuration that does not exist before the option and writes the
  // option in capitals. Exit code 0 with an empty standard error shows that the file is not looked
  // up.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"-c", "none.cfg", "--VERSION"}}) {
    SCOPED_TRACE(args.back());
    const SplitOutcome r = CorvelSplit(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Corvelline/D16 v2.14.57\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Entries(dir_.path()).empty());
  }
}

TEST_F(DriverScenario, CommandHelpTexts) {
  struct Case {
    std::vector<std::string> args;
    const char* help;
    int code = 0;
    std::string err;  // standard error: what was not understood
  };
  // Command names are accepted in either case and reported in capitals. Switches are not bundled:
  // -QA is one unknown word, not -Q followed by -A. The row with no.cfg shows that switches are
  // judged before the configuration is opened, because the missing file goes unmentioned.
  const Case cases[] = {
      {{"toss", "?"}, kTossHelp, 0, ""},
      {{"SEND", "-?"}, kSendHelp, 0, ""},
      {{"fmgr", "?"}, kFmgrHelp, 0, ""},
      {{"notify", "?"}, kNotifyHelp, 0, ""},
      {{"help", "?"}, kHelpHelp, 0, ""},
      {{"stat", "?"}, kStatHelp, 0, ""},
      {{"clean", "?"}, kCleanHelp, 0, ""},
      {{"report", "?"}, kReportHelp, 0, ""},
      {{"toss", "--help"}, kTossHelp, 0, ""},
      {{"clean", "-h"}, kCleanHelp, 0, ""},
      // An unrecognised switch shows the command's help, names the word and
      // fails.
      {{"toss", "-QA"}, kTossHelp, 1, "ERROR! Unknown switch for TOSS: -QA\n"},
      {{"toss", "-q", "-x"}, kTossHelp, 1, "ERROR! Unknown switch for TOSS: -x\n"},
      {{"-Cno.cfg", "send", "f", "a", "-D"},
       kSendHelp,
       1,
       "ERROR! No description after -D for SEND\n"},
      {{"send", "f", "a", "-D", "\"two", "words"},
       kSendHelp,
       1,
       "ERROR! No closing quote after -D for SEND: \"two words\n"},
      {{"send", "\"my", "file", "-Q"},
       kSendHelp,
       1,
       "ERROR! No closing quote after the SEND file name \"my\n"},
      {{"send", "f", "a", "-Dx"}, kSendHelp, 1, "ERROR! Unknown switch for SEND: -Dx\n"},
      {{"fmgr", "-z"}, kFmgrHelp, 1, "ERROR! Unknown switch for FMGR: -z\n"},
      {{"stat", "-X"}, kStatHelp, 1, "ERROR! Unknown switch for STAT: -X\n"},
      {{"clean", "-a"}, kCleanHelp, 1, "ERROR! Unknown switch for CLEAN: -a\n"},
      {{"report", "-n"}, kReportHelp, 1, "ERROR! Unknown switch for REPORT: -n\n"},
  };
  for (const Case& c : cases) {
    // Reads args[1] without a check, so a row added to the table needs at least two words.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const SplitOutcome r = CorvelSplit(c.args);
    EXPECT_EQ(r.code, c.code);
    // The help goes to standard output in the failing rows too; only the line saying what was
    // wrong goes to standard error.
    EXPECT_EQ(r.out, std::string(kBanner) + c.help);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(DriverScenario, MissingConfigurationStopsWithOne) {
  struct Case {
    std::vector<std::string> args;
    std::string name;  // in the message
  };
  // The message repeats the name as it was given: a full path stays a full path, "nowhere.cfg"
  // stays relative, and without -C the default name is shown. The option is covered with its value
  // attached and as a separate word.
  const Case cases[] = {
      {{"toss"}, "corvel.cfg"},
      {{"toss", "-q"}, "corvel.cfg"},
      {{"-C" + (dir_ / "nowhere.cfg"), "clean"}, dir_ / "nowhere.cfg"},
      {{"-c", "nowhere.cfg", "toss", "-Q"}, "nowhere.cfg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const SplitOutcome r = CorvelSplit(c.args);
    EXPECT_EQ(r.code, 1);
    // Standard error gets the same line with and without -Q. With no configuration there is no log
    // to write to, so this line is the user's sole account of the failure.
    EXPECT_EQ(r.err, "Cannot find main configuration file " + c.name + "!\n");
    EXPECT_TRUE(Entries(dir_.path()).empty());
  }
}

TEST_F(DriverScenario, ConfigurationLookup) {
  std::filesystem::create_directories(dir_ / "run");
  std::filesystem::create_directories(dir_ / "other");
  // ./corvel.cfg logs to local.log, the other one to other.log.
  const std::string tables = WriteTables(dir_) + "FILESPATH " + (dir_ / "run") + "\n";
  // The two configurations differ only in LOGNAME, so the log file that exists after a run tells
  // which of them was read.
  dir_.Put("run/corvel.cfg", "OUTBOUND " + (dir_ / "run") + "\nLOGNAME " + (dir_ / "local.log") +
                                 "\n" + tables + "GROUP DEFAULT\nENDGROUP\n");
  dir_.Put("other/x.cfg", "OUTBOUND " + (dir_ / "run") + "\nLOGNAME " + (dir_ / "other.log") +
                              "\n" + tables + "GROUP DEFAULT\nENDGROUP\n");
  // Both logs are removed before each run, or a file left by the previous one would be taken for
  // proof that its configuration had been read. The current directory is run, where ./corvel.cfg
  // is the default one.
  auto run = [&](const std::vector<std::string>& args) {
    std::filesystem::remove(dir_ / "local.log");
    std::filesystem::remove(dir_ / "other.log");
    return RunIn(dir_ / "run", std::string(CORVEL_BIN_DIR) + "/corvel", args);
  };
  // A -C path that does not exist never falls back to ./corvel.cfg.
  Outcome r = run({"-C" + (dir_ / "missing.cfg"), "clean", "-q"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "Cannot find main configuration file " + (dir_ / "missing.cfg") + "!\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "local.log"));

  // Without -C, ./corvel.cfg; a quiet run shows nothing.
  r = run({"clean", "-q"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "local.log"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "other.log"));

  // Three spellings of one option: value attached, value as the next word, and a slash with a
  // capital letter. Each must win over the ./corvel.cfg that also exists in the current directory.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-C" + (dir_ / "other/x.cfg"), "clean"},
        {"-c", dir_ / "other/x.cfg", "clean"},
        {"/C", dir_ / "other/x.cfg", "CLEAN"}}) {
    SCOPED_TRACE(args[0]);
    std::vector<std::string> quiet = args;
    quiet.push_back("-q");
    r = run(quiet);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::filesystem::exists(dir_ / "other.log"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "local.log"));
  }

  // Relative, with DOS separators, from the current directory.
  r = run({"-C..\\other\\x.cfg", "clean", "-q"});
  // From the directory run, ..\other\x.cfg becomes ../other/x.cfg, so other.log appears only if
  // the backslashes were turned into slashes.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "other.log"));
  // Without a lock directory the lock is taken in the current directory and
  // removed at the end.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "run/corvel.bsy"));
}

TEST_F(DriverScenario, ConfigurationErrorsStopWithOne) {
  struct Case {
    std::string config;  // text of ./corvel.cfg
    std::string report;
  };
  const std::string out = dir_ / "out";
  std::filesystem::create_directories(out);
  const Case cases[] = {
      {"OUTBOUND " + out + "\n; comment\nFOOBAR x\nGROUP DEFAULT\nENDGROUP\n",
       "ERROR in corvel.cfg, line 3:\nunknown token: FOOBAR x\nExiting due to an error.\n"},
      {"LOGNAME " + (dir_ / "nodir/x.log") + "\n",
       "ERROR in corvel.cfg, line 1:\nCannot create logfile " + (dir_ / "nodir/x.log") +
           "!\nExiting due to an error.\n"},
      {"OUTBOUND " + out + "\nGROUP A\nENDGROUP\n",
       "\nERROR! There must be a group with name DEFAULT!\nCannot continue without it.\n\n"
       "Exiting due to an error.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    // Each round overwrites the same ./corvel.cfg, which the runs find by default because they are
    // started without -C.
    dir_.Put("corvel.cfg", c.config);
    const SplitOutcome r = CorvelSplit({"toss"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, c.report);
    // Quiet: the report still reaches standard error.
    const SplitOutcome q = CorvelSplit({"toss", "-Q"});
    EXPECT_EQ(q.code, 1);
    EXPECT_EQ(q.out, "");
    EXPECT_EQ(q.err, c.report);
    // None of these configurations sets FLAGSDIR, so a lock would appear in the current directory.
    // The check catches a lock left behind when reading the configuration fails.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "corvel.bsy"));
  }
}

TEST_F(DriverScenario, ConsoleRepeatsTheLogAndErrorsAlwaysReachStandardError) {
  WriteConfig(dir_, "corvel.cfg");  // no INBOUND: the toss logs an error
  const SplitOutcome loud = CorvelSplit({"toss"});
  // An error logged by the command does not by itself change the exit code: a toss that found no
  // inbound still ends with 0.
  EXPECT_EQ(loud.code, 0);
  EXPECT_EQ(loud.err, "ERROR! Could not find any inbounds!\n");
  // Every line of the log but the debug traces is on the console, with the
  // same text: standard output and standard error together, in order.
  const Outcome merged = Corvel({"toss"});
  std::vector<std::string> shown;
  // The banner is written to the console only, so it has to be cut off before the console can be
  // compared with the log.
  const std::string console = merged.out.substr(std::string(kBanner).size());
  // Splits at line feeds and keeps blank lines as empty strings. They have partners in the log,
  // where a blank line is stored as "MAIN: " and becomes "" once its prefix is dropped below.
  for (size_t pos = 0; pos < console.size();) {
    const size_t lf = console.find('\n', pos);
    shown.push_back(console.substr(pos, lf - pos));
    pos = lf + 1;
  }
  std::vector<std::string> logged;
  const std::vector<std::string> log = LogLines(dir_ / "corvel.log");
  // The log holds both runs; the second run starts at its second "Begin".
  size_t begin = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    // Later matches overwrite earlier ones, so begin ends up at the newest run. What that run logs
    // ahead of its "Begin" line, the stamp and the loading traces, is not shown on the console and
    // stays out of the comparison.
    if (log[i].rfind("MAIN: Begin", 0) == 0) begin = i;
  }
  for (size_t i = begin; i < log.size(); ++i) {
    if (log[i].rfind("DEBUG: ", 0) == 0) continue;
    // Cuts after the first ": " only, so a later colon in the message survives. "TOSS: ERROR!
    // Could not find any inbounds!" becomes the text that the console shows.
    logged.push_back(log[i].substr(log[i].find(": ") + 2));
  }
  EXPECT_EQ(shown, logged);
  EXPECT_NE(std::find(log.begin(), log.end(), "TOSS: ERROR! Could not find any inbounds!"),
            log.end());

  // Quiet: nothing on standard output, the error line still on standard error.
  const SplitOutcome quiet = CorvelSplit({"toss", "-Q"});
  EXPECT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "ERROR! Could not find any inbounds!\n");
}

TEST_F(DriverScenario, SecondRunStopsAtTheLock) {
  WriteConfig(dir_, "corvel.cfg");
  // The test process plays the first run and takes the lock with the program's own RunLock class.
  // The object must live to the end of the test, because the second run is expected to find the
  // lock held.
  RunLock first;
  ASSERT_TRUE(first.Acquire(LockPath()));
  DirEntry before;
  ASSERT_TRUE(StatPath(LockPath(), &before));

  Outcome r = Corvel({"toss"});
  EXPECT_EQ(r.code, 1);
  // There is no "Begin" line between banner and error: the lock is tried before the command is
  // announced.
  EXPECT_EQ(r.out, std::string(kBanner) + kAnotherRun);
  // Quiet: the error line alone, on standard error; the log has all lines.
  const SplitOutcome q = CorvelSplit({"notify", "-q"});
  EXPECT_EQ(q.code, 1);
  EXPECT_EQ(q.out, "");
  EXPECT_EQ(q.err, "ERROR! Another copy of Corvelline is running!\n");

  // The first run's lock is untouched and still held.
  EXPECT_TRUE(std::filesystem::exists(LockPath()));
  // A second lock object on the same path is refused even inside the process that holds the first
  // one, so a failing Acquire shows that the stopped runs did not release the lock.
  RunLock probe;
  EXPECT_FALSE(probe.Acquire(LockPath()));
  // No "Loading" traces appear although the log level is Debug, so the tables are read only after
  // the lock has been obtained. That order keeps a second run from reading files the first one may
  // be rewriting.
  const std::vector<std::string> expected = {
      "",  // the run's stamp
      "MAIN: ", "MAIN: ERROR! Another copy of Corvelline is running!",
      "MAIN: ", "MAIN: Exiting due to an error.",
  };
  // Both stopped runs append to the same log, and the quiet one writes just as many lines as the
  // loud one: -Q limits the screen, not the log.
  std::vector<std::string> twice = expected;
  twice.insert(twice.end(), expected.begin(), expected.end());
  EXPECT_EQ(LogLines(dir_ / "corvel.log"), twice);
}

// Each run's lines follow its stamp (a line of date and time alone), also
// those the reading of the configuration logs: the log splits at run starts.
TEST_F(DriverScenario, EachRunStartsItsPartOfTheLogWithItsStamp) {
  // The address makes reading the configuration log a line of its own, the outbound of zone 2.
  // Without it, nothing here would show that the stamp comes before lines logged that early.
  WriteConfig(dir_, "corvel.cfg", "ADDRESS 2:5020/1000\n");
  ASSERT_EQ(Corvel({"clean", "-q"}).code, 0);
  ASSERT_EQ(Corvel({"clean", "-q"}).code, 0);
  std::vector<std::vector<std::string>> runs;
  for (const std::string& line : LogLines(dir_ / "corvel.log")) {
    // Only a line of stamp alone arrives here empty; blank lines from the program carry "MAIN: "
    // and stay within their run.
    if (line.empty()) {
      runs.emplace_back();
    } else {
      ASSERT_FALSE(runs.empty()) << "before the first stamp: " << line;
      runs.back().push_back(line);
    }
  }
  ASSERT_EQ(runs.size(), 2u);
  for (const std::vector<std::string>& run : runs) {
    EXPECT_EQ(run.front(), "DEBUG: Outbound of zone 2: " + (dir_ / "out/fidonet/"));
    EXPECT_EQ(std::count(run.begin(), run.end(), std::string("MAIN: ") + kBegin + "CLEAN"), 1);
    EXPECT_EQ(run.back(), "MAIN: Well done.");
  }
}

TEST_F(DriverScenario, LockThatCannotBeMadeSaysWhyNotAnotherRun) {
  // A directory where nobody may create a file, not even root; and one
  // without write permission (which binds only an unprivileged run).
  std::filesystem::create_directories(dir_ / "readonly");
  ::chmod((dir_ / "readonly").c_str(), 0555);
  for (const std::string& flags : {std::string("/proc/"), dir_ / "readonly/"}) {
    SCOPED_TRACE(flags);
    // Tries the same kind of creation as the run will, to learn from the system which reason to
    // expect. The text therefore fits the user and system the test runs on, rather than being
    // fixed in advance.
    const int fd = ::open((flags + "corvel.bsy").c_str(), O_RDWR | O_CREAT, 0666);
    if (fd >= 0) {  // root writes there: nothing to show
      ::close(fd);
      std::filesystem::remove(flags + "corvel.bsy");
      continue;
    }
    // errno has to be read straight after the failed open, since the file system calls that follow
    // may change it.
    const std::string reason = std::strerror(errno);
    std::filesystem::remove(dir_ / "corvel.log");
    // This FLAGSDIR comes after the one WriteConfig writes by itself, and the message expected
    // below names the directory given here.
    WriteConfig(dir_, "corvel.cfg", "FLAGSDIR " + flags + "\n");
    const Outcome r = Corvel({"clean"});
    EXPECT_EQ(r.code, 1);
    const std::string line = "ERROR! Cannot create " + flags + "corvel.bsy: " + reason;
    // The line feeds on both sides make this match a whole line, so the message cannot pass as
    // part of a longer one.
    EXPECT_NE(r.out.find("\n" + line + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Another copy"), std::string::npos);
    EXPECT_EQ(LogLines(dir_ / "corvel.log"),
              (std::vector<std::string>{"", "MAIN: ", "MAIN: " + line,
                                        "MAIN: ", "MAIN: Exiting due to an error."}));
  }
}

TEST_F(DriverScenario, LeftoverTemporariesOfAnEndedRunAreRemovedAtStart) {
  WriteConfig(dir_, "corvel.cfg");
  // Obtains the number of a process that has certainly ended: the child leaves at once and waitpid
  // collects it. _exit is used so that the child does not run the exit handlers or flush the
  // buffered output it inherited from the test.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  // The name carries the number of the process that made it, which is how a leftover can be told
  // from the file of a run still going. The other file has "x" in that place, and so it must stay.
  const std::string temp = ".corvel." + std::to_string(gone) + ".3.tmp";
  dir_.Put(temp, "NodeDef 2:5020/1\n Password: secret\n");
  dir_.Put(".corvel.x.3.tmp", "not one of ours");
  const Outcome r = Corvel({"clean", "-q"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir_ / temp));
  EXPECT_TRUE(std::filesystem::exists(dir_ / ".corvel.x.3.tmp"));
  const std::vector<std::string> log = LogLines(dir_ / "corvel.log");
  EXPECT_NE(
      std::find(log.begin(), log.end(), "MAIN: Removed leftover temporary file " + dir_ / temp),
      log.end());
}

TEST_F(DriverScenario, FmgrRunsTheRobotAndEndsWellDone) {
  WriteConfig(dir_, "corvel.cfg");
  Outcome r = Corvel({"FMGR"});
  EXPECT_EQ(r.code, 0);
  // Compared in full, so additional output from an idle FMGR run would fail here. There is no mail
  // and no delayed file, hence a heading for each search and nothing beneath it.
  EXPECT_EQ(r.out, std::string(kBanner) + kBegin +
                       "FMGR\n\nSearching for netmail...\n\nSearching for delayed files...\n\n"
                       "Well done.\n");
  EXPECT_FALSE(std::filesystem::exists(LockPath()));
  // Quiet: nothing on either stream.
  const SplitOutcome q = CorvelSplit({"FMGR", "-Q"});
  EXPECT_EQ(q.code, 0);
  EXPECT_EQ(q.out, "");
  EXPECT_EQ(q.err, "");
}

TEST_F(DriverScenario, CleanDeletesSentFilesFromTheStore) {
  std::filesystem::create_directories(dir_ / "files/1000.fld");
  std::filesystem::create_directories(dir_ / "tics");
  WriteConfig(dir_, "corvel.cfg",
              "FILESPATH " + (dir_ / "files") + "\nTICPATH " + (dir_ / "tics") + "\n");
  dir_.Put("files/KEEP.ZIP", "still waiting for its link");
  dir_.Put("files/SENT.ZIP", "sent yesterday");
  dir_.Put("files/1000.fld/SENT.ZIP", "another one of that name, also sent");
  // The checksum is computed from the stored file, so the ticket below describes exactly that file
  // and keeps it wanted.
  const std::string crc = LowerCase(HexStr(WholeFileCrc32(dir_ / "files/KEEP.ZIP")));
  // This ticket is what saves KEEP.ZIP. No ticket names SENT.ZIP, so both files of that name go,
  // the one in 1000.fld included, and the folder goes too once it is empty.
  dir_.Put("tics/cv000001.tic", "Area TEST\r\nFile KEEP.ZIP\r\nCrc " + crc + "\r\nPw X\r\n");

  Outcome r = Corvel({"clean"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(std::filesystem::exists(dir_ / "files/KEEP.ZIP"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "tics/cv000001.tic"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "files/SENT.ZIP"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "files/1000.fld"));
  const std::vector<std::string> log = LogLines(dir_ / "corvel.log");
  auto has = [&](const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
  };
  EXPECT_TRUE(has("MAIN: Sent file found and deleted: SENT.ZIP"));
  // The three files are KEEP.ZIP and the two called SENT.ZIP; two of them are deleted, and the one
  // directory is 1000.fld.
  EXPECT_TRUE(has("MAIN: Finished, 3 file(s) processed, 2 file(s) cleaned, 1 dir(s) cleaned."));
  EXPECT_EQ(log.back(), "MAIN: Well done.");
  EXPECT_FALSE(std::filesystem::exists(LockPath()));
}

// ---- In-process runs: a double for the host, stand-ins for commands --------

class DiskEnv : public Env {
 public:
  // Gives the same answer for whatever path is asked and records the path, so a test can check
  // both the decision and which directories were queried.
  int64_t FreeSpace(const std::string& path) override {
    asked.push_back(path);
    return free;
  }
  // A negative value means the space could not be determined, which the driver takes as unlimited.
  // With this default, tests that do not care about disk space are not stopped by it.
  int64_t free = -1;
  std::vector<std::string> asked;
};

// Runs the driver inside the test process, which is what lets a replaced host or command take
// effect. out must not be null; err may be, and then the error text is dropped.
int CallRunMain(const std::vector<std::string>& args, std::string* out,
                std::string* err = nullptr) {
  std::vector<std::string> all = {"corvel"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of all, so nothing may be added to that vector after this
  // point: growing it could move the strings and leave argv dangling.
  for (std::string& a : all) argv.push_back(a.data());
  // Closes the array the way C does for main. The count handed to RunMain comes from all.size()
  // and does not include this entry.
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = RunMain(static_cast<int>(all.size()), argv.data());
  *out = testing::internal::GetCapturedStdout();
  // Fetched even when the caller does not want it, because this call also ends the capture.
  // GoogleTest allows one capture per stream at a time, so one left open would break the next
  // call.
  const std::string errors = testing::internal::GetCapturedStderr();
  if (err != nullptr) *err = errors;
  return code;
}

class DriverRun : public ::testing::Test {
 protected:
  void SetUp() override { SetEnvForTesting(&env_); }
  void TearDown() override {
    SetEnvForTesting(nullptr);
    for (const char* c : {"TOSS", "SEND", "FMGR", "NOTIFY", "HELP", "STAT", "CLEAN", "REPORT"}) {
      SetCommandEntryForTesting(c, nullptr);
    }
  }
  std::string LockPath() const { return dir_ / "flags/corvel.bsy"; }

  DiskEnv env_;
  TempDir dir_;
};

TEST_F(DriverRun, DiskSpaceCheck) {
  struct Case {
    std::vector<std::string> args;
    std::string extra;  // configuration lines
    int64_t free;
    // The 1 is a marker, not the exit code to expect. The loop compares only whether the code is
    // 2, since a command that was allowed to go on may end in its own way.
    int code;  // 2: stopped; 1: went on to the command
  };
  const std::string abs = dir_ / "abs";
  std::filesystem::create_directories(abs);
  // 1K is 1024 bytes: 1000 free stops the run and exactly 1024 lets it go on, so the limit itself
  // is enough. The check needs MINDISKSPACE and an absolute directory, and applies to TOSS, SEND
  // and FMGR; CLEAN and STAT go on even with nothing free.
  const Case cases[] = {
      {{"toss"}, "BADTICKS " + abs + "\nMINDISKSPACE 1K\n", 1000, 2},
      {{"send", "f", "a"}, "BADTICKS " + abs + "\nMINDISKSPACE 1K\n", 1000, 2},
      {{"fmgr"}, "BADTICKS " + abs + "\nMINDISKSPACE 1K\n", 1000, 2},
      {{"toss"}, "DUPEDIR " + abs + "\nMINDISKSPACE 1K\n", 0, 2},
      {{"toss"}, "FILEBOXES " + abs + "\nMINDISKSPACE 1K\n", 0, 2},
      {{"toss"}, "BADTICKS " + abs + "\nMINDISKSPACE 1K\n", 1024, 1},
      // A file system that cannot be queried counts as unlimited.
      {{"toss"}, "BADTICKS " + abs + "\nMINDISKSPACE 1K\n", -1, 1},
      // BADTICKS left at its relative default is not checked.
      {{"toss"}, "MINDISKSPACE 1K\n", 0, 1},
      {{"toss"}, "BADTICKS " + abs + "\n", 0, 1},
      {{"clean"}, "BADTICKS " + abs + "\nMINDISKSPACE 1K\n", 0, 1},
      {{"stat"}, "FILEBOXES " + abs + "\nMINDISKSPACE 1K\n", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.extra + " free " + std::to_string(c.free));
    const std::string cfg = WriteConfig(dir_, "disk.cfg", c.extra);
    env_.free = c.free;
    std::vector<std::string> args = {"-C" + cfg};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string out, err;
    const int code = CallRunMain(args, &out, &err);
    EXPECT_EQ(code == 2, c.code == 2) << code;
    if (c.code == 2) {
      // Two line feeds in a row, because the error line that belongs between them went to standard
      // error: blank line, error, blank line, "Exiting".
      EXPECT_EQ(out, std::string(kBanner) + "\n\nExiting due to an error.\n");
      EXPECT_EQ(err, "ERROR! Cannot operate, insufficient disk space detected!\n");
    } else {
      EXPECT_NE(out.find(kBegin), std::string::npos) << out;
    }
    // Checked in both outcomes, so a run stopped for lack of space must give its lock back just
    // like one that finishes.
    EXPECT_FALSE(std::filesystem::exists(LockPath()));
  }
  // Only absolute paths were ever queried.
  for (const std::string& p : env_.asked) EXPECT_EQ(p.rfind(abs, 0), 0u) << p;
}

RunState* g_seen_run = nullptr;
bool g_lock_held = false;
bool g_quiet = false;
int g_result = 0;

int StandIn(RunState& run) {
  g_seen_run = &run;
  // Asks both the lock object and the disk, so that a lock marked as held without its file would
  // show up.
  g_lock_held = run.lock.held() && std::filesystem::exists(run.lock.path());
  g_quiet = run.cmd.Quiet;
  // Uses this prefix for whichever command it stands in for, and leaves it set on return. The
  // "MAIN: " lines expected after it show that the driver puts its own prefix back.
  run.ctx.log = run.ctx.log.WithPrefix("STAT: ");
  run.ctx.log.Info("working");
  return g_result;
}

TEST_F(DriverRun, NormalRunEndsWithWellDone) {
  const std::string cfg = WriteConfig(dir_, "corvel.cfg");
  SetCommandEntryForTesting("STAT", StandIn);
  g_result = 0;
  std::string out;
  EXPECT_EQ(CallRunMain({"-C" + cfg, "stat", "Weekly"}, &out), 0);
  EXPECT_EQ(out, std::string(kBanner) + kBegin + "STAT\nworking\n\nWell done.\n");
  EXPECT_TRUE(g_lock_held);
  EXPECT_FALSE(g_quiet);
  EXPECT_FALSE(std::filesystem::exists(LockPath()));
  // The complete order of a normal run: stamp, loading, "Begin", the command, saving, "Well done."
  // The tables are thus ready before the command starts and written only after it has returned.
  // The console expected above lacks the DEBUG lines and all prefixes.
  const std::vector<std::string> log = {
      "",
      "DEBUG: Loading links, killfile config and areafile",
      "DEBUG: Loading areas config",
      "DEBUG: Loading statistics",
      std::string("MAIN: ") + kBegin + "STAT",
      "STAT: working",
      "DEBUG: Saving areas config",
      "DEBUG: Saving statistics",
      "MAIN: ",
      "MAIN: Well done.",
  };
  EXPECT_EQ(LogLines(dir_ / "corvel.log"), log);

  // Quiet: only the "Begin" line reaches the screen.
  std::filesystem::remove(dir_ / "corvel.log");
  EXPECT_EQ(CallRunMain({"-C" + cfg, "stat", "-q"}, &out), 0);
  EXPECT_EQ(out, "");  // quiet: nothing on standard output
  EXPECT_TRUE(g_quiet);
  EXPECT_EQ(LogLines(dir_ / "corvel.log").back(), "MAIN: Well done.");
}

// The inotify watches this process holds.
size_t WatchesHeld() {
  size_t n = 0;
  // Linux lists the open descriptors of a process here, and the link of an inotify descriptor
  // reads "anon_inode:inotify".
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    // With an error code, read_symlink returns an empty path instead of throwing when an entry
    // cannot be read; that path does not match and the entry is passed over.
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path(), ec) != "anon_inode:inotify") continue;
    std::ifstream info("/proc/self/fdinfo/" + e.path().filename().string());
    // fdinfo has one line starting with "inotify wd:" for each watch, and the comparison adds 1 or
    // 0. Watches are counted rather than descriptors, so an open inotify descriptor without any
    // watches counts as 0.
    for (std::string line; std::getline(info, line);) n += line.rfind("inotify wd:", 0) == 0;
  }
  return n;
}

std::string g_lookup;  // a name to find in another case
std::string g_found;
size_t g_watches = 0;

int LookUpInOtherCase(RunState&) {
  ResolveCaseExists(g_lookup, &g_found);
  // Counted while the command is still running, because the driver is expected to have dropped the
  // watches by the time RunMain returns.
  g_watches = WatchesHeld();
  return 0;
}

// The command's look-ups keep their listings by watches; the run removes
// them once the command is done, and the next run watches again.
TEST_F(DriverRun, DirectoryWatchesEndWithTheCommand) {
  const std::string cfg = WriteConfig(dir_, "corvel.cfg");
  dir_.Put("base/Name.TXT", "x");
  g_lookup = dir_ / "base/name.txt";
  SetCommandEntryForTesting("STAT", LookUpInOtherCase);
  // The second round shows that removing the watches after the first does not stop later look-ups
  // from setting up new ones.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // Cleared each time, or the second round could pass on values left by the first.
    g_found.clear();
    g_watches = 0;
    std::string out;
    ASSERT_EQ(CallRunMain({"-C" + cfg, "stat", "-q"}, &out), 0);
    EXPECT_EQ(g_found, dir_ / "base/Name.TXT");
    EXPECT_GE(g_watches, 1u);
    EXPECT_EQ(WatchesHeld(), 0u);
    EXPECT_EQ(LogLines(dir_ / "corvel.log").back(), "MAIN: Well done.");
  }
}

// Returns 0 on purpose: the exit code 1 expected by the test then comes from the noted failures
// and not from the command. The repeated name is to be reported once, and the names keep the order
// in which they were first noted.
int NoteHostFailure(RunState& run) {
  run.ctx.NoteFailure("rename of in/A.TIC");
  run.ctx.NoteFailure("rename of in/A.TIC");
  run.ctx.NoteFailure("removal of in/B.ZIP");
  return 0;
}

TEST_F(DriverRun, HostFailureEndsTheRunWithItsNames) {
  const std::string cfg = WriteConfig(dir_, "corvel.cfg");
  SetCommandEntryForTesting("STAT", NoteHostFailure);
  std::string out;
  EXPECT_EQ(CallRunMain({"-C" + cfg, "stat", "-q"}, &out), 1);
  const std::vector<std::string> log = LogLines(dir_ / "corvel.log");
  // Fatal, because log.back() on the next line needs at least one entry.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "MAIN: ERROR! Failed: rename of in/A.TIC, removal of in/B.ZIP");
  for (const std::string& line : log) EXPECT_NE(line, "MAIN: Well done.");
  EXPECT_FALSE(std::filesystem::exists(LockPath()));
}

TEST_F(DriverRun, TablesLoadedAndSavedPerCommand) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> load;  // after the links line
    std::vector<std::string> save;
  };
  // Only TOSS loads the actions, NOTIFY saves just the areas, and HELP and CLEAN need nothing
  // beyond the links and save nothing. The lists are in log order and compared in full, so a table
  // loaded too early or saved without need fails too.
  const Case cases[] = {
      {{"toss"},
       {"archivers", "areas config", "actions config", "statistics"},
       {"links", "areas config", "statistics"}},
      {{"send", "f", "a"},
       {"archivers", "areas config", "statistics"},
       {"links", "areas config", "statistics"}},
      {{"fmgr"},
       {"archivers", "areas config", "statistics"},
       {"links", "areas config", "statistics"}},
      {{"notify"}, {"archivers", "areas config", "statistics"}, {"areas config"}},
      {{"help"}, {}, {}},
      {{"stat"}, {"areas config", "statistics"}, {"areas config", "statistics"}},
      {{"clean"}, {}, {}},
      {{"report"}, {"areas config"}, {}},
  };
  const std::string cfg = WriteConfig(dir_, "corvel.cfg");
  g_result = 0;
  for (const Case& c : cases) {
    std::string command = c.args[0];
    // Entries are registered under the name in capitals, and the "Begin" line shows it the same
    // way; the command line itself keeps the small letters.
    for (char& ch : command) ch = static_cast<char>(toupper(ch));
    SCOPED_TRACE(command);
    SetCommandEntryForTesting(command, StandIn);
    std::filesystem::remove(dir_ / "corvel.log");
    std::vector<std::string> args = {"-C" + cfg};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string out;
    ASSERT_EQ(CallRunMain(args, &out), 0);
    std::vector<std::string> expected = {"", "DEBUG: Loading links, killfile config and areafile"};
    for (const std::string& t : c.load) expected.push_back("DEBUG: Loading " + t);
    expected.push_back("MAIN: " + std::string(kBegin) + command);
    expected.push_back("STAT: working");
    for (const std::string& t : c.save) expected.push_back("DEBUG: Saving " + t);
    expected.push_back("MAIN: ");
    expected.push_back("MAIN: Well done.");
    EXPECT_EQ(LogLines(dir_ / "corvel.log"), expected);
  }
}

// Files may not be created below the denied prefixes (a read-only
// directory, as it binds a run that is not root).
class ReadOnlyDirsEnv : public Env {
 public:
  int Open(const std::string& path, int flags, int mode) override {
    for (const std::string& prefix : denied) {
      // Only opens that may create a file are refused, so existing files below the prefix can
      // still be read. The result follows the system call: -1 with the reason in errno, which the
      // driver turns into its message.
      if ((flags & O_CREAT) != 0 && path.rfind(prefix, 0) == 0) {
        errno = EACCES;
        return -1;
      }
    }
    return Env::Open(path, flags, mode);
  }
  std::vector<std::string> denied;
};

TEST_F(DriverRun, DirectoryThatCannotBeWrittenStopsTheRunWithItsReason) {
  std::filesystem::create_directories(dir_ / "files");
  struct Case {
    const char* name;
    std::string denied;  // prefix of the paths where nothing may be created
    std::string message;
  };
  const std::string reason = std::strerror(EACCES);
  // The third prefix, ".corvel." in the configuration directory, hits just the temporary files
  // made there. Denying the whole directory would also stop corvel.log from being created, and the
  // reason could not be checked in the log.
  const std::vector<Case> cases = {
      {"outbound", dir_ / "out/", "Cannot write to Outbound directory " + dir_ / "out/: " + reason},
      {"FilesPath", dir_ / "files/",
       "Cannot write to FilesPath directory " + dir_ / "files/: " + reason},
      // Where nodes.cfg, areas.cfg and the statistics are rewritten.
      {"configuration directory", dir_ / ".corvel.",
       "Cannot write to configuration directory " + dir_ / ": " + reason},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool quiet : {true, false}) {
      const std::string cfg = WriteConfig(dir_, "corvel.cfg", "FILESPATH " + dir_ / "files\n");
      std::filesystem::remove(dir_ / "corvel.log");
      ReadOnlyDirsEnv env;
      env.denied = {c.denied};
      std::string out, err;
      int code = 0;
      {
        // Replaces the fixture's host for this block alone. env is declared outside it and so
        // outlives the replacement.
        ScopedEnv scoped(&env);
        std::vector<std::string> args = {"-C" + cfg, "toss"};
        if (quiet) args.push_back("-Q");
        code = CallRunMain(args, &out, &err);
      }
      EXPECT_EQ(code, 1);
      EXPECT_EQ(err, "ERROR! " + c.message + "\n");
      if (quiet) {
        EXPECT_EQ(out, "");
      } else {
        EXPECT_NE(out.find("Exiting due to an error.\n"), std::string::npos) << out;
      }
      // Neither "Loading" nor "Begin" appears, so the directories are tested before tables are
      // read and the command starts. A run that could not store its results thus stops before it
      // has changed anything through the command.
      EXPECT_EQ(LogLines(dir_ / "corvel.log"),
                (std::vector<std::string>{"", "MAIN: ", "MAIN: ERROR! " + c.message,
                                          "MAIN: ", "MAIN: Exiting due to an error."}));
      EXPECT_FALSE(std::filesystem::exists(LockPath()));
    }
  }
}

TEST_F(DriverRun, CommandStopsAndAnnouncementAfter) {
  const std::string cfg = WriteConfig(dir_, "corvel.cfg");
  SetCommandEntryForTesting("TOSS", StandIn);
  std::string out;
  // The command's own exit code stands; the lock goes; nothing is saved.
  g_result = 3;
  EXPECT_EQ(CallRunMain({"-C" + cfg, "toss", "-q"}, &out), 3);
  EXPECT_FALSE(std::filesystem::exists(LockPath()));
  std::vector<std::string> log = LogLines(dir_ / "corvel.log");
  EXPECT_EQ(log.back(), "STAT: working");

  // TOSS -A goes on to the received-files announcement, with the prefix
  // set back to the driver's.
  g_result = 0;
  std::string err;
  EXPECT_EQ(CallRunMain({"-C" + cfg, "toss", "-a"}, &out, &err), 0);
  EXPECT_EQ(out, std::string(kBanner) + kBegin +
                     "TOSS\nworking\n\nLoading new files announce data...\nNothing to "
                     "do...\n\nWell done.\n");
  EXPECT_EQ(err, "");
  EXPECT_FALSE(std::filesystem::exists(LockPath()));
  log = LogLines(dir_ / "corvel.log");
  // Guards the subtraction below, since end() - 9 on a shorter log would point before its
  // beginning. Only the tail is compared, because the log also holds the earlier run that ended
  // with 3.
  ASSERT_GE(log.size(), 9u);
  const std::vector<std::string> tail(log.end() - 9, log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "DEBUG: Announce( false, true )",
                      "MAIN: ", "MAIN: Loading new files announce data...",
                      "MAIN: Nothing to do...", "DEBUG: Saving links", "DEBUG: Saving areas config",
                      "DEBUG: Saving statistics", "MAIN: ", "MAIN: Well done."}));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "corvel.stt"));
}

// A command that changed the tables it may change.
int ChangingStandIn(RunState& run) {
  // Marks links and areas as changed without altering them, so that saving goes as far as renaming
  // the new file into place. The statistics need no such mark: the test expects a failed save for
  // them as well.
  run.ctx.tables.nodes.Changed = true;
  run.ctx.tables.areas.Areas.Changed = true;
  return 0;
}

// The last step of rewriting the file fail (a full disk or a read-only
// directory) fails.
class FailingSaveEnv : public Env {
 public:
  // Returns the error number itself, unlike Open, which returns -1 and sets errno. Only the one
  // target in fail is refused; the other tables are saved as usual.
  int Rename(const std::string& from, const std::string& to) override {
    if (to == fail) return ENOSPC;
    return Env::Rename(from, to);
  }
  std::string fail;
};

TEST(DriverSaves, FailedSaveIsTheLastLineAndEndsWithOne) {
  const char* const names[] = {"nodes.cfg", "areas.cfg", "corvel.stt"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // A new directory for each name, so the log read below belongs to one run and an earlier
    // failure leaves nothing behind.
    TempDir dir;
    const std::string cfg = WriteConfig(dir, "corvel.cfg");
    SetCommandEntryForTesting("TOSS", ChangingStandIn);
    FailingSaveEnv env;
    env.fail = dir / name;
    std::string out, err;
    int code;
    {
      ScopedEnv scoped(&env);
      code = CallRunMain({"-C" + cfg, "toss"}, &out, &err);
    }
    SetCommandEntryForTesting("TOSS", nullptr);
    EXPECT_EQ(code, 1);
    const std::vector<std::string> log = LogLines(dir / "corvel.log");
    ASSERT_GE(log.size(), 2u);
    // The failure is expected as the very last thing logged, behind a blank line, where "Well
    // done." would otherwise stand.
    EXPECT_EQ(log[log.size() - 2], "MAIN: ");
    EXPECT_EQ(log.back(), "MAIN: ERROR! Not saved: " + (dir / name));
    EXPECT_EQ(std::count(log.begin(), log.end(), "MAIN: Well done."), 0);
    EXPECT_NE(err.find("ERROR! Not saved: " + (dir / name)), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(dir / "flags/corvel.bsy"));
  }
}

// A fault in the middle of a run: the report, no lock or busy flag left
// behind, and the fault's number as exit code.
std::string g_flag_path;

class FaultingEnv : public Env {
 public:
  // Called from the disk-space check, when the run lock is already taken. It adds a busy flag and
  // then raises the fault, so there are two files on disk that the fault report has to remove.
  int64_t FreeSpace(const std::string&) override {
    static BusyFlag flag;
    // If the flag cannot be made, no fault is raised, and the test fails for lack of the expected
    // exit code instead of passing without a flag to clean up.
    if (flag.Create(g_flag_path) != 0) return -1;
    std::raise(SIGSEGV);
    return -1;
  }
};

TEST(DriverDeathTest, FaultIsReportedAndCleanedUp) {
  // The child shares this process's temporary directory.
  ::testing::FLAGS_gtest_death_test_style = "fast";
  TempDir dir;
  const std::string abs = dir / "abs";
  std::filesystem::create_directories(abs);
  // Both lines are needed to reach the fault: without a limit or an absolute directory, free space
  // is not asked for and FaultingEnv is not called.
  const std::string cfg = WriteConfig(dir, "corvel.cfg", "BADTICKS " + abs + "\nMINDISKSPACE 1\n");
  g_flag_path = dir / "out/00010002.bsy";
  FaultingEnv env;
  auto run = [&] {
    // The statement given to EXPECT_EXIT runs in a child process, so the host set here does not
    // reach the parent and need not be put back.
    SetEnvForTesting(&env);
    std::string config = "-C" + cfg;
    std::string toss = "toss";
    std::string quiet = "-q";
    char name[] = "corvel";
    // The strings are separate variables because argv needs writable characters. The 4 passed
    // below leaves out the closing null pointer.
    char* argv[] = {name, config.data(), toss.data(), quiet.data(), nullptr};
    RunMain(4, argv);
  };
  // The report reaches standard error, also in a quiet run.
  EXPECT_EXIT(run(), testing::ExitedWithCode(216), "Run-time error #216 occured while running");
  // Checked in the parent after the child has ended. The child worked in the same directory, so a
  // lock or flag it failed to remove would still be here.
  EXPECT_FALSE(std::filesystem::exists(dir / "flags/corvel.bsy"));
  EXPECT_FALSE(std::filesystem::exists(g_flag_path));
  const std::vector<std::string> log = LogLines(dir / "corvel.log");
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0], "");  // the run's stamp
  EXPECT_EQ(log[1], "Run-time error #216 occured while running Corvelline/D16 2.14.57");
  EXPECT_EQ(log[2], "Possible cause: General Protection Fault");
  // "Fault address: " has 15 characters and the address 9, which makes 24. The length is checked
  // separately because MatchesShape accepts anything after the pattern.
  EXPECT_EQ(log[3].size(), 24u);
  EXPECT_TRUE(MatchesShape(log[3], "Fault address: ffff:ffff")) << log[3];
  EXPECT_EQ(log[4], "Please record all above information and mail it on following addresses:");
  EXPECT_EQ(log[5], "Corvelline maintainers <corvelline@localhost>");
}

}  // namespace
}  // namespace corvel
