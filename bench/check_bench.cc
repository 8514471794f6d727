// `corvel check` beside an empty toss, both as whole processes, on a hub of
// 500 links and 10,000 echoes (each with its directory) with a full set of
// templates. The runs take turns (toss, check, toss, check, ...) after one
// toss that writes the areas cache, as on a hub that tossed before; the
// medians and their ratio are printed.
//
// Usage: build/check_bench [PAIRS] [LINKS] [ECHOES] [DOWNLINKS_PER_ECHO]
//   defaults 7, 500, 10000, 20; corvel is the one beside this program.
//   KEEP=1 leaves the hub in place (its path is printed) for a profiler.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "core/strutil.h"
#include "fmgr/answer.h"
#include "ftn/address.h"
#include "platform/host.h"

namespace corvel {
namespace {

// Builds a complete hub on disk from a few counts and times two corvel commands on it as child
// processes. main reads the counts into a Shape, MakeHub turns them into directories and text
// files through MainConfig, Nodes, Areas and Templates, and Run starts corvel on the resulting
// corvel.cfg. The generators must agree on names: links are named by Link, and an echo's tag is
// also its directory name. A negative time from Run marks a failed run; it leads to exit code 1
// and no medians are printed.
struct Shape {
  int links = 500;
  int echoes = 10000;
  int per_echo = 20;
};

bool Put(const std::string& path, const std::string& text) {
  if (WriteFileAtomic(path, text) == 0) return true;
  std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return false;
}

// Puts w in front of the configured paths. The names given here must match the directories and
// files that MakeHub creates.
std::string MainConfig(const std::string& w) {
  std::string c = "Address 2:5020/1000\nAddress 2:5020/1000.1\n";
  for (const char* kv :
       {"Inbound in", "Outbound outbound", "TicPath tics", "FilesPath files", "DelayedPath delayed",
        "FlagsDir flags", "TemplateDir templates", "BadTicks bad", "DupeDir dupes",
        "DupeRecs duperec", "NetmailPath Opus netmail", "LogName corvel.log", "Nodes nodes.cfg",
        "Areas areas.cfg", "Compress compress.cfg", "KillFiles killfile.cfg",
        "AnnounceData corvel.ann", "StatDataPath corvel.stt", "MsgIdSeq corvel.seq"}) {
    const std::string line = kv;
    // Splits at the last blank, not the first, since a word may stand between keyword and path:
    // "NetmailPath Opus netmail" keeps "NetmailPath Opus " and only "netmail" gets the prefix.
    const size_t blank = line.rfind(' ');
    c += line.substr(0, blank + 1) + w + "/" + line.substr(blank + 1) + "\n";
  }
  c += "MaxDupes 5000\nKillBadTicks No\nUnpackBundles No\nLogLevel Normal\n";
  c += "Group DEFAULT\n Directory " + w + "/base\n Flags +U +A\nEndGroup\n";
  return c;
}

// Numbers 1000 nodes per net: link 0 is node 1 of net 5021, link 1234 is node 235 of net 5022.
// Nodes and Areas both call it, so each downlink of an echo has its NodeDef.
std::string Link(int i) {
  return FormatAddress(2, static_cast<uint16_t>(5021 + i / 1000),
                       static_cast<uint16_t>(1 + i % 1000), 0);
}

std::string Nodes(const Shape& s) {
  std::string t = "NodeDef DEFAULT\n Flags: +H +B\nEndNodeDef\n";
  t += "NodeDef 2:5020/1\n Password: UPPASS\n Flags: +N +B +A\n Security: 10\nEndNodeDef\n";
  for (int i = 0; i < s.links; ++i) {
    t += "NodeDef " + Link(i) + "\n SysopName: Sysop " + IntToStr(i) + "\n Password: PW" +
         IntToStr(i) + "\n Groups: A\n Flags: +H +B +O\n";
    // One link in ten, 50 of the default 500, also gets packing settings, so that the
    // configuration holds both kinds of link.
    if (i % 10 == 0) t += " PackType: TIC\n Archiver: ZIP\n PackExtension: Corvel\n";
    t += " Security: 5\nEndNodeDef\n;\n";
  }
  return t + "Complete.\n";
}

std::string Areas(const Shape& s, const std::string& w) {
  std::string t;
  // An estimate that spares regrowing a large string: 300 bytes per echo and 20 per downlink make
  // 7,000,000 bytes for the default shape.
  t.reserve(static_cast<size_t>(s.echoes) * (300 + 20 * s.per_echo));
  for (int e = 0; e < s.echoes; ++e) {
    // An int prints as at most 11 characters; with ECHO and the terminating zero that just fills
    // 16 bytes.
    char tag[16];
    std::snprintf(tag, sizeof tag, "ECHO%05d", e);
    t += std::string("FileEcho ") + tag + "\n Directory " + w + "/base/" + tag +
         "\n Description Echo " + tag + "\n Uplinks 2:5020/1\n Downlinks";
    for (int k = 0; k < s.per_echo; ++k) {
      // With 500 links, echo 1 gets links 7, 20, 33 and so on. As 13 and 500 share no factor, the
      // 20 downlinks of an echo all differ; a link count divisible by 13 would repeat after links
      // / 13 steps.
      t += " " + Link((e * 7 + k * 13) % s.links);
      // Breaks the list after ten addresses, but only if more follow: 20 downlinks break once, at
      // k = 9, and not at k = 19, which would leave an empty Downlinks line.
      if (k % 10 == 9 && k + 1 < s.per_echo) t += "\n Downlinks";
    }
    t += "\n Group A\n Flags +U +A\n ReceiveSecurity 0\n PostSecurity 10\nEndFileEcho\n\n";
  }
  return t;
}

bool Templates(const std::string& dir) {
  const std::string announce =
      "AREAPATH ECHO TEXT " + dir +
      "/../announce.txt\nFROMNAME Hub\nSUBJECT New files\n"
      "MESSAGEHEADER\nNew files at &E, &D &I\n;\nAREAHEADER\nArea &A: &F\n;\n"
      "FILESTRINGS\n&N20 &S10r &K\n;\nLONGFILESTRING\n                                 &K\n"
      "MAGICSTRINGS\n  magic &M\n;\nORIGINSTRINGS\n  from &O\n;\nREPLACESTRINGS\n  replaces &R\n;\n"
      "AREAFOOTER\n&C files, &S bytes\n;\nCREATESTRINGS\n&N created by &A\n;\n"
      "MESSAGEFOOTER\n&C files, &S bytes, &V &W\n;\nCOMPLETE.\n";
  const std::string stat =
      "AREAPATH NET OPUS " + dir +
      "/../netmail\nTONAME Sysop\nTOADDR 2:5020/1000\n"
      "STATISTICS AREASBYFILES NODESBYFILES\nMESSAGEHEADER\nStatistics since &A &B\n;\n"
      "AREASBYFILESHEADER\nAreas\n;\nAREASBYFILESSTRINGS\n&A30 &I8r &P6r &X8r &R6r &U5r\n;\n"
      "AREASBYFILESFOOTER\n&C areas, &F in, &G out\n;\n"
      "NODESBYFILESHEADER\nLinks\n;\nNODESBYFILESSTRINGS\n&N20 &I8r &P6r &X8r &R6r &U5r\n;\n"
      "NODESBYFILESFOOTER\n&C links\n;\nMESSAGEFOOTER\n&V &W\n";
  std::string answer = "Hello &T,\r\nEndHeader\r\n";
  // Takes the keywords from AnswerKeywords, so the template has a section for each of them without
  // a second list to maintain here.
  for (const std::string& k : AnswerKeywords()) answer += k + "\r\n  done: " + k + "\r\n";
  answer += "BeginFooter\r\n-- &F\r\n";
  const std::string message = "SUBJECT Your echoes\nHello &T (&E), archiver &A, packers &B.\n";
  bool ok = Put(dir + "/annfile.tpl", announce) && Put(dir + "/annarea.tpl", announce) &&
            Put(dir + "/stat.tpl", stat) && Put(dir + "/fmgransw.tpl", answer);
  for (const char* name : {"notify.tpl", "help.tpl", "unknown.tpl", "pwdviol.tpl", "list.tpl",
                           "query.tpl", "avail.tpl", "unlinked.tpl"}) {
    // Once one Put has failed, ok stays false and the remaining files are not tried.
    ok = ok && Put(dir + "/" + name, message);
  }
  return ok;
}

// Stops at the first step that fails. The base directory has to come before the echo directories
// in it, and the permissions can only be set once Put has created the two files.
bool MakeHub(const std::string& w, const Shape& s) {
  for (const char* d : {"in", "outbound", "tics", "files", "delayed", "flags", "templates", "bad",
                        "dupes", "duperec", "netmail", "base"}) {
    if (MakeDirs(w + "/" + d) != 0) return false;
  }
  for (int e = 0; e < s.echoes; ++e) {
    char tag[16];
    // The same format as in Areas, whose Directory lines point to these directories.
    std::snprintf(tag, sizeof tag, "ECHO%05d", e);
    if (MakeDir(w + "/base/" + tag) != 0) return false;
  }
  return Put(w + "/corvel.cfg", MainConfig(w)) && Put(w + "/nodes.cfg", Nodes(s)) &&
         Put(w + "/areas.cfg", Areas(s, w)) &&
         Put(w + "/compress.cfg",
             "Archiver ZIP\n Extension zip\n Ident 0,504B0304\n LNX Add zip -j -q %A %F\n"
             " LNX Extract unzip -o -qq %A %F -d %P\nEnd\n") &&
         Put(w + "/killfile.cfg", "KillFile: *.EXE\nKillFile: *.SCR\n") &&
         Templates(w + "/templates") && LimitPermissions(w + "/nodes.cfg", 0640) == 0 &&
         LimitPermissions(w + "/areas.cfg", 0640) == 0;
}

// Milliseconds of one run of corvel with args; -1 when it failed.
double Run(const std::string& corvel, const std::string& cfg, const std::vector<std::string>& args,
           int want) {
  std::vector<std::string> argv = {corvel, "-C" + cfg};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto t0 = std::chrono::steady_clock::now();
  int code = -1;
  // An unexpected exit code counts as a failure just like a failed start, so the time of a run
  // that ended early never enters the figures.
  if (RunProgram(argv, true, &code) != 0 || code != want) {
    std::fprintf(stderr, "corvel %s ended with %d\n", args[0].c_str(), code);
    return -1;
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Sorts its own copy, so the caller keeps the order of the runs. Seven values give v[3]; four give
// the mean of v[1] and v[2].
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace
}  // namespace corvel

int main(int argc, char** argv) {
  using namespace corvel;
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 7;
  Shape s;
  if (argc > 2) s.links = std::atoi(argv[2]);
  if (argc > 3) s.echoes = std::atoi(argv[3]);
  if (argc > 4) s.per_echo = std::atoi(argv[4]);
  const std::string corvel = ProgramDir() + "corvel";
  const std::string w = MakeWorkDir("check-bench");
  if (w.empty() || !MakeHub(w, s)) return 1;
  const std::string cfg = w + "/corvel.cfg";
  std::printf("hub: %d links, %d echoes with %d downlinks each, areas.cfg %lld bytes\n", s.links,
              s.echoes, s.per_echo, static_cast<long long>([&] {
                DirEntry e;
                // A size that cannot be read is printed as 0 and does not stop the benchmark.
                return StatPath(w + "/areas.cfg", &e) ? e.size : 0;
              }()));
  int rc = 0;
  std::vector<double> toss, check;
  // The first toss writes the areas cache, as on a hub that tossed before.
  if (Run(corvel, cfg, {"toss", "-Q"}, 0) < 0) rc = 1;
  for (int i = 0; i < pairs && rc == 0; ++i) {
    const double t = Run(corvel, cfg, {"toss", "-Q"}, 0);
    const double c = Run(corvel, cfg, {"check", "-Q"}, 0);
    // The -1 of a failed run is still pushed below, but rc ends the loop and suppresses the
    // medians, so it is never averaged.
    if (t < 0 || c < 0) rc = 1;
    toss.push_back(t);
    check.push_back(c);
  }
  if (rc == 0) {
    const double mt = Median(toss), mc = Median(check);
    std::printf("empty toss: %8.1f ms (median of %d)\n", mt, pairs);
    std::printf("check:      %8.1f ms (median of %d)\n", mc, pairs);
    // Above 1 means that check takes longer: 60 ms against 40 ms prints 1.50.
    std::printf("ratio check / empty toss: %.2f\n", mc / mt);
  }
  // Reached after failed runs too, so KEEP=1 also preserves a hub on which corvel failed.
  if (GetEnvVar("KEEP") == "1") {
    std::printf("hub kept in %s\n", w.c_str());
  } else {
    RemoveTree(w);
  }
  return rc;
}
