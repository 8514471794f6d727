// The robot's answer: fmgransw.tpl cut into its header, sections and footer,
// the entries added for each answered request line, and the posted answer.
#ifndef CORVEL_FMGR_ANSWER_H_
#define CORVEL_FMGR_ANSWER_H_

#include <optional>
#include <string>
#include <vector>

#include "fmgr/request_context.h"

namespace corvel {

constexpr size_t kMaxAnswerText = 64000;  // one message of the answer
constexpr size_t kMaxAnswerFooter = 16384;
// The least room for entries in a part, whatever the template takes.
constexpr size_t kMinAnswerBudget = 256;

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

// Adds text to the answer as one entry when rc.AnswerOn; false otherwise.
bool AppendAnswer(RequestContext& rc, const std::string& text);
// The usual entry: quote prefix + line, CR, CR, text, CR.
void AddAnswerEntry(RequestContext& rc, const std::string& line, const std::string& text);
// An entry answered with the section of keyword.
void AddSectionEntry(RequestContext& rc, const std::string& line, const std::string& keyword);

// How an answer is split: the size of one message and the lines that end
// a part and begin the next.
struct AnswerSplit {
  size_t size = kMaxAnswerText;
  std::string continued = " Continued from the previous message...";
  std::string continuing = " Continued in the next message...";
};
// MSGSIZE (a plain number below 64000), SPLITSTRING1 and SPLITSTRING2 of
// the answer template, where given.
AnswerSplit AnswerSplitOf(const MessageTemplateRecord& rec);

// The texts of the answer's messages: the header, the entries and the
// footer, split where they outgrow one message. A part before the last ends
// with the continuing line and the footer's tear line and what follows it;
// a part after the first begins with the continued line. Entries stay
// whole, unless one alone is larger than a part.
std::vector<std::string> AnswerParts(const RequestContext& rc, const AnswerSplit& split);

// Reads fmgransw.tpl again for its header values and queues the answer to
// the sender, in parts with "[k/n]" subjects when it is long.
bool SendAnswer(RequestContext& rc);

}  // namespace corvel

#endif  // CORVEL_FMGR_ANSWER_H_
