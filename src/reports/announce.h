// Announcements: the reports of new files (annfile.tpl) and of new file
// echoes (annarea.tpl) made from the announcement data, for REPORT and for
// TOSS and SEND with -A.
#ifndef CORVEL_REPORTS_ANNOUNCE_H_
#define CORVEL_REPORTS_ANNOUNCE_H_

#include <functional>
#include <string>
#include <vector>

#include "config/areas.h"
#include "config/settings.h"
#include "msg/jam.h"
#include "msg/template.h"
#include "store/anndata.h"
#include "store/serial.h"

namespace corvel {

enum class AnnounceKind { kFiles, kAreas };

// The values of the header and footer macros.
struct AnnounceValues {
  std::string to_name;    // "&T"
  std::string date;       // "&D"
  std::string time;       // "&I"
  std::string from_addr;  // "&E"
};

struct AnnounceBody {
  std::vector<std::string> lines;  // each ended by CR
  std::string tear_line;           // footer line starting "---", with CR
  std::string origin_line;         // footer line starting " * Origin:", with CR
};

// Builds the report of kind from tpl for the records of *list and marks the
// records it announces. areas gives the echo descriptions ("&F"). Values
// from the records are copied as they stand: a "%" or an "&" in them is
// never read as a conversion or a macro.
AnnounceBody BuildAnnounceBody(const MessageTemplate& tpl, AnnounceKind kind, AnnounceList* list,
                               const AnnounceValues& values, const TAreasCollection& areas);

struct AnnounceSetup {
  AnnounceSetup(const Settings& s, const TAreasCollection& a, SerialState& sr)
      : settings(s), areas(a), serials(sr) {}
  const Settings& settings;
  const TAreasCollection& areas;
  SerialState& serials;
  Logger log;  // the prefix of the command and the -Q choice
  JamLockPolicy jam_lock;
  // Told what the run met and went on after (a damaged data file kept
  // aside), for the run's last lines.
  std::function<void(const std::string&)> note_failure = [](const std::string&) {};
};

enum class AnnounceResult {
  kPosted,       // posted; the announced records are gone from the data file
  kNothingToDo,  // no data file or no record of the kind
  kFailed,       // an error was logged; the data file is as it was
};

// Makes one report: finishes first one of the kind an earlier run began
// (then makes none when that cannot be done), reads the data file and the
// template of kind, posts the report and removes the records it announced.
// Records leave the data file only once every part of their report was
// written, exactly once whenever a run ends (the report's journal, beside
// the data file, says how far an earlier run got). A damaged data file is
// kept beside itself and its whole records announced. Errors are logged
// through setup.log.
AnnounceResult Announce(const AnnounceSetup& setup, AnnounceKind kind);

// The journal of the report of kind: beside the data file.
std::string AnnounceJournalPath(const Settings& s, AnnounceKind kind);
// For the commands that store records, before they do: records a report of
// an earlier run announced in full leave the data file now (the parts it
// did not write wait for the next report).
void TakeUpAnnouncements(const AnnounceSetup& setup);

}  // namespace corvel

#endif  // CORVEL_REPORTS_ANNOUNCE_H_
