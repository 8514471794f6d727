/*
 * Turns a husky fidoconfig into a set of definition files and answers with the exit code.
 * RunImportCommand drives it in stages: the words are parsed, the tree is read, modelled and
 * mapped to file texts held in memory, and only then is the disk touched. The output directory
 * travels through the stages as one absolute string ending in a slash, so paths are built by plain
 * joining. Errors in reading, parsing or mapping end in Refuse, before any output exists. The
 * final check reads the new corvel.cfg back, so it has to follow the writing.
 */
#include "app/import.h"

#include <string>
#include <vector>

#include "app/import_check.h"
#include "app/import_map.h"
#include "config/fidoconfig.h"
#include "config/fidoconfig_model.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

namespace {

struct ImportArgs {
  std::string source;
  std::string out_dir;
  bool force = false;
  bool help = false;
  std::string bad;  // the first word not understood
};

const char* const kUsage[] = {
    "Usage: corvel import FIDOCONFIG [-o DIR] [--force]",
    "",
    "Reads a husky fidoconfig (its includes, variables and if-blocks as htick reads them)",
    "and writes corvel.cfg, nodes.cfg, areas.cfg, compress.cfg and killfile.cfg into DIR.",
    "Each line that did not map is listed as FILE:LINE: not imported: TEXT (why), then the",
    "counts and the check of the new node.",
    "",
    "  -o DIR    where the files go (default: the current directory; made when missing)",
    "  --force   write over files that exist (else the import stops and writes nothing)",
    "",
    "Exit code: 0 imported and checked without an error, 1 otherwise.",
};

void PrintUsage(bool to_error) {
  for (const char* line : kUsage) to_error ? ConsoleErrorLine(line) : ConsoleWriteLine(line);
}

// Starts at 1 because args[0] is the word "import". Switches are matched on the upper-cased copy,
// but values are cut from the word as typed, so the case of a path survives: "-oOut" gives "Out".
// A repeated -o replaces the earlier directory.
ImportArgs ParseImportArgs(const std::vector<std::string>& args) {
  ImportArgs a;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& w = args[i];
    const std::string up = UpperCase(w);
    if (up == "--FORCE" || up == "-F") {
      a.force = true;
    } else if (up == "-H" || up == "--HELP" || up == "?" || up == "-?") {
      a.help = true;
    } else if ((up == "-O" || up == "--OUTPUT") && i + 1 < args.size()) {
      a.out_dir = args[++i];
    } else if (up.starts_with("-O") && w.size() > 2 && w[2] != '-') {
      a.out_dir = w.substr(2);
    } else if (up.starts_with("--OUTPUT=")) {
      a.out_dir = w.substr(9);
    } else if (!w.empty() && w[0] != '-' && a.source.empty()) {
      a.source = w;
    } else {
      // Lands here for an unknown switch, a second source name, or "-o" as the last word with no
      // directory after it. Parsing stops, so a --help further on is not seen.
      a.bad = w;
      break;
    }
  }
  return a;
}

// An error line on standard error, and on standard output where that is
// another stream, so that the report holds it too.
void ErrorLine(const std::string& line) {
  ConsoleErrorLine(line);
  if (!ConsoleStreamsShared()) ConsoleWriteLine(line);
}

// A line of 0 or less means the place is the file as a whole, and the number is left out.
std::string PlaceText(const FcPlace& at) {
  return at.line > 0 ? at.file + ":" + IntToStr(at.line) : at.file;
}

int Refuse(const FcError& err) {
  ErrorLine(PlaceText(err.at) + ": error: " + err.message);
  ErrorLine("Nothing was written.");
  return 1;
}

// Each file goes to a temporary beside its place first; only when all are
// there do they take their names.
bool WriteFiles(const std::string& dir, const ImportResult& r) {
  std::vector<std::string> temps;
  bool ok = true;
  for (const ImportFile& f : r.files) {
    // The temporary lies in the target directory itself, since a rename cannot cross file systems.
    // For nodes.cfg it is ".corvel-import.nodes.cfg.tmp".
    const std::string temp = dir + ".corvel-import." + f.name + ".tmp";
    File out;
    int rc = out.Open(temp, File::kWrite, f.mode);
    if (rc == 0) rc = out.Write(f.text);
    if (rc == 0) rc = out.Close();
    // The mode is limited while the file still has its temporary name, so a file that must stay
    // private does not appear under its final name before this step has succeeded.
    if (rc == 0) rc = LimitPermissions(temp, f.mode);
    if (rc != 0) {
      ErrorLine(temp + ": error: cannot be written: " + ErrorText(rc));
      ok = false;
      break;
    }
    temps.push_back(temp);
  }
  // The index is good for both lists: temps was filled in the order of r.files, and this loop runs
  // only when no file was skipped.
  for (size_t i = 0; ok && i < temps.size(); ++i) {
    if (const int rc = RenamePath(temps[i], dir + r.files[i].name); rc != 0) {
      ErrorLine(dir + r.files[i].name + ": error: cannot be written: " + ErrorText(rc));
      ok = false;
    }
  }
  if (!ok) {
    for (const std::string& t : temps) RemoveFile(t);
  }
  return ok;
}

// The files that are there already; without --force each is an error.
bool FreeToWrite(const std::string& dir, const ImportResult& r, bool force) {
  // Goes on after the first file found, so that one run names every file in the way.
  bool free = true;
  for (const ImportFile& f : r.files) {
    if (force || !PathExists(dir + f.name)) continue;
    ErrorLine(dir + f.name + ": error: exists already (--force writes over it)");
    free = false;
  }
  return free;
}

bool MakeOutputDir(const std::string& dir) {
  const std::string d = StripTrailingSlash(dir);
  if (IsDirectory(d)) return true;
  if (const int rc = MakeDirs(d); rc != 0) {
    ErrorLine(d + ": error: cannot be made: " + ErrorText(rc));
    return false;
  }
  return true;
}

void Report(const ImportResult& r, const std::string& dir) {
  for (const FcNote& n : r.notes) {
    ConsoleWriteLine(PlaceText(n.at) + ": not imported: " + n.text + " (" + n.why + ")");
  }
  ConsoleWriteLine("Imported " + IntToStr(r.links) + (r.links == 1 ? " link, " : " links, ") +
                   IntToStr(r.echoes) + (r.echoes == 1 ? " file echo and " : " file echoes and ") +
                   IntToStr(r.archivers) + (r.archivers == 1 ? " archiver" : " archivers") +
                   " into " + StripTrailingSlash(dir) + ".");
}

}  // namespace

bool IsImportCommand(const std::vector<std::string>& args) {
  return !args.empty() && UpperCase(args[0]) == "IMPORT";
}

int RunImportCommand(const std::vector<std::string>& args) {
  const ImportArgs a = ParseImportArgs(args);
  if (a.help) {
    PrintUsage(false);
    return 0;
  }
  if (!a.bad.empty() || a.source.empty()) {
    ConsoleErrorLine(a.bad.empty() ? "corvel import: no fidoconfig named"
                                   : "corvel import: unknown switch " + a.bad);
    PrintUsage(true);
    return 1;
  }
  // Made absolute once, before mapping, because MapFidoconfig gets the directory too.
  const std::string dir =
      AddTrailingSlash(AbsolutePathOf(a.out_dir.empty() ? CurrentDir() : a.out_dir));
  FcTree tree;
  FcError err;
  if (!ReadFidoconfig(a.source, &tree, &err)) return Refuse(err);
  Fidoconfig cfg;
  if (!ParseFidoconfig(tree, &cfg, &err)) return Refuse(err);
  ImportResult result;
  if (!MapFidoconfig(cfg, tree.files.front(), dir, &result, &err)) return Refuse(err);
  // The order counts: the test for existing files comes before the directory is made, so a refused
  // import leaves no new directory behind.
  if (!FreeToWrite(dir, result, a.force) || !MakeOutputDir(dir) || !WriteFiles(dir, result)) {
    ErrorLine("Nothing was written.");
    return 1;
  }
  // Left until the definition files are in place, and done before CheckImported looks at the
  // result.
  for (const std::string& d : result.dirs) {
    if (IsDirectory(d)) continue;
    if (const int rc = MakeDirs(d); rc != 0)
      ErrorLine(d + ": error: cannot be made: " + ErrorText(rc));
  }
  Report(result, dir);
  return CheckImported(dir + "corvel.cfg") ? 0 : 1;
}

}  // namespace corvel
