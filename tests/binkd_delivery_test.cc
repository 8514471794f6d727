// Acceptance with a real mailer: what AttachFileToNode puts into the
// Binkley-style outbound is sent by binkd (two instances on loopback, driven
// by the partners' binkd_roundtrip.sh), and binkd respects our busy flags.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/areas.h"
#include "config/nodes.h"
#include "config/settings.h"
#include "config/test_tables.h"
#include "core/log.h"
#include "core/strutil.h"
#include "files/deliver.h"
#include "ftn/tic.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"
#include "scenario_support.h"
#include "store/run_context.h"
#include "store/serial.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// Queues files for a link with AttachFileToNode and lets binkd deliver them, then compares what
// arrives with what was queued. The fixture sets up the outbound, the node table and one echo; a
// test adds a node, builds a TIC record, attaches the file and calls Send. The flow file joins the
// two sides, and a busy flag beside it must hold both of them back.
constexpr char kOurAddress[] = "2:5020/100";

// Returns paths relative to dir. Through the error code, a directory that cannot be opened gives
// an empty list and no exception.
std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
    if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir).string());
  }
  return names;
}

class BinkdDeliveryTest : public testing::Test {
 protected:
  RunContext ctx_;
  // Refers into ctx_, which therefore has to be declared first.
  Settings& settings_ = ctx_.tables.settings;
  void SetUp() override {
    ctx_.log = Logger("", false);
    script_ = FindPartnerScript("binkd_roundtrip.sh");
    // A fatal failure in SetUp keeps the test body from running, so a missing script or mailer is
    // reported here and not as a failed delivery.
    ASSERT_FALSE(script_.empty())
        << "binkd_roundtrip.sh not found: set CORVEL_PARTNERS to the partners directory";
    ASSERT_FALSE(FindProgram("binkd").empty())
        << "binkd is not installed (apt-get install binkd); this acceptance test needs it";

    ResetRunDefaults();
    ctx_.serials = SerialState();
    settings_.Outbound = tmp_ / "outbound/";
    settings_.TICPath = tmp_ / "tics/";
    settings_.FilesPath = tmp_ / "files/";
    settings_.MsgIdSeq = tmp_ / "msgidseq";
    settings_.DefaultDomain = "fidonet";
    // Zone 2 belongs to the domain and uses outbound/fidonet itself; zone 3 is not listed, and its
    // flow files are expected in fidonet.003.
    settings_.Domains = {{"fidonet", "fidonet", {2}}};
    // Just the main outbound is made here. The zone and point directories that the cases expect
    // are not prepared.
    for (const char* d : {"outbound/fidonet", "tics", "files"}) fs::create_directories(tmp_ / d);
    ctx_.tables.nodes.Clear();
    ctx_.tables.areas.Areas.Clear();
    FileEcho echo;
    echo.Tag = "BINKD.TEST";
    ctx_.tables.areas.Areas.Insert(echo);
  }
  void TearDown() override {
    // The temporary directory still exists at this point, because the members are destroyed after
    // TearDown.
    RemoveHeldBusyFlags();
    ctx_.tables.nodes.Clear();
    ctx_.tables.areas.Areas.Clear();
  }

  const NodeDef* AddNode(const std::string& address, uint32_t flags) {
    NodeDef n;
    n.Address = address;
    // The Binkley flag is added for every node, so callers pass just the hold or crash flavour.
    n.Flags = flags | kNodeBinkley;
    return ctx_.tables.nodes.Insert(n);
  }
  // kOurAddress has no point, as binkd is given it, so ".0" is appended for the TIC fields.
  TicRecord Tic(const std::string& to, const std::string& file) const {
    return NewTic("", "BINKD.TEST", "binkd delivery", file, "A file for binkd", "", "",
                  std::string(kOurAddress) + ".0", to, std::string(kOurAddress) + ".0", "00000000",
                  "PW", "", false);
  }
  // Sends what waits for link; the link's secure inbound is inbound.
  Outcome Send(const std::string& link, const std::string& inbound, bool expect_busy) {
    std::vector<std::string> args = {"-a", kOurAddress, "-b", link, "-z", "2"};
    // The switch tells the script that a busy link is the expected outcome of this run.
    if (expect_busy) args.push_back("-B");
    args.push_back(tmp_ / "outbound/fidonet");
    args.push_back(inbound);
    return RunIn("", script_, args);
  }
  // Searches the whole outbound, so flags in zone and point directories are found too.
  bool NoBusyFlags() const {
    for (const std::string& f : FilesBelow(tmp_ / "outbound")) {
      if (f.find(".bsy") != std::string::npos) return false;
    }
    return true;
  }

  std::string script_;
  TempDir tmp_;
};

TEST_F(BinkdDeliveryTest, LinkReceivesFileAndTic) {
  struct Case {
    std::string link;  // as binkd writes it
    std::string address;
    uint32_t flags;
    std::string flow;  // below OUTBOUND
  };
  // The flow name is net and node as four hex digits each: 5020 is 139c and 1000 is 03e8. A point
  // gets its own file in a .pnt directory, and hold or crash decides between .hlo and .clo.
  const Case cases[] = {
      {"2:5020/1000", "2:5020/1000.0", kNodeHold, "fidonet/139c03e8.hlo"},
      {"2:5020/1000.5", "2:5020/1000.5", kNodeCrash, "fidonet/139c03e8.pnt/00000005.clo"},
      {"3:100/200", "3:100/200.0", kNodeCrash, "fidonet.003/006400c8.clo"},
      {"3:100/200.7", "3:100/200.7", kNodeHold, "fidonet.003/006400c8.pnt/00000007.hlo"},
  };
  unsigned seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const std::string name = "FILE" + std::to_string(seed) + ".ZIP";
    // The seed changes both length and content, so a file delivered in the wrong case would not
    // match.
    const std::string payload = Payload(150000 + seed, seed);
    ++seed;
    tmp_.Put("files/" + name, payload);
    const NodeDef* node = AddNode(c.address, c.flags);
    TicRecord tic = Tic(c.address, name);
    ASSERT_EQ(AttachFileToNode(ctx_, &tic, node, tmp_ / ("files/" + name)), kAttachDone);
    // The text is read now because the TIC is deleted once it has been sent.
    const std::string tic_text = Slurp(tic.TicPath);
    // The file is listed by its plain path and the TIC with "^", which asks the mailer to delete
    // it after sending. The comparison covers the whole flow file, so extra entries would fail.
    ASSERT_EQ(Slurp(tmp_ / ("outbound/" + c.flow)),
              tmp_ / ("files/" + name) + "\r\n^" + tic.TicPath + "\r\n");

    // The seed has already been raised, so FILE1.ZIP arrives in inbound-2.
    const std::string inbound = tmp_ / ("inbound-" + std::to_string(seed));
    const Outcome r = Send(c.link, inbound, false);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Slurp(inbound + "/" + name), payload);
    EXPECT_EQ(Slurp(inbound + "/" + FileNameOf(tic.TicPath)), tic_text);
    // The TIC went with "^", the file stays for the other links.
    EXPECT_FALSE(fs::exists(tic.TicPath));
    EXPECT_EQ(Slurp(tmp_ / ("files/" + name)), payload);
    EXPECT_TRUE(NoBusyFlags());
  }
}

TEST_F(BinkdDeliveryTest, BusyFlagStopsUsAndBinkd) {
  const std::string link = "2:5020/1000";
  const NodeDef* node = AddNode("2:5020/1000.0", kNodeHold);
  const std::string first = Payload(20000, 7);
  tmp_.Put("files/FIRST.ZIP", first);
  TicRecord tic = Tic("2:5020/1000.0", "FIRST.ZIP");
  ASSERT_EQ(AttachFileToNode(ctx_, &tic, node, tmp_ / "files/FIRST.ZIP"), kAttachDone);
  const std::string flow = tmp_ / "outbound/fidonet/139c03e8.hlo";
  // Kept to show that the refused attach below adds nothing to the flow file.
  const std::string flow_text = Slurp(flow);

  // Another program holds the link: we change nothing, binkd sends nothing.
  const std::string flag = tmp_ / "outbound/fidonet/139c03e8.bsy";
  // (a live process: a flag of one that has ended would be stale)
  const std::string holder = std::to_string(::getppid()) + "\n";
  tmp_.Put("outbound/fidonet/139c03e8.bsy", holder);
  tmp_.Put("files/SECOND.ZIP", "second");
  TicRecord busy = Tic("2:5020/1000.0", "SECOND.ZIP");
  EXPECT_EQ(AttachFileToNode(ctx_, &busy, node, tmp_ / "files/SECOND.ZIP"), kAttachBusy);
  EXPECT_EQ(Slurp(flow), flow_text);
  // The TIC of the first file must be the only one, so the refused attach may not leave its own
  // behind.
  EXPECT_EQ(FilesBelow(tmp_ / "tics"), std::vector<std::string>{FileNameOf(tic.TicPath)});
  // A flag held by another program must be neither removed nor overwritten, by us here or by binkd
  // below.
  EXPECT_EQ(Slurp(flag), holder);

  const Outcome skipped = Send(link, tmp_ / "inbound-busy", true);
  EXPECT_EQ(skipped.code, 0) << skipped.out;
  EXPECT_EQ(Slurp(flag), holder);

  // Once the flag is gone, the first file and its TIC go out.
  fs::remove(flag);
  const Outcome sent = Send(link, tmp_ / "inbound-free", false);
  ASSERT_EQ(sent.code, 0) << sent.out;
  EXPECT_EQ(Slurp(tmp_ / "inbound-free/FIRST.ZIP"), first);
  // The second file was never queued, so freeing the link does not send it.
  EXPECT_FALSE(fs::exists(tmp_ / "inbound-free/SECOND.ZIP"));
  EXPECT_FALSE(fs::exists(tic.TicPath));
  EXPECT_TRUE(NoBusyFlags());
}

// A flag only we may judge: ours from this host, whose process ended. A
// run of ours killed in the middle leaves such flags; the next run of any
// command removes them at its start, so that binkd sends what waits. Flags
// of other programs (a binkd elsewhere, a sysop's hold flag) stay, and
// binkd honours ours as we honour its.
TEST_F(BinkdDeliveryTest, DeadFlagsOfOursGoAtTheNextStartOthersStay) {
  const NodeDef* node = AddNode("2:5020/1000.0", kNodeHold);
  const NodeDef* other = AddNode("2:5020/1001.0", kNodeHold);
  const std::string first = Payload(30000, 3);
  tmp_.Put("files/FIRST.ZIP", first);
  TicRecord tic = Tic("2:5020/1000.0", "FIRST.ZIP");
  ASSERT_EQ(AttachFileToNode(ctx_, &tic, node, tmp_ / "files/FIRST.ZIP"), kAttachDone);
  tmp_.Put("files/OTHER.ZIP", "for the other link");
  TicRecord other_tic = Tic("2:5020/1001.0", "OTHER.ZIP");
  ASSERT_EQ(AttachFileToNode(ctx_, &other_tic, other, tmp_ / "files/OTHER.ZIP"), kAttachDone);
  const std::string out = tmp_ / "outbound/fidonet/";

  // While we hold the link's flag, binkd leaves it alone.
  {
    BusyFlag held;
    ASSERT_EQ(held.Create(out + "139c03e8.bsy"), 0);
    const Outcome skipped = Send("2:5020/1000", tmp_ / "inbound-held", true);
    EXPECT_EQ(skipped.code, 0) << skipped.out;
  }

  // A run of ours killed while it held the link and a point of it.
  fs::create_directories(out + "139c03e8.pnt");
  const pid_t killed = ::fork();
  if (killed == 0) {
    BusyFlag a, b;
    if (a.Create(out + "139c03e8.bsy") != 0 || b.Create(out + "139c03e8.pnt/00000005.bsy") != 0) {
      ::_exit(1);
    }
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ::waitpid(killed, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(fs::exists(out + "139c03e8.bsy"));
  // binkd's flag of a process gone (a binkd in a container, or on another
  // host), and a sysop's empty hold flag two days old.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string binkd_flag = std::to_string(gone) + "\n";
  tmp_.Put("outbound/fidonet/139c03e9.bsy", binkd_flag);
  tmp_.Put("outbound/fidonet/139c03ea.bsy", "");
  ASSERT_EQ(SetFileMTime(out + "139c03ea.bsy", NowSeconds() - 2 * 24 * 3600), 0);

  // Any command of ours: this one has nothing for those links.
  tmp_.Put("nodes.cfg", "NodeDef DEFAULT\nEndNodeDef\n");
  tmp_.Put("areas.cfg", "FileEcho BINKD.TEST\nEndFileEcho\n");
  tmp_.Put("compress.cfg", "; no archivers\n");
  tmp_.Put("killfile.cfg", "; nothing killed\n");
  fs::create_directories(tmp_ / "flags");
  tmp_.Put("corvel.cfg", ReplaceAll("Address 2:5020/100\nOutbound @/outbound\nFlagsDir @/flags\n"
                                    "FilesPath @/files\nTicPath @/tics\nLogName @/corvel.log\n"
                                    "Nodes @/nodes.cfg\nAreas @/areas.cfg\n"
                                    "Compress @/compress.cfg\nKillFiles @/killfile.cfg\n"
                                    "StatDataPath @/corvel.stt\nAnnounceData @/corvel.ann\n"
                                    "LogLevel 1\nGroup DEFAULT\nEndGroup\n",
                                    "@", tmp_.path()));
  const Outcome run = RunIn(tmp_.path(), std::string(CORVEL_BIN_DIR) + "/corvel", {"clean", "-q"});
  ASSERT_EQ(run.code, 0) << run.out;
  const std::string log = Slurp(tmp_ / "corvel.log");
  for (const std::string flag : {"139c03e8.bsy", "139c03e8.pnt/00000005.bsy"}) {
    EXPECT_FALSE(fs::exists(out + flag)) << flag;
    EXPECT_NE(log.find("MAIN: Removed stale busy flag " + out + flag + " (process " +
                       std::to_string(killed) + " is gone)"),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(Slurp(out + "139c03e9.bsy"), binkd_flag);
  EXPECT_TRUE(fs::exists(out + "139c03ea.bsy"));

  // binkd keeps off the link whose flag stays, and sends what waited for
  // the one whose flag went (once the other flags are gone too: the script
  // wants an outbound without flags after a session).
  const Outcome kept = Send("2:5020/1001", tmp_ / "inbound-kept", true);
  EXPECT_EQ(kept.code, 0) << kept.out;
  EXPECT_EQ(Slurp(out + "139c03e9.bsy"), binkd_flag);
  fs::remove(out + "139c03e9.bsy");
  fs::remove(out + "139c03ea.bsy");
  const Outcome sent = Send("2:5020/1000", tmp_ / "inbound-free", false);
  ASSERT_EQ(sent.code, 0) << sent.out;
  EXPECT_EQ(Slurp(tmp_ / "inbound-free/FIRST.ZIP"), first);
}

}  // namespace
}  // namespace corvel
