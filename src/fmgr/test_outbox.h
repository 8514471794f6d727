// Test helper: what a request queued, carried out at once as the keeping
// of a request does (without its journal).
#ifndef CORVEL_FMGR_TEST_OUTBOX_H_
#define CORVEL_FMGR_TEST_OUTBOX_H_

#include "fmgr/request_context.h"
#include "fmgr/rescan.h"
#include "msg/msgfile.h"

namespace corvel {

// Writes each queued message into its folder and logs its notes; sends
// each queued file. Empties both queues.
inline void PostQueued(RequestContext& rc) {
  for (const QueuedNetmail& q : rc.outbox) {
    if (StoreMsgFile(q.image.folder, q.image.type, q.image.header, q.image.body) != 0) continue;
    for (const LogNote& n : q.notes) rc.log.Info(n.text, n.level);
  }
  rc.outbox.clear();
  for (const ResentFile& f : rc.resent) {
    if (DeliverResent(*rc.run, f) == ResentOutcome::kSent) CountResent(*rc.run, f);
  }
  rc.resent.clear();
}

}  // namespace corvel

#endif  // CORVEL_FMGR_TEST_OUTBOX_H_
