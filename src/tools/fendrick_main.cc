// Fendrick: prints the CRC-32 of one file.
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/fileops.h"
#include "core/format.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {
namespace {

const char* const kBuildTime = "27 Dec 1999 01:42:06";

void Print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void ShowBanner() {
  ConsoleClear();
  ConsoleSetColor(ConsoleColor::kWhite);
  ConsoleWrite("Fendrick/D16 v1.2");
  ConsoleSetColor(ConsoleColor::kLightCyan);
  ConsoleWrite("   File CRC32 counter for ");
  ConsoleSetColor(ConsoleColor::kWhite);
  ConsoleWrite("Corvelline");
  ConsoleWriteLine("");
  ConsoleSetColor(ConsoleColor::kLightGrey);
  ConsoleWrite("Compiled on " + PadRight(kBuildTime, 20));
  ConsoleSetColor(ConsoleColor::kDefault);
  ConsoleWriteLine("");
  ConsoleWriteLine("");
}

int Main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  const bool quiet = UpperCase(first) == "-Q";
  std::string name;
  if (quiet) {
    name = argc > 2 ? argv[2] : "";
  } else {
    name = first;
  }
  if (!quiet) ShowBanner();
  if (argc > 1 && first != "?" && first != "-?") {
    const uint32_t crc = name.empty() ? 0 : WholeFileCrc32(name);
    const std::string hex = Format("%x", {crc});
    if (quiet) {
      Print(hex);
    } else {
      Print("CRC32 counted for file " + first);
      Print("Decimal CRC32 is: " + Format("%d", {static_cast<int32_t>(crc)}) +
            ", hex CRC32 is: " + hex);
    }
  } else {
    Print("Usage: Fendrick [-Q] filename.ext");
    Print("-Q : be quiet, only print file CRC32 in hex to standard output");
  }
  return 0;
}

}  // namespace
}  // namespace corvel

int main(int argc, char** argv) { return corvel::Main(argc, argv); }
