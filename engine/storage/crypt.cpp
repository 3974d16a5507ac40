// The table cipher.  Three passes over one unit (a record or a memo/blob
// block): forward, backward, forward, each with its own constant set and each
// starting afresh from the key.  The backward pass spreads every byte's
// influence to the front of the unit, so units are always ciphered whole.
//
// The constants below are part of the file format: tables enciphered with
// other values cannot be read.  Never change them.
#include "storage/crypt.h"

#include <bit>

namespace vln::crypt {
namespace {

struct ConstantSet {
  uint32_t addend;
  uint16_t mask1;  // xored into the upper state half
  uint16_t mask2;  // xored into the lower state half
};

constexpr ConstantSet kSet1{0x6A09E667u, 0xBB67u, 0xAE85u};
constexpr ConstantSet kSet2{0x3C6EF372u, 0xA54Fu, 0x510Eu};
constexpr ConstantSet kSet3{0x9B05688Cu, 0x1F83u, 0xD9ABu};

// One pass.  The state is held as its two 16-bit halves u (upper) and l
// (lower); it starts from the key with the halves exchanged.
template <bool kEncipher>
void pass(uint8_t* p, size_t n, int32_t key, const ConstantSet& set, bool backward) {
  const uint32_t k = static_cast<uint32_t>(key);
  uint16_t u = static_cast<uint16_t>(k & 0xFFFFu);
  uint16_t l = static_cast<uint16_t>(k >> 16);
  for (size_t i = 0; i < n; ++i) {
    uint8_t& byte = backward ? p[n - 1 - i] : p[i];

    // 1. add the constant to the 32-bit state
    uint32_t r = ((static_cast<uint32_t>(u) << 16) | l) + set.addend;
    u = static_cast<uint16_t>(r >> 16);
    l = static_cast<uint16_t>(r);

    // 2. cross shift: u moves left taking l's lowest bit, l moves right
    //    taking u's highest bit
    const uint16_t nu = static_cast<uint16_t>((u << 1) | (l & 1u));
    const uint16_t nl = static_cast<uint16_t>((l >> 1) | (u & 0x8000u));
    u = nu;
    l = nl;

    // 3. scramble when the low byte of u has even parity
    if ((std::popcount(static_cast<unsigned>(u & 0xFFu)) & 1) == 0) {
      u ^= set.mask1;
      l ^= set.mask2;
      const uint16_t uHigh = static_cast<uint16_t>(u >> 8);
      const uint16_t lLow = static_cast<uint16_t>(l & 0xFFu);
      u = static_cast<uint16_t>((lLow << 8) | (u & 0xFFu));
      l = static_cast<uint16_t>((l & 0xFF00u) | uHigh);
      l = static_cast<uint16_t>((l >> 1) | (l << 15));
    }

    // 4. keystream byte
    const uint8_t ks = static_cast<uint8_t>(l >> 8);
    uint8_t c;  // the enciphered byte
    if constexpr (kEncipher) {
      c = static_cast<uint8_t>(byte + ks);
      byte = c;
    } else {
      c = byte;
      byte = static_cast<uint8_t>(c - ks);
    }

    // 5. feedback with the enciphered byte
    u = static_cast<uint16_t>(u ^ c);
    l = static_cast<uint16_t>(l ^ ((u & 0xFFu) << 8));
  }
}

}  // namespace

void encipher(void* buffer, size_t length, int32_t key) {
  if (buffer == nullptr || length == 0) return;
  auto* p = static_cast<uint8_t*>(buffer);
  pass<true>(p, length, key, kSet1, false);
  pass<true>(p, length, key, kSet2, true);
  pass<true>(p, length, key, kSet3, false);
}

void decipher(void* buffer, size_t length, int32_t key) {
  if (buffer == nullptr || length == 0) return;
  auto* p = static_cast<uint8_t*>(buffer);
  pass<false>(p, length, key, kSet3, false);
  pass<false>(p, length, key, kSet2, true);
  pass<false>(p, length, key, kSet1, false);
}

std::string scramble(const std::string& text) {
  const size_t n = text.size() < 10 ? text.size() : 10;
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<char>(~static_cast<uint8_t>(text[n - 1 - i]));
  return out;
}

}  // namespace vln::crypt
