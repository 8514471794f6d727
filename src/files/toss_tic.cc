// Reading one TIC and the checks it must pass before its file is placed.
#include <string>

#include "config/archivers.h"
#include "config/settings.h"
#include "core/fileops.h"
#include "core/log.h"
#include "core/strutil.h"
#include "files/badtable.h"
#include "files/deliver.h"
#include "files/inbound.h"
#include "files/toss_echo.h"
#include "files/toss_run.h"
#include "ftn/address.h"
#include "platform/host.h"
#include "store/anndata.h"
#include "store/serial.h"
#include "store/statdata.h"

namespace corvel {

namespace {

constexpr char kFancyCorner = '\xC0';  // cp866 box corner

// The actual name of the data file value names in dir: exactly as written
// when that exists, else found without regard to case. Never the TIC itself.
// *entry receives the file's entry when it was found as written (its name
// is "" otherwise).
std::string FindDataName(const std::string& dir, const std::string& value,
                         const std::string& tic_name, DirEntry* entry) {
  // ReadIncoming passes one entry for both of its lookups and reads a filled name as "found as
  // written", so nothing from an earlier lookup may be left in it.
  entry->name.clear();
  const std::string name = TicNamePart(value);
  // The value comes out of the TIC and is joined to dir below, so anything that is not a plain
  // file name ends the lookup first.
  if (name.empty() || !IsPlainName(name)) return "";
  std::string found;
  if (CurrentEnv()->Stat(dir + name, entry)) {
    found = name;
  } else {
    entry->name.clear();
    found = FindNameNoCase(dir, name);
  }
  // A TIC that names itself would otherwise be opened, and later moved or deleted, as its own data
  // file.
  if (UpperCase(found) == UpperCase(tic_name)) {
    entry->name.clear();
    return "";
  }
  return found;
}

}  // namespace

std::string CutEmptyTail(std::string ldesc) {
  // Lines end in '\r' here. One goes as long as two stand at the end, so "text\r\r\r" becomes
  // "text\r", while "text" and an empty string come back unchanged.
  while (ldesc.size() >= 2 && ldesc[ldesc.size() - 1] == '\r' && ldesc[ldesc.size() - 2] == '\r') {
    ldesc.pop_back();
  }
  return ldesc;
}

// Each step leans on the one before: CheckSender sets f.node, which FindOrCreateEcho needs, and
// that sets f.echo for IsDuplicate and all that follows. A step that stops the run has already
// dealt with the TIC, so nothing is left to do here but return.
void TossRun::ProcessTic(const std::string& dir, const std::string& name, uint64_t ino) {
  TossFile f;
  f.dir = dir;
  f.tic_name = name;
  f.tic_ino = ino;
  if (!ReadIncoming(f) || !CheckSender(f) || !FindOrCreateEcho(f) || IsDuplicate(f)) return;
  const TicRecord& t = f.tic;
  // A Date that cannot be read says nothing: the file keeps its own date.
  const uint32_t tic_date = t.Date.empty() ? 0 : TicDateValue(t);
  // f.file is open by now, since CheckSender lets no TIC without a file through. The cast to 32
  // bits holds dates from 1970 into 2106.
  f.date_value = tic_date != 0 ? tic_date : static_cast<uint32_t>(f.file.date);

  // Tidied once a run: a line this run adds tidies its table as well.
  if (!bad_tables_tidied_) {
    UpdateBadFileTable(AddTrailingSlash(settings().BadTicks) + kBadFileTableName, "", "", "",
                       settings().UseFancyChars);
    if (!settings().DupeDir.empty()) {
      UpdateBadFileTable(AddTrailingSlash(settings().DupeDir) + kBadFileTableName, "", "", "",
                         settings().UseFancyChars);
    }
    bad_tables_tidied_ = true;
  }
  Debug("Beginning process...");
  Log("Area: " + AreaTag(*f.echo) + "; File: " + f.data_name + "; Size: " + IntToStr(f.file.size) +
          " bytes.",
      0);
  // Asked after the duplicate check, so a duplicate from a node without posting rights is counted
  // as a duplicate and not refused.
  if (!CheckPosting(f)) return;
  ChooseShortName(f);
  // Before the description import, so that no archive is unpacked for a file that is about to be
  // erased.
  if (KillIfListed(f)) return;
  ImportDescription(f);

  if (AreaDirectory(*f.echo).empty() && f.echo->Downlinks.empty()) {
    PassthroughWithoutDownlinks(f);
  } else {
    PlaceFile(f);
  }
}

bool TossRun::ReadIncoming(TossFile& f) {
  TicRecord& t = f.tic;
  std::string damage;
  // The text the sort read, when this is still that file.
  const auto sorted = sorted_tics.find(f.TicPath());
  // The path alone is not enough, as another file may have taken that name since the sort. The
  // inode numbers must agree, and an unknown one (0) matches nothing.
  const bool known =
      sorted != sorted_tics.end() && f.tic_ino != 0 && sorted->second.ino == f.tic_ino;
  const bool read = known && sorted->second.has_text
                        ? ParseTicText(f.TicPath(), sorted->second.text, &t, &damage)
                        : ReadTic(f.TicPath(), &t, &damage);
  f.received_name = known ? sorted->second.received : f.tic_name;
  // Dropped even when it did not match, so its text cannot be used for a later TIC of this path.
  // It has to come after the last use of the iterator, which the erase makes invalid.
  if (sorted != sorted_tics.end()) sorted_tics.erase(sorted);
  if (!read) {
    // No damage text means the TIC could not be opened at all: it stays where it is and is not
    // counted as bad.
    if (damage.empty()) {
      Error("Cannot open " + f.tic_name + "!");
      return false;
    }
    // Kept in BADTICKS whatever KILLBADTICKS says: its file stays behind.
    Log("Damaged TIC " + f.tic_name + ": " + damage + ".", 0);
    // Throws away fields read before the damage, so that RejectTic does not put a half-read file
    // name into the bad-file table.
    t = TicRecord{};
    RejectTic(f, "Damaged TIC", true);
    return false;
  }
  ++totals.Files;
  f.from_address = t.FromAddress;
  f.from = t.FromAddress.Text();
  f.to = t.ToAddress.IsZero() ? OurAddressFor(settings(), f.from_address) : t.ToAddress.Text();
  Log("", 0);
  Log(f.tic_name + " from " + f.from + " to " + f.to, 0);
  const std::string corner = settings().UseFancyChars ? std::string(1, kFancyCorner) : "+";
  Log(corner + "[" + t.Created + "]", 1);

  DirEntry entry;
  if (!t.File.empty()) f.data_name = FindDataName(f.dir, t.File, f.tic_name, &entry);
  // FullName is tried only when the name in File led to nothing on disk.
  if (f.data_name.empty() && !t.FullName.empty()) {
    f.data_name = FindDataName(f.dir, t.FullName, f.tic_name, &entry);
  }
  if (!t.FullName.empty()) {
    f.long_name = t.FullName;
  } else if (!f.data_name.empty() && !IsValidShortName(f.data_name)) {
    f.long_name = f.data_name;
  }
  if (!f.data_name.empty()) {
    Debug("TArchiveFile( " + f.DataPath() + " )");
    // A filled entry spares a second look at the file. A name found without regard to case has
    // none and goes through Open.
    const bool opened =
        !entry.name.empty() ? f.file.Take(f.DataPath(), entry) : f.file.Open(f.DataPath());
    if (opened) {
      f.has_file = true;
      totals.Bytes += f.file.size;
    } else {
      // Keeps data_name and has_file in step: a name that cannot be opened counts as no file.
      f.data_name.clear();
    }
  }
  return true;
}

// The cheap tests come first and the CRC, which needs the file's whole contents, near the end.
// False means the TIC was refused, or that it stays in the inbound to wait for its file.
bool TossRun::CheckSender(TossFile& f) {
  const TicRecord& t = f.tic;
  if (t.Area.empty() || t.File.empty()) {
    Log("This TIC cannot be processed, area or file name missing.", 0);
    RejectTic(f, "Area or file name field missing in TIC");
    return false;
  }
  if (!IsOurAddress(settings(), f.to)) {
    Log("This TIC is not for us: " + f.tic_name, 1);
    RejectTic(f, "TIC is not for us");
    return false;
  }
  // Must stand before the orphan test below, which would refuse the TIC at once.
  if (!f.has_file && WaitsForItsFile(f)) {
    Log("TIC " + f.tic_name + " waits for its file " + t.File + ", kept in the inbound", 1);
    --totals.Files;  // taken when its file is there
    return false;
  }
  if (!f.has_file) {
    Log("Orphaned TIC found: " + f.tic_name, 1);
    RejectTic(f, "File not found");
    return false;
  }
  f.node = ctx.tables.nodes.Find(f.from_address);
  if (f.node == nullptr) {
    Log("Can not process files from unknown node " + f.from + "!", 1);
    RejectTic(f, "Unknown node " + f.from);
    return false;
  }
  const NodeDef& node = *f.node;
  // Letter case does not count, and the node's password may hold environment variables, expanded
  // at each check.
  if (UpperCase(t.Pw) != UpperCase(ExpandEnvVars(node.Password)) && !opt.NoSecurity) {
    Log("Password violation with node " + f.from + "! (TIC received as " + f.received_name + ")",
        0);
    RejectTic(f, "Password violation with " + f.from);
    return false;
  }
  // The CRC is computed last in the condition, so it costs nothing when either switch turns the
  // check off. ReceivedFile keeps the value, and IsDuplicate uses it again.
  if (!opt.NoCrcCheck && (node.Flags & kNodeNoCrc) == 0 && f.file.ComputeCrc() != HexValue(t.Crc)) {
    Log("CRC field does not match with real CRC32 of file " + f.data_name + "!", 0);
    RejectTic(f, "CRC32 does not match");
    return false;
  }
  // The CRC-32 of no data is 0, so an empty file whose Crc field reads as 0 passes the check above
  // and is caught here.
  if (f.file.size == 0) {
    Log("Cannot process an empty file " + f.data_name + "!", 0);
    RejectTic(f, "Empty file");
    return false;
  }
  return true;
}

bool TossRun::WaitsForItsFile(const TossFile& f) const {
  if (settings().OrphanGrace <= 0) return false;
  // The age by its modification time: the sorting of the inbound renames
  // TICs, which keeps that time.
  DirEntry e;
  // A TIC whose age cannot be told does not wait and is handled as an orphan.
  if (!StatPath(f.TicPath(), &e)) return false;
  const int64_t age = NowSeconds() - e.mtime;
  // OrphanGrace is in minutes: with 30, a TIC of 1799 seconds still waits and one of 1800 does
  // not. A time in the future gives a negative age and waits too. Widening before the product
  // keeps a large setting from overflowing.
  return age < int64_t{settings().OrphanGrace} * 60;
}

bool TossRun::FindOrCreateEcho(TossFile& f) {
  const TicRecord& t = f.tic;
  f.echo = ctx.tables.areas.Areas.FindArea(t.Area);
  if (f.echo != nullptr) return true;
  Log("Area " + t.Area + " was not found.", 1);
  const std::string refusal = "Area " + t.Area + " not found, cannot create";
  if ((f.node->Flags & kNodeAutoCreate) == 0 || !IsCreatableTag(t.Area)) {
    // The extra line appears only when the link may create areas, so that the tag alone stood in
    // the way.
    if ((f.node->Flags & kNodeAutoCreate) != 0) {
      Log("Refused to create area " + ShownTag(t.Area) +
              ": a tag with ';', a blank, a control code or '%' cannot be defined",
          0);
    }
    RejectTic(f, refusal);
    return false;
  }
  Log("Creating area " + t.Area + " from " + f.from, 1);
  f.echo = CreateEchoFromGroup(ctx.tables, t.Area, f.from, *f.node, ctx.log);
  if (f.echo == nullptr) {
    RejectTic(f, refusal);
    return false;
  }
  ++totals.AreasCreated;
  AnnounceRecord rec;
  rec.Kind = kAnnounceNewArea;
  rec.AreaTag = t.Area;
  rec.Origin = f.from;
  rec.Replaces = t.Replaces;
  StoreAnnounce(settings().AnnounceData, rec, ctx.log);
  return true;
}

// False also covers files that were not checked: no dupe base, an echo without the check, or an
// exempt name. For those add_dupe stays false, so they are not remembered either.
bool TossRun::IsDuplicate(TossFile& f) {
  if (dupes == nullptr || (f.echo->Flags & kEchoDupeCheck) == 0) return false;
  Debug("Checking for dupes...");
  if (IsNoDupeName(f.data_name, settings().NoDupeMasks)) {
    Debug("File is always-no-dupe, skipping");
    return false;
  }
  const std::string tag = AreaTag(*f.echo);
  // The area has to be selected first, as the trimming and the lookup below name none themselves.
  dupes->SelectDupeArea(tag);
  dupes->TrimDupes(settings().MaxDupes);
  if (!dupes->IsDupe(f.file.ComputeCrc(), NameCrc(f.data_name))) {
    // Only marked here, because CheckPosting or the kill file may still stop the file.
    f.add_dupe = true;
    return false;
  }
  Log("Duplicate file found: " + f.data_name, 1);
  ++totals.Dupes;
  const int64_t size = static_cast<int64_t>(f.file.size);
  Count(f, false, f.from, StatEvent::kDupe, size);
  Count(f, true, tag, StatEvent::kDupe, size);
  Journal(f);  // the counters; the duplicate itself is kept either way
  if (settings().KillDupes) {
    // The TIC goes first: if the run breaks off in between, a lone data file is left and not a TIC
    // that would be refused as an orphan.
    RemoveExact(f.TicPath());
    RemoveExact(f.DataPath());
  } else {
    MoveIntoDupeDir(f);
  }
  return true;
}

bool TossRun::CheckPosting(TossFile& f) {
  FileEcho& echo = *f.echo;
  const NodeDef& node = *f.node;
  const std::string& area = f.tic.Area;
  if (!IsUplink(echo, f.from_address)) {
    if ((node.Flags & kNodeAutoUplink) == 0) {
      Log("Node " + f.from + " is not uplink for this area!", 1);
      RejectTic(f, "Node " + f.from + " cannot send files to area " + area);
      return false;
    }
    AddUplink(echo, f.from);
    ctx.tables.areas.Areas.Changed = true;
  }
  const bool may_post =
      node.Security >= echo.PostSecurity || opt.NoSecurity || (node.Flags & kNodeStrictPost) == 0;
  if (!may_post) {
    Log("Node " + f.from + " haven't enough rights to post files to this area!", 1);
    RejectTic(f, "Node " + f.from + " haven't enough rights to post files in " + area);
    return false;
  }
  return true;
}

void TossRun::ImportDescription(TossFile& f) {
  const FileEcho& echo = *f.echo;
  TicRecord& t = f.tic;
  if ((echo.Flags & kEchoArchiveDesc) != 0 &&
      !IdentifyArchive(f.DataPath(), ctx.tables.archivers).empty()) {
    Log("Importing " + settings().ArchiveDescriptor + " from " + f.DataPath(), 1);
    std::string text;
    if (ExtractDescriptor(ctx, f.DataPath(), &text) && !text.empty()) {
      // Replaces the description only when the archive gave some text; otherwise the one from the
      // TIC stays.
      SetLdesc(&t, text);
    } else {
      Log("Cannot unpack " + settings().ArchiveDescriptor + ", file not found.", 1);
    }
  }
  // Applies to the text from the TIC and to the imported one alike, unless the echo keeps its
  // empty lines.
  if (!t.LDesc.empty() && (echo.Flags & kEchoKeepEmpty) == 0) t.LDesc = CutEmptyTail(t.LDesc);
}

void TossRun::RejectTic(TossFile& f, const std::string& reason, bool always_keep) {
  ++totals.Bad;
  if (settings().KillBadTicks && !always_keep) {
    RemoveExact(f.TicPath());
    return;
  }
  const std::string dir = AddTrailingSlash(settings().BadTicks);
  std::string kept_as;
  // When the move fails the TIC stays in the inbound and gets no line, so the table names only
  // TICs that did arrive in dir.
  if (!MoveAside(f.TicPath(), dir, &kept_as)) return;
  const std::string file = !f.data_name.empty() ? f.data_name : f.tic.File;
  UpdateBadFileTable(dir + kBadFileTableName, kept_as, file, reason, settings().UseFancyChars);
}

void TossRun::MoveIntoDupeDir(TossFile& f) {
  const std::string dir = AddTrailingSlash(settings().DupeDir);
  // An older duplicate of the same name stays: this one gets a free name.
  const std::string kept_name = FreeNameIn(dir, f.data_name);
  const std::string target = dir + kept_name;
  // The data file moves before its TIC. If that fails, the TIC is not touched and both stay
  // together in the inbound.
  const int code = MoveFile(f.DataPath(), target);
  if (code != 0) {
    Error("Cannot move file " + f.DataPath() + " to " + target + ", " +
          FileError::OfResult(code).Text());
    return;
  }
  std::string kept_as;
  if (!MoveAside(f.TicPath(), dir, &kept_as)) return;
  UpdateBadFileTable(dir + kBadFileTableName, kept_as, kept_name, "Duplicate file found",
                     settings().UseFancyChars);
}

std::string FreeNameIn(const std::string& dir, const std::string& name) {
  std::string candidate = name;
  // The number is put after the original name each time: with "a.zip" and "a.zip.1" taken, the
  // result is "a.zip.2". Nothing is created, so the name is free only as of this look.
  for (int n = 1; !FindNameNoCase(dir, candidate).empty(); ++n) {
    candidate = name + "." + IntToStr(n);
  }
  return candidate;
}

// dir must end in a slash, since the name is appended as it is. *kept_as is written only on
// success.
bool TossRun::MoveAside(const std::string& tic_path, const std::string& dir,
                        std::string* kept_as) const {
  // An older TIC of the same name stays: this one gets a fresh name then.
  std::string name = FileNameOf(tic_path);
  if (!FindNameNoCase(dir, name).empty()) name = ctx.UniqueTicName(dir);
  const int code = MoveFile(tic_path, dir + name);
  if (code != 0) {
    Error("Cannot move file " + tic_path + " to " + dir + name + ", " +
          FileError::OfResult(code).Text());
    return false;
  }
  LimitPermissions(dir + name, kTicPermissions);  // it holds a password
  *kept_as = name;
  return true;
}

}  // namespace corvel
