// The one place where the engine calls the operating system.
//
// Every other unit of the engine reaches files, locks, clocks, random numbers
// and dynamic libraries through these functions, so that tests can inject
// faults (see fault.h) and so that path names are converted between the
// engine's code page 1252 and the UTF-8 of the file system in one place.
//
// Conventions: functions that can fail return an OS error code of the engine's
// own numbering (OsError below; 0 = success) or a bool with the error in the
// out parameter.  Path names passed in are code page 1252 text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vln::os {

// Error codes in the numbering the file layer reports as its I/O status
// (the classic numbering: 2 file not found, 3 path not found, 4 too many open
// files, 5 access denied, 32 sharing violation).  Everything else maps to
// kIoOther.
enum OsError : int {
  kOk = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,      // an operation on a file that is not open
  kNotSameDevice = 17,     // a rename across file systems
  kSharingViolation = 32,
  kLockViolation = 33,     // a byte-range lock held by someone else
  kDiskFull = 39,
  kNotSupported = 50,      // the file system offers no byte-range locks
  kFileExists = 80,
  kNotLocked = 158,        // unlocking a range that is not locked
  kIoOther = 31,
};

// Maps an errno value to OsError.
int fromErrno(int err);

// ---- path names -----------------------------------------------------------
std::string toNative(const std::string& path1252);   // 1252 -> UTF-8
std::string fromNative(const std::string& utf8);      // UTF-8 -> 1252 ('?' for unmappable)

// Expands a path to a full path (relative to the current directory, "." and
// ".." removed lexically, symlinks not resolved).  Separator is '/'.
std::string fullPath(const std::string& path);
std::string currentDirectory();
bool setCurrentDirectory(const std::string& dir, int* err = nullptr);

// ---- files ------------------------------------------------------------------
// A raw descriptor; -1 = none.
using Fd = int;

struct OpenFlags {
  bool write = false;      // open for reading and writing, else read only
  bool create = false;     // create when missing
  bool truncate = false;   // cut to 0 when opened
  bool exclusive = false;  // fail with kFileExists when it exists (O_EXCL|O_NOFOLLOW)
};
// Opens a file; returns the descriptor or -1 with *err set.  Always O_CLOEXEC.
Fd openFile(const std::string& path, OpenFlags flags, int* err);
int closeFile(Fd fd);

// Reads up to len bytes at offset; loops over short reads.  Returns the number
// of bytes read (less than len at end of file) or -1 with *err set.
int64_t readAt(Fd fd, int64_t offset, void* buf, int64_t len, int* err);
// Writes all len bytes at offset; returns 0 or the error (kDiskFull for ENOSPC,
// kIoOther for a short write that cannot be completed).
int writeAt(Fd fd, int64_t offset, const void* buf, int64_t len);
int truncateFile(Fd fd, int64_t length);
int64_t fileSize(Fd fd, int* err);   // -1 on failure
int syncFile(Fd fd);

// ---- byte-range locks (open-file-description locks) -------------------------
// Non-blocking; true when granted.  exclusive = write lock, else read lock.
// A lock held by someone else gives kLockViolation; len must be positive.
bool tryLockRange(Fd fd, int64_t offset, int64_t len, bool exclusive, int* err);
// Blocking variant (used only for very short critical sections of the layer
// itself, such as the sharing-mode check).
bool lockRangeWait(Fd fd, int64_t offset, int64_t len, bool exclusive, int* err);
int unlockRange(Fd fd, int64_t offset, int64_t len);
// True when another open file description holds a lock that conflicts with a
// lock of the given kind on the range (F_OFD_GETLK).
// A failed query counts as a conflict.
bool rangeConflicts(Fd fd, int64_t offset, int64_t len, bool exclusive);
// The same, reporting a failed query in *err (and returning false then).
bool rangeConflicts(Fd fd, int64_t offset, int64_t len, bool exclusive, int* err);

// ---- names in directories -----------------------------------------------------
bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);
int removeFile(const std::string& path);
int renameFile(const std::string& from, const std::string& to);        // replaces `to`
int renameNoReplace(const std::string& from, const std::string& to);   // fails with kFileExists
int makeDirectory(const std::string& path, unsigned mode = 0777);
int removeDirectory(const std::string& path);

struct FileInfo {
  int64_t size = 0;
  int64_t mtimeNs = 0;   // modification time, nanoseconds since the epoch
  bool directory = false;
  bool readOnly = false;  // owner write bit clear
};
int statFile(const std::string& path, FileInfo* info);
// The read-only attribute is the owner write bit.
int setReadOnly(const std::string& path, bool readOnly);
int setModificationTime(const std::string& path, int64_t mtimeNs);
// True when both names exist and are the same file (device and inode).
bool sameFile(const std::string& a, const std::string& b);

// Names (not paths) of the entries of dir matching a shell pattern, sorted.
// caseInsensitive compares the pattern without regard to ASCII case.
std::vector<std::string> listDirectory(const std::string& dir, const std::string& pattern,
                                       bool caseInsensitive = false);
// When path does not exist, looks for an entry of its directory whose name
// equals its name without regard to ASCII case and returns that path;
// otherwise returns path unchanged.
std::string resolveCaseInsensitive(const std::string& path);

// Free bytes for an unprivileged user on the file system holding path; -1 on failure.
int64_t freeDiskSpace(const std::string& path);
// True when the directory lies on a network file system (NFS, SMB/CIFS, 9P,
// Ceph, AFS, FUSE network file systems).
bool isRemote(const std::string& path);
// The type of the file system holding path as the kernel's mount table names
// it ("ext4", "nfs4", "fuse.sshfs", ...); empty when it cannot be told.
std::string fileSystemType(const std::string& path);

// The per-user private directory: $XDG_RUNTIME_DIR/vorlane, else
// /tmp/vorlane-<uid>; created with mode 0700 and checked for owner and
// symlinks.  Returns an empty text when no safe directory can be had.
std::string privateDirectory();
// Creates a new file with a unique name in dir (O_EXCL|O_NOFOLLOW) from the
// given prefix; returns its path, empty on failure.
std::string makeTempFile(const std::string& dir, const std::string& prefix);

// Directory of the running program and of the engine library (dladdr), both
// ending without separator.
std::string programDirectory();
std::string engineDirectory();
// The running process's id.
int processId();

// ---- time -------------------------------------------------------------------
// Milliseconds of a monotonic clock; compare with differences only.
uint32_t tickCount();
void sleepMs(unsigned ms);
struct LocalTime {
  int year, month, day, hour, minute, second, millisecond, weekday;  // weekday 0 = Sunday
};
LocalTime localNow();
int64_t unixTimeNs();

// ---- random numbers ---------------------------------------------------------
// Uniform in [lo, hi]; the generator is seeded once when the engine loads.
int32_t randomRange(int32_t lo, int32_t hi);
// A random non-zero 32-bit value from the kernel (getrandom); for user ids.
int32_t secureRandomNonZero();

// ---- dynamic libraries ------------------------------------------------------
// Only absolute paths are loaded (never a search of the library path or of
// the current directory).
void* loadLibrary(const std::string& path, std::string* error);
void* librarySymbol(void* lib, const char* name);
void unloadLibrary(void* lib);

}  // namespace vln::os
