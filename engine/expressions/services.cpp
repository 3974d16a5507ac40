/*
 * Connects the expression compiler and evaluator to the lower layers: install registers hooks for
 * calculated columns, expression index keys, range texts and relation closing. Compiled tokens are
 * kept in two process-wide caches, calculated expressions keyed by relation number and text, index
 * expressions keyed by relation object address and text. forgetRelation removes a relation's
 * calculated entries and advances the relation epoch; the index cache is emptied whole once it
 * exceeds 256 entries. Index expressions are compiled and evaluated under a DetachedTable, so the
 * relation need not occupy a slot.
 */
#include "expressions/services.h"

#include <map>
#include <unordered_map>

#include "expressions/compiler.h"
#include "expressions/errnos.h"
#include "expressions/evaluator.h"
#include "expressions/functions.h"
#include "expressions/plan.h"
#include "expressions/tables.h"
#include "common/codepage.h"
#include "common/errors.h"
#include "indexes/indexdef.h"
#include "table/calculated.h"
#include "storage/relation.h"
#include "table/cursor.h"
#include "table/engine.h"
#include "table/tablefile.h"

namespace vln::expr {

namespace {

bool g_ended = false;

// The error is cached too, so a calculated expression that failed to compile is not recompiled on
// each record.
struct Compiled {
  int error = 0;
  std::vector<uint8_t> tokens;
};

// Calculated column expressions by relation number and text.
std::unordered_map<std::string, Compiled>& calcCache() {
  // Allocated once and never destroyed, so it remains usable during static destruction.
  static auto* cache = new std::unordered_map<std::string, Compiled>();
  return *cache;
}

// The separator keeps prefixes distinct: forgetRelation(1) removes keys starting "1\x01" and so
// leaves those of relation 12.
std::string calcKey(int h, const std::string& text) { return std::to_string(h) + '\x01' + text; }

// Index expressions by relation object and text; refreshed whenever an
// index description is compiled or checked, which every open does.
std::map<std::pair<const void*, std::string>, Compiled>& indexCache() {
  static auto* cache = new std::map<std::pair<const void*, std::string>, Compiled>();
  return *cache;
}

// ---- expression indexes --------------------------------------------------------------------

int indexCompile(const TVlnRelation& r, const std::string& text, uint8_t* type) {
  // Makes r reachable as table 63 for the compile and the check evaluation; the previous detached
  // relation returns when this function exits.
  DetachedTable detached(r);
  CompileOptions options;
  options.currentTable = kDetachedTable;
  CompileResult c = compileText(text, options);
  if (c.error != 0) {
    recordCompileError(c, text);
    return c.error;
  }
  // An index expression may read only the relation being indexed; any other table bit is refused.
  if (c.tables & ~tableBit(kDetachedTable)) {
    vln::recordError(errInvalidAccessExpr, text);
    return errInvalidAccessExpr;
  }
  // The result's type, from a check evaluation over an empty record.
  std::vector<uint8_t> empty(r.recordSize, 0);
  Evaluator::Setup s;
  s.currentTable = kDetachedTable;
  s.recordTable = kDetachedTable;
  s.record = empty.data();
  Evaluator ev(s);
  Value v;
  int pos = 0;
  const int n = static_cast<int>(c.tokens.size());
  if (!ev.expression(c.tokens.data(), n, &pos, kCheck, v) || pos != n) {
    if (!ev.failed()) ev.fail(errInvalidCharacter, "");
    ev.recordError();
    return ev.error().number;
  }
  if (v.isString()) {
    *type = ftString;
  } else if (v.isNumber()) {
    *type = ftFloat;
  } else {
    vln::recordError(errTypeMismatch, typeName(v.type));
    return errTypeMismatch;
  }
  auto& cache = indexCache();
  // Clearing the whole map bounds its size without tracking use.
  if (cache.size() > 256) cache.clear();
  cache[{&r, text}] = Compiled{0, std::move(c.tokens)};
  return 0;
}

// Compiles silently on a cache miss; on a compile or evaluation failure it returns leaving out
// unchanged.
void indexEvaluate(const TVlnRelation& r, const std::string& text, const uint8_t* record, const idx::Part& part,
                   uint8_t* out) {
  DetachedTable detached(r);
  auto& cache = indexCache();
  auto it = cache.find({&r, text});
  if (it == cache.end()) {
    CompileOptions options;
    options.currentTable = kDetachedTable;
    CompileResult c = compileText(text, options);
    if (c.error != 0 || (c.tables & ~tableBit(kDetachedTable))) return;
    if (cache.size() > 256) cache.clear();
    it = cache.emplace(std::make_pair(&r, text), Compiled{0, std::move(c.tokens)}).first;
  }
  Evaluator::Setup s;
  s.currentTable = kDetachedTable;
  s.recordTable = kDetachedTable;
  s.record = const_cast<uint8_t*>(record);
  Evaluator ev(s);
  Value v;
  int pos = 0;
  const std::vector<uint8_t>& tokens = it->second.tokens;
  if (!ev.expression(tokens.data(), static_cast<int>(tokens.size()), &pos, kExecute, v)) return;
  if (part.type == ftString) {
    // A number becomes text through generalNumber; other value kinds give an empty key.
    std::string value = v.isString() ? v.text.str() : v.isNumber() ? generalNumber(v.number) : std::string();
    if (r.level == 1) value = cp::ansiToOem(value);
    // out[0] is the length byte, so at most part.length-1 characters fit, e.g. part.length 11
    // holds 10.
    const size_t n = std::min<size_t>(value.size(), part.length > 0 ? part.length - 1u : 0u);
    if (part.length < 1) return;
    out[0] = static_cast<uint8_t>(n);
    std::memcpy(out + 1, value.data(), n);
    return;
  }
  // Non-numbers count as 0; level 1 relations store a 6-byte real48, others an 8-byte double, and
  // a part too short for that format is left unwritten.
  const double d = v.isNumber() ? v.number : 0;
  if (r.level == 1 && part.length >= 6)
    doubleToReal48(d, out);
  else if (part.length >= 8)
    putDouble(out, d);
}

// ---- ranges -----------------------------------------------------------------------------------

bool rangeFromExpression(const std::string& text, double* minimum, double* maximum, int* error) {
  // Reads two numeric expressions separated by any run of AND or semicolon tokens; empty text
  // gives errAreaNotDefined, every other failure errNotNumberRange.
  CompileResult c = compileText(text, CompileOptions{});
  const int n = static_cast<int>(c.tokens.size());
  if (c.error != 0 || n == 0) {
    *error = n == 0 && c.error == 0 ? errAreaNotDefined : errNotNumberRange;
    return false;
  }
  Evaluator ev(Evaluator::Setup{});
  Value a, b;
  int pos = 0;
  bool ok = ev.expression(c.tokens.data(), n, &pos, kCheck, a);
  while (ok && pos < n && (c.tokens[pos] == tok::kAnd || c.tokens[pos] == tok::kSemicolon)) ++pos;
  ok = ok && pos < n && ev.expression(c.tokens.data(), n, &pos, kCheck, b) && pos == n;
  if (!ok || !a.isNumber() || !b.isNumber()) {
    *error = errNotNumberRange;
    return false;
  }
  *minimum = a.number;
  *maximum = b.number;
  return true;
}

}  // namespace

void install() {
  // Repeated calls return at once, so hooks and functions are registered once per process.
  static bool done = false;
  if (done) return;
  done = true;
  registerBaseFunctions();
  calc::setRecomputeHook(recomputeCalculated);
  idx::ExpressionHooks hooks;
  hooks.compile = indexCompile;
  hooks.evaluate = indexEvaluate;
  idx::setExpressionHooks(hooks);
  setRangeHook(rangeFromExpression);
  setRelationClosedHook(forgetRelation);
}

void forgetRelation(int h) {
  // Advancing the epoch invalidates every ConditionPlan, not only those over h.
  nextRelationEpoch();
  const std::string prefix = std::to_string(h) + '\x01';
  auto& cache = calcCache();
  for (auto it = cache.begin(); it != cache.end();) {
    if (it->first.compare(0, prefix.size(), prefix) == 0)
      it = cache.erase(it);
    else
      ++it;
  }
}

bool applicationEnded() { return g_ended; }
void setApplicationEnded(bool ended) { g_ended = ended; }

// Bit 0 is dropped because in a TableSet it marks an accumulator argument, not a relation.
TableSet scopeOf(const TCursor& cursor) { return cursor.relationSet & ~TableSet{1}; }

void recomputeCalculated(TBrowser& cursor, bool appending) {
  TVlnRelation& r = cursor.rel();
  const int h = cursor.relationHandle();
  bool any = false;
  for (size_t d = 0; d < r.columns.size() && d < r.expressions.size(); ++d)
    if ((r.columns[d].flags & ffExpression) && !r.expressions[d].empty()) any = true;
  // Nothing to do without a non-empty expression column, or when the edit buffer is not exactly
  // one record long.
  if (!any || cursor.editBuffer.size() != r.recordSize) return;
  // Passes repeat until a pass changes nothing, at most one per data column, so a column whose
  // expression reads a column computed later in the same pass still settles.
  const int rounds = std::max(1, r.dataColumnCount());
  std::vector<uint8_t> before;
  for (int round = 0; round < rounds; ++round) {
    before = cursor.editBuffer;
    for (int column = 1; column <= r.dataColumnCount(); ++column) {
      const int d = r.descriptorIndexOfDataColumn(column);
      if (d < 0 || static_cast<size_t>(d) >= r.expressions.size()) continue;
      const ColumnDesc& c = r.columns[static_cast<size_t>(d)];
      // Append-only expression columns are computed only while appending.
      if (!(c.flags & ffExpression) || ((c.flags & ffAppendOnly) && !appending)) continue;
      const std::string text = r.expressions[static_cast<size_t>(d)];
      if (text.empty()) continue;
      auto& cache = calcCache();
      auto it = cache.find(calcKey(h, text));
      // The expression compiles with h as current table and the cursor's tables as scope; the
      // cache key holds only h and the text.
      if (it == cache.end()) {
        CompileOptions options;
        options.currentTable = h;
        options.scope = scopeOf(cursor);
        CompileResult cr = compileText(text, options);
        it = cache.emplace(calcKey(h, text), Compiled{cr.error, std::move(cr.tokens)}).first;
      }
      // After a compile error the column's expression is cleared, so later recomputations skip it.
      if (it->second.error != 0) {
        vln::recordError(errSyntax, text);
        r.expressions[static_cast<size_t>(d)].clear();
        continue;
      }
      Evaluator::Setup s;
      s.currentTable = h;
      s.recordTable = h;
      s.record = cursor.editBuffer.data();
      Evaluator ev(s);
      Value v;
      int pos = 0;
      const std::vector<uint8_t>& tokens = it->second.tokens;
      const int n = static_cast<int>(tokens.size());
      // A failed evaluation is recorded and the column keeps its old value; the other columns
      // still run.
      if (!ev.expression(tokens.data(), n, &pos, kExecute, v) || pos != n) {
        if (!ev.failed()) ev.fail(errInvalidCharacter, "");
        ev.recordError();
        continue;
      }
      std::string argument;
      const int rc = storeField(h, column, cursor.editBuffer.data(), v, &argument);
      if (rc != 0) vln::recordError(rc, argument);
    }
    if (before == cursor.editBuffer) break;
  }
}

bool singleColumn(int current, std::string_view text, int* table, int* column) {
  CompileOptions options;
  options.currentTable = current;
  CompileResult c = compileText(text, options);
  // Exactly 4 tokens means a single field reference: field token, relation byte, column word.
  if (c.error != 0 || c.tokens.size() != 4 || c.tokens[0] != tok::kField) return false;
  *table = c.tokens[1];
  *column = readWord(c.tokens.data() + 2);
  return columnOf(*table, *column) != nullptr;
}

}  // namespace vln::expr
