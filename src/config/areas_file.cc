// LoadAreas and SaveAreas: the text form of the file echo definitions.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <tuple>

#include "config/areas.h"
#include "config/areas_cache.h"
#include "config/echoflags.h"
#include "config/settings.h"
#include "core/crc32.h"
#include "core/fileops.h"
#include "core/strutil.h"
#include "ftn/address.h"
#include "platform/host.h"

namespace corvel {

namespace {

constexpr const char* kEntryLine =
    "; ====================== Corvelline Filearea entry ======================";
// Status of a stream that could not be created.
constexpr int kStreamInitError = -2;

std::vector<std::string_view> SplitLines(const std::string& data) {
  std::vector<std::string_view> lines;
  lines.reserve(std::count(data.begin(), data.end(), '\n') + 1);
  size_t pos = 0;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    size_t end = nl == std::string::npos ? data.size() : nl;
    std::string_view line(data.data() + pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

// True when the line, upper-cased, begins with word in its first column.
bool BeginsWith(std::string_view line, const char* word) {
  size_t n = std::char_traits<char>::length(word);
  if (line.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (UpCaseChar(line[i]) != word[i]) return false;
  }
  return true;
}

std::vector<std::string> SplitWords(const std::string& s) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSeparator(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !IsSeparator(s[i])) ++i;
    if (i > start) words.emplace_back(s, start, i - start);
  }
  return words;
}

std::string StoredDirectory(const std::string& value) {
  std::string dir = StripTrailingSlash(NormalizePath(value));
  return dir.empty() ? "" : dir + "/";
}

class BlockParser {
 public:
  explicit BlockParser(ConfigError* err) : err_(err) {}

  // One prepared line of a block; false on a definition error.
  bool Handle(std::string_view raw, FileEcho* e) {
    std::string s(raw);
    size_t semi = s.find(';', 1);
    if (semi != std::string::npos) s.resize(semi);
    s = Trim(RemoveChar(s, '\t'), ' ');
    if (s.empty() || s[0] == ';' || s[0] == '%') return true;
    std::string kw = UpperCase(WordAt(s, 1));
    if (kw == "FILEECHO") {
      e->Tag = Cut255(UpperCase(RestOfLine(s)));
    } else if (kw == "DIRECTORY") {
      e->Directory = Cut255(StoredDirectory(RestOfLine(s)));
    } else if (kw == "DESCRIPTION") {
      e->Description = Cut255(RestOfLine(s));
    } else if (kw == "UPLINKS") {
      return AddLinks(s, &e->Uplinks, "Uplinks", *e);
    } else if (kw == "DOWNLINKS") {
      return AddLinks(s, &e->Downlinks, "Downlinks", *e);
    } else if (kw == "AKA") {
      std::string aka = Cut255(RestOfLine(s));
      e->AKA = UpperCase(aka) == "#SELF" ? "" : aka;
    } else if (kw == "GROUP") {
      std::string g = WordAt(ExpandEnvVars(s), 2);
      if (!g.empty()) e->Group = UpCaseChar(g[0]);
    } else if (kw == "FLAGS") {
      uint32_t flags = 0;
      ParseEchoFlags(UpperCase(RestOfLine(ExpandEnvVars(s))), &flags);
      std::string refusal = EchoFlagsRefusal(flags, !g_settings.Outbound.empty());
      if (!refusal.empty()) return Fail(*e, refusal);
      e->Flags = flags;
    } else if (kw == "RECEIVESECURITY") {
      return Level(s, &e->ReceiveSecurity, "ReceiveSecurity", *e);
    } else if (kw == "POSTSECURITY") {
      return Level(s, &e->PostSecurity, "PostSecurity", *e);
    } else if (kw == "SEMAPHORE") {
      e->Semaphore = Cut255(NormalizePath(RestOfLine(s)));
    }
    return true;
  }

  bool Fail(const FileEcho& e, const std::string& message) {
    err_->kind = ConfigError::kArea;
    err_->file = ExpandEnvVars(e.Tag);
    err_->message = message;
    return false;
  }

 private:
  // Each address is completed against the one before it.
  bool AddLinks(const std::string& s, std::vector<AddressEntry>* list, const char* name,
                const FileEcho& e) {
    AddressEntry running;
    bool first = true;
    for (const std::string& word : SplitWords(RestOfLine(ExpandEnvVars(s)))) {
      AddressParts p = SplitAddress(word);
      // A written-out zone:net/node is whole, also with a net of 0 ("4:0/1").
      const bool whole = word.find(':') != std::string::npos && word.find('/') != std::string::npos;
      if (whole || (p.zone != 0 && p.net != 0 && p.node != 0)) {
        running = AddressEntry{p.zone, p.net, p.node, p.point};  // nothing to complete
      } else {
        running = ToAddressEntry(CompleteAddress(first ? word : AddressEntryText(running), word));
      }
      first = false;
      if (list->size() >= kMaxLinks) {
        return Fail(e, std::string(name) + " list cannot hold more than 255 addresses!");
      }
      list->push_back(running);
    }
    return true;
  }

  bool Level(const std::string& s, uint16_t* out, const char* name, const FileEcho& e) {
    int64_t v = 0;
    if (!ParseDecimal(WordAt(ExpandEnvVars(s), 2), &v) || v < 0) {
      return Fail(e, std::string(name) + " field must contain a positive ordinal!");
    }
    *out = static_cast<uint16_t>(v & 0xFFFF);
    return true;
  }

  ConfigError* err_;
};

// Parses every block of the text; false with *err on a definition error.
bool ParseAreaText(const std::string& text, std::vector<FileEcho>* out, ConfigError* err) {
  std::vector<std::string_view> lines = SplitLines(text);
  BlockParser parser(err);
  size_t i = 0;
  while (true) {
    while (i < lines.size() && !BeginsWith(lines[i], "FILEECHO")) ++i;
    if (i >= lines.size()) return true;
    FileEcho e;
    bool closed = false;
    for (; i < lines.size(); ++i) {
      if (BeginsWith(lines[i], "ENDFILEECHO")) {
        closed = true;
        ++i;
        break;
      }
      if (!parser.Handle(lines[i], &e)) return false;
    }
    if (!closed) return parser.Fail(e, "unexpected end-of-file reached.");
    if (e.Directory.empty()) e.Flags |= kEchoPassthrough;
    out->push_back(std::move(e));
  }
}

bool CreateTextFile(const std::string& path, const std::string& data) {
  File f;
  if (f.Open(path, File::kCreateNew) != 0) return false;
  return f.Write(data) == 0 && f.Close() == 0;
}

// TOSS -D / -F: the echo's directory, its file list and description file.
void PrepareAreaDirectory(const FileEcho& e) {
  std::string dir = StripTrailingSlash(AreaDirectory(e));
  if (dir.empty()) return;
  if (!IsDirectory(dir)) MakeDir(dir);
  if (g_settings.CheckFilelist && !g_settings.FileList.empty() &&
      FindNameNoCase(dir, g_settings.FileList).empty()) {
    CreateTextFile(dir + "/" + g_settings.FileList, "");
  }
  if (g_settings.CheckDirDesc && !g_settings.DirDescName.empty() &&
      FindNameNoCase(dir, g_settings.DirDescName).empty()) {
    CreateTextFile(dir + "/" + g_settings.DirDescName,
                   AreaTag(e) + " " + AreaDescription(e) + "\r\n");
  }
}

// A text file and its cache must never be one file.
bool CacheAllowed(const std::string& path, const std::string& cache) {
  return UpperCase(NormalizePath(path)) != UpperCase(cache);
}

void AppendLine(std::string* out, const std::string& line) {
  out->append(line);
  out->append("\r\n");
}

void AppendNumber(std::string* out, uint16_t n) {
  char buf[8];
  auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  out->append(buf, end);
}

// Ten addresses a line, each followed by a blank; one bare line for none.
void AppendLinks(std::string* out, const char* label, const std::vector<AddressEntry>& list) {
  for (size_t i = 0; i == 0 || i < list.size(); i += 10) {
    out->append(label);
    for (size_t j = i; j < list.size() && j < i + 10; ++j) {
      const AddressEntry& a = list[j];
      AppendNumber(out, a.zone);
      out->push_back(':');
      AppendNumber(out, a.net);
      out->push_back('/');
      AppendNumber(out, a.node);
      out->push_back('.');
      AppendNumber(out, a.point);
      out->push_back(' ');
    }
    out->append("\r\n");
  }
}

void SortLinks(std::vector<AddressEntry>* list) {
  std::sort(list->begin(), list->end(), [](const AddressEntry& a, const AddressEntry& b) {
    return std::tie(a.zone, a.net, a.node, a.point) < std::tie(b.zone, b.net, b.node, b.point);
  });
}

void AppendBlock(std::string* out, FileEcho& e) {
  SortLinks(&e.Uplinks);
  SortLinks(&e.Downlinks);
  AppendLine(out, "FileEcho " + ExpandEnvVars(e.Tag));
  AppendLine(out, " Directory " + StripTrailingSlash(ExpandEnvVars(e.Directory)));
  AppendLine(out, " Description " + ExpandEnvVars(e.Description));
  AppendLinks(out, " Uplinks ", e.Uplinks);
  AppendLinks(out, " Downlinks ", e.Downlinks);
  if (!e.AKA.empty()) AppendLine(out, " AKA " + ExpandEnvVars(e.AKA));
  AppendLine(out, std::string(" Group ") + e.Group);
  AppendLine(out, " Flags " + FormatEchoFlags(e.Flags));
  AppendLine(out, " ReceiveSecurity " + IntToStr(e.ReceiveSecurity));
  AppendLine(out, " PostSecurity " + IntToStr(e.PostSecurity));
  if (!e.Semaphore.empty()) AppendLine(out, " Semaphore " + ExpandEnvVars(e.Semaphore));
  AppendLine(out, "EndFileEcho");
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

void LogError(const std::string& text, bool quiet) {
  WriteLog(LogPrefix(), "ERROR! " + text, 0, !quiet);
}

}  // namespace

std::string AreaCachePath(const std::string& path) {
  std::string p = NormalizePath(path);
  std::string name = FileNameOf(p);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return DirOf(p) + name + ".bin";
}

bool LoadAreas(const std::string& path, AreaConfig* cfg, ConfigError* err) {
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
    if (!ParseAreaText(text, &recs, err)) return false;
    if (g_settings.CheckDirDesc || g_settings.CheckFilelist) {
      for (const FileEcho& e : recs) PrepareAreaDirectory(e);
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

bool SaveAreas(AreaConfig& cfg, const std::string& path_in, bool quiet) {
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
        LogError(
            "Cannot create " + cache + ", error " + IntToStr(kStreamInitError) + "-" + IntToStr(rc),
            quiet);
        ok = false;
      }
      cfg.CacheCurrent = rc == 0 && key.stamp == cfg.FileStamp;
    }
  }
  if (!cfg.Areas.Changed && PathExists(path)) return ok;

  // The new text: the old leading comments, then every block.
  std::string text;
  text.reserve(cfg.TextSize + cfg.TextSize / 8 + 4096);
  if (PathExists(path)) {
    int rc = ReadLeadingComments(path, &text);
    if (rc != 0) {
      text.clear();
      LogError("Cannot backup " + path + ", error " + IntToStr(rc), quiet);
    }
  }
  for (FileEcho& e : cfg.Areas) {
    AppendLine(&text, kEntryLine);
    AppendLine(&text, "");
    AppendBlock(&text, e);
    AppendLine(&text, "");
  }
  int rc = WriteFileAtomic(path, text);
  if (rc != 0) {
    LogError("Cannot open " + path + " for writing, error " + IntToStr(rc), quiet);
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
    if (ParseAreaText(text, &recs, &parse_err)) {
      TAreasCollection written;
      written.Assign(std::move(recs));
      key = AreaCacheKey{cfg.FileStamp, cfg.TextSize, cfg.TextCrc};
      cfg.CacheCurrent = WriteAreaCache(cache, written, key) == 0;
    }
  }
  return ok;
}

}  // namespace corvel
