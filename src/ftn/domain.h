// An FTN domain: its name, the name of its outbound directory and its zones,
// the first of them its main zone.
#ifndef CORVEL_FTN_DOMAIN_H_
#define CORVEL_FTN_DOMAIN_H_

#include <cstdint>
#include <string>
#include <vector>

namespace corvel {

struct DomainDef {
  std::string Name;
  std::string OutboundName;
  std::vector<uint16_t> Zones;
};

}  // namespace corvel

#endif  // CORVEL_FTN_DOMAIN_H_
