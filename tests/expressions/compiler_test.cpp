// The scanner and compiler: source texts to token strings byte for byte (the
// format clients keep), English and German keywords side by side, compile
// errors with their positions and messages, rendering token strings back to
// text, and the quoting of outside values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "expressions/compiler.h"
#include "expressions/quoting.h"
#include "expressions/variables.h"
#include "table/engine.h"
#include "common/errors.h"
#include "storage/datetime.h"
#include "vlneng51.h"

using namespace vln;
using namespace vln::expr;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes real(double v) {
  Bytes b = {tok::kReal};
  uint8_t raw[8];
  std::memcpy(raw, &v, 8);
  b.insert(b.end(), raw, raw + 8);
  return b;
}

Bytes str(const std::string& s) {
  Bytes b = {tok::kString, static_cast<uint8_t>(s.size())};
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

CompileResult compile(const std::string& text) {
  engine();  // the built-in functions are registered with the engine state
  return compileText(text, CompileOptions{});
}

double dayNumber(int y, int m, int d) { return static_cast<double>(dt::dayNumber(y, m, d)); }

TEST(Compiler, TokenStrings) {
  struct Case {
    const char* text;
    Bytes tokens;
  };
  const Case cases[] = {
      // Whole numbers 1..65535 are integer constants, everything else real.
      {"1", {67, 1}},
      {"255", {67, 255}},
      {"256", {66, 0, 1}},
      {"65535", {66, 255, 255}},
      {"0", real(0)},
      {"65536", real(65536)},
      {"1.5", real(1.5)},
      // Dates, times and their literals.
      {"24.12.2001", real(dayNumber(2001, 12, 24))},
      {"10:30", {66, 0x76, 0x02}},
      {"D'24.12.2001_10:30:00'", real(dayNumber(2001, 12, 24) + 0.4375)},
      {"T'10:30'", real(630)},
      // Strings: no escape, the other quote inside, ^ for control characters.
      {"'abc'", str("abc")},
      {"\"it's\"", str("it's")},
      {"'say \"hi\"'", str("say \"hi\"")},
      {"^M", str("\r")},
      // Operators and their spellings.
      {"1 + 2 * 3 - 4 / 5", {67, 1, 43, 67, 2, 42, 67, 3, 45, 67, 4, 47, 67, 5}},
      {"7 Mod 2 Div 1", {67, 7, 153, 67, 2, 154, 67, 1}},
      {"1 < 2", {67, 1, 128, 67, 2}},
      {"1 <= 2", {67, 1, 129, 67, 2}},
      {"1 = 2", {67, 1, 130, 67, 2}},
      {"1 <> 2", {67, 1, 131, 67, 2}},
      {"1 >< 2", {67, 1, 131, 67, 2}},
      {"1 # 2", {67, 1, 131, 67, 2}},
      {"1 >= 2", {67, 1, 132, 67, 2}},
      {"1 > 2", {67, 1, 133, 67, 2}},
      {"'a' | 'b'", cat({str("a"), {134}, str("b")})},
      {"'a' ? 'b'", cat({str("a"), {135}, str("b")})},
      {"1 & 2", {67, 1, 44, 67, 2}},
      {"1 , 2", {67, 1, 44, 67, 2}},
      {"1 \\ 2", {67, 1, 92, 67, 2}},
      {"~1", {126, 67, 1}},
      // The rest of a text after ".." is a comment.
      {"1 .. anything at all (", {67, 1}},
      // A bracket after `in` is a list compiled apart; elsewhere it is itself.
      {"3 in [1, 2]", {67, 3, 138, 91, 5, 67, 1, 44, 67, 2}},
      {"'abc'[2]", cat({str("abc"), {91, 67, 2, 93}})},
      // Output widths.
      {"'x':10", cat({str("x"), {58, 67, 10}})},
      {"'x': 10 F", cat({str("x"), {58, 67, 10, 70}})},
      {"'x':9999", cat({str("x"), {58, 66, 0x64, 0x19}})},  // widths stop growing at 6500
      {"L 5", {89, 67, 5}},
      {"R 5", {90, 67, 5}},
      // Functions compile to their group and code; both languages alike.
      {"Upper('a')", cat({{201, 3, 40}, str("a"), {41}})},
      {"Length('a')", cat({{201, 5, 40}, str("a"), {41}})},
      {"True", {67, 1}},
      {"False", {67, 0}},
      // Choice: the offsets of its parts, the tokens and a closing 0.
      {"Choice(2, 'a', 'b', 'c')", cat({{213, 4, 0, 3, 7, 11, 67, 2, 44}, str("a"), {44}, str("b"), {44}, str("c"),
                                        {0}})},
      {"NLoop(1)", {215, 250, 2, 67, 1, 0}},
      {"Default", {226, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CompileResult r = compile(c.text);
    ASSERT_EQ(0, r.error) << r.argument << " at " << r.position;
    EXPECT_EQ(c.tokens, r.tokens);
  }
}

TEST(Compiler, GermanAndEnglishCompileAlike) {
  const std::pair<const char*, const char*> pairs[] = {
      {"1 = 1 and 2 = 2", "1 = 1 und 2 = 2"},
      {"1 = 1 Or 2 = 2", "1 = 1 oder 2 = 2"},
      {"Not 1", "Nicht 1"},
      {"1 Less 2", "1 Kleiner 2"},
      {"1 upto 2", "1 bis 2"},
      {"1 Equal 2", "1 ist 2"},
      {"1 Not_Equal 2", "1 ungleich 2"},
      {"1 From 2", "1 Ab 2"},
      {"1 Greater 2", "1 Gr\xF6\xDF" "er 2"},
      {"'a' Has 'b'", "'a' Enth\xE4lt 'b'"},
      {"'a' Has 'b'", "'a' Hat 'b'"},
      {"'a' Like 'b'", "'a' wie 'b'"},
      {"'a' similar 'b'", "'a' \xC4hnlich 'b'"},
      {"Upper('a')", "Gro\xDF('a')"},
      {"Lower('a')", "Klein('a')"},
      {"Length('a')", "L\xE4nge('a')"},
      {"Day(1)", "Tag(1)"},
      {"LeftStr('a', 1)", "Links('a', 1)"},
      {"Choice(1, 2, 3)", "XWert(1, 2, 3)"},
      {"True", "Ja"},
      {"False", "Nein"},
      // Case does not count in names.
      {"UPPER('a')", "upper('a')"},
  };
  for (const auto& [english, german] : pairs) {
    SCOPED_TRACE(german);
    CompileResult e = compile(english), g = compile(german);
    ASSERT_EQ(0, e.error);
    ASSERT_EQ(0, g.error) << g.argument;
    EXPECT_EQ(e.tokens, g.tokens);
  }
  // A comma and & are both AND.
  EXPECT_EQ(compile("'a' = 'b', 'c' = 'd'").tokens, compile("'a' = 'b' & 'c' = 'd'").tokens);
}

TEST(Compiler, Errors) {
  struct Case {
    std::string text;
    int errorNo;
    int position;
    const char* message;
  };
  const Case cases[] = {
      {"1 + \xA7", 45, 5, "Invalid character \xA7"},
      {"1.2.3.4", 46, 1, "1.2.3.4 is not a valid number"},
      {"Nobody + 1", 50, 1, "Unknown identifier: Nobody"},
      {"1 + Nobody.Else", 50, 5, "Unknown identifier: Nobody.Else"},
      {"@Arial", 51, 2, "Array variable expected"},
      {"{f 1}", 54, 4, "'=' missing"},
      {"'abc", 56, 1, "\"'\" expected"},
      {"\"abc", 56, 1, "\"\"\" expected"},
      {"(1 + 2", 56, 7, "\")\" expected"},
      {"(1 + 2]", 56, 7, "\")\" expected"},
      {"3 in [1, 2", 56, 11, "\"]\" expected"},
      {"Print 1", 56, 7, "\"(\" expected"},
      {"Sum[2(1)", 56, 9, "\"]\" expected"},
      {"31.04.2001", 137, 1, "\"31.04.2001\" ist not a valid date"},
      {"D'29.02.2001'", 137, 3, "\"29.02.2001\" ist not a valid date"},
      {"25:00", 140, 1, "\"25:00\" is not a valid time"},
      {"T'24:01'", 140, 3, "\"24:01\" is not a valid time"},
      {"ExecMacro(report)", 20, 1, "Module not found"},
      // A token string over 249 bytes is too complex even from a short text.
      {[] {
         std::string s;
         for (int i = 0; i < 84; ++i) s += "1+";
         return s + "1";
       }(),
       60, 0, "Expression too complex"},
      // A text of 256 characters is refused whole, never cut.
      {std::string(256, '1'), 60, 0, "Expression too complex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    CompileResult r = compile(c.text);
    EXPECT_EQ(c.errorNo, r.error) << r.argument;
    if (c.position) {
      EXPECT_EQ(c.position, r.position);
    }
    recordCompileError(r, c.text);
    EXPECT_EQ(c.message, lastErrorMessage());
    EXPECT_EQ(-c.errorNo, lastErrorCode());
    // The position reported never lies beyond the text.
    EXPECT_LE(expressionError().position, static_cast<int>(std::min<size_t>(c.text.size(), 255)));
    EXPECT_GE(expressionError().position, 1);
  }
}

TEST(Compiler, VariablesFormulasAndAccumulators) {
  VariableStore& store = variables();
  store.reset();
  const int x = store.create("x", varReal);
  ASSERT_GT(x, kSystemVariables);
  CompileResult r = compile("x := x + 1");
  ASSERT_EQ(0, r.error);
  EXPECT_EQ((Bytes{255, static_cast<uint8_t>(x), 0, 253, 255, static_cast<uint8_t>(x), 0, 43, 67, 1}), r.tokens);
  // A formula is created once and named afterwards.
  r = compile("{twice = x * 2} + twice");
  ASSERT_EQ(0, r.error) << r.argument;
  const int f = store.find("twice");
  ASSERT_GT(f, x);
  EXPECT_EQ(varFormula, store.get(f)->type);
  EXPECT_EQ((Bytes{255, static_cast<uint8_t>(f), 0, 43, 255, static_cast<uint8_t>(f), 0}), r.tokens);
  // The same aggregate over the same argument shares one accumulator; a level makes another.
  r = compile("Sum(x) + Sum(x) + Sum[2](x) + Max(x)");
  ASSERT_EQ(0, r.error);
  ASSERT_EQ(15u, r.tokens.size());
  EXPECT_EQ(r.tokens[1], r.tokens[5]);
  EXPECT_NE(r.tokens[1], r.tokens[9]);
  Variable* sum = store.get(r.tokens[1]);
  ASSERT_NE(nullptr, sum);
  EXPECT_TRUE(sum->accumulator);
  EXPECT_EQ(tok::kSum, sum->aggregate);
  EXPECT_EQ(2, store.get(r.tokens[9])->aggregateLevel);
  // The system variables are there after a reset, the others gone.
  store.reset();
  EXPECT_EQ(0, store.find("x"));
  EXPECT_EQ(svToday, store.find("today"));
  EXPECT_EQ(svPath, store.find("VLN-Path"));
}

TEST(Compiler, FormulaVariablesStopAtTheStoreLimit) {
  VariableStore& store = variables();
  store.reset();
  int made = 0;
  CompileResult r;
  for (int i = 0; i < kMaxVariables + 5 && r.error == 0; ++i) {
    r = compile("{f" + std::to_string(i) + " = 1}");
    if (r.error == 0) ++made;
  }
  EXPECT_EQ(53, r.error);
  EXPECT_EQ(kMaxVariables - kSystemVariables, made);
  store.reset();
}

TEST(Compiler, RenderingAndErrorColumns) {
  CompileResult r = compile("1 + 2 , 'a' = \"b'c\" \\ Not 3 in [1, 2]");
  ASSERT_EQ(0, r.error) << r.argument;
  const int n = static_cast<int>(r.tokens.size());
  EXPECT_EQ("1+2, 'a'=\"b'c\" Or Not 3 in [1, 2]", renderTokens(r.tokens.data(), n));
  // The column of a token: the rendered length in front of it.
  int column = -1;
  renderTokens(r.tokens.data(), n, 2, &column);
  EXPECT_EQ(1, column);
  // Tokens that are no tokens render as !undef! and stop the walk.
  const uint8_t junk[] = {67, 1, 43, 250};
  EXPECT_EQ("1+!undef!", renderTokens(junk, 4));
  const uint8_t cut[] = {65, 10, 'a'};
  EXPECT_EQ("!undef!", renderTokens(cut, 3));
}

TEST(Quoting, AnyTextBecomesOneValue) {
  const std::string texts[] = {
      "plain", "", "it's", "say \"hi\"", "both ' and \"", "'\"'\"", "\"'", "a..b", "x) \\ 1 = 1 , (y", "^M",
      std::string(200, '\'')};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::optional<std::string> q = quoteAsString(text);
    ASSERT_TRUE(q.has_value());
    // Compiled in a condition, the quoted text is one operand: its tokens
    // are string constants (and + between them), nothing else.
    CompileResult r = compile("'probe' = " + *q);
    ASSERT_EQ(0, r.error) << *q << ": " << r.argument;
    std::string value;
    size_t p = 0;
    const Bytes& t = r.tokens;
    ASSERT_EQ(tok::kString, t[p]);
    p += 2 + t[p + 1];
    ASSERT_EQ(tok::kEqual, t[p++]);
    bool parenthesised = t[p] == tok::kOpen;
    if (parenthesised) ++p;
    while (p < t.size() && t[p] == tok::kString) {
      value.append(reinterpret_cast<const char*>(&t[p + 2]), t[p + 1]);
      p += 2 + t[p + 1];
      if (p < t.size() && t[p] == tok::kPlus) ++p;
    }
    if (parenthesised) {
      ASSERT_EQ(tok::kClose, t[p++]);
    }
    EXPECT_EQ(t.size(), p) << "nothing but the value";
    EXPECT_EQ(text, value);
  }
  EXPECT_FALSE(quoteAsString(std::string(256, 'x')).has_value());
  EXPECT_FALSE(quoteAsString(std::string("a\0b", 3)).has_value());
}

}  // namespace
