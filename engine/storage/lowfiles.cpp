// The low-level file layer: a budget of operating-system handles shared by
// every engine file, a most-recently-used ring of the physically open ones,
// transparent reopening, sharing modes and the table cipher.
#include "storage/lowfiles.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/os.h"
#include "storage/crypt.h"

namespace vln::files {
namespace {

// Sharing modes live as read locks on three bytes far beyond any data.  A
// read lock on kMarkerWrite says "open with write access", one on
// kMarkerDenyWrite says "others may not write".  kMarkerGuard serialises the
// check-and-set of the two across processes.
constexpr int64_t kMarkerWrite = int64_t{1} << 62;
constexpr int64_t kMarkerDenyWrite = kMarkerWrite + 1;
constexpr int64_t kMarkerGuard = kMarkerWrite + 2;

constexpr uint32_t kMaxCompare = 1024;
constexpr uint32_t kCopyBuffer = 32767;
constexpr int kMinHandles = 5;
constexpr int kFreeOnExhaustion = 6;

struct State {
  uint16_t status = 0;
  int lastOsError = 0;
  int limit = kDefaultHandleLimit;
  int budget = kDefaultHandleLimit;  // handles that may still be opened
  int logical = 0;
  int physical = 0;
  FileBlock* head = nullptr;  // most recently used
  FileBlock* tail = nullptr;  // least recently used
};
// Constant-initialised and trivially destructible: usable by file blocks
// that live in static storage until the very end of the process.
State g;

bool writeAccess(uint8_t mode) { return (mode & 0x03) != 0; }
bool deniesWriting(uint8_t mode) {
  uint8_t share = mode & 0x70;
  return share == 0x10 || share == 0x20;
}

void setStatus(int status, int osError = 0) {
  g.status = static_cast<uint16_t>(status);
  g.lastOsError = status == 0 ? 0 : (osError != 0 ? osError : status);
}

// ---- the ring ---------------------------------------------------------------

void unlinkRing(FileBlock& f) {
  if (f.prev)
    f.prev->next = f.next;
  else if (g.head == &f)
    g.head = f.next;
  if (f.next)
    f.next->prev = f.prev;
  else if (g.tail == &f)
    g.tail = f.prev;
  f.prev = f.next = nullptr;
}

void pushFront(FileBlock& f) {
  f.prev = nullptr;
  f.next = g.head;
  if (g.head) g.head->prev = &f;
  g.head = &f;
  if (!g.tail) g.tail = &f;
}

void touch(FileBlock& f) {
  if (g.head == &f) return;
  unlinkRing(f);
  pushFront(f);
}

// Closes the OS file of a block; the block stays logically open.
int physicalClose(FileBlock& f) {
  if (!f.isOpen) return os::kOk;
  int e = os::closeFile(f.fd);
  f.fd = -1;
  f.isOpen = false;
  unlinkRing(f);
  --g.physical;
  ++g.budget;
  return e;
}

// Closes the least recently used file that holds no lock.
bool evictOne() {
  for (FileBlock* p = g.tail; p; p = p->prev) {
    if (p->pins == 0) {
      physicalClose(*p);
      return true;
    }
  }
  return false;
}

void spendHandle(FileBlock& f) {
  if (g.budget > 0) --g.budget;
  ++g.physical;
  pushFront(f);
}

// ---- sharing modes ------------------------------------------------------------

// Checks the other opens of the file against `mode` and, unless checkOnly,
// records this open's markers on fd.  Returns 0 or the error (32 for a
// sharing violation).
int claimSharing(os::Fd fd, uint8_t mode, bool checkOnly) {
  bool w = writeAccess(mode);
  bool dw = deniesWriting(mode);
  if (!w && !dw) return os::kOk;
  int err = os::kOk;
  // Openers that write take the guard alone; read-only openers share it, as
  // they never conflict with one another.
  if (!os::lockRangeWait(fd, kMarkerGuard, 1, w, &err)) {
    // A file system without byte-range locks cannot enforce sharing at all;
    // the open goes ahead unprotected, as it would on a local disk without
    // sharing support.
    return err == os::kNotSupported ? os::kOk : err;
  }
  int result = os::kOk;
  int qerr = os::kOk;
  if (w && os::rangeConflicts(fd, kMarkerDenyWrite, 1, true, &qerr)) result = os::kSharingViolation;
  if (result == os::kOk && qerr == os::kOk && dw && os::rangeConflicts(fd, kMarkerWrite, 1, true, &qerr))
    result = os::kSharingViolation;
  if (result == os::kOk && qerr != os::kOk) result = qerr;
  if (result == os::kOk && !checkOnly) {
    if (w && !os::tryLockRange(fd, kMarkerWrite, 1, false, &err))
      result = err;
    else if (dw && !os::tryLockRange(fd, kMarkerDenyWrite, 1, false, &err))
      result = err;
  }
  int u = os::unlockRange(fd, kMarkerGuard, 1);
  // A guard that stays locked would block every other opener: the caller
  // closes the descriptor, which drops it.
  if (result == os::kOk && u != os::kOk) result = u;
  return result;
}

// ---- opening ------------------------------------------------------------------

// Opens the existing file of a block with its mode (attributes prepared,
// sharing checked).  Returns 0 or the error; does not touch the budget.
int physicalOpen(FileBlock& f) {
  bool w = writeAccess(f.mode);
  if (w || !deniesWriting(f.mode)) {
    os::FileInfo info;
    int e = os::statFile(f.name, &info);
    if (e != os::kOk) return e;
    if (info.readOnly && os::setReadOnly(f.name, false) != os::kOk && w) return kStatusWriteFailed;
  }
  int err = os::kOk;
  os::Fd fd = os::openFile(f.name, os::OpenFlags{w, false, false, false}, &err);
  if (fd < 0) return err;
  int s = claimSharing(fd, f.mode, false);
  if (s != os::kOk) {
    os::closeFile(fd);
    return s;
  }
  f.fd = fd;
  f.isOpen = true;
  return os::kOk;
}

enum class Creation { kNone, kReplace, kNew };

// Creates the file when asked to, then opens it.
int attemptOpen(FileBlock& f, Creation how) {
  if (how == Creation::kReplace) {
    int err = os::kOk;
    os::Fd fd = os::openFile(f.name, os::OpenFlags{true, true, false, false}, &err);
    if (fd < 0) return err;
    // Emptying a file that another open holds against writers would destroy
    // its data: check the sharing first, as a writer with this mode.
    int s = claimSharing(fd, static_cast<uint8_t>(f.mode | 0x02), true);
    if (s == os::kOk) s = os::truncateFile(fd, 0);
    os::closeFile(fd);
    if (s != os::kOk) return s;
  } else if (how == Creation::kNew) {
    int err = os::kOk;
    os::Fd fd = os::openFile(f.name, os::OpenFlags{true, true, false, true}, &err);
    if (fd < 0) return err;
    os::closeFile(fd);
    int e = physicalOpen(f);
    if (e != os::kOk) os::removeFile(f.name);  // ours, created a moment ago
    return e;
  }
  return physicalOpen(f);
}

bool openCommon(FileBlock& f, const std::string& name, uint8_t mode, Creation how) {
  try {
    if (f.counted || f.isOpen) close(f);
    f.name = os::fullPath(name);
    f.mode = mode;
    f.headerLockNesting = 0;
    f.pins = 0;
    f.lockedRanges.clear();
    while (g.budget < 1 && evictOne()) {
    }
    if (g.budget < 1) {
      setStatus(os::kTooManyOpenFiles);
      return false;
    }
    int err = attemptOpen(f, how);
    if (err == os::kTooManyOpenFiles) {
      // The system has fewer handles than the budget promised: give some of
      // ours back and try once more.
      g.budget = 0;
      for (int i = 0; i < kFreeOnExhaustion && evictOne(); ++i) {
      }
      err = attemptOpen(f, how);
      g.budget = 0;
    }
    if (err != os::kOk) {
      setStatus(err);
      return false;
    }
    spendHandle(f);
    f.counted = true;
    ++g.logical;
    setStatus(kStatusOk);
    return true;
  } catch (...) {
    setStatus(os::kIoOther);
    return false;
  }
}

// Makes sure a logically open file is physically open and at the front of
// the ring.  On failure the status tells why.
bool ensureOpen(FileBlock& f) {
  if (!f.counted) {
    setStatus(os::kInvalidHandle);
    return false;
  }
  if (f.isOpen) {
    touch(f);
    return true;
  }
  if (g.budget <= 0 && !evictOne()) {
    setStatus(os::kTooManyOpenFiles);
    return false;
  }
  int err = physicalOpen(f);
  if (err == os::kTooManyOpenFiles) {
    g.budget = 0;
    if (!evictOne()) {
      setStatus(os::kTooManyOpenFiles);
      return false;
    }
    err = physicalOpen(f);
  }
  if (err != os::kOk) {
    setStatus(err);
    return false;
  }
  spendHandle(f);
  return true;
}

// A failed transfer closes the file (its next use reopens it), unless the
// file holds locks: closing would silently drop them.
void failTransfer(FileBlock& f, int status, int osError) {
  if (f.pins == 0) physicalClose(f);
  setStatus(status, osError != 0 ? osError : os::kIoOther);
}

}  // namespace

FileBlock::~FileBlock() {
  if (counted || isOpen) {
    // Closing a forgotten block must not hide the status of the operation
    // that made its owner give up.
    uint16_t status = g.status;
    int osError = g.lastOsError;
    close(*this);
    g.status = status;
    g.lastOsError = osError;
  }
}

uint16_t ioStatus() { return g.status; }
void setIoStatus(uint16_t status) { setStatus(status); }
int lastOsError() { return g.lastOsError; }
int handleBudget() { return g.budget; }
int openFileCount() { return g.logical; }
int physicalOpenCount() { return g.physical; }

void setHandleLimit(int total) {
  total = std::max(total, kMinHandles);
  g.limit = total;
  g.budget = total - g.physical;
  while (g.budget < 0 && evictOne()) {
  }
}

bool open(FileBlock& f, const std::string& name, uint8_t mode) {
  return openCommon(f, name, mode, Creation::kNone);
}

bool create(FileBlock& f, const std::string& name, uint8_t mode) {
  return openCommon(f, name, mode, Creation::kReplace);
}

bool createNew(FileBlock& f, const std::string& name, uint8_t mode) {
  return openCommon(f, name, mode, Creation::kNew);
}

bool read(FileBlock& f, int64_t offset, uint32_t length, int32_t key, void* buffer) {
  if (!ensureOpen(f)) return false;
  if (length == 0) {
    setStatus(kStatusOk);
    return true;
  }
  if (buffer == nullptr || offset < 0) {
    setStatus(kStatusReadFailed, os::kIoOther);
    return false;
  }
  int err = os::kOk;
  int64_t n = os::readAt(f.fd, offset, buffer, length, &err);
  if (n != static_cast<int64_t>(length)) {
    failTransfer(f, kStatusReadFailed, err);
    return false;
  }
  if (key != 0) crypt::decipher(buffer, length, key);
  setStatus(kStatusOk);
  return true;
}

int64_t readSome(FileBlock& f, int64_t offset, uint32_t length, void* buffer) {
  if (!ensureOpen(f)) return -1;
  if (length == 0) {
    setStatus(kStatusOk);
    return 0;
  }
  if (buffer == nullptr || offset < 0) {
    setStatus(kStatusReadFailed, os::kIoOther);
    return -1;
  }
  int err = os::kOk;
  int64_t n = os::readAt(f.fd, offset, buffer, length, &err);
  if (n < 0) {
    failTransfer(f, kStatusReadFailed, err);
    return -1;
  }
  setStatus(kStatusOk);
  return n;
}

bool write(FileBlock& f, int64_t offset, uint32_t length, int32_t key, const void* buffer) {
  if (!ensureOpen(f)) return false;
  if (length == 0) {
    setStatus(kStatusOk);
    return true;
  }
  if (buffer == nullptr || offset < 0) {
    setStatus(kStatusWriteFailed, os::kIoOther);
    return false;
  }
  try {
    const void* src = buffer;
    std::vector<uint8_t> enciphered;
    if (key != 0) {
      // The caller's buffer stays plain.
      const auto* p = static_cast<const uint8_t*>(buffer);
      enciphered.assign(p, p + length);
      crypt::encipher(enciphered.data(), length, key);
      src = enciphered.data();
    }
    int e = os::writeAt(f.fd, offset, src, length);
    if (e != os::kOk) {
      failTransfer(f, kStatusWriteFailed, e);
      return false;
    }
  } catch (...) {
    setStatus(kStatusWriteFailed, os::kIoOther);
    return false;
  }
  setStatus(kStatusOk);
  return true;
}

bool writeIfDifferent(FileBlock& f, int64_t offset, uint32_t length, const void* buffer) {
  if (length > kMaxCompare) {
    setStatus(kStatusWriteFailed, os::kIoOther);
    return false;
  }
  if (!ensureOpen(f)) return false;
  if (length == 0) {
    setStatus(kStatusOk);
    return true;
  }
  if (buffer == nullptr || offset < 0) {
    setStatus(kStatusWriteFailed, os::kIoOther);
    return false;
  }
  int err = os::kOk;
  int64_t sz = os::fileSize(f.fd, &err);
  if (sz >= 0 && sz - static_cast<int64_t>(length) >= offset) {
    uint8_t current[kMaxCompare];
    int64_t n = os::readAt(f.fd, offset, current, length, &err);
    if (n == static_cast<int64_t>(length) && std::memcmp(current, buffer, length) == 0) {
      setStatus(kStatusOk);
      return true;
    }
  }
  // Different, not there yet, or unreadable: write.
  return write(f, offset, length, 0, buffer);
}

int64_t size(FileBlock& f) {
  if (!ensureOpen(f)) return -1;
  int err = os::kOk;
  int64_t sz = os::fileSize(f.fd, &err);
  if (sz < 0) {
    failTransfer(f, kStatusReadFailed, err);
    return -1;
  }
  setStatus(kStatusOk);
  return sz;
}

bool truncate(FileBlock& f, int64_t offset) {
  if (!ensureOpen(f)) return false;
  if (offset < 0) {
    setStatus(kStatusWriteFailed, os::kIoOther);
    return false;
  }
  int err = os::kOk;
  int64_t sz = os::fileSize(f.fd, &err);
  if (sz < 0) {
    failTransfer(f, kStatusWriteFailed, err);
    return false;
  }
  if (offset < sz) {
    int e = os::truncateFile(f.fd, offset);
    if (e != os::kOk) {
      failTransfer(f, kStatusWriteFailed, e);
      return false;
    }
  }
  setStatus(kStatusOk);
  return true;
}

bool sync(FileBlock& f) {
  if (!ensureOpen(f)) return false;
  int e = os::syncFile(f.fd);
  if (e != os::kOk) {
    failTransfer(f, kStatusWriteFailed, e);
    return false;
  }
  setStatus(kStatusOk);
  return true;
}

void close(FileBlock& f, bool setReadOnly) {
  bool wasCounted = f.counted;
  if (f.counted) {
    f.counted = false;
    --g.logical;
  }
  int e = physicalClose(f);
  f.pins = 0;
  f.lockedRanges.clear();
  f.headerLockNesting = 0;
  if (e != os::kOk) {
    setStatus(kStatusWriteFailed, e);
    return;
  }
  if (setReadOnly && wasCounted && !f.name.empty()) os::setReadOnly(f.name, true);
  setStatus(kStatusOk);
}

bool erase(FileBlock& f) {
  close(f);
  if (f.name.empty()) {
    setStatus(os::kFileNotFound);
    return false;
  }
  return eraseName(f.name);
}

bool eraseName(const std::string& name) {
  try {
    // The read-only attribute (the owner write bit) does not keep a name
    // from being removed here, so it needs no clearing first.
    int e = os::removeFile(os::fullPath(name));
    if (e != os::kOk && e != os::kFileNotFound && e != os::kPathNotFound) {
      setStatus(e);
      return false;
    }
    setStatus(kStatusOk);
    return true;
  } catch (...) {
    setStatus(os::kIoOther);
    return false;
  }
}

int copy(const std::string& source, const std::string& target) {
  int result = os::kOk;
  try {
    if (os::sameFile(source, target)) {
      // Creating the target would empty the source.
      setStatus(os::kSharingViolation);
      return os::kSharingViolation;
    }
    FileBlock in, out;
    if (!open(in, source, kModeCopySource)) return g.status;
    if (!create(out, target, kModeExclusive)) {
      result = g.status;
      close(in);
      setStatus(result);
      return result;
    }
    std::vector<char> buf(kCopyBuffer);
    int64_t pos = 0;
    for (;;) {
      int64_t n = readSome(in, pos, kCopyBuffer, buf.data());
      if (n < 0) {
        result = g.lastOsError;
        break;
      }
      if (n > 0 && !write(out, pos, static_cast<uint32_t>(n), 0, buf.data())) {
        result = g.lastOsError;
        break;
      }
      pos += n;
      if (n < static_cast<int64_t>(kCopyBuffer)) break;
    }
    close(in);
    close(out);
    if (result == os::kOk && g.status != kStatusOk) result = g.lastOsError;
    if (result == os::kOk) {
      os::FileInfo info;
      result = os::statFile(in.name, &info);
      if (result == os::kOk) result = os::setModificationTime(out.name, info.mtimeNs);
    }
    if (result != os::kOk) {
      uint16_t s = g.status;
      eraseName(out.name);  // the partial copy is ours
      g.status = s;
    }
  } catch (...) {
    result = os::kIoOther;
  }
  setStatus(result);
  return result;
}

bool lockRange(FileBlock& f, int64_t offset, int64_t length) {
  if (length <= 0 || offset < 0 || offset > kMarkerWrite - length) {
    // The top of the offset range belongs to the sharing markers.
    setStatus(os::kLockViolation);
    return false;
  }
  if (!ensureOpen(f)) return false;
  for (const auto& r : f.lockedRanges) {
    if (offset < r.first + r.second && r.first < offset + length) {
      setStatus(os::kLockViolation);
      return false;
    }
  }
  try {
    f.lockedRanges.emplace_back(offset, length);
  } catch (...) {
    setStatus(os::kIoOther);
    return false;
  }
  int err = os::kOk;
  if (!os::tryLockRange(f.fd, offset, length, true, &err)) {
    f.lockedRanges.pop_back();
    setStatus(err);
    return false;
  }
  ++f.pins;
  setStatus(kStatusOk);
  return true;
}

bool unlockRange(FileBlock& f, int64_t offset, int64_t length) {
  auto it = std::find(f.lockedRanges.begin(), f.lockedRanges.end(), std::make_pair(offset, length));
  if (it == f.lockedRanges.end() || !f.isOpen) {
    setStatus(os::kNotLocked);
    return false;
  }
  int e = os::unlockRange(f.fd, offset, length);
  if (e != os::kOk) {
    setStatus(e);  // still locked, still pinned
    return false;
  }
  f.lockedRanges.erase(it);
  if (f.pins > 0) --f.pins;
  touch(f);
  setStatus(kStatusOk);
  return true;
}

void closeAllPhysical() {
  FileBlock* p = g.tail;
  while (p) {
    FileBlock* prev = p->prev;
    if (p->pins == 0) physicalClose(*p);
    p = prev;
  }
}

// ---- session marks --------------------------------------------------------------------------

Mark::~Mark() { dropMark(*this); }

void dropMark(Mark& m) {
  if (m.fd >= 0) os::closeFile(m.fd);  // closing the descriptor releases its lock
  m.fd = -1;
  m.offset = -1;
}

bool takeMark(Mark& m, const std::string& name, int64_t index) {
  dropMark(m);
  if (index < 0 || index >= kMarkerWrite - kMarkBase) {
    setStatus(os::kLockViolation);
    return false;
  }
  int err = os::kOk;
  os::OpenFlags flags;
  flags.write = true;
  int fd = os::openFile(name, flags, &err);
  if (fd < 0) {
    setStatus(err);
    return false;
  }
  if (!os::tryLockRange(fd, kMarkBase + index, 1, true, &err)) {
    os::closeFile(fd);
    setStatus(err);
    return false;
  }
  m.fd = fd;
  m.offset = kMarkBase + index;
  setStatus(kStatusOk);
  return true;
}

int markHeld(FileBlock& f, int64_t index) {
  if (index < 0 || index >= kMarkerWrite - kMarkBase || !ensureOpen(f)) return -1;
  int err = os::kOk;
  bool held = os::rangeConflicts(f.fd, kMarkBase + index, 1, true, &err);
  if (err != os::kOk) return -1;
  return held ? 1 : 0;
}

}  // namespace vln::files
