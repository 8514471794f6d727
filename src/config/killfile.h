// The kill file: name masks of received files that are killed, not passed on.
#ifndef CORVEL_CONFIG_KILLFILE_H_
#define CORVEL_CONFIG_KILLFILE_H_

#include <string>
#include <vector>

#include "core/log.h"

namespace corvel {

// The kill list: upper-case masks ('?' and '*' wildcards) in file order.
class TActionCollection {
 public:
  TActionCollection() { masks_.reserve(10); }
  void Add(const std::string& mask) { masks_.push_back(mask); }
  int Count() const { return static_cast<int>(masks_.size()); }
  const std::string& At(int i) const { return masks_[i]; }
  void Clear() { masks_.clear(); }
  // True when the name, upper-cased, matches at least one mask (debug log).
  bool IsThere(const std::string& name) const { return !MaskOf(name).empty(); }
  // The first mask the name, upper-cased, matches (debug log); "" for none.
  std::string MaskOf(const std::string& name) const;

 private:
  std::vector<std::string> masks_;
};

// Reads the kill file into *list (cleared first). False when the file cannot
// be opened. Text after a COMPLETE. line is not read; a warning names its
// first line (logged through log).
bool LoadKillFile(const std::string& path, TActionCollection* list, const Logger& log = Logger());

// A line of the kill file that adds no mask, or one that can never match, and
// why: for the check of a node. Warnings, like the loader's own about text
// after COMPLETE.
struct KillFileProblem {
  int line = 0;  // 1-based
  std::string text;
};
std::vector<KillFileProblem> FindKillFileProblems(const std::string& data);

}  // namespace corvel

#endif  // CORVEL_CONFIG_KILLFILE_H_
