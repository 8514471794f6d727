// Finding the command runner, installed as "corvel.ovl" beside the main
// program.
#ifndef CORVEL_CORE_RUNNER_H_
#define CORVEL_CORE_RUNNER_H_

#include <string>

namespace corvel {

constexpr const char* kRunnerName = "corvel.ovl";

// The runner in program_dir (ending with '/'), else in the absolute
// directories of path_var (':'-separated). Relative PATH entries are skipped,
// so the current directory is never searched. "" when not found.
std::string FindRunnerIn(const std::string& program_dir, const std::string& path_var);

// FindRunnerIn for the running program and the PATH variable.
std::string FindRunner();

}  // namespace corvel

#endif  // CORVEL_CORE_RUNNER_H_
