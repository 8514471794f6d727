// CRC-32 (IEEE 802.3, reflected polynomial EDB88320).
#ifndef CORVEL_CORE_CRC32_H_
#define CORVEL_CORE_CRC32_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvel {

// Register update without pre/post complement (table-driven reference).
uint32_t Crc32UpdatePlain(uint32_t reg, const void* data, size_t len);
// The same result, using carry-less multiplication folding where the
// processor has it and a sliced table otherwise.
uint32_t Crc32Update(uint32_t reg, const void* data, size_t len);
// The implementations behind Crc32Update: a sliced table, carry-less
// multiplication on 16-byte lanes, and the same on 64-byte vectors.
enum class Crc32Kernel { kSliced, kClmul, kClmulWide };
bool Crc32KernelAvailable(Crc32Kernel k);
// Crc32Update with kernel k (the sliced table when k is not available here).
uint32_t Crc32UpdateWith(Crc32Kernel k, uint32_t reg, const void* data, size_t len);
// Register over the characters of s from FFFFFFFF, without final complement.
uint32_t StringCrc32(const std::string& s);
// Complete CRC-32 of a buffer (init FFFFFFFF, final complement).
inline uint32_t Crc32Of(const void* data, size_t len) {
  return ~Crc32Update(0xFFFFFFFFu, data, len);
}

}  // namespace corvel

#endif  // CORVEL_CORE_CRC32_H_
