// A report posted exactly once, whenever a run ends: its journal is written
// before the first part goes out and removed only after the state files
// gave what the report owes them (announced records removed, counters
// reset); the next run finishes what one that ended early began.
#ifndef CORVEL_REPORTS_REPORT_ONCE_H_
#define CORVEL_REPORTS_REPORT_ONCE_H_

#include <functional>
#include <string>

#include "core/log.h"
#include "msg/report.h"

namespace corvel {

// Gives the state files what a written report owes them (the bytes the
// report was begun with). true when that is on disk; it may be called again
// for the same bytes after a run that ended early, and must then change
// nothing more.
using SettleReport = std::function<bool(const std::string& owed)>;

enum class TakeUpResult {
  kNone,      // no journal
  kFinished,  // a report begun earlier is written and settled now
  kOpen,      // parts are still to be written (post was not asked for)
  kFailed,    // an error was logged; the journal stays (a damaged one is kept aside)
};

struct TakeUpOptions {
  // Give what it owes before every part is written (the counters of a
  // statistics report: the report itself is safe in the journal).
  bool settle_first = false;
  // Write the parts still missing; nullptr leaves them to a later run.
  const ReportContext* post = nullptr;
};

// Takes up the journal at path that an earlier run left.
TakeUpResult TakeUpReport(const std::string& path, const TakeUpOptions& options, const Logger& log,
                          const SettleReport& settle);

enum class PostResult {
  kPosted,   // written, settled, the journal removed
  kNothing,  // failed before a part was written: nothing is left behind
  kBegun,    // failed after parts were written: the journal stays for the next run
};

// Posts report with its journal at path: the journal, the parts, then
// settle(owed), then the journal goes. Errors are logged through log and
// ctx.log_error.
PostResult PostReportOnce(const std::string& path, const PostedReport& report,
                          const std::string& owed, const ReportContext& ctx, const Logger& log,
                          const SettleReport& settle);

}  // namespace corvel

#endif  // CORVEL_REPORTS_REPORT_ONCE_H_
