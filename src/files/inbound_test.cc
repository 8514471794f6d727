#include "files/inbound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "config/archivers.h"
#include "config/settings.h"
#include "config/test_tables.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strutil.h"
#include "files/external.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"
#include "store/run_context.h"
#include "store/serial.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// Ends in '/' because fixture names are appended to it directly.
const std::string kFixtures = std::string(CORVEL_SOURCE_DIR) + "/src/files/testdata/inbound/";
const std::vector<std::string> kMembers = {"abcd0001.tic", "abcd0002.tic", "FILE1.ZIP",
                                           "notes.txt"};
// Line ends are bare CRs, since the comparison is with the text after ReadDescriptionText has
// treated it, not with the bytes of the archived file.
const char kDescription[] = "Corvel test program v1.0\rA small description\r";

// The entry of dir named name without regard to case, or "".
std::string NoCase(const std::string& dir, const std::string& name) {
  for (const std::string& n : ListNames(dir)) {
    if (UpperCase(n) == UpperCase(name)) return n;
  }
  return "";
}

// A clock standing still at a fixed second, for the names SortTicks gives.
class FixedClock : public Env {
 public:
  // Written as eight hex digits this is 5f000000, so the first name the sort can give is
  // 5f000000.tic and the next 5f000001.tic.
  static constexpr int64_t kNow = 0x5f000000;
  int64_t Now() override { return kNow; }
};

class InboundTest : public testing::Test {
 protected:
  RunContext ctx_;
  // A reference into ctx_, so a setting changed by a test is seen by the code that gets ctx_. It
  // has to stay declared after ctx_, which must exist first.
  Settings& settings_ = ctx_.tables.settings;
  void SetUp() override {
    ResetRunDefaults();
    ctx_.serials = SerialState();
    // The directories keep their final '/': tests build paths as in_ + name, and the expected log
    // lines contain the paths in that form.
    in_ = tmp_ / "in/";
    in2_ = tmp_ / "in2/";
    // The order matters: bad TICs go back to the first directory, and the missing-archiver test
    // relies on in_ being worked through before in2_.
    settings_.Inbound = {in_, in2_};
    settings_.BadTicks = tmp_ / "bad/";
    settings_.MsgIdSeq = tmp_ / "msgidseq";
    settings_.ArchiveDescriptor = "FILE_ID.DIZ";
    // Unpackers are started directly; only the QuietExternal test goes through a runner.
    settings_.QuietExternal = false;
    for (const char* d : {"in", "in2", "bad"}) fs::create_directories(tmp_ / d);
    ASSERT_TRUE(LoadArchivers(kFixtures + "compress.cfg", &ctx_.tables.archivers));
    // The log lies beside the inbounds, not in them, so it never shows up in the listings that the
    // tests compare.
    log_ = tmp_ / "corvel.log";
    ASSERT_EQ(OpenLogFile(log_), "");
    // The tests also look for DEBUG lines, so the level is raised here and put back to 0 in
    // TearDown.
    SetLogLevel(3);
    ctx_.log = Logger("TOSS: ", false);
  }
  void TearDown() override {
    // A test's clock and runner path are locals of its body and have ended by now. Clearing both
    // pointers keeps the next test from using them.
    SetEnvForTesting(nullptr);
    SetRunnerForTesting(nullptr);
    ctx_.tables.archivers.clear();
    SetLogLevel(0);
    CloseLogFile();
  }

  // copy_file throws when the target exists, so a test has to empty or choose its directory first.
  // dir must end in '/'.
  void CopyIn(const std::string& fixture, const std::string& dir, const std::string& name) {
    fs::copy_file(kFixtures + fixture, dir + name);
  }

  // The space before and the newline after tie the match to the end of a log line, while whatever
  // precedes the text, such as a time, is ignored. A line that goes on after the expected text
  // does not match.
  bool Logged(const std::string& line) {
    return Slurp(log_).find(" " + line + "\n") != std::string::npos;
  }

  // The members of the test bundle arrived byte for byte (names compared
  // without regard to case: some archivers change it).
  void ExpectMembersIn(const std::string& dir) {
    // A failing ASSERT leaves only this helper; the calling test goes on with its next statement.
    for (const std::string& member : kMembers) {
      const std::string found = NoCase(dir, member);
      ASSERT_FALSE(found.empty()) << member;
      EXPECT_EQ(Slurp(dir + found), Slurp(kFixtures + "bundle/" + member)) << member;
    }
  }

  TempDir tmp_;
  std::string in_, in2_, log_;
};

TEST_F(InboundTest, BundlesOfEveryArchiverArriveByteForByte) {
  struct Case {
    const char* fixture;
    const char* name;
    const char* archiver;
  };
  for (const Case& c :
       {Case{"bundle.zip", "0000ffff.zac", "ZIP"}, Case{"bundle.arj", "0000ffff.c01", "ARJ"},
        Case{"bundle.7z", "0000ffff.cv7", "7Z"}, Case{"bundle.lzh", "0000FFFF.CV0", "LHA"},
        // binkd's names for a bundle that came while one of its name waited
        Case{"bundle.zip", "e3537c33.cv0.1", "ZIP"}, Case{"bundle.7z", "0000ffff.c01.12", "7Z"}}) {
    SCOPED_TRACE(c.fixture);
    fs::remove_all(in_);
    fs::create_directories(in_);
    CopyIn(c.fixture, in_, c.name);
    const std::string cwd = CurrentDir();

    EXPECT_EQ(UnpackBundles(ctx_), 1);
    EXPECT_EQ(CurrentDir(), cwd);
    EXPECT_EQ(ListNames(in_).size(), kMembers.size());  // bundle and work folder gone
    ExpectMembersIn(in_);
    EXPECT_TRUE(Logged("TOSS: Unpacking " + in_ + c.name + " (" + c.archiver + ")"));
  }
  // Other names are not bundles, whatever they hold.
  fs::remove_all(in_);
  fs::create_directories(in_);
  const std::vector<std::string> others = {"0000ffff.cv0.x", "0000ffff.cv0.", "readme.1",
                                           "0000ffff.cv0.1a"};
  for (const std::string& n : others) CopyIn("bundle.zip", in_, n);
  EXPECT_EQ(UnpackBundles(ctx_), 0);
  std::vector<std::string> sorted = others;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(ListNames(in_), sorted);
  EXPECT_TRUE(Logged("DEBUG: UnpackBundles( )"));
  EXPECT_TRUE(Logged("TOSS: Searching inbounds for new bundles..."));
  EXPECT_TRUE(Logged("DEBUG: Parsing command string"));
  const std::string log = Slurp(log_);
  EXPECT_NE(log.find("unzip -o -qq " + in_ + "0000ffff.zac -d .\n"), std::string::npos) << log;
}

TEST_F(InboundTest, InboundFilesAreNeverReplaced) {
  // A TIC of the same name: the bundle's TIC gets a new name. The same data
  // file with the same contents is simply there already.
  tmp_.Put("in/ABCD0001.TIC", "older tic");
  // The name differs from the member FILE1.ZIP only in case, as ABCD0001.TIC does from its member,
  // so both count as the same name.
  fs::copy_file(kFixtures + "bundle/FILE1.ZIP", in_ + "file1.zip");
  CopyIn("bundle.zip", in_, "0000ffff.zac");
  EXPECT_EQ(UnpackBundles(ctx_), 1);
  EXPECT_EQ(Slurp(in_ + "ABCD0001.TIC"), "older tic");
  EXPECT_EQ(Slurp(in_ + "file1.zip"), Slurp(kFixtures + "bundle/FILE1.ZIP"));
  std::string renamed;
  for (const std::string& n : ListNames(in_)) {
    // rfind with position 0 is a prefix test: a TIC whose name was taken gets a new one that
    // begins with "cv".
    if (n.rfind("cv", 0) == 0) renamed = n;
  }
  ASSERT_FALSE(renamed.empty());
  EXPECT_EQ(Slurp(in_ + renamed), Slurp(kFixtures + "bundle/abcd0001.tic"));
  // Five files: the older TIC, the bundle's TIC under its new name, abcd0002.tic, notes.txt and
  // the one file1.zip that stands for both copies.
  EXPECT_EQ(ListNames(in_).size(), 5u);

  // A different data file of the same name: nothing is taken, the bundle
  // waits for a later run.
  fs::remove_all(in2_);
  fs::create_directories(in2_);
  tmp_.Put("in2/notes.txt", "another file");
  CopyIn("bundle.zip", in2_, "0000ffff.zac");
  // One conflicting data file holds back the whole bundle: its TICs do not arrive either, so no
  // TIC can be tossed ahead of its file. The first inbound adds nothing, as its bundle was deleted
  // by the call above.
  EXPECT_EQ(UnpackBundles(ctx_), 0);
  EXPECT_EQ(ListNames(in2_), (std::vector<std::string>{"0000ffff.zac", "notes.txt"}));
  EXPECT_EQ(Slurp(in2_ + "notes.txt"), "another file");
  EXPECT_TRUE(Logged("TOSS: Bundle " + in2_ +
                     "0000ffff.zac left for a later run, notes.txt is in the inbound"));
}

TEST_F(InboundTest, SameBundleUnderTwoNamesGivesItsMembersOnce) {
  CopyIn("bundle.zip", in_, "0000ffff.zac");
  CopyIn("bundle.zip", in_, "0000fffe.zac");
  EXPECT_EQ(UnpackBundles(ctx_), 2);
  // No second copy of a TIC under a new name, which would find its file gone.
  EXPECT_EQ(ListNames(in_).size(), kMembers.size());
  ExpectMembersIn(in_);
}

TEST_F(InboundTest, FailingUnpackerSetsTheBundleAsideAndCountsNothing) {
  // A cut-off archive is an error (9).
  const std::string whole = Slurp(kFixtures + "bundle.zip");
  // The first 100 bytes still carry the signature, so the unpacker is chosen and run, and it is
  // the unpacker that fails.
  tmp_.Put("in2/0000eeee.c01", whole.substr(0, 100));
  // Occupies the name the failed bundle would get, which therefore becomes 0000eeee-1.bad.
  tmp_.Put("in2/0000eeee.bad", "an earlier bad bundle");
  // A bundle by name but of no known type. No unpacker was run on it, so it keeps its name instead
  // of becoming .bad.
  tmp_.Put("in2/0000eeee.cv1", "no archive at all");

  EXPECT_EQ(UnpackBundles(ctx_), 0);
  EXPECT_EQ(ListNames(in2_),
            (std::vector<std::string>{"0000eeee-1.bad", "0000eeee.bad", "0000eeee.cv1"}));
  EXPECT_EQ(Slurp(in2_ + "0000eeee.bad"), "an earlier bad bundle");
  EXPECT_EQ(Slurp(in2_ + "0000eeee-1.bad"), whole.substr(0, 100));
  EXPECT_TRUE(Logged("TOSS: Unpacker returned 9 on " + in2_ + "0000eeee.c01"));
  EXPECT_TRUE(Logged("TOSS: Unknown archive type of bundle " + in2_ + "0000eeee.cv1"));
}

TEST_F(InboundTest, WarningOfTheUnpackerKeepsWhatItExtractedSafely) {
  // unzip strips "../" and a leading "/" from two members and says so with
  // exit code 1: the members are in the folder, the bundle is set aside.
  CopyIn("traversal.zip", in_, "0000ffff.cv0");
  // Exit code 1 is a warning: the bundle counts as unpacked although it is also kept as .bad.
  EXPECT_EQ(UnpackBundles(ctx_), 1);
  EXPECT_EQ(ListNames(in_), (std::vector<std::string>{"0000ffff.bad", "evil.tic", "ok.tic"}));
  EXPECT_EQ(Slurp(in_ + "0000ffff.bad"), Slurp(kFixtures + "traversal.zip"));
  const std::string shown = in_ + "0000ffff.cv0";
  EXPECT_TRUE(Logged("TOSS: Unpacker returned 1 on " + shown));
  // With its leading "/" stripped, /tmp/corvel-hostile-abs.tic lands in a folder tmp inside the
  // work folder. A folder is not a plain file, so it is refused with all it holds.
  EXPECT_TRUE(Logged("TOSS: Refused tmp from bundle " + shown));
  EXPECT_TRUE(Logged("TOSS: Took what the unpacker extracted from " + shown +
                     ", the rest is kept as 0000ffff.bad"));
  // Nothing escaped the work folder, and none of it stays behind.
  EXPECT_FALSE(fs::exists(tmp_ / "evil.tic"));
  EXPECT_FALSE(fs::exists("/tmp/corvel-hostile-abs.tic"));
  EXPECT_EQ(ListNames(in2_), std::vector<std::string>{});
}

// Free space as the tests set it: the first question gets first, later
// ones later (-1: cannot be queried). Reading a file whose name ends in
// unreadable fails with EACCES.
class DiskFaultEnv : public Env {
 public:
  // With first 3000 and later -2 every question is answered 3000. With first 1 GiB and later 0
  // there is room before unpacking and none when asked again.
  int64_t FreeSpace(const std::string& /*path*/) override {
    return asked++ == 0 ? first : later >= -1 ? later : first;
  }
  int Open(const std::string& path, int flags, int mode) override {
    // The length is compared first, as the subtraction would wrap for a path shorter than the
    // suffix. An empty suffix switches the fault off.
    if (!unreadable.empty() && path.size() >= unreadable.size() &&
        path.compare(path.size() - unreadable.size(), unreadable.size(), unreadable) == 0) {
      errno = EACCES;
      return -1;
    }
    return Env::Open(path, flags, mode);
  }
  int Rename(const std::string& from, const std::string& to) override {
    // Only moves out of a work folder fail; other renames still work. The error number is returned
    // here, whereas Open returns -1 and sets errno.
    if (rename_fails && from.find(".fld/") != std::string::npos) return EACCES;
    return Env::Rename(from, to);
  }
  int64_t first = -1;
  int64_t later = -2;  // below -1: as first
  int asked = 0;
  std::string unreadable;
  bool rename_fails = false;
};

// Tells two outcomes apart: a bundle that breaks a limit is set aside as .bad, while trouble on
// this machine (disk space, a killed unpacker, a failed read or move) leaves it under its name to
// be tried again. In both, no member reaches the inbound.
TEST_F(InboundTest, BundleLimitsSetItAsideAndLocalFaultsLeaveItForLater) {
  // A made-up archiver whose "archive" is a shell script it runs in the
  // work folder, so each case can unpack what it needs; and real zips.
  const std::string unpacker = tmp_ / "fake-unpack";
  // tail skips the first line, the word FAKE that serves as signature, and the rest runs as shell
  // commands. The files these create land in the work folder, the current directory of the
  // unpacker.
  tmp_.Put("fake-unpack", "#!/bin/sh\ntail -n +2 \"$1\" | sh\n");
  fs::permissions(unpacker, fs::perms::owner_all);
  ArchiverDef fake;
  fake.Name = "FAKE";
  fake.Signature = {'F', 'A', 'K', 'E'};
  fake.SignatureLength = 4;
  fake.Extract[kOsLnx] = unpacker + " %A";
  ctx_.tables.archivers.push_back(fake);
  // A zip with a member that inflates from a few hundred bytes to 64 KiB.
  tmp_.Put("src/big.bin", std::string(65536, '\0'));
  tmp_.Put("src/a.tic", "Area TEST\r\n");
  int code = -1;
  // -j drops the directories, so the members are plain a.tic and big.bin. The call's own result
  // and zip's exit code are checked separately.
  ASSERT_EQ(
      RunProgram({"zip", "-q", "-j", tmp_ / "big.zip", tmp_ / "src/a.tic", tmp_ / "src/big.bin"},
                 true, &code),
      0);
  ASSERT_EQ(code, 0);
  const std::string big_zip = Slurp(tmp_ / "big.zip");
  // Below 2000 bytes the bundle fits into the 3000 free bytes of a later case, so that case must
  // fail on the 65536-byte member instead.
  ASSERT_LT(big_zip.size(), 2000u);

  const std::string shown = in_ + "0000ffff.cv0";
  const std::string too_big =
      "Bundle " + shown + " unpacks to more than 1000 bytes (MaxUnpackSize), kept as 0000ffff.bad";
  struct Case {
    const char* name;
    std::string bundle;
    int64_t max_size = int64_t{4} << 30;
    int32_t max_files = 10000;
    int64_t free_first = -1, free_later = -2;
    std::string unreadable;
    bool bad;  // set aside; else left as it was
    std::string line;
    bool rename_fails = false;  // members cannot be moved into the inbound
  };
  // Four files break a limit of 3. Three files of 400 bytes stay under 1000 each but make 1200
  // together. Exit code 50 is unzip's disk-full code; with 0 bytes free afterwards it is no fault
  // of the bundle. kill -9 $$ ends the inner shell, so the script around it exits with 137 (128 +
  // 9), and the line must still name signal 9.
  const std::vector<Case> cases = {
      {"too many members", "FAKE\nfor i in 1 2 3 4; do echo x > m$i.tic; done\n", 4ll << 30, 3, -1,
       -2, "", true,
       "Bundle " + shown + " holds more than 3 files (MaxUnpackFiles), kept as 0000ffff.bad"},
      {"members too large together",
       "FAKE\nfor i in 1 2 3; do head -c 400 /dev/zero > m$i.bin; done\n", 1000, 10000, -1, -2, "",
       true, too_big},
      {"one member over the limit", big_zip, 1000, 10000, -1, -2, "", true, too_big},
      {"no room for the bundle", big_zip, 4ll << 30, 10000, 10, -2, "", false,
       "Not enough disk space to unpack " + shown + " (10 bytes free), left for a later run"},
      {"no room for a member", big_zip, 4ll << 30, 10000, 3000, -2, "", false,
       "Not enough disk space to unpack " + shown + " (3000 bytes free), left for a later run"},
      {"disk filled while unpacking", "FAKE\necho x > a.tic; echo y > b.bin; exit 50\n", 4ll << 30,
       10000, 1ll << 30, 0, "", false,
       "Not enough disk space to unpack " + shown + " (0 bytes free), left for a later run"},
      {"unpacker killed", "FAKE\necho x > a.tic; kill -9 $$\n", 4ll << 30, 10000, -1, -2, "", false,
       "The unpacker of " + shown + " was stopped by signal 9, left for a later run"},
      {"bundle unreadable", big_zip, 4ll << 30, 10000, -1, -2, "0000ffff.cv0", false,
       "ERROR! Cannot read bundle " + shown + ", error " + std::to_string(EACCES) + " (" +
           std::strerror(EACCES) + "), left for a later run"},
      {"members cannot be moved", big_zip, 4ll << 30, 10000, -1, -2, "", false,
       "Bundle " + shown + " left for a later run", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(in_);
    fs::create_directories(in_);
    tmp_.Put("in/0000ffff.cv0", c.bundle);
    settings_.MaxUnpackSize = c.max_size;
    settings_.MaxUnpackFiles = c.max_files;
    DiskFaultEnv env;
    env.first = c.free_first;
    env.later = c.free_later;
    env.unreadable = c.unreadable;
    env.rename_fails = c.rename_fails;
    {
      // The faults are in force for this one call; the checks after the block look at the
      // directory without them.
      ScopedEnv scoped(&env);
      EXPECT_EQ(UnpackBundles(ctx_), 0);
    }
    EXPECT_TRUE(Logged("TOSS: " + c.line)) << Slurp(log_);
    // Nothing of the bundle reached the inbound; no work folder stays.
    const std::string kept = c.bad ? "0000ffff.bad" : "0000ffff.cv0";
    EXPECT_EQ(ListNames(in_), std::vector<std::string>{kept});
    // Set aside or left, the bundle keeps its exact bytes, which a later attempt needs.
    EXPECT_EQ(Slurp(in_ + kept), c.bundle);
  }

  // Once there is room again, a bundle that was left is unpacked.
  fs::remove_all(in_);
  fs::create_directories(in_);
  tmp_.Put("in/0000ffff.cv0", big_zip);
  settings_.MaxUnpackSize = int64_t{4} << 30;
  settings_.MaxUnpackFiles = 10000;
  EXPECT_EQ(UnpackBundles(ctx_), 1);
  EXPECT_EQ(ListNames(in_), (std::vector<std::string>{"a.tic", "big.bin"}));
  EXPECT_EQ(fs::file_size(in_ + "big.bin"), 65536u);
}

TEST_F(InboundTest, OnlyPlainFilesLeaveTheWorkFolder) {
  // ok.tic, link.tic -> /etc/passwd, keep -> ../../keep (a folder beside the
  // inbound), sub/inner.tic and .hidden.tic.
  tmp_.Put("keep/precious.txt", "precious");
  // Seen from the work folder in/<8 hex digits>.fld, ../../keep is the keep folder made above. A
  // removal that followed the link would delete precious.txt.
  CopyIn("symlink.zip", in_, "0000ffff.cv0");
  // A result of 0 does not mean that nothing arrived: ok.tic is delivered while the bundle is set
  // aside uncounted.
  EXPECT_EQ(UnpackBundles(ctx_), 0);
  EXPECT_EQ(ListNames(in_), (std::vector<std::string>{"0000ffff.bad", "ok.tic"}));
  EXPECT_FALSE(fs::is_symlink(in_ + "ok.tic"));
  EXPECT_EQ(Slurp(in_ + "ok.tic"), "Area TEST\r\n");
  // One name for each reason to refuse: a link to a file, a link to a folder, a real folder, and a
  // name starting with a dot.
  for (const char* refused : {"link.tic", "keep", "sub", ".hidden.tic"}) {
    EXPECT_TRUE(
        Logged("TOSS: Refused " + std::string(refused) + " from bundle " + in_ + "0000ffff.cv0"))
        << refused;
  }
  // Removing the work folder never followed a link.
  EXPECT_EQ(Slurp(tmp_ / "keep/precious.txt"), "precious");
  EXPECT_TRUE(fs::exists("/etc/passwd"));
}

TEST_F(InboundTest, MissingArchiverEndsUnpacking) {
  ArchiverDef def;
  def.Name = "ZIP";
  def.Signature = {0x50, 0x4B, 0x03, 0x04};
  def.SignatureLength = 4;
  def.Extract[kOsLnx] = "no-such-unzip -o %A %F -d %P";
  ctx_.tables.archivers = {def};
  CopyIn("bundle.zip", in_, "0000ffff.zac");
  CopyIn("bundle.zip", in2_, "0000eeee.zac");
  EXPECT_EQ(UnpackBundles(ctx_), 0);
  EXPECT_EQ(ListNames(in_), std::vector<std::string>{"0000ffff.zac"});
  EXPECT_EQ(ListNames(in2_), std::vector<std::string>{"0000eeee.zac"});
  EXPECT_TRUE(Logged("TOSS: Cannot find archiver no-such-unzip"));
  EXPECT_FALSE(Logged("TOSS: Unpacking " + in2_ + "0000eeee.zac (ZIP)"));
  EXPECT_EQ(ctx_.failures, std::vector<std::string>{"archiver no-such-unzip not found"});
}

TEST_F(InboundTest, QuietExternalUnpacksThroughTheRunnerOrNotAtAll) {
  settings_.QuietExternal = true;
  const std::string none;
  SetRunnerForTesting(&none);
  CopyIn("bundle.zip", in_, "0000ffff.zac");
  CopyIn("bundle.arj", in_, "0000ffff.c01");
  EXPECT_EQ(UnpackBundles(ctx_), 0);
  EXPECT_EQ(ListNames(in_), (std::vector<std::string>{"0000ffff.c01", "0000ffff.zac"}));
  const std::string log = Slurp(log_);
  size_t count = 0;
  for (size_t at = 0;
       (at = log.find("Cannot execute, EXECUTE.EXE not found!", at)) != std::string::npos; ++at) {
    ++count;
  }
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(Logged("TOSS: Cannot execute unpacker, error 2"));
  EXPECT_EQ(ctx_.failures, (std::vector<std::string>{"unpacking " + in_ + "0000ffff.c01",
                                                     "unpacking " + in_ + "0000ffff.zac"}));

  const std::string runner = tmp_ / "corvel.ovl";
  tmp_.Put("corvel.ovl", "#!/bin/sh\nexec \"$@\" >/dev/null 2>&1\n");
  fs::permissions(runner, fs::perms::owner_all);
  SetRunnerForTesting(&runner);
  fs::remove(in_ + "0000ffff.c01");
  EXPECT_EQ(UnpackBundles(ctx_), 1);
  ExpectMembersIn(in_);
}

TEST_F(InboundTest, SortTicksRenamesInEchoOrderWithoutReplacingAnything) {
  FixedClock clock;
  SetEnvForTesting(&clock);
  auto hex = [](int64_t n) { return Format("%08x", {static_cast<uint32_t>(n)}) + ".tic"; };
  const int64_t t = FixedClock::kNow;
  tmp_.Put("in/z1.tic", "Area ZED.ECHO\r\nFile z.zip\r\n");
  // The Areadesc line comes first and must not be read as the Area line. The tag alpha equals
  // ALPHA of c1.tic regardless of case, so these two keep the order of their names.
  tmp_.Put("in/a1.TIC", "Areadesc Files of ECHO\r\nArea alpha\r\nFile a.zip\r\n");
  tmp_.Put("in/c1.tic", "File c.zip\nAREA ALPHA\n");
  // Holds the first time name and has no Area line: it stays as it is.
  tmp_.Put("in/" + hex(t), "File orphan.zip\r\n");
  tmp_.Put("in/notes.txt", "Area NOT.A.TIC\r\n");
  tmp_.Put("in2/x.tic", "Area X\r\n");

  SortedTics texts;
  SortTicks(settings_, ctx_.log, &texts);

  // The orphan keeps t, so the sorted TICs take t+1 (a1), t+2 (c1) and t+3 (z1). In in2_ the
  // numbering starts again at t.
  EXPECT_EQ(ListNames(in_),
            (std::vector<std::string>{hex(t), hex(t + 1), hex(t + 2), hex(t + 3), "notes.txt"}));
  EXPECT_EQ(Slurp(in_ + hex(t)), "File orphan.zip\r\n");
  EXPECT_EQ(Slurp(in_ + hex(t + 1)), "Areadesc Files of ECHO\r\nArea alpha\r\nFile a.zip\r\n");
  EXPECT_EQ(Slurp(in_ + hex(t + 2)), "File c.zip\nAREA ALPHA\n");
  EXPECT_EQ(Slurp(in_ + hex(t + 3)), "Area ZED.ECHO\r\nFile z.zip\r\n");
  EXPECT_EQ(ListNames(in2_), std::vector<std::string>{hex(t)});
  for (const char* line : {"DEBUG: SortTicks( )", "TOSS: Sorting incoming ticks...",
                           "DEBUG: Now sorting...", "DEBUG: Now renaming..."}) {
    EXPECT_TRUE(Logged(line)) << line;
  }
  EXPECT_TRUE(Logged("DEBUG: Counting ticks in " + in_));
  EXPECT_TRUE(Logged("DEBUG: Sorting ticks in " + in2_));
  // The texts read are kept under the new names, with the inode numbers a
  // listing of their directories gives (what the toss compares); the TIC
  // without an Area line was not sorted and is not kept.
  std::map<std::string, uint64_t> listed;
  for (const std::string& dir : {in_, in2_}) {
    std::vector<DirEntry> entries;
    ASSERT_EQ(ListDirKinds(dir, &entries), 0);
    for (const DirEntry& e : entries) listed[dir + e.name] = e.ino;
  }
  std::map<std::string, std::string> kept;
  for (const auto& [path, tic] : texts) {
    EXPECT_NE(tic.ino, 0u) << path;
    // A path that is not in the listing gives 0 here, which the check above has ruled out for
    // tic.ino, so a text kept under a stale name fails.
    EXPECT_EQ(tic.ino, listed[path]) << path;
    kept[path] = tic.text;
  }
  EXPECT_EQ(kept, (std::map<std::string, std::string>{
                      {in_ + hex(t + 1), "Areadesc Files of ECHO\r\nArea alpha\r\nFile a.zip\r\n"},
                      {in_ + hex(t + 2), "File c.zip\nAREA ALPHA\n"},
                      {in_ + hex(t + 3), "Area ZED.ECHO\r\nFile z.zip\r\n"},
                      {in2_ + hex(t), "Area X\r\n"}}));

  // A second run in the same second keeps every TIC and its order.
  SortTicks(settings_, ctx_.log);
  EXPECT_EQ(Slurp(in_ + hex(t)), "File orphan.zip\r\n");
  // Later runs may pick other numbers, so the TICs are checked by their place in the sorted
  // listing: the orphan first, and notes.txt last because digits sort before letters.
  const std::vector<std::string> names = ListNames(in_);
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(Slurp(in_ + names[1]), "Areadesc Files of ECHO\r\nArea alpha\r\nFile a.zip\r\n");
  EXPECT_EQ(Slurp(in_ + names[3]), "Area ZED.ECHO\r\nFile z.zip\r\n");
}

// Another program's file that takes a name while the TICs are renamed.
class RenameRaceEnv : public FixedClock {
 public:
  int RenameNoReplace(const std::string& from, const std::string& to) override {
    if (unsupported) return EINVAL;
    // Creates the target just before the first real rename, which then finds the name taken. When
    // unsupported is set the call returns earlier, so no such file appears.
    if (++calls == 1) std::ofstream(to, std::ios::binary) << "arrived";
    return Env::RenameNoReplace(from, to);
  }
  bool unsupported = false;  // a file system without no-replace renames
  int calls = 0;
};

TEST_F(InboundTest, SortTicksNeverRenamesOverANameThatCameMeanwhile) {
  auto hex = [](int64_t n) { return Format("%08x", {static_cast<uint32_t>(n)}) + ".tic"; };
  const int64_t t = FixedClock::kNow;
  for (bool unsupported : {false, true}) {
    SCOPED_TRACE(unsupported);
    fs::remove_all(in_);
    fs::create_directories(in_);
    tmp_.Put("in/b.tic", "Area BETA\r\n");
    tmp_.Put("in/a.tic", "Area ALPHA\r\n");
    RenameRaceEnv env;
    env.unsupported = unsupported;
    SetEnvForTesting(&env);
    SortTicks(settings_, ctx_.log);
    SetEnvForTesting(nullptr);
    std::vector<std::string> tics = {"Area ALPHA\r\n", "Area BETA\r\n"};
    // With the foreign file at t, ALPHA and BETA move on to t+1 and t+2. Without it they hold t
    // and t+1, which also shows that the sort copes with EINVAL.
    if (!unsupported) tics.insert(tics.begin(), "arrived");
    const std::vector<std::string> names = ListNames(in_);
    ASSERT_EQ(names.size(), tics.size());
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(names[i], hex(t + static_cast<int64_t>(i)));
      EXPECT_EQ(Slurp(in_ + names[i]), tics[i]);
    }
  }
}

TEST_F(InboundTest, RetossMovesBadTicksBackWithoutReplacingInboundTics) {
  tmp_.Put("bad/x.tic", "tic x");
  tmp_.Put("bad/Y.TIC", "tic y");
  tmp_.Put("bad/FILE.ZIP", "data");
  tmp_.Put("bad/badfiles.log", "table");
  // Differs from the bad Y.TIC only in case, which is enough for the returning TIC to need a new
  // name.
  tmp_.Put("in/y.tic", "newer tic y");

  RetossBadTicks(ctx_);

  EXPECT_EQ(ListNames(tmp_ / "bad"), (std::vector<std::string>{"FILE.ZIP", "badfiles.log"}));
  EXPECT_EQ(Slurp(in_ + "x.tic"), "tic x");
  EXPECT_EQ(Slurp(in_ + "y.tic"), "newer tic y");
  const std::vector<std::string> names = ListNames(in_);
  ASSERT_EQ(names.size(), 3u);
  // "cv" sorts before x.tic and y.tic, so the renamed TIC is the first of the three.
  EXPECT_EQ(names[0].substr(0, 2), "cv");
  EXPECT_EQ(Slurp(in_ + names[0]), "tic y");
  EXPECT_TRUE(Logged("TOSS: Retossing bad ticks..."));
}

TEST_F(InboundTest, DescriptorComesFromEveryArchiverAndLeavesNothingBehind) {
  // The archives hold FILE_ID.DIZ; lhasa gives such names in lower case.
  for (const char* descriptor : {"FILE_ID.DIZ", "file_id.diz"}) {
    settings_.ArchiveDescriptor = descriptor;
    for (const char* fixture : {"desc.zip", "desc.arj", "desc.7z", "desc.lzh"}) {
      SCOPED_TRACE(std::string(fixture) + " " + descriptor);
      fs::remove_all(in_);
      fs::create_directories(in_);
      // The neutral extension shows that the archiver is not chosen by the file name.
      CopyIn(fixture, in_, "prog.bin");
      // A description file beside the archive is none of its business.
      tmp_.Put("in/File_Id.Diz", "the inbound's own");
      std::string text;
      ASSERT_TRUE(ExtractDescriptor(ctx_, in_ + "prog.bin", &text));
      EXPECT_EQ(text, kDescription);
      EXPECT_EQ(ListNames(in_), (std::vector<std::string>{"File_Id.Diz", "prog.bin"}));
      EXPECT_EQ(Slurp(in_ + "File_Id.Diz"), "the inbound's own");
    }
  }
  EXPECT_TRUE(Logged("DEBUG: Unpacking " + in_ + "prog.bin (LHA)"));
}

TEST_F(InboundTest, DescriptorFailuresGiveNoText) {
  struct Case {
    const char* fixture;  // "" for a file of no known type
    const char* why;
  };
  for (const Case& c : {Case{"descsym.zip", "descriptor is a link"},
                        Case{"bundle.zip", "no descriptor inside"}, Case{"", "unknown type"}}) {
    SCOPED_TRACE(c.why);
    fs::remove_all(in_);
    fs::create_directories(in_);
    if (*c.fixture != '\0') {
      CopyIn(c.fixture, in_, "prog.zip");
    } else {
      tmp_.Put("in/prog.zip", "plain text");
    }
    std::string text = "stale";
    EXPECT_FALSE(ExtractDescriptor(ctx_, in_ + "prog.zip", &text));
    EXPECT_EQ(text, "");
    EXPECT_EQ(ListNames(in_), std::vector<std::string>{"prog.zip"});
  }
  EXPECT_TRUE(Logged("DEBUG: Unpacker returned 11 on " + in_ + "prog.zip"));

  // An archiver that has no extract command says which file and archiver.
  ArchiverDef bare;
  bare.Name = "BARE";
  bare.Signature = {'p', 'l', 0, 0};
  bare.SignatureLength = 2;
  ctx_.tables.archivers.insert(ctx_.tables.archivers.begin(), bare);
  tmp_.Put("in/prog.zip", "plain text");
  std::string text;
  EXPECT_FALSE(ExtractDescriptor(ctx_, in_ + "prog.zip", &text));
  EXPECT_TRUE(
      Logged("TOSS: Cannot find archiver for current OS (" + in_ + "prog.zip, archiver BARE)"));
}

}  // namespace
}  // namespace corvel
