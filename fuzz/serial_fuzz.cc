// Sequence file of the serial numbers: whatever it holds, the serials of a
// run go up (a new block may skip one) and the file is left holding a limit
// above them.
#include <cstdlib>

#include "fuzz_support.h"
#include "store/serial.h"

using namespace corvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::PutFile("seq", fuzz::Bytes(data, size));
  SerialState state;
  uint64_t last = 0;
  for (int i = 0; i < 25; ++i) {
    const std::string s = NextSerial(state, path);
    if (s.size() != 8) fuzz::Fail("serial of other than 8 digits", s);
    const uint64_t v = std::strtoull(s.c_str(), nullptr, 16);
    if (i > 0 && (v <= last || v > last + 2))
      fuzz::Fail("serials of a run do not go up step by step", fuzz::Bytes(data, size), s);
    last = v;
  }
  const std::string text = fuzz::GetFile(path);
  if (std::strtoull(text.c_str(), nullptr, 16) < last) {
    fuzz::Fail("sequence file holds less than the last serial", text);
  }
  return 0;
}
