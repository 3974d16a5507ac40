// Field types of the dataset framework and the native value type of each.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "framework/variant.h"

namespace vln::db {

enum TFieldType : std::uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftTypedBinary,
  ftWideString,
};

// "String", "Smallint", ... as used in messages.
std::string_view FieldTypeName(TFieldType type);

// Texts: std::string.  Integers (small, word, integer, auto-increment):
// std::int64_t within the type's range.  Booleans: bool.  Float, currency and
// BCD: double.  Date: TDate.  Time: TTime.  Date and time: TDateTime.  Byte
// strings and binary blobs: TBytes; memo blobs: std::string.
bool IsTextType(TFieldType type);     // ftString, ftWideString, ftMemo, ftFmtMemo
bool IsIntegerType(TFieldType type);  // ftSmallint, ftInteger, ftWord, ftAutoInc
bool IsFloatType(TFieldType type);    // ftFloat, ftCurrency, ftBCD
bool IsBinaryType(TFieldType type);   // ftBytes, ftVarBytes, ftBlob, ftGraphic, ftTypedBinary
bool IsBlobType(TFieldType type);     // ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftTypedBinary

// The value converted to the native type of the field type (see above),
// without range or size checks; nullopt when it has no such form.  Null stays
// null; ftUnknown keeps any value.
std::optional<TVariant> VarAsType(const TVariant& value, TFieldType type);

// The field type a value of this variant type has on its own.
TFieldType VarFieldType(const TVariant& value);
// "Null", "Boolean", "Integer", "Float", "String", "Date", "Time", "DateTime", "Bytes".
std::string_view VarTypeName(const TVariant& value);

}  // namespace vln::db
