/*
 * Handles byte strings as cp866 text: changes case, splits lines and words, pads and trims,
 * converts numbers, takes paths apart, expands %NAME% references and matches file masks. Case
 * changes go through one table built at compile time, and the word functions rest on the NextWord
 * scanner, apart from RestOfLine, which scans by itself. Results are returned as new values, while
 * WrapTake also shortens the string it is given. Positions taken and returned by the public
 * functions are 1-based, so the code converts them at each substr.
 */
#include "core/strutil.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/host.h"

namespace corvel {

namespace {

// Plain char may be signed; without this cast a byte from 0x80 up could compare as negative or
// index before the start of the case tables.
unsigned char U(char c) { return static_cast<unsigned char>(c); }

bool IsSlash(char c) { return c == '/' || c == '\\'; }

// Index of the last path separator, or npos.
size_t LastSlash(const std::string& p) { return p.find_last_of("/\\"); }

// Cyrillic row of the transliteration table (cp866) and its Latin row.
const std::string& CyrillicRow() {
  // Built once, on first use. 0xF0 and 0xF1 lie apart from the other letters in cp866 and are put
  // in after 0x85 and 0xA5, their alphabetical places, which gives 33 upper-case and then 33
  // lower-case letters.
  static const std::string row = [] {
    std::string r;
    for (int c = 0x80; c <= 0x85; ++c) r += static_cast<char>(c);
    r += static_cast<char>(0xF0);
    for (int c = 0x86; c <= 0x9F; ++c) r += static_cast<char>(c);
    for (int c = 0xA0; c <= 0xA5; ++c) r += static_cast<char>(c);
    r += static_cast<char>(0xF1);
    for (int c = 0xA6; c <= 0xAF; ++c) r += static_cast<char>(c);
    for (int c = 0xE0; c <= 0xEF; ++c) r += static_cast<char>(c);
    return r;
  }();
  return row;
}
// Must stay in step with CyrillicRow, since Transliterate uses an index found there to read here.
// Byte 0x86, for example, has index 7 and becomes 'V'.
const char kLatinRow[] = "ABWGDEEVZIJKLMNOPRSTUFHC^({)YX_@Qabwgdeevzijklmnoprstufhc^({)yx_@q";

std::string DigitsOf(uint32_t n, uint32_t base, const char* digits) {
  // The loop below would give an empty text for zero.
  if (n == 0) return "0";
  std::string out;
  while (n != 0) {
    out += digits[n % base];
    n /= base;
  }
  // The remainders come lowest digit first: 0x1F in base 16 yields 'F', then '1', and is turned
  // round to "1F".
  return Reverse(out);
}

// The word after position *at (0-based): its start and end (exclusive) and
// *at past it. false when no word is left.
bool NextWord(const std::string& s, size_t* at, size_t* start, size_t* end) {
  size_t i = *at;
  while (i < s.size() && IsSeparator(s[i])) ++i;
  // On this return none of the three outputs has been written, so the caller's last start and end
  // still hold.
  if (i >= s.size()) return false;
  *start = i;
  while (i < s.size() && !IsSeparator(s[i])) ++i;
  *end = *at = i;
  return true;
}

// Start and end positions (1-based) of every word of s.
struct WordSpan {
  int start, end;
};
std::vector<WordSpan> Words(const std::string& s) {
  std::vector<WordSpan> words;
  size_t at = 0, start, end;
  while (NextWord(s, &at, &start, &end)) {
    // Only start needs the + 1: an exclusive 0-based end is the same number as an inclusive
    // 1-based one. In "ab cd" the second word is 3 and 5 here and is stored as 4 and 5.
    words.push_back({static_cast<int>(start) + 1, static_cast<int>(end)});
  }
  return words;
}

}  // namespace

std::string Cut255(std::string s) {
  if (s.size() > kMaxText) s.resize(kMaxText);
  return s;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    // At most one CR is dropped, and also from a last line that has no LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // A text that ends in LF leaves pos at text.size(), so no empty line is added after it.
    pos = end + 1;
  }
  return lines;
}

std::vector<std::string_view> SplitLinesWithEnds(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return lines;
}

const char* LineEndOf(std::string_view text) {
  const size_t nl = text.find('\n');
  // The nl > 0 test keeps a text that starts with LF from being read before its beginning.
  if (nl == std::string_view::npos || (nl > 0 && text[nl - 1] == '\r')) return "\r\n";
  return "\n";
}

bool IsSeparator(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHighChar(char c) { return U(c) >= 0x80; }

bool HasControlByte(std::string_view text) {
  // Eight bytes at a time: nearly every text has none.
  constexpr uint64_t kOnes = 0x0101010101010101u;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    // memcpy reads the eight bytes at any alignment. Their order in the word does not matter,
    // because only the presence of a hit is asked for.
    std::memcpy(&word, text.data() + i, 8);
    // Per byte, the subtraction sets the top bit for values below 0x20, and ~word rules out bytes
    // that had it set already: 0x1F gives 0xFF and counts, 0xA0 gives 0x80 but is masked off. A
    // borrow into the next byte can only come from a byte below 0x20, so it never causes a hit
    // where there is no control byte.
    if (((word - 0x20 * kOnes) & ~word & 0x80 * kOnes) != 0) return true;
  }
  for (; i < text.size(); ++i) {
    if (U(text[i]) < 0x20) return true;
  }
  return false;
}

bool IsAlphanumeric(const std::string& s) {
  for (char c : s) {
    // Upper-casing first leaves one letter range to test. Cyrillic letters map to bytes from 0x80
    // up and fail it whether char is signed or not.
    char u = UpCaseChar(c);
    if (!((u >= 'A' && u <= 'Z') || IsDigit(u))) return false;
  }
  return true;
}

namespace {

// The lower-case Cyrillic letters lie in two blocks with the box-drawing characters between them,
// hence two offsets: 0xA0 goes to 0x80, but 0xE0 goes to 0x90. The pairs from 0xF0 to 0xF7
// alternate, upper case on the even byte. LoCaseByte must remain the exact reverse for letters.
constexpr unsigned char UpCaseByte(unsigned char b) {
  if (b >= 'a' && b <= 'z') return static_cast<unsigned char>(b - 32);
  if (b >= 0xA0 && b <= 0xAF) return static_cast<unsigned char>(b - 0x20);
  if (b >= 0xE0 && b <= 0xEF) return static_cast<unsigned char>(b - 0x50);
  if (b == 0xF1 || b == 0xF3 || b == 0xF5 || b == 0xF7) return static_cast<unsigned char>(b - 1);
  return b;
}

constexpr unsigned char LoCaseByte(unsigned char b) {
  if (b >= 'A' && b <= 'Z') return static_cast<unsigned char>(b + 32);
  if (b >= 0x80 && b <= 0x8F) return static_cast<unsigned char>(b + 0x20);
  if (b >= 0x90 && b <= 0x9F) return static_cast<unsigned char>(b + 0x50);
  if (b == 0xF0 || b == 0xF2 || b == 0xF4 || b == 0xF6) return static_cast<unsigned char>(b + 1);
  return b;
}

// Both mappings for every byte, made when compiling.
struct CaseTables {
  unsigned char upper[256];
  unsigned char lower[256];
};

constexpr CaseTables MakeCaseTables() {
  CaseTables t{};
  // The counter is an int because an unsigned char would wrap at 255 and never reach 256.
  for (int b = 0; b < 256; ++b) {
    t.upper[b] = UpCaseByte(static_cast<unsigned char>(b));
    t.lower[b] = LoCaseByte(static_cast<unsigned char>(b));
  }
  return t;
}

constexpr CaseTables kCase = MakeCaseTables();

}  // namespace

char UpCaseChar(char c) { return static_cast<char>(kCase.upper[U(c)]); }

char LoCaseChar(char c) { return static_cast<char>(kCase.lower[U(c)]); }

std::string UpperCase(std::string s) {
  for (char& c : s) c = static_cast<char>(kCase.upper[U(c)]);
  return s;
}

std::string LowerCase(std::string s) {
  for (char& c : s) c = static_cast<char>(kCase.lower[U(c)]);
  return s;
}

std::string CapitalizeWords(const std::string& s) {
  // Lower-casing everything first means the loop only has to raise the first character of each
  // word: "fOX" becomes "fox", then "Fox".
  std::string out = LowerCase(s);
  bool at_start = true;
  for (char& c : out) {
    if (IsSeparator(c)) {
      at_start = true;
    } else {
      if (at_start) c = UpCaseChar(c);
      // Any non-separator ends the start of a word, so "2nd" keeps its small n.
      at_start = false;
    }
  }
  return out;
}

std::string Transliterate(std::string s) {
  const std::string& cyr = CyrillicRow();
  for (char& c : s) {
    size_t k = cyr.find(c);
    // One byte replaces one byte, so the length stays the same; bytes outside the row are left
    // alone.
    if (k != std::string::npos) c = kLatinRow[k];
  }
  return s;
}

std::string CopyRange(const std::string& s, int from, int to) {
  if (from < 1) from = 1;
  if (to > static_cast<int>(s.size())) to = static_cast<int>(s.size());
  // Tested after clamping, this also catches an empty s and a from beyond the end. With "abcdef",
  // 5 and 99, to becomes 6 and two characters are copied.
  if (from > to) return "";
  return s.substr(from - 1, to - from + 1);
}

std::string LeftPart(const std::string& s, int n) {
  // A negative n would turn into a huge size_t below and return the whole text.
  if (n <= 0) return "";
  return s.substr(0, static_cast<size_t>(n));
}

std::string Replicate(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string PadRight(const std::string& s, int w, char c) {
  // This test also protects the unsigned subtraction below, which would wrap if s were longer than
  // w.
  if (static_cast<int>(s.size()) >= w) return s;
  return s + std::string(w - s.size(), c);
}

std::string PadLeft(const std::string& s, int w, char c) {
  if (static_cast<int>(s.size()) >= w) return s;
  return std::string(w - s.size(), c) + s;
}

std::string PadCenter(const std::string& s, int w, char c) {
  int d = w - static_cast<int>(s.size());
  if (d <= 0) return s;
  // Halving rounds down, so an odd spare character goes to the left: "ab" in width 5 gets two in
  // front and one behind.
  int right = d / 2;
  return std::string(d - right, c) + s + std::string(right, c);
}

std::string OverwriteAt(const std::string& s, int p, const std::string& t) {
  if (p < 1 || p > static_cast<int>(s.size())) return s;
  std::string out = s;
  // Writing stops at the end of out, so the length never changes: "XYZ" put at 5 in "abcdef" gives
  // "abcdXY".
  for (size_t i = 0; i < t.size() && p - 1 + i < out.size(); ++i) out[p - 1 + i] = t[i];
  return out;
}

std::string Reverse(std::string s) { return std::string(s.rbegin(), s.rend()); }

std::string TrimLeft(const std::string& s, char c) {
  size_t i = s.find_first_not_of(c);
  return i == std::string::npos ? "" : s.substr(i);
}

std::string TrimRight(const std::string& s, char c) {
  size_t i = s.find_last_not_of(c);
  return i == std::string::npos ? "" : s.substr(0, i + 1);
}

std::string Trim(const std::string& s, char c) { return TrimRight(TrimLeft(s, c), c); }

std::string RemoveChar(const std::string& s, char c) {
  std::string out;
  for (char ch : s) {
    if (ch != c) out += ch;
  }
  return out;
}

std::string ReplaceAll(const std::string& s, const std::string& find, const std::string& repl) {
  // An empty find would match at every position without moving pos on, and the loop would not end.
  if (find.empty()) return s;
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = s.find(find, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out += repl;
    // The search resumes behind the match in s, so inserted text is not searched again and matches
    // do not overlap: "aaaa" with "aa" replaced by "b" gives "bb".
    pos = hit + find.size();
  }
  out.append(s, pos, std::string::npos);
  return out;
}

std::string WrapTake(std::string* s, int w) {
  if (w < 1) w = 1;  // always make progress
  if (static_cast<int>(s->size()) <= w) {
    std::string piece = *s;
    s->clear();
    return piece;
  }
  size_t len = static_cast<size_t>(w);
  // Looks backwards from the width for the last separator that still fits and cuts after it, so
  // the separator stays with the piece. "hello world" at width 6 gives "hello "; at width 5 no
  // separator fits and the cut falls at the width itself.
  for (size_t i = static_cast<size_t>(w); i > 0; --i) {
    if (IsSeparator((*s)[i - 1])) {
      len = i;
      break;
    }
  }
  std::string piece = s->substr(0, len);
  s->erase(0, len);
  return piece;
}

int WordCount(const std::string& s) {
  int count = 0;
  size_t at = 0, start, end;
  while (NextWord(s, &at, &start, &end)) ++count;
  return count;
}

int WordStart(const std::string& s, int n) {
  std::vector<WordSpan> w = Words(s);
  if (n < 1 || n > static_cast<int>(w.size())) return 0;
  return w[n - 1].start;
}

int WordEnd(const std::string& s, int n) {
  std::vector<WordSpan> w = Words(s);
  if (n < 1 || n > static_cast<int>(w.size())) return 0;
  return w[n - 1].end;
}

int WordIndexAt(const std::string& s, int p) {
  std::vector<WordSpan> w = Words(s);
  for (size_t i = 0; i < w.size(); ++i) {
    // Both ends belong to the word; a position on a separator matches no span and gives 0.
    if (p >= w[i].start && p <= w[i].end) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Scans once up to word n + k - 1, remembering where word n began, and copies everything between,
// so the original spacing survives. If the words run out before that, the result is "" and not the
// part that was found.
std::string ExtractWords(const std::string& s, int n, int k) {
  if (n < 1 || k < 1) return "";
  const int last = n + k - 1;
  size_t at = 0, start, end, first = 0;
  for (int i = 1; i <= last; ++i) {
    if (!NextWord(s, &at, &start, &end)) return "";
    if (i == n) first = start;
  }
  return s.substr(first, end - first);
}

std::string WordAt(const std::string& s, int n) { return ExtractWords(s, n, 1); }

std::string RestOfLine(const std::string& s) {
  // From the second word to the end of the last one.
  const size_t n = s.size();
  size_t i = 0;
  while (i < n && IsSeparator(s[i])) ++i;
  while (i < n && !IsSeparator(s[i])) ++i;
  while (i < n && IsSeparator(s[i])) ++i;
  if (i >= n) return "";
  size_t end = n;
  while (end > i && IsSeparator(s[end - 1])) --end;
  return s.substr(i, end - i);
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

uint32_t HexValue(const std::string& s) {
  // More than eight digits would not fit into 32 bits. A caller cannot tell a refused text from
  // the number 0.
  if (s.empty() || s.size() > 8) return 0;
  uint32_t v = 0;
  for (char c : s) {
    const int d = HexDigitValue(c);
    if (d < 0) return 0;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

// Leaves *out untouched on failure. Blanks are accepted in front only, so "12 " fails, and so does
// a sign with no digit after it.
bool ParseDecimal(const std::string& s, int64_t* out) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i >= s.size()) return false;
  // Accumulate as a negative number so that the minimum fits.
  int64_t value = 0;
  const int64_t kMin = INT64_MIN;
  for (; i < s.size(); ++i) {
    if (!IsDigit(s[i])) return false;
    int digit = s[i] - '0';
    // Division rounds towards zero, which makes this the exact test for value * 10 - digit falling
    // below the minimum. At -922337203685477580 a further 8 is still accepted and gives INT64_MIN,
    // while a 9 is refused.
    if (value < (kMin + digit) / 10) return false;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart, so negating it would overflow.
    if (value == kMin) return false;
    value = -value;
  }
  *out = value;
  return true;
}

int16_t StrToInt(const std::string& s) {
  int64_t v = 0;
  // A malformed number and one out of range both give 0, just as the text "0" does.
  if (!ParseDecimal(s, &v) || v < INT16_MIN || v > INT16_MAX) return 0;
  return static_cast<int16_t>(v);
}

int32_t StrToLong(const std::string& s) {
  int64_t v = 0;
  if (!ParseDecimal(s, &v) || v < INT32_MIN || v > INT32_MAX) return 0;
  return static_cast<int32_t>(v);
}

std::string IntToStr(int64_t n) { return std::to_string(n); }

std::string HexStr(uint32_t n) { return DigitsOf(n, 16, "0123456789ABCDEF"); }
std::string OctStr(uint32_t n) { return DigitsOf(n, 8, "01234567"); }
std::string Base32Str(uint32_t n) { return DigitsOf(n, 32, "0123456789ABCDEFGHIJKLMNOPQRSTUV"); }

std::string RealToStr(double x, int w, int d) {
  if (w < 0) w = 0;
  if (w > 255) w = 255;
  if (d < 0) d = 0;
  // With these limits the output fits buf: the largest double has 309 digits before the point, to
  // which a sign, the point and 60 decimals are added.
  if (d > 60) d = 60;
  char buf[512];
  std::snprintf(buf, sizeof buf, "%*.*f", w, d, x);
  // The blanks that w puts in front are removed again, so 3.14159 with width 8 and 2 decimals
  // gives "3.14".
  return Trim(buf, ' ');
}

// The shift is done in int, so the cast is needed to drop the upper bits: 0x1234 gives 0x123412
// and then 0x3412.
uint16_t Swap16(uint16_t n) { return static_cast<uint16_t>((n >> 8) | (n << 8)); }
uint32_t Swap32(uint32_t n) { return __builtin_bswap32(n); }

std::string DriveOf(const std::string&) { return ""; }

std::string DirOf(const std::string& p) {
  size_t i = LastSlash(p);
  // Keeps the separator, so that DirOf and FileNameOf joined give p back.
  return i == std::string::npos ? "" : p.substr(0, i + 1);
}

std::string ExtractDir(const std::string& p) {
  std::string dir = DirOf(p);
  if (dir.empty()) return "";
  std::string stripped = StripTrailingSlash(dir);
  return stripped.empty() ? "/" : stripped;  // the root stays the root
}

std::string FileNameOf(const std::string& p) {
  size_t i = LastSlash(p);
  return i == std::string::npos ? p : p.substr(i + 1);
}

std::string BaseNameOf(const std::string& p) {
  std::string name = FileNameOf(p);
  // Searching the name part alone keeps a dot in a directory from counting: "a.b/readme" has the
  // base name "readme". For a name like ".rc" the base name is empty and the extension is "rc".
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string ExtOf(const std::string& p) {
  std::string name = FileNameOf(p);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot + 1);
}

std::string AfterFirstDot(const std::string& p) {
  std::string name = FileNameOf(p);
  size_t dot = name.find('.');
  return dot == std::string::npos ? "" : name.substr(dot + 1);
}

std::string NormalizePath(const std::string& p) {
  // Most paths are written as they should be.
  if (p.find('\\') == std::string::npos && p.find("//", 1) == std::string::npos) return p;
  std::string out(p.size(), '\0');
  size_t n = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i] == '\\' ? '/' : p[i];
    // The first two characters are always copied, so a leading "//" survives while later runs
    // shrink to one slash. This also guarantees that n is at least 1 when out[n - 1] is read.
    if (c == '/' && i >= 2 && out[n - 1] == '/') continue;
    out[n++] = c;
  }
  out.resize(n);
  return out;
}

std::string StripTrailingSlash(const std::string& p) {
  size_t n = p.size();
  while (n > 0 && IsSlash(p[n - 1])) --n;
  return p.substr(0, n);
}

std::string AddTrailingSlash(const std::string& p) { return StripTrailingSlash(p) + "/"; }

// Takes the first two unmarked '%' as a pair and replaces them with the variable's value, or marks
// both as plain text when there is none. An inserted value starts unmarked and the scan begins
// again from the front, so references inside it are expanded too. It ends because a pass without a
// substitution uses up '%' signs and the number of substitutions is limited.
std::string ExpandEnvVars(const std::string& s) {
  if (s.find('%') == std::string::npos) return s;
  constexpr int kMaxSubstitutions = 64;
  std::string text = s;
  // Holds one flag per character of text and must keep the same length; true means that a '%'
  // there has been dealt with.
  std::vector<bool> marked(text.size(), false);
  auto next_percent = [&](size_t from) -> size_t {
    for (size_t i = from; i < text.size(); ++i) {
      if (text[i] == '%' && !marked[i]) return i;
    }
    return std::string::npos;
  };
  int substitutions = 0;
  while (true) {
    size_t first = next_percent(0);
    if (first == std::string::npos) break;
    marked[first] = true;
    size_t second = next_percent(first + 1);
    if (second == std::string::npos) break;
    std::string name = text.substr(first + 1, second - first - 1);
    std::string value;
    if (substitutions < kMaxSubstitutions && IsAlphanumeric(name)) value = GetEnvVar(name);
    if (value.empty()) {
      // first is marked already, so in "%A%B%" with A unknown the last '%' finds no partner and B
      // is not expanded.
      marked[second] = true;
      continue;
    }
    text.replace(first, second - first + 1, value);
    // The flags get the same replacement as the text; otherwise they would refer to the wrong
    // characters.
    marked.erase(marked.begin() + first, marked.begin() + second + 1);
    marked.insert(marked.begin() + first, value.size(), false);
    ++substitutions;
  }
  return text;
}

bool WildMatch(const std::string& name, const std::string& mask, bool case_sensitive) {
  const std::string n = case_sensitive ? name : UpperCase(name);
  const std::string m = case_sensitive ? mask : UpperCase(mask);
  // Greedy match that returns to the last '*' on a mismatch: linear in the
  // number of '*' instead of exponential.
  size_t ni = 0, mi = 0;
  size_t star = std::string::npos, star_ni = 0;
  while (ni < n.size()) {
    if (mi < m.size() && m[mi] == '*') {
      star = mi++;
      // Remembers where this '*' began, with an empty run at first; each later mismatch makes the
      // run one character longer. Earlier stars need no second try, because the latest one can
      // absorb whatever they would have taken.
      star_ni = ni;
    } else if (mi < m.size() && (m[mi] == '?' || m[mi] == n[ni])) {
      ++mi;
      ++ni;
    } else if (star != std::string::npos) {
      mi = star + 1;
      ni = ++star_ni;
    } else {
      return false;
    }
  }
  while (mi < m.size() && m[mi] == '*') ++mi;
  return mi == m.size();
}

bool DosMaskMatch(const std::string& name, const std::string& mask) {
  if (WildMatch(name, mask, false)) return true;
  // "name.*" is tried again as "name", but only for names without a dot; otherwise "a.b.*" would
  // match "a.b".
  return mask.size() >= 2 && mask.compare(mask.size() - 2, 2, ".*") == 0 &&
         name.find('.') == std::string::npos &&
         WildMatch(name, mask.substr(0, mask.size() - 2), false);
}

}  // namespace corvel
