// FTN addresses, carried as text: canonical form zone:net/node.point.
#ifndef CORVEL_FTN_ADDRESS_H_
#define CORVEL_FTN_ADDRESS_H_

#include <cstdint>
#include <string>

namespace corvel {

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

// The four numbers, for sorting and comparing.
struct AddressParts {
  uint16_t zone = 0, net = 0, node = 0, point = 0;
  auto operator<=>(const AddressParts&) const = default;
};
AddressParts SplitAddress(const std::string& a);

}  // namespace corvel

#endif  // CORVEL_FTN_ADDRESS_H_
