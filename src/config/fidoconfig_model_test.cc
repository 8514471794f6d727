/*
 * These tests run fidoconfig text through both stages of the import: ReadFidoconfig turns a file
 * into a tree of statements, and ParseFidoconfig turns the tree into links, file areas and notes.
 * Parse does both for a text given in the test. Access then condenses what each link of an area
 * may do into short strings, and NoteTexts lists what the import could not map. Since statements
 * take effect in the order of their lines, many texts depend on where a line stands, not only on
 * what it says.
 */
#include "config/fidoconfig_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

const char kHead[] =
    "Address 2:5020/1000\n"
    "Address 21:1/100\n";

// ok stays false if either stage fails, and err then comes from that stage. When the reading
// fails, cfg is still empty.
struct Parsed {
  bool ok = false;
  Fidoconfig cfg;
  FcError err;
};

Parsed Parse(const std::string& text) {
  TempDir dir;
  dir.Put("config", kHead + text);
  Parsed p;
  FcTree tree;
  if (!ReadFidoconfig(dir / "config", &tree, &p.err)) return p;
  p.ok = ParseFidoconfig(tree, &p.cfg, &p.err);
  return p;
}

// A missing link is reported without ending the test, and the first link stands in for it so that
// the caller still gets a valid reference. This needs a configuration with at least one link.
const FcLink& LinkOf(const Fidoconfig& cfg, const char* address) {
  const int i = FindFcLink(cfg, FtnAddress::Parse(address));
  EXPECT_GE(i, 0) << address;
  return cfg.links[i < 0 ? 0 : i];
}

// The links of an area as "address" plus R (receives) and S (may send).
std::vector<std::string> Access(const Fidoconfig& cfg, const std::string& tag) {
  std::vector<std::string> out;
  for (const FcArea& a : cfg.areas) {
    if (a.tag != tag) continue;
    for (const FcAreaLink& l : a.links) {
      // l.link is an index into cfg.links, not an address. The short address leaves out point 0,
      // so a link reads as "2:5020/1 RS" here, while an aka held as text in the model ends in
      // ".0".
      out.push_back(FcShortAddress(*cfg.links[l.link].aka) + " " +
                    (FcMayReceive(cfg, a, l) ? "R" : "-") + (FcMaySend(cfg, a, l) ? "S" : "-"));
    }
  }
  return out;
}

// Only the texts, in the order the notes were made; a test that compares the whole list also
// proves that nothing else was noted.
std::vector<std::string> NoteTexts(const Fidoconfig& cfg) {
  std::vector<std::string> out;
  for (const FcNote& n : cfg.notes) out.push_back(n.text);
  return out;
}

using Lines = std::vector<std::string>;

// Links One and Two start from the LinkDefaults template and link Three does not, because the
// template is destroyed before its Link line.
TEST(FidoconfigModelTest, LinkSectionsAndPasswords) {
  const Parsed p = Parse(
      "Pack zip zip -j $a $f\n"
      "LinkDefaults begin\n"
      "fileEchoFlavour hold\n"
      "Level 10\n"
      "LinkDefaults end\n"
      "Link One\nAka 2:5020/1\nTicPwd first\nPassword \"an 88\"\nPacker ZIP\n"
      "Link Two\nAka 2:5020/2\nPassword pw2\nTicPwd\nFlavour crash\nPause\nnoTIC yes\n"
      "LinkDefaults destroy\n"
      "Link Three\nAka 2:5020/3\nOurAka 21:1/100\nFileFixPwd robot\nPause farea\nPause off\n"
      "FileArea A /a 2:5020/3\n"
      "Level 99\nPause earea\n");
  ASSERT_TRUE(p.ok) << p.err.message;
  const FcLink& one = LinkOf(p.cfg, "2:5020/1");
  // Password sets every password, the quotes and blank kept.
  EXPECT_EQ(one.tic_pwd, "\"an 88\"");
  EXPECT_EQ(one.filefix_pwd, "\"an 88\"");
  // Both the flavour and the level below come from the template, since link One sets neither.
  EXPECT_EQ(one.flavour, 'h');
  EXPECT_EQ(one.access.level, 10);
  // The link says ZIP and the Pack line zip: the names match without regard to case.
  EXPECT_EQ(one.packer, "zip");
  const FcLink& two = LinkOf(p.cfg, "2:5020/2");
  EXPECT_EQ(two.tic_pwd, "");  // TicPwd alone: the empty password
  // Password pw2 had set both passwords, and the later TicPwd line emptied only its own.
  EXPECT_EQ(two.filefix_pwd, "pw2");
  EXPECT_EQ(two.flavour, 'c');
  EXPECT_TRUE(two.pause_files);
  EXPECT_TRUE(two.no_tic);
  const FcLink& three = LinkOf(p.cfg, "2:5020/3");
  // No password line at all leaves the value unset, which differs from the empty password of link
  // Two.
  EXPECT_FALSE(three.tic_pwd.has_value());
  EXPECT_EQ(three.filefix_pwd, "robot");
  EXPECT_EQ(three.our_aka, "21:1/100.0");
  EXPECT_EQ(three.flavour, 0);  // the template was destroyed
  // Pause farea set it and Pause off cleared it. The final Pause earea does not set it again; it
  // only leaves the note checked below.
  EXPECT_FALSE(three.pause_files);
  // Link sections never close: the lines after the area change the last link,
  // but its access to the area stays as the area line found it.
  EXPECT_EQ(three.access.level, 99);
  // Link Three had no Level line yet when the area named it, so level 0 was frozen there, while
  // the link itself ends at 99.
  EXPECT_EQ(p.cfg.areas[0].links[0].frozen.level, 0);
  EXPECT_EQ(NoteTexts(p.cfg), (Lines{"Pause earea"}));
}

TEST(FidoconfigModelTest, LinksThatCannotBeRead) {
  // message need only be a part of the error text, so that places inside it, as in "is defined
  // at", stay out of the table.
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"Aka 2:5020/1\n", "Aka before any Link line"},
      {"Link A\nPassword x\nLink B\nAka 2:5020/2\n", "Link A has no Aka"},
      {"Link A\nAka 5020/1\n", "an address with its zone expected"},
      {"Link A\nAka 2:5020/1\nPacker rar\n", "Packer rar: no Pack line names it"},
      {"Link A\nAka 2:5020/1\nPack zip zip $a $f\n", "Pack lines must come before the first Link"},
      {"Link A\nAka 2:5020/1\nOurAka 2:5020/999\n", "OurAka 2:5020/999 is not one of the Address"},
      {"Link A\nAka 2:5020/1\nLevel high\n", "Level high"},
      {"Link A\nAka 2:5020/1\nExport maybe\n", "Export maybe: on or off expected"},
      {"Link A\nAka 2:5020/1\nFileArea X /x 2:5020/2\n", "no Link with Aka 2:5020/2"},
      {"Link A\nAka 2:5020/1\nFileArea X /x 2:5020/1\nFileArea x /y\n", "FileArea x is defined at"},
      {"Link A\nAka 2:5020/1\nFileArea X nowhere 2:5020/1\n", "a directory or passthrough"},
      {"FileArea X /x -a 2:5020/7\n", "-a 2:5020/7 is not one of the Address lines"},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.text);
    ASSERT_FALSE(p.ok) << c.text;
    EXPECT_NE(p.err.message.find(c.message), std::string::npos) << c.text << p.err.message;
    EXPECT_GT(p.err.at.line, 2) << c.text;
  }
}

// Link A has level 100 and two groups, B has its group in lower case, C has Export off, and D, a
// point of C, has Import off with OptGrp SW. B, C and D set no level and so fall below any -lr or
// -lw of 50.
const char kLinks[] =
    "PublicGroup PUB\n"
    "Link A\nAka 2:5020/1\nLevel 100\nAccessGrp FD, SW\n"
    "Link B\nAka 2:5020/2\nAccessGrp fd\n"
    "Link C\nAka 2:5020/3\nExport off\n"
    "Link D\nAka 2:5020/3.1\nImport off\nOptGrp SW\nAccessGrp SW\n";

TEST(FidoconfigModelTest, AreaLinksAndModifiers) {
  const Parsed p = Parse(std::string(kLinks) +
                         "FileArea PLAIN /plain 2:5020/1 2:5020/2 -r 2:5020/3 -w 2:5020/3.1\n"
                         // -r before the links is an area option; after a name given
                         // twice the modifiers go to the link before it.
                         "FileArea MODES /m -r 2:5020/1 2:5020/2 2:5020/1 -w\n"
                         "FileArea MASK passthrough 2:5020/* -r -lr 50\n"
                         "FileArea GROUPED /g -g FD -lw 50 2:5020/1 2:5020/2 2:5020/3\n"
                         "FileArea SOFT /s -g SW 2:5020/1 2:5020/3.1\n"
                         "FileArea OPEN /o -g PUB 2:5020/2 2:5020/3.1\n");
  ASSERT_TRUE(p.ok) << p.err.message;
  // In PLAIN a modifier touches only the link before it: -r leaves 2:5020/2 receiving, -w leaves
  // 2:5020/3 sending. 2:5020/3.1 may send despite its Import off, because the area has no group
  // from its OptGrp.
  EXPECT_EQ(Access(p.cfg, "PLAIN"),
            (Lines{"2:5020/1 RS", "2:5020/2 R-", "2:5020/3 -S", "2:5020/3.1 RS"}));
  EXPECT_EQ(Access(p.cfg, "MODES"), (Lines{"2:5020/1 RS", "2:5020/2 -S"}));
  // A mask adds every link defined so far, points too; -lr counts the level.
  EXPECT_EQ(Access(p.cfg, "MASK"),
            (Lines{"2:5020/1 R-", "2:5020/2 --", "2:5020/3 --", "2:5020/3.1 --"}));
  // Group names are case-sensitive; a link without the group gets nothing
  // and may send nothing.
  EXPECT_EQ(Access(p.cfg, "GROUPED"), (Lines{"2:5020/1 RS", "2:5020/2 --", "2:5020/3 --"}));
  // Import off counts only in the OptGrp groups.
  EXPECT_EQ(Access(p.cfg, "SOFT"), (Lines{"2:5020/1 RS", "2:5020/3.1 R-"}));
  // PUB is a PublicGroup, so links whose AccessGrp does not name it get in. It is not in the
  // OptGrp of 2:5020/3.1 either, so Import off does not count here.
  EXPECT_EQ(Access(p.cfg, "OPEN"), (Lines{"2:5020/2 RS", "2:5020/3.1 RS"}));
  EXPECT_TRUE(p.cfg.areas[2].passthrough);
  // Link A with level 100 reaches this 50 and receives; the other three have level 0 and do not.
  // The -r after the mask went to all the links it added, so A may not send.
  EXPECT_EQ(p.cfg.areas[2].read_level, 50);
  // Both notes come from MODES: the -r that stands before its links, and the address given a
  // second time.
  EXPECT_EQ(NoteTexts(p.cfg), (Lines{"-r", "2:5020/1"}));
}

// EARLY asks for level 50 while the link has 10, and GRP asks for group X before the link has it.
// The later Level 60 and AccessGrp X open only LATE, which is defined after them.
TEST(FidoconfigModelTest, LevelsAndGroupsCountAsTheAreaLineFoundThem) {
  const Parsed p = Parse(
      "Link A\nAka 2:5020/1\nLevel 10\n"
      "FileArea EARLY /e -lr 50 -lw 50 2:5020/1\n"
      "FileArea GRP /g -g X 2:5020/1\n"
      "Level 60\nAccessGrp X\n"
      "FileArea LATE /l -lr 50 -lw 50 -g X 2:5020/1\n");
  ASSERT_TRUE(p.ok) << p.err.message;
  EXPECT_EQ(Access(p.cfg, "EARLY"), Lines{"2:5020/1 --"});
  EXPECT_EQ(Access(p.cfg, "GRP"), Lines{"2:5020/1 --"});
  EXPECT_EQ(Access(p.cfg, "LATE"), Lines{"2:5020/1 RS"});
}

TEST(FidoconfigModelTest, AreaDefaultsAndDescriptions) {
  const Parsed p = Parse(std::string(kLinks) +
                         "EchoAreaDefaults -b Squish -d \"From echo   defaults\"\n"
                         "fileAreaDefaults -a 21:1/100 -g FD -lw 5 -d \"unused\" 2:5020/1 -w\n"
                         "FileArea T1 /t1 2:5020/2\n"
                         "FileArea T2 /t2 -g SW -a 2:5020/1000 -d \"own   desc\" 2:5020/3\n"
                         "fileAreaDefaults passthrough\n"
                         "FileArea P1 /dropped/path -d single word\n"
                         "FileArea P2 -d \"unterminated 2:5020/2\n"
                         "fileAreaDefaults off\n"
                         "FileArea ADDR 2:5020/1 2:5020/2\n");
  ASSERT_TRUE(p.ok) << p.err.message;
  const std::vector<FcArea>& a = p.cfg.areas;
  // The checks below index up to a[4], so a wrong count has to end the test here.
  ASSERT_EQ(a.size(), 5u);
  // The template's options and links, its link modifiers and -d dropped.
  EXPECT_EQ(a[0].aka, "21:1/100.0");
  EXPECT_EQ(a[0].group, "FD");
  EXPECT_EQ(a[0].write_level, 5);
  // The template's own -d is not used, and T1 has none, so the text comes from EchoAreaDefaults,
  // with its run of blanks reduced to one.
  EXPECT_EQ(a[0].description, "From echo defaults");
  // The template's link comes first and has lost its -w, hence RS. 2:5020/2 is in group fd, not
  // FD, and gets nothing.
  EXPECT_EQ(Access(p.cfg, "T1"), (Lines{"2:5020/1 RS", "2:5020/2 --"}));
  // Options on the area line win over those of the template, here the group and the address.
  EXPECT_EQ(a[1].group, "SW");
  EXPECT_EQ(a[1].aka, "2:5020/1000.0");
  EXPECT_EQ(a[1].description, "own desc");
  EXPECT_EQ(a[1].path, "/t2/");
  // A passthrough template makes every area passthrough.
  EXPECT_TRUE(a[2].passthrough);
  // The directory on the line of P1 is dropped, since the area is passthrough anyway.
  EXPECT_EQ(a[2].path, "");
  // Without a quote -d takes one word; the "word" left over ends up in the notes.
  EXPECT_EQ(a[2].description, "single");
  // An unclosed quote takes the rest and loses its last character.
  EXPECT_EQ(a[3].description, "unterminated 2:5020/");
  // The address was swallowed by the open description, so P2 has no link.
  EXPECT_TRUE(a[3].links.empty());
  // An address in the second word is the path.
  EXPECT_TRUE(a[4].path.ends_with("/2:5020/1/")) << a[4].path;
  // After fileAreaDefaults off nothing of a template is left: the area has only the link from its
  // own line.
  EXPECT_EQ(Access(p.cfg, "ADDR"), Lines{"2:5020/2 RS"});
  EXPECT_EQ(NoteTexts(p.cfg), (Lines{"EchoAreaDefaults -b Squish -d \"From echo   defaults\"",
                                     "-d unused", "2:5020/1 -w", "word", "2:5020/1"}));
}

TEST(FidoconfigModelTest, AreaGroupPatternsReachFileAreas) {
  const Parsed p = Parse(std::string(kLinks) +
                         "AreaGroup MAIL FIDO.* SU.*\n"
                         "AreaGroup OWN LOCAL.*\nAreaGroupDefaults OWN -b Jam\n"
                         "FileArea FIDO.FILES /f 2:5020/1\n"
                         "FileArea LOCAL.X /l 2:5020/1\n"
                         "FileArea OTHER /o 2:5020/1\n");
  ASSERT_TRUE(p.ok) << p.err.message;
  EXPECT_EQ(Access(p.cfg, "FIDO.FILES"), Lines{"2:5020/1 -S"});
  EXPECT_EQ(Access(p.cfg, "LOCAL.X"), Lines{"2:5020/1 RS"});
  EXPECT_EQ(Access(p.cfg, "OTHER"), Lines{"2:5020/1 RS"});
  EXPECT_EQ(NoteTexts(p.cfg),
            (Lines{"AreaGroup MAIL FIDO.* SU.*", "AreaGroup OWN LOCAL.*",
                   "AreaGroupDefaults OWN -b Jam", "FileArea FIDO.FILES", "FileArea LOCAL.X"}));
}

// The first rule makes all links of both IMG areas read-only, its mask matching in any case, and
// the second takes that back for 2:5020/1 in IMG.TWO. The last rule clears the -w of 2:5020/2 in
// IMG.ONE; without it that link would be read-only and write-only at once. NL.X shows a rule and
// an area line's -r side by side.
TEST(FidoconfigModelTest, ReadOnlyAndWriteOnlyComeLast) {
  const Parsed p = Parse(std::string(kLinks) +
                         "FileArea IMG.ONE /1 2:5020/1 2:5020/2 -w\n"
                         "FileArea IMG.TWO /2 2:5020/1 2:5020/3.1\n"
                         "FileArea NL.X /3 2:5020/1 -r 2:5020/3.1\n"
                         "ReadOnly 2:5020/* img.*\n"
                         "ReadOnly 2:5020/1 !IMG.TWO\n"
                         "WriteOnly 2:5020/3.* NL.*\n"
                         "WriteOnly 2:5020/2 !*\n");
  ASSERT_TRUE(p.ok) << p.err.message;
  EXPECT_EQ(Access(p.cfg, "IMG.ONE"), (Lines{"2:5020/1 R-", "2:5020/2 R-"}));
  EXPECT_EQ(Access(p.cfg, "IMG.TWO"), (Lines{"2:5020/1 RS", "2:5020/3.1 R-"}));
  EXPECT_EQ(Access(p.cfg, "NL.X"), (Lines{"2:5020/1 R-", "2:5020/3.1 -S"}));
}

}  // namespace
}  // namespace corvel
