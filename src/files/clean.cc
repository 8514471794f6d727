/*
 * Deletes the files under FilesPath that nothing is waiting to send. CleanOutbound fills one
 * CleanRun with two kinds of protection, the name and CRC pairs of waiting TICs and the full paths
 * of unsent flow-file lines, and CheckFiles then walks the tree and removes what neither covers.
 * The order matters: the TIC entries must be sorted before the first lookup, and the sync must
 * succeed before the first deletion.
 */
#include "files/clean.h"

#include <algorithm>
#include <set>

#include "config/settings.h"
#include "core/fileops.h"
#include "core/log.h"
#include "core/strutil.h"
#include "files/sync_step.h"
#include "ftn/tic.h"
#include "platform/durable.h"
#include "platform/host.h"

namespace corvel {

namespace {

constexpr char kDebugPrefix[] = "DEBUG: ";

void Debug(const std::string& text) { WriteLog(kDebugPrefix, text, 3, false); }

// A hexadecimal text as a 32-bit number; 0 when it is not one.
bool ParseHex32(const std::string& s, uint32_t* out) {
  if (s.empty()) return false;
  uint32_t value = 0;
  for (char c : s) {
    const int d = HexDigitValue(c);
    if (d < 0) return false;
    // Unsigned arithmetic wraps, so a text longer than eight digits keeps the value of its last
    // eight. "1F" gives 1 * 16 + 15 = 31.
    value = value * 16 + static_cast<uint32_t>(d);
  }
  *out = value;
  return true;
}

// An unset directory stays empty, which AddWaitingTics and AddOutboundFlows take as nothing to
// read.
std::string WithSlash(const std::string& dir) { return dir.empty() ? dir : AddTrailingSlash(dir); }

// The key under which a path is compared with flow-file lines.
std::string PathKey(const std::string& path) {
  std::string p = NormalizePath(path);
  // A relative path counts from the current directory, so a relative flow line and an absolute
  // FilesPath still meet in one key: with /ftn as that directory, files/a.zip becomes
  // /FTN/FILES/A.ZIP.
  if (p.empty() || p[0] != '/') p = NormalizePath(AddTrailingSlash(CurrentDir()) + p);
  return UpperCase(p);
}

// State of one cleaning pass. The helpers use log and settings without a null check, so both must
// be set first; needed and listed must be complete before CheckFiles runs.
struct CleanRun {
  TNeededFiles needed;
  std::set<std::string> listed;  // PathKey of every unsent flow-file line
  int processed = 0;
  int cleaned = 0;
  int folders = 0;
  const Logger* log = nullptr;
  const Settings* settings = nullptr;
};

void AddWaitingTics(const std::string& dir, CleanRun* run) {
  if (dir.empty()) return;
  const Settings& s = *run->settings;
  // Without a TicMask the extension alone decides: ".tic" gives "*.tic".
  const std::string mask = s.TicMask.empty() ? "*" + s.TicExtension : s.TicMask;
  std::vector<DirEntry> entries;
  ListDir(dir, &entries);
  NoteChangedDir(dir);  // the TICs as listed, on disk before a file goes
  for (const DirEntry& e : entries) {
    if (e.is_dir || !WildMatch(e.name, mask, s.CaseSensitive)) continue;
    Debug("Adding file " + e.name);
    const std::string entry = ReadTicFileAndCrc(dir + e.name);
    if (entry.empty()) continue;  // gone or unreadable
    const size_t blank = entry.find(' ');
    // An entry with no name after the blank could protect nothing, since no directory entry has an
    // empty name.
    if (blank == std::string::npos || blank + 1 == entry.size()) {
      run->log->Error("Strange, found TIC " + e.name + " without FILE field in it. Maybe bug?");
      continue;
    }
    run->needed.Add(entry);
  }
}

// Unsent lines of the flow files ("*.?lo") in dir.
void AddFlowLines(const std::string& dir, CleanRun* run) {
  std::vector<DirEntry> entries;
  ListDir(dir, &entries);
  for (const DirEntry& e : entries) {
    if (e.is_dir || !WildMatch(e.name, "*.?LO", false)) continue;
    std::string text;
    if (!ReadWholeFile(dir + e.name, &text)) continue;
    NoteWrittenFile(dir + e.name);  // as read, on disk before what it spares goes
    size_t start = 0;
    while (start < text.size()) {
      // Either character ends a line, so a CR LF pair yields an extra empty line, which the check
      // below drops. A last line without a break runs to the end of the text.
      size_t end = text.find_first_of("\r\n", start);
      if (end == std::string::npos) end = text.size();
      std::string line = Trim(text.substr(start, end - start));
      start = end + 1;
      if (line.empty() || line[0] == '~') continue;  // sent
      // One leading mark is not part of the path: "^/out/a.tic" must become "/out/a.tic" or its
      // key would match no file.
      if (line[0] == '^' || line[0] == '#' || line[0] == '-') line.erase(0, 1);
      if (!line.empty()) run->listed.insert(PathKey(line));
    }
  }
}

// Every zone directory of the outbound and its point directories.
void AddOutboundFlows(CleanRun* run) {
  const std::string root = WithSlash(run->settings->Outbound);
  if (root.empty()) return;
  std::vector<DirEntry> zones;
  ListDir(root, &zones);
  for (const DirEntry& z : zones) {
    if (!z.is_dir) continue;
    const std::string zone_dir = root + z.name + "/";
    AddFlowLines(zone_dir, run);
    std::vector<DirEntry> points;
    ListDir(zone_dir, &points);
    for (const DirEntry& p : points) {
      if (p.is_dir && WildMatch(p.name, "*.PNT", false)) AddFlowLines(zone_dir + p.name + "/", run);
    }
  }
}

// The first attempt may fail on a read-only file, so the attribute is cleared and the removal
// tried once more.
bool DeleteFile(const std::string& path) {
  if (RemoveFile(path) == 0) return true;
  SetReadOnly(path, false);
  return RemoveFile(path) == 0;
}

// dir must end in a slash, as names are appended directly. Only subdirectories with the extension
// FLD are entered; others are left alone.
void CheckFiles(const std::string& dir, CleanRun* run) {
  std::vector<DirEntry> entries;
  ListDir(dir, &entries);
  for (const DirEntry& e : entries) {
    const std::string path = dir + e.name;
    if (e.is_dir) {
      if (UpperCase(ExtOf(e.name)) == "FLD") CheckFiles(path + "/", run);
      continue;
    }
    ++run->processed;
    Debug("Checking file " + e.name);
    const uint32_t crc = WholeFileCrc32(path);
    // Either protection is enough. The path test also covers files sent without a TIC, whose name
    // and CRC are in no entry.
    if (run->needed.IsNeeded(e.name, crc) || run->listed.count(PathKey(path)) != 0) continue;
    if (!DeleteFile(path)) continue;
    run->log->Info("Sent file found and deleted: " + e.name, 1);
    ++run->cleaned;
  }
}

}  // namespace

void TNeededFiles::Add(const std::string& entry) {
  const size_t blank = entry.find(' ');
  Item item;
  item.name = UpperCase(blank == std::string::npos ? std::string() : entry.substr(blank + 1));
  // A TIC without a usable Crc line ("0") keeps every file of its name.
  const std::string crc = entry.substr(0, blank);
  // "1234ABCD" is compared as a number, while "0" or a text that is not hexadecimal sets any_crc.
  // "00000000" is not the text "0" and stands for a real CRC of zero.
  item.any_crc = !ParseHex32(crc, &item.crc) || crc == "0";
  items_.push_back(item);
}

// Must follow the last Add and precede IsNeeded, whose binary search relies on this order. Only
// names are compared, so entries of one name end up side by side.
void TNeededFiles::Sort() { std::stable_sort(items_.begin(), items_.end()); }

bool TNeededFiles::IsNeeded(const std::string& name, uint32_t crc) const {
  Item key;
  key.name = UpperCase(name);
  auto [from, to] = std::equal_range(items_.begin(), items_.end(), key);
  // Several TICs may name the same file with different CRCs, so the whole range is searched.
  for (auto it = from; it != to; ++it) {
    if (it->any_crc || it->crc == crc) return true;
  }
  return false;
}

bool CleanOutbound(const Settings& s, const Logger& log, std::string* sync_failure) {
  if (s.FilesPath.empty()) {
    ConsoleErrorLine("ERROR! Cannot perform CLEAN, FilesPath is undefined!");
    // Still true, because false is kept for a failed sync.
    return true;
  }
  log.Info("", 1);
  log.Info("Searching for sent files...", 1);

  CleanRun run;
  run.log = &log;
  run.settings = &s;
  AddWaitingTics(WithSlash(s.TICPath), &run);
  AddWaitingTics(WithSlash(s.DelayedPath), &run);
  run.needed.Sort();
  AddOutboundFlows(&run);
  // A file goes only once what names it is on disk as it was read.
  std::string failure;
  if (!SyncBeforeLettingGo(log, &failure)) {
    log.Error("Nothing cleaned");
    if (sync_failure != nullptr) *sync_failure = failure;
    return false;
  }

  const std::string files_path = WithSlash(s.FilesPath);
  CheckFiles(files_path, &run);

  std::vector<DirEntry> entries;
  ListDir(files_path, &entries);
  for (const DirEntry& e : entries) {
    // Folders come after the files, since CheckFiles may just have emptied them. One that cannot
    // be removed is simply not counted.
    if (e.is_dir && WildMatch(e.name, "*.FLD", false) && RemoveDir(files_path + e.name) == 0) {
      ++run.folders;
    }
  }

  if (run.processed > 0) {
    log.Info("Finished, " + IntToStr(run.processed) + " file(s) processed, " +
                 IntToStr(run.cleaned) + " file(s) cleaned, " + IntToStr(run.folders) +
                 " dir(s) cleaned.",
             1);
  } else {
    log.Info("Finished, no files to clean.", 1);
  }
  return true;
}

int RunClean(const Settings& s, const Logger& log, std::string* sync_failure) {
  CleanOutbound(s, log.WithPrefix("MAIN: "), sync_failure);
  return 0;
}

}  // namespace corvel
