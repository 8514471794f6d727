// execute (installed as corvel.ovl): runs its arguments as a program, without
// a shell, with standard output and error sent to /dev/null, and ends with
// that program's exit code.
#include <string>
#include <vector>

#include "platform/host.h"

int main(int argc, char** argv) {
  if (argc < 2) return 0;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  if (corvel::FindProgram(args[0]).empty()) return 1;
  // A stop meant for the caller reaches the program, which ends first.
  corvel::ForwardStopSignalsToChild();
  int exit_code = 0;
  if (corvel::RunProgram(args, true, &exit_code) != 0) return 1;
  return exit_code;
}
