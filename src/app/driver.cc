#include "app/driver.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "app/check.h"
#include "app/import.h"
#include "config/settings.h"
#include "config/tables.h"
#include "core/dates.h"
#include "core/fileops.h"
#include "core/log.h"
#include "core/strutil.h"
#include "files/clean.h"
#include "files/inbound.h"
#include "files/journal_replay.h"
#include "files/send.h"
#include "files/toss.h"
#include "fmgr/robot.h"
#include "ftn/outbound.h"
#include "platform/durable.h"
#include "reports/announce.h"
#include "reports/notify.h"
#include "reports/stat.h"
#include "store/damaged.h"
#include "store/statdata.h"

namespace corvel {

namespace {

const char* const kMainPrefix = "MAIN: ";
const char* const kConfigName = "corvel.cfg";
const char* const kLockName = "corvel.bsy";

// The run the fault handler cleans up after.
RunState* g_active_run = nullptr;

void OnFault(int number, uintptr_t address) {
  RunState* run = g_active_run;
  if (run == nullptr || run->completed || number == 0) return;
  WriteFaultReport(number, address);
  run->lock.Release();
  RemoveHeldBusyFlags();
  std::_Exit(number);
}

// A stop that ends the run at once (a second signal soon after the first):
// one line, and the exit code of a stop. The program a command waited for
// has ended already; the flags and the lock are given back after this.
int OnForcedStop(const char* signal_name, bool second) {
  char text[96] = {};
  size_t n = 0;
  for (const char* part : {"Stopped at once by ", second ? "a second " : "", signal_name, "."}) {
    for (const char* c = part; *c != '\0' && n < sizeof text - 1; ++c) text[n++] = *c;
  }
  WriteErrorLineFromSignal(kMainPrefix, text);
  return kExitStopped;
}

// Marks the run as the active one for its lifetime; once it is over, a fault
// is no longer reported.
class ActiveRun {
 public:
  explicit ActiveRun(RunState* run) : run_(run) { g_active_run = run; }
  ~ActiveRun() {
    run_->completed = true;
    g_active_run = nullptr;
  }
  ActiveRun(const ActiveRun&) = delete;
  ActiveRun& operator=(const ActiveRun&) = delete;

 private:
  RunState* run_;
};

// The lines of the driver itself carry "MAIN: " whatever the command set.
void Log(const RunState& run, const std::string& text, uint16_t level = 0) {
  WriteLog(kMainPrefix, text, level, run.ctx.log.to_screen());
}

void Debug(const RunState& run, const std::string& text) { run.ctx.log.Debug(text); }

// The error lines of a stop: empty line, error, empty line, "Exiting...".
void LogStop(const RunState& run, const std::string& message) {
  Log(run, "");
  Log(run, "ERROR! " + message);
  Log(run, "");
  Log(run, "Exiting due to an error.");
}

// The -C path when one is named (there is no other then), else corvel.cfg
// in the current directory, then beside the program; "" if none.
std::string FindMainConfig(const CommandLine& cl, const Settings& s) {
  if (!cl.ConfigPath.empty()) {
    const std::string given = NormalizePath(cl.ConfigPath);
    return Exists(given) ? given : "";
  }
  const std::string local = kConfigName;
  if (Exists(local)) return local;
  const std::string beside = s.ProgramDir + kConfigName;
  if (!s.ProgramDir.empty() && Exists(beside)) return beside;
  return "";
}

// Each of BADTICKS, DUPEDIR and FILEBOXES must have MINDISKSPACE bytes free.
// Relative and empty paths are not checked, nor file systems that cannot be
// queried.
bool EnoughDiskSpace(const Settings& s) {
  if (s.MinDiskSpace == 0) return true;
  for (const std::string* dir : {&s.BadTicks, &s.DupeDir, &s.FileBoxes}) {
    if (dir->empty() || dir->front() != '/') continue;
    const int64_t free = FreeSpace(*dir);
    if (free >= 0 && free < s.MinDiskSpace) return false;
  }
  return true;
}

// The first directory the command must write to and cannot, with its
// description and the reason; "" when all can be written.
std::string UnwritableDir(const Settings& s) {
  struct Need {
    std::string what;
    std::string dir;
  };
  std::vector<Need> needs;
  if (!s.Outbound.empty()) needs.push_back({"Outbound directory", s.Outbound});
  if (!s.FilesPath.empty()) needs.push_back({"FilesPath directory", s.FilesPath});
  for (const std::string* file : {&s.NodesFile, &s.AreasFile, &s.StatDataPath}) {
    if (file->empty()) continue;
    const std::string dir = DirOf(NormalizePath(*file));
    needs.push_back({"configuration directory", dir.empty() ? std::string("./") : dir});
  }
  std::vector<std::string> done;
  for (const Need& n : needs) {
    const std::string key = AddTrailingSlash(NormalizePath(n.dir));
    if (std::find(done.begin(), done.end(), key) != done.end()) continue;
    done.push_back(key);
    if (const int rc = ProbeWritableDir(n.dir); rc != 0) {
      return "Cannot write to " + n.what + " " + n.dir + ": " + ErrorText(rc);
    }
  }
  return "";
}

// Removes what an interrupted run left: temporaries of whole-file rewrites
// beside the state files, and private unpack folders in the inbounds.
void RemoveLeftovers(const Settings& s, const Logger& log) {
  std::vector<std::string> dirs;
  for (const std::string* file : {&s.NodesFile, &s.AreasFile, &s.StatDataPath, &s.AnnounceData}) {
    if (!file->empty()) dirs.push_back(DirOf(NormalizePath(*file)));
  }
  for (const std::string* dir : {&s.DupeRecs, &s.BadTicks, &s.DupeDir}) {
    if (!dir->empty()) dirs.push_back(NormalizePath(*dir));
  }
  std::vector<std::string> done;
  for (const std::string& dir : dirs) {
    const std::string key = AddTrailingSlash(dir.empty() ? "./" : dir);
    if (std::find(done.begin(), done.end(), key) != done.end()) continue;
    done.push_back(key);
    std::vector<std::string> removed;
    RemoveLeftoverTemps(key, &removed);
    for (const std::string& path : removed) {
      log.Info("Removed leftover temporary file " + path, 1);
    }
  }
  RemoveLeftoverFolders(s.Inbound, s.FilesPath, log);
}

// Failed announcements are logged and keep their data.
AnnounceSetup AnnounceSetupOf(RunState& run) {
  AnnounceSetup setup(run.ctx.settings(), run.ctx.tables.areas.Areas, run.ctx.serials);
  setup.log = run.ctx.log;
  setup.note_failure = [&run](const std::string& what) { run.ctx.NoteFailure(what); };
  return setup;
}

// The statistics the command finds. A file that cannot be read whole is
// never written over: a damaged one is kept beside itself first, and the run
// goes on with the records read in full (its end writes them, so the next
// run is clean); one that cannot be read or kept is left alone. Either way
// the run ends with exit code 1.
void LoadRunStatistics(RunState& run) {
  const std::string path = NormalizePath(run.ctx.settings().StatDataPath);
  Statistics& stats = run.ctx.statistics;
  stats = Statistics{};
  std::string data;
  const int rc = path.empty() ? ENOENT : ReadStateFile(path, &data);
  if (rc == ENOENT) return;
  if (rc != 0) {
    run.ctx.log.Error("Cannot read statistics data file " + path + ", " +
                      FileError{rc}.TextWithReason() + "; it is not written in this run");
    run.ctx.NoteFailure("reading of " + path);
    run.statistics_file = StatisticsFile::kLeave;
    return;
  }
  if (DecodeStatistics(data, &stats)) return;
  std::string kept;
  const int err = KeepDamagedCopy(path, data, &kept);
  if (err != 0) {
    run.ctx.log.Error("Statistics data file " + path + " is damaged and cannot be kept as " + kept +
                      ", " + FileError{err}.TextWithReason() + "; it is not written in this run");
    run.ctx.NoteFailure("reading of " + path + " (damaged)");
    run.statistics_file = StatisticsFile::kLeave;
    return;
  }
  run.ctx.log.Error("Statistics data file " + path + " is damaged, kept as " + kept +
                    "; going on with the " + IntToStr(static_cast<int64_t>(stats.Nodes.size())) +
                    " link and " + IntToStr(static_cast<int64_t>(stats.Areas.size())) +
                    " echo records read in full");
  run.ctx.NoteFailure("reading of " + path + " (damaged, kept as " + kept + ")");
  run.statistics_file = StatisticsFile::kRewrite;
}

// Loads the tables the command needs and the statistics.
bool LoadRunTables(RunState& run, ConfigError* err) {
  const std::string& c = run.cmd.Command;
  RemoveLeftovers(run.ctx.settings(), run.ctx.log);
  // A flag a killed run of ours left would keep the mailer off its link
  // until some run had a file for it.
  RemoveDeadBusyFlags(OutboundLayoutOf(run.ctx.settings()), run.ctx.log);
  if (!LoadTables(c, run.ctx.log, &run.ctx.tables, err)) return false;
  if (IsOneOf(c, {"TOSS", "SEND", "FMGR", "STAT", "NOTIFY"})) {
    Debug(run, "Loading statistics");
    LoadRunStatistics(run);
    // A counter reset a statistics report of a run that ended early still
    // owes comes before anything is counted.
    if (run.statistics_file != StatisticsFile::kLeave) {
      run.statistics_report = TakeUpStatistics(run.ctx, false);
      if (run.statistics_report == TakeUpResult::kFailed) {
        run.ctx.NoteFailure("statistics report begun by an earlier run");
      }
    }
    // What a run that ended early still owed to the lists and statistics.
    TakeUpRunJournal(run.ctx);
  }
  // Records an earlier report announced leave the data file before new
  // ones are stored.
  if (IsOneOf(c, {"TOSS", "SEND", "FMGR"})) TakeUpAnnouncements(AnnounceSetupOf(run));
  return true;
}

// Writes back the tables the command may have changed. Failures are logged
// where they happen, leave the old files in place and are noted in
// ctx.unsaved; the run goes on.
void SaveRunTables(RunState& run) {
  const Settings& s = run.ctx.settings();
  const std::string& c = run.cmd.Command;
  std::vector<std::string> unsaved;
  SaveTables(c, run.ctx.log, run.ctx.tables, &unsaved);
  for (const std::string& u : unsaved) run.ctx.NoteUnsaved(u);
  const bool saving = IsOneOf(c, {"TOSS", "SEND", "FMGR", "STAT"});
  if (run.statistics_file == StatisticsFile::kLeave) {
    if (saving) run.ctx.NoteUnsaved(NormalizePath(s.StatDataPath));
    // The journal keeps what the run counted.
    if (saving) EndRunJournal(run.ctx, false);
  } else if (saving || run.statistics_file == StatisticsFile::kRewrite) {
    Debug(run, "Saving statistics");
    const bool saved = SaveStatistics(s.StatDataPath, run.ctx.statistics);
    if (!saved) {
      run.ctx.log.Error("Cannot write to " + s.StatDataPath);
      run.ctx.NoteUnsaved(NormalizePath(s.StatDataPath));
    }
    EndRunJournal(run.ctx, saved);
  }
}

std::string JoinedList(const std::vector<std::string>& items) {
  std::string list;
  for (const std::string& u : items) list += (list.empty() ? "" : ", ") + u;
  return list;
}

// The last lines of a run whose state could not all be saved or that met a
// fault of this host.
void LogUnsaved(const RunState& run) {
  Log(run, "");
  if (!run.ctx.failures.empty()) Log(run, "ERROR! Failed: " + JoinedList(run.ctx.failures));
  if (!run.ctx.unsaved.empty()) Log(run, "ERROR! Not saved: " + JoinedList(run.ctx.unsaved));
}

// Frees the tables of the run.
// Frees the tables of the run.
void ReleaseTables(RunContext& ctx) {
  ctx.tables.nodes.Clear();
  ctx.tables.archivers.clear();
  ctx.tables.areas = AreaConfig{};
  ctx.tables.kill_list.Clear();
  ctx.statistics = Statistics{};
}

// The end of a run that a stop signal cut short between two files: what
// the command changed is kept, then the stop as for a fatal error.
int Stopped(RunState& run) {
  SaveRunTables(run);
  if (run.ctx.Failed()) LogUnsaved(run);
  ReleaseTables(run.ctx);
  LogStop(run, "Stopped by " + StopSignalName(StopRequested()) + ".");
  run.lock.Release();
  return kExitStopped;
}

TossOptions TossOptionsFrom(const CommandLine& cl) {
  TossOptions o;
  o.RetossBad = cl.RetossBad;
  o.NoSecurity = cl.NoSecurity;
  o.NoCrcCheck = cl.NoCrcCheck;
  o.NoDupeCheck = cl.NoDupeCheck;
  o.NoTicSort = cl.NoTicSort;
  return o;
}

SendOptions SendOptionsFrom(const CommandLine& cl) {
  SendOptions o;
  o.Name = cl.SendFileNameTyped;
  o.Area = cl.SendArea;
  o.Description = cl.SendDescription;
  o.Magic = cl.MagicName;
  o.Replaces = cl.ReplaceName;
  o.NoDupeCheck = cl.NoDupeCheck;
  o.Erase = cl.EraseSource;
  o.DescIsFileList = cl.DescIsFileList;
  return o;
}

int Toss(RunState& run) { return RunToss(run.ctx, TossOptionsFrom(run.cmd)); }
int Send(RunState& run) { return RunSend(run.ctx, SendOptionsFrom(run.cmd)); }
int FileMgr(RunState& run) {
  FileMgrOptions o;
  o.MaxMessages = static_cast<uint16_t>(run.cmd.MaxMessages);
  o.ForceErase = run.cmd.ForceErase;
  return RunFileMgr(run.ctx, o);
}
int Clean(RunState& run) {
  std::string sync_failure;
  const int code = RunClean(run.ctx.settings(), run.ctx.log, &sync_failure);
  if (!sync_failure.empty()) run.ctx.NoteFailure(sync_failure);
  return code;
}

int Stat(RunState& run) {
  // A report an earlier run began is this run's report.
  if (run.statistics_report != TakeUpResult::kNone) {
    run.ctx.log = run.ctx.log.WithPrefix("STAT: ");
    if (run.statistics_report == TakeUpResult::kOpen &&
        TakeUpStatistics(run.ctx, true) != TakeUpResult::kFinished) {
      run.statistics_report = TakeUpResult::kFailed;
    }
    if (run.statistics_report == TakeUpResult::kFailed) {
      run.ctx.NoteFailure("statistics report");
    } else {
      run.ctx.log.Info("The statistics report an earlier run began is posted; no other is made", 1);
    }
    return 0;
  }
  StatOptions o;
  o.groups = UpperCase(run.cmd.StatGroups);
  o.reset_areas = run.cmd.ResetAreas;
  o.reset_nodes = run.cmd.ResetNodes;
  o.include_idle = run.cmd.IncludeIdle;
  o.areas_only = run.cmd.StatAreasOnly;
  // A report that failed is named in the run's last lines; the counters it
  // did not reset are saved as they are.
  if (MakeStatistics(run.ctx, o) != 0) run.ctx.NoteFailure("statistics report");
  return 0;
}
int Notify(RunState& run) {
  if (SendNotify(run.ctx, run.cmd.TargetAddresses) != 0) run.ctx.NoteFailure("notification");
  return 0;
}
int Help(RunState& run) {
  if (SendHelpAll(run.ctx, run.cmd.TargetAddresses) != 0) run.ctx.NoteFailure("help message");
  return 0;
}

// One announcement; a failed one is named in the run's last lines.
void AnnounceOf(RunState& run, AnnounceKind kind) {
  if (Announce(AnnounceSetupOf(run), kind) == AnnounceResult::kFailed) {
    run.ctx.NoteFailure(kind == AnnounceKind::kFiles ? "announcement of new files"
                                                     : "announcement of new file echoes");
  }
}

// Both kinds are tried.
int Report(RunState& run) {
  if (!run.cmd.AreasOnly) AnnounceOf(run, AnnounceKind::kFiles);
  if (!run.cmd.FilesOnly) AnnounceOf(run, AnnounceKind::kAreas);
  return 0;
}

int NotAvailable(RunState& run, const std::string& command) {
  LogStop(run, "Command " + command + " is not available in this build.");
  return 1;
}

struct CommandBinding {
  const char* command;
  CommandEntry entry;  // nullptr: the subsystem is not in this build
};

const CommandBinding kBindings[] = {
    {"TOSS", Toss}, {"SEND", Send}, {"FMGR", FileMgr}, {"NOTIFY", Notify},
    {"HELP", Help}, {"STAT", Stat}, {"CLEAN", Clean},  {"REPORT", Report},
};

// Stand-ins bound by SetCommandEntryForTesting.
std::vector<std::pair<std::string, CommandEntry>>& TestBindings() {
  static auto* bindings = new std::vector<std::pair<std::string, CommandEntry>>;
  return *bindings;
}

int Dispatch(RunState& run) {
  for (const auto& [command, entry] : TestBindings()) {
    if (run.cmd.Command == command) return entry(run);
  }
  for (const CommandBinding& b : kBindings) {
    if (run.cmd.Command == b.command) {
      return b.entry != nullptr ? b.entry(run) : NotAvailable(run, b.command);
    }
  }
  return NotAvailable(run, run.cmd.Command);
}

// Steps from finding the configuration to the end of the run.
int Run(RunState& run) {
  const CommandLine& cl = run.cmd;
  Settings& settings = run.ctx.settings();
  const std::string config = FindMainConfig(cl, settings);
  if (config.empty()) {
    const std::string name = !cl.ConfigPath.empty() ? cl.ConfigPath : std::string(kConfigName);
    ConsoleErrorLine("Cannot find main configuration file " + name + "!");
    return 1;
  }
  settings.CheckDirDesc = cl.CheckDirDesc;
  settings.CheckFilelist = cl.CheckFilelist;
  ConfigError err;
  // The log file opens and the level is set at their lines, so that what the
  // reading logs after them follows them; its warnings show also in a quiet
  // run.
  // The run's stamp is its first line in the log, before what the reading
  // logs, so that the log splits at run starts.
  const auto open_log = [](const std::string& path) {
    std::string message = OpenLogFile(path);
    if (message.empty()) WriteLogLine("");
    return message;
  };
  if (!LoadMainConfig(config, true, &settings, &err, Logger(kMainPrefix, true),
                      {open_log, SetLogLevel})) {
    ReportConfigError(err);
    return 1;
  }
  SetLogLevel(settings.LogLevel);
  SetSyncMode(settings.SyncFiles);
  if (settings.TimeZone.from_config) CurrentTimeZone() = settings.TimeZone;

  int lock_error = 0;
  if (!run.lock.Acquire(settings.FlagsDir + kLockName, &lock_error)) {
    LogStop(run, lock_error == 0 ? std::string("Another copy of Corvelline is running!")
                                 : "Cannot create " + settings.FlagsDir + kLockName + ": " +
                                       ErrorText(lock_error));
    return 1;
  }
  // A stop signal from here on ends the run after the file in hand.
  StopDeferral defer_stop;
  if (IsOneOf(cl.Command, {"TOSS", "SEND", "FMGR"}) && !EnoughDiskSpace(settings)) {
    LogStop(run, "Cannot operate, insufficient disk space detected!");
    run.lock.Release();
    return 2;
  }
  if (IsOneOf(cl.Command, {"TOSS", "SEND", "FMGR"})) {
    // Found now, before a file is moved, not file by file in the middle.
    if (const std::string why = UnwritableDir(settings); !why.empty()) {
      LogStop(run, why);
      run.lock.Release();
      return 1;
    }
  }
  if (!LoadRunTables(run, &err)) {
    ReportConfigError(err);
    ReleaseTables(run.ctx);
    run.lock.Release();
    return 1;
  }
  Log(run, std::string("Begin, the ") + kProductTag + " v" + kVersion + "; " + cl.Command);

  const int code = Dispatch(run);
  // The rest of the run looks up few names: the watches go now, so that the
  // kernel has retired them by the time the process ends.
  WatchDirectories(false);
  run.ctx.log = run.ctx.log.WithPrefix(kMainPrefix);
  if (StopRequested() != 0) return Stopped(run);
  if (code != 0) {
    if (run.ctx.Failed()) LogUnsaved(run);
    ReleaseTables(run.ctx);
    run.lock.Release();
    return code;
  }
  // The received-files announcement after TOSS -A and SEND -A.
  if (cl.AnnounceAfter && IsOneOf(cl.Command, {"TOSS", "SEND"})) {
    AnnounceOf(run, AnnounceKind::kFiles);
  }
  // What the command changed is kept even when the announcement failed.
  SaveRunTables(run);
  ReleaseTables(run.ctx);
  if (run.ctx.Failed()) {
    // Not "Well done.": what failed or was not saved, and the exit code of a
    // fatal stop.
    LogUnsaved(run);
    run.completed = true;
    run.lock.Release();
    return 1;
  }
  Log(run, "", 1);
  Log(run, "Well done.");
  run.completed = true;
  run.lock.Release();
  return 0;
}

}  // namespace

void SetCommandEntryForTesting(const std::string& command, CommandEntry entry) {
  auto& bindings = TestBindings();
  for (size_t i = 0; i < bindings.size(); ++i) {
    if (bindings[i].first == command) {
      bindings.erase(bindings.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  if (entry != nullptr) bindings.emplace_back(command, entry);
}

int RunMain(int argc, char** argv) {
  RunState run;
  ActiveRun active(&run);
  InstallFaultHandler(OnFault);
  SetForcedStopHook(OnForcedStop);
  SetLogLevel(0);
  ResetTimeZone();
  WatchDirectories(true);
  SetSyncMode(SyncMode::kOff);

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // The check reads the node and changes nothing: no banner, log, or lock.
  if (IsCheckCommand(args)) return RunCheckCommand(args);
  // The import writes a new node and runs no command on one: no banner, log or lock.
  if (IsImportCommand(args)) return RunImportCommand(args);
  const ParseResult parsed = ParseCommandLine(args, &run.cmd);
  if (parsed == ParseResult::kVersion) {
    ConsoleWriteLine(VersionLine());
    return 0;
  }
  // A quiet run shows nothing on standard output, the banner included.
  if (parsed != ParseResult::kRun || !run.cmd.Quiet) {
    PrintLines(BannerLines());
  }
  switch (parsed) {
    case ParseResult::kUsage:
      PrintLines(UsageLines());
      return 0;
    case ParseResult::kCommandHelp:
      PrintLines(CommandHelpLines(run.cmd.Command));
      return 0;
    case ParseResult::kUnknownCommand:
      PrintLines(UsageLines());
      ConsoleErrorLine(run.cmd.Problem);
      return 1;
    case ParseResult::kBadSwitch:
      PrintLines(CommandHelpLines(run.cmd.Command));
      ConsoleErrorLine(run.cmd.Problem);
      return 1;
    case ParseResult::kRun:
    case ParseResult::kVersion:
      break;
  }
  run.ctx.log = Logger(kMainPrefix, !run.cmd.Quiet);
  const int code = Run(run);
  CloseLogFile();
  SetSyncMode(SyncMode::kOff);  // for whatever this process does next
  return code;
}

}  // namespace corvel
