// Message texts of the dataset framework.  Datasets built on the framework use
// the same texts for the same failures.
#pragma once

#include <string_view>

namespace vln::db {

// These texts are Format patterns: each %s and %d is filled in order, so arguments must follow the
// order of the placeholders.
inline constexpr std::string_view SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr std::string_view SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr std::string_view SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr std::string_view SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr std::string_view SNotEditing = "Dataset not in edit or insert mode";
inline constexpr std::string_view SRecordNotFound = "Record not found";
inline constexpr std::string_view SFieldNotFound = "Field '%s' not found";
inline constexpr std::string_view SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr std::string_view SFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr std::string_view SFieldRequired = "Field '%s' must have a value";
// The field name comes first, then the expected type name and the actual one.
inline constexpr std::string_view SFieldTypeMismatch = "Type mismatch for field '%s', expecting: %s actual: %s";
// The field name, then the expected size and the actual size, both as integers.
inline constexpr std::string_view SFieldSizeMismatch = "Size mismatch for field '%s', expecting: %d actual: %d";
inline constexpr std::string_view SFieldAccessError = "Cannot access field '%s' as type %s";
// Four strings: the offending value as text, the field name, then the lower and upper bounds
// already formatted.
inline constexpr std::string_view SFieldRangeError = "%s is not a valid value for field '%s'. The allowed range is %s to %s";
// The value's length, then the field name, then the largest length allowed.
inline constexpr std::string_view SFieldTooLong = "A value of %d characters is too long for field '%s' (at most %d)";
// The rejected text comes before the field name, here and in the five parsing messages that
// follow.
inline constexpr std::string_view SInvalidIntegerValue = "'%s' is not a valid integer value for field '%s'";
inline constexpr std::string_view SInvalidFloatValue = "'%s' is not a valid floating point value for field '%s'";
inline constexpr std::string_view SInvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
inline constexpr std::string_view SInvalidDateValue = "'%s' is not a valid date for field '%s'";
inline constexpr std::string_view SInvalidTimeValue = "'%s' is not a valid time for field '%s'";
inline constexpr std::string_view SInvalidDateTimeValue = "'%s' is not a valid date and time for field '%s'";
inline constexpr std::string_view SFieldNoDataSet = "Field '%s' has no dataset";
inline constexpr std::string_view SFieldOutsideCalc = "Field '%s' cannot be modified while calculating fields";
inline constexpr std::string_view SFieldIndexError = "Field index out of range";
// The number of key fields comes first, then the number of values given.
inline constexpr std::string_view SKeyValueCount = "%d key fields but %d key values";
inline constexpr std::string_view SConstraintFailed = "Record or field constraint failed.";
// TIndexDefs::Find raises this one, and TIndexDefs::Add raises the duplicate-name message that
// follows.
inline constexpr std::string_view SIndexNotFound = "Index '%s' not found";
inline constexpr std::string_view SDuplicateIndexName = "Duplicate index name '%s'";
// TParams::ParamByName raises this with the name that was looked up.
inline constexpr std::string_view SParameterNotFound = "Parameter '%s' not found";
inline constexpr std::string_view SCircularDataLink = "Circular datalinks are not allowed";
inline constexpr std::string_view SBlobNotSupported = "Field '%s' is not a memo or blob field";
inline constexpr std::string_view SStreamReadOnly = "The blob stream of field '%s' was opened for reading";

}  // namespace vln::db
