// Expressions over tables, through the C interface: a table of a few people
// with a column of every type, a link to a table of cities and a relation
// column; field reads and paths, conditions on fields, aggregates over linked
// records, errors with their rendered positions, calculated columns,
// expression indexes and joins, ranges given as expressions, and columns of
// other tables read by name.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "expressions/evaluator.h"
#include "expressions/plan.h"
#include "expressions/variables.h"
#include "table/engine.h"
#include "table/cursor.h"
#include "support/tempdir.h"
#include "support/vlntest.h"
#include "vlneng51.h"

using namespace vln::test;

namespace {

const std::vector<Col> kCities = {{"Name", VLN_FT_STRING, 20}, {"Id", VLN_FT_AUTOINC, 1, 0, "Name"}};
const std::vector<Col> kPeople = {
    {"Name", VLN_FT_STRING, 20},
    {"Initial", VLN_FT_CHARACTER},
    {"Small", VLN_FT_SMALLINT},
    {"Price", VLN_FT_FLOAT, 2},
    {"Tiny", VLN_FT_BYTE},
    {"Ok", VLN_FT_BOOLEAN, 0, VLN_FF_NULLABLE},
    {"Born", VLN_FT_DATE},
    {"Notes", VLN_FT_MEMO},
    {"Color", VLN_FT_ENUM, 0, 0, "red,green,blue"},
    {"Id", VLN_FT_AUTOINC, 1, 0, "Name"},
    {"City", VLN_FT_LINK, 0, 0, "cities"},
    {"Pic", VLN_FT_BLOB},
    {"Visited", VLN_FT_RELATION, 0, 0, "cities"},
    {"At", VLN_FT_TIME},
    {"Big", VLN_FT_INTEGER, 0, VLN_FF_NULLABLE},
    {"Stamp", VLN_FT_DATETIME},
};

struct Person {
  const char* name;
  const char* initial;
  const char* small;
  const char* price;
  const char* tiny;
  const char* ok;
  const char* born;
  const char* notes;
  const char* color;
  const char* city;
  const char* at;
  const char* big;
  const char* stamp;
};
const Person kPersons[] = {
    {"Anna", "A", "12", "9.5", "200", "True", "24.12.2001", "red apple tree", "green", "1", "10:30", "7",
     "24.12.2001 10:30:00"},
    {"Bert", "B", "-3", "100", "1", "False", "01.01.2000", "", "red", "2", "08:00", "", ""},
    {"Cleo", "C", "0", "0", "5", "", "31.12.1999", "oak", "blue", "1", "00:00", "", ""},
    {"Dora", "D", "4", "1.25", "9", "", "", "", "red", "0", "12:00", "-4", ""},
};

class Tables : public ::testing::Test {
 protected:
  void SetUp() override {
    vln::expr::variables().reset();
    ASSERT_EQ(0, createTable(dir.file("cities.dat"), kCities)) << lastError();
    ASSERT_EQ(0, createTable(dir.file("people.dat"), kPeople)) << lastError();
    cities = VlnRltnOpen(dir.file("cities.dat").c_str(), "", 0, 0x01FF);
    people = VlnRltnOpen(dir.file("people.dat").c_str(), "", 0, 0x01FF);
    ASSERT_GT(cities, 0) << lastError();
    ASSERT_GT(people, 0) << lastError();
    c = VlnTableCreate(cities);
    p = VlnTableCreate(people);
    for (const char* name : {"Berlin", "Paris"}) {
      ASSERT_EQ(0, VlnTableAppend(c));
      ASSERT_EQ(0, VlnTableSetStr(c, "Name", name));
      ASSERT_EQ(0, VlnTableAppendConfirm(c)) << lastError();
    }
    for (const Person& x : kPersons) {
      ASSERT_EQ(0, VlnTableAppend(p));
      const std::pair<const char*, const char*> values[] = {
          {"Name", x.name}, {"Initial", x.initial}, {"Small", x.small}, {"Price", x.price},
          {"Tiny", x.tiny}, {"Ok", x.ok},           {"Born", x.born},   {"Color", x.color},
          {"City", x.city}, {"At", x.at},           {"Big", x.big},     {"Stamp", x.stamp}};
      for (const auto& [column, value] : values) ASSERT_EQ(0, VlnTableSetStr(p, column, value)) << column;
      if (*x.notes) {
        ASSERT_EQ(0, VlnTableInitPutMemo(p, "Notes"));
        VlnTablePutMemoBlock(x.notes, static_cast<uint16_t>(std::strlen(x.notes)));
        ASSERT_EQ(0, VlnTableDonePutMemo(p, "Notes"));
      }
      ASSERT_EQ(0, VlnTableAppendConfirm(p)) << lastError();
    }
    // Anna visited Paris.
    ASSERT_EQ(1, VlnTableFirst(p));
    const int8_t pairs = VlnTableCreateRelTable(p, nullptr, "Visited");
    ASSERT_GT(pairs, 0);
    ASSERT_EQ(0, VlnTableChangeRelEntry(pairs, 1, 0, 2));
    ASSERT_EQ(0, VlnBuildRelations("\0"));
    ASSERT_EQ(1, VlnTableFirst(p));
  }

  // The value of the last expression of a text, as VlnSolve writes it.
  std::string solve(int table, const std::string& text, int decimals = 0) {
    uint8_t tokens[256];
    int16_t rc = VlnTokenize(table, tokens, sizeof tokens, text.c_str());
    if (rc != 0) return "tokenize " + std::to_string(rc) + " " + lastError();
    char out[300] = {0};
    rc = VlnSolve(table, out, tokens, 255, static_cast<int16_t>(decimals));
    if (rc != 0) return "solve " + std::to_string(rc) + " " + lastError();
    return out;
  }
  // VlnEvalSelection of a condition: 0 true, the level when false, or -error.
  int holds(int table, const std::string& text) {
    uint8_t tokens[256];
    int16_t rc = VlnTokenizeSelection(table, tokens, sizeof tokens, text.c_str());
    if (rc != 0) return 1000 + rc;
    return VlnEvalSelection(table, tokens);
  }

  EngineReset reset;
  TempDir dir;
  int cities = 0, people = 0, c = 0, p = 0;
};

TEST_F(Tables, FieldsOfEveryType) {
  struct Case {
    const char* text;
    const char* value;
    int decimals;
  };
  const Case anna[] = {
      {"Name + '!'", "Anna!", 0},
      {"Initial + Name", "AAnna", 0},
      {"Small * 2", "24", 0},
      {"Price", "9,5", 1},
      {"Tiny + 1", "201", 0},
      {"Ok", "1", 0},
      {"DateStr(Born)", "24.12.2001", 0},
      {"Born - 1.1.2000", "723", 0},
      {"Color", "2", 0},
      {"Str(Color)", "green", 0},
      {"Id", "1", 0},
      {"City", "1", 0},
      {"Visited", "0", 0},
      {"At", "630", 0},
      {"TimeStr(At)", "10:30", 0},
      {"Big", "7", 0},
      {"Stamp - Born", "0,4375", 4},
      {"people.Name", "Anna", 0},
      {"$Name", "Anna", 0},
      {"$1", "Anna", 0},
      {"people.City.Name", "Berlin", 0},
      {"people.Visited.Name", "Paris", 0},
      {"Small - Tiny", "-188", 0},
  };
  for (const Case& x : anna) {
    SCOPED_TRACE(x.text);
    EXPECT_EQ(x.value, solve(p, x.text, x.decimals));
  }
  ASSERT_EQ(1, VlnTableMoveBy(p, 3));  // Dora: no city, no visits
  EXPECT_EQ("", solve(p, "people.City.Name"));
  EXPECT_EQ("", solve(p, "people.Visited.Name"));
  EXPECT_EQ("-4", solve(p, "Big"));
}

TEST_F(Tables, ConditionsOnFields) {
  struct Case {
    const char* text;
    bool anna, bert, cleo, dora;
  };
  const Case cases[] = {
      {"Small > 10 and Name wie 'A*'", true, false, false, false},
      {"Small > 0 , Price < 5", false, false, false, true},
      {"Color = green", true, false, false, false},
      {"green", true, false, false, false},  // a bare value name compares its column
      {"Color = red \\ Color = blue", false, true, true, true},
      {"Color in [red, blue]", false, true, true, true},
      {"Ok", true, false, false, false},  // a null nullable field is false
      {"Nicht Ok", false, true, true, true},
      {"Big", true, false, false, true},
      {"Notes | 'ppl'", true, false, false, false},
      {"Notes wie 'o*'", false, false, true, false},
      {"Notes in ['tree', 'oak']", true, false, true, false},
      {"Born < 1.1.2000", false, false, true, true},  // an empty date is day 0
      {"Born von 1.1.2000 bis 31.12.2001", true, true, false, false},
      {"At >= 10:00", true, false, false, true},
      {"Initial = 'c'", false, false, true, false},
      {"'*er*' in Alles", false, true, false, false},
      {"people.City.Name = 'Berlin'", true, false, true, false},
      {"people.Visited.Name = 'Paris'", true, false, false, false},
  };
  for (const Case& x : cases) {
    SCOPED_TRACE(x.text);
    const bool expected[] = {x.anna, x.bert, x.cleo, x.dora};
    ASSERT_EQ(1, VlnTableFirst(p));
    for (int i = 0; i < 4; ++i) {
      const int r = holds(p, x.text);
      ASSERT_GE(r, 0) << "record " << i + 1 << ": " << lastError();
      EXPECT_EQ(expected[i], r == 0) << "record " << i + 1;
      VlnTableMoveBy(p, 1);
    }
  }
  // A false condition reports how far it read: level 1 for the table
  // itself, 2 for another table read without a chain of linked tables.
  ASSERT_EQ(1, VlnTableFirst(p));
  EXPECT_EQ(1, holds(p, "Small < 0"));
  EXPECT_EQ(2, holds(p, "cities.Name = 'Rome'"));
  // Conditions only read: an assignment in one is refused.
  EXPECT_EQ(-34, holds(p, "(Small := 1) = 1"));
  EXPECT_EQ("12", solve(p, "Small"));
}

TEST_F(Tables, AssignmentsInSolveReachTheCursorsRecord) {
  EXPECT_EQ("13", solve(p, "Small := Small + 1"));
  EXPECT_EQ("13", get(p, "Small"));
  EXPECT_EQ("Anna Lee", solve(p, "Name := Name + ' Lee'"));
  EXPECT_EQ("Anna Lee", get(p, "Name"));
  EXPECT_EQ("24.12.2002", solve(p, "Born := Born + 365; DateStr(Born)"));
  // Type rules of columns: a date takes numbers only.
  EXPECT_NE(std::string::npos, solve(p, "Born := 'x'").find("Type mismatch: STRING->Born"));
  // Nothing is written until the record is.
  ASSERT_EQ(1, VlnTableMoveBy(p, 0));
  EXPECT_EQ("12", get(p, "Small"));
}

TEST_F(Tables, NamesResolveInOrder) {
  // a-b is one name; with blanks it subtracts.
  uint8_t tokens[256];
  EXPECT_EQ(1, VlnTokenize(p, tokens, sizeof tokens, "Small-Tiny"));
  char message[256];
  EXPECT_EQ(-50, VlnGetLastError(message, 255));
  EXPECT_STREQ("Unknown identifier: Small-Tiny", message);
  // Keywords come before columns: $ reaches the column.
  ASSERT_EQ(0, createTable(dir.file("words.dat"), {{"Count", VLN_FT_INTEGER}, {"Lange", VLN_FT_INTEGER}}));
  const int words = VlnRltnOpen(dir.file("words.dat").c_str(), "", 0, 0x01FF);
  const int w = VlnTableCreate(words);
  ASSERT_EQ(0, VlnTableAppend(w));
  VlnTableSetStr(w, "Count", "5");
  VlnTableSetStr(w, "Lange", "6");
  EXPECT_EQ(7, VlnTokenize(w, tokens, sizeof tokens, "Count + 1"));  // the aggregate wants "("
  EXPECT_EQ("6", solve(w, "$Count + 1"));
  EXPECT_EQ("6", solve(w, "Lange"));  // accents count: Lange is not L\xE4nge
  // Unqualified names also find the columns of the tables in the cursor's set.
  EXPECT_EQ(10, VlnTokenize(w, tokens, sizeof tokens, "$Count + Small"));
  EXPECT_EQ(0, VlnTableSetRelationSet(w, (1 << words) | (1 << people), 0));
  EXPECT_EQ("18", solve(w, "$Count + Small + 1"));
}

TEST_F(Tables, AnalyzeAndErrorPositions) {
  struct Case {
    const char* text;
    int16_t result;
    int16_t kind;
    uint64_t tables;
  };
  const uint64_t P = uint64_t{1} << people, C = uint64_t{1} << cities;
  const Case cases[] = {
      {"Name", 0, 1, P},
      {"  Small  ", 0, 1, P},
      {"people.City.Name", 0, 2, P | C},
      {"Name + 'x'", 0, 3, P},
      {"cities.Name", 0, 3, C},
      {"LinkCount(cities.Name = 'x')", 0, 3, C},
      {"Name +", 0, 3, P},  // analysing does not check
      {"Name + Nobody", 8, 3, 0},
  };
  for (const Case& x : cases) {
    SCOPED_TRACE(x.text);
    int16_t kind = 0;
    int32_t set[2] = {-1, -1};
    EXPECT_EQ(x.result, VlnAnalizeExpression(p, x.text, &kind, set));
    if (x.result != 0) continue;
    EXPECT_EQ(x.kind, kind);
    EXPECT_EQ(x.tables, static_cast<uint64_t>(static_cast<uint32_t>(set[0])) |
                            (static_cast<uint64_t>(static_cast<uint32_t>(set[1])) << 32));
  }
  // A check error: the negated number, the message, and the position in the rendered text.
  EXPECT_EQ(-44, VlnCheckExpression(p, "Name + Small"));
  char text[256];
  EXPECT_EQ(12, VlnGetLastErrorPos(text, 255));
  EXPECT_STREQ("$people.Name+$people.Small", text);
  char message[256];
  EXPECT_EQ(-44, VlnGetLastError(message, 255));
  EXPECT_STREQ("Type mismatch: STRING:REAL", message);
  // A compile error: its position in the source.
  EXPECT_EQ(9, VlnCheckExpression(p, "Small + Nobody"));
  EXPECT_EQ(8, VlnGetLastErrorPos(text, 255));
  EXPECT_STREQ("Small + Nobody", text);
  EXPECT_EQ(0, VlnCheckExpression(p, "Small + 1; Name"));
  EXPECT_EQ(-101, VlnCheckExpression(44, "1"));
}

TEST_F(Tables, AggregatesOverLinkedRecords) {
  // With the cities first, the people of a city follow its record.
  ASSERT_EQ(0, VlnSetPrimaryTable(c));
  ASSERT_EQ(1, VlnTableFirst(c));  // Berlin: Anna (12) and Cleo (0)
  EXPECT_EQ("2", solve(c, "LinkCount(people.Small >= 0)"));
  EXPECT_EQ("1", solve(c, "LinkCount(people.Small > 0)"));
  EXPECT_EQ("12", solve(c, "LinkSum(people.Small)"));
  EXPECT_EQ("0", solve(c, "Exists(people.Small < 0)"));
  EXPECT_EQ("1", solve(c, "Sub(people.Name = 'Cleo')"));
  EXPECT_EQ("1", solve(c, "Sel(Name = 'Berlin')"));
  EXPECT_EQ("0", solve(c, "?\?(Name = 'Paris')"));
  // Link: the running aggregates over the linked records that match.
  EXPECT_EQ("12", solve(c, "Link(people.Small > 5); Sum(people.Small)"));
  EXPECT_EQ("2", solve(c, "Link(people.Small >= 0); Count(people.Small >= 0)"));
  EXPECT_EQ("6", solve(c, "Link(people.Small >= 0); Avg(people.Small)"));
  ASSERT_EQ(1, VlnTableMoveBy(c, 1));  // Paris: Bert (-3)
  EXPECT_EQ("1", solve(c, "Exists(people.Small < 0)"));
  EXPECT_EQ("-3", solve(c, "LinkSum(people.Small)"));
  // The linked table is back where it stood.
  EXPECT_EQ("Anna", solve(c, "people.Name"));
}

TEST_F(Tables, AccumulatorsFollowTheRecords) {
  uint8_t sum[256], max[256], count[256];
  ASSERT_EQ(0, VlnTokenize(p, sum, sizeof sum, "Sum(Small)"));
  ASSERT_EQ(0, VlnTokenize(p, max, sizeof max, "Max[1](Tiny)"));
  ASSERT_EQ(0, VlnTokenize(p, count, sizeof count, "ZCount(Small > 0)"));
  VlnVarsResetStatFuncs(0);
  for (int16_t r = VlnTableFirst(p); r == 1; r = VlnTableMoveBy(p, 1)) VlnVarsUpdateStatFuncs();
  char out[64];
  ASSERT_EQ(0, VlnSolve(p, out, sum, 63, 0));
  EXPECT_STREQ("13", out);
  ASSERT_EQ(0, VlnSolve(p, out, max, 63, 0));
  EXPECT_STREQ("200", out);
  ASSERT_EQ(0, VlnSolve(p, out, count, 63, 0));
  EXPECT_STREQ("2", out);
  // A reset of level 1 touches the accumulators of that level only.
  VlnVarsResetStatFuncs(1);
  ASSERT_EQ(0, VlnSolve(p, out, max, 63, 0));
  EXPECT_STREQ("0", out);
  ASSERT_EQ(0, VlnSolve(p, out, sum, 63, 0));
  EXPECT_STREQ("13", out);
  VlnVarsResetStatFuncs(0);
  ASSERT_EQ(0, VlnSolve(p, out, sum, 63, 0));
  EXPECT_STREQ("0", out);
}

TEST_F(Tables, ColumnsOfOtherTablesByName) {
  ASSERT_EQ(1, VlnTableLast(c));
  EXPECT_EQ("Paris", get(p, "cities.Name"));
  char buf[64];
  EXPECT_EQ(VLN_ERR_INVALID_EXPRESSION, VlnTableGetStr(p, "cities.Name + 'x'", buf, 63));
  EXPECT_EQ(VLN_ERR_INVALID_EXPRESSION, VlnTableGetStr(p, "Nobody", buf, 63));
}

TEST_F(Tables, DirectFieldDesignatorInSolve) {
  const uint8_t designator[] = {3, static_cast<uint8_t>(people), 7, 0};  // Born
  char out[64];
  EXPECT_EQ(0, VlnSolve(p, out, designator, 63, 0));
  EXPECT_STREQ("24.12.2001", out);
}

TEST_F(Tables, ExpressionIndexes) {
  ASSERT_EQ(0, VlnRltnCreateIndex(people, "byinit", "(Initial + Name)", 0, nullptr)) << lastError();
  ASSERT_EQ(0, VlnRltnCreateIndex(people, "byprice", "(Price * -1)", 0, nullptr)) << lastError();
  ASSERT_EQ(0, VlnRltnCreateIndex(people, "short", "(RightStr(Name, 2)):1", 0, nullptr)) << lastError();
  char desc[256];
  ASSERT_EQ(0, VlnRltnGetIndexDesc(people, "byinit", desc, 255, 1));
  EXPECT_STREQ("(Initial + Name):255", desc);
  auto walk = [&](const char* index) {
    std::string out;
    EXPECT_EQ(0, VlnTableSetAccess(p, index, 0));
    for (int16_t r = VlnTableFirst(p); r == 1; r = VlnTableMoveBy(p, 1)) out += get(p, "Name") + " ";
    return out;
  };
  EXPECT_EQ("Bert Anna Dora Cleo ", walk("byprice"));
  // Keys follow edits.
  ASSERT_EQ(1, VlnTableFirst(p));
  ASSERT_EQ("Bert", get(p, "Name"));
  ASSERT_EQ(0, VlnTableEdit(p));
  ASSERT_EQ(0, VlnTableSetStr(p, "Price", "-50"));
  ASSERT_EQ(0, VlnTableEditConfirm(p)) << lastError();
  EXPECT_EQ("Anna Dora Cleo Bert ", walk("byprice"));
  EXPECT_EQ("Anna Bert Cleo Dora ", walk("byinit"));
  // Finding by the value of the expression.
  ASSERT_EQ(0, VlnTableSetAccess(p, "byinit", 0));
  uint8_t exact = 0;
  EXPECT_EQ(3, VlnTableFindRec(p, "byinit", "CCleo", &exact));
  EXPECT_EQ(1, exact);
  // The index opens again with the table (its expression compiles against it).
  VlnRltnCloseAll();
  people = VlnRltnOpen(dir.file("people.dat").c_str(), "", 0, 0x01FF);
  ASSERT_GT(people, 0) << lastError();
  ASSERT_GT(VlnRltnOpen(dir.file("cities.dat").c_str(), "", 0, 0x01FF), 0);
  p = VlnTableCreate(people);
  EXPECT_EQ("Anna Bert Cleo Dora ", walk("byinit"));
  EXPECT_EQ(1, VlnTableFindRec(p, "byprice", "-9.5", &exact));
  EXPECT_EQ(1, exact);
  // Refused: other tables, a non-value, a unique index whose text would share
  // its bytes with the unique mark.
  struct Bad {
    const char* description;
    bool unique;
    int errorNo;
  };
  const Bad bad[] = {{"(cities.Name)", false, 87},
                     {"(Notes)", false, 44},
                     {"(Name + 1)", false, 44},
                     {"(Nobody)", false, 50},
                     {"(Name + Name + Name + Name + Name + Name + 'x')", false, 60},
                     {"(Name + Name + Name + Name + Initial)", true, 60}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.description);
    EXPECT_EQ(VLN_ERR_INVALID_INDEX_DEF, VlnRltnCreateIndex(people, "bad", b.description, b.unique, nullptr));
    char message[256];
    EXPECT_EQ(-b.errorNo, VlnGetLastError(message, 255)) << message;
  }
  EXPECT_EQ(0, VlnRltnCreateIndex(people, "uniq", "(Name + Initial)", 1, nullptr)) << lastError();
}

TEST_F(Tables, JoinsOverExpressions) {
  ASSERT_EQ(0, createTable(dir.file("notes.dat"), {{"Who", VLN_FT_STRING, 20}, {"Text", VLN_FT_STRING, 40}}));
  const int notes = VlnRltnOpen(dir.file("notes.dat").c_str(), "", 0, 0x01FF);
  const int n = VlnTableCreate(notes);
  for (auto [who, text] : {std::pair{"ANNA", "first"}, std::pair{"anna", "second"}, std::pair{"BERT", "third"}}) {
    ASSERT_EQ(0, VlnTableAppend(n));
    VlnTableSetStr(n, "Who", who);
    VlnTableSetStr(n, "Text", text);
    ASSERT_EQ(0, VlnTableAppendConfirm(n));
  }
  ASSERT_EQ(0, VlnRltnCreateIndex(notes, "bywho", "(Upper(Who))", 0, nullptr)) << lastError();
  const char joins[] = "_notes[(Upper(Who))]=_people[(Upper(Name))]\0";
  ASSERT_EQ(0, VlnBuildRelations(joins)) << lastError();
  ASSERT_EQ(0, VlnSetPrimaryTable(p));
  EXPECT_EQ(people, VlnRltnGetParentRltn(notes, nullptr, 0));
  ASSERT_EQ(1, VlnTableFirst(p));  // Anna
  EXPECT_EQ("2", solve(p, "LinkCount(notes.Text <> '')"));
  ASSERT_EQ(1, VlnTableMoveBy(p, 1));  // Bert
  EXPECT_EQ("1", solve(p, "LinkCount(notes.Text <> '')"));
}

TEST_F(Tables, CalculatedColumns) {
  const std::vector<Col> kOrders = {
      {"Qty", VLN_FT_INTEGER},
      {"Price", VLN_FT_FLOAT, 2},
      {"Total", VLN_FT_FLOAT, 2, VLN_FF_EXPRESSION, "", "Net + Tax"},  // computed from columns after it
      {"Net", VLN_FT_FLOAT, 2, VLN_FF_EXPRESSION, "", "Qty * Price"},
      {"Tax", VLN_FT_FLOAT, 2, VLN_FF_EXPRESSION, "", "Round(Net * 0.2, 2)"},
      {"Made", VLN_FT_INTEGER, 0, VLN_FF_EXPRESSION | VLN_FF_APPEND_ONLY, "", "Qty + 1000"},
      {"Label", VLN_FT_STRING, 30, VLN_FF_EXPRESSION, "", "Str(Qty) + ' x'"},
      {"When", VLN_FT_DATE, 0, VLN_FF_EXPRESSION, "", "'no date'"},
      {"Broken", VLN_FT_INTEGER, 0, VLN_FF_EXPRESSION, "", "Qty + Nobody"},
  };
  ASSERT_EQ(0, createTable(dir.file("orders.dat"), kOrders)) << lastError();
  const int orders = VlnRltnOpen(dir.file("orders.dat").c_str(), "", 0, 0x01FF);
  const int o = VlnTableCreate(orders);
  ASSERT_EQ(0, VlnTableAppend(o));
  ASSERT_EQ(0, VlnTableSetStr(o, "Price", "2.5"));
  ASSERT_EQ(0, VlnTableSetStr(o, "Qty", "4"));
  EXPECT_EQ("10.00", get(o, "Net"));
  EXPECT_EQ("2.00", get(o, "Tax"));
  EXPECT_EQ("12.00", get(o, "Total"));
  EXPECT_EQ("1004", get(o, "Made"));
  EXPECT_EQ("4 x", get(o, "Label"));
  ASSERT_EQ(0, VlnTableAppendConfirm(o)) << lastError();
  // An edit recomputes all but the append-only column.
  ASSERT_EQ(1, VlnTableFirst(o));
  ASSERT_EQ(0, VlnTableEdit(o));
  ASSERT_EQ(0, VlnTableSetStr(o, "Qty", "10"));
  EXPECT_EQ("30.00", get(o, "Total"));
  EXPECT_EQ("1004", get(o, "Made"));
  ASSERT_EQ(0, VlnTableEditConfirm(o));
  ASSERT_EQ(1, VlnTableFirst(o));
  EXPECT_EQ("30.00", get(o, "Total"));
  // A value that does not suit its column, and an expression that does not compile.
  ASSERT_EQ(0, VlnTableEdit(o));
  ASSERT_EQ(0, VlnTableSetStr(o, "Qty", "1"));
  char message[256];
  const int16_t code = VlnGetLastError(message, 255);
  EXPECT_TRUE(code == -44 || code == -25) << message;
  EXPECT_EQ("", get(o, "When"));
  EXPECT_EQ("0", get(o, "Broken"));
  VlnTableEditCancel(o);
}

TEST_F(Tables, RangesGivenAsExpressions) {
  ASSERT_EQ(0, createTable(dir.file("ranged.dat"), {{"R", VLN_FT_FLOAT, 2, VLN_FF_RANGE, "", "0 2 * 50"},
                                                  {"S", VLN_FT_INTEGER, 0, VLN_FF_RANGE, "", "-5, 100 Div 3"}}))
      << lastError();
  const int rel = VlnRltnOpen(dir.file("ranged.dat").c_str(), "", 0, 0x01FF);
  const int t = VlnTableCreate(rel);
  TVlnFieldDesc d;
  ASSERT_EQ(0, VlnTableGetFieldSpec(t, 1, &d));
  EXPECT_STREQ("0.00\r\n100.00", d.expression);
  ASSERT_EQ(0, VlnTableGetFieldSpec(t, 2, &d));
  EXPECT_STREQ("-5\r\n33", d.expression);
  EXPECT_EQ(VLN_ERR_CREATE_RELATION,
            createTable(dir.file("bad.dat"), {{"R", VLN_FT_FLOAT, 2, VLN_FF_RANGE, "", "1 'x'"}}));
  char message[256];
  EXPECT_EQ(-61, VlnGetLastError(message, 255));
}

}  // namespace

namespace {

// Random conditions of the planned form (and a few that are not): the plan
// and the evaluator agree on every record.
TEST_F(Tables, PlannedConditionsAgreeWithTheEvaluator) {
  using namespace vln::expr;
  const char* numberColumns[] = {"Small", "Price", "Id", "City", "Big"};
  const char* numbers[] = {"0", "1", "4", "12", "100", "9.5", "-3", "65535", "70000", "0.1"};
  const char* texts[] = {"'Anna'", "'anna'", "'B*'", "'*e*'", "''", "'Cl?o'", "'Dora'", "'Z'", "\"it's\""};
  const char* numberOps[] = {"<", "<=", "=", "<>", ">=", ">"};
  const char* textOps[] = {"<", "<=", "=", "<>", ">=", ">", "|", "wie"};
  std::mt19937 rng(7);
  auto pick = [&](auto& list) { return list[rng() % std::size(list)]; };
  vln::TCursor* cursor = vln::checkCursor(p);
  ASSERT_NE(nullptr, cursor);
  int planned = 0;
  for (int i = 0; i < 400; ++i) {
    std::string text;
    const int parts = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < parts; ++k) {
      if (k) text += rng() % 2 ? " and " : " or ";
      if (rng() % 2)
        text += std::string(pick(numberColumns)) + " " + pick(numberOps) + " " + pick(numbers);
      else
        text += std::string("Name ") + pick(textOps) + " " + pick(texts);
    }
    if (rng() % 10 == 0) text = "Not " + text;  // not of the planned form
    SCOPED_TRACE(text);
    uint8_t tokens[256];
    ASSERT_EQ(0, VlnTokenizeSelection(p, tokens, sizeof tokens, text.c_str())) << lastError();
    ConditionPlan plan;
    const bool usable = plan.prepare(tokens + 1, tokens[0], people);
    EXPECT_EQ(usable, text.rfind("Not ", 0) != 0);
    planned += usable;
    for (int16_t r = VlnTableFirst(p); r == 1; r = VlnTableMoveBy(p, 1)) {
      Evaluator::Setup s;
      s.currentTable = people;
      s.recordTable = people;
      s.record = cursor->editBuffer.data();
      Evaluator ev(s);
      const Truth expected = ev.condition(tokens + 1, tokens[0], kIsTrue);
      ASSERT_FALSE(ev.failed()) << ev.error().number;
      if (usable) {
        EXPECT_EQ(expected, plan.test(cursor->editBuffer.data()));
      }
      EXPECT_EQ(expected == kTrue ? 0 : 1, VlnEvalSelection(p, tokens));
    }
  }
  EXPECT_GT(planned, 300);
  // A plan made for a table is not used once the table was closed.
  uint8_t tokens[256];
  ASSERT_EQ(0, VlnTokenizeSelection(p, tokens, sizeof tokens, "Small > 1"));
  ConditionPlan plan;
  ASSERT_TRUE(plan.prepare(tokens + 1, tokens[0], people));
  EXPECT_TRUE(plan.matches(tokens + 1, tokens[0], people));
  VlnRltnClose(cities);
  EXPECT_FALSE(plan.matches(tokens + 1, tokens[0], people));
}

}  // namespace

namespace {

// Check-and-range mode: what a condition says about the key of an index
// whose columns are Small and Price (columns 3 and 4).
TEST_F(Tables, CheckAndRangeModeNarrowsTheKey) {
  using namespace vln::expr;
  vln::TCursor* cursor = vln::checkCursor(p);
  ASSERT_NE(nullptr, cursor);
  struct Case {
    const char* text;
    int score;
    const char* lower;  // first key column's bounds as numbers or text, "" for none
    const char* upper;
    Truth truth;        // decided by the key (kFalse) or not (kUndecided)
  };
  const Case cases[] = {
      {"Small > 5", 1, "5", "", kFalse},
      {"Small > 5 , Small <= 10", 2, "5", "10", kFalse},
      {"Small von 1 bis 9", 2, "1", "9", kFalse},
      {"Small = 3", 4, "3", "3", kFalse},
      {"Small = 3 , Price > 1", 5, "3", "3", kFalse},  // then the second column narrows too
      {"Price > 1", 0, "", "", kFalse},                 // the second column alone does not
      {"Small > 5 , Name = 'x'", 1, "5", "", kFalse},   // AND: decided by the key part
      {"Small > 5 \\ Name = 'x'", 0, "", "", kUndecided},  // OR resets and stops the range
      {"Not Small > 5", 0, "", "", kFalse},
      {"(Small > 5)", 0, "", "", kFalse},
      {"Name = 'x'", 0, "", "", kUndecided},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t tokens[256];
    ASSERT_EQ(0, VlnTokenizeSelection(p, tokens, sizeof tokens, c.text));
    Evaluator::Setup s;
    s.currentTable = people;
    s.recordTable = people;
    s.record = cursor->editBuffer.data();
    s.setKeyColumns({3, 4});
    Evaluator ev(s);
    EXPECT_EQ(c.truth, ev.condition(tokens + 1, tokens[0], kCheckRange));
    const KeyRange& r = ev.range();
    EXPECT_EQ(c.score, r.score);
    auto text = [](const KeyBound& b) {
      if (!b.set) return std::string();
      return b.value.isNumber() ? std::to_string(static_cast<int>(b.value.number)) : b.value.text.str();
    };
    EXPECT_EQ(c.lower, text(r.lower[0]));
    EXPECT_EQ(c.upper, text(r.upper[0]));
  }
  // A pattern with a fixed start narrows a string key to that prefix.
  uint8_t tokens[256];
  ASSERT_EQ(0, VlnTokenizeSelection(p, tokens, sizeof tokens, "Name wie 'Ab*c'"));
  Evaluator::Setup s;
  s.currentTable = people;
  s.setKeyColumns({1});
  Evaluator ev(s);
  ev.condition(tokens + 1, tokens[0], kCheckRange);
  EXPECT_EQ(3, ev.range().score);
  EXPECT_TRUE(ev.range().prefix[0]);
  EXPECT_EQ("Ab", ev.range().lower[0].value.text.str());
}

}  // namespace
