// The bad-file table "badfiles.log" kept beside refused TICs (BADTICKS) and
// duplicates (DUPEDIR): two header lines, then one line per refused file.
#ifndef CORVEL_FILES_BADTABLE_H_
#define CORVEL_FILES_BADTABLE_H_

#include <string>

namespace corvel {

constexpr const char* kBadFileTableName = "badfiles.log";

// The two header lines (without line ends); USEFANCYCHARS draws them with
// cp866 box characters.
std::string BadFileTableHeader(bool fancy);
std::string BadFileTableRule(bool fancy);

// Adds an entry (TIC name, file name, reason) to the table at path and
// tidies it: entries whose TIC is gone from the table's directory are
// dropped, and so is the first older entry for the same file (the whole
// name, without regard to case) and reason. Names longer than their
// 12-character column are written whole.
// With three empty texts it only tidies. A table without entries is deleted.
// Returns 0 or the errno of a failed write or delete.
// fancy (USEFANCYCHARS) chooses the frame characters.
int UpdateBadFileTable(const std::string& path, const std::string& tic_name,
                       const std::string& file_name, const std::string& reason, bool fancy);

}  // namespace corvel

#endif  // CORVEL_FILES_BADTABLE_H_
