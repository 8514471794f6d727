// `corvel import FIDOCONFIG [-o DIR] [--force]`: a husky fidoconfig tree
// converted into the definition files of a Corvelline node in one run.
#ifndef CORVEL_APP_IMPORT_H_
#define CORVEL_APP_IMPORT_H_

#include <string>
#include <vector>

namespace corvel {

// True when args (the words after the program name) ask for the import:
// the word "import" in any case first.
bool IsImportCommand(const std::vector<std::string>& args);

// Runs the import: reads the tree, writes corvel.cfg, nodes.cfg (mode
// 0600), areas.cfg, compress.cfg and killfile.cfg into DIR (default: the
// current directory; never over existing files without --force), makes the
// directories the new configuration names below DIR, and prints what did
// not map, the counts and the check of the result. A tree that cannot be
// read is an error naming its file and line, and nothing is written. Exit
// code 0, or 1 for an error (also one the check finds).
int RunImportCommand(const std::vector<std::string>& args);

}  // namespace corvel

#endif  // CORVEL_APP_IMPORT_H_
