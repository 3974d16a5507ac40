// The keyword table of the expression language: every operator word, special
// form and built-in function name, English and German, with the token it
// compiles to.  Codes are part of the token string format and never change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vln::expr {

enum Language : uint8_t { kGerman = 1, kEnglish = 2 };

struct Keyword {
  const char* name;  // code page 1252
  uint8_t code;
  uint8_t group;     // 0: operators and special forms; 200..209: function groups
  uint8_t language;
};

// The table sorted by name in the order of the case-insensitive collation.
const std::vector<Keyword>& keywordTable();
// The entry of a name (case and accents folded as the collation folds them),
// nullptr when the name is no keyword.
const Keyword* findKeyword(std::string_view name);
// The English name of a token (the first English entry of that group and
// code), nullptr when there is none.
const char* englishName(uint8_t group, uint8_t code);

// The star functions GETSTARS, ISSTAR, PUTSTARS, STARNUM (codes 1..4),
// found by their exact upper-case name; 0 when the name is none of them.
uint8_t findStarFunction(std::string_view name);
const char* starFunctionName(uint8_t code);

}  // namespace vln::expr
