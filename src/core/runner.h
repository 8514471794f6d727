// Finding the command runner "corvel.ovl": beside the main program, in
// ../libexec/corvelline/ of an installed tree, or along PATH.
#ifndef CORVEL_CORE_RUNNER_H_
#define CORVEL_CORE_RUNNER_H_

#include <string>

namespace corvel {

constexpr const char* kRunnerName = "corvel.ovl";
// Where `cmake --install` puts it, relative to the parent of the program's
// directory.
constexpr const char* kLibexecDir = "libexec/corvelline/";

// The runner in program_dir (ending with '/'), else in libexec/corvelline/
// beside program_dir's parent, else in the absolute directories of path_var
// (':'-separated). Relative PATH entries are skipped,
// so the current directory is never searched. "" when not found.
std::string FindRunnerIn(const std::string& program_dir, const std::string& path_var);

// FindRunnerIn for the running program and the PATH variable.
std::string FindRunner();

// Where FindRunner looks, for the line that says it found nothing:
// "looked for corvel.ovl in <dir>, <dir> and along PATH".
std::string RunnerSearchText(const std::string& program_dir);
std::string RunnerSearchText();

}  // namespace corvel

#endif  // CORVEL_CORE_RUNNER_H_
