/*
 * Decides, from the command name, which definition files a run reads and which it writes back.
 * Both directions work on one Tables object: the loader fills it from the paths in its settings,
 * and the saver later writes to those paths. Loading stops at the first failure and explains it in
 * err, while saving carries on past one.
 */
#include "config/tables.h"

#include "core/strutil.h"

namespace corvel {

namespace {

// The stop for a definitions file that exists but cannot be read.
bool CannotOpen(const std::string& path, ConfigError* err) {
  // Returns false in every case, so a loader can fill err and stop in one return statement.
  err->kind = ConfigError::kLines;
  err->lines = {"Cannot open config file " + path + "!", "", "Exiting due to an error."};
  return false;
}

}  // namespace

bool IsOneOf(const std::string& command, std::initializer_list<const char*> list) {
  for (const char* c : list) {
    // Compares the text, not the pointers, and is case-sensitive; an empty list gives false.
    if (command == c) return true;
  }
  return false;
}

bool LoadTables(const std::string& c, const Logger& log, Tables* tables, ConfigError* err) {
  *err = ConfigError{};
  Settings& s = tables->settings;
  log.Debug("Loading links, killfile config and areafile");
  if (!LoadNodes(s.NodesFile, &s, &tables->nodes, err, log)) return false;
  if (IsOneOf(c, {"TOSS", "FMGR", "SEND", "NOTIFY"})) {
    log.Debug("Loading archivers");
    if (!LoadArchivers(s.CompressFile, &tables->archivers)) return CannotOpen(s.CompressFile, err);
  }
  if (!IsOneOf(c, {"CLEAN", "HELP"})) {
    log.Debug("Loading areas config");
    if (!LoadAreas(s.AreasFile, s, &tables->areas, err)) {
      // LoadAreas can fail with err already filled in, which must be kept; a false with err still
      // clear is reported as a file that cannot be opened.
      return err->failed() ? false : CannotOpen(s.AreasFile, err);
    }
  }
  if (c == "TOSS") {
    log.Debug("Loading actions config");
    if (!LoadKillFile(s.KillFile, &tables->kill_list, log)) return CannotOpen(s.KillFile, err);
  }
  return true;
}

bool SaveTables(const std::string& c, const Logger& log, Tables& tables,
                std::vector<std::string>* unsaved) {
  const Settings& s = tables.settings;
  bool ok = true;
  if (IsOneOf(c, {"FMGR", "TOSS", "SEND"})) {
    log.Debug("Saving links");
    if (!SaveNodes(s, tables.nodes, s.NodesFile, log)) {
      // Only notes the failure, so the areas below still get their save.
      ok = false;
      if (unsaved != nullptr) unsaved->push_back(NormalizePath(s.NodesFile));
    }
  }
  if (!IsOneOf(c, {"CLEAN", "HELP", "REPORT"})) {
    log.Debug("Saving areas config");
    if (!SaveAreas(tables.areas, s.AreasFile, log)) {
      ok = false;
      // Either the text or, when that was written, its cache.
      const std::string text = NormalizePath(s.AreasFile);
      if (unsaved != nullptr) {
        unsaved->push_back(tables.areas.Areas.Changed ? text : AreaCachePath(text));
      }
    }
  }
  return ok;
}

}  // namespace corvel
