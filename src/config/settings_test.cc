/*
 * Checks the reader of the main configuration by writing small configuration texts to a temporary
 * directory, loading them and comparing the Settings record, the error record and the console
 * output. One fixture carries the work: it expands a placeholder for the temporary directory,
 * writes the file, and loads it either as an included part, without the post-load checks, or as
 * the main file with them. Loads add to one shared Settings object, so a test that loads several
 * independent texts puts the defaults back in between. Log level, log file, time zone, environment
 * and current directory belong to the whole process and have to be restored for the next test.
 * Many tests are tables whose loop applies the same checks to each row, with the row's text as the
 * failure message.
 */
#include "config/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "config/echoflags.h"
#include "core/dates.h"
#include "core/log.h"
#include "core/strutil.h"
#include "ftn/outbound.h"
#include "platform/host.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// Owns a fresh directory, the Settings under test and the environment changes of one test.
// GoogleTest builds a new object per test, so the members start clean, but the log and time-zone
// state reached through free functions outlives the object and is reset by hand in SetUp and
// TearDown.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/corvel_settings_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Removed through SetEnv so that the host's own TZ can't decide the rule a top-level load
    // picks; TearDown puts it back.
    SetEnv("TZ", nullptr);
    ResetDefaults();
  }

  // The defaults of a fresh run: settings, log level, time-zone rule.
  void ResetDefaults() {
    // Only this call touches settings_. The log level and the current time zone live outside it,
    // and a LogLevel line of an earlier load would otherwise still be in force for the next one.
    SetConfigDefaults(&settings_);
    SetLogLevel(0);
    ResetTimeZone();
  }

  // Runs after a failed assertion too, so a test may stop anywhere without leaking its log file,
  // environment or directory into the next one. The log file is closed before the directory that
  // may hold it is removed.
  void TearDown() override {
    CloseLogFile();
    SetLogLevel(0);
    // Undone newest first, because a variable may have been set several times. With TZ saved as
    // the host's value, then as unset, then as "MSK-3", the walk ends on the host's value; going
    // forward it would end on "MSK-3".
    for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
      if (it->had) {
        setenv(it->name.c_str(), it->value.c_str(), 1);
      } else {
        unsetenv(it->name.c_str());
      }
    }
    // With an error code the removal reports a failure instead of throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
    ResetTimeZone();
  }

  // Sets (or with nullptr removes) a variable for this test only.
  void SetEnv(const std::string& name, const char* value) {
    // The old value is copied into saved_env_ before the change, since the pointer from getenv may
    // not survive a setenv. The had flag keeps a variable that was set but empty apart from one
    // that was not set.
    const char* old = getenv(name.c_str());
    saved_env_.push_back({name, old != nullptr, old ? old : ""});
    if (value) {
      setenv(name.c_str(), value, 1);
    } else {
      unsetenv(name.c_str());
    }
  }

  // "$T" in a text stands for the temporary directory.
  std::string T(const std::string& s) const { return ReplaceAll(s, "$T", dir_); }

  // Creates missing parents as well and accepts a directory that already exists, so tests and
  // Valid may ask for the same one twice. The returned path has no '/' at its end, while the
  // directory fields of Settings do.
  std::string MakeDir(const std::string& name) {
    fs::create_directories(dir_ + "/" + name);
    return dir_ + "/" + name;
  }

  // Replaces an earlier file of the same name and does not expand "$T"; callers pass the text
  // through T first when it needs that. The parent directory has to exist.
  std::string WriteFile(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    // Binary mode keeps "\r\n" and a missing last newline exactly as the test wrote them. The
    // stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a loader opens it.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Loads text as an included (not top-level) file: no post-load checks.
  ConfigError LoadPart(const std::string& text) {
    // The boolean result is dropped; callers look at the returned error. settings_ is not reset
    // here, so a second call adds to what the first one read.
    ConfigError err;
    // The hooks are the real log functions: a LogName line does open a file and a LogLevel line
    // does change the level of the process, as tests that compare LogLevel() with the stored value
    // need.
    LoadMainConfig(WriteFile("part.cfg", T(text)), false, &settings_, &err, Logger(),
                   {OpenLogFile, SetLogLevel});
    return err;
  }

  // Loads text as the main file; *out receives the standard output, *errors
  // the standard error.
  ConfigError LoadMain(const std::string& text, std::string* out = nullptr,
                       std::string* errors = nullptr) {
    // The name is fixed because tests compare paths built from it, such as ConfigPath and the
    // place named in a warning.
    std::string path = WriteFile("corvel.cfg", T(text));
    ConfigError err;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Nothing between the start and the end of the capture may return early, or the streams would
    // stay redirected. The expectations therefore come after both captures are collected.
    bool ok = LoadMainConfig(path, true, &settings_, &err, Logger(), {OpenLogFile, SetLogLevel});
    std::string console = ::testing::internal::GetCapturedStdout();
    std::string error_stream = ::testing::internal::GetCapturedStderr();
    // Ties the two ways of reporting together for each main load: a false result has to come with
    // a filled error and a true one with an empty error.
    EXPECT_EQ(ok, !err.failed());
    if (out) *out = console;
    if (errors) *errors = error_stream;
    return err;
  }

  // The smallest main file that passes the post-load checks.
  std::string Valid(const std::string& extra) {
    MakeDir("out");
    return "Outbound $T/out\n" + extra + "\nGroup DEFAULT\nEndGroup\n";
  }

  // The state of one variable before a SetEnv call; value means something only when had is true.
  struct SavedEnv {
    std::string name;
    bool had;
    std::string value;
  };
  // Absolute and without a '/' at the end; expected paths are built as dir_ + "/name".
  std::string dir_;
  // In the order of the SetEnv calls, which TearDown needs to undo them backwards.
  std::vector<SavedEnv> saved_env_;
  // The target of the loads in these tests. Lambdas in the case tables read it after the load, so
  // it is reset in place and never replaced by another object.
  Settings settings_;
};

// Spoils two fields first, so the test also shows that setting the defaults clears old contents,
// lists included, and does not just fill a new record.
TEST_F(SettingsTest, DefaultsOfEveryTable) {
  settings_.Outbound = "x";
  settings_.Groups.push_back(GroupDef{});
  ResetDefaults();
  const Settings& s = settings_;
  EXPECT_TRUE(s.Inbound.empty());
  EXPECT_EQ(s.Outbound, "");
  EXPECT_EQ(s.DelayedPath, "delayed/");
  EXPECT_EQ(s.BadTicks, "./");
  EXPECT_EQ(s.DupeRecs, "duperec/");
  EXPECT_EQ(s.NetmailPath, "./");
  EXPECT_EQ(s.NetmailType, 0);
  EXPECT_FALSE(s.BSYSemaPath.empty());
  EXPECT_EQ(s.ConfigPath, "corvel.cfg");
  EXPECT_EQ(s.AreasFile, "areas.cfg");
  EXPECT_EQ(s.KillFile, "killfile.cfg");
  EXPECT_EQ(s.NodesFile, "nodes.cfg");
  EXPECT_EQ(s.CompressFile, "compress.cfg");
  EXPECT_EQ(s.MagicFile, "");
  EXPECT_EQ(s.AnnounceData, "corvel.ann");
  EXPECT_EQ(s.StatDataPath, "corvel.stt");
  EXPECT_EQ(s.LogName, "");
  EXPECT_EQ(s.MsgIdSeq, "MSGIDseq");
  EXPECT_EQ(s.FileList, "files.bbs");
  EXPECT_EQ(s.ArchiveDescriptor, "file_id.diz");
  EXPECT_EQ(s.AnnAreaTemplate, "annarea.tpl");
  EXPECT_EQ(s.AnnFileTemplate, "annfile.tpl");
  EXPECT_EQ(s.NetmailMask, "*.MSG");
  EXPECT_EQ(s.DefaultDomain, "fidonet");
  // Both name lists start with one built-in entry. Tests that add a single later-sorting name
  // therefore find it at index 1, not 0.
  EXPECT_EQ(s.Aliases, std::vector<std::string>{"CORVELLINE"});
  EXPECT_EQ(s.IgnoreFrom, std::vector<std::string>{"CORVELLINE"});
  EXPECT_EQ(s.TicExtension, ".tic");
  EXPECT_EQ(s.TicMask, "*.tic");
  EXPECT_EQ(s.FilelistFormat, "%-12s %-s");
  EXPECT_EQ(s.Separator, "+");
  EXPECT_EQ(s.LogLevel, 0);
  EXPECT_EQ(s.MinDiskSpace, 0);
  // 4 * 2^30, a value beyond 32 bits, which is why the field is an int64_t while MinDiskSpace
  // stays below 2G.
  EXPECT_EQ(s.MaxUnpackSize, 4294967296);
  EXPECT_EQ(s.MaxUnpackFiles, 10000);
  EXPECT_TRUE(s.Groups.empty());
  EXPECT_TRUE(s.UnpackBundles && s.UpdateFilelist && s.KillBadTicks && s.KillProcessed &&
              s.QuietExternal && s.PreserveDates && s.AutoUnlinkPassthrough && s.UseFancyChars &&
              s.UseFancyColors);
  EXPECT_FALSE(s.BsySemaphore || s.UpdateMagic || s.UseDownloadCounters || s.KillDupes ||
               s.FixRussianChars || s.CaseSensitive || s.UseHardLinks || s.CheckFilelist ||
               s.CheckDirDesc || s.LongFileNames);
  EXPECT_EQ(s.OrphanGrace, 0);
  EXPECT_EQ(s.KillOldBsy, 0);
  // The directory depends on where the test binary lies, so only its form is checked: not empty
  // and ending in '/'.
  EXPECT_FALSE(s.ProgramDir.empty());
  EXPECT_EQ(s.ProgramDir.back(), '/');
  EXPECT_FALSE(CurrentTimeZone().from_config);
}

// Each row is one line the reader has to refuse, with the exact message. Rows sit on both sides of
// the limits: "MinDiskSpace 2048M" is 2048 * 1048576 = 2147483648, one more than an int32_t holds,
// and gets the "less than 2G" message, while a number too long to read at all gets the message for
// a malformed value.
TEST_F(SettingsTest, BadLinesGiveTheirMessages) {
  // Both fields may contain "$T"; the line is expanded by LoadPart, the message in the comparison.
  struct Case {
    std::string line;
    std::string message;
  } cases[] = {
      {"Frobnicate  it", "unknown token: Frobnicate  it"},
      {"Inbound $T/none", "Inbound directory $T/none does not exist!"},
      {"Inbound C:\\FIDO\\IN",
       "Inbound directory C:/FIDO/IN does not exist! (relative to the "
       "current directory " +
           CurrentDir() + ")"},
      {"Inbound in", "Inbound directory in does not exist! (relative to the current directory " +
                         CurrentDir() + ")"},
      {"Nodes etc/nodes.cfg",
       "Could not find nodes config file etc/nodes.cfg! (relative to the "
       "current directory " +
           CurrentDir() + ")"},
      {"Inbound", "Inbound directory  does not exist!"},
      {"Outbound $T/none/", "Outbound directory $T/none does not exist!"},
      {"TicPath $T/none", "TICPath directory $T/none does not exist!"},
      {"FilesPath $T/none", "FilesPath directory $T/none does not exist!"},
      {"DelayedPath $T/none", "DelayedPath directory $T/none does not exist!"},
      {"FileBoxes $T/none", "FileBoxes directory $T/none does not exist!"},
      {"FlagsDir $T/none", "FlagsDir directory $T/none does not exist!"},
      {"TemplateDir $T/none", "TemplateDir $T/none does not exist!"},
      {"BadTicks $T/none", "BadTicks directory $T/none does not exist!"},
      {"DupeDir $T/none", "DupeDir directory $T/none does not exist!"},
      {"DupeRecs $T/none", "DupeRecs directory $T/none does not exist!"},
      {"NetmailPath Opus $T/none", "NetmailPath directory $T/none does not exist!"},
      {"NetmailOutPath fts $T/none", "NetmailOutPath directory $T/none does not exist!"},
      {"NetmailPath Squish $T", "Netmail type must be Opus or FTS!"},
      {"NetmailOutPath", "Netmail type must be Opus or FTS!"},
      {"LongOutbound $T", "Cannot use LongBinkley outbound in DOS version!"},
      {"Areas $T/areas.cfg", "Could not find areas file $T/areas.cfg!"},
      {"KillFiles $T/kill.cfg", "Could not find killfile $T/kill.cfg!"},
      {"Nodes $T/nodes.cfg", "Could not find nodes config file $T/nodes.cfg!"},
      {"Compress $T/compress.cfg", "Could not find compress files $T/compress.cfg!"},
      {"MagicFile $T/magic.lst", "Could not find file $T/magic.lst!"},
      {"LogName $T/none/corvel.log", "Cannot create logfile $T/none/corvel.log!"},
      {"MaxDupes many", "MaxDupes must be a positive ordinal or zero!"},
      {"MaxDupes -1", "MaxDupes must be a positive ordinal or zero!"},
      {"MaxDupes", "MaxDupes must be a positive ordinal or zero!"},
      {"MaxDupes 65536", "MaxDupes must not exceed 65535!"},
      {"TZ EST5EDT,13,1,0,0,10,-1,0,0,3600", "Incorrect TZ line!"},
      {"TZ", "Incorrect TZ line!"},
      {"MinDiskSpace x", "MinDiskSpace must contain a positive ordinal!"},
      {"MinDiskSpace -5", "MinDiskSpace must contain a positive ordinal!"},
      {"MinDiskSpace 1G0", "MinDiskSpace must contain a positive ordinal!"},
      {"MinDiskSpace M", "MinDiskSpace must contain a positive ordinal!"},
      {"MinDiskSpace", "MinDiskSpace must contain a positive ordinal!"},
      {"MinDiskSpace 2G", "MinDiskSpace must be less than 2G!"},
      {"MinDiskSpace 2048M", "MinDiskSpace must be less than 2G!"},
      {"MinDiskSpace 2147483648", "MinDiskSpace must be less than 2G!"},
      {"MinDiskSpace 99999999999999999999999K", "MinDiskSpace must contain a positive ordinal!"},
      // "10 MB" would read as 10 bytes; a level word that is none of the
      // known ones would leave the level as it was.
      {"MinDiskSpace 10 MB", "MinDiskSpace must contain a positive ordinal!"},
      {"MaxUnpackSize 0", "MaxUnpackSize must contain a positive ordinal!"},
      {"MaxUnpackSize 4 G", "MaxUnpackSize must contain a positive ordinal!"},
      {"MaxUnpackSize G", "MaxUnpackSize must contain a positive ordinal!"},
      {"MaxUnpackSize 1G0", "MaxUnpackSize must contain a positive ordinal!"},
      {"MaxUnpackSize 99999999999G", "MaxUnpackSize must contain a positive ordinal!"},
      {"MaxUnpackSize", "MaxUnpackSize must contain a positive ordinal!"},
      {"MaxUnpackFiles 0", "MaxUnpackFiles must contain a positive ordinal!"},
      {"MaxUnpackFiles -3", "MaxUnpackFiles must contain a positive ordinal!"},
      {"MaxUnpackFiles 10k", "MaxUnpackFiles must contain a positive ordinal!"},
      {"MaxUnpackFiles 2147483648", "MaxUnpackFiles must contain a positive ordinal!"},
      {"LogLevel Verbose", "LogLevel must be Debug, Full, Normal or a number 0-3!"},
      {"LogLevel 4", "LogLevel must be Debug, Full, Normal or a number 0-3!"},
      {"LogLevel", "LogLevel must be Debug, Full, Normal or a number 0-3!"},
      {"BsySemaPath $T", "Sorry, busy semaphores available only in OS/2 version"},
      {"BsySemaphore Yes", "Busy semaphores cannot be used in DOS version!"},
      {"CaseSensitive on", "CaseSensitive switch cannot be used under DOS, OS/2 and Win32."},
      {"UseHardLinks maybe", "Switch value must be Yes, On, Rulez, No, Off or Suxx!"},
      {"OrphanGrace -5", "OrphanGrace must be a number of minutes from 0 to 525600!"},
      {"OrphanGrace 1h", "OrphanGrace must be a number of minutes from 0 to 525600!"},
      {"OrphanGrace 60 minutes", "OrphanGrace must be a number of minutes from 0 to 525600!"},
      {"OrphanGrace 525601", "OrphanGrace must be a number of minutes from 0 to 525600!"},
      {"OrphanGrace", "OrphanGrace must be a number of minutes from 0 to 525600!"},
      {"KillOldBsy 1h", "KillOldBsy must be a number of seconds from 0 to 31536000!"},
      {"KillOldBsy -1", "KillOldBsy must be a number of seconds from 0 to 31536000!"},
      {"KillOldBsy 31536001", "KillOldBsy must be a number of seconds from 0 to 31536000!"},
      {"KillDupes maybe", "Switch value must be Yes, On, Rulez, No, Off or Suxx!"},
      {"UnpackBundles", "Switch value must be Yes, On, Rulez, No, Off or Suxx!"},
      {"BsySemaphore 1", "Switch value must be Yes, On, Rulez, No, Off or Suxx!"},
      {"Domain fidonet c:\\out 2", "There must not be a path in Domain definition!"},
      {"Domain fidonet out/fido 2", "There must not be a path in Domain definition!"},
      {"Domain fidonet c: 2", "There must not be a path in Domain definition!"},
      {"Domain big 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 "
       "29 30 31",
       "Too many zones in Domain definition, 30 is the maximum!"},
      {"Group *", "Group name must be in range of: 0-9, A-Z!"},
      {"Group", "Group name must be in range of: 0-9, A-Z!"},
  };
  for (const Case& c : cases) {
    ResetDefaults();
    ConfigError err = LoadPart("; a comment\n\n" + c.line + "\nFrobnicate\n");
    EXPECT_EQ(err.kind, ConfigError::kMain) << c.line;
    EXPECT_EQ(err.file, dir_ + "/part.cfg") << c.line;
    EXPECT_EQ(err.line, 3) << c.line;
    EXPECT_EQ(err.message, T(c.message)) << c.line;
  }
}

// Address errors carry the line of the address itself: inside a group that is the line of the
// Uplinks, Downlinks or Aka keyword, not of the Group line. The message quotes the single bad
// word, so "Uplinks 2:5020/1 2:50x20/2" names only the second address.
TEST_F(SettingsTest, MistypedAddressesAreDefinitionErrors) {
  struct Case {
    std::string text;
    int line;
    std::string message;
  };
  const Case cases[] = {
      {"Address foo", 1, "foo is not an FTN address"},
      {"Address 2:5020", 1, "2:5020 is not an FTN address"},
      {"Address 2:5020/1x0", 1, "2:5020/1x0 is not an FTN address"},
      {"Address 2:5020/1\nAddress 5020/2", 2, "5020/2 is not an FTN address"},
      {"Address 2:70000/1", 1, "2:70000/1 is not an FTN address"},
      {"Group A\n Uplinks 2:5020/1 2:50x20/2\nEndGroup", 2, "2:50x20/2 is not an FTN address"},
      {"Group A\n Downlinks 5020/1\nEndGroup", 2, "5020/1 is not an FTN address"},
      {"Group A\n Aka 2:5020\nEndGroup", 2, "2:5020 is not an FTN address"},
  };
  for (const Case& c : cases) {
    ResetDefaults();
    ConfigError err = LoadPart(c.text);
    EXPECT_EQ(err.kind, ConfigError::kMain) << c.text;
    EXPECT_EQ(err.file, dir_ + "/part.cfg") << c.text;
    EXPECT_EQ(err.line, c.line) << c.text;
    EXPECT_EQ(err.message, c.message) << c.text;
  }
  // Partial forms of a list are completed as before.
  ResetDefaults();
  // Each entry takes what it lacks from the one before: "2:5020/1 2 3.1 .7" gives 2:5020/1,
  // 2:5020/2, 2:5020/3.1 and 2:5020/3.7. "#self" is accepted for Aka although it is no address.
  ASSERT_FALSE(LoadPart("Group A\n Uplinks 2:5020/1 2 3.1 .7\n Aka #self\nEndGroup").failed());
  EXPECT_EQ(settings_.Groups.at(0).Uplinks.size(), 4u);
}

// One main file with an error of nearly each kind, read by CheckMainConfig. It shows where reading
// resumes after each error: at the next line in general, but after the whole block for a group
// with a bad name, whose Description line gives no finding of its own.
TEST_F(SettingsTest, CheckReadingGoesOnAfterEveryErrorAndCreatesNothing) {
  MakeDir("in");
  const std::string sub = WriteFile("sub.cfg", "Address 21:1/100\nFrobnicate sub\n");
  const std::string main = WriteFile("corvel.cfg", T("Address 2:5020/1\n"
                                                     "Inbound $T/none\n"
                                                     "#include $T/sub.cfg\n"
                                                     "#include $T/missing.cfg\n"
                                                     "LogName $T/corvel.log\n"
                                                     "Group *\n"
                                                     " Description skipped with its block\n"
                                                     "EndGroup\n"
                                                     "Group A\n"
                                                     " ReceiveSecurity -1\n"
                                                     " Frobnicate\n"
                                                     "EndGroup\n"
                                                     "MaxDupes 5\n"
                                                     "UpdateMagic Yes\n"
                                                     "Outbound $T/in\n"
                                                     "Complete.\n"
                                                     "Frobnicate after\n"));
  Findings f;
  std::vector<ConfigLine> lines;
  ASSERT_TRUE(CheckMainConfig(main, &settings_, &f, &lines));
  std::vector<std::string> found;
  // Puts the placeholder back in place of the random directory name, so the findings compare with
  // fixed text.
  for (const Finding& item : f.items()) found.push_back(ReplaceAll(FindingLine(item), dir_, "$T"));
  const std::vector<std::string> want = {
      "$T/corvel.cfg:2: error: Inbound directory $T/none does not exist!",
      "$T/sub.cfg:2: error: unknown token: Frobnicate sub",
      "$T/corvel.cfg:4: error: Cannot open config file $T/missing.cfg!",
      "$T/corvel.cfg:6: error: Group name must be in range of: 0-9, A-Z!",
      "$T/corvel.cfg:10: error: ReceiveSecurity field must contain a positive ordinal!",
      "$T/corvel.cfg:11: error: unknown token: Frobnicate",
      "$T/corvel.cfg:17: warning: Text after Complete. is not read",
      "$T/corvel.cfg:1: error: There must be DupeDir statement in corvel.cfg.",
      "$T/corvel.cfg:1: error: There must be a group with name DEFAULT!",
      "$T/corvel.cfg:1: warning: Cannot update magic names, parameter is missing. UpdateMagic now "
      "turned off.",
  };
  EXPECT_EQ(found, want);
  // What could be read is read: the included address, the group, the log name.
  EXPECT_EQ(settings_.Addresses.size(), 2u);
  // Group A is kept in spite of the two bad lines inside it; the block named "*" leaves no group
  // behind.
  ASSERT_EQ(settings_.Groups.size(), 1u);
  EXPECT_EQ(settings_.LogName, dir_ + "/corvel.log");
  // The name is stored, but a check must not create the log file.
  EXPECT_FALSE(fs::exists(dir_ + "/corvel.log"));
  // Every keyword line with its place; a group's lines name the group.
  ASSERT_EQ(lines.size(), 18u);
  // Entries 0 to 2 are the first three lines of the main file; the lines of the included file
  // follow its #include line directly.
  EXPECT_EQ(lines[3].file, sub);
  EXPECT_EQ(lines[3].keyword, "ADDRESS");
  EXPECT_EQ(lines[11].keyword, "RECEIVESECURITY");
  EXPECT_EQ(lines[11].group_line, 9);
  EXPECT_EQ(lines[17].keyword, "COMPLETE.");
  EXPECT_EQ(lines[17].line, 16);
}

// Each row is a text that loads without error, a getter that turns the touched fields into one
// string, and the string wanted. Getters join several values without a separator in places: "33"
// for "LogLevel Debug" is the stored level 3 followed by the active level 3, and "200y" is
// MaxDupes with DupeCheck on.
TEST_F(SettingsTest, GoodLinesSetTheirFields) {
  MakeDir("in");
  // Only this spelling exists. The row with "$T/mixed" shows that a directory is found regardless
  // of case and that the path keeps the spelling of the line.
  MakeDir("Mixed");
  WriteFile("areas.cfg", "");
  // A reference, so the getters below see what the load of their own row stored.
  const Settings& s = settings_;
  struct Case {
    std::string text;
    // Called only after the load has succeeded; at that time the lists hold the entries that at()
    // asks for.
    std::function<std::string()> get;
    std::string want;
  } cases[] = {
      {"Inbound $T/in ; comment", [&] { return s.Inbound.at(0); }, "$T/in/"},
      {"Inbound $T\\\\in\\\\", [&] { return s.Inbound.at(0); }, "$T/in/"},
      {"Inbound $T/mixed", [&] { return s.Inbound.at(0); }, "$T/mixed/"},
      {"Inbound $T/in\nInbound $T/Mixed", [&] { return s.Inbound.at(1); }, "$T/Mixed/"},
      {"Outbound $T//in", [&] { return s.Outbound; }, "$T/in/"},
      {"TemplateDir $T/in", [&] { return s.TemplateDir; }, "$T/in/"},
      {"NetmailPath FTS $T/in", [&] { return s.NetmailPath + IntToStr(s.NetmailType); }, "$T/in/1"},
      {"NetmailOutPath opus $T/in", [&] { return s.NetmailOutPath + IntToStr(s.NetmailOutType); },
       "$T/in/0"},
      {"Areas $T\\areas.cfg", [&] { return s.AreasFile; }, "$T/areas.cfg"},
      {"Address 2:5020/1\nAddress 2:5020/2.1@fidonet",
       [&] { return s.MainAddress + " " + s.Addresses.at(0) + " " + s.Addresses.at(1); },
       "2:5020/1.0 2:5020/1.0 2:5020/2.1"},
      {"DefaultDomain abcdefghijklmnopqrstuvwxyz0123456789", [&] { return s.DefaultDomain; },
       "abcdefghijklmnopqrstuvwxyz0123"},
      {"Alias filefix\nAlias Allfix\nalias FileFix",
       [&] {
         // Three Alias lines, two of them equal apart from case, and the built-in name make 3
         // entries, upper case and sorted.
         return s.Aliases.at(0) + "," + s.Aliases.at(1) + "," + s.Aliases.at(2) + "," +
                IntToStr(s.Aliases.size());
       },
       "ALLFIX,CORVELLINE,FILEFIX,3"},
      {"IgnoreMsgFrom Sysop  Name",
       [&] { return s.IgnoreFrom.at(1) + "," + IntToStr(s.IgnoreFrom.size()); }, "SYSOP  NAME,2"},
      {"TranslateSuffix .tar.gz .tgz", [&] { return s.SuffixTranslations.at(0); }, "tar.gz .tgz"},
      {"NoDupeMask *.nfo\nNoDupeMask *.diz\nNoDupeMask *.nfo",
       [&] { return s.NoDupeMasks.at(0) + s.NoDupeMasks.at(1) + IntToStr(s.NoDupeMasks.size()); },
       "*.diz*.nfo2"},
      {"TicExtension ..TIC..", [&] { return s.TicExtension + " " + s.TicMask; }, ".TIC *.TIC"},
      {"TicExtension abcdefghijklmnopqrstuvwxyz", [&] { return s.TicExtension; },
       ".abcdefghijklmnopqrs"},
      {"AnnounceData $T/", [&] { return s.AnnounceData; }, "$T/corvel.ann"},
      {"AnnounceData $T/my.ann", [&] { return s.AnnounceData; }, "$T/my.ann"},
      {"StatDataPath $T\\", [&] { return s.StatDataPath; }, "$T/corvel.stt"},
      {"FileListFormat %-12s  %-s", [&] { return s.FilelistFormat; }, "%-12s  %-s"},
      {"FileList FILES.BBS", [&] { return s.FileList; }, "FILES.BBS"},
      {"DirDescName Dir.Bbs", [&] { return s.DirDescName; }, "Dir.Bbs"},
      {"MagicFormat %-8s %s", [&] { return s.MagicFormat; }, "%-8s %s"},
      {"ArchiveDescriptor DESC.SDI", [&] { return s.ArchiveDescriptor; }, "DESC.SDI"},
      {"MsgIdSeq fido\\\\seq", [&] { return s.MsgIdSeq; }, "fido/seq"},
      {"LogName $T\\corvel.log", [&] { return s.LogName; }, "$T/corvel.log"},
      {"Separator \"+ \"", [&] { return s.Separator; }, "+ "},
      {"Separator " + std::string(90, '='), [&] { return s.Separator; }, std::string(80, '=')},
      {"MaxDupes 200", [&] { return IntToStr(s.MaxDupes) + (s.DupeCheck ? "y" : "n"); }, "200y"},
      {"MaxDupes 0", [&] { return IntToStr(s.MaxDupes) + (s.DupeCheck ? "y" : "n"); }, "0n"},
      {"MinDiskSpace 10M", [&] { return IntToStr(s.MinDiskSpace); }, "10485760"},
      {"MaxUnpackSize 16G", [&] { return IntToStr(s.MaxUnpackSize); }, "17179869184"},
      {"MaxUnpackSize 300m", [&] { return IntToStr(s.MaxUnpackSize); }, "314572800"},
      {"MaxUnpackSize 5000", [&] { return IntToStr(s.MaxUnpackSize); }, "5000"},
      {"MaxUnpackFiles 250", [&] { return IntToStr(s.MaxUnpackFiles); }, "250"},
      {"OrphanGrace 60", [&] { return IntToStr(s.OrphanGrace); }, "60"},
      {"OrphanGrace 0", [&] { return IntToStr(s.OrphanGrace); }, "0"},
      {"KillOldBsy 43200", [&] { return IntToStr(OutboundLayoutOf(s).BusyRule.max_age); }, "43200"},
      {"MinDiskSpace 500", [&] { return IntToStr(s.MinDiskSpace); }, "500"},
      {"MinDiskSpace 4k", [&] { return IntToStr(s.MinDiskSpace); }, "4096"},
      {"MinDiskSpace 1g", [&] { return IntToStr(s.MinDiskSpace); }, "1073741824"},
      {"MinDiskSpace 2047M", [&] { return IntToStr(s.MinDiskSpace); }, "2146435072"},
      {"MinDiskSpace 2147483647", [&] { return IntToStr(s.MinDiskSpace); }, "2147483647"},
      {"MinDiskSpace KK3K", [&] { return IntToStr(s.MinDiskSpace); }, "3072"},
      {"LogLevel Debug", [&] { return IntToStr(s.LogLevel) + IntToStr(LogLevel()); }, "33"},
      {"LogLevel full", [&] { return IntToStr(s.LogLevel) + IntToStr(LogLevel()); }, "22"},
      {"LogLevel Normal", [&] { return IntToStr(s.LogLevel) + IntToStr(LogLevel()); }, "11"},
      {"LogLevel Debug\nLogLevel 3", [&] { return IntToStr(s.LogLevel); }, "3"},
      {"LogLevel 2", [&] { return IntToStr(s.LogLevel) + IntToStr(LogLevel()); }, "22"},
      {"LogLevel Debug\nLogLevel 0", [&] { return IntToStr(s.LogLevel); }, "0"},
      {"Domain fidonet 1 2 3",
       [&] {
         // The second word is a number here, so it counts as a zone and the outbound name stays
         // empty. "313" is the number of zones, 3, then the first zone, 1, and the last, 3.
         const DomainDef& d = s.Domains.at(0);
         return d.Name + "|" + d.OutboundName + "|" + IntToStr(d.Zones.size()) +
                IntToStr(d.Zones.at(0)) + IntToStr(d.Zones.at(2));
       },
       "fidonet||313"},
      {"Domain fsxnet fsxout 21 x",
       [&] {
         // A second word that is no number is taken as the outbound name. A later word that is no
         // number becomes zone 0 and is not an error.
         const DomainDef& d = s.Domains.at(0);
         return d.Name + "|" + d.OutboundName + "|" + IntToStr(d.Zones.at(0)) + "," +
                IntToStr(d.Zones.at(1));
       },
       "fsxnet|fsxout|21,0"},
      {"Domain othernet",
       [&] { return s.Domains.at(0).Name + IntToStr(s.Domains.at(0).Zones.size()); }, "othernet0"},
      {"KillDupes Rulez", [&] { return IntToStr(s.KillDupes); }, "1"},
      {"KillDupes On\nKillDupes suxx", [&] { return IntToStr(s.KillDupes); }, "0"},
      {"UnpackBundles off", [&] { return IntToStr(s.UnpackBundles); }, "0"},
      {"UpdateMagic yes", [&] { return IntToStr(s.UpdateMagic); }, "1"},
      {"FixRussianChars Yes", [&] { return IntToStr(s.FixRussianChars); }, "1"},
      {"UseFancyColors No", [&] { return IntToStr(s.UseFancyColors); }, "0"},
      {"BsySemaphore No\nCaseSensitive Off", [&] { return IntToStr(s.BsySemaphore); }, "0"},
      {"COMPLETE.\nFrobnicate", [&] { return std::string("ok"); }, "ok"},
      {"Address 2:5020/1\ncomplete.\nAddress 2:5020/2",
       [&] { return IntToStr(s.Addresses.size()); }, "1"},
  };
  for (const Case& c : cases) {
    // Rows are independent: without the reset, list entries of earlier rows would move the indexes
    // the getters use.
    ResetDefaults();
    // A row with LogName leaves the real log file open through the hook, so it is closed before
    // the next row.
    CloseLogFile();
    ConfigError err = LoadPart(c.text);
    // Has to stop the test on a failure, because the getter may call at(0) on a list the failed
    // load left empty, which would throw.
    ASSERT_FALSE(err.failed()) << c.text << ": " << err.message;
    EXPECT_EQ(c.get(), T(c.want)) << c.text;
  }
}

// Runs the three words for on and the three for off through the listed switches, in mixed case.
// BsySemaphore and CaseSensitive are left to other tables, since turning them on is refused with a
// message of its own.
TEST_F(SettingsTest, EveryBooleanKeywordReadsAllSixWords) {
  struct Switch {
    const char* keyword;
    // A pointer to member lets one loop set and read a different field of settings_ for each
    // keyword.
    bool Settings::*field;
  } switches[] = {
      {"UNPACKBUNDLES", &Settings::UnpackBundles},
      {"UpdateFilelist", &Settings::UpdateFilelist},
      {"updatemagic", &Settings::UpdateMagic},
      {"KillBadTicks", &Settings::KillBadTicks},
      {"KillProcessed", &Settings::KillProcessed},
      {"UseDownloadCounters", &Settings::UseDownloadCounters},
      {"KillDupes", &Settings::KillDupes},
      {"QuietExternal", &Settings::QuietExternal},
      {"FixRussianChars", &Settings::FixRussianChars},
      {"PreserveDates", &Settings::PreserveDates},
      {"AutoUnlinkPassthrough", &Settings::AutoUnlinkPassthrough},
      {"UseFancyChars", &Settings::UseFancyChars},
      {"UseFancyColors", &Settings::UseFancyColors},
      {"UseHardLinks", &Settings::UseHardLinks},
      {"LongFileNames", &Settings::LongFileNames},
  };
  for (const Switch& sw : switches) {
    for (const char* word : {"YES", "on", "Rulez"}) {
      // Set to the opposite first, so the expected value can only come from the line and not from
      // the default or the word before.
      settings_.*sw.field = false;
      ASSERT_FALSE(LoadPart(std::string(sw.keyword) + " " + word).failed());
      EXPECT_TRUE(settings_.*sw.field) << sw.keyword << " " << word;
    }
    for (const char* word : {"no", "OFF", "Suxx"}) {
      settings_.*sw.field = true;
      // A tab separates keyword and value here, a blank in the loop above, so both separators are
      // covered for each switch.
      ASSERT_FALSE(LoadPart(std::string(sw.keyword) + "\t" + word).failed());
      EXPECT_FALSE(settings_.*sw.field) << sw.keyword << " " << word;
    }
  }
}

// Expansion happens before the keyword is looked up, so a variable may supply the keyword as well
// as the value. A line that starts with an unset variable is passed over without an error.
TEST_F(SettingsTest, CommentsTabsAndVariables) {
  MakeDir("in");
  MakeDir("in2");
  SetEnv("CORVELTIN", T("$T/in").c_str());
  SetEnv("CORVELTKW", "Inbound");
  SetEnv("CORVELTUNSET", nullptr);
  ConfigError err = LoadPart(
      ";Inbound $T/none\n"
      "   ; indented comment\n"
      "%CORVELTUNSET% $T/none\n"
      "Inbound %CORVELTIN%\n"
      "%CORVELTKW% $T/in2\n"
      "\tINBOUND\t$T/in\t; tabs and a comment\n"
      "Separator a;b\n"
      "Description%percent\n");
  // The last line is an unknown keyword: the lines before it were accepted.
  ASSERT_EQ(err.kind, ConfigError::kMain);
  EXPECT_EQ(err.line, 8);
  EXPECT_EQ(err.message, "unknown token: Description%percent");
  EXPECT_EQ(settings_.Inbound, (std::vector<std::string>{T("$T/in/"), T("$T/in2/"), T("$T/in/")}));
  // A ';' starts a comment even in the middle of a word, so "a;b" leaves "a".
  EXPECT_EQ(settings_.Separator, "a");
}

TEST_F(SettingsTest, CrLfLinesAndLongLines) {
  MakeDir("in");
  // Longer than a whole line may be, so the cut falls inside the value.
  std::string long_value(300, 'x');
  ConfigError err =
      LoadPart("Inbound $T/in\r\nFileListFormat " + long_value + "\r\nTicExtension TIC\r\n");
  ASSERT_FALSE(err.failed()) << err.message;
  EXPECT_EQ(settings_.Inbound.at(0), T("$T/in/"));
  // The line is cut at 255 characters, keyword and blank included.
  EXPECT_EQ(settings_.FilelistFormat, std::string(255 - 15, 'x'));
  // The rest of the cut line is dropped and not read as a line of its own; otherwise the load
  // would have failed on an unknown keyword before reaching this one.
  EXPECT_EQ(settings_.TicExtension, ".TIC");

  // Loads on top of the settings above, which doesn't matter here since only the error is checked.
  // The message must end without the '\r'.
  err = LoadPart("Address 1:2/3\r\nFrobnicate\r\n");
  EXPECT_EQ(err.message, "unknown token: Frobnicate");
  EXPECT_EQ(err.line, 2);
}

// The limit counts lines, not different directories: the same one given 100 times fills the list,
// and the next line, 101, is refused.
TEST_F(SettingsTest, TooManyInboundDirectories) {
  MakeDir("in");
  std::string text;
  for (int i = 0; i < 100; ++i) text += "Inbound $T/in\n";
  ASSERT_FALSE(LoadPart(text).failed());
  EXPECT_EQ(settings_.Inbound.size(), 100u);
  ResetDefaults();
  ConfigError err = LoadPart(text + "Inbound $T/in\n");
  EXPECT_EQ(err.line, 101);
  EXPECT_EQ(err.message, "Too many Inbound directories, 100 is the maximum!");
}

// The first Address line of each file read sets the main address, so the one in the included file
// replaces that of the outer file. The Address after the #include is not the first of its file and
// changes nothing. The list itself keeps reading order across the files.
TEST_F(SettingsTest, IncludedFilesHaveTheirOwnFirstAddress) {
  std::string sub = WriteFile("sub.cfg", "Address 21:1/100\nAddress 21:1/101\n");
  ConfigError err = LoadPart("Address 2:5020/1\n#include " + sub + "\nAddress 2:5020/2\n");
  ASSERT_FALSE(err.failed()) << err.message;
  EXPECT_EQ(settings_.Addresses,
            (std::vector<std::string>{"2:5020/1.0", "21:1/100.0", "21:1/101.0", "2:5020/2.0"}));
  // The default point is written out: "21:1/100" is stored as "21:1/100.0".
  EXPECT_EQ(settings_.MainAddress, "21:1/100.0");
}

TEST_F(SettingsTest, IncludeLineShownAtDebugLevel) {
  std::string sub = WriteFile("sub.cfg", "Alias Robot\n");
  std::string out;
  ConfigError err = LoadMain(Valid("LogLevel Debug\n\n#INCLUDE " + sub), &out);
  ASSERT_FALSE(err.failed()) << err.message;
  EXPECT_EQ(out, "Line 4, reading " + sub + "...\n");
  EXPECT_EQ(settings_.Aliases.at(1), "ROBOT");

  ResetDefaults();
  // One level lower the same #INCLUDE prints nothing.
  err = LoadMain(Valid("LogLevel Full\n#INCLUDE " + sub), &out);
  ASSERT_FALSE(err.failed());
  EXPECT_EQ(out, "");
}

TEST_F(SettingsTest, IncludeErrors) {
  // A bad line of an included file names that file and its own line.
  std::string sub = WriteFile("sub.cfg", "Alias x\nBogus line\n");
  ConfigError err = LoadPart("Alias a\nAlias b\nAlias c\n#Include " + sub + "\nAlias d\n");
  EXPECT_EQ(err.kind, ConfigError::kMain);
  EXPECT_EQ(err.file, sub);
  EXPECT_EQ(err.line, 2);
  EXPECT_EQ(err.message, "unknown token: Bogus line");

  // A file that can't be opened is reported as kLines, a ready text without file and line, not as
  // kMain. LoadPart expands "$T" in the name.
  err = LoadPart("#INCLUDE $T/missing.cfg\n");
  EXPECT_EQ(err.kind, ConfigError::kLines);
  EXPECT_EQ(err.lines, std::vector<std::string>{T("Cannot open config file $T/missing.cfg!")});

  // A file that includes itself stops instead of looping.
  std::string self = dir_ + "/self.cfg";
  WriteFile("self.cfg", "Alias x\n#INCLUDE " + self + "\n");
  err = LoadPart("#INCLUDE " + self + "\n");
  EXPECT_EQ(err.kind, ConfigError::kMain);
  EXPECT_EQ(err.file, self);
  EXPECT_EQ(err.line, 2);
  EXPECT_EQ(err.message, "Too deeply nested #INCLUDE!");
}

// The name in an #INCLUDE line is relative to the process's current directory, and its backslashes
// are read as '/'.
TEST_F(SettingsTest, IncludeRelativeToCurrentDirectory) {
  MakeDir("sub");
  WriteFile("sub/part2.cfg", "Alias relative\n");
  std::string old = fs::current_path();
  fs::current_path(dir_);
  ConfigError err = LoadPart("#INCLUDE sub\\part2.cfg\n");
  // Restored before the assertion, since a failing ASSERT returns at once and would leave later
  // tests in a directory that TearDown removes.
  fs::current_path(old);
  ASSERT_FALSE(err.failed()) << err.message;
  EXPECT_EQ(settings_.Aliases.at(1), "RELATIVE");
}

TEST_F(SettingsTest, ReaderLeavesLogFileAndLevelToItsCaller) {
  // Without an opener a LOGNAME line is only stored: no file is made.
  const std::string log = dir_ + "/reader.log";
  std::string text = Valid("LogName " + log + "\nLogLevel Debug");
  ConfigError err;
  // No hooks are passed, so both lines reach only the record: the stored level becomes 3 while the
  // level of the process, checked below, stays 0.
  ASSERT_TRUE(LoadMainConfig(WriteFile("corvel.cfg", T(text)), true, &settings_, &err))
      << err.message;
  EXPECT_EQ(settings_.LogName, log);
  EXPECT_EQ(settings_.LogLevel, 3);
  EXPECT_FALSE(fs::exists(log));
  EXPECT_EQ(LogLevel(), 0);

  // With one, the opener gets the name at its line and its message stops
  // the reading there.
  ResetDefaults();
  std::vector<std::string> asked;
  ConfigLogHooks refuse;
  // Stands in for an opener that fails: it notes the name it was given and returns a message. An
  // empty string would mean success and let the reading go on.
  refuse.open_log = [&](const std::string& path) {
    asked.push_back(path);
    return std::string("Cannot create logfile " + path + "!");
  };
  text = "LogName one.log\nFrobnicate\n";
  EXPECT_FALSE(
      LoadMainConfig(WriteFile("corvel.cfg", text), true, &settings_, &err, Logger(), refuse));
  // Asked exactly once, with the text of the line as it stands and no directory put before it.
  EXPECT_EQ(asked, std::vector<std::string>{"one.log"});
  EXPECT_EQ(err.line, 1);
  EXPECT_EQ(err.message, "Cannot create logfile one.log!");
  // A refused name is not stored; the field keeps its default.
  EXPECT_EQ(settings_.LogName, "");
}

// Walks through the order of precedence: a TZ line of the main file, then the variable, then a TZ
// line of an included file, then the default rule. Hours count as in POSIX, positive to the west,
// so "MSK-3" gives -3.
TEST_F(SettingsTest, TimeZoneFromLineOrEnvironment) {
  // A TZ line of the main file wins over the variable.
  SetEnv("TZ", "MSK-3");
  // The line gives 0 hours and the variable would give -3, so the value shows which one was used.
  ASSERT_FALSE(LoadMain(Valid("TZ UTC")).failed());
  EXPECT_EQ(settings_.TimeZone.off_hours, 0);
  EXPECT_TRUE(settings_.TimeZone.from_config);

  // Without one the variable is used, also over a TZ line of an included file.
  ResetDefaults();
  std::string sub = WriteFile("tz.cfg", "TZ GMT-10\n");
  ASSERT_FALSE(LoadMain(Valid("#INCLUDE " + sub)).failed());
  // -3 comes from the variable; the included line would have given -10. Only a TZ line in the main
  // file itself outranks the variable.
  EXPECT_EQ(settings_.TimeZone.off_hours, -3);
  EXPECT_TRUE(settings_.TimeZone.from_config);

  // Without the variable the included line stands.
  ResetDefaults();
  SetEnv("TZ", nullptr);
  ASSERT_FALSE(LoadMain(Valid("#INCLUDE " + sub)).failed());
  EXPECT_EQ(settings_.TimeZone.off_hours, -10);

  // Neither: the default rule, not from configuration.
  ResetDefaults();
  ASSERT_FALSE(LoadMain(Valid("")).failed());
  EXPECT_FALSE(settings_.TimeZone.from_config);
  // The default rule has 5 hours, so the offset alone doesn't tell a configured zone from none;
  // from_config does.
  EXPECT_EQ(settings_.TimeZone.off_hours, 5);

  // Zone names and rules without their dates are the host's business: the
  // host offset stays in use. Whole rules are taken.
  struct {
    // True when the value is complete enough to become the rule: a name with its offset, or a full
    // list of change dates in the comma form. A name alone, a summer name without dates and the
    // POSIX "M3.5.0" form are not taken, and the load still succeeds.
    const char* tz;
    bool taken;
  } cases[] = {{"CET", false},
               {"EST", false},
               {"Europe/Berlin", false},
               {":Europe/Moscow", false},
               {"EST5EDT", false},
               {"CET-1CEST,M3.5.0,M10.5.0/3", false},
               {"UTC", true},
               {"MSK-3", true},
               {"IST-5:30", true},
               {"MSK-3MSD,3,-1,0,7200,10,-1,0,10800,3600", true}};
  for (const auto& c : cases) {
    ResetDefaults();
    SetEnv("TZ", c.tz);
    ASSERT_FALSE(LoadMain(Valid("")).failed()) << c.tz;
    EXPECT_EQ(settings_.TimeZone.from_config, c.taken) << c.tz;
  }
  SetEnv("TZ", nullptr);
  // The reader only stores the rule; the run driver applies it.
  EXPECT_FALSE(CurrentTimeZone().from_config);
}

// Two groups in one file: the first uses nearly each keyword of a block, the second gives keywords
// in lower case and with empty or special values.
TEST_F(SettingsTest, GroupBlockWithEveryKeyword) {
  MakeDir("base");
  // These variables show which group values are expanded: link lists, flags and security levels
  // are, while Directory keeps its text as written.
  SetEnv("CORVELTBASE", T("$T/base").c_str());
  SetEnv("CORVELTDOWN", "2:5020/10 11");
  SetEnv("CORVELTFLAGS", "+a +u");
  SetEnv("CORVELTSEC", "70000");
  ConfigError err = LoadPart(
      "Group Default\n"
      "  Directory %CORVELTBASE%\\\\\n"
      "\n"
      "; comment line\n"
      "%CORVELTBASE% comment line too\n"
      "  Description New  file echo ; cut here\n"
      "  Uplinks 2:5020/1 2 3.1 .7\n"
      "  Downlinks %CORVELTDOWN%\n"
      "  Downlinks 1:1/1\n"
      "  Aka 2:5020/1.1\n"
      "  Semaphore $T\\\\sem\\\\new.flg\n"
      "  Flags %CORVELTFLAGS% +h\n"
      "  TransitFlags -q\n"
      "  ReceiveSecurity %CORVELTSEC%\n"
      "  PostSecurity 7\n"
      "  AreaDirCase Lower\n"
      "EndGroup\n"
      "group b\n"
      "  aka #self\n"
      "  directory\n"
      "endgroup\n");
  ASSERT_FALSE(err.failed()) << err.line << ": " << err.message;
  ASSERT_EQ(settings_.Groups.size(), 2u);
  const GroupDef& g = settings_.Groups[0];
  // DEFAULT is stored as 0; a letter is stored in upper case, as the second group shows.
  EXPECT_EQ(g.Id, 0);
  // Stored unexpanded, with the doubled backslashes turned into one '/'.
  EXPECT_EQ(g.Directory, "%CORVELTBASE%/");
  // Blanks inside the text are kept, while the comment and the blank before it are cut.
  EXPECT_EQ(g.Description, "New  file echo");
  ASSERT_EQ(g.Uplinks.size(), 4u);
  EXPECT_EQ(g.Uplinks[1].net, 5020);
  EXPECT_EQ(g.Uplinks[1].node, 2);
  EXPECT_EQ(g.Uplinks[3].node, 3);
  EXPECT_EQ(g.Uplinks[3].point, 7);
  // Repeated lines add to the list: two links from the variable, "2:5020/10 11", and one from the
  // second Downlinks line.
  ASSERT_EQ(g.Downlinks.size(), 3u);
  EXPECT_EQ(g.Downlinks[1].node, 11);
  EXPECT_EQ(g.Downlinks[2].zone, 1);
  EXPECT_EQ(g.Aka, "2:5020/1.1");
  // The directory "sem" doesn't exist, so a semaphore path is not checked when it is read.
  EXPECT_EQ(g.Semaphore, T("$T/sem/new.flg"));
  // Letters from the variable and from the line itself are joined into one mask.
  EXPECT_EQ(g.Flags, kEchoAnnounce | kEchoDupeCheck | kEchoHold);
  // A minus doesn't mean an empty mask: "-q" sets this bit.
  EXPECT_EQ(g.TransitFlags, kEchoKeepEmpty);
  // Values beyond 16 bits are not refused but cut to the low 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(g.ReceiveSecurity, 70000 & 0xFFFF);
  EXPECT_EQ(g.PostSecurity, 7);
  EXPECT_EQ(g.AreaDirCase, 1);
  EXPECT_FALSE(g.LongDirNames);
  const GroupDef& b = settings_.Groups[1];
  EXPECT_EQ(b.Id, 'B');
  // "#self" is stored as an empty Aka, and a Directory keyword without a value as an empty
  // directory.
  EXPECT_EQ(b.Aka, "");
  EXPECT_EQ(b.Directory, "");
  EXPECT_EQ(b.AreaDirCase, 1);
}

TEST_F(SettingsTest, TextAfterCompleteIsNotReadButNamed) {
  struct Case {
    std::string text;
    // May contain "$T", which is expanded in the comparison.
    std::string warning;  // "" for none
  } cases[] = {
      {"Address 2:5020/1\nComplete.\n\n; c\n  KillDupes Yes\nFrobnicate\n",
       "WARNING! Text after Complete. is not read: $T/corvel.cfg, line 8"},
      {"Address 2:5020/1\nComplete.\n\n; only comments\n", ""},
  };
  for (const Case& c : cases) {
    SetConfigDefaults(&settings_);
    std::string out;
    MakeDir("out");
    ConfigError err = LoadMain("Outbound $T/out\nGroup DEFAULT\nEndGroup\n" + c.text, &out);
    EXPECT_FALSE(err.failed()) << err.message;
    // KillDupes Yes stands after "Complete." and must have no effect; nor may the unknown keyword
    // behind it fail the load.
    EXPECT_FALSE(settings_.KillDupes);
    if (c.warning.empty()) {
      EXPECT_EQ(out.find("WARNING!"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find(T(c.warning)), std::string::npos) << out;
    }
  }
}

// Errors inside a block name the line within the file, with the Group line as 1. A block cut off
// by the end of the file names the last line read, so a blank line before the end counts: 3 in the
// first row, 1 for a lone Group line.
TEST_F(SettingsTest, GroupBlockErrors) {
  struct Case {
    std::string block;
    int line;
    // Empty when the block has to load, as for "Group a-b", where the text after the first letter
    // does no harm.
    std::string message;
  } cases[] = {
      {"Group A\n Description x\n\n", 3, "unexpected end-of-file reached."},
      {"Group A", 1, "unexpected end-of-file reached."},
      {"Group A\n Directory $T/none\nEndGroup", 2, "Directory $T/none does not exist!"},
      {"Group A\n Directory %CORVELTNONE%\nEndGroup", 2, "Directory $T/none does not exist!"},
      {"Group A\n Flags +A +f\nEndGroup", 2, "+F: Cannot use HPFS fileboxes in DOS version!"},
      {"Group A\n TransitFlags +k+j\nEndGroup", 2,
       "+K: Cannot use long binkley outbound in DOS version!"},
      {"Group A\n Flags +J\nEndGroup", 2, "+J: Cannot use long directory names in DOS version!"},
      {"Group A\n ReceiveSecurity -1\nEndGroup", 2,
       "ReceiveSecurity field must contain a positive ordinal!"},
      {"Group A\n PostSecurity x\nEndGroup", 2,
       "PostSecurity field must contain a positive ordinal!"},
      {"Group A\n PostSecurity\nEndGroup", 2,
       "PostSecurity field must contain a positive ordinal!"},
      {"Group A\n LongDirNames Yes\nEndGroup", 2, "LongDirNames cannot be used in DOS version!"},
      {"Group a-b\nEndGroup", 1, ""},
      // Misspelt keywords and unknown flags are not passed over.
      {"Group A\n Uplnks 2:5020/1\nEndGroup", 2, "unknown token: Uplnks 2:5020/1"},
      {"Group A\n Flags +U +Y\nEndGroup", 2, "unknown flag: +Y"},
      {"Group A\n TransitFlags +U+P\n Description x\n Flags +A -Z\nEndGroup", 4,
       "unknown flag: -Z"},
      {"Group -\nEndGroup", 1, "Group name must be in range of: 0-9, A-Z!"},
  };
  // Makes the error text show the expanded path, although the Directory field keeps the unexpanded
  // one.
  SetEnv("CORVELTNONE", T("$T/none").c_str());
  for (const Case& c : cases) {
    ResetDefaults();
    ConfigError err = LoadPart(c.block);
    if (c.message.empty()) {
      EXPECT_FALSE(err.failed()) << c.block;
      continue;
    }
    EXPECT_EQ(err.kind, ConfigError::kMain) << c.block;
    EXPECT_EQ(err.line, c.line) << c.block;
    EXPECT_EQ(err.message, T(c.message)) << c.block;
    // A group enters the list only when its block was read to the end, so a failed block leaves
    // nothing half filled.
    EXPECT_TRUE(settings_.Groups.empty()) << c.block;
  }
}

// Checks the limits of 255 uplinks, 255 downlinks and 40 groups, each with a load that just fills
// it or goes one step beyond.
TEST_F(SettingsTest, GroupLimits) {
  // Lines are cut at 255 characters: 5 lines of 51 links each.
  std::string uplinks = "Group A\n";
  for (int line = 0; line < 5; ++line) {
    // The full address opens each line and the bare numbers 2 to 51 take zone and net from it,
    // which gives 51 links in about 156 characters, well below the cut. 5 * 51 = 255.
    uplinks += " Uplinks 1:1/1";
    for (int i = 2; i <= 51; ++i) {
      uplinks += ' ';
      uplinks += IntToStr(i);
    }
    uplinks += '\n';
  }
  ConfigError err = LoadPart(uplinks + "EndGroup\n");
  ASSERT_FALSE(err.failed()) << err.message;
  EXPECT_EQ(settings_.Groups.at(0).Uplinks.size(), 255u);

  ResetDefaults();
  err = LoadPart(uplinks + " Uplinks 1:1/1\nEndGroup\n");
  EXPECT_EQ(err.line, 7);
  EXPECT_EQ(err.message, "Too many uplinks in group, 255 is the maximum!");

  ResetDefaults();
  // The same lines under the other keyword. The separate limit gives its own message, and the
  // group is not stored.
  err = LoadPart(ReplaceAll(uplinks, "Uplinks", "Downlinks") + " Downlinks 1:1/1 2\nEndGroup\n");
  EXPECT_EQ(err.line, 7);
  EXPECT_EQ(err.message, "Too many downlinks in group, 255 is the maximum!");
  EXPECT_TRUE(settings_.Groups.empty());

  ResetDefaults();
  std::string groups;
  // The name is the same each time: repeated groups are not refused and each one counts.
  for (int i = 0; i < 40; ++i) groups += "Group A\nEndGroup\n";
  ASSERT_FALSE(LoadPart(groups).failed());
  EXPECT_EQ(settings_.Groups.size(), 40u);
  ResetDefaults();
  err = LoadPart(groups + "Group B\nEndGroup\n");
  EXPECT_EQ(err.line, 81);
  EXPECT_EQ(err.message, "Too many groups, 40 is the maximum!");
}

TEST_F(SettingsTest, GroupLinesAreNotExpandedOrWidenedElsewhere) {
  SetEnv("CORVELTDESC", "expanded");
  ASSERT_FALSE(
      LoadPart("Group A\n Description %CORVELTDESC%\tx\n Aka\t2:2/2\nEndGroup\n").failed());
  // A description keeps its variable text and its tab unchanged, while a tab after the keyword, as
  // in the Aka line, still separates it from the value.
  EXPECT_EQ(settings_.Groups.at(0).Description, "%CORVELTDESC%\tx");
  EXPECT_EQ(settings_.Groups.at(0).Aka, "2:2/2");
}

// Each row is a main file that reads without error but may fail the checks after the load. The
// first row lacks both DupeDir and an outbound directory and reports only DupeDir, so the checks
// stop at the first failure and their order matters. The row with "Group 1" before "Group Default"
// shows that the default group has to be the first one, not just present.
TEST_F(SettingsTest, PostLoadStops) {
  MakeDir("out");
  MakeDir("dupes");
  const std::vector<std::string> tail = {"Cannot continue without it.", "",
                                         "Exiting due to an error."};
  // Takes the list by value and adds the common closing lines, so a row spells out only its own
  // message.
  auto with_tail = [&](std::vector<std::string> head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  struct Case {
    std::string text;
    // Empty when the load has to succeed. "%4d" in the file list format is refused only while
    // download counters are off, and the row that turns them on passes.
    std::vector<std::string> lines;
  } cases[] = {
      {"MaxDupes 5\nGroup DEFAULT\nEndGroup",
       with_tail({"ERROR! There must be DupeDir statement in corvel.cfg."})},
      {"Group DEFAULT\nEndGroup",
       with_tail(
           {"ERROR! There must be either Outbound or LongOutbound statement in corvel.cfg."})},
      {"Outbound $T/out", with_tail({"", "ERROR! There must be a group with name DEFAULT!"})},
      {"Outbound $T/out\nGroup A\nEndGroup",
       with_tail({"", "ERROR! There must be a group with name DEFAULT!"})},
      {"Outbound $T/out\nGroup 1\nEndGroup\nGroup Default\nEndGroup",
       with_tail({"", "ERROR! There must be a group with name DEFAULT!"})},
      {"Outbound $T/out\nFileListFormat %-12s %4d %s\nGroup DEFAULT\nEndGroup",
       {"ERROR! Wrong FilelistFormat token, there must not be a statement for",
        "download counter!"}},
      {"Outbound $T/out\nFileListFormat %-12s [%s] %s\nGroup DEFAULT\nEndGroup", {}},
      {"Outbound $T/out\nFileListFormat %-12s %4d %s\nUseDownloadCounters Yes\n"
       "Group DEFAULT\nEndGroup",
       {}},
      {"Outbound $T/out\nMaxDupes 5\nDupeDir $T/dupes\nGroup DEFAULT\nEndGroup", {}},
  };
  for (const Case& c : cases) {
    ResetDefaults();
    ConfigError err = LoadMain(c.text);
    if (c.lines.empty()) {
      EXPECT_FALSE(err.failed()) << c.text;
      continue;
    }
    // These errors belong to no single line, so they come as ready text lines.
    EXPECT_EQ(err.kind, ConfigError::kLines) << c.text;
    EXPECT_EQ(err.lines, c.lines) << c.text;
  }
}

// The main file and an #INCLUDE that can't be opened share kind and wording.
TEST_F(SettingsTest, CannotOpenMainFile) {
  ConfigError err;
  EXPECT_FALSE(LoadMainConfig(dir_ + "/none.cfg", true, &settings_, &err));
  EXPECT_EQ(err.kind, ConfigError::kLines);
  EXPECT_EQ(err.lines, std::vector<std::string>{"Cannot open config file " + dir_ + "/none.cfg!"});
}

// A feature that lacks a parameter is turned off with a message on the standard error, and the
// load still succeeds. Several rows give a keyword without a value, which empties the field and
// its default.
TEST_F(SettingsTest, FeatureChecksWarnAndSwitchOff) {
  struct Case {
    std::string text;
    // Runs after the reset and before the load, to set switches directly in settings_ that the
    // row's text does not set.
    std::function<void()> before;
    std::function<bool()> flag;
    // The two lines of the message without the "ERROR! " prefix, which the comparison adds.
    std::string first, second;
  } cases[] = {
      {"UpdateMagic Yes", [] {}, [this] { return settings_.UpdateMagic; },
       "Cannot update magic names, parameter is missing.", "UpdateMagic now turned off."},
      {"UpdateMagic Yes\nMagicFormat %s", [] {}, [this] { return settings_.UpdateMagic; },
       "Cannot update magic names, parameter is missing.", "UpdateMagic now turned off."},
      {"FileList", [] {}, [this] { return settings_.UpdateFilelist; },
       "Cannot update FILES.BBS, parameter is missing.", "UpdateFilelist now turned off."},
      {"UseDownloadCounters Yes\nFileListFormat\nUpdateFileList No", [] {},
       [this] { return settings_.UseDownloadCounters; },
       "Cannot use download counters, parameter is missing.",
       "UseDownloadCounters now turned off."},
      {"FileList\nUpdateFileList No", [this] { settings_.CheckFilelist = true; },
       [this] { return settings_.CheckFilelist; },
       "Cannot check for FILES.BBS, parameter is missing.", "CheckFilelist now turned off."},
      {"", [this] { settings_.CheckDirDesc = true; }, [this] { return settings_.CheckDirDesc; },
       "Cannot check for DIR.BBS, parameter is missing.", "CheckDirDesc now turned off."},
  };
  for (const Case& c : cases) {
    ResetDefaults();
    c.before();
    std::string out, errors;
    ConfigError err = LoadMain(Valid(c.text), &out, &errors);
    ASSERT_FALSE(err.failed()) << c.text;
    EXPECT_FALSE(c.flag()) << c.text;
    // Compares the whole stream, so a row may trip only one check; "UpdateFileList No" in some
    // rows keeps a second feature from having a say.
    EXPECT_EQ(errors, "\nERROR! " + c.first + "\n" + c.second + "\n\n") << c.text;
    EXPECT_EQ(out, "") << c.text;
  }

  // All parameters present: the features stay on and nothing is printed.
  ResetDefaults();
  WriteFile("magic.lst", "");
  // Set after the reset and before the load, since their default is off and LoadMain leaves what
  // it finds.
  settings_.CheckFilelist = settings_.CheckDirDesc = true;
  std::string out, errors;
  ASSERT_FALSE(LoadMain(Valid("UpdateMagic Yes\nMagicFile $T/magic.lst\nMagicFormat %s %s\n"
                              "UseDownloadCounters Yes\nDirDescName dir.bbs"),
                        &out, &errors)
                   .failed());
  EXPECT_EQ(out, "");
  EXPECT_EQ(errors, "");
  EXPECT_TRUE(settings_.UpdateMagic && settings_.UpdateFilelist && settings_.UseDownloadCounters &&
              settings_.CheckFilelist && settings_.CheckDirDesc);
}

// With an empty value the default name is joined to the directory of the configuration file,
// unlike the plain default "corvel.ann", which has no directory.
TEST_F(SettingsTest, EmptyAnnounceDataGoesBesideTheConfigFile) {
  ASSERT_FALSE(LoadMain(Valid("AnnounceData")).failed());
  EXPECT_EQ(settings_.ConfigPath, dir_ + "/corvel.cfg");
  EXPECT_EQ(settings_.AnnounceData, dir_ + "/corvel.ann");
}

// Loads the example configuration shipped in the source tree, so a change to the reader or to the
// example that makes them disagree fails here. CORVEL_SOURCE_DIR has to be defined by the build.
TEST_F(SettingsTest, SampleNodeConfiguration) {
  const std::string node = dir_ + "/node";
  // Without the recursive option only the files directly in the directory are copied. The
  // directories the configuration names are created below, because the reader refuses missing
  // ones.
  fs::copy(std::string(CORVEL_SOURCE_DIR) + "/examples/node", node);
  for (const char* d : {"inbound/second", "outbound", "ticout", "filesout", "delayed", "flags",
                        "templates", "badtic", "dupes", "duperec", "netmail", "filebase"}) {
    fs::create_directories(node + "/" + d);
  }
  std::string old = fs::current_path();
  // The example uses relative paths, so it loads only from its own directory.
  fs::current_path(node);
  ConfigError err;
  ::testing::internal::CaptureStdout();
  // Without hooks no log file is opened and the level of the process stays as it is.
  bool ok = LoadMainConfig("corvel.cfg", true, &settings_, &err);
  std::string out = ::testing::internal::GetCapturedStdout();
  // Restored before the first assertion, which may leave the function.
  fs::current_path(old);
  ASSERT_TRUE(ok) << err.file << ":" << err.line << ": " << err.message;
  // Nothing on the standard output means the example gives no warning there.
  EXPECT_EQ(out, "");
  const Settings& s = settings_;
  EXPECT_EQ(s.MainAddress, "2:5020/1000.0");
  EXPECT_EQ(s.Addresses.size(), 3u);
  EXPECT_EQ(s.Inbound, (std::vector<std::string>{"inbound/", "inbound/second/"}));
  EXPECT_EQ(s.NetmailPath, "netmail/");
  EXPECT_EQ(s.Domains.at(1).OutboundName, "fsxnet");
  EXPECT_EQ(s.LogLevel, 1);
  EXPECT_EQ(s.MaxDupes, 200);
  EXPECT_TRUE(s.LongFileNames);
  EXPECT_TRUE(s.UseHardLinks);
  EXPECT_EQ(s.OrphanGrace, 60);
  EXPECT_EQ(s.MinDiskSpace, 10485760);
}

// The fallback goes from exact match to zone, then net, then main address. "21:2/5" finds
// 21:1/100.0 by zone, "5:5020/9" finds 2:5020/1000.0 by net, and "4:2/1" matches neither and gets
// the main address. A missing point counts as 0, the domain is not compared, and an address with a
// wildcard is never ours.
TEST_F(SettingsTest, OwnAddresses) {
  settings_.Addresses = {"2:5020/1000.0", "2:5020/1000.1", "21:1/100.0", "3:777/1.0"};
  settings_.MainAddress = "2:5020/1000.0";
  struct Case {
    const char* a;
    bool ours;
    // What OurAddressFor gives: the address to use towards the link in the first field.
    const char* for_link;
  } cases[] = {
      {"2:5020/1000", true, "2:5020/1000.0"},
      {"2:5020/1000.1@fidonet", true, "2:5020/1000.1"},
      {"21:1/100.0", true, "21:1/100.0"},
      {"2:5020/*", false, "2:5020/1000.0"},
      {"*", false, "2:5020/1000.0"},
      {"21:2/5", false, "21:1/100.0"},
      {"3:777/2", false, "3:777/1.0"},
      {"4:1/1", false, "21:1/100.0"},  // net 1 equals the net of 21:1/100
      {"4:2/1", false, "2:5020/1000.0"},
      {"5:5020/9", false, "2:5020/1000.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsOurAddress(settings_, c.a), c.ours) << c.a;
    EXPECT_EQ(OurAddressFor(settings_, c.a), c.for_link) << c.a;
  }
  // Only the ADDRESS lines make an address ours: with the list empty even the text of the main
  // address is not, yet it still serves as the fallback.
  settings_.Addresses.clear();
  EXPECT_FALSE(IsOurAddress(settings_, "2:5020/1000"));
  EXPECT_EQ(OurAddressFor(settings_, "2:5020/1"), "2:5020/1000.0");
}

// The layout carries the zone of the main address, so the zone directories
// the start of a run logs are those the outbound functions use.
TEST_F(SettingsTest, LayoutAndLoggedZoneDirectoriesFollowTheMainAddress) {
  // Opened before the load, because the zone directories are logged during it; the LogLevel line
  // in the text lets the debug lines through.
  ASSERT_EQ(OpenLogFile(dir_ + "/corvel.log"), "");
  ConfigError err =
      LoadMain(Valid("LogLevel Debug\nAddress 2:5020/1000\nAddress 1:123/1\n"
                     "Domain fsxnet fsx 21"));
  ASSERT_FALSE(err.failed()) << err.message;
  // Closed before reading, so that what was logged is in the file.
  CloseLogFile();
  const OutboundLayout layout = OutboundLayoutOf(settings_);
  EXPECT_EQ(layout.OwnZone, 2);
  // The zone of the main address uses the bare domain name, while another zone of the same domain
  // gets its number as a suffix: zone 1 becomes "fidonet.001" below. Zone 21 uses the outbound
  // name from its Domain line.
  EXPECT_EQ(ZoneOutboundDir(layout, 2), "fidonet");
  std::string log;
  ASSERT_TRUE(ReadWholeFile(dir_ + "/corvel.log", &log));
  const std::string out = AddTrailingSlash(dir_ + "/out");
  for (const std::string& line : {"DEBUG: Outbound of zone 2: " + out + "fidonet/\n",
                                  "DEBUG: Outbound of zone 1: " + out + "fidonet.001/\n",
                                  "DEBUG: Outbound of zone 21: " + out + "fsx/\n"}) {
    // Searches the whole log, since other lines may stand between these and their order is not
    // checked.
    EXPECT_NE(log.find(line), std::string::npos) << line << "in\n" << log;
  }
  settings_.Addresses.clear();
  // Without Address lines the layout has zone 0, although MainAddress still holds its text from
  // the load.
  EXPECT_EQ(OutboundLayoutOf(settings_).OwnZone, 0);
}

}  // namespace
}  // namespace corvel
