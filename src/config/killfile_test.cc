#include "config/killfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

const std::string kFixture =
    std::string(CORVEL_SOURCE_DIR) + "/src/config/testdata/killfile/killfile.cfg";

// Copies the list out through Count and At, so that it can be compared in one step, order
// included.
std::vector<std::string> Masks(const TActionCollection& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list.At(i));
  return out;
}

TEST(KillFileTest, LoadsMasksUpToComplete) {
  const fs::path dir = fs::path(testing::TempDir()) / "killfile_complete";
  fs::create_directories(dir);
  const std::string log_path = (dir / "corvel.log").string();
  // Removes a log left by an earlier run, whose lines could satisfy the search below.
  fs::remove(log_path);
  ASSERT_EQ(OpenLogFile(log_path), "");
  TActionCollection list;
  // This mask must be gone after the load, which shows that the list is cleared and not added to.
  list.Add("STALE");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(LoadKillFile(kFixture, &list, Logger("TOSS: ", false)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // quiet
  CloseLogFile();
  // Comments (";", "%", "*"), masks glued to the keyword (also by a tab) and
  // everything after Complete. add nothing; the first line after it is named.
  EXPECT_EQ(Masks(list), (std::vector<std::string>{"*.EXE", "*.COM", "*.BAT", "NOTE?.*"}));
  std::ifstream in(log_path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_NE(
      ss.str().find("TOSS: WARNING! Text after Complete. is not read: " + kFixture + ", line 14"),
      std::string::npos)
      << ss.str();
  fs::remove_all(dir);
}

TEST(KillFileTest, MatchesNamesInUpperCase) {
  TActionCollection list;
  ASSERT_TRUE(LoadKillFile(kFixture, &list));
  // '?' stands for one character, so NOTE?.* takes note1.txt but not notes1.txt. A mask covers the
  // whole name: *.COM does not take SETUP.COM.GZ, and EXE has no dot for *.EXE.
  const std::pair<const char*, bool> cases[] = {
      {"SETUP.COM", true}, {"readme.exe", true},    {"README.EXE", true}, {"run.Bat", true},
      {"note1.txt", true}, {"notes1.txt", false},   {"virus.arj", false}, {"file.lzh", false},
      {"doc.txt", false},  {"SETUP.COM.GZ", false}, {"EXE", false},
  };
  for (const auto& [name, killed] : cases) EXPECT_EQ(list.IsThere(name), killed) << name;
}

// A ";" after a mask starts no comment here: it and what follows become
// part of the mask. The first mask a name matches is the one named.
TEST(KillFileTest, SemicolonAfterAMaskIsPartOfIt) {
  const fs::path dir = fs::path(testing::TempDir()) / "killfile_semicolon";
  fs::create_directories(dir);
  const std::string path = (dir / "killfile.cfg").string();
  std::ofstream(path) << "KillFile: *.EXE ; viruses\nKillFile: *.SCR\nKillFile: *.*\n";
  TActionCollection list;
  ASSERT_TRUE(LoadKillFile(path, &list));
  EXPECT_EQ(Masks(list), (std::vector<std::string>{"*.EXE ; VIRUSES", "*.SCR", "*.*"}));
  EXPECT_EQ(list.MaskOf("evil.exe"), "*.*");
  EXPECT_EQ(list.MaskOf("show.scr"), "*.SCR");
  EXPECT_EQ(list.MaskOf("README"), "");
  fs::remove_all(dir);
}

TEST(KillFileTest, StarDotStarNeedsADot) {
  TActionCollection list;
  // The dot in the mask is an ordinary character, so a name without an extension does not match.
  list.Add("*.*");
  EXPECT_FALSE(list.IsThere("README"));
  EXPECT_TRUE(list.IsThere("read.me"));
}

TEST(KillFileTest, DebugLineIsLogged) {
  const fs::path dir = fs::path(testing::TempDir()) / "killfile_log";
  fs::create_directories(dir);
  const std::string log_path = (dir / "corvel.log").string();
  fs::remove(log_path);
  ASSERT_EQ(OpenLogFile(log_path), "");
  // IsThere writes its debug line at level 3. The level outlives this test, so it is put back to 0
  // below.
  SetLogLevel(3);
  TActionCollection list;
  list.IsThere("setup.com");
  SetLogLevel(0);
  CloseLogFile();
  std::ifstream in(log_path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_NE(ss.str().find("DEBUG: TActionCollection.IsThere( setup.com )"), std::string::npos)
      << ss.str();
  fs::remove_all(dir);
}

TEST(KillFileTest, ProblemsNameTheLinesWhoseMasksCannotMatch) {
  const std::string text =
      "; a comment KillFile: x\r\n"
      "KillFile: *.EXE\r\n"
      "KillFile: *.COM ; programs\n"
      "KillFile:*.BAT\n"
      "KillFile:\t*.PIF\n"
      "KillFile:\n"
      "Kill *.SCR\n"
      "viruses KillFile: *.VBS\n"
      "KillFile: *.DLL *.SYS\n"
      "\n"
      "Complete.\n"
      "\n"
      "KillFile: *.TMP\n";
  std::vector<std::string> found;
  for (const KillFileProblem& p : FindKillFileProblems(text)) {
    found.push_back(std::to_string(p.line) + ": " + p.text);
  }
  const std::vector<std::string> want = {
      "3: the mask *.COM ; PROGRAMS holds a ';', which is no comment here: it can never match",
      "4: no blank after KillFile:, so no mask is read from KILLFILE:*.BAT",
      "5: no blank after KillFile:, so no mask is read from KILLFILE:*.PIF",
      "6: KillFile: without a mask",
      "7: the line is not read: it holds no KillFile: keyword",
      "8: the line does not begin with KillFile:, so its mask KILLFILE: *.VBS can never match",
      "9: the mask *.DLL *.SYS holds a blank: the whole text is one mask, one mask a line",
      "13: Text after Complete. is not read",
  };
  EXPECT_EQ(found, want);
  // What the loader takes from the same lines agrees.
  const fs::path dir = fs::path(testing::TempDir()) / "killfile_problems";
  fs::create_directories(dir);
  std::ofstream((dir / "killfile.cfg").string(), std::ios::binary) << text;
  TActionCollection list;
  ASSERT_TRUE(LoadKillFile((dir / "killfile.cfg").string(), &list, Logger("", false)));
  EXPECT_EQ(Masks(list), (std::vector<std::string>{"*.EXE", "*.COM ; PROGRAMS", "KILLFILE: *.VBS",
                                                   "*.DLL *.SYS"}));
}

TEST(KillFileTest, MissingFileGivesNoList) {
  TActionCollection list;
  // Puts in a mask first, as an empty list afterwards would otherwise prove nothing.
  list.Add("*.EXE");
  EXPECT_FALSE(LoadKillFile(std::string(CORVEL_SOURCE_DIR) + "/no/such/killfile.cfg", &list));
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace
}  // namespace corvel
