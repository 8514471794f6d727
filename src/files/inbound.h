// Inbound preparation before the toss: bad TICs put back, TIC bundles
// unpacked, TICs renamed in echo order; and the description file taken from
// a received archive.
//
// Archives come from other systems. Each is extracted by its archiver into a
// new private folder (the current directory of the archiver, "%P" = "."),
// and only plain regular files with plain names are taken from there; the
// folder is removed afterwards whatever happened.
#ifndef CORVEL_FILES_INBOUND_H_
#define CORVEL_FILES_INBOUND_H_

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/settings.h"
#include "store/run_context.h"

namespace corvel {

// Moves the TICs of BADTICKS back to the first INBOUND directory. A name
// already used there is not replaced: the TIC gets a new unique name.
void RetossBadTicks(RunContext& ctx);

// Unpacks the bundles ("*.z?c", "*.c??", "*.cv?", also with "." and digits
// appended, as binkd renames one) of every INBOUND directory. An unpacked bundle is deleted; one
// whose unpacker failed, or which held something that is not a plain file, is kept under its base
// name + ".bad"; any other bundle stays for a later run. A file that a TIC
// of the same directory names (File or Fullname) is never taken for a
// bundle. Returns the number unpacked: the toss adds it to its Bundles
// counter.
int UnpackBundles(RunContext& ctx);

// The File and Fullname values, upper-cased, of the TICs tic_names in dir.
std::set<std::string> NamesClaimedByTics(const std::string& dir,
                                         const std::vector<std::string>& tic_names);

// Removes the private folders ("<8 hex digits>.fld", where bundles are
// unpacked and descriptions extracted) that an interrupted run left in the
// inbound directories, logging each; an inbound that is also files_path
// (whose ".fld" folders hold files waiting to be sent) is left alone.
void RemoveLeftoverFolders(const std::vector<std::string>& inbounds, const std::string& files_path,
                           const Logger& log);

// A TIC's text as the sort read it, and the inode number its directory gave
// (a file of that name and number is the one read).
struct SortedTic {
  uint64_t ino = 0;
  std::string text;
  bool has_text = false;  // text was kept (see kMaxSortedTicBytes)
  std::string received;   // the name the TIC arrived under
};
// By path: the inbound as configured, '/' and the name the sort gave.
using SortedTics = std::unordered_map<std::string, SortedTic>;
// At most this many bytes of TIC texts are kept; later TICs are read again.
constexpr size_t kMaxSortedTicBytes = 16 << 20;

// Renames the TICs of every INBOUND directory to "<hex seconds>" +
// TICEXTENSION in the order of their echo tags. texts, when given, keeps
// what was read for the toss that follows.
void SortTicks(const Settings& s, const Logger& log, SortedTics* texts = nullptr);

// The text of ARCHIVEDESCRIPTOR inside archive, as ReadDescriptionText gives
// it; the member is also asked for in upper and in lower case. False (no
// text) when there is none or it cannot be extracted.
bool ExtractDescriptor(RunContext& ctx, const std::string& archive, std::string* text);

}  // namespace corvel

#endif  // CORVEL_FILES_INBOUND_H_
