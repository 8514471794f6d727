/*
 * Runs the binkd configuration parser on texts held in memory and checks the filled structure, the
 * outbound directory found for a zone and the exact wording of the warnings. Parse passes the main
 * text under the name binkd.conf and answers requests for further files from a map, so no test
 * needs files on disk. The tests cover a clean configuration, the choice of a domain for a zone,
 * lines that cannot be read, and the limits on includes.
 */
#include "config/binkd_conf.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace corvel {
namespace {

// Parses text with the files of files for its includes.
BinkdConfig Parse(const std::string& text, const std::map<std::string, std::string>& files,
                  Findings* f) {
  BinkdConfig c;
  // A name that is not in the map reads as a file that cannot be read, which is how the tests
  // provoke those warnings. Names are matched exactly, so the parser must hand them over as the
  // configuration writes them.
  const BinkdFileReader read = [&files](const std::string& path, std::string* out) {
    auto it = files.find(path);
    if (it == files.end()) return false;
    *out = it->second;
    return true;
  };
  ParseBinkdConfig(text, "binkd.conf", read, &c, f);
  return c;
}

TEST(BinkdConfTest, ReadsWhatTheCheckCompares) {
  Findings f;
  const BinkdConfig c = Parse(
      "# comment\n"
      "domain fidonet /var/spool/ftn/outb/ 2\n"
      "  Domain   fsxnet \"/srv/fsx out\" 21   # a comment after the words\n"
      "domain fido alias-for fidonet\n"
      "address 2:5020/1000@fido 21:1/100 1:2/3\n"
      "inbound /var/spool/ftn/inb\n"
      "inbound-nonsecure /var/spool/ftn/unsec/\n"
      "node 5020/1 -nr -pipe \"ssh x\" host.example SECRET,PKT c - /in/box1\n"
      "node 2:5020/2 - -\n"
      "include inc.conf\n"
      "passwords pw.lst\n"
      "loglevel 4\n",
      {{"inc.conf", "node 21:1/5 fsx.example FSX\n"},
       {"pw.lst", "password 2:5020/3 FROMFILE\n2:5020/4 OTHER,PKT\n\n"}},
      &f);
  // The text has a keyword the parser does not use (loglevel) and a passwords file with an empty
  // line; neither may give a warning.
  EXPECT_EQ(f.items().size(), 0u);
  ASSERT_EQ(c.domains.size(), 3u);
  EXPECT_EQ(c.domains[0].outbound, "/var/spool/ftn/outb");
  EXPECT_EQ(c.domains[0].zone, 2);
  // The quotes keep the blank inside the path, and the words after '#' must not reach the zone.
  EXPECT_EQ(c.domains[1].outbound, "/srv/fsx out");
  EXPECT_EQ(c.domains[1].at.line, 3);
  EXPECT_EQ(c.domains[2].alias_for, "fidonet");
  ASSERT_EQ(c.addresses.size(), 3u);
  EXPECT_EQ(c.addresses[0].domain, "fido");
  EXPECT_EQ(c.addresses[1].domain, "fsxnet");  // the domain of its default zone
  // Zone 1 is nobody's default zone and no earlier address lies in it. The name stays "fido" as
  // the first address wrote it, not the "fidonet" it is an alias for.
  EXPECT_EQ(c.addresses[2].domain, "fido");    // the first address's
  EXPECT_EQ(c.inbound, "/var/spool/ftn/inb");
  EXPECT_EQ(c.inbound_nonsecure, "/var/spool/ftn/unsec");
  // Two node lines, one from the include and two from the passwords file, in that order.
  ASSERT_EQ(c.nodes.size(), 5u);
  EXPECT_EQ(c.nodes[0].address, "5020/1");
  // "SECRET,PKT" is cut at the comma. The options before the host, with the quoted argument of
  // -pipe, must not shift the later words, or password and inbox would come from the wrong places.
  EXPECT_EQ(c.nodes[0].password, "SECRET");
  EXPECT_EQ(c.nodes[0].inbox, "/in/box1");
  EXPECT_EQ(c.nodes[1].password, "");
  EXPECT_EQ(c.nodes[2].password, "FSX");
  EXPECT_EQ(c.nodes[2].at.file, "inc.conf");
  // A line of a passwords file may start with the word "password" or directly with the address;
  // pw.lst has one of each.
  EXPECT_EQ(c.nodes[3].password, "FROMFILE");
  EXPECT_TRUE(c.nodes[3].from_passwords_file);
  EXPECT_EQ(c.nodes[4].password, "OTHER");
  EXPECT_EQ(c.nodes[4].at.line, 2);
}

TEST(BinkdConfTest, ZoneOutboundsFollowBinkdsDomainRule) {
  Findings f;
  const BinkdConfig c = Parse(
      "domain fidonet /out/fidonet 2\n"
      "domain fsxnet /out/fsx 21\n"
      "domain fido alias-for fidonet\n"
      "address 2:5020/1000@fido 46:1/1@fsxnet\n",
      {}, &f);
  struct Case {
    uint16_t zone;
    const char* dir;
  };
  // The suffix is the zone in three hex digits: 46 is 0x2e, so ".02e", and 300 is 0x12c, so
  // ".12c". Zone 300 has neither a domain nor an address of ours and falls back like zone 1.
  const Case cases[] = {
      {2, "/out/fidonet"},      // its default zone
      {21, "/out/fsx"},         // fsxnet's default zone
      {46, "/out/fsx.02e"},     // the domain of our address in zone 46
      {1, "/out/fidonet.001"},  // the first address's domain, through its alias
      {300, "/out/fidonet.12c"},
  };
  for (const Case& k : cases) EXPECT_EQ(BinkdZoneOutbound(c, k.zone), k.dir) << k.zone;

  const BinkdConfig none = Parse("address 2:5020/1\n", {}, &f);
  EXPECT_EQ(BinkdZoneOutbound(none, 2), "");
}

TEST(BinkdConfTest, LinesBinkdCannotReadGiveWarnings) {
  Findings f;
  const BinkdConfig c = Parse(
      "domain fidonet /out 0\n"
      "domain x\n"
      "domain fidonet /out 2\n"
      "domain fidonet /other 3\n"
      "address 2:5020\n"
      "node\n"
      "include missing.conf\n"
      "passwords missing.lst\n",
      {}, &f);
  std::vector<std::string> lines;
  for (const Finding& item : f.items()) lines.push_back(FindingLine(item));
  const std::vector<std::string> want = {
      "binkd.conf:1: warning: binkd domain fidonet has no valid default zone: 0",
      "binkd.conf:2: warning: binkd domain line without its outbound and zone",
      "binkd.conf:4: warning: binkd domain fidonet twice",
      "binkd.conf:5: warning: binkd address 2:5020 cannot be read",
      "binkd.conf:6: warning: binkd node line without an address",
      "binkd.conf:7: warning: binkd include missing.conf cannot be read",
      "binkd.conf:8: warning: binkd passwords file missing.lst cannot be read",
  };
  EXPECT_EQ(lines, want);
  EXPECT_EQ(c.domains.size(), 1u);
}

TEST(BinkdConfTest, IncludesNestOnlySoDeepAndSoMany) {
  Findings f;
  Parse("include self.conf\n", {{"self.conf", "include self.conf\n"}}, &f);
  ASSERT_EQ(f.items().size(), 1u);
  EXPECT_EQ(FindingLine(f.items()[0]),
            "self.conf:1: warning: binkd include nested too deeply: self.conf");

  // Two includes a file would read 2^8 files: 64 are read, then no more.
  Findings many;
  const BinkdConfig c = Parse(
      "include twice.conf\n",
      {{"twice.conf", "node 2:5020/1 - pw\ninclude twice.conf\ninclude twice.conf\n"}}, &many);
  EXPECT_EQ(c.nodes.size(), 64u);
  ASSERT_FALSE(many.items().empty());
  EXPECT_EQ(FindingLine(many.items().back()),
            "twice.conf:3: warning: binkd include twice.conf is not read: 64 files are included "
            "already");
}

}  // namespace
}  // namespace corvel
