/*
 * Settles delivery questions from the flag bits and box path of a node record and a file echo, the
 * first matching flag deciding. The functions keep no state and none calls another.
 */
#include "config/delivery.h"

#include "config/echoflags.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

std::string PersonalBoxDir(const NodeDef& node) {
  if (node.PersonalBox.empty()) return "";
  const std::string path = NormalizePath(ExpandEnvVars(node.PersonalBox));
  // The setting was tested before expansion; this tests the result, so a value that comes to
  // nothing but blanks also means no box.
  if (Trim(path).empty()) return "";
  return AddTrailingSlash(path);
}

char FlavourOf(const NodeDef& node, const FileEcho& echo) {
  static const struct {
    uint32_t node_flag, echo_flag;
    char letter;
  } kFlavours[] = {{kNodeHold, kEchoHold, 'H'},
                   {kNodeNormal, kEchoNormal, 'N'},
                   {kNodeDirect, kEchoDirect, 'D'},
                   {kNodeCrash, kEchoCrash, 'C'},
                   {kNodeImmediate, kEchoImmediate, 'I'}};
  for (const auto& f : kFlavours) {
    if ((node.Flags & f.node_flag) != 0) return f.letter;
  }
  // Reached only when the node sets none of the five. One merged loop would let an echo's +H beat
  // a node's +C; with two passes that pair gives 'C'.
  for (const auto& f : kFlavours) {
    if ((echo.Flags & f.echo_flag) != 0) return f.letter;
  }
  return 'H';
}

BoxKind BoxKindOf(const NodeDef& node, const FileEcho& echo) {
  if ((node.Flags & kNodeBinkley) != 0) return BoxKind::kBinkley;
  if ((node.Flags & kNodeTMail) != 0) return BoxKind::kTMail;
  if ((echo.Flags & kEchoBinkley) != 0) return BoxKind::kBinkley;
  if ((echo.Flags & kEchoTMailBoxes) != 0) return BoxKind::kTMail;
  return BoxKind::kBinkley;
}

bool NodeTakesLongNames(const NodeDef& node, bool long_default) {
  // Tested first, so -J beats both +J and the global default.
  if ((node.Flags & kNodeShortNames) != 0) return false;
  return (node.Flags & kNodeLongNames) != 0 || long_default;
}

bool EchoKeepsLongNames(const FileEcho& echo, bool long_default) {
  if ((echo.Flags & kEchoShortNames) != 0) return false;
  return (echo.Flags & kEchoLongNames) != 0 || long_default;
}

}  // namespace corvel
