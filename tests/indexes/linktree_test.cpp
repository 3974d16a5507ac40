// The link tree: parents found through link columns and equate joins,
// linked table handles walking the details of a master record, appends that
// take the master's id, and the errors of the link tree exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "table/linktree.h"
#include "support/tempdir.h"
#include "support/vlntest.h"
#include "vlneng51.h"

using namespace vln::test;

namespace {

const std::vector<Col> kCustomers = {{"Name", VLN_FT_STRING, 30}, {"Id", VLN_FT_AUTOINC, 1, 0, "Name"}};
// Qty gives the details a column to order by in the index-description check.
const std::vector<Col> kOrders = {{"Item", VLN_FT_STRING, 20},
                                  {"Customer", VLN_FT_LINK, 0, 0, "customers"},
                                  {"Qty", VLN_FT_INTEGER},
                                  {"Id", VLN_FT_AUTOINC, 1, 0, "Item"}};

// The values of a column over every record a handle walks, from its first.
std::string walk(int table, const char* column) {
  // VlnTableFirst and VlnTableMoveBy return 1 only when they land on a record, so an empty set
  // yields "".
  std::string out;
  for (int16_t r = VlnTableFirst(table); r == 1; r = VlnTableMoveBy(table, 1))
    out += (out.empty() ? "" : ",") + get(table, column);
  return out;
}

class LinkTree : public ::testing::Test {
 protected:
  // The three customers get record numbers and ids 1 to 3, in the order Anna, Bert, Cleo.
  void SetUp() override {
    ASSERT_EQ(0, createTable(dir.file("customers.dat"), kCustomers)) << lastError();
    ASSERT_EQ(0, createTable(dir.file("orders.dat"), kOrders)) << lastError();
    customers = VlnRltnOpen(dir.file("customers.dat").c_str(), "", 0, 0x01FF);
    orders = VlnRltnOpen(dir.file("orders.dat").c_str(), "", 0, 0x01FF);
    ASSERT_GT(customers, 0) << lastError();
    ASSERT_GT(orders, 0) << lastError();
    c = VlnTableCreate(customers);
    o = VlnTableCreate(orders);
    for (const char* name : {"Anna", "Bert", "Cleo"}) {
      ASSERT_EQ(0, VlnTableAppend(c));
      VlnTableSetStr(c, "Name", name);
      ASSERT_EQ(0, VlnTableAppendConfirm(c)) << lastError();
    }
    // The relation list is a sequence of NUL-terminated entries ended by an empty one. The literal
    // "\0" plus its own terminator gives the empty list, which builds the link tree from the link
    // columns alone.
    ASSERT_EQ(0, VlnBuildRelations("\0"));
  }
  // Appends an order through a handle that takes the customer from `master`.
  void addOrder(int detail, int master, const char* item, int qty, bool viaAppendMaster) {
    ASSERT_EQ(0, viaAppendMaster ? VlnTableAppend(detail) : VlnTableAppendLinked(detail, master)) << lastError();
    VlnTableSetStr(detail, "Item", item);
    VlnTableSetStr(detail, "Qty", std::to_string(qty).c_str());
    ASSERT_EQ(0, VlnTableAppendConfirm(detail)) << lastError();
  }
  EngineReset reset;
  TempDir dir;
  int customers = 0, orders = 0, c = 0, o = 0;
};

// Customers and their orders walked through linked handles, with orders
// appended through the handles and deleted from them.
TEST_F(LinkTree, LinkedHandlesFollowTheMasterRecord) {
  struct Step {
    char action;  // 'l' VlnTableAppendLinked, 'm' VlnTableAppend (append master), 'd' delete
    int32_t customer;  // record number of the master
    const char* item;
    const char* expected[3];  // items of Anna, Bert, Cleo
  };
  const std::vector<Step> steps = {
      {'l', 1, "a1", {"a1", "", ""}},
      {'m', 2, "b1", {"a1", "b1", ""}},
      {'l', 1, "a2", {"a1,a2", "b1", ""}},
      {'m', 1, "a3", {"a1,a2,a3", "b1", ""}},
      {'d', 1, "a1", {"a2,a3", "b1", ""}},
      {'d', 2, "b1", {"a2,a3", "", ""}},
      {'m', 3, "c1", {"a2,a3", "", "c1"}},
      {'d', 1, "a3", {"a2", "", "c1"}},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    ASSERT_EQ(s.customer, VlnTableSetRecNo(c, s.customer));
    // Each step gets a new detail handle on the customer made current just before, with no join
    // text and no index.
    int8_t detail = VlnTableCreateLinkedTable(c, orders, "", "");
    ASSERT_GT(detail, 0) << lastError();
    if (s.action == 'd') {
      bool found = false;
      // Searches the handle's own details for the item. found is assigned in the condition, so the
      // handle stays on the matching record for the delete.
      for (int16_t r = VlnTableFirst(detail); r == 1 && !found;)
        if (!(found = get(detail, "Item") == s.item)) r = VlnTableMoveBy(detail, 1);
      ASSERT_TRUE(found) << "step " << i;
      ASSERT_GE(VlnTableDeleteRecord(detail), 0) << lastError();
    } else {
      addOrder(detail, c, s.item, 1, s.action == 'm');
      // The appended order stays current, and its Customer column holds the master's auto number.
      EXPECT_EQ(std::to_string(VlnTableGetAutoNo(c)), get(detail, "Customer")) << "step " << i;
      // The handle walks the new order as well.
      EXPECT_NE(std::string::npos, walk(detail, "Item").find(s.item)) << "step " << i;
    }
    VlnTableDelete(detail);
    // Every customer is checked with a fresh handle ordered by Item. The count must equal the
    // commas plus one, or 0 when empty: "a1,a2,a3" gives 3.
    for (int32_t k = 1; k <= 3; ++k) {
      ASSERT_EQ(k, VlnTableSetRecNo(c, k));
      int8_t h = VlnTableCreateLinkedTable(c, orders, "", "Item");
      ASSERT_GT(h, 0) << lastError();
      EXPECT_EQ(s.expected[k - 1], walk(h, "Item")) << "step " << i << " customer " << k;
      const std::string items = s.expected[k - 1];
      EXPECT_EQ(items.empty() ? 0 : 1 + std::count(items.begin(), items.end(), ','), VlnTableRecordCount(h))
          << "step " << i << " customer " << k;
      VlnTableDelete(h);
    }
  }
  // An index description orders the details.
  for (auto [qty, item] : {std::pair{5, "a4"}, std::pair{9, "a5"}}) {
    ASSERT_EQ(1, VlnTableSetRecNo(c, 1));
    int8_t h = VlnTableCreateLinkedTable(c, orders, "", "");
    addOrder(h, c, item, qty, false);
    VlnTableDelete(h);
  }
  ASSERT_EQ(1, VlnTableSetRecNo(c, 1));
  // "-Qty" sorts descending. a5 has 9, a4 has 5 and a2 has 1, so the order is "a5,a4,a2".
  int8_t h = VlnTableCreateLinkedTable(c, orders, "", "-Qty");
  EXPECT_EQ("a5,a4,a2", walk(h, "Item"));
}

TEST_F(LinkTree, ParentsThroughLinkColumns) {
  struct Case {
    bool ordersPrimary;
    int relation;
    int16_t parent;
    int16_t linkIndex;
    const char* text;
  };
  // Relations 1 and 2 are customers and orders, in SetUp's opening order. The primary table
  // decides the direction: with customers primary, orders is the child; with orders primary,
  // customers is. A relation with no parent returns 0 and empty text, and its link index goes
  // unchecked.
  for (const Case& k : {Case{false, 2, 1, 2, "orders[Customer]=customers[Id]"}, Case{false, 1, 0, -1, ""},
                        Case{true, 1, 2, 0, "customers[Id]=orders[Customer]"}, Case{true, 2, 0, -1, ""}}) {
    ASSERT_EQ(0, VlnSetPrimaryTable(k.ordersPrimary ? o : c));
    char text[64] = "x";
    EXPECT_EQ(k.parent, VlnRltnGetParentRltn(k.relation, text, 63)) << k.relation << " " << k.ordersPrimary;
    EXPECT_STREQ(k.text, text);
    if (k.linkIndex >= 0) {
      EXPECT_EQ(k.linkIndex, VlnRltnGetLinkIndex(k.relation));
    }
  }
  // Output is cut to the buffer.
  ASSERT_EQ(0, VlnSetPrimaryTable(c));
  char cut[8] = {0};
  // A buffer length of 6 keeps only the first six characters of "orders[Customer]=customers[Id]".
  EXPECT_EQ(1, VlnRltnGetParentRltn(orders, cut, 6));
  EXPECT_STREQ("orders", cut);
}

// A handle that reads the orders relation as well makes it follow: the
// first customer has an order, the last none.
TEST_F(LinkTree, RelationSetFollowsTheCurrentRecord) {
  ASSERT_EQ(1, VlnTableSetRecNo(c, 1));
  int8_t h = VlnTableCreateLinkedTable(c, orders, "", "");
  addOrder(h, c, "a1", 1, false);
  VlnTableDelete(h);
  // Registering orders as embedded in c makes orders follow c's current record, and attaching
  // reads that detail record.
  VlnTableRegisterEmbeddedRltn(c, orders);
  EXPECT_EQ(1, VlnTableFirst(c));
  VlnTableAttach(o);
  EXPECT_EQ("a1", get(o, "Item"));
  // Attaching made orders the primary table, so customers is made primary again before moving.
  ASSERT_EQ(0, VlnSetPrimaryTable(c));  // attaching made orders primary
  EXPECT_EQ(0, VlnTableLast(c));
  VlnTableAttach(o);
  // Cleo, the last customer, has no orders, so the attached orders relation has no record: empty
  // Item, record number 0.
  EXPECT_EQ("", get(o, "Item"));
  EXPECT_EQ(0, VlnTableGetRecNo(o));
}

TEST_F(LinkTree, ChainOfLinkedTablesMovesWithinTheMasterKey) {
  for (int32_t k : {1, 2}) {
    ASSERT_EQ(k, VlnTableSetRecNo(c, k));
    int8_t h = VlnTableCreateLinkedTable(c, orders, "", "");
    // Customer k gets items x1k and x2k, so customer 2 owns "x12" and "x22".
    for (const char* item : {"x1", "x2"}) addOrder(h, c, (std::string(item) + char('0' + k)).c_str(), 1, false);
    VlnTableDelete(h);
  }
  // Without a chain there is no next linked record, so the result is 0.
  EXPECT_EQ(0, VlnTableReadNextLinked(o, 0));  // no chain
  ASSERT_EQ(0, VlnSetPrimaryTable(c));
  ASSERT_EQ(2, VlnTableSetRecNo(c, 2));
  VlnTableRestore(c);
  // The chain is global state. It is set after customer 2 is made current and restored, and
  // position moves orders to that customer's first detail. ReadNextLinked then stops at the end of
  // that customer's orders.
  vln::linktree::setChain({customers, orders});
  ASSERT_TRUE(vln::linktree::position(orders));
  std::string seen;
  do {
    VlnTableAttach(o);
    seen += get(o, "Item") + ";";
  } while (VlnTableReadNextLinked(o, 0) == 1);
  EXPECT_EQ("x12;x22;", seen);
  // Clearing the chain keeps it from reaching later tests.
  vln::linktree::setChain({});
}

// Appending through a relation table's handle pairs the owner's record.
TEST(LinkTreeRelations, RelationTableHandleAppendsForItsOwner) {
  EngineReset reset;
  TempDir dir;
  ASSERT_EQ(0, createTable(dir.file("authors.dat"), {{"Name", VLN_FT_STRING, 30}, {"Id", VLN_FT_AUTOINC, 1, 0, "Name"}}));
  ASSERT_EQ(0, createTable(dir.file("books.dat"), {{"Title", VLN_FT_STRING, 30},
                                                    {"Id", VLN_FT_AUTOINC, 1, 0, "Title"},
                                                    {"Authors", VLN_FT_RELATION, 0, 0, "authors"}}));
  int authors = VlnRltnOpen(dir.file("authors.dat").c_str(), "", 0, 0x01FF);
  int books = VlnRltnOpen(dir.file("books.dat").c_str(), "", 0, 0x01FF);
  ASSERT_GT(books, 0) << lastError();
  int8_t a = VlnTableCreate(authors), b = VlnTableCreate(books);
  for (const char* n : {"Ann", "Ben"}) {
    ASSERT_EQ(0, VlnTableAppend(a));
    VlnTableSetStr(a, "Name", n);
    ASSERT_EQ(0, VlnTableAppendConfirm(a));
  }
  for (const char* t : {"Dune", "Emma"}) {
    ASSERT_EQ(0, VlnTableAppend(b));
    VlnTableSetStr(b, "Title", t);
    ASSERT_EQ(0, VlnTableAppendConfirm(b));
  }
  ASSERT_EQ(0, VlnBuildRelations("\0"));
  ASSERT_EQ(2, VlnTableSetRecNo(b, 2));
  int8_t pairs = VlnTableCreateRelTable(b, nullptr, "Authors");
  ASSERT_GT(pairs, 0) << lastError();
  // Appending on a pair handle fills column "1" with the owning book's id, here 2, before anything
  // is set.
  ASSERT_EQ(0, VlnTableAppend(pairs)) << lastError();
  EXPECT_EQ("2", get(pairs, "1"));
  // Pairing author 2 makes Ben the only author of Emma, as a fresh handle shows.
  VlnTableSetStr(pairs, "2", "2");
  ASSERT_EQ(0, VlnTableAppendConfirm(pairs)) << lastError();
  char text[64] = {0};
  int8_t again = VlnTableCreateRelTable(b, nullptr, "Authors");
  ASSERT_EQ(1, VlnTableFirst(again));
  VlnTableGetLinkInfo2(again, nullptr, 2, text, 63);
  EXPECT_STREQ("Ben", text);
  EXPECT_EQ(1, VlnTableRecordCount(again));
}

const std::vector<Col> kDepartments = {{"Code", VLN_FT_STRING, 4}, {"Title", VLN_FT_STRING, 20}};
const std::vector<Col> kStaff = {{"Name", VLN_FT_STRING, 80}, {"Dept", VLN_FT_STRING, 4}};

class EquateJoin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, createTable(dir.file("dept.dat"), kDepartments)) << lastError();
    ASSERT_EQ(0, createTable(dir.file("staff.dat"), kStaff)) << lastError();
    dept = VlnRltnOpen(dir.file("dept.dat").c_str(), "", 0, 0x01FF);
    staff = VlnRltnOpen(dir.file("staff.dat").c_str(), "", 0, 0x01FF);
    ASSERT_GT(staff, 0) << lastError();
    d = VlnTableCreate(dept);
    s = VlnTableCreate(staff);
    for (auto [code, title] : {std::pair{"S", "Sales"}, std::pair{"R", "Research"}}) {
      ASSERT_EQ(0, VlnTableAppend(d));
      VlnTableSetStr(d, "Code", code);
      VlnTableSetStr(d, "Title", title);
      ASSERT_EQ(0, VlnTableAppendConfirm(d));
    }
    // Staff record order is Uta, Ida, Max, Eva; everyone but Ida is in department R.
    for (auto [name, code] : {std::pair{"Uta", "R"}, std::pair{"Ida", "S"}, std::pair{"Max", "R"},
                              std::pair{"Eva", "R"}}) {
      ASSERT_EQ(0, VlnTableAppend(s));
      VlnTableSetStr(s, "Name", name);
      VlnTableSetStr(s, "Dept", code);
      ASSERT_EQ(0, VlnTableAppendConfirm(s));
    }
  }
  EngineReset reset;
  TempDir dir;
  int dept = 0, staff = 0, d = 0, s = 0;
};

// Tables without link columns joined at run time: the detail gets a
// temporary index on the joined column.
TEST_F(EquateJoin, JoinAttachesAndLinkedHandlesWalkIt) {
  // Join entries name tables with a leading underscore and columns in brackets. The parent text
  // adds each column's width, as in "Dept:4".
  ASSERT_EQ(0, VlnBuildRelations("_staff[Dept]=_dept[Code]\0")) << lastError();
  char text[64] = {0};
  EXPECT_EQ(dept, VlnRltnGetParentRltn(staff, text, 63));
  EXPECT_STREQ("staff[Dept:4]=dept[Code:4]", text);
  EXPECT_GT(VlnRltnGetLinkIndex(staff), 0);

  ASSERT_EQ(2, VlnTableSetRecNo(d, 2));
  int8_t h = VlnTableCreateLinkedTable(d, staff, "", "Name");
  ASSERT_GT(h, 0) << lastError();
  // Department 2 is Research, code R, so its staff ordered by Name is "Eva,Max,Uta".
  EXPECT_EQ("Eva,Max,Uta", walk(h, "Name"));
  // The linked append fills the joined column with the master's code.
  ASSERT_EQ(0, VlnTableAppendLinked(h, d)) << lastError();
  EXPECT_EQ("R", get(h, "Dept"));
  VlnTableSetStr(h, "Name", "Ole");
  ASSERT_EQ(0, VlnTableAppendConfirm(h));
  VlnTableDelete(h);

  // After the list was emptied, the linked handle brings its own join.
  ASSERT_EQ(0, VlnUnBuildRelations());
  ASSERT_EQ(0, VlnBuildRelations("\0"));
  EXPECT_EQ(0, VlnRltnGetParentRltn(staff, text, 63));
  // The handle's own join uses dot syntax instead of brackets. Ordered by descending Name, it
  // includes Ole, added above.
  h = VlnTableCreateLinkedTable(d, staff, "_staff.Dept=_dept.Code", "-Name");
  ASSERT_GT(h, 0) << lastError();
  EXPECT_EQ("Uta,Ole,Max,Eva", walk(h, "Name"));
  // Appending through it works while the master is primary only briefly.
  ASSERT_EQ(1, VlnTableSetRecNo(d, 1));
  // Department 1 is Sales, so the append takes "S". It is cancelled, so the staff table is left
  // unchanged.
  ASSERT_EQ(0, VlnTableAppend(h)) << lastError();
  EXPECT_EQ("S", get(h, "Dept"));
  VlnTableAppendCancel(h);
}

TEST_F(EquateJoin, BadInputGivesErrors) {
  struct Case {
    const char* join;
    int16_t message;
  };
  // VlnCheckStaticLink returns the negated message number. VlnBuildRelations returns
  // VLN_ERR_EQUATE_JOIN and leaves that same negated number as the last error. The valid last case
  // passes both and stays built until the VlnUnBuildRelations below.
  for (const Case& k : {Case{"_staff[Dept]", 54}, Case{"staff[Dept]=_dept[Code]", 58},
                        Case{"_nosuch[Dept]=_dept[Code]", 58}, Case{"_staff[Nothing]=_dept[Code]", 98},
                        Case{"_staff[Dept]=_dept", 58}, Case{"_staff[Dept]=_dept[Code]", 0}}) {
    EXPECT_EQ(-k.message, VlnCheckStaticLink(k.join)) << k.join;
    std::string list = std::string(k.join) + '\0';
    EXPECT_EQ(k.message ? VLN_ERR_EQUATE_JOIN : 0, VlnBuildRelations(list.c_str())) << k.join;
    char text[256] = {0};
    if (k.message) {
      EXPECT_EQ(-k.message, VlnGetLastError(text, 255)) << k.join << ": " << text;
    }
  }
  // The join list holds 62 entries.
  ASSERT_EQ(0, VlnUnBuildRelations());
  // Each call adds one more join, and the width in Name keeps every join distinct. n = 2 to 63
  // gives 62 accepted entries, and the 63rd, n = 64, is refused.
  for (int n = 2; n <= 64; ++n) {
    std::string join = "_staff[Name:" + std::to_string(n) + "]=_dept[Title]";
    int16_t expected = n <= 63 ? 0 : VLN_ERR_EQUATE_JOIN;
    ASSERT_EQ(expected, VlnBuildRelations((join + '\0').c_str())) << n;
  }
  // While the list is full, even a valid join fails the check with -99. Emptying the list makes it
  // pass again.
  EXPECT_EQ(-99, VlnCheckStaticLink("_staff[Dept]=_dept[Code]"));
  ASSERT_EQ(0, VlnUnBuildRelations());
  EXPECT_EQ(0, VlnCheckStaticLink("_staff[Dept]=_dept[Code]"));

  char text[16] = "x";
  // On an invalid relation the output buffer is cleared, not left as "x".
  EXPECT_EQ(VLN_ERR_INVALID_RELATION, VlnRltnGetParentRltn(40, text, 15));
  EXPECT_STREQ("", text);
  EXPECT_EQ(VLN_ERR_INVALID_RELATION, VlnRltnGetLinkIndex(0));
  EXPECT_EQ(VLN_ERR_INVALID_TABLE, VlnTableCreateLinkedTable(45, staff, "", ""));
  EXPECT_EQ(VLN_ERR_INVALID_RELATION, VlnTableCreateLinkedTable(d, 60, "", ""));
  EXPECT_EQ(VLN_ERR_EQUATE_JOIN, VlnTableCreateLinkedTable(d, staff, "_staff[Dept]", ""));
  EXPECT_EQ(VLN_ERR_INVALID_TABLE, VlnTableAppendLinked(45, d));
  EXPECT_EQ(VLN_ERR_INVALID_TABLE, VlnTableAppendLinked(s, 45));
  // ReadNextLinked signals a bad handle the same way as the end of the details: with 0, not an
  // error code.
  EXPECT_EQ(0, VlnTableReadNextLinked(45, 0));
  // Without a join staff is no child of dept.
  ASSERT_EQ(0, VlnBuildRelations("\0"));
  EXPECT_EQ(VLN_ERR_WRONG_CONTEXT, VlnTableAppendLinked(s, d));
  // A handle without parent walks a matching index (the temporary one the
  // join left), else record order.
  int8_t byDept = VlnTableCreateLinkedTable(d, staff, "", "Dept");
  ASSERT_GT(byDept, 0);
  EXPECT_EQ("Uta,Max,Eva,Ida", walk(byDept, "Name"));
  int8_t plain = VlnTableCreateLinkedTable(d, staff, "", "Name");
  ASSERT_GT(plain, 0);
  EXPECT_EQ("Uta,Ida,Max,Eva", walk(plain, "Name"));
}

}  // namespace
