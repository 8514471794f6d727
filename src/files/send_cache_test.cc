#include "files/send_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/areas.h"
#include "config/settings.h"
#include "ftn/outbound.h"

namespace corvel {
namespace {

TEST(SendCacheTest, LayoutAndTicDirectoryComeFromTheSettings) {
  Settings s;
  s.Outbound = "/fido/out";
  s.FileBoxes = "/fido/boxes";
  s.DefaultDomain = "fidonet";
  s.Addresses = {"2:5020/1000.0"};
  for (const auto& [tic_path, dir] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"ticout", "ticout/"}, {"/fido/tics//", "/fido/tics/"}}) {
    s.TICPath = tic_path;
    SendCache shared(s);
    EXPECT_EQ(shared.tic_dir(), dir);
    EXPECT_EQ(shared.layout().Outbound, "/fido/out");
    EXPECT_EQ(shared.layout().FileBoxes, "/fido/boxes");
    EXPECT_EQ(shared.layout().OwnZone, 2);
  }
}

// Paths for the mailer made from a remembered directory equal those made
// whole, also when the directory or the path asked for changes in between.
TEST(SendCacheTest, MailerPathsEqualThoseMadeWhole) {
  Outbound outbound;
  SendCache shared{Settings()};
  const std::vector<std::string> dirs = {"ticout/", "ticout",       "", "/fido//tics/", "a\\b\\",
                                         "./x//y/", "//srv/share/", "/"};
  const std::vector<std::string> names = {"cv123456.tic", "x",  "sub/cv1.tic",
                                          "sub\\cv2.tic", "..", ""};
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < dirs.size() * names.size(); ++i) {
      const std::string& dir = dirs[round == 0 ? i / names.size() : i % dirs.size()];
      const std::string& name = names[round == 0 ? i % names.size() : i / dirs.size()];
      SCOPED_TRACE("[" + dir + "] [" + name + "]");
      EXPECT_EQ(shared.MailerPathIn(outbound, dir, name), outbound.MailerPath(dir + name));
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
  SendCache shared{Settings()};
  EXPECT_EQ(shared.FindArea(areas, "GAMMA"), nullptr);
  EXPECT_EQ(shared.FindArea(areas, "GAMMA"), nullptr);
  EXPECT_EQ(shared.FindArea(areas, "ALPHA"), alpha);
  EXPECT_EQ(shared.FindArea(areas, "ALPHA"), alpha);
  EXPECT_EQ(shared.FindArea(areas, "BETA"), beta);
  EXPECT_EQ(shared.FindArea(areas, "alpha"), nullptr);
  EXPECT_EQ(shared.FindArea(areas, "ALPHA"), alpha);
}

}  // namespace
}  // namespace corvel
