// A busy flag found in the outbound: whatever it holds, it is either left
// exactly as it was or removed as dead with a reason; a flag of another
// program is never removed without an age rule, and our own text is never
// taken for a dead flag of ours while this process lives.
#include "fuzz_support.h"
#include "platform/host.h"

using namespace corvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = fuzz::Bytes(data, size);
  const std::string path = fuzz::PutFile("139c0001.bsy", text);
  for (const bool ours_only : {true, false}) {
    StaleFlag stale;
    const bool removed = RemoveDeadBusyFlag(path, BusyFlagRule{}, ours_only, &stale);
    if (removed) {
      if (stale.reason.empty() || stale.path != path) fuzz::Fail("removed without a reason", text);
      if (text.rfind("corvel ", text.find('\n') + 1) != text.find('\n') + 1) {
        fuzz::Fail("a flag not marked as ours was removed without an age rule", text);
      }
      if (text == OwnBusyFlagText()) fuzz::Fail("the flag of this live process was removed", text);
      return 0;
    }
    if (fuzz::GetFile(path) != text) fuzz::Fail("a flag left alone was changed", text);
  }
  return 0;
}
