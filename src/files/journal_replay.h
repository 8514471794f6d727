// Taking up the journal of a run that ended early (store/journal.h).
#ifndef CORVEL_FILES_JOURNAL_REPLAY_H_
#define CORVEL_FILES_JOURNAL_REPLAY_H_

#include "store/run_context.h"

namespace corvel {

// Points ctx.journal at the journal beside the statistics file. When an
// earlier run left one, its list entries are written into their lists and
// its counters added to ctx.statistics (when the statistics file does not
// hold them yet); it stays until this run has saved them. A list that cannot
// be written is logged and noted in ctx.unsaved; false then.
bool TakeUpRunJournal(RunContext& ctx);

// Whether the journal may go: the statistics were saved and nothing else
// failed. Deletes it then.
void EndRunJournal(RunContext& ctx, bool statistics_saved);

}  // namespace corvel

#endif  // CORVEL_FILES_JOURNAL_REPLAY_H_
