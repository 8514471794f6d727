/*
 * Collects a request's outgoing messages in memory without writing them; notes attach to the
 * newest one and wait there until it is published.
 */
#include "fmgr/request_context.h"

namespace corvel {

int QueueNetmail(RequestContext& rc, const NetmailFields& m, bool private_file) {
  QueuedNetmail q;
  q.image = ComposeNetmail(*rc.run, m);
  q.private_file = private_file;
  rc.outbox.push_back(std::move(q));
  return 0;
}

void NoteWhenSent(RequestContext& rc, const std::string& text, uint16_t level) {
  if (rc.outbox.empty()) {
    rc.log.Info(text, level);
    return;
  }
  rc.outbox.back().notes.push_back(LogNote{text, level});
}

}  // namespace corvel
