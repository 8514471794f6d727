// Outbound packing for many links: each link (PACKTYPE TIC, zip) has its
// TICs queued in its flow file; one ArchiveNewFiles packs them all. Reports
// the archiver runs, the wall time, and the processor time of our own
// process apart from that of the archivers it started.
// Usage: pack_bench [links] [tics per link]. Works in a fresh directory below
// $TMPDIR (or /tmp), removed afterwards. Needs zip along PATH.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "config/archivers.h"
#include "config/areas.h"
#include "config/nodes.h"
#include "core/format.h"
#include "core/strutil.h"
#include "files/pack.h"
#include "ftn/outbound.h"
#include "platform/host.h"

namespace corvel {
namespace {

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// User plus system time of who (RUSAGE_SELF or RUSAGE_CHILDREN).
double CpuSeconds(int who) {
  // RUSAGE_CHILDREN counts only children that have ended and been waited for, so an archiver still
  // running would not show up in the figure.
  rusage u{};
  ::getrusage(who, &u);
  return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

int Run(int links, int tics) {
  // Tested before the work directory is made, so this return has nothing to remove.
  if (FindProgram("zip").empty()) {
    std::fprintf(stderr, "zip is not installed\n");
    return 1;
  }
  const std::string work = MakeWorkDir("pack-bench");
  if (work.empty()) {
    std::fprintf(stderr, "cannot create a work directory\n");
    return 1;
  }
  PackSettings settings;
  settings.MainAddress = "2:5020/1000.0";
  settings.Layout.Outbound = work + "/outbound/";
  settings.Layout.DefaultDomain = "fidonet";
  settings.Layout.Domains = {{"fidonet", "fidonet", {2}}};
  settings.TICPath = work + "/tics/";
  settings.FilesPath = work + "/files/";
  MakeDirs(work + "/outbound/fidonet");
  MakeDirs(work + "/tics");
  MakeDirs(work + "/files");
  const std::string file = work + "/files/FILE.ZIP";
  WriteFileAtomic(file, std::string(4096, 'x'));

  ArchiverDef zip;
  zip.Name = "ZIP";
  // -j stores the files without their directories, and -q keeps zip from printing between the
  // figures.
  zip.Add[kOsLnx] = "zip -j -q %A %F";
  const std::vector<ArchiverDef> archivers = {zip};
  NodeTable nodes;
  const std::string tic_text =
      "Area BENCH.FILES\r\nOrigin 2:5020/1\r\nFrom 2:5020/1000\r\nFile FILE.ZIP\r\n"
      "Desc A file of the benchmark\r\nCrc 12345678\r\nPath 2:5020/1 1700000000\r\n"
      "Seenby 2:5020/1\r\nPw SECRET\r\n";
  // Runs on across the links, since all TICs share one directory. With 200 per link, the second
  // link starts at 201, which is cv0000c9.tic.
  int serial = 0;
  for (int i = 0; i < links; ++i) {
    NodeDef n;
    n.Address = "2:5020/" + IntToStr(i + 1) + ".0";
    // The hold flag has to agree with the 'H' passed to FlowFileName below, which names the flow
    // file that holds this link's queue.
    n.Flags = kNodeHold | kNodeBinkley;
    n.PackType = kPackTic;
    n.Archiver = "ZIP";
    n.PackExtension = "CV#";
    std::string flow;
    for (int t = 0; t < tics; ++t) {
      const std::string tic = work + "/tics/" + Format("cv%06x.tic", {++serial});
      WriteFileAtomic(tic, tic_text + "To " + n.Address + "\r\n");
      // All entries name the same FILE.ZIP, while each TIC belongs to one link and carries the ^
      // prefix that marks it for deletion after sending.
      flow += file + "\r\n^" + tic + "\r\n";
    }
    // Written once all TICs of the link exist. Zone 2 is that of the addresses built above.
    WriteFileAtomic(work + "/outbound/" + ZoneOutboundDir(settings.Layout, 2) + "/" +
                        FlowFileName(n.Address, 'H'),
                    flow);
    nodes.Insert(n);
  }
  TAreasCollection areas;

  // The usage counters run from the start of the process, so they are read before and after, and
  // the difference leaves out the setup.
  const double self0 = CpuSeconds(RUSAGE_SELF);
  const double children0 = CpuSeconds(RUSAGE_CHILDREN);
  const auto start = std::chrono::steady_clock::now();
  PackCounters counters;
  {
    // The inner block ends both objects before the clocks are read, so work done in their
    // destructors is measured too. The batch refers to outbound and, being declared second, is
    // destroyed first. counters lives outside because it is printed later.
    Outbound outbound;
    OutboundBatch batch(outbound);
    counters = ArchiveNewFiles(settings, nodes, areas, archivers, outbound, Logger("", false));
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double self = CpuSeconds(RUSAGE_SELF) - self0;
  const double children = CpuSeconds(RUSAGE_CHILDREN) - children0;

  // Listed before RemoveTree empties the directory. A TIC that is still here was not packed away,
  // and makes the exit code 1 even when no failure was counted.
  std::vector<DirEntry> left;
  ListDir(work + "/tics", &left);
  std::printf("ArchiveNewFiles, %d links x %d TICs (PACKTYPE TIC, zip)\n", links, tics);
  std::printf("  links packed %d, archiver runs %d, failures %d, TICs left %zu\n",
              counters.links_packed, counters.archiver_runs, counters.failures, left.size());
  std::printf("  wall %.2f s; cpu: ours %.3f s (%.1f%% of wall), archivers %.2f s\n", wall, self,
              100.0 * self / wall, children);
  // Without any archiver run the line shows 0 instead of dividing by zero. As an example, 0.05 s
  // over 50 runs is 1000 us each.
  std::printf("  ours per archiver run %.0f us cpu\n",
              counters.archiver_runs > 0 ? 1e6 * self / counters.archiver_runs : 0.0);
  RemoveTree(work);
  return counters.failures == 0 && left.empty() ? 0 : 1;
}

}  // namespace
}  // namespace corvel

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, and max raises that and negative values to 1, so
  // at least one link with one TIC is packed.
  const int links = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const int tics = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  return corvel::Run(links, tics);
}
