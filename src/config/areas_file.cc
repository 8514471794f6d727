// LoadAreas and SaveAreas: the text form of the file echo definitions.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <map>
#include <string_view>
#include <tuple>
#include <unordered_set>

#include "config/areas.h"
#include "config/areas_cache.h"
#include "config/block_comments.h"
#include "config/echoflags.h"
#include "config/settings.h"
#include "core/crc32.h"
#include "core/fileops.h"
#include "core/strutil.h"
#include "ftn/address.h"
#include "platform/host.h"

namespace corvel {

namespace {

using std::string_view_literals::operator""sv;

constexpr const char* kEntryLine =
    "; ====================== Corvelline Filearea entry ======================";
// Status of a stream that could not be created.
constexpr int kStreamInitError = -2;

std::string StoredDirectory(const std::string& value) {
  std::string dir = StripTrailingSlash(NormalizePath(value));
  return dir.empty() ? "" : dir + "/";
}

// The part of a line its keyword is read from: the comment after the first
// character cut, blanks and tabs trimmed.
std::string_view TrimmedLine(std::string_view raw) {
  const size_t semi = raw.find(';', 1);
  if (semi != std::string_view::npos) raw = raw.substr(0, semi);
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  size_t first = 0, last = raw.size();
  while (first < last && blank(raw[first])) ++first;
  while (last > first && blank(raw[last - 1])) --last;
  return raw.substr(first, last - first);
}

// A line made ready for its keyword into *s (its room kept from line to
// line): TrimmedLine with tabs turned into blanks (they separate words).
void PrepareLine(std::string_view raw, std::string* s) {
  s->assign(TrimmedLine(raw));
  if (s->find('\t') != std::string::npos) std::replace(s->begin(), s->end(), '\t', ' ');
}

std::string PrepareLine(std::string_view raw) {
  std::string s;
  PrepareLine(raw, &s);
  return s;
}

// The first word of a prepared line in upper case, into *kw.
void KeywordOf(std::string_view s, std::string* kw) {
  size_t end = 0;
  while (end < s.size() && s[end] != ' ' && s[end] != '\r' && s[end] != '\n') ++end;
  kw->assign(s, 0, end);
  // Keywords are ASCII: other bytes need no case here.
  for (char& c : *kw) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

bool IsSkipped(const std::string& s) { return s.empty() || s[0] == ';' || s[0] == '%'; }

// What a reading for the check of a node adds: where its findings and the
// blocks go.
struct AreaCheckSink {
  Findings* findings = nullptr;
  const std::function<void(AreaBlock&)>* take = nullptr;
};

// The lines of a text, one after another, as SplitLines cuts them, without
// a list of them all.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) { Read(); }
  // Line i (0-based), which is the current one or the one after it.
  bool At(size_t i, std::string_view* line) {
    if (i == index_ + 1 && has_line_) {
      ++index_;
      Read();
    }
    *line = line_;
    return has_line_ && i == index_;
  }
  // The number of lines, once the end was reached.
  size_t count() const { return index_; }

 private:
  void Read() {
    has_line_ = pos_ < text_.size();
    if (!has_line_) return;
    const size_t nl = text_.find('\n', pos_);
    const size_t end = nl == std::string_view::npos ? text_.size() : nl;
    line_ = text_.substr(pos_, end - pos_);
    if (!line_.empty() && line_.back() == '\r') line_.remove_suffix(1);
    pos_ = end + 1;
  }

  std::string_view text_;
  size_t pos_ = 0;
  size_t index_ = 0;
  std::string_view line_;
  bool has_line_ = false;
};

class BlockParser {
 public:
  BlockParser(const std::string& path, bool outbound_defined, ConfigError* err,
              const AreaCheckSink* check = nullptr)
      : path_(path), outbound_defined_(outbound_defined), err_(err), check_(check) {}

  bool checking() const { return check_ != nullptr; }
  // The block being read, for a check reading.
  void set_block(AreaBlock* block) { block_ = block; }

  // One prepared line of a block, kw its keyword; false on a definition error.
  bool Handle(const std::string& s, const std::string& kw, FileEcho* e, size_t line) {
    line_ = line;
    if (kw == "FILEECHO"sv) {
      e->Tag = Cut255(UpperCase(RestOfLine(s)));
    } else if (kw == "DIRECTORY"sv) {
      e->Directory = Cut255(StoredDirectory(RestOfLine(s)));
      if (block_ != nullptr) block_->directory_line = static_cast<int>(line);
    } else if (kw == "DESCRIPTION"sv) {
      e->Description = Cut255(RestOfLine(s));
    } else if (kw == "UPLINKS"sv || kw == "DOWNLINKS"sv) {
      return Links(s, kw, e, line);
    } else if (kw == "AKA"sv) {
      std::string aka = Cut255(RestOfLine(s));
      if (UpperCase(aka) == "#SELF") aka.clear();
      if (!aka.empty() && !IsFtnAddressText(aka, true)) return Fail(*e, NotAnAddressMessage(aka));
      e->AKA = aka;
      if (block_ != nullptr) block_->aka_line = static_cast<int>(line);
    } else if (kw == "GROUP"sv) {
      std::string g = WordAt(ExpandEnvVars(s), 2);
      if (!g.empty()) e->Group = UpCaseChar(g[0]);
    } else if (kw == "FLAGS"sv) {
      uint32_t flags = 0;
      const std::string text = UpperCase(RestOfLine(ExpandEnvVars(s)));
      ParseEchoFlags(text, &flags);
      std::string refusal = EchoFlagsRefusal(flags, outbound_defined_);
      if (!refusal.empty()) return Fail(*e, refusal);
      std::string unknown = FirstUnknownEchoFlag(text);
      if (!unknown.empty()) return Fail(*e, "unknown flag: " + unknown);
      e->Flags = flags;
    } else if (kw == "RECEIVESECURITY"sv) {
      return Level(s, &e->ReceiveSecurity, "ReceiveSecurity", *e);
    } else if (kw == "POSTSECURITY"sv) {
      return Level(s, &e->PostSecurity, "PostSecurity", *e);
    } else if (kw == "SEMAPHORE"sv) {
      e->Semaphore = Cut255(NormalizePath(RestOfLine(s)));
      if (block_ != nullptr) block_->semaphore_line = static_cast<int>(line);
    } else {
      return Fail(*e, "unknown token: " + s);
    }
    return true;
  }

  // An UPLINKS or DOWNLINKS line (prepared, or a view of one without tabs)
  // into its list.
  bool Links(std::string_view s, const std::string& kw, FileEcho* e, size_t line) {
    line_ = line;
    return kw == "UPLINKS"sv ? AddLinks(s, &e->Uplinks, "Uplinks", *e)
                             : AddLinks(s, &e->Downlinks, "Downlinks", *e);
  }

  // A definition error inside the block of e, at the current line. False
  // when the reading stops; a check reading notes it and goes on.
  bool Fail(const FileEcho& e, const std::string& message) {
    if (checking()) {
      check_->findings->Error(path_, static_cast<int>(line_), message);
      return true;
    }
    err_->kind = ConfigError::kArea;
    err_->file = ExpandEnvVars(e.Tag);
    err_->message = message;
    err_->where = path_ + ", line " + IntToStr(static_cast<int64_t>(line_));
    return false;
  }
  // An error outside any block.
  bool FailOutside(size_t line, const std::string& message) {
    if (checking()) {
      check_->findings->Error(path_, static_cast<int>(line), message);
      return true;
    }
    err_->kind = ConfigError::kMain;
    err_->file = path_;
    err_->line = static_cast<int>(line);
    err_->message = message;
    return false;
  }
  void set_line(size_t line) { line_ = line; }

 private:
  // Each address is completed against the one before it; an address already
  // in the list is not added again.
  bool AddLinks(std::string_view s, std::vector<FtnAddress>* list, const char* name,
                const FileEcho& e) {
    std::string expanded;
    if (s.find('%') != std::string_view::npos) expanded = ExpandEnvVars(std::string(s));
    std::string_view rest(expanded.empty() ? s : expanded);
    rest.remove_prefix(std::min(rest.size(), WordEnd(rest, 0)));  // the keyword
    FtnAddress running;
    bool first = true;
    for (size_t i = 0; i < rest.size();) {
      while (i < rest.size() && Separates(rest[i])) ++i;
      if (i >= rest.size()) break;
      const size_t start = i;
      FtnAddress p;
      bool whole = false, node_zero = false;
      if (!QuickAddress(rest, &i, &p, &whole, &node_zero)) {
        i = WordEnd(rest, start);
        const std::string_view word = rest.substr(start, i - start);
        if (!ReadAddressWord(word, false, &p, &node_zero)) {
          if (!Fail(e, NotAnAddressMessage(std::string(word)))) return false;
          continue;
        }
        whole = word.find(':') != std::string_view::npos;
      }
      // A written-out zone:net/node is whole, also with a net of 0 ("4:0/1").
      running = whole || first ? p : CompletedAddress(running, p, node_zero);
      first = false;
      // A zone missing from the first address cannot be taken from anywhere.
      if (running.zone == 0) {
        if (!Fail(e, NotAnAddressMessage(std::string(rest.substr(start, i - start))))) return false;
        continue;
      }
      const bool repeated = IsListed(*list, running);
      if (block_ != nullptr) {
        block_->links.push_back({running, static_cast<int>(line_), list == &e.Uplinks, repeated});
      }
      if (repeated) continue;
      if (list->size() >= kMaxLinks) {
        return Fail(e, std::string(name) + " list cannot hold more than 255 addresses!");
      }
      list->push_back(running);
    }
    return true;
  }

  // Reads a decimal part of 1 to 5 digits, at most 65535, at *i.
  static bool QuickPart(std::string_view s, size_t* i, uint16_t* out, size_t* digits) {
    uint32_t v = 0;
    size_t n = 0;
    while (*i < s.size() && s[*i] >= '0' && s[*i] <= '9' && n < 6) {
      v = v * 10 + static_cast<uint32_t>(s[(*i)++] - '0');
      ++n;
    }
    if (n == 0 || n > 5 || v > 65535) return false;
    *out = static_cast<uint16_t>(v);
    *digits = n;
    return true;
  }

  // The usual address words read in one pass: [zone:]net/node[.point],
  // node[.point] and .point, up to a separator. False (i anywhere) for any
  // other word, which ReadAddressWord then reads or refuses.
  static bool QuickAddress(std::string_view s, size_t* i, FtnAddress* a, bool* whole,
                           bool* node_zero) {
    *a = FtnAddress{};
    uint16_t v = 0;
    size_t n = 0;
    auto at_end = [&] { return *i >= s.size() || Separates(s[*i]); };
    auto take = [&](char c) {
      if (*i >= s.size() || s[*i] != c) return false;
      ++*i;
      return true;
    };
    auto point = [&] { return !take('.') || (QuickPart(s, i, &a->point, &n) && at_end()); };
    if (take('.')) return QuickPart(s, i, &a->point, &n) && at_end();
    if (!QuickPart(s, i, &v, &n)) return false;
    size_t node_digits = n;
    if (take(':')) {
      if (v == 0) return false;
      a->zone = v;
      *whole = true;
      if (!QuickPart(s, i, &a->net, &n) || !take('/')) return false;
      if (!QuickPart(s, i, &a->node, &node_digits)) return false;
    } else if (take('/')) {
      a->net = v;
      if (!QuickPart(s, i, &a->node, &node_digits)) return false;
    } else {
      a->node = v;
    }
    *node_zero = a->node == 0 && node_digits == 1;
    return point() && at_end();
  }

  static uint64_t Packed(const FtnAddress& a) {
    return (uint64_t{a.zone} << 48) | (uint64_t{a.net} << 32) | (uint64_t{a.node} << 16) | a.point;
  }
  static bool IsListed(const std::vector<FtnAddress>& list, const FtnAddress& a) {
    const uint64_t key = Packed(a);
    for (const FtnAddress& x : list) {
      if (Packed(x) == key) return true;
    }
    return false;
  }
  static bool Separates(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  // The end of the word that starts at i (i itself when none does).
  static size_t WordEnd(std::string_view s, size_t i) {
    while (i < s.size() && Separates(s[i])) ++i;
    while (i < s.size() && !Separates(s[i])) ++i;
    return i;
  }

  bool Level(const std::string& s, uint16_t* out, const char* name, const FileEcho& e) {
    int64_t v = 0;
    if (!ParseDecimal(WordAt(ExpandEnvVars(s), 2), &v) || v < 0) {
      return Fail(e, std::string(name) + " field must contain a positive ordinal!");
    }
    *out = static_cast<uint16_t>(v & 0xFFFF);
    return true;
  }

  std::string path_;
  bool outbound_defined_;
  ConfigError* err_;
  const AreaCheckSink* check_;
  AreaBlock* block_ = nullptr;
  size_t line_ = 0;
};

// Where one block stands in the text: lines first..last (0-based, last is
// its EndFileEcho line), and what it reads as.
struct AreaSpan {
  size_t first = 0;
  size_t last = 0;
  FileEcho rec;
};

// Parses every block of the text; false with *err on a definition error.
// Outside the blocks only comments, empty lines and "Complete." may stand. A
// check reading (check given) notes every error, goes on, and records each
// block.
bool ParseAreaText(const std::string& text, const std::string& path, bool outbound_defined,
                   std::vector<FileEcho>* out, std::vector<AreaSpan>* spans, ConfigError* err,
                   const AreaCheckSink* check = nullptr) {
  LineCursor lines(text);
  std::string_view raw;
  BlockParser parser(path, outbound_defined, err, check);
  std::string s, kw;
  size_t last_uplinks = 0, last_downlinks = 0;
  size_t i = 0;
  while (lines.At(i, &raw)) {
    PrepareLine(raw, &s);
    if (IsSkipped(s) || UpperCase(s) == "COMPLETE.") {
      ++i;
      continue;
    }
    KeywordOf(s, &kw);
    if (kw != "FILEECHO"sv) {
      if (!parser.FailOutside(i + 1, "unknown token: " + s)) return false;
      ++i;
      continue;
    }
    const size_t first = i;
    FileEcho e;
    AreaBlock block;
    // Blocks of one file tend to be alike: room for as many links as the last.
    e.Uplinks.reserve(last_uplinks);
    e.Downlinks.reserve(last_downlinks);
    if (check != nullptr) {
      block.links.reserve(last_uplinks + last_downlinks);
      parser.set_block(&block);
    }
    bool closed = false;
    bool cut = false;  // a check reading ends the block before a FileEcho line
    for (; lines.At(i, &raw); ++i) {
      // A line without a tab is read where it stands: the many link lines
      // are never copied.
      const std::string_view view = TrimmedLine(raw);
      const bool plain = view.find('\t') == std::string_view::npos;
      if (plain) {
        KeywordOf(view, &kw);
        if (kw == "UPLINKS"sv || kw == "DOWNLINKS"sv) {
          if (!parser.Links(view, kw, &e, i + 1)) return false;
          continue;
        }
        s.assign(view);
      } else {
        PrepareLine(raw, &s);
      }
      if (IsSkipped(s)) continue;
      if (!plain) KeywordOf(s, &kw);
      if (kw == "ENDFILEECHO") {
        closed = true;
        break;
      }
      if (kw == "FILEECHO" && i != first) {
        parser.set_line(i + 1);
        if (!parser.Fail(e, "FileEcho inside a block, EndFileEcho missing!")) return false;
        cut = true;
        break;
      }
      if (!parser.Handle(s, kw, &e, i + 1)) return false;
    }
    if (!closed && !cut) {
      parser.set_line(lines.count());
      if (!parser.Fail(e, "unexpected end-of-file reached.")) return false;
    }
    if (e.Directory.empty()) e.Flags |= kEchoPassthrough;
    last_uplinks = e.Uplinks.size();
    last_downlinks = e.Downlinks.size();
    if (spans != nullptr) spans->push_back(AreaSpan{first, i, e});
    if (check != nullptr) {
      // The block keeps the record; out is not filled.
      block.first_line = static_cast<int>(first) + 1;
      block.last_line = static_cast<int>(cut || closed ? i + (cut ? 0 : 1) : lines.count());
      block.rec = std::move(e);
      (*check->take)(block);
      parser.set_block(nullptr);
    } else {
      out->push_back(std::move(e));
    }
    if (!cut) ++i;
  }
  return true;
}

bool CreateTextFile(const std::string& path, const std::string& data) {
  File f;
  if (f.Open(path, File::kCreateNew) != 0) return false;
  return f.Write(data) == 0 && f.Close() == 0;
}

// TOSS -D / -F: the echo's directory, its file list and description file.
void PrepareAreaDirectory(const FileEcho& e, const Settings& s) {
  std::string dir = StripTrailingSlash(AreaDirectory(e));
  if (dir.empty()) return;
  if (!IsDirectory(dir)) MakeDir(dir);
  if (s.CheckFilelist && !s.FileList.empty() && FindNameNoCase(dir, s.FileList).empty()) {
    CreateTextFile(dir + "/" + s.FileList, "");
  }
  if (s.CheckDirDesc && !s.DirDescName.empty() && FindNameNoCase(dir, s.DirDescName).empty()) {
    CreateTextFile(dir + "/" + s.DirDescName, AreaTag(e) + " " + AreaDescription(e) + "\r\n");
  }
}

// A text file and its cache must never be one file.
bool CacheAllowed(const std::string& path, const std::string& cache) {
  return UpperCase(NormalizePath(path)) != UpperCase(cache);
}

void AppendLine(std::string* out, const std::string& line, const char* eol = "\r\n") {
  out->append(line);
  out->append(eol);
}

void AppendNumber(std::string* out, uint16_t n) {
  char buf[8];
  auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  out->append(buf, end);
}

// Ten addresses a line, each followed by a blank; one bare line for none.
void AppendLinks(std::vector<BlockLine>* out, const char* label, const char* keyword,
                 const std::vector<FtnAddress>& list) {
  for (size_t i = 0; i == 0 || i < list.size(); i += 10) {
    std::string line = label;
    for (size_t j = i; j < list.size() && j < i + 10; ++j) {
      const FtnAddress& a = list[j];
      AppendNumber(&line, a.zone);
      line.push_back(':');
      AppendNumber(&line, a.net);
      line.push_back('/');
      AppendNumber(&line, a.node);
      line.push_back('.');
      AppendNumber(&line, a.point);
      line.push_back(' ');
    }
    out->push_back({keyword, std::move(line)});
  }
}

void SortLinks(std::vector<FtnAddress>* list) { std::sort(list->begin(), list->end()); }

// The lines of one echo's block, "FileEcho" to "EndFileEcho".
std::vector<BlockLine> BlockLines(FileEcho& e) {
  SortLinks(&e.Uplinks);
  SortLinks(&e.Downlinks);
  std::vector<BlockLine> out;
  out.push_back({"FILEECHO", "FileEcho " + ExpandEnvVars(e.Tag)});
  out.push_back({"DIRECTORY", " Directory " + StripTrailingSlash(ExpandEnvVars(e.Directory))});
  out.push_back({"DESCRIPTION", " Description " + ExpandEnvVars(e.Description)});
  AppendLinks(&out, " Uplinks ", "UPLINKS", e.Uplinks);
  AppendLinks(&out, " Downlinks ", "DOWNLINKS", e.Downlinks);
  if (!e.AKA.empty()) out.push_back({"AKA", " AKA " + ExpandEnvVars(e.AKA)});
  // No group: the label alone, which reads back as no group.
  out.push_back({"GROUP", e.Group != 0 ? std::string(" Group ") + e.Group : " Group "});
  out.push_back({"FLAGS", " Flags " + FormatEchoFlags(e.Flags)});
  out.push_back({"RECEIVESECURITY", " ReceiveSecurity " + IntToStr(e.ReceiveSecurity)});
  out.push_back({"POSTSECURITY", " PostSecurity " + IntToStr(e.PostSecurity)});
  if (!e.Semaphore.empty()) {
    out.push_back({"SEMAPHORE", " Semaphore " + ExpandEnvVars(e.Semaphore)});
  }
  out.push_back({"ENDFILEECHO", "EndFileEcho"});
  return out;
}

void AppendBlock(std::string* out, FileEcho& e, const char* eol = "\r\n") {
  for (const BlockLine& l : BlockLines(e)) AppendLine(out, l.text, eol);
}

// The keyword a raw line inside a block sets, as the reader finds it; ""
// for a comment or empty line.
std::string BlockKeywordOfLine(std::string_view raw) {
  const std::string s = PrepareLine(raw);
  return IsSkipped(s) ? std::string() : UpperCase(WordAt(s, 1));
}

void AppendEntry(std::string* out, FileEcho& e, const char* eol = "\r\n") {
  AppendLine(out, kEntryLine, eol);
  AppendLine(out, "", eol);
  AppendBlock(out, e, eol);
  AppendLine(out, "", eol);
}

bool SameEcho(const FileEcho& a, const FileEcho& b) {
  return a.Tag == b.Tag && a.Directory == b.Directory && a.Description == b.Description &&
         a.AKA == b.AKA && a.Semaphore == b.Semaphore && a.Group == b.Group && a.Flags == b.Flags &&
         a.Uplinks == b.Uplinks && a.Downlinks == b.Downlinks &&
         a.ReceiveSecurity == b.ReceiveSecurity && a.PostSecurity == b.PostSecurity;
}

// The new text made from the old one: every line outside the blocks and every
// block whose echo is unchanged kept as it stands, a changed block written
// anew in its place, the block of an echo no longer in the table left out,
// new echoes appended. false when the old text does not parse.
bool MergeAreaText(const std::string& old, const std::string& path, TAreasCollection& areas,
                   std::string* out) {
  std::vector<FileEcho> recs;
  std::vector<AreaSpan> spans;
  ConfigError err;
  // Only the layout is wanted here: refusals that depend on the settings
  // were made when the text was loaded.
  if (!ParseAreaText(old, path, true, &recs, &spans, &err)) return false;
  const char* eol = LineEndOf(old);
  std::map<std::string, int> index;
  for (int i = 0; i < areas.Count(); ++i) index.emplace(ExpandEnvVars(areas.At(i).Tag), i);
  std::vector<bool> written(areas.Count(), false);
  const std::vector<std::string_view> raw = SplitLinesWithEnds(old);
  const std::string entry = std::string(kEntryLine) + eol;
  size_t next = 0;
  for (const AreaSpan& sp : spans) {
    for (; next < sp.first; ++next) out->append(raw[next]);
    next = sp.last + 1;
    auto it = index.find(ExpandEnvVars(sp.rec.Tag));
    if (it == index.end()) {
      // Removed: its entry line above goes too.
      if (out->ends_with(entry + eol)) {
        out->resize(out->size() - entry.size() - std::strlen(eol));
      } else if (out->ends_with(entry)) {
        out->resize(out->size() - entry.size());
      }
      continue;
    }
    const int i = it->second;
    if (written[i] || SameEcho(sp.rec, areas.At(i))) {
      // Unchanged, or a later block of a tag already read (never loaded).
      for (size_t k = sp.first; k <= sp.last; ++k) out->append(raw[k]);
    } else {
      const std::vector<std::string_view> old_block(raw.begin() + sp.first,
                                                    raw.begin() + sp.last + 1);
      out->append(
          WriteBlockKeepingComments(old_block, BlockLines(areas.At(i)), BlockKeywordOfLine, eol));
    }
    written[i] = true;
  }
  for (; next < raw.size(); ++next) out->append(raw[next]);
  for (int i = 0; i < areas.Count(); ++i) {
    if (written[i]) continue;
    if (!out->empty() && out->back() != '\n') out->append(eol);
    AppendEntry(out, areas.At(i), eol);
  }
  return true;
}

// True when line ends the leading comments: anything but a comment line,
// and the entry line, which belongs to the first block.
bool EndsComments(std::string_view line) {
  return line.empty() || line[0] != ';' || line == kEntryLine;
}

// The comment lines at the head of the old file, read no further than the
// line that ends them; the errno of a failure.
int ReadLeadingComments(const std::string& path, std::string* out) {
  out->clear();
  File f;
  int rc = f.Open(path, File::kRead);
  if (rc != 0) return rc;
  std::string head;
  size_t pos = 0;  // start of the first line not yet looked at
  char buf[65536];
  bool eof = false;
  while (!eof) {
    size_t got = 0;
    rc = f.Read(buf, sizeof buf, &got);
    if (rc != 0) return rc;
    eof = got == 0;
    head.append(buf, got);
    while (true) {
      size_t nl = head.find('\n', pos);
      if (nl == std::string::npos && !eof) break;  // the line goes on
      if (pos >= head.size()) return 0;
      size_t end = nl == std::string::npos ? head.size() : nl;
      std::string_view line(head.data() + pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (EndsComments(line)) return 0;
      out->append(line);
      out->append("\r\n");
      pos = end + 1;
    }
  }
  return 0;
}

// Reads a whole file into one buffer of its size; the errno of a failure.
int ReadFile(const std::string& path, std::string* out) {
  File f;
  int rc = f.Open(path, File::kRead);
  if (rc != 0) return rc;
  out->clear();
  int64_t size = f.Size();
  if (size > 0) out->reserve(static_cast<size_t>(size));
  char buf[65536];
  while (true) {
    size_t got = 0;
    rc = f.Read(buf, sizeof buf, &got);
    if (rc != 0) return rc;
    if (got == 0) return 0;
    out->append(buf, got);
  }
}

// Size and CRC-32 of a file, read in pieces; false when it cannot be read.
bool SizeAndCrc(const std::string& path, uint64_t* size, uint32_t* crc) {
  File f;
  if (f.Open(path, File::kRead) != 0) return false;
  uint32_t reg = 0xFFFFFFFFu;
  *size = 0;
  char buf[65536];
  while (true) {
    size_t got = 0;
    if (f.Read(buf, sizeof buf, &got) != 0) return false;
    if (got == 0) break;
    reg = Crc32Update(reg, buf, got);
    *size += got;
  }
  *crc = ~reg;
  return true;
}

// Writes the cache; the errno of a failure (EOVERFLOW: a record too large).
int WriteAreaCache(const std::string& cache, const TAreasCollection& areas,
                   const AreaCacheKey& key) {
  std::string bin;
  if (!EncodeAreaCache(areas, key, &bin)) return EOVERFLOW;
  return WriteFileAtomic(cache, bin);
}

}  // namespace

std::string AreaCachePath(const std::string& path) {
  std::string p = NormalizePath(path);
  std::string name = FileNameOf(p);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return DirOf(p) + name + ".bin";
}

bool LoadAreas(const std::string& path, const Settings& settings, AreaConfig* cfg,
               ConfigError* err) {
  *err = ConfigError{};
  if (!IsRegularFile(path)) return false;
  AreaCacheKey key;
  key.stamp = FileTimeOf(path);
  std::vector<FileEcho> recs;
  bool from_cache = false;
  std::string cache = AreaCachePath(path);
  if (CacheAllowed(path, cache) && AreaCacheMatches(cache, key.stamp)) {
    std::string bin;
    from_cache = SizeAndCrc(path, &key.text_size, &key.text_crc) && ReadFile(cache, &bin) == 0 &&
                 DecodeAreaCache(bin, key, &recs);
  }
  if (!from_cache) {
    std::string text;
    if (ReadFile(path, &text) != 0) return false;
    key.text_size = text.size();
    key.text_crc = Crc32Of(text.data(), text.size());
    recs.clear();
    if (!ParseAreaText(text, path, !settings.Outbound.empty(), &recs, nullptr, err)) return false;
    if (settings.CheckDirDesc || settings.CheckFilelist) {
      for (const FileEcho& e : recs) PrepareAreaDirectory(e, settings);
    }
  }
  cfg->Areas.Assign(std::move(recs));
  cfg->Areas.Changed = false;
  cfg->FileStamp = key.stamp;
  cfg->TextSize = key.text_size;
  cfg->TextCrc = key.text_crc;
  cfg->CacheCurrent = from_cache;
  return true;
}

bool CheckAreas(const std::string& path, const Settings& settings,
                const std::function<void(AreaBlock&)>& take, Findings* findings) {
  std::string text;
  if (ReadFile(path, &text) != 0) {
    findings->Error(path, 1, "Cannot open config file " + path + "!");
    return false;
  }
  // The first block of a tag is the one loaded.
  std::unordered_set<std::string> seen;
  const std::function<void(AreaBlock&)> mark = [&seen, &take](AreaBlock& b) {
    b.duplicate = !seen.insert(ExpandEnvVars(b.rec.Tag)).second;
    take(b);
  };
  std::vector<FileEcho> unused;
  ConfigError err;
  const AreaCheckSink sink{findings, &mark};
  ParseAreaText(text, path, !settings.Outbound.empty(), &unused, nullptr, &err, &sink);
  return true;
}

std::string FileEchoText(FileEcho e, const char* eol) {
  std::string out;
  AppendEntry(&out, e, eol);
  return out;
}

bool SaveAreas(AreaConfig& cfg, const std::string& path_in, const Logger& log) {
  const std::string path = NormalizePath(path_in);
  const std::string cache = AreaCachePath(path);
  const bool use_cache = CacheAllowed(path, cache);
  bool ok = true;

  // Cache upkeep.
  AreaCacheKey key{cfg.FileStamp, cfg.TextSize, cfg.TextCrc};
  if (use_cache && cfg.Areas.Count() > 0) {
    bool write = false;
    if (!PathExists(cache)) {
      key.stamp = FileTimeOf(path);
      write = true;
    } else {
      write = !cfg.CacheCurrent || !AreaCacheMatches(cache, key.stamp, &key);
    }
    if (write) {
      int rc = WriteAreaCache(cache, cfg.Areas, key);
      if (rc != 0) {
        log.Error("Cannot create " + cache + ", error " + IntToStr(kStreamInitError) + "-" +
                  IntToStr(rc));
        ok = false;
      }
      cfg.CacheCurrent = rc == 0 && key.stamp == cfg.FileStamp;
    }
  }
  if (!cfg.Areas.Changed && PathExists(path)) return ok;

  // The new text: the old one with its changed blocks written anew and the
  // new ones appended; when the old one cannot be read or parsed, its
  // leading comments and then every block.
  std::string text;
  text.reserve(cfg.TextSize + cfg.TextSize / 8 + 4096);
  bool merged = false;
  if (PathExists(path)) {
    std::string old;
    int rc = ReadFile(path, &old);
    if (rc == 0) merged = MergeAreaText(old, path, cfg.Areas, &text);
    if (!merged) {
      text.clear();
      rc = ReadLeadingComments(path, &text);
    }
    if (rc != 0) {
      text.clear();
      log.Error("Cannot backup " + path + ", " + FileError{rc}.Text());
    }
  }
  if (!merged) {
    for (FileEcho& e : cfg.Areas) AppendEntry(&text, e);
  }
  int rc = WriteFileAtomic(path, text);
  if (rc != 0) {
    log.Error("Cannot open " + path + " for writing, " + FileError{rc}.Text());
    return false;
  }
  cfg.Areas.Changed = false;
  cfg.FileStamp = FileTimeOf(path);
  cfg.TextSize = text.size();
  cfg.TextCrc = Crc32Of(text.data(), text.size());
  cfg.CacheCurrent = false;
  if (use_cache) {
    // The cache holds what the text reads as: the text has environment
    // variables expanded, the table in memory keeps them.
    std::vector<FileEcho> recs;
    ConfigError parse_err;
    if (ParseAreaText(text, path, true, &recs, nullptr, &parse_err)) {
      TAreasCollection written;
      written.Assign(std::move(recs));
      key = AreaCacheKey{cfg.FileStamp, cfg.TextSize, cfg.TextCrc};
      cfg.CacheCurrent = WriteAreaCache(cache, written, key) == 0;
    }
  }
  return ok;
}

}  // namespace corvel
