// Delivery of one file to one link: the outbound store (FILESPATH) with its
// same-name folders, short names, file boxes, flow files and delayed files.
//
// Every write into a link's outbound, box or flow file happens while we hold
// the link's busy flag; a flag held by another program means "busy" and
// nothing is touched. Files and TICs that land in a box (where the mailer
// sends whatever it finds) are written under a dot-name first and renamed
// into place.
#ifndef CORVEL_FILES_DELIVER_H_
#define CORVEL_FILES_DELIVER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "config/areas.h"
#include "config/nodes.h"
#include "core/fileops.h"
#include "files/send_cache.h"
#include "ftn/tic.h"
#include "store/run_context.h"

namespace corvel {

// PlaceInOutbound: 0 done, 1 source and target are the same file, above 1
// the code of CopyFile / MoveFile (or 3 + errno * 256 when no same-name
// folder could be made).
constexpr int kPlaceDone = 0;
constexpr int kPlaceSameFile = 1;

// PlaceFileInFilebox.
constexpr int kBoxDone = 0;
constexpr int kBoxNoNode = 1;
constexpr int kBoxBusy = 2;
constexpr int kBoxCopyFailed = 3;

// AttachFileToNode.
constexpr int kAttachDone = 0;
constexpr int kAttachNoTic = 1;
constexpr int kAttachNoArea = 2;
constexpr int kAttachTicFailed = 3;
constexpr int kAttachBusy = 4;
constexpr int kAttachFlowOpenFailed = 5;
constexpr int kAttachFlowWriteFailed = 6;

// DelayFile.
enum class DelayResult { kDone, kNoTic, kNoNode, kFailed };

// At most 8 characters, optionally a dot and at most 3 more, none of them
// one that short names exclude.
bool IsValidShortName(const std::string& name);

// A short name for long_name that does not clash with a different file in
// dir: TRANSLATESUFFIX applied, unusable characters dropped, Cyrillic
// transliterated, upper case, "~n" counter on a clash. Give long_name as the
// file's path, so that a file of dir with the same contents is no clash.
std::string MakeShortName(const std::string& long_name, const std::string& dir,
                          const std::vector<std::string>& translations);

// A received long name as a file name of ours: control codes dropped,
// quotes and path separators made "_", blanks at both ends trimmed, and a
// leading dot or dash made "_" (no hidden file, no option to a program).
// "" when nothing is left.
std::string SafeLongName(const std::string& long_name);
// SafeLongName(long_name) unique in dir: while dir holds a different file of
// that name in any case (content_path has other contents), "~n" goes before
// the extension. The existing spelling when it holds the same contents.
std::string MakeLongName(const std::string& long_name, const std::string& content_path,
                         const std::string& dir);

// Copies (copy) or moves source to target in the outbound store. When
// target exists and is not the same file (crc), a fresh FILESPATH folder
// "<serial>.fld" takes it instead. *used receives the path actually used.
int PlaceInOutbound(RunContext& ctx, const std::string& source, uint32_t crc,
                    const std::string& target, bool copy, std::string* used);
// How PlaceInOutbound takes the file: moved, copied, or linked (a second
// name; source stays, see LinkFile).
enum class PlaceMode { kMove, kCopy, kLink };
// size: source's length when known (a copy then asks for no more).
int PlaceInOutbound(RunContext& ctx, const std::string& source, uint32_t crc,
                    const std::string& target, PlaceMode mode, std::string* used,
                    uint64_t size = kUnknownSize);

// Copies source into the node's personal box or T-Mail box as short_name.
// A different file of that name waiting in the box is never replaced: the
// copy then takes the first free "~n" variant of the name. *placed (when
// given) receives the name used, which the link's TIC must give. echo may
// be null (no echo flags).
int PlaceFileInFilebox(RunContext& ctx, const std::string& source, const std::string& short_name,
                       const std::string& long_name, const NodeDef* node, const FileEcho* echo,
                       std::string* placed = nullptr);
// As above, with what the links of the file share.
int PlaceFileInFilebox(RunContext& ctx, const std::string& source, const std::string& short_name,
                       const std::string& long_name, const NodeDef* node, const FileEcho* echo,
                       SendCache& shared, std::string* placed = nullptr);

// Writes the link's TIC and, for a Binkley-style link, appends the file and
// the TIC to its flow file. On success tic->TicPath names the written TIC
// (empty for a link with -Z). No node is treated like no TIC (1).
int AttachFileToNode(RunContext& ctx, TicRecord* tic, const NodeDef* node,
                     const std::string& source);
// As above, with what the links of the file share (the same settings).
int AttachFileToNode(RunContext& ctx, TicRecord* tic, const NodeDef* node,
                     const std::string& source, SendCache& shared);

// Writes the link's TIC with a Delayed line into DELAYEDPATH, after copying
// the file into FILESPATH when it is not there yet. tic->Delayed is cleared
// again before returning.
DelayResult DelayFile(RunContext& ctx, const std::string& source, const std::string& short_name,
                      const std::string& long_name, TicRecord* tic, const NodeDef* node);

}  // namespace corvel

#endif  // CORVEL_FILES_DELIVER_H_
