// How a failure inside the engine reaches the caller: a thrown failure
// carries its error to the export guard, which records it as the last error
// and returns its result code; exports without a result report through the
// last error; a table whose relation table cannot be opened is closed again
// with the relation tables opened for it.
#include <gtest/gtest.h>

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include "common/errors.h"
#include "interface/guard.h"
#include "support/tempdir.h"
#include "support/vlntest.h"
#include "vlneng51.h"

using namespace vln::test;

namespace {

struct Thrown {
  const char* what;
  void (*raise)();
  int16_t result;
  int16_t lastCode;
  const char* lastMessage;
};

const Thrown kThrown[] = {
    {"failure with its error", [] { vln::fail(VLN_ERR_WRITE_RECORD, vln::errWriteFile, "x"); }, VLN_ERR_WRITE_RECORD,
     -3, "Error while writing to file"},
    {"failure with an argument", [] { vln::fail(VLN_ERR_OPEN_TABLE, 131, "a.dat"); }, VLN_ERR_OPEN_TABLE, -131,
     "Cannot open file a.dat"},
    {"allocation failure", [] { throw std::bad_alloc(); }, VLN_ERR_OUT_OF_MEMORY, -99, "Not enough memory"},
    {"any other exception", [] { throw std::runtime_error("boom"); }, VLN_ERR_INTERNAL, -123,
     "Exception in VLN Engine"},
};

TEST(Guard, AThrownFailureBecomesTheResultAndTheLastError) {
  for (const Thrown& t : kThrown) {
    vln::clearLastError();
    EXPECT_EQ(t.result, vln::guarded<int16_t>([&]() -> int16_t {
                t.raise();
                return 0;
              }))
        << t.what;
    EXPECT_EQ(t.lastCode, vln::lastErrorCode()) << t.what;
    EXPECT_EQ(t.lastMessage, vln::lastErrorMessage()) << t.what;
    // Without a result, the last error is the report.
    vln::clearLastError();
    vln::guarded<void>([&] { t.raise(); });
    EXPECT_EQ(t.lastCode, vln::lastErrorCode()) << t.what;
  }
}

TEST(Guard, AFailureWhoseCauseWasRecordedKeepsThatCause) {
  vln::recordError(vln::errLocking, "t.dat");
  EXPECT_EQ(VLN_ERR_RECORD_LOCKED, vln::guarded<int16_t>([]() -> int16_t { vln::fail(VLN_ERR_RECORD_LOCKED); }));
  EXPECT_EQ(-vln::errLocking, vln::lastErrorCode());
}

std::string takeMessage() {
  char text[256];
  VlnGetLastError(text, 255);
  return text;
}

TEST(Guard, ExportsReportTheirFailuresWithTheirCause) {
  EngineReset reset;
  EXPECT_EQ(VLN_ERR_IMPORT, VlnRltnImportFromOdbc("dsn", "", "", "t", "t.dat", 0, nullptr, nullptr, 0));
  EXPECT_EQ("Cannot inititialize ODBC", takeMessage());

  TempDir dir;
  ASSERT_EQ(0, createTable(dir.file("t.dat"), {{"Name", VLN_FT_STRING, 10}, {"Id", VLN_FT_AUTOINC, 1, 0, "Name"}}))
      << lastError();
  int16_t r = VlnRltnOpen(dir.file("t.dat").c_str(), "", 0, 0);
  ASSERT_GT(r, 0) << lastError();
  int8_t t = VlnTableCreate(r);
  char text[64];
  EXPECT_EQ(VLN_ERR_UNKNOWN_COLUMN, VlnTableGetLinkInfo(t, "Nowhere", text, 63));
  EXPECT_EQ("Not a data field", takeMessage());
  EXPECT_STREQ("", text);
}

TEST(Guard, ATableWhoseRelationTableIsMissingDoesNotOpen) {
  EngineReset reset;
  TempDir dir;
  ASSERT_EQ(0, createTable(dir.file("people.dat"), {{"Name", VLN_FT_STRING, 10}, {"Id", VLN_FT_AUTOINC, 1, 0, "Name"}}))
      << lastError();
  ASSERT_EQ(0, createTable(dir.file("books.dat"), {{"Title", VLN_FT_STRING, 10},
                                                    {"Id", VLN_FT_AUTOINC, 1, 0, "Title"},
                                                    {"Friends", VLN_FT_RELATION, 0, 0, "people"},
                                                    {"Authors", VLN_FT_RELATION, 0, 0, "people"}}))
      << lastError();
  // The first relation table opens, the second is gone: neither stays open,
  // nor does the table.
  ASSERT_EQ(0, std::remove(dir.file("AUTHORS.REL").c_str()));
  EXPECT_EQ(VLN_ERR_REL_TABLE_NOT_FOUND, VlnRltnOpen(dir.file("books.dat").c_str(), "", 0, 0));
  EXPECT_EQ("File not found or access denied", takeMessage());
  EXPECT_EQ(0, VlnGetNumRelations());
  EXPECT_EQ(0, VlnGetRltnHdl("FRIENDS.REL"));
}

}  // namespace
