/*
 * Posts reports of each kind into temporary folders and checks the bytes that arrive. Small
 * readers take packets and JAM bases apart by byte offset, while *.msg files are read with
 * ReadMsgFile. Post builds a context whose error lines land in errors_, and puts the part count in
 * parts_, while serial_ carries on from one post to the next. Loops that expect fixed packet names
 * or MSGIDs therefore set serial_ back before each post.
 */
#include "msg/report.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "msg/msgfile.h"
#include "msg/pkt.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

// Reads a little-endian word. The casts to unsigned char keep bytes from 0x80 up from being
// sign-extended, and at() throws when the offset lies past the end instead of reading on.
uint16_t Le16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s.at(at)) |
                               static_cast<unsigned char>(s.at(at + 1)) << 8);
}

uint32_t Le32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(Le16(s, at)) | static_cast<uint32_t>(Le16(s, at + 2)) << 16;
}

struct Packed {
  uint16_t orig_node, dest_node, orig_net, dest_net, attribute;
  std::string to, from, subject, text;
};

// The messages of a packet; fails the test when the packet does not end
// with two 0 bytes right after its last message.
std::vector<Packed> ReadPacket(const std::string& data) {
  // A message starts with the word 2 and a fixed head of 34 bytes, then four NUL-ended texts
  // follow. The loop ends at the closing zero word, because it is not 2.
  std::vector<Packed> out;
  size_t pos = kPktHeaderSize;
  auto cstr = [&](std::string* s) {
    const size_t end = data.find('\0', pos);
    *s = data.substr(pos, end - pos);
    pos = end + 1;
  };
  while (pos + 2 <= data.size() && Le16(data, pos) == 2) {
    Packed m;
    m.orig_node = Le16(data, pos + 2);
    m.dest_node = Le16(data, pos + 4);
    m.orig_net = Le16(data, pos + 6);
    m.dest_net = Le16(data, pos + 8);
    m.attribute = Le16(data, pos + 10);
    pos += 34;
    cstr(&m.to);
    cstr(&m.from);
    cstr(&m.subject);
    cstr(&m.text);
    out.push_back(m);
  }
  EXPECT_EQ(data.substr(pos), std::string(2, '\0'));
  return out;
}

struct JamRead {
  uint32_t number, attribute;
  std::map<uint16_t, std::string> fields;  // the last value of each id
  std::string text;
};

// Walks the index, whose 8-byte records hold the CRC of the receiver's name (subfield 3) and the
// offset of the message header in .jhr. The header gives the text's place in .jdt and the length
// of the subfields, which begin 76 bytes in.
std::vector<JamRead> ReadJam(const std::string& base) {
  const std::string jhr = Slurp(base + ".jhr");
  const std::string jdx = Slurp(base + ".jdx");
  const std::string jdt = Slurp(base + ".jdt");
  std::vector<JamRead> out;
  for (size_t i = 0; i + 8 <= jdx.size(); i += 8) {
    const uint32_t off = Le32(jdx, i + 4);
    JamRead m;
    m.number = Le32(jhr, off + 48);
    m.attribute = Le32(jhr, off + 52);
    m.text = jdt.substr(Le32(jhr, off + 60), Le32(jhr, off + 64));
    const uint32_t len = Le32(jhr, off + 8);
    // Each subfield is an id, a length at byte 4 and the data at byte 8, with no padding, so the
    // next begins at 8 + n.
    for (size_t p = off + 76; p < off + 76 + len;) {
      const uint32_t n = Le32(jhr, p + 4);
      m.fields[Le16(jhr, p)] = jhr.substr(p + 8, n);
      p += 8 + n;
    }
    EXPECT_EQ(Le32(jdx, i), JamNameCrc(m.fields[3]));
    out.push_back(m);
  }
  return out;
}

class ReportTest : public ::testing::Test {
 protected:
  // serial_ is held by reference, so a new context for each post still draws the next serial. The
  // lambda captures the fixture, so the context must not outlive it.
  ReportContext Context() {
    ReportContext ctx(serial_);
    ctx.serial_file = tmp_ / "msgidseq";
    ctx.main_address = "2:5020/1";
    ctx.log_error = [this](const std::string& line) { errors_.push_back(line); };
    ctx.jam_lock = {2, 10};
    return ctx;
  }
  bool Post(const ReportHeader& h, const std::vector<std::string>& body,
            const ReportFooter& f = {}) {
    return PostReportBody(h, body, f, Context(), &parts_);
  }

  TempDir tmp_;
  SerialState serial_{0x100, 0x200};  // serials from 00000101, no file needed
  std::vector<std::string> errors_;
  // Starts at -1 so that a post that reported 0 parts differs from one that never set the count.
  int parts_ = -1;
};

// n lines "<prefix> <i>" padded to width characters and a CR.
std::vector<std::string> Lines(int n, size_t width, const std::string& prefix = "line") {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) {
    std::string s = prefix + " " + std::to_string(i);
    // Leaves one place for the CR, so width is the full length of the line; resize also cuts a
    // label that is too long.
    s.resize(width - 1, '.');
    out.push_back(s + "\r");
  }
  return out;
}

std::string Join(const std::vector<std::string>& lines, size_t first, size_t end) {
  std::string s;
  for (size_t i = first; i < end; ++i) s += lines[i];
  return s;
}

std::string Lf(std::string s) {
  for (char& c : s) {
    if (c == '\r') c = '\n';
  }
  return s;
}

// The continuation strings have no CR of their own, as the writer adds it; the tear and origin
// lines bring theirs.
const ReportFooter kFooter{
    {"(continued)"}, {"(to be continued)"}, "--- Corvelline\r", " * Origin: Test (2:5020/1)\r"};

TEST_F(ReportTest, ShortTextReportIsOnePartWithoutContinuationLines) {
  ReportHeader h;
  h.path = tmp_ / "report.txt";
  tmp_.Put("report.txt", "before\n");
  // The tear line is part of the body here. With one part nothing of the footer is added, so it
  // appears once, after the text the file already held.
  ASSERT_TRUE(Post(h, {"Line one\r", "Line two\r", "--- Corvelline\r"}, kFooter));
  EXPECT_EQ(parts_, 1);
  EXPECT_EQ(Slurp(h.path), "before\nLine one\nLine two\n--- Corvelline\n");
  EXPECT_TRUE(errors_.empty());
}

TEST_F(ReportTest, SplitsByRoomWithContinuationTearAndOriginLines) {
  ReportHeader h;
  h.path = tmp_ / "report.txt";
  h.msg_size = 1000;
  const std::vector<std::string> body = Lines(50, 50);  // 2500 bytes
  // 2500 / 1000 + 1 = 3 parts. The first two end with the footer's tail; the last takes the 16
  // lines left and has no tail.
  ASSERT_TRUE(Post(h, body, kFooter));
  // room = 1000 - (11 + 17 + 15 + 27) - 100 = 830: a part takes lines while
  // it is shorter, so 17 lines (850 bytes) make the first part.
  const std::string tail = "(to be continued)\r--- Corvelline\r * Origin: Test (2:5020/1)\r";
  EXPECT_EQ(parts_, 3);
  EXPECT_EQ(Slurp(h.path), Lf(Join(body, 0, 17) + tail + "(continued)\r" + Join(body, 17, 34) +
                              tail + "(continued)\r" + Join(body, 34, 50)));
}

// Lines of 61 bytes with the CR, and one more line making up total bytes.
std::vector<std::string> BodyOf(size_t total) {
  // For 1000 bytes this gives 16 numbered lines (976 bytes) and a last one of 23 r and a CR, 17
  // lines in all.
  std::vector<std::string> lines = Lines(static_cast<int>(total / 61), 61);
  if (total % 61 != 0) lines.push_back(std::string(total % 61 - 1, 'r') + "\r");
  return lines;
}

TEST_F(ReportTest, PartCountIsTotalDivLimitPlusOneAndTheLastPartTakesTheRest) {
  // MSGSIZE 1000 with 100 bytes of continuation text: room = 747, and with
  // the MSGID kludge a part holds 12 lines of 61 bytes before the last one.
  struct Case {
    const char* what;
    std::vector<std::string> body;
    // &X02r asks for two places filled with zeros from the left, so part 1 reads 01. &X3 pads on
    // the right, and those blanks are then cut from the end of the subject.
    std::string suffix;
    // A total of 999 gives 999 / 1000 + 1 = 1 part, while 1000 already gives 2. The line of 5001
    // bytes would count as 6, but there is only one line to hand out, so it is one part and its
    // subject has no suffix.
    std::vector<std::string> want_subjects;
    // A first part holds the 26 bytes of the MSGID line and 11 body lines, 697 bytes. That is
    // under 747, so it takes a twelfth line and stops at 758.
    std::vector<size_t> want_lines;  // body lines per part
  } cases[] = {
      {"946 bytes fit", BodyOf(946), " [&X/&Y]", {"News"}, {16}},
      {"999 bytes fit", BodyOf(999), " [&X/&Y]", {"News"}, {17}},
      {"1000 bytes", BodyOf(1000), " [&X/&Y]", {"News [1/2]", "News [2/2]"}, {12, 5}},
      {"2488 bytes, widths and alignment",
       BodyOf(2488),
       " [&X02r/&Y02r]",
       {"News [01/03]", "News [02/03]", "News [03/03]"},
       {12, 12, 17}},
      {"trailing blanks of the suffix go",
       BodyOf(1500),
       " (&X/&Y)  ",
       {"News (1/2)", "News (2/2)"},
       {12, 13}},
      {"a field wider than its value", BodyOf(1500), " &X3", {"News 1", "News 2"}, {12, 13}},
      {"one line longer than the limit",
       {std::string(5000, 'x') + "\r"},
       " [&X/&Y]",
       {"News"},
       {1}},
      {"empty body", {}, " [&X/&Y]", {"News"}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ReportHeader h;
    h.kind = ReportKind::kFts;
    h.path = dir.path() + "/";
    h.msg_size = 1000;
    h.subject = "News";
    h.part_suffix = c.suffix;
    h.to_name = "All";
    ReportFooter f = kFooter;
    f.continued = {std::string(100, 'c')};
    ASSERT_TRUE(Post(h, c.body, f));
    EXPECT_EQ(parts_, static_cast<int>(c.want_subjects.size()));
    std::vector<std::string> subjects;
    std::vector<size_t> lines;
    std::string all_text;
    for (size_t i = 0; i < c.want_subjects.size(); ++i) {
      MsgHeader mh;
      std::string text;
      ASSERT_TRUE(ReadMsgFile(dir / (std::to_string(i + 2) + ".msg"), &mh, &text));
      subjects.push_back(mh.Subject);
      size_t n = 0;
      // Every body line is distinct and padded, so one never turns up inside another and n counts
      // the lines this part holds.
      for (const std::string& line : c.body) n += text.find(line) != std::string::npos;
      lines.push_back(n);
      all_text += text;
    }
    EXPECT_FALSE(PathExists(dir / (std::to_string(c.want_subjects.size() + 2) + ".msg")));
    EXPECT_EQ(subjects, c.want_subjects);
    EXPECT_EQ(lines, c.want_lines);
    // The first and last find agree on a real position only when the line is there once over all
    // parts: nothing lost at a split, nothing doubled.
    for (const std::string& line : c.body) {
      EXPECT_EQ(all_text.find(line), all_text.rfind(line));
      EXPECT_NE(all_text.find(line), std::string::npos);
    }
  }
}

TEST_F(ReportTest, NetmailGoesToToAddrInKludgeAndHeaders) {
  struct Case {
    ReportKind kind;
    std::string to_addr;
    // The literals below break before FMPT because F is a hex digit and would be read into the
    // \x01 escape. INTL names destination and origin without points, which TOPT and FMPT carry:
    // 2:463/7.5 gives 2:463/7 and TOPT 5.
    std::string want_intl;  // INTL, FMPT and TOPT lines
    uint16_t dest_net, dest_node, dest_point;
  } cases[] = {
      {ReportKind::kOpus, "2:463/7.5",
       "\x01INTL 2:463/7 2:5020/100\r\x01"
       "FMPT 3\r\x01TOPT 5\r",
       463, 7, 5},
      {ReportKind::kFts, "2:463/7.5",
       "\x01INTL 2:463/7 2:5020/100\r\x01"
       "FMPT 3\r\x01TOPT 5\r",
       463, 7, 5},
      {ReportKind::kPkt, "2:463/7.5",
       "\x01INTL 2:463/7 2:5020/100\r\x01"
       "FMPT 3\r\x01TOPT 5\r",
       463, 7, 5},
      // Without TOADDR the report goes to its own FROMADDR.
      {ReportKind::kFts, "",
       "\x01INTL 2:5020/100 2:5020/100\r\x01"
       "FMPT 3\r\x01TOPT 3\r",
       5020, 100, 3},
  };
  for (const Case& c : cases) {
    TempDir dir;
    serial_ = {0x100, 0x200};
    ReportHeader h;
    h.netmail = true;
    h.kind = c.kind;
    h.path = dir.path() + "/";
    h.from_addr = "2:5020/100.3";
    h.to_addr = c.to_addr;
    h.pkt_from_addr = "2:5020/100";
    h.pkt_to_addr = "2:463/7";
    h.to_name = "Sysop";
    h.subject = "Stat";
    h.attribute = kMsgPrivate | kMsgLocal;
    ASSERT_TRUE(Post(h, {"Body\r"}));
    uint16_t net = 0, node = 0;
    std::string text;
    if (c.kind == ReportKind::kPkt) {
      const std::vector<Packed> msgs = ReadPacket(Slurp(dir / "00000101.pkt"));
      ASSERT_EQ(msgs.size(), 1u);
      net = msgs[0].dest_net;
      node = msgs[0].dest_node;
      text = msgs[0].text;
      EXPECT_EQ(msgs[0].attribute, kMsgPrivate | kMsgLocal);
    } else {
      MsgHeader mh;
      ASSERT_TRUE(ReadMsgFile(dir / "2.msg", &mh, &text));
      net = mh.DestNet;
      node = mh.DestNode;
      if (c.kind == ReportKind::kFts) {
        EXPECT_EQ(mh.DestPoint, c.dest_point);
        EXPECT_EQ(mh.OrigPoint, 3);
      }
      EXPECT_EQ(mh.OrigNet, 5020);
      EXPECT_EQ(mh.OrigNode, 100);
    }
    EXPECT_EQ(net, c.dest_net);
    EXPECT_EQ(node, c.dest_node);
    // A packet draws a serial for its file name first, so its MSGID has the next one.
    const std::string serial = c.kind == ReportKind::kPkt ? "00000102" : "00000101";
    EXPECT_EQ(text, c.want_intl + "\x01MSGID: 2:5020/100.3 " + serial + "\rBody\r");
  }
}

TEST_F(ReportTest, EchomailPacketHasAreaLinesPartsAndEnd) {
  // The name drawn first is taken, so the packet gets 00000102 and its messages 00000103 and
  // 00000104; the file that was there must stay as it is.
  tmp_.Put("out/00000101.pkt", "taken");
  ReportHeader h;
  h.kind = ReportKind::kPkt;
  h.path = tmp_ / "out/";
  h.pkt_from_addr = "2:5020/1";
  h.pkt_to_addr = "2:5020/2";
  h.pkt_area = "ANNOUNCE";
  h.pkt_password = "pass";
  h.to_addr = "2:5020/2";
  h.to_name = "All";
  h.subject = "New files";
  h.part_suffix = " (&X of &Y)";
  // Six lines of 60 bytes are 360, and 360 / 300 + 1 = 2 parts.
  h.msg_size = 300;
  const std::vector<std::string> body = Lines(6, 60);
  ASSERT_TRUE(Post(h, body, {{}, {}, "--- T\r", " * Origin: O\r"}));
  const std::string pkt = Slurp(tmp_ / "out/00000102.pkt");
  EXPECT_EQ(Slurp(tmp_ / "out/00000101.pkt"), "taken");
  ASSERT_GE(pkt.size(), kPktHeaderSize);
  // The password is stored in upper case in an 8-byte field filled up with NULs.
  EXPECT_EQ(pkt.substr(26, 8), std::string("PASS") + std::string(4, '\0'));
  EXPECT_EQ(Le16(pkt, 0), 1);
  EXPECT_EQ(Le16(pkt, 2), 2);
  const std::vector<Packed> msgs = ReadPacket(pkt);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(parts_, 2);
  // room = 300 - 19 - 100 = 181; the head is 40 bytes, so 3 lines a part.
  EXPECT_EQ(msgs[0].text, "AREA:ANNOUNCE\r\x01MSGID: 2:5020/1 00000103\r" + Join(body, 0, 3) +
                              "--- T\r * Origin: O\r");
  EXPECT_EQ(msgs[1].text, "AREA:ANNOUNCE\r\x01MSGID: 2:5020/1 00000104\r" + Join(body, 3, 6));
  EXPECT_EQ(msgs[0].subject, "New files (1 of 2)");
  EXPECT_EQ(msgs[1].subject, "New files (2 of 2)");
  EXPECT_EQ(msgs[1].from, "Corvelline");
  EXPECT_EQ(msgs[1].dest_node, 2);
}

TEST_F(ReportTest, JamReportsCarryTypeBitsSubfieldsAndExportLines) {
  struct Case {
    bool netmail;
    std::string to_addr;
    uint32_t want_type;
    // Echomail has no destination even when to_addr is set, and netmail without one gets 0:0/0.0
    // rather than the sender's address that an FTS message takes.
    std::string want_dest;
  } cases[] = {
      {false, "2:463/7", kJamTypeEcho, "0:0/0"},
      {true, "", kJamTypeNet, "0:0/0.0"},
      {true, "2:463/7.5", kJamTypeNet, "2:463/7.5"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    serial_ = {0x100, 0x200};
    ReportHeader h;
    h.kind = ReportKind::kJam;
    h.netmail = c.netmail;
    h.to_addr = c.to_addr;
    h.path = dir / "jam/annc";
    h.jam_export_dir = dir.path() + "/";
    h.attribute = kJamLocal;
    h.to_name = "All";
    h.subject = "Files";
    h.part_suffix = " &X/&Y";
    // Four lines of 50 bytes are 200, so 200 / 150 + 1 = 2 parts.
    h.msg_size = 150;
    std::filesystem::create_directories(dir / "jam");
    ASSERT_TRUE(Post(h, Lines(4, 50)));
    const std::vector<JamRead> msgs = ReadJam(h.path);
    ASSERT_EQ(msgs.size(), 2u);
    for (size_t i = 0; i < msgs.size(); ++i) {
      EXPECT_EQ(msgs[i].number, i + 1);
      EXPECT_EQ(msgs[i].attribute, kJamLocal | c.want_type);
      EXPECT_EQ(msgs[i].fields.at(0), "2:5020/1");
      EXPECT_EQ(msgs[i].fields.at(1), c.want_dest);
      EXPECT_EQ(msgs[i].fields.at(2), "Corvelline");
      EXPECT_EQ(msgs[i].fields.at(6), "Files " + std::to_string(i + 1) + "/2");
      EXPECT_EQ(msgs[i].fields.at(4), "2:5020/1 0000010" + std::to_string(i + 1));
      // JAM keeps the MSGID in subfield 4, so the text has no line that starts with \x01.
      EXPECT_EQ(msgs[i].text.find('\x01'), std::string::npos);
    }
    EXPECT_EQ(Slurp(dir / "echomail.jam"), h.path + " 1\n" + h.path + " 2\n");
    EXPECT_TRUE(errors_.empty());
  }
}

// A NUL ends the text of a packed message, a *.MSG file and what JAM
// readers show: it never reaches one.
TEST_F(ReportTest, NulInABodyLineNeverEndsTheText) {
  using namespace std::string_literals;
  // The s suffix makes a string that keeps the bytes after the NUL; a plain literal would end at
  // it. The writer puts a space in the NUL's place.
  const std::vector<std::string> body = {"one\0two\r"s, "after\r", "--- T\r"};
  for (ReportKind kind :
       {ReportKind::kPkt, ReportKind::kFts, ReportKind::kJam, ReportKind::kText}) {
    TempDir dir;
    ReportHeader h;
    h.kind = kind;
    h.path = kind == ReportKind::kJam    ? dir / "base"
             : kind == ReportKind::kText ? dir / "r.txt"
                                         : dir.path() + "/";
    h.to_name = "All";
    ASSERT_TRUE(Post(h, body));
    std::string text;
    if (kind == ReportKind::kPkt) {
      const std::vector<std::string> names = ListNames(dir.path());
      ASSERT_EQ(names.size(), 1u);
      const std::vector<Packed> msgs = ReadPacket(Slurp(dir / names[0]));
      ASSERT_EQ(msgs.size(), 1u);
      text = msgs[0].text;
    } else if (kind == ReportKind::kFts) {
      MsgHeader mh;
      ASSERT_TRUE(ReadMsgFile(dir / "2.msg", &mh, &text));
    } else if (kind == ReportKind::kJam) {
      const std::vector<JamRead> msgs = ReadJam(h.path);
      ASSERT_EQ(msgs.size(), 1u);
      text = msgs[0].text;
    } else {
      text = Slurp(h.path);
    }
    EXPECT_NE(text.find(kind == ReportKind::kText ? "one two\nafter\n--- T\n"
                                                  : "one two\rafter\r--- T\r"),
              std::string::npos)
        << static_cast<int>(kind) << ": " << text;
    EXPECT_EQ(text.find('\0'), std::string::npos);
  }
}

TEST_F(ReportTest, FixRussianCharsReplacesTheTwoLetters) {
  for (bool fix : {true, false}) {
    TempDir dir;
    ReportHeader h;
    h.path = dir / "r.txt";
    ReportContext ctx = Context();
    // Post makes its own context, so the test calls PostReportBody itself to change this flag.
    // With it on, 0x8D becomes H and 0xE0 becomes p; 0xA0 stays.
    ctx.fix_russian = fix;
    ASSERT_TRUE(PostReportBody(h, {"\x8D\xE0\xA0\r"}, {}, ctx));
    EXPECT_EQ(Slurp(h.path), fix ? "Hp\xA0\n" : "\x8D\xE0\xA0\n");
  }
}

TEST_F(ReportTest, FailuresGiveTheirErrorLineAndStop) {
  struct Case {
    ReportKind kind;
    std::string path;
    // Error 2 is ENOENT, as none of the folders exists. The PKT line names 00000101.pkt, so a
    // serial has been drawn even though no packet is written.
    std::string want;
  } cases[] = {
      {ReportKind::kText, tmp_ / "none/r.txt",
       "ERROR! Cannot write to file " + tmp_ / "none/r.txt" + ", error 2"},
      {ReportKind::kOpus, tmp_ / "none/",
       "ERROR! Cannot initialize MSG folder " + tmp_ / "none/" + ", error 2 (" + tmp_ / "none/" +
           ": No such file or directory)"},
      // A relative folder is named as given, then as the absolute path.
      {ReportKind::kOpus, "corvel-no-such-folder/",
       "ERROR! Cannot initialize MSG folder corvel-no-such-folder/, error 2 (" + CurrentDir() +
           "/corvel-no-such-folder/: No such file or directory)"},
      {ReportKind::kPkt, tmp_ / "none/",
       "ERROR! Cannot initialize PKT packet " + tmp_ / "none/" + "00000101.pkt, error 2"},
      {ReportKind::kJam, tmp_ / "none/base",
       "ERROR! Cannot initialize JAM base! (" + tmp_ / "none/base" +
           ": cannot create .jhr: No such file or directory)"},
  };
  for (const Case& c : cases) {
    errors_.clear();
    serial_ = {0x100, 0x200};
    ReportHeader h;
    h.kind = c.kind;
    h.path = c.path;
    EXPECT_FALSE(Post(h, {"x\r"}));
    EXPECT_EQ(parts_, 0);
    EXPECT_EQ(errors_, std::vector<std::string>{c.want});
  }
}

TEST_F(ReportTest, DamagedJamBaseIsNotTouched) {
  tmp_.Put("b.jhr", "JAM");
  tmp_.Put("b.jdx", "");
  ReportHeader h;
  h.kind = ReportKind::kJam;
  h.path = tmp_ / "b";
  EXPECT_FALSE(Post(h, {"x\r"}));
  ASSERT_EQ(errors_.size(), 1u);
  // rfind with position 0 tests only the start of the line, which leaves the reason after the
  // colon open.
  EXPECT_EQ(errors_[0].rfind("ERROR! Cannot initialize JAM base! (" + tmp_ / "b" + ": ", 0), 0u)
      << errors_[0];
  // No .jdt may appear: the base is refused without a file being added to it.
  EXPECT_EQ(ListNames(tmp_.path()), (std::vector<std::string>{"b.jdx", "b.jhr"}));
  EXPECT_EQ(Slurp(tmp_ / "b.jhr"), "JAM");
}

TEST_F(ReportTest, ExportListThatCannotBeOpenedIsReportedAndSkipped) {
  ReportHeader h;
  h.kind = ReportKind::kJam;
  h.path = tmp_ / "b";
  h.jam_export_dir = tmp_ / "none/";
  // A failing export list does not fail the report: the post returns true and the message stays in
  // the base, with one error line given.
  ASSERT_TRUE(Post(h, {"x\r"}));
  EXPECT_EQ(errors_,
            std::vector<std::string>{"ERROR! Cannot open " + tmp_ / "none/" + "echomail.jam!"});
  EXPECT_EQ(ReadJam(h.path).size(), 1u);
}

TEST(ReportKindTest, WordsOfAreaPath) {
  EXPECT_EQ(ReportKindOf("jam"), ReportKind::kJam);
  EXPECT_EQ(ReportKindOf("PKT"), ReportKind::kPkt);
  EXPECT_EQ(ReportKindOf("Opus"), ReportKind::kOpus);
  EXPECT_EQ(ReportKindOf("FTS"), ReportKind::kFts);
  EXPECT_EQ(ReportKindOf("SQUISH"), ReportKind::kText);
}

}  // namespace
}  // namespace corvel
