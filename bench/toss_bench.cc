// The whole toss: N received files with their TICs, stored in one echo and
// sent to M downlinks (a TIC and a flow file line for each), with dupe
// checking, the file list and a log file at level Normal.
// Usage: toss_bench [files size_kib links]; without arguments the matrix of
// 200 x 1 MiB and 2000 x 10 KiB to 1, 10 and 50 links. Works in a fresh
// directory below $TMPDIR (or /tmp), removed afterwards unless KEEP is set.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "config/areas.h"
#include "config/echoflags.h"
#include "config/killfile.h"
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
#include "store/statdata.h"
#include "toss_node.h"

namespace corvel {
namespace {

bool WriteFile(const std::string& path, const std::string& data) {
  File f;
  return f.Open(path, File::kWrite) == 0 && f.Write(data) == 0 && f.Close() == 0;
}

size_t CountFiles(const std::string& dir) {
  std::vector<DirEntry> entries;
  ListDir(dir, &entries);
  return entries.size();
}

struct Result {
  double seconds = 0;
  TossTotals totals;
  size_t tics = 0;
};

// One toss of files x size bytes to links downlinks.
bool RunOnce(int files, size_t size, int links, Result* result) {
  const std::string work = MakeWorkDir("toss-bench");
  if (work.empty()) {
    std::fprintf(stderr, "cannot create a work directory\n");
    return false;
  }
  RunContext ctx;
  SetUpTossNode(ctx, work, links, kEchoDupeCheck);

  // The inbound: distinct contents, each with its TIC.
  std::string data(size, 'x');
  for (int i = 0; i < files; ++i) {
    const std::string name = Format("F%07d.ZIP", {i});
    for (size_t k = 0; k < 16 && k < data.size(); ++k) data[k] = name[k % name.size()];
    if (data.size() >= 8) data.replace(data.size() - 8, 8, Format("%08x", {i}));
    const uint32_t crc = Crc32Of(data.data(), data.size());
    const std::string tic =
        "Area BENCH.FILES\r\nOrigin 2:5020/1\r\nFrom 2:5020/1\r\nTo "
        "2:5020/1000\r\nFile " +
        name + "\r\nDesc Benchmark file " + IntToStr(i) + "\r\nCrc " + Format("%08X", {crc}) +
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
  options.NoTicSort = true;  // the names are in order already
  const auto start = std::chrono::steady_clock::now();
  RunToss(ctx, options, &result->totals);
  result->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result->tics = CountFiles(work + "/tics");
  CloseLogFile();
  if (GetEnvVar("KEEP").empty()) RemoveTree(work);
  return true;
}

bool Report(int files, size_t size_kib, int links) {
  Result r;
  if (!RunOnce(files, size_kib * 1024, links, &r)) return false;
  const double mib = static_cast<double>(files) * static_cast<double>(size_kib) / 1024.0;
  std::printf(
      "%5d files x %5zu KiB to %2d links: %7.2f s wall, %8.1f files/s, %7.1f MiB/s, "
      "%6zu TICs (%.1f us each)\n",
      files, size_kib, links, r.seconds, files / r.seconds, mib / r.seconds, r.tics,
      r.tics > 0 ? r.seconds / static_cast<double>(r.tics) * 1e6 : 0.0);
  const bool complete = r.totals.Stored == files && r.totals.Bad == 0 &&
                        r.tics == static_cast<size_t>(files) * static_cast<size_t>(links);
  if (!complete) {
    std::printf("  incomplete: stored %d, bad %d, %zu TICs\n", r.totals.Stored, r.totals.Bad,
                r.tics);
  }
  return complete;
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
  bool ok = true;
  for (const int links : {1, 10, 50}) {
    ok = corvel::Report(200, 1024, links) && ok;
    ok = corvel::Report(2000, 10, links) && ok;
  }
  return ok ? 0 : 1;
}
