/*
 * These tests check the first stage of the import, ReadFidoconfig, which turns a main file and its
 * includes into one flat list of statements. They cover joined lines and comments, variables,
 * conditional blocks and includes, and the place given with an error. ReadText writes a text to a
 * file in a temporary directory, and ReadTree reads it and flattens the result into strings that a
 * table of cases can compare. Notes are compared as well, since the reader leaves one where it
 * drops or empties something without failing.
 */
#include "config/fidoconfig.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "core/strutil.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

// The statements of a tree as "key=value", and its notes as "text (why)".
struct Read {
  bool ok = false;
  std::vector<std::string> statements;
  std::vector<std::string> notes;
  FcError err;
};

// The lists are filled even when the reading fails; ok and err tell how it ended.
Read ReadTree(const std::string& main) {
  Read r;
  FcTree tree;
  r.ok = ReadFidoconfig(main, &tree, &r.err);
  for (const FcStatement& s : tree.statements) r.statements.push_back(s.key + "=" + s.value);
  for (const FcNote& n : tree.notes) r.notes.push_back(n.text + " (" + n.why + ")");
  return r;
}

// The file is always called config, which the cases that name the main file rely on, such as the
// one that includes itself.
Read ReadText(const TempDir& dir, const std::string& text) {
  dir.Put("config", text);
  return ReadTree(dir / "config");
}

using Statements = std::vector<std::string>;

TEST(FidoconfigTest, LinesAndComments) {
  struct Case {
    const char* text;
    Statements want;
  };
  // A # starts a comment only where blanks or the line's edges stand around it: a#b and "#1" stay,
  // " # cut here" goes. Quotes do not protect it, so the description "Files # 1" is cut after
  // Files.
  const Case cases[] = {
      {"Name  Alder  \r\n\tSysop Tom\r\n", {"name=Alder", "sysop=Tom"}},
      // " \" joins the next line as it stands, before comments go.
      {"FileArea A /x \\\n   2:5020/1\n", {"filearea=A /x    2:5020/1"}},
      {"# a comment \\\nName eaten\nSysop kept\n", {"sysop=kept"}},
      {"Name a#b \"#1\" x # cut here\n", {"name=a#b \"#1\" x"}},
      {"Name x #\n", {"name=x"}},
      {"FileArea A /x -d \"Files # 1\" 2:5020/1\n", {"filearea=A /x -d \"Files"}},
      {"   # indented comment\nNAME x\n", {"name=x"}},
      // CommentChar holds from its line on; '#' is then text.
      {"CommentChar ;\nName Issue # 5 ; cut\n; gone\n", {"name=Issue # 5"}},
  };
  // Each case gets a directory of its own, so no file is left over from the case before.
  for (const Case& c : cases) {
    TempDir dir;
    const Read r = ReadText(dir, c.text);
    ASSERT_TRUE(r.ok) << c.text << r.err.message;
    EXPECT_EQ(r.statements, c.want) << c.text;
  }
  TempDir dir;
  const Read r = ReadText(dir, "Name a\n# old \\\nPassword eaten\n");
  EXPECT_EQ(r.notes,
            std::vector<std::string>{
                "the comment ending in \" \\\" (it takes line 3 with it, as fidoconfig does)"});
}

TEST(FidoconfigTest, VariablesAndReferences) {
  setenv("CORVEL_FC_TEST", "from-env", 1);
  struct Case {
    const char* text;
    Statements want;
    std::vector<std::string> notes;
  };
  // Names given by set are found in any case and lose the quotes around their value, while the
  // environment is asked by exact name. A variable set to nothing counts as not set and is noted.
  // [[], [#] and [`] stand for the character itself, and an unclosed bracket stays as text.
  const Case cases[] = {
      {"set Spool = \"/var/spool\"\nInbound [SPOOL]/in\n", {"inbound=/var/spool/in"}, {}},
      {"set A=1\nset A=\nName [a]x\n",
       {"name=x"},
       {"[a] (not set: read as an empty string, as fidoconfig does)"}},
      // The environment by its exact name, after the set variables.
      {"Name [CORVEL_FC_TEST] [corvel_fc_test]\n",
       {"name=from-env"},
       {"[corvel_fc_test] (not set: read as an empty string, as fidoconfig does)"}},
      {"set corvel_fc_test=mine\nName [CORVEL_FC_TEST]\n", {"name=mine"}, {}},
      {"Name [module] [OS] [[] [#] [`] unclosed [x\n", {"name=htick UNIX [ # ` unclosed [x"}, {}},
      {"Name a`touch /tmp/never`b\n",
       {"name=ab"},
       {"`touch /tmp/never` (a command is not run by the import)"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Read r = ReadText(dir, c.text);
    ASSERT_TRUE(r.ok) << c.text << r.err.message;
    EXPECT_EQ(r.statements, c.want) << c.text;
    EXPECT_EQ(r.notes, c.notes) << c.text;
  }
  // The environment belongs to the whole process, so the variable must not stay for other tests.
  unsetenv("CORVEL_FC_TEST");
  TempDir dir;
  const Read r = ReadText(dir, "Inbound [configdir]in\n");
  // [configdir] brings its own closing slash, so "[configdir]in" needs none.
  EXPECT_EQ(r.statements, Statements{"inbound=" + dir.path() + "/in"});
}

TEST(FidoconfigTest, Conditionals) {
  struct Case {
    const char* text;
    Statements want;
  };
  // [module] reads as htick and [OS] as UNIX. In the second case the left side is "htick" with its
  // quotes, which does not equal the bare word. In the nested case the inner 1==1 stays without
  // effect because the block around it is off, and elif then takes its turn.
  const Case cases[] = {
      // Both sides keep their quotes and compare without regard to case.
      {"if \"[module]\"==\"HTICK\"\nName yes\nendif\n", {"name=yes"}},
      {"if \"[module]\"==htick\nName never\nendif\n", {}},
      {"if [OS]!=UNIX\nName a\nelse\nName b\nendif\n", {"name=b"}},
      // fidoconfig inverts =~ and !~.
      {"if [OS] =~ UN*\nName a\nendif\nif [OS] =~ WIN*\nName b\nendif\n", {"name=b"}},
      {"if [OS] !~ UN*\nName a\nendif\n", {"name=a"}},
      {"if not [OS]==UNIX\nName a\nelseif [module]==htick\nName b\nelse\nName c\nendif\n",
       {"name=b"}},
      {"set X=1\nifdef x\nName a\nendif\nifndef Y\nName b\nendif\n", {"name=a", "name=b"}},
      {"if 1==2\n if 1==1\n Name a\n else\n Name b\n endif\nelif 1==1\nName c\nendif\n",
       {"name=c"}},
      // An inactive block neither expands nor includes.
      {"if 1==2\ninclude /nonexistent/file\nName [unset]\nendif\n", {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Read r = ReadText(dir, c.text);
    ASSERT_TRUE(r.ok) << c.text << r.err.message;
    EXPECT_EQ(r.statements, c.want) << c.text;
    // A skipped [unset] must leave no note either, unlike the same name in an active line.
    EXPECT_TRUE(r.notes.empty()) << c.text;
  }
}

// The name of path relative to the working directory.
std::string RelativeToHere(const std::string& path) {
  // Goes up one level for each slash of the working directory, then down the path without its
  // first slash: from /a/b, /tmp/x becomes ../../tmp/x. From the root it gives one "../" too many,
  // which does no harm there. The path must be absolute.
  std::string up;
  for (char c : CurrentDir()) up += c == '/' ? "../" : "";
  return up + path.substr(1);
}

TEST(FidoconfigTest, IncludesAreReadFromTheWorkingDirectory) {
  TempDir dir;
  // V is set in one included file and used in the next, so the variables are shared by the whole
  // tree.
  dir.Put("etc/links.cfg", "Link A\nset V=from-include\n");
  dir.Put("etc/paths.cfg", "Inbound [V]\n");
  // etc/paths.cfg beside the including file would not be found: a relative
  // name is taken from the working directory.
  dir.Put("etc/main.cfg", "include " + RelativeToHere(dir / "etc/links.cfg") +
                              "\ninclude [configdir]paths.cfg\nName end\n");
  Read r = ReadTree(dir / "etc/main.cfg");
  ASSERT_TRUE(r.ok) << r.err.message;
  EXPECT_EQ(r.statements, (Statements{"link=A", "inbound=from-include", "name=end"}));

  dir.Put("etc/rel.cfg", "include paths.cfg\n");
  r = ReadTree(dir / "etc/rel.cfg");
  ASSERT_FALSE(r.ok);
  // The error points at the include line in the file that holds it, not at the file that could not
  // be found.
  EXPECT_EQ(r.err.at.file, dir / "etc/rel.cfg");
  EXPECT_EQ(r.err.at.line, 1);
  // The message shows the full name that was tried, which makes it plain that the search began in
  // the working directory.
  EXPECT_EQ(r.err.message, "include file " + CurrentDir() + "/paths.cfg does not exist");
}

TEST(FidoconfigTest, UnreadableTreesNameTheFileAndLine) {
  // line and file say where the error must be placed; file is the main one unless the fault lies
  // in an included file.
  struct Case {
    const char* text;
    int line;
    const char* message;
    const char* file = "config";
  };
  // An error about set withholds the value, which might be a password. The one for "if [OS]"
  // quotes the condition after expansion, hence UNIX.
  const Case cases[] = {
      {"Name a\nif 1==1\nName b\n", 2, "if without endif"},
      {"Name a\nendif\n", 2, "endif without if"},
      {"else\n", 1, "else without if"},
      {"\nset X secret\n", 2, "set without '=' (its value is not shown)"},
      {"if [OS]\nendif\n", 1, "if UNIX: no ==, !=, =~ or !~"},
      {"CommentChar //\n", 1, "CommentChar //: one of ! # $ % ; expected"},
      {"include [configdir]config\n", 1, "includes itself"},
      {"include [configdir]part\ninclude [configdir]part\n", 2, "is included more than once"},
      // An if and its endif stand in one file.
      {"if 1==1\ninclude [configdir]endif\nendif\n", 1, "endif without if", "endif"},
      {"if 1==1\ninclude [configdir]if\nendif\n", 1, "if without endif", "if"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // All three files are there for every case, though only the last ones include them. The files
    // endif and if each hold half of a block, so the error must name them even though the main
    // file has the other half.
    dir.Put("part", "Name part\n");
    dir.Put("endif", "endif\n");
    dir.Put("if", "if 1==1\n");
    const Read r = ReadText(dir, c.text);
    ASSERT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.err.at.file, dir / c.file) << c.text;
    EXPECT_EQ(r.err.at.line, c.line) << c.text;
    EXPECT_NE(r.err.message.find(c.message), std::string::npos) << c.text << r.err.message;
  }
  TempDir dir;
  const Read r = ReadTree(dir / "missing");
  ASSERT_FALSE(r.ok);
  // With no main file there is no line to point at, so only the message is compared. The / binds
  // tighter than the +, so the path is built before the strings are joined.
  EXPECT_EQ(r.err.message, "fidoconfig " + dir / "missing" + " does not exist");
}

}  // namespace
}  // namespace corvel
