// An installed system as a sysop sets it up: `cmake --install` into a
// prefix, a node without DOMAIN lines, binkd polling the outbound. Checks
// where the programs, the runner and the documents land, that the main
// program finds its runner in libexec, that the node's own zone is queued in
// the plain outbound directory binkd reads, and that the log has Linux line
// ends.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/format.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"
#include "scenario_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets PATH for the lifetime of the object.
class ScopedPath {
 public:
  explicit ScopedPath(const char* value) {
    const char* old = ::getenv("PATH");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("PATH", value, 1);
  }
  ~ScopedPath() {
    if (had_) {
      ::setenv("PATH", old_.c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

class InstalledNodeTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string cmake = FindProgram("cmake");
    ASSERT_FALSE(cmake.empty()) << "cmake is needed to install the build";
    const Outcome install =
        RunIn("", cmake, {"--install", CORVEL_BIN_DIR, "--prefix", tmp_ / "prefix"});
    ASSERT_EQ(install.code, 0) << install.out;
    script_ = FindPartnerScript("binkd_roundtrip.sh");
    ASSERT_FALSE(script_.empty())
        << "binkd_roundtrip.sh not found: set CORVEL_PARTNERS to the partners directory";
    ASSERT_FALSE(FindProgram("binkd").empty()) << "binkd is not installed (apt-get install binkd)";
    zip_ = FindProgram("zip");
    ASSERT_FALSE(zip_.empty()) << "zip is not installed (apt-get install zip unzip)";

    for (const char* d : {"in", "outbound", "tics", "files", "delayed", "flags", "bad", "duperec",
                          "base/SOFT", "mk"}) {
      fs::create_directories(tmp_ / ("node/" + std::string(d)));
    }
    const std::string n = tmp_ / "node";
    // No Domain line: the node's own zone 2 is the default domain's main zone.
    tmp_.Put("node/corvel.cfg",
             "Address 2:5020/1000\n"
             "Inbound " +
                 n + "/in\nOutbound " + n + "/outbound\nTicPath " + n + "/tics\nFilesPath " + n +
                 "/files\nDelayedPath " + n + "/delayed\nFlagsDir " + n + "/flags\nBadTicks " + n +
                 "/bad\nDupeRecs " + n + "/duperec\nLogName " + n +
                 "/corvel.log\nLogLevel Debug\nNodes " + n + "/nodes.cfg\nAreas " + n +
                 "/areas.cfg\nCompress " + n + "/compress.cfg\nKillFiles " + n +
                 "/killfile.cfg\nAnnounceData " + n + "/corvel.ann\nStatDataPath " + n +
                 "/corvel.stt\nMsgIdSeq " + n +
                 "/corvel.seq\n"
                 "KillBadTicks No\nUnpackBundles No\nQuietExternal Yes\nUseFancyChars No\n"
                 "TZ UTC\n"
                 "Group DEFAULT\n Directory " +
                 n + "/base\nEndGroup\n");
    tmp_.Put("node/nodes.cfg",
             "NodeDef DEFAULT\n Flags: +H +B\nEndNodeDef\n"
             "NodeDef 2:5020/1\n Password: UPPASS\n Flags: +N +B\nEndNodeDef\n"
             "NodeDef 2:5020/2\n Password: DOWNPASS\n Flags: +H +B\nEndNodeDef\n"
             "NodeDef 1:123/456\n Password: FARPASS\n Flags: +H +B\nEndNodeDef\n");
    tmp_.Put("node/areas.cfg", "FileEcho SOFT\n Directory " + n +
                                   "/base/SOFT\n Description Software\n Uplinks 2:5020/1\n"
                                   " Downlinks 2:5020/2 1:123/456\n Flags +M\nEndFileEcho\n");
    tmp_.Put("node/compress.cfg",
             "Archiver ZIP\n Extension zip\n Ident 0,504B0304\n"
             " LNX Add zip -j -q %A %F\n LNX Extract unzip -o -qq %A %F -d %P\nEnd\n");
    tmp_.Put("node/killfile.cfg", "KillFile: *.PIF\nComplete.\n");
  }

  // A ZIP with a file_id.diz in the inbound and its TIC from the uplink.
  void Offer(const std::string& name, const std::string& diz) {
    tmp_.Put("node/mk/file_id.diz", diz + "\r\n");
    tmp_.Put("node/mk/readme.txt", "read me: " + name + "\n");
    const Outcome zip =
        RunIn(tmp_ / "node/mk", zip_,
              {"-j", "-q", tmp_ / ("node/in/" + name), "file_id.diz", "readme.txt"});
    ASSERT_EQ(zip.code, 0) << zip.out;
    const std::string data = Slurp(tmp_ / ("node/in/" + name));
    tmp_.Put("node/in/" + name.substr(0, name.find('.')) + ".tic",
             "Area SOFT\r\nOrigin 2:5020/1\r\nFrom 2:5020/1\r\nTo 2:5020/1000\r\nFile " + name +
                 "\r\nDesc From the TIC\r\nCrc " +
                 Format("%08X", {Crc32Of(data.data(), data.size())}) +
                 "\r\nPath 2:5020/1 1700000000\r\nSeenby 2:5020/1\r\nPw UPPASS\r\n");
  }

  Outcome Toss() {
    // No runner along PATH; a planted one in the current directory must
    // never be taken.
    ScopedPath path("/usr/bin:/bin");
    return RunIn(tmp_ / "node", tmp_ / "prefix/bin/corvel",
                 {"-C" + (tmp_ / "node/corvel.cfg"), "toss", "-Q"});
  }

  // binkd of this node calls link; the names link received.
  std::vector<std::string> Deliver(const std::string& link, const std::string& inbound) {
    const Outcome r =
        RunIn("", script_,
              {"-a", "2:5020/1000", "-b", link, tmp_ / "node/outbound/fidonet", tmp_ / inbound});
    EXPECT_EQ(r.code, 0) << r.out;
    return NamesIn(tmp_ / inbound);
  }

  TempDir tmp_;
  std::string script_;
  std::string zip_;
};

TEST_F(InstalledNodeTest, InstallLayout) {
  const std::string prefix = tmp_ / "prefix";
  for (const char* f : {"bin/corvel", "bin/fendrick", "libexec/corvelline/corvel.ovl",
                        "libexec/corvelline/execute"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix + "/" + f)) << f;
    EXPECT_EQ(::access((prefix + "/" + f).c_str(), X_OK), 0) << f;
  }
  // The runner does not clash with other programs in bin/.
  EXPECT_EQ(NamesIn(prefix + "/bin"), (std::vector<std::string>{"corvel", "fendrick"}));
  for (const char* f :
       {"README.md", "docs/corvel.cfg.md", "docs/nodes.cfg.md", "docs/areas.cfg.md",
        "docs/compress.cfg.md", "docs/killfile.cfg.md", "examples/node/corvel.cfg",
        "examples/node/nodes.cfg", "examples/node/areas.cfg", "examples/node/compress.cfg",
        "examples/node/killfile.cfg", "examples/inbound/5f3a0001.tic"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix + "/share/doc/corvelline/" + f)) << f;
  }
}

TEST_F(InstalledNodeTest, TossWithoutDomainLinesReachesBinkdThroughTheMainOutbound) {
  Offer("TOOL.ZIP", "Tool 1.0 - from the archive");
  tmp_.Put("node/corvel.ovl", "#!/bin/sh\nexit 99\n");  // planted in the current directory
  fs::permissions(tmp_ / "node/corvel.ovl", fs::perms::owner_all);
  const Outcome run = Toss();
  EXPECT_EQ(run.code, 0) << run.out;
  const std::string log = Slurp(tmp_ / "node/corvel.log");
  // The zone directories are named at the start.
  EXPECT_NE(log.find(" DEBUG: Outbound of zone 2: " + (tmp_ / "node/outbound/fidonet/") + "\n"),
            std::string::npos)
      << log;
  // The runner came from libexec/corvelline: the description was unpacked.
  EXPECT_EQ(log.find("EXECUTE.EXE not found"), std::string::npos) << log;
  EXPECT_NE(log.find("TOSS: Importing file_id.diz from "), std::string::npos) << log;
  EXPECT_NE(Slurp(tmp_ / "node/base/SOFT/files.bbs").find("Tool 1.0 - from the archive"),
            std::string::npos);
  // Linux line ends only.
  EXPECT_EQ(log.find('\r'), std::string::npos);
  EXPECT_EQ(log.back(), '\n');

  // Zone 2 in the plain directory, zone 1 beside it; no fidonet.002.
  EXPECT_EQ(NamesIn(tmp_ / "node/outbound"), (std::vector<std::string>{"fidonet", "fidonet.001"}));
  EXPECT_TRUE(fs::exists(tmp_ / "node/outbound/fidonet/139c0002.hlo"));
  EXPECT_TRUE(fs::exists(tmp_ / "node/outbound/fidonet.001/007b01c8.hlo"));

  // binkd configured with "domain fidonet <outbound>/fidonet 2" sends both.
  for (const auto& [link, inbound] :
       {std::pair<std::string, std::string>{"2:5020/2", "inb2"}, {"1:123/456", "inb1"}}) {
    SCOPED_TRACE(link);
    std::vector<std::string> got = Deliver(link, inbound);
    ASSERT_EQ(got.size(), 2u);
    const auto zip = std::find(got.begin(), got.end(), "TOOL.ZIP");
    ASSERT_NE(zip, got.end());
    got.erase(zip);
    EXPECT_EQ(Slurp(tmp_ / (inbound + "/TOOL.ZIP")), Slurp(tmp_ / "node/base/SOFT/TOOL.ZIP"));
    ASSERT_TRUE(got[0].ends_with(".tic")) << got[0];
    EXPECT_NE(Slurp(tmp_ / (inbound + "/" + got[0])).find("File TOOL.ZIP"), std::string::npos);
  }
}

TEST_F(InstalledNodeTest, WithoutTheInstalledRunnerTheArchiverCannotRun) {
  fs::remove(tmp_ / "prefix/libexec/corvelline/corvel.ovl");
  tmp_.Put("node/corvel.ovl", "#!/bin/sh\nexit 0\n");  // the current directory is never searched
  fs::permissions(tmp_ / "node/corvel.ovl", fs::perms::owner_all);
  Offer("TOOL.ZIP", "Tool 1.0 - from the archive");
  Toss();
  const std::string log = Slurp(tmp_ / "node/corvel.log");
  EXPECT_NE(log.find("Cannot execute, EXECUTE.EXE not found!"), std::string::npos) << log;
  // The description comes from the TIC then.
  EXPECT_EQ(Slurp(tmp_ / "node/base/SOFT/files.bbs").find("from the archive"), std::string::npos);
  EXPECT_NE(Slurp(tmp_ / "node/base/SOFT/files.bbs").find("From the TIC"), std::string::npos);
}

}  // namespace
}  // namespace corvel
