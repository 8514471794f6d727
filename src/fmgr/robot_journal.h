// The robot's journal: the requests being served and what each one still
// owes, so that a run that ends early (a kill, a power cut) leaves the next
// run enough to finish each request instead of serving it again.
//
// A record is begun once a request's messages wait under their pending
// names, committed once its definition changes are saved, marked for each
// file sent and each new echo announced, and ended once the request is
// disposed of. The file is deleted when no record is open.
//
// File layout (little-endian): "CVF1", then units: length (32), CRC-32 of
// the body (32), body: kind (1 byte: 'B' begun, 'C' committed, 'F' file
// sent, 'A' echo announced, 'E' ended), record id (32), then for 'B' the
// record and for 'F' and 'A' the index (32). Texts are a length (32) and the
// bytes.
#ifndef CORVEL_FMGR_ROBOT_JOURNAL_H_
#define CORVEL_FMGR_ROBOT_JOURNAL_H_

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fmgr/request_effects.h"
#include "platform/host.h"

namespace corvel {

// A request file as served: its size and the CRC-32 of its bytes with the
// received bit left out (marking it received keeps it the same request).
struct RequestIdentity {
  uint64_t size = 0;
  uint32_t crc = 0;
  bool operator==(const RequestIdentity& o) const = default;
};
RequestIdentity IdentityOf(const std::string& data);

// A message of a record, written under its pending name in folder.
struct PendingMessage {
  std::string folder;
  std::string pending_name;
  std::vector<LogNote> notes;
};

struct RequestRecord {
  uint32_t id = 0;
  std::string request;  // path of the request file
  RequestIdentity identity;
  bool erase = true;  // disposal: erased, else marked received
  std::vector<PendingMessage> messages;
  std::vector<ResentFile> resent;
  std::vector<NewAreaNote> new_areas;
  // From the units after the record.
  bool committed = false;
  std::vector<bool> resent_done, areas_done;
};

// The journal beside the statistics file.
std::string RobotJournalPath(const std::string& stat_data_path);

class RobotJournal {
 public:
  RobotJournal() = default;
  explicit RobotJournal(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  // The records not ended yet, in the order they were begun; units after a
  // damaged one are left out (*damaged). No journal gives none. 0 or errno.
  int Load(std::vector<RequestRecord>* open, bool* damaged);
  // Writes records (with their marks) as the whole journal; none deletes
  // it. 0 or errno.
  int Rewrite(const std::vector<RequestRecord>& records);

  // Each appends one unit in one write (a cut one is taken back). 0 or
  // errno. Begin gives the record its id.
  int Begin(RequestRecord* record);
  int Commit(uint32_t id);
  int FileSent(uint32_t id, uint32_t index);
  int AreaAnnounced(uint32_t id, uint32_t index);
  // Ends the record; the journal is deleted when none is open any more.
  int End(uint32_t id);

 private:
  int Append(char kind, uint32_t id, const std::string& payload);

  std::string path_;
  File file_;
  int64_t size_ = 0;
  uint32_t next_id_ = 1;
  std::set<uint32_t> open_;
};

}  // namespace corvel

#endif  // CORVEL_FMGR_ROBOT_JOURNAL_H_
