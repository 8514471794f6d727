#include "app/import_check.h"

#include <vector>

#include "config/archivers.h"
#include "config/areas.h"
#include "config/nodes.h"
#include "config/settings.h"
#include "core/log.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

namespace {

std::string ErrorOf(const ConfigError& err) {
  switch (err.kind) {
    case ConfigError::kArea:
      return err.where + ": error: FileEcho " + err.file + ": " + err.message;
    case ConfigError::kLines: {
      std::string text;
      for (const std::string& l : err.lines) text += (text.empty() ? "" : " ") + Trim(l);
      return text;
    }
    default:
      return err.file + ":" + IntToStr(err.line) + ": error: " + err.message;
  }
}

}  // namespace

bool CheckImported(const std::string& config) {
  std::vector<std::string> errors;
  Settings s;
  SetConfigDefaults(&s);
  ConfigError err;
  if (!LoadMainConfig(config, true, &s, &err)) {
    errors.push_back(ErrorOf(err));
  } else {
    NodeTable nodes;
    if (!LoadNodes(s.NodesFile, &s, &nodes, &err)) errors.push_back(ErrorOf(err));
    err = ConfigError{};
    AreaConfig areas;
    if (!LoadAreas(s.AreasFile, s, &areas, &err)) {
      errors.push_back(err.failed() ? ErrorOf(err) : s.AreasFile + ": error: cannot be read");
    }
    std::vector<ArchiverDef> defs;
    if (!LoadArchivers(s.CompressFile, &defs)) {
      errors.push_back(s.CompressFile + ": error: cannot be read");
    }
  }
  for (const std::string& e : errors) {
    ConsoleWriteLine(e);
    ConsoleErrorLine(e);
  }
  ConsoleWriteLine("Checked " + config + ": " + IntToStr(static_cast<int64_t>(errors.size())) +
                   (errors.size() == 1 ? " error." : " errors."));
  return errors.empty();
}

}  // namespace corvel
