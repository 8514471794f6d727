/*
 * Turns the answer template into the robot's reply netmail. ParseTPL reads the template and
 * CutAnswerTemplate cuts it into header, keyword sections and footer, which stay in the
 * RequestContext beside the entries added later. SendAnswer reads the template once more for its
 * header values, has AnswerParts join everything into messages, queues them and empties that
 * state. So ParseTPL has to come before entries that quote a section, and SendAnswer last.
 */
#include "fmgr/answer.h"

#include <algorithm>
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
  // With "Error\r[Error]\rX" and at 0 the first CR is at 5, so the line starts at 6, the next CR
  // is at 13 and 8 characters are taken, CR included.
  const size_t next = body.find('\r', start);
  // A last line without its CR still makes a whole line.
  *out =
      next == std::string::npos ? body.substr(start) + "\r" : body.substr(start, next - start + 1);
  return true;
}

}  // namespace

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

// The pieces go into a local AnswerSections and reach rc only when every keyword has been found,
// so a false return leaves rc as it was.
bool CutAnswerTemplate(const std::string& body, RequestContext& rc) {
  const size_t end_header = body.find("EndHeader");
  if (end_header == std::string::npos) return false;
  const size_t begin_footer = body.find("BeginFooter");
  if (begin_footer == std::string::npos) return false;
  AnswerSections sections;
  LineAfter(body, begin_footer, true, &sections.footer);
  // Capped before the header is measured: a footer of at most 16384 leaves the header at least
  // 64000 - 16384 = 47616, and the subtraction below cannot wrap.
  if (sections.footer.size() > kMaxAnswerFooter) sections.footer.resize(kMaxAnswerFooter);
  for (const std::string& keyword : AnswerKeywords()) {
    // A plain substring search from the start of the body, header included. The first match wins,
    // even inside a longer word, so a PwdError that stands before Error also supplies the text of
    // Error.
    const size_t at = body.find(keyword);
    std::string text;
    if (at == std::string::npos || !LineAfter(body, at, false, &text)) return false;
    sections.sections[keyword] = text;
  }
  rc.AnswerText = body.substr(0, std::min(end_header, kMaxAnswerText - sections.footer.size()));
  rc.sections = std::move(sections);
  return true;
}

std::optional<std::string> ReadRobotTemplate(RequestContext& rc, const std::string& name) {
  rc.RobotHeader.Subject.clear();
  rc.RobotHeader.Attributes = 0;
  return ReadMessageTemplate(MessageTemplatePath(rc.run->settings(), name), &rc.RobotHeader);
}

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

// The reference points into rc.sections or at the static empty string, so it holds only until
// rc.sections is next replaced, as ParseTPL and SendAnswer do.
const std::string& Section(const RequestContext& rc, const std::string& keyword) {
  static const std::string kNone;
  const auto it = rc.sections.sections.find(keyword);
  return it == rc.sections.sections.end() ? kNone : it->second;
}

std::string SectionLine(const RequestContext& rc, const std::string& keyword) {
  return TrimRight(Section(rc, keyword), '\r');
}

bool AppendAnswer(RequestContext& rc, const std::string& text) {
  if (!rc.AnswerOn) return false;
  rc.AnswerEntries.push_back(text);
  return true;
}

// A section brings its own CR, so the CR added here leaves a blank line between entries: " >
// +A\r\r[AreaLinked]\r\r". With rc.AnswerOn false the entry is dropped.
void AddAnswerEntry(RequestContext& rc, const std::string& line, const std::string& text) {
  AppendAnswer(rc, rc.QuotePrefix + line + "\r\r" + text + "\r");
}

void AddSectionEntry(RequestContext& rc, const std::string& line, const std::string& keyword) {
  AddAnswerEntry(rc, line, Section(rc, keyword));
}

std::vector<std::string> AnswerParts(const RequestContext& rc, const AnswerSplit& split) {
  const std::string& header = rc.AnswerText;
  const std::string& footer = rc.sections.footer;
  // A part before the last ends with the footer's tear line and what
  // follows it, as a list part does.
  size_t tear = footer.rfind("\r---");
  // Start of the last line that begins with "---": in "Bye\r--- X\r" the match is at 3 and tear is
  // 4. A footer that opens with "---" counts whole, and one without a tear line gives an empty
  // tail.
  tear = footer.starts_with("---") ? 0 : (tear == std::string::npos ? footer.size() : tear + 1);
  const std::string tail = footer.substr(tear);
  const std::string continued = "\r" + split.continued + "\r\r";
  const std::string continuing = "\r" + split.continuing + "\r" + tail;
  // The longest opening plus the longest closing, so one budget suits first, middle and last parts
  // alike. The test below adds to the frame instead of subtracting it first, since the subtraction
  // would wrap for a frame above split.size.
  const size_t frame =
      std::max(header.size(), continued.size()) + std::max(footer.size(), continuing.size());
  // A template too large for the size still makes parts of some entries.
  const size_t budget =
      split.size > frame + kMinAnswerBudget ? split.size - frame : kMinAnswerBudget;
  // One empty chunk from the start, so an answer without entries still becomes a message of header
  // and footer.
  std::vector<std::string> chunks(1);
  auto add = [&](std::string_view piece) {
    // An empty chunk takes a piece of whatever size; without that check an oversized piece would
    // leave a part with no entries before it.
    if (!chunks.back().empty() && chunks.back().size() + piece.size() > budget) {
      chunks.emplace_back();
    }
    chunks.back().append(piece);
  };
  for (const std::string& entry : rc.AnswerEntries) {
    if (entry.size() <= budget) {
      add(entry);
      continue;
    }
    // An entry larger than a part (a long wildcard list) goes line by line.
    size_t pos = 0;
    while (pos < entry.size()) {
      size_t end = entry.find('\r', pos);
      end = end == std::string::npos ? entry.size() : end + 1;
      add(std::string_view(entry).substr(pos, end - pos));
      pos = end;
    }
  }
  std::vector<std::string> parts;
  const size_t n = chunks.size();
  for (size_t k = 0; k < n; ++k) {
    parts.push_back((k == 0 ? header : continued) + chunks[k] + (k + 1 == n ? footer : continuing));
  }
  return parts;
}

AnswerSplit AnswerSplitOf(const MessageTemplateRecord& rec) {
  AnswerSplit split;
  int64_t size = 0;
  // Compared as a signed 64-bit number, so zero, negative and too large values are turned down
  // before the cast to size_t and the default size stays.
  if (ParseDecimal(rec.MsgSize, &size) && size > 0 && size < static_cast<int64_t>(split.size)) {
    split.size = static_cast<size_t>(size);
  }
  if (!rec.SplitString1.empty()) split.continued = rec.SplitString1;
  if (!rec.SplitString2.empty()) split.continuing = rec.SplitString2;
  return split;
}

bool SendAnswer(RequestContext& rc) {
  rc.log.Debug("Sending answer");
  // SUBJECT and ATTRIBUTES (and the split texts) again after the other
  // templates of the request.
  rc.RobotHeader.ClearListTexts();
  // Only the header values are wanted here, so the body is dropped; the text comes from what
  // ParseTPL cut. A failed read does not stop the sending.
  ReadRobotTemplate(rc, kAnswerTemplate);
  const std::vector<std::string> parts = AnswerParts(rc, AnswerSplitOf(rc.RobotHeader));
  const int n = static_cast<int>(parts.size());
  for (int k = 1; k <= n; ++k) {
    QueueNetmail(rc,
                 NetmailFields{rc.RobotHeader.Macro('F'), rc.sender_name,
                               ListPartSubject(rc.RobotHeader.Subject, k, n), rc.robot_address,
                               rc.sender_address, rc.RobotHeader.Attributes, parts[k - 1], true});
  }
  rc.log.Debug("Disposing vars");
  rc.AnswerText.clear();
  rc.AnswerEntries.clear();
  rc.sections = AnswerSections{};
  rc.RequestLines.clear();
  return true;
}

}  // namespace corvel
