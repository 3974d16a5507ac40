/*
 * Turns numbers into text for display and index keys, rounds them, and matches or encodes strings
 * for the expression evaluator. Formatting and parsing go through dt:: routines, and
 * numberToFieldText picks a conversion by column type. The byte case tables are built once on
 * first use and serve pattern matching; nothing else is kept between calls.
 */
#include "expressions/value.h"

#include <cmath>

#include "common/codepage.h"
#include "storage/datetime.h"
#include "storage/fieldtypes.h"

namespace vln::expr {

const char* typeName(uint16_t type) {
  switch (type) {
    case vtString: return "STRING";
    case vtNumber: return "REAL";
    // Objects are vtObject or any class number from 1000, as in Value::isObject; memo, blob,
    // handle and none fall to the unknown name.
    default: return type == vtObject || type >= 1000 ? "OBJECT" : "<Unknown type>";
  }
}

std::string generalNumber(double v) { return dt::formatGeneral(v); }

std::string formatNumber(double v, int decimals, char separator, char thousands, int width, char pad) {
  if (decimals < 0) decimals = 0;
  if (decimals > 11) decimals = 11;
  if (width > 80) width = 80;
  std::string s = dt::formatFixed(v, decimals);
  size_t point = s.find('.');
  if (point != std::string::npos) s[point] = separator;
  if (thousands != 0) {
    size_t intEnd = point == std::string::npos ? s.size() : point;
    size_t intStart = (!s.empty() && s[0] == '-') ? 1 : 0;
    std::string grouped;
    // A separator follows each digit that has a positive multiple of three digits to its right,
    // and the sign stays in front: "-1234567.50" becomes "-1,234,567.50".
    for (size_t i = intStart; i < intEnd; ++i) {
      grouped += s[i];
      size_t left = intEnd - i - 1;
      if (left > 0 && left % 3 == 0) grouped += thousands;
    }
    s = s.substr(0, intStart) + grouped + s.substr(intEnd);
  }
  // Width counts the sign and the separators; a longer text stays uncut.
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), pad);
  return s;
}

double roundDecimals(double v, int decimals) {
  if (!std::isfinite(v)) return v;
  if (decimals < 0) decimals = 0;
  if (decimals > 10) decimals = 10;
  double out = v;
  // Rounds by printing the digits and parsing them back; a failed parse returns v unchanged.
  if (!dt::parseDecimal(dt::formatFixed(v, decimals), &out)) return v;
  return out;
}

int32_t roundClamp(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  // The limits are symmetric, so -2147483648 never comes out; -2.5 rounds to -3.
  if (r > 2147483647.0) return 2147483647;
  if (r < -2147483647.0) return -2147483647;
  return static_cast<int32_t>(r);
}

bool numberToFieldText(double v, int fieldType, std::string* out) {
  switch (fieldType) {
    case ftBoolean:
      *out = v != 0 ? "True" : "False";
      return true;
    case ftDate: {
      int32_t packed = 0;
      *out = dt::packedFromDayNumber(roundClamp(v), &packed) ? dt::formatDate(packed) : std::string();
      return true;
    }
    case ftEnum:
      *out = std::string(1, static_cast<char>(static_cast<uint8_t>(roundClamp(v))));
      return true;
    case ftTime:
      *out = dt::formatTime(roundClamp(v));
      return true;
    case ftDateTime: {
      int32_t packed = 0, ms = 0;
      // A value with no date-time gives an empty text yet counts as handled; only the unlisted
      // types return false.
      if (!dt::fromDayValue(v, &packed, &ms)) {
        out->clear();
        return true;
      }
      *out = dt::formatDate(packed) + "_" + dt::formatTimeMs(ms, 3);
      return true;
    }
    case ftSmallInt: case ftFloat: case ftByte: case ftMemo: case ftAutoInc: case ftLink:
    case ftBlob: case ftRelation: case ftInteger:
      *out = generalNumber(v);
      return true;
    default:
      return false;
  }
}

namespace {

// The case maps of every byte, for loops over strings.
struct CaseTables {
  uint8_t upper[256];
  uint8_t lower[256];
  CaseTables() {
    for (int c = 0; c < 256; ++c) {
      upper[c] = cp::upper(static_cast<uint8_t>(c));
      lower[c] = cp::lower(static_cast<uint8_t>(c));
    }
  }
};
const CaseTables& caseTables() {
  static const CaseTables tables;
  return tables;
}

}  // namespace

const uint8_t* upperCaseTable() { return caseTables().upper; }
const uint8_t* lowerCaseTable() { return caseTables().lower; }

bool matchPattern(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return true;
  const uint8_t* up = upperCaseTable();
  auto same = [up](char a, char b) { return up[static_cast<uint8_t>(a)] == up[static_cast<uint8_t>(b)]; };
  size_t t = 0, p = 0;
  size_t starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], text[t]))) {
      ++p;
      ++t;
    } else if (starP != std::string_view::npos) {
      // On a mismatch the last star absorbs one more character and matching restarts after it:
      // "abcd" against "a*d" retries at 'c', then matches 'd'.
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string soundex(std::string_view s) {
  auto digit = [](uint8_t c) -> char {
    switch (c) {
      case 'B': case 'F': case 'P': case 'V': return '1';
      case 'C': case 'G': case 'K': case 'Q': case 'S': case 'X': case 'Z': return '2';
      case 'D': case 'T': return '3';
      case 'L': return '4';
      case 'M': case 'N': return '5';
      case 'R': return '6';
      default: return 0;
    }
  };
  std::string code;
  if (s.empty()) return code;
  code += static_cast<char>(cp::upper(static_cast<uint8_t>(s[0])));
  char previous = 0;
  for (size_t i = 1; i < s.size() && code.size() < 4; ++i) {
    char d = digit(cp::upper(static_cast<uint8_t>(s[i])));
    // Uncoded characters such as vowels are dropped and let the same digit repeat after them;
    // "Robert" gives R163, and "Lee" stays "L", unpadded.
    if (d == 0) {
      previous = 0;
      continue;
    }
    if (d != previous) code += d;
    previous = d;
  }
  return code;
}

}  // namespace vln::expr
