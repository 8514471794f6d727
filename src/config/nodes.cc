#include "config/nodes.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "config/block_comments.h"
#include "config/flagtable.h"
#include "config/settings.h"
#include "core/fileops.h"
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
    {"-G", kNodeNoForward},   {"+M", kNodeAutoUplink},   {"-J", kNodeShortNames},
};

const char kDefault[] = "DEFAULT";

// DEFAULT is no address, so it is filed under a default-constructed one. The text comparison in
// Find tells it from a real address with an equal key.
FtnAddress KeyOf(const std::string& address) {
  if (address == kDefault) return FtnAddress{};
  return FtnAddress::Parse(address);
}

// Cuts a trailing comment (a ';' after the first character).
std::string CutComment(std::string line) {
  // The search starts at index 1 to leave a ';' in the first column for IsSkipped. An indented
  // comment is cut to blanks, which become an empty line after trimming.
  size_t p = line.find(';', 1);
  if (p != std::string::npos) line.erase(p);
  return line;
}

bool IsSkipped(const std::string& line) { return line.empty() || line[0] == ';' || line[0] == '%'; }

// Variables are expanded only for the directory made here; the record keeps its references, so
// they can be written back. The result of MakeDir is not looked at, so a failure does not stop a
// load.
void MakePersonalBox(const NodeDef& n) {
  if (n.PersonalBox.empty()) return;
  MakeDir(StripTrailingSlash(ExpandEnvVars(n.PersonalBox)));
}

// Takes the colon off, so "Password" and "Password:" are the same keyword. The line must already
// be upper case.
std::string KeywordOf(const std::string& upper) { return TrimRight(WordAt(upper, 1), ':'); }

// The line for an error message, with a password value masked.
std::string MaskSecrets(const std::string& line) {
  std::string key = KeywordOf(UpperCase(line));
  if ((key == "PASSWORD" || key == "MGRPASSWORD") && WordCount(line) > 1) {
    // Everything from the second word on is replaced, so a value with blanks is hidden in full,
    // and the fixed number of stars does not show its length.
    return line.substr(0, WordStart(line, 2) - 1) + "********";
  }
  return line;
}

// Expects upper case. Text that is no known name is taken as the extension itself, so a value
// already converted, such as "CV#", passes through unchanged.
std::string PackExtensionFromText(const std::string& v) {
  if (v == "ALLFIX" || v == "ALLFIXNEW") return "C##";
  if (v == "ALLFIXOLD") return "Z#C";
  if (v == "CORVEL") return "CV#";
  return v;
}

std::string PackExtensionToText(const std::string& v) {
  // Two names read as "C##", so a record given as ALLFIX is written back as AllfixNew.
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
  // Zero divides evenly by everything and would otherwise be written as "0M".
  if (v == 0) return "0";
  // The largest unit that divides evenly is used, so no bytes are lost: 2097152 gives "2M",
  // 1572864 gives "1536K" and 1536 stays "1536".
  if (v % 1048576 == 0) return IntToStr(v / 1048576) + "M";
  if (v % 1024 == 0) return IntToStr(v / 1024) + "K";
  return IntToStr(v);
}

// A non-negative decimal that fits 32 bits, times mult.
bool ParseOrdinal(const std::string& text, int64_t mult, int64_t* out) {
  int64_t v = 0;
  if (!ParseDecimal(text, &v) || v < 0) return false;
  // Dividing the limit avoids an overflow in the product. With mult 1048576 the limit is 2047, so
  // 2047M is accepted and 2048M refused; *out is left as it was.
  if (v > std::numeric_limits<int32_t>::max() / mult) return false;
  *out = v * mult;
  return true;
}

// Where one block stands in the text: lines first..last (0-based; last is its
// EndNodeDef line, or the file's last line), and what it reads as.
struct NodeSpan {
  size_t first = 0;
  size_t last = 0;
  NodeDef rec;
  bool dropped = false;  // a later block of an address already defined
};

class NodesReader {
 public:
  // Fills nodes; an #INCLUDE line is read into *settings.
  NodesReader(const std::string& path, Settings* settings, NodeTable* nodes, ConfigError* err,
              const Logger& include_log)
      : path_(path),
        settings_(settings),
        include_into_(settings),
        include_log_(include_log),
        nodes_(nodes),
        err_(err) {}
  // A dry read: no side effects (no personal box made, no #INCLUDE read);
  // spans gets every block.
  NodesReader(const std::string& path, const Settings& settings, NodeTable* nodes, ConfigError* err,
              std::vector<NodeSpan>* spans)
      : path_(path), settings_(&settings), nodes_(nodes), err_(err), spans_(spans) {}
  // The read for the check of a node: as a dry read, and an error is noted
  // in findings and the reading goes on; blocks gets every block.
  NodesReader(const std::string& path, const Settings& settings, NodeTable* nodes,
              std::vector<NodeBlock>* blocks, Findings* findings)
      : path_(path),
        settings_(&settings),
        nodes_(nodes),
        err_(&check_err_),
        blocks_(blocks),
        findings_(findings) {}

  bool Read(const std::vector<std::string>& lines) {
    lines_ = &lines;
    while (next_ < lines.size()) {
      int number = static_cast<int>(next_) + 1;
      std::string line =
          Trim(Cut255(ReplaceAll(CutComment(Cut255(lines[next_++])), "\t", "        ")));
      if (IsSkipped(line)) continue;
      std::string upper = UpperCase(line);
      if (upper.starts_with("COMPLETE.")) {
        complete_line_ = next_ - 1;
        FindTextAfterComplete();
        break;
      }
      if (upper.starts_with("#INCLUDE")) {
        if (include_into_ != nullptr &&
            !LoadMainConfig(RestOfLine(line), false, include_into_, err_, include_log_)) {
          return false;
        }
        if (!Fail(number, "unknown token: " + MaskSecrets(line))) return false;
        continue;
      }
      if (!upper.starts_with("NODEDEF")) {
        if (!Fail(number, "unknown token: " + MaskSecrets(line))) return false;
        continue;
      }
      std::string name = WordAt(upper, 2);
      bool valid = true;
      if (name != kDefault && !IsFtnAddressText(name, false)) {
        if (!Fail(number, NotAnAddressMessage(WordAt(line, 2)))) return false;
        valid = false;  // the block is read, not loaded
      }
      if (name != kDefault) {
        name = CompleteAddress(OurAddressFor(*settings_, name), name);
        // No address of ours to take a missing zone from.
        if (valid && ZoneOf(name) == 0) {
          if (!Fail(number, NotAnAddressMessage(WordAt(line, 2)))) return false;
          valid = false;
        }
      }
      if (!ReadBlock(name, valid)) return false;
    }
    return true;
  }

  // The "Complete." line (0-based), or npos.
  size_t complete_line() const { return complete_line_; }
  // The first line after it that is read as text (1-based), or 0.
  int text_after_complete() const { return text_after_; }

 private:
  // False when the reading stops; the read for a check notes the error and
  // goes on.
  bool Fail(int line, const std::string& message) {
    if (findings_ != nullptr) {
      findings_->Error(path_, line, message);
      return true;
    }
    err_->kind = ConfigError::kNode;
    err_->file = path_;
    err_->line = line;
    err_->message = message;
    return false;
  }

  void FindTextAfterComplete() {
    for (size_t i = next_; i < lines_->size(); ++i) {
      if (!IsSkipped(Trim(RemoveChar(CutComment((*lines_)[i]), '\t')))) {
        text_after_ = static_cast<int>(i) + 1;
        return;
      }
    }
  }

  bool ReadBlock(const std::string& address, bool valid) {
    NodeDef n;
    n.Address = address;
    const size_t first = next_ - 1;
    std::vector<std::pair<std::string, int>> keywords;
    while (next_ < lines_->size()) {
      int number = static_cast<int>(next_) + 1;
      std::string line = Trim(CutComment(Cut255((*lines_)[next_++])));
      std::string upper = UpperCase(line);
      // An end line indented by tabs ends the block as well.
      if (WordCount(upper) == 1 && WordAt(upper, 1) == "ENDNODEDEF") break;
      if (IsSkipped(line)) continue;
      if (KeywordOf(upper) == "NODEDEF") {
        if (!Fail(number, "NodeDef inside a block, EndNodeDef missing!")) return false;
        // The check reads this line again as the start of the next block.
        --next_;
        break;
      }
      if (blocks_ != nullptr) keywords.emplace_back(KeywordOf(upper), number);
      if (!Keyword(&n, line, upper, number)) return false;
    }
    const size_t last = next_ - 1;
    // A link that packs without a PackExtension line takes DEFAULT's (an
    // empty line took it above); it needs one, or its bundles would have no
    // name the mailer finds.
    if (n.PackExtension.empty() && n.PackType != kPackNone) {
      if (const NodeDef* d = nodes_->Find(kDefault)) n.PackExtension = d->PackExtension;
    }
    if (n.PackExtension.empty() && n.PackType != kPackNone &&
        !Fail(pack_type_line_,
              "PackExtension needed for PackType " + UpperCase(PackTypeText(n.PackType)))) {
      return false;
    }
    const bool duplicate = nodes_->Find(n.Address) != nullptr;
    if (blocks_ != nullptr) {
      blocks_->push_back(NodeBlock{static_cast<int>(first) + 1, static_cast<int>(last) + 1, n,
                                   duplicate && valid, !valid, std::move(keywords)});
      if (n.MgrPassword.empty()) blocks_->back().rec.MgrPassword = n.Password;
    }
    if (!valid) return true;
    if (duplicate) {
      if (spans_ != nullptr) spans_->push_back(NodeSpan{first, last, n, true});
      return true;
    }
    if (n.MgrPassword.empty()) n.MgrPassword = n.Password;
    if (include_into_ != nullptr) MakePersonalBox(n);
    if (spans_ != nullptr) spans_->push_back(NodeSpan{first, last, n, false});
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
      if (n->Flags & kNodeLongBinkley) {
        return Fail(number, "Cannot use LongBinkley outbound in DOS version!");
      }
      if ((n->Flags & kNodeBinkley) && settings_->Outbound.empty()) {
        return Fail(number, "Binkley-style outbound directory isn't defined, cannot use it!");
      }
      std::string unknown = FirstUnknownFlag(RestOfLine(upper), kFlagTexts);
      if (!unknown.empty()) return Fail(number, "unknown flag: " + unknown);
    } else if (key == "AKA") {
      if (!word2.empty() && !IsFtnAddressText(word2, true)) {
        return Fail(number, NotAnAddressMessage(WordAt(line, 2)));
      }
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
      pack_type_line_ = number;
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
      // Case kept: the directory is made as written.
      std::string v = RestOfLine(line);
      if (!v.empty()) n->PersonalBox = AddTrailingSlash(NormalizePath(v));
    } else {
      // The value may be a misspelt password: it is not shown.
      std::string shown = WordAt(line, 1);
      if (WordCount(line) > 1) shown += " ********";
      return Fail(number, "unknown token: " + shown);
    }
    return true;
  }

  std::string path_;
  const Settings* settings_;
  Settings* include_into_ = nullptr;  // null for a dry read
  Logger include_log_;                // the warnings of an included main file
  NodeTable* nodes_;
  ConfigError* err_;
  std::vector<NodeSpan>* spans_ = nullptr;
  std::vector<NodeBlock>* blocks_ = nullptr;
  Findings* findings_ = nullptr;
  ConfigError check_err_;
  const std::vector<std::string>* lines_ = nullptr;
  size_t next_ = 0;
  int pack_type_line_ = 0;  // of the block being read
  size_t complete_line_ = std::string::npos;
  int text_after_ = 0;
};

void AddValue(std::vector<BlockLine>* out, const char* label, const std::string& value) {
  out->push_back({UpperCase(label), PadRight(std::string(" ") + label + ":", 16) + value});
}

// The lines of one record's block, "NodeDef" to "EndNodeDef".
std::vector<BlockLine> BlockLines(const NodeDef& n) {
  const bool all = n.Address == kDefault;
  // DEFAULT is written in full and expanded; other records keep their
  // references except where noted.
  auto text = [all](const std::string& v) { return all ? ExpandEnvVars(v) : v; };
  std::vector<BlockLine> out;
  out.push_back({"NODEDEF", "NodeDef " + n.Address});
  if (all || !n.SysopName.empty()) AddValue(&out, "SysopName", text(n.SysopName));
  if (all || !n.Password.empty()) AddValue(&out, "Password", text(n.Password));
  if (all || !n.MgrPassword.empty()) AddValue(&out, "MgrPassword", text(n.MgrPassword));
  AddValue(&out, "Groups", ExpandEnvVars(n.Groups));
  AddValue(&out, "Flags", FormatNodeFlags(n.Flags));
  if (all || !n.AKA.empty()) AddValue(&out, "AKA", text(n.AKA));
  if (all || !n.Robot.empty()) AddValue(&out, "Robot", text(n.Robot));
  if (all || !n.Arealist.empty()) AddValue(&out, "Arealist", text(n.Arealist));
  // No group: the label alone, which reads back as none.
  if (all || n.CreateGroup != 0) {
    AddValue(&out, "CreateGroup", n.CreateGroup != 0 ? std::string(1, n.CreateGroup) : "");
  }
  // The packing values stay whatever PackType says: a link that packs
  // again later, or the sysop, still has them.
  const bool packed = all || n.PackType != kPackNone;
  if (packed || !n.Archiver.empty()) AddValue(&out, "Archiver", ExpandEnvVars(n.Archiver));
  AddValue(&out, "PackType", PackTypeText(n.PackType));
  if (packed || !n.PackExtension.empty()) {
    AddValue(&out, "PackExtension", PackExtensionToText(ExpandEnvVars(n.PackExtension)));
  }
  if (packed || n.MaxBundle != 0) AddValue(&out, "MaxBundle", MaxBundleText(n.MaxBundle));
  AddValue(&out, "Security", IntToStr(n.Security));
  if (all || !n.PersonalBox.empty()) {
    AddValue(&out, "PersonalBox", TrimRight(text(n.PersonalBox), '/'));
  }
  out.push_back({"ENDNODEDEF", "EndNodeDef"});
  return out;
}

void AppendBlock(std::string* out, const NodeDef& n, const char* eol) {
  for (const BlockLine& l : BlockLines(n)) out->append(l.text).append(eol);
}

// Adds a ';' line as a divider, which the reader skips. A block rewritten in place uses
// AppendBlock alone, because the lines after it are kept from the old text.
void AppendRecord(std::string* out, const NodeDef& n, const char* eol = "\r\n") {
  AppendBlock(out, n, eol);
  *out += std::string(";") + eol;
}

// The keyword a raw line inside a block sets, as the reader finds it; ""
// for a comment or empty line.
std::string BlockKeywordOfLine(std::string_view raw) {
  const std::string line = Trim(CutComment(Cut255(std::string(raw))));
  return IsSkipped(line) ? std::string() : KeywordOf(UpperCase(line));
}

// Decides whether a block is rewritten. A field missing from this comparison would let a change to
// it go unsaved, so a new field of NodeDef belongs here as well as in Keyword and AppendBlock.
bool SameNode(const NodeDef& a, const NodeDef& b) {
  return a.SysopName == b.SysopName && a.Address == b.Address && a.AKA == b.AKA &&
         a.Groups == b.Groups && a.Password == b.Password && a.MgrPassword == b.MgrPassword &&
         a.Flags == b.Flags && a.Robot == b.Robot && a.Arealist == b.Arealist &&
         a.PersonalBox == b.PersonalBox && a.CreateGroup == b.CreateGroup &&
         a.Security == b.Security && a.Archiver == b.Archiver &&
         a.PackExtension == b.PackExtension && a.MaxBundle == b.MaxBundle &&
         a.PackType == b.PackType;
}

// The lines of data as the reader takes them.
std::vector<std::string> ReadableLines(const std::string& data) {
  const std::vector<std::string_view> views = SplitLines(data);
  return std::vector<std::string>(views.begin(), views.end());
}

// The new text made from the old one: lines outside the blocks and the
// blocks of unchanged records kept as they stand, a changed record's block
// written anew in its place, a removed record's block left out, new records
// put before "Complete." (or at the end). false when the old text does not
// parse.
bool MergeNodesText(const std::string& old, const std::string& path, const Settings& settings,
                    const NodeTable& nodes, std::string* out) {
  NodeTable parsed;
  std::vector<NodeSpan> spans;
  ConfigError err;
  NodesReader reader(path, settings, &parsed, &err, &spans);
  if (!reader.Read(ReadableLines(old))) return false;
  const char* eol = LineEndOf(old);
  const std::vector<std::string_view> raw = SplitLinesWithEnds(old);
  std::vector<const NodeDef*> written;
  auto was_written = [&written](const NodeDef* n) {
    return std::find(written.begin(), written.end(), n) != written.end();
  };
  const size_t tail = std::min(reader.complete_line(), raw.size());
  size_t next = 0;
  for (const NodeSpan& sp : spans) {
    for (; next < sp.first; ++next) *out += raw[next];
    next = sp.last + 1;
    const NodeDef* n = nodes.Find(sp.rec.Address);
    if (n == nullptr) continue;  // removed: a later block of it must not come back
    if (sp.dropped || was_written(n) || SameNode(sp.rec, *n)) {
      for (size_t k = sp.first; k <= sp.last; ++k) *out += raw[k];
    } else {
      const std::vector<std::string_view> old_block(raw.begin() + sp.first,
                                                    raw.begin() + sp.last + 1);
      *out += WriteBlockKeepingComments(old_block, BlockLines(*n), BlockKeywordOfLine, eol);
    }
    written.push_back(n);
  }
  for (; next < tail; ++next) *out += raw[next];
  for (const NodeDef& n : nodes) {
    if (was_written(&n)) continue;
    if (!out->empty() && out->back() != '\n') *out += eol;
    AppendRecord(out, n, eol);
  }
  for (; next < raw.size(); ++next) *out += raw[next];
  return true;
}

}  // namespace

std::string NodeDefText(const NodeDef& n, const char* eol) {
  std::string out;
  AppendRecord(&out, n, eol);
  return out;
}

// keys_ and items_ are parallel and sorted by key, so both must be inserted at the same offset.
// upper_bound puts an equal key behind those already there. Duplicates are not refused here;
// ReadBlock asks Find first. The returned pointer stays good through later inserts, because the
// vector moves only the owning pointers.
NodeDef* NodeTable::Insert(NodeDef def) {
  const FtnAddress addr = KeyOf(def.Address);
  // Marks an address spelt exactly as Text() writes it. Both Find functions search with false here
  // and still have to meet entries holding true, so comparing keys must leave this mark out.
  const Key key{addr, def.Address == addr.Text()};
  const auto at = std::upper_bound(keys_.begin(), keys_.end(), key) - keys_.begin();
  keys_.insert(keys_.begin() + at, key);
  auto it = items_.insert(items_.begin() + at, std::make_unique<NodeDef>(std::move(def)));
  return it->get();
}

NodeDef* NodeTable::Find(const std::string& address) const {
  const Key key{KeyOf(address), false};
  auto at = std::lower_bound(keys_.begin(), keys_.end(), key) - keys_.begin();
  for (auto i = static_cast<size_t>(at); i < keys_.size() && keys_[i] == key; ++i) {
    // Several texts can share one key, so the expanded text decides. The caller has to pass the
    // address as it is spelt in the record.
    if (ExpandEnvVars(items_[i]->Address) == address) return items_[i].get();
  }
  return nullptr;
}

NodeDef* NodeTable::Find(const FtnAddress& address) const {
  const Key key{address, false};
  auto at = std::lower_bound(keys_.begin(), keys_.end(), key) - keys_.begin();
  for (auto i = static_cast<size_t>(at); i < keys_.size() && keys_[i] == key; ++i) {
    // A lookup by value returns only a record whose text is in the standard form; others with an
    // equal key are passed over.
    if (keys_[i].canonical) return items_[i].get();
  }
  return nullptr;
}

// Frees the records, so pointers from Insert and Find end here. With Changed reset, SaveNodes will
// not write the emptied table over the file.
void NodeTable::Clear() {
  items_.clear();
  keys_.clear();
  Changed = false;
}

// Creates the personal box at once, but neither inserts the copy nor sets Changed; both are left
// to the caller.
NodeDef CopyNode(const NodeDef& tmpl, const std::string& address) {
  NodeDef n = tmpl;
  n.Address = address;
  MakePersonalBox(n);
  return n;
}

// Case is taken as given and the table is upper case, so Keyword passes the upper-cased line.
uint32_t ParseNodeFlags(const std::string& text) { return ParseFlagTexts(text, kFlagTexts); }

std::string FormatNodeFlags(uint32_t flags) { return FormatFlagTexts(flags, kFlagTexts); }

bool LoadNodes(const std::string& path, Settings* settings, NodeTable* nodes, ConfigError* err,
               const Logger& log) {
  *err = ConfigError{};
  nodes->Clear();
  std::string data;
  if (!ReadWholeFile(path, &data)) {
    err->kind = ConfigError::kLines;
    err->lines = {"Cannot open config file " + path + "!", "", "Exiting due to an error."};
    return false;
  }
  // An included main file warns on the screen also in a quiet run.
  NodesReader reader(path, settings, nodes, err, Logger(log.prefix(), true));
  if (!reader.Read(ReadableLines(data))) {
    // Blocks before the faulty one are already in the table; clearing keeps a half-read set from
    // being used.
    nodes->Clear();
    return false;
  }
  if (reader.text_after_complete() != 0) {
    log.Info(TextAfterCompleteWarning(path, reader.text_after_complete()));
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

int NodeBlock::LineOf(const std::string& keyword) const {
  for (auto it = keywords.rbegin(); it != keywords.rend(); ++it) {
    if (it->first == keyword) return it->second;
  }
  return 0;
}

bool CheckNodes(const std::string& path, const Settings& settings, NodeTable* nodes,
                std::vector<NodeBlock>* blocks, Findings* findings) {
  nodes->Clear();
  std::string data;
  if (!ReadWholeFile(path, &data)) {
    findings->Error(path, 1, "Cannot open config file " + path + "!");
    return false;
  }
  NodesReader reader(path, settings, nodes, blocks, findings);
  reader.Read(ReadableLines(data));
  if (reader.text_after_complete() != 0) {
    findings->Warning(path, reader.text_after_complete(), "Text after Complete. is not read");
  }
  if (nodes->empty() || nodes->at(0).Address != kDefault) {
    findings->Error(path, 1,
                    "There MUST be a DEFAULT node definition in " + FileNameOf(path) +
                        " and it MUST be first!");
  }
  return true;
}

bool SaveNodes(const Settings& settings, NodeTable& nodes, const std::string& path,
               const Logger& log) {
  // Without a change the file is not touched, and that counts as success.
  if (!nodes.Changed) return true;
  const std::string file = NormalizePath(path);
  std::string out;
  std::string old;
  const bool have_old = ReadWholeFile(file, &old);
  if (!have_old || !MergeNodesText(old, path, settings, nodes, &out)) {
    // Written anew: the old leading comments, then every record.
    out.clear();
    if (have_old) {
      for (std::string_view line : SplitLines(old)) {
        // Only the unbroken run of ';' lines at the top is carried over; the first other line,
        // even an empty one, ends it.
        if (line.empty() || line[0] != ';') break;
        out += line;
        out += "\r\n";
      }
    }
    for (const NodeDef& n : nodes) AppendRecord(&out, n);
    out += "Complete.\r\n\r\n";
  }
  int rc = WriteFileAtomic(file, out);
  if (rc != 0) {
    log.Error("Cannot write to " + file + ", " + FileError{rc}.Text());
    return false;
  }
  // Cleared only after a successful write, so a failed save can be tried again.
  nodes.Changed = false;
  return true;
}

}  // namespace corvel
