// Test fixture helpers: a fresh directory under /tmp, removed afterwards.
#ifndef CORVEL_PLATFORM_TEST_TEMP_DIR_H_
#define CORVEL_PLATFORM_TEST_TEMP_DIR_H_

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace corvel {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/corvel-test-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    path_ = made != nullptr ? made : "";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path + "/" + rel
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  // Writes a fixture file (creating its directories) without the host layer.
  void Put(const std::string& rel, const std::string& content) const {
    std::filesystem::path p(*this / rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }

 private:
  std::string path_;
};

// Reads a file without the host layer ("<missing>" when it cannot).
inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Names in dir, sorted, read without the host layer; empty when it cannot.
inline std::vector<std::string> ListNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Names below dir (recursively, relative, directories with a trailing "/"),
// sorted, read without the host layer.
inline std::vector<std::string> ListTree(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
    names.push_back(std::filesystem::relative(e.path(), dir).string() +
                    (e.is_directory() ? "/" : ""));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace corvel

#endif  // CORVEL_PLATFORM_TEST_TEMP_DIR_H_
