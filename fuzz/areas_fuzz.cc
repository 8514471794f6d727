// File echo definitions: a saved table reads back the same, its cache gives
// the same echoes as its text, and the reading for the check of a node finds
// an error exactly when the load stops.
#include <stdlib.h>

#include <tuple>

#include "config/areas.h"
#include "config/settings.h"
#include "fuzz_support.h"

using namespace corvel;

namespace {

auto Fields(const FileEcho& e) {
  return std::tie(e.Tag, e.Directory, e.Description, e.AKA, e.Semaphore, e.Group, e.Flags,
                  e.Uplinks, e.Downlinks, e.ReceiveSecurity, e.PostSecurity);
}

bool Same(const AreaConfig& a, const AreaConfig& b) {
  if (a.Areas.Count() != b.Areas.Count()) return false;
  for (int i = 0; i < a.Areas.Count(); ++i) {
    if (Fields(a.Areas.At(i)) != Fields(b.Areas.At(i))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool vars = [] {
    ::setenv("FZTAG", "VAR.TAG", 1);
    ::setenv("FZDIR", "/var/files", 1);
    return true;
  }();
  (void)vars;
  fuzz::Remove("in.bin");
  fuzz::Remove("saved.bin");
  static const Settings settings = [] {
    Settings s;
    SetConfigDefaults(&s);
    s.Outbound = "/var/outbound/";  // every flag allowed
    return s;
  }();
  AreaConfig cfg;
  ConfigError err;
  const std::string path = fuzz::PutFile("in.cfg", fuzz::Bytes(data, size));
  const bool loaded = LoadAreas(path, settings, &cfg, &err);
  {
    Findings findings;
    CheckAreas(path, settings, [](AreaBlock&) {}, &findings);
    if (loaded != (findings.errors() == 0)) {
      fuzz::Fail("the check and the load disagree", fuzz::Bytes(data, size),
                 loaded ? FindingLine(findings.items().front()) : err.message);
    }
  }
  if (!loaded) return 0;
  cfg.Areas.Changed = true;
  const std::string saved = fuzz::ScratchDir() + "saved.cfg";
  fuzz::Remove("saved.cfg");
  if (!SaveAreas(cfg, saved, Logger("", false))) return 0;  // e.g. a record too long for the cache
  AreaConfig cached, text;
  if (!LoadAreas(saved, settings, &cached, &err))
    fuzz::Fail("saved echoes refused", fuzz::GetFile(saved));
  fuzz::Remove("saved.bin");
  if (!LoadAreas(saved, settings, &text, &err))
    fuzz::Fail("saved echoes refused", fuzz::GetFile(saved));
  if (cached.CacheCurrent && !Same(cached, text)) {
    fuzz::Fail("cache and text give other echoes", fuzz::GetFile(saved));
  }
  // The text of the reread table is the text that was written.
  text.Areas.Changed = true;
  const std::string again = fuzz::ScratchDir() + "again.cfg";
  fuzz::Remove("again.cfg");
  if (!SaveAreas(text, again, Logger("", false))) fuzz::Fail("cannot save reread echoes");
  if (fuzz::GetFile(again) != fuzz::GetFile(saved)) {
    fuzz::Fail("echoes do not read back as written", fuzz::GetFile(saved), fuzz::GetFile(again));
  }
  return 0;
}
