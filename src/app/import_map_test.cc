/*
 * Tests the import from end to end. A test hands fidoconfig text to Import, which parses and maps
 * it, writes the resulting files to a temporary folder and loads them again. The assertions then
 * look mostly at the loaded settings, nodes, echoes and archivers, so a definition that is written
 * but read back differently fails too; notes, counts and directories are taken from the mapping's
 * result. A failed step ends Import but not the test that called it, so a test asserts ok before
 * it goes on. The last test calls the mapper directly, because it expects a refusal.
 */
#include "app/import_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/archivers.h"
#include "config/areas.h"
#include "config/echoflags.h"
#include "config/nodes.h"
#include "config/settings.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

// A fidoconfig imported into a temporary node and read back by the
// readers a run uses.
struct Imported {
  TempDir dir;
  // The ASSERT macros can only leave a function that returns void, so Import reports success here
  // and not by a return value.
  bool ok = false;
  ImportResult result;
  Settings settings;
  NodeTable nodes;
  AreaConfig areas;
  std::vector<ArchiverDef> archivers;

  // Text and reason are joined into one string, so a single comparison covers both, and the order
  // of the notes as well.
  std::vector<std::string> Notes() const {
    std::vector<std::string> out;
    for (const FcNote& n : result.notes) out.push_back(n.text + " (" + n.why + ")");
    return out;
  }
  const NodeDef& Node(const char* address) const {
    const NodeDef* n = nodes.Find(FtnAddress::Parse(address));
    EXPECT_NE(n, nullptr) << address;
    // A missing node fails the test through the EXPECT above, but the function must still return a
    // reference. The DEFAULT entry serves, since NodesText writes one into every nodes.cfg.
    return n != nullptr ? *n : *nodes.Find("DEFAULT");
  }
  FileEcho& Echo(const char* tag) {
    FileEcho* e = areas.Areas.FindArea(tag);
    EXPECT_NE(e, nullptr) << tag;
    // Falls back in the same way as Node, here to the first echo, so the configuration needs at
    // least one.
    return e != nullptr ? *e : areas.Areas.At(0);
  }
};

// Keeps the order of the list, so the comparisons below also check the order of the links.
std::string Texts(const std::vector<FtnAddress>& list) {
  std::string out;
  for (const FtnAddress& a : list) out += (out.empty() ? "" : " ") + a.Text();
  return out;
}

// The tree's directories are made below the temporary folder: the
// definitions name them.
void Import(Imported* im, const std::string& text) {
  const TempDir& d = im->dir;
  for (const char* sub : {"in", "pin", "out/outbound", "ticout", "pass", "busy", "files", "log"}) {
    // The .keep files are empty; they are there for the directories that hold them.
    d.Put(std::string("tree/") + sub + "/.keep", "");
  }
  // Defines T for the fidoconfig, so that the test texts can write [T]/in without knowing the
  // temporary path.
  d.Put("tree/config", "set T=" + d.path() + "/tree\n" + text);
  FcTree tree;
  FcError err;
  Fidoconfig cfg;
  ASSERT_TRUE(ReadFidoconfig(d / "tree/config", &tree, &err)) << err.message;
  ASSERT_TRUE(ParseFidoconfig(tree, &cfg, &err)) << err.message;
  ASSERT_TRUE(MapFidoconfig(cfg, d / "tree/config", d / "node/", &im->result, &err)) << err.message;
  // The files go where MapFidoconfig was told they would live: corvel.cfg names the other
  // definitions by that absolute path.
  for (const ImportFile& f : im->result.files) d.Put("node/" + f.name, f.text);
  for (const std::string& dir : im->result.dirs) MakeDirs(dir);
  SetConfigDefaults(&im->settings);
  ConfigError cerr;
  // The main configuration is loaded first because the paths of the other three files come from
  // its settings.
  ASSERT_TRUE(LoadMainConfig(d / "node/corvel.cfg", true, &im->settings, &cerr)) << cerr.message;
  ASSERT_TRUE(LoadNodes(im->settings.NodesFile, &im->settings, &im->nodes, &cerr)) << cerr.message;
  ASSERT_TRUE(LoadAreas(im->settings.AreasFile, im->settings, &im->areas, &cerr)) << cerr.message;
  ASSERT_TRUE(LoadArchivers(im->settings.CompressFile, &im->archivers));
  im->ok = true;
}

// LocalInbound repeats the directory of ProtInbound to show that it is written once. No directory
// for netmail or dupes is given, so these fall back to the output folder. The second address is in
// another zone, and the public group gives every link a letter.
const char kSystem[] =
    "Address 2:5020/1000\n"
    "Address 21:1/100\n"
    "Inbound [T]/in\n"
    "ProtInbound [T]/pin\n"
    "LocalInbound [T]/pin\n"
    "Outbound [T]/out/outbound\n"
    "TicOutbound [T]/ticout\n"
    "PassFileAreaDir [T]/pass\n"
    "BusyFileDir [T]/busy\n"
    "FileAreaBaseDir [T]/files\n"
    "LogFileDir [T]/log\n"
    "PublicGroup PUB\n";

TEST(ImportMapTest, MainConfiguration) {
  Imported im;
  Import(&im, kSystem);
  ASSERT_TRUE(im.ok);
  const Settings& s = im.settings;
  const std::string t = im.dir / "tree/";
  EXPECT_EQ(s.Addresses, (std::vector<std::string>{"2:5020/1000.0", "21:1/100.0"}));
  // htick's tossing order: LocalInbound, ProtInbound, Inbound.
  EXPECT_EQ(s.Inbound, (std::vector<std::string>{t + "pin/", t + "in/"}));
  // The outbound of the main zone is htick's Outbound; zone 21 beside it
  // with its number, as binkd reads it.
  const OutboundLayout layout = OutboundLayoutOf(s);
  EXPECT_EQ(s.Outbound, t + "out/");
  EXPECT_EQ(ZoneOutboundDir(layout, 2), "outbound");
  EXPECT_EQ(ZoneOutboundDir(layout, 21), "outbound.015");
  EXPECT_EQ(s.TICPath, t + "ticout/");
  EXPECT_EQ(s.FilesPath, t + "pass/");
  EXPECT_EQ(s.DelayedPath, t + "busy/");
  EXPECT_EQ(s.LogName, t + "log/corvel.log");
  const std::string node = im.dir / "node/";
  EXPECT_EQ(s.FlagsDir, node);
  EXPECT_EQ(s.BadTicks, node + "badtic/");
  EXPECT_EQ(s.NetmailPath, node + "netmail/");
  EXPECT_EQ(s.DupeRecs, node + "duperec/");
  // The first three are in the order DirectoryLines asks for them, and the base directory follows.
  // filesout and delayed are absent because kSystem names directories for both, and there is no
  // echo to add one.
  EXPECT_EQ(im.result.dirs, (std::vector<std::string>{node + "badtic", node + "duperec",
                                                      node + "netmail", t + "files"}));
  EXPECT_FALSE(s.KillBadTicks);
  EXPECT_FALSE(s.AutoUnlinkPassthrough);
  ASSERT_EQ(s.Groups.size(), 1u);
  EXPECT_EQ(s.Groups[0].Directory, t + "files/");
  EXPECT_EQ(im.result.files[1].name, "nodes.cfg");
  EXPECT_EQ(im.result.files[1].mode, 0600);
}

TEST(ImportMapTest, LinksBecomeNodeDefinitions) {
  Imported im;
  // Plain has most of the settings, Hold the flags, Blank a password that cannot be written, and
  // Mine our own main address. The echo's group FD is seen before the link's, so it takes F and
  // leaves D to fd.
  Import(&im, std::string(kSystem) +
                  "Pack zip zip -j $a $f\n"
                  "Link Plain\nAka 2:5020/1\nPassword MixedCase\nFileFixPwd robot\nLevel 50\n"
                  "AccessGrp FD,fd\nPacker zip\nOurAka 21:1/100\n"
                  "filefixForwardRequests on\nfilefixFwdFile [T]/up.lst\n"
                  "Link Hold\nAka 2:5020/2\nfileEchoFlavour hold\nnoTIC on\nPause\nFileFix off\n"
                  "filefixForwardRequests\n"
                  "Link Blank\nAka 2:5020/3\nPassword \"an 88\"\nFlavour direct\n"
                  "Link Mine\nAka 2:5020/1000\n"
                  "FileArea A /a -g FD 2:5020/1 2:5020/2\n");
  ASSERT_TRUE(im.ok);
  const NodeDef& plain = im.Node("2:5020/1");
  // Kept as written; Corvelline compares passwords without regard to case.
  EXPECT_EQ(plain.Password, "MIXEDCASE");
  EXPECT_EQ(plain.MgrPassword, "ROBOT");
  EXPECT_EQ(plain.Security, 50);
  EXPECT_EQ(plain.AKA, "21:1/100.0");
  EXPECT_EQ(plain.Groups, "DFP");  // FD, fd and the public PUB
  EXPECT_EQ(plain.Flags, kNodeNormal | kNodeStrictPost | kNodeUplink);
  EXPECT_EQ(plain.Arealist, im.dir / "tree/up.lst");
  const NodeDef& hold = im.Node("2:5020/2");
  // No echo here has -nopause, so the pause makes the link passive. It forwards requests without a
  // file, which adds kNodeNoArealist; Plain names a file and does not get that flag.
  EXPECT_EQ(hold.Flags, kNodeHold | kNodeStrictPost | kNodeNoTic | kNodePassive | kNodeUplink |
                            kNodeNoArealist);
  EXPECT_EQ(hold.AKA, "2:5020/1000.0");  // htick sends as the main address
  const NodeDef& blank = im.Node("2:5020/3");
  EXPECT_EQ(blank.Password, "");
  EXPECT_EQ(blank.Flags, kNodeDirect | kNodeStrictPost);
  // A link with one of our own addresses gets no definition, only the last of the notes below.
  EXPECT_EQ(im.nodes.Find(FtnAddress::Parse("2:5020/1000")), nullptr);
  // The file is searched as text because the loaded password is in capitals and cannot show how it
  // was written.
  EXPECT_NE(Slurp(im.dir / "node/nodes.cfg").find("Password:      MixedCase"), std::string::npos);
  // The single Password line of Blank gives two notes: it serves for TICs and for filefix, and
  // each use is checked separately.
  EXPECT_EQ(im.Notes(),
            (std::vector<std::string>{
                "FileFix off (no counterpart: every link may write to the robot)",
                "Link Blank: TIC password ******** (a password with a blank, ';' or '%' cannot be "
                "written to nodes.cfg: the link has none)",
                "Link Blank: filefix password ******** (a password with a blank, ';' or '%' "
                "cannot be written to nodes.cfg: the link has none)",
                "Link Mine (its Aka is one of our own addresses)"}));
}

TEST(ImportMapTest, AreaLinksSplitIntoSendersAndReceivers) {
  Imported im;
  // Away is paused but may receive SYSOP, which has -nopause; that one echo decides how the pause
  // is mapped for all of them. Gone has Export off, so it can send but not receive. -r and -w
  // belong to the link before them.
  Import(&im, std::string(kSystem) +
                  "Link Up\nAka 2:5020/1\nLevel 100\nAccessGrp FD\n"
                  "Link Down\nAka 2:5020/2\nAccessGrp FD\n"
                  "Link Away\nAka 2:5020/3\nPause\nAccessGrp FD\nLevel 10\n"
                  "Link Gone\nAka 2:5020/4\nExport off\n"
                  "FileArea NODELIST [T]/files/nl -g FD -lw 100 -lr 0 -d \"Lists; weekly\" \\\n"
                  "  2:5020/1 2:5020/2 -r 2:5020/3 2:5020/4 -noreplace\n"
                  "FileArea SYSOP passthrough -nopause -a 21:1/100 2:5020/1 -w 2:5020/3 -lr 5\n"
                  "FileArea OPEN passthrough 2:5020/2 2:5020/3 2:5020/4\n"
                  "FileArea BAD;TAG passthrough 2:5020/2\n");
  ASSERT_TRUE(im.ok);
  FileEcho& nl = im.Echo("NODELIST");
  EXPECT_EQ(nl.Directory, im.dir / "tree/files/nl/");
  EXPECT_EQ(im.result.dirs.back(), im.dir / "tree/files/nl");
  EXPECT_EQ(nl.Description, "Lists");
  EXPECT_EQ(nl.Group, 'F');
  EXPECT_EQ(nl.PostSecurity, 100);
  EXPECT_EQ(nl.Flags, 0u);  // -noreplace: no +L
  // 2:5020/4 has no group FD and may neither send nor receive; 2:5020/3
  // has not the level to send.
  EXPECT_EQ(Texts(nl.Uplinks), "2:5020/1.0");
  // The paused link also reads a -nopause echo: it stays active and is left
  // out of the others' downlinks.
  EXPECT_EQ(Texts(nl.Downlinks), "2:5020/1.0 2:5020/2.0");
  FileEcho& sysop = im.Echo("SYSOP");
  EXPECT_EQ(sysop.Flags, kEchoReplaces | kEchoPassthrough);
  EXPECT_EQ(sysop.AKA, "21:1/100.0");
  EXPECT_EQ(sysop.ReceiveSecurity, 5);
  EXPECT_EQ(Texts(sysop.Uplinks), "2:5020/1.0 2:5020/3.0");
  // 2:5020/1 is marked -w, so it sends only. The paused 2:5020/3 does receive here, because of
  // -nopause.
  EXPECT_EQ(Texts(sysop.Downlinks), "2:5020/3.0");
  FileEcho& open = im.Echo("OPEN");
  EXPECT_EQ(Texts(open.Downlinks), "2:5020/2.0");
  // A pause takes a link out of the receivers only: 2:5020/3 is still a sender, and so is 2:5020/4
  // with its Export off.
  EXPECT_EQ(Texts(open.Uplinks), "2:5020/2.0 2:5020/3.0 2:5020/4.0");
  EXPECT_EQ(im.nodes.Find(FtnAddress::Parse("2:5020/3"))->Flags & kNodePassive, 0u);
  // Four areas are given; BAD;TAG is refused and counts neither in the file nor in the result.
  EXPECT_EQ(im.areas.Areas.Count(), 3);
  EXPECT_EQ(im.result.echoes, 3);
  // The pause was noted first and also stands first in the fidoconfig. The two notes on NODELIST
  // share one place, so they stay in the order AreaEcho raised them: description, then -noreplace.
  const std::vector<std::string> notes = im.Notes();
  ASSERT_EQ(notes.size(), 4u);
  // Only the start of each note is compared. The length has to equal that of the literal, 22
  // characters here, so the two change together.
  EXPECT_EQ(notes[0].substr(0, 22), "Pause (Link Away) (+P ");
  EXPECT_EQ(notes[1].substr(0, 26), "-d \"Lists; weekly\" (';' st");
  EXPECT_EQ(notes[2].substr(0, 30), "FileArea NODELIST -noreplace (");
  EXPECT_EQ(notes[3].substr(0, 18), "FileArea BAD;TAG (");
}

TEST(ImportMapTest, PackAndUnpackBecomeArchivers) {
  Imported im;
  Import(&im, std::string(kSystem) +
                  "Pack zip /usr/bin/zip -9 -j $a $f\n"
                  "Pack arj arj a -append $a $f\n"
                  "Pack sq squeeze $a $f\n"
                  "Pack zip2 zip -j $a $f | tee x\n"
                  "Pack int zipInternal\n"
                  "Unpack \"/usr/bin/arj e -y $a $p $f\" 0 60ea\n"
                  "Unpack \"unzip -joLqq $a -d $p $f\" 0 504b0304\n"
                  "Unpack \"lha xfqw=$p $a $f\" 2 2d6c68\n"
                  "Unpack \"7z e -o$p $a $f\" 0 377abcaf271c\n"
                  "Unpack \"mystery $a\" 4 ab??cd\n");
  ASSERT_TRUE(im.ok);
  std::vector<std::string> names;
  for (const ArchiverDef& d : im.archivers) names.push_back(d.Name);
  // The Pack lines come first under their own names, without sq and zip2, which only give notes.
  // Then come the Unpack lines that match no Pack line: mystery, the fifth of them, is named
  // UNPACK5.
  EXPECT_EQ(names, (std::vector<std::string>{"zip", "arj", "int", "LHA", "7Z", "UNPACK5"}));
  const ArchiverDef& zip = im.archivers[0];
  // The eight hex digits 504b0304 of the unzip line make four bytes: that Unpack line was joined
  // to Pack zip, which gives no signature itself.
  EXPECT_EQ(zip.SignatureLength, 4);
  EXPECT_EQ(zip.Add[kOsLnx], "/usr/bin/zip -9 -j %A %F");
  EXPECT_EQ(zip.Extract[kOsLnx], "unzip -joLqq %A -d %P %F");
  // A command with END in it ends a definition: it comes last.
  const ArchiverDef& arj = im.archivers[1];
  EXPECT_EQ(arj.Extract[kOsLnx], "/usr/bin/arj e -y %A %P %F");
  EXPECT_EQ(arj.Add[kOsLnx], "arj a -append %A %F");
  EXPECT_EQ(im.archivers[2].Add[kOsLnx], "zip -9 -j -q %A %F");
  EXPECT_EQ(im.archivers[2].SignatureLength, 4);  // known as zip by its program
  // The number between the command and the signature is the offset, 2 on the lha line.
  EXPECT_EQ(im.archivers[3].SignatureOffset, 2);
  EXPECT_EQ(im.archivers[4].SignatureLength, 4);  // the first four of six bytes
  EXPECT_EQ(im.archivers[5].SignatureLength, 1);  // up to the first "??"
  // Equals the number of names above: the two Pack lines that were left out are not counted.
  EXPECT_EQ(im.result.archivers, 6);
  const std::vector<std::string> notes = im.Notes();
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0],
            "Pack sq (the kind of archive is not known: no signature to recognise it by)");
  EXPECT_EQ(notes[1],
            "Pack zip -j $a $f | tee x (Corvelline starts archivers without a shell and with %A, "
            "%F and %P only)");
  EXPECT_EQ(notes[2], "Pack zipInternal (the zip and unzip programs stand for husky's own zip)");
}

TEST(ImportMapTest, NodeWithoutOutboundIsRefused) {
  TempDir dir;
  // With an Address present the first refusal does not apply, so the message has to be the one
  // about Outbound. Import cannot be used here, since it asserts that the mapping succeeds.
  dir.Put("config", "Address 2:5020/1\n");
  FcTree tree;
  FcError err;
  Fidoconfig cfg;
  ASSERT_TRUE(ReadFidoconfig(dir / "config", &tree, &err));
  ASSERT_TRUE(ParseFidoconfig(tree, &cfg, &err));
  ImportResult r;
  EXPECT_FALSE(MapFidoconfig(cfg, dir / "config", dir / "node/", &r, &err));
  EXPECT_EQ(err.message, "no Outbound line: htick and Corvelline both need one");
}

}  // namespace
}  // namespace corvel
