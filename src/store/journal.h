// The run journal: what a run owes to the state files it rewrites only now
// and then (file lists, statistics), appended one received file at a time,
// so that a run that ends early loses none of it. The next run takes it up;
// it is deleted once everything in it is saved.
//
// File layout (little-endian): "CVJ1", the device and inode numbers of the
// statistics file the journal began against (8 bytes each, 0 when there was
// none), then units: length (32), CRC-32 of the body (32), body. A body holds
// the count of list entries (32) and the entries, then the count of counter
// records (32) and the records. Texts are a length (32) and the bytes.
#ifndef CORVEL_STORE_JOURNAL_H_
#define CORVEL_STORE_JOURNAL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host.h"
#include "store/statdata.h"

namespace corvel {

// An entry owed to a file list: the list (with what loading it needs) and
// the entry; entries matching replaces go first.
struct JournalListEntry {
  std::string list_path;
  std::string tag;
  std::string separator;
  bool sorted = false;
  bool counters = false;
  std::string name;
  std::string description;
  uint16_t counter = 0;
  std::string replaces;
};

// One file counted for an echo (area) or a link.
struct JournalStat {
  bool area = false;
  std::string key;  // echo tag or address text
  StatEvent event = StatEvent::kIn;
  int64_t size = 0;
};

// What a file owes.
struct JournalUnit {
  std::vector<JournalListEntry> lists;
  std::vector<JournalStat> stats;
  bool empty() const { return lists.empty() && stats.empty(); }
};

struct JournalContents {
  uint64_t stat_dev = 0, stat_ino = 0;
  std::vector<JournalUnit> units;
  bool damaged = false;  // a cut or damaged tail was left out
};

// The journal beside the statistics file.
std::string RunJournalPath(const std::string& stat_data_path);

// Reads the journal; false when there is none or it cannot be read. Units
// after a damaged one are left out.
bool LoadRunJournal(const std::string& path, JournalContents* out);
// True when the statistics file is still the one the journal began against,
// so that its counters are not in it yet.
bool JournalStatsOwed(const JournalContents& journal, const std::string& stat_data_path);
// Adds the counters of the journal to stats.
void ApplyJournalStats(const JournalContents& journal, Statistics* stats);
// Writes units as the whole journal, begun against the statistics file as
// it is now; no units delete it. Returns 0 or errno.
int RewriteRunJournal(const std::string& path, const std::string& stat_data_path,
                      const std::vector<JournalUnit>& units);

// The journal of this run, opened on the first append.
class RunJournal {
 public:
  void SetPaths(const std::string& journal_path, const std::string& stat_data_path) {
    path_ = journal_path;
    stat_path_ = stat_data_path;
  }
  const std::string& path() const { return path_; }
  // Appends unit in one write. A journal that does not exist is begun with
  // the identity of the statistics file; a damaged tail is cut first. A
  // failed write is cut back. Returns 0 or errno.
  int Append(const JournalUnit& unit);
  // Closes and deletes the journal. Returns 0 or errno (none is 0).
  int Remove();
  void Close() { file_.Close(); }

 private:
  int OpenForAppend();

  std::string path_;
  std::string stat_path_;
  File file_;
  int64_t size_ = 0;
};

// The image of a unit's body (for tests of damaged journals).
std::string EncodeJournalUnit(const JournalUnit& unit);

}  // namespace corvel

#endif  // CORVEL_STORE_JOURNAL_H_
