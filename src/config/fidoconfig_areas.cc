// The file areas of a fidoconfig: FileArea lines, their options, links and
// link modifiers, and the fileAreaDefaults template.
#include <algorithm>
#include <string_view>

#include "config/fidoconfig_parts.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

namespace {

const char kEchomailOption[] = "an echomail option";

// Options that take a value and do not map.
struct ValueOption {
  const char* name;
  const char* why;
};
// Names are in lower case because AreaOption lowers the word before looking here. TakesValue reads
// this table to learn that the next word belongs to the option; without its row here, an option's
// value would be left behind and read as a link or a stray word.
const ValueOption kValueOptions[] = {
    {"-p", "files are not purged by age"},
    {"-dupehistory", "htick does not check file dupes"},
    {"-b", kEchomailOption},
    {"-$m", kEchomailOption},
    {"-tooold", kEchomailOption},
    {"-toonew", kEchomailOption},
};

struct FlagOption {
  const char* name;
  const char* why;  // nullptr: the default, nothing to say
};
// AreaFlag searches this table after the switches it sets itself. A row with a reason becomes a
// note and a nullptr row is accepted silently, while a name found in neither place is noted as
// unknown or as an echomail option.
const FlagOption kFlagOptions[] = {
    {"-hide", "no counterpart: every echo is listed"},
    {"-h", "no counterpart: every echo is listed"},
    {"-nohide", nullptr},
    {"-manual", "no counterpart: links may subscribe by the robot"},
    {"-nomanual", nullptr},
    {"-mandatory", "no counterpart: links may unsubscribe by the robot"},
    {"-nomandatory", nullptr},
    {"-nocrc", "Corvelline checks the CRC of every file; a link's -E flag turns that off"},
    {"-crc", nullptr},
    {"-rename", "no counterpart: a file of the same name replaces the old one"},
    {"-norename", nullptr},
    {"-sendorig", "Corvelline keeps the file in the echo and sends a copy"},
    {"-nosendorig", nullptr},
    {"-r", "no counterpart for the mode of links that subscribe by the robot"},
    {"-w", "no counterpart for the mode of links that subscribe by the robot"},
    {"-kill", kEchomailOption},
    {"-k", kEchomailOption},
    {"-nokill", kEchomailOption},
    {"-nolink", kEchomailOption},
    {"-link", kEchomailOption},
    {"-debug", kEchomailOption},
    {"-nodebug", kEchomailOption},
    {"-paused", kEchomailOption},
    {"-autoareapause", kEchomailOption},
    {"-noautoareapause", kEchomailOption},
    {"-pack", kEchomailOption},
    {"-nopack", kEchomailOption},
    {"-$", kEchomailOption},
    {"-0", kEchomailOption},
};

// Checks one number of an address: digits, and with masks also '*' and '?'. An empty part fails,
// so neither "2:/5" nor "2:5020/1." passes as an address.
bool IsAddressPart(const std::string& p, bool masks) {
  if (p.empty()) return false;
  for (char c : p) {
    if (!IsDigit(c) && !(masks && (c == '*' || c == '?'))) return false;
  }
  return true;
}

// The size test matters for a word that is one lone quote: it is front and back at once, and is
// returned as it stands.
std::string Unquoted(const std::string& s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

// The trailing slash is what FcArea::path promises its readers.
std::string AbsoluteDir(const std::string& path) {
  return AddTrailingSlash(path[0] == '/' ? path : AbsolutePathOf(path));
}

// Each name accepted here needs a branch in AreaValue or a row in kValueOptions. -d is not among
// them: AreaOption handles it earlier, since its value can span several words.
bool TakesValue(const std::string& opt) {
  for (const ValueOption& o : kValueOptions) {
    if (opt == o.name) return true;
  }
  return opt == "-a" || opt == "-g" || opt == "-lr" || opt == "-lw" || opt == "-dupecheck";
}

}  // namespace

bool FcIsAddress(const std::string& word, bool masks) {
  const std::string a = word.substr(0, word.find('@'));
  const size_t colon = a.find(':');
  const size_t slash = a.find('/');
  if (colon == std::string::npos || slash == std::string::npos || slash < colon) return false;
  const size_t dot = a.find('.', slash);
  const std::string node =
      a.substr(slash + 1, dot == std::string::npos ? std::string::npos : dot - slash - 1);
  return IsAddressPart(a.substr(0, colon), masks) &&
         IsAddressPart(a.substr(colon + 1, slash - colon - 1), masks) &&
         IsAddressPart(node, masks) &&
         (dot == std::string::npos || IsAddressPart(a.substr(dot + 1), masks));
}

// Reads a number the way C writes it, with an optional sign: "0x1F" is 31, "017" is 15 and "08"
// fails because 8 is no octal digit. A single "0" stays decimal. *out is written only on success.
bool FcNumber(const std::string& word, int64_t* out) {
  std::string w = word;
  const bool negative = !w.empty() && w[0] == '-';
  if (negative || (!w.empty() && w[0] == '+')) w = w.substr(1);
  int base = 10;
  if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
    base = 16;
    w = w.substr(2);
  } else if (w.size() > 1 && w[0] == '0') {
    base = 8;
    w = w.substr(1);
  }
  // Twelve digits are at most 48 bits even in hexadecimal, so the sum below cannot overflow an
  // int64_t.
  if (w.empty() || w.size() > 12) return false;
  int64_t v = 0;
  for (char c : w) {
    const int d = HexDigitValue(c);
    if (d < 0 || d >= base) return false;
    v = v * base + d;
  }
  *out = negative ? -v : v;
  return true;
}

bool FcSignature(const std::string& word) {
  if (word.empty() || word.size() % 2 != 0) return false;
  for (size_t i = 0; i < word.size(); i += 2) {
    const bool any = word[i] == '?' && word[i + 1] == '?';
    if (!any && (HexDigitValue(word[i]) < 0 || HexDigitValue(word[i + 1]) < 0)) return false;
  }
  return true;
}

// Takes one word, or, if that word opens with a quote, all words up to the one that ends with a
// quote, joined by single blanks. For the words -d, "Node, list", 2:5020/1 and first = 1 the text
// is Node list and *next is 3. When no closing quote follows, the rest of the line is consumed.
// With first past the end the text is empty and *next equals first.
std::string FcDescription(const std::vector<std::string>& w, size_t first, size_t* next) {
  size_t end = first + 1;
  std::string text;
  if (first >= w.size()) {
    end = first;
  } else if (w[first][0] != '"') {
    text = w[first];
  } else {
    for (size_t j = first; j < w.size(); ++j) {
      text += (j == first ? "" : " ") + w[j];
      end = j + 1;
      // A first word that is just a quote opens the text and must not close it as well; in a later
      // word a single quote does close it.
      if (w[j].back() == '"' && (j > first || w[j].size() >= 2)) break;
    }
    text = text.substr(1);
    if (!text.empty()) text.pop_back();  // the closing quote, or a last character
  }
  if (next != nullptr) *next = end;
  return text;
}

// Builds the area in a local copy and adds it to cfg_ only when the whole line has been read, so a
// refused line leaves no half-read area. The order counts: the path decides where the options
// start, and template links go in before the line's own words so that a link named again is
// recognized as a repeat.
bool FcParser::FileArea(const FcStatement& s) {
  const std::vector<std::string> w = FcWords(s.value);
  if (w.empty()) return Fail(s.at, "FileArea without a tag");
  if (cfg_->addresses.empty()) return Fail(s.at, "the main Address must come before any FileArea");
  FcArea area = have_template_ ? template_.area : FcArea{};
  area.at = s.at;
  area.tag = Unquoted(w[0]);
  // Description and links do not come over with the template's copy. The links are added again
  // below through AddAreaLink, so that each freezes the link's access as it stands at this line,
  // not at the fileAreaDefaults line.
  area.description.clear();
  area.links.clear();
  // Tags are compared in upper case, so "nodelist" and "NODELIST" are the same area, while
  // area.tag keeps its spelling.
  const std::string key = UpperCase(area.tag);
  if (auto it = tags_.find(key); it != tags_.end()) {
    return Fail(s.at, "FileArea " + area.tag + " is defined at " + it->second.file + ":" +
                          IntToStr(it->second.line) + " already");
  }
  size_t next = 0;
  if (!AreaPath(s, w, &area, &next)) return false;
  std::vector<size_t> added;
  if (have_template_) {
    for (const FcAreaLink& l : template_.area.links) AddAreaLink(&area, l.link, &added);
  }
  if (!AreaWords(s, w, next, &area, false)) return false;
  // An explicit but empty -d also ends up with the default description.
  if (area.description.empty()) area.description = echo_default_description_;
  AreaGroupCapture(s, &area);
  // Passthrough can come from the template, from the second word or from a later -pass, so the
  // path can only be dropped once every word has been read.
  if (area.passthrough) area.path.clear();
  tags_.emplace(key, s.at);
  cfg_->areas.push_back(std::move(area));
  return true;
}

// The second word is the path when it holds a '/' (an address too, as
// fidoconfig reads it), else "passthrough"; after a passthrough template
// it may be left out, and a path given is dropped.
bool FcParser::AreaPath(const FcStatement& s, const std::vector<std::string>& w, FcArea* area,
                        size_t* next) {
  const std::string second = w.size() > 1 ? w[1] : "";
  const bool is_path = second.find('/') != std::string::npos;
  const bool is_pass = LowerCase(second) == "passthrough";
  *next = 2;
  // With passthrough already set by the template, the second word is not a path word and has to be
  // left for AreaWords. In "FileArea TAG -g A" reading therefore goes on at -g, not at A.
  if (area->passthrough && !is_path && !is_pass) {
    *next = 1;
  } else if (is_pass) {
    area->passthrough = true;
  } else if (is_path) {
    area->path = AbsoluteDir(second);
    if (FcIsAddress(second, true)) {
      Note(s, second, "fidoconfig takes an address in this place for the area's directory");
    }
  } else {
    return Fail(s.at,
                "FileArea " + area->tag + ": a directory or passthrough expected after the tag");
  }
  return true;
}

// An AreaGroup whose pattern matches the tag makes htick read the area as
// echomail.
void FcParser::AreaGroupCapture(const FcStatement& s, FcArea* area) {
  // The first pattern that matches settles the matter and ends both loops, so an area gets at most
  // one of these notes.
  for (const auto& [group, patterns] : area_groups_) {
    for (const std::string& p : patterns) {
      if (!FcMatch(area->tag, p)) continue;
      if (area_group_defaults_.count(group) != 0) {
        Note(s, "FileArea " + area->tag,
             "AreaGroup " + group +
                 " matches it: htick reads it with that group's echomail "
                 "defaults, the import with fileAreaDefaults");
      } else {
        area->no_export = true;
        Note(s, "FileArea " + area->tag,
             "AreaGroup " + group +
                 " matches it: htick takes it for echomail and sends its "
                 "files to nobody, and so does the import");
      }
      return;
    }
  }
}

// Every such line replaces the template whole; nothing is carried over from an earlier one. The
// old template is cleared first, which is all that "off" or an empty line needs, and the new one
// is installed only after all its words were accepted.
bool FcParser::FileAreaDefaults(const FcStatement& s) {
  const std::vector<std::string> w = FcWords(s.value);
  have_template_ = false;
  template_ = Template{};
  if (w.empty() || LowerCase(w[0]) == "off") return true;
  Template t;
  t.at = s.at;
  size_t first = 0;
  if (LowerCase(w[0]) == "passthrough") {
    t.area.passthrough = true;
    first = 1;
  }
  if (!AreaWords(s, w, first, &t.area, true)) return false;
  template_ = std::move(t);
  have_template_ = true;
  return true;
}

// Sorts the words from first on by their first character. The meaning of -r and -w depends on
// after_link: right after a link, or after another modifier of it, they change that link,
// elsewhere they are area options. In "2:5020/1 -r -g A -w" the -r makes the link read-only, while
// -w goes to AreaFlag and only yields a note.
bool FcParser::AreaWords(const FcStatement& s, const std::vector<std::string>& w, size_t first,
                         FcArea* area, bool is_template) {
  // The links the modifiers that follow change: those of the last link
  // word (a mask gives several); a link named twice leaves them as they are.
  std::vector<size_t> last;
  // Begins at the last link taken from the template. If the line then names only a link the
  // template already has, a modifier after it applies to this one.
  if (!area->links.empty()) last.push_back(area->links.size() - 1);
  bool after_link = false;
  for (size_t i = first; i < w.size(); ++i) {
    const std::string& word = w[i];
    const std::string lw = LowerCase(word);
    if (IsDigit(word[0]) || word[0] == '*') {
      std::vector<size_t> added;
      if (!AreaLinks(s, word, area, &added)) return false;
      if (!added.empty()) last = added;
      after_link = true;
    } else if (after_link && (lw == "-r" || lw == "-w" || lw == "-mn" || lw == "-def")) {
      std::string whose;
      // Reading aka without a test is fine here: AreaLinks adds only links that have one.
      for (size_t j : last) whose += FcShortAddress(*cfg_->links[area->links[j].link].aka) + " ";
      if (is_template) {
        Note(s, whose + word,
             "fileAreaDefaults drops the modifiers of its links, as fidoconfig does");
      } else if (lw == "-r" || lw == "-w") {
        for (size_t j : last)
          (lw == "-r" ? area->links[j].read_only : area->links[j].write_only) = true;
      } else {
        Note(s, whose + word,
             lw == "-mn" ? "no counterpart: a link may unsubscribe any echo"
                         : "no default uplink of an echo: requests go to uplinks with +Q");
      }
    } else if (word[0] == '-') {
      after_link = false;
      if (!AreaOption(s, w, &i, area, is_template)) return false;
    } else {
      after_link = false;
      Note(s, word, "neither an option nor a link");
    }
  }
  return true;
}

// On return *i is the last word consumed, because the loop in AreaWords steps on by itself.
bool FcParser::AreaOption(const FcStatement& s, const std::vector<std::string>& w, size_t* i,
                          FcArea* area, bool is_template) {
  const std::string opt = LowerCase(w[*i]);
  if (opt == "-d") {
    // With -d at word 3 and a quoted text in words 4 and 5, next becomes 6 and *i 5. With -d as
    // the last word, next is one past the end and *i stays on -d.
    size_t next = 0;
    const std::string d = FcDescription(w, *i + 1, &next);
    *i = next - 1;
    if (is_template) {
      Note(s, "-d " + d, "fileAreaDefaults' -d is not used, as fidoconfig does");
    } else {
      area->description = d;
    }
    return true;
  }
  if (!TakesValue(opt)) {
    AreaFlag(s, opt, w[*i], area);
    return true;
  }
  if (*i + 1 >= w.size()) return Fail(s.at, "FileArea option " + w[*i] + " needs a value");
  *i += 1;
  return AreaValue(s, opt, w[*i - 1] + " " + w[*i], w[*i], area);
}

// An option with its value; text is both, as written.
bool FcParser::AreaValue(const FcStatement& s, const std::string& opt, const std::string& text,
                         const std::string& value, FcArea* area) {
  if (opt == "-g") {
    area->group = value;
  } else if (opt == "-a") {
    // The address list holds canonical text, so the value is parsed and written out again before
    // it is compared.
    const std::string a = FcIsAddress(value, false) ? FtnAddress::Parse(value).Text() : "";
    if (a.empty() ||
        std::find(cfg_->addresses.begin(), cfg_->addresses.end(), a) == cfg_->addresses.end()) {
      return Fail(s.at, text + " is not one of the Address lines");
    }
    area->aka = a;
  } else if (opt == "-lr" || opt == "-lw") {
    int64_t level = 0;
    if (!ParseDecimal(value, &level) || level < 0 || level > 65535 || value[0] == '+') {
      return Fail(s.at, text + ": a level from 0 to 65535 expected");
    }
    (opt == "-lr" ? area->read_level : area->write_level) = static_cast<int>(level);
  } else if (opt == "-dupecheck") {
    if (LowerCase(value) != "off") Note(s, text, "htick does not check file dupes");
  } else {
    for (const ValueOption& o : kValueOptions) {
      if (opt == o.name) Note(s, text, o.why);
    }
  }
  return true;
}

// An option without a value: what it sets, or a note.
void FcParser::AreaFlag(const FcStatement& s, const std::string& opt, const std::string& word,
                        FcArea* area) {
  // Both spellings of a switch share one field, true for the -no form, so the later one on a line
  // wins and -pause undoes a -nopause from the template. -pass has no opposite.
  bool* flag = opt == "-nopause" || opt == "-pause"       ? &area->nopause
               : opt == "-noreplace" || opt == "-replace" ? &area->noreplace
               : opt == "-nodiz" || opt == "-diz"         ? &area->nodiz
               : opt == "-pass"                           ? &area->passthrough
                                                          : nullptr;
  if (flag != nullptr) {
    *flag = opt.starts_with("-no") || opt == "-pass";
    return;
  }
  for (const FlagOption& o : kFlagOptions) {
    if (opt != o.name) continue;
    if (o.why != nullptr) Note(s, word, o.why);
    return;
  }
  const bool echomail_only = opt.starts_with("-sb") || opt == "-tinysb" || opt == "-killsb" ||
                             opt == "-keepunread" || opt == "-killread" || opt == "-dosfile" ||
                             opt == "-ccoff" || opt == "-keepsb" || opt == "-scan";
  Note(s, word,
       echomail_only ? "an echomail option, which fidoconfig refuses in a FileArea"
                     : "an area option fidoconfig does not know");
}

// One link word: an address, or a mask that adds every link defined so far
// that matches it.
bool FcParser::AreaLinks(const FcStatement& s, const std::string& word, FcArea* area,
                         std::vector<size_t>* added) {
  const bool mask = word.find_first_of("*?") != std::string::npos;
  if (!FcIsAddress(word, mask)) {
    return Fail(s.at,
                Trim(s.keyword + " " + area->tag) + ": " + word + " is no address with its zone");
  }
  if (mask) {
    bool matched = false;
    for (size_t l = 0; l < cfg_->links.size(); ++l) {
      const FcLink& link = cfg_->links[l];
      if (!link.aka || link.duplicate_of >= 0 || !FcMatch(FcShortAddress(*link.aka), word))
        continue;
      // Set even if the area has the link already, so a mask that merely adds nothing new is not
      // noted as matching nothing.
      matched = true;
      AddAreaLink(area, l, added);
    }
    if (!matched) Note(s, word, "matches no link defined before this line");
    return true;
  }
  const int l = FindFcLink(*cfg_, FtnAddress::Parse(word));
  if (l < 0) {
    return Fail(s.at, Trim(s.keyword + " " + area->tag) + ": no Link with Aka " + word +
                          " is defined before this line");
  }
  // AddAreaLink does not report a repeat; an unchanged size of added is the sign of it.
  const size_t count = added->size();
  AddAreaLink(area, static_cast<size_t>(l), added);
  if (added->size() == count)
    Note(s, word, "named twice: the second is ignored, as fidoconfig does");
  return true;
}

// Keeps a link at most once in an area. The access is copied by value here: if Level is 10 now and
// a later line makes it 50, frozen.level stays 10.
void FcParser::AddAreaLink(FcArea* area, size_t link, std::vector<size_t>* added) {
  for (const FcAreaLink& l : area->links) {
    if (l.link == link) return;
  }
  area->links.push_back(FcAreaLink{link, false, false, cfg_->links[link].access});
  added->push_back(area->links.size() - 1);
}

}  // namespace corvel
