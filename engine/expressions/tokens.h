// The token string: the compiled form of every expression, condition and
// output format.  Clients receive token strings (VlnTokenize) and hand them
// back (VlnSolve, VlnEvalSelection), so the byte values below are part of the
// engine interface and never change.
//
// A token string is a length byte followed by at most 255 bytes of tokens;
// the compiler produces at most kMaxTokenBytes of them.  Most tokens begin
// with one byte that says what follows (word = 16-bit little-endian,
// pstring = a length byte and that many bytes).
#pragma once

#include <cstdint>

namespace vln::expr {

constexpr int kMaxSourceText = 255;
constexpr int kMaxTokenBytes = 249;   // beyond this the compiler reports "Expression too complex"
constexpr int kMaxPathHops = 16;

// A table set: bit h for relation h (1..62); bit 0 marks an accumulator
// whose argument is a single variable holding a table set.
using TableSet = uint64_t;
inline TableSet tableBit(int h) { return h >= 0 && h < 64 ? (TableSet{1} << h) : 0; }

namespace tok {
// Punctuation carried as the ASCII character itself.
constexpr uint8_t kBang = 33;       // !
constexpr uint8_t kOpen = 40;       // (
constexpr uint8_t kClose = 41;      // )
constexpr uint8_t kTimes = 42;      // *
constexpr uint8_t kPlus = 43;       // +
constexpr uint8_t kAnd = 44;        // , : AND and argument separator
constexpr uint8_t kMinus = 45;      // -
constexpr uint8_t kDot = 46;        // . member access
constexpr uint8_t kDivide = 47;     // /
constexpr uint8_t kColon = 58;      // : output width
constexpr uint8_t kSemicolon = 59;  // ; expression separator, rounding
constexpr uint8_t kReal = 64;       // + 8-byte double
constexpr uint8_t kString = 65;     // + pstring
constexpr uint8_t kWord = 66;       // + word: integer 256..65535
constexpr uint8_t kByte = 67;       // + byte: integer 0..255
constexpr uint8_t kTable = 68;      // + byte: a table named as a value
constexpr uint8_t kFixedWidth = 70; // F suffix of an output width
constexpr uint8_t kSetSuffix = 71;  // S after an aggregate over a linked set
constexpr uint8_t kFont = 72;       // + word: @font
constexpr uint8_t kLayoutFirst = 73;  // HL, VL, EVL, VX: 73..76
constexpr uint8_t kLayoutLast = 76;
constexpr uint8_t kCentre = 88;     // C_Form, followed by a width
constexpr uint8_t kLeft = 89;       // L_Form / "L n"
constexpr uint8_t kRight = 90;      // R_Form / "R n"
constexpr uint8_t kBracket = 91;    // [ ; after `in`: + pstring, a compiled list
constexpr uint8_t kOr = 92;         // \ : OR
constexpr uint8_t kBracketClose = 93;  // ]
constexpr uint8_t kUnderscore = 95; // _
constexpr uint8_t kBrace = 123;     // {
constexpr uint8_t kBraceClose = 125;  // }
constexpr uint8_t kNot = 126;       // ~ : NOT
constexpr uint8_t kRange = 127;     // von ... bis
constexpr uint8_t kLess = 128;
constexpr uint8_t kLessEqual = 129;  // also `bis`, the upper bound of a range
constexpr uint8_t kEqual = 130;
constexpr uint8_t kNotEqual = 131;
constexpr uint8_t kGreaterEqual = 132;
constexpr uint8_t kGreater = 133;
constexpr uint8_t kContains = 134;
constexpr uint8_t kLike = 135;
constexpr uint8_t kSimilar = 136;
constexpr uint8_t kIn = 138;
constexpr uint8_t kMod = 153;
constexpr uint8_t kDiv = 154;
constexpr uint8_t kObjectVar = 181;    // + word
constexpr uint8_t kMemberSet = 182;    // + word
constexpr uint8_t kMember = 183;       // + word
constexpr uint8_t kClass = 184;        // + word
constexpr uint8_t kField = 185;        // + relation byte + field word
constexpr uint8_t kGroupFirst = 200;   // 200..209: group byte + code byte
constexpr uint8_t kGroupLast = 209;
constexpr uint8_t kPrint = 210;        // + pstring
constexpr uint8_t kAll = 211;          // Alles
constexpr uint8_t kChoice = 213;       // + pstring of offsets + tokens + 0
constexpr uint8_t kNLoop = 215;        // + 250 + byte + tokens + 0
constexpr uint8_t kSel = 216;          // 216..219, 225: + 8-byte table set + pstring
constexpr uint8_t kLink = 217;
constexpr uint8_t kExists = 218;
constexpr uint8_t kLinkCount = 219;
constexpr uint8_t kStar = 220;         // + code byte
constexpr uint8_t kLinkSum = 225;
constexpr uint8_t kProcedure = 226;    // + word
constexpr uint8_t kCommand = 230;      // 230..232: host commands and calls
constexpr uint8_t kExternal = 231;
constexpr uint8_t kObjectCall = 232;
constexpr uint8_t kSum = 240;          // 240..246: aggregates (compiled into accumulators)
constexpr uint8_t kMax = 241;
constexpr uint8_t kMin = 242;
constexpr uint8_t kCount = 243;
constexpr uint8_t kAvg = 244;
constexpr uint8_t kZSum = 245;
constexpr uint8_t kZCount = 246;
constexpr uint8_t kExecMacro = 247;
constexpr uint8_t kFields = 248;
constexpr uint8_t kSkip = 250;         // + byte
constexpr uint8_t kArrayVar = 251;     // + word + byte (dimensions)
constexpr uint8_t kMarker = 252;       // + byte: short-circuit marker of older evaluators
constexpr uint8_t kAssign = 253;
constexpr uint8_t kFieldPath = 254;    // + n + (n+1) x (relation byte + field word)
constexpr uint8_t kVariable = 255;     // + word
}  // namespace tok

inline bool isRelational(uint8_t t) { return t >= tok::kRange && t <= tok::kIn && t != 137; }
inline bool isLinkedSetForm(uint8_t t) {
  return (t >= tok::kSel && t <= tok::kLinkCount) || t == tok::kLinkSum;
}

// Little-endian words inside token strings.
inline uint16_t readWord(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void writeWord(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace vln::expr
