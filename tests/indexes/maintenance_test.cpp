// Index maintenance and the index operations, through the engine interface:
// keys follow appends, edits and deletes; unique indexes refuse duplicates;
// damaged or stale index files are rebuilt when the table opens; builds
// report progress and can be cancelled; records are found by key; cursors
// walk indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "indexes/btree.h"
#include "indexes/maintenance.h"
#include "table/engine.h"
#include "platform/fault.h"
#include "platform/os.h"
#include "support/tempdir.h"
#include "support/vlntest.h"
#include "vlneng51.h"

using namespace vln::test;
namespace fs = std::filesystem;

namespace {

// The table every fixture starts from: a 12-character Name, a 4-character Country, a nullable
// small-integer Age and an integer Code. The widths and the nullable Age are what the key lengths,
// the page orders and the null-age ordering in the checks below are measured against.
const std::vector<Col> kPeople = {
    {"Name", VLN_FT_STRING, 12},
    {"Country", VLN_FT_STRING, 4},
    {"Age", VLN_FT_SMALLINT, 0, VLN_FF_NULLABLE},
    {"Code", VLN_FT_INTEGER},
};

// Reads the whole file as raw bytes, so damaged or untouched files can be compared byte for byte
// with an earlier copy.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces the file's whole contents. This is how damaged index copies, stray files and edited
// table headers are put on disk between opens.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Folds only ASCII a to z to upper case and leaves every other byte alone. That is enough for the
// model, whose names use only "abcABC" and whose countries differ only in case (DE and de).
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// Each test starts with people.dat freshly created in its own temporary directory and opened. rel
// is the relation handle and t is a table handle on it; both are replaced whenever open or reopen
// runs.
class Indexes : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("people.dat");
    ASSERT_EQ(0, createTable(path, kPeople)) << lastError();
    open();
  }
  // The access flags are passed straight to VlnRltnOpen. In these tests 0x01FF opens the table
  // exclusively, 0 opens it read-only, and 0x0007 opens it without the right to create or delete
  // indexes.
  void open(uint16_t access = 0x00FF) {
    rel = VlnRltnOpen(path.c_str(), "", 0, access);
    ASSERT_GT(rel, 0) << lastError();
    t = VlnTableCreate(rel);
    ASSERT_GT(t, 0);
  }
  // Closing every relation writes the indexes out, and the following open checks them again. Any
  // handle obtained before this call must not be used afterwards.
  void reopen(uint16_t access = 0x00FF) {
    VlnRltnCloseAll();
    open(access);
  }
  // When no code is given, Code takes the next value of autoCode (1001, 1002, ...), so a unique
  // Code index never sees a duplicate unless the caller passes one. A refused confirm is cancelled
  // before returning, so the handle is never left in append mode.
  int16_t add(int table, const std::string& name, const std::string& country = "DE", const std::string& age = "1",
              const std::string& code = "") {
    EXPECT_EQ(0, VlnTableAppend(table));
    VlnTableSetStr(table, "Name", name.c_str());
    VlnTableSetStr(table, "Country", country.c_str());
    VlnTableSetStr(table, "Age", age.c_str());
    VlnTableSetStr(table, "Code", (code.empty() ? std::to_string(++autoCode) : code).c_str());
    int16_t rc = VlnTableAppendConfirm(table);
    if (rc != 0) VlnTableAppendCancel(table);
    return rc;
  }
  // Each name gets Country "DE" and Age 1, and any refusal stops the test.
  void addNames(const std::vector<std::string>& names) {
    for (const auto& n : names) ASSERT_EQ(0, add(t, n)) << lastError();
  }
  // The name is given without an extension; the engine lists the index as "<name>.ind". No
  // progress callback is passed.
  int16_t index(const std::string& name, const std::string& description, bool unique = false) {
    return VlnRltnCreateIndex(rel, name.c_str(), description.c_str(), unique ? 1 : 0, nullptr);
  }
  // Record numbers in the order of an access name, through a fresh handle.
  std::vector<int32_t> walk(const std::string& access) {
    std::vector<int32_t> out;
    // A separate handle keeps t's position and access order as they were.
    int8_t h = VlnTableCreate(rel);
    EXPECT_GT(h, 0);
    EXPECT_EQ(0, VlnTableSetAccess(h, access.c_str(), 0)) << access;
    // First and MoveBy return 1 while they land on a record. Any other result, such as
    // VLN_ERR_NO_RECORD past the last key, ends the walk.
    for (int16_t r = VlnTableFirst(h); r == 1; r = VlnTableMoveBy(h, 1)) out.push_back(VlnTableGetRecNo(h));
    VlnTableDelete(h);
    return out;
  }
  // Walks the index the same way as walk, but collects one column's text instead of the record
  // numbers.
  std::vector<std::string> walkNames(const std::string& access, const std::string& column = "Name") {
    std::vector<std::string> out;
    int8_t h = VlnTableCreate(rel);
    EXPECT_EQ(0, VlnTableSetAccess(h, access.c_str(), 0)) << access;
    for (int16_t r = VlnTableFirst(h); r == 1; r = VlnTableMoveBy(h, 1)) out.push_back(get(h, column));
    VlnTableDelete(h);
    return out;
  }
  // Returns the index file names joined by commas, in slot order. The length 999 leaves room for
  // the terminator in the 1000-byte buffer.
  std::string names() {
    char buf[1000] = {0};
    EXPECT_EQ(0, VlnRltnGetIndexNames(rel, buf, 999));
    return buf;
  }
  // Returns the description text. With lengths set, each part carries its width, for example
  // "Code:4". The call's own result goes to rc: 0 for a non-unique index, 1 for a unique one, and
  // a negative code for an error.
  std::string desc(const std::string& name, bool lengths = false, int16_t* rc = nullptr) {
    char buf[300] = {0};
    int16_t r = VlnRltnGetIndexDesc(rel, name.c_str(), buf, 255, lengths ? 1 : 0);
    if (rc) *rc = r;
    return buf;
  }

  EngineReset reset;
  TempDir dir;
  std::string path;
  int16_t rel = 0;
  int8_t t = 0;
  // The first defaulted Code is 1001.
  int autoCode = 1000;
};

// ---- keys follow every change --------------------------------------------------------

struct Row {
  // A model of one record. The model list's entry i stands for record i + 1.
  std::string name, country;
  int age = 0;
  // When set, Age is written as an empty string, which stores a null; age stays 0.
  bool ageNull = false;
  int code = 0;
};

// Expected walks, from a model of the table's records (record i + 1 = rows[i]).
std::vector<int32_t> expectedOrder(const std::vector<Row>& rows, int which) {
  std::vector<int32_t> order;
  // The walk starts from record numbers 1 to n and is then sorted like the chosen index.
  for (size_t i = 0; i < rows.size(); ++i) order.push_back(static_cast<int32_t>(i + 1));
  // which selects the description: 0 is byname, 1 is bycode, 2 is agedesc.
  auto cmp = [&](int32_t a, int32_t b) {
    const Row& x = rows[static_cast<size_t>(a - 1)];
    const Row& y = rows[static_cast<size_t>(b - 1)];
    int c = 0;
    switch (which) {
      case 0:  // "Name, Country"
        c = upper(x.name).compare(upper(y.name));
        if (c == 0) c = upper(x.country).compare(upper(y.country));
        break;
      case 1:  // "Code"
        c = x.code < y.code ? -1 : (x.code > y.code ? 1 : 0);
        break;
      case 2: {  // "-Age, Name:2, Country": a null age is stored as 0 with its null byte clear, so
                 // it sorts as 0 and just before a real 0
        auto rank = [](const Row& r) { return r.ageNull ? -0.5 : r.age; };
        // The order is descending, so y is ranked before x. For example, ages 2, null and 0 rank
        // as 2, -0.5 and 0, and they walk in the order 2, 0, null.
        c = rank(y) < rank(x) ? -1 : (rank(y) > rank(x) ? 1 : 0);
        // "Name:2" compares only the first two characters, with case folded, so "abC" and "ABa"
        // tie on this part.
        if (c == 0) c = upper(x.name.substr(0, 2)).compare(upper(y.name.substr(0, 2)));
        if (c == 0) c = upper(x.country).compare(upper(y.country));
        break;
      }
    }
    // Equal keys fall back to the record number, so duplicate keys are expected in record order.
    // This also makes the comparator a strict total order, so the sort result is fully determined.
    if (c != 0) return c < 0;
    return a < b;
  };
  std::sort(order.begin(), order.end(), cmp);
  return order;
}

// Keeps three indexes on the table and a model list that mirrors every change the engine accepted.
// The test then compares each index walk with the order computed from the model.
class IndexModel : public Indexes {
 protected:
  void SetUp() override {
    Indexes::SetUp();
    ASSERT_EQ(0, index("byname", "Name, Country")) << lastError();
    ASSERT_EQ(0, index("bycode", "Code", true)) << lastError();
    ASSERT_EQ(0, index("agedesc", "-Age, Name:2, Country")) << lastError();
  }
  // Rows are built to collide often: names are 1 to 3 letters from "abcABC", countries differ only
  // in case, about one age in five is null, and there are only 60 possible codes.
  Row randomRow() {
    static const char* const kCountries[] = {"DE", "de", "AT", "CH"};
    Row r;
    int len = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < len; ++i) r.name += "abcABC"[rng() % 6];
    r.country = kCountries[rng() % 4];
    r.ageNull = rng() % 5 == 0;
    // rng() % 7 - 3 gives ages from -3 to 3, so negative ages and zero both occur.
    r.age = r.ageNull ? 0 : static_cast<int>(rng() % 7) - 3;
    // With codes limited to 0..59, the unique bycode index refuses appends and edits more and more
    // often as the table grows.
    r.code = static_cast<int>(rng() % 60);
    return r;
  }
  void setRow(int table, const Row& r) {
    VlnTableSetStr(table, "Name", r.name.c_str());
    VlnTableSetStr(table, "Country", r.country.c_str());
    // A null age is written as the empty string.
    VlnTableSetStr(table, "Age", r.ageNull ? "" : std::to_string(r.age).c_str());
    VlnTableSetStr(table, "Code", std::to_string(r.code).c_str());
  }
  // except skips the record that is being edited, because an edit that keeps its own code is not a
  // duplicate.
  bool codeTaken(int code, size_t except = SIZE_MAX) {
    for (size_t i = 0; i < rows.size(); ++i)
      if (i != except && rows[i].code == code) return true;
    return false;
  }
  // One random change through handle t; the model follows what the engine did.
  void randomChange() {
    // While the model holds fewer than five rows, only appends happen. After that, append, edit
    // and delete are equally likely, so the table never shrinks below four records.
    const unsigned what = rows.size() < 5 ? 0 : rng() % 3;
    Row row = randomRow();
    if (what == 0) {
      ASSERT_EQ(0, VlnTableAppend(t));
      setRow(t, row);
      int16_t rc = VlnTableAppendConfirm(t);
      // The expected outcome comes from the model, not from the engine's answer.
      if (codeTaken(row.code)) {
        EXPECT_EQ(VLN_ERR_NOT_UNIQUE, rc);
        // A refused append stays open (see RefusedDuplicate...), so it has to be cancelled before
        // t can be used again.
        EXPECT_EQ(0, VlnTableAppendCancel(t));
      } else {
        ASSERT_EQ(0, rc) << lastError();
        rows.push_back(row);
      }
    } else if (what == 1) {
      size_t k = rng() % rows.size();
      // SetRecNo returns the record number it reached, which confirms that t now stands on record
      // k + 1.
      ASSERT_EQ(static_cast<int32_t>(k + 1), VlnTableSetRecNo(t, static_cast<int32_t>(k + 1)));
      ASSERT_EQ(0, VlnTableEdit(t));
      setRow(t, row);
      int16_t rc = VlnTableEditConfirm(t);
      if (codeTaken(row.code, k)) {
        EXPECT_EQ(VLN_ERR_NOT_UNIQUE, rc);
        EXPECT_EQ(0, VlnTableEditCancel(t));
      } else {
        // Any non-negative result counts as an accepted edit.
        ASSERT_GE(rc, 0) << lastError();
        rows[k] = row;
      }
    } else {
      size_t k = rng() % rows.size();
      ASSERT_EQ(static_cast<int32_t>(k + 1), VlnTableSetRecNo(t, static_cast<int32_t>(k + 1)));
      ASSERT_GE(VlnTableDeleteRecord(t), 0) << lastError();
      // A delete moves the last record into the gap, so the model does the same. When k is already
      // the last row, it copies onto itself and is then popped.
      rows[k] = rows.back();
      rows.pop_back();
    }
  }
  // The record count is checked first, then each index walk is checked against the model order of
  // its description.
  void verify(const std::string& when) {
    SCOPED_TRACE(when);
    ASSERT_EQ(static_cast<int32_t>(rows.size()), VlnRltnRecordCount(rel));
    EXPECT_EQ(expectedOrder(rows, 0), walk("byname.ind"));
    EXPECT_EQ(expectedOrder(rows, 1), walk("bycode.ind"));
    EXPECT_EQ(expectedOrder(rows, 2), walk("agedesc.ind"));
  }

  // The fixed seed makes every run take the same sequence of changes.
  std::mt19937 rng{20240611};
  std::vector<Row> rows;
};

TEST_F(IndexModel, EveryIndexWalksTheTableAfterRandomChanges) {
  for (int step = 1; step <= 400; ++step) {
    ASSERT_NO_FATAL_FAILURE(randomChange());
    // The walks are checked every 50 steps.
    if (step % 50 == 0) verify("after step " + std::to_string(step));
    if (step == 200) {
      // The error code is read once before reopening, as elsewhere in these tests, so the check
      // afterwards looks only at what the open recorded.
      VlnGetLastError(nullptr, 0);
      reopen();
      EXPECT_EQ(0, VlnGetLastError(nullptr, 0)) << "a cleanly closed index needs no rebuild";
      verify("after reopening");
    }
  }
  // A last reopen checks that what was written to disk also walks like the model.
  reopen();
  verify("at the end");
}

// Whatever call fails, the change is done completely or not at all, and
// every index still walks exactly the table's records.
TEST_F(IndexModel, FailuresLeaveEveryIndexMatchingTheTable) {
  reopen(0x01FF);  // exclusive: the faults hit the table and its indexes, not the lock files
  // Enough records for trees of several pages, so that changes load pages.
  for (int i = 0; i < 400; ++i) {
    Row row = randomRow();
    // Codes 1000 to 1399 are distinct and lie above randomRow's 0..59, so none of these appends is
    // refused.
    row.code = 1000 + i;
    ASSERT_EQ(0, VlnTableAppend(t));
    setRow(t, row);
    ASSERT_EQ(0, VlnTableAppendConfirm(t));
    rows.push_back(row);
  }
  verify("before");
  using vln::os::fault::Ops;
  // what selects the change: 0 appends, 1 edits record k + 1, and 2 deletes it.
  for (int what = 0; what < 3; ++what) {
    int refused = 0;
    // nth picks which read or write call fails. It grows until a change runs without the fault
    // firing, so every I/O point of the change is failed once. The loop is capped at 199 calls.
    for (uint64_t nth = 1; nth < 200; ++nth) {
      SCOPED_TRACE("change " + std::to_string(what) + ", failing call " + std::to_string(nth));
      // Freshly opened indexes hold only their roots: the change loads pages.
      reopen(0x01FF);
      Row row = randomRow();
      while (codeTaken(row.code)) row.code += 100;
      size_t k = rng() % rows.size();
      int16_t rc = 0;
      if (what == 2) {
        ASSERT_EQ(static_cast<int32_t>(k + 1), VlnTableSetRecNo(t, static_cast<int32_t>(k + 1)));
      }
      if (what == 1) {
        ASSERT_EQ(static_cast<int32_t>(k + 1), VlnTableSetRecNo(t, static_cast<int32_t>(k + 1)));
        ASSERT_EQ(0, VlnTableEdit(t));
        setRow(t, row);
      }
      if (what == 0) {
        ASSERT_EQ(0, VlnTableAppend(t));
        setRow(t, row);
      }
      // The fault is armed only after the record is positioned and filled, so the calls counted
      // are those of the confirm or the delete.
      vln::os::fault::arm(nth, vln::os::fault::Kind::kError, Ops::kReads | Ops::kWrites);
      rc = what == 0 ? VlnTableAppendConfirm(t) : what == 1 ? VlnTableEditConfirm(t) : VlnTableDeleteRecord(t);
      // The fired flag is read before disarming.
      const bool fired = vln::os::fault::fired();
      vln::os::fault::disarm();
      // A non-negative result means the change happened in full, so the model follows it. A
      // negative result means nothing changed, and the open append or edit is cancelled. verify
      // then holds the engine to exactly one of these two outcomes.
      if (rc >= 0) {
        if (what == 0) rows.push_back(row);
        if (what == 1) rows[k] = row;
        if (what == 2) {
          rows[k] = rows.back();
          rows.pop_back();
        }
      } else {
        ++refused;
        if (what == 0) VlnTableAppendCancel(t);
        if (what == 1) VlnTableEditCancel(t);
      }
      ASSERT_NO_FATAL_FAILURE(verify("checked"));
      // When the nth call was never reached, the whole change ran without a failure, and a larger
      // nth cannot fire either.
      if (!fired) break;
    }
    // More than two refusals shows that the change reaches the disk at several points, each of
    // which was failed.
    EXPECT_GT(refused, 2) << "change " << what;
  }
  reopen(0x01FF);
  verify("after reopening");
}

// An index whose rebuild failed is left out of later changes; its file must
// then say it is out of step, or the next open would trust its old keys (an
// edit does not change the count that the open compares).
TEST_F(IndexModel, IndexLeftOutOfAChangeIsRebuiltAtTheNextOpen) {
  for (int i = 0; i < 30; ++i) ASSERT_NO_FATAL_FAILURE(randomChange());
  reopen(0x01FF);
  vln::os::fault::arm(1, vln::os::fault::Kind::kDiskFull, vln::os::fault::Ops::kWrites);
  // The first write of the rebuild fails as if the disk were full, so the refresh is refused and
  // byname is left out of the edits that follow.
  EXPECT_LT(VlnRltnRefreshIndex(rel, "byname.ind", nullptr), 0);
  vln::os::fault::disarm();
  // Every third record gets a new name ("zz", or "aa" where it already was "zz"). This changes the
  // byname keys while the record count the open compares stays the same.
  for (size_t k = 0; k < rows.size(); k += 3) {
    Row row = rows[k];
    row.name = row.name == "zz" ? "aa" : "zz";
    ASSERT_EQ(static_cast<int32_t>(k + 1), VlnTableSetRecNo(t, static_cast<int32_t>(k + 1)));
    ASSERT_EQ(0, VlnTableEdit(t));
    setRow(t, row);
    ASSERT_GE(VlnTableEditConfirm(t), 0) << lastError();
    rows[k] = row;
  }
  // This is a normal shared reopen; verify expects byname to have been rebuilt from the records.
  reopen();
  verify("after reopening");
}

TEST_F(IndexModel, RefusedDuplicateLeavesTableAndIndexesUnchanged) {
  for (int i = 0; i < 20; ++i) ASSERT_NO_FATAL_FAILURE(randomChange());
  verify("before");
  const auto before = std::vector<std::vector<int32_t>>{walk("byname.ind"), walk("bycode.ind"), walk("agedesc.ind")};
  Row dup = randomRow();
  // After 20 changes the model holds at least four rows (see randomChange), so record 4's code
  // exists to be copied.
  dup.code = rows[3].code;
  ASSERT_EQ(0, VlnTableAppend(t));
  setRow(t, dup);
  EXPECT_EQ(VLN_ERR_NOT_UNIQUE, VlnTableAppendConfirm(t));
  EXPECT_EQ("-30: Duplicate entry", lastError());
  // Confirming a second time is refused in the same way, which shows the refused append was still
  // open.
  EXPECT_EQ(VLN_ERR_NOT_UNIQUE, VlnTableAppendConfirm(t)) << "the append stays open";
  EXPECT_EQ(0, VlnTableAppendCancel(t));
  ASSERT_EQ(1, VlnTableSetRecNo(t, 1));
  ASSERT_EQ(0, VlnTableEdit(t));
  setRow(t, dup);
  // If record 1 already carries that code, the edit is no duplicate and the expectation is met
  // without confirming. Otherwise the edit's confirm must be refused.
  EXPECT_EQ(VLN_ERR_NOT_UNIQUE, rows[0].code == dup.code ? VLN_ERR_NOT_UNIQUE : VlnTableEditConfirm(t));
  EXPECT_EQ(0, VlnTableEditCancel(t));
  verify("after the refusals");
  // The refusals neither added keys nor reordered any index.
  EXPECT_EQ(before, (std::vector<std::vector<int32_t>>{walk("byname.ind"), walk("bycode.ind"), walk("agedesc.ind")}));
}

// ---- creating, listing, describing, deleting -------------------------------------------

TEST_F(Indexes, CreateDescribeListAndDelete) {
  addNames({"Smith", "Jones", "Brown"});
  EXPECT_EQ(0, index("byname", "Name:10, -Age"));
  EXPECT_EQ(0, index("bycode", "Code", true));
  EXPECT_EQ("byname.ind,bycode.ind", names());
  int16_t rc = -99;
  // Without lengths the widths are left out, so "Name:10" reads back as "Name". rc 0 means
  // non-unique. Looking up by the bare name "byname" works as well as by "byname.ind".
  EXPECT_EQ("Name, -Age", desc("byname.ind", false, &rc));
  EXPECT_EQ(0, rc);
  EXPECT_EQ("Name:10, -Age:3", desc("byname", true, &rc));
  EXPECT_EQ("Code:4", desc("bycode.ind", true, &rc));
  EXPECT_EQ(1, rc) << "unique";
  EXPECT_EQ("", desc("nosuch", false, &rc));
  EXPECT_EQ(VLN_ERR_NO_SUCH_INDEX, rc);
  // 55 is not an open relation handle.
  EXPECT_EQ(VLN_ERR_INVALID_RELATION, VlnRltnGetIndexDesc(55, "byname", nullptr, 0, 0));

  // The record is packed: its members are copied before they are compared.
  struct Info {
    std::string fileName;
    int keyLength, order, height, capacity, pageSize;
  };
  // raw is filled with 0x5A first, so any field the call leaves unset would show up as garbage in
  // the copy.
  auto info = [&](const char* name, int16_t expectedResult) {
    TVlnIndexInfo raw;
    std::memset(&raw, 0x5A, sizeof raw);
    EXPECT_EQ(expectedResult, VlnIndexGetInfo(rel, name, &raw)) << name;
    return Info{raw.fileName, raw.keyLength, raw.order, raw.height, raw.capacity, raw.pageSize};
  };
  Info i = info("BYNAME.IND", 0);
  EXPECT_EQ("byname.ind", i.fileName);
  // keyLength is checked as 11 + 3 bytes for "Name:10, -Age", and it is the 14 in the order
  // formula below.
  EXPECT_EQ(11 + 3, i.keyLength);
  EXPECT_EQ(4096, i.pageSize);
  // (4096 - 4) / (4 + 14 + 2) / 2 = 4092 / 20 / 2 = 204 / 2 = 102 with integer division.
  EXPECT_EQ((4096 - 4) / (4 + 14 + 2) / 2, i.order);
  EXPECT_EQ(1, i.height);
  // 102 × 65534 = 6,684,468 keys.
  EXPECT_EQ(i.order * 65534, i.capacity);
  EXPECT_EQ(512, info("bycode.ind", 0).pageSize) << "8-byte keys get small pages";
  // "Markierung" is accepted and reported under its own name, but with order 0: it has no tree.
  i = info("Markierung", 0);
  EXPECT_EQ("Markierung", i.fileName);
  EXPECT_EQ(0, i.order);
  // An unknown name fails, and the fields are cleared rather than left at 0x5A.
  i = info("nosuch", VLN_ERR_NO_SUCH_INDEX);
  EXPECT_EQ("", i.fileName);
  EXPECT_EQ(0, i.keyLength);

  EXPECT_EQ(0, VlnCheckIndexDescription(rel, "Country, -Name:3"));
  // The codes checked are -41 for an empty description, -60 for nine parts, and -50 for a field
  // the table does not have. Creating with such a field returns -18.
  EXPECT_EQ(-41, VlnCheckIndexDescription(rel, ""));
  EXPECT_EQ(-60, VlnCheckIndexDescription(rel, "Name,Name,Name,Name,Name,Name,Name,Name,Name"));
  EXPECT_EQ(0, VlnCheckIndexDescription(rel, "(Upper(Name))"));
  EXPECT_EQ(-50, VlnCheckIndexDescription(rel, "(Upper(Surname))"));
  EXPECT_EQ(-18, VlnRltnCreateIndex(rel, "upper", "(Upper(Surname))", 0, nullptr));
  EXPECT_EQ(-50, VlnCheckIndexDescription(rel, "Surname"));
  // A page size setting too small for the key.
  VlnSetSystemSettings(40, 512);
  EXPECT_EQ(VLN_ERR_INVALID_INDEX_DEF, index("tiny", "Name"));
  EXPECT_EQ("-4: Error while creating index", lastError());
  VlnSetSystemSettings(4096, 512);
  // A refused creation leaves no index file behind.
  EXPECT_FALSE(fs::exists(dir.file("tiny.ind")));

  // Refusals of a new index.
  struct Refusal {
    const char* name;
    const char* description;
    int errorNo;
  };
  // The codes checked are 22 for a name already in use (compared without case, since "BYNAME"
  // collides with byname), 26 for names that are empty or contain a path separator, 50 for an
  // unknown field, and 41 for an empty description.
  const Refusal refusals[] = {
      {"BYNAME", "Country", 22},     // name in use
      {"../up", "Country", 26},      {"a/b", "Country", 26}, {"", "Country", 26},
      {"bad", "Notes", 50},          {"bad2", "", 41},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(VLN_ERR_INVALID_INDEX_DEF, index(r.name, r.description)) << r.name;
    // The last error holds the negative of errorNo.
    EXPECT_EQ(-r.errorNo, VlnGetLastError(nullptr, 0)) << r.name;
  }
  // The refused "../up" created nothing outside the table's directory.
  EXPECT_FALSE(fs::exists(dir.path() + "/../up.ind"));
  // A file of that name that belongs to no index of this table stays.
  writeFile(dir.file("stray.ind"), {1, 2, 3});
  // stray.ind is in the directory but belongs to no index of this table. The creation is refused
  // and the file's bytes are kept.
  EXPECT_EQ(VLN_ERR_INVALID_INDEX_DEF, index("stray", "Country"));
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), readFile(dir.file("stray.ind")));

  // Deleting: not while a cursor walks it; cursors above it move down.
  ASSERT_EQ(0, index("bycountry", "Country"));
  // t walks bycode (slot 2) and other walks bycountry (slot 3); slots count from 1 in creation
  // order.
  ASSERT_EQ(0, VlnTableSetAccess(t, "bycode.ind", 0));
  int8_t other = VlnTableCreate(rel);
  ASSERT_EQ(0, VlnTableSetAccess(other, "bycountry.ind", 0));
  EXPECT_EQ(3, VlnTableGetAccessIndex(other));
  // Deletion is refused while t walks bycode.
  EXPECT_EQ(VLN_ERR_INDEX_IN_USE, VlnRltnDeleteIndex(rel, "bycode.ind"));
  EXPECT_EQ(VLN_ERR_NO_SUCH_INDEX, VlnRltnDeleteIndex(rel, "nosuch"));
  // Switching t to "Nummer", the physical order, frees bycode for deletion.
  ASSERT_EQ(0, VlnTableSetAccess(t, "Nummer", 0));
  EXPECT_EQ(0, VlnRltnDeleteIndex(rel, "bycode"));
  EXPECT_FALSE(fs::exists(dir.file("bycode.ind")));
  // Removing slot 2 moves bycountry down to slot 2, and other's access follows it.
  EXPECT_EQ(2, VlnTableGetAccessIndex(other));
  char access[20] = {0};
  VlnTableGetAccess(other, access, 19);
  // The access name reads back cut to 12 characters.
  EXPECT_STREQ("bycountry.in", access);
  EXPECT_EQ("byname.ind,bycountry.ind", names());
  // The deletion and the new slot order survive a reopen.
  reopen();
  EXPECT_EQ("byname.ind,bycountry.ind", names());
  EXPECT_EQ((std::vector<std::string>{"Brown", "Jones", "Smith"}), walkNames("byname.ind"));
}

TEST_F(Indexes, FifteenIndexesAtMostAndTheRightToCreateThem) {
  // Fifteen indexes fit; the sixteenth is refused with -67.
  for (int i = 1; i <= 15; ++i) ASSERT_EQ(0, index("i" + std::to_string(i), "Name")) << i << lastError();
  EXPECT_EQ(VLN_ERR_INVALID_INDEX_DEF, index("i16", "Name"));
  EXPECT_EQ("-67: Number of indexes per table exceeds the maximum of 15", lastError());
  // 0x0007 lacks the right to create indexes (-149) and to delete them.
  reopen(0x0007);
  EXPECT_EQ(VLN_ERR_INVALID_INDEX_DEF, index("other", "Name"));
  EXPECT_EQ(-149, VlnGetLastError(nullptr, 0));
  EXPECT_EQ(VLN_ERR_DELETE_INDEX, VlnRltnDeleteIndex(rel, "i1"));
}

TEST_F(Indexes, UniqueIndexOverDuplicatesStaysNonUnique) {
  addNames({"Smith", "Jones", "smith"});
  // "Smith" and "smith" are equal keys without case, so the index is built and kept, but the call
  // returns 1 and the index is not unique.
  EXPECT_EQ(1, index("byname", "Name", true));
  EXPECT_EQ("-30: Duplicate entry", lastError());
  int16_t rc = -99;
  desc("byname", false, &rc);
  EXPECT_EQ(0, rc) << "no longer unique";
  EXPECT_EQ(0, add(t, "SMITH"));
  // Jones (2) comes first, then Smith (1), smith (3) and SMITH (4): equal names walk in record
  // order.
  EXPECT_EQ((std::vector<int32_t>{2, 1, 3, 4}), walk("byname.ind")) << "equal names in record order";
  reopen();
  desc("byname", false, &rc);
  EXPECT_EQ(0, rc);
  // A unique index over distinct keys stays unique and refuses duplicates.
  EXPECT_EQ(0, index("bycode", "Code", true));
  ASSERT_EQ(1, VlnTableFirst(t));
  // The first record's Code, taken from t after First, is refused by the new unique index.
  EXPECT_EQ(VLN_ERR_NOT_UNIQUE, add(t, "X", "DE", "1", get(t, "Code")));
}

// ---- progress and cancelling ---------------------------------------------------------------

std::vector<std::pair<int32_t, int32_t>> gCalls;
// When positive, the callback asks to cancel on that call, counting from 1. When 0, it never
// cancels.
int gCancelAt = 0;
// Every call's (done, total) pair is recorded, then 1 is returned to cancel or 0 to go on.
int16_t progressCallback(int32_t done, int32_t total) {
  gCalls.emplace_back(done, total);
  return gCancelAt > 0 && static_cast<int>(gCalls.size()) == gCancelAt ? 1 : 0;
}

TEST_F(Indexes, BuildReportsProgressAndCanBeCancelled) {
  // 7919 is prime and does not divide 700, so (i × 7919) % 700 visits 0 to 699 once each. The
  // names are distinct and appended in scrambled order.
  for (int i = 0; i < 700; ++i) ASSERT_EQ(0, add(t, "n" + std::to_string((i * 7919) % 700)));
  struct Run {
    const char* what;
    int cancelAt;
  };
  // The runs go in order: a full build of byname, two cancelled builds under another name, and
  // finally a refresh of byname.
  for (const Run& run : {Run{"create", 0}, Run{"cancel", 5}, Run{"cancel at once", 1}, Run{"refresh", 0}}) {
    SCOPED_TRACE(run.what);
    gCalls.clear();
    gCancelAt = run.cancelAt;
    const bool refresh = std::string(run.what) == "refresh";
    // The cancelled runs use their own name, so the byname built by the first run stays intact.
    const std::string name = run.cancelAt ? "cancelled" : "byname";
    int16_t rc = refresh ? VlnRltnRefreshIndex(rel, "byname", progressCallback)
                         : VlnRltnCreateIndex(rel, name.c_str(), "Name", 0, progressCallback);
    ASSERT_FALSE(gCalls.empty());
    // Progress counts 1400 steps for 700 records, twice the record count (AppendAndBuild...
    // expects 2 × n too), and it starts at 0.
    EXPECT_EQ(std::make_pair(0, 1400), gCalls.front());
    for (size_t i = 1; i < gCalls.size(); ++i) {
      EXPECT_EQ(1400, gCalls[i].second);
      EXPECT_LE(gCalls[i - 1].first, gCalls[i].first);
    }
    if (run.cancelAt) {
      EXPECT_EQ(VLN_ERR_INVALID_INDEX_DEF, rc);
      EXPECT_EQ("-114: Operation canceled", lastError());
      // Cancelling stops the build at the very call that asked for it; no later calls follow.
      EXPECT_EQ(static_cast<size_t>(run.cancelAt), gCalls.size());
      EXPECT_FALSE(fs::exists(dir.file("cancelled.ind")));
    } else {
      EXPECT_EQ(0, rc) << lastError();
      EXPECT_EQ(std::make_pair(1400, 1400), gCalls.back());
      // A full build reports about 100 times.
      EXPECT_GE(gCalls.size(), 95u);
      EXPECT_LE(gCalls.size(), 105u);
    }
  }
  gCancelAt = 0;
  // Only byname remains; neither cancelled build left an index.
  EXPECT_EQ("byname.ind", names());
  EXPECT_EQ(700u, walk("byname.ind").size());
  // A cancelled rebuild leaves an index that is rebuilt before it is used.
  gCalls.clear();
  gCancelAt = 3;
  // A null name refreshes every index. Cancelling on the third call reports the index as not
  // available, yet the walk afterwards still finds all 700 records.
  EXPECT_EQ(VLN_ERR_INDEX_NOT_AVAILABLE, VlnRltnRefreshIndex(rel, nullptr, progressCallback));
  gCancelAt = 0;
  EXPECT_EQ(700u, walk("byname.ind").size());
  EXPECT_EQ(VLN_ERR_NO_SUCH_INDEX, VlnRltnRefreshIndex(rel, "nosuch", nullptr));
  // 0 is not a relation handle.
  EXPECT_EQ(VLN_ERR_INVALID_RELATION, VlnRltnRefreshIndex(0, nullptr, nullptr));
}

// ---- damaged and stale index files -----------------------------------------------------------

class DamagedIndex : public Indexes {
 protected:
  void SetUp() override {
    Indexes::SetUp();
    // 600 = 2³ × 3 × 5², and 7919 shares no factor with it, so the names are distinct and
    // scrambled.
    for (int i = 0; i < 600; ++i) ASSERT_EQ(0, add(t, "n" + std::to_string((i * 7919) % 600)));
    ASSERT_EQ(0, index("byname", "Name"));
    ASSERT_EQ(0, index("bycode", "Code"));
    expected = walk("byname.ind");
    VlnRltnCloseAll();
    pristine = readFile(dir.file("byname.ind"));
    // A file of more than three 4096-byte pages is needed so that page 1 (the root) and pages 2
    // and 3 exist for the damages below.
    ASSERT_GT(pristine.size(), 3u * 4096) << "a tree of more than one level";
  }
  std::vector<int32_t> expected;
  std::vector<uint8_t> pristine;
};

TEST_F(DamagedIndex, IsRebuiltWhenTheTableOpens) {
  const int P = 4096;
  // Writes v as two bytes, low byte first.
  auto put16 = [](std::vector<uint8_t>& f, size_t at, unsigned v) {
    f[at] = static_cast<uint8_t>(v);
    f[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  struct Damage {
    const char* what;
    int errorNo;  // recorded while opening
    std::function<void(std::vector<uint8_t>&)> apply;
  };
  const Damage damages[] = {
      {"page size in the header", 95, [&](auto& f) { put16(f, 0, 1234); }},
      {"order in the header", 95, [&](auto& f) { put16(f, 10, 3); }},
      {"height in the header", 95, [&](auto& f) { put16(f, 6, 25); }},
      {"last page beyond the file", 95, [&](auto& f) { put16(f, 8, 900); }},
      {"item count of a leaf", 95, [&](auto& f) { put16(f, 2 * P + 2, 0xFFFF); }},
      {"child number of the root", 95, [&](auto& f) { put16(f, P, 60000); }},
      {"root pointing at itself", 95, [&](auto& f) { put16(f, P, 1); }},
      {"keys out of order", 95,
       [&](auto& f) {
         // Swap the first two items of a leaf.
         const size_t item = 2 + 4 + 13;  // child number and key
         // Each item is 19 bytes and the items start 4 bytes into page 2. The first item is saved,
         // the second is copied over it, and the saved one goes into the second place.
         std::vector<uint8_t> a(f.begin() + 2 * P + 4, f.begin() + 2 * P + 4 + item);
         std::copy(f.begin() + 2 * P + 4 + item, f.begin() + 2 * P + 4 + 2 * item, f.begin() + 2 * P + 4);
         std::copy(a.begin(), a.end(), f.begin() + 2 * P + 4 + item);
       }},
      {"garbage page", 95, [&](auto& f) {
         std::mt19937 g(7);
         for (int i = 0; i < P; ++i) f[static_cast<size_t>(3 * P + i)] = static_cast<uint8_t>(g());
       }},
      {"truncated file", 95, [&](auto& f) { f.resize(2 * P + 10); }},
      {"older record count", 13, [&](auto& f) { f[14 + 51] = static_cast<uint8_t>(f[14 + 51] - 1); }},
  };
  // For each damage: open with the damaged file, expect the error code and a correct walk, make a
  // change, then reopen to confirm the rebuilt file is accepted silently.
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    auto bytes = pristine;
    d.apply(bytes);
    writeFile(dir.file("byname.ind"), bytes);
    VlnGetLastError(nullptr, 0);
    open();
    int16_t code = VlnGetLastError(nullptr, 0);
    EXPECT_EQ(-d.errorNo, code);
    EXPECT_EQ(expected, walk("byname.ind"));
    EXPECT_EQ(600u, walk("bycode.ind").size());
    // Adding "zz" and then deleting the last record, which is that same record, shows the rebuilt
    // index takes changes and leaves the 600 records as they were for the check after the reopen.
    EXPECT_EQ(0, add(t, "zz"));
    EXPECT_EQ(601u, walk("byname.ind").size());
    ASSERT_EQ(1, VlnTableLast(t));
    EXPECT_GT(VlnTableDeleteRecord(t), -1);
    VlnRltnCloseAll();
    open();
    EXPECT_EQ(0, VlnGetLastError(nullptr, 0)) << "rebuilt for good";
    EXPECT_EQ(expected, walk("byname.ind"));
    VlnRltnCloseAll();
  }
}

// A process that ends while it builds an index leaves "<file>.new<pid>";
// the next session that has the table to itself removes it.
TEST_F(Indexes, UnfinishedBuildsAreRemovedByAnExclusiveOpen) {
  ASSERT_EQ(0, index("byname", "Name")) << lastError();
  VlnRltnCloseAll();
  // Both names end in ".new" followed by digits. "byname.ind.newer" does not, so it has to
  // survive.
  const std::vector<std::string> left = {"byname.ind.new4242", "byname.ind.new17"};
  for (const auto& name : left) writeFile(dir.file(name), {1, 2, 3});
  writeFile(dir.file("byname.ind.newer"), {1});  // not a build
  open();
  for (const auto& name : left) EXPECT_TRUE(fs::exists(dir.file(name))) << "a shared open leaves " << name;
  // Only the exclusive reopen removes the leftovers, and the index still takes appends afterwards.
  reopen(0x01FF);
  for (const auto& name : left) EXPECT_FALSE(fs::exists(dir.file(name))) << name;
  EXPECT_TRUE(fs::exists(dir.file("byname.ind.newer")));
  EXPECT_EQ(0, add(t, "Ann")) << lastError();
}

TEST_F(DamagedIndex, WithoutItsDescriptorIsReportedNotUsed) {
  auto bytes = pristine;
  // 50 bytes is too short to hold the index descriptor, so its parts are unknown.
  bytes.resize(50);
  writeFile(dir.file("byname.ind"), bytes);
  open();
  int16_t rc = 0;
  desc("byname", false, &rc);
  EXPECT_EQ(VLN_ERR_INDEX_NOT_AVAILABLE, rc);
  ASSERT_EQ(0, VlnTableSetAccess(t, "byname.ind", 0));
  // The index can still be chosen as access, but reading through it fails.
  EXPECT_EQ(VLN_ERR_READ, VlnTableFirst(t));
  // The other index and the records are not affected.
  EXPECT_EQ(600u, walk("bycode.ind").size());
  ASSERT_EQ(0, VlnTableSetAccess(t, "Nummer", 0));
  EXPECT_EQ(0, add(t, "zz"));
  EXPECT_EQ(601u, walk("bycode.ind").size());
  EXPECT_EQ(VLN_ERR_INDEX_NOT_AVAILABLE, VlnRltnRefreshIndex(rel, "byname", nullptr)) << "nothing to build it from";
  // Deleting it and creating it again repairs the table.
  EXPECT_EQ(0, VlnRltnDeleteIndex(rel, "byname"));
  EXPECT_EQ(0, index("byname", "Name"));
  EXPECT_EQ(601u, walk("byname.ind").size());
}

TEST_F(DamagedIndex, OlderCopyIsRebuiltEvenForAReadOnlyTable) {
  open();
  // SetUp left every relation closed, so the table is opened again before the appends.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(0, add(t, "late" + std::to_string(i)));
  auto current = walk("byname.ind");
  VlnRltnCloseAll();
  writeFile(dir.file("byname.ind"), pristine);  // the copy from before the appends
  const auto privateBefore = vln::os::listDirectory(vln::os::privateDirectory(), "byname.ind.*");
  open(0);  // read-only: the index file is not written, a private copy is built
  // -13 reports an index older than the table. The read-only open rebuilds a private copy that
  // holds all the current records and leaves the file on disk byte for byte as it was.
  EXPECT_EQ(-13, VlnGetLastError(nullptr, 0));
  EXPECT_EQ(current, walk("byname.ind"));
  EXPECT_EQ(pristine, readFile(dir.file("byname.ind")));
  VlnRltnCloseAll();
  EXPECT_EQ(privateBefore, vln::os::listDirectory(vln::os::privateDirectory(), "byname.ind.*"))
      << "the private copy goes with the table";
  open();
  // A writable open still finds the old file, reports -13 again and walks the current order.
  EXPECT_EQ(-13, VlnGetLastError(nullptr, 0));
  EXPECT_EQ(current, walk("byname.ind"));
}

TEST_F(Indexes, DirectoryEntriesNeverLeaveTheTablesDirectory) {
  VlnRltnCloseAll();
  fs::create_directory(dir.file("sub"));
  const std::string inner = dir.file("sub") + "/people.dat";
  ASSERT_EQ(0, createTable(inner, kPeople));
  rel = VlnRltnOpen(inner.c_str(), "", 0, 0x00FF);
  ASSERT_GT(rel, 0);
  ASSERT_EQ(0, index("byname", "Name"));
  t = VlnTableCreate(rel);
  addNames({"b", "a"});
  VlnRltnCloseAll();
  writeFile(dir.file("outside.ind"), {9, 9, 9});
  // A damaged directory (level 3: it follows the 18-byte fixed part) names
  // a file outside, the table file itself and one index twice.
  auto table = readFile(inner);
  const std::vector<std::string> entries = {"byname.ind", "../outside.ind", "people.dat", "BYNAME.IND"};
  table[18] = static_cast<uint8_t>(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    table[20 + 45 * i] = static_cast<uint8_t>(entries[i].size());
    std::memcpy(table.data() + 21 + 45 * i, entries[i].data(), entries[i].size());
  }
  writeFile(inner, table);
  rel = VlnRltnOpen(inner.c_str(), "", 0, 0x00FF);
  ASSERT_GT(rel, 0) << lastError();
  // The second spelling of byname is dropped. The outside file and the table file stay listed but
  // are not usable as indexes.
  EXPECT_EQ("byname.ind,../outside.ind,people.dat", names());
  for (const char* unusable : {"../outside.ind", "people.dat"}) {
    int16_t rc = 0;
    desc(unusable, false, &rc);
    EXPECT_EQ(VLN_ERR_INDEX_NOT_AVAILABLE, rc) << unusable;
  }
  t = VlnTableCreate(rel);
  // Appending still works with the damaged directory, and byname keeps up with the change.
  EXPECT_EQ(0, add(t, "c"));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), walkNames("byname.ind"));
  VlnRltnCloseAll();
  rel = VlnRltnOpen(inner.c_str(), "", 0, 0x00FF);
  ASSERT_GT(rel, 0) << "the table file is intact: " << lastError();
  EXPECT_EQ(3, VlnRltnRecordCount(rel));
  VlnRltnCloseAll();
  // Deleting the table takes its files with it but leaves outside.ind untouched.
  EXPECT_EQ(0, VlnDeleteDatFile(inner.c_str(), "", 0));
  EXPECT_EQ((std::vector<uint8_t>{9, 9, 9}), readFile(dir.file("outside.ind")));
}

// ---- limits of the file format ------------------------------------------------------------

struct LimitGuard {
  // Limits the trees' height and page count while the guard lives. The destructor sets them back
  // to 0, 0 even when an assertion leaves the scope early.
  LimitGuard(int height, int pages) { vln::btree::testhooks::SetLimits(height, pages); }
  ~LimitGuard() { vln::btree::testhooks::SetLimits(0, 0); }
};

TEST_F(Indexes, InsertsBeyondTheFormatsLimitsAreRefused) {
  ASSERT_EQ(0, index("byname", "Name"));
  // Code keys alone hold 50 to a 512-byte page.
  ASSERT_EQ(0, index("bycode", "Code"));  // 8-byte keys: 50 to a 512-byte page
  struct Limit {
    const char* what;
    int height, pages;
    int fit;  // keys that fit
  };
  // A height of 1 allows only a root leaf, so 50 keys fit. Three pages allow 51.
  for (const Limit& l : {Limit{"height", 1, 0, 50}, Limit{"page numbers", 0, 3, 51}}) {
    SCOPED_TRACE(l.what);
    VlnTableEmpty(t);
    LimitGuard guard(l.height, l.pages);
    int added = 0;
    int16_t rc = 0;
    // Appending stops at the first refusal, or after 200 records.
    for (int i = 0; i < 200 && rc == 0; ++i) {
      rc = add(t, "n" + std::to_string(i), "DE", "1", std::to_string(i));
      if (rc == 0) ++added;
    }
    EXPECT_EQ(VLN_ERR_WRITE_RECORD, rc);
    EXPECT_EQ("-90: Error while writing index", lastError());
    EXPECT_GE(added, l.fit);
    // The refused append left no trace: the record count and both index walks equal the number of
    // accepted appends.
    EXPECT_EQ(added, VlnRltnRecordCount(rel));
    EXPECT_EQ(static_cast<size_t>(added), walk("byname.ind").size()) << "the other index took the key back";
    EXPECT_EQ(static_cast<size_t>(added), walk("bycode.ind").size());
  }
  // Once the guard has set the limits back, appends are accepted again.
  EXPECT_EQ(0, add(t, "after"));
}

// ---- finding and walking ------------------------------------------------------------------

class Finding : public Indexes {
 protected:
  void SetUp() override {
    Indexes::SetUp();
    // Physical order: 1 Smith Zoe, 2 Jones Al, 3 Smith Anna, 4 Brown Bo, 5 smith Anna, 6 Wu Li
    const std::vector<std::pair<std::string, std::string>> people = {
        {"Smith", "Zoe"}, {"Jones", "Al"}, {"Smith", "Anna"}, {"Brown", "Bo"}, {"smith", "Anna"}, {"Wu", "Li"}};
    // The first name goes into Country. "Zoe", "Al", "Anna", "Bo" and "Li" all fit its 4
    // characters.
    for (const auto& [name, first] : people) ASSERT_EQ(0, add(t, name, first));
    ASSERT_EQ(0, index("customers_by_name", "Name, Country"));
  }
  // A table of 0 means the fixture's handle t.
  int32_t find(const std::string& key, uint8_t* exact, int table = 0) {
    return VlnTableFindRec(table ? table : t, "customers_by_name", key.c_str(), exact);
  }
};

TEST_F(Finding, FindRecByKeyText) {
  struct Case {
    const char* key;
    int32_t found;
    uint8_t exact;
  };
  const Case cases[] = {
      {"Smith", 3, 1},          // the first Smith: Anna (record 3) before Anna (5) before Zoe
      {"Smith, Anna", 3, 1},    {"smith,anna  ", 3, 1},
      {"Smith, Bert", 1, 0},    // no Bert: the next key
      {"Smith, Zoe", 1, 1},     {"Sm*", 3, 1},
      {"Jo*", 2, 1},            {"Ka", 3, 0},
      {"", 4, 0},               {"(Wu), Li", 6, 1},
      {"Zz", VLN_ERR_NO_RECORD, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Access is reset to the physical order before each case, so the check below shows that the
    // find itself switched the access.
    VlnTableSetAccess(t, "Nummer", 0);
    uint8_t exact = 99;
    EXPECT_EQ(c.found, find(c.key, &exact));
    EXPECT_EQ(c.exact, exact);
    if (c.found > 0) {
      EXPECT_EQ(c.found, VlnTableGetRecNo(t));
      char access[20] = {0};
      VlnTableGetAccess(t, access, 19);
      EXPECT_STREQ("customers_by", access) << "the cursor walks the index now (name cut to 12)";
    }
  }
  // Walking on from a found key follows the index.
  ASSERT_EQ(2, find("Jones", nullptr));
  ASSERT_EQ(1, VlnTableMoveBy(t, 1));
  EXPECT_EQ(3, VlnTableGetRecNo(t));
  EXPECT_EQ(VLN_ERR_NO_SUCH_INDEX, VlnTableFindRec(t, "nosuch", "Smith", nullptr));
  EXPECT_EQ(VLN_ERR_INVALID_TABLE, VlnTableFindRec(49, "customers_by_name", "Smith", nullptr));

  // FindRec2: the key comes from a record buffer.
  std::vector<uint8_t> rec(static_cast<size_t>(VlnTableGetRecordSize(t)), 0);
  ASSERT_EQ(6, VlnTableSetRecNo(t, 6));
  VlnTableGetRecord(t, rec.data());
  VlnTableSetAccess(t, "Nummer", 0);
  uint8_t exact = 0;
  EXPECT_EQ(6, VlnTableFindRec2(t, "customers_by_name.ind", rec.data(), &exact));
  EXPECT_EQ(1, exact);
  // The key now starts with "Wa", which no record has. The next key, Wu Li, is found with exact 0.
  VlnTableSetRecordField(t, rec.data(), 1, 3, "Wa", 0);
  EXPECT_EQ(6, VlnTableFindRec2(t, "customers_by_name.ind", rec.data(), &exact));
  EXPECT_EQ(0, exact);
}

TEST_F(Finding, TwoHandlesWalkTheIndexIndependently) {
  // a walks the index and b keeps the physical order.
  int8_t a = VlnTableCreate(rel), b = VlnTableCreate(rel);
  ASSERT_EQ(0, VlnTableSetAccess(a, "customers_by_name.ind", 0));
  ASSERT_EQ(1, VlnTableFirst(a));
  EXPECT_EQ("Brown", get(a, "Name"));
  ASSERT_EQ(1, VlnTableMoveBy(a, 1));
  EXPECT_EQ("Jones", get(a, "Name"));  // record 2
  // b renames the record a stands on: a goes on from where it stood.
  ASSERT_EQ(2, VlnTableSetRecNo(b, 2));
  ASSERT_EQ(0, VlnTableEdit(b));
  ASSERT_EQ(0, VlnTableSetStr(b, "Name", "Young"));
  ASSERT_EQ(0, VlnTableEditConfirm(b));
  // Jones, now named Young, has moved to the end of the index, but a continues from where Jones
  // stood.
  ASSERT_EQ(1, VlnTableMoveBy(a, 1));
  EXPECT_EQ(3, VlnTableGetRecNo(a)) << "Smith Anna follows where Jones stood";
  // b deletes a record elsewhere (Brown, 4; the last record, Wu 6, moves to 4).
  ASSERT_EQ(4, VlnTableSetRecNo(b, 4));
  ASSERT_GE(VlnTableDeleteRecord(b), 0);
  ASSERT_EQ(1, VlnTableMoveBy(a, 1));
  // After Smith Anna (3), a goes on to smith Anna (5), then Smith Zoe (1), then Wu in its new
  // place.
  EXPECT_EQ(5, VlnTableGetRecNo(a));
  ASSERT_EQ(1, VlnTableMoveBy(a, 1));
  EXPECT_EQ(1, VlnTableGetRecNo(a));
  ASSERT_EQ(1, VlnTableMoveBy(a, 1));
  EXPECT_EQ("Wu", get(a, "Name"));
  EXPECT_EQ(4, VlnTableGetRecNo(a)) << "Wu moved to record 4";
  // b appends a record that sorts before Wu; a steps back onto it.
  EXPECT_EQ(0, add(b, "Vega"));
  ASSERT_EQ(1, VlnTableMoveBy(a, -1));
  EXPECT_EQ("Vega", get(a, "Name"));
  ASSERT_EQ(1, VlnTableMoveBy(a, 1));
  ASSERT_EQ(1, VlnTableMoveBy(a, 1));
  EXPECT_EQ("Young", get(a, "Name"));
  EXPECT_EQ(VLN_ERR_NO_RECORD, VlnTableMoveBy(a, 1));
  EXPECT_EQ("Young", get(a, "Name")) << "stays on the last record";
  // The other handle kept its own order.
  EXPECT_EQ(1, VlnTableIsSequenced(b));
  // b never had an index chosen: it is sequenced, and its access index is -1.
  EXPECT_EQ(-1, VlnTableGetAccessIndex(b));
  EXPECT_EQ(1, VlnTableGetAccessIndex(a));
  // Choosing an index that does not exist is refused.
  EXPECT_EQ(VLN_ERR_INVALID_ACCESS, VlnTableSetAccess(b, "nosuch.ind", 0));
}

TEST_F(Finding, DeletingInIndexOrderMovesToTheNextKey) {
  ASSERT_EQ(0, VlnTableSetAccess(t, "customers_by_name", 0));
  ASSERT_EQ(2, find("Jones", nullptr));
  // Deleting Jones returns 0 and leaves t on the next key, Smith Anna.
  EXPECT_EQ(0, VlnTableDeleteRecord(t));
  EXPECT_EQ("Smith", get(t, "Name"));
  EXPECT_EQ("Anna", get(t, "Country"));
  ASSERT_EQ(1, VlnTableLast(t));
  EXPECT_EQ("Wu", get(t, "Name"));
  // Wu has no next key, so t moves to the key before it, Smith Zoe, and the call returns 1.
  EXPECT_EQ(1, VlnTableDeleteRecord(t)) << "no next key: the one before";
  EXPECT_EQ("Zoe", get(t, "Country"));
  EXPECT_EQ((std::vector<std::string>{"Brown", "smith", "Smith", "Smith"}), walkNames("customers_by_name.ind"))
      << "smith Anna moved to record 2, before Smith Anna (3)";
  // The first key in index order is deleted until two records remain.
  while (VlnRltnRecordCount(rel) > 2) {
    ASSERT_EQ(1, VlnTableFirst(t));
    ASSERT_GE(VlnTableDeleteRecord(t), 0);
  }
  ASSERT_EQ(1, VlnTableFirst(t));
  EXPECT_EQ(2, VlnTableDeleteRecord(t)) << "one record left";
  EXPECT_EQ(1u, walk("customers_by_name.ind").size());
}

// Another handle deletes the record this one stands on (the last record
// moves into its place) or its neighbour: moving on follows the index from
// where the deleted key stood.
TEST_F(Finding, AnotherHandleDeletingAroundTheCurrentRecord) {
  // Index order: Brown 4, Jones 2, Smith Anna 3, smith Anna 5, Smith Zoe 1, Wu 6.
  struct Case {
    const char* standOn;
    int32_t deleted;
    int32_t step;
    int16_t result;
    const char* reached;  // name and country of the record reached
  };
  const Case cases[] = {
      {"Jones", 2, 1, 1, "Smith Anna"},  // Wu moves into 2: on to Smith Anna, not after Wu
      {"Jones", 2, -1, 1, "Brown Bo"},
      {"Jones", 2, 0, 1, "Smith Anna"},  // rereading stands on the key that follows
      {"Wu", 6, -1, 1, "Smith Zoe"},     // the last record and the last key
      {"Wu", 6, 1, VLN_ERR_NO_RECORD, ""},
      {"Jones", 3, 1, 1, "smith Anna"},  // the next key goes (Wu moves into 3)
      {"Smith, Zoe", 5, -1, 1, "Smith Anna"},  // the key before goes
  };
  const std::vector<std::pair<std::string, std::string>> people = {
      {"Smith", "Zoe"}, {"Jones", "Al"}, {"Smith", "Anna"}, {"Brown", "Bo"}, {"smith", "Anna"}, {"Wu", "Li"}};
  // other never chooses an index, so its SetRecNo addresses physical record numbers.
  int8_t other = VlnTableCreate(rel);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.standOn) + " deleted " + std::to_string(c.deleted) + " step " + std::to_string(c.step));
    // Each case starts again from the same six records in the same physical order.
    ASSERT_EQ(0, VlnTableEmpty(t));
    for (const auto& [name, first] : people) ASSERT_EQ(0, add(t, name, first));
    // find puts t on that key and makes t walk the index.
    ASSERT_GT(find(c.standOn, nullptr), 0);
    ASSERT_EQ(c.deleted, VlnTableSetRecNo(other, c.deleted));
    ASSERT_GE(VlnTableDeleteRecord(other), 0);
    EXPECT_EQ(c.result, VlnTableMoveBy(t, c.step));
    if (c.result == 1) {
      EXPECT_EQ(c.reached, get(t, "Name") + " " + get(t, "Country"));
    }
  }
}

// ---- temporary indexes ---------------------------------------------------------------------

TEST_F(Indexes, TemporaryIndexesArePrivateAndGoWithTheTable) {
  reopen(0x01FF);  // a table without network handling
  addNames({"b", "c", "a"});
  ASSERT_EQ(0, index("byname", "Name"));
  vln::TVlnRelation& r = *vln::engine().relations[static_cast<size_t>(rel)];
  // An existing index with the same parts is reused: slot 1.
  EXPECT_EQ(1, vln::idx::temporaryIndex(r, "Name")) << "an index with these parts exists";
  const int slot = vln::idx::temporaryIndex(r, "Country, -Name");
  ASSERT_EQ(2, slot) << lastError();
  const vln::idx::Index* ix = vln::idx::indexAt(r, slot);
  EXPECT_EQ("people.$$1", ix->name);
  const std::string file = ix->path;
  EXPECT_EQ(0u, file.rfind(vln::os::privateDirectory() + "/", 0)) << file;
  EXPECT_TRUE(fs::exists(file));
  // All countries are "DE", so "Country, -Name" orders by name descending: c (2), b (1), a (3).
  EXPECT_EQ((std::vector<int32_t>{2, 1, 3}), walk("people.$$1"));
  EXPECT_EQ(0, add(t, "d"));
  // The new "d" (4) takes the lead.
  EXPECT_EQ((std::vector<int32_t>{4, 2, 1, 3}), walk("people.$$1"));
  EXPECT_EQ(0, index("bycode", "Code")) << "user indexes go before the temporary ones";
  EXPECT_EQ("byname.ind,bycode.ind,people.$$1", names());
  // bycode takes slot 2, so the temporary index moves up to slot 3.
  EXPECT_EQ(3, vln::idx::findIndex(r, "people.$$1"));
  // The default access opens the table shared. The private temporary file is gone, and it is no
  // longer listed.
  reopen();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ("byname.ind,bycode.ind", names());
  // A shared table keeps its temporary indexes next to itself, under
  // names of their own, and never in its index directory.
  vln::TVlnRelation& shared = *vln::engine().relations[static_cast<size_t>(rel)];
  ASSERT_EQ(3, vln::idx::temporaryIndex(shared, "Country"));
  const std::string sharedFile = vln::idx::indexAt(shared, 3)->path;
  EXPECT_EQ(0u, sharedFile.rfind(dir.path() + "/people.$$1.", 0)) << sharedFile;
  // The shared temporary index covers all four records.
  EXPECT_EQ(4u, walk("people.$$1").size());
  reopen();
  EXPECT_FALSE(fs::exists(sharedFile));
  EXPECT_EQ("byname.ind,bycode.ind", names());
}

TEST_F(Indexes, IndexMarkedForRemovalGoesWhenTheTableCloses) {
  addNames({"b", "a"});
  ASSERT_EQ(0, index("byname", "Name"));
  ASSERT_EQ(0, index("bycode", "Code"));
  // Slot 1 is byname.
  vln::idx::markForRemoval(*vln::engine().relations[static_cast<size_t>(rel)], 1);
  EXPECT_EQ("byname.ind,bycode.ind", names()) << "listed until the table closes";
  reopen();
  EXPECT_EQ("bycode.ind", names());
  EXPECT_FALSE(fs::exists(dir.file("byname.ind")));
  // bycode orders by the default codes 1001 and 1002.
  EXPECT_EQ((std::vector<int32_t>{1, 2}), walk("bycode.ind"));
}

// ---- level-1 tables -------------------------------------------------------------------------

TEST_F(Indexes, Level1NamesDirectoryAndCodePage) {
  VlnRltnCloseAll();
  const std::string p1 = dir.file("customers_level1.dat");
  // The final 1 creates the table at level 1.
  ASSERT_EQ(0, createTable(p1, {{"Name", VLN_FT_STRING, 12}, {"Age", VLN_FT_SMALLINT}}, 1)) << lastError();
  rel = VlnRltnOpen(p1.c_str(), "", 0, 0x00FF);
  ASSERT_GT(rel, 0) << lastError();
  t = VlnTableCreate(rel);
  for (const char* n : {"Mzz", "M\xFC" "ller", "Muller", "\xC4pfel", "Mac^Donald"}) {
    ASSERT_EQ(0, VlnTableAppend(t));
    VlnTableSetStr(t, "Name", n);
    ASSERT_EQ(0, VlnTableAppendConfirm(t));
  }
  ASSERT_EQ(0, index("customers_by_name", "Name")) << lastError();
  // The index name is cut to the 8.3 form "customer.ind".
  EXPECT_EQ("customer.ind", names()) << "8.3 names";
  // "customers_other" cuts to the same 8.3 name, so it is refused as a name in use (-22).
  EXPECT_EQ(VLN_ERR_INVALID_INDEX_DEF, index("customers_other", "Name")) << "the same 8.3 name";
  EXPECT_EQ(-22, VlnGetLastError(nullptr, 0));
  // Five more indexes make six. Odd i uses "Name" and even i uses "-Age, Name".
  for (int i = 2; i <= 6; ++i) ASSERT_EQ(0, index("i" + std::to_string(i), i % 2 ? "Name" : "-Age, Name")) << lastError();
  VlnRltnCloseAll();
  EXPECT_TRUE(fs::exists(dir.file("customer.cin"))) << "entries 6 .. 15 of a level-1 table";
  rel = VlnRltnOpen(p1.c_str(), "", 0, 0x00FF);
  ASSERT_GT(rel, 0);
  std::string all = names();
  EXPECT_EQ(6, std::count(all.begin(), all.end(), ',') + 1) << all;
  // Plain byte order would put both names with high bytes after "Mzz". The expected order does
  // not, so the index sorts by its code page.
  EXPECT_EQ((std::vector<std::string>{"\xC4pfel", "Mac^Donald", "Muller", "M\xFC" "ller", "Mzz"}),
            walkNames(all.substr(0, all.find(','))));
}

// ---- large tables (VLN_LONG_TESTS=1 for a million records) ----------------------------------

TEST_F(Indexes, AppendAndBuildOverManyRecords) {
  // The long run happens only when VLN_LONG_TESTS is exactly "1".
  const bool longRun = std::getenv("VLN_LONG_TESTS") && std::string(std::getenv("VLN_LONG_TESTS")) == "1";
  const int n = longRun ? 1000000 : 3000;
  ASSERT_EQ(0, index("byname", "Name"));
  // Codes 0 to n - 1 are all distinct, so the unique index accepts every append.
  ASSERT_EQ(0, index("bycode", "Code", true));
  std::mt19937 g(99);
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(0, VlnTableAppend(t));
    // Random names can repeat, which is why the byname check below allows equal neighbours.
    VlnTableSetStr(t, "Name", ("k" + std::to_string(g() % 1000000)).c_str());
    VlnTableSetStr(t, "Code", std::to_string(i).c_str());
    ASSERT_EQ(0, VlnTableAppendConfirm(t)) << i << lastError();
  }
  gCalls.clear();
  gCancelAt = 0;
  // bycountry is built over records that already exist, with progress reported.
  ASSERT_EQ(0, VlnRltnCreateIndex(rel, "bycountry", "Country, -Code", 0, progressCallback)) << lastError();
  // The last report is (2n, 2n), twice the record count.
  EXPECT_EQ(std::make_pair(2 * n, 2 * n), gCalls.back());
  // Country is never set, so every country is equal and bycountry orders by Code descending.
  for (const char* access : {"byname.ind", "bycode.ind", "bycountry.ind"}) {
    int8_t h = VlnTableCreate(rel);
    ASSERT_EQ(0, VlnTableSetAccess(h, access, 0));
    std::string prev;
    long prevCode = 0;
    int count = 0;
    for (int16_t r = VlnTableFirst(h); r == 1; r = VlnTableMoveBy(h, 1), ++count) {
      std::string name = get(h, "Name");
      long code = std::stol(get(h, "Code"));
      if (count > 0) {
        const std::string a = access;
        if (a == "byname.ind") {
          // Names are "k" followed by digits, so plain string order is the expected order.
          ASSERT_LE(prev, name);
        } else if (a == "bycode.ind") {
          // Codes go up by exactly 1 along bycode.
          ASSERT_EQ(prevCode + 1, code);
        } else {
          // Codes go down by exactly 1 along bycountry.
          ASSERT_EQ(prevCode - 1, code);
        }
      }
      prev = name;
      prevCode = code;
    }
    // Each index visits every record.
    EXPECT_EQ(n, count) << access;
    VlnTableDelete(h);
  }
}

}  // namespace
