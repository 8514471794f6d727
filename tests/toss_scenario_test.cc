// The toss on small node trees: real configuration files, TICs and data
// files in an inbound, and what the toss leaves in the file base, the
// outbound, the bad and dupe directories, the log and the data files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "config/archivers.h"
#include "config/areas.h"
#include "config/killfile.h"
#include "config/nodes.h"
#include "config/settings.h"
#include "config/tables.h"
#include "config/test_tables.h"
#include "core/crc32.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strutil.h"
#include "files/clean.h"
#include "files/toss.h"
#include "ftn/address.h"
#include "ftn/tic.h"
#include "msg/msgfile.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"
#include "store/anndata.h"
#include "store/run_context.h"
#include "store/serial.h"
#include "store/statdata.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// Offer writes the Crc line with these eight capital digits. The TICs for the links carry the same
// value in small letters, so a check on an outgoing TIC has to pass this through LowerCase first.
std::string Hex8(uint32_t v) { return Format("%08X", {v}); }
// The same CRC function that the toss links against, so Offer's Crc line agrees with the data by
// construction. ForgeData builds its own table instead and can therefore be checked against this
// one.
uint32_t CrcOf(const std::string& s) { return Crc32Of(s.data(), s.size()); }

// Bytes of the given size whose CRC-32 is crc: filler text, then four bytes
// worked back from the wanted register.
std::string ForgeData(size_t size, uint32_t crc, const std::string& filler) {
  // The usual byte table of the reflected CRC-32 (polynomial 0xEDB88320). It is built locally
  // because the way back, further down, needs the single entries and not just a finished checksum.
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  // Filler up to four bytes short of size: ForgeData(12, ...) takes the eight characters "fsxNet
  // i" of "fsxNet info" and leaves room for the patch. A shorter filler is repeated, an empty one
  // gives blanks, which also keeps the modulo from dividing by zero. A size below four still
  // yields four bytes.
  std::string data;
  while (data.size() + 4 < size) data += filler.empty() ? ' ' : filler[data.size() % filler.size()];
  // reg is the register after the filler, without the final inversion of CRC-32; the four patch
  // bytes have to start from exactly this state.
  uint32_t reg = 0xFFFFFFFFu;
  for (char ch : data) reg = table[(reg ^ static_cast<uint8_t>(ch)) & 0xFF] ^ (reg >> 8);
  // CRC-32 inverts the register at the end, so the register to arrive at is the inverse of the
  // wanted checksum.
  uint32_t want = ~crc;
  // Each round undoes one table step for a zero byte. Going forward, the new register is
  // table[idx] ^ (old >> 8), so its top byte comes from the table entry alone. The 256 entries
  // have 256 different top bytes, which makes idx unique and lets the search end. The old register
  // is then the remaining three bytes moved up, with idx as its low byte.
  for (int n = 0; n < 4; ++n) {
    uint32_t idx = 0;
    while ((table[idx] >> 24) != (want >> 24)) ++idx;
    want = ((want ^ table[idx]) << 8) | idx;
  }
  // want is now the register from which four zero bytes lead to the target. Feeding the bytes of
  // want ^ reg from reg has the same effect as feeding zeros from want, because each step uses
  // just the XOR of register and data.
  const uint32_t patch = want ^ reg;
  // Low byte first, the order in which the reflected CRC takes the bytes of its register.
  for (int n = 0; n < 4; ++n) data += static_cast<char>((patch >> (8 * n)) & 0xFF);
  return data;
}

// Lines joined with CR LF, as a TIC file.
std::string TicText(const std::vector<std::string>& lines) {
  std::string out;
  // The last line gets its CR LF too, so a test can append more lines to the finished text, as the
  // oversized TIC does.
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// Splits at LF and drops every CR, so CR LF and LF files compare alike; a test that cares about
// line ends has to compare the raw text instead. A line end at the end of the text adds no empty
// element, but an empty line inside is kept: "a\r\n\r\nb" gives "a", "" and "b". Checks on the
// number of lines rest on this.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else if (c != '\r') {
      cur += c;
    }
  }
  // Text without a final line end still yields its last line.
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

// Compares whole lines, case included: "From 2:5020/1000" is not found where the TIC says "From
// 2:5020/1000.0".
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Names of the regular files below dir, relative, sorted.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  // The error code keeps a missing directory from throwing: the result is then empty, just as for
  // an empty directory. A test that has to tell the two apart needs Exists as well.
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
    // Directories themselves are left out, so an empty folder left behind does not show in the
    // result. Names below a folder keep it, as in "fidonet/139c0002.hlo".
    if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir).string());
  }
  // Directory order is not defined, so the names are sorted to be comparable. The order is by
  // byte: capitals come before small letters, which is why "FILE.ZIP" stands ahead of
  // "badfiles.log" in the expected lists.
  std::sort(names.begin(), names.end());
  return names;
}

// Loads the tables of the configuration at config into ctx as the run driver
// does for TOSS, tosses and saves them again.
TossTotals TossWithTables(RunContext& ctx, const std::string& config, const TossOptions& options) {
  // Many tosses run in one test process, so the run defaults are reset before each configuration
  // is read; otherwise one test's settings could reach the next.
  ResetRunDefaults();
  ConfigError err;
  // EXPECT rather than ASSERT, because the fatal form can only be used in functions that return
  // void. After a failed load the function therefore goes on, and later failures of the same test
  // may just follow from this one.
  EXPECT_TRUE(LoadMainConfig(config, true, &ctx.tables.settings, &err, Logger(),
                             {OpenLogFile, SetLogLevel}))
      << err.message;
  SetLogLevel(ctx.settings().LogLevel);
  EXPECT_TRUE(LoadTables("TOSS", ctx.log, &ctx.tables, &err)) << err.message;
  // The result is not checked: the first toss of a TossNode has no statistics file yet. A later
  // toss finds the counters saved below and adds to them, which the duplicate test relies on when
  // it expects one file in and one dupe after two runs.
  LoadStatistics(ctx.settings().StatDataPath, &ctx.statistics);

  TossTotals totals;
  // The return value has to be 0 even in runs where files are refused or an environment makes
  // moves fail; those outcomes are read from the totals and the log.
  EXPECT_EQ(RunToss(ctx, options, &totals), 0);

  // Saved after the toss, since the toss may add echoes or remove links in the tables.
  // TossNode::Toss reads the node and area files back afterwards, so without this step a created
  // echo would be lost to the checks and to the next run.
  SaveTables("TOSS", ctx.log, ctx.tables);
  SaveStatistics(ctx.settings().StatDataPath, ctx.statistics);
  // Closed before returning, because the tests read corvel.log next and some delete it before
  // another run opens it.
  CloseLogFile();
  return totals;
}

// A complete small node in a temporary directory. A test changes the configuration texts, puts
// TICs and files into the inbound with Offer or Put, calls Toss, and then looks at the disk, the
// log and ctx. Toss may be called several times on one node: the disk carries everything over, as
// between real runs, while ctx is built anew. Changes to the texts have to come before the Toss
// that is meant to see them.
class TossNode {
 public:
  // Sets up the directories and a default configuration with one echo, NODELIST. Nothing but the
  // directories and the empty magic list reaches the disk yet; Toss writes the configuration
  // files. In the texts "@" stands for the node's root, so the tests can edit them without knowing
  // the path.
  TossNode() {
    for (const char* d : {"in", "out", "tics", "files", "delayed", "flags", "bad", "dupes",
                          "duperec", "base", "netmail", "boxes", "pbox"}) {
      fs::create_directories(tmp_ / d);
    }
    tmp_.Put("magic.lst", "");
    // Many tests edit this text by replacing exact pieces such as "KillBadTicks No" or
    // "PreserveDates Yes", or by appending a line at its end. A changed spelling or blank here
    // would leave such a replacement without effect, and the test would run with the defaults.
    main_cfg =
        "Address 2:5020/1000\nAddress 21:2/115\n"
        "Domain fidonet 2 1 3 4 5 6\nDomain fsxnet fsxnet 21\n"
        "Inbound @/in\nOutbound @/out\nTicPath @/tics\nFilesPath @/files\n"
        "DelayedPath @/delayed\nFlagsDir @/flags\nBadTicks @/bad\nDupeDir @/dupes\n"
        "DupeRecs @/duperec\nNetmailPath Opus @/netmail\nFileBoxes @/boxes\n"
        "LogName @/corvel.log\nLogLevel Debug\nNodes @/nodes.cfg\nAreas @/areas.cfg\n"
        "Compress @/compress.cfg\nKillFiles @/killfile.cfg\nAnnounceData @/corvel.ann\n"
        "StatDataPath @/corvel.stt\nMsgIdSeq @/corvel.seq\nMagicFile @/magic.lst\n"
        "MagicFormat &MAGIC &PATH\nUpdateMagic Yes\nTicExtension tic\n"
        "MaxDupes 100\nKillDupes No\nKillBadTicks No\nUnpackBundles No\n"
        "UpdateFileList Yes\nPreserveDates Yes\nQuietExternal No\nUseFancyChars No\n"
        "TZ UTC\n"
        "Group DEFAULT\n Directory @/base\n Description New file echo\n Flags +U +A\n"
        " PostSecurity 0\nEndGroup\n"
        "Group A\n Directory @/base\n Uplinks 2:5020/9\n Downlinks 2:5020/2\n"
        " Flags +U +O\n ReceiveSecurity 3\nEndGroup\n"
        "Group P\n Description Transit echo\nEndGroup\n";
    // The uplink 2:5020/1 is the one node here with a CreateGroup, and its security of 10 just
    // meets the echo's PostSecurity of 10. The others are downlinks, each there for one outcome:
    // 2:5020/2 on hold and the point on crash get files, 2:5020/3 is passive (+P), 2:5020/6 has
    // security 0, below the echo's ReceiveSecurity of 1, and 2:5020/7 stands in the Seenby lines
    // that Offer writes.
    nodes_cfg = Node("DEFAULT", "", "+H +B", 0) + Node("2:5020/1", "UPPASS", "+N +B +A", 10, "A") +
                Node("2:5020/2", "DOWNPASS", "+H +B", 5) + Node("2:5020/3", "P3", "+H +B +P", 5) +
                Node("2:5020/6", "P6", "+H +B", 0) + Node("2:5020/7", "P7", "+H +B", 5) +
                Node("2:5020/1000.1", "PNT", "+C +B", 5);
    // The uplink is listed among the downlinks as well, so each toss also covers the rule that a
    // file does not go back to its sender. Six downlinks and two that really get the file explain
    // the differing counts in the tests: Exported 6, but two flow files.
    areas_cfg =
        Echo("NODELIST", "@/base/NODELIST", "2:5020/1",
             "2:5020/1 2:5020/2 2:5020/3 2:5020/6 2:5020/7 2:5020/1000.1", "+U +A +L +G", 1, 10);
    killfile_cfg = "KillFile: *.PIF\nComplete.\n";
    // The Ident bytes are what the bundle test imitates: data that starts with 50 4B 03 04 looks
    // like a ZIP archive to this table. The percent signs belong to the archiver lines; Toss
    // writes this text and the kill file as they are, without filling in "@".
    compress_cfg =
        "Archiver ZIP\n Extension zip\n Ident 0,504B0304\n"
        " LNX Add zip -j -q %A %F\n LNX Extract unzip -o -qq %A %F -d %P\nEnd\n";
  }

  // One NodeDef block in a fixed layout. Tests search for parts of it that span several lines, for
  // instance "Flags: +H +B\n Security: 5\nEndNodeDef\nNodeDef 2:5020/3", so the order of the lines
  // and the single leading blank matter. An empty group leaves the CreateGroup line out; more has
  // to be whole lines, each with its leading blank and line end.
  static std::string Node(const std::string& address, const std::string& password,
                          const std::string& flags, int security, const std::string& group = "",
                          const std::string& more = "") {
    std::string s = "NodeDef " + address + "\n Password: " + password + "\n Flags: " + flags +
                    "\n Security: " + std::to_string(security) + "\n";
    if (!group.empty()) s += " CreateGroup: " + group + "\n";
    return s + more + "EndNodeDef\n";
  }
  // One FileEcho block. An empty dir leaves the Directory line out, which makes the echo a
  // passthrough one; empty uplinks or downlinks still give their line, without addresses. The two
  // numbers are the security a link needs to receive and to post. Lines in more go before
  // EndFileEcho and bring their own line ends.
  static std::string Echo(const std::string& tag, const std::string& dir,
                          const std::string& uplinks, const std::string& downlinks,
                          const std::string& flags, int receive, int post,
                          const std::string& more = "") {
    std::string s = "FileEcho " + tag + "\n";
    if (!dir.empty()) s += " Directory " + dir + "\n";
    return s + " Uplinks " + uplinks + "\n Downlinks " + downlinks + "\n Flags " + flags +
           "\n ReceiveSecurity " + std::to_string(receive) + "\n PostSecurity " +
           std::to_string(post) + "\n" + more + "EndFileEcho\n";
  }

  // A path below the node's root, as a string, so that it can be joined into expected log lines
  // and flow lines. Nothing is created or checked by it.
  std::string operator/(const std::string& rel) const { return tmp_ / rel; }
  const std::string& root() const { return tmp_.path(); }
  void Put(const std::string& rel, const std::string& content) const { tmp_.Put(rel, content); }
  std::string Read(const std::string& rel) const { return Slurp(tmp_ / rel); }
  bool Exists(const std::string& rel) const { return fs::exists(tmp_ / rel); }

  // A TIC from the uplink for data (written as name) into area, with the
  // right Crc; extra lines are added, and a line "-Key" drops that key.
  void Offer(const std::string& tic, const std::string& area, const std::string& name,
             const std::string& data, std::vector<std::string> extra = {}) {
    // The base lines make a TIC that the default node accepts: a known sender with its password,
    // our address, and a Crc taken from the data itself. A test then spoils or adds just the line
    // it is about. 2:5020/7 is in the Seenby lines on purpose, so that this downlink is skipped.
    std::vector<std::string> lines = {"Area " + area,
                                      "Origin 2:5020/1",
                                      "From 2:5020/1",
                                      "To 2:5020/1000",
                                      "File " + name,
                                      "Desc A file for " + area,
                                      "Crc " + Hex8(CrcOf(data)),
                                      "Created by a test",
                                      "Path 2:5020/1 1700000000 Tue Nov 14 22:13:20 2023 UTC",
                                      "Seenby 2:5020/1",
                                      "Seenby 2:5020/7",
                                      "Pw UPPASS"};
    // Keys of the base lines that an extra line replaces or drops.
    std::vector<std::string> keys;
    // Keys are compared in capitals, and a leading minus is cut off: "Pw WRONG" gives PW and
    // replaces the password line, "-Crc" gives CRC and removes that line without putting one in
    // its place.
    for (const std::string& e : extra) {
      const std::string key = UpperCase(WordAt(e, 1));
      keys.push_back(key[0] == '-' ? key.substr(1) : key);
    }
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](const std::string& l) {
                                 const std::string key = UpperCase(WordAt(l, 1));
                                 // SEENBY and PATH may occur several times in a TIC, so extra
                                 // lines with these keys are added to the base ones and do not
                                 // replace them.
                                 return key != "SEENBY" && key != "PATH" && Has(keys, key);
                               }),
                lines.end());
    // Extra lines go to the end in the order given, behind the base lines that remain. Several
    // with the same key all stay, which is how the tests write an Ldesc of several lines.
    for (const std::string& e : extra) {
      if (e[0] != '-') lines.push_back(e);
    }
    Put("in/" + tic, TicText(lines));
    // An empty name writes no data file. The tests use that for a TIC whose file is missing, or
    // put the file into the inbound themselves under a name other than the one in the TIC.
    if (!name.empty()) Put("in/" + name, data);
  }

  // Writes the configuration, runs one toss and takes the changed definitions back. The texts are
  // written out every time, so a file edited on disk between two calls would be overwritten; edit
  // the members instead.
  TossTotals Toss(TossOptions options = {}) {
    // Every "@" in the main, node and area texts becomes the root, so these texts cannot hold the
    // character for anything else.
    const auto fill = [&](std::string s) { return ReplaceAll(s, "@", root()); };
    Put("corvel.cfg", fill(main_cfg));
    Put("nodes.cfg", fill(nodes_cfg));
    Put("areas.cfg", fill(areas_cfg));
    Put("killfile.cfg", killfile_cfg);
    Put("compress.cfg", compress_cfg);

    // A fresh context, so that nothing stays in memory from an earlier toss: what a second run
    // knows of duplicates, statistics and created echoes has to come from the disk, as it would in
    // a new process.
    ctx = RunContext();
    ctx.log = Logger("", false);
    const TossTotals totals = TossWithTables(ctx, tmp_ / "corvel.cfg", options);
    // The run may have rewritten both files. Keeping their new text lets the tests check created
    // or unlinked echoes, and the next Toss starts from it. From here on both hold real paths
    // instead of "@", so expected text must be filled with the root before it is compared;
    // main_cfg keeps its "@".
    nodes_cfg = Read("nodes.cfg");
    areas_cfg = Read("areas.cfg");
    return totals;
  }

  // The log lines without their first 18 characters, so that expected lines need no time. A line
  // no longer than that becomes an empty one. Where a check must see just the second run's lines,
  // the test deletes corvel.log between the runs.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> out;
    for (const std::string& l : SplitLines(Read("corvel.log"))) {
      out.push_back(l.size() > 18 ? l.substr(18) : std::string());  // date and time cut
    }
    return out;
  }
  // The whole rest of the line has to be equal, trailing blanks included, as in the summary lines.
  bool Logged(const std::string& line) const { return Has(LogLines(), line); }
  // For lines with a generated name or a measured time. The pattern must match the complete line,
  // not a part of it, so open ends need ".*" and the dots of addresses and names a backslash.
  bool LoggedLike(const std::string& pattern) const {
    const std::regex re(pattern);
    for (const std::string& l : LogLines()) {
      if (std::regex_match(l, re)) return true;
    }
    return false;
  }

  // The lines of the only file in dir whose name ends with suffix.
  std::vector<std::string> OnlyFile(const std::string& dir, const std::string& suffix,
                                    std::string* name = nullptr) const {
    std::vector<std::string> found;
    for (const std::string& f : FilesIn(tmp_ / dir)) {
      // The length is compared first: for a name shorter than the suffix the subtraction would
      // wrap around, and compare would throw.
      if (f.size() >= suffix.size() &&
          f.compare(f.size() - suffix.size(), suffix.size(), suffix) == 0) {
        found.push_back(f);
      }
    }
    // A wrong number is reported without ending the test. With several hits the first by name is
    // returned; with none the result is empty and *name stays as the caller left it.
    EXPECT_EQ(found.size(), 1u) << dir << " *" << suffix;
    if (found.empty()) return {};
    if (name != nullptr) *name = found[0];
    return SplitLines(Read(dir + "/" + found[0]));
  }

  // The configuration as text, to be edited before Toss. main_cfg, killfile_cfg and compress_cfg
  // stay as the test left them; nodes_cfg and areas_cfg are replaced by what each toss left on the
  // disk.
  std::string main_cfg, nodes_cfg, areas_cfg, killfile_cfg, compress_cfg;
  RunContext ctx;  // the tables and statistics of the last toss

 private:
  TempDir tmp_;
};

// ---- Accepted files -----------------------------------------------------------

TEST(TossScenario, AcceptedFileIsStoredListedAndSentToEachEligibleDownlink) {
  TossNode node;
  const std::string data = "NODELIST.123 contents\n";
  // The TIC has both a Desc (from Offer) and Ldesc lines. The echo's list gets the long
  // description, while the announcement record further down keeps the short one apart. The two
  // empty Ldesc lines test how the end of the description is trimmed.
  node.Offer("a1.tic", "NODELIST", "NODELIST.Z23", data,
             {"Magic NODELIST", "Ldesc Weekly nodelist", "Ldesc for zone 2", "Ldesc", "Ldesc"});
  const TossTotals t = node.Toss();

  EXPECT_EQ(t.Files, 1);
  EXPECT_EQ(t.Stored, 1);
  EXPECT_EQ(t.Passthrough, 1);
  EXPECT_EQ(t.Exported, 6);  // every downlink counts, the skipped ones too
  EXPECT_EQ(t.Bad, 0);
  EXPECT_EQ(t.Bytes, data.size());
  EXPECT_TRUE(FilesIn(node / "in").empty());

  // File base: the file under its name, the list with the long description
  // (the empty lines at its end cut to one line end), the magic name.
  EXPECT_EQ(node.Read("base/NODELIST/NODELIST.Z23"), data);
  EXPECT_EQ(node.Read("base/NODELIST/files.bbs"),
            "NODELIST.Z23 Weekly nodelist\r\n+for zone 2\r\n");
  EXPECT_EQ(node.Read("magic.lst"), "NODELIST " + (node / "base/NODELIST/NODELIST.Z23") + "\r\n");

  // The outbound copy lives in a folder of its own in FILESPATH.
  const std::vector<std::string> copies = FilesIn(node / "files");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(std::regex_match(copies[0], std::regex("[0-9a-f]{8}\\.fld/NODELIST\\.Z23")))
      << copies[0];
  const std::string copy = node / ("files/" + copies[0]);
  EXPECT_EQ(Slurp(copy), data);

  // 2:5020/2 (hold) and the point 2:5020/1000.1 (crash) get it; the sender,
  // the passive link, the link without rights and the one in SEEN-BY do not.
  const std::vector<std::string> flows = FilesIn(node / "out");
  // Flow file names are net and node as four hex digits each: 5020 is 139c, 2 is 0002 and 1000 is
  // 03e8. A point has a file of its own, by point number, in the .pnt directory of its node. The
  // ending tells the flavour, hlo for the link on hold and clo for the one on crash.
  EXPECT_EQ(flows, (std::vector<std::string>{"fidonet/139c0002.hlo",
                                             "fidonet/139c03e8.pnt/00000001.clo"}));
  const std::vector<std::string> flow = SplitLines(node.Read("out/fidonet/139c0002.hlo"));
  // A sent file takes two lines: the data file, then its TIC. The "^" before the TIC tells the
  // mailer to delete it after sending; the data file has no such mark, since other links may name
  // the same copy.
  ASSERT_EQ(flow.size(), 2u);
  EXPECT_EQ(flow[0], copy);
  ASSERT_EQ(flow[1].substr(0, 1), "^");
  const std::vector<std::string> tic = SplitLines(Slurp(flow[1].substr(1)));
  EXPECT_TRUE(Has(tic, "Area NODELIST"));
  EXPECT_TRUE(Has(tic, "From 2:5020/1000.0"));
  EXPECT_TRUE(Has(tic, "To 2:5020/2.0"));
  EXPECT_TRUE(Has(tic, "Origin 2:5020/1"));
  EXPECT_TRUE(Has(tic, "File NODELIST.Z23"));
  EXPECT_TRUE(Has(tic, "Crc " + LowerCase(Hex8(CrcOf(data)))));
  EXPECT_TRUE(Has(tic, "Pw DOWNPASS"));
  // SEEN-BY: the incoming entries, our address, then every downlink.
  std::vector<std::string> seen;
  std::vector<std::string> path;
  for (const std::string& l : tic) {
    if (l.rfind("Seenby ", 0) == 0) seen.push_back(l.substr(7));
    if (l.rfind("Path ", 0) == 0) path.push_back(l.substr(5));
  }
  // The incoming entries stay as they were written, without a point, and ours are added in full
  // form. So 2:5020/1 and 2:5020/1.0 both appear, as do the two forms of 2:5020/7. Downlinks that
  // did not get the file are listed too.
  EXPECT_EQ(seen, (std::vector<std::string>{"2:5020/1", "2:5020/7", "2:5020/1000.0", "2:5020/1.0",
                                            "2:5020/2.0", "2:5020/3.0", "2:5020/6.0", "2:5020/7.0",
                                            "2:5020/1000.1"}));
  ASSERT_EQ(path.size(), 2u);
  EXPECT_EQ(path[0], "2:5020/1 1700000000 Tue Nov 14 22:13:20 2023 UTC");
  // In Path lines an address with point 0 is written without it, unlike in From, To and Seenby.
  EXPECT_TRUE(std::regex_match(path[1], std::regex("2:5020/1000 [0-9]+ \\w{3} \\d\\d \\w{3} "
                                                   "\\d{4} \\d\\d:\\d\\d:\\d\\d UTC\\+0000")))
      << path[1];

  EXPECT_TRUE(node.LoggedLike("TOSS: [0-9a-f]{8}\\.tic from 2:5020/1\\.0 to 2:5020/1000\\.0"));
  EXPECT_TRUE(node.Logged("TOSS: +[by a test]"));
  EXPECT_TRUE(node.Logged("TOSS: Area: NODELIST; File: NODELIST.Z23; Size: 22 bytes."));
  EXPECT_TRUE(node.Logged("DEBUG: But the file came from this node!"));
  EXPECT_TRUE(node.Logged("DEBUG: Node is passive"));
  EXPECT_TRUE(node.Logged("DEBUG: Node haven't enough rights"));
  EXPECT_TRUE(node.Logged("DEBUG: Node is in SEENBY or PATH"));
  EXPECT_TRUE(node.Logged("TOSS: Attaching file to 2:5020/2.0"));
  EXPECT_TRUE(node.Logged("TOSS: Attaching file to 2:5020/1000.1"));

  // The echo has +A and +G: the file is recorded for announcement with its
  // magic name.
  AnnounceList ann;
  ASSERT_TRUE(LoadAnnounceList(node / "corvel.ann", &ann));
  ASSERT_EQ(ann.records().size(), 1u);
  const AnnounceRecord& rec = ann.records()[0];
  EXPECT_EQ(rec.Kind, kAnnounceFile);
  EXPECT_EQ(rec.FileName, "NODELIST.Z23");
  EXPECT_EQ(rec.Desc, "A file for NODELIST");
  EXPECT_EQ(rec.AreaTag, "NODELIST");
  EXPECT_EQ(rec.Magic, "NODELIST");
  EXPECT_EQ(rec.Origin, "2:5020/1.0");
  EXPECT_EQ(rec.Size, data.size());
  // 26 characters are the 15 of "Weekly nodelist", one CR and the 10 of "for zone 2". In the
  // record a CR separates the lines; what follows the two lines is left open.
  EXPECT_EQ(rec.LongDesc.substr(0, 26), "Weekly nodelist\rfor zone 2");
}

// ---- Refusals -------------------------------------------------------------------

// "16 Dec 2026": today as the bad-file table writes it.
std::string TableDate() {
  // The month counts from 1 and the table of names from 0, hence the minus one.
  const LocalClock now = NowLocal();
  return Format("%02d %s %4d", {now.day, kMonthNames[now.month - 1], now.year});
}

// One way to spoil the default TIC and what it has to lead to. The log line and the table's reason
// are separate texts, so both are given.
struct Refusal {
  const char* name;
  std::vector<std::string> tic;  // extra lines for the TIC
  std::string log;               // the line that names the refusal
  std::string reason;            // the bad-file table's reason
};

TEST(TossScenario, EachCheckRefusesWithItsLogLineAndReason) {
  const std::vector<Refusal> cases = {
      {"no area",
       {"-Area"},
       "TOSS: This TIC cannot be processed, area or file name missing.",
       "Area or file name field missing in TIC"},
      {"not for us",
       {"To 2:5020/4444"},
       "TOSS: This TIC is not for us: r.tic",
       "TIC is not for us"},
      {"orphan", {}, "TOSS: Orphaned TIC found: r.tic", "File not found"},
      {"unknown node",
       {"From 2:5020/77"},
       "TOSS: Can not process files from unknown node 2:5020/77.0!",
       "Unknown node 2:5020/77.0"},
      {"password",
       {"Pw WRONG"},
       "TOSS: Password violation with node 2:5020/1.0! (TIC received as r.tic)",
       "Password violation with 2:5020/1.0"},
      {"crc",
       {"Crc 12345678"},
       "TOSS: CRC field does not match with real CRC32 of file FILE.ZIP!",
       "CRC32 does not match"},
      {"no crc line",
       {"-Crc"},
       "TOSS: CRC field does not match with real CRC32 of file FILE.ZIP!",
       "CRC32 does not match"},
      {"empty", {}, "TOSS: Cannot process an empty file FILE.ZIP!", "Empty file"},
      {"unknown area",
       {"Area NOSUCH", "From 2:5020/2", "Pw DOWNPASS"},
       "TOSS: Area NOSUCH was not found.",
       "Area NOSUCH not found, cannot create"},
      {"tag with a variable",
       {"Area %HOME%"},
       "TOSS: Area %HOME% was not found.",
       "Area %HOME% not found, cannot create"},
      {"not uplink",
       {"From 2:5020/2", "Pw DOWNPASS"},
       "TOSS: Node 2:5020/2.0 is not uplink for this area!",
       "Node 2:5020/2.0 cannot send files to area NODELIST"},
      {"rights",
       {},
       "TOSS: Node 2:5020/1.0 haven't enough rights to post files to this area!",
       "Node 2:5020/1.0 haven't enough rights to post files in NODELIST"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    TossNode node;
    const std::string name = c.name;
    node.Offer("r.tic", "NODELIST", "FILE.ZIP", name == "empty" ? "" : "some data", c.tic);
    if (name == "orphan") fs::remove(node / "in/FILE.ZIP");
    if (name == "rights") {
      node.nodes_cfg = ReplaceAll(node.nodes_cfg, "+N +B +A", "+N +B +A -W");
      node.areas_cfg = ReplaceAll(node.areas_cfg, "PostSecurity 10", "PostSecurity 20");
    }
    TossOptions o;
    o.NoTicSort = true;
    const TossTotals t = node.Toss(o);

    EXPECT_EQ(t.Files, 1);
    EXPECT_EQ(t.Bad, 1);
    EXPECT_EQ(t.Stored + t.Passthrough + t.Dupes, 0);
    EXPECT_TRUE(node.Logged(c.log));
    EXPECT_EQ(node.Exists("in/FILE.ZIP"), name != "orphan");  // the data file stays
    EXPECT_FALSE(node.Exists("in/r.tic"));
    EXPECT_TRUE(node.Exists("bad/r.tic"));
    EXPECT_TRUE(FilesIn(node / "out").empty());
    const std::vector<std::string> table = SplitLines(node.Read("bad/badfiles.log"));
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0], "   TIC name  |  File name  |   Date    |     Reason");
    EXPECT_EQ(table[1], std::string(79, '='));
    EXPECT_EQ(table[2], " r.tic        FILE.ZIP      " + TableDate() + "  " + c.reason);
  }
}

// The sort renames the TICs it reads; the password line names the TIC the
// link sent as it arrived.
TEST(TossScenario, PasswordViolationNamesTheTicAsItArrived) {
  TossNode node;
  node.Offer("FROMUP.TIC", "NODELIST", "FILE.ZIP", "some data", {"Pw WRONG"});
  node.Toss();
  EXPECT_TRUE(node.LoggedLike("TOSS: [0-9a-f]{8}\\.tic from 2:5020/1\\.0 to 2:5020/1000\\.0"));
  EXPECT_TRUE(
      node.Logged("TOSS: Password violation with node 2:5020/1.0! (TIC received as FROMUP.TIC)"));
}

// With KillBadTicks Yes the refused TIC is deleted and the bad directory stays empty, without even
// a table. The data file must survive, as a wrong password says nothing about whose file it is.
TEST(TossScenario, KilledBadTicLeavesItsDataFileAlone) {
  TossNode node;
  node.main_cfg = ReplaceAll(node.main_cfg, "KillBadTicks No", "KillBadTicks Yes");
  node.Offer("r.tic", "NODELIST", "FILE.ZIP", "some data", {"Pw WRONG"});
  const TossTotals t = node.Toss();
  EXPECT_EQ(t.Bad, 1);
  EXPECT_EQ(FilesIn(node / "in"), std::vector<std::string>{"FILE.ZIP"});
  EXPECT_TRUE(FilesIn(node / "bad").empty());
}

// A TIC too large to be one, or with control bytes in its lines, is damaged:
// kept in BADTICKS even with KillBadTicks, and the run goes on with the rest.
TEST(TossScenario, DamagedTicsAreKeptAsBadAndTheRunGoesOn) {
  TossNode node;
  node.main_cfg = ReplaceAll(node.main_cfg, "KillBadTicks No", "KillBadTicks Yes");
  node.Offer("a.tic", "NODELIST", "GOOD.ZIP", "good data");
  node.Offer("big.tic", "NODELIST", "BIG.ZIP", "big data");
  std::string big = node.Read("in/big.tic");
  // Each added line has 210 bytes, and the loop runs until the TIC is above the limit, since a TIC
  // of exactly kMaxTicSize would not count as too large. Its other lines are good, so the size is
  // the one reason to refuse it.
  while (big.size() <= static_cast<size_t>(kMaxTicSize))
    big += "Comment " + std::string(200, 'x') + "\r\n";
  node.Put("in/big.tic", big);
  node.Offer("nul.tic", "NODELIST", "NUL.ZIP", "nul data",
             {std::string("File NUL.ZIP\0GOOD.ZIP", 21)});
  const TossTotals t = node.Toss();  // sorted first: the large TIC is read there too

  EXPECT_EQ(t.Stored, 1);
  EXPECT_EQ(t.Bad, 2);
  EXPECT_TRUE(node.Exists("base/NODELIST/GOOD.ZIP"));
  EXPECT_EQ(FilesIn(node / "in"), (std::vector<std::string>{"BIG.ZIP", "NUL.ZIP"}));
  // Both TICs; no table line, as no file name was read.
  const std::vector<std::string> bad = FilesIn(node / "bad");
  ASSERT_EQ(bad.size(), 2u);
  EXPECT_EQ(bad[1], "big.tic");
  EXPECT_TRUE(std::regex_match(bad[0], std::regex("[0-9a-f]{8}\\.tic"))) << bad[0];
  EXPECT_TRUE(node.Logged("TOSS: Damaged TIC big.tic: larger than 1048576 bytes."));
  EXPECT_TRUE(
      node.LoggedLike("TOSS: Damaged TIC [0-9a-f]{8}\\.tic: a line holds a control character\\."));
  // The offending bytes must not reach the log either, so the message describes the line and does
  // not quote it.
  EXPECT_EQ(node.Read("corvel.log").find('\0'), std::string::npos);
}

TEST(TossScenario, RefusedTicNeverReplacesAnOlderBadTic) {
  TossNode node;
  // The name is taken before the run, so the refused TIC has to get another one: cv, six hex
  // digits and .tic.
  node.Put("bad/r.tic", "an older refused TIC\r\n");
  node.Offer("r.tic", "NODELIST", "FILE.ZIP", "some data", {"Pw WRONG"});
  TossOptions o;
  o.NoTicSort = true;
  node.Toss(o);
  EXPECT_EQ(node.Read("bad/r.tic"), "an older refused TIC\r\n");
  const std::vector<std::string> bad = FilesIn(node / "bad");
  ASSERT_EQ(bad.size(), 3u);  // the table, the older TIC and this one
  const std::vector<std::string> table = SplitLines(node.Read("bad/badfiles.log"));
  ASSERT_EQ(table.size(), 3u);
  // The table has to name the TIC as it is now called in the bad directory, not as it arrived;
  // otherwise the entry would point to the older file.
  EXPECT_TRUE(std::regex_match(table[2], std::regex(" cv[0-9a-f]{6}\\.tic +FILE\\.ZIP .*")))
      << table[2];
}

// One switch or flag that turns a check off, together with the TIC that would fail that check
// without it.
struct Lifted {
  const char* name;
  std::vector<std::string> tic;
  std::string node_flags;  // flags of the uplink
  TossOptions options;
};

// The counterpart of the refusals: nearly the same faulty TICs, but with the check lifted by a run
// option or by the flags of the sending node. It is not enough that the file is not refused, it
// also has to arrive in the base.
TEST(TossScenario, SwitchesAndNodeFlagsLiftTheirChecks) {
  TossOptions no_security;
  no_security.NoSecurity = true;
  TossOptions no_crc;
  no_crc.NoCrcCheck = true;
  const std::vector<Lifted> cases = {
      {"-S and a wrong password", {"Pw WRONG"}, "+N +B +A", no_security},
      {"-S and too little security", {}, "+N +B +A -W", no_security},
      {"no -W and too little security", {}, "+N +B +A", {}},
      {"-C and a wrong Crc", {"Crc 0BADBAD0"}, "+N +B +A", no_crc},
      {"-C and no Crc line", {"-Crc"}, "+N +B +A", no_crc},
      {"-E and a wrong Crc", {"Crc 0BADBAD0"}, "+N +B +A -E", {}},
      {"To 0:0/0 is ours", {"To 0:0/0"}, "+N +B +A", {}},
      {"no To", {"-To"}, "+N +B +A", {}},
  };
  for (const Lifted& c : cases) {
    SCOPED_TRACE(c.name);
    TossNode node;
    // For rows that keep "+N +B +A" this changes nothing. The first flag set is found in the
    // uplink's block alone, so the other nodes stay as they are.
    node.nodes_cfg = ReplaceAll(node.nodes_cfg, "+N +B +A", c.node_flags);
    // Raised for every row, so the uplink's security is too low throughout. It counts just where
    // the flags hold -W, and there -S has to lift it; all other rows also show that the shortfall
    // is ignored without -W.
    node.areas_cfg = ReplaceAll(node.areas_cfg, "PostSecurity 10", "PostSecurity 20");
    node.Offer("r.tic", "NODELIST", "FILE.ZIP", "some data", c.tic);
    const TossTotals t = node.Toss(c.options);
    EXPECT_EQ(t.Bad, 0);
    EXPECT_EQ(t.Stored, 1);
    EXPECT_EQ(node.Read("base/NODELIST/FILE.ZIP"), "some data");
  }
}

// ---- Duplicates -----------------------------------------------------------------

TEST(TossScenario, DuplicateGoesToDupeDirAndIsCountedAsDupe) {
  TossNode node;
  node.Offer("first.tic", "NODELIST", "FILE.ZIP", "the same bytes");
  // The first run stores the file and leaves its record on disk. The second builds everything
  // anew, so it can recognise the file through that record alone.
  node.Toss();
  node.Offer("second.tic", "NODELIST", "FILE.ZIP", "the same bytes");
  TossOptions o;
  o.NoTicSort = true;
  const TossTotals t = node.Toss(o);

  EXPECT_EQ(t.Dupes, 1);
  EXPECT_EQ(t.Bad, 0);
  EXPECT_EQ(t.Stored, 0);
  EXPECT_TRUE(node.Logged("TOSS: Duplicate file found: FILE.ZIP"));
  EXPECT_TRUE(FilesIn(node / "in").empty());
  EXPECT_EQ(FilesIn(node / "dupes"),
            (std::vector<std::string>{"FILE.ZIP", "badfiles.log", "second.tic"}));
  const std::vector<std::string> table = SplitLines(node.Read("dupes/badfiles.log"));
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[2], " second.tic   FILE.ZIP      " + TableDate() + "  Duplicate file found");
  // Both runs are in the statistics: one file in, then one dupe.
  const AreaStat& area = FindAreaStat(node.ctx.statistics, "NODELIST");
  EXPECT_EQ(area.FilesIn, 1u);
  EXPECT_EQ(area.FilesDupe, 1u);
  EXPECT_EQ(area.BytesDupe, 14);
  const NodeStat& uplink = FindNodeStat(node.ctx.statistics, "2:5020/1");
  EXPECT_EQ(uplink.FilesIn, 1u);
  EXPECT_EQ(uplink.FilesDupe, 1u);
}

// Three independent ways to switch the check off: for the run, by file name, or for the echo. The
// same file is offered twice with the same settings, and the second one has to be stored again
// instead of going to the dupe directory.
TEST(TossScenario, DupeCheckIsSkippedWithSwitchMaskOrEchoFlag) {
  struct Case {
    const char* name;
    std::string main_extra;
    std::string echo_flags;
    bool no_dupe_switch;
  };
  const std::vector<Case> cases = {
      {"-U", "", "+U +A +L +G", true},
      {"NoDupeMask", "NoDupeMask *.ZIP\n", "+U +A +L +G", false},
      {"echo without +U", "", "+A +L +G", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TossNode node;
    node.main_cfg += c.main_extra;
    // The flag set of the echo is replaced as a whole. Two of the rows put the same flags back and
    // so leave the echo alone.
    node.areas_cfg = ReplaceAll(node.areas_cfg, "+U +A +L +G", c.echo_flags);
    TossOptions o;
    o.NoDupeCheck = c.no_dupe_switch;
    node.Offer("first.tic", "NODELIST", "FILE.ZIP", "the same bytes");
    node.Toss(o);
    node.Offer("second.tic", "NODELIST", "FILE.ZIP", "the same bytes");
    const TossTotals t = node.Toss(o);
    EXPECT_EQ(t.Dupes, 0);
    EXPECT_EQ(t.Stored, 1);
    EXPECT_TRUE(FilesIn(node / "dupes").empty());
  }
}

// With KillDupes Yes the second file and its TIC vanish from the inbound, and the dupe directory
// gets neither them nor a table. The run still counts the dupe.
TEST(TossScenario, KilledDupesAreDeleted) {
  TossNode node;
  node.main_cfg = ReplaceAll(node.main_cfg, "KillDupes No", "KillDupes Yes");
  node.Offer("first.tic", "NODELIST", "FILE.ZIP", "the same bytes");
  node.Toss();
  node.Offer("second.tic", "NODELIST", "FILE.ZIP", "the same bytes");
  EXPECT_EQ(node.Toss().Dupes, 1);
  EXPECT_TRUE(FilesIn(node / "in").empty());
  EXPECT_TRUE(FilesIn(node / "dupes").empty());
}

// ---- File echoes created by the toss --------------------------------------------

TEST(TossScenario, UnknownEchoIsCreatedFromTheLinksGroup) {
  TossNode node;
  // The Replaces line has nothing to delete in a new echo; it is there to show that the
  // announcement of the new echo carries it.
  node.Offer("c.tic", "GENERAL_FILES", "FILE.ZIP", "new echo data", {"Replaces OLD.ZIP"});
  const TossTotals t = node.Toss();

  EXPECT_EQ(t.AreasCreated, 1);
  EXPECT_EQ(t.Stored, 1);
  EXPECT_TRUE(node.Logged("TOSS: Area GENERAL_FILES was not found."));
  EXPECT_TRUE(node.Logged("TOSS: Creating area GENERAL_FILES from 2:5020/1.0"));
  // Group A gives directory, links, flags and receive security; DEFAULT the
  // description that A lacks.
  const std::string block = node.areas_cfg.substr(node.areas_cfg.find("FileEcho GENERAL_FILES"));
  // The directory comes from the tag: GENERAL_FILES gives its first eight characters, a dot and
  // the next three, GENERAL_.FIL. The sending link comes first in both link lists, followed by
  // those of the group, so 2:5020/1 becomes uplink and downlink at once.
  EXPECT_EQ(block.substr(0, block.find("EndFileEcho")),  // in the file's LF line ends
            "FileEcho GENERAL_FILES\n Directory " + (node / "base/GENERAL_.FIL") +
                "\n Description New file echo\n Uplinks 2:5020/1.0 2:5020/9.0 \n"
                " Downlinks 2:5020/1.0 2:5020/2.0 \n Group A\n Flags +U +O\n"
                " ReceiveSecurity 3\n PostSecurity 0\n");
  EXPECT_EQ(node.Read("base/GENERAL_.FIL/FILE.ZIP"), "new echo data");
  // Of the two downlinks of the new echo just 2:5020/2 gets the file; the other one sent it.
  EXPECT_EQ(FilesIn(node / "out"), std::vector<std::string>{"fidonet/139c0002.hlo"});
  // Group A has no +A: only the new echo is announced.
  AnnounceList ann;
  ASSERT_TRUE(LoadAnnounceList(node / "corvel.ann", &ann));
  ASSERT_EQ(ann.records().size(), 1u);
  EXPECT_EQ(ann.records()[0].Kind, kAnnounceNewArea);
  EXPECT_EQ(ann.records()[0].AreaTag, "GENERAL_FILES");
  EXPECT_EQ(ann.records()[0].Origin, "2:5020/1.0");
  EXPECT_EQ(ann.records()[0].Replaces, "OLD.ZIP");
  // The record stands for the echo and not for a file, so the file name is empty.
  EXPECT_EQ(ann.records()[0].FileName, "");
}

// A tag ends up as a word in the areas file, where a semicolon starts a comment and a percent sign
// a variable. Such tags must not be written at all: the TIC is refused, no echo is added, and no
// announcement file comes into being.
TEST(TossScenario, TagsTheDefinitionsCannotKeepAreNeverCreated) {
  const std::string refused = ": a tag with ';', a blank, a control code or '%' cannot be defined";
  struct Case {
    std::string tag;   // as the TIC gives it
    std::string line;  // in the log; empty: the TIC is refused as damaged
  };
  // Control codes make the whole TIC damaged before its tag is looked at.
  const std::vector<Case> cases = {
      {"EVIL;DIRECTORY", "TOSS: Refused to create area EVIL;DIRECTORY" + refused},
      {"HOME%HOME%", "TOSS: Refused to create area HOME%HOME%" + refused},
      {std::string("BELL\x07TAG", 8), ""},
      {std::string("ESC\x1B[2J", 7), ""},
  };
  for (const Case& c : cases) {
    // Just the first three characters, so that the control codes in two of the tags do not get
    // into the test output. All the tags are still told apart by them.
    SCOPED_TRACE(c.tag.substr(0, 3));
    TossNode node;
    node.Offer("c.tic", c.tag, "FILE.ZIP", "hostile echo");
    const TossTotals t = node.Toss();
    EXPECT_EQ(t.AreasCreated, 0);
    EXPECT_EQ(t.Bad, 1);
    if (c.line.empty()) {
      // The sorted TIC's name is the one logged.
      EXPECT_TRUE(node.LoggedLike(
          "TOSS: Damaged TIC [0-9a-f]+\\.tic: a line holds a control character\\."));
    } else {
      EXPECT_TRUE(node.Logged(c.line));
    }
    // Looks for the shortened tag, so a block written with a changed or cut tag would be found as
    // well.
    EXPECT_EQ(node.areas_cfg.find("FileEcho " + c.tag.substr(0, 3)), std::string::npos)
        << node.areas_cfg;
    EXPECT_FALSE(fs::exists(node / "corvel.ann"));
  }
}

// What a created echo gets when the link's group does not provide everything. An undefined group
// leaves all to DEFAULT. A group that exists but has no directory gives a passthrough echo, whose
// directory is not borrowed from DEFAULT, while its missing flags are.
TEST(TossScenario, CreatedEchoFallsBackToDefaultGroupOrPassthrough) {
  struct Case {
    const char* group;  // CreateGroup of the uplink
    std::string directory;
    std::string description;
    std::string flags;
    bool stored;
  };
  const std::vector<Case> cases = {
      {"Z", "base/NODELIST.DAI", "New file echo", "+A +U", true},  // no group Z: DEFAULT
      {"P", "", "Transit echo", "+P +A +U", false},                // P has no directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    TossNode node;
    node.nodes_cfg =
        ReplaceAll(node.nodes_cfg, "CreateGroup: A", std::string("CreateGroup: ") + c.group);
    node.Offer("c.tic", "NODELIST.DAILY", "FILE.ZIP", "new echo data");
    const TossTotals t = node.Toss();
    EXPECT_EQ(t.AreasCreated, 1);
    EXPECT_EQ(t.Stored, c.stored ? 1 : 0);
    EXPECT_EQ(t.Passthrough, 1);
    // For the passthrough echo the Directory line is still written, with nothing after the blank.
    const std::string dir = c.directory.empty() ? "" : node / c.directory;
    // Written with the line ends the file has (LF here).
    EXPECT_NE(node.areas_cfg.find("FileEcho NODELIST.DAILY\n Directory " + dir + "\n Description " +
                                  c.description + "\n"),
              std::string::npos)
        << node.areas_cfg;
    // The block keeps the group named at the link, even where that group, Z, is not defined.
    EXPECT_NE(node.areas_cfg.find(" Group " + std::string(c.group) + "\n Flags " + c.flags + "\n"),
              std::string::npos)
        << node.areas_cfg;
  }
}

// A hand-kept areas file must not be reformatted when an echo is added: comments, tabs, odd
// indents and blocks switched off by a semicolon have to survive byte for byte. Both kinds of line
// end are run, because the new block has to follow the one the file already uses.
TEST(TossScenario, CreatedEchoIsAppendedToACommentedAreasFile) {
  for (const char* eol : {"\r\n", "\n"}) {
    SCOPED_TRACE(eol[0] == '\r' ? "CR LF" : "LF");
    TossNode node;
    const std::string before = ReplaceAll(
        "; My file echoes, kept by hand.\n"
        "\n"
        "FileEcho NODELIST\n"
        " Directory @/base/NODELIST     ; on the big disk\n"
        " Uplinks 2:5020/1\n"
        "\t; every downlink gets the nodelist\n"
        " Downlinks\t2:5020/2 2:5020/3\t2:5020/6 2:5020/7 2:5020/1000.1\n"
        " Flags +U +A +L +G\n"
        " ReceiveSecurity 1\n"
        " PostSecurity 10\n"
        "  EndFileEcho\n"
        "\n"
        "; Switched off for now:\n"
        ";FileEcho OLDSTUFF\n"
        "; Directory @/base/OLDSTUFF\n"
        ";EndFileEcho\n"
        "\n"
        "; end of my echoes\n",
        "\n", eol);
    node.areas_cfg = before;
    node.Offer("c.tic", "NODELIST.DAILY", "FILE.ZIP", "new echo data");
    const TossTotals t = node.Toss();
    EXPECT_EQ(t.AreasCreated, 1);
    EXPECT_EQ(t.Stored, 1);

    // The old text is kept line by line; the new block follows it.
    const std::string filled = ReplaceAll(before, "@", node.root());
    // Fatal, as the next line cuts at this length and would throw if the file had become shorter.
    ASSERT_EQ(node.areas_cfg.substr(0, filled.size()), filled);
    const std::string added = node.areas_cfg.substr(filled.size());
    // Position 0 means that the new block starts directly where the old text ends.
    EXPECT_EQ(added.find(ReplaceAll(
                  "; ====================== Corvelline Filearea entry ======================\n\n"
                  "FileEcho NODELIST.DAILY\n",
                  "\n", eol)),
              0u)
        << added;
    EXPECT_NE(added.find(std::string(" Downlinks 2:5020/1.0 2:5020/2.0 ") + eol), std::string::npos)
        << added;

    // The nodelist still reaches its five downlinks (tabs separate them).
    node.Offer("n.tic", "NODELIST", "NODELIST.Z23", "list");
    EXPECT_EQ(node.Toss().Exported, 5);
    // The second run saves the tables too, and this must not touch the old text either.
    EXPECT_EQ(node.areas_cfg.substr(0, filled.size()), filled);
  }
}

// ---- Passthrough echoes ---------------------------------------------------------

TEST(TossScenario, PassthroughWithoutDownlinksIsUnlinkedAtItsUplinks) {
  for (const bool unlink : {true, false}) {
    SCOPED_TRACE(unlink);
    TossNode node;
    // Unlinking is what happens without a setting: main_cfg has no such line, so just the second
    // pass turns it off.
    if (!unlink) node.main_cfg += "AutoUnlinkPassthrough No\n";
    // The robot's name and password are needed for the request to the uplink. They turn up below
    // as the addressee and the subject of the message.
    node.nodes_cfg = ReplaceAll(node.nodes_cfg, "CreateGroup: A\n",
                                "CreateGroup: A\n Robot: filefix\n MgrPassword: MGRPW\n");
    // Two uplinks and no downlink. 2:5020/9 has no NodeDef at all, yet it has to get its request
    // as well.
    node.areas_cfg += TossNode::Echo("TRANSIT", "", "2:5020/1 2:5020/9", "", "+U", 0, 0);
    node.Offer("p.tic", "TRANSIT", "FILE.ZIP", "transit data");
    const TossTotals t = node.Toss();

    EXPECT_EQ(t.Files, 1);
    // The file counts as processed but under no outcome: it is neither bad nor stored nor sent, it
    // is just dropped.
    EXPECT_EQ(t.Bad + t.Stored + t.Passthrough + t.Exported, 0);
    EXPECT_TRUE(node.Logged("TOSS: Found passthrough area without downlinks!"));
    EXPECT_TRUE(FilesIn(node / "in").empty());  // TIC and file are gone
    EXPECT_TRUE(FilesIn(node / "files").empty());
    const std::vector<std::string> mail = FilesIn(node / "netmail");
    if (!unlink) {
      EXPECT_TRUE(mail.empty());
      // With the setting off the file is dropped in the same way, but the echo keeps both uplinks
      // and no mail is written.
      ASSERT_NE(node.ctx.tables.areas.Areas.FindArea("TRANSIT"), nullptr);
      EXPECT_EQ(node.ctx.tables.areas.Areas.FindArea("TRANSIT")->Uplinks.size(), 2u);
      continue;
    }
    EXPECT_TRUE(node.Logged("TOSS: Unlinking the area TRANSIT from 2:5020/1.0"));
    EXPECT_TRUE(node.Logged("TOSS: Unlinking the area TRANSIT from 2:5020/9.0"));
    ASSERT_EQ(mail.size(), 2u);  // one request for each uplink
    MsgHeader h;
    std::string text;
    ASSERT_TRUE(ReadMsgFile(node / ("netmail/" + mail[0]), &h, &text));
    EXPECT_EQ(h.FromName, "System Operator");
    EXPECT_EQ(h.ToName, "Filefix");
    EXPECT_EQ(h.Subject, "MGRPW");
    EXPECT_EQ(h.Attribute, 0x0181);
    EXPECT_EQ(h.DestNet, 5020);
    EXPECT_EQ(h.DestNode, 1);
    // A minus before the tag is the request to be unlinked. Lines in the message end in CR alone.
    EXPECT_NE(text.find("-TRANSIT\r\r--- Corvelline/D16 v2.14.57\r"), std::string::npos) << text;
    // The echo stays defined with an empty Uplinks line; it is not removed from the file.
    EXPECT_NE(node.areas_cfg.find("FileEcho TRANSIT\n Directory \n Description \n Uplinks \n"),
              std::string::npos)
        << node.areas_cfg;
  }
}

// Where the file ends up, by echo and name: the base, the outbound store and
// the path the links' flow file names.
TEST(TossScenario, FilePlacesFollowTheEcho) {
  struct Case {
    const char* name;
    std::string echo_dir;  // "" for no directory
    std::string echo_flags;
    std::vector<std::string> tic;
    std::string file;       // name in the inbound
    std::string base;       // expected file in base/E/, "" = none
    std::string link_copy;  // regex for the flow line, relative to the root
  };
  const std::vector<Case> cases = {
      {"stored", "base/E", "", {}, "FILE.ZIP", "FILE.ZIP", "files/[0-9a-f]{8}\\.fld/FILE\\.ZIP"},
      {"copied into +P echo", "base/E", "+P", {}, "FILE.ZIP", "FILE.ZIP", "files/FILE\\.ZIP"},
      {"passthrough", "", "", {}, "FILE.ZIP", "", "files/FILE\\.ZIP"},
      {"waiting copy of that name", "base/E", "", {}, "WAIT.ZIP", "WAIT.ZIP", "base/E/WAIT\\.ZIP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TossNode node;
    node.areas_cfg = TossNode::Echo("E", c.echo_dir.empty() ? "" : node / c.echo_dir, "2:5020/1",
                                    "2:5020/2", c.echo_flags, 0, 0);
    if (c.file == "WAIT.ZIP") node.Put("files/WAIT.ZIP", "an older file of that name");
    node.Offer("f.tic", "E", c.file, "payload of " + c.file, c.tic);
    const TossTotals t = node.Toss();
    EXPECT_EQ(t.Bad, 0);
    EXPECT_EQ(t.Passthrough, 1);
    EXPECT_EQ(t.Stored, c.base.empty() ? 0 : 1);
    EXPECT_TRUE(FilesIn(node / "in").empty());
    if (!c.base.empty()) {
      EXPECT_EQ(node.Read("base/E/" + c.base), "payload of " + c.file);
    } else if (!c.echo_dir.empty()) {
      EXPECT_FALSE(node.Exists("base/E/" + c.file));
    }
    const std::vector<std::string> flow = SplitLines(node.Read("out/fidonet/139c0002.hlo"));
    ASSERT_EQ(flow.size(), 2u);
    EXPECT_TRUE(std::regex_match(flow[0], std::regex(node.root() + "/" + c.link_copy))) << flow[0];
    EXPECT_EQ(Slurp(flow[0]), "payload of " + c.file);
    if (c.file == "WAIT.ZIP") {
      EXPECT_EQ(node.Read("files/WAIT.ZIP"), "an older file of that name");
    }
  }
}

// A file whose short or long name matches the kill file is erased with its
// TIC: nothing in the base, the outbound store, a flow file or the
// announcements, one line naming the file and the mask.
TEST(TossScenario, KilledFilesAreErasedWithTheirTicAndSentNowhere) {
  struct Case {
    const char* name;
    std::string echo_dir;  // "" for a passthrough echo
    std::vector<std::string> tic;
    std::string file;  // name in the inbound
    std::string log;
  };
  const std::vector<Case> cases = {
      {"short name",
       "base/E",
       {},
       "EVIL.EXE",
       "Killed file EVIL.EXE (matches the KillFile mask *.EXE)"},
      {"lower case",
       "base/E",
       {},
       "evil.exe",
       "Killed file evil.exe (matches the KillFile mask *.EXE)"},
      {"long name",
       "base/E",
       {"File long name.pif"},
       "long name.pif",
       "Killed file long name.pif (matches the KillFile mask *.PIF)"},
      {"long name only",
       "base/E",
       {"File GAMEEXE.VIR", "Fullname game.exe.vir"},
       "GAMEEXE.VIR",
       "Killed file GAMEEXE.VIR (matches the KillFile mask *.EXE.VIR)"},
      {"passthrough", "", {}, "EVIL.EXE", "Killed file EVIL.EXE (matches the KillFile mask *.EXE)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TossNode node;
    node.killfile_cfg = "KillFile: *.PIF\nKillFile: *.EXE\nkillfile: *.exe.vir\n";
    node.areas_cfg = TossNode::Echo("E", c.echo_dir.empty() ? "" : node / c.echo_dir, "2:5020/1",
                                    "2:5020/2", "+A", 0, 0);
    node.Offer("k.tic", "E", c.file, "payload of " + c.file, c.tic);
    const TossTotals t = node.Toss();
    EXPECT_EQ(t.Files, 1);
    EXPECT_EQ(t.Bad, 0);
    EXPECT_EQ(t.Stored, 0);
    EXPECT_EQ(t.Passthrough, 0);
    EXPECT_TRUE(FilesIn(node / "in").empty());
    EXPECT_TRUE(FilesIn(node / "base").empty());
    EXPECT_TRUE(FilesIn(node / "files").empty());
    EXPECT_TRUE(FilesIn(node / "tics").empty());
    EXPECT_TRUE(FilesIn(node / "out").empty());
    EXPECT_TRUE(FilesIn(node / "delayed").empty());
    EXPECT_FALSE(node.Exists("corvel.ann"));
    EXPECT_TRUE(node.Logged("TOSS: " + c.log));
  }
}

// ---- Delivery -------------------------------------------------------------------

TEST(TossScenario, BoxLinksGetFileAndTicInTheirBox) {
  TossNode node;
  // Two kinds of box: +T gives 2:5020/4 a directory of its own below FileBoxes, while 2:5020/5
  // names its directory with PersonalBox. The second also has the flags of a link served by flow
  // files, and the box has to win.
  node.nodes_cfg += TossNode::Node("2:5020/4", "P4", "+T", 5) +
                    TossNode::Node("2:5020/5", "P5", "+H +B", 5, "", " PersonalBox: @/pbox\n");
  node.nodes_cfg = ReplaceAll(node.nodes_cfg, "@", node.root());
  node.areas_cfg = TossNode::Echo("E", node / "base/E", "2:5020/1", "2:5020/4 2:5020/5", "", 0, 0);
  node.Offer("b.tic", "E", "FILE.ZIP", "boxed");
  const TossTotals t = node.Toss();
  EXPECT_EQ(t.Exported, 2);
  EXPECT_TRUE(FilesIn(node / "out").empty());  // no flow files for box links
  for (const std::string box : {"boxes/024SS004.00H", "pbox"}) {
    SCOPED_TRACE(box);
    std::string tic;
    const std::vector<std::string> lines = node.OnlyFile(box, ".tic", &tic);
    EXPECT_TRUE(Has(lines, "File FILE.ZIP"));
    EXPECT_EQ(node.Read(box + "/FILE.ZIP"), "boxed");
  }
}

TEST(TossScenario, EachLinkGetsEveryFileAndNoFlagOfOursStays) {
  TossNode node;
  // The second downlink is a point without a NodeDef of its own.
  node.areas_cfg =
      TossNode::Echo("E", node / "base/E", "2:5020/1", "2:5020/2 2:5020/3.1", "", 0, 0);
  node.Offer("a.tic", "E", "ONE.ZIP", "one");
  node.Offer("b.tic", "E", "TWO.ZIP", "two");
  node.Offer("c.tic", "E", "THREE.ZIP", "three");
  EXPECT_EQ(node.Toss().Files, 3);
  for (const std::string flow :
       {"out/fidonet/139c0002.hlo", "out/fidonet/139c0003.pnt/00000001.hlo"}) {
    SCOPED_TRACE(flow);
    const std::vector<std::string> lines = SplitLines(node.Read(flow));
    // Three files at two lines each. The loop steps by two for this reason and takes the odd lines
    // as the TICs.
    ASSERT_EQ(lines.size(), 6u);
    std::vector<std::string> contents;
    for (size_t i = 0; i < lines.size(); i += 2) {
      contents.push_back(Slurp(lines[i]));
      EXPECT_EQ(lines[i + 1].substr(0, 1), "^");
      EXPECT_TRUE(fs::exists(lines[i + 1].substr(1)));
    }
    // The files have to stand in the order of their TICs, a, b, c.
    EXPECT_EQ(contents, (std::vector<std::string>{"one", "two", "three"}));
  }
  for (const std::string& name : FilesIn(node / "out/fidonet")) {
    // A .bsy file locks a link while its flow file is being written. One left behind would make a
    // mailer, or the next run, regard the link as busy for good.
    EXPECT_EQ(name.find(".bsy"), std::string::npos) << name;
  }
  // Nothing but the flow file may be left in the point's directory.
  EXPECT_TRUE(FilesIn(node / "out/fidonet/139c0003.pnt").size() == 1);
}

TEST(TossScenario, BusyLinksGetTheirFileDelayedAndLater) {
  TossNode node;
  node.nodes_cfg += TossNode::Node("2:5020/4", "P4", "+T", 5);
  node.areas_cfg = TossNode::Echo("E", node / "base/E", "2:5020/1", "2:5020/2 2:5020/4", "", 0, 0);
  // Locks as another program would hold them. The second link is served through a box and has no
  // flow file, but its lock counts just the same.
  node.Put("out/fidonet/139c0002.bsy", "");
  node.Put("out/fidonet/139c0004.bsy", "");
  node.Offer("b.tic", "E", "FILE.ZIP", "for busy links");
  node.Toss();

  EXPECT_TRUE(node.Logged("TOSS: Skipping busy node 2:5020/2.0"));
  EXPECT_FALSE(node.Exists("out/fidonet/139c0002.hlo"));
  EXPECT_TRUE(node.Exists("out/fidonet/139c0002.bsy"));  // another program's flag stays
  // One delayed TIC per link, naming the waiting copy.
  std::vector<std::string> delayed = FilesIn(node / "delayed");
  ASSERT_EQ(delayed.size(), 2u);
  std::vector<std::string> to;
  for (const std::string& name : delayed) {
    const std::vector<std::string> lines = SplitLines(node.Read("delayed/" + name));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex("Delayed " + node.root() + "/files/[0-9a-f]{8}\\.fld/FILE\\.ZIP")))
        << lines[0];
    for (const std::string& l : lines) {
      if (l.rfind("To ", 0) == 0) to.push_back(l);
    }
  }
  // The generated file names give no fixed order of the links, so the addresses are sorted before
  // they are compared.
  std::sort(to.begin(), to.end());
  EXPECT_EQ(to, (std::vector<std::string>{"To 2:5020/2.0", "To 2:5020/4.0"}));

  // Once the links are free, the next run hands the files on.
  fs::remove(node / "out/fidonet/139c0002.bsy");
  fs::remove(node / "out/fidonet/139c0004.bsy");
  // The log of the first run has a summary, so it must go before the absence of one can be checked
  // for the second.
  fs::remove(node / "corvel.log");
  const TossTotals t = node.Toss();
  // Files handed on from the delayed directory were counted when they came in, so the later run
  // counts none and prints no summary.
  EXPECT_EQ(t.Files, 0);
  EXPECT_FALSE(node.Logged("TOSS: Total processed:"));
  EXPECT_TRUE(node.LoggedLike("TOSS: Retossed cv[0-9a-f]{6}\\.tic to 2:5020/2\\.0"));
  EXPECT_TRUE(FilesIn(node / "delayed").empty());
  const std::vector<std::string> flow = SplitLines(node.Read("out/fidonet/139c0002.hlo"));
  ASSERT_EQ(flow.size(), 2u);
  EXPECT_EQ(Slurp(flow[0]), "for busy links");
}

// A link's flag that is there already: taken over when it is a dead one of
// ours, or older than KillOldBsy; any other stays and the file waits.
TEST(TossScenario, ExistingBusyFlagIsTakenOnlyWhenDeadOrOlderThanKillOldBsy) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone);
  const std::string own = OwnBusyFlagText();
  struct Case {
    const char* name;
    std::string flag;
    int64_t age;         // seconds
    std::string config;  // more lines of corvel.cfg
    std::string taken;   // why it was taken over, "" when it stays
  };
  const std::vector<Case> cases = {
      {"binkd's, process gone", dead + "\n", 3600, "", ""},
      {"empty, two days old", "", 2 * 24 * 3600, "", ""},
      {"ours, process gone", dead + own.substr(own.find('\n')), 0, "",
       "process " + dead + " is gone"},
      {"empty, older than KillOldBsy", "", 7200, "KillOldBsy 3600\n", "older than 3600 seconds"},
      {"binkd's, younger than KillOldBsy", dead + "\n", 600, "KillOldBsy 3600\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TossNode node;
    node.main_cfg += c.config;
    node.areas_cfg = TossNode::Echo("E", node / "base/E", "2:5020/1", "2:5020/2", "", 0, 0);
    node.Put("out/fidonet/139c0002.bsy", c.flag);
    ASSERT_EQ(SetFileMTime(node / "out/fidonet/139c0002.bsy", NowSeconds() - c.age), 0);
    node.Offer("b.tic", "E", "FILE.ZIP", "for a link with a flag");
    node.Toss();
    const std::string flag = node / "out/fidonet/139c0002.bsy";
    if (c.taken.empty()) {
      EXPECT_TRUE(node.Logged("TOSS: Skipping busy node 2:5020/2.0"));
      EXPECT_EQ(node.Read("out/fidonet/139c0002.bsy"), c.flag);
      EXPECT_FALSE(node.Exists("out/fidonet/139c0002.hlo"));
      EXPECT_EQ(FilesIn(node / "delayed").size(), 1u);
    } else {
      EXPECT_TRUE(node.Logged("TOSS: Removed stale busy flag " + flag + " (" + c.taken + ")"));
      EXPECT_FALSE(node.Exists("out/fidonet/139c0002.bsy"));  // ours, given back after the run
      EXPECT_EQ(SplitLines(node.Read("out/fidonet/139c0002.hlo")).size(), 2u);
      EXPECT_TRUE(FilesIn(node / "delayed").empty());
    }
  }
}

// The address we send from is chosen in this order: the AKA of the node, the AKA of the echo, our
// address in the link's zone, and last the main address. 3:1/1 gets the main one because the node
// has addresses in zones 2 and 21 only.
TEST(TossScenario, SenderAddressFollowsEchoAkaNodeAkaAndZone) {
  struct Case {
    const char* name;
    std::string echo_aka;
    std::string node_aka;
    std::string downlink;
    std::string from;
  };
  const std::vector<Case> cases = {
      {"zone of the link", "", "", "21:1/1", "21:2/115.0"},
      {"main address", "", "", "3:1/1", "2:5020/1000.0"},
      {"echo AKA", "21:2/115", "", "2:5020/2", "21:2/115.0"},
      {"node AKA wins", "21:2/115", "2:5020/1000", "21:1/1", "2:5020/1000.0"},
      {"#SELF is none", "#SELF", "", "21:1/1", "21:2/115.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TossNode node;
    node.nodes_cfg += TossNode::Node(c.downlink, "PW", "+H +B", 0, "",
                                     c.node_aka.empty() ? "" : " AKA: " + c.node_aka + "\n");
    node.areas_cfg = TossNode::Echo("E", node / "base/E", "2:5020/1", c.downlink, "", 0, 0,
                                    c.echo_aka.empty() ? "" : " AKA " + c.echo_aka + "\n");
    node.Offer("a.tic", "E", "FILE.ZIP", "aka");
    node.Toss();
    const std::vector<std::string> lines = node.OnlyFile("tics", ".tic");
    // The chosen address has to be used throughout the TIC: in From, in our Seenby entry and in
    // our Path line.
    EXPECT_TRUE(Has(lines, "From " + c.from));
    EXPECT_TRUE(Has(lines, "Seenby " + c.from));
    // A Path line drops a point of zero: 2:5020/1000.0 is looked for as 2:5020/1000. The blank
    // after it in the search keeps longer addresses with the same beginning from matching.
    const std::string path_addr = PointOf(c.from) != 0 ? c.from : Format3D(c.from);
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [&](const std::string& l) { return l.rfind("Path " + path_addr + " ", 0) == 0; }),
              1);
  }
}

// The +X flag can stand at the echo or at the node and must have the same effect. It covers the
// Seenby entries that came in and those added for our own downlinks.
TEST(TossScenario, OwnDomainFlagDropsForeignSeenBys) {
  for (const bool echo_flag : {true, false}) {
    SCOPED_TRACE(echo_flag);
    TossNode node;
    node.nodes_cfg =
        ReplaceAll(node.nodes_cfg, "NodeDef 2:5020/2\n Password: DOWNPASS\n Flags: +H +B",
                   std::string("NodeDef 2:5020/2\n Password: DOWNPASS\n Flags: +H +B") +
                       (echo_flag ? "" : " +X"));
    node.areas_cfg = TossNode::Echo("E", node / "base/E", "2:5020/1", "2:5020/2 21:1/1",
                                    echo_flag ? "+X" : "", 0, 0);
    // One entry from each domain: 21:1/5 belongs to fsxnet and has to go, 1:2/3 is in zone 1,
    // which the configuration puts into the fidonet domain, and stays.
    node.Offer("x.tic", "E", "FILE.ZIP", "domains", {"Seenby 21:1/5", "Seenby 1:2/3"});
    node.Toss();
    const std::vector<std::string> flow = SplitLines(node.Read("out/fidonet/139c0002.hlo"));
    ASSERT_EQ(flow.size(), 2u);
    std::vector<std::string> seen;
    for (const std::string& l : SplitLines(Slurp(flow[1].substr(1)))) {
      if (l.rfind("Seenby ", 0) == 0) seen.push_back(l.substr(7));
    }
    // The downlink 21:1/1 is missing from the list as well, although the file is sent to it.
    EXPECT_EQ(seen, (std::vector<std::string>{"2:5020/1", "2:5020/7", "1:2/3", "2:5020/1000.0",
                                              "2:5020/2.0"}));
  }
}

// Links that differ in sending address, Seenby cut, description lines and
// password get TICs of their own from one file: in whichever order the echo
// lists them, each link's TIC has the same lines.
TEST(TossScenario, EachLinkOfAFileGetsItsOwnTicInAnyOrder) {
  const std::vector<std::string> links = {"2:5020/2", "2:5020/11", "2:5020/12",
                                          "21:1/5",   "2:5020/13", "2:5020/14"};
  // Each link's TIC as a sorted list of lines, the times of the new Path
  // line and of the Date line (the file's time) cut; by link.
  auto toss_in_order = [&](const std::vector<std::string>& order) {
    TossNode node;
    // Each link differs in one thing: 2:5020/11 cuts the Seenbys (+X), 2:5020/12 is served from
    // the AKA 21:2/115, 21:1/5 gets that address through its zone, 2:5020/13 takes Ldesc lines
    // (+V) and 2:5020/14 is on crash. 2:5020/2 is the plain one. A TIC text reused for the wrong
    // link would show at least one of these traits in the wrong place.
    node.nodes_cfg += TossNode::Node("2:5020/11", "P11", "+H +B +X", 5) +
                      TossNode::Node("2:5020/12", "P12", "+H +B", 5, "", " AKA: 21:2/115\n") +
                      TossNode::Node("21:1/5", "P5", "+H +B", 5) +
                      TossNode::Node("2:5020/13", "P13", "+H +B +V", 5) +
                      TossNode::Node("2:5020/14", "P14", "+C +B", 5);
    std::string downlinks;
    for (const std::string& l : order) downlinks += (downlinks.empty() ? "" : " ") + l;
    node.areas_cfg = TossNode::Echo("E", node / "base/E", "2:5020/1", downlinks, "", 0, 0);
    node.Offer("a.tic", "E", "FILE.ZIP", "mixed",
               {"Ldesc First line", "Ldesc Second line", "Seenby 21:1/7", "Seenby 1:2/3"});
    node.Toss();
    std::map<std::string, std::vector<std::string>> tics;
    for (const std::string& l : links) {
      // Builds the flow file's path: the directory of the domain, then net and node in hex, so
      // 2:5020/14 is out/fidonet/139c000e.clo.
      const FtnAddress a = FtnAddress::Parse(l);
      const std::string zone_dir = a.zone == 21 ? "out/fsxnet/" : "out/fidonet/";
      const char flavour = l == "2:5020/14" ? 'c' : 'h';
      const std::vector<std::string> flow =
          SplitLines(node.Read(zone_dir + Format("%04x%04x.", {uint32_t{a.net}, uint32_t{a.node}}) +
                               std::string(1, flavour) + "lo"));
      EXPECT_EQ(flow.size(), 2u) << l;
      // The link is then missing from the map, so the size check or the comparison of the two
      // orders fails for it instead of an access beyond the end.
      if (flow.size() != 2) continue;
      std::vector<std::string> lines = SplitLines(Slurp(flow[1].substr(1)));
      for (std::string& line : lines) {
        // The Path line from the uplink stays whole, as its time is fixed. Ours holds the time of
        // the run, which differs between the two tosses.
        if (WordAt(line, 1) == "Path" && WordAt(line, 2) != "2:5020/1") {
          line = "Path " + WordAt(line, 2);
        }
        if (WordAt(line, 1) == "Date") line = "Date";
      }
      // The Seenby entries of the downlinks follow the order in the echo, which is just what is
      // changed between the runs. Sorting removes this difference and leaves the set of lines.
      std::sort(lines.begin(), lines.end());
      tics[l] = lines;
    }
    return tics;
  };
  std::vector<std::string> reversed(links.rbegin(), links.rend());
  auto first = toss_in_order(links);
  auto second = toss_in_order(reversed);
  ASSERT_EQ(first.size(), links.size());
  for (const std::string& l : links) {
    SCOPED_TRACE(l);
    EXPECT_EQ(first[l], second[l]);
    const std::vector<std::string>& tic = first[l];
    const FtnAddress a = FtnAddress::Parse(l);
    EXPECT_TRUE(Has(tic, "To " + a.Text()));
    const std::string pw = l == "2:5020/2" ? "DOWNPASS" : "P" + IntToStr(a.node);
    EXPECT_TRUE(Has(tic, "Pw " + pw));
    // Two links are served from the fsxnet address for different reasons, one through its AKA and
    // one through its zone. From, Path and Seenby all have to follow.
    const bool fsx = l == "2:5020/12" || a.zone == 21;
    EXPECT_TRUE(Has(tic, fsx ? "From 21:2/115.0" : "From 2:5020/1000.0"));
    EXPECT_TRUE(Has(tic, fsx ? "Path 21:2/115" : "Path 2:5020/1000"));
    EXPECT_TRUE(Has(tic, fsx ? "Seenby 21:2/115.0" : "Seenby 2:5020/1000.0"));
    EXPECT_FALSE(Has(tic, fsx ? "Seenby 2:5020/1000.0" : "Seenby 21:2/115.0"));
    // +X: only the Seenbys of the sending address's domain (zones 1 to 6).
    EXPECT_TRUE(Has(tic, "Seenby 1:2/3"));
    EXPECT_EQ(Has(tic, "Seenby 21:1/7"), l != "2:5020/11");
    EXPECT_EQ(Has(tic, "Seenby 21:1/5.0"), l != "2:5020/11");
    EXPECT_TRUE(Has(tic, "Seenby 2:5020/14.0"));
    // +V: Ldesc lines; else the long description as Desc lines.
    EXPECT_EQ(Has(tic, "Ldesc Second line"), l == "2:5020/13");
    EXPECT_EQ(Has(tic, "Desc Second line"), l != "2:5020/13");
  }
}

// ---- The file base --------------------------------------------------------------

TEST(TossScenario, ReplacesDeletesMatchingFilesButNeverTheList) {
  TossNode node;
  node.Put("base/NODELIST/OLD1.ZIP", "1");
  node.Put("base/NODELIST/OLD2.ZIP", "2");
  node.Put("base/NODELIST/OTHER.TXT", "3");
  node.Put("base/NODELIST/files.bbs", "OLD1.ZIP first\r\nOLD2.ZIP second\r\nOTHER.TXT third\r\n");
  // OLD2.ZIP is made read-only; it has to be deleted like the other.
  fs::permissions(node / "base/NODELIST/OLD2.ZIP", fs::perms::owner_write,
                  fs::perm_options::remove);
  node.Offer("r.tic", "NODELIST", "NEW.ZIP", "new", {"Replaces OLD*.ZIP"});
  node.Toss();
  EXPECT_EQ(FilesIn(node / "base/NODELIST"),
            (std::vector<std::string>{"NEW.ZIP", "OTHER.TXT", "files.bbs"}));
  // The entries of the deleted files are gone and the new one is at the end. The list is written
  // with names padded to twelve characters and a blank, so the entry that stays changes its
  // spacing as well.
  EXPECT_EQ(node.Read("base/NODELIST/files.bbs"),
            "OTHER.TXT    third\r\nNEW.ZIP      A file for NODELIST\r\n");

  // A mask that matches everything still leaves the list; one with a path
  // names nothing here.
  for (const std::string mask : {"*", "../NODELIST/*"}) {
    SCOPED_TRACE(mask);
    // The mask is part of the contents, so the second file is not taken for a duplicate of the
    // first, though it has the same name.
    node.Offer("r.tic", "NODELIST", "NEWER.ZIP", "newer " + mask, {"Replaces " + mask});
    node.Toss();
    EXPECT_TRUE(node.Exists("base/NODELIST/files.bbs"));
    EXPECT_TRUE(node.Exists("base/NODELIST/NEWER.ZIP"));
  }
  // Both were removed by the "*" of the first pass; the mask with a path added nothing to that.
  EXPECT_FALSE(node.Exists("base/NODELIST/OTHER.TXT"));
  EXPECT_FALSE(node.Exists("base/NODELIST/NEW.ZIP"));

  // A new version under the same name in another case takes the old file's
  // place and survives its own Replaces.
  node.Offer("r.tic", "NODELIST", "newer.zip", "the newest", {"Replaces NEWER.*"});
  node.Toss();
  const std::vector<std::string> left = FilesIn(node / "base/NODELIST");
  ASSERT_EQ(left.size(), 2u);
  // Either case of the letters would do for the comparison, but the first place in the sorted list
  // belongs to the data file only while its name starts with a capital, since files.bbs comes
  // before small letters.
  EXPECT_EQ(UpperCase(left[0]), "NEWER.ZIP");
  EXPECT_EQ(node.Read("base/NODELIST/" + left[0]), "the newest");
}

// A file whose name the base holds in another case replaces it under the
// name on disk; files.bbs and the magic list name that file.
TEST(TossScenario, CaseChangingReplacementIsListedAsTheFileOnDisk) {
  struct Case {
    const char* name;
    std::string old_name;  // in the base before
    std::string file;      // File of the TIC
    std::vector<std::string> tic;
  };
  const std::vector<Case> cases = {
      {"same name", "README.TXT", "readme.txt", {}},
      {"replaces", "README.TXT", "readme.txt", {"Replaces README.TXT"}},
      {"replaces in another case", "readme.txt", "README.TXT", {"Replaces readme.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TossNode node;
    node.Put("base/NODELIST/" + c.old_name, "old");
    node.Put("base/NODELIST/files.bbs", c.old_name + " the old one\r\n");
    std::vector<std::string> tic = c.tic;
    tic.push_back("Magic README");
    node.Offer("c.tic", "NODELIST", c.file, "new", tic);
    node.Toss();
    std::vector<std::string> expected = {c.old_name, "files.bbs"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesIn(node / "base/NODELIST"), expected);
    EXPECT_EQ(node.Read("base/NODELIST/" + c.old_name), "new");
    EXPECT_EQ(node.Read("base/NODELIST/files.bbs"),
              PadRight(c.old_name, 12) + " A file for NODELIST\r\n");
    EXPECT_EQ(node.Read("magic.lst"),
              "README " + (node / ("base/NODELIST/" + c.old_name)) + "\r\n");
  }
}

// The stored file gets the time of the TIC's Date line, so that its age in the base is that of the
// release and not of the transfer. The second half goes the other way: without a Date line the
// file's own time is passed on.
TEST(TossScenario, StoredFileKeepsTheTicDateAndEchoSemaphoreIsTouched) {
  TossNode node;
  node.areas_cfg = TossNode::Echo("E", node / "base/E", "2:5020/1", "2:5020/2", "", 0, 0,
                                  " Semaphore " + (node / "flags/e.sem") + "\n");
  node.Offer("d.tic", "E", "FILE.ZIP", "dated", {"Date 1600000000"});
  node.Toss();
  EXPECT_EQ(
      fs::last_write_time(node / "base/E/FILE.ZIP").time_since_epoch(),
      (fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(1600000000)))
          .time_since_epoch());
  EXPECT_TRUE(node.Exists("flags/e.sem"));
  // A TIC without a Date gets the file's date for the links.
  node.Offer("d.tic", "E", "FILE2.ZIP", "undated");
  fs::last_write_time(
      node / "in/FILE2.ZIP",
      fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(1500000000)));
  node.Toss();
  const std::vector<std::string> flow = SplitLines(node.Read("out/fidonet/139c0002.hlo"));
  // The second run appended to the flow file: the pair of the first file, then that of the second,
  // whose TIC is the last line.
  ASSERT_EQ(flow.size(), 4u);
  const std::vector<std::string> tic = SplitLines(Slurp(flow[3].substr(1)));
  // The number and the text name the same moment. The text can be compared because the
  // configuration sets TZ to UTC.
  EXPECT_TRUE(Has(tic, "Date 1500000000 Fri 14 Jul 2017 02:40:00 UTC"));
}

// ---- Received names are never paths --------------------------------------------

TEST(TossScenario, DataFileIsOnlyLookedForInTheInbound) {
  struct Case {
    const char* name;
    std::string file;
  };
  // Each name points to something that exists or is likely to: the file one level above the
  // inbound, a system file, the TIC being read, and a directory. None of them may be taken as the
  // data file, so each TIC has to end as an orphan.
  const std::vector<Case> cases = {
      {"parent directory", "../secret.zip"},
      {"absolute path", "/etc/hostname"},
      {"the TIC itself", "o.tic"},
      {"a directory", "sub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TossNode node;
    node.Put("secret.zip", "secret");
    node.Put("in/sub/x", "x");
    // With the empty name Offer writes no data file, and the extra File line replaces the empty
    // one.
    node.Offer("o.tic", "NODELIST", "", "", {"File " + c.file});
    TossOptions o;
    o.NoTicSort = true;
    const TossTotals t = node.Toss(o);
    EXPECT_EQ(t.Bad, 1);
    EXPECT_TRUE(node.Logged("TOSS: Orphaned TIC found: o.tic"));
    EXPECT_EQ(node.Read("secret.zip"), "secret");
    EXPECT_TRUE(FilesIn(node / "base").empty());
  }
}

// ---- Summary --------------------------------------------------------------------

TEST(TossScenario, SummaryCountsTheRun) {
  TossNode node;
  node.Offer("1.tic", "NODELIST", "ONE.ZIP", "one");
  node.Offer("2.tic", "NODELIST", "TWO.ZIP", "two", {"Pw WRONG"});
  node.Offer("3.tic", "NODELIST", "THREE.ZIP", "three");
  node.Toss();
  EXPECT_TRUE(node.Logged("TOSS: Total processed:"));
  EXPECT_TRUE(
      node.Logged("TOSS:     Bundles: 0        Files: 3           Bad: 1             Dupes: 0   "));
  // Exported counts every downlink of the two accepted files, 2 times 6, whether it gets the file
  // or not. The statistics below count what was really queued.
  EXPECT_TRUE(
      node.Logged("TOSS: Passthrough: 2       Stored: 2      Exported: 12    Areas created: 0   "));
  EXPECT_TRUE(
      node.LoggedLike("TOSS:  Secs spent: \\d +Speed: \\d+\\.\\d\\d file\\(s\\)/sec, "
                      "0\\.\\d\\d kbyte\\(s\\)/sec"));
  const AreaStat& area = FindAreaStat(node.ctx.statistics, "NODELIST");
  EXPECT_EQ(area.FilesIn, 2u);
  // Two accepted files for two links that get them make four; the bytes are 2 times 3 + 5, the
  // lengths of "one" and "three".
  EXPECT_EQ(area.FilesOut, 4u);
  EXPECT_EQ(area.BytesOut, 2 * (3 + 5));
  EXPECT_EQ(FindNodeStat(node.ctx.statistics, "2:5020/2").FilesOut, 2u);
  EXPECT_EQ(FindNodeStat(node.ctx.statistics, "2:5020/1000.1").BytesOut, 8);
  // The refused file is not counted for the sender.
  EXPECT_EQ(FindNodeStat(node.ctx.statistics, "2:5020/1").FilesIn, 2u);

  // Without new files the run says that it looked but prints no summary; the old log would still
  // hold the one of the first run.
  fs::remove(node / "corvel.log");
  EXPECT_EQ(node.Toss().Files, 0);
  EXPECT_TRUE(node.Logged("TOSS: Searching inbounds for new files..."));
  EXPECT_FALSE(node.Logged("TOSS: Total processed:"));
}

// A configuration without any Inbound line ends in an error line before the search begins. RunToss
// still returns 0, as TossWithTables checks.
TEST(TossScenario, NoInboundIsAnError) {
  TossNode node;
  node.main_cfg = ReplaceAll(node.main_cfg, "Inbound @/in\n", "");
  node.Toss();
  EXPECT_TRUE(node.Logged("TOSS: ERROR! Could not find any inbounds!"));
  EXPECT_FALSE(node.Logged("TOSS: Searching inbounds for new files..."));
}

// ---- Real TICs ------------------------------------------------------------------

// The TIC samples: CORVEL_SAMPLES when set, else the copies in tests/samples.
// "" when neither holds them.
std::string SampleTicDir() {
  std::vector<std::string> dirs;
  // A variable that is set but empty counts as not set.
  if (const char* env = ::getenv("CORVEL_SAMPLES"); env != nullptr && *env != '\0') {
    dirs.push_back(env);
  }
  dirs.push_back(std::string(CORVEL_SOURCE_DIR) + "/tests/samples");
  for (const std::string& d : dirs) {
    // A directory is accepted if it holds the first sample, so a setting that points elsewhere
    // falls back to the copies in the source tree. The result ends in a slash, since the caller
    // appends the bare file name.
    if (fs::exists(d + "/tic/01_fsxinfo_htick_mystic.tic")) return d + "/tic/";
  }
  return "";
}

// TICs as other programs write them, in two runs on one node: the first stores three files and
// creates two echoes, the second brings one duplicate and one new version. Nothing in the samples
// is changed; the node is given the links and the echo that they expect.
TEST(TossScenario, RealTicsFromOtherProcessors) {
  const std::string samples = SampleTicDir();
  ASSERT_FALSE(samples.empty()) << "TIC samples not found: set CORVEL_SAMPLES";
  TossNode node;
  // 21:2/100 is the sender of the first sample and 21:2/116 its one downlink with a definition.
  // 1:123/456 has no password, and its group Q is not defined, so the echoes it creates come from
  // DEFAULT.
  node.nodes_cfg += TossNode::Node("21:2/100", "WELCOME", "+H +B", 5) +
                    TossNode::Node("21:2/116", "FSXPW", "+H +B", 5) +
                    TossNode::Node("1:123/456", "", "+H +B +A", 5, "Q");
  node.areas_cfg += TossNode::Echo("FSX_INFO", node / "base/FSX_INFO", "21:2/100",
                                   "21:1/1 21:1/151 21:2/116", "+U +A +L", 0, 0);
  const auto sample = [&](const std::string& name) {
    fs::copy_file(samples + name, node / ("in/" + name));
  };
  // Data files made to match each TIC's Size and Crc.
  const std::string fsxinfo = ForgeData(12, 0xAF083B2D, "fsxNet info");
  const std::string sample_v1 = ForgeData(22, 0xFAC32822, "Sample test file ");
  const std::string sample_v2 = ForgeData(37, 0x115C9C41, "Sample test file, version 2 ");
  const std::string recipe = ForgeData(27, 0x48B93665, "Chocolate cake recipe ");
  // Checks the forging itself against the program's own CRC, so that an error in it is not taken
  // for a refusal by the toss.
  ASSERT_EQ(CrcOf(sample_v2), 0x115C9C41u);
  for (const char* name :
       {"01_fsxinfo_htick_mystic.tic", "02_hobbynet_pxtic_wwivtest.tic",
        "05_binktermphp_sample.tic", "07_binktermphp_new_area.tic", "08_wwiv_minimal.tic"}) {
    sample(name);
  }
  node.Put("in/fsxinfo.zip", fsxinfo);
  node.Put("in/HOBBYNET.ZIP", "hobbynet");
  node.Put("in/sample.txt", sample_v1);
  const auto stamp =
      fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(1500000000));
  // A time far in the past, to be recognised later: the stored file has to keep it when the TIC's
  // Date cannot be used.
  fs::last_write_time(node / "in/sample.txt", stamp);
  node.Put("in/recipe.txt", recipe);
  node.Put("in/sample.zip", fsxinfo);
  TossOptions o;
  o.NoTicSort = true;
  TossTotals t = node.Toss(o);

  EXPECT_EQ(t.Files, 5);
  EXPECT_EQ(t.Bad, 2);  // 02 is for another node ("To Morgul, 954:895/5"), 08 names no sender
  EXPECT_EQ(t.Stored, 3);
  EXPECT_EQ(t.AreasCreated, 2);
  EXPECT_TRUE(node.Logged("TOSS: 02_hobbynet_pxtic_wwivtest.tic from 954:895/1.0 to 954:895/5.0"));
  EXPECT_TRUE(node.Logged("TOSS: This TIC is not for us: 02_hobbynet_pxtic_wwivtest.tic"));
  // A TIC without a From line is handled as coming from 0:0/0, which no node definition has.
  EXPECT_TRUE(node.Logged("TOSS: Can not process files from unknown node 0:0/0.0!"));
  EXPECT_TRUE(node.Logged("TOSS: 08_wwiv_minimal.tic from 0:0/0.0 to 2:5020/1000.0"));
  EXPECT_TRUE(node.Logged("TOSS: 01_fsxinfo_htick_mystic.tic from 21:2/100.0 to 21:2/115.0"));
  EXPECT_TRUE(node.Logged("TOSS: +[by HTick, written by Gabriel Plutzar]"));
  EXPECT_TRUE(node.Logged("TOSS: 05_binktermphp_sample.tic from 1:123/456.0 to 2:5020/1000.0"));
  EXPECT_TRUE(node.Logged("TOSS: Creating area GENERAL_FILES from 1:123/456.0"));
  EXPECT_TRUE(node.Logged("TOSS: Creating area COOKING_FILES from 1:123/456.0"));
  // The two refused files stay in the inbound, while the three accepted ones have left it.
  EXPECT_EQ(FilesIn(node / "in"), (std::vector<std::string>{"HOBBYNET.ZIP", "sample.zip"}));

  // The fsxNet infopack: 18 long description lines in the list, and a TIC
  // for the one downlink not yet in its SEEN-BY, passed on from our fsxNet
  // address with every old Path line and our own.
  EXPECT_EQ(node.Read("base/FSX_INFO/fsxinfo.zip"), fsxinfo);
  EXPECT_EQ(SplitLines(node.Read("base/FSX_INFO/files.bbs")).size(), 18u);
  // Net 2 and node 116 give 00020074. The other two downlinks are in the Seenby lines of the
  // sample already and get nothing.
  EXPECT_EQ(FilesIn(node / "out"), (std::vector<std::string>{"fsxnet/00020074.hlo"}));
  const std::vector<std::string> flow = SplitLines(node.Read("out/fsxnet/00020074.hlo"));
  ASSERT_EQ(flow.size(), 2u);
  const std::vector<std::string> tic = SplitLines(Slurp(flow[1].substr(1)));
  EXPECT_TRUE(Has(tic, "Area FSX_INFO"));
  EXPECT_TRUE(Has(tic, "From 21:2/115.0"));
  EXPECT_TRUE(Has(tic, "To 21:2/116.0"));
  EXPECT_TRUE(Has(tic, "Origin 21:1/1"));
  EXPECT_TRUE(Has(tic, "Replaces FSXINFO.ZIP"));
  EXPECT_TRUE(Has(tic, "Size 12"));
  EXPECT_TRUE(Has(tic, "Pw FSXPW"));
  std::vector<std::string> paths;
  std::vector<std::string> seen;
  int ldesc = 0;
  for (const std::string& l : tic) {
    if (l.rfind("Path ", 0) == 0) paths.push_back(WordAt(l, 2));
    if (l.rfind("Seenby ", 0) == 0) seen.push_back(l.substr(7));
    if (l.rfind("Desc ", 0) == 0) ++ldesc;
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"21:1/1", "21:1/100", "21:2/100", "21:2/115"}));
  // The old entries come first, in their short form, then our address and all three downlinks in
  // full form, so 21:1/1 and 21:1/151 are in the list twice.
  EXPECT_EQ(seen, (std::vector<std::string>{"21:1/1", "21:1/2", "21:1/100", "21:1/101", "21:1/151",
                                            "21:2/115.0", "21:1/1.0", "21:1/151.0", "21:2/116.0"}));
  EXPECT_EQ(ldesc, 18);  // the link has no +V: the long description as Desc lines

  // The BinktermPHP TICs created their echoes in the DEFAULT group; their
  // Date is no number, so the files keep their own dates.
  EXPECT_EQ(node.Read("base/GENERAL_.FIL/sample.txt"), sample_v1);
  EXPECT_EQ(fs::last_write_time(node / "base/GENERAL_.FIL/sample.txt"), stamp);
  EXPECT_EQ(node.Read("base/COOKING_.FIL/recipe.txt"), recipe);
  EXPECT_EQ(node.Read("base/COOKING_.FIL/files.bbs"),
            "recipe.txt   Delicious chocolate cake recipe\r\n");

  // Second run: the reconstructed infopack is the same file again; the second
  // BinktermPHP sample has the same name but new contents and replaces it.
  for (const char* name :
       {"01b_fsxinfo_htick_mystic_cp437_reconstructed.tic", "06_binktermphp_sample_v2.tic"}) {
    sample(name);
  }
  node.Put("in/fsxinfo.zip", fsxinfo);
  node.Put("in/sample.txt", sample_v2);
  t = node.Toss(o);
  EXPECT_EQ(t.Files, 2);
  EXPECT_EQ(t.Dupes, 1);
  EXPECT_EQ(t.Stored, 1);
  EXPECT_TRUE(node.Logged("TOSS: Duplicate file found: fsxinfo.zip"));
  EXPECT_EQ(node.Read("dupes/fsxinfo.zip"), fsxinfo);
  EXPECT_EQ(node.Read("base/GENERAL_.FIL/sample.txt"), sample_v2);
  // One entry, not two: the new version takes over the place of the old one in the list, with its
  // own description.
  EXPECT_EQ(node.Read("base/GENERAL_.FIL/files.bbs"),
            "sample.txt   Sample test file version 2 (different content)\r\n");
}

// ---- The demo node ----------------------------------------------------------------

// examples/node with examples/inbound, laid out as demo.sh does it.
TEST(TossScenario, DemoNodeTossesItsSampleInbound) {
  const std::string examples = std::string(CORVEL_SOURCE_DIR) + "/examples";
  TempDir tmp;
  const std::string node = tmp / "node";
  // Works on a copy, so the example in the source tree is not changed by the toss.
  fs::copy(examples + "/node", node, fs::copy_options::recursive);
  for (const char* d :
       {"inbound", "outbound", "ticout", "filesout", "delayed", "flags", "templates", "badtic",
        "dupes", "duperec", "netmail", "filebase/NODELIST", "filebase/SOFTDIST"}) {
    fs::create_directories(node + "/" + d);
  }
  fs::copy(examples + "/inbound", node + "/inbound", fs::copy_options::recursive);
  const std::string home = CurrentDir();
  // The configuration is opened by its bare name, so the toss has to run inside the node's
  // directory. The old directory is restored right after it, before other tests of the same
  // process go on.
  fs::current_path(node);
  TossOptions o;
  RunContext ctx;
  ctx.log = Logger("", false);
  const TossTotals t = TossWithTables(ctx, "corvel.cfg", o);
  fs::current_path(home);

  // The five files are two stored ones, NODEDIFF.123 with the wrong password, the second copy of
  // NODELIST.123, and NEWS0412.TXT, which is just passed on. Passthrough is 3 because the two
  // stored files get an outbound copy as well.
  EXPECT_EQ(t.Bundles, 1);
  EXPECT_EQ(t.Files, 5);
  EXPECT_EQ(t.Bad, 1);
  EXPECT_EQ(t.Dupes, 1);
  EXPECT_EQ(t.Stored, 2);
  EXPECT_EQ(t.Passthrough, 3);
  const std::string log = Slurp(node + "/corvel.log");
  EXPECT_NE(log.find("TOSS: Password violation with node 2:5020/1.0!"), std::string::npos) << log;
  EXPECT_NE(log.find("TOSS: Duplicate file found: NODELIST.123"), std::string::npos);
  EXPECT_NE(log.find("TOSS: Importing file_id.diz from "), std::string::npos);

  // What stays in the inbound: the refused file only.
  std::vector<std::string> inbound = FilesIn(node + "/inbound");
  EXPECT_EQ(inbound, std::vector<std::string>{"NODEDIFF.123"});
  EXPECT_EQ(FilesIn(node + "/filebase"),
            (std::vector<std::string>{"NODELIST/NODELIST.123", "NODELIST/files.bbs",
                                      "SOFTDIST/TOOL10.ZIP", "SOFTDIST/files.bbs"}));
  EXPECT_EQ(Slurp(node + "/filebase/SOFTDIST/files.bbs"),
            "TOOL10.ZIP   Tool v1.0 - makes demos look good\r\n+Freeware, see tool.txt\r\n");
  EXPECT_EQ(FilesIn(node + "/dupes").size(), 3u);   // file, TIC and table
  EXPECT_EQ(FilesIn(node + "/badtic").size(), 2u);  // TIC and table
  // 2:5020/2 gets all three files, their TICs packed into one bundle (its
  // PackType is TIC); 2:5020/4 (All) gets one bundle with files and TICs.
  const std::vector<std::string> flow = SplitLines(Slurp(node + "/outbound/fidonet/139c0002.hlo"));
  // Three data files and, instead of three TICs, the one bundle that holds them; it comes last.
  ASSERT_EQ(flow.size(), 4u);
  EXPECT_EQ(flow.back(), "^" + node + "/outbound/fidonet/ea1086a5.cv0");
  EXPECT_EQ(SplitLines(Slurp(node + "/outbound/fidonet/139c0004.hlo")),
            std::vector<std::string>{"^" + node + "/outbound/fidonet/ee9dfa17.c00"});
  // The point only the nodelist.
  EXPECT_EQ(SplitLines(Slurp(node + "/outbound/fidonet/139c03e8.pnt/00000001.clo")).size(), 2u);
  EXPECT_EQ(Slurp(node + "/filesout/NEWS0412.TXT"), "Weekly news of net 5020, issue 12.04\r\n");
}

// ---- Failing moves ------------------------------------------------------------------

// Renames and links into directories whose path holds fail_into fail as a
// full disk would make them fail.
class FailingRenameEnv : public Env {
 public:
  explicit FailingRenameEnv(std::string fail_into) : fail_into_(std::move(fail_into)) {}
  // Returns the error number itself, as Env::Rename does; Open below reports through errno and -1
  // instead. The test is on the target alone, so moves out of the directory still work.
  int Rename(const std::string& from, const std::string& to) override {
    if (to.find(fail_into_) != std::string::npos) return ENOSPC;
    return Env::Rename(from, to);
  }
  // Fails along with Rename, so that a hard link cannot take the place of the move that is meant
  // to fail.
  int Link(const std::string& from, const std::string& to) override {
    if (to.find(fail_into_) != std::string::npos) return ENOSPC;
    return Env::Link(from, to);
  }
  // With fail_creates, new files there fail too.
  int Open(const std::string& path, int flags, int mode) override {
    if (fail_creates && (flags & O_CREAT) != 0 && path.find(fail_into_) != std::string::npos) {
      errno = ENOSPC;
      return -1;
    }
    return Env::Open(path, flags, mode);
  }
  // Off unless a test sets it: then just Rename and Link fail, which is enough for a move. Where
  // the program would copy the file instead, the creation of the target has to fail too.
  bool fail_creates = false;
  // Free space of the file systems of paths holding fail_into (-1: as it is).
  int64_t FreeSpace(const std::string& path) override {
    if (free_ >= 0 && path.find(fail_into_) != std::string::npos) return free_;
    return Env::FreeSpace(path);
  }
  void set_free(int64_t free) { free_ = free; }

 private:
  std::string fail_into_;
  // Below zero the real free space is reported; zero itself is a valid value and means a full
  // disk.
  int64_t free_ = -1;
};

TEST(TossScenario, FailedMoveIntoTheBaseLeavesTheFileAndWhatItReplaces) {
  TossNode node;
  node.Put("base/NODELIST/OLD.ZIP", "the old one");
  // The TIC replaces OLD.ZIP, so the old file may be deleted only once the new one is in its
  // place. If the move fails, both have to survive: the new one in the inbound, the old one in the
  // base.
  node.Offer("m.tic", "NODELIST", "FILE.ZIP", "new data", {"Replaces OLD.ZIP"});
  FailingRenameEnv env("/base/");
  TossOptions o;
  o.NoTicSort = true;
  TossTotals t;
  {
    ScopedEnv scoped(&env);
    t = node.Toss(o);
  }
  EXPECT_EQ(t.Bad, 1);
  EXPECT_EQ(t.Stored, 0);
  EXPECT_TRUE(node.Logged("TOSS: ERROR! Cannot move file FILE.ZIP to " + (node / "base/NODELIST/") +
                          ", error 7 code " + std::to_string(ENOSPC)));
  EXPECT_EQ(node.Read("in/FILE.ZIP"), "new data");
  EXPECT_EQ(node.Read("base/NODELIST/OLD.ZIP"), "the old one");
  EXPECT_NE(node.Read("bad/badfiles.log").find("Cannot move file to filebase!"), std::string::npos);
  EXPECT_TRUE(FilesIn(node / "out").empty());
}

// A file the base cannot take (full, unwritable, below MINDISKSPACE) keeps
// its TIC in BADTICKS even with KILLBADTICKS, so that a retoss (-B) finds
// both once the base takes files again.
TEST(TossScenario, FileThatCannotBeStoredKeepsItsTicWhateverKillBadTicks) {
  struct Case {
    const char* kill;
    bool low_space;  // else the move into the base fails
    const char* reason;
  };
  // Both causes are run with both settings of KillBadTicks, as the outcome must not depend on it.
  const Case cases[] = {
      {"Yes", false, "Cannot move file to filebase!"},
      {"No", false, "Cannot move file to filebase!"},
      {"Yes", true, "Insufficient disk space"},
      {"No", true, "Insufficient disk space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("KillBadTicks ") + c.kill + (c.low_space ? ", low space" : ""));
    TossNode node;
    // The minimum is set in every row. It matters where the environment reports 1000 bytes, far
    // below 1M; elsewhere the real free space is used.
    node.main_cfg = ReplaceAll(node.main_cfg, "KillBadTicks No",
                               std::string("KillBadTicks ") + c.kill + "\nMinDiskSpace 1M");
    node.Offer("m.tic", "NODELIST", "FILE.ZIP", "new data");
    FailingRenameEnv env("/base/");
    if (c.low_space) env.set_free(1000);
    TossOptions o;
    o.NoTicSort = true;  // the TIC keeps its name
    TossTotals t;
    {
      ScopedEnv scoped(&env);
      t = node.Toss(o);
    }
    EXPECT_EQ(t.Bad, 1);
    EXPECT_EQ(t.Stored, 0);
    EXPECT_EQ(node.Read("in/FILE.ZIP"), "new data");
    EXPECT_TRUE(node.Exists("bad/m.tic"));
    // In the rows with low space the move would fail too, but the reason is that of the space, so
    // the space is looked at before anything is moved.
    EXPECT_NE(node.Read("bad/badfiles.log").find(c.reason), std::string::npos);
    EXPECT_TRUE(FilesIn(node / "out").empty());

    // Once the base takes files, the retoss stores and sends it.
    TossOptions retoss;
    // The failing environment is gone by now, and the retoss takes the TIC from the bad directory
    // and the file from the inbound, where it had stayed.
    retoss.RetossBad = true;
    t = node.Toss(retoss);
    EXPECT_EQ(t.Stored, 1);
    EXPECT_EQ(node.Read("base/NODELIST/FILE.ZIP"), "new data");
    EXPECT_FALSE(node.Exists("in/FILE.ZIP"));
    EXPECT_FALSE(node.Exists("bad/m.tic"));
  }
}

// The file is safely in the base, so a failed copy for the links is no reason to refuse it: the
// flow file then names the stored file. New files have to fail as well as renames, since this
// outbound copy is made by copying.
TEST(TossScenario, FailedOutboundCopyOfAStoredFileSendsTheStoredFile) {
  TossNode node;
  node.Offer("m.tic", "NODELIST", "FILE.ZIP", "new data");
  FailingRenameEnv env("/files/");
  env.fail_creates = true;
  TossTotals t;
  {
    ScopedEnv scoped(&env);
    t = node.Toss();
  }
  EXPECT_EQ(t.Bad, 0);
  EXPECT_EQ(t.Stored, 1);
  const std::vector<std::string> flow = SplitLines(node.Read("out/fidonet/139c0002.hlo"));
  ASSERT_EQ(flow.size(), 2u);
  EXPECT_EQ(flow[0], node / "base/NODELIST/FILE.ZIP");
  EXPECT_TRUE(
      node.LoggedLike("TOSS: ERROR! Cannot copy file .*/base/NODELIST/FILE\\.ZIP to "
                      "outbound, error .*"));
  // The log says where the links' file comes from, and no outbound copy is
  // counted.
  EXPECT_TRUE(node.Logged("TOSS: Sending the stored file " + (node / "base/NODELIST/FILE.ZIP") +
                          " to the links instead"));
  EXPECT_EQ(t.Passthrough, 0);
  EXPECT_TRUE(FilesIn(node / "files").empty());
}

// A passthrough file has no copy in a base to fall back on, so the failed move makes the TIC bad.
// File and TIC must both be kept, or the file would be lost to the links.
TEST(TossScenario, FailedMoveToTheOutboundKeepsTicAndFile) {
  TossNode node;
  node.main_cfg = ReplaceAll(node.main_cfg, "KillBadTicks No", "KillBadTicks Yes");
  node.areas_cfg = TossNode::Echo("TRANSIT", "", "2:5020/1", "2:5020/2", "", 0, 0);
  node.Offer("m.tic", "TRANSIT", "FILE.ZIP", "transit data");
  FailingRenameEnv env("/files/");
  TossOptions o;
  o.NoTicSort = true;
  TossTotals t;
  {
    ScopedEnv scoped(&env);
    t = node.Toss(o);
  }
  EXPECT_EQ(t.Bad, 1);
  EXPECT_EQ(node.Read("in/FILE.ZIP"), "transit data");
  EXPECT_TRUE(node.Exists("bad/m.tic"));  // kept whatever KillBadTicks says
  EXPECT_NE(node.Read("bad/badfiles.log").find("Cannot move file to outbound"), std::string::npos);
  EXPECT_TRUE(FilesIn(node / "out").empty());
}

// TICs cannot be written (a full disk under TicPath and DelayedPath).
class NoTicSpaceEnv : public Env {
 public:
  int Open(const std::string& path, int flags, int mode) override {
    // Only creating a file fails; TICs already there can be read. Both directories are covered, as
    // a TIC that cannot be written for sending might otherwise be put into the delayed one.
    if ((flags & O_CREAT) != 0 &&
        (path.find("/tics/") != std::string::npos || path.find("/delayed/") != std::string::npos)) {
      errno = ENOSPC;
      return -1;
    }
    return Env::Open(path, flags, mode);
  }
};

// The one link can neither be served nor have its TIC delayed. The file must then not count as
// done: TIC and data stay in the inbound under their names, and the next run, with room on the
// disk, delivers them.
TEST(TossScenario, LinkThatGotNothingKeepsTheTicForTheNextRun) {
  TossNode node;
  node.areas_cfg = TossNode::Echo("TRANSIT", "", "2:5020/1", "2:5020/2", "", 0, 0);
  node.Offer("m.tic", "TRANSIT", "FILE.ZIP", "transit data");
  NoTicSpaceEnv env;
  TossOptions o;
  o.NoTicSort = true;  // the TIC keeps its name
  {
    ScopedEnv scoped(&env);
    node.Toss(o);
  }
  EXPECT_TRUE(
      node.Logged("TOSS: ERROR! Not every link got FILE.ZIP, m.tic stays in the inbound "
                  "for the next run"));
  EXPECT_EQ(node.Read("in/FILE.ZIP"), "transit data");
  EXPECT_TRUE(node.Exists("in/m.tic"));

  node.Toss();
  EXPECT_FALSE(node.Exists("in/m.tic"));
  EXPECT_FALSE(node.Exists("in/FILE.ZIP"));
  const std::vector<std::string> flow = SplitLines(node.Read("out/fidonet/139c0002.hlo"));
  ASSERT_FALSE(flow.empty());
  EXPECT_EQ(Slurp(flow.front()), "transit data");
}

// ---- Every file is kept, none mixed with another ---------------------------------

TEST(TossScenario, FileNamedByATicIsNeverUnpackedAsABundle) {
  struct Case {
    const char* name;  // on disk
    std::vector<std::string> extra;
  };
  const std::vector<Case> cases = {
      {"COMIC.CBZ", {}},
      {"comic_book_2024.cbz", {"File COMIC~1.CBZ", "Fullname comic_book_2024.cbz"}},
  };
  // Looks like a ZIP archive to the archiver table.
  const std::string data = std::string("PK\x03\x04", 4) + "not really a bundle";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TossNode node;
    node.main_cfg = ReplaceAll(node.main_cfg, "UnpackBundles No", "UnpackBundles Yes");
    node.Offer("b.tic", "NODELIST", c.name, data, c.extra);
    const TossTotals t = node.Toss();
    EXPECT_EQ(t.Bundles, 0);
    EXPECT_EQ(t.Bad, 0);
    EXPECT_EQ(t.Stored, 1);
    EXPECT_TRUE(FilesIn(node / "in").empty());
    EXPECT_TRUE(FilesIn(node / "bad").empty());
  }
}

// All three tags shorten to AMIGA_GA.MES. The later echoes have to move to another name, with the
// last character of the ending replaced by a number; otherwise each ONE.ZIP would overwrite the
// one before it, in an echo it does not belong to.
TEST(TossScenario, CreatedEchoesNeverShareADirectory) {
  TossNode node;
  // One file name in three echoes whose tags give one short name.
  const std::pair<const char*, const char*> offers[] = {
      {"AMIGA_GAMES", "first echo's file"},
      {"AMIGA_GAMES_ARCADE", "second echo's file"},
      {"AMIGA_GAMES.ARCADE", "third echo's file"},
  };
  for (const auto& [tag, data] : offers) {
    node.Offer("a.tic", tag, "ONE.ZIP", data);
    const TossTotals t = node.Toss();
    EXPECT_EQ(t.AreasCreated, 1) << tag;
    EXPECT_EQ(t.Stored, 1) << tag;
  }
  for (const char* dir : {"AMIGA_GA.MES", "AMIGA_GA.ME1", "AMIGA_GA.ME2"}) {
    SCOPED_TRACE(dir);
    // In the LF line ends of the node's areas.cfg.
    EXPECT_NE(node.areas_cfg.find(" Directory " + (node / "base/") + dir + "\n"), std::string::npos)
        << node.areas_cfg;
    EXPECT_TRUE(node.Exists(std::string("base/") + dir + "/ONE.ZIP"));
  }
  // Each echo keeps its own file.
  EXPECT_EQ(node.Read("base/AMIGA_GA.MES/ONE.ZIP"), "first echo's file");
  EXPECT_EQ(node.Read("base/AMIGA_GA.ME1/ONE.ZIP"), "second echo's file");
  EXPECT_EQ(node.Read("base/AMIGA_GA.ME2/ONE.ZIP"), "third echo's file");
}

// Three runs with one file: the first is stored, the others are duplicates. The third comes as
// file.zip, and since names are compared without regard to case it gets ".1" added, even where the
// disk could hold both spellings.
TEST(TossScenario, DuplicatesOfOneNameAreAllKeptInDupeDir) {
  TossNode node;
  node.Offer("first.tic", "NODELIST", "FILE.ZIP", "the same bytes");
  node.Toss();
  TossOptions o;
  o.NoTicSort = true;
  node.Offer("second.tic", "NODELIST", "FILE.ZIP", "the same bytes");
  node.Toss(o);
  node.Offer("third.tic", "NODELIST", "file.zip", "the same bytes");
  EXPECT_EQ(node.Toss(o).Dupes, 1);
  EXPECT_EQ(FilesIn(node / "dupes"),
            (std::vector<std::string>{"FILE.ZIP", "badfiles.log", "file.zip.1", "second.tic",
                                      "third.tic"}));
  const std::vector<std::string> table = SplitLines(node.Read("dupes/badfiles.log"));
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[2], " second.tic   FILE.ZIP      " + TableDate() + "  Duplicate file found");
  // The table has to give the new name, under which the file can be found in the dupe directory.
  EXPECT_EQ(table[3], " third.tic    file.zip.1    " + TableDate() + "  Duplicate file found");
}

// Two dots mean the parent directory only as a whole path part; inside a name they are harmless
// and must not make the file an orphan.
TEST(TossScenario, NameWithTwoDotsInsideIsAnOrdinaryName) {
  TossNode node;
  node.Offer("v.tic", "NODELIST", "v1..2.txt", "version one point two");
  const TossTotals t = node.Toss();
  EXPECT_EQ(t.Bad, 0);
  EXPECT_EQ(t.Stored, 1);
  EXPECT_FALSE(node.Logged("TOSS: Orphaned TIC found: v.tic"));
}

// The Date line the links get names the date the file was taken with (and
// stored with, under PRESERVEDATES): the TIC's as read, else the file's own,
// else none; never 1970 for a date that was not 1970.
TEST(TossScenario, ForwardedDateIsTheDateTheFileWasTakenWith) {
  struct Case {
    const char* preserve;
    std::string date;       // the TIC's Date line
    std::string forwarded;  // the Date line of the links' TIC, "" for none
    int64_t stored;         // the stored file's time with PreserveDates Yes
  };
  const std::string own = "Date 1500000000 Fri 14 Jul 2017 02:40:00 UTC";  // the file's date
  const std::vector<Case> cases = {
      {"No", "Date THU, 12 Mar 2026", "", 0},
      {"Yes", "Date THU, 12 Mar 2026", own, 1500000000},
      {"Yes", "Date 1700000000 Tue Nov 14 22:13:20 2023",
       "Date 1700000000 Tue 14 Nov 2023 22:13:20 UTC", 1700000000},
      {"Yes", "Date 12345678", "Date 305419896 Wed 05 Sep 1979 22:51:36 UTC", 0x12345678},
      {"No", "Date 12345678", "Date 305419896 Wed 05 Sep 1979 22:51:36 UTC", 0},
      {"Yes", "Date 02FAF080", "Date 050000000 Mon 02 Aug 1971 16:53:20 UTC", 50000000},
      {"Yes", "Date 3000000000", "Date 3000000000 Sat 24 Jan 2065 05:20:00 UTC", 3000000000},
      {"Yes", "Date 0", own, 1500000000},
      {"No", "Date 0", "", 0},
      {"Yes", "Date 99999999999", own, 1500000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.preserve) + ", " + c.date);
    TossNode node;
    node.main_cfg =
        ReplaceAll(node.main_cfg, "PreserveDates Yes", std::string("PreserveDates ") + c.preserve);
    node.areas_cfg = TossNode::Echo("E", node / "base/E", "2:5020/1", "2:5020/2", "", 0, 0);
    node.Offer("d.tic", "E", "FILE.ZIP", "dated", {c.date});
    fs::last_write_time(
        node / "in/FILE.ZIP",
        fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(1500000000)));
    node.Toss();
    const std::vector<std::string> flow = SplitLines(node.Read("out/fidonet/139c0002.hlo"));
    ASSERT_EQ(flow.size(), 2u);
    const std::string tic = Slurp(flow[1].substr(1));
    EXPECT_EQ(tic.find("1970"), std::string::npos) << tic;
    if (c.forwarded.empty()) {
      EXPECT_EQ(tic.find("\r\nDate "), std::string::npos) << tic;
    } else {
      EXPECT_TRUE(Has(SplitLines(tic), c.forwarded)) << tic;
    }
    if (c.stored != 0) {
      DirEntry e;
      ASSERT_TRUE(StatPath(node / "base/E/FILE.ZIP", &e));
      EXPECT_EQ(e.mtime, c.stored);
    }
  }
}

// Some lines of a TIC concern just the system that wrote it, and paths from there must not reach
// our links. The keys are given in different cases on purpose. The Size lines are wrong too and
// have to give way to a single one with the true length.
TEST(TossScenario, LinesForTheSendersOwnSystemAreNotPassedOn) {
  TossNode node;
  node.areas_cfg = TossNode::Echo("E", node / "base/E", "2:5020/1", "2:5020/2", "", 0, 0);
  const std::string data = "twelve bytes";
  node.Offer("h.tic", "E", "FILE.ZIP", data,
             {"Delayed /etc/passwd", "lfile /home/peer/private.zip", "Size 999999999", "SIZE 1",
              "App X-Thing kept"});
  node.Toss();
  const std::vector<std::string> flow = SplitLines(node.Read("out/fidonet/139c0002.hlo"));
  ASSERT_EQ(flow.size(), 2u);
  EXPECT_EQ(fs::file_size(flow[0]), data.size());
  const std::string tic = Slurp(flow[1].substr(1));
  for (const char* gone : {"Delayed", "/etc/passwd", "private.zip", "999999999", "SIZE 1"}) {
    EXPECT_EQ(tic.find(gone), std::string::npos) << gone << "\n" << tic;
  }
  const std::vector<std::string> lines = SplitLines(tic);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("Size ", 0) == 0; }),
            1);
  EXPECT_TRUE(Has(lines, "Size " + std::to_string(data.size()))) << tic;
  // A line that is not among those dropped goes through unchanged.
  EXPECT_TRUE(Has(lines, "App X-Thing kept")) << tic;
}

// The two names share their first twelve characters, "nodelist_202", so a column cut to that width
// would show the same file twice. A longer name pushes the rest of its line to the right instead.
TEST(TossScenario, BadFileTableKeepsLongNamesApart) {
  TossNode node;
  TossOptions o;
  o.NoTicSort = true;
  node.Offer("a.tic", "NODELIST", "nodelist_2024.zip", "2024", {"Pw WRONG"});
  node.Toss(o);
  node.Offer("b.tic", "NODELIST", "nodelist_2025.zip", "2025", {"Pw WRONG"});
  node.Toss(o);
  const std::vector<std::string> table = SplitLines(node.Read("bad/badfiles.log"));
  ASSERT_EQ(table.size(), 4u) << node.Read("bad/badfiles.log");
  EXPECT_EQ(table[2], " a.tic        nodelist_2024.zip  " + TableDate() +
                          "  Password violation with 2:5020/1.0");
  EXPECT_EQ(table[3], " b.tic        nodelist_2025.zip  " + TableDate() +
                          "  Password violation with 2:5020/1.0");
}

// ---- Files nobody gets, TICs before their files, named addresses ---------------------

TEST(TossScenario, FileNoLinkGetsLeavesNoOutboundCopy) {
  struct Case {
    const char* name;
    std::string directory;  // "" for a passthrough echo
    std::string downlinks;
  };
  // 2:5020/1 sent it, 2:5020/3 is passive, 2:5020/6 lacks the rights and
  // 2:5020/7 is in the SEEN-BY.
  const Case cases[] = {
      {"no downlinks", "@/base/NODELIST", ""},
      {"every downlink skipped", "@/base/NODELIST", "2:5020/1 2:5020/3 2:5020/6 2:5020/7"},
      {"passthrough, every downlink skipped", "", "2:5020/1 2:5020/3 2:5020/6 2:5020/7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TossNode node;
    node.areas_cfg =
        TossNode::Echo("NODELIST", c.directory, "2:5020/1", c.downlinks, "+U +A +L +G", 1, 10);
    const std::string data = "nobody wants this\n";
    node.Offer("a1.tic", "NODELIST", "NODELIST.Z23", data);
    const TossTotals t = node.Toss();

    EXPECT_EQ(t.Bad, 0);
    // Passthrough is counted as if a copy had been made, though the files directory stays empty.
    EXPECT_EQ(t.Passthrough, 1);  // the counters are those of a copy
    EXPECT_EQ(t.Stored, c.directory.empty() ? 0 : 1);
    EXPECT_TRUE(FilesIn(node / "files").empty());
    EXPECT_TRUE(FilesIn(node / "out").empty());
    EXPECT_TRUE(FilesIn(node / "tics").empty());
    EXPECT_TRUE(FilesIn(node / "in").empty());
    EXPECT_TRUE(node.Logged("DEBUG: No link gets NODELIST.Z23, no copy in the outbound"));
    if (!c.directory.empty()) {
      EXPECT_EQ(node.Read("base/NODELIST/NODELIST.Z23"), data);
    }
  }
}

// A TIC may arrive before its file. Up to the age set by OrphanGrace it waits in the inbound and
// counts nowhere; after that it is refused like any orphan.
TEST(TossScenario, TicBeforeItsFileWaitsForTheGraceThenIsRefused) {
  TossNode node;
  node.main_cfg += "OrphanGrace 60\n";
  const std::string data = "arrives later\n";
  node.Offer("early.tic", "NODELIST", "LATE.ZIP", data);
  fs::remove(node / "in/LATE.ZIP");

  // First run: the TIC stays where it is, nothing counts as bad.
  TossTotals t = node.Toss();
  EXPECT_EQ(t.Bad, 0);
  EXPECT_EQ(t.Files, 0);
  std::string tic_name;
  // The sorted run has renamed the TIC, so its present name is read from the inbound for the log
  // line.
  ASSERT_EQ(node.OnlyFile("in", ".tic", &tic_name).empty(), false);
  EXPECT_TRUE(
      node.Logged("TOSS: TIC " + tic_name + " waits for its file LATE.ZIP, kept in the inbound"));
  EXPECT_TRUE(FilesIn(node / "bad").empty());
  EXPECT_FALSE(node.Logged("TOSS: Orphaned TIC found: " + tic_name));

  // The file arrives: the next run takes both.
  node.Put("in/LATE.ZIP", data);
  t = node.Toss();
  EXPECT_EQ(t.Files, 1);
  EXPECT_EQ(t.Stored, 1);
  EXPECT_EQ(node.Read("base/NODELIST/LATE.ZIP"), data);
  EXPECT_TRUE(FilesIn(node / "in").empty());

  // A TIC older than the grace is refused as an orphan.
  node.Offer("old.tic", "NODELIST", "NEVER.ZIP", data);
  fs::remove(node / "in/NEVER.ZIP");
  const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  // The age is that of the TIC file on disk, so setting its time back is enough to pass the grace.
  fs::last_write_time(node / "in/old.tic", two_hours_ago);
  t = node.Toss();
  EXPECT_EQ(t.Bad, 1);
  EXPECT_TRUE(FilesIn(node / "in").empty());
  EXPECT_TRUE(node.LoggedLike("TOSS: Orphaned TIC found: .*"));
  EXPECT_NE(node.Read("bad/badfiles.log").find("NEVER.ZIP"), std::string::npos);
}

// A sender may put a name and a comma before an address, and the name may hold blanks. The address
// has to be found behind it, and the links get the Origin without the name.
TEST(TossScenario, AddressesWithANameInFrontAreRead) {
  TossNode node;
  const std::string data = "from a windows producer\n";
  node.Offer(
      "n.tic", "NODELIST", "WINFILE.ZIP", data,
      {"From Uplink Sysop, 2:5020/1", "To Our Sysop, 2:5020/1000", "Origin Somebody, 2:5020/1"});
  const TossTotals t = node.Toss();
  EXPECT_EQ(t.Bad, 0);
  EXPECT_EQ(t.Stored, 1);
  EXPECT_TRUE(node.LoggedLike("TOSS: [0-9a-f]{8}\\.tic from 2:5020/1\\.0 to 2:5020/1000\\.0"));
  const std::vector<std::string> flow = SplitLines(node.Read("out/fidonet/139c0002.hlo"));
  ASSERT_EQ(flow.size(), 2u);
  const std::vector<std::string> tic = SplitLines(Slurp(flow[1].substr(1)));
  EXPECT_TRUE(Has(tic, "Origin 2:5020/1"));
  EXPECT_TRUE(Has(tic, "From 2:5020/1000.0"));
}

// ---- Long names and hard links -------------------------------------------------------

// The file a flow file line names and the TIC of the line after it.
struct FlowFile {
  std::string file;
  std::vector<std::string> tic;
};
// Meant for a flow file with exactly one pair of lines. Any other number is reported and gives an
// empty result, so the caller's checks go on without reading beyond the lines.
FlowFile ReadFlow(const TossNode& node, const std::string& flow) {
  const std::vector<std::string> lines = SplitLines(node.Read(flow));
  EXPECT_EQ(lines.size(), 2u) << flow;
  if (lines.size() != 2) return {};
  return {lines[0], SplitLines(Slurp(lines[1].substr(1)))};
}

TEST(TossScenario, LongNamesKeptByEchoAndLinksThatAskForThem) {
  struct Case {
    const char* name;
    std::string global;  // extra corvel.cfg line
    std::string echo_flags, link_flags, point_flags;
    std::vector<std::string> tic;            // extra TIC lines
    std::string data_name;                   // in the inbound
    std::string existing;                    // already in the base, other contents
    std::string base_name, list_line_start;  // in the base and its files.bbs
    std::string link_file, point_file;       // what 2:5020/2 and the point get
  };
  const Case cases[] = {
      {"Fullname, +J on echo and link",
       "",
       "+J",
       "+H +B +J",
       "+C +B",
       {"File LINUX_KE.TXT", "Fullname Linux_Kernel_Release_Notes_6.12.txt"},
       "LINUX_KE.TXT",
       "",
       "Linux_Kernel_Release_Notes_6.12.txt",
       "Linux_Kernel_Release_Notes_6.12.txt A file",
       "Linux_Kernel_Release_Notes_6.12.txt",
       "LINUX_KE.TXT"},
      {"long File with blanks, LongFileNames, -J point, a name taken in another case",
       "LongFileNames Yes\n",
       "",
       "+H +B",
       "+C +B -J",
       {"File My Holiday Photos 2026.zip"},
       "My Holiday Photos 2026.zip",
       "my holiday photos 2026.ZIP",
       "My Holiday Photos 2026~1.zip",
       "\"My Holiday Photos 2026~1.zip\" A file",
       "My Holiday Photos 2026.zip",
       "MYHOLIDA.ZIP"},
      {"no +J anywhere: short names as before",
       "",
       "",
       "+H +B",
       "+C +B",
       {"File My Holiday Photos 2026.zip"},
       "My Holiday Photos 2026.zip",
       "",
       "MYHOLIDA.ZIP",
       "MYHOLIDA.ZIP A file",
       "MYHOLIDA.ZIP",
       "MYHOLIDA.ZIP"},
      {"-J on the echo wins over LongFileNames",
       "LongFileNames Yes\n",
       "-J",
       "+H +B -J",
       "+C +B",
       {"File LINUX_KE.TXT", "Fullname Linux_Kernel_Release_Notes_6.12.txt"},
       "LINUX_KE.TXT",
       "",
       "LINUX_KE.TXT",
       "LINUX_KE.TXT A file",
       "LINUX_KE.TXT",
       "Linux_Kernel_Release_Notes_6.12.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TossNode node;
    node.main_cfg += c.global;
    node.nodes_cfg =
        ReplaceAll(node.nodes_cfg, "Flags: +H +B\n Security: 5\nEndNodeDef\nNodeDef 2:5020/3",
                   "Flags: " + c.link_flags + "\n Security: 5\nEndNodeDef\nNodeDef 2:5020/3");
    node.nodes_cfg = ReplaceAll(node.nodes_cfg, "Flags: +C +B\n", "Flags: " + c.point_flags + "\n");
    node.areas_cfg = TossNode::Echo("NODELIST", "@/base/NODELIST", "2:5020/1",
                                    "2:5020/2 2:5020/1000.1", "+L +A " + c.echo_flags, 1, 10);
    if (!c.existing.empty()) node.Put("base/NODELIST/" + c.existing, "an older, other file");
    const std::string data = std::string("contents of ") + c.name;
    std::vector<std::string> tic = c.tic;
    tic.push_back("Desc A file");
    node.Offer("l.tic", "NODELIST", "", data, tic);
    node.Put("in/" + c.data_name, data);
    const TossTotals t = node.Toss();
    ASSERT_EQ(t.Stored, 1);
    EXPECT_EQ(node.Read("base/NODELIST/" + c.base_name), data);
    if (!c.existing.empty()) {
      EXPECT_EQ(node.Read("base/NODELIST/" + c.existing), "an older, other file");
    }
    EXPECT_EQ(node.Read("base/NODELIST/files.bbs").rfind(c.list_line_start, 0), 0u)
        << node.Read("base/NODELIST/files.bbs");
    // Announced under the name it is stored and listed under.
    AnnounceList ann;
    ASSERT_TRUE(LoadAnnounceList(node / "corvel.ann", &ann));
    ASSERT_EQ(ann.records().size(), 1u);
    EXPECT_EQ(ann.records()[0].FileName, c.base_name);

    const FlowFile link = ReadFlow(node, "out/fidonet/139c0002.hlo");
    EXPECT_EQ(FileNameOf(link.file), c.link_file);
    EXPECT_EQ(Slurp(link.file), data);
    EXPECT_TRUE(Has(link.tic, "File " + c.link_file));
    const FlowFile point = ReadFlow(node, "out/fidonet/139c03e8.pnt/00000001.clo");
    EXPECT_EQ(FileNameOf(point.file), c.point_file);
    EXPECT_EQ(Slurp(point.file), data);
    EXPECT_TRUE(Has(point.tic, "File " + c.point_file));
    // The long name travels in Fullname to every link.
    for (const std::string& l : c.tic) {
      if (l.rfind("Fullname ", 0) == 0) {
        EXPECT_TRUE(Has(link.tic, l));
        EXPECT_TRUE(Has(point.tic, l));
      }
    }
  }
}

// With UseHardLinks Yes one stored file serves the outbound and both boxes without using more
// room. All names then share their contents, so the later steps check that deleting or replacing
// one of them leaves the others alone.
TEST(TossScenario, HardLinksInsteadOfCopiesWhereAsked) {
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "UseHardLinks Yes" : "UseHardLinks No");
    TossNode node;
    if (hard) node.main_cfg += "UseHardLinks Yes\n";
    node.nodes_cfg += TossNode::Node("2:5020/4", "P4", "+T", 5) +
                      TossNode::Node("2:5020/5", "P5", "+H +B", 5, "", " PersonalBox: @/pbox\n");
    node.nodes_cfg = ReplaceAll(node.nodes_cfg, "@", node.root());
    node.areas_cfg =
        TossNode::Echo("E", node / "base/E", "2:5020/1", "2:5020/2 2:5020/4 2:5020/5", "+L", 0, 0);
    const std::string data = "linked, not copied";
    node.Offer("h.tic", "E", "FILE.ZIP", data);
    ASSERT_EQ(node.Toss().Stored, 1);

    struct stat base;
    ASSERT_EQ(::stat((node / "base/E/FILE.ZIP").c_str(), &base), 0);
    const FlowFile flow = ReadFlow(node, "out/fidonet/139c0002.hlo");
    for (const std::string& path :
         {flow.file, node / "boxes/024SS004.00H/FILE.ZIP", node / "pbox/FILE.ZIP"}) {
      SCOPED_TRACE(path);
      struct stat st;
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(Slurp(path), data);
      // Device and inode together identify a file, so equal pairs mean one file under two names.
      // Without the setting each place must have a real copy.
      EXPECT_EQ(st.st_ino == base.st_ino && st.st_dev == base.st_dev, hard);
    }
    // Four names are the one in the base, the outbound copy and the two boxes; with copies the
    // stored file has just its own.
    EXPECT_EQ(base.st_nlink, hard ? 4u : 1u);

    // Once the mailer has sent it (flow file and TIC gone), CLEAN removes
    // the outbound name; replacing the stored file never touches the names
    // in the boxes.
    fs::remove(node / "out/fidonet/139c0002.hlo");
    // With flow file and TIC gone nothing refers to the outbound file any more, which is what
    // CleanOutbound goes by.
    for (const std::string& tic : FilesIn(node / "tics")) fs::remove(node / ("tics/" + tic));
    CleanOutbound(node.ctx.settings(), Logger("", false));
    EXPECT_FALSE(fs::exists(flow.file));
    EXPECT_EQ(node.Read("base/E/FILE.ZIP"), data);
    node.Offer("r.tic", "E", "NEW.ZIP", "the new one", {"Replaces FILE.ZIP"});
    ASSERT_EQ(node.Toss().Stored, 1);
    EXPECT_FALSE(node.Exists("base/E/FILE.ZIP"));
    // The old file's name in the base is gone, but the box still has its contents: the replacement
    // removes a name and does not write into the shared file.
    EXPECT_EQ(node.Read("pbox/FILE.ZIP"), data);
  }
}

}  // namespace
}  // namespace corvel
