// The check of a node: binkd's configuration against ours. binkd must read
// every zone directory we queue in, its inbound must be one we toss, and its
// session passwords should be the links' passwords (never printed).
#include <map>
#include <set>
#include <string>

#include "app/check_steps.h"
#include "config/binkd_conf.h"
#include "core/strutil.h"
#include "ftn/outbound.h"
#include "platform/host.h"

namespace corvel {

namespace {

// Whether two paths name one directory: the same file when both are there,
// else the same absolute text.
bool SamePlace(const std::string& a, const std::string& b) {
  DirEntry ea, eb;
  if (StatPath(a, &ea) && StatPath(b, &eb)) return ea.dev == eb.dev && ea.ino == eb.ino;
  return StripTrailingSlash(NormalizePath(AbsolutePathOf(a))) ==
         StripTrailingSlash(NormalizePath(AbsolutePathOf(b)));
}

// The zones of every link we may queue for: the node definitions, the echoes'
// links and the groups'.
std::set<uint16_t> QueuedZones(const NodeUnderCheck& n) {
  std::set<uint16_t> zones;
  for (const NodeDef& d : n.nodes) {
    if (d.Address != "DEFAULT") zones.insert(ZoneOf(d.Address));
  }
  zones.insert(n.link_zones.begin(), n.link_zones.end());
  for (const GroupDef& g : n.settings.Groups) {
    for (const FtnAddress& a : g.Uplinks) zones.insert(a.zone);
    for (const FtnAddress& a : g.Downlinks) zones.insert(a.zone);
  }
  zones.erase(0);
  return zones;
}

void CheckOutbound(const NodeUnderCheck& n, const BinkdConfig& c, const std::string& path,
                   Findings* f) {
  const Settings& s = n.settings;
  if (s.Outbound.empty()) return;
  const OutboundLayout layout = OutboundLayoutOf(s);
  for (uint16_t zone : QueuedZones(n)) {
    const std::string ours = AddTrailingSlash(s.Outbound) + ZoneOutboundDir(layout, zone);
    const BinkdDomain* d = BinkdDomainOfZone(c, zone);
    if (d == nullptr) {
      f->Error(path, 1,
               "binkd has no domain line, so it reads no outbound: zone " + IntToStr(zone) +
                   " is queued in " + AbsolutePathOf(ours));
      continue;
    }
    const std::string theirs = BinkdZoneOutbound(c, zone);
    if (SamePlace(ours, theirs)) continue;
    f->Error(d->at.file, d->at.line,
             "binkd reads zone " + IntToStr(zone) + " from " + theirs + " (domain " + d->name +
                 "), but it is queued in " + AbsolutePathOf(ours) +
                 " (Outbound, Domain and DefaultDomain of " + n.main_file() + ")");
  }
}

bool IsOurInbound(const NodeUnderCheck& n, const std::string& dir) {
  for (const std::string& in : n.settings.Inbound) {
    if (SamePlace(in, dir)) return true;
  }
  return false;
}

void CheckInbound(const NodeUnderCheck& n, const BinkdConfig& c, Findings* f) {
  if (!c.inbound.empty() && !IsOurInbound(n, c.inbound)) {
    f->Error(c.inbound_at.file, c.inbound_at.line,
             "binkd's inbound " + c.inbound + " is none of the Inbound directories of " +
                 n.main_file() + ": the files it receives are never tossed");
  }
  for (const BinkdNode& node : c.nodes) {
    if (!node.inbox.empty() && !IsOurInbound(n, node.inbox)) {
      f->Warning(node.at.file, node.at.line,
                 "the inbox " + node.inbox + " of binkd's node " + node.address +
                     " is none of the Inbound directories of " + n.main_file() +
                     ": the files it receives are never tossed");
    }
  }
}

// The address of a binkd node line: a partial one takes the missing parts
// from binkd's first address, as binkd does. False when it cannot be read.
bool NodeAddress(const BinkdConfig& c, const std::string& text, FtnAddress* out) {
  const std::string bare = text.substr(0, text.find('@'));
  if (!IsFtnAddressText(bare, false)) return false;
  const std::string base = c.addresses.empty() ? bare : c.addresses.front().address.Text();
  *out = FtnAddress::Parse(CompleteAddress(base, bare));
  return out->zone != 0;
}

void CheckPasswords(const NodeUnderCheck& n, const BinkdConfig& c, Findings* f) {
  if (!n.nodes_read) return;
  // binkd takes a node line's password over that of a passwords file.
  std::map<FtnAddress, const BinkdNode*> chosen;
  for (const BinkdNode& node : c.nodes) {
    FtnAddress a;
    if (!NodeAddress(c, node.address, &a)) {
      f->Warning(node.at.file, node.at.line,
                 "binkd's node address " + node.address + " cannot be read");
      continue;
    }
    auto [it, is_new] = chosen.try_emplace(a, &node);
    const BinkdNode* had = it->second;
    const bool replaces =
        !node.password.empty() && (!node.from_passwords_file || had->from_passwords_file);
    if (!is_new && replaces) it->second = &node;
  }
  for (const auto& [address, node] : chosen) {
    const NodeDef* d = n.nodes.Find(address);
    if (d == nullptr) continue;
    const std::string ours = UpperCase(ExpandEnvVars(d->Password));
    const std::string theirs = UpperCase(node->password);
    if (ours == theirs) continue;
    const std::string link = "link " + address.Text();
    std::string text;
    if (theirs.empty()) {
      text = "binkd has no session password for " + link + ", which has a Password in " +
             n.settings.NodesFile;
    } else if (ours.empty()) {
      text = "binkd has a session password for " + link + ", which has no Password in " +
             n.settings.NodesFile;
    } else {
      text = "the session password of " + link + " in binkd differs from its Password in " +
             n.settings.NodesFile;
    }
    f->Warning(node->at.file, node->at.line, text);
  }
}

}  // namespace

void CheckBinkd(const NodeUnderCheck& n, const std::string& binkd_path, Findings* f) {
  BinkdConfig c;
  if (!ReadBinkdConfig(binkd_path, &c, f)) return;
  CheckOutbound(n, c, binkd_path, f);
  CheckInbound(n, c, f);
  CheckPasswords(n, c, f);
}

}  // namespace corvel
