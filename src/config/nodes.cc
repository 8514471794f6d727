#include "config/nodes.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "config/flagtable.h"
#include "config/settings.h"
#include "core/strutil.h"
#include "ftn/address.h"
#include "platform/host.h"

namespace corvel {

namespace {

// In the order in which flags are written.
constexpr FlagText kFlagTexts[] = {
    {"+H", kNodeHold},        {"+N", kNodeNormal},       {"+D", kNodeDirect},
    {"+C", kNodeCrash},       {"+I", kNodeImmediate},    {"+B", kNodeBinkley},
    {"+K", kNodeLongBinkley}, {"+T", kNodeTMail},        {"+F", kNodeHpfsBoxes},
    {"+A", kNodeAutoCreate},  {"+R", kNodeRescan},       {"+S", kNodeResend},
    {"+Q", kNodeUplink},      {"+U", kNodeNoArealist},   {"-E", kNodeNoCrc},
    {"+O", kNodeNotify},      {"-O", kNodeNoNotify},     {"+L", kNodeHelp},
    {"-L", kNodeNoHelp},      {"+P", kNodePassive},      {"-P", kNodeLockPassive},
    {"+W", kNodeTwoWay},      {"-W", kNodeStrictPost},   {"+V", kNodeAdvancedTic},
    {"-Z", kNodeNoTic},       {"+X", kNodeDomainSeenBy}, {"+J", kNodeLongNames},
    {"-G", kNodeNoForward},   {"+M", kNodeAutoUplink},
};

const char kDefault[] = "DEFAULT";

AddressParts KeyOf(const std::string& address) {
  if (address == kDefault) return AddressParts{};
  return SplitAddress(address);
}

// Cuts a trailing comment (a ';' after the first character).
std::string CutComment(std::string line) {
  size_t p = line.find(';', 1);
  if (p != std::string::npos) line.erase(p);
  return line;
}

bool IsSkipped(const std::string& line) { return line.empty() || line[0] == ';' || line[0] == '%'; }

void MakePersonalBox(const NodeDef& n) {
  if (n.PersonalBox.empty()) return;
  MakeDir(StripTrailingSlash(ExpandEnvVars(n.PersonalBox)));
}

std::string KeywordOf(const std::string& upper) { return TrimRight(WordAt(upper, 1), ':'); }

// The line for an error message, with a password value masked.
std::string MaskSecrets(const std::string& line) {
  std::string key = KeywordOf(UpperCase(line));
  if ((key == "PASSWORD" || key == "MGRPASSWORD") && WordCount(line) > 1) {
    return line.substr(0, WordStart(line, 2) - 1) + "********";
  }
  return line;
}

std::string PackExtensionFromText(const std::string& v) {
  if (v == "ALLFIX" || v == "ALLFIXNEW") return "C##";
  if (v == "ALLFIXOLD") return "Z#C";
  if (v == "CORVEL") return "CV#";
  return v;
}

std::string PackExtensionToText(const std::string& v) {
  if (v == "C##") return "AllfixNew";
  if (v == "Z#C") return "AllfixOld";
  if (v == "CV#") return "Corvel";
  return v;
}

std::string PackTypeText(uint16_t t) {
  if (t == kPackTic) return "TIC";
  if (t == kPackAll) return "All";
  return "None";
}

std::string MaxBundleText(int32_t v) {
  if (v == 0) return "0";
  if (v % 1048576 == 0) return IntToStr(v / 1048576) + "M";
  if (v % 1024 == 0) return IntToStr(v / 1024) + "K";
  return IntToStr(v);
}

// A non-negative decimal that fits 32 bits, times mult.
bool ParseOrdinal(const std::string& text, int64_t mult, int64_t* out) {
  int64_t v = 0;
  if (!ParseDecimal(text, &v) || v < 0) return false;
  if (v > std::numeric_limits<int32_t>::max() / mult) return false;
  *out = v * mult;
  return true;
}

class NodesReader {
 public:
  NodesReader(const std::string& path, Settings* settings, NodeTable* nodes, ConfigError* err)
      : path_(path), settings_(settings), nodes_(nodes), err_(err) {}

  bool Read(const std::vector<std::string>& lines) {
    lines_ = &lines;
    while (next_ < lines.size()) {
      int number = static_cast<int>(next_) + 1;
      std::string line =
          Trim(Cut255(ReplaceAll(CutComment(Cut255(lines[next_++])), "\t", "        ")));
      if (IsSkipped(line)) continue;
      std::string upper = UpperCase(line);
      if (upper.starts_with("COMPLETE.")) break;
      if (upper.starts_with("#INCLUDE")) {
        if (!LoadMainConfig(RestOfLine(line), false, settings_, err_)) return false;
        return Fail(number, "unknown token: " + MaskSecrets(line));
      }
      if (!upper.starts_with("NODEDEF")) return Fail(number, "unknown token: " + MaskSecrets(line));
      std::string name = WordAt(upper, 2);
      if (name != kDefault) name = CompleteAddress(OurAddressFor(*settings_, name), name);
      if (!ReadBlock(name)) return false;
    }
    return true;
  }

 private:
  bool Fail(int line, const std::string& message) {
    err_->kind = ConfigError::kNode;
    err_->file = path_;
    err_->line = line;
    err_->message = message;
    return false;
  }

  bool ReadBlock(const std::string& address) {
    NodeDef n;
    n.Address = address;
    while (next_ < lines_->size()) {
      int number = static_cast<int>(next_) + 1;
      std::string line = Trim(CutComment(Cut255((*lines_)[next_++])));
      std::string upper = UpperCase(line);
      // An end line indented by tabs ends the block as well.
      if (WordCount(upper) == 1 && WordAt(upper, 1) == "ENDNODEDEF") break;
      if (IsSkipped(line)) continue;
      if (!Keyword(&n, line, upper, number)) return false;
    }
    if (nodes_->Find(n.Address) != nullptr) return true;
    if (n.MgrPassword.empty()) n.MgrPassword = n.Password;
    MakePersonalBox(n);
    nodes_->Insert(std::move(n));
    return true;
  }

  bool Keyword(NodeDef* n, const std::string& line, const std::string& upper, int number) {
    const std::string key = KeywordOf(upper);
    const std::string word2 = WordAt(upper, 2);
    if (key == "SYSOPNAME") {
      n->SysopName = RestOfLine(line);
    } else if (key == "PASSWORD") {
      n->Password = word2;
    } else if (key == "MGRPASSWORD") {
      n->MgrPassword = word2;
    } else if (key == "GROUPS") {
      n->Groups = RestOfLine(line);
    } else if (key == "FLAGS") {
      n->Flags = ParseNodeFlags(RestOfLine(upper));
      if (n->Flags & kNodeHpfsBoxes) {
        return Fail(number, "Cannot use HPFS fileboxes in DOS version!");
      }
      if (n->Flags & kNodeLongNames) {
        return Fail(number, "Cannot use long filenames in DOS version!");
      }
      if (n->Flags & kNodeLongBinkley) {
        return Fail(number, "Cannot use LongBinkley outbound in DOS version!");
      }
      if ((n->Flags & kNodeBinkley) && settings_->Outbound.empty()) {
        return Fail(number, "Binkley-style outbound directory isn't defined, cannot use it!");
      }
    } else if (key == "AKA") {
      n->AKA = word2;
    } else if (key == "ROBOT") {
      n->Robot = CapitalizeWords(RestOfLine(line));
    } else if (key == "AREALIST") {
      n->Arealist = NormalizePath(RestOfLine(line));
    } else if (key == "CREATEGROUP") {
      if (!word2.empty()) n->CreateGroup = word2[0];
    } else if (key == "ARCHIVER") {
      n->Archiver = RestOfLine(upper);
    } else if (key == "PACKTYPE") {
      if (word2 == "NONE") {
        n->PackType = kPackNone;
      } else if (word2 == "TIC") {
        n->PackType = kPackTic;
      } else if (word2 == "ALL") {
        n->PackType = kPackAll;
      } else {
        return Fail(number, "illegal PackType: " + word2 + " unexpected!");
      }
    } else if (key == "PACKEXTENSION") {
      std::string v = RestOfLine(upper);
      if (v.empty()) {
        if (const NodeDef* d = nodes_->Find(kDefault)) v = d->PackExtension;
      }
      n->PackExtension = PackExtensionFromText(v);
    } else if (key == "MAXBUNDLE") {
      std::string v = word2;
      int64_t mult = 1;
      if (!v.empty() && v.back() == 'K') {
        mult = 1024;
        v.pop_back();
      } else if (!v.empty() && v.back() == 'M') {
        mult = 1048576;
        v.pop_back();
      }
      int64_t bytes = 0;
      if (!ParseOrdinal(v, mult, &bytes)) {
        return Fail(number, "MaxBundle must be a positive ordinal!");
      }
      n->MaxBundle = static_cast<int32_t>(bytes);
    } else if (key == "SECURITY") {
      int64_t level = 0;
      if (!ParseOrdinal(word2, 1, &level)) {
        return Fail(number, "Node's security must be a positive ordinal!");
      }
      n->Security = static_cast<uint16_t>(level & 0xFFFF);
    } else if (key == "PERSONALBOX") {
      std::string v = RestOfLine(upper);
      if (!v.empty()) n->PersonalBox = AddTrailingSlash(NormalizePath(v));
    }
    return true;
  }

  std::string path_;
  Settings* settings_;
  NodeTable* nodes_;
  ConfigError* err_;
  const std::vector<std::string>* lines_ = nullptr;
  size_t next_ = 0;
};

void AddValue(std::string* out, const char* label, const std::string& value) {
  *out += PadRight(std::string(" ") + label + ":", 16) + value + "\r\n";
}

void AppendRecord(std::string* out, const NodeDef& n) {
  const bool all = n.Address == kDefault;
  // DEFAULT is written in full and expanded; other records keep their
  // references except where noted.
  auto text = [all](const std::string& v) { return all ? ExpandEnvVars(v) : v; };
  *out += "NodeDef " + n.Address + "\r\n";
  if (all || !n.SysopName.empty()) AddValue(out, "SysopName", text(n.SysopName));
  if (all || !n.Password.empty()) AddValue(out, "Password", text(n.Password));
  if (all || !n.MgrPassword.empty()) AddValue(out, "MgrPassword", text(n.MgrPassword));
  AddValue(out, "Groups", ExpandEnvVars(n.Groups));
  AddValue(out, "Flags", FormatNodeFlags(n.Flags));
  if (all || !n.AKA.empty()) AddValue(out, "AKA", text(n.AKA));
  if (all || !n.Robot.empty()) AddValue(out, "Robot", text(n.Robot));
  if (all || !n.Arealist.empty()) AddValue(out, "Arealist", text(n.Arealist));
  if (all || n.CreateGroup != 0) AddValue(out, "CreateGroup", std::string(1, n.CreateGroup));
  const bool packed = all || n.PackType != kPackNone;
  if (packed) AddValue(out, "Archiver", ExpandEnvVars(n.Archiver));
  AddValue(out, "PackType", PackTypeText(n.PackType));
  if (packed) {
    AddValue(out, "PackExtension", PackExtensionToText(ExpandEnvVars(n.PackExtension)));
    AddValue(out, "MaxBundle", MaxBundleText(n.MaxBundle));
  }
  AddValue(out, "Security", IntToStr(n.Security));
  if (all || !n.PersonalBox.empty()) {
    AddValue(out, "PersonalBox", TrimRight(text(n.PersonalBox), '/'));
  }
  *out += "EndNodeDef\r\n;\r\n";
}

}  // namespace

NodeDef* NodeTable::Insert(NodeDef def) {
  const AddressParts key = KeyOf(def.Address);
  const auto at = std::upper_bound(keys_.begin(), keys_.end(), key) - keys_.begin();
  keys_.insert(keys_.begin() + at, key);
  auto it = items_.insert(items_.begin() + at, std::make_unique<NodeDef>(std::move(def)));
  return it->get();
}

NodeDef* NodeTable::Find(const std::string& address) const {
  const AddressParts key = KeyOf(address);
  auto at = std::lower_bound(keys_.begin(), keys_.end(), key) - keys_.begin();
  for (auto i = static_cast<size_t>(at); i < keys_.size() && keys_[i] == key; ++i) {
    if (ExpandEnvVars(items_[i]->Address) == address) return items_[i].get();
  }
  return nullptr;
}

void NodeTable::Clear() {
  items_.clear();
  keys_.clear();
  Changed = false;
}

NodeDef CopyNode(const NodeDef& tmpl, const std::string& address) {
  NodeDef n = tmpl;
  n.Address = address;
  MakePersonalBox(n);
  return n;
}

uint32_t ParseNodeFlags(const std::string& text) { return ParseFlagTexts(text, kFlagTexts); }

std::string FormatNodeFlags(uint32_t flags) { return FormatFlagTexts(flags, kFlagTexts); }

bool LoadNodes(const std::string& path, Settings* settings, NodeTable* nodes, ConfigError* err) {
  *err = ConfigError{};
  nodes->Clear();
  std::string data;
  if (!ReadWholeFile(path, &data)) {
    err->kind = ConfigError::kLines;
    err->lines = {"Cannot open config file " + path + "!", "", "Exiting due to an error."};
    return false;
  }
  NodesReader reader(path, settings, nodes, err);
  const std::vector<std::string_view> views = SplitLines(data);
  if (!reader.Read(std::vector<std::string>(views.begin(), views.end()))) {
    nodes->Clear();
    return false;
  }
  if (nodes->empty() || nodes->at(0).Address != kDefault) {
    nodes->Clear();
    err->kind = ConfigError::kLines;
    err->lines = {"ERROR! There MUST be a DEFAULT node definition in " + FileNameOf(path),
                  "and it MUST be first!", "", "Exiting due to an error."};
    return false;
  }
  return true;
}

bool SaveNodes(NodeTable& nodes, const std::string& path, bool quiet) {
  if (!nodes.Changed) return true;
  const std::string file = NormalizePath(path);
  std::string out;
  std::string old;
  if (ReadWholeFile(file, &old)) {
    for (std::string_view line : SplitLines(old)) {
      if (line.empty() || line[0] != ';') break;
      out += line;
      out += "\r\n";
    }
  }
  for (const NodeDef& n : nodes) AppendRecord(&out, n);
  out += "Complete.\r\n\r\n";
  int rc = WriteFileAtomic(file, out);
  if (rc != 0) {
    WriteLog(LogPrefix(), "ERROR! Cannot write to " + file + ", error " + IntToStr(rc), 0, !quiet);
    return false;
  }
  nodes.Changed = false;
  return true;
}

}  // namespace corvel
