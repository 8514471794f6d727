// The formatter: printf-like conversions with exact widths (see Format).
#ifndef CORVEL_CORE_FORMAT_H_
#define CORVEL_CORE_FORMAT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace corvel {

// One argument cell: a 32-bit integer or a text.
struct FormatArg {
  FormatArg(int32_t v) : is_text(false), number(v) {}                         // NOLINT
  FormatArg(uint32_t v) : is_text(false), number(static_cast<int32_t>(v)) {}  // NOLINT
  FormatArg(int64_t v) : is_text(false), number(static_cast<int32_t>(v)) {}   // NOLINT
  FormatArg(const std::string& s) : is_text(true), text(s) {}                 // NOLINT
  FormatArg(const char* s) : is_text(true), text(s) {}                        // NOLINT
  bool is_text;
  int32_t number = 0;
  std::string text;
};

// Conversions: %[0][+][-][=][width][#](%|d|c|s|S|x|X|o|v|V). The width is
// exact: right-justified values keep their last width characters, left ones
// their first. '#' makes the width the (zero-based) index of the next
// argument. The result is cut at 255 characters. A missing argument, or one
// of the other kind, reads as 0 or ""; an unknown letter gives nothing.
std::string Format(const std::string& fmt, const std::vector<FormatArg>& args);

}  // namespace corvel

#endif  // CORVEL_CORE_FORMAT_H_
