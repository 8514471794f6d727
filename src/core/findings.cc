/*
 * Collects findings with a running error count, sorts them and formats them as lines, where a line
 * number below 1 is shown as 1.
 */
#include "core/findings.h"

#include <algorithm>
#include <map>

namespace corvel {

std::string FindingLine(const Finding& f) {
  return f.file + ":" + std::to_string(f.line < 1 ? 1 : f.line) +
         (f.severity == Finding::kError ? ": error: " : ": warning: ") + f.text;
}

void Findings::Add(Finding f) {
  if (f.severity == Finding::kError) ++errors_;
  items_.push_back(std::move(f));
}

void Findings::SortByFile() {
  std::map<std::string, size_t> rank;
  // A repeated file keeps its first rank: B, A, B gives B 0 and A 1.
  for (const Finding& f : items_) rank.emplace(f.file, rank.size());
  std::stable_sort(items_.begin(), items_.end(), [&rank](const Finding& a, const Finding& b) {
    const size_t ra = rank.at(a.file), rb = rank.at(b.file);
    return ra != rb ? ra < rb : a.line < b.line;
  });
}

}  // namespace corvel
