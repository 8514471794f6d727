// Kill file.
#include "config/killfile.h"
#include "fuzz_support.h"

using namespace corvel;

// A list that loads is also asked for one fixed name, so matching runs over fuzzed entries too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TActionCollection list;
  if (LoadKillFile(fuzz::PutFile("kill.cfg", fuzz::Bytes(data, size)), &list)) {
    list.IsThere("FILE_ID.DIZ");
  }
  return 0;
}
