#include "files/pack.h"

#include <algorithm>
#include <cerrno>
#include <map>

#include "config/delivery.h"
#include "config/settings.h"
#include "core/fileops.h"
#include "core/log.h"
#include "core/runner.h"
#include "core/strutil.h"
#include "files/bundle.h"
#include "ftn/address.h"
#include "ftn/tic.h"
#include "platform/host.h"

namespace corvel {

namespace {

constexpr char kDebugPrefix[] = "DEBUG: ";
constexpr size_t kPackEvery = 10;
constexpr char kFlavours[] = {'I', 'C', 'D', 'N', 'H'};

void Debug(const std::string& text) { WriteLog(kDebugPrefix, text, 3, false); }

std::string BoolText(bool b) { return b ? "true" : "false"; }

// A name as the log shows it in a list: quoted when it holds a blank.
std::string Listed(const std::string& name) {
  return name.find(' ') != std::string::npos ? "\"" + name + "\"" : name;
}

std::string ListText(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) {
    if (!text.empty()) text += ' ';
    text += Listed(n);
  }
  return text;
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return !prefix.empty() && s.compare(0, prefix.size(), prefix) == 0;
}

bool SameNameNoCase(const std::string& a, const std::string& b) {
  return UpperCase(a) == UpperCase(b);
}

int64_t SizeOf(const std::string& path) {
  DirEntry e;
  return StatPath(path, &e) ? static_cast<int64_t>(e.size) : 0;
}

bool IsFile(const std::string& path) {
  DirEntry e;
  return StatPath(path, &e) && e.is_regular;
}

}  // namespace

PackSettings PackSettingsFrom(const Settings& s) {
  PackSettings p;
  p.MainAddress = s.MainAddress;
  p.Layout = OutboundLayoutOf(s);
  p.TICPath = s.TICPath;
  p.FilesPath = s.FilesPath;
  p.TicMask = s.TicMask.empty() ? "*" + s.TicExtension : s.TicMask;
  p.CaseSensitive = s.CaseSensitive;
  p.QuietExternal = s.QuietExternal;
  return p;
}

Packer::Packer(const PackSettings& settings, const TAreasCollection& areas,
               const std::vector<ArchiverDef>& archivers, Outbound& outbound, const Logger& log)
    : settings_(settings),
      areas_(areas),
      archivers_(archivers),
      outbound_(outbound),
      log_(log),
      home_(CurrentDir()) {
  for (const FileEcho& e : areas_) {
    const std::string dir = AreaDirectory(e);
    if (!dir.empty()) area_dirs_.push_back(UpperCase(Absolute(dir)));
  }
}

std::string Packer::Absolute(const std::string& dir) const {
  std::string p = NormalizePath(dir);
  if (p.empty() || p[0] != '/') p = home_ + "/" + p;
  return AddTrailingSlash(NormalizePath(p));
}

void Packer::Error(const std::string& text) const {
  // "ERROR! " in the prefix: the line goes to standard output, as always.
  log_.WithPrefix(log_.prefix() + "ERROR! ").Info(text);
}

void Packer::ArchiveNewFiles(const NodeTable& nodes) {
  Debug("ArchiveNewFiles( )");
  for (const NodeDef& node : nodes) ProcessNode(node);
}

bool Packer::SetLink(const NodeDef& node) {
  address_ = ExpandEnvVars(node.Address);
  pack_type_ = node.PackType;
  max_bundle_ = node.MaxBundle;
  mask_ = UpperCase(ExpandEnvVars(node.PackExtension));
  base_ = BundleBase(settings_.MainAddress, address_);
  command_ = GetAddCommand(ExpandEnvVars(node.Archiver), kHostOs, archivers_);
  return !command_.empty();
}

bool Packer::HasWork(const NodeDef& node) {
  const std::string personal = PersonalBoxDir(node);
  if (!personal.empty()) {
    std::vector<DirEntry> entries;
    ListDir(Absolute(personal), &entries);
    for (const DirEntry& e : entries) {
      if (!e.is_dir && WildMatch(e.name, settings_.TicMask, settings_.CaseSensitive)) return true;
    }
  }
  const std::string boxes = Absolute(settings_.Layout.FileBoxes);
  const std::string outbound = Absolute(settings_.Layout.Outbound);
  for (char flavour : kFlavours) {
    for (int kind = 0; kind < 2; ++kind) {
      Debug(kind == 0 ? "Checking T-Mail box for " + address_
                      : "Checking long filebox for " + address_);
      const std::string box =
          boxes + (kind == 0 ? TMailBoxName(address_, flavour)
                             : LongBoxName(settings_.Layout, address_, flavour));
      std::vector<DirEntry> entries;
      if (ListDir(box, &entries) != 0) continue;
      for (const DirEntry& e : entries) {
        if (!e.is_dir && WildMatch(e.name, settings_.TicMask, settings_.CaseSensitive)) {
          return true;
        }
      }
    }
    if (settings_.Layout.Outbound.empty()) continue;
    Debug("Checking binkley outbound for " + address_);
    std::string text;
    const std::string flow = outbound + ZoneOutboundDir(settings_.Layout, ZoneOf(address_)) + "/" +
                             FlowFileName(address_, flavour);
    if (ReadWholeFile(flow, &text) && UpperCase(text).find(".TIC") != std::string::npos) {
      return true;
    }
  }
  return false;
}

bool Packer::ProcessNode(const NodeDef& node) {
  const std::string address = ExpandEnvVars(node.Address);
  Debug("ProcessNode( " + address + " )");
  // DEFAULT is the template of new links, not a link.
  if (UpperCase(address) == "DEFAULT") return false;
  if (NodeIsPassive(node) || node.PackType == kPackNone) return false;
  if (!SetLink(node)) {
    const std::string archiver = ExpandEnvVars(node.Archiver);
    WriteLog(log_.prefix(),
             "Cannot find archiver for current OS (link " + address_ + ", " +
                 (archiver.empty() ? std::string("no Archiver set") : "archiver " + archiver) + ")",
             0, true);
    return false;
  }
  if (!HasWork(node)) return false;

  PostedBusyFlag flag(outbound_, settings_.Layout, address_, log_);
  if (!flag.held()) {
    log_.Info("Skipping busy node " + address_, 1);
    ++counters_.links_busy;
    return false;
  }
  if (counters_.links_packed == 0) log_.Info("", 1);
  ++counters_.links_packed;
  log_.Info("Archiving " +
                std::string(node.PackType == kPackAll ? "TIC(s) and file(s)" : "TIC(s)") + " for " +
                address_ + " (" + ExpandEnvVars(node.Archiver) + ")",
            1);

  const std::string personal = PersonalBoxDir(node);
  if (!personal.empty()) ProcessBox(node, Absolute(personal));
  const std::string boxes = Absolute(settings_.Layout.FileBoxes);
  const std::string outbound = Absolute(settings_.Layout.Outbound);
  for (char flavour : kFlavours) {
    ProcessBox(node, boxes + TMailBoxName(address_, flavour));
    ProcessBox(node, boxes + LongBoxName(settings_.Layout, address_, flavour));
    if (!settings_.Layout.Outbound.empty()) {
      ProcessBink(node, outbound + ZoneOutboundDir(settings_.Layout, ZoneOf(address_)) + "/" +
                            FlowFileName(address_, flavour));
    }
  }
  return true;
}

std::string Packer::BundlePath() const { return bundle_dir_ + BundleFileName(base_, ext_); }

void Packer::NextBundleIfFull() {
  if (max_bundle_ > 0 && SizeOf(BundlePath()) >= max_bundle_) {
    ext_ = PickBundle(bundle_dir_, base_, mask_, max_bundle_);
  }
}

void Packer::AddBundle() {
  const std::string path = BundlePath();
  for (const std::string& b : bundles_) {
    if (SameNameNoCase(b, path)) return;
  }
  bundles_.push_back(path);
}

bool Packer::ProcessBox(const NodeDef& node, const std::string& dir_in) {
  Debug("ProcessBox( " + dir_in + " )");
  if (!SetLink(node)) return false;
  const std::string dir = AddTrailingSlash(dir_in);
  std::vector<DirEntry> entries;
  if (!IsDirectory(dir) || ListDir(dir, &entries) != 0) return true;
  Debug("Processing filebox");
  bundle_dir_ = dir;
  bundles_.clear();
  deferred_ = nullptr;
  ext_ = PickBundle(bundle_dir_, base_, mask_, max_bundle_);
  std::vector<std::string> files, tics;
  for (const DirEntry& e : entries) {
    if (e.is_dir || !WildMatch(e.name, settings_.TicMask, settings_.CaseSensitive)) continue;
    if (pack_type_ == kPackAll) {
      TicRecord tic;
      if (ReadTic(dir + e.name, &tic) && !tic.File.empty()) {
        // Only a file that waits in the box beside its TIC.
        const std::string name = FindNameNoCase(dir, TicNamePart(tic.File));
        if (!name.empty() && IsFile(dir + name)) files.push_back(dir + name);
      }
    }
    tics.push_back(dir + e.name);
    if (tics.size() % kPackEvery == 0) {
      if (!PackAll(&files, &tics)) {
        Error("Cannot archive files!");
        ++counters_.failures;
        return false;
      }
    }
  }
  if (!tics.empty() && !PackAll(&files, &tics)) {
    ++counters_.failures;
    return false;
  }
  return true;
}

bool Packer::PackAll(std::vector<std::string>* files, std::vector<std::string>* tics) {
  Debug("PackAll( )");
  if (max_bundle_ <= 0) {
    std::vector<std::string> all = *files;
    all.insert(all.end(), tics->begin(), tics->end());
    files->clear();
    tics->clear();
    return ArchivePaths(all, true);
  }
  size_t f = 0;
  bool ok = true;
  for (size_t t = 0; t < tics->size() && ok; ++t) {
    std::vector<std::string> pair;
    if (f < files->size()) pair.push_back((*files)[f++]);
    pair.push_back((*tics)[t]);
    ok = ArchivePaths(pair, true);
    if (ok) ext_ = PickBundle(bundle_dir_, base_, mask_, max_bundle_);
  }
  files->clear();
  tics->clear();
  return ok;
}

bool Packer::ProcessBink(const NodeDef& node, const std::string& flow) {
  Debug("ProcessBink( " + flow + " )");
  if (!SetLink(node)) return false;
  bundles_.clear();
  std::string text;
  if (!IsFile(flow)) return true;
  // The batch may hold the old flow file open for appending.
  outbound_.CloseFlowFiles();
  if (!ReadWholeFile(flow, &text)) return true;
  const std::string dir = DirOf(flow);
  const std::string ext = ExtOf(flow);
  const std::string new_flow =
      dir + LowerCase(BaseNameOf(flow) + ".cv" + (ext.empty() ? "" : ext.substr(0, 1)));
  Debug("Processing " + LowerCase(FileNameOf(flow)));
  bundle_dir_ = dir;
  ext_ = PickBundle(bundle_dir_, base_, mask_, max_bundle_);
  std::vector<std::string> deferred;
  deferred_ = &deferred;

  const std::string bundle_prefix = UpperCase(dir + base_);
  const std::string files_dir = UpperCase(Absolute(settings_.FilesPath));
  const std::string tic_dir = UpperCase(Absolute(settings_.TICPath));
  const bool all = pack_type_ == kPackAll;
  std::string out;
  std::vector<std::string> files, tics;
  std::string failure;
  size_t files_seen = 0, tics_seen = 0;
  for (const std::string_view view : SplitLines(text)) {
    if (!failure.empty()) break;
    const std::string line(view);
    if (!line.empty() && (line[0] == '~' || line[0] == '$')) {
      out += line + "\r\n";
      continue;
    }
    std::string path = line;
    if (!path.empty() && (path[0] == '^' || path[0] == '#')) path.erase(0, 1);
    const std::string upper = UpperCase(path);
    if (StartsWith(upper, bundle_prefix)) {
      // Named as it is spelt on disk, which the mailer looks for.
      const std::string bundle = PathExists(path) ? ResolveCase(path) : path;
      bool known = false;
      for (const std::string& b : bundles_) known = known || SameNameNoCase(b, bundle);
      if (!known) bundles_.push_back(bundle);
      continue;
    }
    // A line whose file is gone stays for the mailer, which skips it.
    const bool exists = IsFile(path);
    // Of FILESPATH and TICPATH, the longer one wins when one holds the other.
    const bool in_tics = StartsWith(upper, tic_dir);
    const bool in_files =
        StartsWith(upper, files_dir) && !(in_tics && tic_dir.size() > files_dir.size());
    if (exists && all && in_files) {
      files.push_back(path);
      if (++files_seen % kPackEvery == 0 && !PackFiles(&files)) failure = "Cannot archive file(s)!";
      continue;
    }
    if (exists && all && !in_tics &&
        std::find(area_dirs_.begin(), area_dirs_.end(), UpperCase(DirOf(path))) !=
            area_dirs_.end()) {
      std::vector<std::string> one = {path};
      if (!PackFiles(&files) || !PackFiles(&one)) failure = "Cannot archive file(s)!";
      continue;
    }
    if (exists && in_tics) {
      tics.push_back(path);
      if (++tics_seen % kPackEvery == 0 && !PackTicks(&tics)) failure = "Cannot archive TIC(s)!";
      continue;
    }
    out += line + "\r\n";
  }
  if (failure.empty() && (!PackFiles(&files) || !PackTicks(&tics))) {
    failure = "Cannot archive files!";
  }
  deferred_ = nullptr;
  if (failure.empty()) {
    for (const std::string& b : bundles_) out += "^" + b + "\r\n";
    File f;
    if (f.Open(new_flow, File::kWrite) != 0 || f.Write(out) != 0 || f.Close() != 0 ||
        RenamePath(new_flow, flow) != 0) {
      failure = "Cannot write " + new_flow;
    }
  }
  if (!failure.empty()) {
    RemoveFile(new_flow);
    Error(failure);
    ++counters_.failures;
    return false;
  }
  if (!deferred.empty()) {
    Debug("Deleting files " + ListText(deferred));
    for (const std::string& p : deferred) RemoveFile(p);
  }
  return true;
}

bool Packer::PackFiles(std::vector<std::string>* files) {
  Debug("PackFiles( )");
  if (files->empty()) return true;
  std::vector<std::string> list;
  list.swap(*files);
  if (max_bundle_ <= 0) return ArchivePaths(list, false);
  bool ok = true;
  for (const std::string& f : list) {
    if (!ArchivePaths({f}, false)) {
      ok = false;
      continue;
    }
    NextBundleIfFull();
  }
  return ok;
}

bool Packer::PackTicks(std::vector<std::string>* tics) {
  Debug("PackTicks( )");
  if (tics->empty()) return true;
  std::vector<std::string> list;
  list.swap(*tics);
  if (max_bundle_ <= 0) return ArchivePaths(list, true);
  int64_t estimate = SizeOf(BundlePath());
  std::vector<std::string> batch;
  for (const std::string& t : list) {
    const int64_t share = static_cast<int64_t>(0.3 * static_cast<double>(SizeOf(t)));
    batch.push_back(t);
    if (estimate + share < max_bundle_) {
      estimate += share;
      continue;
    }
    if (!ArchivePaths(batch, true)) return false;
    batch.clear();
    ext_ = PickBundle(bundle_dir_, base_, mask_, max_bundle_);
    estimate = SizeOf(BundlePath());
  }
  return batch.empty() || ArchivePaths(batch, true);
}

bool Packer::ArchivePaths(const std::vector<std::string>& paths, bool delete_after) {
  if (paths.empty()) return true;
  std::vector<std::string> dirs;
  std::map<std::string, std::vector<std::string>> names;
  for (const std::string& p : paths) {
    const std::string dir = DirOf(p);
    if (names.find(dir) == names.end()) dirs.push_back(dir);
    names[dir].push_back(FileNameOf(p));
  }
  for (const std::string& dir : dirs) {
    if (!CallArchiver(dir, names[dir], delete_after)) return false;
  }
  AddBundle();
  return true;
}

bool Packer::CallArchiver(const std::string& dir, const std::vector<std::string>& names,
                          bool delete_after) {
  const std::string archive = BundlePath();
  const std::string files = ListText(names);
  Debug("CallArchiver( " + command_ + ", " + archive + ", " + files + ", " +
        BoolText(delete_after) + " )");
  Debug("Parsing command string...");
  if (!HasPlaceholder(command_, "%A") || !HasPlaceholder(command_, "%F")) return false;
  // A name that looks like an option stays a name.
  std::vector<std::string> safe;
  for (const std::string& n : names) safe.push_back(!n.empty() && n[0] == '-' ? "./" + n : n);
  const std::vector<std::string> args = BuildArchiverArgs(command_, archive, safe, "");
  if (args.empty()) return false;
  std::string program = FindProgram(args[0]);
  if (program.empty()) {
    Error("Cannot find archiver " + args[0]);
    return false;
  }
  if (program[0] != '/') program = home_ + "/" + program;
  std::string params;
  for (size_t i = 1; i < args.size(); ++i) params += " " + args[i];
  log_.Info("Executing \"" + program + params + "\"", 2);
  std::vector<std::string> argv;
  if (settings_.QuietExternal) {
    const std::string runner = FindRunner();
    if (runner.empty()) {
      log_.Info("Cannot execute, EXECUTE.EXE not found! (" + RunnerSearchText() + ")");
      return false;
    }
    argv.push_back(runner);
  }
  argv.push_back(program);
  argv.insert(argv.end(), args.begin() + 1, args.end());
  ++counters_.archiver_runs;
  int exit_code = 0;
  const int rc = RunProgram(argv, false, &exit_code, dir);
  if (rc != 0) {
    Error("Cannot execute packer, " + FileError{rc}.Text());
    return false;
  }
  if (exit_code != 0) {
    Error("Packer returned " + IntToStr(exit_code) + " on " + files);
    return false;
  }
  if (delete_after) {
    if (deferred_ != nullptr) {
      for (const std::string& n : names) deferred_->push_back(dir + n);
    } else {
      Debug("Deleting files " + files);
      for (const std::string& n : names) RemoveFile(dir + n);
    }
  }
  return true;
}

PackCounters ArchiveNewFiles(const PackSettings& settings, const NodeTable& nodes,
                             const TAreasCollection& areas,
                             const std::vector<ArchiverDef>& archivers, Outbound& outbound,
                             const Logger& log) {
  Packer packer(settings, areas, archivers, outbound, log);
  packer.ArchiveNewFiles(nodes);
  return packer.counters();
}

}  // namespace corvel
