// Link and relation columns: their automatic indexes and relation tables,
// link texts, pairs, and index names of tables sharing a directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "indexes/links.h"
#include "support/tempdir.h"
#include "support/vlntest.h"
#include "vlneng51.h"

using namespace vln::test;
namespace fs = std::filesystem;

namespace {

const std::vector<Col> kCustomers = {{"Name", VLN_FT_STRING, 30}, {"Id", VLN_FT_AUTOINC, 1, 0, "Name"}};
// The link column names its target table in the last field, which later shows up as the field's
// detail, "customers".
const std::vector<Col> kOrders = {
    {"Item", VLN_FT_STRING, 20}, {"Customer", VLN_FT_LINK, 0, 0, "customers"}, {"Id", VLN_FT_AUTOINC, 1, 0, "Item"}};

class Links : public ::testing::Test {
 protected:
  // Both tables get created, then opened as relations, and each gets one table handle; c and o are
  // the handles the tests move through.
  void SetUp() override {
    ASSERT_EQ(0, createTable(dir.file("customers.dat"), kCustomers)) << lastError();
    ASSERT_EQ(0, createTable(dir.file("orders.dat"), kOrders)) << lastError();
    customers = VlnRltnOpen(dir.file("customers.dat").c_str(), "", 0, 0x01FF);
    orders = VlnRltnOpen(dir.file("orders.dat").c_str(), "", 0, 0x01FF);
    ASSERT_GT(customers, 0) << lastError();
    ASSERT_GT(orders, 0) << lastError();
    c = VlnTableCreate(customers);
    o = VlnTableCreate(orders);
  }
  // Appends one record and returns the auto number read before the append is confirmed. A link of
  // -1 leaves Customer unset, while 0 and unmatched ids are written as decimal text to test links
  // that find nothing.
  int32_t add(int table, const char* column, const std::string& value, int32_t link = -1) {
    EXPECT_EQ(0, VlnTableAppend(table));
    VlnTableSetStr(table, column, value.c_str());
    if (link >= 0) VlnTableSetStr(table, "Customer", std::to_string(link).c_str());
    int32_t id = VlnTableGetAutoNo(table);
    EXPECT_EQ(0, VlnTableAppendConfirm(table)) << lastError();
    return id;
  }
  // The items of a customer's orders, walked through the link column's
  // index (in record-number order, which deletions change), sorted.
  std::string orderItems(int32_t customerId) {
    std::vector<std::string> items;
    uint8_t exact = 0;
    // "no access" can never equal a real item list, so a failure to select the link index shows up
    // as a mismatch.
    if (VlnTableSetAccess(o, "orders.in1", 0) != 0) return "no access";
    // FindRec sets exact only for the first hit. The loop therefore also compares Customer on each
    // record, and stops at the first order of another customer or when MoveBy fails to move one
    // step.
    int32_t n = VlnTableFindRec(o, "orders.in1", std::to_string(customerId).c_str(), &exact);
    while (n > 0 && exact && get(o, "Customer") == std::to_string(customerId)) {
      items.push_back(get(o, "Item"));
      if (VlnTableMoveBy(o, 1) != 1) break;
    }
    // Sorting makes the result independent of record order, which changes after deletions.
    std::sort(items.begin(), items.end());
    std::string out;
    for (const std::string& i : items) out += (out.empty() ? "" : ",") + i;
    return out;
  }
  EngineReset reset;
  TempDir dir;
  int customers = 0, orders = 0, c = 0, o = 0;
};

TEST_F(Links, AutomaticIndexFilesAndNames) {
  // Each table gets .inr and .id files, but only orders has a link column, and with it the extra
  // orders.in1.
  for (const char* f : {"customers.inr", "customers.id", "orders.inr", "orders.id", "orders.in1"})
    EXPECT_TRUE(fs::exists(dir.file(f))) << f;
  char names[256] = {0};
  VlnRltnGetIndexNames(orders, names, 255);
  // The index names come back comma-separated, in the order inr, id, in1.
  EXPECT_STREQ("orders.inr,orders.id,orders.in1", names);
  TVlnFieldDesc d;
  // Field numbers count from 1: field 2 is the link column Customer.
  ASSERT_EQ(0, VlnTableGetFieldSpec(o, 2, &d));
  EXPECT_STREQ("Customer", d.name);
  EXPECT_STREQ("customers", d.detail);
  EXPECT_EQ(VLN_FT_LINK, d.type);
}

TEST_F(Links, LinkInfoShowsTheLinkedRecord) {
  int32_t smith = add(c, "Name", "Smith");
  add(o, "Item", "chair", smith);
  add(o, "Item", "table", 0);
  add(o, "Item", "lamp", 99);
  struct Case {
    int32_t recNo;
    const char* column;
    int16_t result;
    const char* text;
  };
  // Links to 0 and to the missing id 99 both succeed with empty text. A column that is not a link,
  // or does not exist, gives an error and still clears the buffer, which is why it was preset to
  // "x".
  for (Case k : {Case{1, "Customer", 0, "Smith"}, Case{2, "Customer", 0, ""}, Case{3, "Customer", 0, ""},
                 Case{1, "Item", VLN_ERR_INVALID_EXPRESSION, ""}, Case{1, "Nothing", VLN_ERR_UNKNOWN_COLUMN, ""}}) {
    ASSERT_EQ(k.recNo, VlnTableSetRecNo(o, k.recNo));
    char text[64] = "x";
    EXPECT_EQ(k.result, VlnTableGetLinkInfo(o, k.column, text, 63)) << k.column;
    EXPECT_STREQ(k.text, text) << k.recNo << " " << k.column;
  }
  char text[64] = "x";
  ASSERT_EQ(1, VlnTableSetRecNo(o, 1));
  // GetLinkInfo2 picks the column by number when no name is given; 9 is past the last field.
  EXPECT_EQ(0, VlnTableGetLinkInfo2(o, nullptr, 2, text, 63));
  EXPECT_STREQ("Smith", text);
  EXPECT_EQ(VLN_ERR_UNKNOWN_COLUMN, VlnTableGetLinkInfo2(o, nullptr, 9, text, 63));
  EXPECT_EQ(VLN_ERR_INVALID_TABLE, VlnTableGetLinkInfo(40, "Customer", text, 63));
  // The target table closed: no text.
  VlnTableDelete(c);
  VlnRltnClose(customers);
  // With the target relation closed, the call still succeeds but has no record to describe.
  EXPECT_EQ(0, VlnTableGetLinkInfo(o, "Customer", text, 63));
  EXPECT_STREQ("", text);
}

// Master and detail: the orders of each customer, found through the link
// column's automatic index while orders are appended and deleted.
TEST_F(Links, DetailSetsFollowAppendsAndDeletes) {
  int32_t anna = add(c, "Name", "Anna");
  int32_t bert = add(c, "Name", "Bert");
  struct Step {
    char action;  // 'a' append, 'd' delete
    const char* item;
    int32_t customer;
    const char* annaItems;
    const char* bertItems;
  };
  const std::vector<Step> steps = {
      {'a', "a1", anna, "a1", ""},       {'a', "b1", bert, "a1", "b1"},  {'a', "a2", anna, "a1,a2", "b1"},
      {'a', "a3", anna, "a1,a2,a3", "b1"}, {'d', "a1", anna, "a2,a3", "b1"}, {'d', "b1", bert, "a2,a3", ""},
      {'a', "b2", bert, "a2,a3", "b2"},  {'d', "a3", anna, "a2", "b2"},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    if (s.action == 'a') {
      add(o, "Item", s.item, s.customer);
    } else {
      // orders.id is searched by the item text, so the order to delete is found by its Item value.
      ASSERT_EQ(0, VlnTableSetAccess(o, "orders.id", 0));
      uint8_t exact = 0;
      ASSERT_GT(VlnTableFindRec(o, "orders.id", s.item, &exact), 0);
      ASSERT_TRUE(exact) << s.item;
      ASSERT_GE(VlnTableDeleteRecord(o), 0) << lastError();
    }
    // After each step both customers are checked, which catches a deletion or append landing under
    // the wrong master. Step 5, for example, deletes a1 and leaves Anna with "a2,a3" and Bert
    // unchanged.
    EXPECT_EQ(s.annaItems, orderItems(anna)) << "step " << i;
    EXPECT_EQ(s.bertItems, orderItems(bert)) << "step " << i;
  }
}

TEST(Relations, RelationTableAndPairs) {
  EngineReset reset;
  TempDir dir;
  ASSERT_EQ(0, createTable(dir.file("authors.dat"), {{"Name", VLN_FT_STRING, 30}, {"Id", VLN_FT_AUTOINC, 1, 0, "Name"}}));
  const std::vector<Col> books = {
      {"Title", VLN_FT_STRING, 30}, {"Id", VLN_FT_AUTOINC, 1, 0, "Title"}, {"Authors", VLN_FT_RELATION, 0, 0, "authors"}};
  ASSERT_EQ(0, createTable(dir.file("books.dat"), books)) << lastError();
  // Creating the table with the relation column also writes the pair table AUTHORS.REL next to it.
  ASSERT_TRUE(fs::exists(dir.file("AUTHORS.REL")));
  // A second table with the same relation column would share the pairs.
  EXPECT_EQ(VLN_ERR_CREATE_RELATION, createTable(dir.file("articles.dat"), books));
  char text[256] = {0};
  EXPECT_EQ(-72, VlnGetLastError(text, 255)) << text;

  int authors = VlnRltnOpen(dir.file("authors.dat").c_str(), "", 0, 0x01FF);
  int rel = VlnRltnOpen(dir.file("books.dat").c_str(), "", 0, 0x01FF);
  ASSERT_GT(rel, 0) << lastError();
  // The relation table opened with its table.
  EXPECT_EQ(VLN_ERR_ALREADY_OPEN, VlnRltnOpen(dir.file("AUTHORS.REL").c_str(), "", 0, 0x01FF));
  char name[32] = {0};
  EXPECT_EQ(0, VlnRltnGetRelationTableName(rel, "Authors", name, 31));
  EXPECT_STREQ("AUTHORS.REL", name);
  EXPECT_EQ(VLN_ERR_UNKNOWN_COLUMN, VlnRltnGetRelationTableName(rel, "Title", name, 31));

  int8_t b = VlnTableCreate(rel);
  int8_t a = VlnTableCreate(static_cast<int16_t>(authors));
  for (const char* n : {"Ann", "Ben", "Cy"}) {
    ASSERT_EQ(0, VlnTableAppend(a));
    VlnTableSetStr(a, "Name", n);
    ASSERT_EQ(0, VlnTableAppendConfirm(a));
  }
  ASSERT_EQ(0, VlnTableAppend(b));
  VlnTableSetStr(b, "Title", "Dune");
  ASSERT_EQ(0, VlnTableAppendConfirm(b));
  EXPECT_EQ(VLN_ERR_UNKNOWN_COLUMN, VlnTableCreateRelTable(b, nullptr, "Title"));
  // The pair handle's field 1 links to books and field 2 to authors, as the field details show.
  int8_t pairs = VlnTableCreateRelTable(b, nullptr, "Authors");
  ASSERT_GT(pairs, 0) << lastError();
  TVlnFieldDesc d;
  ASSERT_EQ(0, VlnTableGetFieldSpec(pairs, 1, &d));
  EXPECT_STREQ("books", d.detail);
  ASSERT_EQ(0, VlnTableGetFieldSpec(pairs, 2, &d));
  EXPECT_STREQ("authors", d.detail);

  // The pair texts of book 1, in pair order, as a fresh handle sees them.
  auto authorsOfBook = [&]() {
    int8_t h = VlnTableCreateRelTable(b, nullptr, "Authors");
    std::string out;
    for (int16_t r = VlnTableFirst(h); r == 1; r = VlnTableMoveBy(h, 1)) {
      char t[64] = {0};
      VlnTableGetLinkInfo2(h, nullptr, 2, t, 63);
      out += (out.empty() ? "" : ",") + std::string(t);
    }
    VlnTableDelete(h);
    return out;
  };
  struct Step {
    int32_t oldId, newId;
    int16_t result;
    const char* expected;
  };
  // oldId 0 adds a pair and newId 0 removes one. 1 to 1 changes nothing. 1 to 3 puts Cy in Ann's
  // place, so the order becomes "Cy,Ben". Once author 2 is removed, changing 2 again finds no
  // record.
  for (Step s : {Step{0, 1, 0, "Ann"}, Step{0, 2, 0, "Ann,Ben"}, Step{1, 1, 0, "Ann,Ben"}, Step{1, 3, 0, "Cy,Ben"},
                 Step{2, 0, 0, "Cy"}, Step{2, 1, VLN_ERR_NO_RECORD, "Cy"}}) {
    EXPECT_EQ(s.result, VlnTableChangeRelEntry(pairs, 1, s.oldId, s.newId)) << s.oldId << "->" << s.newId;
    EXPECT_EQ(s.expected, authorsOfBook()) << s.oldId << "->" << s.newId;
  }
  // With the authors closed, their name no longer finds a table, not even the
  // relation table that shares it.
  VlnRltnClose(static_cast<int16_t>(authors));
  // The name lookup must not fall back to the still open relation table, whose file name holds the
  // same word.
  EXPECT_EQ(nullptr, vln::links::findOpenTable("authors"));
  EXPECT_NE(nullptr, vln::links::findOpenTable("AUTHORS.REL"));
}

// Tables of one base name in one directory never share index files: the
// second of "x.dat" with a link column and "X.REL" is refused.
TEST(Relations, SameBaseNamesDoNotShareIndexFiles) {
  EngineReset reset;
  // The notes table's relation column Tags has the same base name as the table tags.dat.
  const std::vector<Col> owners = {
      {"Title", VLN_FT_STRING, 30}, {"Id", VLN_FT_AUTOINC, 1, 0, "Title"}, {"Tags", VLN_FT_RELATION, 0, 0, "labels"}};
  const std::vector<Col> linked = {{"Word", VLN_FT_STRING, 20}, {"Owner", VLN_FT_LINK, 0, 0, "notes"}};
  const std::vector<Col> plain = {{"Word", VLN_FT_STRING, 20}};
  struct Case {
    const char* what;
    std::vector<Col> tagsTable;
    bool tagsFirst;
    bool refused;
  };
  // Creation order must not matter: a tags table with a link column conflicts either way, while
  // one without link columns has no index files to share and is accepted.
  for (const Case& k : {Case{"table with a link index first", linked, true, true},
                        Case{"relation table first", linked, false, true},
                        Case{"table without link columns", plain, true, false}}) {
    TempDir dir;
    auto makeTags = [&] { return createTable(dir.file("tags.dat"), k.tagsTable); };
    auto makeNotes = [&] { return createTable(dir.file("notes.dat"), owners); };
    int16_t first = k.tagsFirst ? makeTags() : makeNotes();
    ASSERT_EQ(0, first) << k.what << " " << lastError();
    int16_t second = k.tagsFirst ? makeNotes() : makeTags();
    if (k.refused) {
      EXPECT_EQ(VLN_ERR_CREATE_RELATION, second) << k.what;
      char text[256] = {0};
      EXPECT_EQ(-72, VlnGetLastError(text, 255)) << k.what << ": " << text;
    } else {
      EXPECT_EQ(0, second) << k.what << " " << lastError();
    }
  }
}

}  // namespace
