// The SEND command: local files hatched into a file echo. Each file is
// stored in the echo's directory like a received one, recorded in the file
// list and the magic list, counted, announced, and sent with a fresh TIC to
// every downlink of the echo.
#ifndef CORVEL_FILES_SEND_H_
#define CORVEL_FILES_SEND_H_

#include <string>
#include <vector>

#include "store/run_context.h"

namespace corvel {

struct SendOptions {
  std::string Name;             // path and name or mask of the files
  std::string Area;             // the file echo's tag
  std::string Description;      // -D: a text, "-" for none, "@" + a description file
  std::string Magic;            // -M ("-" for none)
  std::string Replaces;         // -R ("-" for none)
  bool NoDupeCheck = false;     // -U
  bool Erase = false;           // -E: delete each source once its links are served
  bool DescIsFileList = false;  // -F: descriptions from a FILES.BBS-style list
};

struct SendTotals {
  int Matched = 0;  // files that NAME named
  int Sent = 0;     // files hatched
  int Refused = 0;  // dupes and empty files, refused by the echo's rules
  int Failed = 0;   // files that could not be read or stored
  int Links = 0;    // TICs made for links
};

// The plain files that NAME names: its name part (a mask or a name, found
// without regard to case; an exact name first) matched against the entries
// of its own directory (the current one when it has none). Directories,
// devices and links to directories never match. Paths in name order.
std::vector<std::string> MatchSendFiles(const std::string& name);

// SEND with the tables of the run loaded (nodes, areas, archivers,
// statistics); the caller saves them; ctx.log gets the "SEND: " prefix.
// Ends with the retry of delayed files and packing. 1 (logged, nothing
// done) when the parameters name no file or no echo; else 0, also when the
// echo's rules refused every file (dupes, empty files). A file that could
// not be read or stored is logged and noted with ctx.NoteFailure.
int RunSend(RunContext& ctx, const SendOptions& options, SendTotals* totals = nullptr);

}  // namespace corvel

#endif  // CORVEL_FILES_SEND_H_
