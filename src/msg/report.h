// The report writer: a report's body lines split into parts of at most the
// size limit, each part written as one message to the destination the
// template names (text file, *.MSG folder, packet or JAM base).
#ifndef CORVEL_MSG_REPORT_H_
#define CORVEL_MSG_REPORT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "msg/jam.h"
#include "msg/template.h"
#include "store/serial.h"

namespace corvel {

// The third word of AREAPATH.
enum class ReportKind { kText, kOpus, kFts, kPkt, kJam };
// "TEXT", "OPUS", "FTS", "PKT", "JAM" in any case; any other word is kText.
ReportKind ReportKindOf(const std::string& word);

// The header values of a message template.
struct ReportHeader {
  bool netmail = false;  // second word of AREAPATH is "NET"
  ReportKind kind = ReportKind::kText;
  std::string path;            // TEXT file, OPUS/FTS/PKT folder, or JAM base name
  std::string jam_export_dir;  // JAMEXPORTFILEPATH; "" = no export list
  std::string pkt_from_addr, pkt_to_addr;
  std::string pkt_area;
  std::string pkt_password;
  uint32_t attribute = 0;     // ATTRIBUTES, in the bits of the kind
  uint32_t msg_size = 65535;  // MSGSIZE; 0 counts as 65535
  std::string from_name = "Corvelline";
  std::string from_addr;  // "" = our main address
  std::string to_name;
  std::string to_addr;  // netmail goes here; "" = to from_addr
  std::string subject;
  std::string part_suffix;  // SUBJECTMSGCOUNT: "&X" part number, "&Y" parts
};

// The lines a report carries besides its body.
struct ReportFooter {
  std::vector<std::string> continuing;  // CONTINUINGSTRINGS, before parts 2...
  std::vector<std::string> continued;   // CONTINUEDSTRINGS, after all but the last
  std::string tear_line;                // remembered from the footer, with its CR
  std::string origin_line;
};

// The footer sections of tpl with the tear and origin lines its body gave.
ReportFooter TemplateFooter(const MessageTemplate& tpl, const std::string& tear_line,
                            const std::string& origin_line);

// What the writer takes from the run.
struct ReportContext {
  explicit ReportContext(SerialState& s) : serial(s) {}
  // MSGIDSEQ, the main address and FIXRUSSIANCHARS taken from settings.
  ReportContext(SerialState& s, const Settings& settings)
      : serial(s),
        serial_file(settings.MsgIdSeq),
        main_address(settings.MainAddress),
        fix_russian(settings.FixRussianChars) {}
  SerialState& serial;
  std::string serial_file;   // MSGIDSEQ
  std::string main_address;  // FROMADDR when the template names none
  bool fix_russian = false;  // FIXRUSSIANCHARS
  // Receives every error line ("ERROR! ..."); the caller logs it with its
  // prefix, on the screen unless quiet.
  std::function<void(const std::string&)> log_error;
  JamLockPolicy jam_lock;
};

// A report made in full before anything is written: where it goes and, for
// each part, the bytes one write puts there (a packet holds every part and
// is one write).
struct PostedReport {
  ReportKind kind = ReportKind::kText;
  std::string path;            // TEXT file, OPUS/FTS/PKT folder (with '/') or JAM base
  std::string jam_export_dir;  // "" = no export list
  std::string pkt_name;        // the packet's name as drawn ("" for other kinds)
  size_t messages = 0;         // the number of messages (parts of the report)
  // TEXT: the text as the file takes it; OPUS/FTS: the whole *.msg file;
  // PKT: the whole packet; JAM: the message's fields.
  std::vector<std::string> parts;
  std::vector<std::string> msgids;  // of each part: "<from> <serial>"; "" for TEXT and PKT
};

// Where a part stands.
struct PartState {
  bool begun = false;   // its write may have started
  bool done = false;    // it is there whole
  int64_t offset = -1;  // TEXT: the file's size before the write
  std::string name;     // PKT: the name it is written under
};

// Told before the first byte of a part is written (with where it begins) and
// once it is there; a false return stops the report.
struct ReportMarks {
  std::function<bool(size_t part, const PartState& state)> begun;
  std::function<bool(size_t part)> done;
};

// Makes the report (drawing its serials): the parts as PostReportBody
// writes them.
PostedReport RenderReport(const ReportHeader& header, const std::vector<std::string>& body,
                          const ReportFooter& footer, const ReportContext& ctx);
// Writes every part that is not done, in order. A part an earlier run began
// is looked for first (a *.msg or JAM message with its MSGID, the packet's
// name, the text from where it began) and only what is missing is written.
// false after an error line; the parts before it stay written.
bool WriteReportParts(const PostedReport& report, std::vector<PartState>* states,
                      const ReportContext& ctx, const ReportMarks& marks);
// The number of messages written, by the states.
size_t MessagesWritten(const PostedReport& report, const std::vector<PartState>& states);

// Writes the report. body: the lines in order, each ended by CR. A body
// shorter than the limit is one part; a longer one total / limit + 1 parts,
// each but the last filled up to the room the limit leaves, the last taking
// what remains (fewer parts when the lines run out first). Every line is
// written; a part takes at least one line. Returns false after an error line was given; parts
// written before it stay. *parts (when given) receives the number of parts
// written.
bool PostReportBody(const ReportHeader& header, const std::vector<std::string>& body,
                    const ReportFooter& footer, const ReportContext& ctx, int* parts = nullptr);

}  // namespace corvel

#endif  // CORVEL_MSG_REPORT_H_
