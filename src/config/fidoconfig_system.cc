// The system keywords of a fidoconfig: addresses, directories, packers,
// ReadOnly/WriteOnly, and the notes of what has no counterpart.
#include <string_view>

#include "config/fidoconfig_parts.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

namespace {

// Shared by the table and by the prefix list in Unmapped, so every echomail keyword gives the same
// reason.
const char kEchomail[] = "echomail: Corvelline processes file echoes only";
const char kNoCounterpart[] = "no counterpart in Corvelline";

// key is compared with FcStatement::key and must be in lower case; why is shown to the user as the
// reason in the note.
struct KnownKey {
  const char* key;
  const char* why;
};

// Keywords that do not map, and why; others by their prefix below.
const KnownKey kKnown[] = {
    {"version", kNoCounterpart},
    {"name", kNoCounterpart},
    {"sysop", kNoCounterpart},
    {"location", kNoCounterpart},
    {"tempinbound", "Corvelline unpacks in folders of its own"},
    {"tempoutbound", "Corvelline packs in folders of its own"},
    {"tempdir", "Corvelline works in folders of its own"},
    {"nodelistdir", "nodelists are not read"},
    {"nodelist", "nodelists are not read"},
    {"fidouserlist", "nodelists are not read"},
    {"loglevels", "the log level is LogLevel Normal"},
    {"screenloglevels", "the log level is LogLevel Normal"},
    {"logechotoscreen", "the log level is LogLevel Normal"},
    {"lockfile", "Corvelline's run lock is corvel.bsy in FlagsDir"},
    {"fileboxesdir", "htick's file boxes are not Corvelline's T-Mail boxes"},
    {"separatebundles", "htick's bundles per link are not made"},
    {"announcespool", "Corvelline's announcements come from its templates: corvel report"},
    {"fileldescstring", kNoCounterpart},
    {"filedescpos", kNoCounterpart},
    {"convertlongnames", "Corvelline keeps the names as the TIC gives them"},
    {"convertshortnames", "Corvelline keeps the names as the TIC gives them"},
    {"maxticlinelength", kNoCounterpart},
    {"netmailarea", "a Squish or JAM netmail area: the robot reads *.MSG folders"},
    {"msgbasedir", kEchomail},
    {"badarea", kEchomail},
    {"dupearea", kEchomail},
    {"echoarea", kEchomail},
    {"localarea", kEchomail},
    {"echoareadefaults", kEchomail},
    {"areagroup", kEchomail},
    {"areagroupdefaults", kEchomail},
    {"robotsarea", kEchomail},
};

// These are tried only after kKnown, so netmailarea keeps its own reason although "netmail" would
// match it too.
const char* const kEchomailPrefixes[] = {"carbon", "route",   "areafix", "echo",  "pkt",
                                         "bundle", "arcmail", "hpt",     "remap", "netmail"};

// Directories are stored absolute and with a closing slash, so a file name can be appended
// directly. A relative path goes through AbsolutePathOf.
std::string AbsoluteDir(const std::string& path) {
  return AddTrailingSlash(path[0] == '/' ? path : AbsolutePathOf(path));
}

}  // namespace

// Runs of blanks count as one break and never give an empty word, so callers may read w[i][0] of
// any word. An empty value gives an empty list. Quotes have no meaning here.
std::vector<std::string> FcWords(const std::string& value) {
  std::vector<std::string> words;
  std::string w;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) words.push_back(w);
  return words;
}

// *out is left as it was when the word is none of these.
bool FcBool(const std::string& value, bool* out) {
  const std::string v = LowerCase(value);
  if (v.empty() || v == "on" || v == "yes" || v == "1") {
    *out = true;
  } else if (v == "off" || v == "no" || v == "0") {
    *out = false;
  } else {
    return false;
  }
  return true;
}

// The search is for fragments anywhere in the key, so TicPwd and FileFixPwd are caught by "pw" and
// Password by "pas". It also catches harmless keys such as PassFileAreaDir, which merely hides
// more than needed.
bool FcSecretKey(const std::string& key) {
  const std::string k = LowerCase(key);
  for (const char* part : {"pw", "pas", "secret", "key"}) {
    if (k.find(part) != std::string::npos) return true;
  }
  return false;
}

// The result is always false, so that a handler can record the error and leave with one return
// statement.
bool FcParser::Fail(const FcPlace& at, const std::string& message) {
  err_->at = at;
  err_->message = message;
  return false;
}

void FcParser::Note(const FcStatement& s, const std::string& text, const std::string& why) {
  cfg_->notes.push_back(FcNote{s.at, text, why});
}

// The whole statement, its value masked where it may be a password.
void FcParser::NoteKeyword(const FcStatement& s, const std::string& why) {
  // With no value there is nothing to mask, and a row of stars would suggest a password where none
  // is given.
  const bool secret = FcSecretKey(s.key) && !s.value.empty();
  Note(s, secret ? s.keyword + " ********" : Trim(s.keyword + " " + s.value), why);
}

// Tries the system keywords, then the link keywords, and notes what neither takes. A handler
// leaves done false for a keyword that is not its own.
bool FcParser::Statement(const FcStatement& s) {
  bool done = false;
  // This leaves on a failure as well as on a handled statement, and err_ tells the two apart.
  if (!System(s, &done) || done) return !err_->failed();
  if (!LinkStatement(s, &done) || done) return !err_->failed();
  Unmapped(s);
  return true;
}

void FcParser::Unmapped(const FcStatement& s) {
  // Exact names come first, then the prefixes, then the general reason, so exactly one note is
  // made for a statement. For example, areafixname is not in the table, but its prefix areafix
  // marks it as echomail.
  for (const KnownKey& k : kKnown) {
    if (s.key == k.key) return NoteKeyword(s, k.why);
  }
  for (const char* prefix : kEchomailPrefixes) {
    if (s.key.starts_with(prefix)) return NoteKeyword(s, kEchomail);
  }
  NoteKeyword(s, kNoCounterpart);
}

// done is set in advance and cleared only in the last branch, so each handler called here can
// simply return its own result.
bool FcParser::System(const FcStatement& s, bool* done) {
  *done = true;
  Fidoconfig& c = *cfg_;
  const std::string& k = s.key;
  // Stays false: Path sets the flag only where passthrough is allowed, and for the plain
  // directories it is not.
  bool unused = false;
  if (k == "address") return Address(s);
  if (k == "inbound") return Path(s, &c.inbound, false, &unused);
  if (k == "protinbound") return Path(s, &c.prot_inbound, false, &unused);
  if (k == "localinbound") return Path(s, &c.local_inbound, false, &unused);
  if (k == "outbound") return Path(s, &c.outbound, false, &unused);
  if (k == "ticoutbound") return Path(s, &c.tic_outbound, false, &unused);
  // This keyword and FileAreaBaseDir accept the word passthrough, so each has a flag of its own
  // that must outlast the call.
  if (k == "passfileareadir") return Path(s, &c.pass_dir, true, &c.pass_dir_passthrough);
  if (k == "busyfiledir") return Path(s, &c.busy_dir, false, &unused);
  if (k == "fileareabasedir") return Path(s, &c.base_dir, true, &c.base_dir_passthrough);
  if (k == "logfiledir") return Path(s, &c.log_dir, false, &unused);
  if (k == "dupehistorydir") return Path(s, &c.dupe_dir, false, &unused);
  if (k == "filedescription") {
    c.file_description = s.value;
  } else if (k == "filedescname") {
    c.file_desc_name = s.value;
  } else if (k == "publicgroup") {
    // Commas and blanks both separate: "A, B" gives the groups A and B. Several PublicGroup lines
    // add up.
    for (const std::string& g : FcWords(ReplaceAll(s.value, ",", " ")))
      c.public_groups.push_back(g);
  } else if (k == "pack") {
    return Pack(s);
  } else if (k == "unpack") {
    return Unpack(s);
  } else if (k == "netmailarea" || k == "netarea") {
    return NetmailArea(s);
  } else if (k == "readonly" || k == "writeonly") {
    return Permission(s, k == "readonly");
  } else if (k == "filearea") {
    return FileArea(s);
  } else if (k == "fileareadefaults") {
    return FileAreaDefaults(s);
  } else if (k == "areagroup" || k == "areagroupdefaults") {
    // Their patterns reach file areas too.
    const std::vector<std::string> w = FcWords(s.value);
    // Several lines for the same group add their patterns together. The group name is used as
    // written, so its case counts.
    if (!w.empty() && k == "areagroup") {
      area_groups_[w[0]].insert(area_groups_[w[0]].end(), w.begin() + 1, w.end());
    }
    if (!w.empty() && k == "areagroupdefaults") area_group_defaults_[w[0]] = true;
    // The statement is still noted, because only its effect on file areas is taken over.
    Unmapped(s);
  } else if (k == "echoareadefaults") {
    // Its -d is what file areas without one get.
    const std::vector<std::string> w = FcWords(s.value);
    // Stops one word short of the end, so there is always a word after -d to start the
    // description. If there are several, the last -d counts.
    for (size_t i = 0; i + 1 < w.size(); ++i) {
      if (LowerCase(w[i]) == "-d") echo_default_description_ = FcDescription(w, i + 1, nullptr);
    }
    Unmapped(s);
  } else {
    *done = false;
  }
  return true;
}

bool FcParser::Path(const FcStatement& s, FcPath* path, bool passthrough_allowed,
                    bool* passthrough) {
  // Either a path or an earlier passthrough means the keyword was seen before; two passthrough
  // lines are refused as well.
  if (!path->path.empty() || *passthrough) return Fail(s.at, s.keyword + " is given twice");
  const std::vector<std::string> w = FcWords(s.value);
  // A directory name with a blank in it splits into two words and is refused, as is an empty
  // value.
  if (w.size() != 1) return Fail(s.at, s.keyword + " needs one directory");
  if (passthrough_allowed && LowerCase(w[0]) == "passthrough") {
    *passthrough = true;
    // path stays empty here, so the flag alone records the choice.
    return true;
  }
  path->at = s.at;
  path->path = AbsoluteDir(w[0]);
  return true;
}

bool FcParser::Address(const FcStatement& s) {
  const std::vector<std::string> w = FcWords(s.value);
  if (w.empty() || !FcIsAddress(w[0], false))
    return Fail(s.at, "Address " + s.value + ": no address");
  // The address is parsed and written out again, so spellings that parse alike are stored alike.
  cfg_->addresses.push_back(FtnAddress::Parse(w[0]).Text());
  if (w.size() > 1) Note(s, "Address " + s.value, "only the address is imported");
  return true;
}

bool FcParser::Pack(const FcStatement& s) {
  // A link's Packer must name a Pack line, so the list of packers has to be complete before the
  // links start.
  if (!cfg_->links.empty()) {
    return Fail(s.at, "Pack lines must come before the first Link, as fidoconfig wants them");
  }
  const std::vector<std::string> w = FcWords(s.value);
  if (w.size() < 2) return Fail(s.at, "Pack " + s.value + ": a name and a command expected");
  // The command is cut from the value itself and not joined from w, which has lost the blanks
  // between the words.
  cfg_->packers.push_back(FcPacker{s.at, w[0], Trim(RestOfLine(s.value))});
  return true;
}

// Unpack "COMMAND" OFFSET SIGNATURE: a command without quotes is its first
// word.
bool FcParser::Unpack(const FcStatement& s) {
  std::string rest = s.value;
  FcUnpacker u;
  u.at = s.at;
  if (!rest.empty() && rest[0] == '"') {
    // The next quote closes the command; there is no way to escape one. "unzip -j $a" 0 aabb gives
    // the command unzip -j $a and leaves 0 aabb for the words below.
    const size_t close = rest.find('"', 1);
    if (close == std::string::npos) return Fail(s.at, "Unpack: the command's quote is not closed");
    u.command = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
  } else {
    const std::vector<std::string> w = FcWords(rest);
    u.command = w.empty() ? "" : w[0];
    // Cuts as many characters as the command has, which fits because the value starts with it: the
    // reader has already trimmed leading blanks.
    rest = rest.substr(std::min(rest.size(), u.command.size()));
  }
  const std::vector<std::string> w = FcWords(rest);
  // The count is tested before w[0] and w[1] are used, so the order of these conditions matters.
  // FcNumber also fills in the offset.
  if (u.command.empty() || w.size() != 2 || !FcNumber(w[0], &u.offset) || !FcSignature(w[1])) {
    return Fail(s.at, "Unpack: \"COMMAND\" OFFSET SIGNATURE expected");
  }
  u.signature = w[1];
  cfg_->unpackers.push_back(u);
  return true;
}

// NetmailArea NAME PATH [-b TYPE]: an *.MSG folder (no -b, or -b Msg) is
// the robot's netmail folder.
bool FcParser::NetmailArea(const FcStatement& s) {
  const std::vector<std::string> w = FcWords(s.value);
  std::string type = "msg";
  for (size_t i = 0; i + 1 < w.size(); ++i) {
    // The type may stand anywhere on the line, and the last -b wins.
    if (LowerCase(w[i]) == "-b") type = LowerCase(w[i + 1]);
  }
  // Only the first usable folder is taken. Later ones, other types and lines without a path become
  // notes instead of errors.
  if (w.size() < 2 || type != "msg" || !cfg_->netmail_dir.path.empty()) {
    Unmapped(s);
    return true;
  }
  cfg_->netmail_dir.at = s.at;
  cfg_->netmail_dir.path = AbsoluteDir(w[1]);
  return true;
}

// The rule is only stored here. It may therefore stand before the areas and links it speaks of, as
// Finish applies it once all of them are known.
bool FcParser::Permission(const FcStatement& s, bool read_only) {
  const std::vector<std::string> w = FcWords(s.value);
  if (w.size() != 2) return Fail(s.at, s.keyword + ": ADDRESSMASK AREAMASK expected");
  Rule r;
  r.read_only = read_only;
  r.address_mask = w[0];
  // "!IMG.TWO" becomes undo with the mask IMG.TWO. FcWords gives no empty words, so there is a
  // first character to look at.
  r.undo = w[1][0] == '!';
  r.area_mask = r.undo ? w[1].substr(1) : w[1];
  rules_.push_back(r);
  return true;
}

// In the order of the lines, on top of the modifiers of the area lines.
bool FcParser::ApplyRules() {
  for (const Rule& r : rules_) {
    for (FcArea& area : cfg_->areas) {
      if (!FcMatch(area.tag, r.area_mask)) continue;
      for (FcAreaLink& l : area.links) {
        // The mask is compared with the short form, so it is written against 2:5020/1 and not
        // 2:5020/1.0. The two flags are independent: a ReadOnly rule does not touch write_only.
        if (!FcMatch(FcShortAddress(*cfg_->links[l.link].aka), r.address_mask)) continue;
        (r.read_only ? l.read_only : l.write_only) = !r.undo;
      }
    }
  }
  return true;
}

// The rules run only if the checks of the links succeed, so a failed configuration keeps its areas
// without them.
bool FcParser::Finish() { return CheckLinks() && ApplyRules(); }

}  // namespace corvel
