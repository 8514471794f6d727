#include "store/journal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/host.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

JournalUnit UnitFor(const std::string& name, int64_t size) {
  JournalUnit u;
  JournalListEntry e;
  e.list_path = "/base/ECHO/files.bbs";
  e.tag = "ECHO";
  e.separator = "+";
  e.sorted = true;
  e.counters = true;
  e.name = name;
  e.description = "first\rsecond\r";
  e.counter = 7;
  e.replaces = "OLD*.ZIP";
  u.lists.push_back(e);
  u.stats.push_back({true, "ECHO", StatEvent::kIn, size});
  u.stats.push_back({false, "2:5020/2", StatEvent::kOut, size});
  return u;
}

class JournalTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_ / "corvel.jnl"; }
  std::string StatPath() const { return dir_ / "corvel.stt"; }

  TempDir dir_;
};

TEST_F(JournalTest, UnitsReadBackAsAppended) {
  RunJournal j;
  j.SetPaths(Path(), StatPath());
  ASSERT_EQ(j.Append(UnitFor("A.ZIP", 100)), 0);
  ASSERT_EQ(j.Append(UnitFor("B.ZIP", 200)), 0);
  j.Close();

  JournalContents c;
  ASSERT_TRUE(LoadRunJournal(Path(), &c));
  EXPECT_FALSE(c.damaged);
  ASSERT_EQ(c.units.size(), 2u);
  const JournalListEntry& e = c.units[1].lists.at(0);
  EXPECT_EQ(e.list_path, "/base/ECHO/files.bbs");
  EXPECT_EQ(e.name, "B.ZIP");
  EXPECT_EQ(e.description, "first\rsecond\r");
  EXPECT_EQ(e.counter, 7);
  EXPECT_EQ(e.replaces, "OLD*.ZIP");
  EXPECT_TRUE(e.sorted && e.counters);
  EXPECT_EQ(c.units[1].stats.at(1).key, "2:5020/2");

  Statistics stats;
  ApplyJournalStats(c, &stats);
  EXPECT_EQ(FindAreaStat(stats, "ECHO").FilesIn, 2u);
  EXPECT_EQ(FindAreaStat(stats, "ECHO").BytesIn, 300);
  EXPECT_EQ(FindNodeStat(stats, "2:5020/2").FilesOut, 2u);

  EXPECT_EQ(j.Remove(), 0);
  EXPECT_FALSE(PathExists(Path()));
  EXPECT_FALSE(LoadRunJournal(Path(), &c));
}

// A journal cut anywhere in its last unit (a crash or a full disk in the
// middle of the write) keeps every unit before it, and the next append
// goes after those.
TEST_F(JournalTest, CutTailIsLeftOutAndAppendedOver) {
  RunJournal j;
  j.SetPaths(Path(), StatPath());
  ASSERT_EQ(j.Append(UnitFor("A.ZIP", 1)), 0);
  j.Close();
  std::string whole;
  ASSERT_TRUE(ReadWholeFile(Path(), &whole));
  const size_t first = whole.size();
  ASSERT_EQ(j.Append(UnitFor("B.ZIP", 2)), 0);
  j.Close();
  ASSERT_TRUE(ReadWholeFile(Path(), &whole));

  for (size_t cut = first + 1; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    ASSERT_EQ(WriteFileAtomic(Path(), whole.substr(0, cut)), 0);
    JournalContents c;
    ASSERT_TRUE(LoadRunJournal(Path(), &c));
    EXPECT_TRUE(c.damaged);
    ASSERT_EQ(c.units.size(), 1u);
    EXPECT_EQ(c.units[0].lists[0].name, "A.ZIP");
  }
  // A damaged byte inside the last unit is caught by its CRC.
  std::string flipped = whole;
  flipped[whole.size() - 3] ^= 0x40;
  ASSERT_EQ(WriteFileAtomic(Path(), flipped), 0);
  RunJournal next;
  next.SetPaths(Path(), StatPath());
  ASSERT_EQ(next.Append(UnitFor("C.ZIP", 3)), 0);
  next.Close();
  JournalContents c;
  ASSERT_TRUE(LoadRunJournal(Path(), &c));
  EXPECT_FALSE(c.damaged);
  ASSERT_EQ(c.units.size(), 2u);
  EXPECT_EQ(c.units[1].lists[0].name, "C.ZIP");
}

// The counters are owed only while the statistics file is the one the
// journal began against: once it is rewritten they are in it.
TEST_F(JournalTest, CountersOwedUntilTheStatisticsAreRewritten) {
  struct Case {
    const char* what;
    bool stats_before;  // a statistics file when the journal begins
    bool rewrite;       // rewritten afterwards
    bool owed;
  };
  const Case cases[] = {
      {"no statistics yet, none since", false, false, true},
      {"no statistics yet, saved since", false, true, false},
      {"statistics unchanged", true, false, true},
      {"statistics saved since", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveFile(Path());
    RemoveFile(StatPath());
    if (c.stats_before) {
      ASSERT_TRUE(SaveStatistics(StatPath(), Statistics()));
    }
    RunJournal j;
    j.SetPaths(Path(), StatPath());
    ASSERT_EQ(j.Append(UnitFor("A.ZIP", 1)), 0);
    j.Close();
    if (c.rewrite) {
      ASSERT_TRUE(SaveStatistics(StatPath(), Statistics()));
    }
    JournalContents contents;
    ASSERT_TRUE(LoadRunJournal(Path(), &contents));
    EXPECT_EQ(JournalStatsOwed(contents, StatPath()), c.owed);

    // Rewritten against the statistics as they are now, it is owed again.
    ASSERT_EQ(RewriteRunJournal(Path(), StatPath(), contents.units), 0);
    ASSERT_TRUE(LoadRunJournal(Path(), &contents));
    EXPECT_TRUE(JournalStatsOwed(contents, StatPath()));
    EXPECT_EQ(contents.units.size(), 1u);
  }
  ASSERT_EQ(RewriteRunJournal(Path(), StatPath(), {}), 0);
  EXPECT_FALSE(PathExists(Path()));
}

// A disk that fills up during the append: the unit is taken back whole.
class ShortWriteEnv : public Env {
 public:
  ssize_t Write(int fd, const void* buf, size_t len) override {
    if (!fail) return Env::Write(fd, buf, len);
    const ssize_t n = Env::Write(fd, buf, len / 2);
    if (n < 0) return n;
    errno = ENOSPC;
    return -1;
  }
  bool fail = false;
};

TEST_F(JournalTest, FailedAppendIsCutBack) {
  ShortWriteEnv env;
  ScopedEnv scoped(&env);
  RunJournal j;
  j.SetPaths(Path(), StatPath());
  ASSERT_EQ(j.Append(UnitFor("A.ZIP", 1)), 0);
  const uint64_t size = std::filesystem::file_size(Path());
  env.fail = true;
  EXPECT_EQ(j.Append(UnitFor("B.ZIP", 2)), ENOSPC);
  EXPECT_EQ(std::filesystem::file_size(Path()), size);
  env.fail = false;
  ASSERT_EQ(j.Append(UnitFor("C.ZIP", 3)), 0);
  // A later failure goes back to the end of the last whole unit as well.
  const uint64_t size_after_c = std::filesystem::file_size(Path());
  env.fail = true;
  EXPECT_EQ(j.Append(UnitFor("D.ZIP", 4)), ENOSPC);
  EXPECT_EQ(std::filesystem::file_size(Path()), size_after_c);
  env.fail = false;
  ASSERT_EQ(j.Append(UnitFor("E.ZIP", 5)), 0);
  j.Close();
  JournalContents c;
  ASSERT_TRUE(LoadRunJournal(Path(), &c));
  EXPECT_FALSE(c.damaged);
  ASSERT_EQ(c.units.size(), 3u);
  EXPECT_EQ(c.units[1].lists[0].name, "C.ZIP");
  EXPECT_EQ(c.units[2].lists[0].name, "E.ZIP");
}

}  // namespace
}  // namespace corvel
