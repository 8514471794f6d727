// The toss of N received files into one echo with a file base, sent to M
// Binkley-style links, with and without UseHardLinks: how long it takes and
// how many bytes the outbound store (FilesPath) holds in files of its own
// (names that are hard links to the stored files hold none).
// Usage: hardlink_bench [files size_kib links]; without arguments
// 200 x 1 MiB to 50 links. Works below $TMPDIR (or /tmp), removed afterwards
// unless KEEP is set.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "config/areas.h"
#include "config/echoflags.h"
#include "config/nodes.h"
#include "config/settings.h"
#include "core/crc32.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strutil.h"
#include "files/toss.h"
#include "ftn/address.h"
#include "platform/host.h"
#include "store/run_context.h"
#include "toss_node.h"

namespace corvel {
namespace {

bool WriteFile(const std::string& path, const std::string& data) {
  File f;
  return f.Open(path, File::kWrite) == 0 && f.Write(data) == 0 && f.Close() == 0;
}

// Files below dir and the bytes of those that are the only name of their
// contents.
void StoreUse(const std::string& dir, size_t* files, uint64_t* own_bytes) {
  std::vector<DirEntry> entries;
  ListDir(dir, &entries);
  for (const DirEntry& e : entries) {
    if (e.is_dir) {
      StoreUse(dir + e.name + "/", files, own_bytes);
      continue;
    }
    ++*files;
    if (e.links == 1) *own_bytes += e.size;
  }
}

struct Result {
  double seconds = 0;
  TossTotals totals;
  size_t store_files = 0;
  uint64_t store_own_bytes = 0;
};

bool RunOnce(int files, size_t size, int links, bool hard_links, Result* result) {
  const std::string work = MakeWorkDir("hardlink-bench");
  if (work.empty()) {
    std::fprintf(stderr, "cannot create a work directory\n");
    return false;
  }
  RunContext ctx;
  SetUpTossNode(ctx, work, links, 0);
  ctx.settings().UseHardLinks = hard_links;

  std::string data(size, 'x');
  for (int i = 0; i < files; ++i) {
    const std::string name = Format("F%07d.ZIP", {i});
    for (size_t k = 0; k < 16 && k < data.size(); ++k) data[k] = name[k % name.size()];
    if (data.size() >= 8) data.replace(data.size() - 8, 8, Format("%08x", {i}));
    const uint32_t crc = Crc32Of(data.data(), data.size());
    const std::string tic =
        "Area BENCH.FILES\r\nOrigin 2:5020/1\r\nFrom 2:5020/1\r\nTo 2:5020/1000\r\nFile " + name +
        "\r\nDesc Benchmark file\r\nCrc " + Format("%08X", {crc}) +
        "\r\nPath 2:5020/1 1700000000\r\nSeenby 2:5020/1\r\nPw UPPASS\r\n";
    if (!WriteFile(work + "/in/" + name, data) ||
        !WriteFile(work + "/in/" + Format("%08x.tic", {i}), tic)) {
      std::fprintf(stderr, "cannot write the inbound\n");
      RemoveTree(work);
      return false;
    }
  }

  TossOptions options;
  ctx.log = Logger("", false);
  options.NoTicSort = true;
  const auto start = std::chrono::steady_clock::now();
  RunToss(ctx, options, &result->totals);
  result->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  StoreUse(work + "/files/", &result->store_files, &result->store_own_bytes);
  CloseLogFile();
  if (GetEnvVar("KEEP").empty()) RemoveTree(work);
  return true;
}

bool Report(int files, size_t size_kib, int links) {
  bool ok = true;
  for (const bool hard : {false, true}) {
    Result r;
    if (!RunOnce(files, size_kib * 1024, links, hard, &r)) return false;
    std::printf(
        "%4d files x %5zu KiB to %2d links, UseHardLinks %-3s: %7.2f s wall, %7.1f files/s, "
        "store %4zu files, %8.1f MiB of its own\n",
        files, size_kib, links, hard ? "Yes" : "No", r.seconds, files / r.seconds, r.store_files,
        static_cast<double>(r.store_own_bytes) / (1024.0 * 1024.0));
    if (r.totals.Stored != files || r.totals.Bad != 0) {
      std::printf("  incomplete: stored %d, bad %d\n", r.totals.Stored, r.totals.Bad);
      ok = false;
    }
  }
  return ok;
}

}  // namespace
}  // namespace corvel

int main(int argc, char** argv) {
  if (argc == 4) {
    return corvel::Report(std::atoi(argv[1]), static_cast<size_t>(std::atoi(argv[2])),
                          std::atoi(argv[3]))
               ? 0
               : 1;
  }
  return corvel::Report(200, 1024, 50) ? 0 : 1;
}
