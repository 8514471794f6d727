// The bad-file table, read and extended.
#include "files/badtable.h"
#include "fuzz_support.h"

using namespace corvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::PutFile(kBadFileTableName, fuzz::Bytes(data, size));
  // The second update reads the table the first one wrote, in the other frame.
  const bool fancy = size % 2 != 0;
  UpdateBadFileTable(path, "00000001.TIC", "FILE.ZIP", "Bad CRC", fancy);
  UpdateBadFileTable(path, "00000002.TIC", "OTHER.ZIP", "Dupe", !fancy);
  return 0;
}
