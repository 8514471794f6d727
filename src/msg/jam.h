// JAM message bases (.jhr headers, .jdt texts, .jdx index, .jlr last-read):
// record encodings, posting under the base lock, and the export list.
#ifndef CORVEL_MSG_JAM_H_
#define CORVEL_MSG_JAM_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host.h"

namespace corvel {

// JAM attribute bits.
constexpr uint32_t kJamLocal = 0x00000001;
constexpr uint32_t kJamInTransit = 0x00000002;
constexpr uint32_t kJamPrivate = 0x00000004;
constexpr uint32_t kJamSent = 0x00000010;
constexpr uint32_t kJamKillSent = 0x00000020;
constexpr uint32_t kJamHold = 0x00000080;
constexpr uint32_t kJamCrash = 0x00000100;
constexpr uint32_t kJamFileRequest = 0x00001000;
constexpr uint32_t kJamFileAttached = 0x00002000;
constexpr uint32_t kJamOrphan = 0x00040000;
constexpr uint32_t kJamTypeLocal = 0x00800000;
constexpr uint32_t kJamTypeEcho = 0x01000000;
constexpr uint32_t kJamTypeNet = 0x02000000;

constexpr size_t kJamBaseHeaderSize = 1024;
constexpr size_t kJamMsgHeaderSize = 76;
constexpr size_t kJamSubfieldValueMax = 100;

// One outgoing message as the writers see it.
struct OutMessage {
  std::string from_name, to_name, subject;
  std::string orig_addr, dest_addr;
  uint32_t attribute = 0;
  int32_t date_written = 0;  // local seconds since 1970
  std::string text;          // lines end with CR
  std::string kludges;       // lines of 0x01, keyword, value, CR
};

// The header block at the start of .jhr.
struct JamBaseHeader {
  uint32_t date_created = 0;
  uint32_t mod_counter = 0;
  uint32_t active_msgs = 0;
  uint32_t password_crc = 0xFFFFFFFF;
  uint32_t base_msg_num = 1;
  std::string reserved;  // the 1000 bytes after the fields, kept as read
};

std::string EncodeJamBaseHeader(const JamBaseHeader& h);
// false when data is shorter than the block or lacks the "JAM\0" signature.
bool DecodeJamBaseHeader(const std::string& data, JamBaseHeader* h);

struct JamSubfield {
  uint16_t id = 0;
  std::string data;
};

// The subfields of m in their order: origin, destination, sender, receiver,
// subject, then one per kludge line (MSGID, REPLY, PID, FLAGS, TZUTC keep
// one value each, the last given); values cut to 100 characters.
std::vector<JamSubfield> JamSubfieldsOf(const OutMessage& m);

// The fixed fields of a message header this system writes.
struct JamMsgHeader {
  uint32_t date_written = 0;
  uint32_t msg_num = 0;
  uint32_t attribute = 0;
  uint32_t text_offset = 0;
  uint32_t text_length = 0;
};

// The 76-byte header followed by the subfields.
std::string EncodeJamMsgHeader(const JamMsgHeader& h, const std::vector<JamSubfield>& subfields);

// The index CRC of a name: lower-cased, register from FFFFFFFF, no final
// complement.
uint32_t JamNameCrc(const std::string& name);
std::string EncodeJamIndexEntry(uint32_t name_crc, uint32_t header_offset);

struct JamLockPolicy {
  int tries = 3;
  int wait_ms = 1000;  // between tries
};

// An open base. Every change happens in Post under an fcntl lock on the
// first byte of .jhr, taken before the header block is read and released
// after it was written back: the text, the message header and the index entry
// are appended at the ends of their files as they are then, so messages of
// other writers are never overwritten. A failed post cuts the files back to
// their former sizes.
class JamBase {
 public:
  enum class OpenResult { kOpened, kCreated, kDamaged, kFailed };

  JamBase() = default;
  ~JamBase() { Close(); }
  JamBase(const JamBase&) = delete;
  JamBase& operator=(const JamBase&) = delete;

  // Opens the base at path (the name without extension; existing files found
  // in any case), or creates a new one with lower-case extensions when no
  // .jhr exists. A base with a bad header block, a missing companion file or
  // a torn index is kDamaged and left untouched.
  OpenResult Open(const std::string& path, int32_t now, JamLockPolicy policy = {});
  // Appends m (kludges as subfields); *number receives its message number.
  // false (and the base unchanged) on a lock not obtained, a base found
  // damaged under the lock, or a write error.
  bool Post(const OutMessage& m, uint32_t* number);
  void Close();

  bool is_open() const { return jhr_.is_open(); }
  // What went wrong last, for traces.
  const std::string& error() const { return error_; }

 private:
  bool Lock();
  void Unlock();

  File jhr_, jdt_, jdx_;
  JamLockPolicy policy_;
  std::string error_;
};

// Whether a message the index of the base at path names carries msgid as
// its MSGID ("2:5020/1 0000012a"). false also when the base cannot be read.
bool JamBaseHasMsgId(const std::string& path, const std::string& msgid);

// Appends "<base> <number>" to dir + "echomail.jam" (found in any case,
// created when missing). false when it cannot be opened or written.
bool AppendJamExport(const std::string& dir, const std::string& base, uint32_t number);

}  // namespace corvel

#endif  // CORVEL_MSG_JAM_H_
