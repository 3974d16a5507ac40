// Injected operating-system failures: each operation on a table is run again
// and again with its Nth system call failing (an I/O error, a short write, a
// full disk) for N = 1, 2, ... until it runs through.  After every failure
// the table must reopen, pass the consistency check and hold either its old
// or its new content; an operation that reports success must have stored its
// new content.  The short run takes every few N; VLN_LONG_TESTS=1 takes all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "check/consistency.h"
#include "table/engine.h"
#include "platform/fault.h"
#include "reliability/reliability.h"
#include "storage/relation.h"
#include "support/tempdir.h"
#include "support/vlntest.h"
#include "vlneng51.h"

using namespace vln::test;
using vln::test::rel::longRun;
namespace fs = std::filesystem;
namespace fault = vln::os::fault;

namespace {

const std::vector<Col> kColumns = {
    {"Name", VLN_FT_STRING, 20}, {"Num", VLN_FT_INTEGER},           {"Notes", VLN_FT_MEMO},
    {"Pic", VLN_FT_BLOB},        {"Id", VLN_FT_AUTOINC, 1, 0, "Name"},
    {"Twice", VLN_FT_INTEGER, 0, VLN_FF_EXPRESSION, "", "Num * 2"},  // a calculated column
};

std::string textOf(int n, size_t length) {
  std::string s;
  while (s.size() < length) s += "t" + std::to_string(n) + "-";
  s.resize(length);
  return s;
}

int16_t putMemo(int8_t t, const std::string& text) {
  int16_t r = VlnTableInitPutMemo(t, "Notes");
  if (r != 0) return r;
  if (VlnTablePutMemoBlock(text.data(), static_cast<uint16_t>(text.size())) < 0) r = -1;
  int16_t done = VlnTableDonePutMemo(t, "Notes");
  return r != 0 ? r : done;
}

int16_t putBlob(int8_t t, const std::string& data) {
  int16_t r = VlnTableInitPutBlob(t, "Pic", static_cast<int32_t>(data.size()));
  if (r != 0) return r;
  if (VlnTablePutBlobBlock(data.data(), static_cast<uint16_t>(data.size())) < 0) r = -1;
  int16_t done = VlnTableDonePutBlob(t, "Pic");
  return r != 0 ? r : done;
}

std::string readMemo(int8_t t) {
  std::string s;
  if (VlnTableInitGetMemo(t, "Notes") < 0) return "<memo unreadable>";
  char b[300];
  for (int32_t n; (n = VlnTableGetMemoBlock(b, sizeof b)) > 0;) s.append(b, static_cast<size_t>(n));
  VlnTableDoneGetMemo();
  return s;
}

std::string readBlob(int8_t t) {
  std::string s;
  int32_t total = VlnTableInitGetBlob(t, "Pic");
  if (total < 0) return "<blob unreadable>";
  char b[300];
  for (int32_t n; (n = VlnTableGetBlobBlock(b, sizeof b)) > 0;) s.append(b, static_cast<size_t>(n));
  VlnTableDoneGetBlob();
  return s;
}

// The content of the table as one text: index names and the records (in
// name order, since a deletion moves the last record).  Empty when the table
// does not open; *report receives the consistency check.
std::string content(const std::string& path, vln::check::Report* report) {
  int16_t rel = VlnRltnOpen(path.c_str(), "", 0, 0x00FF);
  if (rel <= 0) {
    report->findings.push_back({vln::check::Severity::kError, "table", "does not open: " + lastError()});
    return std::string();
  }
  *report = vln::check::checkOpen(*vln::engine().relations[static_cast<size_t>(rel)]);
  char names[512] = {};
  VlnRltnGetIndexNames(rel, names, 511);
  std::vector<std::string> rows;
  int8_t t = VlnTableCreate(rel);
  for (int16_t r = VlnTableFirst(t); r == 1; r = VlnTableMoveBy(t, 1))
    rows.push_back(get(t, "Name") + "|" + get(t, "Num") + "|" + get(t, "Twice") + "|" + get(t, "Id") + "|" +
                   readMemo(t) + "|" + readBlob(t));
  std::sort(rows.begin(), rows.end());
  std::string out = std::string("indexes ") + names + "\n";
  for (const std::string& row : rows) out += row + "\n";
  VlnRltnCloseAll();
  return out;
}

// An operation on the open table (handle t); false when it reported a failure.
using Operation = bool (*)(int16_t rel, int8_t t, const std::string& path);

bool appendOne(int16_t, int8_t t, const std::string&) {
  bool ok = VlnTableAppend(t) == 0 && VlnTableSetStr(t, "Name", "new") == 0 &&
            VlnTableSetStr(t, "Num", "77") == 0 && putMemo(t, textOf(77, 600)) == 0 &&
            putBlob(t, textOf(78, 1500)) == 0 && VlnTableAppendConfirm(t) == 0;
  if (!ok) VlnTableAppendCancel(t);
  return ok;
}

bool editOne(int16_t, int8_t t, const std::string&) {
  bool ok = VlnTableSetRecNo(t, 2) == 2 && VlnTableEdit(t) == 0 && VlnTableSetStr(t, "Name", "edited") == 0 &&
            VlnTableSetStr(t, "Num", "88") == 0 && putMemo(t, textOf(88, 300)) == 0 &&
            putBlob(t, textOf(89, 40)) == 0 && VlnTableEditConfirm(t) == 0;
  if (!ok) VlnTableEditCancel(t);
  return ok;
}

bool deleteOne(int16_t, int8_t t, const std::string&) {
  return VlnTableSetRecNo(t, 2) == 2 && VlnTableDeleteRecord(t) == 0;
}

bool emptyAll(int16_t, int8_t t, const std::string&) { return VlnTableEmpty(t) == 0; }

bool createIndex(int16_t rel, int8_t, const std::string&) {
  return VlnRltnCreateIndex(rel, "bynumname", "Num, Name", 0, nullptr) == 0;
}

bool createExpressionIndex(int16_t rel, int8_t, const std::string&) {
  return VlnRltnCreateIndex(rel, "bytwice", "(Str(Twice) + Name)", 0, nullptr) == 0;
}

bool rebuildIndexes(int16_t rel, int8_t, const std::string&) { return VlnRltnRefreshIndex(rel, nullptr, nullptr) == 0; }

bool memoOnly(int16_t, int8_t t, const std::string&) {
  bool ok = VlnTableSetRecNo(t, 1) == 1 && VlnTableEdit(t) == 0 && putMemo(t, textOf(5, 900)) == 0 &&
            VlnTableEditConfirm(t) == 0;
  if (!ok) VlnTableEditCancel(t);
  return ok;
}

bool blobOnly(int16_t, int8_t t, const std::string&) {
  bool ok = VlnTableSetRecNo(t, 3) == 3 && VlnTableEdit(t) == 0 && putBlob(t, textOf(6, 2500)) == 0 &&
            VlnTableEditConfirm(t) == 0;
  if (!ok) VlnTableEditCancel(t);
  return ok;
}

// Replaces the table by a new, empty one (the table is closed for this).
bool recreate(int16_t, int8_t, const std::string& path) { return createTable(path, kColumns) == 0; }

struct Case {
  const char* name;
  Operation op;
  bool closed;  // runs on the closed table
};

const Case kCases[] = {
    {"append", appendOne, false},      {"edit", editOne, false},
    {"delete", deleteOne, false},      {"empty", emptyAll, false},
    {"createindex", createIndex, false}, {"createexpr", createExpressionIndex, false},
    {"rebuild", rebuildIndexes, false},
    {"memo", memoOnly, false},         {"blob", blobOnly, false},
    {"create", recreate, true},
};

struct Fault {
  const char* name;
  fault::Kind kind;
  fault::Ops ops;
  bool sticky;
};

const Fault kFaults[] = {
    {"error", fault::Kind::kError, fault::Ops::kAll, false},
    {"shortwrite", fault::Kind::kShortWrite, fault::Ops::kWrites, false},
    {"diskfull", fault::Kind::kDiskFull, fault::Ops::kWrites, true},
};

class FaultSweep : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, createTable(original.file("t.dat"), kColumns)) << lastError();
    int16_t rel = VlnRltnOpen(original.file("t.dat").c_str(), "", 0, 0x00FF);
    ASSERT_GT(rel, 0) << lastError();
    ASSERT_EQ(0, VlnRltnCreateIndex(rel, "byname", "Name", 0, nullptr)) << lastError();
    ASSERT_EQ(0, VlnRltnCreateIndex(rel, "bynum", "Num", 1, nullptr)) << lastError();
    ASSERT_EQ(0, VlnRltnCreateIndex(rel, "byupper", "(Upper(Name))", 0, nullptr)) << lastError();
    int8_t t = VlnTableCreate(rel);
    for (int i = 1; i <= 5; ++i) {
      ASSERT_EQ(0, VlnTableAppend(t));
      VlnTableSetStr(t, "Name", ("r" + std::to_string(i)).c_str());
      VlnTableSetStr(t, "Num", std::to_string(i).c_str());
      ASSERT_EQ(0, putMemo(t, textOf(i, static_cast<size_t>(i) * 200)));
      ASSERT_EQ(0, putBlob(t, textOf(i, static_cast<size_t>(i) * 700)));
      ASSERT_EQ(0, VlnTableAppendConfirm(t)) << lastError();
    }
    VlnRltnCloseAll();
  }
  void TearDown() override {
    fault::disarm();
    VlnRltnCloseAll();
  }

  std::string path() const { return work.file("t.dat"); }
  void restore() {
    for (const auto& e : fs::directory_iterator(work.path())) fs::remove_all(e.path());
    for (const auto& e : fs::directory_iterator(original.path())) fs::copy(e.path(), work.path());
  }
  // Runs the operation on a fresh copy with the fault armed (nth 0: none);
  // true when the operation reported success.
  bool runOnce(const Case& c, const Fault& f, uint64_t nth, bool* fired) {
    restore();
    int16_t rel = 0;
    int8_t t = 0;
    if (!c.closed) {
      rel = VlnRltnOpen(path().c_str(), "", 0, 0x00FF);
      if (rel <= 0) {
        ADD_FAILURE() << "copy does not open: " << lastError();
        return false;
      }
      t = VlnTableCreate(rel);
    }
    fault::arm(nth, f.kind, f.ops, f.sticky);
    bool ok = c.op(rel, t, path());
    *fired = fault::fired();
    fault::disarm();
    VlnRltnCloseAll();
    return ok;
  }

  EngineReset reset;
  TempDir original, work;
};

TEST_P(FaultSweep, OldOrNewContentAfterEveryFailure) {
  const Case& c = GetParam();
  vln::check::Report report;
  restore();
  const std::string before = content(path(), &report);
  ASSERT_TRUE(report.clean()) << report.text();
  bool fired = false;
  ASSERT_TRUE(runOnce(c, kFaults[0], 0, &fired)) << lastError();
  const std::string after = content(path(), &report);
  ASSERT_TRUE(report.clean()) << report.text();

  const uint64_t stride = longRun() ? 1 : 3;
  long faults = 0, refused = 0;
  for (size_t k = 0; k < std::size(kFaults); ++k) {
    const Fault& f = kFaults[k];
    // The short run starts each kind at another N, so that together the
    // kinds still meet every call.
    for (uint64_t n = 1 + (longRun() ? 0 : k); n < 5000; n += stride) {
      bool ok = runOnce(c, f, n, &fired);
      if (!fired) break;
      ++faults;
      if (!ok) ++refused;
      std::string now = content(path(), &report);
      SCOPED_TRACE(std::string(c.name) + " " + f.name + " at call " + std::to_string(n));
      EXPECT_TRUE(report.clean()) << report.text();
      if (ok)
        EXPECT_EQ(after, now) << "reported success without the new content";
      else
        EXPECT_TRUE(now == before || now == after) << "neither old nor new content:\n" << now;
      if (::testing::Test::HasFailure()) break;
    }
  }
  std::printf("[ sweep ] %s: %ld injected faults, %ld refused\n", c.name, faults, refused);
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultSweep, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
