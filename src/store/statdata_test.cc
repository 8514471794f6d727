/*
 * Checks the statistics tables and their file format against images built by hand, byte by byte.
 * The small helpers below write integers, counter groups and a complete sample file without using
 * the encoder under test, so a layout mistake made alike in encoder and decoder still shows. The
 * fixture supplies a fixed clock, empty tables and a temporary directory to each test. The cases
 * go from the exact layout and record lookup through counting and old dates to cut and damaged
 * images.
 */
#include "store/statdata.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dates.h"
#include "core/test_clock.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

const int32_t kNow = DateToEpoch(DateTimeRec{2024, 3, 5, 7, 8, 10});

// The lowest byte comes first: LE(463, 2) gives CF 01, as 463 is 0x01CF.
std::string LE(uint64_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// Gives 40 bytes, 4 * 4 + 3 * 8, in the order the file holds them.
std::string Counters(uint32_t first, uint32_t fin, uint32_t fout, uint32_t fdupe, uint64_t bin,
                     uint64_t bout, uint64_t bdupe) {
  return LE(first, 4) + LE(fin, 4) + LE(fout, 4) + LE(fdupe, 4) + LE(bin, 8) + LE(bout, 8) +
         LE(bdupe, 8);
}

// The explicit length keeps the final zero byte, at which a plain C string would end after three
// characters.
const std::string kVersion("\x02\x0E\x39\x00", 4);

// Two links and two echoes, as the file holds them.
std::string SampleFile() {
  // The length byte and the tag are separate literals because a hex escape takes in every hex
  // digit after it: the F of FILES would become part of the number. The first BytesIn of the
  // second link needs more than 32 bits, so a counter cut to 4 bytes would be noticed.
  return kVersion + LE(2, 4) +                                //
         LE(2, 2) + LE(463, 2) + LE(1, 2) + LE(0, 2) +        //
         Counters(1000, 1, 2, 3, 100, 200, 300) +             //
         LE(2, 2) + LE(5020, 2) + LE(100, 2) + LE(7, 2) +     //
         Counters(2000, 4, 5, 6, 0x100000000ull, 500, 600) +  //
         LE(2, 4) +                                           //
         "\x05"
         "FILES" +
         Counters(3000, 7, 8, 9, 700, 800, 900) +  //
         "\x06"
         "NODIFF" +
         Counters(4000, 10, 11, 12, 1000, 1100, 1200);
}

class StatDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.now = kNow;
    SetEnvForTesting(&clock_);
  }
  // The environment pointer is reset before clock_ is destroyed, so it never points at a dead
  // object.
  void TearDown() override { SetEnvForTesting(nullptr); }
  FixedClockEnv clock_;
  Statistics stats_;
  TempDir tmp_;
};

TEST_F(StatDataTest, LoadsAndSavesTheExactLayout) {
  tmp_.Put("corvel.stt", SampleFile());
  ASSERT_TRUE(LoadStatistics(tmp_ / "corvel.stt", &stats_));
  ASSERT_EQ(stats_.Nodes.size(), 2u);
  ASSERT_EQ(stats_.Areas.size(), 2u);
  // 2:463/1 comes before 2:5020/100.7 in address order, so the first entry is the first sample
  // record.
  const NodeStat& n = stats_.Nodes.begin()->second;
  EXPECT_EQ(n.Net, 463);
  EXPECT_EQ(n.FirstSeen, 1000);
  EXPECT_EQ(n.FilesDupe, 3u);
  EXPECT_EQ(n.BytesDupe, 300);
  const NodeStat& p = FindNodeStat(stats_, "2:5020/100.7");
  EXPECT_EQ(p.FirstSeen, 2000);
  EXPECT_EQ(p.BytesIn, 0x100000000ll);
  const AreaStat& a = FindAreaStat(stats_, "NODIFF");
  EXPECT_EQ(a.FilesOut, 11u);
  EXPECT_EQ(a.BytesOut, 1100);
  EXPECT_EQ(stats_.Nodes.size(), 2u);  // found, not created
  EXPECT_EQ(stats_.Areas.size(), 2u);

  ASSERT_TRUE(SaveStatistics(tmp_ / "saved.stt", stats_));
  // Byte equality can hold because the sample already lists links and echoes in map order.
  EXPECT_EQ(Slurp(tmp_ / "saved.stt"), SampleFile());
}

TEST_F(StatDataTest, TablesAreSortedWhateverTheFileOrder) {
  // Links and echoes stored out of order come back sorted.
  const std::string file = kVersion + LE(3, 4) +  //
                           LE(2, 2) + LE(5020, 2) + LE(100, 2) + LE(0, 2) +
                           Counters(0, 0, 0, 0, 0, 0, 0) + LE(1, 2) + LE(9999, 2) + LE(1, 2) +
                           LE(0, 2) + Counters(0, 0, 0, 0, 0, 0, 0) + LE(2, 2) + LE(463, 2) +
                           LE(1, 2) + LE(0, 2) + Counters(0, 0, 0, 0, 0, 0, 0) + LE(2, 4) +
                           "\x01Z" + Counters(0, 0, 0, 0, 0, 0, 0) +
                           "\x02"
                           "AB" +
                           Counters(0, 0, 0, 0, 0, 0, 0);
  ASSERT_TRUE(DecodeStatistics(file, &stats_));
  std::vector<std::string> order;
  for (const auto& [key, n] : stats_.Nodes) {
    order.push_back(std::to_string(n.Zone) + ":" + std::to_string(n.Net));
  }
  // Zone counts before net: 1:9999 comes first although its net is the largest.
  EXPECT_EQ(order, (std::vector<std::string>{"1:9999", "2:463", "2:5020"}));
  ASSERT_EQ(stats_.Areas.size(), 2u);
  EXPECT_EQ(stats_.Areas.begin()->second.AreaTag, "AB");
}

TEST_F(StatDataTest, FindCreatesRecordsOnce) {
  AreaStat& a = FindAreaStat(stats_, "fsx_info");
  EXPECT_EQ(a.AreaTag, "FSX_INFO");
  EXPECT_EQ(a.FirstSeen, kNow);
  EXPECT_EQ(a.FilesIn, 0u);
  // With the clock moved on, a second lookup that reset the date or made a new record would show
  // in the checks below.
  clock_.now = kNow + 60;
  // Comparing addresses proves that it is the same record and not an equal copy.
  EXPECT_EQ(&FindAreaStat(stats_, "FSX_INFO"), &a);  // the upper-cased key finds it
  EXPECT_EQ(a.FirstSeen, kNow);

  EXPECT_EQ(FindAreaStat(stats_, std::string(60, 'x')).AreaTag, std::string(kMaxStatTag, 'X'));

  NodeStat& n = FindNodeStat(stats_, "2:5020/100.3");
  EXPECT_EQ(n.Zone, 2);
  EXPECT_EQ(n.Net, 5020);
  EXPECT_EQ(n.Node, 100);
  EXPECT_EQ(n.Point, 3);
  EXPECT_EQ(n.FirstSeen, kNow + 60);
  EXPECT_EQ(&FindNodeStat(stats_, "2:5020/100.3"), &n);
  // The point is part of the key, so the node itself has a record apart from its point 3.
  EXPECT_NE(&FindNodeStat(stats_, "2:5020/100"), &n);
}

TEST_F(StatDataTest, CountingAddsOneFileAndItsSize) {
  CountAreaStat(stats_, "ECHO", StatEvent::kIn, 1000);
  CountAreaStat(stats_, "ECHO", StatEvent::kIn, 24);
  CountAreaStat(stats_, "ECHO", StatEvent::kOut, 1000);
  CountAreaStat(stats_, "ECHO", StatEvent::kDupe, 7);
  CountNodeStat(stats_, "2:5020/100", StatEvent::kOut, 5);
  CountNodeStat(stats_, "2:5020/100", StatEvent::kDupe, 6);
  const AreaStat& a = FindAreaStat(stats_, "ECHO");
  EXPECT_EQ(a.FilesIn, 2u);
  // 1000 + 24 from the two received files; the sent and rejected ones go to their own totals.
  EXPECT_EQ(a.BytesIn, 1024);
  EXPECT_EQ(a.FilesOut, 1u);
  EXPECT_EQ(a.BytesOut, 1000);
  EXPECT_EQ(a.FilesDupe, 1u);
  EXPECT_EQ(a.BytesDupe, 7);
  const NodeStat& n = FindNodeStat(stats_, "2:5020/100");
  EXPECT_EQ(n.FilesIn, 0u);
  EXPECT_EQ(n.FilesOut, 1u);
  EXPECT_EQ(n.BytesOut, 5);
  EXPECT_EQ(n.FilesDupe, 1u);
  EXPECT_EQ(n.BytesDupe, 6);
}

TEST_F(StatDataTest, CountsSurviveASaveAndLoad) {
  // 3000000000 is above 2147483647, the largest signed 32-bit value, so the size must stay 64 bits
  // wide in memory and on disk.
  CountAreaStat(stats_, "ECHO", StatEvent::kIn, 3000000000ll);
  CountNodeStat(stats_, "1:2/3.4", StatEvent::kIn, 3000000000ll);
  ASSERT_TRUE(SaveStatistics(tmp_ / "corvel.stt", stats_));
  const std::string saved = Slurp(tmp_ / "corvel.stt");
  stats_ = Statistics();
  ASSERT_TRUE(LoadStatistics(tmp_ / "corvel.stt", &stats_));
  EXPECT_EQ(FindAreaStat(stats_, "ECHO").BytesIn, 3000000000ll);
  EXPECT_EQ(FindNodeStat(stats_, "1:2/3.4").FirstSeen, kNow);
  ASSERT_TRUE(SaveStatistics(tmp_ / "again.stt", stats_));
  EXPECT_EQ(Slurp(tmp_ / "again.stt"), saved);
  // Version, node count, one node record, area count, tag length, the four letters of ECHO and its
  // counters: 105 bytes.
  EXPECT_EQ(saved.size(), 4u + 4 + 48 + 4 + 1 + 4 + 40);
}

TEST_F(StatDataTest, OlderVersionHoldsDosDates) {
  // DOS times count in steps of two seconds; the even 30 survives the conversion unchanged.
  const DateTimeRec when{2000, 9, 24, 14, 28, 30};
  const uint32_t dos = DateToDosTime(when);
  // The third byte is 38 instead of 39, which puts the version below the current one and selects
  // DOS dates.
  const std::string file = std::string("\x02\x0E\x38\x00", 4) + LE(1, 4) + LE(2, 2) + LE(5020, 2) +
                           LE(1, 2) + LE(0, 2) + Counters(dos, 1, 0, 0, 1, 0, 0) + LE(1, 4) +
                           "\x01"
                           "A" +
                           Counters(dos, 0, 0, 0, 0, 0, 0);
  ASSERT_TRUE(DecodeStatistics(file, &stats_));
  EXPECT_EQ(stats_.Nodes.begin()->second.FirstSeen, DateToEpoch(when));
  EXPECT_EQ(stats_.Areas.begin()->second.FirstSeen, DateToEpoch(when));
  // The current version keeps the value as it stands.
  ASSERT_TRUE(DecodeStatistics(kVersion + file.substr(4), &stats_));
  EXPECT_EQ(stats_.Nodes.begin()->second.FirstSeen, static_cast<int32_t>(dos));
}

TEST_F(StatDataTest, MissingFileStartsEmptyAndSaveCreatesIt) {
  CountAreaStat(stats_, "OLD", StatEvent::kIn, 1);
  EXPECT_FALSE(LoadStatistics(tmp_ / "none.stt", &stats_));
  EXPECT_TRUE(stats_.Areas.empty());
  EXPECT_TRUE(stats_.Nodes.empty());
  ASSERT_TRUE(SaveStatistics(tmp_ / "none.stt", stats_));
  // Empty tables still give 12 bytes: the version and two zero counts.
  EXPECT_EQ(Slurp(tmp_ / "none.stt"), kVersion + LE(0, 4) + LE(0, 4));
  // The parent directory does not exist, and the failed write is reported as false.
  EXPECT_FALSE(SaveStatistics(tmp_ / "no/such/dir.stt", stats_));
}

// Cut at every length, the file gives exactly the records it holds in full.
TEST_F(StatDataTest, TruncatedFileLoadsWholeRecordsOnly) {
  // The sample is 201 bytes long. Its records are complete at 56, 104 and 154 bytes, and the
  // second echo only at the full length, which the loop leaves out. Even a cut exactly between
  // records must fail, because a count or a further record is still owed.
  const std::string full = SampleFile();
  // Offsets at which each record is complete.
  const size_t node1 = 8 + 48, node2 = node1 + 48, area1 = node2 + 4 + 1 + 5 + 40;
  for (size_t len = 0; len < full.size(); ++len) {
    SCOPED_TRACE(len);
    tmp_.Put("cut.stt", full.substr(0, len));
    EXPECT_FALSE(LoadStatistics(tmp_ / "cut.stt", &stats_));
    EXPECT_EQ(stats_.Nodes.size(), len >= node2 ? 2u : len >= node1 ? 1u : 0u);
    EXPECT_EQ(stats_.Areas.size(), len >= area1 ? 1u : 0u);
  }
}

TEST_F(StatDataTest, DamagedImagesGiveTheRecordsReadInFull) {
  struct Case {
    const char* name;
    std::string file;
    size_t nodes, areas;
  };
  const std::string node =
      LE(2, 2) + LE(5020, 2) + LE(1, 2) + LE(0, 2) + Counters(0, 0, 0, 0, 0, 0, 0);
  const std::string area =
      "\x04"
      "ECHO" +
      Counters(0, 0, 0, 0, 0, 0, 0);
  // The counts expected are those of the records before the damage. In the first case one link is
  // read and the second finds no bytes left. In the last, the tag claims 255 characters while four
  // remain, so no echo is stored.
  const std::vector<Case> cases = {
      {"huge node count", kVersion + LE(0xFFFFFFFF, 4) + node, 1, 0},
      {"huge area count", kVersion + LE(1, 4) + node + LE(0x7FFFFFFF, 4) + area, 1, 1},
      {"bytes after the last record", kVersion + LE(1, 4) + node + LE(1, 4) + area + "x", 1, 1},
      {"the same link twice", kVersion + LE(2, 4) + node + node + LE(0, 4), 1, 0},
      {"tag length past the end",
       kVersion + LE(0, 4) + LE(1, 4) +
           "\xFF"
           "ECHO",
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tables are reused from case to case, so the zero counts of the last one also show that
    // decoding clears what was there.
    EXPECT_FALSE(DecodeStatistics(c.file, &stats_));
    EXPECT_EQ(stats_.Nodes.size(), c.nodes);
    EXPECT_EQ(stats_.Areas.size(), c.areas);
  }
}

TEST_F(StatDataTest, OverlongTagsAreCutAndRepeatsKeepTheFirstOfADamagedFile) {
  const std::string tag(70, 'T');
  // 0x46 is 70, the real length of the tag in the file, beyond the 50 characters that are kept.
  const std::string file = kVersion + LE(0, 4) + LE(3, 4) + "\x46" + tag +
                           Counters(1, 1, 0, 0, 0, 0, 0) + "\x46" + tag +
                           Counters(2, 2, 0, 0, 0, 0, 0) +
                           "\x01"
                           "B" +
                           Counters(3, 3, 0, 0, 0, 0, 0);
  // The second record of the same key cannot be kept: the file is damaged.
  EXPECT_FALSE(DecodeStatistics(file, &stats_));
  ASSERT_EQ(stats_.Areas.size(), 2u);
  // The lookup cuts the 70 characters the same way, so the long tag finds the shortened record.
  const AreaStat& t = FindAreaStat(stats_, tag);
  EXPECT_EQ(t.AreaTag, std::string(kMaxStatTag, 'T'));
  // The first record had one file and the second two, so 1 shows which was kept.
  EXPECT_EQ(t.FilesIn, 1u);
  // Reading B correctly shows that both long tags were skipped in full and that a repeated key
  // does not stop the loop.
  EXPECT_EQ(FindAreaStat(stats_, "B").FilesIn, 3u);
}

}  // namespace
}  // namespace corvel
