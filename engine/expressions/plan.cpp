/*
 * Reads a simple filter condition into a flat list of column-versus-constant comparisons and tests
 * records against that list. prepare copies the tokens and walks them as repeated groups of field
 * token, relation byte, column word, operator, optional minus, constant and AND/OR connector,
 * resolving each column's type, offset and capacity into a Comparison. matches tells a caller
 * whether a plan built earlier still fits: same relation slot, same relation object, identical
 * token bytes and no relation closed since, tracked by the global epoch. test applies the list
 * with AND binding tighter than OR.
 */
#include "expressions/plan.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "expressions/tables.h"
#include "expressions/tokens.h"
#include "expressions/value.h"
#include "indexes/landriver.h"
#include "storage/relation.h"

namespace vln::expr {

namespace {
// Stored in every plan by prepare; nextRelationEpoch advances it whenever any relation closes, so
// all plans stop matching at once.
uint64_t g_epoch = 1;
}

uint64_t relationEpoch() { return g_epoch; }
void nextRelationEpoch() { ++g_epoch; }

void ConditionPlan::clear() {
  tokens_.clear();
  list_.clear();
  relation_ = 0;
  rel_ = nullptr;
  usable_ = false;
}

// The relation object is compared as well as the slot number, so a slot reopened with another
// relation fails; with length 0 the memcmp is skipped, since tokens may then be null.
bool ConditionPlan::matches(const uint8_t* tokens, int length, int h) const {
  return rel_ != nullptr && h == relation_ && epoch_ == g_epoch && relationAt(h) == rel_ &&
         static_cast<size_t>(length) == tokens_.size() &&
         (length == 0 || std::memcmp(tokens, tokens_.data(), static_cast<size_t>(length)) == 0);
}

bool ConditionPlan::prepare(const uint8_t* tokens, int length, int h) {
  // Clearing first means a failed prepare still records tokens, relation and epoch but leaves
  // usable_ false, so matches stays true and the caller learns not to retry the same condition.
  clear();
  const TVlnRelation* r = relationAt(h);
  if (!r || length < 0) return false;
  tokens_.assign(tokens, tokens + length);
  relation_ = h;
  rel_ = r;
  epoch_ = g_epoch;
  if (r->level == 1 || r->recordSize == 0 || length == 0) return false;
  const uint8_t* t = tokens_.data();
  for (int p = 0; p < length;) {
    Comparison c;
    // A comparison takes at least 6 bytes: field token, relation byte, column word, operator and a
    // constant tag; only columns of relation h itself are accepted.
    if (p + 6 > length || t[p] != tok::kField || t[p + 1] != h) return false;
    const int d = r->descriptorIndexOfDataColumn(readWord(t + p + 2));
    if (d < 0) return false;
    const ColumnDesc& col = r->columns[static_cast<size_t>(d)];
    // A column with display 0 gets span 0 and is refused below, since no type needs fewer than 1
    // byte.
    const int span = col.display != 0 ? col.size + 1 : 0;
    int need = 0;
    switch (col.type) {
      case ftString: need = 1; break;
      case ftFloat: need = 8; break;
      case ftInteger: case ftAutoInc: case ftLink: need = 4; break;
      case ftSmallInt: need = 2; break;
      default: return false;
    }
    // These bounds keep every read in test inside a record of recordSize bytes, e.g. a ftSmallInt
    // column at offset 10 with span 3 needs recordSize at least 13.
    if (col.offset < 0 || span < need || col.offset + span > r->recordSize) return false;
    c.type = col.type;
    c.offset = col.offset;
    // Span includes the length byte; capping at kMaxText keeps the copy in test within its
    // kMaxText+1 byte buffer.
    c.capacity = std::min(span - 1, kMaxText);
    p += 4;
    c.op = t[p++];
    const bool text = col.type == ftString;
    // Numbers allow kLess..kGreater (128..133); strings also allow kContains and kLike (134, 135).
    if (c.op < tok::kLess || c.op > (text ? tok::kLike : tok::kGreater)) return false;
    // The minus is read before the constant but applied only after it, at the negation below.
    const bool negative = !text && p < length && t[p] == tok::kMinus;
    if (negative) ++p;
    if (p >= length) return false;
    switch (t[p]) {
      case tok::kReal:
        if (text || p + 9 > length) return false;
        std::memcpy(&c.number, t + p + 1, 8);
        if (!std::isfinite(c.number)) return false;
        p += 9;
        break;
      case tok::kWord:
        if (text || p + 3 > length) return false;
        c.number = readWord(t + p + 1);
        p += 3;
        break;
      case tok::kByte:
        if (text || p + 2 > length) return false;
        c.number = t[p + 1];
        p += 2;
        break;
      case tok::kString:
        // The whole string constant must lie inside the tokens; c.text points into tokens_, which
        // stays unchanged until the next clear or prepare.
        if (!text || p + 2 > length || p + 2 + t[p + 1] > length) return false;
        c.text = t + p + 1;
        p += 2 + t[p + 1];
        break;
      default:
        return false;
    }
    if (negative) c.number = -c.number;
    // A connector must be followed by another comparison, so a trailing AND or OR makes the
    // condition unplanned.
    if (p < length) {
      if (t[p] != tok::kAnd && t[p] != tok::kOr) return false;
      c.andNext = t[p] == tok::kAnd;
      if (++p >= length) return false;
    }
    list_.push_back(c);
  }
  usable_ = true;
  return true;
}

// group is the truth of the current AND chain; once false, the rest of that chain is skipped. At
// an OR or the end, a true chain returns kTrue, otherwise a new chain starts. For "A and B or C"
// with A false, B is skipped and C decides.
Truth ConditionPlan::test(const uint8_t* record) const {
  bool group = true;
  for (const Comparison& c : list_) {
    if (group) {
      const uint8_t* p = record + c.offset;
      if (c.type == ftString) {
        // The stored length byte is clamped to the column's capacity before use.
        const int n = std::min<int>(p[0], c.capacity);
        const std::string_view a(reinterpret_cast<const char*>(p + 1), static_cast<size_t>(n));
        const std::string_view b(reinterpret_cast<const char*>(c.text + 1), c.text[0]);
        if (c.op == tok::kLike) {
          group = matchPattern(a, b);
        } else if (c.op == tok::kContains) {
          group = a.find(b) != std::string_view::npos;
        } else {
          // The field is copied into a length-prefixed buffer so landriver::compare orders it with
          // the same collation flags as the constant.
          uint8_t left[kMaxText + 1];
          left[0] = static_cast<uint8_t>(n);
          std::memcpy(left + 1, p + 1, static_cast<size_t>(n));
          const int cmp = landriver::compare(left, c.text, comparisonFlags());
          switch (c.op) {
            case tok::kLess: group = cmp < 0; break;
            case tok::kLessEqual: group = cmp <= 0; break;
            case tok::kEqual: group = cmp == 0; break;
            case tok::kNotEqual: group = cmp != 0; break;
            case tok::kGreaterEqual: group = cmp >= 0; break;
            default: group = cmp > 0; break;
          }
        }
      } else {
        double a = 0;
        switch (c.type) {
          case ftFloat: a = getDouble(p); break;
          case ftSmallInt: a = getI16(p); break;
          // ftInteger, ftAutoInc and ftLink are all read as 32-bit integers.
          default: a = getI32(p); break;
        }
        switch (c.op) {
          case tok::kLess: group = a < c.number; break;
          case tok::kLessEqual: group = a <= c.number; break;
          case tok::kEqual: group = a == c.number; break;
          case tok::kNotEqual: group = a != c.number; break;
          case tok::kGreaterEqual: group = a >= c.number; break;
          default: group = a > c.number; break;
        }
      }
    }
    if (!c.andNext) {
      if (group) return kTrue;
      group = true;
    }
  }
  return kFalse;
}

}  // namespace vln::expr
