#include "reports/report_once.h"

#include <vector>

#include "core/fileops.h"
#include "core/strutil.h"
#include "msg/report_journal.h"
#include "platform/durable.h"
#include "platform/host.h"
#include "store/damaged.h"

namespace corvel {

namespace {

void LogJournalError(const Logger& log, const std::string& path, int rc) {
  log.Error("Cannot write to " + path + ", " + FileError{rc}.TextWithReason());
}

// What was written so far is on disk (where syncing is on).
bool Synced(const Logger& log) {
  SyncFault fault;
  const int rc = SyncChanges(&fault);
  if (rc != 0) log.Error("Cannot sync " + fault.path + ", " + FileError{rc}.TextWithReason());
  return rc == 0;
}

// Writes the parts not yet done, marking each in the journal. false after
// an error line.
bool WriteParts(ReportJournal& journal, PendingReport& pending, const ReportContext& ctx,
                const Logger& log) {
  ReportMarks marks;
  // Where a part begins is on disk before its first byte is written.
  marks.begun = [&](size_t part, const PartState& state) {
    const int rc = journal.MarkBegun(part, state);
    if (rc != 0) LogJournalError(log, journal.path(), rc);
    return rc == 0 && Synced(log);
  };
  // The part is on disk before it is marked done.
  marks.done = [&](size_t part) {
    if (!Synced(log)) return false;
    const int rc = journal.MarkDone(part);
    if (rc != 0) LogJournalError(log, journal.path(), rc);
    return rc == 0;
  };
  return WriteReportParts(pending.report, &pending.parts, ctx, marks);
}

// Gives what the written report owes, then removes the journal: the state
// files are on disk before the journal that would settle them again goes.
bool SettleAndRemove(ReportJournal& journal, const PendingReport& pending, const Logger& log,
                     const SettleReport& settle) {
  // The marks that the report is written, then what it settled.
  if (!Synced(log)) return false;
  if (!pending.owed.empty() && !settle(pending.owed)) return false;
  if (!Synced(log)) return false;
  if (const int rc = journal.Remove(); rc != 0) {
    log.Error("Cannot remove " + journal.path() + ", " + FileError{rc}.TextWithReason());
    return false;
  }
  return true;
}

}  // namespace

TakeUpResult TakeUpReport(const std::string& path, const TakeUpOptions& options, const Logger& log,
                          const SettleReport& settle) {
  PendingReport pending;
  int error = 0;
  const JournalRead read = LoadReportJournal(path, &pending, &error);
  if (read == JournalRead::kNone) return TakeUpResult::kNone;
  ReportJournal journal(path);
  if (read == JournalRead::kDamaged) {
    if (error != 0) {
      log.Error("Cannot read " + path + ", " + FileError{error}.TextWithReason());
      return TakeUpResult::kFailed;
    }
    // What it owes is unknown: its records are announced again, its
    // counters reported again, rather than lost.
    std::string data, kept;
    if (ReadStateFile(path, &data) != 0 || KeepDamagedCopy(path, data, &kept) != 0) {
      log.Error("The report journal " + path + " is damaged and cannot be kept aside");
      return TakeUpResult::kFailed;
    }
    log.Error("The report journal " + path + " is damaged, kept as " + kept);
    journal.Remove();
    return TakeUpResult::kFailed;
  }
  const bool settle_now = options.settle_first && !pending.owed.empty() && !pending.written();
  // Parts left to a later run, and nothing to give now: nothing to do.
  if (!pending.written() && options.post == nullptr && !settle_now) return TakeUpResult::kOpen;
  log.Info("Taking up the report an earlier run began: " + path, 1);
  // Marks go on after the ones read, not after a cut one.
  if (const int rc = journal.Begin(pending); rc != 0) {
    LogJournalError(log, path, rc);
    return TakeUpResult::kFailed;
  }
  if (settle_now) {
    if (!settle(pending.owed) || !Synced(log)) return TakeUpResult::kFailed;
    if (const int rc = journal.MarkOwedGiven(); rc != 0) {
      LogJournalError(log, path, rc);
      return TakeUpResult::kFailed;
    }
    pending.owed.clear();
  }
  if (!pending.written()) {
    if (options.post == nullptr) return TakeUpResult::kOpen;
    if (!WriteParts(journal, pending, *options.post, log)) return TakeUpResult::kFailed;
  }
  return SettleAndRemove(journal, pending, log, settle) ? TakeUpResult::kFinished
                                                        : TakeUpResult::kFailed;
}

PostResult PostReportOnce(const std::string& path, const PostedReport& report,
                          const std::string& owed, const ReportContext& ctx, const Logger& log,
                          const SettleReport& settle) {
  PendingReport pending;
  pending.report = report;
  pending.owed = owed;
  pending.parts.assign(report.parts.size(), PartState{});
  ReportJournal journal(path);
  // The journal is on disk before the first byte of the report.
  if (const int rc = journal.Begin(pending); rc != 0) {
    LogJournalError(log, path, rc);
    return PostResult::kNothing;
  }
  if (!WriteParts(journal, pending, ctx, log)) {
    // A failed write leaves nothing of its part behind: with no part done
    // there is nothing to finish.
    for (const PartState& s : pending.parts) {
      if (s.done) return PostResult::kBegun;
    }
    journal.Remove();
    return PostResult::kNothing;
  }
  return SettleAndRemove(journal, pending, log, settle) ? PostResult::kPosted : PostResult::kBegun;
}

}  // namespace corvel
