/*
 * The tests here build a throwaway node on disk, damage it in a known way, run CheckNode over it
 * and compare the findings as text. TestNode holds the files: Put, Replace and Append turn $T into
 * the temporary directory on the way in, and Lines turns that directory back into $T on the way
 * out, so the expected texts hold wherever the directory lies. The expected texts quote line
 * numbers, so the configuration written by the constructor and the findings asked for below must
 * change together. Each table case and each test builds its own node, so no damage carries over.
 */
#include "app/check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/strutil.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// A small node without a problem, every path absolute.
class TestNode {
 public:
  // Writes a node that CheckNode accepts without a single finding. Several tests compare the exact
  // number or list of findings, so anything added here must itself give none.
  TestNode() {
    // The directories the configuration below names. Creating filebase/NODELIST also makes
    // filebase, the Directory of the DEFAULT group, and reports is there because annfile.tpl
    // writes its announcement into it.
    for (const char* d :
         {"inbound", "outbound", "ticout", "filesout", "delayed", "flags", "templates", "badtic",
          "dupes", "duperec", "netmail", "filebase/NODELIST", "reports"}) {
      fs::create_directories(tmp_ / d);
    }
    Put("corvel.cfg",
        "Address 2:5020/1000\n"
        "Address 21:1/100\n"
        "Domain fsxnet fsxnet 21\n"
        "Inbound $T/inbound\n"
        "Outbound $T/outbound\n"
        "TicPath $T/ticout\n"
        "FilesPath $T/filesout\n"
        "DelayedPath $T/delayed\n"
        "FlagsDir $T/flags\n"
        "TemplateDir $T/templates\n"
        "BadTicks $T/badtic\n"
        "DupeDir $T/dupes\n"
        "DupeRecs $T/duperec\n"
        "NetmailPath Opus $T/netmail\n"
        "LogName $T/corvel.log\n"
        "Nodes $T/nodes.cfg\n"
        "Areas $T/areas.cfg\n"
        "Compress $T/compress.cfg\n"
        "KillFiles $T/killfile.cfg\n"
        "AnnounceData $T/corvel.ann\n"
        "StatDataPath $T/corvel.stt\n"
        "MsgIdSeq $T/corvel.seq\n"
        "MaxDupes 200\n"
        "Group DEFAULT\n"
        " Directory $T/filebase\n"
        " Uplinks 2:5020/1\n"
        "EndGroup\n");
    Put("nodes.cfg",
        "NodeDef DEFAULT\n"
        " Flags: +H +B\n"
        "EndNodeDef\n"
        "NodeDef 2:5020/1\n"
        " Password: UPPASS\n"
        " Flags: +N +B\n"
        "EndNodeDef\n"
        "NodeDef 2:5020/2\n"
        " Password: DOWNPASS\n"
        " Flags: +H +B +O\n"
        " PackType: TIC\n"
        " Archiver: ZIP\n"
        " PackExtension: Corvel\n"
        "EndNodeDef\n"
        "NodeDef 21:1/5\n"
        " Password: FSXPASS\n"
        " Flags: +H +B\n"
        "EndNodeDef\n");
    // NODELIST has a directory of its own. TRANSIT has none and so is a passthrough echo; it has
    // both an uplink and a downlink, which keeps it free of the warning that PASS gets in a case
    // below.
    Put("areas.cfg",
        "FileEcho NODELIST\n"
        " Directory $T/filebase/NODELIST\n"
        " Uplinks 2:5020/1\n"
        " Downlinks 2:5020/2 21:1/5\n"
        " Flags +A\n"
        "EndFileEcho\n"
        "FileEcho TRANSIT\n"
        " Uplinks 2:5020/1\n"
        " Downlinks 2:5020/2\n"
        "EndFileEcho\n");
    // A program that is not found along PATH is a finding, so the clean-node test needs zip on the
    // host that runs it.
    Put("compress.cfg",
        "Archiver ZIP\n"
        " Ident 0,504B0304\n"
        " LNX Add zip -j -q %A %F\n"
        " LNX Extract unzip -o -qq %A %F -d %P\n"
        "End\n");
    Put("killfile.cfg", "KillFile: *.EXE\n");
    Put("templates/annfile.tpl",
        "AREAPATH ECHO TEXT $T/reports/announce.txt\n"
        "MESSAGEHEADER\n"
        "New files, &D\n"
        ";\n"
        "FILESTRINGS\n"
        "&N20 &S10r &K\n"
        ";\n"
        "COMPLETE.\n");
    Put("templates/notify.tpl", "SUBJECT Your echoes\nHello &T, your archiver is &A.\n");
    // Takes read access away from other users, because a definition file that everyone may read
    // gives a warning. A case below sets 0644 again to provoke it.
    for (const char* f : {"nodes.cfg", "areas.cfg"}) ::chmod((tmp_ / f).c_str(), 0640);
  }

  std::string operator/(const std::string& rel) const { return tmp_ / rel; }
  // Writes a file of the node, $T standing for its directory.
  void Put(const std::string& rel, const std::string& text) const {
    // Only $T in the given text is expanded; a caller writes it wherever a path below the node is
    // needed.
    tmp_.Put(rel, ReplaceAll(text, "$T", tmp_.path()));
  }
  // Changes every occurrence of the wanted text. Both texts may hold $T, which is expanded before
  // the search because the file on disk has the real directory in it.
  void Replace(const std::string& rel, const std::string& from, const std::string& to) const {
    const std::string text = Slurp(tmp_ / rel);
    const std::string wanted = ReplaceAll(from, "$T", tmp_.path());
    // A text that is not found fails the test, so a case cannot pass quietly without its damage.
    // The assertion leaves only this function; the calling test runs on.
    ASSERT_NE(text.find(wanted), std::string::npos) << rel << ": " << from;
    tmp_.Put(rel, ReplaceAll(text, wanted, ReplaceAll(to, "$T", tmp_.path())));
  }
  void Append(const std::string& rel, const std::string& text) const {
    // The old content was expanded when it was first written, so this second pass through Put
    // affects the new text only.
    Put(rel, Slurp(tmp_ / rel) + text);
  }

  Findings Check(const std::string& binkd = "") const {
    // The options are built anew for each call, so a test can change a file and check the same
    // node again, as the binkd test does.
    CheckOptions o;
    o.config_path = tmp_ / "corvel.cfg";
    o.binkd_path = binkd;
    return CheckNode(o);
  }

  // The findings as lines, the node's directory written $T.
  std::vector<std::string> Lines(const Findings& f) const {
    // The lines keep the order of the findings, which lets the binkd test compare a whole list at
    // once.
    std::vector<std::string> out;
    for (const Finding& item : f.items()) {
      out.push_back(ReplaceAll(FindingLine(item), tmp_.path(), "$T"));
    }
    return out;
  }

  // Every path, size, mode, time and content below the node.
  std::string TreeState() const {
    // Builds one string that two calls can compare. Modification times are taken to the
    // nanosecond, so a file rewritten with the same content still shows, and a file made and
    // removed again shows in the time of its directory. Access times are left out, since reading
    // may change them.
    std::string state;
    for (const std::string& rel : ListTree(tmp_.path())) {
      struct stat st;
      ::stat((tmp_ / rel).c_str(), &st);
      state += rel + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
               std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "\n";
      // A name that ends in a slash is a directory and has no content to read.
      if (rel.back() != '/') state += Slurp(tmp_ / rel);
    }
    return state;
  }

 private:
  TempDir tmp_;
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// The baseline for the other tests: were the untouched node to give a finding, the exact counts
// further down would be off as well.
TEST(CheckNodeTest, CleanNodeHasNoFindings) {
  TestNode node;
  const Findings f = node.Check();
  EXPECT_EQ(f.items().size(), 0u) << Joined(node.Lines(f));
}

// One mistake a case, each found at its file and line.
TEST(CheckNodeTest, EachMistakeIsFoundAtItsFileAndLine) {
  // A case changes a fresh node and names the findings that must appear. Other findings may appear
  // beside them, since one mistake often brings about another.
  struct Case {
    const char* what;
    std::function<void(const TestNode&)> change;
    std::vector<std::string> want;  // lines that must be among the findings
  };
  // A relative path in the configuration is reported together with the current directory, so the
  // expected text has to be put together at run time.
  const std::string cwd = CurrentDir();
  const std::vector<Case> cases = {
      {"directories: missing, of the wrong kind, relative",
       [](const TestNode& n) {
         n.Replace("corvel.cfg", "Inbound $T/inbound", "Inbound $T/none\nInbound $T/corvel.cfg");
         n.Replace("corvel.cfg", "TicPath $T/ticout", "TicPath no-such-ticout");
       },
       {"$T/corvel.cfg:4: error: Inbound directory $T/none does not exist!",
        "$T/corvel.cfg:5: error: Inbound directory $T/corvel.cfg is not a directory",
        "$T/corvel.cfg:7: error: TICPath directory no-such-ticout does not exist! (relative to "
        "the current directory " +
            cwd + ")"}},
      {"state files whose directory is missing",
       [](const TestNode& n) { n.Replace("corvel.cfg", "LogName $T/", "LogName $T/logs/"); },
       {"$T/corvel.cfg:15: error: logfile $T/logs/corvel.log cannot be created: its directory "
        "$T/logs does not exist"}},
      {"mistyped addresses in every definition file, every one reported",
       [](const TestNode& n) {
         // The node number is missing here, and the next three edits put a letter into a number.
         // They cover three files, and all four must be reported in one run, so reading may not
         // stop at the first bad address.
         n.Replace("corvel.cfg", "Address 21:1/100", "Address 2:5020");
         n.Replace("corvel.cfg", " Uplinks 2:5020/1", " Uplinks 2:50x20/1");
         n.Replace("nodes.cfg", "NodeDef 21:1/5", "NodeDef 21:1/5x");
         n.Replace("areas.cfg", " Downlinks 2:5020/2 21:1/5", " Downlinks 2:5020/10x0 21:1/5");
       },
       {"$T/corvel.cfg:2: error: 2:5020 is not an FTN address",
        "$T/corvel.cfg:26: error: 2:50x20/1 is not an FTN address",
        "$T/nodes.cfg:15: error: 21:1/5x is not an FTN address",
        "$T/areas.cfg:4: error: 2:5020/10x0 is not an FTN address"}},
      {"every error of the main configuration, and the statements it needs",
       [](const TestNode& n) {
         n.Replace("corvel.cfg", "DelayedPath $T/delayed\n", "Frobnicate\n");
         n.Replace("corvel.cfg", "Group DEFAULT", "Group A");
         n.Append("corvel.cfg", "MaxDupes many\n");
       },
       {"$T/corvel.cfg:8: error: unknown token: Frobnicate",
        "$T/corvel.cfg:28: error: MaxDupes must be a positive ordinal or zero!",
        "$T/corvel.cfg:1: error: There must be a group with name DEFAULT!"}},
      {"node definitions: duplicates, passwords, packing",
       [](const TestNode& n) {
         n.Replace("nodes.cfg", " Password: UPPASS\n", "");
         n.Replace("nodes.cfg", " PackExtension: Corvel\n", "");
         n.Replace("nodes.cfg", " Archiver: ZIP", " Archiver: RAR");
         n.Append("nodes.cfg", "NodeDef 2:5020/1\n Password: X\nEndNodeDef\n");
         n.Append("nodes.cfg",
                  "NodeDef 2:5020/9\n Password: Y\n Sekurity 5\n Flags +H\n"
                  " PackType: All\n Archiver: ZIP\n PackExtension: CV#\nEndNodeDef\n");
       },
       {"$T/nodes.cfg:4: warning: link 2:5020/1.0 has no Password",
        "$T/nodes.cfg:10: error: PackExtension needed for PackType TIC",
        "$T/nodes.cfg:11: error: Archiver RAR is not defined in $T/compress.cfg",
        "$T/nodes.cfg:17: error: NodeDef 2:5020/1.0 is defined at line 4 already: this block is "
        "not read",
        "$T/nodes.cfg:22: error: unknown token: Sekurity ********"}},
      {"an archiver whose program is missing",
       [](const TestNode& n) { n.Replace("compress.cfg", "LNX Add zip", "LNX Add nosuchzip"); },
       {"$T/compress.cfg:3: warning: the LNX Add command of archiver ZIP runs nosuchzip, which is "
        "not found along PATH",
        "$T/nodes.cfg:12: error: bundles cannot be packed: the LNX Add command of archiver ZIP "
        "runs nosuchzip, which is not found along PATH"}},
      {"file echoes: links without definitions, duplicates, no links, shared directories",
       [](const TestNode& n) {
         // 2:5020/2 now stands there twice, and the short form 77 is reported as 2:5020/77.0, with
         // zone and net filled in.
         n.Replace("areas.cfg", " Downlinks 2:5020/2 21:1/5",
                   " Downlinks 2:5020/2 21:1/5 2:5020/2 77");
         n.Append("areas.cfg",
                  "FileEcho NODELIST\nEndFileEcho\n"
                  "FileEcho LONELY\n Directory $T/filebase/NODELIST\nEndFileEcho\n"
                  "FileEcho PASS\n Uplinks 2:5020/1\nEndFileEcho\n"
                  "FileEcho GONE\n Directory $T/filebase/GONE\n Uplinks 2:5020/1\nEndFileEcho\n");
       },
       {"$T/areas.cfg:4: warning: 2:5020/2.0 is in the Downlinks of NODELIST twice",
        "$T/areas.cfg:4: warning: link 2:5020/77.0 in the Downlinks of NODELIST has no NodeDef in "
        "$T/nodes.cfg: it gets DEFAULT's password and settings",
        "$T/areas.cfg:11: error: FileEcho NODELIST is defined at line 1 already: this block is not "
        "read",
        "$T/areas.cfg:13: warning: FileEcho LONELY has no uplinks and no downlinks",
        "$T/areas.cfg:14: error: Directory $T/filebase/NODELIST of LONELY is the directory of "
        "NODELIST (line 2) as well",
        "$T/areas.cfg:16: warning: passthrough FileEcho PASS has no downlinks: its files go "
        "nowhere",
        "$T/areas.cfg:20: error: Directory $T/filebase/GONE of GONE does not exist"}},
      {"a group's link without a definition",
       [](const TestNode& n) { n.Replace("corvel.cfg", " Uplinks 2:5020/1", " Uplinks 2:5020/3"); },
       {"$T/corvel.cfg:26: warning: link 2:5020/3.0 in the Uplinks of the group at line 24 has no "
        "NodeDef in $T/nodes.cfg: it gets DEFAULT's password and settings"}},
      {"definition files others may read",
       [](const TestNode& n) { ::chmod((n / "nodes.cfg").c_str(), 0644); },
       {"$T/nodes.cfg:1: warning: $T/nodes.cfg is readable by every user of this host (mode "
        "0644); it holds the links' passwords: chmod o-r $T/nodes.cfg"}},
      {"kill file masks that can never match",
       [](const TestNode& n) {
         // Three separate slips: a semicolon taken as part of the mask, no blank after the colon,
         // and a tab there, which does not count as a blank. The masks are reported in upper case.
         n.Put("killfile.cfg", "KillFile: *.EXE ; viruses\nKillFile:*.COM\nKillFile:\t*.BAT\n");
       },
       {"$T/killfile.cfg:1: warning: the mask *.EXE ; VIRUSES holds a ';', which is no comment "
        "here: it can never match",
        "$T/killfile.cfg:2: warning: no blank after KillFile:, so no mask is read from "
        "KILLFILE:*.COM",
        "$T/killfile.cfg:3: warning: no blank after KillFile:, so no mask is read from "
        "KILLFILE:*.BAT"}},
      {"templates: not parsed, unknown macros, missing destinations, missing ones",
       [](const TestNode& n) {
         // The finding names the macro as &Q, so the digits 56 are read as its width and not as
         // part of its name.
         n.Replace("templates/annfile.tpl", "&N20 &S10r &K", "&N20 &S10r &K &Q56");
         n.Replace("templates/annfile.tpl", "$T/reports/", "$T/nowhere/");
         n.Replace("templates/notify.tpl", "&A.", "&A, &Z.");
         n.Put("templates/stat.tpl", "FROMNAME Stats\nFrobnicate\n");
         n.Put("templates/fmgransw.tpl", "Header\nEndHeader\nBeginFooter\n");
         fs::rename(n / "templates/notify.tpl", n / "templates/notify.tpl.old");
         n.Put("templates/help.tpl", "Help for &T: &Z\n");
       },
       {"$T/templates/annfile.tpl:1: error: AREAPATH $T/nowhere/announce.txt: $T/nowhere does not "
        "exist",
        "$T/templates/annfile.tpl:6: warning: unknown macro &Q in FILESTRINGS: it is printed as it "
        "stands",
        "$T/templates/stat.tpl:2: error: unknown token: FROBNICATE",
        "$T/templates/help.tpl:1: warning: unknown macro &Z: it is printed as it stands",
        "$T/corvel.cfg:10: warning: no template NOTIFY.TPL in $T/templates, but link 2:5020/2.0 "
        "has +O: the notifications (NOTIFY, the robot's %INFO) cannot be made"}},
  };
  // All expected lines of all cases are tried even after a failure, and the trace text tells which
  // case a failure belongs to.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestNode node;
    c.change(node);
    const std::vector<std::string> lines = node.Lines(node.Check());
    for (const std::string& want : c.want) {
      // A whole line must match, including the path, the line number and the severity.
      EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end())
          << "missing: " << want << "\nfound:\n"
          << Joined(lines);
    }
  }
}

// An Env that refuses writing to the paths that end with one of the names.
class NoWriteEnv : public Env {
 public:
  explicit NoWriteEnv(std::vector<std::string> names) : names_(std::move(names)) {}
  // Answers with an error number. Only requests to write are refused; reading goes on to the real
  // check, so the configuration can still be loaded. This works for a test run as root too, whom
  // file modes would not stop.
  int Access(const std::string& path, bool write, bool is_dir) override {
    for (const std::string& n : names_) {
      // The names start with a slash so that they match a whole last part of a path: /outbound
      // fits $T/outbound but not $T/myoutbound.
      if (write && path.ends_with(n)) return EACCES;
    }
    return Env::Access(path, write, is_dir);
  }

 private:
  std::vector<std::string> names_;
};

TEST(CheckNodeTest, DirectoriesThatCannotBeWrittenAreErrors) {
  TestNode node;
  NoWriteEnv env({"/outbound", "/filebase/NODELIST", "/corvel.log"});
  // Declared after env, so it is destroyed first and env outlives it.
  ScopedEnv scoped(&env);
  const std::vector<std::string> lines = node.Lines(node.Check());
  // The system's own wording is asked for, so the expected lines do not depend on how a host
  // phrases the error.
  const std::string denied = ErrorText(EACCES);
  for (const std::string& want :
       {"$T/corvel.cfg:5: error: Outbound directory $T/outbound cannot be written: " + denied,
        "$T/areas.cfg:2: error: Directory $T/filebase/NODELIST of NODELIST cannot be written: " +
            denied}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end())
        << "missing: " << want << "\nfound:\n"
        << Joined(lines);
  }
  // A log file that is not there yet is judged by its directory.
  EXPECT_EQ(lines.size(), 2u) << Joined(lines);
}

TEST(CheckNodeTest, FmgrAnswerTemplateNamesWhatIsMissing) {
  TestNode node;
  // The template has a header, a footer and the AreaLinked part but lacks other parts the robot
  // needs. Exactly one finding is wanted, which gathers all the missing names.
  node.Put("templates/fmgransw.tpl", "Header\nEndHeader\nAreaLinked\nlinked\nBeginFooter\n");
  const std::vector<std::string> lines = node.Lines(node.Check());
  ASSERT_EQ(lines.size(), 1u) << Joined(lines);
  // Only the start of the line is compared, so the names that follow the first two are left open.
  EXPECT_TRUE(
      lines[0].starts_with("$T/templates/fmgransw.tpl:1: error: the robot cannot answer "
                           "with this template: missing AreasLinked, AreaForwarded"))
      << lines[0];
}

// The check creates, writes and removes nothing, on a clean node and on one
// full of mistakes, also where a run would make the log, the lock, the
// cache, a dupe directory or a personal box.
TEST(CheckNodeTest, NothingInTheNodeChanges) {
  // The second round adds mistakes to all three files, because the paths that handle errors must
  // leave the disk alone as well.
  for (bool broken : {false, true}) {
    TestNode node;
    // The box's parent directory is made on the next line but the box itself is not, so creating
    // it would show in the tree.
    node.Replace("nodes.cfg", " PackType: TIC", " PackType: TIC\n PersonalBox: $T/boxes/two");
    fs::create_directories(node / "boxes");
    fs::remove(node / "dupes");
    node.Replace("corvel.cfg", "DupeDir $T/dupes", "DupeDir $T/filebase");
    if (broken) {
      node.Append("corvel.cfg", "Frobnicate\nInbound $T/none\n");
      node.Append("nodes.cfg", "NodeDef 2:5020/1\nEndNodeDef\nNodeDef foo\n");
      // This block has no end line, so the file stops in the middle of a definition.
      node.Append("areas.cfg", "FileEcho X\n Downlinks 1x\n");
    }
    // Taken after all edits, so the two states differ only by what the check itself does.
    const std::string before = node.TreeState();
    const Findings f = node.Check();
    // Confirms that the two rounds differ as meant: the first may give warnings but no error, the
    // second must give at least one error.
    EXPECT_EQ(f.errors() > 0, broken) << Joined(node.Lines(f));
    EXPECT_EQ(node.TreeState(), before);
  }
}

TEST(CheckNodeTest, BinkdConfigurationIsComparedWithOurs) {
  TestNode node;
  // This password agrees with nodes.cfg, as does the one in binkd.inc. Neither link appears in the
  // expected list, which shows that both the passwords file and the included file are read.
  node.Put("passwords.lst", "password 2:5020/2 DOWNPASS\n");
  node.Put("binkd.inc", "node 21:1/5 fsx.example FSXPASS\n");
  // zone 2 in the right place, zone 21 (fsxnet) elsewhere; another inbound;
  // one password wrong, one missing, one from the passwords file.
  node.Put("binkd.conf",
           "# binkd\n"
           "domain fidonet $T/outbound/fidonet 2\n"
           "domain fsxnet \"$T/elsewhere/fsxnet\" 21 # the other net\n"
           "domain fido alias-for fidonet\n"
           "address 2:5020/1000@fidonet 21:1/100@fsxnet\n"
           "inbound $T/binkd-in\n"
           "passwords $T/passwords.lst\n"
           "node 5020/1 -nr up.example WRONGPW c\n"
           "include $T/binkd.inc\n");
  const std::vector<std::string> lines = node.Lines(node.Check(node / "binkd.conf"));
  const std::vector<std::string> want = {
      "$T/binkd.conf:3: error: binkd reads zone 21 from $T/elsewhere/fsxnet (domain fsxnet), but "
      "it "
      "is queued in $T/outbound/fsxnet (Outbound, Domain and DefaultDomain of $T/corvel.cfg)",
      "$T/binkd.conf:6: error: binkd's inbound $T/binkd-in is none of the Inbound directories of "
      "$T/corvel.cfg: the files it receives are never tossed",
      "$T/binkd.conf:8: warning: the session password of link 2:5020/1.0 in binkd differs from its "
      "Password in $T/nodes.cfg",
  };
  // The list must be equal in content and order, so a finding about zone 2 or about a link whose
  // password agrees would fail here.
  EXPECT_EQ(lines, want);
  // A finding may say that passwords differ but must not show the one binkd has.
  for (const std::string& l : lines) EXPECT_EQ(l.find("WRONGPW"), std::string::npos) << l;

  // binkd without a password for a link that has one.
  node.Replace("binkd.inc", "FSXPASS", "-");
  // The dash now stands in the password's place and counts as having none. The finding names
  // binkd.inc with a line number of its own, not the line of the include statement.
  const std::vector<std::string> again = node.Lines(node.Check(node / "binkd.conf"));
  EXPECT_NE(std::find(again.begin(), again.end(),
                      "$T/binkd.inc:1: warning: binkd has no session password for link "
                      "21:1/5.0, which has a Password in $T/nodes.cfg"),
            again.end())
      << Joined(again);
}

TEST(CheckNodeTest, MissingConfigurationIsOneError) {
  CheckOptions o;
  o.config_path = "/nonexistent/corvel.cfg";
  const Findings f = CheckNode(o);
  // Stops the test when the count is wrong, since the next line reads the first item.
  ASSERT_EQ(f.items().size(), 1u);
  EXPECT_EQ(FindingLine(f.items()[0]),
            "/nonexistent/corvel.cfg:1: error: Cannot open config file /nonexistent/corvel.cfg!");
}

}  // namespace
}  // namespace corvel
