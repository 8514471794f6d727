// The configuration of one run: the main settings and the definitions they
// name (links, file echoes, archivers, the kill list).
#ifndef CORVEL_CONFIG_TABLES_H_
#define CORVEL_CONFIG_TABLES_H_

#include <initializer_list>
#include <string>
#include <vector>

#include "config/archivers.h"
#include "config/areas.h"
#include "config/killfile.h"
#include "config/nodes.h"
#include "config/settings.h"
#include "core/log.h"

namespace corvel {

struct Tables {
  Tables() { SetConfigDefaults(&settings); }

  Settings settings;
  NodeTable nodes;
  AreaConfig areas;
  std::vector<ArchiverDef> archivers;
  TActionCollection kill_list;
};

// Loads the definitions command needs (the settings are loaded already),
// with a debug line before each. On a stop, *err describes what to report.
bool LoadTables(const std::string& command, const Logger& log, Tables* tables, ConfigError* err);
// Writes back the definitions command may have changed. Failures are logged
// where they happen and leave the old files in place; the paths of the files
// not saved are added to *unsaved (when given). False when one failed.
bool SaveTables(const std::string& command, const Logger& log, Tables& tables,
                std::vector<std::string>* unsaved = nullptr);

// True when command is one of list.
bool IsOneOf(const std::string& command, std::initializer_list<const char*> list);

}  // namespace corvel

#endif  // CORVEL_CONFIG_TABLES_H_
