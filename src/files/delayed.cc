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

void RetossDelayed(RunContext& ctx, bool quiet) {
  const Settings& s = ctx.settings();
  WriteLog("DEBUG: ", "RetossDelayed( )", 3, false);
  WriteLog(LogPrefix(), "", 2, !quiet);
  WriteLog(LogPrefix(), "Searching for delayed files...", 2, !quiet);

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
      WriteLog(LogPrefix(), "ERROR! Cannot retoss this TIC: Delayed field was not found", 0,
               !quiet);
      continue;
    }
    const std::string source = tic.Delayed;
    tic.Delayed.clear();
    // A link served through a box gets the file there first; the attach
    // below only places its TIC beside it.
    const FileEcho* echo = ctx.tables.areas.Areas.FindArea(tic.Area);
    if (echo != nullptr &&
        (!PersonalBoxDir(*node).empty() || BoxKindOf(*node, *echo) == BoxKind::kTMail)) {
      const std::string file = FileNameOf(source);
      const int placed = PlaceFileInFilebox(ctx, source, file, file, node, echo);
      if (placed == kBoxBusy) continue;
      if (placed != kBoxDone) {
        WriteLog(LogPrefix(), "ERROR! Cannot resend file " + name + ", error " + IntToStr(placed),
                 0, !quiet);
        continue;
      }
    }
    const int code = AttachFileToNode(ctx, &tic, node, source, quiet);
    if (code == kAttachDone) {
      WriteLog(LogPrefix(), "Retossed " + name + " to " + ExpandEnvVars(node->Address), 1, !quiet);
      RemoveFile(path);
    } else if (code != kAttachBusy) {
      WriteLog(LogPrefix(), "ERROR! Cannot resend file " + name + ", error " + IntToStr(code), 0,
               !quiet);
    }
  }
}

}  // namespace corvel
