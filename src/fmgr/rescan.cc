/*
 * Serves a link's wish for stored files in two stages. The commands check the link's rights, find
 * files through an echo's list or by name in the echo directories, and append a record for each
 * readable one to rc.resent. Delivery later starts from such a record alone: it looks up the link
 * and the echo anew, builds a TIC and hands file and TIC on, while a separate call does the
 * counting. The check for a waiting TIC compares area, link and CRC with the record, so these
 * three must stay as they were queued.
 */
#include "fmgr/rescan.h"

#include <cstdint>
#include <string>
#include <vector>

#include "config/areas.h"
#include "config/delivery.h"
#include "config/echoflags.h"
#include "config/nodes.h"
#include "config/settings.h"
#include "core/fileops.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strutil.h"
#include "files/deliver.h"
#include "files/filelist.h"
#include "files/link_delivery.h"
#include "fmgr/subscribe.h"
#include "ftn/address.h"
#include "ftn/tic.h"
#include "platform/host.h"
#include "store/statdata.h"

namespace corvel {

namespace {

void Log(const RequestContext& rc, const std::string& text, uint16_t level) {
  rc.log.Info(text, level);
}

// The text before the first CR; "" when there is none.
std::string FirstDescLine(const std::string& description) {
  const size_t cr = description.find('\r');
  return cr == std::string::npos ? std::string() : description.substr(0, cr);
}

// With no directory or no list name configured, Init is not called: loaded becomes false and the
// list comes back as constructed. dir and the list name are joined as they are, so dir has to end
// with a separator.
TFileList LoadFileList(const Settings& s, const FileEcho& echo, const std::string& dir,
                       bool* loaded) {
  TFileList list;
  *loaded = !dir.empty() && !s.FileList.empty() &&
            list.Init(dir + s.FileList, (echo.Flags & kEchoSortList) != 0, s.Separator,
                      AreaTag(echo), s.UseDownloadCounters);
  return list;
}

// One file of the base on its way to a link.
struct Resent {
  std::string path;  // in the echo's directory
  std::string name;  // as stored there
  std::string desc, ldesc;
  bool rescan = true;  // false: %RESEND
};

// Queues path for the link; it goes out, counted, once the request is kept
// (DeliverResent). False when the file could not be read.
bool SendToLink(RequestContext& rc, const std::string& address, const FileEcho& echo,
                const Resent& f) {
  DirEntry st;
  uint32_t crc = 0;
  // The CRC is taken over the whole file now and travels with the record: DeliverResent writes it
  // into the TIC, and QueuedTicIn later recognizes that TIC by it.
  const int err = WholeFileCrc32(f.path, &crc);
  if (err != 0 || !StatPath(f.path, &st)) {
    Log(rc, "ERROR! Cannot read " + f.path + ": " + ErrorText(err), 0);
    return false;
  }
  ResentFile r;
  // Has to be in the form NormalizeAddress gives, as both callers pass it: QueuedTicIn compares
  // this text with a normalized To address.
  r.link = address;
  r.area = AreaTag(echo);
  r.path = f.path;
  r.name = f.name;
  r.desc = f.desc;
  r.ldesc = f.ldesc;
  r.crc = crc;
  r.size = st.size;
  r.mtime = st.mtime;
  r.rescan = f.rescan;
  rc.resent.push_back(std::move(r));
  return true;
}

}  // namespace

// The checks go from the area to the link, its rights and the list; the first that fails decides
// the answer and the log line. Once the list is known to name files the result is kDone, even when
// the mask fits none of them or a file cannot be read: that file is logged and the rest still go.
RescanResult RescanArea(RequestContext& rc, const std::string& address, const std::string& tag,
                        const std::string& mask) {
  rc.log.Debug("RescanArea( " + address + ", " + tag + ", " + mask + " )");
  if (rc.run == nullptr) return RescanResult::kNoArea;
  RunContext& run = *rc.run;
  FileEcho* echo = run.tables.areas.Areas.FindArea(UpperCase(tag));
  if (echo == nullptr || (echo->Flags & kEchoPassthrough) != 0) {
    Log(rc, "Area " + tag + " not found or passthrough, can't rescan.", 1);
    return RescanResult::kNoArea;
  }
  const std::string a = NormalizeAddress(address);
  if (!IsDownlink(*echo, a)) {
    Log(rc, "Node " + a + " isn't linked to area " + tag + ", can't rescan.", 1);
    return RescanResult::kNotLinked;
  }
  NodeDef* node = run.tables.nodes.Find(a);
  // The node's security must reach the echo's: with ReceiveSecurity 3, a node with 1 is refused
  // and one with 3 passes.
  if (node == nullptr || (node->Flags & kNodeRescan) == 0 ||
      node->Security < echo->ReceiveSecurity || NodeIsPassive(*node)) {
    Log(rc, "Node " + a + " haven't enough rights, can't rescan.", 1);
    return RescanResult::kNoRights;
  }
  const std::string dir = AreaDirectory(*echo);
  bool loaded = false;
  const TFileList list = LoadFileList(run.settings(), *echo, dir, &loaded);
  // Raw entries are skipped again in the sending loop, so a list that holds nothing else counts as
  // empty.
  bool named = false;
  for (const FileListEntry& e : list.files()) named = named || !e.raw;
  if (!loaded || !named) {
    Log(rc, "Area " + tag + " is empty, can't rescan.", 1);
    return RescanResult::kEmpty;
  }
  std::string m = Trim(mask);
  if (m.empty()) m = "*.*";
  for (const FileListEntry& e : list.files()) {
    if (e.raw || !DosMaskMatch(e.name, m)) continue;
    // Names come from TICs of other systems: only files of this directory.
    if (!IsPlainName(e.name)) {
      Log(rc, "ERROR! Not a plain file name in " + list.path() + ": " + e.name, 0);
      continue;
    }
    // The list may spell a name in another case than the directory does, and the path needs the
    // stored spelling. When nothing is found the listed name is kept, so that SendToLink fails on
    // it and logs the path.
    const std::string stored = FindNameNoCase(dir, e.name);
    Resent f;
    f.name = stored.empty() ? e.name : stored;
    f.path = dir + f.name;
    f.desc = FirstDescLine(e.description);
    f.ldesc = e.description;
    SendToLink(rc, a, *echo, f);
  }
  Log(rc, "Area " + tag + " was successfully rescanned to " + a + ".", 1);
  return RescanResult::kDone;
}

// Wildcards are refused before the rights are looked at, so a link that may not resend gets
// kSyntaxError for *.zip too. After that the first permitted echo holding the name serves it; the
// link need not be a downlink of that echo.
ResendResult ResendFile(RequestContext& rc, const std::string& address, const std::string& name) {
  rc.log.Debug("ResendFile( " + address + ", " + name + " )");
  if (name.find_first_of("*?") != std::string::npos) {
    Log(rc, "Syntax error in %RESEND request: wildcards not allowed.", 1);
    return ResendResult::kSyntaxError;
  }
  if (rc.run == nullptr) return ResendResult::kNoRights;
  RunContext& run = *rc.run;
  const std::string a = NormalizeAddress(address);
  NodeDef* node = run.tables.nodes.Find(a);
  if (node == nullptr || (node->Flags & kNodeResend) == 0) {
    Log(rc, "Node " + address + " haven't enough rights, cannot resend.", 1);
    return ResendResult::kNoRights;
  }
  // A name with a drive or directory part is found in no directory. Only
  // echoes the link may receive are searched: a file of any other is "not
  // found", so that the answer tells nothing about it.
  const FileEcho* echo = nullptr;
  Resent f;
  f.rescan = false;
  const std::string groups = LinkGroups(*node, run.tables.nodes);
  if (!name.empty() && name.find_first_of(":\\/") == std::string::npos && IsPlainName(name)) {
    for (const FileEcho& e : run.tables.areas.Areas) {
      const std::string dir = AreaDirectory(e);
      if (dir.empty() || !MayReceive(e, *node, groups)) continue;
      const std::string stored = FindNameNoCase(dir, name);
      // A directory of that name does not end the search; the next echo is tried.
      if (stored.empty() || !IsRegularFile(dir + stored)) continue;
      echo = &e;
      f.name = stored;
      f.path = dir + stored;
      break;
    }
  }
  if (echo == nullptr) {
    Log(rc, "File " + name + " was not found, refusing.", 1);
    return ResendResult::kNotFound;
  }
  bool loaded = false;
  const TFileList list = LoadFileList(run.settings(), *echo, AreaDirectory(*echo), &loaded);
  // loaded is not consulted, since a file may lie in the directory without being listed; it then
  // goes with an empty description. A listed file gets its text in ldesc alone, and desc stays
  // empty.
  if (const FileListEntry* entry = list.FindEntry(f.name)) f.ldesc = entry->description;
  if (!SendToLink(rc, a, *echo, f)) return ResendResult::kNotFound;
  return ResendResult::kSent;
}

// kSent means handed on, not received: a file that cannot be placed in the outbound store goes to
// DelayFile and still gives kSent.
ResentOutcome DeliverResent(RunContext& run, const ResentFile& f) {
  const Settings& s = run.settings();
  NodeDef* node = run.tables.nodes.Find(f.link);
  const FileEcho* echo = run.tables.areas.Areas.FindArea(f.area);
  if (node == nullptr || echo == nullptr) {
    run.log.Info(
        "Not sending " + f.path + " to " + f.link + ": the link or echo " + f.area + " is gone", 1);
    return ResentOutcome::kDropped;
  }
  const FtnAddress link = FtnAddress::Parse(f.link);
  const std::string files_path =
      s.FilesPath.empty() ? std::string() : AddTrailingSlash(s.FilesPath);
  const std::string long_name = f.name;
  // A valid short name is kept, otherwise one is made: Long_File_Name.zip becomes LONG_FIL.ZIP.
  // The link's choice decides which one goes out, while FullName in the TIC has the long one in
  // both cases.
  const std::string short_name = IsValidShortName(long_name)
                                     ? long_name
                                     : MakeShortName(f.path, files_path, s.SuffixTranslations);
  const std::string out_name = NodeTakesLongNames(*node, s.LongFileNames) ? long_name : short_name;

  const std::string our = OurAddressFor(s, link);
  TicRecord t =
      NewTic("", AreaTag(*echo), AreaDescription(*echo), out_name, f.desc, "", "",
             TicFromFor(s, *echo, *node, link), f.link, our, Format("%08x", {f.crc}),
             ExpandEnvVars(node->Password), f.ldesc, (node->Flags & kNodeAdvancedTic) != 0);
  t.FullName = long_name;
  // The two commands differ when an AKA sends. With From 21:2/115.0 and our address 2:5020/1000.0,
  // a rescan puts 2:5020/1000.0 first and a resend puts 21:2/115.0.
  t.SeenBy = {f.rescan ? our : t.From, f.link};
  // A resend writes the path address with its point. A rescan leaves out a point of 0, so
  // 2:5020/1000.0 becomes 2:5020/1000.
  const bool path_4d = !f.rescan || t.FromAddress.point != 0;
  t.PathLines.push_back(MakePathEntry(path_4d ? t.From : t.FromAddress.Text3D()));
  if (s.PreserveDates) t.Date = IntToStr(f.mtime);

  std::string source = f.path;
  // For a box, source stays the file in the echo's directory and no copy is placed under
  // FilesPath.
  const bool box = !PersonalBoxDir(*node).empty() || BoxKindOf(*node, *echo) == BoxKind::kTMail;
  bool delivered = true;
  if (!box) {
    const std::string target = files_path + out_name;
    std::string used;
    const int r = PlaceInOutbound(run, f.path, f.crc, target, PlaceMode::kCopy, &used);
    if (r > kPlaceSameFile) {
      run.log.Error("Cannot send file " + target + " to " + f.link);
      DelayFile(run, f.path, out_name, long_name, &t, node);
      delivered = false;
    }
    source = used;
  }
  if (delivered) DeliverToLink(run, &t, node, *echo, source, out_name, long_name);
  return ResentOutcome::kSent;
}

// DeliverResent does not count, so this has to be called as well, once for each file. The bytes
// are the size read when the file was queued.
void CountResent(RunContext& run, const ResentFile& f) {
  const FtnAddress link = FtnAddress::Parse(f.link);
  CountNodeStat(run.statistics, link, StatEvent::kOut, static_cast<int64_t>(f.size));
  if (!run.journal.path().empty()) {
    // Kept across a run that ends early, as the toss keeps its counters.
    JournalUnit unit;
    unit.stats.push_back(
        JournalStat{false, link.Text(), StatEvent::kOut, static_cast<int64_t>(f.size)});
    if (const int err = run.journal.Append(unit); err != 0) {
      run.log.Error("Cannot write to " + run.journal.path() + ", " + FileError{err}.Text());
      run.NoteUnsaved(run.journal.path());
    }
  }
}

namespace {

// A TIC of dir that sends f to its link (area, addressee and CRC), or "".
std::string QueuedTicIn(const std::string& dir, const std::string& mask, const ResentFile& f) {
  std::vector<DirEntry> entries;
  if (dir.empty() || ListDir(dir, &entries) != 0) return "";
  const std::string crc = Format("%08x", {f.crc});
  for (const DirEntry& e : entries) {
    if (e.is_dir || !WildMatch(e.name, mask, false)) continue;
    TicRecord t;
    if (!ReadTic(dir + e.name, &t)) continue;
    // The digits are compared in one case because DeliverResent formats them in lower case, while
    // ReadTic gives them back in upper case.
    if (UpperCase(t.Area) == UpperCase(f.area) && NormalizeAddress(t.To) == f.link &&
        UpperCase(t.Crc) == UpperCase(crc)) {
      return dir + e.name;
    }
  }
  return "";
}

}  // namespace

bool ResentAlreadyQueued(RunContext& run, const ResentFile& f) {
  const Settings& s = run.settings();
  NodeDef* node = run.tables.nodes.Find(f.link);
  const FileEcho* echo = run.tables.areas.Areas.FindArea(f.area);
  if (node == nullptr || echo == nullptr) return false;
  const std::string mask = "*" + s.TicExtension;
  // Delayed, or in the link's box: the TIC is all there is.
  const std::string box = PersonalBoxDir(*node);
  const OutboundLayout layout = OutboundLayoutOf(s);
  const char flavour = FlavourOf(*node, *echo);
  std::vector<std::string> dirs = {box};
  if (!s.DelayedPath.empty()) dirs.push_back(AddTrailingSlash(s.DelayedPath));
  // A personal box goes before the delivery kind. With one, binkley is false and the search ends
  // after the box and the delayed directory, without a look at TICPath or the flow file.
  const bool binkley = box.empty() && BoxKindOf(*node, *echo) == BoxKind::kBinkley;
  if (box.empty() && !binkley) {
    dirs.push_back(run.outbound.MakeTMailBoxDir(layout, f.link, flavour));
  }
  for (const std::string& dir : dirs) {
    if (!QueuedTicIn(dir, mask, f).empty()) return true;
  }
  if (!binkley || s.TICPath.empty()) return false;
  const std::string tic = QueuedTicIn(AddTrailingSlash(s.TICPath), mask, f);
  if (tic.empty()) return false;
  // Written but not named by the flow file (the run ended in between): the
  // mailer would never send it.
  std::string flow;
  ReadWholeFile(run.outbound.MakeFlowFilePath(layout, f.link, flavour), &flow);
  if (flow.find(FileNameOf(tic)) != std::string::npos) return true;
  RemoveFile(tic);
  return false;
}

}  // namespace corvel
