// State files that cannot be read whole: before anything is written over
// one, its bytes are kept beside it for the sysop.
#ifndef CORVEL_STORE_DAMAGED_H_
#define CORVEL_STORE_DAMAGED_H_

#include <string>

namespace corvel {

// Reads the regular file path whole: 0, ENOENT when there is none, or the
// errno of the failure (EISDIR for a directory).
int ReadStateFile(const std::string& path, std::string* data);

// Keeps data, the bytes path held when it was read, as "<path>.bad", or
// "<path>.bad.1", ".bad.2" ... when that name holds other bytes; a copy with
// these bytes already there is taken as it is. 0 or the errno of the
// failure; *kept receives the path of the copy.
int KeepDamagedCopy(const std::string& path, const std::string& data, std::string* kept);

}  // namespace corvel

#endif  // CORVEL_STORE_DAMAGED_H_
