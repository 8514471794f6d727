// Keeping a served request: the steps between its dispatch and its
// disposal, each done exactly once, also when a run is killed between two
// of them.
//
// 1. Its messages are written under pending names (no tosser reads them).
// 2. A journal record names them, the files to send and the echoes to
//    announce (fmgr/robot_journal.h).
// 3. The definitions it changed are saved.
// 4. The record is committed.
// 5. The messages get their numbers, the files go out, the new echoes are
//    announced; each done marked in the record.
// 6. The request is disposed of (erased or marked received) and the record
//    ended.
// What steps 1 and 2 wrote is synced before step 3, and what step 5 did
// before step 6.
//
// A failure before step 4 takes the request's changes back: it stays for
// the next run, unanswered, and the run ends with exit code 1. A run that
// finds a committed record does steps 5 and 6 for it (a file whose TIC is
// queued already, an echo already announced, is not done twice); one that
// finds a record not committed serves its request again but sends the
// messages, files and announcements of the record, as the first run would
// have, so that what the request changed is on disk before it goes.
#ifndef CORVEL_FMGR_REQUEST_COMMIT_H_
#define CORVEL_FMGR_REQUEST_COMMIT_H_

#include <string>
#include <vector>

#include "fmgr/request_context.h"
#include "fmgr/robot_journal.h"

namespace corvel {

// The tables as they were before a request, to take its changes back.
struct TablesSnapshot {
  std::vector<NodeDef> nodes;
  bool nodes_changed = false;
  std::vector<FileEcho> areas;
  bool areas_changed = false;
};
TablesSnapshot SnapshotOf(const Tables& tables);
void Restore(Tables& tables, TablesSnapshot& snapshot);

// A request file as it was served.
struct ServedRequest {
  std::string path;
  RequestIdentity identity;
  bool erase = true;  // disposal: erased, else marked received
};

class RequestKeeper {
 public:
  explicit RequestKeeper(RunContext& ctx);

  // At the start of the run: finishes the committed records an earlier run
  // left and disposes of their requests; keeps the others for their
  // requests.
  void TakeUp();
  // The requests of records not committed: served first.
  std::vector<std::string> ResumedRequests() const;
  // Whether the request was served by an earlier run that could not
  // dispose of it (it is not served again).
  bool Served(const std::string& path, const RequestIdentity& identity) const;

  // Steps 1 to 6 for a request whose dispatch rc holds; before: the tables
  // before the dispatch. False when the request stays for the next run.
  bool Keep(RequestContext& rc, const ServedRequest& request, TablesSnapshot& before);

 private:
  // The record an earlier run began for request and did not commit.
  bool TakeResumable(const ServedRequest& request, RequestRecord* record);
  // Steps 1 and 2; false (nothing left behind) when one failed.
  bool BeginRecord(RequestContext& rc, const ServedRequest& request, RequestRecord* record);
  bool WritePending(RequestContext& rc, RequestRecord* record);
  void RemovePending(const RequestRecord& record);
  bool SaveDefinitions();
  // Step 5; rerun: an earlier run may have done some of it. False when
  // something is still owed.
  bool Finish(RequestRecord& record, bool rerun);
  bool PublishMessages(const RequestRecord& record);
  bool SendFiles(RequestRecord& record, bool rerun);
  bool AnnounceAreas(RequestRecord& record, bool rerun);
  // Step 6 and the end of the record; false when the request could not be
  // disposed of (the record stays).
  bool DisposeRequest(const RequestRecord& record);
  void RemoveOrphanPending();
  void JournalFailed(int err);

  RunContext& ctx_;
  RobotJournal journal_;
  std::vector<RequestRecord> resumable_;  // not committed
  std::vector<RequestRecord> stuck_;      // committed, not disposed of
};

}  // namespace corvel

#endif  // CORVEL_FMGR_REQUEST_COMMIT_H_
