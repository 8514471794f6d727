// The areas cache decoder, keyed by the input's own stamp and trailer so
// that the records are read.
#include "config/areas_cache.h"
#include "fuzz_support.h"

using namespace corvel;

namespace {
// The top byte is widened to unsigned first, since 0x80 or more shifted by 24 would not fit a
// signed int.
uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AreaCacheKey key;
  // Shorter input has no room for both stamp and trailer and is decoded with the default key.
  if (size >= 8 + kAreaCacheTrailerSize) {
    const uint8_t* t = data + size - kAreaCacheTrailerSize;
    key.stamp = Le32(data);
    key.text_size = Le32(t + 8) | (static_cast<uint64_t>(Le32(t + 12)) << 32);
    key.text_crc = Le32(t + 16);
  }
  const std::string bin = fuzz::Bytes(data, size);
  std::vector<FileEcho> recs;
  if (!DecodeAreaCache(bin, key, &recs)) return 0;
  TAreasCollection areas;
  areas.Assign(recs);
  std::string again;
  // Sizes are compared only if the table kept every decoded record.
  if (areas.Count() == static_cast<int>(recs.size()) && EncodeAreaCache(areas, key, &again) &&
      again.size() != bin.size()) {
    fuzz::Fail("cache does not encode to its own size");
  }
  return 0;
}
