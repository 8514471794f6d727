// File lists (files.bbs): a stored list, and an entry inserted into it,
// read back as written. The first input byte picks the options.
#include <algorithm>
#include <tuple>

#include "files/filelist.h"
#include "fuzz_support.h"

using namespace corvel;

namespace {

// The same entries; for a sorted list, in any order (the order of entries
// of equal names is not kept yet).
bool Same(const TFileList& a, const TFileList& b, bool sorted) {
  std::vector<FileListEntry> x, y;
  for (const FileListEntry& e : a.files()) {
    if (!(e.raw && e.name.empty())) x.push_back(e);  // empty lines are not stored
  }
  for (const FileListEntry& e : b.files()) y.push_back(e);
  if (x.size() != y.size()) return false;
  const auto less = [](const FileListEntry& p, const FileListEntry& q) {
    return std::tie(p.name, p.description, p.counter, p.raw) <
           std::tie(q.name, q.description, q.counter, q.raw);
  };
  if (sorted) {
    std::sort(x.begin(), x.end(), less);
    std::sort(y.begin(), y.end(), less);
  }
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i].name != y[i].name || x[i].description != y[i].description ||
        x[i].counter != y[i].counter || x[i].raw != y[i].raw) {
      return false;
    }
  }
  return true;
}

std::string Dump(const TFileList& l) {
  std::string out;
  for (const FileListEntry& e : l.files()) {
    std::string d;
    for (char c : e.description) d += c == '\r' ? std::string("\\r") : std::string(1, c);
    out += (e.raw ? "raw [" : "[") + e.name + "] " + std::to_string(e.counter) + " [" + d + "]\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kSeparators[] = {"", " ", "+", "  | "};
  const uint8_t opt = data[0];
  const bool sorted = (opt & 1) != 0;
  const bool counters = (opt & 2) != 0;
  const std::string separator = kSeparators[(opt >> 2) & 3];
  const std::string format = counters ? "%-12s [%02d] %s" : "%-12s %s";
  std::string text = fuzz::Bytes(data + 1, size - 1);
  // The input's last line is the description of an inserted entry.
  std::string desc;
  const size_t nl = text.rfind('\n');
  if (nl != std::string::npos) {
    desc = text.substr(nl + 1);
    text.resize(nl + 1);
  }
  desc.resize(std::min(desc.find('\0'), desc.size()));  // a NUL ends a description
  // Blanks around the first line are no part of it in a list.
  const size_t cr = std::min(desc.find('\r'), desc.size());
  const size_t lead = std::min(desc.find_first_not_of(" \t"), cr);
  size_t tail = cr;
  while (tail > lead && (desc[tail - 1] == ' ' || desc[tail - 1] == '\t')) --tail;
  desc = desc.substr(lead, tail - lead) + desc.substr(cr);
  if (!desc.empty() && desc.back() != '\r') desc += '\r';  // its last line ends too
  if (desc == "\r") desc.clear();                          // an empty line is no description
  TFileList list;
  list.Init(fuzz::PutFile("files.bbs", text), sorted, separator, "FUZZ", counters);
  list.Insert("NEW.ZIP", desc, 0);
  const std::string stored = fuzz::ScratchDir() + "stored.bbs";
  if (list.Store(stored, format, Logger("", false)) != 0) fuzz::Fail("cannot store the list");
  // A description cut at its limit loses its last line end (open).
  // An entry or a raw line that begins with the separator (read from a line
  // with no entry before it) continues the entry written before it, as
  // sorting may put one there (open).
  for (const FileListEntry& e : list.files()) {
    if (e.description.size() >= kMaxListDescription) return 0;
    if (!separator.empty() && e.name.starts_with(separator)) return 0;
  }
  TFileList again;
  again.Init(stored, sorted, separator, "FUZZ", counters);
  if (separator.empty()) {
    // Without a separator a description's lines are joined into one: the
    // list stored again is the same text.
    const std::string restored = fuzz::ScratchDir() + "restored.bbs";
    if (again.Store(restored, format, Logger("", false)) != 0) fuzz::Fail("cannot store the list");
    if (fuzz::GetFile(restored) != fuzz::GetFile(stored)) {
      fuzz::Fail("list does not store back the same", fuzz::GetFile(stored),
                 fuzz::GetFile(restored));
    }
    return 0;
  }
  if (!Same(list, again, sorted))
    fuzz::Fail("list does not read back as written", Dump(list), Dump(again));
  return 0;
}
