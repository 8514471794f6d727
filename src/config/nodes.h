// Node definitions: the links of the system, their reader and writer.
#ifndef CORVEL_CONFIG_NODES_H_
#define CORVEL_CONFIG_NODES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/findings.h"
#include "core/log.h"
#include "ftn/address.h"

namespace corvel {

struct Settings;

// Node flags (bit values of NodeDef::Flags).
constexpr uint32_t kNodeHold = 1u << 0;           // +H
constexpr uint32_t kNodeNormal = 1u << 1;         // +N
constexpr uint32_t kNodeDirect = 1u << 2;         // +D
constexpr uint32_t kNodeCrash = 1u << 3;          // +C
constexpr uint32_t kNodeImmediate = 1u << 4;      // +I
constexpr uint32_t kNodeBinkley = 1u << 5;        // +B
constexpr uint32_t kNodeLongBinkley = 1u << 6;    // +K (refused by the reader)
constexpr uint32_t kNodeTMail = 1u << 7;          // +T
constexpr uint32_t kNodeHpfsBoxes = 1u << 8;      // +F (refused by the reader)
constexpr uint32_t kNodeAutoCreate = 1u << 9;     // +A
constexpr uint32_t kNodeRescan = 1u << 10;        // +R
constexpr uint32_t kNodeResend = 1u << 11;        // +S
constexpr uint32_t kNodeUplink = 1u << 12;        // +Q
constexpr uint32_t kNodeNoArealist = 1u << 13;    // +U
constexpr uint32_t kNodeNoForward = 1u << 14;     // -G
constexpr uint32_t kNodeNoCrc = 1u << 15;         // -E
constexpr uint32_t kNodeNotify = 1u << 16;        // +O
constexpr uint32_t kNodeNoNotify = 1u << 17;      // -O
constexpr uint32_t kNodeHelp = 1u << 18;          // +L
constexpr uint32_t kNodeNoHelp = 1u << 19;        // -L
constexpr uint32_t kNodePassive = 1u << 20;       // +P
constexpr uint32_t kNodeLockPassive = 1u << 21;   // -P
constexpr uint32_t kNodeTwoWay = 1u << 22;        // +W
constexpr uint32_t kNodeStrictPost = 1u << 23;    // -W
constexpr uint32_t kNodeAdvancedTic = 1u << 24;   // +V
constexpr uint32_t kNodeNoTic = 1u << 25;         // -Z
constexpr uint32_t kNodeDomainSeenBy = 1u << 26;  // +X
constexpr uint32_t kNodeLongNames = 1u << 27;     // +J
constexpr uint32_t kNodeAutoUplink = 1u << 28;    // +M
constexpr uint32_t kNodeShortNames = 1u << 29;    // -J: never long names (LONGFILENAMES)

// PackType values.
constexpr uint16_t kPackNone = 0;
constexpr uint16_t kPackTic = 1;
constexpr uint16_t kPackAll = 2;

// One link. Text fields are kept as read (%VAR% references included); expand
// them with ExpandEnvVars at the moment of use.
struct NodeDef {
  std::string SysopName;
  std::string Address;  // canonical 4D address, or "DEFAULT"
  std::string AKA;
  std::string Groups;
  std::string Password;
  std::string MgrPassword;
  uint32_t Flags = 0;
  std::string Robot;
  std::string Arealist;
  std::string PersonalBox;  // ends with '/' when set
  char CreateGroup = 0;     // 0 = none
  uint16_t Security = 0;
  std::string Archiver;
  std::string PackExtension;
  int32_t MaxBundle = 0;  // bytes, 0 = no limit
  uint16_t PackType = kPackNone;
};

// +P counts only without -P; +O counts only without -O.
inline bool NodeIsPassive(const NodeDef& n) {
  return (n.Flags & kNodePassive) != 0 && (n.Flags & kNodeLockPassive) == 0;
}
inline bool NodeWantsNotify(const NodeDef& n) {
  return (n.Flags & kNodeNotify) != 0 && (n.Flags & kNodeNoNotify) == 0;
}

// The node table: owns its records and keeps them sorted by address (zone,
// net, node, point; "DEFAULT" counts as 0:0/0.0). Pointers to records stay
// valid until the table is cleared.
class NodeTable {
 public:
  class Iterator {
   public:
    explicit Iterator(std::vector<std::unique_ptr<NodeDef>>::const_iterator it) : it_(it) {}
    NodeDef& operator*() const { return **it_; }
    NodeDef* operator->() const { return it_->get(); }
    Iterator& operator++() {
      ++it_;
      return *this;
    }
    bool operator==(const Iterator& o) const { return it_ == o.it_; }
    bool operator!=(const Iterator& o) const { return it_ != o.it_; }

   private:
    std::vector<std::unique_ptr<NodeDef>>::const_iterator it_;
  };

  Iterator begin() const { return Iterator(items_.begin()); }
  Iterator end() const { return Iterator(items_.end()); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  NodeDef& at(size_t i) const { return *items_[i]; }

  // Puts the record at its sorted place (after records of the same address)
  // and returns it. Does not set Changed.
  NodeDef* Insert(NodeDef def);
  // The record whose expanded Address equals address exactly, or nullptr.
  NodeDef* Find(const std::string& address) const;
  // The same for the canonical text of address, without reading any text.
  NodeDef* Find(const FtnAddress& address) const;
  void Clear();

  // Set by every change of a record or an insert; only then is the file saved.
  bool Changed = false;

 private:
  std::vector<std::unique_ptr<NodeDef>> items_;
  struct Key {
    FtnAddress addr;
    bool canonical;  // Address is addr's canonical text
    auto operator<=>(const Key& o) const { return addr <=> o.addr; }
    bool operator==(const Key& o) const { return addr == o.addr; }
  };
  std::vector<Key> keys_;  // the parsed address of each item, same order
};

// Reads the node definitions file into *nodes (cleared first; Changed false).
// An #INCLUDE line reads main configuration lines into *settings, whose
// addresses and OUTBOUND the definitions are checked against.
// On a stop, *err describes the report (kNode for definition errors, kLines
// for a missing file or a missing DEFAULT definition) and the run ends with
// exit code 1.
// Text after a "Complete." line is not read; a warning names its first line
// (logged through log).
bool LoadNodes(const std::string& path, Settings* settings, NodeTable* nodes, ConfigError* err,
               const Logger& log = Logger());
// Where one block of the node definitions file stands, for the check of a
// node: its NodeDef and EndNodeDef lines (1-based; the last line of the file
// for a block left open), what it reads as and the line of each keyword.
struct NodeBlock {
  int first_line = 0;
  int last_line = 0;
  NodeDef rec;
  bool duplicate = false;  // an address defined before: the block is not loaded
  bool refused = false;    // its NodeDef names no FTN address: not loaded
  std::vector<std::pair<std::string, int>> keywords;  // upper case, without ':'
  // The line of the last line of keyword in the block, 0 when there is none.
  int LineOf(const std::string& keyword) const;
};
// Reads the node definitions file as LoadNodes does, for the check of a
// node: nothing is created or logged and the reading goes on after an error.
// Every error and warning goes to *findings with its file and line; *blocks
// gets every block in file order. False when path cannot be read.
bool CheckNodes(const std::string& path, const Settings& settings, NodeTable* nodes,
                std::vector<NodeBlock>* blocks, Findings* findings);

// Writes nodes to path when Changed is set (through a temporary file beside
// it, renamed over the old one) and clears Changed. Lines outside the blocks
// and the blocks of unchanged records stay as they were (the old text is
// read again with settings); a changed record's block is written in the
// layout in its place, new records go before "Complete." (or at the end). A
// failure is logged through log and the old file stays; returns false then.
bool SaveNodes(const Settings& settings, NodeTable& nodes, const std::string& path,
               const Logger& log = Logger());

// The block of n as the writer lays it out ("NodeDef" to "EndNodeDef", then
// a ";" line), its lines ended by eol.
std::string NodeDefText(const NodeDef& n, const char* eol);

// A copy of tmpl with the given address; its personal box directory is made.
// The caller inserts it and sets Changed.
NodeDef CopyNode(const NodeDef& tmpl, const std::string& address);

uint32_t ParseNodeFlags(const std::string& text);
std::string FormatNodeFlags(uint32_t flags);

}  // namespace corvel

#endif  // CORVEL_CONFIG_NODES_H_
