// Durability: nothing is let go before what replaces it is on disk.
//
// While syncing is on, the host layer notes every file this process writes
// (or links) through the Env and every directory whose entries it changes.
// SyncChanges makes all of that durable at once, with as few calls as the
// file system allows; a caller deletes what the changes replace only after
// it returned 0. A whole-file rewrite (WriteFileAtomic) syncs its temporary
// before the rename and the directory after it by itself.
#ifndef CORVEL_PLATFORM_DURABLE_H_
#define CORVEL_PLATFORM_DURABLE_H_

#include <cstddef>
#include <string>

namespace corvel {

enum class SyncMode {
  kOff,         // nothing noted, nothing synced (the process default)
  kAuto,        // kEachFile for a few changes, kFileSystem for many
  kEachFile,    // fdatasync of every file, then fsync of every directory
  kFileSystem,  // one syncfs for each file system touched
};

// The run driver sets the mode from the configuration. Changing it drops
// what was noted.
void SetSyncMode(SyncMode mode);
SyncMode CurrentSyncMode();
bool SyncEnabled();

// kAuto takes kFileSystem from this many noted files and directories on.
constexpr size_t kSyncFileSystemFrom = 64;

// Changes another program made for us (a bundle an archiver wrote).
void NoteWrittenFile(const std::string& path);
void NoteChangedDir(const std::string& dir);

// How many files and directories are noted and not yet synced.
size_t PendingSyncs();

// The path whose sync failed (a file, a directory, or a directory of the
// file system that failed) and its errno.
struct SyncFault {
  std::string path;
  int error = 0;
};

// Makes every change noted since the last call durable and forgets them.
// 0, or the errno of the first failure with *fault set (when given).
int SyncChanges(SyncFault* fault = nullptr);

}  // namespace corvel

#endif  // CORVEL_PLATFORM_DURABLE_H_
