// *.MSG reader.
#include "fuzz_support.h"
#include "msg/msgfile.h"

using namespace corvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MsgHeader h;
  std::string text;
  // Result, header and text are all ignored; an input passes once the reader returns.
  ReadMsgFile(fuzz::PutFile("1.msg", fuzz::Bytes(data, size)), &h, &text);
  return 0;
}
