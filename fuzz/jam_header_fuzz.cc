// Fuzz target: the JAM base header block as read from a .jhr file, and kludge
// lines turned into JAM subfields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "msg/jam.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  corvel::JamBaseHeader h;
  if (corvel::DecodeJamBaseHeader(input, &h)) {
    // A block read back is written back unchanged.
    if (corvel::EncodeJamBaseHeader(h) != input.substr(0, corvel::kJamBaseHeaderSize)) {
      std::abort();
    }
  }
  corvel::OutMessage m;
  m.kludges = input;
  for (const corvel::JamSubfield& f : corvel::JamSubfieldsOf(m)) {
    if (f.data.size() > corvel::kJamSubfieldValueMax) std::abort();
  }
  return 0;
}
