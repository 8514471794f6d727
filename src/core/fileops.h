// File operations with the system's result codes. Paths use '/'; existing
// names are found without regard to case (host layer).
#ifndef CORVEL_CORE_FILEOPS_H_
#define CORVEL_CORE_FILEOPS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace corvel {

// DOS attribute bits as reported by FileAttrOf.
constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;

// File-or-directory test; a mask with wildcards exists when anything matches.
bool Exists(const std::string& p);
// Names (not paths) in the directory part of mask matching its name part,
// without regard to case, sorted. Directories only when with_dirs. As in a
// DOS search, a mask "x.*" also finds "x" without an extension.
std::vector<std::string> FindFiles(const std::string& mask, bool with_dirs = false);
uint32_t FileSizeOf(const std::string& p);
uint32_t FileTimeOf(const std::string& p);  // packed DOS date-time, 0 when none
bool SetFileTime(const std::string& p, uint32_t dos_time);
uint8_t FileAttrOf(const std::string& p);
bool SetFileAttr(const std::string& p, uint8_t attr);
// Actual name of the entry of dir whose name equals name ignoring case; "".
std::string FindNameNoCase(const std::string& dir, const std::string& name);
// Deletes dir (ending with '/') and everything below it. Links are removed,
// never followed.
void RemoveTree(const std::string& dir);
uint32_t FileCrc32(const std::string& p, uint32_t offset, uint32_t count);
uint32_t WholeFileCrc32(const std::string& p);  // 0 when the file cannot be read
// The same, with the errno of a file that cannot be opened or read (0 = ok).
int WholeFileCrc32(const std::string& p, uint32_t* crc);
bool SameFile(const std::string& a, const std::string& b);
// 0 done, 1 same name, 4 no memory, 6 short write; 2/3/5 + errno*256.
// The copy is written beside dst and renamed over it when complete.
int CopyFile(const std::string& src, const std::string& dst);
// 0 done; 7 + errno*256 rename failed; 8 + errno*256 delete failed. A rename
// replaces dst; across file systems the file is copied, then src deleted.
int MoveFile(const std::string& src, const std::string& dst);
// As MoveFile, but src stays: dst becomes a second name of the same file
// (a hard link, replacing dst in one step; a dst that is that file already
// stays as it is), or a copy where the file system has no such links or dst
// is on another one (CopyFile's results). 7 + errno*256 when the link failed.
// *linked, when given, tells whether dst is now src's own file, not a copy.
int LinkFile(const std::string& src, const std::string& dst, bool* linked = nullptr);
// CopyFile and LinkFile for dst in a folder this process has just made and
// that holds nothing yet: dst is taken as written, no other spelling of it
// is looked for, and a copy is written under that name at once (a failed one
// is removed).
// size: src's length when the caller knows it; the copy takes that many
// bytes without a further call to find the end.
constexpr uint64_t kUnknownSize = UINT64_MAX;
int CopyFileToFresh(const std::string& src, const std::string& dst, uint64_t size = kUnknownSize);
int LinkFileToFresh(const std::string& src, const std::string& dst);
// 0 all deleted, 1 nothing matched, 2 + errno*256 a delete failed.
int DeleteFiles(const std::string& mask);
// The error of a file operation as log lines give it: an errno value, or
// (OfResult) one of the results above, low byte and errno.
struct FileError {
  int code = 0;
  bool result = false;

  static FileError OfResult(int code) { return FileError{code, true}; }
  // "13"; for a result "7 code 13".
  std::string CodeText() const;
  // "error 13"; for a result "error 7 code 13".
  std::string Text() const { return "error " + CodeText(); }
  // "error 13 (Permission denied)".
  std::string TextWithReason() const;
};

}  // namespace corvel

#endif  // CORVEL_CORE_FILEOPS_H_
