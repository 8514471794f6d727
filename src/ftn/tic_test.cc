#include "ftn/tic.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "core/dates.h"
#include "platform/host.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// PutHead writes this line for every record, whatever its Created field holds, so every expected
// text needs it. A change of the product tag or version has to be made here as well.
const std::string kCreated = "Created by Corvelline/D16 v2.14.57 (Linux)\r\n";

// The source directory is compiled in, so the samples are found from any working directory. An
// empty name gives the directory itself, which the round-trip test walks.
std::string Sample(const std::string& name) {
  return std::string(CORVEL_SOURCE_DIR) + "/src/ftn/testdata/tic/" + name;
}

// Owns one directory for the length of a test. Pass it by reference: a copy would hold the same
// path, and its destructor would delete the directory under the original.
class TempDir {
 public:
  TempDir() {
    static int counter = 0;
    // The process id keeps parallel test processes apart, and the counter keeps several TempDirs
    // of one process apart.
    path_ = (fs::temp_directory_path() /
             ("corvel_tic_" + std::to_string(getpid()) + "_" + std::to_string(counter++)))
                .string();
    // Process ids come round again, so a directory left by an aborted run may already have this
    // name; its old files must not be seen by the test.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form does not throw on a file system error; an exception leaving a destructor
    // would end the whole test program.
    fs::remove_all(path_, ec);
  }
  // Replaces the file if it exists, so one name can serve case after case. The length comes from
  // the string, so NUL bytes are written too, and binary mode keeps CR, LF and Ctrl-Z as they are.
  std::string Put(const std::string& name, const std::string& bytes) const {
    std::string p = path_ + "/" + name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // caller opens the path.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Binary, so that CR LF pairs can be compared byte for byte. A file that cannot be opened gives an
// empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each call overwrites the same t.tic in dir.
TicRecord ReadText(const TempDir& dir, const std::string& text) {
  TicRecord t;
  // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void. After
  // a failed read the caller goes on with an empty record.
  EXPECT_TRUE(ReadTic(dir.Put("t.tic", text), &t));
  return t;
}

// The reader ends each long description line with a CR, so the CRs are the lines. A last piece
// without a CR would not be counted.
int CountLines(const std::string& ldesc) {
  return static_cast<int>(std::count(ldesc.begin(), ldesc.end(), '\r'));
}

// Every field a TIC carries; Created and TicPath are left out on purpose.
void ExpectSameFields(const TicRecord& a, const TicRecord& b) {
  // UseLdesc and Written are not compared either: no line of a TIC holds them, and the reader
  // leaves both false. FromAddress and ToAddress are derived from From and To.
  EXPECT_EQ(a.Delayed, b.Delayed);
  EXPECT_EQ(a.Area, b.Area);
  EXPECT_EQ(a.AreaDesc, b.AreaDesc);
  EXPECT_EQ(a.File, b.File);
  EXPECT_EQ(a.Desc, b.Desc);
  EXPECT_EQ(a.Date, b.Date);
  EXPECT_EQ(a.FullName, b.FullName);
  EXPECT_EQ(a.Replaces, b.Replaces);
  EXPECT_EQ(a.Magic, b.Magic);
  EXPECT_EQ(a.From, b.From);
  EXPECT_EQ(a.To, b.To);
  EXPECT_EQ(a.Origin, b.Origin);
  EXPECT_EQ(a.Crc, b.Crc);
  EXPECT_EQ(a.Pw, b.Pw);
  EXPECT_EQ(a.LDesc, b.LDesc);
  EXPECT_EQ(a.PathLines, b.PathLines);
  EXPECT_EQ(a.SeenBy, b.SeenBy);
  EXPECT_EQ(a.OtherLines, b.OtherLines);
}

// ---- Real TICs ---------------------------------------------------------------

struct SampleCase {
  const char* file;
  const char* area;
  const char* name;
  const char* desc;
  const char* from;
  const char* to;
  const char* origin;
  const char* crc;
  const char* pw;
  // The second word of the Date line in upper case, as the reader stores it, number or not.
  const char* date;
  const char* created;
  // Entry counts only; the contents for the forwarded sample are checked in a test of their own.
  size_t paths;
  size_t seenbys;
  std::vector<std::string> other;
  // Counted as CRs in LDesc; 0 means that the sample has at most one Desc line and no Ldesc line.
  int ldesc_lines;
};

// Holds the reader to files of several producers. Absent lines must come out as empty strings, and
// lines with an unknown keyword must land in OtherLines.
TEST(TicSamples, RealTicsGiveTheirFields) {
  const char* htick = "by HTick, written by Gabriel Plutzar";
  const std::vector<SampleCase> cases = {
      {"01_fsxinfo_htick_mystic.tic",
       "FSX_INFO",
       "fsxinfo.zip",
       "Weekly infopack for fsxNet",
       "21:2/100",
       "21:2/115",
       "21:1/1",
       "AF083B2D",
       "WELCOME",
       "",
       htick,
       3,
       5,
       {"Size 12"},
       18},
      {"01b_fsxinfo_htick_mystic_cp437_reconstructed.tic",
       "FSX_INFO",
       "fsxinfo.zip",
       "Weekly infopack for fsxNet",
       "21:2/100",
       "21:2/115",
       "21:1/1",
       "AF083B2D",
       "WELCOME",
       "",
       htick,
       3,
       5,
       {"Size 12"},
       18},
      {"02_hobbynet_pxtic_wwivtest.tic",
       "[HNET]",
       "HOBBYNET.ZIP",
       "",
       "954:895/1",
       "954:895/5",
       "954:895/1",
       "",
       "",
       "",
       "by PXTIC/Win v7.0 (c) 2018 Santronics",
       0,
       0,
       {},
       0},
      {"05_binktermphp_sample.tic",
       "GENERAL_FILES",
       "sample.txt",
       "Sample test file for TIC processing",
       "1:123/456",
       "",
       "",
       "FAC32822",
       "",
       "THU,",
       "BinktermPHP v1.9.1",
       1,
       1,
       {"Size 22"},
       0},
      {"06_binktermphp_sample_v2.tic",
       "GENERAL_FILES",
       "sample.txt",
       "Sample test file version 2 (different content)",
       "1:123/456",
       "",
       "",
       "115C9C41",
       "",
       "THU,",
       "BinktermPHP v1.9.1",
       1,
       1,
       {"Size 37"},
       0},
      {"07_binktermphp_new_area.tic",
       "COOKING_FILES",
       "recipe.txt",
       "Delicious chocolate cake recipe",
       "1:123/456",
       "",
       "",
       "48B93665",
       "",
       "THU,",
       "BinktermPHP v1.9.1",
       1,
       1,
       {"Size 27"},
       0},
      {"08_wwiv_minimal.tic",
       "AREANAME",
       "sample.zip",
       "",
       "",
       "",
       "",
       "AF083B2D",
       "",
       "",
       "",
       0,
       0,
       {"Size 12"},
       0},
  };
  for (const SampleCase& c : cases) {
    SCOPED_TRACE(c.file);
    TicRecord t;
    // ASSERT ends the test here, since the checks below would only report an empty record.
    ASSERT_TRUE(ReadTic(Sample(c.file), &t));
    EXPECT_EQ(t.TicPath, Sample(c.file));
    EXPECT_EQ(t.Area, c.area);
    EXPECT_EQ(t.File, c.name);
    EXPECT_EQ(t.Desc, c.desc);
    EXPECT_EQ(t.From, c.from);
    EXPECT_EQ(t.To, c.to);
    EXPECT_EQ(t.Origin, c.origin);
    EXPECT_EQ(t.Crc, c.crc);
    EXPECT_EQ(t.Pw, c.pw);
    // "THU," is what remains of a date written out in words: only the second word of the line is
    // kept, upper-cased, with its comma.
    EXPECT_EQ(t.Date, c.date);
    EXPECT_EQ(t.Created, c.created);
    EXPECT_EQ(t.PathLines.size(), c.paths);
    EXPECT_EQ(t.SeenBy.size(), c.seenbys);
    EXPECT_EQ(t.OtherLines, c.other);
    EXPECT_EQ(CountLines(t.LDesc), c.ldesc_lines);
    EXPECT_TRUE(t.FullName.empty());
    EXPECT_TRUE(t.Delayed.empty());
  }
}

// AddressField takes the first word after the last comma, or the second word of the line when
// there is no comma. "Smith, John, 1:2/3" therefore gives 1:2/3, and "Nobody," gives nothing
// because no word follows the comma.
TEST(TicAddressLines, NameInFrontOfTheAddressIsDropped) {
  TempDir dir;
  struct Case {
    const char* line;
    const char* address;
  } cases[] = {
      {"From 2:5020/1", "2:5020/1"},
      {"From Me, 954:895/1", "954:895/1"},
      {"From   Sysop Name,   954:895/1.3  ", "954:895/1.3"},
      {"From Smith, John, 1:2/3", "1:2/3"},
      {"From 1:2/3 trailing words", "1:2/3"},
      {"From Nobody,", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Cuts off the five characters "From " so that the same value can be tried under To and
    // Origin, which go through the same function.
    const std::string other = std::string(c.line).substr(5);
    TicRecord t = ReadText(
        dir, std::string(c.line) + "\r\nTo " + other + "\r\nOrigin " + other + "\r\nArea X\r\n");
    EXPECT_EQ(t.From, c.address);
    EXPECT_EQ(t.To, c.address);
    EXPECT_EQ(t.Origin, c.address);
    // Finish parses the addresses from the cleaned fields, so the name in front must be gone by
    // then.
    EXPECT_EQ(t.FromAddress, FtnAddress::Parse(c.address));
    EXPECT_EQ(t.ToAddress, FtnAddress::Parse(c.address));
  }
}

// Path, Seenby and Pw lines may be mixed in any order in a forwarded TIC; each list must still
// keep its own lines in file order.
TEST(TicSamples, InterleavedPathSeenbyAndPwOfForwardedTic) {
  for (const char* name :
       {"01_fsxinfo_htick_mystic.tic", "01b_fsxinfo_htick_mystic_cp437_reconstructed.tic"}) {
    SCOPED_TRACE(name);
    TicRecord t;
    ASSERT_TRUE(ReadTic(Sample(name), &t));
    EXPECT_EQ(t.AreaDesc, "Weekly Infopacks (fsxNet, etc.)");
    EXPECT_EQ(t.Replaces, "FSXINFO.ZIP");
    const std::vector<std::string> paths = {
        "21:1/1 1591287303 Thu Jun 04 16:15:03 2020 UTC htick/w32-mvcdll 1.9.0-cur 17-08-15",
        "21:1/100 1591287395 Thu Jun 04 16:16:35 2020 UTC Mystic/1.12 A46",
        "21:2/100 1591287460 Thu Jun 04 16:17:40 2020 UTC Mystic/1.12 A46"};
    EXPECT_EQ(t.PathLines, paths);
    const std::vector<std::string> seen = {"21:1/1", "21:1/2", "21:1/100", "21:1/101", "21:1/151"};
    EXPECT_EQ(t.SeenBy, seen);
    // Only the first word of a Path line is compared, so the time and program name after it do not
    // matter.
    EXPECT_TRUE(TicPathHas(t, "21:1/100"));
    // A point number of 0 is the node itself, so 21:1/151.0 matches the entry 21:1/151.
    EXPECT_TRUE(TicSeenByHas(t, "21:1/151.0"));
    EXPECT_FALSE(TicSeenByHas(t, "21:2/115"));
  }
  // The code page 437 art is kept byte for byte, leading blanks included.
  TicRecord t;
  ASSERT_TRUE(ReadTic(Sample("01b_fsxinfo_htick_mystic_cp437_reconstructed.tic"), &t));
  // The reader removes just the keyword and one separator, six characters for "Ldesc ", so the
  // twelve blanks that belong to the art stay.
  const std::string first =
      std::string(12, ' ') + "\xDC\xDC\xDC" + std::string(14, ' ') + "\xDC\xDC\xDC" + "\r";
  EXPECT_EQ(t.LDesc.substr(0, first.size()), first);
  EXPECT_NE(t.LDesc.find("  fsxnet.txt  -- Info & App       \xDB\r"), std::string::npos);
}

TEST(TicSamples, WrittenBackAndReadAgainKeepsEveryField) {
  TempDir dir;
  // Walks the directory instead of a list, so a sample added there is covered without touching
  // this test.
  for (const auto& entry : fs::directory_iterator(Sample(""))) {
    if (entry.path().extension() != ".tic") continue;
    SCOPED_TRACE(entry.path().filename().string());
    TicRecord t;
    ASSERT_TRUE(ReadTic(entry.path().string(), &t));
    // Without this the writer would turn the long description into Desc lines, and the first of
    // them would come back as the short description.
    t.UseLdesc = true;
    const std::string out = dir.path() + "/out.tic";
    ASSERT_TRUE(WriteTic(out, t));
    TicRecord again;
    ASSERT_TRUE(ReadTic(out, &again));
    // A Date that is no number is left out rather than written as another date.
    if (!std::all_of(t.Date.begin(), t.Date.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      // PutBody writes a Date line only for a value made of digits, so the field comes back empty.
      // It is cleared in the original too, to let the other fields be compared as a whole.
      EXPECT_EQ(again.Date, "");
      t.Date.clear();
    }
    ExpectSameFields(t, again);
    // The writer's own Created text replaces the one read, which is why ExpectSameFields leaves
    // that field out.
    EXPECT_EQ(again.Created, "by Corvelline/D16 v2.14.57 (Linux)");
  }
}

TEST(TicSamples, BinktermTicWrittenInOwnLayout) {
  TicRecord t;
  ASSERT_TRUE(ReadTic(Sample("05_binktermphp_sample.tic"), &t));
  // A Date that is not a number is not passed on (never as 1970).
  EXPECT_EQ(t.Date, "THU,");
  // Empty fields such as To and Origin give no line, while Pw is written even when empty. The Crc
  // was stored in upper case and goes out in lower case.
  EXPECT_EQ(TicText(t), kCreated +
                            "Area GENERAL_FILES\r\n"
                            "From 1:123/456\r\n"
                            "File sample.txt\r\n"
                            "Desc Sample test file for TIC processing\r\n"
                            "Crc fac32822\r\n"
                            "Size 22\r\n"
                            "Path 1:123/456 1738368000\r\n"
                            "Seenby 1:123/456\r\n"
                            "Pw \r\n");
}

// ---- Layout -------------------------------------------------------------------

TEST(TicLayout, EveryFieldInItsPlace) {
  // The arguments are nearly all strings, so two swapped ones would still compile; a distinct
  // value for each makes a swap show in the text below.
  TicRecord t =
      NewTic("", "FSX_INFO", "Weekly infopacks", "fsxinfo.zip", "Infopack", "FSXINFO.ZIP", "FSXNET",
             "21:1/100", "21:2/115", "21:1/1", "AF083B2D", "WELCOME", "Line one\rLine two\r", true);
  EXPECT_EQ(t.FromAddress, (FtnAddress{21, 1, 100, 0}));
  EXPECT_EQ(t.ToAddress, (FtnAddress{21, 2, 115, 0}));
  t.Delayed = "/fido/out/files/fsxinfo.zip";
  t.FullName = "fsxinfo-weekly.zip";
  t.Date = "1591287303";
  // Must not turn up in the output: the writer puts its own Created line.
  t.Created = "by someone else";
  t.OtherLines = {"Size 12", "App X-Thing value"};
  t.PathLines = {"21:1/1 1591287303 Thu Jun 04 16:15:03 2020 UTC", "21:1/100 1591287395"};
  t.SeenBy = {"21:1/1", "21:1/100", "21:2/115"};
  // Pins the order of the lines, with OtherLines between Crc and Path. The readable date after the
  // number is computed from it: 1591287303 seconds are 16:15:03 UTC on Thu 04 Jun 2020.
  EXPECT_EQ(TicText(t), "Delayed /fido/out/files/fsxinfo.zip\r\n" + kCreated +
                            "Area FSX_INFO\r\n"
                            "Areadesc Weekly infopacks\r\n"
                            "Origin 21:1/1\r\n"
                            "From 21:1/100\r\n"
                            "To 21:2/115\r\n"
                            "Replaces FSXINFO.ZIP\r\n"
                            "Magic FSXNET\r\n"
                            "File fsxinfo.zip\r\n"
                            "Fullname fsxinfo-weekly.zip\r\n"
                            "Date 1591287303 Thu 04 Jun 2020 16:15:03 UTC\r\n"
                            "Desc Infopack\r\n"
                            "Ldesc Line one\r\n"
                            "Ldesc Line two\r\n"
                            "Crc af083b2d\r\n"
                            "Size 12\r\n"
                            "App X-Thing value\r\n"
                            "Path 21:1/1 1591287303 Thu Jun 04 16:15:03 2020 UTC\r\n"
                            "Path 21:1/100 1591287395\r\n"
                            "Seenby 21:1/1\r\n"
                            "Seenby 21:1/100\r\n"
                            "Seenby 21:2/115\r\n"
                            "Pw WELCOME\r\n");

  TempDir dir;
  // Longer than the new text, so a file that was overwritten but not cut to length would end in
  // leftover z's.
  const std::string path = dir.Put("x.tic", std::string(5000, 'z'));  // replaced whole
  ASSERT_TRUE(WriteTic(path, t));
  EXPECT_EQ(Slurp(path), TicText(t));
}

// UseLdesc decides whether the long description goes out as Ldesc lines beside the short one or
// takes its place as Desc lines.
TEST(TicLayout, DescriptionLinesFollowUseLdesc) {
  struct Case {
    const char* in;
    bool use_ldesc;
    const char* out;
  };
  // The first Desc line becomes the short description. A second one turns all of them into a long
  // description, so "a", "b" gives Desc "a" and LDesc "a", "b". If Ldesc lines came first, the
  // short text is not copied in: Ldesc x, Desc s, Desc t gives a long description of x and t.
  const std::vector<Case> cases = {
      {"Desc a\r\nDesc b\r\n", false, "Desc a\r\nDesc b\r\n"},
      {"Desc a\r\nDesc b\r\n", true, "Desc a\r\nLdesc a\r\nLdesc b\r\n"},
      {"Desc s\r\nLdesc x\r\nLdesc y\r\n", true, "Desc s\r\nLdesc x\r\nLdesc y\r\n"},
      {"Desc s\r\nLdesc x\r\nLdesc y\r\n", false, "Desc x\r\nDesc y\r\n"},
      {"Desc only\r\n", true, "Desc only\r\n"},
      {"Desc only\r\n", false, "Desc only\r\n"},
      {"Ldesc x\r\n", true, "Ldesc x\r\n"},
      {"Ldesc x\r\nDesc s\r\nDesc t\r\n", true, "Desc s\r\nLdesc x\r\nLdesc t\r\n"},
      {"Desc  two blanks \r\n", false, "Desc  two blanks \r\n"},
      {"Desc a\r\nDesc\r\nDesc c\r\n", false, "Desc a\r\nDesc \r\nDesc c\r\n"},
      // A long description of empty lines does not replace the short one.
      {"Desc s\r\nLdesc\r\n", false, "Desc s\r\n"},
      {"Desc s\r\nLdesc\r\n", true, "Desc s\r\nLdesc \r\n"},
      {"", true, ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in) + (c.use_ldesc ? " +ldesc" : ""));
    TicRecord t = ReadText(dir, std::string("Area A\r\n") + c.in);
    t.UseLdesc = c.use_ldesc;
    // The final Pw line is there although the input has none.
    EXPECT_EQ(TicText(t), kCreated + "Area A\r\n" + c.out + "Pw \r\n");
  }
}

TEST(TicLayout, WrittenRecordIsNeverWrittenAgain) {
  TempDir dir;
  TicRecord t = NewTic("", "A", "", "f.zip", "", "", "", "", "", "", "", "", "", false);
  t.Written = true;
  EXPECT_FALSE(WriteTic(dir.path() + "/w.tic", t));
  // The flag is checked before the file is opened, so not even an empty file may appear.
  EXPECT_FALSE(fs::exists(dir.path() + "/w.tic"));
}

// NewTic stores values as they come; the replacing is done by Put when the text is made. Otherwise
// the second half of the Areadesc value would be read by the receiver as a Pw line.
TEST(TicLayout, LineBreaksInsideFieldsStartNoNewLine) {
  TicRecord t = NewTic("", "A", "desc\r\nPw STOLEN", "f.zip", "x\nReplaces *", "", "", "", "", "",
                       "", "PW", "", false);
  // Each control byte becomes one blank: CR LF leaves two blanks in Areadesc, the single LF in
  // Desc leaves one.
  EXPECT_EQ(TicText(t), kCreated +
                            "Area A\r\n"
                            "Areadesc desc  Pw STOLEN\r\n"
                            "File f.zip\r\n"
                            "Desc x Replaces *\r\n"
                            "Pw PW\r\n");
  // A long description with LF or CR LF line ends gives one line per piece.
  SetLdesc(&t, "one\r\ntwo\nthree\rfour");
  // The long description is split into lines before Put sees it, so its breaks are kept as line
  // ends, not blanked. CR LF counts as one break, and "four" is a line although nothing ends it.
  t.UseLdesc = true;
  EXPECT_EQ(TicText(t), kCreated +
                            "Area A\r\n"
                            "Areadesc desc  Pw STOLEN\r\n"
                            "File f.zip\r\n"
                            "Desc x Replaces *\r\n"
                            "Ldesc one\r\nLdesc two\r\nLdesc three\r\nLdesc four\r\n"
                            "Pw PW\r\n");

  // A Ctrl-Z would end the text for the reader and a NUL or an escape make it
  // damaged: what is written reads back, with blanks for those bytes.
  TempDir dir;
  // The length 16 is given because the text holds a NUL, at which a plain literal would stop.
  TicRecord c = NewTic("", "A", "", "f.zip", std::string("cut\x1Ahere\0and\x1B[0m", 16), "", "", "",
                       "", "", "", "PW", "line\x1A\x07one\rtwo", true);
  ASSERT_TRUE(WriteTic(dir.path() + "/c.tic", c));
  TicRecord back;
  std::string damage;
  ASSERT_TRUE(ReadTic(dir.path() + "/c.tic", &back, &damage)) << damage;
  EXPECT_EQ(back.Desc, "cut here and [0m");
  // Ctrl-Z and the bell give a blank each. The last line gains a CR, because the reader ends every
  // stored line with one.
  EXPECT_EQ(back.LDesc, "line  one\rtwo\r");
  EXPECT_EQ(back.Pw, "PW");
}

// Values are checked for low bytes a word at a time: each byte value at each
// place of values of each length must come out as the plain rule says.
TEST(TicLayout, LowBytesBecomeBlanksAtAnyPlace) {
  // Built from single characters so that the NUL is kept. The values sit on both sides of the
  // limit 0x20, add the tab that is allowed, and include bytes from 0x80 up, which are negative
  // where char is signed.
  const std::string bytes = {'\x00', '\x01', '\t',   '\n',   '\r',   '\x1A', '\x1F',
                             ' ',    '\x7F', '\x80', '\xA0', '\xE1', '\xFF'};
  // If a word is eight bytes, 19 covers two full words and a tail of three, with the odd byte
  // tried at each place in them.
  for (size_t length = 1; length <= 19; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (char b : bytes) {
        std::string value(length, 'd');
        value[at] = b;
        TicRecord t;
        t.Desc = value;
        // The expected value is worked out byte by byte here, independently of the writer's quick
        // check.
        std::string want = value;
        for (char& c : want) {
          // Without the cast, bytes from 0x80 up would compare as negative where char is signed
          // and be blanked in the expectation.
          if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = ' ';
        }
        SCOPED_TRACE(std::to_string(length) + " " + std::to_string(at) + " " +
                     std::to_string(static_cast<unsigned char>(b)));
        EXPECT_EQ(TicText(t), kCreated + "Desc " + want + "\r\nPw \r\n");
      }
    }
  }
}

// Overrides the write call alone, so a file can still be opened and the failure comes later, as on
// a full disk.
class FailingWriteEnv : public Env {
 public:
  ssize_t Write(int, const void*, size_t) override {
    errno = ENOSPC;
    return -1;
  }
};

// The cache is fed record after record; each differs from the one before in
// one group of lines, so a group kept when it should have been made again
// shows in the bytes.
TEST(TicLayout, CachedTextEqualsTicTextRecordAfterRecord) {
  // Every group of lines starts out filled, so a change that empties a field has a line to remove.
  TicRecord base =
      NewTic("", "FSX_INFO", "Weekly infopacks", "fsxinfo.zip", "Infopack", "FSXINFO.ZIP", "FSXNET",
             "21:1/100", "21:2/115", "21:1/1", "AF083B2D", "WELCOME", "Line one\rLine two\r", true);
  base.FullName = "fsxinfo-weekly.zip";
  base.Date = "1591287303";
  base.OtherLines = {"Size 12"};
  base.PathLines = {"21:1/1 1591287303 Thu Jun 04 16:15:03 2020 UTC"};
  base.SeenBy = {"21:1/1", "21:1/100", "21:2/115", "21:2/116"};

  struct Change {
    const char* what;
    std::function<void(TicRecord*)> apply;
  };
  // Each entry touches the fields of one group: head, body, Seenby, or the From, To and Pw lines
  // that are made anew on every call. A new field in the written text needs an entry here, or a
  // cache that forgets to compare it goes unnoticed.
  const std::vector<Change> changes = {
      {"delayed", [](TicRecord* t) { t->Delayed = "/fido/files/fsxinfo.zip"; }},
      {"area", [](TicRecord* t) { t->Area = "FSX_GEN"; }},
      {"areadesc empty", [](TicRecord* t) { t->AreaDesc.clear(); }},
      {"origin", [](TicRecord* t) { t->Origin = "21:1/2"; }},
      {"from", [](TicRecord* t) { t->From = "21:1/100.5"; }},
      {"to with a line break", [](TicRecord* t) { t->To = "21:2/116\r\nPw STOLEN"; }},
      {"to empty", [](TicRecord* t) { t->To.clear(); }},
      {"replaces and magic empty",
       [](TicRecord* t) {
         t->Replaces.clear();
         t->Magic.clear();
       }},
      {"file", [](TicRecord* t) { t->File = "fsxinfo-weekly.zip"; }},
      {"fullname empty", [](TicRecord* t) { t->FullName.clear(); }},
      {"date", [](TicRecord* t) { t->Date = "1591287304"; }},
      {"date no number", [](TicRecord* t) { t->Date = "5ED91E07"; }},
      {"desc with ctrl-z", [](TicRecord* t) { t->Desc = "Info\x1apack"; }},
      {"ldesc as desc lines", [](TicRecord* t) { t->UseLdesc = false; }},
      {"ldesc", [](TicRecord* t) { t->LDesc = "Line one\rLine 2\r"; }},
      {"ldesc blank lines only",
       [](TicRecord* t) {
         // Holds nothing but line ends and a blank, so with UseLdesc off the writer falls back to
         // the short description.
         t->LDesc = "\r \r";
         t->UseLdesc = false;
       }},
      {"crc", [](TicRecord* t) { t->Crc = "AF083B2E"; }},
      {"other line", [](TicRecord* t) { t->OtherLines.push_back("App X-Thing\tvalue"); }},
      {"path line", [](TicRecord* t) { t->PathLines.push_back("21:1/100 1591287395"); }},
      {"seenby added", [](TicRecord* t) { t->SeenBy.push_back("21:2/117"); }},
      {"seenby dropped", [](TicRecord* t) { t->SeenBy.pop_back(); }},
      {"seenby replaced", [](TicRecord* t) { t->SeenBy[1] = "21:1/101"; }},
      {"pw", [](TicRecord* t) { t->Pw = "OTHER"; }},
      {"pw empty", [](TicRecord* t) { t->Pw.clear(); }},
  };
  TicTextCache cache;
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    // Puts the cache back to the base record, so that the next text differs from the one before by
    // this change alone.
    EXPECT_EQ(cache.Text(base), TicText(base));
    TicRecord t = base;
    c.apply(&t);
    // A change that left the text as it was would let a stale group pass unnoticed.
    ASSERT_NE(TicText(t), TicText(base));  // the change shows in the text
    EXPECT_EQ(cache.Text(t), TicText(t));
    EXPECT_EQ(cache.Text(t), TicText(t));  // asked again unchanged
  }
  // The changes heaped up one after another, then records with nothing set.
  TicRecord t = base;
  for (const Change& c : changes) {
    SCOPED_TRACE(std::string("heaped: ") + c.what);
    // The record is not reset here, so the cache has to compare with the record last seen, not
    // with the first one.
    c.apply(&t);
    EXPECT_EQ(cache.Text(t), TicText(t));
  }
  // All optional lines of the record before must vanish; only Created and the empty Pw line are
  // left.
  EXPECT_EQ(cache.Text(TicRecord()), kCreated + "Pw \r\n");
  EXPECT_EQ(cache.Text(base), TicText(base));
  // An empty record equals the cache's initial key, so comparing alone would find nothing to make
  // and the Created line would be missing. The filled flag has to force the first build.
  TicTextCache fresh;
  EXPECT_EQ(fresh.Text(TicRecord()), kCreated + "Pw \r\n");
  // A cache told of each change but those of From, To and Pw gives the same
  // texts without comparing; one not told keeps the lines it made.
  TicTextCache told;
  // From here on the cache compares nothing and relies on Changed() for every field outside From,
  // To and Pw.
  told.Trust();
  TicRecord r = base;
  for (const Change& c : changes) {
    SCOPED_TRACE(std::string("told: ") + c.what);
    EXPECT_EQ(told.Text(r), TicText(r));
    c.apply(&r);
    const std::string what = c.what;
    // Tells by the start of the entry's name whether it changes only From, To or Pw, whose lines
    // are made on each call anyway. Names in the list above must therefore begin with those words
    // only for such changes.
    const bool own =
        what.rfind("from", 0) == 0 || what.rfind("to", 0) == 0 || what.rfind("pw", 0) == 0;
    if (!own) told.Changed();
    EXPECT_EQ(told.Text(r), TicText(r));
  }
  TicTextCache untold;
  untold.Trust();
  TicRecord u = base;
  // A copy, not a reference: Text returns the cache's own buffer, which the next call overwrites,
  // and the check below would then compare the buffer with itself.
  const std::string first = untold.Text(u);
  u.Area = "FSX_GEN";
  // Shows that Trust really skips the comparison: the new Area is missing because nobody called
  // Changed().
  EXPECT_EQ(untold.Text(u), first);
}

// Covers two places of failure: opening a file in a directory that does not exist, and storing the
// bytes in a file that did open.
TEST(TicLayout, WriteFailuresGiveFalse) {
  TempDir dir;
  TicRecord t = NewTic("", "A", "", "f.zip", "", "", "", "", "", "", "", "", "", false);
  EXPECT_FALSE(WriteTic(dir.path() + "/no/such/dir/x.tic", t));
  FailingWriteEnv env;
  SetEnvForTesting(&env);
  const bool ok = WriteTic(dir.path() + "/full.tic", t);
  SetEnvForTesting(nullptr);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(WriteTic(dir.path() + "/fine.tic", t));
}

// ---- Reader -------------------------------------------------------------------

TEST(TicRead, KeywordsInAnyCaseAndValueForms) {
  TempDir dir;
  // Mixes CR, LF and CR LF ends, blank lines, keywords in odd case and repeated keywords in one
  // text.
  const TicRecord t = ReadText(dir,
                               "\n"
                               "area first\r\n"
                               "  \t \r\n"
                               "AREA fsx_info extra\n"
                               "fRoM 2:5020/1 Some Name\r"
                               "tO 2:5020/2.1 Other\r\n"
                               "Origin 2:5020/3\n"
                               "AreaDesc  Two  spaced  words  \n"
                               "FILE  my  file.zip  \n"
                               "FullName Long Name Here.zip\n"
                               "Date 1591287303\n"
                               "crc abcdef01\n"
                               "pw secret word\n"
                               "magic nodelist\n"
                               "replaces old.zip\n"
                               "Created by Someone 1.0\n"
                               "Delayed /fido/delayed/x.zip\n"
                               "ReceiptRequest\n"
                               "Destination 1:2/3\n"
                               "Seenby 1:1/1 1:1/2\t 1:1/3\n"
                               "SEENBY\n"
                               "Path\n"
                               "path 1:1/1 123 text\n"
                               "Size 12\n"
                               "X-Custom  value  \n"
                               "Pw last\n");
  // Area occurs twice and the last one wins; only its second word is used, so "extra" is ignored.
  EXPECT_EQ(t.Area, "FSX_INFO");
  EXPECT_EQ(t.From, "2:5020/1");
  EXPECT_EQ(t.To, "2:5020/2.1");
  EXPECT_EQ(t.Origin, "2:5020/3");
  // Blanks at the ends of the value go, those between the words stay.
  EXPECT_EQ(t.AreaDesc, "Two  spaced  words");
  EXPECT_EQ(t.File, "my  file.zip");
  EXPECT_EQ(t.FullName, "Long Name Here.zip");
  EXPECT_EQ(t.Date, "1591287303");
  EXPECT_EQ(t.Crc, "ABCDEF01");
  // "secret word" gave SECRET at first, then the later Pw line replaced it.
  EXPECT_EQ(t.Pw, "LAST");
  EXPECT_EQ(t.Magic, "NODELIST");
  EXPECT_EQ(t.Replaces, "OLD.ZIP");
  EXPECT_EQ(t.Created, "by Someone 1.0");
  EXPECT_EQ(t.Delayed, "/fido/delayed/x.zip");
  // One Seenby line may hold several addresses, split at blanks and tabs; the line without a value
  // adds no empty entry.
  EXPECT_EQ(t.SeenBy, (std::vector<std::string>{"1:1/1", "1:1/2", "1:1/3"}));
  EXPECT_EQ(t.PathLines, (std::vector<std::string>{"1:1/1 123 text"}));
  // Unknown lines stay exactly as read, trailing blanks included. The ReceiptRequest and
  // Destination lines are known and dropped, so they must not appear here.
  EXPECT_EQ(t.OtherLines, (std::vector<std::string>{"Size 12", "X-Custom  value  "}));
  EXPECT_TRUE(t.Desc.empty());
  EXPECT_TRUE(t.LDesc.empty());
}

TEST(TicRead, DamagedFilesLoadWhatTheyCan) {
  TempDir dir;
  TicRecord t;
  EXPECT_FALSE(ReadTic(dir.path() + "/missing.tic", &t));
  EXPECT_FALSE(ReadTic(dir.path(), &t));  // a directory

  // An empty file is a valid TIC with nothing in it, not a failed read.
  t = ReadText(dir, "");
  EXPECT_TRUE(t.Area.empty());
  EXPECT_TRUE(t.OtherLines.empty());

  // Lines beyond 255 characters keep their first 255.
  t = ReadText(dir, "Desc " + std::string(300, 'd') + "\r\nArea " + std::string(400, 'a') +
                        "\r\nUnknown " + std::string(1000, 'u') + "\r\nFile f\r\n");
  // The limit counts the whole line: "Desc " takes 5 of the 255 characters, so 250 are left for
  // the text.
  EXPECT_EQ(t.Desc, std::string(250, 'd'));
  EXPECT_EQ(t.Area, std::string(250, 'A'));
  ASSERT_EQ(t.OtherLines.size(), 1u);
  EXPECT_EQ(t.OtherLines[0].size(), 255u);
  // The surplus of the long lines is thrown away up to the line end, so the next line is read from
  // its start.
  EXPECT_EQ(t.File, "f");

  // The long description stops before 8191 characters, at a whole line.
  std::string many;
  for (int i = 0; i < 120; ++i) many += "Ldesc " + std::string(100, 'a' + i % 26) + "\r\n";
  t = ReadText(dir, many + "Desc s\r\n");
  EXPECT_LE(t.LDesc.size(), kMaxLdesc);
  // Each line takes 101 characters with its CR. 81 of them make 8181, and one more would make
  // 8282, above 8191.
  EXPECT_EQ(t.LDesc.size(), 81u * 101u);
  EXPECT_EQ(t.LDesc.substr(t.LDesc.size() - 101), std::string(100, 'a' + 80 % 26) + "\r");
  // A full long description does not stop the reading of other fields.
  EXPECT_EQ(t.Desc, "s");

  // Ctrl-Z ends the text.
  t = ReadText(dir,
               "Area A\r\n\x1A"
               "Area B\r\nSize 1\r\n");
  EXPECT_EQ(t.Area, "A");
  EXPECT_TRUE(t.OtherLines.empty());

  // Garbage of printable bytes and line ends: no line exceeds 255.
  std::string junk;
  for (int i = 0; i < 70000; ++i) {
    // The step is odd, so every run of 256 bytes goes through all 256 values. Those below 0x20 are
    // turned into line ends, as any other control byte would get the file refused.
    const int c = (i * 7919 + 13) % 256;
    junk += c < 0x20 ? (c % 2 ? '\r' : '\n') : static_cast<char>(c);
  }
  t = ReadText(dir, junk);
  for (const std::string& l : t.OtherLines) EXPECT_LE(l.size(), 255u);
  EXPECT_FALSE(t.OtherLines.empty());
}

// NUL or control bytes would reach file names and the log; a TIC with them,
// or one too large to be a TIC, is refused with its reason.
TEST(TicRead, ControlBytesAndOversizeAreDamage) {
  struct Case {
    const char* name;
    std::string text;
    const char* damage;  // "" when read
  };
  // 8 bytes over the limit by itself. Cut to kMaxTicSize it is exactly at the limit and is still
  // read.
  const std::string big = "Area A\r\n" + std::string(kMaxTicSize, ' ');
  const std::vector<Case> cases = {
      {"nul in File", std::string("Area A\r\nFile x.zip\0y.zip\r\n", 26),
       "a line holds a control character"},
      {"escape in Desc", "Area A\r\nDesc \x1B[31mred\r\n", "a line holds a control character"},
      {"bell in an unknown line", "Area A\r\nFoo \x07\r\n", "a line holds a control character"},
      {"control after Ctrl-Z", "Area A\r\nFile f\r\n\x1A\x01\x02", ""},
      {"tab and high bytes", "Area A\r\nDesc \tcp866 \x8F\xE0\xA8\r\n", ""},
      {"one byte too large", big + " ", "larger than 1048576 bytes"},
      // Too large wins where the reading stops early as well.
      {"too large, a control byte first", "Foo \x07\r\n" + big, "larger than 1048576 bytes"},
      {"too large, Ctrl-Z first", "Area A\r\n\x1A" + big, "larger than 1048576 bytes"},
      {"largest", big.substr(0, kMaxTicSize), ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Put("d.tic", c.text);
    TicRecord t;
    t.Area = "OLD";
    // A leftover message must be cleared by the reader, also when the read succeeds.
    std::string damage = "x";
    const bool read = ReadTic(path, &t, &damage);
    EXPECT_EQ(damage, c.damage);
    EXPECT_EQ(read, *c.damage == '\0');
    EXPECT_EQ(t.Area, read ? "A" : "OLD");  // a refused TIC leaves the record alone
    // The overload without a damage string must come to the same answer.
    EXPECT_EQ(ReadTic(path, &t), read);
    // The same text read already gives the same.
    TicRecord parsed;
    parsed.Area = "OLD";
    std::string parse_damage = "x";
    // The path is only recorded here; the text comes from memory, so both ways in must agree on
    // result, reason and record.
    EXPECT_EQ(ParseTicText(path, c.text, &parsed, &parse_damage), read);
    EXPECT_EQ(parse_damage, c.damage);
    EXPECT_EQ(parsed.Area, t.Area);
    if (read) {
      EXPECT_EQ(TicText(parsed), TicText(t));
    }
  }
  EXPECT_EQ(ReadTicFileAndCrc(dir.Put("big.tic", "File a\r\n" + big)), "");
  // Both lines are found at once, but the size is checked before the first line is looked at, so
  // the result is still empty.
  EXPECT_EQ(ReadTicFileAndCrc(dir.Put("big.tic", "File a\r\nCrc 1\r\n" + big)), "");
  EXPECT_EQ(ReadTicFileAndCrc(dir.Put("small.tic", "File a\r\nCrc 1\r\n")), "1 A");
  std::string damage = "x";
  TicRecord t;
  EXPECT_FALSE(ReadTic(dir.path() + "/missing.tic", &t, &damage));
  // An empty reason together with false tells a caller that the file could not be read, as opposed
  // to one that was read and refused.
  EXPECT_EQ(damage, "");  // unreadable is no damage
}

TEST(TicRead, HostileNamesStayInTheirDirectory) {
  struct Case {
    const char* value;
    const char* name;      // File and Fullname
    const char* replaces;  // Replaces (upper case) or empty when ignored
  };
  // File and Fullname are cut down to their last component, while a Replaces value with a
  // directory or drive is dropped altogether. "C:config.sys" has no slash but still loses its
  // drive prefix, and so does "x:y.zip", since any single letter before a colon counts as a drive.
  const std::vector<Case> cases = {
      {"../../etc/passwd", "passwd", ""},
      {"..\\..\\autoexec.bat", "autoexec.bat", ""},
      {"C:\\DOS\\COMMAND.COM", "COMMAND.COM", ""},
      {"C:config.sys", "config.sys", ""},
      {"/etc/shadow", "shadow", ""},
      {"..", "", ""},
      {"sub/..", "", ""},
      {"sub\\.", "", ""},
      {"dir/", "", ""},
      {"a..b.zip", "a..b.zip", "A..B.ZIP"},  // dots inside a name are no path
      {"v1..2.txt", "v1..2.txt", "V1..2.TXT"},
      {"...", "...", "..."},
      {"FILE*.ZIP", "FILE*.ZIP", "FILE*.ZIP"},
      {"plain.zip", "plain.zip", "PLAIN.ZIP"},
      {"x:y.zip", "y.zip", ""},
      {"dir/ \tspaced.zip", "spaced.zip", ""},  // no blank leads a name
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string v = c.value;
    const TicRecord t =
        ReadText(dir, "Area A\r\nFile " + v + "\r\nFullname " + v + "\r\nReplaces " + v + "\r\n");
    EXPECT_EQ(t.File, c.name);
    EXPECT_EQ(t.FullName, c.name);
    EXPECT_EQ(t.Replaces, c.replaces);
    EXPECT_EQ(TicNamePart(v), c.name);
    // The expected Replaces value serves twice: it is non-empty exactly where the name is plain.
    EXPECT_EQ(IsPlainName(v), *c.replaces != '\0');
    // The Created line is skipped because it contains a slash of its own.
    const std::string written = TicText(t).substr(kCreated.size());
    EXPECT_EQ(written.find_first_of("/\\"), std::string::npos);
  }
  EXPECT_EQ(ReadTicFileAndCrc(dir.Put("h.tic", "File ..\\..\\x.zip\r\nCrc 1\r\n")), "1 X.ZIP");
}

// ---- Values and queries ---------------------------------------------------------

TEST(TicDate, DecimalOrHexadecimal) {
  // Eight digits are read as hexadecimal, so 12345678 is 0x12345678, while nine digits are decimal
  // again. Numbers beyond 32 bits and text that is neither form give 0; 4294967295 is the largest
  // value that fits.
  const std::vector<std::pair<const char*, uint32_t>> cases = {
      {"", 0},
      {"1591287303", 1591287303u},
      {"123456789", 123456789u},
      {"12345678", 0x12345678u},
      {"5ED91A27", 0x5ED91A27u},
      {"5ed91a27", 0x5ED91A27u},
      {"123", 123u},
      {"0", 0},
      {"4294967295", 4294967295u},
      {"4294967296", 0},
      {"99999999999999999999", 0},
      {"FFFFFFFFF", 0},
      {"THU,", 0},
      {"12AB", 0x12ABu},
      {"-5", 0},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    TicRecord t;
    // Set directly, as the reader would have upper-cased the lower-case value first.
    t.Date = text;
    EXPECT_EQ(TicDateValue(t), value);
  }
}

TEST(TicQueries, SeenByAndPathCompareNormalisedAddresses) {
  TicRecord t;
  t.SeenBy = {"2:5020/1", "2:5020/2.3@fidonet", "21:1/100.0"};
  t.PathLines = {"2:5020/10 1591287303 Thu 04 Jun 2020", "2:5020/11.5", "garbage"};
  EXPECT_TRUE(TicSeenByHas(t, "2:5020/1.0"));
  EXPECT_TRUE(TicSeenByHas(t, "2:5020/2.3"));
  EXPECT_TRUE(TicSeenByHas(t, "21:1/100"));
  // Only the point 2:5020/2.3 is listed, and a point does not stand for its node.
  EXPECT_FALSE(TicSeenByHas(t, "2:5020/2"));
  EXPECT_TRUE(TicPathHas(t, "2:5020/10.0"));
  EXPECT_TRUE(TicPathHas(t, "2:5020/11.5"));
  EXPECT_FALSE(TicPathHas(t, "2:5020/11"));
  EXPECT_FALSE(TicPathHas(t, "2:5020/12"));
  EXPECT_FALSE(TicSeenByHas(TicRecord(), "2:5020/1"));
  // Both lists read once, in address order ("garbage" reads as 0:0/0.0).
  EXPECT_EQ(TicSeenAndPath(t), (std::vector<FtnAddress>{{0, 0, 0, 0},
                                                        {2, 5020, 1, 0},
                                                        {2, 5020, 2, 3},
                                                        {2, 5020, 10, 0},
                                                        {2, 5020, 11, 5},
                                                        {21, 1, 100, 0}}));
  EXPECT_TRUE(TicSeenAndPath(TicRecord()).empty());
}

TEST(TicQueries, DropForeignSeenByKeepsTheDomainOfTheAddress) {
  // Two entries spell one domain in different case, so zones 21 and 22 belong together.
  const std::vector<DomainDef> domains = {
      {"fidonet", "outbound", {1, 2, 3, 4}}, {"FSXNET", "fsxnet", {21}}, {"FsxNet", "", {22}}};
  TicRecord t;
  t.SeenBy = {"2:5020/1", "21:1/100", "1:123/456", "99:1/1", "22:2/115", "98:1/1"};

  TicRecord a = t;
  DropForeignSeenBy(&a, "3:1/1", domains);
  EXPECT_EQ(a.SeenBy, (std::vector<std::string>{"2:5020/1", "1:123/456"}));

  TicRecord b = t;
  DropForeignSeenBy(&b, "21:3/1.2", domains);  // domain names compare without case
  EXPECT_EQ(b.SeenBy, (std::vector<std::string>{"21:1/100", "22:2/115"}));

  TicRecord c = t;
  // Zone 99 has no domain, so all listed zones count as foreign and the unlisted zone 98 stays.
  DropForeignSeenBy(&c, "99:9/9", domains);  // unlisted zones share the empty domain
  EXPECT_EQ(c.SeenBy, (std::vector<std::string>{"99:1/1", "98:1/1"}));
}

TEST(TicRecordOps, NewCopyAndSetLdesc) {
  TicRecord t = NewTic("/out/a.tic", "AREA", "Desc of area", "f.zip", "short", "OLD.ZIP", "MAG",
                       "1:1/1", "1:1/2", "1:1/3", "deadbeef", "PW", "l1\rl2\r", true);
  EXPECT_EQ(t.TicPath, "/out/a.tic");
  // NewTic keeps the Crc as given, unlike the reader, which stores it in upper case.
  EXPECT_EQ(t.Crc, "deadbeef");
  EXPECT_EQ(t.LDesc, "l1\rl2\r");
  EXPECT_TRUE(t.UseLdesc);
  EXPECT_TRUE(t.Date.empty() && t.FullName.empty() && t.Delayed.empty());
  EXPECT_TRUE(t.PathLines.empty() && t.SeenBy.empty() && t.OtherLines.empty());
  EXPECT_FALSE(t.Written);

  t.SeenBy = {"1:1/1"};
  t.Written = true;
  TicRecord c = CopyTic(t);
  EXPECT_TRUE(c.TicPath.empty());
  EXPECT_FALSE(c.Written);
  ExpectSameFields(t, c);
  // Changes the copy's list and text to show that the original shares neither.
  c.SeenBy.push_back("1:1/9");
  SetLdesc(&c, "");
  EXPECT_EQ(t.SeenBy.size(), 1u);
  EXPECT_EQ(t.LDesc, "l1\rl2\r");
  EXPECT_TRUE(c.LDesc.empty());
  SetLdesc(&c, "new\r");
  EXPECT_EQ(c.LDesc, "new\r");
}

TEST(TicRecordOps, DropSenderLinesKeepsOnlyWhatDownlinksMayUse) {
  struct Case {
    const char* name;
    std::vector<std::string> other;  // OtherLines of the received TIC
    std::vector<std::string> passed;
  };
  // A Size line is replaced where it stands and takes the length passed in, not the one received.
  // Repeated ones collapse into the first, and a TIC without a Size line is not given one.
  const std::vector<Case> cases = {
      {"nothing to drop", {"App X value"}, {"App X value"}},
      {"Lfile in any case", {"Lfile /home/a.zip", "LFILE b", "App X"}, {"App X"}},
      {"Size taken from the file", {"App X", "Size 999999999"}, {"App X", "Size 4096"}},
      {"repeated Size written once", {"SIZE 1", "Size 2"}, {"Size 4096"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TicRecord t =
        NewTic("", "E", "", "F.ZIP", "d", "", "", "1:2/3", "1:2/4", "1:2/3", "0", "P", "", false);
    t.Delayed = "/etc/passwd";
    t.OtherLines = c.other;
    DropSenderLines(&t, 4096);
    EXPECT_TRUE(t.Delayed.empty());
    EXPECT_EQ(t.OtherLines, c.passed);
    EXPECT_EQ(TicText(t).find("Delayed"), std::string::npos);
  }
}

TEST(TicReadFileAndCrc, FirstCrcAndFileLines) {
  TempDir dir;
  // The first line of each kind counts, so the second Crc and File are ignored. The blank between
  // the parts is there even without a file name: "12 " and "0 ".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"File readme.txt\r\nCrc 1a2b3c4d\r\nCrc ffffffff\r\nFile other\r\n", "1A2B3C4D README.TXT"},
      {"fIlE Long  Name.zip \n", "0 LONG  NAME.ZIP"},
      {"Crc 12\r\n", "12 "},
      {"", "0 "},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ReadTicFileAndCrc(dir.Put("c.tic", text)), want);
  }
  EXPECT_EQ(ReadTicFileAndCrc(Sample("01_fsxinfo_htick_mystic.tic")), "AF083B2D FSXINFO.ZIP");
  // An unreadable file gives "", which differs from the "0 " of a file without either line.
  EXPECT_EQ(ReadTicFileAndCrc(dir.path() + "/missing.tic"), "");
}

// ---- Path entry -------------------------------------------------------------------

// A host whose clock stands at a fixed moment with a fixed UTC offset.
class FixedClockEnv : public Env {
 public:
  // local_ahead is in seconds and positive east of UTC.
  FixedClockEnv(int64_t now, int32_t local_ahead) : now_(now), ahead_(local_ahead) {}
  int64_t Now() override { return now_; }
  // The host offset is what has to be added to local time to get UTC, hence the minus sign: three
  // hours ahead is -10800.
  int32_t HostUtcOffset(int64_t) override { return -ahead_; }
  // Works for moments from 1970 on; integer division rounds toward zero, so earlier ones would
  // give wrong fields.
  LocalClock ToLocal(int64_t t) override {
    const int64_t s = t + ahead_;
    int64_t days = s / 86400;
    const int64_t secs = s % 86400;
    LocalClock c;
    // Day 0 was a Thursday, which is 4 when Sunday is 0. Day 20517 gives 20521 % 7 = 4, a Thursday
    // again.
    c.weekday = static_cast<int>((days + 4) % 7);
    c.hour = static_cast<int>(secs / 3600);
    c.minute = static_cast<int>(secs / 60 % 60);
    c.second = static_cast<int>(secs % 60);
    // Moves day 0 to 1 March of year 0, so a leap day falls at the end of a counted year. Day
    // 20517 becomes 739985: era 5, day 9500 of the era, year 26 of it and day 4 of that year,
    // which is 5 March 2026.
    days += 719468;  // civil-from-days
    const int64_t era = days / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // Months are counted from March: 0 to 9 are March to December, 10 and 11 are January and
    // February.
    c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the counted year that began the March before, so their calendar
    // year is one higher.
    c.year = static_cast<int>(yoe + era * 400 + (c.month <= 2 ? 1 : 0));
    return c;
  }

 private:
  int64_t now_;
  int32_t ahead_;
};

TEST(TicPathEntry, LocalDateUtcTimeAndZone) {
  const int64_t kNoon = 1772709300;     // Thu 05 Mar 2026 11:15:00 UTC
  const int64_t kEvening = 1772663400;  // Wed 04 Mar 2026 22:30:00 UTC
  struct Case {
    int64_t now;
    const char* tz;  // "" = the host's own offset (+3 hours here)
    const char* address;
    std::string want;
  };
  // The first four cases share the local time 14:15, which comes from the host's clock; the zone
  // only decides how it is turned into UTC. EST5 adds 18000 seconds to 1772720100 and gives
  // 1772738100, or 19:15.
  const std::vector<Case> cases = {
      {kNoon, "", "2:5020/1", "2:5020/1 1772709300 Thu 05 Mar 2026 11:15:00 UTC+0300"},
      {kNoon, "EST5", "2:5020/1.5", "2:5020/1.5 1772738100 Thu 05 Mar 2026 19:15:00 UTC-0500"},
      {kNoon, "IST-5:30", "2:5020/1", "2:5020/1 1772700300 Thu 05 Mar 2026 08:45:00 UTC+0530"},
      {kNoon, "UTC", "2:5020/1", "2:5020/1 1772720100 Thu 05 Mar 2026 14:15:00 UTC+0000"},
      // The date is the local one, the time the UTC one.
      {kEvening, "", "1:2/3", "1:2/3 1772663400 Thu 05 Mar 2026 22:30:00 UTC+0300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    FixedClockEnv env(c.now, 3 * 3600);
    SetEnvForTesting(&env);
    // The zone is a process-wide setting, so one left by an earlier case or test would change the
    // offset here.
    ResetTimeZone();
    if (*c.tz) {
      ASSERT_TRUE(ParseTimeZone(c.tz));
    }
    // The entry is built while the fixed clock is in place, and the check waits until zone and
    // environment are put back, since env ends with this round of the loop.
    const std::string entry = MakePathEntry(c.address);
    ResetTimeZone();
    SetEnvForTesting(nullptr);
    EXPECT_EQ(entry, c.want);
  }
}

}  // namespace
}  // namespace corvel
