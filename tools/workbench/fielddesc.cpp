/*
 * Parses one field specification into a TVlnFieldDesc: a type letter, an optional "0" for
 * nullable, a length for strings, a quoted detail for some types, and then the field name. It also
 * formats such a descriptor back into a line, with both directions sharing the kTypeLetters table.
 * splitFieldList cuts a comma-separated list into single specifications, leaving commas inside
 * quotes alone. Errors come back as codes that ownMessage turns into text. Example: "S0 30 Name"
 * gives a nullable string field of length 30 named Name, which is shown as "S30  Name".
 */
#include "fielddesc.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace vlnwkb {

namespace {

struct TypeLetter {
  char letter;
  int16_t type;
  bool showsNullable;  // the "0" modifier is shown for this type
};

constexpr TypeLetter kTypeLetters[] = {
    {'C', VLN_FT_CHARACTER, false}, {'S', VLN_FT_STRING, false},  {'H', VLN_FT_SMALLINT, true},
    {'F', VLN_FT_FLOAT, true},      {'B', VLN_FT_BYTE, true},     {'J', VLN_FT_BOOLEAN, true},
    {'D', VLN_FT_DATE, true},       {'M', VLN_FT_MEMO, false},    {'A', VLN_FT_ENUM, true},
    {'N', VLN_FT_AUTOINC, false},   {'L', VLN_FT_LINK, false},    {'P', VLN_FT_BLOB, false},
    {'R', VLN_FT_RELATION, false},  {'Z', VLN_FT_TIME, true},     {'I', VLN_FT_INTEGER, true},
};

const TypeLetter* byLetter(char letter) {
  for (const TypeLetter& t : kTypeLetters)
    if (t.letter == letter) return &t;
  return nullptr;
}

const TypeLetter* byType(int type) {
  for (const TypeLetter& t : kTypeLetters)
    if (t.type == type) return &t;
  return nullptr;
}

// Every byte up to and including space counts as blank, so control characters are trimmed too.
// Bytes from 0x80 up are kept, since the comparison is unsigned.
bool isBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view trimLeft(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  return text;
}

// Copies at most capacity - 1 bytes and always adds a terminator, so an over-long name or detail
// is cut short.
void copyField(char* destination, std::size_t capacity, std::string_view text) {
  std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(destination, text.data(), n);
  destination[n] = '\0';
}

}  // namespace

std::string_view trim(std::string_view text) {
  text = trimLeft(text);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view ownMessage(int code) {
  switch (code) {
    case kNoTableName: return "No filename for table given.";
    case kNoStructure: return "No table structure given.";
    case kUnknownOption: return "Unknown option.";
    case kColumnNotFound: return "Column not found.";
    case kInvalidKey: return "Invalid key.";
    case kKeyNeedsPassword: return "Encrypting the table also requires a password.";
    case kNoColumnList: return "Column list is missing";
    case kNoFieldName: return "No field name given.";
    case kEnumNeedsValues: return "Enumeration field needs value list.";
    case kLinkNeedsTarget: return "Link or relation field has no target table specification.";
    case kRecordIdNeedsIndex: return "Definition of record id does not contain index definition.";
    case kStringNeedsLength: return "String field definition needs length.";
    case kUnknownFieldType: return "Unknown field type in table structure.";
    // Codes not listed above fall back to a general message.
    default: return "Unknown error in command.";
  }
}

int parseFieldDesc(std::string_view text, TVlnFieldDesc& desc) {
  std::memset(&desc, 0, sizeof desc);
  int result = 0;
  // Only the first error is kept, and parsing goes on after it, so the descriptor is filled as far
  // as the text allows. Because of the memset, any part left unset stays zero.
  auto fail = [&result](int code) {
    if (result == 0) result = code;
  };

  char letter = text.empty() ? '\0' : text.front();
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  const TypeLetter* kind = byLetter(letter);
  if (kind) {
    desc.type = kind->type;
  } else {
    fail(kUnknownFieldType);
  }

  std::string_view rest = text.empty() ? text : text.substr(1);
  // A "0" right after the letter marks the field nullable for every type, even the types whose
  // shown form leaves the "0" out.
  if (!rest.empty() && rest.front() == '0') {
    desc.flags = VLN_FF_NULLABLE;
    rest.remove_prefix(1);
  }
  rest = trimLeft(rest);

  if (letter == 'S') {
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    // When no digits follow S, a std::runtime_error is thrown instead of an error code being
    // returned.
    if (digits == 0) throw std::runtime_error("'' is not a valid integer value");
    long value = 0;
    // Accumulation stops once the value passes 32767, so a long run of digits cannot overflow. For
    // example, "S40000" reaches 40000 and reports kStringNeedsLength, leaving length zero.
    for (std::size_t i = 0; i < digits && value <= 32767; ++i) value = value * 10 + (rest[i] - '0');
    if (value == 0 || value > 32767) {
      fail(kStringNeedsLength);
    } else {
      desc.length = static_cast<int16_t>(value);
    }
    rest = trim(rest.substr(digits));
  }

  if (letter == 'N' || letter == 'A' || letter == 'L' || letter == 'R') {
    std::string_view quoted;
    if (!rest.empty() && rest.front() == '\'') {
      std::size_t close = rest.find('\'', 1);
      // The closing quote must have something after it. A quote that ends the text, or has no
      // partner, leaves the detail empty and reports that type's error. Example: "A 'red,green'
      // Colour" gives detail red,green and name Colour.
      if (close != std::string_view::npos && close < rest.size() - 1) {
        quoted = rest.substr(1, close - 1);
        rest = trim(rest.substr(close + 1));
      }
    }
    if (quoted.empty()) {
      fail(letter == 'N' ? kRecordIdNeedsIndex : letter == 'A' ? kEnumNeedsValues : kLinkNeedsTarget);
    } else {
      copyField(desc.detail, sizeof desc.detail, quoted);
    }
  }

  copyField(desc.name, sizeof desc.name, rest);
  // A missing name overrides any error found earlier.
  if (desc.name[0] == '\0') return kNoFieldName;
  return result;
}

std::string showFieldDesc(const TVlnFieldDesc& desc) {
  const TypeLetter* kind = byType(desc.type);
  std::string text = kind ? std::string(1, kind->letter) : std::string("???");
  if (desc.type == VLN_FT_STRING) text += std::to_string(desc.length);
  if (kind && kind->showsNullable && (desc.flags & VLN_FF_NULLABLE) != 0) text += '0';
  // The type part is padded to four columns so that names line up; a longer part such as S1000 is
  // left as it is.
  if (text.size() < 4) text.resize(4, ' ');
  text += ' ';
  // strnlen bounds the copy at the array size, even when the name has no terminator.
  text += std::string(desc.name, strnlen(desc.name, sizeof desc.name));
  std::string detail(desc.detail, strnlen(desc.detail, sizeof desc.detail));
  if (desc.type == VLN_FT_ENUM) text += ", Values = " + detail;
  if (desc.type == VLN_FT_LINK) text += ", Table = " + detail;
  if (desc.type == VLN_FT_RELATION) text += ", Table " + detail;
  return text;
}

std::string showFieldLine(int position, const TVlnFieldDesc& desc) {
  char number[16];
  // Example: position 7 gives "  7 ", right-aligned in three columns.
  std::snprintf(number, sizeof number, "%3d ", position);
  return number + showFieldDesc(desc);
}

std::vector<std::string> splitFieldList(std::string_view list) {
  std::vector<std::string> pieces;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Each quote toggles the quoted state, so a comma between a pair of quotes stays inside its
    // piece.
    if (list[i] == '\'') {
      quoted = !quoted;
    } else if (list[i] == ',' && !quoted) {
      pieces.emplace_back(trim(list.substr(start, i - start)));
      start = i + 1;
    }
  }
  // The last piece is always added, so an empty list yields one empty string and a trailing comma
  // yields an empty last piece. Example: "H Age, A 'a,b' Kind" gives "H Age" and "A 'a,b' Kind".
  pieces.emplace_back(trim(list.substr(start)));
  return pieces;
}

}  // namespace vlnwkb
