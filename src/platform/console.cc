// The text console: standard output, with ANSI colours on a terminal.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/host.h"

namespace corvel {

namespace {

void Put(const char* s, size_t len) {
  std::fwrite(s, 1, len, stdout);
  std::fflush(stdout);
}

void Put(const std::string& s) { Put(s.data(), s.size()); }

}  // namespace

bool ConsoleHasColors() {
  return ::isatty(STDOUT_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr;
}

void ConsoleSetColor(ConsoleColor c) {
  if (!ConsoleHasColors()) return;
  const char* seq = "\033[0m";
  switch (c) {
    case ConsoleColor::kDefault:
      break;
    case ConsoleColor::kBrightWhite:
      seq = "\033[0;1;97m";
      break;
    case ConsoleColor::kLightCyan:
      seq = "\033[0;96m";
      break;
    case ConsoleColor::kLightGrey:
      seq = "\033[0;37m";
      break;
    case ConsoleColor::kYellow:
      seq = "\033[0;93m";
      break;
    case ConsoleColor::kWhite:
      seq = "\033[0;97m";
      break;
  }
  Put(std::string(seq));
}

void ConsoleWrite(const std::string& text) { Put(text); }

void ConsoleWriteLine(const std::string& text) { Put(text + "\n"); }

}  // namespace corvel
