// A small JSON reader for test fixtures: objects, arrays, strings (with the
// common escapes), numbers, true, false and null.
#ifndef CORVEL_TESTS_JSON_LITE_H_
#define CORVEL_TESTS_JSON_LITE_H_

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace corvel {

// A recursive descent parser that turns text into a tree of Json values. Read hands the root to
// Value, which picks a parser by the first character; Array and Object append an empty child and
// call Value again to fill it. They share the cursor i_, which moves past what is consumed and is
// not reset, so a reader serves one Read. The text is held by reference and must outlive the
// reader.
struct Json {
  enum Type { kNull, kBool, kNumber, kString, kArray, kObject };
  Type type = kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;                           // kArray
  std::vector<std::pair<std::string, Json>> fields;  // kObject, in file order

  // The first of two equal keys wins. An absent key, or a value that is not an object, gives a
  // shared null, so doc["a"]["b"] needs no check in between.
  const Json& operator[](const std::string& key) const {
    static const Json kMissing;
    for (const auto& [k, v] : fields) {
      if (k == key) return v;
    }
    return kMissing;
  }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& s) : s_(s) {}

  // false on a syntax error.
  bool Read(Json* out) {
    if (!Value(out)) return false;
    Blanks();
    // Text left after the value is an error: "{} x" fails, though *out is already filled.
    return i_ == s_.size();
  }

 private:
  void Blanks() {
    while (i_ < s_.size() &&
           (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) {
      ++i_;
    }
  }
  bool Word(const char* w) {
    const std::string word(w);
    if (s_.compare(i_, word.size(), word) != 0) return false;
    i_ += word.size();
    return true;
  }
  bool String(std::string* out) {
    if (s_[i_] != '"') return false;
    for (++i_; i_ < s_.size() && s_[i_] != '"'; ++i_) {
      char c = s_[i_];
      // Stepping onto the escaped character here keeps \" from ending the string in the loop test.
      if (c == '\\' && ++i_ < s_.size()) {
        const char e = s_[i_];
        c = e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
      }
      out->push_back(c);
    }
    // False when the text ended before the closing quote; otherwise steps past it.
    return i_++ < s_.size();
  }
  bool Value(Json* v) {
    Blanks();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '{') return Object(v);
    if (c == '[') return Array(v);
    if (c == '"') {
      v->type = Json::kString;
      return String(&v->text);
    }
    if (Word("true") || Word("false")) {
      v->type = Json::kBool;
      // The cursor is now past the word, so its last two letters decide: "ue" is true, "se" false.
      v->boolean = s_[i_ - 1] == 'e' && s_[i_ - 2] == 'u';
      return true;
    }
    if (Word("null")) return true;
    char* end = nullptr;
    v->number = std::strtod(s_.c_str() + i_, &end);
    if (end == s_.c_str() + i_) return false;
    v->type = Json::kNumber;
    i_ = static_cast<size_t>(end - s_.c_str());
    return true;
  }
  bool Array(Json* v) {
    v->type = Json::kArray;
    ++i_;
    Blanks();
    if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
    while (true) {
      // The child is filled in place. Nested calls grow only the child's own items, so the
      // reference from back() stays valid.
      v->items.emplace_back();
      if (!Value(&v->items.back())) return false;
      Blanks();
      if (i_ >= s_.size()) return false;
      if (s_[i_++] == ']') return true;
      if (s_[i_ - 1] != ',') return false;
    }
  }
  bool Object(Json* v) {
    v->type = Json::kObject;
    ++i_;
    Blanks();
    if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
    while (true) {
      Blanks();
      std::string key;
      if (i_ >= s_.size() || !String(&key)) return false;
      Blanks();
      if (i_ >= s_.size() || s_[i_++] != ':') return false;
      v->fields.emplace_back(key, Json{});
      if (!Value(&v->fields.back().second)) return false;
      Blanks();
      if (i_ >= s_.size()) return false;
      if (s_[i_++] == '}') return true;
      if (s_[i_ - 1] != ',') return false;
    }
  }

  const std::string& s_;
  size_t i_ = 0;
};

}  // namespace corvel

#endif  // CORVEL_TESTS_JSON_LITE_H_
