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
#include "files/toss_run.h"
#include "ftn/dupebase.h"
#include "ftn/outbound.h"
#include "platform/host.h"

namespace corvel {

namespace {

constexpr char kTossPrefix[] = "TOSS: ";
constexpr char kDebugPrefix[] = "DEBUG: ";

std::string BoolText(bool b) { return b ? "true" : "false"; }

std::string Speed(double value) { return TrimLeft(RealToStr(value, 5, 2)); }

void WriteSummary(const TossRun& run, int64_t seconds) {
  const TossTotals& n = run.totals;
  run.Log("", 1);
  run.Log("Total processed:", 1);
  run.Log(Format("    Bundles: %-4d     Files: %-4d        Bad: %-4d          Dupes: %-4d",
                 {n.Bundles, n.Files, n.Bad, n.Dupes}),
          1);
  run.Log(Format("Passthrough: %-4d    Stored: %-4d   Exported: %-4d  Areas created: %-4d",
                 {n.Passthrough, n.Stored, n.Exported, n.AreasCreated}),
          1);
  const double secs = static_cast<double>(seconds);
  run.Log(
      Format(" Secs spent: %-4d     Speed: %s file(s)/sec, %s kbyte(s)/sec",
             {seconds, Speed(n.Files / secs), Speed(static_cast<double>(n.Bytes) / 1024.0 / secs)}),
      1);
}

}  // namespace

bool TArchiveFile::Open(const std::string& file_path) {
  DirEntry e;
  if (!CurrentEnv()->Stat(file_path, &e) || !e.is_regular) return false;
  path = file_path;
  date = e.mtime;
  size = e.size;
  read_only = e.read_only;
  has_crc_ = false;
  kept = false;
  return true;
}

uint32_t TArchiveFile::ComputeCrc() {
  if (!has_crc_) {
    crc_ = WholeFileCrc32(path);
    has_crc_ = true;
  }
  return crc_;
}

void TossRun::Log(const std::string& text, uint16_t level) const {
  WriteLog(kTossPrefix, text, level, !opt.Quiet);
}

void TossRun::Error(const std::string& text) const {
  WriteLog(kTossPrefix, "ERROR! " + text, 0, !opt.Quiet);
}

void TossRun::Debug(const std::string& text) { WriteLog(kDebugPrefix, text, 3, false); }

std::string ResultText(int code) {
  return IntToStr(code & 0xFF) + " code " + IntToStr((code >> 8) & 0xFFFFFF);
}

int RemoveExact(const std::string& path) { return CurrentEnv()->RemoveFile(path); }

bool ExistsExact(const std::string& path) {
  DirEntry e;
  return CurrentEnv()->Stat(path, &e);
}

TossOptions TossOptionsFrom(const CommandLine& cl) {
  TossOptions o;
  o.RetossBad = cl.RetossBad;
  o.NoSecurity = cl.NoSecurity;
  o.NoCrcCheck = cl.NoCrcCheck;
  o.NoDupeCheck = cl.NoDupeCheck;
  o.NoTicSort = cl.NoTicSort;
  o.Quiet = cl.Quiet;
  return o;
}

int RunToss(const TossOptions& options, TossTotals* totals) {
  SetLogPrefix(kTossPrefix);
  TossRun run(options);
  TossRun::Debug("Toss( " + BoolText(options.RetossBad) + ", " + BoolText(options.NoSecurity) +
                 ", " + BoolText(options.NoCrcCheck) + ", " + BoolText(options.NoDupeCheck) + ", " +
                 BoolText(options.NoTicSort) + " )");
  if (g_settings.Inbound.empty()) {
    run.Error("Could not find any inbounds!");
    if (totals != nullptr) *totals = run.totals;
    return 0;
  }
  if (options.RetossBad) RetossBadTicks(options.Quiet);
  if (g_settings.UnpackBundles) run.totals.Bundles += UnpackBundles(options.Quiet);
  if (!options.NoTicSort) SortTicks(options.Quiet);
  if (g_settings.MaxDupes > 0 && !options.NoDupeCheck) {
    TossRun::Debug("Opening dupebase");
    run.dupes = OpenDupeBase();
  }
  TossRun::Debug("Opening announces");

  // Each link's busy flag is posted once for the whole toss, not per file.
  OutboundBatch batch;
  run.Log("", 0);
  run.Log("Searching inbounds for new files...", 1);
  const int64_t start = NowSeconds();
  const std::string mask = "*" + g_settings.TicExtension;
  for (const std::string& inbound : g_settings.Inbound) {
    const std::string dir = AddTrailingSlash(inbound);
    std::vector<DirEntry> entries;
    ListDir(dir, &entries);
    for (const DirEntry& e : entries) {
      if (StopRequested() != 0) break;  // after the TIC in hand, with its links
      if (e.is_dir || !e.is_regular || !WildMatch(e.name, mask, false)) continue;
      run.ProcessTic(dir, e.name);
    }
  }
  run.StoreFileList();

  if (run.totals.Files != 0) {
    int64_t seconds = NowSeconds() - start;
    if (seconds <= 0) seconds = 1;
    WriteSummary(run, seconds);
  }
  if (run.dupes != nullptr) {
    TossRun::Debug("Closing dupebase");
    CloseDupeBase(&run.dupes);
  }
  TossRun::Debug("Closing announces");

  RetossDelayed(options.Quiet);
  // Bundle packing for links that want bundles (ArchiveNewFiles) goes here,
  // after the delayed files, so that files delivered late are packed too.

  if (totals != nullptr) *totals = run.totals;
  return 0;
}

}  // namespace corvel
