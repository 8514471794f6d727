// Area lists shared by the file manager's list answers and the notification
// messages: the list entry container, the list line format (AREASTRING,
// AREACHARS), the "#AREAS" directive of a list template and the splitting of
// a list over several messages.
#ifndef CORVEL_REPORTS_AREALIST_H_
#define CORVEL_REPORTS_AREALIST_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/areas.h"
#include "config/nodes.h"
#include "msg/msgtemplate.h"

namespace corvel {

// Column codes of a list line.
constexpr int kIdNone = 0;    // a single blank
constexpr int kIdSubscr = 1;  // the status mark
constexpr int kIdName = 2;    // tag
constexpr int kIdGroup = 3;   // group letter
constexpr int kIdDesc = 4;    // description

// Sort modes; kSortReversed is added to one of the others.
constexpr uint16_t kSortName = 0;
constexpr uint16_t kSortSubscr = 1;
constexpr uint16_t kSortGroup = 2;
constexpr uint16_t kSortDesc = 3;
constexpr uint16_t kSortReversed = 0x80;

// Entry status: how the link is linked to the area.
constexpr int16_t kStatusNone = 0;
constexpr int16_t kStatusDownlink = 1;
constexpr int16_t kStatusUplink = 2;
constexpr int16_t kStatusBoth = 3;

constexpr size_t kMaxListTag = 60;
constexpr size_t kMaxListDescription = 100;

struct AreaRec {
  int16_t Status = kStatusNone;
  std::string Tag;          // at most 60 characters
  char Group = 0;           // 0: none
  std::string Description;  // at most 100 characters
};

// The list settings of a run. Templates replace them (ApplyListTemplate);
// AREASTRING, SPLITSTRING1 and SPLITSTRING2 stay in force for the rest of the
// run, AreaMarks only for one list message (the caller saves and restores it).
struct ListSettings {
  std::string ListFormat = "%1s %-24s %1s %-50s";
  std::array<int, 4> ListColumns = {kIdSubscr, kIdName, kIdGroup, kIdDesc};
  std::string AreaMarks = " ><&";  // by status 0..3
  std::string ContinuedText = " Continued list of areas from previous msg...";
  std::string ContinuingText = " Continuing list of areas in next msg...";
};

// "SORT_GROUP", "SORT_DESC|SORT_REVERSED", ...
std::string SortModeName(uint16_t mode);

// A sorted collection of list entries that owns them. Entries are inserted
// in order by Compare; an entry equal to existing ones goes before them.
class TAreaRecCollection {
 public:
  explicit TAreaRecCollection(uint16_t mode = kSortName) { SetMode(mode); }

  void SetMode(uint16_t mode);
  uint16_t Mode() const { return static_cast<uint16_t>(sort_ | (reversed_ ? kSortReversed : 0)); }

  void Insert(AreaRec rec);
  int Count() const { return static_cast<int>(items_.size()); }
  const AreaRec& At(int i) const { return items_[i]; }

  // By the mode's key (status, tag, group or description, byte by byte); on
  // a tie of another key than the tag the tags decide, negated when reversed.
  int Compare(const AreaRec& a, const AreaRec& b) const;
  // Orders the entries by the current mode: ascending by the key with ties
  // in ascending tag order; reversed: descending by the key, ties still in
  // ascending tag order (by name reversed: tags descending).
  void Resort();

  // One list line; "" for an index outside the collection.
  std::string GetString(int index, const ListSettings& s) const;
  // Sum over all entries of (line length without trailing blanks + 1).
  int32_t CountListLen(const ListSettings& s) const;

 private:
  uint16_t sort_ = kSortName;
  bool reversed_ = false;
  std::vector<AreaRec> items_;
};

// AREASTRING: words beginning with "&M", "&A", "&G" or "&S" become the
// columns mark, tag, group, description in the order written, each a
// left-aligned "%-<width>s"; other words and the blanks between words stay
// as text. Missing columns are kIdNone.
void ApplyAreaString(const std::string& value, ListSettings* s);

// The run-wide settings a list template gives: SPLITSTRING1, SPLITSTRING2,
// AREACHARS (its first characters replace the marks, at most four) and
// AREASTRING, each only when not empty.
void ApplyListTemplate(const MessageTemplateRecord& rec, ListSettings* s);

// The "#AREAS" line of an expanded list template body.
struct AreasDirective {
  bool found = false;
  uint16_t mode = kSortName;  // from BY_ACCESS, BY_NAME, BY_GROUP, BY_DESC, REVERSED
  std::string head;           // the body before "#AREAS"
  std::string after;          // the body after the directive line
  std::string tail;           // from the first CR followed by "---" to the end; "" when none
};
AreasDirective FindAreasDirective(const std::string& body);
// The sort value of a directive line ("#AREAS BY_GROUP REVERSED" 0x82).
uint16_t DirectiveSortMode(const std::string& directive);

// MSGSIZE of a list template: a plain decimal number; 32000 when it is none
// or not above 0.
int32_t ListMessageSize(const std::string& msgsize);
// Room for list lines: size - body - "&L" value - "&N" value - 512.
int32_t ListBudget(int32_t message_size, size_t body_length, size_t l_length, size_t n_length);

// The list lines of each part, each line without trailing blanks and ended
// by CR. A part takes lines while entries remain and its count (line + CR + 1
// per line) is within the budget, so a part can exceed it by one line. The
// number of parts is 1 when the list fits the budget, else total div budget
// + 1; a part past the last entry is empty; when entries would remain after
// that many parts, more parts follow so that every entry is listed. A budget
// below 1 gives one entry per part.
std::vector<std::string> SplitList(const TAreaRecCollection& list, const ListSettings& s,
                                   int32_t budget);

// The text of part k (1-based) of parts: the head (or the continued text)
// first, the lines, then the text after the directive (or the continuing
// text, followed by tail when given).
std::string ComposeListPart(const AreasDirective& d, const ListSettings& s, int k, int parts,
                            const std::string& lines, const std::string& tail);
// subject + " [k/parts]" when there is more than one part.
std::string ListPartSubject(const std::string& subject, int k, int parts);

// The link's effective groups: its GROUPS, or with a "*" in them the DEFAULT
// definition's GROUPS followed by its own; cut to max_length characters.
std::string EffectiveGroups(const NodeDef& link, const NodeTable& nodes, size_t max_length);

// The list builders: entries by tag for the link at address (the mode is
// that of the new collection). No link definition gives an empty list.
// LIST: areas of the link's groups it has the security for; QUERY: areas the
// link is linked to; UNLINKED: as LIST without the linked ones.
TAreaRecCollection MakeListList(const std::string& address, uint16_t mode,
                                const TAreasCollection& areas, const NodeTable& nodes);
TAreaRecCollection MakeQueryList(const std::string& address, uint16_t mode,
                                 const TAreasCollection& areas, const NodeTable& nodes);
TAreaRecCollection MakeUnlinkedList(const std::string& address, uint16_t mode,
                                    const TAreasCollection& areas, const NodeTable& nodes);
// AVAIL: the area list files (AREALIST) of the +Q uplinks whose CREATEGROUP
// is in the link's groups; nothing for a link with -G.
TAreaRecCollection MakeAvailList(const std::string& address, uint16_t mode, const NodeTable& nodes);

}  // namespace corvel

#endif  // CORVEL_REPORTS_AREALIST_H_
