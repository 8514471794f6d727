/*
 * Checks the CRC-32 routines against known values and against each other. The table-driven
 * Crc32UpdatePlain is the reference: every kernel the processor offers runs over the same
 * pseudo-random bytes and must return the same register. The generators have fixed seeds, so a
 * failure comes back with the same data on the next run.
 */
#include "core/crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace corvel {
namespace {

TEST(Crc32Test, KnownValues) {
  EXPECT_EQ(Crc32Of("abc", 3), 0x352441C2u);
  EXPECT_EQ(Crc32Of("123456789", 9), 0xCBF43926u);
  // With no bytes the register stays at FFFFFFFF, and the final complement turns it into 0.
  EXPECT_EQ(Crc32Of("", 0), 0u);
  // The name fingerprint keeps the register without the final complement.
  EXPECT_EQ(StringCrc32("abc"), ~0x352441C2u);
  EXPECT_EQ(StringCrc32(""), 0xFFFFFFFFu);
}

// A null block gives 0 whatever the register was, while a zero length with a real pointer hands
// the register back unchanged.
TEST(Crc32Test, MissingBlockAndEmptyLength) {
  EXPECT_EQ(Crc32UpdatePlain(0x12345678u, nullptr, 10), 0u);
  EXPECT_EQ(Crc32Update(0x12345678u, nullptr, 10), 0u);
  EXPECT_EQ(Crc32UpdateWith(Crc32Kernel::kClmul, 0x12345678u, nullptr, 300), 0u);
  const char b = 'x';
  EXPECT_EQ(Crc32UpdatePlain(0x12345678u, &b, 0), 0x12345678u);
  EXPECT_EQ(Crc32Update(0x12345678u, &b, 0), 0x12345678u);
}

const Crc32Kernel kKernels[] = {Crc32Kernel::kSliced, Crc32Kernel::kClmul, Crc32Kernel::kClmulWide};

// Every kernel must give the table result for every length and alignment.
TEST(Crc32Test, KernelsEqualPlainForAllLengthsAndOffsets) {
  std::mt19937 rng(12345);
  // The 16 spare bytes leave room for the largest case, offset 15 plus length 640, which ends at
  // byte 655 of 656.
  std::vector<unsigned char> buf(640 + 16);
  for (auto& b : buf) b = static_cast<unsigned char>(rng());
  for (Crc32Kernel k : kKernels) {
    if (!Crc32KernelAvailable(k)) continue;
    for (size_t offset = 0; offset < 16; ++offset) {
      for (size_t len = 0; len <= 640; ++len) {
        // A fresh starting register each time shows that the kernels carry the incoming value
        // along instead of assuming FFFFFFFF.
        uint32_t seed = static_cast<uint32_t>(rng());
        ASSERT_EQ(Crc32UpdateWith(k, seed, buf.data() + offset, len),
                  Crc32UpdatePlain(seed, buf.data() + offset, len))
            << "kernel " << static_cast<int>(k) << " offset " << offset << " len " << len;
      }
    }
  }
  EXPECT_TRUE(Crc32KernelAvailable(Crc32Kernel::kSliced));
}

TEST(Crc32Test, KernelsEqualPlainForLargeBuffers) {
  std::mt19937 rng(777);
  std::vector<unsigned char> buf((1 << 20) + 100);
  for (auto& b : buf) b = static_cast<unsigned char>(rng());
  const size_t lengths[] = {4096, 65535, 1 << 20, (1 << 20) + 77};
  for (Crc32Kernel k : kKernels) {
    if (!Crc32KernelAvailable(k)) continue;
    for (size_t len : lengths) {
      for (size_t offset : {0, 3, 15}) {
        ASSERT_EQ(Crc32UpdateWith(k, 0xFFFFFFFFu, buf.data() + offset, len),
                  Crc32UpdatePlain(0xFFFFFFFFu, buf.data() + offset, len))
            << "kernel " << static_cast<int>(k) << " offset " << offset << " len " << len;
      }
    }
  }
  // Crc32Update fed in uneven pieces gives the same register as one call.
  uint32_t reg = 0xFFFFFFFFu;
  size_t pos = 0;
  // Pieces grow as 1, 4, 13, 40 and so on, so calls start at positions such as 1, 5 and 18; the
  // last piece is cut to what is left.
  for (size_t piece = 1; pos < buf.size(); piece = piece * 3 + 1) {
    size_t n = std::min(piece, buf.size() - pos);
    reg = Crc32Update(reg, buf.data() + pos, n);
    pos += n;
  }
  EXPECT_EQ(reg, Crc32UpdatePlain(0xFFFFFFFFu, buf.data(), buf.size()));
}

}  // namespace
}  // namespace corvel
