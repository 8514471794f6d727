/*
 * Hands one echo file and its TIC to one link, and supplies what the callers need around that: a
 * node definition, the From address and the removal of replaced files. DeliverToLink tries the
 * link's filebox first, then attaches the TIC, and falls back to DelayFile when either step
 * returns a positive code. The TicRecord and the SendCache outlast a single link, so a change made
 * to the TIC for one link is undone before returning.
 */
#include "files/link_delivery.h"

#include <string>
#include <vector>

#include "config/delivery.h"
#include "config/settings.h"
#include "core/log.h"
#include "core/strutil.h"
#include "files/deliver.h"
#include "ftn/address.h"
#include "platform/host.h"

namespace corvel {

namespace {

constexpr char kDebugPrefix[] = "DEBUG: ";

// The list and description files of an echo directory are never replaced.
bool IsListFile(const std::string& name, const Settings& s) {
  const std::string n = UpperCase(name);
  // A setting left empty protects no file.
  return (!s.FileList.empty() && n == UpperCase(s.FileList)) ||
         (!s.DirDescName.empty() && n == UpperCase(s.DirDescName));
}

}  // namespace

NodeDef* NodeForLink(NodeTable& nodes, const FtnAddress& address) {
  if (NodeDef* node = nodes.Find(address)) return node;
  const NodeDef* tmpl = nodes.Find("DEFAULT");
  // Without a DEFAULT node the new entry starts from a blank NodeDef.
  NodeDef* node = nodes.Insert(CopyNode(tmpl != nullptr ? *tmpl : NodeDef(), address.Text()));
  nodes.Changed = true;
  return node;
}

bool IsNoAddress(const std::string& aka) {
  return Trim(aka).empty() || NormalizeAddress(aka) == "0:0/0.0";
}

void DeleteReplaced(const std::string& dir, const std::string& mask, const std::string& stored,
                    const Settings& s) {
  std::vector<DirEntry> entries;
  // A directory that cannot be listed is passed over silently, with nothing deleted.
  if (ListDir(dir, &entries) != 0) return;
  const std::string kept = UpperCase(stored);
  for (const DirEntry& e : entries) {
    // Comparing in upper case keeps the new file whatever its case: stored "New.zip" also shields
    // an entry "NEW.ZIP". Names starting with a dot are left alone too.
    if (e.is_dir || e.name[0] == '.' || UpperCase(e.name) == kept || IsListFile(e.name, s))
      continue;
    if (!WildMatch(e.name, mask, false)) continue;
    if (e.read_only) SetReadOnly(dir + e.name, false);
    CurrentEnv()->RemoveFile(dir + e.name);
  }
}

std::string TicFromFor(const Settings& s, const FileEcho& echo, const NodeDef& node,
                       const FtnAddress& address) {
  // An AKA that names no address (empty or 0:0/0.0) does not count.
  if (!node.AKA.empty()) {
    const FtnAddress node_aka = FtnAddress::Parse(ExpandEnvVars(node.AKA));
    // A zero address falls through to the echo's AKA, just as an empty one does.
    if (!node_aka.IsZero()) return node_aka.Text();
  }
  const FtnAddress echo_aka = FtnAddress::Parse(AreaAka(echo));
  if (!echo_aka.IsZero()) return echo_aka.Text();
  return OurAddressFor(s, address);
}

bool DeliverToLink(RunContext& ctx, TicRecord* tic, NodeDef* node, const FileEcho& echo,
                   const std::string& source, const std::string& short_name,
                   const std::string& long_name) {
  SendCache shared(ctx.settings());
  return DeliverToLink(ctx, tic, node, echo, source, short_name, long_name, shared);
}

bool DeliverToLink(RunContext& ctx, TicRecord* tic, NodeDef* node, const FileEcho& echo,
                   const std::string& source, const std::string& short_name,
                   const std::string& long_name, SendCache& shared) {
  const std::string& address = tic->To;
  std::string placed;
  if ((!node->PersonalBox.empty() && !PersonalBoxDir(*node).empty()) ||
      BoxKindOf(*node, echo) == BoxKind::kTMail) {
    const int r =
        PlaceFileInFilebox(ctx, source, short_name, long_name, node, &echo, shared, &placed);
    // Codes of zero or below go on to the attach step below.
    if (r > 0) {
      if (r != kBoxBusy) ctx.log.Error("Cannot send file " + source + " to " + address);
      WriteLog(kDebugPrefix, "PlaceFileInFilebox( ) returned: " + IntToStr(r), 3, false);
      // Delayed once: attaching now as well would send the file twice.
      return DelayFile(ctx, source, short_name, long_name, tic, node) == DelayResult::kDone;
    }
  }
  // A box that held another file of that name gave the copy a name of its
  // own, which this link's TIC gives.
  const std::string file = tic->File;
  const bool renamed = !placed.empty() && placed != TicNamePart(file);
  // The cached TIC text was built with the old name, so it must be marked changed here and again
  // after the name is put back.
  if (renamed) {
    tic->File = placed;
    shared.tic_text.Changed();
  }
  const int r = AttachFileToNode(ctx, tic, node, source, shared);
  // Restored before the result is looked at, so DelayFile and the next link see the original name.
  if (renamed) {
    tic->File = file;
    shared.tic_text.Changed();
  }
  if (r > 0) {
    if (r != kAttachBusy) ctx.log.Error("Cannot send file " + source + " to " + address);
    // A delayed file counts as delivered; only a failed delay gives false.
    return DelayFile(ctx, source, short_name, long_name, tic, node) == DelayResult::kDone;
  }
  return true;
}

}  // namespace corvel
