// Scratch directories of the benchmarks.
#ifndef CORVEL_BENCH_BENCH_UTIL_H_
#define CORVEL_BENCH_BENCH_UTIL_H_

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

inline void RemoveTree(const std::string& dir) {
  std::vector<DirEntry> entries;
  ListDir(dir, &entries);
  for (const DirEntry& e : entries) {
    const std::string path = dir + "/" + e.name;
    if (e.is_dir) {
      RemoveTree(path);
    } else {
      RemoveFile(path);
    }
  }
  RemoveDir(dir);
}

// Marks dir as a top of a directory tree (FS_TOPDIR_FL), so that ext4 places
// the directories made in it in less used block groups. Without a journal,
// ext4 passes over every inode freed in the last minutes when it looks for a
// free one, one by one; in the group of a /tmp that a test run has just
// emptied, that scan, not the code, would be what a benchmark measures.
// Nothing happens where the flag is not supported.
inline void PlaceApart(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    flags |= FS_TOPDIR_FL;
    (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  ::close(fd);
}

// A fresh directory "<TMPDIR or /tmp>/corvel-<name>-<time>-<n>" whose
// subdirectories are placed apart (above); "" if none.
inline std::string MakeWorkDir(const std::string& name) {
  std::string tmp = GetEnvVar("TMPDIR");
  if (tmp.empty()) tmp = "/tmp";
  const std::string base =
      StripTrailingSlash(tmp) + "/corvel-" + name + "-" + IntToStr(NowSeconds());
  for (int i = 0; i < 100; ++i) {
    const std::string dir = base + "-" + IntToStr(i);
    if (MakeDir(dir) == 0) {
      PlaceApart(dir);
      return dir;
    }
  }
  return "";
}

}  // namespace corvel

#endif  // CORVEL_BENCH_BENCH_UTIL_H_
