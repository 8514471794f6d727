// Serial numbers: 8 lower-case hex digits that never go back across runs.
// Blocks of 10 are reserved through the sequence file (MSGIDSEQ), which holds
// the last reserved limit.
#ifndef CORVEL_FTN_SERIAL_H_
#define CORVEL_FTN_SERIAL_H_

#include <cstdint>
#include <string>

namespace corvel {

struct SerialState {
  uint32_t Current = 0;
  uint32_t Limit = 0;  // 0: nothing reserved yet
};

// The process-wide state.
extern SerialState g_serial;

// Forgets the reserved block (a fresh process).
void ResetSerialState();

// The next serial, reserving a new block first when the current one is used up.
std::string NextSerial();
// The same on the given state, with seq_file as the sequence file ("" = the
// default name).
std::string NextSerial(SerialState& state, const std::string& seq_file);
// "cv" and the last 6 digits of a fresh serial.
std::string UniqueName();
// UniqueName + TICEXTENSION, drawn until no entry of dir has that name
// (compared without regard to case). The name only.
std::string UniqueTicName(const std::string& dir);
// A fresh serial + ".fld".
std::string TempFolderName();
// Creates dir + TempFolderName(), drawing again while the name is taken.
// Returns 0 and the folder path with a trailing '/' in *path, or the errno
// of a failure other than a taken name.
int MakeTempFolder(const std::string& dir, std::string* path);

}  // namespace corvel

#endif  // CORVEL_FTN_SERIAL_H_
