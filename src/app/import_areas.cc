// areas.cfg of an imported node: one FileEcho per file area, its links
// split into the ones that may send (Uplinks) and the ones that receive
// (Downlinks).
#include "app/import_parts.h"
#include "config/areas.h"
#include "config/echoflags.h"
#include "core/strutil.h"
#include "files/toss_echo.h"

namespace corvel {

namespace {

// Needs the written flags set by NodesText and the pauses set by DecidePauses, so areas are mapped
// after both. The links keep the order of the FileArea line, and one link may end up in both
// lists, in one or in neither.
void AddLinks(MapContext* m, const FcArea& area, FileEcho* e) {
  for (const FcAreaLink& l : area.links) {
    // A link that NodesText skipped, as a duplicate or as one of our own addresses, is skipped
    // here too: otherwise an echo would name a node that nodes.cfg does not define.
    if (!m->written[l.link]) continue;
    const FtnAddress& a = *m->cfg.links[l.link].aka;
    if (FcMaySend(m->cfg, area, l)) e->Uplinks.push_back(a);
    if (m->Receives(area, l)) e->Downlinks.push_back(a);
  }
  for (std::vector<FtnAddress>* list : {&e->Uplinks, &e->Downlinks}) {
    if (list->size() <= kMaxLinks) continue;
    m->Note(area.at,
            "FileArea " + area.tag + ": " + IntToStr(static_cast<int64_t>(list->size())) +
                (list == &e->Uplinks ? " senders" : " receivers"),
            "an echo holds up to 255 of each: the links after the 255th are left out");
    // Keeps the first links. The note above is built before the cut, so it gives the full number.
    list->resize(kMaxLinks);
  }
}

// The echo of area; false (with a note) when areas.cfg cannot hold it.
bool AreaEcho(MapContext* m, const FcArea& area, FileEcho* e) {
  // Both refusals return before e is filled in, and AreasText then leaves the whole area out.
  if (!IsCreatableTag(area.tag)) {
    m->Note(area.at, "FileArea " + area.tag,
            "a tag with ';', a blank, a control code or '%' cannot be defined");
    return false;
  }
  if (area.path.find(';') != std::string::npos || HasControlByte(area.path)) {
    m->Note(area.at, "FileArea " + area.tag + " " + area.path,
            "a directory with ';' or a control code cannot be written to areas.cfg");
    return false;
  }
  e->Tag = UpperCase(area.tag);
  e->Directory = area.path;
  e->Description = area.description;
  // TrimRight drops the blanks that stood before the ';': "Lists ; weekly" becomes "Lists".
  if (const size_t semi = e->Description.find(';'); semi != std::string::npos) {
    m->Note(area.at, "-d \"" + area.description + "\"",
            "';' starts a comment in areas.cfg: the description ends before it");
    e->Description = TrimRight(e->Description.substr(0, semi));
  }
  e->AKA = area.aka;
  e->Group = m->Letter(area.group);
  // The echo is still written, only without a group.
  if (!area.group.empty() && e->Group == 0) {
    m->Note(area.at, "-g " + area.group, "no group letter is left for it (0-9, A-Z)");
  }
  // htick honours Replaces unless -noreplace.
  e->Flags = (area.noreplace ? 0 : kEchoReplaces) | (area.passthrough ? kEchoPassthrough : 0);
  if (area.noreplace) {
    m->Note(area.at, "FileArea " + area.tag + " -noreplace",
            "Replaces is ignored as in htick, but a file that exists already is replaced, not "
            "refused");
  }
  e->ReceiveSecurity = static_cast<uint16_t>(area.read_level);
  e->PostSecurity = static_cast<uint16_t>(area.write_level);
  AddLinks(m, area, e);
  return true;
}

}  // namespace

// A refused area adds nothing to the text, to area_dirs or to count, so count is the number of
// echoes really in the text.
std::string AreasText(MapContext* m, int* count) {
  std::string text =
      "; areas.cfg imported by corvel import from the FileArea lines of the fidoconfig.\n"
      "; Uplinks: the links that may send files into the echo; Downlinks: the links\n"
      "; that get its files.\n";
  std::string groups;
  for (const auto& [group, letter] : m->group_of) {
    // The std::string around the separator makes + append the letter; added to a plain const
    // char*, the letter would move the pointer instead.
    groups += std::string(groups.empty() ? "" : ", ") + letter + " = " + group;
  }
  if (!groups.empty()) text += "; Groups: " + groups + "\n";
  text += "\n";
  *count = 0;
  for (const FcArea& area : m->cfg.areas) {
    FileEcho e;
    if (!AreaEcho(m, area, &e)) continue;
    // htick makes an area's directory with its first file; Corvelline
    // wants it there.
    if (!e.Directory.empty()) m->area_dirs.push_back(StripTrailingSlash(e.Directory));
    text += FileEchoText(e, "\n");
    ++*count;
  }
  return text;
}

}  // namespace corvel
