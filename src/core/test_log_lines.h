// Tests read a log file as its lines without the date and time (18
// characters) that start each; shorter lines are left out.
#ifndef CORVEL_CORE_TEST_LOG_LINES_H_
#define CORVEL_CORE_TEST_LOG_LINES_H_

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/strutil.h"

namespace corvel {

inline std::vector<std::string> LogLinesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> lines;
  for (std::string_view l : SplitLines(text)) {
    if (l.size() > 18) lines.emplace_back(l.substr(18));
  }
  return lines;
}

inline bool LogHasLine(const std::string& path, const std::string& line) {
  const std::vector<std::string> lines = LogLinesOf(path);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace corvel

#endif  // CORVEL_CORE_TEST_LOG_LINES_H_
