// Little-endian records of the state files we keep for ourselves (the
// journals): numbers of 1 to 8 bytes and texts (a 32-bit length, then the
// bytes).
#ifndef CORVEL_CORE_BYTE_RECORD_H_
#define CORVEL_CORE_BYTE_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvel {

inline void PutLE(std::string* out, uint64_t v, int bytes) {
  char b[8];
  for (int i = 0; i < bytes; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  out->append(b, static_cast<size_t>(bytes));
}

inline void PutText(std::string* out, const std::string& s) {
  PutLE(out, s.size(), 4);
  *out += s;
}

// A cursor over data[pos, end) that fails instead of reading past the end.
class ByteReader {
 public:
  ByteReader(const std::string& data, size_t pos, size_t end) : data_(data), pos_(pos), end_(end) {}
  size_t pos() const { return pos_; }
  bool AtEnd() const { return pos_ == end_; }
  size_t left() const { return end_ - pos_; }
  bool LE(int bytes, uint64_t* v) {
    if (end_ - pos_ < static_cast<size_t>(bytes)) return false;
    *v = 0;
    for (int i = 0; i < bytes; ++i) {
      *v |= static_cast<uint64_t>(static_cast<unsigned char>(data_[pos_ + i])) << (8 * i);
    }
    pos_ += static_cast<size_t>(bytes);
    return true;
  }
  template <typename T>
  bool Number(int bytes, T* v) {
    uint64_t x = 0;
    if (!LE(bytes, &x)) return false;
    *v = static_cast<T>(x);
    return true;
  }
  bool Text(std::string* s) {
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

#endif  // CORVEL_CORE_BYTE_RECORD_H_
