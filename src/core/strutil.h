// Text, number and path utilities. Texts are byte strings in code page 866.
// Positions are 1-based, as in the configuration and message formats.
#ifndef CORVEL_CORE_STRUTIL_H_
#define CORVEL_CORE_STRUTIL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvel {

constexpr size_t kMaxText = 255;
// Cuts s to 255 characters.
std::string Cut255(std::string s);

// The lines of text without their LF or CR LF endings; a last line without
// an ending counts too, an empty text has none. Views into text.
std::vector<std::string_view> SplitLines(std::string_view text);
// The lines of text as SplitLines counts them, each with its ending as it
// stands; joined they give text back.
std::vector<std::string_view> SplitLinesWithEnds(std::string_view text);
// The line end text uses (that of its first line): "\n", or "\r\n" when it
// is CR LF or there is no line end.
const char* LineEndOf(std::string_view text);

// Characters.
bool IsSeparator(char c);  // tab, LF, CR, blank
bool IsDigit(char c);
bool IsHighChar(char c);
// True when a byte of text is below 0x20 (tab, CR and LF included).
bool HasControlByte(std::string_view text);
bool IsAlphanumeric(const std::string& s);  // true for ""
char UpCaseChar(char c);                    // cp866 aware
char LoCaseChar(char c);
std::string UpperCase(std::string s);
std::string LowerCase(std::string s);
std::string CapitalizeWords(const std::string& s);
std::string Transliterate(std::string s);  // cp866 Cyrillic to Latin

// Pieces.
std::string CopyRange(const std::string& s, int from, int to);
std::string LeftPart(const std::string& s, int n);
std::string Replicate(const std::string& s, int n);
std::string PadRight(const std::string& s, int w, char c = ' ');
std::string PadLeft(const std::string& s, int w, char c = ' ');
std::string PadCenter(const std::string& s, int w, char c = ' ');
std::string OverwriteAt(const std::string& s, int p, const std::string& t);
std::string Reverse(std::string s);
std::string TrimLeft(const std::string& s, char c = ' ');
std::string TrimRight(const std::string& s, char c = ' ');
std::string Trim(const std::string& s, char c = ' ');
std::string RemoveChar(const std::string& s, char c);
std::string ReplaceAll(const std::string& s, const std::string& find, const std::string& repl);
// Cuts and returns a leading piece of at most w characters for line wrapping
// (w below 1 counts as 1, so repeated takes always make progress).
std::string WrapTake(std::string* s, int w);

// Words (maximal runs of non-separators; blanks at both ends trimmed first).
// Positions are those in s as given.
int WordCount(const std::string& s);
int WordStart(const std::string& s, int n);  // 0 when fewer than n words
int WordEnd(const std::string& s, int n);
int WordIndexAt(const std::string& s, int p);
std::string ExtractWords(const std::string& s, int n, int k);
// Word n, or "" (ExtractWords(s, n, 1)).
std::string WordAt(const std::string& s, int n);
// Words 2..last with the spacing kept: the value part of a keyword line.
std::string RestOfLine(const std::string& s);

// Numbers.
int16_t StrToInt(const std::string& s);
int32_t StrToLong(const std::string& s);
// Strict decimal parse (optional sign, digits only after leading blanks).
bool ParseDecimal(const std::string& s, int64_t* out);
// The value of a hexadecimal digit (either case); -1 for any other character.
int HexDigitValue(char c);
// One to eight hexadecimal digits as a number; anything else gives 0.
uint32_t HexValue(const std::string& s);
std::string IntToStr(int64_t n);
std::string HexStr(uint32_t n);
std::string OctStr(uint32_t n);
std::string Base32Str(uint32_t n);
std::string RealToStr(double x, int w, int d);
inline bool TestFlags(uint32_t set, uint32_t mask) { return (set & mask) == mask; }
inline uint32_t SetFlags(uint32_t set, uint32_t mask) { return set | mask; }
inline uint32_t ClearFlags(uint32_t set, uint32_t mask) { return set & ~mask; }
uint16_t Swap16(uint16_t n);
uint32_t Swap32(uint32_t n);

// Paths. The separator is '/'; "\" is accepted on input and turned into '/'
// by NormalizePath; the splitting functions below treat both as separators.
// There are no drives on this host: DriveOf gives "".
std::string DriveOf(const std::string& p);
std::string DirOf(const std::string& p);       // up to the last '/' inclusive
std::string ExtractDir(const std::string& p);  // DirOf without trailing '/' ("/" stays)
std::string FileNameOf(const std::string& p);
std::string BaseNameOf(const std::string& p);
std::string ExtOf(const std::string& p);
std::string AfterFirstDot(const std::string& p);  // of the name part
std::string NormalizePath(const std::string& p);
std::string StripTrailingSlash(const std::string& p);
std::string AddTrailingSlash(const std::string& p);

// %VAR% references (at most 64 substitutions, so self-references end).
std::string ExpandEnvVars(const std::string& s);

// '?' one character, '*' any run; the whole name must match.
bool WildMatch(const std::string& name, const std::string& mask, bool case_sensitive);
// WildMatch without regard to case, as DOS matches a file mask: "name.*"
// also matches "name" without an extension, so "*.*" matches every name.
bool DosMaskMatch(const std::string& name, const std::string& mask);

}  // namespace corvel

#endif  // CORVEL_CORE_STRUTIL_H_
