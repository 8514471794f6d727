// Subscription by robot request: linking a link to a file echo, forwarding
// a request for an unknown echo to an uplink (which creates the echo here),
// and unlinking, which releases an emptied passthrough echo at its uplinks.
#ifndef CORVEL_FMGR_SUBSCRIBE_H_
#define CORVEL_FMGR_SUBSCRIBE_H_

#include <cstdint>
#include <string>

#include "fmgr/request_context.h"

namespace corvel {

// LinkArea results.
constexpr uint16_t kLinked = 0;
constexpr uint16_t kLinkForwarded = 1;
constexpr uint16_t kLinkNotFound = 2;
constexpr uint16_t kLinkAlready = 3;
constexpr uint16_t kLinkViolation = 4;

// Links address (the requesting link) to the echo tag (upper case).
uint16_t LinkArea(RequestContext& rc, const std::string& address, const std::string& tag);

// 0 unlinked, 1 echo unknown or the link is not on it.
uint16_t UnlinkArea(RequestContext& rc, const std::string& address, const std::string& tag);

// The longest tag an echo can have: what the file lists and the statistics
// keep of it.
constexpr size_t kMaxEchoTag = 50;

// Whether a requested tag could name a file echo of ours: not empty, at
// most kMaxEchoTag characters, no blank, control code, ';', '%', path
// separator or drive colon, not made of dots only, not starting with '-'.
bool IsUsableEchoTag(const std::string& tag);

// The link's effective groups: its GROUPS, after DEFAULT's where they hold
// a "*".
std::string LinkGroups(const NodeDef& link, const NodeTable& nodes);

// Whether the link may receive the files of echo: the echo's group among
// its effective groups (groups) and its security at least the echo's
// ReceiveSecurity. The rule of subscriptions and of %RESEND.
bool MayReceive(const FileEcho& echo, const NodeDef& link, const std::string& groups);

// The origin of a robot message to uplink: with use_aka the uplink's AKA
// when it names an address, else our address for the uplink, else the main
// address; never a zero address.
std::string UplinkRequestOrigin(const Settings& s, const NodeDef& uplink, bool use_aka);

// The first line of an uplink's area list text that, upper-cased, contains
// tag; false when none does. *description: the words after the first.
bool FindInAreaList(const std::string& list_text, const std::string& tag, std::string* description);

}  // namespace corvel

#endif  // CORVEL_FMGR_SUBSCRIBE_H_
