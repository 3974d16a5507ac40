// The low-level file layer.
//
// Every engine file (table, memo, blob, index, lock file, moved-record log,
// journal) is reached through a FileBlock.  The layer keeps at most a budget of
// operating-system handles open, closes the least recently used file when it
// needs a handle and reopens files on demand with the mode they were opened
// with, so any number of files can be logically open.  Transfers given a
// non-zero key are enciphered with the table cipher.  Every operation sets the
// process-wide I/O status instead of throwing.
//
// Sharing modes are emulated with open-file-description read locks on marker
// bytes far past any data; a conflict is the sharing violation (status 32).
// A file that holds a byte-range lock taken through lockRange() is pinned: it
// is never closed behind its owner's back while the lock is held.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vln::files {

// Access modes (access for this process / what others may do).
enum Mode : uint8_t {
  kModeShared = 0x42,        // read and write / others read and write
  kModeReadShared = 0x40,    // read only      / others read and write
  kModeExclusive = 0x22,     // read and write / others read only
  kModeReadDenyWrite = 0xA0, // read only      / others read only
  kModeCopySource = 0xC0,    // read only      / others read and write
};

// I/O status values besides the OS error codes of os.h.
enum Status : uint16_t {
  kStatusOk = 0,
  kStatusReadFailed = 2,
  kStatusWriteFailed = 3,
};

struct FileBlock {
  // ring of physically open files (most recently used at the front)
  FileBlock* prev = nullptr;
  FileBlock* next = nullptr;
  bool isOpen = false;      // the OS file is open now
  bool counted = false;     // logically open
  uint8_t mode = 0;
  uint16_t headerLockNesting = 0;  // used by the lock-file protocol
  int pins = 0;                    // >0: never closed by the LRU policy
  int fd = -1;
  std::string name;  // full path, code page 1252
  // ranges locked through lockRange() (offset, length); one pin each
  std::vector<std::pair<int64_t, int64_t>> lockedRanges;

  FileBlock() = default;
  FileBlock(const FileBlock&) = delete;
  FileBlock& operator=(const FileBlock&) = delete;
  ~FileBlock();  // closes the file when still open
};

// Process-wide state.
uint16_t ioStatus();
void setIoStatus(uint16_t status);
// The operating-system error (os.h numbering) behind the last failed
// operation; for failed reads and writes it tells more than status 2 or 3
// (kDiskFull for a full disk, for example).
int lastOsError();
int handleBudget();     // handles that may still be opened
int openFileCount();    // logically open files
int physicalOpenCount();
// Tests may lower the budget (the total number of handles); at least 5.
void setHandleLimit(int total);
constexpr int kDefaultHandleLimit = 20;

// Each returns true on success; on failure ioStatus() tells why.  An
// operation that has to reopen a file and cannot reports the open's error
// (for example 32 when another process now denies the access).
bool open(FileBlock& f, const std::string& name, uint8_t mode);
bool create(FileBlock& f, const std::string& name, uint8_t mode);  // replaces an existing file
// Creates the file only when it does not exist yet (O_EXCL); status 80 when it does.
bool createNew(FileBlock& f, const std::string& name, uint8_t mode);
bool read(FileBlock& f, int64_t offset, uint32_t length, int32_t key, void* buffer);
// Reads up to length bytes; returns the count read (short at end of file), -1 on failure.
int64_t readSome(FileBlock& f, int64_t offset, uint32_t length, void* buffer);
bool write(FileBlock& f, int64_t offset, uint32_t length, int32_t key, const void* buffer);
bool writeIfDifferent(FileBlock& f, int64_t offset, uint32_t length, const void* buffer);
int64_t size(FileBlock& f);  // -1 on failure
bool truncate(FileBlock& f, int64_t offset);
bool sync(FileBlock& f);
void close(FileBlock& f, bool setReadOnly = false);
bool erase(FileBlock& f);
// Deletes a file by name, read-only or not; true when gone (a file that does
// not exist counts as gone).  As everywhere on this system,
// opens of the file, here or in other processes, keep working on the
// deleted file.
bool eraseName(const std::string& name);
// Copies a file through a 32767-byte buffer; gives the copy the source's date.
// Returns the OS error code (0 = success).
int copy(const std::string& source, const std::string& target);

// Byte-range locks on an open file (non-blocking, exclusive; the file needs
// write access).  A granted lock pins the file until the matching unlock,
// which must name exactly the locked range (else status 158).  A range that
// overlaps one this block already holds, or is held by anyone else, is
// refused with status 33.
bool lockRange(FileBlock& f, int64_t offset, int64_t length);
bool unlockRange(FileBlock& f, int64_t offset, int64_t length);

// Test hook: physically closes every unpinned file (as the LRU policy might).
void closeAllPhysical();

// Session marks.  A mark is an exclusive lock on one byte of a file, held
// through a descriptor of its own that is neither counted against the handle
// budget nor ever closed by the least-recently-used policy.  The system drops
// it when its process ends, however it ends, so another process can tell a
// live holder from a dead one by asking whether the byte is locked.
struct Mark {
  int fd = -1;
  int64_t offset = -1;
  Mark() = default;
  Mark(const Mark&) = delete;
  Mark& operator=(const Mark&) = delete;
  ~Mark();  // drops the mark
};
// Marks lie between any data and the sharing markers.
constexpr int64_t kMarkBase = int64_t{1} << 61;
// Takes the mark at kMarkBase + index of the named file (a mark already held
// by m is dropped first).  False when another open of the file holds it
// (status 33) or the file cannot be opened.
bool takeMark(Mark& m, const std::string& name, int64_t index);
void dropMark(Mark& m);
// Whether some open of f's file other than f itself holds the mark at
// kMarkBase + index: 1 = held, 0 = free, -1 = cannot tell (f cannot be
// opened, or the query failed).
int markHeld(FileBlock& f, int64_t index);

}  // namespace vln::files
