/*
 * Exercises the platform layer the engine runs on: errno translation into classic error numbers,
 * 1252 names on a UTF-8 file system, lexical paths, positional I/O, byte-range locks, directory
 * listings and renames, attributes, file-system queries, private and temporary locations, library
 * loading, clocks and random numbers. Each test works inside its own temporary directory held by
 * the fixture. The last group drives the fault hooks. A hook is armed to fail the n-th counted
 * operation of one class and is then checked for what reached the disk. TearDown disarms the hooks
 * after every test.
 */
#include "platform/os.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/fault.h"
#include "support/tempdir.h"

namespace vln::os {
namespace {

class OsTest : public ::testing::Test {
 protected:
  // Disarming here keeps a sticky fault, or one armed but never reached, from failing file
  // operations in the tests that run after this one.
  void TearDown() override { fault::disarm(); }

  void writeText(const std::string& name, const std::string& text) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the caller goes on to open the file.
    std::ofstream(dir.file(name), std::ios::binary) << text;
  }
  std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  Fd openRw(const std::string& path) {
    // Starting from -1 means the check below proves that openFile wrote the code itself.
    int err = -1;
    // These flags create the file when it is missing: ReadAndWriteAtOffsets opens a file that does
    // not yet exist this way.
    Fd fd = openFile(path, OpenFlags{true, true, false, false}, &err);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(err, kOk);
    return fd;
  }

  test::TempDir dir;
};

// Both EACCES and EROFS end up as kAccessDenied, and zero becomes kOk.
TEST_F(OsTest, ErrnoMapsToClassicNumbers) {
  struct Case {
    int err, expected;
  } cases[] = {{0, kOk},           {ENOENT, kFileNotFound},   {ENOTDIR, kPathNotFound},
               {EMFILE, kTooManyOpenFiles}, {EACCES, kAccessDenied}, {EROFS, kAccessDenied},
               {ENOSPC, kDiskFull}, {EEXIST, kFileExists},     {EXDEV, kNotSameDevice},
               {EIO, kIoOther}};
  for (const auto& c : cases) EXPECT_EQ(fromErrno(c.err), c.expected) << c.err;
}

TEST_F(OsTest, NamesConvertBetween1252AndUtf8) {
  // Each 1252 byte above 0x7F becomes a multi-byte UTF-8 sequence, here two bytes and three bytes,
  // and comes back to the same single byte.
  EXPECT_EQ(toNative("M\xFC" "ller\x80"), "M\xC3\xBC" "ller\xE2\x82\xAC");
  EXPECT_EQ(fromNative("M\xC3\xBC" "ller\xE2\x82\xAC"), "M\xFC" "ller\x80");
  EXPECT_EQ(fromNative("\xE4\xB8\xAD"), "?");  // not in 1252

  // A 1252 name appears on disk in UTF-8 and comes back in 1252.
  std::string name = dir.path() + "/Gr\xF6\xDF" "e.dat";
  int err;
  // The 1252 name is passed as is; the access call below looks for the UTF-8 spelling on disk, and
  // listDirectory gives the 1252 spelling back.
  Fd fd = openFile(name, OpenFlags{true, true, false, false}, &err);
  ASSERT_GE(fd, 0);
  closeFile(fd);
  EXPECT_EQ(::access((dir.path() + "/Gr\xC3\xB6\xC3\x9F" "e.dat").c_str(), F_OK), 0);
  auto names = listDirectory(dir.path(), "*.dat");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], "Gr\xF6\xDF" "e.dat");
}

TEST_F(OsTest, FullPathNormalisesLexically) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"/a/b/../c", "/a/c"}, {"/a/./b//c/", "/a/b/c"}, {"/..", "/"},
               {"/a/b/../../..", "/"}, {"/", "/"}};
  for (const auto& c : cases) EXPECT_EQ(fullPath(c.in), c.out) << c.in;

  // The working directory belongs to the whole process, so it is saved here and restored below.
  // Relative input is resolved against it, and an empty path yields the directory itself.
  std::string cwd = currentDirectory();
  ASSERT_TRUE(setCurrentDirectory(dir.path()));
  EXPECT_EQ(fullPath("x/../t.dat"), dir.path() + "/t.dat");
  EXPECT_EQ(fullPath(""), dir.path());
  EXPECT_TRUE(setCurrentDirectory(cwd));
  // Starting from kOk means the check below proves the failure filled in the code.
  int err = kOk;
  EXPECT_FALSE(setCurrentDirectory(dir.file("missing"), &err));
  EXPECT_EQ(err, kFileNotFound);
}

TEST_F(OsTest, OpenReportsWhyItFailed) {
  int err;
  // Default flags do not create a file, so an absent one fails with kFileNotFound. A missing
  // parent gives kPathNotFound instead.
  EXPECT_EQ(openFile(dir.file("none"), OpenFlags{}, &err), -1);
  EXPECT_EQ(err, kFileNotFound);
  EXPECT_EQ(openFile(dir.file("nodir/none"), OpenFlags{}, &err), -1);
  EXPECT_EQ(err, kPathNotFound);
  EXPECT_EQ(openFile(dir.path(), OpenFlags{}, &err), -1);  // a directory is no file
  EXPECT_EQ(err, kAccessDenied);

  writeText("there", "x");
  // The last flag asks for an exclusive create, so an existing name fails with kFileExists.
  EXPECT_EQ(openFile(dir.file("there"), OpenFlags{true, true, false, true}, &err), -1);
  EXPECT_EQ(err, kFileExists);
  // An exclusive create never follows a planted link.
  ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
  // The link points at a target that does not exist. The exclusive create still reports
  // kFileExists, and the target is never made.
  EXPECT_EQ(openFile(dir.file("link"), OpenFlags{true, true, false, true}, &err), -1);
  EXPECT_EQ(err, kFileExists);
  EXPECT_FALSE(fileExists(dir.file("target")));
}

TEST_F(OsTest, ReadAndWriteAtOffsets) {
  Fd fd = openRw(dir.file("f"));
  // Writing 4 bytes at offset 4 into an empty file gives it 8 bytes, the first four of them zero.
  EXPECT_EQ(writeAt(fd, 4, "abcd", 4), kOk);
  EXPECT_EQ(fileSize(fd, nullptr), 8);
  char buf[16] = {};
  int err;
  // Sixteen bytes are asked for at offset 2 of an 8-byte file, so 6 come back: two zero bytes,
  // then "abcd".
  EXPECT_EQ(readAt(fd, 2, buf, 16, &err), 6);  // short at the end of the file
  EXPECT_EQ(std::string(buf, 6), std::string("\0\0abcd", 6));
  EXPECT_EQ(truncateFile(fd, 5), kOk);
  EXPECT_EQ(fileSize(fd, nullptr), 5);
  EXPECT_EQ(readAt(fd, -1, buf, 1, &err), -1);
  EXPECT_EQ(syncFile(fd), kOk);
  closeFile(fd);
}

// Both descriptors come from the same process, yet their locks conflict. Each open keeps its own
// locks.
TEST_F(OsTest, OpenFileDescriptionLocksConflictBetweenOpens) {
  Fd a = openRw(dir.file("lock"));
  Fd b = openRw(dir.file("lock"));
  int err;
  // A write lock on bytes 0..14 (length 15). A's read request for 10..19 overlaps it and fails
  // with kLockViolation. A probe at byte 14 conflicts, while byte 15 lies just past the range.
  ASSERT_TRUE(tryLockRange(a, 0, 15, true, &err));
  EXPECT_FALSE(tryLockRange(b, 10, 10, false, &err));
  EXPECT_EQ(err, kLockViolation);
  EXPECT_TRUE(rangeConflicts(b, 14, 1, false));
  EXPECT_FALSE(rangeConflicts(b, 15, 1, true));
  EXPECT_FALSE(rangeConflicts(a, 0, 15, true));  // an open never conflicts with itself
  EXPECT_FALSE(tryLockRange(a, 0, 0, true, &err));  // empty ranges are refused
  EXPECT_EQ(unlockRange(a, 0, 15), kOk);
  // Once a has unlocked, b gets its read lock on 10..19.
  EXPECT_TRUE(tryLockRange(b, 10, 10, false, &err));

  // Read locks share; closing another descriptor of the file keeps them.
  EXPECT_TRUE(tryLockRange(a, 10, 1, false, &err));
  Fd c = openRw(dir.file("lock"));
  closeFile(c);
  // Closing a third descriptor of the same file left a's and b's locks in place, so a probe for a
  // write lock through a fresh descriptor still conflicts.
  EXPECT_TRUE(rangeConflicts(c = openRw(dir.file("lock")), 10, 1, true));
  closeFile(a);
  closeFile(b);
  EXPECT_FALSE(rangeConflicts(c, 10, 1, true));  // gone with their descriptors
  closeFile(c);
}

TEST_F(OsTest, NamesInDirectories) {
  writeText("A.DAT", "1");
  writeText("b.dat", "2");
  writeText("c.txt", "3");
  ASSERT_EQ(makeDirectory(dir.file("sub"), 0755), kOk);
  // A second makeDirectory on the same name fails with kFileExists. fileExists is false for a
  // directory.
  EXPECT_EQ(makeDirectory(dir.file("sub")), kFileExists);
  EXPECT_TRUE(isDirectory(dir.file("sub")));
  EXPECT_FALSE(fileExists(dir.file("sub")));

  // Matching is case-sensitive unless the third argument is true. "*.*" also matches "sub", which
  // has no dot, so it counts all four entries.
  EXPECT_EQ(listDirectory(dir.path(), "*.dat"), std::vector<std::string>{"b.dat"});
  EXPECT_EQ(listDirectory(dir.path(), "*.dat", true), (std::vector<std::string>{"A.DAT", "b.dat"}));
  EXPECT_EQ(listDirectory(dir.path(), "*.*").size(), 4u);
  // The existing spelling is returned for a case-only match. The input comes back unchanged when
  // it matches exactly or nothing matches.
  EXPECT_EQ(resolveCaseInsensitive(dir.file("a.dat")), dir.file("A.DAT"));
  EXPECT_EQ(resolveCaseInsensitive(dir.file("b.dat")), dir.file("b.dat"));
  EXPECT_EQ(resolveCaseInsensitive(dir.file("none.dat")), dir.file("none.dat"));

  // renameNoReplace leaves an existing target untouched and fails, whereas renameFile replaces it.
  EXPECT_EQ(renameNoReplace(dir.file("b.dat"), dir.file("c.txt")), kFileExists);
  EXPECT_EQ(readText(dir.file("c.txt")), "3");
  EXPECT_EQ(renameFile(dir.file("b.dat"), dir.file("c.txt")), kOk);
  EXPECT_EQ(readText(dir.file("c.txt")), "2");
  EXPECT_EQ(renameNoReplace(dir.file("c.txt"), dir.file("d.txt")), kOk);
  EXPECT_EQ(removeFile(dir.file("d.txt")), kOk);
  EXPECT_EQ(removeFile(dir.file("d.txt")), kFileNotFound);
  EXPECT_EQ(removeDirectory(dir.file("sub")), kOk);
}

TEST_F(OsTest, AttributesAndDates) {
  writeText("f", "12345");
  FileInfo info;
  ASSERT_EQ(statFile(dir.file("f"), &info), kOk);
  EXPECT_EQ(info.size, 5);
  EXPECT_FALSE(info.readOnly);
  // Setting the read-only state clears the owner write bit, which ::stat confirms. statFile
  // reports the state both ways.
  ASSERT_EQ(setReadOnly(dir.file("f"), true), kOk);
  struct stat st;
  ASSERT_EQ(::stat(dir.file("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IWUSR, 0u);
  statFile(dir.file("f"), &info);
  EXPECT_TRUE(info.readOnly);
  ASSERT_EQ(setReadOnly(dir.file("f"), false), kOk);
  statFile(dir.file("f"), &info);
  EXPECT_FALSE(info.readOnly);

  // 1234567890 seconds plus 123456789 nanoseconds. The value must come back exactly, so
  // modification times keep full nanosecond precision.
  const int64_t when = int64_t{1000000000} * 1234567890 + 123456789;
  ASSERT_EQ(setModificationTime(dir.file("f"), when), kOk);
  statFile(dir.file("f"), &info);
  EXPECT_EQ(info.mtimeNs, when);
  EXPECT_EQ(statFile(dir.file("none"), &info), kFileNotFound);
  // The two spellings name one file. A missing file never matches.
  EXPECT_TRUE(sameFile(dir.file("f"), dir.path() + "/./f"));
  EXPECT_FALSE(sameFile(dir.file("f"), dir.file("none")));
}

TEST_F(OsTest, FileSystemQueries) {
  EXPECT_GT(freeDiskSpace(dir.path()), 0);
  // A missing path gives -1 free space and an empty file-system type.
  EXPECT_EQ(freeDiskSpace(dir.file("none")), -1);
  EXPECT_FALSE(isRemote(dir.path()));
  EXPECT_FALSE(isRemote("/proc"));
  EXPECT_EQ(fileSystemType("/proc/self"), "proc");
  EXPECT_FALSE(fileSystemType(dir.path()).empty());
  EXPECT_EQ(fileSystemType(dir.file("none")), "");
}

TEST_F(OsTest, PrivateDirectoryIsOursAlone) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  std::string saved = old ? old : "";
  // lstat is used so that a link does not pass as the directory. The target must be a real
  // directory owned by the effective user with mode exactly 0700.
  auto check = [](const std::string& p) {
    struct stat st;
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  };

  // A directory of ours that others can enter is closed up.
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  // The directory is made 0755 beforehand; privateDirectory returns it and narrows it to 0700.
  ASSERT_EQ(::mkdir(dir.file("vorlane").c_str(), 0755), 0);
  EXPECT_EQ(privateDirectory(), dir.file("vorlane"));
  check(dir.file("vorlane"));

  // A link in its place is not followed: the per-user fallback is used.
  test::TempDir other;
  ::setenv("XDG_RUNTIME_DIR", other.path().c_str(), 1);
  ASSERT_EQ(::mkdir(other.file("elsewhere").c_str(), 0700), 0);
  // The name is a link to a private directory elsewhere. It is refused, and the per-user path is
  // used instead, for example /tmp/vorlane-1000 for user id 1000.
  ASSERT_EQ(::symlink(other.file("elsewhere").c_str(), other.file("vorlane").c_str()), 0);
  std::string fallback = privateDirectory();
  EXPECT_EQ(fallback, "/tmp/vorlane-" + std::to_string(::geteuid()));
  check(fallback);

  if (old)
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(OsTest, TempFilesAreNewAndPrivate) {
  // Each call makes a new file named with the directory and the prefix, with mode 0600. A
  // directory that does not exist gives an empty string.
  std::string a = makeTempFile(dir.path(), "vln");
  std::string b = makeTempFile(dir.path(), "vln");
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind(dir.path() + "/vln", 0), 0u);
  struct stat st;
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(makeTempFile(dir.file("missing"), "x"), "");
}

TEST_F(OsTest, ProgramAndEngineDirectories) {
  char exe[4096];
  // readlink does not add a terminator and returns the length, so the string is built from n
  // bytes.
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string path(exe, static_cast<size_t>(n));
  EXPECT_EQ(programDirectory(), path.substr(0, path.rfind('/')));
  // The tests link the engine into the program.
  EXPECT_EQ(engineDirectory(), programDirectory());
}

TEST_F(OsTest, ClocksAndRandomNumbers) {
  uint32_t t0 = tickCount();
  sleepMs(20);
  // The unsigned difference stays correct even if the tick counter wraps between the two reads.
  EXPECT_GE(static_cast<uint32_t>(tickCount() - t0), 20u);
  LocalTime lt = localNow();
  EXPECT_GE(lt.year, 2024);
  EXPECT_TRUE(lt.month >= 1 && lt.month <= 12 && lt.day >= 1 && lt.day <= 31 && lt.weekday <= 6);

  bool sawLo = false, sawHi = false;
  // The range includes both ends. Two thousand draws from five values should reach both 200 and
  // 204.
  for (int i = 0; i < 2000; ++i) {
    int32_t v = randomRange(200, 204);
    ASSERT_TRUE(v >= 200 && v <= 204) << v;
    sawLo |= v == 200;
    sawHi |= v == 204;
  }
  EXPECT_TRUE(sawLo && sawHi);
  EXPECT_EQ(randomRange(7, 7), 7);
  for (int i = 0; i < 100; ++i) ASSERT_NE(secureRandomNonZero(), 0);
  EXPECT_NE(secureRandomNonZero(), secureRandomNonZero());
}

TEST_F(OsTest, LibrariesLoadOnlyByAbsolutePath) {
  std::string error;
  // A bare name fails even though the C library is loadable, because loading requires an absolute
  // path. The error text is filled in.
  EXPECT_EQ(loadLibrary("libc.so.6", &error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(loadLibrary(dir.file("none.so"), &error), nullptr);
  EXPECT_FALSE(error.empty());

  Dl_info info;
  // dladdr gives the absolute file of the library that holds getpid, so loading that file and
  // looking up getpid must return the same address.
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::getpid), &info), 0);  // the C library
  void* lib = loadLibrary(info.dli_fname, &error);
  ASSERT_NE(lib, nullptr) << error;
  EXPECT_EQ(librarySymbol(lib, "getpid"), reinterpret_cast<void*>(&::getpid));
  EXPECT_EQ(librarySymbol(lib, "no_such_symbol_here"), nullptr);
  unloadLibrary(lib);
}

// ---- fault injection --------------------------------------------------------

TEST_F(OsTest, FaultsFailTheArmedWriteOnly) {
  struct Case {
    fault::Kind kind;
    int expected;
    const char* onDisk;
  } cases[] = {
      {fault::Kind::kError, kIoOther, "01111111"},
      {fault::Kind::kShortWrite, kIoOther, "22221111"},  // half of it got there
      {fault::Kind::kDiskFull, kDiskFull, "01111111"},
  };
  for (const auto& c : cases) {
    // Each case rewrites all 8 bytes before arming, so the file left by the previous case does not
    // matter. The open and the first write are not counted, since they happen before arming.
    Fd fd = openRw(dir.file("f"));
    ASSERT_EQ(writeAt(fd, 0, "11111111", 8), kOk);
    // The second counted write fails. The read in between is not a write and does not advance the
    // count.
    fault::arm(2, c.kind, fault::Ops::kWrites);
    char buf[8];
    int err;
    EXPECT_EQ(readAt(fd, 0, buf, 8, &err), 8);  // reads are not counted here
    EXPECT_EQ(writeAt(fd, 0, "0", 1), kOk);
    EXPECT_FALSE(fault::fired());
    // With kError, nothing of "22222222" lands and the file keeps "01111111". kShortWrite stores
    // half, giving "22221111". kDiskFull behaves like kError but reports kDiskFull.
    EXPECT_EQ(writeAt(fd, 0, "22222222", 8), c.expected);
    EXPECT_TRUE(fault::fired());
    EXPECT_EQ(fault::count(fault::Ops::kWrites), 2u);
    // The count for all classes is 3 (one read and two writes), against 2 for writes alone.
    EXPECT_EQ(fault::count(), 3u);
    EXPECT_EQ(readText(dir.file("f")), c.onDisk) << static_cast<int>(c.kind);
    EXPECT_EQ(writeAt(fd, 0, "3", 1), kOk);  // one fault per arming
    closeFile(fd);
  }
}

TEST_F(OsTest, StickyFaultsKeepFailingUntilDisarmed) {
  Fd fd = openRw(dir.file("f"));
  // The true argument makes the fault sticky: from the first counted write on, every write-class
  // call fails, truncation included, until disarm.
  fault::arm(1, fault::Kind::kDiskFull, fault::Ops::kWrites, true);
  EXPECT_EQ(writeAt(fd, 0, "a", 1), kDiskFull);
  EXPECT_EQ(truncateFile(fd, 0), kDiskFull);
  EXPECT_EQ(writeAt(fd, 0, "a", 1), kDiskFull);
  fault::disarm();
  EXPECT_EQ(writeAt(fd, 0, "a", 1), kOk);
  closeFile(fd);

  struct Case {
    fault::Ops ops;
    int (*call)(const std::string&);
  } others[] = {
      {fault::Ops::kOpens,
       [](const std::string& p) {
         int err;
         Fd f = openFile(p, OpenFlags{}, &err);
         // The armed open fails, so the file is closed only when a descriptor came back.
         if (f >= 0) closeFile(f);
         return err;
       }},
      {fault::Ops::kNames, [](const std::string& p) { return setReadOnly(p, true); }},
      {fault::Ops::kReads,
       [](const std::string& p) {
         int err;
         // Only reads are armed, so this open succeeds and the fault lands on readAt.
         Fd f = openFile(p, OpenFlags{}, &err);
         char c;
         readAt(f, 0, &c, 1, &err);
         closeFile(f);
         return err;
       }},
      {fault::Ops::kLocks,
       [](const std::string& p) {
         int err;
         Fd f = openFile(p, OpenFlags{}, &err);
         tryLockRange(f, 0, 1, false, &err);
         closeFile(f);
         return err;
       }},
  };
  for (const auto& c : others) {
    // Each class is armed on its first operation with kError, which every call reports as
    // kIoOther.
    fault::arm(1, fault::Kind::kError, c.ops);
    EXPECT_EQ(c.call(dir.file("f")), kIoOther) << static_cast<unsigned>(c.ops);
    EXPECT_TRUE(fault::fired());
  }
}

}  // namespace
}  // namespace vln::os
