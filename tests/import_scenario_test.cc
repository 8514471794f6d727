// `corvel import` on husky fidoconfig trees (tests/fidoconfig: a point, a
// node with includes, variables and an if-block, a hub with 300 file
// areas), each with an inbound and what htick did with it: the imported
// node loads, passes its check, and a toss of the same inbound sends every
// file to the links htick sent it to, with the same passwords.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/fidoconfig.h"
#include "core/crc32.h"
#include "core/format.h"
#include "core/strutil.h"
#include "ftn/address.h"
#include "json_lite.h"
#include "platform/test_temp_dir.h"
#include "scenario_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

const std::string kCorvel = std::string(CORVEL_BIN_DIR) + "/corvel";
const std::string kTrees = std::string(CORVEL_SOURCE_DIR) + "/tests/fidoconfig/";
// The hub's generator wrote absolute paths below this root.
const char kHubRoot[] = "/var/lib/ftn/hub";

Json ReadJson(const std::string& path) {
  Json j;
  const std::string text = Slurp(path);
  EXPECT_TRUE(JsonReader(text).Read(&j)) << path;
  return j;
}

// A copy of a sample tree below dir; the hub's paths moved with it.
std::string CopyTree(const TempDir& dir, const std::string& name) {
  const std::string root = dir / name;
  fs::copy(kTrees + name, root, fs::copy_options::recursive);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file() || e.path().extension() == ".json") continue;
    const std::string text = Slurp(e.path().string());
    if (text.find(kHubRoot) == std::string::npos) continue;
    std::ofstream(e.path(), std::ios::binary) << ReplaceAll(text, kHubRoot, root);
  }
  return root;
}

// The TICs of inbound.json and their files (any bytes of the size given, the
// Crc computed) in the tree's protected inbound. Gives the area of each file.
std::map<std::string, std::string> PutInbound(const std::string& tree) {
  const Json inbound = ReadJson(tree + "/inbound.json");
  EXPECT_EQ(inbound["inbound"].text, "ProtInbound");
  std::map<std::string, std::string> area_of;
  int n = 0;
  for (const Json& t : inbound["tics"].items) {
    std::string data;
    for (size_t i = 0; i < static_cast<size_t>(t["size"].number); ++i) {
      data += static_cast<char>((i * 7 + static_cast<size_t>(n)) % 251);
    }
    const std::string dir = tree + "/spool/inbound/";
    std::ofstream(dir + t["file"].text, std::ios::binary) << data;
    std::string tic = "Area " + t["area"].text + "\r\nOrigin " + t["origin"].text + "\r\nFrom " +
                      t["from"].text + "\r\nTo " + t["to"].text + "\r\nFile " + t["file"].text +
                      "\r\nDesc " + t["desc"].text + "\r\nCrc " +
                      Format("%08X", {Crc32Of(data.data(), data.size())}) + "\r\nSize " +
                      IntToStr(static_cast<int64_t>(data.size())) + "\r\n";
    for (const Json& s : t["seenby"].items) tic += "Seenby " + s.text + "\r\n";
    tic += "Path " + t["from"].text + " 1700000000 Tue Nov 14 22:13:20 2023 UTC\r\n";
    tic += "Pw " + t["pw"].text + "\r\n";
    std::ofstream(dir + Format("in%06d.tic", {n++}), std::ios::binary) << tic;
    area_of[t["file"].text] = t["area"].text;
  }
  return area_of;
}

// The link a flow file serves: outbound[.zzz]/nnnnffff[.pnt/pppppppp].?lo
// below the outbound root.
std::string FlowAddress(const fs::path& rel, int main_zone) {
  auto it = rel.begin();
  const std::string zone_dir = (it++)->string();
  const size_t dot = zone_dir.find('.');
  const uint32_t zone = dot == std::string::npos ? main_zone : HexValue(zone_dir.substr(dot + 1));
  const std::string node = (it++)->string();
  const uint32_t point = it != rel.end() ? HexValue(it->string().substr(0, 8)) : 0;
  const FtnAddress a{
      static_cast<uint16_t>(zone), static_cast<uint16_t>(HexValue(node.substr(0, 4))),
      static_cast<uint16_t>(HexValue(node.substr(4, 4))), static_cast<uint16_t>(point)};
  return a.point == 0 ? a.Text3D() : a.Text();
}

// "address Pw" of every file each link got, by area and file; Pw "-" for a
// file without a TIC, "<none>" for a TIC without a Pw line.
using Deliveries = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

std::string PwOfTic(const std::string& path) {
  const std::string text = Slurp(path);
  for (std::string_view l : SplitLines(text)) {
    if (l.starts_with("Pw")) return Trim(std::string(l.substr(2)));
  }
  return "<none>";
}

Deliveries Delivered(const std::string& outbound_root, int main_zone,
                     const std::map<std::string, std::string>& area_of) {
  Deliveries got;
  for (const auto& e : fs::recursive_directory_iterator(outbound_root)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || ext.size() != 4 || ext.substr(2) != "lo") continue;
    const std::string link = FlowAddress(fs::relative(e.path(), outbound_root), main_zone);
    const std::string text = Slurp(e.path().string());
    const std::vector<std::string_view> lines = SplitLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].empty() || lines[i][0] == '^') continue;
      const std::string file = fs::path(std::string(lines[i])).filename().string();
      std::string pw = "-";
      if (i + 1 < lines.size() && lines[i + 1].starts_with("^") && lines[i + 1].ends_with(".tic")) {
        pw = PwOfTic(std::string(lines[i + 1].substr(1)));
      }
      auto area = area_of.find(file);
      EXPECT_NE(area, area_of.end()) << e.path() << ": " << lines[i];
      if (area != area_of.end()) got[area->second][file].push_back(link + " " + pw);
    }
  }
  for (auto& [area, files] : got) {
    for (auto& [file, links] : files) std::sort(links.begin(), links.end());
  }
  return got;
}

// expected.json in the same form. Corvelline writes passwords in upper case
// (htick compares them without regard to case) and an empty Pw line where
// htick writes none.
Deliveries Expected(const std::string& tree) {
  Deliveries want;
  for (const auto& [area, files] : ReadJson(tree + "/expected.json").fields) {
    for (const auto& [file, links] : files.fields) {
      std::vector<std::string>& list = want[area][file];
      for (const Json& l : links.items) {
        const Json& pw = l.items[1];
        list.push_back(l.items[0].text + " " +
                       (pw.type == Json::kBool   ? "-"
                        : pw.type == Json::kNull ? ""
                                                 : UpperCase(pw.text)));
      }
      std::sort(list.begin(), list.end());
      if (list.empty()) want[area].erase(file);
    }
    if (want[area].empty()) want.erase(area);
  }
  return want;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class ImportTreeTest : public testing::TestWithParam<const char*> {};

TEST_P(ImportTreeTest, TossReachesTheLinksHtickServed) {
  TempDir dir;
  const std::string tree = CopyTree(dir, GetParam());
  const std::string node = dir / "corvel";
  const Outcome imported = RunIn("", kCorvel, {"import", tree + "/config", "-o", node});
  ASSERT_EQ(imported.code, 0) << imported.out;
  EXPECT_NE(imported.out.find("Checked " + node + "/corvel.cfg: 0 errors"), std::string::npos)
      << imported.out;
  struct stat st {};
  ASSERT_EQ(::stat((node + "/nodes.cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The echoes' directories are there before their first file, as the
  // check wants them.
  const std::string areas = Slurp(node + "/areas.cfg");
  for (std::string_view l : SplitLines(areas)) {
    if (l.starts_with(" Directory /")) {
      EXPECT_TRUE(fs::is_directory(l.substr(11))) << l;
    }
  }
  const std::map<std::string, std::string> area_of = PutInbound(tree);
  const Outcome tossed = RunIn("", kCorvel, {"-c", node + "/corvel.cfg", "toss"});
  ASSERT_EQ(tossed.code, 0) << tossed.out;
  // Every TIC was taken (htick took them all), none refused.
  EXPECT_EQ(Names(tree + "/spool/inbound"), (std::vector<std::string>{".keep"})) << tossed.out;
  EXPECT_EQ(Names(node + "/badtic"), std::vector<std::string>{}) << tossed.out;
  EXPECT_EQ(Slurp(tree + "/log/corvel.log").find("ERROR"), std::string::npos) << tossed.out;
  // The main address: the first Address line of the new corvel.cfg.
  const std::string cfg = Slurp(node + "/corvel.cfg");
  const size_t at = cfg.find("\nAddress ");
  ASSERT_NE(at, std::string::npos);
  const int zone =
      FtnAddress::Parse(Trim(cfg.substr(at + 9, cfg.find('\n', at + 1) - at - 9))).zone;
  const Deliveries got = Delivered(tree + "/spool", zone, area_of);
  EXPECT_EQ(got, Expected(tree)) << tossed.out;
}

INSTANTIATE_TEST_SUITE_P(Trees, ImportTreeTest, testing::Values("point", "node", "hub"));

void Append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// The number of the line of path that holds text (1-based), 0 when none.
int LineOf(const std::string& path, const std::string& text) {
  const std::string all = Slurp(path);
  const std::vector<std::string_view> lines = SplitLines(all);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string_view::npos) return static_cast<int>(i) + 1;
  }
  return 0;
}

TEST(ImportTest, UnreadableTreeIsAnErrorAndWritesNothing) {
  struct Case {
    const char* what;
    const char* file;  // the file the error names, in the tree
    const char* text;  // the text of the line it names
  };
  const Case cases[] = {
      {"missing include", "config", "include [ETC]/links.cfg"},
      {"if without endif", "etc/ticker.cfg", "if \"[module]\"==\"htick\""},
      {"link without address", "etc/links.cfg", "Link Nobody"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string tree = CopyTree(dir, "node");
    if (std::string(c.what) == "missing include") fs::remove(tree + "/etc/links.cfg");
    if (std::string(c.what) == "if without endif")
      Append(tree + "/" + c.file, "if \"[module]\"==\"htick\"\n");
    if (std::string(c.what) == "link without address") {
      Append(tree + "/" + c.file, "Link Nobody\nPassword n0body\n");
    }
    const std::string file = tree + "/" + c.file;
    const int line = LineOf(file, c.text);
    ASSERT_GT(line, 0) << c.what;
    const SplitOutcome r =
        RunSplit("", kCorvel, {"import", tree + "/config", "-o", dir / "corvel"});
    EXPECT_EQ(r.code, 1) << c.what << r.out << r.err;
    EXPECT_NE(r.err.find(file + ":" + IntToStr(line) + ": error: "), std::string::npos)
        << c.what << r.err;
    EXPECT_NE(r.err.find("Nothing was written."), std::string::npos) << c.what << r.err;
    EXPECT_EQ(Names(dir / "corvel"), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(r.out.find("n0body"), std::string::npos);
    EXPECT_EQ(r.err.find("n0body"), std::string::npos);
  }
}

TEST(ImportTest, EndsWithTheCheckOfTheNewNode) {
  TempDir dir;
  const std::string tree = CopyTree(dir, "point");
  fs::remove_all(tree + "/spool/unsecure");  // an Inbound that is not there
  const std::string node = dir / "corvel";
  const SplitOutcome r = RunSplit("", kCorvel, {"import", tree + "/config", "-o", node});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  const int line = LineOf(node + "/corvel.cfg", tree + "/spool/unsecure");
  const std::string error = node + "/corvel.cfg:" + IntToStr(line) +
                            ": error: Inbound directory " + tree + "/spool/unsecure does not exist";
  EXPECT_NE(r.out.find(error), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(error), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Checked " + node + "/corvel.cfg: 1 error, "), std::string::npos) << r.out;
  // The files are written: the check tells what to mend in them.
  EXPECT_NE(Slurp(node + "/nodes.cfg").find("NodeDef 2:5089/42.0"), std::string::npos);
}

TEST(ImportTest, SwitchesAndUsage) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* out;  // in standard output
    const char* err;  // in standard error
  };
  const Case cases[] = {
      {{"import", "--help"}, 0, "Usage: corvel import FIDOCONFIG [-o DIR] [--force]", ""},
      {{"IMPORT"}, 1, "", "corvel import: no fidoconfig named"},
      {{"import", "config", "--bogus"}, 1, "", "corvel import: unknown switch --bogus"},
      {{"import", "config", "-o"}, 1, "", "corvel import: unknown switch -o"},
  };
  for (const Case& c : cases) {
    const SplitOutcome r = RunSplit("", kCorvel, c.args);
    EXPECT_EQ(r.code, c.code) << c.args.back();
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args.back() << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args.back() << r.err;
    if (c.code != 0) {
      EXPECT_NE(r.err.find("Usage: corvel import"), std::string::npos) << r.err;
    }
  }
}

TEST(ImportTest, ExistingFilesAreKeptWithoutForce) {
  TempDir dir;
  const std::string tree = CopyTree(dir, "point");
  const std::string node = dir / "corvel";
  ASSERT_EQ(RunIn("", kCorvel, {"import", tree + "/config", "-o", node}).code, 0);
  const std::string areas = Slurp(node + "/areas.cfg");
  std::ofstream(node + "/nodes.cfg", std::ios::binary) << "; mine\n";
  fs::permissions(node + "/nodes.cfg", fs::perms(0644));
  SplitOutcome r = RunSplit("", kCorvel, {"import", tree + "/config", "-o", node});
  EXPECT_EQ(r.code, 1) << r.out;
  for (const char* f : {"corvel.cfg", "nodes.cfg", "areas.cfg", "compress.cfg", "killfile.cfg"}) {
    EXPECT_NE(r.err.find(node + "/" + f + ": error: exists already"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Slurp(node + "/nodes.cfg"), "; mine\n");
  EXPECT_EQ(Slurp(node + "/areas.cfg"), areas);
  EXPECT_EQ(Names(node),
            (std::vector<std::string>{"areas.cfg", "badtic", "compress.cfg", "corvel.cfg",
                                      "killfile.cfg", "netmail", "nodes.cfg"}));

  r = RunSplit("", kCorvel, {"import", "--force", tree + "/config", "-o", node});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(Slurp(node + "/nodes.cfg").find("NodeDef 2:5089/42.0"), std::string::npos);
  EXPECT_EQ(fs::status(node + "/nodes.cfg").permissions() & fs::perms::all, fs::perms(0600));
}

TEST(ImportTest, PasswordsAreNeverPrinted) {
  TempDir dir;
  const std::string tree = CopyTree(dir, "node");
  // A password nodes.cfg cannot hold, another program's passwords and a
  // misspelt keyword: all are named in the report, none is shown.
  Append(tree + "/etc/links.cfg",
         "Link Extra\nAka 2:5089/77\nPassword \"two w0rds\"\nPktPwd pkt5ecret\n"
         "TicPasword t1c5ecret\nAreaFixPwd ar3a5ecret\n");
  const Outcome r = RunIn("", kCorvel, {"import", tree + "/config", "-o", dir / "corvel"});
  ASSERT_EQ(r.code, 0) << r.out;
  FcTree fc;
  FcError err;
  ASSERT_TRUE(ReadFidoconfig(tree + "/config", &fc, &err)) << err.message;
  int secrets = 0;
  for (const FcStatement& s : fc.statements) {
    if (s.key.find("pw") == std::string::npos && s.key.find("asw") == std::string::npos &&
        s.key.find("ssw") == std::string::npos) {
      continue;
    }
    ++secrets;
    EXPECT_EQ(LowerCase(r.out).find(LowerCase(s.value)), std::string::npos) << s.keyword;
  }
  EXPECT_EQ(secrets, 17);
  EXPECT_NE(r.out.find("links.cfg:81: not imported: Link Extra: TIC password ********"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("links.cfg:82: not imported: PktPwd ********"), std::string::npos);
  EXPECT_NE(r.out.find("links.cfg:83: not imported: TicPasword ********"), std::string::npos);
}

}  // namespace
}  // namespace corvel
