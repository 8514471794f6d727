// FMGR runs of the main program on a copy of the sample node: requests in
// an Opus and in an FTS netmail folder, the answers (read back and by
// crashmail), the changed link and echo definitions and the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/strutil.h"
#include "msg/msgfile.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"
#include "scenario_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// Runs the main program's fmgr command on a temporary copy of the sample node and checks what it
// leaves on disk. A test writes requests into the netmail folder, runs the program, then reads
// back the answers, the saved node and echo definitions and the log. The node folder is the only
// state that carries over between runs, so a second run in one test starts from what the first one
// saved. Two tests also need outside partner scripts, which read the answer with crashmail or
// carry the mail both ways through binkd.
class FmgrScenario : public ::testing::Test {
 protected:
  // Runs before each test on a fresh fixture, so a test may edit the configuration or erase
  // messages without touching the samples or another test.
  void SetUp() override {
    const std::string src = CORVEL_SOURCE_DIR;
    fs::copy(src + "/examples/node", node_, fs::copy_options::recursive);
    // create_directories accepts a folder that the copy already brought, so the list may overlap
    // with what the sample holds.
    for (const char* d :
         {"inbound/second", "outbound", "ticout", "filesout", "delayed", "flags", "badtic", "dupes",
          "duperec", "netmail", "filebase/NODELIST", "filebase/SOFTDIST"}) {
      fs::create_directories(node_ + "/" + d);
    }
    // The uplink offers its echoes through an area list.
    tmp_.Put("node/uplink.lst", "NODELIST   Nodelists\nNEWAPPS    New applications\n");
    // The Arealist line goes in after the Robot line by exact text, spacing and line end included,
    // so this string must follow the sample's layout. The description "New applications" from
    // uplink.lst is what the first test later looks for in areas.cfg.
    const std::string nodes = Slurp(node_ + "/nodes.cfg");
    tmp_.Put("node/nodes.cfg",
             ReplaceAll(nodes, " Robot:          Filefix\n",
                        " Robot:          Filefix\n Arealist:       uplink.lst\n"));
  }

  // Gives back the exit code and the output. Tests check the code before they read any file, as
  // the files tell little about a run that failed.
  Outcome Corvel(const std::vector<std::string>& args) {
    return RunIn(node_, std::string(CORVEL_BIN_DIR) + "/corvel", args);
  }

  // A request from (sysop, address) to the robot name at 2:5020/1000.
  void PutRequest(const std::string& name, MsgFolderType type, const std::string& sysop,
                  const std::string& from, const std::string& subject, const std::string& text) {
    const MsgHeader h =
        MakeMsgHeader(sysop, "Filefix", subject, from, "2:5020/1000.0", kMsgPrivate | kMsgLocal);
    // Only an Opus request gets an INTL line, with the destination before the origin; the FTS
    // request goes without one.
    const std::string kludges = type == MsgFolderType::kOpus
                                    ? "\x01INTL 2:5020/1000 " + Format3D(from) + "\r"
                                    : std::string();
    // The closing NUL is added as a one-character std::string because a "\0" literal would be
    // taken as an empty C string and add nothing.
    tmp_.Put("node/netmail/" + name, EncodeMsgHeader(h, type) + kludges + "\x01MSGID: " + from +
                                         " 1234abcd\r" + text + "\r--- Handwritten\r" +
                                         std::string(1, '\0'));
  }

  struct Message {
    std::string path;
    MsgHeader h;
    std::string text;
  };
  // The messages of the netmail folder from the given name.
  std::vector<Message> From(const std::string& from_name) {
    // Messages are copied out with their paths, in the order ListNames gives. A file that cannot
    // be read as a message is passed over, so the counts checked by the tests are of readable
    // messages only.
    std::vector<Message> out;
    for (const std::string& n : ListNames(node_ + "/netmail")) {
      Message m;
      m.path = node_ + "/netmail/" + n;
      if (ReadMsgFile(m.path, &m.h, &m.text) && m.h.FromName == from_name) out.push_back(m);
    }
    return out;
  }
  // Gives the first match, or null when there is none. The pointer leads into the caller's vector,
  // so keep that vector alive and unchanged while using it; the result of From must be stored
  // first, not passed in directly.
  const Message* To(const std::vector<Message>& msgs, const std::string& name) {
    for (const Message& m : msgs) {
      if (m.h.ToName == name) return &m;
    }
    return nullptr;
  }

  // Must stay declared before node_, whose initializer uses it: members are built in the order of
  // declaration.
  TempDir tmp_;
  const std::string node_ = tmp_ / "node";
};

// A message text after its kludge lines.
std::string Body(const std::string& text) {
  // Each leading line that starts with \x01 is skipped up to and including its CR, so "\x01INTL a
  // b\r+X\r" gives "+X\r". Lines of that kind further down stay in the text.
  size_t pos = 0;
  while (pos < text.size() && text[pos] == '\x01') pos = text.find('\r', pos) + 1;
  return text.substr(pos);
}

// The definition block of address in a nodes file.
std::string NodeBlock(const std::string& nodes, const std::string& address) {
  // Matches by prefix and takes the first hit, so an address that begins another one, as 2:5020/2
  // begins 2:5020/20, must come first in the file. An unknown address gives an empty string.
  const size_t at = nodes.find("NodeDef " + address);
  if (at == std::string::npos) return "";
  // The block ends just before EndNodeDef. One pass over four spaces leaves two, so the
  // replacement repeats until single spaces remain; tests can then write "Archiver: LHA" whatever
  // the column alignment.
  std::string block = nodes.substr(at, nodes.find("EndNodeDef", at) - at);
  while (block.find("  ") != std::string::npos) block = ReplaceAll(block, "  ", " ");
  return block;
}

// The parts may stand in any order. EXPECT rather than ASSERT lets one run report every missing
// part.
void ExpectIn(const std::string& text, const std::vector<std::string>& parts) {
  for (const std::string& p : parts)
    EXPECT_NE(text.find(p), std::string::npos) << p << "\n" << text;
}

TEST_F(FmgrScenario, OpusRequestsAnsweredAndDefinitionsSaved) {
  // Three cases in one run: a link with the right password, a system that is not a link, and a
  // link with a wrong password. The lower-case "+newapps" must come back as "+NEWAPPS" in the
  // answer.
  PutRequest("2.msg", MsgFolderType::kOpus, "Downlink Sysop", "2:5020/2.0", "downmgr",
             "-TRANSIT\r+newapps\r%PACK ALL\r%PWD newpass\r%COMPRESS ?\r%COMPRESS LHA");
  PutRequest("3.msg", MsgFolderType::kOpus, "Stranger", "2:5020/99.0", "", "+NODELIST");
  PutRequest("4.msg", MsgFolderType::kOpus, "Tic Bundles", "2:5020/3.0", "guess", "+NODELIST");
  const Outcome r = Corvel({"fmgr"});
  ASSERT_EQ(r.code, 0) << r.out;
  for (const char* n : {"2.msg", "3.msg", "4.msg"}) {
    EXPECT_FALSE(fs::exists(node_ + "/netmail/" + n)) << n;  // KillProcessed
  }

  // The two refused requests are answered as well, hence three messages from the robot.
  const std::vector<Message> robot = From("Corvelline");
  ASSERT_EQ(robot.size(), 3u);
  const Message* answer = To(robot, "Downlink Sysop");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->h.Subject, "Reply from the file manager");
  // Compared as a whole, so an extra attribute bit fails as surely as a missing one.
  EXPECT_EQ(answer->h.Attribute, kMsgPrivate | kMsgKillSent | kMsgLocal);
  ExpectIn(
      answer->text,
      {"\x01INTL 2:5020/2 2:5020/1000\r", "Hello Downlink Sysop,\r",
       " DS> -TRANSIT\r\r   Unsubscribed.\r\r",
       " DS> +NEWAPPS\r\r   We do not carry this echo yet; it was requested from our uplink.\r\r",
       " DS> %PACK ALL\r\r   Files and TICs will be sent packed.\r\r",
       " DS> %PWD *******\r\r   The password was changed.\r\r",
       " DS> %COMPRESS ?\r\r   Archivers you may choose: ZIP ARJ LHA 7Z\r\r",
       " DS> %COMPRESS LHA\r\r   Bundles will be packed with LHA\r\r", "--- Corvelline"});
  // The new password is saved in upper case, so that is the form searched for here and in the log
  // below; the answer must show only asterisks in its place.
  EXPECT_EQ(answer->text.find("NEWPASS"), std::string::npos);
  const Message* unknown = To(robot, "Stranger");
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->h.Subject, "Your file manager request");
  ExpectIn(unknown->text, {"your system 2:5020/99.0 is not one of the links of 2:5020/1000.0"});
  const Message* violation = To(robot, "Tic Bundles");
  ASSERT_NE(violation, nullptr);
  EXPECT_EQ(violation->h.Subject, "Wrong file manager password");

  // The uplink's robot: TRANSIT released, NEWAPPS requested.
  const std::vector<Message> sysop = From("System Operator");
  ASSERT_EQ(sysop.size(), 2u);
  std::vector<std::string> requests;
  for (const Message& m : sysop) {
    EXPECT_EQ(m.h.ToName, "Filefix");
    requests.push_back(Body(m.text));
  }
  // Sorted so that the order of the files in the folder does not matter; '+' comes before '-' in
  // ASCII, which puts +NEWAPPS first.
  std::sort(requests.begin(), requests.end());
  EXPECT_EQ(requests, (std::vector<std::string>{"+NEWAPPS\r", "-TRANSIT\r"}));

  ExpectIn(NodeBlock(Slurp(node_ + "/nodes.cfg"), "2:5020/2"),
           {"Password: NEWPASS", "PackType: All", "Archiver: LHA"});
  // Once the link has left, TRANSIT is an empty area, so its whole definition has to go and not
  // just the downlink.
  const std::string areas = Slurp(node_ + "/areas.cfg");
  EXPECT_EQ(areas.find("FileEcho TRANSIT"), std::string::npos) << areas;
  ExpectIn(areas, {"FileEcho NEWAPPS", "New applications"});

  const std::string log = Slurp(node_ + "/corvel.log");
  ExpectIn(log, {"FMGR: Searching for netmail...", "FMGR: Processing request from 2:5020/2.0",
                 "FMGR: Node 2:5020/2.0 unlinked from area TRANSIT",
                 "FMGR: Empty area found: TRANSIT, unsubscribing at uplinks...",
                 "FMGR: Unsubscribing area TRANSIT at 2:5020/1.0, mail sent.",
                 "FMGR: Node 2:5020/2.0 packing mode was set to All.",
                 "FMGR: Node's fileecho password was changed by request.",
                 "FMGR: Unknown node 2:5020/99.0", "FMGR: Netmail sent.",
                 "FMGR: Password violation with node 2:5020/3.0", "MAIN: Well done."});
  EXPECT_EQ(log.find("NEWPASS"), std::string::npos);

  // crashmail reads the answer as netmail from the robot to the link.
  const std::string script = FindPartnerScript("msg_scan.sh");
  // A partner script that is not found fails the test instead of skipping it.
  ASSERT_FALSE(script.empty()) << "msg_scan.sh: set CORVEL_PARTNERS";
  const Outcome scan = RunIn("", script, {"-b", answer->path});
  ASSERT_EQ(scan.code, 0) << scan.out;
  ExpectIn(scan.out, {"From: Corvelline (2:5020/1000) To: Downlink Sysop (2:5020/2) Subject: "
                      "Reply from the file manager",
                      "|  DS> %PACK ALL"});
}

TEST_F(FmgrScenario, FtsFolderNoteKeepsTheRequest) {
  const std::string cfg = Slurp(node_ + "/corvel.cfg");
  // Changes the folder type in the configuration to match the kFts message written next.
  tmp_.Put("node/corvel.cfg",
           ReplaceAll(cfg, "NetmailPath     Opus netmail", "NetmailPath     FTS netmail"));
  PutRequest("5.msg", MsgFolderType::kFts, "Downlink Sysop", "2:5020/2.0", "DOWNMGR -Q",
             "%NOTIFY off\r%NOTE keep this\r%PACK ALL");
  const Outcome r = Corvel({"fmgr", "-q"});
  ASSERT_EQ(r.code, 0) << r.out;
  // With -q nothing may reach the output, even though a request was served.
  EXPECT_EQ(r.out, "");
  MsgHeader h;
  std::string text;
  ASSERT_TRUE(ReadMsgFile(node_ + "/netmail/5.msg", &h, &text));
  // The Received bit is the only change to the request's attributes, and the later run below must
  // take it as already served.
  EXPECT_EQ(h.Attribute, kMsgPrivate | kMsgLocal | kMsgReceived);
  const std::vector<Message> robot = From("Corvelline");
  ASSERT_EQ(robot.size(), 1u);  // the answer only: %NOTE stops before -Q's %QUERY
  ExpectIn(robot[0].text, {" DS> %NOTIFY OFF\r\r   You will not receive notification messages.\r"});
  EXPECT_EQ(robot[0].text.find("%PACK"), std::string::npos);
  const std::string link = NodeBlock(Slurp(node_ + "/nodes.cfg"), "2:5020/2");
  // An empty block would pass the "+O" check below without proving anything, so the link must be
  // found first.
  ASSERT_NE(link, "");
  EXPECT_EQ(link.find("+O"), std::string::npos) << link;
  // %PACK ALL stands after %NOTE, so it is part of the note and the packing mode stays TIC.
  EXPECT_NE(link.find("PackType: TIC"), std::string::npos) << link;

  // A later run leaves the received request alone.
  ASSERT_EQ(Corvel({"fmgr", "-q"}).code, 0);
  EXPECT_TRUE(fs::exists(node_ + "/netmail/5.msg"));
  // The folder now holds the first run's answer beside the old request; the count stays at one
  // only if neither is answered again.
  EXPECT_EQ(From("Corvelline").size(), 1u);
}

TEST_F(FmgrScenario, PackNoneKeepsThePackingValuesAndTheBlockItsComments) {
  const std::string nodes = Slurp(node_ + "/nodes.cfg");
  // Puts one comment behind a value and another on its own line above PackType, the two places
  // where rewriting a value could lose it.
  tmp_.Put("node/nodes.cfg",
           ReplaceAll(ReplaceAll(nodes, " Password:       DOWNPASS\n",
                                 " Password:       DOWNPASS ; TIC password\n"),
                      " PackType:       TIC\n", " ; how it is packed\n PackType:       TIC\n"));
  // Off, with another archiver; then on again.
  PutRequest("2.msg", MsgFolderType::kOpus, "Downlink Sysop", "2:5020/2.0", "downmgr",
             "%PACK NONE\r%COMPRESS 7Z");
  ASSERT_EQ(Corvel({"fmgr"}).code, 0);
  std::string block = NodeBlock(Slurp(node_ + "/nodes.cfg"), "2:5020/2");
  // The line ends in the expected strings show that nothing else was added to those lines, and the
  // third string that the comment still stands directly above PackType.
  ExpectIn(block,
           {"Password: DOWNPASS ; TIC password\n", "Archiver: 7Z\n",
            " ; how it is packed\n PackType: None", "PackExtension: Corvel", "MaxBundle: 512K"});
  // Served in a run of its own, so it starts from the definitions the first run saved. The
  // archiver must still be 7Z, although this request does not name one.
  PutRequest("3.msg", MsgFolderType::kOpus, "Downlink Sysop", "2:5020/2.0", "downmgr", "%PACK TIC");
  ASSERT_EQ(Corvel({"fmgr"}).code, 0);
  block = NodeBlock(Slurp(node_ + "/nodes.cfg"), "2:5020/2");
  ExpectIn(block, {"Archiver: 7Z", "PackType: TIC", "PackExtension: Corvel", "MaxBundle: 512K",
                   "; TIC password", "; how it is packed"});
}

// Two nodes on the loopback: the link (2:5020/2) writes its request, its
// crashmail packs it and binkd carries it to us (2:5020/1000), where
// crashmail tosses it into the netmail folder (with the Sent bit, as
// crashmail does); the robot answers, and the answer goes back the same way
// to be read by the link's crashmail.
TEST_F(FmgrScenario, RequestTossedByCrashmailIsAnsweredBackThroughBinkd) {
  const std::string scan = FindPartnerScript("msg_scan.sh");
  const std::string binkd = FindPartnerScript("binkd_roundtrip.sh");
  const std::string toss = FindPartnerScript("pkt_toss.sh");
  ASSERT_FALSE(scan.empty() || binkd.empty() || toss.empty()) << "set CORVEL_PARTNERS";
  // The link's request, as its editor writes it.
  const MsgHeader h = MakeMsgHeader("Downlink Sysop", "Filefix", "DOWNMGR", "2:5020/2.0",
                                    "2:5020/1000.0", kMsgPrivate | kMsgLocal);
  tmp_.Put("link/2.msg", EncodeMsgHeader(h, MsgFolderType::kFts) +
                             "\x01INTL 2:5020/1000 2:5020/2\r\x01MSGID: 2:5020/2 12345678\r"
                             "-SOFTDIST\r%PACK ALL\r--- handwritten\r" +
                             std::string(1, '\0'));
  Outcome r = RunIn("", scan, {"-l", "-k", tmp_ / "link-scan", tmp_ / "link/2.msg"});
  ASSERT_EQ(r.code, 0) << r.out;
  r = RunIn("", binkd,
            {"-a", "2:5020/2", "-b", "2:5020/1000", tmp_ / "link-scan/outbound", tmp_ / "our-in"});
  ASSERT_EQ(r.code, 0) << r.out;
  std::vector<std::string> packets;
  // The packet names are not known beforehand, so whatever arrived is listed, and exactly one file
  // is expected.
  for (const std::string& n : ListNames(tmp_ / "our-in")) packets.push_back(tmp_ / ("our-in/" + n));
  ASSERT_EQ(packets.size(), 1u);
  std::vector<std::string> args = {"-n", "msg", "-k", tmp_ / "our-crashmail"};
  args.insert(args.end(), packets.begin(), packets.end());
  r = RunIn("", toss, args);
  ASSERT_EQ(r.code, 0) << r.out;

  // Our netmail folder is crashmail's.
  const std::string folder = tmp_ / "our-crashmail/netmail";
  std::vector<std::string> tossed = ListNames(folder);
  ASSERT_EQ(tossed.size(), 1u);
  MsgHeader in;
  std::string text;
  ASSERT_TRUE(ReadMsgFile(folder + "/" + tossed[0], &in, &text));
  // Masking both bits checks two things at once: Sent is set and Local is clear, the reverse of
  // what PutRequest writes.
  EXPECT_EQ(in.Attribute & (kMsgSent | kMsgLocal), kMsgSent);
  const std::string cfg = Slurp(node_ + "/corvel.cfg");
  // Points the robot at crashmail's folder, outside the node. From reads only the node's own
  // netmail folder, so the answer is searched for by hand below.
  tmp_.Put("node/corvel.cfg",
           ReplaceAll(cfg, "NetmailPath     Opus netmail", "NetmailPath     Opus " + folder));
  r = Corvel({"fmgr"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_FALSE(fs::exists(folder + "/" + tossed[0]));  // served and erased
  std::string answer;
  for (const std::string& n : ListNames(folder)) {
    MsgHeader a;
    if (ReadMsgFile(folder + "/" + n, &a, &text) && a.FromName == "Corvelline") {
      answer = folder + "/" + n;
    }
  }
  ASSERT_FALSE(answer.empty()) << Slurp(node_ + "/corvel.log");
  ExpectIn(NodeBlock(Slurp(node_ + "/nodes.cfg"), "2:5020/2"), {"PackType: All"});

  // The way back repeats the three steps with the two addresses swapped, starting from the answer
  // file alone.
  r = RunIn("", scan, {"-l", "-k", tmp_ / "our-scan", answer});
  ASSERT_EQ(r.code, 0) << r.out;
  r = RunIn("", binkd,
            {"-a", "2:5020/1000", "-b", "2:5020/2", tmp_ / "our-scan/outbound", tmp_ / "link-in"});
  ASSERT_EQ(r.code, 0) << r.out;
  args = {"-n", "msg", "-b"};
  for (const std::string& n : ListNames(tmp_ / "link-in")) args.push_back(tmp_ / ("link-in/" + n));
  r = RunIn("", toss, args);
  ASSERT_EQ(r.code, 0) << r.out;
  // Checked in what the link's crashmail prints, so the sender, subject and text must have
  // survived packing, transfer and tossing.
  ExpectIn(r.out,
           {"From: Corvelline (2:5020/1000) To: Downlink Sysop (2:5020/2) Subject: "
            "Reply from the file manager",
            "|  DS> -SOFTDIST", "|  DS> %PACK ALL", "|    Files and TICs will be sent packed."});
}

}  // namespace
}  // namespace corvel
