#include "files/delayed.h"

#include <string>
#include <vector>

#include "config/areas.h"
#include "config/delivery.h"
#include "config/nodes.h"
#include "config/settings.h"
#include "core/fileops.h"
#include "core/log.h"
#include "core/strutil.h"
#include "files/deliver.h"
#include "ftn/address.h"
#include "ftn/outbound.h"
#include "ftn/tic.h"
#include "platform/host.h"

namespace corvel {

namespace {

// The node definition for address; one made from DEFAULT (or blank) when
// there is none, kept in the node table for the rest of the run.
const NodeDef* NodeFor(NodeTable& nodes, const FtnAddress& address) {
  if (NodeDef* node = nodes.Find(address)) return node;
  const NodeDef* tmpl = nodes.Find("DEFAULT");
  return nodes.Insert(CopyNode(tmpl != nullptr ? *tmpl : NodeDef(), address.Text()));
}

}  // namespace

void RetossDelayed(RunContext& ctx) {
  const Settings& s = ctx.settings();
  const Logger& log = ctx.log;
  WriteLog("DEBUG: ", "RetossDelayed( )", 3, false);
  log.Info("", 2);
  log.Info("Searching for delayed files...", 2);

  const std::string dir = s.DelayedPath.empty() ? std::string() : AddTrailingSlash(s.DelayedPath);
  if (dir.empty()) return;
  for (const std::string& name : FindFiles(dir + "*" + s.TicExtension)) {
    if (StopRequested() != 0) break;  // a stop request ends the run between links
    const std::string path = dir + name;
    TicRecord tic;
    if (!ReadTic(path, &tic)) continue;
    const NodeDef* node = NodeFor(ctx.tables.nodes, tic.ToAddress);
    tic.UseLdesc = (node->Flags & kNodeAdvancedTic) != 0;
    if (tic.Delayed.empty()) {
      log.Error("Cannot retoss this TIC: Delayed field was not found");
      continue;
    }
    const std::string source = tic.Delayed;
    tic.Delayed.clear();
    // A link served through a box gets the file there first; the attach
    // below only places its TIC beside it.
    const FileEcho* echo = ctx.tables.areas.Areas.FindArea(tic.Area);
    if (echo != nullptr &&
        (!PersonalBoxDir(*node).empty() || BoxKindOf(*node, *echo) == BoxKind::kTMail)) {
      const std::string file = tic.File.empty() ? FileNameOf(source) : TicNamePart(tic.File);
      std::string used;
      const int placed = PlaceFileInFilebox(ctx, source, file, file, node, echo, &used);
      if (placed == kBoxBusy) continue;
      if (placed != kBoxDone) {
        log.Error("Cannot resend file " + name + ", " + FileError{placed}.Text());
        continue;
      }
      // A newer file of that name waits in the box: this one got a name of
      // its own there.
      if (used != file) tic.File = used;
    }
    const int code = AttachFileToNode(ctx, &tic, node, source);
    if (code == kAttachDone) {
      log.Info("Retossed " + name + " to " + ExpandEnvVars(node->Address), 1);
      RemoveFile(path);
    } else if (code != kAttachBusy) {
      log.Error("Cannot resend file " + name + ", " + FileError{code}.Text());
    }
  }
}

}  // namespace corvel
