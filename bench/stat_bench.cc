// STAT over a large statistics file: 10,000 echoes and 500 links, all four
// reports, posted into a JAM base and into a packet, with the reset and the
// save of the file that follow. Target: at most 0.5 s per run.
//
// Usage: stat_bench [echoes] [links]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_util.h"
#include "core/log.h"
#include "core/strutil.h"
#include "platform/host.h"
#include "reports/stat.h"
#include "store/run_context.h"
#include "store/statdata.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// RunOnce replaces the first %s with the target by plain text search, not by printf. The
// STATISTICS line asks for all four reports, and each has its own header, strings and footer block
// below.
const char kTemplate[] =
    "AREAPATH ECHO %s\n"
    "ATTRIBUTES LOC\n"
    "PKTFROMADDR 2:5020/1\nPKTTOADDR 2:5020/2\nPKTAREA STATS\n"
    "SUBJECT Statistics\nSUBJECTMSGCOUNT \" (&X/&Y)\"\nMSGSIZE 16K\n"
    "STATISTICS AREASBYFILES AREASBYSIZE NODESBYFILES NODESBYSIZE\n"
    "MESSAGEHEADER\n Statistics of &E since &A &B\n;\n"
    "AREASBYFILESHEADER\n Echoes by files\n;\n"
    "AREASBYFILESSTRINGS\n &A30 &I6r &P6r &X8r &R6r &U8r\n;\n"
    "AREASBYFILESFOOTER\n &C5r echoes &F6r &G8r &H8r\n;\n"
    "AREASBYSIZEHEADER\n Echoes by size\n;\n"
    "AREASBYSIZESTRINGS\n &A24 &I12r &P6r &X12r &R6r &U10r\n;\n"
    "AREASBYSIZEFOOTER\n &C5r echoes &F12r &G12r &H10r\n;\n"
    "NODESBYFILESHEADER\n Links by files\n;\n"
    "NODESBYFILESSTRINGS\n &N30 &I6r &P6r &X8r &R6r &U8r\n;\n"
    "NODESBYFILESFOOTER\n &C5r links &F6r &G8r &H8r\n;\n"
    "NODESBYSIZEHEADER\n Links by size\n;\n"
    "NODESBYSIZESTRINGS\n &N24 &I12r &P6r &X12r &R6r &U10r\n;\n"
    "NODESBYSIZEFOOTER\n &C5r links &F12r &G12r &H10r\n;\n"
    "CONTINUINGSTRINGS\n (continued)\n;\nCONTINUEDSTRINGS\n (continues)\n;\n"
    "MESSAGEFOOTER\n--- &V &W\n * Origin: Benchmark node (&E)\n;\nCOMPLETE.\n";

// The figures depend only on the arguments, so runs can be compared with each other. This is a
// different function from corvel::MakeStatistics, which RunOnce calls to make the report.
corvel::Statistics MakeStatistics(int echoes, int links) {
  corvel::Statistics s;
  for (int i = 0; i < echoes; ++i) {
    char tag[32];
    // RunOnce builds its echo table with the same format, and the two must stay alike for the
    // statistics to belong to known echoes. Echo 7 is BENCH.AREA.00007.
    std::snprintf(tag, sizeof tag, "BENCH.AREA.%05d", i);
    corvel::AreaStat& a = corvel::FindAreaStat(s, tag);
    // The small moduli give many echoes equal counts, so the sorted reports meet plenty of ties.
    // Echo 100 gets 3 files in, 55 out and 2 dupes, with 370,371 bytes in.
    a.FilesIn = static_cast<uint32_t>(i % 97);
    a.FilesOut = static_cast<uint32_t>(i % 89) * 5;
    a.FilesDupe = static_cast<uint32_t>(i % 7);
    a.BytesIn = static_cast<int64_t>(i % 97) * 123457;
    a.BytesOut = a.BytesIn * 5;
    a.BytesDupe = static_cast<int64_t>(i % 7) * 1000;
  }
  for (int i = 0; i < links; ++i) {
    // A hundred nodes to a net keeps the addresses distinct: link 0 is 2:5000/1.0 and link 250 is
    // 2:5002/51.0.
    corvel::NodeStat& n = corvel::FindNodeStat(
        s, "2:" + std::to_string(5000 + i / 100) + "/" + std::to_string(i % 100 + 1) + ".0");
    n.FilesIn = static_cast<uint32_t>(i);
    n.FilesOut = static_cast<uint32_t>(i * 3);
    // Widened before the multiplication, because in a 32-bit int the product would overflow from
    // link 21,477 on.
    n.BytesIn = static_cast<int64_t>(i) * 99991;
    n.BytesOut = n.BytesIn * 3;
  }
  return s;
}

// One STAT run as the driver makes it: load, report, reset, save.
bool RunOnce(const std::string& dir, const std::string& areapath, int echoes, double* ms) {
  std::string text = kTemplate;
  text.replace(text.find("%s"), 2, areapath);
  if (corvel::WriteFileAtomic(dir + "/tpl/STAT.TPL", text) != 0) return false;

  corvel::RunContext ctx;
  corvel::Settings& s = ctx.settings();
  s.TemplateDir = dir + "/tpl/";
  s.StatDataPath = dir + "/corvel.stt";
  s.MsgIdSeq = dir + "/corvel.seq";
  s.Addresses = {"2:5020/1.0"};
  s.MainAddress = "2:5020/1.0";
  // A new table for every run, filled before the clock starts. The groups cycle through A, B and
  // C, the same three letters that the options below list.
  for (int i = 0; i < echoes; ++i) {
    char tag[32];
    std::snprintf(tag, sizeof tag, "BENCH.AREA.%05d", i);
    corvel::FileEcho e;
    e.Tag = tag;
    e.Group = static_cast<char>('A' + i % 3);
    ctx.tables.areas.Areas.Insert(e);
  }

  corvel::StatOptions o;
  o.groups = "ABC";
  o.reset_areas = o.reset_nodes = true;
  ctx.log = corvel::Logger("", false);
  const Clock::time_point start = Clock::now();
  // The input is read from corvel.stt but saved to after.stt, so the reset never touches the input
  // and every run starts from the same figures.
  corvel::LoadStatistics(s.StatDataPath, &ctx.statistics);
  const int code = corvel::MakeStatistics(ctx, o);
  const bool saved = corvel::SaveStatistics(dir + "/after.stt", ctx.statistics);
  *ms = Ms(start);
  // Beyond a zero code and a written file, the run must leave no area statistics in memory after
  // the reset.
  return code == 0 && saved && ctx.statistics.Areas.empty();
}

}  // namespace

int main(int argc, char** argv) {
  const int echoes = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int links = argc > 2 ? std::atoi(argv[2]) : 500;
  corvel::SetLogLevel(0);
  const std::string dir = corvel::MakeWorkDir("stat");
  // RunOnce writes its template into tpl, and the packet target names pkt, so both must exist
  // before the first run.
  if (dir.empty() || corvel::MakeDir(dir + "/tpl") != 0 || corvel::MakeDir(dir + "/pkt") != 0) {
    std::fprintf(stderr, "cannot make a work directory\n");
    return 1;
  }
  // Encoded once, outside the timing, and shared by all runs.
  const std::string data = corvel::EncodeStatistics(MakeStatistics(echoes, links));
  if (corvel::WriteFileAtomic(dir + "/corvel.stt", data) != 0) return 1;
  std::printf("STAT over %d echoes and %d links (statistics file %zu bytes)\n", echoes, links,
              data.size());

  int failed = 0;
  const struct {
    const char* name;
    std::string areapath;
  } runs[] = {{"JAM base", "JAM " + dir + "/stats"}, {"packet", "PKT " + dir + "/pkt"}};
  for (const auto& r : runs) {
    // Higher than any real time, so the first successful run replaces it. The best of three keeps
    // other load on the machine out of the figure.
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
      double ms = 0;
      if (!RunOnce(dir, r.areapath, echoes, &ms)) {
        std::fprintf(stderr, "STAT into a %s failed\n", r.name);
        // A failed run ends the attempts for this target only, and the next target is still
        // measured.
        ++failed;
        break;
      }
      if (ms < best) best = ms;
    }
    // A slow result is only printed. The exit code depends on failed runs alone.
    std::printf("  into a %-8s: %8.1f ms (best of 3; target at most 500 ms) %s\n", r.name, best,
                best <= 500 ? "ok" : "SLOW");
  }
  corvel::RemoveTree(dir);
  return failed == 0 ? 0 : 1;
}
