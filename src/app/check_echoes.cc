// The check of a node: the file echoes, the groups new echoes are made
// from, and the kill file.
#include <algorithm>
#include <bitset>
#include <cerrno>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/check_steps.h"
#include "config/echoflags.h"
#include "config/killfile.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

namespace {

// Links without a definition, each reported once: at the first line that
// names it, with the number of lines that do.
class UndefinedLinks {
 public:
  explicit UndefinedLinks(const NodeUnderCheck& n) : n_(n) {
    defined_.reserve(n.nodes.size());
    for (const NodeDef& d : n.nodes) {
      if (d.Address != "DEFAULT") defined_.insert(Key(FtnAddress::Parse(d.Address)));
    }
  }

  // where() tells where the link is named; it is asked for only once a link.
  template <typename Where>
  void Note(const FtnAddress& a, const std::string& file, int line, const Where& where) {
    if (!n_.nodes_read || defined_.count(Key(a)) != 0) return;
    auto [it, is_new] = seen_.try_emplace(a, order_.size());
    if (is_new) order_.push_back({a, file, line, where(), 0});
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
  static uint64_t Key(const FtnAddress& a) {
    return (uint64_t{a.zone} << 48) | (uint64_t{a.net} << 32) | (uint64_t{a.node} << 16) | a.point;
  }

  const NodeUnderCheck& n_;
  std::unordered_set<uint64_t> defined_;  // the links of the node definitions
  std::unordered_map<FtnAddress, size_t, Hash> seen_;
  std::vector<Entry> order_;
};

// The echo directories, found through one listing of each folder that holds
// them (a hub keeps thousands side by side) instead of a look-up each.
class EchoDirectories {
 public:
  // 0 when dir is a directory this process may write, else ENOENT, ENOTDIR
  // or the errno of the access.
  int Check(const std::string& dir) {
    const size_t slash = dir.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "." : dir.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? dir : dir.substr(slash + 1);
    auto [it, is_new] = listings_.try_emplace(parent);
    if (is_new && ListDirKinds(parent, &it->second) != 0) it->second.clear();
    const DirEntry* e = Find(it->second, name);
    if (e == nullptr) {
      // Not in the listing (or none): the usual look-up, which knows more.
      DirEntry st;
      const int rc = StatAccess(dir, true, &st);
      return rc == 0 && !st.is_dir ? ENOTDIR : rc;
    }
    if (!e->is_dir) return ENOTDIR;
    return AccessAsFound((slash == std::string::npos ? "" : parent) + e->name, true, true);
  }

 private:
  // The entry of name, exactly or else without regard to case. Echoes
  // often come in the order of their directories: the one after the last
  // found is tried first.
  const DirEntry* Find(const std::vector<DirEntry>& entries, const std::string& name) {
    if (last_list_ == &entries && last_ + 1 < entries.size() && entries[last_ + 1].name == name) {
      return &entries[++last_];
    }
    auto it = std::lower_bound(entries.begin(), entries.end(), name,
                               [](const DirEntry& e, const std::string& n) { return e.name < n; });
    if (it != entries.end() && it->name == name) {
      last_list_ = &entries;
      last_ = static_cast<size_t>(it - entries.begin());
      return &*it;
    }
    const std::string up = UpperCase(name);
    for (const DirEntry& e : entries) {
      if (e.name.size() == name.size() && UpperCase(e.name) == up) return &e;
    }
    return nullptr;
  }

  std::unordered_map<std::string, std::vector<DirEntry>> listings_;
  const std::vector<DirEntry>* last_list_ = nullptr;  // the listing of the entry found last
  size_t last_ = 0;                                   // and its place there
};

void CheckEchoDirectory(const std::string& file, const AreaBlock& b, const std::string& dir,
                        EchoDirectories* dirs, Findings* f) {
  const int rc = dirs->Check(dir);
  if (rc == 0) return;
  const int line = b.directory_line != 0 ? b.directory_line : b.first_line;
  const std::string named = "Directory " + dir + RelativeTo(dir) + " of " + b.rec.Tag;
  if (rc == ENOENT) return f->Error(file, line, named + " does not exist");
  if (rc == ENOTDIR) return f->Error(file, line, named + " is not a directory");
  f->Error(file, line, named + " cannot be written: " + ErrorText(rc));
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
    undefined->Note(l.address, file, l.line,
                    [&] { return std::string("in the ") + list + " of " + e.Tag; });
  }
  if (e.Uplinks.empty() && e.Downlinks.empty()) {
    f->Warning(file, b.first_line, "FileEcho " + e.Tag + " has no uplinks and no downlinks");
  } else if (IsPassthrough(e) && e.Downlinks.empty()) {
    f->Warning(file, b.first_line,
               "passthrough FileEcho " + e.Tag + " has no downlinks: its files go nowhere");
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
      undefined->Note(FtnAddress::Parse(WordAt(list, i)), l.file, l.line, [&] {
        return std::string(what) + " of the group at line " + IntToStr(l.group_line);
      });
    }
  }
}

}  // namespace

struct EchoCheck::State {
  explicit State(const NodeUnderCheck& n) : undefined(n) {}
  struct Place {
    std::string tag;
    int line;
  };
  UndefinedLinks undefined;
  std::unordered_map<std::string, int> tags;    // expanded tag -> line of its block
  std::unordered_map<std::string, Place> dirs;  // upper-case directory -> its echo
  EchoDirectories on_disk;
  std::bitset<65536> zones;  // those in n->link_zones
};

EchoCheck::EchoCheck(NodeUnderCheck* n, Findings* f)
    : n_(n), f_(f), state_(std::make_unique<State>(*n)) {
  CheckGroupLinks(*n, &state_->undefined);
}

EchoCheck::~EchoCheck() = default;

void EchoCheck::Block(const AreaBlock& b) {
  const std::string& file = n_->settings.AreasFile;
  const FileEcho& e = b.rec;
  if (b.duplicate) {
    f_->Error(file, b.first_line,
              "FileEcho " + e.Tag + " is defined at line " + IntToStr(state_->tags[AreaTag(e)]) +
                  " already: this block is not read");
    return;
  }
  state_->tags.emplace(AreaTag(e), b.first_line);
  for (const AreaBlock::Link& l : b.links) {
    if (!state_->zones.test(l.address.zone)) {
      state_->zones.set(l.address.zone);
      n_->link_zones.insert(l.address.zone);
    }
  }
  if (e.Flags & kEchoAnnounce) n_->echo_announces = true;
  CheckEchoLinks(*n_, b, &state_->undefined, f_);
  if (!e.AKA.empty() && !IsOurAddress(n_->settings, AreaAka(e))) {
    f_->Warning(file, b.aka_line,
                "AKA " + AreaAka(e) + " of " + e.Tag + " is not one of our addresses");
  }
  const std::string dir = StripTrailingSlash(AreaDirectory(e));
  if (!dir.empty()) {
    const auto [other, free] =
        state_->dirs.try_emplace(UpperCase(dir), State::Place{e.Tag, b.directory_line});
    if (!free) {
      f_->Error(file, b.directory_line,
                "Directory " + dir + " of " + e.Tag + " is the directory of " + other->second.tag +
                    " (line " + IntToStr(other->second.line) + ") as well");
    }
    CheckEchoDirectory(file, b, dir, &state_->on_disk, f_);
  }
  const std::string semaphore = AreaSemaphore(e);
  if (!semaphore.empty()) {
    const std::string sem_dir = DirOf(semaphore).empty() ? "." : ExtractDir(semaphore);
    if (!IsDirectory(sem_dir)) {
      f_->Warning(file, b.semaphore_line,
                  "Semaphore " + semaphore + RelativeTo(semaphore) + " of " + e.Tag +
                      " cannot be made: " + sem_dir + " does not exist");
    }
  }
}

void EchoCheck::Finish() { state_->undefined.Report(f_); }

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
