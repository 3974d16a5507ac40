// Files, path names, byte-range locks and directory entries.
//
// Every fallible call asks the fault injector first (fault_hook.h), so that
// tests can make any of them fail the way a real system does.
#include "platform/os.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "common/codepage.h"
#include "platform/fault_hook.h"

namespace vln::os {
namespace {

using fault::Ops;
using fault::detail::Outcome;

// Each single pread or pwrite asks for at most 1 GiB (2^30 bytes). The loops in readAt and
// writeAll carry on from where the previous call stopped, so a 3 GiB request takes at least three
// system calls.
constexpr int64_t kMaxChunk = int64_t{1} << 30;

// The error a faulted call reports, in errno terms.
int faultErrno(Outcome o, bool canBeFull) {
  // Only a kDiskFull outcome on a call that passes canBeFull becomes ENOSPC; kError and
  // kShortWrite always become EIO. For example, openFile passes true, so kDiskFull ends as
  // kDiskFull, while readAt passes false, so the same kind ends as kIoOther.
  return (o == Outcome::kDiskFull && canBeFull) ? ENOSPC : EIO;
}

// The text before the last slash, for example "a/b/c" gives "a/b" and "/c" gives "/". A name
// without any slash lies in the current directory, so it gives ".".
std::string parentOf(const std::string& native) {
  auto slash = native.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return native.substr(0, slash);
}

// ENOENT means "file not found" when the directory exists and "path not
// found" when it does not.
int pathError(int err, const std::string& native) {
  // Only ENOENT needs the extra look at the parent; every other errno goes straight to fromErrno.
  if (err == ENOENT) {
    struct stat st;
    std::string dir = parentOf(native);
    // A parent that cannot be stat'ed, or that exists but is not a directory, makes the whole path
    // unreachable, so the answer is kPathNotFound.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kPathNotFound;
    return kFileNotFound;
  }
  return fromErrno(err);
}

// Checks that offset + len fits in int64_t without computing the sum. For example, offset
// INT64_MAX - 10 with len 11 is rejected, while len 10 passes.
bool rangeValid(int64_t offset, int64_t len) {
  return offset >= 0 && len >= 0 && offset <= INT64_MAX - len;
}

// Builds an absolute-offset struct flock, issues the fcntl and retries while it is interrupted by
// a signal. Returns 0 or the errno value; on success it copies the kernel's answer into out, which
// the F_OFD_GETLK query needs.
int lockCall(Fd fd, int cmd, short type, int64_t offset, int64_t len, struct flock* out) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = len;
  fl.l_pid = 0;  // required for open-file-description locks
  int rc;
  do {
    rc = ::fcntl(fd, cmd, &fl);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return errno;
  if (out) *out = fl;
  return 0;
}

// Only the 26 ASCII capitals change. Code page 1252 letters above 127 keep their case, so
// case-insensitive matching does not fold accented letters.
void asciiLower(std::string& s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

}  // namespace

// Several errno values collapse into one engine code; for example, EISDIR and ENOTEMPTY both
// report kAccessDenied. Any value not listed becomes kIoOther.
int fromErrno(int err) {
  switch (err) {
    case 0: return kOk;
    case ENOENT: return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case ENOTEMPTY: return kAccessDenied;
    case EBADF: return kInvalidHandle;
    case EXDEV: return kNotSameDevice;
    case EAGAIN: return kLockViolation;
    case ENOSPC:
    case EDQUOT: return kDiskFull;
    case ENOLCK:
    case EOPNOTSUPP:
    case ENOSYS: return kNotSupported;
    case EEXIST: return kFileExists;
    default: return kIoOther;
  }
}

// ---- path names -------------------------------------------------------------

std::string toNative(const std::string& path1252) {
  // A conversion failure yields an empty text. openFile and statFile report that as kPathNotFound,
  // and fileExists and isDirectory report false.
  try {
    return cp::ansiToUtf8(path1252);
  } catch (...) {
    return std::string();
  }
}

std::string fromNative(const std::string& utf8) {
  try {
    return cp::utf8ToAnsi(utf8);
  } catch (...) {
    return std::string();
  }
}

// Starts with a 256-byte buffer and doubles it while getcwd reports ERANGE, giving up once the
// buffer passes 1 MiB. Every failure gives an empty text.
std::string currentDirectory() {
  try {
    std::string buf(256, '\0');
    for (;;) {
      if (::getcwd(buf.data(), buf.size()) != nullptr) {
        // getcwd writes a zero-terminated string shorter than the buffer, so the string is cut at
        // that zero.
        buf.resize(std::strlen(buf.c_str()));
        return fromNative(buf);
      }
      if (errno != ERANGE || buf.size() > (1u << 20)) return std::string();
      buf.resize(buf.size() * 2);
    }
  } catch (...) {
    return std::string();
  }
}

bool setCurrentDirectory(const std::string& dir, int* err) {
  std::string native = toNative(dir);
  if (::chdir(native.c_str()) != 0) {
    if (err) *err = pathError(errno, native);
    return false;
  }
  if (err) *err = kOk;
  return true;
}

// Normalizes lexically, without touching the file system. For example, with current directory
// "/home/u", "a/../b/./c" becomes "/home/u/b/c", and "/../x" becomes "/x" because ".." at the root
// is dropped.
std::string fullPath(const std::string& path) {
  try {
    bool absolute = !path.empty() && path[0] == '/';
    std::string base;
    if (!absolute) {
      base = currentDirectory();
      // Without a known current directory the path stays relative; the
      // system then resolves it itself.
      absolute = !base.empty();
    }
    std::string joined = base.empty() ? path : base + "/" + path;
    std::vector<std::string> parts;
    size_t i = 0;
    // The bound includes joined.size() so that the component after the last slash is also handled.
    // There find gives npos, j becomes the size, and i = j + 1 then ends the loop.
    while (i <= joined.size()) {
      size_t j = joined.find('/', i);
      if (j == std::string::npos) j = joined.size();
      std::string part = joined.substr(i, j - i);
      if (part.empty() || part == ".") {
        // skip
      } else if (part == "..") {
        // A kept ".." is never popped. A relative path with no current directory therefore keeps
        // its leading parts, so "../../a" stays "../../a".
        if (!parts.empty() && parts.back() != "..")
          parts.pop_back();
        else if (!absolute)
          parts.push_back(part);
      } else {
        parts.push_back(part);
      }
      i = j + 1;
    }
    // An empty result means everything cancelled out, so "a/.." relative with no current directory
    // gives ".".
    if (parts.empty()) return std::string(absolute ? "/" : ".");
    std::string out;
    for (const auto& part : parts) {
      // Only absolute results get a leading slash; relative ones put slashes between parts only.
      if (absolute || !out.empty()) out += '/';
      out += part;
    }
    return out;
  } catch (...) {
    // On any exception, such as running out of memory, the caller's path comes back unchanged.
    return path;
  }
}

// ---- files --------------------------------------------------------------------

Fd openFile(const std::string& path, OpenFlags flags, int* err) {
  int dummy;
  if (!err) err = &dummy;
  // The fault check comes first, so every call counts, even one whose name cannot be converted.
  Outcome o = fault::detail::next(Ops::kOpens);
  if (o != Outcome::kNone) {
    *err = fromErrno(faultErrno(o, true));
    return -1;
  }
  std::string native = toNative(path);
  if (native.empty()) {
    *err = kPathNotFound;
    return -1;
  }
  // O_TRUNC is added only together with write access, so a read-only open with truncate set leaves
  // the file intact.
  int of = O_CLOEXEC | (flags.write ? O_RDWR : O_RDONLY);
  if (flags.create) of |= O_CREAT;
  if (flags.truncate && flags.write) of |= O_TRUNC;
  // exclusive implies creation even without flags.create, and O_NOFOLLOW makes a symbolic link at
  // the final name fail.
  if (flags.exclusive) of |= O_CREAT | O_EXCL | O_NOFOLLOW;
  int fd;
  do {
    fd = ::open(native.c_str(), of, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *err = pathError(errno, native);
    return -1;
  }
  struct stat st;
  // open() can open a directory read-only, so a directory is rejected afterwards as kAccessDenied.
  // If fstat itself fails, the descriptor is still returned.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    *err = kAccessDenied;
    return -1;
  }
  *err = kOk;
  return fd;
}

int closeFile(Fd fd) {
  if (fd < 0) return kInvalidHandle;
  // Linux releases the descriptor even when close reports an error, so it is
  // never retried; the error (a delayed write failure) is still reported.
  if (::close(fd) != 0 && errno != EINTR) return fromErrno(errno);
  return kOk;
}

// The arguments are checked before the fault injector, so a rejected call does not use up the
// armed count.
int64_t readAt(Fd fd, int64_t offset, void* buf, int64_t len, int* err) {
  int dummy;
  if (!err) err = &dummy;
  if (!rangeValid(offset, len) || (len > 0 && buf == nullptr)) {
    *err = kIoOther;
    return -1;
  }
  Outcome o = fault::detail::next(Ops::kReads);
  if (o != Outcome::kNone) {
    *err = fromErrno(faultErrno(o, false));
    return -1;
  }
  auto* p = static_cast<char*>(buf);
  int64_t done = 0;
  while (done < len) {
    ssize_t n = ::pread(fd, p + done, static_cast<size_t>(std::min(len - done, kMaxChunk)),
                        static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = fromErrno(errno);
      return -1;
    }
    // pread returning 0 means end of file, so the count so far, possibly less than len, is the
    // result with *err set to kOk.
    if (n == 0) break;
    done += n;
  }
  *err = kOk;
  return done;
}

namespace {

// Writes all bytes; returns 0 or an errno value.
int writeAll(Fd fd, int64_t offset, const char* p, int64_t len) {
  // The same chunked loop as readAt, except that it must store every byte.
  int64_t done = 0;
  while (done < len) {
    ssize_t n = ::pwrite(fd, p + done, static_cast<size_t>(std::min(len - done, kMaxChunk)),
                         static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A zero-byte write makes no progress, so it becomes EIO instead of looping for ever.
    if (n == 0) return EIO;
    done += n;
  }
  return 0;
}

}  // namespace

int writeAt(Fd fd, int64_t offset, const void* buf, int64_t len) {
  // As in readAt, the arguments are checked before counting; a zero-length write with a null
  // buffer is accepted.
  if (!rangeValid(offset, len) || (len > 0 && buf == nullptr)) return kIoOther;
  const auto* p = static_cast<const char*>(buf);
  Outcome o = fault::detail::next(Ops::kWrites);
  switch (o) {
    case Outcome::kNone: break;
    case Outcome::kError: return kIoOther;
    case Outcome::kDiskFull: return kDiskFull;
    case Outcome::kShortWrite:
      // Half of the bytes reach the file, then the device gives up.
      writeAll(fd, offset, p, len / 2);
      // Whatever the partial write returned, the call reports kIoOther, for example after 2048 of
      // 4096 bytes.
      return kIoOther;
  }
  int e = writeAll(fd, offset, p, len);
  if (e == 0) return kOk;
  return fromErrno(e);
}

// Truncation counts as a write operation, and kDiskFull reports ENOSPC here.
int truncateFile(Fd fd, int64_t length) {
  if (length < 0) return kIoOther;
  Outcome o = fault::detail::next(Ops::kWrites);
  if (o != Outcome::kNone) return fromErrno(faultErrno(o, true));
  int rc;
  do {
    rc = ::ftruncate(fd, static_cast<off_t>(length));
  } while (rc < 0 && errno == EINTR);
  return rc == 0 ? kOk : fromErrno(errno);
}

// Not counted by the fault injector; on failure it returns -1 with *err from errno.
int64_t fileSize(Fd fd, int* err) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    if (err) *err = fromErrno(errno);
    return -1;
  }
  if (err) *err = kOk;
  return static_cast<int64_t>(st.st_size);
}

// Also counted as a write operation, so an armed write fault can land on a sync.
int syncFile(Fd fd) {
  Outcome o = fault::detail::next(Ops::kWrites);
  if (o != Outcome::kNone) return fromErrno(faultErrno(o, true));
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc < 0 && errno == EINTR);
  return rc == 0 ? kOk : fromErrno(errno);
}

// ---- byte-range locks ---------------------------------------------------------

namespace {

// A length of zero is rejected because fcntl would take l_len 0 as the range up to the end of the
// file. Every fault kind fails a lock call as kIoOther.
bool setLock(Fd fd, int cmd, int64_t offset, int64_t len, bool exclusive, int* err) {
  int dummy;
  if (!err) err = &dummy;
  if (len <= 0 || !rangeValid(offset, len)) {
    *err = kIoOther;
    return false;
  }
  Outcome o = fault::detail::next(Ops::kLocks);
  if (o != Outcome::kNone) {
    *err = kIoOther;
    return false;
  }
  int e = lockCall(fd, cmd, exclusive ? F_WRLCK : F_RDLCK, offset, len, nullptr);
  if (e == 0) {
    *err = kOk;
    return true;
  }
  *err = (e == EAGAIN || e == EACCES) ? kLockViolation : fromErrno(e);
  return false;
}

}  // namespace

bool tryLockRange(Fd fd, int64_t offset, int64_t len, bool exclusive, int* err) {
  // Open-file-description locks belong to the descriptor's open file, not the process, so two
  // opens of the same file in one process can conflict.
  return setLock(fd, F_OFD_SETLK, offset, len, exclusive, err);
}

bool lockRangeWait(Fd fd, int64_t offset, int64_t len, bool exclusive, int* err) {
  // F_OFD_SETLKW sleeps until the range is free; fcntl returning EINTR is retried inside lockCall.
  return setLock(fd, F_OFD_SETLKW, offset, len, exclusive, err);
}

// fcntl unlocking a range that holds no lock succeeds, so this returns kOk then.
int unlockRange(Fd fd, int64_t offset, int64_t len) {
  if (len <= 0 || !rangeValid(offset, len)) return kIoOther;
  Outcome o = fault::detail::next(Ops::kLocks);
  if (o != Outcome::kNone) return kIoOther;
  int e = lockCall(fd, F_OFD_SETLK, F_UNLCK, offset, len, nullptr);
  return e == 0 ? kOk : fromErrno(e);
}

// The query is not counted by the fault injector. The kernel sets l_type to F_UNLCK when the
// requested lock could be placed; otherwise fl describes the conflicting lock. Locks of this same
// open file description never conflict.
bool rangeConflicts(Fd fd, int64_t offset, int64_t len, bool exclusive, int* err) {
  int dummy;
  if (!err) err = &dummy;
  if (len <= 0 || !rangeValid(offset, len)) {
    *err = kIoOther;
    return false;
  }
  struct flock fl;
  int e = lockCall(fd, F_OFD_GETLK, exclusive ? F_WRLCK : F_RDLCK, offset, len, &fl);
  if (e != 0) {
    *err = fromErrno(e);
    return false;
  }
  *err = kOk;
  return fl.l_type != F_UNLCK;
}

// Folds a failed query into a conflict, so a caller using this overload never treats an unknown
// state as free.
bool rangeConflicts(Fd fd, int64_t offset, int64_t len, bool exclusive) {
  int err = kOk;
  bool conflict = rangeConflicts(fd, offset, len, exclusive, &err);
  return conflict || err != kOk;
}

// ---- names in directories -------------------------------------------------------

bool fileExists(const std::string& path) {
  // stat follows symbolic links; a directory or a name that cannot be converted gives false.
  struct stat st;
  std::string native = toNative(path);
  return !native.empty() && ::stat(native.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool isDirectory(const std::string& path) {
  struct stat st;
  std::string native = toNative(path);
  return !native.empty() && ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removal passes false to faultErrno, so even a kDiskFull fault reports EIO here.
int removeFile(const std::string& path) {
  Outcome o = fault::detail::next(Ops::kNames);
  if (o != Outcome::kNone) return fromErrno(faultErrno(o, false));
  std::string native = toNative(path);
  if (::unlink(native.c_str()) != 0) return pathError(errno, native);
  return kOk;
}

int renameFile(const std::string& from, const std::string& to) {
  Outcome o = fault::detail::next(Ops::kNames);
  if (o != Outcome::kNone) return fromErrno(faultErrno(o, true));
  std::string a = toNative(from), b = toNative(to);
  // The not-found check looks at the parent of the source, not of the target.
  if (::rename(a.c_str(), b.c_str()) != 0) return pathError(errno, a);
  return kOk;
}

// First tries renameat2 with RENAME_NOREPLACE. If the file system lacks that, it uses a hard link
// plus an unlink of the source, and if links are unsupported, a check of the target followed by a
// plain rename.
int renameNoReplace(const std::string& from, const std::string& to) {
  Outcome o = fault::detail::next(Ops::kNames);
  if (o != Outcome::kNone) return fromErrno(faultErrno(o, true));
  std::string a = toNative(from), b = toNative(to);
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0) return kOk;
  int e = errno;
  // EINVAL, ENOSYS and EOPNOTSUPP mean the flag is unsupported, so only those go on to the
  // fallbacks; any other error is final.
  if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) return pathError(e, a);
  // The file system cannot rename without replacing: a hard link fails when
  // the target exists, which gives the same guarantee.
  if (::link(a.c_str(), b.c_str()) == 0) {
    ::unlink(a.c_str());
    return kOk;
  }
  e = errno;
  if (e == EEXIST) return kFileExists;
  // EPERM, EOPNOTSUPP and ENOSYS mean the file system refuses hard links. lstat then counts even a
  // dangling symbolic link at the target as an existing file.
  if (e != EPERM && e != EOPNOTSUPP && e != ENOSYS) return pathError(e, a);
  struct stat st;
  if (::lstat(b.c_str(), &st) == 0) return kFileExists;
  if (::rename(a.c_str(), b.c_str()) != 0) return pathError(errno, a);
  return kOk;
}

int makeDirectory(const std::string& path, unsigned mode) {
  Outcome o = fault::detail::next(Ops::kNames);
  if (o != Outcome::kNone) return fromErrno(faultErrno(o, true));
  std::string native = toNative(path);
  // The kernel applies the process umask to mode, so 0777 usually yields fewer permission bits.
  if (::mkdir(native.c_str(), static_cast<mode_t>(mode)) != 0) return pathError(errno, native);
  return kOk;
}

int removeDirectory(const std::string& path) {
  Outcome o = fault::detail::next(Ops::kNames);
  if (o != Outcome::kNone) return fromErrno(faultErrno(o, false));
  std::string native = toNative(path);
  if (::rmdir(native.c_str()) != 0) return pathError(errno, native);
  return kOk;
}

// Not counted by the fault injector. info may be null, in which case only the result code is
// wanted.
int statFile(const std::string& path, FileInfo* info) {
  std::string native = toNative(path);
  struct stat st;
  if (native.empty()) return kPathNotFound;
  if (::stat(native.c_str(), &st) != 0) return pathError(errno, native);
  if (info) {
    info->size = static_cast<int64_t>(st.st_size);
    // Seconds and nanoseconds combine into one count, for example tv_sec 2 with tv_nsec 5 gives
    // 2000000005.
    info->mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    info->directory = S_ISDIR(st.st_mode);
    info->readOnly = (st.st_mode & S_IWUSR) == 0;
  }
  return kOk;
}

int setReadOnly(const std::string& path, bool readOnly) {
  Outcome o = fault::detail::next(Ops::kNames);
  if (o != Outcome::kNone) return fromErrno(faultErrno(o, false));
  std::string native = toNative(path);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) return pathError(errno, native);
  // All permission bits, including setuid, setgid and sticky, are kept; only the owner write bit
  // changes.
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = readOnly ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
  // No chmod when the bit is already as wanted, yet the fault injector has still counted the call.
  if (wanted == mode) return kOk;
  if (::chmod(native.c_str(), wanted) != 0) return pathError(errno, native);
  return kOk;
}

int setModificationTime(const std::string& path, int64_t mtimeNs) {
  Outcome o = fault::detail::next(Ops::kNames);
  if (o != Outcome::kNone) return fromErrno(faultErrno(o, false));
  std::string native = toNative(path);
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  // C++ division truncates toward zero, so negative times need correcting. For example, -1 ns
  // gives sec 0 and nsec -1, which becomes sec -1 and nsec 999999999.
  int64_t sec = mtimeNs / 1000000000, nsec = mtimeNs % 1000000000;
  if (nsec < 0) {
    nsec += 1000000000;
    --sec;
  }
  times[1].tv_sec = static_cast<time_t>(sec);
  times[1].tv_nsec = static_cast<long>(nsec);
  // Access time is left unchanged by UTIME_OMIT, and flag 0 follows a symbolic link to its target.
  if (::utimensat(AT_FDCWD, native.c_str(), times, 0) != 0) return pathError(errno, native);
  return kOk;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  std::string na = toNative(a), nb = toNative(b);
  // stat follows symbolic links, so a link and its target count as the same file; any failed stat
  // gives false.
  if (::stat(na.c_str(), &sa) != 0 || ::stat(nb.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::vector<std::string> listDirectory(const std::string& dir, const std::string& pattern,
                                       bool caseInsensitive) {
  std::vector<std::string> out;
  try {
    // An empty directory name means the current directory; a directory that cannot be opened gives
    // an empty list.
    std::string native = toNative(dir.empty() ? std::string(".") : dir);
    DIR* d = ::opendir(native.c_str());
    if (!d) return out;
    // "*.*" means every name, with or without a dot.
    std::string pat = pattern == "*.*" ? std::string("*") : pattern;
    if (caseInsensitive) asciiLower(pat);
    while (struct dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      // Names are converted to code page 1252 before matching, so the pattern is compared against
      // 1252 text.
      std::string name = fromNative(e->d_name);
      std::string cmp = name;
      if (caseInsensitive) asciiLower(cmp);
      // FNM_NOESCAPE makes a backslash an ordinary character in the pattern.
      if (::fnmatch(pat.c_str(), cmp.c_str(), FNM_NOESCAPE) == 0) out.push_back(std::move(name));
    }
    ::closedir(d);
    // The sort is by byte value of the 1252 names, not by locale.
    std::sort(out.begin(), out.end());
  } catch (...) {
    out.clear();
  }
  return out;
}

// lstat counts an existing dangling symbolic link as present, so it is returned unchanged. Only
// the final name is searched without regard to case; the directory part must match exactly.
std::string resolveCaseInsensitive(const std::string& path) {
  try {
    std::string native = toNative(path);
    struct stat st;
    if (native.empty() || ::lstat(native.c_str(), &st) == 0) return path;
    auto slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return path;
    std::string wanted = name;
    asciiLower(wanted);
    // For "/x" the directory to list is "/", and the result is "" + "/" + entry. For example, a
    // missing "Data/FILE.TXT" next to "Data/file.txt" gives "Data/file.txt".
    std::string dirArg = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir);
    for (const auto& entry : listDirectory(dirArg, "*")) {
      std::string cmp = entry;
      asciiLower(cmp);
      // listDirectory sorts its names, so among entries that differ only in case, the first in
      // byte order wins.
      if (cmp == wanted) return slash == std::string::npos ? entry : dir + "/" + entry;
    }
  } catch (...) {
  }
  return path;
}

}  // namespace vln::os
