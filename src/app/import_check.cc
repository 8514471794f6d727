/*
 * Runs the node check on a configuration, prints a line per finding and a closing count, and turns
 * the number of errors into the result; warnings are counted but do not make it fail.
 */
#include "app/import_check.h"

#include "app/check.h"
#include "core/findings.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

namespace {

std::string Counted(int n, const char* what) {
  return IntToStr(n) + " " + what + (n == 1 ? "" : "s");
}

}  // namespace

bool CheckImported(const std::string& config) {
  CheckOptions options;
  options.config_path = config;
  const Findings f = CheckNode(options);
  // Where both streams share one console, a second copy would show each error twice.
  const bool errors_apart = !ConsoleStreamsShared();
  for (const Finding& item : f.items()) {
    const std::string line = FindingLine(item);
    ConsoleWriteLine(line);
    if (item.severity == Finding::kError && errors_apart) ConsoleErrorLine(line);
  }
  ConsoleWriteLine("Checked " + config + ": " + Counted(f.errors(), "error") + ", " +
                   Counted(f.warnings(), "warning") + ".");
  return f.errors() == 0;
}

}  // namespace corvel
