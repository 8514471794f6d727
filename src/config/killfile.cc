#include "config/killfile.h"

#include <string_view>

#include "config/settings.h"
#include "core/log.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

std::string TActionCollection::MaskOf(const std::string& name) const {
  WriteLog("DEBUG: ", "TActionCollection.IsThere( " + name + " )", 3, false);
  const std::string upper = UpperCase(name);
  for (const std::string& mask : masks_) {
    if (WildMatch(upper, mask, true)) return mask;
  }
  return "";
}

namespace {

bool IsComment(const std::string& line) {
  return !line.empty() && (line[0] == ';' || line[0] == '%' || line[0] == '*');
}

// Logs the first line of lines from index from on that would be read as a
// mask or text.
void WarnTextAfterComplete(const std::string& path, const std::vector<std::string_view>& lines,
                           size_t from, const Logger& log) {
  // Starts behind the COMPLETE. line and stops at the first hit, so a file gives at most one
  // warning.
  for (size_t i = from; i < lines.size(); ++i) {
    std::string line = Trim(RemoveChar(RemoveChar(std::string(lines[i]), '\r'), '\t'));
    if (line.empty() || IsComment(line)) continue;
    log.Info(TextAfterCompleteWarning(path, static_cast<int>(i) + 1));
    return;
  }
}

}  // namespace

namespace {

// The line as the loader examines it: upper case, tabs and CRs deleted,
// trimmed.
std::string PreparedLine(std::string_view raw) {
  return Trim(RemoveChar(RemoveChar(UpperCase(Cut255(std::string(raw))), '\r'), '\t'));
}

// Why a line that holds KILLFILE: gives no mask that can match; "" when it
// gives one.
std::string MaskProblem(const std::string& line) {
  const std::string first = WordAt(line, 1);
  const std::string mask = RestOfLine(line);
  if (first != "KILLFILE:") {
    if (first.starts_with("KILLFILE:")) {
      return "no blank after KillFile:, so no mask is read from " + first;
    }
    return "the line does not begin with KillFile:, so its mask " + mask + " can never match";
  }
  if (mask.empty()) return "KillFile: without a mask";
  if (mask.find(';') != std::string::npos) {
    return "the mask " + mask + " holds a ';', which is no comment here: it can never match";
  }
  if (WordCount(mask) > 1) {
    return "the mask " + mask + " holds a blank: the whole text is one mask, one mask a line";
  }
  return "";
}

}  // namespace

std::vector<KillFileProblem> FindKillFileProblems(const std::string& data) {
  std::vector<KillFileProblem> out;
  const std::vector<std::string_view> lines = SplitLines(data);
  for (size_t i = 0; i < lines.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    const std::string line = PreparedLine(lines[i]);
    if (line.empty() || IsComment(line)) continue;
    if (line.find("COMPLETE.") != std::string::npos) {
      for (size_t j = i + 1; j < lines.size(); ++j) {
        const std::string after = PreparedLine(lines[j]);
        if (after.empty() || IsComment(after)) continue;
        out.push_back({static_cast<int>(j) + 1, "Text after Complete. is not read"});
        break;
      }
      break;
    }
    if (line.find("KILLFILE:") == std::string::npos) {
      out.push_back({number, "the line is not read: it holds no KillFile: keyword"});
      continue;
    }
    const std::string why = MaskProblem(line);
    if (!why.empty()) out.push_back({number, why});
  }
  return out;
}

bool LoadKillFile(const std::string& path, TActionCollection* list, const Logger& log) {
  // Cleared before the file is opened, so a failed load leaves no old masks.
  list->Clear();
  std::string data;
  if (!ReadWholeFile(path, &data)) return false;
  const std::vector<std::string_view> lines = SplitLines(data);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = Cut255(std::string(lines[i]));
    // Tabs are removed, not turned into blanks: a keyword and mask parted only by a tab become one
    // word, and RestOfLine then yields no mask.
    line = Trim(RemoveChar(RemoveChar(UpperCase(line), '\r'), '\t'));
    if (IsComment(line)) continue;
    // Comments are already passed over here, so a commented COMPLETE. does not end the list.
    if (line.find("COMPLETE.") != std::string::npos) {
      WarnTextAfterComplete(path, lines, i + 1, log);
      break;
    }
    if (line.find("KILLFILE:") == std::string::npos) continue;
    std::string mask = RestOfLine(line);
    if (!mask.empty()) list->Add(mask);
  }
  return true;
}

}  // namespace corvel
