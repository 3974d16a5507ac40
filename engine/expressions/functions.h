// The dispatch of the built-in functions (token groups 200..209): a table of
// implementations by group and code.  The evaluator finds a function here
// when it meets its group and code bytes; a function that is not registered
// answers error 50 ("Unknown identifier") with its name.  Registering more
// functions touches neither the compiler nor the evaluator.
//
// A function reads its own arguments through Call, in order: each reader
// consumes one argument (a sum, Part of the language's grammar) together
// with the comma before it and checks its type (error 44 with "given->
// expected").  The evaluator has read the opening parenthesis when there is
// one and checks the closing one after the function returns.
#pragma once

#include <cstdint>
#include <string_view>

#include "expressions/value.h"

namespace vln::expr {

class Evaluator;

class Call {
 public:
  Call(Evaluator& ev, bool parenthesised) : ev_(ev), parens_(parenthesised) {}

  // True when another argument follows.
  bool hasArgument();
  bool any(Value& v);
  bool number(double& v);
  bool string(Value& v);
  // A number argument rounded to a 32-bit integer.
  bool integer(int32_t& v);
  // Optional trailing arguments: keep `v` when none follows.
  bool optionalNumber(double& v);
  bool optionalString(Value& v);
  // The field token itself (a reference, not its value): relation and
  // interface column number.
  bool field(int* table, int* column);
  // A variable token; its number in the store.
  bool variable(int* number);

  // Execute mode (check mode otherwise: no file, device, table or host is
  // touched and the function returns 0 or the empty string of its type).
  bool executing() const;
  // Execute mode with actions allowed (writing, deleting, running): the
  // caller's switch.  Reading callers (conditions, Val, filters from outside
  // input) leave it off.
  bool sideEffects() const;
  int currentTable() const;
  // Records an evaluation error; returns false.
  bool fail(int errorNo, std::string_view argument = {});
  // Functions with actions call this first: false (error 34 recorded) when
  // actions are not allowed in this evaluation.
  bool requireSideEffects(std::string_view name);

  Evaluator& evaluator() { return ev_; }
  bool parenthesised() const { return parens_; }
  int arguments() const { return count_; }

 private:
  bool next();
  bool typed(Value& v, uint16_t expected);

  Evaluator& ev_;
  bool parens_;
  int count_ = 0;
};

using BuiltinFunction = bool (*)(Call& call, Value& result);

void registerFunction(uint8_t group, uint8_t code, BuiltinFunction fn);
BuiltinFunction findFunction(uint8_t group, uint8_t code);

// Registers the functions this layer implements itself.
void registerBaseFunctions();

}  // namespace vln::expr
