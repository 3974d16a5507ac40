/*
 * Reads and writes single column values in a raw record buffer, converting between the stored
 * bytes and texts, evaluator numbers, or caller buffers of a given kind. Every public function
 * first resolves the column index against the relation into a Col, which checks that the column
 * fits in the record. If that fails, readers return empty, 0 or null, and writers fail. Writers
 * change a Scratch copy of the column and commit it only after the whole value has converted, so
 * any failure leaves the record untouched. Level-1 tables keep characters in the OEM code page and
 * floats as 6-byte reals, and both are converted on every access.
 */
#include "storage/fieldvalue.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/codepage.h"
#include "common/errors.h"
#include "storage/datetime.h"

namespace vln::fv {

namespace {

// This is the longest String value and the longest length-prefixed text, because the length is
// held in one byte.
constexpr int kMaxText = 255;
// 1440 minutes is 24:00, the highest Time accepted.
constexpr int kMaxTimeMinutes = 1440;

// Accepted kinds per type as bit masks (bit k = kind k).
uint8_t kindMask(int type, bool writing) {
  // Masks are tested bit by bit in acceptsKind. When writing, Memo and Blob accept fewer kinds and
  // Relation accepts none.
  switch (type) {
    case ftCharacter: return 0x1E;
    case ftString: return 0x19;
    case ftSmallInt: case ftByte: case ftBoolean: case ftDate: case ftTime: return 0x1F;
    case ftFloat: case ftDateTime: return 0x1D;
    case ftMemo: case ftBlob: return writing ? 0x03 : 0x1B;
    case ftEnum: case ftInteger: return 0x1B;
    case ftAutoInc: return 0x17;
    case ftLink: return 0x03;
    case ftRelation: return writing ? 0x00 : 0x18;
    default: return 0;
  }
}

// One column resolved against its relation and checked against the record.
struct Col {
  // The pointer refers into r.columns, so it stays valid only while that column vector is not
  // changed.
  const ColumnDesc* c = nullptr;
  int type = 0;
  int level = 3;
  int offset = 0;
  int span = 0;        // bytes of the column in the record
  int vbytes = 0;      // value bytes
  bool nullByte = false;
  int textCapacity = 0;  // String: characters the column holds
};

// Resolving fails for an index out of range, an invalid type, a span too small for the value, or a
// column that does not fit inside recordSize. A String needs only its length byte; other types
// need their value bytes plus any null byte. For example, a nullable Integer with size 4 has span
// 5 and needs 4 + 1. A String of size 30 has span 31 and holds 30 characters. Relation succeeds
// with no bytes at all.
bool resolve(const TVlnRelation& r, int desc, Col* col) {
  if (desc < 0 || static_cast<size_t>(desc) >= r.columns.size()) return false;
  const ColumnDesc& c = r.columns[static_cast<size_t>(desc)];
  if (!isValidFieldType(c.type)) return false;
  col->c = &c;
  col->type = c.type;
  col->level = r.level;
  col->offset = c.offset;
  // The same rule the table layout uses: a column without display width
  // takes no bytes.
  col->span = c.display != 0 ? c.size + 1 : 0;
  if (c.type == ftRelation) {
    col->span = 0;
    return true;
  }
  col->vbytes = valueBytes(c, r.level);
  col->nullByte = hasNullByte(c);
  int need = (c.type == ftString ? 1 : col->vbytes) + (col->nullByte ? 1 : 0);
  if (col->span < need || c.offset < 0 || c.offset + col->span > r.recordSize) return false;
  if (c.type == ftString) col->textCapacity = std::min(col->span - 1, kMaxText);
  return true;
}

std::string fromStored(const Col& col, std::string s) {
  // Only level-1 text is converted from OEM to ANSI; other levels are returned unchanged.
  if (col.level == 1) cp::oemToAnsiInPlace(s.data(), s.size());
  return s;
}

// ---- reading the stored value --------------------------------------------------------

std::string readChars(const Col& col, const uint8_t* p) {
  if (col.type == ftCharacter) {
    // A zero Character byte reads as an empty text.
    if (p[0] == 0) return std::string();
    return fromStored(col, std::string(1, static_cast<char>(p[0])));
  }
  // The length byte is clamped to the capacity, so a bad length never reads past the column.
  int n = std::min(static_cast<int>(p[0]), col.textCapacity);
  return fromStored(col, std::string(reinterpret_cast<const char*>(p + 1), static_cast<size_t>(n)));
}

double readFloat(const Col& col, const uint8_t* p) {
  return col.level == 1 ? real48ToDouble(p) : getDouble(p);
}

int32_t readBlock(const Col& col, const uint8_t* p) {
  // Memo columns of size 1 use 2-byte block numbers, read as unsigned. All other block numbers are
  // signed 4-byte values.
  return col.vbytes == 2 ? static_cast<int32_t>(getU16(p)) : getI32(p);
}

// This is true only when the column has an indicator byte and that byte is 0. Columns without an
// indicator never count as null through this check.
bool nullIndicatorClear(const Col& col, const uint8_t* p) { return col.nullByte && p[col.vbytes] == 0; }

// Besides the indicator, a Date is also null when its packed value is 0, a DateTime when both of
// its parts are 0, and a Memo or Blob when its block number is 0. A Relation is never null.
bool nullAt(const Col& col, const uint8_t* p) {
  switch (col.type) {
    case ftCharacter: return p[0] == 0;
    case ftString: return p[0] == 0;
    case ftMemo: case ftBlob: return readBlock(col, p) == 0;
    case ftRelation: return false;
    case ftDate:
      return nullIndicatorClear(col, p) || getI32(p) == 0;
    case ftDateTime:
      return nullIndicatorClear(col, p) || (getI32(p) == 0 && getI32(p + 4) == 0);
    default:
      return nullIndicatorClear(col, p);
  }
}

std::string floatText(double v, int decimals) {
  // With 1 decimal, the value is printed with 9 decimals and trailing zeros are stripped, keeping
  // one digit. For example, 2.5 becomes "2.5" and 3 becomes "3.0". Any other decimal count is
  // fixed.
  if (decimals == 1) return dt::stripZeros(dt::formatFixed(v, 9), true);
  return dt::formatFixed(v, decimals);
}

// The text form, without the blanking of null values.
std::string textAt(const TVlnRelation& r, int desc, const Col& col, const uint8_t* p) {
  // An Enum looks up its text in the relation by the stored position. Memo and Blob give only a
  // marker word, and only when a block is set.
  switch (col.type) {
    case ftCharacter: case ftString: return readChars(col, p);
    case ftSmallInt: return std::to_string(getI16(p));
    case ftByte: return std::to_string(p[0]);
    case ftInteger: case ftAutoInc: case ftLink: return std::to_string(getI32(p));
    case ftFloat: return floatText(readFloat(col, p), col.c->decimals());
    case ftBoolean: return p[0] == 0 ? "Nein" : "Ja";
    case ftDate: return dt::formatDate(getI32(p));
    case ftTime: return dt::formatTime(getI16(p));
    case ftDateTime: return dt::formatDateTime(getI32(p), getI32(p + 4));
    case ftEnum: return r.enumText(desc, p[0]);
    case ftMemo: return readBlock(col, p) != 0 ? "Memo" : "";
    case ftBlob: return readBlock(col, p) != 0 ? "Image" : "";
    default: return std::string();
  }
}

double numberAt(const Col& col, const uint8_t* p) {
  // Time gives minutes, Date gives its day number (0 when empty), and DateTime gives the evaluator
  // day value. Character, String and Relation give 0.
  switch (col.type) {
    case ftSmallInt: case ftTime: return getI16(p);
    case ftByte: case ftBoolean: case ftEnum: return p[0];
    case ftInteger: case ftAutoInc: case ftLink: return getI32(p);
    case ftFloat: return readFloat(col, p);
    case ftDate: return static_cast<double>(dt::dayNumberOfPacked(getI32(p)));
    case ftDateTime: return dt::toDayValue(getI32(p), getI32(p + 4));
    case ftMemo: case ftBlob: return readBlock(col, p);
    default: return 0;
  }
}

// ---- storing values into a scratch copy of the column ----------------------------------

// The column's bytes, changed in a copy and written back only when the whole
// value converted.
// Columns up to kInline bytes (every column but the widest Strings) are
// copied on the stack.
class Scratch {
 public:
  // target_ points into the caller's record, which must outlive this object. Spans above kInline
  // are copied to the heap vector instead. A span of 0 copies nothing, and commit then writes
  // nothing.
  Scratch(const Col& col, uint8_t* record) : target_(record + col.offset), size_(static_cast<size_t>(col.span)) {
    if (size_ > kInline) {
      heap_.assign(target_, target_ + size_);
      bytes_ = heap_.data();
    } else if (size_ > 0) {
      std::memcpy(inline_, target_, size_);
    }
  }
  uint8_t* p() { return bytes_; }
  // The whole span is copied back, including any bytes the conversion left alone.
  void commit() {
    if (size_ > 0) std::memcpy(target_, bytes_, size_);
  }

 private:
  static constexpr size_t kInline = 320;
  uint8_t* target_;
  size_t size_;
  uint8_t inline_[kInline];
  uint8_t* bytes_ = inline_;
  std::vector<uint8_t> heap_;
};

void storeChars(const Col& col, uint8_t* p, std::string_view text) {
  // A Character stores the first character, or 0 for an empty text. At level 1 a non-zero byte is
  // converted to OEM.
  if (col.type == ftCharacter) {
    uint8_t c = text.empty() ? 0 : static_cast<uint8_t>(text[0]);
    p[0] = c != 0 && col.level == 1 ? cp::ansiToOem(c) : c;
    return;
  }
  // The whole span is cleared first, then the length byte and up to textCapacity characters are
  // written. For example, with capacity 10, "Hello world!" is stored as length 10 and "Hello
  // worl".
  size_t n = std::min(text.size(), static_cast<size_t>(col.textCapacity));
  std::memset(p, 0, static_cast<size_t>(col.span));
  p[0] = static_cast<uint8_t>(n);
  std::memcpy(p + 1, text.data(), n);
  if (col.level == 1) cp::ansiToOemInPlace(reinterpret_cast<char*>(p + 1), n);
}

void storeFloat(const Col& col, uint8_t* p, double v) {
  // At level 1 the value goes through doubleToReal48, which saturates large magnitudes and turns
  // tiny ones into zero.
  if (col.level == 1)
    doubleToReal48(v, p);
  else
    putDouble(p, v);
}

void storeBlock(const Col& col, uint8_t* p, int32_t block) {
  // A 2-byte block number is truncated to 16 bits, so callers check its range first.
  if (col.vbytes == 2)
    putU16(p, static_cast<uint16_t>(block));
  else
    putI32(p, block);
}

// Stores an integer that came from a number: SmallInt and Byte keep the low
// bytes of the limited value.
void storeInteger(const Col& col, uint8_t* p, int32_t v) {
  // Time is also stored in 16 bits. For example, 300 stored into a Byte keeps only the low byte,
  // 44, and 70000 stored into a SmallInt keeps 4464.
  switch (col.type) {
    case ftSmallInt: case ftTime: putU16(p, static_cast<uint16_t>(v)); break;
    case ftByte: case ftBoolean: case ftEnum: case ftCharacter: p[0] = static_cast<uint8_t>(v); break;
    default: putI32(p, v); break;
  }
}

void storeEmpty(const Col& col, uint8_t* p) {
  // The null indicator is cleared along with the value, so nullAt reads the column as null.
  std::memset(p, 0, static_cast<size_t>(col.span));
}

void markPresent(const Col& col, uint8_t* p) {
  // The indicator byte sits right after the value bytes.
  if (col.nullByte) p[col.vbytes] = 1;
}

bool limitInt(double v, int32_t* out) {
  // Only NaN is refused. Infinities are limited by roundToInt32 like any other out-of-range value.
  if (std::isnan(v)) return false;
  *out = dt::roundToInt32(v);
  return true;
}

// ---- texts --------------------------------------------------------------------------------

std::string skipLeadingBlanks(const std::string& s) {
  // A text made only of blanks becomes empty.
  size_t i = s.find_first_not_of(' ');
  return i == std::string::npos ? std::string() : s.substr(i);
}

// A number typed by a user: "," stands for the decimal point, trailing
// letters (a unit, say) are ignored, as are trailing blanks.  The whole
// number is read, so a long number keeps its magnitude.
bool numberFromText(const std::string& text, double* value) {
  // For example, "12,5 kg" becomes "12.5 kg", then loses the characters above '9' to give "12.5 ",
  // then its trailing blank, and parses as 12.5.
  std::string s = text;
  for (char& ch : s)
    if (ch == ',') ch = '.';
  while (!s.empty() && static_cast<unsigned char>(s.back()) > '9') s.pop_back();
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return dt::parseDecimal(s, value);
}

bool booleanFromText(const std::string& text, uint8_t* value) {
  // An empty text is refused. A first character of N, n, F or f gives 0; any other first
  // character, such as "x", gives 1.
  if (text.empty()) return false;
  char c = text[0];
  *value = (c == 'N' || c == 'n' || c == 'F' || c == 'f') ? 0 : 1;
  return true;
}

// Reads the whole text when it is a valid value, else its first `limit`
// characters (a longer text may carry more than the column keeps, such as
// seconds behind a time or a time behind a date).
template <class Parse>
bool parseLimited(const std::string& text, size_t limit, Parse parse) {
  // The whole text is tried first. Only a longer text is retried on its prefix, so "12:30:45"
  // fails parseTime as a whole and is then read as "12:30".
  if (parse(text)) return true;
  return text.size() > limit && parse(text.substr(0, limit));
}

bool dateFromText(const std::string& text, int32_t* packed) {
  return parseLimited(text, 10, [&](const std::string& s) { return dt::parseDate(s, packed); });
}

bool timeFromText(const std::string& text, int* minutes) {
  return parseLimited(text, 5, [&](const std::string& s) { return dt::parseTime(s, minutes); });
}

bool dateTimeFromText(const std::string& text, int32_t* packed, int32_t* ms) {
  // 23 is the length of the "dd.mm.yyyy_hh:nn:ss.zzz" form that formatDateTime writes.
  return parseLimited(text, 23, [&](const std::string& s) { return dt::parseDateTime(s, packed, ms); });
}

// An enumeration text: a single character with a code up to 15 is the
// position itself, anything else a value of the list (0 when not in it).
int enumFromText(const TVlnRelation& r, int desc, const std::string& text) {
  if (text.size() == 1 && static_cast<unsigned char>(text[0]) <= 15) return static_cast<unsigned char>(text[0]);
  return r.enumPosition(desc, text);
}

// Gives as many blanks as the text has characters, up to 15, so a null value keeps roughly the
// width of its text.
std::string blanks(const std::string& text) { return std::string(std::min<size_t>(text.size(), 15), ' '); }

}  // namespace

// ---- public interface ------------------------------------------------------------------------

int valueBytes(const ColumnDesc& column, int level) {
  // A String counts its length byte among its value bytes, giving size + 1. A Memo of size 1 uses
  // 2-byte block numbers.
  if (column.type == ftMemo && column.size == 1) return 2;
  if (column.type == ftString) return column.size + 1;
  return valueSize(column.type, level);
}

// Both the nullable flag and a numeric kind are required. Link, Character, String, Memo, Blob and
// Relation never get an indicator byte.
bool hasNullByte(const ColumnDesc& column) { return column.nullable() && mayBeNullable(column.type); }

bool acceptsKind(int type, int kind, bool writing) {
  // Kinds outside 0..4 are refused. Otherwise bit `kind` of the type's reading or writing mask
  // decides.
  if (kind < 0 || kind > 4) return false;
  return (kindMask(type, writing) >> kind) & 1;
}

bool isNull(const TVlnRelation& r, int desc, const uint8_t* record) {
  Col col;
  // A column that cannot be resolved reads as null.
  if (!resolve(r, desc, &col)) return true;
  return nullAt(col, record + col.offset);
}

std::string getText(const TVlnRelation& r, int desc, const uint8_t* record) {
  Col col;
  if (!resolve(r, desc, &col)) return std::string();
  const uint8_t* p = record + col.offset;
  std::string text = textAt(r, desc, col, p);
  // A value whose indicator is clear reads as blanks of its text's length, except for Time, which
  // reads as empty.
  if (nullIndicatorClear(col, p)) return col.type == ftTime ? std::string() : blanks(text);
  return text;
}

std::string getString(const TVlnRelation& r, int desc, const uint8_t* record) {
  Col col;
  if (!resolve(r, desc, &col)) return std::string();
  // Character and String have no indicator byte, so they are read directly. Every other type goes
  // through getText.
  if (col.type == ftCharacter || col.type == ftString) return readChars(col, record + col.offset);
  return getText(r, desc, record);
}

int getChars(const TVlnRelation& r, int desc, const uint8_t* record, char* out) {
  Col col;
  // Returns -1 for non-text columns, otherwise the number of characters written. out must hold up
  // to textCapacity characters, at most 255, and no terminator is written.
  if (!resolve(r, desc, &col) || (col.type != ftCharacter && col.type != ftString)) return -1;
  const uint8_t* p = record + col.offset;
  int n = 0;
  if (col.type == ftCharacter) {
    if (p[0] != 0) out[n++] = static_cast<char>(p[0]);
  } else {
    n = std::min(static_cast<int>(p[0]), col.textCapacity);
    std::memcpy(out, p + 1, static_cast<size_t>(n));
  }
  if (col.level == 1) cp::oemToAnsiInPlace(out, static_cast<size_t>(n));
  return n;
}

double getNumber(const TVlnRelation& r, int desc, const uint8_t* record) {
  Col col;
  if (!resolve(r, desc, &col)) return 0;
  return numberAt(col, record + col.offset);
}

// Leading blanks are dropped before parsing. Every failure records an error with the text and
// returns before commit, so the record keeps its old bytes.
int setText(TVlnRelation& r, int desc, uint8_t* record, const std::string& input) {
  Col col;
  if (!resolve(r, desc, &col)) {
    recordError(errNotDataField, "");
    return kInvalidExpression;
  }
  std::string text = skipLeadingBlanks(input);
  if (col.type == ftMemo || col.type == ftBlob || col.type == ftRelation) {
    recordError(errInvalidValue, text);
    return kInvalidExpression;
  }
  Scratch s(col, record);
  uint8_t* p = s.p();

  // Only columns with an indicator treat an empty text as null. For other columns an empty text
  // goes on to the type's own parsing: an empty Date stores 0, while an empty number fails.
  if (col.nullByte && text.empty()) {
    storeEmpty(col, p);
    s.commit();
    return kOk;
  }

  switch (col.type) {
    case ftCharacter: case ftString:
      storeChars(col, p, text);
      break;
    case ftSmallInt: case ftByte: case ftInteger: case ftAutoInc: case ftLink: case ftFloat: {
      double v;
      if (!numberFromText(text, &v)) {
        recordError(errNotANumber, text);
        return kInvalidExpression;
      }
      if (col.type == ftFloat) {
        storeFloat(col, p, v);
        break;
      }
      // Rounding uses ties to even, so 2.5 stores 2. SmallInt and Byte then keep the low bytes.
      int32_t n = dt::roundToInt32(v);
      if (col.type == ftLink && n < 0) {  // a record id is never negative
        recordError(errInvalidValue, text);
        return kInvalidExpression;
      }
      storeInteger(col, p, n);
      break;
    }
    case ftBoolean: {
      uint8_t b;
      if (!booleanFromText(text, &b)) {
        recordError(errInvalidValue, text);
        return kInvalidExpression;
      }
      p[0] = b;
      break;
    }
    case ftDate: {
      int32_t packed = 0;
      // An empty text stores the empty date. A longer text may be accepted by its first 10
      // characters.
      if (!text.empty() && !dateFromText(text, &packed)) {
        recordError(errInvalidDate, text);
        return kInvalidExpression;
      }
      putI32(p, packed);
      break;
    }
    case ftTime: {
      int minutes;
      // An empty text gets no special handling here; parseTime decides whether it is valid.
      if (!timeFromText(text, &minutes)) {
        recordError(errInvalidTime, text);
        return kInvalidExpression;
      }
      putU16(p, static_cast<uint16_t>(minutes));
      break;
    }
    case ftDateTime: {
      int32_t packed = 0, ms = 0;
      if (!text.empty() && !dateTimeFromText(text, &packed, &ms)) {
        recordError(errInvalidDate, text);
        return kInvalidExpression;
      }
      putI32(p, packed);
      putI32(p + 4, ms);
      break;
    }
    case ftEnum:
      // A text not found in the list stores position 0, without an error.
      p[0] = static_cast<uint8_t>(enumFromText(r, desc, text));
      break;
    default:
      recordError(errInvalidValue, text);
      return kInvalidExpression;
  }
  // The indicator is set only after a successful conversion, so the written value reads as
  // non-null.
  markPresent(col, p);
  s.commit();
  return kOk;
}

// Returns kUnknownColumn, kUnspecified or kOk, and records no error. The null flag is filled in
// before dest is checked, so a null dest asks only whether the value is null.
int getField(const TVlnRelation& r, int desc, const uint8_t* record, int kind, void* dest, int maxLength,
             bool* isNullOut) {
  Col col;
  if (!resolve(r, desc, &col)) return kUnknownColumn;
  if (!acceptsKind(col.type, kind, false)) return kUnspecified;
  const uint8_t* p = record + col.offset;
  if (isNullOut) *isNullOut = nullAt(col, p);
  if (!dest) return kOk;
  auto* out = static_cast<uint8_t*>(dest);

  // A maxLength of 0 or below puts no limit on fixed-size results.
  auto fits = [&](int bytes) { return maxLength <= 0 || maxLength >= bytes; };
  // fromOem: the characters are still in the stored code page 850.
  auto putChars = [&](std::string_view text, bool fromOem) -> int {
    uint8_t* to = out;
    size_t n;
    if (kind == kText) {
      // For kText, at most maxLength - 1 characters are copied and then terminated. For example,
      // maxLength 4 with "Hello" gives "Hel" and a zero byte.
      if (maxLength < 1) return kUnspecified;
      n = std::min(text.size(), static_cast<size_t>(maxLength - 1));
      std::memcpy(out, text.data(), n);
      out[n] = 0;
    } else {
      // Length-prefixed text (kind 4, and kind 0 of a String).
      size_t limit = kMaxText;
      // The length prefix is capped at 255 and, when a limit is given, at maxLength - 1.
      if (maxLength > 0) limit = std::min(limit, static_cast<size_t>(maxLength - 1));
      n = std::min(text.size(), limit);
      out[0] = static_cast<uint8_t>(n);
      to = out + 1;
      std::memcpy(to, text.data(), n);
    }
    // Conversion happens in the output buffer. Only level-1 Strings taken straight from the record
    // need it, because readChars has already converted the other texts.
    if (fromOem) cp::oemToAnsiInPlace(reinterpret_cast<char*>(to), n);
    return kOk;
  };
  auto putText = [&](const std::string& text) -> int { return putChars(text, false); };
  // A String's characters straight from the record.
  auto putStored = [&]() -> int {
    size_t n = static_cast<size_t>(std::min(static_cast<int>(p[0]), col.textCapacity));
    return putChars(std::string_view(reinterpret_cast<const char*>(p + 1), n), col.level == 1);
  };
  auto putInt = [&](int32_t v) -> int {
    if (!fits(4)) return kUnspecified;
    putI32(out, v);
    return kOk;
  };
  auto putReal = [&](double v) -> int {
    if (!fits(8)) return kUnspecified;
    std::memcpy(out, &v, 8);
    return kOk;
  };

  if (kind == kNative) {
    // Native reads copy the raw value bytes. A String is an exception: it is delivered as
    // length-prefixed text, converted from OEM at level 1.
    if (col.type == ftString) return putStored();
    if (!fits(col.vbytes)) return kUnspecified;
    std::memcpy(out, p, static_cast<size_t>(col.vbytes));
    return kOk;
  }

  switch (col.type) {
    case ftCharacter: {
      std::string ch = readChars(col, p);
      int code = ch.empty() ? 0 : static_cast<unsigned char>(ch[0]);
      if (kind == kInt32) return putInt(code);
      if (kind == kDouble) return putReal(code);
      return putText(ch);
    }
    case ftString:
      return putStored();
    case ftSmallInt: case ftByte: case ftInteger: case ftAutoInc: case ftLink: case ftTime: {
      int32_t v = static_cast<int32_t>(numberAt(col, p));
      if (kind == kInt32) return putInt(v);
      // A Time read as a double is a fraction of a day, so 720 minutes gives 0.5.
      if (kind == kDouble) return putReal(col.type == ftTime ? v / 1440.0 : static_cast<double>(v));
      return putText(col.type == ftTime ? dt::formatTime(v) : std::to_string(v));
    }
    case ftFloat: {
      double v = readFloat(col, p);
      if (kind == kDouble) return putReal(v);
      // Any kind other than double gets the text with 15 decimals.
      return putText(dt::formatFixed(v, 15));
    }
    case ftBoolean: {
      int v = p[0] != 0 ? 1 : 0;
      if (kind == kInt32) return putInt(v);
      if (kind == kDouble) return putReal(v);
      // These texts use "True" and "False", unlike getText.
      return putText(v ? "True" : "False");
    }
    case ftDate: {
      int32_t packed = getI32(p);
      // As an integer, a Date gives its packed value. As a double it gives the day count, with 0
      // for the empty date.
      if (kind == kInt32) return putInt(packed);
      if (kind == kDouble) return putReal(packed == 0 ? 0.0 : dt::toDayCount(packed, 0));
      return putText(dt::formatDate(packed));
    }
    case ftDateTime: {
      int32_t packed = getI32(p), ms = getI32(p + 4);
      // A DateTime has no integer form here. Any kind other than double gets its text.
      if (kind == kDouble) return putReal(packed == 0 && ms == 0 ? 0.0 : dt::toDayCount(packed, ms));
      return putText(dt::formatDateTime(packed, ms));
    }
    case ftMemo: case ftBlob: {
      int32_t block = readBlock(col, p);
      if (kind == kInt32) return putInt(block);
      if (col.type == ftMemo) return putText(block != 0 ? "Memo" : "");
      return putText(block != 0 ? "(BLOB)" : "(Blob)");
    }
    case ftEnum:
      if (kind == kInt32) return putInt(p[0]);
      return putText(r.enumText(desc, p[0]));
    case ftRelation:
      // A Relation reads as an empty text.
      return putText(std::string());
    default:
      return kUnspecified;
  }
}

// Returns status codes without recording errors. setNull clears the whole column, once the kind
// has been accepted. A null value pointer is refused.
int setField(TVlnRelation& r, int desc, uint8_t* record, int kind, const void* value, bool setNull) {
  Col col;
  if (!resolve(r, desc, &col)) return kUnknownColumn;
  if (!acceptsKind(col.type, kind, true)) return kUnspecified;
  Scratch s(col, record);
  uint8_t* p = s.p();
  if (setNull) {
    storeEmpty(col, p);
    s.commit();
    return kOk;
  }
  if (!value) return kUnspecified;
  const auto* in = static_cast<const uint8_t*>(value);

  // The caller's value in the form of its kind.
  int32_t i = 0;
  double d = 0;
  // The view points into the caller's buffer. kText reads up to the terminator or 255 characters,
  // and kPascalText uses its length byte.
  std::string_view view;  // a text value (at most 255 characters, as inText reads it)
  switch (kind) {
    case kInt32: i = getI32(in); break;
    case kDouble: std::memcpy(&d, in, 8); break;
    case kText: {
      const char* t = reinterpret_cast<const char*>(in);
      view = std::string_view(t, strnlen(t, 255));
      break;
    }
    case kPascalText: view = std::string_view(reinterpret_cast<const char*>(in + 1), in[0]); break;
    default: break;
  }
  bool isText = kind == kText || kind == kPascalText;
  // Texts are copied only for the columns that parse them.
  std::string text;
  // Character and String store the view directly. Every other column parses its own copy of the
  // text.
  if (isText && col.type != ftCharacter && col.type != ftString) text.assign(view);

  // A native value is copied as raw bytes. The only checks are an Enum position up to 15 and a
  // non-negative Link.
  if (kind == kNative) {
    switch (col.type) {
      case ftString:
        storeChars(col, p, std::string_view(reinterpret_cast<const char*>(in + 1), in[0]));
        break;
      case ftEnum:
        if (in[0] > 15) return kUnspecified;
        p[0] = in[0];
        break;
      case ftLink:
        if (getI32(in) < 0) return kUnspecified;
        std::memcpy(p, in, 4);
        break;
      default:
        std::memcpy(p, in, static_cast<size_t>(col.vbytes));
        break;
    }
    markPresent(col, p);
    s.commit();
    return kOk;
  }

  switch (col.type) {
    case ftCharacter:
      if (isText) {
        storeChars(col, p, view);
      } else {
        // A numeric Character code must be 0..255, with 0 meaning empty. A double is rounded to an
        // integer first.
        int32_t code = i;
        if (kind == kDouble && !limitInt(d, &code)) return kUnspecified;
        if (code < 0 || code > 255) return kUnspecified;
        const char ch = static_cast<char>(code);
        storeChars(col, p, code == 0 ? std::string_view() : std::string_view(&ch, 1));
      }
      break;
    case ftString:
      storeChars(col, p, view);
      break;
    case ftSmallInt: case ftByte: case ftInteger: case ftAutoInc: case ftLink: {
      int32_t n = i;
      if (kind == kInt32) {
        // This limits the value to -2147483647, the same range roundToInt32 gives.
        if (n < -2147483647) n = -2147483647;
      } else if (kind == kDouble) {
        if (!limitInt(d, &n)) return kUnspecified;
      } else {
        double v;
        if (!numberFromText(text, &v)) return kUnspecified;
        n = dt::roundToInt32(v);
      }
      if (col.type == ftLink && n < 0) return kUnspecified;
      storeInteger(col, p, n);
      break;
    }
    case ftFloat: {
      double v = d;
      if (isText && !numberFromText(text, &v)) return kUnspecified;
      if (!std::isfinite(v)) return kUnspecified;
      storeFloat(col, p, v);
      break;
    }
    case ftBoolean: {
      uint8_t b;
      if (kind == kInt32) {
        b = i != 0;
      } else if (kind == kDouble) {
        if (std::isnan(d)) return kUnspecified;
        b = d != 0;
      } else if (!booleanFromText(text, &b)) {
        return kUnspecified;
      }
      p[0] = b;
      break;
    }
    case ftDate: {
      // An integer is stored as a packed date without any check. A double is taken as a day count
      // and its time part is dropped. A text must parse whole, with no prefix fallback as in
      // setText, and an empty text gives 0.
      int32_t packed = i;
      if (kind == kDouble) {
        int32_t ms;
        if (!dt::fromDayCount(d, &packed, &ms)) return kUnspecified;
      } else if (isText) {
        packed = 0;
        if (!text.empty() && !dt::parseDate(text, &packed)) return kUnspecified;
      }
      putI32(p, packed);
      break;
    }
    case ftDateTime: {
      int32_t packed = 0, ms = 0;
      if (kind == kDouble) {
        if (!dt::fromDayCount(d, &packed, &ms)) return kUnspecified;
      } else if (!text.empty() && !dt::parseDateTime(text, &packed, &ms)) {
        return kUnspecified;
      }
      putI32(p, packed);
      putI32(p + 4, ms);
      break;
    }
    case ftTime: {
      int32_t minutes = i;
      if (kind == kDouble) {
        // A double is a fraction of a day between -2 and 2, multiplied by 1440 and rounded; for
        // example, 0.25 gives 360. The 0..1440 check below then applies to every kind.
        if (!std::isfinite(d) || std::fabs(d) > 2) return kUnspecified;
        minutes = dt::roundToInt32(d * 1440.0);
      } else if (isText) {
        int m;
        if (!dt::parseTime(text, &m)) return kUnspecified;
        minutes = m;
      }
      if (minutes < 0 || minutes > kMaxTimeMinutes) return kUnspecified;
      putU16(p, static_cast<uint16_t>(minutes));
      break;
    }
    case ftEnum: {
      int32_t pos = i;
      if (isText) {
        // An empty text gives 0. An unknown text is refused, whereas setText would store 0.
        pos = text.empty() ? 0 : enumFromText(r, desc, text);
        if (pos == 0 && !text.empty()) return kUnspecified;
      }
      if (pos < 0 || pos > 15) return kUnspecified;
      p[0] = static_cast<uint8_t>(pos);
      break;
    }
    case ftMemo: case ftBlob:
      // With 2-byte blocks the number must be 0..65535. With 4-byte blocks it is stored as given.
      if (col.vbytes == 2 && (i < 0 || i > 0xFFFF)) return kUnspecified;
      storeBlock(col, p, i);
      break;
    default:
      return kUnspecified;
  }
  markPresent(col, p);
  s.commit();
  return kOk;
}

// Stores an evaluator number. NaN and any out-of-range result record errInvalidValue with the
// number's general text, and leave the record unchanged.
int putNumber(TVlnRelation& r, int desc, uint8_t* record, double value) {
  Col col;
  if (!resolve(r, desc, &col)) {
    recordError(errNotDataField, "");
    return kInvalidExpression;
  }
  Scratch s(col, record);
  uint8_t* p = s.p();
  bool ok = !std::isnan(value);
  if (ok) {
    switch (col.type) {
      case ftCharacter: case ftString:
        // Text columns get the general format; for example, 2.5 gives "2.5" once trailing zeros
        // are removed.
        storeChars(col, p, dt::formatGeneral(value));
        break;
      case ftSmallInt: case ftByte: case ftInteger: case ftAutoInc:
        storeInteger(col, p, dt::roundToInt32(value));
        break;
      case ftLink: {
        int32_t n = dt::roundToInt32(value);
        ok = n >= 0;
        if (ok) putI32(p, n);
        break;
      }
      case ftFloat:
        ok = std::isfinite(value);
        if (ok) storeFloat(col, p, value);
        break;
      case ftBoolean:
        // Any non-zero value stores 1.
        p[0] = value != 0;
        break;
      case ftDate: {
        int32_t packed, ms;
        // The fractional part is cut off first, so a Date ignores any time of day. Values below 1
        // give the empty date.
        ok = dt::fromDayValue(std::trunc(value), &packed, &ms);
        if (ok) putI32(p, packed);
        break;
      }
      case ftDateTime: {
        int32_t packed, ms;
        ok = dt::fromDayValue(value, &packed, &ms);
        if (ok) {
          putI32(p, packed);
          putI32(p + 4, ms);
        }
        break;
      }
      case ftTime: {
        // Here the number counts minutes directly, not a fraction of a day as in setField.
        int32_t minutes = dt::roundToInt32(value);
        ok = minutes >= 0 && minutes <= kMaxTimeMinutes;
        if (ok) putU16(p, static_cast<uint16_t>(minutes));
        break;
      }
      case ftEnum: {
        int32_t pos = dt::roundToInt32(value);
        ok = pos >= 0 && pos <= 15;
        if (ok) p[0] = static_cast<uint8_t>(pos);
        break;
      }
      case ftMemo: case ftBlob: {
        int32_t block = dt::roundToInt32(value);
        // Negative block numbers are refused, and so are numbers above 65535 when the column uses
        // 2-byte blocks.
        ok = block >= 0 && (col.vbytes != 2 || block <= 0xFFFF);
        if (ok) storeBlock(col, p, block);
        break;
      }
      default:
        ok = false;
        break;
    }
  }
  if (!ok) {
    recordError(errInvalidValue, dt::formatGeneral(value));
    return kInvalidExpression;
  }
  markPresent(col, p);
  s.commit();
  return kOk;
}

}  // namespace vln::fv
