#include "files/filelist.h"

#include <algorithm>
#include <utility>

#include "core/fileops.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

namespace {

const char* const kDebug = "DEBUG: ";
constexpr size_t kMaxTag = 50;
constexpr size_t kMaxSeparator = 80;
constexpr char kEndOfText = 0x1A;  // DOS end-of-file mark

void Debug(const std::string& text) { WriteLog(kDebug, text, 3, false); }

// The text up to a DOS end-of-file mark, split at LF; one CR before each LF
// is dropped.
std::vector<std::string> TextLines(const std::string& data) {
  const size_t stop = std::min(data.find(kEndOfText), data.size());
  const std::vector<std::string_view> views = SplitLines(std::string_view(data).substr(0, stop));
  return std::vector<std::string>(views.begin(), views.end());
}

// Position of the first non-separator at or after pos (s.size() if none).
size_t SkipSeparators(const std::string& s, size_t pos) {
  while (pos < s.size() && IsSeparator(s[pos])) ++pos;
  return pos;
}

size_t SkipWord(const std::string& s, size_t pos) {
  while (pos < s.size() && !IsSeparator(s[pos])) ++pos;
  return pos;
}

// s from pos on, without trailing separators.
std::string RestFrom(const std::string& s, size_t pos) {
  size_t end = s.size();
  while (end > pos && IsSeparator(s[end - 1])) --end;
  return pos < end ? s.substr(pos, end - pos) : std::string();
}

uint16_t CounterOf(const std::string& word) {
  uint32_t n = 0;
  for (char c : word) {
    if (IsDigit(c)) n = std::min<uint32_t>(n * 10 + static_cast<uint32_t>(c - '0'), 0xFFFF);
  }
  return static_cast<uint16_t>(n);
}

bool HasDigit(const std::string& s) { return std::any_of(s.begin(), s.end(), IsDigit); }

// A CR inside a line is a blank: in a description it would end a line.
void AppendCut(std::string* desc, const std::string& line) {
  if (desc->size() >= kMaxListDescription) return;
  const size_t start = desc->size();
  desc->append(line);
  std::replace(desc->begin() + static_cast<std::ptrdiff_t>(start), desc->end(), '\r', ' ');
  desc->push_back('\r');
  if (desc->size() > kMaxListDescription) desc->resize(kMaxListDescription);
}

// Description lines (without their CRs); "" gives none.
std::vector<std::string> DescriptionLines(const std::string& desc) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < desc.size()) {
    size_t end = desc.find('\r', start);
    if (end == std::string::npos) end = desc.size();
    lines.push_back(desc.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A description as lines ended by CR: CR LF and LF count as CR, a NUL ends
// it. A Ctrl-Z is dropped: it would end the list for its reader.
std::string CleanDescription(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == kEndOfText) continue;
    out.push_back(text[i] == '\n' ? '\r' : text[i]);
  }
  return out;
}

std::string Pad(const std::string& s, int width, char fill, bool left, bool centre) {
  if (width <= 0 || static_cast<int>(s.size()) >= width) return s;
  if (centre) return PadCenter(s, width, fill);
  return left ? PadRight(s, width, fill) : PadLeft(s, width, fill);
}

}  // namespace

// ---- TFilesCollection -------------------------------------------------------

void TFilesCollection::Add(FileListEntry e) {
  items_.push_back(std::move(e));
  if (indexed_) IndexEntry(items_.size() - 1);
}

void TFilesCollection::Replace(int i, FileListEntry e) {
  FileListEntry& slot = items_[static_cast<size_t>(i)];
  if (indexed_ && (slot.raw || e.raw || UpperCase(slot.name) != UpperCase(e.name))) {
    indexed_ = false;
    by_name_.clear();
  }
  slot = std::move(e);
}

void TFilesCollection::Remove(int i) {
  items_.erase(items_.begin() + i);
  indexed_ = false;
  by_name_.clear();
}

void TFilesCollection::Clear() {
  items_.clear();
  indexed_ = false;
  by_name_.clear();
}

void TFilesCollection::Sort() {
  std::stable_sort(items_.begin(), items_.end(),
                   [](const FileListEntry& a, const FileListEntry& b) { return a.name < b.name; });
  indexed_ = false;
  by_name_.clear();
}

void TFilesCollection::IndexEntry(size_t i) const {
  if (!items_[i].raw) by_name_.emplace(UpperCase(items_[i].name), static_cast<int>(i));
}

// Also on sorted lists no binary search: entries appended since the last
// sort and names stored in lower case are found as well.
int TFilesCollection::SearchFile(const std::string& name) const {
  if (!indexed_) {
    by_name_.reserve(items_.size());
    for (size_t i = 0; i < items_.size(); ++i) IndexEntry(i);
    indexed_ = true;
  }
  const auto it = by_name_.find(UpperCase(name));
  if (it == by_name_.end()) return -1;
  Debug("TFilesCollection.SearchFile( " + name + " ): item found at position " +
        IntToStr(static_cast<int64_t>(it->second) + 1));
  return it->second;
}

int TFilesCollection::SearchFor(const std::string& mask) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (!items_[i].raw && WildMatch(items_[i].name, mask, false)) {
      Debug("TFilesCollection.SearchFor( \"" + mask + "\" ): item found at position " +
            IntToStr(static_cast<int64_t>(i) + 1));
      return static_cast<int>(i);
    }
  }
  return -1;
}

// ---- TFileList --------------------------------------------------------------

void TFileList::Setup(const std::string& path, bool sorted, const std::string& separator,
                      const std::string& tag, bool counters) {
  path_ = path;
  sorted_ = sorted;
  counters_ = counters;
  separator_ = separator.substr(0, kMaxSeparator);
  tag_ = tag.substr(0, kMaxTag);
  files_.Clear();
}

TFileList NewFileList(const std::string& path, bool sorted, const std::string& separator,
                      const std::string& tag, bool counters) {
  TFileList list;
  list.Setup(path, sorted, separator, tag, counters);
  return list;
}

bool TFileList::Init(const std::string& path, bool sorted, const std::string& separator,
                     const std::string& tag, bool counters) {
  Setup(path, sorted, separator, tag, counters);
  std::string data;
  if (!ReadWholeFile(path, &data) || data.empty()) return false;
  Parse(data);
  if (sorted_) files_.Sort();
  Debug("TFileList.Init( " + path + ", " + (sorted ? "true" : "false") + ", \"" + separator_ +
        "\", " + tag_ + " ): " + IntToStr(files_.size()) + " items");
  return true;
}

void TFileList::Parse(const std::string& data) {
  const bool counters = counters_;
  FileListEntry* current = nullptr;  // the entry that continuation lines extend
  for (std::string& line : TextLines(data)) {
    // A NUL is read as a blank: no entry carries one into the list written.
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (current != nullptr && !separator_.empty() &&
        line.compare(0, separator_.size(), separator_) == 0) {
      AppendCut(&current->description, line.substr(separator_.size()));
      continue;
    }
    current = nullptr;
    FileListEntry e;
    const size_t name_at = SkipSeparators(line, 0);
    // A line indented by a tab or a stray CR is kept like a blank-indented
    // one (a name after them would be written back as the line's start); so
    // is a line of separators only, which holds no name.
    if (line.empty() || IsSeparator(line[0]) || line[0] == ';' || name_at == line.size()) {
      e.raw = true;
      e.name = line;
      files_.Add(std::move(e));
      continue;
    }
    size_t name_end = SkipWord(line, name_at);
    e.name = line.substr(name_at, name_end - name_at);
    // A long name with blanks is written in quotes. No short name holds a
    // quote: any other line that starts with one is kept as it is.
    if (line[name_at] == '"') {
      const size_t close = line.find('"', name_at + 1);
      const std::string quoted = close == std::string::npos
                                     ? std::string()
                                     : line.substr(name_at + 1, close - name_at - 1);
      if (quoted.find(' ') == std::string::npos || quoted.find('\t') != std::string::npos ||
          quoted[0] == ' ' || (close + 1 < line.size() && !IsSeparator(line[close + 1]))) {
        e.raw = true;
        e.name = line;
        files_.Add(std::move(e));
        continue;
      }
      name_end = close + 1;
      e.name = quoted;
    }
    size_t desc_at = SkipSeparators(line, name_end);
    if (counters) {
      // A second word without digits is no counter but the description's
      // first word: reading it as counter 0 would lose it on the next store.
      const size_t word_end = SkipWord(line, desc_at);
      const std::string word = line.substr(desc_at, word_end - desc_at);
      if (HasDigit(word)) {
        e.counter = CounterOf(word);
        desc_at = SkipSeparators(line, word_end);
      }
    }
    AppendCut(&e.description, RestFrom(line, desc_at));
    files_.Add(std::move(e));
    current = &files_.at(files_.size() - 1);
  }
  // An empty first line without continuation lines is no description.
  for (int i = 0; i < files_.size(); ++i) {
    FileListEntry& e = files_.at(i);
    if (e.description == "\r") e.description.clear();
  }
}

bool TFileList::Insert(const std::string& name, const std::string& description, uint16_t counter) {
  const std::string clean_name = TrimRight(name);
  const std::string desc = CleanDescription(description);
  Debug("TFileList.Insert( " + clean_name + ", " + (desc.empty() ? "<nil>" : "<desc>") + ", " +
        IntToStr(counter) + " )");
  // Blanks inside a name are quoted when it is stored; other separators and
  // quotes could not be read back.
  if (clean_name.empty() || clean_name[0] == ' ' ||
      std::any_of(clean_name.begin(), clean_name.end(),
                  [](char c) { return c != ' ' && (IsSeparator(c) || c == '"'); })) {
    return false;
  }
  FileListEntry e;
  e.name = clean_name;
  e.description = desc;
  e.counter = counter;
  const int found = files_.SearchFile(clean_name);
  if (found >= 0) {
    files_.Replace(found, std::move(e));
    Debug("TFileList.Insert( ): Item replaced the old one at position " + IntToStr(found + 1) +
          ", " + IntToStr(files_.size()) + " items at all");
  } else {
    files_.Add(std::move(e));
    Debug("TFileList.Insert( ): Item added at position " + IntToStr(files_.size()) + ", " +
          IntToStr(files_.size()) + " items at all");
  }
  return true;
}

const FileListEntry* TFileList::FindEntry(const std::string& name) const {
  const int i = files_.SearchFile(name);
  return i < 0 ? nullptr : &files_.at(i);
}

void TFileList::RemoveMatching(const std::string& mask) {
  const std::string m = RemoveChar(mask, ' ');
  for (int i = files_.SearchFor(m); i >= 0; i = files_.SearchFor(m)) files_.Remove(i);
}

int TFileList::Store(const std::string& path, const std::string& format, const Logger& log) {
  const std::string target = path.empty() ? path_ : path;
  const bool counters = counters_;
  if (sorted_) files_.Sort();
  std::string out;
  int written = 0;
  for (const FileListEntry& e : files_) {
    if (e.raw) {
      if (e.name.empty()) continue;  // empty lines are not written back
      Debug("Writing string...");
      out += e.name + "\r\n";
      ++written;
      continue;
    }
    Debug("Writing string...");
    const std::vector<std::string> lines = DescriptionLines(e.description);
    std::string first = lines.empty() ? std::string() : lines[0];
    // Without a separator no line continues an entry: all go on the first.
    // Empty lines add nothing; blanks around the joined text would not
    // read back.
    if (separator_.empty() && lines.size() > 1) {
      for (size_t i = 1; i < lines.size(); ++i) {
        if (!lines[i].empty()) first += " " + lines[i];
      }
      const size_t from = first.find_first_not_of(" \t");
      first = from == std::string::npos
                  ? std::string()
                  : first.substr(from, first.find_last_not_of(" \t") + 1 - from);
    }
    const std::string name = e.name.find(' ') != std::string::npos ? "\"" + e.name + "\"" : e.name;
    out += FormatListLine(format, name, e.counter, first, counters) + "\r\n";
    for (size_t i = 1; i < lines.size() && !separator_.empty(); ++i) {
      out += separator_ + lines[i] + "\r\n";
    }
    ++written;
  }
  const int rc = WriteFileAtomic(target, out);
  if (rc != 0) {
    log.Error("Cannot write to " + target + ", " + FileError{rc}.Text());
    return rc;
  }
  Debug("TFileList.Store( " + target + ", \"" + format + "\" ): " + IntToStr(files_.size()) +
        " items, " + IntToStr(written) + " stored");
  return 0;
}

// ---- Line format ------------------------------------------------------------

std::string FormatListLine(const std::string& format, const std::string& name, uint16_t counter,
                           const std::string& first_line, bool with_counter) {
  std::vector<FormatArg> args;
  args.emplace_back(name);
  if (with_counter) args.emplace_back(static_cast<int32_t>(counter));
  args.emplace_back(first_line);

  // The conversions are read exactly as Format reads them.
  std::string out;
  size_t arg = 0;
  size_t i = 0;
  const size_t n = format.size();
  while (i < n) {
    if (format[i] != '%') {
      out += format[i++];
      continue;
    }
    ++i;
    char fill = (i < n && format[i] == '0') ? '0' : ' ';
    bool plus = false, left = false, centre = false;
    if (i < n && format[i] == '+') {
      plus = true;
      ++i;
    }
    if (i < n && format[i] == '-') {
      left = true;
      ++i;
    }
    if (i < n && format[i] == '=') {
      centre = true;
      ++i;
    }
    int width = 0;
    while (i < n && IsDigit(format[i])) {
      width = std::min(width * 10 + (format[i] - '0'), 1000);
      ++i;
    }
    if (i < n && format[i] == '#') {
      ++i;
      arg = static_cast<size_t>(width);
      width = 0;
      fill = ' ';
      plus = left = centre = false;
    }
    if (i >= n) break;
    const char letter = format[i++];
    if (letter == '%') {
      out += '%';
      continue;
    }
    std::string value;
    const bool text_arg = arg < args.size() && args[arg].is_text;
    if (letter == 's' || letter == 'S') {
      if (text_arg) value = args[arg].text;
      if (letter == 'S') value = value.substr(0, value.find('\0'));
    } else {
      // Numbers are short: Format gives them without a width.
      std::vector<FormatArg> one;
      if (arg < args.size()) one.push_back(args[arg]);
      value = Format(std::string("%") + (plus ? "+" : "") + letter, one);
    }
    ++arg;
    out += Pad(value, width, fill, left, centre);
  }
  return out;
}

// ---- ReadDescriptionText --------------------------------------------------------

bool ReadDescriptionText(const std::string& path, std::string* out, const Logger& log) {
  Debug("ReadFileToPChar( " + path + " )");
  out->clear();
  std::string data;
  bool cut = false;
  if (!ReadFileHead(path, kMaxDescriptionRead, &data, &cut)) return false;
  if (cut) {
    WriteLog(
        log.prefix(),
        path + " is larger than " + IntToStr(kMaxDescriptionRead) + " bytes, the rest is ignored",
        1, false);
  }
  for (std::string line : TextLines(data)) {
    if (line.size() > kMaxText) line.resize(kMaxText);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    out->append(line).push_back('\r');
    if (out->size() >= kMaxDescriptionText) {
      out->resize(kMaxDescriptionText);
      break;
    }
  }
  out->resize(std::min(out->find('\0'), out->size()));
  return true;
}

}  // namespace corvel
