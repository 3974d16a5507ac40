// The evaluator's values: a type, a text and a number.  Texts are the
// language's strings of at most 255 characters, held inline so that values
// never allocate: an evaluation over a million records reuses the same few
// values on the stack.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vln::expr {

enum ValueType : uint16_t {
  vtNone = 0,
  vtString = 1,
  vtNumber = 3,
  vtMemo = 7,     // number: the memo's first block; relation: its table
  vtBlob = 11,    // number: the blob's first block; relation: its table
  vtHandle = 16,
  vtObject = 32,  // 1000 and above: an object of a class
};

constexpr int kMaxText = 255;

// A string of at most 255 bytes.  Longer results are cut at 255 characters,
// as every string of the language is.
class ShortText {
 public:
  ShortText() { buf_[0] = 0; }
  explicit ShortText(std::string_view s) { assign(s); }
  // Copies only the characters in use.
  ShortText(const ShortText& o) : len_(o.len_) { std::memcpy(buf_, o.buf_, len_ + 1u); }
  ShortText& operator=(const ShortText& o) {
    len_ = o.len_;
    std::memmove(buf_, o.buf_, len_ + 1u);
    return *this;
  }

  uint8_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  const char* data() const { return buf_ + 1; }
  char* data() { return buf_ + 1; }
  // The text as a length-prefixed string (byte 0 is the length).
  const uint8_t* pascal() const { return reinterpret_cast<const uint8_t*>(buf_); }
  std::string_view view() const { return {buf_ + 1, len_}; }
  std::string str() const { return std::string(buf_ + 1, len_); }
  char operator[](size_t i) const { return buf_[1 + i]; }

  void clear() { setSize(0); }
  void assign(std::string_view s) {
    size_t n = s.size() < kMaxText ? s.size() : kMaxText;
    if (n) std::memmove(buf_ + 1, s.data(), n);
    setSize(n);
  }
  void append(std::string_view s) {
    size_t room = kMaxText - len_;
    size_t n = s.size() < room ? s.size() : room;
    if (n) std::memmove(buf_ + 1 + len_, s.data(), n);
    setSize(len_ + n);
  }
  void push(char c) {
    if (len_ < kMaxText) {
      buf_[1 + len_] = c;
      setSize(len_ + 1u);
    }
  }
  void resize(size_t n) { setSize(n < len_ ? n : len_); }
  // After writing n characters into data() directly.
  void setLength(size_t n) { setSize(n < kMaxText ? n : kMaxText); }

 private:
  void setSize(size_t n) {
    len_ = static_cast<uint8_t>(n);
    buf_[0] = static_cast<char>(len_);
  }
  uint8_t len_ = 0;
  char buf_[kMaxText + 1];  // byte 0 mirrors len_; only len_ characters are ever read
};

struct Value {
  uint16_t type = vtNone;
  uint8_t relation = 0;
  double number = 0;
  ShortText text;

  void setNumber(double v) {
    type = vtNumber;
    number = v;
  }
  void setString(std::string_view s) {
    type = vtString;
    number = 0;
    text.assign(s);
  }
  void setNone() {
    type = vtNone;
    number = 0;
    text.clear();
  }
  bool isNumber() const { return type == vtNumber; }
  bool isString() const { return type == vtString; }
  bool isObject() const { return type == vtObject || type >= 1000; }
};

// "STRING", "REAL", "OBJECT" or "<Unknown type>": the names of type-mismatch messages.
const char* typeName(uint16_t type);

// ---- numbers as text ------------------------------------------------------------------

// General number format: a whole number without decimals, any other number
// with 10 - d decimals (d its integer digits) and trailing zeros removed;
// always a decimal point.
std::string generalNumber(double v);

// A number with `decimals` decimals (0..11), the decimal separator `separator`,
// an optional thousands separator (0: none) and padded on the left to `width`
// (at most 80) with `pad`.
std::string formatNumber(double v, int decimals, char separator, char thousands = 0, int width = 0,
                         char pad = ' ');

// Rounds to `decimals` decimals (0..10), half away from zero on the printed digits.
double roundDecimals(double v, int decimals);

// Rounds to the nearest integer (halves away from zero), clamped to
// -2147483647 .. 2147483647; NaN gives 0.
int32_t roundClamp(double v);

// The text that a number takes in a column of `fieldType` when it becomes
// part of an index key: boolean "True"/"False", date, enumeration byte, time,
// date-time, the general format for the number types.  False for the types
// that have no such conversion.
bool numberToFieldText(double v, int fieldType, std::string* out);

// ---- strings ----------------------------------------------------------------------------

// The engine's upper and lower case of every byte (code page 1252).
const uint8_t* upperCaseTable();
const uint8_t* lowerCaseTable();

// Pattern match: `*` any run, `?` one character, letters without regard to
// case; an empty pattern matches everything.  Linear in the text for each
// star (no exponential backtracking).
bool matchPattern(std::string_view text, std::string_view pattern);
// The phonetic code of the `Soundex` function (at most 4 characters).
std::string soundex(std::string_view s);

}  // namespace vln::expr
