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
  for (size_t i = from; i < lines.size(); ++i) {
    std::string line = Trim(RemoveChar(RemoveChar(std::string(lines[i]), '\r'), '\t'));
    if (line.empty() || IsComment(line)) continue;
    log.Info(TextAfterCompleteWarning(path, static_cast<int>(i) + 1));
    return;
  }
}

}  // namespace

bool LoadKillFile(const std::string& path, TActionCollection* list, const Logger& log) {
  list->Clear();
  std::string data;
  if (!ReadWholeFile(path, &data)) return false;
  const std::vector<std::string_view> lines = SplitLines(data);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = Cut255(std::string(lines[i]));
    line = Trim(RemoveChar(RemoveChar(UpperCase(line), '\r'), '\t'));
    if (IsComment(line)) continue;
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
