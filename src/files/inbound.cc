#include "files/inbound.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "config/archivers.h"
#include "config/settings.h"
#include "core/fileops.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strutil.h"
#include "files/external.h"
#include "files/filelist.h"
#include "ftn/tic.h"
#include "platform/host.h"
#include "store/run_context.h"

namespace corvel {

namespace {

constexpr char kDebugPrefix[] = "DEBUG: ";
constexpr const char* kBundleMasks[] = {"*.z?c", "*.c??", "*.cv?"};
constexpr size_t kMaxSortTag = 30;

void Debug(const std::string& text) { WriteLog(kDebugPrefix, text, 3, false); }

void Log(const std::string& text, uint16_t level, const Logger& log) { log.Info(text, level); }

void LogError(const std::string& text, const Logger& log) { log.Error(text); }

// "<low byte> code <high byte>" of a file operation's result.

// dir with one trailing '/', relative ones taken from home.
std::string AbsoluteDir(const std::string& dir, const std::string& home) {
  const std::string d = NormalizePath(dir);
  if (d.empty()) return AddTrailingSlash(home);
  return AddTrailingSlash(d[0] == '/' ? d : AddTrailingSlash(home) + d);
}

std::string AbsolutePath(const std::string& path, const std::string& home) {
  const std::string p = NormalizePath(path);
  return !p.empty() && p[0] == '/' ? p : AddTrailingSlash(home) + p;
}

bool IsTicName(const std::string& name, const std::string& tic_extension) {
  return WildMatch(name, "*" + tic_extension, false);
}

bool MatchesBundleMask(const std::string& name) {
  for (const char* mask : kBundleMasks) {
    if (WildMatch(name, mask, false)) return true;
  }
  return false;
}

// A bundle name, or one followed by "." and digits: binkd stores a bundle
// that arrives while one of its name still waits as "<name>.1", "<name>.2".
bool IsBundleName(const std::string& name) {
  if (MatchesBundleMask(name)) return true;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return false;
  for (size_t i = dot + 1; i < name.size(); ++i) {
    if (!IsDigit(name[i])) return false;
  }
  return MatchesBundleMask(name.substr(0, dot));
}

// A name that stays where it is put: no path part, no "..", no leading dot,
// no control characters.
bool IsSafeMemberName(const std::string& name) {
  if (name.empty() || name[0] == '.' || name.find("..") != std::string::npos) return false;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

// A name for the log: control characters shown as '?'.
std::string Printable(std::string name) {
  for (char& c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return name;
}

// A regular file that is neither a symbolic link nor a second name of
// another file.
bool IsPlainFile(const std::string& path) {
  DirEntry e;
  return LStatPath(path, &e) && e.is_regular && !e.is_symlink && e.links == 1;
}

// "<8 lower-case hex digits>.fld": the name MakeTempFolder gives.
bool IsPrivateFolderName(const std::string& name) {
  if (name.size() != 12 || name.compare(8, 4, ".fld") != 0) return false;
  for (size_t i = 0; i < 8; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A new folder "<serial>.fld" that is removed with everything in it when
// this goes out of scope.
class PrivateFolder {
 public:
  PrivateFolder() = default;
  ~PrivateFolder() {
    if (!path_.empty()) RemoveTree(path_);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  int Make(RunContext& ctx, const std::string& parent) {
    return ctx.MakeTempFolder(parent, &path_);
  }
  const std::string& path() const { return path_; }  // ends with '/'

 private:
  std::string path_;
};

// The archiver program of args, looked up from home; logs when missing.
bool FindArchiver(const std::vector<std::string>& args, const std::string& home, const Logger& log,
                  std::string* program) {
  std::string found = FindProgram(args[0]);
  if (found.empty()) {
    Log("Cannot find archiver " + args[0], 0, log);
    return false;
  }
  *program = AbsolutePath(found, home);
  return true;
}

// Runs the archiver with dir as its current directory.
int RunIn(bool quiet_external, const std::string& dir, const std::string& program,
          const std::vector<std::string>& args, const Logger& log, int* exit_code,
          int64_t max_file_size = 0) {
  *exit_code = 0;
  const std::vector<std::string> params(args.begin() + 1, args.end());
  return RunExternal(program, params, quiet_external, log, exit_code, dir, max_file_size);
}

// Moves the bundle to its base name + ".bad", or a free variant of it;
// returns that name.
std::string SetAside(const std::string& inbound, const std::string& name, const Logger& log) {
  const std::string base = BaseNameOf(name);
  std::string target = base + ".bad";
  for (int n = 1; !FindNameNoCase(inbound, target).empty(); ++n) {
    target = base + "-" + IntToStr(n) + ".bad";
  }
  const int code = MoveFile(inbound + name, inbound + target);
  if (code > 1) {
    LogError("Cannot move file " + name + " to " + target + ", " + FileError::OfResult(code).Text(),
             log);
  }
  return target;
}

// What an unpacker left in a folder: every entry below it (links and
// folders included, links never followed), the bytes of its files and the
// largest of them.
struct Extracted {
  int64_t entries = 0;
  int64_t bytes = 0;
  int64_t largest = 0;
};

void CountExtracted(const std::string& dir, int depth, Extracted* out) {
  std::vector<DirEntry> entries;
  ListDir(dir, &entries);
  for (const DirEntry& e : entries) {
    ++out->entries;
    DirEntry st;
    if (!LStatPath(dir + e.name, &st)) continue;
    if (st.is_regular) {
      out->bytes += static_cast<int64_t>(st.size);
      out->largest = std::max(out->largest, static_cast<int64_t>(st.size));
    } else if (st.is_dir && !st.is_symlink && depth < 32) {
      CountExtracted(dir + e.name + "/", depth + 1, out);
    }
  }
}

// Free space below which a failed unpack is taken for a full disk.
constexpr int64_t kFullDiskSlack = 1 << 20;

enum class Taken { kAll, kClash, kIncomplete, kFailed };

// Moves the plain files of the private folder into the inbound. A member
// the inbound already holds with the same contents is there already. A data
// file whose name the inbound holds with other contents leaves everything
// where it is (kClash); a TIC takes a new name instead.
Taken TakeMembers(RunContext& ctx, const std::string& folder, const std::string& inbound,
                  const std::string& shown, const Logger& log) {
  std::vector<DirEntry> entries;
  ListDir(folder, &entries);
  std::vector<std::string> members;
  bool incomplete = false;
  bool failed = false;  // here, not in the bundle
  for (const DirEntry& e : entries) {
    if (!IsSafeMemberName(e.name) || !IsPlainFile(folder + e.name)) {
      Log("Refused " + Printable(e.name) + " from bundle " + shown, 0, log);
      incomplete = true;
      continue;
    }
    const std::string existing = FindNameNoCase(inbound, e.name);
    if (!existing.empty() && !IsTicName(e.name, ctx.settings().TicExtension) &&
        !SameFile(folder + e.name, inbound + existing)) {
      Log("Bundle " + shown + " left for a later run, " + existing + " is in the inbound", 0, log);
      return Taken::kClash;
    }
    members.push_back(e.name);
  }
  for (const std::string& member : members) {
    std::string target = member;
    const std::string existing = FindNameNoCase(inbound, member);
    if (!existing.empty()) {
      // The same file is already here: the same bundle came twice.
      if (SameFile(folder + member, inbound + existing)) continue;
      if (!IsTicName(member, ctx.settings().TicExtension)) {
        Log("Refused " + member + " from bundle " + shown + ", " + existing + " is in the inbound",
            0, log);
        incomplete = true;
        continue;
      }
      target = ctx.UniqueTicName(inbound);
    }
    const int rc = RenamePath(folder + member, inbound + target);
    if (rc != 0) {
      LogError(
          "Cannot move file " + member + " to " + inbound + target + ", " + FileError{rc}.Text(),
          log);
      failed = true;
    }
  }
  if (failed) return Taken::kFailed;
  return incomplete ? Taken::kIncomplete : Taken::kAll;
}

enum class Unpacked { kDone, kLeft, kNoProgram };

Unpacked UnpackBundle(RunContext& ctx, const std::string& dir, const std::string& inbound,
                      const std::string& name, const std::string& home, const Logger& log) {
  const std::string bundle = inbound + name;
  const std::string shown = dir + name;
  const Settings& s = ctx.settings();
  // A bundle that cannot be read, or that would not fit on the disk, waits
  // for a later run: the fault is here, not in the bundle.
  DirEntry st;
  {
    File f;
    int rc = f.Open(bundle, File::kRead);
    if (rc == 0 && !StatPath(bundle, &st)) rc = EIO;
    if (rc != 0) {
      LogError("Cannot read bundle " + shown + ", " + FileError{rc}.TextWithReason() +
                   ", left for a later run",
               log);
      return Unpacked::kLeft;
    }
  }
  const std::vector<ArchiverDef>& archivers = ctx.tables.archivers;
  const std::string archiver = IdentifyArchive(bundle, archivers);
  if (archiver.empty()) {
    Log("Unknown archive type of bundle " + shown, 0, log);
    return Unpacked::kLeft;
  }
  Debug("Parsing command string");
  const std::string command = GetExtractCommand(archiver, kHostOs, archivers);
  if (command.empty() || !HasPlaceholder(command, "%A")) return Unpacked::kLeft;
  // "%F" stands for every file: no names, so the archiver extracts all.
  const std::vector<std::string> args = BuildArchiverArgs(command, bundle, {}, ".");
  if (args.empty()) return Unpacked::kLeft;
  Log("Unpacking " + shown + " (" + archiver + ")", 1, log);
  std::string program;
  if (!FindArchiver(args, home, log, &program)) {
    ctx.NoteFailure("archiver " + args[0] + " not found");
    return Unpacked::kNoProgram;
  }
  Debug("Executing " + ArgsText({program}, 0) + " " + ArgsText(args, 1));

  const int64_t reserve = s.MinDiskSpace;
  const int64_t free = FreeSpace(inbound);
  if (free >= 0 && free < static_cast<int64_t>(st.size) + reserve) {
    Log("Not enough disk space to unpack " + shown + " (" + IntToStr(free) +
            " bytes free), left for a later run",
        0, log);
    return Unpacked::kLeft;
  }
  // No file the unpacker writes may outgrow the bundle limit or the space
  // there is.
  int64_t file_limit = s.MaxUnpackSize;
  bool limit_is_space = false;
  if (free >= 0 && free - reserve < file_limit) {
    file_limit = std::max<int64_t>(free - reserve, 1);
    limit_is_space = true;
  }

  PrivateFolder folder;
  if (int rc = folder.Make(ctx, inbound); rc != 0) {
    LogError("Cannot create a folder in " + dir + ", " + FileError{rc}.Text(), log);
    return Unpacked::kLeft;
  }
  int exit_code = 0;
  const int rc = RunIn(s.QuietExternal, folder.path(), program, args, log, &exit_code, file_limit);
  if (rc != 0) {
    Log("Cannot execute unpacker, " + FileError{rc}.Text(), 0, log);
    ctx.NoteFailure("unpacking " + shown);
    return Unpacked::kLeft;
  }
  // Ctrl-C reaches the unpacker too: the bundle is not to blame then.
  if (exit_code != 0 && StopRequested() != 0) return Unpacked::kLeft;

  Extracted got;
  CountExtracted(folder.path(), 0, &got);
  const bool hit_file_limit = exit_code != 0 && got.largest >= file_limit;
  if (got.entries > s.MaxUnpackFiles) {
    Log("Bundle " + shown + " holds more than " + IntToStr(s.MaxUnpackFiles) +
            " files (MaxUnpackFiles), kept as " + SetAside(inbound, name, log),
        0, log);
    return Unpacked::kLeft;
  }
  if (got.bytes > s.MaxUnpackSize || (hit_file_limit && !limit_is_space)) {
    Log("Bundle " + shown + " unpacks to more than " + IntToStr(s.MaxUnpackSize) +
            " bytes (MaxUnpackSize), kept as " + SetAside(inbound, name, log),
        0, log);
    return Unpacked::kLeft;
  }
  bool warned = false;
  if (exit_code != 0) {
    Log("Unpacker returned " + IntToStr(exit_code) + " on " + shown, 0, log);
    const int64_t free_now = FreeSpace(inbound);
    if (hit_file_limit || (free_now >= 0 && free_now < reserve + kFullDiskSlack)) {
      Log("Not enough disk space to unpack " + shown + " (" + IntToStr(free_now) +
              " bytes free), left for a later run",
          0, log);
      return Unpacked::kLeft;
    }
    if (exit_code > 128) {
      Log("The unpacker of " + shown + " was stopped by signal " + IntToStr(exit_code - 128) +
              ", left for a later run",
          0, log);
      return Unpacked::kLeft;
    }
    if (exit_code != 1) {
      SetAside(inbound, name, log);
      return Unpacked::kLeft;
    }
    warned = true;  // a warning: what it extracted is whole
  }
  switch (TakeMembers(ctx, folder.path(), inbound, shown, log)) {
    case Taken::kClash:
      return Unpacked::kLeft;
    case Taken::kFailed:
      Log("Bundle " + shown + " left for a later run", 0, log);
      return Unpacked::kLeft;
    case Taken::kIncomplete:
      if (!warned) {
        SetAside(inbound, name, log);
        return Unpacked::kLeft;
      }
      break;
    case Taken::kAll:
      break;
  }
  if (warned) {
    Log("Took what the unpacker extracted from " + shown + ", the rest is kept as " +
            SetAside(inbound, name, log),
        0, log);
    return Unpacked::kDone;
  }
  if (int err = RemoveFile(bundle); err != 0) {
    LogError("Cannot erase " + shown + ", " + FileError{err}.Text(), log);
  }
  return Unpacked::kDone;
}

// The echo tag of a TIC: word 2 of its first line whose word 1 is AREA.
bool AreaTagOf(const std::string& full_text, std::string* tag) {
  const std::string text = full_text.substr(0, full_text.find('\x1A'));
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    if (UpperCase(WordAt(line, 1)) == "AREA") {
      *tag = UpperCase(WordAt(line, 2)).substr(0, kMaxSortTag);
      return true;
    }
    pos = end + 1;
  }
  return false;
}

struct SortRecord {
  std::string name;
  std::string tag;
  uint64_t ino = 0;
  std::string text;
};

// The name rec arrived under and the text read for it, kept under the path
// it has now.
void Keep(SortedTics* texts, const std::string& path, SortRecord& rec) {
  if (texts == nullptr) return;
  const bool has_text = !rec.text.empty();
  (*texts)[path] = SortedTic{rec.ino, std::move(rec.text), has_text, rec.name};
}

void SortTicksIn(const std::string& dir, const std::string& tic_extension, const Logger& log,
                 SortedTics* texts, size_t* kept_bytes) {
  Debug("Counting ticks in " + dir);
  std::vector<DirEntry> entries;
  if (ListDirKinds(dir, &entries) != 0) return;
  std::vector<const DirEntry*> tics;
  for (const DirEntry& e : entries) {
    if (e.is_regular && IsTicName(e.name, tic_extension)) tics.push_back(&e);
  }
  if (tics.empty()) return;
  Debug("Sorting ticks in " + dir);
  std::vector<SortRecord> records;
  for (const DirEntry* e : tics) {
    // A TIC too large to read is left unsorted; the toss refuses it.
    std::string text;
    bool cut = false;
    std::string tag;
    if (!ReadFileHead(AddTrailingSlash(dir) + e->name, static_cast<size_t>(kMaxTicSize), &text,
                      &cut) ||
        cut || !AreaTagOf(text, &tag)) {
      continue;
    }
    SortRecord rec{e->name, tag, e->ino, std::string()};
    if (texts != nullptr && e->ino != 0 && *kept_bytes + text.size() <= kMaxSortedTicBytes) {
      *kept_bytes += text.size();
      rec.text = std::move(text);
    }
    records.push_back(std::move(rec));
  }
  Debug("Now sorting...");
  std::stable_sort(records.begin(), records.end(),
                   [](const SortRecord& a, const SortRecord& b) { return a.tag < b.tag; });
  Debug("Now renaming...");

  std::set<std::string> taken;  // names of the directory, upper case
  for (const DirEntry& e : entries) taken.insert(UpperCase(e.name));
  uint32_t n = static_cast<uint32_t>(NowSeconds());
  const std::string base = AddTrailingSlash(dir);
  for (SortRecord& rec : records) {
    const std::string own = UpperCase(rec.name);
    std::string target;
    int err = EEXIST;
    while (err == EEXIST) {
      for (;; ++n) {
        target = Format("%08x", {n}) + tic_extension;
        if (UpperCase(target) == own || taken.count(UpperCase(target)) == 0) break;
      }
      ++n;
      if (UpperCase(target) == own) break;  // it has that name already
      // Free in the listing: renamed without a look-up, never over a name
      // that came meanwhile.
      err = CurrentEnv()->RenameNoReplace(base + rec.name, base + target);
      if (err == EEXIST) taken.insert(UpperCase(target));
    }
    if (UpperCase(target) == own || err == 0) {
      if (err == 0) {
        taken.erase(own);
        taken.insert(UpperCase(target));
      }
      Keep(texts, base + (err == 0 ? target : rec.name), rec);
      continue;
    }
    const int code = MoveFile(base + rec.name, base + target);
    if (code > 1) {
      LogError("Cannot move file " + rec.name + " to " + target + ", " +
                   FileError::OfResult(code).Text(),
               log);
      continue;
    }
    taken.erase(own);
    taken.insert(UpperCase(target));
    Keep(texts, base + target, rec);
  }
}

}  // namespace

void RetossBadTicks(RunContext& ctx) {
  const Logger& log = ctx.log;
  const Settings& s = ctx.settings();
  Debug("RetossBadTicks( )");
  Log("", 1, log);
  Log("Retossing bad ticks...", 1, log);
  if (s.Inbound.empty()) return;
  const std::string home = CurrentDir();
  const std::string bad = AbsoluteDir(s.BadTicks, home);
  const std::string inbound = AbsoluteDir(s.Inbound.front(), home);
  if (bad == inbound) return;
  std::vector<DirEntry> entries;
  if (ListDir(bad, &entries) != 0) return;
  for (const DirEntry& e : entries) {
    if (!e.is_regular || !IsTicName(e.name, s.TicExtension)) continue;
    // A TIC of the same name in the inbound is never replaced.
    const std::string target =
        FindNameNoCase(inbound, e.name).empty() ? e.name : ctx.UniqueTicName(inbound);
    MoveFile(bad + e.name, inbound + target);  // errors are ignored
  }
}

std::set<std::string> NamesClaimedByTics(const std::string& dir,
                                         const std::vector<std::string>& tic_names) {
  std::set<std::string> names;
  for (const std::string& name : tic_names) {
    TicRecord tic;
    if (!ReadTic(dir + name, &tic)) continue;
    if (!tic.File.empty()) names.insert(UpperCase(tic.File));
    if (!tic.FullName.empty()) names.insert(UpperCase(tic.FullName));
  }
  return names;
}

int UnpackBundles(RunContext& ctx) {
  const Logger& log = ctx.log;
  Debug("UnpackBundles( )");
  Log("", 1, log);
  Log("Searching inbounds for new bundles...", 1, log);
  const std::string home = CurrentDir();
  int unpacked = 0;
  bool stop = false;
  for (const std::string& dir : ctx.settings().Inbound) {
    if (stop) break;
    const std::string inbound = AbsoluteDir(dir, home);
    std::vector<DirEntry> entries;
    if (ListDir(inbound, &entries) != 0) continue;
    // A file that a TIC here names is a received file, whatever its name.
    std::vector<std::string> tics;
    bool any_bundle = false;
    for (const DirEntry& e : entries) {
      if (e.is_regular && IsTicName(e.name, ctx.settings().TicExtension)) tics.push_back(e.name);
      any_bundle = any_bundle || (e.is_regular && IsBundleName(e.name));
    }
    if (!any_bundle) continue;
    const std::set<std::string> claimed = NamesClaimedByTics(inbound, tics);
    for (const DirEntry& e : entries) {
      if (StopRequested() != 0) {
        stop = true;
        break;
      }
      if (!e.is_regular || !IsBundleName(e.name)) continue;
      if (claimed.count(UpperCase(e.name)) != 0) continue;
      const Unpacked result = UnpackBundle(ctx, dir, inbound, e.name, home, log);
      if (result == Unpacked::kDone) ++unpacked;
      if (result == Unpacked::kNoProgram) {
        stop = true;
        break;
      }
    }
  }
  return unpacked;
}

void RemoveLeftoverFolders(const std::vector<std::string>& inbounds, const std::string& files_path,
                           const Logger& log) {
  const std::string home = CurrentDir();
  const std::string store = files_path.empty() ? "" : AbsoluteDir(files_path, home);
  for (const std::string& dir : inbounds) {
    const std::string inbound = AbsoluteDir(dir, home);
    if (UpperCase(inbound) == UpperCase(store)) continue;
    std::vector<DirEntry> entries;
    if (ListDirKinds(inbound, &entries) != 0) continue;
    for (const DirEntry& e : entries) {
      if (!e.is_dir || !IsPrivateFolderName(e.name)) continue;
      DirEntry self;
      if (!LStatPath(inbound + e.name, &self) || self.is_symlink || !self.is_dir) continue;
      RemoveTree(inbound + e.name + "/");
      Log("Removed leftover folder " + inbound + e.name, 1, log);
    }
  }
}

void SortTicks(const Settings& s, const Logger& log, SortedTics* texts) {
  Debug("SortTicks( )");
  Log("", 1, log);
  Log("Sorting incoming ticks...", 1, log);
  size_t kept_bytes = 0;
  for (const std::string& dir : s.Inbound)
    SortTicksIn(dir, s.TicExtension, log, texts, &kept_bytes);
}

bool ExtractDescriptor(RunContext& ctx, const std::string& archive, std::string* text) {
  const Logger& log = ctx.log;
  text->clear();
  const std::vector<ArchiverDef>& archivers = ctx.tables.archivers;
  const std::string archiver = IdentifyArchive(archive, archivers);
  if (archiver.empty()) return false;
  const std::string home = CurrentDir();
  const std::string path = AbsolutePath(archive, home);
  if (!IsDirectory(DirOf(path))) return false;

  Debug("Parsing command string");
  const std::string command = GetExtractCommand(archiver, kHostOs, archivers);
  if (command.empty()) {
    Log("Cannot find archiver for current OS (" + archive + ", archiver " + archiver + ")", 0, log);
    return false;
  }
  if (!HasPlaceholder(command, "%A")) return false;
  const std::string descriptor = ctx.settings().ArchiveDescriptor;
  std::vector<std::string> args = BuildArchiverArgs(command, path, {descriptor}, ".");
  if (args.empty()) return false;
  Debug("Unpacking " + archive + " (" + archiver + ")");
  std::string program;
  if (!FindArchiver(args, home, log, &program)) return false;

  // Archivers match member names with regard to case, so the name is also
  // asked for in upper and in lower case when it is not found as written.
  std::vector<std::string> names = {descriptor};
  for (const std::string& other : {UpperCase(descriptor), LowerCase(descriptor)}) {
    if (std::find(names.begin(), names.end(), other) == names.end()) names.push_back(other);
  }
  for (const std::string& name : names) {
    args = BuildArchiverArgs(command, path, {name}, ".");
    Debug("Executing " + ArgsText({program}, 0) + " " + ArgsText(args, 1));
    PrivateFolder folder;
    if (folder.Make(ctx, DirOf(path)) != 0) return false;
    int exit_code = 0;
    const int rc =
        RunIn(ctx.settings().QuietExternal, folder.path(), program, args, log, &exit_code);
    if (rc != 0) {
      Debug("Cannot execute unpacker, " + FileError{rc}.Text());
      return false;
    }
    if (exit_code != 0) {
      Debug("Unpacker returned " + IntToStr(exit_code) + " on " + archive);
      continue;
    }
    // Some archivers change the case of the names they extract.
    const std::string found = FindNameNoCase(folder.path(), FileNameOf(descriptor));
    if (found.empty()) continue;
    if (!IsPlainFile(folder.path() + found)) return false;
    SetReadOnly(folder.path() + found, false);
    return ReadDescriptionText(folder.path() + found, text, log) && !text->empty();
  }
  return false;
}

}  // namespace corvel
