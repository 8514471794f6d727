// Outbound naming: Binkley-style flow files and busy flags, T-Mail and long
// file box names.
//
// Everything in the Binkley-style outbound is written in lower case (zone and
// point directories, flow files, busy flags), since Linux mailers look for
// those names only. T-Mail box names keep their upper-case form.
#ifndef CORVEL_FTN_OUTBOUND_H_
#define CORVEL_FTN_OUTBOUND_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "ftn/address.h"
#include "ftn/domain.h"
#include "platform/host.h"

namespace corvel {

// Where the outbound lives and how zones name its directories.
struct OutboundLayout {
  std::string Outbound;   // root of the Binkley-style outbound
  std::string FileBoxes;  // root of the T-Mail boxes
  std::string DefaultDomain;
  std::vector<DomainDef> Domains;
  uint16_t OwnZone = 0;  // zone of our main address; 0 = none
  // When a busy flag that exists may be taken over (platform/host.h).
  BusyFlagRule BusyRule;
};

// Name of the zone's directory below OUTBOUND: the domain's outbound name (or
// the domain name) in its configured case, with ".zzz" (lower-case hex) for a zone other than the
// domain's main zone. The domain of a zone is the first DOMAIN line listing it, else the default
// domain; a domain's main zone is the first zone of its line. OwnZone (the
// zone of our main address) is the default domain's main zone unless a DOMAIN
// line places it in another domain.
std::string ZoneOutboundDir(const OutboundLayout& layout, uint16_t zone);
// Logs (debug level) the outbound directory of every zone of our addresses
// and of the DOMAIN lines.
void LogZoneOutboundDirs(const OutboundLayout& layout, const std::vector<std::string>& addresses);

// Removes the dead busy flags of ours (their process is gone) in every
// zone and point directory below OUTBOUND, each with a log line, so that
// the mailer is not kept off a link until a run has a file for it. Flags of
// other programs stay, whatever their age.
void RemoveDeadBusyFlags(const OutboundLayout& layout, const Logger& log);

// Name of the flow file relative to the zone directory: "nnnnffff.hlo", or
// "nnnnffff.pnt/pppppppp.hlo" for a point; N is written as F.
std::string FlowFileName(const std::string& address, char flavour);
std::string FlowFileName(const FtnAddress& address, char flavour);

// "nnnnffff.bsy", or "nnnnffff.pnt/pppppppp.bsy" for a point.
std::string BusyFlagName(const std::string& address);
std::string BusyFlagName(const FtnAddress& address);

enum class BusyPost { kPosted, kBusy, kFailed };

// The names of one node in an outbound (defined by Outbound).
struct OutboundNames;
class File;
enum class FlowAppend { kDone, kOpenFailed, kWriteFailed };

// At most this many flags are kept by an OutboundBatch at a time; beyond
// that the oldest are given back.
constexpr size_t kMaxBatchFlags = 256;

// The outbound state of one run: the busy flag it holds and, while an
// OutboundBatch is open, the flags, flow files and directories the batch
// keeps. The destructor gives back every flag still held and closes the flow
// files. Two objects share nothing: a flag held by one is another program's
// flag to the other.
class Outbound {
 public:
  Outbound();
  ~Outbound();
  Outbound(const Outbound&) = delete;
  Outbound& operator=(const Outbound&) = delete;
  // other is left with nothing held. Not while a batch is open on either.
  Outbound(Outbound&& other);
  // Gives back what this one holds, then takes over other's state.
  Outbound& operator=(Outbound&& other);

  // OUTBOUND + zone directory + "/" + FlowFileName. Creates the zone
  // directory. The name is kept for the run: valid until the next
  // MakeFlowFilePath, or a call naming another layout or address.
  const std::string& MakeFlowFilePath(const OutboundLayout& layout, const std::string& address,
                                      char flavour);
  // The names of address in layout, made once for the run: a caller making
  // its flow file path and posting its flag passes them on instead of
  // having them looked up again. Valid until a call naming another layout or
  // a new address.
  OutboundNames& NamesOf(const OutboundLayout& layout, const std::string& address);
  const std::string& MakeFlowFilePath(OutboundNames& names, char flavour);
  // FILEBOXES + TMailBoxName + "/". Creates the directory.
  std::string MakeTMailBoxDir(const OutboundLayout& layout, const std::string& address,
                              char flavour);

  // Posts the node's busy flag and holds it until RemovePostedBSY. false
  // when the flag exists (the node is busy; not logged) or cannot be made
  // (logged). Only one flag is held at a time: posting another releases ours
  // first. Inside an OutboundBatch, a flag posted there is kept and posting
  // it again gives true.
  // A flag that is dead by layout.BusyRule (one of ours whose process is
  // gone, or one older than its max_age) is removed (logged) and taken.
  bool PostBinkBSY(const OutboundLayout& layout, const std::string& address,
                   const Logger& log = Logger());
  // As PostBinkBSY, telling a busy node from a flag that could not be made.
  BusyPost PostBusyFlag(const OutboundLayout& layout, const std::string& address,
                        const Logger& log = Logger());
  BusyPost PostBusyFlag(OutboundNames& names, const Logger& log = Logger());
  // Removes the flag we hold for address (never another program's flag) and
  // an empty point directory. Always true. Inside an OutboundBatch a flag the
  // batch keeps stays until the batch ends.
  bool RemovePostedBSY(const OutboundLayout& layout, const std::string& address);

  // Appends lines to a flow file with one write, so a mailer never sees half
  // of them; a write that fails part way is cut back to the old end of the
  // file. Inside an OutboundBatch the file stays open for the next lines.
  // *error receives the errno of a failure.
  FlowAppend AppendToFlowFile(const std::string& flow, const std::string& lines,
                              int* error = nullptr);
  // Closes f, a file just written into dir for the mailer (a TIC): inside an
  // OutboundBatch together with others (CloseBatch) where dir's file system
  // cannot fail a close, else at once. Gives close's errno.
  int CloseWritten(File& f, const std::string& dir);
  // Closes the flow files a batch keeps open, before one is rewritten.
  void CloseFlowFiles();

  // A path as a mailer started elsewhere reads it: absolute, with '/'.
  // Inside an OutboundBatch the working directory is asked for once.
  std::string MailerPath(const std::string& path);

 private:
  friend class OutboundBatch;
  struct State;
  // Closes the flow files and gives back every flag held.
  void GiveBack();
  std::unique_ptr<State> state_;
};

// A node's busy flag posted on an Outbound and, when posted, given back when
// the object ends.
class PostedBusyFlag {
 public:
  PostedBusyFlag(Outbound& outbound, const OutboundLayout& layout, const std::string& address,
                 const Logger& log)
      : outbound_(outbound),
        layout_(layout),
        address_(address),
        post_(outbound.PostBusyFlag(layout, address, log)) {}
  // With the names of address in layout, looked up by the caller.
  PostedBusyFlag(Outbound& outbound, const OutboundLayout& layout, const std::string& address,
                 OutboundNames& names, const Logger& log)
      : outbound_(outbound),
        layout_(layout),
        address_(address),
        post_(outbound.PostBusyFlag(names, log)) {}
  ~PostedBusyFlag() {
    if (held()) outbound_.RemovePostedBSY(layout_, address_);
  }
  PostedBusyFlag(const PostedBusyFlag&) = delete;
  PostedBusyFlag& operator=(const PostedBusyFlag&) = delete;
  bool held() const { return post_ == BusyPost::kPosted; }
  // The flag could not be made (logged): the node is not busy.
  bool failed() const { return post_ == BusyPost::kFailed; }

 private:
  Outbound& outbound_;
  const OutboundLayout& layout_;
  std::string address_;
  BusyPost post_;
};

// While one is open on an Outbound, the busy flags posted there are kept
// until it ends, so that a run sending file after file to the same links
// posts each flag once. Batches nest; the outermost one gives the flags back
// and closes the flow files when it ends. It must end before its Outbound.
class OutboundBatch {
 public:
  explicit OutboundBatch(Outbound& outbound);
  ~OutboundBatch();
  OutboundBatch(const OutboundBatch&) = delete;
  OutboundBatch& operator=(const OutboundBatch&) = delete;

 private:
  Outbound& outbound_;
};

// "zznnnfff.pp" (+ "H" for Hold): the T-Mail box directory name.
std::string TMailBoxName(const std::string& address, char flavour);
// "domain.zone.net.node.point.Flavour", a directory name below FILEBOXES.
std::string LongBoxName(const OutboundLayout& layout, const std::string& address, char flavour);

}  // namespace corvel

#endif  // CORVEL_FTN_OUTBOUND_H_
