// REPORT and TOSS -A end to end: the program reads the announcement data and
// the templates of a node and posts into every destination kind; crashmail
// tosses our packets and scans our *.msg netmail, jamnntpd serves our JAM
// articles.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/test_temp_dir.h"
#include "scenario_support.h"
#include "store/anndata.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// Carries printf conversions and the template macros &D and &K, so a report that formats or
// expands a record's value would change it. At 27 characters it fits the 32 columns of &K32, so
// kFileLines can look for it unbroken on one line.
const std::string kHostile = "Hostile %s%n%08x &D &K text";

// LongDesc and Magic keep their defaults here; a test that wants them sets them on the returned
// record before storing it.
AnnounceRecord FileRec(const std::string& area, const std::string& name, uint32_t size,
                       const std::string& desc) {
  AnnounceRecord r;
  r.Kind = kAnnounceFile;
  r.AreaTag = area;
  r.FileName = name;
  r.Size = size;
  r.Desc = desc;
  r.Origin = "2:5020/1.0";
  return r;
}

// Origin is the one value besides the tag that the areas report prints: AreasTemplate's "from &A"
// turns it into "from 2:5020/1.0".
AnnounceRecord AreaRec(const std::string& tag) {
  AnnounceRecord r;
  r.Kind = kAnnounceNewArea;
  r.AreaTag = tag;
  r.Origin = "2:5020/1.0";
  return r;
}

// The records of the announcement data: 14 files in two echoes (long
// descriptions, a long description in lines, a hostile one) and two new
// echoes.
std::vector<AnnounceRecord> Records() {
  std::vector<AnnounceRecord> recs;
  // Sizes run from 1000 to 1011 and add up to 12066, the NODELIST footer in kFileLines. With the
  // 289 and 7 bytes of SOFTDIST the total is 12362. A changed size or count has to be carried into
  // those lines.
  for (int i = 0; i < 12; ++i) {
    recs.push_back(FileRec("NODELIST", "NODE" + std::to_string(1000 + i) + ".ZIP", 1000 + i,
                           "Nodelist segment " + std::to_string(i) +
                               " with a description long enough to wrap at the column"));
  }
  AnnounceRecord tool = FileRec("SOFTDIST", "TOOL.ZIP", 289, "Tool");
  // The long description replaces Desc in the report, and each \r ends a line of it. "Tool v1.0 -
  // makes demos look good" is 33 characters, one more than &K32 allows, so "good" wraps to a line
  // of its own.
  tool.LongDesc = "Tool v1.0 - makes demos look good\rFreeware, see tool.txt\r";
  tool.Magic = "TOOL";
  recs.push_back(tool);
  recs.push_back(FileRec("SOFTDIST", "HOSTILE.ZIP", 7, kHostile));
  recs.push_back(AreaRec("NEWECHO.ONE"));
  recs.push_back(AreaRec("NEWECHO.TWO"));
  return recs;
}

// The lines every report shows, whatever carries it.
const std::vector<std::string> kFileLines = {
    "NODE1000.ZIP     1000 Nodelist segment 0 with a",
    "                      description long enough to wrap",
    "                      at the column",
    "NODE1011.ZIP     1011 Nodelist segment 11 with a",
    "TOOL.ZIP          289 Tool v1.0 - makes demos look",
    "                      good",
    "                      Freeware, see tool.txt",
    "                      Magic: TOOL",
    "HOSTILE.ZIP         7 " + kHostile,
    "Area NODELIST: Nodelists",
    "12 file(s), 12066 bytes",
    "Total 14 file(s), 12362 bytes",
    "(continued)",
    "(to be continued)",
};
// &N20 pads the 11 characters of the tag with 9 blanks, and the template's own blank before "from"
// makes 10.
const std::vector<std::string> kAreaLines = {"NEWECHO.ONE          from 2:5020/1.0",
                                             "NEWECHO.TWO          from 2:5020/1.0"};

// A template of the family with the destination lines given.
std::string FilesTemplate(const std::string& dest) {
  // MSGSIZE 1K is what splits the 14 files over several messages; without it neither the
  // CONTINUINGSTRINGS and CONTINUEDSTRINGS lines nor part numbers above 1 would show up. The
  // indent of 22 in LONGFILESTRING is the width before the description: 12 for &N12, 8 for &S8r
  // and two blanks.
  return dest +
         "FROMNAME Corvelline\n"
         "TONAME All\n"
         "SUBJECT New files\n"
         "MSGSIZE 1K\n"
         "SUBJECTMSGCOUNT \" (&X/&Y)\"\n"
         "LONGFILESTRING\n"
         "                      &K32\n"
         "MESSAGEHEADER\n"
         "New files at &E\n"
         ";\n"
         "AREAHEADER\n"
         "Area &A: &F\n"
         ";\n"
         "FILESTRINGS\n"
         "&N12 &S8r &K32\n"
         ";\n"
         "MAGICSTRINGS\n"
         "                      Magic: &M\n"
         ";\n"
         "AREAFOOTER\n"
         "&C file(s), &S bytes\n"
         ";\n"
         "MESSAGEFOOTER\n"
         "Total &C file(s), &S bytes\n"
         "--- &V\n"
         " * Origin: Test node (&E)\n"
         ";\n"
         "CONTINUINGSTRINGS\n"
         "(continued)\n"
         ";\n"
         "CONTINUEDSTRINGS\n"
         "(to be continued)\n"
         ";\n"
         "COMPLETE.\n";
}

std::string AreasTemplate(const std::string& dest) {
  // Has no MSGSIZE and no SUBJECTMSGCOUNT, so the report stays one message with the bare subject
  // "New areas". The tests rely on that when they count messages and subtract this one.
  return dest +
         "SUBJECT New areas\n"
         "TONAME All\n"
         "MESSAGEHEADER\n"
         "New file echoes:\n"
         ";\n"
         "CREATESTRINGS\n"
         "&N20 from &A\n"
         ";\n"
         "MESSAGEFOOTER\n"
         "--- &V\n"
         ";\n"
         "COMPLETE.\n";
}

// Gives each test a node of its own in a temporary directory. The program runs as a separate
// process, so a test and the program share nothing but files there: StoreAll fills corvel.ann, the
// templates go to tpl, and a report run reads both and removes corvel.ann once its records are
// announced.
class AnnounceScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"out", "flags", "tpl", "msgs", "pkt"}) fs::create_directories(tmp_ / d);
    tmp_.Put("nodes.cfg", "NodeDef DEFAULT\nEndNodeDef\n");
    tmp_.Put("areas.cfg",
             "FileEcho NODELIST\n Description Nodelists\nEndFileEcho\n"
             "FileEcho SOFTDIST\n Description Software\nEndFileEcho\n");
    tmp_.Put("compress.cfg", "; no archivers\n");
    tmp_.Put("killfile.cfg", "; nothing killed\n");
    // ANNOUNCEDATA must name the file StoreAll writes, and TEMPLATEDIR the directory where the
    // tests put annfile.tpl and annarea.tpl; otherwise the program would find no records or no
    // templates.
    tmp_.Put("corvel.cfg", "ADDRESS 2:5020/1000\nOUTBOUND " + (tmp_ / "out") + "\nFLAGSDIR " +
                               (tmp_ / "flags") + "\nTEMPLATEDIR " + (tmp_ / "tpl") + "\nLOGNAME " +
                               (tmp_ / "corvel.log") + "\nLOGLEVEL Debug\nANNOUNCEDATA " +
                               (tmp_ / "corvel.ann") + "\nMSGIDSEQ " + (tmp_ / "corvel.seq") +
                               "\nGROUP DEFAULT\nENDGROUP\n");
  }

  // No argument names a configuration; the program is started for the directory where SetUp wrote
  // corvel.cfg.
  Outcome Corvel(const std::vector<std::string>& args) {
    return RunIn(tmp_.path(), std::string(CORVEL_BIN_DIR) + "/corvel", args);
  }

  std::string Script(const std::string& name) {
    // ASSERT_ macros need a function returning void, so a script not found is recorded as a
    // failure and the caller goes on with an empty path.
    const std::string s = FindPartnerScript(name);
    EXPECT_FALSE(s.empty()) << name << " not found: set CORVEL_PARTNERS to the partners directory";
    return s;
  }

  void StoreAll(const std::vector<AnnounceRecord>& recs) {
    // A failed ASSERT leaves this helper but not the test that called it, so the test would go on
    // with the records stored so far.
    for (const AnnounceRecord& r : recs) ASSERT_TRUE(StoreAnnounce(tmp_ / "corvel.ann", r));
  }

  std::vector<std::string> Paths(const std::string& dir) {
    std::vector<std::string> paths;
    for (const std::string& n : ListNames(dir)) paths.push_back(dir + "/" + n);
    // Sorting gives the partner scripts the same argument order whatever order ListNames returns.
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  TempDir tmp_;
};

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  // Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
  // in "aaa". An empty piece would count as the text's length plus one.
  for (size_t p = text.find(piece); p != std::string::npos; p = text.find(piece, p + 1)) ++n;
  return n;
}

// Looks for each line as a piece of the text, wherever it stands; the order of the lines is not
// checked. EXPECT keeps going, so one run reports all missing lines.
void ExpectLines(const std::string& shown, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
  }
}

TEST_F(AnnounceScenario, ReportIntoEveryDestinationKindIsReadByThePartners) {
  for (const char* tool : {"crashmail", "jamnntpd"}) {
    ASSERT_FALSE(FindProgram(tool).empty())
        << tool << " is not installed (apt-get install crashmail jamnntpd)";
  }
  // The area given by PKTAREA comes back in the tosser's summary, which the packet case checks as
  // "AREA FILE.ANN".
  const std::string pkt_head =
      "PKTFROMADDR 2:5020/1000\nPKTTOADDR 2:5020/1\nPKTPASSWORD SECRET\nPKTAREA FILE.ANN\n";
  // The name picks the branch that reads the result back. Both netmail kinds use the last branch,
  // since both write *.msg files into msgs.
  const struct {
    const char* name;
    std::string dest;  // the destination lines of the templates
  } cases[] = {
      {"text", "AREAPATH ECHO TEXT " + (tmp_ / "ann.txt") + "\n"},
      {"opus netmail",
       "AREAPATH NET OPUS " + (tmp_ / "msgs") + "\nTOADDR 2:5020/1\nATTRIBUTES PVT LOC\n"},
      {"fts netmail",
       "AREAPATH NET FTS " + (tmp_ / "msgs") + "\nTOADDR 2:5020/1\nATTRIBUTES PVT LOC K/S\n"},
      {"packet", "AREAPATH ECHO PKT " + (tmp_ / "pkt") + "\n" + pkt_head},
      {"jam", "AREAPATH ECHO JAM " + (tmp_ / "base/ann") + "\nATTRIBUTES LOC\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both netmail cases write into msgs, so leftovers of the first would be counted as messages
    // of the second.
    for (const char* d : {"msgs", "pkt", "base"}) {
      fs::remove_all(tmp_ / d);
      fs::create_directories(tmp_ / d);
    }
    fs::remove(tmp_ / "ann.txt");
    // Needed in each pass, because the report of the pass before removed the data file.
    StoreAll(Records());
    tmp_.Put("tpl/annfile.tpl", FilesTemplate(c.dest));
    tmp_.Put("tpl/annarea.tpl", AreasTemplate(c.dest));

    const Outcome r = Corvel({"report"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(tmp_ / "corvel.ann")) << "every record was announced";

    std::string shown;  // what the reader shows of every message
    size_t messages = 0;
    const std::string kind = c.name;
    if (kind == "text") {
      shown = Slurp(tmp_ / "ann.txt");
      // This case counts messages by their tear lines, which &V in the footers of both templates
      // produces.
      messages = Count(shown, "--- Corvelline/D16\n");
    } else if (kind == "packet") {
      const std::vector<std::string> pkts = Paths(tmp_ / "pkt");
      // All parts of the files report share one packet, and the areas report gets the other.
      ASSERT_EQ(pkts.size(), 2u) << "one packet per report";
      std::vector<std::string> args = {"-b"};
      args.insert(args.end(), pkts.begin(), pkts.end());
      const Outcome t = RunIn("", Script("pkt_toss.sh"), args);
      ASSERT_EQ(t.code, 0) << t.out;
      shown = t.out;
      // The open bracket comes from SUBJECTMSGCOUNT, which FilesTemplate alone sets, so each part
      // of the files report counts once.
      messages = Count(shown, "Subject: New files (") + Count(shown, "Subject: New areas");
      EXPECT_NE(shown.find("AREA FILE.ANN (jam): " + std::to_string(messages) + " message(s)"),
                std::string::npos)
          << shown;
    } else if (kind == "jam") {
      // A JAM base is a set of files with a common stem, so the script gets the path without an
      // extension.
      const Outcome t = RunIn("", Script("jam_read.sh"), {tmp_ / "base/ann"});
      ASSERT_EQ(t.code, 0) << t.out;
      shown = t.out;
      messages = Count(shown, "Subject: New files (") + Count(shown, "Subject: New areas");
      EXPECT_NE(shown.find("ARTICLES " + std::to_string(messages)), std::string::npos) << shown;
      EXPECT_NE(shown.find("From: Corvelline <2:5020/1000.0>"), std::string::npos) << shown;
    } else {
      std::vector<std::string> args = {"-b"};
      for (const std::string& p : Paths(tmp_ / "msgs")) args.push_back(p);
      const Outcome t = RunIn("", Script("msg_scan.sh"), args);
      ASSERT_EQ(t.code, 0) << t.out;
      shown = t.out;
      // One *.msg file holds one message, and the first argument is the switch, not a path.
      messages = args.size() - 1;
      EXPECT_NE(
          shown.find("EXPORTED " + std::to_string(messages) + " of " + std::to_string(messages)),
          std::string::npos)
          << shown;
      EXPECT_NE(
          shown.find("From: Corvelline (2:5020/1000) To: All (2:5020/1) Subject: New files ("),
          std::string::npos)
          << shown;
    }
    // The files report comes in parts, the areas report in one.
    EXPECT_GE(messages, 3u) << shown;
    ExpectLines(shown, kFileLines);
    ExpectLines(shown, kAreaLines);
    if (kind != "text") {
      // Taking off the single areas message leaves the number of parts: with 3 messages the
      // subjects must run from "New files (1/2)" to "New files (2/2)".
      const std::string last = std::to_string(messages - 1);
      EXPECT_NE(shown.find("New files (1/" + last + ")"), std::string::npos) << shown;
      EXPECT_NE(shown.find("New files (" + last + "/" + last + ")"), std::string::npos) << shown;
    }
  }
}

// Records from a damaged or foreign data file with a NUL and other control
// bytes in their values: every reader shows each file line, the footer and
// the tear line, and no value becomes a kludge.
TEST_F(AnnounceScenario, ControlBytesInRecordsNeverCutWhatReadersShow) {
  using namespace std::string_literals;
  // The s suffix keeps the whole literal; as a plain C string it would end at the embedded NUL. In
  // Desc the NUL, the \r and the \x01 each turn into a blank, hence the two blanks before "PID:
  // fake" in the expected line.
  std::vector<AnnounceRecord> recs = {
      FileRec("NODELIST", "A.ZIP", 10, "Cut\0here\r\x01PID: fake"s),
      FileRec("NODELIST", "B.ZIP", 20, "Second file"),
  };
  // The literal is split after \x01 because F is a hex digit and would be read as part of the
  // escape. In a long description \r still breaks the line, while \x01 becomes a blank, so "FLAGS
  // X" stands one column further in than "Line three".
  recs[1].LongDesc =
      "Line\0one\r\x01"
      "FLAGS X\rLine three\r"s;
  recs.push_back(FileRec("SOFTDIST", "C\x1b.ZIP", 30, "Third file"));
  const std::vector<std::string> want = {"A.ZIP              10 Cut here  PID: fake",
                                         "B.ZIP              20 Line one",
                                         "                       FLAGS X",
                                         "                      Line three",
                                         "C .ZIP             30 Third file",
                                         "Total 3 file(s), 60 bytes",
                                         "--- Corvelline/D16"};
  const struct {
    const char* script;
    std::string dest;
  } cases[] = {
      {"msg_scan.sh",
       "AREAPATH NET FTS " + (tmp_ / "msgs") + "\nTOADDR 2:5020/1\nATTRIBUTES PVT LOC\n"},
      {"pkt_toss.sh", "AREAPATH ECHO PKT " + (tmp_ / "pkt") +
                          "\nPKTFROMADDR 2:5020/1000\nPKTTOADDR 2:5020/1\nPKTAREA FILE.ANN\n"},
      {"jam_read.sh", "AREAPATH ECHO JAM " + (tmp_ / "base/ann") + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    for (const char* d : {"msgs", "pkt", "base"}) {
      fs::remove_all(tmp_ / d);
      fs::create_directories(tmp_ / d);
    }
    StoreAll(recs);
    tmp_.Put("tpl/annfile.tpl", FilesTemplate(c.dest));
    // With -f the areas report is left out, so no annarea.tpl is needed; all the records are
    // files, so the data file must still go.
    const Outcome r = Corvel({"report", "-f"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_FALSE(fs::exists(tmp_ / "corvel.ann"));
    std::vector<std::string> args;
    // The JAM reader takes the path of the base; the other two scripts take the switch and then
    // the files found in the case's directory.
    if (std::string(c.script) == "jam_read.sh") {
      args = {tmp_ / "base/ann"};
    } else {
      args = {"-b"};
      for (const std::string& p :
           Paths(tmp_ / (std::string(c.script) == "msg_scan.sh" ? "msgs" : "pkt")))
        args.push_back(p);
    }
    const Outcome read = RunIn("", Script(c.script), args);
    ASSERT_EQ(read.code, 0) << read.out;
    ExpectLines(read.out, want);
    // In FTN messages \x01 at the start of a line marks a kludge, and two of the values place it
    // right after a \r to try just that. These are the forms in which a reader would show a kludge
    // made from them.
    for (const char* kludge : {"@PID", "@FLAGS", "X-JAM-PID", "X-JAM-FLAGS"}) {
      EXPECT_EQ(read.out.find(kludge), std::string::npos) << kludge << "\n" << read.out;
    }
  }
}

TEST_F(AnnounceScenario, SwitchesChooseTheReports) {
  // The two reports write to different files, so the existence of a file tells which report ran.
  tmp_.Put("tpl/annfile.tpl", FilesTemplate("AREAPATH ECHO TEXT " + (tmp_ / "files.txt") + "\n"));
  tmp_.Put("tpl/annarea.tpl", AreasTemplate("AREAPATH ECHO TEXT " + (tmp_ / "areas.txt") + "\n"));
  StoreAll({AreaRec("NEWECHO.ONE")});
  const std::string data = Slurp(tmp_ / "corvel.ann");

  // Only new-area records: -F has nothing to do, -A -F makes no report at all.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"report", "-f"}, std::vector<std::string>{"report", "-a", "-f"}}) {
    const Outcome r = Corvel(args);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Slurp(tmp_ / "corvel.ann"), data);
    EXPECT_FALSE(fs::exists(tmp_ / "files.txt"));
    EXPECT_FALSE(fs::exists(tmp_ / "areas.txt"));
  }
  // The log is read once after both runs, so this shows that the message was logged, not which of
  // them logged it.
  EXPECT_NE(Slurp(tmp_ / "corvel.log").find("MAIN: Nothing to do..."), std::string::npos);

  // -A announces them and the data file goes.
  const Outcome r = Corvel({"report", "-a"});
  ASSERT_EQ(r.code, 0) << r.out;
  // Compares the whole file: header, one line per new area and tear line, with nothing from the
  // files report.
  EXPECT_EQ(Slurp(tmp_ / "areas.txt"),
            "New file echoes:\nNEWECHO.ONE          from 2:5020/1.0\n--- Corvelline/D16\n");
  EXPECT_FALSE(fs::exists(tmp_ / "corvel.ann"));
  EXPECT_NE(r.out.find("Making announce(s)..."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Well done."), std::string::npos) << r.out;
}

// Under -Q with standard output thrown away, as from cron: the reason and
// how the run ended reach standard error and the log, and nothing is
// cleared.
TEST_F(AnnounceScenario, TemplateFaultsReachStandardErrorAndNothingIsCleared) {
  // Stored once for both cases, since neither may clear the data; the second case would fail if
  // the first did. Having files and new areas in the data makes both reports run and fail.
  StoreAll(Records());
  const std::string data = Slurp(tmp_ / "corvel.ann");
  const std::string failed =
      "ERROR! Failed: announcement of new files, announcement of new file echoes\n";
  // annarea.tpl is never written here, so its message is expected in both cases. The err texts are
  // compared whole, which also fixes the order: the files report's fault, the areas report's
  // fault, then the summary.
  const struct {
    const char* name;
    std::string tpl;  // annfile.tpl; "" = none
    std::string err;
  } cases[] = {
      {"missing", "",
       "ERROR! Cannot open template " + (tmp_ / "tpl/annfile.tpl") +
           "\nERROR! Cannot open template " + (tmp_ / "tpl/annarea.tpl") + "\n" + failed},
      {"faulty", "AREAPATH ECHO TEXT " + (tmp_ / "ann.txt") + "\nFROMADDR 0:0/0\n",
       "ERROR in template " + (tmp_ / "tpl/annfile.tpl") +
           ", line 2:\ninvalid address\nERROR! Cannot open template " + (tmp_ / "tpl/annarea.tpl") +
           "\n" + failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(tmp_ / "tpl/annfile.tpl");
    if (!c.tpl.empty()) tmp_.Put("tpl/annfile.tpl", c.tpl);
    // Keeps the two streams apart, so that the test can demand an empty standard output while the
    // messages arrive on standard error.
    const SplitOutcome r =
        RunSplit(tmp_.path(), std::string(CORVEL_BIN_DIR) + "/corvel", {"report", "-q"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Slurp(tmp_ / "corvel.ann"), data);
    const std::string log = Slurp(tmp_ / "corvel.log");
    // The log ends in a newline, so the search starts one character before it and finds the end of
    // the previous line. The 19 skips that newline and the 18 characters ahead of "MAIN: ". If the
    // log had one line, npos + 19 would wrap to 18, the same place in that line.
    EXPECT_EQ(log.substr(log.rfind('\n', log.size() - 2) + 19), "MAIN: " + failed);
    EXPECT_EQ(log.find("Well done."), std::string::npos);
  }
}

// The sample node of examples/ tosses its sample inbound with -a: the files
// stored in echoes with +A are announced through its annfile.tpl.
TEST(AnnounceSampleNode, TossWithAnnouncementUsesTheSampleTemplates) {
  TempDir tmp;
  const std::string src = CORVEL_SOURCE_DIR;
  // Works on a copy, because tossing changes the node's directories and must not touch the source
  // tree.
  fs::copy(src + "/examples/node", tmp / "node", fs::copy_options::recursive);
  const std::string node = tmp / "node";
  for (const char* d :
       {"inbound/second", "outbound", "ticout", "filesout", "delayed", "flags", "badtic", "dupes",
        "duperec", "netmail", "filebase/NODELIST", "filebase/SOFTDIST"}) {
    fs::create_directories(node + "/" + d);
  }
  // The loop above has already made inbound, so the copy puts the sample files straight into it,
  // beside second.
  fs::copy(src + "/examples/inbound", node + "/inbound", fs::copy_options::recursive);
  const Outcome r = RunIn(node, std::string(CORVEL_BIN_DIR) + "/corvel", {"toss", "-a"});
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string ann = Slurp(node + "/announce.txt");
  // Pieces that span a newline also check that the description directly follows its file. The
  // total is 103 + 289 = 392 bytes.
  for (const char* line :
       {"Area NODELIST - Nodelists and differences\n",
        "NODELIST.123, 103 bytes\n                      Nodelist for day 123\n",
        "                      Replaces: NODELIST.*\n",
        "TOOL10.ZIP, 289 bytes\n                      Tool v1.0 - makes demos look good\n",
        "                      Freeware, see tool.txt\n", "Total: 2 file(s), 392 bytes\n",
        " * Origin: Corvelline sample node (2:5020/1000.0)\n"}) {
    EXPECT_NE(ann.find(line), std::string::npos) << line << "\n" << ann;
  }
  // The same run stores the records and announces them, so none may be left over.
  EXPECT_FALSE(fs::exists(node + "/corvel.ann"));
  EXPECT_NE(r.out.find("Making announce(s)..."), std::string::npos) << r.out;
}

}  // namespace
}  // namespace corvel
