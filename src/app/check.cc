#include "app/check.h"

#include <string>
#include <vector>

#include "app/check_steps.h"
#include "config/archivers.h"
#include "config/areas.h"
#include "config/nodes.h"
#include "config/settings.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

namespace {

const char* const kConfigName = "corvel.cfg";

// A definitions file the configuration names: read when it is there, else
// an error (unless the line that names it was refused for that already).
bool DefinitionFileThere(const NodeUnderCheck& n, const std::string& keyword,
                         const std::string& path, const std::string& what, Findings* f) {
  if (PathExists(path)) return true;
  if (n.LastLine(keyword) == nullptr) {
    f->Error(n.main_file(), 1,
             "Could not find " + what + " " + path + RelativeTo(path) + "! (the default: no " +
                 CapitalizeWords(LowerCase(keyword)) + " line)");
  }
  return false;
}

void ReadDefinitions(NodeUnderCheck& n, Findings* f) {
  const Settings& s = n.settings;
  if (DefinitionFileThere(n, "NODES", s.NodesFile, "nodes config file", f)) {
    n.nodes_read = CheckNodes(s.NodesFile, s, &n.nodes, &n.node_blocks, f);
  }
  if (DefinitionFileThere(n, "COMPRESS", s.CompressFile, "compress files", f)) {
    n.archivers_read = LoadArchivers(s.CompressFile, &n.archivers, &n.archiver_lines);
    if (!n.archivers_read) {
      f->Error(s.CompressFile, 1, "Cannot open config file " + s.CompressFile + "!");
    }
  }
  DefinitionFileThere(n, "KILLFILES", s.KillFile, "killfile", f);  // read by its check
  // The echoes are checked as they are read: a hub's blocks are not kept.
  EchoCheck echoes(&n, f);
  if (DefinitionFileThere(n, "AREAS", s.AreasFile, "areas file", f)) {
    n.areas_read = CheckAreas(
        s.AreasFile, s, [&echoes](AreaBlock& b) { echoes.Block(b); }, f);
  }
  echoes.Finish();
}

// The words after "check", and the configuration named before it.
struct CheckArgs {
  std::string config;
  bool has_config = false;
  std::string binkd;
  bool quiet = false;
  bool help = false;
  std::string bad;  // the first word not understood
};

// -C<path>, -c<path>, /C<path>: the path, or "" with *next_word set when
// the path is the next word.
bool ConfigSwitch(const std::string& w, std::string* path, bool* next_word) {
  if (w.size() < 2 || (w[0] != '-' && w[0] != '/') || UpCaseChar(w[1]) != 'C') return false;
  *path = w.substr(2);
  *next_word = w.size() == 2;
  return true;
}

CheckArgs ParseCheckArgs(const std::vector<std::string>& args) {
  CheckArgs a;
  size_t i = 0;
  bool next = false;
  if (!args.empty() && UpperCase(args[0]) != "CHECK" && ConfigSwitch(args[0], &a.config, &next)) {
    a.has_config = true;
    i = next ? 2 : 1;
    if (next && args.size() > 1) a.config = args[1];
  }
  ++i;  // "check"
  for (; i < args.size(); ++i) {
    const std::string& w = args[i];
    const std::string up = UpperCase(w);
    if (up == "-Q" || up == "/Q") {
      a.quiet = true;
    } else if (up == "?" || up == "-?" || up == "/?" || up == "-H" || up == "--HELP") {
      a.help = true;
    } else if (up == "--BINKD" && i + 1 < args.size()) {
      a.binkd = args[++i];
    } else if (up.starts_with("--BINKD=")) {
      a.binkd = w.substr(8);
    } else if (up == "--CONFIG" && i + 1 < args.size()) {
      a.config = args[++i];
      a.has_config = true;
    } else if (ConfigSwitch(w, &a.config, &next)) {
      a.has_config = true;
      if (next) {
        if (i + 1 >= args.size()) {
          a.bad = w;
          break;
        }
        a.config = args[++i];
      }
    } else {
      a.bad = w;
      break;
    }
  }
  return a;
}

const char* const kUsage[] = {
    "Usage: corvel check [-c PATH] [--binkd BINKD.CONF] [-Q]",
    "",
    "Checks the whole node in one run and writes nothing: the main configuration with its",
    "includes, nodes.cfg, areas.cfg, compress.cfg, killfile.cfg and every template, and with",
    "--binkd how binkd's configuration meets them. Each problem is one line",
    "FILE:LINE: error: TEXT or FILE:LINE: warning: TEXT, then a summary.",
    "",
    "  -c PATH             the main configuration (default: corvel.cfg here, then beside",
    "                      the program)",
    "  --binkd BINKD.CONF  compare binkd's domains, inbound and node passwords with ours",
    "  -Q                  print only the errors, on standard error",
    "",
    "Exit code: 0 no error, 1 errors found, 2 the configuration cannot be found.",
};

void PrintUsage(bool to_error) {
  for (const char* line : kUsage) {
    to_error ? ConsoleErrorLine(line) : ConsoleWriteLine(line);
  }
}

// The -c path when one is named (there is no other then), else corvel.cfg
// here, then beside the program; "" when there is none.
std::string FindConfig(const CheckArgs& a) {
  if (a.has_config) {
    const std::string given = NormalizePath(a.config);
    return !given.empty() && PathExists(given) ? given : "";
  }
  if (PathExists(kConfigName)) return kConfigName;
  const std::string beside = ProgramDir() + kConfigName;
  return PathExists(beside) ? beside : "";
}

std::string Counted(int n, const char* what) {
  return IntToStr(n) + " " + what + (n == 1 ? "" : "s");
}

}  // namespace

const ConfigLine* NodeUnderCheck::LastLine(const std::string& keyword) const {
  for (auto it = config_lines.rbegin(); it != config_lines.rend(); ++it) {
    if (it->group_line == 0 && it->keyword == keyword) return &*it;
  }
  return nullptr;
}

std::string RelativeTo(const std::string& path) {
  if (path.empty() || path[0] == '/') return "";
  return " (relative to the current directory " + CurrentDir() + ")";
}

Findings CheckNode(const CheckOptions& options) {
  Findings f;
  NodeUnderCheck n;
  SetConfigDefaults(&n.settings);
  if (CheckMainConfig(options.config_path, &n.settings, &f, &n.config_lines)) {
    ReadDefinitions(n, &f);
    CheckPaths(n, &f);
    CheckNodeDefinitions(n, &f);
    CheckArchivers(n, &f);
    CheckKillFile(n, &f);
    CheckTemplates(n, &f);
    if (!options.binkd_path.empty()) CheckBinkd(n, options.binkd_path, &f);
  }
  f.SortByFile();
  return f;
}

bool IsCheckCommand(const std::vector<std::string>& args) {
  size_t i = 0;
  std::string path;
  bool next = false;
  if (!args.empty() && UpperCase(args[0]) != "CHECK" && ConfigSwitch(args[0], &path, &next)) {
    i = next ? 2 : 1;
  }
  return i < args.size() && UpperCase(args[i]) == "CHECK";
}

int RunCheckCommand(const std::vector<std::string>& args) {
  // Each name is looked up about once: no directory watches, which would
  // also make the exit wait for the kernel to retire them.
  WatchDirectories(false);
  const CheckArgs a = ParseCheckArgs(args);
  if (!a.bad.empty()) {
    ConsoleErrorLine("corvel check: unknown switch " + a.bad);
    PrintUsage(true);
    return 1;
  }
  if (a.help) {
    PrintUsage(false);
    return 0;
  }
  CheckOptions options;
  options.config_path = FindConfig(a);
  options.binkd_path = a.binkd;
  if (options.config_path.empty()) {
    ConsoleErrorLine("Cannot find main configuration file " +
                     (a.has_config ? a.config : std::string(kConfigName)) + "!");
    return 2;
  }
  const Findings f = CheckNode(options);
  // Errors also go to standard error, unless it is where standard output
  // goes already.
  const bool errors_apart = a.quiet || !ConsoleStreamsShared();
  for (const Finding& item : f.items()) {
    const std::string line = FindingLine(item);
    if (!a.quiet) ConsoleWriteLine(line);
    if (item.severity == Finding::kError && errors_apart) ConsoleErrorLine(line);
  }
  if (!a.quiet) {
    ConsoleWriteLine("Checked " + options.config_path + ": " + Counted(f.errors(), "error") + ", " +
                     Counted(f.warnings(), "warning") + ".");
  }
  return f.errors() > 0 ? 1 : 0;
}

}  // namespace corvel
