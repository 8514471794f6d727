/*
 * Runs UpdateBadFileTable on real files in a temporary directory and compares the whole table byte
 * for byte. The fixture installs a fixed clock first, so the date of a new entry is known in
 * advance. Tidying looks for TICs in the table's own directory, so the tests put TICs there for
 * older entries that have to last. Entries taken from an existing table carry 31 Dec 1999, which
 * tells them from new ones dated 01 Jan 2000.
 */
#include "files/badtable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/settings.h"
#include "config/test_tables.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"
#include "store/run_context.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// Saturday 01 Jan 2000, 12:00:00 local time.
class FixedClock : public Env {
 public:
  int64_t Now() override { return 946728000; }
  // The argument is ignored, so the date column is the same in whatever time zone the tests run.
  LocalClock ToLocal(int64_t) override {
    LocalClock c;
    c.year = 2000;
    c.month = 1;
    c.day = 1;
    c.hour = 12;
    c.weekday = 6;
    return c;
  }
};

const std::string kPlainHead =
    "   TIC name  |  File name  |   Date    |     Reason\r\n" + std::string(79, '=') + "\r\n";
// The rule is as wide as the plain one: 13 + 1 + 13 + 1 + 11 + 1 + 39 = 79. Its \xCF marks fall
// under the \xB3 separators because the titles before them are 13, 13 and 11 characters wide.
const std::string kFancyHead = "   TIC name  \xB3  File name  \xB3   Date    \xB3     Reason\r\n" +
                               std::string(13, '\xCD') + "\xCF" + std::string(13, '\xCD') + "\xCF" +
                               std::string(11, '\xCD') + "\xCF" + std::string(39, '\xCD') + "\r\n";

class BadTableTest : public testing::Test {
 protected:
  RunContext ctx_;
  Settings& settings_ = ctx_.tables.settings;
  void SetUp() override {
    ResetRunDefaults();
    SetEnvForTesting(&clock_);
    table_ = tmp_ / "badfiles.log";
  }
  // The host holds a pointer to clock_, which dies with the fixture, so it is withdrawn here.
  void TearDown() override { SetEnvForTesting(nullptr); }

  FixedClock clock_;
  TempDir tmp_;
  std::string table_;
};

TEST_F(BadTableTest, NewTableHasExactBytesWithAndWithoutFancyChars) {
  // Both names are padded to 12 characters: abcd0001.tic fills its column, while FILE1.ZIP has 9
  // and gets 3 blanks, then the 2 that part it from the date.
  const std::string entry = " abcd0001.tic FILE1.ZIP     01 Jan 2000  CRC32 does not match\r\n";
  for (bool fancy : {false, true}) {
    SCOPED_TRACE(fancy);
    settings_.UseFancyChars = fancy;
    // Without this the second round would rewrite the first round's table instead of making a new
    // one.
    fs::remove(table_);
    tmp_.Put("abcd0001.tic", "Area TEST\r\n");
    ASSERT_EQ(UpdateBadFileTable(table_, "abcd0001.tic", "FILE1.ZIP", "CRC32 does not match",
                                 settings_.UseFancyChars),
              0);
    EXPECT_EQ(Slurp(table_), (fancy ? kFancyHead : kPlainHead) + entry);
  }
}

TEST_F(BadTableTest, LongNamesAreWrittenAndComparedWhole) {
  settings_.UseFancyChars = false;
  // Both TICs have to exist, or the later updates would drop their entries as gone.
  tmp_.Put("0123456789abcdef.tic", "");
  tmp_.Put("b.tic", "");
  ASSERT_EQ(UpdateBadFileTable(table_, "0123456789abcdef.tic", "nodelist_2024.zip", "Empty file", false),
            0);
  // Same reason, names alike in their first 12 characters: both stay.
  ASSERT_EQ(UpdateBadFileTable(table_, "b.tic", "nodelist_2025.zip", "Empty file", false), 0);
  EXPECT_EQ(Slurp(table_),
            kPlainHead +
                " 0123456789abcdef.tic nodelist_2024.zip  01 Jan 2000  Empty file\r\n"
                " b.tic        nodelist_2025.zip  01 Jan 2000  Empty file\r\n");
  // The same whole name and reason replaces its older entry.
  ASSERT_EQ(UpdateBadFileTable(table_, "b.tic", "NODELIST_2024.ZIP", "Empty file", false), 0);
  // The replaced entry belonged to another TIC, so only file name and reason decide a match. The
  // new entry goes to the end and keeps its own letter case.
  EXPECT_EQ(Slurp(table_), kPlainHead +
                               " b.tic        nodelist_2025.zip  01 Jan 2000  Empty file\r\n"
                               " b.tic        NODELIST_2024.ZIP  01 Jan 2000  Empty file\r\n");
}

TEST_F(BadTableTest, EntriesOfOlderTablesWithCutNamesAreStillRead) {
  settings_.UseFancyChars = false;
  tmp_.Put("0123456789abcdef.tic", "");
  // Both names are cut to 12 characters. No file is called just "0123456789ab", yet the entry has
  // to stay because a longer TIC name begins with it.
  tmp_.Put("badfiles.log", kPlainHead + " 0123456789ab a_rather_lon  31 Dec 1999  Empty file\r\n");
  ASSERT_EQ(UpdateBadFileTable(table_, "", "", "", false), 0);
  EXPECT_EQ(Slurp(table_), kPlainHead + " 0123456789ab a_rather_lon  31 Dec 1999  Empty file\r\n");
}

TEST_F(BadTableTest, TidyingDropsGoneTicsAndTheFirstOlderEntryOfTheSameFileAndReason) {
  settings_.UseFancyChars = false;
  tmp_.Put("a.tic", "");
  // The table says c.tic while the file is C.TIC: a TIC counts as present whatever its letter
  // case.
  tmp_.Put("C.TIC", "");
  tmp_.Put("d.tic", "");
  tmp_.Put("badfiles.log",
           kPlainHead +
               " a.tic        FILE.ZIP      31 Dec 1999  Empty file\r\n"  // same file + reason
               " b.tic        OTHER.ZIP     31 Dec 1999  Empty file\r\n"  // TIC gone
               " c.tic        file.zip      31 Dec 1999  Empty file\r\n"  // second match stays
               " d.tic        FILE.ZIP      31 Dec 1999  Unknown node 2:5020/1\r\n"  // other reason
               "\r\n");  // no TIC at all
  // No e.tic is put in the directory, so the expected table also shows that the entry being added
  // is not dropped for a missing TIC.
  ASSERT_EQ(UpdateBadFileTable(table_, "e.tic", "file.zip", "Empty file", settings_.UseFancyChars),
            0);
  EXPECT_EQ(Slurp(table_), kPlainHead +
                               " c.tic        file.zip      31 Dec 1999  Empty file\r\n"
                               " d.tic        FILE.ZIP      31 Dec 1999  Unknown node 2:5020/1\r\n"
                               " e.tic        file.zip      01 Jan 2000  Empty file\r\n");
}

TEST_F(BadTableTest, TidyingOnlyAddsNothingAndDeletesAnEmptiedTable) {
  settings_.UseFancyChars = true;
  // No table and nothing to add: nothing is created.
  ASSERT_EQ(UpdateBadFileTable(table_, "", "", "", settings_.UseFancyChars), 0);
  EXPECT_FALSE(fs::exists(table_));
  // A reason alone adds no entry either.
  ASSERT_EQ(UpdateBadFileTable(table_, "", "FILE.ZIP", "Empty file", settings_.UseFancyChars), 0);
  EXPECT_FALSE(fs::exists(table_));

  tmp_.Put("a.tic", "");
  // The old table has the plain header although fancy characters are on, and its entry ends in LF
  // alone.
  tmp_.Put("badfiles.log", kPlainHead + " a.tic        FILE.ZIP      31 Dec 1999  Empty file\n");
  // The header is written anew in the current style; LF-only lines are read.
  ASSERT_EQ(UpdateBadFileTable(table_, "", "", "", settings_.UseFancyChars), 0);
  // The entry keeps its old date and gains a CRLF end.
  EXPECT_EQ(Slurp(table_), kFancyHead + " a.tic        FILE.ZIP      31 Dec 1999  Empty file\r\n");

  fs::remove(tmp_ / "a.tic");  // retossed or deleted
  ASSERT_EQ(UpdateBadFileTable(table_, "", "", "", settings_.UseFancyChars), 0);
  // Once the last entry is gone the two header lines are not left behind on their own.
  EXPECT_FALSE(fs::exists(table_));
}

}  // namespace
}  // namespace corvel
