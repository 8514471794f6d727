// Acceptance with a real mailer: the outbound a toss writes is sent by binkd
// (two instances on loopback, driven by the partners' binkd_roundtrip.sh),
// and the downlink receives every file and every TIC written for it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "config/areas.h"
#include "config/echoflags.h"
#include "config/killfile.h"
#include "config/nodes.h"
#include "config/settings.h"
#include "config/test_tables.h"
#include "core/crc32.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strutil.h"
#include "files/toss.h"
#include "ftn/tic.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"
#include "scenario_support.h"
#include "store/run_context.h"
#include "store/serial.h"
#include "store/statdata.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// Tosses files into an outbound, has binkd send them and inspects what arrives. SetUp fills ctx_
// with an uplink, a downlink, a point and two echoes; Offer puts a file and its TIC into the
// inbound, RunToss works them off, and Deliver runs the partner script and returns the sorted
// names NamesIn finds at the receiver. Changes to settings or tables belong between SetUp and
// RunToss, and Deliver has something to send only after the toss. The long name test goes one step
// further and tosses the delivered files again in a second RunContext that plays the downlink.
std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class TossBinkdTest : public testing::Test {
 protected:
  RunContext ctx_;
  // An alias into ctx_, not a copy: what a test changes through it is what RunToss works with. It
  // is declared after ctx_ so that its target exists when it is bound.
  Settings& settings_ = ctx_.tables.settings;
  void SetUp() override {
    script_ = FindPartnerScript("binkd_roundtrip.sh");
    // A missing script or mailer fails the test and does not skip it. A fatal failure in SetUp
    // also keeps gtest from running the test body.
    ASSERT_FALSE(script_.empty())
        << "binkd_roundtrip.sh not found: set CORVEL_PARTNERS to the partners directory";
    ASSERT_FALSE(FindProgram("binkd").empty())
        << "binkd is not installed (apt-get install binkd); this acceptance test needs it";

    ResetRunDefaults();
    ctx_.serials = SerialState();
    Settings& s = settings_;
    s.Addresses = {"2:5020/1000.0"};
    s.MainAddress = "2:5020/1000.0";
    s.Inbound = {tmp_ / "in/"};
    s.Outbound = tmp_ / "outbound/";
    s.TICPath = tmp_ / "tics/";
    s.FilesPath = tmp_ / "files/";
    s.DelayedPath = tmp_ / "delayed/";
    s.BadTicks = tmp_ / "bad/";
    s.DupeDir = tmp_ / "dupes/";
    s.DupeRecs = tmp_ / "duperec/";
    s.MsgIdSeq = tmp_ / "msgidseq";
    s.AnnounceData = tmp_ / "corvel.ann";
    s.StatDataPath = tmp_ / "corvel.stt";  // the run journal goes beside it
    s.DefaultDomain = "fidonet";
    // The second name is the directory below the outbound, here outbound/fidonet, which is also
    // the default that Deliver sends from.
    s.Domains = {{"fidonet", "fidonet", {2}}};
    s.KillBadTicks = false;
    s.UnpackBundles = false;
    // outbound/Fido is not among these, so the directory that DomainOutboundNameKeepsItsCase finds
    // was made by its toss.
    for (const char* d : {"in", "outbound/fidonet", "tics", "files", "delayed", "bad", "dupes",
                          "duperec", "base"}) {
      fs::create_directories(tmp_ / d);
    }
    ctx_.tables.nodes.Clear();
    ctx_.tables.areas = AreaConfig();
    ctx_.tables.kill_list.Clear();
    ctx_.statistics = Statistics();
    AddNode("DEFAULT", "", kNodeHold | kNodeBinkley);
    // UPPASS must equal the Pw line that Offer writes, and DOWNPASS is what the TICs for the
    // downlink must carry. The downlink is set to hold and the point to crash, so deliveries cover
    // both kinds of flag.
    AddNode("2:5020/1.0", "UPPASS", kNodeNormal | kNodeBinkley);
    AddNode("2:5020/2.0", "DOWNPASS", kNodeHold | kNodeBinkley);
    AddNode("2:5020/1000.5", "PNTPASS", kNodeCrash | kNodeBinkley);
    // Two links take this echo, the downlink and the point, while TRANSIT below goes to the
    // downlink alone. The expected export counts and the names at each receiver follow from these
    // lists.
    ctx_.tables.areas.Areas.Insert(NewFileEcho("NODELIST", "Nodelists", tmp_ / "base/NODELIST/",
                                               "2:5020/1", "2:5020/2 2:5020/1000.5", "", "",
                                               kEchoDupeCheck, 0, 0));
    // The empty directory goes with kEchoPassthrough: files of this echo are sent on and have no
    // file base.
    ctx_.tables.areas.Areas.Insert(NewFileEcho("TRANSIT", "Passthrough", "", "2:5020/1", "2:5020/2",
                                               "", "", kEchoPassthrough, 0, 0));
  }
  void TearDown() override {
    RemoveHeldBusyFlags();
    ctx_.tables.nodes.Clear();
    ctx_.tables.areas = AreaConfig();
  }

  void AddNode(const std::string& address, const std::string& password, uint32_t flags) {
    NodeDef n;
    n.Address = address;
    n.Password = password;
    n.Flags = flags;
    ctx_.tables.nodes.Insert(n);
  }

  // A TIC from the uplink and its data file in the inbound.
  void Offer(const std::string& tic, const std::string& area, const std::string& file,
             const std::string& data) {
    tmp_.Put("in/" + file, data);
    // The Crc is computed from the very data written above, so the two agree. Seenby names just
    // the uplink, so neither the downlink nor the point is marked as having the file already.
    tmp_.Put("in/" + tic, "Area " + area + "\r\nFrom 2:5020/1\r\nTo 2:5020/1000\r\nFile " + file +
                              "\r\nDesc " + file + " for binkd\r\nCrc " +
                              Format("%08X", {Crc32Of(data.data(), data.size())}) +
                              "\r\nPath 2:5020/1 1700000000\r\nSeenby 2:5020/1\r\nPw UPPASS\r\n");
  }

  // Sends what waits for link with binkd; the script checks every flow line
  // arrived byte-identical. The names received.
  std::vector<std::string> Deliver(const std::string& link, const std::string& inbound,
                                   const std::string& outbound = "outbound/fidonet") {
    const Outcome r =
        RunIn("", script_, {"-a", "2:5020/1000", "-b", link, tmp_ / outbound, inbound});
    // This check is not fatal: after a failed script the names are still returned, and an inbound
    // that was never created gives an empty list, which the callers' size checks then report.
    EXPECT_EQ(r.code, 0) << r.out;
    return NamesIn(inbound);
  }

  TempDir tmp_;
  std::string script_;
};

TEST_F(TossBinkdTest, DownlinksReceiveEveryFileAndTic) {
  const std::string big = Payload(300 * 1024, 7);
  const std::string small = Payload(1000, 11);
  const std::string news = Payload(5000, 13);
  Offer("a.tic", "NODELIST", "NODELIST.Z01", big);
  Offer("b.tic", "NODELIST", "NODEDIFF.A01", small);
  Offer("c.tic", "TRANSIT", "NEWS.TXT", news);
  TossOptions o;
  ctx_.log = Logger("", false);
  TossTotals t;
  RunToss(ctx_, o, &t);
  ASSERT_EQ(t.Bad, 0);
  // One export is one file for one link: two NODELIST files for two links make 4, and the TRANSIT
  // file for its single link makes 5.
  ASSERT_EQ(t.Exported, 5);

  // The node gets all three files, each with its own TIC.
  const std::vector<std::string> node = Deliver("2:5020/2", tmp_ / "node_in");
  std::vector<std::string> tics;
  for (const std::string& name : node) {
    // The length test comes first because size() - 4 would wrap around for a shorter name and make
    // substr throw.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".tic") tics.push_back(name);
  }
  ASSERT_EQ(tics.size(), 3u);
  // Three files and three TICs; anything else left in the inbound would raise the count.
  EXPECT_EQ(node.size(), 6u);
  EXPECT_EQ(Slurp(tmp_ / "node_in/NODELIST.Z01"), big);
  EXPECT_EQ(Slurp(tmp_ / "node_in/NODEDIFF.A01"), small);
  EXPECT_EQ(Slurp(tmp_ / "node_in/NEWS.TXT"), news);
  std::vector<std::string> files;
  for (const std::string& name : tics) {
    TicRecord tic;
    ASSERT_TRUE(ReadTic(tmp_ / ("node_in/" + name), &tic));
    // The TIC must be rewritten for the receiver: its address and password replace the 2:5020/1000
    // and UPPASS of the TIC that came in.
    EXPECT_EQ(tic.To, "2:5020/2.0");
    EXPECT_EQ(tic.Pw, "DOWNPASS");
    files.push_back(tic.File);
  }
  // The TICs were visited in the order of their own names, which need not follow the files they
  // describe.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"NEWS.TXT", "NODEDIFF.A01", "NODELIST.Z01"}));

  // The point of ours gets the nodelist echo's two files from its point
  // directory.
  const std::vector<std::string> point = Deliver("2:5020/1000.5", tmp_ / "point_in");
  // Two files with a TIC each; NEWS.TXT is not expected because TRANSIT does not list the point.
  EXPECT_EQ(point.size(), 4u);
  EXPECT_EQ(Slurp(tmp_ / "point_in/NODELIST.Z01"), big);
  EXPECT_EQ(Slurp(tmp_ / "point_in/NODEDIFF.A01"), small);
}

// binkd takes the outbound directory name from its own configuration as
// written: a DOMAIN line's outbound name keeps its case.
TEST_F(TossBinkdTest, DomainOutboundNameKeepsItsCase) {
  // Replaces the entry from SetUp before the toss, so that the directory name differs from the
  // domain name and has a capital letter.
  settings_.Domains = {{"fidonet", "Fido", {2}}};
  const std::string news = Payload(5000, 17);
  Offer("c.tic", "TRANSIT", "NEWS.TXT", news);
  TossOptions o;
  ctx_.log = Logger("", false);
  TossTotals t;
  RunToss(ctx_, o, &t);
  ASSERT_EQ(t.Exported, 1);
  EXPECT_TRUE(fs::is_directory(tmp_ / "outbound/Fido"));
  EXPECT_FALSE(fs::exists(tmp_ / "outbound/fido"));
  const std::vector<std::string> node = Deliver("2:5020/2", tmp_ / "node_in", "outbound/Fido");
  EXPECT_EQ(node.size(), 2u);
  EXPECT_EQ(Slurp(tmp_ / "node_in/NEWS.TXT"), news);
}

// Long names end to end: a +J link receives the file under its long name
// through binkd and, tossing it into an echo with +J, keeps that name; a
// link without +J gets the short one.
TEST_F(TossBinkdTest, LongNameTravelsToLinksWithJ) {
  // Only the downlink gets the flag. The point stays without it, so one toss shows both the long
  // and the short name.
  ctx_.tables.nodes.Find("2:5020/2.0")->Flags |= kNodeLongNames;
  ctx_.tables.areas.Areas.FindArea("NODELIST")->Flags |= kEchoLongNames;
  const std::string photos = Payload(70 * 1024, 19);
  const std::string name = "My Holiday Photos 2026.zip";
  Offer("p.tic", "NODELIST", name, photos);
  TossOptions o;
  ctx_.log = Logger("", false);
  TossTotals t;
  RunToss(ctx_, o, &t);
  ASSERT_EQ(t.Bad, 0);
  EXPECT_EQ(Slurp(tmp_ / ("base/NODELIST/" + name)), photos);

  const std::vector<std::string> node = Deliver("2:5020/2", tmp_ / "node_in");
  ASSERT_EQ(node.size(), 2u);
  EXPECT_EQ(Slurp(tmp_ / ("node_in/" + name)), photos);
  // The sorted position of the TIC depends on its generated name, so it is picked as the one that
  // is not the payload. The size check above makes both indexes valid.
  const std::string tic_name = node[0] == name ? node[1] : node[0];
  TicRecord tic;
  ASSERT_TRUE(ReadTic(tmp_ / ("node_in/" + tic_name), &tic));
  EXPECT_EQ(tic.File, name);
  EXPECT_EQ(tic.FullName, name);

  const std::vector<std::string> point = Deliver("2:5020/1000.5", tmp_ / "point_in");
  ASSERT_EQ(point.size(), 2u);
  // The short name drops the spaces, is in capitals and keeps eight characters before the
  // extension: "My Holiday Photos 2026" becomes MYHOLIDAYPHOTOS2026 and then MYHOLIDA.
  EXPECT_EQ(Slurp(tmp_ / "point_in/MYHOLIDA.ZIP"), photos);

  // The link tosses what it received into its own +J echo.
  RunContext down;
  Settings& s = down.tables.settings;
  s.Addresses = {"2:5020/2.0"};
  s.MainAddress = "2:5020/2.0";
  // The inbound is the very directory binkd delivered into, so this toss works on the transferred
  // file and TIC, not on prepared ones.
  s.Inbound = {tmp_ / "node_in/"};
  s.TICPath = tmp_ / "down/tics/";
  s.FilesPath = tmp_ / "down/files/";
  s.DelayedPath = tmp_ / "down/delayed/";
  s.BadTicks = tmp_ / "down/bad/";
  s.MsgIdSeq = tmp_ / "down/msgidseq";
  s.AnnounceData = tmp_ / "down/corvel.ann";
  s.StatDataPath = tmp_ / "down/corvel.stt";
  s.KillBadTicks = false;
  s.UnpackBundles = false;
  for (const char* d : {"tics", "files", "delayed", "bad", "base"}) {
    fs::create_directories(tmp_ / ("down/" + std::string(d)));
  }
  NodeDef def;
  def.Address = "DEFAULT";
  down.tables.nodes.Insert(def);
  NodeDef hub;
  hub.Address = "2:5020/1000.0";
  // Must equal the password the first toss wrote into the TIC for this link.
  hub.Password = "DOWNPASS";
  down.tables.nodes.Insert(hub);
  // No downlinks are given, so the file is only stored here, under its long name because of the
  // flag.
  down.tables.areas.Areas.Insert(NewFileEcho("NODELIST", "Nodelists", tmp_ / "down/base/NODELIST/",
                                             "2:5020/1000", "", "", "", kEchoLongNames, 0, 0));
  TossTotals dt;
  RunToss(down, o, &dt);
  EXPECT_EQ(dt.Bad, 0);
  EXPECT_EQ(dt.Stored, 1);
  EXPECT_EQ(Slurp(tmp_ / ("down/base/NODELIST/" + name)), photos);
  // Both the file and its TIC must be gone from the inbound, or a later toss would meet them
  // again.
  EXPECT_TRUE(NamesIn(tmp_ / "node_in").empty());
}

}  // namespace
}  // namespace corvel
