// File echoes the toss creates for links with +A, and the unlink requests
// for passthrough echoes that nobody downstream reads.
#ifndef CORVEL_FILES_TOSS_ECHO_H_
#define CORVEL_FILES_TOSS_ECHO_H_

#include <string>

#include "config/areas.h"
#include "config/echoflags.h"
#include "config/nodes.h"
#include "config/tables.h"
#include "store/run_context.h"

namespace corvel {

// The directory name of a new echo: dots become '_'; a tag longer than 8
// gets the 8.3 form (its ninth character, when '_', becomes the dot); upper
// case; characters that could leave the directory or be expanded ('/', '\',
// ':', '%', control codes) become '_'.
std::string EchoDirName(const std::string& tag);

// name with its extension ending in the number n ("AMIGA_GA.MES", 1 gives
// "AMIGA_GA.ME1", 10 "AMIGA_GA.M10"); a name without a dot gets ".<n>".
std::string NumberedDirName(const std::string& name, int n);

// parent + name + "/", or, when an echo of areas already uses that directory,
// the first NumberedDirName that none uses.
std::string UniqueEchoDirectory(const std::string& parent, const std::string& name,
                                const TAreasCollection& areas);

// False for a tag that cannot be written back into the echo definitions as
// it came (a '%' would be expanded there, ';' starts a comment, a blank ends
// the tag, control codes break the line).
bool IsCreatableTag(const std::string& tag);
// tag for the log: control codes shown as '?'.
std::string ShownTag(std::string tag);

// Builds the echo for tag from the group of node's CreateGroup (else the
// DEFAULT group), inserts it into tables.areas and writes the definitions at
// once. from is the link the echo came from (normalised). nullptr when the
// tag is present already or the table refuses it.
FileEcho* CreateEchoFromGroup(Tables& tables, const std::string& tag, const std::string& from,
                              const NodeDef& node, const Logger& log);

// The unsubscription text sent to an uplink's robot for tag.
std::string UnlinkRequestText(const std::string& tag);

// Sends the unlink request for the echo to from (when it is no uplink) and
// to every uplink, empties the uplink list and writes the definitions.
void UnlinkPassthrough(RunContext& ctx, FileEcho* echo, const std::string& from);

}  // namespace corvel

#endif  // CORVEL_FILES_TOSS_ECHO_H_
