// What a toss asks of the file system per file and per link: the log, the
// sequence file, the bad-file tables and the flow files are touched a fixed
// number of times a run or once per file, never once per line or per link.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "config/areas.h"
#include "config/echoflags.h"
#include "config/nodes.h"
#include "config/settings.h"
#include "core/crc32.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strutil.h"
#include "files/toss.h"
#include "ftn/address.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"
#include "store/run_context.h"

namespace corvel {
namespace {

// Counts opens (and failed ones) and writes by the last part of the path.
class CountingEnv : public Env {
 public:
  int Open(const std::string& path, int flags, int mode) override {
    const int fd = Env::Open(path, flags, mode);
    std::string kind = KindOf(path);
    if ((flags & O_CREAT) != 0) kind += (flags & O_APPEND) != 0 ? " append" : " create";
    ++opens[kind];
    if (fd < 0) {
      ++failed_opens[kind];
    } else {
      fds[fd] = kind;
    }
    return fd;
  }
  int MoveFd(int fd, int lowest) override {
    const int moved = Env::MoveFd(fd, lowest);
    if (moved >= 0 && fds.count(fd) != 0) fds[moved] = fds[fd];
    return moved;
  }
  ssize_t Write(int fd, const void* buf, size_t len) override {
    auto it = fds.find(fd);
    ++writes[it != fds.end() ? it->second : "?"];
    return Env::Write(fd, buf, len);
  }
  int ListDirKinds(const std::string& dir, std::vector<DirEntry>* out) override {
    if (on_list) on_list(dir);
    return Env::ListDirKinds(dir, out);
  }
  static std::string KindOf(const std::string& path) {
    const std::string name = path.substr(path.rfind('/') + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".hlo") == 0) return "flow";
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tic") == 0) return "tic";
    return name;
  }
  std::map<std::string, int> opens, failed_opens, writes;
  std::map<int, std::string> fds;
  std::function<void(const std::string& dir)> on_list;  // before each listing
};

struct Counts {
  std::map<std::string, int> opens, failed_opens, writes;
  int stored = 0;
  size_t tics = 0;
  std::string file_list;  // the echo's files.bbs
};

// A toss of files received files for one echo with links downlinks;
// on_list runs before every directory listing the toss makes.
Counts Toss(int files, int links,
            const std::function<void(const std::string& dir)>& on_list = nullptr) {
  TempDir tmp;
  const std::string work = tmp.path();
  RunContext ctx;
  Settings& s = ctx.settings();
  s.Addresses = {"2:5020/1000.0"};
  s.MainAddress = "2:5020/1000.0";
  s.Inbound = {work + "/in/"};
  s.Outbound = work + "/outbound/";
  s.TICPath = work + "/tics/";
  s.FilesPath = work + "/files/";
  s.DelayedPath = work + "/delayed/";
  s.BadTicks = work + "/bad/";
  s.DupeDir = work + "/dupes/";
  s.DupeRecs = work + "/duperec/";
  s.MsgIdSeq = work + "/corvel.seq";
  s.AnnounceData = work + "/corvel.ann";
  s.StatDataPath = work + "/corvel.stt";
  s.DefaultDomain = "fidonet";
  s.Domains = {{"fidonet", "fidonet", {2}}};
  s.MaxDupes = 100;
  s.KillBadTicks = false;
  s.UnpackBundles = false;
  s.UpdateFilelist = true;
  for (const char* d :
       {"outbound", "tics", "files", "delayed", "bad", "dupes", "duperec", "base/ECHO"}) {
    tmp.Put(std::string(d) + "/.keep", "");
  }
  NodeDef def;
  def.Address = "DEFAULT";
  def.Flags = kNodeHold | kNodeBinkley;
  ctx.tables.nodes.Insert(def);
  NodeDef uplink;
  uplink.Address = "2:5020/1.0";
  uplink.Password = "UP";
  uplink.Flags = kNodeNormal | kNodeBinkley;
  ctx.tables.nodes.Insert(uplink);
  std::string downlinks;
  for (int i = 0; i < links; ++i) {
    NodeDef n;
    n.Address = FormatAddress(2, 5021, static_cast<uint16_t>(1 + i), 0);
    n.Flags = kNodeHold | kNodeBinkley;
    ctx.tables.nodes.Insert(n);
    downlinks += n.Address + " ";
  }
  ctx.tables.areas.Areas.Insert(NewFileEcho("ECHO", "Echo", work + "/base/ECHO/", "2:5020/1",
                                            downlinks, "", "", kEchoDupeCheck, 0, 0));
  for (int i = 0; i < files; ++i) {
    const std::string name = Format("FILE%04d.ZIP", {i});
    const std::string data = "contents of " + name;
    tmp.Put("in/" + name, data);
    tmp.Put("in/" + Format("%08x.tic", {i}),
            "Area ECHO\r\nOrigin 2:5020/1\r\nFrom 2:5020/1\r\nFile " + name + "\r\nDesc File " +
                IntToStr(i) + "\r\nCrc " + Format("%08X", {Crc32Of(data.data(), data.size())}) +
                "\r\nPath 2:5020/1 1700000000\r\nSeenby 2:5020/1\r\nPw UP\r\n");
  }

  CountingEnv env;
  env.on_list = on_list;
  SetEnvForTesting(&env);
  OpenLogFile(work + "/corvel.log");
  SetLogLevel(1);
  TossOptions options;
  ctx.log = Logger("", false);
  TossTotals totals;
  RunToss(ctx, options, &totals);
  CloseLogFile();
  SetLogLevel(0);
  SetEnvForTesting(nullptr);

  Counts c;
  c.opens = env.opens;
  c.failed_opens = env.failed_opens;
  c.writes = env.writes;
  c.stored = totals.Stored;
  for (const std::string& name : ListNames(work + "/tics")) c.tics += name != ".keep" ? 1 : 0;
  c.file_list = Slurp(work + "/base/ECHO/files.bbs");
  return c;
}

int N(const std::map<std::string, int>& m, const std::string& key) {
  auto it = m.find(key);
  return it != m.end() ? it->second : 0;
}

TEST(TossIoTest, StateFilesAreTouchedOncePerFileOrPerRunNotPerLineOrLink) {
  const int links = 5;
  const Counts small = Toss(4, links);
  const Counts large = Toss(12, links);
  ASSERT_EQ(small.stored, 4);
  ASSERT_EQ(large.stored, 12);
  EXPECT_EQ(small.tics, 4u * links);
  EXPECT_EQ(large.tics, 12u * links);

  // Each flow file is opened for appending once a run and gets one write
  // per file.
  EXPECT_EQ(N(large.opens, "flow append"), links);
  EXPECT_EQ(N(large.writes, "flow append"), 12 * links);
  // Every TIC for a link is one create and one write.
  EXPECT_EQ(N(large.opens, "tic create"), 12 * links);
  EXPECT_EQ(N(large.writes, "tic create"), 12 * links);
  // The log: one write per received file (its lines together) and a few for
  // the run, whatever the number of lines and links.
  EXPECT_EQ(N(large.writes, "corvel.log") - N(small.writes, "corvel.log"), 12 - 4);
  // The serial blocks double: three times the serials take at most two more.
  EXPECT_LE(N(large.writes, "corvel.seq"), N(small.writes, "corvel.seq") + 2);
  // The bad-file tables are read once a run while no line changes.
  EXPECT_EQ(N(large.opens, "badfiles.log"), N(small.opens, "badfiles.log"));
  // Opens that fail do not grow with the files.
  int failed_small = 0, failed_large = 0;
  for (const auto& [kind, n] : small.failed_opens) failed_small += n;
  for (const auto& [kind, n] : large.failed_opens) failed_large += n;
  EXPECT_EQ(failed_large, failed_small);
  // A received TIC is read once, by the sort; the toss takes that text.
  EXPECT_EQ(N(large.opens, "tic"), 12);
}

// The toss takes the sort's text only for the file the sort read: a TIC
// replaced in between (another file under that name) is read again.
TEST(TossIoTest, ATicReplacedAfterTheSortIsReadAgain) {
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace);
    int inbound_listings = 0;
    const Counts c = Toss(1, 1, [&](const std::string& dir) {
      if (dir.find("/in/") == std::string::npos || ++inbound_listings != 2 || !replace) return;
      for (const std::string& name : ListNames(dir)) {
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".tic") != 0) continue;
        std::string text = Slurp(dir + name);
        text.replace(text.find("Desc File 0"), 11, "Desc Replaced");
        std::ofstream(dir + "new", std::ios::binary) << text;
        ASSERT_EQ(::rename((dir + "new").c_str(), (dir + name).c_str()), 0);
      }
    });
    EXPECT_EQ(inbound_listings, 2);  // the sort's and the toss's
    EXPECT_EQ(c.stored, 1);
    EXPECT_NE(c.file_list.find(replace ? "Replaced" : "File 0"), std::string::npos) << c.file_list;
  }
}

}  // namespace
}  // namespace corvel
