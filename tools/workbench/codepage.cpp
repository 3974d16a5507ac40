/*
 * Converts text between UTF-8 and the single-byte code page 1252 in both directions, using a
 * 32-entry table for the bytes 0x80..0x9F and the identity mapping for all other bytes. Decoding
 * to 1252 checks each UTF-8 sequence and writes "?" for anything malformed or not representable.
 * Encoding to UTF-8 never fails, since every byte has a code point.
 */
#include "codepage.h"

#include <array>
#include <cstdint>

namespace vlnwkb {

namespace {

// Unicode code points of the bytes 0x80..0x9F; 0xA0..0xFF are Latin-1.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

// Example: byte 0x80 gives U+20AC, while byte 0xE9 gives U+00E9 unchanged.
char32_t toUnicode(unsigned char c) {
  if (c >= 0x80 && c < 0xA0) return kHighControls[c - 0x80];
  return c;
}

// The 1252 byte of a code point, or '?' when there is none.
char fromUnicode(char32_t u) {
  // Code points below 0x80 and in 0xA0..0xFF are their own byte. The rest are found by a linear
  // search of the table, so U+20AC returns byte 0x80, and U+0085, which the table does not hold,
  // returns "?".
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<char>(u);
  for (std::size_t i = 0; i < kHighControls.size(); ++i)
    if (kHighControls[i] == u) return static_cast<char>(0x80 + i);
  return '?';
}

// Writes at most three bytes, which covers every value toUnicode can return, the largest in the
// table being 0x2122. For example, U+00E9 becomes C3 A9 and U+20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

}  // namespace

std::string utf8To1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    int extra = 0;
    char32_t u = 0;
    char32_t minimum = 0;
    // Lead bytes C0 and C1 are refused because they could only start overlong forms. The minimum
    // value catches the remaining overlong sequences; for example, E0 80 80 decodes to 0, which is
    // below 0x800.
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1, u = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2, u = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, u = lead & 0x07, minimum = 0x10000;
    } else {
      out += '?';  // stray continuation byte or a lead byte UTF-8 never uses
      ++i;
      continue;
    }
    bool valid = i + static_cast<std::size_t>(extra) < utf8.size();  // continuation bytes present
    for (int k = 1; valid && k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(utf8[i + k]);
      if ((c & 0xC0) != 0x80) {
        valid = false;
      } else {
        // Example: E2 82 AC gives u = 2, then 0x82, then 0x20AC, which fromUnicode turns into byte
        // 0x80.
        u = (u << 6) | (c & 0x3F);
      }
    }
    // Code points above 0x10FFFF and UTF-16 surrogates are rejected even when the bytes are well
    // formed.
    if (valid && (u < minimum || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF))) valid = false;
    if (!valid) {
      out += '?';  // one "?" for the bad lead byte; what follows is read anew
      ++i;
      continue;
    }
    out += fromUnicode(u);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

std::string cp1252ToUtf8(std::string_view text) {
  std::string out;
  // The reserve is only headroom: bytes from 0x80 take two or three UTF-8 bytes, so the string may
  // still grow.
  out.reserve(text.size() + text.size() / 4);
  for (char c : text) appendUtf8(out, toUnicode(static_cast<unsigned char>(c)));
  return out;
}

std::string upperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace vlnwkb
