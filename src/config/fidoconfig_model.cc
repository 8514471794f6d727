/*
 * Turns the statements of a tree into one Fidoconfig and answers who may receive from an area or
 * send into it. ParseFidoconfig empties its outputs, hands the statements in reading order to a
 * single FcParser that works on cfg directly, and then calls its Finish. The access checks look up
 * a link by its index in that result, to hold its final access against the one frozen at the area
 * line.
 */
#include "config/fidoconfig_model.h"

#include <algorithm>
#include <utility>

#include "config/fidoconfig_parts.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

namespace {

bool Contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool GroupOpen(const Fidoconfig& cfg, const std::string& group, const FcAccess& a) {
  return group.empty() || Contains(a.access_groups, group) || Contains(cfg.public_groups, group);
}

// Export and Import count for the areas of the link's OptGrp groups only.
bool Applies(const FcAccess& a, const std::string& group) {
  return a.opt_groups.empty() || Contains(a.opt_groups, group);
}

}  // namespace

int FindFcLink(const Fidoconfig& cfg, const FtnAddress& address) {
  for (size_t i = 0; i < cfg.links.size(); ++i) {
    if (cfg.links[i].aka && *cfg.links[i].aka == address) return static_cast<int>(i);
  }
  return -1;
}

std::string FcShortAddress(const FtnAddress& a) { return a.point == 0 ? a.Text3D() : a.Text(); }

bool FcMayReceive(const Fidoconfig& cfg, const FcArea& area, const FcAreaLink& l) {
  const FcAccess& now = cfg.links[l.link].access;
  // Both states must pass: Export turned off after the area line still shuts the link out, and
  // turning it on later does not let it in.
  for (const FcAccess* a : {&l.frozen, &now}) {
    if (!GroupOpen(cfg, area.group, *a)) return false;
    if (!a->export_on && Applies(*a, area.group)) return false;
  }
  // Only the frozen level is compared: 10 at the area line passes -lr 10, whatever Level says
  // later.
  return !area.no_export && !l.write_only && l.frozen.level >= area.read_level;
}

bool FcMaySend(const Fidoconfig& cfg, const FcArea& area, const FcAreaLink& l) {
  const FcAccess& now = cfg.links[l.link].access;
  for (const FcAccess* a : {&l.frozen, &now}) {
    if (!GroupOpen(cfg, area.group, *a)) return false;
    if (!a->import_on && Applies(*a, area.group)) return false;
  }
  return !l.read_only && l.frozen.level >= area.write_level;
}

bool ParseFidoconfig(const FcTree& tree, Fidoconfig* cfg, FcError* err) {
  *cfg = Fidoconfig{};
  *err = FcError{};
  FcParser parser(cfg, err);
  for (const FcStatement& s : tree.statements) {
    if (!parser.Statement(s)) return false;
  }
  if (!parser.Finish()) return false;
  // The notes of the reader and of the statements in reading order.
  std::vector<FcNote> all = tree.notes;
  all.insert(all.end(), cfg->notes.begin(), cfg->notes.end());
  // The sort has to be stable so that several notes of one statement keep their order, the
  // reader's first.
  std::stable_sort(all.begin(), all.end(),
                   [](const FcNote& a, const FcNote& b) { return a.at.order < b.at.order; });
  cfg->notes = std::move(all);
  return true;
}

}  // namespace corvel
