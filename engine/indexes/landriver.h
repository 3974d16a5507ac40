// The optional language-driver plug-in: a library "VlnLanDr." + driver name
// that supplies the string comparison of tables naming that driver.
//
// Plug-in interface (plain C):
//   int32_t GetVersion(void);      must return 520
//   int16_t CompareStr(const uint8_t* s1, const uint8_t* s2, int32_t flags);
//     s1, s2 length-prefixed strings; flags bit 0 = case-sensitive,
//     bit 1 = a trailing "*" makes a prefix comparison (the bits of
//     vln::collate::Flags); result negative, zero or positive.
//
// The library is looked for only in the directory of the engine library and
// then in the directory of the program, never in the current directory or
// along the loader's search path; driver names consist of letters and digits
// only.  An empty name stands for the built-in collation.
#pragma once

#include <cstdint>
#include <string>

namespace vln::landriver {

constexpr int32_t kVersion = 520;
constexpr const char* kFilePrefix = "VlnLanDr.";

// True when the name is usable as a driver name: empty, or letters and digits only.
bool validName(const std::string& name);

// Create-time check: true when the name is empty or the library loads and
// exports both functions.  Leaves the active driver as it is.  On false,
// *error (when given) receives a short reason.
bool exists(const std::string& name, std::string* error);

// Open-time load, replacing the active driver:
//    0  the driver is active (or the name is empty: built-in collation);
//    1  the library loaded but is not usable (a function missing or a version
//       other than 520): the built-in collation is used from now on;
//   -1  not loadable (bad name, no such file, load failure): nothing changes.
int load(const std::string& name);

// Drops the active driver; the built-in collation is used from now on.
void unload();

// True while a plug-in supplies the comparison.
bool active();
// Name of the active driver; empty for the built-in collation.
const std::string& activeName();

// Compares two length-prefixed strings with the active driver (its result as
// given), or with the built-in collation when none is active.  Null pointers
// read as empty strings.
int compare(const uint8_t* a, const uint8_t* b, unsigned flags);

}  // namespace vln::landriver
