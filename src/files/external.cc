/*
 * Builds one argument vector, with the runner first when output is to be kept quiet, then hands it
 * to RunProgram, which does the start and applies the work directory and size limit.
 */
#include "files/external.h"

#include <cerrno>
#include <optional>

#include "core/log.h"
#include "core/runner.h"
#include "platform/host.h"

namespace corvel {

namespace {

// Unset means FindRunner searches; set but empty means no runner is present, a difference a plain
// string could not hold.
std::optional<std::string> g_runner_for_testing;

}  // namespace

void SetRunnerForTesting(const std::string* runner) {
  if (runner == nullptr) {
    g_runner_for_testing.reset();
  } else {
    g_runner_for_testing = *runner;
  }
}

int RunExternal(const std::string& program, const std::vector<std::string>& params,
                bool quiet_external, const Logger& log, int* exit_code, const std::string& work_dir,
                int64_t max_file_size) {
  *exit_code = 0;
  std::vector<std::string> argv;
  if (quiet_external) {
    const std::string runner = g_runner_for_testing ? *g_runner_for_testing : FindRunner();
    if (runner.empty()) {
      log.Info("Cannot execute, EXECUTE.EXE not found! (" + RunnerSearchText() + ")");
      return ENOENT;
    }
    // The runner takes the program as its first argument: params {"x"} give {runner, program,
    // "x"}.
    argv.push_back(runner);
  }
  argv.push_back(program);
  argv.insert(argv.end(), params.begin(), params.end());
  return RunProgram(argv, false, exit_code, work_dir, max_file_size);
}

}  // namespace corvel
