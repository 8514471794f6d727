// binkd's configuration as the check of a node reads it; every included or
// passwords file gives the input itself.
#include "config/binkd_conf.h"
#include "fuzz_support.h"

using namespace corvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = fuzz::Bytes(data, size);
  // The path matters only when empty, which reads as a failed open. An input that includes any
  // file therefore includes itself again, so the parser has to bound its own nesting for this call
  // to end.
  const BinkdFileReader read = [&text](const std::string& path, std::string* out) {
    *out = text;
    return !path.empty();
  };
  BinkdConfig c;
  Findings findings;
  ParseBinkdConfig(text, "binkd.conf", read, &c, &findings);
  for (const Finding& f : findings.items()) {
    if (f.line < 1 || f.file.empty()) fuzz::Fail("a finding names no line", text, FindingLine(f));
  }
  for (const BinkdDomain& d : c.domains) {
    // Zone 0 counts as no zone here, and only an alias may lack one.
    if (d.alias_for.empty() && d.zone == 0) fuzz::Fail("a domain without its zone", text);
  }
  for (uint16_t zone : {1, 2, 21, 65535}) {
    const BinkdDomain* d = BinkdDomainOfZone(c, zone);
    if (d != nullptr && !d->alias_for.empty()) fuzz::Fail("an alias taken for a domain", text);
    // A null result is fine, since an input need not define these zones. The check runs one way: a
    // zone may have an outbound though its domain's field is empty.
    if (d != nullptr && !d->outbound.empty() && BinkdZoneOutbound(c, zone).empty()) {
      fuzz::Fail("a domain's zone without its outbound", text);
    }
  }
  return 0;
}
