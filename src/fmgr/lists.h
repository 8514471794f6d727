// The robot's list and information messages: %HELP, %LIST, %QUERY, %AVAIL,
// %UNLINKED and %INFO.
#ifndef CORVEL_FMGR_LISTS_H_
#define CORVEL_FMGR_LISTS_H_

#include <string>

#include "fmgr/request_context.h"

namespace corvel {

// Sends help.tpl to the requesting link; true when it was sent.
bool SendHelp(RequestContext& rc);

// kind: "LIST", "QUERY", "AVAIL", "UNLINKED", or "NOTIFY" for %INFO; true
// when the message or messages were posted.
bool SendAreaInfo(RequestContext& rc, const std::string& kind);

}  // namespace corvel

#endif  // CORVEL_FMGR_LISTS_H_
