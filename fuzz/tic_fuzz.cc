// TIC reader. A text read from its file and from memory gives the same; what
// the writer makes of a read TIC reads back the same, and a TIC written with
// the input as its descriptions is read without damage, every description
// line kept.
#include <algorithm>

#include "ftn/tic.h"
#include "fuzz_support.h"

using namespace corvel;

namespace {

void ReadBack(const std::string& text) {
  TicRecord tic;
  std::string damage_read;
  const std::string path = fuzz::PutFile("in.tic", text);
  const bool read = ReadTic(path, &tic, &damage_read);
  // The text already in hand reads as the file does.
  TicRecord parsed;
  std::string damage_parsed;
  if (ParseTicText(path, text, &parsed, &damage_parsed) != read || damage_parsed != damage_read ||
      (read && TicText(parsed) != TicText(tic))) {
    fuzz::Fail("text and file read differently", damage_read, damage_parsed);
  }
  if (!read) return;
  ReadTicFileAndCrc(tic.TicPath);
  const std::string first = TicText(tic);
  TicRecord again;
  std::string damage;
  if (!ReadTic(fuzz::PutFile("out.tic", first), &again, &damage)) {
    fuzz::Fail("written TIC refused", first, damage);
  }
  const std::string second = TicText(again);
  if (second != first) fuzz::Fail("TIC does not read back as written", first, second);
}

size_t LineCount(const std::string& ldesc) {
  size_t n = 0;
  for (size_t i = 0; i < ldesc.size(); ++i) {
    if (ldesc[i] == '\n' && i > 0 && ldesc[i - 1] == '\r') continue;
    if (ldesc[i] == '\r' || ldesc[i] == '\n') ++n;
  }
  return n + (!ldesc.empty() && ldesc.back() != '\r' && ldesc.back() != '\n');
}

void WriteAndRead(const std::string& input) {
  const std::string desc = input.substr(0, std::min<size_t>(input.find_first_of("\r\n"), 200));
  TicRecord t = NewTic("", "AREA", "", "f.zip", desc, "", "", "", "", "", "", "PW", input, true);
  const std::string text = TicText(t);
  TicRecord back;
  std::string damage;
  if (!ReadTic(fuzz::PutFile("w.tic", text), &back, &damage)) {
    fuzz::Fail("written TIC refused", text, damage);
  }
  if (back.Area != "AREA" || back.File != "f.zip" || back.Pw != "PW") {
    fuzz::Fail("fields lost behind a description", text);
  }
  // Short descriptions come back line for line.
  if (input.size() < 4000 && LineCount(input) < 40 && back.Desc.size() != desc.size()) {
    fuzz::Fail("Desc changed", desc, back.Desc);
  }
  if (input.size() < 4000 && LineCount(input) < 40 && LineCount(back.LDesc) != LineCount(input)) {
    fuzz::Fail("Ldesc lines lost", input, back.LDesc);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzz::Bytes(data, size);
  ReadBack(input);
  WriteAndRead(input);
  return 0;
}
