// Bundles made by the real archivers never lose or mix a file: links of
// every kind (Binkley-style, T-Mail box, personal box, a long box another
// program filled) get files of one name in separate bundles, and every TIC
// a link receives, unpacked by the archiver's own unpacker, matches the file
// beside it by CRC. Also the exit codes and lines of packing faults, and
// what a stop does to packing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/driver.h"
#include "config/settings.h"
#include "config/tables.h"
#include "config/test_tables.h"
#include "core/crc32.h"
#include "core/fileops.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strutil.h"
#include "files/bundle.h"
#include "files/toss.h"
#include "ftn/outbound.h"
#include "ftn/tic.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"
#include "scenario_support.h"
#include "store/run_context.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

constexpr char kMain[] = "2:5020/1000.0";

struct Archiver {
  const char* name;                  // in the sample compress.cfg
  std::vector<std::string> extract;  // its own unpacker, into "x/"; "@" is the bundle
};

const Archiver kArchivers[] = {
    {"ZIP", {"unzip", "-o", "-qq", "@", "-d", "x"}},
    {"ARJ", {"arj", "e", "-y", "@", "x/"}},
    {"7Z", {"7z", "e", "-bd", "-y", "-ox", "@"}},
    {"LHA", {"lhasa", "-xqfw=x", "@"}},
};

std::string Corvel() { return std::string(CORVEL_BIN_DIR) + "/corvel"; }

bool EndsWithNoCase(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && UpperCase(s.substr(s.size() - end.size())) == UpperCase(end);
}

// The bundles of dir (names ending in ".cv" and a character), sorted.
std::vector<std::string> BundlesIn(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& n : ListNames(dir)) {
    const size_t dot = n.rfind('.');
    if (dot != std::string::npos && n.size() - dot == 4 && n.compare(dot, 3, ".cv") == 0) {
      found.push_back(dir + "/" + n);
    }
  }
  return found;
}

// What a link receives: each bundle unpacked by the real unpacker. Every
// TIC must match the file beside it in its bundle; gives the contents of
// the files the TICs describe, sorted.
std::vector<std::string> ReceivedByTics(const Archiver& a, const std::vector<std::string>& bundles,
                                        int* tic_count) {
  std::vector<std::string> described;
  *tic_count = 0;
  for (const std::string& bundle : bundles) {
    SCOPED_TRACE(bundle);
    TempDir check;
    fs::create_directories(check / "x");
    std::vector<std::string> args;
    for (const std::string& w : a.extract) args.push_back(w == "@" ? bundle : w);
    const Outcome r = RunIn(check.path(), FindProgram(args[0]),
                            std::vector<std::string>(args.begin() + 1, args.end()));
    EXPECT_EQ(r.code, 0) << r.out;
    for (const std::string& n : ListNames(check / "x")) {
      if (!EndsWithNoCase(n, ".tic")) continue;
      ++*tic_count;
      TicRecord tic;
      EXPECT_TRUE(ReadTic(check / ("x/" + n), &tic)) << n;
      const std::string file = FindNameNoCase(check / "x/", tic.File);
      EXPECT_FALSE(file.empty()) << n << " names " << tic.File << ", not in the bundle";
      if (file.empty()) continue;
      const std::string path = check / ("x/" + file);
      EXPECT_EQ(UpperCase(tic.Crc), Format("%08X", {WholeFileCrc32(path)}))
          << n << " does not describe the " << file << " beside it";
      described.push_back(Slurp(path));
    }
  }
  std::sort(described.begin(), described.end());
  return described;
}

class BundlesScenario : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"in", "in2", "out/fidonet", "tics", "files", "delayed", "flags", "bad",
                          "dupes", "duperec", "netmail", "base/SAME", "boxes", "personal"}) {
      fs::create_directories(t_ / d);
    }
    t_.Put("killfile.cfg", "Complete.\n");
    t_.Put("compress.cfg", Slurp(std::string(CORVEL_SOURCE_DIR) + "/examples/node/compress.cfg"));
    t_.Put("corvel.cfg", MainConfig(t_.path(), "2:5020/1000") + "Inbound " + (t_ / "in2") +
                             "\nFileBoxes " + (t_ / "boxes") + "\n");
  }

  // The links: 2:5020/2 Binkley-style, /3 T-Mail box, /4 personal box, /5 a
  // long box (filled by another program); all take everything in bundles.
  void Links(const std::string& archiver, const std::string& more = "") {
    const std::string pack = " PackType: All\n Archiver: " + archiver + "\n" + more;
    t_.Put("nodes.cfg",
           NodeDefText("DEFAULT", "", " PackType: None\n PackExtension: Corvel\n") +
               NodeDefText("2:5020/1", "UPPASS", "") + NodeDefText("2:5020/2", "PW2", pack) +
               "NodeDef 2:5020/3\n Password: PW3\n Flags: +H +T\n Security: 5\n" + pack +
               "EndNodeDef\n" +
               NodeDefText("2:5020/4", "PW4", pack + " PersonalBox: " + (t_ / "personal") + "\n") +
               NodeDefText("2:5020/5", "PW5", pack));
    t_.Put("areas.cfg", "FileEcho SAME\n Directory " + (t_ / "base/SAME") +
                            "\n Uplinks 2:5020/1\n Downlinks 2:5020/2 2:5020/3 2:5020/4"
                            "\nEndFileEcho\n");
  }

  // A received same.txt with contents and its TIC, in inbound dir.
  void Receive(const std::string& dir, const std::string& tic, const std::string& contents) {
    t_.Put(dir + "/same.txt", contents);
    t_.Put(dir + "/" + tic,
           "Area SAME\r\nOrigin 2:5020/1\r\nFrom 2:5020/1\r\nTo 2:5020/1000\r\nFile same.txt\r\n"
           "Desc Same name\r\nCrc " +
               Format("%08X", {Crc32Of(contents.data(), contents.size())}) +
               "\r\nPath 2:5020/1 1700000000\r\nSeenby 2:5020/1\r\nPw UPPASS\r\n");
  }

  // Another program's file and TIC in the long box of 2:5020/5.
  void FillLongBox(const std::string& tic, const std::string& contents) {
    const std::string box = "boxes/fidonet.2.5020.5.0.Hold/";
    t_.Put(box + "same.txt", contents);
    t_.Put(box + tic, "Area SAME\r\nFrom 2:5020/1000\r\nTo 2:5020/5\r\nFile same.txt\r\nCrc " +
                          Format("%08X", {Crc32Of(contents.data(), contents.size())}) +
                          "\r\nPw PW5\r\n");
  }

  // A toss as the run driver makes it; what failed.
  std::vector<std::string> Toss() {
    ResetRunDefaults();
    RunContext ctx;
    ConfigError err;
    EXPECT_TRUE(LoadMainConfig(t_ / "corvel.cfg", true, &ctx.tables.settings, &err, Logger(),
                               {OpenLogFile, SetLogLevel}))
        << err.message;
    SetLogLevel(ctx.settings().LogLevel);
    ctx.log = Logger("", false);
    EXPECT_TRUE(LoadTables("TOSS", ctx.log, &ctx.tables, &err)) << err.message << " " << err.line;
    EXPECT_EQ(RunToss(ctx, TossOptions()), 0);
    CloseLogFile();
    return ctx.failures;
  }

  std::string Flow(const std::string& name) const { return Slurp(t_ / ("out/fidonet/" + name)); }

  // The bundles of each link, where its mailer finds them.
  std::map<std::string, std::vector<std::string>> BundlesOfLinks() const {
    return {{"binkley", BundlesIn(t_ / "out/fidonet")},
            {"tmail", BundlesIn(t_ / ("boxes/" + TMailBoxName("2:5020/3.0", 'H')))},
            {"personal", BundlesIn(t_ / "personal")},
            {"long box", BundlesIn(t_ / "boxes/fidonet.2.5020.5.0.Hold")}};
  }

  TempDir t_;
};

TEST_F(BundlesScenario, FilesOfOneNameNeverShareABundle) {
  for (const char* tool : {"zip", "unzip", "arj", "7z", "jlha", "lhasa"}) {
    ASSERT_FALSE(FindProgram(tool).empty())
        << tool << " is not installed (zip unzip arj p7zip-full jlha-utils lhasa)";
  }
  for (const Archiver& a : kArchivers) {
    SCOPED_TRACE(a.name);
    fs::remove_all(t_.path());
    fs::create_directory(t_.path());
    SetUp();
    Links(a.name);
    // One run: two same.txt of different contents (from two inbounds), and
    // another program's same.txt in the long box.
    Receive("in", "a.tic", "first same.txt");
    Receive("in2", "b.tic", "second same.txt, other contents");
    FillLongBox("x1.tic", "long box, first");
    EXPECT_TRUE(Toss().empty());
    // A later run while those bundles still wait: a third same.txt.
    Receive("in", "c.tic", "third same.txt");
    FillLongBox("x2.tic", "long box, second");
    EXPECT_TRUE(Toss().empty());

    const std::vector<std::string> three = {"first same.txt", "second same.txt, other contents",
                                            "third same.txt"};
    const std::map<std::string, std::vector<std::string>> want = {
        {"binkley", three},
        {"tmail", three},
        {"personal", three},
        {"long box", {"long box, first", "long box, second"}}};
    for (const auto& [link, bundles] : BundlesOfLinks()) {
      SCOPED_TRACE(link);
      int tics = 0;
      EXPECT_EQ(ReceivedByTics(a, bundles, &tics), want.at(link));
      EXPECT_EQ(tics, static_cast<int>(want.at(link).size()));
    }
    // The Binkley-style link's flow file names each bundle once; nothing
    // was left unpacked and no TIC waits.
    const std::vector<std::string> bundles = BundlesIn(t_ / "out/fidonet");
    EXPECT_EQ(bundles.size(), 3u);
    std::string flow;
    for (const std::string& b : bundles) flow += "^" + b + "\r\n";
    EXPECT_EQ(Flow("139c0002.hlo"), flow);
    EXPECT_TRUE(ListNames(t_ / "tics").empty());

    // A run that ended after the archiver but before the flow file was
    // rewritten left a file and its TIC queued that are in a bundle already:
    // packed again into that bundle, replacing the same members.
    const std::string third = bundles.back();
    TempDir got;
    fs::create_directories(got / "x");
    std::vector<std::string> args;
    for (const std::string& w : a.extract) args.push_back(w == "@" ? third : w);
    ASSERT_EQ(RunIn(got.path(), FindProgram(args[0]),
                    std::vector<std::string>(args.begin() + 1, args.end()))
                  .code,
              0);
    std::string tic_name;
    for (const std::string& n : ListNames(got / "x")) {
      if (EndsWithNoCase(n, ".tic")) tic_name = n;
    }
    ASSERT_FALSE(tic_name.empty());
    fs::copy_file(got / ("x/" + tic_name), t_ / ("tics/" + tic_name));
    std::string waiting;
    for (const std::string& f : ListTree(t_ / "files")) {
      if (FileNameOf(f) == "same.txt" && Slurp(t_ / ("files/" + f)) == "third same.txt") {
        waiting = t_ / ("files/" + f);
      }
    }
    ASSERT_FALSE(waiting.empty());
    t_.Put("out/fidonet/139c0002.hlo",
           Flow("139c0002.hlo") + waiting + "\r\n^" + (t_ / ("tics/" + tic_name)) + "\r\n");
    EXPECT_TRUE(Toss().empty());
    EXPECT_EQ(BundlesIn(t_ / "out/fidonet"), bundles);
    EXPECT_EQ(Flow("139c0002.hlo"), flow);
    int tics = 0;
    EXPECT_EQ(ReceivedByTics(a, bundles, &tics), three);
    EXPECT_EQ(tics, 3);

    // No archiver's backup of a bundle stays behind (jlha makes <base>.bak).
    for (const std::string& n : ListTree(t_.path())) {
      EXPECT_FALSE(EndsWithNoCase(n, ".bak")) << n;
    }
  }
}

TEST_F(BundlesScenario, PackingFaultsAndMissingExtensionsEndTheRunWithExitOne) {
  t_.Put("compress.cfg", Slurp(t_ / "compress.cfg") +
                             "Archiver FAILS\n LNX Add false %A %F\nEnd\n"
                             "Archiver NONE\n LNX Add true %A %F\nEnd\n");
  t_.Put("areas.cfg", "FileEcho SAME\n Directory " + (t_ / "base/SAME") +
                          "\n Uplinks 2:5020/1\n Downlinks 2:5020/2\nEndFileEcho\n");
  const std::string bundle = t_ / ("out/fidonet/" + BundleBase(kMain, "2:5020/2.0") + ".cv0");
  const struct {
    const char* name;
    std::string default_more, link_more;
    int code;
    std::string line;       // in the log, without the stamp
    std::string last;       // the last line of the log, "" when the run stopped at the definitions
    const char* signature;  // of the bundle written, "" for none
  } kCases[] = {
      {"ARJ without PackExtension anywhere", "", " PackType: All\n Archiver: ARJ\n", 1,
       "PackExtension needed for PackType ALL", "", ""},
      {"7Z without PackExtension takes DEFAULT's", " PackExtension: Corvel\n",
       " PackType: TIC\n Archiver: 7Z\n", 0, "Archiving TIC(s) for 2:5020/2.0 (7Z)",
       "MAIN: Well done.", "7z\xBC\xAF"},
      {"ARJ with DEFAULT's", " PackExtension: Corvel\n", " PackType: All\n Archiver: ARJ\n", 0,
       "Archiving TIC(s) and file(s) for 2:5020/2.0 (ARJ)", "MAIN: Well done.", "\x60\xEA"},
      {"an archiver that fails", " PackExtension: Corvel\n", " PackType: TIC\n Archiver: FAILS\n",
       1, "TOSS: ERROR! Packer returned 1 on ", "MAIN: ERROR! Failed: bundles for 2:5020/2.0", ""},
      {"an archiver that writes no bundle", " PackExtension: Corvel\n",
       " PackType: TIC\n Archiver: NONE\n", 1,
       "TOSS: ERROR! Archiver NONE wrote no bundle " + bundle + " for 2:5020/2.0",
       "MAIN: ERROR! Failed: bundles for 2:5020/2.0", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const char* d : {"in", "tics", "files", "out/fidonet", "base/SAME", "duperec"}) {
      fs::remove_all(t_ / d);
      fs::create_directories(t_ / d);
    }
    fs::remove(t_ / "corvel.log");
    t_.Put("nodes.cfg", NodeDefText("DEFAULT", "", " PackType: None\n" + c.default_more) +
                            NodeDefText("2:5020/1", "UPPASS", "") +
                            NodeDefText("2:5020/2", "PW2", c.link_more));
    Receive("in", "a.tic", "contents");
    const SplitOutcome r =
        RunSplit(t_.path(), Corvel(), {"-C" + (t_ / "corvel.cfg"), "toss", "-Q"});
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    const std::string log = Slurp(t_ / "corvel.log") + r.err;
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    if (c.last.empty()) {
      // Stopped at the definitions: their file and line, nothing tossed.
      EXPECT_NE(r.err.find(t_ / "nodes.cfg" + ", line 16"), std::string::npos) << r.err;
      EXPECT_TRUE(fs::exists(t_ / "in/a.tic"));
      continue;
    }
    const std::string text = Slurp(t_ / "corvel.log");
    std::vector<std::string> lines;
    for (std::string_view l : SplitLines(text)) {
      if (l.size() > 18) lines.emplace_back(l.substr(18));
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.last) << text;
    if (*c.signature != '\0') {
      EXPECT_EQ(Slurp(bundle).rfind(c.signature, 0), 0u) << bundle;
      EXPECT_EQ(Flow("139c0002.hlo").find("^" + bundle + "\r\n"),
                Flow("139c0002.hlo").size() - bundle.size() - 3);
    } else {
      // The flow file names the file and its TIC as delivery wrote them.
      EXPECT_FALSE(fs::exists(bundle));
      const std::vector<std::string> tics = ListNames(t_ / "tics");
      ASSERT_EQ(tics.size(), 1u);
      const std::string flow = Flow("139c0002.hlo");
      const size_t end = flow.find("\r\n");
      ASSERT_NE(end, std::string::npos) << flow;
      EXPECT_EQ(flow.rfind(t_ / "files/", 0), 0u) << flow;
      EXPECT_EQ(FileNameOf(flow.substr(0, end)), "same.txt");
      EXPECT_EQ(flow.substr(end), "\r\n^" + (t_ / ("tics/" + tics[0])) + "\r\n");
    }
  }
}

// Two links that take their TICs in bundles: 2:5020/2 by a zip behind
// script (which stops the run that called it), 2:5020/3 by zip.
class StopWhilePacking : public BundlesScenario {
 protected:
  void Wrap(const std::string& script) {
    const std::string wrapper = t_ / "sigzip";
    t_.Put("sigzip",
           "#!/bin/sh\n"
           "p=$PPID\n"
           "[ \"$(cat /proc/$p/comm)\" = corvel ] || p=$(cut -d' ' -f4 /proc/$p/stat)\n" +
               script + "exec zip \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    t_.Put("compress.cfg", Slurp(t_ / "compress.cfg") + "Archiver SIGZIP\n LNX Add " + wrapper +
                               " -j -q %A %F\nEnd\n");
    t_.Put("nodes.cfg", NodeDefText("DEFAULT", "", " PackType: None\n PackExtension: Corvel\n") +
                            NodeDefText("2:5020/1", "UPPASS", "") +
                            NodeDefText("2:5020/2", "PW2", " PackType: TIC\n Archiver: SIGZIP\n") +
                            NodeDefText("2:5020/3", "PW3", " PackType: TIC\n Archiver: ZIP\n"));
    t_.Put("areas.cfg", "FileEcho SAME\n Directory " + (t_ / "base/SAME") +
                            "\n Uplinks 2:5020/1\n Downlinks 2:5020/2 2:5020/3\nEndFileEcho\n");
    Receive("in", "a.tic", "contents");
  }
  SplitOutcome Run() const {
    return RunSplit(t_.path(), Corvel(), {"-C" + (t_ / "corvel.cfg"), "toss", "-Q"});
  }
  std::string Bundle(const std::string& link) const {
    return t_ / ("out/fidonet/" + BundleBase(kMain, link) + ".cv0");
  }
  // The flow file of link names its file and TIC, not packed.
  void ExpectQueued(const std::string& flow) const {
    const std::vector<std::string> lines = [&] {
      std::vector<std::string> out;
      const std::string text = Flow(flow);
      for (std::string_view l : SplitLines(text)) out.emplace_back(l);
      return out;
    }();
    ASSERT_EQ(lines.size(), 2u) << flow;
    EXPECT_EQ(FileNameOf(lines[0]), "same.txt");
    EXPECT_EQ(lines[1].rfind("^" + (t_ / "tics/"), 0), 0u);
    EXPECT_TRUE(fs::exists(lines[1].substr(1)));
  }
  void ExpectNoFlagsNoLock() const {
    for (const std::string& n : ListTree(t_.path())) EXPECT_FALSE(EndsWithNoCase(n, ".bsy")) << n;
  }
  // The rerun packs what waited.
  void ExpectRerunPacksBoth() {
    fs::remove(t_ / "sigzip");
    t_.Put("compress.cfg",
           ReplaceAll(Slurp(t_ / "compress.cfg"), "LNX Add " + (t_ / "sigzip"), "LNX Add zip"));
    const SplitOutcome again = Run();
    EXPECT_EQ(again.code, 0) << again.out << again.err;
    for (const char* link : {"2:5020/2.0", "2:5020/3.0"}) {
      EXPECT_TRUE(fs::exists(Bundle(link))) << link;
    }
    EXPECT_TRUE(ListNames(t_ / "tics").empty());
  }
};

TEST_F(StopWhilePacking, AStopLeavesTheLinksNotYetPackedForTheNextRun) {
  Wrap("kill -TERM $p\n");
  const SplitOutcome r = Run();
  EXPECT_EQ(r.code, kExitStopped) << r.out << r.err;
  const std::string log = Slurp(t_ / "corvel.log");
  EXPECT_NE(log.find("TOSS: Stop requested: the other links are packed by the next run"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("MAIN: ERROR! Stopped by SIGTERM."), std::string::npos);
  // The link in hand was packed; the next one waits as it was queued.
  EXPECT_TRUE(fs::exists(Bundle("2:5020/2.0")));
  const std::string packed = Flow("139c0002.hlo");
  EXPECT_EQ(packed.substr(packed.find("\r\n") + 2), "^" + Bundle("2:5020/2.0") + "\r\n");
  ExpectQueued("139c0003.hlo");
  ExpectNoFlagsNoLock();
  ExpectRerunPacksBoth();
}

TEST_F(StopWhilePacking, ASecondStopEndsTheArchiverBeforeTheFlagsGo) {
  // The archiver notes, when it is told to stop, whether the link's busy
  // flag is still there.
  const std::string flag = t_ / "out/fidonet/139c0002.bsy";
  const std::string seen = t_ / "seen";
  Wrap("trap 'ls " + flag + " > " + seen + " 2>&1; kill $w 2>/dev/null; exit 143' TERM\n" +
       "kill -TERM $p; sleep 0.3; kill -TERM $p\n"
       "sleep 5 & w=$!; wait $w\n");
  const SplitOutcome r = Run();
  EXPECT_EQ(r.code, kExitStopped) << r.out << r.err;
  EXPECT_EQ(Slurp(seen), flag + "\n");
  const std::string log = Slurp(t_ / "corvel.log");
  const std::string line = "MAIN: ERROR! Stopped at once by a second SIGTERM.";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line), log.rfind(line));
  EXPECT_EQ(r.err, "ERROR! Stopped at once by a second SIGTERM.\n");
  // Nothing was packed: both flow files name what they named, no bundle.
  EXPECT_FALSE(fs::exists(Bundle("2:5020/2.0")));
  ExpectQueued("139c0002.hlo");
  ExpectQueued("139c0003.hlo");
  ExpectNoFlagsNoLock();
  ExpectRerunPacksBoth();
}

}  // namespace
}  // namespace corvel
