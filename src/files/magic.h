// The magic-name list (MAGICFILE): request names mapped to full file paths,
// one line per pair laid out by MAGICFORMAT with its "&MAGIC" and "&PATH"
// tokens.
#ifndef CORVEL_FILES_MAGIC_H_
#define CORVEL_FILES_MAGIC_H_

#include <string>
#include <vector>

#include "core/log.h"

namespace corvel {

struct MagicPair {
  std::string magic;
  std::string path;
};

struct TMagicList {
  std::string file;              // MAGICFILE
  std::string format;            // MAGICFORMAT
  std::vector<MagicPair> pairs;  // ordered by magic name, then path
  bool changed = false;
};

// The list in file (empty when it is missing or unreadable). A line gives a
// pair from the words at which the tokens stand in format; a line without a
// magic name or path is skipped.
TMagicList LoadMagicList(const std::string& file, const std::string& format);
// Adds the pair; one with the same magic name is replaced. Marks the list changed.
void AddMagic(TMagicList* list, const std::string& magic, const std::string& path);
// Rewrites the file (CR LF lines, through a temporary file) when changed.
// Returns 0 or the error number; on failure the old file stays, the list
// stays changed, and the error is logged through log.
int StoreMagicList(TMagicList* list, const Logger& log = Logger());

// format with its tokens (found without regard to case) replaced.
std::string MagicLine(const std::string& format, const std::string& magic, const std::string& path);

}  // namespace corvel

#endif  // CORVEL_FILES_MAGIC_H_
