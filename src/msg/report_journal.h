// The journal of a report on its way out: written whole before the first
// part of the report, then a record for each part begun and each part done,
// so that the run after one that ended early posts only what is missing.
//
// File layout (little-endian): "CVR1", then units: length (32), CRC-32 of
// the body (32), body. The first unit is the report: kind (8), path, export
// directory, packet name, number of messages (32), number of parts (32),
// each part's bytes and MSGID, then what the report owes once it is written
// (the caller's bytes). Every later unit is a mark: what (8: 1 begun, 2
// done, 3 what it owed was given), the part (32), the text offset (64) and
// the packet name. Texts are a length (32) and the bytes.
#ifndef CORVEL_MSG_REPORT_JOURNAL_H_
#define CORVEL_MSG_REPORT_JOURNAL_H_

#include <string>
#include <vector>

#include "msg/report.h"
#include "platform/host.h"

namespace corvel {

struct PendingReport {
  PostedReport report;
  // What the state files owe once the report is written (records to remove,
  // counters to install); "" when it was given.
  std::string owed;
  std::vector<PartState> parts;  // one per part of the report
  bool written() const;          // every part is done
};

enum class JournalRead { kNone, kRead, kDamaged };

// The image of a journal begun for pending (its marks included).
std::string EncodeReportJournal(const PendingReport& pending);
// Reads an image; kDamaged when the report itself cannot be read. Marks after
// a damaged or cut one are left out.
JournalRead DecodeReportJournal(const std::string& data, PendingReport* out);
// Reads the journal at path: kNone when there is none; kDamaged also when it
// cannot be read (*error: the errno then, else 0).
JournalRead LoadReportJournal(const std::string& path, PendingReport* out, int* error = nullptr);

// The journal of one report.
class ReportJournal {
 public:
  explicit ReportJournal(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  // Writes the journal anew for pending (through a temporary file). 0 or
  // errno.
  int Begin(const PendingReport& pending);
  // Appends one mark in one write (a failed write is cut back). 0 or errno.
  int MarkBegun(size_t part, const PartState& state);
  int MarkDone(size_t part);
  int MarkOwedGiven();
  // Closes and deletes the journal. 0 or errno (none is 0).
  int Remove();

 private:
  int Append(const std::string& body);

  std::string path_;
  File file_;
};

}  // namespace corvel

#endif  // CORVEL_MSG_REPORT_JOURNAL_H_
