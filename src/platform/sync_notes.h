// The notes of durable.h, taken by the Env's own operations (env.cc,
// file.cc). Nothing outside the host layer calls these.
#ifndef CORVEL_PLATFORM_SYNC_NOTES_H_
#define CORVEL_PLATFORM_SYNC_NOTES_H_

#include <string>

namespace corvel {

// fd was opened on path; writable: for writing; created: a new entry.
void NoteOpened(int fd, const std::string& path, bool writable, bool created);
// Data was written to fd (or fd was truncated).
void NoteWritten(int fd);
void NoteFdMoved(int from, int to);
// An entry of path's directory was made or removed.
void NoteEntry(const std::string& path);
// path names a file whose data must reach the disk (a new name of it).
void NoteFileData(const std::string& path);

}  // namespace corvel

#endif  // CORVEL_PLATFORM_SYNC_NOTES_H_
