// Running external programs such as archivers: directly, or with
// QUIETEXTERNAL through the command runner (corvel.ovl), which keeps their
// console output off the screen. Programs start without a shell.
#ifndef CORVEL_FILES_EXTERNAL_H_
#define CORVEL_FILES_EXTERNAL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/log.h"

namespace corvel {

// Runs program (a path) with params as its arguments and waits. Returns 0
// with the program's exit code in *exit_code, or the errno of a failed
// start. With quiet_external (QUIETEXTERNAL) the program runs under the
// runner; when none is found it logs "Cannot execute, EXECUTE.EXE not
// found!", runs nothing and returns ENOENT. A non-empty work_dir is the
// program's current directory (the runner's and, through it, the
// program's); this process never changes its own. A positive
// max_file_size limits each file the program writes (see RunProgram).
int RunExternal(const std::string& program, const std::vector<std::string>& params,
                bool quiet_external, const Logger& log, int* exit_code,
                const std::string& work_dir = std::string(), int64_t max_file_size = 0);

// Tests: use runner instead of searching for it ("" = none present);
// nullptr restores the search.
void SetRunnerForTesting(const std::string* runner);

}  // namespace corvel

#endif  // CORVEL_FILES_EXTERNAL_H_
