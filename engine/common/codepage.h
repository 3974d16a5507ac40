// Code page tables: DOS code page 850 <-> Windows code page 1252 (with the
// best-fit substitutes of the classic OEM/ANSI conversion), 1252 <-> UTF-8,
// and the engine's own upper-case mapping.  Constant tables only: never the C
// locale, iconv or toupper.
#pragma once

#include <cstdint>
#include <string>

namespace vln::cp {

extern const uint8_t kAnsiToOem[256];
extern const uint8_t kOemToAnsi[256];

inline uint8_t ansiToOem(uint8_t c) { return kAnsiToOem[c]; }
inline uint8_t oemToAnsi(uint8_t c) { return kOemToAnsi[c]; }
std::string ansiToOem(const std::string& s);
std::string oemToAnsi(const std::string& s);
void ansiToOemInPlace(char* s, size_t n);
void oemToAnsiInPlace(char* s, size_t n);

// Windows-1252 <-> UTF-8.  Unmappable code points become '?'; invalid UTF-8
// sequences become '?' as well.  The five bytes that 1252 leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of the same number.
std::string ansiToUtf8(const std::string& s);
std::string utf8ToAnsi(const std::string& s);

// Upper case in code page 1252 (a-z, the accented lower-case letters, š, œ, ÿ);
// ß and µ stay as they are.
uint8_t upper(uint8_t c);
uint8_t lower(uint8_t c);
std::string upper(const std::string& s);
// Case-insensitive equality in code page 1252 using upper().
bool equalsNoCase(const std::string& a, const std::string& b);

}  // namespace vln::cp
