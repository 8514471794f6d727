// Fendrick: prints the CRC-32 of one file.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/fileops.h"
#include "core/format.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {
namespace {

// Counts the CRC-32 of the file named on the command line and prints it, as bare hex after -Q or
// else as a labelled report under a coloured banner. Main reads the switch, sends result and usage
// lines through Print, and sends the failure reason to standard error.
const char* const kBuildTime = "27 Dec 1999 01:42:06";

// Flushing after the line keeps it ahead of a later message on standard error when standard output
// is a pipe.
void Print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void ShowBanner() {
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
    // With -Q alone the name stays empty, which ends as ENOENT below and not as the usage text.
    name = argc > 2 ? argv[2] : "";
  } else {
    name = first;
  }
  if (!quiet) ShowBanner();
  if (argc > 1 && first != "?" && first != "-?") {
    uint32_t crc = 0;
    const int err = name.empty() ? ENOENT : WholeFileCrc32(name, &crc);
    const std::string hex = Format("%x", {crc});
    if (quiet) {
      Print(hex);
    } else {
      Print("CRC32 counted for file " + first);
      // The cast makes the decimal form signed: hex ffffffff goes out as -1.
      Print("Decimal CRC32 is: " + Format("%d", {static_cast<int32_t>(crc)}) +
            ", hex CRC32 is: " + hex);
    }
    // The value stays printed for scripts that read it; the exit code and
    // standard error tell that there was no file to count.
    if (err != 0) {
      const std::string why = name.empty() ? std::string("no file name given")
                                           : "cannot read " + name + ": " + std::strerror(err);
      std::fprintf(stderr, "Fendrick: %s\n", why.c_str());
      return 1;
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
