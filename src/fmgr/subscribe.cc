#include "fmgr/subscribe.h"

#include <string>
#include <vector>

#include "config/echoflags.h"
#include "config/settings.h"
#include "core/log.h"
#include "core/strutil.h"
#include "files/link_delivery.h"
#include "files/toss_echo.h"
#include "fmgr/answer.h"
#include "ftn/address.h"
#include "msg/msgfile.h"
#include "platform/host.h"
#include "reports/arealist.h"
#include "store/anndata.h"

namespace corvel {

namespace {

const char* const kViolation = "Area group/security violation, not linked.";
constexpr uint16_t kUplinkRequestAttributes = kMsgPrivate | kMsgKillSent | kMsgLocal;

void Log(const RequestContext& rc, const std::string& text, uint16_t level) {
  if (level == 3) {
    rc.log.Debug(text);
  } else {
    rc.log.Info(text, level);
  }
}

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// Group 0 means no group and is in no list, so an uplink whose CreateGroup is 0 is refused to each
// requester in Forward.
bool InGroups(char group, const std::string& groups) {
  return group != 0 && groups.find(group) != std::string::npos;
}

const GroupDef* FindGroup(const std::vector<GroupDef>& groups, char id) {
  for (const GroupDef& g : groups) {
    if (g.Id == id) return &g;
  }
  return nullptr;
}

// The template group of an uplink and the DEFAULT group behind it.
struct UplinkGroups {
  const GroupDef* g;
  const GroupDef* d;
  // A level of 0 counts as not set, so a group cannot lower a nonzero DEFAULT level to 0: with g
  // at 0 and d at 3 the result is 3.
  uint16_t ReceiveSecurity() const {
    return g->ReceiveSecurity != 0 ? g->ReceiveSecurity : d->ReceiveSecurity;
  }
  uint16_t PostSecurity() const { return g->PostSecurity != 0 ? g->PostSecurity : d->PostSecurity; }
};

UplinkGroups GroupsOf(const Settings& s, const NodeDef& uplink) {
  // Static, because the returned struct may keep pointing to it. With it neither g nor d is ever
  // null, even when no groups are configured.
  static const GroupDef kNoGroup;
  const GroupDef* d = FindGroup(s.Groups, 0);
  if (d == nullptr) d = &kNoGroup;
  const GroupDef* g = uplink.CreateGroup != 0 ? FindGroup(s.Groups, uplink.CreateGroup) : nullptr;
  return UplinkGroups{g != nullptr ? g : d, d};
}

std::string SelfIsEmpty(const std::string& aka) { return UpperCase(aka) == "#SELF" ? "" : aka; }

// The robot message "+TAG" or "-TAG" to an uplink's robot (it holds the
// uplink's manager password).
void PostUplinkRequest(RequestContext& rc, const NodeDef& uplink, bool use_aka,
                       const std::string& text) {
  const std::string origin = UplinkRequestOrigin(rc.run->settings(), uplink, use_aka);
  QueueNetmail(rc,
               NetmailFields{"System Operator", ExpandEnvVars(uplink.Robot),
                             ExpandEnvVars(uplink.MgrPassword), origin, uplink.Address,
                             kUplinkRequestAttributes, text, true},
               true);
}

// Sends the subscription to uplink and creates the echo with the requester
// as downlink.
uint16_t ForwardToUplink(RequestContext& rc, const NodeDef& requester, const std::string& address,
                         const NodeDef& uplink, const std::string& tag,
                         const std::string& description) {
  Tables& tables = rc.run->tables;
  const Settings& s = tables.settings;
  PostUplinkRequest(rc, uplink, true, "+" + tag + "\r");

  const UplinkGroups groups = GroupsOf(s, uplink);
  const GroupDef& g = *groups.g;
  const GroupDef& d = *groups.d;
  std::string uplinks = uplink.Address;
  std::string downlinks = address;
  if ((g.Flags & kEchoTwoWay) != 0 || (requester.Flags & kNodeTwoWay) != 0 ||
      (uplink.Flags & kNodeTwoWay) != 0) {
    if (requester.Security >= groups.PostSecurity()) uplinks += " " + address;
    if (uplink.Security >= groups.ReceiveSecurity()) downlinks = uplink.Address + " " + address;
  }
  std::string directory;
  if ((g.TransitFlags & kEchoPassthrough) == 0 && !g.Directory.empty()) {
    directory =
        UniqueEchoDirectory(AddTrailingSlash(g.Directory), EchoDirName(tag), tables.areas.Areas);
  }
  std::string desc = description;
  if (desc.empty()) desc = !g.Description.empty() ? g.Description : d.Description;
  std::string echo_aka = SelfIsEmpty(g.Aka);
  if (echo_aka.empty()) echo_aka = SelfIsEmpty(d.Aka);
  const uint32_t flags = g.TransitFlags != 0 ? g.TransitFlags : d.TransitFlags;
  FileEcho echo = NewFileEcho(tag, desc, directory, uplinks, downlinks, echo_aka,
                              std::string(uplink.CreateGroup != 0 ? 1 : 0, uplink.CreateGroup),
                              flags, groups.ReceiveSecurity(), groups.PostSecurity());
  // The echo stands, and is saved, announced and told, only with the
  // request to the uplink (fmgr/request_commit.h).
  if (tables.areas.Areas.Insert(std::move(echo)) != nullptr) tables.areas.Areas.Changed = true;
  NoteWhenSent(rc, "Area requested at " + uplink.Address,
               (uplink.Flags & kNodeNoArealist) != 0 ? 1 : 2);
  rc.new_areas.push_back(NewAreaNote{tag, address});
  return kLinkForwarded;
}

// False when the uplink has no list, the file cannot be read or no line holds the tag;
// *description is then left as it was.
bool ReadAreaList(const NodeDef& uplink, const std::string& tag, std::string* description) {
  const std::string path = ExpandEnvVars(uplink.Arealist);
  std::string data;
  if (path.empty() || !ReadWholeFile(NormalizePath(path), &data)) return false;
  return FindInAreaList(data, tag, description);
}

// The tag is not carried here: the first +Q uplink that offers it gets the
// request.
uint16_t Forward(RequestContext& rc, const NodeDef& requester, const std::string& address,
                 const std::string& groups, const std::string& tag) {
  Log(rc, "Area not found, trying to locate it at uplinks...", 2);
  const Settings& s = rc.run->settings();
  if (!IsUsableEchoTag(tag)) {
    Log(rc, "Area not found, unable to link.", 1);
    Log(rc, "No echo tag: " + tag + ", not forwarded", 3);
    return kLinkNotFound;
  }
  uint16_t pending = kLinked;
  for (const NodeDef& u : rc.run->tables.nodes) {
    if ((u.Flags & kNodeUplink) == 0 || u.Address == "DEFAULT") continue;
    const UplinkGroups ug = GroupsOf(s, u);
    const bool refused =
        !InGroups(u.CreateGroup, groups) || requester.Security < ug.ReceiveSecurity();
    std::string description;
    if ((u.Flags & kNodeNoArealist) != 0) {
      if (refused) {
        Log(rc, kViolation, 1);
        return kLinkViolation;
      }
      ReadAreaList(u, tag, &description);
      return ForwardToUplink(rc, requester, address, u, tag, description);
    }
    if (u.Arealist.empty()) continue;
    Log(rc, "Browsing area list of node " + u.Address, 2);
    if (!ReadAreaList(u, tag, &description)) continue;
    if (refused) {
      Log(rc, kViolation, 1);
      pending = kLinkViolation;
      continue;
    }
    return ForwardToUplink(rc, requester, address, u, tag, description);
  }
  if (pending == kLinkViolation) return kLinkViolation;
  Log(rc, "Area not found, unable to link.", 1);
  return kLinkNotFound;
}

}  // namespace

bool IsUsableEchoTag(const std::string& tag) {
  if (tag.empty() || tag.size() > kMaxEchoTag || tag[0] == '-') return false;
  if (tag.find_first_not_of('.') == std::string::npos) return false;
  for (char c : tag) {
    if (IsControl(c) || c == ' ' || c == ';' || c == '%' || c == '/' || c == '\\' || c == ':') {
      return false;
    }
  }
  return true;
}

std::string LinkGroups(const NodeDef& link, const NodeTable& nodes) {
  return EffectiveGroups(link, nodes, 255);
}

bool MayReceive(const FileEcho& echo, const NodeDef& link, const std::string& groups) {
  return InGroups(echo.Group, groups) && link.Security >= echo.ReceiveSecurity;
}

std::string UplinkRequestOrigin(const Settings& s, const NodeDef& uplink, bool use_aka) {
  const std::string aka = SelfIsEmpty(ExpandEnvVars(uplink.AKA));
  if (use_aka && !IsNoAddress(aka)) return NormalizeAddress(aka);
  const std::string ours = OurAddressFor(s, ExpandEnvVars(uplink.Address));
  return IsNoAddress(ours) ? s.MainAddress : ours;
}

bool FindInAreaList(const std::string& list_text, const std::string& tag,
                    std::string* description) {
  // An empty tag would be found in any line.
  if (tag.empty()) return false;
  for (std::string_view v : SplitLines(list_text)) {
    const std::string line(v);
    if (UpperCase(line).find(tag) == std::string::npos) continue;
    // WordStart counts from 1 and gives 0 without a second word. For "foobar  Foo" it gives 9, so
    // the description starts at offset 8.
    const int start = WordStart(line, 2);
    *description = start == 0 ? std::string() : Trim(TrimRight(line.substr(start - 1), '\t'));
    return true;
  }
  return false;
}

uint16_t LinkArea(RequestContext& rc, const std::string& address, const std::string& tag) {
  Log(rc, "LinkArea( " + address + ", " + tag + " )", 3);
  const std::string addr = NormalizeAddress(address);
  Log(rc, "Trying to link node " + addr + " to " + tag, 2);
  Tables& tables = rc.run->tables;
  const NodeDef* link = tables.nodes.Find(addr);
  if (link == nullptr) {
    Log(rc, kViolation, 1);
    return kLinkViolation;
  }
  const std::string groups = LinkGroups(*link, tables.nodes);
  FileEcho* echo = tables.areas.Areas.FindArea(tag);
  if (echo == nullptr) {
    if ((link->Flags & kNodeNoForward) != 0) {
      Log(rc, kViolation, 1);
      return kLinkViolation;
    }
    return Forward(rc, *link, addr, groups, tag);
  }
  if (!MayReceive(*echo, *link, groups)) {
    Log(rc, kViolation, 1);
    return kLinkViolation;
  }
  if (IsDownlink(*echo, addr)) {
    Log(rc, "Area already linked, refuse.", 1);
    return kLinkAlready;
  }
  if (!AddDownlink(*echo, addr)) {
    Log(rc, "ERROR! Area " + tag + " cannot take more links.", 0);
    return kLinkViolation;
  }
  tables.areas.Areas.Changed = true;
  if (((echo->Flags & kEchoTwoWay) != 0 || (link->Flags & kNodeTwoWay) != 0) &&
      link->Security >= echo->PostSecurity) {
    AddUplink(*echo, addr);
  }
  Log(rc, "Node " + addr + " was linked to area " + tag, 1);
  return kLinked;
}

uint16_t UnlinkArea(RequestContext& rc, const std::string& address, const std::string& tag) {
  Log(rc, "UnlinkArea( " + address + ", " + tag + " )", 3);
  Tables& tables = rc.run->tables;
  const int index = tables.areas.Areas.SearchArea(tag);
  if (index < 0) return 1;
  FileEcho& echo = tables.areas.Areas.At(index);
  const std::string addr = NormalizeAddress(address);
  if (!IsDownlink(echo, addr) && !IsUplink(echo, addr)) return 1;
  RemoveDownlink(echo, addr);
  RemoveUplink(echo, addr);
  tables.areas.Areas.Changed = true;
  Log(rc, "Node " + addr + " unlinked from area " + tag, 1);
  if (echo.Downlinks.empty() && AreaDirectory(echo).empty()) {
    Log(rc, "Empty area found: " + tag + ", unsubscribing at uplinks...", 1);
    for (int i = 1; i <= static_cast<int>(echo.Uplinks.size()); ++i) {
      const std::string up = UplinkText(echo, i);
      const NodeDef* node = tables.nodes.Find(up);
      if (node == nullptr) continue;
      PostUplinkRequest(rc, *node, false, "-" + tag + "\r");
      NoteWhenSent(rc, "Unsubscribing area " + tag + " at " + up + ", mail sent.");
    }
    tables.areas.Areas.Remove(index);
  }
  return 0;
}

}  // namespace corvel
