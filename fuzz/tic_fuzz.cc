// TIC reader; what the writer makes of a read TIC reads back the same.
#include "ftn/tic.h"
#include "fuzz_support.h"

using namespace corvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TicRecord tic;
  if (!ReadTic(fuzz::PutFile("in.tic", fuzz::Bytes(data, size)), &tic)) return 0;
  ReadTicFileAndCrc(tic.TicPath);
  const std::string text = TicText(tic);
  TicRecord again;
  if (!ReadTic(fuzz::PutFile("out.tic", text), &again)) fuzz::Fail("written TIC refused", text);
  const std::string text2 = TicText(again);
  if (text2 != text) fuzz::Fail("TIC does not read back as written", text, text2);
  return 0;
}
