/*
 * Runs RetossDelayed on a real directory tree and checks what it leaves on disk and in the log.
 * The fixture sets up an outbound, one file echo, a DEFAULT node and a stored FILE.ZIP. Most tests
 * create their waiting TIC through DelayFile, so writing and rereading the Delayed line are
 * exercised together, then retoss it and look at the flow files, boxes and remaining TICs. Link
 * settings come from the node table at retoss time, so a test that needs special ones inserts the
 * node itself.
 */
#include "files/delayed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "config/areas.h"
#include "config/nodes.h"
#include "config/settings.h"
#include "config/test_tables.h"
#include "core/log.h"
#include "files/deliver.h"
#include "ftn/tic.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"
#include "store/run_context.h"
#include "store/serial.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

class DelayedTest : public testing::Test {
 protected:
  RunContext ctx_;
  // Refers into ctx_, so it has to be declared after it.
  Settings& settings_ = ctx_.tables.settings;
  void SetUp() override {
    ResetRunDefaults();
    ctx_.serials = SerialState();
    settings_.Outbound = tmp_ / "out/";
    settings_.TICPath = tmp_ / "tics/";
    settings_.FilesPath = tmp_ / "files/";
    settings_.DelayedPath = tmp_ / "delayed/";
    settings_.MsgIdSeq = tmp_ / "msgidseq";
    // Zone 2 belongs to this domain, which is why the expected flow files lie in out/fidonet.
    settings_.Domains = {{"fidonet", "fidonet", {2}}};
    for (const char* d : {"out", "tics", "files", "delayed"}) fs::create_directories(tmp_ / d);
    ctx_.tables.nodes.Clear();
    NodeDef def;
    def.Address = "DEFAULT";
    // Crash differs from the hold flag that Delay uses by default, so a .clo file shows that
    // DEFAULT was applied.
    def.Flags = kNodeCrash;
    ctx_.tables.nodes.Insert(def);
    ctx_.tables.areas.Areas.Clear();
    FileEcho echo;
    // Must equal the area in the TICs from Delay, or AttachFileToNode finds no echo and refuses
    // them.
    echo.Tag = "TEST.FILES";
    ctx_.tables.areas.Areas.Insert(echo);
    // Lies under FilesPath, so DelayFile makes no copy and the Delayed line names this very path.
    file_ = tmp_ / "files/FILE.ZIP";
    tmp_.Put("files/FILE.ZIP", "payload");
    log_ = tmp_ / "corvel.log";
    ASSERT_EQ(OpenLogFile(log_), "");
    // The DEBUG lines are written at level 3 and would be missing from the log below it.
    SetLogLevel(3);
    ctx_.log = Logger("TOSS: ", false);
  }
  void TearDown() override {
    // Busy flags and the log are released here, before the temporary directory is destroyed with
    // the fixture.
    RemoveHeldBusyFlags();
    SetLogLevel(0);
    CloseLogFile();
    ctx_.tables.nodes.Clear();
    ctx_.tables.areas.Areas.Clear();
  }

  // A delayed TIC as DelayFile writes it; returns its name.
  std::string Delay(const std::string& to, uint32_t flags = kNodeHold) {
    // This node serves the DelayFile call only and is not put in the table; RetossDelayed looks
    // the link up again by the address in the TIC.
    NodeDef node;
    node.Address = to;
    node.Flags = flags;
    TicRecord tic = NewTic("", "TEST.FILES", "", "FILE.ZIP", "short", "", "", "2:5020/100.0", to,
                           "2:5020/100.0", "1234ABCD", "PW", "line one\rline two\r", false);
    // The TIC gets a freshly drawn name, so it is found by comparing listings from before and
    // after. This also works when one test delays several files.
    const std::vector<std::string> before = ListNames(tmp_ / "delayed");
    EXPECT_EQ(DelayFile(ctx_, file_, "FILE.ZIP", "", &tic, &node), DelayResult::kDone);
    for (const std::string& name : ListNames(tmp_ / "delayed")) {
      if (std::find(before.begin(), before.end(), name) == before.end()) return name;
    }
    return "";
  }
  std::string Log() const { return Slurp(log_); }
  bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }

  TempDir tmp_;
  std::string file_;
  std::string log_;
};

// Three line breaks stand for the debug line, the empty line and the search line; a fourth would
// mean that something was processed.
TEST_F(DelayedTest, NothingDelayedGivesOnlyTheStartLines) {
  RetossDelayed(ctx_);
  const std::string log = Log();
  EXPECT_NE(log.find("DEBUG: RetossDelayed( )\n"), std::string::npos);
  EXPECT_NE(log.find("TOSS: \n"), std::string::npos);
  EXPECT_NE(log.find("TOSS: Searching for delayed files...\n"), std::string::npos);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
}

// The Delayed line is for the waiting TIC only, so RetossDelayed clears it before the new TIC is
// written. The description is split at its carriage returns into two Ldesc lines because the node
// has kNodeAdvancedTic.
TEST_F(DelayedTest, RetryDeliversWithoutDelayedLine) {
  ctx_.tables.nodes.Insert([] {
    NodeDef n;
    n.Address = "2:5020/1.0";
    n.Flags = kNodeHold | kNodeAdvancedTic;  // +V: Ldesc lines
    return n;
  }());
  const std::string name = Delay("2:5020/1.0");
  ASSERT_FALSE(name.empty());
  ctx_.log = Logger("TOSS: ", true);
  RetossDelayed(ctx_);

  EXPECT_TRUE(LogHas("TOSS: Retossed " + name + " to 2:5020/1.0"));
  EXPECT_TRUE(ListNames(tmp_ / "delayed").empty());
  const std::vector<std::string> tics = ListNames(tmp_ / "tics");
  ASSERT_EQ(tics.size(), 1u);
  const std::string text = Slurp(tmp_ / ("tics/" + tics[0]));
  EXPECT_EQ(text.find("Delayed"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nLdesc line one\r\nLdesc line two\r\n"), std::string::npos) << text;
  // The name is net and node in hexadecimal, 5020 = 139c and 1 = 0001, with h for hold. The stored
  // file has no mark, while the TIC line begins with '^'.
  EXPECT_EQ(Slurp(tmp_ / "out/fidonet/139c0001.hlo"),
            file_ + "\r\n^" + tmp_ / ("tics/" + tics[0]) + "\r\n");
}

// For a box link the attach step writes only the TIC, so the file must have been placed
// beforehand. One link uses a TMail box and the other a personal directory, and both must end up
// with the same pair.
TEST_F(DelayedTest, BoxLinksGetTheFileAsWellAsTheTic) {
  settings_.FileBoxes = tmp_ / "boxes/";
  fs::create_directories(tmp_ / "boxes");
  fs::create_directories(tmp_ / "personal");
  ctx_.tables.nodes.Insert([] {
    NodeDef n;
    n.Address = "2:5020/1.0";
    n.Flags = kNodeHold | kNodeTMail;
    return n;
  }());
  ctx_.tables.nodes.Insert([&] {
    NodeDef n;
    n.Address = "2:5020/2.0";
    n.PersonalBox = tmp_ / "personal/";
    return n;
  }());
  const std::string tmail = Delay("2:5020/1.0");
  const std::string personal = Delay("2:5020/2.0");
  RetossDelayed(ctx_);

  EXPECT_TRUE(LogHas("Retossed " + tmail + " to 2:5020/1.0"));
  EXPECT_TRUE(LogHas("Retossed " + personal + " to 2:5020/2.0"));
  EXPECT_TRUE(ListNames(tmp_ / "delayed").empty());
  // In the TMail name, 4SS is net 5020 in base 32 (4 * 1024 + 28 * 32 + 28), and the final H comes
  // from the hold flag.
  for (const std::string& box : {tmp_ / "boxes/024SS001.00H", tmp_ / "personal"}) {
    SCOPED_TRACE(box);
    const std::vector<std::string> names = ListNames(box);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "FILE.ZIP");
    EXPECT_EQ(Slurp(box + "/FILE.ZIP"), "payload");
    EXPECT_EQ(names[1].substr(names[1].size() - 4), ".tic");
  }
}

// The box holds different content under the wanted name, so FreeBoxName tries the first counter:
// FILE plus ~1 fits in eight characters and gives FILE~1.ZIP.
TEST_F(DelayedTest, RetryNeverCopiesOverANewerFileInTheBox) {
  fs::create_directories(tmp_ / "personal");
  ctx_.tables.nodes.Insert([&] {
    NodeDef n;
    n.Address = "2:5020/2.0";
    n.PersonalBox = tmp_ / "personal/";
    return n;
  }());
  const std::string name = Delay("2:5020/2.0");
  // Meanwhile a newer FILE.ZIP reached the box.
  tmp_.Put("personal/FILE.ZIP", "newer");
  RetossDelayed(ctx_);

  EXPECT_TRUE(LogHas("Retossed " + name + " to 2:5020/2.0"));
  EXPECT_EQ(Slurp(tmp_ / "personal/FILE.ZIP"), "newer");
  EXPECT_EQ(Slurp(tmp_ / "personal/FILE~1.ZIP"), "payload");
  const std::vector<std::string> names = ListNames(tmp_ / "personal");
  ASSERT_EQ(names.size(), 3u);
  TicRecord tic;
  ASSERT_TRUE(ReadTic(tmp_ / ("personal/" + names[2]), &tic));
  // The TIC has to carry the name used in the box, or it would describe the newer file.
  EXPECT_EQ(tic.File, "FILE~1.ZIP");
}

// The link is absent from the table at first. NodeFor copies DEFAULT under the TIC's address, and
// that copy can be found afterwards.
TEST_F(DelayedTest, UnknownLinkGetsTheDefaultSettings) {
  const std::string name = Delay("2:5020/9.0");
  ASSERT_EQ(ctx_.tables.nodes.Find("2:5020/9.0"), nullptr);
  RetossDelayed(ctx_);
  // DEFAULT has +C: a crash flow file.
  EXPECT_TRUE(fs::exists(tmp_ / "out/fidonet/139c0009.clo"));
  EXPECT_TRUE(LogHas("Retossed " + name + " to 2:5020/9.0"));
  const NodeDef* added = ctx_.tables.nodes.Find("2:5020/9.0");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->Flags, kNodeCrash);
  // The added definition lasts for this run only and must not mark the table as changed.
  EXPECT_FALSE(ctx_.tables.nodes.Changed);
}

// A flag made by someone else blocks the link. The TIC stays without an error and the foreign flag
// keeps its content.
TEST_F(DelayedTest, BusyLinkKeepsItsTicSilentlyUntilFree) {
  const std::string name = Delay("2:5020/1.0");
  tmp_.Put("out/fidonet/139c0001.bsy", "mailer");
  RetossDelayed(ctx_);
  EXPECT_EQ(ListNames(tmp_ / "delayed"), std::vector<std::string>{name});
  EXPECT_FALSE(LogHas("Retossed"));
  EXPECT_FALSE(LogHas("ERROR!"));
  EXPECT_EQ(Slurp(tmp_ / "out/fidonet/139c0001.bsy"), "mailer");

  fs::remove(tmp_ / "out/fidonet/139c0001.bsy");
  // The second run can deliver because the Delayed field was cleared only in memory; the waiting
  // TIC on disk still has it.
  RetossDelayed(ctx_);
  EXPECT_TRUE(LogHas("Retossed " + name + " to 2:5020/1.0"));
  EXPECT_TRUE(ListNames(tmp_ / "delayed").empty());
}

// The first TIC is refused before any attach and the second by AttachFileToNode, while the text
// file does not match the TIC extension. The upper-case .TIC shows that the search ignores case.
TEST_F(DelayedTest, BrokenTicsStayWithAnError) {
  // No Delayed line.
  tmp_.Put("delayed/cv000001.tic", "Area TEST.FILES\r\nFile FILE.ZIP\r\nTo 2:5020/1.0\r\n");
  // An echo that is not defined any more: AttachFileToNode gives 2.
  tmp_.Put("delayed/cv000002.TIC",
           "Delayed " + file_ + "\r\nArea GONE.AREA\r\nFile FILE.ZIP\r\nTo 2:5020/1.0\r\n");
  // Not a TIC.
  tmp_.Put("delayed/notes.txt", "Delayed " + file_ + "\r\n");
  RetossDelayed(ctx_);
  EXPECT_TRUE(LogHas("TOSS: ERROR! Cannot retoss this TIC: Delayed field was not found"));
  EXPECT_TRUE(LogHas("TOSS: ERROR! Cannot resend file cv000002.TIC, error 2"));
  EXPECT_EQ(ListNames(tmp_ / "delayed"),
            (std::vector<std::string>{"cv000001.tic", "cv000002.TIC", "notes.txt"}));
  // Both refusals happen before a TIC is placed, so nothing may appear here.
  EXPECT_TRUE(ListNames(tmp_ / "tics").empty());
  EXPECT_FALSE(fs::exists(tmp_ / "out/fidonet/139c0001.hlo"));
}

}  // namespace
}  // namespace corvel
