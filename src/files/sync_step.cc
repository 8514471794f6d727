/*
 * Makes the noted changes durable: the overload with a logger syncs and logs a fault, and the one
 * with a run context wraps it and notes that fault.
 */
#include "files/sync_step.h"

#include "core/fileops.h"
#include "platform/durable.h"

namespace corvel {

bool SyncBeforeLettingGo(const Logger& log, std::string* failure) {
  SyncFault fault;
  if (SyncChanges(&fault) == 0) return true;
  log.Error("Cannot sync " + fault.path + ", " + FileError{fault.error}.TextWithReason());
  *failure = "sync of " + fault.path;
  return false;
}

bool SyncBeforeLettingGo(RunContext& ctx, const Logger& log) {
  std::string failure;
  if (SyncBeforeLettingGo(log, &failure)) return true;
  ctx.NoteFailure(failure);
  return false;
}

}  // namespace corvel
