/*
 * Builds and posts the netmail of two commands that share one loop, one command at a time. The
 * loop turns the typed masks into a list of links, calls a send function per link and goes on
 * after a failure, which only changes the exit code. For a notification, the link's macros are
 * filled first, then the template is read with them, and the list of areas is split into numbered
 * parts that are posted one by one. Help takes the shorter path of one template and one message.
 * The run context carries the tables, the counters and the logger through all of it.
 */
#include "reports/notify.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strutil.h"
#include "ftn/address.h"
#include "msg/msgfile.h"
#include "platform/host.h"
#include "store/statdata.h"

namespace corvel {

namespace {

const char* const kNotifyPrefix = "NTFY: ";
const char* const kHelpPrefix = "HELP: ";
const char* const kFromName = "Corvelline";

// Words are numbered from 1. Blank targets give an empty vector, which SelectLinks reads as "no
// masks" and answers by flag.
std::vector<std::string> Masks(const std::string& targets) {
  std::vector<std::string> masks;
  for (int i = 1; i <= WordCount(targets); ++i) masks.push_back(WordAt(targets, i));
  return masks;
}

std::string PackTypeName(uint16_t type) {
  switch (type) {
    case kPackTic:
      return "TIC";
    case kPackAll:
      return "All";
    // A value outside the two known types also reads as "None" in the message.
    default:
      return "None";
  }
}

std::string YesNo(bool b) { return b ? "Yes" : "No"; }

// The command loop of NOTIFY and HELP. send: one link; false on a failure.
template <typename Send>
int RunForLinks(RunContext& ctx, const std::string& prefix, const std::string& what,
                const std::string& targets, uint32_t want, uint32_t never, int* count, Send send) {
  // The prefixed logger replaces the one in ctx and stays there after the command returns.
  ctx.log = ctx.log.WithPrefix(prefix);
  const Logger& log = ctx.log;
  log.Info("", 1);
  log.Info("Creating " + what + " messages...", 1);
  const std::vector<std::string> masks = Masks(targets);
  bool failed = false;
  for (const NodeDef* link : SelectLinks(ctx.tables.nodes, masks, want, never)) {
    // A failed link is only remembered, so the links after it still get their messages.
    if (!send(*link)) failed = true;
  }
  // send raises *count through the caller's variable, so the total is known only after the loop. A
  // run by flags ends without this line.
  if (!masks.empty() && *count != 0) {
    log.Info("Created " + IntToStr(*count) + " messages.", 2);
  }
  return failed ? 1 : 0;
}

}  // namespace

void LogNetmailFailure(const Settings& s, const Logger& log, int err) {
  // The outgoing folder, when set, takes the place of the general netmail folder in the error
  // text.
  const std::string& folder = s.NetmailOutPath.empty() ? s.NetmailPath : s.NetmailOutPath;
  log.Error("Cannot write netmail to " + folder + ": " + ErrorText(err));
}

std::string MessageTemplatePath(const Settings& s, const std::string& name) {
  // Without a template directory the bare name is returned, with no slash before it, so it stays a
  // relative path.
  return (s.TemplateDir.empty() ? std::string() : AddTrailingSlash(s.TemplateDir)) + name;
}

std::vector<const NodeDef*> SelectLinks(const NodeTable& nodes,
                                        const std::vector<std::string>& masks, uint32_t want,
                                        uint32_t never) {
  // The pointers refer to entries of nodes, so the table must outlive the result.
  std::vector<const NodeDef*> links;
  auto eligible = [never](const NodeDef& n) {
    return n.Address != "DEFAULT" && (n.Flags & never) == 0;
  };
  // Only an empty mask list falls back to the want flag. Masks that match nothing give an empty
  // result instead.
  if (masks.empty()) {
    for (const NodeDef& n : nodes) {
      if (eligible(n) && (n.Flags & want) != 0) links.push_back(&n);
    }
    return links;
  }
  for (const std::string& mask : masks) {
    for (const NodeDef& n : nodes) {
      if (eligible(n) && AddressMatches(mask, n.Address)) links.push_back(&n);
    }
  }
  return links;
}

int32_t FillLinkMacros(const NodeDef& link, const std::vector<ArchiverDef>& archivers,
                       Statistics& stats, MessageTemplateRecord* rec) {
  // Tested for emptiness after expansion, so an archiver whose variables expand to nothing also
  // shows as "None".
  const std::string archiver = ExpandEnvVars(link.Archiver);
  rec->Macro('A') = archiver.empty() ? std::string("None") : archiver;
  std::string names;
  // Each name brings its own leading blank and the first one is trimmed below: " ZIP 7Z" becomes
  // "ZIP 7Z".
  for (const ArchiverDef& a : archivers) names += " " + a.Name;
  rec->Macro('B') = TrimLeft(names);
  rec->Macro('P') = PackTypeName(link.PackType);
  rec->Macro('R') = YesNo((link.Flags & kNodeNotify) != 0);
  rec->Macro('U') = YesNo(NodeIsPassive(link));
  const NodeStat& st = FindNodeStat(stats, link.Address);
  rec->Macro('L') = IntToStr(st.BytesOut);
  rec->Macro('N') = IntToStr(st.FilesOut);
  rec->Macro('S') = IntToStr(st.BytesIn);
  rec->Macro('Q') = IntToStr(st.FilesIn);
  return st.FirstSeen;
}

void FillNotifyMacros(const NodeDef& link, const Settings& s,
                      const std::vector<ArchiverDef>& archivers, Statistics& stats,
                      MessageTemplateRecord* rec) {
  rec->Macro('F') = kFromName;
  // An empty name stays empty here, while help messages put a general title in its place.
  rec->Macro('T') = ExpandEnvVars(link.SysopName);
  rec->Macro('E') = link.Address;
  rec->Macro('K') = OurAddressFor(s, link.Address);
  const EpochFields f = EpochToFields(FillLinkMacros(link, archivers, stats, rec));
  // The remainder and the clamp keep both name lookups inside their tables: month 0 would read as
  // January and month 13 as December.
  rec->Macro('D') = Format(
      "%s %02d %s %04d",
      {kWeekdayNames[f.weekday % 7], f.day, kMonthNames[std::clamp(f.month, 1, 12) - 1], f.year});
  rec->Macro('I') = Format("%02d:%02d:%02d", {f.hour, f.minute, f.second});
  rec->Macro('G').clear();
}

int PostAreaList(RunContext& ctx, const MessageTemplateRecord& rec, const std::string& body,
                 const AreasDirective& d, TAreaRecCollection* areas, ListSettings* list,
                 const ListAddressing& to, bool with_tail, const Logger& log,
                 const NetmailSink* sink) {
  // The areas must arrive sorted by name, because that order is taken as it is and only another
  // mode sorts again.
  if (d.mode != kSortName) {
    areas->SetMode(d.mode);
    areas->Resort();
  }
  ApplyListTemplate(rec, list);
  // The room for the list in one message shrinks with the body and with the width of the two
  // outgoing counters.
  const int32_t budget = ListBudget(ListMessageSize(rec.MsgSize), body.size(),
                                    rec.Macro('L').size(), rec.Macro('N').size());
  // All parts are made before the first is posted, since each subject and text needs the total n.
  const std::vector<std::string> parts = SplitList(*areas, *list, budget);
  const int n = static_cast<int>(parts.size());
  int posted = 0;
  for (int k = 1; k <= n; ++k) {
    const std::string text =
        ComposeListPart(d, *list, k, n, parts[k - 1], with_tail ? d.tail : std::string());
    const NetmailFields m{to.from_name,
                          to.to_name,
                          ListPartSubject(rec.Subject, k, n),
                          to.origin,
                          to.destination,
                          rec.Attributes,
                          text,
                          true};
    const int err = sink != nullptr ? (*sink)(m) : PostNetmail(ctx, m);
    // The first failure ends the list. Parts already posted stay posted, but the result is -1 and
    // not their number.
    if (err != 0) {
      LogNetmailFailure(ctx.settings(), log, err);
      return -1;
    }
    ++posted;
  }
  return posted;
}

int SendInfo(RunContext& ctx, const NodeDef& link, ListSettings* list) {
  const Settings& s = ctx.settings();
  const Logger log = ctx.log.WithPrefix(kNotifyPrefix);
  log.Debug("SendInfo(  )");
  // Applying the template can change the marks, and they must not carry over to the next link. The
  // early returns below leave before list is touched.
  const std::string saved_marks = list->AreaMarks;
  log.Debug("MakeList( )");
  TAreaRecCollection areas =
      MakeQueryList(link.Address, kSortName, ctx.tables.areas.Areas, ctx.tables.nodes);

  MessageTemplateRecord rec;
  // The macros must be set before the template is read, because the body comes back with their
  // values already in it.
  FillNotifyMacros(link, s, ctx.tables.archivers, ctx.statistics, &rec);
  rec.Macro('C') = IntToStr(areas.Count());
  rec.ClearListTexts();
  const std::optional<std::string> body =
      ReadMessageTemplate(MessageTemplatePath(s, "NOTIFY.TPL"), &rec);
  if (!body) {
    log.Error("Could not find NOTIFY.TPL!");
    return -1;
  }
  const AreasDirective d = FindAreasDirective(*body);
  if (!d.found) {
    log.Error("Invalid  NOTIFY.TPL!");
    return -1;
  }
  // Sender name, receiver name and origin are taken from rec after the read, so what the template
  // changed there is used.
  const int posted =
      PostAreaList(ctx, rec, *body, d, &areas, list,
                   {rec.Macro('F'), rec.Macro('T'), rec.Macro('K'), link.Address}, false, log);
  // Put back before the result is checked, so a failed link does not pass its marks on either.
  list->AreaMarks = saved_marks;
  if (posted < 0) return -1;
  log.Info("Notification message sent to " + link.Address, 1);
  return posted;
}

bool SendHelpToNode(RunContext& ctx, const NodeDef& link) {
  const Settings& s = ctx.settings();
  const Logger log = ctx.log.WithPrefix(kHelpPrefix);
  log.Debug("SendHelp( )");
  MessageTemplateRecord rec;
  rec.Macro('F') = kFromName;
  const std::string sysop = ExpandEnvVars(link.SysopName);
  rec.Macro('T') = sysop.empty() ? std::string("System Operator") : sysop;
  rec.Macro('E') = link.Address;
  rec.Macro('K') = OurAddressFor(s, link.Address);
  rec.Macro('D') = LongDateText();
  rec.Macro('I') = ShiftedTimeText(UtcOffsetHours());
  const std::optional<std::string> body =
      ReadMessageTemplate(MessageTemplatePath(s, "HELP.TPL"), &rec);
  if (!body) {
    log.Error("Cannot find HELP.TPL!");
    return false;
  }
  // The sender's name is the constant even if the template sets another for &F, while the origin
  // address follows the template through &K.
  const int err = PostNetmail(ctx, kFromName, rec.Macro('T'), rec.Subject, rec.Macro('K'),
                              link.Address, rec.Attributes, *body, true);
  if (err != 0) {
    LogNetmailFailure(s, log, err);
    return false;
  }
  WriteLog(kHelpPrefix, "Created help message to " + link.Address, 1, true);
  return true;
}

int SendNotify(RunContext& ctx, const std::string& targets) {
  int count = 0;
  // Declared outside the loop so that one set of list settings serves all links of the run.
  ListSettings list;
  const int code = RunForLinks(ctx, kNotifyPrefix, "notification", targets, kNodeNotify,
                               kNodeNoNotify, &count, [&](const NodeDef& link) {
                                 const int posted = SendInfo(ctx, link, &list);
                                 if (posted < 0) return false;
                                 // Counts messages and not links: a list split in three adds 3.
                                 count += posted;
                                 return true;
                               });
  return code;
}

int SendHelpAll(RunContext& ctx, const std::string& targets) {
  int count = 0;
  return RunForLinks(ctx, kHelpPrefix, "help", targets, kNodeHelp, kNodeNoHelp, &count,
                     [&](const NodeDef& link) {
                       if (!SendHelpToNode(ctx, link)) return false;
                       ++count;
                       return true;
                     });
}

}  // namespace corvel
