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

// The first line of an uplink's area list text that, upper-cased, contains
// tag; false when none does. *description: the words after the first.
bool FindInAreaList(const std::string& list_text, const std::string& tag, std::string* description);

}  // namespace corvel

#endif  // CORVEL_FMGR_SUBSCRIBE_H_
