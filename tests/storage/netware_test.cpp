// Tables shared between processes: real helper processes (vln_driver) open
// one table and are driven step by step over pipes, including a writer
// killed in the middle of a protected operation.  Also the lock file's bytes,
// damaged lock files, the directory lists and the monitor.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "storage/lowfiles.h"
#include "storage/netware.h"
#include "support/driver.h"
#include "support/tempdir.h"
#include "support/vlntest.h"
#include "vlneng51.h"

using namespace vln::test;
namespace fs = std::filesystem;

namespace {

// Waits of a few milliseconds, a clean-up after 10 refusals and a time to
// live of `ttlFactor` x sessions ageing steps.
std::vector<std::string> fastTiming(int ttlFactor = 10) {
  return {"--timing", "5", "20", "20", "10", std::to_string(ttlFactor), "20", "1", "5"};
}

const std::vector<Col> kColumns = {{"Name", VLN_FT_STRING, 20}, {"Num", VLN_FT_INTEGER}};

std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

int32_t i32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24));
}

class SharedTable : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("shared.dat");
    ASSERT_EQ(0, createTable(path, kColumns)) << lastError();
  }
  std::string file(const std::string& ext) const { return dir.file("shared" + ext); }
  // Fills the table with records Name = r1 .. rn, Num = 1 .. n.
  void fill(int n) {
    int16_t rel = VlnRltnOpen(path.c_str(), "", 0, 0x01FF);
    ASSERT_GT(rel, 0) << lastError();
    int8_t t = VlnTableCreate(rel);
    for (int i = 1; i <= n; ++i) {
      ASSERT_EQ(0, VlnTableAppend(t));
      VlnTableSetStr(t, "Name", ("r" + std::to_string(i)).c_str());
      VlnTableSetStr(t, "Num", std::to_string(i).c_str());
      ASSERT_EQ(0, VlnTableAppendConfirm(t)) << lastError();
    }
    VlnRltnCloseAll();
  }
  std::string names(int n) const {
    std::string s;
    for (int i = 1; i <= n; ++i) s += (i > 1 ? "," : "") + std::string("r") + std::to_string(i);
    return s;
  }
  std::string openCommand(const char* access = "00FF") const { return "open " + path + " " + access; }
  // A time to live of 5 x sessions ageing steps, with a notice after 50 ms.
  static std::vector<std::string> shortLives() { return {"--timing", "5", "20", "50", "10", "5", "20", "1", "5"}; }
  // The writer holds the write lock and does `work` while the reader waits
  // for the table, ageing the writer all along; the writer must never be
  // declared dead on the way.
  void workWhileAReaderWaits(Driver& writer, Driver& reader, const std::string& work) {
    ASSERT_EQ(0, writer.result("lock 2 1"));
    writer.call("error");
    reader.send("lock 1 1");
    ASSERT_EQ(0, writer.result(work));
    EXPECT_EQ(0, writer.result("unlock 2"));
    EXPECT_EQ("0: ", writer.text("error")) << "never declared dead (error 108, Timeout) on the way";
    EXPECT_EQ(0, reader.receive().result);
  }

  EngineReset reset;
  TempDir dir;
  std::string path;
};

// ---- many writers -----------------------------------------------------------------

// One or two processes append at once; every record arrives exactly once and
// every process sees the final count.  VLN_LONG_TESTS=1 appends the full
// 10,000 records per process with the product's own waiting times and prints
// the throughput.
class Appending : public ::testing::TestWithParam<int> {
 protected:
  TempDir dir;
};

TEST_P(Appending, EveryRecordArrivesOnce) {
  const int processes = GetParam();
  const char* longTests = std::getenv("VLN_LONG_TESTS");
  const bool full = longTests && std::string(longTests) == "1";
  const int n = full ? 10000 : 500;
  const std::string path = dir.file("shared.dat");
  ASSERT_EQ(0, createTable(path, kColumns)) << lastError();
  std::vector<std::unique_ptr<Driver>> drivers;
  for (int p = 0; p < processes; ++p) {
    drivers.push_back(std::make_unique<Driver>(full ? std::vector<std::string>{} : fastTiming(200)));
    ASSERT_GT(drivers.back()->result("open " + path), 0);
  }
  for (int p = 0; p < processes; ++p) drivers[p]->send("append " + std::to_string(n) + " " + char('A' + p));
  long slowest = 1;
  for (auto& d : drivers) {
    Reply r = d->receive();
    EXPECT_EQ(0, r.result) << r.text;
    slowest = std::max(slowest, std::atol(r.text.c_str()));
  }
  if (full)
    std::printf("[ throughput ] %d process(es): %d records in %ld ms = %.0f records per second\n", processes,
                processes * n, slowest, processes * n * 1000.0 / static_cast<double>(slowest));
  for (auto& d : drivers) EXPECT_EQ(processes * n, d->result("count"));

  std::multiset<std::string> seen;
  std::stringstream s(drivers[0]->text("dump Name"));
  for (std::string name; std::getline(s, name, ',');) seen.insert(name);
  ASSERT_EQ(static_cast<size_t>(processes * n), seen.size());
  for (int p = 0; p < processes; ++p)
    for (int i = 1; i <= n; ++i) EXPECT_EQ(1u, seen.count(std::string(1, char('A' + p)) + std::to_string(i))) << i;
}

INSTANTIATE_TEST_SUITE_P(Processes, Appending, ::testing::Values(1, 2));

// A process that died holding the record id lock (the auto-number counter's
// guard) would keep every other append waiting for ever: its slot is aged
// like a lock holder's until it is declared dead.
TEST_F(SharedTable, ADeadHolderOfTheRecordIdLockIsAged) {
  Driver a(fastTiming()), b(fastTiming());
  ASSERT_GT(a.result(openCommand()), 0);
  ASSERT_GT(b.result(openCommand()), 0);
  ASSERT_EQ(0, a.result("special 1"));
  std::vector<uint8_t> lock = readAll(file(".net"));
  EXPECT_EQ(1, lock[13]) << "the header shows the record id lock";
  EXPECT_EQ(1, lock[15 + 18]) << "the holder's slot shows it";
  a.killHard();
  EXPECT_EQ(0, b.result("special 1"));
  EXPECT_EQ(0, b.result("unspecial 1"));
  lock = readAll(file(".net"));
  EXPECT_EQ(0, lock[13]);
  EXPECT_EQ(0, lock[15 + 17]) << "the dead session's slot is no longer active";
}

// A live process keeps the record id lock however long it holds it: its
// heartbeat keeps its slot from being aged by those waiting for the lock.
TEST_F(SharedTable, ALiveHolderOfTheRecordIdLockKeepsIt) {
  Driver a(fastTiming(30)), b(fastTiming(30));
  ASSERT_GT(a.result(openCommand()), 0);
  ASSERT_GT(b.result(openCommand()), 0);
  ASSERT_EQ(0, a.result("special 1"));
  b.send("special 1");  // waits, ageing the holder's slot while it does
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < end) {
    a.result("mods");  // a heartbeat
    ASSERT_FALSE(Driver::waitFor(b.outFd(), 5)) << "the waiting process took the lock of a live holder";
  }
  ASSERT_EQ(0, a.result("unspecial 1"));
  EXPECT_EQ(0, b.receive().result);
  EXPECT_EQ(0, b.result("unspecial 1"));
}

// ---- record locks -------------------------------------------------------------------

TEST_F(SharedTable, AnEditedRecordBelongsToItsEditor) {
  fill(3);
  Driver a(fastTiming()), b(fastTiming());
  ASSERT_GT(a.result(openCommand()), 0);
  ASSERT_GT(b.result(openCommand()), 0);
  ASSERT_EQ(1, a.result("goto 1"));
  ASSERT_EQ(0, a.result("edit"));
  ASSERT_EQ(1, b.result("goto 1"));
  Reply refused = b.call("edit");
  EXPECT_EQ(VLN_ERR_RECORD_LOCKED, refused.result);
  EXPECT_EQ("-105: Record is being edited by another user", refused.text);
  EXPECT_EQ(VLN_ERR_RECORD_LOCKED, b.result("delete")) << "nor can it be deleted";
  // Another record can be edited at the same time.
  ASSERT_EQ(2, b.result("goto 2"));
  ASSERT_EQ(0, b.result("edit"));
  ASSERT_EQ(0, b.result("set Name second"));
  EXPECT_EQ(0, b.result("confirm"));
  ASSERT_EQ(0, a.result("set Name first"));
  EXPECT_EQ(0, a.result("confirm"));
  // Released with the confirm: the other process edits it now, starting
  // from what the first one stored.
  ASSERT_EQ(1, b.result("goto 1"));
  ASSERT_EQ(0, b.result("edit"));
  EXPECT_EQ("first", b.text("get Name"));
  EXPECT_EQ(0, b.result("cancel"));
  EXPECT_EQ("first,second,r3", a.text("dump Name"));
}

// A process that deletes a record voids another process's lock on it: the
// edit of a record that is gone is refused, not written over the record that
// took its place.
TEST_F(SharedTable, AnEditOfARecordDeletedMeanwhileIsRefused) {
  fill(4);
  Driver a(fastTiming()), b(fastTiming());
  ASSERT_GT(a.result(openCommand()), 0);
  ASSERT_GT(b.result(openCommand()), 0);
  ASSERT_EQ(2, b.result("goto 2"));
  ASSERT_EQ(2, a.result("goto 2"));
  ASSERT_EQ(0, a.result("lock 2 1"));  // so that the delete comes first
  ASSERT_EQ(0, b.result("edit"));
  // The record lock of b makes the deletion refuse...
  EXPECT_EQ(VLN_ERR_RECORD_LOCKED, a.result("delete"));
  EXPECT_EQ(0, a.result("unlock 2"));
  EXPECT_EQ(0, b.result("cancel"));
  // ... and once b edits the last record, a deletion moves it along.
  ASSERT_EQ(4, b.result("goto 4"));
  ASSERT_EQ(0, b.result("edit"));
  ASSERT_EQ(0, b.result("set Name moved"));
  ASSERT_EQ(2, a.result("goto 2"));
  EXPECT_EQ(0, a.result("delete"));
  EXPECT_EQ(0, b.result("confirm")) << "the lock followed the record to position 2";
  EXPECT_EQ("r1,moved,r3", a.text("dump Name"));
}

// ---- deletions move other processes' positions -------------------------------------------

TEST_F(SharedTable, OtherProcessesFollowMovedRecords) {
  fill(10);
  Driver a(fastTiming()), onLast(fastTiming()), onDeleted(fastTiming());
  for (Driver* d : {&a, &onLast, &onDeleted}) ASSERT_GT(d->result(openCommand()), 0);
  ASSERT_EQ(1, onLast.result("last"));
  ASSERT_EQ(3, onDeleted.result("goto 3"));
  ASSERT_EQ(3, a.result("goto 3"));
  EXPECT_EQ(0, a.result("delete"));

  // The old last record now stands at the deleted position.
  EXPECT_EQ(1, onLast.result("refresh"));
  EXPECT_EQ(3, onLast.result("recno"));
  EXPECT_EQ("r10", onLast.text("get Name"));
  // A handle on the deleted record stands on the record that follows it.
  EXPECT_EQ(1, onDeleted.result("refresh"));
  EXPECT_EQ(3, onDeleted.result("recno"));
  EXPECT_EQ("r10", onDeleted.text("get Name"));
  EXPECT_EQ(9, onDeleted.result("count"));

  // Deleting the last record: a handle on it goes to the one before.
  ASSERT_EQ(1, onLast.result("last"));
  ASSERT_EQ(1, a.result("last"));
  EXPECT_GE(a.result("delete"), 0);
  EXPECT_EQ(1, onLast.result("refresh"));
  EXPECT_EQ(8, onLast.result("recno"));
  EXPECT_EQ("r8", onLast.text("get Name"));
}

TEST_F(SharedTable, ChangesOfOthersAreReportedOnce) {
  fill(2);
  Driver a(fastTiming()), b(fastTiming());
  ASSERT_GT(a.result(openCommand()), 0);
  ASSERT_GT(b.result(openCommand()), 0);
  ASSERT_EQ(1, b.result("first"));
  EXPECT_EQ(0, b.result("mods"));
  EXPECT_EQ(0, b.result("dirty"));
  ASSERT_EQ(0, a.result("append 1 x"));
  EXPECT_EQ(1, b.result("mods"));
  EXPECT_EQ(1, b.result("dirty"));
  EXPECT_EQ(0, b.result("mods")) << "nothing new since the last look";
  EXPECT_EQ(3, b.result("count"));
}

// ---- a writer that dies ---------------------------------------------------------------

// A writer killed in the middle of a protected multi-record operation (edits,
// a deletion and appends) holds the write lock for ever.  The others' waits
// age its session until it is declared dead, the journal it left is rolled
// back, and the table holds exactly what it held before.
TEST_F(SharedTable, AKilledWriterIsRolledBack) {
  fill(6);
  const std::vector<uint8_t> before = readAll(path);
  {
    Driver writer(fastTiming());
    ASSERT_GT(writer.result(openCommand()), 0);
    ASSERT_EQ(0, writer.result("protect start"));
    ASSERT_EQ(0, writer.result("setrec 1 Name changed1"));
    ASSERT_EQ(0, writer.result("setrec 6 Name changed6"));
    ASSERT_EQ(2, writer.result("goto 2"));
    ASSERT_EQ(0, writer.result("delete"));
    ASSERT_EQ(0, writer.result("append 2 new"));
    ASSERT_EQ(7, writer.result("count"));
    EXPECT_TRUE(fs::exists(file(".tra")));
    writer.killHard();
  }
  // Two processes come along; both wait, neither for ever.
  Driver b(fastTiming()), c(fastTiming());
  b.send(openCommand());
  c.send(openCommand());
  EXPECT_GT(b.receive().result, 0);
  EXPECT_GT(c.receive().result, 0);
  EXPECT_EQ(6, b.result("count"));
  EXPECT_EQ(6, c.result("count"));
  EXPECT_EQ(names(6), c.text("dump Name"));
  EXPECT_FALSE(fs::exists(file(".tra")));
  EXPECT_EQ(0, b.result("close"));
  EXPECT_EQ(0, c.result("close"));
  EXPECT_EQ(before, readAll(path)) << "byte for byte";
  EXPECT_FALSE(fs::exists(file(".net"))) << "the last session removes the lock file";
}

// A writer that dies while others already wait for it: their waits end.
TEST_F(SharedTable, WaitsForADeadWriterEnd) {
  fill(3);
  Driver writer(fastTiming()), reader(fastTiming());
  ASSERT_GT(writer.result(openCommand()), 0);
  ASSERT_GT(reader.result(openCommand()), 0);
  ASSERT_EQ(0, writer.result("protect start"));
  ASSERT_EQ(0, writer.result("setrec 2 Name lost"));
  writer.killHard();
  ASSERT_EQ(0, reader.result("lock 2 1"));
  EXPECT_EQ(0, reader.result("unlock 2"));
  EXPECT_EQ(names(3), reader.text("dump Name"));
  Reply m = reader.call("monitor");
  EXPECT_EQ(0, m.result);
  EXPECT_EQ(0u, m.text.find("1 0 0 ")) << m.text;
}

// A writer at work refreshes its time to live: however long its work takes,
// the waiting process does not declare it dead.
TEST_F(SharedTable, AWriterAtWorkStaysAlive) {
  Driver writer(shortLives()), reader(shortLives());
  ASSERT_GT(writer.result(openCommand()), 0);
  ASSERT_GT(reader.result(openCommand()), 0);
  ASSERT_NO_FATAL_FAILURE(workWhileAReaderWaits(writer, reader, "append 5000 w"));
  EXPECT_EQ(5000, reader.result("count"));
}

// The same for a writer building an index under its lock: the build shows
// that the process lives, though no record operation runs meanwhile.
TEST_F(SharedTable, AWriterBuildingAnIndexStaysAlive) {
  fill(200);
  Driver writer(shortLives()), reader(shortLives());
  ASSERT_GT(writer.result(openCommand()), 0);
  ASSERT_GT(reader.result(openCommand()), 0);
  ASSERT_EQ(0, writer.result("index byname 0 Name"));
  // About 100 reports of progress 30 ms apart: three seconds, several
  // times the writer's time to live.
  ASSERT_NO_FATAL_FAILURE(workWhileAReaderWaits(writer, reader, "refreshindex byname 30"));
  std::vector<std::string> sorted;
  for (int i = 1; i <= 200; ++i) sorted.push_back("r" + std::to_string(i));
  std::sort(sorted.begin(), sorted.end());
  std::string expected;
  for (const auto& n : sorted) expected += (expected.empty() ? "" : ",") + n;
  EXPECT_EQ(expected, reader.text("walk Name byname"));
}

// A journal that a failed session left behind is applied when the table is
// opened next: its saved records go back (a torn last entry was never
// applied and is skipped), the record count returns.  A journal whose
// entries do not fit the table is refused and kept.
TEST_F(SharedTable, JournalsLeftBehindAreAppliedAtOpen) {
  const size_t header = static_cast<size_t>(fs::file_size(path));
  fill(3);
  const std::vector<uint8_t> table = readAll(path);
  const size_t size = (table.size() - header) / 3;
  const std::vector<uint8_t> third(table.begin() + static_cast<long>(header + 2 * size), table.end());
  auto le32 = [](std::vector<uint8_t>& out, size_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto write = [&](const std::vector<uint8_t>& bytes) {
    std::ofstream(file(".tra"), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  std::vector<uint8_t> journal;
  le32(journal, 2);                   // the count when the operation began
  le32(journal, header);              // record 1 as it was: the bytes of r3
  journal.insert(journal.end(), third.begin(), third.end());
  le32(journal, header + size);       // a torn entry
  journal.push_back(0x41);
  write(journal);
  int16_t rel = VlnRltnOpen(path.c_str(), "", 0, 0x00FF);
  ASSERT_GT(rel, 0) << lastError();
  int8_t t = VlnTableCreate(rel);
  EXPECT_EQ(2, VlnTableRecordCount(t));
  ASSERT_EQ(1, VlnTableFirst(t));
  EXPECT_EQ("r3", get(t, "Name"));
  ASSERT_EQ(1, VlnTableMoveBy(t, 1));
  EXPECT_EQ("r2", get(t, "Name"));
  EXPECT_FALSE(fs::exists(file(".tra")));
  VlnRltnCloseAll();
  EXPECT_EQ(header + 2 * size, fs::file_size(path));

  std::vector<uint8_t> misaligned;
  le32(misaligned, 2);
  le32(misaligned, header + 1);
  misaligned.insert(misaligned.end(), third.begin(), third.end());
  write(misaligned);
  const std::vector<uint8_t> before = readAll(path);
  EXPECT_EQ(VLN_ERR_OPEN_TABLE, VlnRltnOpen(path.c_str(), "", 0, 0x00FF));
  EXPECT_EQ("-1: Cannot open table", lastError());
  EXPECT_EQ(before, readAll(path));
  EXPECT_EQ(misaligned, readAll(file(".tra")));
}

// ---- locks ---------------------------------------------------------------------------

TEST_F(SharedTable, TableLocksExcludeEachOther) {
  fill(1);
  Driver a(fastTiming(1000)), b(fastTiming(1000));
  ASSERT_GT(a.result(openCommand()), 0);
  ASSERT_GT(b.result(openCommand()), 0);
  // Readers share; a reader keeps writers out.
  EXPECT_EQ(0, a.result("lock 1 0"));
  EXPECT_EQ(0, b.result("lock 1 0"));
  EXPECT_EQ(0, b.result("unlock 1"));
  EXPECT_EQ(VLN_ERR_ALREADY_LOCKED, b.result("lock 2 0"));
  EXPECT_EQ(0, a.result("unlock 1"));
  // A writer keeps everybody out.
  EXPECT_EQ(0, a.result("lock 2 0"));
  EXPECT_EQ(VLN_ERR_ALREADY_LOCKED, b.result("lock 1 0"));
  EXPECT_EQ(VLN_ERR_ALREADY_LOCKED, b.result("lock 2 0"));
  // The monitor's own clean-up ages the writer by one step (2000 -> 1999).
  Reply m = b.call("monitor");
  EXPECT_EQ("2 0 255 " + std::to_string(a.userId) + "\tUndefined\tWriting 1999|" + std::to_string(b.userId) +
                "\tUndefined*\tActive",
            m.text);
  // Appends of the other process wait until the lock is released.
  b.send("append 1 late");
  EXPECT_EQ(0, a.result("sleep 50"));
  EXPECT_EQ(0, a.result("unlock 2"));
  EXPECT_EQ(0, b.receive().result);
  EXPECT_EQ(2, a.result("count"));
}

TEST_F(SharedTable, StopSendPublishesLongLives) {
  Driver a(fastTiming()), b(fastTiming());
  ASSERT_GT(a.result(openCommand()), 0);
  ASSERT_GT(b.result(openCommand()), 0);
  ASSERT_EQ(0, a.result("lock 2 1"));
  ASSERT_EQ(0, a.result("stopsend"));
  // 100 ageing steps per session, less the monitor's own step.
  EXPECT_EQ(0u, b.text("monitor").find("2 0 255 " + std::to_string(a.userId) + "\tUndefined\tWriting  199|"));
  ASSERT_EQ(0, a.result("contsend"));
  EXPECT_EQ(0, a.result("unlock 2"));
}

// A request that waits shows the lock-wait notice once it has waited a while.
// While it is shown, handles report no pending refresh.
std::vector<std::string> notices;
int8_t dirtyHandle = 0;
std::vector<int> dirtyDuringNotice;

TEST_F(SharedTable, WaitsShowTheLockWaitNotice) {
  Driver holder(fastTiming(1000));
  int16_t rel = VlnRltnOpen(path.c_str(), "", 0, 0x00FF);
  ASSERT_GT(rel, 0) << lastError();
  int8_t t = VlnTableCreate(rel);
  dirtyHandle = VlnTableCreate(rel);
  ASSERT_EQ(0, VlnTableAppend(t));
  ASSERT_EQ(0, VlnTableAppendConfirm(t)) << lastError();
  ASSERT_GT(holder.result(openCommand()), 0);
  ASSERT_EQ(0, holder.result("lock 2 1"));
  const vln::net::Timing saved = vln::net::timing();
  vln::net::Timing& timing = vln::net::timing();
  timing.waitSleepMin = 5;
  timing.waitSleepMax = 20;
  timing.noticeSleep = 5;
  timing.refusalsBeforeCleanup = 0;
  notices.clear();
  dirtyDuringNotice.clear();
  vln::net::setLockWaitNotice([](const char* text) {
    notices.push_back(text);
    dirtyDuringNotice.push_back(VlnTableIsDirty(dirtyHandle));
  });
  holder.send("sleep 500");
  holder.send("unlock 2");
  EXPECT_EQ(0, VlnTableLock(t, 1, 1));
  vln::net::setLockWaitNotice(nullptr);
  vln::net::timing() = saved;
  EXPECT_EQ(0, holder.receive().result);
  EXPECT_EQ(0, holder.receive().result);
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(0u, notices[0].find("shared.dat ist momentan gesperrt.\r\nSperre durch Undefined (")) << notices[0];
  EXPECT_NE(std::string::npos, notices[0].find(").\r\nBitte warten...")) << notices[0];
  EXPECT_EQ(std::vector<int>(notices.size(), 0), dirtyDuringNotice);
  EXPECT_EQ(1, VlnTableIsDirty(dirtyHandle));
  EXPECT_EQ(0, VlnTableUnlock(t, 1));
}

// Two readers that both want to write: one becomes the writer, the other
// follows once the first has let go of both locks; neither waits for ever.
TEST_F(SharedTable, ReadersUpgradeOneAfterTheOther) {
  fill(1);
  Driver a(fastTiming(1000)), b(fastTiming(1000));
  ASSERT_GT(a.result(openCommand()), 0);
  ASSERT_GT(b.result(openCommand()), 0);
  ASSERT_EQ(0, a.result("lock 1 1"));
  ASSERT_EQ(0, b.result("lock 1 1"));
  a.send("lock 2 1");
  b.send("lock 2 1");
  Driver* first = nullptr;
  Driver* second = nullptr;
  while (!first) {
    if (Driver::waitFor(a.outFd(), 50)) first = &a, second = &b;
    else if (Driver::waitFor(b.outFd(), 50)) first = &b, second = &a;
  }
  EXPECT_EQ(0, first->receive().result);
  EXPECT_EQ(0, first->result("unlock 2"));
  EXPECT_EQ(0, first->result("unlock 1"));
  EXPECT_EQ(0, second->receive().result);
  EXPECT_EQ(0, second->result("unlock 2"));
  EXPECT_EQ(0, second->result("unlock 1"));
  EXPECT_EQ(0, first->result("lock 2 0")) << "everything was released";
}

// ---- the lock file -----------------------------------------------------------------------

TEST_F(SharedTable, LockFileHoldsOneSlotPerSession) {
  Driver a(fastTiming()), b(fastTiming());
  EXPECT_NE(a.userId, 0);
  EXPECT_NE(a.userId, b.userId) << "user ids are random";
  ASSERT_GT(a.result(openCommand()), 0);
  ASSERT_GT(b.result(openCommand()), 0);
  std::vector<uint8_t> lock = readAll(file(".net"));
  ASSERT_EQ(15u + 2 * 28, lock.size());
  EXPECT_EQ(0, i32(lock, 0)) << "published record count";
  EXPECT_EQ(0, lock[5]) << "nobody holds a lock";
  EXPECT_EQ(2, lock[10]) << "sessions";
  EXPECT_EQ(a.userId, i32(lock, 15));
  EXPECT_EQ(b.userId, i32(lock, 15 + 28));
  EXPECT_EQ(9, lock[15 + 4]);
  EXPECT_EQ("Undefined", std::string(lock.begin() + 15 + 5, lock.begin() + 15 + 14));
  EXPECT_EQ(1, lock[15 + 17]) << "active";
  EXPECT_TRUE(fs::exists(file(".mov")));

  ASSERT_EQ(0, a.result("append 2 x"));
  lock = readAll(file(".net"));
  EXPECT_EQ(2, i32(lock, 0)) << "published record count";
  int32_t counter = i32(lock, 6);
  EXPECT_GT(counter, 0) << "every released write lock raises the change counter";
  ASSERT_EQ(1, a.result("goto 1"));
  ASSERT_EQ(0, a.result("edit"));
  EXPECT_EQ(1, i32(readAll(file(".net")), 15 + 24)) << "the locked record";
  ASSERT_EQ(0, a.result("cancel"));

  // A session that leaves clears its slot; the file stays for the other.
  EXPECT_EQ(0, a.result("close"));
  lock = readAll(file(".net"));
  ASSERT_EQ(15u + 2 * 28, lock.size());
  EXPECT_EQ(1, lock[10]);
  EXPECT_EQ(std::vector<uint8_t>(28, 0), std::vector<uint8_t>(lock.begin() + 15, lock.begin() + 43));
  // A newcomer takes the free slot.
  Driver c(fastTiming());
  ASSERT_GT(c.result(openCommand()), 0);
  EXPECT_EQ(c.userId, i32(readAll(file(".net")), 15));
  EXPECT_EQ(0, b.result("close"));
  EXPECT_EQ(0, c.result("close"));
  EXPECT_FALSE(fs::exists(file(".net")));
  EXPECT_FALSE(fs::exists(file(".mov")));
}

// A lock file in place is used, never replaced: the sessions it lists stay.
TEST_F(SharedTable, AnExistingLockFileIsNeverReplaced) {
  std::vector<uint8_t> lock(15 + 28, 0);
  lock[10] = 1;                                   // one session
  const uint8_t other[] = {0x39, 0x30, 0, 0};     // user id 12345
  std::copy(other, other + 4, lock.begin() + 15);
  lock[15 + 17] = 1;                              // active
  std::ofstream(file(".net"), std::ios::binary).write(reinterpret_cast<const char*>(lock.data()), 43);
  // The other session lives: it holds the mark of its slot.
  vln::files::Mark alive;
  ASSERT_TRUE(vln::files::takeMark(alive, file(".net"), 0));
  int16_t rel = VlnRltnOpen(path.c_str(), "", 0, 0x00FF);
  ASSERT_GT(rel, 0) << lastError();
  std::vector<uint8_t> now = readAll(file(".net"));
  ASSERT_EQ(15u + 2 * 28, now.size());
  EXPECT_EQ(12345, i32(now, 15)) << "the other session's slot is kept";
  EXPECT_EQ(2, now[10]);
  VlnRltnClose(rel);
  now = readAll(file(".net"));
  EXPECT_EQ(15u + 2 * 28, now.size()) << "never cut while a session is registered";
  EXPECT_EQ(12345, i32(now, 15));
  EXPECT_EQ(1, now[10]);
}

// Killed processes that held no read or write lock: their slots are
// cleared by the next session that looks, so they neither keep a record
// locked nor keep the lock file from being retired.
TEST_F(SharedTable, SessionsOfKilledProcessesAreCleared) {
  fill(3);
  {
    Driver editor(fastTiming()), idle(fastTiming());
    ASSERT_GT(editor.result(openCommand()), 0);
    ASSERT_GT(idle.result(openCommand()), 0);
    ASSERT_EQ(1, editor.result("goto 1"));
    ASSERT_EQ(0, editor.result("edit"));
    ASSERT_EQ(0, editor.result("set Name lost"));
    editor.killHard();
    idle.killHard();
  }
  Driver b(fastTiming());
  ASSERT_GT(b.result(openCommand()), 0);
  std::vector<uint8_t> lock = readAll(file(".net"));
  ASSERT_GE(lock.size(), 15u);
  EXPECT_EQ(1, lock[10]) << "only the new session counts";
  ASSERT_EQ(1, b.result("goto 1"));
  ASSERT_EQ(0, b.result("edit")) << "the dead editor's record lock is gone";
  EXPECT_EQ("r1", b.text("get Name"));
  ASSERT_EQ(0, b.result("set Name kept"));
  EXPECT_EQ(0, b.result("confirm"));
  EXPECT_EQ("kept,r2,r3", b.text("dump Name"));
  EXPECT_EQ(0, b.result("close"));
  EXPECT_FALSE(fs::exists(file(".net"))) << "the last live session retires the lock file";
}

TEST_F(SharedTable, DamagedLockFilesFailCleanly) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> badActive(15 + 28, 0), badState(15 + 28, 0);
  badActive[15 + 17] = 7;
  badState[15 + 19] = 5;
  const Case cases[] = {
      {"active byte out of range", badActive},
      {"lock state out of range", badState},
      {"shorter than the header", {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(file(".net"), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    EXPECT_EQ(VLN_ERR_OPEN_TABLE, VlnRltnOpen(path.c_str(), "", 0, 0x00FF));
    EXPECT_EQ("-106: Error in login", lastError());
    EXPECT_EQ(c.bytes, readAll(file(".net"))) << "a damaged lock file is left as it is";
    EXPECT_EQ(0, VlnGetNumRelations());
  }
}

// ---- who takes part -------------------------------------------------------------------------

TEST_F(SharedTable, WithoutAUserIdOnlyExclusiveOpensSucceed) {
  Driver d({"--no-params"});
  EXPECT_EQ(0, d.userId);
  Reply r = d.call(openCommand());
  EXPECT_EQ(VLN_ERR_OPEN_TABLE, r.result);
  EXPECT_EQ("-106: Error in login", r.text);
  EXPECT_GT(d.result(openCommand("01FF")), 0) << "an exclusive open of a local table needs no protocol";
  EXPECT_FALSE(fs::exists(file(".net")));
  EXPECT_EQ("0 0 0 Exclusive", d.text("monitor"));
}

TEST_F(SharedTable, DirectoryListsDecideTheProtocol) {
  TVlnNetParams saved;
  VlnGetDefaultNetParams(&saved);
  TVlnNetParams params = saved;
  std::snprintf(params.readOnlyDirectories, sizeof params.readOnlyDirectories, "/nowhere; ,%s/", dir.path().c_str());
  VlnSetNetParams(&params);
  int16_t rel = VlnRltnOpen(path.c_str(), "", 0, 0x00FF);
  ASSERT_GT(rel, 0) << lastError();
  int8_t t = VlnTableCreate(rel);
  EXPECT_FALSE(fs::exists(file(".net")));
  int16_t sessions = -1, waiting = -1, state = -1;
  char text[256] = {};
  EXPECT_EQ(0, VlnGetNetMonitorInfo(t, &sessions, &waiting, &state, text, 255));
  EXPECT_EQ(0, sessions + waiting + state);
  EXPECT_STREQ("Nur lesen", text);
  EXPECT_EQ(0, VlnTableCanModify(t)) << "a table in a read-only directory is only read";
  VlnRltnCloseAll();

  // The network list decides for exclusive opens; "AUTO" stands for remote
  // file systems, which a temporary directory is not.
  params = saved;
  VlnSetNetParams(&params);
  rel = VlnRltnOpen(path.c_str(), "", 0, 0x01FF);
  ASSERT_GT(rel, 0);
  EXPECT_FALSE(fs::exists(file(".net")));
  VlnRltnCloseAll();
  std::snprintf(params.networkDirectories, sizeof params.networkDirectories, "AUTO %s", dir.path().c_str());
  VlnSetNetParams(&params);
  rel = VlnRltnOpen(path.c_str(), "", 0, 0x01FF);
  ASSERT_GT(rel, 0);
  EXPECT_TRUE(fs::exists(file(".net"))) << "a listed directory shares even an exclusive open";
  t = VlnTableCreate(rel);
  EXPECT_EQ(0, VlnGetNetMonitorInfo(t, &sessions, &waiting, &state, text, 255));
  EXPECT_EQ(1, sessions);
  EXPECT_EQ(std::to_string(saved.userId) + "\tUndefined*\tActive", text);
  VlnRltnCloseAll();
  EXPECT_FALSE(fs::exists(file(".net")));
  VlnSetNetParams(&saved);
}

TEST(NetParams, DefaultsAndUserIds) {
  TVlnNetParams p;
  std::memset(&p, 0x55, sizeof p);
  int32_t first = VlnGetDefaultNetParams(&p);
  EXPECT_NE(0, first);
  int32_t stored = p.userId;  // a packed member: copied, not bound
  EXPECT_EQ(first, stored);
  EXPECT_STREQ("AUTO", p.networkDirectories);
  EXPECT_STREQ("Undefined", p.userName);
  EXPECT_STREQ("", p.readOnlyDirectories);
  EXPECT_NE(0, p.privateDirectory[0]);
  EXPECT_NE(first, VlnGetDefaultNetParams(&p)) << "two calls give two user ids";
}

TEST_F(SharedTable, LocksOfATableOnlyThisProcessUses) {
  fill(2);
  int16_t rel = VlnRltnOpen(path.c_str(), "", 0, 0x00FF);
  ASSERT_GT(rel, 0);
  int8_t t = VlnTableCreate(rel);
  EXPECT_EQ(0, VlnTableLock(t, 2, 0));
  EXPECT_EQ(0, VlnTableLock(t, 1, 0)) << "a writer may also read";
  EXPECT_EQ(0, VlnTableUnlock(t, 1));
  EXPECT_EQ(0, VlnTableUnlock(t, 2));
  VlnGetLastError(nullptr, 0);
  EXPECT_EQ(0, VlnTableUnlock(t, 2)) << "releasing a lock not held still succeeds";
  EXPECT_EQ("-109: Unknown network error", lastError());
  EXPECT_EQ(VLN_ERR_INVALID_TABLE, VlnTableLock(99, 1, 0));
  EXPECT_EQ(0, VlnRegisterModifications());
  // The empty table needs the exclusive lock, which a lone session gets.
  EXPECT_EQ(0, VlnTableEmpty(t));
  EXPECT_EQ(0, VlnTableRecordCount(t));
}

}  // namespace
