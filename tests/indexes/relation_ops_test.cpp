// Table operations that reach the relation tables of relation columns and
// the tables that link columns point to: a full index refresh, renaming the
// owning table (also when a step fails on the way), finding records by the
// linked record's id-info, and the relation set following every move.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "check/consistency.h"
#include "indexes/links.h"
#include "table/engine.h"
#include "platform/fault.h"
#include "storage/relation.h"
#include "support/tempdir.h"
#include "support/vlntest.h"
#include "vlneng51.h"

using namespace vln::test;
namespace fs = std::filesystem;
namespace fault = vln::os::fault;

namespace {

const std::vector<Col> kAuthors = {{"Name", VLN_FT_STRING, 30}, {"Id", VLN_FT_AUTOINC, 1, 0, "Name"}};
// A link column (with its automatic index), a relation to another table and
// one to the table itself.
const std::vector<Col> kBooks = {{"Title", VLN_FT_STRING, 30},
                                 {"Id", VLN_FT_AUTOINC, 1, 0, "Title"},
                                 {"Writer", VLN_FT_LINK, 0, 0, "authors"},
                                 {"Authors", VLN_FT_RELATION, 0, 0, "authors"},
                                 {"Sequels", VLN_FT_RELATION, 0, 0, "@"}};

void append(int table, const std::vector<std::pair<const char*, std::string>>& values) {
  ASSERT_EQ(0, VlnTableAppend(table)) << lastError();
  for (const auto& [column, value] : values) ASSERT_EQ(0, VlnTableSetStr(table, column, value.c_str())) << column;
  ASSERT_EQ(0, VlnTableAppendConfirm(table)) << lastError();
}

// Pairs the current record of `table` with the targets through a relation column.
void pair(int table, const char* column, const std::vector<int32_t>& targets) {
  int8_t pairs = VlnTableCreateRelTable(table, nullptr, column);
  ASSERT_GT(pairs, 0) << lastError();
  for (int32_t id : targets) ASSERT_EQ(0, VlnTableChangeRelEntry(pairs, VlnTableGetAutoNo(table), 0, id)) << lastError();
  VlnTableDelete(pairs);
}

// authors.dat (Ann, Ben, Cy) and a books table with Dune (by Ann; authors
// Ann and Ben; sequel Emma) and Emma (by Ben; author Cy); everything closed.
void makeLibrary(const TempDir& dir, int level, const std::string& books) {
  ASSERT_EQ(0, createTable(dir.file("authors.dat"), kAuthors, level)) << lastError();
  ASSERT_EQ(0, createTable(dir.file(books), kBooks, level)) << lastError();
  int authors = VlnRltnOpen(dir.file("authors.dat").c_str(), "", 0, 0x01FF);
  int library = VlnRltnOpen(dir.file(books).c_str(), "", 0, 0x01FF);
  ASSERT_GT(library, 0) << lastError();
  int8_t a = VlnTableCreate(authors), b = VlnTableCreate(library);
  for (const char* name : {"Ann", "Ben", "Cy"}) append(a, {{"Name", name}});
  append(b, {{"Title", "Dune"}, {"Writer", "1"}});
  append(b, {{"Title", "Emma"}, {"Writer", "2"}});
  ASSERT_EQ(1, VlnTableSetRecNo(b, 1));
  pair(b, "Authors", {1, 2});
  pair(b, "Sequels", {2});
  ASSERT_EQ(2, VlnTableSetRecNo(b, 2));
  pair(b, "Authors", {3});
  ASSERT_EQ(0, VlnRltnCloseAll());
}

// Texts of the linked records the pairs of the current record name.
std::string pairTexts(int table, const char* column) {
  int8_t pairs = VlnTableCreateRelTable(table, nullptr, column);
  if (pairs <= 0) return "<no pairs: " + lastError() + ">";
  std::string out;
  for (int16_t r = VlnTableFirst(pairs); r == 1; r = VlnTableMoveBy(pairs, 1)) {
    char text[64] = {0};
    VlnTableGetLinkInfo2(pairs, nullptr, 2, text, 63);
    out += (out.empty() ? "" : ",") + std::string(text);
  }
  VlnTableDelete(pairs);
  return out;
}

// Target table named by column `n` of a relation table.
std::string linkedTable(int relation, int n) {
  int8_t t = VlnTableCreate(relation);
  TVlnFieldDesc d{};
  VlnTableGetFieldSpec(t, n, &d);
  VlnTableDelete(t);
  return d.detail;
}

struct Library {
  std::string indexes;  // of the books table
  std::string content;  // every book with its writer, authors and sequels
  std::string owners;   // the tables the relation tables link to
  std::string check;    // the consistency check of the books table
  bool operator==(const Library&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Library& l) {
  return os << "{" << l.indexes << " | " << l.content << " | " << l.owners << " | " << l.check << "}";
}

// What the library looks like through the engine when its books table has
// the given name; everything is closed again.
Library look(const TempDir& dir, const std::string& books) {
  Library l;
  int authors = VlnRltnOpen(dir.file("authors.dat").c_str(), "", 0, 0x01FF);
  int library = VlnRltnOpen(dir.file(books).c_str(), "", 0, 0x01FF);
  if (authors <= 0 || library <= 0) {
    l.check = "does not open: " + lastError();
    VlnRltnCloseAll();
    return l;
  }
  char names[256] = {0};
  VlnRltnGetIndexNames(library, names, 255);
  l.indexes = names;
  int8_t b = VlnTableCreate(library);
  for (int16_t r = VlnTableFirst(b); r == 1; r = VlnTableMoveBy(b, 1)) {
    char writer[64] = {0};
    VlnTableGetLinkInfo(b, "Writer", writer, 63);
    l.content += get(b, "Title") + ":" + writer + "/" + pairTexts(b, "Authors") + "/" + pairTexts(b, "Sequels") + ";";
  }
  for (const char* rel : {"AUTHORS.REL", "SEQUELS.REL"}) {
    vln::TVlnRelation* t = vln::links::findOpenTable(rel);
    l.owners += t ? linkedTable(t->handle, 1) + "+" + linkedTable(t->handle, 2) + " " : std::string("closed ");
  }
  vln::check::Report report = vln::check::checkOpen(*vln::checkRelation(library));
  l.check = report.clean() ? "clean" : report.text();
  VlnRltnCloseAll();
  return l;
}

std::vector<std::string> listing(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const char* const kContent = "Dune:Ann/Ann,Ben/Emma;Emma:Ben/Cy/;";

// ---- renaming ------------------------------------------------------------------------------

TEST(RelationOps, RenameKeepsRelationTablesAndLinksThemToTheNewName) {
  struct Case {
    int level;
    const char* from;
    const char* to;       // as given to the rename
    const char* renamed;  // the table file afterwards
    const char* indexes;  // automatic indexes follow the name
    const char* owner;    // the name the relation tables link to
  };
  for (const Case& k : {Case{3, "books.dat", "novels.dat", "novels.dat", "novels.inr,novels.id,novels.in1", "novels"},
                        Case{2, "books.dat", "Novels", "Novels.dat", "Novels.inr,Novels.id,Novels.in1", "Novels"},
                        // Level 1: companions carry the first 8 characters, links the whole name.
                        Case{1, "bookshelf.dat", "novelties.dat", "novelties.dat",
                             "noveltie.inr,noveltie.id,noveltie.in1", "novelties"}}) {
    SCOPED_TRACE(k.from + std::string(" -> ") + k.to);
    EngineReset reset;
    TempDir dir;
    makeLibrary(dir, k.level, k.from);
    const Library before = look(dir, k.from);
    ASSERT_EQ(kContent, before.content);
    ASSERT_EQ("clean", before.check);
    const std::vector<std::string> files = listing(dir);

    ASSERT_EQ(0, VlnRenameDatFile(dir.file(k.from).c_str(), dir.file(k.to).c_str(), "", 0)) << lastError();
    const std::string owner = k.owner;
    EXPECT_EQ((Library{k.indexes, kContent, owner + "+authors " + owner + "+" + owner + " ", "clean"}),
              look(dir, k.renamed));
    // The relation tables and their indexes keep their names (they are named
    // after their columns); nothing carries the old name any more.
    std::string oldBase = fs::path(k.from).stem().string().substr(0, k.level == 1 ? 8 : 40);
    std::vector<std::string> after = listing(dir);
    EXPECT_EQ(files.size(), after.size());
    for (const char* kept : {"AUTHORS.REL", "SEQUELS.REL", "AUTHORS.in1", "AUTHORS.in2", "SEQUELS.in1", "SEQUELS.in2"})
      EXPECT_TRUE(std::find(after.begin(), after.end(), kept) != after.end()) << kept;
    for (const std::string& f : after) EXPECT_NE(oldBase + ".", f.substr(0, oldBase.size() + 1)) << f;
  }
}

TEST(RelationOps, RenameLeavesOtherTablesRelationTables) {
  EngineReset reset;
  TempDir dir;
  // TAGS has a relation column Notes: NOTES.REL belongs to it, not to notes.dat.
  ASSERT_EQ(0, createTable(dir.file("notes.dat"), kAuthors)) << lastError();
  ASSERT_EQ(0, createTable(dir.file("tags.dat"), {{"Word", VLN_FT_STRING, 20},
                                                   {"Id", VLN_FT_AUTOINC, 1, 0, "Word"},
                                                   {"Notes", VLN_FT_RELATION, 0, 0, "notes"}}))
      << lastError();
  ASSERT_EQ(0, VlnRenameDatFile(dir.file("notes.dat").c_str(), dir.file("memos.dat").c_str(), "", 0)) << lastError();
  EXPECT_TRUE(fs::exists(dir.file("NOTES.REL")));
  EXPECT_GT(VlnRltnOpen(dir.file("tags.dat").c_str(), "", 0, 0x01FF), 0) << lastError();
  EXPECT_GT(VlnRltnOpen(dir.file("memos.dat").c_str(), "", 0, 0x01FF), 0) << lastError();
  VlnRltnCloseAll();

  // A relation table open on its own cannot follow: nothing is renamed.
  makeLibrary(dir, 3, "books.dat");
  const std::vector<std::string> files = listing(dir);
  ASSERT_GT(VlnRltnOpen(dir.file("SEQUELS.REL").c_str(), "", 0, 0x01FF), 0) << lastError();
  EXPECT_EQ(VLN_ERR_ALREADY_OPEN, VlnRenameDatFile(dir.file("books.dat").c_str(), dir.file("novels.dat").c_str(), "", 0));
  VlnRltnCloseAll();
  EXPECT_EQ(files, listing(dir));
  EXPECT_EQ("clean", look(dir, "books.dat").check);
}

// Every file operation of a rename fails in turn: the rename either
// completes or leaves the table whole under its old name, with exactly its
// old files.
TEST(RelationOps, FailedRenameLeavesTheTableWholeUnderOneName) {
  EngineReset reset;
  TempDir dir;
  makeLibrary(dir, 3, "books.dat");
  const Library before = look(dir, "books.dat");
  const std::vector<std::string> files = listing(dir);
  const std::string from = dir.file("books.dat"), to = dir.file("novels.dat");
  bool completed = false;
  int failures = 0;
  for (uint64_t nth = 1; nth < 1000 && !completed; ++nth) {
    SCOPED_TRACE("failing operation " + std::to_string(nth));
    fault::arm(nth, fault::Kind::kError, fault::Ops::kNames | fault::Ops::kWrites | fault::Ops::kOpens);
    const int16_t rc = VlnRenameDatFile(from.c_str(), to.c_str(), "", 0);
    const bool fired = fault::fired();
    fault::disarm();
    VlnRltnCloseAll();
    if (rc == 0) {
      const Library now = look(dir, "novels.dat");
      ASSERT_EQ(kContent, now.content);
      ASSERT_EQ("clean", now.check);
      ASSERT_EQ("novels.inr,novels.id,novels.in1", now.indexes);
      completed = !fired;
      // Back to the old name for the next round.
      if (!completed) {
        ASSERT_EQ(0, VlnRenameDatFile(to.c_str(), from.c_str(), "", 0)) << lastError();
      }
    } else {
      ++failures;
      ASSERT_TRUE(fired) << rc << " " << lastError();
      ASSERT_EQ(before, look(dir, "books.dat"));
      ASSERT_EQ(files, listing(dir));
    }
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(failures, 10) << "the failures reached the renames and label writes";
}

// ---- full refresh ----------------------------------------------------------------------------

int progressStarts = 0;
bool cancelAtStart = false;
int16_t countStarts(int32_t done, int32_t) {
  if (done == 0) ++progressStarts;
  return cancelAtStart ? 1 : 0;
}

// The pairs of AUTHORS.REL are changed behind their indexes; which refresh
// of the books table repairs them.
TEST(RelationOps, FullRefreshRebuildsTheRelationTablesIndexes) {
  struct Case {
    const char* what;
    bool closeRelationTable;  // closed before the refresh (it is opened for it)
    const char* index;        // nullptr: every index
    bool cancel;
    bool repaired;
    int starts;  // builds begun: books 3, AUTHORS.REL 2, SEQUELS.REL 2
  };
  for (const Case& k : {Case{"full refresh", false, nullptr, false, true, 7},
                        Case{"full refresh, relation table closed", true, nullptr, false, true, 7},
                        Case{"one index", false, "books.id", false, false, 1},
                        Case{"cancelled", false, nullptr, true, false, 1}}) {
    SCOPED_TRACE(k.what);
    EngineReset reset;
    TempDir dir;
    makeLibrary(dir, 3, "books.dat");
    int authors = VlnRltnOpen(dir.file("authors.dat").c_str(), "", 0, 0x01FF);
    int books = VlnRltnOpen(dir.file("books.dat").c_str(), "", 0, 0x01FF);
    ASSERT_GT(authors, 0);
    ASSERT_GT(books, 0) << lastError();
    vln::TVlnRelation* pairs = vln::links::findOpenTable("AUTHORS.REL");
    ASSERT_NE(nullptr, pairs);
    // Dune's pair with Ann now names Cy, past both indexes.
    std::vector<uint8_t> record(pairs->recordSize);
    ASSERT_TRUE(pairs->readRecord(1, record.data()));
    int8_t t = VlnTableCreate(pairs->handle);
    const int32_t cy = 3;
    ASSERT_EQ(0, VlnTableSetRecordField(t, record.data(), 2, 1, &cy, 0));
    VlnTableDelete(t);
    ASSERT_TRUE(pairs->writeRecord(1, record.data()));
    pairs->cache.clear();
    ASSERT_FALSE(vln::check::checkOpen(*pairs).clean());
    if (k.closeRelationTable) {
      ASSERT_EQ(0, VlnRltnClose(pairs->handle));
    }
    const uint8_t open = VlnGetNumRelations();

    progressStarts = 0;
    cancelAtStart = k.cancel;
    const int16_t rc = VlnRltnRefreshIndex(books, k.index, countStarts);
    cancelAtStart = false;
    EXPECT_EQ(k.cancel ? VLN_ERR_INDEX_NOT_AVAILABLE : 0, rc) << lastError();
    EXPECT_EQ(k.starts, progressStarts);
    EXPECT_EQ(open, VlnGetNumRelations()) << "a relation table opened for the refresh is closed again";
    if (k.closeRelationTable) {
      ASSERT_GT(VlnRltnOpen(dir.file("AUTHORS.REL").c_str(), "", 0, 0x01FF), 0);
    }
    pairs = vln::links::findOpenTable("AUTHORS.REL");
    ASSERT_NE(nullptr, pairs);
    vln::check::Report report = vln::check::checkOpen(*pairs);
    EXPECT_EQ(k.repaired, report.clean()) << report.text();
  }
}

// ---- finding by a link column ---------------------------------------------------------------

TEST(RelationOps, FindRecTakesTheLinkedRecordsIdInfo) {
  EngineReset reset;
  TempDir dir;
  ASSERT_EQ(0, createTable(dir.file("customers.dat"), {{"Name", VLN_FT_STRING, 20},
                                                        {"City", VLN_FT_STRING, 20},
                                                        {"Id", VLN_FT_AUTOINC, 1, 0, "Name, City"}}));
  ASSERT_EQ(0, createTable(dir.file("orders.dat"), {{"Item", VLN_FT_STRING, 20},
                                                     {"Customer", VLN_FT_LINK, 0, 0, "customers"},
                                                     {"Id", VLN_FT_AUTOINC, 1, 0, "Item"}}));
  int customers = VlnRltnOpen(dir.file("customers.dat").c_str(), "", 0, 0x01FF);
  int orders = VlnRltnOpen(dir.file("orders.dat").c_str(), "", 0, 0x01FF);
  ASSERT_GT(orders, 0) << lastError();
  ASSERT_EQ(0, VlnRltnCreateIndex(orders, "bycustomer", "Customer, Item", 0, nullptr)) << lastError();
  int8_t c = VlnTableCreate(customers), o = VlnTableCreate(orders);
  // Ids 1, 2, 3; in id-info order Anna/Bonn comes first.
  append(c, {{"Name", "Anna"}, {"City", "Rome"}});
  append(c, {{"Name", "Anna"}, {"City", "Bonn"}});
  append(c, {{"Name", "Bert"}, {"City", "Oslo"}});
  for (auto [item, customer] : {std::pair{"a1", "1"}, std::pair{"a2", "2"}, std::pair{"b2", "3"}, std::pair{"b1", "3"}})
    append(o, {{"Item", item}, {"Customer", customer}});

  struct Case {
    const char* index;
    const char* key;
    int32_t result;  // the record found, or the failure
    const char* item;
    uint8_t exact;
    int16_t message;  // of a failure
  };
  for (const Case& k : {Case{"orders.in1", "Bert", 3, "b2", 1, 0},
                        Case{"orders.in1", "3", 3, "b2", 1, 0},
                        Case{"orders.in1", "Anna", 2, "a2", 1, 0},
                        Case{"orders.in1", "(Anna, Rome)", 1, "a1", 1, 0},
                        Case{"orders.in1", "Be*", 3, "b2", 1, 0},
                        Case{"bycustomer", "Bert, b1", 4, "b1", 1, 0},
                        Case{"bycustomer", "(Anna, Rome), a1", 1, "a1", 1, 0},
                        Case{"bycustomer", "(Anna, Rome), a2", 2, "a2", 0, 0},
                        Case{"orders.in1", "Nobody", VLN_ERR_NO_RECORD, "", 0, 40},
                        Case{"orders.in1", "(Anna, Oslo)", VLN_ERR_NO_RECORD, "", 0, 40}}) {
    SCOPED_TRACE(std::string(k.index) + " " + k.key);
    uint8_t exact = 9;
    EXPECT_EQ(k.result, VlnTableFindRec(o, k.index, k.key, &exact)) << lastError();
    EXPECT_EQ(k.exact, exact);
    if (k.result > 0) {
      EXPECT_EQ(k.item, get(o, "Item"));
    } else {
      char text[128] = {0};
      EXPECT_EQ(-k.message, VlnGetLastError(text, 127)) << text;
    }
  }
  // Without the linked table open a name cannot be looked up; an id can.
  VlnTableDelete(c);
  ASSERT_EQ(0, VlnRltnClose(customers));
  uint8_t exact = 0;
  EXPECT_EQ(VLN_ERR_INVALID_EXPRESSION, VlnTableFindRec(o, "orders.in1", "Bert", &exact));
  char text[128] = {0};
  EXPECT_EQ(-16, VlnGetLastError(text, 127)) << text;
  EXPECT_EQ(3, VlnTableFindRec(o, "orders.in1", "3", &exact));
}

// ---- the relation set follows every move ------------------------------------------------------

TEST(RelationOps, RelationSetFollowsMovesAndRecordNumbers) {
  EngineReset reset;
  TempDir dir;
  ASSERT_EQ(0, createTable(dir.file("customers.dat"), {{"Name", VLN_FT_STRING, 20}, {"Id", VLN_FT_AUTOINC, 1, 0, "Name"}}));
  ASSERT_EQ(0, createTable(dir.file("orders.dat"), {{"Item", VLN_FT_STRING, 20},
                                                     {"Customer", VLN_FT_LINK, 0, 0, "customers"},
                                                     {"Id", VLN_FT_AUTOINC, 1, 0, "Item"}}));
  int customers = VlnRltnOpen(dir.file("customers.dat").c_str(), "", 0, 0x01FF);
  int orders = VlnRltnOpen(dir.file("orders.dat").c_str(), "", 0, 0x01FF);
  ASSERT_GT(orders, 0) << lastError();
  int8_t c = VlnTableCreate(customers), o = VlnTableCreate(orders);
  for (const char* name : {"Anna", "Bert", "Cleo"}) append(c, {{"Name", name}});
  append(o, {{"Item", "a1"}, {"Customer", "1"}});
  append(o, {{"Item", "c1"}, {"Customer", "3"}});
  ASSERT_EQ(0, VlnBuildRelations("\0"));
  VlnTableRegisterEmbeddedRltn(c, orders);

  struct Step {
    char op;  // 'f' first, 'm' move by, 's' set record number
    int32_t arg;
    int32_t result;
    const char* customer;
    const char* order;  // the order the orders relation stands on
  };
  for (const Step& s : {Step{'f', 0, 1, "Anna", "a1"}, Step{'m', 1, 1, "Bert", ""}, Step{'m', 1, 1, "Cleo", "c1"},
                        Step{'s', 1, 1, "Anna", "a1"}, Step{'s', 2, 2, "Bert", ""}, Step{'m', 5, VLN_ERR_NO_RECORD, "Cleo", "c1"},
                        Step{'m', -2, 1, "Anna", "a1"}, Step{'m', -1, VLN_ERR_NO_RECORD, "Anna", "a1"},
                        Step{'s', 3, 3, "Cleo", "c1"}, Step{'m', 0, 1, "Cleo", "c1"}}) {
    SCOPED_TRACE(std::string(1, s.op) + " " + std::to_string(s.arg));
    int32_t result = s.op == 'f' ? VlnTableFirst(c) : s.op == 'm' ? VlnTableMoveBy(c, s.arg) : VlnTableSetRecNo(c, s.arg);
    EXPECT_EQ(s.result, result);
    EXPECT_EQ(s.customer, get(c, "Name"));
    VlnTableAttach(o);
    EXPECT_EQ(s.order, get(o, "Item"));
    ASSERT_EQ(0, VlnSetPrimaryTable(c));  // attaching made orders primary
  }
}

}  // namespace
