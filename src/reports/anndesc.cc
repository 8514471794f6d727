/*
 * Cuts a description by eating it from the front: WrapTake removes one chunk and leaves the rest
 * in the same string. SplitDescription gives the first text to the FILESTRINGS lines that hold the
 * macro, then turns what remains, and each further long line, into LONGFILESTRING chunks.
 */
#include "reports/anndesc.h"

#include "core/strutil.h"
#include "msg/macro.h"

namespace corvel {

namespace {

constexpr int kMaxWidth = 255;

bool HasDescMacro(const std::string& line) { return MacroLine(line).Contains("&K"); }

// The long description's lines without their CR (and an LF after a CR).
std::vector<std::string> LongLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\r', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
    if (start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

// The loop ends because each call shortens the text, which needs a width above 0; DescWidth gives
// 1 to 255.
void TakeAll(std::string text, int width, std::vector<std::string>* out) {
  while (!text.empty()) out->push_back(WrapTake(&text, width));
}

}  // namespace

int DescWidth(const std::string& line) {
  const size_t at = line.find("&K");
  if (at == std::string::npos) return kMaxWidth;
  size_t p = at + 2;
  // The letter is skipped only before a digit: "&Kr30" gives 30, "&Kx5" gives 255.
  if (p + 1 < line.size() && (line[p] == 'l' || line[p] == 'c' || line[p] == 'r') &&
      IsDigit(line[p + 1])) {
    ++p;
  }
  int width = 0;
  for (; p < line.size() && IsDigit(line[p]); ++p) {
    width = width * 10 + (line[p] - '0');
    // Capping in each round keeps the value at or below 2559, so a long run of digits cannot
    // overflow.
    if (width > kMaxWidth) width = kMaxWidth;
  }
  return width == 0 ? kMaxWidth : width;
}

DescPieces SplitDescription(const std::string& desc, const std::string& long_desc,
                            const std::vector<std::string>& file_lines,
                            const std::string& long_line) {
  DescPieces out;
  std::vector<std::string> rest;
  std::string text = desc;
  if (!long_desc.empty()) {
    rest = LongLines(long_desc);
    text = rest.empty() ? std::string() : rest.front();
    if (!rest.empty()) rest.erase(rest.begin());
  }
  const int long_width = DescWidth(long_line);
  // 0 means no line with the macro was seen, as DescWidth does not return it.
  int file_width = 0;
  for (const std::string& line : file_lines) {
    if (!HasDescMacro(line)) continue;
    file_width = DescWidth(line);
    out.file_chunks.push_back(WrapTake(&text, file_width));
  }
  if (file_width == 0) file_width = long_width;
  TakeAll(text, file_width, &out.long_chunks);
  for (std::string& line : rest) {
    // Taken outside TakeAll so that an empty line still gives one empty chunk.
    out.long_chunks.push_back(WrapTake(&line, long_width));
    TakeAll(line, file_width, &out.long_chunks);
  }
  return out;
}

}  // namespace corvel
