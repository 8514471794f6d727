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
#include "msg/msgfile.h"
#include "msg/msgtemplate.h"
#include "reports/arealist.h"
#include "store/run_context.h"

namespace corvel {

// TEMPLATEDIR + name.
std::string MessageTemplatePath(const Settings& s, const std::string& name);

// The error line of a netmail that PostNetmail could not write (err).
void LogNetmailFailure(const Settings& s, const Logger& log, int err);

// The links a command reaches, in the order they get their messages.
// Without masks: every link with the want flag, in table order. With masks:
// for each mask in order, every link whose address matches it (a link
// matched by two masks comes twice). Never the DEFAULT definition, never a
// link with the never flag.
std::vector<const NodeDef*> SelectLinks(const NodeTable& nodes,
                                        const std::vector<std::string>& masks, uint32_t want,
                                        uint32_t never);

// The link's own macros: "&A" archiver ("None"), "&B" the archiver names,
// "&P" pack type, "&R" and "&U" its +O and +P flags, and its counters "&L",
// "&N", "&S", "&Q". Returns the first-seen time of its statistics record,
// which is made when missing.
int32_t FillLinkMacros(const NodeDef& link, const std::vector<ArchiverDef>& archivers,
                       Statistics& stats, MessageTemplateRecord* rec);

// The values of NOTIFY.TPL's macros for a link ("&C" is left to the list).
// May create the link's statistics record.
void FillNotifyMacros(const NodeDef& link, const Settings& s,
                      const std::vector<ArchiverDef>& archivers, Statistics& stats,
                      MessageTemplateRecord* rec);

// Sender and receiver of list messages.
struct ListAddressing {
  std::string from_name, to_name;
  std::string origin, destination;
};

// Posts a list template's messages: orders areas by the directive d of body,
// takes the template's run-wide settings into *list, splits the list and
// posts one netmail per part (through sink when given). with_tail: a part
// before the last also ends with the body's tear line and what follows it.
// Returns the number of messages posted, or -1 after an error line (through
// log).
int PostAreaList(RunContext& ctx, const MessageTemplateRecord& rec, const std::string& body,
                 const AreasDirective& d, TAreaRecCollection* areas, ListSettings* list,
                 const ListAddressing& to, bool with_tail, const Logger& log,
                 const NetmailSink* sink = nullptr);

// One notification to link, in as many messages as its list needs. list
// holds the run's list settings (a template may change them for the rest of
// the run; the area marks are put back). Returns the number of messages
// posted, or -1 after an error line.
int SendInfo(RunContext& ctx, const NodeDef& link, ListSettings* list);
// HELP.TPL to link. Returns true when posted, false after an error line.
bool SendHelpToNode(RunContext& ctx, const NodeDef& link);

// The commands. targets: the address masks typed, separated by blanks.
// Return 0, or 1 when a message could not be made for some link (each
// failure has its error line; the other links still get theirs). ctx.log
// gets the command's prefix ("NTFY: ", "HELP: ").
int SendNotify(RunContext& ctx, const std::string& targets);
int SendHelpAll(RunContext& ctx, const std::string& targets);

}  // namespace corvel

#endif  // CORVEL_REPORTS_NOTIFY_H_
