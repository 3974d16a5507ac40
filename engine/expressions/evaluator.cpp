/*
 * Evaluates compiled token strings of the expression language by recursive descent. Conditions go
 * disjunction, conjunction, negation, comparison; values go sum, term, postfix, factor, and factor
 * hands each token kind to the field, variable, function and special-form handlers. An Evaluator
 * keeps a cursor (t_, len_, pos_) into one token string, and enter and leave swap it for nested
 * strings such as formulas, lists, choice branches and linked-set conditions, under a nesting
 * counter shared by all evaluators. The first failure is kept in err_ together with a copy of its
 * token string and offset, and recordError later renders it as message text. In check-and-range
 * mode comparisons are read without acting, and comparisons on key columns narrow a KeyRange that
 * callers can use.
 */
#include "expressions/evaluator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

#include "expressions/compiler.h"
#include "expressions/errnos.h"
#include "expressions/functions.h"
#include "expressions/hooks.h"
#include "expressions/keywords.h"
#include "expressions/tables.h"
#include "expressions/variables.h"
#include "indexes/landriver.h"
#include "indexes/links.h"
#include "table/linktree.h"
#include "indexes/maintenance.h"
#include "common/codepage.h"
#include "common/errors.h"
#include "table/cursor.h"
#include "storage/fieldvalue.h"
#include "storage/memoblob.h"
#include "storage/relation.h"

namespace vln::expr {

namespace {

// enter refuses a further string with errExprTooComplex once this many are active at the same
// time.
constexpr int kMaxNesting = 32;   // token strings evaluated inside one another
// Each constructor remembers the value and the destructor puts it back, so depth taken by an
// evaluation abandoned by an exception is returned.
int g_nesting = 0;                // across evaluators (Val inside a formula inside ...)
// Read by compareTexts and by the string branch of fastComparison, so every collated comparison in
// a run uses the same flags; changed only through setComparisonFlags.
unsigned g_comparisonFlags = 0;   // collation flags of string comparisons
// Held true while updateAccumulators runs, so a nested call made by an accumulator's own formula
// returns at once instead of updating accumulators again.
bool g_updating = false;          // an accumulator update is running

// Truth tables: [left][right], values 0 true, 1 false, 2 undecided.
constexpr uint8_t kNot[2][3] = {{1, 1, 2}, {1, 0, 2}};
// Indexed [mode][left][right], with mode 0 for check-and-range and 1 for evaluating; kNot is
// indexed [mode][operand]. In mode 1 these are ordinary three-valued logic: AND of true and
// undecided is undecided, and NOT of undecided stays undecided. In mode 0, AND is false unless
// both sides are undecided, and NOT turns true or false into false.
constexpr uint8_t kAndTable[2][3][3] = {{{1, 1, 1}, {1, 1, 1}, {1, 1, 2}},
                                        {{0, 1, 2}, {1, 1, 1}, {2, 1, 2}}};
// Mode 1: true when either side is true, false only when both are false, otherwise undecided. Mode
// 0: undecided as soon as either side is undecided, otherwise false.
constexpr uint8_t kOrTable[2][3][3] = {{{1, 1, 2}, {1, 1, 2}, {2, 2, 2}},
                                       {{0, 0, 0}, {0, 1, 2}, {0, 2, 2}}};

// "#n": a variable number that names no variable.
std::string variableNumber(int number) {
  // Used as the message argument when a variable number finds no variable; number 12 gives "#12".
  std::string s(1, '#');
  s += std::to_string(number);
  return s;
}

// Message argument of type mismatches: the two type names joined by a colon.
std::string pairName(uint16_t a, uint16_t b) { return std::string(typeName(a)) + ":" + typeName(b); }

Truth truth(bool b) { return b ? kTrue : kFalse; }

// After a ")" one of these operators makes negation read the parenthesized group as the start of a
// sum instead of as a nested condition.
bool isArithmetic(uint8_t b) {
  return b == tok::kPlus || b == tok::kMinus || b == tok::kTimes || b == tok::kDivide || b == tok::kMod ||
         b == tok::kDiv;
}

// Words of a memo text: runs of characters other than blanks and line ends.
template <class F>
bool anyWord(const std::string& text, F&& test) {
  // Blanks, tabs, CR and LF separate words, so "a  bc\r\nd" gives the words "a", "bc" and "d"; the
  // scan stops at the first word the test accepts.
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\r' || text[i] == '\n' || text[i] == '\t')) ++i;
    size_t start = i;
    while (i < text.size() && !(text[i] == ' ' || text[i] == '\r' || text[i] == '\n' || text[i] == '\t')) ++i;
    // The i > start check drops the empty run a text ending in separators would otherwise produce.
    if (i > start && test(std::string_view(text).substr(start, i - start))) return true;
  }
  return false;
}

// A memo value carries its relation number in relation and its memo reference in number, as
// readField sets them.
std::string memoTextOf(const Value& memo) {
  TVlnRelation* r = relationAt(memo.relation);
  int32_t ref = static_cast<int32_t>(memo.number);
  // No relation, or a reference of 0 or less, reads as an empty text, in which no word can match.
  if (!r || ref <= 0) return std::string();
  return memo::memoText(*r, ref, -1, true);
}

// Compares the length-prefixed forms through the driver's collation, so the result follows
// g_comparisonFlags and may differ from a byte comparison.
int compareTexts(const ShortText& a, const ShortText& b) {
  return landriver::compare(a.pascal(), b.pascal(), g_comparisonFlags);
}

}  // namespace

unsigned comparisonFlags() { return g_comparisonFlags; }
void setComparisonFlags(unsigned flags) { g_comparisonFlags = flags; }

// Records the shared nesting at construction so the destructor can restore it however the
// evaluation ends.
Evaluator::Evaluator(const Setup& setup) : setup_(setup), nestingAtStart_(g_nesting) {}

// An evaluation left by an exception (out of memory) leaves the nesting
// where it found it.
Evaluator::~Evaluator() { g_nesting = nestingAtStart_; }

// The highest levelOf, relative to the current table, among all tables read so far; rest &= rest -
// 1 clears the lowest set bit on each pass, so read_ = 0b1010 visits tables 1 and 3.
int Evaluator::level() const {
  int level = 0;
  for (TableSet rest = read_; rest != 0; rest &= rest - 1)
    level = std::max(level, levelOf(std::countr_zero(rest), setup_.currentTable));
  return level;
}

// Keeps only the first failure, with its argument cut to 255 characters. The token string is
// copied because t_ may point into a local buffer (a formula copy or linked-set body) that is gone
// by the time recordError renders it. Always returns false so callers can write return fail(...).
bool Evaluator::fail(int errorNo, std::string_view argument) {
  if (err_.number == 0) {
    err_.number = errorNo;
    err_.argument.assign(argument.substr(0, 255));
    // With no token string active (t_ null) the error keeps no tokens and renders as empty text.
    if (t_ && len_ > 0) err_.tokens.assign(t_, t_ + len_);
    err_.offset = at_;
  }
  return false;
}

// Does nothing when no failure is held; otherwise sets the last error and fills the expression
// error record from the rendered tokens.
void Evaluator::recordError() const {
  if (err_.number == 0) return;
  vln::recordError(err_.number, err_.argument);
  ExpressionError& e = expressionError();
  int column = -1;
  e.text = renderTokens(err_.tokens.data(), static_cast<int>(err_.tokens.size()), err_.offset, &column);
  e.errorNo = static_cast<int16_t>(err_.number);
  e.text2 = err_.argument;
  // The rendered column is 0-based and the position 1-based: column 4 in a 10-character text gives
  // position 5. An offset with no column points at the end, and the result is clamped to 1 through
  // the text length.
  int position = column < 0 ? static_cast<int>(e.text.size()) : column + 1;
  if (position > static_cast<int>(e.text.size())) position = static_cast<int>(e.text.size());
  e.position = static_cast<int16_t>(position < 1 ? 1 : position);
}

// Stores the current cursor in *saved and starts at offset 0 of the new string; each successful
// enter must be paired with leave, or the shared nesting and cursor stay wrong. On refusal nothing
// is changed.
bool Evaluator::enter(const uint8_t* tokens, int length, Frame* saved) {
  if (g_nesting >= kMaxNesting) return fail(errExprTooComplex, "");
  *saved = Frame{t_, len_, pos_};
  t_ = tokens;
  len_ = length;
  pos_ = 0;
  ++g_nesting;
  return true;
}

// Puts back the cursor saved by enter and returns one level of shared nesting.
void Evaluator::leave(const Frame& saved) {
  t_ = saved.t;
  len_ = saved.len;
  pos_ = saved.pos;
  --g_nesting;
}

// ---- entry points ---------------------------------------------------------------------------

bool Evaluator::expression(const uint8_t* tokens, int length, int* pos, EvalMode mode, Value& out) {
  // Evaluates a single sum starting at *pos and writes back where it stopped, so sequence can
  // continue from there; the mode is set for the call and restored. A failure held from earlier
  // also makes it return false.
  Frame saved;
  if (!enter(tokens, length, &saved)) return false;
  pos_ = *pos;
  const EvalMode savedMode = mode_;
  mode_ = mode;
  bool ok = sum(out);
  *pos = pos_;
  mode_ = savedMode;
  leave(saved);
  return ok && !failed();
}

// Evaluates expressions separated by semicolons, leaving the value of the last in last; an empty
// string leaves last as none and returns true. Runs of several semicolons count as one separator.
bool Evaluator::sequence(const uint8_t* tokens, int length, EvalMode mode, Value& last) {
  int pos = 0;
  last.setNone();
  while (pos < length) {
    if (!expression(tokens, length, &pos, mode, last)) return false;
    if (pos >= length) break;
    if (tokens[pos] != tok::kSemicolon) {
      // expression has already left the string, so the cursor points at it only long enough for
      // fail to copy it into the error, and is cleared again afterwards.
      t_ = tokens;
      len_ = length;
      at_ = pos;
      fail(errExpected, ";");
      t_ = nullptr;
      len_ = 0;
      return false;
    }
    while (pos < length && tokens[pos] == tok::kSemicolon) ++pos;
  }
  return true;
}

// kNothing answers undecided without reading the string. kCheckRange reads in check mode, so
// nothing is assigned or printed, while the other modes execute. Any failure gives undecided.
Truth Evaluator::condition(const uint8_t* tokens, int length, ConditionMode mode) {
  if (mode == kNothing) return kUndecided;
  Frame saved;
  if (!enter(tokens, length, &saved)) return kUndecided;
  const EvalMode savedMode = mode_;
  const ConditionMode savedCond = condMode_;
  condMode_ = mode;
  mode_ = mode == kCheckRange ? kCheck : kExecute;
  // Range collection starts fresh: depth 0, range open, and no equality on the first key column
  // yet.
  nesting_ = 0;
  rangeOpen_ = true;
  equalOnFirst_ = false;
  Truth r = disjunction();
  // Tokens left after a complete disjunction fail with the offending byte as argument.
  if (!failed() && pos_ < len_) {
    at_ = pos_;
    fail(errInvalidCharacter, std::string(1, static_cast<char>(t_[pos_])));
  }
  mode_ = savedMode;
  condMode_ = savedCond;
  leave(saved);
  return failed() ? kUndecided : r;
}

// ---- conditions ------------------------------------------------------------------------------

// Skips the right operand of AND (a negation: up to the next "," or "\") or
// of OR (a conjunction: up to the next "\"), without evaluating it.
int Evaluator::skipOperand(bool stopAtAnd) {
  // Walks whole tokens by their length, counting parentheses and single-byte brackets as depth. It
  // stops at depth 0 before OR or a semicolon, before AND when stopAtAnd is set, or before a
  // closing token that has no opener inside the skipped part. An invalid token fails with
  // errInvalidCharacter.
  int depth = 0;
  uint8_t prev = 0;
  while (pos_ < len_) {
    const uint8_t b = t_[pos_];
    if (depth == 0 && (b == tok::kOr || b == tok::kSemicolon || (stopAtAnd && b == tok::kAnd))) break;
    // The previous byte is passed because tokenLength needs it to tell a compiled list from a
    // plain bracket.
    const int n = tokenLength(t_, len_, pos_, prev);
    if (n == 0) {
      at_ = pos_;
      fail(errInvalidCharacter, std::string(1, static_cast<char>(b)));
      return 0;
    }
    // A bracket token longer than one byte is a compiled list that carries its contents inside it,
    // so only the one-byte form changes the depth.
    if (b == tok::kOpen || (b == tok::kBracket && n == 1)) ++depth;
    if (b == tok::kClose || b == tok::kBracketClose) {
      if (depth == 0) break;
      --depth;
    }
    prev = b;
    pos_ += n;
  }
  return pos_;
}

// The position of the ")" that closes the "(" at `open`; -1 when none does.
int Evaluator::matchingClose(int open) {
  // Counts parentheses only; brackets and lists are stepped over whole. A malformed token also
  // fails the evaluation.
  int depth = 0;
  uint8_t prev = 0;
  for (int p = open; p < len_;) {
    const uint8_t b = t_[p];
    const int n = tokenLength(t_, len_, p, prev);
    if (n == 0) {
      at_ = p;
      fail(errInvalidCharacter, std::string(1, static_cast<char>(b)));
      return -1;
    }
    if (b == tok::kOpen) ++depth;
    if (b == tok::kClose && --depth == 0) return p;
    prev = b;
    p += n;
  }
  return -1;
}

// In the evaluating modes, a left side that is already true makes the right conjunction be skipped
// unread, so its assignments and errors never happen. In check-and-range mode every operand is
// read, and an OR at depth 0 empties the collected range and closes it, so later comparisons add
// nothing.
Truth Evaluator::disjunction() {
  Truth r = conjunction();
  while (!failed() && peek() == tok::kOr) {
    at_ = pos_;
    ++pos_;
    if (peek() == tok::kMarker && pos_ + 1 < len_) pos_ += 2;  // left by older evaluators
    if (condMode_ == kCheckRange) {
      if (nesting_ == 0) {
        range_ = KeyRange{};
        rangeOpen_ = false;
      }
    } else if (r == kTrue) {
      // After the skip the loop looks for a further OR; r stays true.
      skipOperand(false);
      continue;
    }
    Truth s = conjunction();
    r = static_cast<Truth>(kOrTable[condMode_ == kCheckRange ? 0 : 1][r][s]);
  }
  return failed() ? kUndecided : r;
}

// A false left side skips just the next negation; the loop then meets any further AND and skips
// again, so "f, x, y" reads neither x nor y. Check-and-range mode reads every operand.
Truth Evaluator::conjunction() {
  Truth r = negation();
  while (!failed() && peek() == tok::kAnd) {
    at_ = pos_;
    ++pos_;
    if (peek() == tok::kMarker && pos_ + 1 < len_) pos_ += 2;
    if (condMode_ != kCheckRange && r == kFalse) {
      skipOperand(true);
      continue;
    }
    Truth s = negation();
    r = static_cast<Truth>(kAndTable[condMode_ == kCheckRange ? 0 : 1][r][s]);
  }
  return failed() ? kUndecided : r;
}

// NOT and a parenthesized condition raise nesting_, so collectRange ignores comparisons beneath
// them and they cannot narrow the key range.
Truth Evaluator::negation() {
  if (failed()) return kUndecided;
  if (peek() == tok::kNot) {
    at_ = pos_;
    ++pos_;
    ++nesting_;
    Truth r = negation();
    --nesting_;
    return failed() ? kUndecided : static_cast<Truth>(kNot[condMode_ == kCheckRange ? 0 : 1][r]);
  }
  if (peek() == tok::kOpen) {
    // "(" opens a condition unless what follows its ")" continues a sum or
    // compares: "(a + b) > 3" is a comparison.
    const int close = matchingClose(pos_);
    if (failed()) return kUndecided;
    // The byte after ")" decides, 0 when ")" ends the string. A semicolon counts because a sum may
    // be followed by ";n" rounding, and "[" because a string may be followed by a substring
    // selection.
    const uint8_t after = close >= 0 && close + 1 < len_ ? t_[close + 1] : 0;
    const bool sumFollows = isRelational(after) || isArithmetic(after) || after == tok::kBracket ||
                            after == tok::kSemicolon;
    // A "(" without a matching ")" is also left to comparison, whose factor then reports the
    // missing ")".
    if (close >= 0 && !sumFollows) {
      at_ = pos_;
      ++pos_;
      ++nesting_;
      Truth r = disjunction();
      --nesting_;
      if (failed()) return kUndecided;
      if (peek() != tok::kClose) {
        at_ = pos_;
        fail(errExpected, ")");
        return kUndecided;
      }
      ++pos_;
      return r;
    }
  }
  return comparison();
}

// The commonest comparison of filters: a column against a constant, with
// nothing else on either side.  Compared without the descent through sum,
// term and factor; anything unusual (other types, errors) goes the general way.
bool Evaluator::fastComparison(Truth* result) {
  // Matches only field (token, table byte, column word: 4 bytes), operator, then one constant. On
  // any return of false pos_ is unchanged, so comparison reads the same tokens the general way.
  const int p = pos_;
  // Check-and-range mode never takes this path, because it has to collect key ranges and update
  // keyOnly_.
  if (condMode_ == kCheckRange || p + 6 > len_ || t_[p] != tok::kField) return false;
  const uint8_t op = t_[p + 4];
  if (op < tok::kLess || op > tok::kLike) return false;
  const int c = p + 5;
  int constantEnd = 0;
  // Constant lengths: real 9 bytes, word 3, byte 2, string 2 plus its length byte; field at 0 and
  // word constant at 5 give constantEnd 8.
  switch (t_[c]) {
    case tok::kReal: constantEnd = c + 9; break;
    case tok::kWord: constantEnd = c + 3; break;
    case tok::kByte: constantEnd = c + 2; break;
    // A string constant with no length byte gets an end past the string, which forces the
    // fallback.
    case tok::kString: constantEnd = c + 1 < len_ ? c + 2 + t_[c + 1] : len_ + 1; break;
    default: return false;
  }
  if (constantEnd > len_) return false;
  const uint8_t after = constantEnd < len_ ? t_[constantEnd] : 0;
  // The constant must end the string or be followed by AND, OR or ")"; anything else, such as "+",
  // means a larger expression.
  if (constantEnd < len_ && after != tok::kAnd && after != tok::kOr && after != tok::kClose) return false;
  Value a;
  at_ = p;
  // A failed read returns false with the failure recorded, and comparison then stops on failed().
  if (!readField(t_[p + 1], readWord(t_ + p + 2), a)) return false;
  if (a.isNumber()) {
    double b = 0;
    if (t_[c] == tok::kReal) {
      std::memcpy(&b, t_ + c + 1, 8);
      // Non-finite real constants go the general way, where factor reports them.
      if (!std::isfinite(b)) return false;
    } else if (t_[c] == tok::kWord) {
      b = readWord(t_ + c + 1);
    } else if (t_[c] == tok::kByte) {
      b = t_[c + 1];
    } else {
      return false;
    }
    switch (op) {
      case tok::kLess: *result = truth(a.number < b); break;
      case tok::kLessEqual: *result = truth(a.number <= b); break;
      case tok::kEqual: *result = truth(a.number == b); break;
      case tok::kNotEqual: *result = truth(a.number != b); break;
      case tok::kGreaterEqual: *result = truth(a.number >= b); break;
      case tok::kGreater: *result = truth(a.number > b); break;
      default: return false;
    }
  } else if (a.isString() && t_[c] == tok::kString) {
    const std::string_view b(reinterpret_cast<const char*>(t_ + c + 2), t_[c + 1]);
    switch (op) {
      case tok::kContains: *result = truth(a.text.view().find(b) != std::string_view::npos); break;
      case tok::kLike: *result = truth(matchPattern(a.text.view(), b)); break;
      default: {
        // The constant is compared in place, starting at its length byte, in the length-prefixed
        // form the driver compares.
        const int cmp = landriver::compare(a.text.pascal(), t_ + c + 1, g_comparisonFlags);
        switch (op) {
          case tok::kLess: *result = truth(cmp < 0); break;
          case tok::kLessEqual: *result = truth(cmp <= 0); break;
          case tok::kEqual: *result = truth(cmp == 0); break;
          case tok::kNotEqual: *result = truth(cmp != 0); break;
          case tok::kGreaterEqual: *result = truth(cmp >= 0); break;
          default: *result = truth(cmp > 0); break;
        }
      }
    }
  } else {
    return false;
  }
  // Only a successful match consumes the comparison.
  pos_ = constantEnd;
  return true;
}

Truth Evaluator::comparison() {
  // start marks the left operand, which collectRange and bareTruth inspect.
  const int start = pos_;
  // Stays true only while every column read is a key column of the current table; readField clears
  // it otherwise.
  keyOnly_ = true;
  Truth quick;
  if (fastComparison(&quick)) return quick;
  if (failed()) return kUndecided;
  Value a;
  if (!sum(a)) return kUndecided;
  const int leftEnd = pos_;
  const uint8_t op = peek();
  // Without a relational operator the value itself is the condition.
  if (!isRelational(op)) return bareTruth(a, start);
  at_ = pos_;
  ++pos_;
  Truth r;
  // The range form has the shape "value range low <= high"; any other token after the low bound
  // fails with errLogicalOperand.
  if (op == tok::kRange) {
    Value low, high;
    if (!sum(low)) return kUndecided;
    if (peek() != tok::kLessEqual) {
      at_ = pos_;
      fail(errLogicalOperand, "");
      return kUndecided;
    }
    ++pos_;
    if (!sum(high)) return kUndecided;
    r = rangeTest(a, low, high);
    // leftEnd lets collectRange check that the left side is a single field token.
    if (!failed() && condMode_ == kCheckRange) collectRange(start, leftEnd, op, low, &high);
  } else if (op == tok::kIn) {
    r = listTest(a);
  } else {
    Value b;
    if (!sum(b)) return kUndecided;
    r = compareValues(op, a, b);
    if (!failed() && condMode_ == kCheckRange) collectRange(start, leftEnd, op, b, nullptr);
  }
  if (failed()) return kUndecided;
  // In check-and-range mode the answer is false when only key columns of the current table were
  // read, otherwise undecided.
  if (condMode_ == kCheckRange) return keyOnly_ ? kFalse : kUndecided;
  return r;
}

Truth Evaluator::bareTruth(const Value& v, int start) {
  // Strings are true when not empty, numbers when not zero, memos and blobs when their reference
  // is not zero; other types fail with errLogicalOperand.
  bool result = false;
  switch (v.type) {
    case vtString: result = !v.text.empty(); break;
    case vtNumber: {
      result = v.number != 0;
      // pos_ - start == 4 means the whole operand was one field token; only then is its null state
      // checked.
      if (pos_ - start == 4 && t_[start] == tok::kField && condMode_ != kCheckRange) {
        const int h = t_[start + 1];
        const int column = readWord(t_ + start + 2);
        const ColumnDesc* c = columnOf(h, column);
        TVlnRelation* r = relationAt(h);
        uint8_t* rec = h == setup_.recordTable && setup_.record ? setup_.record : currentRecord(h);
        // A null nullable column counts as false whatever number it reads as.
        if (c && r && rec && c->nullable() && fv::isNull(*r, descriptorOf(h, column), rec)) result = false;
      }
      break;
    }
    case vtMemo: case vtBlob: result = v.number != 0; break;
    default:
      at_ = start;
      fail(errLogicalOperand, "");
      return kUndecided;
  }
  if (condMode_ == kCheckRange) return keyOnly_ ? kFalse : kUndecided;
  return truth(result);
}

Truth Evaluator::compareValues(uint8_t op, const Value& a, const Value& b) {
  // Both strings: the six orderings use the collation, contains is a plain substring search, like
  // matches a pattern, and similar compares the first four characters of the two soundex codes.
  if (a.isString() && b.isString()) {
    switch (op) {
      case tok::kLess: return truth(compareTexts(a.text, b.text) < 0);
      case tok::kLessEqual: return truth(compareTexts(a.text, b.text) <= 0);
      case tok::kEqual: return truth(compareTexts(a.text, b.text) == 0);
      case tok::kNotEqual: return truth(compareTexts(a.text, b.text) != 0);
      case tok::kGreaterEqual: return truth(compareTexts(a.text, b.text) >= 0);
      case tok::kGreater: return truth(compareTexts(a.text, b.text) > 0);
      case tok::kContains: return truth(a.text.view().find(b.text.view()) != std::string_view::npos);
      case tok::kLike: return truth(matchPattern(a.text.view(), b.text.view()));
      case tok::kSimilar: return truth(soundex(a.text.view()).substr(0, 4) == soundex(b.text.view()).substr(0, 4));
      default: fail(errIllegalOperand, ""); return kUndecided;
    }
  }
  if (a.isNumber() && b.isNumber()) {
    switch (op) {
      case tok::kLess: return truth(a.number < b.number);
      case tok::kLessEqual: return truth(a.number <= b.number);
      case tok::kEqual: return truth(a.number == b.number);
      case tok::kNotEqual: return truth(a.number != b.number);
      case tok::kGreaterEqual: return truth(a.number >= b.number);
      case tok::kGreater: return truth(a.number > b.number);
      default: fail(errIllegalOperand, ""); return kUndecided;
    }
  }
  // A memo on the left with a string on the right allows only contains and like, tested word by
  // word.
  if (a.type == vtMemo && b.isString()) {
    if (op != tok::kContains && op != tok::kLike) {
      fail(errIllegalOperand, "");
      return kUndecided;
    }
    return memoWords(op, a, b);
  }
  fail(errTypeMismatch, pairName(a.type, b.type));
  return kUndecided;
}

Truth Evaluator::memoWords(uint8_t op, const Value& memo, const Value& text) {
  // In check-and-range mode the memo is not read at all.
  if (condMode_ == kCheckRange) return kUndecided;
  const std::string body = memoTextOf(memo);
  const std::string_view needle = text.text.view();
  // The memo "red blue" with contains "lu" is true through the word "blue"; like matches each
  // whole word against the pattern.
  return truth(anyWord(body, [&](std::string_view w) {
    return op == tok::kContains ? w.find(needle) != std::string_view::npos : matchPattern(w, needle);
  }));
}

Truth Evaluator::rangeTest(const Value& v, const Value& low, const Value& high) {
  // Both bounds are inclusive: 5 between 1 and 5 is true. Numbers and strings cannot be mixed.
  if (v.isNumber() && low.isNumber() && high.isNumber())
    return truth(low.number <= v.number && v.number <= high.number);
  if (v.isString() && low.isString() && high.isString())
    return truth(compareTexts(low.text, v.text) <= 0 && compareTexts(v.text, high.text) <= 0);
  fail(errTypeMismatch, pairName(v.type, low.type) + ":" + typeName(high.type));
  return kUndecided;
}

Truth Evaluator::listTest(const Value& left) {
  // "in all" tests the string against every data column of the current table.
  if (peek() == tok::kAll) {
    ++pos_;
    return allFieldsTest(left);
  }
  // A list is a bracket token followed by a length byte and that many bytes of elements, and must
  // lie wholly within the string.
  if (peek() != tok::kBracket || pos_ + 1 >= len_ || pos_ + 2 + t_[pos_ + 1] > len_) {
    at_ = pos_;
    fail(errExpected, "[");
    return kUndecided;
  }
  const uint8_t* list = t_ + pos_ + 2;
  const int n = t_[pos_ + 1];
  pos_ += 2 + n;
  Frame saved;
  if (!enter(list, n, &saved)) return kUndecided;
  bool found = false;
  std::string memoBody;
  bool memoRead = false;
  // Elements are sums separated by the AND token; elements after a match are still read while
  // checking, so their errors are found.
  while (!failed() && pos_ < len_) {
    Value e;
    if (!sum(e)) break;
    if (!found) {
      if (left.isNumber() && e.isNumber()) {
        found = left.number == e.number;
      } else if (left.isString() && e.isString()) {
        const std::string_view s = left.text.view(), p = e.text.view();
        // A string element matches as a pattern, as an equal collated string, or as a
        // case-insensitive prefix of the left side: "Smithers" in ["smith"] is true by the third
        // rule.
        found = matchPattern(s, p) || compareTexts(left.text, e.text) == 0 ||
                (s.size() >= p.size() && cp::equalsNoCase(std::string(s.substr(0, p.size())), std::string(p)));
      } else if (left.type == vtMemo && e.isString()) {
        if (condMode_ != kCheckRange) {
          // The memo is read at most once, however many elements are tested against it.
          if (!memoRead) memoBody = memoTextOf(left);
          memoRead = true;
          found = anyWord(memoBody, [&](std::string_view w) { return compareTexts(ShortText(w), e.text) == 0; });
        }
      } else {
        fail(errTypeMismatch, pairName(left.type, e.type));
        break;
      }
      // Evaluating conditions stop at the first match; checking reads every element.
      if (found && condMode_ != kCheckRange) break;
    }
    // After each element the list must end or continue with the AND token.
    if (pos_ >= len_) break;
    if (peek() != tok::kAnd) {
      at_ = pos_;
      fail(errExpected, ",");
      break;
    }
    ++pos_;
  }
  leave(saved);
  if (failed()) return kUndecided;
  if (condMode_ == kCheckRange) return keyOnly_ ? kFalse : kUndecided;
  return truth(found);
}

Truth Evaluator::allFieldsTest(const Value& left) {
  // The left side is the pattern; values other than strings fail.
  if (!left.isString()) {
    fail(errTypeMismatch, pairName(left.type, vtString));
    return kUndecided;
  }
  // Reading every column means the condition no longer rests on key columns alone.
  keyOnly_ = false;
  if (condMode_ == kCheckRange) return kUndecided;
  const int h = setup_.currentTable;
  TVlnRelation* r = relationAt(h);
  uint8_t* rec = h == setup_.recordTable && setup_.record ? setup_.record : currentRecord(h);
  // Without a relation or record there is nothing to match and the test is false.
  if (!r || !rec) return kFalse;
  char buf[kMaxText];
  // Data columns are numbered from 1; a column whose text cannot be read (negative length) is
  // passed over.
  for (int column = 1; column <= r->dataColumnCount(); ++column) {
    int d = r->descriptorIndexOfDataColumn(column);
    int n = fv::getChars(*r, d, rec, buf);
    if (n >= 0 && matchPattern(std::string_view(buf, static_cast<size_t>(n)), left.text.view())) return kTrue;
  }
  return kFalse;
}

// Check-and-range mode: a comparison of a key column of the current table
// with a value, at depth 0 and reached by AND only, narrows the key range.
void Evaluator::collectRange(int start, int fieldEnd, uint8_t op, const Value& right, const Value* high) {
  // Only comparisons at depth 0 while the range is still open, on a table with key columns, take
  // part; the left side must be a single field of the current table.
  if (nesting_ != 0 || !rangeOpen_ || setup_.keyCount == 0) return;
  if (fieldEnd - start != 4 || t_[start] != tok::kField || t_[start + 1] != setup_.currentTable) return;
  const int column = readWord(t_ + start + 2);
  int slot = -1;
  // The second key column narrows only after an equality on the first has been seen earlier in the
  // condition.
  if (column == setup_.keyColumns[0])
    slot = 0;
  else if (setup_.keyCount > 1 && column == setup_.keyColumns[1] && equalOnFirst_)
    slot = 1;
  if (slot < 0) return;
  KeyBound& lo = range_.lower[slot];
  KeyBound& hi = range_.upper[slot];
  switch (op) {
    case tok::kGreater: case tok::kGreaterEqual:
      lo.set = true;
      lo.value = right;
      // Scores add up over all comparisons joined by AND: one-sided bound 1, between 2, prefix 3,
      // equality 4.
      range_.score += 1;
      break;
    case tok::kLess: case tok::kLessEqual:
      hi.set = true;
      hi.value = right;
      range_.score += 1;
      break;
    case tok::kRange:
      lo.set = hi.set = true;
      lo.value = right;
      hi.value = high ? *high : right;
      range_.score += 2;
      break;
    case tok::kEqual:
      lo.set = hi.set = true;
      lo.value = hi.value = right;
      // An equality on the first key column opens the second for later comparisons.
      range_.score += 4;
      if (slot == 0) equalOnFirst_ = true;
      break;
    case tok::kLike: case tok::kSimilar: {
      if (!right.isString()) break;
      std::string_view p = right.text.view();
      // like takes the characters before the first * or ?, similar only the first character: like
      // "AB*C" gives the prefix "AB" as both bounds, marked as a prefix.
      size_t fixed = op == tok::kSimilar ? std::min<size_t>(1, p.size()) : p.find_first_of("*?");
      if (fixed == std::string_view::npos) fixed = p.size();
      // A pattern beginning with a wildcard, or an empty one, leaves the range as it was.
      if (fixed == 0) break;
      lo.set = hi.set = true;
      lo.value.setString(p.substr(0, fixed));
      hi.value = lo.value;
      range_.prefix[slot] = true;
      range_.score += 3;
      break;
    }
    default:
      break;
  }
}

// ---- expressions ----------------------------------------------------------------------------

bool Evaluator::sum(Value& v) {
  // Adds and subtracts left to right. A numeric result that overflows to infinity or NaN becomes
  // 0, and fails with errRealOverflow only when executing; check mode carries on with 0.
  if (!term(v)) return false;
  for (;;) {
    const uint8_t op = peek();
    if (op != tok::kPlus && op != tok::kMinus) break;
    const int opAt = pos_;
    ++pos_;
    Value w;
    if (!term(w)) return false;
    at_ = opAt;
    if (v.isNumber() && w.isNumber()) {
      double r = op == tok::kPlus ? v.number + w.number : v.number - w.number;
      if (!std::isfinite(r)) {
        r = 0;
        if (mode_ == kExecute) return fail(errRealOverflow, "");
      }
      v.number = r;
    } else if (v.isString() && w.isString() && op == tok::kPlus) {
      v.text.append(w.text.view());
    } else {
      return fail(errTypeMismatch, pairName(v.type, w.type));
    }
  }
  // "x ; n": rounded to n decimals.
  if (v.isNumber() && peek() == tok::kSemicolon && pos_ + 1 < len_ &&
      (t_[pos_ + 1] == tok::kByte || t_[pos_ + 1] == tok::kWord)) {
    // Only a byte or word constant directly after the semicolon is taken as the decimal count, 3
    // or 4 bytes from the semicolon; otherwise the semicolon is left for sequence.
    const bool word = t_[pos_ + 1] == tok::kWord;
    if (pos_ + (word ? 4 : 3) > len_) {
      at_ = pos_;
      return fail(errExprIncomplete, "");
    }
    int n = word ? readWord(t_ + pos_ + 2) : t_[pos_ + 2];
    pos_ += word ? 4 : 3;
    // Counts above 10 are treated as 10.
    v.number = roundDecimals(v.number, std::min(n, 10));
  }
  return !failed();
}

bool Evaluator::term(Value& v) {
  // The remainder and integer-division forms round both operands to 32-bit integers first and use
  // C++ truncation: 7 div 2 is 3, -7 mod 2 is -1.
  if (!postfix(v)) return false;
  for (;;) {
    const uint8_t op = peek();
    if (op != tok::kTimes && op != tok::kDivide && op != tok::kMod && op != tok::kDiv) break;
    const int opAt = pos_;
    ++pos_;
    Value w;
    if (!postfix(w)) return false;
    at_ = opAt;
    if (!v.isNumber() || !w.isNumber()) return fail(errTypeMismatch, pairName(v.type, w.type));
    double r = 0;
    bool zero = false;
    switch (op) {
      case tok::kTimes: r = v.number * w.number; break;
      case tok::kDivide:
        zero = w.number == 0;
        r = zero ? 0 : v.number / w.number;
        break;
      default: {
        // roundClamp keeps values outside the 32-bit range from overflowing the conversion.
        const int32_t a = roundClamp(v.number), b = roundClamp(w.number);
        zero = b == 0;
        r = zero ? 0 : (op == tok::kMod ? a % b : a / b);
        break;
      }
    }
    // Division by zero gives 0 and, like overflow, fails only when executing.
    if (zero || !std::isfinite(r)) {
      r = 0;
      if (mode_ == kExecute) return fail(errRealOverflow, "");
    }
    v.number = r;
  }
  return true;
}

bool Evaluator::postfix(Value& v) {
  if (!factor(v)) return false;
  // "s[from, count]" with count defaulting to 1; repeated brackets select again from the part
  // already taken.
  while (v.isString() && peek() == tok::kBracket) {
    at_ = pos_;
    ++pos_;
    Value start, count;
    count.setNumber(1);
    if (!sum(start)) return false;
    if (peek() == tok::kAnd) {
      ++pos_;
      if (!sum(count)) return false;
    }
    if (peek() != tok::kBracketClose) {
      at_ = pos_;
      return fail(errExpected, "]");
    }
    ++pos_;
    if (!start.isNumber() || !count.isNumber()) return fail(errTypeMismatch, pairName(start.type, count.type));
    // from is 1-based and raised to 1, a negative count becomes 0, and a start past the end gives
    // "": "Hello"[2,3] is "ell", and substr stops a count that runs past the end.
    int32_t from = roundClamp(start.number), n = roundClamp(count.number);
    if (from < 1) from = 1;
    if (n < 0) n = 0;
    std::string_view s = v.text.view();
    // from - 1 is inside the text here, since from lies between 1 and the text length.
    std::string part = static_cast<size_t>(from) > s.size() ? std::string() : std::string(s.substr(from - 1, n));
    v.text.assign(part);
  }
  return true;
}

bool Evaluator::factor(Value& v) {
  // A failure held from earlier stops reading at once, so no side effect runs after an error.
  if (failed()) return false;
  if (pos_ >= len_) {
    at_ = pos_;
    return fail(errExprIncomplete, "");
  }
  at_ = pos_;
  const uint8_t b = t_[pos_];
  // Checks that n bytes remain from the current token; otherwise the expression is reported as
  // incomplete.
  auto need = [&](int n) {
    if (pos_ + n <= len_) return true;
    return fail(errExprIncomplete, "");
  };
  switch (b) {
    case tok::kOpen:
      ++pos_;
      if (!sum(v)) return false;
      if (peek() != tok::kClose) {
        at_ = pos_;
        return fail(errExpected, ")");
      }
      ++pos_;
      return true;
    // A sign applies to the factor that follows, so "-a + b" negates a alone; a sign before a
    // string fails.
    case tok::kPlus: case tok::kMinus:
      ++pos_;
      if (!factor(v)) return false;
      if (!v.isNumber()) {
        at_ = pos_;
        return fail(errOperatorNotAllowed, "");
      }
      if (b == tok::kMinus) v.number = -v.number;
      return true;
    case tok::kReal: {
      if (!need(9)) return false;
      double d;
      std::memcpy(&d, t_ + pos_ + 1, 8);
      // Real constants that are not finite fail with errNotANumber.
      if (!std::isfinite(d)) return fail(errNotANumber, "");
      v.setNumber(d);
      pos_ += 9;
      return true;
    }
    case tok::kString: {
      // The second check is made only after the first has shown that the length byte exists.
      if (!need(2) || !need(2 + t_[pos_ + 1])) return false;
      v.setString(std::string_view(reinterpret_cast<const char*>(t_ + pos_ + 2), t_[pos_ + 1]));
      pos_ += 2 + t_[pos_ + 1];
      return true;
    }
    case tok::kWord:
      if (!need(3)) return false;
      v.setNumber(readWord(t_ + pos_ + 1));
      pos_ += 3;
      return true;
    case tok::kByte:
      if (!need(2)) return false;
      v.setNumber(t_[pos_ + 1]);
      pos_ += 2;
      return true;
    // A table token yields the table's number and marks it as read; "Table(expression)" replaces
    // that with the value of the expression.
    case tok::kTable: {
      if (!need(2)) return false;
      const int h = t_[pos_ + 1];
      if (!relationAt(h)) return fail(errTableExpected, "");
      read_ |= tableBit(h);
      pos_ += 2;
      v.setNumber(h);
      if (peek() == tok::kOpen) {  // Table(expression): the expression read with that table
        ++pos_;
        if (!sum(v)) return false;
        if (peek() != tok::kClose) {
          at_ = pos_;
          return fail(errExpected, ")");
        }
        ++pos_;
      }
      return true;
    }
    // A font token takes three bytes and yields an empty string.
    case tok::kFont:
      if (!need(3)) return false;
      v.setString("");
      pos_ += 3;
      return true;
    // The length-prefixed body becomes the value; Print also passes it to the print hook when
    // executing, and without a hook fails with errPrinterNotReady.
    case tok::kPrint: case tok::kFields: {
      if (!need(2) || !need(2 + t_[pos_ + 1])) return false;
      const uint8_t* body = t_ + pos_ + 2;
      const int n = t_[pos_ + 1];
      v.setString(std::string_view(reinterpret_cast<const char*>(body), static_cast<size_t>(n)));
      pos_ += 2 + n;
      // A non-zero hook result becomes the error number.
      if (b == tok::kPrint && mode_ == kExecute) {
        if (!setup_.sideEffects) return fail(errIllegalOperation, "Print");
        const LanguageHooks& h = languageHooks();
        int rc = h.print ? h.print(body, n) : errPrinterNotReady;
        if (rc != 0) return fail(rc, "");
      }
      return true;
    }
    case tok::kField: {
      if (!need(4)) return false;
      const int h = t_[pos_ + 1];
      const int column = readWord(t_ + pos_ + 2);
      pos_ += 4;
      // A field followed by the assignment token stores the value of the following sum and yields
      // it.
      if (peek() == tok::kAssign) {
        ++pos_;
        return assignField(h, column, v);
      }
      return readField(h, column, v);
    }
    case tok::kFieldPath: return fieldPath(v);
    case tok::kVariable: case tok::kObjectVar: {
      if (!need(3)) return false;
      const int number = readWord(t_ + pos_ + 1);
      pos_ += 3;
      // Object variables, and variables followed by a dot, go to the language hook.
      if (b == tok::kObjectVar || peek() == tok::kDot) {
        Variable* var = variables().get(number);
        if (!var || !(var->type == varObject || var->type >= 1000)) return fail(errNotAnObject, "");
        // pos_ returns to the start of the variable token so the hook reads the whole token.
        pos_ = at_;
        return languageToken(b, v);
      }
      if (peek() == tok::kAssign) {
        ++pos_;
        return assignVariable(number, v);
      }
      return readVariable(number, v);
    }
    case tok::kArrayVar: return arrayElement(v);
    // The value is a one-character string holding the token byte itself.
    case tok::kAll:
      ++pos_;
      v.setString(std::string(1, static_cast<char>(tok::kAll)));
      return true;
    case tok::kChoice: return choice(v);
    case tok::kNLoop: return nloop(v);
    case tok::kSel: case tok::kLink: case tok::kExists: case tok::kLinkCount: case tok::kLinkSum:
      return linkedSet(b, v);
    case tok::kMemberSet: case tok::kMember: case tok::kClass: case tok::kStar: case tok::kProcedure:
    case tok::kCommand: case tok::kExternal: case tok::kObjectCall: case tok::kExecMacro:
      return languageToken(b, v);
    default:
      break;
  }
  // Function tokens take two bytes, the group and the code within it.
  if (b >= tok::kGroupFirst && b <= tok::kGroupLast) {
    if (!need(2)) return false;
    const uint8_t code = t_[pos_ + 1];
    pos_ += 2;
    return builtin(b, code, v);
  }
  return fail(errInvalidCharacter, std::string(1, static_cast<char>(b)));
}

// ---- fields ------------------------------------------------------------------------------------

bool Evaluator::readField(int h, int column, Value& v, bool* isNull) {
  // The record comes from the setup's record when this is its table, otherwise from the relation's
  // work buffer if that is exactly one record long.
  TVlnRelation* r = relationAt(h);
  if (!r) return fail(errTableExpected, "");
  const int d = r->descriptorIndexOfDataColumn(column);
  if (d < 0) return fail(errNotDataField, "");
  uint8_t* rec = nullptr;
  if (h == setup_.recordTable && setup_.record)
    rec = setup_.record;
  else if (r->recordSize != 0 && r->work.recordBuffer.size() == r->recordSize)
    rec = r->work.recordBuffer.data();
  if (!rec) return fail(errTableExpected, "");
  // Any column other than a key column of the current table makes the comparison depend on more
  // than the key.
  if (keyOnly_ && (h != setup_.currentTable || !isKeyColumn(column))) keyOnly_ = false;
  read_ |= tableBit(h);
  const ColumnDesc& c = r->columns[static_cast<size_t>(d)];
  v.relation = 0;
  // The commonest columns of tables at levels 2 and 3, read in place; the
  // bounds are those the field value module checks.
  const int span = c.display != 0 ? c.size + 1 : 0;
  // String, float, integer and small-integer columns of tables whose level is not 1 are read
  // straight from the record, within span = size + 1 bytes. A caller that asks for the null state
  // always takes the general path, which sets it.
  if (!isNull && r->level != 1 && c.offset >= 0 && c.offset + span <= r->recordSize) {
    const uint8_t* p = rec + c.offset;
    switch (c.type) {
      case ftString:
        if (span >= 1) {
          // The stored length byte is bounded by the span and by kMaxText, so a damaged length
          // cannot read past the column.
          const int n = std::min<int>({p[0], span - 1, kMaxText});
          v.type = vtString;
          v.number = 0;
          std::memcpy(v.text.data(), p + 1, static_cast<size_t>(n));
          v.text.setLength(static_cast<size_t>(n));
          return true;
        }
        break;
      case ftFloat:
        if (span >= 8) {
          v.setNumber(getDouble(p));
          return true;
        }
        break;
      case ftInteger: case ftAutoInc: case ftLink:
        if (span >= 4) {
          v.setNumber(getI32(p));
          return true;
        }
        break;
      case ftSmallInt:
        if (span >= 2) {
          v.setNumber(getI16(p));
          return true;
        }
        break;
      default:
        break;
    }
  }
  switch (c.type) {
    case ftCharacter: case ftString: {
      // A negative length from getChars leaves an empty string.
      int n = fv::getChars(*r, d, rec, v.text.data());
      v.type = vtString;
      v.number = 0;
      v.text.setLength(n < 0 ? 0 : static_cast<size_t>(n));
      break;
    }
    case ftMemo: case ftBlob:
      v.type = c.type == ftMemo ? vtMemo : vtBlob;
      // Memo and blob values carry the reference and the table number, so memoTextOf and
      // storeField can reach their contents.
      v.number = memo::reference(*r, d, rec);
      v.relation = static_cast<uint8_t>(h);
      v.text.clear();
      break;
    // Relation columns hold no value of their own and read as 0.
    case ftRelation:
      v.setNumber(0);
      break;
    default:
      v.setNumber(fv::getNumber(*r, d, rec));
      break;
  }
  // Only the general path sets *isNull.
  if (isNull) *isNull = fv::isNull(*r, d, rec);
  return true;
}

bool fieldTakes(uint8_t fieldType, const Value& v) {
  // Date columns take numbers only, memo columns strings or memos, blob columns only blobs,
  // relation columns nothing; other columns take strings or numbers.
  switch (fieldType) {
    case ftDate: case ftDateTime: return v.isNumber();
    case ftMemo: return v.isString() || v.type == vtMemo;
    case ftBlob: return v.type == vtBlob;
    case ftRelation: return false;
    default: return v.isString() || v.isNumber();
  }
}

int storeField(int h, int column, uint8_t* rec, const Value& v, std::string* argument) {
  // Returns 0 or an engine error number, and sets *argument to the column name or to the text that
  // was refused.
  TVlnRelation* r = relationAt(h);
  if (!r || !rec) return errTableExpected;
  const int d = r->descriptorIndexOfDataColumn(column);
  if (d < 0) return errNotDataField;
  const ColumnDesc& c = r->columns[static_cast<size_t>(d)];
  // The argument names the value type and the column, for example "STRING->Name" as typeName
  // spells it.
  if (!fieldTakes(c.type, v)) {
    *argument = std::string(typeName(v.type)) + "->" + c.name;
    return errTypeMismatch;
  }
  *argument = c.name;
  // A string sets the memo text; a memo is copied from its own relation into this one, and a memo
  // without a reference stores reference 0.
  if (c.type == ftMemo) {
    if (v.isString()) return memo::setMemoText(*r, d, rec, v.text.str()) == 0 ? 0 : errWriteMemo;
    TVlnRelation* from = relationAt(v.relation);
    // The copy gives a new reference in this relation; a negative result means it failed.
    const int32_t ref = from && v.number > 0 ? memo::copyMemo(*from, static_cast<int32_t>(v.number), *r) : 0;
    if (ref < 0) return errWriteMemo;
    memo::setReference(*r, d, rec, ref);
    return 0;
  }
  if (c.type == ftBlob) {
    TVlnRelation* from = relationAt(v.relation);
    const int32_t ref = from && v.number > 0 ? memo::copyBlob(*from, static_cast<int32_t>(v.number), *r) : 0;
    if (ref < 0) return errWriteFile;
    memo::setReference(*r, d, rec, ref);
    return 0;
  }
  int rc = 0;
  // Numbers are stored as numbers and strings as text; the column's field value module converts
  // them.
  std::string text = v.isString() ? v.text.str() : std::string();
  if (v.isNumber()) {
    rc = fv::putNumber(*r, d, rec, v.number);
  } else {
    // Text for a link column is first resolved by links::resolveLinkValue, and a failure reports
    // the text.
    if (c.type == ftLink && links::resolveLinkValue(*r, d, &text) < 0) {
      *argument = text;
      // The error is the engine's last error code negated when that gives a positive number,
      // otherwise errInvalidValue.
      return -lastErrorCode() > 0 ? -lastErrorCode() : errInvalidValue;
    }
    rc = fv::setText(*r, d, rec, text);
  }
  if (rc < 0) {
    *argument = v.isString() ? text : generalNumber(v.number);
    return -lastErrorCode() > 0 ? -lastErrorCode() : errInvalidValue;
  }
  return 0;
}

bool Evaluator::storeValue(int h, int column, const Value& v) {
  // Table, column and type are checked in every mode, so check mode reports the same type errors;
  // only executing writes.
  const ColumnDesc* c = columnOf(h, column);
  if (!c) return fail(relationAt(h) ? errNotDataField : errTableExpected, "");
  if (!fieldTakes(c->type, v)) return fail(errTypeMismatch, std::string(typeName(v.type)) + "->" + c->name);
  // Outside execute mode a valid assignment succeeds without touching the record.
  if (mode_ != kExecute) return true;
  if (!setup_.sideEffects) return fail(errIllegalOperation, c->name);
  uint8_t* rec = h == setup_.recordTable && setup_.record ? setup_.record : currentRecord(h);
  std::string argument;
  const int rc = storeField(h, column, rec, v, &argument);
  return rc == 0 || fail(rc, argument);
}

bool Evaluator::assignField(int h, int column, Value& v) {
  if (!sum(v)) return false;
  return storeValue(h, column, v);
}

bool Evaluator::fieldPath(Value& v) {
  // Layout: token, hop count, then hops + 1 triples of table byte and column word; 2 hops take 2 +
  // 9 = 11 bytes.
  if (pos_ + 2 > len_) return fail(errExprIncomplete, "");
  const int hops = t_[pos_ + 1];
  // hops comes from one byte, so size is at most 2 + 3 * 256.
  const int size = 2 + 3 * (hops + 1);
  if (pos_ + size > len_) return fail(errExprIncomplete, "");
  const uint8_t* p = t_ + pos_ + 2;
  pos_ += size;
  // Position each table of the path from the link of the one before.
  for (int i = 0; i < hops; ++i) {
    // Each triple names a column of its table that leads to the table of the next triple; the last
    // triple names the column finally read or assigned.
    const int h = p[3 * i];
    const int column = readWord(p + 3 * i + 1);
    const int next = p[3 * (i + 1)];
    const ColumnDesc* c = columnOf(h, column);
    TVlnRelation* target = relationAt(next);
    uint8_t* rec = h == setup_.recordTable && setup_.record ? setup_.record : currentRecord(h);
    if (!c || !target || !rec || !currentRecord(next)) return fail(errTableExpected, "");
    read_ |= tableBit(h);
    int32_t id = 0;
    // A link column must point at the next table and holds the id of the target record.
    if (c->type == ftLink) {
      if (linkTargetOf(h, column) != next) return fail(errInvalidLink, c->name);
      id = static_cast<int32_t>(fv::getNumber(*relationAt(h), descriptorOf(h, column), rec));
    } else if (c->type == ftRelation) {
      int pairs = 0, to = 0;
      if (!relationTargetOf(h, column, &pairs, &to) || to != next) return fail(errInvalidLink, c->name);
      // A relation column goes through its pair table: the record's own id is looked up in the
      // pair table's first column, and the second column of that pair gives the target id.
      const int idColumn = recordIdColumn(h);
      TVlnRelation* pr = relationAt(pairs);
      if (idColumn == 0 || !pr) return fail(errInvalidLink, c->name);
      const int32_t own = static_cast<int32_t>(fv::getNumber(*relationAt(h), descriptorOf(h, idColumn), rec));
      // The first pair of this record, through the relation table's index on its first column.
      std::vector<uint8_t> probe(pr->recordSize, 0);
      // A blank probe record carrying the own id in its first column builds the search key for
      // index 1.
      const int firstDesc = pr->descriptorIndexOfDataColumn(1);
      const int secondDesc = pr->descriptorIndexOfDataColumn(2);
      if (firstDesc < 0 || secondDesc < 0) return fail(errInvalidLink, c->name);
      fv::putNumber(*pr, firstDesc, probe.data(), own);
      uint8_t key[idx::kKeySize];
      idx::buildKey(*pr, 1, 0, probe.data(), key);
      // A record with no positive id has no pair to look up.
      const int32_t recNo = own > 0 ? idx::seek(*pr, 1, key) : 0;
      uint8_t* pairRec = currentRecord(pairs);
      // The seek must land on a pair whose first column really holds this record's id; otherwise
      // id stays 0.
      if (recNo > 0 && pairRec && pr->readRecord(recNo, pairRec) &&
          static_cast<int32_t>(fv::getNumber(*pr, firstDesc, pairRec)) == own) {
        pr->work.currentRecord = recNo;
        id = static_cast<int32_t>(fv::getNumber(*pr, secondDesc, pairRec));
      }
    } else {
      return fail(errInvalidLink, c->name);
    }
    uint8_t* out = currentRecord(next);
    // With no id the target record is zeroed and unpositioned, so later hops and the final read
    // see an empty record instead of failing.
    if (id <= 0) {
      std::fill(out, out + target->recordSize, 0);
      target->work.currentRecord = 0;
      continue;
    }
    const int32_t recNo = links::findById(*target, id);
    // An id with no readable record fails with errNoLinkedRecord.
    if (recNo <= 0 || !target->readRecord(recNo, out)) return fail(errNoLinkedRecord, "");
    target->work.currentRecord = recNo;
  }
  // Only the last table is read or assigned; the tables before it were only positioned.
  const int h = p[3 * hops];
  const int column = readWord(p + 3 * hops + 1);
  if (peek() == tok::kAssign) {
    ++pos_;
    return assignField(h, column, v);
  }
  return readField(h, column, v);
}

// ---- variables ---------------------------------------------------------------------------------

bool Evaluator::readVariable(int number, Value& v) {
  // Accumulators are read from their number whatever their type.
  Variable* var = variables().get(number);
  if (!var) return fail(errUnknownIdentifier, variableNumber(number));
  if (var->accumulator) {
    v.setNumber(var->number);
    return true;
  }
  switch (var->type) {
    case varString: v.setString(var->text); return true;
    case varReal: case varInteger: v.setNumber(var->number); return true;
    case varObject:
      v.type = vtObject;
      v.number = var->number;
      v.text.clear();
      return true;
    // The formula is evaluated as a nested string and has to be used up entirely; trailing tokens
    // fail with the first leftover byte.
    case varFormula: {
      // A copy: evaluating may compile (Val) and redefine the formula.
      uint8_t copy[256];
      // The copy holds at most 255 bytes of the formula.
      const int n = static_cast<int>(std::min<size_t>(var->tokens.size(), 255));
      std::memcpy(copy, var->tokens.data(), static_cast<size_t>(n));
      Frame saved;
      if (!enter(copy, n, &saved)) return false;
      bool ok = sum(v);
      if (ok && pos_ < len_) {
        at_ = pos_;
        ok = fail(errInvalidCharacter, std::string(1, static_cast<char>(t_[pos_])));
      }
      leave(saved);
      return ok;
    }
    default:
      if (var->type >= 1000) {
        v.type = var->type;
        v.number = var->number;
        v.text.clear();
        return true;
      }
      return fail(errTypeMismatch, typeName(var->type));
  }
}

bool Evaluator::assignVariable(int number, Value& v) {
  // The value is evaluated first, so the assignment yields it even when storing is skipped.
  if (!sum(v)) return false;
  VariableStore& store = variables();
  Variable* var = store.get(number);
  if (!var) return fail(errUnknownIdentifier, variableNumber(number));
  // Constants, accumulators and formulas cannot be assigned.
  if ((store.flags(number) & vfConstant) || var->accumulator || var->type == varFormula)
    return fail(errAssignConstant, var->name);
  // Storing also happens outside execute mode when the expression error record's check field is
  // not zero.
  const bool store_ = mode_ == kExecute || expressionError().check != 0;
  switch (var->type) {
    case varString:
      if (!v.isString()) return fail(errTypeMismatch, std::string(typeName(v.type)) + "->STRING");
      if (store_) var->text = v.text.str();
      break;
    case varReal: case varInteger:
      if (!v.isNumber()) return fail(errTypeMismatch, std::string(typeName(v.type)) + "->REAL");
      // Integer variables store the rounded value.
      if (store_) var->number = var->type == varInteger ? std::round(v.number) : v.number;
      break;
    default:
      if (var->type == varObject || var->type >= 1000) {
        if (!v.isObject()) return fail(errTypeMismatch, std::string(typeName(v.type)) + "->OBJECT");
        if (store_) var->number = std::round(v.number);
        break;
      }
      return fail(errTypeMismatch, std::string(typeName(v.type)) + "->" + typeName(var->type));
  }
  if (store_ && mode_ == kExecute && !setup_.sideEffects) return fail(errIllegalOperation, var->name);
  return true;
}

bool Evaluator::arrayElement(Value& v) {
  // The token takes 4 bytes: the token, the variable number as a word and one further byte.
  if (pos_ + 4 > len_) return fail(errExprIncomplete, "");
  const int number = readWord(t_ + pos_ + 1);
  pos_ += 4;
  Variable* var = variables().get(number);
  // Any index list is read only after the variable is known to be an array.
  if (!var || !var->isArray()) return fail(errArrayExpected, "");
  if (peek() != tok::kBracket) {
    at_ = pos_;
    return fail(errExpected, "[");
  }
  ++pos_;
  int32_t indices[kMaxDimensions];
  int n = 0;
  for (;;) {
    Value index;
    if (!sum(index)) return false;
    if (!index.isNumber()) return fail(errTypeMismatch, pairName(index.type, vtNumber));
    // More indices than kMaxDimensions fail with errRangeOverflow.
    if (n == kMaxDimensions) return fail(errRangeOverflow, "");
    indices[n++] = roundClamp(index.number);
    if (peek() == tok::kAnd) {
      ++pos_;
      continue;
    }
    if (peek() != tok::kBracketClose) {
      at_ = pos_;
      return fail(errExpected, peek() == 0 && atEnd() ? "]" : ",");
    }
    ++pos_;
    break;
  }
  // The variable is looked up again after the indices and after the assigned value, and the offset
  // compared, because evaluating them may change the variable store.
  var = variables().get(number);  // the indices may have compiled a formula
  if (!var) return fail(errArrayExpected, "");
  // A negative offset means the indices lie outside the array.
  const long offset = arrayOffset(*var, indices, n);
  if (offset < 0) return fail(errRangeOverflow, "");
  const size_t i = static_cast<size_t>(offset);
  // An assigned element takes a string in string arrays and a number in the others.
  if (peek() == tok::kAssign) {
    ++pos_;
    if (!sum(v)) return false;
    var = variables().get(number);
    if (!var || arrayOffset(*var, indices, n) != offset) return fail(errRangeOverflow, "");
    const bool text = var->type == varString;
    if (text != v.isString() || (!text && !v.isNumber()))
      return fail(errTypeMismatch, std::string(typeName(v.type)) + "->" + typeName(text ? vtString : vtNumber));
    if (mode_ == kExecute && !setup_.sideEffects) return fail(errIllegalOperation, var->name);
    if (mode_ == kExecute || expressionError().check != 0) {
      // Bit arrays keep eight elements per byte: element 10 is bit 2 of byte 1, and any non-zero
      // number sets it.
      if (var->type == varBits) {
        uint8_t& byte = var->bits[i / 8];
        const uint8_t bit = static_cast<uint8_t>(1u << (i % 8));
        byte = v.number != 0 ? (byte | bit) : (byte & ~bit);
      } else if (text) {
        var->texts[i] = v.text.str();
      } else {
        var->numbers[i] = v.number;
      }
    }
    return true;
  }
  // Reading a bit element yields 0 or 1.
  if (var->type == varBits)
    v.setNumber((var->bits[i / 8] >> (i % 8)) & 1);
  else if (var->type == varString)
    v.setString(var->texts[i]);
  else
    v.setNumber(var->numbers[i]);
  return true;
}

// ---- functions and special forms ---------------------------------------------------------------

bool Evaluator::builtin(uint8_t group, uint8_t code, Value& v) {
  // An unknown function is reported by its English name, or as "group/code" when it has none.
  BuiltinFunction fn = findFunction(group, code);
  if (!fn) {
    const char* name = englishName(group, code);
    return fail(errUnknownIdentifier, name ? name : std::to_string(group) + "/" + std::to_string(code));
  }
  // Parentheses are optional; without them the function takes no arguments, since
  // Call::hasArgument is then false.
  bool parens = false;
  if (peek() == tok::kOpen) {
    ++pos_;
    parens = true;
  }
  Call call(*this, parens);
  v.setNone();
  if (!fn(call, v) || failed()) return false;
  if (parens) {
    if (peek() != tok::kClose) {
      at_ = pos_;
      return fail(errExpected, ")");
    }
    ++pos_;
  }
  return true;
}

bool Evaluator::choice(Value& v) {
  // Layout: token, count byte, count offsets, the inner string, and one last byte outside it;
  // offsets are relative to the inner string.
  const int n = tokenLength(t_, len_, pos_, 0);
  if (n == 0) return fail(errInvalidCharacter, std::string(1, static_cast<char>(tok::kChoice)));
  const int count = t_[pos_ + 1];
  const uint8_t* offsets = t_ + pos_ + 2;
  const int innerStart = pos_ + 2 + count;
  const int innerLength = pos_ + n - 1 - innerStart;
  const int end = pos_ + n;
  if (count < 2) return fail(errInvalidCharacter, std::string(1, static_cast<char>(tok::kChoice)));
  // Offsets must lie inside the inner string and increase strictly, so every part starts after the
  // one before.
  for (int i = 0; i < count; ++i)
    if (offsets[i] >= innerLength || (i > 0 && offsets[i] <= offsets[i - 1]))
      return fail(errInvalidCharacter, std::string(1, static_cast<char>(tok::kChoice)));
  const uint8_t* inner = t_ + innerStart;
  Frame saved;
  if (!enter(inner, innerLength, &saved)) return false;
  Value selector;
  // Part 0 is the selector; parts 1 through count - 1 are the alternatives.
  pos_ = offsets[0];
  bool ok = sum(selector);
  if (ok && !selector.isNumber()) ok = fail(errTypeMismatch, pairName(selector.type, vtNumber));
  if (ok) {
    const int alternatives = count - 1;
    int k = roundClamp(selector.number);
    // A selector outside 1 through the number of alternatives picks the last one: with count 4,
    // selector 7 picks alternative 3.
    if (k < 1 || k > alternatives) k = alternatives;
    pos_ = offsets[k];
    ok = sum(v);
  }
  leave(saved);
  pos_ = end;
  return ok;
}

bool Evaluator::nloop(Value& v) {
  // The inner string's length is at byte 2 of the token and its tokens start at byte 3; the loop
  // ends by moving pos_ past the whole token.
  const int n = tokenLength(t_, len_, pos_, 0);
  if (n == 0) return fail(errInvalidCharacter, std::string(1, static_cast<char>(tok::kNLoop)));
  // Inner layout: a numeric variable, the AND token, the count, then body expressions each
  // preceded by the AND token.
  const uint8_t* inner = t_ + pos_ + 3;
  const int innerLength = t_[pos_ + 2];
  const int end = pos_ + n;
  Frame saved;
  if (!enter(inner, innerLength, &saved)) return false;
  bool ok = true;
  int variable = 0;
  Value count;
  // The loop variable must be a single real or integer variable.
  if (peek() != tok::kVariable || pos_ + 3 > len_) {
    ok = fail(errVariableExpected, "");
  } else {
    variable = readWord(t_ + pos_ + 1);
    Variable* var = variables().get(variable);
    if (!var || var->isArray() || (var->type != varReal && var->type != varInteger))
      ok = fail(errVariableExpected, "");
    pos_ += 3;
  }
  if (ok && peek() != tok::kAnd) ok = fail(errExpected, ",");
  if (ok) {
    ++pos_;
    ok = sum(count);
    if (ok && !count.isNumber()) ok = fail(errTypeMismatch, pairName(count.type, vtNumber));
  }
  // The body is read again from this point on every pass.
  const int bodyStart = pos_;
  auto body = [&]() {
    pos_ = bodyStart;
    while (ok && pos_ < len_) {
      if (peek() != tok::kAnd) {
        at_ = pos_;
        ok = fail(errExpected, ",");
        break;
      }
      ++pos_;
      Value e;
      ok = sum(e);
    }
  };
  if (ok) {
    // Outside execute mode the body is read once, to check it without acting.
    if (mode_ != kExecute) {
      body();
    } else if (!setup_.sideEffects) {
      ok = fail(errIllegalOperation, "NLoop");
    } else {
      // The variable runs from 0 through the count inclusive: count 3 runs the body four times
      // with 0, 1, 2 and 3; a negative count runs none. The result is the count.
      const int32_t last = roundClamp(count.number);
      for (int32_t i = 0; ok && i <= last; ++i) {
        Variable* var = variables().get(variable);
        if (!var) {
          ok = fail(errVariableExpected, "");
          break;
        }
        var->number = i;
        body();
      }
    }
  }
  leave(saved);
  pos_ = end;
  if (ok) v.setNumber(count.number);
  return ok;
}

namespace {

// Number of steps from table h up to the root of the link tree, capped just past kMaxRelations.
int depthInTree(int h) {
  int d = 0;
  for (int cur = h; cur != 0 && d <= kMaxRelations; ++d) cur = linktree::parentOf(cur);
  return d;
}

}  // namespace

bool Evaluator::linkedSet(uint8_t form, Value& v) {
  // Layout: token, 8 bytes of table set, a length byte and the inner string.
  if (pos_ + 10 > len_ || pos_ + 10 + t_[pos_ + 9] > len_) return fail(errExprIncomplete, "");
  TableSet set = 0;
  // Byte i of the set fills bits 8i through 8i + 7, so the first byte holds the lowest table bits.
  for (int i = 0; i < 8; ++i) set |= static_cast<TableSet>(t_[pos_ + 1 + i]) << (8 * i);
  const int n = t_[pos_ + 9];
  uint8_t inner[256];
  std::memcpy(inner, t_ + pos_ + 10, static_cast<size_t>(n));
  pos_ += 10 + n;
  // The inner string is copied because the visit below runs nested evaluations while t_ is in use;
  // an optional suffix token is skipped.
  if (peek() == tok::kSetSuffix) ++pos_;

  // The inner condition runs with its own condition state.
  const ConditionMode savedCond = condMode_;
  const int savedNesting = nesting_;
  const bool savedOpen = rangeOpen_, savedKeyOnly = keyOnly_, savedEqual = equalOnFirst_;
  const KeyRange savedRange = range_;
  const EvalMode savedMode = mode_;
  auto restore = [&] {
    condMode_ = savedCond;
    nesting_ = savedNesting;
    rangeOpen_ = savedOpen;
    keyOnly_ = savedKeyOnly;
    equalOnFirst_ = savedEqual;
    range_ = savedRange;
    mode_ = savedMode;
  };
  auto test = [&](Value* sumValue) -> Truth {
    if (form == tok::kLinkSum) {
      Frame saved;
      if (!enter(inner, n, &saved)) return kUndecided;
      bool ok = sum(*sumValue);
      if (ok && pos_ < len_) {
        at_ = pos_;
        ok = fail(errInvalidCharacter, std::string(1, static_cast<char>(t_[pos_])));
      }
      if (ok && !sumValue->isNumber()) ok = fail(errTypeMismatch, pairName(sumValue->type, vtNumber));
      leave(saved);
      return ok ? kTrue : kUndecided;
    }
    return condition(inner, n, mode_ == kExecute ? kIsTrue : kCheckRange);
  };

  // Outside execute mode, and always for Sel, the inner test runs once on the current records; the
  // result is 1 only when executing and the test is true.
  if (mode_ != kExecute || form == tok::kSel) {
    Value s;
    Truth r = test(&s);
    restore();
    if (failed()) return false;
    // mode_ has already been restored, so this reads the caller's mode.
    v.setNumber(mode_ == kExecute && r == kTrue ? 1 : 0);
    return true;
  }

  // The linked tables of the set follow the current record: every
  // combination of their records is visited.
  handOverCursor();
  linktree::ensureCurrent();
  std::vector<int> members;
  // Members are the tables of the set, other than the current table, that have a parent in the
  // link tree.
  for (int h = 1; h <= kMaxRelations; ++h)
    if ((set & tableBit(h)) && h != setup_.currentTable && relationAt(h) && linktree::parentOf(h) != 0)
      members.push_back(h);
  // Sorting by depth positions each parent before its children, and stable order keeps tables of
  // equal depth in table order.
  std::stable_sort(members.begin(), members.end(),
                   [](int a, int b) { return depthInTree(a) < depthInTree(b); });
  // The working state of every member is saved and restored afterwards, so the caller's records
  // and positions come back after the walk.
  std::vector<WorkingState> saved;
  for (int h : members) saved.push_back(relationAt(h)->work);

  TableSet linked = tableBit(setup_.currentTable);
  for (int h : members) linked |= tableBit(h);
  TableSet memberBits = linked & ~tableBit(setup_.currentTable);
  // Link first zeroes every accumulator whose tables, leaving out bit 0, are non-empty, all within
  // the linked tables, and include at least one member.
  if (form == tok::kLink) {
    variables().forEachAccumulator([&](Variable& a) {
      TableSet t = a.tables & ~TableSet{1};
      if (t != 0 && (t & ~linked) == 0 && (t & memberBits) != 0) {
        a.number = a.total = a.count = 0;
        a.hasValue = false;
      }
    });
  }

  double total = 0;
  long count = 0;
  bool stop = false;
  // Depth-first over the members: each positioned from its parent in turn.
  std::function<void(size_t)> visit = [&](size_t j) {
    // A complete combination is tested once: Exists stops at the first true one, LinkCount counts
    // true ones, LinkSum adds the inner sum of every combination, and Link updates accumulators on
    // true ones.
    if (stop || failed()) return;
    if (j == members.size()) {
      Value s;
      Truth r = test(&s);
      if (failed()) {
        stop = true;
        return;
      }
      switch (form) {
        case tok::kExists: if (r == kTrue) { count = 1; stop = true; } break;
        case tok::kLinkCount: if (r == kTrue) ++count; break;
        case tok::kLinkSum: total += s.number; break;
        case tok::kLink: if (r == kTrue) updateAccumulators(linked); break;
        default: break;
      }
      return;
    }
    const int h = members[j];
    // A member that cannot be positioned ends that branch, so combinations below it are not
    // visited.
    if (!linktree::position(h)) return;
    do {
      visit(j + 1);
    } while (!stop && !failed() && linktree::moveNext(h));
  };
  if (members.empty()) {
    // Nothing is linked: the current records are the one combination.
    visit(0);
  } else {
    visit(0);
  }
  // Restored in every case, including after a failure.
  for (size_t i = 0; i < members.size(); ++i)
    if (TVlnRelation* r = relationAt(members[i])) r->work = saved[i];
  restore();
  if (failed()) return false;
  switch (form) {
    case tok::kLinkSum: v.setNumber(total); break;
    case tok::kLink: v.setNumber(0); break;
    default: v.setNumber(static_cast<double>(count)); break;
  }
  return true;
}

void Evaluator::updateAccumulators(TableSet only) {
  // Accumulators skip this call when an update is already running.
  if (g_updating) return;
  g_updating = true;
  TableSet positioned = 0;
  // A table counts as positioned when its current record number is above 0.
  for (int h = 1; h <= kMaxRelations; ++h)
    if (TVlnRelation* r = relationAt(h); r && r->work.currentRecord > 0) positioned |= tableBit(h);
  std::vector<Variable*> list;
  variables().forEachAccumulator([&](Variable& a) {
    TableSet t = a.tables & ~TableSet{1};
    // Only accumulators whose tables, leaving out bit 0, are all positioned, and lie within only
    // when only is not 0, are updated.
    if ((t & ~positioned) != 0) return;
    if (only != 0 && (t & ~only) != 0) return;
    list.push_back(&a);
  });
  for (Variable* a : list) {
    // Each accumulator runs in its own evaluator with no side effects and no key columns, so its
    // errors stay there and are not reported.
    Setup s = setup_;
    s.sideEffects = false;
    s.keyCount = 0;
    Evaluator ev(s);
    uint8_t copy[256];
    const int n = static_cast<int>(std::min<size_t>(a->tokens.size(), 255));
    std::memcpy(copy, a->tokens.data(), static_cast<size_t>(n));
    // Count forms count the records whose condition is true; the other forms evaluate their
    // expression and skip records where it fails, stops early or is not a number.
    if (a->aggregate == tok::kCount || a->aggregate == tok::kZCount) {
      if (ev.condition(copy, n, kIsTrue) == kTrue) {
        a->count += 1;
        a->number = a->count;
        a->hasValue = true;
      }
      continue;
    }
    Value x;
    int pos = 0;
    if (!ev.expression(copy, n, &pos, kExecute, x) || pos != n || !x.isNumber()) continue;
    switch (a->aggregate) {
      case tok::kSum: case tok::kZSum: a->number += x.number; break;
      // Max and min take the first value as it comes, since hasValue is still false before it.
      case tok::kMax: if (!a->hasValue || x.number > a->number) a->number = x.number; break;
      case tok::kMin: if (!a->hasValue || x.number < a->number) a->number = x.number; break;
      case tok::kAvg:
        a->total += x.number;
        a->count += 1;
        a->number = a->total / a->count;
        break;
      default: break;
    }
    a->hasValue = true;
  }
  g_updating = false;
}

void Evaluator::handOverCursor() {
  // The cursor is told to hand its record over, and the evaluator stops reading the record from
  // the setup.
  if (!setup_.cursor) return;
  setup_.cursor->handOver();
  // The relation's record is the cursor's from now on.
  setup_.record = nullptr;
  // From here on readField and the other readers use the relation's own current record.
  setup_.recordTable = 0;
  setup_.cursor = nullptr;
}

bool Evaluator::languageToken(uint8_t token, Value& v) {
  const LanguageHooks& h = languageHooks();
  // With a hook installed the hook evaluates the token, after the cursor is handed over; without
  // one each such token fails.
  if (h.evaluate) {
    handOverCursor();
    return h.evaluate(*this, token, v);
  }
  switch (token) {
    case tok::kExecMacro: return fail(errSyntax, "");
    case tok::kStar: {
      const char* name = pos_ + 1 < len_ ? starFunctionName(t_[pos_ + 1]) : nullptr;
      return fail(errUnknownIdentifier, name ? name : "");
    }
    case tok::kProcedure: return fail(errUnknownIdentifier, "Default");
    case tok::kObjectVar: case tok::kMemberSet: case tok::kMember: case tok::kClass:
      return fail(errNotAnObject, "");
    default: return fail(errInvalidCharacter, std::string(1, static_cast<char>(token)));
  }
}

bool Evaluator::evaluateText(std::string_view text, Value& out) {
  // The text is compiled for the current table and run as a sequence in the current mode.
  CompileOptions options;
  options.currentTable = setup_.currentTable;
  CompileResult r = compileText(text, options);
  // A compile error returns false without a failure in this evaluator.
  if (r.error != 0) return false;
  Setup s = setup_;
  s.keyCount = 0;
  s.sideEffects = false;  // a text handed in as a value never acts
  Evaluator ev(s);
  Value last;
  if (!ev.sequence(r.tokens.data(), static_cast<int>(r.tokens.size()), mode_, last)) return false;
  out = last;
  return true;
}

// ---- Call ------------------------------------------------------------------------------------------

bool Call::hasArgument() {
  // No parentheses, or a failure already held, means no argument.
  if (!parens_ || ev_.failed()) return false;
  // The first argument is present unless the string ends or ")" follows; each later one needs the
  // AND token.
  if (count_ == 0) return !ev_.atEnd() && ev_.peek() != tok::kClose;
  return ev_.peek() == tok::kAnd;
}

bool Call::next() {
  // Both branches report errExpected with ","; the "(" argument would need both no parentheses and
  // no argument read yet.
  if (!hasArgument()) {
    ev_.at_ = ev_.pos_;
    return ev_.fail(count_ == 0 && !parens_ ? errExpected : errExpected, count_ == 0 && !parens_ ? "(" : ",");
  }
  // The separator is consumed before every argument but the first.
  if (count_ > 0) ev_.advance(1);
  ++count_;
  return true;
}

bool Call::any(Value& v) { return next() && ev_.sum(v); }

// The type must match exactly, so a memo is not accepted where a string is expected.
bool Call::typed(Value& v, uint16_t expected) {
  if (!next() || !ev_.sum(v)) return false;
  if (v.type != expected)
    return ev_.fail(errTypeMismatch, std::string(typeName(v.type)) + "->" + typeName(expected));
  return true;
}

bool Call::number(double& out) {
  Value v;
  if (!typed(v, vtNumber)) return false;
  out = v.number;
  return true;
}

// Rounded and clamped to 32 bits by roundClamp.
bool Call::integer(int32_t& out) {
  double d = 0;
  if (!number(d)) return false;
  out = roundClamp(d);
  return true;
}

bool Call::string(Value& v) { return typed(v, vtString); }

bool Call::optionalNumber(double& v) { return !hasArgument() || number(v); }
bool Call::optionalString(Value& v) { return !hasArgument() || string(v); }

// The argument has to be a field token itself, not an expression, and must name an existing
// column.
bool Call::field(int* table, int* column) {
  if (!next()) return false;
  // Fewer than 4 bytes left, or another token, fails with "->FIELD".
  if (ev_.peek() != tok::kField || ev_.remaining() < 4) {
    ev_.at_ = ev_.pos_;
    return ev_.fail(errTypeMismatch, "->FIELD");
  }
  const uint8_t* p = ev_.here();
  *table = p[1];
  *column = readWord(p + 2);
  ev_.advance(4);
  if (!columnOf(*table, *column)) return ev_.fail(errTableExpected, "");
  return true;
}

bool Call::variable(int* number) {
  if (!next()) return false;
  const uint8_t b = ev_.peek();
  // Plain variables take 3 bytes and array variables 4; the number must name an existing variable.
  if ((b != tok::kVariable && b != tok::kArrayVar) || ev_.remaining() < (b == tok::kArrayVar ? 4 : 3)) {
    ev_.at_ = ev_.pos_;
    return ev_.fail(errVariableExpected, "");
  }
  *number = readWord(ev_.here() + 1);
  ev_.advance(b == tok::kArrayVar ? 4 : 3);
  if (!variables().get(*number)) return ev_.fail(errVariableExpected, "");
  return true;
}

bool Call::executing() const { return ev_.executing(); }
bool Call::sideEffects() const { return ev_.sideEffects(); }
int Call::currentTable() const { return ev_.currentTable(); }
bool Call::fail(int errorNo, std::string_view argument) { return ev_.fail(errorNo, argument); }
bool Call::requireSideEffects(std::string_view name) {
  // Passes outside execute mode, and when executing with side effects allowed.
  if (!ev_.executing() || ev_.sideEffects()) return true;
  return ev_.fail(errIllegalOperation, name);
}

}  // namespace vln::expr
