#include "indexes/collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using vln::collate::compare;
using vln::collate::kCaseSensitive;
using vln::collate::kPartial;

int sign(int v) { return (v > 0) - (v < 0); }

constexpr unsigned kNoCase = 0;

struct Example {
  const char* a;
  const char* b;
  unsigned flags;
  int expected;  // sign of compare(a, b)
};

// Strings are code page 1252: \xFC ü, \xDC Ü, \xDF ß, \xE9 é, \xC9 É, \x9F Ÿ, \xFF ÿ.
const Example kExamples[] = {
    {"Name", "name", kNoCase, 0},
    {"Name", "name", kCaseSensitive, -1},
    {"Strasse", "Stra\xDF" "e", kNoCase, 0},
    {"STRASSE", "Stra\xDF" "e", kNoCase, 0},
    {"Muller", "M\xFCller", kNoCase, -1},
    {"M\xFCller", "M\xDCLLER", kNoCase, 0},
    {"M\xFCller", "M\xDCLLER", kCaseSensitive, 1},
    {"M\xFCller", "Mullers", kNoCase, -1},
    {"Mac^Donald", "Mac Donald", kNoCase, 0},
    {"Mac^Donald", "MacDonald", kNoCase, -1},
    {"\xDF", "ss", kNoCase, 0},
    {"\xDF", "s", kNoCase, 1},
    {"\xDF", "st", kNoCase, -1},
    {"\xE9", "f", kNoCase, -1},
    {"\xE9", "e", kNoCase, 1},
    {"\xC9", "\xE9", kNoCase, 0},
    {"\xC9", "\xE9", kCaseSensitive, -1},
    {"\x9F", "\xFF", kNoCase, 0},
    {"", "", kNoCase, 0},
    {"", "a", kNoCase, -1},
    {"abc", "ab", kNoCase, 1},
    {"\x80", "z", kNoCase, 1},  // bytes without a base letter compare as themselves
    // prefix matching with a trailing "*" on either side
    {"Mei*", "Meier", kPartial, 0},
    {"Mei*", "Meissen", kPartial, 0},
    {"Meier", "Mei*", kPartial, 0},
    {"Mei*", "Me", kPartial, 1},
    {"Mei*", "Mej", kPartial, -1},
    {"Mei*", "Meier", kNoCase, -1},  // without the flag "*" is an ordinary character
    {"Smithers", "Smith*", kPartial, 0},
    {"Smi", "Smith*", kPartial, -1},
    {"", "Smith*", kPartial, -1},
    {"anything", "*", kPartial, 0},
    {"Mul*", "M\xFCller", kPartial, 0},
    {"Stra\xDF*", "Strasse", kPartial, 0},
    {"mei*", "MEIER", kPartial, 0},
    {"mei*", "MEIER", kPartial | kCaseSensitive, 1},
};

TEST(CollationTest, OrderingExamples) {
  for (const Example& e : kExamples) {
    EXPECT_EQ(sign(compare(e.a, e.b, e.flags)), e.expected) << e.a << " vs " << e.b << " flags " << e.flags;
    EXPECT_EQ(sign(compare(e.b, e.a, e.flags)), -e.expected) << e.b << " vs " << e.a << " flags " << e.flags;
  }
}

TEST(CollationTest, MullerSortsDirectlyBeforeMueller) {
  std::vector<std::string> v = {"Mullers", "M\xFCller", "N\xFCller", "Mull\xE9r",
                                "Muller",  "Mueller",   "Mulle"};
  std::sort(v.begin(), v.end(),
            [](const std::string& a, const std::string& b) { return compare(a, b, kNoCase) < 0; });
  const std::vector<std::string> expected = {"Mueller",   "Mulle",   "Muller", "M\xFCller",
                                             "Mull\xE9r", "Mullers", "N\xFCller"};
  EXPECT_EQ(v, expected);
}

TEST(CollationTest, PascalStrings) {
  const uint8_t a[] = {5, 'H', 'a', 'l', 'l', 'o', 'X'};  // byte after the length is ignored
  const uint8_t b[] = {5, 'H', 'A', 'L', 'L', 'O'};
  const uint8_t empty[] = {0};
  EXPECT_EQ(vln::collate::comparePascal(a, b, kNoCase), 0);
  EXPECT_GT(vln::collate::comparePascal(a, b, kCaseSensitive), 0);
  EXPECT_EQ(vln::collate::comparePascal(nullptr, empty, kNoCase), 0);
  EXPECT_LT(vln::collate::comparePascal(nullptr, b, kNoCase), 0);
}

// Random strings over a small alphabet that provokes every special rule:
// several accents on one letter, accented letters in both cases, ß against
// ss, the caret against a blank.
std::vector<std::string> randomStrings(size_t count, unsigned seed) {
  static const char* const kAlphabet[] = {
      "a", "A", "\xE4" /* ä */, "\xC4" /* Ä */, "\xE0" /* à */, "e", "\xE9" /* é */, "\xC9" /* É */,
      "\xE8" /* è */, "u", "\xFC" /* ü */, "\xDC" /* Ü */, "s", "S", "\xDF" /* ß */, "ss",
      "^", " ", "\xFF" /* ÿ */, "\x9F" /* Ÿ */, "y"};
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> len(0, 5);
  std::uniform_int_distribution<size_t> pick(0, std::size(kAlphabet) - 1);
  std::vector<std::string> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string s;
    for (size_t n = len(rng); n > 0; --n) s += kAlphabet[pick(rng)];
    out.push_back(s);
  }
  return out;
}

class CollationOrderTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(CollationOrderTest, IsStrictWeakOrderOnRandomTriples) {
  const unsigned flags = GetParam();
  std::vector<std::string> v = randomStrings(4000, 20240601 + flags);
  // sorted, so that triples drawn from a small window hit equivalent strings often
  std::sort(v.begin(), v.end(),
            [flags](const std::string& a, const std::string& b) { return compare(a, b, flags) < 0; });
  std::mt19937 rng(99);
  std::uniform_int_distribution<size_t> any(0, v.size() - 1);
  std::uniform_int_distribution<int> near(-15, 15);
  auto nearby = [&](size_t i) {
    const long j = static_cast<long>(i) + near(rng);
    return static_cast<size_t>(std::clamp(j, 0L, static_cast<long>(v.size()) - 1));
  };
  int equivalences = 0;
  for (int t = 0; t < 60000; ++t) {
    const size_t i = any(rng);
    const bool local = t % 2 == 0;
    const std::string& a = v[i];
    const std::string& b = v[local ? nearby(i) : any(rng)];
    const std::string& c = v[local ? nearby(i) : any(rng)];
    const int ab = sign(compare(a, b, flags)), ba = sign(compare(b, a, flags));
    const int bc = sign(compare(b, c, flags)), ac = sign(compare(a, c, flags));
    ASSERT_EQ(compare(a, a, flags), 0) << a;
    ASSERT_EQ(ab, -ba) << a << " | " << b;
    if (ab < 0 && bc < 0) { ASSERT_LT(ac, 0) << a << " | " << b << " | " << c; }
    if (ab == 0 && bc == 0) { ASSERT_EQ(ac, 0) << a << " | " << b << " | " << c; }
    // incomparability is transitive in both mixed cases as well
    if (ab == 0 && bc < 0) { ASSERT_LT(ac, 0) << a << " | " << b << " | " << c; }
    if (ab < 0 && bc == 0) { ASSERT_LT(ac, 0) << a << " | " << b << " | " << c; }
    equivalences += (ab == 0 && a != b);
  }
  EXPECT_GT(equivalences, 100);  // the alphabet must produce distinct equivalent strings
}

TEST_P(CollationOrderTest, SortIsConsistentWithEveryPair) {
  const unsigned flags = GetParam();
  std::vector<std::string> v = randomStrings(1200, 7 + flags);
  std::sort(v.begin(), v.end(),
            [flags](const std::string& a, const std::string& b) { return compare(a, b, flags) < 0; });
  for (size_t i = 0; i < v.size(); ++i)
    for (size_t j = i + 1; j < v.size(); ++j)
      ASSERT_LE(compare(v[i], v[j], flags), 0) << "position " << i << " '" << v[i] << "' before " << j
                                               << " '" << v[j] << "'";
}

INSTANTIATE_TEST_SUITE_P(BothCaseModes, CollationOrderTest,
                         ::testing::Values(kNoCase, kCaseSensitive));

// The strings a prefix pattern matches form one run of the sorted order, with
// every string before it smaller and every string after it greater: an index
// search can walk the run.
TEST(CollationTest, PrefixMatchesFormOneRunOfTheOrder) {
  std::vector<std::string> v = randomStrings(3000, 31337);
  std::sort(v.begin(), v.end(),
            [](const std::string& a, const std::string& b) { return compare(a, b, kNoCase) < 0; });
  const std::vector<std::string> patterns = randomStrings(60, 4242);
  for (const std::string& p : patterns) {
    const std::string pattern = p + "*";
    int previous = -1;
    int matches = 0;
    for (const std::string& s : v) {
      const int r = sign(compare(s, pattern, kPartial));
      ASSERT_EQ(r, -sign(compare(pattern, s, kPartial))) << s << " vs " << pattern;
      ASSERT_GE(r, previous) << "'" << s << "' breaks the run of '" << pattern << "'";
      previous = r;
      matches += r == 0;
    }
    if (p.empty()) { EXPECT_EQ(matches, static_cast<int>(v.size())); }
  }
}

}  // namespace
