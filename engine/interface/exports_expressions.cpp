// Exports of the expression language: compiling and checking expressions,
// conditions and output formats, evaluating token strings, and the
// variables that expressions read.
#include <algorithm>
#include <cstring>

#include "expressions/compiler.h"
#include "expressions/errnos.h"
#include "expressions/evaluator.h"
#include "expressions/plan.h"
#include "expressions/services.h"
#include "expressions/tables.h"
#include "expressions/variables.h"
#include "interface/guard.h"
#include "table/engine.h"
#include "table/cursor.h"
#include "storage/datetime.h"
#include "storage/fieldvalue.h"
#include "vlneng51.h"

using namespace vln;
using namespace vln::expr;

namespace {

// Texts longer than this are not even read to their end.
constexpr size_t kLongestText = 65536;

// The caller's source text, whole: a text longer than 255 characters is
// refused (error 60) instead of being cut into another meaning.
bool sourceText(const char* text, std::string* out, CompileResult* refusal) {
  // The output is cleared first, so a null text gives an empty source and success.
  out->clear();
  if (!text) return true;
  // strnlen stops at kLongestText bytes, so an unterminated buffer is never read past that length.
  const size_t n = strnlen(text, kLongestText);
  out->assign(text, n);
  if (n <= static_cast<size_t>(kMaxSourceText)) return true;
  refusal->error = errExprTooComplex;
  // The error points at the first character past the limit: with a limit of 255, position 256.
  refusal->position = kMaxSourceText + 1;
  refusal->argument.clear();
  recordCompileError(*refusal, *out);
  return false;
}

// The table a call names: none for handle 0, else a cursor.
struct Target {
  TCursor* cursor = nullptr;
  int relation = 0;
};

bool resolve(int32_t table, Target* t) {
  *t = Target{};
  // Only the low byte of the handle decides. For example, 0x100 counts as no table and gives an
  // empty Target: relation 0, no cursor.
  if ((table & 0xFF) == 0) return true;
  t->cursor = checkCursor(table);
  if (!t->cursor) return false;
  // The relation comes from the cursor, so compiling treats the cursor's table as the current one.
  t->relation = t->cursor->relationHandle();
  return true;
}

CompileResult compileFor(const Target& t, const std::string& text) {
  CompileOptions o;
  o.currentTable = t.relation;
  // Without a cursor the scope is 0.
  o.scope = t.cursor ? scopeOf(*t.cursor) : 0;
  return compileText(text, o);
}

// Compiles a text with the primary relation as current table (the exports
// without a table handle): 0, or the negated error number.
int16_t compilePrimary(const char* text, CompileResult* r, Evaluator::Setup* s) {
  std::string source;
  // The error has already been recorded by sourceText, so it is only returned here.
  if (!sourceText(text, &source, r)) return -errExprTooComplex;
  CompileOptions o;
  o.currentTable = engine().primaryRelation;
  *r = compileText(source, o);
  if (r->error != 0) {
    recordCompileError(*r, source);
    return static_cast<int16_t>(-r->error);
  }
  // The setup is filled only on success, and callers build their Evaluator from it.
  s->currentTable = o.currentTable;
  return 0;
}

// Reads of the target's table see the cursor's record.
Evaluator::Setup readingSetup(const Target& t) {
  Evaluator::Setup s;
  s.currentTable = t.relation;
  // The record is exposed only when the edit buffer is exactly one record long. Otherwise the
  // evaluator knows the current table but has no record to read.
  if (t.cursor && t.cursor->editBuffer.size() == static_cast<size_t>(t.cursor->recordSize)) {
    s.recordTable = t.relation;
    s.record = t.cursor->editBuffer.data();
  }
  return s;
}

// Positions below 1 become 1, so a failed compile never returns 0, which callers read as success.
int16_t position(const CompileResult& r) { return static_cast<int16_t>(r.position < 1 ? 1 : r.position); }

// The start of the compiling exports: the table, the whole source text and
// its token string.  False with the export's result in *result when the
// handle is bad (-101) or the text does not compile (its error position).
bool compileCall(int32_t table, const char* text, Target* t, CompileResult* r, int16_t* result) {
  if (!resolve(table, t)) {
    *result = kInvalidTableHandle;
    return false;
  }
  std::string source;
  if (!sourceText(text, &source, r)) {
    *result = position(*r);
    return false;
  }
  *r = compileFor(*t, source);
  if (r->error != 0) {
    recordCompileError(*r, source);
    *result = position(*r);
    return false;
  }
  return true;
}

// A token string from a caller: its length byte and bytes.
struct Tokens {
  const uint8_t* bytes = nullptr;
  int length = 0;
};
// A null pointer gives length 0 and no bytes. The single length byte limits a token string to 255
// bytes.
Tokens tokensOf(const void* p) {
  Tokens t;
  if (!p) return t;
  const uint8_t* b = static_cast<const uint8_t*>(p);
  t.length = b[0];
  t.bytes = b + 1;
  return t;
}

// Calling this with an empty vector writes only a zero length byte, which clears the caller's
// buffer. Callers run fitsBuffer before writing a non-empty string.
void writeTokens(const std::vector<uint8_t>& tokens, void* out, int32_t size) {
  if (!out || size < 1) return;
  uint8_t* o = static_cast<uint8_t*>(out);
  o[0] = static_cast<uint8_t>(tokens.size());
  if (!tokens.empty()) std::memcpy(o + 1, tokens.data(), tokens.size());
}

bool fitsBuffer(const std::vector<uint8_t>& tokens, int32_t size) {
  // The extra 1 is the length byte, e.g. 20 token bytes need a size of at least 21.
  return static_cast<int64_t>(tokens.size()) + 1 <= size;
}

// Decimals are kept within 0..11: -3 becomes 0 and 15 becomes 11.
int clampDecimals(int16_t d) { return d < 0 ? 0 : (d > 11 ? 11 : d); }

// The value of the last expression as VlnSolve and VlnExecMacro write it.
std::string resultText(const Value& v, int decimals, char separator) {
  // Numbers use the given decimals and separator, strings are returned as they are, and any other
  // value type yields an empty text.
  if (v.isNumber()) return formatNumber(v.number, decimals, separator);
  if (v.isString()) return v.text.str();
  return std::string();
}

// VlnSolve and VlnExecMacro remember the handle of their last successful resolve here and fall
// back to it when a call passes a handle whose low byte is 0.
int lastSolveTable = 0;

// Checks an output format: items (a parenthesised expression, a string,
// a field, a field over links, a variable, layout codes), each optionally
// with ":" width and ":" decimals.
int checkFormat(const std::vector<uint8_t>& t, Evaluator& ev) {
  const int n = static_cast<int>(t.size());
  int pos = 0;
  // A width or decimals count may be a byte, a word or a variable token.
  auto isWidth = [&](int p) {
    return p < n && (t[p] == tok::kByte || t[p] == tok::kWord || t[p] == tok::kVariable);
  };
  while (pos < n) {
    const uint8_t b = t[pos];
    int end = 0;
    if (b == tok::kOpen) {
      int depth = 0;
      uint8_t prev = 0;
      for (int p = pos; p < n;) {
        // The previous token is passed along to tokenLength. A zero length ends the scan, and the
        // item then counts as having no closing parenthesis.
        int len = tokenLength(t.data(), n, p, prev);
        if (len == 0) break;
        if (t[p] == tok::kOpen) ++depth;
        if (t[p] == tok::kClose && --depth == 0) {
          end = p + 1;
          break;
        }
        prev = t[p];
        p += len;
      }
      // Without a matching close the result is errExpected, which VlnCheckFormat records with ")"
      // as its argument.
      if (end == 0) return errExpected;
    } else if (b == tok::kString || b == tok::kField || b == tok::kFieldPath || b == tok::kVariable ||
               b == tok::kArrayVar || b == tok::kFont || (b >= tok::kLayoutFirst && b <= tok::kLayoutLast)) {
      end = pos + tokenLength(t.data(), n, pos, 0);
      if (end == pos) return errInvalidCharacter;
      // An array variable followed by a bracket extends its item up to the matching closing
      // bracket, counting nested brackets.
      if (b == tok::kArrayVar && end < n && t[end] == tok::kBracket) {
        int depth = 0;
        for (int p = end; p < n;) {
          int len = tokenLength(t.data(), n, p, 0);
          if (len == 0) return errInvalidCharacter;
          if (t[p] == tok::kBracket) ++depth;
          if (t[p] == tok::kBracketClose && --depth == 0) {
            end = p + 1;
            break;
          }
          p += len;
        }
      }
    } else if (b == tok::kCentre || b == tok::kLeft || b == tok::kRight) {
      // An alignment code must be followed directly by a width and has no item of its own to
      // evaluate.
      pos += 1;
      if (!isWidth(pos)) return errNumberExpected;
      pos += tokenLength(t.data(), n, pos, 0);
      continue;
    } else if (b == tok::kAnd) {
      // An "and" token between items is skipped.
      ++pos;
      continue;
    } else {
      return errInvalidCharacter;
    }
    if (b != tok::kFont && !(b >= tok::kLayoutFirst && b <= tok::kLayoutLast)) {
      std::vector<uint8_t> item(t.begin() + pos, t.begin() + end);
      Value v;
      int p = 0;
      // The item is evaluated from a copy of its tokens. The evaluator must consume the whole
      // item, or trailing tokens give errInvalidCharacter.
      if (!ev.expression(item.data(), static_cast<int>(item.size()), &p, kCheck, v))
        return ev.error().number;
      if (p != static_cast<int>(item.size())) return errInvalidCharacter;
    }
    pos = end;
    // At most two ":" suffixes are read, width then decimals, each optionally followed by one
    // marker token, e.g. item :10:2.
    for (int k = 0; k < 2 && pos < n && t[pos] == tok::kColon; ++k) {
      ++pos;
      if (!isWidth(pos)) return errNumberExpected;
      pos += tokenLength(t.data(), n, pos, 0);
      if (pos < n && (t[pos] == tok::kFixedWidth || t[pos] == tok::kDot || t[pos] == tok::kUnderscore)) ++pos;
    }
  }
  return 0;
}

// Assigns a value to a variable by the store's rules (VlnSetVar).
int assign(int number, const Value& v) {
  // The function returns 0 or an error number. Only type mismatches are recorded here; VlnSetVar
  // records unknown and constant errors with the variable's name.
  VariableStore& store = variables();
  Variable* var = store.get(number);
  if (!var) return errUnknownIdentifier;
  // Constants, accumulators and formula variables refuse any assignment.
  if ((store.flags(number) & vfConstant) || var->accumulator || var->type == varFormula) return errAssignConstant;
  std::string what;
  switch (var->type) {
    case varString:
      if (!v.isString()) return (recordError(errTypeMismatch, std::string(typeName(v.type)) + "->STRING"), errTypeMismatch);
      var->text = v.text.str();
      return 0;
    // Real and integer variables share the number field, and the value is stored without
    // conversion.
    case varReal: case varInteger:
      if (!v.isNumber()) return (recordError(errTypeMismatch, std::string(typeName(v.type)) + "->REAL"), errTypeMismatch);
      var->number = v.number;
      return 0;
    default:
      return (recordError(errTypeMismatch, std::string(typeName(v.type)) + "->" + typeName(var->type)), errTypeMismatch);
  }
}

bool validIdentifier(const std::string& name) {
  // A name has 1 to 40 characters. It starts with an ASCII letter or one of a few extra byte
  // values, and continues with those, digits, '_', '-' or one more byte value.
  if (name.empty() || name.size() > 40) return false;
  auto letter = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 0xC4 || c == 0xD6 || c == 0xDC || c == 0xE4 ||
           c == 0xF6 || c == 0xFC;
  };
  if (!letter(static_cast<unsigned char>(name[0]))) return false;
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '-' && c != 0xDF) return false;
  }
  return true;
}

}  // namespace

extern "C" {

VLN_API int16_t VlnCheckExpression(int32_t table, const char* text) {
  return guarded<int16_t>([&]() -> int16_t {
    Target t;
    CompileResult r;
    int16_t result = 0;
    if (!compileCall(table, text, &t, &r, &result)) return result;
    Evaluator ev(readingSetup(t));
    Value last;
    // The whole sequence is run in kCheck mode. A failure returns the negated error number, while
    // a compile failure has already returned its positive error position.
    if (!ev.sequence(r.tokens.data(), static_cast<int>(r.tokens.size()), kCheck, last)) {
      ev.recordError();
      return static_cast<int16_t>(-ev.error().number);
    }
    return 0;
  });
}

VLN_API int16_t VlnAnalizeExpression(int32_t table, const char* text, int16_t* kind, int32_t* tableSet) {
  return guarded<int16_t>([&]() -> int16_t {
    // Defaults (kind 3, empty table set) are written before anything can fail, so every early
    // return leaves them in place.
    if (kind) *kind = 3;
    if (tableSet) tableSet[0] = tableSet[1] = 0;
    Target t;
    if (!resolve(table, &t)) return kInvalidTableHandle;
    std::string source;
    CompileResult r;
    if (!sourceText(text, &source, &r)) return position(r);
    // Surrounding spaces, tabs and line breaks are trimmed; a text of only whitespace becomes
    // empty.
    size_t a = source.find_first_not_of(" \t\r\n");
    size_t b = source.find_last_not_of(" \t\r\n");
    source = a == std::string::npos ? std::string() : source.substr(a, b - a + 1);
    bool nameOnly = !source.empty();
    for (char ch : source) {
      unsigned char c = static_cast<unsigned char>(ch);
      const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      // The text stays a bare name only if every character is a letter, digit, '_', '-', '@', '.'
      // or a byte at 0xC0 or above.
      if (!(alnum || c == '_' || c == '-' || c == '@' || c == '.' || c >= 0xC0)) nameOnly = false;
    }
    bool done = false;
    // A bare name is first tried with a "$" prefix. If that compiles it is used; otherwise the
    // plain text is compiled. The length test keeps the prefixed text within kMaxSourceText.
    if (nameOnly && source.size() < static_cast<size_t>(kMaxSourceText)) {
      r = compileFor(t, "$" + source);
      done = r.error == 0;
    }
    if (!done) r = compileFor(t, source);
    if (r.error != 0) {
      recordCompileError(r, source);
      return position(r);
    }
    int16_t k = 3;
    // Kind 1 is four tokens naming a field of the cursor's own table. Kind 2 is a field path: a
    // two-byte head plus three bytes per step, with tokens[1] + 1 steps, e.g. tokens[1] = 1 gives
    // 2 + 3 * 2 = 8 bytes. Anything else is kind 3.
    if (r.tokens.size() == 4 && r.tokens[0] == tok::kField && r.tokens[1] == t.relation && t.relation != 0)
      k = 1;
    else if (!r.tokens.empty() && r.tokens[0] == tok::kFieldPath &&
             r.tokens.size() == static_cast<size_t>(2 + 3 * (r.tokens[1] + 1)))
      k = 2;
    if (kind) *kind = k;
    if (tableSet) {
      // The 64-bit table set is split into two 32-bit words, low half first.
      tableSet[0] = static_cast<int32_t>(static_cast<uint32_t>(r.tables));
      tableSet[1] = static_cast<int32_t>(static_cast<uint32_t>(r.tables >> 32));
    }
    return 0;
  });
}

VLN_API int16_t VlnTokenize(int32_t table, void* buffer, int32_t size, const char* text) {
  return guarded<int16_t>([&]() -> int16_t {
    // The buffer is cleared before anything can fail, so every failure leaves an empty token
    // string.
    writeTokens({}, buffer, size);
    // Once the application has ended, the call returns 0 with that empty buffer.
    if (applicationEnded()) return 0;
    Target t;
    CompileResult r;
    int16_t result = 0;
    if (!compileCall(table, text, &t, &r, &result)) return result;
    Evaluator ev(readingSetup(t));
    Value last;
    if (!ev.sequence(r.tokens.data(), static_cast<int>(r.tokens.size()), kCheck, last)) {
      ev.recordError();
      return kInvalidExpression;
    }
    // A token string too long for the buffer is refused with errExprTooComplex, and the buffer
    // stays empty.
    if (!fitsBuffer(r.tokens, size)) {
      recordError(errExprTooComplex, "");
      return kInvalidExpression;
    }
    writeTokens(r.tokens, buffer, size);
    return 0;
  });
}

VLN_API int16_t VlnTokenizeSelection(int32_t table, void* buffer, int32_t size, const char* text) {
  return guarded<int16_t>([&]() -> int16_t {
    writeTokens({}, buffer, size);
    Target t;
    CompileResult r;
    int16_t result = 0;
    if (!compileCall(table, text, &t, &r, &result)) return result;
    Evaluator ev(readingSetup(t));
    // The condition is checked in kCheckRange mode, and failure is read from ev.failed() rather
    // than from a return value.
    ev.condition(r.tokens.data(), static_cast<int>(r.tokens.size()), kCheckRange);
    if (ev.failed()) {
      ev.recordError();
      return kBadSearchCondition;
    }
    if (!fitsBuffer(r.tokens, size)) {
      recordError(errExprTooComplex, "");
      return kBadSearchCondition;
    }
    writeTokens(r.tokens, buffer, size);
    return 0;
  });
}

VLN_API int16_t VlnCheckFormat(const char* text) {
  return guarded<int16_t>([&]() -> int16_t {
    CompileResult r;
    Evaluator::Setup s;
    // A format has no table handle, so it compiles against the primary relation.
    if (const int16_t rc = compilePrimary(text, &r, &s)) return rc;
    Evaluator ev(s);
    const int rc = checkFormat(r.tokens, ev);
    if (rc != 0) {
      // An evaluator failure records the evaluator's own error. Otherwise checkFormat's number is
      // recorded, with ")" as argument for errExpected.
      if (ev.failed())
        ev.recordError();
      else
        recordError(rc, rc == errExpected ? ")" : "");
      return static_cast<int16_t>(-rc);
    }
    return 0;
  });
}

VLN_API int16_t VlnSolve(int32_t table, char* text, const void* tokens, int16_t maxLength, int16_t decimals) {
  return guarded<int16_t>([&]() -> int16_t {
    if (applicationEnded()) return 0;
    // After VlnSolve(5, ...), a call with handle 0 runs on table 5 again. The remembered handle
    // changes only once resolve succeeds.
    if ((table & 0xFF) == 0) table = lastSolveTable;
    Target t;
    if (!resolve(table, &t)) return kInvalidTableHandle;
    lastSolveTable = table;
    // The output is emptied first, so every failure leaves an empty text.
    copyOut("", text, maxLength);
    const Tokens tk = tokensOf(tokens);
    // The cursor's state is handed over before the sequence runs and taken back right after it.
    if (t.cursor) t.cursor->handOver();
    // A relation number and a column number: that column's text, unevaluated.
    if (tk.length == 3) {
      const int h = tk.bytes[0];
      // The column number is the word in bytes 1 and 2. If the relation, its current record or the
      // column cannot be found, the tokens are evaluated normally.
      const int column = readWord(tk.bytes + 1);
      TVlnRelation* r = relationAt(h);
      uint8_t* rec = currentRecord(h);
      if (r && rec && h <= kMaxRelations && r->descriptorIndexOfDataColumn(column) >= 0) {
        copyOut(fv::getText(*r, r->descriptorIndexOfDataColumn(column), rec), text, maxLength);
        return 0;
      }
    }
    Evaluator::Setup s;
    s.currentTable = t.relation;
    // Side effects are allowed, so the sequence may change variables and state.
    s.sideEffects = true;
    Evaluator ev(s);
    Value last;
    const bool ok = ev.sequence(tk.bytes, tk.length, kExecute, last);
    if (t.cursor) t.cursor->takeBack();
    if (!ok) {
      ev.recordError();
      return kInvalidExpression;
    }
    // The separator comes from dt::decimalSeparator, whereas VlnExecMacro always writes ','.
    copyOut(resultText(last, clampDecimals(decimals), dt::decimalSeparator()), text, maxLength);
    return 0;
  });
}

VLN_API int16_t VlnExecMacro(int32_t table, char* text, const void* tokens, int16_t maxLength, int16_t decimals) {
  return guarded<int16_t>([&]() -> int16_t {
    if (applicationEnded()) return 0;
    if ((table & 0xFF) == 0) table = lastSolveTable;
    Target t;
    // A given table must be a browser; other cursors count as a bad handle.
    if (!resolve(table, &t) || (t.cursor && !t.cursor->isBrowser())) return kInvalidTableHandle;
    lastSolveTable = table;
    copyOut("", text, maxLength);
    const Tokens tk = tokensOf(tokens);
    Evaluator::Setup s;
    s.currentTable = t.relation;
    s.sideEffects = true;
    Evaluator ev(s);
    Value last;
    if (!ev.sequence(tk.bytes, tk.length, kExecute, last)) {
      ev.recordError();
      // Unlike VlnSolve, a failure returns the negated error number rather than
      // kInvalidExpression.
      return static_cast<int16_t>(-ev.error().number);
    }
    copyOut(resultText(last, clampDecimals(decimals), ','), text, maxLength);
    return 0;
  });
}

VLN_API int16_t VlnEvalSelection(int32_t table, const void* tokens) {
  return guarded<int16_t>([&]() -> int16_t {
    Target t;
    if (!resolve(table, &t)) return kInvalidTableHandle;
    const Tokens tk = tokensOf(tokens);
    // Clients test one condition against record after record: its plan is
    // kept while the same condition comes again.
    static ConditionPlan* plan = new ConditionPlan();
    if (t.cursor && t.cursor->editBuffer.size() == static_cast<size_t>(t.cursor->recordSize)) {
      // The plan is prepared again whenever the tokens or the relation differ from the ones it was
      // made for. An unusable plan falls through to the evaluator.
      if (!plan->matches(tk.bytes, tk.length, t.relation)) plan->prepare(tk.bytes, tk.length, t.relation);
      if (plan->usable()) {
        if (plan->test(t.cursor->editBuffer.data()) == kTrue) return 0;
        // A false condition returns its level, at least 1, while 0 means true.
        return static_cast<int16_t>(std::max(1, levelOf(t.relation, t.relation)));
      }
    }
    // The cursor's record is read where it is; it is handed over to the
    // relation only when linked tables are positioned from it.
    Evaluator::Setup s = readingSetup(t);
    s.cursor = t.cursor;
    Evaluator ev(s);
    const Truth r = ev.condition(tk.bytes, tk.length, kIsTrue);
    if (ev.failed()) {
      ev.recordError();
      return static_cast<int16_t>(-ev.error().number);
    }
    if (r == kTrue) return 0;
    // The result is 0 for true, the level (at least 1) for false, and a negated error number for a
    // failure.
    return static_cast<int16_t>(ev.level() < 1 ? 1 : ev.level());
  });
}

// ---- variables ---------------------------------------------------------------------------

VLN_API void VlnVarsResetStatFuncs(int16_t level) {
  guarded<void>([&] {
    variables().forEachAccumulator([&](Variable& a) {
      // Level 0 resets every accumulator; any other level resets only those with that aggregate
      // level.
      if (level != 0 && a.aggregateLevel != level) return;
      a.number = a.total = a.count = 0;
      a.hasValue = false;
    });
  });
}

VLN_API void VlnVarsUpdateStatFuncs(void) {
  guarded<void>([&] {
    Evaluator::Setup s;
    s.currentTable = engine().primaryRelation;
    Evaluator ev(s);
    // Accumulators are updated with the primary relation as current table.
    ev.updateAccumulators(0);
  });
}

VLN_API void VlnVarsSetPageNo(int32_t page) {
  guarded<void>([&] {
    // If the page variable cannot be found, nothing happens.
    if (Variable* v = variables().get(svPage)) v->number = page;
  });
}

VLN_API void VlnVarsIncPageNo(void) {
  guarded<void>([&] {
    if (Variable* v = variables().get(svPage)) v->number += 1;
  });
}

VLN_API void VlnStartVarSection(void) {
  guarded<void>([&] { variables().startSection(); });
}

VLN_API void VlnEndVarSection(void) {
  guarded<void>([&] { variables().endSection(); });
}

VLN_API int16_t VlnDefineNewVar(const char* name, char type) {
  return guarded<int16_t>([&]() -> int16_t {
    const std::string n = inText(name);
    if (!validIdentifier(n)) {
      recordError(errSyntax, n);
      return -errSyntax;
    }
    // The type letter is case-insensitive, and only 'R' (real) and 'S' (string) are accepted.
    const char letter = static_cast<char>(type == 'r' ? 'R' : type == 's' ? 'S' : type);
    if (letter != 'R' && letter != 'S') {
      recordError(errSyntax, std::string(1, type));
      return -errSyntax;
    }
    VariableStore& store = variables();
    const int existing = store.find(n);
    // A name already held by a variable numbered above kSystemVariables is refused with error 71.
    if (existing > kSystemVariables) {
      recordError(71, n);
      return -71;
    }
    // create returning 0 is treated as the variable store being full.
    if (store.create(n, letter == 'R' ? varReal : varString) == 0) {
      recordError(errTooManyVariables, "");
      return -errTooManyVariables;
    }
    return 0;
  });
}

VLN_API int16_t VlnSetVar(const char* name, const char* expression) {
  return guarded<int16_t>([&]() -> int16_t {
    const int number = variables().find(inText(name));
    // An unknown name returns -1 without recording an error.
    if (number == 0) return -1;
    CompileResult r;
    Evaluator::Setup s;
    if (const int16_t rc = compilePrimary(expression, &r, &s)) return rc;
    Evaluator ev(s);
    Value v;
    if (!ev.sequence(r.tokens.data(), static_cast<int>(r.tokens.size()), kExecute, v)) {
      ev.recordError();
      return static_cast<int16_t>(-ev.error().number);
    }
    const int rc = assign(number, v);
    if (rc == errUnknownIdentifier || rc == errAssignConstant) recordError(rc, inText(name));
    // The result of assign is negated, so success gives 0.
    return static_cast<int16_t>(-rc);
  });
}

}  // extern "C"
