/*
 * Finds the runner file by trying the directories RunnerDirs derives from the program's own
 * location, then the entries of a PATH-style list. RunnerSearchText builds its message from that
 * same RunnerDirs list, so the text and the search agree on the directories. The overloads without
 * a directory argument take it from the running program.
 */
#include "core/runner.h"

#include <vector>

#include "platform/host.h"

namespace corvel {

namespace {

// The directories looked into before PATH: the program's own and, for an
// installed tree (bin/corvel), libexec/corvelline/ beside it.
std::vector<std::string> RunnerDirs(const std::string& program_dir) {
  std::vector<std::string> dirs;
  if (program_dir.empty() || program_dir.front() != '/') return dirs;
  dirs.push_back(program_dir);
  // Trailing slashes go first, then the last component: "/opt/fido/bin/" becomes "/opt/fido/bin",
  // then "/opt/fido/". For "/" nothing is left, so no libexec directory is added.
  std::string parent = program_dir.substr(0, program_dir.find_last_not_of('/') + 1);
  parent = parent.substr(0, parent.rfind('/') + 1);
  if (!parent.empty()) dirs.push_back(parent + kLibexecDir);
  return dirs;
}

}  // namespace

std::string FindRunnerIn(const std::string& program_dir, const std::string& path_var) {
  for (const std::string& dir : RunnerDirs(program_dir)) {
    const std::string candidate = dir + kRunnerName;
    if (IsRegularFile(candidate)) return ResolveCase(candidate);
  }
  size_t pos = 0;
  while (pos <= path_var.size()) {
    size_t colon = path_var.find(':', pos);
    if (colon == std::string::npos) colon = path_var.size();
    std::string dir = path_var.substr(pos, colon - pos);
    // After the last entry this is path_var.size() + 1, which ends the loop.
    pos = colon + 1;
    if (dir.empty() || dir.front() != '/') continue;  // "" and "." mean the current directory
    if (dir.back() != '/') dir += '/';
    const std::string candidate = dir + kRunnerName;
    if (IsRegularFile(candidate)) return ResolveCase(candidate);
  }
  return "";
}

std::string FindRunner() { return FindRunnerIn(ProgramDir(), GetEnvVar("PATH")); }

std::string RunnerSearchText(const std::string& program_dir) {
  std::string text = std::string("looked for ") + kRunnerName;
  const std::vector<std::string> dirs = RunnerDirs(program_dir);
  for (size_t i = 0; i < dirs.size(); ++i) text += (i == 0 ? " in " : ", ") + dirs[i];
  return text + (dirs.empty() ? " along PATH" : " and along PATH");
}

std::string RunnerSearchText() { return RunnerSearchText(ProgramDir()); }

}  // namespace corvel
