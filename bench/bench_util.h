// Scratch directories of the benchmarks.
#ifndef CORVEL_BENCH_BENCH_UTIL_H_
#define CORVEL_BENCH_BENCH_UTIL_H_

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

// A fresh directory "<TMPDIR or /tmp>/corvel-<name>-<time>-<n>"; "" if none.
inline std::string MakeWorkDir(const std::string& name) {
  std::string tmp = GetEnvVar("TMPDIR");
  if (tmp.empty()) tmp = "/tmp";
  const std::string base =
      StripTrailingSlash(tmp) + "/corvel-" + name + "-" + IntToStr(NowSeconds());
  for (int i = 0; i < 100; ++i) {
    const std::string dir = base + "-" + IntToStr(i);
    if (MakeDir(dir) == 0) return dir;
  }
  return "";
}

}  // namespace corvel

#endif  // CORVEL_BENCH_BENCH_UTIL_H_
