// The table cipher: a byte-wise stream cipher in three passes (forward,
// backward, forward), applied to whole records and whole memo/blob blocks.
#pragma once

#include <cstdint>
#include <cstddef>
#include <string>

namespace vln::crypt {

void encipher(void* buffer, size_t length, int32_t key);
void decipher(void* buffer, size_t length, int32_t key);

// The password transform: cut to 10 characters, reversed, every bit inverted.
// Applying it twice gives the cut text back.
std::string scramble(const std::string& text);

}  // namespace vln::crypt
