// What serving one robot request does outside the tables: the netmail it
// posts, the files it sends again and the new echoes it announces. The
// dispatch only collects them; they are carried out once the request's
// changes are kept (fmgr/request_commit.h), each exactly once, also across
// a run that was killed half-way.
#ifndef CORVEL_FMGR_REQUEST_EFFECTS_H_
#define CORVEL_FMGR_REQUEST_EFFECTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "msg/msgfile.h"

namespace corvel {

// A log line that tells of a message: written once the message is out.
struct LogNote {
  std::string text;
  uint16_t level = 1;
};

// A netmail message of the request: made at once, written when the request
// is kept (first under a pending name, then given its number).
struct QueuedNetmail {
  NetmailImage image;
  bool private_file = false;  // holds a password (a request to an uplink)
  std::vector<LogNote> notes;
  std::string pending_name;  // once written
};

// A file of the file base sent again to a link (%RESCAN, %RESEND).
struct ResentFile {
  std::string link;  // the link's 4D address
  std::string area;  // the echo's tag
  std::string path;  // in the echo's directory
  std::string name;  // as stored there
  std::string desc, ldesc;
  uint32_t crc = 0;
  uint64_t size = 0;
  int64_t mtime = 0;
  bool rescan = true;  // false: %RESEND
};

// A new echo a link's request created, for the announcement data.
struct NewAreaNote {
  std::string tag;
  std::string origin;  // the requesting link
};

}  // namespace corvel

#endif  // CORVEL_FMGR_REQUEST_EFFECTS_H_
