// The node the toss benchmarks run: an uplink, `links` downlinks of one echo
// BENCH.FILES stored below work/base/, everything else below work/.
#ifndef CORVEL_BENCH_TOSS_NODE_H_
#define CORVEL_BENCH_TOSS_NODE_H_

#include <cstdint>
#include <string>

#include "config/areas.h"
#include "config/echoflags.h"
#include "config/nodes.h"
#include "config/settings.h"
#include "core/log.h"
#include "core/strutil.h"
#include "ftn/address.h"
#include "platform/host.h"
#include "store/run_context.h"

namespace corvel {

// Call it on a fresh context before RunToss. It fills the settings, makes the directories, opens
// the log and enters the nodes and the echo, while the caller supplies the files and TICs in
// work/in/.
inline void SetUpTossNode(RunContext& ctx, const std::string& work, int links,
                          uint32_t echo_flags) {
  Settings& s = ctx.settings();
  s.Addresses = {"2:5020/1000.0"};
  s.MainAddress = "2:5020/1000.0";
  s.Inbound = {work + "/in/"};
  s.Outbound = work + "/outbound/";
  s.TICPath = work + "/tics/";
  s.FilesPath = work + "/files/";
  s.DelayedPath = work + "/delayed/";
  s.BadTicks = work + "/bad/";
  s.DupeDir = work + "/dupes/";
  s.DupeRecs = work + "/duperec/";
  s.MsgIdSeq = work + "/msgidseq";
  s.AnnounceData = work + "/corvel.ann";
  s.StatDataPath = work + "/corvel.stt";  // the run journal goes beside it
  s.DefaultDomain = "fidonet";
  s.Domains = {{"fidonet", "fidonet", {2}}};
  s.MaxDupes = 5000;
  s.KillBadTicks = false;
  s.UnpackBundles = false;
  // These names must follow the paths set above. The sequence, announcement and statistics files
  // lie directly in work and need no directory.
  for (const char* d :
       {"in", "outbound", "tics", "files", "delayed", "bad", "dupes", "duperec", "base"}) {
    MakeDirs(work + "/" + d);
  }
  OpenLogFile(work + "/corvel.log");
  SetLogLevel(1);

  NodeDef def;
  def.Address = "DEFAULT";
  def.Flags = kNodeHold | kNodeBinkley;
  ctx.tables.nodes.Insert(def);
  NodeDef uplink;
  uplink.Address = "2:5020/1.0";
  // Must equal the Pw line that toss_bench.cc writes into its TICs, which also name this node in
  // From.
  uplink.Password = "UPPASS";
  uplink.Flags = kNodeNormal | kNodeBinkley;
  ctx.tables.nodes.Insert(uplink);
  std::string downlinks;
  for (int i = 0; i < links; ++i) {
    NodeDef n;
    // Net 5021 keeps the downlinks apart from the uplink and our own node in 5020. Link 0 is node
    // 1, and the numbers stay distinct up to 65,535 links.
    n.Address = FormatAddress(2, 5021, static_cast<uint16_t>(1 + i), 0);
    n.Password = "PW" + IntToStr(i);
    n.Flags = kNodeHold | kNodeBinkley;
    ctx.tables.nodes.Insert(n);
    // The echo takes its downlinks as one text, separated by spaces.
    downlinks += n.Address + " ";
  }
  ctx.tables.areas.Areas.Insert(NewFileEcho("BENCH.FILES", "Benchmark", work + "/base/BENCH/",
                                            "2:5020/1", downlinks, "", "", echo_flags, 0, 0));
}

}  // namespace corvel

#endif  // CORVEL_BENCH_TOSS_NODE_H_
