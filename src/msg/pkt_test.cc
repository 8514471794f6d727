#include "msg/pkt.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

// Takes int because values such as 0xEA would be a narrowing error in a list of signed char. It
// also allows 0 bytes, at which a plain string literal would end.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

LocalClock ClockOf(int year, int month, int day, int hour, int minute, int second) {
  LocalClock c;
  c.year = year;
  c.month = month;
  c.day = day;
  c.hour = hour;
  c.minute = minute;
  c.second = second;
  return c;
}

// The nine-character password loses its last character. Points appear near the end only, after the
// second pair of zones.
TEST(PktHeaderTest, EncodesEveryFieldByteForByte) {
  const std::string h =
      EncodePktHeader("2:5020/100.3", "2:463/7", "secretpw9", ClockOf(2026, 1, 5, 13, 4, 9));
  const std::string expected =
      Bytes({0x64, 0x00, 0x07, 0x00,              // origin node, destination node
             0xEA, 0x07, 0x00, 0x00, 0x05, 0x00,  // 2026, January = 0, day 5
             0x0D, 0x00, 0x04, 0x00, 0x09, 0x00,  // 13:04:09
             0x00, 0x00, 0x02, 0x00,              // baud, packet type 2
             0x9C, 0x13, 0xCF, 0x01,              // origin net 5020, destination net 463
             0xFE, 0x02}) +                       // product code low, major revision
      "SECRETPW" +                                // upper case, 8 characters
      Bytes({0x02, 0x00, 0x02, 0x00,              // zones
             0x00, 0x00,                          // auxiliary net
             0x00, 0x01,                          // capability word, swapped copy
             0x00, 0x0E,                          // product code high, minor revision
             0x01, 0x00,                          // capability word
             0x02, 0x00, 0x02, 0x00,              // zones again
             0x03, 0x00, 0x00, 0x00}) +           // origin point 3, destination point 0
      "XPKT";
  ASSERT_EQ(h.size(), kPktHeaderSize);
  EXPECT_EQ(h, expected);
}

TEST(PktHeaderTest, PasswordAndMonthFields) {
  struct Case {
    std::string password;
    int month;
    std::string want_password;
    int want_month;
  } cases[] = {
      {"", 12, std::string(8, '\0'), 11},
      {"pw", 6, "PW" + std::string(6, '\0'), 5},
      {"abcdefgh", 1, "ABCDEFGH", 0},
  };
  for (const Case& c : cases) {
    const std::string h =
        EncodePktHeader("1:2/3", "1:2/4", c.password, ClockOf(2000, c.month, 1, 0, 0, 0));
    // Offset 26 follows the 24 bytes up to the nets and the 2 bytes of product code and revision.
    EXPECT_EQ(h.substr(26, 8), c.want_password) << c.password;
    // Two nodes and the year take 6 bytes, so the low byte of the month is at 6. The cast keeps
    // the comparison unsigned.
    EXPECT_EQ(static_cast<unsigned char>(h[6]), c.want_month) << c.month;
    EXPECT_EQ(h.size(), kPktHeaderSize);
  }
}

// A packed message holds net and node but neither zone nor point, so the .7 of the destination
// leaves no trace in the expected bytes.
TEST(PackedMessageTest, EncodesFieldsAndCutsLongNames) {
  PackedMessage m;
  m.orig_addr = "2:5020/100";
  m.dest_addr = "2:5020/200.7";
  m.attribute = 0x0181;
  m.date_text = "05 Jan 26  13:04:09";
  m.to_name = "All";
  m.from_name = "Corvelline";
  m.subject = "Hi";
  m.text = "AREA:X\rline\r";
  EXPECT_EQ(
      EncodePackedMessage(m),
      Bytes({0x02, 0x00, 0x64, 0x00, 0xC8, 0x00, 0x9C, 0x13, 0x9C, 0x13, 0x81, 0x01, 0x00, 0x00}) +
          "05 Jan 26  13:04:09" + std::string(1, '\0') + "All" + std::string(1, '\0') +
          "Corvelline" + std::string(1, '\0') + "Hi" + std::string(1, '\0') + "AREA:X\rline\r" +
          std::string(1, '\0'));

  m.to_name = std::string(40, 'T');
  m.from_name = std::string(36, 'F');
  m.subject = std::string(80, 'S');
  // The explicit length keeps the 0 byte and what follows it in the string; the encoder has to
  // stop at that byte.
  m.text = std::string("cut\0hidden", 10);
  const std::string cut = EncodePackedMessage(m);
  // The strings begin at 34, after 14 bytes of numbers and the 20-byte date.
  EXPECT_EQ(cut.substr(34), std::string(35, 'T') + '\0' + std::string(35, 'F') + '\0' +
                                std::string(71, 'S') + '\0' + "cut" + '\0');
}

}  // namespace
}  // namespace corvel
