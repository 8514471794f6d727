// Statistics data; what is decoded encodes and decodes to the same.
#include "fuzz_support.h"
#include "store/statdata.h"

using namespace corvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Statistics stats;
  if (!DecodeStatistics(fuzz::Bytes(data, size), &stats)) return 0;
  const std::string first = EncodeStatistics(stats);
  Statistics again;
  if (!DecodeStatistics(first, &again)) fuzz::Fail("encoded statistics refused");
  if (EncodeStatistics(again) != first) fuzz::Fail("statistics do not read back as written");
  return 0;
}
