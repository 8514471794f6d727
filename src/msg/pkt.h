// Type 2+ packets: the 58-byte header, packed messages and the packet file.
#ifndef CORVEL_MSG_PKT_H_
#define CORVEL_MSG_PKT_H_

#include <cstdint>
#include <string>

#include "platform/host.h"

namespace corvel {

constexpr size_t kPktHeaderSize = 58;

// The header of a packet from orig to dest made at now (month 0 = January);
// the password is upper-cased and cut to 8 characters.
std::string EncodePktHeader(const std::string& orig_addr, const std::string& dest_addr,
                            const std::string& password, const LocalClock& now);

struct PackedMessage {
  std::string orig_addr, dest_addr;
  uint16_t attribute = 0;
  std::string date_text;  // message date text, 19 characters
  std::string to_name, from_name, subject;
  std::string text;  // up to its first 0 byte
};

// One packed message (type 2): names cut to 35, subject to 71 characters,
// each string with one terminating 0.
std::string EncodePackedMessage(const PackedMessage& m);

}  // namespace corvel

#endif  // CORVEL_MSG_PKT_H_
