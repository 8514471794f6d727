// The main configuration: the Settings record and its reader.
// Directory fields end with '/'.
#ifndef CORVEL_CONFIG_SETTINGS_H_
#define CORVEL_CONFIG_SETTINGS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/dates.h"
#include "core/findings.h"
#include "core/log.h"
#include "ftn/address.h"
#include "ftn/domain.h"
#include "ftn/outbound.h"

namespace corvel {

struct GroupDef {
  char Id = 0;  // 0 for DEFAULT
  std::string Directory;
  std::string Description;
  std::vector<FtnAddress> Uplinks;
  std::vector<FtnAddress> Downlinks;
  std::string Aka;
  std::string Semaphore;
  uint32_t Flags = 0;
  uint32_t TransitFlags = 0;
  uint16_t ReceiveSecurity = 0;
  uint16_t PostSecurity = 0;
  bool LongDirNames = false;
  uint16_t AreaDirCase = 1;
};

struct Settings {
  // Directories.
  std::vector<std::string> Inbound;
  std::string Outbound, LongOutbound, TICPath, FilesPath, DelayedPath, FileBoxes, FlagsDir,
      TemplateDir, BadTicks, DupeDir, DupeRecs, NetmailPath, NetmailOutPath, BSYSemaPath;
  uint8_t NetmailType = 0, NetmailOutType = 0;  // 0 OPUS, 1 FTS

  // Files.
  std::string ConfigPath, AreasFile, KillFile, NodesFile, CompressFile, MagicFile, AnnounceData,
      StatDataPath, LogName, MsgIdSeq, FileList, DirDescName, ArchiveDescriptor, AnnAreaTemplate,
      AnnFileTemplate, NetmailMask;

  // Values.
  std::vector<std::string> Addresses;
  std::string MainAddress;
  std::string DefaultDomain;
  std::vector<DomainDef> Domains;
  std::vector<std::string> Aliases;     // sorted, upper case, unique
  std::vector<std::string> IgnoreFrom;  // sorted, upper case, unique
  std::vector<std::string> SuffixTranslations;
  std::vector<std::string> NoDupeMasks;  // sorted
  std::string TicExtension, TicMask, FilelistFormat, MagicFormat, Separator;
  uint16_t LogLevel = 0;
  // The rule of the TZ lines, or of an explicit TZ variable when the main
  // file has none; from_config stays false without either. The run driver
  // applies it.
  TimeZoneRule TimeZone;
  uint16_t MaxDupes = 0;
  bool DupeCheck = false;
  int32_t MinDiskSpace = 0;
  // What one bundle may unpack: bytes in all and members.
  int64_t MaxUnpackSize = int64_t{4} << 30;
  int32_t MaxUnpackFiles = 10000;
  // Minutes a TIC waits in the inbound for its file; 0 refuses it at once.
  int32_t OrphanGrace = 0;
  // Seconds after which a busy flag that is not a dead one of ours counts as
  // dead all the same (binkd's kill-old-bsy); 0: never.
  int64_t KillOldBsy = 0;
  std::vector<GroupDef> Groups;

  // Switches.
  bool BsySemaphore = false, UnpackBundles = true, UpdateFilelist = true, UpdateMagic = false,
       KillBadTicks = true, KillProcessed = true, UseDownloadCounters = false, KillDupes = false,
       QuietExternal = true, FixRussianChars = false, PreserveDates = true,
       AutoUnlinkPassthrough = true, CaseSensitive = false, UseFancyChars = true,
       UseFancyColors = true, UseHardLinks = false, CheckFilelist = false, CheckDirDesc = false,
       LongFileNames = false;

  // The directory of the running program, with '/'.
  std::string ProgramDir;
};

// Sets every default of *settings (also ProgramDir).
void SetConfigDefaults(Settings* settings);
// Reads one configuration file into *settings; the top-level call also runs
// the post-load checks. On a stop, *err describes what to report (exit 1).
// What LOGNAME and LOGLEVEL lines hand on while the file is read (each when
// given), so that lines logged later in the reading follow them: open_log
// gets the LOGNAME text and its message stops the reading at that line;
// set_level gets the level. Without them the reader only stores the values.
struct ConfigLogHooks {
  std::function<std::string(const std::string& path)> open_log;
  std::function<void(uint16_t level)> set_level;
};
// Warnings are logged through log.
bool LoadMainConfig(const std::string& path, bool top_level, Settings* settings, ConfigError* err,
                    const Logger& log = Logger(), const ConfigLogHooks& hooks = {});

// One keyword line of the main configuration or a file it includes, as the
// check of a node sees it.
struct ConfigLine {
  std::string file;
  int line = 0;         // 1-based
  std::string keyword;  // upper case
  std::string value;    // the value line: %VAR% expanded, comment cut, trimmed
  int group_line = 0;   // inside a GROUP block: the line of its GROUP line
};

// Reads the configuration as the top-level LoadMainConfig does, for the check
// of a node: nothing is opened for writing, created or logged, and the
// reading goes on after an error. Every error and warning the reading and the
// post-load checks give goes to *findings with its file and line (a missing
// statement names the first line of path); *lines (when given) gets every
// keyword line read. False when path cannot be read.
bool CheckMainConfig(const std::string& path, Settings* settings, Findings* findings,
                     std::vector<ConfigLine>* lines = nullptr);

// The outbound roots and domains of s.
OutboundLayout OutboundLayoutOf(const Settings& s);

// True when a (no wildcards) is one of the ADDRESS lines of s.
bool IsOurAddress(const Settings& s, const std::string& a);
// a itself when it is ours, else our address in its zone or net, else the
// main address.
std::string OurAddressFor(const Settings& s, const std::string& a);
std::string OurAddressFor(const Settings& s, const FtnAddress& a);
// s.Addresses read, for OurAddressIndex.
std::vector<FtnAddress> OwnAddresses(const Settings& s);
// The ADDRESS line OurAddressFor(s, a) gives, as its index in s.Addresses,
// or -1 for the main address; own is OwnAddresses(s).
int OurAddressIndex(const Settings& s, const std::vector<FtnAddress>& own, const FtnAddress& a);
// s.Addresses[index], or the main address for -1.
const std::string& OwnAddressAt(const Settings& s, int index);

// The warning for text after "Complete." at line (1-based) of path: such
// text is not read.
std::string TextAfterCompleteWarning(const std::string& path, int line);

}  // namespace corvel

#endif  // CORVEL_CONFIG_SETTINGS_H_
