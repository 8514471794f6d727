/*
 * Reads FTN address texts into numbers, writes them back in canonical form, completes partial
 * addresses and matches masks. There are two readers. The lenient one, SplitTexts followed by
 * PartValue, accepts any text and turns an unreadable part into 0; masks use only its part texts,
 * without the numbers. The strict one, ReadAddressWord, takes the parts in order with TakePart and
 * TakeChar and refuses what does not fit. Nothing is kept between calls.
 */
#include "ftn/address.h"

#include <string>
#include <string_view>

#include "core/strutil.h"

namespace corvel {

namespace {

// The four part texts of an address, before they are read as numbers.
struct PartTexts {
  std::string_view zone, net, node, point;
};

std::string_view Between(std::string_view s, size_t from, size_t to) {
  // Separators can come in the wrong order: in "1.2/3" the dot precedes the slash. to - from would
  // then wrap around, so the part is left empty.
  if (from >= to || from >= s.size()) return {};
  return s.substr(from, to - from);
}

// A domain ("@name") is cut off first, so that a dot, colon or slash inside
// it is never taken for a separator of the address.
PartTexts SplitTexts(std::string_view text) {
  const std::string_view s = text.substr(0, text.find('@'));
  const size_t npos = std::string_view::npos;
  size_t colon = s.find(':');
  size_t slash = s.find('/');
  size_t dot = s.find('.');
  PartTexts p;
  if (colon != npos) p.zone = s.substr(0, colon);
  if (colon != npos && slash != npos) {
    p.net = Between(s, colon + 1, slash);
  } else if (colon != npos) {
    p.net = s.substr(colon + 1);
  } else if (slash != npos) {
    p.net = s.substr(0, slash);
  }
  // Without any separator the word is a node, as in "1". Further down, "3.1" gives node 3 and
  // point 1, while a dot after a colon with no slash leaves the node empty.
  if (colon == npos && slash == npos && dot == npos) {
    p.node = s;
  } else if (slash != npos && dot != npos) {
    p.node = Between(s, slash + 1, dot);
  } else if (slash != npos) {
    p.node = s.substr(slash + 1);
  } else if (dot != npos && colon == npos) {
    p.node = s.substr(0, dot);
  }
  if (dot != npos) p.point = s.substr(dot + 1);
  return p;
}

// Decimal text to a part: not a number reads as 0, a larger one keeps its
// low 16 bits.
uint16_t PartValue(std::string_view text) {
  if (text.empty()) return 0;
  // Up to nine digits always fit: read at once.
  if (text.size() <= 9) {
    uint32_t v = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      v = v * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    // A sign, a blank or a letter stops the loop early and leaves the text to StrToLong. Otherwise
    // the low 16 bits are taken: 70000 gives 4464.
    if (i == text.size()) return static_cast<uint16_t>(v & 0xFFFF);
  }
  // Going through uint32_t keeps the low bits of a negative number, so "-1" gives 65535.
  return static_cast<uint16_t>(static_cast<uint32_t>(StrToLong(std::string(text))) & 0xFFFF);
}

FtnAddress ReadParts(const PartTexts& t) {
  FtnAddress a;
  a.zone = PartValue(t.zone);
  a.net = PartValue(t.net);
  a.node = PartValue(t.node);
  a.point = PartValue(t.point);
  return a;
}

// An empty part of a mask stands for any text.
std::string OrAny(std::string_view part) {
  return part.empty() ? std::string(1, '*') : std::string(part);
}

}  // namespace

FtnAddress FtnAddress::Parse(std::string_view text) { return ReadParts(SplitTexts(text)); }

std::string FtnAddress::Text() const { return FormatAddress(zone, net, node, point); }

std::string FtnAddress::Text3D() const {
  std::string out = std::to_string(zone);
  out += ':';
  out += std::to_string(net);
  out += '/';
  out += std::to_string(node);
  return out;
}

uint16_t ZoneOf(const std::string& a) { return PartValue(SplitTexts(a).zone); }
uint16_t NetOf(const std::string& a) { return PartValue(SplitTexts(a).net); }
uint16_t NodeOf(const std::string& a) { return PartValue(SplitTexts(a).node); }
uint16_t PointOf(const std::string& a) { return PartValue(SplitTexts(a).point); }

namespace {

// The decimal digits of v at p; gives the end of them.
char* PutDecimal(char* p, uint16_t v) {
  // Five digits are enough for 65535. They are produced lowest first and then copied backwards;
  // the do loop runs once even for 0, which must be written as "0".
  char digits[5];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v = static_cast<uint16_t>(v / 10);
  } while (v != 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

}  // namespace

std::string FormatAddress(uint16_t zone, uint16_t net, uint16_t node, uint16_t point) {
  // Four numbers of at most five digits and three separators take 23 characters; no terminator is
  // stored.
  char buf[24];
  char* p = PutDecimal(buf, zone);
  *p++ = ':';
  p = PutDecimal(p, net);
  *p++ = '/';
  p = PutDecimal(p, node);
  *p++ = '.';
  p = PutDecimal(p, point);
  return std::string(buf, p);
}

std::string Format3D(const std::string& a) { return FtnAddress::Parse(a).Text3D(); }

std::string NormalizeAddress(const std::string& a) { return FtnAddress::Parse(a).Text(); }

std::string CompleteAddress(const std::string& base, const std::string& partial) {
  PartTexts t = SplitTexts(partial);
  FtnAddress p = ReadParts(t);
  const FtnAddress b = FtnAddress::Parse(base);
  if (p.zone == 0) p.zone = b.zone;
  if (p.net == 0) p.net = b.net;
  // Only the exact text "0" keeps node 0; "00" also reads as 0 but is replaced by the base's node.
  // A zone or net of 0 is replaced however it was written.
  if (p.node == 0 && t.node.substr(0, 5) != "0") p.node = b.node;
  return p.Text();
}

std::string ExpandAddressList(const std::string& list) {
  std::string out;
  int n = WordCount(list);
  if (n == 0) return out;
  // The first word is completed against itself, so parts it lacks stay 0: "5020/1 2" gives
  // 0:5020/1.0 0:5020/2.0. Each later word builds on the address before it, not on the first.
  std::string running = WordAt(list, 1);
  for (int i = 1; i <= n; ++i) {
    running = CompleteAddress(running, WordAt(list, i));
    out += running + " ";
  }
  return out;
}

bool AddressMatches(const std::string& mask, const std::string& a) {
  if (mask == "*") return true;
  PartTexts m = SplitTexts(mask);
  PartTexts t = SplitTexts(a);
  // Texts are compared, not numbers: the mask "2:5020/1.0" does not match "2:5020/1", whose point
  // text is empty, while the mask "2:5020/1" matches every point.
  return WildMatch(std::string(t.zone), OrAny(m.zone), true) &&
         WildMatch(std::string(t.net), OrAny(m.net), true) &&
         WildMatch(std::string(t.node), OrAny(m.node), true) &&
         WildMatch(std::string(t.point), OrAny(m.point), true);
}

namespace {

// Reads 1 to 5 digits of at most 65535 at *pos; false when there are none or
// the value is larger.
bool TakePart(std::string_view s, size_t* pos, uint32_t* value) {
  size_t i = *pos;
  uint32_t v = 0;
  // Stopping at six digits keeps v far from overflowing and still shows that there were too many,
  // so "000001" is refused although its value is 1.
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - *pos < 6) {
    v = v * 10 + static_cast<uint32_t>(s[i] - '0');
    ++i;
  }
  if (i == *pos || i - *pos > 5 || v > 65535) return false;
  *pos = i;
  *value = v;
  return true;
}

bool TakeChar(std::string_view s, size_t* pos, char c) {
  if (*pos >= s.size() || s[*pos] != c) return false;
  ++*pos;
  return true;
}

}  // namespace

bool ReadAddressWord(std::string_view text, bool whole, FtnAddress* out, bool* node_zero) {
  bool has_colon = false, has_slash = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') {
      has_colon = true;
    } else if (c == '/') {
      has_slash = true;
    } else if (c == '@') {
      const std::string_view domain = text.substr(i + 1);
      if (domain.empty() || domain.find_first_of("@:/ \t") != std::string_view::npos) return false;
      text = text.substr(0, i);
      break;
    }
  }
  if (whole && !(has_colon && has_slash)) return false;
  if (has_colon && !has_slash) return false;
  FtnAddress a;
  size_t pos = 0;
  uint32_t v = 0;
  if (has_colon) {
    // The loop above only noted which separators exist; their order is checked here as the parts
    // are taken. A zone of 0 is refused, while a net or node of 0 passes.
    if (!TakePart(text, &pos, &v) || v == 0 || !TakeChar(text, &pos, ':')) return false;
    a.zone = static_cast<uint16_t>(v);
  }
  if (has_slash) {
    if (!TakePart(text, &pos, &v) || !TakeChar(text, &pos, '/')) return false;
    a.net = static_cast<uint16_t>(v);
  }
  // ".5": a point alone.
  const bool point_only = !has_slash && pos < text.size() && text[pos] == '.';
  if (!point_only) {
    const size_t node_at = pos;
    if (!TakePart(text, &pos, &v)) return false;
    a.node = static_cast<uint16_t>(v);
    // Set before the rest is checked, so it counts only when the function returns true. "00" gives
    // false, and CompletedAddress then fills the node from its base, as CompleteAddress does.
    if (node_zero != nullptr) *node_zero = pos - node_at == 1 && text[node_at] == '0';
  } else if (node_zero != nullptr) {
    *node_zero = false;
  }
  if (TakeChar(text, &pos, '.')) {
    if (!TakePart(text, &pos, &v)) return false;
    a.point = static_cast<uint16_t>(v);
  }
  // Leftover text refuses the word, as in "2:5020/1.2.3"; *out is untouched on every failure.
  if (pos != text.size()) return false;
  if (out != nullptr) *out = a;
  return true;
}

bool IsFtnAddressText(std::string_view text, bool whole) {
  return ReadAddressWord(text, whole, nullptr, nullptr);
}

FtnAddress CompletedAddress(const FtnAddress& base, const FtnAddress& partial, bool node_zero) {
  FtnAddress a = partial;
  if (a.zone == 0) a.zone = base.zone;
  if (a.net == 0) a.net = base.net;
  if (a.node == 0 && !node_zero) a.node = base.node;
  return a;
}

std::string NotAnAddressMessage(const std::string& text) { return text + " is not an FTN address"; }

}  // namespace corvel
