// A definition block written anew in the standard layout that keeps the
// comments of the block it replaces: a comment line (or empty line) stays
// before the value line it stood before, a comment after a value stays on
// that value's line.
#ifndef CORVEL_CONFIG_BLOCK_COMMENTS_H_
#define CORVEL_CONFIG_BLOCK_COMMENTS_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvel {

// One line of a block in the layout: the keyword it sets (upper case, as
// the reader finds it) and its text without line end.
struct BlockLine {
  std::string keyword;
  std::string text;
};

// The keyword a raw line of the old block sets; "" for a comment or an
// empty line.
using BlockKeywordOf = std::function<std::string(std::string_view raw)>;

// The lines of block with the comments of old (the old block's raw lines,
// header to end line, with or without their line ends) put back, each line
// ended by eol:
// - comment and empty lines go before the first new line of the keyword of
//   the old line that follows them (the end line for those after the last
//   value);
// - the comment after a value (from the blanks before its ';') is appended
//   to the first new line of that keyword;
// - what belonged to a keyword the new block no longer writes goes with the
//   next old line whose keyword it does write, a trailing comment as a
//   comment line of its own.
std::string WriteBlockKeepingComments(const std::vector<std::string_view>& old,
                                      const std::vector<BlockLine>& block,
                                      const BlockKeywordOf& keyword_of, const char* eol);

// The comment after the first character of a raw line, with the blanks and
// tabs before it; "" when the line has none.
std::string TrailingComment(std::string_view raw);

}  // namespace corvel

#endif  // CORVEL_CONFIG_BLOCK_COMMENTS_H_
