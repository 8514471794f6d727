// Reading a robot request: the names, subject and addresses of a *.MSG
// netmail and the command lines of its text.
#ifndef CORVEL_FMGR_ROBOT_REQUEST_H_
#define CORVEL_FMGR_ROBOT_REQUEST_H_

#include <string>
#include <vector>

#include "msg/msgfile.h"

namespace corvel {

// A header field as the robot reads it: the field's bytes up to its first 0
// (leading 0 bytes skipped), blanks removed at both ends.
std::string RequestField(const std::string& header, size_t at, size_t width);

// The names and subject of a request header (the first 190 bytes of data;
// false when data is shorter). The subject is upper-cased (code page 866).
struct RequestHeader {
  std::string from_name, to_name, subject;
  uint16_t attribute = 0;
  MsgHeader msg;
};
bool ReadRequestHeader(const std::string& data, RequestHeader* out);

// The sender and robot addresses (4D) of a request. text: the upper-cased
// message text. Opus folders take zones and points from the INTL, FMPT and
// TOPT kludges, FTS folders from the header; a zone of 0 becomes that of
// main_address, a net or node of 0 the header's.
struct RequestAddresses {
  std::string sender, robot;
};
RequestAddresses ReadRequestAddresses(const MsgHeader& h, const std::string& text,
                                      MsgFolderType type, const std::string& main_address);

// The command lines of an upper-cased text: lines (ended by CR, LF or CR LF)
// cut to 255 characters, blanks trimmed; the walk ends at a line beginning with "---",
// "* ORIGIN:" or "..."; empty lines and kludges are skipped. Then one line
// per switch the subject holds: -H %HELP, -L %LIST, -Q %QUERY, -A %AVAIL,
// -U %UNLINKED.
std::vector<std::string> BuildRequestLines(const std::string& text, const std::string& subject);

// A blank, the first letter of each word of name, "> ".
std::string QuotePrefixOf(const std::string& name);

}  // namespace corvel

#endif  // CORVEL_FMGR_ROBOT_REQUEST_H_
