/*
 * Implements the per-type tables for column types and the byte-level helpers for records and table
 * files. It covers type validity, letters, value sizes and nullability, where the record count
 * sits at each level, column names taken from labels, the 6-byte real of level-1 tables, and
 * length-prefixed strings in fixed-width fields. Every function is stateless and works on the
 * buffer or values it is given.
 */
#include "storage/fieldtypes.h"

#include <cmath>
#include <cstring>

namespace vln {

// Types 0 through 13 are valid, plus 16 and 17; 14 and 15 are rejected.
bool isValidFieldType(int type) { return (type >= 0 && type <= 13) || type == 16 || type == 17; }

char typeLetter(int type) {
  switch (type) {
    case ftCharacter: return 'C';
    case ftString: return 'S';
    case ftSmallInt: return 'H';
    case ftFloat: return 'F';
    case ftByte: return 'B';
    case ftBoolean: return 'J';
    case ftDate: return 'D';
    case ftMemo: return 'M';
    case ftEnum: return 'A';
    case ftAutoInc: return 'N';
    case ftLink: return 'L';
    case ftBlob: return 'P';
    case ftRelation: return 'R';
    case ftTime: return 'Z';
    case ftInteger: return 'I';
    default: return '?';
  }
}

// String is not listed, so it gives 0 here; its width comes from the descriptor's size instead.
// Float is 6 bytes at level 1 (the 6-byte real) and 8 bytes at any other level.
int valueSize(int type, int level) {
  switch (type) {
    case ftCharacter: case ftByte: case ftBoolean: case ftEnum: return 1;
    case ftSmallInt: case ftTime: return 2;
    case ftFloat: return level == 1 ? 6 : 8;
    case ftDate: case ftMemo: case ftAutoInc: case ftLink: case ftBlob: case ftInteger: return 4;
    case ftDateTime: return 8;
    case ftRelation: return 0;
    default: return 0;
  }
}

// For example, Integer has 4 value bytes, so its size field is 3. Types with no value bytes give 0
// rather than -1.
int baseSizeField(int type, int level) {
  int n = valueSize(type, level);
  return n > 0 ? n - 1 : 0;
}

bool mayBeNullable(int type) {
  switch (type) {
    case ftSmallInt: case ftFloat: case ftByte: case ftBoolean: case ftDate: case ftEnum:
    case ftAutoInc: case ftTime: case ftInteger: case ftDateTime:
      return true;
    default:
      return false;
  }
}

// Level 1 gives 0, level 2 gives 6, and any other level gives 10.
int64_t recordCountOffset(int level) { return level == 1 ? 0 : level == 2 ? 6 : 10; }

bool isNameChar(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '_': case '@': case '.':
    case 0xC4: case 0xD6: case 0xDC: case 0xE4: case 0xF6: case 0xFC: case 0xDF:
      return true;
    default:
      return false;
  }
}

// The run stops at the first character that is not a name character. For example, the label
// "Name_: " yields the run "Name_", which becomes "Name" once the trailing "_" is removed; a link
// label "Kunde(Adr): " gives "Kunde".
std::string columnNameFromLabel(const std::string& label) {
  size_t n = 0;
  while (n < label.size() && isNameChar(static_cast<unsigned char>(label[n]))) ++n;
  std::string name = label.substr(0, n);
  while (!name.empty() && name.back() == '_') name.pop_back();
  if (name.size() > 40) name.resize(40);
  return name;
}

double real48ToDouble(const uint8_t* p) {
  // An exponent byte of 0 means zero, whatever the other bytes hold.
  if (p[0] == 0) return 0.0;
  // Fraction: 39 bits in bytes 1..5 (byte 5 bits 0..6 most significant).
  uint64_t frac = 0;
  for (int i = 4; i >= 1; --i) frac = (frac << 8) | p[i];
  frac |= static_cast<uint64_t>(p[5] & 0x7F) << 32;
  double mantissa = 1.0 + static_cast<double>(frac) / 549755813888.0;  // 2^39
  // Byte 0 is the exponent, biased by 129. For example, 1.0 is stored with byte 0 = 129 and a
  // fraction of 0, and reads back as ldexp(1.0, 0).
  double v = std::ldexp(mantissa, static_cast<int>(p[0]) - 129);
  // The sign is the top bit of byte 5.
  return (p[5] & 0x80) ? -v : v;
}

void doubleToReal48(double value, uint8_t* p) {
  std::memset(p, 0, 6);
  // Zero and NaN are both stored as six zero bytes.
  if (value == 0.0 || std::isnan(value)) return;
  bool negative = value < 0;
  double a = std::fabs(value);
  int exp = 0;
  double m = std::frexp(a, &exp);  // a = m * 2^exp, 0.5 <= m < 1
  // a = (2m) * 2^(exp-1), 1 <= 2m < 2
  double mant = 2.0 * m;
  // When the mantissa is just below 2, rounding can give exactly 2^39. The check below turns that
  // case into the next exponent with a zero fraction.
  uint64_t frac = static_cast<uint64_t>(std::llround((mant - 1.0) * 549755813888.0));
  int biased = exp - 1 + 129;
  if (frac >= (1ULL << 39)) {  // rounding carried into the implicit bit
    frac = 0;
    ++biased;
  }
  // Values too small for the biased exponent are stored as zero, and values too large are
  // saturated to the largest representable magnitude, keeping their sign.
  if (biased <= 0) return;  // too small: zero
  if (biased > 255) {       // too large: the largest value
    biased = 255;
    frac = (1ULL << 39) - 1;
  }
  p[0] = static_cast<uint8_t>(biased);
  // The fraction is written little-endian: its low 32 bits go to bytes 1..4 and its top 7 bits to
  // byte 5, next to the sign.
  for (int i = 1; i <= 4; ++i) p[i] = static_cast<uint8_t>(frac >> (8 * (i - 1)));
  p[5] = static_cast<uint8_t>((frac >> 32) & 0x7F) | (negative ? 0x80 : 0);
}

double getDouble(const uint8_t* p) {
  double d;
  std::memcpy(&d, p, 8);
  return d;
}
void putDouble(uint8_t* p, double v) { std::memcpy(p, &v, 8); }

std::string getPascal(const uint8_t* p, int width) {
  int n = p[0];
  // The length byte is clamped to width - 1 so the read never goes past the field. A width below 1
  // gives an empty string.
  if (n > width - 1) n = width - 1;
  if (n < 0) n = 0;
  return std::string(reinterpret_cast<const char*>(p + 1), static_cast<size_t>(n));
}

void putPascal(uint8_t* p, int width, const std::string& s) {
  // The whole field is zero-filled first, so bytes left over from a longer earlier value do not
  // remain. The length is capped at width - 1 and at 255, because it is a single byte.
  std::memset(p, 0, static_cast<size_t>(width));
  size_t n = s.size();
  if (n > static_cast<size_t>(width - 1)) n = static_cast<size_t>(width - 1);
  if (n > 255) n = 255;
  p[0] = static_cast<uint8_t>(n);
  std::memcpy(p + 1, s.data(), n);
}

}  // namespace vln
