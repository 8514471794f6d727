// The command line of the main program: the CommandLine record, argument
// parsing for the eight commands, the banner and the usage/help texts.
#ifndef CORVEL_APP_CMDLINE_H_
#define CORVEL_APP_CMDLINE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host.h"

namespace corvel {

constexpr const char* kAllGroups = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

struct CommandLine {
  std::string Command;  // upper-cased command word
  bool HasConfigPath = false;
  std::string ConfigPath;  // -C value as typed (may be empty)
  std::string ArgsUpper;   // arguments after the command, re-joined, upper-cased
  std::string ArgsAsTyped;
  bool Quiet = false;

  // TOSS
  bool RetossBad = false;
  bool NoSecurity = false;
  bool NoCrcCheck = false;
  bool NoDupeCheck = false;  // also SEND
  bool NoTicSort = false;
  bool AnnounceAfter = false;  // also SEND
  bool CheckDirDesc = false;   // TOSS -D, copied into Settings
  bool CheckFilelist = false;  // TOSS -F, copied into Settings

  // SEND
  std::string SendFileName;
  std::string SendFileNameTyped;  // the same with its case kept
  std::string SendArea;
  std::string SendDescription;
  std::string MagicName;
  std::string ReplaceName;
  bool NoFileBase = false;
  bool EraseSource = false;
  bool DescIsFileList = false;
  bool ConvertDescription = false;

  // FMGR
  int16_t MaxMessages = 0;
  bool ForceErase = false;

  // NOTIFY, HELP
  std::string TargetAddresses;

  // STAT
  std::string StatName;
  std::string StatGroups = kAllGroups;
  bool ResetAreas = false;
  bool ResetNodes = false;
  bool IncludeIdle = false;
  bool StatAreasOnly = false;
  bool Overwrite = false;

  // REPORT
  bool AreasOnly = false;
  bool FilesOnly = false;

  // Why the words are not a command to run (kUnknownCommand, kBadSwitch):
  // the line for standard error, naming the word as typed.
  std::string Problem;
};

enum class ParseResult {
  kRun,             // a command to run
  kUsage,           // show the general usage, exit 0
  kCommandHelp,     // show the help of cl->Command, exit 0
  kUnknownCommand,  // show the general usage, exit 1
  kBadSwitch,       // show the help of cl->Command, exit 1
  kVersion,         // show the product and version, exit 0
};

// True for the eight command words (upper case).
bool IsKnownCommand(const std::string& command);

// Parses the arguments after the program name into *cl (cleared first).
// The configuration comes first as -C<path> or as -C <path> (either case,
// '/' for '-'); in the second form a command word or a help request after
// -C is taken as such, with an empty path.
ParseResult ParseCommandLine(const std::vector<std::string>& args, CommandLine* cl);

// The words re-joined: each followed by a blank, a word holding a blank quoted.
std::string JoinArgs(const std::vector<std::string>& words);

// A piece of console text and its colour.
struct TextPiece {
  std::string text;
  ConsoleColor color = ConsoleColor::kDefault;
};
using TextLine = std::vector<TextPiece>;

std::vector<TextLine> BannerLines();
// The answer to --version: the product and its version, one line.
std::string VersionLine();
std::vector<TextLine> UsageLines();
// The help of one of the eight commands.
std::vector<TextLine> CommandHelpLines(const std::string& command);
// The lines as plain text (no colours).
std::string PlainText(const std::vector<TextLine>& lines);
// Writes the lines to the console, with colours where the console has them.
void PrintLines(const std::vector<TextLine>& lines);

}  // namespace corvel

#endif  // CORVEL_APP_CMDLINE_H_
