/*
 * Creates an echo for a tag that a link sends, and withdraws from an echo by netmail. For a new
 * echo the tag becomes an 8.3 directory name, which gets a number while another echo holds it;
 * group settings fill the rest before the echo enters the area table. Unlinking posts one request
 * text to the sending link and the uplinks, then empties the uplink list. Both paths change the
 * shared area table and save it at once.
 */
#include "files/toss_echo.h"

#include <algorithm>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/log.h"
#include "core/strutil.h"
#include "ftn/address.h"
#include "msg/msgfile.h"

namespace corvel {

namespace {

constexpr uint16_t kNoticeAttributes = kMsgPrivate | kMsgKillSent | kMsgLocal;

// The cast matters where char is signed: bytes from 0x80 up would be negative there and count as
// control codes.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

const GroupDef* FindGroup(const std::vector<GroupDef>& groups, char id) {
  for (const GroupDef& g : groups) {
    if (g.Id == id) return &g;
  }
  return nullptr;
}

}  // namespace

// "AMIGA.GAMES" turns into "AMIGA_GAMES" and is split to "AMIGA_GA.MES"; "SOFTWARE.UTILS" has its
// '_' in ninth place and gives "SOFTWARE.UTI". No dot of the tag itself survives, so ".." ends as
// "__" and cannot climb to the parent directory.
std::string EchoDirName(const std::string& tag) {
  std::string name = ReplaceAll(tag, ".", "_");
  if (name.size() > 8) {
    if (name[8] == '_') {
      name[8] = '.';
      name = name.substr(0, 12);
    } else {
      name = name.substr(0, 8) + "." + name.substr(8, 3);
    }
  }
  name = UpperCase(name);
  for (char& c : name) {
    if (c == '/' || c == '\\' || c == ':' || c == '%' || IsControl(c)) c = '_';
  }
  return name;
}

std::string NumberedDirName(const std::string& name, int n) {
  const std::string number = IntToStr(n);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name + "." + number;
  const std::string ext = name.substr(dot + 1);
  // The number takes the extension's last places: one digit keeps two letters, three digits keep
  // none. The test stops the unsigned subtraction from wrapping when the number is longer than
  // three.
  const size_t keep = number.size() < 3 ? 3 - number.size() : 0;
  return name.substr(0, dot + 1) + ext.substr(0, std::min(keep, ext.size())) + number;
}

std::string UniqueEchoDirectory(const std::string& parent, const std::string& name,
                                const TAreasCollection& areas) {
  std::string candidate = name;
  // The comparison uses the expanded path, while the returned one keeps its variables unexpanded.
  // Each candidate is built from name, not from the one before, so numbers replace each other
  // instead of piling up.
  for (int n = 1; n <= 999 && areas.IsAreaDirectory(ExpandEnvVars(parent + candidate)); ++n) {
    candidate = NumberedDirName(name, n);
  }
  return parent + candidate + "/";
}

std::string ShownTag(std::string tag) {
  for (char& c : tag) {
    if (IsControl(c)) c = '?';
  }
  return tag;
}

bool IsCreatableTag(const std::string& tag) {
  if (tag.empty()) return false;
  for (char c : tag) {
    if (c == '%' || c == ';' || c == ' ' || IsControl(c)) return false;
  }
  return true;
}

FileEcho* CreateEchoFromGroup(Tables& tables, const std::string& tag, const std::string& from,
                              const NodeDef& node, const Logger& log) {
  // Static because d may refer to it; it stands in when no group has the id 0.
  static const GroupDef kNoGroup;
  const GroupDef* def = FindGroup(tables.settings.Groups, 0);
  const GroupDef& d = def != nullptr ? *def : kNoGroup;
  const GroupDef* found = FindGroup(tables.settings.Groups, node.CreateGroup);
  // The link's own group comes first, then group 0, then the empty one.
  const GroupDef& g = found != nullptr ? *found : d;

  FileEcho e;
  e.Tag = tag;
  // The directory is taken from the chosen group alone, with no fallback to group 0, because an
  // empty one has a meaning: passthrough.
  if (!g.Directory.empty()) {
    e.Directory =
        UniqueEchoDirectory(AddTrailingSlash(g.Directory), EchoDirName(tag), tables.areas.Areas);
  }
  e.Description = !g.Description.empty() ? g.Description : d.Description;
  e.AKA = !g.Aka.empty() ? g.Aka : d.Aka;
  // Zero counts as not set, here and for both security levels, so a group with zero takes the
  // value of group 0.
  e.Flags = g.Flags != 0 ? g.Flags : d.Flags;
  e.ReceiveSecurity = g.ReceiveSecurity != 0 ? g.ReceiveSecurity : d.ReceiveSecurity;
  e.PostSecurity = g.PostSecurity != 0 ? g.PostSecurity : d.PostSecurity;
  e.Semaphore = g.Semaphore;
  e.Group = node.CreateGroup;
  // An echo without a directory is a passthrough echo, as the reader marks it.
  if (e.Directory.empty()) e.Flags |= kEchoPassthrough;
  // The sending link is entered on both sides, ahead of the group's own links.
  AddUplink(e, from);
  AddDownlink(e, from);
  for (const FtnAddress& a : g.Uplinks) AddUplink(e, a.Text());
  for (const FtnAddress& a : g.Downlinks) AddDownlink(e, a.Text());

  FileEcho* rec = tables.areas.Areas.Insert(std::move(e));
  // A refused insert ends here, before the table is marked as changed or written.
  if (rec == nullptr) return nullptr;
  tables.areas.Areas.Changed = true;
  SaveAreas(tables.areas, tables.settings.AreasFile, log);
  return rec;
}

std::string UnlinkRequestText(const std::string& tag) {
  return "-" + tag + "\r\r--- " + kProductTag + " v" + kVersion + "\r";
}

void UnlinkPassthrough(RunContext& ctx, FileEcho* echo, const std::string& from) {
  Tables& tables = ctx.tables;
  WriteLog("DEBUG: ", "Attempting to unlink area from uplinks", 3, false);
  const std::string tag = AreaTag(*echo);
  const std::string text = UnlinkRequestText(tag);
  std::vector<std::string> targets;
  // When from is an uplink the loop below adds it, so it is not asked twice.
  if (!IsUplink(*echo, from)) targets.push_back(from);
  for (int i = 1; i <= static_cast<int>(echo->Uplinks.size()); ++i) {
    targets.push_back(UplinkText(*echo, i));
  }
  for (const std::string& address : targets) {
    ctx.log.Info("Unlinking the area " + tag + " from " + address, 2);
    const NodeDef* node = tables.nodes.Find(address);
    // For an address without a node entry the three strings stay empty, and the request is still
    // posted, with no robot name or password.
    std::string robot, password, origin;
    if (node != nullptr) {
      robot = ExpandEnvVars(node->Robot);
      password = ExpandEnvVars(node->MgrPassword);
      origin = ExpandEnvVars(node->AKA);
    }
    // The sender is the node's AKA if set, else our address for that link, else the main address.
    origin = origin.empty() ? OurAddressFor(tables.settings, address) : NormalizeAddress(origin);
    if (origin.empty()) origin = tables.settings.MainAddress;
    PostNetmail(ctx, "System Operator", robot, password, origin, address, kNoticeAttributes, text,
                true);
  }
  // Cleared only after the loops, which take their addresses from this list.
  echo->Uplinks.clear();
  tables.areas.Areas.Changed = true;
  SaveAreas(tables.areas, tables.settings.AreasFile, ctx.log);
}

}  // namespace corvel
