// Placing an accepted file: the file base, the outbound store and a TIC for
// every downlink.
#include <algorithm>
#include <string>
#include <vector>

#include "config/delivery.h"
#include "config/killfile.h"
#include "config/settings.h"
#include "core/fileops.h"
#include "core/log.h"
#include "core/strutil.h"
#include "files/deliver.h"
#include "files/link_delivery.h"
#include "files/toss_echo.h"
#include "files/toss_run.h"
#include "ftn/address.h"
#include "ftn/outbound.h"
#include "platform/host.h"
#include "store/anndata.h"
#include "store/statdata.h"

namespace corvel {

namespace {

// Free space is checked only where the file system answers; a directory
// that does not exist yet is judged by its parent.
bool EnoughSpace(const std::string& dir, int32_t min_space) {
  if (min_space <= 0) return true;
  const std::string d = dir.empty() ? std::string(".") : StripTrailingSlash(dir);
  int64_t free = FreeSpace(d);
  if (free < 0) free = FreeSpace(ExtractDir(d));
  return free < 0 || free >= min_space;
}

// Within the toss's outbound batch the working directory is asked for once.
std::string AbsolutePath(Outbound& outbound, const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  return outbound.MailerPath(path);
}

// The journal record of a count, so that a replay makes it again.
void OweStat(TossFile& f, bool area, const std::string& key, StatEvent event, int64_t size) {
  JournalStat& st = f.owed.stats.emplace_back();
  st.area = area;
  st.key = key;
  st.event = event;
  st.size = size;
}

}  // namespace

void TossRun::ChooseShortName(TossFile& f) {
  const TicRecord& t = f.tic;
  if (IsValidShortName(t.File)) {
    f.short_name = t.File;
    return;
  }
  const std::string dir = AreaDirectory(*f.echo);
  const std::string files_path =
      settings().FilesPath.empty() ? std::string() : AddTrailingSlash(settings().FilesPath);
  // The clash check compares contents only when the file is the one named.
  const bool named = UpperCase(f.data_name) == UpperCase(t.File);
  f.short_name = MakeShortName(named ? f.DataPath() : t.File, dir.empty() ? files_path : dir,
                               settings().SuffixTranslations);
}

bool TossRun::KillIfListed(TossFile& f) {
  const TActionCollection& kill = ctx.tables.kill_list;
  std::string mask = kill.MaskOf(f.short_name);
  if (mask.empty() && !f.long_name.empty()) mask = kill.MaskOf(f.long_name);
  if (mask.empty()) return false;
  Log("Killed file " + f.data_name + " (matches the KillFile mask " + mask + ")", 0);
  // The file first: a TIC left behind kills it again in the next run.
  if (const int err = RemoveExact(f.DataPath()); err != 0) {
    Error("Cannot erase " + f.DataPath() + ", " + FileError{err}.TextWithReason());
    ctx.NoteFailure("erasing " + f.DataPath());
    return true;
  }
  if (const int err = RemoveExact(f.TicPath()); err != 0) {
    Error("Cannot erase " + f.TicPath() + ", " + FileError{err}.TextWithReason());
    ctx.NoteFailure("erasing " + f.TicPath());
  }
  return true;
}

void TossRun::PlaceFile(TossFile& f) {
  FileEcho& echo = *f.echo;
  const std::string dir = AreaDirectory(echo);
  const std::string files_path =
      settings().FilesPath.empty() ? std::string() : AddTrailingSlash(settings().FilesPath);
  f.source_path = f.DataPath();
  Debug("Finding file places");
  if (LogLevel() >= 3) {
    for (const FtnAddress& address : echo.Downlinks) Debug("Processing downlink " + address.Text());
  }
  const std::vector<FtnAddress>& links = echo.Downlinks;
  if (!std::equal(links.begin(), links.end(), link_nodes_.begin(), link_nodes_.end(),
                  [](const FtnAddress& a, const auto& known) { return a == known.first; })) {
    link_nodes_.clear();
    link_nodes_.reserve(links.size());
    for (const FtnAddress& address : links) {
      link_nodes_.emplace_back(address, NodeForLink(ctx.tables.nodes, address));
    }
  }
  f.link_nodes = link_nodes_;
  const bool store = !dir.empty();
  f.copy_path = files_path + f.short_name;
  f.base_name = f.short_name;
  f.long_out = f.long_name.empty() ? std::string() : SafeLongName(f.long_name);
  if (!f.long_out.empty() && !dir.empty() && EchoKeepsLongNames(echo, settings().LongFileNames)) {
    f.base_name = MakeLongName(f.long_name, f.DataPath(), dir);
  }

  // Both targets are checked before the file moves anywhere, so that a
  // refusal always leaves it in the inbound; a file that cannot be stored
  // keeps its TIC, whatever KILLBADTICKS says.
  if (store && !EnoughSpace(dir, settings().MinDiskSpace)) {
    Error("Cannot process this file, insufficient space in " + StripTrailingSlash(dir) + "!");
    RejectTic(f, "Insufficient disk space", true);
    return;
  }
  if (!EnoughSpace(files_path, settings().MinDiskSpace)) {
    Error("Cannot process this file, insufficient space in outbound!");
    RejectTic(f, "Insufficient disk space", true);
    return;
  }
  if (store && !StoreInBase(f)) return;
  bool short_links = false;
  bool long_links = false;
  LinksTaking(f, &short_links, &long_links);
  if (!short_links && !long_links) {
    Debug("No link gets " + f.data_name + ", no copy in the outbound");
    ++totals.Passthrough;  // counted as the copy it would have been
    // Nothing was placed from the inbound: its file goes with its TIC.
    if (f.phase == FilePhase::kInbound) {
      f.source_path.clear();
      f.copy_path.clear();
    }
  } else if (short_links) {
    if (!CopyToOutbound(f, files_path, f.short_name)) return;
    if (long_links) PlaceLongCopy(f, files_path);
  } else {
    if (!CopyToOutbound(f, files_path, f.long_out)) return;
    // A failed copy of a stored file sends the stored file, whose name may
    // be the short one.
    if (FileNameOf(f.copy_path) == f.long_out) f.long_copy_path = f.copy_path;
  }
  AfterPlacing(f);
}

bool TossRun::StoreInBase(TossFile& f) {
  const FileEcho& echo = *f.echo;
  const TicRecord& t = f.tic;
  const std::string dir = AreaDirectory(echo);
  Log("Storing file to filebase...", 1);
  const bool replaces =
      !t.Replaces.empty() && IsPlainName(t.Replaces) && (echo.Flags & kEchoReplaces) != 0;

  std::string target = dir + f.base_name;
  const bool copy = (echo.Flags & kEchoPassthrough) != 0;
  // Linked, not moved: the inbound file and its TIC stay until the links
  // have their TICs, so that a run that ends early leaves the next one all it
  // needs. The directory is made when the first try finds it missing.
  const bool received = f.source_path == f.DataPath();
  bool linked = false;
  int code = copy ? CopyFile(f.source_path, target) : LinkFile(f.source_path, target, &linked);
  if (code > 1 && !IsDirectory(dir)) {
    MakeDirs(StripTrailingSlash(dir));
    code = copy ? CopyFile(f.source_path, target) : LinkFile(f.source_path, target, &linked);
  }
  if (copy) {
    Debug("CopyFile( ) returned: " + HexStr(static_cast<uint32_t>(code)));
  } else {
    Debug("MoveFile( ) returned: " + HexStr(static_cast<uint32_t>(code)));
    if (code <= 1) {
      f.source_path = target;
      f.copy_path = target;
      f.phase = FilePhase::kBase;
    }
  }
  // CopyFile and MoveFile replace the target only when complete, so a failure
  // leaves whatever was stored under that name before.
  if (code > 1) {
    Error("Cannot move file " + f.data_name + " to " + dir + ", " +
          FileError::OfResult(code).Text());
    RejectTic(f, "Cannot move file to filebase!", true);
    return false;
  }
  // A file of that name in another case was replaced under its own
  // spelling: the lists name the file as it is on disk.
  if (const std::string on_disk = FileNameOf(ResolveCase(target));
      !on_disk.empty() && on_disk != f.base_name) {
    Debug("Stored as " + on_disk + ", the name the file base has");
    f.base_name = on_disk;
    target = dir + on_disk;
    if (!copy) f.source_path = f.copy_path = target;
  }
  // The files it replaces go only once it is stored.
  if (replaces) DeleteReplaced(dir, t.Replaces, f.base_name, settings());
  // A link to the received file has its date already.
  const bool dated = linked && received && f.file.date == static_cast<int64_t>(f.date_value);
  if (settings().PreserveDates && !dated) SetFileMTime(target, f.date_value);
  ++totals.Stored;

  if (settings().UpdateFilelist) {
    Debug("Updating files.bbs");
    TFileList& list = FileListFor(echo);
    uint16_t counter = 0;
    if ((echo.Flags & kEchoKeepCounter) != 0) {
      if (const FileListEntry* old = list.FindEntry(f.base_name)) counter = old->counter;
    }
    if (replaces) list.RemoveMatching(t.Replaces);
    const bool long_desc = !t.LDesc.empty() && (echo.Flags & kEchoShortDesc) == 0;
    JournalListEntry owed;
    owed.list_path = list.path();
    owed.tag = list.tag();
    owed.separator = list.separator();
    owed.sorted = list.sorted();
    owed.counters = settings().UseDownloadCounters;
    owed.name = f.base_name;
    owed.description = long_desc ? t.LDesc : t.Desc + "\r";
    owed.counter = counter;
    if (replaces) owed.replaces = t.Replaces;
    list.Insert(owed.name, owed.description, counter);
    f.owed.lists.push_back(std::move(owed));
  }
  if (settings().UpdateMagic && !t.Magic.empty() && (echo.Flags & kEchoMagic) != 0) {
    Debug("Updating magiclist");
    if (!magic_loaded_) {
      magic_ = LoadMagicList(settings().MagicFile, settings().MagicFormat);
      magic_loaded_ = true;
    }
    AddMagic(&magic_, t.Magic, AbsolutePath(ctx.outbound, target));
    StoreMagicList(&magic_, ctx.log);
  }
  const std::string semaphore = AreaSemaphore(echo);
  if (!semaphore.empty()) {
    Debug("Creating flag " + semaphore);
    File flag;
    flag.Open(semaphore, File::kWrite);
  }
  return true;
}

bool TossRun::CopyToOutbound(TossFile& f, const std::string& files_path, const std::string& name) {
  Log("Storing file to outbound, short name", 1);
  if (FileNameOf(f.copy_path) != name) f.copy_path = files_path + name;
  const uint32_t crc = f.file.ComputeCrc();
  std::string used;
  if (f.phase == FilePhase::kInbound) {
    // Linked as well: the inbound file goes only after the links' TICs.
    const int code = PlaceInOutbound(ctx, f.source_path, crc, f.copy_path, PlaceMode::kLink, &used);
    if (code > 1) {
      Error("Cannot move file " + f.source_path + " to " + f.copy_path + ", " +
            FileError::OfResult(code).Text());
      RejectTic(f, "Cannot move file to outbound", true);
      return false;
    }
    f.source_path = used;
    f.copy_path = used;
    f.phase = FilePhase::kOutbound;
  } else {
    // USEHARDLINKS: a second name of the stored file where one file system
    // holds both; removing it later never touches the stored file.
    const PlaceMode mode = settings().UseHardLinks ? PlaceMode::kLink : PlaceMode::kCopy;
    const int code =
        PlaceInOutbound(ctx, f.source_path, crc, f.copy_path, mode, &used, f.file.size);
    if (code > 1) {
      // The file is stored already: the links get the stored file itself
      // rather than nothing. No outbound copy was made, so none is counted.
      Error("Cannot copy file " + f.source_path + " to outbound, " +
            FileError::OfResult(code).Text());
      Log("Sending the stored file " + f.source_path + " to the links instead", 0);
      f.copy_path = f.source_path;
      return true;
    }
    f.copy_path = used;
  }
  f.file.kept = true;
  ++totals.Passthrough;
  return true;
}

void TossRun::AfterPlacing(TossFile& f) {
  const FileEcho& echo = *f.echo;
  const TicRecord& t = f.tic;
  const std::string tag = AreaTag(echo);
  const int64_t size = static_cast<int64_t>(f.file.size);
  Count(f, false, f.from, StatEvent::kIn, size);
  Count(f, true, tag, StatEvent::kIn, size);
  if ((echo.Flags & kEchoAnnounce) != 0) {
    Debug("Storing announce to base");
    AnnounceRecord rec;
    rec.Kind = kAnnounceFile;
    rec.FileName = f.base_name;  // the name it is stored and listed under
    rec.Desc = t.Desc;
    rec.AreaTag = tag;
    if (!IsPassthrough(echo) && (echo.Flags & kEchoMagic) != 0) rec.Magic = t.Magic;
    rec.Origin = NormalizeAddress(t.Origin);
    rec.Replaces = t.Replaces;
    rec.Size = static_cast<uint32_t>(f.file.size);
    rec.LongDesc = t.LDesc;
    StoreAnnounce(settings().AnnounceData, rec, ctx.log);
  }
  Debug("Processing downlinks");
  SendToDownlinks(f);

  // A link that got nothing (a full disk or unwritable outbound): the TIC
  // and the inbound file stay for the next run, which sends the file again.
  if (f.undelivered) {
    Error("Not every link got " + f.data_name + ", " + f.tic_name +
          " stays in the inbound for the next run");
    return;
  }
  // Until its list entry and counters are in the journal, the TIC and the
  // inbound file stay as well.
  if (!Journal(f)) return;
  RemoveExact(f.TicPath());
  const uint32_t crc = f.file.ComputeCrc();
  // The inbound file, unless it is itself where the file was placed.
  const std::string inbound = AbsolutePath(ctx.outbound, f.DataPath());
  if (inbound != AbsolutePath(ctx.outbound, f.source_path) &&
      inbound != AbsolutePath(ctx.outbound, f.copy_path)) {
    RemoveExact(f.DataPath());
  }
  if (f.add_dupe && dupes != nullptr) dupes->AddDupe(crc, NameCrc(f.data_name));
}

void TossRun::Count(TossFile& f, bool area, const std::string& key, StatEvent event, int64_t size) {
  if (area) {
    CountAreaStat(ctx.statistics, key, event, size);
  } else {
    CountNodeStat(ctx.statistics, key, event, size);
  }
  OweStat(f, area, key, event, size);
}

void TossRun::CountLink(TossFile& f, const FtnAddress& link, const std::string& text,
                        StatEvent event, int64_t size) {
  CountNodeStat(ctx.statistics, link, event, size);
  OweStat(f, false, text, event, size);
}

bool TossRun::Journal(TossFile& f) {
  if (f.owed.empty()) return true;
  const int err = ctx.journal.Append(f.owed);
  if (err == 0) return true;
  Error("Cannot write to " + ctx.journal.path() + ", " + FileError{err}.Text());
  ctx.NoteUnsaved(ctx.journal.path());
  return false;
}

const char* TossRun::SkipReason(const TossFile& f, const FtnAddress& address,
                                const std::vector<FtnAddress>& seen, const NodeDef& node) const {
  if (address == f.from_address) return "But the file came from this node!";
  if (NodeIsPassive(node)) return "Node is passive";
  if (node.Security < f.echo->ReceiveSecurity) return "Node haven't enough rights";
  if (std::binary_search(seen.begin(), seen.end(), address)) return "Node is in SEENBY or PATH";
  return nullptr;
}

NodeDef* TossRun::LinkNode(const TossFile& f, size_t i, const FtnAddress& address) {
  if (i < f.link_nodes.size() && f.link_nodes[i].first == address) return f.link_nodes[i].second;
  return NodeForLink(ctx.tables.nodes, address);
}

void TossRun::LinksTaking(const TossFile& f, bool* short_links, bool* long_links) {
  const std::vector<FtnAddress> seen = TicSeenAndPath(f.tic);
  const std::vector<FtnAddress>& links = f.echo->Downlinks;
  for (size_t i = 0; i < links.size(); ++i) {
    const FtnAddress& address = links[i];
    const NodeDef& node = *LinkNode(f, i, address);
    if (SkipReason(f, address, seen, node) != nullptr) continue;
    if (!f.long_out.empty() && NodeTakesLongNames(node, settings().LongFileNames)) {
      *long_links = true;
    } else {
      *short_links = true;
    }
  }
}

void TossRun::PlaceLongCopy(TossFile& f, const std::string& files_path) {
  const PlaceMode mode = settings().UseHardLinks ? PlaceMode::kLink : PlaceMode::kCopy;
  const std::string target = files_path + f.long_out;
  std::string used;
  const int code = PlaceInOutbound(ctx, f.source_path, f.file.ComputeCrc(), target, mode, &used);
  if (code > 1) {
    Error("Cannot copy file " + f.source_path + " to " + target + ", " +
          FileError::OfResult(code).Text());
    Log("Links with long names get " + f.short_name + " instead", 0);
    return;
  }
  f.long_copy_path = used;
}

void TossRun::SendToDownlinks(TossFile& f) {
  const FileEcho& echo = *f.echo;
  const std::vector<FtnAddress> links = echo.Downlinks;
  if (links != texts_of_) {
    link_texts_.clear();
    link_texts_.reserve(links.size());
    for (const FtnAddress& a : links) link_texts_.push_back(a.Text());
    texts_of_ = links;
  }
  const std::vector<std::string>& downlinks = link_texts_;
  const std::vector<FtnAddress> seen = TicSeenAndPath(f.tic);
  const std::string tag = AreaTag(echo);
  const int64_t size = static_cast<int64_t>(f.file.size);
  const std::string source = !f.copy_path.empty() ? f.copy_path : f.source_path;
  const TicRecord& t = f.tic;
  const bool debug = LogLevel() >= 3;
  SendCache& shared = send_;
  shared.NewFile();
  // Every field of out but From, To and Pw changes below only together with
  // a call of Changed().
  shared.tic_text.Trust();
  // Each link taken owes two counts: its own and the echo's (whose record
  // is looked up once, when the first link takes the file).
  AreaStat* area_stat = nullptr;
  f.owed.stats.reserve(f.owed.stats.size() + 2 * links.size());

  // One record serves link after link: what all links' TICs share is set
  // here once, what differs (From, To, Seenby, the last Path line, Pw,
  // UseLdesc, File) for each link. Delivery changes only TicPath of it
  // (and Delayed for a moment).
  TicRecord out = CopyTic(t);
  DropSenderLines(&out, static_cast<uint64_t>(size));
  // The Date passed on is the date the file was taken with: the TIC's as it
  // was read, else (with PRESERVEDATES) the file's own; a Date that reads
  // as no date is not passed on.
  const bool tic_dated = !t.Date.empty() && TicDateValue(t) != 0;
  out.Date = tic_dated || settings().PreserveDates ? TicDateField(f.date_value) : std::string();
  out.FullName = f.long_name;
  // One Path entry per sending address for the whole file: the TICs of one
  // file are written at one moment.
  out.PathLines.emplace_back();
  std::string path_from;
  bool path_made = false;
  // The Seenby lines stand as made for seen_from, cut to one domain when
  // seen_cut.
  std::string seen_from;
  bool seen_cut = false;
  bool seen_made = false;

  for (size_t i = 0; i < downlinks.size(); ++i) {
    const FtnAddress& link = links[i];
    const std::string& address = downlinks[i];
    if (debug) Debug("Processing downlink " + address);
    ++totals.Exported;
    NodeDef* node = LinkNode(f, i, link);
    if (const char* reason = SkipReason(f, link, seen, *node)) {
      if (debug) Debug(reason);
      continue;
    }
    CountLink(f, link, address, StatEvent::kOut, size);
    if (area_stat == nullptr) area_stat = &FindAreaStat(ctx.statistics, tag);
    CountStat(*area_stat, StatEvent::kOut, size);
    OweStat(f, true, tag, StatEvent::kOut, size);

    out.TicPath.clear();
    out.From = shared.FromFor(echo, *node, link);
    out.To = address;
    out.ToAddress = link;
    const bool cut = (echo.Flags & kEchoOwnDomain) != 0 || (node->Flags & kNodeDomainSeenBy) != 0;
    if (!seen_made || cut || seen_cut || seen_from != out.From) {
      out.SeenBy = t.SeenBy;
      out.SeenBy.reserve(out.SeenBy.size() + downlinks.size() + 1);
      out.SeenBy.push_back(out.From);
      out.SeenBy.insert(out.SeenBy.end(), downlinks.begin(), downlinks.end());
      if (cut) DropForeignSeenBy(&out, out.From, settings().Domains);
      seen_from = out.From;
      seen_cut = cut;
      seen_made = true;
      shared.tic_text.Changed();
    }
    if (!path_made || path_from != out.From) {
      path_from = out.From;
      path_made = true;
      const FtnAddress from_value = FtnAddress::Parse(out.From);
      out.FromAddress = from_value;
      out.PathLines.back() = MakePathEntry(from_value.point != 0 ? out.From : from_value.Text3D());
      shared.tic_text.Changed();
    }
    out.Pw = ExpandEnvVars(node->Password);
    const bool use_ldesc = (node->Flags & kNodeAdvancedTic) != 0;
    // A +J link gets the file and its TIC under the long name.
    const bool long_link =
        !f.long_copy_path.empty() && NodeTakesLongNames(*node, settings().LongFileNames);
    const std::string& file = long_link ? f.long_out : f.short_name;
    if (use_ldesc != out.UseLdesc || file != out.File) {
      out.UseLdesc = use_ldesc;
      out.File = file;
      shared.tic_text.Changed();
    }

    if (!DeliverToLink(ctx, &out, node, echo, long_link ? f.long_copy_path : source,
                       long_link ? f.long_out : f.short_name, f.long_name, shared)) {
      f.undelivered = true;
    }
  }
}

void TossRun::PassthroughWithoutDownlinks(TossFile& f) {
  Log("Found passthrough area without downlinks!", 1);
  if (settings().AutoUnlinkPassthrough) UnlinkPassthrough(ctx, f.echo, f.from);
  RemoveExact(f.TicPath());
  RemoveExact(f.DataPath());
}

TFileList& TossRun::FileListFor(const FileEcho& echo) {
  const std::string tag = AreaTag(echo);
  if (list_loaded_ && list_tag_ == tag) return list_;
  StoreFileList();
  list_ = TFileList();
  list_tag_ = tag;
  list_.Init(AreaDirectory(echo) + settings().FileList, (echo.Flags & kEchoSortList) != 0,
             settings().Separator, tag, settings().UseDownloadCounters);
  list_loaded_ = true;
  return list_;
}

void TossRun::StoreFileList() {
  if (!list_loaded_) return;
  Debug("Storing files.bbs");
  // Its entries stay owed in the run journal when this fails.
  if (list_.Store("", settings().FilelistFormat, ctx.log) != 0) ctx.NoteUnsaved(list_.path());
  list_loaded_ = false;
}

}  // namespace corvel
