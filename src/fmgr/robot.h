// The FMGR command: the file manager robot answers the requests links send
// by netmail to its names at our addresses.
#ifndef CORVEL_FMGR_ROBOT_H_
#define CORVEL_FMGR_ROBOT_H_

#include <cstdint>

#include "store/run_context.h"

namespace corvel {

struct FileMgrOptions {
  uint16_t MaxMessages = 0;  // -N: requests from known links to serve, 0 = all
  bool ForceErase = false;   // -K: erase every processed request
};

// Scans NETMAILPATH for requests, serves each, then re-tosses delayed
// files. The node and area tables are marked changed where requests changed
// them; the caller saves them. Returns 0.
int RunFileMgr(RunContext& ctx, const FileMgrOptions& options);

}  // namespace corvel

#endif  // CORVEL_FMGR_ROBOT_H_
