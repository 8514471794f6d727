/*
 * Drives one toss from setup to the closing retry of delayed files. RunToss prepares the inbound
 * and a TossRun, whose counters, sorted TICs, dupe base and open file list are shared by the TICs,
 * and hands it each matching TIC in turn. The file list and journal are finished after the last
 * one. ReceivedFile carries the facts and cached CRC of one data file.
 */
#include "files/toss.h"

#include <string>
#include <vector>

#include "config/settings.h"
#include "core/fileops.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strutil.h"
#include "files/delayed.h"
#include "files/inbound.h"
#include "files/pack.h"
#include "files/toss_run.h"
#include "ftn/outbound.h"
#include "platform/host.h"
#include "store/dupebase.h"

namespace corvel {

namespace {

constexpr char kTossPrefix[] = "TOSS: ";
constexpr char kDebugPrefix[] = "DEBUG: ";

std::string BoolText(bool b) { return b ? "true" : "false"; }

std::string Speed(double value) { return TrimLeft(RealToStr(value, 5, 2)); }

// A number left-justified in a column of 4; a longer one widens it.
std::string Col(int64_t n) { return PadRight(IntToStr(n), 4); }

}  // namespace

// Divides by seconds, so the caller must pass at least 1. With 3 files and 1536 bytes in 2 seconds
// the speeds are 1.50 files and 0.75 kbytes.
std::vector<std::string> SummaryLines(const TossTotals& n, int64_t seconds) {
  const double secs = static_cast<double>(seconds);
  return {
      "    Bundles: " + Col(n.Bundles) + "     Files: " + Col(n.Files) +
          "        Bad: " + Col(n.Bad) + "          Dupes: " + Col(n.Dupes),
      "Passthrough: " + Col(n.Passthrough) + "    Stored: " + Col(n.Stored) +
          "   Exported: " + Col(n.Exported) + "  Areas created: " + Col(n.AreasCreated),
      " Secs spent: " + Col(seconds) + "     Speed: " + Speed(n.Files / secs) + " file(s)/sec, " +
          Speed(static_cast<double>(n.Bytes) / 1024.0 / secs) + " kbyte(s)/sec",
  };
}

namespace {

void WriteSummary(const TossRun& run, int64_t seconds) {
  run.Log("", 1);
  run.Log("Total processed:", 1);
  for (const std::string& line : SummaryLines(run.totals, seconds)) run.Log(line, 1);
}

}  // namespace

bool ReceivedFile::Open(const std::string& file_path) {
  DirEntry e;
  return CurrentEnv()->Stat(file_path, &e) && Take(file_path, e);
}

// Leaves the fields alone when the entry is no regular file. Otherwise the old CRC and kept mark
// are dropped, so that they never carry over to another file.
bool ReceivedFile::Take(const std::string& file_path, const DirEntry& e) {
  if (!e.is_regular) return false;
  path = file_path;
  date = e.mtime;
  size = e.size;
  read_only = e.read_only;
  has_crc_ = false;
  kept = false;
  return true;
}

// Reads the file on the first call only; later calls return that value even if the path has since
// gone or changed, until Take resets it.
uint32_t ReceivedFile::ComputeCrc() {
  if (!has_crc_) {
    crc_ = WholeFileCrc32(path);
    has_crc_ = true;
  }
  return crc_;
}

void TossRun::Log(const std::string& text, uint16_t level) const { ctx.log.Info(text, level); }

void TossRun::Error(const std::string& text) const { ctx.log.Error(text); }

void TossRun::Debug(const std::string& text) { WriteLog(kDebugPrefix, text, 3, false); }

int RemoveExact(const std::string& path) { return CurrentEnv()->RemoveFile(path); }

bool ExistsExact(const std::string& path) {
  DirEntry e;
  return CurrentEnv()->Stat(path, &e);
}

int RunToss(RunContext& ctx, const TossOptions& options, TossTotals* totals) {
  ctx.log = ctx.log.WithPrefix(kTossPrefix);
  // The lines of each TIC reach the log in one write once it is done.
  LogBuffering log_buffering;
  const Settings& s = ctx.settings();
  TossRun run(ctx, options);
  if (ctx.journal.path().empty())
    ctx.journal.SetPaths(RunJournalPath(s.StatDataPath), s.StatDataPath);
  TossRun::Debug("Toss( " + BoolText(options.RetossBad) + ", " + BoolText(options.NoSecurity) +
                 ", " + BoolText(options.NoCrcCheck) + ", " + BoolText(options.NoDupeCheck) + ", " +
                 BoolText(options.NoTicSort) + " )");
  if (s.Inbound.empty()) {
    run.Error("Could not find any inbounds!");
    if (totals != nullptr) *totals = run.totals;
    return 0;
  }
  // Bad TICs come back before the sort and the search, so that both see them.
  if (options.RetossBad) RetossBadTicks(ctx);
  if (s.UnpackBundles) run.totals.Bundles += UnpackBundles(ctx);
  if (!options.NoTicSort) SortTicks(s, ctx.log, &run.sorted_tics);
  // Otherwise run.dupes stays null, and AfterPlacing then records no dupe.
  if (s.MaxDupes > 0 && !options.NoDupeCheck) {
    TossRun::Debug("Opening dupebase");
    run.dupes = OpenDupeBase(s.DupeRecs, s.MaxDupes, ctx.log);
  }
  TossRun::Debug("Opening announces");

  // Each link's busy flag is posted once for the whole toss, not per file.
  OutboundBatch batch(ctx.outbound);
  run.Log("", 0);
  run.Log("Searching inbounds for new files...", 1);
  const int64_t start = NowSeconds();
  const std::string mask = "*" + s.TicExtension;
  for (const std::string& inbound : s.Inbound) {
    const std::string dir = AddTrailingSlash(inbound);
    std::vector<DirEntry> entries;
    ListDirKinds(dir, &entries);
    for (const DirEntry& e : entries) {
      // Ends this directory only: the outer loop goes on and asks again at each entry, and the
      // steps after the loops still run.
      if (StopRequested() != 0) break;  // after the TIC in hand, with its links
      if (e.is_dir || !e.is_regular || !WildMatch(e.name, mask, false)) continue;
      run.ProcessTic(dir, e.name, e.ino);
      FlushLog();
    }
  }
  // FileListFor writes a list only when another echo takes its place, so the last one is still
  // unwritten here.
  run.StoreFileList();
  ctx.journal.Close();

  if (run.totals.Files != 0) {
    int64_t seconds = NowSeconds() - start;
    // Zero for a toss within one second, negative if the clock was set back; both count as 1.
    if (seconds <= 0) seconds = 1;
    WriteSummary(run, seconds);
  }
  if (run.dupes != nullptr) {
    TossRun::Debug("Closing dupebase");
    CloseDupeBase(&run.dupes);
  }
  TossRun::Debug("Closing announces");

  RetossDelayed(ctx);
  // After the delayed files, so that files delivered late are packed too.
  ArchiveNewFiles(ctx);

  if (totals != nullptr) *totals = run.totals;
  return 0;
}

}  // namespace corvel
