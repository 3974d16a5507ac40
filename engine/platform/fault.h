// Fault injection for tests.
//
// The platform layer counts its fallible operating-system calls (opens,
// reads, writes, truncates, syncs, renames, removes, attribute and date
// changes, lock calls).  A test arms the
// injector to fail the Nth counted call from now on; the call then fails the
// way the chosen kind says and the injector disarms itself (one fault per
// arming) unless `sticky` is set, in which case every later call fails too
// (a disk that stays full).
#pragma once

#include <cstdint>

namespace vln::os::fault {

enum class Kind {
  kError,       // the call fails with an I/O error (EIO)
  kShortWrite,  // a write stores only part of its bytes, then fails
  kDiskFull,    // a write fails with ENOSPC
  kExit,        // the process ends at once, before the call, as if killed
};

enum class Ops : unsigned {
  kWrites = 1,         // writeAt, truncateFile, syncFile
  kReads = 2,          // readAt
  kOpens = 4,          // openFile
  kNames = 8,          // renameFile, renameNoReplace, removeFile, makeDirectory,
                       // removeDirectory, setReadOnly, setModificationTime
  kLocks = 16,         // tryLockRange, lockRangeWait, unlockRange
  kAll = 31,
};
constexpr unsigned kCategoryCount = 5;
constexpr Ops operator|(Ops a, Ops b) {
  return static_cast<Ops>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

// Fail the nth (1-based) counted call among the selected operations.  For a
// read, an open, a name or a lock call every kind fails with EIO, except that
// kDiskFull gives ENOSPC where a file system can report it (opens, names,
// truncates).  nth = 0 disarms.
void arm(uint64_t nth, Kind kind, Ops ops = Ops::kAll, bool sticky = false);
void disarm();
// Counted calls since the last arm() or resetCount(): all of them, or those
// of the selected operations.
uint64_t count();
uint64_t count(Ops ops);
void resetCount();
// True once an armed fault has fired since the last arm().
bool fired();

}  // namespace vln::os::fault
