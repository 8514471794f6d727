// Loading and saving a large file echo table: 10,000 echoes with 50 links
// each, read from the text and from the cache, and the save after one change.
//
// Usage: areas_bench [echoes] [links]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/areas.h"
#include "config/settings.h"
#include "core/log.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// One tenth of the links, rounded down, go on a single Uplinks line and the rest on Downlinks
// lines of up to ten. With 50 links, up is 5 and the second loop starts lines at 5, 15, 25, 35 and
// 45, the last holding only 45 to 49. Below ten links the Uplinks line carries no address.
std::string MakeText(int echoes, int links) {
  std::string text = "; Generated file echo definitions\r\n\r\n";
  for (int i = 0; i < echoes; ++i) {
    char tag[32];
    std::snprintf(tag, sizeof tag, "BENCH.AREA.%05d", i);
    text += "FileEcho " + std::string(tag) + "\r\n";
    text += " Directory /srv/files/bench/" + std::to_string(i) + "\r\n";
    text += " Description Benchmark echo number " + std::to_string(i) + "\r\n";
    int up = links / 10;
    text += " Uplinks";
    for (int k = 0; k < up; ++k)
      text += " 2:50" + std::to_string(k % 90 + 10) + "/" + std::to_string(k + 1);
    text += "\r\n";
    for (int k = up; k < links; k += 10) {
      text += " Downlinks";
      for (int j = k; j < links && j < k + 10; ++j) {
        // The point number i % 7 makes neighbouring echoes differ in their downlinks: link 5 is
        // 2:5005/105.0 in echo 0 and 2:5005/105.1 in echo 1, and echo 7 repeats the list of echo
        // 0.
        text += " 2:" + std::to_string(5000 + j % 50) + "/" + std::to_string(100 + j) + "." +
                std::to_string(i % 7);
      }
      text += "\r\n";
    }
    text += " Group A\r\n Flags +A +U\r\n ReceiveSecurity 1\r\n PostSecurity 2\r\nEndFileEcho\r\n";
  }
  return text;
}

bool Load(const std::string& path, corvel::AreaConfig* cfg) {
  corvel::ConfigError err;
  const corvel::Settings settings;
  if (!corvel::LoadAreas(path, settings, cfg, &err)) {
    std::fprintf(stderr, "load failed: %s %s\n", err.file.c_str(), err.message.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvel;
  const int echoes = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int links = argc > 2 ? std::atoi(argv[2]) : 50;
  SetLogLevel(0);

  const std::string dir = "/tmp/corvel-areas-bench-" + IntToStr(NowSeconds());
  if (MakeDirs(dir) != 0) {
    std::fprintf(stderr, "cannot create %s\n", dir.c_str());
    return 1;
  }
  const std::string path = dir + "/areas.cfg";
  const std::string text = MakeText(echoes, links);
  if (WriteFileAtomic(path, text) != 0) return 1;
  std::printf("%d echoes, %d links each, text %zu bytes\n", echoes, links, text.size());

  // rc stays 1 until the last step has succeeded. A break from a failed step still reaches the
  // removal code below the loop, which a return would skip.
  int rc = 1;
  do {
    AreaConfig parsed;
    auto t0 = Clock::now();
    if (!Load(path, &parsed)) break;
    double text_ms = Ms(t0);

    t0 = Clock::now();
    if (!SaveAreas(parsed, path)) break;  // unchanged: writes the missing cache only
    double cache_write_ms = Ms(t0);

    AreaConfig cached;
    t0 = Clock::now();
    if (!Load(path, &cached)) break;
    double cache_ms = Ms(t0);
    // A cache that was passed over would make Load parse the text again, and the figure would then
    // time the wrong path. The flag and the equal echo count rule that out before anything is
    // reported.
    if (!cached.CacheCurrent || cached.Areas.Count() != parsed.Areas.Count()) {
      std::fprintf(stderr, "the cache was not used\n");
      break;
    }

    t0 = Clock::now();
    AddDownlink(cached.Areas.At(cached.Areas.Count() / 2), "3:333/3");
    // The flag is set by hand after the edit, so that this save goes beyond the cache-only write
    // timed above.
    cached.Areas.Changed = true;
    if (!SaveAreas(cached, path)) break;
    double save_ms = Ms(t0);

    std::printf("load from text:  %8.1f ms\n", text_ms);
    std::printf("write cache:     %8.1f ms\n", cache_write_ms);
    std::printf("load from cache: %8.1f ms (%.1fx faster)\n", cache_ms, text_ms / cache_ms);
    std::printf("save one change: %8.1f ms (text and cache)\n", save_ms);
    rc = 0;
  } while (false);

  // Both files go before the directory that holds them.
  RemoveFile(path);
  RemoveFile(dir + "/areas.bin");
  RemoveDir(dir);
  return rc;
}
