// The step before a command lets go of what its new files replace (a
// received file and its TIC, a hatched source, queued TICs, a served
// request): the changes noted so far are made durable (platform/durable.h).
#ifndef CORVEL_FILES_SYNC_STEP_H_
#define CORVEL_FILES_SYNC_STEP_H_

#include <string>

#include "core/log.h"
#include "store/run_context.h"

namespace corvel {

// True when every change noted so far is on disk (or syncing is off). A
// failed sync is logged through log ("Cannot sync <path>, <reason>") and
// noted as a failure of the run; false then, and the caller keeps what the
// changes were to replace.
bool SyncBeforeLettingGo(RunContext& ctx, const Logger& log);
// As above without the run context: *failure receives what ctx.NoteFailure
// is to be told.
bool SyncBeforeLettingGo(const Logger& log, std::string* failure);

}  // namespace corvel

#endif  // CORVEL_FILES_SYNC_STEP_H_
