#include "files/sync_step.h"

#include "core/fileops.h"
#include "platform/durable.h"

namespace corvel {

bool SyncBeforeLettingGo(RunContext& ctx, const Logger& log) {
  SyncFault fault;
  if (SyncChanges(&fault) == 0) return true;
  log.Error("Cannot sync " + fault.path + ", " + FileError{fault.error}.TextWithReason());
  ctx.NoteFailure("sync of " + fault.path);
  return false;
}

}  // namespace corvel
