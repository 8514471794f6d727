// Throughput of WholeFileCrc32 against a plain read of the same file.
// Usage: crc32_bench [file]. Without a file, a 1 GiB file is created in
// $TMPDIR (or /tmp) and removed afterwards.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <random>
#include <string>

#include "core/fileops.h"
#include "platform/host.h"

namespace corvel {
namespace {

constexpr size_t kBlock = 1 << 20;
constexpr uint64_t kDefaultSize = uint64_t{1} << 30;
constexpr int kRounds = 3;

// *created tells whether path is ours to remove.
bool CreateFile(const std::string& path, uint64_t size, bool* created) {
  File f;
  *created = f.Open(path, File::kCreateNew) == 0;
  if (!*created) return false;
  std::unique_ptr<uint64_t[]> buf(new uint64_t[kBlock / 8]);
  std::mt19937_64 rng(1);
  for (uint64_t done = 0; done < size; done += kBlock) {
    for (size_t i = 0; i < kBlock / 8; ++i) buf[i] = rng();
    size_t n = size - done < kBlock ? static_cast<size_t>(size - done) : kBlock;
    if (f.Write(buf.get(), n) != 0) return false;
  }
  return f.Close() == 0;
}

// Reads the whole file; returns the byte count, 0 on failure.
uint64_t PlainRead(const std::string& path) {
  File f;
  if (f.Open(path, File::kRead) != 0) return 0;
  std::unique_ptr<char[]> buf(new char[kBlock]);
  uint64_t total = 0;
  for (;;) {
    size_t got = 0;
    if (f.Read(buf.get(), kBlock, &got) != 0) return 0;
    total += got;
    if (got < kBlock) return total;
  }
}

struct Timing {
  double wall = 1e30;  // best of the rounds
  double cpu = 1e30;   // processor time (user + system) of the same round
};

// On a shared machine the wall time suffers from other load; the processor
// time shows what the code itself costs.
template <typename Fn>
Timing Best(Fn fn) {
  Timing best;
  for (int i = 0; i < kRounds; ++i) {
    std::clock_t c0 = std::clock();
    auto start = std::chrono::steady_clock::now();
    fn();
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    double cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    if (d.count() < best.wall) best = {d.count(), cpu};
  }
  return best;
}

int Run(int argc, char** argv) {
  std::string path;
  bool temp = false;
  if (argc < 2) {
    std::string dir = GetEnvVar("TMPDIR");
    if (dir.empty()) dir = "/tmp";
    path = dir + "/crc32_bench." + std::to_string(NowSeconds()) + ".dat";
    std::printf("creating %s (1 GiB)\n", path.c_str());
    if (!CreateFile(path, kDefaultSize, &temp)) {
      std::fprintf(stderr, "cannot create %s\n", path.c_str());
      if (temp) RemoveFile(path);
      return 1;
    }
  } else {
    path = argv[1];
  }

  uint64_t size = PlainRead(path);  // warms the page cache
  int rc = 0;
  if (size == 0) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    rc = 1;
  } else {
    uint32_t crc = 0;
    Timing read = Best([&] { PlainRead(path); });
    Timing whole = Best([&] { crc = WholeFileCrc32(path); });
    const double gb = static_cast<double>(size) / 1e9;
    std::printf("file size       %llu bytes\n", static_cast<unsigned long long>(size));
    std::printf("plain read      %6.2f GB/s  (%6.2f GB/s of processor time)\n", gb / read.wall,
                gb / read.cpu);
    std::printf("WholeFileCrc32  %6.2f GB/s  (%6.2f GB/s of processor time)  CRC %08X\n",
                gb / whole.wall, gb / whole.cpu, crc);
  }
  if (temp) RemoveFile(path);
  return rc;
}

}  // namespace
}  // namespace corvel

int main(int argc, char** argv) { return corvel::Run(argc, argv); }
