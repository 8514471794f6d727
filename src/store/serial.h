// Serial numbers: 8 lower-case hex digits that never go back across runs.
// Blocks are reserved through the sequence file (MSGIDSEQ), which holds the
// last reserved limit: the first block of a run holds 10 serials, each
// further one twice as many as the one before, up to kMaxSerialBlock, so a
// long run writes the file rarely.
#ifndef CORVEL_STORE_SERIAL_H_
#define CORVEL_STORE_SERIAL_H_

#include <cstdint>
#include <string>

namespace corvel {

// The serials of one run; a fresh state has nothing reserved.
constexpr uint32_t kFirstSerialBlock = 10;
constexpr uint32_t kMaxSerialBlock = 8192;
struct SerialState {
  uint32_t Current = 0;
  uint32_t Limit = 0;  // 0: nothing reserved yet
  uint32_t Block = 0;  // size of the last block reserved
};

// The next serial, reserving a new block through seq_file (MSGIDSEQ; empty:
// "MSGIDseq") first when the current one is used up.
std::string NextSerial(SerialState& state, const std::string& seq_file);
// "cv" and the last 6 digits of a fresh serial.
std::string UniqueName(SerialState& state, const std::string& seq_file);
// UniqueName + tic_extension (TICEXTENSION), drawn until no entry of dir has
// that name (compared without regard to case). The name only.
std::string UniqueTicName(SerialState& state, const std::string& seq_file, const std::string& dir,
                          const std::string& tic_extension);
// A fresh serial + ".fld".
std::string TempFolderName(SerialState& state, const std::string& seq_file);
// Creates dir + TempFolderName(), drawing again while the name is taken.
// Returns 0 and the folder path with a trailing '/' in *path, or the errno
// of a failure other than a taken name.
int MakeTempFolder(SerialState& state, const std::string& seq_file, const std::string& dir,
                   std::string* path);

}  // namespace corvel

#endif  // CORVEL_STORE_SERIAL_H_
