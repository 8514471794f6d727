/*
 * Runs SEND against a temporary directory tree and compares what it leaves on disk with what is
 * expected: stored files, file lists, TICs, flow files, statistics, announcements and log lines.
 * MatchSendFiles is tested directly; the other tests go through the SendTest fixture. Its SetUp
 * makes the directories and the configuration texts, a test may then change those texts, and Send
 * writes them out, loads the tables, calls RunSend and saves again. Later runs in the same test
 * see the files and definitions that earlier ones left, which the dupe and rehatch tests depend
 * on.
 */
#include "files/send.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "config/settings.h"
#include "config/tables.h"
#include "config/test_tables.h"
#include "core/crc32.h"
#include "core/fileops.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strutil.h"
#include "ftn/outbound.h"
#include "ftn/tic.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"
#include "store/anndata.h"
#include "store/dupebase.h"
#include "store/run_context.h"
#include "store/statdata.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Copies each piece into a string of its own, so the result outlives a temporary text such as the
// one Slurp returns.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::string_view l : SplitLines(text)) out.emplace_back(l);
  return out;
}

TEST(MatchSendFilesTest, PlainFilesOfTheNamedDirectoryOnly) {
  TempDir tmp;
  tmp.Put("src/a.zip", "a");
  tmp.Put("src/B.ZIP", "b");
  tmp.Put("src/my file.txt", "blanks");
  tmp.Put("src/README", "no dot");
  tmp.Put("src/sub.zip/inner.zip", "below");
  tmp.Put("other/far.zip", "elsewhere");
  fs::create_directory_symlink(tmp / "other", tmp / "src/dirlink.zip");
  fs::create_symlink(tmp / "src/a.zip", tmp / "src/filelink.zip");
  // The pipe's name fits "*.zip", so only the kind of the entry can keep it out of the result.
  ASSERT_EQ(::mkfifo((tmp / "src/pipe.zip").c_str(), 0600), 0);
  // The trailing slash matters: the case names are appended directly, and the empty name then
  // leaves a path with a directory but no name part.
  const std::string src = tmp / "src/";
  struct Case {
    std::string name;
    std::vector<std::string> found;  // below src/
  };
  // The expected names are in byte order, where capitals come before small letters: "B.ZIP" stands
  // before "a.zip".
  const Case cases[] = {
      {"*.zip", {"B.ZIP", "a.zip", "filelink.zip"}},
      {"*", {"B.ZIP", "README", "a.zip", "filelink.zip", "my file.txt"}},
      // DOS matches a name without a dot, as the robot's %RESCAN does.
      {"*.*", {"B.ZIP", "README", "a.zip", "filelink.zip", "my file.txt"}},
      {"READ*.*", {"README"}},
      {"b.zip", {"B.ZIP"}},  // found without regard to case
      {"A.ZIP", {"a.zip"}},
      {"my file.txt", {"my file.txt"}},
      {"my*", {"my file.txt"}},
      {"sub.zip", {}},      // a directory
      {"dirlink.zip", {}},  // a link to a directory
      {"pipe.zip", {}},     // no plain file
      {"*.arj", {}},
      {"missing.zip", {}},
      {"", {}},
      {"..", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> want;
    for (const std::string& n : c.found) want.push_back(src + n);
    EXPECT_EQ(MatchSendFiles(src + c.name), want);
  }
  // The directory part is found without regard to case too; a name in the
  // exact case wins over others.
  EXPECT_EQ(MatchSendFiles(tmp / "SRC/A.zip"), std::vector<std::string>{src + "a.zip"});
  // Now a.zip and A.ZIP lie side by side, which needs a file system that tells case apart. Before
  // this, "A.ZIP" found a.zip; from here on the exact name has to win, and a.zip must not be
  // returned with it.
  tmp.Put("src/A.ZIP", "other a");
  EXPECT_EQ(MatchSendFiles(src + "A.ZIP"), std::vector<std::string>{src + "A.ZIP"});
  // A directory that does not exist gives an empty result like a mask without matches, not an
  // error of its own.
  EXPECT_TRUE(MatchSendFiles(tmp / "nowhere/*.zip").empty());
}

// A node tree with real definition files; SEND runs with the tables loaded
// as the run driver loads them for SEND.
class SendTest : public testing::Test {
 protected:
  // Two tests also call this by hand at the start of each round of a loop, after the round before
  // has removed the whole tree. It therefore has to make everything anew and assign the
  // configuration texts, not append to them; otherwise settings added for one round would leak
  // into the next.
  void SetUp() override {
    for (const char* d : {"in", "src", "out", "tics", "files", "delayed", "flags", "bad", "dupes",
                          "duperec", "base", "boxes"}) {
      fs::create_directories(tmp_ / d);
    }
    tmp_.Put("magic.lst", "");
    // "@" stands for the temporary directory and is filled in by Send just before the files are
    // written, so tests can add lines with "@" paths until then.
    main_cfg =
        "Address 2:5020/1000\nAddress 21:2/115\n"
        "Domain fidonet 2 1 3 4 5 6\nDomain fsxnet fsxnet 21\n"
        "Inbound @/in\nOutbound @/out\nTicPath @/tics\nFilesPath @/files\n"
        "DelayedPath @/delayed\nFlagsDir @/flags\nBadTicks @/bad\nDupeDir @/dupes\n"
        "DupeRecs @/duperec\nFileBoxes @/boxes\n"
        "LogName @/corvel.log\nLogLevel Debug\nNodes @/nodes.cfg\nAreas @/areas.cfg\n"
        "Compress @/compress.cfg\nKillFiles @/killfile.cfg\nAnnounceData @/corvel.ann\n"
        "StatDataPath @/corvel.stt\nMsgIdSeq @/corvel.seq\nMagicFile @/magic.lst\n"
        "MagicFormat &MAGIC &PATH\nUpdateMagic Yes\nTicExtension tic\n"
        "FileList files.bbs\nFileListFormat %-12s [%02d] %-s\nUseDownloadCounters Yes\n"
        "Separator \"+\"\n"
        "MaxDupes 100\nUpdateFileList Yes\nPreserveDates Yes\nQuietExternal No\nTZ UTC\n"
        "Group DEFAULT\n Directory @/base\nEndGroup\n";
    // Each node differs in the one thing a test looks for. With NODELIST asking for security 3,
    // the nodes with 5 pass and 2:5020/5 with 1 is skipped; 2:5020/4 is passive through +P;
    // 2:5020/6 has an AKA of its own; 2:5020/3 uses +C where the others use +H; and 2:5020/7 is a
    // T-Mail link through +T.
    nodes_cfg = Node("DEFAULT", "", "+H +B", 5) + Node("2:5020/2", "PW2", "+H +B +V", 5) +
                Node("2:5020/3", "PW3", "+C +B", 5) + Node("2:5020/4", "PW4", "+H +B +P", 5) +
                Node("2:5020/5", "PW5", "+H +B", 1) +
                Node("2:5020/6", "PW6", "+H +B", 5, " AKA: 21:2/115\n") +
                Node("2:5020/7", "PW7", "+H +T", 5);
    // 2:5020/8 is a downlink without a definition above, so its node has to be made from DEFAULT
    // during the run. TRANSIT has an empty directory, which makes it a passthrough echo, and
    // FSXINFO carries an AKA that differs from our main address.
    areas_cfg = Echo("NODELIST", "@/base/NODELIST",
                     "2:5020/2 2:5020/3 2:5020/4 2:5020/5 2:5020/6 2:5020/8", "+U +A +G", 3) +
                Echo("TRANSIT", "", "2:5020/2 2:5020/7", "+U", 0) +
                Echo("FSXINFO", "@/base/FSXINFO", "2:5020/3", "", 0, " AKA 21:2/115\n");
    tmp_.Put("killfile.cfg", "Complete.\n");
    tmp_.Put("compress.cfg", "");
  }
  void TearDown() override { RemoveHeldBusyFlags(); }

  // The extra text goes in unchanged before EndNodeDef, so it must be made of whole lines, each
  // with its own line end, such as " AKA: 21:2/115\n".
  static std::string Node(const std::string& address, const std::string& password,
                          const std::string& flags, int security, const std::string& more = "") {
    return "NodeDef " + address + "\n Password: " + password + "\n Flags: " + flags +
           "\n Security: " + std::to_string(security) + "\n" + more + "EndNodeDef\n";
  }
  static std::string Echo(const std::string& tag, const std::string& dir,
                          const std::string& downlinks, const std::string& flags, int receive,
                          const std::string& more = "") {
    std::string s = "FileEcho " + tag + "\n Description The " + tag + " echo\n";
    // An empty dir leaves the Directory line out altogether instead of writing one without a
    // value; that is how a test asks for a passthrough echo.
    if (!dir.empty()) s += " Directory " + dir + "\n";
    return s + " Downlinks " + downlinks + "\n Flags " + flags + "\n ReceiveSecurity " +
           std::to_string(receive) + "\n" + more + "EndFileEcho\n";
  }

  // One SEND run as the driver makes it: tables loaded, saved afterwards.
  int Send(SendOptions o, SendTotals* totals = nullptr) {
    // Each call stands for a new start of the program although the tests share one process. The
    // defaults are reset and ctx_ is replaced, so an earlier run reaches this one only through
    // files on disk and the node and area texts.
    ResetRunDefaults();
    const auto fill = [&](const std::string& s) { return ReplaceAll(s, "@", tmp_.path()); };
    tmp_.Put("corvel.cfg", fill(main_cfg));
    tmp_.Put("nodes.cfg", fill(nodes_cfg));
    tmp_.Put("areas.cfg", fill(areas_cfg));
    ctx_ = RunContext();
    ConfigError err;
    EXPECT_TRUE(LoadMainConfig(tmp_ / "corvel.cfg", true, &ctx_.tables.settings, &err, Logger(),
                               {OpenLogFile, SetLogLevel}))
        << err.kind << " " << err.file << ":" << err.line << " " << err.message
        << testing::PrintToString(err.lines);
    SetLogLevel(ctx_.settings().LogLevel);
    ctx_.log = Logger("", false);
    EXPECT_TRUE(LoadTables("SEND", ctx_.log, &ctx_.tables, &err)) << err.message;
    LoadStatistics(ctx_.settings().StatDataPath, &ctx_.statistics);
    // The code is held back until the tables and statistics are saved and the log is closed,
    // because the tests read those files as soon as Send returns.
    const int code = RunSend(ctx_, o, totals);
    SaveTables("SEND", ctx_.log, ctx_.tables);
    SaveStatistics(ctx_.settings().StatDataPath, ctx_.statistics);
    CloseLogFile();
    // Saving may have changed the definitions, for example by adding a node made from DEFAULT. The
    // next call writes nodes.cfg and areas.cfg from these strings, so without reading them back it
    // would undo what this run saved. The paths are filled in by now, and a second fill leaves
    // them as they are.
    nodes_cfg = Slurp(tmp_ / "nodes.cfg");
    areas_cfg = Slurp(tmp_ / "areas.cfg");
    return code;
  }
  static SendOptions Options(const std::string& name, const std::string& area,
                             const std::string& desc = "") {
    // Fields not set here keep their defaults: no magic name, no Replaces mask, dupe check on and
    // the source kept.
    SendOptions o;
    o.Name = name;
    o.Area = area;
    o.Description = desc;
    return o;
  }

  // Log lines without the date and time.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> out;
    for (const std::string& l : Lines(Slurp(tmp_ / "corvel.log"))) {
      // The first 18 characters are cut off as the time stamp. A line that is no longer than that
      // becomes an empty string instead of being dropped, so neighbouring lines stay neighbours
      // for tests that look at the line after a match.
      out.push_back(l.size() > 18 ? l.substr(18) : std::string());
    }
    return out;
  }

  // The TICs in TICPATH by their To line.
  std::vector<TicRecord> Tics() const {
    std::vector<TicRecord> out;
    for (const std::string& name : ListNames(tmp_ / "tics")) {
      TicRecord t;
      // A TIC that cannot be read fails the test but still adds a record, so the size of the
      // result equals the number of files in the directory.
      EXPECT_TRUE(ReadTic(tmp_ / ("tics/" + name), &t));
      out.push_back(t);
    }
    return out;
  }
  // The pointer leads into the caller's vector, which must stay alive while it is used; passing
  // the result of Tics() directly would leave it dangling. Addresses are compared as text with the
  // point included: "2:5020/2.0" is found, "2:5020/2" is not.
  const TicRecord* TicTo(const std::vector<TicRecord>& tics, const std::string& to) const {
    for (const TicRecord& t : tics) {
      if (t.To == to) return &t;
    }
    return nullptr;
  }
  // The lines of the TIC for to, as written.
  std::vector<std::string> TicLines(const std::string& to) const {
    for (const std::string& name : ListNames(tmp_ / "tics")) {
      const std::string text = Slurp(tmp_ / ("tics/" + name));
      // The line ends on both sides make this a match of the whole line, so an address that merely
      // begins with the one wanted does not count. When no TIC fits, the result is empty and a
      // later Has on it is false.
      if (text.find("\r\nTo " + to + "\r\n") != std::string::npos) return Lines(text);
    }
    return {};
  }

  TempDir tmp_;
  // Stays as the last Send left it, so a test can ask for the failures that run noted.
  RunContext ctx_;
  std::string main_cfg, nodes_cfg, areas_cfg;
};

TEST_F(SendTest, EveryLinkGetsAFreshTicFieldByField) {
  const std::string data = "The contents of a hatched file.\n";
  tmp_.Put("src/Long File Name.zip", data);
  tmp_.Put("src/desc.txt", "First line\nSecond line\nThird line\n");
  const int64_t mtime = 1700000000;
  // A fixed time makes the Date line predictable: the TIC has to carry 1700000000, the time of the
  // source and not that of the run.
  ASSERT_EQ(SetFileMTime(tmp_ / "src/Long File Name.zip", mtime), 0);
  SendOptions o =
      Options(tmp_ / "src/Long File Name.zip", "nodelist", "@" + (tmp_ / "src/desc.txt"));
  // Magic, mask and echo tag are given in small letters on purpose; the TICs and the log must show
  // them in capitals.
  o.Magic = "latest";
  o.Replaces = "old*.zip";
  SendTotals totals;
  ASSERT_EQ(Send(o, &totals), 0);
  EXPECT_EQ(totals.Sent, 1);
  EXPECT_EQ(totals.Links, 4);  // not the passive link, not the one without the security

  // Stored by copy under the short name; the original stays as it was.
  EXPECT_EQ(Slurp(tmp_ / "src/Long File Name.zip"), data);
  // The short name drops the blanks, keeps eight characters and goes to capitals: "Long File Name"
  // becomes LONGFILE.
  EXPECT_EQ(Slurp(tmp_ / "base/NODELIST/LONGFILE.ZIP"), data);
  const std::string crc = Format("%08x", {Crc32Of(data.data(), data.size())});

  const std::vector<TicRecord> tics = Tics();
  ASSERT_EQ(tics.size(), 4u);
  EXPECT_EQ(TicTo(tics, "2:5020/4.0"), nullptr);
  EXPECT_EQ(TicTo(tics, "2:5020/5.0"), nullptr);
  // The downlinks that get no TIC, 2:5020/4 and 2:5020/5, are listed all the same. These six and
  // the sender's address in front make the seven entries checked below.
  const std::string seenby = "2:5020/2.0 2:5020/3.0 2:5020/4.0 2:5020/5.0 2:5020/6.0 2:5020/8.0";
  struct Link {
    std::string to, from, pw;
  };
  const Link links[] = {
      {"2:5020/2.0", "2:5020/1000.0", "PW2"},
      {"2:5020/3.0", "2:5020/1000.0", "PW3"},
      {"2:5020/6.0", "21:2/115.0", "PW6"},  // the node's AKA
      {"2:5020/8.0", "2:5020/1000.0", ""},  // made from DEFAULT
  };
  for (const Link& l : links) {
    SCOPED_TRACE(l.to);
    const TicRecord* t = TicTo(tics, l.to);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Area, "NODELIST");
    EXPECT_EQ(t->AreaDesc, "The NODELIST echo");
    EXPECT_EQ(t->From, l.from);
    EXPECT_EQ(t->Origin, l.from);
    EXPECT_EQ(t->File, "LONGFILE.ZIP");
    EXPECT_EQ(t->FullName, "Long File Name.zip");
    EXPECT_EQ(t->Magic, "LATEST");
    EXPECT_EQ(t->Replaces, "OLD*.ZIP");
    EXPECT_EQ(t->Date, IntToStr(mtime));
    EXPECT_EQ(t->Pw, l.pw);
    ASSERT_EQ(t->PathLines.size(), 1u);
    EXPECT_EQ(WordAt(t->PathLines[0], 1), Format3D(l.from));  // 3D
    EXPECT_EQ(t->SeenBy.size(), 7u);
    EXPECT_EQ(t->SeenBy.front(), l.from);
    std::string rest;
    // Joins the entries after the sender's; the test on i keeps a blank from standing before the
    // first one, so the text can be compared with seenby as a whole.
    for (size_t i = 1; i < t->SeenBy.size(); ++i) rest += (i > 1 ? " " : "") + t->SeenBy[i];
    EXPECT_EQ(rest, seenby);
    // The Crc line is written in lower case.
    EXPECT_TRUE(Has(TicLines(l.to), "Crc " + crc));
  }
  // +V: Desc and Ldesc lines; without: the long description as Desc lines.
  const std::vector<std::string> v = TicLines("2:5020/2.0");
  const std::vector<std::string> plain = TicLines("2:5020/3.0");
  for (const char* line :
       {"Desc First line", "Ldesc First line", "Ldesc Second line", "Ldesc Third line"}) {
    EXPECT_TRUE(Has(v, line)) << line;
  }
  for (const char* line : {"Desc First line", "Desc Second line", "Desc Third line"}) {
    EXPECT_TRUE(Has(plain, line)) << line;
  }
  EXPECT_FALSE(Has(plain, "Ldesc First line"));

  // The links are attached through their flow files; the new link is saved.
  EXPECT_TRUE(fs::exists(tmp_ / "out/fidonet/139c0002.hlo"));
  // A flow file is named after net and node in hexadecimal: net 5020 is 139c and node 3 is 0003.
  // The ending follows the link's flag, .clo for +C and .hlo for +H.
  EXPECT_TRUE(fs::exists(tmp_ / "out/fidonet/139c0003.clo"));
  EXPECT_FALSE(fs::exists(tmp_ / "out/fidonet/139c0004.hlo"));
  EXPECT_FALSE(fs::exists(tmp_ / "out/fidonet/139c0005.hlo"));
  // nodes_cfg was read back from disk after the run, so this shows that the new node was saved and
  // did not just exist in memory.
  EXPECT_NE(nodes_cfg.find("NodeDef 2:5020/8"), std::string::npos);

  // Skipped links leave no line but the debug trace of the loop.
  for (const std::string& line : LogLines()) {
    if (line.rfind("DEBUG: ", 0) == 0) continue;
    EXPECT_EQ(line.find("2:5020/4"), std::string::npos) << line;
    EXPECT_EQ(line.find("2:5020/5"), std::string::npos) << line;
  }
  const std::vector<std::string> log = LogLines();
  EXPECT_TRUE(Has(log, "SEND: Sending file: Long File Name.zip, Size: " +
                           IntToStr(static_cast<int64_t>(data.size())) + ", Area: NODELIST"));
  EXPECT_TRUE(Has(log, "SEND: Magic: 'LATEST', Replace: 'OLD*.ZIP'"));

  // Counted: received once from our main address, sent to four links.
  Statistics stats;
  // Loaded from the file and not taken from ctx_, so the saving is tested together with the
  // counting.
  ASSERT_TRUE(LoadStatistics(tmp_ / "corvel.stt", &stats));
  const AreaStat& area = stats.Areas.at("NODELIST");
  EXPECT_EQ(area.FilesIn, 1u);
  EXPECT_EQ(area.FilesOut, 4u);
  // The contents are 32 bytes long, so four links make 128 bytes sent.
  EXPECT_EQ(area.BytesOut, static_cast<int64_t>(4 * data.size()));
  EXPECT_EQ(FindNodeStat(stats, "2:5020/1000.0").FilesIn, 1u);
  // The link is counted under the address of its definition, although its TIC was made with the
  // AKA 21:2/115.
  EXPECT_EQ(FindNodeStat(stats, "2:5020/6.0").FilesOut, 1u);
  EXPECT_EQ(FindNodeStat(stats, "2:5020/4.0").FilesOut, 0u);

  // Announced as a file (+A), with the magic name (+G, stored echo).
  AnnounceList ann;
  ASSERT_TRUE(LoadAnnounceList(tmp_ / "corvel.ann", &ann));
  ASSERT_EQ(ann.records().size(), 1u);
  const AnnounceRecord& rec = ann.records()[0];
  EXPECT_EQ(rec.Kind, kAnnounceFile);
  EXPECT_EQ(rec.AreaTag, "NODELIST");
  EXPECT_EQ(rec.Desc, "First line");
  // Every line of the long description ends in a carriage return, the last one included.
  EXPECT_EQ(rec.LongDesc, "First line\rSecond line\rThird line\r");
  EXPECT_EQ(rec.Magic, "LATEST");
  EXPECT_EQ(rec.Origin, "2:5020/1000.0");
  EXPECT_EQ(rec.Replaces, "OLD*.ZIP");
  EXPECT_EQ(rec.Size, data.size());

  // The magic list names the stored file.
  EXPECT_EQ(Slurp(tmp_ / "magic.lst"), "LATEST " + (tmp_ / "base/NODELIST/LONGFILE.ZIP") + "\r\n");
}

TEST_F(SendTest, TheEchoAkaSendsAndOriginates) {
  tmp_.Put("src/FSX.TXT", "fsx news");
  // The only downlink, 2:5020/3, has no AKA of its own, so the echo's AKA has to be chosen over
  // our main address 2:5020/1000 for From, Origin and the path line.
  ASSERT_EQ(Send(Options(tmp_ / "src/FSX.TXT", "FSXINFO", "Info")), 0);
  const std::vector<TicRecord> tics = Tics();
  ASSERT_EQ(tics.size(), 1u);
  EXPECT_EQ(tics[0].From, "21:2/115.0");
  EXPECT_EQ(tics[0].Origin, "21:2/115.0");
  EXPECT_EQ(tics[0].Desc, "Info");
  EXPECT_EQ(tics[0].FullName, "FSX.TXT");
  EXPECT_EQ(WordAt(tics[0].PathLines.at(0), 1), "21:2/115");
}

TEST_F(SendTest, EchoFlagsShapeTheStoredFileAndItsList) {
  struct Case {
    std::string flags;
    std::string replaces;
    std::vector<std::string> files;  // in base/E afterwards
    std::string list;                // files.bbs afterwards
  };
  // The three counters differ, so the result shows which entry a number came from: NEW.ZIP with
  // [03] kept its old counter, with [00] it began again.
  const std::string old_list =
      "OLD1.ZIP     [07] Old one\r\nNEW.ZIP      [03] Earlier new\r\nKEEP.TXT     [01] Kept\r\n";
  const Case cases[] = {
      // +L: the files and entries the Replaces mask names go.
      {"+L",
       "OLD*.ZIP",
       {"KEEP.TXT", "NEW.ZIP", "files.bbs"},
       "NEW.ZIP      [00] Line 1\r\n+Line 2\r\nKEEP.TXT     [01] Kept\r\n"},
      // Without +L they stay.
      {"",
       "OLD*.ZIP",
       {"KEEP.TXT", "NEW.ZIP", "OLD1.ZIP", "files.bbs"},
       "OLD1.ZIP     [07] Old one\r\nNEW.ZIP      [00] Line 1\r\n+Line 2\r\nKEEP.TXT     [01] "
       "Kept\r\n"},
      // +V keeps the download counter of the entry it replaces.
      {"+V",
       "",
       {"KEEP.TXT", "NEW.ZIP", "OLD1.ZIP", "files.bbs"},
       "OLD1.ZIP     [07] Old one\r\nNEW.ZIP      [03] Line 1\r\n+Line 2\r\nKEEP.TXT     [01] "
       "Kept\r\n"},
      // +S: the one-line description only; +O: the list in name order.
      {"+S +O",
       "",
       {"KEEP.TXT", "NEW.ZIP", "OLD1.ZIP", "files.bbs"},
       "KEEP.TXT     [01] Kept\r\nNEW.ZIP      [00] Line 1\r\nOLD1.ZIP     [07] Old one\r\n"},
      // A Replaces mask that names another directory deletes nothing.
      {"+L",
       "../*.ZIP",
       {"KEEP.TXT", "NEW.ZIP", "OLD1.ZIP", "files.bbs"},
       "OLD1.ZIP     [07] Old one\r\nNEW.ZIP      [00] Line 1\r\n+Line 2\r\nKEEP.TXT     [01] "
       "Kept\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags + " " + c.replaces);
    // The echo is built anew for each case, since a case may delete OLD1.ZIP and rewrites both
    // NEW.ZIP and the list.
    fs::remove_all(tmp_ / "base/E");
    tmp_.Put("base/E/OLD1.ZIP", "old");
    tmp_.Put("base/E/NEW.ZIP", "earlier");
    tmp_.Put("base/E/KEEP.TXT", "keep");
    tmp_.Put("base/E/files.bbs", old_list);
    tmp_.Put("base/SIBLING.ZIP", "outside the echo");
    tmp_.Put("src/NEW.ZIP", "the new one");
    tmp_.Put("src/d.txt", "Line 1\nLine 2\n");
    // Without +U the echo does not check for dupes, so the same NEW.ZIP can be hatched in each
    // case.
    areas_cfg = Echo("E", "@/base/E", "2:5020/2", c.flags, 0);
    SendOptions o = Options(tmp_ / "src/NEW.ZIP", "E", "@" + (tmp_ / "src/d.txt"));
    o.Replaces = c.replaces;
    ASSERT_EQ(Send(o), 0);
    EXPECT_EQ(ListNames(tmp_ / "base/E"), c.files);
    EXPECT_EQ(Slurp(tmp_ / "base/E/NEW.ZIP"), "the new one");
    EXPECT_EQ(Slurp(tmp_ / "base/E/files.bbs"), c.list);
    EXPECT_TRUE(fs::exists(tmp_ / "base/SIBLING.ZIP"));
    EXPECT_TRUE(fs::exists(tmp_ / "src/NEW.ZIP"));
  }
}

// A hatched file whose name the base holds in another case replaces that
// file under its name on disk, and the list names that file.
TEST_F(SendTest, CaseChangingHatchIsListedAsTheFileOnDisk) {
  tmp_.Put("base/E/readme.txt", "old");
  tmp_.Put("base/E/files.bbs", "readme.txt   [02] Old one\r\n");
  tmp_.Put("src/README.TXT", "the new one");
  tmp_.Put("src/d.txt", "New\n");
  areas_cfg = Echo("E", "@/base/E", "2:5020/2", "+L", 0);
  SendOptions o = Options(tmp_ / "src/README.TXT", "E", "@" + (tmp_ / "src/d.txt"));
  // The mask names the very file being hatched, and +L deletes what the mask names. The new
  // contents and their entry must still be there at the end, once each and under the small-letter
  // name. The counter falls from 02 to 00 because the echo has no +V.
  o.Replaces = "README.TXT";
  ASSERT_EQ(Send(o), 0);
  EXPECT_EQ(ListNames(tmp_ / "base/E"), (std::vector<std::string>{"files.bbs", "readme.txt"}));
  EXPECT_EQ(Slurp(tmp_ / "base/E/readme.txt"), "the new one");
  EXPECT_EQ(Slurp(tmp_ / "base/E/files.bbs"), "readme.txt   [00] New\r\n");
}

TEST_F(SendTest, DescriptionsFromTextListOrNone) {
  tmp_.Put("src/A.ZIP", "a");
  tmp_.Put("src/B.ZIP", "bb");
  tmp_.Put("src/C.ZIP", "ccc");
  tmp_.Put("src/list.bbs", "A.ZIP  First of A\r\n+Second of A\r\nB.ZIP  Only B\r\n");
  areas_cfg = Echo("E", "@/base/E", "2:5020/3", "", 0);
  struct Case {
    std::string desc;
    bool list;
    std::vector<std::string> a_desc, b_desc;  // Desc lines of the TICs of A and B
  };
  const Case cases[] = {
      {"Two words", false, {"Desc Two words"}, {"Desc Two words"}},
      {"-", false, {}, {}},
      {"@" + (tmp_ / "src/list.bbs"),
       true,
       {"Desc First of A", "Desc Second of A"},
       {"Desc Only B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    // Emptied for each case, so that the TICs looked at below come from this run alone.
    fs::remove_all(tmp_ / "tics");
    fs::create_directories(tmp_ / "tics");
    // "?" stands for one character, so the mask takes A.ZIP, B.ZIP and C.ZIP and nothing else in
    // src.
    SendOptions o = Options(tmp_ / "src/?.ZIP", "E", c.desc);
    o.DescIsFileList = c.list;
    o.NoDupeCheck = true;
    SendTotals totals;
    ASSERT_EQ(Send(o, &totals), 0);
    EXPECT_EQ(totals.Sent, 3);
    for (const std::string& name : ListNames(tmp_ / "tics")) {
      const std::vector<std::string> lines = Lines(Slurp(tmp_ / ("tics/" + name)));
      std::vector<std::string> desc;
      for (const std::string& l : lines) {
        // A bare "Desc" line is collected as well, so the "-" case also fails if an empty
        // description line is written.
        if (l.rfind("Desc ", 0) == 0 || l == "Desc") desc.push_back(l);
      }
      if (Has(lines, "File A.ZIP")) {
        EXPECT_EQ(desc, c.a_desc);
      } else if (Has(lines, "File B.ZIP")) {
        EXPECT_EQ(desc, c.b_desc);
      } else if (c.list) {
        EXPECT_TRUE(desc.empty());  // C.ZIP has no entry in the list
      }
    }
  }
  // The list is read from the current directory's FILELIST without "@".
  const std::string here = CurrentDir();
  ASSERT_EQ(::chdir((tmp_ / "src").c_str()), 0);
  tmp_.Put("src/files.bbs", "C.ZIP  From the local list\r\n");
  fs::remove_all(tmp_ / "tics");
  fs::create_directories(tmp_ / "tics");
  SendOptions o = Options(tmp_ / "src/C.ZIP", "E");
  o.DescIsFileList = true;
  o.NoDupeCheck = true;
  // The result is kept and the directory changed back before anything is asserted. A failed ASSERT
  // leaves the test at once, and the tests after it would then run inside the temporary directory.
  const int code = Send(o);
  ASSERT_EQ(::chdir(here.c_str()), 0);
  ASSERT_EQ(code, 0);
  ASSERT_EQ(Tics().size(), 1u);
  EXPECT_EQ(Tics()[0].Desc, "From the local list");
}

TEST_F(SendTest, ArchiveDescriptorOfAnEchoWithPlusM) {
  // Reading the descriptor needs the real unzip, so a missing program stops the test here with a
  // clear message instead of failing later on empty descriptions.
  ASSERT_FALSE(FindProgram("unzip").empty()) << "unzip is not installed (apt-get install unzip)";
  const std::string fixtures = std::string(CORVEL_SOURCE_DIR) + "/src/files/testdata/inbound/";
  tmp_.Put("compress.cfg", Slurp(fixtures + "compress.cfg"));
  tmp_.Put("src/PROG.ZIP", Slurp(fixtures + "desc.zip"));      // with FILE_ID.DIZ
  tmp_.Put("src/BUNDLE.ZIP", Slurp(fixtures + "bundle.zip"));  // without
  areas_cfg = Echo("SOFT", "@/base/SOFT", "2:5020/2", "+M", 0);
  // No description is given, so the one inside the archive is the only source for the Desc and
  // Ldesc lines.
  SendOptions o = Options(tmp_ / "src/*.ZIP", "SOFT");
  ASSERT_EQ(Send(o), 0);
  const std::vector<std::string> log = LogLines();
  EXPECT_TRUE(Has(log, "SEND: Importing file_id.diz from " + (tmp_ / "src/PROG.ZIP")));
  EXPECT_TRUE(Has(log, "SEND: Cannot unpack file_id.diz from " + (tmp_ / "src/BUNDLE.ZIP") +
                           ", file not found."));
  // The link has +V: the descriptor's first line is Desc, all of it Ldesc.
  const std::vector<TicRecord> tics = Tics();
  ASSERT_EQ(tics.size(), 2u);
  // The TICs come in the order of their own file names, which says nothing about the files they
  // describe, so each is recognised by its File field.
  for (const TicRecord& t : tics) {
    if (t.File == "PROG.ZIP") {
      EXPECT_EQ(t.Desc, "Corvel test program v1.0");
      EXPECT_EQ(t.LDesc, "Corvel test program v1.0\rA small description\r");
    } else {
      EXPECT_EQ(t.Desc, "");
      EXPECT_EQ(t.LDesc, "");
    }
  }
  // Nothing is left of the unpacking beside the sources.
  EXPECT_EQ(ListNames(tmp_ / "src"), (std::vector<std::string>{"BUNDLE.ZIP", "PROG.ZIP"}));
}

TEST_F(SendTest, DupesAreRefusedAndEmptyFilesNeverSent) {
  tmp_.Put("src/NODES.ZIP", "nodelist data");
  tmp_.Put("src/EMPTY.ZIP", "");
  ASSERT_EQ(Send(Options(tmp_ / "src/NODES.ZIP", "NODELIST", "first")), 0);
  ASSERT_EQ(Tics().size(), 4u);
  // The whole outbound tree is noted, so a refused file may neither add a file there nor take one
  // away.
  const std::vector<std::string> before = ListTree(tmp_.path() + "/out");

  // A second SEND of the same file into the +U echo is refused: what the
  // echo's rules say, no failure.
  SendTotals totals;
  EXPECT_EQ(Send(Options(tmp_ / "src/NODES.ZIP", "NODELIST", "again"), &totals), 0);
  EXPECT_EQ(totals.Sent, 0);
  EXPECT_EQ(totals.Refused, 1);
  // A refusal counts in Refused and not in Failed, and the run still returns 0.
  EXPECT_FALSE(ctx_.Failed());
  std::vector<std::string> log = LogLines();
  const auto found = std::find(log.begin(), log.end(), "SEND: Found duplicate file: NODES.ZIP");
  ASSERT_NE(found, log.end());
  EXPECT_EQ(*(found + 1), "SEND: Cannot make dupes, refusing...");
  EXPECT_EQ(Tics().size(), 4u);
  EXPECT_EQ(ListTree(tmp_.path() + "/out"), before);

  // -U sends it all the same; an echo without +U never checks.
  SendOptions again = Options(tmp_ / "src/NODES.ZIP", "NODELIST", "again");
  again.NoDupeCheck = true;
  EXPECT_EQ(Send(again), 0);
  // The four TICs of the first run and four more from this one.
  EXPECT_EQ(Tics().size(), 8u);

  // A file of size 0 is refused, nothing written for it, no dupe recorded.
  EXPECT_EQ(Send(Options(tmp_ / "src/EMPTY.ZIP", "NODELIST")), 0);
  EXPECT_FALSE(ctx_.Failed());
  EXPECT_TRUE(Has(LogLines(), "SEND: Cannot post zero-length file: EMPTY.ZIP"));
  EXPECT_FALSE(fs::exists(tmp_ / "base/NODELIST/EMPTY.ZIP"));
  EXPECT_EQ(Tics().size(), 8u);
  DupeBase dupes(tmp_ / "duperec", 100);
  dupes.SelectDupeArea("NODELIST");
  // The forced second hatch of NODES.ZIP has not added a second record, and neither has the empty
  // file.
  EXPECT_EQ(dupes.records().size(), 1u);

  // A mask with an empty file and a new one sends the new one.
  tmp_.Put("src/FRESH.ZIP", "fresh");
  EXPECT_EQ(Send(Options(tmp_ / "src/*.ZIP", "NODELIST")), 0);
  // The mask takes in NODES.ZIP too, which is refused as a dupe, so only FRESH.ZIP adds its four
  // TICs to the eight.
  EXPECT_EQ(Tics().size(), 12u);
}

TEST_F(SendTest, AFileThatCannotBeStoredIsAFailureTheOthersAreSent) {
  // FSXINFO's directory is a file: nothing can be stored there.
  tmp_.Put("base/FSXINFO", "in the way");
  tmp_.Put("src/A.TXT", "a");
  SendTotals totals;
  // The run itself still returns 0; the file that could not be stored shows in Failed and in the
  // failures noted in the context.
  EXPECT_EQ(Send(Options(tmp_ / "src/A.TXT", "FSXINFO"), &totals), 0);
  EXPECT_EQ(totals.Failed, 1);
  EXPECT_EQ(ctx_.failures,
            std::vector<std::string>{"copy of A.TXT to " + (tmp_ / "base/FSXINFO/")});
  EXPECT_TRUE(Tics().empty());

  // Into an echo that takes it, the same file goes out.
  EXPECT_EQ(Send(Options(tmp_ / "src/A.TXT", "NODELIST"), &totals), 0);
  EXPECT_EQ(totals.Sent, 1);
  // Send starts with a new context, so the failure of the run before must not show here.
  EXPECT_FALSE(ctx_.Failed());
}

TEST_F(SendTest, ARehatchNeverChangesAFileAFlowFileStillNames) {
  for (const char* hard_links : {"No", "Yes"}) {
    SCOPED_TRACE(std::string("UseHardLinks ") + hard_links);
    // The tree of the round before has been removed, so this makes the directories again and
    // resets main_cfg before the line for this round is added.
    SetUp();
    main_cfg += std::string("UseHardLinks ") + hard_links + "\n";
    tmp_.Put("src/SAME.TXT", "first contents");
    ASSERT_EQ(Send(Options(tmp_ / "src/SAME.TXT", "NODELIST", "first")), 0);
    // An updated file of the same name while the first still waits.
    tmp_.Put("src/SAME.TXT", "second, updated contents");
    ASSERT_EQ(Send(Options(tmp_ / "src/SAME.TXT", "NODELIST", "second")), 0);
    EXPECT_EQ(Slurp(tmp_ / "base/NODELIST/SAME.TXT"), "second, updated contents");

    // Each TIC the flow file names describes the file on the line before.
    const std::vector<std::string> flow = Lines(Slurp(tmp_ / "out/fidonet/139c0002.hlo"));
    // Each hatch adds two lines, the file and then its TIC, so two hatches give four. The "^"
    // before a TIC asks the mailer to delete it once it is sent.
    ASSERT_EQ(flow.size(), 4u);
    std::vector<std::string> contents;
    for (size_t i = 0; i < flow.size(); i += 2) {
      ASSERT_EQ(flow[i + 1][0], '^');
      TicRecord t;
      ASSERT_TRUE(ReadTic(flow[i + 1].substr(1), &t));
      EXPECT_EQ(t.File, "SAME.TXT");
      EXPECT_EQ(FileNameOf(flow[i]), "SAME.TXT");
      // The checksum is worked out from the file the flow line names now. If the second hatch had
      // overwritten the file the first still waits with, the first TIC would no longer agree with
      // it.
      EXPECT_EQ(UpperCase(t.Crc), Format("%08X", {WholeFileCrc32(flow[i])})) << flow[i];
      contents.push_back(Slurp(flow[i]));
    }
    // Both lines end in SAME.TXT yet lead to different contents, so the two hatches must wait
    // under different paths.
    EXPECT_EQ(contents, (std::vector<std::string>{"first contents", "second, updated contents"}));
    TearDown();
    fs::remove_all(tmp_.path());
  }
}

TEST_F(SendTest, EraseRemovesTheSourceOnlyAfterEveryLinkWasServed) {
  // A link whose busy flag another program holds gets the file delayed.
  tmp_.Put("out/fidonet/139c0003.bsy", "");
  tmp_.Put("src/HATCH.ZIP", "to be erased");
  SendOptions o = Options(tmp_ / "src/HATCH.ZIP", "NODELIST", "Erased");
  o.Erase = true;
  ASSERT_EQ(Send(o), 0);
  EXPECT_FALSE(fs::exists(tmp_ / "src/HATCH.ZIP"));
  EXPECT_EQ(Slurp(tmp_ / "base/NODELIST/HATCH.ZIP"), "to be erased");
  // Four links are served and the busy one, 2:5020/3, is held back, which leaves three TICs.
  EXPECT_EQ(Tics().size(), 3u);
  // The delayed TIC names a waiting copy that outlives the source.
  const std::vector<std::string> delayed = ListNames(tmp_ / "delayed");
  ASSERT_EQ(delayed.size(), 1u);
  TicRecord t;
  ASSERT_TRUE(ReadTic(tmp_ / ("delayed/" + delayed[0]), &t));
  EXPECT_EQ(t.To, "2:5020/3.0");
  EXPECT_EQ(Slurp(t.Delayed), "to be erased");
  const std::vector<std::string> log = LogLines();
  // The log stands in for the order of events: from the line that reports the erasing onwards, no
  // downlink may still be processed.
  const auto erased =
      std::find(log.begin(), log.end(), "DEBUG: Erasing " + (tmp_ / "src/HATCH.ZIP"));
  ASSERT_NE(erased, log.end());
  for (auto it = erased; it != log.end(); ++it) {
    EXPECT_EQ(it->find("Processing downlink"), std::string::npos) << *it;
  }

  // The file stored in the echo directory is never erased as its own source.
  tmp_.Put("base/NODELIST/SELF.ZIP", "sent from the base");
  SendOptions self = Options(tmp_ / "base/NODELIST/SELF.ZIP", "NODELIST", "Self");
  // Source and stored file are the same path here, so erasing the source would destroy the echo's
  // only copy.
  self.Erase = true;
  ASSERT_EQ(Send(self), 0);
  EXPECT_EQ(Slurp(tmp_ / "base/NODELIST/SELF.ZIP"), "sent from the base");
}

TEST_F(SendTest, PassthroughEchoSendsFromTheOutboundCopyAndTMailBoxes) {
  tmp_.Put("src/PASS.ZIP", "passing through");
  SendOptions o = Options(tmp_ / "src/PASS.ZIP", "TRANSIT", "Transit");
  o.Erase = true;
  ASSERT_EQ(Send(o), 0);
  EXPECT_FALSE(fs::exists(tmp_ / "src/PASS.ZIP"));
  // An echo without a directory must not get one made for it, not even under the name of its tag.
  EXPECT_FALSE(fs::exists(tmp_ / "base/TRANSIT"));
  // The Binkley link's flow file names the copy in FILESPATH.
  EXPECT_EQ(Slurp(tmp_ / "files/PASS.ZIP"), "passing through");
  const std::vector<std::string> flow = Lines(Slurp(tmp_ / "out/fidonet/139c0002.hlo"));
  ASSERT_EQ(flow.size(), 2u);
  EXPECT_EQ(flow[0], tmp_ / "files/PASS.ZIP");
  // The T-Mail link finds the file and its TIC in its box.
  const std::string box = tmp_ / ("boxes/" + TMailBoxName("2:5020/7.0", 'H'));
  EXPECT_EQ(Slurp(box + "/PASS.ZIP"), "passing through");
  int tics_in_box = 0;
  // The TIC's name is not fixed, so the files are counted by their extension.
  for (const std::string& n : ListNames(box)) tics_in_box += ExtOf(n) == "tic" ? 1 : 0;
  EXPECT_EQ(tics_in_box, 1) << testing::PrintToString(ListTree(tmp_ / "boxes"));
}

TEST_F(SendTest, LongNamesForEchoesAndLinksWithJ) {
  struct Case {
    const char* name;
    std::string global, echo_flags, link2_flags, link3_flags;
    std::string base_name, link2_file, link3_file;
  };
  // Shows that the stored name and the name each link gets are decided separately. In the last
  // case the echo keeps MYHOLIDA.ZIP while both links get the long name; in the second, -J on one
  // link overrules the global LongFileNames.
  const Case cases[] = {
      {"+J on the echo and 2:5020/2", "", "+U +J", "+H +B +J", "+C +B",
       "My Holiday Photos 2026.zip", "My Holiday Photos 2026.zip", "MYHOLIDA.ZIP"},
      {"LongFileNames, -J on 2:5020/3", "LongFileNames Yes\n", "+U", "+H +B", "+C +B -J",
       "My Holiday Photos 2026.zip", "My Holiday Photos 2026.zip", "MYHOLIDA.ZIP"},
      {"short names without +J", "", "+U", "+H +B", "+C +B", "MYHOLIDA.ZIP", "MYHOLIDA.ZIP",
       "MYHOLIDA.ZIP"},
      {"long links of a short-named echo", "", "+U", "+H +B +J", "+C +B +J", "MYHOLIDA.ZIP",
       "My Holiday Photos 2026.zip", "My Holiday Photos 2026.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    main_cfg += c.global;
    nodes_cfg = Node("DEFAULT", "", "+H +B", 5) + Node("2:5020/2", "PW2", c.link2_flags, 5) +
                Node("2:5020/3", "PW3", c.link3_flags, 5);
    areas_cfg = Echo("PHOTOS", "@/base/PHOTOS", "2:5020/2 2:5020/3", c.echo_flags, 0);
    const std::string data = std::string("photos of ") + c.name;
    tmp_.Put("src/My Holiday Photos 2026.zip", data);
    ASSERT_EQ(Send(Options(tmp_ / "src/My Holiday Photos 2026.zip", "PHOTOS", "Photos")), 0);
    EXPECT_EQ(Slurp(tmp_ / ("base/PHOTOS/" + c.base_name)), data);
    const std::string list = Slurp(tmp_ / "base/PHOTOS/files.bbs");
    // A name with blanks is quoted in the list, as otherwise its first blank would look like the
    // end of the name.
    const std::string listed =
        c.base_name.find(' ') != std::string::npos ? "\"" + c.base_name + "\"" : c.base_name;
    // rfind from position 0 finds the text only at the very start, so this asks whether the list
    // begins with the entry.
    EXPECT_EQ(list.rfind(listed + " ", 0), 0u) << list;
    for (const auto& [address, flow, want] : {std::tuple<std::string, std::string, std::string>{
                                                  "2:5020/2.0", "139c0002.hlo", c.link2_file},
                                              {"2:5020/3.0", "139c0003.clo", c.link3_file}}) {
      SCOPED_TRACE(address);
      const std::vector<std::string> lines = Lines(Slurp(tmp_ / ("out/fidonet/" + flow)));
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(FileNameOf(lines[0]), want);
      // Read through the path the flow file gives, so a link whose file has another name than the
      // stored one must still get the same contents.
      EXPECT_EQ(Slurp(lines[0]), data);
      const std::vector<TicRecord> tics = Tics();
      const TicRecord* t = TicTo(tics, address);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->File, want);
      // Both links are told the full name, also the one whose file goes out under the short name.
      EXPECT_EQ(t->FullName, "My Holiday Photos 2026.zip");
    }
    TearDown();
    fs::remove_all(tmp_.path());
  }
}

}  // namespace
}  // namespace corvel
