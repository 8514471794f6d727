// Opening a JAM base whose files hold the input, and posting to it: a base
// that opens takes the message as one more, numbered after its index.
#include <algorithm>

#include "fuzz_support.h"
#include "msg/jam.h"

using namespace corvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes say how much of the rest goes to .jdx and .jdt
  // (in units of 4 bytes); the header file gets what is left.
  const size_t jdx = std::min<size_t>(data[0] * 4u, size - 2);
  const size_t jdt = std::min<size_t>(data[1] * 4u, size - 2 - jdx);
  const std::string rest = fuzz::Bytes(data + 2, size - 2);
  fuzz::PutFile("b.jdx", rest.substr(0, jdx));
  fuzz::PutFile("b.jdt", rest.substr(jdx, jdt));
  fuzz::PutFile("b.jhr", rest.substr(jdx + jdt));
  fuzz::PutFile("b.jlr", "");
  const std::string base = fuzz::ScratchDir() + "b";
  const std::string before = fuzz::GetFile(base + ".jhr");

  JamBase jam;
  if (jam.Open(base, 0) != JamBase::OpenResult::kOpened) return 0;
  JamBaseHeader h;
  if (!DecodeJamBaseHeader(before, &h)) fuzz::Fail("base opened with a bad header block");
  OutMessage m;
  m.from_name = "Fuzz";
  m.to_name = "All";
  m.subject = "s";
  m.text = "text\r";
  m.kludges = "\x01MSGID: 1:2/3 12345678\r";
  uint32_t number = 0;
  if (!jam.Post(m, &number)) fuzz::Fail("post to an opened base failed", jam.error());
  jam.Close();
  if (number != h.base_msg_num + static_cast<uint32_t>(jdx / 8)) {
    fuzz::Fail("message numbered out of the index order");
  }
  JamBaseHeader after;
  if (!DecodeJamBaseHeader(fuzz::GetFile(base + ".jhr"), &after) ||
      after.active_msgs != h.active_msgs + 1 || after.base_msg_num != h.base_msg_num) {
    fuzz::Fail("header block not updated for one more message");
  }
  if (fuzz::GetFile(base + ".jdx").size() != jdx + 8) fuzz::Fail("index entry not appended");
  if (jam.Open(base, 0) != JamBase::OpenResult::kOpened) fuzz::Fail("base damaged by a post");
  return 0;
}
