/*
 * Checks the helpers used when received files are tossed: turning echo tags into short directory
 * names, choosing a directory that no other echo has, building the summary, error and request
 * texts, and computing a file's checksum. Most tests run a helper over literal inputs and compare
 * the exact result, so a change of spacing or wording in those texts fails here. The received-file
 * test works on real files in a temporary directory.
 */
#include "files/toss.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/fileops.h"
#include "files/toss_echo.h"
#include "files/toss_run.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

TEST(EchoDirNameTest, TagsBecomeShortUpperCaseNamesInsideTheBase) {
  struct Case {
    std::string tag;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"NODELIST", "NODELIST"},
      {"fsx_info", "FSX_INFO"},
      {"GENERAL_FILES", "GENERAL_.FIL"},   // cut to 8, a dot and 3
      {"NODELIST.DAILY", "NODELIST.DAI"},  // the ninth character '_' becomes the dot
      {"A.B.C", "A_B_C"},
      {"..", "__"},
      {"X/../../ETC", "X_______.ETC"},  // no separator survives
      {"%HOME%", "_HOME_"},
      {"C:\\EVIL", "C__EVIL"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EchoDirName(c.tag), c.name) << c.tag;
  }
}

// The number takes the place of the last characters of a full extension, so 12 turns MES into M12
// and 123 leaves nothing of it. An extension with room to spare is lengthened (D becomes D1), and
// a name without one gets the number as its extension.
TEST(EchoDirNameTest, NumberedNamesKeepTheShortShape) {
  struct Case {
    std::string name;
    int n;
    std::string numbered;
  };
  const std::vector<Case> cases = {
      {"AMIGA_GA.MES", 1, "AMIGA_GA.ME1"},
      {"AMIGA_GA.MES", 12, "AMIGA_GA.M12"},
      {"AMIGA_GA.MES", 123, "AMIGA_GA.123"},
      {"NODELIST.D", 1, "NODELIST.D1"},
      {"A_B", 2, "A_B.2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberedDirName(c.name, c.n), c.numbered) << c.name << " " << c.n;
  }
}

TEST(EchoDirNameTest, UniqueDirectoryAvoidsEveryEchoDirectory) {
  TAreasCollection areas;
  FileEcho a;
  a.Tag = "AMIGA_GAMES";
  a.Directory = "/base/AMIGA_GA.MES/";
  areas.Insert(a);
  FileEcho b;
  b.Tag = "OTHER";
  b.Directory = "/base/amiga_ga.me1";  // found without regard to case
  areas.Insert(b);
  // AMIGA_GA.MES belongs to the first echo and ME1 to the second, despite its lower case and
  // missing final slash, so ME2 is the first free name. The last call shows that the same name
  // under another base does not collide.
  EXPECT_EQ(UniqueEchoDirectory("/base/", "AMIGA_GA.MES", areas), "/base/AMIGA_GA.ME2/");
  EXPECT_EQ(UniqueEchoDirectory("/base/", "NODELIST", areas), "/base/NODELIST/");
  EXPECT_EQ(UniqueEchoDirectory("/elsewhere/", "AMIGA_GA.MES", areas), "/elsewhere/AMIGA_GA.MES/");
}

TEST(TossSummaryTest, NumbersAreNeverCut) {
  TossTotals t;
  t.Files = 3;
  t.Bad = 12345;
  t.Exported = 10200;
  t.Stored = 7;
  t.Bytes = 2048;
  const std::vector<std::string> lines = SummaryLines(t, 1);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "    Bundles: 0        Files: 3           Bad: 12345          Dupes: 0   ");
  EXPECT_EQ(lines[1], "Passthrough: 0       Stored: 7      Exported: 10200  Areas created: 0   ");
  // The second argument is the time in seconds: 3 files in 1 second give 3.00, and 2048 bytes
  // divided by 1024 give 2.00.
  EXPECT_EQ(lines[2], " Secs spent: 1        Speed: 3.00 file(s)/sec, 2.00 kbyte(s)/sec");
}

TEST(EchoDirNameTest, OnlyTagsThatSurviveTheDefinitionsFileAreCreatable) {
  EXPECT_TRUE(IsCreatableTag("GENERAL_FILES"));
  EXPECT_TRUE(IsCreatableTag("[HNET]"));
  EXPECT_FALSE(IsCreatableTag(""));
  EXPECT_FALSE(IsCreatableTag("%PATH%"));
  EXPECT_FALSE(IsCreatableTag(std::string("A\x01", 2)));
  EXPECT_FALSE(IsCreatableTag("A;B"));
  EXPECT_FALSE(IsCreatableTag("A B"));
  EXPECT_FALSE(IsCreatableTag("A\tB"));
}

TEST(TossFieldsTest, EmptyLinesAtTheEndOfALongDescriptionBecomeOneLineEnd) {
  EXPECT_EQ(CutEmptyTail("a\rb\r\r\r"), "a\rb\r");
  EXPECT_EQ(CutEmptyTail("a\r\rb\r"), "a\r\rb\r");  // inner empty lines stay
  EXPECT_EQ(CutEmptyTail("a"), "a");
  EXPECT_EQ(CutEmptyTail("\r\r"), "\r");
}

TEST(TossFieldsTest, UnlinkRequestNamesTheEchoAndTheProgram) {
  EXPECT_EQ(UnlinkRequestText("TRANSIT"), "-TRANSIT\r\r--- Corvelline/D16 v2.14.57\r");
}

TEST(ReceivedFileTest, OpensRegularFilesOnlyAndComputesTheCrcOnce) {
  TempDir tmp;
  tmp.Put("FILE.ZIP", "123456789");
  tmp.Put("dir/x", "");
  ReceivedFile f;
  EXPECT_FALSE(f.Open(tmp / "missing"));
  EXPECT_FALSE(f.Open(tmp / "dir"));
  ASSERT_TRUE(f.Open(tmp / "FILE.ZIP"));
  EXPECT_EQ(f.size, 9u);
  // Opening alone must not compute the checksum; it is left until somebody asks for it.
  EXPECT_FALSE(f.HasCrc());
  EXPECT_EQ(f.ComputeCrc(), 0xCBF43926u);  // the CRC-32 check value
  // The content changes on disk after the first computation, so the second call passes only if it
  // returns the remembered value.
  tmp.Put("FILE.ZIP", "changed afterwards");
  EXPECT_EQ(f.ComputeCrc(), 0xCBF43926u);
}

TEST(TossFieldsTest, FileErrorTextsKeepTheirShapes) {
  struct Case {
    FileError error;
    std::string code, text;
  };
  // OfResult splits a packed result: 7 + 18 * 256 = 4615 has 7 in its low byte and 18 above it. It
  // prints both parts even for 0, while an error built straight from a number prints that number
  // alone.
  const Case cases[] = {
      {FileError::OfResult(7 + 18 * 256), "7 code 18", "error 7 code 18"},
      {FileError::OfResult(0), "0 code 0", "error 0 code 0"},
      {FileError{ENOSPC}, std::to_string(ENOSPC), "error " + std::to_string(ENOSPC)},
      {FileError{-4}, "-4", "error -4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.CodeText(), c.code);
    EXPECT_EQ(c.error.Text(), c.text);
  }
  EXPECT_EQ(FileError{EACCES}.TextWithReason(),
            "error " + std::to_string(EACCES) + " (Permission denied)");
}

}  // namespace
}  // namespace corvel
