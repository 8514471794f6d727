// The robot's answer: fmgransw.tpl cut into its header, sections and footer,
// the entries added for each answered request line, and the posted answer.
#ifndef CORVEL_FMGR_ANSWER_H_
#define CORVEL_FMGR_ANSWER_H_

#include <optional>
#include <string>
#include <vector>

#include "fmgr/request_context.h"

namespace corvel {

constexpr size_t kMaxAnswerText = 64000;
constexpr size_t kMaxAnswerFooter = 16384;

// The section keywords of fmgransw.tpl in the order they are looked for.
const std::vector<std::string>& AnswerKeywords();

// Cuts an expanded template body into rc.AnswerText (the header) and
// rc.sections; false when a marker or keyword is missing (or a keyword has
// no following line).
bool CutAnswerTemplate(const std::string& body, RequestContext& rc);

// Reads TEMPLATEDIR fmgransw.tpl into rc.RobotHeader and cuts it; logs
// "Could not find FMGRANSW.TPL!" and returns false when it is unusable.
bool ParseTPL(RequestContext& rc);

// Reads a template of TEMPLATEDIR into rc.RobotHeader, its SUBJECT and
// ATTRIBUTES emptied first; nothing when it cannot be read.
std::optional<std::string> ReadRobotTemplate(RequestContext& rc, const std::string& name);

// The section text of keyword ("" when unknown).
const std::string& Section(const RequestContext& rc, const std::string& keyword);
// keyword's section without its trailing CRs.
std::string SectionLine(const RequestContext& rc, const std::string& keyword);

// Appends text to the answer when rc.AnswerOn and it fits beside the
// footer within 64000 bytes; false when it was left out.
bool AppendAnswer(RequestContext& rc, const std::string& text);
// The usual entry: quote prefix + line, CR, CR, text, CR.
void AddAnswerEntry(RequestContext& rc, const std::string& line, const std::string& text);
// An entry answered with the section of keyword.
void AddSectionEntry(RequestContext& rc, const std::string& line, const std::string& keyword);

// Appends the footer, reads fmgransw.tpl again for its header values and
// posts the answer to the sender. False (logged) when the netmail could not
// be written.
bool SendAnswer(RequestContext& rc);

// "ERROR! Cannot write netmail to <folder>: <reason>" for a failed post.
void LogNetmailFailure(const RequestContext& rc, int err);

}  // namespace corvel

#endif  // CORVEL_FMGR_ANSWER_H_
