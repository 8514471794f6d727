// The check of a node: every template of TemplateDir, parsed as the command
// that reads it parses it, its macros and its destinations.
#include <set>
#include <string>
#include <vector>

#include "app/check_steps.h"
#include "core/strutil.h"
#include "fmgr/answer.h"
#include "fmgr/request_context.h"
#include "msg/msgtemplate.h"
#include "msg/template.h"
#include "platform/host.h"

namespace corvel {

namespace {

// Checks the template files in TemplateDir against the table of known names. CheckTemplates lists
// the directory, matches file names to kTemplates without regard to case, and sends each known
// file to the check for its kind. Report templates are parsed first and then walked again line by
// line for macros and destinations; message templates are only walked, and the answer template is
// also cut into its sections. The found flags collected on the way then decide which absent
// templates WhyNeeded is asked about.
enum class Kind { kAnnounce, kStatistics, kMessage, kAnswer };

struct KnownTemplate {
  const char* name;
  Kind kind;
  const char* used_for;  // what cannot be made without it
};

// The position in this table is also the index into found in CheckTemplates. WhyNeeded compares
// these names exactly, so a change of case here has to be made there too.
const KnownTemplate kTemplates[] = {
    {"annfile.tpl", Kind::kAnnounce,
     "the announcements of received files (REPORT, TOSS -A, SEND -A)"},
    {"annarea.tpl", Kind::kAnnounce, "the announcements of new file echoes (REPORT)"},
    {"STAT.TPL", Kind::kStatistics, "the statistics (STAT)"},
    {"NOTIFY.TPL", Kind::kMessage, "the notifications (NOTIFY, the robot's %INFO)"},
    {"HELP.TPL", Kind::kMessage, "the help messages (HELP, the robot's %HELP)"},
    {"fmgransw.tpl", Kind::kAnswer, "the robot's answers (FMGR)"},
    {"unknown.tpl", Kind::kMessage, "the robot's answer to unknown senders"},
    {"pwdviol.tpl", Kind::kMessage, "the robot's answer to a wrong password"},
    {"list.tpl", Kind::kMessage, "the robot's %LIST"},
    {"query.tpl", Kind::kMessage, "the robot's %QUERY"},
    {"avail.tpl", Kind::kMessage, "the robot's %AVAIL"},
    {"unlinked.tpl", Kind::kMessage, "the robot's %UNLINKED"},
};

// The macros a section of a report template expands.
struct SectionMacros {
  const char* section;
  // One character for each macro, without its ampersand: "NSK" allows &N, &S and &K.
  const char* letters;
};

// An empty letter list means that any macro in the section is reported as unknown. A section
// absent from this table is treated the same way by MacrosOf.
const SectionMacros kAnnounceMacros[] = {
    {"MESSAGEHEADER", "TDIVWE"}, {"AREAHEADER", "AF"},     {"FILESTRINGS", "NSK"},
    {"MAGICSTRINGS", "M"},       {"ORIGINSTRINGS", "O"},   {"REPLACESTRINGS", "R"},
    {"AREAFOOTER", "SC"},        {"CREATESTRINGS", "NA"},  {"MESSAGEFOOTER", "SCVWE"},
    {"CONTINUINGSTRINGS", ""},   {"CONTINUEDSTRINGS", ""},
};

// The statistics sections: the message header and footer, and per report
// its HEADER, STRINGS and FOOTER.
std::string StatisticsMacros(const std::string& section) {
  if (section == "MESSAGEHEADER") return "TDIABEFVW";
  // This test has to come before the general FOOTER one, which would also match and let through A,
  // B, C, G and H.
  if (section == "MESSAGEFOOTER") return "TDIEFVW";
  // The rows by area and by node differ in one letter: &A belongs to the first, &N to the second.
  // Their headers and footers fall through to the general tests below.
  if (section.starts_with("AREASBY") && section.ends_with("STRINGS")) return "AIPXRU";
  if (section.starts_with("NODESBY") && section.ends_with("STRINGS")) return "NIPXRU";
  if (section.ends_with("HEADER")) return "TDIABEFVW";
  if (section.ends_with("FOOTER")) return "TDIABEVWCFGH";
  return "";
}

std::string MacrosOf(Kind kind, const std::string& section) {
  if (kind == Kind::kStatistics) return StatisticsMacros(section);
  for (const SectionMacros& m : kAnnounceMacros) {
    if (section == m.section) return m.letters;
  }
  return "";
}

// The lines of a text, CRs removed.
std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::string_view l : SplitLines(text)) lines.emplace_back(l);
  return lines;
}

// Warns of each macro of line that known (upper-case letters) does not
// hold, and of a known one written twice (only the first is replaced).
void CheckMacros(const std::string& path, int line_no, const std::string& line,
                 const std::string& known, const std::string& where, Findings* f) {
  std::set<char> seen;
  // Written as i + 1 < size so that an empty line does not wrap around below zero and line[i + 1]
  // stays in range.
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    // Only an ampersand before a capital A to Z is a macro. "&a", "& " and an ampersand at the end
    // of the line are plain text.
    if (line[i] != '&' || line[i + 1] < 'A' || line[i + 1] > 'Z') continue;
    const char c = line[i + 1];
    const std::string macro = std::string("&") + c;
    if (known.find(c) == std::string::npos) {
      // Unknown macros are not put in seen, so each occurrence is reported. With known "NSK", the
      // line "&N &S &N &Q" gives two warnings: &N twice, and &Q unknown.
      f->Warning(path, line_no, "unknown macro " + macro + where + ": it is printed as it stands");
    } else if (!seen.insert(c).second) {
      f->Warning(path, line_no,
                 "macro " + macro + " twice on one line" + where + ": only the first is replaced");
    }
  }
}

// A destination of a report: the folder (or, for a file or a JAM base, the
// folder it goes in) must exist and take new files.
void CheckDestination(const std::string& path, int line, const std::string& what,
                      const std::string& target, bool is_folder, Findings* f) {
  // An empty target means the template sets no such path, so there is nothing to check.
  if (target.empty()) return;
  const std::string t = StripTrailingSlash(target);
  // For a file or a base the name itself need not exist yet, only the folder around it:
  // "/var/msg/base" is checked as "/var/msg". A bare name goes in the current directory.
  const std::string dir = is_folder ? t : (DirOf(t).empty() ? "." : ExtractDir(t));
  const std::string named = what + " " + t + RelativeTo(t);
  if (!IsDirectory(dir)) {
    return f->Error(path, line,
                    named + (is_folder ? " does not exist" : ": " + dir + " does not exist"));
  }
  if (const int rc = CheckAccess(dir, true); rc != 0) {
    f->Error(path, line, named + " cannot be written: " + ErrorText(rc));
  }
}

void CheckReportTemplate(const std::string& path, const std::string& text, Kind kind, Findings* f) {
  const TemplateFamily family =
      kind == Kind::kAnnounce ? TemplateFamily::kAnnounce : TemplateFamily::kStatistics;
  MessageTemplate tpl;
  TemplateError err;
  // A template that does not parse gives this one error and no more, because the walk and the
  // destinations below rely on a successful parse.
  if (!ParseReportTemplate(text, path, family, &tpl, &err)) {
    return f->Error(path, err.line, err.message);
  }
  const std::vector<std::string>& sections = SectionKeywords(family);
  const std::vector<std::string> lines = TextLines(text);
  // The walk has two states. Outside a section a line is read as a keyword; inside one it is text
  // to print, where only macros matter.
  std::string section;  // the section being read, "" in the header
  int areapath_line = 0, export_line = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const int no = static_cast<int>(i) + 1;
    const std::string& raw = lines[i];
    if (!section.empty()) {
      // A line starting with ';' closes the section and is not checked itself. Outside a section
      // the same character marks a line to skip, so this test has to come before the one below.
      if (!raw.empty() && raw[0] == ';') {
        section.clear();
      } else {
        CheckMacros(path, no, raw, MacrosOf(kind, section), " in " + section, f);
      }
      continue;
    }
    if (!raw.empty() && (raw[0] == ';' || raw[0] == '%')) continue;
    const std::string t = Trim(ReplaceAll(raw, "\t", " "));
    const std::string keyword = UpperCase(WordAt(t, 1));
    // Nothing after this keyword is checked. Inside a section the word is ordinary text and does
    // not stop the walk.
    if (keyword == "COMPLETE.") break;
    if (std::find(sections.begin(), sections.end(), keyword) != sections.end()) {
      section = keyword;
    } else if (keyword == "LONGFILESTRING" && kind == Kind::kAnnounce && i + 1 < lines.size()) {
      ++i;
      CheckMacros(path, no + 1, lines[i], "K", " in LONGFILESTRING", f);
    } else if (keyword == "SUBJECTMSGCOUNT") {
      CheckMacros(path, no, RestOfLine(t), "XY", " in SUBJECTMSGCOUNT", f);
    } else if (keyword == "AREAPATH") {
      areapath_line = no;
    } else if (keyword == "JAMEXPORTFILEPATH") {
      export_line = no;
    }
  }
  // For these kinds AREAPATH is itself a folder. For the others it names a file or a base, and
  // CheckDestination looks at the folder that holds it.
  const bool folder =
      tpl.Kind == AreaKind::kOpus || tpl.Kind == AreaKind::kFts || tpl.Kind == AreaKind::kPkt;
  CheckDestination(path, areapath_line, "AREAPATH", tpl.AreaPath, folder, f);
  CheckDestination(path, export_line, "JAMEXPORTFILEPATH", tpl.JamExportFilePath, true, f);
}

// Lines whose first word is one of these are left out of the macro check in CheckMessageTemplate.
// The caller must pass the word in upper case.
bool IsMessageHeaderKeyword(const std::string& keyword) {
  static const char* const kKeywords[] = {"SUBJECT",      "ATTRIBUTES",  "FROMNAME", "FROMADDR",
                                          "AREASTRING",   "AREACHARS",   "MSGPATH",  "MSGSIZE",
                                          "SPLITSTRING1", "SPLITSTRING2"};
  for (const char* k : kKeywords) {
    if (keyword == k) return true;
  }
  return false;
}

// fmgransw.tpl: the robot answers only when its header end, its footer and
// every section keyword are there.
void CheckAnswerSections(const std::string& path, const std::string& text, Findings* f) {
  MessageTemplateRecord rec;
  const std::string body = ParseMessageTemplate(text, &rec);
  RequestContext rc;
  // CutAnswerTemplate has the final say. The searches below run only after it fails, to name what
  // is missing.
  if (CutAnswerTemplate(body, rc)) return;
  std::vector<std::string> missing;
  for (const char* marker : {"EndHeader", "BeginFooter"}) {
    if (body.find(marker) == std::string::npos) missing.push_back(marker);
  }
  for (const std::string& keyword : AnswerKeywords()) {
    const size_t at = body.find(keyword);
    if (at == std::string::npos) {
      missing.push_back(keyword);
    } else {
      // The body separates lines with CR, and a keyword needs something after the CR that ends its
      // line. With a body of 50 characters and that CR at index 49, 49 + 1 reaches the size and
      // the keyword is listed.
      const size_t cr = body.find('\r', at);
      if (cr == std::string::npos || cr + 1 >= body.size())
        missing.push_back(keyword + " (no line after it)");
    }
  }
  std::string list;
  for (const std::string& m : missing) list += (list.empty() ? "" : ", ") + m;
  f->Error(path, 1, "the robot cannot answer with this template: missing " + list);
}

void CheckMessageTemplate(const std::string& path, const std::string& text, Kind kind,
                          Findings* f) {
  const std::vector<std::string> lines = TextLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const int no = static_cast<int>(i) + 1;
    const std::string& raw = lines[i];
    if (!raw.empty() && raw[0] == ';') continue;
    const std::string upper = UpperCase(raw);
    // Here the word ends the template wherever it stands in the line, while in a report template
    // it must be the first word.
    if (upper.find("COMPLETE.") != std::string::npos) break;
    const std::string keyword = WordAt(upper, 1);
    if (keyword == "FROMADDR") {
      // The address is taken from the raw line, not the upper-case copy, so the warning shows it
      // as written. An empty address is accepted.
      const std::string addr = Trim(RestOfLine(raw));
      if (!addr.empty() && !IsFtnAddressText(addr, true)) {
        f->Warning(path, no, "FROMADDR " + NotAnAddressMessage(addr));
      }
    }
    if (IsMessageHeaderKeyword(keyword)) continue;
    CheckMacros(path, no, raw, kMessageMacroOrder, "", f);
  }
  if (kind == Kind::kAnswer) CheckAnswerSections(path, text, f);
}

// Why the definitions need the template name ("" when they do not): echoes
// that record announcements, links that want notifications or help.
std::string WhyNeeded(const NodeUnderCheck& n, const std::string& name) {
  // Compared exactly with the spelling in kTemplates, not with the name of a file on disk.
  if (name == "annfile.tpl") {
    if (n.echo_announces) return "echoes have +A";
  }
  const uint32_t flag = name == "NOTIFY.TPL" ? kNodeNotify : name == "HELP.TPL" ? kNodeHelp : 0;
  // Templates that no echo or link flag asks for end here, so their absence is not reported.
  // annfile.tpl also ends here when no echo announces.
  if (flag == 0) return "";
  for (const NodeDef& d : n.nodes) {
    // The first link with the flag is reason enough and is the one named. DEFAULT does not count,
    // as it is not a link.
    if (d.Address != "DEFAULT" && (d.Flags & flag) != 0) {
      return "link " + d.Address + (flag == kNodeNotify ? " has +O" : " has +L");
    }
  }
  return "";
}

}  // namespace

void CheckTemplates(const NodeUnderCheck& n, Findings* f) {
  const std::string& dir_setting = n.settings.TemplateDir;
  const std::string dir = dir_setting.empty() ? "." : StripTrailingSlash(dir_setting);
  const ConfigLine* line = n.LastLine("TEMPLATEDIR");
  const std::string cfg_file = line != nullptr ? line->file : n.main_file();
  const int cfg_line = line != nullptr ? line->line : 1;
  std::vector<DirEntry> entries;
  if (!IsDirectory(dir) || ListDir(dir, &entries) != 0) return;  // reported with the paths
  std::vector<bool> found(std::size(kTemplates), false);
  for (const DirEntry& e : entries) {
    if (!e.is_regular || !UpperCase(e.name).ends_with(".TPL")) continue;
    // With no TemplateDir set the bare file name is used, so findings show "list.tpl" rather than
    // "./list.tpl".
    const std::string path = (dir == "." && dir_setting.empty() ? "" : dir + "/") + e.name;
    const KnownTemplate* known = nullptr;
    for (size_t i = 0; i < std::size(kTemplates); ++i) {
      if (UpperCase(kTemplates[i].name) == UpperCase(e.name)) {
        known = &kTemplates[i];
        // Set before the file is read, so a template that cannot be read gets that error alone and
        // is not reported as absent as well.
        found[i] = true;
      }
    }
    if (known == nullptr) {
      f->Warning(path, 1, "template " + e.name + " is read by no command");
      continue;
    }
    std::string text;
    if (!ReadWholeFile(path, &text)) {
      f->Error(path, 1, "template " + path + " cannot be read");
      continue;
    }
    if (known->kind == Kind::kAnnounce || known->kind == Kind::kStatistics) {
      CheckReportTemplate(path, text, known->kind, f);
    } else {
      CheckMessageTemplate(path, text, known->kind, f);
    }
  }
  // A missing template matters where the definitions ask for what it makes.
  for (size_t i = 0; i < std::size(kTemplates); ++i) {
    const std::string why = found[i] ? "" : WhyNeeded(n, kTemplates[i].name);
    if (why.empty()) continue;
    f->Warning(cfg_file, cfg_line,
               std::string("no template ") + kTemplates[i].name + " in " + dir + RelativeTo(dir) +
                   ", but " + why + ": " + kTemplates[i].used_for + " cannot be made");
  }
}

}  // namespace corvel
