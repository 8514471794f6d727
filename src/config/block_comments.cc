/*
 * Builds the text of a definition block from its new lines and carries the old block's comments
 * over. A first pass over the old lines files the comments by keyword: whole lines wait in a
 * pending list until a keyword that stays claims them, and text after a value is kept for that
 * value. A second pass writes the new lines in their order, each keyword's comments at its first
 * line.
 */
#include "config/block_comments.h"

#include <map>
#include <set>

namespace corvel {

namespace {

std::string_view WithoutEnd(std::string_view raw) {
  if (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  return raw;
}

// trailing must hold a ';', as a non-empty result of TrailingComment does; without one substr
// would throw.
std::string AsCommentLine(const std::string& trailing) {
  const size_t semi = trailing.find(';');
  return " " + trailing.substr(semi);
}

}  // namespace

std::string TrailingComment(std::string_view raw) {
  raw = WithoutEnd(raw);
  // The search starts at the second character, since a ';' in the first makes the whole line a
  // comment.
  const size_t semi = raw.find(';', 1);
  if (semi == std::string_view::npos) return "";
  size_t from = semi;
  while (from > 0 && (raw[from - 1] == ' ' || raw[from - 1] == '\t')) --from;
  return std::string(raw.substr(from));
}

std::string WriteBlockKeepingComments(const std::vector<std::string_view>& old,
                                      const std::vector<BlockLine>& block,
                                      const BlockKeywordOf& keyword_of, const char* eol) {
  std::set<std::string> written;
  for (const BlockLine& l : block) written.insert(l.keyword);
  std::map<std::string, std::vector<std::string>> before;
  std::map<std::string, std::string> trailing;  // also: the keyword was met
  std::vector<std::string> pending;
  for (std::string_view raw : old) {
    const std::string_view line = WithoutEnd(raw);
    const std::string kw = keyword_of(line);
    if (kw.empty()) {
      pending.emplace_back(line);
      continue;
    }
    const std::string comment = TrailingComment(line);
    if (written.count(kw) == 0 || trailing.count(kw) != 0) {
      // Gone, or a later line of the keyword: its comment waits for the
      // next line that stays.
      if (!comment.empty()) pending.push_back(AsCommentLine(comment));
      continue;
    }
    std::vector<std::string>& lines = before[kw];
    lines.insert(lines.end(), pending.begin(), pending.end());
    pending.clear();
    trailing[kw] = comment;
  }
  // Comments after the last kept value go before the end line. An empty block has no back(), and
  // yields "".
  if (!block.empty()) {
    std::vector<std::string>& lines = before[block.back().keyword];
    lines.insert(lines.end(), pending.begin(), pending.end());
  }
  std::string out;
  std::set<std::string> done;
  for (const BlockLine& l : block) {
    // True only at a keyword's first line, so repeated keywords do not repeat the comments.
    if (done.insert(l.keyword).second) {
      for (const std::string& c : before[l.keyword]) out.append(c).append(eol);
      out.append(l.text).append(trailing[l.keyword]);
    } else {
      out.append(l.text);
    }
    out.append(eol);
  }
  return out;
}

}  // namespace corvel
