// Node definitions; a table saved, read and saved again reads back as the
// same text, and the reading for the check of a node finds an error exactly
// when the load stops. (The first save may differ: an empty PackExtension written by
// the writer is read as the DEFAULT one.)
#include "config/nodes.h"
#include "config/settings.h"
#include "fuzz_support.h"

using namespace corvel;

namespace {
// Saves the table to name and reads it again into nodes; the text written.
std::string SaveAndLoad(Settings* settings, NodeTable* nodes, const std::string& name) {
  const std::string path = fuzz::ScratchDir() + name;
  fuzz::Remove(name);  // else its leading comments are kept
  nodes->Changed = true;
  if (!SaveNodes(*settings, *nodes, path, Logger("", false))) fuzz::Fail("cannot save nodes");
  const std::string text = fuzz::GetFile(path);
  ConfigError err;
  if (!LoadNodes(path, settings, nodes, &err, Logger("", false))) {
    fuzz::Fail("saved nodes refused", text, err.message);
  }
  return text;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Settings settings;
  SetConfigDefaults(&settings);
  NodeTable nodes;
  ConfigError err;
  const std::string path = fuzz::PutFile("nodes.cfg", fuzz::Bytes(data, size));
  const bool loaded = LoadNodes(path, &settings, &nodes, &err, Logger("", false));
  {
    Settings plain;
    SetConfigDefaults(&plain);
    NodeTable checked;
    std::vector<NodeBlock> blocks;
    Findings findings;
    CheckNodes(path, plain, &checked, &blocks, &findings);
    if (loaded != (findings.errors() == 0)) {
      fuzz::Fail("the check and the load disagree", fuzz::Bytes(data, size),
                 loaded ? FindingLine(findings.items().front()) : err.message);
    }
  }
  if (!loaded) return 0;
  SaveAndLoad(&settings, &nodes, "first.cfg");
  const std::string second = SaveAndLoad(&settings, &nodes, "second.cfg");
  const std::string third = SaveAndLoad(&settings, &nodes, "third.cfg");
  if (third != second) fuzz::Fail("nodes do not read back as written", second, third);
  return 0;
}
