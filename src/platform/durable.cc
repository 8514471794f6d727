// The notes of what this process changed on disk, and SyncChanges.
#include "platform/durable.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/host.h"
#include "platform/sync_notes.h"

namespace corvel {

namespace {

struct Notes {
  SyncMode mode = SyncMode::kOff;
  uint32_t round = 1;  // counts the SyncChanges calls, so a file is noted once a round
  // By descriptor: the path a write goes to ("" none) and the round it was
  // last noted in.
  std::vector<std::string> fd_path;
  std::vector<uint32_t> fd_round;
  std::vector<std::string> files;
  std::unordered_set<std::string> file_set;
  std::unordered_set<std::string> dirs;
  std::unordered_map<std::string, uint64_t> device_of;  // directory -> st_dev

  void Clear() {
    files.clear();
    file_set.clear();
    dirs.clear();
    ++round;
  }
};

Notes& TheNotes() {
  static Notes notes;
  return notes;
}

std::string DirOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

std::string WithoutSlash(const std::string& dir) {
  std::string d = dir.empty() ? std::string(".") : dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

void AddFile(Notes& n, const std::string& path) {
  if (n.file_set.insert(path).second) n.files.push_back(path);
}

int Fail(SyncFault* fault, const std::string& path, int err) {
  if (fault != nullptr) {
    fault->path = path;
    fault->error = err;
  }
  return err;
}

// fdatasync of every noted file, then fsync of every noted directory, the
// deeper ones first (a new directory before the parent that names it).
int SyncEach(Notes& n, SyncFault* fault) {
  Env* env = CurrentEnv();
  for (const std::string& path : n.files) {
    const int fd = env->Open(path, O_RDONLY | O_NOFOLLOW, 0);
    if (fd < 0) {
      if (errno == ENOENT || errno == ELOOP) continue;  // gone again, or not ours
      return Fail(fault, path, errno != 0 ? errno : EIO);
    }
    const int err = env->SyncFd(fd);
    ::close(fd);
    if (err != 0) return Fail(fault, path, err);
  }
  std::vector<std::string> dirs(n.dirs.begin(), n.dirs.end());
  std::sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  for (const std::string& dir : dirs) {
    const int err = env->SyncDir(dir);
    if (err == ENOENT) continue;  // removed again: its parent is noted
    if (err != 0) return Fail(fault, dir, err);
  }
  return 0;
}

// One syncfs for each file system that holds a noted file or directory.
int SyncFileSystems(Notes& n, SyncFault* fault) {
  Env* env = CurrentEnv();
  std::unordered_set<std::string> places(n.dirs.begin(), n.dirs.end());
  for (const std::string& path : n.files) places.insert(DirOf(path));
  std::map<uint64_t, std::string> by_device;
  for (const std::string& place : places) {
    auto known = n.device_of.find(place);
    if (known == n.device_of.end()) {
      DirEntry e;
      if (!env->Stat(place, &e)) continue;  // removed again: its parent is noted
      known = n.device_of.emplace(place, e.dev).first;
    }
    by_device.emplace(known->second, place);
  }
  for (const auto& [device, place] : by_device) {
    const int err = env->SyncFileSystem(place);
    if (err == 0) continue;
    // Which file it was: the one whose own sync fails, if any does.
    if (SyncEach(n, fault) == 0) Fail(fault, place, err);
    return err;
  }
  return 0;
}

}  // namespace

void SetSyncMode(SyncMode mode) {
  Notes& n = TheNotes();
  n.Clear();
  n.fd_path.clear();
  n.fd_round.clear();
  n.mode = mode;
}

SyncMode CurrentSyncMode() { return TheNotes().mode; }

bool SyncEnabled() { return TheNotes().mode != SyncMode::kOff; }

void NoteWrittenFile(const std::string& path) {
  Notes& n = TheNotes();
  if (n.mode == SyncMode::kOff) return;
  AddFile(n, path);
  n.dirs.insert(DirOf(path));
}

void NoteChangedDir(const std::string& dir) {
  Notes& n = TheNotes();
  if (n.mode != SyncMode::kOff) n.dirs.insert(WithoutSlash(dir));
}

size_t PendingSyncs() {
  const Notes& n = TheNotes();
  return n.files.size() + n.dirs.size();
}

int SyncChanges(SyncFault* fault) {
  Notes& n = TheNotes();
  if (n.mode == SyncMode::kOff || (n.files.empty() && n.dirs.empty())) {
    n.Clear();
    return 0;
  }
  SyncMode how = n.mode;
  if (how == SyncMode::kAuto) {
    how = PendingSyncs() >= kSyncFileSystemFrom ? SyncMode::kFileSystem : SyncMode::kEachFile;
  }
  const int err = how == SyncMode::kFileSystem ? SyncFileSystems(n, fault) : SyncEach(n, fault);
  n.Clear();
  return err;
}

void NoteOpened(int fd, const std::string& path, bool writable, bool created) {
  Notes& n = TheNotes();
  if (n.mode == SyncMode::kOff || fd < 0) return;
  const size_t i = static_cast<size_t>(fd);
  if (i >= n.fd_path.size()) {
    n.fd_path.resize(i + 1);
    n.fd_round.resize(i + 1, 0);
  }
  n.fd_round[i] = 0;
  if (!writable) {
    n.fd_path[i].clear();
    return;
  }
  n.fd_path[i] = path;
  if (created) {
    n.dirs.insert(DirOf(path));
    NoteWritten(fd);
  }
}

void NoteWritten(int fd) {
  Notes& n = TheNotes();
  if (n.mode == SyncMode::kOff || fd < 0) return;
  const size_t i = static_cast<size_t>(fd);
  if (i >= n.fd_path.size() || n.fd_path[i].empty() || n.fd_round[i] == n.round) return;
  n.fd_round[i] = n.round;
  AddFile(n, n.fd_path[i]);
}

void NoteFdMoved(int from, int to) {
  Notes& n = TheNotes();
  if (n.mode == SyncMode::kOff || from < 0 || to < 0) return;
  const size_t f = static_cast<size_t>(from);
  const size_t t = static_cast<size_t>(to);
  if (f >= n.fd_path.size()) return;
  if (t >= n.fd_path.size()) {
    n.fd_path.resize(t + 1);
    n.fd_round.resize(t + 1, 0);
  }
  n.fd_path[t] = std::move(n.fd_path[f]);
  n.fd_round[t] = n.fd_round[f];
  n.fd_path[f].clear();
}

void NoteEntry(const std::string& path) {
  Notes& n = TheNotes();
  if (n.mode != SyncMode::kOff) n.dirs.insert(DirOf(path));
}

void NoteFileData(const std::string& path) {
  Notes& n = TheNotes();
  if (n.mode != SyncMode::kOff) AddFile(n, path);
}

}  // namespace corvel
