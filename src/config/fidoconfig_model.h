// husky's fidoconfig: what the statements of a tree mean to htick. The
// system keywords, packers, links (with LinkDefaults) and file areas (with
// fileAreaDefaults, address masks, link modifiers, ReadOnly and WriteOnly)
// as htick ends up with them; everything else becomes a note.
#ifndef CORVEL_CONFIG_FIDOCONFIG_MODEL_H_
#define CORVEL_CONFIG_FIDOCONFIG_MODEL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/fidoconfig.h"
#include "ftn/address.h"

namespace corvel {

// What a FileArea line freezes of a link: fidoconfig decides a link's
// access to the area with these values as they stand when the line is read,
// htick again with the final ones at toss time.
struct FcAccess {
  int level = 0;
  bool export_on = true;  // may receive
  bool import_on = true;  // may send
  std::vector<std::string> access_groups;
  std::vector<std::string> opt_groups;  // limit export/import to these groups
};

struct FcLink {
  FcPlace at;  // its Link line
  std::string name;
  std::optional<FtnAddress> aka;
  FcPlace aka_at;
  std::string our_aka;  // canonical, "" when none
  // Pw of TICs both ways (TicPwd, or Password); the filefix password.
  std::optional<std::string> tic_pwd;
  FcPlace tic_pwd_at;
  std::optional<std::string> filefix_pwd;
  FcPlace filefix_pwd_at;
  FcAccess access;
  char flavour = 0;  // fileEchoFlavour: 'h', 'n', 'd', 'c', 'i'; 0 none
  std::string packer;
  FcPlace packer_at;
  bool pause_files = false;
  FcPlace pause_at;
  bool no_tic = false;
  bool filefix = true;
  FcPlace filefix_at;
  bool auto_create = false;       // filefixAutoCreate
  bool forward_requests = false;  // filefixForwardRequests
  std::string forward_file;       // filefixFwdFile: the areas it offers
  int duplicate_of = -1;          // index of an earlier link with the same Aka
};

struct FcAreaLink {
  size_t link = 0;          // index in Fidoconfig::links
  bool read_only = false;   // -r or ReadOnly: may not send
  bool write_only = false;  // -w or WriteOnly: gets nothing
  FcAccess frozen;
};

struct FcArea {
  FcPlace at;
  std::string tag;
  std::string path;  // ends with '/'; empty for passthrough
  bool passthrough = false;
  std::string description;
  std::string group;
  std::string aka;      // canonical, "" for the main address
  int read_level = 0;   // -lr
  int write_level = 0;  // -lw
  bool nopause = false;
  bool noreplace = false;
  bool nodiz = false;
  // An AreaGroup pattern without AreaGroupDefaults matched the tag: htick
  // takes the area for echomail and sends its files to nobody.
  bool no_export = false;
  std::vector<FcAreaLink> links;
};

struct FcPacker {
  FcPlace at;
  std::string name;
  std::string command;
};

struct FcUnpacker {
  FcPlace at;
  std::string command;
  int64_t offset = 0;
  std::string signature;  // hex digits as written, "??" any byte
};

struct FcPath {
  FcPlace at;
  std::string path;  // absolute, ends with '/'; "" when not given
};

struct Fidoconfig {
  std::vector<std::string> addresses;  // canonical; the first is the main one
  FcPath inbound, prot_inbound, local_inbound, outbound, tic_outbound, pass_dir, busy_dir, base_dir,
      log_dir, dupe_dir, netmail_dir;
  bool pass_dir_passthrough = false;  // PassFileAreaDir passthrough
  bool base_dir_passthrough = false;  // FileAreaBaseDir passthrough
  std::string file_description;       // FileDescription
  std::string file_desc_name;         // FileDescName
  std::vector<std::string> public_groups;
  std::vector<FcPacker> packers;
  std::vector<FcUnpacker> unpackers;
  std::vector<FcLink> links;
  std::vector<FcArea> areas;
  std::vector<FcNote> notes;  // what does not map, in reading order
};

// The link of an address: the first one defined with it, or -1.
int FindFcLink(const Fidoconfig& cfg, const FtnAddress& address);

// "z:n/f" for a node, "z:n/f.p" for a point: the form htick writes and
// ReadOnly/WriteOnly masks match.
std::string FcShortAddress(const FtnAddress& a);

// Whether link (as frozen and as it ends) may receive the files of area or
// send files into it, by its groups, export and import, its level at the
// area line and the modifiers and rules. Pause and the final level are left
// to the caller.
bool FcMayReceive(const Fidoconfig& cfg, const FcArea& area, const FcAreaLink& l);
bool FcMaySend(const Fidoconfig& cfg, const FcArea& area, const FcAreaLink& l);

// Reads the statements of tree into *cfg (its notes and the tree's notes
// together). false with *err: a statement fidoconfig refuses and that
// leaves the tree unreadable (a link keyword before any Link, a Link
// without Aka, an area naming an undefined link, a duplicate tag, ...).
bool ParseFidoconfig(const FcTree& tree, Fidoconfig* cfg, FcError* err);

}  // namespace corvel

#endif  // CORVEL_CONFIG_FIDOCONFIG_MODEL_H_
