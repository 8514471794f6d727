/*
 * KeepDamagedCopy probes candidate names in order through ReadStateFile, and the errno that comes
 * back decides whether a copy is reused, passed over or written.
 */
#include "store/damaged.h"

#include <cerrno>

#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

namespace {

// Copies beside one file before the names run out.
constexpr int kMaxCopies = 1000;

}  // namespace

int ReadStateFile(const std::string& path, std::string* data) {
  data->clear();
  DirEntry e;
  if (!StatPath(path, &e)) return ENOENT;
  if (e.is_dir) return EISDIR;
  File f;
  if (const int rc = f.Open(path, File::kRead); rc != 0) return rc;
  char buf[65536];
  for (;;) {
    size_t got = 0;
    if (const int rc = f.Read(buf, sizeof buf, &got); rc != 0) return rc;
    data->append(buf, got);
    // A short read ends the file; a size that is an exact multiple of 65536 takes one more read,
    // of 0 bytes.
    if (got < sizeof buf) return 0;
  }
}

int KeepDamagedCopy(const std::string& path, const std::string& data, std::string* kept) {
  for (int n = 0; n < kMaxCopies; ++n) {
    const std::string name = path + ".bad" + (n == 0 ? std::string() : "." + IntToStr(n));
    std::string there;
    const int rc = ReadStateFile(name, &there);
    if (rc == 0 && there == data) {
      *kept = name;
      return 0;
    }
    // A name that holds other bytes or can't be read is passed over, never overwritten.
    if (rc != ENOENT) continue;
    *kept = name;
    return WriteFileAtomic(name, data);
  }
  return EEXIST;
}

}  // namespace corvel
