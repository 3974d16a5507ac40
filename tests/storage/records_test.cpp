// Record access through table handles: navigation, append, edit, delete,
// several handles on one table, persistence and failures while writing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "platform/os.h"
#include "support/tempdir.h"
#include "support/vlntest.h"
#include "vlneng51.h"

using namespace vln::test;

namespace {

// The columns every Records test starts from. Later tests rely on Age being nullable, so an empty
// Age reads back as blanks, and on Score keeping 2 decimals, so "1,5" reads back as "1.50".
const std::vector<Col> kPeople = {
    {"Name", VLN_FT_STRING, 20},
    {"Age", VLN_FT_SMALLINT, 0, VLN_FF_NULLABLE},
    {"Score", VLN_FT_FLOAT, 2},
    {"Born", VLN_FT_DATE},
};

// Each test gets a fresh table file in its own temporary directory, one relation handle rel on it
// and one table handle t. The helpers below append records and read the names back.
class Records : public ::testing::Test {
 protected:
  // The file is created before open() runs. An ASSERT that fails inside open() or add() returns
  // only from that helper, not from the test, so the test body still runs after it.
  void SetUp() override {
    path = dir.file("people.dat");
    ASSERT_EQ(0, createTable(path, kPeople)) << lastError();
    open();
  }
  void open() {
    rel = VlnRltnOpen(path.c_str(), "", 0, 0x00FF);
    // Relation handles are positive on success; on failure the last error is printed with the
    // assertion.
    ASSERT_GT(rel, 0) << lastError();
    t = VlnTableCreate(rel);
    ASSERT_GT(t, 0);
  }
  void reopen() {
    // Closing every relation before opening again means anything read afterwards comes from the
    // file, not from handles the test used before.
    VlnRltnCloseAll();
    open();
  }
  // Appends one record: start the append, set Name and Age as text, then confirm. Age defaults to
  // "1"; passing "" leaves the nullable Age null, as the Bert record shows.
  void add(int table, const std::string& name, const std::string& age = "1") {
    ASSERT_EQ(0, VlnTableAppend(table));
    ASSERT_EQ(0, VlnTableSetStr(table, "Name", name.c_str()));
    ASSERT_EQ(0, VlnTableSetStr(table, "Age", age.c_str()));
    ASSERT_EQ(0, VlnTableAppendConfirm(table)) << lastError();
  }
  // Names in physical order, read through a fresh handle.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    // A separate handle walks the table, so the cursor of t and of every other handle stays where
    // the test left it. The handle is deleted again before returning.
    int8_t h = VlnTableCreate(rel);
    // The loop goes on while First or MoveBy return 1. Any other result stops it, such as
    // VLN_ERR_NO_RECORD past the end or on an empty table.
    for (int16_t r = VlnTableFirst(h); r == 1; r = VlnTableMoveBy(h, 1)) out.push_back(get(h, "Name"));
    VlnTableDelete(h);
    return out;
  }

  EngineReset reset;
  TempDir dir;
  std::string path;
  // Both handles stay 0 until open() succeeds.
  int16_t rel = 0;
  int8_t t = 0;
};

TEST_F(Records, NavigationOnEmptyAndFilledTable) {
  // On an empty table the record number is 0, meaning no current record.
  EXPECT_EQ(0, VlnTableGetRecNo(t));
  EXPECT_EQ(VLN_ERR_NO_RECORD, VlnTableFirst(t));
  EXPECT_EQ(VLN_ERR_NO_RECORD, VlnTableLast(t));
  for (int i = 1; i <= 5; ++i) add(t, "n" + std::to_string(i));
  int8_t h = VlnTableCreate(rel);
  EXPECT_EQ(0, VlnTableGetRecNo(h)) << "a new handle has no current record";
  EXPECT_EQ(1, VlnTableFirst(h));
  EXPECT_EQ("n1", get(h, "Name"));
  // MoveBy returns 1 when it lands on a record: from record 1, a move by 3 reaches 4.
  EXPECT_EQ(1, VlnTableMoveBy(h, 3));
  EXPECT_EQ(4, VlnTableGetRecNo(h));
  // From 4, a move by 5 would pass record 5. The call fails, but the cursor still moves as far as
  // it can.
  EXPECT_EQ(VLN_ERR_NO_RECORD, VlnTableMoveBy(h, 5));
  EXPECT_EQ(5, VlnTableGetRecNo(h)) << "stays on the last record reached";
  EXPECT_EQ("n5", get(h, "Name"));
  // From 5, a move by -10 stops at record 1 in the same way.
  EXPECT_EQ(VLN_ERR_NO_RECORD, VlnTableMoveBy(h, -10));
  EXPECT_EQ(1, VlnTableGetRecNo(h));
  // SetRecNo returns the record it reached, so the expected value is the record number itself.
  EXPECT_EQ(3, VlnTableSetRecNo(h, 3));
  EXPECT_EQ("n3", get(h, "Name"));
  EXPECT_EQ(5, VlnTableSetRecNo(h, 99)) << "limited to the record count";
  // Record 0 is refused rather than clamped to 1.
  EXPECT_EQ(VLN_ERR_NO_RECORD, VlnTableSetRecNo(h, 0));
  EXPECT_EQ(5, VlnTableRecordCount(h));
  EXPECT_EQ(1, VlnTableIsSequenced(h));
}

TEST_F(Records, AppendCancelAndConfirmPersist) {
  add(t, "Anna", "30");
  // The Ghost record is never confirmed, so it must not appear in the record count or in names()
  // after reopening.
  ASSERT_EQ(0, VlnTableAppend(t));
  VlnTableSetStr(t, "Name", "Ghost");
  EXPECT_EQ(0, VlnTableAppendCancel(t));
  // Cancelling the append puts the cursor back on the last confirmed record.
  EXPECT_EQ(1, VlnTableGetRecNo(t));
  EXPECT_EQ("Anna", get(t, "Name"));
  add(t, "Bert", "");
  reopen();
  // Only the two confirmed records reached the file.
  EXPECT_EQ(2, VlnRltnRecordCount(rel));
  EXPECT_EQ((std::vector<std::string>{"Anna", "Bert"}), names());
  ASSERT_EQ(2, VlnTableSetRecNo(t, 2));
  EXPECT_EQ(" ", get(t, "Age")) << "a null SmallInt reads as blanks";
}

TEST_F(Records, AppendDuplicateCopiesCurrentRecord) {
  // Duplicating needs a current record, so it fails on the empty table.
  EXPECT_EQ(VLN_ERR_NO_RECORD, VlnTableAppendDuplicate(t));
  add(t, "Carl", "41");
  // The copy is confirmed as record 2 and carries Carl's Name and Age.
  ASSERT_EQ(0, VlnTableAppendDuplicate(t));
  ASSERT_EQ(0, VlnTableAppendConfirm(t));
  EXPECT_EQ(2, VlnTableGetRecNo(t));
  EXPECT_EQ("Carl", get(t, "Name"));
  EXPECT_EQ("41", get(t, "Age"));
}

TEST_F(Records, EditConfirmCancelAndUnchanged) {
  add(t, "Dora", "20");
  ASSERT_EQ(0, VlnTableEdit(t));
  // A confirm with nothing changed returns 1, not the 0 of a confirm that writes.
  EXPECT_EQ(1, VlnTableEditConfirm(t)) << "nothing changed";
  ASSERT_EQ(0, VlnTableEdit(t));
  VlnTableSetStr(t, "Name", "Doris");
  // One changed field marks the record dirty until the edit ends.
  EXPECT_EQ(1, VlnTableIsDirtyRecord(t));
  // Cancelling throws away the pending Doris, so Dora is read again.
  EXPECT_EQ(0, VlnTableEditCancel(t));
  EXPECT_EQ("Dora", get(t, "Name"));
  ASSERT_EQ(0, VlnTableEdit(t));
  VlnTableSetStr(t, "Name", "Doris");
  char prev[64];
  // While the new value is pending, the value the field had when the edit began is still readable.
  VlnTableGetPrevStr(t, "Name", prev, 63);
  EXPECT_STREQ("Dora", prev);
  EXPECT_EQ(0, VlnTableEditConfirm(t));
  // Reopening shows that the confirmed edit reached the file.
  reopen();
  EXPECT_EQ((std::vector<std::string>{"Doris"}), names());
}

TEST_F(Records, SecondHandleCannotEditTheSameRecord) {
  add(t, "Emil");
  add(t, "Erna");
  int8_t h = VlnTableCreate(rel);
  VlnTableFirst(t);
  VlnTableFirst(h);
  // t holds the edit on record 1, so h is refused both an edit and a delete of that record.
  ASSERT_EQ(0, VlnTableEdit(t));
  VlnGetLastError(nullptr, 0);
  EXPECT_EQ(VLN_ERR_RECORD_LOCKED, VlnTableEdit(h));
  EXPECT_EQ("-105: Record is being edited by another user", lastError());
  EXPECT_EQ(VLN_ERR_RECORD_LOCKED, VlnTableDeleteRecord(h));
  // h moves to record 2, which nobody edits, and is still refused while t's edit is open.
  VlnTableMoveBy(h, 1);
  // A process holds one record lock per shared table: another record of it
  // can be edited once the first edit has ended.
  EXPECT_EQ(VLN_ERR_RECORD_LOCKED, VlnTableEdit(h));
  EXPECT_EQ(0, VlnTableEditCancel(t));
  // Once t's edit has ended, h may edit record 2.
  EXPECT_EQ(0, VlnTableEdit(h));
  EXPECT_EQ(0, VlnTableEditCancel(h));
}

TEST_F(Records, DeleteMovesLastRecordAndOtherHandlesFollow) {
  // Ten records r1 to r10, so record n holds "rn".
  for (int i = 1; i <= 10; ++i) add(t, "r" + std::to_string(i));
  int8_t onLast = VlnTableCreate(rel);
  int8_t onDeleted = VlnTableCreate(rel);
  VlnTableLast(onLast);
  VlnTableSetRecNo(onDeleted, 3);
  VlnTableSetRecNo(t, 3);
  // Deleting record 3 of 10 moves r10 into slot 3 and leaves 9 records. t stays on slot 3, which
  // now holds r10.
  EXPECT_EQ(0, VlnTableDeleteRecord(t)) << "stands on the record that follows";
  EXPECT_EQ(9, VlnRltnRecordCount(rel));
  EXPECT_EQ(3, VlnTableGetRecNo(t));
  EXPECT_EQ("r10", get(t, "Name"));
  // A move by 0 brings a handle up to date. onLast stood on record 10, which is gone, and follows
  // r10 to slot 3.
  EXPECT_EQ(1, VlnTableMoveBy(onLast, 0));
  EXPECT_EQ(3, VlnTableGetRecNo(onLast));
  EXPECT_EQ("r10", get(onLast, "Name"));
  EXPECT_EQ(1, VlnTableMoveBy(onDeleted, 0));
  // The record under onDeleted has gone. The test only requires that it now stands within the 9
  // records.
  EXPECT_LE(VlnTableGetRecNo(onDeleted), 9);
  EXPECT_EQ(1, VlnTableIsDirty(onLast));
  EXPECT_EQ(0, VlnTableIsDirty(onLast)) << "reported once";
  // Deleting the last record leaves the cursor on the one before.
  VlnTableLast(t);
  // Deleting record 9 of 9 returns 1, not 0, and leaves t on record 8.
  EXPECT_EQ(1, VlnTableDeleteRecord(t));
  EXPECT_EQ(8, VlnTableGetRecNo(t));
  reopen();
  // Slot 3 holds r10 and the last record r9 is gone; everything else keeps its place.
  EXPECT_EQ((std::vector<std::string>{"r1", "r2", "r10", "r4", "r5", "r6", "r7", "r8"}), names());
}

TEST_F(Records, DeletingDownToNothingShrinksTheFile) {
  vln::os::FileInfo empty;
  // Size of the file while it holds no records, compared at the end.
  ASSERT_EQ(0, vln::os::statFile(path, &empty));
  add(t, "a");
  add(t, "b");
  VlnTableFirst(t);
  EXPECT_EQ(2, VlnTableDeleteRecord(t)) << "one record left in the access order";
  // Deleting the only record returns 0 and leaves no current record, so a further delete is
  // refused as an invalid record.
  EXPECT_EQ(0, VlnTableDeleteRecord(t));
  EXPECT_EQ(0, VlnTableGetRecNo(t));
  EXPECT_EQ(VLN_ERR_RECORD_INVALID, VlnTableDeleteRecord(t));
  vln::os::FileInfo after;
  ASSERT_EQ(0, vln::os::statFile(path, &after));
  // Once every record is deleted, the file is back to its record-less size.
  EXPECT_EQ(empty.size, after.size);
}

TEST_F(Records, EmptyNeedsAllRightsAndClearsEveryHandle) {
  add(t, "x");
  add(t, "y");
  int8_t h = VlnTableCreate(rel);
  VlnTableLast(h);
  // Emptying through t also clears h, which stood on the last record.
  EXPECT_EQ(0, VlnTableEmpty(t));
  EXPECT_EQ(0, VlnRltnRecordCount(rel));
  EXPECT_EQ(0, VlnTableGetRecNo(h));
  EXPECT_EQ(VLN_ERR_NO_RECORD, VlnTableFirst(h));
  VlnRltnCloseAll();
  // Opened with VLN_ACCESS_EDIT alone, emptying is refused as read-only and the handle reports
  // that it cannot modify.
  rel = VlnRltnOpen(path.c_str(), "", 0, VLN_ACCESS_EDIT);
  ASSERT_GT(rel, 0);
  t = VlnTableCreate(rel);
  EXPECT_EQ(VLN_ERR_READ_ONLY, VlnTableEmpty(t));
  EXPECT_EQ(0, VlnTableCanModify(t));
}

TEST_F(Records, AccessOrdersByName) {
  add(t, "a");
  char name[32];
  // The access name is matched regardless of case and read back as "Markierung", with index -2.
  EXPECT_EQ(0, VlnTableSetAccess(t, "markierung", 0));
  EXPECT_EQ(-2, VlnTableGetAccessIndex(t));
  VlnTableGetAccess(t, name, 31);
  EXPECT_STREQ("Markierung", name);
  EXPECT_EQ(0, VlnTableRecordCount(t)) << "no marks yet";
  EXPECT_EQ(VLN_ERR_NO_RECORD, VlnTableFirst(t));
  // An empty name goes back to physical order: index -1, name "Nummer", and the cursor on record
  // 1.
  EXPECT_EQ(0, VlnTableSetAccess(t, "", 0));
  EXPECT_EQ(-1, VlnTableGetAccessIndex(t));
  VlnTableGetAccess(t, name, 31);
  EXPECT_STREQ("Nummer", name);
  EXPECT_EQ(1, VlnTableGetRecNo(t)) << "physical order goes to the first record";
  // A name that matches no access is refused.
  EXPECT_EQ(VLN_ERR_INVALID_ACCESS, VlnTableSetAccess(t, "noindex.ind", 0));
}

TEST_F(Records, PushAndPopStateRestoreNavigation) {
  add(t, "a");
  add(t, "b");
  VlnSetPrimaryTable(t);
  VlnTableFirst(t);
  // The state is pushed while t stands on record 1.
  VlnTableRestore(t);
  ASSERT_EQ(0, VlnPushState());
  VlnTableLast(t);
  VlnTableRestore(t);
  // Despite the move to the last record in between, popping and attaching bring t back to record 1
  // and "a".
  ASSERT_EQ(0, VlnPopState());
  VlnTableAttach(t);
  EXPECT_EQ(1, VlnTableGetRecNo(t));
  EXPECT_EQ("a", get(t, "Name"));
  EXPECT_EQ(0, VlnTableStartContinousRead(t));
  VlnTableLast(t);
  // Ending the continuous read leaves t on record 1 again, although Last was called inside it.
  EXPECT_EQ(0, VlnTableEndContinousRead(t));
  EXPECT_EQ(1, VlnTableGetRecNo(t));
}

TEST_F(Records, InvalidValuesAreRefusedAndLeaveTheRecord) {
  ASSERT_EQ(0, VlnTableAppend(t));
  // A comma is accepted as the decimal separator; the value reads back as "1.50" and 1.5.
  ASSERT_EQ(0, VlnTableSetStr(t, "Score", "1,5"));
  // April has 30 days, so the 31st is refused. An unknown column name gets the same error.
  EXPECT_EQ(VLN_ERR_INVALID_EXPRESSION, VlnTableSetStr(t, "Born", "31.04.2001"));
  EXPECT_EQ(VLN_ERR_INVALID_EXPRESSION, VlnTableSetStr(t, "Nope", "1"));
  EXPECT_EQ(0, VlnTableSetStr(t, "Born", "24.12.2001"));
  // A refused value leaves the date set before it in place.
  EXPECT_EQ(VLN_ERR_INVALID_EXPRESSION, VlnTableSetStr(t, "Born", "xx"));
  EXPECT_EQ("24.12.2001", get(t, "Born"));
  EXPECT_EQ("1.50", get(t, "Score"));
  double v = 0;
  EXPECT_EQ(0, VlnTableGetReal(t, "Score", &v));
  EXPECT_DOUBLE_EQ(1.5, v);
  // Reading a string column as a real is a type error, not a conversion.
  EXPECT_EQ(VLN_ERR_WRONG_TYPE, VlnTableGetReal(t, "Name", &v));
  // The append is cancelled, so none of these values reaches the file.
  EXPECT_EQ(0, VlnTableAppendCancel(t));
}

TEST_F(Records, TypedAccessRoundTripThroughCallerRecord) {
  // The caller's buffer is sized by the handle's record size.
  std::vector<uint8_t> rec(static_cast<size_t>(VlnTableGetRecordSize(t)));
  ASSERT_EQ(0, VlnTableInitRecord(t, rec.data()));
  int32_t age = 77;
  // Both fields are set in the caller's buffer only; the table gets them through SetRecord during
  // the append.
  ASSERT_EQ(0, VlnTableSetRecordField(t, rec.data(), 2, 1, &age, 0));
  ASSERT_EQ(0, VlnTableSetRecordField(t, rec.data(), 1, 3, "Fritz", 0));
  ASSERT_EQ(0, VlnTableAppend(t));
  ASSERT_EQ(0, VlnTableSetRecord(t, rec.data()));
  ASSERT_EQ(0, VlnTableAppendConfirm(t));
  std::vector<uint8_t> back(rec.size());
  VlnTableGetRecord(t, back.data());
  // The confirmed record read back matches the caller's buffer byte for byte.
  EXPECT_EQ(rec, back);
  char text[32];
  // isNull starts at 9, so the check for 0 proves that the call wrote it.
  uint8_t isNull = 9;
  EXPECT_EQ(0, VlnTableGetRecordField(t, nullptr, 1, 3, text, 31, &isNull));
  EXPECT_STREQ("Fritz", text);
  EXPECT_EQ(0, isNull);
  EXPECT_EQ(VLN_ERR_UNKNOWN_COLUMN, VlnTableGetRecordField(t, nullptr, 9, 3, text, 31, &isNull));
  // Field numbers count from 1 and names match regardless of case; an unknown name gives 0.
  EXPECT_EQ(2, VlnTableGetFieldNo(t, "age"));
  EXPECT_EQ(0, VlnTableGetFieldNo(t, "nothing"));
  EXPECT_EQ(VLN_FT_SMALLINT, VlnTableGetDataType(t, 2));
}

TEST_F(Records, FailedWritesKeepThePreviousContent) {
  add(t, "keep1", "1");
  add(t, "keep2", "2");
  add(t, "keep3", "3");
  using vln::os::fault::Kind;
  // Each fault kind runs an append, an edit and a delete in turn, with a reopen at the end.
  for (Kind kind : {Kind::kError, Kind::kShortWrite, Kind::kDiskFull}) {
    // Append: the record and the header count never disagree.
    vln::os::fault::arm(1, kind, vln::os::fault::Ops::kWrites);
    ASSERT_EQ(0, VlnTableAppend(t));
    VlnTableSetStr(t, "Name", "new");
    EXPECT_EQ(VLN_ERR_WRITE_RECORD, VlnTableAppendConfirm(t));
    vln::os::fault::disarm();
    // After the failed confirm the append is still pending, so it can be cancelled.
    EXPECT_EQ(0, VlnTableAppendCancel(t));
    // Edit.
    VlnTableSetRecNo(t, 1);
    ASSERT_EQ(0, VlnTableEdit(t));
    VlnTableSetStr(t, "Name", "changed");
    vln::os::fault::arm(1, kind, vln::os::fault::Ops::kWrites);
    EXPECT_EQ(VLN_ERR_WRITE_RECORD, VlnTableEditConfirm(t));
    vln::os::fault::disarm();
    // The failed confirm likewise leaves the edit open for a cancel.
    EXPECT_EQ(0, VlnTableEditCancel(t));
    // Delete of a record that is not the last one.
    VlnTableSetRecNo(t, 1);
    vln::os::fault::arm(1, kind, vln::os::fault::Ops::kWrites);
    // Deleting record 1 of 3 would have to move keep3 into slot 1; the delete fails with a
    // negative result.
    EXPECT_LT(VlnTableDeleteRecord(t), 0);
    vln::os::fault::disarm();
    reopen();
    // After reopening, all three records are still there in their original order.
    EXPECT_EQ((std::vector<std::string>{"keep1", "keep2", "keep3"}), names()) << "fault kind " << static_cast<int>(kind);
  }
}

TEST_F(Records, LevelOneTableStoresCodePage850) {
  std::string p1 = dir.file("old.dat");
  // The trailing 1 creates the table at level 1.
  ASSERT_EQ(0, createTable(p1, {{"Town", VLN_FT_STRING, 20}, {"Price", VLN_FT_FLOAT, 2}}, 1));
  int16_t r1 = VlnRltnOpen(p1.c_str(), "", 0, 0x00FF);
  ASSERT_GT(r1, 0);
  int8_t h = VlnTableCreate(r1);
  ASSERT_EQ(0, VlnTableAppend(h));
  ASSERT_EQ(0, VlnTableSetStr(h, "Town", "M\xFCnchen"));
  ASSERT_EQ(0, VlnTableSetStr(h, "Price", "12.25"));
  ASSERT_EQ(0, VlnTableAppendConfirm(h));
  // Text reads back in the caller's encoding, although it is stored differently.
  EXPECT_EQ("M\xFCnchen", get(h, "Town"));
  EXPECT_EQ("12.25", get(h, "Price"));
  uint8_t raw[64] = {0};
  VlnTableGetRecord(h, raw);
  // The record starts with the length of the string, 7 characters, followed by its bytes, so the u
  // umlaut is byte 2.
  EXPECT_EQ(7, raw[0]);
  EXPECT_EQ(0x81, raw[2]) << "u umlaut is 0x81 in code page 850";
}

// Appends, edits and deletes through several handles against a model of the
// table; the table read back (also after reopening) equals the model.
TEST_F(Records, RandomOperationsMatchAModel) {
  // The fixed seed repeats the same 3000 steps on every run, so a failure can be reproduced.
  std::mt19937 rng(1234);
  std::vector<std::string> model;  // names by record number - 1
  int8_t handles[3] = {t, VlnTableCreate(rel), VlnTableCreate(rel)};
  int counter = 0;
  for (int step = 0; step < 3000; ++step) {
    int8_t h = handles[rng() % 3];
    int op = static_cast<int>(rng() % 10);
    // Codes 0 to 4 append, 5 to 7 edit and 8 to 9 delete. An empty model always appends, because
    // edits and deletes need a record.
    if (op < 5 || model.empty()) {
      std::string name = "v" + std::to_string(++counter);
      add(h, name, std::to_string(counter % 1000));
      model.push_back(name);
    } else if (op < 8) {
      // A record number from 1 to the model size.
      int32_t n = static_cast<int32_t>(rng() % model.size()) + 1;
      ASSERT_EQ(n, VlnTableSetRecNo(h, n));
      ASSERT_EQ(model[static_cast<size_t>(n - 1)], get(h, "Name"));
      ASSERT_EQ(0, VlnTableEdit(h));
      std::string name = "e" + std::to_string(++counter);
      VlnTableSetStr(h, "Name", name.c_str());
      ASSERT_EQ(0, VlnTableEditConfirm(h)) << lastError();
      model[static_cast<size_t>(n - 1)] = name;
    } else {
      int32_t n = static_cast<int32_t>(rng() % model.size()) + 1;
      ASSERT_EQ(n, VlnTableSetRecNo(h, n));
      ASSERT_GE(VlnTableDeleteRecord(h), 0) << lastError();
      // This copies the engine's delete: the last record takes the deleted slot. With 5 records
      // and n = 2, model[1] becomes model[4] and the size drops to 4. When n is the last record it
      // is assigned to itself and then popped.
      model[static_cast<size_t>(n - 1)] = model.back();
      model.pop_back();
    }
    // After every step, each handle must stand on a record that still exists. After a move by 0 it
    // must read the name the model has at its position.
    for (int8_t other : handles) {
      int32_t cur = VlnTableGetRecNo(other);
      ASSERT_LE(cur, static_cast<int32_t>(model.size())) << "a handle stands on a record that no longer exists";
      if (cur > 0) {
        VlnTableMoveBy(other, 0);
        ASSERT_EQ(model[static_cast<size_t>(VlnTableGetRecNo(other) - 1)], get(other, "Name"));
      }
    }
  }
  EXPECT_EQ(model, names());
  reopen();
  // The same names must come back after reopening, so every step reached the file.
  EXPECT_EQ(model, names());
}

// A large table: appends of a million records finish and reopen intact.
// Run with VLN_LONG_TESTS=1; the default run uses a smaller count.
TEST_F(Records, ManyAppendsReopenIntact) {
  const char* longRun = std::getenv("VLN_LONG_TESTS");
  // Only the first character of the variable is checked; any other value, or no variable, gives
  // 20000 records.
  const int count = longRun && *longRun == '1' ? 1000000 : 20000;
  for (int i = 1; i <= count; ++i) {
    ASSERT_EQ(0, VlnTableAppend(t));
    std::string name = "name" + std::to_string(i);
    VlnTableSetStr(t, "Name", name.c_str());
    // Age is kept below 30000.
    VlnTableSetStr(t, "Age", std::to_string(i % 30000).c_str());
    ASSERT_EQ(0, VlnTableAppendConfirm(t));
  }
  reopen();
  ASSERT_EQ(count, VlnRltnRecordCount(rel));
  int i = 0;
  // Records are read in physical order. Each must hold the name given at the same place in the
  // append order, so no append moved or lost a record.
  for (int16_t r = VlnTableFirst(t); r == 1; r = VlnTableMoveBy(t, 1)) {
    ++i;
    ASSERT_EQ("name" + std::to_string(i), get(t, "Name"));
  }
  EXPECT_EQ(count, i);
}

}  // namespace
