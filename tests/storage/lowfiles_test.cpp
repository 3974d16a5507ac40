/*
 * Tests the low-level file layer through FileBlock handles. A budget of physical descriptors
 * evicts the least recently used open files, and a later use reopens them with the sharing mode
 * they were opened with. Range locks pin a block so it is not evicted. The tests also cover status
 * codes for failed reads, writes, truncates and syncs, conditional writes, the read-only
 * attribute, copying, enciphered transfers, and sharing modes checked against a second process.
 * SetUp and TearDown reset the handle limit and disarm the fault injector, so budgets and armed
 * faults do not carry from one test into the next. The helpers check what is on disk with plain
 * iostreams, apart from the layer under test.
 */
#include "storage/lowfiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "platform/os.h"
#include "storage/crypt.h"
#include "support/tempdir.h"

namespace vln::files {
namespace {

namespace fault = os::fault;

class LowFilesTest : public ::testing::Test {
 protected:
  // Earlier tests lower the limit, so each test starts again from the default budget.
  void SetUp() override { setHandleLimit(kDefaultHandleLimit); }
  // Runs even when a test fails partway, so an armed fault or a lowered limit cannot reach the
  // next test.
  void TearDown() override {
    fault::disarm();
    setHandleLimit(kDefaultHandleLimit);
  }

  void writeText(const std::string& name, const std::string& text) {
    // The stream is a temporary and is closed at the end of the statement, so the text is on disk
    // before the layer opens the file.
    std::ofstream(dir.file(name), std::ios::binary) << text;
  }
  std::string readText(const std::string& name) {
    std::ifstream in(dir.file(name), std::ios::binary);
    // A file that cannot be opened yields an empty string, because the failed stream gives no
    // characters.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Asks the operating system directly rather than the layer, so the attribute seen is what is
  // actually stored.
  bool readOnlyOnDisk(const std::string& name) {
    os::FileInfo info;
    EXPECT_EQ(os::statFile(dir.file(name), &info), os::kOk);
    return info.readOnly;
  }
  // Passes key 0, so the bytes come back as stored. A failed read returns a "<failed N>" marker
  // holding ioStatus, so failures compare as strings and appear in the mismatch message.
  std::string readBack(FileBlock& f, int64_t offset, uint32_t len) {
    std::string s(len, '\0');
    if (!read(f, offset, len, 0, s.data())) return "<failed " + std::to_string(ioStatus()) + ">";
    return s;
  }

  test::TempDir dir;
};

TEST_F(LowFilesTest, MoreFilesThanHandlesReopenWithTheirMode) {
  // Twelve files against a budget of five: every open past the fifth must first evict another
  // file.
  setHandleLimit(5);
  constexpr int kFiles = 12;
  const int openBefore = openFileCount();
  std::vector<std::unique_ptr<FileBlock>> blocks;
  for (int i = 0; i < kFiles; ++i) {
    writeText("f" + std::to_string(i), "file" + std::to_string(i % 10));
    // Even-numbered files open read-write (kModeShared) and odd-numbered ones read-only
    // (kModeReadShared).
    blocks.push_back(std::make_unique<FileBlock>());
    // even files read-write, odd ones read-only
    ASSERT_TRUE(open(*blocks[i], dir.file("f" + std::to_string(i)), i % 2 ? kModeReadShared : kModeShared))
        << ioStatus();
    EXPECT_LE(physicalOpenCount(), 5);
  }
  // openFileCount counts logical files, so it grows by all twelve even though at most five are
  // physically open.
  EXPECT_EQ(openFileCount(), openBefore + kFiles);
  // Reading in order 0..11 twice means each read finds its file evicted by the five reads before
  // it, so every read in both rounds goes through a reopen.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kFiles; ++i) {
      EXPECT_EQ(readBack(*blocks[i], 0, 5), "file" + std::to_string(i % 10));
      EXPECT_LE(physicalOpenCount(), 5);
      // Evictions must give descriptors back before reopening, so the remaining budget never drops
      // below zero.
      EXPECT_GE(handleBudget(), 0);
    }
  }
  // The least recently used went first: only the last five are open.
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(blocks[i]->isOpen, i >= kFiles - 5) << i;

  // Reopened files keep their mode: read-only ones refuse writes.
  for (int i = 0; i < kFiles; ++i) {
    // Writes "F" at offset 0 with key 0. Most of these blocks were reopened after eviction, so
    // this shows the read-only mode survives a reopen.
    bool ok = write(*blocks[i], 0, 1, 0, "F");
    EXPECT_EQ(ok, i % 2 == 0) << i;
    if (!ok) {
      EXPECT_EQ(ioStatus(), kStatusWriteFailed);
    }
  }
  for (auto& b : blocks) close(*b);
  // Closing all twelve brings the logical count back to where it was, whether each block was open
  // or evicted.
  EXPECT_EQ(openFileCount(), openBefore);
  // Only the even file took the write: f0 now reads "File0" and f1 is unchanged.
  EXPECT_EQ(readText("f0"), "File0");
  EXPECT_EQ(readText("f1"), "file1");
}

// An exclusive open refuses a second shared open with a sharing violation.
TEST_F(LowFilesTest, ReopenAfterEvictionClaimsTheSharingModeAgain) {
  writeText("t.dat", "data");
  FileBlock mine, other;
  ASSERT_TRUE(open(mine, dir.file("t.dat"), kModeExclusive));
  EXPECT_FALSE(open(other, dir.file("t.dat"), kModeShared));
  EXPECT_EQ(ioStatus(), os::kSharingViolation);

  // While closed behind our back, somebody else got in to write ...
  closeAllPhysical();
  // The block stays known to the layer but has no descriptor, so the next use must reopen it.
  EXPECT_FALSE(mine.isOpen);
  // With our descriptor gone, nothing stops a shared opener.
  ASSERT_TRUE(open(other, dir.file("t.dat"), kModeShared));
  // ... so our reopen cannot deny writing any more.
  char buf[4];
  // The implicit reopen asks for exclusive mode again. It fails while the other writer is open,
  // and the block stays closed instead of falling back to a weaker mode.
  EXPECT_FALSE(read(mine, 0, 4, 0, buf));
  EXPECT_EQ(ioStatus(), os::kSharingViolation);
  EXPECT_FALSE(mine.isOpen);

  close(other);
  // Once the other handle is gone the reopen succeeds, and the exclusive mode is back in force.
  EXPECT_EQ(readBack(mine, 0, 4), "data");
  EXPECT_FALSE(open(other, dir.file("t.dat"), kModeShared));
  EXPECT_EQ(ioStatus(), os::kSharingViolation);
  // Exclusive refuses a second writer but admits a read-shared reader.
  EXPECT_TRUE(open(other, dir.file("t.dat"), kModeReadShared));
}

TEST_F(LowFilesTest, ShortReadFailsClosesAndNextUseReopens) {
  writeText("f", "0123456789");
  FileBlock f;
  ASSERT_TRUE(open(f, dir.file("f"), kModeShared));
  char buf[20];
  // Asks for 20 bytes from a 10-byte file. A short read counts as a failure, not a partial
  // success.
  EXPECT_FALSE(read(f, 0, 20, 0, buf));
  EXPECT_EQ(ioStatus(), kStatusReadFailed);
  // The failed read closes the descriptor but leaves the block counted as a logical open file.
  EXPECT_FALSE(f.isOpen);
  EXPECT_TRUE(f.counted);
  // The next read reopens the block. Offset 6 with length 4 ends exactly at the file's end, so it
  // succeeds.
  EXPECT_EQ(readBack(f, 6, 4), "6789");
  EXPECT_TRUE(f.isOpen);
  // readSome returns what is available: from offset 8 of a 10-byte file that is 2 bytes, not 20.
  EXPECT_EQ(readSome(f, 8, 20, buf), 2);
  EXPECT_EQ(size(f), 10);
}

// writeIfDifferent reads the target range first and writes only when the bytes differ. The fault
// layer's write counter shows how many real writes happened.
TEST_F(LowFilesTest, WriteIfDifferentWritesOnlyChanges) {
  writeText("h", "ABCDEFGH");
  FileBlock f;
  ASSERT_TRUE(open(f, dir.file("h"), kModeShared));
  struct Case {
    int64_t offset;
    std::string bytes;
    uint64_t writes;
  } cases[] = {
      {0, "ABCDEFGH", 0},  // unchanged header: no write at all
      {2, "CD", 0},
      {2, "xy", 1},
      {6, "GHIJ", 1},  // reaches past the end
      {12, "K", 1},
  };
  // The counter is reset for each case, so each expected count covers that call alone.
  for (const auto& c : cases) {
    fault::resetCount();
    EXPECT_TRUE(writeIfDifferent(f, c.offset, static_cast<uint32_t>(c.bytes.size()), c.bytes.data()));
    EXPECT_EQ(fault::count(fault::Ops::kWrites), c.writes) << c.bytes;
  }
  // Worked result: "xy" replaced CD, "GHIJ" extended the file to 10 bytes, and "K" at offset 12
  // left a two-byte zero gap, giving 13 bytes.
  EXPECT_EQ(readText("h"), std::string("ABxyEFGHIJ\0\0K", 13));

  std::vector<char> big(1025, 'z');
  fault::resetCount();
  // 1025 bytes exceed what writeIfDifferent accepts. It refuses with kStatusWriteFailed before any
  // write.
  EXPECT_FALSE(writeIfDifferent(f, 0, 1025, big.data()));
  EXPECT_EQ(ioStatus(), kStatusWriteFailed);
  EXPECT_EQ(fault::count(fault::Ops::kWrites), 0u);
  // 1024 bytes are accepted and overwrite the whole 13-byte file, so the size becomes 1024.
  EXPECT_TRUE(writeIfDifferent(f, 0, 1024, big.data()));
  EXPECT_EQ(size(f), 1024);
}

// Before each case the file is marked read-only on disk. Every mode except kModeReadDenyWrite
// clears the attribute when opening.
TEST_F(LowFilesTest, ReadOnlyAttributeClearedForWritingKeptForDenyWriteReading) {
  struct Case {
    uint8_t mode;
    bool stillReadOnly;
  } cases[] = {{kModeShared, false}, {kModeExclusive, false}, {kModeReadShared, false},
               {kModeCopySource, false}, {kModeReadDenyWrite, true}};
  for (const auto& c : cases) {
    writeText("r", "x");
    ASSERT_EQ(os::setReadOnly(dir.file("r"), true), os::kOk);
    FileBlock f;
    ASSERT_TRUE(open(f, dir.file("r"), c.mode)) << int(c.mode);
    EXPECT_EQ(readOnlyOnDisk("r"), c.stillReadOnly) << int(c.mode);
    close(f, true);  // a failed table open leaves the file read-only
    EXPECT_TRUE(readOnlyOnDisk("r"));
  }

  // The attribute cannot be cleared: a write mode fails, a read mode goes on.
  fault::arm(1, fault::Kind::kError, fault::Ops::kNames, true);
  FileBlock f;
  // A write mode needs the attribute cleared, so the open fails with kStatusWriteFailed and the
  // block is not counted.
  EXPECT_FALSE(open(f, dir.file("r"), kModeShared));
  EXPECT_EQ(ioStatus(), kStatusWriteFailed);
  EXPECT_FALSE(f.counted);
  // A read-only mode does not need to clear the attribute, so it opens despite the armed fault.
  EXPECT_TRUE(open(f, dir.file("r"), kModeReadShared));
}

TEST_F(LowFilesTest, CopyKeepsContentAndDate) {
  std::string data(100000, '\0');
  // Mixes i and i / 251 so the 100000 bytes do not repeat with a short period.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  writeText("src", data);
  // A nanosecond timestamp with a 250 ms fraction, so the check also covers sub-second precision.
  const int64_t when = int64_t{1500000000} * 1000000000 + 250000000;
  ASSERT_EQ(os::setModificationTime(dir.file("src"), when), os::kOk);
  // The destination already exists with unrelated content. The copy must replace it entirely.
  writeText("dst", "old and longer than nothing");
  const int physicalBefore = physicalOpenCount();

  ASSERT_EQ(copy(dir.file("src"), dir.file("dst")), 0);
  EXPECT_EQ(readText("dst"), data);
  os::FileInfo info;
  ASSERT_EQ(os::statFile(dir.file("dst"), &info), os::kOk);
  EXPECT_EQ(info.mtimeNs, when);
  // The copy gives back every descriptor it used.
  EXPECT_EQ(physicalOpenCount(), physicalBefore);

  // The destination names the source itself through a different path spelling. The copy is refused
  // as a sharing violation and the source is untouched.
  EXPECT_EQ(copy(dir.file("src"), dir.path() + "/./src"), os::kSharingViolation);
  EXPECT_EQ(readText("src"), data);
  // A missing source reports not-found and creates no destination.
  EXPECT_EQ(copy(dir.file("none"), dir.file("x")), os::kFileNotFound);
  EXPECT_FALSE(os::fileExists(dir.file("x")));

  fault::arm(2, fault::Kind::kDiskFull, fault::Ops::kWrites);  // the truncate, then the first block
  // A copy that fails with a full disk removes its partly written destination.
  EXPECT_EQ(copy(dir.file("src"), dir.file("y")), os::kDiskFull);
  EXPECT_FALSE(os::fileExists(dir.file("y")));
}

TEST_F(LowFilesTest, KeyedTransfersAreEnciphered) {
  constexpr int32_t kKey = 0x1A2B3C4D;
  std::string plain(300, '\0');
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i);
  const std::string original = plain;
  FileBlock f;
  // create makes an empty file. The keyed write at offset 100 leaves the first 100 bytes as a gap.
  ASSERT_TRUE(create(f, dir.file("t.dat"), kModeShared));
  // A non-zero key enciphers the data on its way to disk without touching the caller's buffer.
  ASSERT_TRUE(write(f, 100, 300, kKey, plain.data()));
  EXPECT_EQ(plain, original);  // the caller's buffer stays plain

  std::string expected = original;
  // The expected disk image is the whole 300-byte run enciphered as one unit with the same key.
  crypt::encipher(expected.data(), expected.size(), kKey);
  ASSERT_NE(expected, original);
  EXPECT_EQ(readText("t.dat").substr(100), expected);

  std::string back(300, '\0');
  // Reading with the key deciphers back to the original bytes.
  ASSERT_TRUE(read(f, 100, 300, kKey, back.data()));
  EXPECT_EQ(back, original);
  EXPECT_EQ(readBack(f, 100, 300), expected);  // key 0: the bytes as stored

  // Key 0 writes the bytes as given, so plain and enciphered ranges can share one file.
  ASSERT_TRUE(write(f, 0, 4, 0, "abcd"));
  EXPECT_EQ(readText("t.dat").substr(0, 4), "abcd");
}

TEST_F(LowFilesTest, LockedFilesArePinnedUnderHandlePressure) {
  // The same five-handle budget as the eviction test, so pinning can be tested against eviction
  // pressure.
  setHandleLimit(5);
  writeText("t.net", std::string(64, '\0'));
  FileBlock lockFile;
  ASSERT_TRUE(open(lockFile, dir.file("t.net"), kModeShared));
  ASSERT_TRUE(lockRange(lockFile, 0, 15));
  // Each held lock counts as one pin on the block.
  EXPECT_EQ(lockFile.pins, 1);
  EXPECT_FALSE(lockRange(lockFile, 10, 10));  // overlaps our own lock
  EXPECT_EQ(ioStatus(), os::kLockViolation);

  int err;
  // A descriptor opened straight through the OS, outside the layer's budget. It lets the test
  // check the lock from outside the layer.
  os::Fd probe = os::openFile(dir.file("t.net"), os::OpenFlags{}, &err);
  ASSERT_GE(probe, 0);
  // lockHeld reports whether the locked range still conflicts when seen through the probe, that
  // is, whether our lock is still in force.
  auto lockHeld = [&] { return os::rangeConflicts(probe, 0, 15, false); };

  std::vector<std::unique_ptr<FileBlock>> others;
  // Reading every other block pushes the budget, so any block that can be evicted gets evicted.
  auto churn = [&] {
    for (auto& b : others) EXPECT_EQ(readBack(*b, 0, 1), "x");
  };
  for (int i = 0; i < 8; ++i) {
    writeText("o" + std::to_string(i), "x");
    others.push_back(std::make_unique<FileBlock>());
    ASSERT_TRUE(open(*others.back(), dir.file("o" + std::to_string(i)), kModeShared));
  }
  churn();
  // Physical handles are dropped everywhere except on the pinned block, and its lock survives.
  closeAllPhysical();
  EXPECT_TRUE(lockFile.isOpen);
  EXPECT_TRUE(lockHeld());

  // A failed read on a locked file leaves it open: closing would drop the lock.
  char buf[100];
  // The read fails because 100 bytes exceed the 64-byte file. Unlike an unpinned block, this one
  // is not closed.
  EXPECT_FALSE(read(lockFile, 0, 100, 0, buf));
  EXPECT_TRUE(lockFile.isOpen);
  EXPECT_TRUE(lockHeld());

  // Unlocking must name the same range that was locked. A part of it is refused with kNotLocked
  // and the lock stays.
  EXPECT_FALSE(unlockRange(lockFile, 0, 10));
  EXPECT_EQ(ioStatus(), os::kNotLocked);
  ASSERT_TRUE(unlockRange(lockFile, 0, 15));
  EXPECT_EQ(lockFile.pins, 0);
  EXPECT_FALSE(lockHeld());
  // With no pins left, the churn can evict the lock file like any other block.
  churn();
  EXPECT_FALSE(lockFile.isOpen);  // evictable again
  os::closeFile(probe);

  // With every handle pinned nothing more can be opened.
  std::vector<std::unique_ptr<FileBlock>> pinned;
  // Five locked blocks take the whole budget of five, each pinned. These are new blocks on files
  // the others list also has open.
  for (int i = 0; i < 5; ++i) {
    pinned.push_back(std::make_unique<FileBlock>());
    ASSERT_TRUE(open(*pinned.back(), dir.file("o" + std::to_string(i)), kModeShared));
    ASSERT_TRUE(lockRange(*pinned.back(), 0, 1));
  }
  FileBlock extra;
  // No handle can be evicted, so the open fails with kTooManyOpenFiles.
  EXPECT_FALSE(open(extra, dir.file("o7"), kModeShared));
  EXPECT_EQ(ioStatus(), os::kTooManyOpenFiles);
  // others[6] has no descriptor at this point and cannot get one. readBack shows the failed reopen
  // with status 4.
  EXPECT_EQ(readBack(*others[6], 0, 1), "<failed 4>");
  // Releasing a single pin makes one handle evictable, which is enough for the next open.
  ASSERT_TRUE(unlockRange(*pinned[0], 0, 1));
  EXPECT_TRUE(open(extra, dir.file("o7"), kModeShared));
}

// A child process that holds a file open with a mode until told to go.
class Holder {
 public:
  // Opens two pipes: ready_ reports the child's open result and go_ keeps the child alive. If
  // either pipe fails, there is no fork and ok_ stays false.
  Holder(const std::string& path, uint8_t mode) {
    if (::pipe(ready_) != 0 || ::pipe(go_) != 0) return;
    // The child opens its own FileBlock and reports 'y' or 'n'. It then blocks until the
    // destructor writes to go_, so its handle stays open while the parent tries its own mode.
    pid_ = ::fork();
    if (pid_ == 0) {
      FileBlock f;
      char c = open(f, path, mode) ? 'y' : 'n';
      if (::write(ready_[1], &c, 1) != 1) ::_exit(2);
      (void)!::read(go_[0], &c, 1);
      ::_exit(0);
    }
    char c = 0;
    // The parent waits for the child's report. A failed fork or a failed open both leave ok_
    // false.
    ok_ = pid_ > 0 && ::read(ready_[0], &c, 1) == 1 && c == 'y';
  }
  // Signals the child to exit and waits for it, so its handle is released before the next case
  // starts.
  ~Holder() {
    if (pid_ > 0) {
      char c = 'g';
      (void)!::write(go_[1], &c, 1);
      int st;
      ::waitpid(pid_, &st, 0);
    }
    // Closes every pipe end that was created. Ends still at -1 were never opened.
    for (int fd : {ready_[0], ready_[1], go_[0], go_[1]})
      if (fd >= 0) ::close(fd);
  }
  bool ok() const { return ok_; }

 private:
  // -1 marks pipe ends not yet created, so the destructor can tell which ones to close.
  int ready_[2] = {-1, -1}, go_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool ok_ = false;
};

// Each case pairs the mode a second process holds with the mode we then ask for, and gives the
// status our open must leave. A status of 0 means the open succeeded.
TEST_F(LowFilesTest, SharingModesBetweenProcesses) {
  writeText("t.dat", "table content");
  struct Case {
    uint8_t theirs, mine;
    int expected;
  } cases[] = {
      {kModeExclusive, kModeExclusive, os::kSharingViolation},
      {kModeExclusive, kModeShared, os::kSharingViolation},
      {kModeExclusive, kModeReadDenyWrite, os::kSharingViolation},
      {kModeExclusive, kModeReadShared, 0},
      {kModeExclusive, kModeCopySource, 0},
      {kModeReadDenyWrite, kModeShared, os::kSharingViolation},
      {kModeReadDenyWrite, kModeReadDenyWrite, 0},
      {kModeShared, kModeShared, 0},
      {kModeShared, kModeReadDenyWrite, os::kSharingViolation},
      {kModeReadShared, kModeExclusive, 0},
  };
  for (const auto& c : cases) {
    // A fresh child holds the file for each case and is gone when the case ends.
    Holder other(dir.file("t.dat"), c.theirs);
    ASSERT_TRUE(other.ok());
    FileBlock f;
    // The return value is ignored: ioStatus carries the outcome for both success and failure.
    open(f, dir.file("t.dat"), c.mine);
    EXPECT_EQ(ioStatus(), c.expected) << std::hex << int(c.theirs) << " vs " << int(c.mine);
  }

  // Replacing does not empty a file that another process keeps from writers.
  Holder other(dir.file("t.dat"), kModeExclusive);
  ASSERT_TRUE(other.ok());
  FileBlock f;
  // create on a file another process holds exclusively is refused before truncating, so the
  // content survives.
  EXPECT_FALSE(create(f, dir.file("t.dat"), kModeShared));
  EXPECT_EQ(ioStatus(), os::kSharingViolation);
  EXPECT_EQ(readText("t.dat"), "table content");
}

// Each fault kind hits the first write. A short write lands the first four bytes, which is why
// that case leaves "NEWVious" on disk.
TEST_F(LowFilesTest, FailedWritesReportStatus3) {
  struct Case {
    fault::Kind kind;
    int osError;
    const char* onDisk;
  } cases[] = {
      {fault::Kind::kError, os::kIoOther, "previous"},
      {fault::Kind::kShortWrite, os::kIoOther, "NEWVious"},
      {fault::Kind::kDiskFull, os::kDiskFull, "previous"},
  };
  for (const auto& c : cases) {
    writeText("t.dat", "previous");
    FileBlock f;
    ASSERT_TRUE(open(f, dir.file("t.dat"), kModeShared));
    fault::arm(1, c.kind, fault::Ops::kWrites);
    EXPECT_FALSE(write(f, 0, 8, 0, "NEWVALUE"));
    EXPECT_EQ(ioStatus(), kStatusWriteFailed);
    EXPECT_EQ(lastOsError(), c.osError);
    // A failed write closes the descriptor, and the readBack below reopens it to see what reached
    // the disk.
    EXPECT_FALSE(f.isOpen);
    EXPECT_EQ(readBack(f, 0, 8), c.onDisk);
  }
  // Truncate and sync fail the same way.
  FileBlock f;
  ASSERT_TRUE(open(f, dir.file("t.dat"), kModeShared));
  fault::arm(1, fault::Kind::kError, fault::Ops::kWrites);
  // Truncate and sync count as writes for the fault layer, so arming one write fault makes each of
  // them fail.
  EXPECT_FALSE(truncate(f, 2));
  EXPECT_EQ(ioStatus(), kStatusWriteFailed);
  fault::arm(1, fault::Kind::kError, fault::Ops::kWrites);
  EXPECT_FALSE(sync(f));
  EXPECT_EQ(ioStatus(), kStatusWriteFailed);
  // The failed truncate to 2 left the 8-byte file whole.
  EXPECT_EQ(size(f), 8);
}

TEST_F(LowFilesTest, CreateOpenEraseAndTheirErrors) {
  const int openBefore = openFileCount();
  FileBlock f;
  // A missing file and a missing directory give different statuses.
  EXPECT_FALSE(open(f, dir.file("none"), kModeShared));
  EXPECT_EQ(ioStatus(), os::kFileNotFound);
  EXPECT_FALSE(open(f, dir.file("nodir/none"), kModeShared));
  EXPECT_EQ(ioStatus(), os::kPathNotFound);
  // A block that was never opened reports kInvalidHandle without touching the null buffer.
  EXPECT_FALSE(read(f, 0, 1, 0, nullptr));
  EXPECT_EQ(ioStatus(), os::kInvalidHandle);

  writeText("t.dat", "old content");
  // create truncates the existing file, so the size is 0.
  ASSERT_TRUE(create(f, dir.file("t.dat"), kModeShared));
  EXPECT_EQ(size(f), 0);
  ASSERT_TRUE(write(f, 0, 6, 0, "abcdef"));
  ASSERT_TRUE(truncate(f, 10));  // never lengthens
  ASSERT_TRUE(truncate(f, 3));
  EXPECT_EQ(size(f), 3);
  close(f);

  FileBlock g;
  // createNew refuses an existing file with kFileExists, unlike create.
  EXPECT_FALSE(createNew(g, dir.file("t.dat"), kModeShared));
  EXPECT_EQ(ioStatus(), os::kFileExists);
  ASSERT_TRUE(createNew(g, dir.file("n.dat"), kModeShared));
  EXPECT_TRUE(g.counted);

  ASSERT_EQ(os::setReadOnly(dir.file("n.dat"), true), os::kOk);
  // erase removes the file even though it is marked read-only, and drops the block from the open
  // count.
  EXPECT_TRUE(erase(g));
  EXPECT_FALSE(g.counted);
  EXPECT_FALSE(os::fileExists(dir.file("n.dat")));
  // Erasing a name that no longer exists still reports success.
  EXPECT_TRUE(eraseName(dir.file("n.dat")));  // already gone
  EXPECT_TRUE(eraseName(dir.file("t.dat")));
  EXPECT_FALSE(os::fileExists(dir.file("t.dat")));
  EXPECT_EQ(openFileCount(), openBefore);
}

// The system runs out of descriptors before the budget does: the layer gives
// handles back and goes on.  Run in a child, whose descriptor limit can be cut.
TEST_F(LowFilesTest, SystemDescriptorLimitBelowTheBudget) {
  // Each file fN holds the single digit N, so a read can check that it reached the right file.
  for (int i = 0; i < 10; ++i) writeText("f" + std::to_string(i), std::to_string(i));
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Leave exactly four free descriptor numbers.
    int limit = 0;
    // Counts descriptor numbers from 0 upward until four unused ones are found. The limit ends one
    // past the fourth. For example, with 0..2 in use and 3..6 free, the limit becomes 7.
    for (int free = 0; free < 4; ++limit)
      if (::fcntl(limit, F_GETFD) < 0) ++free;
    struct rlimit rl;
    ::getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = static_cast<rlim_t>(limit);
    // Exit codes mark where the child stopped: 3 for the limit, 10+i for an open, 30+i for a read,
    // and 4 when ten descriptors were open at once.
    if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) ::_exit(3);
    std::vector<std::unique_ptr<FileBlock>> blocks;
    for (int i = 0; i < 10; ++i) {
      blocks.push_back(std::make_unique<FileBlock>());
      // Ten opens against four free descriptors succeed only if the layer gives handles back when
      // the OS refuses, even though its own budget is not spent.
      if (!open(*blocks.back(), dir.file("f" + std::to_string(i)), kModeShared)) ::_exit(10 + i);
    }
    for (int round = 0; round < 2; ++round)
      for (int i = 0; i < 10; ++i) {
        char c;
        if (!read(*blocks[i], 0, 1, 0, &c) || c != '0' + i) ::_exit(30 + i);
      }
    ::_exit(physicalOpenCount() < 10 ? 0 : 4);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  // Only a normal exit with status 0 means every open and read in the child succeeded.
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

}  // namespace
}  // namespace vln::files
