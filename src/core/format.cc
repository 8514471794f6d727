/*
 * Builds a text by scanning the format string once, copying literal characters and turning each
 * conversion into a piece that Fit pads or cuts to its width. The scan position and the argument
 * index move separately, since "%%" takes no argument and '#' sets the index outright. The loop
 * stops once the output reaches kMaxText, and whatever the last piece adds beyond the limit is
 * trimmed on return.
 */
#include "core/format.h"

#include "core/strutil.h"

namespace corvel {

namespace {

constexpr int kMaxWidth = 1000;

std::string TextArg(const std::vector<FormatArg>& args, size_t index) {
  if (index >= args.size() || !args[index].is_text) return "";
  return args[index].text;
}

int32_t NumberArg(const std::vector<FormatArg>& args, size_t index) {
  if (index >= args.size() || args[index].is_text) return 0;
  return args[index].number;
}

// A width of 0 or less leaves the text as it is. Centred text is not cut here, while the
// right-justified cut keeps the tail: "2026" at width 2 gives substr(2), "26".
std::string Fit(const std::string& s, int width, char fill, bool left, bool centre) {
  if (width <= 0) return s;
  int len = static_cast<int>(s.size());
  if (centre) return PadCenter(s, width, fill);
  if (left) return len < width ? PadRight(s, width, fill) : s.substr(0, width);
  return len < width ? PadLeft(s, width, fill) : s.substr(len - width);
}

}  // namespace

std::string Format(const std::string& fmt, const std::vector<FormatArg>& args) {
  std::string out;
  size_t arg = 0;
  size_t i = 0;
  while (i < fmt.size() && out.size() < kMaxText) {
    if (fmt[i] != '%') {
      out += fmt[i++];
      continue;
    }
    ++i;
    // The '0' is only looked at; the digit loop below reads it again as a leading zero, which
    // leaves the width unchanged.
    char fill = (i < fmt.size() && fmt[i] == '0') ? '0' : ' ';
    bool plus = false, left = false, centre = false;
    if (i < fmt.size() && fmt[i] == '+') {
      plus = true;
      ++i;
    }
    if (i < fmt.size() && fmt[i] == '-') {
      left = true;
      ++i;
    }
    if (i < fmt.size() && fmt[i] == '=') {
      centre = true;
      ++i;
    }
    int width = 0;
    while (i < fmt.size() && IsDigit(fmt[i])) {
      width = width * 10 + (fmt[i] - '0');
      // Clamping after each digit keeps the next step at 10009 at most, so a long run of digits
      // cannot overflow int.
      if (width > kMaxWidth) width = kMaxWidth;
      ++i;
    }
    if (i < fmt.size() && fmt[i] == '#') {
      ++i;
      arg = static_cast<size_t>(width);
      width = 0;
      fill = ' ';
      plus = left = centre = false;
    }
    if (i >= fmt.size()) break;
    char letter = fmt[i++];
    if (letter == '%') {
      out += '%';
      continue;
    }
    std::string piece;
    int32_t n = NumberArg(args, arg);
    uint32_t u = static_cast<uint32_t>(n);
    switch (letter) {
      case 'd':
        piece = IntToStr(n);
        if (plus && n > 0) piece = "+" + piece;
        break;
      case 'c':
        piece = std::string(1, static_cast<char>(u & 0xFF));
        break;
      case 's':
        piece = TextArg(args, arg);
        break;
      case 'S': {
        std::string t = TextArg(args, arg);
        piece = t.substr(0, t.find('\0'));
        break;
      }
      case 'x':
        piece = LowerCase(HexStr(u));
        break;
      case 'X':
        piece = HexStr(u);
        break;
      case 'o':
        piece = OctStr(u);
        break;
      case 'v':
        piece = LowerCase(Base32Str(u));
        break;
      case 'V':
        piece = Base32Str(u);
        break;
      default:
        break;  // unknown conversion: nothing
    }
    // Advances for an unknown letter too, so "%q%s" with "a" and "b" prints "b".
    ++arg;
    out += Fit(piece, width, fill, left, centre);
  }
  return Cut255(out);
}

}  // namespace corvel
