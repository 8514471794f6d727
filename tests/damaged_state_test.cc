// Damaged statistics and announcement data met by every command that reads
// them: the file as it was is kept beside itself, an error line says where,
// the run goes on with what could be read and ends with exit code 1 and its
// name in the last line, and the next run is clean.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/test_temp_dir.h"
#include "scenario_support.h"
#include "store/anndata.h"
#include "store/statdata.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// A node that can run every command: an echo with +A and a link, templates.
class DamagedNode : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"in", "out", "tics", "files", "delayed", "flags", "bad", "dupes",
                          "duperec", "netmail", "base/NODELIST", "tpl", "src"}) {
      fs::create_directories(tmp_ / d);
    }
    tmp_.Put("corvel.cfg",
             MainConfig(tmp_.path(), "2:5020/1000") + "TemplateDir " + (tmp_ / "tpl") + "\n");
    tmp_.Put("nodes.cfg", "NodeDef DEFAULT\nEndNodeDef\n" + NodeDefText("2:5020/2", "DOWN"));
    tmp_.Put("areas.cfg", "FileEcho NODELIST\n Directory " + (tmp_ / "base/NODELIST") +
                              "\n Downlinks 2:5020/2\n Flags +A\nEndFileEcho\n");
    tmp_.Put("compress.cfg", "; none\n");
    tmp_.Put("killfile.cfg", "Complete.\n");
    tmp_.Put("tpl/stat.tpl",
             "AREAPATH ECHO TEXT " + (tmp_ / "stat.txt") +
                 "\nSTATISTICS AREASBYFILES NODESBYFILES\n"
                 "AREASBYFILESSTRINGS\n&A in &I\n;\nNODESBYFILESSTRINGS\n&N in &I\n;\n"
                 "MESSAGEFOOTER\n--- end\n");
    tmp_.Put("tpl/notify.tpl", "SUBJECT Echoes\n&T\n#AREAS\n");
    // &N &K prints as name and description, which is why the tests look for lines such as "A.ZIP
    // first" in ann.txt.
    tmp_.Put("tpl/annfile.tpl",
             "AREAPATH ECHO TEXT " + (tmp_ / "ann.txt") + "\nFILESTRINGS\n&N &K\n;\nCOMPLETE.\n");
    tmp_.Put("tpl/annarea.tpl", "AREAPATH ECHO TEXT " + (tmp_ / "ann.txt") +
                                    "\nCREATESTRINGS\nnew &N\n;\nCOMPLETE.\n");
    // These are 15 bytes, the size that the log line of send is checked for.
    tmp_.Put("src/NEWS.TXT", "news of the day");
  }

  // Puts -C with the full path before the command's own words and runs in tmp_, where src/NEWS.TXT
  // is found.
  Outcome Corvel(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-C" + (tmp_ / "corvel.cfg")};
    all.insert(all.end(), args.begin(), args.end());
    return RunIn(tmp_.path(), std::string(CORVEL_BIN_DIR) + "/corvel", all);
  }
  // Gives the last line without its stamp of 18 characters and without the newline. The log must
  // end in a newline and its last line must hold a stamp.
  std::string LastLogLine() {
    const std::string log = Slurp(tmp_ / "corvel.log");
    const size_t end = log.size() - 1;
    // With the newline before the last line at 100 and the final one at 126, the text starts at
    // 100 + 1 + 18 = 119 and is 126 - 100 - 19 = 7 characters long. A log of one line works too:
    // rfind gives npos, and npos + 1 wraps to 0.
    return log.substr(log.rfind('\n', end - 1) + 1 + 18, end - log.rfind('\n', end - 1) - 19);
  }

  TempDir tmp_;
};

// Two links and two echoes, one of each absent from the node's configuration (2:5020/9 and
// OLDECHO), so the record counts below cover such leftovers as well.
Statistics Counted() {
  Statistics s;
  CountAreaStat(s, "NODELIST", StatEvent::kIn, 3000);
  CountAreaStat(s, "OLDECHO", StatEvent::kOut, 70);
  CountNodeStat(s, "2:5020/2", StatEvent::kIn, 3000);
  CountNodeStat(s, "2:5020/9", StatEvent::kOut, 70);
  return s;
}

const std::vector<std::vector<std::string>>& Commands() {
  static const std::vector<std::vector<std::string>> commands = {
      {"toss"},
      {"fmgr"},
      {"stat", "-N"},
      {"notify"},
      {"send", "src/NEWS.TXT", "NODELIST", "-D", "News"},
  };
  return commands;
}

TEST_F(DamagedNode, DamagedStatisticsAreKeptAsideAndWhatWasReadGoesOn) {
  const std::string whole = EncodeStatistics(Counted());
  // The link records start at offset 8, after a four-byte count at offset 4; the first 48 bytes
  // from there are one record.
  const std::string node = whole.substr(8, 48);
  // Links come first in the data, then echoes. Losing the last 5 bytes spoils only the last echo,
  // which leaves 2 links and 1 echo. The third case raises the link count from 2 to 3 and puts a
  // copy of the first link in front; the copy is not counted, so 2 and 2 remain. Its count needs
  // an explicit length because the literal holds NULs.
  const struct {
    const char* name;
    std::string data;
    size_t nodes, areas;  // records read in full
  } kinds[] = {
      {"cut inside the last echo", whole.substr(0, whole.size() - 5), 2, 1},
      {"bytes after the last record", whole + "trailing", 2, 2},
      {"a link given twice",
       whole.substr(0, 4) + std::string("\x03\0\0\0", 4) + node + whole.substr(8), 2, 2},
  };
  const std::string stt = tmp_ / "corvel.stt";
  for (const auto& kind : kinds) {
    for (const std::vector<std::string>& command : Commands()) {
      SCOPED_TRACE(std::string(kind.name) + ", " + command[0]);
      // A .bad file left by the round before could take the name expected here, and the log would
      // carry older lines.
      fs::remove(stt + ".bad");
      fs::remove(tmp_ / "corvel.log");
      tmp_.Put("corvel.stt", kind.data);
      Outcome r = Corvel(command);
      EXPECT_EQ(r.code, 1) << r.out;
      const std::string kept = "reading of " + stt + " (damaged, kept as " + stt + ".bad)";
      EXPECT_NE(r.out.find("ERROR! Statistics data file " + stt + " is damaged, kept as " + stt +
                           ".bad; going on with the " + std::to_string(kind.nodes) + " link and " +
                           std::to_string(kind.areas) + " echo records read in full"),
                std::string::npos)
          << r.out;
      EXPECT_EQ(LastLogLine(), "MAIN: ERROR! Failed: " + kept);
      EXPECT_EQ(r.out.find("Well done."), std::string::npos);
      EXPECT_EQ(Slurp(stt + ".bad"), kind.data);
      if (command[0] == "send") {
        EXPECT_NE(r.out.find("Sending file: NEWS.TXT, Size: 15, Area: NODELIST"), std::string::npos)
            << r.out;
      }
      // The file now holds the records read in full and what the run added.
      Statistics after;
      ASSERT_TRUE(LoadStatistics(stt, &after));
      EXPECT_GE(after.Nodes.size(), kind.nodes);
      EXPECT_EQ(after.Nodes.count(FtnAddress{2, 5020, 2, 0}), 1u);
      // Counted() put in one received file. Adding up both copies of the link given twice would
      // make it 2.
      EXPECT_EQ(after.Nodes.at(FtnAddress{2, 5020, 2, 0}).FilesIn, 1u);
      // The next run is clean.
      r = Corvel(command[0] == "send" ? std::vector<std::string>{"toss"} : command);
      EXPECT_EQ(r.code, 0) << r.out;
      EXPECT_EQ(r.out.find("damaged"), std::string::npos) << r.out;
      EXPECT_FALSE(fs::exists(stt + ".bad.1"));
    }
  }
}

// A statistics file that cannot be read at all is never written over.
TEST_F(DamagedNode, StatisticsThatCannotBeReadAreLeftAlone) {
  const std::string stt = tmp_ / "corvel.stt";
  // A directory under the file's name makes reading fail even for root, whom file modes would not
  // stop; 21 is EISDIR on Linux.
  fs::create_directories(stt);
  // Still being there after each command shows that nothing took the directory's place, so the
  // commands need no clean-up between them.
  tmp_.Put("corvel.stt/inside", "kept");
  for (const std::vector<std::string>& command : Commands()) {
    SCOPED_TRACE(command[0]);
    const Outcome r = Corvel(command);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("ERROR! Cannot read statistics data file " + stt +
                         ", error 21 (Is a directory); it is not written in this run"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("ERROR! Failed: reading of " + stt), std::string::npos) << r.out;
    EXPECT_EQ(Slurp(stt + "/inside"), "kept");
  }
}

AnnounceRecord FileRecord(const std::string& name, const std::string& desc) {
  AnnounceRecord r;
  r.AreaTag = "NODELIST";
  r.FileName = name;
  r.Desc = desc;
  r.Size = 10;
  r.Origin = "2:5020/1.0";
  return r;
}

TEST_F(DamagedNode, DamagedAnnouncementsAreKeptAsideAndEveryGoodRecordAnnounced) {
  // The length is given because the last byte is a NUL, which would otherwise be dropped.
  const std::string header("\x02\x0E\x39\x00", 4);
  const std::string a = EncodeAnnounceRecord(FileRecord("A.ZIP", "first"));
  const std::string b = EncodeAnnounceRecord(FileRecord("B.ZIP", "second"));
  // In each case a whole record of B.ZIP follows the damage, so finding it announced proves that
  // reading picks up again behind the bad bytes instead of stopping there.
  const struct {
    const char* name;
    std::string data;
  } kinds[] = {
      {"garbage between records", header + a + "garbage" + b},
      {"a record cut short", header + a + b.substr(0, 30) + b},
      {"a run of NULs", header + a + std::string(40, '\0') + b},
  };
  // Each of these announces within the same run, so ann.txt can be checked straight after it.
  const std::vector<std::vector<std::string>> commands = {
      {"report"},
      {"toss", "-a"},
      {"send", "src/NEWS.TXT", "NODELIST", "-D", "News", "-A"},
  };
  const std::string ann = tmp_ / "corvel.ann";
  for (const auto& kind : kinds) {
    for (const std::vector<std::string>& command : commands) {
      SCOPED_TRACE(std::string(kind.name) + ", " + command[0]);
      fs::remove(ann + ".bad");
      // Lines from the round before would satisfy the checks for A.ZIP and B.ZIP even if this run
      // announced nothing.
      fs::remove(tmp_ / "ann.txt");
      tmp_.Put("corvel.ann", kind.data);
      Outcome r = Corvel(command);
      EXPECT_EQ(r.code, 1) << r.out;
      EXPECT_NE(r.out.find("ERROR! Announce data file " + ann + " is damaged, kept as " + ann +
                           ".bad; going on with the "),
                std::string::npos)
          << r.out;
      EXPECT_NE(
          r.out.find("ERROR! Failed: reading of " + ann + " (damaged, kept as " + ann + ".bad)"),
          std::string::npos)
          << r.out;
      // As it was when read: SEND has stored its record by then.
      EXPECT_EQ(Slurp(ann + ".bad").rfind(kind.data, 0), 0u);
      const std::string text = Slurp(tmp_ / "ann.txt");
      EXPECT_NE(text.find("A.ZIP first\n"), std::string::npos) << text;
      EXPECT_NE(text.find("B.ZIP second\n"), std::string::npos) << text;
      if (command[0] == "send") {
        EXPECT_NE(text.find("NEWS.TXT News\n"), std::string::npos) << text;
      }
      // With its records announced the data file is gone, so the next run starts without it.
      EXPECT_FALSE(fs::exists(ann));
      // The next run is clean, and a file stored now is announced.
      r = Corvel({"send", "src/NEWS.TXT", "NODELIST", "-D", "Later", "-A"});
      EXPECT_EQ(r.code, 0) << r.out;
      // "Later" sets this line apart from the "News" that the first send left in ann.txt.
      EXPECT_NE(Slurp(tmp_ / "ann.txt").find("NEWS.TXT Later\n"), std::string::npos);
      EXPECT_FALSE(fs::exists(ann + ".bad.1"));
    }
  }
}

}  // namespace
}  // namespace corvel
