// Little-endian numbers and length-prefixed texts of the binary files this
// system writes for itself (journals).
#ifndef CORVEL_CORE_BYTES_H_
#define CORVEL_CORE_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvel {

// Appends the low bytes of v, least significant first.
inline void AppendLE(std::string* out, uint64_t v, int bytes) {
  char b[8];
  for (int i = 0; i < bytes; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  out->append(b, static_cast<size_t>(bytes));
}

// Appends a text as its length (32) and its bytes.
inline void AppendText32(std::string* out, const std::string& s) {
  AppendLE(out, s.size(), 4);
  *out += s;
}

// A cursor over data[pos, end) that fails instead of reading past the end.
class LEReader {
 public:
  LEReader(const std::string& data, size_t pos, size_t end) : data_(data), pos_(pos), end_(end) {}
  size_t pos() const { return pos_; }
  bool at_end() const { return pos_ == end_; }
  bool LE(int bytes, uint64_t* v) {
    if (end_ - pos_ < static_cast<size_t>(bytes)) return false;
    *v = 0;
    for (int i = 0; i < bytes; ++i) {
      *v |= static_cast<uint64_t>(static_cast<unsigned char>(data_[pos_ + i])) << (8 * i);
    }
    pos_ += static_cast<size_t>(bytes);
    return true;
  }
  // A text written by AppendText32.
  bool Text32(std::string* s) {
    uint64_t n = 0;
    if (!LE(4, &n) || end_ - pos_ < n) return false;
    s->assign(data_, pos_, n);
    pos_ += n;
    return true;
  }

 private:
  const std::string& data_;
  size_t pos_;
  size_t end_;
};

}  // namespace corvel

#endif  // CORVEL_CORE_BYTES_H_
