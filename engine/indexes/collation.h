// The built-in string collation: accent folding, "ß" = "ss", "^" read as a
// blank, optional case folding and prefix matching with a trailing "*".
// It is a strict weak order over all 8-bit strings: strings that fold equal
// are ordered by their accents, compared from the right, consistently.
#pragma once

#include <cstdint>
#include <string_view>

namespace vln::collate {

enum Flags : unsigned {
  kCaseSensitive = 1,  // compare letters' case as well
  kPartial = 2,        // a trailing "*" on either side makes a prefix comparison
};

// Fold table: code page 1252 byte -> base letter (bytes not listed map to themselves).
extern const uint8_t kFold[256];

// Negative, zero or positive.  The strings are plain byte strings (no length byte).
int compare(std::string_view a, std::string_view b, unsigned flags);
// The same on length-prefixed strings (byte 0 = length).
int comparePascal(const uint8_t* a, const uint8_t* b, unsigned flags);

}  // namespace vln::collate
