#include "fmgr/robot.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/dates.h"
#include "core/log.h"
#include "core/strutil.h"
#include "files/delayed.h"
#include "fmgr/answer.h"
#include "fmgr/request_commit.h"
#include "fmgr/request_context.h"
#include "fmgr/robot_commands.h"
#include "fmgr/robot_request.h"
#include "ftn/address.h"
#include "msg/msgfile.h"
#include "platform/host.h"
#include "reports/arealist.h"

namespace corvel {

namespace {

const char* const kPrefix = "FMGR: ";
const char* const kRobotName = "Corvelline";

// Only the name is upper-cased; the list entries are compared as stored, so an entry matches only
// if it is in upper case already.
bool InList(const std::vector<std::string>& list, const std::string& name) {
  const std::string upper = UpperCase(name);
  return std::find(list.begin(), list.end(), upper) != list.end();
}

// The text of a message image: after the header, up to its first 0 byte.
std::string MessageText(const std::string& data) {
  // An image no longer than the header has no text. Without a 0 byte, find gives npos and substr
  // keeps everything up to the end.
  if (data.size() <= kMsgHeaderSize) return "";
  const std::string text = data.substr(kMsgHeaderSize);
  return text.substr(0, text.find('\0'));
}

// Netmail files in message-number order, then by name.
std::vector<std::string> RequestFiles(const Settings& s) {
  std::vector<DirEntry> entries;
  std::vector<std::string> names;
  if (s.NetmailPath.empty()) return names;  // no folder: never the current directory
  ListDir(s.NetmailPath, &entries);
  for (const DirEntry& e : entries) {
    if (e.is_dir || !WildMatch(e.name, "*.MSG", s.CaseSensitive)) continue;
    names.push_back(e.name);
  }
  // A base name that is not a number counts as -1 and sorts first. ABC.MSG, 10.MSG and 2.MSG come
  // out as ABC, 2, 10, where a plain text sort would put 10 before 2.
  auto number = [](const std::string& name) {
    int64_t n = 0;
    return ParseDecimal(BaseNameOf(name), &n) ? n : -1;
  };
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    const int64_t na = number(a), nb = number(b);
    return na != nb ? na < nb : a < b;
  });
  return names;
}

// Why a message is no request to serve ("" when it is one), tested in this
// order. A message that came from elsewhere (no Local bit) is a request
// whatever its Sent bit says: tossers such as crashmail set Sent on every
// netmail they write into the folder.
std::string SkipReason(const Settings& s, const RequestHeader& h) {
  if (InList(s.IgnoreFrom, h.from_name)) return "ignored sender " + h.from_name;
  if ((h.attribute & kMsgReceived) != 0) return "received";
  if ((h.attribute & kMsgSent) != 0 && (h.attribute & kMsgLocal) != 0) return "sent";
  if (!InList(s.Aliases, h.to_name)) return "not for the robot (to " + h.to_name + ")";
  return "";
}

class Robot {
 public:
  Robot(RunContext& ctx, const FileMgrOptions& options)
      : ctx_(ctx), options_(options), keeper_(ctx) {}

  void Run() {
    ctx_.log = ctx_.log.WithPrefix(kPrefix);
    Log("", 1);
    Log("Searching for netmail...", 1);
    keeper_.TakeUp();
    // Requests an earlier run began first, then the folder as it is now.
    for (const std::string& path : keeper_.ResumedRequests()) {
      if (!More()) break;
      Serve(path, FileNameOf(path));
    }
    const Settings& s = ctx_.settings();
    for (const std::string& name : RequestFiles(s)) {
      if (!More()) break;
      Serve(AddTrailingSlash(s.NetmailPath) + name, name);
    }
    RetossDelayed(ctx_);
  }

 private:
  void Log(const std::string& text, uint16_t level) {
    if (level == 3) {
      ctx_.log.Debug(text);
    } else {
      ctx_.log.Info(text, level);
    }
  }

  // Whether another request may be served: -N not reached, no stop asked
  // for (each request is kept whole before the next).
  bool More() const {
    return (options_.MaxMessages == 0 || counted_ < options_.MaxMessages) && StopRequested() == 0;
  }

  // A message of the folder as the robot reads it.
  struct Incoming {
    std::string data;
    RequestHeader h;
    std::string text;  // upper-cased
    RequestAddresses a;
  };

  // Reads the message at path; false (with the line saying why) when it is
  // no request to serve.
  bool Accept(const std::string& path, const std::string& name, Incoming* in) {
    const Settings& s = ctx_.settings();
    Log("Msg #" + BaseNameOf(name), 3);
    if (!ReadWholeFile(path, &in->data)) {
      Log("Skipping " + path + ": cannot be read", 3);
      return false;
    }
    Log("Reading msg header", 3);
    if (!ReadRequestHeader(in->data, &in->h)) {
      // Not a message at all (perhaps still being written): worth a line.
      Log("Skipping " + path + ": too short for a message (" + IntToStr(in->data.size()) +
              " bytes)",
          1);
      return false;
    }
    if (const std::string why = SkipReason(s, in->h); !why.empty()) {
      Log("Skipping " + path + ": " + why, 3);
      return false;
    }
    if (keeper_.Served(path, IdentityOf(in->data))) {
      Log("Skipping " + path + ": served already, its disposal failed", 3);
      return false;
    }
    Log("Parsing kludges", 3);
    in->text = UpperCase(MessageText(in->data));
    in->a = ReadRequestAddresses(in->h.msg, in->text,
                                 s.NetmailType == 1 ? MsgFolderType::kFts : MsgFolderType::kOpus,
                                 s.MainAddress);
    if (!IsOurAddress(s, in->a.robot)) {
      Log("Skipping " + path + ": addressed to " + in->a.robot + ", not one of our addresses", 3);
      return false;
    }
    Log("From: " + in->a.sender, 3);
    Log("To: " + in->a.robot, 3);
    return true;
  }

  void StartContext(const Incoming& in, RequestContext* rc) {
    rc->run = &ctx_;
    rc->sender_name = in.h.from_name;
    rc->sender_address = in.a.sender;
    rc->robot_address = in.a.robot;
    rc->subject = in.h.subject;
    rc->log = ctx_.log;
    rc->lists = &lists_;
    rc->RobotHeader.Macro('F') = kRobotName;
    rc->RobotHeader.Macro('T') = in.h.from_name;
    rc->RobotHeader.Macro('E') = in.a.sender;
    rc->RobotHeader.Macro('K') = in.a.robot;
    rc->RobotHeader.Macro('D') = LongDateText();
    rc->RobotHeader.Macro('I') = TimeText();
  }

  void Serve(const std::string& path, const std::string& name) {
    Incoming in;
    if (!Accept(path, name, &in)) return;
    ServedRequest request{path, IdentityOf(in.data), true};
    RequestContext rc;
    StartContext(in, &rc);
    TablesSnapshot before = SnapshotOf(ctx_.tables);
    const std::string& sender = in.a.sender;
    rc.node = ctx_.tables.nodes.Find(sender);
    if (rc.node == nullptr) {
      Log("Unknown node " + sender, 0);
      SendFixedReply(rc, "unknown.tpl");
      Keep(rc, request, before);
      return;
    }
    if (options_.MaxMessages != 0) ++counted_;
    const std::string aka = ExpandEnvVars(rc.node->AKA);
    if (!aka.empty()) rc.RobotHeader.Macro('K') = aka;
    rc.AnswerOn = ParseTPL(rc);
    if (rc.AnswerOn) {
      rc.QuotePrefix = QuotePrefixOf(rc.sender_name);
    } else {
      Log("ERROR! Invalid fmgransw.tpl, cannot answer to message!", 0);
    }
    Log("", 1);
    Log("Processing request from " + sender, 1);

    const std::string password = WordAt(rc.subject, 1);
    if (password != UpperCase(ExpandEnvVars(rc.node->MgrPassword))) {
      Log("Password violation with node " + sender, 0);
      SendFixedReply(rc, "pwdviol.tpl");
      Keep(rc, request, before);
      return;
    }
    rc.RequestLines = BuildRequestLines(in.text, rc.subject);
    in.data.clear();
    DispatchRequestLines(rc);
    if (rc.AnswerOn) SendAnswer(rc);
    Keep(rc, request, before);
  }

  // Keeps the request (fmgr/request_commit.h); its disposal: erased with -K,
  // or with KILLPROCESSED unless %NOTE kept it, or when it is read-only
  // (its mark could not be written); else marked received.
  void Keep(RequestContext& rc, ServedRequest& request, TablesSnapshot& before) {
    DirEntry st;
    const bool read_only = StatPath(request.path, &st) && st.read_only;
    request.erase =
        options_.ForceErase || (ctx_.settings().KillProcessed && !rc.KeepRequest) || read_only;
    keeper_.Keep(rc, request, before);
  }

  // unknown.tpl or pwdviol.tpl, sent as it is.
  void SendFixedReply(RequestContext& rc, const std::string& name) {
    const std::optional<std::string> body = ReadRobotTemplate(rc, name);
    if (!body) {
      Log("ERROR! Could not find " + name + "!", 0);
      return;
    }
    QueueNetmail(rc, NetmailFields{rc.RobotHeader.Macro('F'), rc.sender_name,
                                   rc.RobotHeader.Subject, rc.robot_address, rc.sender_address,
                                   rc.RobotHeader.Attributes, *body, true});
    NoteWhenSent(rc, "Netmail sent.");
  }

  RunContext& ctx_;
  const FileMgrOptions& options_;
  RequestKeeper keeper_;
  uint16_t counted_ = 0;
  ListSettings lists_;  // list settings templates changed for the rest of the run
};

}  // namespace

// Failures with single messages are only logged; the result is 0 in any case.
int RunFileMgr(RunContext& ctx, const FileMgrOptions& options) {
  Robot(ctx, options).Run();
  return 0;
}

}  // namespace corvel
