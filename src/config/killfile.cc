#include "config/killfile.h"

#include "config/settings.h"
#include "core/log.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

TActionCollection g_kill_actions;

bool TActionCollection::IsThere(const std::string& name) const {
  WriteLog("DEBUG: ", "TActionCollection.IsThere( " + name + " )", 3, false);
  const std::string upper = UpperCase(name);
  for (const std::string& mask : masks_) {
    if (WildMatch(upper, mask, true)) return true;
  }
  return false;
}

namespace {

// Logs the first line from start on (line after_line + 1 on) that would be
// read as a mask or text.
void WarnTextAfterComplete(const std::string& path, const std::string& data, size_t start,
                           int after_line, bool quiet) {
  int line_no = after_line;
  while (start < data.size()) {
    ++line_no;
    size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    std::string line = Trim(RemoveChar(RemoveChar(data.substr(start, end - start), '\r'), '\t'));
    start = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '%' || line[0] == '*') continue;
    WriteLog(LogPrefix(), TextAfterCompleteWarning(path, line_no), 0, !quiet);
    return;
  }
}

}  // namespace

bool LoadKillFile(const std::string& path, TActionCollection* list, bool quiet) {
  list->Clear();
  std::string data;
  if (!ReadWholeFile(path, &data)) return false;
  size_t start = 0;
  int line_no = 0;
  while (start < data.size()) {
    ++line_no;
    size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    std::string line = Cut255(data.substr(start, end - start));
    start = end + 1;
    line = Trim(RemoveChar(RemoveChar(UpperCase(line), '\r'), '\t'));
    if (!line.empty() && (line[0] == ';' || line[0] == '%' || line[0] == '*')) continue;
    if (line.find("COMPLETE.") != std::string::npos) {
      WarnTextAfterComplete(path, data, start, line_no, quiet);
      break;
    }
    if (line.find("KILLFILE:") == std::string::npos) continue;
    std::string mask = RestOfLine(line);
    if (!mask.empty()) list->Add(mask);
  }
  return true;
}

}  // namespace corvel
