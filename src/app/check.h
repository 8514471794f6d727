// `corvel check`: the whole node checked in one run. Every definition file
// the configuration names is read (the areas text, not its cache), every
// problem is reported with its file and line, and nothing on disk changes:
// no log line, no cache, no lock, no directory.
#ifndef CORVEL_APP_CHECK_H_
#define CORVEL_APP_CHECK_H_

#include <string>
#include <vector>

#include "core/findings.h"

namespace corvel {

struct CheckOptions {
  std::string config_path;  // the main configuration, as the run would find it
  std::string binkd_path;   // binkd's configuration to compare with ours; "" for none
};

// Checks the node whose main configuration is options.config_path and
// returns every problem found, ordered by file and line. A configuration
// that cannot be read gives one error naming it.
Findings CheckNode(const CheckOptions& options);

// True when args (the words after the program name) ask for the check: the
// word "check" in any case, after an optional -C<path> or -C <path>.
bool IsCheckCommand(const std::vector<std::string>& args);

// Runs `corvel check [-c PATH] [--binkd BINKD.CONF] [-Q]`: prints each
// finding as its line (errors also on standard error when that is not where
// standard output goes) and a summary; -Q prints only the errors, on
// standard error. Exit code 0 without an error, 1 with one (or a bad
// switch), 2 when the configuration cannot be found.
int RunCheckCommand(const std::vector<std::string>& args);

}  // namespace corvel

#endif  // CORVEL_APP_CHECK_H_
