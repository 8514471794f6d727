// The steps of the check of a node (app/check.h), each over what the
// readers gave, each adding its findings.
#ifndef CORVEL_APP_CHECK_STEPS_H_
#define CORVEL_APP_CHECK_STEPS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/archivers.h"
#include "config/areas.h"
#include "config/nodes.h"
#include "config/settings.h"
#include "core/findings.h"

namespace corvel {

// What the readers gave for one node.
struct NodeUnderCheck {
  Settings settings;
  std::vector<ConfigLine> config_lines;
  NodeTable nodes;
  std::vector<NodeBlock> node_blocks;
  bool nodes_read = false;
  // What the echoes' checks leave for the others (the blocks are not kept).
  bool areas_read = false;
  bool echo_announces = false;    // an echo has +A
  std::set<uint16_t> link_zones;  // the zones of the echoes' links
  std::vector<ArchiverDef> archivers;
  std::vector<ArchiverLines> archiver_lines;
  bool archivers_read = false;

  // Whether each program the archivers run was found along PATH.
  mutable std::map<std::string, bool> programs_found;

  // The last keyword line of the main configuration outside the groups, or
  // nullptr.
  const ConfigLine* LastLine(const std::string& keyword) const;
  // The file and line a whole-configuration finding names: the main file's
  // first line.
  const std::string& main_file() const { return settings.ConfigPath; }
};

// " (relative to the current directory <dir>)" for a relative path, else "".
std::string RelativeTo(const std::string& path);

// Directories and files of the main configuration: kind, and write access
// where the program writes; who may read nodes.cfg and areas.cfg.
void CheckPaths(const NodeUnderCheck& n, Findings* f);
// Node definitions: duplicates, passwords, packing, boxes.
void CheckNodeDefinitions(const NodeUnderCheck& n, Findings* f);
// File echoes and groups: duplicates, links without definitions, echoes
// without links, shared directories. Block takes each block as the reader
// gives it; Finish reports what needs them all.
class EchoCheck {
 public:
  EchoCheck(NodeUnderCheck* n, Findings* f);
  ~EchoCheck();
  void Block(const AreaBlock& b);
  void Finish();

 private:
  struct State;
  NodeUnderCheck* n_;
  Findings* f_;
  std::unique_ptr<State> state_;
};
// Archiver programs along PATH.
void CheckArchivers(const NodeUnderCheck& n, Findings* f);
// The kill file's masks.
void CheckKillFile(const NodeUnderCheck& n, Findings* f);
// Every template of TemplateDir.
void CheckTemplates(const NodeUnderCheck& n, Findings* f);
// binkd's configuration against ours.
void CheckBinkd(const NodeUnderCheck& n, const std::string& binkd_path, Findings* f);

}  // namespace corvel

#endif  // CORVEL_APP_CHECK_STEPS_H_
