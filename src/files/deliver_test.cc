/*
 * Drives the delivery functions of files/deliver.h against real files in a temporary tree and
 * judges them by return code, by what is left on disk and by the log text. A fixture builds a
 * fresh set of folders, one file area and an empty node table for each test, and tests add the
 * links they need. Most tests put a source file, call one function, then check both the result and
 * what must not have changed: waiting files, other programs' busy flags and flow lines. Failures
 * come from real conditions, such as a missing folder or a directory where a file should be, or
 * from an Env substitute that makes writes fail. That substitute is installed globally, so it has
 * to be taken out again before the next test.
 */
#include "files/deliver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/areas.h"
#include "config/echoflags.h"
#include "config/nodes.h"
#include "config/settings.h"
#include "config/test_tables.h"
#include "core/crc32.h"
#include "core/fileops.h"
#include "core/log.h"
#include "core/strutil.h"
#include "files/link_delivery.h"
#include "ftn/outbound.h"
#include "ftn/tic.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"
#include "store/run_context.h"
#include "store/serial.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// Records renames and fails writes to files whose name ends in fail_suffix.
class RecordingEnv : public Env {
 public:
  // The pair is recorded before the call, so a rename that fails is in the list as well.
  int Rename(const std::string& from, const std::string& to) override {
    renames.emplace_back(from, to);
    return Env::Rename(from, to);
  }
  // Marks the descriptor of a file that really opened, so the failure comes at the first write and
  // not at the open. The size test comes before the compare because the subtraction would wrap for
  // a path shorter than the suffix.
  int Open(const std::string& path, int flags, int mode) override {
    const int fd = Env::Open(path, flags, mode);
    if (fd >= 0 && !fail_suffix.empty() && path.size() >= fail_suffix.size() &&
        path.compare(path.size() - fail_suffix.size(), fail_suffix.size(), fail_suffix) == 0) {
      failing_fds.insert(fd);
    }
    return fd;
  }
  // Fails once per open: the descriptor is unmarked before the error returns. The system hands out
  // closed descriptor numbers again, so a mark left behind could hit an unrelated file, such as
  // the log.
  ssize_t Write(int fd, const void* buf, size_t len) override {
    if (failing_fds.count(fd) != 0) {
      failing_fds.erase(fd);
      errno = ENOSPC;
      return -1;
    }
    return Env::Write(fd, buf, len);
  }
  // A copy made through CopyRange does not pass through Write, so the same one-time failure is
  // needed here, keyed on the output descriptor.
  ssize_t CopyRange(int in_fd, int out_fd, size_t len) override {
    if (failing_fds.count(out_fd) != 0) {
      failing_fds.erase(out_fd);
      errno = ENOSPC;
      return -1;
    }
    return Env::CopyRange(in_fd, out_fd, len);
  }

  std::vector<std::pair<std::string, std::string>> renames;
  // Empty means that no write is made to fail; renames are still recorded.
  std::string fail_suffix;
  std::set<int> failing_fds;
};

// Shared ground of the tests: the run context, a temporary tree with one folder per configured
// path, and helpers that add links, make TICs and search the log.
class DeliverTest : public testing::Test {
 protected:
  RunContext ctx_;
  // Refers into ctx_, so a path changed in the middle of a test is what the next call sees. ctx_
  // has to be declared first, since members are initialised in order of declaration.
  Settings& settings_ = ctx_.tables.settings;
  void SetUp() override {
    ResetRunDefaults();
    ctx_.serials = SerialState();
    settings_.Outbound = tmp_ / "out/";
    settings_.TICPath = tmp_ / "tics/";
    settings_.FilesPath = tmp_ / "files/";
    settings_.DelayedPath = tmp_ / "delayed/";
    settings_.FileBoxes = tmp_ / "boxes/";
    settings_.MsgIdSeq = tmp_ / "msgidseq";
    // Zone 2 is the one zone listed for the domain. Its flow files are expected directly in
    // out/fidonet, while a zone 3 link gets out/fidonet.003.
    settings_.Domains = {{"fidonet", "fidonet", {2}}};
    // The "in" folder only holds sources. Tests that need a path to fail point a setting at
    // "missing", which must therefore stay out of this list.
    for (const char* d : {"out", "tics", "files", "delayed", "boxes", "in"}) {
      fs::create_directories(tmp_ / d);
    }
    ctx_.tables.nodes.Clear();
    ctx_.tables.areas.Areas.Clear();
    FileEcho echo;
    echo.Tag = "TEST.FILES";
    // Tic() names this area. Without it, AttachFileToNode would stop at kAttachNoArea before
    // reaching what the tests look at.
    ctx_.tables.areas.Areas.Insert(echo);
    log_ = tmp_ / "corvel.log";
    ASSERT_EQ(OpenLogFile(log_), "");
    SetLogLevel(3);
    ctx_.log = Logger("TOSS: ", true);
  }
  void TearDown() override {
    // Comes first because a test's RecordingEnv is a local of the test body and is gone by now;
    // the global pointer to it must not be used by the cleanup that follows.
    SetEnvForTesting(nullptr);
    RemoveHeldBusyFlags();
    SetLogLevel(0);
    CloseLogFile();
    ctx_.tables.nodes.Clear();
    ctx_.tables.areas.Areas.Clear();
  }

  // Tests keep the returned pointer while they add further nodes, so they count on Insert leaving
  // earlier nodes where they are.
  const NodeDef* AddNode(const std::string& address, uint32_t flags, const std::string& box = "") {
    NodeDef n;
    n.Address = address;
    n.Flags = flags;
    n.PersonalBox = box;
    return ctx_.tables.nodes.Insert(n);
  }
  // A TIC for the given link in the fixture's area. Only the To address differs between calls; a
  // test that needs another File or Area sets it afterwards.
  TicRecord Tic(const std::string& to) const {
    return NewTic("", "TEST.FILES", "Test echo", "FILE.ZIP", "A file", "", "", "2:5020/100.0", to,
                  "2:5020/100.0", "1234ABCD", "SECRET", "", false);
  }
  // rel is relative to the temporary tree, and missing folders on the way are made, as for
  // "base/FILE.ZIP". Returns the full path, ready to be passed as a source.
  std::string Put(const std::string& rel, const std::string& content) {
    tmp_.Put(rel, content);
    return tmp_ / rel;
  }
  bool LogHas(const std::string& text) const { return Slurp(log_).find(text) != std::string::npos; }
  int LogCount(const std::string& text) const {
    const std::string log = Slurp(log_);
    int n = 0;
    // Moves on by one character after each hit, so overlapping matches would be counted too.
    for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
    return n;
  }
  // Every *.tic below dir.
  std::vector<std::string> Tics(const std::string& dir) const {
    std::vector<std::string> found;
    for (const std::string& n : ListTree(dir)) {
      // The names are relative to dir, so callers put the folder back in front before reading one.
      // The match is case-sensitive, and a bare ".tic" is left out by the length test.
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".tic") == 0) found.push_back(n);
    }
    return found;
  }
  // No busy flag anywhere in the outbound.
  bool NoBusyFlags() const {
    // Looks for ".bsy" anywhere in the relative path, so flags inside point directories are found
    // too.
    for (const std::string& n : ListTree(tmp_ / "out")) {
      if (n.find(".bsy") != std::string::npos) return false;
    }
    return true;
  }

  TempDir tmp_;
  std::string log_;
};

TEST_F(DeliverTest, ShortNamesOfLongNames) {
  // The suffix pair turns "my file.tar.gz" into "my file.tgz", which becomes MYFILE.TGZ once the
  // blank is dropped. It is matched by case: "My.File.TAR.GZ" is not translated, so its inner dots
  // go and the base is cut to eight, giving MYFILETA.GZ.
  settings_.SuffixTranslations = {"tar.gz tgz"};
  const std::string cyrillic = "\x8F\xE0\xA8\xA2\xA5\xE2\x8C\xA8\xE0.txt";  // cp866 "ПриветМир.txt"
  const std::pair<std::string, std::string> cases[] = {
      {"readme.txt", "readme.txt"},  // already short: kept as it is
      {"FILE_1.Z", "FILE_1.Z"},
      {"my file.tar.gz", "MYFILE.TGZ"},
      {"My.File.TAR.GZ", "MYFILETA.GZ"},  // full extension not listed
      {"LongFileName.text", "LONGFILE.TEX"},
      {"a+b=c;d[1],x.zip", "ABCD1X.ZIP"},
      {"noextension-at-all", "NOEXTENS"},
      {"/srv/in/Long name.txt", "LONGNAME.TXT"},
      {"+++.lst", "_.LST"},
      {cyrillic, "PRIWETMI.TXT"},
      {"bad\r\nname.txt", "BADNAME.TXT"},
  };
  // None of these names has a file in the folder, so no counter appears. The "+++.lst" case shows
  // that a base with nothing usable left becomes "_", and the Cyrillic one that the cut to eight
  // comes after transliteration: PRIWETMIR loses its last letter.
  for (const auto& [long_name, expected] : cases) {
    EXPECT_EQ(MakeShortName(long_name, tmp_ / "files", settings_.SuffixTranslations), expected)
        << long_name;
  }
}

TEST_F(DeliverTest, ShortNameCounterOnClashWithAnotherFile) {
  settings_.SuffixTranslations = {"tar.gz tgz"};
  const std::string source = Put("in/my file.tar.gz", "new contents");
  // The same file under the candidate name is no clash.
  Put("same/MYFILE.TGZ", "new contents");
  // Works only because source is given as a full path: the contents can be compared with those of
  // the file already in the folder.
  EXPECT_EQ(MakeShortName(source, tmp_ / "same", settings_.SuffixTranslations), "MYFILE.TGZ");

  Put("files/MYFILE.TGZ", "other contents");
  EXPECT_EQ(MakeShortName(source, tmp_ / "files/", settings_.SuffixTranslations), "MYFILE~1.TGZ");
  Put("files/MYFILE~1.TGZ", "more contents");
  // The counter goes up past each name held by a different file: MYFILE.TGZ and MYFILE~1.TGZ both
  // differ from the source, so ~2 is the first free one.
  EXPECT_EQ(MakeShortName(source, tmp_ / "files/", settings_.SuffixTranslations), "MYFILE~2.TGZ");

  // The counter ends at the eighth character, or follows a short base.
  Put("files/LONGFILE.TXT", "x");
  // LONGFILE already has eight characters, so it is cut to LONGFI to make room for the two of
  // "~1". No file stands behind this bare name, so the waiting one cannot count as the same file.
  EXPECT_EQ(MakeShortName("LongFileName.txt", tmp_ / "files", settings_.SuffixTranslations),
            "LONGFI~1.TXT");
  Put("files/AB", "x");
  EXPECT_EQ(MakeShortName("a b", tmp_ / "files", settings_.SuffixTranslations), "AB~1");
  // Found without regard to case.
  Put("files/lowcase.txt", "x");
  // LOWCASE has seven characters, so it loses one: LOWCAS plus "~1" makes eight. The clash has to
  // be seen although the folder holds the name in lower case and the file system may tell the two
  // apart.
  EXPECT_EQ(MakeShortName("low case.txt", tmp_ / "files", settings_.SuffixTranslations),
            "LOWCAS~1.TXT");
}

TEST_F(DeliverTest, ValidShortNames) {
  const std::pair<const char*, bool> cases[] = {
      {"FILE.ZIP", true},      {"file.zip", true},
      {"12345678.123", true},  {"NOEXT", true},
      {"a~1!#.$%&", true},     {"123456789.ZIP", false},
      {"FILE.ZIPX", false},    {"FILE.", false},
      {".ZIP", false},         {"A.B.C", false},
      {"MY FILE.ZIP", false},  {"A+B.ZIP", false},
      {"DIR/FILE.ZIP", false}, {"", false},
      {"BAD\nNAME", false},
  };
  // Lower case is accepted, so a name can be valid without being in the form MakeShortName builds.
  // A dot needs text on both sides: "FILE." and ".ZIP" both fail.
  for (const auto& [name, valid] : cases) EXPECT_EQ(IsValidShortName(name), valid) << name;
}

TEST_F(DeliverTest, OutboundStoreMovesOrCopiesIntoPlace) {
  const std::string source = Put("in/FILE.ZIP", "contents one");
  const uint32_t crc = WholeFileCrc32(source);
  std::string used;
  // The false asks for a move, which is why the source must be gone afterwards.
  EXPECT_EQ(PlaceInOutbound(ctx_, source, crc, tmp_ / "files/FILE.ZIP", false, &used), kPlaceDone);
  EXPECT_EQ(used, tmp_ / "files/FILE.ZIP");
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(Slurp(used), "contents one");
  EXPECT_TRUE(LogHas("DEBUG: Checking for old file(s) with same name"));
  EXPECT_TRUE(LogHas("DEBUG: MoveFile( ) returned: 0 code 0"));

  // Copying a file onto itself is nothing to do.
  EXPECT_EQ(PlaceInOutbound(ctx_, used, crc, used, true, &used), kPlaceSameFile);
  EXPECT_EQ(used, tmp_ / "files/FILE.ZIP");

  // A missing source gives the copy's failure code (2 + errno * 256).
  EXPECT_EQ(PlaceInOutbound(ctx_, tmp_ / "in/GONE.ZIP", 0, tmp_ / "files/GONE.ZIP", true, &used),
            2 + ENOENT * 256);
  EXPECT_TRUE(LogHas("DEBUG: CopyFile( ) returned: 2 code " + IntToStr(ENOENT)));
  // The failed copy must not leave an empty or partial GONE.ZIP, which a later run would take for
  // a waiting file.
  EXPECT_EQ(ListTree(tmp_ / "files"), std::vector<std::string>{"FILE.ZIP"});
}

TEST_F(DeliverTest, OutboundStoreKeepsOneCopyOfTheSameFile) {
  const std::string waiting = Put("files/FILE.ZIP", "same contents");
  const std::string source = Put("in/FILE.ZIP", "same contents");
  std::string used;
  // The CRC of the source matches the waiting file, so the name is no clash and no folder is made.
  // It is still a move: the source goes away and one copy remains.
  EXPECT_EQ(PlaceInOutbound(ctx_, source, WholeFileCrc32(source), waiting, false, &used),
            kPlaceDone);
  EXPECT_EQ(used, waiting);
  EXPECT_EQ(ListTree(tmp_ / "files"), std::vector<std::string>{"FILE.ZIP"});
  EXPECT_FALSE(LogHas("Making temporary folder"));
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(Slurp(waiting), "same contents");
}

TEST_F(DeliverTest, OutboundStoreUsesFolderForAnotherFileOfTheSameName) {
  const std::string waiting = Put("files/FILE.ZIP", "first file, still waiting");
  const std::string source = Put("in/FILE.ZIP", "second file");
  std::string used;
  EXPECT_EQ(PlaceInOutbound(ctx_, source, WholeFileCrc32(source), waiting, false, &used),
            kPlaceDone);
  ASSERT_NE(used, waiting);
  // The path has the form files/<serial>.fld/FILE.ZIP: the folder lies directly in the store, and
  // the file keeps its name, which the link's TIC refers to.
  EXPECT_EQ(DirOf(ExtractDir(used)), tmp_ / "files/");
  EXPECT_EQ(ExtOf(ExtractDir(used)), "fld");
  EXPECT_EQ(FileNameOf(used), "FILE.ZIP");
  EXPECT_EQ(Slurp(used), "second file");
  EXPECT_EQ(Slurp(waiting), "first file, still waiting");
  EXPECT_TRUE(LogHas("DEBUG: Making temporary folder in outbound"));

  // A third one gets a folder of its own.
  const std::string third = Put("in/FILE.ZIP", "third file");
  std::string used3;
  EXPECT_EQ(PlaceInOutbound(ctx_, third, WholeFileCrc32(third), waiting, true, &used3), kPlaceDone);
  EXPECT_NE(ExtractDir(used3), ExtractDir(used));
  EXPECT_EQ(Slurp(used3), "third file");
}

TEST_F(DeliverTest, OutboundStoreTargetOutsideTheStore) {
  // A file stored in the base: the target names it, FILESPATH has no such
  // name, so the links get a copy in a folder of the store.
  const std::string stored = Put("base/FILE.ZIP", "stored");
  std::string used;
  // Source and target are the same path, yet the answer is not kPlaceSameFile: what decides is
  // whether FILESPATH holds the same file under that name, and here it does not.
  EXPECT_EQ(PlaceInOutbound(ctx_, stored, WholeFileCrc32(stored), stored, true, &used), kPlaceDone);
  EXPECT_EQ(ExtOf(ExtractDir(used)), "fld");
  EXPECT_EQ(Slurp(used), "stored");
  // With the same file waiting in FILESPATH under that name, the links get
  // the stored file itself.
  Put("files/FILE.ZIP", "stored");
  // With kPlaceSameFile, *used is the path in the base and not the one in FILESPATH, so a caller
  // must not assume that the path lies inside the store.
  EXPECT_EQ(PlaceInOutbound(ctx_, stored, WholeFileCrc32(stored), stored, true, &used),
            kPlaceSameFile);
  EXPECT_EQ(used, stored);
}

TEST_F(DeliverTest, FileboxCopyGoesThroughDotName) {
  RecordingEnv env;
  SetEnvForTesting(&env);
  const std::string source = Put("files/FILE.ZIP", "box contents");
  const NodeDef* tmail = AddNode("2:5020/1.0", kNodeTMail | kNodeHold);
  const NodeDef* personal = AddNode("2:5020/2.0", kNodeBinkley, tmp_ / "personal");
  fs::create_directories(tmp_ / "personal");
  FileEcho echo;

  EXPECT_EQ(PlaceFileInFilebox(ctx_, source, "FILE.ZIP", "", tmail, &echo), kBoxDone);
  // The box name is the address in base 32: zone 2 is "02", net 5020 is "4SS" (4 * 1024 + 28 * 32
  // + 28, with S standing for 28), node 1 is "001" and point 0 is "00". The H marks a hold link.
  const std::string box = tmp_ / "boxes/024SS001.00H/";
  EXPECT_EQ(ListTree(box), std::vector<std::string>{"FILE.ZIP"});
  EXPECT_EQ(Slurp(box + "FILE.ZIP"), "box contents");
  bool renamed = false;
  // Searches the whole list because other renames may be recorded as well. The temporary name has
  // to be in the box itself: a rename within one directory shows the file complete or not at all.
  for (const auto& [from, to] : env.renames) {
    if (from == box + ".FILE.ZIP.tmp" && to == box + "FILE.ZIP") renamed = true;
  }
  EXPECT_TRUE(renamed) << "the copy must appear in the box by a rename";
  // The log gives the final name, not the dot-name that the copy was written under.
  EXPECT_TRUE(LogHas("DEBUG: CopyFile( " + source + ", " + box + "FILE.ZIP ) returned 0"));
  EXPECT_TRUE(LogHas("DEBUG: PostBinkBSY( 2:5020/1.0 )"));
  EXPECT_TRUE(LogHas("DEBUG: RemovePostedBSY( 2:5020/1.0 )"));

  // A personal box wins over the Binkley flag.
  EXPECT_EQ(PlaceFileInFilebox(ctx_, source, "FILE.ZIP", "", personal, &echo), kBoxDone);
  EXPECT_EQ(Slurp(tmp_ / "personal/FILE.ZIP"), "box contents");
  EXPECT_TRUE(NoBusyFlags());
  // Net 5020 is hex 139c and node 2 is 0002, so this is where a flow file for the link would be.
  // Placing a file in a box must not make one.
  EXPECT_FALSE(fs::exists(tmp_ / "out/fidonet/139c0002.hlo"));
}

TEST_F(DeliverTest, FileboxFailures) {
  const std::string source = Put("files/FILE.ZIP", "box contents");
  const NodeDef* tmail = AddNode("2:5020/1.0", kNodeTMail | kNodeCrash);
  FileEcho echo;
  // The box of a crash link has no H at the end, unlike that of a hold link with the same address.
  const std::string box = tmp_ / "boxes/024SS001.00/";

  EXPECT_EQ(PlaceFileInFilebox(ctx_, source, "FILE.ZIP", "", nullptr, &echo), kBoxNoNode);

  // Busy: the flag of another program stays, the box gets nothing, and the
  // log says so as for a Binkley-style link.
  Put("out/fidonet/139c0001.bsy", "other");
  // The flag's text names no process, so it cannot be shown to be stale and has to be respected.
  EXPECT_EQ(PlaceFileInFilebox(ctx_, source, "FILE.ZIP", "", tmail, &echo), kBoxBusy);
  EXPECT_EQ(ListTree(box), std::vector<std::string>{});
  EXPECT_EQ(Slurp(tmp_ / "out/fidonet/139c0001.bsy"), "other");
  EXPECT_TRUE(LogHas("TOSS: Skipping busy node 2:5020/1.0"));
  fs::remove(tmp_ / "out/fidonet/139c0001.bsy");

  // A failed copy leaves nothing behind, and an older file stays.
  Put("boxes/024SS001.00/OLD.ZIP", "older");
  // The missing source is offered under the name of a file that waits in the box, so the test
  // would notice if that file were removed or emptied before the copy had succeeded.
  EXPECT_EQ(PlaceFileInFilebox(ctx_, tmp_ / "files/GONE.ZIP", "OLD.ZIP", "", tmail, &echo),
            kBoxCopyFailed);
  EXPECT_EQ(ListTree(box), std::vector<std::string>{"OLD.ZIP"});
  EXPECT_EQ(Slurp(box + "OLD.ZIP"), "older");
  // A name with a directory part never leaves the box.
  EXPECT_EQ(PlaceFileInFilebox(ctx_, source, "../../ESCAPE.ZIP", "", tmail, &echo), kBoxDone);
  EXPECT_TRUE(fs::exists(box + "ESCAPE.ZIP"));
  EXPECT_FALSE(fs::exists(tmp_ / "ESCAPE.ZIP"));
  EXPECT_TRUE(NoBusyFlags());
}

TEST_F(DeliverTest, BoxesNeverLoseAWaitingFileOfTheSameName) {
  const NodeDef* tmail = AddNode("2:5020/1.0", kNodeTMail | kNodeHold);
  const NodeDef* personal = AddNode("2:5020/2.0", kNodeBinkley, tmp_ / "personal/");
  // Sources contain "new", so a waiting file with "new" is the same file. With SAME.TXT "old" and
  // SAME~1.TXT "new", the first name is refused, the second matches, and no ~2 is made. LONGNAME
  // is cut to make room for the counter, while a name that is no short name keeps its full length
  // and gets "~1" before the extension.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> waiting;  // name, contents
    const char* placed;
  } kCases[] = {
      {"SAME.TXT", {}, "SAME.TXT"},
      {"SAME.TXT", {{"SAME.TXT", "new"}}, "SAME.TXT"},  // the same file: no second copy
      {"SAME.TXT", {{"SAME.TXT", "old"}}, "SAME~1.TXT"},
      {"SAME.TXT", {{"same.txt", "old"}}, "SAME~1.TXT"},
      {"SAME.TXT", {{"SAME.TXT", "old"}, {"SAME~1.TXT", "older"}}, "SAME~2.TXT"},
      {"SAME.TXT", {{"SAME.TXT", "old"}, {"SAME~1.TXT", "new"}}, "SAME~1.TXT"},
      {"LONGNAME.TXT", {{"LONGNAME.TXT", "old"}}, "LONGNA~1.TXT"},
      {"My Long File.zip", {{"My Long File.zip", "old"}}, "My Long File~1.zip"},
  };
  FileEcho echo;
  for (const NodeDef* node : {tmail, personal}) {
    const std::string box = node == tmail ? tmp_ / "boxes/024SS001.00H/" : tmp_ / "personal/";
    for (const auto& c : kCases) {
      SCOPED_TRACE(box + " " + c.name + " -> " + c.placed);
      // Starts each case with an empty box, since files left by the case before would change which
      // variant is free.
      fs::remove_all(box);
      fs::create_directories(box);
      for (const auto& [name, contents] : c.waiting)
        Put(fs::path(box).lexically_relative(tmp_.path()).string() + "/" + name, contents);
      const std::string source = Put(std::string("files/") + c.name, "new");
      std::string placed;
      ASSERT_EQ(PlaceFileInFilebox(ctx_, source, c.name, "", node, &echo, &placed), kBoxDone);
      EXPECT_EQ(placed, c.placed);
      EXPECT_EQ(Slurp(box + c.placed), "new");
      // Checks the waiting files after the delivery, including one that was taken as the same
      // file: its contents must be unchanged as well.
      for (const auto& [name, contents] : c.waiting) EXPECT_EQ(Slurp(box + name), contents) << name;
    }
  }

  // Delivered to the link, the TIC in the box names the copy the link got.
  fs::remove_all(tmp_ / "personal");
  Put("personal/SAME.TXT", "old");
  const std::string source = Put("files/SAME.TXT", "new");
  TicRecord tic = Tic("2:5020/2.0");
  tic.File = "SAME.TXT";
  // Takes the whole path for one link: the file goes into the box first, and the name it got there
  // then goes into the TIC.
  ASSERT_TRUE(DeliverToLink(ctx_, &tic, ctx_.tables.nodes.Find("2:5020/2.0"), echo, source,
                            "SAME.TXT", "SAME.TXT"));
  // Only the written TIC carries SAME~1.TXT. The caller's record keeps its own name, because the
  // renaming concerns this link alone and the record may serve for the next one.
  EXPECT_EQ(tic.File, "SAME.TXT");
  const std::vector<std::string> tics = Tics(tmp_ / "personal");
  ASSERT_EQ(tics.size(), 1u);
  TicRecord written;
  ASSERT_TRUE(ReadTic(tmp_ / ("personal/" + tics[0]), &written));
  EXPECT_EQ(written.File, "SAME~1.TXT");
  EXPECT_EQ(Slurp(tmp_ / "personal/SAME~1.TXT"), "new");
  EXPECT_EQ(Slurp(tmp_ / "personal/SAME.TXT"), "old");
  EXPECT_TRUE(NoBusyFlags());
}

TEST_F(DeliverTest, AttachWritesFlowLinesForEachFlavourPointAndZone) {
  const std::string source = Put("files/FILE.ZIP", "payload");
  struct Case {
    std::string address;
    uint32_t flags;
    std::string flow;  // below OUTBOUND
  };
  // The flavour picks the extension, and no flag at all means hold. Net and node are four hex
  // digits each: 3:100/200 gives 006400c8. A point gets a file of eight hex digits in its node's
  // .pnt directory, so point 5 of node 1 is 139c0001.pnt/00000005.
  const Case cases[] = {
      {"2:5020/1.0", kNodeHold, "fidonet/139c0001.hlo"},
      {"2:5020/2.0", kNodeNormal, "fidonet/139c0002.flo"},
      {"2:5020/3.0", kNodeDirect | kNodeBinkley, "fidonet/139c0003.dlo"},
      {"2:5020/4.0", kNodeImmediate, "fidonet/139c0004.ilo"},
      {"2:5020/1.5", kNodeCrash, "fidonet/139c0001.pnt/00000005.clo"},
      {"3:100/200.0", 0, "fidonet.003/006400c8.hlo"},
      {"3:100/200.7", kNodeCrash, "fidonet.003/006400c8.pnt/00000007.clo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const NodeDef* node = AddNode(c.address, c.flags);
    TicRecord tic = Tic(c.address);
    ASSERT_EQ(AttachFileToNode(ctx_, &tic, node, source), kAttachDone);
    ASSERT_EQ(DirOf(tic.TicPath), tmp_ / "tics/");
    EXPECT_EQ(Slurp(tic.TicPath), TicText(tic));
    // The file's line comes before the TIC's. The "^" tells the mailer to delete the TIC once it
    // is sent; the file has no mark, because other links may still need it in the store.
    EXPECT_EQ(Slurp(tmp_ / ("out/" + c.flow)), source + "\r\n" + "^" + tic.TicPath + "\r\n");
    EXPECT_TRUE(LogHas("TOSS: Attaching file to " + c.address));
    EXPECT_TRUE(NoBusyFlags());
  }
  // One TIC per case also shows that the names are unique, since a repeated name would have
  // overwritten an earlier TIC.
  EXPECT_EQ(Tics(tmp_ / "tics").size(), std::size(cases));
  // Point directories stay while they hold a flow file.
  EXPECT_TRUE(fs::is_directory(tmp_ / "out/fidonet/139c0001.pnt"));
}

TEST_F(DeliverTest, AttachAppendsToTheFlowFile) {
  const std::string first = Put("files/ONE.ZIP", "1");
  const std::string second = Put("files/TWO.ZIP", "2");
  const NodeDef* node = AddNode("2:5020/1.0", kNodeCrash);
  // A flow file another program wrote, in upper case.
  Put("out/fidonet/139C0001.CLO", "#/var/spool/other.pkt\r\n");
  TicRecord t1 = Tic("2:5020/1.0");
  TicRecord t2 = Tic("2:5020/1.0");
  ctx_.log = Logger("TOSS: ", false);
  ASSERT_EQ(AttachFileToNode(ctx_, &t1, node, first), kAttachDone);
  ASSERT_EQ(AttachFileToNode(ctx_, &t2, node, second), kAttachDone);
  EXPECT_NE(t1.TicPath, t2.TicPath);
  // The existing flow file is found without regard to case and appended to. A second one in lower
  // case would split the link's queue in two on a case-sensitive file system.
  EXPECT_EQ(Slurp(tmp_ / "out/fidonet/139C0001.CLO"), "#/var/spool/other.pkt\r\n" + first +
                                                          "\r\n^" + t1.TicPath + "\r\n" + second +
                                                          "\r\n^" + t2.TicPath + "\r\n");
  EXPECT_FALSE(fs::exists(tmp_ / "out/fidonet/139c0001.clo"));
}

TEST_F(DeliverTest, AttachWithoutTicsBoxesAndRelativePaths) {
  const std::string source = Put("files/FILE.ZIP", "payload");
  // -Z: the file only.
  const NodeDef* notic = AddNode("2:5020/1.0", kNodeNoTic);
  TicRecord tic = Tic("2:5020/1.0");
  // A link with -Z still gets its flow line, but without a "^" line, as there is no TIC to send.
  EXPECT_EQ(AttachFileToNode(ctx_, &tic, notic, source), kAttachDone);
  EXPECT_EQ(Slurp(tmp_ / "out/fidonet/139c0001.hlo"), source + "\r\n");
  EXPECT_TRUE(Tics(tmp_ / "tics").empty());

  // T-Mail box and personal box: the TIC goes into the box, no flow file.
  const NodeDef* tmail = AddNode("2:5020/2.0", kNodeTMail | kNodeDirect);
  tic = Tic("2:5020/2.0");
  EXPECT_EQ(AttachFileToNode(ctx_, &tic, tmail, source), kAttachDone);
  EXPECT_EQ(DirOf(tic.TicPath), tmp_ / "boxes/024SS002.00/");
  EXPECT_EQ(Slurp(tic.TicPath), TicText(tic));
  fs::create_directories(tmp_ / "pbox");
  // The doubled slash is deliberate: the TIC path must come out with a single one.
  const NodeDef* personal = AddNode("2:5020/3.0", kNodeCrash, tmp_ / "pbox//");
  tic = Tic("2:5020/3.0");
  EXPECT_EQ(AttachFileToNode(ctx_, &tic, personal, source), kAttachDone);
  EXPECT_EQ(DirOf(tic.TicPath), tmp_ / "pbox/");
  // The one flow file is left from the -Z link above; neither box link has added one.
  EXPECT_EQ(ListTree(tmp_ / "out/fidonet"), std::vector<std::string>{"139c0001.hlo"});
  EXPECT_TRUE(Tics(tmp_ / "tics").empty());

  // A relative source or TIC directory is written as an absolute path.
  const std::string cwd = CurrentDir();
  // The working directory belongs to the whole process, so the result is kept in rc and the
  // directory is restored before anything is checked.
  std::filesystem::current_path(tmp_.path());
  settings_.TICPath = "tics/";
  const NodeDef* rel = AddNode("2:5020/4.0", kNodeHold);
  tic = Tic("2:5020/4.0");
  const int rc = AttachFileToNode(ctx_, &tic, rel, "files/FILE.ZIP");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(rc, kAttachDone);
  // tic.TicPath stays relative, as TICPath was; only the line in the flow file is made absolute,
  // since the mailer may run in another directory.
  EXPECT_EQ(Slurp(tmp_ / "out/fidonet/139c0004.hlo"),
            source + "\r\n^" + tmp_.path() + "/" + tic.TicPath + "\r\n");
}

TEST_F(DeliverTest, AttachResultCodes) {
  const std::string source = Put("files/FILE.ZIP", "payload");
  const NodeDef* node = AddNode("2:5020/1.0", kNodeHold);
  const std::string flow = tmp_ / "out/fidonet/139c0001.hlo";

  EXPECT_EQ(AttachFileToNode(ctx_, nullptr, node, source), kAttachNoTic);
  TicRecord unknown = Tic("2:5020/1.0");
  unknown.Area = "NO.SUCH.AREA";
  EXPECT_EQ(AttachFileToNode(ctx_, &unknown, node, source), kAttachNoArea);

  // Busy: the other program's flag stays; no TIC, no flow line.
  Put("out/fidonet/139c0001.hlo", "/old/line\r\n");
  // The parent process is alive while the test runs and is not this process, so the flag can be
  // taken neither for a stale one nor for our own.
  const std::string holder = std::to_string(::getppid()) + "\n";  // a live process
  Put("out/fidonet/139c0001.bsy", holder);
  TicRecord tic = Tic("2:5020/1.0");
  EXPECT_EQ(AttachFileToNode(ctx_, &tic, node, source), kAttachBusy);
  EXPECT_TRUE(LogHas("TOSS: Skipping busy node 2:5020/1.0"));
  EXPECT_EQ(Slurp(flow), "/old/line\r\n");
  EXPECT_EQ(Slurp(tmp_ / "out/fidonet/139c0001.bsy"), holder);
  EXPECT_TRUE(Tics(tmp_ / "tics").empty());
  fs::remove(tmp_ / "out/fidonet/139c0001.bsy");

  // The TIC cannot be written: no flow line, flag removed.
  settings_.TICPath = tmp_ / "missing/";
  EXPECT_EQ(AttachFileToNode(ctx_, &tic, node, source), kAttachTicFailed);
  EXPECT_EQ(Slurp(flow), "/old/line\r\n");
  EXPECT_TRUE(NoBusyFlags());
  settings_.TICPath = tmp_ / "tics/";

  // The flow file cannot be opened: the TIC just written is gone again.
  const NodeDef* crash = AddNode("2:5020/2.0", kNodeCrash);
  // A directory in the place of the flow file makes the open fail even for root, which missing
  // permissions would not.
  fs::create_directories(tmp_ / "out/fidonet/139c0002.clo");
  EXPECT_EQ(AttachFileToNode(ctx_, &tic, crash, source), kAttachFlowOpenFailed);
  EXPECT_TRUE(Tics(tmp_ / "tics").empty());
  EXPECT_TRUE(NoBusyFlags());

  // A write error on the flow file: no TIC left to name a file nobody sends.
  RecordingEnv env;
  // Hits the flow file alone: the TIC ends in ".tic" and is written normally, so the test can see
  // that it is removed afterwards.
  env.fail_suffix = ".hlo";
  SetEnvForTesting(&env);
  EXPECT_EQ(AttachFileToNode(ctx_, &tic, node, source), kAttachFlowWriteFailed);
  SetEnvForTesting(nullptr);
  EXPECT_TRUE(Tics(tmp_ / "tics").empty());
  EXPECT_TRUE(NoBusyFlags());
  EXPECT_TRUE(LogHas("TOSS: ERROR! Cannot write flow file " + flow + ", error " +
                     std::to_string(ENOSPC) + " (" + std::strerror(ENOSPC) + ")"));
  // The write failed before a byte got through, so the line that was there must still stand alone.
  EXPECT_EQ(Slurp(flow), "/old/line\r\n");

  // A line break in the source would add a line of its own to the flow file.
  EXPECT_EQ(AttachFileToNode(ctx_, &tic, node, tmp_ / "files/X\n^/etc/passwd"),
            kAttachFlowWriteFailed);
  EXPECT_EQ(Slurp(flow), "/old/line\r\n");
  EXPECT_TRUE(Tics(tmp_ / "tics").empty());
}

TEST_F(DeliverTest, DelayFileOfAWaitingCopyWritesOnlyTheTic) {
  const std::string source = Put("files/FILE.ZIP", "payload");
  const NodeDef* node = AddNode("2:5020/1.0", kNodeHold);
  TicRecord tic = Tic("2:5020/1.0");
  EXPECT_EQ(DelayFile(ctx_, source, "FILE.ZIP", "", &tic, node), DelayResult::kDone);
  // DelayFile sets Delayed only for the TIC it writes. A value left in the record would turn up in
  // the TICs of the links that follow.
  EXPECT_TRUE(tic.Delayed.empty());
  const std::vector<std::string> tics = Tics(tmp_ / "delayed");
  ASSERT_EQ(tics.size(), 1u);
  const std::string text = Slurp(tmp_ / ("delayed/" + tics[0]));
  // Searching backwards from position 0 can match only at the start, so this tests that Delayed is
  // the very first line.
  EXPECT_EQ(text.rfind("Delayed " + source + "\r\n", 0), 0u) << text;
  EXPECT_EQ(ListTree(tmp_ / "files"), std::vector<std::string>{"FILE.ZIP"});
  EXPECT_TRUE(LogHas("DEBUG: Delaying file, try #0"));
  EXPECT_FALSE(LogHas("CopyFile("));

  TicRecord back;
  ASSERT_TRUE(ReadTic(tmp_ / ("delayed/" + tics[0]), &back));
  EXPECT_EQ(back.Delayed, source);
  EXPECT_EQ(back.To, "2:5020/1.0");
}

TEST_F(DeliverTest, DelayFileCopiesIntoTheStore) {
  const std::string source = Put("base/FILE.ZIP", "from the base");
  const NodeDef* node = AddNode("2:5020/1.0", kNodeHold);
  TicRecord tic = Tic("2:5020/1.0");
  // The source lies outside FILESPATH, so it is copied and the TIC names the copy, which does not
  // depend on the file in the base staying there.
  EXPECT_EQ(DelayFile(ctx_, source, "FILE.ZIP", "", &tic, node), DelayResult::kDone);
  EXPECT_EQ(Slurp(tmp_ / "files/FILE.ZIP"), "from the base");
  EXPECT_TRUE(
      LogHas("DEBUG: CopyFile( " + source + ", " + tmp_ / "files/FILE.ZIP" + " ) returned 0"));
  TicRecord back;
  ASSERT_TRUE(ReadTic(tmp_ / ("delayed/" + Tics(tmp_ / "delayed")[0]), &back));
  EXPECT_EQ(back.Delayed, tmp_ / "files/FILE.ZIP");

  // Another file of that name waits for other links: it is not replaced.
  const std::string other = Put("base2/FILE.ZIP", "a different file");
  TicRecord tic2 = Tic("2:5020/1.0");
  EXPECT_EQ(DelayFile(ctx_, other, "FILE.ZIP", "", &tic2, node), DelayResult::kDone);
  EXPECT_EQ(Slurp(tmp_ / "files/FILE.ZIP"), "from the base");
  std::string delayed_other;
  // The order of the two TIC names is not relied on: the new one is known by a Delayed path that
  // differs from the first.
  for (const std::string& name : Tics(tmp_ / "delayed")) {
    TicRecord t;
    ASSERT_TRUE(ReadTic(tmp_ / ("delayed/" + name), &t));
    if (t.Delayed != back.Delayed) delayed_other = t.Delayed;
  }
  // The clash is solved as in PlaceInOutbound, by a .fld folder, so the first TIC still points at
  // its own file.
  EXPECT_EQ(ExtOf(ExtractDir(delayed_other)), "fld");
  EXPECT_EQ(Slurp(delayed_other), "a different file");
}

TEST_F(DeliverTest, DelayFileResultCodes) {
  const std::string source = Put("files/FILE.ZIP", "payload");
  const NodeDef* node = AddNode("2:5020/1.0", kNodeHold);
  TicRecord tic = Tic("2:5020/1.0");
  EXPECT_EQ(DelayFile(ctx_, source, "FILE.ZIP", "", nullptr, node), DelayResult::kNoTic);
  EXPECT_EQ(DelayFile(ctx_, source, "FILE.ZIP", "", &tic, nullptr), DelayResult::kNoNode);

  // Three failed tries, one second apart.
  settings_.DelayedPath = tmp_ / "missing/";
  EXPECT_EQ(DelayFile(ctx_, source, "FILE.ZIP", "", &tic, node), DelayResult::kFailed);
  EXPECT_TRUE(tic.Delayed.empty());
  // Tries are numbered from 0, so the three are #0, #1 and #2. The waits between them make this a
  // slow test.
  EXPECT_EQ(LogCount("DEBUG: Delaying file, try #"), 3);
  EXPECT_TRUE(LogHas("DEBUG: Delaying file, try #2"));
  EXPECT_TRUE(LogHas("TOSS: ERROR! Cannot store file " + source +
                     " to delayed folder, tried 3 times! What's wrong?!"));
  EXPECT_FALSE(fs::exists(tmp_ / "missing"));
}

TEST_F(DeliverTest, StaleFlagIsTakenOverAndAFailedFlagIsNotCalledBusy) {
  const std::string source = Put("files/FILE.ZIP", "payload");
  const NodeDef* node = AddNode("2:5020/1.0", kNodeHold);
  // The flag of a run of ours that was killed: its process is gone.
  const pid_t gone = ::fork();
  // The child ends with _exit so that it neither runs the parent's exit handlers nor writes out
  // its buffers a second time. The wait that follows matters too: until it is reaped, a dead child
  // still holds its process number and would look alive.
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string own = OwnBusyFlagText();
  // Replaces only the first line of our own flag text, the process number, and keeps the rest, so
  // the flag looks as if an earlier run on this host had left it.
  Put("out/fidonet/139c0001.bsy", std::to_string(gone) + own.substr(own.find('\n')));
  TicRecord tic = Tic("2:5020/1.0");
  EXPECT_EQ(AttachFileToNode(ctx_, &tic, node, source), kAttachDone);
  EXPECT_TRUE(LogHas("TOSS: Removed stale busy flag " + tmp_ / "out/fidonet/139c0001.bsy" +
                     " (process " + std::to_string(gone) + " is gone)"));
  EXPECT_FALSE(LogHas("Skipping busy node"));
  EXPECT_TRUE(NoBusyFlags());

  // An outbound where no flag can be made says why, and not "busy".
  fs::remove_all(tmp_ / "out");
  Put("out", "a file where the outbound should be");
  tic = Tic("2:5020/1.0");
  // The code is kAttachBusy here too, so the result alone does not tell a held flag from one that
  // could not be made; only the log does.
  EXPECT_EQ(AttachFileToNode(ctx_, &tic, node, source), kAttachBusy);
  EXPECT_TRUE(LogHas("TOSS: ERROR! Cannot post BSY " + tmp_ / "out/fidonet/139c0001.bsy" +
                     ", error 20 (Not a directory)"))
      << Slurp(log_);
  EXPECT_FALSE(LogHas("Skipping busy node"));
}

TEST_F(DeliverTest, TicsCarryingPasswordsAreNotReadableByOthers) {
  // A fixed mask makes the outcome independent of the user's own. With 022, a file created with
  // mode 0666 would end up as 0644 and be readable by others, so the 0640 expected below must come
  // from the delivery code.
  const mode_t old_mask = ::umask(022);
  const std::string source = Put("files/FILE.ZIP", "payload");
  TicRecord tic = Tic("2:5020/1.0");
  ASSERT_EQ(AttachFileToNode(ctx_, &tic, AddNode("2:5020/1.0", kNodeHold), source), kAttachDone);
  TicRecord boxed = Tic("2:5020/3.0");
  fs::create_directories(tmp_ / "pbox");
  ASSERT_EQ(
      AttachFileToNode(ctx_, &boxed, AddNode("2:5020/3.0", kNodeHold, tmp_ / "pbox/"), source),
      kAttachDone);
  TicRecord delayed = Tic("2:5020/1.0");
  ASSERT_EQ(DelayFile(ctx_, source, "FILE.ZIP", "", &delayed, ctx_.tables.nodes.Find("2:5020/1.0")),
            DelayResult::kDone);
  ::umask(old_mask);
  std::vector<std::string> written = {tic.TicPath, boxed.TicPath};
  for (const std::string& n : Tics(tmp_ / "delayed")) written.push_back(tmp_ / "delayed" + "/" + n);
  // One TIC for each place they are written to: TICPath, a personal box and DELAYEDPATH.
  ASSERT_EQ(written.size(), 3u);
  for (const std::string& path : written) {
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask strips the file type bits. What remains is read and write for the owner, read for
    // the group and nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0640u) << path;
  }
}

}  // namespace
}  // namespace corvel
