// nodes.cfg of an imported node: one NodeDef per link.
#include <algorithm>

#include "app/import_parts.h"
#include "config/nodes.h"
#include "core/strutil.h"

namespace corvel {

namespace {

uint32_t FlavourFlag(char flavour) {
  switch (flavour) {
    case 'h':
      return kNodeHold;
    case 'd':
      return kNodeDirect;
    case 'c':
      return kNodeCrash;
    case 'i':
      return kNodeImmediate;
    default:
      return kNodeNormal;  // htick's flow file without a flavour is .flo
  }
}

// A password nodes.cfg can hold: one word without ';' (a comment) or '%'
// (an environment reference); else none, with a note.
std::string Password(MapContext* m, const FcLink& link, const std::optional<std::string>& pw,
                     const FcPlace& at, const char* what) {
  if (!pw) return "";
  const bool fits = pw->find_first_of(" \t;%") == std::string::npos && !HasControlByte(*pw);
  if (fits) return *pw;
  m->Note(at, "Link " + link.name + ": " + what + " ********",
          "a password with a blank, ';' or '%' cannot be written to nodes.cfg: the link has none");
  return "";
}

// The group letters the link may use: its AccessGrp and the PublicGroup
// groups.
std::string GroupLetters(const MapContext& m, const FcLink& link) {
  std::string letters;
  for (const std::vector<std::string>* list : {&link.access.access_groups, &m.cfg.public_groups}) {
    for (const std::string& g : *list) {
      const char c = m.Letter(g);
      if (c != 0 && letters.find(c) == std::string::npos) letters += c;
    }
  }
  std::sort(letters.begin(), letters.end());
  return letters;
}

NodeDef LinkNode(MapContext* m, size_t i) {
  const FcLink& link = m->cfg.links[i];
  NodeDef n;
  n.Address = link.aka->Text();
  n.SysopName = link.name.substr(0, link.name.find(';'));
  n.Password = Password(m, link, link.tic_pwd, link.tic_pwd_at, "TIC password");
  n.MgrPassword = Password(m, link, link.filefix_pwd, link.filefix_pwd_at, "filefix password");
  n.Groups = GroupLetters(*m, link);
  // Posting levels count: -W makes the echoes' PostSecurity binding.
  n.Flags = FlavourFlag(link.flavour) | kNodeStrictPost;
  if (link.no_tic) n.Flags |= kNodeNoTic;
  if (link.auto_create) n.Flags |= kNodeAutoCreate;
  // Requests for echoes we do not carry go to it, by the areas its file
  // lists or, without one, to it at once.
  if (link.forward_requests) {
    n.Flags |= kNodeUplink | (link.forward_file.empty() ? kNodeNoArealist : 0);
  }
  n.Arealist = link.forward_file;
  if (m->passive[i]) n.Flags |= kNodePassive;
  // htick sends as OurAka, else as the main address.
  n.AKA = link.our_aka.empty() ? m->cfg.addresses[0] : link.our_aka;
  if (m->archivers.count(UpperCase(link.packer)) != 0) n.Archiver = UpperCase(link.packer);
  n.Security = static_cast<uint16_t>(link.access.level);
  if (!link.filefix) {
    m->Note(link.filefix_at, "FileFix off", "no counterpart: every link may write to the robot");
  }
  return n;
}

}  // namespace

bool MapContext::Receives(const FcArea& area, const FcAreaLink& l) const {
  if (!FcMayReceive(cfg, area, l)) return false;
  return !(paused_out[l.link] && !area.nopause);
}

// A link paused for files is passive (+P), unless an echo with -nopause
// still sends it files: then it stays active and is left out of the
// downlinks of the other echoes.
void DecidePauses(MapContext* m) {
  const size_t n = m->cfg.links.size();
  m->passive.assign(n, false);
  m->paused_out.assign(n, false);
  for (size_t i = 0; i < n; ++i) {
    const FcLink& link = m->cfg.links[i];
    if (!link.pause_files) continue;
    bool nopause = false;
    for (const FcArea& a : m->cfg.areas) {
      for (const FcAreaLink& l : a.links) {
        nopause = nopause || (a.nopause && l.link == i && FcMayReceive(m->cfg, a, l));
      }
    }
    if (!nopause) {
      m->passive[i] = true;
      continue;
    }
    m->paused_out[i] = true;
    m->Note(link.pause_at, "Pause (Link " + link.name + ")",
            "+P would stop its -nopause echoes too: it is left out of the downlinks of the "
            "others instead");
  }
}

std::string NodesText(MapContext* m, int* count) {
  std::string text =
      "; nodes.cfg imported by corvel import from the Link sections of the fidoconfig.\n"
      "; Passwords are compared without regard to case; keep this file private.\n;\n";
  NodeDef defaults;
  defaults.Address = "DEFAULT";
  defaults.Flags = kNodeNormal | kNodeStrictPost;
  text += NodeDefText(defaults, "\n");
  *count = 0;
  m->written.assign(m->cfg.links.size(), false);
  for (size_t i = 0; i < m->cfg.links.size(); ++i) {
    const FcLink& link = m->cfg.links[i];
    if (link.duplicate_of >= 0) continue;  // noted when read
    if (std::find(m->cfg.addresses.begin(), m->cfg.addresses.end(), link.aka->Text()) !=
        m->cfg.addresses.end()) {
      m->Note(link.aka_at, "Link " + link.name, "its Aka is one of our own addresses");
      continue;
    }
    text += NodeDefText(LinkNode(m, i), "\n");
    m->written[i] = true;
    ++*count;
  }
  return text;
}

}  // namespace corvel
