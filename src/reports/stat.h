// The STAT command: the traffic counters of the file echoes and the links
// turned into a report shaped by STAT.TPL, posted through the report writer,
// with the counters reset afterwards on request.
#ifndef CORVEL_REPORTS_STAT_H_
#define CORVEL_REPORTS_STAT_H_

#include <string>
#include <vector>

#include "config/areas.h"
#include "msg/report.h"
#include "msg/template.h"
#include "reports/report_once.h"
#include "store/run_context.h"
#include "store/statdata.h"

namespace corvel {

struct StatOptions {
  std::string groups;         // group letters of the echoes listed (-G)
  bool reset_areas = false;   // -R, -RN: clear the echo counters after the post
  bool reset_nodes = false;   // -RN: clear the link counters too
  bool include_idle = false;  // -N: list echoes without traffic
  bool areas_only = false;    // -A: leave out the link reports
};

// Values of the header and footer macros that do not come from the counters.
struct StatMacroValues {
  std::string to_name;    // "&T"
  std::string date;       // "&D"
  std::string time;       // "&I"
  std::string from_addr;  // "&E"
  std::string from_name;  // "&F" of the headers and the message footer
};

// The assembled report: body lines (each ended by CR) and the tear and
// origin lines found among the message footer lines.
struct StatBody {
  std::vector<std::string> lines;
  std::string tear_line, origin_line;
};

// "12.5": value as a percentage of total, one decimal; 0.0 when total is 0.
std::string StatPercent(double value, double total);

// The oldest first-seen time over all records of both tables; 0 when both
// are empty.
int32_t OldestFirstSeen(const Statistics& stats);

// Builds the body in the order of the template's STATISTICS slots. Echoes
// are listed in tag order when their group (that of their definition in
// areas, "A" for an echo not defined) is in o.groups and, unless
// o.include_idle, they had traffic; links in address order. Logs the name of
// each report made (level 1) with the current prefix.
StatBody BuildStatBody(const MessageTemplate& tpl, const Statistics& stats,
                       const TAreasCollection& areas, const StatOptions& o,
                       const StatMacroValues& v, const Logger& log = Logger());

// The report header of a report template: the writer's defaults filled in
// ("Corvelline", main_address, 65535).
ReportHeader StatReportHeader(const MessageTemplate& tpl, const std::string& main_address);

// The STAT command on the run's counters (the run driver has read them, a
// damaged file kept aside). Returns 0, or 1 after an error line: STAT.TPL is
// missing or faulty, or the post failed. The report is posted once whenever
// a run ends (its journal beside the statistics file); the counters are
// cleared only after the whole report was written, and the statistics file
// holds the cleared state before the journal goes.
int MakeStatistics(RunContext& ctx, const StatOptions& o);

// The journal of the statistics report: beside the statistics file.
std::string StatJournalPath(const Settings& s);
// Writes counters a statistics report left (their file image) as the
// statistics file and makes them the run's.
SettleReport InstallStatistics(RunContext& ctx);
// Takes up the statistics report an earlier run began, before anything is
// counted: its counter reset is given at once (the report is safe in its
// journal), and with post the parts it did not write are posted.
TakeUpResult TakeUpStatistics(RunContext& ctx, bool post);

}  // namespace corvel

#endif  // CORVEL_REPORTS_STAT_H_
