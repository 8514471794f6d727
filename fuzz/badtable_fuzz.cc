// The bad-file table, read and extended.
#include "files/badtable.h"
#include "fuzz_support.h"

using namespace corvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::PutFile(kBadFileTableName, fuzz::Bytes(data, size));
  UpdateBadFileTable(path, "00000001.TIC", "FILE.ZIP", "Bad CRC");
  return 0;
}
