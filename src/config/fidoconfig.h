// husky's fidoconfig: the file syntax. A tree (the main file and its
// includes) is read the way fidoconfig reads it for htick: continuation
// lines, comments and CommentChar, `set` variables and [var] references
// (then the environment), if/ifdef/ifndef/elseif/else/endif, include. What
// is left is one statement per line, keyword first.
#ifndef CORVEL_CONFIG_FIDOCONFIG_H_
#define CORVEL_CONFIG_FIDOCONFIG_H_

#include <cstddef>
#include <string>
#include <vector>

namespace corvel {

// A place in the tree: the file (absolute) and its line (1-based; a joined
// continuation line counts as its first line), and the number of the
// statement there in reading order.
struct FcPlace {
  std::string file;
  int line = 0;
  size_t order = 0;
};

// One statement, its references expanded.
struct FcStatement {
  FcPlace at;
  std::string keyword;  // as written
  std::string key;      // lower case
  std::string value;    // the rest, blanks at both ends removed
};

// What the import leaves out: the text (no password in it) and why.
struct FcNote {
  FcPlace at;
  std::string text;
  std::string why;
};

// A tree that cannot be read: where and why.
struct FcError {
  FcPlace at;
  std::string message;
  bool failed() const { return !message.empty(); }
};

struct FcTree {
  std::vector<FcStatement> statements;  // in reading order
  std::vector<FcNote> notes;            // references that read as nothing
  std::vector<std::string> files;       // every file read, main file first
};

// Reads the tree whose main file is path (made absolute against the current
// directory, as are include names: fidoconfig takes them from the working
// directory, not from the including file). The module is "htick", OS is
// "UNIX", configdir the directory of the main file with a '/'. A `command`
// is not run: it reads as nothing and gets a note. false with *err set: a
// file that cannot be read, an include that is missing, repeated or
// recursive, an if without endif in its file (or the reverse), a bad set,
// if or CommentChar line.
bool ReadFidoconfig(const std::string& path, FcTree* tree, FcError* err);

// fidoconfig's wildcard match: '*' any run, '?' one character, without
// regard to case.
bool FcMatch(const std::string& text, const std::string& pattern);

}  // namespace corvel

#endif  // CORVEL_CONFIG_FIDOCONFIG_H_
