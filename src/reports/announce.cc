/*
 * Turns the stored announce data into one report about new files or new areas and posts it.
 * Announce first finishes a report left in the journal, then loads the records, reads the
 * template, builds the body, renders the report and posts it. The records' Announced marks tie the
 * steps together: building the body sets them, and the marked records are then encoded as the text
 * naming what to remove from the data file. Removal is left to a callback, which is handed both to
 * the take-up of an old report and to the posting of a new one.
 */
#include "reports/announce.h"

#include <cerrno>
#include <cstdint>
#include <utility>

#include "core/dates.h"
#include "core/fileops.h"
#include "core/log.h"
#include "core/strutil.h"
#include "msg/macro.h"
#include "msg/report.h"
#include "platform/host.h"
#include "reports/anndesc.h"
#include "reports/report_once.h"
#include "store/damaged.h"

namespace corvel {

namespace {

// Sender name for a template whose FromName is empty.
const char* const kDefaultFromName = "Corvelline";
// Message size for a template whose MsgSize is zero or negative.
constexpr uint32_t kDefaultMsgSize = 65535;

void Log(const AnnounceSetup& setup, const std::string& text, uint16_t level) {
  setup.log.Info(text, level);
}

// Collects the body lines of one report.
class BodyBuilder {
 public:
  // Keeps references only, so the template and the values must outlive the builder.
  BodyBuilder(const MessageTemplate& tpl, const AnnounceValues& values)
      : tpl_(tpl), values_(values) {}

  // Every line of section, with the macros given (each once, in order).
  void Section(const std::string& name, const std::vector<MacroValue>& macros) {
    // Passes false to Add, so these lines escape the trimming and the 254-character limit that
    // description lines get.
    for (const std::string& line : tpl_.Section(name)) Add(Expanded(line, macros), false);
  }

  void Header() {
    Section("MESSAGEHEADER", {{"&T", values_.to_name},
                              {"&D", values_.date},
                              {"&I", values_.time},
                              {"&V", MacroProductValue()},
                              {"&W", MacroVersionValue()},
                              {"&E", values_.from_addr}});
  }

  // The totals come from the caller and cover the whole list; the per-echo sums are made in
  // BuildFiles.
  void Footer(uint64_t total_size, uint32_t total_files) {
    for (const std::string& line : tpl_.Section("MESSAGEFOOTER")) {
      const std::string text = Expanded(line, {{"&S", IntToStr(static_cast<int64_t>(total_size))},
                                               {"&C", IntToStr(total_files)},
                                               {"&V", MacroProductValue()},
                                               {"&W", MacroVersionValue()},
                                               {"&E", values_.from_addr}});
      // Tested after expansion and only at the start of the line. The text is noted with its CR,
      // the same form in which Add puts it into the body, where it also stays. If several lines
      // match, the last one counts.
      if (text.rfind("---", 0) == 0) body_.tear_line = text + "\r";
      if (text.rfind(" * Origin:", 0) == 0) body_.origin_line = text + "\r";
      Add(text, false);
    }
  }

  // The FILESTRINGS lines of one file and its LONGFILESTRING lines.
  void File(const AnnounceRecord& rec) {
    // The same lines are given to SplitDescription and walked below, so the pieces come in the
    // order of the lines that use them.
    const std::vector<std::string>& lines = tpl_.Section("FILESTRINGS");
    const DescPieces desc = SplitDescription(rec.Desc, rec.LongDesc, lines, tpl_.LongFileString);
    size_t chunk = 0;
    for (const std::string& line : lines) {
      MacroLine m(line);
      m.Expand("&N", OneLineValue(rec.FileName));
      m.Expand("&S", IntToStr(rec.Size));
      // The index moves on only at a line with "&K". With "&K" in the first and third line, those
      // take pieces 0 and 1 and the second line takes none.
      if (m.Contains("&K") && chunk < desc.file_chunks.size()) {
        m.Expand("&K", Chunk(desc.file_chunks[chunk++]));
      }
      Add(m.text(), true);
    }
    if (tpl_.LongFileString.empty()) return;
    for (const std::string& piece : desc.long_chunks) {
      Add(ExpandMacro(tpl_.LongFileString, "&K", Chunk(piece)), true);
    }
  }

  // Moves the body out, so this has to be the last call on the builder.
  AnnounceBody Take() { return std::move(body_); }

 private:
  // A piece of a description without the separator it ends with, on one line.
  static std::string Chunk(std::string piece) {
    while (!piece.empty() && (piece.back() == '\r' || piece.back() == '\n')) piece.pop_back();
    return OneLineValue(std::move(piece));
  }

  static std::string Expanded(const std::string& line, const std::vector<MacroValue>& macros) {
    return ExpandMacros(line, macros);
  }

  // A description line loses its trailing CRs and keeps at most 254
  // characters before its CR.
  void Add(std::string text, bool description) {
    if (description) {
      while (!text.empty() && text.back() == '\r') text.pop_back();
      // A text of 300 characters is cut to 254 and becomes 255 with the CR added below; one of
      // exactly 254 passes whole.
      if (text.size() >= 255) text.resize(254);
    }
    body_.lines.push_back(std::move(text) + "\r");
  }

  const MessageTemplate& tpl_;
  const AnnounceValues& values_;
  AnnounceBody body_;
};

// A tag that SearchArea does not find (negative index) gives an empty description, so the area
// header is still written.
std::string EchoDescription(const TAreasCollection& areas, const std::string& tag) {
  const int i = areas.SearchArea(tag);
  return i < 0 ? std::string() : AreaDescription(areas.At(i));
}

// Writes one header, the file entries and one footer per echo, and marks each file it writes as
// announced. Two files of 100 and 200 bytes under one tag give an AREAFOOTER with "&S" 300 and
// "&C" 2.
void BuildFiles(BodyBuilder& b, AnnounceList* list, const TAreasCollection& areas) {
  std::vector<AnnounceRecord>& recs = list->records();
  // The list is sorted by kind, then tag: each echo's files follow each other.
  size_t i = 0;
  while (i < recs.size()) {
    if (recs[i].Kind != kAnnounceFile) {
      ++i;
      continue;
    }
    // The tag is copied from the record at i, so the inner loop accepts at least that record. This
    // is what moves i forward, as the outer loop steps by itself only over records of another
    // kind.
    const std::string tag = recs[i].AreaTag;
    b.Section("AREAHEADER",
              {{"&A", OneLineValue(tag)}, {"&F", OneLineValue(EchoDescription(areas, tag))}});
    uint64_t size = 0;
    uint32_t count = 0;
    for (; i < recs.size() && recs[i].Kind == kAnnounceFile && recs[i].AreaTag == tag; ++i) {
      AnnounceRecord& rec = recs[i];
      // A record already marked is neither written nor counted, but it still belongs to the group
      // and i passes it.
      if (rec.Announced) continue;
      b.File(rec);
      if (!rec.Magic.empty()) b.Section("MAGICSTRINGS", {{"&M", OneLineValue(rec.Magic)}});
      b.Section("ORIGINSTRINGS", {{"&O", rec.Origin}});
      if (!rec.Replaces.empty()) {
        b.Section("REPLACESTRINGS", {{"&R", OneLineValue(rec.Replaces)}});
      }
      // Announce later picks the records to remove by this mark, so it must be set for exactly
      // what went into the body.
      rec.Announced = true;
      size += rec.Size;
      ++count;
    }
    b.Section("AREAFOOTER",
              {{"&S", IntToStr(static_cast<int64_t>(size))}, {"&C", IntToStr(count)}});
  }
}

// New areas need no grouping: each unmarked record gives its own CREATESTRINGS lines, and file
// records are passed over.
void BuildAreas(BodyBuilder& b, AnnounceList* list) {
  for (AnnounceRecord& rec : list->records()) {
    if (rec.Kind != kAnnounceNewArea || rec.Announced) continue;
    b.Section("CREATESTRINGS", {{"&N", OneLineValue(rec.AreaTag)}, {"&A", rec.Origin}});
    rec.Announced = true;
  }
}

ReportKind ReportKindOf(AreaKind kind) {
  switch (kind) {
    case AreaKind::kText:
      return ReportKind::kText;
    case AreaKind::kOpus:
      return ReportKind::kOpus;
    case AreaKind::kFts:
      return ReportKind::kFts;
    case AreaKind::kPkt:
      return ReportKind::kPkt;
    case AreaKind::kJam:
      return ReportKind::kJam;
  }
  // Reached only by a value outside the enumerators, which is then treated as plain text.
  return ReportKind::kText;
}

// from_addr is passed in rather than read from the template, because the caller has already
// replaced an empty one by the main address.
ReportHeader HeaderOf(const MessageTemplate& tpl, const std::string& from_addr) {
  ReportHeader h;
  h.netmail = tpl.Scope == AreaScope::kNetmail;
  h.kind = ReportKindOf(tpl.Kind);
  h.path = tpl.AreaPath;
  h.jam_export_dir = tpl.JamExportFilePath;
  h.pkt_from_addr = tpl.PktFromAddr;
  h.pkt_to_addr = tpl.PktToAddr;
  h.pkt_area = tpl.PktArea;
  h.pkt_password = tpl.PktPassword;
  h.attribute = tpl.Attributes;
  h.msg_size = tpl.MsgSize > 0 ? static_cast<uint32_t>(tpl.MsgSize) : kDefaultMsgSize;
  h.from_name = tpl.FromName.empty() ? std::string(kDefaultFromName) : tpl.FromName;
  h.from_addr = from_addr;
  h.to_name = tpl.ToName;
  h.to_addr = tpl.ToAddr;
  h.subject = tpl.Subject;
  h.part_suffix = tpl.SubjectMsgCount;
  return h;
}

std::string TemplatePath(const Settings& s, AnnounceKind kind) {
  const std::string& name = kind == AnnounceKind::kFiles ? s.AnnFileTemplate : s.AnnAreaTemplate;
  // Without a template directory the name is used as it stands, so a relative one counts from the
  // working directory.
  return s.TemplateDir.empty() ? name : AddTrailingSlash(s.TemplateDir) + name;
}

}  // namespace

// Changes the list as well as returning the body: the records written are marked as announced. The
// footer totals are the list's file totals for either kind.
AnnounceBody BuildAnnounceBody(const MessageTemplate& tpl, AnnounceKind kind, AnnounceList* list,
                               const AnnounceValues& values, const TAreasCollection& areas) {
  BodyBuilder b(tpl, values);
  b.Header();
  if (kind == AnnounceKind::kFiles) {
    BuildFiles(b, list, areas);
  } else {
    BuildAreas(b, list);
  }
  b.Footer(list->TotalSize(), list->Files());
  return b.Take();
}

// Each kind has its own journal beside the data file, so an unfinished files report and an
// unfinished areas report do not overwrite each other.
std::string AnnounceJournalPath(const Settings& s, AnnounceKind kind) {
  return NormalizePath(s.AnnounceData) +
         (kind == AnnounceKind::kFiles ? ".files.rpt" : ".areas.rpt");
}

namespace {

// Removes the records a written report announced.
SettleReport RemoveAnnounced(const AnnounceSetup& setup) {
  // The callback holds setup by reference and must not be called after setup is gone. False tells
  // the caller that the records could not be removed.
  return [&setup](const std::string& owed) {
    if (RemoveAnnounceRecords(setup.settings.AnnounceData, owed)) return true;
    Log(setup, "ERROR! Cannot write to " + setup.settings.AnnounceData, 0);
    return false;
  };
}

// Reads the data file. A damaged stretch is set aside: the file as it was is
// kept beside itself and the records read in full are written back, so that
// they are announced and the next run finds a sound file. false after an
// error line (nothing is to be announced then).
bool LoadAnnouncements(const AnnounceSetup& setup, AnnounceList* list, bool* none) {
  const std::string& path = setup.settings.AnnounceData;
  std::string data;
  const int rc = ReadStateFile(path, &data);
  *none = rc == ENOENT;
  // No data file is not an error: the list stays empty and the caller reports that there is
  // nothing to do.
  if (*none) return true;
  if (rc != 0) {
    Log(setup,
        "ERROR! Cannot read announce data file " + path + ", " + FileError{rc}.TextWithReason(), 0);
    setup.note_failure("reading of " + path);
    return false;
  }
  std::vector<size_t> stretches;
  if (DecodeAnnounceData(data, list, &stretches)) return true;
  for (size_t at : stretches) {
    Log(setup,
        "ERROR! Damaged announce data in " + path + " at byte " +
            IntToStr(static_cast<int64_t>(at)) + " skipped",
        0);
  }
  std::string kept;
  // The copy has to exist before the rewrite below replaces the file, or the damaged bytes would
  // be lost for good. If it cannot be made, the data file stays untouched and the run ends here.
  if (const int err = KeepDamagedCopy(path, data, &kept); err != 0) {
    Log(setup,
        "ERROR! Announce data file " + path + " is damaged and cannot be kept as " + kept + ", " +
            FileError{err}.TextWithReason() + "; it is left as it is",
        0);
    setup.note_failure("reading of " + path + " (damaged)");
    return false;
  }
  Log(setup,
      "ERROR! Announce data file " + path + " is damaged, kept as " + kept +
          "; going on with the " + IntToStr(static_cast<int64_t>(list->records().size())) +
          " records read in full",
      0);
  // The failure is noted even though the run goes on with the readable records.
  setup.note_failure("reading of " + path + " (damaged, kept as " + kept + ")");
  if (!RewriteAnnounceData(path, *list)) {
    Log(setup, "ERROR! Cannot write to " + path, 0);
    return false;
  }
  return true;
}

}  // namespace

// Goes through both kinds even if the first fails. No ReportContext is given here, unlike in
// Announce, which sets one as finish.post.
void TakeUpAnnouncements(const AnnounceSetup& setup) {
  for (AnnounceKind kind : {AnnounceKind::kFiles, AnnounceKind::kAreas}) {
    if (TakeUpReport(AnnounceJournalPath(setup.settings, kind), {}, setup.log,
                     RemoveAnnounced(setup)) == TakeUpResult::kFailed) {
      setup.note_failure("announcement begun by an earlier run");
    }
  }
}

AnnounceResult Announce(const AnnounceSetup& setup, AnnounceKind kind) {
  const Settings& s = setup.settings;
  const bool files = kind == AnnounceKind::kFiles;
  WriteLog("DEBUG: ",
           std::string("Announce( ") + (files ? "false" : "true") + ", " +
               (files ? "true" : "false") + " )",
           3, false);
  ReportContext ctx(setup.serials, s);
  ctx.jam_lock = setup.jam_lock;
  ctx.log_error = [&setup](const std::string& line) { Log(setup, line, 0); };

  // A report an earlier run began is finished first: its records must not be
  // announced a second time.
  const std::string journal = AnnounceJournalPath(s, kind);
  TakeUpOptions finish;
  finish.post = &ctx;
  // This must come before the data file is loaded: settling the old report removes its records
  // from that file, and a list read earlier would still hold them.
  if (TakeUpReport(journal, finish, setup.log, RemoveAnnounced(setup)) == TakeUpResult::kFailed) {
    return AnnounceResult::kFailed;
  }

  Log(setup, "", 2);
  Log(setup, files ? "Loading new files announce data..." : "Loading new areas announce data...",
      2);
  AnnounceList list;
  bool none = false;
  if (!LoadAnnouncements(setup, &list, &none)) return AnnounceResult::kFailed;
  // Only records of the requested kind count, so a file holding nothing but new areas leaves a
  // files run with nothing to do. The check precedes the template, which is therefore not needed
  // in that case.
  if (none || list.empty() || (files ? list.Files() : list.NewAreas()) == 0) {
    Log(setup, "Nothing to do...", 2);
    return AnnounceResult::kNothingToDo;
  }

  const std::string path = TemplatePath(s, kind);
  MessageTemplate tpl;
  TemplateError err;
  if (!ReadReportTemplate(path, TemplateFamily::kAnnounce, &tpl, &err, setup.log)) {
    if (!err.failed()) Log(setup, "ERROR! Cannot open template " + path, 0);
    return AnnounceResult::kFailed;
  }
  // One address serves both the "&E" macro and the report header, so the two agree.
  const std::string from_addr = tpl.FromAddr.empty() ? s.MainAddress : tpl.FromAddr;
  Log(setup, "Making announce(s)...", 1);

  AnnounceValues values;
  values.to_name = tpl.ToName;
  values.date = LongDateText();
  values.time = TimeText();
  values.from_addr = from_addr;
  // Must run before the loop below, which relies on the marks it sets.
  const AnnounceBody body = BuildAnnounceBody(tpl, kind, &list, values, setup.areas);
  // What the report takes out of the data file once it is written.
  std::string owed;
  // With three unmarked files and one new area loaded, a files run puts the three file records
  // into owed; the new area stays in the data file for its own run.
  for (const AnnounceRecord& rec : list.records()) {
    if (rec.Announced) owed += EncodeAnnounceRecord(rec);
  }
  const ReportFooter footer = TemplateFooter(tpl, body.tear_line, body.origin_line);
  const PostedReport report = RenderReport(HeaderOf(tpl, from_addr), body.lines, footer, ctx);
  // The journal path and owed go along with the report, so that the removal can be tied to its
  // posting. Any result but kPosted is returned as a failure.
  return PostReportOnce(journal, report, owed, ctx, setup.log, RemoveAnnounced(setup)) ==
                 PostResult::kPosted
             ? AnnounceResult::kPosted
             : AnnounceResult::kFailed;
}

}  // namespace corvel
