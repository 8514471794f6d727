/*
 * Builds sorted lists of file echoes for a link and turns them into message text in one or more
 * parts. The Make functions fill a TAreaRecCollection from the echo table or from the list files
 * of uplinks, and GetString renders an entry with the format, columns and marks of ListSettings.
 * FindAreasDirective cuts a body around its #AREAS line, ListBudget works out the room left for
 * entries, SplitList divides the rendered lines by it and ComposeListPart puts the body pieces
 * back around them. Template changes must be applied before SplitList, because it measures
 * rendered text.
 */
#include "reports/arealist.h"

#include <algorithm>

#include "core/format.h"
#include "core/log.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

namespace {

constexpr char kDebugPrefix[] = "DEBUG: ";
constexpr int32_t kDefaultListSize = 32000;
constexpr size_t kMaxGroupsText = 255;
constexpr size_t kMaxAvailGroups = 40;

// Lets GetString, which runs for each entry, avoid building its debug text when it would not be
// logged.
bool Debugging() { return LogLevel() >= 3; }

const char* ColumnName(int code) {
  switch (code) {
    case kIdSubscr:
      return "ID_SUBSCR";
    case kIdName:
      return "ID_NAME";
    case kIdGroup:
      return "ID_GROUP";
    case kIdDesc:
      return "ID_DESC";
    default:
      return "ID_NONE";
  }
}

std::string ColumnNames(const std::array<int, 4>& columns) {
  std::string out;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += "+";
    out += ColumnName(columns[i]);
  }
  return out;
}

int CompareText(const std::string& a, const std::string& b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CompareNumber(int a, int b) { return a < b ? -1 : (a > b ? 1 : 0); }

std::string GroupText(char group) { return group == 0 ? std::string() : std::string(1, group); }

// "%" in literal list text is written as "%%" so that it shows as it is.
std::string Literal(const std::string& s) { return ReplaceAll(s, "%", "%%"); }

// Tag and description are cut before the entry is inserted, so sorting compares the cut texts.
AreaRec MakeEntry(int16_t status, const std::string& tag, char group,
                  const std::string& description) {
  AreaRec r;
  r.Status = status;
  r.Tag = LeftPart(tag, kMaxListTag);
  r.Group = group;
  r.Description = LeftPart(description, kMaxListDescription);
  return r;
}

int16_t LinkStatus(const FileEcho& e, const std::string& address) {
  const bool up = IsUplink(e, address);
  const bool down = IsDownlink(e, address);
  if (up && down) return kStatusBoth;
  if (up) return kStatusUplink;
  if (down) return kStatusDownlink;
  return kStatusNone;
}

// An echo without a group (0) belongs to no link's groups.
bool InGroups(char group, const std::string& groups) {
  return group != 0 && groups.find(group) != std::string::npos;
}

enum class Builder { kList, kQuery, kUnlinked };

// Common part of three Make functions; name is the public caller, for the debug log. An address
// not in the node table gives an empty list.
TAreaRecCollection BuildFromAreas(Builder kind, const char* name, const std::string& address,
                                  uint16_t mode, const TAreasCollection& areas,
                                  const NodeTable& nodes) {
  WriteLog(kDebugPrefix, std::string(name) + "( " + address + ", " + SortModeName(mode) + " )", 3,
           false);
  TAreaRecCollection list(mode);
  const NodeDef* link = nodes.Find(address);
  if (link == nullptr) return list;
  const std::string groups = EffectiveGroups(*link, nodes, kMaxGroupsText);
  for (const FileEcho& e : areas) {
    const int16_t status = LinkStatus(e, address);
    // A query shows what the link is connected to, whatever its groups and security are now. The
    // other two kinds show what it may have, and kUnlinked then leaves out what it already has.
    if (kind == Builder::kQuery) {
      if (status == kStatusNone) continue;
    } else {
      // Equal levels pass: an echo with ReceiveSecurity 10 is listed for a link with Security 10.
      if (!InGroups(e.Group, groups) || e.ReceiveSecurity > link->Security) continue;
      if (kind == Builder::kUnlinked && status != kStatusNone) continue;
    }
    list.Insert(MakeEntry(status, AreaTag(e), e.Group, AreaDescription(e)));
  }
  return list;
}

}  // namespace

std::string SortModeName(uint16_t mode) {
  static const char* const kNames[] = {"SORT_NAME", "SORT_SUBSCR", "SORT_GROUP", "SORT_DESC"};
  // The low seven bits select the name, so the order of kNames has to follow the kSort values. An
  // unknown number is printed as it is.
  const uint16_t base = mode & 0x7F;
  std::string name = base < 4 ? kNames[base] : IntToStr(base);
  if (mode & kSortReversed) name += "|SORT_REVERSED";
  return name;
}

// Entries already held keep their places until Resort is called.
void TAreaRecCollection::SetMode(uint16_t mode) {
  sort_ = mode & 0x7F;
  reversed_ = (mode & kSortReversed) != 0;
}

// Finds the place by binary search, which needs the entries to be in the order Compare gives.
// Duplicates are kept, the newer one in front.
void TAreaRecCollection::Insert(AreaRec rec) {
  auto pos =
      std::lower_bound(items_.begin(), items_.end(), rec,
                       [this](const AreaRec& a, const AreaRec& b) { return Compare(a, b) < 0; });
  items_.insert(pos, std::move(rec));
}

// The name sort, and any mode number not listed, compares tags and ignores reversed_; Resort does
// the reversing.
int TAreaRecCollection::Compare(const AreaRec& a, const AreaRec& b) const {
  int c = 0;
  switch (sort_) {
    case kSortSubscr:
      c = CompareNumber(a.Status, b.Status);
      break;
    case kSortGroup:
      // The casts make group characters above 127 sort after the ASCII ones even where char is
      // signed.
      c = CompareNumber(static_cast<unsigned char>(a.Group), static_cast<unsigned char>(b.Group));
      break;
    case kSortDesc:
      c = CompareText(a.Description, b.Description);
      break;
    default:
      return CompareText(a.Tag, b.Tag);
  }
  if (c != 0) return c;
  c = CompareText(a.Tag, b.Tag);
  // Resort turns the whole comparison round in reversed mode. Negating the tag result here cancels
  // that, so groups run from B to A while the tags inside each group still run from A to Z.
  return reversed_ ? -c : c;
}

void TAreaRecCollection::Resort() {
  WriteLog(kDebugPrefix, "TAreaRecCollection.Resort( )", 3, false);
  std::stable_sort(items_.begin(), items_.end(), [this](const AreaRec& a, const AreaRec& b) {
    const int c = Compare(a, b);
    return reversed_ ? c > 0 : c < 0;
  });
}

// Returns an empty string for an index out of range. Otherwise it passes one argument per column,
// with a blank for an unused one, so the arguments keep the positions of ListColumns.
std::string TAreaRecCollection::GetString(int index, const ListSettings& s) const {
  if (Debugging()) {
    WriteLog(kDebugPrefix,
             "TAreaRecCollection.GetString( " + IntToStr(index) + ", \"" + s.ListFormat + "\", " +
                 ColumnNames(s.ListColumns) + " )",
             3, false);
  }
  if (index < 0 || index >= Count()) return "";
  const AreaRec& r = items_[index];
  std::vector<FormatArg> args;
  for (int code : s.ListColumns) {
    switch (code) {
      case kIdSubscr: {
        // The status is an index into AreaMarks; one without a mark shows as a blank.
        const bool known = r.Status >= 0 && static_cast<size_t>(r.Status) < s.AreaMarks.size();
        args.emplace_back(known ? std::string(1, s.AreaMarks[r.Status]) : std::string(" "));
        break;
      }
      case kIdName:
        args.emplace_back(r.Tag);
        break;
      case kIdGroup:
        args.emplace_back(GroupText(r.Group));
        break;
      case kIdDesc:
        args.emplace_back(r.Description);
        break;
      default:
        args.emplace_back(" ");
        break;
    }
  }
  return Format(s.ListFormat, args);
}

// Renders each entry once and adds 1 for its line end. Trailing blanks are not counted because
// SplitList trims them as well.
int32_t TAreaRecCollection::CountListLen(const ListSettings& s) const {
  WriteLog(kDebugPrefix,
           "TAreaRecCollection.CountListLen( \"" + s.ListFormat + "\", " +
               ColumnNames(s.ListColumns) + " )",
           3, false);
  int64_t total = 0;
  for (int i = 0; i < Count(); ++i)
    total += static_cast<int64_t>(TrimRight(GetString(i, s)).size()) + 1;
  // The sum is kept in 64 bits and capped, so a huge list cannot turn into a negative length.
  return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

// Translates a template line into a printf-style format and the list of columns that feed it.
// Separators are copied as they stand and each word is taken as a macro or as text; "&A20:"
// becomes "%-20s:" and records the column for "A".
void ApplyAreaString(const std::string& value, ListSettings* s) {
  std::string format;
  std::array<int, 4> columns = {kIdNone, kIdNone, kIdNone, kIdNone};
  size_t found = 0;
  size_t i = 0;
  while (i < value.size()) {
    if (IsSeparator(value[i])) {
      format += value[i++];
      continue;
    }
    size_t end = i;
    while (end < value.size() && !IsSeparator(value[end])) ++end;
    const std::string word = value.substr(i, end - i);
    i = end;
    // The position in "MAGS" plus one is the column code, so the letters must stay in the order of
    // the kId values.
    const size_t code =
        word.size() >= 2 && word[0] == '&' ? std::string("MAGS").find(word[1]) : std::string::npos;
    if (code == std::string::npos) {
      format += Literal(word);
      continue;
    }
    if (found < columns.size()) columns[found] = static_cast<int>(code) + 1;
    ++found;
    // The digits after the macro are the width; anything after them is text.
    size_t digits = 2;
    while (digits < word.size() && IsDigit(word[digits])) ++digits;
    // Without digits the width is left out, giving "%-s", which does not pad.
    format += "%-" + word.substr(2, digits - 2) + "s" + Literal(word.substr(digits));
  }
  s->ListFormat = format;
  s->ListColumns = columns;
}

// Fields left empty in the template keep the value that the settings already have.
void ApplyListTemplate(const MessageTemplateRecord& rec, ListSettings* s) {
  if (!rec.SplitString1.empty()) s->ContinuedText = rec.SplitString1;
  if (!rec.SplitString2.empty()) s->ContinuingText = rec.SplitString2;
  if (!rec.AreaChars.empty()) {
    const size_t n = std::min<size_t>(4, rec.AreaChars.size());
    // Padding to four keeps a position for each mark. Marks "abcd" with AreaChars "XY" become
    // "XYcd"; characters after the fourth are ignored.
    if (s->AreaMarks.size() < 4) s->AreaMarks.resize(4, ' ');
    s->AreaMarks.replace(0, n, rec.AreaChars.substr(0, n));
  }
  if (!rec.AreaString.empty()) ApplyAreaString(rec.AreaString, s);
}

// The first matching word wins, in the order tested here, and without one the list is sorted by
// name. "#AREAS_BY_GROUP REVERSED" gives kSortGroup with kSortReversed set.
uint16_t DirectiveSortMode(const std::string& directive) {
  const std::string d = UpperCase(directive);
  if (d == "#AREAS") return kSortName;
  uint16_t mode = kSortName;
  if (d.find("BY_ACCESS") != std::string::npos) {
    mode = kSortSubscr;
  } else if (d.find("BY_NAME") != std::string::npos) {
    mode = kSortName;
  } else if (d.find("BY_GROUP") != std::string::npos) {
    mode = kSortGroup;
  } else if (d.find("BY_DESC") != std::string::npos) {
    mode = kSortDesc;
  }
  if (d.find("REVERSED") != std::string::npos) mode |= kSortReversed;
  return mode;
}

// "#AREAS" itself must be in capitals, but the sort words after it may be in any case. The tail is
// filled in even if there is no directive, and it starts with the CR before the "---".
AreasDirective FindAreasDirective(const std::string& body) {
  AreasDirective d;
  const size_t dash = body.find("\r---");
  if (dash != std::string::npos) d.tail = body.substr(dash);
  const size_t at = body.find("#AREAS");
  if (at == std::string::npos) return d;
  d.found = true;
  const size_t cr = body.find('\r', at);
  const size_t line_end = cr == std::string::npos ? body.size() : cr;
  d.mode = DirectiveSortMode(body.substr(at, line_end - at));
  d.head = body.substr(0, at);
  // Skips the CR that ends the directive line. The text runs to the end of the body, so it
  // includes closing lines that follow the directive.
  d.after = cr == std::string::npos ? std::string() : body.substr(cr + 1);
  return d;
}

// Zero and negative sizes fall back to the default.
int32_t ListMessageSize(const std::string& msgsize) {
  const int32_t n = StrToLong(msgsize);
  return n > 0 ? n : kDefaultListSize;
}

// Calculated in 64 bits, as unsigned lengths would wrap below zero. With a size of 32000, a body
// of 1000 and two texts of 50 each, 32000 - 1000 - 50 - 50 - 512 = 30388 remain. The result may be
// negative, which SplitList accepts.
int32_t ListBudget(int32_t message_size, size_t body_length, size_t l_length, size_t n_length) {
  const int64_t budget = static_cast<int64_t>(message_size) - static_cast<int64_t>(body_length) -
                         static_cast<int64_t>(l_length) - static_cast<int64_t>(n_length) - 512;
  return static_cast<int32_t>(std::clamp<int64_t>(budget, INT32_MIN, INT32_MAX));
}

// Returns at least one part, even for an empty list, so that a message can still be made.
std::vector<std::string> SplitList(const TAreaRecCollection& list, const ListSettings& s,
                                   int32_t budget) {
  int64_t planned = 1;
  if (budget < 1) {
    // With no room left, a budget of 0 lets exactly one entry into each part: the loop starts at
    // taken 0 and stops after the first line.
    budget = 0;
    planned = std::max(1, list.Count());
  } else {
    const int32_t total = list.CountListLen(s);
    // With budget 20 and five entries of 9 characters, the total is 5 * 10 = 50 and 50 / 20 + 1 =
    // 3 parts are planned.
    if (total > budget) planned = total / budget + 1;
  }
  std::vector<std::string> parts;
  int next = 0;
  while (static_cast<int64_t>(parts.size()) < planned || next < list.Count()) {
    std::string lines;
    int64_t taken = 0;
    // The test comes before the line is added, so the last line may pass the budget and an entry
    // longer than the budget still gets out. In the example each line adds 11, so the parts take
    // 2, 2 and 1 entries.
    while (next < list.Count() && taken <= budget) {
      const std::string line = TrimRight(list.GetString(next++, s)) + "\r";
      lines += line;
      taken += static_cast<int64_t>(line.size()) + 1;
    }
    parts.push_back(std::move(lines));
  }
  return parts;
}

// k counts from 1. ContinuedText opens the parts after the first and ContinuingText closes those
// before the last. The last part gets d.after, which brings its own closing lines, so tail is
// added only to the others.
std::string ComposeListPart(const AreasDirective& d, const ListSettings& s, int k, int parts,
                            const std::string& lines, const std::string& tail) {
  std::string text = k == 1 ? d.head : "\r" + s.ContinuedText + "\r\r";
  text += lines;
  if (k == parts) {
    text += d.after;
  } else {
    text += "\r" + s.ContinuingText + "\r" + tail;
  }
  return text;
}

// A single part keeps the plain subject; the second of three gets " [2/3]" appended.
std::string ListPartSubject(const std::string& subject, int k, int parts) {
  if (parts <= 1) return subject;
  return subject + " [" + IntToStr(k) + "/" + IntToStr(parts) + "]";
}

// A "*" brings in the groups of the DEFAULT node, placed in front: "*C" with a default of "AB"
// gives "AB*C". The cut at max_length therefore drops the link's own groups first.
std::string EffectiveGroups(const NodeDef& link, const NodeTable& nodes, size_t max_length) {
  std::string groups = ExpandEnvVars(link.Groups);
  if (groups.find('*') != std::string::npos) {
    const NodeDef* def = nodes.Find("DEFAULT");
    if (def != nullptr) groups = ExpandEnvVars(def->Groups) + groups;
  }
  return LeftPart(groups, static_cast<int>(max_length));
}

TAreaRecCollection MakeListList(const std::string& address, uint16_t mode,
                                const TAreasCollection& areas, const NodeTable& nodes) {
  return BuildFromAreas(Builder::kList, "MakeListList", address, mode, areas, nodes);
}

TAreaRecCollection MakeQueryList(const std::string& address, uint16_t mode,
                                 const TAreasCollection& areas, const NodeTable& nodes) {
  return BuildFromAreas(Builder::kQuery, "MakeQueryList", address, mode, areas, nodes);
}

TAreaRecCollection MakeUnlinkedList(const std::string& address, uint16_t mode,
                                    const TAreasCollection& areas, const NodeTable& nodes) {
  return BuildFromAreas(Builder::kUnlinked, "MakeUnlinkedList", address, mode, areas, nodes);
}

// Lists echoes that uplinks offer, read from their list files. A link that is unknown or has
// kNodeNoForward set gets an empty list.
TAreaRecCollection MakeAvailList(const std::string& address, uint16_t mode,
                                 const NodeTable& nodes) {
  WriteLog(kDebugPrefix, "MakeAvailList( " + address + ", " + SortModeName(mode) + " )", 3, false);
  TAreaRecCollection list(mode);
  const NodeDef* link = nodes.Find(address);
  if (link == nullptr || (link->Flags & kNodeNoForward) != 0) return list;
  const std::string groups = EffectiveGroups(*link, nodes, kMaxAvailGroups);
  for (const NodeDef& n : nodes) {
    // The uplink's CreateGroup stands for its whole file, so the link sees either the full list or
    // nothing of it.
    if ((n.Flags & kNodeUplink) == 0 || n.Arealist.empty() || !InGroups(n.CreateGroup, groups)) {
      continue;
    }
    std::string data;
    // A list file that cannot be read leaves out that uplink alone; the others are still listed.
    if (!ReadWholeFile(NormalizePath(ExpandEnvVars(n.Arealist)), &data)) continue;
    size_t pos = 0;
    while (pos < data.size()) {
      size_t end = data.find('\n', pos);
      // Takes a last line that has no line feed; pos then passes the end and stops the loop.
      if (end == std::string::npos) end = data.size();
      std::string line = data.substr(pos, end - pos);
      pos = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      line = Trim(line);
      if (WordCount(line) == 0) continue;
      // The first word is the tag, in capitals, and the rest is the description. A tag offered by
      // two uplinks appears twice, as nothing here removes duplicates.
      list.Insert(
          MakeEntry(kStatusNone, UpperCase(WordAt(line, 1)), n.CreateGroup, RestOfLine(line)));
    }
  }
  return list;
}

}  // namespace corvel
