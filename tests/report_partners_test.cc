// Acceptance with real readers: the reports PostReportBody writes as packets,
// *.MSG netmail and JAM messages are tossed by crashmail (pkt_toss.sh),
// exported by crashmail's scan (msg_scan.sh) and served by jamnntpd
// (jam_read.sh), also in bases other writers filled before us.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "msg/jam.h"
#include "msg/msgfile.h"
#include "msg/report.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"
#include "scenario_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// Each test posts a report through Post, hands the resulting files to a partner script and
// searches the script's output for the headers and text a foreign reader saw. EchoPacket and
// JamEcho give echomail headers that the netmail tests then alter, while Body and kFooter supply
// text of known size, so the number of parts can be predicted. The order is fixed: post first,
// then run the script, then check its exit code before its output.
class ReportPartnersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing reader shows up as
    // this message and not as a puzzling script error.
    for (const char* tool : {"crashmail", "jamnntpd"}) {
      ASSERT_FALSE(FindProgram(tool).empty())
          << tool << " is not installed (apt-get install crashmail jamnntpd)";
    }
  }

  // A script that is not found fails the test but does not stop it; the caller goes on with the
  // empty path.
  std::string Script(const std::string& name) {
    const std::string s = FindPartnerScript(name);
    EXPECT_FALSE(s.empty()) << name << " not found: set CORVEL_PARTNERS to the partners directory";
    return s;
  }

  // Every call builds a new context from the same serial_ and the same msgidseq file, so a test
  // may post several times. On failure the reason is in errors_, which the callers print with
  // their assertion.
  bool Post(const ReportHeader& h, const std::vector<std::string>& body, const ReportFooter& f) {
    ReportContext ctx(serial_);
    ctx.serial_file = tmp_ / "msgidseq";
    ctx.main_address = "2:5020/1";
    ctx.log_error = [this](const std::string& line) { errors_ += line + "\n"; };
    return PostReportBody(h, body, f, ctx);
  }

  TempDir tmp_;
  SerialState serial_;
  std::string errors_;
};

// Lines of an announcement, 60 bytes each with the CR.
std::vector<std::string> Body(int n) {
  std::vector<std::string> lines;
  for (int i = 1; i <= n; ++i) {
    std::string s = "FILE" + std::to_string(i) + ".ZIP  new release of the tool";
    // Pads to 59 bytes; the CR added below makes 60, whatever the number of digits in the name.
    s.resize(59, ' ');
    lines.push_back(s + "\r");
  }
  // These two lines add 15 + 32 = 47 bytes, so the whole is 60 * n + 47: 1847 for Body(30), 767
  // for Body(12) and 227 for Body(3). Changing a text here moves the points where the tests expect
  // a split.
  lines.push_back("--- Corvelline\r");
  lines.push_back(" * Origin: Test node (2:5020/1)\r");
  return lines;
}

// The first two members hold the lines that the tests look for where a report is split. The last
// two repeat the closing lines of Body.
const ReportFooter kFooter{{"(continued)"},
                           {"(to be continued)"},
                           "--- Corvelline\r",
                           " * Origin: Test node (2:5020/1)\r"};

// An echomail header for one packet. The callers pass the folder with its trailing slash, while
// OnlyFile gets it without one and adds its own. No from_addr is set; the tests expect 2:5020/1,
// which is the main_address in Post.
ReportHeader EchoPacket(const std::string& folder) {
  ReportHeader h;
  h.kind = ReportKind::kPkt;
  h.path = folder;
  h.pkt_from_addr = "2:5020/1";
  h.pkt_to_addr = "2:5020/2";
  h.pkt_area = "ANNOUNCE";
  h.pkt_password = "secret";
  h.to_addr = "2:5020/2";
  h.to_name = "All";
  h.subject = "New files";
  // &X is the part and &Y the number of parts: "New files" becomes "New files (1/2)" for the first
  // of two.
  h.part_suffix = " (&X/&Y)";
  h.msg_size = 1000;
  return h;
}

// More or fewer files than one fail the test without ending it, so the empty list needs its own
// result to keep names[0] in range.
std::string OnlyFile(const std::string& dir) {
  const std::vector<std::string> names = ListNames(dir);
  EXPECT_EQ(names.size(), 1u);
  return names.empty() ? std::string() : dir + "/" + names[0];
}

TEST_F(ReportPartnersTest, CrashmailTossesEchomailPacketInParts) {
  fs::create_directories(tmp_ / "out");
  // 1847 bytes in parts of 1000 are 2 parts: the first holds the 14 lines
  // the continuation lines leave room for, the second the other 18.
  ASSERT_TRUE(Post(EchoPacket(tmp_ / "out/"), Body(30), kFooter)) << errors_;
  const Outcome r = RunIn("", Script("pkt_toss.sh"), {"-b", OnlyFile(tmp_ / "out")});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("AREA ANNOUNCE (jam): 2 message(s)"), std::string::npos) << r.out;
  // The first and the last FILE line stand for the two ends of the text, and both continuation
  // lines show that the split fell between them.
  for (const char* line :
       {"From: Corvelline (2:5020/1) To: All Subject: New files (1/2)",
        "From: Corvelline (2:5020/1) To: All Subject: New files (2/2)", "| (to be continued)",
        "| (continued)", "| FILE1.ZIP  new release", "| FILE30.ZIP  new release",
        "| @MSGID: 2:5020/1 ", "| --- Corvelline"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
}

TEST_F(ReportPartnersTest, CrashmailTossesNetmailPacketToToAddr) {
  fs::create_directories(tmp_ / "out");
  ReportHeader h = EchoPacket(tmp_ / "out/");
  // This alone turns the echomail header into netmail: pkt_area still says ANNOUNCE, yet the
  // message must arrive in NETMAIL.
  h.netmail = true;
  // The point address differs from the packet's own 2:5020/1, so the From line checked below shows
  // that the sender comes from here.
  h.from_addr = "2:5020/1.3";
  h.to_name = "Sysop";
  h.subject = "Statistics";
  h.attribute = kMsgPrivate | kMsgLocal;
  ASSERT_TRUE(Post(h, {"Areas: 3\r"}, {})) << errors_;
  const Outcome r = RunIn("", Script("pkt_toss.sh"), {"-b", OnlyFile(tmp_ / "out")});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("AREA NETMAIL (msg): 1 message(s)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("From: Corvelline (2:5020/1.3) To: Sysop (2:5020/2) Subject: Statistics"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("| Areas: 3"), std::string::npos) << r.out;
}

TEST_F(ReportPartnersTest, CrashmailScansNetmailReportsOfBothFolderKinds) {
  for (ReportKind kind : {ReportKind::kOpus, ReportKind::kFts}) {
    // A new folder for each kind: messages left by the first would change the numbers that the
    // second is compared with.
    TempDir dir;
    ReportHeader h;
    h.netmail = true;
    h.kind = kind;
    h.path = dir.path() + "/";
    h.from_addr = "2:5020/100.3";
    h.to_addr = "2:463/7.5";
    h.to_name = "Sysop";
    h.subject = "Notify";
    h.part_suffix = " &X/&Y";
    // Body(12) is 767 bytes, just over this limit, which gives the two parts expected below.
    h.msg_size = 700;
    h.attribute = kMsgPrivate | kMsgKillSent | kMsgLocal;
    ASSERT_TRUE(Post(h, Body(12), kFooter)) << errors_;
    const std::vector<std::string> names = ListNames(dir.path());
    // Numbering in an empty folder begins at 2, and the comparison is exact, so a stray extra file
    // fails as well.
    ASSERT_EQ(names, (std::vector<std::string>{"2.msg", "3.msg"}));
    const Outcome r = RunIn("", Script("msg_scan.sh"), {"-b", dir / "2.msg", dir / "3.msg"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("EXPORTED 2 of 2"), std::string::npos) << r.out;
    for (const char* line :
         {"From: Corvelline (2:5020/100.3) To: Sysop (2:463/7.5) Subject: Notify 1/2",
          "From: Corvelline (2:5020/100.3) To: Sysop (2:463/7.5) Subject: Notify 2/2",
          "| FILE12.ZIP", "| (continued)"}) {
      EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
  }
}

ReportHeader JamEcho(const std::string& base) {
  ReportHeader h;
  h.kind = ReportKind::kJam;
  h.path = base;
  h.attribute = kJamLocal;
  h.to_name = "All";
  h.subject = "New files";
  h.part_suffix = " [&X/&Y]";
  h.msg_size = 1000;
  return h;
}

TEST_F(ReportPartnersTest, JamnntpdServesANewBase) {
  const std::string base = tmp_ / "annc";
  ReportHeader h = JamEcho(base);
  h.jam_export_dir = tmp_.path() + "/";
  ASSERT_TRUE(Post(h, Body(30), kFooter)) << errors_;
  // One line for each part, in posting order: the base path without an extension, then the message
  // number, counted from 1.
  EXPECT_EQ(Slurp(tmp_ / "echomail.jam"), base + " 1\n" + base + " 2\n");
  const Outcome r = RunIn("", Script("jam_read.sh"), {base});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("ARTICLES 2"), std::string::npos) << r.out;
  for (const char* line :
       {"From: Corvelline <2:5020/1>", "Subject: New files [1/2]", "Subject: New files [2/2]",
        "X-JAM-MSGID: 2:5020/1 ", "| FILE1.ZIP  new release", "| FILE30.ZIP  new release",
        "| (to be continued)", "| (continued)"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
}

TEST_F(ReportPartnersTest, JamnntpdServesANetmailReportToToAddr) {
  const std::string base = tmp_ / "netmail";
  ReportHeader h = JamEcho(base);
  h.netmail = true;
  h.from_addr = "2:5020/1.3";
  // Set only for netmail; the reader must show it, point included, in the To line.
  h.to_addr = "2:463/7.5";
  h.to_name = "Sysop";
  h.subject = "Statistics";
  h.attribute = kJamLocal | kJamPrivate;
  ASSERT_TRUE(Post(h, {"Areas: 3\r"}, {})) << errors_;
  const Outcome r = RunIn("", Script("jam_read.sh"), {base});
  ASSERT_EQ(r.code, 0) << r.out;
  for (const char* line : {"ARTICLES 1", "From: Corvelline <2:5020/1.3>", "To: Sysop <2:463/7.5>",
                           "Subject: Statistics", "| Areas: 3"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
}

TEST_F(ReportPartnersTest, JamnntpdServesBasesOtherWritersFilledFirst) {
  // A base written by another JAM writer, and the one crashmail tossed our
  // echomail packet into.
  const std::string written = tmp_ / "other";
  // Leaves two messages in the base, the "Test message" 1 and 2 looked for at the end.
  Outcome r = RunIn("", Script("jamwrite.py"), {written, "2"});
  ASSERT_EQ(r.code, 0) << r.out;

  fs::create_directories(tmp_ / "out");
  // Body(3) is 227 bytes, well below the limit of 1000, so the tossed base holds a single message
  // before ours is added.
  ASSERT_TRUE(Post(EchoPacket(tmp_ / "out/"), Body(3), {})) << errors_;
  // The directory given with -k is where the tossed base is found afterwards.
  r = RunIn("", Script("pkt_toss.sh"), {"-k", tmp_ / "toss", OnlyFile(tmp_ / "out")});
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string tossed = tmp_ / "toss/areas/announce";
  ASSERT_TRUE(fs::exists(tossed + ".jhr")) << r.out;

  for (const std::string& base : {written, tossed}) {
    ReportHeader h = JamEcho(base);
    h.subject = "Added later";
    ASSERT_TRUE(Post(h, {"Our own text\r"}, {})) << errors_;
    r = RunIn("", Script("jam_read.sh"), {base});
    ASSERT_EQ(r.code, 0) << r.out;
    const size_t ours = r.out.find("Subject: Added later");
    EXPECT_NE(ours, std::string::npos) << r.out;
    // Searching from our subject onwards ties the text to our message. If the subject was not
    // found, ours is npos and this check fails too.
    EXPECT_NE(r.out.find("| Our own text", ours), std::string::npos) << r.out;
    // The old messages must still be served beside the new one: 2 + 1 articles in the written
    // base, 1 + 1 in the tossed one. A post that overwrote the base or its index would fail here.
    if (base == written) {
      EXPECT_NE(r.out.find("ARTICLES 3"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("Subject: Test message 1"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("Subject: Test message 2"), std::string::npos) << r.out;
    } else {
      EXPECT_NE(r.out.find("ARTICLES 2"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("Subject: New files"), std::string::npos) << r.out;
    }
  }
}

}  // namespace
}  // namespace corvel
