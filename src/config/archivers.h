// Archiver definitions: recognising archives and building archiver commands.
#ifndef CORVEL_CONFIG_ARCHIVERS_H_
#define CORVEL_CONFIG_ARCHIVERS_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace corvel {

// Operating systems of the command lines, in their order.
enum ArchiverOs { kOsDos = 0, kOsOs2 = 1, kOsW32 = 2, kOsLnx = 3 };
// The system this build asks for; an empty command falls back to DOS.
inline constexpr const char* kHostOs = "LNX";

struct ArchiverDef {
  std::string Name;       // at most 8 characters, case kept
  std::string Extension;  // at most 8 characters
  std::array<uint8_t, 4> Signature{};
  int32_t SignatureOffset = 0;  // from the end when negative
  uint8_t SignatureLength = 0;  // 0: no IDENT, fits every file
  std::array<std::string, 4> Add;
  std::array<std::string, 4> Extract;
  std::array<std::string, 4> View;
};

// The process-wide list, in file order.
// Reads the definitions file into *out (replacing it); false when the file
// cannot be opened.
// Where a definition stands in the file, for the check of a node: its
// ARCHIVER line and the line that set each ADD and EXTRACT command (by
// ArchiverOs; 0 when none did).
struct ArchiverLines {
  int head = 0;
  std::array<int, 4> add{};
  std::array<int, 4> extract{};
};
// lines (when given) gets one entry for each definition in *out.
bool LoadArchivers(const std::string& path, std::vector<ArchiverDef>* out,
                   std::vector<ArchiverLines>* lines = nullptr);

bool CheckSignature(const std::string& path, const ArchiverDef& def);
// Name of the first definition whose signature the file carries, or "".
std::string IdentifyArchive(const std::string& path, const std::vector<ArchiverDef>& defs);

// The command of the first definition named name (case ignored) for os
// ("OS2", "W32", "LNX", anything else DOS); the DOS one when that is empty;
// "" for an unknown name.
std::string GetAddCommand(const std::string& name, const std::string& os,
                          const std::vector<ArchiverDef>& defs);
std::string GetExtractCommand(const std::string& name, const std::string& os,
                              const std::vector<ArchiverDef>& defs);
std::string GetViewCommand(const std::string& name, const std::string& os,
                           const std::vector<ArchiverDef>& defs);

// Names of all definitions in list order.
std::vector<std::string> ArchiverNames(const std::vector<ArchiverDef>& defs);

// True when the command holds the placeholder ("%A", "%F", "%P"), any case.
bool HasPlaceholder(const std::string& command, const std::string& placeholder);

// Splits command into words (SplitCommandWords) and replaces the first
// occurrence of each placeholder, letters in any case, inside its word:
// "%A" by archive, "%P" by path (a word left empty is dropped), and "%F" by
// the files, one argument per file (a word "x%Fy" gives "x<file>y" for each).
// The result is an argument vector for RunProgram.
std::vector<std::string> BuildArchiverArgs(const std::string& command, const std::string& archive,
                                           const std::vector<std::string>& files,
                                           const std::string& path);

// args[from..] as a log line shows a command's parameters: separated by
// blanks, a word that holds a blank in double quotes.
std::string ArgsText(const std::vector<std::string>& args, size_t from);

}  // namespace corvel

#endif  // CORVEL_CONFIG_ARCHIVERS_H_
