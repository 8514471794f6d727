// Delayed files: TICs in DELAYEDPATH that wait for their link, each with a
// Delayed line naming the waiting copy of the file.
#ifndef CORVEL_FILES_DELAYED_H_
#define CORVEL_FILES_DELAYED_H_

#include "store/run_context.h"

namespace corvel {

// Attaches every delayed TIC to its link again (AttachFileToNode). A TIC
// that was delivered is deleted; one whose link is busy or failed stays. A
// link without a node definition is served with the DEFAULT definition's
// settings for the rest of the run.
void RetossDelayed(RunContext& ctx);

}  // namespace corvel

#endif  // CORVEL_FILES_DELAYED_H_
