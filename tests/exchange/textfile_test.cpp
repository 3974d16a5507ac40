// The delimited-text parser and writer on their own: a table of lines and
// the values they hold, and values that must survive writing and reading.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "exchange/exttable.h"
#include "exchange/filestream.h"
#include "exchange/textfile.h"
#include "support/tempdir.h"

using namespace vln::xchg;
using Rows = std::vector<std::vector<std::string>>;

namespace {

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

Rows parse(const std::string& path, char quote, char separator, bool oem = false) {
  TTextFileParser p(quote, separator, oem);
  p.Open(path);
  Rows rows;
  std::vector<std::string> values;
  size_t n = 0;
  while (p.ReadRow(values, &n)) rows.emplace_back(values.begin(), values.begin() + static_cast<long>(n));
  EXPECT_EQ(p.FileSize(), p.FilePos());
  return rows;
}

struct Case {
  const char* name;
  std::string text;
  char quote, separator;
  Rows rows;
};

const Case kCases[] = {
    {"quoted_separator_and_doubled_quote", "a;\"b;c\";\"x\"\"y\"", '"', ';', {{"a", "b;c", "x\"y"}}},
    {"line_ends_crlf_lf_cr", "a;b\r\nc;d\ne;f\rg;h", '"', ';', {{"a", "b"}, {"c", "d"}, {"e", "f"}, {"g", "h"}}},
    {"line_breaks_inside_quotes", "\"l1\r\nl2\";\"m1\nm2\rm3\"\r\nx;y\r\n", '"', ';',
     {{"l1\r\nl2", "m1\nm2\rm3"}, {"x", "y"}}},
    {"blanks_trimmed_outside_quotes", "  a  ;  \"b \" tail ;c ", '"', ';', {{"a", "b ", "c"}}},
    {"zero_byte_reads_as_blank", std::string("a\0b;c", 5), '"', ';', {{"a b", "c"}}},
    {"empty_lines_hold_no_row", "\r\n\na;b\n\n\r\nc\n", '"', ';', {{"a", "b"}, {"c"}}},
    {"trailing_separator_gives_empty_value", "a;\n;\n", '"', ';', {{"a", ""}, {"", ""}}},
    {"no_quote_character", "\"a\";b", 0, ';', {{"\"a\"", "b"}}},
    {"apostrophe_quote", "'it''s';'x;y'", '\'', ';', {{"it's", "x;y"}}},
    {"tab_separated", "a b\tc\t\"d\te\"", '"', '\t', {{"a b", "c", "d\te"}}},
    {"empty_quoted_value", "\"\";x;\"\"", '"', ';', {{"", "x", ""}}},
};

class ParserCases : public ::testing::TestWithParam<Case> {};

TEST_P(ParserCases, ValuesOfEachRow) {
  const Case& c = GetParam();
  vln::test::TempDir dir;
  writeFile(dir.file("in.txt"), c.text);
  EXPECT_EQ(c.rows, parse(dir.file("in.txt"), c.quote, c.separator));
}

INSTANTIATE_TEST_SUITE_P(Lines, ParserCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextFile, UnclosedQuoteIsRefused) {
  vln::test::TempDir dir;
  writeFile(dir.file("in.txt"), "a;\"open value\r\nnext;line\r\n");
  TTextFileParser p('"', ';', false);
  p.Open(dir.file("in.txt"));
  std::vector<std::string> values;
  size_t n = 0;
  try {
    p.ReadRow(values, &n);
    FAIL() << "no error";
  } catch (const ETextFileParser& e) {
    EXPECT_STREQ("\" expected.", e.what());
  }
}

// A value may not take more than its limit: an unclosed quote near the
// start of a large file does not take the rest of it into memory.
TEST(TextFile, ValuesHaveALimit) {
  vln::test::TempDir dir;
  for (const char* text : {"a;\"open", "a;plain"}) {
    writeFile(dir.file("in.txt"), std::string(text) + std::string(100000, 'x') + "\r\nb;c\r\n");
    TTextFileParser p('"', ';', false);
    p.SetMaxValue(4096);
    p.Open(dir.file("in.txt"));
    std::vector<std::string> values;
    size_t n = 0;
    EXPECT_THROW(p.ReadRow(values, &n), ETextFileParser) << text;
    EXPECT_LT(values[1].capacity(), 65536u) << text;
  }
}

// Whatever a value holds (the quote in use, the separator, line ends of
// every kind, blanks at its ends), the writer's file reads back the same,
// with each quote character.  Code page 850 files convert both ways.
TEST(TextFile, WrittenValuesReadBack) {
  vln::test::TempDir dir;
  const std::vector<std::string> values = {
      "plain", "", "with \"double\" quotes", "with 'single' quotes", "a;b,c\td", "line\r\nbreak\nand\rmore",
      "  padded  ", "\xC4\xD6\xDC\xE4\xF6\xFC\xDF", "'", "\"",
  };
  for (char quote : {'"', '\'', '|'})
    for (bool oem : {false, true}) {
      SCOPED_TRACE(std::string("quote ") + quote + (oem ? " oem" : ""));
      const std::string path = dir.file("out.txt");
      {
        FileWriter w;
        ASSERT_TRUE(w.create(path));
        writeDelimitedRow(w, values, quote, ';', oem);
        writeDelimitedRow(w, {"second", "row"}, quote, ';', oem);
        w.close();
      }
      Rows rows = parse(path, quote, ';', oem);
      ASSERT_EQ(2u, rows.size());
      EXPECT_EQ(values, rows[0]);
    }
}

// Without column names the first line gives the number of columns, named
// Column1, Column2, ...; shorter rows are filled with empty values and
// longer ones cut to the columns.
TEST(TextFile, ColumnsComeFromTheFirstLine) {
  vln::test::TempDir dir;
  writeFile(dir.file("in.txt"), "a;b;c\n1\n1;2;3;4\n");
  for (bool names : {false, true}) {
    auto t = makePlainTextTable({'"', ';', names, false});
    t->SetFileName(dir.file("in"));
    EXPECT_EQ(dir.file("in.txt"), t->FileName());
    t->Open();
    ASSERT_EQ(3, t->ColumnCount());
    EXPECT_EQ(names ? "a" : "Column1", t->ColumnName(0));
    EXPECT_EQ(names ? "c" : "Column3", t->ColumnName(2));
    Rows rows;
    for (t->First(); !t->Eof(); t->Next()) rows.push_back({t->GetValue(0), t->GetValue(1), t->GetValue(2)});
    Rows expect = {{"1", "", ""}, {"1", "2", "3"}};
    if (!names) expect.insert(expect.begin(), {"a", "b", "c"});
    EXPECT_EQ(expect, rows);
    t->Close();
  }
}

}  // namespace
