// Cost of one SEND: a 1 MiB file hatched into an echo with 500 downlinks
// (stored in the base, a files.bbs entry, a TIC and two flow-file lines for
// every link, then the delayed-file retry and the packing pass over every
// link). Our own time is the CPU time of this process.
// Usage: send_bench [links] [rounds]. Works in a fresh directory below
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
#include "config/echoflags.h"
#include "config/nodes.h"
#include "config/settings.h"
#include "core/log.h"
#include "core/strutil.h"
#include "files/send.h"
#include "ftn/address.h"
#include "platform/host.h"
#include "store/run_context.h"

namespace corvel {
namespace {

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

int Run(int links, int rounds) {
  const std::string work = MakeWorkDir("send-bench");
  if (work.empty()) {
    std::fprintf(stderr, "cannot create a work directory\n");
    return 1;
  }
  SetLogLevel(0);
  RunContext ctx;
  Settings& s = ctx.settings();
  SetConfigDefaults(&s);
  s.Addresses = {"2:5020/100.0"};
  s.MainAddress = "2:5020/100.0";
  s.Outbound = work + "/outbound/";
  s.TICPath = work + "/tics/";
  s.FilesPath = work + "/files/";
  s.DelayedPath = work + "/delayed/";
  s.DupeRecs = work + "/duperec/";
  s.MsgIdSeq = work + "/msgidseq";
  s.AnnounceData = work + "/corvel.ann";
  s.Domains = {{"fidonet", "fidonet", {2}}};
  s.DefaultDomain = "fidonet";
  for (const char* d : {"outbound", "tics", "files", "delayed", "duperec", "base", "src"}) {
    MakeDirs(work + "/" + d);
  }
  const std::string source = work + "/src/BENCH.ZIP";
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 2654435761u >> 13);
  WriteFileAtomic(source, data);

  // The definitions file holds at most 255 links an echo; the table in
  // memory takes any number.
  FileEcho* echo = ctx.tables.areas.Areas.Insert(
      NewFileEcho("BENCH.FILES", "Bench", work + "/base/", "", "", "", "", kEchoAnnounce, 0, 0));
  for (int i = 0; i < links; ++i) {
    NodeDef n;
    // Nodes, and every fourth link a point.
    n.Address = FormatAddress(2, 5020, static_cast<uint16_t>(1 + i / 4),
                              static_cast<uint16_t>(i % 4 == 3 ? i : 0));
    n.Password = "PW" + IntToStr(i);
    n.Flags = (i % 2 == 0 ? kNodeHold : kNodeCrash) | (i % 3 == 0 ? kNodeAdvancedTic : 0);
    ctx.tables.nodes.Insert(n);
    echo->Downlinks.push_back(FtnAddress::Parse(n.Address));
  }

  SendOptions o;
  o.Name = source;
  o.Area = "BENCH.FILES";
  o.Description = "A file for the benchmark";
  o.NoDupeCheck = true;
  ctx.log = Logger("", false);
  std::vector<double> wall_ms, cpu_ms;
  int failures = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = CpuSeconds();
    SendTotals totals;
    if (RunSend(ctx, o, &totals) != 0 || totals.Links != links) ++failures;
    cpu_ms.push_back((CpuSeconds() - cpu_start) * 1e3);
    wall_ms.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e3);
  }
  RemoveTree(work);

  std::sort(wall_ms.begin(), wall_ms.end());
  std::sort(cpu_ms.begin(), cpu_ms.end());
  std::printf("SEND of a 1 MiB file to %d links x %d rounds (%d failed)\n", links, rounds,
              failures);
  std::printf(
      "  per run: best %.1f ms, median %.1f ms wall; our own time median %.1f ms cpu "
      "(target 50 ms)\n",
      wall_ms.front(), wall_ms[wall_ms.size() / 2], cpu_ms[cpu_ms.size() / 2]);
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace corvel

int main(int argc, char** argv) {
  const int links = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  return corvel::Run(links, rounds);
}
