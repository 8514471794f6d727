// *.MSG files (one message per file: a 190-byte header, the text and one 0
// byte) and the netmail poster PostNetmail.
#ifndef CORVEL_MSG_MSGFILE_H_
#define CORVEL_MSG_MSGFILE_H_

#include <cstdint>
#include <functional>
#include <string>

#include "store/run_context.h"

namespace corvel {

// The folder forms; the values are those of NetmailType (0 Opus, 1 FTS).
enum class MsgFolderType : uint8_t { kOpus = 0, kFts = 1 };

// FTS-1 attribute bits of *.MSG files and packed messages.
constexpr uint16_t kMsgPrivate = 0x0001;
constexpr uint16_t kMsgCrash = 0x0002;
constexpr uint16_t kMsgReceived = 0x0004;
constexpr uint16_t kMsgSent = 0x0008;
constexpr uint16_t kMsgFileAttached = 0x0010;
constexpr uint16_t kMsgInTransit = 0x0020;
constexpr uint16_t kMsgOrphan = 0x0040;
constexpr uint16_t kMsgKillSent = 0x0080;
constexpr uint16_t kMsgLocal = 0x0100;
constexpr uint16_t kMsgHold = 0x0200;
constexpr uint16_t kMsgFileRequest = 0x0800;

constexpr size_t kMsgHeaderSize = 190;

// The header of a *.MSG file. Bytes 176-183 hold either the FTS-1 zone and
// point words or the two Opus DOS date-times (date word first); decoding
// fills both views from the same bytes, encoding writes the one of the type.
struct MsgHeader {
  std::string FromName;  // at most 36 characters
  std::string ToName;    // at most 36
  std::string Subject;   // at most 72
  std::string DateTime;  // message date text, at most 20
  uint16_t TimesRead = 0;
  uint16_t DestNode = 0, OrigNode = 0;
  uint16_t Cost = 0;
  uint16_t OrigNet = 0, DestNet = 0;
  uint16_t DestZone = 0, OrigZone = 0, DestPoint = 0, OrigPoint = 0;  // FTS-1
  uint32_t DateWritten = 0, DateArrived = 0;                          // Opus, packed
  uint16_t ReplyTo = 0;
  uint16_t Attribute = 0;
  uint16_t NextReply = 0;
};

// "dd Mmm yy  hh:mm:ss" of the current local time.
std::string MsgDateText();

// The header for a message made now: names and subject, the numbers of both
// addresses, the date text and (Opus) the current time as both dates.
MsgHeader MakeMsgHeader(const std::string& from_name, const std::string& to_name,
                        const std::string& subject, const std::string& orig_addr,
                        const std::string& dest_addr, uint16_t attribute);

// The 190 header bytes. Text fields are padded with 0 bytes; a value as long
// as its field has no terminating 0.
std::string EncodeMsgHeader(const MsgHeader& h, MsgFolderType type);
// Reads the header from the first 190 bytes; false when data is shorter.
bool DecodeMsgHeader(const std::string& data, MsgHeader* h);
// Reads a *.MSG file: the header and the text up to its 0 byte (or the end
// of the file when it has none).
bool ReadMsgFile(const std::string& path, MsgHeader* h, std::string* text);

// With FIXRUSSIANCHARS: every 0x8D becomes 'H' and every 0xE0 'p'.
std::string FixRussianText(std::string text);

// The highest number among the "<n>.msg" files of folder (case ignored;
// directories and names that are no number count as 0); 0 when none.
uint32_t HighestMsgNumber(const std::string& folder);

// Writes header, text and one 0 byte as the file (highest number + 1).msg of
// folder, in lower case, through a temporary name, so that no reader sees a
// half-written message. The first number is 2: 1.msg is left to the
// highwater mark of tossers. Returns 0 or the errno of the failure; *name (when
// given) receives the name written.
int StoreMsgFile(const std::string& folder, MsgFolderType type, const MsgHeader& h,
                 const std::string& text, std::string* name = nullptr);
// The same for the bytes of a whole message file (header, text, 0 byte).
int StoreMsgData(const std::string& folder, const std::string& data, std::string* name = nullptr);
// The message file of folder whose text holds the kludge line "\x01MSGID: "
// + msgid + CR (its name, "" when none).
std::string FindMsgWithId(const std::string& folder, const std::string& msgid);

// The fields of one netmail message to post.
struct NetmailFields {
  std::string from_name, to_name, subject;
  std::string orig_addr, dest_addr;
  uint16_t attribute = 0;
  std::string text;
  bool add_intl = true;
};

// A netmail message made ready to be written: the folder it goes to
// (NETMAILOUTPATH when set, else NETMAILPATH), its form, its header and its
// text with the kludges.
struct NetmailImage {
  std::string folder;
  MsgFolderType type = MsgFolderType::kOpus;
  MsgHeader header;
  std::string body;
};

// The message of m with INTL/FMPT/TOPT (add_intl and an Opus folder) and
// MSGID kludges before its text; takes a serial.
NetmailImage ComposeNetmail(RunContext& ctx, const NetmailFields& m);

// Writes one netmail message into NETMAILOUTPATH (when set) or NETMAILPATH,
// with INTL/FMPT/TOPT (add_intl and an Opus folder) and MSGID kludges before
// text. Returns 0 or the errno of the failed write (nothing is logged).
int PostNetmail(RunContext& ctx, const std::string& from_name, const std::string& to_name,
                const std::string& subject, const std::string& orig_addr,
                const std::string& dest_addr, uint16_t attribute, const std::string& text,
                bool add_intl);
int PostNetmail(RunContext& ctx, const NetmailFields& m);

// Where a writer's messages go: posted at once when none is given.
using NetmailSink = std::function<int(const NetmailFields& m)>;

// Writes image as pending_name in its folder (a name no tosser takes for a
// message), through a temporary, so that it is there whole or not at all.
// With private_file the file is at most 0640 (it holds a password). Returns
// 0 or errno.
int WritePendingMsg(const NetmailImage& image, const std::string& pending_name, bool private_file);
// Gives the pending file of folder the next free "<n>.msg" name (as
// StoreMsgFile numbers), never replacing a file. *name (when given) receives
// the name. Returns 0 or errno (ENOENT: no such pending file).
int PublishPendingMsg(const std::string& folder, const std::string& pending_name,
                      std::string* name = nullptr);

}  // namespace corvel

#endif  // CORVEL_MSG_MSGFILE_H_
