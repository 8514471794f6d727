/*
 * Checks the area list code from single lines up to whole lists. The first tests fill collections
 * by hand through Rec and look at formatting, sort order, template settings, directive parsing,
 * splitting and the joining of parts. The fixture tests then build lists from a small table of
 * areas and links, and one reads uplink list files from a temporary directory. Expected values are
 * exact strings and counts, so a change of one blank or CR in the list format shows up here.
 */
#include "reports/arealist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/strutil.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

AreaRec Rec(int16_t status, const std::string& tag, char group, const std::string& desc) {
  AreaRec r;
  r.Status = status;
  r.Tag = tag;
  r.Group = group;
  r.Description = desc;
  return r;
}

std::vector<std::string> Tags(const TAreaRecCollection& c) {
  std::vector<std::string> tags;
  for (int i = 0; i < c.Count(); ++i) tags.push_back(c.At(i).Tag);
  return tags;
}

TEST(AreaListTest, DefaultLineFormat) {
  // Insert keeps tag order, so the indexes below are ANOTHER 0, FILES 1 and ZZZ 2, not the order
  // of the calls.
  TAreaRecCollection c;
  c.Insert(Rec(kStatusDownlink, "FILES", 'A', "New files"));
  c.Insert(Rec(kStatusBoth, "ANOTHER", 0, "%s%n%08x &D"));
  c.Insert(Rec(7, "ZZZ", 'B', ""));  // a status without a mark
  ListSettings s;
  // The tag column is 24 wide: FILES takes 5 characters, which leaves 19 blanks before the
  // separator.
  EXPECT_EQ(TrimRight(c.GetString(1, s)), "> FILES" + std::string(19, ' ') + " A New files");
  // Percent sequences in a description are data and must come out unchanged. Group 0 prints as a
  // blank, hence three blanks between the padded tag and the text.
  EXPECT_EQ(TrimRight(c.GetString(0, s)), "& ANOTHER" + std::string(17, ' ') + "   %s%n%08x &D");
  EXPECT_EQ(TrimRight(c.GetString(2, s)), "  ZZZ" + std::string(21, ' ') + " B");
  EXPECT_EQ(c.GetString(3, s), "");
  EXPECT_EQ(c.GetString(-1, s), "");
  // The 3 stands for one extra character per entry, which CountListLen adds to each trimmed
  // length.
  const size_t expected = TrimRight(c.GetString(0, s)).size() +
                          TrimRight(c.GetString(1, s)).size() +
                          TrimRight(c.GetString(2, s)).size() + 3;
  EXPECT_EQ(c.CountListLen(s), static_cast<int32_t>(expected));
}

TEST(AreaListTest, InsertAndResortOrders) {
  TAreaRecCollection c;
  c.Insert(Rec(kStatusBoth, "DELTA", 'B', "d"));
  c.Insert(Rec(kStatusNone, "CHARLIE", 'A', "z"));
  c.Insert(Rec(kStatusDownlink, "ALPHA", 'B', "c"));
  c.Insert(Rec(kStatusUplink, "ECHO", 'Z', "a"));
  c.Insert(Rec(kStatusDownlink, "BRAVO", 'A', "c"));
  // No mode was given, so entries are placed by tag as they arrive.
  ASSERT_EQ(Tags(c), (std::vector<std::string>{"ALPHA", "BRAVO", "CHARLIE", "DELTA", "ECHO"}));

  struct Case {
    uint16_t mode;
    std::vector<std::string> tags;
  };
  // Reversing turns the key around but not the tie order: by group, Z, B, A come out descending,
  // while ALPHA still precedes DELTA within B. Only the reversed name order has its tags
  // descending.
  const Case cases[] = {
      {kSortGroup, {"BRAVO", "CHARLIE", "ALPHA", "DELTA", "ECHO"}},
      {kSortGroup | kSortReversed, {"ECHO", "ALPHA", "DELTA", "BRAVO", "CHARLIE"}},
      {kSortSubscr, {"CHARLIE", "ALPHA", "BRAVO", "ECHO", "DELTA"}},
      {kSortSubscr | kSortReversed, {"DELTA", "ECHO", "ALPHA", "BRAVO", "CHARLIE"}},
      {kSortDesc, {"ECHO", "ALPHA", "BRAVO", "DELTA", "CHARLIE"}},
      {kSortName | kSortReversed, {"ECHO", "DELTA", "CHARLIE", "BRAVO", "ALPHA"}},
      {kSortName, {"ALPHA", "BRAVO", "CHARLIE", "DELTA", "ECHO"}},
  };
  // One collection runs through all the cases, so each Resort starts from the order the previous
  // case left and must not depend on insertion order.
  for (const Case& k : cases) {
    c.SetMode(k.mode);
    c.Resort();
    EXPECT_EQ(Tags(c), k.tags) << SortModeName(k.mode);
    EXPECT_EQ(c.Mode(), k.mode);
  }
  EXPECT_EQ(SortModeName(kSortDesc | kSortReversed), "SORT_DESC|SORT_REVERSED");

  // An entry equal to existing ones goes before them.
  TAreaRecCollection d(kSortGroup);
  // Group and tag are the same in both entries, and group mode compares nothing else, so they tie
  // although their descriptions differ.
  d.Insert(Rec(0, "X", 'A', "first"));
  d.Insert(Rec(0, "X", 'A', "second"));
  EXPECT_EQ(d.At(0).Description, "second");
}

TEST(AreaListTest, AreaStringAndTemplateSettings) {
  struct Case {
    const char* value;
    const char* format;
    std::array<int, 4> columns;
  };
  // A column without digits becomes "%-s", which does not pad. In the second case "[&G]" begins
  // with a bracket, so it stays text and takes no column. The third case has five column words:
  // the format gets all five fields, while the column array holds the first four.
  const Case cases[] = {
      {"&A20 &S", "%-20s %-s", {kIdName, kIdDesc, kIdNone, kIdNone}},
      {"&M  &A24 [&G] &S50", "%-s  %-24s [&G] %-50s", {kIdSubscr, kIdName, kIdDesc, kIdNone}},
      {"&G1 &M1 &A &S &A", "%-1s %-1s %-s %-s %-s", {kIdGroup, kIdSubscr, kIdName, kIdDesc}},
      // Literal "%" shows as it is; text after the width digits is text.
      {"100% &A12: &S %s", "100%% %-12s: %-s %%s", {kIdName, kIdDesc, kIdNone, kIdNone}},
  };
  for (const Case& c : cases) {
    ListSettings s;
    ApplyAreaString(c.value, &s);
    EXPECT_EQ(s.ListFormat, c.format) << c.value;
    EXPECT_EQ(s.ListColumns, c.columns) << c.value;
  }

  TAreaRecCollection list;
  list.Insert(Rec(kStatusUplink, "TAG", 'G', "%s desc"));
  ListSettings s;
  MessageTemplateRecord rec;
  // The percent sign must survive two steps: it is doubled when the format is built and comes out
  // single again in the finished line.
  rec.AreaString = "100% &M &A6: &S %d";
  rec.AreaChars = "-+";  // shorter than four: the other marks stay
  rec.SplitString1 = "cont-1";
  ApplyListTemplate(rec, &s);
  EXPECT_EQ(s.AreaMarks, "-+<&");
  EXPECT_EQ(s.ContinuedText, "cont-1");
  // SplitString2 was left empty, so the default text stays.
  EXPECT_EQ(s.ContinuingText, " Continuing list of areas in next msg...");
  // Status 2 picks the third mark, "<", which the two-character AreaChars did not reach; TAG is
  // padded to 6 before the colon.
  EXPECT_EQ(list.GetString(0, s), "100% < TAG   : %s desc %d");
}

TEST(AreaListTest, Directive) {
  struct Case {
    const char* line;
    uint16_t mode;
  };
  // Keywords match in either case, unknown words are ignored, and REVERSED adds 0x80 to the chosen
  // mode, so by group reversed is 0x82.
  const Case cases[] = {
      {"#AREAS", kSortName},
      {"#AREAS BY_ACCESS", kSortSubscr},
      {"#areas by_group reversed", kSortGroup | kSortReversed},
      {"#AREAS BY_DESC", kSortDesc},
      {"#AREAS BY_GROUP BY_NAME", kSortName},  // BY_NAME is tested before BY_GROUP
      {"#AREAS REVERSED", kSortName | kSortReversed},
      {"#AREAS whatever", kSortName},
  };
  for (const Case& c : cases) EXPECT_EQ(DirectiveSortMode(c.line), c.mode) << c.line;

  const AreasDirective d =
      FindAreasDirective("Hello\r\r#AREAS BY_GROUP\rTotal: 3\r--- tear\r * Origin: x\r");
  EXPECT_TRUE(d.found);
  EXPECT_EQ(d.mode, kSortGroup);
  // The head keeps both CRs in front of the directive, while the CR that ends the directive line
  // belongs to neither head nor after.
  EXPECT_EQ(d.head, "Hello\r\r");
  EXPECT_EQ(d.after, "Total: 3\r--- tear\r * Origin: x\r");
  // The tail starts at the CR before "---" and repeats text that is also in after; ComposeListPart
  // therefore uses one or the other.
  EXPECT_EQ(d.tail, "\r--- tear\r * Origin: x\r");
  EXPECT_FALSE(FindAreasDirective("No list here\r--- x\r").found);
  // The directive may follow other text on its line and may end the body without a CR.
  const AreasDirective last = FindAreasDirective("Head #AREAS");
  EXPECT_TRUE(last.found);
  EXPECT_EQ(last.after, "");
  EXPECT_EQ(last.tail, "");
}

TEST(AreaListTest, SplitKeepsEveryEntry) {
  ListSettings s;
  // A single 60-wide tag column makes the trimmed line exactly as long as the tag, which keeps the
  // sums below simple.
  ApplyAreaString("&A60", &s);
  // Makes n entries whose tags are all len characters long. Numbering from 1000 keeps the digits
  // equally wide, so tag order is creation order. len must be at least 5, the length of "T1000",
  // or the unsigned subtraction wraps.
  auto make = [](int n, size_t len) {
    TAreaRecCollection c;
    for (int i = 0; i < n; ++i) {
      std::string tag = "T" + std::to_string(1000 + i);
      c.Insert(Rec(0, tag + std::string(len - tag.size(), 'x'), 'A', ""));
    }
    return c;
  };
  // Each list line ends with one CR, so counting CRs counts the entries in a part.
  auto line_counts = [](const std::vector<std::string>& parts) {
    std::vector<size_t> counts;
    for (const std::string& p : parts) counts.push_back(std::count(p.begin(), p.end(), '\r'));
    return counts;
  };
  const TAreaRecCollection hundred = make(100, 60);
  // 100 lines of 60 characters plus 1 each.
  ASSERT_EQ(hundred.CountListLen(s), 6100);
  // 6100 div 3000 + 1 = 3 parts; each line counts 62 while filling.
  std::vector<std::string> parts = SplitList(hundred, s, 3000);
  // 48 lines count 2976, still within 3000, so a 49th is taken and brings the part to 3038. Two
  // such parts leave 2 entries for the third.
  EXPECT_EQ(line_counts(parts), (std::vector<size_t>{49, 49, 2}));
  EXPECT_EQ(parts[0].substr(0, 61), TrimRight(hundred.GetString(0, s)) + "\r");
  // The whole list fits the budget by its total, but not by the fill count:
  // the 100th line gets a part of its own instead of being lost.
  EXPECT_EQ(line_counts(SplitList(hundred, s, 6100)), (std::vector<size_t>{99, 1}));
  // A part past the last entry stays empty, as the part count says.
  EXPECT_EQ(line_counts(SplitList(make(1, 9), s, 9)), (std::vector<size_t>{1, 0}));
  // No room at all: one entry per part, never a division by zero.
  EXPECT_EQ(line_counts(SplitList(make(3, 10), s, 0)), (std::vector<size_t>{1, 1, 1}));
  EXPECT_EQ(line_counts(SplitList(make(3, 10), s, -500)), (std::vector<size_t>{1, 1, 1}));
  // An empty list is one part without lines.
  EXPECT_EQ(line_counts(SplitList(TAreaRecCollection(), s, 0)), (std::vector<size_t>{0}));

  EXPECT_EQ(ListMessageSize("16000"), 16000);
  EXPECT_EQ(ListMessageSize("16K"), 32000);
  EXPECT_EQ(ListMessageSize(""), 32000);
  // This one is a number, but not above 0, so the default applies as it does for text.
  EXPECT_EQ(ListMessageSize("-4"), 32000);
  EXPECT_EQ(ListBudget(32000, 1000, 10, 20), 30458);
  // The budget is not held at 0: 100 - 1000 - 512 is passed on as a negative number, which
  // SplitList answers with one entry per part.
  EXPECT_EQ(ListBudget(100, 1000, 0, 0), -1412);
}

TEST(AreaListTest, ComposeParts) {
  ListSettings s;
  s.ContinuedText = "CONT";
  s.ContinuingText = "MORE";
  const AreasDirective d = FindAreasDirective("Head\r#AREAS\rAfter\r--- tear\r");
  // A part that is not the last ends with the continuing text and the tail, so the tear line
  // closes it too.
  EXPECT_EQ(ComposeListPart(d, s, 1, 2, "a\r", d.tail), "Head\ra\r\rMORE\r\r--- tear\r");
  // The last part takes the text after the directive, which already holds the tear line, so the
  // tail passed in is not added again.
  EXPECT_EQ(ComposeListPart(d, s, 2, 2, "b\r", d.tail), "\rCONT\r\rb\rAfter\r--- tear\r");
  EXPECT_EQ(ComposeListPart(d, s, 1, 3, "a\r", ""), "Head\ra\r\rMORE\r");
  // A single part carries neither split text, only head, lines and the text after the directive.
  EXPECT_EQ(ComposeListPart(d, s, 1, 1, "", ""), "Head\rAfter\r--- tear\r");
  EXPECT_EQ(ListPartSubject("Areas", 1, 1), "Areas");
  EXPECT_EQ(ListPartSubject("Areas", 2, 3), "Areas [2/3]");
}

// Sets up one link and seven areas that differ in link direction, group and security, so that each
// list builder has something to take and something to leave out. The link's groups "*C" bring in
// the "AB" of DEFAULT, and its security is 5.
class AreaListBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NodeDef def;
    def.Address = "DEFAULT";
    def.Groups = "AB";
    nodes_.Insert(def);
    NodeDef link;
    link.Address = kLink;
    link.Groups = "*C";
    link.Security = 5;
    nodes_.Insert(link);
    const std::string l = kLink;
    // Each pair holds the uplinks first and the downlinks second; the link in both gives status 3.
    // The pointers refer to l, which has to outlive the loop.
    const std::pair<const char*, std::pair<const char*, const char*>> defs[] = {
        {"A.BOTH", {l.c_str(), l.c_str()}},
        {"A.UP", {l.c_str(), ""}},
        {"B.DOWN", {"", l.c_str()}},
        {"C.NONE", {"", ""}},
        {"D.OTHERGROUP", {"", l.c_str()}},
        {"A.SECURE", {"", ""}},
        {"NOGROUP", {"", ""}},
    };
    for (const auto& [tag, links] : defs) {
      const std::string group = tag == std::string("NOGROUP") ? "" : std::string(1, tag[0]);
      // A.SECURE asks for 6 against the link's 5, so its group alone does not get it listed.
      const uint16_t security = tag == std::string("A.SECURE") ? 6 : 5;
      areas_.Insert(NewFileEcho(tag, std::string("about ") + tag, "", links.first, links.second, "",
                                group, 0, security, 0));
    }
  }

  static std::vector<std::string> Lines(const TAreaRecCollection& c) {
    std::vector<std::string> out;
    for (int i = 0; i < c.Count(); ++i) {
      out.push_back(std::to_string(c.At(i).Status) + " " + c.At(i).Tag + " " +
                    (c.At(i).Group ? std::string(1, c.At(i).Group) : "-") + " " +
                    c.At(i).Description);
    }
    return out;
  }

  static constexpr char kLink[] = "2:5020/10.0";
  NodeTable nodes_;
  TAreasCollection areas_;
};

TEST_F(AreaListBuildTest, ListQueryUnlinked) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Lines(MakeListList(kLink, 0, areas_, nodes_)),
            (V{"3 A.BOTH A about A.BOTH", "2 A.UP A about A.UP", "1 B.DOWN B about B.DOWN",
               "0 C.NONE C about C.NONE"}));
  // The query goes by the links alone, so D.OTHERGROUP appears although D is not among the link's
  // groups.
  EXPECT_EQ(Lines(MakeQueryList(kLink, 0, areas_, nodes_)),
            (V{"3 A.BOTH A about A.BOTH", "2 A.UP A about A.UP", "1 B.DOWN B about B.DOWN",
               "1 D.OTHERGROUP D about D.OTHERGROUP"}));
  EXPECT_EQ(Lines(MakeUnlinkedList(kLink, 0, areas_, nodes_)), (V{"0 C.NONE C about C.NONE"}));
  EXPECT_EQ(MakeListList("9:9/9.0", 0, areas_, nodes_).Count(), 0);
  // DEFAULT's groups come first and the link's own follow with the asterisk kept; the length limit
  // then cuts from the right.
  EXPECT_EQ(EffectiveGroups(*nodes_.Find(kLink), nodes_, 255), "AB*C");
  EXPECT_EQ(EffectiveGroups(*nodes_.Find(kLink), nodes_, 2), "AB");
}

TEST_F(AreaListBuildTest, DebugTraces) {
  TempDir dir;
  // The level must be raised before the calls below, or their debug lines are not written.
  SetLogLevel(3);
  ASSERT_EQ(OpenLogFile(dir / "debug.log"), "");
  TAreaRecCollection list = MakeQueryList(kLink, 0, areas_, nodes_);
  MakeAvailList(kLink, kSortGroup | kSortReversed, nodes_);
  ListSettings s;
  list.GetString(2, s);
  list.CountListLen(s);
  list.Resort();
  // The log is closed before it is read back, and the level is reset so that later tests do not
  // inherit it.
  CloseLogFile();
  SetLogLevel(0);
  const std::string log = Slurp(dir / "debug.log");
  for (const char* line : {"DEBUG: MakeQueryList( 2:5020/10.0, SORT_NAME )",
                           "DEBUG: MakeAvailList( 2:5020/10.0, SORT_GROUP|SORT_REVERSED )",
                           "DEBUG: TAreaRecCollection.GetString( 2, \"%1s %-24s %1s %-50s\", "
                           "ID_SUBSCR+ID_NAME+ID_GROUP+ID_DESC )",
                           "DEBUG: TAreaRecCollection.CountListLen( \"%1s %-24s %1s %-50s\", "
                           "ID_SUBSCR+ID_NAME+ID_GROUP+ID_DESC )",
                           "DEBUG: TAreaRecCollection.Resort( )"}) {
    EXPECT_NE(log.find(std::string(line) + "\n"), std::string::npos) << line;
  }
}

TEST_F(AreaListBuildTest, AvailFromUplinkAreaLists) {
  TempDir dir;
  // The first file has blanks around and inside the text, CRLF and LF line ends, empty and
  // blank-only lines, and a last line whose tag and description exceed the 60 and 100 character
  // limits.
  dir.Put("UPLINK1.LST", "  zeta  Last   one  \r\n\r\n \t \nalpha First\r\n" +
                             std::string(70, 'l') + " " + std::string(120, 'd') + "\n");
  dir.Put("uplink2.lst", "beta from two\n");
  dir.Put("uplink3.lst", "gamma not offered\n");
  auto uplink = [&](const char* addr, const char* list, char group, uint32_t flags) {
    NodeDef n;
    n.Address = addr;
    n.Arealist = list;
    n.CreateGroup = group;
    n.Flags = flags;
    nodes_.Insert(n);
  };
  // The file was stored as UPLINK1.LST, so this entry also needs the lookup to ignore case.
  uplink("2:5020/1.0", (dir / "uplink1.lst").c_str(), 'A', kNodeUplink);
  uplink("2:5020/2.0", (dir / "uplink2.lst").c_str(), 'C', kNodeUplink);
  uplink("2:5020/3.0", (dir / "uplink3.lst").c_str(), 'D', kNodeUplink);  // group not the link's
  uplink("2:5020/4.0", (dir / "uplink2.lst").c_str(), 'A', 0);            // no +Q
  // A list file that does not exist adds nothing and must not stop the other uplinks' lists.
  uplink("2:5020/5.0", (dir / "missing.lst").c_str(), 'A', kNodeUplink);

  // Tags come back in upper case, the group is the uplink's CreateGroup, and blanks inside a
  // description are kept.
  const std::vector<std::string> lines = Lines(MakeAvailList(kLink, 0, nodes_));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "0 ALPHA A First");
  EXPECT_EQ(lines[1], "0 BETA C from two");
  EXPECT_EQ(lines[2], "0 " + std::string(60, 'L') + " A " + std::string(100, 'd'));
  EXPECT_EQ(lines[3], "0 ZETA A Last   one");

  // The flag on the link itself empties the list, whatever its uplinks offer.
  nodes_.Find(kLink)->Flags |= kNodeNoForward;
  EXPECT_EQ(MakeAvailList(kLink, 0, nodes_).Count(), 0);
}

}  // namespace
}  // namespace corvel
