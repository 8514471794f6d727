// Delivery policy of a link and a file echo: its personal box, the flavour
// and the kind of outbound its files go to.
#ifndef CORVEL_CONFIG_DELIVERY_H_
#define CORVEL_CONFIG_DELIVERY_H_

#include <string>

#include "config/areas.h"
#include "config/nodes.h"

namespace corvel {

enum class BoxKind { kBinkley, kTMail };

// The node's personal box, expanded, with exactly one trailing '/'; "" when
// the node has none. A personal box takes every file for the node, whatever
// the flavour and destination flags say.
std::string PersonalBoxDir(const NodeDef& node);

// Flavour letter (H, N, D, C, I): the node's flags first, then the echo's,
// each in the order +H +N +D +C +I; "H" when neither sets one.
char FlavourOf(const NodeDef& node, const FileEcho& echo);
// +B before +T, the node's flags first, then the echo's; Binkley by default.
BoxKind BoxKindOf(const NodeDef& node, const FileEcho& echo);

// Whether a link gets files under their long names (+J), and whether an
// echo keeps them in its file base: -J says no, +J yes, otherwise the global
// LONGFILENAMES switch (long_default) decides.
bool NodeTakesLongNames(const NodeDef& node, bool long_default);
bool EchoKeepsLongNames(const FileEcho& echo, bool long_default);

}  // namespace corvel

#endif  // CORVEL_CONFIG_DELIVERY_H_
