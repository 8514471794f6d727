// The main configuration of an imported node, and the steps in order.
#include "app/import_map.h"

#include <algorithm>

#include "app/import_parts.h"
#include "core/strutil.h"

namespace corvel {

namespace {

// Also the order in which letters are handed out once a group's own characters are taken: digits
// first, 36 in all.
const char kLetters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

std::string Dir(const std::string& path) { return StripTrailingSlash(path); }

// The keywords of corvel.cfg for what the fidoconfig names, and the
// directories of the output folder for the rest.
class MainConfig {
 public:
  MainConfig(MapContext* m, ImportResult* r) : m_(m), r_(r) {}

  // A directory of the fidoconfig, else one below the output folder.
  std::string Or(const FcPath& p, const char* own) {
    if (!p.path.empty()) return Dir(p.path);
    // out_dir ends in '/', so the name is appended directly. Only a directory chosen here is
    // listed in dirs to be made; one that the fidoconfig names is not.
    const std::string dir = m_->out_dir + own;
    r_->dirs.push_back(dir);
    return dir;
  }

  // A value that cannot be written costs only its own line: the keyword is left out, a note says
  // so and the rest of the file goes on.
  void Line(const std::string& keyword, const std::string& value, const FcPlace& at = {}) {
    // A ';' would start a comment there.
    if (value.find(';') != std::string::npos) {
      return m_->Note(at, keyword + " " + value, "';' starts a comment in corvel.cfg");
    }
    text_ += KeywordLine(keyword, value);
  }
  void Comment(const std::string& text) { text_ += "; " + text + "\n"; }
  void Blank() { text_ += "\n"; }
  const std::string& text() const { return text_; }

 private:
  MapContext* m_;
  ImportResult* r_;
  std::string text_;
};

void OutboundLines(const Fidoconfig& cfg, MainConfig* c) {
  const std::string out = Dir(cfg.outbound.path);
  // MapFidoconfig has already refused a node without addresses or Outbound, so the first address
  // exists and its zone is the main one.
  const std::string zone = IntToStr(FtnAddress::Parse(cfg.addresses[0]).zone);
  c->Comment("htick's Outbound " + out + "/ holds zone " + zone + "; the other zones are in");
  c->Comment(out + ".<zone in 3 hex digits>/, as binkd reads it: domain fidonet " + out + " " +
             zone);
  c->Line("DefaultDomain", "fidonet");
  // The path is split in two: for /fido/outbound and the main address 2:5020/1000, Domain gets
  // "fidonet outbound 2" and the Outbound line gets the directory above it. Zone 21 is then
  // outbound.015 beside it.
  c->Line("Domain", "fidonet " + FileNameOf(out) + " " + zone, cfg.outbound.at);
  c->Line("Outbound", ExtractDir(out), cfg.outbound.at);
}

void DirectoryLines(MapContext* m, MainConfig* c) {
  const Fidoconfig& cfg = m->cfg;
  // htick reads LocalInbound, ProtInbound, then Inbound.
  std::vector<std::string> inbounds;
  for (const FcPath* p : {&cfg.local_inbound, &cfg.prot_inbound, &cfg.inbound}) {
    // A path given for two of them is written once, at its first place in this order. The paths
    // are compared exactly as they stand.
    if (p->path.empty() || std::count(inbounds.begin(), inbounds.end(), p->path) != 0) continue;
    inbounds.push_back(p->path);
    c->Line("Inbound", Dir(p->path), p->at);
  }
  // Asked for once and used for both lines below: a second call to Or would list filesout twice
  // among the directories to be made.
  const std::string files = c->Or(cfg.pass_dir, "filesout");
  c->Line("TicPath", cfg.tic_outbound.path.empty() ? files : Dir(cfg.tic_outbound.path),
          cfg.tic_outbound.at);
  c->Line("FilesPath", files, cfg.pass_dir.at);
  c->Line("DelayedPath", c->Or(cfg.busy_dir, "delayed"), cfg.busy_dir.at);
  c->Line("FlagsDir", Dir(m->out_dir));
  // The empty FcPath makes Or take the directory below the output folder.
  c->Line("BadTicks", c->Or(FcPath{}, "badtic"));
  c->Line("DupeRecs", c->Or(cfg.dupe_dir, "duperec"), cfg.dupe_dir.at);
  c->Line("NetmailPath", "Opus " + c->Or(cfg.netmail_dir, "netmail"), cfg.netmail_dir.at);
  // The directory is used with its final '/' here, since the file name is appended to it directly.
  c->Line("LogName", (cfg.log_dir.path.empty() ? m->out_dir : cfg.log_dir.path) + "corvel.log",
          cfg.log_dir.at);
}

void FileLines(MapContext* m, MainConfig* c) {
  const std::string& d = m->out_dir;
  // The first four names must stay the same as those MapFidoconfig gives its files, or corvel.cfg
  // would point at definitions that were never written.
  c->Line("Nodes", d + "nodes.cfg");
  c->Line("Areas", d + "areas.cfg");
  c->Line("Compress", d + "compress.cfg");
  c->Line("KillFiles", d + "killfile.cfg");
  c->Line("AnnounceData", d + "corvel.ann");
  c->Line("StatDataPath", d + "corvel.stt");
  c->Line("MsgIdSeq", d + "corvel.seq");
  c->Line("FileList", m->cfg.file_description.empty() ? "files.bbs" : m->cfg.file_description);
  if (!m->cfg.file_desc_name.empty()) c->Line("ArchiveDescriptor", m->cfg.file_desc_name);
}

// As htick works: refused TICs kept, passthrough echoes kept subscribed,
// names as the TICs give them, files sent without copies where possible.
void SwitchLines(MainConfig* c) {
  c->Line("LogLevel", "Normal");
  c->Line("KillBadTicks", "No");
  c->Line("AutoUnlinkPassthrough", "No");
  c->Line("LongFileNames", "Yes");
  c->Line("UseHardLinks", "Yes");
  c->Line("UseFancyChars", "No");
  c->Line("MaxDupes", "0");
}

void GroupLines(const Fidoconfig& cfg, MainConfig* c) {
  c->Comment("Echoes that links with +A create (filefixAutoCreate) go below this directory.");
  c->Line("Group", "DEFAULT");
  // Without a base directory, or with a passthrough one, the value is empty and KeywordLine writes
  // the bare keyword, as it does for EndGroup.
  const bool dir = !cfg.base_dir.path.empty() && !cfg.base_dir_passthrough;
  c->Line("  Directory", dir ? Dir(cfg.base_dir.path) : "", cfg.base_dir.at);
  c->Line("  Description", "Created by a link");
  c->Line("  Flags", "+L");
  c->Line("  TransitFlags", "+L");
  c->Line("EndGroup", "");
}

// Besides building the text it adds directories to r and notes to m, so it has to run before
// either list is put together for the result.
std::string MainText(MapContext* m, const std::string& source, ImportResult* r) {
  MainConfig c(m, r);
  c.Comment("corvel.cfg imported by corvel import from the husky fidoconfig " + source + ".");
  c.Comment("The import listed what did not map; see corvel-import(1).");
  c.Blank();
  for (const std::string& a : m->cfg.addresses) c.Line("Address", a);
  c.Blank();
  OutboundLines(m->cfg, &c);
  DirectoryLines(m, &c);
  c.Comment("TemplateDir: the robot's and the reports' templates (examples/node/templates).");
  c.Blank();
  FileLines(m, &c);
  c.Blank();
  SwitchLines(&c);
  c.Blank();
  GroupLines(m->cfg, &c);
  return c.text();
}

std::string KillFileText() {
  return "; killfile.cfg made by corvel import: husky has no kill file.\n"
         "; One mask a line after \"KillFile:\", such as  KillFile: *.PIF\n";
}

}  // namespace

// Values start in one column after 16 characters of keyword; the extra blank keeps a longer
// keyword, such as AutoUnlinkPassthrough, apart from its value. An empty value leaves no trailing
// blanks.
std::string KeywordLine(const std::string& keyword, const std::string& value) {
  return value.empty() ? keyword + "\n" : PadRight(keyword, 16) + " " + value + "\n";
}

// A group keeps the first of its letters (or digits) that is free, else
// the first free one.
void AssignGroupLetters(MapContext* m) {
  std::vector<std::string> groups;
  auto add = [&groups](const std::string& g) {
    if (!g.empty() && std::find(groups.begin(), groups.end(), g) == groups.end()) {
      groups.push_back(g);
    }
  };
  // The order of collection is the order of choice: groups of echoes first, then public ones, then
  // those only links name. With FD on an echo, PUB public and fd on a link, FD takes F, PUB takes
  // P, and fd, a group of its own because case counts, finds F used and takes D.
  for (const FcArea& a : m->cfg.areas) add(a.group);
  for (const std::string& g : m->cfg.public_groups) add(g);
  for (const FcLink& l : m->cfg.links) {
    for (const std::string& g : l.access.access_groups) add(g);
  }
  std::string used;
  for (const std::string& g : groups) {
    char letter = 0;
    // The group's own characters are tried before the whole list, and those outside 0-9 and A-Z
    // are passed over. A 37th group finds nothing free and stays out of group_of.
    for (char c : UpperCase(g) + kLetters) {
      if (std::string(kLetters).find(c) != std::string::npos && used.find(c) == std::string::npos) {
        letter = c;
        break;
      }
    }
    if (letter == 0) continue;  // a note where an echo has it
    used += letter;
    m->group_of[g] = letter;
  }
}

bool MapFidoconfig(const Fidoconfig& cfg, const std::string& source, const std::string& out_dir,
                   ImportResult* result, FcError* err) {
  *result = ImportResult{};
  // The result is reset before the two refusals, so a failed call leaves it empty and not with the
  // data of an earlier one.
  if (cfg.addresses.empty()) {
    err->at = FcPlace{source, 0};
    err->message = "no Address line: the node has no address";
    return false;
  }
  if (cfg.outbound.path.empty()) {
    err->at = FcPlace{source, 0};
    err->message = "no Outbound line: htick and Corvelline both need one";
    return false;
  }
  MapContext m(cfg, out_dir);
  // The steps build on each other through m: NodesText reads the group letters and the passive
  // flags and sets written, and AreasText reads the letters, paused_out and written.
  AssignGroupLetters(&m);
  DecidePauses(&m);
  const std::string compress = ArchiversText(&m, &result->archivers);
  const std::string nodes = NodesText(&m, &result->links);
  const std::string areas = AreasText(&m, &result->echoes);
  // MainText runs inside this list, so the directories it asks for come before those of the
  // DEFAULT group and the echoes. nodes.cfg holds the passwords, hence its mode 0600.
  result->files = {
      {"corvel.cfg", MainText(&m, source, result), 0644},
      {"nodes.cfg", nodes, 0600},
      {"areas.cfg", areas, 0640},
      {"compress.cfg", compress, 0644},
      {"killfile.cfg", KillFileText(), 0644},
  };
  if (!cfg.base_dir.path.empty()) result->dirs.push_back(Dir(cfg.base_dir.path));
  result->dirs.insert(result->dirs.end(), m.area_dirs.begin(), m.area_dirs.end());
  result->notes = cfg.notes;
  result->notes.insert(result->notes.end(), m.notes.begin(), m.notes.end());
  // The sort is stable so that notes at the same place keep their order: those of the fidoconfig
  // first, then those of the mapping as they were raised.
  std::stable_sort(result->notes.begin(), result->notes.end(),
                   [](const FcNote& a, const FcNote& b) { return a.at.order < b.at.order; });
  return true;
}

}  // namespace corvel
