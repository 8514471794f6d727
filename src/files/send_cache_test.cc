/*
 * Checks SendCache by comparing its answers with those of the plain calls it stands in for,
 * Outbound::MailerPath, TAreasCollection::FindArea and TicFromFor. The inputs are ordered so that
 * keys repeat, change and come back, which would bring out a value kept too long.
 */
#include "files/send_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/areas.h"
#include "config/settings.h"
#include "files/link_delivery.h"
#include "ftn/outbound.h"

namespace corvel {
namespace {

TEST(SendCacheTest, LayoutAndTicDirectoryComeFromTheSettings) {
  Settings s;
  s.Outbound = "/fido/out";
  s.FileBoxes = "/fido/boxes";
  s.DefaultDomain = "fidonet";
  s.Addresses = {"2:5020/1000.0"};
  // An unset path has to stay empty, since a slash added to it would name the root directory.
  // Several trailing slashes shrink to one.
  for (const auto& [tic_path, dir] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"ticout", "ticout/"}, {"/fido/tics//", "/fido/tics/"}}) {
    s.TICPath = tic_path;
    SendCache shared(s);
    EXPECT_EQ(shared.tic_dir(), dir);
    EXPECT_EQ(shared.layout().Outbound, "/fido/out");
    EXPECT_EQ(shared.layout().FileBoxes, "/fido/boxes");
    // The 2 is the zone of 2:5020/1000.0, the address set above.
    EXPECT_EQ(shared.layout().OwnZone, 2);
  }
}

// Paths for the mailer made from a remembered directory equal those made
// whole, also when the directory or the path asked for changes in between.
TEST(SendCacheTest, MailerPathsEqualThoseMadeWhole) {
  Outbound outbound;
  const Settings s;
  SendCache shared(s);
  const std::vector<std::string> dirs = {"ticout/", "ticout",       "", "/fido//tics/", "a\\b\\",
                                         "./x//y/", "//srv/share/", "/"};
  const std::vector<std::string> names = {"cv123456.tic", "x",  "sub/cv1.tic",
                                          "sub\\cv2.tic", "..", ""};
  // With 8 directories and 6 names, round 0 keeps a directory for six steps and round 1 changes it
  // at every step. For i = 7 round 0 takes dirs[1] and names[1], round 1 takes dirs[7] and
  // names[0].
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < dirs.size() * names.size(); ++i) {
      const std::string& dir = dirs[round == 0 ? i / names.size() : i % dirs.size()];
      const std::string& name = names[round == 0 ? i % names.size() : i / dirs.size()];
      SCOPED_TRACE("[" + dir + "] [" + name + "]");
      // The mark in front shows that the call appends and keeps what the string held.
      std::string appended = "^";
      shared.AppendMailerPathIn(outbound, dir, name, &appended);
      EXPECT_EQ(appended, "^" + outbound.MailerPath(dir + name));
      EXPECT_EQ(shared.MailerPath(outbound, dir + name), outbound.MailerPath(dir + name));
      EXPECT_EQ(shared.MailerPath(outbound, name), outbound.MailerPath(name));
    }
  }
}

TEST(SendCacheTest, AreaLookUpFollowsTheTag) {
  TAreasCollection areas;
  FileEcho a, b;
  a.Tag = "ALPHA";
  b.Tag = "BETA";
  FileEcho* alpha = areas.Insert(a);
  FileEcho* beta = areas.Insert(b);
  ASSERT_NE(alpha, nullptr);
  ASSERT_NE(beta, nullptr);
  const Settings s;
  SendCache shared(s);
  EXPECT_EQ(shared.FindArea(areas, "GAMMA"), nullptr);
  // The second question is answered from the cache, which has to remember that nothing was found.
  EXPECT_EQ(shared.FindArea(areas, "GAMMA"), nullptr);
  EXPECT_EQ(shared.FindArea(areas, "ALPHA"), alpha);
  EXPECT_EQ(shared.FindArea(areas, "ALPHA"), alpha);
  EXPECT_EQ(shared.FindArea(areas, "BETA"), beta);
  // Tags are compared with regard to case, so this is a new lookup and not the remembered ALPHA.
  EXPECT_EQ(shared.FindArea(areas, "alpha"), nullptr);
  EXPECT_EQ(shared.FindArea(areas, "ALPHA"), alpha);
}

// The From address made with what the cache read once equals the one made
// whole, link after link and echo after echo.
TEST(SendCacheTest, FromAddressesEqualThoseMadeWhole) {
  Settings s;
  s.Addresses = {"2:5020/1000.0", "2:5020/1000", "21:1/100", "2:463/0"};
  s.MainAddress = "2:5020/1000.0";
  FileEcho plain, with_aka, zero_aka;
  plain.Tag = "PLAIN";
  with_aka.Tag = "AKA";
  with_aka.AKA = "2:463/5";
  zero_aka.Tag = "ZERO";
  // A zero address counts as no AKA, so this echo has to give the same senders as one without.
  zero_aka.AKA = "0:0/0.0";
  NodeDef bare, own_aka, zero_own;
  own_aka.AKA = "21:1/100";
  zero_own.AKA = "0:0/0";
  const std::vector<std::string> links = {"2:5020/1000", "2:5020/1000.0", "21:1/100", "21:2/5",
                                          "2:463/7",     "3:463/7",       "3:633/1",  "2:5020/1"};
  SendCache shared(s);
  // The plain echo comes again after the one with an AKA, so an AKA kept from the echo before
  // would show.
  for (const FileEcho* echo : {&plain, &with_aka, &plain, &zero_aka}) {
    for (const NodeDef* node : {&bare, &own_aka, &zero_own}) {
      for (const std::string& link : links) {
        SCOPED_TRACE(echo->Tag + " " + node->AKA + " " + link);
        const FtnAddress a = FtnAddress::Parse(link);
        EXPECT_EQ(shared.FromFor(*echo, *node, a), TicFromFor(s, *echo, *node, a));
      }
    }
  }
  // No address of ours in the link's zone or net: the main address.
  Settings none = s;
  none.Addresses = {"21:1/100"};
  SendCache other(none);
  EXPECT_EQ(other.FromFor(plain, bare, FtnAddress::Parse("2:5020/1")), "2:5020/1000.0");
}

}  // namespace
}  // namespace corvel
