// The TOSS command: every TIC in the inbound directories is checked against
// its sending link and file echo, its file stored in the file base and in the
// outbound store, and a TIC is written for every downlink.
#ifndef CORVEL_FILES_TOSS_H_
#define CORVEL_FILES_TOSS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "store/run_context.h"

namespace corvel {

struct TossOptions {
  bool RetossBad = false;    // -B: put the bad TICs back into the inbound first
  bool NoSecurity = false;   // -S: no password and posting-rights checks
  bool NoCrcCheck = false;   // -C
  bool NoDupeCheck = false;  // -U
  bool NoTicSort = false;    // -N
};

// The counters of one run, as the summary shows them.
struct TossTotals {
  int Bundles = 0;
  int Files = 0;
  int Bad = 0;
  int Dupes = 0;
  int Passthrough = 0;
  int Stored = 0;
  int Exported = 0;
  int AreasCreated = 0;
  uint64_t Bytes = 0;  // sizes of all data files found
};

// The three counter lines of the run summary. Numbers fill a column of 4
// and widen it when longer; they are never cut.
std::vector<std::string> SummaryLines(const TossTotals& totals, int64_t seconds);

// The toss with the tables of the run already loaded (nodes, areas,
// archivers, kill file, statistics); the caller saves them afterwards. Ends
// with the retry of delayed files. Always 0; *totals (when given) receives
// the counters. ctx.log gets the "TOSS: " prefix for the run.
int RunToss(RunContext& ctx, const TossOptions& options, TossTotals* totals = nullptr);

}  // namespace corvel

#endif  // CORVEL_FILES_TOSS_H_
