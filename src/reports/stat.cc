/*
 * Turns the traffic counters into a report, posts it and, on request, clears the counters.
 * MakeStatistics reads the template, fixes the header values, has BuildStatBody fill the lines and
 * hands the rendered report to PostReportOnce together with the bytes owed. Those bytes are a
 * complete statistics image, and the function from InstallStatistics is what writes them to disk
 * and into the run. TakeUpStatistics passes the same function for a journal left earlier, so both
 * paths must use the path from StatJournalPath.
 */
#include "reports/stat.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/dates.h"
#include "core/fileops.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strutil.h"
#include "msg/macro.h"
#include "platform/host.h"

namespace corvel {

namespace {

const char* const kStatPrefix = "STAT: ";
const char* const kTemplateName = "STAT.TPL";
const char* const kDefaultFromName = "Corvelline";
// Stands in for a template message size of zero or less.
constexpr uint32_t kDefaultMsgSize = 65535;

// The six counters of a record, summed or single.
struct Counters {
  int64_t files_in = 0, files_out = 0, files_dupe = 0;
  int64_t bytes_in = 0, bytes_out = 0, bytes_dupe = 0;

  // Serves area and node records alike, since both use these field names. The values are matched
  // to the members by position, so the order here must follow the declarations above: files first,
  // then bytes, each as in, out, dupe.
  template <typename Rec>
  static Counters Of(const Rec& r) {
    return {r.FilesIn, r.FilesOut, r.FilesDupe, r.BytesIn, r.BytesOut, r.BytesDupe};
  }
  void Add(const Counters& c) {
    files_in += c.files_in;
    files_out += c.files_out;
    files_dupe += c.files_dupe;
    // The byte sums are added as unsigned numbers, so a total beyond the 64-bit range wraps round;
    // the same addition on signed values would be undefined behaviour.
    bytes_in = static_cast<int64_t>(static_cast<uint64_t>(bytes_in) + c.bytes_in);
    bytes_out = static_cast<int64_t>(static_cast<uint64_t>(bytes_out) + c.bytes_out);
    bytes_dupe = static_cast<int64_t>(static_cast<uint64_t>(bytes_dupe) + c.bytes_dupe);
  }
  // In, out and dupe of one kind: files or bytes.
  int64_t In(bool by_size) const { return by_size ? bytes_in : files_in; }
  int64_t Out(bool by_size) const { return by_size ? bytes_out : files_out; }
  int64_t Dupe(bool by_size) const { return by_size ? bytes_dupe : files_dupe; }
};

std::string Num(int64_t n) { return std::to_string(n); }

// Gives text such as "Thu 05 Mar 2026". The remainder and the clamp keep the indexes within the
// name tables when a field is above its range; month 13, for example, would read as December.
std::string OldestDateText(int32_t t) {
  const EpochFields f = EpochToFields(t);
  return Format("%s %02d %s %d", {kWeekdayNames[f.weekday % 7], f.day,
                                  kMonthNames[std::clamp(f.month, 1, 12) - 1], f.year});
}

std::string OldestTimeText(int32_t t) {
  const EpochFields f = EpochToFields(t);
  return Format("%02d:%02d:%02d", {f.hour, f.minute, f.second});
}

// Expands each line with the given macros and ends it with CR. A section without lines adds
// nothing, so a template may leave out any header, strings block or footer.
void AppendLines(const std::vector<std::string>& section, const std::vector<MacroValue>& macros,
                 std::vector<std::string>* out) {
  for (const std::string& line : section) out->push_back(ExpandMacros(line, macros) + "\r");
}

// One of the four reports: header, a block of lines per record, footer.
class ReportBuilder {
 public:
  // Template and header macros are held by reference and the lines go straight into out, so all
  // three must outlive the builder.
  ReportBuilder(const MessageTemplate& tpl, const std::vector<MacroValue>& head,
                std::vector<std::string>* out)
      : tpl_(tpl), head_(head), out_(out) {}

  void Begin(const std::string& name) { AppendLines(tpl_.Section(name + "HEADER"), head_, out_); }

  // The STRINGS block of one record. key: "&A" with the tag or "&N" with the
  // address.
  void Record(const std::string& name, const MacroValue& key, const Counters& c,
              const Counters& total, bool by_size) {
    // Here "&I" is the incoming amount, while in the headers it is the time. The shares are taken
    // from the total of the same kind: 3000 bytes in of 4000 give "75.0" for "&P".
    const std::vector<MacroValue> macros = {
        key,
        {"&I", Num(c.In(by_size))},
        {"&P",
         StatPercent(static_cast<double>(c.In(by_size)), static_cast<double>(total.In(by_size)))},
        {"&X", Num(c.Out(by_size))},
        {"&R",
         StatPercent(static_cast<double>(c.Out(by_size)), static_cast<double>(total.Out(by_size)))},
        {"&U", Num(c.Dupe(by_size))},
    };
    AppendLines(tpl_.Section(name + "STRINGS"), macros, out_);
    ++listed_;
  }

  // The footer: the header macros but "&F", then the count and the totals.
  void End(const std::string& name, const Counters& total, bool by_size) {
    // In a footer "&F" is the incoming total, so the sender name that the header macros keep under
    // that name is left out before the totals are added.
    std::vector<MacroValue> macros;
    for (const MacroValue& m : head_) {
      if (m.name != "&F") macros.push_back(m);
    }
    macros.push_back({"&C", Num(listed_)});
    macros.push_back({"&F", Num(total.In(by_size))});
    macros.push_back({"&G", Num(total.Out(by_size))});
    macros.push_back({"&H", Num(total.Dupe(by_size))});
    AppendLines(tpl_.Section(name + "FOOTER"), macros, out_);
    // One builder serves all slots in turn; without this the next footer would also count the
    // records of this report.
    listed_ = 0;
  }

 private:
  const MessageTemplate& tpl_;
  const std::vector<MacroValue>& head_;
  std::vector<std::string>* out_;
  int64_t listed_ = 0;
};

// Dupes alone are not traffic. Bytes are tested besides files, so a record with no files out but 7
// bytes out still counts.
bool HadTraffic(const AreaStat& a) {
  return a.FilesIn != 0 || a.FilesOut != 0 || a.BytesIn != 0 || a.BytesOut != 0;
}

}  // namespace

// The total is divided by 100 first and the zero test is made on that quotient, which is the
// divisor: 1 of 8 gives 1 / 0.08, printed as "12.5".
std::string StatPercent(double value, double total) {
  const double q = total / 100;
  return RealToStr(q == 0 ? 0.0 : value / q, 2, 1);
}

int32_t OldestFirstSeen(const Statistics& stats) {
  // Tells "nothing seen yet" from a time of 0. Without it the starting 0 would be lower than every
  // later time and would be returned as the oldest.
  bool any = false;
  int32_t oldest = 0;
  auto take = [&](int32_t t) {
    if (!any || t < oldest) oldest = t;
    any = true;
  };
  for (const auto& [key, n] : stats.Nodes) take(n.FirstSeen);
  for (const auto& [key, a] : stats.Areas) take(a.FirstSeen);
  return oldest;
}

StatBody BuildStatBody(const MessageTemplate& tpl, const Statistics& stats,
                       const TAreasCollection& areas, const StatOptions& o,
                       const StatMacroValues& v, const Logger& log) {
  log.Debug("Searching for oldest link");
  Counters node_total;
  // The totals are summed over all records before any filter applies. Percentages and footer
  // totals therefore refer to the whole traffic, and the listed shares need not add up to 100.
  for (const auto& [key, n] : stats.Nodes) node_total.Add(Counters::Of(n));
  log.Debug("Searching for oldest area");
  Counters area_total;
  for (const auto& [key, a] : stats.Areas) area_total.Add(Counters::Of(a));
  const int32_t oldest = OldestFirstSeen(stats);
  log.Info("", 1);

  // In these macros "&A" and "&B" are the oldest date and time; in the line of an echo "&A" is its
  // tag instead.
  const std::vector<MacroValue> head = {
      {"&T", v.to_name},
      {"&D", v.date},
      {"&I", v.time},
      {"&A", OldestDateText(oldest)},
      {"&B", OldestTimeText(oldest)},
      {"&E", v.from_addr},
      {"&F", v.from_name},
      {"&V", MacroProductValue()},
      {"&W", MacroVersionValue()},
  };

  // Group letters of the defined echoes; one pass, not a search per record.
  std::unordered_map<std::string, char> groups;
  groups.reserve(static_cast<size_t>(areas.Count()));
  for (int i = 0; i < areas.Count(); ++i) {
    // Keys are stored in upper case, and the lookup below uses the key of the counter record
    // unchanged, so it relies on those keys being upper case too. When a tag is defined twice,
    // emplace keeps the first group.
    groups.emplace(UpperCase(areas.At(i).Tag), areas.At(i).Group);
  }

  StatBody body;
  ReportBuilder report(tpl, head, &body.lines);
  AppendLines(tpl.Section("MESSAGEHEADER"), head, &body.lines);
  // Slots run in template order, and one that matches neither branch produces nothing.
  for (uint8_t slot : tpl.Statistics) {
    const bool by_size = slot == kStatAreasBySize || slot == kStatNodesBySize;
    if (slot == kStatAreasByFiles || slot == kStatAreasBySize) {
      const std::string name = by_size ? "AREASBYSIZE" : "AREASBYFILES";
      log.Info(by_size ? "Creating statistics of areas by size of files"
                       : "Creating statistics of areas by number of files",
               1);
      report.Begin(name);
      for (const auto& [key, a] : stats.Areas) {
        const auto g = groups.find(key);
        const char group = g == groups.end() ? 'A' : g->second;
        // An echo whose group is 0 is never listed, whatever o.groups holds. The group test comes
        // before the traffic test, so include_idle cannot bring back an echo of another group.
        if (group == 0 || o.groups.find(group) == std::string::npos) continue;
        if (!o.include_idle && !HadTraffic(a)) continue;
        report.Record(name, {"&A", OneLineValue(a.AreaTag)}, Counters::Of(a), area_total, by_size);
      }
      // The count in this footer covers only the listed echoes, but the totals include the
      // filtered ones: with one echo listed and 9 files in overall, "&C of &F" reads "1 of 9".
      report.End(name, area_total, by_size);
    } else if ((slot == kStatNodesByFiles || slot == kStatNodesBySize) && !o.areas_only) {
      const std::string name = by_size ? "NODESBYSIZE" : "NODESBYFILES";
      log.Info(by_size ? "Creating statistics of systems by size of files"
                       : "Creating statistics of systems by number of files",
               1);
      report.Begin(name);
      for (const auto& [key, n] : stats.Nodes) {
        const std::string address = FormatAddress(n.Zone, n.Net, n.Node, n.Point);
        report.Record(name, {"&N", address}, Counters::Of(n), node_total, by_size);
      }
      report.End(name, node_total, by_size);
    }
  }

  const std::vector<MacroValue> foot = {
      {"&T", v.to_name},           {"&D", v.date},      {"&I", v.time},
      {"&E", v.from_addr},         {"&F", v.from_name}, {"&V", MacroProductValue()},
      {"&W", MacroVersionValue()},
  };
  // The lines are expanded here and not by AppendLines because the tear and origin lines are
  // recognised by their expanded text. They are copied, not taken out of the body, and when
  // several match, the last one wins.
  for (const std::string& line : tpl.Section("MESSAGEFOOTER")) {
    const std::string text = ExpandMacros(line, foot);
    if (text.compare(0, 3, "---") == 0) body.tear_line = text + "\r";
    if (text.compare(0, 10, " * Origin:") == 0) body.origin_line = text + "\r";
    body.lines.push_back(text + "\r");
  }
  return body;
}

ReportHeader StatReportHeader(const MessageTemplate& tpl, const std::string& main_address) {
  ReportHeader h;
  h.netmail = tpl.Scope == AreaScope::kNetmail;
  h.kind = static_cast<ReportKind>(tpl.Kind);
  h.path = tpl.AreaPath;
  h.jam_export_dir = tpl.JamExportFilePath;
  h.pkt_from_addr = tpl.PktFromAddr;
  h.pkt_to_addr = tpl.PktToAddr;
  h.pkt_area = tpl.PktArea;
  h.pkt_password = tpl.PktPassword;
  h.attribute = tpl.Attributes;
  // Tests the template value before the cast, since a negative size would turn into a huge
  // unsigned one.
  h.msg_size = tpl.MsgSize <= 0 ? kDefaultMsgSize : static_cast<uint32_t>(tpl.MsgSize);
  h.from_name = tpl.FromName.empty() ? std::string(kDefaultFromName) : tpl.FromName;
  h.from_addr = tpl.FromAddr.empty() ? main_address : tpl.FromAddr;
  h.to_name = tpl.ToName;
  h.to_addr = tpl.ToAddr;
  h.subject = tpl.Subject;
  h.part_suffix = tpl.SubjectMsgCount;
  return h;
}

int MakeStatistics(RunContext& ctx, const StatOptions& o) {
  // Replaces the logger of the run, so the prefix also marks errors logged through ctx.log by the
  // function from InstallStatistics, and it stays set after the return.
  ctx.log = ctx.log.WithPrefix(kStatPrefix);
  const Logger& log = ctx.log;
  const Settings& s = ctx.settings();
  Statistics& stats = ctx.statistics;

  // An empty run counts as success and ends before the template is read, so a missing template
  // goes unnoticed here.
  if (stats.Areas.empty() && stats.Nodes.empty()) {
    log.Info("", 0);
    log.Info("There is no data to make a report!", 0);
    return 0;
  }

  const std::string dir = s.TemplateDir.empty() ? std::string() : AddTrailingSlash(s.TemplateDir);
  MessageTemplate tpl;
  if (!ReadReportTemplate(dir + kTemplateName, TemplateFamily::kStatistics, &tpl, nullptr, log)) {
    log.Info("", 0);
    log.Error(std::string("Cannot parse ") + kTemplateName + "!");
    return 1;
  }

  // Built before the macro values, so "&E", "&F" and "&T" show the sender and addressee with the
  // defaults already filled in.
  const ReportHeader header = StatReportHeader(tpl, s.MainAddress);
  StatMacroValues v;
  v.to_name = header.to_name;
  v.date = LongDateText();
  v.time = TimeText();
  v.from_addr = header.from_addr;
  v.from_name = header.from_name;
  const StatBody body = BuildStatBody(tpl, stats, ctx.tables.areas.Areas, o, v, log);

  const ReportFooter footer = TemplateFooter(tpl, body.tear_line, body.origin_line);
  ReportContext rc(ctx.serials, s);
  rc.log_error = [&log](const std::string& line) { log.Info(line); };

  log.Info("Creating message(s)...", 1);
  // With -R or -RN the counters as the reset leaves them, given once the
  // whole report is written.
  std::string owed;
  if (o.reset_areas || o.reset_nodes) {
    // The clearing is done on a copy. ctx.statistics keeps its counters until the owed image is
    // installed, so a failed post leaves them as they were.
    Statistics reset = stats;
    if (o.reset_areas) reset.Areas.clear();
    if (o.reset_nodes) reset.Nodes.clear();
    owed = EncodeStatistics(reset);
  }
  const PostedReport report = RenderReport(header, body.lines, footer, rc);
  const PostResult posted =
      PostReportOnce(StatJournalPath(s), report, owed, rc, log, InstallStatistics(ctx));
  // kNothing and kBegun both give 1, although after kBegun the journal remains for the next run.
  return posted == PostResult::kPosted ? 0 : 1;
}

// The suffix is added to the full name, so corvel.stt gets the journal corvel.stt.rpt.
std::string StatJournalPath(const Settings& s) { return NormalizePath(s.StatDataPath) + ".rpt"; }

// The returned function refers to ctx, which must outlive it. Calling it twice with the same bytes
// leaves the same file and the same counters, as SettleReport demands.
SettleReport InstallStatistics(RunContext& ctx) {
  return [&ctx](const std::string& owed) {
    Statistics stats;
    // Decoding comes before the write, so bytes that cannot be read never replace the statistics
    // file.
    if (!DecodeStatistics(owed, &stats)) {
      ctx.log.Error("The counters kept for the statistics report cannot be read");
      return false;
    }
    const std::string& path = ctx.settings().StatDataPath;
    if (const int rc = WriteFileAtomic(path, owed); rc != 0) {
      ctx.log.Error("Cannot write to " + path + ", " + FileError{rc}.TextWithReason());
      return false;
    }
    // The counters in memory change only after the file is written; on a failed write both keep
    // the old state.
    ctx.statistics = std::move(stats);
    return true;
  };
}

TakeUpResult TakeUpStatistics(RunContext& ctx, bool post) {
  ReportContext rc(ctx.serials, ctx.settings());
  const Logger log = ctx.log;
  rc.log_error = [log](const std::string& line) { log.Info(line); };
  TakeUpOptions o;
  // The owed bytes are a whole image, not a difference. Installed after counting had begun, they
  // would overwrite the new counts of this run.
  o.settle_first = true;
  // rc is a local of this function, so the pointer is good for the TakeUpReport call below and no
  // longer.
  o.post = post ? &rc : nullptr;
  return TakeUpReport(StatJournalPath(ctx.settings()), o, log, InstallStatistics(ctx));
}

}  // namespace corvel
