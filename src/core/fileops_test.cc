/*
 * Runs the file operations against real files in a temporary directory made for each test, and
 * checks both their result codes and what is left on disk. Tests put files there with the standard
 * library rather than the code under test, then compare contents and the directory listing, so a
 * leftover temporary file shows up as an extra name. Errors that a healthy disk would not give
 * come from a replacement host layer, installed while a FaultEnv object lives; its scope decides
 * which calls are affected. Expected codes are written as the failing step plus errno times 256.
 */
#include "core/fileops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/crc32.h"
#include "platform/host.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// The directory path is kept with a trailing slash, so tests form paths by plain concatenation.
class FileOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, which is why the template is a mutable
    // string.
    std::string tmpl = (fs::temp_directory_path() / "fileops_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl + "/";
  }
  void TearDown() override {
    // The error_code overloads report failure without throwing, so cleanup cannot end the run. The
    // owner's rights are added first because emptying a directory needs write and search
    // permission on it.
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  // Creates parent folders as needed and replaces earlier contents. The stream is a temporary,
  // closed at the end of its statement, so the data is written before the path is returned.
  std::string Put(const std::string& name, const std::string& data) {
    std::string path = dir_ + name;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }
  // A missing file reads as an empty string, so comparing with non-empty data also proves that the
  // file exists.
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Names in the test directory (not recursive), sorted.
  std::vector<std::string> Listing() {
    std::vector<std::string> names;
    // Hidden names are included, so a leftover ".corvel-copy." or ".corvel-link." file would make
    // a comparison fail. The sort is by byte value: "Old.Bin" comes before "dst.bin".
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};

// Injects faults into the host layer while installed.
class FaultEnv : public Env {
 public:
  // Construction installs the object and destruction clears the pointer again. Two instances must
  // not overlap, since the end of one would also uninstall the other.
  FaultEnv() { SetEnvForTesting(this); }
  ~FaultEnv() override { SetEnvForTesting(nullptr); }

  ssize_t Write(int fd, const void* buf, size_t len) override {
    if (write_error != 0) {
      errno = write_error;
      return -1;
    }
    return Env::Write(fd, buf, len);
  }
  // Attempts are counted before they can fail. write_error applies here too, because a kernel copy
  // writes to the disk without passing through Write and would otherwise succeed on a "full" disk.
  // range_error takes precedence, so EXDEV here with ENOSPC in write_error gets as far as the
  // buffered copy and fails there.
  ssize_t CopyRange(int in_fd, int out_fd, size_t len) override {
    ++range_copies;
    if (range_error != 0 || write_error != 0) {
      errno = range_error != 0 ? range_error : write_error;
      return -1;
    }
    return Env::CopyRange(in_fd, out_fd, len);
  }
  // Returns the errno directly, unlike Write and CopyRange, which return -1 and set errno. The
  // first renames fail and later ones pass: with rename_failures at 1, call 1 fails and call 2 is
  // real.
  int Rename(const std::string& from, const std::string& to) override {
    ++renames;
    if (rename_error != 0 && renames <= rename_failures) return rename_error;
    return Env::Rename(from, to);
  }
  int Link(const std::string& from, const std::string& to) override {
    if (link_error != 0) return link_error;
    return Env::Link(from, to);
  }
  // The reverse order of Rename: early removals are real and later ones fail. With remove_after at
  // 1, call 1 deletes and call 2 returns remove_error.
  int RemoveFile(const std::string& path) override {
    ++removes;
    if (remove_error != 0 && removes > remove_after) return remove_error;
    return Env::RemoveFile(path);
  }

  // For the error fields 0 means no fault, and a value set stays in force until the object is
  // destroyed.
  int write_error = 0;
  int range_error = 0;  // of the in-kernel copy
  int range_copies = 0;
  int link_error = 0;
  int rename_error = 0;
  int rename_failures = 1000;  // renames that fail with rename_error
  int remove_error = 0;
  int remove_after = 0;  // removals that succeed before remove_error applies
  int renames = 0;
  int removes = 0;
};

TEST_F(FileOpsTest, ExistsAndFindFiles) {
  Put("Data.TIC", "x");
  Put("b.tic", "x");
  Put("README", "x");
  fs::create_directory(dir_ + "sub.tic");
  fs::create_directory(dir_ + "Sub2");

  EXPECT_TRUE(Exists(dir_ + "Data.TIC"));
  EXPECT_TRUE(Exists(dir_ + "data.tic"));  // found without regard to case
  EXPECT_TRUE(Exists(dir_ + "sub2"));      // directories too
  EXPECT_TRUE(Exists(dir_ + "sub2/"));
  EXPECT_FALSE(Exists(dir_ + "nothing"));
  EXPECT_TRUE(Exists(dir_ + "*.TIC"));
  EXPECT_TRUE(Exists(dir_ + "r?ADME"));
  EXPECT_FALSE(Exists(dir_ + "*.pkt"));
  // A folder that cannot be listed counts as having no matches.
  EXPECT_FALSE(Exists(dir_ + "missing/*.*"));

  EXPECT_EQ(FindFiles(dir_ + "*.tic"), (std::vector<std::string>{"Data.TIC", "b.tic"}));
  EXPECT_EQ(FindFiles(dir_ + "*.tic", true),
            (std::vector<std::string>{"Data.TIC", "b.tic", "sub.tic"}));
  // As in a DOS directory search, "*.*" also finds names without a dot.
  EXPECT_EQ(FindFiles(dir_ + "*.*"), (std::vector<std::string>{"Data.TIC", "README", "b.tic"}));
  // README has no dot, so the search drops the final ".*" and matches it against "READ*".
  EXPECT_EQ(FindFiles(dir_ + "READ*.*"), (std::vector<std::string>{"README"}));
  EXPECT_EQ(FindFiles(dir_ + "readme"), (std::vector<std::string>{"README"}));
  // A plain name takes the stat path instead of a listing, but directories are filtered there as
  // well.
  EXPECT_TRUE(FindFiles(dir_ + "sub2").empty());
  EXPECT_TRUE(FindFiles(dir_ + "zz*").empty());
}

TEST_F(FileOpsTest, SizeAttributesAndNames) {
  std::string p = Put("File.Bin", std::string(1234, 'z'));
  fs::create_directory(dir_ + "Dir");
  EXPECT_EQ(FileSizeOf(p), 1234u);
  EXPECT_EQ(FileSizeOf(dir_ + "FILE.BIN"), 1234u);
  EXPECT_EQ(FileSizeOf(dir_ + "*.bin"), 1234u);
  EXPECT_EQ(FileSizeOf(dir_ + "none"), 0u);

  // The archive bit is masked out because FileAttrOf sets it for anything that is not a directory.
  EXPECT_EQ(FileAttrOf(p) & (kAttrReadOnly | kAttrDirectory), 0);
  EXPECT_EQ(FileAttrOf(dir_ + "dir") & kAttrDirectory, kAttrDirectory);
  // Of the bits passed, SetFileAttr applies just the read-only one.
  EXPECT_TRUE(SetFileAttr(dir_ + "file.bin", kAttrReadOnly | kAttrArchive));
  EXPECT_EQ(FileAttrOf(p) & kAttrReadOnly, kAttrReadOnly);
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_TRUE(SetFileAttr(p, kAttrArchive));
  EXPECT_EQ(FileAttrOf(p) & kAttrReadOnly, 0);
  EXPECT_FALSE(SetFileAttr(dir_ + "none", 0));

  EXPECT_EQ(FindNameNoCase(dir_, "FILE.BIN"), "File.Bin");
  EXPECT_EQ(FindNameNoCase(dir_, "dir"), "Dir");
  EXPECT_EQ(FindNameNoCase(dir_, "other"), "");
  EXPECT_EQ(FindNameNoCase(dir_ + "missing", "x"), "");
}

TEST_F(FileOpsTest, FileTimeIsLocalDosTime) {
  std::string p = Put("t.txt", "x");
  // 05 Mar 2024 14:28:30 local time.
  const uint32_t dos = (44u << 25) | (3u << 21) | (5u << 16) | (14u << 11) | (28u << 5) | 15u;
  // The value survives the round trip exactly because its seconds are even: DOS time stores them
  // halved, 30 as 15.
  ASSERT_TRUE(SetFileTime(dir_ + "T.TXT", dos));
  EXPECT_EQ(FileTimeOf(p), dos);
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  struct tm tm;
  // The C library converts the stored time independently, so an error made alike in both of our
  // directions cannot cancel out.
  localtime_r(&st.st_mtime, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 2024);
  EXPECT_EQ(tm.tm_mon + 1, 3);
  EXPECT_EQ(tm.tm_mday, 5);
  EXPECT_EQ(tm.tm_hour, 14);
  EXPECT_EQ(tm.tm_min, 28);
  EXPECT_EQ(tm.tm_sec, 30);
  EXPECT_EQ(FileTimeOf(dir_ + "none"), 0u);
  EXPECT_FALSE(SetFileTime(dir_ + "none", dos));
}

TEST_F(FileOpsTest, Crc32OfFiles) {
  EXPECT_EQ(WholeFileCrc32(Put("abc.txt", "abc")), 0x352441C2u);
  // With no data the register stays 0xFFFFFFFF and its complement is 0, the same value this
  // overload gives for an unreadable file.
  EXPECT_EQ(WholeFileCrc32(Put("empty", "")), 0u);
  EXPECT_EQ(WholeFileCrc32(dir_ + "missing"), 0u);
  EXPECT_EQ(FileCrc32(dir_ + "missing", 0, 10), 0u);
  // A range; a count beyond the end stops at the end.
  Put("range.txt", "xxabcyy");
  // Offset 2 and length 3 select "abc", hence the checksum from above.
  EXPECT_EQ(FileCrc32(dir_ + "RANGE.TXT", 2, 3), 0x352441C2u);
  EXPECT_EQ(FileCrc32(dir_ + "range.txt", 0, 1000), WholeFileCrc32(dir_ + "range.txt"));

  // Several read blocks, with an odd tail.
  std::mt19937 rng(5);
  // 3158073 bytes: 12 blocks of 256 KiB for the whole-file reader or 192 blocks of 16 KiB for the
  // range reader, each followed by 12345 bytes. The fixed seed repeats the same data on each run.
  std::string big(3 * (1 << 20) + 12345, '\0');
  for (char& c : big) c = static_cast<char>(rng());
  Put("big.bin", big);
  const uint32_t expected = ~Crc32UpdatePlain(0xFFFFFFFFu, big.data(), big.size());
  EXPECT_EQ(WholeFileCrc32(dir_ + "big.bin"), expected);
  EXPECT_EQ(FileCrc32(dir_ + "big.bin", 0, static_cast<uint32_t>(big.size())), expected);
  // The range starts off a block boundary and takes three blocks of 16384 plus 848 bytes.
  EXPECT_EQ(FileCrc32(dir_ + "big.bin", 100000, 50000),
            ~Crc32UpdatePlain(0xFFFFFFFFu, big.data() + 100000, 50000));
}

TEST_F(FileOpsTest, SameFile) {
  std::string head(20000, 'h');
  Put("a", head + "tail1");
  Put("b", head + "tail1");
  Put("c", head + "tail2");  // differs after the first 16384 bytes
  Put("d", head);
  EXPECT_TRUE(SameFile(dir_ + "a", dir_ + "B"));
  // Sizes and first blocks agree, so the whole-file checksum has to find the difference.
  EXPECT_FALSE(SameFile(dir_ + "a", dir_ + "c"));
  EXPECT_FALSE(SameFile(dir_ + "a", dir_ + "d"));
  EXPECT_FALSE(SameFile(dir_ + "a", dir_ + "missing"));
  // A failed stat means not the same, even for two identical paths.
  EXPECT_FALSE(SameFile(dir_ + "missing", dir_ + "missing"));
}

TEST_F(FileOpsTest, CopyFile) {
  std::string data(40000, 'q');
  data += "end";
  Put("src.bin", data);
  EXPECT_EQ(CopyFile(dir_ + "src.bin", dir_ + "dst.bin"), 0);
  EXPECT_EQ(Read("dst.bin"), data);

  // An existing destination, also one spelt in another case and made by
  // another program right after our copy, is replaced.
  Put("Old.Bin", "old contents");
  // The target is resolved to its existing spelling before the rename; otherwise a second file,
  // OLD.BIN, would appear beside Old.Bin.
  EXPECT_EQ(CopyFile(dir_ + "src.bin", dir_ + "OLD.BIN"), 0);
  EXPECT_EQ(Read("Old.Bin"), data);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"Old.Bin", "dst.bin", "src.bin"}));

  EXPECT_EQ(CopyFile(dir_ + "missing", dir_ + "x"), 2 + ENOENT * 256);
  // The temporary file is made in the target's folder, so a missing folder fails at that step with
  // code 3.
  EXPECT_EQ(CopyFile(dir_ + "src.bin", dir_ + "nodir/x"), 3 + ENOENT * 256);
  fs::create_directory(dir_ + "adir");
  EXPECT_EQ(CopyFile(dir_ + "src.bin", dir_ + "adir"), 3 + EISDIR * 256);
  EXPECT_EQ(CopyFile(dir_ + "adir", dir_ + "x"), 2 + EISDIR * 256);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"Old.Bin", "adir", "dst.bin", "src.bin"}));
}

TEST_F(FileOpsTest, CopyFileOntoItself) {
  Put("Self.txt", "keep me");
  EXPECT_EQ(CopyFile(dir_ + "Self.txt", dir_ + "SELF.TXT"), 1);
  EXPECT_EQ(Read("Self.txt"), "keep me");
  // The same file under another path is read before it is replaced.
  fs::create_directory(dir_ + "sub");
  // The spellings differ, so the name check does not stop this and a full copy runs. Opening the
  // target for writing directly would empty the source before it was read.
  EXPECT_EQ(CopyFile(dir_ + "Self.txt", dir_ + "sub/../Self.txt"), 0);
  EXPECT_EQ(Read("Self.txt"), "keep me");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"Self.txt", "sub"}));
}

TEST_F(FileOpsTest, CopyFileFaultsLeaveDestinationAlone) {
  Put("src", std::string(50000, 's'));
  Put("dst", "previous");
  {
    FaultEnv env;
    // This already stops the kernel copy, which reports 6 without trying the buffer.
    env.write_error = ENOSPC;
    EXPECT_EQ(CopyFile(dir_ + "src", dir_ + "dst"), 6);
  }
  EXPECT_EQ(Read("dst"), "previous");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"dst", "src"}));
  {
    FaultEnv env;
    env.rename_error = EIO;
    EXPECT_EQ(CopyFile(dir_ + "src", dir_ + "dst"), 5 + EIO * 256);
  }
  EXPECT_EQ(Read("dst"), "previous");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"dst", "src"}));
}

TEST_F(FileOpsTest, CopyFileInTheKernelOrThroughABuffer) {
  const std::string data = std::string(70000, 'k') + "tail";
  Put("src", data);
  struct Case {
    int range_error;  // of the in-kernel copy
    int want;
  } cases[] = {
      {0, 0},                // copied in the kernel
      {EXDEV, 0},            // file systems that cannot: a buffer
      {EOPNOTSUPP, 0},       //
      {ENOSPC, 6},           // a full disk is a short write
      {EIO, 2 + EIO * 256},  // a read error
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range_error);
    // Restored for each case, since a successful one has overwritten it.
    Put("dst", "previous");
    FaultEnv env;
    env.range_error = c.range_error;
    EXPECT_EQ(CopyFile(dir_ + "src", dir_ + "dst"), c.want);
    // The kernel copy is tried first even where the buffer ends up doing the work.
    EXPECT_GE(env.range_copies, 1);
    EXPECT_EQ(Read("dst"), c.want == 0 ? data : "previous");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"dst", "src"}));
  }
}

TEST_F(FileOpsTest, LinkFile) {
  Put("src.bin", "linked data");
  bool linked = false;
  EXPECT_EQ(LinkFile(dir_ + "src.bin", dir_ + "dst.bin", &linked), 0);
  EXPECT_TRUE(fs::equivalent(dir_ + "src.bin", dir_ + "dst.bin"));
  EXPECT_TRUE(linked);
  linked = false;
  // DST.BIN resolves to dst.bin, whose device and inode equal the source's, so nothing is linked
  // or renamed.
  EXPECT_EQ(LinkFile(dir_ + "src.bin", dir_ + "DST.BIN", &linked), 0);  // the file already
  EXPECT_TRUE(linked);

  // An existing name, also one spelt in another case, is replaced under its
  // own spelling; a name that is the file already stays as it is.
  Put("Old.Bin", "old contents");
  EXPECT_EQ(LinkFile(dir_ + "src.bin", dir_ + "OLD.BIN"), 0);
  EXPECT_TRUE(fs::equivalent(dir_ + "src.bin", dir_ + "Old.Bin"));
  EXPECT_EQ(LinkFile(dir_ + "SRC.BIN", dir_ + "old.bin"), 0);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"Old.Bin", "dst.bin", "src.bin"}));
  EXPECT_EQ(fs::hard_link_count(dir_ + "src.bin"), 3u);

  // A missing source fails whether the target exists or not, and leaves it.
  Put("keep", "kept");
  EXPECT_EQ(LinkFile(dir_ + "missing", dir_ + "new"), 7 + ENOENT * 256);
  // With an existing target the source is checked before anything is touched; for a new name the
  // link call itself fails. Both give the same code.
  EXPECT_EQ(LinkFile(dir_ + "missing", dir_ + "keep"), 7 + ENOENT * 256);
  EXPECT_EQ(Read("keep"), "kept");
  EXPECT_EQ(LinkFile(dir_ + "src.bin", dir_ + "nodir/x"), 7 + ENOENT * 256);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"Old.Bin", "dst.bin", "keep", "src.bin"}));
}

TEST_F(FileOpsTest, CopyAndLinkIntoAFolderJustMade) {
  Put("src.bin", std::string(70000, 'f'));
  fs::create_directory(dir_ + "copy");
  fs::create_directory(dir_ + "link");
  EXPECT_EQ(CopyFileToFresh(dir_ + "src.bin", dir_ + "copy/F.ZIP"), 0);
  EXPECT_EQ(Read("copy/F.ZIP"), Read("src.bin"));
  EXPECT_FALSE(fs::equivalent(dir_ + "src.bin", dir_ + "copy/F.ZIP"));
  EXPECT_EQ(LinkFileToFresh(dir_ + "src.bin", dir_ + "link/F.ZIP"), 0);
  EXPECT_TRUE(fs::equivalent(dir_ + "src.bin", dir_ + "link/F.ZIP"));

  // Failures leave the folder as it was: no temporary, no part.
  fs::create_directory(dir_ + "none");
  EXPECT_EQ(CopyFileToFresh(dir_ + "missing", dir_ + "none/F.ZIP"), 2 + ENOENT * 256);
  EXPECT_EQ(LinkFileToFresh(dir_ + "missing", dir_ + "none/F.ZIP"), 7 + ENOENT * 256);
  EXPECT_TRUE(fs::is_empty(dir_ + "none"));
  // A copy written in place that fails on the way is removed.
  for (int err : {ENOSPC, EIO}) {
    SCOPED_TRACE(err);
    FaultEnv env;
    env.range_error = err;
    EXPECT_NE(CopyFileToFresh(dir_ + "src.bin", dir_ + "none/F.ZIP"), 0);
    EXPECT_TRUE(fs::is_empty(dir_ + "none"));
  }
  {
    FaultEnv env;
    env.range_error = EXDEV;  // through a buffer, whose writes fail
    env.write_error = ENOSPC;
    EXPECT_EQ(CopyFileToFresh(dir_ + "src.bin", dir_ + "none/F.ZIP"), 6);
    EXPECT_TRUE(fs::is_empty(dir_ + "none"));
  }

  // Where no second name can be made, a copy is.
  for (int err : {EXDEV, EPERM, EMLINK}) {
    SCOPED_TRACE(err);
    // A folder for each errno, because a fresh copy creates its file as new and F.ZIP must not
    // exist yet.
    const std::string folder = "fallback" + std::to_string(err);
    fs::create_directory(dir_ + folder);
    FaultEnv env;
    env.link_error = err;
    EXPECT_EQ(LinkFileToFresh(dir_ + "src.bin", dir_ + folder + "/F.ZIP"), 0);
    // Starts as true so that the call has to clear it.
    bool linked = true;
    EXPECT_EQ(LinkFile(dir_ + "src.bin", dir_ + folder + "/G.ZIP", &linked), 0);
    EXPECT_FALSE(linked);
    EXPECT_EQ(Read(folder + "/F.ZIP"), Read("src.bin"));
    EXPECT_EQ(Read(folder + "/G.ZIP"), Read("src.bin"));
    EXPECT_FALSE(fs::equivalent(dir_ + "src.bin", dir_ + folder + "/F.ZIP"));
    // The two names are src.bin and link/F.ZIP; the fallback copies added none.
    EXPECT_EQ(fs::hard_link_count(dir_ + "src.bin"), 2u);
  }
}

TEST_F(FileOpsTest, MoveFile) {
  Put("a.txt", "A");
  EXPECT_EQ(MoveFile(dir_ + "A.TXT", dir_ + "b.txt"), 0);
  EXPECT_EQ(Read("b.txt"), "A");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"b.txt"}));

  // An existing target in another case is replaced, read-only or not.
  Put("Target.txt", "old");
  // Renaming over a file needs write permission on the directory, not on the file replaced.
  fs::permissions(dir_ + "Target.txt", fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_EQ(MoveFile(dir_ + "b.txt", dir_ + "TARGET.TXT"), 0);
  EXPECT_EQ(Read("Target.txt"), "A");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"Target.txt"}));

  // Moving a file onto itself keeps it.
  EXPECT_EQ(MoveFile(dir_ + "Target.txt", dir_ + "target.TXT"), 0);
  EXPECT_EQ(Read("Target.txt"), "A");

  EXPECT_EQ(MoveFile(dir_ + "missing", dir_ + "x"), 7 + ENOENT * 256);
  EXPECT_EQ(MoveFile(dir_ + "Target.txt", dir_ + "nodir/x"), 7 + ENOENT * 256);
  EXPECT_EQ(Read("Target.txt"), "A");
}

TEST_F(FileOpsTest, MoveFileAcrossFileSystems) {
  Put("src", "payload");
  {
    FaultEnv env;
    env.rename_error = EXDEV;
    // The copy that follows ends with a rename of its own, which has to pass.
    env.rename_failures = 1;  // only the first rename crosses devices
    EXPECT_EQ(MoveFile(dir_ + "src", dir_ + "dst"), 0);
  }
  EXPECT_EQ(Read("dst"), "payload");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"dst"}));

  {
    FaultEnv env;
    env.rename_error = EXDEV;
    env.rename_failures = 1;
    env.remove_error = EACCES;
    // The copy is complete, but both attempts to delete the source fail, so both names remain.
    EXPECT_EQ(MoveFile(dir_ + "dst", dir_ + "again"), 8 + EACCES * 256);
  }
  EXPECT_EQ(Read("again"), "payload");
  EXPECT_EQ(Read("dst"), "payload");
  {
    FaultEnv env;
    env.rename_error = EXDEV;
    // Here the copy's closing rename fails too. The source is deleted only after a successful
    // copy, so it survives.
    EXPECT_EQ(MoveFile(dir_ + "dst", dir_ + "third"), 5 + EXDEV * 256);  // copy failed
  }
  EXPECT_EQ(Listing(), (std::vector<std::string>{"again", "dst"}));
}

TEST_F(FileOpsTest, DeleteFiles) {
  Put("a.tic", "1");
  Put("B.TIC", "2");
  Put("c.pkt", "3");
  Put("ro.tic", "4");
  fs::permissions(dir_ + "ro.tic", fs::perms::owner_write, fs::perm_options::remove);
  fs::create_directory(dir_ + "d.tic");

  EXPECT_EQ(DeleteFiles(dir_ + "*.zip"), 1);
  EXPECT_EQ(DeleteFiles(dir_ + "missing/*.*"), 1);
  EXPECT_EQ(DeleteFiles(dir_ + "*.tic"), 0);  // read-only too, directories stay
  EXPECT_EQ(Listing(), (std::vector<std::string>{"c.pkt", "d.tic"}));
  EXPECT_EQ(DeleteFiles(dir_ + "C.PKT"), 0);
  EXPECT_EQ(DeleteFiles(dir_ + "c.pkt"), 1);
  // Directories are left out of the search, so this counts as no match rather than a failed
  // delete.
  EXPECT_EQ(DeleteFiles(dir_ + "d.tic"), 1);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"d.tic"}));
}

TEST_F(FileOpsTest, DeleteFilesStopsAtFirstFailure) {
  Put("1.tmp", "1");
  Put("2.tmp", "2");
  Put("3.tmp", "3");
  {
    FaultEnv env;
    env.remove_error = EACCES;
    env.remove_after = 1;
    EXPECT_EQ(DeleteFiles(dir_ + "*.tmp"), 2 + EACCES * 256);
    // One removal succeeds and the second fails; 3.tmp is never reached.
    EXPECT_EQ(env.removes, 2);  // the rest is not attempted
  }
  EXPECT_EQ(Listing(), (std::vector<std::string>{"2.tmp", "3.tmp"}));
}

}  // namespace
}  // namespace corvel
