// Report journals; what is read encodes and reads back as the same.
#include "fuzz_support.h"
#include "msg/report_journal.h"

using namespace corvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PendingReport pending;
  if (DecodeReportJournal(fuzz::Bytes(data, size), &pending) != JournalRead::kRead) return 0;
  const std::string first = EncodeReportJournal(pending);
  PendingReport again;
  if (DecodeReportJournal(first, &again) != JournalRead::kRead) {
    fuzz::Fail("encoded journal refused");
  }
  if (EncodeReportJournal(again) != first) fuzz::Fail("journal does not read back as written");
  return 0;
}
