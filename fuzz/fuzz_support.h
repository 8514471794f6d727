// Shared helpers of the fuzz targets: a private scratch folder and checks
// that stop the fuzzer with a message.
#ifndef CORVEL_FUZZ_FUZZ_SUPPORT_H_
#define CORVEL_FUZZ_FUZZ_SUPPORT_H_

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace corvel::fuzz {

// A folder of this process, removed at exit and made the current
// directory; ends with '/'.
inline const std::string& ScratchDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/corvel-fuzz-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) ::abort();
    static std::string made = tmpl;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    // Files a reader makes under relative names (logs, say) land here too.
    if (::chdir(made.c_str()) != 0) ::abort();
    return made + "/";
  }();
  return dir;
}

inline std::string Bytes(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Writes text to name in the scratch folder; the full path.
inline std::string PutFile(const std::string& name, const std::string& text) {
  const std::string path = ScratchDir() + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) ::abort();
  return path;
}

inline std::string GetFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void Remove(const std::string& name) {
  std::error_code ec;
  std::filesystem::remove(ScratchDir() + name, ec);
}

// A broken property: reported like a crash, so libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what, const std::string& a = "",
                              const std::string& b = "") {
  std::fprintf(stderr, "PROPERTY FAILED: %s\n", what);
  if (!a.empty() || !b.empty()) {
    std::fprintf(stderr, "--- first (%zu bytes)\n%s\n--- second (%zu bytes)\n%s\n", a.size(),
                 a.c_str(), b.size(), b.c_str());
  }
  ::abort();
}

}  // namespace corvel::fuzz

#endif  // CORVEL_FUZZ_FUZZ_SUPPORT_H_
