// FTN addresses: the four-number value and the text forms at the file and log
// boundaries (canonical form zone:net/node.point).
#ifndef CORVEL_FTN_ADDRESS_H_
#define CORVEL_FTN_ADDRESS_H_

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvel {

// An address read once into its numbers; ordered by zone, net, node, point.
struct FtnAddress {
  uint16_t zone = 0, net = 0, node = 0, point = 0;

  // Any text reads: a part that is no number (or is missing) is 0, leading
  // blanks are skipped, a larger number keeps its low 16 bits and a trailing
  // "@domain" is ignored.
  static FtnAddress Parse(std::string_view text);
  // "z:n/f.p", the point always written.
  std::string Text() const;
  // "z:n/f".
  std::string Text3D() const;
  // 0:0/0.0, the address that names nothing.
  bool IsZero() const { return zone == 0 && net == 0 && node == 0 && point == 0; }

  auto operator<=>(const FtnAddress&) const = default;
};

uint16_t ZoneOf(const std::string& a);
uint16_t NetOf(const std::string& a);
uint16_t NodeOf(const std::string& a);
uint16_t PointOf(const std::string& a);
std::string FormatAddress(uint16_t zone, uint16_t net, uint16_t node, uint16_t point);
std::string Format3D(const std::string& a);
std::string NormalizeAddress(const std::string& a);
std::string CompleteAddress(const std::string& base, const std::string& partial);
// Each canonical address followed by one blank.
std::string ExpandAddressList(const std::string& list);
bool AddressMatches(const std::string& mask, const std::string& a);

// Whether text is an FTN address as the definition files write one: decimal
// parts of at most 65535 (a zone from 1), an optional "@domain" at the end.
// whole: zone:net/node with an optional .point. Otherwise also the forms that
// are completed against another address: net/node, node and .point, each
// with an optional .point (a zone written needs its net and node).
bool IsFtnAddressText(std::string_view text, bool whole);
// IsFtnAddressText and the reading of the text in one pass: *out (when
// given) gets the parts written (the others 0) and *node_zero whether the
// node was written as "0" (which completing keeps).
bool ReadAddressWord(std::string_view text, bool whole, FtnAddress* out, bool* node_zero);
// CompleteAddress on read parts: a zone, net or node of 0 comes from base,
// except a node written as "0"; the point is never taken from base.
FtnAddress CompletedAddress(const FtnAddress& base, const FtnAddress& partial, bool node_zero);
// "<text> is not an FTN address", the definition error of such a text.
std::string NotAnAddressMessage(const std::string& text);

}  // namespace corvel

#endif  // CORVEL_FTN_ADDRESS_H_
