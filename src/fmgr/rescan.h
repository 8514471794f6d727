// %RESCAN and %RESEND: files of the file base sent again to a link.
#ifndef CORVEL_FMGR_RESCAN_H_
#define CORVEL_FMGR_RESCAN_H_

#include <string>

#include "fmgr/request_context.h"

namespace corvel {

enum class RescanResult {
  kDone,
  kNoArea,  // not found or passthrough
  kNoRights,
  kEmpty,
  kNotLinked,  // the link is not linked to the area
};
RescanResult RescanArea(RequestContext& rc, const std::string& address, const std::string& tag,
                        const std::string& mask);

enum class ResendResult { kSent, kNoRights, kNotFound, kSyntaxError };
ResendResult ResendFile(RequestContext& rc, const std::string& address, const std::string& name);

}  // namespace corvel

#endif  // CORVEL_FMGR_RESCAN_H_
