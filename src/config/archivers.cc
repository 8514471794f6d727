/*
 * Reads archiver definitions from a text file into records, recognises archives by their signature
 * bytes and turns a command template into an argument vector. LoadArchivers finds each definition
 * and passes its lines to HandleLine, which fills the record and notes where its commands stand.
 * The lookups work on the list they are given and share no other state. List order matters: the
 * first match wins, both by name and by signature.
 */
#include "config/archivers.h"

#include <algorithm>

#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

namespace {

bool IsCommentOrEmpty(const std::string& line) {
  return line.empty() || line[0] == ';' || line[0] == '%';
}

// The search starts at the second character because IsCommentOrEmpty handles a ';' in the first
// column. An indented comment shrinks to its blanks, which set no field.
std::string CutComment(std::string line) {
  size_t semi = line.find(';', 1);
  if (semi != std::string::npos) line.resize(semi);
  return line;
}

// A decimal number, or hexadecimal after '$'; 0 when it is not a number.
int32_t NumberValue(const std::string& s) {
  // Hexadecimal wraps into the signed range, so "$FFFFFFFC" gives -4, an offset from the end.
  // Beyond eight digits only the low 32 bits remain.
  if (!s.empty() && s[0] == '$') {
    uint32_t v = 0;
    if (s.size() == 1) return 0;
    for (size_t i = 1; i < s.size(); ++i) {
      int d = HexDigitValue(s[i]);
      if (d < 0) return 0;
      v = (v << 4) | static_cast<uint32_t>(d);
    }
    return static_cast<int32_t>(v);
  }
  int64_t v = 0;
  if (!ParseDecimal(s, &v)) return 0;
  return static_cast<int32_t>(v);
}

void ReadIdent(const std::string& value, ArchiverDef* def) {
  // Blanks must go before commas become blanks: "0, 50 4B" turns into "0 504B", offset 0 and two
  // signature bytes. The other order would join offset and signature into one word.
  std::string v = ReplaceAll(RemoveChar(value, ' '), ",", " ");
  def->SignatureOffset = NumberValue(WordAt(v, 1));
  std::string hex = WordAt(v, 2);
  // The signature holds at most four bytes; further digits are not used.
  size_t n = std::min<size_t>(hex.size() / 2, def->Signature.size());
  def->Signature.fill(0);
  // A pair with a non-hexadecimal digit is stored as 0 but still counts in the length; an odd last
  // digit is dropped, so "504B0" gives two bytes.
  for (size_t i = 0; i < n; ++i) {
    int hi = HexDigitValue(hex[2 * i]), lo = HexDigitValue(hex[2 * i + 1]);
    def->Signature[i] = (hi < 0 || lo < 0) ? 0 : static_cast<uint8_t>(hi * 16 + lo);
  }
  def->SignatureLength = static_cast<uint8_t>(n);
}

int OsIndex(const std::string& os) {
  std::string up = UpperCase(os);
  if (up == "OS2") return kOsOs2;
  if (up == "W32") return kOsW32;
  if (up == "LNX") return kOsLnx;
  return kOsDos;
}

// One prepared line of a definition, number its line.
void HandleLine(const std::string& line, int number, ArchiverDef* def, ArchiverLines* where) {
  std::string kw = UpperCase(WordAt(line, 1));
  int first_value = 2;
  int os = -1;
  // A system prefix moves everything one word on: in "LNX Add zip %A %F" os becomes 3, the keyword
  // is ADD and the value starts at word 3.
  if (kw == "DOS" || kw == "OS2" || kw == "W32" || kw == "LNX") {
    os = OsIndex(kw);
    kw = UpperCase(WordAt(line, 2));
    first_value = 3;
  }
  int n = WordCount(line);
  std::string value = n >= first_value ? ExtractWords(line, first_value, n - first_value + 1) : "";
  // Without a prefix the value goes to all four systems, so order in the file counts: a later
  // prefixed line replaces one entry, a later plain line replaces them all.
  auto set = [&](std::array<std::string, 4>* cmds, std::array<int, 4>* lines) {
    if (os >= 0) {
      (*cmds)[os] = value;
      (*lines)[os] = number;
    } else {
      cmds->fill(value);
      lines->fill(number);
    }
  };
  // ArchiverLines has no place for VIEW, so its line numbers go here and are dropped.
  std::array<int, 4> unused{};
  if (kw == "EXTENSION") {
    def->Extension = LeftPart(value, 8);
  } else if (kw == "ADD") {
    set(&def->Add, &where->add);
  } else if (kw == "EXTRACT") {
    set(&def->Extract, &where->extract);
  } else if (kw == "VIEW") {
    set(&def->View, &unused);
  } else if (kw == "IDENT") {
    ReadIdent(value, def);
  }
}

bool EndsDefinition(const std::string& line) {
  std::string up = UpperCase(line);
  return up.find("END") != std::string::npos || up.find("ARCHIVER") != std::string::npos;
}

// The pointer leads into defs and is valid only while that vector is unchanged.
const ArchiverDef* FindByName(const std::string& name, const std::vector<ArchiverDef>& defs) {
  std::string up = UpperCase(name);
  for (const ArchiverDef& d : defs) {
    if (UpperCase(d.Name) == up) return &d;
  }
  return nullptr;
}

std::string PickCommand(const std::array<std::string, 4>& cmds, const std::string& os) {
  // OsIndex maps unknown names to DOS, so the index stays within the four entries. The result is
  // still empty when the DOS command is empty too.
  const std::string& cmd = cmds[OsIndex(os)];
  return cmd.empty() ? cmds[kOsDos] : cmd;
}

// Position of placeholder (two characters, any case) in word, or npos.
size_t FindPlaceholder(const std::string& word, char letter) {
  for (size_t i = 0; i + 1 < word.size(); ++i) {
    if (word[i] == '%' && UpCaseChar(word[i + 1]) == letter) return i;
  }
  return std::string::npos;
}

}  // namespace

bool LoadArchivers(const std::string& path, std::vector<ArchiverDef>* out,
                   std::vector<ArchiverLines>* where) {
  std::string data;
  if (!IsRegularFile(path) || !ReadWholeFile(path, &data)) return false;
  // Cleared only after a successful read, so a failed load leaves the caller's lists as they were.
  out->clear();
  if (where != nullptr) where->clear();
  std::vector<std::string> lines;
  for (std::string_view line : SplitLines(data)) lines.push_back(Cut255(std::string(line)));
  size_t i = 0;
  // Both inner loops advance the same i, so the next search resumes right after the line that
  // ended the last definition.
  while (i < lines.size()) {
    // Search for the ARCHIVER line.
    std::string head;
    for (; i < lines.size(); ++i) {
      if (IsCommentOrEmpty(lines[i])) continue;
      std::string line = Trim(CutComment(lines[i]), ' ');
      if (UpperCase(WordAt(line, 1)) == "ARCHIVER") {
        head = line;
        ++i;
        break;
      }
    }
    if (head.empty()) break;
    ArchiverLines at;
    at.head = static_cast<int>(i);  // i is past the ARCHIVER line: its number
    ArchiverDef def;
    // With exactly two words the name is the second, otherwise the third.
    def.Name = LeftPart(WordCount(head) == 2 ? WordAt(head, 2) : WordAt(head, 3), 8);
    bool ended = false;
    for (; i < lines.size() && !ended; ++i) {
      std::string line = lines[i];
      if (!IsCommentOrEmpty(line)) {
        // The comment is cut before variables are expanded, so a ';' from a variable's value stays
        // in the line.
        line = ExpandEnvVars(TrimRight(CutComment(line), ' '));
        HandleLine(line, static_cast<int>(i) + 1, &def, &at);
      }
      // Any line holding END or ARCHIVER ends the definition once handled.
      ended = EndsDefinition(line);
    }
    // The text ran out before an ending line: the definition is dropped, and the outer loop stops
    // as i is at the end.
    if (!ended) continue;
    out->push_back(std::move(def));
    // Pushed together with the definition, so equal indexes in both lists belong together.
    if (where != nullptr) where->push_back(at);
  }
  return true;
}

bool CheckSignature(const std::string& path, const ArchiverDef& def) {
  if (!IsRegularFile(path)) return false;
  File f;
  if (f.Open(path, File::kRead) != 0) return false;
  // Tested after opening, so even a definition without a signature fits only a file that can be
  // read.
  if (def.SignatureLength == 0) return true;
  int64_t pos = def.SignatureOffset;
  // Offset -4 in a file of 100 bytes gives position 96. In a file of 3 bytes it stays negative and
  // the check fails.
  if (pos < 0) pos += f.Size();
  if (pos < 0 || f.Seek(pos) != 0) return false;
  uint8_t buf[4] = {};
  size_t len = std::min<size_t>(def.SignatureLength, sizeof buf);
  size_t got = 0;
  // A file that ends inside the signature gives a short read and does not match.
  if (f.Read(buf, len, &got) != 0 || got != len) return false;
  for (size_t i = 0; i < len; ++i) {
    if (buf[i] != def.Signature[i]) return false;
  }
  return true;
}

std::string IdentifyArchive(const std::string& path, const std::vector<ArchiverDef>& defs) {
  // A definition of signature length 0 fits any readable regular file, so those after it are not
  // reached for such a file.
  for (const ArchiverDef& d : defs) {
    if (CheckSignature(path, d)) return d.Name;
  }
  return "";
}

std::string GetAddCommand(const std::string& name, const std::string& os,
                          const std::vector<ArchiverDef>& defs) {
  const ArchiverDef* d = FindByName(name, defs);
  return d ? PickCommand(d->Add, os) : "";
}

std::string GetExtractCommand(const std::string& name, const std::string& os,
                              const std::vector<ArchiverDef>& defs) {
  const ArchiverDef* d = FindByName(name, defs);
  return d ? PickCommand(d->Extract, os) : "";
}

std::string GetViewCommand(const std::string& name, const std::string& os,
                           const std::vector<ArchiverDef>& defs) {
  const ArchiverDef* d = FindByName(name, defs);
  return d ? PickCommand(d->View, os) : "";
}

std::vector<std::string> ArchiverNames(const std::vector<ArchiverDef>& defs) {
  std::vector<std::string> names;
  for (const ArchiverDef& d : defs) names.push_back(d.Name);
  return names;
}

bool HasPlaceholder(const std::string& command, const std::string& placeholder) {
  if (placeholder.size() != 2 || placeholder[0] != '%') return false;
  return FindPlaceholder(command, UpCaseChar(placeholder[1])) != std::string::npos;
}

std::vector<std::string> BuildArchiverArgs(const std::string& command, const std::string& archive,
                                           const std::vector<std::string>& files,
                                           const std::string& path) {
  std::vector<std::string> words = SplitCommandWords(command);
  // The first occurrence of each placeholder in the command as written, so
  // that text put in for one is never taken for another. Two placeholders
  // cannot overlap: each starts with '%' and no letter is '%'.
  constexpr char kLetters[3] = {'A', 'F', 'P'};
  // -1 means the placeholder is absent; it equals no word index, so the loop below passes over it.
  int spot_word[3] = {-1, -1, -1};
  size_t spot_pos[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    for (size_t w = 0; w < words.size(); ++w) {
      size_t p = FindPlaceholder(words[w], kLetters[k]);
      if (p != std::string::npos) {
        spot_word[k] = static_cast<int>(w);
        spot_pos[k] = p;
        break;
      }
    }
  }

  std::vector<std::string> args;
  for (size_t w = 0; w < words.size(); ++w) {
    std::vector<std::pair<size_t, int>> here;  // placeholders of this word, in order
    for (int k = 0; k < 3; ++k) {
      if (spot_word[k] == static_cast<int>(w)) here.emplace_back(spot_pos[k], k);
    }
    if (here.empty()) {
      args.push_back(words[w]);
      continue;
    }
    // Sorted by position, since the word is copied from left to right between placeholders.
    std::sort(here.begin(), here.end());
    // A word with "%F" yields nothing when files is empty; other words run once through the single
    // empty entry. An "%A" in the same word is repeated for each file.
    bool has_files = spot_word[1] == static_cast<int>(w);
    const std::vector<std::string> no_files{""};
    // "%F" gives one argument per file.
    for (const std::string& file : has_files ? files : no_files) {
      std::string out;
      size_t at = 0;
      // For "x%Fy", pos is 1: "x" is copied, then the file, and at moves to 3, where "y" follows.
      // The "./" is added only at the start of an argument, so "-o%A" takes the name unchanged.
      for (const auto& [pos, k] : here) {
        out.append(words[w], at, pos - at);
        std::string value = k == 0 ? archive : k == 1 ? file : path;
        // A name that would read as an option is given with its directory.
        if (k != 2 && out.empty() && !value.empty() && value[0] == '-') value = "./" + value;
        out += value;
        at = pos + 2;
      }
      out.append(words[w], at, std::string::npos);
      if (!out.empty()) args.push_back(out);
    }
  }
  return args;
}

std::string ArgsText(const std::vector<std::string>& args, size_t from) {
  std::string text;
  for (size_t i = from; i < args.size(); ++i) {
    if (i > from) text += ' ';
    // Quotes inside a word are left as they are, so the text is meant for reading, not for
    // splitting again.
    const bool quote = args[i].find(' ') != std::string::npos;
    if (quote) text += '"';
    text += args[i];
    if (quote) text += '"';
  }
  return text;
}

}  // namespace corvel
