/*
 * Reads a list of name and path pairs out of a text file, keeps it sorted in memory and writes it
 * back through the same format string. Loading finds the word of the format in which each token
 * stands and takes the word at that position from each line; storing puts the values back in place
 * of the tokens. The pairs must stay in PairLess order from the load on, because AddMagic inserts
 * by binary search. The changed mark decides whether a store touches the file.
 */
#include "files/magic.h"

#include <algorithm>
#include <utility>

#include "core/fileops.h"
#include "core/log.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

namespace {

const char* const kMagicToken = "&MAGIC";
const char* const kPathToken = "&PATH";

struct Span {
  size_t start;
  size_t end;  // one past the last character
};

std::vector<Span> WordSpans(const std::string& s) {
  std::vector<Span> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSeparator(s[i])) ++i;
    // Separators at the end of the text lead here; without this check they would add an empty
    // word.
    if (i >= s.size()) break;
    const size_t start = i;
    while (i < s.size() && !IsSeparator(s[i])) ++i;
    words.push_back({start, i});
  }
  return words;
}

// Where a token stands in the format: its word, the fixed text around the
// token inside that word, and whether that word is the format's last.
struct TokenPlace {
  int word = -1;  // 0-based; -1 when the format lacks the token
  std::string prefix, suffix;
  bool last = false;
};

// Only the first occurrence of the token counts. In "alias &Magic &Path /o" the path token stands
// in word 2, which is not the last, so its value is a single word; in "&MAGIC &PATH" it is the
// last and takes the rest of the line.
TokenPlace PlaceOf(const std::string& format, const std::string& token) {
  TokenPlace place;
  const size_t at = UpperCase(format).find(token);
  if (at == std::string::npos) return place;
  const std::vector<Span> words = WordSpans(format);
  for (size_t w = 0; w < words.size(); ++w) {
    if (at >= words[w].start && at < words[w].end) {
      place.word = static_cast<int>(w);
      place.prefix = format.substr(words[w].start, at - words[w].start);
      const size_t after = at + token.size();
      place.suffix = after < words[w].end ? format.substr(after, words[w].end - after) : "";
      place.last = w + 1 == words.size();
    }
  }
  return place;
}

// The value at place in line. The last word of the format takes the rest of
// the line, so a path holding blanks is read whole; the fixed text around
// the token is dropped, so that it is not doubled when the line is written
// again.
std::string ValueAt(const std::string& line, const std::vector<Span>& words,
                    const TokenPlace& place) {
  // A line with fewer words than the format gives an empty value, which makes LoadMagicList skip
  // it.
  if (place.word < 0 || place.word >= static_cast<int>(words.size())) return "";
  const Span& w = words[static_cast<size_t>(place.word)];
  std::string value = place.last ? line.substr(w.start, words.back().end - w.start)
                                 : line.substr(w.start, w.end - w.start);
  const size_t fixed = place.prefix.size() + place.suffix.size();
  // The size test comes first: it keeps the subtraction below from wrapping around and stops
  // prefix and suffix from overlapping. A value no longer than the fixed text, or without it, is
  // returned as it stands.
  if (value.size() > fixed && value.compare(0, place.prefix.size(), place.prefix) == 0 &&
      value.compare(value.size() - place.suffix.size(), place.suffix.size(), place.suffix) == 0) {
    value = value.substr(place.prefix.size(), value.size() - fixed);
  }
  return value;
}

bool PairLess(const MagicPair& a, const MagicPair& b) {
  return a.magic != b.magic ? a.magic < b.magic : a.path < b.path;
}

}  // namespace

std::string MagicLine(const std::string& format, const std::string& magic,
                      const std::string& path) {
  const std::string upper = UpperCase(format);
  const std::string magic_token = kMagicToken;
  const std::string path_token = kPathToken;
  std::string out;
  size_t i = 0;
  while (i < format.size()) {
    // The scan moves over the format and not over the output, so a token that happens to be inside
    // magic or path is not replaced in turn.
    if (upper.compare(i, magic_token.size(), magic_token) == 0) {
      out += magic;
      i += magic_token.size();
    } else if (upper.compare(i, path_token.size(), path_token) == 0) {
      out += path;
      i += path_token.size();
    } else {
      out += format[i++];
    }
  }
  return out;
}

TMagicList LoadMagicList(const std::string& file, const std::string& format) {
  TMagicList list;
  list.file = file;
  list.format = format;
  std::string data;
  if (!ReadWholeFile(file, &data)) return list;
  // Without the mark find gives npos, and the smaller value, the full size, leaves the data whole.
  data.resize(std::min(data.find('\x1A'), data.size()));  // DOS end-of-file mark

  const TokenPlace magic_at = PlaceOf(format, kMagicToken);
  const TokenPlace path_at = PlaceOf(format, kPathToken);
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && IsSeparator(line.back())) line.pop_back();
    const std::vector<Span> words = WordSpans(line);
    MagicPair pair{ValueAt(line, words, magic_at), ValueAt(line, words, path_at)};
    // Skipped lines are not remembered, so the next store writes the file without them.
    if (pair.magic.empty() || pair.path.empty()) continue;
    list.pairs.push_back(std::move(pair));
  }
  std::stable_sort(list.pairs.begin(), list.pairs.end(), PairLess);
  return list;
}

void AddMagic(TMagicList* list, const std::string& magic, const std::string& path) {
  std::vector<MagicPair>& pairs = list->pairs;
  // Every pair with this exact name goes, so two FILES entries become one. The comparison regards
  // case.
  pairs.erase(std::remove_if(pairs.begin(), pairs.end(),
                             [&](const MagicPair& p) { return p.magic == magic; }),
              pairs.end());
  MagicPair pair{magic, path};
  pairs.insert(std::lower_bound(pairs.begin(), pairs.end(), pair, PairLess), pair);
  list->changed = true;
}

int StoreMagicList(TMagicList* list, const Logger& log) {
  if (!list->changed) return 0;
  std::string out;
  for (const MagicPair& p : list->pairs) out += MagicLine(list->format, p.magic, p.path) + "\r\n";
  const int rc = WriteFileAtomic(list->file, out);
  if (rc != 0) {
    log.Error("Cannot write to " + list->file + ", " + FileError{rc}.Text());
    return rc;
  }
  // Cleared only after a successful write, so a later call tries again after a failure.
  list->changed = false;
  return 0;
}

}  // namespace corvel
