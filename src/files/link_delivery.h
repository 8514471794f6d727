// What the toss and the hatch share when a file goes to the links of an
// echo: node definitions made for new downlinks, the files a Replaces mask
// removes from the base, the sending address of a link's TIC, and handing
// one file with its TIC to one link.
#ifndef CORVEL_FILES_LINK_DELIVERY_H_
#define CORVEL_FILES_LINK_DELIVERY_H_

#include <string>

#include "config/areas.h"
#include "config/nodes.h"
#include "files/send_cache.h"
#include "ftn/tic.h"
#include "store/run_context.h"

namespace corvel {

struct Settings;

// The node definition of address; a missing one is made from DEFAULT (and
// the table marked changed).
NodeDef* NodeForLink(NodeTable& nodes, const FtnAddress& address);

// True for an AKA that names no address (empty or 0:0/0.0).
bool IsNoAddress(const std::string& aka);

// Deletes the files of dir that the Replaces mask names (read-only ones
// too), except the file just stored (which may have kept the case of the
// older file it replaced) and the list and description files.
void DeleteReplaced(const std::string& dir, const std::string& mask, const std::string& stored,
                    const Settings& s);

// The From address of a TIC for the link at address: the echo's AKA, else
// our address for the link; the node's own AKA wins over both.
std::string TicFromFor(const Settings& s, const FileEcho& echo, const NodeDef& node,
                       const FtnAddress& address);

// Hands source and its TIC to one link: a copy into its personal or T-Mail
// box when it has one, then the TIC (and, for a Binkley-style link, the flow
// file lines). A busy or failing link gets the file delayed; a failure other
// than a busy link is logged through ctx.log. False when the
// link got neither its TIC nor a delayed one.
bool DeliverToLink(RunContext& ctx, TicRecord* tic, NodeDef* node, const FileEcho& echo,
                   const std::string& source, const std::string& short_name,
                   const std::string& long_name);
// As above, with what the links of the file share (the same settings).
bool DeliverToLink(RunContext& ctx, TicRecord* tic, NodeDef* node, const FileEcho& echo,
                   const std::string& source, const std::string& short_name,
                   const std::string& long_name, SendCache& shared);

}  // namespace corvel

#endif  // CORVEL_FILES_LINK_DELIVERY_H_
