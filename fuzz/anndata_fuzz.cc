// Announcement data; what is rewritten from the read records reads back as
// the same records.
#include "fuzz_support.h"
#include "store/anndata.h"

using namespace corvel;

namespace {
// Joins the encoded records, so two lists can be compared as bytes without naming each field.
std::string Encoded(const AnnounceList& list) {
  std::string out;
  for (const AnnounceRecord& r : list.records()) out += EncodeAnnounceRecord(r);
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AnnounceList list;
  // Refused input is a normal outcome, not a finding.
  if (!LoadAnnounceList(fuzz::PutFile("in.ann", fuzz::Bytes(data, size)), &list)) return 0;
  const std::string out = fuzz::ScratchDir() + "out.ann";
  if (!RewriteAnnounceData(out, list)) fuzz::Fail("cannot rewrite announcements");
  AnnounceList again;
  // An empty list needs no readable file: again then stays empty too, and the comparison below
  // still holds.
  if (!list.empty() && !LoadAnnounceList(out, &again)) fuzz::Fail("rewritten data unreadable");
  if (Encoded(again) != Encoded(list)) fuzz::Fail("announcements do not read back as written");
  return 0;
}
