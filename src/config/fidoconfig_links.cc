// The links of a fidoconfig: Link sections, LinkDefaults and the link
// keywords that matter to file echoes.
#include <algorithm>
#include <string_view>

#include "config/fidoconfig_parts.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

namespace {

// The link keywords read here; the others are notes.
const char* const kLinkKeys[] = {
    "aka",
    "ouraka",
    "password",
    "ticpwd",
    "filefixpwd",
    "level",
    "accessgrp",
    "optgrp",
    "pause",
    "export",
    "import",
    "fileechoflavour",
    "flavour",
    "packer",
    "notic",
    "filefix",
    "filefixautocreate",
    "filefixforwardrequests",
    "filefixfwdfile",
};

bool IsLinkKey(const std::string& key) {
  for (const char* k : kLinkKeys) {
    if (key == k) return true;
  }
  return false;
}

// Commas and blanks both separate groups: "A,B C" gives A, B and C.
std::vector<std::string> GroupList(const std::string& value) {
  return FcWords(ReplaceAll(value, ",", " "));
}

}  // namespace

// *done tells the caller whether the statement belonged to a link. A foreign keyword returns true
// with *done false, so false is kept for real errors.
bool FcParser::LinkStatement(const FcStatement& s, bool* done) {
  *done = true;
  if (s.key == "link") return NewLink(s);
  if (s.key == "linkdefaults") return LinkDefaults(s);
  if (!IsLinkKey(s.key)) {
    *done = false;
    return true;
  }
  // The pointer is fetched anew for each statement, since a Link line grows the vector and may
  // move its elements. While LinkDefaults is open the keywords go to the template, even if links
  // exist already.
  FcLink* link = in_defaults_ ? &defaults_ : cfg_->links.empty() ? nullptr : &cfg_->links.back();
  if (link == nullptr) return Fail(s.at, s.keyword + " before any Link line");
  return LinkKeyword(s, link, done);
}

// A Link line starts a link from the LinkDefaults template. Link sections
// never end: link keywords change the last link until the next Link.
bool FcParser::NewLink(const FcStatement& s) {
  // The template is copied, so changes to LinkDefaults further down do not reach this link. An Aka
  // in the template is dropped: each link has to bring its own, which CheckLinks enforces.
  FcLink link = have_defaults_ ? defaults_ : FcLink{};
  link.at = s.at;
  link.name = s.value;
  link.aka.reset();
  in_defaults_ = false;
  cfg_->links.push_back(link);
  return true;
}

// A second "begin" goes on with the values collected so far; only "destroy" empties them. After
// "end" the template stays in force for the links that follow. A Link line closes an open section
// too.
bool FcParser::LinkDefaults(const FcStatement& s) {
  const std::string v = LowerCase(s.value);
  if (v.empty() || v == "begin") {
    in_defaults_ = true;
    have_defaults_ = true;
  } else if (v == "end") {
    in_defaults_ = false;
  } else if (v == "destroy") {
    in_defaults_ = false;
    have_defaults_ = false;
    defaults_ = FcLink{};
  } else {
    return Fail(s.at, "LinkDefaults " + s.value + ": begin, end or destroy expected");
  }
  return true;
}

// Handles identity and passwords and passes every other key to LinkAccess. Callers must have
// tested the key with IsLinkKey.
bool FcParser::LinkKeyword(const FcStatement& s, FcLink* link, bool* done) {
  const std::string& k = s.key;
  if (k == "aka") {
    const std::vector<std::string> w = FcWords(s.value);
    if (w.size() != 1 || !FcIsAddress(w[0], false)) {
      return Fail(s.at, "Aka " + s.value + ": an address with its zone expected");
    }
    const FtnAddress a = FtnAddress::Parse(w[0]);
    const int first = FindFcLink(*cfg_, a);
    // Repeating the link's own Aka is no duplicate, hence the comparison of pointers. A true
    // duplicate keeps its place in the list, so indexes held by areas stay valid, but area lines
    // resolve to the earlier link.
    if (!in_defaults_ && first >= 0 && &cfg_->links[first] != link) {
      link->duplicate_of = first;
      Note(s, "Link " + link->name,
           "Aka " + FcShortAddress(a) + " is defined by the Link at " + cfg_->links[first].at.file +
               ":" + IntToStr(cfg_->links[first].at.line) + " already, which htick uses");
    }
    link->aka = a;
    link->aka_at = s.at;
  } else if (k == "ouraka") {
    // Anything that is not a full address becomes an empty string, so one test below refuses both
    // bad syntax and an address that is not ours.
    const std::string a = FcIsAddress(s.value, false) ? FtnAddress::Parse(s.value).Text() : "";
    if (a.empty() ||
        std::find(cfg_->addresses.begin(), cfg_->addresses.end(), a) == cfg_->addresses.end()) {
      return Fail(s.at, "OurAka " + s.value + " is not one of the Address lines");
    }
    link->our_aka = a;
  } else if (k == "password") {
    // Every other password too, whatever was set before.
    link->tic_pwd = link->filefix_pwd = s.value;
    link->tic_pwd_at = link->filefix_pwd_at = s.at;
  } else if (k == "ticpwd") {
    link->tic_pwd = s.value;
    link->tic_pwd_at = s.at;
  } else if (k == "filefixpwd") {
    link->filefix_pwd = s.value;
    link->filefix_pwd_at = s.at;
  } else {
    return LinkAccess(s, link, done);
  }
  return true;
}

// Keywords with values of their own come first, because the FcBool test further down would refuse
// them.
bool FcParser::LinkAccess(const FcStatement& s, FcLink* link, bool* done) {
  const std::string& k = s.key;
  bool on = false;
  if (k == "level") {
    int64_t level = 0;
    if (!ParseDecimal(s.value, &level) || level < 0 || level > 65535) {
      return Fail(s.at, "Level " + s.value + ": a number from 0 to 65535 expected");
    }
    link->access.level = static_cast<int>(level);
  } else if (k == "accessgrp") {
    link->access.access_groups = GroupList(s.value);
  } else if (k == "optgrp") {
    link->access.opt_groups = GroupList(s.value);
  } else if (k == "pause") {
    return LinkPause(s, link);
  } else if (k == "fileechoflavour" || k == "flavour") {
    return LinkFlavour(s, link);
  } else if (k == "filefixfwdfile") {
    // An empty value stays empty instead of turning into a directory, and so cancels a file set by
    // LinkDefaults.
    link->forward_file = s.value.empty() || s.value[0] == '/' ? s.value : AbsolutePathOf(s.value);
  } else if (k == "packer") {
    // Cleared first so that "none" cancels a packer from LinkDefaults, and so that an empty name
    // after the loop means nothing matched.
    link->packer.clear();
    link->packer_at = s.at;
    if (LowerCase(s.value) == "none") return true;
    // Only Pack lines read before this one are known. Case is ignored in the comparison, the name
    // is stored as its Pack line spells it, and of several matches the last is kept.
    for (const FcPacker& p : cfg_->packers) {
      if (LowerCase(p.name) == LowerCase(s.value)) link->packer = p.name;
    }
    if (link->packer.empty()) return Fail(s.at, "Packer " + s.value + ": no Pack line names it");
  } else if (!FcBool(s.value, &on)) {
    // From here on the keywords are switches; the test above has put the value into on for the
    // branches below.
    return Fail(s.at, s.keyword + " " + s.value + ": on or off expected");
  } else if (k == "export") {
    link->access.export_on = on;
  } else if (k == "import") {
    link->access.import_on = on;
  } else if (k == "notic") {
    link->no_tic = on;
  } else if (k == "filefix") {
    link->filefix = on;
    link->filefix_at = s.at;
  } else if (k == "filefixautocreate") {
    link->auto_create = on;
  } else if (k == "filefixforwardrequests") {
    link->forward_requests = on;
  } else {
    *done = false;
  }
  return true;
}

bool FcParser::LinkFlavour(const FcStatement& s, FcLink* link) {
  const std::string v = LowerCase(s.value);
  static const std::pair<const char*, char> kFlavours[] = {
      {"hold", 'h'}, {"normal", 'n'}, {"crash", 'c'}, {"direct", 'd'}, {"immediate", 'i'}};
  for (const auto& [word, letter] : kFlavours) {
    if (v == word) {
      link->flavour = letter;
      return true;
    }
  }
  return Fail(s.at,
              s.keyword + " " + s.value + ": hold, normal, crash, direct or immediate expected");
}

// Pause alone or on: echomail and files; farea / earea: one of them.
bool FcParser::LinkPause(const FcStatement& s, FcLink* link) {
  const std::string v = LowerCase(s.value);
  if (v.empty() || v == "on" || v == "farea") {
    link->pause_files = true;
    link->pause_at = s.at;
  } else if (v == "off") {
    link->pause_files = false;
  } else if (v == "earea") {
    // pause_files is left alone, so an earlier Pause farea stays in force.
    NoteKeyword(s, "it pauses echomail only");
  } else {
    return Fail(s.at, "Pause " + s.value + ": on, off, earea or farea expected");
  }
  return true;
}

// Makes sense only after the last statement, since an Aka may come on any line of its section.
bool FcParser::CheckLinks() {
  for (const FcLink& l : cfg_->links) {
    if (!l.aka) return Fail(l.at, "Link " + l.name + " has no Aka");
  }
  return true;
}

}  // namespace corvel
