/*
 * Tests the reading, checking, editing and writing of node definitions, along with the node
 * table's order and look-ups and the flag text. Most tests write a text to nodes.cfg in a
 * directory of their own, load it into a shared table, and compare records, error reports or the
 * bytes of the saved file. The fixture sets environment variables and own addresses before each
 * test, because box paths hold %VAR% references and partial addresses are completed from the
 * settings. A save does nothing unless Changed is set, so a test that wants a rewrite sets the
 * mark by hand after loading.
 */
#include "config/nodes.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "config/settings.h"
#include "core/log.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR LF pairs as they are, which the byte comparisons rely on. A file that
// cannot be opened gives an empty string, so a wrong path shows up later as a failed load or
// comparison.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces any earlier content. The stream is closed when the function returns, so the whole text
// is on disk before the caller loads it.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// CORVEL_SOURCE_DIR comes from the build, so the test data is found through the source tree and
// not through the working directory of the run.
std::string Fixture(const std::string& name) {
  return ReadText(std::string(CORVEL_SOURCE_DIR) + "/src/config/testdata/nodes/" + name);
}

// Expects text with bare LF ends: a line that already ends in CR LF would come out with two CRs.
std::string ToCrlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, since an empty one matches at each
// position and the loop would not end.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) {
    s.replace(p, from.size(), to);
  }
  return s;
}

// Ties references to the fields for comparison, so the tuple must not outlive the record. A field
// added to NodeDef has to be added here too, or the comparisons of whole records will not notice
// when it is lost.
auto Fields(const NodeDef& n) {
  return std::tie(n.SysopName, n.Address, n.AKA, n.Groups, n.Password, n.MgrPassword, n.Flags,
                  n.Robot, n.Arealist, n.PersonalBox, n.CreateGroup, n.Security, n.Archiver,
                  n.PackExtension, n.MaxBundle, n.PackType);
}

// Copies the records by value, because loading again clears the table and the records it owns.
std::vector<NodeDef> Snapshot(const NodeTable& nodes) {
  std::vector<NodeDef> out;
  for (const NodeDef& n : nodes) out.push_back(n);
  return out;
}

// The size check leaves this helper at once when it fails, which keeps the loop from indexing past
// the end of the shorter list. The caller still runs on.
void ExpectSameTable(const std::vector<NodeDef>& a, const std::vector<NodeDef>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_TRUE(Fields(a[i]) == Fields(b[i])) << "record " << a[i].Address;
  }
}

// Gives each test an empty directory, a set of settings and an empty table. The members are new
// for each test, while the environment variables belong to the process.
class NodesTest : public testing::Test {
 protected:
  // The directory carries the test's name, so tests do not meet each other's files, and it is
  // emptied first in case an earlier run was cut short.
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) /
           ("nodes_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    box_ = (dir_ / "boxes").string();
    fs::create_directories(box_);
    // The last argument overwrites a value that is already set. The variables stay set after the
    // test, but each set-up writes the same names again, with the box path of the new directory.
    setenv("CVTBOX", box_.c_str(), 1);
    setenv("SYSOP", "Sergey", 1);
    setenv("GRP", "XYZ", 1);
    // Partial addresses in the node texts are completed from these: 5020/1 becomes 2:5020/1.0.
    settings_.Addresses = {"2:5020/100.0"};
    settings_.MainAddress = "2:5020/100.0";
    settings_.Outbound = (dir_ / "out").string() + "/";
  }
  // Runs after a failed assertion too, so what a failed test wrote is gone afterwards. The path is
  // in the messages, the files are not.
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Writes text as the nodes file and loads it.
  bool LoadText(const std::string& text, ConfigError* err) {
    // The text is written as given, line ends included. Loading clears the table first, so a test
    // may call this repeatedly.
    WriteText(Path("nodes.cfg"), text);
    return LoadNodes(Path("nodes.cfg"), &settings_, &nodes_, err, Logger("TOSS: ", true));
  }

  // Has the prefix of the logger in LoadText, but keeps its messages off the screen; they still
  // reach an open log file.
  const Logger quiet_{"TOSS: ", false};

  fs::path dir_;
  std::string box_;
  Settings settings_;
  NodeTable nodes_;
};

TEST_F(NodesTest, MistypedAddressesAreDefinitionErrors) {
  struct Case {
    std::string text;
    int line;
    std::string message;
  };
  const Case cases[] = {
      {"NodeDef DEFAULT\nEndNodeDef\nNodeDef 2:50x20/2000\nEndNodeDef\n", 3,
       "2:50x20/2000 is not an FTN address"},
      {"NodeDef 2:5020\nEndNodeDef\n", 1, "2:5020 is not an FTN address"},
      {"NodeDef foo\nEndNodeDef\n", 1, "foo is not an FTN address"},
      {"NodeDef DEFAULT\n AKA: 2:5020/1x0\nEndNodeDef\n", 2, "2:5020/1x0 is not an FTN address"},
  };
  for (const Case& c : cases) {
    ConfigError err;
    EXPECT_FALSE(LoadText(c.text, &err)) << c.text;
    EXPECT_EQ(err.kind, ConfigError::kNode) << c.text;
    EXPECT_EQ(err.file, Path("nodes.cfg")) << c.text;
    EXPECT_EQ(err.line, c.line) << c.text;
    EXPECT_EQ(err.message, c.message) << c.text;
  }
  // A partial address without an address of ours to complete it.
  settings_.Addresses.clear();
  // Both fields are emptied, so no own address is left to supply a zone for 5020/1. With the
  // fixture's settings the same line loads.
  settings_.MainAddress.clear();
  ConfigError err;
  EXPECT_FALSE(LoadText("NodeDef DEFAULT\nEndNodeDef\nNodeDef 5020/1\nEndNodeDef\n", &err));
  EXPECT_EQ(err.message, "5020/1 is not an FTN address");
}

TEST_F(NodesTest, CheckReadingGoesOnAfterEveryErrorAndMakesNoBox) {
  WriteText(Path("nodes.cfg"),
            "Frobnicate\n"
            "NodeDef 2:5020/1\n"
            " Password: one\n"
            " PackType: Sometimes\n"
            " PersonalBox: %CVTBOX%/one\n"
            "NodeDef 2:5020/2\n"
            " Security -1\n"
            "EndNodeDef\n"
            "NodeDef 2:5020/1\n"
            "EndNodeDef\n"
            "NodeDef 2:50x20/3\n"
            "EndNodeDef\n");
  Findings f;
  std::vector<NodeBlock> blocks;
  // The result says that the file could be read, not that it is correct; the errors are in the
  // findings.
  ASSERT_TRUE(CheckNodes(Path("nodes.cfg"), settings_, &nodes_, &blocks, &f));
  std::vector<std::string> found;
  for (const Finding& item : f.items()) found.push_back(FindingLine(item));
  const std::string p = Path("nodes.cfg");
  const std::vector<std::string> want = {
      p + ":1: error: unknown token: Frobnicate",
      p + ":4: error: illegal PackType: SOMETIMES unexpected!",
      p + ":6: error: NodeDef inside a block, EndNodeDef missing!",
      p + ":7: error: Node's security must be a positive ordinal!",
      p + ":11: error: 2:50x20/3 is not an FTN address",
      p + ":1: error: There MUST be a DEFAULT node definition in nodes.cfg and it MUST be first!",
  };
  EXPECT_EQ(found, want);
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0].first_line, 2);
  EXPECT_EQ(blocks[0].last_line, 5);
  EXPECT_EQ(blocks[0].rec.Password, "ONE");
  EXPECT_EQ(blocks[0].LineOf("PERSONALBOX"), 5);
  EXPECT_EQ(blocks[1].first_line, 6);
  EXPECT_TRUE(blocks[2].duplicate);
  EXPECT_TRUE(blocks[3].refused);
  // Of the four blocks, the first two reach the table: the third repeats 2:5020/1 and the fourth
  // has no usable address. The errors inside the first two do not keep them out.
  EXPECT_EQ(nodes_.size(), 2u);
  // A normal load creates the personal box directory; the check must leave the disk as it is.
  EXPECT_FALSE(fs::exists(box_ + "/one"));
}

// The records are compared with values after reading: passwords in upper case, sizes in bytes,
// addresses in full, and %VAR% references still unexpanded.
TEST_F(NodesTest, HandWrittenFileLoadsEveryKeyword) {
  ConfigError err;
  ASSERT_TRUE(LoadText(Fixture("mixed.cfg"), &err)) << err.message;
  EXPECT_FALSE(nodes_.Changed);

  // Sorted, DEFAULT first, the duplicate of 2:5020/1 dropped.
  std::vector<std::string> order;
  for (const NodeDef& n : nodes_) order.push_back(n.Address);
  EXPECT_EQ(order, (std::vector<std::string>{"DEFAULT", "2:5020/1.0", "2:5020/2.0", "2:5020/3.0",
                                             "2:5020/4.0"}));

  // The look-up compares texts, so the point has to be given even when it is zero.
  const NodeDef* n = nodes_.Find("2:5020/1.0");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->SysopName, "%SYSOP% Junior");
  // Cut at ";", upper case; the tab-indented end line closed the block, so the
  // second 2:5020/1 block was dropped instead of merged into this one.
  EXPECT_EQ(n->Password, "ABC");
  EXPECT_EQ(n->MgrPassword, "ABC");
  EXPECT_EQ(n->Flags, kNodeCrash | kNodeAutoCreate | kNodeNoNotify);
  EXPECT_EQ(n->Robot, "Allfix Filemgr");
  EXPECT_EQ(n->Arealist, "/srv/ftn/uplink.lst");
  EXPECT_EQ(n->PackType, kPackAll);
  EXPECT_EQ(n->Archiver, "ZIP");
  EXPECT_EQ(n->PackExtension, "Z#C");
  EXPECT_EQ(n->MaxBundle, 2048 * 1024);
  // Security is a 16-bit field and a larger number keeps its low 16 bits: 70000 - 65536 = 4464. No
  // error is raised for it, unlike for a negative value.
  EXPECT_EQ(n->Security, 70000 & 0xFFFF);
  EXPECT_EQ(n->PersonalBox, "%CVTBOX%/LINK1/");
  EXPECT_EQ(n->CreateGroup, 'B');
  // The directory is made under the expanded path, while the record goes on holding the text with
  // %CVTBOX% in it.
  EXPECT_TRUE(fs::is_directory(box_ + "/LINK1"));

  n = nodes_.Find("2:5020/2.0");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->MgrPassword, "MGR2");
  EXPECT_EQ(n->Groups, "%GRP%");
  EXPECT_EQ(n->Archiver, "ARJ");
  EXPECT_EQ(n->MaxBundle, 300 * 1024);
  EXPECT_EQ(n->AKA, "2:5020/100.1");

  // A block left open at the end of the file.
  n = nodes_.Find("2:5020/4.0");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->Password, "LAST");

  // DEFAULT sorts as 0:0/0.0, which puts it at index 0 wherever its block stands in the file.
  const NodeDef& def = nodes_.at(0);
  EXPECT_EQ(def.SysopName, "%SYSOP%");
  EXPECT_EQ(def.PersonalBox, "%CVTBOX%/DEF/");
  EXPECT_EQ(def.PackExtension, "CV#");
  EXPECT_EQ(def.CreateGroup, 'A');
  EXPECT_TRUE(fs::is_directory(box_ + "/DEF"));
}

TEST_F(NodesTest, WriterProducesFixedLayoutFromLfAndCrlfFiles) {
  // Written from scratch (no old file): the fixed layout throughout.
  std::string expected = Replace(ToCrlf(Fixture("mixed.expected")), "@BOX@", box_);
  // Drops what stands before the first block: such lines are carried over from an old file, and
  // here there is none.
  expected.erase(0, expected.find("NodeDef DEFAULT"));
  for (bool crlf : {false, true}) {
    SCOPED_TRACE(crlf ? "CR LF" : "LF");
    const std::string source = Fixture("mixed.cfg");
    ConfigError err;
    ASSERT_TRUE(LoadText(crlf ? ToCrlf(source) : source, &err)) << err.message;
    // With the old file gone there are no blocks or comments to keep, so each record goes through
    // the layout code.
    fs::remove(Path("nodes.cfg"));
    nodes_.Changed = true;
    ASSERT_TRUE(SaveNodes(settings_, nodes_, Path("nodes.cfg"), quiet_));
    EXPECT_FALSE(nodes_.Changed);
    EXPECT_EQ(ReadText(Path("nodes.cfg")), expected);

    // The written file reads back to a table that keeps the same bytes.
    ASSERT_TRUE(LoadNodes(Path("nodes.cfg"), &settings_, &nodes_, &err)) << err.message;
    // This time the old file exists and no record differs from it, so the save has to give the
    // same bytes by keeping the blocks it finds.
    nodes_.Changed = true;
    ASSERT_TRUE(SaveNodes(settings_, nodes_, Path("nodes.cfg"), quiet_));
    EXPECT_EQ(ReadText(Path("nodes.cfg")), expected);
  }
  // Nothing but the nodes file is left in the directory.
  std::vector<std::string> names;
  // A save goes through a temporary file beside the target, so a leftover would show up here. The
  // names are sorted because directory iteration has no fixed order.
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"boxes", "nodes.cfg"}));
}

TEST_F(NodesTest, RewriteKeepsEveryLineItDidNotChange) {
  for (bool crlf : {false, true}) {
    SCOPED_TRACE(crlf ? "CR LF" : "LF");
    auto eol = [crlf](std::string s) { return crlf ? ToCrlf(s) : s; };
    // The test data ends in a block left open. The added EndNodeDef closes it, so that Complete.
    // stands outside a block and ends the reading.
    const std::string source =
        eol(Fixture("mixed.cfg") + "EndNodeDef\nComplete.\n; after the end\n");
    ConfigError err;
    ASSERT_TRUE(LoadText(source, &err)) << err.message;
    // Setting the mark alone makes the save run, but the records are compared with the old text,
    // and equal ones keep their blocks byte for byte.
    nodes_.Changed = true;
    ASSERT_TRUE(SaveNodes(settings_, nodes_, Path("nodes.cfg"), quiet_));
    EXPECT_EQ(ReadText(Path("nodes.cfg")), source);  // nothing differs

    // 2:5020/3 changed: its block is written in the layout in its place; the
    // new link goes before "Complete.".
    nodes_.Find("2:5020/3.0")->Security = 9;
    nodes_.Insert(CopyNode(*nodes_.Find("DEFAULT"), "2:5020/5.0"));
    nodes_.Changed = true;
    ASSERT_TRUE(SaveNodes(settings_, nodes_, Path("nodes.cfg"), quiet_));
    // The three offsets cut the source into the parts that must survive. The text from 2:5020/3 up
    // to DEFAULT is replaced by the new block, the rest up to Complete. stays, then comes the new
    // link, then the tail with the comment after the end.
    const size_t from = source.find("NodeDef 2:5020/3");
    const size_t to = source.find("NodeDef DEFAULT");
    const size_t complete = source.find("Complete.");
    // The address now has its point, and MaxBundle 1000 is written in plain bytes because it is no
    // multiple of 1024. A block rewritten in its place gets no ";" line after it.
    const std::string block3 =
        eol("NodeDef 2:5020/3.0\n Groups:        \n Flags:         \n Archiver:      \n"
            " PackType:      TIC\n PackExtension: A##\n MaxBundle:     1000\n Security:      9\n"
            "EndNodeDef\n");
    // A new block does end with a ";" line. The values come from DEFAULT: the extension CV# is
    // written as the word Corvel, and the box path loses the final slash that the reader adds
    // back.
    const std::string block5 =
        eol("NodeDef 2:5020/5.0\n SysopName:     %SYSOP%\n Groups:        ABC\n Flags:         +H\n"
            " CreateGroup:   A\n PackType:      None\n PackExtension: Corvel\n Security:      0\n"
            " PersonalBox:   %CVTBOX%/DEF\nEndNodeDef\n;\n");
    EXPECT_EQ(ReadText(Path("nodes.cfg")), source.substr(0, from) + block3 +
                                               source.substr(to, complete - to) + block5 +
                                               source.substr(complete));
  }
}

// Covers the three things that can happen to a line of a rewritten block: a value is replaced
// before its comment, a keyword goes and leaves its comment behind, and a keyword missing in the
// old text is added.
TEST_F(NodesTest, ChangedBlockKeepsItsCommentsWhereTheyStood) {
  const std::string source =
      "NodeDef DEFAULT\nEndNodeDef\n"
      "NodeDef 2:5020/2 ; our downlink\n"
      " ; inner comment\n"
      " Password: PW2 ; TIC password\n"
      " Flags: +H\t; hold it\n"
      "\n"
      " ; the AKA goes\n"
      " AKA: 2:5020/100.1 ; old AKA\n"
      " Security: 5\n"
      " ; last words\n"
      "EndNodeDef ; done\n";
  ConfigError err;
  ASSERT_TRUE(LoadText(source, &err)) << err.message;
  NodeDef* n = nodes_.Find("2:5020/2.0");
  // The text has no MgrPassword line, so loading set that field to PW2 as well. Once Password
  // differs, the writer has to give MgrPassword a line of its own, or the next load would turn it
  // into NEWPW.
  n->Password = "NEWPW";
  // An empty AKA has no line in a link's block. Its comment stays where the line stood.
  n->AKA.clear();
  nodes_.Changed = true;
  ASSERT_TRUE(SaveNodes(settings_, nodes_, Path("nodes.cfg"), quiet_));
  // The old file has LF ends and keeps them. The tab before "; hold it" and the empty line survive
  // too, while Groups and PackType are added in their places in the layout.
  EXPECT_EQ(ReadText(Path("nodes.cfg")),
            "NodeDef DEFAULT\nEndNodeDef\n"
            "NodeDef 2:5020/2.0 ; our downlink\n"
            " ; inner comment\n"
            " Password:      NEWPW ; TIC password\n"
            " MgrPassword:   PW2\n"
            " Groups:        \n"
            " Flags:         +H\t; hold it\n"
            " PackType:      None\n"
            "\n"
            " ; the AKA goes\n"
            " ; old AKA\n"
            " Security:      5\n"
            " ; last words\n"
            "EndNodeDef ; done\n");
  // What was written reads back the same.
  ASSERT_TRUE(LoadNodes(Path("nodes.cfg"), &settings_, &nodes_, &err)) << err.message;
  EXPECT_EQ(nodes_.Find("2:5020/2.0")->Password, "NEWPW");
  EXPECT_EQ(nodes_.Find("2:5020/2.0")->Flags, kNodeHold);
}

TEST_F(NodesTest, CanonicalFileRoundTripsByteForByte) {
  const std::string canonical = ToCrlf(Fixture("canonical.cfg"));
  ConfigError err;
  ASSERT_TRUE(LoadText(canonical, &err)) << err.message;
  // Copied before the save and the second load, so the comparison at the end is against the first
  // reading and not against the same records.
  const std::vector<NodeDef> first = Snapshot(nodes_);
  ASSERT_EQ(first.size(), 5u);
  // Nets are ordered as numbers, so 463 stands before 5020; a point follows its node, which puts
  // 2:5020/1.1 at index 3.
  EXPECT_EQ(first[1].Address, "2:463/5.0");
  EXPECT_EQ(first[3].Address, "2:5020/1.1");
  EXPECT_EQ(first[0].PackExtension, "C##");
  EXPECT_EQ(first[2].MaxBundle, 512 * 1024);
  // The largest value the 16-bit field can hold, which must pass through reading and writing
  // uncut.
  EXPECT_EQ(first[3].Security, 65535);
  EXPECT_EQ(first[4].MaxBundle, 2 * 1048576);

  nodes_.Changed = true;
  ASSERT_TRUE(SaveNodes(settings_, nodes_, Path("nodes.cfg"), quiet_));
  EXPECT_EQ(ReadText(Path("nodes.cfg")), canonical);
  ASSERT_TRUE(LoadNodes(Path("nodes.cfg"), &settings_, &nodes_, &err)) << err.message;
  ExpectSameTable(first, Snapshot(nodes_));
}

TEST_F(NodesTest, UnchangedTableIsNeverWritten) {
  const std::string source = Fixture("mixed.cfg");
  ConfigError err;
  ASSERT_TRUE(LoadText(source, &err));
  nodes_.at(1).Password = "CHANGED";  // changed without the mark
  // Having nothing to save counts as success. A caller that edits a record and forgets to set
  // Changed therefore loses the edit without any message.
  EXPECT_TRUE(SaveNodes(settings_, nodes_, Path("nodes.cfg"), quiet_));
  EXPECT_EQ(ReadText(Path("nodes.cfg")), source);
}

TEST_F(NodesTest, DefaultIsWrittenInFullAndNewFileHasNoComments) {
  // Only Address and Password are filled in, so the expected text shows how DEFAULT lists its
  // keywords even when they are empty or zero. The link beside it leaves out its empty SysopName,
  // passwords, AKA and box.
  NodeDef def;
  def.Address = "DEFAULT";
  def.Password = "TOP";
  nodes_.Insert(def);
  NodeDef link;
  link.Address = "2:5020/9.0";
  link.PackType = kPackNone;
  link.Archiver = "ZIP";  // kept, though not packed
  link.PackExtension = "CV#";
  link.MaxBundle = 4096;
  nodes_.Insert(link);
  nodes_.Changed = true;
  // A path with a doubled separator; no old file to take comments from.
  ASSERT_TRUE(SaveNodes(settings_, nodes_, dir_.string() + "//fresh.cfg", quiet_));
  // A new file has CR LF ends, starts at the first NodeDef and ends with Complete. and an empty
  // line. In the link, 4096 bytes are written as 4K (4 * 1024) and the extension CV# as Corvel.
  const std::string expected = std::string(
                                   "NodeDef DEFAULT\r\n"
                                   " SysopName:     \r\n"
                                   " Password:      TOP\r\n"
                                   " MgrPassword:   \r\n"
                                   " Groups:        \r\n"
                                   " Flags:         \r\n"
                                   " AKA:           \r\n"
                                   " Robot:         \r\n"
                                   " Arealist:      \r\n"
                                   " CreateGroup:   \r\n") +
                               " Archiver:      \r\n"
                               " PackType:      None\r\n"
                               " PackExtension: \r\n"
                               " MaxBundle:     0\r\n"
                               " Security:      0\r\n"
                               " PersonalBox:   \r\n"
                               "EndNodeDef\r\n"
                               ";\r\n"
                               "NodeDef 2:5020/9.0\r\n"
                               " Groups:        \r\n"
                               " Flags:         \r\n"
                               " Archiver:      ZIP\r\n"
                               " PackType:      None\r\n"
                               " PackExtension: Corvel\r\n"
                               " MaxBundle:     4K\r\n"
                               " Security:      0\r\n"
                               "EndNodeDef\r\n"
                               ";\r\n"
                               "Complete.\r\n"
                               "\r\n";
  EXPECT_EQ(ReadText(Path("fresh.cfg")), expected);

  // The empty CreateGroup (no NUL byte) reads back as none.
  ConfigError err;
  ASSERT_TRUE(LoadNodes(Path("fresh.cfg"), &settings_, &nodes_, &err)) << err.message;
  EXPECT_EQ(nodes_.at(0).CreateGroup, '\0');
  // The empty MgrPassword line reads back as the value of Password, so this field does not come
  // back as it was inserted.
  EXPECT_EQ(nodes_.at(0).MgrPassword, "TOP");
  EXPECT_EQ(nodes_.at(1).Archiver, "ZIP");
  EXPECT_EQ(nodes_.at(1).PackExtension, "CV#");
  EXPECT_EQ(nodes_.at(1).MaxBundle, 4096);
}

// A full disk for every file but the log.
class FailingWrites : public Env {
 public:
  // The file is really opened, so the failure comes at the first write and not at the creation.
  // Descriptors are remembered by number and are not dropped when closed; the log has to be open
  // before this environment is installed, so that it cannot get one of them.
  int Open(const std::string& path, int flags, int mode) override {
    int fd = Env::Open(path, flags, mode);
    if (path.find("corvel.log") == std::string::npos) failing_.insert(fd);
    return fd;
  }
  // Fails the way a system write does, with -1 and errno set, because the error number is expected
  // in the log line.
  ssize_t Write(int fd, const void* buf, size_t len) override {
    if (failing_.count(fd) == 0) return Env::Write(fd, buf, len);
    errno = ENOSPC;
    return -1;
  }

 private:
  std::set<int> failing_;
};

TEST_F(NodesTest, FailedSaveIsLoggedAndKeepsOldFile) {
  const std::string source = Fixture("mixed.cfg");
  ConfigError err;
  ASSERT_TRUE(LoadText(source, &err));
  nodes_.Changed = true;
  ASSERT_EQ(OpenLogFile(Path("corvel.log")), "");
  SetLogLevel(0);
  FailingWrites env;
  // The environment is global and points to a local object. It is reset right after the save,
  // before any assertion can leave the test, or later file operations would use a dead object. For
  // the same reason the result is stored first and checked afterwards.
  SetEnvForTesting(&env);
  const bool saved = SaveNodes(settings_, nodes_, Path("nodes.cfg"), quiet_);
  SetEnvForTesting(nullptr);
  CloseLogFile();
  EXPECT_FALSE(saved);
  // The mark stays set after a failure, so the changes still count as unsaved and a later save
  // tries again.
  EXPECT_TRUE(nodes_.Changed);
  EXPECT_EQ(ReadText(Path("nodes.cfg")), source);
  const std::string log = ReadText(Path("corvel.log"));
  const std::string line =
      "TOSS: ERROR! Cannot write to " + Path("nodes.cfg") + ", error " + std::to_string(ENOSPC);
  const size_t at = log.find(line);
  ASSERT_NE(at, std::string::npos) << log;
  // The line must end right after the error number, with nothing added behind it.
  EXPECT_TRUE(log[at + line.size()] == '\r' || log[at + line.size()] == '\n');
  EXPECT_EQ(log.find("ABC"), std::string::npos);  // no password in the log
  // Only regular files are counted, so the box directory does not matter.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2u);  // nodes.cfg and the log: no temporary file left
}

// One text that must stop the load: outbound tells whether an outbound directory is configured,
// line is the expected 1-based line, and name is shown when the case fails.
struct ErrorCase {
  const char* name;
  const char* text;
  bool outbound;
  int line;
  const char* message;
};

TEST_F(NodesTest, DefinitionErrorsStopWithTheirMessage) {
  const ErrorCase cases[] = {
      {"unknown line", "NodeDef DEFAULT\nEndNodeDef\n  Bogus\tline here ; x\n", true, 3,
       "unknown token: Bogus        line here"},
      {"password outside a block", "NodeDef DEFAULT\nEndNodeDef\nPassword: Secret\n", true, 3,
       "unknown token: Password: ********"},
      {"HPFS boxes", "NodeDef DEFAULT\nFlags +H +F\nEndNodeDef\n", true, 2,
       "Cannot use HPFS fileboxes in DOS version!"},
      {"long names accepted, LongBinkley not", "NodeDef DEFAULT\nFlags +K+J -J\n", true, 2,
       "Cannot use LongBinkley outbound in DOS version!"},
      {"LongBinkley", "NodeDef DEFAULT\nEndNodeDef\nNodeDef 2:5020/1\n\nFlags -O +k\n", true, 5,
       "Cannot use LongBinkley outbound in DOS version!"},
      {"Binkley without OUTBOUND", "NodeDef DEFAULT\nFLAGS +h +b\nEndNodeDef\n", false, 2,
       "Binkley-style outbound directory isn't defined, cannot use it!"},
      {"PackType", "NodeDef DEFAULT\nPackType zip\n", true, 2, "illegal PackType: ZIP unexpected!"},
      // Bundles without an extension would be named "<base>.": none there.
      {"packing without PackExtension",
       "NodeDef DEFAULT\nEndNodeDef\nNodeDef 2:5020/1\n PackType All\n Archiver ZIP\nEndNodeDef\n",
       true, 4, "PackExtension needed for PackType ALL"},
      {"packing with an empty PackExtension",
       "NodeDef DEFAULT\n PackExtension\nEndNodeDef\nNodeDef 2:5020/1\n PackType tic\n"
       " PackExtension\nEndNodeDef\n",
       true, 5, "PackExtension needed for PackType TIC"},
      {"DEFAULT packing without PackExtension", "NodeDef DEFAULT\n PackType TIC\nEndNodeDef\n",
       true, 2, "PackExtension needed for PackType TIC"},
      {"negative MaxBundle", "NodeDef DEFAULT\nMaxBundle -5\n", true, 2,
       "MaxBundle must be a positive ordinal!"},
      {"MaxBundle text", "NodeDef DEFAULT\nMaxBundle 12KB\n", true, 2,
       "MaxBundle must be a positive ordinal!"},
      {"MaxBundle missing", "NodeDef DEFAULT\nMaxBundle\n", true, 2,
       "MaxBundle must be a positive ordinal!"},
      {"MaxBundle beyond 32 bits", "NodeDef DEFAULT\nMaxBundle 4096M\n", true, 2,
       "MaxBundle must be a positive ordinal!"},
      {"negative Security", "NodeDef DEFAULT\nSecurity -1\n", true, 2,
       "Node's security must be a positive ordinal!"},
      {"Security text", "NodeDef DEFAULT\nSecurity high\n", true, 2,
       "Node's security must be a positive ordinal!"},
      // A missing end line would merge two links; misspelt keywords and
      // flags would be lost. The value of an unknown keyword is not shown.
      {"NodeDef in an open block",
       "NodeDef DEFAULT\nEndNodeDef\nNodeDef 2:5020/1\n Password a\n"
       "NodeDef 2:5020/2\n Password b\nEndNodeDef\n",
       true, 5, "NodeDef inside a block, EndNodeDef missing!"},
      {"misspelt password", "NodeDef DEFAULT\n Pasword: secret\nEndNodeDef\n", true, 2,
       "unknown token: Pasword: ********"},
      {"misspelt keyword alone", "NodeDef DEFAULT\n\tSecurty\nEndNodeDef\n", true, 2,
       "unknown token: Securty"},
      {"unknown flag", "NodeDef DEFAULT\n Flags: +H +Y\nEndNodeDef\n", true, 2, "unknown flag: +Y"},
      {"flags run together", "NodeDef DEFAULT\n Flags: +H+A-QX\nEndNodeDef\n", true, 2,
       "unknown flag: -QX"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Set on each pass, because the settings live on from case to case and the one without an
    // outbound directory must not affect those after it.
    settings_.Outbound = c.outbound ? "/var/spool/out/" : "";
    ConfigError err;
    EXPECT_FALSE(LoadText(c.text, &err));
    EXPECT_EQ(err.kind, ConfigError::kNode);
    EXPECT_EQ(err.file, Path("nodes.cfg"));
    EXPECT_EQ(err.line, c.line);
    EXPECT_EQ(err.message, c.message);
    // A stop leaves no half-read table: the DEFAULT block that several cases complete before their
    // error is gone as well.
    EXPECT_TRUE(nodes_.empty());
  }
}

TEST_F(NodesTest, NodeErrorReportHasItsExactLines) {
  ConfigError err;
  ASSERT_FALSE(LoadText("NodeDef DEFAULT\nPackType some\n", &err));
  // Capturing starts after the load, so the text compared is the report's alone.
  testing::internal::CaptureStderr();
  ReportConfigError(err);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR in " + Path("nodes.cfg") +
                ", line 2:\nillegal PackType: SOME unexpected!\n\nExiting due to an error.\n");
}

// These two errors belong to the file as a whole, so they come as ready lines of text without a
// line number, unlike the definition errors.
TEST_F(NodesTest, MissingFileAndMissingDefaultStopTheRun) {
  ConfigError err;
  EXPECT_FALSE(LoadNodes(Path("none.cfg"), &settings_, &nodes_, &err));
  EXPECT_EQ(err.kind, ConfigError::kLines);
  EXPECT_EQ(err.lines,
            (std::vector<std::string>{"Cannot open config file " + Path("none.cfg") + "!", "",
                                      "Exiting due to an error."}));

  const std::vector<std::string> no_default = {
      "ERROR! There MUST be a DEFAULT node definition in nodes.cfg", "and it MUST be first!", "",
      "Exiting due to an error."};
  // Four ways to have no DEFAULT: an empty file, comments alone, another node alone, and a DEFAULT
  // that stands after Complete. and is therefore not read. In the third case a good block was
  // read, and the table must still end up empty.
  for (const char* text : {"", "; only a comment\n", "NodeDef 2:5020/1\nEndNodeDef\n",
                           "Complete.\nNodeDef DEFAULT\nEndNodeDef\n"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(LoadText(text, &err));
    EXPECT_EQ(err.kind, ConfigError::kLines);
    EXPECT_EQ(err.lines, no_default);
    EXPECT_TRUE(nodes_.empty());
  }
}

TEST_F(NodesTest, NothingAfterCompleteIsReadButTheFirstLineIsNamed) {
  ASSERT_EQ(OpenLogFile(Path("corvel.log")), "");
  ConfigError err;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(
      LoadText("NodeDef DEFAULT\nEndNodeDef\ncomplete.\n\n; c\nthis is no token\n"
               "NodeDef 2:5020/1\nEndNodeDef\n",
               &err))
      << err.message;
  const std::string screen = testing::internal::GetCapturedStdout();
  EXPECT_EQ(nodes_.size(), 1u);
  const std::string warning =
      "WARNING! Text after Complete. is not read: " + Path("nodes.cfg") + ", line 6";
  EXPECT_NE(screen.find(warning), std::string::npos) << screen;
  EXPECT_NE(ReadText(Path("corvel.log")).find("TOSS: " + warning), std::string::npos);

  // Only comments after it: no warning; quiet: not on the screen.
  testing::internal::CaptureStdout();
  // This load uses the logger that does write to the screen, so silence here shows that no warning
  // was made. The next load has text after the end but a quiet logger.
  ASSERT_TRUE(LoadText("NodeDef DEFAULT\nEndNodeDef\nComplete.\n\n;\n", &err));
  WriteText(Path("nodes.cfg"), "NodeDef DEFAULT\nEndNodeDef\nComplete.\nx\n");
  ASSERT_TRUE(LoadNodes(Path("nodes.cfg"), &settings_, &nodes_, &err, quiet_));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  CloseLogFile();
}

// Passwords are put in upper case when read, but a box path must not be. The checks for absent
// names need a file system that tells upper from lower case.
TEST_F(NodesTest, PersonalBoxKeepsItsCase) {
  ConfigError err;
  fs::create_directories(box_ + "/Existing");
  ASSERT_TRUE(LoadText("NodeDef DEFAULT\nEndNodeDef\nNodeDef 2:5020/1\n PersonalBox " + box_ +
                           "/Node2\nEndNodeDef\nNodeDef 2:5020/2\n PersonalBox " + box_ +
                           "/existing/\nEndNodeDef\n",
                       &err))
      << err.message;
  EXPECT_EQ(nodes_.Find("2:5020/1.0")->PersonalBox, box_ + "/Node2/");
  EXPECT_TRUE(fs::is_directory(box_ + "/Node2"));
  EXPECT_FALSE(fs::exists(box_ + "/NODE2"));
  // An existing directory is found without regard to case, not made again.
  EXPECT_FALSE(fs::exists(box_ + "/existing"));
}

TEST_F(NodesTest, IncludeLineIsReadAndThenRefused) {
  // The included file exists and is empty, so reading it succeeds and the error can only come from
  // the #Include line itself, which is reported as an unknown token in its original spelling.
  WriteText(Path("extra.cfg"), "");
  ConfigError err;
  const std::string line = "#Include " + Path("extra.cfg");
  EXPECT_FALSE(LoadText("NodeDef DEFAULT\nEndNodeDef\n" + line + "\n", &err));
  EXPECT_EQ(err.kind, ConfigError::kNode);
  EXPECT_EQ(err.line, 3);
  EXPECT_EQ(err.message, "unknown token: " + line);
}

// The value is taken over while reading, so only blocks after DEFAULT get it. 2:5020/1 stands
// before it and stays empty; 2:5020/2 has an empty keyword and 2:5020/4 none, and both get C##,
// the stored form of "allfix". That also lets 2:5020/4 use PackType All without an extension of
// its own.
TEST_F(NodesTest, EmptyOrMissingPackExtensionTakesTheEarlierDefault) {
  ConfigError err;
  ASSERT_TRUE(
      LoadText("NodeDef 2:5020/1\nPackExtension\nEndNodeDef\n"
               "NodeDef DEFAULT\nPackExtension allfix\nEndNodeDef\n"
               "NodeDef 2:5020/2\nPackExtension\nEndNodeDef\n"
               "NodeDef 2:5020/3\nPackExtension X#Y\nEndNodeDef\n"
               "NodeDef 2:5020/4\nPackType All\nEndNodeDef\n",
               &err))
      << err.message;
  EXPECT_EQ(nodes_.at(0).PackExtension, "C##");
  EXPECT_EQ(nodes_.Find("2:5020/1.0")->PackExtension, "");
  EXPECT_EQ(nodes_.Find("2:5020/2.0")->PackExtension, "C##");
  EXPECT_EQ(nodes_.Find("2:5020/3.0")->PackExtension, "X#Y");
  EXPECT_EQ(nodes_.Find("2:5020/4.0")->PackExtension, "C##");
}

TEST_F(NodesTest, AddressesCompleteAgainstTheOwnAddress) {
  // The zone comes from the own address with the same net: 5020/1 becomes 2:5020/1.0 and 234/7
  // becomes 1:234/7.0, although the main address is in zone 2.
  settings_.Addresses = {"2:5020/100.0", "1:234/5.0"};
  ConfigError err;
  ASSERT_TRUE(
      LoadText("NodeDef DEFAULT\nEndNodeDef\n"
               "NodeDef 5020/1\nPassword one\nEndNodeDef\n"
               "NodeDef 2:5020/1\nPassword two\nEndNodeDef\n"
               "NodeDef 1:234/6.3\nEndNodeDef\n"
               "NodeDef 234/7\nEndNodeDef\n",
               &err))
      << err.message;
  ASSERT_EQ(nodes_.size(), 4u);
  // Once completed, 5020/1 and 2:5020/1 are the same node. The first block wins and the second is
  // dropped, which leaves four records from five blocks.
  EXPECT_EQ(nodes_.Find("2:5020/1.0")->Password, "ONE");
  EXPECT_NE(nodes_.Find("1:234/6.3"), nullptr);
  EXPECT_NE(nodes_.Find("1:234/7.0"), nullptr);
}

TEST(NodeTableTest, KeepsAddressOrderAndFindsExactText) {
  NodeTable table;
  // Inserted out of order, with numbers that tell the ways of comparing apart: compared as text or
  // as signed 16-bit values, 40000 would come before 5020. Here it must come after it, and zone
  // 65535 last.
  for (const char* a : {"2:5020/2.0", "2:40000/1.0", "2:5020/1.1", "DEFAULT", "1:1/1.0",
                        "2:5020/1.0", "65535:1/1.0", "2:300/1.0"}) {
    NodeDef n;
    n.Address = a;
    table.Insert(n);
  }
  std::vector<std::string> order;
  for (const NodeDef& n : table) order.push_back(n.Address);
  EXPECT_EQ(order,
            (std::vector<std::string>{"DEFAULT", "1:1/1.0", "2:300/1.0", "2:5020/1.0", "2:5020/1.1",
                                      "2:5020/2.0", "2:40000/1.0", "65535:1/1.0"}));
  for (const std::string& a : order) {
    const NodeDef* n = table.Find(a);
    ASSERT_NE(n, nullptr) << a;
    EXPECT_EQ(n->Address, a);
  }
  EXPECT_EQ(table.Find("2:5020/1"), nullptr);  // texts are compared, not numbers
  EXPECT_EQ(table.Find("default"), nullptr);
  EXPECT_EQ(table.Find("2:5020/3.0"), nullptr);
  // DEFAULT is sorted as 0:0/0.0 but cannot be found under that address.
  EXPECT_EQ(table.Find("0:0/0.0"), nullptr);

  // A look-up by value finds what its canonical text finds; a record spelt
  // otherwise ("DEFAULT", a short form) is no match.
  NodeDef short_form;
  // Parses to the same numbers as 3:1/1.0, so it sorts there, but its text is not the canonical
  // one.
  short_form.Address = "3:1/1";
  table.Insert(short_form);
  for (const FtnAddress& a :
       {FtnAddress{1, 1, 1, 0}, FtnAddress{2, 5020, 1, 1}, FtnAddress{65535, 1, 1, 0},
        FtnAddress{2, 5020, 1, 2}, FtnAddress{0, 0, 0, 0}, FtnAddress{3, 1, 1, 0}}) {
    SCOPED_TRACE(a.Text());
    // Both look-ups must return the same record, or both nothing, as for the absent point
    // 2:5020/1.2, for zero and for the short form.
    EXPECT_EQ(table.Find(a), table.Find(a.Text()));
  }
  EXPECT_EQ(table.Find(FtnAddress{0, 0, 0, 0}), nullptr);
  EXPECT_EQ(table.Find(FtnAddress{3, 1, 1, 0}), nullptr);
  ASSERT_NE(table.Find(FtnAddress{2, 40000, 1, 0}), nullptr);
  EXPECT_EQ(table.Find(FtnAddress{2, 40000, 1, 0})->Address, "2:40000/1.0");

  // Records stay where they are when others are inserted.
  NodeDef* kept = table.Find("2:5020/2.0");
  NodeDef extra;
  extra.Address = "2:5020/1.5";
  table.Insert(extra);
  // The pointer itself is compared: the table holds each record through its own heap pointer, so
  // an insert shifts the pointers and not the records.
  EXPECT_EQ(table.Find("2:5020/2.0"), kept);
  // Points 0 and 1 of 2:5020/1 are at 3 and 4, so point 5 lands at 5 and moves 2:5020/2.0 to 6.
  EXPECT_EQ(table.at(5).Address, "2:5020/1.5");
}

TEST_F(NodesTest, CopyNodeTakesEveryValueOfTheTemplate) {
  NodeDef tmpl;
  tmpl.Address = "DEFAULT";
  tmpl.SysopName = "Sysop";
  tmpl.Groups = "AB";
  tmpl.Password = "PW";
  tmpl.MgrPassword = "MGR";
  tmpl.Flags = kNodeHold | kNodeNotify;
  tmpl.PersonalBox = "%CVTBOX%/NEWBOX/";
  tmpl.CreateGroup = 'C';
  tmpl.Security = 7;
  tmpl.Archiver = "ZIP";
  tmpl.PackExtension = "CV#";
  tmpl.MaxBundle = 1024;
  tmpl.PackType = kPackTic;
  const NodeDef copy = CopyNode(tmpl, "2:5020/50.0");
  // Built from the template with the address alone replaced, so any other field the copy changed
  // or dropped would fail the comparison.
  NodeDef expected = tmpl;
  expected.Address = "2:5020/50.0";
  EXPECT_TRUE(Fields(copy) == Fields(expected));
  EXPECT_TRUE(fs::is_directory(box_ + "/NEWBOX"));
  // Copying touches no table; inserting the record and setting the mark are left to the caller.
  EXPECT_FALSE(nodes_.Changed);
}

TEST(NodeFlagsTest, ParseAndFormat) {
  // The order of the rows matters, because the formatted text of all flags is compared with the
  // rows joined by spaces. It is not the order of the bits: -G is bit 14 but is written after +J,
  // bit 27. A new flag goes in the row where the writer puts it.
  const std::pair<const char*, uint32_t> flags[] = {
      {"+H", kNodeHold},        {"+N", kNodeNormal},       {"+D", kNodeDirect},
      {"+C", kNodeCrash},       {"+I", kNodeImmediate},    {"+B", kNodeBinkley},
      {"+K", kNodeLongBinkley}, {"+T", kNodeTMail},        {"+F", kNodeHpfsBoxes},
      {"+A", kNodeAutoCreate},  {"+R", kNodeRescan},       {"+S", kNodeResend},
      {"+Q", kNodeUplink},      {"+U", kNodeNoArealist},   {"-E", kNodeNoCrc},
      {"+O", kNodeNotify},      {"-O", kNodeNoNotify},     {"+L", kNodeHelp},
      {"-L", kNodeNoHelp},      {"+P", kNodePassive},      {"-P", kNodeLockPassive},
      {"+W", kNodeTwoWay},      {"-W", kNodeStrictPost},   {"+V", kNodeAdvancedTic},
      {"-Z", kNodeNoTic},       {"+X", kNodeDomainSeenBy}, {"+J", kNodeLongNames},
      {"-G", kNodeNoForward},   {"+M", kNodeAutoUplink},   {"-J", kNodeShortNames},
  };
  uint32_t all = 0;
  std::string all_text;
  for (const auto& [text, bit] : flags) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseNodeFlags(text), bit);
    EXPECT_EQ(FormatNodeFlags(bit), text);
    all |= bit;
    all_text += std::string(all_text.empty() ? "" : " ") + text;
  }
  // Thirty rows fill bits 0 to 29 without a gap, so a flag missing from the table fails here.
  EXPECT_EQ(all, (1u << 30) - 1);
  EXPECT_EQ(FormatNodeFlags(all), all_text);
  EXPECT_EQ(ParseNodeFlags(all_text), all);
  EXPECT_EQ(FormatNodeFlags(0), "");
  EXPECT_EQ(ParseNodeFlags(""), 0u);
  // Each sign starts a new flag, so no space is needed between them.
  EXPECT_EQ(ParseNodeFlags("+H+B"), kNodeHold | kNodeBinkley);
  // The parser skips what it does not know and takes lower case. It reports nothing, so unknown
  // flags in a file have to be caught by the reader.
  EXPECT_EQ(ParseNodeFlags("junk +Q, -W? +h"), kNodeUplink | kNodeStrictPost);
  EXPECT_EQ(FormatNodeFlags(kNodeAutoUplink | kNodeHold | kNodeNoForward), "+H -G +M");
  // A bit without a letter is left out of the text, so it would not survive a save.
  EXPECT_EQ(FormatNodeFlags(1u << 31), "");
}

TEST(NodeFlagsTest, PassiveAndNotifyNeedTheirOppositeAbsent) {
  NodeDef n;
  n.Flags = kNodePassive | kNodeNotify;
  EXPECT_TRUE(NodeIsPassive(n));
  EXPECT_TRUE(NodeWantsNotify(n));
  // Adding the opposite flags leaves the first two set. The answers change because the opposite
  // wins when both are present.
  n.Flags |= kNodeLockPassive | kNodeNoNotify;
  EXPECT_FALSE(NodeIsPassive(n));
  EXPECT_FALSE(NodeWantsNotify(n));
}

}  // namespace
}  // namespace corvel
