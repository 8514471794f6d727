/*
 * Exercises loading, checking, editing and saving of the area table with real files in a temporary
 * directory. LoadAreas takes the table from the text or from the binary cache beside it, so tests
 * remove areas.bin when they need the text parsed. A typical saving test loads or builds a table,
 * alters it, sets Areas.Changed by hand, calls SaveAreas and then compares the bytes on disk or
 * reads them back. Environment variables named in an area text must stay set through load and
 * comparison, because stored texts keep their references. The cache tests start from a text with a
 * matching cache and then damage one of the two.
 */
#include "config/areas.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "config/areas_cache.h"
#include "config/echoflags.h"
#include "config/settings.h"
#include "core/fileops.h"
#include "core/log.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// The line SaveAreas puts before a block it appends. It carries its own CR LF, so tests of files
// with LF ends cut off the last two bytes.
const std::string kEntry =
    "; ====================== Corvelline Filearea entry ======================\r\n";

// CORVEL_SOURCE_DIR is a compile-time path into the source tree, so fixtures are read where they
// stand. Tests that save must copy the fixture into tmp_ first, or they would rewrite the source.
std::string FixturePath(const std::string& name) {
  return std::string(CORVEL_SOURCE_DIR) + "/src/config/testdata/areas/" + name;
}

// Lines joined with CR LF, the last one too.
std::string Crlf(std::initializer_list<std::string> lines) {
  std::string out;
  // An empty string in the list gives a bare CR LF, which is how expected blocks get the blank
  // line after EndFileEcho.
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// Every field in its read form, for comparing tables.
auto Fields(const FileEcho& e) {
  // The texts go through the Area... read operations, which expand variables. A table that still
  // holds %VAR% therefore equals one that holds the expanded text, as long as the variable is set
  // when this runs.
  return std::make_tuple(AreaTag(e), AreaDirectory(e), AreaDescription(e), AreaAka(e),
                         AreaSemaphore(e), e.Group, e.Flags, e.Uplinks, e.Downlinks,
                         e.ReceiveSecurity, e.PostSecurity);
}

using Table = std::vector<decltype(Fields(FileEcho{}))>;

// Copies the values out in table order, so the result stays fixed while the collection is changed,
// saved or destroyed. Link order counts in the comparison.
Table Snapshot(const TAreasCollection& areas) {
  Table t;
  for (const FileEcho& e : areas) t.push_back(Fields(e));
  return t;
}

// Keeps the given order and any duplicates, so an expected list must name the links in the order
// the table holds them.
std::vector<FtnAddress> Links(std::initializer_list<std::string> addrs) {
  std::vector<FtnAddress> out;
  for (const std::string& a : addrs) out.push_back(FtnAddress::Parse(a));
  return out;
}

// Sets a variable for the length of a scope. The destructor unsets it and does not bring back an
// earlier value, so use names that belong to the tests alone. The name pointer is kept, not
// copied; string literals live long enough.
class ScopedEnvVar {
 public:
  ScopedEnvVar(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~ScopedEnvVar() { ::unsetenv(name_); }

 private:
  const char* name_;
};

// Gives each test its own directory and settings. The destructors of the members run after
// TearDown, so the log file in tmp_ is closed before tmp_ goes.
class AreasTest : public testing::Test {
 protected:
  void SetUp() override {
    // An Outbound must be set, or a block with flag +B is a definition error; the NOOUT case below
    // empties it for that purpose.
    settings_.Outbound = tmp_ / "out/";
    // The log level outlives a single test, and one test raises it to 3, so it is put back to 0
    // here.
    SetLogLevel(0);
  }
  void TearDown() override { CloseLogFile(); }

  const Logger log_{"TOSS: ", false};

  AreaConfig Load(const std::string& path) {
    AreaConfig cfg;
    ConfigError err;
    // EXPECT instead of ASSERT, since ASSERT cannot be used in a function that returns a value.
    // After a failure the caller goes on with whatever cfg holds, so check Count before using At.
    EXPECT_TRUE(LoadAreas(path, settings_, &cfg, &err)) << err.file << ": " << err.message;
    return cfg;
  }

  // Sets the modification time one day back, so a rewrite shows.
  void Age(const std::string& path) {
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(24));
  }

  TempDir tmp_;
  Settings settings_;  // no defaults, only what a test sets
};

// ---- Reading --------------------------------------------------------------

TEST_F(AreasTest, ReadsBlocksWithCommentsVariablesTabsAndDuplicates) {
  // Set before the load and alive to the end of the test: links are parsed into addresses while
  // loading, but tags and directories are expanded when AreaTag and AreaDirectory are called.
  ScopedEnvVar tag("CVTESTTAG", "SOFT_AREA");
  ScopedEnvVar dir("CVTESTDIR", "/srv/base");
  // A short address takes zone and net from the one before it, so this reads as 2:5020/1, 2:5020/2
  // and 2:5020/3.
  ScopedEnvVar links("CVTESTLINKS", "2:5020/1 2 3");
  ScopedEnvVar group("CVTESTGROUP", "b");
  AreaConfig cfg = Load(FixturePath("areas.cfg"));
  TAreasCollection& a = cfg.Areas;
  EXPECT_FALSE(a.Changed);
  // The stamp is that of the text file. It later ties a cache to this text.
  EXPECT_EQ(cfg.FileStamp, FileTimeOf(FixturePath("areas.cfg")));

  // Sorted by expanded tag; the duplicate NODELIST is gone, the blocks whose
  // end lines are indented (blanks, a tab) are closed by them.
  ASSERT_EQ(a.Count(), 5);
  EXPECT_EQ(AreaTag(a.At(0)), "LAST");
  EXPECT_EQ(AreaTag(a.At(1)), "NODELIST");
  EXPECT_EQ(AreaTag(a.At(2)), "PASSTHRU");
  EXPECT_EQ(AreaTag(a.At(3)), "SEPARATE");
  EXPECT_EQ(AreaTag(a.At(4)), "SOFT_AREA");

  const FileEcho& last = a.At(0);  // its end line is the last line of the file
  EXPECT_EQ(last.Directory, "/srv/last/");
  EXPECT_EQ(last.Flags, 0u);

  // Tabs separate words like blanks.
  const FileEcho& pass = a.At(2);
  EXPECT_EQ(pass.Directory, "");
  EXPECT_EQ(pass.Description, "tabs separate words");
  EXPECT_EQ(pass.AKA, "");
  EXPECT_EQ(pass.Flags, kEchoHold | kEchoPassthrough);
  EXPECT_EQ(pass.Downlinks, Links({"2:5020/1.0", "2:5020/2.0"}));
  EXPECT_EQ(pass.Uplinks, Links({"2:5020/1.0", "2:5020/5.0"}));
  EXPECT_EQ(pass.PostSecurity, 0);
  EXPECT_EQ(a.At(3).PostSecurity, 3);

  const FileEcho& nl = a.At(1);
  EXPECT_EQ(nl.Directory, "/srv/files/nodelist/");
  EXPECT_EQ(nl.Description, "Weekly nodelist");
  EXPECT_EQ(nl.Uplinks, Links({"2:5020/1.0", "2:5020/2.0", "2:5020/3.1"}));
  // 2:5020/20 stands twice: kept once.
  EXPECT_EQ(nl.Downlinks, Links({"2:5020/30.0", "2:5020/20.0", "2:5020/10.0", "1:234/5.0"}));
  EXPECT_EQ(nl.Group, 'N');
  EXPECT_EQ(nl.Flags, kEchoAnnounce | kEchoDupeCheck);
  EXPECT_EQ(nl.ReceiveSecurity, 5);
  // Security numbers keep their low 16 bits: 70000 - 65536 = 4464. A large number wraps and is not
  // an error.
  EXPECT_EQ(nl.PostSecurity, 70000 & 0xFFFF);

  // Texts keep their references; the read operations expand them.
  const FileEcho& soft = a.At(4);
  EXPECT_EQ(soft.Tag, "%CVTESTTAG%");
  EXPECT_EQ(soft.Directory, "%CVTESTDIR%/soft/");
  EXPECT_EQ(AreaDirectory(soft), "/srv/base/soft/");
  EXPECT_EQ(AreaDescription(soft), "Software for SOFT_AREA");
  // Links are held as parsed addresses, so unlike the tag and directory they have no reference
  // left to expand later.
  EXPECT_EQ(soft.Uplinks, Links({"2:5020/1.0", "2:5020/2.0", "2:5020/3.0"}));
  EXPECT_EQ(soft.Group, 'B');
  EXPECT_EQ(soft.AKA, "2:5020/100.1");
  EXPECT_EQ(soft.Semaphore, "/var/flags/soft.flg");
  EXPECT_FALSE(IsPassthrough(soft));
}

// LoadAreas has three outcomes. A false return with err.failed() also false means there is no
// file, so callers must look at err before they treat false as a mistake in the configuration.
TEST_F(AreasTest, MissingFileGivesNoConfigurationAndNoError) {
  AreaConfig cfg;
  ConfigError err;
  EXPECT_FALSE(LoadAreas(tmp_ / "nothere.cfg", settings_, &cfg, &err));
  EXPECT_FALSE(err.failed());
}

TEST_F(AreasTest, DefinitionErrorsStopWithTheirReport) {
  ScopedEnvVar tag("CVTESTTAG", "EXPANDED");
  std::string many = " Uplinks";
  // 256 addresses, one more than a list can hold.
  for (int i = 1; i <= 256; ++i) many += " 2:5020/" + std::to_string(i);
  struct Case {
    std::string text;
    // The tag as reported in err.file, with variables expanded: %CVTESTTAG% must appear as
    // EXPANDED.
    std::string tag;
    // The first mistake in a line decides the message: "+J -J +F +K" gives the text for +F, not
    // the one for +K. Flags may be joined, so "+U+AQ" fails at Q. Tabs in a quoted line come out
    // as single blanks.
    std::string message;
    // Lines count from 1, blank ones too. A text that ends inside a block is reported at its last
    // line, a missing EndFileEcho at the FileEcho that opens the next block, hence 4 in the last
    // case.
    int line;
  } cases[] = {
      {"FileEcho CUT\n Directory /x\n", "CUT", "unexpected end-of-file reached.", 2},
      {"FileEcho A\n Flags +f\nEndFileEcho\n", "A", "Cannot use HPFS fileboxes in DOS version!", 2},
      {"FileEcho A\n Flags +K\nEndFileEcho\n", "A",
       "Cannot use long binkley outbound in DOS version!", 2},
      {"FileEcho A\n Flags +J -J +F +K\nEndFileEcho\n", "A",
       "Cannot use HPFS fileboxes in DOS version!", 2},
      {"FileEcho NOOUT\n Flags +B\nEndFileEcho\n", "NOOUT",
       "Binkley-style outbound directory isn't defined, cannot use it!", 2},
      {"FileEcho R\n ReceiveSecurity -1\nEndFileEcho\n", "R",
       "ReceiveSecurity field must contain a positive ordinal!", 2},
      {"FileEcho R\n ReceiveSecurity 1x\nEndFileEcho\n", "R",
       "ReceiveSecurity field must contain a positive ordinal!", 2},
      {"FileEcho R\n ReceiveSecurity\nEndFileEcho\n", "R",
       "ReceiveSecurity field must contain a positive ordinal!", 2},
      {"FileEcho P\n PostSecurity ten\nEndFileEcho\n", "P",
       "PostSecurity field must contain a positive ordinal!", 2},
      {"FileEcho %CVTESTTAG%\n PostSecurity -5\nEndFileEcho\n", "EXPANDED",
       "PostSecurity field must contain a positive ordinal!", 2},
      {"FileEcho OK\nEndFileEcho\nFileEcho BIG\n" + many + "\nEndFileEcho\n", "BIG",
       "Uplinks list cannot hold more than 255 addresses!", 4},
      // Misspelt keywords, unknown flags and a missing end line are not
      // passed over: they would lose links or merge two echoes.
      {"FileEcho A\n Uplinks 2:5020/1\n Dwonlinks 2:5020/2\nEndFileEcho\n", "A",
       "unknown token: Dwonlinks 2:5020/2", 3},
      {"FileEcho A\n\tDescripton\tx\nEndFileEcho\n", "A", "unknown token: Descripton x", 2},
      {"FileEcho A\n Flags +U +Y\nEndFileEcho\n", "A", "unknown flag: +Y", 2},
      {"FileEcho A\n Flags +U+AQ\nEndFileEcho\n", "A", "unknown flag: Q", 2},
      {"FileEcho A\n Directory /x\n\nFileEcho B\nEndFileEcho\n", "A",
       "FileEcho inside a block, EndFileEcho missing!", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    // Set anew on each pass, because settings_ is shared by all cases and an Outbound left empty
    // would carry over to the next one.
    settings_.Outbound = c.tag == "NOOUT" ? "" : tmp_ / "out/";
    tmp_.Put("areas.cfg", c.text);
    AreaConfig cfg;
    ConfigError err;
    EXPECT_FALSE(LoadAreas(tmp_ / "areas.cfg", settings_, &cfg, &err));
    // With kArea, err.file holds the tag and err.where the path and line as text. Errors outside a
    // block use kMain and fill the fields differently.
    EXPECT_EQ(err.kind, ConfigError::kArea);
    EXPECT_EQ(err.file, c.tag);
    EXPECT_EQ(err.message, c.message);
    // The slash binds tighter than the plus, so the path is built first and the text is added to
    // it.
    EXPECT_EQ(err.where, tmp_ / "areas.cfg" + ", line " + std::to_string(c.line));
  }
}

// The message quotes the one word that failed, not the whole line. In the first case 2:5020/1 is
// accepted and 2:5020/10x0 is named. The first address of a line needs its zone, so 5020/1 is
// refused even though later words may be shortened.
TEST_F(AreasTest, MistypedAddressesAreDefinitionErrors) {
  struct Case {
    std::string text;
    int line;
    std::string message;
  };
  const Case cases[] = {
      {"FileEcho A\n Downlinks 2:5020/1 2:5020/10x0\nEndFileEcho\n", 2,
       "2:5020/10x0 is not an FTN address"},
      {"FileEcho A\n Uplinks 2:5020\nEndFileEcho\n", 2, "2:5020 is not an FTN address"},
      {"FileEcho A\n Uplinks 5020/1 2\nEndFileEcho\n", 2, "5020/1 is not an FTN address"},
      {"FileEcho A\n AKA 2:5020/\nEndFileEcho\n", 2, "2:5020/ is not an FTN address"},
  };
  for (const Case& c : cases) {
    tmp_.Put("areas.cfg", c.text);
    AreaConfig cfg;
    ConfigError err;
    EXPECT_FALSE(LoadAreas(tmp_ / "areas.cfg", settings_, &cfg, &err)) << c.text;
    EXPECT_EQ(err.kind, ConfigError::kArea) << c.text;
    EXPECT_EQ(err.message, c.message) << c.text;
    EXPECT_EQ(err.where, tmp_ / "areas.cfg" + ", line " + std::to_string(c.line)) << c.text;
  }
}

TEST_F(AreasTest, CheckReadingGoesOnAfterEveryErrorAndReadsNoCache) {
  tmp_.Put("areas.cfg",
           "Frobnicate\n"
           "FileEcho A\n"
           " Directory /srv/a\n"
           " Uplinks 2:5020/1\n"
           " Downlinks 2:5020/2 3 2:5020/2\n"
           " Flags +U +Y\n"
           "FileEcho B\n"
           " Dwonlinks 2:5020/9\n"
           "EndFileEcho\n"
           "FileEcho A\n"
           "EndFileEcho\n"
           "FileEcho C\n"
           " AKA 2:5020\n");
  // These bytes are compared again at the end, so a check that wrote a cache of its own would
  // show.
  tmp_.Put("areas.bin", "not a cache");
  Findings f;
  std::vector<AreaBlock> blocks;
  ASSERT_TRUE(CheckAreas(
      tmp_ / "areas.cfg", settings_, [&blocks](AreaBlock& b) { blocks.push_back(b); }, &f));
  std::vector<std::string> found;
  for (const Finding& item : f.items()) found.push_back(FindingLine(item));
  const std::string p = tmp_ / "areas.cfg";
  const std::vector<std::string> want = {
      p + ":1: error: unknown token: Frobnicate",
      p + ":6: error: unknown flag: +Y",
      p + ":7: error: FileEcho inside a block, EndFileEcho missing!",
      p + ":8: error: unknown token: Dwonlinks 2:5020/9",
      p + ":13: error: 2:5020 is not an FTN address",
      p + ":13: error: unexpected end-of-file reached.",
  };
  EXPECT_EQ(found, want);
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0].first_line, 2);
  EXPECT_EQ(blocks[0].last_line, 6);
  EXPECT_EQ(blocks[0].directory_line, 3);
  // One uplink and three downlinks, in text order. Index 2 is the short word "3", completed to
  // 2:5020/3. Index 3 is the second 2:5020/2, which stays in this list with repeated set, whereas
  // loading drops it.
  ASSERT_EQ(blocks[0].links.size(), 4u);
  EXPECT_EQ(blocks[0].links[0].line, 4);
  EXPECT_TRUE(blocks[0].links[0].uplink);
  EXPECT_EQ(blocks[0].links[2].address, FtnAddress::Parse("2:5020/3"));
  EXPECT_TRUE(blocks[0].links[3].repeated);
  EXPECT_EQ(blocks[1].first_line, 7);
  EXPECT_TRUE(blocks[2].duplicate);
  EXPECT_EQ(blocks[3].last_line, 13);
  EXPECT_EQ(Slurp(tmp_ / "areas.bin"), "not a cache");
}

TEST_F(AreasTest, DefinitionErrorReportNamesTheFileAndLine) {
  tmp_.Put("areas.cfg", "FileEcho NODELIST\n Dwonlinks 2:5020/1\nEndFileEcho\n");
  AreaConfig cfg;
  ConfigError err;
  ASSERT_FALSE(LoadAreas(tmp_ / "areas.cfg", settings_, &cfg, &err));
  testing::internal::CaptureStderr();
  // The report is put together from err.file (here the tag), err.message and err.where. The
  // capture begins after the load, so output of LoadAreas itself is not part of the comparison.
  ReportConfigError(err);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR in NODELIST, definition:\nunknown token: Dwonlinks 2:5020/1\nin " +
                tmp_ / "areas.cfg" + ", line 2\n");
}

TEST_F(AreasTest, TextOutsideTheBlocksIsAnErrorWithFileAndLine) {
  struct Case {
    std::string text;
    int line;
    std::string message;
  } cases[] = {
      {"FileEho NODELIST\n Directory /x\nEndFileEcho\n", 1, "unknown token: FileEho NODELIST"},
      {"; c\nFileEcho A\nEndFileEcho\n Uplinks 2:5020/1\n", 4, "unknown token: Uplinks 2:5020/1"},
      {"FileEcho A\nEndFileEcho\nEndFileEcho\n", 3, "unknown token: EndFileEcho"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tmp_.Put("areas.cfg", c.text);
    AreaConfig cfg;
    ConfigError err;
    EXPECT_FALSE(LoadAreas(tmp_ / "areas.cfg", settings_, &cfg, &err));
    // No tag is known outside a block, so kMain carries the path in err.file and the line as a
    // number in err.line.
    EXPECT_EQ(err.kind, ConfigError::kMain);
    EXPECT_EQ(err.file, tmp_ / "areas.cfg");
    EXPECT_EQ(err.line, c.line);
    EXPECT_EQ(err.message, c.message);
  }
  // Comments, "%" lines, blank and tab-only lines and "Complete." are no text.
  tmp_.Put("areas.cfg", "; c\n%x\n \t\nComplete.\nFileEcho A\nEndFileEcho\n");
  EXPECT_EQ(Load(tmp_ / "areas.cfg").Areas.Count(), 1);
}

TEST_F(AreasTest, ListOfExactly255LinksIsAccepted) {
  std::string line = " Downlinks";
  // 255 links is the upper limit, the neighbour of the 256 that are refused above.
  for (int i = 1; i <= 255; ++i) line += " 2:5020/" + std::to_string(i);
  tmp_.Put("areas.cfg", "FileEcho FULL\n" + line + "\nEndFileEcho\n");
  AreaConfig cfg = Load(tmp_ / "areas.cfg");
  ASSERT_EQ(cfg.Areas.Count(), 1);
  EXPECT_EQ(cfg.Areas.At(0).Downlinks.size(), 255u);
  // A full list refuses a new link and stays as it was. The return value is the one sign of this,
  // so callers must look at it.
  EXPECT_FALSE(AddDownlink(cfg.Areas.At(0), "2:5020/999"));
  EXPECT_EQ(cfg.Areas.At(0).Downlinks.size(), 255u);
}

// ---- TOSS -D and -F -------------------------------------------------------

TEST_F(AreasTest, CheckOptionsCreateDirectoryListAndDescriptionOnlyWhenParsing) {
  settings_.CheckFilelist = true;
  settings_.CheckDirDesc = true;
  settings_.FileList = "files.bbs";
  settings_.DirDescName = "dir.bbs";
  // An existing list in upper case. A search that minded case would miss it and create a second
  // files.bbs beside it.
  tmp_.Put("base/old/FILES.BBS", "kept\r\n");
  // NEW has a directory that does not exist yet, OLD one that does, and PT none at all, so there
  // is nothing to create for PT.
  tmp_.Put("areas.cfg",
           Crlf({"FileEcho NEW", " Directory " + tmp_ / "base/new", " Description New files",
                 "EndFileEcho", "FileEcho OLD", " Directory " + tmp_ / "base/old/", "EndFileEcho",
                 "FileEcho PT", "EndFileEcho"}));
  AreaConfig cfg = Load(tmp_ / "areas.cfg");
  // Slurp answers "<missing>" for a file that is not there, so an empty string means the list was
  // created with no content.
  EXPECT_EQ(Slurp(tmp_ / "base/new/files.bbs"), "");
  EXPECT_EQ(Slurp(tmp_ / "base/new/dir.bbs"), "NEW New files\r\n");
  EXPECT_EQ(Slurp(tmp_ / "base/old/FILES.BBS"), "kept\r\n");  // found without regard to case
  EXPECT_FALSE(fs::exists(tmp_ / "base/old/files.bbs"));
  // Tag, blank, description: with an empty description the blank still stands.
  EXPECT_EQ(Slurp(tmp_ / "base/old/dir.bbs"), "OLD \r\n");

  // With a current cache the text is not parsed and nothing is created.
  cfg.Areas.Changed = true;
  ASSERT_TRUE(SaveAreas(cfg, tmp_ / "areas.cfg", log_));
  // Removed so that a second load which parsed the text would give itself away by creating the
  // directory again.
  fs::remove_all(tmp_ / "base/new");
  AreaConfig again = Load(tmp_ / "areas.cfg");
  EXPECT_TRUE(again.CacheCurrent);
  EXPECT_FALSE(fs::exists(tmp_ / "base/new"));
}

TEST_F(AreasTest, NothingIsCreatedWhenALaterBlockIsWrong) {
  settings_.CheckFilelist = true;
  settings_.FileList = "files.bbs";
  tmp_.Put("areas.cfg", "FileEcho NEW\n Directory " + tmp_ / "new" +
                            "\nEndFileEcho\nFileEcho BAD\n Flags +K\nEndFileEcho\n");
  AreaConfig cfg;
  ConfigError err;
  EXPECT_FALSE(LoadAreas(tmp_ / "areas.cfg", settings_, &cfg, &err));
  EXPECT_TRUE(err.failed());
  // Block NEW is correct by itself. Creation has to wait until the whole text has parsed; acting
  // block by block would leave this directory behind after the failure in BAD.
  EXPECT_FALSE(fs::exists(tmp_ / "new"));
}

// ---- Writing --------------------------------------------------------------

TEST_F(AreasTest, WritesTheBlockLayout) {
  ScopedEnvVar desc("CVTESTDESC", "expanded");
  AreaConfig cfg;
  // The arguments run tag, description, directory, uplinks, downlinks, AKA, group, flags,
  // ReceiveSecurity, PostSecurity. The tag is turned to upper case, and the AKA "#SELF" leads to
  // no AKA line in the text.
  FileEcho pt =
      NewFileEcho("pass", "Passthrough %CVTESTDESC%", "", "", "", "#SELF", "", kEchoAnnounce, 0, 0);
  // Added in falling order, with 1:1/1 last, so that the sorting done by the save becomes visible.
  for (int i = 23; i >= 1; --i)
    pt.Uplinks.push_back(FtnAddress::Parse("2:5020/" + std::to_string(i)));
  pt.Uplinks.push_back(FtnAddress::Parse("1:1/1"));
  pt.Semaphore = "/flags/pass.flg";
  cfg.Areas.Insert(pt);
  cfg.Areas.Insert(NewFileEcho("BASE", "", "/srv/base\\", "2:5020/1", "2:5020/2 1:2/3.4",
                               "2:5020/100", "x", kEchoHold | kEchoSortList, 7, 8));
  cfg.Areas.Changed = true;
  ASSERT_TRUE(SaveAreas(cfg, tmp_ / "areas.cfg", log_));

  std::string up1, up2, up3;
  // A written line holds ten links. The 24 here split into 1:1/1 with nodes 1 to 9, nodes 10 to
  // 19, and nodes 20 to 23. Each address is followed by a blank, the last one too.
  up1 = " Uplinks 1:1/1.0 ";
  for (int i = 1; i <= 9; ++i) up1 += "2:5020/" + std::to_string(i) + ".0 ";
  for (int i = 10; i <= 19; ++i) up2 += "2:5020/" + std::to_string(i) + ".0 ";
  for (int i = 20; i <= 23; ++i) up3 += "2:5020/" + std::to_string(i) + ".0 ";
  // BASE comes first although PASS was inserted first, since the table is in tag order. The
  // closing backslash of /srv/base is not written, group x becomes X, and PASS gets +P because it
  // has no directory. A Semaphore line appears just for the echo that has one.
  std::string expected =
      kEntry + "\r\n" +
      Crlf({"FileEcho BASE", " Directory /srv/base", " Description ", " Uplinks 2:5020/1.0 ",
            " Downlinks 1:2/3.4 2:5020/2.0 ", " AKA 2:5020/100", " Group X", " Flags +H +O",
            " ReceiveSecurity 7", " PostSecurity 8", "EndFileEcho", ""}) +
      kEntry + "\r\n" +
      Crlf({"FileEcho PASS", " Directory ", " Description Passthrough expanded", up1,
            " Uplinks " + up2, " Uplinks " + up3, " Downlinks ", " Group ", " Flags +P +A",
            " ReceiveSecurity 0", " PostSecurity 0", " Semaphore /flags/pass.flg", "EndFileEcho",
            ""});
  EXPECT_EQ(Slurp(tmp_ / "areas.cfg"), expected);
  // A successful save clears the mark; a failed one leaves it set.
  EXPECT_FALSE(cfg.Areas.Changed);

  // It reads back to the same table.
  Table written = Snapshot(cfg.Areas);
  fs::remove(tmp_ / "areas.bin");
  EXPECT_EQ(Snapshot(Load(tmp_ / "areas.cfg").Areas), written);
}

TEST_F(AreasTest, SaveKeepsEveryLineItDidNotChange) {
  ScopedEnvVar tag("CVTESTTAG", "SOFT_AREA");
  ScopedEnvVar dir("CVTESTDIR", "/srv/base");
  ScopedEnvVar links("CVTESTLINKS", "2:5020/1 2 3");
  ScopedEnvVar group("CVTESTGROUP", "b");
  // Kept as raw bytes: the expected results are cut from this text, not built from the parsed
  // table.
  const std::string old = Slurp(FixturePath("areas.cfg"));
  fs::copy_file(FixturePath("areas.cfg"), tmp_ / "areas.cfg");
  AreaConfig cfg = Load(tmp_ / "areas.cfg");

  // Marked changed but nothing differs: the text stays byte for byte
  // (comments, the dropped duplicate, tabs, indented end lines, no final
  // line end), and the cache made for it matches the text.
  cfg.Areas.Changed = true;
  ASSERT_TRUE(SaveAreas(cfg, tmp_ / "areas.cfg", log_));
  EXPECT_EQ(Slurp(tmp_ / "areas.cfg"), old);
  AreaConfig cached = Load(tmp_ / "areas.cfg");
  EXPECT_TRUE(cached.CacheCurrent);
  EXPECT_EQ(Snapshot(cached.Areas), Snapshot(cfg.Areas));

  // One echo changed, one removed, one new: the changed block is written in
  // the layout in its place, the removed one goes, the new one is appended.
  ASSERT_TRUE(AddDownlink(*cached.Areas.FindArea("SEPARATE"), "2:5020/9"));
  // Remove takes a position, not a tag, so look it up right before the call; an insert or removal
  // in between could shift it.
  cached.Areas.Remove(cached.Areas.SearchArea("LAST"));
  cached.Areas.Insert(
      NewFileEcho("NEW", "New echo", "/srv/new", "2:5020/1", "", "", "a", kEchoDupeCheck, 0, 0));
  cached.Areas.Changed = true;
  ASSERT_TRUE(SaveAreas(cached, tmp_ / "areas.cfg", log_));
  // Everything before SEPARATE is taken over as it stands. LAST was the final block, so after its
  // removal only the rewritten SEPARATE and the new block follow. The rewritten block gets no
  // entry line; the appended one does.
  const std::string expected = old.substr(0, old.find("FileEcho SEPARATE\r\n")) +
                               Crlf({"FileEcho SEPARATE", " Directory ", " Description ",
                                     " Uplinks ", " Downlinks 2:5020/9.0 ", " Group ", " Flags +P",
                                     " ReceiveSecurity 0", " PostSecurity 3", "EndFileEcho"}) +
                               kEntry + "\r\n" +
                               Crlf({"FileEcho NEW", " Directory /srv/new", " Description New echo",
                                     " Uplinks 2:5020/1.0 ", " Downlinks ", " Group A", " Flags +U",
                                     " ReceiveSecurity 0", " PostSecurity 0", "EndFileEcho", ""});
  EXPECT_EQ(Slurp(tmp_ / "areas.cfg"), expected);

  // The cache and the text give the same table.
  AreaConfig from_cache = Load(tmp_ / "areas.cfg");
  EXPECT_TRUE(from_cache.CacheCurrent);
  EXPECT_EQ(Snapshot(from_cache.Areas), Snapshot(cached.Areas));
  fs::remove(tmp_ / "areas.bin");
  EXPECT_EQ(Snapshot(Load(tmp_ / "areas.cfg").Areas), Snapshot(cached.Areas));
}

TEST_F(AreasTest, ChangedBlockKeepsItsCommentsWhereTheyStood) {
  tmp_.Put("areas.cfg",
           "FileEcho ALPHA ; the first\n"
           " ; where the files go\n"
           " Directory /srv/alpha ; big disk\n"
           " Downlinks 2:5020/2 ; first link\n"
           " ; more links\n"
           " Downlinks 2:5020/4 ; second line\n"
           " Semaphore /tmp/alpha.sem ; goes\n"
           "EndFileEcho\n");
  AreaConfig cfg = Load(tmp_ / "areas.cfg");
  FileEcho* e = cfg.Areas.FindArea("ALPHA");
  // The links now stand as 2, 4, 3 in the table; the save puts them in order.
  ASSERT_TRUE(AddDownlink(*e, "2:5020/3"));
  e->Semaphore.clear();
  cfg.Areas.Changed = true;
  ASSERT_TRUE(SaveAreas(cfg, tmp_ / "areas.cfg", log_));
  // The two Downlinks lines become one in the place of the first, whose comment stays behind it.
  // Two blanks precede that comment: one closes the link list, one stood before the semicolon.
  // Comments whose line is gone, merged or dropped like Semaphore, move to lines of their own
  // before EndFileEcho.
  EXPECT_EQ(Slurp(tmp_ / "areas.cfg"),
            "FileEcho ALPHA ; the first\n"
            " ; where the files go\n"
            " Directory /srv/alpha ; big disk\n"
            " Description \n"
            " Uplinks \n"
            " Downlinks 2:5020/2.0 2:5020/3.0 2:5020/4.0  ; first link\n"
            " Group \n"
            " Flags \n"
            " ReceiveSecurity 0\n"
            " PostSecurity 0\n"
            " ; more links\n"
            " ; second line\n"
            " ; goes\n"
            "EndFileEcho\n");
  EXPECT_EQ(Load(tmp_ / "areas.cfg").Areas.FindArea("ALPHA")->Downlinks.size(), 3u);
}

TEST_F(AreasTest, SaveKeepsLineEndsAndCommentsOfAHandWrittenFile) {
  // LF line ends, comments between and inside blocks, a commented-out
  // block, echoes out of tag order.
  const std::string text =
      "; my echoes\n"
      "\n"
      "FileEcho ZETA\n"
      " Directory /srv/zeta   ; the big disk\n"
      " Uplinks 2:5020/1\n"
      "EndFileEcho\n"
      "\n"
      ";FileEcho OLD\n"
      "; Directory /srv/old\n"
      ";EndFileEcho\n"
      "\n"
      "FileEcho ALPHA\n"
      " ; our main echo\n"
      " Downlinks 2:5020/2\n"
      "EndFileEcho\n"
      "; the end\n";
  tmp_.Put("areas.cfg", text);
  AreaConfig cfg = Load(tmp_ / "areas.cfg");
  ASSERT_TRUE(AddDownlink(*cfg.Areas.FindArea("ALPHA"), "2:5020/3"));
  cfg.Areas.Insert(NewFileEcho("BETA", "", "", "2:5020/1", "", "", "", 0, 0, 0));
  cfg.Areas.Changed = true;
  ASSERT_TRUE(SaveAreas(cfg, tmp_ / "areas.cfg", log_));
  // Text up to ALPHA is untouched, so the order of the file wins over tag order. New fields are
  // placed around the inner comment, which stays right above Downlinks. BETA goes to the very end,
  // after the closing comment, and takes the LF line ends of the file.
  EXPECT_EQ(Slurp(tmp_ / "areas.cfg"),
            text.substr(0, text.find("FileEcho ALPHA")) +
                "FileEcho ALPHA\n Directory \n Description \n Uplinks \n ; our main echo\n"
                " Downlinks 2:5020/2.0 2:5020/3.0 \n Group \n Flags +P\n ReceiveSecurity 0\n"
                " PostSecurity 0\nEndFileEcho\n"
                "; the end\n" +
                kEntry.substr(0, kEntry.size() - 2) +
                "\n\nFileEcho BETA\n Directory \n Description \n Uplinks 2:5020/1.0 \n"
                " Downlinks \n Group \n Flags +P\n ReceiveSecurity 0\n PostSecurity 0\n"
                "EndFileEcho\n\n");
}

TEST_F(AreasTest, OldTextThatNoLongerParsesKeepsOnlyItsLeadingComments) {
  // Edited into a wrong state during the run: the table is written anew
  // after the old leading comments.
  const std::string broken = "FileEcho X\r\n Bogus\r\nEndFileEcho\r\n";
  std::string many;
  // About 143 KB in all, so the head does not fit a small read buffer.
  for (int i = 0; i < 4000; ++i)
    many += "; comment line " + std::to_string(i) + " of a long head\r\n";
  struct Case {
    const char* what;
    std::string old;
    // What must survive: the run of lines from the top that start with a semicolon in the first
    // column. An empty line, an indented comment, the entry line or a block ends it. Trailing
    // blanks are kept, but LF ends become CR LF because the file is written anew.
    std::string head;
  } cases[] = {
      {"up to the empty line", "; a\r\n;b  \r\n\r\n; c\r\n" + broken, "; a\r\n;b  \r\n"},
      {"LF lines", "; a\n; b\n" + broken, "; a\r\n; b\r\n"},
      {"a block first", broken + "; c\r\n", ""},
      {"an indented comment ends it", "; a\r\n ; b\r\n" + broken, "; a\r\n"},
      {"the entry line is not copied", "; a\r\n" + kEntry + "; b\r\n" + broken, "; a\r\n"},
      {"longer than one read", many + broken, many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tmp_.Put("areas.cfg", c.old);
    AreaConfig cfg;
    // The table is built directly, as loading this broken text would fail.
    cfg.Areas.Insert(NewFileEcho("A", "", "", "", "", "", "", 0, 0, 0));
    cfg.Areas.Changed = true;
    EXPECT_TRUE(SaveAreas(cfg, tmp_ / "areas.cfg", log_));
    EXPECT_EQ(Slurp(tmp_ / "areas.cfg"),
              c.head + kEntry + "\r\n" +
                  Crlf({"FileEcho A", " Directory ", " Description ", " Uplinks ", " Downlinks ",
                        " Group ", " Flags +P", " ReceiveSecurity 0", " PostSecurity 0",
                        "EndFileEcho", ""}));
  }
}

TEST_F(AreasTest, LongValuesAreCutAt255AndSurviveTheRoundTrip) {
  const std::string desc(300, 'd');
  AreaConfig cfg;
  FileEcho* e = cfg.Areas.Insert(NewFileEcho("LONG", desc, "/srv/long", "", "", "", "", 0, 0, 0));
  ASSERT_NE(e, nullptr);
  // The cut is made when the record is built, so the table already holds the 255 characters that
  // the text can give back.
  EXPECT_EQ(e->Description, desc.substr(0, 255));
  cfg.Areas.Changed = true;
  ASSERT_TRUE(SaveAreas(cfg, tmp_ / "areas.cfg", log_));
  fs::remove(tmp_ / "areas.bin");
  AreaConfig back = Load(tmp_ / "areas.cfg");
  ASSERT_EQ(back.Areas.Count(), 1);
  EXPECT_EQ(back.Areas.At(0).Description, desc.substr(0, 255));
}

TEST_F(AreasTest, UnchangedTableLeavesTheTextButMendsTheCache) {
  // The fixture's links come from the environment.
  ScopedEnvVar links("CVTESTLINKS", "2:5020/1 2 3");
  fs::copy_file(FixturePath("areas.cfg"), tmp_ / "areas.cfg");
  // An old time makes a rewrite detectable even if it wrote the same bytes.
  Age(tmp_ / "areas.cfg");
  const std::string text = Slurp(tmp_ / "areas.cfg");
  const auto mtime = fs::last_write_time(tmp_ / "areas.cfg");

  // No cache yet: it is written, the text is not touched.
  AreaConfig cfg = Load(tmp_ / "areas.cfg");
  EXPECT_FALSE(cfg.CacheCurrent);
  // Changed is not set here; a cache that is not current is reason enough for SaveAreas to write
  // one.
  EXPECT_TRUE(SaveAreas(cfg, tmp_ / "areas.cfg", log_));
  EXPECT_EQ(Slurp(tmp_ / "areas.cfg"), text);
  EXPECT_EQ(fs::last_write_time(tmp_ / "areas.cfg"), mtime);
  const std::string bin = Slurp(tmp_ / "areas.bin");
  // Without this check a missing cache would be used below as if its marker text were cache bytes.
  ASSERT_NE(bin, "<missing>");

  // A current cache is left alone.
  AreaConfig again = Load(tmp_ / "areas.cfg");
  EXPECT_TRUE(again.CacheCurrent);
  Age(tmp_ / "areas.bin");
  const auto bin_mtime = fs::last_write_time(tmp_ / "areas.bin");
  EXPECT_TRUE(SaveAreas(again, tmp_ / "areas.cfg", log_));
  EXPECT_EQ(fs::last_write_time(tmp_ / "areas.bin"), bin_mtime);

  // A stale one (other stamp) is written anew with the stamp of the text.
  std::string stale = bin;
  // The file begins with the stamp. An exclusive-or with a value other than zero changes the byte
  // whatever it was.
  stale[0] = static_cast<char>(stale[0] ^ 0x55);
  tmp_.Put("areas.bin", stale);
  AreaConfig third = Load(tmp_ / "areas.cfg");
  EXPECT_FALSE(third.CacheCurrent);
  EXPECT_TRUE(SaveAreas(third, tmp_ / "areas.cfg", log_));
  // Byte for byte the first cache again: the same text and table encode to the same bytes.
  EXPECT_EQ(Slurp(tmp_ / "areas.bin"), bin);
  EXPECT_EQ(Slurp(tmp_ / "areas.cfg"), text);
}

// The text is written with variables expanded; a cache written beside it
// must give the same echoes, or a run reads other tags than the text holds.
TEST_F(AreasTest, CacheOfASavedTableGivesTheEchoesOfItsText) {
  ScopedEnvVar tag("CVFZTAG", "VAR.TAG");
  ScopedEnvVar dir("CVFZDIR", "/var/files");
  tmp_.Put("areas.cfg", Crlf({"FileEcho %CVFZTAG%", " Directory %CVFZDIR%", " Description d",
                              "EndFileEcho", "FileEcho PLAIN", " Directory /p", "EndFileEcho"}));
  AreaConfig cfg = Load(tmp_ / "areas.cfg");
  // A changed echo's block is written anew, with the variables expanded.
  for (FileEcho& e : cfg.Areas) e.Description = "changed";
  cfg.Areas.Changed = true;
  ASSERT_TRUE(SaveAreas(cfg, tmp_ / "areas.cfg", log_));
  // The save updates this itself: the load found no cache, and now one matches the new text.
  ASSERT_TRUE(cfg.CacheCurrent);
  ASSERT_NE(Slurp(tmp_ / "areas.cfg").find("FileEcho VAR.TAG\r\n"), std::string::npos);

  const AreaConfig cached = Load(tmp_ / "areas.cfg");
  ASSERT_TRUE(cached.CacheCurrent);
  fs::remove(tmp_ / "areas.bin");
  const AreaConfig text = Load(tmp_ / "areas.cfg");
  ASSERT_FALSE(text.CacheCurrent);
  ASSERT_EQ(text.Areas.Count(), 2);
  ASSERT_EQ(cached.Areas.Count(), 2);
  // Position 1, since PLAIN sorts before VAR.TAG. The raw Tag is checked here, not AreaTag: the
  // rewritten text no longer holds the reference.
  EXPECT_EQ(text.Areas.At(1).Tag, "VAR.TAG");
  EXPECT_EQ(text.Areas.At(1).Directory, "/var/files/");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Fields(cached.Areas.At(i)), Fields(text.Areas.At(i)));
}

// Links as the writer writes them read back as the same links, also those
// with a net or node of 0.
TEST_F(AreasTest, WrittenLinksOfNetOrNodeZeroReadBackTheSame) {
  tmp_.Put("areas.cfg", Crlf({"FileEcho A", " Directory /a",
                              " Uplinks 2:5020/1.0 4:0/1.0 2:5020/0.0 3:0/0.0", "EndFileEcho"}));
  AreaConfig cfg = Load(tmp_ / "areas.cfg");
  ASSERT_EQ(cfg.Areas.Count(), 1);
  // Loading keeps the order of the text. A zero net or node is a real value and must not be
  // treated as a part left out.
  const std::vector<FtnAddress> want = Links({"2:5020/1.0", "4:0/1.0", "2:5020/0.0", "3:0/0.0"});
  EXPECT_EQ(cfg.Areas.At(0).Uplinks, want);
  cfg.Areas.At(0).Description = "changed";  // its block is written anew
  cfg.Areas.Changed = true;
  ASSERT_TRUE(SaveAreas(cfg, tmp_ / "areas.cfg", log_));
  fs::remove(tmp_ / "areas.bin");
  EXPECT_EQ(Load(tmp_ / "areas.cfg").Areas.At(0).Uplinks,
            Links({"2:5020/0.0", "2:5020/1.0", "3:0/0.0", "4:0/1.0"}));  // saved sorted
}

TEST_F(AreasTest, MissingTextFileIsWrittenEvenWhenUnchanged) {
  // The test leaves Changed alone and never loads a file, so the absence of the text is what makes
  // the save write it.
  AreaConfig cfg;
  cfg.Areas.Insert(NewFileEcho("A", "", "", "", "", "", "", 0, 0, 0));
  EXPECT_TRUE(SaveAreas(cfg, tmp_ / "areas.cfg", log_));
  EXPECT_EQ(Snapshot(Load(tmp_ / "areas.cfg").Areas), Snapshot(cfg.Areas));
}

// A host whose renames fail, as on a full or read-only disk.
class FailingRenameEnv : public Env {
 public:
  // Just the rename is replaced, so a save fails at the step that puts a finished file in place.
  // The error number comes back as the result and must show up in the log.
  int Rename(const std::string&, const std::string&) override { return EROFS; }
};

TEST_F(AreasTest, FailedSaveIsLoggedAndKeepsTheOldFile) {
  // The fixture's links come from the environment.
  ScopedEnvVar links("CVTESTLINKS", "2:5020/1 2 3");
  // OpenLogFile returns an error text, empty on success.
  ASSERT_EQ(OpenLogFile(tmp_ / "corvel.log"), "");
  fs::copy_file(FixturePath("areas.cfg"), tmp_ / "areas.cfg");
  const std::string text = Slurp(tmp_ / "areas.cfg");
  AreaConfig cfg = Load(tmp_ / "areas.cfg");
  cfg.Areas.Changed = true;
  FailingRenameEnv env;
  // This pointer is used outside the test as well, so it has to be taken back before env goes out
  // of scope. Keep ASSERT out of the lines between the two calls: its early return would skip the
  // reset.
  SetEnvForTesting(&env);
  bool saved = SaveAreas(cfg, tmp_ / "areas.cfg", log_);
  SetEnvForTesting(nullptr);
  EXPECT_FALSE(saved);
  // The change is still unsaved, so a later save can try again.
  EXPECT_TRUE(cfg.Areas.Changed);
  EXPECT_EQ(Slurp(tmp_ / "areas.cfg"), text);
  std::string log = Slurp(tmp_ / "corvel.log");
  // Cache and text fail separately, and each failure has its own message.
  EXPECT_NE(log.find("TOSS: ERROR! Cannot create " + tmp_ / "areas.bin" + ", error -2-" +
                     std::to_string(EROFS) + "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("TOSS: ERROR! Cannot open " + tmp_ / "areas.cfg" + " for writing, error " +
                     std::to_string(EROFS) + "\n"),
            std::string::npos)
      << log;
  // Neither a temporary file nor a half-made cache may be left behind by the failed save.
  for (const auto& entry : fs::directory_iterator(tmp_.path())) {
    std::string name = entry.path().filename();
    EXPECT_TRUE(name == "areas.cfg" || name == "corvel.log") << name;
  }
}

TEST_F(AreasTest, TextFileNamedLikeItsCacheGetsNoCache) {
  // The cache path replaces the extension with .bin, so for this file it is the text file itself.
  // Writing a cache there would overwrite the echoes.
  tmp_.Put("areas.bin", "FileEcho A\nEndFileEcho\n");
  AreaConfig cfg = Load(tmp_ / "areas.bin");
  cfg.Areas.Insert(NewFileEcho("B", "", "", "", "", "", "", 0, 0, 0));
  cfg.Areas.Changed = true;
  EXPECT_TRUE(SaveAreas(cfg, tmp_ / "areas.bin", log_));
  const std::string entry_lf = kEntry.substr(0, kEntry.size() - 2) + "\n";
  // Position 0 means the file begins with the untouched old block, followed by the entry line of
  // the appended one with an LF end.
  EXPECT_EQ(Slurp(tmp_ / "areas.bin").find("FileEcho A\nEndFileEcho\n" + entry_lf), 0u);
  EXPECT_EQ(AreaTag(Load(tmp_ / "areas.bin").Areas.At(0)), "A");
}

TEST_F(AreasTest, CachePathReplacesTheExtension) {
  EXPECT_EQ(AreaCachePath("/fido/AREAS.CFG"), "/fido/AREAS.bin");
  EXPECT_EQ(AreaCachePath("areas.cfg"), "areas.bin");
  // The dot belongs to the directory, not to the file name, so .bin is added at the end.
  EXPECT_EQ(AreaCachePath("/fido.d/areas"), "/fido.d/areas.bin");
  // Backslashes come out as slashes.
  EXPECT_EQ(AreaCachePath("C:\\fido\\areas.cfg"), "C:/fido/areas.bin");
}

// ---- The cache ------------------------------------------------------------

class AreaCacheTest : public AreasTest {
 protected:
  // The fixture's links come from the environment.
  ScopedEnvVar links_{"CVTESTLINKS", "2:5020/1 2 3"};

  // Leaves a text, a cache that matches it, the expected table and the good cache bytes. links_ is
  // a member, so the variable is set before this runs and until the test object is destroyed.
  void SetUp() override {
    AreasTest::SetUp();
    fs::copy_file(FixturePath("areas.cfg"), tmp_ / "areas.cfg");
    AreaConfig cfg = Load(tmp_ / "areas.cfg");
    table_ = Snapshot(cfg.Areas);
    ASSERT_TRUE(SaveAreas(cfg, tmp_ / "areas.cfg", log_));
    bin_ = Slurp(tmp_ / "areas.bin");
  }

  // Loads with the given cache bytes; the table must be the right one.
  bool LoadsFromCache(const std::string& bin) {
    tmp_.Put("areas.bin", bin);
    AreaConfig cfg = Load(tmp_ / "areas.cfg");
    EXPECT_EQ(Snapshot(cfg.Areas), table_);
    // Tells whether the cache was used. The table was checked either way: when the cache is
    // refused, the text has to give the same echoes.
    return cfg.CacheCurrent;
  }

  static void Put32(std::string* s, size_t at, uint32_t v) {
    // Lowest byte first: 0x12345678 is stored as 78 56 34 12. The four bytes must lie within the
    // string.
    for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>(v >> (8 * i));
  }

  Table table_;
  std::string bin_;
};

TEST_F(AreaCacheTest, CurrentCacheIsRead) {
  EXPECT_TRUE(LoadsFromCache(bin_));
  // The records really come from the cache: a cache made for this text with
  // other contents is believed.
  AreaConfig cfg = Load(tmp_ / "areas.cfg");
  cfg.Areas.At(0).Description = "from the cache";
  std::string other;
  // Stamp, size and CRC are those of the text on disk, so this cache passes as current although
  // its description appears nowhere in the text.
  ASSERT_TRUE(EncodeAreaCache(cfg.Areas, {cfg.FileStamp, cfg.TextSize, cfg.TextCrc}, &other));
  tmp_.Put("areas.bin", other);
  EXPECT_EQ(Load(tmp_ / "areas.cfg").Areas.At(0).Description, "from the cache");
}

TEST_F(AreaCacheTest, TruncatedCacheIsIgnoredAtEveryLength) {
  // Starts at 0, so an empty cache file is covered too.
  for (size_t n = 0; n < bin_.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(LoadsFromCache(bin_.substr(0, n)));
  }
  // One byte too many is refused as well; the length has to fit exactly.
  EXPECT_FALSE(LoadsFromCache(bin_ + "x"));
}

TEST_F(AreaCacheTest, DamagedCacheIsIgnored) {
  // The cases rely on this layout: stamp at 0, record count at 4, length of the first tag at 8; in
  // the trailer the magic at 0, version at 4, text size at 8 and text CRC at 16. Change the
  // offsets here together with the format.
  const size_t trailer = bin_.size() - kAreaCacheTrailerSize;
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"other stamp", 0, 0x12345678},
      {"count one more", 4, 0},  // filled in below
      {"count one less", 4, 0},
      {"count huge", 4, 0x7FFFFFFF},
      {"count negative", 4, 0xFFFFFFFF},
      {"first tag length beyond the end", 8, 0xFFFFFFFF},
      {"other version", trailer + 4, kAreaCacheVersion + 1},
      {"other text size", trailer + 8, 1},
      {"other text crc", trailer + 16, 0},
      {"no trailer magic", trailer, 0},
  };
  uint32_t count = static_cast<uint32_t>(table_.size());
  // The true count comes from the fixture, so its two neighbours are worked out at run time. The
  // indexes 1 and 2 depend on the order of the cases.
  cases[1].value = count + 1;
  cases[2].value = count - 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = bin_;
    Put32(&bad, c.at, c.value);
    EXPECT_FALSE(LoadsFromCache(bad));
  }
  // The layout without any trailer, as an older program wrote it.
  EXPECT_FALSE(LoadsFromCache(bin_.substr(0, trailer)));
  // Every single byte flipped: never a crash, never a wrong table.
  for (size_t i = 0; i < bin_.size(); ++i) {
    std::string bad = bin_;
    bad[i] = static_cast<char>(bad[i] ^ 0xFF);
    tmp_.Put("areas.bin", bad);
    AreaConfig cfg;
    ConfigError err;
    // The load itself has to succeed for each flipped byte, because the text is still there to
    // fall back on.
    ASSERT_TRUE(LoadAreas(tmp_ / "areas.cfg", settings_, &cfg, &err));
    if (!cfg.CacheCurrent) {
      EXPECT_EQ(Snapshot(cfg.Areas), table_) << i;
    }
  }
}

TEST_F(AreaCacheTest, DamagedCacheIsWrittenAnewByTheNextSave) {
  // The text file keeps its bytes and time, so the rebuilt cache must equal bin_ exactly.
  tmp_.Put("areas.bin", bin_.substr(0, bin_.size() / 2));
  AreaConfig cfg = Load(tmp_ / "areas.cfg");
  EXPECT_FALSE(cfg.CacheCurrent);
  EXPECT_TRUE(SaveAreas(cfg, tmp_ / "areas.cfg", log_));
  EXPECT_EQ(Slurp(tmp_ / "areas.bin"), bin_);
}

TEST_F(AreaCacheTest, EditWithinTheSameStampIsNotHiddenByTheCache) {
  // A hand edit in the same two seconds keeps the DOS stamp.
  std::string text = Slurp(tmp_ / "areas.cfg");
  const auto mtime = fs::last_write_time(tmp_ / "areas.cfg");
  size_t at = text.find("Weekly");
  // The blank pads the new word to six bytes, so the text size stays the same. With the time put
  // back below, the CRC is what tells the two texts apart.
  text.replace(at, 6, "Daily ");
  tmp_.Put("areas.cfg", text);
  // After Put, since writing the file sets a new time.
  fs::last_write_time(tmp_ / "areas.cfg", mtime);
  AreaConfig cfg = Load(tmp_ / "areas.cfg");
  EXPECT_FALSE(cfg.CacheCurrent);
  EXPECT_EQ(cfg.FileStamp, FileTimeOf(tmp_ / "areas.cfg"));
  ASSERT_NE(cfg.Areas.FindArea("NODELIST"), nullptr);
  // Two blanks: the padding and the one that stood there before.
  EXPECT_EQ(cfg.Areas.FindArea("NODELIST")->Description, "Daily  nodelist");
}

// ---- The table and its records ---------------------------------------------

TEST_F(AreasTest, SearchInsertAndRemove) {
  TAreasCollection a;
  ASSERT_NE(a.Insert(NewFileEcho("B", "first", "", "", "", "", "", 0, 0, 0)), nullptr);
  ASSERT_NE(a.Insert(NewFileEcho("A", "", "", "", "", "", "", 0, 0, 0)), nullptr);
  // The pointer is kept to show that later inserts and removals do not move the record.
  FileEcho* c = a.Insert(NewFileEcho("C", "", "", "", "", "", "", 0, 0, 0));
  // A tag that is already there is refused with a null result, and the first record stays as it
  // was, so callers must test the pointer.
  EXPECT_EQ(a.Insert(NewFileEcho("B", "second", "", "", "", "", "", 0, 0, 0)), nullptr);
  ASSERT_EQ(a.Count(), 3);
  EXPECT_EQ(a.SearchArea("A"), 0);
  EXPECT_EQ(a.SearchArea("B"), 1);
  EXPECT_EQ(a.SearchArea("b"), -1);  // callers pass upper case
  EXPECT_EQ(a.SearchArea("BB"), -1);
  EXPECT_EQ(a.FindArea("B")->Description, "first");
  // Records stay where they are while others come and go.
  a.Insert(NewFileEcho("AA", "", "", "", "", "", "", 0, 0, 0));
  a.Remove(a.SearchArea("A"));
  EXPECT_EQ(a.FindArea("C"), c);
  EXPECT_EQ(a.FindArea("A"), nullptr);

  // Byte order: high (Cyrillic) letters after Latin ones.
  a.Insert(NewFileEcho("\x80\x81", "", "", "", "", "", "", 0, 0, 0));
  // Bytes compare as unsigned: 0x80 taken as a signed char would be negative and sort before the
  // Latin letters.
  EXPECT_EQ(a.SearchArea("\x80\x81"), a.Count() - 1);

  // The search writes its debug line at this level; at the 0 from SetUp the log would not have it.
  SetLogLevel(3);
  ASSERT_EQ(OpenLogFile(tmp_ / "debug.log"), "");
  a.SearchArea("NODELIST");
  EXPECT_NE(Slurp(tmp_ / "debug.log").find("DEBUG: TAreasCollection.SearchArea( NODELIST )"),
            std::string::npos);
}

TEST_F(AreasTest, LinkOperations) {
  FileEcho e =
      NewFileEcho("X", "", "/srv/x", "2:5020/1 2:5020/2.0 2:5020/1", "1:2/3.4", "", "a", 0, 0, 0);
  // The repeated 2:5020/1 is dropped, and 2:5020/2.0 equals 2:5020/2, since a point left out
  // counts as 0.
  EXPECT_EQ(e.Uplinks, Links({"2:5020/1", "2:5020/2"}));
  EXPECT_EQ(e.Group, 'A');
  EXPECT_TRUE(IsUplink(e, "2:5020/2.0"));
  // The part from the @ on plays no role in the comparison.
  EXPECT_TRUE(IsUplink(e, "2:5020/2@fidonet"));
  EXPECT_FALSE(IsUplink(e, "2:5020/2.1"));
  EXPECT_FALSE(IsDownlink(e, "2:5020/1"));
  EXPECT_TRUE(AddDownlink(e, "2:5020/9"));
  // True although nothing is added: the result says that the link is in the list, not that the
  // list grew.
  EXPECT_TRUE(AddDownlink(e, "2:5020/9.0"));
  EXPECT_EQ(e.Downlinks, Links({"1:2/3.4", "2:5020/9"}));
  // Positions count from 1 here, unlike At. For 0 or a position past the end the text is empty.
  EXPECT_EQ(DownlinkText(e, 1), "1:2/3.4");
  EXPECT_EQ(DownlinkText(e, 2), "2:5020/9.0");
  EXPECT_EQ(DownlinkText(e, 0), "");
  EXPECT_EQ(DownlinkText(e, 3), "");
  RemoveDownlink(e, "1:2/3.4");
  // Removing a link that is not in the list does nothing.
  RemoveDownlink(e, "7:7/7");
  EXPECT_EQ(e.Downlinks, Links({"2:5020/9"}));
  RemoveUplink(e, "2:5020/1");
  EXPECT_EQ(UplinkText(e, 1), "2:5020/2.0");
  EXPECT_TRUE(AddUplink(e, "2:5020/1"));
  // A new link goes to the end; sorting happens when the table is saved.
  EXPECT_EQ(UplinkText(e, 2), "2:5020/1.0");
}

TEST_F(AreasTest, PassthroughDirectoriesAndReadForms) {
  ScopedEnvVar base("CVTESTBASE", "/srv//files\\");
  AreaConfig cfg;
  FileEcho var = NewFileEcho("VAR", "", "%CVTESTBASE%", "", "", "", "", 0, 0, 0);
  // The closing slash is added to the unexpanded text, giving "%CVTESTBASE%/". AreaDirectory then
  // expands it and tidies the result: backslashes turn into slashes and doubled ones become one,
  // hence /srv/files/.
  EXPECT_EQ(var.Directory, "%CVTESTBASE%/");
  EXPECT_EQ(AreaDirectory(var), "/srv/files/");
  EXPECT_FALSE(IsPassthrough(var));
  cfg.Areas.Insert(var);
  FileEcho empty_var = NewFileEcho("EMPTY", "", "%CVTESTUNSET%", "", "", "", "", 0, 0, 0);
  ::unsetenv("CVTESTUNSET");
  EXPECT_FALSE(IsPassthrough(empty_var));  // the reference stays as written
  // A lone slash leaves an empty directory, which in turn sets the passthrough flag.
  FileEcho root = NewFileEcho("ROOT", "", "/", "", "", "", "", 0, 0, 0);
  EXPECT_EQ(root.Directory, "");
  EXPECT_TRUE(IsPassthrough(root));
  EXPECT_EQ(root.Flags, kEchoPassthrough);
  // The flag alone is enough for passthrough. The directory is kept all the same and is still
  // found by IsAreaDirectory below.
  FileEcho flagged = NewFileEcho("FLAG", "", "/srv/f", "", "", "", "", kEchoPassthrough, 0, 0);
  EXPECT_TRUE(IsPassthrough(flagged));
  cfg.Areas.Insert(flagged);
  cfg.Areas.Insert(root);

  EXPECT_TRUE(cfg.Areas.IsAreaDirectory("/srv/files"));
  // Letter case and extra closing slashes do not matter, but the path must match as a whole: the
  // parent /srv is not an area directory.
  EXPECT_TRUE(cfg.Areas.IsAreaDirectory("/SRV/Files//"));
  EXPECT_TRUE(cfg.Areas.IsAreaDirectory("/srv/f/"));
  EXPECT_FALSE(cfg.Areas.IsAreaDirectory("/srv"));
  // ROOT has an empty directory in the table. Neither "/" nor "" may match it, or the root would
  // count as belonging to an area.
  EXPECT_FALSE(cfg.Areas.IsAreaDirectory("/"));
  EXPECT_FALSE(cfg.Areas.IsAreaDirectory(""));
  ASSERT_NE(cfg.Areas.FindArea("FLAG"), nullptr);
  EXPECT_EQ(cfg.Areas.FindArea("FLAG")->Directory, "/srv/f/");
  EXPECT_EQ(cfg.Areas.FindArea("NONE"), nullptr);
}

}  // namespace
}  // namespace corvel
