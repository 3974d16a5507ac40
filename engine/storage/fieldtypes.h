// Column types, their storage in a record and the column descriptor of the
// table file.
#pragma once

#include <cstdint>
#include <string>

namespace vln {

enum FieldType : uint8_t {
  ftCharacter = 0,
  ftString = 1,
  ftSmallInt = 2,
  ftFloat = 3,
  ftByte = 4,
  ftBoolean = 5,
  ftDate = 6,
  ftMemo = 7,
  ftEnum = 8,
  ftAutoInc = 9,
  ftLink = 10,
  ftBlob = 11,
  ftRelation = 12,
  ftTime = 13,
  ftInteger = 16,
  ftDateTime = 17,
};

enum FieldFlags : uint8_t {
  ffExpression = 0x01,
  ffRange = 0x02,
  ffAppendOnly = 0x04,
  ffNullable = 0x08,
};

bool isValidFieldType(int type);
// Workbench letter of a type ('?' for none).
char typeLetter(int type);
// Value bytes of a column of this type in the record at the given level
// (without the null indicator); 0 for Relation.
int valueSize(int type, int level);
// The size field of a new column: value bytes - 1.
int baseSizeField(int type, int level);
// True for the number kinds that may carry a null indicator.
bool mayBeNullable(int type);

// Offset of the record count in the table file by level.
int64_t recordCountOffset(int level);

// Column descriptor (the 54-byte form of level 3; levels 1 and 2 are
// converted on reading and writing).
struct ColumnDesc {
  uint8_t formColumn = 1;
  uint8_t formRowPage = 0;
  std::string label;     // name + ": " (link: name + "(" + target + "): "), up to 40 characters
  uint16_t size = 0;     // value bytes - 1 (+1 when nullable)
  uint16_t display = 0;  // display width (Float/Enum: 0xF0 + decimals / value count)
  uint8_t type = 0;
  uint8_t flags = 0;
  // Derived when the table is read.
  int offset = 0;        // byte offset in the record
  std::string name;      // column name taken from the label

  int bytes() const { return display != 0 ? size + 1 : 0; }
  bool nullable() const { return (flags & ffNullable) != 0 && type != ftLink; }
  int decimals() const { return display & 0x0F; }
  int enumCount() const { return display & 0x0F; }
};

// The column name from a label: its longest leading run of name characters
// (letters, digits, "-", "_", "@", "." and the German umlauts and sharp s),
// trailing "_" removed, cut to 40 characters.
std::string columnNameFromLabel(const std::string& label);
bool isNameChar(unsigned char c);

// The 6-byte real of level-1 tables.
double real48ToDouble(const uint8_t* p);
void doubleToReal48(double value, uint8_t* p);

// Little-endian access.
inline uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline int16_t getI16(const uint8_t* p) { return static_cast<int16_t>(getU16(p)); }
inline uint32_t getU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t getI32(const uint8_t* p) { return static_cast<int32_t>(getU32(p)); }
inline void putU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void putI32(uint8_t* p, int32_t v) { putU32(p, static_cast<uint32_t>(v)); }
double getDouble(const uint8_t* p);
void putDouble(uint8_t* p, double v);

// Length-prefixed strings in a fixed field of `width` bytes (length byte included).
std::string getPascal(const uint8_t* p, int width);
void putPascal(uint8_t* p, int width, const std::string& s);

}  // namespace vln
