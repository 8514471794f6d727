/*
 * Advances a CRC-32 register over a buffer, with interchangeable kernels that give the same result
 * at different speeds. Crc32Update picks the best kernel the processor supports, and
 * Crc32UpdateWith lets the caller name one. The carry-less multiply kernels take the leading part
 * of the buffer in whole 16-byte blocks, and the table code finishes the tail. The register goes
 * in and comes out raw, with no inversion, so a long input can be fed in pieces by passing each
 * result to the next call.
 */
#include "core/crc32.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CORVEL_CRC_CLMUL 1
#endif

namespace corvel {

namespace {

// Bit-reflected form, so registers shift right and the low bit leaves first. For i = 0x80, seven
// shifts bring the bit down to 1 and the eighth yields kPoly itself, so t[0][0x80] is 0xEDB88320.
constexpr uint32_t kPoly = 0xEDB88320u;

// tables[0] is the classic byte table; tables[k][b] is the register after
// b followed by k zero bytes, for processing 8 bytes at a time.
struct SliceTables {
  uint32_t t[8][256];
  SliceTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
      // Appends one zero byte to the entry of the row before. Row 0 must be complete first, since
      // the lookup can hit any of its entries.
      for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
  }
};

const SliceTables& Tables() {
  // Built on first use; C++ makes this initialization safe when several threads arrive together.
  static const SliceTables tables;
  return tables;
}

uint32_t SliceBy8(uint32_t reg, const unsigned char* p, size_t len) {
  const auto& t = Tables().t;
  while (len >= 8) {
    uint32_t lo, hi;
    // memcpy lets p have any alignment.
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    // The lookups expect the first byte of the buffer in the low bits.
    if constexpr (std::endian::native == std::endian::big) {
      lo = __builtin_bswap32(lo);
      hi = __builtin_bswap32(hi);
    }
    lo ^= reg;
    // Each byte uses the row that matches how many bytes of the group follow it: the first has
    // seven after it and uses t[7], the last has none and uses t[0].
    reg = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    p += 8;
    len -= 8;
  }
  while (len-- > 0) reg = t[0][(reg ^ *p++) & 0xFF] ^ (reg >> 8);
  return reg;
}

#ifdef CORVEL_CRC_CLMUL

// Enables these instructions per function, so the rest of the file still runs on processors
// without them. Call such functions only after Available has confirmed the kernel.
#define CORVEL_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))
#define CORVEL_WIDE_TARGET __attribute__((target("pclmul,sse4.1,avx512f,vpclmulqdq")))

// Folding constants: x^(d+32) and x^(d-32) mod P, bit-reflected and shifted
// left by one, for a folding distance of d bits.
constexpr int64_t kFold2048Lo = 0x011542778a, kFold2048Hi = 0x01322d1430;
constexpr int64_t kFold1024Lo = 0x01e88ef372, kFold1024Hi = 0x014a7fe880;
constexpr int64_t kFold512Lo = 0x0154442bd4, kFold512Hi = 0x01c6e41596;
constexpr int64_t kFold128Lo = 0x01751997d0, kFold128Hi = 0x00ccaa009e;

CORVEL_CLMUL_TARGET inline __m128i Load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Multiplies both halves of x by the folding constants and adds next.
CORVEL_CLMUL_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  // The low half holds the earlier bytes, which lie further from the end, so it pairs with the
  // larger power in the low half of k.
  __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// Folds the remaining len bytes (a multiple of 16) into x and reduces the
// 128-bit remainder to the 32-bit register.
CORVEL_CLMUL_TARGET uint32_t FinishClmul(__m128i x, const unsigned char* buf, size_t len) {
  const __m128i k128 = _mm_set_epi64x(kFold128Hi, kFold128Lo);
  const __m128i k64 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
  // len may be 0 here, when the callers' lanes have already consumed everything.
  for (; len >= 16; buf += 16, len -= 16) x = Fold(x, k128, Load(buf));

  // 128 bits to 64.
  __m128i t = _mm_clmulepi64_si128(x, k128, 0x10);
  // The product carries the low half past the high half, which moves down to meet it.
  x = _mm_xor_si128(_mm_srli_si128(x, 8), t);
  t = _mm_srli_si128(x, 4);
  x = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), k64, 0x00);
  x = _mm_xor_si128(x, t);

  // Barrett reduction to 32 bits.
  t = _mm_and_si128(x, mask32);
  t = _mm_clmulepi64_si128(t, poly, 0x10);
  // Only the low 32 bits of the quotient estimate may enter the next product.
  t = _mm_and_si128(t, mask32);
  t = _mm_clmulepi64_si128(t, poly, 0x00);
  x = _mm_xor_si128(x, t);
  // The remainder ends up in the second 32-bit element, not the lowest.
  return static_cast<uint32_t>(_mm_extract_epi32(x, 1));
}

// 16-byte lanes; len >= 128 and a multiple of 16.
CORVEL_CLMUL_TARGET uint32_t FoldClmul(uint32_t reg, const unsigned char* buf, size_t len) {
  const __m128i k1024 = _mm_set_epi64x(kFold1024Hi, kFold1024Lo);
  const __m128i k128 = _mm_set_epi64x(kFold128Hi, kFold128Lo);
  // Eight independent lanes hide the multiplier's latency.
  __m128i x[8];
  for (int i = 0; i < 8; ++i) x[i] = Load(buf + 16 * i);
  // Adds the register to the first four bytes only, as SliceBy8 does with lo.
  x[0] = _mm_xor_si128(x[0], _mm_cvtsi32_si128(static_cast<int>(reg)));
  // Each lane skips 128 bytes, or 1024 bits, per round, hence k1024. With len 304, the initial
  // load leaves 176, one round leaves 48, and FinishClmul folds those as three blocks.
  for (buf += 128, len -= 128; len >= 128; buf += 128, len -= 128) {
    for (int i = 0; i < 8; ++i) x[i] = Fold(x[i], k1024, Load(buf + 16 * i));
  }
  __m128i acc = x[0];
  // The lanes are neighbouring 16-byte blocks, so they must be joined in buffer order, each step
  // moving acc on by 128 bits.
  for (int i = 1; i < 8; ++i) acc = Fold(acc, k128, x[i]);
  return FinishClmul(acc, buf, len);
}

CORVEL_WIDE_TARGET inline __m512i LoadWide(const unsigned char* p) { return _mm512_loadu_si512(p); }

CORVEL_WIDE_TARGET inline __m512i FoldWide(__m512i x, __m512i k, __m512i next) {
  __m512i lo = _mm512_clmulepi64_epi128(x, k, 0x00);
  __m512i hi = _mm512_clmulepi64_epi128(x, k, 0x11);
  return _mm512_ternarylogic_epi64(lo, hi, next, 0x96);  // lo ^ hi ^ next
}

// 64-byte lanes of four 16-byte lanes each; len >= 256 and a multiple of 16.
CORVEL_WIDE_TARGET uint32_t FoldClmulWide(uint32_t reg, const unsigned char* buf, size_t len) {
  // Arguments run from the highest element down, so each 128-bit lane gets its Lo constant in the
  // low half, as in the narrow version.
  const __m512i k2048 = _mm512_set_epi64(kFold2048Hi, kFold2048Lo, kFold2048Hi, kFold2048Lo,
                                         kFold2048Hi, kFold2048Lo, kFold2048Hi, kFold2048Lo);
  const __m512i k512 = _mm512_set_epi64(kFold512Hi, kFold512Lo, kFold512Hi, kFold512Lo, kFold512Hi,
                                        kFold512Lo, kFold512Hi, kFold512Lo);
  const __m128i k128 = _mm_set_epi64x(kFold128Hi, kFold128Lo);
  __m512i x[4];
  for (int i = 0; i < 4; ++i) x[i] = LoadWide(buf + 64 * i);
  // The zero-extending conversion matters: a plain cast would leave the upper 384 bits undefined
  // and could corrupt the other lanes.
  x[0] = _mm512_xor_si512(x[0], _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(reg))));
  for (buf += 256, len -= 256; len >= 256; buf += 256, len -= 256) {
    for (int i = 0; i < 4; ++i) x[i] = FoldWide(x[i], k2048, LoadWide(buf + 64 * i));
  }
  __m512i acc = x[0];
  for (int i = 1; i < 4; ++i) acc = FoldWide(acc, k512, x[i]);
  // Up to three 64-byte blocks can remain after the 256-byte rounds; what is left after this is
  // under 64 bytes.
  for (; len >= 64; buf += 64, len -= 64) acc = FoldWide(acc, k512, LoadWide(buf));
  alignas(64) __m128i lane[4];
  // This store requires the 64-byte alignment given to lane, and puts the earliest bytes in
  // lane[0].
  _mm512_store_si512(lane, acc);
  __m128i narrow = lane[0];
  for (int i = 1; i < 4; ++i) narrow = Fold(narrow, k128, lane[i]);
  return FinishClmul(narrow, buf, len);
}

#endif

bool Available(Crc32Kernel k) {
#ifdef CORVEL_CRC_CLMUL
  static const bool clmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  // Includes clmul because the wide kernel finishes with Fold and FinishClmul.
  static const bool wide =
      clmul && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
  switch (k) {
    case Crc32Kernel::kSliced:
      return true;
    case Crc32Kernel::kClmul:
      return clmul;
    case Crc32Kernel::kClmulWide:
      return wide;
  }
  return false;
#else
  return k == Crc32Kernel::kSliced;
#endif
}

Crc32Kernel Best() {
  static const Crc32Kernel best = Available(Crc32Kernel::kClmulWide) ? Crc32Kernel::kClmulWide
                                  : Available(Crc32Kernel::kClmul)   ? Crc32Kernel::kClmul
                                                                     : Crc32Kernel::kSliced;
  return best;
}

}  // namespace

// Goes one byte at a time with row 0 alone. Null data returns 0, not the incoming register, even
// when len is 0; Crc32UpdateWith does the same.
uint32_t Crc32UpdatePlain(uint32_t reg, const void* data, size_t len) {
  if (data == nullptr) return 0;
  const auto& t = Tables().t[0];
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < len; ++i) reg = t[(reg ^ p[i]) & 0xFF] ^ (reg >> 8);
  return reg;
}

bool Crc32KernelAvailable(Crc32Kernel k) { return Available(k); }

uint32_t Crc32UpdateWith(Crc32Kernel k, uint32_t reg, const void* data, size_t len) {
  if (data == nullptr) return 0;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // An unsupported choice falls back to the tables, so the caller never reaches an instruction the
  // processor lacks.
  if (!Available(k)) k = Crc32Kernel::kSliced;
#ifdef CORVEL_CRC_CLMUL
  // Rounds down to a multiple of 16, as the folding kernels need. For len 300, chunk is 288 and
  // SliceBy8 gets the last 12 bytes.
  const size_t chunk = len & ~static_cast<size_t>(15);
  if (k == Crc32Kernel::kClmulWide && chunk >= 256) {
    reg = FoldClmulWide(reg, p, chunk);
    p += chunk;
    len -= chunk;
  } else if (k != Crc32Kernel::kSliced && chunk >= 128) {
    // Also serves the wide kernel when chunk is from 128 to 240; shorter input goes entirely to
    // the tables.
    reg = FoldClmul(reg, p, chunk);
    p += chunk;
    len -= chunk;
  }
#endif
  return SliceBy8(reg, p, len);
}

uint32_t Crc32Update(uint32_t reg, const void* data, size_t len) {
  return Crc32UpdateWith(Best(), reg, data, len);
}

// Starts from all ones and returns the register without a final inversion, so an empty string
// gives 0xFFFFFFFF.
uint32_t StringCrc32(const std::string& s) { return Crc32Update(0xFFFFFFFFu, s.data(), s.size()); }

}  // namespace corvel
