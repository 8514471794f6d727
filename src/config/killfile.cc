#include "config/killfile.h"

#include "core/log.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

bool TActionCollection::IsThere(const std::string& name) const {
  WriteLog("DEBUG: ", "TActionCollection.IsThere( " + name + " )", 3, false);
  const std::string upper = UpperCase(name);
  for (const std::string& mask : masks_) {
    if (WildMatch(upper, mask, true)) return true;
  }
  return false;
}

bool LoadKillFile(const std::string& path, TActionCollection* list) {
  list->Clear();
  std::string data;
  if (!ReadWholeFile(path, &data)) return false;
  for (std::string_view raw : SplitLines(data)) {
    std::string line = Cut255(std::string(raw));
    line = Trim(RemoveChar(RemoveChar(UpperCase(line), '\r'), '\t'));
    if (!line.empty() && (line[0] == ';' || line[0] == '%' || line[0] == '*')) continue;
    if (line.find("COMPLETE.") != std::string::npos) break;
    if (line.find("KILLFILE:") == std::string::npos) continue;
    std::string mask = RestOfLine(line);
    if (!mask.empty()) list->Add(mask);
  }
  return true;
}

}  // namespace corvel
