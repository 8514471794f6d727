#include "ftn/outbound.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "core/strutil.h"
#include "ftn/address.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

DomainDef Domain(const std::string& name, const std::string& outbound,
                 std::vector<uint16_t> zones) {
  DomainDef d;
  d.Name = name;
  d.OutboundName = outbound;
  d.Zones = std::move(zones);
  return d;
}

class OutboundTest : public testing::Test {
 protected:
  void SetUp() override {
    out_.Outbound = tmp_ / "out/";
    out_.FileBoxes = tmp_ / "boxes/";
    out_.DefaultDomain = "fidonet";
    fs::create_directories(tmp_ / "out");
    fs::create_directories(tmp_ / "boxes");
  }
  void TearDown() override {
    SetLogLevel(0);
    CloseLogFile();
    RemoveHeldBusyFlags();
  }
  // Path below the outbound root.
  std::string Out(const std::string& rel) const { return tmp_ / ("out/" + rel); }
  std::string OpenLog() {
    const std::string path = tmp_ / "corvel.log";
    EXPECT_EQ(OpenLogFile(path), "");
    SetLogLevel(3);
    return path;
  }

  TempDir tmp_;
  OutboundLayout out_;
  Outbound ob_;
};

TEST_F(OutboundTest, ZoneDirectoryFollowsTheDomains) {
  struct Case {
    std::vector<DomainDef> domains;
    std::string default_domain;
    uint16_t zone;
    std::string dir;
  };
  const std::vector<DomainDef> fido = {Domain("fidonet", "outbound", {2, 1, 3}),
                                       Domain("othernet", "", {99, 100})};
  const Case cases[] = {
      {{}, "fidonet", 2, "fidonet.002"},  // no definition: no main zone
      {{}, "fidonet", 1, "fidonet.001"},
      {fido, "fidonet", 2, "outbound"},
      {fido, "fidonet", 3, "outbound.003"},
      {fido, "fidonet", 1, "outbound.001"},
      {fido, "fidonet", 10, "outbound.00a"},  // in no list: default domain
      {fido, "FidoNet", 10, "outbound.00a"},
      {fido, "fidonet", 99, "othernet"},  // empty outbound name: the domain name
      {fido, "fidonet", 100, "othernet.064"},
      {fido, "fidonet", 4098, "outbound.1002"},  // never cut to 3 digits
      {fido, "amiganet", 39, "amiganet.027"},
      // The configured name keeps its case (the mailer reads it as written);
      // the zone's hex digits stay lower case.
      {{Domain("FidoNet", "OUTB", {2})}, "fidonet", 2, "OUTB"},
      {{Domain("FidoNet", "OUTB", {2})}, "fidonet", 10, "OUTB.00a"},
      {{Domain("fidonet", "Fido", {2})}, "fidonet", 3, "Fido.003"},
      {{}, "FidoNet", 171, "FidoNet.0ab"},
  };
  for (const Case& c : cases) {
    out_.Domains = c.domains;
    out_.DefaultDomain = c.default_domain;
    EXPECT_EQ(ZoneOutboundDir(out_, c.zone), c.dir) << "zone " << c.zone;
  }
}

TEST_F(OutboundTest, OwnZoneIsTheDefaultDomainsMainZone) {
  struct Case {
    std::vector<DomainDef> domains;
    uint16_t own_zone;  // zone of the main address
    uint16_t zone;
    std::string dir;
  };
  const std::vector<DomainDef> all_zones = {Domain("fidonet", "", {1, 2, 3, 4, 5, 6})};
  const std::vector<DomainDef> two_nets = {Domain("fidonet", "outbound", {2, 1, 3}),
                                           Domain("fsxnet", "fsxnet", {21})};
  const Case cases[] = {
      // No DOMAIN line: the own zone is the plain directory binkd reads.
      {{}, 2, 2, "fidonet"},
      {{}, 2, 1, "fidonet.001"},
      {{}, 2, 21, "fidonet.015"},
      {{}, 0, 2, "fidonet.002"},  // no address: no main zone
      // A line that lists the own zone, not first: still the main zone.
      {all_zones, 2, 2, "fidonet"},
      {all_zones, 2, 1, "fidonet.001"},
      {all_zones, 1, 1, "fidonet"},
      {two_nets, 2, 2, "outbound"},
      {two_nets, 2, 21, "fsxnet"},
      // Main address in another network: each domain keeps its own main zone.
      {two_nets, 21, 21, "fsxnet"},
      {two_nets, 21, 1, "outbound.001"},
      // The own zone is the default domain's main zone even when a line names
      // the default domain with other zones only.
      {{Domain("fidonet", "", {1})}, 2, 2, "fidonet"},
      {{Domain("fidonet", "", {1})}, 2, 1, "fidonet.001"},
      // A DOMAIN line that puts the own zone elsewhere wins.
      {{Domain("othernet", "other", {2})}, 2, 2, "other"},
      {{Domain("othernet", "other", {2})}, 2, 1, "fidonet.001"},
  };
  for (const Case& c : cases) {
    out_.Domains = c.domains;
    out_.OwnZone = c.own_zone;
    EXPECT_EQ(ZoneOutboundDir(out_, c.zone), c.dir)
        << "own zone " << c.own_zone << ", zone " << c.zone;
  }
}

TEST_F(OutboundTest, FlowFileAndBusyFlagNames) {
  out_.Domains = {Domain("fidonet", "outbound", {2})};
  struct Case {
    std::string address;
    char flavour;
    std::string flow;  // below OUTBOUND
    std::string flag;  // below OUTBOUND
  };
  const Case cases[] = {
      {"2:5020/1.0", 'H', "outbound/139c0001.hlo", "outbound/139c0001.bsy"},
      {"2:5020/1.5", 'C', "outbound/139c0001.pnt/00000005.clo",
       "outbound/139c0001.pnt/00000005.bsy"},
      {"2:5020/1.0", 'N', "outbound/139c0001.flo", "outbound/139c0001.bsy"},
      {"2:5020/1.0", 'n', "outbound/139c0001.flo", "outbound/139c0001.bsy"},
      {"2:5020/1.0", 'D', "outbound/139c0001.dlo", "outbound/139c0001.bsy"},
      {"2:5020/1.0", 'i', "outbound/139c0001.ilo", "outbound/139c0001.bsy"},
      {"2:1/65535.0", 'H', "outbound/0001ffff.hlo", "outbound/0001ffff.bsy"},
      {"2:65535/1.0", 'H', "outbound/ffff0001.hlo", "outbound/ffff0001.bsy"},
      {"3:5020/1.1000", 'H', "outbound.003/139c0001.pnt/000003e8.hlo",
       "outbound.003/139c0001.pnt/000003e8.bsy"},
      {"10:1/0.0", 'C', "outbound.00a/00010000.clo", "outbound.00a/00010000.bsy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + " " + c.flavour);
    const std::string flow = ob_.MakeFlowFilePath(out_, c.address, c.flavour);
    EXPECT_EQ(flow, Out(c.flow));
    EXPECT_EQ(out_.Outbound + c.flag.substr(0, c.flag.find('/') + 1) + BusyFlagName(c.address),
              Out(c.flag));
    // The zone directory is made here; the point directory is not.
    EXPECT_TRUE(fs::is_directory(Out(c.flow.substr(0, c.flow.find('/')))));
    if (FtnAddress::Parse(c.address).point != 0) {
      EXPECT_FALSE(fs::exists(fs::path(flow).parent_path()));
    }
  }
}

// The names an Outbound keeps for an address are those made afresh, for
// layouts taking turns and for one changed in place; its flag is posted
// under that name and given back.
TEST_F(OutboundTest, KeptNamesAreThoseMadeAfresh) {
  fs::create_directories(tmp_ / "second");
  std::vector<OutboundLayout> layouts(3, out_);
  layouts[1].Domains = {Domain("fidonet", "outbound", {2, 1}), Domain("othernet", "other", {99})};
  layouts[1].OwnZone = 2;
  layouts[2].Outbound = tmp_ / "second";
  layouts[2].DefaultDomain = "FidoNet";
  const std::vector<std::string> addresses = {"2:5020/1",        "2:5020/1.0", "2:5020/1.5",
                                              "1:2/3",           "99:1/2.3",   "4098:65535/1.65535",
                                              "2:5020/1@fidonet"};
  const std::string flavours = "HCNnDi";
  auto made_dir = [](const OutboundLayout& l, const std::string& a) {
    return AddTrailingSlash(l.Outbound) + ZoneOutboundDir(l, ZoneOf(a)) + "/";
  };
  for (int round = 0; round < 2; ++round) {
    // Layout after layout, then each address in every layout in turn.
    for (size_t i = 0; i < layouts.size() * addresses.size(); ++i) {
      const size_t li = round == 0 ? i / addresses.size() : i % layouts.size();
      const size_t ai = round == 0 ? i % addresses.size() : i / layouts.size();
      const OutboundLayout& l = layouts[li];
      const std::string& a = addresses[ai];
      SCOPED_TRACE("layout " + std::to_string(li) + ", " + a);
      for (char f : flavours) {
        EXPECT_EQ(ob_.MakeFlowFilePath(l, a, f), made_dir(l, a) + FlowFileName(a, f));
      }
      const std::string flag = made_dir(l, a) + BusyFlagName(a);
      ASSERT_TRUE(ob_.PostBinkBSY(l, a));
      EXPECT_EQ(Slurp(flag), OwnBusyFlagText());
      ob_.RemovePostedBSY(l, a);
      EXPECT_FALSE(fs::exists(flag));
    }
  }

  // A layout changed in place, field by field.
  OutboundLayout l = out_;
  EXPECT_EQ(ob_.MakeFlowFilePath(l, "2:5020/1", 'H'), Out("fidonet.002/139c0001.hlo"));
  l.OwnZone = 2;
  EXPECT_EQ(ob_.MakeFlowFilePath(l, "2:5020/1", 'H'), Out("fidonet/139c0001.hlo"));
  l.DefaultDomain = "othernet";
  EXPECT_EQ(ob_.MakeFlowFilePath(l, "2:5020/1", 'H'), Out("othernet/139c0001.hlo"));
  l.Domains = {Domain("othernet", "renamed", {2})};
  EXPECT_EQ(ob_.MakeFlowFilePath(l, "2:5020/1", 'H'), Out("renamed/139c0001.hlo"));
  l.OwnZone = 0;
  EXPECT_EQ(ob_.MakeFlowFilePath(l, "2:5020/1", 'H'), Out("renamed/139c0001.hlo"));
  l.Domains[0].Zones = {3, 2};
  EXPECT_EQ(ob_.MakeFlowFilePath(l, "2:5020/1", 'H'), Out("renamed.002/139c0001.hlo"));
  l.Outbound = tmp_ / "second/";
  EXPECT_EQ(ob_.MakeFlowFilePath(l, "2:5020/1", 'H'), tmp_ / "second/renamed.002/139c0001.hlo");
  ASSERT_TRUE(ob_.PostBinkBSY(l, "2:5020/1"));
  EXPECT_TRUE(fs::exists(tmp_ / "second/renamed.002/139c0001.bsy"));
  ob_.RemovePostedBSY(l, "2:5020/1");
  EXPECT_FALSE(fs::exists(tmp_ / "second/renamed.002/139c0001.bsy"));
}

// Two spellings of one address name one flag: ours is busy under the other
// spelling, and either gives it back.
TEST_F(OutboundTest, SpellingsOfOneAddressShareTheFlag) {
  const std::string flag = Out("fidonet.002/139c0001.pnt/00000005.bsy");
  for (bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch" : "single");
    {
      std::optional<OutboundBatch> b;
      if (batch) b.emplace(ob_);
      ASSERT_TRUE(ob_.PostBinkBSY(out_, "2:5020/1.5"));
      EXPECT_EQ(ob_.PostBinkBSY(out_, "2:5020/1.5@fidonet"), batch);
      ob_.RemovePostedBSY(out_, "2:5020/1.5@fidonet");
      EXPECT_EQ(fs::exists(flag), batch);  // a batch keeps it until it ends
    }
    EXPECT_FALSE(fs::exists(flag));
    EXPECT_FALSE(fs::exists(Out("fidonet.002/139c0001.pnt")));
  }
}

TEST_F(OutboundTest, TMailBoxNames) {
  struct Case {
    std::string address;
    char flavour;
    std::string box;
  };
  const Case cases[] = {
      {"2:5020/1.0", 'C', "024SS001.00"},
      {"2:5020/1.0", 'H', "024SS001.00H"},
      {"2:5020/1.0", 'h', "024SS001.00H"},
      {"2:5020/1.0", 'N', "024SS001.00"},
      {"2:5020/1.5", 'D', "024SS001.05"},
      // Only the low 15 bits count; zone and point keep their last two digits.
      {"1000:40000/32767.32767", 'I', "V8720VVV.VV"},
  };
  for (const Case& c : cases) {
    const std::string box = ob_.MakeTMailBoxDir(out_, c.address, c.flavour);
    EXPECT_EQ(box, tmp_ / ("boxes/" + c.box + "/")) << c.address << " " << c.flavour;
    EXPECT_TRUE(fs::is_directory(tmp_ / ("boxes/" + c.box))) << c.box;
  }
}

TEST_F(OutboundTest, LongBoxNames) {
  out_.Domains = {Domain("fidonet", "outbound", {2})};
  struct Case {
    std::string address;
    char flavour;
    std::string name;
  };
  const Case cases[] = {
      {"2:5020/1.0", 'H', "fidonet.2.5020.1.0.Hold"},
      {"2:5020/1.7", 'c', "fidonet.2.5020.1.7.Crash"},
      {"2:5020/1.0", 'D', "fidonet.2.5020.1.0.Direct"},
      {"2:5020/1.0", 'i', "fidonet.2.5020.1.0.Immed"},
      {"2:5020/1.0", 'N', "fidonet.2.5020.1.0.Normal"},
      // No definition holds zone 5; the default domain is not used here.
      {"5:1/2.3", 'N', ".5.1.2.3.Normal"},
  };
  for (const Case& c : cases) EXPECT_EQ(LongBoxName(out_, c.address, c.flavour), c.name);
  EXPECT_FALSE(fs::exists(tmp_ / "boxes/fidonet.2.5020.1.0.Hold"));
}

TEST_F(OutboundTest, BusyFlagOfANodeHoldsOurPidUntilRemoved) {
  const std::string flag = Out("fidonet.002/139c0001.bsy");
  ASSERT_TRUE(ob_.PostBinkBSY(out_, "2:5020/1.0"));
  EXPECT_EQ(Slurp(flag), OwnBusyFlagText());
  EXPECT_TRUE(ob_.RemovePostedBSY(out_, "2:5020/1.0"));
  EXPECT_FALSE(fs::exists(flag));

  // The fault path removes a flag we still hold.
  ASSERT_TRUE(ob_.PostBinkBSY(out_, "2:5020/1.0"));
  RemoveHeldBusyFlags();
  EXPECT_FALSE(fs::exists(flag));
  EXPECT_TRUE(ob_.RemovePostedBSY(out_, "2:5020/1.0"));
}

TEST_F(OutboundTest, BusyFlagOfAPointLivesInThePointDirectory) {
  const std::string pnt = Out("fidonet.002/139c0001.pnt");
  ASSERT_TRUE(ob_.PostBinkBSY(out_, "2:5020/1.5"));
  EXPECT_EQ(Slurp(pnt + "/00000005.bsy"), OwnBusyFlagText());
  ob_.RemovePostedBSY(out_, "2:5020/1.5");
  EXPECT_FALSE(fs::exists(pnt)) << "an empty point directory goes with the flag";

  // A point directory with work in it stays.
  ASSERT_TRUE(ob_.PostBinkBSY(out_, "2:5020/1.5"));
  tmp_.Put("out/fidonet.002/139c0001.pnt/00000005.hlo", "/tmp/x\r\n");
  ob_.RemovePostedBSY(out_, "2:5020/1.5");
  EXPECT_FALSE(fs::exists(pnt + "/00000005.bsy"));
  EXPECT_EQ(Slurp(pnt + "/00000005.hlo"), "/tmp/x\r\n");
}

TEST_F(OutboundTest, AnotherProgramsFlagMeansBusyAndIsNeverTouched) {
  const std::string log = OpenLog();
  struct Case {
    std::string address;
    std::string existing;  // below OUTBOUND
  };
  const Case cases[] = {
      {"2:5020/1.0", "fidonet.002/139c0001.bsy"},
      {"2:5020/1.0", "fidonet.002/139C0001.BSY"},
      {"2:5020/1.5", "fidonet.002/139c0001.pnt/00000005.bsy"},
      {"3:5020/1.0", "FIDONET.003/139C0001.BSY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existing);
    const std::string content = std::to_string(::getppid()) + "\n";  // a live process
    tmp_.Put("out/" + c.existing, content);
    EXPECT_FALSE(ob_.PostBinkBSY(out_, c.address));
    EXPECT_EQ(Slurp(Out(c.existing)), content);
    EXPECT_TRUE(ob_.RemovePostedBSY(out_, c.address));
    EXPECT_EQ(Slurp(Out(c.existing)), content);
    fs::remove(Out(c.existing));
  }
  EXPECT_EQ(Slurp(log).find("Cannot post BSY"), std::string::npos);
}

TEST_F(OutboundTest, OnlyOneFlagIsHeldAndOnlyOursIsRemoved) {
  const std::string a = Out("fidonet.002/139c0001.bsy");
  const std::string b = Out("fidonet.002/139c0002.bsy");
  ASSERT_TRUE(ob_.PostBinkBSY(out_, "2:5020/1.0"));
  // Our own flag makes the node busy for a second post too.
  EXPECT_FALSE(ob_.PostBinkBSY(out_, "2:5020/1.0"));
  EXPECT_TRUE(fs::exists(a));

  // Posting the next node gives up the first.
  ASSERT_TRUE(ob_.PostBinkBSY(out_, "2:5020/2.0"));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));

  // Removing for a node whose flag we do not hold changes nothing.
  tmp_.Put("out/fidonet.002/139c0001.bsy", "1\n");
  ob_.RemovePostedBSY(out_, "2:5020/1.0");
  EXPECT_EQ(Slurp(a), "1\n");
  EXPECT_TRUE(fs::exists(b));
  ob_.RemovePostedBSY(out_, "2:5020/2.0");
  EXPECT_FALSE(fs::exists(b));
}

TEST_F(OutboundTest, TwoOutboundsShareNoStateAndEachGivesBackItsFlags) {
  const std::string a = Out("fidonet.002/139c0001.bsy");
  const std::string b = Out("fidonet.002/139c0002.bsy");
  const std::string c = Out("fidonet.002/139c0003.bsy");
  const std::string flow = Out("fidonet.002/139c0002.hlo");
  {
    Outbound other;
    ASSERT_TRUE(ob_.PostBinkBSY(out_, "2:5020/1.0"));
    // Our flag is another program's to the other outbound: busy, left alone.
    EXPECT_EQ(other.PostBusyFlag(out_, "2:5020/1.0"), BusyPost::kBusy);
    other.RemovePostedBSY(out_, "2:5020/1.0");
    EXPECT_TRUE(fs::exists(a));
    {
      OutboundBatch batch(other);
      // Its post does not give up the flag ob_ holds.
      ASSERT_TRUE(other.PostBinkBSY(out_, "2:5020/2.0"));
      EXPECT_TRUE(fs::exists(a));
      EXPECT_EQ(other.AppendToFlowFile(flow, "/in/A.ZIP\r\n"), FlowAppend::kDone);
      ob_.RemovePostedBSY(out_, "2:5020/2.0");
      EXPECT_TRUE(fs::exists(b)) << "kept by the other outbound's batch";
      // Its batch is not ob_'s: ob_ still holds one flag at a time and gives
      // it back at once.
      ob_.RemovePostedBSY(out_, "2:5020/1.0");
      EXPECT_FALSE(fs::exists(a));
      ASSERT_TRUE(ob_.PostBinkBSY(out_, "2:5020/1.0"));
      ASSERT_TRUE(ob_.PostBinkBSY(out_, "2:5020/3.0"));
      EXPECT_FALSE(fs::exists(a));
    }
    EXPECT_FALSE(fs::exists(b));
    EXPECT_EQ(Slurp(flow), "/in/A.ZIP\r\n");
    // Replaced by a fresh one (as a new run context is), it gives back its
    // flag; ended while it holds one, its destructor does.
    ASSERT_TRUE(other.PostBinkBSY(out_, "2:5020/2.0"));
    other = Outbound();
    EXPECT_FALSE(fs::exists(b));
    ASSERT_TRUE(other.PostBinkBSY(out_, "2:5020/2.0"));
  }
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(fs::exists(c));  // still ob_'s
}

TEST_F(OutboundTest, BatchKeepsItsFlagsAndFlowFilesUntilItEnds) {
  const std::string node = Out("fidonet.002/139c0001.bsy");
  const std::string pnt = Out("fidonet.002/139c0002.pnt");
  const std::string node_flow = Out("fidonet.002/139c0001.hlo");
  const std::string busy = Out("fidonet.002/139c0003.bsy");
  const std::string holder = std::to_string(::getppid()) + "\n";  // a live process
  tmp_.Put("out/fidonet.002/139c0003.bsy", holder);
  {
    OutboundBatch batch(ob_);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      ASSERT_TRUE(ob_.PostBinkBSY(out_, "2:5020/1.0"));
      ASSERT_TRUE(ob_.PostBinkBSY(out_, "2:5020/2.7"));
      EXPECT_FALSE(ob_.PostBinkBSY(out_, "2:5020/3.0"));  // another program's flag
      EXPECT_EQ(ob_.AppendToFlowFile(node_flow, "line " + IntToStr(round) + "\r\n"),
                FlowAppend::kDone);
      EXPECT_EQ(ob_.AppendToFlowFile(pnt + "/00000007.clo", "p\r\n"), FlowAppend::kDone);
      EXPECT_TRUE(ob_.RemovePostedBSY(out_, "2:5020/1.0"));
      EXPECT_TRUE(ob_.RemovePostedBSY(out_, "2:5020/2.7"));
      EXPECT_TRUE(ob_.RemovePostedBSY(out_, "2:5020/3.0"));
      // Kept, and what was written is there at once.
      EXPECT_EQ(Slurp(node), OwnBusyFlagText());
      EXPECT_TRUE(fs::exists(pnt + "/00000007.bsy"));
      EXPECT_EQ(Slurp(busy), holder);
    }
    EXPECT_EQ(Slurp(node_flow), "line 0\r\nline 1\r\n");
    {
      OutboundBatch inner(ob_);  // nested: its end gives nothing back
    }
    EXPECT_TRUE(fs::exists(node));
  }
  EXPECT_FALSE(fs::exists(node));
  EXPECT_FALSE(fs::exists(pnt + "/00000007.bsy"));
  EXPECT_EQ(Slurp(pnt + "/00000007.clo"), "p\r\np\r\n");
  EXPECT_EQ(Slurp(busy), holder);

  // After the batch, one flag at a time again.
  ASSERT_TRUE(ob_.PostBinkBSY(out_, "2:5020/1.0"));
  EXPECT_FALSE(ob_.PostBinkBSY(out_, "2:5020/1.0"));
  ob_.RemovePostedBSY(out_, "2:5020/1.0");
  EXPECT_FALSE(fs::exists(node));
  EXPECT_EQ(ob_.AppendToFlowFile(node_flow, "after\r\n"), FlowAppend::kDone);
  EXPECT_EQ(Slurp(node_flow), "line 0\r\nline 1\r\nafter\r\n");
  EXPECT_EQ(ob_.AppendToFlowFile(Out("missing/139c0001.hlo"), "x\r\n"), FlowAppend::kOpenFailed);
}

TEST_F(OutboundTest, AppendedLinesStartOnALineOfTheirOwn) {
  // Another program's flow file whose last line lacks its line end.
  const struct {
    const char* before;
    const char* after;
  } kCases[] = {
      {"/other/A.ZIP", "/other/A.ZIP\r\n/in/NEW.ZIP\r\n"},
      {"/other/A.ZIP\r", "/other/A.ZIP\r\n/in/NEW.ZIP\r\n"},
      {"/other/A.ZIP\n", "/other/A.ZIP\n/in/NEW.ZIP\r\n"},
      {"/other/A.ZIP\r\n", "/other/A.ZIP\r\n/in/NEW.ZIP\r\n"},
      {"", "/in/NEW.ZIP\r\n"},
  };
  const std::string flow = Out("fidonet.002/139c0001.clo");
  for (bool batched : {false, true}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(batched ? "batch: " : "") + c.before);
      tmp_.Put("out/fidonet.002/139c0001.clo", c.before);
      std::string want = c.after;
      {
        std::unique_ptr<OutboundBatch> batch;
        if (batched) batch = std::make_unique<OutboundBatch>(ob_);
        EXPECT_EQ(ob_.AppendToFlowFile(flow, "/in/NEW.ZIP\r\n"), FlowAppend::kDone);
        if (batched) {
          // The second line of the batch needs nothing more.
          EXPECT_EQ(ob_.AppendToFlowFile(flow, "^/tics/b.tic\r\n"), FlowAppend::kDone);
          want += "^/tics/b.tic\r\n";
        }
      }
      EXPECT_EQ(Slurp(flow), want);
    }
  }
}

TEST_F(OutboundTest, BatchGivesBackTheOldestFlagsBeyondItsLimit) {
  const size_t links = kMaxBatchFlags + 3;
  auto flag = [&](size_t i) {
    return Out("fidonet.002/" + Format("%04x%04x", {5020, static_cast<uint32_t>(i + 1)}) + ".bsy");
  };
  OutboundBatch batch(ob_);
  for (size_t i = 0; i < links; ++i) {
    ASSERT_TRUE(ob_.PostBinkBSY(out_, FormatAddress(2, 5020, static_cast<uint16_t>(i + 1), 0)));
    ob_.RemovePostedBSY(out_, FormatAddress(2, 5020, static_cast<uint16_t>(i + 1), 0));
  }
  for (size_t i = 0; i < links; ++i) {
    EXPECT_EQ(fs::exists(flag(i)), i >= 3) << i;
  }
  // A link given back is posted afresh, under another spelling or its own.
  ASSERT_TRUE(ob_.PostBinkBSY(out_, "2:5020/1.0"));
  EXPECT_TRUE(fs::exists(flag(0)));
  EXPECT_FALSE(fs::exists(flag(3)));
  ASSERT_TRUE(ob_.PostBinkBSY(out_, "2:5020/2"));
  EXPECT_TRUE(fs::exists(flag(1)));
  EXPECT_FALSE(fs::exists(flag(4)));
}

// The names made for a layout are dropped when another layout is asked for;
// the flags the batch keeps stay kept and are given back at its end.
TEST_F(OutboundTest, BatchKeepsItsFlagsAcrossAChangeOfLayout) {
  OutboundLayout other = out_;
  other.DefaultDomain = "othernet";
  const std::string flag = Out("fidonet.002/139c0001.bsy");
  {
    OutboundBatch batch(ob_);
    ASSERT_TRUE(ob_.PostBinkBSY(out_, "2:5020/1"));
    EXPECT_EQ(ob_.MakeFlowFilePath(other, "2:5020/1", 'H'), Out("othernet.002/139c0001.hlo"));
    EXPECT_TRUE(ob_.PostBinkBSY(out_, "2:5020/1"));  // still ours
    EXPECT_TRUE(fs::exists(flag));
    OutboundNames& names = ob_.NamesOf(out_, "2:5020/1");
    EXPECT_EQ(ob_.MakeFlowFilePath(names, 'H'), Out("fidonet.002/139c0001.hlo"));
    EXPECT_EQ(ob_.PostBusyFlag(names), BusyPost::kPosted);
  }
  EXPECT_FALSE(fs::exists(flag));
}

// Lets the first writes through and then fails one part way, as a disk that
// fills up in the middle of a write does.
class FillingDiskEnv : public Env {
 public:
  ssize_t Write(int fd, const void* buf, size_t len) override {
    if (!full && fail_after_writes-- != 0) return Env::Write(fd, buf, len);
    errno = ENOSPC;
    if (full) return -1;
    full = true;  // from now on nothing fits
    const size_t part = len / 2;
    return part > 0 ? Env::Write(fd, buf, part) : -1;
  }
  int fail_after_writes = -1;  // writes that succeed before the failing one
  bool full = false;
};

TEST_F(OutboundTest, FlowAppendThatFailsPartWayLeavesOnlyWholeLines) {
  const std::string flow = Out("fidonet/139c0001.flo");
  for (const bool batched : {false, true}) {
    SCOPED_TRACE(batched ? "in a batch" : "alone");
    fs::create_directories(Out("fidonet"));
    tmp_.Put("out/fidonet/139c0001.flo", "/in/OLD.ZIP\r\n^/tic/a.tic\r\n");
    FillingDiskEnv env;
    std::optional<OutboundBatch> batch;
    if (batched) batch.emplace(ob_);
    {
      ScopedEnv scoped(&env);
      if (batched) {
        // The batch keeps the file open: the failing write is a later one.
        EXPECT_EQ(ob_.AppendToFlowFile(flow, "/in/B.ZIP\r\n"), FlowAppend::kDone);
        env.fail_after_writes = 0;
      } else {
        env.fail_after_writes = 0;
      }
      int err = 0;
      EXPECT_EQ(ob_.AppendToFlowFile(flow, "/in/NEW.ZIP\r\n^/tic/b.tic\r\n", &err),
                FlowAppend::kWriteFailed);
      EXPECT_EQ(err, ENOSPC);
      EXPECT_TRUE(env.full);
    }
    const std::string before =
        std::string("/in/OLD.ZIP\r\n^/tic/a.tic\r\n") + (batched ? "/in/B.ZIP\r\n" : "");
    EXPECT_EQ(Slurp(flow), before);
    // Space is back: the next line starts a line of its own.
    EXPECT_EQ(ob_.AppendToFlowFile(flow, "/in/NEXT.ZIP\r\n"), FlowAppend::kDone);
    batch.reset();
    EXPECT_EQ(Slurp(flow), before + "/in/NEXT.ZIP\r\n");
  }
}

TEST_F(OutboundTest, FlagThatCannotBeMadeIsLogged) {
  const std::string log = OpenLog();
  const Logger toss("TOSS: ", false);
  // A file where the zone directory should be.
  tmp_.Put("out/fidonet.002", "not a directory");
  EXPECT_FALSE(ob_.PostBinkBSY(out_, "2:5020/1.0", toss));
  const std::string text = Slurp(log);
  EXPECT_NE(text.find("TOSS: ERROR! Cannot post BSY " + Out("fidonet.002/139c0001.bsy") +
                      ", error " + IntToStr(ENOTDIR) + " (Not a directory)\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(Slurp(Out("fidonet.002")), "not a directory");

  // A zone directory that may not be made: that is the reason given.
  class NoMakeDirEnv : public Env {
   public:
    int MakeDir(const std::string& /*path*/) override { return EACCES; }
  } env;
  {
    ScopedEnv scoped(&env);
    EXPECT_FALSE(ob_.PostBinkBSY(out_, "3:5020/1.0", toss));
  }
  const std::string after = Slurp(log);
  EXPECT_NE(after.find("TOSS: ERROR! Cannot post BSY " + Out("fidonet.003/139c0001.bsy") +
                       ", error " + IntToStr(EACCES) + " (Permission denied)\n"),
            std::string::npos)
      << after;
}

TEST_F(OutboundTest, DebugLinesNameTheOperations) {
  const std::string log = OpenLog();
  ob_.MakeFlowFilePath(out_, "2:5020/1.0", 'H');
  ob_.MakeTMailBoxDir(out_, "2:5020/1.0", 'C');
  ASSERT_TRUE(ob_.PostBinkBSY(out_, "2:5020/1.5"));
  ob_.RemovePostedBSY(out_, "2:5020/1.5");
  const std::string text = Slurp(log);
  for (const char* line :
       {"DEBUG: GetTrueLoName( 2:5020/1.0, H )\n", "DEBUG: GetTrueTMailBoxName( 2:5020/1.0, C )\n",
        "DEBUG: PostBinkBSY( 2:5020/1.5 )\n", "DEBUG: RemovePostedBSY( 2:5020/1.5 )\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
  }
}

// ---- With the real mailer ----------------------------------------------------

// The partner script that runs two binkd nodes on the loopback and checks
// what arrived (see its header).
std::string BinkdRoundtripScript() {
  const char* dir = ::getenv("CORVEL_PARTNERS");
  for (const std::string& candidate : {dir != nullptr ? std::string(dir) : std::string(),
                                       std::string(CORVEL_SOURCE_DIR) + "/tests/partners"}) {
    if (!candidate.empty() && fs::exists(candidate + "/binkd_roundtrip.sh")) {
      return candidate + "/binkd_roundtrip.sh";
    }
  }
  return "";
}

// Runs the script; the exit code, with its output in *out.
int RunRoundtrip(const std::string& args, std::string* out) {
  const std::string cmd = "bash '" + BinkdRoundtripScript() + "' " + args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Queues a file and a TIC-like companion for address the way delivery does:
// under the busy flag, through the flow file name.
void QueueForNode(Outbound& outbound, const OutboundLayout& layout, const TempDir& tmp,
                  const std::string& address, const std::string& tag) {
  const std::string file = tmp / ("store/" + tag + ".zip");
  const std::string tic = tmp / ("tics/cv" + tag + ".tic");
  tmp.Put("store/" + tag + ".zip", "payload for " + address + "\n");
  tmp.Put("tics/cv" + tag + ".tic", "Area TEST\r\nFile " + tag + ".zip\r\n");
  ASSERT_TRUE(outbound.PostBinkBSY(layout, address));
  File flow;
  ASSERT_EQ(flow.Open(outbound.MakeFlowFilePath(layout, address, 'H'), File::kAppend), 0);
  ASSERT_EQ(flow.Write(file + "\r\n^" + tic + "\r\n"), 0);
  flow.Close();
  outbound.RemovePostedBSY(layout, address);
}

TEST_F(OutboundTest, BinkdDeliversWhatTheFlowFilesName) {
  ASSERT_NE(BinkdRoundtripScript(), "") << "binkd_roundtrip.sh not found (CORVEL_PARTNERS)";
  out_.Domains = {Domain("fidonet", "", {2})};
  const std::string outbound = tmp_ / "out/fidonet";
  const struct {
    std::string address;
    std::string tag;
  } links[] = {
      {"2:5020/1000", "node2"},
      {"2:5020/1000.5", "point2"},
      {"3:633/1", "node3"},
      {"3:633/1.7", "point3"},
  };
  for (const auto& link : links) {
    SCOPED_TRACE(link.address);
    QueueForNode(ob_, out_, tmp_, link.address, link.tag);
    std::string out;
    const std::string inbound = tmp_ / ("in-" + link.tag);
    EXPECT_EQ(RunRoundtrip("-a 2:5020/100 -z 2 -b " + link.address + " " + outbound + " " + inbound,
                           &out),
              0)
        << out;
    EXPECT_EQ(Slurp(inbound + "/" + link.tag + ".zip"), "payload for " + link.address + "\n");
    EXPECT_FALSE(fs::exists(tmp_ / ("tics/cv" + link.tag + ".tic")));  // sent with "^"
  }
}

TEST_F(OutboundTest, BinkdLeavesANodeAloneWhileWeHoldItsFlag) {
  ASSERT_NE(BinkdRoundtripScript(), "") << "binkd_roundtrip.sh not found (CORVEL_PARTNERS)";
  out_.Domains = {Domain("fidonet", "", {2})};
  const std::string outbound = tmp_ / "out/fidonet";
  for (const std::string address : {"2:5020/1000", "3:633/1.7"}) {
    SCOPED_TRACE(address);
    QueueForNode(ob_, out_, tmp_, address, "busy");
    ASSERT_TRUE(ob_.PostBinkBSY(out_, address));
    std::string out;
    EXPECT_EQ(
        RunRoundtrip(
            "-B -a 2:5020/100 -z 2 -b " + address + " " + outbound + " " + tmp_ / "in-busy", &out),
        0)
        << out;
    ob_.RemovePostedBSY(out_, address);
    EXPECT_TRUE(fs::exists(tmp_ / "tics/cvbusy.tic"));
    fs::remove_all(tmp_ / "out");
    fs::create_directories(outbound);
  }
}

}  // namespace
}  // namespace corvel
