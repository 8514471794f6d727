// The text console: standard output, with ANSI colours on a terminal, and
// standard error for error lines.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/host.h"

namespace corvel {

namespace {

// The characters of the code page 866 bytes 80h to FFh.
constexpr uint16_t kCp866High[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B,
    0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433,
    0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B,
    0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

// Handles values up to FFFFh, which covers all of kCp866High; there is no four-byte form. 0x0410
// becomes D0 90, and 0x2514 becomes E2 94 94.
void AppendUtf8(std::string* out, uint32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Text is converted here, so output and error lines share one rule. The flush after each call
// leaves nothing in the stdio buffer that a later raw write to the descriptor could overtake.
void Put(std::FILE* stream, const std::string& s) {
  const std::string text = ConsoleText(s);
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void Put(const std::string& s) { Put(stdout, s); }

}  // namespace

// Asked afresh on each call, so a redirected stdout or a changed NO_COLOR counts from the next
// call on. NO_COLOR disables colours even when its value is empty.
bool ConsoleHasColors() {
  return ::isatty(STDOUT_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr;
}

void ConsoleSetColor(ConsoleColor c) {
  if (!ConsoleHasColors()) return;
  // The plain reset serves kDefault. The other sequences also begin with 0, so the bold of
  // kBrightWhite does not carry over into the next colour.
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

void ConsoleErrorLine(const std::string& text) {
  std::fflush(stdout);  // keeps the order of the two streams on one terminal
  Put(stderr, text + "\n");
}

// Device and inode together identify a file, so this is true after 2>&1. If either descriptor is
// closed, fstat fails and the answer is false.
bool ConsoleStreamsShared() {
  struct stat out, err;
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::fstat(STDERR_FILENO, &err) != 0) return false;
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

// Uses write alone, without stdio or allocation, as a signal handler requires. The bytes therefore
// go out unconverted, and the caller supplies the newline.
void ConsoleErrorLineFromSignal(const char* text, size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // A short write goes on with the rest: after 10 of 30 bytes, 20 remain.
    text += n;
    len -= static_cast<size_t>(n);
  }
}

bool ConsoleIsUtf8() {
  // The first of these that is set decides, as for the C library.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    std::string value = GetEnvVar(name);
    if (value.empty()) continue;
    // Folds ASCII letters by hand, so "ru_RU.utf8" becomes "RU_RU.UTF8" and matches the second
    // spelling below.
    for (char& c : value) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return value.find("UTF-8") != std::string::npos || value.find("UTF8") != std::string::npos;
  }
  return false;
}

std::string Cp866ToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char ch : text) {
    // Through unsigned char, since a negative char would index before the table. Byte 8Fh takes
    // entry 0Fh, 0x041F.
    const unsigned char b = static_cast<unsigned char>(ch);
    AppendUtf8(&out, b < 0x80 ? b : kCp866High[b - 0x80]);
  }
  return out;
}

// Input counts as code page 866; UTF-8 passed in would be encoded a second time. Pure ASCII
// returns without a look at the locale.
std::string ConsoleText(const std::string& text) {
  for (char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) return ConsoleIsUtf8() ? Cp866ToUtf8(text) : text;
  }
  return text;
}

}  // namespace corvel
