/*
 * Packs what waits for each link into archive bundles. ArchiveNewFiles walks the node table and
 * ProcessNode decides whether a link has work, holds its busy flag and visits its boxes and flow
 * files. ProcessBox and ProcessBink collect paths in small batches, ArchivePaths spreads each
 * batch over bundles so that names don't clash, and ArchiveInto and CallArchiver run the archiver.
 * The steps share members: SetLink must set the link's values before StartBundles picks a bundle,
 * ext_ names the bundle being filled, and members_ must exist before anything is archived. Packed
 * paths gather in packed_ and are deleted at the end of a box or flow file.
 */
#include "files/pack.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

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
// How many TICs (or files of a flow file) gather before the archiver runs, which keeps its
// argument list short.
constexpr size_t kPackEvery = 10;
constexpr char kFlavours[] = {'I', 'C', 'D', 'N', 'H'};

void Debug(const std::string& text) { WriteLog(kDebugPrefix, text, 3, false); }

std::string BoolText(bool b) { return b ? "true" : "false"; }

// A name as the log shows it in a list: quoted when it holds a blank.
std::string Listed(const std::string& name) {
  // For log text alone: archiver arguments are built from the bare names, where a quote would
  // become part of the name.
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

// An empty prefix matches nothing here, where a plain compare would match everything.
bool StartsWith(const std::string& s, const std::string& prefix) {
  return !prefix.empty() && s.compare(0, prefix.size(), prefix) == 0;
}

bool SameNameNoCase(const std::string& a, const std::string& b) {
  return UpperCase(a) == UpperCase(b);
}

// A missing file counts as 0 bytes, so a bundle that doesn't exist yet has its whole size limit
// free.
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
  // Without a mask of its own the TIC extension makes one: ".tic" gives "*.tic".
  p.TicMask = s.TicMask.empty() ? "*" + s.TicExtension : s.TicMask;
  p.MsgIdSeq = s.MsgIdSeq;
  p.CaseSensitive = s.CaseSensitive;
  p.QuietExternal = s.QuietExternal;
  return p;
}

// Areas, archivers and outbound are kept by reference and must outlive the packer. home_ is taken
// once, here, so relative directories keep their meaning for the packer's whole life.
Packer::Packer(const PackSettings& settings, const TAreasCollection& areas,
               const std::vector<ArchiverDef>& archivers, Outbound& outbound, const Logger& log,
               SerialState* serials)
    : settings_(settings),
      areas_(areas),
      archivers_(archivers),
      outbound_(outbound),
      log_(log),
      serials_(serials != nullptr ? serials : &own_serials_),
      home_(CurrentDir()) {
  // An area without a directory is skipped, since Absolute would turn an empty one into the
  // current directory. Upper case matches the way ProcessBink looks a path's directory up.
  for (const FileEcho& e : areas_) {
    const std::string dir = AreaDirectory(e);
    if (!dir.empty()) area_dirs_.push_back(UpperCase(Absolute(dir)));
  }
}

// With home_ "/srv/run", "in" becomes "/srv/run/in/". An empty dir ends up as the current
// directory, so callers for which empty means "not set" test that first.
std::string Packer::Absolute(const std::string& dir) const {
  std::string p = NormalizePath(dir);
  if (p.empty() || p[0] != '/') p = home_ + "/" + p;
  return AddTrailingSlash(NormalizePath(p));
}

void Packer::Error(const std::string& text) const {
  // "ERROR! " in the prefix: the line goes to standard output, as always.
  log_.WithPrefix(log_.prefix() + "ERROR! ").Info(text);
}

// Needs address_, so SetLink must have run. A link that fails in two boxes adds 2 to failures but
// one address to failed_links.
void Packer::Failed() {
  ++counters_.failures;
  std::vector<std::string>& links = counters_.failed_links;
  if (std::find(links.begin(), links.end(), address_) == links.end()) links.push_back(address_);
}

void Packer::ArchiveNewFiles(const NodeTable& nodes) {
  Debug("ArchiveNewFiles( )");
  // Read before the first link, because SetLink falls back on it. A caller that goes straight to
  // ProcessNode has no such fallback, and the link then needs its own PackExtension.
  if (const NodeDef* def = nodes.Find("DEFAULT")) {
    default_mask_ = UpperCase(ExpandEnvVars(def->PackExtension));
  }
  for (const NodeDef& node : nodes) {
    if (StopRequested() != 0) {
      // What is queued for the others stays for the next run.
      log_.Info("Stop requested: the other links are packed by the next run", 1);
      counters_.stopped = true;
      return;
    }
    ProcessNode(node);
  }
}

// Fills the members that describe the link and returns whether its archiver has an add command for
// this system. The members are set even when it returns false: ProcessNode still needs address_
// then for its message, for HasWork and for Failed.
bool Packer::SetLink(const NodeDef& node) {
  address_ = ExpandEnvVars(node.Address);
  pack_type_ = node.PackType;
  max_bundle_ = node.MaxBundle;
  mask_ = UpperCase(ExpandEnvVars(node.PackExtension));
  // A link that does not name one packs with DEFAULT's (the robot may have
  // set PACKTYPE for a link defined without).
  if (mask_.empty()) mask_ = default_mask_;
  base_ = BundleBase(settings_.MainAddress, address_);
  archiver_ = ExpandEnvVars(node.Archiver);
  command_ = GetAddCommand(archiver_, kHostOs, archivers_);
  return !command_.empty();
}

// Looks without changing anything, so a link with nothing queued costs neither a busy flag nor an
// archiver run. It stops at the first hit.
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
      // A box that can't be listed, such as one never created, just holds no work.
      if (ListDir(box, &entries) != 0) continue;
      for (const DirEntry& e : entries) {
        if (!e.is_dir && WildMatch(e.name, settings_.TicMask, settings_.CaseSensitive)) {
          return true;
        }
      }
    }
    // Absolute would make an unset outbound the current directory, so flow files are left out
    // altogether.
    if (settings_.Layout.Outbound.empty()) continue;
    Debug("Checking binkley outbound for " + address_);
    std::string text;
    const std::string flow = outbound + ZoneOutboundDir(settings_.Layout, ZoneOf(address_)) + "/" +
                             FlowFileName(address_, flavour);
    // The text is searched without parsing its lines. A flow file that names plain files but no
    // ".TIC" is no reason to pack, even with PACKTYPE ALL; its files are packed when something
    // else gives the link work.
    if (ReadWholeFile(flow, &text) && UpperCase(text).find(".TIC") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The checks run from cheap to costly, and the busy flag comes last, so it is posted only for a
// link that will really be packed.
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
    // A missing archiver is a failure only when something waits for the link; otherwise the
    // message is enough.
    if (HasWork(node)) Failed();
    return false;
  }
  if (!HasWork(node)) return false;
  if (mask_.empty()) {
    // "<base>." would be no name the mailer finds.
    Error("PackExtension needed for PackType " +
          std::string(node.PackType == kPackAll ? "ALL" : "TIC") + " of " + address_ +
          ", nothing packed");
    Failed();
    return false;
  }

  // The flag object lives until the function returns, so the boxes and flow files below are
  // handled under one flag.
  PostedBusyFlag flag(outbound_, settings_.Layout, address_, log_);
  if (!flag.held()) {
    log_.Info("Skipping busy node " + address_, 1);
    ++counters_.links_busy;
    return false;
  }
  // Sets the first packed link apart in the log with one blank line.
  if (counters_.links_packed == 0) log_.Info("", 1);
  ++counters_.links_packed;
  log_.Info("Archiving " +
                std::string(node.PackType == kPackAll ? "TIC(s) and file(s)" : "TIC(s)") + " for " +
                address_ + " (" + ExpandEnvVars(node.Archiver) + ")",
            1);

  // Made anew for each link, because the view and extract commands depend on its archiver. An
  // unset FilesPath is passed on empty, not turned into the current directory.
  members_ = std::make_unique<BundleMembers>(
      GetViewCommand(archiver_, kHostOs, archivers_),
      GetExtractCommand(archiver_, kHostOs, archivers_),
      settings_.FilesPath.empty() ? std::string() : Absolute(settings_.FilesPath), serials_,
      settings_.MsgIdSeq);
  // The results of the calls below are not checked: a box that fails is recorded through Failed,
  // and the remaining boxes and flow files still get their turn. True therefore means the link was
  // worked on, not that each pack succeeded.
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

// A limit of 0 or less means no limit. With a limit of 1000, a bundle of 999 bytes still takes
// files and one of 1000 is full.
void Packer::NextBundleIfFull() {
  if (max_bundle_ > 0 && SizeOf(BundlePath()) >= max_bundle_) {
    ext_ = PickBundle(bundle_dir_, base_, mask_, max_bundle_);
  }
}

// ProcessBink writes one flow line for each entry of bundles_, so a path differing only in case
// must not be added twice, or the bundle would be named twice.
void Packer::AddBundle() {
  const std::string path = BundlePath();
  for (const std::string& b : bundles_) {
    if (SameNameNoCase(b, path)) return;
  }
  bundles_.push_back(path);
}

// Needs base_, mask_ and max_bundle_ from SetLink. Forgetting the earlier box or flow file
// matters: a path still in bundle_of_ would be skipped as done, and one still in packed_ would be
// deleted with the wrong group.
void Packer::StartBundles(const std::string& dir) {
  bundle_dir_ = dir;
  bundles_.clear();
  packed_.clear();
  tic_file_.clear();
  bundle_of_.clear();
  ext_ = PickBundle(bundle_dir_, base_, mask_, max_bundle_);
}

// Works on a copy, so ext_ is unchanged when nothing fits. Say the mask runs A, B, C and back to
// A, and first is A: from A, a full B is passed over and C is taken; from C the next is A again,
// and the answer is false.
bool Packer::NextBundle(const std::string& first) {
  std::string ext = ext_;
  for (;;) {
    const std::string next = Increase(mask_, ext);
    if (next == ext || UpperCase(next) == UpperCase(first)) return false;
    ext = next;
    if (max_bundle_ <= 0 || SizeOf(bundle_dir_ + BundleFileName(base_, ext)) < max_bundle_) break;
  }
  ext_ = ext;
  return true;
}

void Packer::DeletePacked() {
  if (packed_.empty()) return;
  Debug("Deleting files " + ListText(packed_));
  for (const std::string& p : packed_) {
    // A file that is already gone counts as deleted. After another error the loop goes on, so one
    // stubborn file doesn't keep the rest in the queue.
    if (const int err = RemoveFile(p); err != 0 && err != ENOENT) {
      // Left where the mailer finds it, it would be sent a second time.
      Error("Cannot delete " + p + ", " + FileError{err}.Text());
      Failed();
    }
  }
  packed_.clear();
}

bool Packer::ProcessBox(const NodeDef& node, const std::string& dir_in) {
  Debug("ProcessBox( " + dir_in + " )");
  if (!SetLink(node)) return false;
  const std::string dir = AddTrailingSlash(dir_in);
  std::vector<DirEntry> entries;
  // A link needn't have each kind of box, so a missing one is success with nothing done.
  if (!IsDirectory(dir) || ListDir(dir, &entries) != 0) return true;
  Debug("Processing filebox");
  StartBundles(dir);
  std::vector<std::string> files, tics, left;
  bool ok = true;
  for (const DirEntry& e : entries) {
    if (e.is_dir || !WildMatch(e.name, settings_.TicMask, settings_.CaseSensitive)) continue;
    // With PACKTYPE ALL the TIC's file is packed along with it. A TIC that can't be read, or whose
    // file isn't in the box, is still packed by itself.
    if (pack_type_ == kPackAll) {
      TicRecord tic;
      if (ReadTic(dir + e.name, &tic) && !tic.File.empty()) {
        // Only a file that waits in the box beside its TIC.
        const std::string name = FindNameNoCase(dir, TicNamePart(tic.File));
        if (!name.empty() && IsFile(dir + name)) {
          files.push_back(dir + name);
          // Remembers the pair by full path, which lets ArchivePaths put a TIC in the bundle of
          // its own file.
          tic_file_[dir + e.name] = dir + name;
        }
      }
    }
    tics.push_back(dir + e.name);
    // PackAll empties both lists, so this fires at the 10th, 20th and 30th TIC; with 23 TICs the
    // call after the loop packs the last 3.
    if (tics.size() % kPackEvery == 0 && !PackAll(&files, &tics, &left)) {
      Error("Cannot archive files!");
      ok = false;
      break;
    }
  }
  if (ok && !tics.empty() && !PackAll(&files, &tics, &left)) ok = false;
  // What was packed goes; what could not be stays in the box, sent as it is.
  DeletePacked();
  // Batches that went in before the failure are gone from the box by now, so the next run meets
  // only what was not packed.
  if (!ok) Failed();
  return ok;
}

// Both lists are empty afterwards, whatever the result. Without a limit, files and TICs go to the
// archiver together, files first; with one, they go in small steps so that the bundle's size can
// be checked in between.
bool Packer::PackAll(std::vector<std::string>* files, std::vector<std::string>* tics,
                     std::vector<std::string>* left) {
  Debug("PackAll( )");
  if (max_bundle_ <= 0) {
    std::vector<std::string> all = *files;
    all.insert(all.end(), tics->begin(), tics->end());
    files->clear();
    tics->clear();
    return ArchivePaths(all, true, left);
  }
  size_t f = 0;
  bool ok = true;
  for (size_t t = 0; t < tics->size() && ok; ++t) {
    std::vector<std::string> pair;
    // Taken by position, not through tic_file_: if t1 has no file here and t2 has f2, the steps
    // are f2 with t1, then t2 alone, and ArchivePaths finds f2's bundle through bundle_of_.
    // ProcessBox adds at most one file per TIC, so the files never outlast the TICs.
    if (f < files->size()) pair.push_back((*files)[f++]);
    pair.push_back((*tics)[t]);
    ok = ArchivePaths(pair, true, left);
    // The size is looked at between steps, so a bundle can end above the limit by what its last
    // step added.
    if (ok) ext_ = PickBundle(bundle_dir_, base_, mask_, max_bundle_);
  }
  files->clear();
  tics->clear();
  return ok;
}

// Sorts the flow file's lines into those kept, bundles already made, and files and TICs to pack,
// then writes a new flow file from the kept lines, what no bundle took, and the bundles.
bool Packer::ProcessBink(const NodeDef& node, const std::string& flow) {
  Debug("ProcessBink( " + flow + " )");
  if (!SetLink(node)) return false;
  bundles_.clear();
  std::string text;
  if (!IsFile(flow)) return true;
  // The batch may hold the old flow file open for appending.
  outbound_.CloseFlowFiles();
  // Read after the batch's handles are closed: one left open across the rename below would go on
  // appending to the replaced file.
  if (!ReadWholeFile(flow, &text)) return true;
  const std::string dir = DirOf(flow);
  const std::string ext = ExtOf(flow);
  // Lies in the same directory, so the rename stays within one file system. The first character of
  // the old extension is kept, which gives flow files of one link that differ in it separate
  // temporary names.
  const std::string new_flow =
      dir + LowerCase(BaseNameOf(flow) + ".cv" + (ext.empty() ? "" : ext.substr(0, 1)));
  Debug("Processing " + LowerCase(FileNameOf(flow)));
  StartBundles(dir);

  const std::string bundle_prefix = UpperCase(dir + base_);
  const std::string files_dir = UpperCase(Absolute(settings_.FilesPath));
  const std::string tic_dir = UpperCase(Absolute(settings_.TICPath));
  const bool all = pack_type_ == kPackAll;
  std::string out;
  std::vector<std::string> files, tics, left;
  // The line of each file or TIC taken for packing, for one left unpacked.
  std::map<std::string, std::string> line_of;
  std::string failure;
  size_t files_seen = 0, tics_seen = 0;
  // The file of the line before, taken for packing: a TIC line right after
  // it is that file's TIC (delivery writes the two together).
  std::string file_before;
  for (const std::string_view view : SplitLines(text)) {
    if (!failure.empty()) break;
    const std::string line(view);
    std::string file;
    // The swap also clears file_before, so a file is offered to the very next line and to no later
    // one.
    file.swap(file_before);
    // Lines starting with these marks are copied as they are and never packed.
    if (!line.empty() && (line[0] == '~' || line[0] == '$')) {
      out += line + "\r\n";
      continue;
    }
    std::string path = line;
    // The mark in front is not part of the path; line_of keeps the full line in case the item
    // stays unpacked.
    if (!path.empty() && (path[0] == '^' || path[0] == '#')) path.erase(0, 1);
    const std::string upper = UpperCase(path);
    if (StartsWith(upper, bundle_prefix)) {
      // Named as it is spelt on disk, which the mailer looks for.
      const std::string bundle = PathExists(path) ? ResolveCase(path) : path;
      bool known = false;
      // Bundles already named are collected, not copied to out, and written again below, once
      // each, together with the new ones.
      for (const std::string& b : bundles_) known = known || SameNameNoCase(b, bundle);
      if (!known) bundles_.push_back(bundle);
      continue;
    }
    // A line whose file is gone stays for the mailer, which skips it.
    const bool exists = IsFile(path);
    // Of FILESPATH and TICPATH, the longer one wins when one holds the other.
    const bool in_tics = StartsWith(upper, tic_dir);
    // With FILESPATH /d/ and TICPATH /d/tic/, /d/tic/a.tic starts with both, but TICPATH is
    // longer, so it counts as a TIC and not as a file.
    const bool in_files =
        StartsWith(upper, files_dir) && !(in_tics && tic_dir.size() > files_dir.size());
    if (exists && all && in_files) {
      line_of.emplace(path, line);
      file_before = path;
      files.push_back(path);
      if (++files_seen % kPackEvery == 0 && !PackFiles(&files, &left)) {
        failure = "Cannot archive file(s)!";
      }
      continue;
    }
    // A file sent straight from an area's directory. The directory must match exactly; a file in a
    // subdirectory is not taken here.
    if (exists && all && !in_tics &&
        std::find(area_dirs_.begin(), area_dirs_.end(), UpperCase(DirOf(path))) !=
            area_dirs_.end()) {
      line_of.emplace(path, line);
      file_before = path;
      std::vector<std::string> one = {path};
      // The files gathered so far go in first, which keeps the order of the flow file; then this
      // one is packed by itself.
      if (!PackFiles(&files, &left) || !PackFiles(&one, &left)) failure = "Cannot archive file(s)!";
      continue;
    }
    if (exists && in_tics) {
      line_of.emplace(path, line);
      if (!file.empty()) tic_file_[path] = file;
      tics.push_back(path);
      if (++tics_seen % kPackEvery == 0 && !PackTicks(&tics, &left)) {
        failure = "Cannot archive TIC(s)!";
      }
      continue;
    }
    // What was not taken keeps its line: a missing file, one outside the known directories or,
    // with PACKTYPE TIC, a file that is not packed.
    out += line + "\r\n";
  }
  // Files go before TICs, so bundle_of_ already knows where these files went when their TICs are
  // placed.
  if (failure.empty() && (!PackFiles(&files, &left) || !PackTicks(&tics, &left))) {
    failure = "Cannot archive files!";
  }
  if (failure.empty()) {
    // What no bundle could take is sent as it is.
    for (const std::string& p : left) out += line_of[p] + "\r\n";
    for (const std::string& b : bundles_) out += "^" + b + "\r\n";
    File f;
    // The order matters: the old flow file is replaced only once the new one is written and closed
    // without error, since a write can still fail at closing.
    if (f.Open(new_flow, File::kWrite) != 0 || f.Write(out) != 0 || f.Close() != 0 ||
        RenamePath(new_flow, flow) != 0) {
      failure = "Cannot write " + new_flow;
    }
  }
  if (!failure.empty()) {
    // The old flow file still names the TICs: they stay.
    packed_.clear();
    RemoveFile(new_flow);
    Error(failure);
    Failed();
    return false;
  }
  DeletePacked();
  return true;
}

// The list is swapped out first, so *files is empty even after a failure. With a limit, files go
// in one at a time, and one that fails doesn't stop the others but makes the result false.
bool Packer::PackFiles(std::vector<std::string>* files, std::vector<std::string>* left) {
  Debug("PackFiles( )");
  if (files->empty()) return true;
  std::vector<std::string> list;
  list.swap(*files);
  // They stay for CLEAN.
  if (max_bundle_ <= 0) return ArchivePaths(list, false, left);
  bool ok = true;
  for (const std::string& f : list) {
    if (!ArchivePaths({f}, false, left)) {
      ok = false;
      continue;
    }
    NextBundleIfFull();
  }
  return ok;
}

// With a limit, TICs are gathered until the bundle is expected to be full, which saves archiver
// runs compared with packing them singly. Unlike PackFiles, it stops at the first failed run.
bool Packer::PackTicks(std::vector<std::string>* tics, std::vector<std::string>* left) {
  Debug("PackTicks( )");
  if (tics->empty()) return true;
  std::vector<std::string> list;
  list.swap(*tics);
  if (max_bundle_ <= 0) return ArchivePaths(list, true, left);
  int64_t estimate = SizeOf(BundlePath());
  std::vector<std::string> batch;
  for (const std::string& t : list) {
    // A TIC is reckoned to add 30% of its size. With a limit of 100000, a bundle of 99000 and TICs
    // of 2000 bytes, the first brings the estimate to 99600; the second would make it 100200, so
    // both are archived and a bundle is picked again, starting from its real size.
    const int64_t share = static_cast<int64_t>(0.3 * static_cast<double>(SizeOf(t)));
    batch.push_back(t);
    if (estimate + share < max_bundle_) {
      estimate += share;
      continue;
    }
    if (!ArchivePaths(batch, true, left)) return false;
    batch.clear();
    ext_ = PickBundle(bundle_dir_, base_, mask_, max_bundle_);
    estimate = SizeOf(BundlePath());
  }
  return batch.empty() || ArchivePaths(batch, true, left);
}

// Works in rounds: each fills the current bundle with what it can take, sends some TICs to their
// file's bundle, and carries the rest to the next bundle until nothing is left or the mask is used
// up.
bool Packer::ArchivePaths(const std::vector<std::string>& paths, bool delete_after,
                          std::vector<std::string>* left) {
  // Has two uses: it tells NextBundle when the mask has come round, and it is put back into ext_
  // at the end.
  const std::string first = ext_;
  std::vector<std::string> rest;
  std::set<std::string> listed;
  // A path in bundle_of_ has been settled for this box or flow file, whether packed or left out
  // (""), and is not tried again.
  for (const std::string& p : paths) {
    // Two TICs may name one file: it is packed once.
    if (bundle_of_.count(p) == 0 && listed.insert(p).second) rest.push_back(p);
  }
  bool ok = true;
  while (ok && !rest.empty()) {
    std::vector<std::string> take, later, names;
    std::map<std::string, std::vector<std::string>> follow;  // by the bundle of their file
    std::set<std::string> taken;
    // Files first; a TIC goes with its file when that one is in this list.
    for (int pass = 0; pass < 2; ++pass) {
      // The first pass places files and TICs whose file is not in this list, so taken is complete
      // when the second places the others. If the bundle can't take f, f goes to later in the
      // first pass and its TIC follows in the second, and the next round meets both.
      for (const std::string& p : rest) {
        const auto partner = tic_file_.find(p);
        const bool tic_here = partner != tic_file_.end() && listed.count(partner->second) != 0;
        if (tic_here != (pass == 1)) continue;
        if (tic_here) {
          (taken.count(partner->second) != 0 ? take : later).push_back(p);
          continue;
        }
        // A TIC whose file went into another bundle, one that holds a file
        // of that name where this one would go, goes there too.
        if (partner != tic_file_.end()) {
          // Being apart from its file is allowed unless the current bundle holds a file of the
          // same name, beside which the TIC would describe the wrong one. A file left unpacked
          // ("") takes its TIC out of the bundles too.
          const auto where = bundle_of_.find(partner->second);
          if (where != bundle_of_.end() && where->second != ext_ &&
              (where->second.empty() ||
               members_->Holds(BundlePath(), FileNameOf(partner->second)))) {
            follow[where->second].push_back(p);
            continue;
          }
        }
        // names covers what this round is about to add, which members_ learns only after the
        // archiver has run. Upper case makes A.ZIP and a.zip clash.
        const std::string name = UpperCase(FileNameOf(p));
        if (std::find(names.begin(), names.end(), name) == names.end() &&
            members_->Takes(BundlePath(), p)) {
          take.push_back(p);
          taken.insert(p);
          names.push_back(name);
        } else {
          later.push_back(p);
        }
      }
    }
    if (!take.empty()) ok = ArchiveInto(take, delete_after);
    const std::string here = ext_;
    for (auto& [ext, tics] : follow) {
      if (!ok) break;
      if (ext.empty()) {
        left->insert(left->end(), tics.begin(), tics.end());
        for (const std::string& t : tics) bundle_of_[t] = "";
        continue;
      }
      // ArchiveInto fills the bundle ext_ names, so ext_ is switched for this group and put back
      // even when the run fails.
      ext_ = ext;
      ok = ArchiveInto(tics, delete_after);
      ext_ = here;
    }
    if (!ok || later.empty()) break;
    const std::string full = BundlePath();
    if (!NextBundle(first)) {
      log_.Info("No bundle for " + address_ + " can take another " + FileNameOf(later[0]) +
                    ", sent as it is",
                1);
      left->insert(left->end(), later.begin(), later.end());
      // The empty extension marks them as left out, so a TIC that comes in a later batch stays out
      // with its file.
      for (const std::string& p : later) bundle_of_[p] = "";
      break;
    }
    Debug(full + " holds a file named " + FileNameOf(later[0]) + ", the next bundle is " +
          BundlePath());
    rest.swap(later);
  }
  // The next files go where they would have gone.
  ext_ = first;
  return ok;
}

// The archiver runs inside each directory with bare names, so paths are grouped by directory, and
// dirs keeps the order a map would lose. Each group is recorded right after its run: if a later
// directory fails, the earlier ones still count as packed.
bool Packer::ArchiveInto(const std::vector<std::string>& paths, bool delete_after) {
  std::vector<std::string> dirs;
  std::map<std::string, std::vector<std::string>> names;
  for (const std::string& p : paths) {
    const std::string dir = DirOf(p);
    if (names.find(dir) == names.end()) dirs.push_back(dir);
    names[dir].push_back(FileNameOf(p));
  }
  for (const std::string& dir : dirs) {
    if (!CallArchiver(dir, names[dir], delete_after)) return false;
    for (const std::string& n : names[dir]) {
      members_->Added(BundlePath(), n);
      bundle_of_[dir + n] = ext_;
      if (delete_after) packed_.push_back(dir + n);
    }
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
  // Without a place for the archive and one for the files the command can't be used, so nothing is
  // run.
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
  // The program runs in the directory of the files, where a relative path would point elsewhere,
  // so it is tied to the starting directory.
  if (program[0] != '/') program = home_ + "/" + program;
  log_.Info("Executing \"" + ArgsText({program}, 0) + " " + ArgsText(args, 1) + "\"", 2);
  std::vector<std::string> argv;
  // In quiet mode the runner is started instead and gets the archiver's path and arguments as its
  // own.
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
  // Two kinds of failure are kept apart: rc above says the program could not be run, exit_code is
  // what it returned itself.
  if (exit_code != 0) {
    Error("Packer returned " + IntToStr(exit_code) + " on " + files);
    return false;
  }
  // Some archivers succeed without writing the name they were given (arj
  // and 7z add their own extension to a name that ends in a dot).
  DirEntry written;
  if (!StatPath(archive, &written) || !written.is_regular || written.size == 0) {
    Error("Archiver " + archiver_ + " wrote no bundle " + archive + " for " + address_);
    return false;
  }
  // jlha keeps the previous bundle as <base>.bak: nothing names it.
  for (const std::string& backup : {bundle_dir_ + base_ + ".bak", archive + ".bak"}) {
    // A backup that can't be removed is no failure, as the bundle itself is in place.
    if (IsFile(backup) && RemoveFile(backup) == 0)
      Debug("Removed " + backup + ", the archiver's copy of the old bundle");
  }
  return true;
}

// Passes no serials, so the packer counts with its own.
PackCounters ArchiveNewFiles(const PackSettings& settings, const NodeTable& nodes,
                             const TAreasCollection& areas,
                             const std::vector<ArchiverDef>& archivers, Outbound& outbound,
                             const Logger& log) {
  Packer packer(settings, areas, archivers, outbound, log);
  packer.ArchiveNewFiles(nodes);
  return packer.counters();
}

PackCounters ArchiveNewFiles(RunContext& ctx) {
  Packer packer(PackSettingsFrom(ctx.settings()), ctx.tables.areas.Areas, ctx.tables.archivers,
                ctx.outbound, ctx.log, &ctx.serials);
  packer.ArchiveNewFiles(ctx.tables.nodes);
  // Each address is in the list once, so a link with several failures is noted a single time.
  for (const std::string& address : packer.counters().failed_links) {
    ctx.NoteFailure("bundles for " + address);
  }
  return packer.counters();
}

}  // namespace corvel
