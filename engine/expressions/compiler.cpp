/*
 * Compiles expression text into a byte token string. A scanner reads the text once and, at each
 * position, picks a token by its first characters; a name is tried against a fixed series of
 * lookups in turn. The arguments of some keywords, lists after "in" and "{name = ...}" formulas
 * are compiled by nested Compiler instances, whose base offset keeps error positions counted in
 * the whole text. Only the first error is kept, and the set of tables used is collected along the
 * way. tokenLength and partOffsets walk the same encoding, and renderTokens turns a token string
 * back into readable text while locating an error position in it.
 */
#include "expressions/compiler.h"

#include <cstring>

#include "expressions/errnos.h"
#include "expressions/hooks.h"
#include "expressions/keywords.h"
#include "expressions/tables.h"
#include "expressions/value.h"
#include "expressions/variables.h"
#include "common/codepage.h"
#include "common/errors.h"
#include "storage/datetime.h"
#include "storage/relation.h"

namespace vln::expr {

// One hook set is shared by the whole process. Each hook is an optional function that the compiler
// checks before calling it.
LanguageHooks& languageHooks() {
  static LanguageHooks hooks;
  return hooks;
}

namespace {

bool isBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// The scanner's upper case: a-z and the accented letters up to o-umlaut map
// to their capitals, y-diaeresis to its capital in 1252.
uint8_t scanUpper(uint8_t c) {
  // For example, 'a' becomes 'A' and 0xE4 becomes 0xC4. 0xF7 and the bytes above it, except 0xFF,
  // are left as they are.
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 32);
  if (c >= 0xE0 && c <= 0xF6) return static_cast<uint8_t>(c - 32);
  if (c == 0xFF) return 0x9F;
  return c;
}

constexpr uint8_t kAUml = 0xC4, kOUml = 0xD6, kUUml = 0xDC, kSharpS = 0xDF, kaUml = 0xE4, koUml = 0xF6,
                  kuUml = 0xFC;

bool isNameStart(uint8_t c) {
  uint8_t u = scanUpper(c);
  // Lower case u-umlaut (0xFC) lies above 0xF6, so scanUpper leaves it unchanged and it needs a
  // check of its own.
  return (u >= 'A' && u <= 'Z') || u == kAUml || u == kOUml || u == kUUml || c == kuUml;
}

bool isNameChar(uint8_t c) {
  uint8_t u = scanUpper(c);
  // Digits, '-', '@' and '.' may appear inside a name but cannot start one, so "a-b" scans as one
  // name.
  return c == '-' || isDigit(c) || c == '@' || (u >= 'A' && u <= 'Z') || c == '_' || c == kAUml ||
         c == kOUml || c == kUUml || c == kSharpS || c == kaUml || c == koUml || c == kuUml || c == '.';
}

// Error arguments keep at most 40 characters.
std::string cut40(std::string_view s) { return std::string(s.substr(0, 40)); }

class Compiler {
 public:
  Compiler(std::string_view text, const CompileOptions& options, int base)
      : src_(text), opt_(options), current_(options.currentTable), base_(base) {}

  // Text that is too long fails before any scanning, with its position at kMaxSourceText. On
  // success, position is the 1-based offset just past where scanning stopped, which is the text
  // end or the start of a ".." comment.
  CompileResult run() {
    if (src_.size() > static_cast<size_t>(kMaxSourceText)) {
      fail(errExprTooComplex, "", kMaxSourceText);
    } else {
      scanAll();
    }
    if (res_.error == 0) res_.position = base_ + static_cast<int>(pos_) + 1;
    return std::move(res_);
  }

 private:
  // ---- output --------------------------------------------------------------------------

  std::vector<uint8_t>& out() { return res_.tokens; }
  // begin marks where the newest token starts. lastToken looks back at that token so that
  // context-dependent forms, such as a bracket after "in" or an enum value after an operator, can
  // be chosen. The initial marker lies past any buffer, so lastToken gives 0 before the first
  // token.
  void begin() { lastStart_ = out().size(); }
  uint8_t lastToken() const { return lastStart_ < res_.tokens.size() ? res_.tokens[lastStart_] : 0; }
  void emit(uint8_t b) { out().push_back(b); }
  // Words are stored low byte first, so 300 becomes 0x2C 0x01.
  void emitWord(uint16_t w) {
    emit(static_cast<uint8_t>(w));
    emit(static_cast<uint8_t>(w >> 8));
  }
  // The length is stored in a single byte ahead of the bytes.
  void emitPascal(const std::vector<uint8_t>& bytes) {
    emit(static_cast<uint8_t>(bytes.size()));
    out().insert(out().end(), bytes.begin(), bytes.end());
  }
  // Nine bytes in all: the code, then the eight raw bytes of the double, which is what tokenLength
  // expects.
  void emitReal(double v) {
    begin();
    emit(tok::kReal);
    uint8_t b[8];
    std::memcpy(b, &v, 8);
    out().insert(out().end(), b, b + 8);
  }
  // Whole numbers 0..65535 as integer constants.
  void emitInteger(long v) {
    // 0..255 becomes kByte with 2 bytes, 256..65535 becomes kWord with 3 bytes, and anything else
    // a 9-byte real. For example, 42 becomes kByte 42, and 70000 becomes a real.
    begin();
    if (v >= 0 && v < 256) {
      emit(tok::kByte);
      emit(static_cast<uint8_t>(v));
    } else if (v >= 256 && v <= 65535) {
      emit(tok::kWord);
      emitWord(static_cast<uint16_t>(v));
    } else {
      emitReal(static_cast<double>(v));
    }
  }
  void emitString(std::string_view s) {
    begin();
    emit(tok::kString);
    emit(static_cast<uint8_t>(s.size()));
    out().insert(out().end(), s.begin(), s.end());
  }
  // Four bytes: the code, the table handle and the column as a word. The field's table joins the
  // table set, and the last field is remembered so that a following name can match one of its enum
  // values.
  void emitField(int h, int column) {
    begin();
    emit(tok::kField);
    emit(static_cast<uint8_t>(h));
    emitWord(static_cast<uint16_t>(column));
    res_.tables |= tableBit(h);
    lastFieldTable_ = h;
    lastFieldColumn_ = column;
  }

  // Only the first error is kept, with a 1-based position in the whole text. It returns false so
  // callers can write "return fail(...)".
  bool fail(int errorNo, std::string_view argument, size_t at) {
    if (res_.error == 0) {
      res_.error = errorNo;
      res_.argument = cut40(argument);
      res_.position = base_ + static_cast<int>(at) + 1;
    }
    return false;
  }
  bool fail(int errorNo, std::string_view argument) { return fail(errorNo, argument, pos_); }

  // ---- helpers over the source -----------------------------------------------------------

  uint8_t at(size_t i) const { return i < src_.size() ? static_cast<uint8_t>(src_[i]) : 0; }
  void skipBlanks() {
    while (pos_ < src_.size() && isBlank(at(pos_))) ++pos_;
  }

  // The position of the quote closing the literal that starts at `open`; npos when none.
  size_t closingQuote(size_t open) const {
    // A literal ends at the next copy of its own quote character, so a literal in single quotes
    // may contain double quotes and vice versa.
    size_t close = src_.find(static_cast<char>(at(open)), open + 1);
    return close;
  }

  // The position of the bracket closing the one at `open` (quotes skipped);
  // npos when it does not close.
  size_t matching(size_t open) const {
    // Only brackets of the opening kind are counted. A quoted literal is skipped whole, and an
    // unclosed one ends the search with npos.
    const uint8_t o = at(open);
    const uint8_t c = o == '(' ? ')' : (o == '[' ? ']' : '}');
    int depth = 0;
    for (size_t i = open; i < src_.size(); ++i) {
      uint8_t ch = at(i);
      if (ch == '\'' || ch == '"') {
        size_t q = closingQuote(i);
        if (q == std::string_view::npos) return q;
        i = q;
      } else if (ch == o) {
        ++depth;
      } else if (ch == c) {
        if (--depth == 0) return i;
      }
    }
    return std::string_view::npos;
  }

  // From `from` on, every opened bracket closes with its own kind and every
  // quote closes; otherwise error 56 with the character expected.
  bool checkBalance(size_t from) {
    // expected is a stack of the closers still owed. For "(a[b)" the ')' arrives while ']' is on
    // top, so the error names "]".
    std::string expected;
    for (size_t i = from; i < src_.size(); ++i) {
      uint8_t ch = at(i);
      // A ".." comment ends the check, so brackets inside a comment are never counted.
      if (ch == '.' && at(i + 1) == '.' ) break;
      if (ch == '\'' || ch == '"') {
        size_t q = closingQuote(i);
        if (q == std::string_view::npos) return fail(errExpected, std::string(1, static_cast<char>(ch)), i);
        i = q;
      } else if (ch == '(') {
        expected.push_back(')');
      } else if (ch == '[') {
        expected.push_back(']');
      } else if (ch == '{') {
        expected.push_back('}');
      } else if (ch == ')' || ch == ']' || ch == '}') {
        if (expected.empty()) break;  // closes something opened before `from`
        if (expected.back() != static_cast<char>(ch)) return fail(errExpected, std::string(1, expected.back()), i);
        expected.pop_back();
      }
    }
    if (!expected.empty()) return fail(errExpected, std::string(1, expected.back()), src_.size());
    return true;
  }

  // Reads "(" ... ")" after a keyword; the text between is returned.
  bool parenthesised(std::string_view* inner, size_t* innerStart) {
    // On success pos_ is just past ")", and innerStart gives the offset of the inner text, which
    // nested uses to place its errors.
    skipBlanks();
    if (at(pos_) != '(') return fail(errExpected, "(");
    size_t close = matching(pos_);
    if (close == std::string_view::npos) return fail(errExpected, ")", src_.size());
    *innerStart = pos_ + 1;
    *inner = src_.substr(pos_ + 1, close - pos_ - 1);
    pos_ = close + 1;
    return true;
  }

  // Compiles a part of the text as its own token string.
  bool nested(std::string_view text, size_t start, bool listMode, CompileResult* r) {
    // The nested compiler starts in the table currently in scope, which a table scope may have
    // changed from the caller's. With base_ + start its positions stay absolute; its first error
    // is copied up unless one is already recorded, and its tables are merged into this result.
    CompileOptions o = opt_;
    o.currentTable = current_;
    o.listMode = listMode;
    *r = Compiler(text, o, base_ + static_cast<int>(start)).run();
    if (r->error != 0) {
      if (res_.error == 0) {
        res_.error = r->error;
        res_.argument = r->argument;
        res_.position = r->position;
      }
      return false;
    }
    res_.tables |= r->tables;
    return true;
  }

  // "(" ... ")" after a keyword, compiled as its own token string.
  bool argumentTokens(CompileResult* r) {
    std::string_view inner;
    size_t innerStart = 0;
    return parenthesised(&inner, &innerStart) && nested(inner, innerStart, false, r);
  }

  // ---- the scanner ---------------------------------------------------------------------------

  void scanAll() {
    // Each pass scans one token. The size limit is checked after every token, so a string of
    // tokens that grows too big stops at the token that crossed the limit.
    for (;;) {
      skipBlanks();
      if (pos_ >= src_.size()) return;
      const uint8_t c = at(pos_);
      const uint8_t next = at(pos_ + 1);
      if (c == '.' && next == '.') return;  // the rest of the text is a comment
      if (!scanOne(c, next)) return;
      if (out().size() > static_cast<size_t>(kMaxTokenBytes)) {
        fail(errExprTooComplex, "");
        return;
      }
    }
  }

  bool scanOne(uint8_t c, uint8_t next) {
    const uint8_t u = scanUpper(c);
    // ":=" is tested before a single ":", which introduces a width.
    if (c == ':' && next == '=') {
      begin();
      emit(tok::kAssign);
      pos_ += 2;
      return true;
    }
    if (c == ':') return width(tok::kColon, true);
    // A quote right after D or T makes a date or time literal, taking precedence over a name
    // starting with that letter.
    if ((u == 'D' || u == 'T') && (next == '\'' || next == '"')) return dateLiteral(u == 'D');
    // c != 0 is needed because strchr also finds the terminating null. Each of these characters is
    // emitted as its own byte, and ')' also ends a table scope.
    if (std::strchr("!)*+,-/;\\]_}~", c) && c != 0) {
      begin();
      emit(c);
      ++pos_;
      if (c == ')') closeParen();
      return true;
    }
    switch (c) {
      case '&': begin(); emit(tok::kAnd); ++pos_; return true;
      case '|': begin(); emit(tok::kContains); ++pos_; return true;
      case '#': begin(); emit(tok::kNotEqual); ++pos_; return true;
      case '\'': case '"': return stringLiteral();
      case '^': return controlCharacter();
      case '(': return openParen();
      case '[': return bracket();
      case '{': return formula();
      case '<':
        begin();
        // Both "<>" and "><" mean not equal.
        emit(next == '=' ? tok::kLessEqual : (next == '>' ? tok::kNotEqual : tok::kLess));
        pos_ += (next == '=' || next == '>') ? 2 : 1;
        return true;
      case '>':
        begin();
        emit(next == '<' ? tok::kNotEqual : (next == '=' ? tok::kGreaterEqual : tok::kGreater));
        pos_ += (next == '<' || next == '=') ? 2 : 1;
        return true;
      case '=': begin(); emit(tok::kEqual); ++pos_; return true;
      case '?': return question();
      case '$': return forced();
      case '@': return fontReference();
      case '.': return member();
      default: break;
    }
    if (isDigit(c)) return number();
    // L or R followed by blanks and a digit is an alignment width, so "L 12" gives kLeft 12, while
    // "L x" is scanned as a name.
    if ((u == 'L' || u == 'R') && next == ' ') {
      size_t p = pos_ + 1;
      while (p < src_.size() && at(p) == ' ') ++p;
      if (isDigit(at(p))) return width(u == 'L' ? tok::kLeft : tok::kRight, false);
    }
    if (isNameStart(c)) return name();
    return fail(errInvalidCharacter, std::string(1, static_cast<char>(c)));
  }

  // ":" width [F | . | _], or "L n" / "R n".
  bool width(uint8_t token, bool colon) {
    // Without a digit the bare token is emitted, and the blanks after it are given back. The width
    // is clamped: "70000" runs 7, 70, 700, 7000, becomes 6500, and stays there.
    ++pos_;
    size_t save = pos_;
    skipBlanks();
    if (!isDigit(at(pos_))) {
      pos_ = save;
      begin();
      emit(token);
      return true;
    }
    begin();
    emit(token);
    long w = 0;
    while (isDigit(at(pos_))) {
      if (w < 6500) w = w * 10 + (at(pos_) - '0');
      if (w > 6500) w = 6500;
      ++pos_;
    }
    emitInteger(w);
    size_t after = pos_;
    skipBlanks();
    uint8_t c = at(pos_);
    // F counts as the fixed-width mark only when no name character follows it, so in ":10Fx" the F
    // starts the name "Fx".
    if (scanUpper(c) == 'F' && !isNameChar(at(pos_ + 1))) {
      begin();
      emit(tok::kFixedWidth);
      ++pos_;
    } else if (c == '.' || c == '_') {
      begin();
      emit(c);
      ++pos_;
    } else {
      pos_ = after;
    }
    (void)colon;
    return true;
  }

  // D'...' becomes a day value. T'...' becomes minutes as a real, taken from the parsed
  // milliseconds: 90000 ms gives 1.5.
  bool dateLiteral(bool date) {
    size_t open = pos_ + 1;
    size_t close = closingQuote(open);
    if (close == std::string_view::npos) return fail(errExpected, std::string(1, static_cast<char>(at(open))), open);
    std::string_view text = src_.substr(open + 1, close - open - 1);
    if (date) {
      int32_t packed = 0, ms = 0;
      if (!dt::parseDateTime(text, &packed, &ms)) return fail(errInvalidDate, text, open + 1);
      emitReal(dt::toDayValue(packed, ms));
    } else {
      int32_t ms = 0;
      if (!dt::parseTimeMs(text, &ms)) return fail(errInvalidTime, text, open + 1);
      emitReal(ms / 60000.0);
    }
    pos_ = close + 1;
    return true;
  }

  bool stringLiteral() {
    size_t close = closingQuote(pos_);
    if (close == std::string_view::npos) return fail(errExpected, std::string(1, static_cast<char>(at(pos_))));
    emitString(src_.substr(pos_ + 1, close - pos_ - 1));
    pos_ = close + 1;
    return true;
  }

  // The low five bits of the following character give a one-character string: ^M is 0x4D & 31,
  // which is 13.
  bool controlCharacter() {
    if (pos_ + 1 >= src_.size()) return fail(errInvalidCharacter, "^");
    char ch = static_cast<char>(at(pos_ + 1) & 31);
    emitString(std::string_view(&ch, 1));
    pos_ += 2;
    return true;
  }

  // The whole rest of the text is checked for balance before "(" is emitted. When a table name
  // came just before, that table becomes current inside the parentheses, and the old one is saved
  // together with the depth.
  bool openParen() {
    if (!checkBalance(pos_)) return false;
    begin();
    emit(tok::kOpen);
    ++depth_;
    if (pendingTable_ != 0) {
      scopes_.push_back({depth_, current_});
      current_ = pendingTable_;
      pendingTable_ = 0;
    }
    ++pos_;
    return true;
  }

  // The saved table is restored only by the ")" at the depth where its scope opened.
  void closeParen() {
    if (!scopes_.empty() && scopes_.back().depth == depth_) {
      current_ = scopes_.back().savedTable;
      scopes_.pop_back();
    }
    if (depth_ > 0) --depth_;
  }

  // A bracket after "in" is compiled in list mode as its own token string and stored as kBracket
  // followed by a length byte and the tokens. Anywhere else it is a one-byte token.
  bool bracket() {
    if (lastToken() != tok::kIn) {
      begin();
      emit(tok::kBracket);
      ++pos_;
      return true;
    }
    size_t close = matching(pos_);
    if (close == std::string_view::npos) return fail(errExpected, "]", src_.size());
    CompileResult inner;
    if (!nested(src_.substr(pos_ + 1, close - pos_ - 1), pos_ + 1, true, &inner)) return false;
    begin();
    emit(tok::kBracket);
    emitPascal(inner.tokens);
    pos_ = close + 1;
    return true;
  }

  // For "{name = expr}", the expression is compiled apart and stored in a formula variable, and
  // the text is replaced by a reference to that variable.
  bool formula() {
    ++pos_;
    skipBlanks();
    size_t nameStart = pos_;
    while (pos_ < src_.size() && isNameChar(at(pos_))) ++pos_;
    std::string_view nm = src_.substr(nameStart, pos_ - nameStart);
    if (nm.empty()) return fail(errUnknownIdentifier, "", nameStart);
    skipBlanks();
    if (at(pos_) != '=') return fail(errEqualsMissing, "");
    ++pos_;
    // This first '}' is only a fallback. The loop below replaces it with the first '}' outside
    // quotes, and an unclosed quote stops the loop with the fallback still in place.
    size_t close = src_.find('}', pos_);
    // The closing brace of the formula, quotes skipped.
    for (size_t i = pos_; i < src_.size(); ++i) {
      uint8_t ch = at(i);
      if (ch == '\'' || ch == '"') {
        size_t q = closingQuote(i);
        if (q == std::string_view::npos) break;
        i = q;
      } else if (ch == '}') {
        close = i;
        break;
      }
    }
    if (close == std::string_view::npos) return fail(errExpected, "}", src_.size());
    CompileResult inner;
    if (!nested(src_.substr(pos_, close - pos_), pos_, false, &inner)) return false;
    VariableStore& store = variables();
    int number = store.find(nm);
    Variable* v = number ? store.get(number) : nullptr;
    // An existing variable of that name is reused only when it is already a formula.
    if (!v || v->type != varFormula) {
      number = store.create(nm, varFormula);
      if (number == 0) return fail(errTooManyVariables, "");
      v = store.get(number);
    }
    v->tokens = inner.tokens;
    v->tables = inner.tables;
    begin();
    emit(tok::kVariable);
    emitWord(static_cast<uint16_t>(number));
    pos_ = close + 1;
    return true;
  }

  // A number takes digits, ':' and '_', and a '.' only when a digit, '_' or ':' follows it, so
  // ".." is never part of a number.
  bool number() {
    size_t start = pos_;
    int dots = 0;
    bool colon = false, underscore = false;
    while (pos_ < src_.size()) {
      uint8_t ch = at(pos_);
      if (isDigit(ch) || ch == ':' || ch == '_') {
        colon |= ch == ':';
        underscore |= ch == '_';
        ++pos_;
      } else if (ch == '.' && at(pos_ + 1) != '.' && pos_ + 1 < src_.size() && (isDigit(at(pos_ + 1)) ||
                                                                             at(pos_ + 1) == '_' ||
                                                                             at(pos_ + 1) == ':')) {
        ++dots;
        ++pos_;
      } else {
        break;
      }
    }
    std::string_view text = src_.substr(start, pos_ - start);
    // ":=" after a number belongs to the next token.
    if (colon && !text.empty() && text.back() == ':' && at(pos_) == '=') {
      --pos_;
      text.remove_suffix(1);
      colon = text.find(':') != std::string_view::npos;
    }
    // A '_' or exactly two dots make a date: "24.12.2001" has two dots. A ':' makes a time in
    // minutes, and more than two dots is an error. Whole numbers 1..65535 become integers;
    // everything else, 0 included, becomes a real.
    if (underscore || dots == 2) {
      int32_t packed = 0, ms = 0;
      if (!dt::parseDateTime(text, &packed, &ms)) return fail(errInvalidDate, text, start);
      emitReal(dt::toDayValue(packed, ms));
      return true;
    }
    if (colon) {
      int minutes = 0;
      if (!dt::parseTime(text, &minutes)) return fail(errInvalidTime, text, start);
      emitInteger(minutes);
      return true;
    }
    if (dots > 2) return fail(errNotANumber, text, start);
    double v = 0;
    if (!dt::parseDecimal(text, &v)) return fail(errNotANumber, text, start);
    if (v >= 1 && v <= 65535 && v == static_cast<double>(static_cast<long>(v)))
      emitInteger(static_cast<long>(v));
    else
      emitReal(v);
    return true;
  }

  bool question() {
    if (at(pos_ + 1) != '?') {
      begin();
      emit(tok::kLike);
      ++pos_;
      return true;
    }
    pos_ += 2;
    return linkedSet(tok::kSel);
  }

  // Sel, Link, Sub, LinkCount, LinkSum: table set and the argument compiled apart.
  bool linkedSet(uint8_t code) {
    CompileResult r;
    if (!argumentTokens(&r)) return false;
    begin();
    emit(code);
    for (int i = 0; i < 8; ++i) emit(static_cast<uint8_t>(r.tables >> (8 * i)));
    emitPascal(r.tokens);
    // A following S that starts no name.
    size_t save = pos_;
    skipBlanks();
    if (scanUpper(at(pos_)) == 'S' && !isNameChar(at(pos_ + 1))) {
      begin();
      emit(tok::kSetSuffix);
      ++pos_;
    } else {
      pos_ = save;
    }
    return true;
  }

  // "$" name: a field, a table or a variable, and nothing else.
  bool forced() {
    // '$' is followed by a quoted name, a column number of the current table, or a bare name. More
    // than five digits turn into 0 before std::stol is called.
    ++pos_;
    if (at(pos_) == '\'' || at(pos_) == '"') {
      size_t close = closingQuote(pos_);
      if (close == std::string_view::npos) return fail(errExpected, std::string(1, static_cast<char>(at(pos_))));
      std::string_view nm = src_.substr(pos_ + 1, close - pos_ - 1);
      size_t start = pos_;
      pos_ = close + 1;
      return resolveForced(nm, start);
    }
    size_t start = pos_;
    if (isDigit(at(pos_))) {
      while (isDigit(at(pos_))) ++pos_;
      std::string_view digits = src_.substr(start, pos_ - start);
      long n = digits.size() > 5 ? 0 : std::stol(std::string(digits));
      if (current_ == 0 || !columnOf(current_, static_cast<int>(n))) return fail(errUnknownIdentifier, digits, start);
      emitField(current_, static_cast<int>(n));
      return true;
    }
    std::string_view nm = readName();
    if (nm.empty()) return fail(errUnknownIdentifier, "", start);
    return resolveForced(nm, start);
  }

  // Resolution order: a variable (when variables are allowed), then a field, then a table. A field
  // path that failed stops the search, because its error is already recorded.
  bool resolveForced(std::string_view nm, size_t start) {
    if (opt_.useVariables && variable(nm)) return true;
    bool ok = false;
    if (field(nm, &ok)) return ok;
    if (res_.error) return false;
    if (table(nm)) return true;
    return fail(errUnknownIdentifier, nm, start);
  }

  bool fontReference() {
    ++pos_;
    size_t start = pos_;
    std::string_view nm = readName();
    // With no font hook, or a number of 0 or less, the name is rejected.
    int number = (!nm.empty() && languageHooks().font) ? languageHooks().font(nm) : 0;
    if (number <= 0) return fail(errArrayExpected, nm, start);
    begin();
    emit(tok::kFont);
    emitWord(static_cast<uint16_t>(number));
    return true;
  }

  // kDot is always emitted. A name after it is tried as a registered command, then a star
  // function, then a class member.
  bool member() {
    begin();
    emit(tok::kDot);
    ++pos_;
    if (!isNameStart(at(pos_))) return true;
    size_t start = pos_;
    std::string_view nm = readName();
    std::vector<uint8_t> bytes;
    const LanguageHooks& h = languageHooks();
    if (h.registeredCommand && h.registeredCommand(nm, &bytes)) return emitBytes(bytes);
    std::string upper(nm);
    uint8_t star = findStarFunction(upper);
    if (star) {
      begin();
      emit(tok::kStar);
      emit(star);
      return true;
    }
    if (h.classMember && h.classMember(nm, &bytes)) return emitBytes(bytes);
    return fail(errUnknownIdentifier, nm, start);
  }

  bool emitBytes(const std::vector<uint8_t>& bytes) {
    begin();
    out().insert(out().end(), bytes.begin(), bytes.end());
    return true;
  }

  // Trailing dots are given back, so "abc." reads as "abc" and the '.' scans next as a member
  // access.
  std::string_view readName() {
    size_t start = pos_;
    while (pos_ < src_.size() && isNameChar(at(pos_))) ++pos_;
    // A final "." belongs to what follows.
    while (pos_ > start && at(pos_ - 1) == '.') --pos_;
    return src_.substr(start, pos_ - start);
  }

  // ---- names ---------------------------------------------------------------------------------

  bool name() {
    // The order of lookups decides which meaning wins when a name fits several: hooks, object
    // variables, star functions, keywords, enum values of the last field, variables, procedures,
    // fields, tables, enum values of any table, class members, and finally the words for true and
    // false.
    size_t start = pos_;
    std::string_view nm = readName();
    const LanguageHooks& h = languageHooks();
    std::vector<uint8_t> bytes;
    if (h.externalFunction && h.externalFunction(nm, false, &bytes)) return emitBytes(bytes);
    if (h.registeredCommand && h.registeredCommand(nm, &bytes)) return emitBytes(bytes);
    size_t dot = nm.find('.');
    if (dot != std::string_view::npos && opt_.useVariables) {
      int number = variables().find(nm.substr(0, dot));
      Variable* v = number ? variables().get(number) : nullptr;
      // For an object variable only the part before the first dot is taken; pos_ goes back to that
      // dot so that member() scans the rest.
      if (v && (v->type == varObject || v->type >= 1000)) {
        begin();
        emit(tok::kObjectVar);
        emitWord(static_cast<uint16_t>(number));
        pos_ = start + dot;
        return true;
      }
    }
    if (uint8_t star = findStarFunction(nm)) {
      begin();
      emit(tok::kStar);
      emit(star);
      return true;
    }
    // The external-function hook is asked again with the name in upper case and its flag set.
    if (h.externalFunction && h.externalFunction(cp::upper(std::string(nm)), true, &bytes)) return emitBytes(bytes);
    if (const Keyword* k = findKeyword(nm)) return keyword(*k, start);
    // After a field of an enum column, a value name of that column becomes its number.
    if (lastFieldTable_ != 0) {
      int value = enumValue(lastFieldTable_, lastFieldColumn_, nm);
      if (value > 0) {
        emitInteger(value);
        return true;
      }
    }
    if (opt_.useVariables && variable(nm)) return true;
    if (h.procedure) {
      int number = h.procedure(nm);
      if (number > 0) {
        begin();
        emit(tok::kProcedure);
        emitWord(static_cast<uint16_t>(number));
        return true;
      }
    }
    bool ok = false;
    if (field(nm, &ok)) return ok;
    if (res_.error) return false;
    if (table(nm)) return true;
    if (anyEnumValue(nm)) return true;
    if (h.classMember && h.classMember(nm, &bytes)) return emitBytes(bytes);
    if (cp::equalsNoCase(std::string(nm), "True") || cp::equalsNoCase(std::string(nm), "Ja")) {
      emitInteger(1);
      return true;
    }
    if (cp::equalsNoCase(std::string(nm), "False") || cp::equalsNoCase(std::string(nm), "Nein")) {
      emitInteger(0);
      return true;
    }
    return fail(errUnknownIdentifier, nm, start);
  }

  bool variable(std::string_view nm) {
    VariableStore& store = variables();
    int number = store.find(nm);
    Variable* v = number ? store.get(number) : nullptr;
    if (!v) return false;
    begin();
    // Array variables carry a byte with their dimension count, which is 1 for bit variables. Using
    // a formula variable adds the tables of its formula.
    if (store.flags(number) & vfArray) {
      emit(tok::kArrayVar);
      emitWord(static_cast<uint16_t>(number));
      emit(static_cast<uint8_t>(v->type == varBits ? 1 : v->bounds.size()));
    } else {
      emit(tok::kVariable);
      emitWord(static_cast<uint16_t>(number));
      if (v->type == varFormula) res_.tables |= v->tables;
    }
    return true;
  }

  // The number of an enumeration value name of a column; 0 when none.
  static int enumValue(int h, int column, std::string_view nm) {
    const ColumnDesc* c = columnOf(h, column);
    TVlnRelation* r = relationAt(h);
    if (!c || !r || c->type != ftEnum) return 0;
    int d = descriptorOf(h, column);
    const std::string wanted(nm);
    // Value numbers run from 1 to 15, and the search stops at the first empty value text.
    for (int v = 1; v <= 15; ++v) {
      std::string text = r->enumText(d, v);
      if (text.empty()) break;
      if (cp::equalsNoCase(text, wanted)) return v;
    }
    return 0;
  }

  // Every open table is searched, and the first column with a matching value name wins. Unless
  // list mode is on or an operator comes just before (plus, minus, times, divide, or a code above
  // 139 other than assignment), the field and "=" are emitted first, so a bare value name becomes
  // a comparison with its column.
  bool anyEnumValue(std::string_view nm) {
    for (int h = 1; h <= kMaxRelations; ++h) {
      TVlnRelation* r = relationAt(h);
      if (!r) continue;
      for (int column = 1; column <= r->dataColumnCount(); ++column) {
        int value = enumValue(h, column, nm);
        if (value == 0) continue;
        const uint8_t prev = lastToken();
        bool bare = opt_.listMode || prev == tok::kPlus || prev == tok::kMinus || prev == tok::kTimes ||
                    prev == tok::kDivide || (prev > 139 && prev != tok::kAssign);
        if (!bare) {
          emitField(h, column);
          begin();
          emit(tok::kEqual);
        }
        emitInteger(value);
        return true;
      }
    }
    return false;
  }

  // A table name is at most 40 characters and has no dot. When "(" follows it, openParen makes the
  // table current inside.
  bool table(std::string_view nm) {
    if (nm.size() > 40 || nm.find('.') != std::string_view::npos) return false;
    int h = findTable(nm);
    if (h == 0) return false;
    begin();
    emit(tok::kTable);
    emit(static_cast<uint8_t>(h));
    res_.tables |= tableBit(h);
    size_t save = pos_;
    skipBlanks();
    if (at(pos_) == '(') pendingTable_ = h;
    pos_ = save;
    return true;
  }

  // A column: in the current table, then in the tables in scope; with a
  // table part, the path over link and relation columns.  Returns false when
  // the name is no field (*ok then says nothing); true with *ok false after
  // an error.
  bool field(std::string_view nm, bool* ok) {
    *ok = true;
    // A name made only of digits is never taken as a column.
    if (current_ != 0) {
      if (TVlnRelation* r = relationAt(current_)) {
        int column = r->findColumn(std::string(nm));
        if (column > 0 && !isAllDigits(nm)) {
          emitField(current_, column);
          return true;
        }
      }
    }
    if (nm.find('.') == std::string_view::npos) {
      for (int h = 1; h <= kMaxRelations; ++h) {
        if (h == current_ || !(opt_.scope & tableBit(h))) continue;
        TVlnRelation* r = relationAt(h);
        if (!r) continue;
        int column = r->findColumn(std::string(nm));
        if (column > 0 && !isAllDigits(nm)) {
          emitField(h, column);
          return true;
        }
      }
      return false;
    }
    // table.field or table.link....field
    std::vector<std::string_view> parts;
    size_t from = 0;
    for (;;) {
      size_t dot = nm.find('.', from);
      parts.push_back(nm.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
      if (dot == std::string_view::npos) break;
      from = dot + 1;
    }
    if (parts[0].size() > 40) return false;
    int h = findTable(parts[0]);
    if (h == 0) return false;
    TVlnRelation* r = relationAt(h);
    // The rest may be one column whose name holds dots.
    std::string_view rest = nm.substr(parts[0].size() + 1);
    int whole = r->findColumn(std::string(rest));
    if (whole > 0 && !isAllDigits(rest)) {
      emitField(h, whole);
      return true;
    }
    std::vector<std::pair<int, int>> path;
    TableSet tables = tableBit(h);
    for (size_t i = 1; i < parts.size(); ++i) {
      TVlnRelation* t = relationAt(h);
      int column = t ? t->findColumn(std::string(parts[i])) : 0;
      if (column == 0 || isAllDigits(parts[i])) {
        *ok = fail(errUnknownIdentifier, nm, pos_ - nm.size());
        return true;
      }
      path.emplace_back(h, column);
      if (i + 1 == parts.size()) break;
      if (static_cast<int>(path.size()) > kMaxPathHops) {
        *ok = fail(errExprTooComplex, "");
        return true;
      }
      const ColumnDesc* c = columnOf(h, column);
      int nextTable = 0;
      if (c->type == ftLink) {
        nextTable = linkTargetOf(h, column);
      } else if (c->type == ftRelation) {
        int pairs = 0;
        // A relation column adds the table of its pairs to the set, as well as its target.
        if (relationTargetOf(h, column, &pairs, &nextTable)) tables |= tableBit(pairs);
      }
      if (nextTable == 0) {
        *ok = fail(errUnknownIdentifier, nm, pos_ - nm.size());
        return true;
      }
      h = nextTable;
      tables |= tableBit(h);
    }
    // A path with a single step is emitted as a plain field.
    if (path.size() == 1) {
      emitField(path[0].first, path[0].second);
      return true;
    }
    // The layout is kFieldPath, the hop count, then a table byte and a column word for each step:
    // 2 + 3 × (hops + 1) bytes.
    begin();
    emit(tok::kFieldPath);
    emit(static_cast<uint8_t>(path.size() - 1));
    for (const auto& [table, column] : path) {
      emit(static_cast<uint8_t>(table));
      emitWord(static_cast<uint16_t>(column));
    }
    res_.tables |= tables;
    lastFieldTable_ = path.back().first;
    lastFieldColumn_ = path.back().second;
    return true;
  }

  static bool isAllDigits(std::string_view s) {
    for (char ch : s)
      if (!isDigit(static_cast<uint8_t>(ch))) return false;
    return !s.empty();
  }

  // ---- keywords ------------------------------------------------------------------------------

  bool keyword(const Keyword& k, size_t start) {
    // A keyword in a group takes two bytes, the group and then the code.
    if (k.group != 0) {
      begin();
      emit(k.group);
      emit(k.code);
      return true;
    }
    switch (k.code) {
      case tok::kProcedure:
        begin();
        emit(tok::kProcedure);
        emitWord(0);
        return true;
      case tok::kPrint:
      case tok::kFields: {
        CompileResult r;
        if (!argumentTokens(&r)) return false;
        begin();
        emit(k.code);
        emitPascal(r.tokens);
        return true;
      }
      // Choice needs at least two parts, split at kAnd tokens outside parentheses. The layout is
      // the code, the part count, one offset byte per part, the tokens and a closing 0.
      case tok::kChoice: {
        CompileResult r;
        if (!argumentTokens(&r)) return false;
        std::vector<int> offsets;
        if (!partOffsets(r.tokens.data(), static_cast<int>(r.tokens.size()), &offsets) || offsets.size() < 2)
          return fail(errExpected, ",", pos_ - 1);
        begin();
        emit(tok::kChoice);
        emit(static_cast<uint8_t>(offsets.size()));
        for (int o : offsets) emit(static_cast<uint8_t>(o));
        out().insert(out().end(), r.tokens.begin(), r.tokens.end());
        emit(0);
        return true;
      }
      // The layout is kNLoop, kSkip, a length byte, the tokens and a closing 0: 4 + n bytes.
      case tok::kNLoop: {
        CompileResult r;
        if (!argumentTokens(&r)) return false;
        begin();
        emit(tok::kNLoop);
        emit(tok::kSkip);
        emitPascal(r.tokens);
        emit(0);
        return true;
      }
      case tok::kSel: case tok::kLink: case tok::kExists: case tok::kLinkCount: case tok::kLinkSum:
        return linkedSet(k.code);
      case tok::kSum: case tok::kMax: case tok::kMin: case tok::kCount: case tok::kAvg: case tok::kZSum:
      case tok::kZCount:
        return aggregate(k.code);
      case tok::kExecMacro:
        return execMacro(start);
      // All refers to the current table, so that table joins the set.
      case tok::kAll:
        begin();
        emit(tok::kAll);
        res_.tables |= tableBit(current_);
        return true;
      default:
        begin();
        emit(k.code);
        return true;
    }
  }

  // Only codes up to kAvg accept a "[level]" before their argument: a whole number from 0 to 255,
  // with blanks ignored. The argument becomes an accumulator variable, and the text is replaced by
  // a reference to it.
  bool aggregate(uint8_t code) {
    int level = 0;
    skipBlanks();
    if (code <= tok::kAvg && at(pos_) == '[') {
      size_t close = src_.find(']', pos_);
      if (close == std::string_view::npos) return fail(errExpected, "]", src_.size());
      std::string_view digits = src_.substr(pos_ + 1, close - pos_ - 1);
      double v = 0;
      std::string trimmed;
      for (char ch : digits)
        if (!isBlank(static_cast<uint8_t>(ch))) trimmed += ch;
      if (!dt::parseDecimal(trimmed, &v) || v < 0 || v > 255 || v != static_cast<int>(v))
        return fail(errNotANumber, digits, pos_ + 1);
      level = static_cast<int>(v);
      pos_ = close + 1;
    }
    CompileResult r;
    if (!argumentTokens(&r)) return false;
    int number = variables().accumulator(code, static_cast<uint8_t>(level), r.tokens, r.tables);
    if (number == 0) return fail(errTooManyVariables, "");
    begin();
    emit(tok::kVariable);
    emitWord(static_cast<uint16_t>(number));
    return true;
  }

  // ExecMacro(name, ...): the program must exist; its name becomes a string
  // constant in front of the remaining arguments.
  bool execMacro(size_t start) {
    std::string_view inner;
    size_t innerStart = 0;
    if (!parenthesised(&inner, &innerStart)) return false;
    size_t a = 0;
    while (a < inner.size() && isBlank(static_cast<uint8_t>(inner[a]))) ++a;
    size_t b = a;
    while (b < inner.size() && !isBlank(static_cast<uint8_t>(inner[b])) && inner[b] != ',') ++b;
    std::string_view program = inner.substr(a, b - a);
    const LanguageHooks& h = languageHooks();
    if (program.empty() || !h.programExists || !h.programExists(program))
      return fail(errModuleNotFound, program, start);
    std::string_view rest = inner.substr(b);
    CompileResult r;
    if (!nested(rest, innerStart + b, false, &r)) return false;
    begin();
    emit(tok::kExecMacro);
    begin();
    emit(tok::kOpen);
    emitString(program);
    out().insert(out().end(), r.tokens.begin(), r.tokens.end());
    begin();
    emit(tok::kClose);
    return true;
  }

  // ---- state ---------------------------------------------------------------------------------

  struct Scope {
    int depth;
    int savedTable;
  };

  // src_ is a view, so the text must outlive the compiler.
  std::string_view src_;
  CompileOptions opt_;
  int current_;
  int base_;
  size_t pos_ = 0;
  CompileResult res_;
  size_t lastStart_ = static_cast<size_t>(-1);
  int lastFieldTable_ = 0;
  int lastFieldColumn_ = 0;
  // depth_ counts the parentheses opened so far; scopes_ holds the table to restore for each table
  // scope.
  int depth_ = 0;
  // Set by table() when "(" follows a table name, and taken up by the next openParen.
  int pendingTable_ = 0;
  std::vector<Scope> scopes_;
};

}  // namespace

// Top-level compilation starts at offset 0, so positions count from the start of the text.
CompileResult compileText(std::string_view text, const CompileOptions& options) {
  return Compiler(text, options, 0).run();
}

// The text is kept up to 255 characters, and the position is clamped into 1 to that length.
void recordCompileError(const CompileResult& result, std::string_view text) {
  recordError(result.error, result.argument);
  ExpressionError& e = expressionError();
  e.text.assign(text.substr(0, 255));
  e.errorNo = static_cast<int16_t>(result.error);
  e.text2 = result.argument;
  int position = result.position;
  if (position > static_cast<int>(e.text.size())) position = static_cast<int>(e.text.size());
  if (position < 1) position = 1;
  e.position = static_cast<int16_t>(position);
}

// ---- token walking ---------------------------------------------------------------------------

int tokenLength(const uint8_t* t, int length, int pos, uint8_t previous) {
  if (pos < 0 || pos >= length) return 0;
  auto fits = [&](int n) { return pos + n <= length ? n : 0; };
  const uint8_t b = t[pos];
  switch (b) {
    case tok::kBang: case tok::kOpen: case tok::kClose: case tok::kTimes: case tok::kPlus: case tok::kAnd:
    case tok::kMinus: case tok::kDot: case tok::kDivide: case tok::kColon: case tok::kSemicolon:
    case tok::kFixedWidth: case tok::kSetSuffix: case 73: case 74: case 75: case 76: case tok::kCentre:
    case tok::kLeft: case tok::kRight: case tok::kOr: case tok::kBracketClose: case tok::kUnderscore:
    case tok::kBrace: case tok::kBraceClose: case tok::kNot: case tok::kRange: case tok::kLess:
    case tok::kLessEqual: case tok::kEqual: case tok::kNotEqual: case tok::kGreaterEqual: case tok::kGreater:
    case tok::kContains: case tok::kLike: case tok::kSimilar: case tok::kIn: case tok::kMod: case tok::kDiv:
    case tok::kAll: case tok::kAssign: case tok::kExecMacro:
      return 1;
    case tok::kBracket:
      if (previous != tok::kIn) return 1;
      return pos + 1 < length ? fits(2 + t[pos + 1]) : 0;
    case tok::kReal: return fits(9);
    case tok::kString: return pos + 1 < length ? fits(2 + t[pos + 1]) : 0;
    case tok::kWord: return fits(3);
    case tok::kByte: case tok::kTable: case tok::kStar: case tok::kSkip: case tok::kMarker: return fits(2);
    case tok::kFont: case tok::kObjectVar: case tok::kMemberSet: case tok::kMember: case tok::kClass:
    case tok::kProcedure: case tok::kVariable:
      return fits(3);
    case tok::kField: case tok::kArrayVar: return fits(4);
    case tok::kPrint: case tok::kFields: return pos + 1 < length ? fits(2 + t[pos + 1]) : 0;
    // The length is found by walking the embedded tokens to their closing 0.
    case tok::kChoice: {
      if (pos + 1 >= length) return 0;
      int p = pos + 2 + t[pos + 1];
      uint8_t prev = 0;
      while (p < length && t[p] != 0) {
        int n = tokenLength(t, length, p, prev);
        if (n == 0) return 0;
        prev = t[p];
        p += n;
      }
      return p < length ? p + 1 - pos : 0;
    }
    case tok::kNLoop: {
      if (pos + 2 >= length || t[pos + 1] != tok::kSkip) return 0;
      int n = 4 + t[pos + 2];
      if (pos + n > length || t[pos + n - 1] != 0) return 0;
      return n;
    }
    case tok::kSel: case tok::kLink: case tok::kExists: case tok::kLinkCount: case tok::kLinkSum:
      return pos + 9 < length ? fits(10 + t[pos + 9]) : 0;
    case tok::kFieldPath: return pos + 1 < length ? fits(2 + 3 * (t[pos + 1] + 1)) : 0;
    default:
      if (b >= tok::kGroupFirst && b <= tok::kGroupLast) return fits(2);
      return 0;
  }
}

// Returns the starting offset of each part of a token list: 0, then the offset after each kAnd
// outside parentheses and brackets. It returns false when a token cannot be measured.
bool partOffsets(const uint8_t* t, int length, std::vector<int>* offsets) {
  offsets->clear();
  offsets->push_back(0);
  int depth = 0;
  uint8_t prev = 0;
  for (int p = 0; p < length;) {
    int n = tokenLength(t, length, p, prev);
    if (n == 0) return false;
    const uint8_t b = t[p];
    // Only a one-byte kBracket opens a bracket; a list after "in" is measured as one token.
    if (b == tok::kOpen || (b == tok::kBracket && n == 1)) ++depth;
    if ((b == tok::kClose || b == tok::kBracketClose) && depth > 0) --depth;
    p += n;
    if (b == tok::kAnd && depth == 0) offsets->push_back(p);
    prev = b;
  }
  return true;
}

// ---- rendering -------------------------------------------------------------------------------

namespace {

std::string quoted(std::string_view s) {
  // Double quotes are used only when the text contains a single quote.
  char q = s.find('\'') == std::string_view::npos ? '\'' : '"';
  return std::string(1, q) + std::string(s) + q;
}

std::string fieldText(int h, int column) {
  const ColumnDesc* c = columnOf(h, column);
  std::string table = tableName(h);
  return "$" + (table.empty() ? "!undef!" : table) + "." + (c ? c->name : "!undef!");
}

std::string variableText(int number) {
  Variable* v = variables().get(number);
  if (!v) return "!undef!";
  // An accumulator renders as its aggregate's name with the argument tokens in parentheses.
  if (v->accumulator) {
    const char* n = englishName(0, v->aggregate);
    return std::string(n ? n : "!undef!") + "(" +
           renderTokens(v->tokens.data(), static_cast<int>(v->tokens.size())) + ")";
  }
  return v->name;
}

class Renderer {
 public:
  Renderer(int errorAt, int* column) : errorAt_(errorAt), column_(column) {}

  // When a token starts at errorAt, measured in offsets of the outermost string, the current
  // output length is stored as the error column.
  void run(const uint8_t* t, int length, int offset) {
    uint8_t prev = 0;
    for (int p = 0; p < length;) {
      if (offset + p == errorAt_ && column_) *column_ = static_cast<int>(out.size());
      int n = tokenLength(t, length, p, prev);
      if (n == 0) {
        out += "!undef!";
        return;
      }
      one(t, p, n, prev, offset);
      prev = t[p];
      p += n;
    }
    if (offset + length == errorAt_ && column_) *column_ = static_cast<int>(out.size());
  }

  std::string out;

 private:
  void keywordText(uint8_t group, uint8_t code, bool op) {
    const char* n = englishName(group, code);
    if (op) out += ' ';
    out += n ? n : "!undef!";
    out += ' ';
  }

  // The nested renderer continues the same output, so error columns count from the start of the
  // whole text.
  void inner(const uint8_t* t, int from, int length, int offset) {
    Renderer r(errorAt_, column_);
    r.out = out;
    r.run(t + from, length, offset + from);
    out = r.out;
  }

  void one(const uint8_t* t, int p, int n, uint8_t prev, int offset) {
    const uint8_t b = t[p];
    switch (b) {
      case tok::kAnd: out += ", "; return;
      case tok::kOr: keywordText(0, tok::kOr, true); return;
      case tok::kNot: keywordText(0, tok::kNot, false); return;
      case tok::kLess: out += "<"; return;
      case tok::kLessEqual: out += "<="; return;
      case tok::kEqual: out += "="; return;
      case tok::kNotEqual: out += "<>"; return;
      case tok::kGreaterEqual: out += ">="; return;
      case tok::kGreater: out += ">"; return;
      case tok::kAssign: out += ":="; return;
      case tok::kRange: case tok::kContains: case tok::kLike: case tok::kSimilar: case tok::kIn: case tok::kMod:
      case tok::kDiv: case tok::kAll: case tok::kCentre: case tok::kLeft: case tok::kRight: case 73: case 74:
      case 75: case 76: case tok::kExecMacro:
        keywordText(0, b, true);
        return;
      case tok::kReal: {
        double v;
        std::memcpy(&v, t + p + 1, 8);
        out += generalNumber(v);
        return;
      }
      case tok::kString: out += quoted(std::string_view(reinterpret_cast<const char*>(t + p + 2), t[p + 1])); return;
      case tok::kWord: out += std::to_string(readWord(t + p + 1)); return;
      case tok::kByte: out += std::to_string(t[p + 1]); return;
      case tok::kTable: {
        std::string name = tableName(t[p + 1]);
        out += name.empty() ? "!undef!" : name;
        return;
      }
      case tok::kField: out += fieldText(t[p + 1], readWord(t + p + 2)); return;
      case tok::kFieldPath: {
        int hops = t[p + 1];
        std::string text = "$" + tableName(t[p + 2]);
        for (int i = 0; i <= hops; ++i) {
          const ColumnDesc* c = columnOf(t[p + 2 + 3 * i], readWord(t + p + 3 + 3 * i));
          text += "." + (c ? c->name : std::string("!undef!"));
        }
        out += text;
        return;
      }
      case tok::kVariable: case tok::kObjectVar: out += variableText(readWord(t + p + 1)); return;
      case tok::kArrayVar: out += variableText(readWord(t + p + 1)); return;
      case tok::kBracket:
        out += "[";
        if (prev == tok::kIn) {
          inner(t, p + 2, t[p + 1], offset);
          out += "]";
        }
        return;
      case tok::kPrint: case tok::kFields: case tok::kNLoop: {
        const char* name = englishName(0, b);
        out += name ? name : "!undef!";
        out += " (";
        if (b == tok::kNLoop)
          inner(t, p + 3, t[p + 2], offset);
        else
          inner(t, p + 2, t[p + 1], offset);
        out += ")";
        return;
      }
      case tok::kChoice: {
        out += "XVAL (";
        int start = p + 2 + t[p + 1];
        // Only the tokens are rendered: the offset table is skipped, and so is the closing 0.
        inner(t, start, p + n - 1 - start, offset);
        out += ")";
        return;
      }
      case tok::kSel: case tok::kLink: case tok::kExists: case tok::kLinkCount: case tok::kLinkSum: {
        const char* name = englishName(0, b);
        out += name ? name : "!undef!";
        out += " (";
        inner(t, p + 10, t[p + 9], offset);
        out += ")";
        return;
      }
      case tok::kProcedure: {
        int number = readWord(t + p + 1);
        // Only procedure 0, from the keyword, has a text; any other number renders as "!undef!".
        out += number == 0 ? "Default " : "!undef!";
        return;
      }
      case tok::kStar: {
        const char* name = starFunctionName(t[p + 1]);
        out += name ? name : "!undef!";
        return;
      }
      case tok::kSkip: case tok::kMarker: return;
      default: break;
    }
    if (b >= tok::kGroupFirst && b <= tok::kGroupLast) {
      keywordText(b, t[p + 1], false);
      return;
    }
    // Any other one-byte token below 128 is its own character.
    if (n == 1 && b < 128) {
      out += static_cast<char>(b);
      return;
    }
    out += "!undef!";
  }

  int errorAt_;
  int* column_;
};

}  // namespace

// The rendered text is cut to 255 characters.
std::string renderTokens(const uint8_t* tokens, int length, int errorAt, int* errorColumn) {
  Renderer r(errorAt, errorColumn);
  r.run(tokens, length, 0);
  if (r.out.size() > 255) r.out.resize(255);
  return r.out;
}

}  // namespace vln::expr
