#include "files/bundle_members.h"

#include "config/archivers.h"
#include "core/fileops.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

namespace {

void Debug(const std::string& text) { WriteLog("DEBUG: ", text, 3, false); }

bool IsNameEdge(char c) { return c == ' ' || c == '\t' || c == '/' || c == '\\' || c == ')'; }

// The archiver's argument vector for command with its program found, or
// empty when the program is missing.
std::vector<std::string> ProgramArgs(const std::string& command, const std::string& archive,
                                     const std::vector<std::string>& files,
                                     const std::string& path) {
  std::vector<std::string> args = BuildArchiverArgs(command, archive, files, path);
  if (args.empty()) return args;
  args[0] = FindProgram(args[0]);
  if (args[0].empty()) args.clear();
  return args;
}

}  // namespace

bool ListingLineNames(const std::string& line, const std::string& name) {
  if (name.empty()) return false;
  const std::string l = UpperCase(line);
  const std::string n = UpperCase(name);
  for (size_t at = l.find(n); at != std::string::npos; at = l.find(n, at + 1)) {
    const size_t end = at + n.size();
    if ((at == 0 || IsNameEdge(l[at - 1])) &&
        (end == l.size() || IsNameEdge(l[end]) || l[end] == '\r')) {
      return true;
    }
  }
  return false;
}

BundleMembers::BundleMembers(const std::string& view, const std::string& extract,
                             const std::string& scratch_dir, SerialState* serials,
                             const std::string& seq_file)
    : view_(view),
      extract_(extract),
      scratch_dir_(scratch_dir),
      serials_(serials),
      seq_file_(seq_file) {}

BundleMembers::Contents& BundleMembers::Of(const std::string& bundle) {
  const std::string key = UpperCase(bundle);
  auto it = bundles_.find(key);
  if (it != bundles_.end()) return it->second;
  Contents& c = bundles_[key];
  DirEntry e;
  if (!StatPath(bundle, &e)) {
    c.known = true;  // made by this run
    return c;
  }
  const std::vector<std::string> args =
      HasPlaceholder(view_, "%A") ? ProgramArgs(view_, bundle, {}, "") : std::vector<std::string>();
  std::string out;
  int exit_code = 0;
  if (args.empty() || RunProgramOutput(args, &out, &exit_code, DirOf(bundle)) != 0 ||
      exit_code != 0) {
    Debug("Cannot list the members of " + bundle + ", no more files go into it");
    return c;
  }
  c.known = true;
  for (std::string_view line : SplitLines(out)) c.listing.emplace_back(line);
  return c;
}

bool BundleMembers::Takes(const std::string& bundle, const std::string& path) {
  const std::string name = FileNameOf(path);
  Contents& c = Of(bundle);
  if (!c.known) return false;
  if (c.added.count(UpperCase(name)) != 0) return false;
  for (const std::string& line : c.listing) {
    if (ListingLineNames(line, name)) return SameMember(bundle, name, path);
  }
  return true;
}

bool BundleMembers::Holds(const std::string& bundle, const std::string& name) {
  Contents& c = Of(bundle);
  if (!c.known || c.added.count(UpperCase(name)) != 0) return true;
  for (const std::string& line : c.listing) {
    if (ListingLineNames(line, name)) return true;
  }
  return false;
}

void BundleMembers::Added(const std::string& bundle, const std::string& name) {
  Of(bundle).added.insert(UpperCase(name));
}

bool BundleMembers::SameMember(const std::string& bundle, const std::string& name,
                               const std::string& path) {
  std::string folder;
  if (serials_ == nullptr || scratch_dir_.empty() || !HasPlaceholder(extract_, "%A") ||
      MakeTempFolder(*serials_, seq_file_, scratch_dir_, &folder) != 0) {
    return false;
  }
  const std::vector<std::string> args = ProgramArgs(extract_, bundle, {name}, ".");
  int exit_code = 0;
  bool same = false;
  if (!args.empty() && RunProgram(args, true, &exit_code, folder) == 0) {
    const std::string found = FindNameNoCase(folder, name);
    same = !found.empty() && SameFile(path, folder + found);
  }
  RemoveTree(folder);
  Debug(bundle + (same ? " holds " + name + " already, the same file"
                       : " holds another " + name + ", it goes into another bundle"));
  return same;
}

}  // namespace corvel
