// SEND through the main program: refused input leaves the node as it was,
// names are taken from the current directory, and a hatch on one node
// reaches a second node through bundles, binkd and that node's toss.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "core/strutil.h"
#include "files/bundle.h"
#include "ftn/tic.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"
#include "scenario_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// RunIn and RunSplit change into the run's directory before execv, so a relative CORVEL_BIN_DIR
// would be looked up there and not where the test started.
std::string Corvel() { return std::string(CORVEL_BIN_DIR) + "/corvel"; }

// Lays out the directories that MainConfig names below its root, plus src for the files to send,
// and the two configuration files that do not differ between nodes. The caller still has to write
// corvel.cfg, nodes.cfg and areas.cfg.
void MakeTree(const TempDir& t) {
  for (const char* d : {"in", "out/fidonet", "tics", "files", "delayed", "flags", "bad", "dupes",
                        "duperec", "netmail", "base/NODELIST", "src"}) {
    fs::create_directories(t / d);
  }
  t.Put("killfile.cfg", "Complete.\n");
  t.Put("compress.cfg", Slurp(std::string(CORVEL_SOURCE_DIR) + "/examples/node/compress.cfg"));
}

// Node A (2:5020/1000) with a link that takes its TICs in bundles and one
// that takes everything in bundles.
void MakeNodeA(const TempDir& a) {
  MakeTree(a);
  a.Put("corvel.cfg", MainConfig(a.path(), "2:5020/1000"));
  // PackType differs by link so that one send covers both cases. The passwords PW2 and PW4 return
  // in the hatch test, where the receiving node must be set up with the same ones.
  a.Put("nodes.cfg", NodeDefText("DEFAULT", "", " PackType: None\n") +
                         NodeDefText("2:5020/2", "PW2",
                                     " PackType: TIC\n Archiver: ZIP\n PackExtension: Corvel\n") +
                         NodeDefText("2:5020/4", "PW4",
                                     " PackType: All\n Archiver: ZIP\n PackExtension: Corvel\n"));
  a.Put("areas.cfg", "FileEcho NODELIST\n Directory " + (a / "base/NODELIST") +
                         "\n Downlinks 2:5020/2 2:5020/4\n Flags +U\nEndFileEcho\n");
}

// Cuts the first 18 characters, the part before the module tag, from each log line so that tests
// can compare the rest exactly.
std::vector<std::string> LogLines(const std::string& path) {
  std::vector<std::string> out;
  const std::string text = Slurp(path);
  for (std::string_view l : SplitLines(text)) {
    // A line of 18 characters or fewer becomes an empty string and keeps its place; substr(18) on
    // a shorter line would throw.
    out.push_back(l.size() > 18 ? std::string(l.substr(18)) : std::string());
  }
  return out;
}

// Compares whole lines, so the caller must include the tag, as in "SEND: " or "MAIN: ", and a
// longer line with the same beginning does not count.
bool Logged(const std::string& path, const std::string& line) {
  const std::vector<std::string> lines = LogLines(path);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Every file below root with its contents, the log left out.
std::vector<std::string> Snapshot(const TempDir& t) {
  std::vector<std::string> out;
  for (const std::string& name : ListTree(t.path())) {
    if (name == "corvel.log") continue;
    // A name ending in a slash is a directory and is kept by name alone, so a run that merely
    // creates an empty directory still changes the snapshot.
    out.push_back(name + (name.back() == '/' ? "" : "=" + Slurp(t / name)));
  }
  return out;
}

TEST(SendScenario, RefusedInputChangesNothing) {
  TempDir a;
  MakeNodeA(a);
  a.Put("src/GOOD.ZIP", "good");
  // A directory whose name looks like an archive: the name exists, but there is no file to send.
  fs::create_directories(a / "src/FOLDER.ZIP");
  struct Case {
    std::vector<std::string> args;  // after "send"
    std::string line;               // in the log after "SEND: "
  };
  const Case cases[] = {
      {{a / "src/MISSING.ZIP", "NODELIST"},
       "ERROR! File name must contain full path and name or mask."},
      {{a / "src/*.ARJ", "NODELIST"}, "ERROR! File name must contain full path and name or mask."},
      {{a / "src/FOLDER.ZIP", "NODELIST"},
       "ERROR! File name must contain full path and name or mask."},
      {{a / "src", "NODELIST"}, "ERROR! File name must contain full path and name or mask."},
      {{a / "nowhere/GOOD.ZIP", "NODELIST"},
       "ERROR! File name must contain full path and name or mask."},
      {{a / "src/GOOD.ZIP", "NOSUCHECHO"}, "ERROR! Cannot send to unexisting area. (NOSUCHECHO)"},
      {{a / "src/GOOD.ZIP"}, "ERROR! Haven't all parameters to send file."},
      {{a / "src/GOOD.ZIP", "NODELIST", "-D", "@" + (a / "src/NODESC.TXT")},
       "ERROR! Cannot read description file " + (a / "src/NODESC.TXT")},
  };
  // A first run creates what every run creates (the area cache).
  ASSERT_EQ(RunIn(a.path(), Corvel(), {"-C" + (a / "corvel.cfg"), "send", "-Q"}).code, 1);
  // Taken once, after the first run, so the area cache belongs to the expected state. Each case is
  // compared with this same snapshot, so a change made by one case also fails the cases after it.
  const std::vector<std::string> before = Snapshot(a);
  for (const Case& c : cases) {
    SCOPED_TRACE(JoinArgs(c.args));
    // The log grows from run to run; without removing it, a line from an earlier case could
    // satisfy the check of this one.
    fs::remove(a / "corvel.log");
    std::vector<std::string> args = {"-C" + (a / "corvel.cfg"), "send"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Without an area, a "-Q" would be taken as the area.
    const bool quiet = c.args.size() > 1;
    // For {GOOD.ZIP} alone, size is 1 and quiet stays false, so standard output is not checked for
    // that case.
    if (quiet) args.push_back("-Q");
    const SplitOutcome r = RunSplit(a.path(), Corvel(), args);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    if (quiet) {
      EXPECT_EQ(r.out, "");
    }
    if (c.line.rfind("ERROR! ", 0) == 0) {
      // Equality, not a search: the message must be the whole of standard error, even under -Q.
      EXPECT_EQ(r.err, c.line + "\n");
    }
    EXPECT_TRUE(Logged(a / "corvel.log", "SEND: " + c.line)) << Slurp(a / "corvel.log");
    EXPECT_FALSE(Logged(a / "corvel.log", "MAIN: Well done."));
    EXPECT_EQ(Snapshot(a), before);
  }
}

// Separates two endings: a duplicate or empty file is refused with exit code 0 and "Well done.",
// while a failed copy gives exit code 1 and an error as the last log line.
TEST(SendScenario, RefusalsByTheEchosRulesEndWellAFileNotStoredDoesNot) {
  TempDir a;
  MakeNodeA(a);
  // Reads back what MakeNodeA wrote and appends to it, so NODELIST stays defined beside BLOCKED.
  a.Put("areas.cfg", Slurp(a / "areas.cfg") + "FileEcho BLOCKED\n Directory " +
                         (a / "base/BLOCKED") + "\n Downlinks 2:5020/2\nEndFileEcho\n");
  // With a plain file at this path, nothing can be stored below it, which forces the copy to fail.
  a.Put("base/BLOCKED", "a file where the echo's directory should be");
  a.Put("src/GOOD.ZIP", "good");
  a.Put("src/EMPTY.ZIP", "");
  // The order matters: the second case is refused as a dupe because the first has already sent the
  // same GOOD.ZIP. In the mask case *.ZIP also matches GOOD.ZIP, but just the line for EMPTY.ZIP
  // is checked.
  const struct {
    std::vector<std::string> args;  // after "send"
    int code;
    std::string line;  // in the log after "SEND: "
    std::string last;  // the last line of the log
  } kCases[] = {
      {{a / "src/GOOD.ZIP", "NODELIST"},
       0,
       "Sending file: GOOD.ZIP, Size: 4, Area: NODELIST",
       "MAIN: Well done."},
      {{a / "src/GOOD.ZIP", "NODELIST"}, 0, "Cannot make dupes, refusing...", "MAIN: Well done."},
      {{a / "src/EMPTY.ZIP", "NODELIST"},
       0,
       "Cannot post zero-length file: EMPTY.ZIP",
       "MAIN: Well done."},
      {{a / "src/*.ZIP", "NODELIST"},
       0,
       "Cannot post zero-length file: EMPTY.ZIP",
       "MAIN: Well done."},
      {{a / "src/GOOD.ZIP", "BLOCKED"},
       1,
       "ERROR! Cannot copy file GOOD.ZIP to " + (a / "base/BLOCKED/") + ", error 3 code 20",
       "MAIN: ERROR! Failed: copy of GOOD.ZIP to " + (a / "base/BLOCKED/")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(JoinArgs(c.args));
    fs::remove(a / "corvel.log");
    std::vector<std::string> args = {"-C" + (a / "corvel.cfg"), "send"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("-Q");
    const SplitOutcome r = RunSplit(a.path(), Corvel(), args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_TRUE(Logged(a / "corvel.log", "SEND: " + c.line)) << Slurp(a / "corvel.log");
    // Short lines come back from LogLines as empty strings, so trailing ones are dropped before
    // the last line is compared.
    std::vector<std::string> lines = LogLines(a / "corvel.log");
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.last);
    // Compares two truth values: "ERROR!" must be on standard error exactly when the case expects
    // a nonzero code.
    EXPECT_EQ(r.err.find("ERROR!") != std::string::npos, c.code != 0) << r.err;
  }
}

TEST(SendScenario, NamesComeFromTheCurrentDirectoryAsTyped) {
  TempDir a;
  MakeNodeA(a);
  a.Put("src/Nodelist Update.txt", "update");
  a.Put("src/OTHER.TXT", "other");
  // The run starts in src, so the configuration needs its full path while the file is named
  // relative to src. The space in the name and the lower-case area tag are part of the test.
  const Outcome r = RunIn(a / "src", Corvel(),
                          {"-C" + (a / "corvel.cfg"), "send", "Nodelist Update.txt", "nodelist",
                           "-D", "Weekly update", "-Q"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(
      Logged(a / "corvel.log", "SEND: Sending file: Nodelist Update.txt, Size: 6, Area: NODELIST"));
  EXPECT_TRUE(Logged(a / "corvel.log", "MAIN: Well done."));
  // The stored name differs from the one sent, though the log shows the name as typed. The source
  // stays in place because -E was not given.
  EXPECT_EQ(Slurp(a / "base/NODELIST/NODELIST.TXT"), "update");
  EXPECT_FALSE(fs::exists(a / "base/NODELIST/OTHER.TXT"));
  EXPECT_EQ(Slurp(a / "src/Nodelist Update.txt"), "update");
}

TEST(SendScenario, HatchReachesTheLinksSystemThroughBundlesAndBinkd) {
  for (const char* tool : {"zip", "unzip", "binkd"}) {
    ASSERT_FALSE(FindProgram(tool).empty()) << tool << " is not installed (zip unzip binkd)";
  }
  const std::string binkd_script = FindPartnerScript("binkd_roundtrip.sh");
  ASSERT_FALSE(binkd_script.empty())
      << "binkd_roundtrip.sh not found: set CORVEL_PARTNERS to the partners directory";
  TempDir a;
  MakeNodeA(a);
  // 300 * 1024 is 307200 bytes, and the fixed seed gives the same bytes on each run, so a failure
  // can be repeated.
  const std::string data = Payload(300 * 1024, 23);
  a.Put("src/NODELIST.Z52", data);
  const Outcome sent = RunIn(a.path(), Corvel(),
                             {"-C" + (a / "corvel.cfg"), "send", a / "src/NODELIST.Z52", "NODELIST",
                              "-D", "Nodelist for day 52", "-E", "-Q"});
  ASSERT_EQ(sent.code, 0) << sent.out << Slurp(a / "corvel.log");
  EXPECT_FALSE(fs::exists(a / "src/NODELIST.Z52"));  // -E
  EXPECT_TRUE(ListNames(a / "tics").empty());        // every TIC went into a bundle

  struct Link {
    const char* address;
    const char* password;
    bool all;
  };
  // Each link gets its own receiving node, built afresh in the loop, so files tossed for the first
  // cannot hide a loss for the second.
  for (const Link l : {Link{"2:5020/2", "PW2", false}, Link{"2:5020/4", "PW4", true}}) {
    SCOPED_TRACE(l.address);
    // The bundle's name is derived from both addresses in full form with the point, hence the
    // added ".0" on each.
    const std::string bundle =
        a / ("out/fidonet/" + BundleBase("2:5020/1000.0", std::string(l.address) + ".0") + ".cv0");
    ASSERT_TRUE(fs::exists(bundle));

    TempDir b;
    MakeTree(b);
    b.Put("corvel.cfg", MainConfig(b.path(), l.address));
    b.Put("nodes.cfg", NodeDefText("DEFAULT", "") + NodeDefText("2:5020/1000", l.password));
    b.Put("areas.cfg", "FileEcho NODELIST\n Directory " + (b / "base/NODELIST") +
                           "\n Uplinks 2:5020/1000\n Flags +U\nEndFileEcho\n");
    // MakeTree created this directory; the script is given a path that does not exist yet, so what
    // is counted there afterwards came through the transfer. fs::remove deletes a directory only
    // when it is empty.
    fs::remove(b / "in");
    const Outcome carried = RunIn(
        "", binkd_script, {"-a", "2:5020/1000", "-b", l.address, a / "out/fidonet", b / "in"});
    ASSERT_EQ(carried.code, 0) << carried.out;
    // The bundle and, for the TIC-only link, the file beside it.
    EXPECT_EQ(ListNames(b / "in").size(), l.all ? 1u : 2u);
    const Outcome tossed = RunIn(b.path(), Corvel(), {"-C" + (b / "corvel.cfg"), "toss", "-Q"});
    ASSERT_EQ(tossed.code, 0) << tossed.out;
    // Comparing with the original payload covers the whole way: packing, transfer, unpacking and
    // storing. An empty bad directory then shows that no TIC was set aside.
    EXPECT_EQ(Slurp(b / "base/NODELIST/NODELIST.Z52"), data) << Slurp(b / "corvel.log");
    EXPECT_TRUE(ListNames(b / "bad").empty()) << Slurp(b / "corvel.log");
  }
}

}  // namespace
}  // namespace corvel
