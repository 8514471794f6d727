#include "files/deliver.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "config/delivery.h"
#include "config/settings.h"
#include "core/fileops.h"
#include "core/log.h"
#include "core/strutil.h"
#include "files/send_cache.h"
#include "ftn/outbound.h"
#include "platform/host.h"
#include "store/run_context.h"

namespace corvel {

namespace {

constexpr char kDebugPrefix[] = "DEBUG: ";
constexpr int kDelayTries = 3;

void Debug(const std::string& text) { WriteLog(kDebugPrefix, text, 3, false); }

// Characters a short name never holds.
bool IsExcludedChar(char c) {
  // Where char is signed, bytes from 0x80 up are negative and would pass the test for control
  // codes below; the cast keeps national letters in the name.
  const unsigned char u = static_cast<unsigned char>(c);
  if (u < 0x20 || u == 0x7F) return true;
  static const std::string kExcluded = ":*?\".<>|,+=[];/\\ ";
  return kExcluded.find(c) != std::string::npos;
}

std::string DropExcluded(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (!IsExcludedChar(c)) out += c;
  }
  return out;
}

std::string NamePart(const std::string& path) {
  // Either separator ends the directory part. A path that ends in a separator gives an empty name.
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// An empty directory stays empty, so a name appended to it remains relative to the current
// directory.
std::string WithSlash(const std::string& dir) { return dir.empty() ? dir : AddTrailingSlash(dir); }

// The TRANSLATESUFFIX replacement of a full extension, compared without
// regard to case.
bool TranslateSuffix(const std::string& full_ext, const std::vector<std::string>& translations,
                     std::string* out) {
  const std::string key = UpperCase(full_ext);
  for (const std::string& pair : translations) {
    // With the pair "tar.gz tgz", the extension "TAR.GZ" matches the first word and gives "tgz".
    // The first matching pair wins, and *out is left alone when none matches.
    if (UpperCase(WordAt(pair, 1)) == key) {
      *out = WordAt(pair, 2);
      return true;
    }
  }
  return false;
}

std::string ShortCandidate(const std::string& base, const std::string& ext) {
  return UpperCase(ext.empty() ? base : base + "." + ext);
}

// The short name base.ext with the counter "~n" written into the base so
// that it ends at the eighth character.
std::string NumberedShortName(const std::string& base, const std::string& ext, int n) {
  const std::string counter = "~" + IntToStr(n);
  std::string numbered = counter;
  if (counter.size() < 8) {
    numbered = base.size() + counter.size() <= 8 ? base + counter
                                                 : base.substr(0, 8 - counter.size()) + counter;
  }
  return ShortCandidate(numbered, ext);
}

// The name under which source goes into the box dir: name itself unless
// the box holds a different file of that name (in any case), else the
// first free "~n" variant (short names as MakeShortName numbers them, long
// ones as MakeLongName does). A file waiting in a box is never replaced.
std::string FreeBoxName(const std::string& source, const std::string& dir,
                        const std::string& name) {
  const std::string found = FindNameNoCase(dir, name);
  if (found.empty() || SameFile(source, dir + found)) return name;
  if (!IsValidShortName(name)) return MakeLongName(name, source, dir);
  const size_t dot = name.rfind('.');
  const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  for (int n = 1;; ++n) {
    const std::string candidate = NumberedShortName(base, ext, n);
    const std::string taken = FindNameNoCase(dir, candidate);
    if (taken.empty() || SameFile(source, dir + taken)) return candidate;
  }
}

bool IsUnder(const std::string& path, const std::string& dir) {
  const std::string p = UpperCase(NormalizePath(path));
  const std::string d = UpperCase(NormalizePath(dir));
  // An empty prefix would match every path, so an empty dir is turned down first.
  return !d.empty() && p.compare(0, d.size(), d) == 0;
}

// Writes tic as dir + name through the dot-name ".<name>.tmp" beside it, so
// that nobody scanning dir sees a half-written TIC.
bool WriteTicInto(const std::string& dir, const std::string& name, const TicRecord& tic) {
  const std::string temp = dir + "." + name + ".tmp";
  // The rename runs only after a complete write. If either step fails, the temporary file goes, so
  // no dot-file stays behind in dir.
  if (!WriteTic(temp, tic) || RenamePath(temp, dir + name) != 0) {
    RemoveFile(temp);
    return false;
  }
  return true;
}

// Writes tic into dir under a fresh name and gives its path in *path ("" on
// failure). In a box the TIC appears by a rename; in TICPATH, which no mailer
// scans, it is created under its name at once (exclusively: a name that
// exists is drawn again; our names are lower case).
void PlaceTic(RunContext& ctx, const std::string& dir, const TicRecord& tic, bool box,
              SendCache& shared, std::string* path) {
  path->clear();
  if (box) {
    const std::string name = ctx.UniqueTicName(dir);
    if (WriteTicInto(dir, name, tic)) path->append(dir).append(name);
    return;
  }
  if (tic.Written) return;
  const std::string& ext = ctx.settings().TicExtension;
  for (;;) {
    path->assign(dir).append(ctx.UniqueName()).append(ext);
    File f;
    const int err = f.Open(*path, File::kCreateNewAsWritten, kTicPermissions);
    if (err == EEXIST) continue;
    if (err == 0 && f.Write(shared.tic_text.Text(tic)) == 0 &&
        ctx.outbound.CloseWritten(f, dir) == 0) {
      return;
    }
    if (err == 0) {
      f.Close();
      RemoveFile(*path);
    }
    path->clear();
    return;
  }
}

// Copies source to dir + name through a dot-name, renamed into place once
// complete; with link a hard link where the file system allows one. Gives
// the CopyFile code; a failed rename gives 7 + errno * 256.
int CopyIntoBox(const std::string& source, const std::string& dir, const std::string& name,
                bool link) {
  const std::string target = dir + name;
  // Code 1 means the file is in its place already; PlaceFileInFilebox counts it as success, as it
  // does every code below 2.
  if (UpperCase(NormalizePath(source)) == UpperCase(NormalizePath(target))) return 1;
  const std::string temp = dir + "." + name + ".tmp";
  int code = link ? LinkFile(source, temp) : CopyFile(source, temp);
  if (code < 2) {
    const int err = RenamePath(temp, target);
    // The low byte holds the step that failed and the rest the errno: a rename refused with error
    // 13 gives 7 + 13 * 256 = 3335.
    code = err == 0 ? 0 : 7 + err * 256;
  }
  if (code >= 2) RemoveFile(temp);
  return code;
}

}  // namespace

bool IsValidShortName(const std::string& name) {
  const size_t dot = name.find('.');
  // Without a dot the position is npos, and substr then takes the whole name as the base.
  const std::string base = name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string::npos && ext.empty()) return false;
  // The split is at the first dot, so a further dot falls into ext and is refused here: "A.B.C"
  // has the extension "B.C", which passes the length test but holds an excluded character.
  for (char c : base + ext) {
    if (IsExcludedChar(c)) return false;
  }
  return true;
}

std::string MakeShortName(const std::string& long_name, const std::string& dir,
                          const std::vector<std::string>& translations) {
  const std::string name = NamePart(long_name);
  const size_t first = name.find('.');
  const size_t last = name.rfind('.');
  std::string base = last == std::string::npos ? name : name.substr(0, last);
  std::string ext = last == std::string::npos ? "" : name.substr(last + 1);
  std::string translated;
  if (first != std::string::npos &&
      TranslateSuffix(name.substr(first + 1), translations, &translated)) {
    // The whole suffix is replaced, so the base ends before it.
    ext = translated;
    base = name.substr(0, first);
  }
  if (IsValidShortName(name)) return name;

  base = Transliterate(LeftPart(DropExcluded(base), 8));
  ext = Transliterate(LeftPart(DropExcluded(ext), 3));
  // A dot-name would be hidden, and dot-names mark copies in progress.
  if (base.empty()) base = "_";

  const std::string where = WithSlash(dir);
  std::string candidate = ShortCandidate(base, ext);
  for (int n = 1; PathExists(where + candidate) && !SameFile(long_name, where + candidate); ++n) {
    candidate = NumberedShortName(base, ext, n);
  }
  return candidate;
}

std::string SafeLongName(const std::string& long_name) {
  std::string out;
  for (char c : long_name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    out += (c == '"' || c == '/' || c == '\\') ? '_' : c;
  }
  // Trimming comes before the test of the first character; in the other order " .x" would end up
  // as the hidden name ".x".
  out = Trim(out);
  if (!out.empty() && (out[0] == '.' || out[0] == '-')) out[0] = '_';
  return out;
}

std::string MakeLongName(const std::string& long_name, const std::string& content_path,
                         const std::string& dir) {
  const std::string name = SafeLongName(long_name);
  if (name.empty()) return name;
  const size_t dot = name.rfind('.');
  const bool has_ext = dot != std::string::npos && dot > 0;
  const std::string base = has_ext ? name.substr(0, dot) : name;
  // The extension keeps its dot, so "report.txt" is numbered as "report~1.txt" and a name without
  // extension simply gets the counter at its end.
  const std::string ext = has_ext ? name.substr(dot) : std::string();
  const std::string where = WithSlash(dir);
  std::string candidate = name;
  for (int n = 1;; ++n) {
    // The search ignores case and returns the spelling found in the directory, which is the one to
    // compare and to give back.
    const std::string found = FindNameNoCase(where, candidate);
    if (found.empty()) return candidate;
    if (SameFile(content_path, where + found)) return found;
    candidate = base + "~" + IntToStr(n) + ext;
  }
}

int PlaceInOutbound(RunContext& ctx, const std::string& source, uint32_t crc,
                    const std::string& target, bool copy, std::string* used) {
  return PlaceInOutbound(ctx, source, crc, target, copy ? PlaceMode::kCopy : PlaceMode::kMove,
                         used);
}

// A free target is used directly. A taken one is kept only if FILESPATH holds that name and the
// target's CRC equals crc; otherwise the file goes into a new folder under the same name, so that
// a file still waiting for other links is not overwritten.
int PlaceInOutbound(RunContext& ctx, const std::string& source, uint32_t crc,
                    const std::string& target, PlaceMode mode, std::string* used, uint64_t size) {
  Debug("Checking for old file(s) with same name");
  *used = target;
  bool fresh = false;  // target lies in a folder made just now
  // A stored file sent from where it lies is there already.
  if (target == source || PathExists(target)) {
    const std::string name = NamePart(target);
    const std::string files_path = WithSlash(ctx.settings().FilesPath);
    // The name is looked up in FILESPATH even when target lies elsewhere. A file sent from its own
    // place with no such name in FILESPATH therefore gets a copy in a new folder.
    const bool waiting = !FindNameNoCase(files_path, name).empty();
    if (!waiting || WholeFileCrc32(target) != crc) {
      Debug("Making temporary folder in outbound");
      std::string folder;
      const int err = ctx.MakeTempFolder(files_path, &folder);
      if (err != 0) {
        ctx.log.Error("Cannot create temporary folder in " + files_path + ", " +
                      FileError{err}.Text());
        return 3 + err * 256;
      }
      *used = folder + name;
      fresh = true;
    } else {
      DirEntry src;
      // With equal contents the transfer below still runs against the old target, which first
      // takes over the time of source.
      if (StatPath(source, &src)) SetFileMTime(target, src.mtime);
    }
  }
  int code;
  if (mode == PlaceMode::kCopy) {
    // Nothing can be in the way inside a folder made just now, so the variants for fresh targets
    // serve there.
    code = fresh ? CopyFileToFresh(source, *used, size) : CopyFile(source, *used);
    Debug("CopyFile( ) returned: " + FileError::OfResult(code).CodeText());
  } else if (mode == PlaceMode::kLink) {
    code = fresh ? LinkFileToFresh(source, *used) : LinkFile(source, *used);
    Debug("MoveFile( ) returned: " + FileError::OfResult(code).CodeText());
  } else {
    code = MoveFile(source, *used);
    Debug("MoveFile( ) returned: " + FileError::OfResult(code).CodeText());
  }
  return code;
}

int PlaceFileInFilebox(RunContext& ctx, const std::string& source, const std::string& short_name,
                       const std::string& long_name, const NodeDef* node, const FileEcho* echo,
                       std::string* placed) {
  SendCache shared(ctx.settings());
  return PlaceFileInFilebox(ctx, source, short_name, long_name, node, echo, shared, placed);
}

int PlaceFileInFilebox(RunContext& ctx, const std::string& source, const std::string& short_name,
                       const std::string& /*long_name*/, const NodeDef* node, const FileEcho* echo,
                       SendCache& shared, std::string* placed) {
  if (placed != nullptr) placed->clear();
  if (node == nullptr) return kBoxNoNode;
  const std::string name = TicNamePart(short_name);
  if (name.empty()) return kBoxCopyFailed;
  const FileEcho no_echo;
  const FileEcho& e = echo != nullptr ? *echo : no_echo;
  const std::string address = ExpandEnvVars(node->Address);
  const OutboundLayout& layout = shared.layout();
  std::string box = PersonalBoxDir(*node);
  if (box.empty() && BoxKindOf(*node, e) == BoxKind::kTMail) {
    box = ctx.outbound.MakeTMailBoxDir(layout, address, FlavourOf(*node, e));
  }
  if (box.empty()) return kBoxCopyFailed;  // a Binkley-style link has no box

  // Its lines show on the screen also in a quiet run.
  PostedBusyFlag busy(ctx.outbound, layout, address, Logger(ctx.log.prefix(), true));
  if (!busy.held()) {
    // A flag that could not be made was logged with its reason.
    if (!busy.failed()) ctx.log.Info("Skipping busy node " + address, 1);
    return kBoxBusy;
  }
  const std::string target = FreeBoxName(source, box, name);
  if (target != name) {
    Debug("Box " + box + " holds another " + name + ", the file goes there as " + target);
  }
  const int code = CopyIntoBox(source, box, target, ctx.settings().UseHardLinks);
  Debug("CopyFile( " + source + ", " + box + target + " ) returned " + HexStr(code));
  if (code >= 2) return kBoxCopyFailed;
  if (placed != nullptr) *placed = target;
  return kBoxDone;
}

int AttachFileToNode(RunContext& ctx, TicRecord* tic, const NodeDef* node,
                     const std::string& source) {
  SendCache shared(ctx.settings());
  return AttachFileToNode(ctx, tic, node, source, shared);
}

int AttachFileToNode(RunContext& ctx, TicRecord* tic, const NodeDef* node,
                     const std::string& source, SendCache& shared) {
  const Logger& log = ctx.log;
  if (tic == nullptr || node == nullptr) return kAttachNoTic;
  const FileEcho* echo = shared.FindArea(ctx.tables.areas.Areas, tic->Area);
  if (echo == nullptr) return kAttachNoArea;

  const std::string address = ExpandEnvVars(node->Address);
  const OutboundLayout& layout = shared.layout();
  std::string box_dir = PersonalBoxDir(*node);
  const std::string* dir = &box_dir;  // where the TIC goes
  // The link's flow file, for a Binkley-style outbound: kept by the outbound
  // while the calls below name this address only.
  const std::string* flow = nullptr;
  OutboundNames& names = ctx.outbound.NamesOf(layout, address);
  if (box_dir.empty()) {
    const char flavour = FlavourOf(*node, *echo);
    if (BoxKindOf(*node, *echo) == BoxKind::kBinkley) {
      dir = &shared.tic_dir();
      flow = &ctx.outbound.MakeFlowFilePath(names, flavour);
    } else {
      box_dir = ctx.outbound.MakeTMailBoxDir(layout, address, flavour);
    }
  }
  const std::string& tic_dir = *dir;

  PostedBusyFlag busy(ctx.outbound, layout, address, names, log);
  if (!busy.held()) {
    // A flag that could not be made was logged with its reason; the file
    // waits for a later run all the same.
    if (!busy.failed()) log.Info("Skipping busy node " + address, 1);
    return kAttachBusy;
  }

  const bool with_tic = (node->Flags & kNodeNoTic) == 0;
  std::string& tic_path = shared.tic_path;
  tic_path.clear();
  if (with_tic) {
    PlaceTic(ctx, tic_dir, *tic, flow == nullptr, shared, &tic_path);
    if (tic_path.empty()) return kAttachTicFailed;
  }
  std::string& line = shared.log_line;
  line.assign("Attaching file to ").append(address);
  log.Info(line, 1);

  if (flow != nullptr) {
    // One write, so a mailer never reads the file line without its TIC.
    const std::string& file_line = shared.MailerPath(ctx.outbound, source);
    std::string& lines = shared.flow_lines;
    lines.assign(file_line).append("\r\n", 2);
    if (with_tic) {
      lines += '^';
      shared.AppendMailerPathIn(ctx.outbound, tic_dir,
                                std::string_view(tic_path).substr(tic_dir.size()), &lines);
      lines += "\r\n";
    }
    // A line break inside a name would add a line of its own to the list.
    int err = 0;
    const FlowAppend r = HasControlByte(source) ? FlowAppend::kWriteFailed
                                                : ctx.outbound.AppendToFlowFile(*flow, lines, &err);
    if (err != 0) {
      log.Error("Cannot write flow file " + *flow + ", " + FileError{err}.TextWithReason());
    }
    if (r != FlowAppend::kDone) {
      if (with_tic) RemoveFile(tic_path);
      return r == FlowAppend::kOpenFailed ? kAttachFlowOpenFailed : kAttachFlowWriteFailed;
    }
  }
  tic->TicPath.assign(tic_path);
  return kAttachDone;
}

DelayResult DelayFile(RunContext& ctx, const std::string& source, const std::string& short_name,
                      const std::string& /*long_name*/, TicRecord* tic, const NodeDef* node) {
  if (tic == nullptr) return DelayResult::kNoTic;
  if (node == nullptr) return DelayResult::kNoNode;

  const std::string files_path = WithSlash(ctx.settings().FilesPath);
  const std::string delayed_dir = WithSlash(ctx.settings().DelayedPath);
  const std::string name = TicNamePart(short_name);
  // A file already below FILESPATH is not copied; the delayed TIC then names it where it lies.
  bool need_copy = !IsUnder(source, files_path);
  std::string target = need_copy ? files_path + name : source;
  bool done = false;
  // Each try resumes where the last one stopped. A file that needs copying but has no usable name
  // skips the loop and is reported as failed.
  for (int attempt = 0; attempt < kDelayTries && !done && !(need_copy && name.empty()); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
    Debug("Delaying file, try #" + IntToStr(attempt));
    if (need_copy && PathExists(target)) {
      // Another file of that name waits for other links: never replace it.
      std::string folder;
      // The same file is there already, so the TIC can name it and no copy is made.
      if (SameFile(source, target)) {
        need_copy = false;
      } else if (ctx.MakeTempFolder(files_path, &folder) == 0) {
        target = folder + name;
      } else {
        continue;
      }
    }
    if (need_copy) {
      const int code =
          ctx.settings().UseHardLinks ? LinkFile(source, target) : CopyFile(source, target);
      Debug("CopyFile( " + source + ", " + target + " ) returned " + HexStr(code));
      if (code >= 2) continue;
      // If the TIC then fails to be written, the next try writes only the TIC and does not copy
      // the file again.
      need_copy = false;
    }
    // Set just for the text of the delayed TIC. It is cleared after the loop on success and
    // failure alike, so the caller's record can serve the next link.
    tic->Delayed = target;
    done = WriteTicInto(delayed_dir, ctx.UniqueTicName(delayed_dir), *tic);
  }
  tic->Delayed.clear();
  if (!done) {
    ctx.log.Error("Cannot store file " + source +
                  " to delayed folder, tried 3 times! What's wrong?!");
    return DelayResult::kFailed;
  }
  return DelayResult::kDone;
}

}  // namespace corvel
