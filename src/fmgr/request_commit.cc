/*
 * Carries a served robot request from its prepared answer to its disposal, with a journal record
 * tracking progress so that a later run can pick it up. TakeUp has to run first: it sorts the
 * records that still need work into stuck_ (committed, something owed) and resumable_ (not
 * committed). Served consults stuck_, while Keep takes a matching record out of resumable_ or
 * begins a new one. Both TakeUp and Keep go through Finish and then DisposeRequest, and a
 * committed record that either step cannot complete goes to stuck_.
 */
#include "fmgr/request_commit.h"

#include <cerrno>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/fileops.h"
#include "core/log.h"
#include "core/strutil.h"
#include "fmgr/rescan.h"
#include "msg/msgfile.h"
#include "platform/durable.h"
#include "platform/host.h"
#include "store/anndata.h"

namespace corvel {

namespace {

constexpr char kPendingPrefix[] = ".corvel-fmgr.";
constexpr char kPendingSuffix[] = ".pending";
constexpr int64_t kAttributeOffset = 186;

// An empty folder stays empty, so that a name joined to it remains a bare name.
std::string FolderOf(const std::string& folder) {
  return folder.empty() ? folder : AddTrailingSlash(folder);
}

// Has to match the names WritePending builds, or RemoveOrphanPending would overlook leftovers or
// delete other files.
bool IsPendingName(const std::string& name) {
  return name.starts_with(kPendingPrefix) && name.ends_with(kPendingSuffix);
}

// Sets the received flag in place, touching two bytes of the message. Returns 0 or an error code.
int MarkReceived(const std::string& path) {
  File f;
  int err = f.Open(path, File::kReadWrite);
  if (err != 0) return err;
  unsigned char word[2] = {0, 0};
  size_t got = 0;
  err = f.Seek(kAttributeOffset);
  if (err == 0) err = f.Read(word, sizeof word, &got);
  // A file too short to hold the word is an error, so the write below cannot extend it.
  if (err == 0 && got != sizeof word) err = EIO;
  if (err != 0) return err;
  word[0] |= kMsgReceived;
  // The read moved the position past the word, so it is set back before writing.
  err = f.Seek(kAttributeOffset);
  if (err == 0) err = f.Write(word, sizeof word);
  if (err == 0) err = f.Close();
  return err;
}

// What was written so far made durable; false (logged, noted) when a sync
// failed.
bool MakeDurable(RunContext& ctx) {
  SyncFault fault;
  if (SyncChanges(&fault) == 0) return true;
  ctx.log.Error("Cannot sync " + fault.path + ": " + ErrorText(fault.error));
  ctx.NoteFailure("sync of " + fault.path);
  return false;
}

// Whether the announcement data holds the new echo already.
bool Announced(const std::string& path, const NewAreaNote& a) {
  // A list that cannot be loaded counts as not holding the echo, and AnnounceAreas then tries to
  // store it.
  AnnounceList list;
  if (!LoadAnnounceList(path, &list)) return false;
  for (const AnnounceRecord& r : list.records()) {
    if (r.Kind == kAnnounceNewArea && r.AreaTag == a.tag && r.Origin == a.origin) return true;
  }
  return false;
}

}  // namespace

// Copies the Changed flags with the contents, so a restored table is not saved merely because a
// refused request had touched it.
TablesSnapshot SnapshotOf(const Tables& tables) {
  TablesSnapshot s;
  s.nodes.reserve(tables.nodes.size());
  for (const NodeDef& n : tables.nodes) s.nodes.push_back(n);
  s.nodes_changed = tables.nodes.Changed;
  const TAreasCollection& areas = tables.areas.Areas;
  s.areas.reserve(static_cast<size_t>(areas.Count()));
  for (const FileEcho& e : areas) s.areas.push_back(e);
  s.areas_changed = areas.Changed;
  return s;
}

// Moves the contents out of the snapshot, so it serves for one restore only. The flags are set
// after the refill, overriding whatever the refill did to them.
void Restore(Tables& tables, TablesSnapshot& snapshot) {
  tables.nodes.Clear();
  for (NodeDef& n : snapshot.nodes) tables.nodes.Insert(std::move(n));
  tables.nodes.Changed = snapshot.nodes_changed;
  tables.areas.Areas.Assign(std::move(snapshot.areas));
  tables.areas.Areas.Changed = snapshot.areas_changed;
}

RequestKeeper::RequestKeeper(RunContext& ctx)
    : ctx_(ctx), journal_(RobotJournalPath(ctx.settings().StatDataPath)) {}

void RequestKeeper::JournalFailed(int err) {
  ctx_.log.Error("Cannot write to " + journal_.path() + ", " + FileError{err}.Text());
  ctx_.NoteFailure("journal " + journal_.path());
}

void RequestKeeper::TakeUp() {
  std::vector<RequestRecord> open;
  bool damaged = false;
  // An unreadable journal ends the step here, before the rewrite could replace it and before
  // pending files it may name are taken for orphans.
  if (const int err = journal_.Load(&open, &damaged); err != 0) {
    ctx_.log.Error("Cannot read " + journal_.path() + ", " + FileError{err}.Text());
    ctx_.NoteFailure("journal " + journal_.path());
    return;
  }
  if (damaged)
    ctx_.log.Error("The journal " + journal_.path() + " ends in a damaged record, skipped");
  if (!open.empty()) {
    ctx_.log.Info(
        "Taking up the robot's journal of an earlier run: " + IntToStr(open.size()) + " request(s)",
        1);
  }
  for (RequestRecord& r : open) {
    if (r.committed) {
      // Disposal is tried only when Finish owes nothing. Either failure keeps the record, with the
      // marks made so far.
      if (!Finish(r, true) || !DisposeRequest(r)) stuck_.push_back(r);
      continue;
    }
    std::string data;
    // The path alone is not enough, since another message may have taken the same file name.
    if (ReadWholeFile(r.request, &data) && IdentityOf(data) == r.identity) {
      resumable_.push_back(r);
      continue;
    }
    ctx_.log.Info("The request " + r.request + " an earlier run began is gone, its answer too", 1);
    RemovePending(r);
  }
  // Finished and abandoned records are in neither list and so drop out of the journal. Of three
  // open records, one finished, one stuck and one resumable, two are written back, the stuck one
  // first.
  std::vector<RequestRecord> left = stuck_;
  left.insert(left.end(), resumable_.begin(), resumable_.end());
  if (const int err = journal_.Rewrite(left); err != 0) JournalFailed(err);
  // Comes last because both lists must be filled before they can tell which pending files are
  // still owned.
  RemoveOrphanPending();
}

std::vector<std::string> RequestKeeper::ResumedRequests() const {
  std::vector<std::string> paths;
  for (const RequestRecord& r : resumable_) paths.push_back(r.request);
  return paths;
}

bool RequestKeeper::Served(const std::string& path, const RequestIdentity& identity) const {
  for (const RequestRecord& r : stuck_) {
    if (r.request == path && r.identity == identity) return true;
  }
  return false;
}

// A message enters the record only after its file was written. If the third of three fails, the
// record names the first two, and RemovePending deletes exactly those.
bool RequestKeeper::WritePending(RequestContext& rc, RequestRecord* record) {
  for (QueuedNetmail& q : rc.outbox) {
    q.pending_name = kPendingPrefix + ctx_.UniqueName() + kPendingSuffix;
    const int err = WritePendingMsg(q.image, q.pending_name, q.private_file);
    if (err != 0) {
      ctx_.log.Error("Cannot write netmail to " + q.image.folder + ": " + ErrorText(err));
      ctx_.NoteFailure("netmail to " + q.image.folder);
      RemovePending(*record);
      return false;
    }
    record->messages.push_back(PendingMessage{q.image.folder, q.pending_name, q.notes});
  }
  return true;
}

void RequestKeeper::RemovePending(const RequestRecord& record) {
  for (const PendingMessage& m : record.messages) RemoveFile(FolderOf(m.folder) + m.pending_name);
}

// The areas are tried even when the nodes failed, so one run reports both failures.
bool RequestKeeper::SaveDefinitions() {
  Tables& t = ctx_.tables;
  const Settings& s = t.settings;
  bool ok = true;
  if (t.nodes.Changed && !SaveNodes(s, t.nodes, s.NodesFile, ctx_.log)) {
    ctx_.NoteFailure("saving " + NormalizePath(s.NodesFile));
    ok = false;
  }
  if (t.areas.Areas.Changed && !SaveAreas(t.areas, s.AreasFile, ctx_.log)) {
    ctx_.NoteFailure("saving " + NormalizePath(s.AreasFile));
    ok = false;
  }
  return ok;
}

bool RequestKeeper::TakeResumable(const ServedRequest& request, RequestRecord* record) {
  for (auto it = resumable_.begin(); it != resumable_.end(); ++it) {
    if (it->request == request.path && it->identity == request.identity) {
      *record = *it;
      // The erase invalidates the iterator, hence the copy before it and the return right after.
      resumable_.erase(it);
      return true;
    }
  }
  return false;
}

bool RequestKeeper::BeginRecord(RequestContext& rc, const ServedRequest& request,
                                RequestRecord* record) {
  record->request = request.path;
  record->identity = request.identity;
  record->erase = request.erase;
  record->resent = rc.resent;
  record->new_areas = rc.new_areas;
  if (!WritePending(rc, record)) return false;
  const int err = journal_.Begin(record);
  if (err != 0) JournalFailed(err);
  // The messages and the record on disk before the definitions change.
  if (err == 0 && MakeDurable(ctx_)) return true;
  RemovePending(*record);
  // Only a record that Begin accepted is ended; this is the path where the sync failed.
  if (err == 0) journal_.End(record->id);
  return false;
}

bool RequestKeeper::Keep(RequestContext& rc, const ServedRequest& request, TablesSnapshot& before) {
  const std::string stays = "The request " + request.path + " stays for the next run";
  RequestRecord record;
  // An earlier run wrote this request's messages: those go, not the new ones.
  const bool resumed = TakeResumable(request, &record);
  if (!resumed && !BeginRecord(rc, request, &record)) {
    Restore(ctx_.tables, before);
    ctx_.log.Error(stays);
    return false;
  }
  if (!SaveDefinitions()) {
    Restore(ctx_.tables, before);
    // A resumed record keeps its pending files and its journal entry, because the next run has to
    // send them.
    if (!resumed) {
      RemovePending(record);
      journal_.End(record.id);
    }
    ctx_.log.Error(stays);
    return false;
  }
  // The tables are not restored from here on: the definitions on disk already hold the request's
  // changes.
  if (const int err = journal_.Commit(record.id); err != 0) {
    // Saved, but not known to be: the next run serves it again.
    JournalFailed(err);
    ctx_.log.Error(stays);
    return false;
  }
  record.committed = true;
  // For a record begun in this run no earlier run can have done part of the work, so resumed also
  // decides whether Finish looks for it.
  if (!Finish(record, resumed) || !DisposeRequest(record)) {
    stuck_.push_back(record);
    return false;
  }
  return true;
}

// Each result is stored before they are combined, so a failed message does not hold back the files
// or the announcements, as chaining the calls with && would.
bool RequestKeeper::Finish(RequestRecord& record, bool rerun) {
  const bool published = PublishMessages(record);
  const bool sent = SendFiles(record, rerun);
  const bool announced = AnnounceAreas(record, rerun);
  return published && sent && announced;
}

bool RequestKeeper::PublishMessages(const RequestRecord& record) {
  bool ok = true;
  for (const PendingMessage& m : record.messages) {
    const int err = PublishPendingMsg(m.folder, m.pending_name);
    if (err == ENOENT) continue;  // given its number by an earlier run
    if (err != 0) {
      ctx_.log.Error("Cannot write netmail to " + m.folder + ": " + ErrorText(err));
      ctx_.NoteFailure("netmail to " + m.folder);
      ok = false;
      continue;
    }
    for (const LogNote& n : m.notes) ctx_.log.Info(n.text, n.level);
  }
  return ok;
}

// A delivery that fails is marked done as well and not tried again, so files never keep a record
// open. Example: a run queued file 0 and ended before marking it; the rerun finds it queued, skips
// DeliverResent, marks it and counts it once.
bool RequestKeeper::SendFiles(RequestRecord& record, bool rerun) {
  for (size_t i = 0; i < record.resent.size(); ++i) {
    if (record.resent_done[i]) continue;
    const ResentFile& f = record.resent[i];
    // Queued by the run that ended: sent, but not counted yet.
    const bool queued = rerun && ResentAlreadyQueued(ctx_, f);
    const bool sent = queued || DeliverResent(ctx_, f) == ResentOutcome::kSent;
    record.resent_done[i] = true;
    if (const int err = journal_.FileSent(record.id, static_cast<uint32_t>(i)); err != 0) {
      JournalFailed(err);
    }
    // Counted after the mark: a run that ends between the two loses the
    // count, never adds it twice.
    if (sent) CountResent(ctx_, f);
  }
  return true;
}

// With no announcement path set, the echoes are marked done without storing anything. If storing
// echo 1 of 0 to 2 fails, 0 and 2 are still marked, the result is false, and a repeat skips those
// two.
bool RequestKeeper::AnnounceAreas(RequestRecord& record, bool rerun) {
  const std::string& path = ctx_.settings().AnnounceData;
  bool ok = true;
  for (size_t i = 0; i < record.new_areas.size(); ++i) {
    if (record.areas_done[i]) continue;
    const NewAreaNote& a = record.new_areas[i];
    ctx_.log.Debug("Opening announces");
    if (!path.empty() && !(rerun && Announced(path, a))) {
      AnnounceRecord rec;
      rec.Kind = kAnnounceNewArea;
      rec.AreaTag = a.tag;
      rec.Origin = a.origin;
      if (!StoreAnnounce(path, rec, ctx_.log)) {
        ctx_.NoteFailure("announcement data " + path);
        ok = false;
        continue;
      }
    }
    record.areas_done[i] = true;
    if (const int err = journal_.AreaAnnounced(record.id, static_cast<uint32_t>(i)); err != 0) {
      JournalFailed(err);
    }
  }
  return ok;
}

// True means the request needs no more work: it was erased, marked received, already gone, or
// replaced by another message. False leaves the record open for a later run.
bool RequestKeeper::DisposeRequest(const RequestRecord& record) {
  const std::string& path = record.request;
  // Its answer, requests, files and announcements on disk before it goes.
  if (!MakeDurable(ctx_)) return false;
  std::string data;
  if (!ReadWholeFile(path, &data)) {
    // Gone already (erased by an earlier run).
    if (PathExists(path)) {
      ctx_.log.Error("Cannot read " + path + " to dispose of it");
      ctx_.NoteFailure("disposal of " + path);
      return false;
    }
  } else if (IdentityOf(data) != record.identity) {
    ctx_.log.Info("The request " + path + " is another message now, left as it is", 1);
  } else if (record.erase) {
    if (const int err = RemoveFile(path); err != 0) {
      ctx_.log.Error("Cannot erase " + path + ": " + ErrorText(err));
      ctx_.NoteFailure("removal of " + path);
      return false;
    }
  } else if (const int err = MarkReceived(path); err != 0) {
    ctx_.log.Error("Cannot mark " + path + " received: " + ErrorText(err));
    ctx_.NoteFailure("marking " + path + " received");
    return false;
  }
  // A failure here does not undo the disposal. The record stays open, and the next TakeUp goes
  // through it again as a rerun.
  if (const int err = journal_.End(record.id); err != 0) JournalFailed(err);
  return true;
}

// Deletes pending files that no kept record names, such as those of a run that ended after
// WritePending but before the journal record was begun. A folder that cannot be listed is skipped.
void RequestKeeper::RemoveOrphanPending() {
  const Settings& s = ctx_.settings();
  for (const std::string* folder : {&s.NetmailPath, &s.NetmailOutPath}) {
    if (folder->empty()) continue;
    std::vector<DirEntry> entries;
    if (ListDir(*folder, &entries) != 0) continue;
    for (const DirEntry& e : entries) {
      if (e.is_dir || !IsPendingName(e.name)) continue;
      bool owned = false;
      for (const auto* list : {&stuck_, &resumable_}) {
        for (const RequestRecord& r : *list) {
          // Ownership goes by file name alone, so a match in either folder is enough to keep the
          // file.
          for (const PendingMessage& m : r.messages) owned |= m.pending_name == e.name;
        }
      }
      if (owned) continue;
      const std::string path = FolderOf(*folder) + e.name;
      ctx_.log.Info("Removed unsent netmail " + path + " of a request served again", 1);
      RemoveFile(path);
    }
  }
}

}  // namespace corvel
