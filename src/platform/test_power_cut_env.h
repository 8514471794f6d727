// Test double: a host that models a power cut. It keeps the image of what
// is on disk below a root directory: per directory its entries as of that
// directory's last sync, per file (inode) its contents as of its last sync;
// at the start everything counts as on disk. At a chosen change to the disk
// it cuts the power before making that change: the tree is set back to what
// the image (and, by kept, what the kernel may already have written) says,
// and the process ends at once. Run the code under test in a child process;
// the next run then starts on what is left.
//
// Files removed or replaced meanwhile are kept alive by a hard link in the
// stash directory (beside root, on its file system), so that a cut can give
// them back and no inode number is used twice.
#ifndef CORVEL_PLATFORM_TEST_POWER_CUT_ENV_H_
#define CORVEL_PLATFORM_TEST_POWER_CUT_ENV_H_

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/host.h"

namespace corvel {

class PowerCutEnv : public Env {
 public:
  // The exit code of a process whose power was cut.
  static constexpr int kCut = 87;

  // What of the changes not yet synced survives the cut, besides what was
  // synced: nothing; the removals of names (the kernel wrote those
  // directory blocks already; a rename is undone whole); or every change of
  // a directory entry, with the file data not synced lost (a new file comes
  // back empty).
  enum class Kept { kNothing, kRemovals, kEntries };

  // cut_at: the number of the change (from 1) before which the power goes;
  // 0 counts only.
  PowerCutEnv(const std::string& root, const std::string& stash, int64_t cut_at, Kept kept)
      : root_(Clean(root)), stash_(Clean(stash)), cut_at_(cut_at), kept_(kept) {
    struct stat st;
    root_dev_ = ::stat(root_.c_str(), &st) == 0 ? st.st_dev : 0;
    Snapshot();
  }

  int64_t changes() const { return changes_; }
  // The cut at once, whatever cut_at says.
  [[noreturn]] void CutNow() const {
    Cut();
    ::_exit(kCut);
  }
  // Makes a sync of path (a file, a directory, or the file system of a
  // directory) fail with the errno it gives (0: succeed).
  std::function<int(const std::string& path)> sync_error;

  int RemoveFile(const std::string& path) override {
    Change();
    Stash(path);
    return Env::RemoveFile(path);
  }
  int Rename(const std::string& from, const std::string& to) override {
    Change();
    Stash(to);
    return Env::Rename(from, to);
  }
  int RenameNoReplace(const std::string& from, const std::string& to) override {
    Change();
    return Env::RenameNoReplace(from, to);
  }
  int Link(const std::string& from, const std::string& to) override {
    Change();
    return Env::Link(from, to);
  }
  int MakeDir(const std::string& path) override {
    Change();
    return Env::MakeDir(path);
  }
  int RemoveDir(const std::string& path) override {
    Change();
    return Env::RemoveDir(path);
  }
  int SetMTime(const std::string& path, int64_t mtime) override {
    Change();
    return Env::SetMTime(path, mtime);
  }
  int SetReadOnly(const std::string& path, bool read_only) override {
    Change();
    return Env::SetReadOnly(path, read_only);
  }
  int Open(const std::string& path, int flags, int mode) override {
    if ((flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0) Change();
    return Env::Open(path, flags, mode);
  }
  ssize_t Write(int fd, const void* buf, size_t len) override {
    Change();
    return Env::Write(fd, buf, len);
  }
  ssize_t CopyRange(int in_fd, int out_fd, size_t len) override {
    Change();
    return Env::CopyRange(in_fd, out_fd, len);
  }
  int ChangeModeFd(int fd, int mode) override {
    Change();
    return Env::ChangeModeFd(fd, mode);
  }
  int ChangeOwnerFd(int fd, int uid, int gid) override {
    Change();
    return Env::ChangeOwnerFd(fd, uid, gid);
  }

  // The syncs only move the image; the real disk is not asked.
  int SyncFd(int fd) override {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (const int err = Injected(n > 0 ? std::string(target, static_cast<size_t>(n)) : "")) {
      return err;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    if (st.st_dev == root_dev_ && S_ISREG(st.st_mode)) data_[st.st_ino] = Contents(path);
    return 0;
  }
  int SyncDir(const std::string& dir) override {
    if (const int err = Injected(dir)) return err;
    std::string rel;
    if (!Relative(dir, &rel)) return 0;
    Listing listing;
    if (!List(Join(root_, rel), &listing)) return ENOENT;
    for (const auto& [name, entry] : listing) {
      if (entry.dir) dirs_.try_emplace(Join(rel, name));  // new: nothing in it is on disk yet
    }
    dirs_[rel] = listing;
    return 0;
  }
  int SyncFileSystem(const std::string& path) override {
    if (const int err = Injected(path)) return err;
    struct stat st;
    if (::stat(path.empty() ? "." : path.c_str(), &st) == 0 && st.st_dev == root_dev_) Snapshot();
    return 0;
  }

 private:
  struct Entry {
    bool dir = false;
    uint64_t ino = 0;
  };
  using Listing = std::map<std::string, Entry>;

  static std::string Clean(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
  }
  static std::string Join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + "/" + b;
  }

  // path below root as a relative path without "." parts or doubled '/';
  // "" is root itself. False for a path elsewhere.
  bool Relative(const std::string& path, std::string* rel) const {
    std::string p = path;
    if (p.empty() || p[0] != '/') {
      char cwd[4096];
      if (::getcwd(cwd, sizeof cwd) == nullptr) return false;
      p = std::string(cwd) + "/" + p;
    }
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < p.size()) {
      size_t j = p.find('/', i);
      if (j == std::string::npos) j = p.size();
      const std::string part = p.substr(i, j - i);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      i = j + 1;
    }
    std::string norm;
    for (const std::string& part : parts) norm += "/" + part;
    if (norm == root_) {
      rel->clear();
      return true;
    }
    if (norm.compare(0, root_.size() + 1, root_ + "/") != 0) return false;
    *rel = norm.substr(root_.size() + 1);
    return true;
  }

  int Injected(const std::string& path) const { return sync_error ? sync_error(path) : 0; }

  static std::string Contents(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[65536];
    ssize_t n;
    while ((n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(out.size()))) > 0) {
      out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
  }

  static bool List(const std::string& dir, Listing* out) {
    out->clear();
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return false;
    while (struct dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      if (::lstat((dir + "/" + name).c_str(), &st) != 0) continue;
      (*out)[name] = Entry{S_ISDIR(st.st_mode), static_cast<uint64_t>(st.st_ino)};
    }
    ::closedir(d);
    return true;
  }

  // Every directory below root with its listing (by relative path).
  std::map<std::string, Listing> Tree() const {
    std::map<std::string, Listing> tree;
    std::vector<std::string> todo = {""};
    while (!todo.empty()) {
      const std::string rel = todo.back();
      todo.pop_back();
      Listing listing;
      if (!List(Join(root_, rel), &listing)) continue;
      for (const auto& [name, entry] : listing) {
        if (entry.dir) todo.push_back(Join(rel, name));
      }
      tree[rel] = std::move(listing);
    }
    return tree;
  }

  // Everything below root as it is now counts as on disk.
  void Snapshot() {
    dirs_ = Tree();
    for (const auto& [rel, listing] : dirs_) {
      for (const auto& [name, entry] : listing) {
        if (!entry.dir) data_[entry.ino] = Contents(Join(root_, Join(rel, name)));
      }
    }
  }

  // Keeps the file at path alive in the stash before it loses this name.
  void Stash(const std::string& path) const {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != root_dev_) return;
    ::link(path.c_str(), (stash_ + "/" + std::to_string(st.st_ino)).c_str());
  }

  void Change() {
    if (++changes_ == cut_at_) CutNow();
  }

  // What is on disk after the cut, by directory.
  std::map<std::string, Listing> Survivors(const std::map<std::string, Listing>& now) const {
    if (kept_ == Kept::kEntries) return now;
    std::set<uint64_t> present;
    for (const auto& [rel, listing] : now) {
      for (const auto& [name, entry] : listing) present.insert(entry.ino);
    }
    std::map<std::string, Listing> kept;
    std::vector<std::string> todo = {""};
    while (!todo.empty()) {
      const std::string rel = todo.back();
      todo.pop_back();
      Listing& out = kept[rel];
      const auto durable = dirs_.find(rel);
      if (durable == dirs_.end()) continue;
      const auto current = now.find(rel);
      for (const auto& [name, entry] : durable->second) {
        const bool named_now = current != now.end() && current->second.count(name) != 0;
        // A removal whose name is gone and whose file is nowhere any more.
        const bool removed = !named_now && (entry.dir || present.count(entry.ino) == 0);
        if (kept_ == Kept::kRemovals && removed) continue;
        out[name] = entry;
        if (entry.dir) todo.push_back(Join(rel, name));
      }
    }
    return kept;
  }

  // Sets the tree below root to the survivors, keeping inode numbers.
  void Cut() const {
    const std::map<std::string, Listing> now = Tree();
    const std::map<std::string, Listing> want = Survivors(now);
    for (const auto& [rel, listing] : now) {
      for (const auto& [name, entry] : listing) {
        if (!entry.dir) Stash(Join(root_, Join(rel, name)));
      }
    }
    // Directories and names first, then what is no longer there, then data.
    std::map<uint64_t, std::string> path_of;
    for (const auto& [rel, listing] : want) {
      ::mkdir(Join(root_, rel).c_str(), 0777);
      for (const auto& [name, entry] : listing) {
        const std::string path = Join(root_, Join(rel, name));
        struct stat st;
        const bool there = ::lstat(path.c_str(), &st) == 0;
        if (entry.dir) {
          if (there && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
          ::mkdir(path.c_str(), 0777);
          continue;
        }
        if (!there || S_ISDIR(st.st_mode) || st.st_ino != entry.ino) {
          if (there) RemoveTree(path);
          const std::string kept = stash_ + "/" + std::to_string(entry.ino);
          if (::link(kept.c_str(), path.c_str()) != 0) {
            ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
          }
        }
        path_of.emplace(entry.ino, path);
      }
    }
    for (auto it = now.rbegin(); it != now.rend(); ++it) {
      const auto& [rel, listing] = *it;
      const auto w = want.find(rel);
      for (const auto& [name, entry] : listing) {
        if (w == want.end() || w->second.count(name) == 0) RemoveTree(Join(root_, Join(rel, name)));
      }
    }
    for (const auto& [ino, path] : path_of) {
      const auto d = data_.find(ino);
      const std::string want_data = d != data_.end() ? d->second : std::string();
      if (Contents(path) == want_data) continue;
      struct stat st;
      ::stat(path.c_str(), &st);
      const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fd < 0) continue;
      if (!want_data.empty() && ::write(fd, want_data.data(), want_data.size()) < 0) {
        // the cut keeps what it could
      }
      ::close(fd);
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
  }

  static void RemoveTree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      Listing listing;
      List(path, &listing);
      for (const auto& [name, entry] : listing) RemoveTree(path + "/" + name);
      ::rmdir(path.c_str());
    } else {
      ::unlink(path.c_str());
    }
  }

  std::string root_;
  std::string stash_;
  int64_t cut_at_;
  Kept kept_;
  dev_t root_dev_ = 0;
  int64_t changes_ = 0;
  std::map<std::string, Listing> dirs_;
  std::map<uint64_t, std::string> data_;
};

}  // namespace corvel

#endif  // CORVEL_PLATFORM_TEST_POWER_CUT_ENV_H_
