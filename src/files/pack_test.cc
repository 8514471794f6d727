/*
 * Runs the packing of a link's queued TICs and files into archive bundles against a real temporary
 * directory, with small shell scripts in the archiver's place. A fixture lays out outbound, boxes,
 * TIC and file directories and one link; a test then queues work, calls ProcessNode for that link
 * or ArchiveNewFiles for a table of links, and looks at what is left on disk. The evidence comes
 * from the rewritten flow file, the bundle contents, the packer's counters, the program log and
 * calls.log, which the scripts write. Tests that loop over cases share one directory, so they
 * queue their input again for each case.
 */
#include "files/pack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/log.h"
#include "core/strutil.h"
#include "files/bundle.h"
#include "ftn/outbound.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

constexpr char kMain[] = "2:5020/1000.0";
// Net 5020 is 139c in hex and node 2 is 0002, hence the flow file and busy flag named 139c0002
// throughout.
constexpr char kLink[] = "2:5020/2.0";

// Splits at CRLF without a trailing empty element: "a\r\nb\r\n" gives {a, b}. An empty line in the
// middle is kept as an empty string, so a stray blank line in a flow file makes a comparison fail.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    // For a last line without CRLF, end is the text size, so this steps past it and ends the loop.
    pos = end + 2;
  }
  return lines;
}

// The search resumes one character after each hit, so overlapping matches count too. Callers end
// the pattern with a newline where a longer name must not match.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The number of arguments after the archive of each run in calls.log.
std::vector<int> ArgsPerRun(const std::string& calls) {
  std::vector<int> runs;
  size_t pos = 0;
  while (pos < calls.size()) {
    size_t end = calls.find('\n', pos);
    if (end == std::string::npos) end = calls.size();
    const std::string line = calls.substr(pos, end - pos);
    if (line.rfind("run ", 0) == 0) runs.push_back(0);
    // Arguments logged before the first run line belong to no run and are dropped; back() on an
    // empty vector would be undefined.
    if (line.rfind("arg ", 0) == 0 && !runs.empty()) ++runs.back();
    pos = end + 1;
  }
  return runs;
}

// The default link takes TICs only, packs with FAKE and has its flow file in the outbound. Tests
// change node_ before they pack; gtest builds a new fixture for each test, so such changes do not
// leak.
class PackTest : public testing::Test {
 protected:
  void SetUp() override {
    settings_.Layout.DefaultDomain = "fidonet";
    settings_.Layout.Domains = {{"fidonet", "fidonet", {2}}};
    for (const char* d : {"out/fidonet", "tics", "files", "boxes", "bin", "area", "other"}) {
      fs::create_directories(tmp_ / d);
    }
    settings_.MainAddress = kMain;
    settings_.Layout.Outbound = tmp_ / "out/";
    settings_.TICPath = tmp_ / "tics/";
    settings_.FilesPath = tmp_ / "files/";
    settings_.Layout.FileBoxes = tmp_ / "boxes/";
    FileEcho echo;
    echo.Tag = "TEST";
    echo.Directory = tmp_ / "area/";
    areas_.Insert(echo);
    // The number is how many earlier runs a script tolerates. FAKE stays far below its 1000, FAIL
    // fails at once, and LATE succeeds once and fails from its second run on.
    archivers_ = {Fake("FAKE", 1000), Fake("FAIL", 0), Fake("LATE", 1)};
    ArchiverDef gone;
    gone.Name = "GONE";
    // No script is written under this path, so starting this archiver fails before it could return
    // an exit code.
    gone.Add[kOsLnx] = tmp_ / "bin/nothere %A %F";
    archivers_.push_back(gone);
    node_.Address = kLink;
    node_.Flags = kNodeHold | kNodeBinkley;
    node_.PackType = kPackTic;
    node_.Archiver = "FAKE";
    // The # is the running digit of the bundle extension: the first bundle ends in .cv0, the next
    // in .cv1.
    node_.PackExtension = "CV#";
    flow_ = tmp_ / "out/fidonet/139c0002.hlo";
    bundle0_ = tmp_ / ("out/fidonet/" + BundleBase(kMain, kLink) + ".cv0");
    log_ = tmp_ / "corvel.log";
    ASSERT_EQ(OpenLogFile(log_), "");
    // The tests look for DEBUG lines, which are logged at level 3.
    SetLogLevel(3);
  }
  // The log file and level outlive the fixture object, so they are reset here. This runs before
  // the members are destroyed, so the log is closed while tmp_ still exists.
  void TearDown() override {
    SetLogLevel(0);
    CloseLogFile();
  }

  // A stand-in archiver: records its directory and arguments in calls.log,
  // fails from its fail_from-th run on, else appends every file (name and
  // contents) to the archive. A missing file fails it like a real one.
  ArchiverDef Fake(const std::string& name, int fail_from) {
    const std::string script = tmp_ / ("bin/" + name);
    // The earlier runs are counted before the new run line is written, so the first run sees 0;
    // without calls.log, n is empty and ${n:-0} supplies that 0. A failing run has already logged
    // its directory and arguments. The scripts share one calls.log, so a run of one archiver also
    // raises the count another one sees.
    tmp_.Put("bin/" + name,
             "#!/bin/sh\n"
             "calls='" +
                 (tmp_ / "calls.log") +
                 "'\n"
                 "n=$(grep -c '^run' \"$calls\" 2>/dev/null)\n"
                 "echo \"run $(pwd)\" >> \"$calls\"\n"
                 "a=\"$1\"; shift\n"
                 "for f in \"$@\"; do echo \"arg $f\" >> \"$calls\"; done\n"
                 "[ \"${n:-0}\" -ge " +
                 std::to_string(fail_from) +
                 " ] && exit 1\n"
                 "for f in \"$@\"; do [ -f \"$f\" ] || exit 3; printf '%s\\n' \"$f\" >> \"$a\";"
                 " cat \"$f\" >> \"$a\"; done\n"
                 "exit 0\n");
    ::chmod(script.c_str(), 0755);
    ArchiverDef def;
    def.Name = name;
    def.Add[kOsLnx] = script + " %A %F";
    def.View[kOsLnx] = "cat %A";  // each name stands on a line of its own
    return def;
  }

  // A new Packer for each case starts with fresh counters, so looped tests can expect exact
  // numbers.
  Packer MakePacker() { return Packer(settings_, areas_, archivers_, outbound_, pack_log_); }
  Logger pack_log_{"", false};
  std::string Calls() const { return Slurp(tmp_ / "calls.log"); }
  std::string Log() const { return Slurp(log_); }
  // n TICs in TICPATH, each named in the flow file after its file.
  std::string QueueTics(int n, size_t size = 20) {
    // The text is returned, not written, so a caller can store it as the flow file and later
    // compare that file byte for byte. The ^ before a TIC tells the mailer to delete it after
    // sending. Starting at 100001 keeps the names equally long, so they sort in queue order.
    std::string flow;
    for (int i = 1; i <= n; ++i) {
      const std::string tic = "cv" + std::to_string(100000 + i) + ".tic";
      tmp_.Put("tics/" + tic, std::string(size, 't'));
      flow += (tmp_ / "files/FILE.ZIP") + "\r\n^" + (tmp_ / ("tics/" + tic)) + "\r\n";
    }
    tmp_.Put("files/FILE.ZIP", "data");
    return flow;
  }

  // Declared before outbound_, and so destroyed after it: the directory outlives the object that
  // keeps busy flags in it.
  TempDir tmp_;
  PackSettings settings_;
  TAreasCollection areas_;
  std::vector<ArchiverDef> archivers_;
  Outbound outbound_;  // the busy flags of the packings
  NodeDef node_;
  std::string flow_, bundle0_, log_;
};

// With kPackTic the file lines stay and the two TICs share one run. With kPackAll there are three
// runs, one per directory: two files in files/, one in area/, two TICs in tics/. Lines already
// sent (~), files outside the known directories and missing files stay in both cases.
TEST_F(PackTest, FlowFileRewrittenForTicAndAllLinks) {
  const struct {
    uint16_t pack_type;
    std::vector<std::string> kept;  // relative to tmp_, in order
    // Names as the archiver receives them, relative to its working directory. The leading ./ keeps
    // a name that begins with a dash from being read as an option.
    std::vector<std::string> packed;
    int runs;
  } kCases[] = {
      {kPackTic,
       {"files/FILE1.ZIP", "~files/SENT.ZIP", "other/README.TXT", "files/-my file.zip",
        "area/AREA.ZIP", "files/GONE.ZIP"},
       {"cv000001.tic", "cv000002.tic"},
       1},
      {kPackAll,
       {"~files/SENT.ZIP", "other/README.TXT", "files/GONE.ZIP"},
       {"FILE1.ZIP", "./-my file.zip", "AREA.ZIP", "cv000001.tic", "cv000002.tic"},
       3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pack_type);
    // The counts below are per case, so the runs of the previous case must not remain.
    fs::remove(tmp_ / "calls.log");
    node_.PackType = c.pack_type;
    for (const char* f : {"files/FILE1.ZIP", "files/-my file.zip", "other/README.TXT",
                          "area/AREA.ZIP", "tics/cv000001.tic", "tics/cv000002.tic"}) {
      tmp_.Put(f, std::string("contents of ") + f);
    }
    // Put takes a path below tmp_, while bundle0_ is a full path. The old text lets the test see
    // that the existing bundle is extended, not replaced.
    tmp_.Put(fs::path(bundle0_).lexically_relative(tmp_.path()).string(), "old bundle\n");
    // The same bundle in capitals. The flow file names it in both spellings, and just one line, in
    // the spelling on disk, may survive.
    const std::string upper_bundle =
        tmp_ / ("out/fidonet/" + UpperCase(BundleBase(kMain, kLink)) + ".CV0");
    // GONE.ZIP no longer exists: its line stays for the mailer.
    tmp_.Put("out/fidonet/139c0002.hlo",
             "^" + upper_bundle + "\r\n" + (tmp_ / "files/FILE1.ZIP") + "\r\n^" +
                 (tmp_ / "tics/cv000001.tic") + "\r\n~" + (tmp_ / "files/SENT.ZIP") + "\r\n" +
                 (tmp_ / "other/README.TXT") + "\r\n" + (tmp_ / "files/-my file.zip") + "\r\n^" +
                 (tmp_ / "tics/cv000002.tic") + "\r\n" + (tmp_ / "area/AREA.ZIP") + "\r\n" +
                 (tmp_ / "files/GONE.ZIP") + "\r\n^" + bundle0_ + "\r\n");

    Packer packer = MakePacker();
    ASSERT_TRUE(packer.ProcessNode(node_));

    std::vector<std::string> want;
    for (const std::string& k : c.kept) {
      // The mark comes before the full path, so it is taken off, the path is built, and the mark
      // is put back in front.
      want.push_back(k[0] == '~' ? "~" + (tmp_ / k.substr(1)) : tmp_ / k);
    }
    want.push_back("^" + bundle0_);  // once, as spelt on disk
    EXPECT_EQ(Lines(Slurp(flow_)), want);
    EXPECT_EQ(packer.counters().archiver_runs, c.runs);
    const std::string calls = Calls();
    for (const std::string& p : c.packed) EXPECT_EQ(Count(calls, "arg " + p + "\n"), 1) << p;
    // TICs run in TICPATH and are deleted; files stay for CLEAN.
    EXPECT_EQ(Count(calls, "run " + tmp_.path() + "/tics\n"), 1);
    EXPECT_FALSE(fs::exists(tmp_ / "tics/cv000001.tic"));
    EXPECT_FALSE(fs::exists(tmp_ / "tics/cv000002.tic"));
    EXPECT_TRUE(fs::exists(tmp_ / "files/FILE1.ZIP"));
    EXPECT_TRUE(fs::exists(tmp_ / "area/AREA.ZIP"));
    // rfind with position 0 is a prefix test: the old contents must still come first.
    EXPECT_EQ(Slurp(bundle0_).rfind("old bundle\n", 0), 0u);
    // The new flow file is written under the .cvh name first; none may be left over after success.
    EXPECT_FALSE(fs::exists(tmp_ / "out/fidonet/139c0002.cvh"));
  }
  const std::string log = Log();
  EXPECT_NE(log.find("DEBUG: ProcessNode( 2:5020/2.0 )"), std::string::npos);
  EXPECT_NE(log.find("Archiving TIC(s) for 2:5020/2.0 (FAKE)"), std::string::npos);
  EXPECT_NE(log.find("Archiving TIC(s) and file(s) for 2:5020/2.0 (FAKE)"), std::string::npos);
  EXPECT_NE(log.find("DEBUG: Processing 139c0002.hlo"), std::string::npos);
  EXPECT_NE(log.find("DEBUG: CallArchiver( " + archivers_[0].Add[kOsLnx] + ", " + bundle0_ +
                     ", cv000001.tic cv000002.tic, true )"),
            std::string::npos);
  EXPECT_NE(log.find("DEBUG: Deleting files " + (tmp_ / "tics/cv000001.tic")), std::string::npos);
  // A name with a blank is quoted, as in the archiver's file list.
  EXPECT_NE(log.find("Executing \"" + (tmp_ / "bin/FAKE") + " " + bundle0_ +
                     " FILE1.ZIP \"./-my file.zip\"\""),
            std::string::npos)
      << log;
}

// A run takes at most ten TICs, so 25 are split into 10, 10 and 5, all added to the same bundle.
TEST_F(PackTest, BoxOfTwentyFiveTicsTakesThreeRuns) {
  const std::string box = tmp_ / ("boxes/" + TMailBoxName(kLink, 'C') + "/");
  for (int i = 1; i <= 25; ++i)
    tmp_.Put(fs::path(box).lexically_relative(tmp_.path()).string() + "/t" +
                 std::to_string(100 + i) + ".tic",
             "tic");
  Packer packer = MakePacker();
  ASSERT_TRUE(packer.ProcessNode(node_));
  EXPECT_EQ(packer.counters().archiver_runs, 3);
  const std::string calls = Calls();
  // The trailing slash is cut off because pwd prints the directory without one.
  EXPECT_EQ(Count(calls, "run " + box.substr(0, box.size() - 1) + "\n"), 3);
  EXPECT_EQ(ArgsPerRun(calls), (std::vector<int>{10, 10, 5}));
  EXPECT_EQ(ListNames(box), std::vector<std::string>{BundleBase(kMain, kLink) + ".cv0"});
}

// A TIC whose file is missing is still packed, without it. A file that no TIC names stays in the
// box. The rest lies in one directory, so one run is enough.
TEST_F(PackTest, PersonalBoxWithAllPacksTicsWithTheirFiles) {
  node_.PackType = kPackAll;
  node_.PersonalBox = tmp_ / "personal/";
  tmp_.Put("personal/a1.tic", "Area TEST\r\nFile FIRST.ZIP\r\n");
  tmp_.Put("personal/FIRST.ZIP", "first");
  tmp_.Put("personal/a2.tic", "Area TEST\r\nFile missing.zip\r\n");
  tmp_.Put("personal/other.txt", "not queued");
  Packer packer = MakePacker();
  ASSERT_TRUE(packer.ProcessNode(node_));
  EXPECT_EQ(packer.counters().archiver_runs, 1);
  const std::string bundle = BundleBase(kMain, kLink) + ".cv0";
  EXPECT_EQ(ListNames(tmp_ / "personal"), (std::vector<std::string>{bundle, "other.txt"}));
  const std::string packed = Slurp(tmp_ / ("personal/" + bundle));
  // The script writes a name, a newline and then the contents, so the first pattern proves that
  // the file itself went in and not just its name.
  for (const char* n : {"FIRST.ZIP\nfirst", "a1.tic\n", "a2.tic\n"}) {
    EXPECT_NE(packed.find(n), std::string::npos) << n;
  }
}

TEST_F(PackTest, TicBatchesFollowTheSizeEstimate) {
  node_.MaxBundle = 1000;
  // Each TIC counts 0.3 * 1000 = 300: the 4th reaches the limit and closes
  // a batch; the bundle then holds more than 1000 bytes and the next begins.
  tmp_.Put("out/fidonet/139c0002.hlo", QueueTics(10, 1000));
  Packer packer = MakePacker();
  ASSERT_TRUE(packer.ProcessNode(node_));
  // Three TICs make 900, still below 1000, and the fourth makes 1200. Ten TICs therefore split
  // into 4, 4 and 2.
  EXPECT_EQ(packer.counters().archiver_runs, 3);
  const std::string base = tmp_ / ("out/fidonet/" + BundleBase(kMain, kLink));
  std::vector<std::string> want;
  for (int i = 1; i <= 10; ++i) want.push_back(tmp_ / "files/FILE.ZIP");
  for (const char* e : {".cv0", ".cv1", ".cv2"}) want.push_back("^" + base + e);
  EXPECT_EQ(Lines(Slurp(flow_)), want);
  // Each packed name is followed by a newline and the contents are only the letter t, so this
  // counts the TICs in the bundle.
  EXPECT_EQ(Count(Slurp(base + ".cv0"), "tic\n"), 4);
  EXPECT_EQ(Count(Slurp(base + ".cv1"), "tic\n"), 4);
  EXPECT_EQ(Count(Slurp(base + ".cv2"), "tic\n"), 2);
}

TEST_F(PackTest, MoreThanFortyBundlesAreAllNamed) {
  // A 20-byte TIC is estimated at 0.3 * 20 = 6, above the limit of 1, so each TIC gets a bundle of
  // its own.
  node_.MaxBundle = 1;
  node_.PackExtension = "C##";
  tmp_.Put("out/fidonet/139c0002.hlo", QueueTics(45));
  Packer packer = MakePacker();
  ASSERT_TRUE(packer.ProcessNode(node_));
  const std::vector<std::string> lines = Lines(Slurp(flow_));
  ASSERT_EQ(lines.size(), 45u + 45u);
  // The first 45 lines are the kept FILE.ZIP lines; the bundle names follow them.
  std::vector<std::string> bundles(lines.begin() + 45, lines.end());
  std::sort(bundles.begin(), bundles.end());
  // unique finds only neighbouring duplicates, hence the sort. It returns end() when no name
  // occurs twice.
  EXPECT_EQ(std::unique(bundles.begin(), bundles.end()), bundles.end());
  for (const std::string& b : bundles) EXPECT_TRUE(fs::exists(b.substr(1))) << b;
  // The two places count in base 36 from 00, so the 45th bundle has number 44 = 1 * 36 + 8,
  // written 18. Digits sort before letters, so the highest number is also last in the sorted list.
  EXPECT_EQ(bundles.back(), "^" + (tmp_ / ("out/fidonet/" + BundleBase(kMain, kLink) + ".c18")));
  EXPECT_TRUE(ListNames(tmp_ / "tics").empty());
}

TEST_F(PackTest, FailingArchiverKeepsFlowFileAndEverythingQueued) {
  const struct {
    const char* archiver;
    std::string error;
  } kCases[] = {
      {"FAIL", "TOSS: ERROR! Packer returned 1 on cv100001.tic"},
      {"GONE", "TOSS: ERROR! Cannot find archiver " + (tmp_ / "bin/nothere")},
      // The first ten TICs are packed, the next run fails: none is lost.
      {"LATE", "TOSS: ERROR! Packer returned 1 on cv100011.tic"},
  };
  // This logger's prefix is what puts "TOSS: " in front of the expected errors.
  pack_log_ = Logger("TOSS: ", false);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.archiver);
    node_.Archiver = c.archiver;
    // Needed for LATE above all: a run line left by FAIL would make its first run count as the
    // second and fail too early.
    fs::remove(tmp_ / "calls.log");
    // Fifteen TICs need a second run, which begins with the eleventh, cv100011.tic; that is the
    // one LATE's error names.
    const std::string flow = QueueTics(15);
    tmp_.Put("out/fidonet/139c0002.hlo", flow);
    Packer packer = MakePacker();
    packer.ProcessNode(node_);
    EXPECT_EQ(packer.counters().failures, 1);
    // TICs may be deleted and the flow file rewritten only after every run has succeeded;
    // otherwise a mailer would miss TICs or find lines for files that are gone.
    EXPECT_EQ(Slurp(flow_), flow);
    EXPECT_EQ(ListNames(tmp_ / "tics").size(), 15u);
    // A bundle made before the failure stays unnamed; the next run adds to it.
    std::vector<std::string> outbound = {"139c0002.hlo"};
    if (std::string(c.archiver) == "LATE") {
      outbound.push_back(BundleBase(kMain, kLink) + ".cv0");
    }
    EXPECT_EQ(ListNames(tmp_ / "out/fidonet"), outbound);
    const std::string log = Log();
    EXPECT_NE(log.find(c.error), std::string::npos);
    EXPECT_NE(log.find("TOSS: ERROR! Cannot archive"), std::string::npos);
  }
}

// Writes into files whose name ends in ".cvh" fail as on a full disk.
class FullDiskEnv : public Env {
 public:
  int Open(const std::string& path, int flags, int mode) override {
    const int fd = Env::Open(path, flags, mode);
    // The length check comes first because size() - 4 would wrap around for a shorter path and
    // compare would throw.
    if (fd >= 0 && path.size() > 4 && path.compare(path.size() - 4, 4, ".cvh") == 0) failing = fd;
    return fd;
  }
  ssize_t Write(int fd, const void* buf, size_t len) override {
    if (fd == failing) {
      // Failure is reported as write(2) does it, by -1 with the reason in errno.
      errno = ENOSPC;
      return -1;
    }
    return Env::Write(fd, buf, len);
  }
  // No open descriptor is -1, so writes pass through until a .cvh file has been opened.
  int failing = -1;
};

// The archiver succeeds here and only the flow file cannot be replaced. The old one still names
// the TICs, so they have to stay, and the half-written .cvh has to go.
TEST_F(PackTest, FullDiskForTheNewFlowFileKeepsTheOldOneAndTheTics) {
  const std::string queued = QueueTics(3);
  tmp_.Put("out/fidonet/139c0002.hlo", queued);
  FullDiskEnv env;
  {
    ScopedEnv scoped(&env);
    Packer packer = MakePacker();
    packer.ProcessNode(node_);
    EXPECT_EQ(packer.counters().failures, 1);
  }
  EXPECT_EQ(Slurp(flow_), queued);
  EXPECT_EQ(ListNames(tmp_ / "tics").size(), 3u);
  EXPECT_FALSE(fs::exists(tmp_ / "out/fidonet/139c0002.cvh"));
  EXPECT_NE(Log().find("ERROR! Cannot write " + (tmp_ / "out/fidonet/139c0002.cvh")),
            std::string::npos);
}

TEST_F(PackTest, LinkBusyForAnotherProgramIsLeftAlone) {
  const std::string queued = QueueTics(2);
  tmp_.Put("out/fidonet/139c0002.hlo", queued);
  // The parent process is running and is not this one, so the flag counts as held by another
  // program.
  const std::string holder = std::to_string(::getppid()) + "\n";  // a live process
  tmp_.Put("out/fidonet/139c0002.bsy", holder);
  {
    Packer packer = MakePacker();
    EXPECT_FALSE(packer.ProcessNode(node_));
    EXPECT_EQ(packer.counters().links_busy, 1);
    EXPECT_EQ(packer.counters().archiver_runs, 0);
  }
  EXPECT_EQ(Slurp(flow_), queued);
  // The flag of another program must be neither removed nor rewritten.
  EXPECT_EQ(Slurp(tmp_ / "out/fidonet/139c0002.bsy"), holder);
  EXPECT_NE(Log().find("Skipping busy node 2:5020/2.0"), std::string::npos);

  fs::remove(tmp_ / "out/fidonet/139c0002.bsy");
  {
    // Inside a batch that keeps the flag, as the toss does.
    OutboundBatch batch(outbound_);
    // The flag now belongs to the same outbound_, so ProcessNode does not take the link for busy.
    // It must also leave the flag in place, which goes only when the batch ends.
    ASSERT_TRUE(outbound_.PostBinkBSY(settings_.Layout, kLink));
    Packer packer = MakePacker();
    EXPECT_TRUE(packer.ProcessNode(node_));
    EXPECT_TRUE(fs::exists(tmp_ / "out/fidonet/139c0002.bsy"));
  }
  EXPECT_FALSE(fs::exists(tmp_ / "out/fidonet/139c0002.bsy"));
  EXPECT_EQ(Lines(Slurp(flow_)).back(), "^" + bundle0_);
}

TEST_F(PackTest, LinksWithoutWorkOrArchiverAreSkipped) {
  tmp_.Put("out/fidonet/139c0002.hlo", (tmp_ / "files/FILE.ZIP") + "\r\n");
  tmp_.Put("files/FILE.ZIP", "data");
  NodeTable nodes;
  // With TIC-only packing, a flow file that names just a plain file gives nothing to do, and it
  // must stay unchanged.
  NodeDef no_tic = node_;  // no TIC queued
  nodes.Insert(no_tic);
  NodeDef passive = node_;
  passive.Address = "2:5020/3.0";
  passive.Flags |= kNodePassive;
  nodes.Insert(passive);
  NodeDef unknown = node_;
  unknown.Address = "2:5020/4.0";
  unknown.Archiver = "NOSUCH";
  nodes.Insert(unknown);
  const PackCounters n =
      ArchiveNewFiles(settings_, nodes, areas_, archivers_, outbound_, Logger("", false));
  EXPECT_EQ(n.links_packed, 0);
  EXPECT_EQ(n.archiver_runs, 0);
  EXPECT_EQ(Slurp(flow_), (tmp_ / "files/FILE.ZIP") + "\r\n");
  const std::string log = Log();
  EXPECT_NE(log.find("DEBUG: ArchiveNewFiles( )"), std::string::npos);
  // This count and the next together show that the one complaint concerns 2:5020/4.0; the passive
  // link and the idle one cause none.
  EXPECT_EQ(Count(log, "Cannot find archiver for current OS"), 1);
  EXPECT_EQ(Count(log, "Cannot find archiver for current OS (link 2:5020/4.0, archiver NOSUCH)"),
            1);
  EXPECT_EQ(Count(log, "Checking binkley outbound for 2:5020/2.0"), 5);
}

TEST_F(PackTest, ALinkWithoutExtensionPacksWithDefaultsOrNotAtAll) {
  // The robot may set PACKTYPE for a link defined without PackExtension.
  node_.PackExtension = "";
  for (const char* default_mask : {"CV#", ""}) {
    SCOPED_TRACE(default_mask);
    tmp_.Put("out/fidonet/139c0002.hlo", QueueTics(1));
    NodeTable nodes;
    // The DEFAULT entry supplies the extension mask for a link whose own is empty. With CV# the
    // TIC goes into .cv0; with an empty mask the link fails before any archiver runs.
    NodeDef def;
    def.Address = "DEFAULT";
    def.PackExtension = default_mask;
    nodes.Insert(def);
    nodes.Insert(node_);
    const PackCounters n =
        ArchiveNewFiles(settings_, nodes, areas_, archivers_, outbound_, Logger("", false));
    if (*default_mask != '\0') {
      EXPECT_EQ(n.failures, 0);
      EXPECT_EQ(Lines(Slurp(flow_)).back(), "^" + bundle0_);
    } else {
      EXPECT_EQ(n.failed_links, std::vector<std::string>{kLink});
      EXPECT_EQ(n.archiver_runs, 0);
      EXPECT_NE(Log().find("ERROR! PackExtension needed for PackType TIC of 2:5020/2.0"),
                std::string::npos);
      // The first case used up its TIC, so the one found here was queued for this case and
      // survived the failure.
      EXPECT_EQ(ListNames(tmp_ / "tics").size(), 1u);
    }
  }
}

}  // namespace
}  // namespace corvel
