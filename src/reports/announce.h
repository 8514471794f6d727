// Announcements: the reports of new files (annfile.tpl) and of new file
// echoes (annarea.tpl) made from the announcement data, for REPORT and for
// TOSS and SEND with -A.
#ifndef CORVEL_REPORTS_ANNOUNCE_H_
#define CORVEL_REPORTS_ANNOUNCE_H_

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
};

enum class AnnounceResult {
  kPosted,       // posted; the announced records are gone from the data file
  kNothingToDo,  // no data file or no record of the kind
  kFailed,       // an error was logged; the data file is as it was
};

// Makes one report: reads the data file, the template of kind, posts the
// report and removes the records it announced. Errors are logged through
// setup.log. The data file changes
// only after every part of the report was written; a damaged data file is
// reported and left as it is.
AnnounceResult Announce(const AnnounceSetup& setup, AnnounceKind kind);

}  // namespace corvel

#endif  // CORVEL_REPORTS_ANNOUNCE_H_
