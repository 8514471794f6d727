/*
 * Builds the robot's answer inside the request context and posts it. ParseTPL must come first: it
 * reads the template and has CutAnswerTemplate split it into a header that starts the answer, one
 * line of text per keyword, and a footer that is held back. Entries are then appended for as long
 * as they and the footer fit the size limit. SendAnswer adds the footer, posts the text and
 * empties the context, so the sections cannot be used after it.
 */
#include "fmgr/answer.h"

#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/log.h"
#include "core/strutil.h"
#include "msg/msgfile.h"
#include "platform/host.h"
#include "reports/notify.h"

namespace corvel {

namespace {

const char* const kAnswerTemplate = "fmgransw.tpl";

// The text after the first CR that follows at, to the end (to_end) or up to
// and including the next CR; false when no line follows.
bool LineAfter(const std::string& body, size_t at, bool to_end, std::string* out) {
  // Whatever follows the keyword on its own line is skipped: "AreaLinked is here\rnext\r" yields
  // "next\r". A CR that ends the body has no line after it, which is an empty footer but a failure
  // for a keyword.
  const size_t cr = body.find('\r', at);
  if (cr == std::string::npos || cr + 1 >= body.size()) {
    if (to_end) {
      out->clear();
      return true;
    }
    return false;
  }
  const size_t start = cr + 1;
  if (to_end) {
    *out = body.substr(start);
    return true;
  }
  const size_t next = body.find('\r', start);
  // A last line without its CR still makes a whole line.
  *out =
      next == std::string::npos ? body.substr(start) + "\r" : body.substr(start, next - start + 1);
  return true;
}

}  // namespace

// Every keyword here must occur in the template, so adding one makes templates without it
// unusable. Matching is by plain substring: "Error" also occurs in "PwdError", and whichever
// stands first in the body supplies the text.
const std::vector<std::string>& AnswerKeywords() {
  static const std::vector<std::string> kKeywords = {
      "AreaLinked",        "AreasLinked",    "AreaForwarded",   "AreaNotFound",
      "AreaAlreadyLinked", "AreaViolation",  "AreaUnlinked",    "AreasUnlinked",
      "AreaFailed",        "ResendOk",       "ResendViolation", "ResendNotFound",
      "RescanOk",          "RescanNotFound", "RescanViolation", "RescanEmpty",
      "RescanIsnotLinked", "HelpSent",       "ListSent",        "QuerySent",
      "UnlinkedSent",      "AvailSent",      "InfoSent",        "PauseOn",
      "PauseOff",          "PauseDisabled",  "NotifyOn",        "NotifyOff",
      "NotifyDisabled",    "TickModeAdv",    "TickModeNorm",    "TickModeNone",
      "TickModeDisable",   "PackNone",       "PackTIC",         "PackAll",
      "ChangePacker",      "PackerNotFound", "QueryPackers",    "PwdChange",
      "PwdError",          "Error"};
  return kKeywords;
}

bool CutAnswerTemplate(const std::string& body, RequestContext& rc) {
  const size_t end_header = body.find("EndHeader");
  if (end_header == std::string::npos) return false;
  const size_t begin_footer = body.find("BeginFooter");
  if (begin_footer == std::string::npos) return false;
  // Collected in a local object, so a failed cut leaves the context as it was.
  AnswerSections sections;
  LineAfter(body, begin_footer, true, &sections.footer);
  // Shortened before the header limit is worked out, which keeps the subtraction there from going
  // below zero.
  if (sections.footer.size() > kMaxAnswerFooter) sections.footer.resize(kMaxAnswerFooter);
  for (const std::string& keyword : AnswerKeywords()) {
    const size_t at = body.find(keyword);
    std::string text;
    if (at == std::string::npos || !LineAfter(body, at, false, &text)) return false;
    sections.sections[keyword] = text;
  }
  // The header may use only what the footer leaves: beside a full footer of 16384 bytes it is cut
  // at 64000 - 16384 = 47616.
  rc.AnswerText = body.substr(0, std::min(end_header, kMaxAnswerText - sections.footer.size()));
  rc.sections = std::move(sections);
  return true;
}

std::optional<std::string> ReadRobotTemplate(RequestContext& rc, const std::string& name) {
  rc.RobotHeader.Subject.clear();
  rc.RobotHeader.Attributes = 0;
  return ReadMessageTemplate(MessageTemplatePath(rc.run->settings(), name), &rc.RobotHeader);
}

// Leaves the header text and sections either both filled or both empty. A missing file and a badly
// formed one give the same error.
bool ParseTPL(RequestContext& rc) {
  rc.log.Debug("ParseTPL( )");
  rc.AnswerText.clear();
  rc.sections = AnswerSections{};
  const std::optional<std::string> body = ReadRobotTemplate(rc, kAnswerTemplate);
  if (!body || !CutAnswerTemplate(*body, rc)) {
    rc.AnswerText.clear();
    rc.sections = AnswerSections{};
    rc.log.Error("Could not find FMGRANSW.TPL!");
    return false;
  }
  return true;
}

// The reference points into the context's map, so it holds only until ParseTPL or SendAnswer
// replaces the sections.
const std::string& Section(const RequestContext& rc, const std::string& keyword) {
  static const std::string kNone;
  const auto it = rc.sections.sections.find(keyword);
  return it == rc.sections.sections.end() ? kNone : it->second;
}

std::string SectionLine(const RequestContext& rc, const std::string& keyword) {
  return TrimRight(Section(rc, keyword), '\r');
}

// Takes the text whole or not at all. Counting the footer before it is appended lets SendAnswer
// add it without a check of its own.
bool AppendAnswer(RequestContext& rc, const std::string& text) {
  if (!rc.AnswerOn) return false;
  if (rc.AnswerText.size() + text.size() + rc.sections.footer.size() > kMaxAnswerText) return false;
  rc.AnswerText += text;
  return true;
}

// The result is ignored: an entry that does not fit is dropped, though a shorter one after it may
// still go in.
void AddAnswerEntry(RequestContext& rc, const std::string& line, const std::string& text) {
  AppendAnswer(rc, rc.QuotePrefix + line + "\r\r" + text + "\r");
}

void AddSectionEntry(RequestContext& rc, const std::string& line, const std::string& keyword) {
  AddAnswerEntry(rc, line, Section(rc, keyword));
}

void LogNetmailFailure(const RequestContext& rc, int err) {
  LogNetmailFailure(rc.run->settings(), rc.log, err);
}

bool SendAnswer(RequestContext& rc) {
  rc.log.Debug("Sending answer");
  rc.AnswerText += rc.sections.footer;
  // SUBJECT and ATTRIBUTES again after the other templates of the request.
  ReadRobotTemplate(rc, kAnswerTemplate);
  const int err = PostNetmail(*rc.run, rc.RobotHeader.Macro('F'), rc.sender_name,
                              rc.RobotHeader.Subject, rc.robot_address, rc.sender_address,
                              rc.RobotHeader.Attributes, rc.AnswerText, true);
  rc.log.Debug("Disposing vars");
  // Emptied before the error is looked at, so a failed post also discards the answer and the
  // request lines.
  rc.AnswerText.clear();
  rc.sections = AnswerSections{};
  rc.RequestLines.clear();
  if (err != 0) {
    LogNetmailFailure(rc, err);
    return false;
  }
  return true;
}

}  // namespace corvel
