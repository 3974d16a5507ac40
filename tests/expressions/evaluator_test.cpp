// The evaluator: expression texts with their values, conditions with their
// truth values, the errors with their numbers and messages, short-circuit
// evaluation, check mode, and token strings handed in by clients that are
// damaged or made up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "expressions/compiler.h"
#include "expressions/evaluator.h"
#include "expressions/variables.h"
#include "table/engine.h"
#include "common/errors.h"
#include "storage/datetime.h"
#include "support/vlntest.h"
#include "vlneng51.h"

using namespace vln;
using namespace vln::expr;

namespace {

// Carries one evaluation's result: the error number from whichever stage failed (0 when none), its
// argument text, and the value that was computed.
struct Outcome {
  int error = 0;
  std::string argument;
  Value value;
};

// Compiles and then runs one text with a fresh evaluator. A compile error ends the call before any
// evaluation, and its argument gets the prefix "compile: " so a failing assertion shows which
// stage refused the text.
Outcome evaluate(const std::string& text, EvalMode mode = kExecute) {
  // Called first so the built-in functions are registered before the compiler looks up names such
  // as Upper or Length.
  engine();
  Outcome o;
  CompileResult r = compileText(text, CompileOptions{});
  if (r.error != 0) {
    o.error = r.error;
    o.argument = "compile: " + r.argument;
    return o;
  }
  // Each call builds its own evaluator, so an error left over from an earlier case cannot affect
  // this one.
  Evaluator ev(Evaluator::Setup{});
  // sequence reports failure by returning false; only in that case are the number and argument
  // taken from error().
  if (!ev.sequence(r.tokens.data(), static_cast<int>(r.tokens.size()), mode, o.value)) {
    o.error = ev.error().number;
    o.argument = ev.error().argument;
  }
  return o;
}

// The condition counterpart of Outcome. Truth starts as kUndecided, so a text that fails to
// compile is reported as undecided.
struct Verdict {
  int error = 0;
  std::string argument;
  Truth truth = kUndecided;
};

// Compiles the text and asks the evaluator for a truth value in the given mode. The error number
// and argument are read after every call, not just on failure, so the tests can confirm that a
// decided condition left no error behind.
Verdict decide(const std::string& text, ConditionMode mode = kIsTrue) {
  engine();
  Verdict v;
  CompileResult r = compileText(text, CompileOptions{});
  if (r.error != 0) {
    v.error = r.error;
    return v;
  }
  Evaluator ev(Evaluator::Setup{});
  v.truth = ev.condition(r.tokens.data(), static_cast<int>(r.tokens.size()), mode);
  v.error = ev.error().number;
  v.argument = ev.error().argument;
  return v;
}

// The expected values show how the operators behave. Div truncates toward zero (-7 Div 2 gives
// -3). 7.5 Div 2 gives 4, which fits an operand rounded to 8 before dividing. A Choice index of 0
// or one past the end (9) selects the last part, and 1.4 selects the first.
TEST(Evaluator, NumberResults) {
  struct Case {
    const char* text;
    double value;
  };
  // "1.1.2000" is a day number (730486), so subtracting a plain date from a date with a time
  // leaves the time as a fraction of a day. 10:30 is 630, which is 10 * 60 + 30 minutes. Val of an
  // incomplete text returns 0 instead of an error.
  const Case cases[] = {
      {"1 + 2 * 3", 7},
      {"(1 + 2) * 3", 9},
      {"10 - 4 - 3", 3},
      {"-2 * 3", -6},
      {"+4", 4},
      {"7 Div 2", 3},
      {"7 Mod 2", 1},
      {"-7 Div 2", -3},
      {"7.5 Div 2", 4},
      {"2/3;2", 0.67},
      {"1/3;10", 0.3333333333},
      {"Length('abc') * 2", 6},
      {"L\xE4nge('\xE4\xF6\xFC')", 3},
      {"Round(2.345)", 2.3},
      {"Round(2.345, 2)", 2.35},
      {"Abs(-3.5)", 3.5},
      {"Int(-3.7)", -3},
      {"Day(24.12.2001)", 24},
      {"Month(24.12.2001)", 12},
      {"Jahr(24.12.2001)", 2001},
      {"1.1.2000", 730486},
      {"D'24.12.2001_10:30:00' - 24.12.2001", 0.4375},
      {"10:30", 630},
      {"Val('1 + 2')", 3},
      {"Val('1 +')", 0},
      {"Choice(2, 10, 20, 30)", 20},
      {"Choice(0, 10, 20, 30)", 30},
      {"XWert(9, 10, 20, 30)", 30},
      {"Choice(1.4, 10, 20)", 10},
      {"True + Ja + False", 2},
      {"1; 2; 3", 3},
  };
  // SCOPED_TRACE tags each failure with its expression text, because the loop body is the same for
  // every case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Outcome o = evaluate(c.text);
    ASSERT_EQ(0, o.error) << o.argument;
    ASSERT_TRUE(o.value.isNumber());
    // The tolerance 1e-9 is wide enough for 1/3 printed to ten places: 0.3333333333 differs from
    // the exact value by about 3e-11.
    EXPECT_NEAR(c.value, o.value.number, 1e-9);
  }
}

// Substrings count from 1 as [start, length]: 'Hallo'[2, 3] is "all". A start beyond the end
// returns an empty string, and start 0 behaves like 1. A negative count in LeftStr also returns an
// empty string.
TEST(Evaluator, StringResults) {
  struct Case {
    const char* text;
    const char* value;
  };
  // Str(1234567, 1, 0, '.') shows that a width smaller than the number does not cut digits. The
  // fourth argument groups thousands, and in the first Str case the fifth argument fills the width
  // of 8 from the left with '*'.
  const Case cases[] = {
      {"'ab' + 'c'", "abc"},
      {"\"it's\" + ' ok'", "it's ok"},
      {"'Hallo'[2, 3]", "all"},
      {"'Hallo'[2]", "a"},
      {"'Hallo'[9]", ""},
      {"'Hallo'[0, 2]", "Ha"},
      {"LeftStr('abc', 5)", "abc"},
      {"RightStr('abcdef', 2)", "ef"},
      {"Links('abc', 2) + Rechts('abc', 2)", "abbc"},
      {"LeftStr('abc', -1)", ""},
      {"Upper('m\xFCller')", "M\xDCLLER"},
      {"Lower('M\xDCLLER')", "m\xFCller"},
      {"Soundex('Robert')", "R163"},
      {"Soundex('Pfister')", "P123"},
      {"DateStr(24.12.2001)", "24.12.2001"},
      {"DateStr(1.1.2000 + 31)", "01.02.2000"},
      {"TimeStr(10:30)", "10:30"},
      {"ValStr('1 + 2')", "3"},
      {"ValStr(\"'a' + 'b'\")", "ab"},
      {"ValStr('1 +')", ""},
      {"Str(3.14159, 8, 2, '', '*', '.')", "****3.14"},
      {"Str(1234567, 1, 0, '.')", "1.234.567"},
      {"Choice(2, 'a', 'b', 'c')", "b"},
      {"Choice(0, 'a', 'b', 'c')", "c"},
      {"^M + ^J", "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Outcome o = evaluate(c.text);
    ASSERT_EQ(0, o.error) << o.argument;
    ASSERT_TRUE(o.value.isString());
    EXPECT_EQ(c.value, o.value.text.str());
  }
  // Strings are at most 255 characters: concatenation stops there.
  Outcome o = evaluate("Str(1, 80, 0, '', 'a') + Str(2, 80, 0, '', 'b') + Str(3, 80, 0, '', 'c') + Str(4, 80)");
  ASSERT_EQ(0, o.error);
  EXPECT_EQ(255, o.value.text.size());
}

// The argument of an error names the operand types in the order they appear. A colon separates the
// two sides of a binary operator, while "->" marks an argument handed to a function.
TEST(Evaluator, Errors) {
  struct Case {
    const char* text;
    int errorNo;
    const char* message;
  };
  const Case cases[] = {
      {"'ab' - 'c'", 44, "Type mismatch: STRING:STRING"},
      {"'ab' + 1", 44, "Type mismatch: STRING:REAL"},
      {"2 * 'a'", 44, "Type mismatch: REAL:STRING"},
      {"-'a'", 42, "Operator not allowed for operand"},
      {"1/0", 43, "Real overflow"},
      {"1 Mod 0", 43, "Real overflow"},
      {"1 Div 0.4", 43, "Real overflow"},
      {"1 +", 41, "Expression not complete"},
      {"(1 + 2", 0, nullptr},  // a compile error, see the compiler's tests
      {"Upper(1)", 44, "Type mismatch: REAL->STRING"},
      {"Upper('a', 'b')", 56, "\")\" expected"},
      {"LeftStr('a')", 56, "\",\" expected"},
      {"Sin(1)", 50, "Unknown identifier: Sin"},
      {"'abc'[1", 56, "\"]\" expected"},
      {"1 2", 56, "\";\" expected"},
      {"Choice('x', 1, 2)", 44, "Type mismatch: STRING:REAL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Outcome o = evaluate(c.text);
    // A null message marks a case that already fails in the compiler. The only check is that some
    // error was reported.
    if (!c.message) {
      EXPECT_NE(0, o.error);
      continue;
    }
    EXPECT_EQ(c.errorNo, o.error) << o.argument;
    // recordError builds the stored message from the number and the argument, and lastErrorMessage
    // returns that text for comparison.
    recordError(o.error, o.argument);
    EXPECT_EQ(c.message, lastErrorMessage());
  }
}

// In check mode, arithmetic faults yield 0 so that the rest of the expression can still be
// checked. The result 5 is 0 + 5.
TEST(Evaluator, CheckModeComputesWithoutFailingOnArithmetic) {
  // Division by zero gives 0 in check mode and error 43 when executing.
  Outcome check = evaluate("1/0 + 5", kCheck);
  EXPECT_EQ(0, check.error);
  EXPECT_EQ(5, check.value.number);
  EXPECT_EQ(43, evaluate("1/0 + 5", kExecute).error);
  // Type errors are found in both modes.
  EXPECT_EQ(44, evaluate("'a' + 1", kCheck).error);
  // Overflow to infinity is an error too, never a value.
  std::vector<uint8_t> big = {tok::kReal, 0, 0, 0, 0, 0, 0, 0, 0, tok::kTimes, tok::kByte, 10};
  // 1e308 * 10 is larger than the largest double, about 1.8e308, so the product would be infinity.
  // The test expects error 43 instead of that value.
  const double huge = 1e308;
  std::memcpy(&big[1], &huge, 8);
  Evaluator ev(Evaluator::Setup{});
  Value v;
  EXPECT_FALSE(ev.sequence(big.data(), static_cast<int>(big.size()), kExecute, v));
  EXPECT_EQ(43, ev.error().number);
}

// Substring search with | or Has distinguishes case, so 'EIE' is not found in 'Meier', but =
// ignores case. In like patterns, * matches any run of characters and ? matches one character, and
// an empty pattern matches everything. In a list after in, 'Me' matches 'Meier' as a prefix. A
// string or number used alone is true when it is non-empty or non-zero.
TEST(Evaluator, Conditions) {
  struct Case {
    const char* text;
    Truth truth;
  };
  const Case cases[] = {
      {"'Meier' | 'eie'", kTrue},
      {"'Meier' Has 'EIE'", kFalse},
      {"'Meier' wie 'me*'", kTrue},
      {"'Meier' Like 'M?ier'", kTrue},
      {"'Meier' ? 'M?er'", kFalse},
      {"'Meier' wie ''", kTrue},
      {"'Meier' wie '*r'", kTrue},
      {"'Meier' wie '*x*'", kFalse},
      {"'Meier' similar 'Mayr'", kTrue},
      {"'Meier' \xC4hnlich 'Schulz'", kFalse},
      {"'abc' < 'abd'", kTrue},
      {"'ABC' = 'abc'", kTrue},  // the collation does not count case
      {"'M\xFCller' > 'Muller'", kTrue},
      {"5 von 1 bis 5", kTrue},
      {"6 von 1 bis 5", kFalse},
      {"'b' von 'a' bis 'c'", kTrue},
      {"3 in [1, 2, 3]", kTrue},
      {"4 in [1, 2, 3]", kFalse},
      {"'Meier' in ['x', 'M*']", kTrue},
      {"'Meier' in ['Me']", kTrue},
      {"'Meier' in ['Mu', 'x']", kFalse},
      {"1 = 1, 2 = 3", kFalse},
      {"1 = 1 und 2 = 2", kTrue},
      {"1 = 2 \\ 2 = 2", kTrue},
      {"1 = 2 oder 2 = 3", kFalse},
      {"Not 1 = 2", kTrue},
      {"Nicht (1 = 1 , 2 = 2)", kFalse},
      {"~(1 = 2) , (2 = 2 \\ 1 = 2)", kTrue},
      {"(1 + 2) > 2", kTrue},
      {"(1 + 2) * 2 = 6", kTrue},
      {"((1 = 1))", kTrue},
      {"'abc'", kTrue},
      {"''", kFalse},
      {"7", kTrue},
      {"0", kFalse},
      {"Length('ab') = 2 & Upper('a') = 'A'", kTrue},
  };
  // Each case must decide with no error. A stray error number would show up in ASSERT_EQ together
  // with its argument.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Verdict v = decide(c.text);
    ASSERT_EQ(0, v.error) << v.argument;
    EXPECT_EQ(c.truth, v.truth);
  }
}

// Every failing condition must leave the truth value kUndecided, never a guess of true or false.
// The argument lists the operand types, or a single character for a syntax fault.
TEST(Evaluator, ConditionErrors) {
  struct Case {
    const char* text;
    int errorNo;
    const char* argument;
  };
  const Case cases[] = {
      {"5 von 'a' bis 'c'", 44, "REAL:STRING:STRING"},
      {"5 von 1", 48, ""},
      {"1 = 'a'", 44, "REAL:STRING"},
      {"1 | 2", 49, ""},
      {"1 wie 2", 49, ""},
      {"'a' in [1]", 44, "STRING:REAL"},
      {"1 in 2", 56, "["},
      {"(1 = 1", 0, nullptr},
      {"1 = 1 2", 45, "C"},  // the token 67 is the character C
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Verdict v = decide(c.text);
    if (!c.argument) {
      EXPECT_NE(0, v.error);
      continue;
    }
    EXPECT_EQ(c.errorNo, v.error);
    EXPECT_EQ(c.argument, v.argument);
    EXPECT_EQ(kUndecided, v.truth);
  }
}

// Each condition puts a failing division on the side that the left operand makes irrelevant. It
// turns into error 43 only when the left side cannot decide the result.
TEST(Evaluator, ShortCircuitSkipsWhatCannotMatter) {
  // The right operand would fail (division by zero); it is not evaluated
  // when the left operand decides.
  EXPECT_EQ(kFalse, decide("1 = 2 , 1/0 = 0").truth);
  EXPECT_EQ(0, decide("1 = 2 , 1/0 = 0").error);
  EXPECT_EQ(kTrue, decide("1 = 1 \\ 1/0 = 0").truth);
  // The outer OR is already true on its left side, so everything to its right is skipped,
  // including the nested parentheses and the AND that follows them.
  EXPECT_EQ(0, decide("1 = 1 \\ (1/0 = 0 , 1/0 = 0) , 1/0 = 1").error);
  EXPECT_EQ(43, decide("1 = 1 , 1/0 = 0").error);
  EXPECT_EQ(43, decide("1 = 2 \\ 1/0 = 0").error);
  // Check-and-range mode reads everything (and 1/0 is no error there).
  EXPECT_EQ(0, decide("1 = 2 , 'a' = 'b'", kCheckRange).error);
  EXPECT_EQ(44, decide("1 = 2 , 'a' = 1", kCheckRange).error);
}

// Token strings come from clients: whatever the bytes, evaluation ends in a
// value or an error, reads nothing outside the string and changes nothing in it.
TEST(Evaluator, ClientTokenStringsAreUntrusted) {
  // Registers the built-in functions before any byte string is run, so that case results depend
  // only on the bytes.
  engine();
  struct Case {
    const char* what;
    std::vector<uint8_t> tokens;
    int errorNo;
  };
  const Case cases[] = {
      {"real cut short", {64, 0, 0, 0}, 41},
      {"string longer than the token string", {65, 200, 'a'}, 41},
      {"field of a table that is not open", {185, 61, 1, 0}, 58},
      {"field cut short", {185, 1}, 41},
      {"variable that does not exist", {255, 0xFF, 0x01}, 50},
      {"array element beyond the store", {251, 0x00, 0x7F, 1, 91, 67, 1, 93}, 51},
      {"choice with offsets out of range", {213, 3, 0, 50, 60, 67, 1, 44, 67, 2, 44, 67, 3, 0}, 45},
      {"choice without its end", {213, 2, 0, 3, 67, 1, 44, 67, 2}, 45},
      {"nloop cut short", {215, 250, 40, 255}, 45},
      {"linked set longer than the string", {216, 0, 0, 0, 0, 0, 0, 0, 0, 99, 67}, 41},
      {"path with more hops than bytes", {254, 9, 1, 1, 0}, 41},
      {"function group without code", {201}, 41},
      {"unknown token", {137}, 45},
      {"empty factor", {43}, 41},
      {"procedure call without program", {226, 1, 0}, 50},
      {"host command", {230, 1, 0}, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This copy is compared after both the value run and the condition run, which proves that
    // neither pass writes into the client's bytes.
    const std::vector<uint8_t> before = c.tokens;
    Evaluator ev(Evaluator::Setup{});
    Value v;
    EXPECT_FALSE(ev.sequence(c.tokens.data(), static_cast<int>(c.tokens.size()), kExecute, v));
    EXPECT_EQ(c.errorNo, ev.error().number);
    // A second evaluator runs the same bytes as a condition. That path must also refuse the string
    // and return kUndecided.
    Evaluator ev2(Evaluator::Setup{});
    EXPECT_EQ(kUndecided, ev2.condition(c.tokens.data(), static_cast<int>(c.tokens.size()), kIsTrue));
    EXPECT_EQ(before, c.tokens);
    // Rendering the damaged string for the message must also stay inside its bytes.
    ev.recordError();  // renders the damaged string
  }
  // Made-up strings: no crash, no read outside (the sanitizers watch), the
  // bytes unchanged.
  std::mt19937 rng(22);
  // The fixed seed 22 makes every run produce the same 20000 strings, each 0 to 23 bytes long, so
  // any failure can be repeated.
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> t(rng() % 24);
    // In one byte of four the value is 40 + 32k + j with k and j from 0 to 7. The largest, 271,
    // wraps to 15 under the cast. The other bytes are arbitrary.
    for (uint8_t& b : t) b = static_cast<uint8_t>(rng() % 4 == 0 ? (rng() % 8) * 32 + rng() % 8 + 40 : rng());
    const std::vector<uint8_t> before = t;
    Evaluator ev(Evaluator::Setup{});
    Value v;
    ev.sequence(t.data(), static_cast<int>(t.size()), kExecute, v);
    Evaluator ev2(Evaluator::Setup{});
    ev2.condition(t.data(), static_cast<int>(t.size()), kCheckRange);
    ASSERT_EQ(before, t);
  }
}

// Redefining f as f + 1 makes the formula name itself. The evaluator is expected to stop the
// nesting with error 60 instead of recursing without end.
TEST(Evaluator, FormulasAreNestedOnlySoDeep) {
  VariableStore& store = variables();
  store.reset();
  // A formula that names itself (through a second definition) is stopped,
  // not run until the stack ends.
  ASSERT_EQ(0, compileText("{f = 1}", {}).error);
  ASSERT_EQ(0, compileText("{f = f + 1}", {}).error);
  Outcome o = evaluate("f");
  EXPECT_EQ(60, o.error);
  store.reset();
}

// After a reset, Page + Line + ToMargin + Error sums to -2. Setting the page to 4 and then
// incrementing it gives 5. $today must match the text returned by VlnGetDate.
TEST(Evaluator, SystemVariables) {
  variables().reset();
  // The keyword Today comes before the variable of that name; $ reads the variable.
  EXPECT_TRUE(evaluate("today").value.isNumber());
  Outcome o = evaluate("$today");
  ASSERT_EQ(0, o.error) << o.argument;
  // The buffer is zeroed and VlnGetDate is given 15 of its 16 bytes, so the result stays
  // terminated.
  char date[16] = {0};
  VlnGetDate(date, 15);
  EXPECT_EQ(date, o.value.text.str());
  o = evaluate("Page + Line + ToMargin + Error");
  ASSERT_EQ(0, o.error);
  EXPECT_EQ(-2, o.value.number);
  VlnVarsSetPageNo(4);
  VlnVarsIncPageNo();
  EXPECT_EQ(5, evaluate("Page").value.number);
  EXPECT_EQ(5, evaluate("Length($now)").value.number);
}

// The return codes of the exports: -71 for a name already defined, -25 for a bad name or a type
// letter other than R or S, -44 for a value of the wrong type, -125 for a system variable, and -1
// for an unknown name.
TEST(EvaluatorInterface, VariablesThroughTheExports) {
  variables().reset();
  EXPECT_EQ(0, VlnDefineNewVar("total", 'R'));
  EXPECT_EQ(0, VlnDefineNewVar("title", 'S'));
  EXPECT_EQ(-71, VlnDefineNewVar("total", 'R'));
  EXPECT_EQ(-25, VlnDefineNewVar("1x", 'R'));
  EXPECT_EQ(-25, VlnDefineNewVar("y", 'Q'));
  EXPECT_EQ(0, VlnSetVar("total", "6 * 7"));
  EXPECT_EQ(0, VlnSetVar("title", "'The ' + 'End'"));
  EXPECT_EQ(42, evaluate("total").value.number);
  EXPECT_EQ("The End", evaluate("title").value.text.str());
  // A string does not go into a real variable, which keeps its value.
  EXPECT_EQ(-44, VlnSetVar("total", "'x'"));
  EXPECT_EQ(42, evaluate("total").value.number);
  EXPECT_EQ(-125, VlnSetVar("today", "'x'"));
  EXPECT_EQ(-1, VlnSetVar("nobody", "1"));
  // Scopes.
  VlnStartVarSection();
  EXPECT_EQ(0, VlnDefineNewVar("x", 'R'));
  EXPECT_EQ(0, VlnSetVar("x", "1"));
  EXPECT_EQ(-1, VlnSetVar("total", "1"));  // the outer scope is set aside
  VlnEndVarSection();
  EXPECT_EQ(-1, VlnSetVar("x", "1"));
  EXPECT_EQ(42, evaluate("total").value.number);
  variables().reset();
}

TEST(EvaluatorInterface, TokenizeAndSolve) {
  // EngineReset restores the engine state when the test ends, because the exports change global
  // state.
  vln::test::EngineReset reset;
  uint8_t tokens[256];
  char out[64];
  ASSERT_EQ(0, VlnTokenize(0, tokens, sizeof tokens, "1 + 2; 'x' + 'y'"));
  // With several parts separated by ;, the result is the value of the last part. The final
  // argument sets the number of decimals, which is 2 here and 3 in VlnExecMacro below.
  EXPECT_EQ(0, VlnSolve(0, out, tokens, 63, 2));
  EXPECT_STREQ("xy", out);
  ASSERT_EQ(0, VlnTokenize(0, tokens, sizeof tokens, "2/3"));
  EXPECT_EQ(0, VlnSolve(0, out, tokens, 63, 2));
  EXPECT_STREQ("0,67", out);  // the decimal separator in force
  EXPECT_EQ(0, VlnExecMacro(0, out, tokens, 63, 3));
  EXPECT_STREQ("0,667", out);
  // A token buffer too small for the token string is refused, not filled with a part.
  EXPECT_EQ(-7, VlnTokenize(0, tokens, 3, "1 + 2"));
  EXPECT_EQ(0, tokens[0]);
  // Compile errors give their position; check errors -7 with the message.
  EXPECT_EQ(5, VlnTokenize(0, tokens, sizeof tokens, "1 + \xA7"));
  EXPECT_EQ(-7, VlnTokenize(0, tokens, sizeof tokens, "1 + 'a'"));
  char message[256];
  EXPECT_EQ(-44, VlnGetLastError(message, 255));
  EXPECT_STREQ("Type mismatch: REAL:STRING", message);
  EXPECT_EQ(-44, VlnTokenizeSelection(0, tokens, sizeof tokens, "1 = 'a'"));
  EXPECT_EQ(0, VlnTokenizeSelection(0, tokens, sizeof tokens, "1 = 1 , 'a' wie 'b*'"));
  // For a failed condition VlnEvalSelection returns the level at which it failed, 1 here, and it
  // returns 0 when the condition holds.
  EXPECT_EQ(1, VlnEvalSelection(0, tokens));  // 'a' is no b*: false, at level 1
  ASSERT_EQ(0, VlnTokenizeSelection(0, tokens, sizeof tokens, "1 = 1 , 'a' wie 'A*'"));
  EXPECT_EQ(0, VlnEvalSelection(0, tokens));
  // The evaluator writes nothing into the caller's token string.
  uint8_t copy[256];
  ASSERT_EQ(0, VlnTokenizeSelection(0, tokens, sizeof tokens, "1 = 2 , 'a' = 'a' \\ 2 = 2"));
  std::memcpy(copy, tokens, sizeof tokens);
  EXPECT_EQ(0, VlnEvalSelection(0, tokens));
  EXPECT_EQ(0, VlnEvalSelection(0, tokens));
  EXPECT_EQ(0, std::memcmp(copy, tokens, sizeof tokens));
  // Expression errors in VlnSolve: -7 and the message; VlnExecMacro: the negated number.
  ASSERT_EQ(0, VlnTokenize(0, tokens, sizeof tokens, "1/0"));
  EXPECT_EQ(-7, VlnSolve(0, out, tokens, 63, 0));
  EXPECT_EQ(-43, VlnExecMacro(0, out, tokens, 63, 0));
  // Handle 0 is accepted throughout, while handle 33 is refused with -101 by both VlnSolve and
  // VlnEvalSelection.
  EXPECT_EQ(-101, VlnSolve(33, out, tokens, 63, 0));
  EXPECT_EQ(-101, VlnEvalSelection(33, tokens));
}

// The text is 6 + 294 = 300 characters long. Every entry point refuses it whole, with the tokens
// emptied and error -60. The position echo holds the first 255 characters of the text.
TEST(EvaluatorInterface, LongTextsAreRefusedNotCut) {
  vln::test::EngineReset reset;
  // 'Qty > 1000...' of 300 characters must not become 'Qty > 10'.
  std::string text = "1 > 10" + std::string(294, '0');
  uint8_t tokens[256] = {0};
  EXPECT_EQ(256, VlnTokenize(0, tokens, sizeof tokens, text.c_str()));
  EXPECT_EQ(0, tokens[0]);
  char message[256];
  EXPECT_EQ(-60, VlnGetLastError(message, 255));
  EXPECT_STREQ("Expression too complex", message);
  EXPECT_EQ(256, VlnTokenizeSelection(0, tokens, sizeof tokens, text.c_str()));
  EXPECT_EQ(256, VlnCheckExpression(0, text.c_str()));
  EXPECT_EQ(-60, VlnCheckFormat(text.c_str()));
  char echo[300];
  EXPECT_EQ(254, VlnGetLastErrorPos(echo, 299));
  EXPECT_EQ(255u, std::strlen(echo));
  // 255 characters are fine.
  EXPECT_EQ(0, VlnCheckExpression(0, ("1 + 1" + std::string(250, ' ')).c_str()));
}

// A format is a list of outputs with optional :width:decimals, a trailing F, or L_Form/C_Form
// prefixes. A single number or a bare expression that is not a plain output gives -45, and a
// string used as a width gives -55.
TEST(EvaluatorInterface, CheckFormat) {
  vln::test::EngineReset reset;
  variables().reset();
  VlnDefineNewVar("w", 'R');
  const std::pair<const char*, int> cases[] = {
      {"'Name:':10 (1 + 2):8:2 w", 0},
      {"'a', 'b':w:2, (Upper('x')):5F", 0},
      {"C_Form 10 'x' L_Form 5 'y'", 0},
      {"1", -45},
      {"'a':'b'", -55},
      {"(1 + 'a')", -44},
      {"'a' + 'b'", -45},
  };
  for (const auto& [text, result] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(result, VlnCheckFormat(text));
  }
  variables().reset();
}

}  // namespace
