// Column values of a record: reading and writing them in text form, in the
// five conversion kinds of typed access, and as the numbers the expression
// evaluator works with.
//
// Every function takes the relation, the index of the column's descriptor in
// relation.columns (0-based) and a record of relation.recordSize bytes.
// Columns are bounds-checked against the record size; a descriptor that
// does not fit the record is refused, never read past.  Level-1 tables keep
// their texts in code page 850; the conversion to and from the engine's code
// page 1252 happens here.
//
// Writers never store half a value: when a value does not convert, the
// record is left exactly as it was.
#pragma once

#include <cstdint>
#include <string>

#include "storage/relation.h"

namespace vln::fv {

// Conversion kinds of typed column access.
enum Kind : int {
  kNative = 0,      // the stored bytes (String: a length byte and the characters)
  kInt32 = 1,       // 32-bit signed integer
  kDouble = 2,      // double; Date and DateTime as day counts
  kText = 3,        // zero-terminated text of at most maxLength - 1 characters
  kPascalText = 4,  // a length byte and up to 255 characters
};

// Value bytes of a column in the record, without the null indicator (a Memo
// column of size field 1 holds a 16-bit block number).
int valueBytes(const ColumnDesc& column, int level);
// True when the column carries a null indicator after its value.
bool hasNullByte(const ColumnDesc& column);
// True when typed access of that kind is defined for the column type.
bool acceptsKind(int type, int kind, bool writing);

// Null rules: a Character or String without characters, a Memo or Blob
// without block, an empty Date or DateTime, a nullable column whose null
// indicator is 0.
bool isNull(const TVlnRelation& r, int desc, const uint8_t* record);

// The text form of a column (the workbench, SQL and script view).
std::string getText(const TVlnRelation& r, int desc, const uint8_t* record);

// Stores a text into a column.  Returns 0, or kInvalidExpression (-7) with
// the last error recorded when the text does not convert; the record is
// then unchanged.  Memo, Blob and Relation columns are refused.
int setText(TVlnRelation& r, int desc, uint8_t* record, const std::string& text);

// Typed read: writes the value converted to `kind` into dest (nothing when
// dest is null) and the null state into *isNull (when given).  maxLength is
// the size of dest in bytes for the text kinds; for the other kinds a
// positive maxLength is checked against the value's size.  Returns 0,
// kUnknownColumn (-10) for a bad descriptor, kUnspecified (-203) for a kind
// the type does not accept or a buffer that is too small.
int getField(const TVlnRelation& r, int desc, const uint8_t* record, int kind, void* dest, int maxLength,
             bool* isNull);

// Typed write of a value given in `kind`.  With setNull the column becomes
// null (a column without null indicator takes its empty value) and value is
// not read.  A nullable column written with a value gets its indicator set.
// Returns 0, kUnknownColumn (-10), or kUnspecified (-203) when the kind is
// not accepted or the value does not convert; the record is then unchanged.
int setField(TVlnRelation& r, int desc, uint8_t* record, int kind, const void* value, bool setNull);

// The column as the evaluator sees it: numbers of number columns, day
// numbers (with the time as fraction) for Date and DateTime, minutes for
// Time, block numbers for Memo and Blob, 0 for texts and Relation columns.
double getNumber(const TVlnRelation& r, int desc, const uint8_t* record);

// Stores a number into a column converted to its type (texts receive the
// general number format, dates take day numbers, times minutes).  Returns 0,
// or kInvalidExpression (-7) with error 148 recorded when the number does not
// fit the column; the record is then unchanged.
int putNumber(TVlnRelation& r, int desc, uint8_t* record, double value);

// The characters of a Character or String column in code page 1252; the
// text form for other columns.
std::string getString(const TVlnRelation& r, int desc, const uint8_t* record);

// The characters of a Character or String column in code page 1252, copied
// into out (room for 255 characters) without allocating; their number, or -1
// for any other column or a descriptor that does not fit the record.
int getChars(const TVlnRelation& r, int desc, const uint8_t* record, char* out);

}  // namespace vln::fv
