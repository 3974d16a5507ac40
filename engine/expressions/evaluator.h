// The evaluator: interprets token strings directly, by recursive descent
// over their bytes, against the current records of the open tables and the
// variable store.
//
// Token strings may come from clients: every read is bounds-checked and a
// malformed string ends in an error, never in a read outside it.  The
// evaluator never writes into a token string; short-circuit evaluation
// skips the operand that cannot change the result by walking its tokens.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "expressions/tokens.h"
#include "expressions/value.h"

namespace vln {
class TCursor;
}

namespace vln::expr {

class Call;

enum EvalMode : uint8_t { kCheck = 0, kExecute = 3 };
// Condition modes: 0 check-and-range, 1 evaluates nothing, 2 evaluates (the
// caller asks "not false"), 3 evaluates (the caller asks "true").
enum ConditionMode : uint8_t { kCheckRange = 0, kNothing = 1, kNotFalse = 2, kIsTrue = 3 };
enum Truth : uint8_t { kTrue = 0, kFalse = 1, kUndecided = 2 };

// What check-and-range mode learns about the key of the current index.
struct KeyBound {
  bool set = false;
  Value value;
};
struct KeyRange {
  int score = 0;
  bool prefix[2] = {false, false};  // the bounds come from a pattern's fixed prefix
  KeyBound lower[2], upper[2];      // first and second key column
};

struct EvalError {
  int number = 0;
  std::string argument;
  std::vector<uint8_t> tokens;  // the token string it arose in
  int offset = -1;              // offset of the token there
};

// Whether a column of that type takes the value (dates and date-times only
// numbers, memos strings and memo references, blobs blob references).
bool fieldTakes(uint8_t fieldType, const Value& v);
// Stores a value into column `column` of relation h in `record`, converted
// to the column's type: 0, or the engine error number with the message
// argument in *argument.
int storeField(int h, int column, uint8_t* record, const Value& v, std::string* argument);

// The collation flags of string comparisons (collate::Flags), process-wide.
unsigned comparisonFlags();
void setComparisonFlags(unsigned flags);

class Evaluator {
 public:
  struct Setup {
    int currentTable = 0;    // relation of unqualified reads (Alles, levels, key ranges)
    bool sideEffects = false;  // actions allowed in execute mode
    // Reads and writes of this table's current record go to `record`
    // instead of the table's working record.
    int recordTable = 0;
    uint8_t* record = nullptr;
    // The cursor whose record `record` is: before linked tables are
    // positioned from its table, it hands its state to its relation.
    TCursor* cursor = nullptr;
    // Check-and-range mode: the columns of the current index (first two
    // narrow the range; all of them count as key columns).
    std::array<int, 10> keyColumns{};
    int keyCount = 0;
    void setKeyColumns(std::initializer_list<int> columns) {
      keyCount = 0;
      for (int c : columns)
        if (keyCount < static_cast<int>(keyColumns.size())) keyColumns[static_cast<size_t>(keyCount++)] = c;
    }
  };

  explicit Evaluator(const Setup& setup);
  ~Evaluator();
  Evaluator(const Evaluator&) = delete;
  Evaluator& operator=(const Evaluator&) = delete;

  // Evaluates one expression starting at *pos and leaves *pos after it.
  // Returns false after an error (error()).
  bool expression(const uint8_t* tokens, int length, int* pos, EvalMode mode, Value& out);
  // Evaluates a whole condition; the token string must be used up.
  Truth condition(const uint8_t* tokens, int length, ConditionMode mode);
  // Evaluates every expression of a sequence separated by ";" and leaves
  // the value of the last.
  bool sequence(const uint8_t* tokens, int length, EvalMode mode, Value& last);

  // The highest level among the tables whose records were read.
  int level() const;
  const EvalError& error() const { return err_; }
  bool failed() const { return err_.number != 0; }
  const KeyRange& range() const { return range_; }

  // Records the error as the last error and in the expression error record
  // (rendered text, position).
  void recordError() const;

  // ---- for built-in functions ---------------------------------------------------
  bool executing() const { return mode_ == kExecute; }
  bool sideEffects() const { return mode_ == kExecute && setup_.sideEffects; }
  int currentTable() const { return setup_.currentTable; }
  bool fail(int errorNo, std::string_view argument = {});
  uint8_t peek() const { return pos_ < len_ ? t_[pos_] : 0; }
  bool atEnd() const { return pos_ >= len_; }
  void advance(int n) { pos_ += n; }
  // The token at the current position, as bytes (bounds-checked).
  const uint8_t* here() const { return t_ + pos_; }
  int remaining() const { return len_ - pos_; }
  bool sum(Value& v);
  // Compiles a text with the current table and evaluates it in the current
  // mode (Val, ValStr).
  bool evaluateText(std::string_view text, Value& out);
  // Reads a field of the current record of relation h.
  bool readField(int h, int column, Value& v, bool* isNull = nullptr);

  // Updates the accumulators whose tables are all positioned (within `only`
  // when it is not 0): the aggregate functions' running values.
  void updateAccumulators(TableSet only);

 private:
  friend class Call;

  // ---- grammar of conditions ----
  Truth disjunction();
  Truth conjunction();
  Truth negation();
  Truth comparison();
  bool fastComparison(Truth* result);
  Truth compareValues(uint8_t op, const Value& a, const Value& b);
  Truth rangeTest(const Value& v, const Value& low, const Value& high);
  Truth listTest(const Value& left);
  Truth allFieldsTest(const Value& left);
  Truth memoWords(uint8_t op, const Value& memo, const Value& text);
  Truth bareTruth(const Value& v, int start);
  void collectRange(int start, int fieldEnd, uint8_t op, const Value& right, const Value* high);

  // ---- grammar of expressions ----
  bool term(Value& v);
  bool factor(Value& v);
  bool postfix(Value& v);
  bool assignField(int h, int column, Value& v);
  bool assignVariable(int number, Value& v);
  bool readVariable(int number, Value& v);
  bool arrayElement(Value& v);
  bool fieldPath(Value& v);
  bool builtin(uint8_t group, uint8_t code, Value& v);
  bool choice(Value& v);
  bool nloop(Value& v);
  bool linkedSet(uint8_t form, Value& v);
  struct Frame {
    const uint8_t* t = nullptr;
    int len = 0;
    int pos = 0;
  };
  // Switches to a nested token string (a formula, a list, an argument
  // compiled apart); false (error 60) when nesting goes too deep.
  bool enter(const uint8_t* tokens, int length, Frame* saved);
  void leave(const Frame& saved);
  bool languageToken(uint8_t token, Value& v);
  // Before linked tables follow the current table's record (and before the
  // language runs anything): the cursor's record becomes its relation's.
  void handOverCursor();
  bool storeValue(int h, int column, const Value& v);

  bool isKeyColumn(int column) const {
    for (int i = 0; i < setup_.keyCount; ++i)
      if (setup_.keyColumns[static_cast<size_t>(i)] == column) return true;
    return false;
  }

  // ---- walking ----
  int skipOperand(bool stopAtAnd);
  int matchingClose(int open);

  Setup setup_;
  const uint8_t* t_ = nullptr;
  int len_ = 0;
  int pos_ = 0;
  int at_ = 0;  // start of the token being evaluated, for error positions
  EvalMode mode_ = kCheck;
  ConditionMode condMode_ = kIsTrue;
  TableSet read_ = 0;  // tables whose records were read
  int nestingAtStart_ = 0;
  int depth_ = 0;      // nested token strings being evaluated
  int nesting_ = 0;    // NOT and parentheses passed in the condition
  bool rangeOpen_ = true;
  bool keyOnly_ = true;  // check-and-range: the comparison read key columns only
  bool equalOnFirst_ = false;
  KeyRange range_;
  EvalError err_;
};

}  // namespace vln::expr
