// Shared helpers of the fuzz targets: a private scratch folder that readers
// cannot write outside of, and checks that stop the fuzzer with a message.
#ifndef CORVEL_FUZZ_FUZZ_SUPPORT_H_
#define CORVEL_FUZZ_FUZZ_SUPPORT_H_

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/host.h"

namespace corvel::fuzz {

// Host layer of the targets: a fuzzed input names paths (include files,
// personal boxes, log files), so whatever changes or opens a file is
// refused outside root. Looking at paths (Stat, ListDir) is allowed.
class SandboxEnv : public Env {
 public:
  explicit SandboxEnv(std::string root) : root_(std::move(root)) {}

  bool Inside(const std::string& path) const {
    std::filesystem::path p(path);
    if (p.is_relative()) p = std::filesystem::path(root_) / p;
    const std::string n = p.lexically_normal().string();
    return n.size() > root_.size() && n.compare(0, root_.size(), root_) == 0 &&
           n[root_.size()] == '/';
  }

  int RemoveFile(const std::string& path) override {
    return Inside(path) ? Env::RemoveFile(path) : EACCES;
  }
  int Rename(const std::string& from, const std::string& to) override {
    return Inside(from) && Inside(to) ? Env::Rename(from, to) : EACCES;
  }
  int MakeDir(const std::string& path) override {
    return Inside(path) ? Env::MakeDir(path) : EACCES;
  }
  int RemoveDir(const std::string& path) override {
    return Inside(path) ? Env::RemoveDir(path) : EACCES;
  }
  int SetMTime(const std::string& path, int64_t mtime) override {
    return Inside(path) ? Env::SetMTime(path, mtime) : EACCES;
  }
  int SetReadOnly(const std::string& path, bool read_only) override {
    return Inside(path) ? Env::SetReadOnly(path, read_only) : EACCES;
  }
  int Open(const std::string& path, int flags, int mode) override {
    if (!Inside(path)) {
      errno = EACCES;
      return -1;
    }
    return Env::Open(path, flags, mode);
  }

 private:
  std::string root_;  // absolute, without a trailing '/'
};

// A folder of this process, removed at exit and made the current
// directory; ends with '/'.
inline const std::string& ScratchDir() {
  static const std::string dir = [] {
    // In memory where there is a tmpfs: the targets write files on every
    // input, which a disk makes a hundred times slower.
    const char* base = std::getenv("CORVEL_FUZZ_TMP");
    if (base == nullptr) base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(base) + "/corvel-fuzz-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) ::abort();
    static std::string made = tmpl;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    // Files a reader makes under relative names (logs, say) land here too.
    if (::chdir(made.c_str()) != 0) ::abort();
    static SandboxEnv env(made);
    SetEnvForTesting(&env);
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

// Every target is one translation unit: the sandbox is set up before the
// first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvel::fuzz::ScratchDir();
  return 0;
}

#endif  // CORVEL_FUZZ_FUZZ_SUPPORT_H_
