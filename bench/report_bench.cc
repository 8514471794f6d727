// REPORT of many announced files: 10,000 files in 500 echoes (a third of
// them with a long description of three lines), announced into a new JAM
// base and into a packet. Each report runs in a fresh process of this
// program, which prints its wall time and its peak resident set size.
//
// Usage: report_bench [files] [echoes]. Works in a fresh directory below
// $TMPDIR (or /tmp), removed afterwards. Targets: 1 s and 64 MiB each.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "config/areas.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strutil.h"
#include "platform/host.h"
#include "reports/announce.h"
#include "store/anndata.h"
#include "store/serial.h"

namespace corvel {
namespace {

using Clock = std::chrono::steady_clock;

// Both templates share this body. Prepare puts the lines that choose the JAM base or the packet in
// front of it, so the two reports format the same text.
const char* const kTemplateBody =
    "FROMNAME Corvelline\n"
    "TONAME All\n"
    "SUBJECT New files\n"
    "SUBJECTMSGCOUNT \" (&X/&Y)\"\n"
    "LONGFILESTRING\n"
    "                      &K56\n"
    "MESSAGEHEADER\n"
    "Hello &T, new files at &E on &D &I\n"
    ";\n"
    "AREAHEADER\n"
    "Area &A - &F\n"
    ";\n"
    "FILESTRINGS\n"
    "&N12 &S8r &K56\n"
    ";\n"
    "MAGICSTRINGS\n"
    "                      Magic: &M\n"
    ";\n"
    "ORIGINSTRINGS\n"
    "                      Origin: &O\n"
    ";\n"
    "AREAFOOTER\n"
    "&C file(s), &S bytes\n"
    ";\n"
    "MESSAGEFOOTER\n"
    "Total &C file(s), &S bytes\n"
    "--- &V &W\n"
    " * Origin: Benchmark node (&E)\n"
    ";\n"
    "CONTINUINGSTRINGS\n"
    "(continued)\n"
    ";\n"
    "CONTINUEDSTRINGS\n"
    "(to be continued)\n"
    ";\n"
    "COMPLETE.\n";

std::string EchoTag(int i) { return Format("BENCH.AREA.%03d", {i}); }

// The data file, the echo table and the two templates in work.
bool Prepare(const std::string& work, int files, int echoes) {
  // The explicit length keeps the final zero byte, at which a constructor taking only the C string
  // would stop.
  std::string data("\x02\x0E\x39\x00", 4);
  for (int i = 0; i < files; ++i) {
    AnnounceRecord r;
    r.Kind = kAnnounceFile;
    // Deals the files out in turn: with 10,000 files and 500 echoes each echo gets 20, and
    // neighbouring records lie in different echoes unless there is only one.
    r.AreaTag = EchoTag(i % echoes);
    r.FileName = Format("F%07d.ZIP", {i});
    r.Size = static_cast<uint32_t>(1000 + i);
    r.Desc = "Benchmark file number " + IntToStr(i) +
             " with a description that wraps over two lines of the report";
    // Files 0, 3, 6 and so on, 3,334 of the default 10,000. The lines inside the text end in a
    // bare carriage return.
    if (i % 3 == 0) {
      r.LongDesc = "First line of the long description of file " + IntToStr(i) +
                   "\rSecond line, a little longer than the first one, so that it wraps\r"
                   "Third line\r";
    }
    // Chosen independently of the long description, so file 15 has both, file 5 only this and file
    // 3 only the long text.
    if (i % 5 == 0) r.Magic = Format("MAGIC%d", {i});
    r.Origin = "2:5020/1.0";
    data += EncodeAnnounceRecord(r);
  }
  std::string areas;
  for (int i = 0; i < echoes; ++i) {
    areas += "FileEcho " + EchoTag(i) + "\n Description Benchmark echo " + IntToStr(i) +
             "\nEndFileEcho\n";
  }
  MakeDirs(work + "/tpl");
  MakeDirs(work + "/pkt");
  MakeDirs(work + "/jam");
  // Each write returns 0 on success and the chain stops at the first failure, so Run starts no
  // report on a partial set of inputs.
  return WriteFileAtomic(work + "/corvel.ann", data) == 0 &&
         WriteFileAtomic(work + "/areas.cfg", areas) == 0 &&
         WriteFileAtomic(work + "/tpl/jam.tpl", "AREAPATH ECHO JAM " + work +
                                                    "/jam/announce\nATTRIBUTES LOC\n" +
                                                    kTemplateBody) == 0 &&
         WriteFileAtomic(work + "/tpl/pkt.tpl",
                         "AREAPATH ECHO PKT " + work +
                             "/pkt\nPKTFROMADDR 2:5020/1000\nPKTTOADDR 2:5020/1\n"
                             "PKTAREA FILE.ANNOUNCE\nPKTPASSWORD SECRET\n" +
                             kTemplateBody) == 0;
}

// One report, in this process: loads the echo table, then announces.
int Child(const std::string& work, const std::string& kind) {
  // The process was started afresh and knows only its two arguments, so it builds its settings
  // again. The kind "jam" selects jam.tpl and corvel.ann.jam.
  Settings s;
  SetConfigDefaults(&s);
  s.TemplateDir = work + "/tpl/";
  s.AnnFileTemplate = kind + ".tpl";
  s.AnnounceData = work + "/corvel.ann." + kind;
  s.MsgIdSeq = work + "/corvel.seq";
  s.MainAddress = "2:5020/1000.0";
  AreaConfig areas;
  ConfigError err;
  // Loaded before the clock starts, so the time covers Announce alone, while the peak memory still
  // includes this table.
  if (!LoadAreas(work + "/areas.cfg", s, &areas, &err)) {
    std::fprintf(stderr, "areas: %s\n", err.message.c_str());
    return 1;
  }
  SerialState serials;
  AnnounceSetup setup(s, areas.Areas, serials);
  setup.log = Logger("", false);
  const Clock::time_point start = Clock::now();
  const AnnounceResult result = Announce(setup, AnnounceKind::kFiles);
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  // Linux reports ru_maxrss in KiB, so 65,536 becomes 64.0 MiB. It is the peak of the whole
  // process, not of Announce alone.
  const double mib = static_cast<double>(u.ru_maxrss) / 1024.0;
  std::printf("%-4s report: %6.3f s, peak RSS %6.1f MiB%s\n", kind.c_str(), secs, mib,
              result == AnnounceResult::kPosted ? "" : "  (NOT POSTED)");
  // Success needs a posted report and a data file that is gone afterwards, which is why every
  // child works on a copy of its own.
  return result == AnnounceResult::kPosted && !PathExists(s.AnnounceData) ? 0 : 1;
}

// Runs this program again for one report, so that its memory is its own.
int RunChild(const std::string& work, const std::string& kind) {
  std::string data;
  // Both reports need the same records, and a child's run is expected to consume its file, so
  // corvel.ann itself stays untouched as the master.
  if (!ReadWholeFile(work + "/corvel.ann", &data) ||
      WriteFileAtomic(work + "/corvel.ann." + kind, data) != 0) {
    return 1;
  }
  // Linux keeps the peak resident size across exec, so the copy is given up before the fork, or it
  // could count towards the child's figure. clear() alone would keep the capacity.
  data.clear();
  data.shrink_to_fit();
  // The child writes to the same output. When that is a file or a pipe, the text still buffered
  // here would otherwise appear after the child's line.
  std::fflush(stdout);
  const pid_t pid = ::fork();
  // execl returns only on failure. _exit then ends the child without running the parent's exit
  // handlers or flushing its copied buffers, and 127 reaches the parent as a failure.
  if (pid == 0) {
    ::execl("/proc/self/exe", "report_bench", "--child", work.c_str(), kind.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code and counts as 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int Run(int files, int echoes) {
  const std::string work = MakeWorkDir("report-bench");
  if (work.empty()) {
    std::fprintf(stderr, "cannot create a work directory\n");
    return 1;
  }
  // Stays 1 when Prepare fails, so the work directory is still removed and the failure reaches
  // main.
  int rc = 1;
  if (Prepare(work, files, echoes)) {
    std::printf("%d announced files in %d echoes\n", files, echoes);
    // The bitwise operator runs both children even if one fails, where || would stop at the first
    // failure. The result is 0 only if both return 0.
    rc = RunChild(work, "jam") | RunChild(work, "pkt");
    DirEntry jdt, pkt;
    StatPath(work + "/jam/announce.jdt", &jdt);
    std::vector<DirEntry> pkts;
    ListDir(work + "/pkt", &pkts);
    std::printf("JAM text %lld bytes; %zu packet(s) of %lld bytes\n",
                static_cast<long long>(jdt.size), pkts.size(),
                pkts.empty() ? 0LL : static_cast<long long>(pkts[0].size));
  }
  RemoveTree(work);
  return rc;
}

}  // namespace
}  // namespace corvel

int main(int argc, char** argv) {
  // Tested before the numbers are read, since RunChild passes exactly these three arguments after
  // the program name.
  if (argc == 4 && std::string(argv[1]) == "--child") return corvel::Child(argv[2], argv[3]);
  const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int echoes = argc > 2 ? std::atoi(argv[2]) : 500;
  // atoi gives 0 for text that is no number, so such arguments end here too. Zero echoes would
  // make Prepare divide by zero in i % echoes.
  if (files <= 0 || echoes <= 0) {
    std::fprintf(stderr, "usage: report_bench [files] [echoes]\n");
    return 2;
  }
  return corvel::Run(files, echoes);
}
