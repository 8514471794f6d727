// %RESCAN and %RESEND: files of the file base sent again to a link.
#ifndef CORVEL_FMGR_RESCAN_H_
#define CORVEL_FMGR_RESCAN_H_

#include <string>

#include "fmgr/request_context.h"

namespace corvel {

// 0 done, 1 area not found or passthrough, 2 not enough rights, 3 area empty,
// 4 link not linked to the area.
int RescanArea(RequestContext& rc, const std::string& address, const std::string& tag,
               const std::string& mask);

// 0 sent, 1 not enough rights, 2 file not found, -1 syntax error.
int ResendFile(RequestContext& rc, const std::string& address, const std::string& name);

}  // namespace corvel

#endif  // CORVEL_FMGR_RESCAN_H_
