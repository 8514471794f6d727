// Outbound packing: the TICs (and, with PACKTYPE ALL, the files) queued for
// a link go into archive bundles made by the link's archiver, in its
// personal box, its T-Mail and long file boxes and its Binkley flow files.
//
// A link is packed only while we hold its busy flag; a link whose flag
// another program holds is skipped until the next run. A flow file is
// rewritten into a fresh file beside it and renamed over the old one only
// when every pack succeeded; the TICs packed from it are deleted only then,
// so a failure leaves the flow file, the TICs and the files as they were.
// An archiver that reports success without writing its bundle has failed.
// A bundle never gets two members of one name: the second goes into the
// next bundle of the mask, or stays unpacked when there is none. Archivers
// run without a shell, in the directory of the files they pack, with each
// name as one argument.
#ifndef CORVEL_FILES_PACK_H_
#define CORVEL_FILES_PACK_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/archivers.h"
#include "config/areas.h"
#include "config/nodes.h"
#include "files/bundle_members.h"
#include "ftn/outbound.h"
#include "store/run_context.h"
#include "store/serial.h"

namespace corvel {

struct Settings;

// The configuration values packing reads. Relative directories count from
// the current directory.
struct PackSettings {
  std::string MainAddress;
  OutboundLayout Layout;  // flow files, busy flags and file boxes
  std::string TICPath, FilesPath;
  std::string TicMask = "*.tic";
  std::string MsgIdSeq;  // the sequence file of the serials (scratch folders)
  bool CaseSensitive = false;
  bool QuietExternal = false;
};

PackSettings PackSettingsFrom(const Settings& settings);

struct PackCounters {
  int links_packed = 0;
  int links_busy = 0;
  int archiver_runs = 0;
  int failures = 0;                       // box or flow file packs that failed
  std::vector<std::string> failed_links;  // their links' addresses, each once
  bool stopped = false;                   // a stop request left links for the next run
};

class Packer {
 public:
  // outbound is the run's: the links' busy flags are posted there, and the
  // flow files its batch keeps open are closed before one is rewritten.
  // serials (the run's) name the folders where a bundle's member is
  // extracted for a comparison; without them the packer keeps its own.
  Packer(const PackSettings& settings, const TAreasCollection& areas,
         const std::vector<ArchiverDef>& archivers, Outbound& outbound, const Logger& log,
         SerialState* serials = nullptr);

  // Packs for every link in table order; a stop request ends it between
  // two links.
  void ArchiveNewFiles(const NodeTable& nodes);
  // Packs for one link; false when it was skipped (passive, no packing, no
  // archiver, nothing queued, busy).
  bool ProcessNode(const NodeDef& node);
  // The steps for one box or flow file of node, without the busy flag
  // (ProcessNode holds it). false when a pack failed.
  bool ProcessBox(const NodeDef& node, const std::string& dir);
  bool ProcessBink(const NodeDef& node, const std::string& flow);

  const PackCounters& counters() const { return counters_; }

 private:
  bool SetLink(const NodeDef& node);
  bool HasWork(const NodeDef& node);
  std::string Absolute(const std::string& dir) const;  // with one trailing '/'
  std::string BundlePath() const;
  void NextBundleIfFull();
  void AddBundle();
  // Starts the bundles of the box or flow file in dir.
  void StartBundles(const std::string& dir);
  // The lists below leave in *left what no bundle of the link could take.
  bool PackAll(std::vector<std::string>* files, std::vector<std::string>* tics,
               std::vector<std::string>* left);
  bool PackFiles(std::vector<std::string>* files, std::vector<std::string>* left);
  bool PackTicks(std::vector<std::string>* tics, std::vector<std::string>* left);
  // Archives paths into the current bundle; a path whose name the bundle
  // holds already (with other contents) goes into the next one. Packed
  // paths are added to packed_ when delete_after.
  bool ArchivePaths(const std::vector<std::string>& paths, bool delete_after,
                    std::vector<std::string>* left);
  // Archives paths into the current bundle, one run per directory (in the
  // order the directories first appear).
  bool ArchiveInto(const std::vector<std::string>& paths, bool delete_after);
  // The extension after ext_ that is not full; false when the mask has no
  // other before first comes round again.
  bool NextBundle(const std::string& first);
  bool CallArchiver(const std::string& dir, const std::vector<std::string>& names,
                    bool delete_after);
  // Deletes what was packed (TICs, box files): the one place where queued
  // items go once their bundle and flow file are in place.
  void DeletePacked();
  void Error(const std::string& text) const;
  void Failed();

  PackSettings settings_;
  const TAreasCollection& areas_;
  const std::vector<ArchiverDef>& archivers_;
  Outbound& outbound_;
  Logger log_;
  SerialState own_serials_;
  SerialState* serials_;
  std::string home_;
  std::vector<std::string> area_dirs_;  // absolute, upper case, with '/'
  PackCounters counters_;

  // The link being packed.
  std::string default_mask_;  // DEFAULT's PACKEXTENSION
  std::string address_, archiver_, command_, base_, mask_;
  int64_t max_bundle_ = 0;
  uint16_t pack_type_ = kPackNone;
  std::unique_ptr<BundleMembers> members_;
  // The bundle being filled and, for a flow file, the bundles it names;
  // what was packed and goes once the box or flow file is done.
  std::string bundle_dir_;  // with '/'
  std::string ext_;
  std::vector<std::string> bundles_;
  std::vector<std::string> packed_;
  // A TIC's file (by path), and the extension of the bundle each packed path
  // went into ("" for one left unpacked): a TIC never goes into a bundle
  // that holds another file of its file's name.
  std::map<std::string, std::string> tic_file_;
  std::map<std::string, std::string> bundle_of_;
};

// ArchiveNewFiles for the run: every link of nodes, in table order.
PackCounters ArchiveNewFiles(const PackSettings& settings, const NodeTable& nodes,
                             const TAreasCollection& areas,
                             const std::vector<ArchiverDef>& archivers, Outbound& outbound,
                             const Logger& log);
// The same with the run's tables, outbound, serials and log; a link whose
// packing failed is noted with ctx.NoteFailure.
PackCounters ArchiveNewFiles(RunContext& ctx);

}  // namespace corvel

#endif  // CORVEL_FILES_PACK_H_
