// The binary cache of the file echo definitions.
//
// Layout (little-endian): the text file's packed DOS date-time (4), the record
// count (4, signed), the records, then a trailer that ties the cache to the
// exact text it was made from: "CVAC", format version (4), text size (8),
// text CRC-32 (4).
#ifndef CORVEL_CONFIG_AREAS_CACHE_H_
#define CORVEL_CONFIG_AREAS_CACHE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "config/areas.h"

namespace corvel {

constexpr uint32_t kAreaCacheVersion = 1;
constexpr size_t kAreaCacheTrailerSize = 20;

struct AreaCacheKey {
  uint32_t stamp = 0;
  uint64_t text_size = 0;
  uint32_t text_crc = 0;
};

// The cache bytes; false when a record cannot be held (a text or list longer
// than its length byte allows).
bool EncodeAreaCache(const TAreasCollection& areas, const AreaCacheKey& key, std::string* out);
// Decodes data when it is complete and belongs to key; false otherwise.
bool DecodeAreaCache(const std::string& data, const AreaCacheKey& key, std::vector<FileEcho>* out);
// True when the cache file carries stamp and, when key is given, the trailer
// of key (the records are not read).
bool AreaCacheMatches(const std::string& path, uint32_t stamp, const AreaCacheKey* key = nullptr);

}  // namespace corvel

#endif  // CORVEL_CONFIG_AREAS_CACHE_H_
