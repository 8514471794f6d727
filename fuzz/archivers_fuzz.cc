// Archiver definitions.
#include "config/archivers.h"
#include "fuzz_support.h"

using namespace corvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<ArchiverDef> defs;
  const std::string path = fuzz::PutFile("compress.cfg", fuzz::Bytes(data, size));
  // The definitions file doubles as the archive to identify, and only definitions that loaded are
  // tried on it.
  if (LoadArchivers(path, &defs)) IdentifyArchive(path, defs);
  return 0;
}
