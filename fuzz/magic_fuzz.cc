// Magic list.
#include "files/magic.h"
#include "fuzz_support.h"

using namespace corvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The result is dropped: an input passes when the reader simply returns.
  LoadMagicList(fuzz::PutFile("magic.lst", fuzz::Bytes(data, size)), "%-12s %s");
  return 0;
}
