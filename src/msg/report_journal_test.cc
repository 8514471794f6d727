/*
 * Writes journals and reads them back, both through a real file and as images in memory. One test
 * appends marks and compares the loaded state with the expected one; the other cuts an image at
 * each length and flips a bit to see what counts as read and what as damaged. Both start from
 * Sample, whose parts have no marks yet.
 */
#include "msg/report_journal.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

PendingReport Sample() {
  PendingReport p;
  p.report.kind = ReportKind::kOpus;
  p.report.path = "/var/mail/";
  p.report.messages = 3;
  // The explicit lengths keep the NUL inside the text: 6 + 1 + 4 = 11 bytes here and 7 + 1 + 4 =
  // 12 in owed. A plain literal would end at the NUL.
  p.report.parts = {"first part", std::string("second\0part", 11), "third"};
  p.report.msgids = {"2:5020/1 00000001", "2:5020/1 00000002", "2:5020/1 00000003"};
  p.owed = std::string("records\0owed", 12);
  p.parts.assign(3, PartState{});
  return p;
}

void ExpectSame(const PendingReport& a, const PendingReport& b) {
  EXPECT_EQ(a.report.kind, b.report.kind);
  EXPECT_EQ(a.report.path, b.report.path);
  EXPECT_EQ(a.report.messages, b.report.messages);
  EXPECT_EQ(a.report.parts, b.report.parts);
  EXPECT_EQ(a.report.msgids, b.report.msgids);
  EXPECT_EQ(a.owed, b.owed);
  ASSERT_EQ(a.parts.size(), b.parts.size());
  for (size_t i = 0; i < a.parts.size(); ++i) {
    EXPECT_EQ(a.parts[i].begun, b.parts[i].begun) << i;
    EXPECT_EQ(a.parts[i].done, b.parts[i].done) << i;
    EXPECT_EQ(a.parts[i].offset, b.parts[i].offset) << i;
    EXPECT_EQ(a.parts[i].name, b.parts[i].name) << i;
  }
}

TEST(ReportJournalTest, MarksAppendedAfterTheReportReadBack) {
  TempDir tmp;
  const std::string path = tmp / "corvel.stt.rpt";
  PendingReport want = Sample();
  ReportJournal journal(path);
  ASSERT_EQ(journal.Begin(want), 0);
  PartState first;
  first.offset = 4096;
  ASSERT_EQ(journal.MarkBegun(0, first), 0);
  ASSERT_EQ(journal.MarkDone(0), 0);
  PartState second;
  second.name = "0000002a.pkt";
  ASSERT_EQ(journal.MarkBegun(1, second), 0);
  ASSERT_EQ(journal.MarkOwedGiven(), 0);
  // Part 0 keeps offset 4096 although its done mark carries -1, since a done mark sets only the
  // done flag.
  want.parts[0] = {true, true, 4096, ""};
  want.parts[1] = {true, false, -1, "0000002a.pkt"};
  want.owed.clear();

  PendingReport got;
  ASSERT_EQ(LoadReportJournal(path, &got), JournalRead::kRead);
  ExpectSame(got, want);
  EXPECT_FALSE(got.written());
  // Encoded again, the journal reads as the same.
  PendingReport again;
  ASSERT_EQ(DecodeReportJournal(EncodeReportJournal(got), &again), JournalRead::kRead);
  ExpectSame(again, want);

  ASSERT_EQ(journal.Remove(), 0);
  EXPECT_EQ(LoadReportJournal(path, &got), JournalRead::kNone);
  EXPECT_EQ(journal.Remove(), 0);
}

// A mark cut by the end of a run counts as not made; a report that cannot
// be read is damaged.
TEST(ReportJournalTest, CutMarksAreLeftOutAndADamagedReportIsSaidSo) {
  PendingReport p = Sample();
  const std::string begun = EncodeReportJournal(p);
  p.parts[0].begun = true;
  p.parts[0].offset = 10;
  const std::string marked = EncodeReportJournal(p);
  PendingReport got;
  // The first cut leaves no byte of the mark, the last all but one.
  for (size_t cut = begun.size(); cut < marked.size(); ++cut) {
    SCOPED_TRACE(cut);
    ASSERT_EQ(DecodeReportJournal(marked.substr(0, cut), &got), JournalRead::kRead);
    EXPECT_FALSE(got.parts[0].begun);
  }
  ASSERT_EQ(DecodeReportJournal(marked, &got), JournalRead::kRead);
  EXPECT_TRUE(got.parts[0].begun);

  for (size_t cut = 0; cut < begun.size(); ++cut) {
    EXPECT_EQ(DecodeReportJournal(begun.substr(0, cut), &got), JournalRead::kDamaged) << cut;
  }
  std::string flipped = begun;
  // Byte 20 is the r of /var/mail/: 4 bytes for the magic, 8 for length and CRC, 1 for the kind, 4
  // for the path's length, then the fourth character. All lengths still fit, so only the CRC can
  // notice.
  flipped[20] = static_cast<char>(flipped[20] ^ 0x40);
  EXPECT_EQ(DecodeReportJournal(flipped, &got), JournalRead::kDamaged);
}

}  // namespace
}  // namespace corvel
