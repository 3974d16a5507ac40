// Parameters: finding markers in statement texts, values and types.
#include <gtest/gtest.h>

#include "components/framework/fixtures.h"

namespace vln::db::test {
namespace {

using Strings = std::vector<std::string>;

// Parameter names in list order, for comparing with the expected vectors.
Strings Names(const TParams& params) {
  Strings out;
  for (const TParam& p : params) out.push_back(p.Name());
  return out;
}

// Each case gives the statement, the names expected in order, and the text with markers replaced
// by '?'; nullptr skips the text check. The cases cover colons in quotes, comments, times and
// numbers, a doubled colon kept as one, repeated names in any case listed once, names with '-' or
// non-ASCII bytes, a colon followed by a space, and texts that end inside a quote or comment.
TEST(Params, ParseSQLFindsMarkersOutsideStringsCommentsAndNumbers) {
  struct Case {
    const char* sql;
    Strings names;
    const char* parsed;
  } cases[] = {
      {"SELECT * FROM t WHERE a = :a AND b=:B", {"a", "B"}, "SELECT * FROM t WHERE a = ? AND b=?"},
      {"WHERE t = 12:30 AND x = :x", {"x"}, "WHERE t = 12:30 AND x = ?"},
      {"WHERE d = 1.2.2001_10:20:30.000", {}, nullptr},
      {"WHERE s = ':no' AND d = \":no2\" AND e = :yes", {"yes"}, nullptr},
      {"WHERE s = 'it''s :no' AND :p", {"p"}, "WHERE s = 'it''s :no' AND ?"},
      {"WHERE s = \"say \"\":no\"\"\" + :p", {"p"}, nullptr},
      {"a::b = :c", {"c"}, "a:b = ?"},
      {"/* :no */ x = :p // :no2\n AND y = :q", {"p", "q"}, "/* :no */ x = ? // :no2\n AND y = ?"},
      {"x = :a OR y = :A OR z = :b", {"a", "b"}, "x = ? OR y = ? OR z = ?"},
      {"x1:p", {"p"}, "x1?"},
      {"Kunden-Nr = :Kunden-Nr", {"Kunden-Nr"}, "Kunden-Nr = ?"},
      {"x = :Stra\xDF" "e", {"Stra\xDF" "e"}, nullptr},
      {"x = : y", {}, "x = : y"},
      {"WHERE s = 'unterminated :no", {}, nullptr},
      {"x = :p/* :no", {"p"}, "x = ?/* :no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    TParams params;
    // Passing true asks ParseSQL to create the parameters it finds.
    std::string parsed = params.ParseSQL(c.sql, true);
    EXPECT_EQ(Names(params), c.names);
    if (c.parsed != nullptr) {
      EXPECT_EQ(parsed, c.parsed);
    }
  }
}

// AssignValues matches names regardless of case, so CUSTNO takes the value and type of CustNo,
// City stays unbound, and Name is gone from the new list.
TEST(Params, ReparsingKeepsValuesOfParametersWithTheSameName) {
  TParams params;
  params.ParseSQL("WHERE CustNo = :CustNo AND Name = :Name", true);
  params.ParamByName("custno").SetAsInteger(7);
  params.ParamByName("Name").SetAsString("Smith");

  TParams fresh;
  fresh.ParseSQL("WHERE CUSTNO = :CUSTNO AND City = :City", true);
  fresh.AssignValues(params);
  params = std::move(fresh);
  EXPECT_EQ(Names(params), (Strings{"CUSTNO", "City"}));
  EXPECT_EQ(params.ParamByName("CustNo").AsInteger(), 7);
  EXPECT_EQ(params.ParamByName("CustNo").DataType(), ftInteger);
  EXPECT_FALSE(params.ParamByName("City").Bound());
  EXPECT_EQ(ErrorOf([&] { params.ParamByName("Name"); }), "Parameter 'Name' not found");

  params.ParseSQL("WHERE x = :other", false);  // without creating, the list stays
  EXPECT_EQ(params.Count(), 2);
  // Creating a parameter whose name already exists in another case returns the existing one
  // instead of adding a third.
  EXPECT_EQ(&params.CreateParam(ftString, "city"), &params[1]);
}

TEST(Params, ValuesCarryTheirTypes) {
  using namespace std::chrono_literals;
  TParam p("P");
  EXPECT_EQ(p.DataType(), ftUnknown);
  // The data type follows the value set: a date gives ftDate and a duration gives ftTime.
  p.SetValue(TVariant(*EncodeDate(2001, 2, 1)));
  EXPECT_EQ(p.DataType(), ftDate);
  EXPECT_EQ(p.AsDateTime(), ToDateTime(*EncodeDate(2001, 2, 1)));
  p.SetAsTime(90min);
  EXPECT_EQ(p.DataType(), ftTime);
  EXPECT_EQ(p.AsString(), "01:30:00");
  p.SetAsString("12");
  // Changing the type converts the held value, so "12" becomes integer 12 while "twelve" fails.
  p.SetDataType(ftInteger);
  EXPECT_EQ(p.Value(), TVariant(12));
  p.SetAsString("twelve");
  EXPECT_EQ(ErrorOf([&] { p.SetDataType(ftInteger); }), "Cannot access parameter 'P' as type Integer");
  EXPECT_EQ(ErrorOf([&] { p.AsFloat(); }), "Cannot access parameter 'P' as type Float");
  p.SetAsBoolean(false);
  EXPECT_TRUE(p.Bound());
  // Clearing makes the parameter null and unbound, and a null read as an integer gives 0.
  p.Clear();
  EXPECT_TRUE(p.IsNull());
  EXPECT_FALSE(p.Bound());
  EXPECT_EQ(p.AsInteger(), 0);

  // IsEqual ignores the case of names but compares values.
  TParams a, b;
  a.CreateParam(ftInteger, "x").SetAsInteger(1);
  b.CreateParam(ftInteger, "X").SetAsInteger(1);
  EXPECT_TRUE(a.IsEqual(b));
  b[0].SetAsInteger(2);
  EXPECT_FALSE(a.IsEqual(b));
}

}  // namespace
}  // namespace vln::db::test
