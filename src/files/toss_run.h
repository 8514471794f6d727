// The working state of one toss, shared by its steps: reading and checking a
// TIC (toss_tic.cc), placing its file (toss_place.cc) and the run around
// them (toss.cc).
#ifndef CORVEL_FILES_TOSS_RUN_H_
#define CORVEL_FILES_TOSS_RUN_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/areas.h"
#include "config/echoflags.h"
#include "config/nodes.h"
#include "files/filelist.h"
#include "files/inbound.h"
#include "files/magic.h"
#include "files/send_cache.h"
#include "files/toss.h"
#include "ftn/tic.h"
#include "platform/host.h"
#include "store/dupebase.h"
#include "store/journal.h"
#include "store/run_context.h"
#include "store/statdata.h"

namespace corvel {

// The received data file while it is tossed.
struct ReceivedFile {
  std::string path;   // inbound directory + the name as found on disk
  int64_t date = 0;   // modification time, seconds since 1970 (UTC)
  uint64_t size = 0;  // bytes
  bool read_only = false;
  bool kept = false;  // a copy was placed in the outbound store

  // False when path names no regular file.
  bool Open(const std::string& file_path);
  // As Open, with the entry of file_path taken just before.
  bool Take(const std::string& file_path, const DirEntry& e);
  // The CRC-32 of the contents, computed on first use.
  uint32_t ComputeCrc();
  bool HasCrc() const { return has_crc_; }

 private:
  uint32_t crc_ = 0;
  bool has_crc_ = false;
};

// Where the data file is at the moment.
enum class FilePhase { kInbound, kBase, kOutbound };

// The values of the TIC being tossed.
struct TossFile {
  std::string dir;            // its inbound directory, with '/'
  std::string tic_name;       // as found on disk
  std::string received_name;  // the name it arrived under, before the sort
  uint64_t tic_ino = 0;       // as the listing gave it; 0: unknown
  TicRecord tic;
  std::string from, to;     // normalised
  FtnAddress from_address;  // from, read once
  std::string data_name;    // as found on disk; "" when there is none
  std::string long_name;    // "" for a valid short name without FullName
  std::string short_name;   // the name in the file base and the outbound store
  std::string source_path;
  std::string copy_path;
  std::string base_name;
  std::string long_out;        // the long name as a file of ours; "" for none
  std::string long_copy_path;  // the outbound copy under long_out, for +J links
  uint32_t date_value = 0;     // seconds since 1970 (UTC)
  FilePhase phase = FilePhase::kInbound;
  ReceivedFile file;
  bool has_file = false;
  bool add_dupe = false;  // passed the dupe check: remember it afterwards
  NodeDef* node = nullptr;
  FileEcho* echo = nullptr;
  JournalUnit owed;          // its list entry and counters, for the run journal
  bool undelivered = false;  // a link got neither the file nor a delayed TIC
  // The node of each downlink of the echo as first looked up, by address.
  std::vector<std::pair<FtnAddress, NodeDef*>> link_nodes;

  std::string TicPath() const { return dir + tic_name; }
  std::string DataPath() const { return dir + data_name; }
};

class TossRun {
 public:
  TossRun(RunContext& context, const TossOptions& options)
      : ctx(context), opt(options), send_(context.settings()) {}

  // Logging through ctx.log (the "TOSS: " prefix while tossing).
  void Log(const std::string& text, uint16_t level) const;
  void Error(const std::string& text) const;  // level 0, "ERROR! " in front
  static void Debug(const std::string& text);

  // One TIC of an inbound directory, from reading to its end state.
  // ino: the inode number the inbound's listing gave (0: unknown).
  void ProcessTic(const std::string& dir, const std::string& name, uint64_t ino = 0);

  // The steps of ProcessTic; each is false (or, for IsDuplicate, true) when
  // the TIC has reached its end state.
  bool ReadIncoming(TossFile& f);      // the TIC and its data file
  bool CheckSender(TossFile& f);       // addressee, file, link, password, CRC, size
  bool FindOrCreateEcho(TossFile& f);  // the echo, created for links with +A
  bool IsDuplicate(TossFile& f);       // handled as a duplicate
  bool CheckPosting(TossFile& f);      // uplink and posting rights
  // The name of the file in the base and the outbound store.
  void ChooseShortName(TossFile& f);
  // True when a name of the file matches the kill file: the file and its
  // TIC are erased, nothing is stored or sent.
  bool KillIfListed(TossFile& f);
  // The description from the archive (+M); empty lines at the end cut.
  void ImportDescription(TossFile& f);

  // The refusal of a TIC: deleted (KILLBADTICKS) or moved into BADTICKS with
  // a line in its bad-file table; the data file stays where it is.
  void RejectTic(TossFile& f, const std::string& reason, bool always_keep = false);

  // Placing an accepted file: file base, outbound store, downlinks.
  void PlaceFile(TossFile& f);
  // An echo with neither directory nor downlinks.
  void PassthroughWithoutDownlinks(TossFile& f);

  // The file list of the echo, loaded once for consecutive files of it.
  TFileList& FileListFor(const FileEcho& echo);
  void StoreFileList();

  // One file counted for an echo (area) or a link, in the statistics and
  // in what the file owes to them.
  void Count(TossFile& f, bool area, const std::string& key, StatEvent event, int64_t size);
  // Count for the link at link, whose canonical text is text.
  void CountLink(TossFile& f, const FtnAddress& link, const std::string& text, StatEvent event,
                 int64_t size);
  // Appends what the file owes to the run journal; false (logged, noted as
  // not saved) when that failed.
  bool Journal(TossFile& f);

  RunContext& ctx;
  const Settings& settings() const { return ctx.tables.settings; }
  TossOptions opt;
  TossTotals totals;
  std::unique_ptr<DupeBase> dupes;
  // The texts the TIC sort read, taken out as their TICs are read.
  SortedTics sorted_tics;

 private:
  // Why the link at address gets nothing of f (the debug line), or nullptr
  // when it gets the file; seen is TicSeenAndPath of f's TIC.
  const char* SkipReason(const TossFile& f, const FtnAddress& address,
                         const std::vector<FtnAddress>& seen, const NodeDef& node) const;
  // Whether any downlink of the echo gets the file under its short name,
  // and whether any gets it under its long name (+J).
  void LinksTaking(const TossFile& f, bool* short_links, bool* long_links);
  // NodeForLink of the echo's i-th downlink, from f.link_nodes when it holds
  // that address there.
  NodeDef* LinkNode(const TossFile& f, size_t i, const FtnAddress& address);
  // The outbound copy under the long name beside the short one; on failure
  // (logged) the +J links get the short one.
  void PlaceLongCopy(TossFile& f, const std::string& files_path);
  // True when the TIC's file may still come: ORPHANGRACE is set and the
  // TIC is younger than that.
  bool WaitsForItsFile(const TossFile& f) const;
  bool StoreInBase(TossFile& f);
  // The outbound copy under name; the target is CopyPath when that has the
  // name, else FILESPATH + name.
  bool CopyToOutbound(TossFile& f, const std::string& files_path, const std::string& name);
  void AfterPlacing(TossFile& f);
  void SendToDownlinks(TossFile& f);
  // A duplicate: its file and TIC go into DUPEDIR, with a bad-file line.
  void MoveIntoDupeDir(TossFile& f);
  // Moves a TIC into dir under its own name, or a fresh one when that is
  // taken there. *kept_as receives the name; false (logged) on failure.
  bool MoveAside(const std::string& tic_path, const std::string& dir, std::string* kept_as) const;

  bool list_loaded_ = false;
  TFileList list_;
  std::string list_tag_;
  bool magic_loaded_ = false;
  TMagicList magic_;
  bool bad_tables_tidied_ = false;
  // The texts of the last downlink list sent to, for the files of one echo
  // in a row.
  std::vector<FtnAddress> texts_of_;
  std::vector<std::string> link_texts_;
  // The nodes of the last downlink list looked up, for the run: the toss
  // only adds node records, and a record stays where it is.
  std::vector<std::pair<FtnAddress, NodeDef*>> link_nodes_;
  // What the links of a file share, made anew for each file in buffers kept
  // for the run.
  SendCache send_;
};

// A long description with its run of empty lines at the end cut to one line
// end.
std::string CutEmptyTail(std::string ldesc);

// name when dir holds no entry of that name (without regard to case), else
// the first free name + "." + 1, 2, ...
std::string FreeNameIn(const std::string& dir, const std::string& name);

// Deletes exactly path (never another entry found without regard to case).
int RemoveExact(const std::string& path);
bool ExistsExact(const std::string& path);

}  // namespace corvel

#endif  // CORVEL_FILES_TOSS_RUN_H_
