/*
 * Runs rescan and resend requests on a temporary node with real definition files, list files and
 * stored files, then checks what comes out: TICs, copies, flow files, boxes, delayed files, log
 * lines and statistics. The fixture writes and loads the configuration; its command wrappers queue
 * a request and carry it out at once, so a test sees the whole way from request to delivery. The
 * output directories can be emptied between the cases of a test, but log and statistics go on
 * growing, so counts taken from them add up.
 */
#include "fmgr/rescan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "config/echoflags.h"
#include "config/settings.h"
#include "config/tables.h"
#include "config/test_tables.h"
#include "core/crc32.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strutil.h"
#include "fmgr/test_outbox.h"
#include "ftn/outbound.h"
#include "ftn/tic.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"
#include "store/run_context.h"
#include "store/statdata.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// SplitLines gives views into text, which is often a temporary from Slurp; the copies let the
// lines outlive it.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::string_view l : SplitLines(text)) out.emplace_back(l);
  return out;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Lower-case digits, as the TIC has them on disk. ReadTic returns them in upper case, hence the
// UpperCase around this in field comparisons.
std::string Crc(const std::string& data) {
  return Format("%08x", {Crc32Of(data.data(), data.size())});
}

// The texts are 20, 23, 7 and 8 bytes long without the closing zero, so a mixed-up file shows in
// the byte counts as well as in the data.
const char kZ01[] = "nodelist of day one\n";
const char kLong[] = "a file with a long name";
const char kReadme[] = "read me";
const char kFsx[] = "fsx info";

// A node with real definition files, loaded as the run driver loads them
// for FMGR, and a request from one link.
class RescanTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetRunDefaults();
    for (const char* d :
         {"in", "out", "tics", "files", "delayed", "flags", "bad", "boxes", "base/EMPTY"}) {
      fs::create_directories(tmp_ / d);
    }
    const auto fill = [&](const std::string& s) { return ReplaceAll(s, "@", tmp_.path()); };
    tmp_.Put("corvel.cfg",
             fill("Address 2:5020/1000\nAddress 21:2/115\n"
                  "Domain fidonet 2 1 3 4 5 6\nDomain fsxnet fsxnet 21\n"
                  "Inbound @/in\nOutbound @/out\nTicPath @/tics\nFilesPath @/files\n"
                  "DelayedPath @/delayed\nFlagsDir @/flags\nBadTicks @/bad\nFileBoxes @/boxes\n"
                  "LogName @/corvel.log\nLogLevel Debug\nNodes @/nodes.cfg\nAreas @/areas.cfg\n"
                  "Compress @/compress.cfg\nStatDataPath @/corvel.stt\nMsgIdSeq @/corvel.seq\n"
                  "TicExtension tic\nFileList files.bbs\nSeparator \"+\"\n"
                  "PreserveDates Yes\nTZ UTC\nGroup DEFAULT\n Directory @/base\nEndGroup\n"));
    // Node 2 has the rights for both commands. Nodes 4, 5 and 6 are refused a rescan for one
    // reason each: 4 is passive (+P), 5 has security 1 where NODELIST asks 3, and 6 lacks +R. Node
    // 3 has +R but no +S, so it can rescan but not resend. Node 7 takes its files in a T-Mail box
    // (+T), and 8 has an AKA of its own.
    tmp_.Put("nodes.cfg",
             Node("DEFAULT", "", "+H +B", 0) + Node("2:5020/2", "PW2", "+H +B +R +S +V", 5) +
                 Node("2:5020/3", "PW3", "+C +B +R", 5) +
                 Node("2:5020/4", "PW4", "+H +B +R +P", 5) +
                 Node("2:5020/5", "PW5", "+H +B +R", 1) + Node("2:5020/6", "PW6", "+H +B", 5) +
                 Node("2:5020/7", "PW7", "+H +T +R", 5) +
                 Node("2:5020/8", "PW8", "+H +B +R", 5, " AKA: 21:2/115\n"));
    // Beside the ordinary NODELIST, TRANSIT is passthrough, NODIR has no directory, EMPTY has a
    // directory without a list, and FSX sends under its own AKA. FSX is written last here, yet a
    // resend searches it before NODELIST.
    tmp_.Put("areas.cfg",
             fill(Echo("NODELIST", "@/base/NODELIST",
                       "2:5020/2 2:5020/3 2:5020/4 2:5020/5 2:5020/6 2:5020/7 2:5020/8", "", 3) +
                  Echo("TRANSIT", "@/base/TRANSIT", "2:5020/2", "+P", 0) +
                  Echo("NODIR", "", "2:5020/2", "", 0) +
                  Echo("EMPTY", "@/base/EMPTY", "2:5020/2", "", 0) +
                  Echo("FSX", "@/base/FSX", "2:5020/3", "", 0, " AKA 21:2/115\n")));
    tmp_.Put("compress.cfg", "");
    // Three entries can be sent. The line with the semicolon names no file, sub/evil.zip is
    // refused for its directory part, and GONE.ZIP has no stored file. The line that begins with
    // +, the configured separator, continues the description above it.
    tmp_.Put("base/NODELIST/files.bbs",
             "NODELIST.Z01 Nodelist for day 1\r\n+second line\r\n"
             "Long_File_Name.zip A long one\r\n"
             "; kept comment\r\n"
             "README No extension\r\n"
             "sub/evil.zip Not from here\r\n"
             "GONE.ZIP Listed, not stored\r\n");
    tmp_.Put("base/NODELIST/NODELIST.Z01", kZ01);
    tmp_.Put("base/NODELIST/Long_File_Name.zip", kLong);
    tmp_.Put("base/NODELIST/README", kReadme);
    tmp_.Put("base/FSX/files.bbs", "FSX.TXT The fsx news\r\n+more\r\n");
    tmp_.Put("base/FSX/FSX.TXT", kFsx);
    // Missing from FSX's list and unlike NODELIST's README, so a resend shows which echo served it
    // and what an unlisted file gets.
    tmp_.Put("base/FSX/README", "another readme");
    // A fixed time lets the Date that PreserveDates puts in the TIC be compared exactly.
    ASSERT_EQ(SetFileMTime(tmp_ / "base/NODELIST/NODELIST.Z01", kMtime), 0);

    ConfigError err;
    ASSERT_TRUE(LoadMainConfig(tmp_ / "corvel.cfg", true, &ctx_.tables.settings, &err, Logger(),
                               {OpenLogFile, SetLogLevel}))
        << err.kind << " " << err.file << ":" << err.line << " " << err.message
        << testing::PrintToString(err.lines);
    SetLogLevel(ctx_.settings().LogLevel);
    ctx_.log = Logger("FMGR: ", false);
    ASSERT_TRUE(LoadTables("FMGR", ctx_.log, &ctx_.tables, &err)) << err.message;
    // The reader marks an echo without directory +P; a table made otherwise
    // may hold one without the flag.
    ctx_.tables.areas.Areas.FindArea("NODIR")->Flags &= ~kEchoPassthrough;
    // Without a run a rescan ends in kNoArea and a resend in kNoRights, before any table is read.
    rc_.run = &ctx_;
    rc_.log = ctx_.log;
  }
  void TearDown() override {
    CloseLogFile();
    RemoveHeldBusyFlags();
  }

  static std::string Node(const std::string& address, const std::string& password,
                          const std::string& flags, int security, const std::string& more = "") {
    return "NodeDef " + address + "\n Password: " + password + "\n Flags: " + flags +
           "\n Groups: A\n Security: " + std::to_string(security) + "\n" + more + "EndNodeDef\n";
  }
  // An empty dir or flags leaves its line out altogether, which is how NODIR comes to have no
  // directory.
  static std::string Echo(const std::string& tag, const std::string& dir,
                          const std::string& downlinks, const std::string& flags, int receive,
                          const std::string& more = "") {
    std::string s = "FileEcho " + tag + "\n Description The " + tag + " echo\n Group A\n";
    if (!dir.empty()) s += " Directory " + dir + "\n";
    if (!flags.empty()) s += " Flags " + flags + "\n";
    return s + " Downlinks " + downlinks + "\n ReceiveSecurity " + std::to_string(receive) + "\n" +
           more + "EndFileEcho\n";
  }

  std::vector<std::string> LogLines() const {
    std::vector<std::string> out;
    for (const std::string& l : Lines(Slurp(tmp_ / "corvel.log"))) {
      // Cuts off the 18 characters before the logger's prefix, so that the rest begins with FMGR:
      // or DEBUG: and can be compared whole. A line no longer than that becomes empty.
      out.push_back(l.size() > 18 ? l.substr(18) : std::string());
    }
    return out;
  }
  bool Logged(const std::string& line) const { return Has(LogLines(), line); }
  int Errors() const {
    int n = 0;
    for (const std::string& l : LogLines()) n += l.find("ERROR!") != std::string::npos;
    return n;
  }

  // The TICs of dir, read back, by their File line.
  std::vector<TicRecord> Tics(const std::string& dir = "tics") const {
    std::vector<TicRecord> out;
    for (const std::string& name : ListNames(tmp_ / dir)) {
      // The length is tested first, as substr would throw for a name shorter than four characters.
      if (name.size() < 4 || name.substr(name.size() - 4) != ".tic") continue;
      TicRecord t;
      EXPECT_TRUE(ReadTic(tmp_ / (dir + "/" + name), &t));
      out.push_back(t);
    }
    // The order of the TICs in the directory must not matter, so tests index them by sorted File
    // name: LONG_FIL.ZIP, NODELIST.Z01, README.
    std::sort(out.begin(), out.end(),
              [](const TicRecord& a, const TicRecord& b) { return a.File < b.File; });
    return out;
  }
  // The lines of the TIC of dir that names file, as written.
  std::vector<std::string> TicLines(const std::string& file, const std::string& dir = "tics") {
    for (const std::string& name : ListNames(tmp_ / dir)) {
      const std::string text = Slurp(tmp_ / (dir + "/" + name));
      // With the line ends on both sides the File line must match whole; a longer name that
      // contains this one, or a mention in a description, is not taken.
      if (text.find("\r\nFile " + file + "\r\n") != std::string::npos) return Lines(text);
    }
    return {};
  }
  void ClearOutput() {
    for (const char* d : {"tics", "files", "out", "delayed", "boxes"}) {
      fs::remove_all(tmp_ / d);
      fs::create_directories(tmp_ / d);
    }
  }

  // The commands, with what they queue sent at once.
  RescanResult Rescan(const std::string& address, const std::string& tag, const std::string& mask) {
    const RescanResult r = RescanArea(rc_, address, tag, mask);
    // Runs after a refusal too, so anything a refused command had queued would show up in the
    // output.
    PostQueued(rc_);
    return r;
  }
  ResendResult Resend(const std::string& address, const std::string& name) {
    const ResendResult r = ResendFile(rc_, address, name);
    PostQueued(rc_);
    return r;
  }

  static constexpr int64_t kMtime = 1700000000;
  // Members are destroyed from the last to the first, so ctx_ outlives rc_, which points to it,
  // and tmp_ outlives both.
  TempDir tmp_;
  RunContext ctx_;
  RequestContext rc_;
};

TEST_F(RescanTest, EveryListedFileGoesWithAFreshTicFieldByField) {
  struct Link {
    std::string address, pw, flow;
    bool advanced;
  };
  // The flow file is named after net and node in hex: 5020 is 139c and node 2 is 0002. The
  // extension follows the node's flag, hlo for +H and clo for +C.
  const Link links[] = {
      {"2:5020/2.0", "PW2", "out/fidonet/139c0002.hlo", true},
      {"2:5020/3.0", "PW3", "out/fidonet/139c0003.clo", false},
  };
  for (const Link& l : links) {
    SCOPED_TRACE(l.address);
    ClearOutput();
    ASSERT_EQ(Rescan(l.address, "NODELIST", ""), RescanResult::kDone);
    EXPECT_TRUE(Logged("FMGR: Area NODELIST was successfully rescanned to " + l.address + "."));
    EXPECT_TRUE(Logged("DEBUG: RescanArea( " + l.address + ", NODELIST,  )"));

    const std::vector<TicRecord> tics = Tics();
    ASSERT_EQ(tics.size(), 3u);  // the kept line, the foreign name and the missing file: none
    struct Want {
      std::string file, full, desc, ldesc, data;
    };
    // Listed in the order Tics sorts by. desc stops before the first CR while ldesc keeps them, so
    // the two differ even for a description of one line.
    const Want want[] = {
        {"LONG_FIL.ZIP", "Long_File_Name.zip", "A long one", "A long one\r", kLong},
        {"NODELIST.Z01", "NODELIST.Z01", "Nodelist for day 1", "Nodelist for day 1\rsecond line\r",
         kZ01},
        {"README", "README", "No extension", "No extension\r", kReadme},
    };
    std::string flow;
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(want[i].file);
      const TicRecord& t = tics[i];
      EXPECT_EQ(t.Area, "NODELIST");
      EXPECT_EQ(t.AreaDesc, "The NODELIST echo");
      EXPECT_EQ(t.File, want[i].file);
      EXPECT_EQ(t.FullName, want[i].full);
      EXPECT_EQ(t.From, "2:5020/1000.0");
      EXPECT_EQ(t.To, l.address);
      EXPECT_EQ(t.Origin, "2:5020/1000.0");
      EXPECT_EQ(t.Crc, UpperCase(Crc(want[i].data)));
      EXPECT_EQ(t.Pw, l.pw);
      EXPECT_EQ(t.SeenBy, (std::vector<std::string>{"2:5020/1000.0", l.address}));
      ASSERT_EQ(t.PathLines.size(), 1u);
      // From has 2:5020/1000.0, but a rescan writes a path address without its point when that is
      // 0.
      EXPECT_EQ(WordAt(t.PathLines[0], 1), "2:5020/1000");
      const std::vector<std::string> lines = TicLines(want[i].file);
      EXPECT_TRUE(Has(lines, "Crc " + Crc(want[i].data)));
      if (l.advanced) {
        EXPECT_EQ(t.Desc, want[i].desc);
        EXPECT_EQ(t.LDesc, want[i].ldesc);
      } else {
        // The whole description as Desc lines.
        EXPECT_FALSE(Has(lines, "Ldesc " + want[i].desc));
        EXPECT_TRUE(Has(lines, "Desc " + want[i].desc));
      }
      // A copy in the outbound store is what the link gets.
      EXPECT_EQ(Slurp(tmp_ / ("files/" + want[i].file)), want[i].data);
      flow += tmp_ / ("files/" + want[i].file) + "\r\n";
    }
    EXPECT_EQ(tics[1].Date, IntToStr(kMtime));
    // The second description line is a Desc line of its own just for the link without advanced
    // TICs; the other link has it in the long description.
    EXPECT_EQ(Has(TicLines("NODELIST.Z01"), "Desc second line"), !l.advanced);
    const std::string flow_text = Slurp(tmp_ / l.flow);
    for (const Want& w : want) {
      // The copy's path fills its line, and the next entry begins with ^, which in a flow file
      // tells the mailer to delete the file after sending it.
      EXPECT_NE(flow_text.find(tmp_ / ("files/" + w.file) + "\r\n^"), std::string::npos) << w.file;
    }
    // The list file itself is not changed.
    EXPECT_NE(Slurp(tmp_ / "base/NODELIST/files.bbs").find("GONE.ZIP"), std::string::npos);
    // Counted for the link: three files and their bytes.
    const NodeStat& st = FindNodeStat(ctx_.statistics, l.address);
    // The bytes are 20 + 23 + 7 = 50; sizeof counts the closing zero, hence each - 1. The refused
    // name and the missing file add nothing.
    EXPECT_EQ(st.FilesOut, 3u);
    EXPECT_EQ(st.BytesOut,
              static_cast<int64_t>(sizeof(kZ01) - 1 + sizeof(kLong) - 1 + sizeof(kReadme) - 1));
  }
  // A name with a directory part and a listed file that is gone are errors.
  EXPECT_TRUE(Logged("FMGR: ERROR! Not a plain file name in " +
                     tmp_ / "base/NODELIST/files.bbs: sub/evil.zip"));
  // Two bad entries in the list, met once for each of the two links.
  EXPECT_EQ(Errors(), 4);
}

// Checks which files a mask picks and which addresses the TIC has when an AKA sends: From and the
// path follow the AKA, while Origin and the first SeenBy stay 2:5020/1000.0.
TEST_F(RescanTest, MasksAkasAndBoxes) {
  struct Case {
    std::string address, tag, mask;
    std::vector<std::string> files;
    std::string from;
  };
  // Spaces around a mask are dropped, and case does not matter in masks or tags. *.ZIP also fits
  // GONE.ZIP, which cannot be read, so one file is left. *.arj fits nothing, and the answer is
  // still kDone.
  const Case cases[] = {
      {"2:5020/2.0", "NODELIST", " *.ZIP ", {"LONG_FIL.ZIP"}, "2:5020/1000.0"},
      {"2:5020/2.0", "nodelist", "nodelist.*", {"NODELIST.Z01"}, "2:5020/1000.0"},
      {"2:5020/2.0",
       "NODELIST",
       "*.*",
       {"LONG_FIL.ZIP", "NODELIST.Z01", "README"},
       "2:5020/1000.0"},
      {"2:5020/2.0", "NODELIST", "*.arj", {}, "2:5020/1000.0"},
      // The echo's AKA sends; the node's AKA wins over ours.
      {"2:5020/3.0", "FSX", "", {"FSX.TXT"}, "21:2/115.0"},
      {"2:5020/8.0", "NODELIST", "README", {"README"}, "21:2/115.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + " " + c.tag + " " + c.mask);
    ClearOutput();
    EXPECT_EQ(Rescan(c.address, c.tag, c.mask), RescanResult::kDone);
    const std::vector<TicRecord> tics = Tics();
    std::vector<std::string> files;
    for (const TicRecord& t : tics) {
      files.push_back(t.File);
      EXPECT_EQ(t.From, c.from);
      EXPECT_EQ(t.Origin, "2:5020/1000.0");
      EXPECT_EQ(t.SeenBy.front(), "2:5020/1000.0");
      EXPECT_EQ(WordAt(t.PathLines.at(0), 1), Format3D(c.from));
    }
    EXPECT_EQ(files, c.files);
  }
  // A T-Mail box link finds the file and its TIC in its box.
  ClearOutput();
  ASSERT_EQ(Rescan("2:5020/7", "NODELIST", "readme"), RescanResult::kDone);
  // The box name holds the address in base 32: zone 2 is 02, net 5020 is 4SS (4*1024 + 28*32 + 28)
  // and node 7 is 007. Point 00 and H for the flavour follow.
  const std::vector<std::string> box = ListNames(tmp_ / "boxes/024SS007.00H");
  ASSERT_EQ(box.size(), 2u) << testing::PrintToString(box);
  EXPECT_EQ(Slurp(tmp_ / "boxes/024SS007.00H/README"), kReadme);
  EXPECT_EQ(Tics("boxes/024SS007.00H").at(0).To, "2:5020/7.0");
  // The box is filled straight from the echo's directory, so the outbound store gets no copy.
  EXPECT_TRUE(ListNames(tmp_ / "files").empty());
}

// LONGFILENAMES: a link that does not say -J gets the long name, in its TIC
// and in the outbound; -J keeps a link on the short one.
TEST_F(RescanTest, LongNamesByDefaultUnlessTheLinkSaysNo) {
  ctx_.settings().LongFileNames = true;
  ASSERT_EQ(Rescan("2:5020/2", "NODELIST", "*.ZIP"), RescanResult::kDone);
  std::vector<TicRecord> tics = Tics();
  ASSERT_EQ(tics.size(), 1u);
  EXPECT_EQ(tics[0].File, "Long_File_Name.zip");
  EXPECT_EQ(tics[0].FullName, "Long_File_Name.zip");
  EXPECT_EQ(Slurp(tmp_ / "files/Long_File_Name.zip"), kLong);

  ClearOutput();
  NodeDef* link = ctx_.tables.nodes.Find("2:5020/2.0");
  ASSERT_NE(link, nullptr);
  // Set on the node in the table, which the next delivery looks up again. LongFileNames stays on,
  // so the short name below comes from the link's flag alone.
  link->Flags |= kNodeShortNames;
  ASSERT_EQ(Rescan("2:5020/2", "NODELIST", "*.ZIP"), RescanResult::kDone);
  tics = Tics();
  ASSERT_EQ(tics.size(), 1u);
  EXPECT_EQ(tics[0].File, "LONG_FIL.ZIP");
}

TEST_F(RescanTest, RefusalsSendNothing) {
  struct Case {
    std::string address, tag;
    RescanResult code;
    std::string logged;
  };
  // Node 9 is nowhere defined and already stops at the downlink check. Nodes 4, 5 and 6 are
  // downlinks and fail on their rights, with the same wording for all three. NODIR gets as far as
  // kEmpty because SetUp cleared its passthrough flag.
  const Case cases[] = {
      {"2:5020/2", "NOSUCH", RescanResult::kNoArea,
       "Area NOSUCH not found or passthrough, can't rescan."},
      {"2:5020/2", "TRANSIT", RescanResult::kNoArea,
       "Area TRANSIT not found or passthrough, can't rescan."},
      {"2:5020/9", "NODELIST", RescanResult::kNotLinked,
       "Node 2:5020/9.0 isn't linked to area NODELIST, can't rescan."},
      {"2:5020/4", "NODELIST", RescanResult::kNoRights,
       "Node 2:5020/4.0 haven't enough rights, can't rescan."},
      {"2:5020/5", "NODELIST", RescanResult::kNoRights,
       "Node 2:5020/5.0 haven't enough rights, can't rescan."},
      {"2:5020/6", "NODELIST", RescanResult::kNoRights,
       "Node 2:5020/6.0 haven't enough rights, can't rescan."},
      {"2:5020/2", "NODIR", RescanResult::kEmpty, "Area NODIR is empty, can't rescan."},
      {"2:5020/2", "EMPTY", RescanResult::kEmpty, "Area EMPTY is empty, can't rescan."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag + " " + c.address);
    EXPECT_EQ(Rescan(c.address, c.tag, ""), c.code);
    EXPECT_TRUE(Logged("FMGR: " + c.logged));
  }
  EXPECT_TRUE(Tics().empty());
  EXPECT_TRUE(ListNames(tmp_ / "files").empty());
  EXPECT_TRUE(ctx_.statistics.Nodes.empty());
}

// A .bsy flag beside the flow file keeps the link busy, so both files wait in the delayed
// directory with their TICs. The commands still succeed, and the statistics count the files at
// once.
TEST_F(RescanTest, BusyLinkGetsTheFilesDelayedAndCounted) {
  const std::string holder = std::to_string(::getppid()) + "\n";  // a live process
  tmp_.Put("out/fidonet/139c0002.bsy", holder);
  ASSERT_EQ(Rescan("2:5020/2", "NODELIST", "*.z01"), RescanResult::kDone);
  ASSERT_EQ(Resend("2:5020/2", "readme"), ResendResult::kSent);
  EXPECT_TRUE(Tics().empty());
  const std::vector<TicRecord> delayed = Tics("delayed");
  ASSERT_EQ(delayed.size(), 2u);
  for (const TicRecord& t : delayed) {
    EXPECT_EQ(t.To, "2:5020/2.0");
    // The rescan took its file from NODELIST, but the resend took README from FSX, which is
    // searched first, so the held copy has the FSX text.
    EXPECT_EQ(Slurp(t.Delayed), t.File == "README" ? "another readme" : kZ01);
  }
  EXPECT_TRUE(Logged("FMGR: Skipping busy node 2:5020/2.0"));
  EXPECT_TRUE(Logged("FMGR: Area NODELIST was successfully rescanned to 2:5020/2.0."));
  EXPECT_EQ(Errors(), 0);
  EXPECT_EQ(FindNodeStat(ctx_.statistics, "2:5020/2.0").FilesOut, 2u);
  // The flag belongs to another process and must be left as it was, neither removed nor
  // overwritten.
  EXPECT_EQ(Slurp(tmp_ / "out/fidonet/139c0002.bsy"), holder);
}

TEST_F(RescanTest, ResendTakesTheFileFromTheFirstEchoHoldingIt) {
  struct Case {
    std::string address, name;
    ResendResult code;
    std::string logged;  // "" = none
  };
  // Node 3 lacks +S and node 99 is not in the table, and both get the same answer. Joined to FSX's
  // directory, ../NODELIST/README would lead to a stored file, so this case shows that a name with
  // a separator is turned away before the search.
  const Case cases[] = {
      {"2:5020/2", "*.zip", ResendResult::kSyntaxError,
       "Syntax error in %RESEND request: wildcards not allowed."},
      {"2:5020/2", "READ?E", ResendResult::kSyntaxError,
       "Syntax error in %RESEND request: wildcards not allowed."},
      {"2:5020/3", "README", ResendResult::kNoRights,
       "Node 2:5020/3 haven't enough rights, cannot resend."},
      {"2:5020/99", "README", ResendResult::kNoRights,
       "Node 2:5020/99 haven't enough rights, cannot resend."},
      {"2:5020/2", "MISSING.ZIP", ResendResult::kNotFound,
       "File MISSING.ZIP was not found, refusing."},
      {"2:5020/2", "../NODELIST/README", ResendResult::kNotFound,
       "File ../NODELIST/README was not found, refusing."},
      {"2:5020/2", "files.bbs/", ResendResult::kNotFound,
       "File files.bbs/ was not found, refusing."},
      {"2:5020/2", "EMPTY", ResendResult::kNotFound,
       "File EMPTY was not found, refusing."},  // a directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Resend(c.address, c.name), c.code);
    EXPECT_TRUE(Logged("FMGR: " + c.logged));
  }
  // Checked before the first successful resend, so that one look covers all the refusals above.
  EXPECT_TRUE(Tics().empty());
  EXPECT_TRUE(ctx_.statistics.Nodes.empty());

  // FSX comes before NODELIST: its README goes, though the link is not
  // linked to FSX. An unlisted file has no description.
  ASSERT_EQ(Resend("2:5020/2", "readme"), ResendResult::kSent);
  ASSERT_EQ(Resend("2:5020/2", "FSX.TXT"), ResendResult::kSent);
  const std::vector<TicRecord> tics = Tics();
  ASSERT_EQ(tics.size(), 2u);
  const TicRecord& fsx = tics[0];
  EXPECT_EQ(fsx.Area, "FSX");
  EXPECT_EQ(fsx.AreaDesc, "The FSX echo");
  EXPECT_EQ(fsx.File, "FSX.TXT");
  // A resend fills in the long description alone, even for a file that is listed.
  EXPECT_EQ(fsx.Desc, "");
  EXPECT_EQ(fsx.LDesc, "The fsx news\rmore\r");
  EXPECT_EQ(fsx.From, "21:2/115.0");
  EXPECT_EQ(fsx.To, "2:5020/2.0");
  EXPECT_EQ(fsx.Origin, "2:5020/1000.0");
  EXPECT_EQ(fsx.Crc, UpperCase(Crc(kFsx)));
  EXPECT_EQ(fsx.Pw, "PW2");
  // Unlike a rescan, a resend names the sending AKA as seen, and its path address keeps the point
  // of 0.
  EXPECT_EQ(fsx.SeenBy, (std::vector<std::string>{"21:2/115.0", "2:5020/2.0"}));
  EXPECT_EQ(WordAt(fsx.PathLines.at(0), 1), "21:2/115.0");
  const TicRecord& readme = tics[1];
  EXPECT_EQ(readme.Area, "FSX");
  EXPECT_EQ(readme.File, "README");
  EXPECT_EQ(readme.LDesc, "");
  EXPECT_EQ(Slurp(tmp_ / "files/README"), "another readme");
  EXPECT_EQ(Slurp(tmp_ / "files/FSX.TXT"), kFsx);
  const NodeStat& st = FindNodeStat(ctx_.statistics, "2:5020/2.0");
  EXPECT_EQ(st.FilesOut, 2u);
  // 8 bytes of FSX.TXT and 14 of FSX's README make 22.
  EXPECT_EQ(st.BytesOut, static_cast<int64_t>(sizeof(kFsx) - 1 + 14));
  EXPECT_TRUE(Logged("DEBUG: ResendFile( 2:5020/2, readme )"));
  EXPECT_EQ(Errors(), 0);
}

TEST_F(RescanTest, ResendServesOnlyFromEchoesTheLinkMayReceive) {
  // BSIDE (group B) comes before NODELIST, HIGH asks more security than the
  // link has: their files are "not found", as a missing file is.
  for (const char* d : {"base/BSIDE", "base/HIGH"}) fs::create_directories(tmp_ / d);
  tmp_.Put("base/BSIDE/SHARED.TXT", "from group B");
  tmp_.Put("base/BSIDE/ONLYB.ZIP", "group B only");
  tmp_.Put("base/HIGH/HIGH.ZIP", "high security");
  tmp_.Put("base/NODELIST/SHARED.TXT", "from NODELIST");
  // Both echoes name the link as a downlink, so what keeps it out is group B in one and a receive
  // security of 9, against the link's 5, in the other.
  FileEcho b =
      NewFileEcho("BSIDE", "B side", tmp_ / "base/BSIDE/", "", "2:5020/2", "", "B", 0, 0, 0);
  FileEcho high =
      NewFileEcho("HIGH", "High", tmp_ / "base/HIGH/", "", "2:5020/2", "", "A", 0, 9, 0);
  ctx_.tables.areas.Areas.Insert(b);
  ctx_.tables.areas.Areas.Insert(high);
  struct Case {
    std::string name;
    ResendResult code;
  };
  // SHARED.TXT lies in BSIDE and in NODELIST: the search has to pass over the echo the link may
  // not receive and go on to the next.
  const Case cases[] = {
      {"ONLYB.ZIP", ResendResult::kNotFound},
      {"HIGH.ZIP", ResendResult::kNotFound},
      {"SHARED.TXT", ResendResult::kSent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Resend("2:5020/2", c.name), c.code);
  }
  EXPECT_TRUE(Logged("FMGR: File ONLYB.ZIP was not found, refusing."));
  EXPECT_TRUE(Logged("FMGR: File HIGH.ZIP was not found, refusing."));
  const std::vector<TicRecord> tics = Tics();
  ASSERT_EQ(tics.size(), 1u);
  EXPECT_EQ(tics[0].Area, "NODELIST");
  EXPECT_EQ(Slurp(tmp_ / "files/SHARED.TXT"), "from NODELIST");
  // With group B and the security the same link gets them.
  NodeDef& link = *ctx_.tables.nodes.Find("2:5020/2.0");
  // Group B opens BSIDE and security 9 opens HIGH, whose demand of 9 it just meets. Both are set
  // on the table's node, so the next request sees them.
  link.Groups = "AB";
  link.Security = 9;
  EXPECT_EQ(Resend("2:5020/2", "ONLYB.ZIP"), ResendResult::kSent);
  EXPECT_EQ(Resend("2:5020/2", "HIGH.ZIP"), ResendResult::kSent);
}

}  // namespace
}  // namespace corvel
