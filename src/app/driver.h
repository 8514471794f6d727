// The run driver: one run of the main program, from the banner to the exit
// code.
#ifndef CORVEL_APP_DRIVER_H_
#define CORVEL_APP_DRIVER_H_

#include <string>

#include "app/cmdline.h"
#include "platform/host.h"
#include "reports/report_once.h"
#include "store/run_context.h"

namespace corvel {

// What the end of a run does with the statistics file.
enum class StatisticsFile {
  kUsual,    // saved after TOSS, SEND, FMGR and STAT
  kRewrite,  // saved by every command: a damaged file was kept aside
  kLeave,    // never written: it could not be read, or not kept aside
};

// The state of one run, handed to the command that runs.
struct RunState {
  CommandLine cmd;
  RunLock lock;            // the busy lock "corvel.bsy" in FLAGSDIR
  bool completed = false;  // set when the run has ended under our control
  RunContext ctx;          // the configuration and state the command works on
  StatisticsFile statistics_file = StatisticsFile::kUsual;
  // The statistics report an earlier run began, as loading found it.
  TakeUpResult statistics_report = TakeUpResult::kNone;
};

// The exit code of a run that a stop signal (SIGINT, SIGTERM, SIGHUP) ended
// after the file in hand.
constexpr int kExitStopped = 3;

// The entry of a command: 0 when done, else the exit code of its stop.
using CommandEntry = int (*)(RunState& run);

// Binds command to entry for this process (nullptr restores the built-in
// binding). For tests that drive a run through a stand-in command.
void SetCommandEntryForTesting(const std::string& command, CommandEntry entry);

// Runs the program with its arguments; returns the exit code.
int RunMain(int argc, char** argv);

}  // namespace corvel

#endif  // CORVEL_APP_DRIVER_H_
