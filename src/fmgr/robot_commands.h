// The robot's command lines: the dispatch of one request's lines, the
// node-setting commands and the subscription lines.
#ifndef CORVEL_FMGR_ROBOT_COMMANDS_H_
#define CORVEL_FMGR_ROBOT_COMMANDS_H_

#include <string>

#include "fmgr/request_context.h"

namespace corvel {

// Carries out rc.RequestLines in order for rc.node, adding the answer
// entries; stops at "---", " * ORIGIN:", %NOTE and %QUIT.
void DispatchRequestLines(RequestContext& rc);

// One line of the dispatch; false when the dispatch stops at it.
bool DispatchLine(RequestContext& rc, const std::string& line);

// line with its second word overwritten by as many '*' as it has characters.
std::string MaskSecondWord(const std::string& line);

}  // namespace corvel

#endif  // CORVEL_FMGR_ROBOT_COMMANDS_H_
