// Acceptance with real archivers and a real mailer: a toss packs for four
// links through the LNX commands of the sample compress.cfg (zip, arj, 7z,
// jlha); each bundle is read back by its own archiver, carried by binkd to
// the link's system and tossed there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "config/settings.h"
#include "config/tables.h"
#include "config/test_tables.h"
#include "core/crc32.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strutil.h"
#include "files/bundle.h"
#include "files/toss.h"
#include "ftn/tic.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"
#include "scenario_support.h"
#include "store/run_context.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// Tosses one file to four downlinks that each use a different archiver, then follows every bundle
// to its destination. The kLinks table supplies both the sender's configuration and the expected
// results. For each link the test reads the flow file, unpacks the bundle with the link's own
// tool, lets binkd deliver it and runs TossNodeAt on a second node. The unpacking has to come
// before the delivery, because binkd deletes the bundle once it is sent.
struct Link {
  const char* address;
  const char* flow;  // below out/fidonet
  // Used on both sides: the sender's nodes.cfg gives it to the link, and the link's nodes.cfg
  // gives it to 2:5020/1000.
  const char* password;
  // "TIC" packs the TIC alone and leaves the file to travel beside the bundle; "All" packs both.
  const char* pack_type;
  const char* archiver;
  // The first word is the program to look up, and "@" marks where the bundle's path goes.
  std::vector<std::string> extract;  // the archiver's own unpacking, into "x/"
};

std::vector<std::string> Names(const std::string& dir) { return ListNames(dir); }

void MakeTree(const TempDir& t) {
  for (const char* d : {"in", "out/fidonet", "tics", "files", "delayed", "flags", "bad", "dupes",
                        "duperec", "netmail", "base/NODELIST", "x"}) {
    fs::create_directories(t / d);
  }
  t.Put("killfile.cfg", "Complete.\n");
  // Taken from the sample node, so the archiver commands under test are the very ones given to
  // sysops.
  t.Put("compress.cfg", Slurp(std::string(CORVEL_SOURCE_DIR) + "/examples/node/compress.cfg"));
}

// Loads the tables as the run driver does for TOSS and tosses.
TossTotals TossNodeAt(const TempDir& t) {
  // The test tosses five nodes in one process, the sender and four links, so each call resets the
  // run defaults before it loads its own configuration.
  ResetRunDefaults();
  RunContext ctx;
  ConfigError err;
  EXPECT_TRUE(LoadMainConfig(t / "corvel.cfg", true, &ctx.tables.settings, &err, Logger(),
                             {OpenLogFile, SetLogLevel}))
      << err.message << (err.lines.empty() ? "" : err.lines.front());
  SetLogLevel(ctx.settings().LogLevel);
  ctx.log = Logger("", false);
  EXPECT_TRUE(LoadTables("TOSS", ctx.log, &ctx.tables, &err)) << err.message;
  TossOptions o;
  TossTotals totals;
  EXPECT_EQ(RunToss(ctx, o, &totals), 0);
  // Closed before returning, since the next call works on another node with its own log.
  CloseLogFile();
  return totals;
}

// Splits at CRLF and keeps a last line that lacks it: "a\r\n^b" gives "a" and "^b". An empty text
// gives no lines.
std::vector<std::string> FlowLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

TEST(PackArchivers, BundlesAreReadBackCarriedByBinkdAndTossedDownstream) {
  for (const char* tool : {"zip", "unzip", "arj", "7z", "jlha", "lha"}) {
    ASSERT_FALSE(FindProgram(tool).empty())
        << tool << " is not installed (zip unzip arj p7zip-full jlha-utils lhasa)";
  }
  const std::string binkd_script = FindPartnerScript("binkd_roundtrip.sh");
  ASSERT_FALSE(binkd_script.empty())
      << "binkd_roundtrip.sh not found: set CORVEL_PARTNERS to the partners directory";
  ASSERT_FALSE(FindProgram("binkd").empty()) << "binkd is not installed (apt-get install binkd)";
  // Flow files are named after net and node in hex, four digits each: 5020 is 139c, so 2:5020/2
  // has 139c0002.hlo.
  const Link kLinks[] = {
      {"2:5020/2", "139c0002.hlo", "PW2", "TIC", "ZIP", {"unzip", "-o", "-qq", "@", "-d", "x"}},
      {"2:5020/3", "139c0003.hlo", "PW3", "All", "ARJ", {"arj", "e", "-y", "@", "x/"}},
      {"2:5020/4", "139c0004.hlo", "PW4", "All", "7Z", {"7z", "e", "-bd", "-y", "-ox", "@"}},
      {"2:5020/5", "139c0005.hlo", "PW5", "All", "LHA", {"lha", "-eqfw=x", "@"}},
  };
  const std::string data = Payload(200 * 1024, 5);
  // Computed from the same bytes that go into the inbound, because the TIC has to carry the
  // matching Crc.
  const std::string crc = Format("%08X", {Crc32Of(data.data(), data.size())});

  TempDir a;
  MakeTree(a);
  a.Put("corvel.cfg", MainConfig(a.path(), "2:5020/1000"));
  std::string nodes =
      NodeDefText("DEFAULT", "", " PackType: None\n") + NodeDefText("2:5020/1", "UPPASS", "");
  std::string downlinks;
  for (const Link& l : kLinks) {
    // Links override the PackType None of the DEFAULT definition, so each gets its own mode and
    // archiver.
    nodes += NodeDefText(l.address, l.password,
                         std::string(" PackType: ") + l.pack_type + "\n Archiver: " + l.archiver +
                             "\n PackExtension: Corvel\n");
    downlinks += std::string(" ") + l.address;
  }
  a.Put("nodes.cfg", nodes);
  a.Put("areas.cfg", "FileEcho NODELIST\n Directory " + (a / "base/NODELIST") +
                         "\n Uplinks 2:5020/1\n Downlinks" + downlinks +
                         "\n Flags +U\nEndFileEcho\n");
  a.Put("in/NODELIST.Z01", data);
  a.Put("in/a.tic",
        "Area NODELIST\r\nOrigin 2:5020/1\r\nFrom 2:5020/1\r\nTo 2:5020/1000\r\n"
        "File NODELIST.Z01\r\nDesc Nodelist\r\nCrc " +
            crc + "\r\nPath 2:5020/1 1700000000\r\nSeenby 2:5020/1\r\nPw UPPASS\r\n");
  const TossTotals sent = TossNodeAt(a);
  // One export for each of the four downlinks; the uplink that sent the file gets none.
  ASSERT_EQ(sent.Exported, 4);
  // Every TIC went into a bundle.
  EXPECT_TRUE(Names(a / "tics").empty());

  for (const Link& l : kLinks) {
    SCOPED_TRACE(l.archiver);
    const std::string bundle =
        a / ("out/fidonet/" + BundleBase("2:5020/1000.0", std::string(l.address) + ".0") + ".cv0");
    const std::vector<std::string> flow =
        FlowLines(Slurp(a / (std::string("out/fidonet/") + l.flow)));
    ASSERT_FALSE(flow.empty());
    EXPECT_EQ(flow.back(), "^" + bundle);
    const bool all = std::string(l.pack_type) == "All";
    // With "All" the flow file lists just the bundle. With "TIC" it lists the file first and then
    // the bundle, which is why the bundle is looked for in the last line.
    EXPECT_EQ(flow.size(), all ? 1u : 2u);
    if (!all) {
      // The file stays in the outbound store, sent beside the bundle.
      EXPECT_EQ(flow.front().rfind(a / "files/", 0), 0u);
      EXPECT_EQ(FileNameOf(flow.front()), "NODELIST.Z01");
    }

    // Read back by the archiver that made it.
    TempDir check;
    fs::create_directories(check / "x");
    std::vector<std::string> args;
    // For the ZIP link this yields unzip -o -qq, the bundle's path, then -d x. The program runs in
    // the check directory, so "x" is the one made above.
    for (const std::string& w : l.extract) args.push_back(w == "@" ? bundle : w);
    const Outcome r = RunIn(check.path(), FindProgram(args[0]),
                            std::vector<std::string>(args.begin() + 1, args.end()));
    ASSERT_EQ(r.code, 0) << r.out;
    const std::vector<std::string> inside = Names(check / "x");
    ASSERT_EQ(inside.size(), all ? 2u : 1u) << r.out;
    TicRecord tic;
    // The TIC's name is not known beforehand, so it is whichever entry is not NODELIST.Z01. If the
    // TIC is alone, front and back are the same entry.
    const std::string tic_name = inside.back() == "NODELIST.Z01" ? inside.front() : inside.back();
    ASSERT_TRUE(ReadTic(check / ("x/" + tic_name), &tic));
    EXPECT_EQ(tic.To, std::string(l.address) + ".0");
    EXPECT_EQ(tic.File, "NODELIST.Z01");
    if (all) {
      EXPECT_EQ(Slurp(check / "x/NODELIST.Z01"), data);
    }

    // The link's own system tosses what the mailer would bring it.
    TempDir b;
    MakeTree(b);
    b.Put("corvel.cfg", MainConfig(b.path(), l.address));
    // From the link's side the roles turn round: 2:5020/1000 is now the uplink, and its password
    // must equal the one the sender put into the TIC.
    b.Put("nodes.cfg", NodeDefText("DEFAULT", "", "") + NodeDefText("2:5020/1000", l.password, ""));
    b.Put("areas.cfg", "FileEcho NODELIST\n Directory " + (b / "base/NODELIST") +
                           "\n Uplinks 2:5020/1000\n Flags +U\nEndFileEcho\n");
    // binkd carries the link's outbound to its system's inbound.
    fs::remove(b / "in");
    const Outcome sent_by_binkd = RunIn(
        "", binkd_script, {"-a", "2:5020/1000", "-b", l.address, a / "out/fidonet", b / "in"});
    // Stops here on failure, as the checks below need the delivered files.
    ASSERT_EQ(sent_by_binkd.code, 0) << sent_by_binkd.out;
    EXPECT_FALSE(fs::exists(bundle));  // sent with "^": deleted by the mailer
    // "All" brings the bundle alone, "TIC" the bundle and the separate file.
    EXPECT_EQ(Names(b / "in").size(), all ? 1u : 2u);
    const TossTotals got = TossNodeAt(b);
    EXPECT_EQ(got.Bundles, 1);
    // For the "TIC" link this also shows that a TIC unpacked from the bundle is matched with the
    // file that arrived beside it.
    EXPECT_EQ(got.Stored, 1) << Slurp(b / "corvel.log");
    EXPECT_EQ(Slurp(b / "base/NODELIST/NODELIST.Z01"), data);
  }
}

}  // namespace
}  // namespace corvel
