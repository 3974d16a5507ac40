// The engine frame through the C interface: the last error, result-code
// texts, relation and table handle slots, output buffers, name lookups, the
// primary relation and the state stack.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "table/engine.h"
#include "common/errors.h"
#include "support/tempdir.h"
#include "vlneng51.h"

namespace {

// The last error as (code, message); reading it clears it.
std::pair<int, std::string> takeLastError() {
  // The buffer is pre-filled with '#' so that any byte VlnGetLastError leaves unwritten shows up
  // in the result. A limit of 255 leaves room in 256 bytes for 255 characters plus the terminator.
  char buf[256];
  std::memset(buf, '#', sizeof buf);
  int code = VlnGetLastError(buf, 255);
  return {code, buf};
}

// This is the field-description callback that VlnRltnCreate calls. It ignores the field number and
// the context. It zeroes the whole description so that every member it does not set is 0, then
// makes the field a small integer named "Nr".
void oneSmallInt(int16_t, TVlnFieldDesc* d, void*) {
  std::memset(d, 0, sizeof *d);
  std::strcpy(d->name, "Nr");
  d->type = VLN_FT_SMALLINT;
}

// The engine's relation slots, table slots, last error and user error function are shared by the
// whole process. SetUp closes everything and reads away any pending error, so each test starts at
// slot 1 with no error. TearDown also drops the user error function that
// UserErrorsAskTheUserErrorFunction installs.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VlnRltnCloseAll();
    takeLastError();
  }
  void TearDown() override {
    VlnRltnCloseAll();
    vln::setUserErrorFunction(nullptr);
  }

  // Creates a one-column table file and returns its path.
  std::string table(const std::string& name) {
    std::string path = dir.file(name);
    EXPECT_EQ(VlnRltnCreate(path.c_str(), "", "", 0, 3, 1, oneSmallInt, nullptr, 0), 0) << name;
    return path;
  }
  // Returns the new relation handle (the slot number, from 1) or a negative result code.
  int open(const std::string& path) { return VlnRltnOpen(path.c_str(), "", 0, 0); }

  vln::test::TempDir dir;
};

TEST_F(FrameTest, LastErrorIsReadOnceAndSurvivesSuccessfulCalls) {
  std::string ok = table("ok.dat");
  // The call's own return code and the recorded last error differ: VLN_ERR_OPEN_TABLE is returned,
  // while -37 with its file text is what takeLastError later sees.
  EXPECT_EQ(open(dir.file("missing.dat")), VLN_ERR_OPEN_TABLE);
  // Successful calls in between leave the failure readable.
  EXPECT_EQ(VlnGetVersion(), 5100);
  EXPECT_EQ(open(ok), 1);
  EXPECT_EQ(VlnRltnClose(1), 0);

  // The first read returns the failure from before the successful calls; the second finds it
  // cleared to code 0 with an empty text.
  auto [code, text] = takeLastError();
  EXPECT_EQ(code, -37);
  EXPECT_EQ(text, "File not found or access denied");
  auto [code2, text2] = takeLastError();
  EXPECT_EQ(code2, 0);
  EXPECT_EQ(text2, "");
}

// The text depends only on the code: the known negative codes and 0 have texts, while positive
// codes and unknown ones fall back to "Unknown error".
TEST_F(FrameTest, ErrorMsgGivesTheResultCodeText) {
  const std::pair<int32_t, const char*> cases[] = {
      {-17, "Invalid relation handle"}, {12345, "Unknown error"}, {1, "Unknown error"},
      {-1, "Could not open table"},     {2, "Unknown error"},     {0, "No error"},
      {-52, "Relation table (*.rel) not found"}, {-205, "Import failed"}, {-3, "Could not open module"},
  };
  for (auto [code, expected] : cases) {
    char buf[256];
    std::memset(buf, '#', sizeof buf);
    VlnGetErrorMsg(code, buf, 255);
    EXPECT_STREQ(buf, expected) << code;
  }
  // The last error is not involved.
  EXPECT_EQ(takeLastError().first, 0);
}

TEST_F(FrameTest, RecordedErrorsAreFormatted) {
  struct Case {
    int errorNo;
    const char* argument;
    const char* expected;
  };
  // recordError takes a positive error number and stores it negated as the code. The argument
  // replaces %s in that number's text, so 88 with "7" reads Table "7" not open.
  const Case cases[] = {
      {88, "7", "Table \"7\" not open"},
      {56, "END", "\"END\" expected"},
      {1, "ignored", "Cannot open table"},  // a text without %s stands as it is
      {130, "x.dat", "The file is in use by another user"},
      {143, "Name", "Field size of field \"Name\" is zero"},
  };
  for (const Case& c : cases) {
    vln::recordError(c.errorNo, c.argument);
    auto [code, text] = takeLastError();
    EXPECT_EQ(code, -c.errorNo);
    EXPECT_EQ(text, c.expected);
  }

  // The implicit form takes the current error argument.
  vln::setErrorArgument("/db/t.dat");
  vln::recordError(131);
  EXPECT_EQ(takeLastError().second, "Cannot open file /db/t.dat");

  // Error 100 has no message: the code changes, the previous message stays.
  vln::recordError(2, "");
  vln::recordError(100, "");
  auto [code, text] = takeLastError();
  EXPECT_EQ(code, -100);
  EXPECT_EQ(text, "Error while reading from file");

  // The message is cut at 255 characters.
  vln::recordError(44, std::string(400, 'x'));
  auto [code2, text2] = takeLastError();
  EXPECT_EQ(code2, -44);
  EXPECT_EQ(text2.size(), 255u);
  EXPECT_EQ(text2.substr(0, 15), "Type mismatch: ");
}

// maxLength counts characters without the terminator, so snprintf is given one byte more, matching
// how the engine fills its own output buffers.
void hostErrorText(int32_t code, char* buffer, int32_t maxLength) {
  std::snprintf(buffer, static_cast<size_t>(maxLength) + 1, "host %d", code);
}

TEST_F(FrameTest, UserErrorsAskTheUserErrorFunction) {
  // With no user error function set, the text names the missing callback instead of giving a
  // message.
  vln::recordError(1001);
  auto [code, text] = takeLastError();
  EXPECT_EQ(code, -1001);
  EXPECT_EQ(text, "Error -1001 (GetUserErrMsg callback not available).");

  vln::setUserErrorFunction(hostErrorText);
  vln::recordError(1234, "");
  EXPECT_EQ(takeLastError(), std::make_pair(-1234, std::string("host -1234")));
}

// A free slot is taken from the lowest number. VlnGetNumRelations reports the highest slot in use:
// after closing 2 of 1..3 it stays 3, and only closing 3 brings it to 2.
TEST_F(FrameTest, RelationSlotsAreReusedFromTheLowest) {
  std::string t1 = table("t1.dat"), t2 = table("t2.dat"), t3 = table("t3.dat");
  EXPECT_EQ(open(t1), 1);
  EXPECT_EQ(open(t2), 2);
  EXPECT_EQ(open(t3), 3);
  EXPECT_EQ(VlnGetNumRelations(), 3);
  EXPECT_EQ(VlnRltnClose(2), 0);
  EXPECT_EQ(VlnGetNumRelations(), 3);  // the highest number in use, not the count
  EXPECT_EQ(open(t2), 2);
  EXPECT_EQ(VlnGetNumRelations(), 3);
  EXPECT_EQ(VlnRltnClose(3), 0);
  EXPECT_EQ(VlnGetNumRelations(), 2);
  EXPECT_EQ(VlnRltnCloseAll(), 0);
  EXPECT_EQ(VlnGetNumRelations(), 0);
}

// The 63rd open fails. It returns VLN_ERR_OUT_OF_MEMORY but records -94 with its own text, and the
// freed slot 5 is then the only free one.
TEST_F(FrameTest, AtMostSixtyTwoRelations) {
  std::vector<std::string> paths;
  for (int i = 1; i <= 63; ++i) paths.push_back(table("t" + std::to_string(i) + ".dat"));
  for (int i = 1; i <= 62; ++i) ASSERT_EQ(open(paths[static_cast<size_t>(i - 1)]), i);
  EXPECT_EQ(open(paths[62]), VLN_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(takeLastError(), std::make_pair(-94, std::string("Cannot open more than 62 tables at the same time")));
  // A failed open takes no slot; a freed slot is taken again.
  EXPECT_EQ(VlnRltnClose(5), 0);
  EXPECT_EQ(open(paths[62]), 5);
  EXPECT_EQ(VlnGetNumRelations(), 62);
}

// Table handles run from 1 to 50. A 51st VlnTableCreate fails without touching the last error, and
// deleting 7 makes 7 the next handle given out.
TEST_F(FrameTest, AtMostFiftyTableHandles) {
  ASSERT_EQ(open(table("t.dat")), 1);
  for (int t = 1; t <= 50; ++t) ASSERT_EQ(VlnTableCreate(1), t);
  EXPECT_EQ(VlnRltnGetCountTables(1), 50);
  EXPECT_EQ(VlnTableCreate(1), VLN_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(takeLastError().first, 0);  // no error is recorded for this one
  EXPECT_EQ(VlnTableDelete(7), 0);
  EXPECT_EQ(VlnTableGetRltnHdl(7), VLN_ERR_INVALID_TABLE);
  EXPECT_EQ(VlnTableCreate(1), 7);
  EXPECT_EQ(VlnTableGetRltnHdl(7), 1);
  EXPECT_EQ(VlnTableGetRltnVersion(7), 3);
}

TEST_F(FrameTest, OutputBuffersHoldAtMostMaxLengthCharacters) {
  std::string path = table("abcdefgh.dat");
  ASSERT_EQ(open(path), 1);
  char buf[16];
  // The lambda refills the buffer before each call, so the byte after the terminator must still be
  // '#'. With a limit of 5, exactly five characters and a NUL are written; with 0, only the NUL
  // is.
  auto filled = [&buf] {
    std::memset(buf, '#', sizeof buf);
    return buf;
  };
  VlnRltnGetName(1, filled(), 5, 1);
  EXPECT_EQ(std::string(buf, 7), std::string("abcde\0#", 7));
  VlnRltnGetDir(1, filled(), 5);
  EXPECT_EQ(std::string(buf, 7), std::string("/tmp/\0#", 7));
  VlnGetErrorMsg(-17, filled(), 5);
  EXPECT_EQ(std::string(buf, 7), std::string("Inval\0#", 7));
  VlnGetErrorMsg(-17, filled(), 0);
  EXPECT_EQ(std::string(buf, 2), std::string("\0#", 2));
  vln::recordError(37, "");
  EXPECT_EQ(VlnGetLastError(filled(), 5), -37);
  EXPECT_EQ(std::string(buf, 7), std::string("File \0#", 7));
}

// The name length is 255 minus the directory prefix minus the four characters of ".dat", which
// brings the whole path to exactly 255.
TEST_F(FrameTest, InputStringsAreCutAt255Characters) {
  // A path of exactly 255 characters; the argument carries 45 more.
  std::string prefix = dir.path() + "/";
  std::string name = std::string(255 - prefix.size() - 4, 'n') + ".dat";
  std::string path = prefix + name;
  ASSERT_EQ(path.size(), 255u);
  table(name);
  std::string argument = path + std::string(45, 'x');
  // The 300-character argument is cut back to the 255-character path, so the file is found and
  // opened in slot 1.
  ASSERT_EQ(open(argument), 1);
  char buf[256];
  VlnRltnGetName(1, buf, 255, 1);
  EXPECT_EQ(buf, name);
  // The 260 spaces push the lookup string past 255 characters. After the cut, only trailing spaces
  // remain, and these are ignored as for "orders  ".
  EXPECT_EQ(VlnGetRltnHdl((std::string(name, 0, name.size() - 4) + std::string(260, ' ')).c_str()), 1);
}

TEST_F(FrameTest, GetRltnHdlFindsTablesByFileName) {
  ASSERT_EQ(::mkdir(dir.file("a").c_str(), 0700), 0);
  std::string orders = dir.file("a/Orders.dat");
  ASSERT_EQ(VlnRltnCreate(orders.c_str(), "", "", 0, 3, 1, oneSmallInt, nullptr, 0), 0);
  std::string xrel = table("x.rel"), xdat = table("x.dat");
  ASSERT_EQ(open(xrel), 1);
  ASSERT_EQ(open(orders), 2);
  ASSERT_EQ(open(xdat), 3);
  // Lookups ignore letter case and any directory part. An extension, if given, must match the
  // file's. Without one, a ".dat" file wins over a ".rel" file of the same base name.
  const std::pair<const char*, int> cases[] = {
      {"orders", 2},          {"ORDERS", 2},        {"Orders.dat", 2}, {"/elsewhere/orders.DAT", 2},
      {"orders  ", 2},        {"orders.rel", 0},    {"order", 0},      {"nosuch", 0},
      {"x", 3},  // ".dat" before ".rel", although the ".rel" has the lower slot
      {"x.rel", 1},           {"X.REL", 1},         {"", 0},
  };
  for (auto [name, expected] : cases) EXPECT_EQ(VlnGetRltnHdl(name), expected) << '"' << name << '"';
  EXPECT_EQ(VlnGetRltnHdl(nullptr), 0);
}

TEST_F(FrameTest, RelationNameWithAndWithoutExtension) {
  ASSERT_EQ(open(table("data1.dat")), 1);
  int t = VlnTableCreate(1);
  ASSERT_EQ(t, 1);
  struct Case {
    int maxLength;
    uint8_t withExtension;
    const char* expected;
  };
  // Without the extension, ".dat" is stripped first and the rest is then cut to the limit: "data1"
  // at 3 gives "dat", while with the extension a limit of 7 gives "data1.d".
  const Case cases[] = {
      {255, 1, "data1.dat"}, {255, 0, "data1"}, {5, 0, "data1"}, {7, 1, "data1.d"}, {3, 0, "dat"},
  };
  for (const Case& c : cases) {
    char buf[256];
    EXPECT_EQ(VlnRltnGetName(1, buf, static_cast<int16_t>(c.maxLength), c.withExtension), 0);
    EXPECT_STREQ(buf, c.expected) << c.maxLength << "/" << int(c.withExtension);
    EXPECT_EQ(VlnTableGetRltnName(t, buf, static_cast<int16_t>(c.maxLength), c.withExtension), 0);
    EXPECT_STREQ(buf, c.expected) << c.maxLength << "/" << int(c.withExtension);
  }
  char buf[256];
  EXPECT_EQ(VlnRltnGetDir(1, buf, 255), 0);
  EXPECT_EQ(std::string(buf), dir.path() + "/");
}

// The first relation opened becomes primary, and VlnSetPrimaryTable moves the primary to the
// table's relation. Closing the primary promotes the lowest slot left: closing 3 of {1,3,4} gives
// 1, and closing 1 of {1,4} gives 4.
TEST_F(FrameTest, ClosingThePrimaryRelationPromotesTheLowestRemaining) {
  std::string t1 = table("t1.dat"), t2 = table("t2.dat"), t3 = table("t3.dat"), t4 = table("t4.dat");
  vln::Engine& e = vln::engine();
  EXPECT_EQ(e.primaryRelation, 0);
  ASSERT_EQ(open(t1), 1);
  ASSERT_EQ(open(t2), 2);
  ASSERT_EQ(open(t3), 3);
  ASSERT_EQ(open(t4), 4);
  EXPECT_EQ(e.primaryRelation, 1);  // the first table opened
  int t = VlnTableCreate(3);
  ASSERT_EQ(VlnSetPrimaryTable(t), 0);
  EXPECT_EQ(e.primaryRelation, 3);
  EXPECT_EQ(e.defaultTable, t);
  EXPECT_EQ(VlnRltnClose(2), 0);  // not the primary one: nothing changes
  EXPECT_EQ(e.primaryRelation, 3);
  EXPECT_EQ(VlnRltnClose(3), 0);
  EXPECT_EQ(e.primaryRelation, 1);
  EXPECT_EQ(VlnRltnClose(1), 0);
  EXPECT_EQ(e.primaryRelation, 4);
  EXPECT_EQ(VlnRltnClose(4), 0);
  EXPECT_EQ(e.primaryRelation, 0);
}

// relations is indexed by handle, so this changes the working state of relation 1. Each push saves
// every field set below as well as the primary relation, and each pop restores the most recent
// save.
TEST_F(FrameTest, PushAndPopStateRestoreTheNavigationState) {
  ASSERT_EQ(open(table("t1.dat")), 1);
  ASSERT_EQ(open(table("t2.dat")), 2);
  vln::Engine& e = vln::engine();
  vln::WorkingState& w = e.relations[1]->work;
  w.currentRecord = 3;
  w.recordBuffer = {0x12, 0x34};
  w.accessOrder = vln::aoIndex;
  w.searchKey[0] = 7;

  ASSERT_EQ(VlnPushState(), 0);
  ASSERT_EQ(VlnPushState(), 0);  // nested
  w.currentRecord = 9;
  w.recordBuffer = {0, 0};
  w.accessOrder = vln::aoPhysical;
  w.searchKey[0] = 0;
  ASSERT_EQ(VlnSetPrimaryTable(VlnTableCreate(2)), 0);
  EXPECT_EQ(VlnPopState(), 0);
  EXPECT_EQ(e.primaryRelation, 1);
  EXPECT_EQ(w.currentRecord, 3);
  EXPECT_EQ(w.recordBuffer, (std::vector<uint8_t>{0x12, 0x34}));
  EXPECT_EQ(w.accessOrder, vln::aoIndex);
  EXPECT_EQ(w.searchKey[0], 7);
  EXPECT_EQ(VlnPopState(), 0);
  EXPECT_TRUE(e.stateStack.empty());

  // An unbalanced pop is an internal consistency failure, reported, never a crash.
  EXPECT_LT(VlnPopState(), 0);
  EXPECT_LT(takeLastError().first, 0);
  EXPECT_TRUE(e.stateStack.empty());
}

TEST_F(FrameTest, InvalidHandlesAreRefusedWithoutARecordedError) {
  ASSERT_EQ(open(table("t.dat")), 1);
  ASSERT_EQ(VlnTableCreate(1), 1);
  vln::recordError(37, "");  // must survive every refusal below
  char buf[64];
  TVlnFieldDesc desc;
  // The invalid relation handles cover several cases: 0, slot 2 that was never opened, 62 within
  // range but unused, 63 beyond the limit, and 0x100, whose low 8 bits are 0. VlnRltnIsAdlRltn
  // answers 0 instead of an error code, and VlnRltnGetInfo leaves the structure as filled.
  for (int32_t h : {0, 2, 62, 63, 0x100, -1}) {
    SCOPED_TRACE(h);
    EXPECT_EQ(VlnRltnGetName(h, buf, 63, 1), VLN_ERR_INVALID_RELATION);
    EXPECT_EQ(VlnRltnGetDir(h, buf, 63), VLN_ERR_INVALID_RELATION);
    EXPECT_EQ(VlnRltnGetCountTables(h), VLN_ERR_INVALID_RELATION);
    EXPECT_EQ(VlnRltnIsAdlRltn(h), 0);
    EXPECT_EQ(VlnRltnRecordCount(h), VLN_ERR_INVALID_RELATION);
    EXPECT_EQ(VlnTableCreate(h), VLN_ERR_INVALID_RELATION);
    EXPECT_EQ(VlnRltnClose(h), VLN_ERR_INVALID_RELATION);
    TVlnRelationInfo info;
    std::memset(&info, 0x5A, sizeof info);
    VlnRltnGetInfo(h, &info);
    EXPECT_EQ(info.recordCount, 0x5A5A5A5A);
  }
  // The invalid table handles cover 2 that was never created, 50 and 51 at and past the limit,
  // 0x80, and 0x100, whose low byte is 0.
  for (int32_t t : {0, -1, 2, 50, 51, 0x80, 0x100}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(VlnTableDelete(t), VLN_ERR_INVALID_TABLE);
    EXPECT_EQ(VlnTableGetRltnHdl(t), VLN_ERR_INVALID_TABLE);
    EXPECT_EQ(VlnTableGetRltnName(t, buf, 63, 1), VLN_ERR_INVALID_TABLE);
    EXPECT_EQ(VlnTableGetRltnVersion(t), VLN_ERR_INVALID_TABLE);
    EXPECT_EQ(VlnSetPrimaryTable(t), VLN_ERR_INVALID_TABLE);
    EXPECT_EQ(VlnTableGetFieldSpec(t, 1, &desc), VLN_ERR_INVALID_TABLE);
    EXPECT_EQ(VlnTableGetNumFields(t), VLN_ERR_INVALID_TABLE);
  }
  // Handles are taken from the low 8 bits.
  EXPECT_EQ(VlnRltnGetName(0x101, buf, 63, 1), 0);
  EXPECT_EQ(VlnTableGetRltnHdl(0x201), 1);
  // A table handle whose relation was closed under it can no longer be
  // used, only given back.
  EXPECT_EQ(VlnRltnClose(1), 0);
  EXPECT_EQ(VlnTableGetRltnHdl(1), VLN_ERR_INVALID_TABLE);
  EXPECT_EQ(VlnTableGetFieldSpec(1, 1, &desc), VLN_ERR_INVALID_TABLE);
  EXPECT_EQ(VlnTableDelete(1), 0);
  EXPECT_EQ(VlnTableDelete(1), VLN_ERR_INVALID_TABLE);
  // The error recorded before all the refusals is still the one read here.
  EXPECT_EQ(takeLastError().first, -37);
  ASSERT_EQ(open(dir.file("t.dat")), 1);
  EXPECT_EQ(VlnTableCreate(1), 1);  // the slot is free again
}

TEST_F(FrameTest, CloseAllEndsEveryHandleAndTheCommonDriver) {
  ASSERT_EQ(open(table("t1.dat")), 1);
  ASSERT_EQ(open(table("t2.dat")), 2);
  ASSERT_EQ(VlnTableCreate(2), 1);
  EXPECT_EQ(vln::engine().commonDriver, "");
  // Besides freeing every relation and table slot, closing all sets the common driver to "*" and
  // clears the primary relation and the default table.
  EXPECT_EQ(VlnRltnCloseAll(), 0);
  EXPECT_EQ(VlnGetNumRelations(), 0);
  EXPECT_EQ(VlnTableGetRltnHdl(1), VLN_ERR_INVALID_TABLE);
  EXPECT_EQ(vln::engine().commonDriver, "*");
  EXPECT_EQ(vln::engine().primaryRelation, 0);
  EXPECT_EQ(vln::engine().defaultTable, 0);
  // Every slot is free again.
  EXPECT_EQ(open(dir.file("t2.dat")), 1);
  EXPECT_EQ(VlnTableCreate(1), 1);
}

}  // namespace
