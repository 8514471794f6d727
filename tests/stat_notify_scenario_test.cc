// STAT, NOTIFY and HELP runs of the main program on a small node: what the
// statistics file holds afterwards, and the messages as crashmail and
// jamnntpd read them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/dates.h"
#include "msg/msgfile.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"
#include "scenario_support.h"
#include "store/statdata.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// The counters behind kStatBody. Files in are 3 + 1 = 4, which gives 75.0% and 25.0%; both links
// together have 3100 bytes in, all from 2:5020/2. IDLE has dupes alone and must stay out of the
// report.
Statistics Counters() {
  Statistics s;
  AreaStat& a = FindAreaStat(s, "NODELIST");
  a.FilesIn = 3;
  a.BytesIn = 3000;
  a.FilesOut = 6;
  a.BytesOut = 6000;
  // The percent signs and the ampersand look like format and template codes, so the tag shows
  // whether the report prints it literally.
  AreaStat& b = FindAreaStat(s, "%S%N&T");  // a tag sent by an uplink
  b.FilesIn = 1;
  b.BytesIn = 100;
  FindAreaStat(s, "IDLE").FilesDupe = 2;
  NodeStat& n = FindNodeStat(s, "2:5020/2.0");
  n.FilesIn = 4;
  n.BytesIn = 3100;
  FindNodeStat(s, "2:463/7.0").FilesOut = 6;
  return s;
}

// StatTemplate replaces the %s by plain text search, so the other percent signs need no doubling.
// The number after a code is a field width: &A20 pads NODELIST to 20 characters, and the
// template's own space follows.
const char kStatTpl[] =
    "AREAPATH %s\n"
    "ATTRIBUTES PVT LOC\n"
    "PKTFROMADDR 2:5020/1\nPKTTOADDR 2:5020/2\nPKTAREA STATS\n"
    "TONAME Sysop\nTOADDR 2:5020/2\nSUBJECT Traffic\n"
    "STATISTICS AREASBYFILES NODESBYSIZE\n"
    "MESSAGEHEADER\nTraffic since &A\n;\n"
    "AREASBYFILESSTRINGS\nArea &A20 in &I (&P%) out &X (&R%)\n;\n"
    "AREASBYFILESFOOTER\n&C areas, &F in\n;\n"
    "NODESBYSIZESTRINGS\nLink &N20 in &I (&P%)\n;\n"
    "MESSAGEFOOTER\n--- &V\n * Origin: Test node (&E)\n;\nCOMPLETE.\n";

// A small node at 2:5020/1, built anew in a temporary directory for each test. Tests that run STAT
// write their template first through StatTemplate, and tests of NOTIFY and HELP write theirs
// directly. The partner programs then read the results, so the messages are checked by code other
// than the program's own.
class StatNotifyScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"out", "flags", "tpl", "netmail", "pkt"})
      fs::create_directories(dir_ / d);
    // The flags set up the choice that NOTIFY has to make: 2:5020/2 has +O, 2:5020/3 has +O taken
    // back by -O, and 2:463/7 has +P without +O.
    dir_.Put("nodes.cfg",
             "NodeDef DEFAULT\nEndNodeDef\n"
             "NodeDef 2:5020/2\n SysopName Down Sysop\n Flags +O +L\nEndNodeDef\n"
             "NodeDef 2:5020/3\n Flags +O -O +L\nEndNodeDef\n"
             "NodeDef 2:463/7\n SysopName Far Away\n Flags +P\nEndNodeDef\n");
    std::string areas;
    // Gives AREA101 to AREA130, all linked to 2:5020/2 alone. Thirty entries are enough to
    // overflow the 1500 set as MSGSIZE in the NOTIFY test.
    for (int i = 1; i <= 30; ++i) {
      areas += "FileEcho AREA" + std::to_string(100 + i) + "\n Description Area number " +
               std::to_string(i) + "\n Group A\n Downlinks 2:5020/2\nEndFileEcho\n";
    }
    dir_.Put("areas.cfg", areas);
    dir_.Put("compress.cfg", "; no archivers\n");
    dir_.Put("killfile.cfg", "; nothing killed\n");
    dir_.Put("corvel.cfg",
             "ADDRESS 2:5020/1\nOUTBOUND " + (dir_ / "out") + "\nFLAGSDIR " + (dir_ / "flags") +
                 "\nTEMPLATEDIR " + (dir_ / "tpl") + "\nNETMAILPATH OPUS " + (dir_ / "netmail") +
                 "\nLOGNAME " + (dir_ / "corvel.log") + "\nLOGLEVEL Full\nNODES " +
                 (dir_ / "nodes.cfg") + "\nAREAS " + (dir_ / "areas.cfg") + "\nCOMPRESS " +
                 (dir_ / "compress.cfg") + "\nKILLFILES " + (dir_ / "killfile.cfg") +
                 "\nSTATDATAPATH " + (dir_ / "corvel.stt") + "\nMSGIDSEQ " + (dir_ / "corvel.seq") +
                 "\nGROUP DEFAULT\nENDGROUP\n");
    // The encoded bytes are kept, not just the counters, so a test can prove that the file was not
    // rewritten with other content.
    initial_ = EncodeStatistics(Counters());
    dir_.Put("corvel.stt", initial_);
  }

  // No -C is passed: the run starts in dir_, where SetUp put corvel.cfg.
  Outcome Corvel(const std::vector<std::string>& args) {
    return RunIn(dir_.path(), std::string(CORVEL_BIN_DIR) + "/corvel", args);
  }
  Outcome Partner(const std::string& script, const std::vector<std::string>& args) {
    const std::string path = FindPartnerScript(script);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. With an empty path execv fails, the child exits with 127, and the caller's check for
    // code 0 stops the test.
    EXPECT_FALSE(path.empty()) << script << ": set CORVEL_PARTNERS";
    return RunIn("", path, args);
  }
  // areapath is the kind of area, its format and its path, such as "ECHO JAM " and a base name. It
  // takes the place of the first %s, the one after AREAPATH.
  void StatTemplate(const std::string& areapath) {
    std::string text = kStatTpl;
    text.replace(text.find("%s"), 2, areapath);
    dir_.Put("tpl/stat.tpl", text);
  }
  // Reads the file again on each call, so it shows what the last run left on disk. A failed load
  // is reported, but the test goes on.
  Statistics Saved() {
    Statistics s;
    EXPECT_TRUE(LoadStatistics(dir_ / "corvel.stt", &s));
    return s;
  }
  // Lists the folder anew on each call; paths gathered before a run do not include the messages it
  // creates.
  std::vector<std::string> Netmail() {
    std::vector<std::string> paths;
    for (const std::string& n : ListNames(dir_ / "netmail")) paths.push_back(dir_ / "netmail/" + n);
    return paths;
  }

  TempDir dir_;
  std::string initial_;  // the statistics file each test starts with
};

// Looks for each text anywhere in the output, in no particular order, so an entry may be just the
// beginning of a line.
void ExpectLines(const std::string& out, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

// The report as the partner scripts print it; the leading bar is theirs and is not in the
// template. Areas are ordered by files and links by bytes, yet 2:463/7.0 with 0 bytes comes before
// 2:5020/2.0 with 3100.
const std::vector<std::string> kStatBody = {
    "| Area NODELIST             in 3 (75.0%) out 6 (100.0%)",
    "| Area %S%N&T               in 1 (25.0%) out 0 (0.0%)",
    "| 2 areas, 4 in",
    "| Link 2:463/7.0            in 0 (0.0%)",
    "| Link 2:5020/2.0           in 3100 (100.0%)",
};

TEST_F(StatNotifyScenario, StatResetIsSavedAndCrashmailReadsTheNetmail) {
  StatTemplate("NET FTS " + (dir_ / "mail"));
  // The folder is made here because SetUp does not create it.
  fs::create_directories(dir_ / "mail");
  const Outcome r = Corvel({"stat", "-R"});
  ASSERT_EQ(r.code, 0) << r.out;
  ExpectLines(r.out, {"Creating statistics of areas by number of files",
                      "Creating statistics of systems by size of files", "Creating message(s)..."});
  // -R: the echo counters are gone, the link counters stay.
  const Statistics after = Saved();
  // Counters() holds three areas and two links; -R clears the first group, and the two links must
  // still be there.
  EXPECT_TRUE(after.Areas.empty());
  EXPECT_EQ(after.Nodes.size(), 2u);

  const std::vector<std::string> names = ListNames(dir_ / "mail");
  ASSERT_EQ(names.size(), 1u);
  const Outcome scan = Partner("msg_scan.sh", {"-b", dir_ / "mail/" + names[0]});
  ASSERT_EQ(scan.code, 0) << scan.out;
  ExpectLines(scan.out, {"EXPORTED 1 of 1",
                         "From: Corvelline (2:5020/1) To: Sysop (2:5020/2) Subject: Traffic"});
  ExpectLines(scan.out, kStatBody);
  // IDLE was in the file when the report was made, so its absence comes from having no files in or
  // out, not from the reset.
  EXPECT_EQ(scan.out.find("IDLE"), std::string::npos) << scan.out;

  // -RN on the next run: nothing is left, and a run after it has nothing to say.
  ASSERT_EQ(Corvel({"stat", "-RN", "-N"}).code, 0);
  EXPECT_TRUE(Saved().Nodes.empty());
  // Having nothing to report is not a failure, so the exit code is 0. The folder then holds two
  // messages, from the -R and -RN runs, and none from this one.
  const Outcome empty = Corvel({"stat"});
  EXPECT_EQ(empty.code, 0);
  ExpectLines(empty.out, {"There is no data to make a report!"});
  EXPECT_EQ(ListNames(dir_ / "mail").size(), 2u);
}

// Both runs go without a reset option, so the second still finds the full counters and the same
// kStatBody fits both formats.
TEST_F(StatNotifyScenario, StatIntoPacketAndJamBaseReadByPartners) {
  StatTemplate("ECHO PKT " + (dir_ / "pkt"));
  ASSERT_EQ(Corvel({"stat"}).code, 0);
  const std::vector<std::string> pkts = ListNames(dir_ / "pkt");
  ASSERT_EQ(pkts.size(), 1u);
  Outcome r = Partner("pkt_toss.sh", {"-b", dir_ / "pkt/" + pkts[0]});
  ASSERT_EQ(r.code, 0) << r.out;
  ExpectLines(r.out, {"AREA STATS (jam): 1 message(s)",
                      "From: Corvelline (2:5020/1) To: Sysop Subject: Traffic"});
  ExpectLines(r.out, kStatBody);

  // Replaces the packet template; the next run writes the same report to a JAM base.
  StatTemplate("ECHO JAM " + (dir_ / "stats"));
  ASSERT_EQ(Corvel({"stat"}).code, 0);
  r = Partner("jam_read.sh", {dir_ / "stats"});
  ASSERT_EQ(r.code, 0) << r.out;
  ExpectLines(r.out, {"ARTICLES 1", "From: Corvelline <2:5020/1.0>", "Subject: Traffic"});
  ExpectLines(r.out, kStatBody);
  // Neither run reset anything.
  EXPECT_EQ(Saved().Areas.size(), 3u);
}

// A reset may take effect only after the report is written. Each case asks for -RN and then fails,
// once for lack of a template and once because the target directory is missing.
TEST_F(StatNotifyScenario, StatFailuresKeepTheCountersAndEndWithTheirNames) {
  struct Case {
    std::string areapath;  // "" = no template
    std::string error;
  };
  const Case cases[] = {
      {"", "ERROR! Cannot parse STAT.TPL!"},
      {"ECHO TEXT " + (dir_ / "missing/stat.txt"), "ERROR! Cannot write to file "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Starts each case without a template, so the first one really has none.
    fs::remove(dir_ / "tpl/stat.tpl");
    if (!c.areapath.empty()) StatTemplate(c.areapath);
    const Outcome r = Corvel({"stat", "-RN"});
    EXPECT_EQ(r.code, 1) << r.out;
    ExpectLines(r.out, {c.error, "ERROR! Failed: statistics report"});
    EXPECT_EQ(r.out.find("Well done."), std::string::npos) << r.out;
    // A byte comparison, which would also catch a file rewritten with changed counters.
    EXPECT_EQ(Slurp(dir_ / "corvel.stt"), initial_);
    EXPECT_FALSE(fs::exists(dir_ / "corvel.stt.rpt"));
    const std::string log = Slurp(dir_ / "corvel.log");
    // Starting at size - 2 skips the final newline, so rfind stops at the one before the last
    // line. Adding 19 passes that newline and the 18 characters before the tag. If the log is a
    // single line, npos + 19 wraps round to 18, which is again the right place.
    EXPECT_EQ(log.substr(log.rfind('\n', log.size() - 2) + 19),
              "MAIN: ERROR! Failed: statistics report\n");
  }
}

TEST_F(StatNotifyScenario, NotifyAndHelpReadByCrashmail) {
  dir_.Put("tpl/notify.tpl",
           "SUBJECT Your echoes\nATTRIBUTES PVT K/S LOC\nMSGSIZE 1500\n"
           "Hello &T, you get &C echoes; passive &U, files in &Q.\n#AREAS\n--- &V\n");
  dir_.Put("tpl/help.tpl", "SUBJECT Help\nATTRIBUTES PVT LOC\nDear &T,\nsend %LIST to &K.\n");

  // Without masks: only 2:5020/2 (+O); its 30 echoes need two messages.
  Outcome r = Corvel({"notify"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.find("Created "), std::string::npos) << r.out;
  std::vector<std::string> args = {"-b"};
  for (const std::string& p : Netmail()) args.push_back(p);
  // The "-b" and two message paths make three arguments, so this checks that NOTIFY wrote exactly
  // two messages.
  ASSERT_EQ(args.size(), 3u);
  Outcome scan = Partner("msg_scan.sh", args);
  ASSERT_EQ(scan.code, 0) << scan.out;
  // The 4 in "files in 4" is the FilesIn that Counters() gives 2:5020/2.0, so the text also proves
  // that NOTIFY reads the statistics file.
  ExpectLines(
      scan.out,
      {"EXPORTED 2 of 2",
       "From: Corvelline (2:5020/1) To: Down Sysop (2:5020/2) Subject: Your echoes [1/2]",
       "From: Corvelline (2:5020/1) To: Down Sysop (2:5020/2) Subject: Your echoes [2/2]",
       "| Hello Down Sysop, you get 30 echoes; passive No, files in 4.",
       "| > AREA101                  A Area number 1",
       "| > AREA130                  A Area number 30", " Continuing list of areas in next msg...",
       " Continued list of areas from previous msg..."});
  // Clears the folder so that the next count covers the next run alone.
  for (const std::string& p : Netmail()) fs::remove(p);

  // A mask reaches the passive link without +O, never the one with -O.
  r = Corvel({"notify", "2:*", "-Q"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "");
  // With -Q nothing reaches the output, so the number is read from the log. The three are two
  // parts for 2:5020/2 and one message for 2:463/7.
  EXPECT_NE(Slurp(dir_ / "corvel.log").find("NTFY: Created 3 messages."), std::string::npos);
  EXPECT_EQ(Netmail().size(), 3u);
  for (const std::string& p : Netmail()) fs::remove(p);

  r = Corvel({"help", "2:463/*"});
  ASSERT_EQ(r.code, 0) << r.out;
  ExpectLines(r.out, {"Created help message to 2:463/7.0"});
  ASSERT_EQ(Netmail().size(), 1u);
  scan = Partner("msg_scan.sh", {"-b", Netmail()[0]});
  ASSERT_EQ(scan.code, 0) << scan.out;
  // %LIST must come through unchanged, while &T and &K in the same template are filled in.
  ExpectLines(scan.out, {"From: Corvelline (2:5020/1) To: Far Away (2:463/7) Subject: Help",
                         "| Dear Far Away,", "| send %LIST to 2:5020/1.0."});
  // The statistics file is not NOTIFY's or HELP's to write.
  EXPECT_EQ(Slurp(dir_ / "corvel.stt"), initial_);
}

// The sample node's templates after the toss of its sample inbound, as
// demo.sh lays it out.
TEST(SampleNodeScenario, TemplatesOfTheSampleNodeMakeReadableMessages) {
  const std::string examples = std::string(CORVEL_SOURCE_DIR) + "/examples";
  TempDir tmp;
  const std::string node = tmp / "node";
  fs::copy(examples + "/node", node, fs::copy_options::recursive);
  for (const char* d :
       {"inbound", "outbound", "ticout", "filesout", "delayed", "flags", "templates", "badtic",
        "dupes", "duperec", "netmail", "filebase/NODELIST", "filebase/SOFTDIST"}) {
    fs::create_directories(node + "/" + d);
  }
  fs::copy(examples + "/inbound", node + "/inbound", fs::copy_options::recursive);
  const std::string corvel = std::string(CORVEL_BIN_DIR) + "/corvel";
  // The toss has to come first: it fills the counters that STAT reports and NOTIFY shows.
  ASSERT_EQ(RunIn(node, corvel, {"toss", "-Q"}).code, 0);

  for (const char* command : {"stat", "notify", "help"}) {
    const Outcome r = RunIn(node, corvel, {command});
    EXPECT_EQ(r.code, 0) << command << "\n" << r.out;
  }
  // STAT to the sysop (2.msg, for this node: read here), NOTIFY to 2:5020/2
  // (+O) and HELP to 2:5020/2 (+L), which crashmail exports.
  const std::vector<std::string> names = ListNames(node + "/netmail");
  // The numbers follow the order of the commands above, so changing that order would change which
  // message is read below.
  ASSERT_EQ(names, (std::vector<std::string>{"2.msg", "3.msg", "4.msg"}));
  MsgHeader h;
  std::string text;
  ASSERT_TRUE(ReadMsgFile(node + "/netmail/2.msg", &h, &text));
  EXPECT_EQ(h.ToName, "Sysop");
  EXPECT_EQ(h.Subject, "File echo statistics");
  // Lines in a stored message end in a carriage return. One file of three in gives the 33.3, and
  // the link row shows the same total of 3. The version in the tear line is matched literally,
  // here and in the crashmail check, so both change with it.
  for (const char* row :
       {" NODELIST                            1   33.3        4   50.0        1\r",
        " 2:5020/1.0                          3  100.0        0    0.0        1\r",
        "--- Corvelline/D16 2.14.57\r * Origin: Corvelline sample node (2:5020/1000.0)\r"}) {
    EXPECT_NE(text.find(row), std::string::npos) << row << "\n" << text;
  }
  const Outcome scan = RunIn("", FindPartnerScript("msg_scan.sh"),
                             {"-b", node + "/netmail/3.msg", node + "/netmail/4.msg"});
  ASSERT_EQ(scan.code, 0) << scan.out;
  ExpectLines(scan.out,
              {"EXPORTED 2 of 2", "To: Downlink Sysop (2:5020/2) Subject: Your file echo settings",
               "To: Downlink Sysop (2:5020/2) Subject: How to use our file manager",
               "| > NODELIST                       A Nodelists and differences",
               "| Hello Downlink Sysop,", "| --- Corvelline/D16 2.14.57"});
}

// The sample node copied by a sysop with another address: nothing it posts
// names the sample's address, and a long file name is shown whole.
TEST(SampleNodeScenario, SampleTemplatesOnANodeWithAnotherAddress) {
  const std::string examples = std::string(CORVEL_SOURCE_DIR) + "/examples";
  TempDir tmp;
  const std::string node = tmp / "node";
  fs::copy(examples + "/node", node, fs::copy_options::recursive);
  for (const char* d :
       {"inbound/second", "outbound", "ticout", "filesout", "delayed", "flags", "badtic", "dupes",
        "duperec", "netmail", "filebase/NODELIST", "filebase/SOFTDIST", "upload"}) {
    fs::create_directories(node + "/" + d);
  }
  // Only these configuration files get the new address. The templates stay as copied, so a sample
  // address written into one of them would show up in what the node posts.
  for (const char* cfg : {"corvel.cfg", "nodes.cfg", "areas.cfg"}) {
    const std::string path = node + "/" + cfg;
    const std::string text = Slurp(path);
    // Removing the copy first makes the write create a new file, whatever permissions were copied
    // with the old one. The unnamed stream closes at the end of its statement, so the file is
    // complete before the program runs.
    fs::remove(path);
    std::ofstream(path, std::ios::binary) << ReplaceAll(text, "2:5020/1000", "2:5030/42");
  }
  const std::string long_name = "nodelist_archive_of_the_whole_year_2026.zip";
  // The text is 19 characters long, the size expected in announce.txt below.
  std::ofstream(node + "/upload/" + long_name, std::ios::binary) << "a year of nodelists";
  const std::string corvel = std::string(CORVEL_BIN_DIR) + "/corvel";
  Outcome r = RunIn(node, corvel,
                    {"send", "upload/" + long_name, "NODELIST", "-D", "The whole year", "-A"});
  ASSERT_EQ(r.code, 0) << r.out;
  for (const char* command : {"stat", "notify", "help"}) {
    r = RunIn(node, corvel, {command});
    EXPECT_EQ(r.code, 0) << command << "\n" << r.out;
  }
  // Collects the announcement and then each message's subject and text, so that one search at the
  // end covers everything the node wrote.
  std::string posted = Slurp(node + "/announce.txt");
  EXPECT_NE(posted.find(long_name + ", 19 bytes\n"), std::string::npos) << posted;
  const std::vector<std::string> names = ListNames(node + "/netmail");
  EXPECT_EQ(names.size(), 3u);
  for (const std::string& name : names) {
    MsgHeader h;
    std::string text;
    ASSERT_TRUE(ReadMsgFile(node + "/netmail/" + name, &h, &text));
    posted += h.Subject + "\n" + text;
    // The statistics go to the sysop: our own address.
    if (h.Subject == "File echo statistics") {
      EXPECT_EQ(h.DestNet, 5030);
      EXPECT_EQ(h.DestNode, 42);
    }
  }
  // The old address must be absent and the new one present; the second check shows that the
  // collected text does carry addresses, so the first is not met by empty text.
  EXPECT_EQ(posted.find("2:5020/1000"), std::string::npos) << posted;
  EXPECT_NE(posted.find("2:5030/42"), std::string::npos) << posted;
}

}  // namespace
}  // namespace corvel
