// The state of one robot request, shared by the dispatch and the command
// handlers: who asked, where the answer comes from, and the answer so far.
#ifndef CORVEL_FMGR_REQUEST_CONTEXT_H_
#define CORVEL_FMGR_REQUEST_CONTEXT_H_

#include <map>
#include <string>
#include <vector>

#include "config/nodes.h"
#include "fmgr/request_effects.h"
#include "msg/msgtemplate.h"
#include "store/run_context.h"

namespace corvel {

struct ListSettings;  // reports/arealist.h

// fmgransw.tpl cut into its parts: the footer and one line of text per
// section keyword ("AreaLinked", "PwdError", ...). The header starts
// RequestContext::AnswerText.
struct AnswerSections {
  std::string footer;
  std::map<std::string, std::string> sections;  // keyword -> its line, CR included
};

struct RequestContext {
  RunContext* run = nullptr;
  NodeDef* node = nullptr;     // the link that sent the request
  std::string sender_name;     // from name of the request
  std::string sender_address;  // 4D address text of the sender
  std::string robot_address;   // 4D address the request was sent to
  std::string subject;         // upper-cased
  // Macro values and header fields for every template read during the
  // request.
  MessageTemplateRecord RobotHeader;
  std::string QuotePrefix;
  std::vector<std::string> RequestLines;
  std::string AnswerText;                  // the header of the answer
  std::vector<std::string> AnswerEntries;  // one per answered line, in order
  bool AnswerOn = false;                   // fmgransw.tpl was read
  AnswerSections sections;
  bool KeepRequest = false;    // %NOTE was seen
  Logger log{"FMGR: ", true};  // the robot's prefix and the -Q choice
  // The run's list settings (AREASTRING, SPLITSTRING1/2 stay in force for
  // the rest of the run), owned by the robot's run; null: the defaults.
  ListSettings* lists = nullptr;

  // What the request does outside the tables, in order.
  std::vector<QueuedNetmail> outbox;
  std::vector<ResentFile> resent;
  std::vector<NewAreaNote> new_areas;
};

// Makes the message m of the request and queues it; a note is logged once
// it is written. Returns 0 (the sink of the robot's lists).
int QueueNetmail(RequestContext& rc, const NetmailFields& m, bool private_file = false);
// A log line for the message queued last (logged at once when none is).
void NoteWhenSent(RequestContext& rc, const std::string& text, uint16_t level = 1);

}  // namespace corvel

#endif  // CORVEL_FMGR_REQUEST_CONTEXT_H_
