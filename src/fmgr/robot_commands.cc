/*
 * Carries out the command lines of one netmail request for the node in rc.node and gathers the
 * replies. DispatchRequestLines passes the lines in order to DispatchLine, which tries its tests
 * from top to bottom and gives the line to the first that matches; a line that no test claims is
 * taken as a subscription. The handlers change the node and area tables reached through rc.run,
 * set the Changed mark of a table they altered, and record the outcome as a named section of the
 * answer. rc.node must be set beforehand, since the handlers use it without a test. Command words
 * match in upper case only.
 */
#include "fmgr/robot_commands.h"

#include <set>
#include <string>
#include <vector>

#include "config/echoflags.h"
#include "config/settings.h"
#include "core/log.h"
#include "core/strutil.h"
#include "fmgr/answer.h"
#include "fmgr/lists.h"
#include "fmgr/rescan.h"
#include "fmgr/subscribe.h"
#include "ftn/address.h"
#include "msg/msgfile.h"

namespace corvel {

namespace {

constexpr uint16_t kUplinkRequestAttributes = kMsgPrivate | kMsgKillSent | kMsgLocal;
// Longest line the dispatch looks at; the packer list in Compress is cut to the same length, its
// closing CR included.
constexpr size_t kMaxLine = 255;

void Log(const RequestContext& rc, const std::string& text, uint16_t level = 1) {
  rc.log.Info(text, level);
}

// The answer section of a %RESCAN or %RESEND result.
const char* RescanSection(RescanResult r) {
  // There is no default label, so a compiler can warn when an enumerator is left out; the return
  // below the switch covers a value outside the enum.
  switch (r) {
    case RescanResult::kDone:
      return "RescanOk";
    case RescanResult::kNoArea:
      return "RescanNotFound";
    case RescanResult::kNoRights:
      return "RescanViolation";
    case RescanResult::kEmpty:
      return "RescanEmpty";
    case RescanResult::kNotLinked:
      return "RescanIsnotLinked";
  }
  return "Error";
}

// A syntax error shares the general "Error" section with commands whose argument is not
// understood.
const char* ResendSection(ResendResult r) {
  switch (r) {
    case ResendResult::kSent:
      return "ResendOk";
    case ResendResult::kNoRights:
      return "ResendViolation";
    case ResendResult::kNotFound:
      return "ResendNotFound";
    case ResendResult::kSyntaxError:
      return "Error";
  }
  return "Error";
}

// rfind with position 0 can match only at the start of the line, so the rest of the line is not
// searched.
bool Begins(const std::string& line, const char* word) { return line.rfind(word, 0) == 0; }
bool Contains(const std::string& line, const char* text) {
  return line.find(text) != std::string::npos;
}

bool Has(const NodeDef& n, uint32_t flag) { return (n.Flags & flag) != 0; }

// Sets or clears flag on the sender's node; the table is marked changed
// when the flags change.
void SetNodeFlag(RequestContext& rc, uint32_t flag, bool on) {
  // The other bits stay as they are: with flags 0x05, setting 0x02 gives 0x07 and clearing 0x04
  // gives 0x01. Setting a bit that is already set changes nothing, and the table is then not
  // marked.
  const uint32_t flags = on ? (rc.node->Flags | flag) : (rc.node->Flags & ~flag);
  if (flags == rc.node->Flags) return;
  rc.node->Flags = flags;
  rc.run->tables.nodes.Changed = true;
}

// The field must belong to a node of the table, because the node table is what gets marked.
// Storing an equal value leaves the mark alone.
void SetNodeText(RequestContext& rc, std::string* field, const std::string& value) {
  if (*field == value) return;
  *field = value;
  rc.run->tables.nodes.Changed = true;
}

// True when no downlink of e still wants its files. A downlink without a node definition counts as
// active, so one unknown address is enough to keep the area running. An area with no downlinks at
// all would give true, but Pause asks only about areas that have the sender as a downlink.
bool AllDownlinksPassive(const FileEcho& e, const NodeTable& nodes) {
  // DownlinkText counts entries from 1, so the loop runs up to and including the size.
  for (int i = 1; i <= static_cast<int>(e.Downlinks.size()); ++i) {
    const NodeDef* n = nodes.Find(DownlinkText(e, i));
    if (n == nullptr || !Has(*n, kNodePassive)) return false;
  }
  return true;
}

// "-TAG" or "+TAG" to every active uplink of e with a node definition.
void SwitchAtUplinks(RequestContext& rc, const FileEcho& e, bool passive) {
  const NodeTable& nodes = rc.run->tables.nodes;
  const std::string tag = AreaTag(e);
  for (int i = 1; i <= static_cast<int>(e.Uplinks.size()); ++i) {
    const std::string up = UplinkText(e, i);
    const NodeDef* n = nodes.Find(up);
    // An uplink without a definition offers no robot name or password to write to, and a passive
    // one is left alone.
    if (n == nullptr || Has(*n, kNodePassive)) continue;
    // The password goes in the subject and the command in the body, the same layout this robot
    // reads from its own links. For area NEWS the body is "-NEWS" when pausing and "+NEWS" when
    // resuming, ended by a CR.
    QueueNetmail(rc,
                 NetmailFields{"Corvelline", ExpandEnvVars(n->Robot), ExpandEnvVars(n->MgrPassword),
                               UplinkRequestOrigin(rc.run->settings(), *n, false), up,
                               kUplinkRequestAttributes, (passive ? "-" : "+") + tag + "\r", true},
                 true);
    NoteWhenSent(rc, "Area " + tag + " switched " + (passive ? "passive" : "active") + " at " + up,
                 2);
  }
}

// Marks the sender passive, then also the areas that nobody active receives any more, and tells
// their uplinks. A node that is passive already skips that work, so the uplinks get no second
// message, yet it still receives the "PauseOn" answer.
void Pause(RequestContext& rc, const std::string& line) {
  if (Has(*rc.node, kNodeLockPassive)) {
    AddSectionEntry(rc, line, "PauseDisabled");
    return;
  }
  if (!Has(*rc.node, kNodePassive)) {
    // The flag must be set before the loop: AllDownlinksPassive looks at the sender as well and
    // would find it active otherwise, so no area would be switched.
    SetNodeFlag(rc, kNodePassive, true);
    TAreasCollection& areas = rc.run->tables.areas.Areas;
    for (FileEcho& e : areas) {
      // Three kinds of area are passed over: those with a directory of their own, those the sender
      // does not receive, and those switched passive earlier, whose uplinks need no further
      // message.
      if (!AreaDirectory(e).empty() || !IsDownlink(e, rc.sender_address) ||
          (e.Flags & kEchoPassive) != 0) {
        continue;
      }
      if (!AllDownlinksPassive(e, rc.run->tables.nodes)) continue;
      e.Flags |= kEchoPassive;
      areas.Changed = true;
      SwitchAtUplinks(rc, e, true);
    }
  }
  AddSectionEntry(rc, line, "PauseOn");
  Log(rc, "Node " + rc.sender_address + " was switched passive.");
}

// The reverse of Pause, with one difference: the other downlinks are not asked about, since a
// single active receiver is reason enough to have the area sent again. For a node that is not
// passive only the answer and the log line are produced.
void Resume(RequestContext& rc, const std::string& line) {
  if (Has(*rc.node, kNodePassive)) {
    SetNodeFlag(rc, kNodePassive, false);
    TAreasCollection& areas = rc.run->tables.areas.Areas;
    for (FileEcho& e : areas) {
      if (!AreaDirectory(e).empty() || !IsDownlink(e, rc.sender_address) ||
          (e.Flags & kEchoPassive) == 0) {
        continue;
      }
      e.Flags &= ~kEchoPassive;
      areas.Changed = true;
      SwitchAtUplinks(rc, e, false);
    }
  }
  AddSectionEntry(rc, line, "PauseOff");
  Log(rc, "Node " + rc.sender_address + " was switched active.");
}

// A node with kNodeNoNotify can switch notifications neither on nor off by request; the test comes
// before the argument is read. Any word but ON or OFF is answered with "Error" and changes
// nothing.
void Notify(RequestContext& rc, const std::string& line) {
  if (Has(*rc.node, kNodeNoNotify)) {
    AddSectionEntry(rc, line, "NotifyDisabled");
    return;
  }
  const std::string word = WordAt(line, 2);
  if (word == "ON") {
    SetNodeFlag(rc, kNodeNotify, true);
    AddSectionEntry(rc, line, "NotifyOn");
    Log(rc, "Node " + rc.sender_address + " will receive notification messages.");
  } else if (word == "OFF") {
    SetNodeFlag(rc, kNodeNotify, false);
    AddSectionEntry(rc, line, "NotifyOff");
    Log(rc, "Node " + rc.sender_address + " will not receive notification messages.");
  } else {
    AddSectionEntry(rc, line, "Error");
  }
}

void Tick(RequestContext& rc, const std::string& line) {
  const std::string word = WordAt(line, 2);
  if (word == "ADVANCED") {
    SetNodeFlag(rc, kNodeAdvancedTic, true);
    AddSectionEntry(rc, line, "TickModeAdv");
    Log(rc, "Node " + rc.sender_address + " will receive advanced TICs.");
  } else if (word == "NORMAL") {
    SetNodeFlag(rc, kNodeAdvancedTic, false);
    AddSectionEntry(rc, line, "TickModeNorm");
    Log(rc, "Node " + rc.sender_address + " will not receive advanced TICs.");
  } else if (word == "OFF") {
    SetNodeFlag(rc, kNodeNoTic, true);
    AddSectionEntry(rc, line, "TickModeNone");
    Log(rc, "Node " + rc.sender_address + " will not receive any TICs at all.");
  } else {
    AddSectionEntry(rc, line, "Error");
  }
}

void Pack(RequestContext& rc, const std::string& line) {
  static const struct {
    const char* word;
    uint16_t type;
    const char* section;
    const char* name;
  } kModes[] = {{"NONE", kPackNone, "PackNone", "None"},
                {"TIC", kPackTic, "PackTIC", "TIC"},
                {"ALL", kPackAll, "PackAll", "All"}};
  const std::string word = WordAt(line, 2);
  // The first row whose word equals the argument does the work and returns, so the line after the
  // loop is reached only when no row fits, for instance with a missing or misspelt mode.
  for (const auto& m : kModes) {
    if (word != m.word) continue;
    if (rc.node->PackType != m.type) {
      rc.node->PackType = m.type;
      rc.run->tables.nodes.Changed = true;
    }
    // A link that packs needs an extension, or the definitions would not
    // read again: DEFAULT's when it has one, else the system's own.
    if (m.type != kPackNone && rc.node->PackExtension.empty()) {
      // When DEFAULT has an extension, the node's own field stays empty, so the node goes on
      // following DEFAULT; "CV#" is stored only when neither has one.
      const NodeDef* def = rc.run->tables.nodes.Find("DEFAULT");
      if (def == nullptr || def->PackExtension.empty()) {
        rc.node->PackExtension = "CV#";
        rc.run->tables.nodes.Changed = true;
      }
    }
    AddSectionEntry(rc, line, m.section);
    Log(rc, "Node " + rc.sender_address + " packing mode was set to " + m.name + ".");
    return;
  }
  AddSectionEntry(rc, line, "Error");
}

// With "?" the names of all archivers are listed; any other word must equal an archiver's name
// exactly, and that name is stored in the node. An unknown name leaves the node unchanged and is
// answered with "PackerNotFound".
void Compress(RequestContext& rc, const std::string& line) {
  const std::string word = WordAt(line, 2);
  const std::vector<ArchiverDef>& archivers = rc.run->tables.archivers;
  if (word == "?") {
    std::string text = SectionLine(rc, "QueryPackers");
    for (const ArchiverDef& a : archivers) text += " " + a.Name;
    // The text is cut to 254 characters to leave room for the CR, which makes at most 255. A long
    // list may therefore end in the middle of a name.
    AddAnswerEntry(rc, line, LeftPart(text, static_cast<int>(kMaxLine - 1)) + "\r");
    Log(rc, "List of available packers was sent.");
    return;
  }
  for (const ArchiverDef& a : archivers) {
    if (a.Name != word) continue;
    SetNodeText(rc, &rc.node->Archiver, a.Name);
    AddAnswerEntry(rc, line, SectionLine(rc, "ChangePacker") + " " + a.Name + "\r");
    Log(rc, "Node " + rc.sender_address + " will receive files archived with " + a.Name);
    return;
  }
  AppendAnswer(rc, rc.QuotePrefix + line + "\r\r" + Section(rc, "PackerNotFound"));
}

// The longest passwords that read back whole: a file echo password must
// fit its nodes file line (255 characters after a 16-character label) and
// the TIC's Pw line; a manager password also the 72-byte subject of a
// request with its closing 0.
constexpr size_t kMaxPassword = 255 - 16;
// The 72 bytes of a subject less its closing 0 leave 71; the file echo limit above works out at
// 239.
constexpr size_t kMaxMgrPassword = 71;

// A password a link may set: 4 characters or more and no more than max,
// none that the nodes file would read differently (';' starts a comment,
// '%' names a variable).
bool IsAcceptablePassword(const std::string& pwd, size_t max) {
  // The length test also turns away an empty word, so a password cannot be cleared by request.
  // "ABC" fails and "ABCD" passes.
  if (pwd.size() < 4 || pwd.size() > max) return false;
  for (char c : pwd) {
    // The cast matters where char is signed: a byte such as 0x84 would be negative there, count as
    // less than 0x20 and be refused as a control character.
    if (c == ';' || c == '%' || c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return false;
    }
  }
  return true;
}

// Sets the manager password or the file echo password, depending on manager. The answer quotes the
// masked line in both outcomes and the log text leaves the password out, so neither repeats it.
void Password(RequestContext& rc, const std::string& line, bool manager) {
  const std::string pwd = WordAt(line, 2);
  const std::string shown = MaskSecondWord(line);
  if (!IsAcceptablePassword(pwd, manager ? kMaxMgrPassword : kMaxPassword)) {
    AddSectionEntry(rc, shown, "PwdError");
    return;
  }
  SetNodeText(rc, manager ? &rc.node->MgrPassword : &rc.node->Password, pwd);
  AddSectionEntry(rc, shown, "PwdChange");
  Log(rc, manager ? "Node's FileMgr password was changed by request."
                  : "Node's fileecho password was changed by request.");
}

// The list commands: the line's beginning, the kind SendAreaInfo takes and
// the answer section.
struct ListCommand {
  const char* begins;
  const char* kind;
  const char* section;
  bool info;
};

// Finds the row whose word the line begins with, so text after the word does not matter: "%LIST
// ALL" is still a LIST. The table is static, which keeps the returned pointer valid after the
// call. Null means that the line is no list command.
const ListCommand* FindListCommand(const std::string& line) {
  static const ListCommand kLists[] = {{"%LIST", "LIST", "ListSent", false},
                                       {"%QUERY", "QUERY", "QuerySent", false},
                                       {"%AVAIL", "AVAIL", "AvailSent", false},
                                       {"%UNLINKED", "UNLINKED", "UnlinkedSent", false},
                                       {"%INFO", "NOTIFY", "InfoSent", true}};
  for (const ListCommand& c : kLists) {
    if (Begins(line, c.begins)) return &c;
  }
  return nullptr;
}

bool IsWildcard(const std::string& mask) { return mask.find_first_of("*?") != std::string::npos; }

// A subscription (-) or unsubscription line.
void Subscription(RequestContext& rc, const std::string& line, bool unlink) {
  std::string mask = WordAt(line, 1);
  const char lead = unlink ? '-' : '+';
  // Strips every leading sign: "-NEWS" and "--NEWS" both give NEWS, while a name without a sign
  // stays whole. For a word made of signs alone the search yields npos, and min turns that into
  // the size, so substr returns an empty mask instead of throwing.
  mask = mask.substr(std::min(mask.find_first_not_of(lead), mask.size()));
  if (!IsWildcard(mask)) {
    if (unlink) {
      const uint16_t r = UnlinkArea(rc, rc.sender_address, mask);
      AddSectionEntry(rc, line, r == 0 ? "AreaUnlinked" : "AreaFailed");
      return;
    }
    static const char* const kLinkSections[] = {"AreaLinked", "AreaForwarded", "AreaNotFound",
                                                "AreaAlreadyLinked", "AreaViolation"};
    const uint16_t r = LinkArea(rc, rc.sender_address, mask);
    // The result picks the section by its value, so the order of the names must follow the link
    // result codes. A code above kLinkViolation is shown as a violation and cannot index past that
    // entry.
    AddSectionEntry(rc, line, kLinkSections[r <= kLinkViolation ? r : kLinkViolation]);
    return;
  }
  // The tags first: unlinking can remove an echo from the table.
  std::vector<std::string> tags;
  for (const FileEcho& e : rc.run->tables.areas.Areas) {
    const std::string tag = AreaTag(e);
    if (WildMatch(tag, mask, true)) tags.push_back(tag);
  }
  // The set sorts the tags and drops repeats. Only tags with result 0 enter it, so areas that were
  // refused or already linked are absent from the answer.
  std::set<std::string> done;
  for (const std::string& tag : tags) {
    const uint16_t r =
        unlink ? UnlinkArea(rc, rc.sender_address, tag) : LinkArea(rc, rc.sender_address, tag);
    if (r == 0) done.insert(tag);
  }
  const std::string& section = Section(rc, unlink ? "AreasUnlinked" : "AreasLinked");
  std::string text = rc.QuotePrefix + line + "\r\r" + section + "\r";
  if (!done.empty()) {
    // The tags line up under the section's text: a section that starts with two spaces gives each
    // tag two spaces. A section of nothing but spaces, or an empty one, uses its full length as
    // the indent.
    const std::string indent(std::min(section.find_first_not_of(' '), section.size()), ' ');
    for (const std::string& tag : done) text += indent + tag + "\r";
    text += "\r";
  }
  AppendAnswer(rc, text);
}

}  // namespace

// The end position is inclusive, hence the + 1: "%PWD ABCD" becomes "%PWD ****". A start of 0
// means there is no second word, and the line is returned unchanged.
std::string MaskSecondWord(const std::string& line) {
  const int start = WordStart(line, 2);
  if (start == 0) return line;
  const int end = WordEnd(line, 2);
  return OverwriteAt(line, start, std::string(static_cast<size_t>(end - start + 1), '*'));
}

// The order of the tests decides. The stop marks come first and win over any command on the same
// line, and the bare '%' test comes after all commands, so that a mistyped one is dropped and not
// taken for an area name.
bool DispatchLine(RequestContext& rc, const std::string& line) {
  if (line.empty()) return true;
  if (Contains(line, "---") || Contains(line, " * ORIGIN:")) return false;
  if (Begins(line, "%HELP")) {
    if (SendHelp(rc)) AddSectionEntry(rc, line, "HelpSent");
  } else if (const ListCommand* list = FindListCommand(line)) {
    // The section confirms a list that SendAreaInfo reported as sent; on false nothing is added
    // here.
    if (SendAreaInfo(rc, list->kind)) {
      AddSectionEntry(rc, line, list->section);
      if (list->info && rc.AnswerOn) {
        NoteWhenSent(rc, "General information sent to " + rc.sender_address + ".");
      }
    }
  } else if (Begins(line, "%PAUSE")) {
    Pause(rc, line);
  } else if (Begins(line, "%RESUME")) {
    Resume(rc, line);
  } else if (Begins(line, "%NOTIFY")) {
    Notify(rc, line);
  } else if (Begins(line, "%TICK")) {
    Tick(rc, line);
  } else if (Begins(line, "%PACK")) {
    Pack(rc, line);
  } else if (Begins(line, "%COMPRESS")) {
    Compress(rc, line);
  } else if (Begins(line, "%PWD")) {
    Password(rc, line, false);
  } else if (Begins(line, "%MGRPWD")) {
    Password(rc, line, true);
  } else if (Begins(line, "%NOTE")) {
    // Robot::Keep reads this flag: the request is then not erased on account of KILLPROCESSED,
    // though -K and a read-only file still lead to erasure. The lines below are free text for a
    // human, so the dispatch ends here.
    rc.KeepRequest = true;
    return false;
  } else if (Begins(line, "%QUIT")) {
    return false;
  } else if (Contains(line, "%RESCAN")) {
    AddSectionEntry(
        rc, line,
        RescanSection(RescanArea(rc, rc.sender_address, WordAt(line, 2), WordAt(line, 3))));
  } else if (Contains(line, "%RESEND")) {
    AddSectionEntry(rc, line, ResendSection(ResendFile(rc, rc.sender_address, WordAt(line, 2))));
  } else if (Contains(line, "%")) {
    // Unknown commands are ignored.
  } else {
    // Reading line[0] is possible because empty lines returned at the top.
    Subscription(rc, line, line[0] == '-');
  }
  return true;
}

void DispatchRequestLines(RequestContext& rc) {
  for (const std::string& line : rc.RequestLines) {
    // Characters beyond the 255th are dropped before matching. A stop leaves the remaining lines
    // unread, while the changes and answers of the earlier lines stay.
    if (!DispatchLine(rc, LeftPart(line, static_cast<int>(kMaxLine)))) break;
  }
}

}  // namespace corvel
