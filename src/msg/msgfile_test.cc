/*
 * Checks the header codec, the numbering of message files and the exact bytes PostNetmail writes.
 * The MsgFileTest cases work on files in a temporary directory under a fixed clock, with the
 * serial state and its sequence file starting fresh, so dates and MSGID serials can be predicted.
 * Most of them post or store a message and then compare the raw file or read it back with
 * ReadMsgFile. The MsgHeaderCodec cases need no fixture: they use headers in memory and one stored
 * sample message.
 */
#include "msg/msgfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "config/settings.h"
#include "config/test_tables.h"
#include "core/dates.h"
#include "core/test_clock.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"
#include "store/run_context.h"
#include "store/serial.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// 2024-03-05 07:08:09: date word 0x5865, time word 0x3904.
const int32_t kNow = DateToEpoch(DateTimeRec{2024, 3, 5, 7, 8, 9});
// 19 characters, one less than the date field, so Padded adds a single 0 byte.
constexpr char kDateText[] = "05 Mar 24  07:08:09";

// Builds strings from numbers because the expected bytes include zeros, at which a plain literal
// turned into a string would end.
std::string Bytes(std::initializer_list<unsigned> v) {
  std::string s;
  for (unsigned b : v) s += static_cast<char>(b);
  return s;
}

// Kludge lines written with '@' for the 0x01 that starts them.
std::string Soh(std::string s) {
  std::replace(s.begin(), s.end(), '@', '\x01');
  return s;
}

// s must not be longer than width, or the unsigned subtraction wraps.
std::string Padded(const std::string& s, size_t width) {
  return s + std::string(width - s.size(), '\0');
}

std::string Hex8(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

// settings_ refers into ctx_ and so has to be declared after it. The tests steer PostNetmail by
// changing settings_ and clock_ between calls.
class MsgFileTest : public ::testing::Test {
 protected:
  RunContext ctx_;
  Settings& settings_ = ctx_.tables.settings;
  void SetUp() override {
    clock_.now = kNow;
    SetEnvForTesting(&clock_);
    ResetRunDefaults();
    ctx_.serials = SerialState();
    // The sequence file lies in the test's own directory and does not exist yet, which is what
    // makes FirstSerial, the clock value plus 1, hold for the first message.
    settings_.MsgIdSeq = tmp_ / "msgid.seq";
    fs::create_directories(tmp_ / "net");
    settings_.NetmailPath = tmp_ / "net/";
    settings_.NetmailType = 0;
  }
  void TearDown() override {
    // The environment pointer is withdrawn here because clock_ is destroyed with the fixture.
    SetEnvForTesting(nullptr);
    ResetRunDefaults();
    ctx_.serials = SerialState();
  }
  // The first serial of a fresh block at the fixed clock.
  std::string FirstSerial() const { return Hex8(static_cast<uint32_t>(kNow) + 1); }

  FixedClockEnv clock_;
  TempDir tmp_;
};

TEST_F(MsgFileTest, DateTextHasTwoBlanksBeforeTheTime) {
  EXPECT_EQ(MsgDateText(), kDateText);
  // The year 2009 shows that the two-digit year keeps its leading zero.
  clock_.now = DateToEpoch(DateTimeRec{2009, 12, 31, 23, 59, 58});
  EXPECT_EQ(MsgDateText(), "31 Dec 09  23:59:58");
}

// The whole file for one message, byte by byte.
TEST_F(MsgFileTest, PostNetmailWritesTheExactOpusFile) {
  // The attribute 0x0181 joins private, kill-sent and local, and is expected low byte first as
  // 0x81 0x01.
  PostNetmail(ctx_, "Corvelline", "Sysop", "Hello", "2:5020/100.3", "1:104/5.7", 0x0181,
              "Line one\rLine two\r", true);
  ASSERT_EQ(ListNames(tmp_ / "net"), (std::vector<std::string>{"2.msg"}));
  // The net 5020 is 0x139C, stored as 0x9C 0x13. The points 3 and 7 appear only in FMPT and TOPT,
  // since this form keeps dates where the other has points.
  const std::string expected =
      Padded("Corvelline", 36) + Padded("Sysop", 36) + Padded("Hello", 72) + Padded(kDateText, 20) +
      Bytes({0,    0,     // times read
             5,    0,     // destination node
             100,  0,     // origin node
             0,    0,     // cost
             0x9C, 0x13,  // origin net 5020
             104,  0,     // destination net
             0x65, 0x58,  // date written: date word
             0x04, 0x39,  //               time word
             0x65, 0x58,  // date arrived
             0x04, 0x39,  //
             0,    0,     // reply to
             0x81, 0x01,  // attribute
             0,    0}) +  // next reply
      Soh("@INTL 1:104/5 2:5020/100\r@FMPT 3\r@TOPT 7\r@MSGID: 2:5020/100.3 ") +
      FirstSerial() + "\rLine one\rLine two\r" + std::string(1, '\0');
  EXPECT_EQ(Slurp(tmp_ / "net/2.msg"), expected);
}

TEST_F(MsgFileTest, FolderTypeDecidesZoneWordsAndKludges) {
  struct Case {
    const char* name;
    uint8_t type;
    bool add_intl;
    const char* orig;
    const char* dest;
    std::string bytes176;  // bytes 176-183
    std::string kludges;   // before MSGID
  };
  // The date word and the time word, each low byte first, once for written and once for arrived.
  const std::string opus_dates = Bytes({0x65, 0x58, 0x04, 0x39, 0x65, 0x58, 0x04, 0x39});
  const std::vector<Case> cases = {
      {"opus nodes", 0, true, "2:5020/100", "2:5020/200", opus_dates,
       Soh("@INTL 2:5020/200 2:5020/100\r")},
      {"opus points", 0, true, "2:5020/100.3", "1:104/5.7", opus_dates,
       Soh("@INTL 1:104/5 2:5020/100\r@FMPT 3\r@TOPT 7\r")},
      {"opus dest point", 0, true, "2:5020/100", "2:5020/200.5", opus_dates,
       Soh("@INTL 2:5020/200 2:5020/100\r@TOPT 5\r")},
      {"opus orig point", 0, true, "2:5020/100.9", "2:5020/200", opus_dates,
       Soh("@INTL 2:5020/200 2:5020/100\r@FMPT 9\r")},
      {"opus without intl", 0, false, "2:5020/100.3", "1:104/5.7", opus_dates, ""},
      {"fts points", 1, true, "2:5020/100.3", "1:104/5.7", Bytes({1, 0, 2, 0, 7, 0, 3, 0}), ""},
      {"fts nodes", 1, false, "3:633/280", "2:5020/200", Bytes({2, 0, 3, 0, 0, 0, 0, 0}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying the folder makes every case's message 2.msg again.
    fs::remove_all(tmp_ / "net");
    fs::create_directories(tmp_ / "net");
    ctx_.serials = SerialState();
    fs::remove(settings_.MsgIdSeq);  // a fresh serial block for every case
    settings_.NetmailType = c.type;
    PostNetmail(ctx_, "From", "To", "Subj", c.orig, c.dest, 0x0001, "Body\r", c.add_intl);
    const std::string data = Slurp(tmp_ / "net/2.msg");
    ASSERT_GE(data.size(), kMsgHeaderSize);
    EXPECT_EQ(data.substr(176, 8), c.bytes176);
    // Comparing everything from byte 190 on also proves that no other kludge was written when
    // c.kludges is empty.
    EXPECT_EQ(data.substr(190), c.kludges + "\x01MSGID: " + c.orig + " " + FirstSerial() +
                                    "\rBody\r" + std::string(1, '\0'));
  }
}

TEST_F(MsgFileTest, FullWidthFieldsHaveNoTerminator) {
  // 40 and 80 characters are cut to 36 and 72, while the to name fits its field exactly.
  const std::string name40(40, 'N');
  const std::string subject80(80, 'S');
  PostNetmail(ctx_, name40, name40.substr(0, 36), subject80, "2:5020/100", "2:5020/200", 0, "",
              true);
  const std::string data = Slurp(tmp_ / "net/2.msg");
  ASSERT_GE(data.size(), kMsgHeaderSize);
  EXPECT_EQ(data.substr(0, 36), std::string(36, 'N'));
  EXPECT_EQ(data.substr(36, 36), std::string(36, 'N'));
  EXPECT_EQ(data.substr(72, 72), std::string(72, 'S'));
  // The date still starts at byte 144, so the overlong subject did not push the later fields
  // along.
  EXPECT_EQ(data.substr(144, 20), Padded(kDateText, 20));
  MsgHeader h;
  std::string text;
  ASSERT_TRUE(ReadMsgFile(tmp_ / "net/2.msg", &h, &text));
  // With no 0 byte in the field, the decoder returns its full width and does not run on into the
  // to name.
  EXPECT_EQ(h.FromName, std::string(36, 'N'));
  EXPECT_EQ(h.Subject, std::string(72, 'S'));
  EXPECT_EQ(h.DateTime, kDateText);
}

TEST_F(MsgFileTest, OutFolderWinsWithItsOwnType) {
  fs::create_directories(tmp_ / "out");
  settings_.NetmailOutPath = tmp_ / "out/";
  // NetmailType stays 0 from SetUp, so zone and point words in the result show that the type was
  // taken from the out folder's own setting.
  settings_.NetmailOutType = 1;
  PostNetmail(ctx_, "A", "B", "C", "2:5020/100.1", "2:5020/200.2", 0, "x\r", true);
  EXPECT_TRUE(ListNames(tmp_ / "net").empty());
  ASSERT_EQ(ListNames(tmp_ / "out"), (std::vector<std::string>{"2.msg"}));
  const std::string data = Slurp(tmp_ / "out/2.msg");
  // Destination zone 2, origin zone 2, destination point 2, origin point 1.
  EXPECT_EQ(data.substr(176, 8), Bytes({2, 0, 2, 0, 2, 0, 1, 0}));
  // INTL was asked for, but the FTS form leaves it out.
  EXPECT_EQ(data.find("\x01INTL"), std::string::npos);
}

// The length 13 counts "kept", CR, the 0 byte and "dropped"; without it the string would already
// end at the 0. The last six bytes of the file are then "kept", CR and the file's own closing 0.
TEST_F(MsgFileTest, TextEndsAtItsZeroByte) {
  PostNetmail(ctx_, "A", "B", "C", "2:5020/100", "2:5020/200", 0,
              std::string("kept\r\0dropped", 13), false);
  const std::string data = Slurp(tmp_ / "net/2.msg");
  EXPECT_EQ(data.substr(data.size() - 6), std::string("kept\r\0", 6));
}

TEST_F(MsgFileTest, FixRussianCharsChangesOnlyTheTwoBytes) {
  const std::string text = "\x8D\xE0\x8E\xE1\xAD\r";
  EXPECT_EQ(FixRussianText(text), "Hp\x8E\xE1\xAD\r");

  settings_.FixRussianChars = true;
  // The first post goes to 2.msg with the setting on, the second to 3.msg with it off.
  PostNetmail(ctx_, "A", "B", "\x8D\xE0", "2:5020/100", "2:5020/200", 0, text, false);
  settings_.FixRussianChars = false;
  PostNetmail(ctx_, "A", "B", "C", "2:5020/100", "2:5020/200", 0, text, false);

  MsgHeader h;
  std::string fixed, plain;
  ASSERT_TRUE(ReadMsgFile(tmp_ / "net/2.msg", &h, &fixed));
  EXPECT_EQ(h.Subject, "\x8D\xE0");  // the subject is not part of the text
  // With add_intl false the MSGID line is the only kludge, so the text starts after the first CR.
  EXPECT_EQ(fixed.substr(fixed.find('\r') + 1), "Hp\x8E\xE1\xAD\r");
  ASSERT_TRUE(ReadMsgFile(tmp_ / "net/3.msg", &h, &plain));
  EXPECT_EQ(plain.substr(plain.find('\r') + 1), text);
}

TEST_F(MsgFileTest, NumbersFollowTheHighestInTheFolder) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> dirs;
    std::string next;
  };
  // Only the part before the first dot counts, so "9.old.msg" leads to 10, while "5a.msg" is no
  // number. A directory does not raise the highest number, yet it can block a name: "2.MSG" leaves
  // 2 as the first candidate and the search moves on to 3.
  const std::vector<Case> cases = {
      {"empty folder", {}, {}, "2.msg"},
      {"only the highwater mark", {"1.msg"}, {}, "2.msg"},
      {"gap and other names", {"7.msg", "readme.msg", "2.msg"}, {}, "8.msg"},
      {"mixed case", {"3.MSG", "10.Msg", "2.msg"}, {}, "11.msg"},
      {"not numbers", {"x7.msg", "12.txt", "12", "-4.msg", "5a.msg"}, {}, "2.msg"},
      {"dotted names", {"9.old.msg", "4.msg"}, {}, "10.msg"},
      {"directories do not count", {"2.msg"}, {"50.msg"}, "3.msg"},
      {"a taken name is passed over", {}, {"2.MSG"}, "3.msg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = tmp_ / c.name;
    fs::create_directories(dir);
    // The content "old" is no valid message, which shows that numbering looks at names alone.
    for (const std::string& f : c.files) tmp_.Put(std::string(c.name) + "/" + f, "old");
    for (const std::string& d : c.dirs) fs::create_directories(dir + "/" + d);
    std::string name;
    ASSERT_EQ(StoreMsgFile(dir + "/", MsgFolderType::kFts, MsgHeader(), "t", &name), 0);
    EXPECT_EQ(name, c.next);
    // The header, the one-character text and the closing 0 byte.
    EXPECT_EQ(Slurp(dir + "/" + c.next).size(), kMsgHeaderSize + 2);
    // Nothing else appeared: no temporary file is left behind.
    std::vector<std::string> want = c.files;
    want.insert(want.end(), c.dirs.begin(), c.dirs.end());
    want.push_back(c.next);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ListNames(dir), want);
  }
}

TEST_F(MsgFileTest, ConsecutivePostsCountUp) {
  // Each post finds the file of the one before as the highest number. The clock stands still and
  // the arguments are equal, so only the serial can make the files differ.
  for (int i = 0; i < 3; ++i)
    PostNetmail(ctx_, "A", "B", "C", "2:5020/100", "2:5020/200", 0, "", true);
  EXPECT_EQ(ListNames(tmp_ / "net"), (std::vector<std::string>{"2.msg", "3.msg", "4.msg"}));
  // Each message carries its own identifier.
  EXPECT_NE(Slurp(tmp_ / "net/2.msg"), Slurp(tmp_ / "net/3.msg"));
}

TEST_F(MsgFileTest, MissingFolderLosesTheMessageQuietly) {
  // Listing the folder fails and counts as no messages; the write of 2.msg then returns the error.
  EXPECT_NE(StoreMsgFile(tmp_ / "nowhere/", MsgFolderType::kOpus, MsgHeader(), "t"), 0);
  settings_.NetmailPath = tmp_ / "nowhere/";
  PostNetmail(ctx_, "A", "B", "C", "2:5020/100", "2:5020/200", 0, "", true);
  // Neither call may create the missing folder.
  EXPECT_FALSE(fs::exists(tmp_ / "nowhere"));
}

TEST(MsgHeaderCodec, RoundTripsBothFolderForms) {
  MsgHeader h;
  h.FromName = "From";
  h.ToName = "To";
  h.Subject = "Subject";
  h.DateTime = kDateText;
  h.TimesRead = 1;
  // Distinct values let a swapped pair of fields show up, and bytes above 0x7F would reveal sign
  // extension in the word reader.
  h.DestNode = 0x1234;
  h.OrigNode = 0x5678;
  h.Cost = 2;
  h.OrigNet = 0x9ABC;
  h.DestNet = 0xDEF0;
  h.DestZone = 3;
  h.OrigZone = 4;
  h.DestPoint = 5;
  h.OrigPoint = 6;
  h.ReplyTo = 7;
  h.Attribute = 0x0A81;
  h.NextReply = 8;
  const std::string fts = EncodeMsgHeader(h, MsgFolderType::kFts);
  ASSERT_EQ(fts.size(), kMsgHeaderSize);
  MsgHeader back;
  ASSERT_TRUE(DecodeMsgHeader(fts, &back));
  // Encoding the decoded header again covers all fields of this form at once, including those not
  // checked one by one below.
  EXPECT_EQ(EncodeMsgHeader(back, MsgFolderType::kFts), fts);
  EXPECT_EQ(back.DestZone, 3);
  EXPECT_EQ(back.OrigPoint, 6);
  EXPECT_EQ(back.Attribute, 0x0A81);

  // The two dates differ so that a mix-up of written and arrived is noticed.
  h.DateWritten = 0x58653904;
  h.DateArrived = 0x51658373;
  const std::string opus = EncodeMsgHeader(h, MsgFolderType::kOpus);
  EXPECT_EQ(opus.substr(176, 8), Bytes({0x65, 0x58, 0x04, 0x39, 0x65, 0x51, 0x73, 0x83}));
  ASSERT_TRUE(DecodeMsgHeader(opus, &back));
  EXPECT_EQ(back.DateWritten, 0x58653904u);
  EXPECT_EQ(back.DateArrived, 0x51658373u);

  // 189 bytes, one short of a header.
  EXPECT_FALSE(DecodeMsgHeader(opus.substr(0, kMsgHeaderSize - 1), &back));
}

// A message written by another FTN program (husky): Opus dates, no 0 byte
// after the text.
TEST(MsgHeaderCodec, ReadsARealOpusMessage) {
  const std::string path =
      std::string(CORVEL_SOURCE_DIR) + "/src/msg/testdata/husky_rmfiles_netmail_1.msg";
  MsgHeader h;
  std::string text;
  ASSERT_TRUE(ReadMsgFile(path, &h, &text)) << path;
  EXPECT_EQ(h.FromName, "rmLink Robot");
  // A field that starts with a 0 byte decodes to an empty string.
  EXPECT_EQ(h.ToName, "");
  EXPECT_EQ(h.Subject, "Removing link 2:345/678");
  EXPECT_EQ(h.DateTime, "05 Nov 20  16:27:54");
  EXPECT_EQ(h.DestNode, 1042);
  EXPECT_EQ(h.OrigNode, 1042);
  EXPECT_EQ(h.OrigNet, 5020);
  EXPECT_EQ(h.DestNet, 5020);
  // The time word 0x837B is 16 << 11 | 27 << 5 | 27. Seconds are stored halved, so 27 stands for
  // the 54 of the date text.
  EXPECT_EQ(h.DateWritten, 0x5165837Bu);
  EXPECT_EQ(h.DateArrived, 0x5165837Bu);
  const DateTimeRec when = DosTimeToDate(h.DateWritten);
  EXPECT_EQ(when.year, 2020);
  EXPECT_EQ(when.month, 11);
  EXPECT_EQ(when.day, 5);
  EXPECT_EQ(when.hour, 16);
  EXPECT_EQ(when.minute, 27);
  EXPECT_EQ(h.Attribute, kMsgPrivate | kMsgLocal);
  // The text runs to the end of the 1040-byte file, as no 0 byte closes it.
  EXPECT_EQ(text.size(), 1040u - kMsgHeaderSize);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("\x01INTL 2:5020/1042 2:5020/1042\r\x01MSGID: 2:5020/1042 5fa3fdda\r", 0),
            0u);
  // Our encoder gives back the very same header bytes.
  std::string data;
  ASSERT_TRUE(ReadWholeFile(path, &data));
  // This can hold only if the sample's text fields are filled with 0 bytes, since decoding drops
  // whatever follows the first 0.
  EXPECT_EQ(EncodeMsgHeader(h, MsgFolderType::kOpus), data.substr(0, kMsgHeaderSize));
}

}  // namespace
}  // namespace corvel
