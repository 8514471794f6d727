// The description of an announced file cut into the pieces its FILESTRINGS
// and LONGFILESTRING lines show, by the widths their "&K" macros give.
#ifndef CORVEL_REPORTS_ANNDESC_H_
#define CORVEL_REPORTS_ANNDESC_H_

#include <string>
#include <vector>

namespace corvel {

// The width of "&K" in a template line: the digits after "&K" in the
// blank-separated word holding it (an "l", "c" or "r" before the digits is
// skipped). No digits, 0, or no "&K" at all give 255; more is cut to 255.
int DescWidth(const std::string& line);

struct DescPieces {
  std::vector<std::string> file_chunks;  // one per FILESTRINGS line with "&K"
  std::vector<std::string> long_chunks;  // one per LONGFILESTRING line
};

// Cuts a file's description. desc: the one-line description; long_desc: the
// long one, lines ended by CR ("" when none; a last line without CR counts
// too). The first text (desc, or the first line of long_desc) fills the
// FILESTRINGS lines and goes on in LONGFILESTRING lines at the width of the
// last FILESTRINGS "&K" (of LONGFILESTRING when no FILESTRINGS line has one);
// every further long line starts a LONGFILESTRING line at the LONGFILESTRING
// width and goes on at the FILESTRINGS width. Nothing of the text is lost.
DescPieces SplitDescription(const std::string& desc, const std::string& long_desc,
                            const std::vector<std::string>& file_lines,
                            const std::string& long_line);

}  // namespace corvel

#endif  // CORVEL_REPORTS_ANNDESC_H_
