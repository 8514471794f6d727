// Archiver listings of bundles: the first line of the input is a member's
// name, the rest a listing. Any input is read without a fault, a name that
// stands between blanks at a line's end is found, and case never matters.
#include "core/strutil.h"
#include "files/bundle_members.h"
#include "fuzz_support.h"

using namespace corvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = fuzz::Bytes(data, size);
  const size_t end = text.find('\n');
  const std::string name = text.substr(0, end);
  const std::string listing = end == std::string::npos ? std::string() : text.substr(end + 1);
  for (std::string_view view : SplitLines(listing)) {
    const std::string line(view);
    if (ListingLineNames(line, name) != ListingLineNames(UpperCase(line), UpperCase(name))) {
      fuzz::Fail("the case of a listing line matters", line, name);
    }
  }
  if (!name.empty() && !ListingLineNames(listing + " " + name, name)) {
    fuzz::Fail("a name at the end of a line is not found", listing, name);
  }
  return 0;
}
