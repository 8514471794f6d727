// Cost of AttachFileToNode per link: busy flag posted and removed, a TIC
// written into TICPATH, two lines appended to the link's flow file (made in
// the first round).
// Usage: attach_bench [links] [rounds]. Works in a fresh directory below
// $TMPDIR (or /tmp), removed afterwards.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench_util.h"
#include "config/areas.h"
#include "config/nodes.h"
#include "config/settings.h"
#include "core/strutil.h"
#include "files/deliver.h"
#include "ftn/address.h"
#include "ftn/tic.h"
#include "platform/host.h"
#include "store/run_context.h"
#include "store/serial.h"

namespace corvel {
namespace {

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

int Run(int links, int rounds) {
  const std::string work = MakeWorkDir("attach-bench");
  if (work.empty()) {
    std::fprintf(stderr, "cannot create a work directory\n");
    return 1;
  }
  RunContext ctx;
  ctx.log = Logger("", false);
  Settings& s = ctx.settings();
  s.Outbound = work + "/outbound/";
  s.TICPath = work + "/tics/";
  s.FilesPath = work + "/files/";
  s.MsgIdSeq = work + "/msgidseq";
  s.Domains = {{"fidonet", "fidonet", {2}}};
  MakeDirs(work + "/files");
  const std::string source = work + "/files/FILE.ZIP";
  WriteFileAtomic(source, std::string(4096, 'x'));

  FileEcho echo;
  echo.Tag = "BENCH.FILES";
  ctx.tables.areas.Areas.Insert(echo);
  std::vector<const NodeDef*> nodes;
  for (int i = 0; i < links; ++i) {
    NodeDef n;
    // Nodes, and every fourth link a point.
    n.Address = FormatAddress(2, 5020, static_cast<uint16_t>(1 + i / 4),
                              static_cast<uint16_t>(i % 4 == 3 ? i : 0));
    n.Flags = i % 2 == 0 ? kNodeHold : kNodeCrash;
    nodes.push_back(ctx.tables.nodes.Insert(n));
  }
  const TicRecord base = NewTic("", "BENCH.FILES", "Bench", "FILE.ZIP", "A file", "", "",
                                "2:5020/100.0", "", "2:5020/100.0", "1234ABCD", "PW", "", false);

  std::vector<double> wall_per_link, cpu_per_link;
  int failures = 0;
  // The flow files made in the first round grow in the later ones, as in a
  // working outbound; nothing is deleted until the end.
  MakeDirs(work + "/outbound");
  MakeDirs(work + "/tics");
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = CpuSeconds();
    for (const NodeDef* node : nodes) {
      TicRecord tic = CopyTic(base);
      tic.To = node->Address;
      if (AttachFileToNode(ctx, &tic, node, source) != kAttachDone) ++failures;
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    wall_per_link.push_back(wall / links * 1e6);
    cpu_per_link.push_back((CpuSeconds() - cpu_start) / links * 1e6);
  }
  RemoveTree(work);

  std::sort(wall_per_link.begin(), wall_per_link.end());
  std::sort(cpu_per_link.begin(), cpu_per_link.end());
  std::printf("AttachFileToNode, %d links x %d rounds (%d failed)\n", links, rounds, failures);
  std::printf("  per link: best %.1f us, median %.1f us wall; median %.1f us cpu\n",
              wall_per_link.front(), wall_per_link[wall_per_link.size() / 2],
              cpu_per_link[cpu_per_link.size() / 2]);
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace corvel

int main(int argc, char** argv) {
  const int links = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  return corvel::Run(links, rounds);
}
