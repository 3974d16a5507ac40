// Conversion between the terminal's UTF-8 and the engine's code page 1252.
#pragma once

#include <string>
#include <string_view>

namespace vlnwkb {

// UTF-8 -> 1252.  Characters that 1252 cannot hold, and bytes that are not
// valid UTF-8, become "?".
std::string utf8To1252(std::string_view utf8);

// 1252 -> UTF-8.  The five bytes that 1252 leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) stand for the C1 controls of the same value, so every
// byte converts and converts back unchanged.
std::string cp1252ToUtf8(std::string_view text);

// Upper case of the ASCII letters; other bytes are left as they are.
std::string upperAscii(std::string_view text);

}  // namespace vlnwkb
