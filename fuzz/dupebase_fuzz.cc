// Dupe files of the dupe base.
#include "fuzz_support.h"
#include "store/dupebase.h"

using namespace corvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DupeBase base(fuzz::ScratchDir(), 50);
  // The file must be in place under the name made from the area's key before SelectDupeArea looks
  // for it.
  fuzz::PutFile(DupeKey("FUZZ") + ".dup", fuzz::Bytes(data, size));
  base.SelectDupeArea("FUZZ");
  if (base.records().size() > 50) fuzz::Fail("more records than MaxDupes");
  base.IsDupe(1, 2);
  return 0;
}
