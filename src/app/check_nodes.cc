// The check of a node: the node definitions and the archivers.
#include <map>
#include <string>

#include "app/check_steps.h"
#include "core/runner.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

namespace {

// Checks the parsed node definitions and archivers and adds each problem to the findings with its
// file and line. CheckNodeDefinitions hands the first accepted block of each address to
// CheckBlock, which goes on to the packing and the personal box. CheckPacking and CheckArchivers
// both reach MissingProgram, one for the archiver a link packs with, the other for each archiver
// defined. They share n.programs_found, so the result of a look-up serves both. Where
// n.archivers_read is false, checks that need the archiver list are left out.
const ArchiverDef* FindArchiver(const NodeUnderCheck& n, const std::string& name,
                                size_t* index = nullptr) {
  const std::string up = UpperCase(name);
  // Names match without regard to case and the first match in file order wins. index is written
  // only on a match, so a caller must not read it after nullptr.
  for (size_t i = 0; i < n.archivers.size(); ++i) {
    if (UpperCase(n.archivers[i].Name) == up) {
      if (index != nullptr) *index = i;
      return &n.archivers[i];
    }
  }
  return nullptr;
}

// The command of this build: the LNX one, else the DOS one.
std::string HostCommand(const std::array<std::string, 4>& cmds, int* os) {
  *os = cmds[kOsLnx].empty() ? kOsDos : kOsLnx;
  // Empty when both commands are empty. CheckArchivers skips that case, while MissingProgram turns
  // it into "is empty".
  return cmds[*os];
}

// "" when the program of command is found, else why not. Many links pack
// with one archiver: each program is looked for once (found).
std::string MissingProgram(const std::string& command, std::map<std::string, bool>* found) {
  const std::vector<std::string> words = SplitCommandWords(command);
  if (words.empty()) return "is empty";
  // The false is a placeholder that the next line replaces for a new word only. Ten links packing
  // with "zip" cost one FindProgram. The key is the word as written, so "zip" and "/usr/bin/zip"
  // are two entries.
  auto [it, is_new] = found->try_emplace(words[0], false);
  if (is_new) it->second = !FindProgram(words[0]).empty();
  if (it->second) return "";
  // A word with a slash names one place, so the text does not speak of PATH. Callers put the
  // returned text straight after the archiver's name, so it has to read on as a predicate.
  if (words[0].find('/') != std::string::npos) return "runs " + words[0] + ", which is not there";
  return "runs " + words[0] + ", which is not found along PATH";
}

// Anything but kPackTic reads as "All", which holds because CheckPacking has returned for
// kPackNone before it asks.
std::string PackTypeName(uint16_t t) { return t == kPackTic ? "TIC" : "All"; }

// PackType TIC or ALL: an archiver compress.cfg defines and its program (the
// reader refuses a missing extension).
void CheckPacking(const NodeUnderCheck& n, const NodeBlock& b, Findings* f) {
  const NodeDef& d = b.rec;
  if (d.PackType == kPackNone) return;
  const std::string& file = n.settings.NodesFile;
  // LineOf gives 0 for a keyword without a line in the block. A finding on the archiver then falls
  // back to the PackType line, and from there to the block's first line.
  const int pack_line = b.LineOf("PACKTYPE") != 0 ? b.LineOf("PACKTYPE") : b.first_line;
  const int archiver_line = b.LineOf("ARCHIVER") != 0 ? b.LineOf("ARCHIVER") : pack_line;
  const std::string archiver = Trim(ExpandEnvVars(d.Archiver));
  if (archiver.empty()) {
    return f->Error(file, pack_line, "PackType " + PackTypeName(d.PackType) + " needs an Archiver");
  }
  // With no archiver list, every name would be reported as undefined.
  if (!n.archivers_read) return;
  const ArchiverDef* def = FindArchiver(n, archiver);
  if (def == nullptr) {
    return f->Error(file, archiver_line,
                    "Archiver " + archiver + " is not defined in " + n.settings.CompressFile);
  }
  int os = 0;
  // HostCommand sets os before MissingProgram runs, so the message below can name the command that
  // was chosen. An empty Add is an error here, since this link does pack, while CheckArchivers
  // passes over it.
  const std::string why = MissingProgram(HostCommand(def->Add, &os), &n.programs_found);
  if (!why.empty()) {
    f->Error(file, archiver_line,
             "bundles cannot be packed: the " + std::string(os == kOsLnx ? "LNX " : "DOS ") +
                 "Add command of archiver " + def->Name + " " + why);
  }
}

void CheckPersonalBox(const std::string& file, const NodeBlock& b, Findings* f) {
  if (b.rec.PersonalBox.empty()) return;
  const int line = b.LineOf("PERSONALBOX") != 0 ? b.LineOf("PERSONALBOX") : b.first_line;
  const std::string box = StripTrailingSlash(ExpandEnvVars(b.rec.PersonalBox));
  const std::string named = "PersonalBox " + box + RelativeTo(box);
  // A missing box is no problem in itself: it is enough that its parent exists and can be written.
  // A box without a directory part has "." as its parent.
  if (!PathExists(box)) {
    // The run makes the box, one level.
    const std::string parent = DirOf(box).empty() ? std::string(".") : ExtractDir(box);
    if (!IsDirectory(parent)) {
      f->Error(file, line, named + " cannot be made: " + parent + " does not exist");
    } else if (const int rc = CheckAccess(parent, true); rc != 0) {
      f->Error(file, line, named + " cannot be made in " + parent + ": " + ErrorText(rc));
    }
    return;
  }
  if (!IsDirectory(box)) return f->Error(file, line, named + " is not a directory");
  if (const int rc = CheckAccess(box, true); rc != 0) {
    f->Error(file, line, named + " cannot be written: " + ErrorText(rc));
  }
}

void CheckBlock(const NodeUnderCheck& n, const NodeBlock& b, Findings* f) {
  const std::string& file = n.settings.NodesFile;
  const NodeDef& d = b.rec;
  const bool is_default = d.Address == "DEFAULT";
  // The password is expanded first, so one made only of a variable that expands to nothing counts
  // as missing. DEFAULT is not a link and needs none.
  if (!is_default && ExpandEnvVars(d.Password).empty()) {
    f->Warning(file, b.first_line, "link " + d.Address + " has no Password");
  }
  if (!d.AKA.empty() && !IsOurAddress(n.settings, d.AKA)) {
    f->Warning(file, b.LineOf("AKA"), "AKA " + d.AKA + " is not one of our addresses");
  }
  const std::string arealist = ExpandEnvVars(d.Arealist);
  if (!arealist.empty() && !IsRegularFile(arealist)) {
    f->Warning(file, b.LineOf("AREALIST"),
               "Arealist " + arealist + RelativeTo(arealist) + " does not exist");
  }
  CheckPacking(n, b, f);
  CheckPersonalBox(file, b, f);
}

}  // namespace

void CheckNodeDefinitions(const NodeUnderCheck& n, Findings* f) {
  const std::string& file = n.settings.NodesFile;
  std::map<std::string, int> first;  // address -> line of its first block
  for (const NodeBlock& b : n.node_blocks) {
    if (b.refused) continue;
    const auto [it, is_new] = first.emplace(b.rec.Address, b.first_line);
    if (!is_new) {
      f->Error(file, b.first_line,
               "NodeDef " + b.rec.Address + " is defined at line " + IntToStr(it->second) +
                   " already: this block is not read");
      continue;
    }
    CheckBlock(n, b, f);
  }
}

void CheckArchivers(const NodeUnderCheck& n, Findings* f) {
  if (!n.archivers_read) return;
  const std::string& file = n.settings.CompressFile;
  for (size_t i = 0; i < n.archivers.size(); ++i) {
    const ArchiverDef& d = n.archivers[i];
    // archiver_lines runs parallel to archivers: entry i of one belongs to entry i of the other,
    // and both must be filled together.
    const ArchiverLines& at = n.archiver_lines[i];
    struct Command {
      const char* what;
      const std::array<std::string, 4>& cmds;
      const std::array<int, 4>& lines;
    };
    for (const Command& c :
         {Command{"Add", d.Add, at.add}, Command{"Extract", d.Extract, at.extract}}) {
      int os = 0;
      const std::string command = HostCommand(c.cmds, &os);
      if (command.empty()) continue;  // never used: nothing to run
      const std::string why = MissingProgram(command, &n.programs_found);
      if (why.empty()) continue;
      // A command without a line of its own is reported at the head of its archiver.
      f->Warning(file, c.lines[os] != 0 ? c.lines[os] : at.head,
                 "the " + std::string(os == kOsLnx ? "LNX " : "DOS ") + c.what +
                     " command of archiver " + d.Name + " " + why);
    }
  }
  // With QuietExternal every archiver runs through the command runner.
  if (n.settings.QuietExternal && !n.archivers.empty() && FindRunner().empty()) {
    const ConfigLine* l = n.LastLine("QUIETEXTERNAL");
    f->Error(l != nullptr ? l->file : n.main_file(), l != nullptr ? l->line : 1,
             std::string("QuietExternal runs archivers through ") + kRunnerName +
                 ", which is found neither beside the program nor along PATH");
  }
}

}  // namespace corvel
