// binkd's configuration as the check of a node compares it with ours: its
// domains (the outbound directory of each zone), addresses, inbounds and the
// session passwords of its nodes. A reader of another program's file: it
// takes what it needs and passes over every other keyword.
#ifndef CORVEL_CONFIG_BINKD_CONF_H_
#define CORVEL_CONFIG_BINKD_CONF_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/findings.h"
#include "ftn/address.h"

namespace corvel {

// A line of binkd's configuration (or of a file it includes).
struct BinkdPlace {
  std::string file;
  int line = 0;
};

struct BinkdDomain {
  std::string name;
  std::string outbound;   // the main outbound as written, without trailing separators
  uint16_t zone = 0;      // its default zone
  std::string alias_for;  // "alias-for": the domain this one names (outbound empty)
  BinkdPlace at;
};

struct BinkdAddress {
  FtnAddress address;
  std::string domain;  // as written after '@', else the one binkd gives it
  BinkdPlace at;
};

struct BinkdNode {
  std::string address;               // as written
  std::string password;              // the incoming session password; empty for none ("-")
  std::string inbox;                 // its own inbound ("ibox"), empty for none
  bool from_passwords_file = false;  // binkd takes it only without a node line's
  BinkdPlace at;
};

struct BinkdConfig {
  std::vector<BinkdDomain> domains;  // in file order
  std::vector<BinkdAddress> addresses;
  std::string inbound, inbound_nonsecure;
  BinkdPlace inbound_at, inbound_nonsecure_at;
  std::vector<BinkdNode> nodes;  // "node" lines, then the lines of "passwords" files
};

// Reads a file for ParseBinkdConfig; false when it cannot be read.
using BinkdFileReader = std::function<bool(const std::string& path, std::string* out)>;

// Parses binkd configuration text (from the file path, named in findings).
// "include" and "passwords" files are read through read (nullptr: not
// followed); depth counts the includes around this text, and at most 64 files
// are included in all. Lines that cannot be read as binkd reads them give
// warnings.
void ParseBinkdConfig(const std::string& text, const std::string& path, const BinkdFileReader& read,
                      BinkdConfig* out, Findings* findings, int depth = 0);

// Reads path and what it includes; false (with an error) when path cannot be
// read.
bool ReadBinkdConfig(const std::string& path, BinkdConfig* out, Findings* findings);

// The domain binkd gives an address of zone without a domain: the domain
// whose default zone it is, else that of our first address in that zone,
// else that of our first address, else the first domain; aliases resolved.
// nullptr when binkd has no domain.
const BinkdDomain* BinkdDomainOfZone(const BinkdConfig& c, uint16_t zone);
// The outbound directory binkd reads for zone: the domain's main outbound,
// with ".zzz" (three hex digits) for a zone other than its default one; ""
// when binkd has no domain.
std::string BinkdZoneOutbound(const BinkdConfig& c, uint16_t zone);

}  // namespace corvel

#endif  // CORVEL_CONFIG_BINKD_CONF_H_
