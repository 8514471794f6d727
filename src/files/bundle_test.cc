#include "files/bundle.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

TEST(BundleBaseTest, RegisterOfBothAddressTextsInLowerCaseHex) {
  // Values of the CRC-32 register without the final complement, worked out
  // with another CRC implementation (zlib's crc32 xor ffffffff).
  EXPECT_EQ(BundleBase("2:5020/1000.0", "2:5020/2.0"), "ea1086a5");
  EXPECT_EQ(BundleBase("2:5020/1000.0", "2:5020/3.0"), "ebd2ec92");
  EXPECT_EQ(BundleBase("1:2/3.0", ""), "e1259c6b");
  EXPECT_EQ(BundleFileName("EA1086A5", "CV0"), "ea1086a5.cv0");
}

TEST(IncreaseTest, CountsBase36AtTheHashPositions) {
  const struct {
    const char* mask;
    const char* ext;
    const char* next;
  } kCases[] = {
      {"CV#", "CV0", "CV1"}, {"CV#", "CV8", "CV9"}, {"CV#", "CV9", "CVA"},
      {"CV#", "CVY", "CVZ"}, {"CV#", "CVZ", "CV0"},  // one position wraps alone
      {"Z##", "Z0Z", "Z10"}, {"Z##", "ZZZ", "Z00"}, {"Z##", "Z19", "Z1A"},
      {"C##", "C00", "C01"}, {"C##", "CZY", "CZZ"}, {"Z#C", "Z9C", "ZAC"},
      {"#C#", "0CZ", "1C0"}, {"###", "ZZZ", "000"}, {"ABC", "ABC", "ABC"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Increase(c.mask, c.ext), c.next) << c.mask << " " << c.ext;
  }
  EXPECT_EQ(FirstExtension("Z#C"), "Z0C");
  EXPECT_EQ(FirstExtension("C##"), "C00");
}

TEST(PickBundleTest, SkipsFullBundlesOnlyWithALimit) {
  TempDir tmp;
  const std::string dir = tmp.path() + "/";
  const std::string base = "ea1086a5";
  const std::string full(100, 'x');
  // Nothing there yet: the first extension.
  EXPECT_EQ(PickBundle(dir, base, "CV#", 100), "CV0");
  tmp.Put(base + ".cv0", full);
  EXPECT_EQ(PickBundle(dir, base, "CV#", 0), "CV0");    // no limit: always the same
  EXPECT_EQ(PickBundle(dir, base, "CV#", 101), "CV0");  // below the limit
  EXPECT_EQ(PickBundle(dir, base, "CV#", 100), "CV1");
  for (char c : std::string("123456789")) tmp.Put(base + ".cv" + c, full);
  tmp.Put(base + ".cva", "small");
  EXPECT_EQ(PickBundle(dir, base, "CV#", 100), "CVA");
  // Every extension full: back to the first rather than counting forever.
  for (char c : std::string("abcdefghijklmnopqrstuvwxyz")) tmp.Put(base + ".cv" + c, full);
  EXPECT_EQ(PickBundle(dir, base, "CV#", 100), "CV0");
  tmp.Put(base + ".pak", full);
  EXPECT_EQ(PickBundle(dir, base, "PAK", 100), "PAK");
}

}  // namespace
}  // namespace corvel
