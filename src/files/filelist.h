// FILES.BBS-style lists of the file base: TFileList and its TFilesCollection,
// and ReadDescriptionText for description files.
//
// List file: an entry line "<name> [<counter>] <description's first line>",
// continuation lines "<separator><description line>", and kept lines (comments
// and lines beginning with a blank). Written with CR LF line ends.
#ifndef CORVEL_FILES_FILELIST_H_
#define CORVEL_FILES_FILELIST_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/log.h"

namespace corvel {

// Longest description kept for one entry while loading.
constexpr size_t kMaxListDescription = 8191;
// Longest text ReadDescriptionText gives.
constexpr size_t kMaxDescriptionText = 20479;
constexpr size_t kMaxDescriptionRead = 65536;  // bytes read of a description file

struct FileListEntry {
  std::string name;         // file name; for a kept line, the whole line
  std::string description;  // lines each ended by CR; empty = none
  uint16_t counter = 0;     // download counter
  bool raw = false;         // a line kept verbatim (comment, header, empty)
};

// The entries of a list, in order. Positions are 0-based here; the debug
// lines count from 1. Kept lines are never found by the searches. An entry
// reached through the mutable at() keeps its name; Replace changes one.
class TFilesCollection {
 public:
  int size() const { return static_cast<int>(items_.size()); }
  bool empty() const { return items_.empty(); }
  const FileListEntry& at(int i) const { return items_[static_cast<size_t>(i)]; }
  FileListEntry& at(int i) { return items_[static_cast<size_t>(i)]; }
  std::vector<FileListEntry>::const_iterator begin() const { return items_.begin(); }
  std::vector<FileListEntry>::const_iterator end() const { return items_.end(); }

  void Add(FileListEntry e);
  void Replace(int i, FileListEntry e);
  void Remove(int i);
  void Clear();
  // Name order (plain byte order; kept lines by their text). Stable.
  void Sort();

  // Index of the first entry whose name equals name without regard to case,
  // or -1.
  int SearchFile(const std::string& name) const;
  // Index of the first entry whose name matches the wildcard mask, or -1.
  int SearchFor(const std::string& mask) const;

 private:
  void IndexEntry(size_t i) const;

  std::vector<FileListEntry> items_;
  // Upper-case name -> first position, made by the first SearchFile and
  // dropped when positions move.
  mutable std::unordered_map<std::string, int> by_name_;
  mutable bool indexed_ = false;
};

class TFileList {
 public:
  // Loads the list at path. False when the file is missing, empty or
  // unreadable; the list is then empty and set up for path (as NewFileList).
  // Counters are read when counters (USEDOWNLOADCOUNTERS) is on.
  bool Init(const std::string& path, bool sorted, const std::string& separator,
            const std::string& tag, bool counters = false);

  // Adds the entry, or replaces the one of the same name (any case) in place.
  // description: lines ended by CR (LF and CR LF are taken as CR); "" = none.
  // False, and nothing changed, when the name is empty or holds a blank,
  // tab or line end (it could not be written as the first word of a line).
  bool Insert(const std::string& name, const std::string& description, uint16_t counter);
  // The entry of that name (any case), or nullptr.
  const FileListEntry* FindEntry(const std::string& name) const;
  // Removes every entry matching mask (blanks in mask are ignored).
  void RemoveMatching(const std::string& mask);

  // Writes the list to path ("" = its own path) through a temporary file.
  // format fills an entry's first line with (name, first description line),
  // or (name, counter, first description line) when counters are on.
  // Returns 0 or the error number; the old file stays on failure, which is
  // logged through log.
  int Store(const std::string& path, const std::string& format, const Logger& log = Logger());

  const std::string& path() const { return path_; }
  const std::string& tag() const { return tag_; }
  const std::string& separator() const { return separator_; }
  bool sorted() const { return sorted_; }
  TFilesCollection& files() { return files_; }
  const TFilesCollection& files() const { return files_; }

 private:
  friend TFileList NewFileList(const std::string& path, bool sorted, const std::string& separator,
                               const std::string& tag, bool counters);
  void Setup(const std::string& path, bool sorted, const std::string& separator,
             const std::string& tag, bool counters);
  void Parse(const std::string& data);

  std::string tag_;  // at most 50 characters
  std::string path_;
  std::string separator_;  // at most 80 characters
  bool sorted_ = false;
  bool counters_ = false;  // entries carry download counters
  TFilesCollection files_;
};

// An empty list for path.
TFileList NewFileList(const std::string& path, bool sorted, const std::string& separator,
                      const std::string& tag, bool counters = false);

// The first line of an entry: format filled like Format, except that a value
// longer than its width is kept whole and the line is not cut at 255, so that
// no name, counter or description is cut short.
std::string FormatListLine(const std::string& format, const std::string& name, uint16_t counter,
                           const std::string& first_line, bool with_counter);

// The text file at path as one text: each line (cut at 255 characters,
// trailing CRs removed) followed by CR, at most kMaxDescriptionText characters,
// ending at a NUL byte. False when the file cannot be opened.
bool ReadDescriptionText(const std::string& path, std::string* out, const Logger& log = Logger());

}  // namespace corvel

#endif  // CORVEL_FILES_FILELIST_H_
