// husky fidoconfig reader and the import's mapping: whatever a tree reads
// as, the nodes.cfg, areas.cfg and compress.cfg made from it read back with
// every link, echo and archiver, and each echo's links are defined nodes.
#include "app/import_map.h"
#include "config/archivers.h"
#include "config/areas.h"
#include "config/fidoconfig.h"
#include "config/fidoconfig_model.h"
#include "config/nodes.h"
#include "config/settings.h"
#include "fuzz_support.h"

using namespace corvel;

namespace {

// The reference points into r.files, so r must outlive it. No return follows the loop because Fail
// aborts.
const std::string& TextOf(const ImportResult& r, const char* name) {
  for (const ImportFile& f : r.files) {
    if (f.name == name) return f.text;
  }
  fuzz::Fail("a definition file is missing", name);
}

// The nodes load first: LoadNodes may change settings, which LoadAreas then reads, and the echo
// check below looks links up in the filled table.
void CheckReadsBack(const ImportResult& r) {
  Settings settings;
  SetConfigDefaults(&settings);
  ConfigError err;
  NodeTable nodes;
  const std::string& nodes_text = TextOf(r, "nodes.cfg");
  if (!LoadNodes(fuzz::PutFile("nodes.cfg", nodes_text), &settings, &nodes, &err,
                 Logger("", false))) {
    fuzz::Fail("imported nodes refused", nodes_text, err.message);
  }
  // The table holds one node beyond the links, so 3 links must read back as 4 nodes. A smaller or
  // a larger count fails.
  if (nodes.size() != static_cast<size_t>(r.links) + 1) fuzz::Fail("links lost", nodes_text);
  AreaConfig areas;
  const std::string& areas_text = TextOf(r, "areas.cfg");
  // The scratch folder lasts for the whole process, so a cache left there by an earlier input
  // could otherwise be read in place of this text.
  fuzz::Remove("areas.bin");
  if (!LoadAreas(fuzz::PutFile("areas.cfg", areas_text), settings, &areas, &err)) {
    fuzz::Fail("imported areas refused", areas_text, err.message);
  }
  if (areas.Areas.Count() != r.echoes) fuzz::Fail("echoes lost", areas_text);
  for (const FileEcho& e : areas.Areas) {
    for (const std::vector<FtnAddress>* list : {&e.Uplinks, &e.Downlinks}) {
      for (const FtnAddress& a : *list) {
        if (nodes.Find(a) == nullptr)
          fuzz::Fail("an echo names an undefined link", e.Tag, a.Text());
      }
    }
  }
  std::vector<ArchiverDef> defs;
  const std::string& compress = TextOf(r, "compress.cfg");
  // The count is compared only after a successful load; either failure is reported the same way.
  if (!LoadArchivers(fuzz::PutFile("compress.cfg", compress), &defs) ||
      defs.size() != static_cast<size_t>(r.archivers)) {
    fuzz::Fail("archivers lost", compress);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FcTree tree;
  FcError err;
  // A refusal at any of the three stages is a valid outcome and ends the run quietly. Only a
  // mapping that succeeded has to read back.
  if (!ReadFidoconfig(fuzz::PutFile("config", fuzz::Bytes(data, size)), &tree, &err)) return 0;
  Fidoconfig cfg;
  if (!ParseFidoconfig(tree, &cfg, &err)) return 0;
  ImportResult result;
  // The call to front() relies on a successful read having left at least one name in tree.files.
  if (!MapFidoconfig(cfg, tree.files.front(), fuzz::ScratchDir() + "node/", &result, &err)) {
    return 0;
  }
  CheckReadsBack(result);
  return 0;
}
