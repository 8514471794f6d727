// The NOTIFY and HELP commands: a personal netmail to every link that wants
// one, or to the links named by address masks. NOTIFY sends NOTIFY.TPL with
// the link's settings, counters and the list of echoes it is linked to; HELP
// sends HELP.TPL.
#ifndef CORVEL_REPORTS_NOTIFY_H_
#define CORVEL_REPORTS_NOTIFY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "config/nodes.h"
#include "msg/msgtemplate.h"
#include "reports/arealist.h"
#include "store/run_context.h"

namespace corvel {

// The links a command reaches, in the order they get their messages.
// Without masks: every link with the want flag, in table order. With masks:
// for each mask in order, every link whose address matches it (a link
// matched by two masks comes twice). Never the DEFAULT definition, never a
// link with the never flag.
std::vector<const NodeDef*> SelectLinks(const NodeTable& nodes,
                                        const std::vector<std::string>& masks, uint32_t want,
                                        uint32_t never);

// The values of NOTIFY.TPL's macros for a link ("&C" is left to the list).
// May create the link's statistics record.
void FillNotifyMacros(const NodeDef& link, const Settings& s,
                      const std::vector<ArchiverDef>& archivers, Statistics& stats,
                      MessageTemplateRecord* rec);

// One notification to link, in as many messages as its list needs. list
// holds the run's list settings (a template may change them for the rest of
// the run; the area marks are put back). Returns the number of messages
// posted, or -1 after an error line.
int SendInfo(RunContext& ctx, const NodeDef& link, ListSettings* list, bool quiet);
// HELP.TPL to link. Returns true when posted, false after an error line.
bool SendHelpToNode(RunContext& ctx, const NodeDef& link, bool quiet);

// The commands. targets: the address masks typed, separated by blanks.
// Return 0, or 1 when a message could not be made for some link (each
// failure has its error line; the other links still get theirs).
int SendNotify(RunContext& ctx, const std::string& targets, bool quiet);
int SendHelpAll(RunContext& ctx, const std::string& targets, bool quiet);

}  // namespace corvel

#endif  // CORVEL_REPORTS_NOTIFY_H_
