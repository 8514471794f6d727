// The check of a node: the directories and files the main configuration
// names.
#include <string>

#include "app/check_steps.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

namespace {

struct DirKeyword {
  const char* keyword;
  const char* what;
  bool written;  // the program writes there (else it only reads)
};

const DirKeyword kDirectories[] = {
    {"INBOUND", "Inbound directory", true},
    {"OUTBOUND", "Outbound directory", true},
    {"TICPATH", "TICPath directory", true},
    {"FILESPATH", "FilesPath directory", true},
    {"DELAYEDPATH", "DelayedPath directory", true},
    {"FILEBOXES", "FileBoxes directory", true},
    {"FLAGSDIR", "FlagsDir directory", true},
    {"TEMPLATEDIR", "TemplateDir", false},
    {"BADTICKS", "BadTicks directory", true},
    {"DUPEDIR", "DupeDir directory", true},
    {"DUPERECS", "DupeRecs directory", true},
    {"NETMAILPATH", "NetmailPath directory", true},
    {"NETMAILOUTPATH", "NetmailOutPath directory", true},
};

// The path of a directory line as the reader takes it.
std::string DirectoryOfLine(const ConfigLine& l) {
  std::string rest = RestOfLine(l.value);
  if (l.keyword == "NETMAILPATH" || l.keyword == "NETMAILOUTPATH") {
    const int words = WordCount(l.value);
    rest = words >= 3 ? ExtractWords(l.value, 3, words - 2) : "";
  }
  return StripTrailingSlash(NormalizePath(rest));
}

std::string AccessText(int err) { return ErrorText(err); }

// An existing directory of the right kind that the program can use; a
// missing one was reported by the reader already.
void CheckDirectory(const std::string& file, int line, const std::string& what,
                    const std::string& dir, bool written, Findings* f) {
  if (!PathExists(dir)) return;
  const std::string named = what + " " + dir + RelativeTo(dir);
  if (!IsDirectory(dir)) return f->Error(file, line, named + " is not a directory");
  if (const int rc = CheckAccess(dir, written); rc != 0) {
    f->Error(file, line,
             named + (written ? " cannot be written: " : " cannot be read: ") + AccessText(rc));
  }
}

// A directory used by default when no line names it.
void CheckDefaultDirectory(const NodeUnderCheck& n, const char* keyword, const char* what,
                           const std::string& dir, Findings* f) {
  if (n.LastLine(keyword) != nullptr) return;
  const std::string path = StripTrailingSlash(dir);
  if (!PathExists(path)) {
    return f->Error(n.main_file(), 1,
                    std::string(what) + " " + path + RelativeTo(path) +
                        " does not exist (the default: no " + CapitalizeWords(LowerCase(keyword)) +
                        " line)");
  }
  CheckDirectory(n.main_file(), 1, what, path, true, f);
}

// A file the program reads (and, with written, rewrites in place or
// beside itself); a missing one was reported by the reader.
void CheckDefinitionFile(const std::string& file, int line, const std::string& what,
                         const std::string& path, bool written, Findings* f) {
  if (!PathExists(path)) return;
  const std::string named = what + " " + path + RelativeTo(path);
  if (!IsRegularFile(path)) return f->Error(file, line, named + " is not a file");
  if (const int rc = CheckAccess(path, false); rc != 0) {
    return f->Error(file, line, named + " cannot be read: " + AccessText(rc));
  }
  if (!written) return;
  const std::string dir = DirOf(path).empty() ? std::string(".") : ExtractDir(path);
  if (const int rc = CheckAccess(dir, true); rc != 0) {
    f->Error(file, line,
             named + " cannot be rewritten: its directory " + dir +
                 " cannot be written: " + AccessText(rc));
  }
}

// A state file the program creates or rewrites: the file when it is there,
// else its directory.
void CheckStateFile(const std::string& file, int line, const std::string& what,
                    const std::string& path, Findings* f) {
  if (path.empty()) return;
  const std::string named = what + " " + path + RelativeTo(path);
  if (PathExists(path)) {
    if (!IsRegularFile(path)) return f->Error(file, line, named + " is not a file");
    if (const int rc = CheckAccess(path, true); rc != 0) {
      return f->Error(file, line, named + " cannot be written: " + AccessText(rc));
    }
    return;
  }
  const std::string dir = DirOf(path).empty() ? std::string(".") : ExtractDir(path);
  if (!IsDirectory(dir)) {
    return f->Error(file, line,
                    named + " cannot be created: its directory " + dir + " does not exist");
  }
  if (const int rc = CheckAccess(dir, true); rc != 0) {
    f->Error(file, line,
             named + " cannot be created: its directory " + dir +
                 " cannot be written: " + AccessText(rc));
  }
}

// Where a value of the settings is named: the line, or the main file's
// first line for a default.
std::pair<std::string, int> PlaceOf(const NodeUnderCheck& n, const char* keyword) {
  const ConfigLine* l = n.LastLine(keyword);
  return l != nullptr ? std::make_pair(l->file, l->line) : std::make_pair(n.main_file(), 1);
}

void CheckDirectories(const NodeUnderCheck& n, Findings* f) {
  for (const ConfigLine& l : n.config_lines) {
    if (l.group_line != 0) {
      // A group's directory, where new echoes get theirs.
      if (l.keyword != "DIRECTORY") continue;
      const std::string dir =
          StripTrailingSlash(NormalizePath(ExpandEnvVars(StripTrailingSlash(RestOfLine(l.value)))));
      if (!dir.empty()) CheckDirectory(l.file, l.line, "Directory", dir, true, f);
      continue;
    }
    for (const DirKeyword& k : kDirectories) {
      if (l.keyword == k.keyword) {
        CheckDirectory(l.file, l.line, k.what, DirectoryOfLine(l), k.written, f);
      }
    }
  }
  const Settings& s = n.settings;
  CheckDefaultDirectory(n, "DELAYEDPATH", "DelayedPath directory", s.DelayedPath, f);
  if (s.DupeCheck) CheckDefaultDirectory(n, "DUPERECS", "DupeRecs directory", s.DupeRecs, f);
}

void CheckFiles(const NodeUnderCheck& n, Findings* f) {
  const Settings& s = n.settings;
  struct File {
    const char* keyword;
    const char* what;
    const std::string& path;
    bool written;
  };
  const File files[] = {
      {"NODES", "nodes config file", s.NodesFile, true},
      {"AREAS", "areas file", s.AreasFile, true},
      {"COMPRESS", "compress file", s.CompressFile, false},
      {"KILLFILES", "killfile", s.KillFile, false},
      {"MAGICFILE", "magic file", s.MagicFile, s.UpdateMagic},
  };
  for (const File& file : files) {
    const auto [name, line] = PlaceOf(n, file.keyword);
    CheckDefinitionFile(name, line, file.what, file.path, file.written, f);
  }
  const File state[] = {
      {"LOGNAME", "logfile", s.LogName, true},
      {"ANNOUNCEDATA", "announcement data file", s.AnnounceData, true},
      {"STATDATAPATH", "statistics data file", s.StatDataPath, true},
      {"MSGIDSEQ", "serial number file", s.MsgIdSeq, true},
  };
  for (const File& file : state) {
    const auto [name, line] = PlaceOf(n, file.keyword);
    CheckStateFile(name, line, file.what, file.path, f);
  }
}

// Files that hold passwords or every link, readable by any user of the host.
void CheckModes(const NodeUnderCheck& n, Findings* f) {
  const Settings& s = n.settings;
  const std::pair<const std::string*, const char*> kept[] = {
      {&s.NodesFile, "it holds the links' passwords"},
      {&s.AreasFile, "it names every link of every echo"},
  };
  for (const auto& [path, why] : kept) {
    DirEntry e;
    if (!StatPath(*path, &e) || !e.is_regular || (e.mode & 0004) == 0) continue;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", e.mode & 07777);
    f->Warning(*path, 1,
               *path + " is readable by every user of this host (mode " + mode + "); " + why +
                   ": chmod o-r " + *path);
  }
}

}  // namespace

void CheckPaths(const NodeUnderCheck& n, Findings* f) {
  CheckDirectories(n, f);
  CheckFiles(n, f);
  CheckModes(n, f);
}

}  // namespace corvel
