/*
 * Answers requests for help, area lists and link information with netmail made from templates.
 * SendAreaInfo builds the area list, sets the macros, reads the template of that kind and hands
 * both to PostAreaList, whose messages go to QueueNetmail; SendHelp queues its one text directly.
 * Both read into rc.RobotHeader, which the rest of the request shares, so SendAreaInfo saves the
 * sender name and address and the area marks and puts them back on the way out.
 */
#include "fmgr/lists.h"

#include <algorithm>
#include <optional>
#include <string>

#include "config/settings.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strutil.h"
#include "msg/msgfile.h"
#include "reports/arealist.h"
#include "reports/notify.h"

namespace corvel {

namespace {

void Log(const RequestContext& rc, const std::string& text, uint16_t level) {
  rc.log.Info(text, level);
}

// QUERY and NOTIFY both end at the last line, so %INFO counts and lists the subscribed areas.
TAreaRecCollection BuildList(RunContext& run, const std::string& kind, const std::string& address) {
  const TAreasCollection& areas = run.tables.areas.Areas;
  const NodeTable& nodes = run.tables.nodes;
  if (kind == "UNLINKED") return MakeUnlinkedList(address, kSortName, areas, nodes);
  if (kind == "AVAIL") return MakeAvailList(address, kSortName, nodes);
  if (kind == "LIST") return MakeListList(address, kSortName, areas, nodes);
  return MakeQueryList(address, kSortName, areas, nodes);
}

std::string SentLine(const std::string& kind) {
  if (kind == "LIST") return "List of available areas sent to ";
  if (kind == "QUERY") return "List of subscribed areas sent to ";
  if (kind == "AVAIL") return "List of uplinks' areas sent to ";
  if (kind == "NOTIFY") return "Notification sent to ";
  return "List of not subscribed areas sent to ";
}

// The link's settings and counters for %INFO; "&D" and "&I" get the time
// the link was first seen.
void FillInfoMacros(RunContext& run, const NodeDef& link, MessageTemplateRecord* rec) {
  const EpochFields f =
      EpochToFields(FillLinkMacros(link, run.tables.archivers, run.statistics, rec));
  // The clamp keeps the index within the month names whatever month comes: 3 gives index 2, and 0
  // is taken as 1.
  rec->Macro('D') =
      Format("%02d %s %04d", {f.day, kMonthNames[std::clamp(f.month, 1, 12) - 1], f.year});
  rec->Macro('I') = Format("%02d:%02d:%02d", {f.hour, f.minute, f.second});
}

// Every template read starts without the SUBJECT and ATTRIBUTES of the
// one read before it.
void StartTemplateRead(MessageTemplateRecord* rec) {
  rec->Subject.clear();
  rec->Attributes = 0;
}

}  // namespace

bool SendHelp(RequestContext& rc) {
  rc.log.Debug("SendHelp( )");
  if (rc.run == nullptr) return false;
  StartTemplateRead(&rc.RobotHeader);
  const std::optional<std::string> body =
      ReadMessageTemplate(MessageTemplatePath(rc.run->settings(), "help.tpl"), &rc.RobotHeader);
  if (!body) {
    Log(rc, "ERROR! Could not find help.tpl!", 0);
    return false;
  }
  const MessageTemplateRecord& h = rc.RobotHeader;
  // The sender name is taken after the template read, since FROMNAME may have set it; unlike in
  // SendAreaInfo, it is not put back.
  QueueNetmail(rc, NetmailFields{h.Macro('F'), rc.sender_name, h.Subject, rc.robot_address,
                                 rc.sender_address, h.Attributes, *body, true});
  NoteWhenSent(rc, "Help sent to " + rc.sender_address);
  return true;
}

bool SendAreaInfo(RequestContext& rc, const std::string& kind) {
  rc.log.Debug("SendAreaInfo( " + kind + " )");
  if (rc.run == nullptr || rc.node == nullptr) return false;
  RunContext& run = *rc.run;
  const NodeDef& link = *rc.node;
  const bool info = kind == "NOTIFY";
  if (info && (link.Flags & kNodeNoNotify) != 0) return false;

  // Stands in when the request carries no list settings; what the template changes in it ends with
  // this call.
  ListSettings defaults;
  ListSettings* list = rc.lists != nullptr ? rc.lists : &defaults;
  MessageTemplateRecord& h = rc.RobotHeader;
  const std::string saved_marks = list->AreaMarks;
  const std::string saved_from = h.Macro('F');
  const std::string saved_addr = h.Macro('K');
  const std::string saved_date = h.Macro('D');
  const std::string saved_time = h.Macro('I');
  // Each return after the template read calls this, or its FROMNAME, FROMADDR and AREACHARS would
  // carry over into the answer and later lists.
  auto restore = [&] {
    list->AreaMarks = saved_marks;
    h.Macro('F') = saved_from;
    h.Macro('K') = saved_addr;
  };

  // Built before the template is read, because &C in the body is replaced by the count during that
  // read.
  TAreaRecCollection areas = BuildList(run, kind, link.Address);
  if (info) FillInfoMacros(run, link, &h);
  h.Macro('C') = IntToStr(areas.Count());
  StartTemplateRead(&h);
  h.ClearListTexts();
  const std::optional<std::string> body =
      ReadMessageTemplate(MessageTemplatePath(run.settings(), kind + ".tpl"), &h);
  // Put back right after the read and before the failure branches: the first-seen time is wanted
  // only in this body.
  if (info) {
    h.Macro('D') = saved_date;
    h.Macro('I') = saved_time;
  }
  if (!body) {
    Log(rc, "ERROR! Could not find " + kind + ".tpl!", 0);
    restore();
    return false;
  }
  const AreasDirective d = FindAreasDirective(*body);
  if (!d.found) {
    Log(rc, "ERROR! Invalid " + kind + ".tpl!", 0);
    restore();
    return false;
  }
  const NetmailSink queue = [&rc](const NetmailFields& m) { return QueueNetmail(rc, m); };
  // The sender name and the marks set by the template are still needed here, so restore waits
  // until the list is posted.
  const int posted = PostAreaList(run, h, *body, d, &areas, list,
                                  {h.Macro('F'), h.Macro('T'), rc.robot_address, rc.sender_address},
                                  true, rc.log, &queue);
  restore();
  if (posted < 0) return false;
  NoteWhenSent(rc, SentLine(kind) + rc.sender_address);
  return true;
}

}  // namespace corvel
