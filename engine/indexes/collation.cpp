// The built-in string collation.
//
// Every string is read as a sequence of folded characters, each with an
// accent weight:
//   "^"                 -> blank, weight 0 (keys store "Mac^Donald" rotated,
//                          the caret reads as a word gap)
//   "ß"                 -> "s" twice, weight 0 (so "Straße" equals "Strasse")
//   accented letter     -> its base letter from kFold; weight = the original
//                          byte (upper-cased first when case does not count)
//   anything else       -> itself, weight 0
// and, when case does not count, "a" ... "z" become "A" ... "Z".
//
// Two strings are ordered by their folded characters (a shorter string that is
// a prefix of the other is smaller).  When the folded characters are all
// equal, the accent weights decide, compared from the right: the first
// position from the end where they differ orders the strings, the larger
// weight being greater.  So "Muller" < "Müller" < "Mullér", and the whole is a
// strict weak order: two strings are equivalent exactly when their folded
// characters and their weights agree.
//
// Prefix matching (kPartial): a trailing "*" on one side makes that side a
// pattern; the other string matches when its folded characters start with
// the pattern's.  Accents are ignored there, so the strings that match a
// pattern form one contiguous run of the order above, which is what an index
// search walks.
#include "indexes/collation.h"

#include <cstddef>

#include "common/codepage.h"

namespace vln::collate {

const uint8_t kFold[256] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 'S',  0x8B, 'O',  0x8D, 0x8E, 0x8F,  // 8_
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 's',  0x9B, 'o',  0x9D, 0x9E, 'Y',   // 9_
    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,  // A_
    0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,  // B_
    'A',  'A',  'A',  'A',  'A',  'A',  'A',  'C',  'E',  'E',  'E',  'E',  'I',  'I',  'I',  'I',   // C_
    'D',  'N',  'O',  'O',  'O',  'O',  'O',  0xD7, 'O',  'U',  'U',  'U',  'U',  'Y',  0xDE, 's',   // D_
    'a',  'a',  'a',  'a',  'a',  'a',  'a',  'c',  'e',  'e',  'e',  'e',  'i',  'i',  'i',  'i',   // E_
    'd',  'n',  'o',  'o',  'o',  'o',  'o',  0xF7, 'o',  'u',  'u',  'u',  'u',  'y',  0xFE, 'y',   // F_
};

namespace {

constexpr uint8_t kSharpS = 0xDF;

// Reads a string as folded characters with their accent weights.
class Folder {
 public:
  Folder(std::string_view s, bool caseInsensitive)
      : p_(reinterpret_cast<const uint8_t*>(s.data())), n_(s.size()), ci_(caseInsensitive) {}

  // The next folded character and its weight; false at the end.
  bool next(uint8_t& ch, uint8_t& weight) {
    if (secondS_) {
      secondS_ = false;
      ch = ci_ ? 'S' : 's';
      weight = 0;
      return true;
    }
    if (i_ >= n_) return false;
    const uint8_t b = p_[i_++];
    weight = 0;
    if (b == '^') {
      ch = ' ';
    } else if (b == kSharpS) {
      ch = ci_ ? 'S' : 's';
      secondS_ = true;
    } else if (b >= 0x80 && kFold[b] != b) {
      ch = caseOf(kFold[b]);
      weight = ci_ ? cp::upper(b) : b;
    } else {
      ch = caseOf(b);
    }
    return true;
  }

 private:
  uint8_t caseOf(uint8_t c) const {
    return (ci_ && c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - ('a' - 'A')) : c;
  }

  const uint8_t* p_;
  size_t n_;
  size_t i_ = 0;
  bool ci_;
  bool secondS_ = false;
};

size_t foldedLength(std::string_view s) {
  size_t n = s.size();
  for (char c : s)
    if (static_cast<uint8_t>(c) == kSharpS) ++n;
  return n;
}

int fullCompare(std::string_view a, std::string_view b, bool ci) {
  Folder fa(a, ci), fb(b, ci);
  int tie = 0;  // decided by the rightmost differing weight seen so far
  for (;;) {
    uint8_t ca = 0, wa = 0, cb = 0, wb = 0;
    const bool ha = fa.next(ca, wa);
    const bool hb = fb.next(cb, wb);
    if (!ha || !hb) {
      if (ha == hb) return tie;
      return ha ? 1 : -1;
    }
    if (ca != cb) return ca < cb ? -1 : 1;
    if (wa != wb) tie = wa < wb ? -1 : 1;
  }
}

// Compares the pattern's folded characters with the first as many folded
// characters of the other string; accents do not count.
int prefixCompare(std::string_view pattern, std::string_view other, bool ci) {
  Folder fp(pattern, ci), fo(other, ci);
  for (size_t k = foldedLength(pattern); k > 0; --k) {
    uint8_t pc = 0, pw = 0, oc = 0, ow = 0;
    fp.next(pc, pw);
    if (!fo.next(oc, ow)) return 1;  // the other string is shorter than the pattern
    if (pc != oc) return pc < oc ? -1 : 1;
  }
  return 0;
}

bool endsWithStar(std::string_view s) { return !s.empty() && s.back() == '*'; }

}  // namespace

int compare(std::string_view a, std::string_view b, unsigned flags) {
  const bool ci = (flags & kCaseSensitive) == 0;
  if (flags & kPartial) {
    if (endsWithStar(a)) return prefixCompare(a.substr(0, a.size() - 1), b, ci);
    if (endsWithStar(b)) return -prefixCompare(b.substr(0, b.size() - 1), a, ci);
  }
  return fullCompare(a, b, ci);
}

int comparePascal(const uint8_t* a, const uint8_t* b, unsigned flags) {
  const std::string_view sa = a ? std::string_view(reinterpret_cast<const char*>(a + 1), a[0])
                                 : std::string_view();
  const std::string_view sb = b ? std::string_view(reinterpret_cast<const char*>(b + 1), b[0])
                                 : std::string_view();
  return compare(sa, sb, flags);
}

}  // namespace vln::collate
