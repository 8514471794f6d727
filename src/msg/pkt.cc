#include "msg/pkt.h"

#include <cerrno>

#include "core/strutil.h"
#include "ftn/address.h"

namespace corvel {

namespace {

constexpr size_t kPktNameWidth = 35;
constexpr size_t kPktSubjectWidth = 71;
constexpr size_t kPktPasswordWidth = 8;

// Low byte first whatever the host's byte order: 5020 (0x139C) becomes 9C 13.
void PutLE16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}

// s up to its first 0 byte, at most width characters, and one 0 byte.
void PutCString(std::string* out, const std::string& s, size_t width) {
  *out += s.substr(0, s.find('\0')).substr(0, width);
  out->push_back('\0');
}

}  // namespace

std::string EncodePktHeader(const std::string& orig_addr, const std::string& dest_addr,
                            const std::string& password, const LocalClock& now) {
  const FtnAddress o = FtnAddress::Parse(orig_addr);
  const FtnAddress d = FtnAddress::Parse(dest_addr);
  std::string out;
  out.reserve(kPktHeaderSize);
  PutLE16(&out, o.node);
  PutLE16(&out, d.node);
  PutLE16(&out, static_cast<uint16_t>(now.year));
  // The clock counts months from 1, the packet from 0; a month of 0 stays 0 instead of wrapping to
  // 65535.
  PutLE16(&out, static_cast<uint16_t>(now.month >= 1 ? now.month - 1 : 0));
  PutLE16(&out, static_cast<uint16_t>(now.day));
  PutLE16(&out, static_cast<uint16_t>(now.hour));
  PutLE16(&out, static_cast<uint16_t>(now.minute));
  PutLE16(&out, static_cast<uint16_t>(now.second));
  PutLE16(&out, 0);  // baud
  PutLE16(&out, 2);  // packet type
  PutLE16(&out, o.net);
  PutLE16(&out, d.net);
  out.push_back('\xFE');  // product code, low byte
  out.push_back('\x02');  // major revision
  std::string pw = UpperCase(password.substr(0, password.find('\0'))).substr(0, kPktPasswordWidth);
  // The field has no terminator: 8 characters fill it, shorter passwords are padded with 0 bytes.
  pw.resize(kPktPasswordWidth, '\0');
  out += pw;
  PutLE16(&out, o.zone);
  PutLE16(&out, d.zone);
  PutLE16(&out, 0);       // auxiliary net
  out.push_back('\x00');  // capability word, byte-swapped copy
  out.push_back('\x01');
  out.push_back('\x00');  // product code, high byte
  out.push_back('\x0E');  // minor revision
  PutLE16(&out, 0x0001);  // capability word
  PutLE16(&out, o.zone);
  PutLE16(&out, d.zone);
  PutLE16(&out, o.point);
  PutLE16(&out, d.point);
  out += "XPKT";
  return out;
}

std::string EncodePackedMessage(const PackedMessage& m) {
  const FtnAddress o = FtnAddress::Parse(m.orig_addr);
  const FtnAddress d = FtnAddress::Parse(m.dest_addr);
  std::string out;
  // 34 is the fixed part, 14 bytes of numbers and 20 of date. The three cut strings and the four
  // terminators take at most 145 more, so the buffer need not grow.
  out.reserve(34 + m.text.size() + 150);
  PutLE16(&out, 2);
  PutLE16(&out, o.node);
  PutLE16(&out, d.node);
  PutLE16(&out, o.net);
  PutLE16(&out, d.net);
  PutLE16(&out, m.attribute);
  PutLE16(&out, 0);  // cost
  std::string date = m.date_text.substr(0, 19);
  // The date field is 20 bytes whatever the input, and its last byte is 0.
  date.resize(20, '\0');
  out += date;
  PutCString(&out, m.to_name, kPktNameWidth);
  PutCString(&out, m.from_name, kPktNameWidth);
  PutCString(&out, m.subject, kPktSubjectWidth);
  PutCString(&out, m.text, std::string::npos);
  return out;
}

}  // namespace corvel
