/*
 * Tries fixed places in order and returns the first regular file, passed through ResolveCase so
 * that the result carries the name as it is spelled on disk.
 */
#include "core/runner.h"

#include "platform/host.h"

namespace corvel {

std::string FindRunnerIn(const std::string& program_dir, const std::string& path_var) {
  if (!program_dir.empty() && program_dir.front() == '/') {
    const std::string beside = program_dir + kRunnerName;
    if (IsRegularFile(beside)) return ResolveCase(beside);
    // An installed tree: bin/corvel and libexec/corvelline/corvel.ovl.
    std::string parent = program_dir.substr(0, program_dir.find_last_not_of('/') + 1);
    // "/opt/x/bin/" has become "/opt/x/bin" and now becomes "/opt/x/". For "/" both searches give
    // npos, and npos + 1 is 0, so parent ends up empty and is skipped.
    parent = parent.substr(0, parent.rfind('/') + 1);
    if (!parent.empty()) {
      const std::string installed = parent + kLibexecDir + kRunnerName;
      if (IsRegularFile(installed)) return ResolveCase(installed);
    }
  }
  size_t pos = 0;
  while (pos <= path_var.size()) {
    size_t colon = path_var.find(':', pos);
    if (colon == std::string::npos) colon = path_var.size();
    std::string dir = path_var.substr(pos, colon - pos);
    pos = colon + 1;
    if (dir.empty() || dir.front() != '/') continue;  // "" and "." mean the current directory
    if (dir.back() != '/') dir += '/';
    const std::string candidate = dir + kRunnerName;
    if (IsRegularFile(candidate)) return ResolveCase(candidate);
  }
  return "";
}

std::string FindRunner() { return FindRunnerIn(ProgramDir(), GetEnvVar("PATH")); }

}  // namespace corvel
