// File (RAII descriptor), whole-file read and the atomic rewrite.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/durable.h"
#include "platform/host.h"
#include "platform/sync_notes.h"

namespace corvel {

namespace {

// Where descriptors kept open for long go (MoveAside): above the few dozen a
// run opens and closes at a time, below the usual limit of 1024.
constexpr rlim_t kAsideBase = 512;

// Writes all of buf; a write that makes no progress means the disk is full.
int WriteAll(int fd, const void* buf, size_t len) {
  Env* env = CurrentEnv();
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < len) {
    ssize_t n = env->Write(fd, p + done, len - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    if (n == 0) return ENOSPC;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

File::~File() { Close(); }

File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

int File::Open(const std::string& path, Mode mode, int perms) {
  Close();
  int flags = 0;
  switch (mode) {
    case kRead:
      flags = O_RDONLY;
      break;
    case kWrite:
      flags = O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case kAppend:
      flags = O_WRONLY | O_CREAT | O_APPEND;
      break;
    case kReadWrite:
      flags = O_RDWR;
      break;
    case kCreateNew:
    case kCreateNewAsWritten:
      flags = O_RDWR | O_CREAT | O_EXCL;
      break;
  }
  Env* env = CurrentEnv();
  int fd;
  if (mode == kCreateNewAsWritten) {
    fd = env->Open(path, flags, perms);
  } else if ((flags & O_EXCL) != 0) {
    // A name that exists in any case is taken.
    fd = env->Open(env->ResolveAbsent(path), flags, perms);
  } else {
    // The name as written, when it exists; else its other spelling, or new.
    fd = env->Open(path, flags & ~O_CREAT, perms);
    if (fd < 0 && errno == ENOENT) fd = env->Open(env->ResolveAbsent(path), flags, perms);
  }
  if (fd < 0) return errno != 0 ? errno : EIO;
  fd_ = fd;
  return 0;
}

int File::Read(void* buf, size_t len, size_t* got) {
  *got = 0;
  if (fd_ < 0) return EBADF;
  Env* env = CurrentEnv();
  char* p = static_cast<char*>(buf);
  while (*got < len) {
    ssize_t n = env->Read(fd_, p + *got, len - *got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return 0;
}

int File::ReadSome(void* buf, size_t len, size_t* got) {
  *got = 0;
  if (fd_ < 0) return EBADF;
  for (;;) {
    const ssize_t n = CurrentEnv()->Read(fd_, buf, len);
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      return 0;
    }
    if (errno != EINTR) return errno != 0 ? errno : EIO;
  }
}

int File::Write(const void* buf, size_t len) {
  if (fd_ < 0) return EBADF;
  return WriteAll(fd_, buf, len);
}

int File::Seek(int64_t offset) {
  if (fd_ < 0) return EBADF;
  return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
}

int File::Truncate(int64_t size) {
  if (fd_ < 0) return EBADF;
  NoteWritten(fd_);
  return ::ftruncate(fd_, static_cast<off_t>(size)) != 0 ? errno : 0;
}

int64_t File::Size() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int File::Close() {
  if (fd_ < 0) return 0;
  int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 ? 0 : errno;
}

void File::MoveAside() {
  if (fd_ >= 0) fd_ = corvel::MoveAside(fd_);
}

int MoveAside(int fd) {
  // Far enough above what a run keeps open at once, and within the limit.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 2 * kAsideBase) return fd;
  const int moved = CurrentEnv()->MoveFd(fd, static_cast<int>(kAsideBase));
  return moved >= 0 ? moved : fd;
}

bool CloseCannotFail(const std::string& dir) {
  struct statfs fs {};
  if (::statfs(dir.empty() ? "." : dir.c_str(), &fs) != 0) return false;
  switch (static_cast<uint64_t>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x01021994:  // tmpfs
      return true;
    default:
      return false;
  }
}

int CloseBatch::Close(File& f, const std::string& dir) {
  if (f.fd_ < 0) return 0;
  if (!dir_known_ || dir != dir_) {
    dir_ = dir;
    dir_defers_ = CloseCannotFail(dir);
    dir_known_ = true;
  }
  if (!dir_defers_) return f.Close();
  if (fds_.size() >= kMaxHeld) CloseAll();
  fds_.push_back(f.fd_);
  f.fd_ = -1;
  return 0;
}

void CloseBatch::CloseAll() {
  std::sort(fds_.begin(), fds_.end());
  for (size_t i = 0; i < fds_.size();) {
    size_t j = i;
    while (j + 1 < fds_.size() && fds_[j + 1] == fds_[j] + 1) ++j;
    if (j == i ||
        ::close_range(static_cast<unsigned>(fds_[i]), static_cast<unsigned>(fds_[j]), 0) != 0) {
      for (size_t k = i; k <= j; ++k) ::close(fds_[k]);
    }
    i = j + 1;
  }
  fds_.clear();
}

bool ReadWholeFile(const std::string& path, std::string* out) {
  out->clear();
  File f;
  if (f.Open(path, File::kRead) != 0) return false;
  char buf[65536];
  for (;;) {
    size_t got = 0;
    if (f.Read(buf, sizeof buf, &got) != 0) return false;
    out->append(buf, got);
    if (got < sizeof buf) return true;
  }
}

bool ReadFileHead(const std::string& path, size_t max, std::string* out, bool* cut) {
  out->clear();
  *cut = false;
  File f;
  if (f.Open(path, File::kRead) != 0) return false;
  char buf[65536];
  for (;;) {
    // One byte beyond max tells whether the file goes on.
    const size_t want = std::min(sizeof buf, max + 1 - out->size());
    size_t got = 0;
    if (f.ReadSome(buf, want, &got) != 0) return false;
    out->append(buf, got);
    if (out->size() > max) {
      out->resize(max);
      *cut = true;
      return true;
    }
    if (got < want) return true;
  }
}

namespace {

constexpr char kTempPrefix[] = ".corvel.";
constexpr char kTempSuffix[] = ".tmp";

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The process id in a WriteFileAtomic temporary's name; 0 for other names.
int TempOwner(const std::string& name) {
  const size_t prefix = sizeof kTempPrefix - 1;
  const size_t suffix = sizeof kTempSuffix - 1;
  if (name.size() <= prefix + suffix || name.compare(0, prefix, kTempPrefix) != 0 ||
      name.compare(name.size() - suffix, suffix, kTempSuffix) != 0) {
    return 0;
  }
  const std::string middle = name.substr(prefix, name.size() - prefix - suffix);
  const size_t dot = middle.find('.');
  if (dot == std::string::npos) return 0;
  const std::string pid = middle.substr(0, dot);
  if (!AllDigits(pid) || !AllDigits(middle.substr(dot + 1)) || pid.size() > 9) return 0;
  return std::stoi(pid);
}

}  // namespace

int ProbeWritableDir(const std::string& dir) {
  Env* env = CurrentEnv();
  std::string d = dir.empty() ? std::string("./") : env->ResolveCase(dir);
  if (d.back() != '/') d += '/';
  // The name of a rewrite temporary with a number no rewrite uses, so that
  // one left by a crash is removed at the next start.
  const std::string probe = d + kTempPrefix + std::to_string(::getpid()) + ".0" + kTempSuffix;
  int fd = env->Open(probe, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0 && errno == EEXIST && env->RemoveFile(probe) == 0) {
    fd = env->Open(probe, O_WRONLY | O_CREAT | O_EXCL, 0600);
  }
  if (fd < 0) return errno != 0 ? errno : EIO;
  ::close(fd);
  return env->RemoveFile(probe);
}

int WriteFileAtomic(const std::string& path, const std::string& data) {
  Env* env = CurrentEnv();
  const std::string target = env->ResolveCase(path);
  if (target.empty() || target.back() == '/') return EISDIR;
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  DirEntry old;
  const bool replaces = env->Stat(target, &old) && old.is_regular;

  // A fresh name beside the target, so the rename stays on one file system.
  // Over an old file it starts private and gets the old owner and mode
  // before the first byte: the old file may hold passwords.
  static unsigned counter = 0;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = dir + kTempPrefix + std::to_string(::getpid()) + "." + std::to_string(++counter) +
           kTempSuffix;
    fd = env->Open(temp, O_WRONLY | O_CREAT | O_EXCL, replaces ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) return errno != 0 ? errno : EIO;
  }
  if (fd < 0) return EEXIST;

  int err = 0;
  if (replaces) {
    // Owner first: a change of owner may clear mode bits. Only a privileged
    // process may give a file away; others keep what they may.
    err = env->ChangeOwnerFd(fd, old.uid, old.gid);
    if (err == EPERM) err = 0;
    if (err == 0) err = env->ChangeModeFd(fd, old.mode);
  }
  if (err == 0) err = WriteAll(fd, data.data(), data.size());
  // On disk before it takes the old file's place, and its name after.
  if (err == 0 && SyncEnabled()) err = env->SyncFd(fd);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0) err = env->Rename(temp, target);
  if (err != 0) {
    env->RemoveFile(temp);
    return err;
  }
  return SyncEnabled() ? env->SyncDir(dir.empty() ? std::string(".") : dir) : 0;
}

int RemoveLeftoverTemps(const std::string& dir, std::vector<std::string>* removed) {
  removed->clear();
  Env* env = CurrentEnv();
  const std::string resolved = env->ResolveCase(dir.empty() ? "." : dir);
  std::vector<DirEntry> entries;
  if (const int rc = env->ListDirKinds(resolved, &entries); rc != 0) return rc;
  const std::string base = resolved.back() == '/' ? resolved : resolved + "/";
  for (const DirEntry& e : entries) {
    const int pid = TempOwner(e.name);
    if (pid <= 0 || !e.is_regular || env->ProcessExists(pid)) continue;
    if (env->RemoveFile(base + e.name) == 0) removed->push_back(base + e.name);
  }
  return 0;
}

int LimitPermissions(const std::string& path, int allowed) {
  Env* env = CurrentEnv();
  const std::string resolved = env->ResolveCase(path);
  DirEntry e;
  if (!env->LStat(resolved, &e)) return ENOENT;
  if (!e.is_regular || (e.mode & ~allowed) == 0) return 0;
  const int fd = env->Open(resolved, O_RDONLY | O_NOFOLLOW, 0);
  if (fd < 0) return errno != 0 ? errno : EIO;
  const int err = env->ChangeModeFd(fd, e.mode & allowed);
  ::close(fd);
  return err;
}

}  // namespace corvel
