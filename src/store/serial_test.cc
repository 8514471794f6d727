#include "store/serial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/dates.h"
#include "core/test_clock.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kNow = 0x65A1B2C3;  // 2024-01-12

std::string Hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

class SerialTest : public testing::Test {
 protected:
  void SetUp() override {
    clock_.now = kNow;
    SetEnvForTesting(&clock_);
  }
  void TearDown() override { SetEnvForTesting(nullptr); }
  std::string NextSerial() { return corvel::NextSerial(state_, seq_file_); }

  TempDir tmp_;
  const std::string seq_ = tmp_ / "MSGIDseq";
  FixedClockEnv clock_;
  SerialState state_;
  std::string seq_file_ = seq_;
  std::string tic_extension_ = ".tic";
};

TEST_F(SerialTest, BlocksAreReservedInTheSequenceFile) {
  ASSERT_EQ(NowEpoch(), static_cast<int32_t>(kNow));
  // No file: the first block of ten starts at the clock.
  for (uint32_t i = 1; i <= 10; ++i) {
    EXPECT_EQ(NextSerial(), Hex8(kNow + i));
    EXPECT_EQ(Slurp(seq_), Hex8(kNow + 10) + "\r\n");
  }
  // The block is used up; the clock has not moved, so the next one starts
  // after the stored limit, and it is twice as large.
  EXPECT_EQ(NextSerial(), Hex8(kNow + 12));
  EXPECT_EQ(Slurp(seq_), Hex8(kNow + 31) + "\r\n");
  for (uint32_t i = 13; i <= 31; ++i) EXPECT_EQ(NextSerial(), Hex8(kNow + i));
  EXPECT_EQ(Slurp(seq_), Hex8(kNow + 31) + "\r\n");
  EXPECT_EQ(NextSerial(), Hex8(kNow + 33));
  EXPECT_EQ(Slurp(seq_), Hex8(kNow + 72) + "\r\n");
}

TEST_F(SerialTest, BlocksDoubleUpToTheLargestAndSerialsOnlyGrow) {
  // Every stored limit covers the serials handed out before the next one is
  // stored; its steps show the block sizes: 10, 20, 40, ... up to the cap.
  std::vector<uint32_t> blocks;
  uint32_t limit = kNow;
  std::string last;
  for (int i = 0; i < 40000; ++i) {
    const std::string serial = NextSerial();
    ASSERT_GT(serial, last);
    last = serial;
    const uint32_t stored = static_cast<uint32_t>(std::stoul(Slurp(seq_), nullptr, 16));
    ASSERT_LE(std::stoul(serial, nullptr, 16), stored);
    if (stored != limit) {
      blocks.push_back(stored - limit - (blocks.empty() ? 0 : 1));
      limit = stored;
    }
  }
  std::vector<uint32_t> expected;
  uint32_t total = 0;
  for (uint32_t b = kFirstSerialBlock; total < 40000; b = std::min(b * 2, kMaxSerialBlock)) {
    expected.push_back(b);
    total += b;
  }
  EXPECT_EQ(blocks, expected);
  EXPECT_EQ(blocks.back(), kMaxSerialBlock);
}

TEST_F(SerialTest, ARunStartsAfterTheStoredLimitOrAtTheClock) {
  struct Case {
    std::string file;  // contents; "<none>" for no file
    uint32_t first;
  };
  const Case cases[] = {
      {"<none>", kNow + 1},
      {Hex8(kNow + 500) + "\r\n", kNow + 502},      // an earlier run's block is ahead of us
      {Hex8(kNow - 500) + "\r\n", kNow + 1},        // the clock has passed it
      {Hex8(kNow) + "\r\n", kNow + 1},              // equal: the clock wins
      {"65A1B3B7\n", 0x65A1B3B7 + 2},               // upper case, LF only
      {"  " + Hex8(kNow + 7) + " junk", kNow + 9},  // leading blanks, trailing text
      {"", kNow + 1},
      {"garbage\r\n", kNow + 1},
      {"1" + Hex8(kNow + 500) + "\r\n", kNow + 1},  // does not fit in 32 bits
      {Hex8(kNow + 7) + "\r\n" + std::string(300, 'x') + "\r\n", kNow + 9},  // long: cut
      {"fffffff4\r\n", 0xfffffff6},  // the last block that fits
      {"fffffff5\r\n", kNow + 1},    // no room above: no wrap to 0, the clock
      {"ffffffff\r\n", kNow + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fs::remove(seq_);
    if (c.file != "<none>") tmp_.Put("MSGIDseq", c.file);
    state_ = SerialState();
    EXPECT_EQ(NextSerial(), Hex8(c.first));
    EXPECT_EQ(Slurp(seq_), Hex8(c.first + 9) + "\r\n");
  }
}

TEST_F(SerialTest, SerialsNeverGoBackAcrossRuns) {
  std::string last;
  for (int i = 0; i < 3; ++i) last = NextSerial();
  // A new run two seconds later, still inside the first run's block.
  state_ = SerialState();
  clock_.now = kNow + 2;
  const std::string first = NextSerial();
  EXPECT_EQ(first, Hex8(kNow + 12));
  EXPECT_GT(first, last);
  // A run long after the block starts at the clock again.
  state_ = SerialState();
  clock_.now = kNow + 3600;
  EXPECT_EQ(NextSerial(), Hex8(kNow + 3601));
}

TEST_F(SerialTest, SequenceFileThatCannotBeWrittenIsIgnored) {
  seq_file_ = tmp_ / "missing/MSGIDseq";
  EXPECT_EQ(NextSerial(), Hex8(kNow + 1));
  EXPECT_EQ(NextSerial(), Hex8(kNow + 2));
  EXPECT_FALSE(fs::exists(tmp_ / "missing"));
}

TEST_F(SerialTest, UniqueNamesSkipNamesTakenInTheTargetDirectory) {
  EXPECT_EQ(UniqueName(state_, seq_file_), "cv" + Hex8(kNow + 1).substr(2));
  EXPECT_EQ(TempFolderName(state_, seq_file_), Hex8(kNow + 2) + ".fld");

  // The next two names exist already, one of them in another case.
  tmp_.Put("tics/cv" + Hex8(kNow + 3).substr(2) + ".tic", "");
  std::string upper = "CV" + Hex8(kNow + 4).substr(2) + ".TIC";
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  tmp_.Put("tics/" + upper, "");
  EXPECT_EQ(UniqueTicName(state_, seq_file_, tmp_ / "tics", tic_extension_),
            "cv" + Hex8(kNow + 5).substr(2) + ".tic");

  tic_extension_ = ".tik";
  EXPECT_EQ(UniqueTicName(state_, seq_file_, tmp_ / "tics/", tic_extension_),
            "cv" + Hex8(kNow + 6).substr(2) + ".tik");
}

TEST_F(SerialTest, TemporaryFolderSkipsTakenNamesAndStopsOnOtherFailures) {
  fs::create_directories(tmp_ / ("store/" + Hex8(kNow + 1) + ".fld"));
  tmp_.Put("store/" + Hex8(kNow + 2) + ".FLD", "a file");
  std::string path;
  ASSERT_EQ(MakeTempFolder(state_, seq_file_, tmp_ / "store/", &path), 0);
  EXPECT_EQ(path, tmp_ / ("store/" + Hex8(kNow + 3) + ".fld/"));
  EXPECT_TRUE(fs::is_directory(path));

  // The directory spelt in another case: the folder goes into it.
  ASSERT_EQ(MakeTempFolder(state_, seq_file_, tmp_ / "STORE", &path), 0);
  EXPECT_EQ(path, tmp_ / ("STORE/" + Hex8(kNow + 4) + ".fld/"));
  EXPECT_TRUE(fs::is_directory(tmp_ / ("store/" + Hex8(kNow + 4) + ".fld")));
  EXPECT_EQ(ListNames(tmp_ / "store").size(), 4u);

  EXPECT_EQ(MakeTempFolder(state_, seq_file_, tmp_ / "nowhere", &path), ENOENT);
}

}  // namespace
}  // namespace corvel
