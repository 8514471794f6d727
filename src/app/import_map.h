// `corvel import`: a husky fidoconfig, as htick reads it, mapped onto the
// five definition files of a Corvelline node.
#ifndef CORVEL_APP_IMPORT_MAP_H_
#define CORVEL_APP_IMPORT_MAP_H_

#include <string>
#include <vector>

#include "config/fidoconfig_model.h"

namespace corvel {

// The definition files' texts, in the order they are written.
struct ImportFile {
  std::string name;  // "corvel.cfg", ...
  std::string text;
  int mode = 0644;  // permissions of a new file
};

struct ImportResult {
  std::vector<ImportFile> files;
  // Directories the new configuration names that the import makes when
  // they are missing (absolute): those below the output directory for what
  // the fidoconfig has no counterpart of, the directory of the DEFAULT
  // group and the echoes' directories, which htick makes with their first
  // file.
  std::vector<std::string> dirs;
  int links = 0;
  int echoes = 0;
  int archivers = 0;
  // What did not map: the fidoconfig's notes and the mapping's, in reading
  // order.
  std::vector<FcNote> notes;
};

// Maps cfg (read from the fidoconfig source) onto definition files that
// live in out_dir (absolute, with '/'). false with *err when the node cannot
// work without what is missing (no Address, no Outbound).
bool MapFidoconfig(const Fidoconfig& cfg, const std::string& source, const std::string& out_dir,
                   ImportResult* result, FcError* err);

}  // namespace corvel

#endif  // CORVEL_APP_IMPORT_MAP_H_
