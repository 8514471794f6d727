// Main configuration reader.
#include "config/settings.h"
#include "core/log.h"
#include "fuzz_support.h"

using namespace corvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Settings settings;
  SetConfigDefaults(&settings);
  ConfigError err;
  LoadMainConfig(fuzz::PutFile("corvel.cfg", fuzz::Bytes(data, size)), true, &settings, &err);
  CloseLogFile();  // a LogName line opens one
  return 0;
}
