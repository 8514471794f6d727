/*
 * Checks linking and unlinking over the fixture's tables: a test changes nodes, groups or echoes
 * in ctx_, calls LinkArea or UnlinkArea through rc_, then compares the result code, the echo's
 * link lists and the log. Mail to uplinks is only queued in rc_; Sent() writes it out, so a log
 * line about such a message is looked for after that. FindInAreaList is tested on plain texts,
 * without the fixture.
 */
#include "fmgr/subscribe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/echoflags.h"
#include "fmgr/robot_test_support.h"
#include "fmgr/test_outbox.h"

namespace corvel {
namespace {

class SubscribeTest : public RobotFixture {
 protected:
  // The base fixture runs first; rc_ then points at its ctx_, so what a test changes in ctx_ is
  // what LinkArea sees.
  void SetUp() override {
    RobotFixture::SetUp();
    rc_.run = &ctx_;
    rc_.log = Logger("FMGR: ", false);
  }
  FileEcho* Area(const std::string& tag) { return ctx_.tables.areas.Areas.FindArea(tag); }
  std::vector<std::string> Links(const std::vector<FtnAddress>& list) {
    std::vector<std::string> out;
    for (const FtnAddress& a : list) out.push_back(a.Text());
    return out;
  }
  // A second uplink that offers areas through its list file.
  NodeDef& ListUplink(const std::string& address, const std::string& list) {
    // The file is named by the two characters after a seven-character prefix: "2:5020/10.0" gives
    // lists/10.lst. Callers need a two-digit node behind a zone and net of that length, and two
    // uplinks with the same digits would share one file.
    dir_.Put("lists/" + address.substr(7, 2) + ".lst", list);
    NodeDef& u = AddNode(address, kNodeUplink, "*", "LISTPW");
    u.Robot = "AreaFix";
    u.CreateGroup = 'A';
    u.Arealist = dir_ / ("lists/" + address.substr(7, 2) + ".lst");
    return u;
  }
  // The messages the calls queued, written out.
  std::vector<Message> Sent() {
    // PostQueued empties the queues, but Answers() goes on returning messages written earlier, so
    // a second call counts them again.
    PostQueued(rc_);
    return Answers();
  }
  RequestContext rc_;
  using V = std::vector<std::string>;
};

TEST_F(SubscribeTest, LinkResultsForKnownAreas) {
  NodeDef& down = Node("2:5020/2.0");
  // Being an uplink alone does not count as linked: the first row still succeeds and adds the node
  // to Downlinks, and only then does the second row get kLinkAlready. The rows therefore depend on
  // their order.
  Area("FILES")->Uplinks.push_back(Entry2(5020, 2));
  struct Case {
    std::string tag;
    uint16_t security;
    uint16_t result;
    std::string log;
  };
  const Case cases[] = {
      {"FILES", 5, kLinked, "FMGR: Node 2:5020/2.0 was linked to area FILES"},  // uplink only
      {"FILES", 5, kLinkAlready, "FMGR: Area already linked, refuse."},
      {"SECRET.B", 50, kLinkViolation, "FMGR: Area group/security violation, not linked."},
  };
  for (const Case& c : cases) {
    down.Security = c.security;
    EXPECT_EQ(LinkArea(rc_, "2:5020/2", c.tag), c.result) << c.tag;
    EXPECT_TRUE(Logged(c.log)) << c.log;
  }
  EXPECT_EQ(Links(Area("FILES")->Downlinks), (V{"2:5020/3.0", "2:5020/2.0"}));
  // Group A but security below the area's.
  Area("FILES")->ReceiveSecurity = 9;
  // This node is already a downlink, yet the answer is kLinkViolation and not kLinkAlready: the
  // access check takes precedence.
  EXPECT_EQ(LinkArea(rc_, "2:5020/3", "FILES"), kLinkViolation);
}

TEST_F(SubscribeTest, TwoWayLinksBecomeUplinksWithEnoughPostSecurity) {
  struct Case {
    uint32_t area_flags, node_flags;
    uint16_t post_security;
    bool uplink;
  };
  // The node's security of 5 must reach PostSecurity, so 5 passes and 6 fails. The last row shows
  // that a PostSecurity of 0 is not enough without a two-way flag on the echo or the node.
  const Case cases[] = {
      {kEchoTwoWay, 0, 5, true},
      {0, kNodeTwoWay, 5, true},
      {kEchoTwoWay, 0, 6, false},
      {0, 0, 0, false},
  };
  for (const Case& c : cases) {
    FileEcho* files = Area("FILES");
    files->Flags = c.area_flags;
    files->PostSecurity = c.post_security;
    // FILES is shared by all rows, so the node is taken off both lists; otherwise the next
    // LinkArea would answer kLinkAlready or the check would find an uplink left by the row before.
    files->Uplinks.clear();
    RemoveDownlink(*files, "2:5020/2.0");
    Node("2:5020/2.0").Flags = c.node_flags;
    EXPECT_EQ(LinkArea(rc_, "2:5020/2.0", "FILES"), kLinked);
    EXPECT_EQ(IsUplink(*files, "2:5020/2.0"), c.uplink) << c.area_flags << " " << c.post_security;
  }
}

TEST_F(SubscribeTest, UnknownAreaIsForwardedToTheFirstOpenUplinkAndCreated) {
  // The +U uplink comes first in the table and takes the request without
  // looking into any list.
  Node("2:5020/9.0").Flags |= kNodeNoArealist | kNodeTwoWay;
  Node("2:5020/9.0").Security = 7;
  // This list offers the same tag, so a wrong browse would show up as another uplink and as "Games
  // from the list" in the description.
  ListUplink("2:5020/10.0", "GAMES.ARCADE Games from the list\n");
  EXPECT_EQ(LinkArea(rc_, "2:5020/2", "GAMES.ARCADE"), kLinkForwarded);
  const FileEcho* e = Area("GAMES.ARCADE");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Group, 'A');
  EXPECT_EQ(e->Description, "Group A");
  EXPECT_EQ(e->ReceiveSecurity, 5);
  // The directory is the tag in 8.3 form: the dot becomes an underscore, the first eight
  // characters and the next three are kept, and the final E is dropped.
  EXPECT_EQ(AreaDirectory(*e), dir_ / "base/GAMES_AR.CAD/");
  // Two-way: the requester posts (security 5 >= 0), the uplink reads (7 >= 5).
  EXPECT_EQ(Links(e->Uplinks), (V{"2:5020/9.0", "2:5020/2.0"}));
  EXPECT_EQ(Links(e->Downlinks), (V{"2:5020/9.0", "2:5020/2.0"}));
  EXPECT_TRUE(ctx_.tables.areas.Areas.Changed);
  // Told once the request to the uplink is written.
  EXPECT_FALSE(Logged("FMGR: Area requested at 2:5020/9.0"));
  const std::vector<Message> sent = Sent();
  EXPECT_TRUE(Logged("FMGR: Area requested at 2:5020/9.0"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].h.FromName, "System Operator");
  EXPECT_EQ(sent[0].h.ToName, "Filefix");
  EXPECT_EQ(sent[0].h.Subject, "UPMGR");
  EXPECT_EQ(sent[0].h.Attribute, kMsgPrivate | kMsgKillSent | kMsgLocal);
  EXPECT_EQ(Body(sent[0].text), "+GAMES.ARCADE\r");

  // Announced once the request is kept.
  ASSERT_EQ(rc_.new_areas.size(), 1u);
  EXPECT_EQ(rc_.new_areas[0].tag, "GAMES.ARCADE");
  EXPECT_EQ(rc_.new_areas[0].origin, "2:5020/2.0");

  // A later request for the same tag is an ordinary link.
  Node("2:5020/3.0").Security = 5;
  EXPECT_EQ(LinkArea(rc_, "2:5020/3", "GAMES.ARCADE"), kLinked);
}

TEST_F(SubscribeTest, NewEchoTakesTransitFlagsAndDefaultsFromTheGroups) {
  Node("2:5020/9.0").Flags |= kNodeNoArealist;
  // Groups[0] supplies what group A leaves open: the AKA, as "#SELF" names no address, and the
  // PostSecurity of 3.
  GroupDef& def = ctx_.settings().Groups[0];
  def.Aka = "21:1/100";
  def.PostSecurity = 3;
  GroupDef& a = ctx_.settings().Groups[1];
  a.Aka = "#SELF";
  a.TransitFlags = kEchoPassthrough | kEchoAnnounce;
  EXPECT_EQ(LinkArea(rc_, "2:5020/2", "TRANSIT.ONLY"), kLinkForwarded);
  const FileEcho* e = Area("TRANSIT.ONLY");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(AreaDirectory(*e), "");  // +P in the transit flags: passthrough
  EXPECT_EQ(e->Flags & (kEchoPassthrough | kEchoAnnounce), kEchoPassthrough | kEchoAnnounce);
  EXPECT_EQ(e->AKA, "21:1/100");
  EXPECT_EQ(e->PostSecurity, 3);
  EXPECT_EQ(Links(e->Uplinks), (V{"2:5020/9.0"}));
  EXPECT_EQ(Links(e->Downlinks), (V{"2:5020/2.0"}));
}

TEST_F(SubscribeTest, BrowsedAreaListsMatchSubstringsAndGiveTheDescription) {
  Node("2:5020/9.0").Flags &= ~kNodeUplink;
  ListUplink("2:5020/10.0", "NODELIST  Nodelists\nFOOBAR   Foo and bar files\n");
  ListUplink("2:5020/11.0", "FOO   Never reached\n");
  // FOO is found inside FOOBAR in the first list, so the exact entry in the second list is not
  // reached. The new echo is still named FOO, as requested.
  EXPECT_EQ(LinkArea(rc_, "2:5020/2", "FOO"), kLinkForwarded);
  const FileEcho* e = Area("FOO");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Description, "Foo and bar files");
  EXPECT_EQ(Links(e->Uplinks), (V{"2:5020/10.0"}));
  EXPECT_EQ(Links(e->Downlinks), (V{"2:5020/2.0"}));
  EXPECT_TRUE(Logged("FMGR: Browsing area list of node 2:5020/10.0"));
  EXPECT_EQ(LinkArea(rc_, "2:5020/2", "NOWHERE"), kLinkNotFound);
  EXPECT_TRUE(Logged("FMGR: Area not found, unable to link."));
}

TEST_F(SubscribeTest, RefusedForwarding) {
  Node("2:5020/9.0").Flags &= ~kNodeUplink;
  NodeDef& b = ListUplink("2:5020/10.0", "BONLY  Group B area\n");
  b.CreateGroup = 'B';
  // A browsed uplink of another group: refused unless a later one forwards.
  EXPECT_EQ(LinkArea(rc_, "2:5020/2", "BONLY"), kLinkViolation);
  ListUplink("2:5020/11.0", "BONLY  Group A copy\n");
  EXPECT_EQ(LinkArea(rc_, "2:5020/2", "BONLY"), kLinkForwarded);
  // -G: never forwarded.
  Node("2:5020/3.0").Flags |= kNodeNoForward;
  EXPECT_EQ(LinkArea(rc_, "2:5020/3", "NEWONE"), kLinkViolation);
  // A tag the definitions could not carry back is not created.
  EXPECT_EQ(LinkArea(rc_, "2:5020/2", "A;B"), kLinkNotFound);
  EXPECT_EQ(Area("A;B"), nullptr);
  // A +U uplink of another group refuses at once.
  Node("2:5020/9.0").Flags |= kNodeUplink | kNodeNoArealist;
  Node("2:5020/9.0").CreateGroup = 'B';
  // Neither list holds OTHER, so without the uplink that skips browsing the answer would have been
  // kLinkNotFound.
  EXPECT_EQ(LinkArea(rc_, "2:5020/2", "OTHER"), kLinkViolation);
}

TEST_F(SubscribeTest, UnlinkReleasesEmptiedPassthroughAreasAtTheirUplinks) {
  AddNode("2:5020/8.0", 0, "A", "EIGHT").Robot = "Robot8";
  // Three kinds of uplink: one with its own robot name, one without a node definition, and one the
  // fixture already defines. Only the two defined ones are written to.
  Area("PASS")->Uplinks = {Entry2(5020, 8), Entry2(5020, 77), Entry2(5020, 9)};
  EXPECT_EQ(UnlinkArea(rc_, "2:5020/3", "PASS"), 1);  // not linked
  EXPECT_EQ(UnlinkArea(rc_, "2:5020/2", "NOSUCH"), 1);
  EXPECT_EQ(UnlinkArea(rc_, "2:5020/2", "PASS"), 0);
  EXPECT_EQ(Area("PASS"), nullptr);
  const std::vector<Message> sent = Sent();
  EXPECT_TRUE(Logged("FMGR: Node 2:5020/2.0 unlinked from area PASS"));
  EXPECT_TRUE(Logged("FMGR: Empty area found: PASS, unsubscribing at uplinks..."));
  EXPECT_TRUE(Logged("FMGR: Unsubscribing area PASS at 2:5020/8.0, mail sent."));
  EXPECT_TRUE(Logged("FMGR: Unsubscribing area PASS at 2:5020/9.0, mail sent."));
  std::vector<std::string> to;
  for (const Message& m : sent) {
    EXPECT_EQ(Body(m.text), "-PASS\r");
    to.push_back(m.h.ToName + "/" + m.h.Subject);
  }
  EXPECT_EQ(to, (V{"Robot8/EIGHT", "Filefix/UPMGR"}));  // no node definition for /77

  // An area with a directory stays when its last downlink leaves.
  EXPECT_EQ(UnlinkArea(rc_, "2:5020/3", "FILES"), 0);
  ASSERT_NE(Area("FILES"), nullptr);
  EXPECT_TRUE(Area("FILES")->Downlinks.empty());
  // Still the two messages from PASS: emptying FILES sent nothing to an uplink.
  EXPECT_EQ(Sent().size(), 2u);
}

TEST(AreaListTest, FirstLineContainingTheTag) {
  std::string desc;
  // The match is on the upper-cased line, so foobar wins over the later exact FOO. The description
  // loses the blanks around it and the line end but keeps the tab inside.
  EXPECT_TRUE(FindInAreaList("ALPHA one\r\nfoobar  Foo\tfiles \r\nFOO exact\r\n", "FOO", &desc));
  EXPECT_EQ(desc, "Foo\tfiles");
  EXPECT_TRUE(FindInAreaList("FOO\n", "FOO", &desc));
  EXPECT_EQ(desc, "");
  EXPECT_FALSE(FindInAreaList("BAR x\n", "FOO", &desc));
  EXPECT_FALSE(FindInAreaList("BAR x\n", "", &desc));
}

}  // namespace
}  // namespace corvel
