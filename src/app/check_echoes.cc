// The check of a node: the file echoes, the groups new echoes are made
// from, and the kill file.
#include <string>
#include <unordered_map>
#include <vector>

#include "app/check_steps.h"
#include "config/killfile.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

namespace {

// Links without a definition, each reported once: at the first line that
// names it, with the number of lines that do.
class UndefinedLinks {
 public:
  explicit UndefinedLinks(const NodeUnderCheck& n) : n_(n) {}

  void Note(const FtnAddress& a, const std::string& file, int line, const std::string& where) {
    if (!n_.nodes_read || n_.nodes.Find(a) != nullptr) return;
    auto [it, is_new] = seen_.try_emplace(a, order_.size());
    if (is_new) order_.push_back({a, file, line, where, 0});
    ++order_[it->second].count;
  }

  void Report(Findings* f) const {
    for (const Entry& e : order_) {
      std::string text = "link " + e.address.Text() + " " + e.where + " has no NodeDef in " +
                         n_.settings.NodesFile + ": it gets DEFAULT's password and settings";
      if (e.count > 1) text += " (named " + IntToStr(e.count) + " times, first here)";
      f->Warning(e.file, e.line, text);
    }
  }

 private:
  struct Entry {
    FtnAddress address;
    std::string file;
    int line;
    std::string where;
    int count;
  };
  struct Hash {
    size_t operator()(const FtnAddress& a) const {
      return (static_cast<size_t>(a.zone) << 48) ^ (static_cast<size_t>(a.net) << 32) ^
             (static_cast<size_t>(a.node) << 16) ^ a.point;
    }
  };
  const NodeUnderCheck& n_;
  std::unordered_map<FtnAddress, size_t, Hash> seen_;
  std::vector<Entry> order_;
};

void CheckEchoDirectory(const std::string& file, const AreaBlock& b, const std::string& dir,
                        Findings* f) {
  const int line = b.directory_line != 0 ? b.directory_line : b.first_line;
  const std::string named = "Directory " + dir + RelativeTo(dir) + " of " + b.rec.Tag;
  DirEntry e;
  if (!StatPath(dir, &e)) return f->Error(file, line, named + " does not exist");
  if (!e.is_dir) return f->Error(file, line, named + " is not a directory");
  if (const int rc = CheckAccess(dir, true); rc != 0) {
    f->Error(file, line, named + " cannot be written: " + ErrorText(rc));
  }
}

void CheckEchoLinks(const NodeUnderCheck& n, const AreaBlock& b, UndefinedLinks* undefined,
                    Findings* f) {
  const std::string& file = n.settings.AreasFile;
  const FileEcho& e = b.rec;
  for (const AreaBlock::Link& l : b.links) {
    const char* list = l.uplink ? "Uplinks" : "Downlinks";
    if (l.repeated) {
      f->Warning(file, l.line, l.address.Text() + " is in the " + list + " of " + e.Tag + " twice");
      continue;
    }
    undefined->Note(l.address, file, l.line, std::string("in the ") + list + " of " + e.Tag);
  }
  if (e.Uplinks.empty() && e.Downlinks.empty()) {
    f->Warning(file, b.first_line, "FileEcho " + e.Tag + " has no uplinks and no downlinks");
  } else if (IsPassthrough(e) && e.Downlinks.empty()) {
    f->Warning(file, b.first_line,
               "passthrough FileEcho " + e.Tag + " has no downlinks: its files go nowhere");
  }
}

void CheckEchoBlocks(const NodeUnderCheck& n, UndefinedLinks* undefined, Findings* f) {
  const std::string& file = n.settings.AreasFile;
  std::unordered_map<std::string, int> tags;  // tag -> line of its first block
  std::unordered_map<std::string, const AreaBlock*> dirs;
  tags.reserve(n.area_blocks.size());
  dirs.reserve(n.area_blocks.size());
  for (const AreaBlock& b : n.area_blocks) {
    const FileEcho& e = b.rec;
    const auto [tag, is_new] = tags.try_emplace(AreaTag(e), b.first_line);
    if (!is_new) {
      f->Error(file, b.first_line,
               "FileEcho " + e.Tag + " is defined at line " + IntToStr(tag->second) +
                   " already: this block is not read");
      continue;
    }
    CheckEchoLinks(n, b, undefined, f);
    if (!e.AKA.empty() && !IsOurAddress(n.settings, AreaAka(e))) {
      f->Warning(file, b.aka_line,
                 "AKA " + AreaAka(e) + " of " + e.Tag + " is not one of our addresses");
    }
    const std::string dir = StripTrailingSlash(AreaDirectory(e));
    if (!dir.empty()) {
      const auto [other, free] = dirs.try_emplace(UpperCase(dir), &b);
      if (!free) {
        f->Error(file, b.directory_line,
                 "Directory " + dir + " of " + e.Tag + " is the directory of " +
                     other->second->rec.Tag + " (line " + IntToStr(other->second->directory_line) +
                     ") as well");
      }
      CheckEchoDirectory(file, b, dir, f);
    }
    const std::string semaphore = AreaSemaphore(e);
    if (!semaphore.empty()) {
      const std::string sem_dir = DirOf(semaphore).empty() ? "." : ExtractDir(semaphore);
      if (!IsDirectory(sem_dir)) {
        f->Warning(file, b.semaphore_line,
                   "Semaphore " + semaphore + RelativeTo(semaphore) + " of " + e.Tag +
                       " cannot be made: " + sem_dir + " does not exist");
      }
    }
  }
}

// The links of the groups new echoes are made from.
void CheckGroupLinks(const NodeUnderCheck& n, UndefinedLinks* undefined) {
  for (const ConfigLine& l : n.config_lines) {
    if (l.group_line == 0 || (l.keyword != "UPLINKS" && l.keyword != "DOWNLINKS")) continue;
    const std::string words = RestOfLine(ExpandEnvVars(l.value));
    bool readable = WordCount(words) > 0;
    for (int i = 1; i <= WordCount(words) && readable; ++i) {
      readable = IsFtnAddressText(WordAt(words, i), false);
    }
    if (!readable) continue;  // refused by the reader
    const std::string list = ExpandAddressList(words);
    const char* what = l.keyword == "UPLINKS" ? "in the Uplinks" : "in the Downlinks";
    for (int i = 1; i <= WordCount(list); ++i) {
      undefined->Note(FtnAddress::Parse(WordAt(list, i)), l.file, l.line,
                      std::string(what) + " of the group at line " + IntToStr(l.group_line));
    }
  }
}

}  // namespace

void CheckEchoes(const NodeUnderCheck& n, Findings* f) {
  UndefinedLinks undefined(n);
  CheckGroupLinks(n, &undefined);
  if (n.areas_read) CheckEchoBlocks(n, &undefined, f);
  undefined.Report(f);
}

void CheckKillFile(const NodeUnderCheck& n, Findings* f) {
  const std::string& path = n.settings.KillFile;
  std::string data;
  if (!PathExists(path)) return;  // reported with the configuration
  if (!ReadWholeFile(path, &data)) {
    return f->Error(path, 1, "Cannot open config file " + path + "!");
  }
  for (const KillFileProblem& p : FindKillFileProblems(data)) f->Warning(path, p.line, p.text);
}

}  // namespace corvel
