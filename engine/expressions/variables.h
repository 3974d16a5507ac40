// The variable store that expressions and programs read and write: up to 512
// entries numbered from 1, the first eight being the system variables.
// Formula variables hold a token string that is evaluated whenever they are
// read; accumulators hold the running results of the aggregates Sum, Max,
// Min, Count, Avg, ZSum and ZCount.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "expressions/tokens.h"
#include "expressions/value.h"

namespace vln::expr {

constexpr int kMaxVariables = 512;
constexpr int kSystemVariables = 8;
constexpr int kMaxDimensions = 10;

// Numbers of the system variables.
enum SystemVariable : int {
  svError = 1,
  svToday = 2,
  svNow = 3,
  svLine = 4,
  svPage = 5,
  svPath = 6,
  svToMargin = 7,
  svSysBrowser = 8,
};

enum VariableType : uint16_t {
  varString = 1,
  varReal = 3,
  varFormula = 11,
  varInteger = 16,
  varObject = 32,
  varBits = 33,
  varMarks = 34,
};

enum VariableFlags : uint8_t { vfHidden = 1, vfConstant = 2, vfArray = 4 };

struct Variable {
  std::string name;   // accumulators: code byte, level byte and the compiled argument
  uint8_t level = 0;  // owning procedure level
  uint16_t type = varReal;

  // Scalars.
  std::string text;
  double number = 0;

  // Formula variables and accumulators.
  std::vector<uint8_t> tokens;  // the token string without its length byte
  TableSet tables = 0;
  bool accumulator = false;
  uint8_t aggregate = 0;        // token code 240..246
  uint8_t aggregateLevel = 0;
  bool hasValue = false;
  double total = 0;
  double count = 0;

  // Arrays: each dimension has bound + 1 elements, counted from 0.
  std::vector<int32_t> bounds;
  std::vector<double> numbers;       // real arrays
  std::vector<std::string> texts;    // string arrays
  std::vector<uint8_t> bits;         // bit arrays

  bool isArray() const { return !bounds.empty() || type == varBits; }
  size_t elementCount() const;
};

class VariableStore {
 public:
  VariableStore();

  // Frees every variable but the system variables, which are made anew.
  void reset();
  // Creates a variable; its number, or 0 when the store is full (error 53
  // recorded by the caller).
  int create(std::string_view name, uint16_t type, uint8_t level = 0, uint8_t flags = 0);
  // Newest first, skipping hidden entries; 0 when absent.
  int find(std::string_view name) const;
  // The variable of a number as tokens carry it (bit 15: local to the
  // procedure being run); nullptr for a number that names no variable.
  Variable* get(int number);
  uint8_t flags(int number) const;
  int count() const { return static_cast<int>(entries_.size()) - 1; }

  // Finds or creates the accumulator of an aggregate over `tokens`.
  int accumulator(uint8_t code, uint8_t level, const std::vector<uint8_t>& tokens, TableSet tables);
  // Visits every accumulator.
  template <class F>
  void forEachAccumulator(F&& f) {
    for (size_t i = 1; i < entries_.size(); ++i)
      if (entries_[i].var && entries_[i].var->accumulator) f(*entries_[i].var);
  }

  // Nested scopes: the store above the system variables is set aside and
  // restored.
  void startSection();
  bool endSection();

  // Creates an array variable with the given bounds (element type real,
  // string or bits); 0 when the store is full or the size is out of reach.
  int createArray(std::string_view name, uint16_t elementType, const std::vector<int32_t>& bounds);

 private:
  struct Entry {
    std::unique_ptr<Variable> var;
    uint8_t flags = 0;
  };
  void makeSystemVariables();
  std::vector<Entry> entries_;  // [0] unused
  int base_ = 0;                // local base
  std::vector<std::vector<Entry>> sections_;
};

VariableStore& variables();

// The element index of `indices` in an array (row-major over bound + 1
// elements per dimension); -1 when out of range (error 81).
long arrayOffset(const Variable& v, const int32_t* indices, int n);

}  // namespace vln::expr
