#include "ftn/outbound.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/fileops.h"
#include "core/log.h"
#include "core/strutil.h"
#include "ftn/address.h"
#include "platform/host.h"

namespace corvel {

namespace {

constexpr char kDebugPrefix[] = "DEBUG: ";

void Debug(const std::string& text) { WriteLog(kDebugPrefix, text, 3, false); }

const DomainDef* DomainOfZone(const OutboundLayout& layout, uint16_t zone) {
  for (const DomainDef& d : layout.Domains) {
    for (uint16_t z : d.Zones) {
      if (z == zone) return &d;
    }
  }
  return nullptr;
}

const DomainDef* DomainNamed(const OutboundLayout& layout, const std::string& name) {
  const std::string key = UpperCase(name);
  for (const DomainDef& d : layout.Domains) {
    if (UpperCase(d.Name) == key) return &d;
  }
  return nullptr;
}

// value as digits lower-case hex digits (the low ones when it is larger).
std::string Hex(uint32_t value, int digits) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4)
    s[static_cast<size_t>(i)] = kDigits[value & 15];
  return s;
}

// "nnnnffff" of net and node.
std::string NodeBase(const FtnAddress& a) { return Hex(a.net, 4) + Hex(a.node, 4); }

std::string ZoneDirPath(const OutboundLayout& layout, uint16_t zone) {
  const std::string& root = layout.Outbound;
  return (root.empty() ? root : AddTrailingSlash(root)) + ZoneOutboundDir(layout, zone);
}

std::string PointDirPath(const std::string& zone_dir, const FtnAddress& a) {
  return zone_dir + "/" + NodeBase(a) + ".pnt";
}

// The flags and flow files an OutboundBatch keeps, oldest first.
struct KeptFlag {
  std::string point_dir;  // removed when empty after the flag; "" for a node
  BusyFlag flag;
  OutboundNames* names = nullptr;  // the names it was posted for, while kept
};

}  // namespace

// The names of one address in the outbound, made once for a layout.
struct OutboundNames {
  std::string text;  // the address as asked for
  FtnAddress address;
  std::string dir;                                  // the zone directory
  std::string flag;                                 // its busy flag
  std::string point_dir;                            // "" for a node
  std::vector<std::pair<char, std::string>> flows;  // flow file by flavour
  uint64_t dir_batch = 0;                           // the batch that made or found dir
  bool kept = false;                                // the open batch keeps its flag
};

namespace {

// At most this many addresses have their names kept; then they are made
// afresh.
constexpr size_t kMaxKeptNames = 4096;

bool SameDomains(const std::vector<DomainDef>& a, const std::vector<DomainDef>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Name != b[i].Name || a[i].OutboundName != b[i].OutboundName ||
        a[i].Zones != b[i].Zones) {
      return false;
    }
  }
  return true;
}

bool SameLayout(const OutboundLayout& a, const OutboundLayout& b) {
  return a.OwnZone == b.OwnZone && a.Outbound == b.Outbound && a.DefaultDomain == b.DefaultDomain &&
         a.FileBoxes == b.FileBoxes && a.BusyRule.max_age == b.BusyRule.max_age &&
         SameDomains(a.Domains, b.Domains);
}

// A flow file kept open, with its length: while the batch has it open, the
// link's flag is ours and nobody else writes it.
struct OpenFlow {
  File file;
  int64_t size = 0;
  // What the file's last line lacks of its line end ("" once it has one).
  std::string line_end;
};

}  // namespace

struct Outbound::State {
  // The flag held outside a batch.
  BusyFlag held;
  std::string held_path;
  // What the open batches keep.
  int depth = 0;
  uint64_t batch = 0;  // counts the outermost batches opened
  std::unordered_map<std::string, std::unique_ptr<KeptFlag>> flags;  // by flag path
  std::deque<std::string> order;                                     // flag paths, oldest first
  std::unordered_map<std::string, OpenFlow> flows;
  CloseBatch written;                    // files written, closed together
  std::unordered_set<std::string> dirs;  // made or found during the batch
  std::string cwd;                       // the working directory, once asked for
  // The names made for addresses, by the address text, and the layout they
  // were made for.
  std::unordered_map<std::string, OutboundNames> names;
  OutboundLayout names_layout;

  // The names of address in layout, made on first use.
  OutboundNames& NamesOf(const OutboundLayout& layout, const std::string& address) {
    if (!SameLayout(layout, names_layout)) {
      ForgetNames();
      names_layout = layout;
    }
    auto it = names.find(address);
    if (it == names.end()) {
      if (names.size() >= kMaxKeptNames) ForgetNames();
      OutboundNames n;
      n.text = address;
      n.address = FtnAddress::Parse(address);
      n.dir = ZoneDirPath(layout, n.address.zone);
      n.flag = n.dir + "/" + BusyFlagName(n.address);
      if (n.address.point != 0) n.point_dir = PointDirPath(n.dir, n.address);
      it = names.emplace(address, std::move(n)).first;
    }
    return it->second;
  }

  void ForgetNames() {
    for (auto& [path, kept] : flags) kept->names = nullptr;
    names.clear();
  }

  // Creates dir when missing (errors ignored); within a batch each directory
  // is asked for once. true when the open batch knows it is there.
  bool EnsureDir(const std::string& dir) {
    if (depth == 0) {
      MakeDir(dir);
      return false;
    }
    if (dirs.count(dir) != 0) return true;
    const int rc = MakeDir(dir);
    if (rc != 0 && rc != EEXIST) return false;
    dirs.insert(dir);
    return true;
  }

  bool BatchKeeps(const std::string& flag) const { return flags.count(flag) != 0; }

  void CloseFlows() { flows.clear(); }

  // Gives back the oldest kept flags until at most keep remain.
  void ReleaseFlags(size_t keep) {
    if (flags.size() <= keep) return;
    CloseFlows();  // a flow file is written only under its link's flag
    while (flags.size() > keep) {
      auto it = flags.find(order.front());
      order.pop_front();
      std::unique_ptr<KeptFlag> kept = std::move(it->second);
      flags.erase(it);
      if (kept->names != nullptr) kept->names->kept = false;
      kept->flag.Remove();
      if (!kept->point_dir.empty()) RemoveDir(kept->point_dir);  // only when empty
    }
  }
};

namespace {

// Creates the flag, making its directories when the first try finds them
// missing. 0, EEXIST (busy) or another errno.
void LogRemoved(const StaleFlag& stale, const Logger& log) {
  log.Info("Removed stale busy flag " + stale.path + " (" + stale.reason + ")", 1);
}

int CreateFlag(BusyFlag* flag, const std::string& path, const std::string& dir,
               const std::string& point_dir, const BusyFlagRule& rule, const Logger& log) {
  StaleFlag stale;
  int rc = flag->Create(path, &stale, rule);
  if (rc == ENOENT) {
    // A directory that cannot be made is the reason to name, not ENOENT.
    int made = MakeDir(dir);
    if ((made == 0 || made == EEXIST) && !point_dir.empty()) made = MakeDir(point_dir);
    if (made != 0 && made != EEXIST) return made;
    rc = flag->Create(path, &stale, rule);
  }
  if (!stale.path.empty()) LogRemoved(stale, log);
  return rc;
}

bool IsBusyFlagName(const std::string& name) {
  return name.size() > 4 && LowerCase(name.substr(name.size() - 4)) == ".bsy";
}

// The dead flags of ours among the entries of dir; its point directories
// too when points is set.
void RemoveDeadFlagsIn(const std::string& dir, bool points, const BusyFlagRule& rule,
                       const Logger& log) {
  std::vector<DirEntry> entries;
  if (ListDirKinds(dir, &entries) != 0) return;
  for (const DirEntry& e : entries) {
    const std::string path = dir + "/" + e.name;
    if (e.is_regular && IsBusyFlagName(e.name)) {
      StaleFlag stale;
      if (RemoveDeadBusyFlag(path, rule, true, &stale)) LogRemoved(stale, log);
    } else if (points && e.is_dir && e.name.size() > 4 &&
               LowerCase(e.name.substr(e.name.size() - 4)) == ".pnt") {
      RemoveDeadFlagsIn(path, false, rule, log);
    }
  }
}

// Three base-32 digits of the low 15 bits.
std::string Base32Digits(uint16_t value) {
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  const unsigned v = value & 0x7FFFu;
  return {kDigits[(v >> 10) & 31], kDigits[(v >> 5) & 31], kDigits[v & 31]};
}

}  // namespace

std::string ZoneOutboundDir(const OutboundLayout& layout, uint16_t zone) {
  const DomainDef* by_zone = DomainOfZone(layout, zone);
  const std::string name = by_zone != nullptr ? by_zone->Name : layout.DefaultDomain;
  const DomainDef* def = DomainNamed(layout, name);
  uint16_t main_zone = def != nullptr && !def->Zones.empty() ? def->Zones.front() : 0;
  // The zone of our main address is the main zone of the default domain (the
  // plain directory a mailer reads), unless a DOMAIN line puts it elsewhere.
  const std::string default_key = UpperCase(layout.DefaultDomain);
  if (layout.OwnZone != 0 && UpperCase(name) == default_key) {
    const DomainDef* own = DomainOfZone(layout, layout.OwnZone);
    if (own == nullptr || UpperCase(own->Name) == default_key) main_zone = layout.OwnZone;
  }
  std::string dir = def != nullptr && !def->OutboundName.empty() ? def->OutboundName : name;
  // Zones above fff keep all their digits, as the mailer formats them.
  if (zone != main_zone) {
    dir += '.';
    dir += Hex(zone, zone > 0xFFF ? 4 : 3);
  }
  // The name keeps its case as configured: the mailer takes it from its own
  // configuration as written.
  return dir;
}

void LogZoneOutboundDirs(const OutboundLayout& layout, const std::vector<std::string>& addresses) {
  if (layout.Outbound.empty()) return;
  std::vector<uint16_t> zones;
  for (const std::string& a : addresses) zones.push_back(ZoneOf(a));
  for (const DomainDef& d : layout.Domains)
    zones.insert(zones.end(), d.Zones.begin(), d.Zones.end());
  std::vector<uint16_t> logged;
  for (uint16_t zone : zones) {
    if (std::find(logged.begin(), logged.end(), zone) != logged.end()) continue;
    logged.push_back(zone);
    Debug("Outbound of zone " + IntToStr(zone) + ": " + AddTrailingSlash(layout.Outbound) +
          ZoneOutboundDir(layout, zone) + "/");
  }
}

void RemoveDeadBusyFlags(const OutboundLayout& layout, const Logger& log) {
  if (layout.Outbound.empty()) return;
  const std::string root = StripTrailingSlash(layout.Outbound);
  std::vector<DirEntry> zones;
  if (ListDirKinds(root, &zones) != 0) return;
  for (const DirEntry& zone : zones) {
    if (zone.is_dir) RemoveDeadFlagsIn(root + "/" + zone.name, true, layout.BusyRule, log);
  }
}

std::string FlowFileName(const std::string& address, char flavour) {
  return FlowFileName(FtnAddress::Parse(address), flavour);
}

std::string FlowFileName(const FtnAddress& a, char flavour) {
  char letter = LoCaseChar(flavour);
  if (letter == 'n') letter = 'f';
  const std::string ext = std::string(".") + letter + "lo";
  if (a.point == 0) return NodeBase(a) + ext;
  return NodeBase(a) + ".pnt/" + Hex(a.point, 8) + ext;
}

Outbound::Outbound() : state_(std::make_unique<State>()) {}

Outbound::~Outbound() { GiveBack(); }

Outbound::Outbound(Outbound&& other)
    : state_(std::exchange(other.state_, std::make_unique<State>())) {}

Outbound& Outbound::operator=(Outbound&& other) {
  if (this != &other) {
    GiveBack();
    state_ = std::exchange(other.state_, std::make_unique<State>());
  }
  return *this;
}

void Outbound::GiveBack() {
  state_->CloseFlows();
  state_->ReleaseFlags(0);
  state_->held.Remove();
  state_->held_path.clear();
}

OutboundNames& Outbound::NamesOf(const OutboundLayout& layout, const std::string& address) {
  return state_->NamesOf(layout, address);
}

const std::string& Outbound::MakeFlowFilePath(const OutboundLayout& layout,
                                              const std::string& address, char flavour) {
  return MakeFlowFilePath(NamesOf(layout, address), flavour);
}

const std::string& Outbound::MakeFlowFilePath(OutboundNames& n, char flavour) {
  if (LogLevel() >= 3) Debug("GetTrueLoName( " + n.text + ", " + std::string(1, flavour) + " )");
  State& st = *state_;
  if ((st.depth == 0 || n.dir_batch != st.batch) && st.EnsureDir(n.dir)) n.dir_batch = st.batch;
  for (const auto& [f, path] : n.flows) {
    if (f == flavour) return path;
  }
  n.flows.emplace_back(flavour, n.dir + "/" + FlowFileName(n.address, flavour));
  return n.flows.back().second;
}

std::string BusyFlagName(const std::string& address) {
  return BusyFlagName(FtnAddress::Parse(address));
}

std::string BusyFlagName(const FtnAddress& a) {
  if (a.point == 0) return NodeBase(a) + ".bsy";
  return NodeBase(a) + ".pnt/" + Hex(a.point, 8) + ".bsy";
}

bool Outbound::PostBinkBSY(const OutboundLayout& layout, const std::string& address,
                           const Logger& log) {
  return PostBusyFlag(layout, address, log) == BusyPost::kPosted;
}

BusyPost Outbound::PostBusyFlag(const OutboundLayout& layout, const std::string& address,
                                const Logger& log) {
  return PostBusyFlag(NamesOf(layout, address), log);
}

BusyPost Outbound::PostBusyFlag(OutboundNames& n, const Logger& log) {
  if (LogLevel() >= 3) Debug("PostBinkBSY( " + n.text + " )");
  State& st = *state_;
  const std::string& flag = n.flag;
  const std::string& dir = n.dir;
  const std::string& point_dir = n.point_dir;
  // Another address text may name the same flag: the path decides.
  if (st.depth > 0 && (n.kept || st.BatchKeeps(flag))) return BusyPost::kPosted;
  if (st.held.held() && st.held_path == flag) return BusyPost::kBusy;  // ours: busy as well
  st.held.Remove();
  st.held_path.clear();
  // The flag is made exclusively, in whatever case it exists: a flag that is
  // there already (another program works with the node) gives EEXIST.
  int rc;
  if (st.depth > 0) {
    st.ReleaseFlags(kMaxBatchFlags - 1);
    auto kept = std::make_unique<KeptFlag>();
    rc = CreateFlag(&kept->flag, flag, dir, point_dir, st.names_layout.BusyRule, log);
    if (rc == 0) {
      kept->point_dir = point_dir;
      kept->names = &n;
      n.kept = true;
      st.order.push_back(flag);
      st.flags.emplace(flag, std::move(kept));
    }
  } else {
    rc = CreateFlag(&st.held, flag, dir, point_dir, st.names_layout.BusyRule, log);
    if (rc == 0) st.held_path = flag;
  }
  if (rc == EEXIST) return BusyPost::kBusy;
  if (rc != 0) {
    log.Error("Cannot post BSY " + flag + ", " + FileError{rc}.TextWithReason());
    return BusyPost::kFailed;
  }
  return BusyPost::kPosted;
}

bool Outbound::RemovePostedBSY(const OutboundLayout& layout, const std::string& address) {
  if (LogLevel() >= 3) Debug("RemovePostedBSY( " + address + " )");
  State& st = *state_;
  // A flag a batch keeps is never the one held outside it: that one is
  // given back when a batch posts another.
  if (!st.held.held()) return true;
  const OutboundNames& n = st.NamesOf(layout, address);
  if (st.held_path != n.flag) return true;
  st.held.Remove();
  st.held_path.clear();
  if (!n.point_dir.empty()) RemoveDir(n.point_dir);  // only when empty
  return true;
}

namespace {

// What a flow file of size bytes needs before an appended line: another
// program may have left its last line without CR LF, and our line must not
// join it.
std::string MissingLineEnd(const std::string& flow, int64_t size) {
  if (size <= 0) return std::string();
  File f;
  char last = '\n';
  size_t got = 0;
  if (f.Open(flow, File::kRead) != 0 || f.Seek(size - 1) != 0 || f.Read(&last, 1, &got) != 0 ||
      got != 1) {
    return std::string();
  }
  if (last == '\n') return std::string();
  return last == '\r' ? "\n" : "\r\n";
}

// Writes lines at the end of f in one go; on failure whatever part of them
// reached the file is cut off again, so the next line never joins a broken
// one.
int AppendWhole(File& f, const std::string& flow, const std::string& lines) {
  const int64_t before = f.Size();
  if (before < 0) return EIO;
  const std::string line_end = MissingLineEnd(flow, before);
  const int rc = line_end.empty() ? f.Write(lines) : f.Write(line_end + lines);
  if (rc != 0) f.Truncate(before);
  return rc;
}

// As AppendWhole for a flow file of the batch, whose length is known.
int AppendWhole(OpenFlow& flow, const std::string& lines) {
  const int rc =
      flow.line_end.empty() ? flow.file.Write(lines) : flow.file.Write(flow.line_end + lines);
  if (rc != 0) {
    flow.file.Truncate(flow.size);
    return rc;
  }
  flow.size += static_cast<int64_t>(flow.line_end.size() + lines.size());
  flow.line_end.clear();
  return 0;
}

}  // namespace

FlowAppend Outbound::AppendToFlowFile(const std::string& flow, const std::string& lines,
                                      int* error) {
  int ignored = 0;
  int& err = error != nullptr ? *error : ignored;
  err = 0;
  State& st = *state_;
  if (st.depth == 0) {
    File f;
    if ((err = f.Open(flow, File::kAppend)) != 0) return FlowAppend::kOpenFailed;
    if ((err = AppendWhole(f, flow, lines)) != 0 || (err = f.Close()) != 0) {
      return FlowAppend::kWriteFailed;
    }
    return FlowAppend::kDone;
  }
  auto it = st.flows.find(flow);
  if (it == st.flows.end()) {
    if (st.flows.size() >= kMaxBatchFlags) st.CloseFlows();
    OpenFlow f;
    if ((err = f.file.Open(flow, File::kAppend)) != 0) return FlowAppend::kOpenFailed;
    f.file.MoveAside();  // kept open for the batch
    f.size = f.file.Size();
    if (f.size < 0) {
      err = EIO;
      return FlowAppend::kWriteFailed;
    }
    f.line_end = MissingLineEnd(flow, f.size);
    it = st.flows.emplace(flow, std::move(f)).first;
  }
  if ((err = AppendWhole(it->second, lines)) != 0) {
    st.flows.erase(it);
    return FlowAppend::kWriteFailed;
  }
  return FlowAppend::kDone;
}

void Outbound::CloseFlowFiles() { state_->CloseFlows(); }

int Outbound::CloseWritten(File& f, const std::string& dir) {
  if (state_->depth == 0) return f.Close();
  return state_->written.Close(f, dir);
}

OutboundBatch::OutboundBatch(Outbound& outbound) : outbound_(outbound) {
  Outbound::State& st = *outbound_.state_;
  if (st.depth++ == 0) ++st.batch;
}

OutboundBatch::~OutboundBatch() {
  Outbound::State& st = *outbound_.state_;
  if (--st.depth > 0) return;
  st.written.CloseAll();
  st.CloseFlows();
  st.ReleaseFlags(0);
  st.dirs.clear();
  st.cwd.clear();
}

std::string Outbound::MailerPath(const std::string& path) {
  const std::string p = NormalizePath(path);
  if (!p.empty() && p[0] == '/') return p;
  State& st = *state_;
  std::string cwd;
  if (st.depth == 0) {
    cwd = CurrentDir();
  } else {
    if (st.cwd.empty()) st.cwd = CurrentDir();  // a run never changes it
    cwd = st.cwd;
  }
  return NormalizePath(AddTrailingSlash(cwd) + p);
}

std::string TMailBoxName(const std::string& address, char flavour) {
  const FtnAddress a = FtnAddress::Parse(address);
  std::string name = Base32Digits(a.zone).substr(1) + Base32Digits(a.net) + Base32Digits(a.node) +
                     "." + Base32Digits(a.point).substr(1);
  if (UpCaseChar(flavour) == 'H') name += 'H';
  return name;
}

std::string Outbound::MakeTMailBoxDir(const OutboundLayout& layout, const std::string& address,
                                      char flavour) {
  if (LogLevel() >= 3) {
    Debug("GetTrueTMailBoxName( " + address + ", " + std::string(1, flavour) + " )");
  }
  const std::string name = TMailBoxName(address, flavour);
  const std::string& root = layout.FileBoxes;
  const std::string box = (root.empty() ? root : AddTrailingSlash(root)) + name;
  state_->EnsureDir(box);
  return box + "/";
}

std::string LongBoxName(const OutboundLayout& layout, const std::string& address, char flavour) {
  const FtnAddress a = FtnAddress::Parse(address);
  const DomainDef* domain = DomainOfZone(layout, a.zone);
  std::string word;
  switch (UpCaseChar(flavour)) {
    case 'C':
      word = "Crash";
      break;
    case 'D':
      word = "Direct";
      break;
    case 'H':
      word = "Hold";
      break;
    case 'I':
      word = "Immed";
      break;
    case 'N':
      word = "Normal";
      break;
    default:
      break;
  }
  return (domain != nullptr ? domain->Name : std::string()) + "." + IntToStr(a.zone) + "." +
         IntToStr(a.net) + "." + IntToStr(a.node) + "." + IntToStr(a.point) + "." + word;
}

}  // namespace corvel
