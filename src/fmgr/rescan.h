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

// Both queue the files they send in rc.resent; DeliverResent sends one
// like the toss does for a downlink (TIC, outbound store, flow file or box,
// delayed when the link is busy); CountResent counts it for the link (as
// handed to delivery, also when delayed), in the statistics and the run
// journal.
enum class ResentOutcome { kSent, kDropped /* the link or echo is gone */ };
ResentOutcome DeliverResent(RunContext& run, const ResentFile& f);
void CountResent(RunContext& run, const ResentFile& f);
// Whether f waits for its link already: a TIC for it (its area, the link,
// its CRC) delayed, in the link's box, or in TICPATH and named by the
// link's flow file. A TIC in TICPATH that the flow file does not name is
// removed (it would never be sent).
bool ResentAlreadyQueued(RunContext& run, const ResentFile& f);

}  // namespace corvel

#endif  // CORVEL_FMGR_RESCAN_H_
