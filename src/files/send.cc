#include "files/send.h"

#include <memory>
#include <string>
#include <vector>

#include "config/archivers.h"
#include "config/areas.h"
#include "config/delivery.h"
#include "config/echoflags.h"
#include "config/nodes.h"
#include "config/settings.h"
#include "core/fileops.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strutil.h"
#include "files/delayed.h"
#include "files/deliver.h"
#include "files/filelist.h"
#include "files/inbound.h"
#include "files/link_delivery.h"
#include "files/magic.h"
#include "files/pack.h"
#include "files/toss_run.h"
#include "ftn/address.h"
#include "ftn/outbound.h"
#include "ftn/tic.h"
#include "platform/host.h"
#include "store/anndata.h"
#include "store/dupebase.h"
#include "store/statdata.h"

namespace corvel {

namespace {

constexpr char kSendPrefix[] = "SEND: ";
constexpr char kDebugPrefix[] = "DEBUG: ";

// An absolute path comes back as it is, not normalized, so code that compares two paths normalizes
// them first. An empty path gives the current directory.
std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  return NormalizePath(AddTrailingSlash(CurrentDir()) + path);
}

// "-" stands for none; the rest is upper-cased.
std::string SwitchValue(const std::string& value) {
  return value == "-" ? std::string() : UpperCase(value);
}

// A text that starts with a line break gives an empty result, which counts as having no
// description.
std::string FirstLine(const std::string& text) {
  const size_t end = text.find_first_of("\r\n");
  return end == std::string::npos ? text : text.substr(0, end);
}

class SendRun {
 public:
  SendRun(RunContext& context, const SendOptions& options)
      : ctx(context), opt(options), s(context.settings()) {}

  void Log(const std::string& text, uint16_t level) const { ctx.log.Info(text, level); }
  void Error(const std::string& text) const { ctx.log.Error(text); }
  // A file this host could not read or store: the run ends with exit code 1.
  void Failed(const std::string& what) {
    ctx.NoteFailure(what);
    ++totals.Failed;
  }
  static void Debug(const std::string& text) { WriteLog(kDebugPrefix, text, 3, false); }

  // One file from step to step; true when it was hatched.
  bool SendFile(const std::string& path, FileEcho& echo);

  RunContext& ctx;
  const SendOptions& opt;
  const Settings& s;
  // Null when dupes are not checked, so test it before use.
  std::unique_ptr<DupeBase> dupes;
  std::string desc, ldesc;  // from -D
  std::string desc_list;    // the list of -F
  std::string magic, replaces;
  // Steers only the two debug messages about opening and closing; announcements are stored without
  // looking at it.
  bool announces_open = false;
  SendTotals totals;

 private:
  // The description of name from the list of -F; false when it has none.
  bool DescriptionFromList(const FileEcho& echo, const std::string& base_name,
                           const std::string& name, std::string* text, bool* own_list) const;
};

bool SendRun::DescriptionFromList(const FileEcho& echo, const std::string& base_name,
                                  const std::string& name, std::string* text,
                                  bool* own_list) const {
  // own_list tells the caller that the list read is the echo's own one, which then must not be
  // updated with its own text. It is set before the lookup, so it holds even when the result is
  // false. Both paths are made absolute and upper-cased, so another spelling of the same list is
  // still recognized.
  const std::string dir = AreaDirectory(echo);
  *own_list = !dir.empty() && !s.FileList.empty() &&
              UpperCase(AbsolutePath(NormalizePath(desc_list))) ==
                  UpperCase(AbsolutePath(dir + s.FileList));
  Log("Importing description from " + desc_list, 2);
  TFileList list;
  list.Init(desc_list, (echo.Flags & kEchoSortList) != 0, s.Separator, AreaTag(echo),
            s.UseDownloadCounters);
  // The name used in the filebase is tried first, then the name the file was given with, since the
  // list may hold either.
  const FileListEntry* entry = list.FindEntry(base_name);
  if (entry == nullptr) entry = list.FindEntry(name);
  // An entry without text counts as no entry, so the caller keeps what it has.
  if (entry == nullptr || entry->description.empty()) return false;
  *text = entry->description;
  return true;
}

bool SendRun::SendFile(const std::string& path, FileEcho& echo) {
  const std::string name = FileNameOf(path);
  const std::string tag = AreaTag(echo);
  const std::string dir = AreaDirectory(echo);
  const std::string files_path =
      s.FilesPath.empty() ? std::string() : AddTrailingSlash(s.FilesPath);
  std::string d = opt.DescIsFileList ? std::string() : desc;
  std::string ld = opt.DescIsFileList ? std::string() : ldesc;
  Log("", 1);

  DirEntry st;
  uint32_t crc = 0;
  const int read_error = WholeFileCrc32(path, &crc);
  if (read_error != 0 || !StatPath(path, &st)) {
    Error("Cannot read " + path + ": " + ErrorText(read_error));
    Failed("reading of " + path);
    return false;
  }
  const std::string short_name =
      IsValidShortName(name)
          ? name
          : MakeShortName(path, dir.empty() ? files_path : dir, s.SuffixTranslations);
  // The long name, for an echo or links with +J (LONGFILENAMES).
  const std::string long_out = IsValidShortName(name) ? std::string() : SafeLongName(name);
  const std::string base_name =
      !long_out.empty() && !dir.empty() && EchoKeepsLongNames(echo, s.LongFileNames)
          ? MakeLongName(name, path, dir)
          : short_name;

  bool add_dupe = false;
  if (dupes != nullptr && (echo.Flags & kEchoDupeCheck) != 0) {
    if (IsNoDupeName(name, s.NoDupeMasks)) {
      Debug("File is always-no-dupe, skipping");
    } else {
      dupes->SelectDupeArea(tag);
      dupes->TrimDupes(s.MaxDupes);
      if (dupes->IsDupe(crc, NameCrc(name))) {
        Log("Found duplicate file: " + name, 1);
        Log("Cannot make dupes, refusing...", 1);
        ++totals.Refused;
        return false;
      }
      add_dupe = true;
    }
  }
  if (st.size == 0) {
    Log("Cannot post zero-length file: " + name, 1);
    ++totals.Refused;
    return false;
  }
  const uint32_t date_value = static_cast<uint32_t>(st.mtime);
  const int64_t size = static_cast<int64_t>(st.size);
  Debug("Finding file places");

  const std::vector<FtnAddress> links = echo.Downlinks;
  std::vector<std::string> downlinks;
  downlinks.reserve(links.size());
  // Links that are not served through a T-Mail box get a copy in the
  // outbound store, also of a stored file: a later hatch of a file of that
  // name replaces the stored one while a flow file may still name it.
  bool needs_copy = false;
  for (const FtnAddress& a : links) {
    downlinks.push_back(a.Text());
    const NodeDef* node = NodeForLink(ctx.tables.nodes, a);
    if (BoxKindOf(*node, echo) != BoxKind::kTMail) needs_copy = true;
  }
  // Which links take the file under which name.
  bool short_links = false;
  bool long_links = false;
  for (const FtnAddress& address : links) {
    const NodeDef& node = *NodeForLink(ctx.tables.nodes, address);
    if (NodeIsPassive(node) || node.Security < echo.ReceiveSecurity) continue;
    if (!long_out.empty() && NodeTakesLongNames(node, s.LongFileNames)) {
      long_links = true;
    } else {
      short_links = true;
    }
  }
  std::string copy_path = files_path + short_name;

  bool update_list = !dir.empty();
  if (!opt.DescIsFileList && (echo.Flags & kEchoArchiveDesc) != 0 &&
      !IdentifyArchive(path, ctx.tables.archivers).empty()) {
    Log("Importing " + s.ArchiveDescriptor + " from " + path, 1);
    std::string text;
    if (ExtractDescriptor(ctx, path, &text) && !text.empty()) {
      ld = (echo.Flags & kEchoKeepEmpty) == 0 ? CutEmptyTail(text) : text;
    } else {
      Log("Cannot unpack " + s.ArchiveDescriptor + " from " + path + ", file not found.", 1);
    }
  }
  if (opt.DescIsFileList) {
    std::string text;
    bool own_list = false;
    if (DescriptionFromList(echo, base_name, name, &text, &own_list)) ld = text;
    if (own_list) update_list = false;
  }
  if (d.empty()) d = FirstLine(ld);

  if (!announces_open) {
    Debug("Opening announces");
    announces_open = true;
  }
  Log("Sending file: " + name + ", Size: " + IntToStr(size) + ", Area: " + tag, 0);
  Log("Magic: '" + magic + "', Replace: '" + replaces + "'", 1);
  const std::string echo_aka = AreaAka(echo);
  const std::string origin =
      IsNoAddress(echo_aka) ? NormalizeAddress(s.MainAddress) : NormalizeAddress(echo_aka);

  // The original stays where it is: the base and the links get copies.
  std::string source = path;
  std::string stored;
  bool source_is_stored = false;
  if (!dir.empty()) {
    Log("Storing file to filebase...", 1);
    MakeDirs(StripTrailingSlash(dir));
    const int code = CopyFile(path, dir + base_name);
    if (code > 1) {
      Error("Cannot copy file " + name + " to " + dir + ", " + FileError::OfResult(code).Text());
      Failed("copy of " + name + " to " + dir);
      return false;
    }
    // A file of that name in another case was replaced under its own
    // spelling: the lists name the file as it is on disk.
    const std::string on_disk = FileNameOf(ResolveCase(dir + base_name));
    const std::string listed = on_disk.empty() ? base_name : on_disk;
    const std::string target = dir + listed;
    stored = target;
    source_is_stored = code == 1 || UpperCase(AbsolutePath(NormalizePath(path))) ==
                                        UpperCase(AbsolutePath(NormalizePath(target)));
    // The files it replaces go only once it is stored.
    if (!replaces.empty() && (echo.Flags & kEchoReplaces) != 0) {
      DeleteReplaced(dir, replaces, listed, s);
    }
    if (s.PreserveDates) SetFileMTime(target, date_value);
    if ((echo.Flags & kEchoPassthrough) == 0) source = target;

    if (s.UpdateFilelist && update_list) {
      Debug("Updating files.bbs");
      TFileList list;
      list.Init(dir + s.FileList, (echo.Flags & kEchoSortList) != 0, s.Separator, tag,
                s.UseDownloadCounters);
      uint16_t counter = 0;
      if ((echo.Flags & kEchoKeepCounter) != 0) {
        if (const FileListEntry* old = list.FindEntry(listed)) counter = old->counter;
      }
      if (!replaces.empty() && (echo.Flags & kEchoReplaces) != 0) list.RemoveMatching(replaces);
      const bool long_desc = !ld.empty() && (echo.Flags & kEchoShortDesc) == 0;
      list.Insert(listed, long_desc ? ld : d + "\r", counter);
      Debug("Storing files.bbs");
      list.Store("", s.FilelistFormat, ctx.log);
    }
    if (s.UpdateMagic && !magic.empty() && (echo.Flags & kEchoMagic) != 0) {
      Debug("Updating magiclist");
      TMagicList list = LoadMagicList(s.MagicFile, s.MagicFormat);
      AddMagic(&list, magic, AbsolutePath(target));
      Debug("Storing magiclist");
      StoreMagicList(&list, ctx.log);
    }
  }
  if (needs_copy) {
    Log("Storing file to outbound, short name", 1);
    if (!short_links && !long_out.empty()) copy_path = files_path + long_out;
    // A second name of the stored file (USEHARDLINKS) where that can be;
    // the sysop's own file is always copied.
    const PlaceMode mode = s.UseHardLinks && source != path ? PlaceMode::kLink : PlaceMode::kCopy;
    std::string used;
    const int code = PlaceInOutbound(ctx, source, crc, copy_path, mode, &used);
    if (code > 1) {
      Error("Cannot move file to " + files_path + base_name + ", " +
            FileError::OfResult(code).Text());
      Failed("copy of " + name + " to the outbound");
      return false;
    }
    copy_path = used;
    source = used;
  }
  // Each link gets the file under the name its TIC gives: a copy in the
  // outbound store under the other name when the source has the one.
  // (Box links copy the original under the name they are given.)
  const auto named_copy = [&](const std::string& wanted) {
    if (FileNameOf(source) == wanted || source == path) return source;
    const PlaceMode mode = s.UseHardLinks ? PlaceMode::kLink : PlaceMode::kCopy;
    std::string used;
    const int code = PlaceInOutbound(ctx, source, crc, files_path + wanted, mode, &used);
    if (code > 1) {
      Error("Cannot copy file " + source + " to " + files_path + wanted + ", " +
            FileError::OfResult(code).Text());
      Failed("copy of " + name + " to the outbound");
      return std::string();
    }
    return used;
  };
  const std::string short_source = short_links ? named_copy(short_name) : source;
  if (short_links && short_source.empty()) return false;
  const std::string long_source = long_links ? named_copy(long_out) : std::string();

  // Counted, announced and remembered as a dupe only once it is placed.
  CountNodeStat(ctx.statistics, origin, StatEvent::kIn, size);
  CountAreaStat(ctx.statistics, tag, StatEvent::kIn, size);
  if ((echo.Flags & kEchoAnnounce) != 0) {
    Debug("Storing announce to base");
    AnnounceRecord rec;
    rec.Kind = kAnnounceFile;
    rec.FileName = name;
    rec.Desc = d;
    rec.AreaTag = tag;
    if (!IsPassthrough(echo) && (echo.Flags & kEchoMagic) != 0) rec.Magic = magic;
    rec.Origin = origin;
    rec.Replaces = replaces;
    rec.Size = static_cast<uint32_t>(size);
    rec.LongDesc = ld;
    StoreAnnounce(s.AnnounceData, rec, ctx.log);
  }
  if (add_dupe) dupes->AddDupe(crc, NameCrc(name));

  const std::string crc_text = Format("%08x", {crc});
  const std::string area_desc = AreaDescription(echo);
  // One Path entry per sending address: the TICs of one file are written
  // at one moment.
  std::string path_from, path_entry;
  FtnAddress from_value;  // path_from read
  int served = 0;
  bool all_served = true;
  for (size_t i = 0; i < downlinks.size(); ++i) {
    const FtnAddress& link = links[i];
    const std::string& address = downlinks[i];
    Debug("Processing downlink " + address);
    NodeDef* node = NodeForLink(ctx.tables.nodes, link);
    if (NodeIsPassive(*node) || node->Security < echo.ReceiveSecurity) continue;
    CountNodeStat(ctx.statistics, link, StatEvent::kOut, size);
    CountAreaStat(ctx.statistics, tag, StatEvent::kOut, size);

    TicRecord t = NewTic("", tag, area_desc, name, d, replaces, magic, origin, address, origin,
                         crc_text, ExpandEnvVars(node->Password), ld, true);
    t.From = TicFromFor(s, echo, *node, link);
    t.Origin = t.From;
    t.To = address;
    t.ToAddress = link;
    t.SeenBy.reserve(downlinks.size() + 1);
    t.SeenBy.push_back(t.From);
    t.SeenBy.insert(t.SeenBy.end(), downlinks.begin(), downlinks.end());
    if (path_entry.empty() || path_from != t.From) {
      path_from = t.From;
      from_value = FtnAddress::Parse(t.From);
      path_entry = MakePathEntry(from_value.Text3D());
    }
    t.FromAddress = from_value;
    t.PathLines.push_back(path_entry);
    t.UseLdesc = (node->Flags & kNodeAdvancedTic) != 0;
    if (s.PreserveDates && t.Date.empty()) t.Date = IntToStr(date_value);
    t.FullName = name;
    // A +J link gets the file and its TIC under the long name.
    const bool long_link = !long_source.empty() && NodeTakesLongNames(*node, s.LongFileNames);
    t.File = long_link ? long_out : short_name;
    if (!DeliverToLink(ctx, &t, node, echo, long_link ? long_source : short_source, t.File, name)) {
      all_served = false;
    }
    ++served;
  }
  totals.Links += served;

  // Never the file just stored, when the source was the stored file itself,
  // nor a source that a link got neither its TIC nor a delayed one of.
  if (opt.Erase && !all_served) Error("Not every link got " + path + ", it is not erased");
  if (opt.Erase && all_served && !source_is_stored &&
      (!stored.empty() || needs_copy || served > 0)) {
    Debug("Erasing " + path);
    const int err = CurrentEnv()->RemoveFile(path);
    if (err != 0) Error("Cannot erase " + path + ", " + FileError{err}.Text());
  }
  return true;
}

}  // namespace

std::vector<std::string> MatchSendFiles(const std::string& name) {
  const std::string path = NormalizePath(name);
  const std::string mask = FileNameOf(path);
  std::string dir = DirOf(path);
  std::vector<std::string> found;
  if (mask.empty() || mask == "." || mask == "..") return found;
  if (!dir.empty()) {
    const std::string real = ResolveCase(dir == "/" ? dir : StripTrailingSlash(dir));
    dir = AddTrailingSlash(real);
  }
  std::vector<DirEntry> entries;
  if (ListDir(dir, &entries) != 0) return found;
  const bool wild = mask.find_first_of("*?") != std::string::npos;
  if (!wild) {
    for (const DirEntry& e : entries) {
      if (e.name != mask) continue;
      if (e.is_regular && !e.is_dir) found.push_back(dir + e.name);
      return found;  // the exact name, or nothing when it is no plain file
    }
  }
  for (const DirEntry& e : entries) {
    if (e.is_regular && !e.is_dir && DosMaskMatch(e.name, mask)) found.push_back(dir + e.name);
  }
  return found;
}

int RunSend(RunContext& ctx, const SendOptions& options, SendTotals* totals) {
  ctx.log = ctx.log.WithPrefix(kSendPrefix);
  const Settings& s = ctx.settings();
  SendRun run(ctx, options);
  SendRun::Debug("Processing description");
  const std::string& description = options.Description;
  if (!(options.DescIsFileList && !description.empty() && description[0] == '@')) {
    if (!description.empty() && description[0] == '@') {
      const std::string file = description.substr(1);
      std::string text;
      if (!ReadDescriptionText(file, &text, ctx.log)) {
        run.Error("Cannot read description file " + file);
        return 1;
      }
      run.ldesc = text;
      run.desc = FirstLine(text);
    } else if (description != "-") {
      run.desc = description;
    }
  }
  run.desc_list =
      !description.empty() && description[0] == '@' ? description.substr(1) : s.FileList;
  run.magic = SwitchValue(options.Magic);
  run.replaces = SwitchValue(options.Replaces);
  // A Replaces naming another directory is not passed on.
  if (!run.replaces.empty() && !IsPlainName(run.replaces)) run.replaces.clear();
  const std::string area = UpperCase(options.Area);

  if (options.Name.empty() || area.empty()) {
    run.Error("Haven't all parameters to send file.");
    return 1;
  }
  const std::vector<std::string> files = MatchSendFiles(options.Name);
  if (files.empty()) {
    run.Error("File name must contain full path and name or mask.");
    return 1;
  }
  FileEcho* echo = ctx.tables.areas.Areas.FindArea(area);
  if (echo == nullptr) {
    run.Error("Cannot send to unexisting area. (" + area + ")");
    return 1;
  }
  if (s.MaxDupes > 0 && !options.NoDupeCheck) {
    SendRun::Debug("Loading dupebase");
    run.dupes = OpenDupeBase(s.DupeRecs, s.MaxDupes, ctx.log);
  }

  // Each link's busy flag is posted once for the whole run.
  OutboundBatch batch(ctx.outbound);
  for (const std::string& path : files) {
    if (StopRequested() != 0) break;  // after the file in hand, with its links
    ++run.totals.Matched;
    if (run.SendFile(path, *echo)) ++run.totals.Sent;
  }

  if (run.dupes != nullptr) {
    SendRun::Debug("Closing dupebase");
    CloseDupeBase(&run.dupes);
  }
  if (run.announces_open) SendRun::Debug("Closing announces");
  RetossDelayed(ctx);
  ArchiveNewFiles(ctx);
  if (totals != nullptr) *totals = run.totals;
  // Files refused by the echo's rules (dupes, empty files) are no failure;
  // a file this host could not read or store is noted in ctx.
  return 0;
}

}  // namespace corvel
