// Address text: any input reads to a value whose canonical text reads back to
// the same value, and the text helpers agree with the value.
#include "ftn/address.h"
#include "fuzz_support.h"

using namespace corvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = fuzz::Bytes(data, size);
  const FtnAddress a = FtnAddress::Parse(text);
  const std::string canonical = a.Text();
  if (FtnAddress::Parse(canonical) != a)
    fuzz::Fail("canonical text reads back otherwise", text, canonical);
  if (canonical.rfind(a.Text3D() + ".", 0) != 0)
    fuzz::Fail("3D text is no prefix of 4D", text, canonical);
  if (NormalizeAddress(text) != canonical)
    fuzz::Fail("NormalizeAddress differs from the value", text);
  if (Format3D(text) != a.Text3D()) fuzz::Fail("Format3D differs from the value", text);
  if (ZoneOf(text) != a.zone || NetOf(text) != a.net || NodeOf(text) != a.node ||
      PointOf(text) != a.point) {
    fuzz::Fail("part readers differ from the value", text);
  }
  if (NormalizeAddress(CompleteAddress(canonical, text)) != CompleteAddress(canonical, text)) {
    fuzz::Fail("completed address is not canonical", text);
  }
  return 0;
}
