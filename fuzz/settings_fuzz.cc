// Main configuration reader; the reading for the check of a node finds an
// error exactly when the load stops.
#include "config/settings.h"
#include "core/log.h"
#include "fuzz_support.h"

using namespace corvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Settings settings;
  SetConfigDefaults(&settings);
  ConfigError err;
  const std::string path = fuzz::PutFile("corvel.cfg", fuzz::Bytes(data, size));
  const bool loaded = LoadMainConfig(path, true, &settings, &err);
  CloseLogFile();  // a LogName line opens one
  Settings checked;
  SetConfigDefaults(&checked);
  Findings findings;
  CheckMainConfig(path, &checked, &findings);
  if (loaded != (findings.errors() == 0)) {
    fuzz::Fail("the check and the load disagree", fuzz::Bytes(data, size),
               loaded ? FindingLine(findings.items().front()) : err.message);
  }
  return 0;
}
