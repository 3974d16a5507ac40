// Imports and batch moves under injected failures and ended processes.
//
// Each writing transfer is run again and again with its Nth system call
// failing (an I/O error, a short write, a disk that stays full) for N = 1, 2,
// ... until it runs through, and, in a child process, with the process ending
// before its Nth call.  Afterwards the table must reopen, pass the
// consistency check and hold either its old content or the transfer's whole
// result: a transfer that reports success stored everything it reports, one
// that fails (or ended) left nothing, and a failure message that counts
// imported records counts none.  The short run takes every few N;
// VLN_LONG_TESTS=1 takes all.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "check/consistency.h"
#include "exchange/exchange_support.h"
#include "table/engine.h"
#include "platform/fault.h"
#include "storage/netware.h"
#include "reliability/reliability.h"
#include "support/tempdir.h"
#include "support/vlntest.h"
#include "vlneng51.h"

using namespace vln::test;
using namespace vln::test::xchg;
using vln::test::rel::longRun;
namespace fs = std::filesystem;
namespace fault = vln::os::fault;

namespace {

const std::vector<Col> kColumns = {
    {"Name", VLN_FT_STRING, 20}, {"Num", VLN_FT_INTEGER}, {"Notes", VLN_FT_MEMO},
    {"Pic", VLN_FT_BLOB},        {"Id", VLN_FT_AUTOINC, 1, 0, "Name"},
};

std::string textOf(int n, size_t length) {
  std::string s;
  while (s.size() < length) s += "t" + std::to_string(n) + "-";
  s.resize(length);
  return s;
}

// The blob's size and a digest of its bytes.
std::string blobDigest(int8_t t) {
  const std::string s = readBlob(t, "Pic");
  uint32_t h = 2166136261u;
  for (char c : s) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  return std::to_string(s.size()) + "/" + std::to_string(h);
}

// The table's records in name order; empty when it does not open.
std::string content(const std::string& path, vln::check::Report* report) {
  int16_t rel = VlnRltnOpen(path.c_str(), "", 0, 0x00FF);
  if (rel <= 0) {
    report->findings.push_back({vln::check::Severity::kError, "table", "does not open: " + lastError()});
    return std::string();
  }
  *report = vln::check::checkOpen(*vln::engine().relations[static_cast<size_t>(rel)]);
  std::vector<std::string> rows;
  int8_t t = VlnTableCreate(rel);
  for (int16_t r = VlnTableFirst(t); r == 1; r = VlnTableMoveBy(t, 1))
    rows.push_back(get(t, "Name") + "|" + get(t, "Num") + "|" + readMemo(t, "Notes") + "|" + blobDigest(t));
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (const std::string& row : rows) out += row + "\n";
  VlnRltnCloseAll();
  return out;
}

// A transfer on the open table (handle t) in directory dir; its result.
using Transfer = int32_t (*)(int8_t t, const std::string& dir);

int32_t importText(int8_t t, const std::string& dir, uint8_t mode) {
  int32_t errors = 0;
  if (mode != VLN_IMPORT_APPEND && mode != VLN_IMPORT_COPY) VlnTableSetAccess(t, "bynum", 0);
  // Appends take the rows with new names only (names are unique).
  const std::string file = dir + (mode == VLN_IMPORT_APPEND ? "/new.txt" : "/in.txt");
  return VlnTableImportFromSdf(t, file.c_str(), mode, '"', ';', 0, 0, nullptr, "", 0, nullptr, &errors);
}

struct Case {
  const char* name;
  Transfer run;
};

const Case kCases[] = {
    {"import_append", [](int8_t t, const std::string& d) { return importText(t, d, VLN_IMPORT_APPEND); }},
    {"import_update", [](int8_t t, const std::string& d) { return importText(t, d, VLN_IMPORT_UPDATE); }},
    {"import_copy", [](int8_t t, const std::string& d) { return importText(t, d, VLN_IMPORT_COPY); }},
    {"import_delete", [](int8_t t, const std::string& d) { return importText(t, d, VLN_IMPORT_DELETE); }},
    {"import_dbase",
     [](int8_t t, const std::string& d) {
       int32_t errors = 0;
       return VlnTableImportFromDBase(t, (d + "/src.dbf").c_str(), VLN_IMPORT_APPEND, 0, nullptr, "", 0, nullptr,
                                      &errors);
     }},
    {"batch_move",
     [](int8_t t, const std::string& d) {
       int8_t src = VlnTableCreate(VlnRltnOpen((d + "/src.dat").c_str(), "", 0, 0));
       if (src <= 0) return int32_t{-1};
       const int16_t map[] = {1, 2, 3, 4, 0};
       return VlnTableBatchMove(t, src, "", map, 1, 0, nullptr);
     }},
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

class ExchangeSweep : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    // Short waits: retries after injected lock failures, and sessions of
    // ended processes found dead, take milliseconds.
    vln::net::Timing& fast = vln::net::timing();
    fast.waitSleepMin = 2;
    fast.waitSleepMax = 10;
    fast.noticeSleep = 10;
    fast.headerSleepMin = 1;
    fast.headerSleepMax = 5;
    const std::string path = original.file("t.dat");
    ASSERT_EQ(0, createTable(path, kColumns)) << lastError();
    int16_t rel = VlnRltnOpen(path.c_str(), "", 0, 0x00FF);
    ASSERT_GT(rel, 0) << lastError();
    ASSERT_EQ(0, VlnRltnCreateIndex(rel, "byname", "Name", 1, nullptr)) << lastError();
    ASSERT_EQ(0, VlnRltnCreateIndex(rel, "bynum", "Num", 0, nullptr)) << lastError();
    fill(VlnTableCreate(rel), 1, 5);
    VlnRltnCloseAll();
    // The sources: a text file (names new and old), an engine table with
    // memos and blobs, and a dBase file exported from it.
    std::ofstream(original.file("in.txt"), std::ios::binary)
        << "n6;6;" << textOf(6, 700) << "\r\nr2;2;changed\r\nn7;7;\"two\r\nlines\"\r\nr4;4;\r\n";
    std::ofstream(original.file("new.txt"), std::ios::binary)
        << "n6;6;" << textOf(6, 700) << "\r\nn7;7;\"two\r\nlines\"\r\nn8;8;\r\n";
    ASSERT_EQ(0, createTable(original.file("src.dat"), kColumns)) << lastError();
    int8_t src = VlnTableCreate(VlnRltnOpen(original.file("src.dat").c_str(), "", 0, 0x00FF));
    fill(src, 11, 3);
    ASSERT_EQ(3, VlnTableExportToDBase(src, original.file("src.dbf").c_str(), 0, "", nullptr)) << lastError();
    VlnRltnCloseAll();
  }
  void fill(int8_t t, int from, int count) {
    for (int i = from; i < from + count; ++i) {
      ASSERT_EQ(0, VlnTableAppend(t));
      ASSERT_EQ(0, VlnTableSetStr(t, "Name", ("r" + std::to_string(i)).c_str()));
      ASSERT_EQ(0, VlnTableSetStr(t, "Num", std::to_string(i).c_str()));
      ASSERT_EQ(0, putMemo(t, "Notes", textOf(i, static_cast<size_t>(i) * 150)));
      ASSERT_EQ(0, putBlob(t, "Pic", textOf(i, static_cast<size_t>(i) * 600)));
      ASSERT_EQ(0, VlnTableAppendConfirm(t)) << lastError();
    }
  }
  void TearDown() override {
    fault::disarm();
    VlnRltnCloseAll();
    vln::net::timing() = savedTiming;
  }
  std::string path() const { return work.file("t.dat"); }
  void restore() {
    for (const auto& e : fs::directory_iterator(work.path())) fs::remove_all(e.path());
    for (const auto& e : fs::directory_iterator(original.path())) fs::copy(e.path(), work.path());
  }
  // Runs the transfer on a fresh copy with the fault armed (nth 0: none).
  int32_t runOnce(const Case& c, const Fault& f, uint64_t nth, bool* fired, std::string* message) {
    restore();
    int16_t rel = VlnRltnOpen(path().c_str(), "", 0, 0x00FF);
    if (rel <= 0) {
      ADD_FAILURE() << "copy does not open: " << lastError();
      return -1;
    }
    int8_t t = VlnTableCreate(rel);
    fault::arm(nth, f.kind, f.ops, f.sticky);
    int32_t result = c.run(t, work.path());
    *fired = fault::fired();
    fault::disarm();
    *message = lastError();
    VlnRltnCloseAll();
    return result;
  }

  EngineReset reset;
  TempDir original, work;
  const vln::net::Timing savedTiming = vln::net::timing();
};

// A failure message that counts imported records must count none: the
// table keeps nothing of a failed import.
void expectNothingCounted(const std::string& message) {
  const size_t at = message.find("Erfolgreich importiert: ");
  if (at != std::string::npos) {
    EXPECT_EQ('0', message[at + 24]) << message;
  }
}

TEST_P(ExchangeSweep, AllOrNothingAfterEveryFailure) {
  const Case& c = GetParam();
  vln::check::Report report;
  restore();
  const std::string before = content(path(), &report);
  ASSERT_TRUE(report.clean()) << report.text();
  bool fired = false;
  std::string message;
  const int32_t expected = runOnce(c, kFaults[0], 0, &fired, &message);
  ASSERT_GT(expected, 0) << message;
  const std::string after = content(path(), &report);
  ASSERT_TRUE(report.clean()) << report.text();
  ASSERT_NE(before, after);

  const uint64_t stride = longRun() ? 1 : 4;
  long faults = 0, refused = 0;
  for (size_t k = 0; k < std::size(kFaults); ++k) {
    const Fault& f = kFaults[k];
    for (uint64_t n = 1 + (longRun() ? 0 : k); n < 20000; n += stride) {
      const int32_t result = runOnce(c, f, n, &fired, &message);
      if (!fired) break;
      ++faults;
      std::string now = content(path(), &report);
      SCOPED_TRACE(std::string(c.name) + " " + f.name + " at call " + std::to_string(n));
      EXPECT_TRUE(report.clean()) << report.text();
      if (result >= 0) {
        EXPECT_EQ(expected, result);
        EXPECT_EQ(after, now) << "reported success without the whole result";
      } else {
        ++refused;
        EXPECT_EQ(before, now) << "a failed transfer left part of its work: " << message;
        expectNothingCounted(message);
      }
      if (::testing::Test::HasFailure()) break;
    }
  }
  std::printf("[ sweep ] %s: %ld injected faults, %ld refused\n", c.name, faults, refused);
  // The sweep met the transfer's calls: faults fired and some failed it.
  EXPECT_GT(faults, 20);
  EXPECT_GT(refused, 10);
}

// The process ends before each of the transfer's operating-system calls in
// turn; the next open finds the old content or the whole result.
TEST_P(ExchangeSweep, AllOrNothingWhenTheProcessEnds) {
  const Case& c = GetParam();
  vln::check::Report report;
  restore();
  const std::string before = content(path(), &report);
  bool fired = false;
  std::string message;
  ASSERT_GT(runOnce(c, kFaults[0], 0, &fired, &message), 0) << message;
  const std::string after = content(path(), &report);
  const long stride = longRun() ? 1 : 7;
  long ends = 0;
  bool completed = false;
  for (long n = 1; !completed && n < 20000; n += stride) {
    restore();
    fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int16_t rel = VlnRltnOpen(path().c_str(), "", 0, 0x00FF);
      int8_t t = rel > 0 ? VlnTableCreate(rel) : -1;
      fault::arm(static_cast<uint64_t>(n), fault::Kind::kExit);
      const int32_t result = t > 0 ? c.run(t, work.path()) : -1;
      fault::disarm();
      VlnRltnCloseAll();
      ::_exit(result > 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    completed = WEXITSTATUS(status) == 0;
    ASSERT_TRUE(completed || WEXITSTATUS(status) == 137) << "the transfer failed on its own at call " << n;
    if (!completed) ++ends;
    const std::string now = content(path(), &report);
    SCOPED_TRACE(std::string(c.name) + " ended before call " + std::to_string(n));
    EXPECT_TRUE(report.clean()) << report.text();
    if (completed) {
      EXPECT_EQ(after, now);
    } else {
      EXPECT_TRUE(now == before || now == after) << now;
    }
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(ends, 10);
  std::printf("[ crash ] %s: ended at %ld calls\n", c.name, ends);
}

// On a disk that refuses every write, a lock release that could not be
// written leaves the lock file showing a lock nobody holds; a transfer that
// then waits for the write lock must fail, not wait for ever.
TEST_F(ExchangeSweep, WaitOnAFullDiskFails) {
  restore();
  vln::check::Report report;
  const std::string before = content(path(), &report);
  int16_t rel = VlnRltnOpen(path().c_str(), "", 0, 0x00FF);
  ASSERT_GT(rel, 0) << lastError();
  int8_t t = VlnTableCreate(rel);
  fault::arm(2, fault::Kind::kDiskFull, fault::Ops::kWrites, true);
  int32_t errors = 0;
  VlnTableSetAccess(t, "bynum", 0);
  const int32_t result = VlnTableImportFromSdf(t, work.file("in.txt").c_str(), VLN_IMPORT_UPDATE, '"', ';', 0, 0,
                                               nullptr, "", 0, nullptr, &errors);
  EXPECT_TRUE(fault::fired());
  fault::disarm();
  EXPECT_EQ(-205, result);
  EXPECT_EQ(-110, VlnGetLastError(nullptr, 0));
  VlnRltnCloseAll();
  EXPECT_EQ(before, content(path(), &report));
  EXPECT_TRUE(report.clean()) << report.text();
}

INSTANTIATE_TEST_SUITE_P(Transfers, ExchangeSweep, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
