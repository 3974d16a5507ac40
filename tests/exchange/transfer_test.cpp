// Import modes with key matching, conversion errors, progress and
// cancelling, batch moves, the dBase conversions, and the refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "check/consistency.h"
#include "exchange/exchange_support.h"
#include "table/engine.h"
#include "common/errors.h"

using namespace vln::test;
using namespace vln::test::xchg;

namespace {

// Opens in binary mode so the "\r\n" pairs in the test text reach the file byte for byte, with no
// newline translation by the stream.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

// The buffer starts zeroed and the engine is asked for at most 255 characters, so the text always
// ends with a terminator. Tests compare it whole or search it for a part.
std::string lastMessage() {
  char buf[256] = {0};
  VlnGetLastError(buf, 255);
  return buf;
}

// The Name width of 20 sets the 20-byte NAME field that the dBase damage test counts past, and
// Id's counter is what ConversionErrorsAreCounted reads back as "9".
const std::vector<Col> kPeople = {
    {"Code", VLN_FT_INTEGER},
    {"Name", VLN_FT_STRING, 20},
    {"Notes", VLN_FT_MEMO},
    {"Id", VLN_FT_AUTOINC, 1, 0, "Code"},
};

// Each test starts from a people table with the indexes bycode and byname and five records, codes
// 1 to 5, which kBefore spells out.
class Transfer : public ::testing::Test {
 protected:
  // byname is created with 1 where bycode has 0. The rollback test relies on this: importing the
  // name "n2" a second time is refused as a duplicate.
  void SetUp() override {
    path = dir.file("people.dat");
    ASSERT_EQ(0, createTable(path, kPeople)) << lastError();
    rel = VlnRltnOpen(path.c_str(), "", 0, 0x00FF);
    ASSERT_GT(rel, 0) << lastError();
    ASSERT_EQ(0, VlnRltnCreateIndex(rel, "bycode", "Code", 0, nullptr)) << lastError();
    ASSERT_EQ(0, VlnRltnCreateIndex(rel, "byname", "Name", 1, nullptr)) << lastError();
    t = VlnTableCreate(rel);
    // Gives code i, name "ni" and notes "memo of i" for i = 1 to 5, matching kBefore.
    for (int i = 1; i <= 5; ++i) add(i, "n" + std::to_string(i), "memo of " + std::to_string(i));
  }
  // The ASSERTs here leave only this helper on failure. The test goes on running, and its later
  // expectations report what went wrong.
  void add(int code, const std::string& name, const std::string& notes) {
    ASSERT_EQ(0, VlnTableAppend(t));
    ASSERT_EQ(0, VlnTableSetStr(t, "Code", std::to_string(code).c_str()));
    ASSERT_EQ(0, VlnTableSetStr(t, "Name", name.c_str()));
    ASSERT_EQ(0, putMemo(t, "Notes", notes));
    ASSERT_EQ(0, VlnTableAppendConfirm(t)) << lastError();
  }
  // The records as "code name notes" in code order, and the consistency check.
  std::vector<std::string> content() {
    // A separate cursor in bycode order leaves t's position and access order as the test set them.
    // It is deleted before the check runs.
    int8_t h = VlnTableCreate(rel);
    VlnTableSetAccess(h, "bycode", 0);
    std::vector<std::string> out;
    // Joined with single blanks, so an empty memo leaves a trailing blank, as in "6 six ".
    for (const Row& r : readRows(h, {"Code", "Name", "Notes"})) out.push_back(r[0] + " " + r[1] + " " + r[2]);
    VlnTableDelete(h);
    // Checks the open relation behind rel, so each comparison of content also asserts that the
    // table and its indexes agree.
    vln::check::Report report = vln::check::checkOpen(*vln::engine().relations[static_cast<size_t>(rel)]);
    EXPECT_TRUE(report.clean()) << report.text();
    return out;
  }
  // Overwrites in.txt on each call, always with '"' as quote and ';' as separator. When the caller
  // passes no error counter, a local one is handed over instead. The return value is the number of
  // records, or a negative error code.
  int32_t importText(uint8_t mode, const std::string& text, const int16_t* map = nullptr, int32_t* errors = nullptr) {
    writeFile(dir.file("in.txt"), text);
    int32_t e = 0;
    return VlnTableImportFromSdf(t, dir.file("in.txt").c_str(), mode, '"', ';', 0, 0, map, "", 0, nullptr,
                                 errors ? errors : &e);
  }

  // Declared first, so it is constructed before the other members and destroyed after them.
  EngineReset reset;
  TempDir dir;
  std::string path;
  int16_t rel = 0;
  int8_t t = 0;
};

// Code 3 matches an existing record, while 6 and 9 are new. This gives the results in kModes:
// update touches 1 record, append-or-update updates 1 and appends 2 for 3, delete removes 1, and
// append or copy take all 3.
const char* kRowsIn = "3;three;memo three\r\n6;six;\r\n9;nine;m9\r\n";

// indexOrder makes the test switch t to bycode before importing. result is the expected return
// value, and after is the expected content() once the import is done.
struct ModeCase {
  const char* name;
  uint8_t mode;
  bool indexOrder;
  int32_t result;
  std::vector<std::string> after;
};

const std::vector<std::string> kBefore = {"1 n1 memo of 1", "2 n2 memo of 2", "3 n3 memo of 3", "4 n4 memo of 4",
                                          "5 n5 memo of 5"};

// Update and delete find record 3 only when t is in bycode order. In record order they match
// nothing and return 0, and copy replaces all five records with the three imported.
const ModeCase kModes[] = {
    {"append", VLN_IMPORT_APPEND, false, 3,
     {"1 n1 memo of 1", "2 n2 memo of 2", "3 n3 memo of 3", "3 three memo three", "4 n4 memo of 4",
      "5 n5 memo of 5", "6 six ", "9 nine m9"}},
    {"update_by_key", VLN_IMPORT_UPDATE, true, 1,
     {"1 n1 memo of 1", "2 n2 memo of 2", "3 three memo three", "4 n4 memo of 4", "5 n5 memo of 5"}},
    {"update_in_record_order_matches_nothing", VLN_IMPORT_UPDATE, false, 0, kBefore},
    {"append_or_update_by_key", VLN_IMPORT_APPEND_UPDATE, true, 3,
     {"1 n1 memo of 1", "2 n2 memo of 2", "3 three memo three", "4 n4 memo of 4", "5 n5 memo of 5", "6 six ",
      "9 nine m9"}},
    {"copy", VLN_IMPORT_COPY, false, 3, {"3 three memo three", "6 six ", "9 nine m9"}},
    {"delete_by_key", VLN_IMPORT_DELETE, true, 1,
     {"1 n1 memo of 1", "2 n2 memo of 2", "4 n4 memo of 4", "5 n5 memo of 5"}},
    {"delete_in_record_order_matches_nothing", VLN_IMPORT_DELETE, false, 0, kBefore},
};

class Modes : public Transfer, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(Modes, RowsActByKey) {
  const ModeCase& c = GetParam();
  if (c.indexOrder) {
    // Key matching follows the table's current index, so this must come before the import.
    ASSERT_EQ(0, VlnTableSetAccess(t, "bycode", 0));
  }
  if (c.name == std::string("append")) {
    // The record ids of appended records are new ones.
    ASSERT_EQ(c.result, importText(c.mode, kRowsIn)) << lastError();
    EXPECT_EQ(8, VlnTableRecordCount(t));
  } else {
    // Each entry belongs to one target column in table order (Code, Name, Notes, Id) and names the
    // 1-based file column to take. Here 0 leaves Id unset, so it keeps its automatic value.
    const int16_t map[] = {1, 2, 3, 0};
    ASSERT_EQ(c.result, importText(c.mode, kRowsIn, map)) << lastError();
  }
  EXPECT_EQ(c.after, content());
}

INSTANTIATE_TEST_SUITE_P(Import, Modes, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

// Updating changes the mapped columns only; the others keep their values.
TEST_F(Transfer, UpdateKeepsUnmappedColumns) {
  ASSERT_EQ(0, VlnTableSetAccess(t, "bycode", 0));
  // Notes and Id get 0. After the update, records 2 and 4 have new names but keep "memo of 2" and
  // "memo of 4".
  const int16_t map[] = {1, 2, 0, 0};
  ASSERT_EQ(2, importText(VLN_IMPORT_UPDATE, "2;two\r\n4;four\r\n", map)) << lastError();
  EXPECT_EQ((std::vector<std::string>{"1 n1 memo of 1", "2 two memo of 2", "3 n3 memo of 3", "4 four memo of 4",
                                      "5 n5 memo of 5"}),
            content());
}

// A value that does not convert counts one error and leaves its column
// empty; the record is imported all the same.  A map entry past the file's
// columns leaves its column empty, as do empty values.
TEST_F(Transfer, ConversionErrorsAreCounted) {
  // The file has only two columns, so entry 7 for Notes points past them and leaves every Notes
  // empty.
  const int16_t map[] = {1, 2, 7, 0};
  // Starts at -1 so the test also proves the import wrote the counter.
  int32_t errors = -1;
  // Three rows, but only one counted error. "abc" and the empty value both leave Code at 0, while
  // "12x" arrives as 12.
  ASSERT_EQ(3, importText(VLN_IMPORT_APPEND, "abc;bad code\r\n;no code\r\n12x;unit\r\n", map, &errors))
      << lastError();
  EXPECT_EQ(1, errors);
  std::vector<std::string> c = content();
  ASSERT_EQ(8u, c.size());
  // The two code-0 records sort before codes 1 to 5, and code 12 comes last at index 7.
  EXPECT_EQ("0 bad code ", c[0]);
  EXPECT_EQ("0 no code ", c[1]);
  EXPECT_EQ("12 unit ", c[7]);
  // The imported records took ids 6 to 8; the ids the import did not use
  // went back.
  add(13, "after", "");
  // Ids 1 to 5 belong to SetUp's records and 6 to 8 to the imported ones, so the next append gets
  // 9.
  EXPECT_EQ("9", get(t, "Id"));
}

// Calculated columns of imported and moved records are computed as in any
// append.
TEST_F(Transfer, CalculatedColumnsAreComputed) {
  const std::vector<Col> cols = {{"Qty", VLN_FT_INTEGER},
                                 {"Twice", VLN_FT_INTEGER, 0, VLN_FF_EXPRESSION, "", "Qty * 2"}};
  ASSERT_EQ(0, createTable(dir.file("calc.dat"), cols)) << lastError();
  // The relation handle is used only to make a table, so this test never closes it by number.
  int8_t c = VlnTableCreate(VlnRltnOpen(dir.file("calc.dat").c_str(), "", 0, 0x00FF));
  writeFile(dir.file("qty.txt"), "3\r\n21\r\n");
  // Qty takes file column 1, and Twice gets 0 because its value comes from its expression.
  const int16_t map[] = {1, 0};
  int32_t errors = 0;
  ASSERT_EQ(2, VlnTableImportFromSdf(c, dir.file("qty.txt").c_str(), VLN_IMPORT_APPEND, '"', ';', 0, 0, map, "", 0,
                                     nullptr, &errors))
      << lastError();
  // Moving c into itself copies only the two records it held at the start, giving four rows whose
  // Twice values were computed again.
  ASSERT_EQ(2, VlnTableBatchMove(c, c, "", map, 1, 0, nullptr)) << lastError();
  EXPECT_EQ((std::vector<Row>{{"3", "6"}, {"21", "42"}, {"3", "6"}, {"21", "42"}}), readRows(c, {"Qty", "Twice"}));
}

// ---- progress and cancelling ---------------------------------------------------------

struct Calls {
  // One (done, total) pair per callback, in call order.
  std::vector<std::pair<int32_t, int32_t>> seen;
  int cancelAt = 0;  // the call (1-based) that answers 1
};
// The callback is a plain function with no captures, so its record lives in a global. Tests reset
// it with gCalls = {} before each use.
Calls gCalls;

// Answers 1 only on call number cancelAt. With cancelAt 0 it never does, because seen already
// holds at least one pair when compared.
int16_t record(int32_t done, int32_t total) {
  gCalls.seen.emplace_back(done, total);
  return static_cast<int>(gCalls.seen.size()) == gCalls.cancelAt ? 1 : 0;
}

TEST_F(Transfer, ExportReportsProgressAboutEveryHundredthRecord) {
  // 995 more records, for 1000 in all.
  for (int i = 6; i <= 1000; ++i) add(i, "x" + std::to_string(i), "");
  gCalls = {};
  ASSERT_EQ(1000, VlnTableExportToSdf(t, dir.file("out.txt").c_str(), '"', ';', 0, 0, "", record)) << lastError();
  // The bounds allow about one call per hundred records plus the first and last reports, without
  // pinning the exact count.
  ASSERT_GE(gCalls.seen.size(), 90u);
  ASSERT_LE(gCalls.seen.size(), 110u);
  EXPECT_EQ(std::make_pair(0, 1000), gCalls.seen.front());
  EXPECT_EQ(std::make_pair(1000, 1000), gCalls.seen.back());
  for (size_t i = 1; i < gCalls.seen.size(); ++i) EXPECT_LT(gCalls.seen[i - 1].first, gCalls.seen[i].first);
}

TEST_F(Transfer, CancelledImportLeavesTheTableAsItWas) {
  std::string text;
  // 300 lines with codes 100 to 399.
  for (int i = 100; i < 400; ++i) text += std::to_string(i) + ";name " + std::to_string(i) + ";memo\r\n";
  // Copy is included because the table must keep its five records even when the mode would
  // otherwise replace them.
  for (uint8_t mode : {VLN_IMPORT_APPEND, VLN_IMPORT_COPY}) {
    gCalls = {};
    gCalls.cancelAt = 3;
    writeFile(dir.file("in.txt"), text);
    int32_t errors = 0;
    EXPECT_EQ(-205, VlnTableImportFromSdf(t, dir.file("in.txt").c_str(), mode, '"', ';', 0, 0, nullptr, "", 0,
                                          record, &errors));
    EXPECT_EQ("Operation canceled", lastMessage());
    // Cancelling on the third call stops the import at once: no fourth call follows.
    EXPECT_EQ(3u, gCalls.seen.size());
    EXPECT_EQ(0, gCalls.seen[0].first);
    // The first report's total is the file length in bytes, not a count of rows.
    EXPECT_EQ(static_cast<int32_t>(text.size()), gCalls.seen[0].second);
    EXPECT_EQ(kBefore, content()) << "mode " << int(mode);
  }
  // Run through, the last report is (100, 100).
  gCalls = {};
  // The argument 1 in this call, where the cancelled runs pass 0, goes with a final report of
  // (100, 100).
  ASSERT_EQ(300, VlnTableImportFromSdf(t, dir.file("in.txt").c_str(), VLN_IMPORT_APPEND, '"', ';', 0, 0, nullptr, "",
                                       1, record, nullptr))
      << lastError();
  EXPECT_EQ(std::make_pair(100, 100), gCalls.seen.back());
  EXPECT_GE(gCalls.seen.size(), 50u);
  // 5 original records plus the 300 imported.
  EXPECT_EQ(305u, content().size());
}

TEST_F(Transfer, CancelledExportTellsHowFarItGot) {
  gCalls = {};
  gCalls.cancelAt = 4;
  // Cancelling on the fourth call fails with -204, and the message tells how many records were
  // already exported.
  EXPECT_EQ(-204, VlnTableExportToSdf(t, dir.file("out.txt").c_str(), '"', ';', 0, 0, "", record));
  EXPECT_EQ("Operation canceled. Erfolgreich exportiert: 3", lastMessage());
}

// A failing import (a duplicate name in a unique index) is rolled back whole and
// its message names the value in hand.
TEST_F(Transfer, FailedImportIsRolledBack) {
  int32_t errors = 0;
  // Rows 7 and 8 would go in, but "n2" duplicates record 2's name in byname.
  EXPECT_EQ(-205, importText(VLN_IMPORT_APPEND, "7;seven;\r\n8;eight;\r\n9;n2;\r\n10;ten;\r\n", nullptr, &errors));
  const std::string m = lastMessage();
  EXPECT_NE(std::string::npos, m.find("Duplicate entry")) << m;
  // The count is 0 even though two rows came before the failure, because the whole import is
  // undone.
  EXPECT_NE(std::string::npos, m.find("Erfolgreich importiert: 0, Feld: ")) << m;
  EXPECT_EQ(kBefore, content());
  // The table is fully usable afterwards.
  ASSERT_EQ(2, importText(VLN_IMPORT_APPEND, "7;seven;\r\n8;eight;\r\n")) << lastError();
  EXPECT_EQ(7u, content().size());
}

// ---- refusals -------------------------------------------------------------------------

TEST_F(Transfer, Refusals) {
  // Import and export report failure as -204 or -205. The more specific code is then read from
  // VlnGetLastError with no buffer.
  writeFile(dir.file("in.txt"), "1;a\r\n");
  int32_t errors = 0;
  // A search condition needs the filter machinery.
  EXPECT_EQ(-204, VlnTableExportToSdf(t, dir.file("out.txt").c_str(), '"', ';', 0, 0, "Code > 2", nullptr));
  EXPECT_EQ(-7, VlnGetLastError(nullptr, 0));
  EXPECT_EQ(-205, VlnTableImportFromSdf(t, dir.file("in.txt").c_str(), 0, '"', ';', 0, 0, nullptr, "Code > 2", 0,
                                        nullptr, &errors));
  EXPECT_EQ(-7, VlnGetLastError(nullptr, 0));
  // An empty (or blank) condition takes every record.
  EXPECT_EQ(5, VlnTableExportToSdf(t, dir.file("out.txt").c_str(), '"', ';', 0, 0, "  ", nullptr));
  // 44 is not a table handle this test created, and both calls answer -101.
  EXPECT_EQ(-101, VlnTableExportToSdf(44, dir.file("out.txt").c_str(), '"', ';', 0, 0, "", nullptr));
  EXPECT_EQ(-101, VlnTableImportFromSdf(44, dir.file("in.txt").c_str(), 0, '"', ';', 0, 0, nullptr, "", 0, nullptr,
                                        &errors));
  // A table into itself.
  EXPECT_EQ(-205, VlnTableImportFromVln(t, path.c_str(), "", 0, 0, nullptr, "", 0, nullptr, &errors));
  EXPECT_EQ(-34, VlnGetLastError(nullptr, 0));
  // An unknown mode.
  EXPECT_EQ(-205, VlnTableImportFromSdf(t, dir.file("in.txt").c_str(), 5, '"', ';', 0, 0, nullptr, "", 0, nullptr,
                                        &errors));
  EXPECT_EQ(-34, VlnGetLastError(nullptr, 0));
  // A missing source file.
  EXPECT_EQ(-205, VlnTableImportFromSdf(t, dir.file("none.txt").c_str(), 0, '"', ';', 0, 0, nullptr, "", 0, nullptr,
                                        &errors));
  EXPECT_NE(std::string::npos, lastMessage().find("none.txt"));
  // A table opened read-only.
  ASSERT_EQ(0, createTable(dir.file("ro.dat"), kPeople));
  // Opened with 0 where the other opens pass 0x00FF. The import then returns -30 directly rather
  // than -205.
  int8_t r = VlnTableCreate(VlnRltnOpen(dir.file("ro.dat").c_str(), "", 0, 0));
  EXPECT_EQ(-30, VlnTableImportFromSdf(r, dir.file("in.txt").c_str(), 0, '"', ';', 0, 0, nullptr, "", 0, nullptr,
                                       &errors));
  EXPECT_EQ(-34, VlnGetLastError(nullptr, 0));
}

// ---- batch move ---------------------------------------------------------------------------

TEST_F(Transfer, BatchMoveCopiesThroughTheMap) {
  const std::vector<Col> cols = {{"Label", VLN_FT_STRING, 10}, {"Num", VLN_FT_FLOAT, 1},
                                 {"Text", VLN_FT_MEMO},        {"Pic", VLN_FT_BLOB},
                                 {"Key", VLN_FT_AUTOINC, 1, 0, "Num"}};
  ASSERT_EQ(0, createTable(dir.file("src.dat"), cols));
  int8_t src = VlnTableCreate(VlnRltnOpen(dir.file("src.dat").c_str(), "", 0, 0x00FF));
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(0, VlnTableAppend(src));
    ASSERT_EQ(0, VlnTableSetStr(src, "Label", ("l" + std::to_string(i)).c_str()));
    ASSERT_EQ(0, VlnTableSetStr(src, "Num", std::to_string(40 + i).c_str()));
    ASSERT_EQ(0, putMemo(src, "Text", "text " + std::to_string(i)));
    // Each blob is 100000 bytes made by blobOf with the record's index, so every record's blob can
    // be told apart on reading.
    ASSERT_EQ(0, putBlob(src, "Pic", blobOf(static_cast<size_t>(i), 100000)));
    ASSERT_EQ(0, VlnTableAppendConfirm(src)) << lastError();
  }
  const std::vector<Col> target = {{"Pic", VLN_FT_BLOB},         {"Name", VLN_FT_STRING, 20},
                                   {"Code", VLN_FT_INTEGER},     {"Notes", VLN_FT_MEMO},
                                   {"Id", VLN_FT_AUTOINC, 1, 0, "Code"}};
  ASSERT_EQ(0, createTable(dir.file("dst.dat"), target));
  int16_t dstRel = VlnRltnOpen(dir.file("dst.dat").c_str(), "", 0, 0x00FF);
  int8_t dst = VlnTableCreate(dstRel);
  ASSERT_EQ(0, VlnSetPrimaryTable(src));
  // For target columns Pic, Name, Code, Notes and Id this takes source columns 4 (Pic), 1 (Label),
  // 2 (Num), 3 (Text) and 5 (Key).
  const int16_t map[] = {4, 1, 2, 3, 5};
  // Mode 0 is refused with -19 and the message quoted below, while mode 1 moves the records.
  EXPECT_EQ(-19, VlnTableBatchMove(dst, src, "", map, 0, 0, nullptr));
  EXPECT_EQ("External table error: Unknown mode in VlnBatchMoveFromDataSet", lastMessage());
  ASSERT_EQ(3, VlnTableBatchMove(dst, src, "", map, 1, 0, nullptr)) << lastError();
  // The move leaves src's relation as the engine's primary relation.
  EXPECT_EQ(VlnTableGetRltnHdl(src), vln::engine().primaryRelation);
  std::vector<Row> rows = readRows(dst, {"Name", "Code", "Notes", "Id"});
  EXPECT_EQ((std::vector<Row>{{"l0", "40", "text 0", "1"}, {"l1", "41", "text 1", "2"}, {"l2", "42", "text 2", "3"}}),
            rows);
  for (int32_t n = 1; n <= 3; ++n) {
    // VlnTableSetRecNo returns the record number it moved to, so record n holds the blob made with
    // index n - 1.
    ASSERT_EQ(n, VlnTableSetRecNo(dst, n));
    EXPECT_EQ(blobOf(static_cast<size_t>(n - 1), 100000), readBlob(dst, "Pic"));
  }
  // A table this process has open imports as it is open.
  int32_t errors = -1;
  // src.dat is still open through src, and the import reads it from there.
  ASSERT_EQ(3, VlnTableImportFromVln(dst, dir.file("src.dat").c_str(), "", 0, VLN_IMPORT_APPEND, map, "", 0, nullptr,
                                     &errors))
      << lastError();
  EXPECT_EQ(0, errors);
  // Records 4 to 6 are the imported copies, so record 6 repeats src's third record.
  ASSERT_EQ(6, VlnTableSetRecNo(dst, 6));
  EXPECT_EQ(blobOf(2, 100000), readBlob(dst, "Pic"));
  EXPECT_EQ("l2", get(dst, "Name"));
  // Into itself: the records it held at the start, once more.
  const int16_t same[] = {1, 2, 3, 4, 5};
  // Returns 6, the records dst held before, so the copies of the copies do not join in. Record 12
  // repeats record 6.
  ASSERT_EQ(6, VlnTableBatchMove(dst, dst, "", same, 1, 0, nullptr)) << lastError();
  EXPECT_EQ(12, VlnTableRecordCount(dst));
  ASSERT_EQ(12, VlnTableSetRecNo(dst, 12));
  EXPECT_EQ(blobOf(2, 100000), readBlob(dst, "Pic"));
  EXPECT_EQ("text 2", readMemo(dst, "Notes"));
  vln::check::Report report = vln::check::checkOpen(*vln::engine().relations[static_cast<size_t>(dstRel)]);
  EXPECT_TRUE(report.clean()) << report.text();
  // A failure (a duplicate key) leaves the target as it was.
  const int16_t toCode[] = {3, 2, 0, 0};
  std::vector<std::string> before = content();
  // Refused with -25, and content() shows no record of the move was kept.
  EXPECT_EQ(-25, VlnTableBatchMove(t, dst, "", toCode, 1, 0, nullptr));
  EXPECT_EQ(before, content());
}

// ---- dBase conversions and damaged dBase files ------------------------------------------------

TEST_F(Transfer, DBaseConversionsBothWays) {
  // A base name without extension gives people.DBF and the memo file people.DBT.
  ASSERT_EQ(0, VlnConvertToDBase(path.c_str(), dir.file("people").c_str(), nullptr)) << lastError();
  // Converting back onto people.dat, which exists and is open here, returns 1 instead of 0, with
  // -72 as the last error code.
  EXPECT_EQ(1, VlnConvertFromDBase(dir.file("people.DBF").c_str(), path.c_str(), nullptr));
  EXPECT_EQ(-72, VlnGetLastError(nullptr, 0));
  // The source is found from the base name alone, and the result is written to back.dat.
  ASSERT_EQ(0, VlnConvertFromDBase(dir.file("people").c_str(), dir.file("back").c_str(), nullptr)) << lastError();
  int8_t back = VlnTableCreate(VlnRltnOpen(dir.file("back.dat").c_str(), "", 0, 0x00FF));
  ASSERT_GT(back, 0);
  TVlnFieldDesc d;
  // Field names come back in upper case, and the integer and autoinc columns come back as float.
  const std::vector<std::pair<const char*, int>> types = {{"CODE", VLN_FT_FLOAT}, {"NAME", VLN_FT_STRING},
                                                          {"NOTES", VLN_FT_MEMO}, {"ID", VLN_FT_FLOAT}};
  ASSERT_EQ(4, VlnTableGetNumFields(back));
  for (int n = 1; n <= 4; ++n) {
    ASSERT_EQ(0, VlnTableGetFieldSpec(back, n, &d));
    EXPECT_STREQ(types[static_cast<size_t>(n - 1)].first, d.name);
    EXPECT_EQ(types[static_cast<size_t>(n - 1)].second, d.type);
  }
  EXPECT_EQ((std::vector<Row>{{"n1", "memo of 1"}, {"n2", "memo of 2"}, {"n3", "memo of 3"}, {"n4", "memo of 4"},
                              {"n5", "memo of 5"}}),
            readRows(back, {"NAME", "NOTES"}));
  // A table that dBase cannot hold.
  ASSERT_EQ(0, createTable(dir.file("stamps.dat"), {{"Stamp", VLN_FT_DATETIME}}));
  // A date-time column cannot be written to dBase III, and the conversion refuses it with -94.
  EXPECT_EQ(-94, VlnConvertToDBase(dir.file("stamps.dat").c_str(), dir.file("stamps").c_str(), nullptr));
  EXPECT_EQ("DBase III files unable to hold this data structure", lastMessage());
  int8_t stamps = VlnTableCreate(VlnRltnOpen(dir.file("stamps.dat").c_str(), "", 0, 0x00FF));
  // Exporting the same table also fails, with -204 and the detail code -152.
  EXPECT_EQ(-204, VlnTableExportToDBase(stamps, dir.file("stamps.dbf").c_str(), 0, "", nullptr));
  EXPECT_EQ(-152, VlnGetLastError(nullptr, 0));
  // A cancel removes what the conversion wrote.
  gCalls = {};
  gCalls.cancelAt = 1;
  // Cancelling on the first report fails with -114, and neither file is left behind.
  EXPECT_EQ(-114, VlnConvertToDBase(path.c_str(), dir.file("gone").c_str(), record));
  EXPECT_FALSE(std::ifstream(dir.file("gone.DBF")).good());
  EXPECT_FALSE(std::ifstream(dir.file("gone.DBT")).good());
  gCalls.seen.clear();
  EXPECT_EQ(-114, VlnConvertFromDBase(dir.file("people").c_str(), dir.file("gone").c_str(), record));
  EXPECT_FALSE(std::ifstream(dir.file("gone.dat")).good());
}

// A damaged dBase file or memo reference is refused with an error, never
// read out of bounds; the target stays as it was.
TEST_F(Transfer, DamagedDBaseFilesAreRefused) {
  ASSERT_EQ(0, VlnConvertToDBase(path.c_str(), dir.file("good").c_str(), nullptr)) << lastError();
  std::ifstream in(dir.file("good.DBF"), std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ifstream memoIn(dir.file("good.DBT"), std::ios::binary);
  const std::string memo((std::istreambuf_iterator<char>(memoIn)), std::istreambuf_iterator<char>());
  // In a dBase header the header length sits in bytes 8 and 9, low byte first.
  const size_t headerLength = static_cast<uint8_t>(good[8]) | static_cast<uint8_t>(good[9]) << 8;
  // Past the header come record 1's deletion flag (1 byte), CODE (11 bytes) and NAME (20 bytes).
  // Example: with a header length of 193 the reference starts at byte 225.
  const size_t memoField = headerLength + 1 + 11 + 20;  // the memo reference of record 1
  struct Damage {
    const char* name;
    std::string dbf;
    std::string dbt;
    const char* message;
  };
  // Overwrites bytes in a copy of the good file, keeping its length, so each case damages just one
  // spot.
  auto patched = [&](size_t at, const std::string& bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  const std::vector<Damage> cases = {
      {"unknown_version", patched(0, "\x04"), memo, "Cannot open dBase file"},
      {"header_cut", good.substr(0, 20), memo, "header is cut short"},
      {"header_length_past_end", patched(8, "\xff\xff"), memo, "header length"},
      {"record_length_wrong", patched(10, std::string("\x07\x00", 2)), memo, "record length"},
      {"records_missing", good.substr(0, good.size() - 30), memo, "shorter than its records"},
      {"memo_reference_past_end", patched(memoField, "    999999"), memo, "memo reference 999999"},
      {"memo_reference_garbage", patched(memoField, "   12ab567"), memo, "memo reference"},
      {"memo_file_missing", good, "", "Cannot open memo file"},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    writeFile(dir.file("bad.dbf"), d.dbf);
    // Removed every time, so a memo file left by an earlier case cannot hide the missing-memo
    // case.
    std::remove(dir.file("bad.DBT").c_str());
    if (!d.dbt.empty()) writeFile(dir.file("bad.DBT"), d.dbt);
    int32_t errors = 0;
    EXPECT_EQ(-205, VlnTableImportFromDBase(t, dir.file("bad.dbf").c_str(), VLN_IMPORT_APPEND, 0, nullptr, "", 0,
                                            nullptr, &errors));
    const std::string m = lastMessage();
    EXPECT_NE(std::string::npos, m.find(d.message)) << m;
    // After each refused file the table must still hold exactly its five records.
    EXPECT_EQ(kBefore, content());
  }
  writeFile(dir.file("v.dbf"), patched(0, "\x04"));
  // A changed version byte makes the conversion return -1 with its own message.
  EXPECT_EQ(-1, VlnConvertFromDBase(dir.file("v.dbf").c_str(), dir.file("v.dat").c_str(), nullptr));
  EXPECT_EQ("The version of the dBase file is unknown.", lastMessage());
}

}  // namespace
