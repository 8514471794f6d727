/*
 * Checks, in a temporary directory, that the errno separates a missing file from a directory, and
 * that copies take the first name that is free or already holds the same bytes.
 */
#include "store/damaged.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

TEST(DamagedTest, ReadStateFileTellsMissingFromUnreadable) {
  TempDir tmp;
  tmp.Put("a.stt", "bytes");
  std::string data;
  EXPECT_EQ(ReadStateFile(tmp / "a.stt", &data), 0);
  EXPECT_EQ(data, "bytes");
  EXPECT_EQ(ReadStateFile(tmp / "none.stt", &data), ENOENT);
  std::filesystem::create_directories(tmp / "dir.stt");
  EXPECT_EQ(ReadStateFile(tmp / "dir.stt", &data), EISDIR);
}

TEST(DamagedTest, CopiesAreKeptUnderFreeNamesAndOneWithTheSameBytesIsTakenAgain) {
  TempDir tmp;
  const std::string path = tmp / "corvel.stt";
  std::string kept;
  ASSERT_EQ(KeepDamagedCopy(path, "first", &kept), 0);
  EXPECT_EQ(kept, path + ".bad");
  ASSERT_EQ(KeepDamagedCopy(path, "first", &kept), 0);
  EXPECT_EQ(kept, path + ".bad");
  // The bytes differ from those in ".bad", so the search moves on to ".bad.1".
  ASSERT_EQ(KeepDamagedCopy(path, "second", &kept), 0);
  EXPECT_EQ(kept, path + ".bad.1");
  ASSERT_EQ(KeepDamagedCopy(path, "third", &kept), 0);
  EXPECT_EQ(kept, path + ".bad.2");
  EXPECT_EQ(Slurp(path + ".bad"), "first");
  EXPECT_EQ(Slurp(path + ".bad.1"), "second");
  EXPECT_EQ(Slurp(path + ".bad.2"), "third");
  // In a missing directory the name reads as ENOENT, so it counts as free and the failure comes
  // from the write.
  EXPECT_NE(KeepDamagedCopy(tmp / "no/such/corvel.stt", "x", &kept), 0);
}

}  // namespace
}  // namespace corvel
