#include "common/codepage.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Code page 850 as published (upper half; the lower half is ASCII and the C0
// controls), as Unicode code points.  Kept here independently of the engine's
// tables so that the tables are checked against the chart.
constexpr uint16_t kChart850[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // B0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // C8
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // D0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // D8
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // E0
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // E8
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // F0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // F8
};

std::string utf8(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

// Best-fit substitutes for the characters 850 lacks (1252 -> 850).
const std::vector<std::pair<int, int>> kAnsiBestFit = {
    {0x80, '_'}, {0x81, '_'}, {0x8D, '_'}, {0x8F, '_'}, {0x90, '_'}, {0x9D, '_'},
    {0x82, '\''}, {0x91, '\''}, {0x92, '\''}, {0x84, '"'}, {0x93, '"'}, {0x94, '"'},
    {0x85, '.'}, {0x86, 0xC5}, {0x87, 0xCE}, {0x88, '^'}, {0x89, '%'}, {0x8A, 'S'},
    {0x8B, '<'}, {0x8C, 'O'}, {0x8E, 'Z'}, {0x95, 0x07}, {0x96, '-'}, {0x97, '-'},
    {0x98, '~'}, {0x99, 'T'}, {0x9A, 's'}, {0x9B, '>'}, {0x9C, 'o'}, {0x9E, 'z'},
    {0x9F, 'Y'}, {0xFF, 0xFF},
};

// Best-fit substitutes for the characters 1252 lacks (850 -> 1252).
std::vector<std::pair<int, int>> oemBestFit() {
  std::vector<std::pair<int, int>> v = {
      {0x0F, 0xA4}, {0x14, 0xB6}, {0x15, 0xA7}, {0xD5, 'i'}, {0xDC, '_'},
      {0xDF, 0xAF}, {0xF2, '='},  {0xFF, 0xFF},
  };
  for (int b : {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB9, 0xBA, 0xCC, 0xDB, 0xFE}) v.push_back({b, 0xA6});
  for (int b : {0xBB, 0xBC, 0xBF, 0xC0, 0xC3, 0xC5, 0xC8, 0xC9, 0xCE, 0xD9, 0xDA}) v.push_back({b, '+'});
  for (int b : {0xC1, 0xC2, 0xC4, 0xCA, 0xCB, 0xCD}) v.push_back({b, '-'});
  return v;
}

TEST(CodepageTest, BestFitEntries) {
  for (auto [from, to] : kAnsiBestFit)
    EXPECT_EQ(vln::cp::ansiToOem(static_cast<uint8_t>(from)), to) << std::hex << from;
  for (auto [from, to] : oemBestFit())
    EXPECT_EQ(vln::cp::oemToAnsi(static_cast<uint8_t>(from)), to) << std::hex << from;
  // 0x98 (ÿ) and 0xFF (no-break space) of 850 both read as ÿ.
  EXPECT_EQ(vln::cp::oemToAnsi(0x98), 0xFF);
  EXPECT_EQ(vln::cp::ansiToOem(0xA0), 0xFF);
}

// Every character that both code pages have maps to itself in the other one,
// apart from the few best-fit entries that deliberately override it.
TEST(CodepageTest, SharedCharactersMapToThemselves) {
  std::map<std::string, int> ansiOf;  // UTF-8 text of a 1252 byte -> the byte
  for (int b = 0; b < 256; ++b) ansiOf[vln::cp::ansiToUtf8(std::string(1, static_cast<char>(b)))] = b;
  const std::set<int> oemOverridden = {0x0F, 0x14, 0x15, 0xFF};
  const std::set<int> ansiOverridden = {0xFF};
  int shared = 0;
  for (int o = 0; o < 256; ++o) {
    const uint32_t cp = o < 0x80 ? static_cast<uint32_t>(o) : kChart850[o - 0x80];
    auto it = ansiOf.find(utf8(cp));
    if (it == ansiOf.end()) continue;
    ++shared;
    const int a = it->second;
    if (!oemOverridden.count(o)) { EXPECT_EQ(vln::cp::oemToAnsi(static_cast<uint8_t>(o)), a) << std::hex << o; }
    if (!ansiOverridden.count(a)) { EXPECT_EQ(vln::cp::ansiToOem(static_cast<uint8_t>(a)), o) << std::hex << a; }
    if (!oemOverridden.count(o) && !ansiOverridden.count(a)) {
      EXPECT_EQ(vln::cp::ansiToOem(vln::cp::oemToAnsi(static_cast<uint8_t>(o))), o) << std::hex << o;
    }
  }
  EXPECT_EQ(shared, 256 - 31);  // 850 has 31 characters 1252 lacks
}

TEST(CodepageTest, StringConversions) {
  const std::string ansi = "M\xFCller \x80 Stra\xDF" "e";
  const std::string oem = vln::cp::ansiToOem(ansi);
  EXPECT_EQ(oem, "M\x81ller _ Stra\xE1" "e");
  EXPECT_EQ(vln::cp::oemToAnsi(oem), "M\xFCller _ Stra\xDF" "e");
  std::string buf = ansi;
  vln::cp::ansiToOemInPlace(buf.data(), buf.size());
  EXPECT_EQ(buf, oem);
  vln::cp::oemToAnsiInPlace(buf.data(), buf.size());
  EXPECT_EQ(buf, "M\xFCller _ Stra\xDF" "e");
  vln::cp::ansiToOemInPlace(nullptr, 5);  // no crash
}

TEST(CodepageTest, Utf8RoundTripOfAllBytes) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string u = vln::cp::ansiToUtf8(all);
  EXPECT_EQ(vln::cp::utf8ToAnsi(u), all);
  // each byte alone, too (no state carried between characters)
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(vln::cp::utf8ToAnsi(vln::cp::ansiToUtf8(one)), one) << b;
  }
}

TEST(CodepageTest, Utf8Encodings) {
  struct Case {
    std::string ansi, utf8;
  };
  const std::vector<Case> cases = {
      {"abc", "abc"},
      {bytes({0x80}), bytes({0xE2, 0x82, 0xAC})},          // €
      {bytes({0xE9}), bytes({0xC3, 0xA9})},                // é
      {bytes({0x81}), bytes({0xC2, 0x81})},                // undefined -> C1 control
      {bytes({0x9F}), bytes({0xC5, 0xB8})},                // Ÿ
      {bytes({0x99}), bytes({0xE2, 0x84, 0xA2})},          // ™
      {bytes({0xA0}), bytes({0xC2, 0xA0})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vln::cp::ansiToUtf8(c.ansi), c.utf8);
    EXPECT_EQ(vln::cp::utf8ToAnsi(c.utf8), c.ansi);
  }
}

TEST(CodepageTest, Utf8InvalidAndUnmappable) {
  struct Case {
    std::string utf8, ansi;
  };
  const std::vector<Case> cases = {
      {bytes({0xE4, 0xB8, 0xAD}), "?"},                    // CJK: not in 1252
      {bytes({0xF0, 0x9F, 0x98, 0x80}), "?"},              // emoji
      {bytes({0xC2, 0x80}), "?"},                          // C1 control 1252 uses for €
      {bytes({'a', 0xC3}), "a?"},                          // truncated
      {bytes({0xC3, 'b'}), "?b"},                          // broken sequence keeps the next byte
      {bytes({0xC0, 0xAF}), "??"},                         // overlong
      {bytes({0xE0, 0x80, 0x80}), "???"},                  // overlong three-byte form
      {bytes({0xED, 0xA0, 0x80}), "???"},                  // surrogate
      {bytes({0xF4, 0x90, 0x80, 0x80}), "????"},           // above U+10FFFF
      {bytes({0x80, 0xBF}), "??"},                         // lone continuation bytes
      {bytes({0xFF, 'x'}), "?x"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(vln::cp::utf8ToAnsi(c.utf8), c.ansi);
}

TEST(CodepageTest, UpperAndLower) {
  const std::vector<std::pair<int, int>> pairs = {
      {'a', 'A'}, {'z', 'Z'}, {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9E, 0x8E}, {0xFF, 0x9F},
      {0xE0, 0xC0}, {0xE9, 0xC9}, {0xF0, 0xD0}, {0xFC, 0xDC}, {0xFE, 0xDE},
  };
  for (auto [lo, up] : pairs) {
    EXPECT_EQ(vln::cp::upper(static_cast<uint8_t>(lo)), up) << std::hex << lo;
    EXPECT_EQ(vln::cp::lower(static_cast<uint8_t>(up)), lo) << std::hex << up;
  }
  for (int same : {0xDF /* ß */, 0xB5 /* µ */, 0xF7 /* ÷ */, 0xD7 /* × */, int{'1'}, int{'@'}, int{'['}, 0x83}) {
    EXPECT_EQ(vln::cp::upper(static_cast<uint8_t>(same)), same) << std::hex << same;
    EXPECT_EQ(vln::cp::lower(static_cast<uint8_t>(same)), same) << std::hex << same;
  }
  // upper and lower are inverse on every letter that has a case partner
  for (int c = 0; c < 256; ++c) {
    const uint8_t u = vln::cp::upper(static_cast<uint8_t>(c));
    if (u != c) { EXPECT_EQ(vln::cp::lower(u), c) << std::hex << c; }
  }
  EXPECT_EQ(vln::cp::upper(std::string("m\xFCller stra\xDF" "e")), "M\xDCLLER STRA\xDF" "E");
  EXPECT_TRUE(vln::cp::equalsNoCase("M\xFCller", "m\xDCLLER"));
  EXPECT_FALSE(vln::cp::equalsNoCase("Muller", "M\xFCller"));
  EXPECT_FALSE(vln::cp::equalsNoCase("abc", "abcd"));
}

}  // namespace
