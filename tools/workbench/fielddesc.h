// Field descriptors: the short text form of a table column used on the
// command line ("S40Name", "I0Count", "A'male,female'Sex", ...), parsed into
// the engine's field description record and shown back from it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vlneng51.h"

namespace vlnwkb {

// Result codes of the workbench's own (below the engine's).
enum : int {
  kNoTableName = -800,
  kNoStructure = -801,
  kUnknownOption = -802,
  kColumnNotFound = -803,
  kInvalidKey = -804,
  kKeyNeedsPassword = -805,
  kNoColumnList = -806,
  kNoFieldName = -994,
  kEnumNeedsValues = -995,
  kLinkNeedsTarget = -996,
  kRecordIdNeedsIndex = -997,
  kStringNeedsLength = -998,
  kUnknownFieldType = -999,
};

// The message of one of the codes above ("Unknown error in command." for
// any other code).
std::string_view ownMessage(int code);

// Parses one descriptor into a zero-filled record; returns 0 or the first
// error code.  A string column without any length digits throws
// std::runtime_error (a number conversion failure).
int parseFieldDesc(std::string_view text, TVlnFieldDesc& desc);

// The display form of a record: "S40  Name", "A0   Sex, Values = m,f".
std::string showFieldDesc(const TVlnFieldDesc& desc);

// One line of a column list: the 1-based position right-aligned in three
// characters, a blank and the display form.
std::string showFieldLine(int position, const TVlnFieldDesc& desc);

// Splits a descriptor list at the commas outside apostrophes and trims each
// piece.
std::vector<std::string> splitFieldList(std::string_view list);

// Removes leading and trailing blanks and control characters.
std::string_view trim(std::string_view text);

}  // namespace vlnwkb
