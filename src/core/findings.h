// Problems found in definition files, each with its file and line: what a
// reader in its checking mode collects instead of stopping at the first.
#ifndef CORVEL_CORE_FINDINGS_H_
#define CORVEL_CORE_FINDINGS_H_

#include <string>
#include <vector>

namespace corvel {

struct Finding {
  enum Severity { kError, kWarning };
  Severity severity = kError;
  std::string file;
  int line = 1;  // 1-based; a problem of a whole file names its first line
  std::string text;
};

// "FILE:LINE: error: TEXT" or "FILE:LINE: warning: TEXT", the form compilers
// use.
std::string FindingLine(const Finding& f);

class Findings {
 public:
  void Error(const std::string& file, int line, const std::string& text) {
    Add({Finding::kError, file, line, text});
  }
  void Warning(const std::string& file, int line, const std::string& text) {
    Add({Finding::kWarning, file, line, text});
  }
  void Add(Finding f);

  const std::vector<Finding>& items() const { return items_; }
  int errors() const { return errors_; }
  int warnings() const { return static_cast<int>(items_.size()) - errors_; }

  // Orders the findings by file, the files in the order they first appear,
  // and by line within a file; findings of one line keep their order.
  void SortByFile();

 private:
  std::vector<Finding> items_;
  int errors_ = 0;
};

}  // namespace corvel

#endif  // CORVEL_CORE_FINDINGS_H_
