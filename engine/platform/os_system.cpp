// File systems, the private and program directories, clocks, random numbers
// and dynamic libraries.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/fault_hook.h"
#include "platform/os.h"

namespace vln::os {
namespace {

// "/a/b" gives "/a", "/a" gives "/", and a bare name without a slash gives an empty string.
std::string directoryOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// ---- remote file systems ----------------------------------------------------

// statfs magic numbers of network and cluster file systems.
constexpr uint32_t kRemoteMagic[] = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x01021997,  // 9P
    0x00C36400,  // Ceph
    0x5346414F,  // AFS
    0x6B414653,  // kAFS
    0x73757245,  // Coda
    0x564C,      // NCP
    0x0BD00BD0,  // Lustre
    0x01161970,  // GFS2
    0x7461636F,  // OCFS2
    0x47504653,  // GPFS
    0x20030528,  // OrangeFS/PVFS2
};
// The statfs type that isRemote treats as FUSE; for such mounts, fuseIsRemote decides by the
// subtype in the mount table, not by this number.
constexpr uint32_t kFuseMagic = 0x65735546;

// FUSE file systems known to reach their data over the network.
constexpr const char* kNetworkFuse[] = {
    "sshfs",     "s3fs",     "rclone",   "gcsfuse",     "goofys",    "blobfuse",
    "blobfuse2", "glusterfs", "ceph-fuse", "ceph",       "mfs",       "lizardfs",
    "juicefs",   "davfs",    "curlftpfs", "smbnetfs",   "afpfs",     "gvfsd-fuse",
    "cvmfs2",    "seaweedfs", "weed",    "xtreemfs",    "s3backer",  "mountpoint-s3",
    "objectivefs", "beegfs", "moosefs",  "wdfs",        "httpdirfs", "ftpfs",
};

// The type of the file system mounted with the given device number as the
// kernel lists it ("fuse.sshfs", "fuseblk", ...); empty when not found.
std::string mountType(dev_t dev) {
  // Each line starts with the mount id, the parent id and the device as "major:minor", and the
  // file system type is the first field after " - ". An unreadable table gives an empty string.
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return std::string();
  // Formatted like the third mountinfo field: major 0 and minor 53 give "0:53".
  std::string wanted = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  std::string line, found;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string id, parent, devField;
    if (!(ls >> id >> parent >> devField) || devField != wanted) continue;
    // The number of optional fields before the separator varies, so the type is found by the
    // separator rather than by column.
    auto sep = line.find(" - ");
    if (sep == std::string::npos) continue;
    std::istringstream rest(line.substr(sep + 3));
    std::string type;
    if (rest >> type) found = type;  // later mounts hide earlier ones
  }
  return found;
}

// "fuseblk" counts as local. Any type without the "fuse." prefix, including the empty string of an
// unlisted device, counts as remote. Otherwise only subtypes listed in kNetworkFuse count as
// remote.
bool fuseIsRemote(dev_t dev) {
  std::string type = mountType(dev);
  if (type == "fuseblk") return false;  // backed by a local block device
  if (type.rfind("fuse.", 0) != 0) return true;  // cannot tell: assume the network
  std::string sub = type.substr(5);
  for (const char* n : kNetworkFuse)
    if (sub == n) return true;
  return false;
}

// ---- random numbers ---------------------------------------------------------

uint32_t kernelRandom(bool* ok) {
  // Retries when a signal interrupts the call; ok is set only when all four bytes were filled.
  uint32_t v = 0;
  ssize_t n;
  do {
    n = ::getrandom(&v, sizeof v, 0);
  } while (n < 0 && errno == EINTR);
  *ok = n == static_cast<ssize_t>(sizeof v);
  return v;
}

// Seeds from the kernel, or failing that from the realtime clock's nanoseconds and seconds mixed
// with the process id shifted into the upper half.
uint32_t initialSeed() {
  bool ok = false;
  uint32_t v = kernelRandom(&ok);
  if (ok) return v;
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint32_t>(ts.tv_nsec) ^ static_cast<uint32_t>(ts.tv_sec) ^
         (static_cast<uint32_t>(::getpid()) << 16);
}

std::mt19937& generator() {
  // Built on the first call; kSeededAtLoad makes that happen at load. randomRange and the fallback
  // of secureRandomNonZero share this generator.
  static std::mt19937 gen(initialSeed());
  return gen;
}

// Seeds the generator when the engine is loaded.
[[maybe_unused]] const bool kSeededAtLoad = (generator(), true);

// The private directory: an existing directory, owned by us, not a link,
// with no access for anybody else (tightened when it is ours and too open).
bool securePrivateDir(const std::string& native) {
  // An existing entry is accepted here and checked below. O_NOFOLLOW fails on a symbolic link and
  // O_DIRECTORY on a non-directory, and fstat examines the opened object rather than looking the
  // name up again.
  if (::mkdir(native.c_str(), 0700) != 0 && errno != EEXIST) return false;
  int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
  // Clears the group and other bits and keeps the owner's, so 0755 becomes 0700; a failing fchmod
  // rejects the directory.
  if (ok && (st.st_mode & 077) != 0) ok = ::fchmod(fd, st.st_mode & 0700) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// ---- file systems -------------------------------------------------------------

int64_t freeDiskSpace(const std::string& path) {
  struct statvfs sv;
  std::string native = toNative(path);
  if (native.empty() || ::statvfs(native.c_str(), &sv) != 0) return -1;
  // Blocks available to unprivileged users times the fragment size, multiplied in 128 bits so the
  // product is clamped to INT64_MAX rather than wrapping.
  unsigned __int128 bytes = static_cast<unsigned __int128>(sv.f_bavail) * sv.f_frsize;
  if (bytes > static_cast<unsigned __int128>(INT64_MAX)) return INT64_MAX;
  return static_cast<int64_t>(bytes);
}

bool isRemote(const std::string& path) {
  try {
    std::string native = toNative(path);
    struct statfs sf;
    // A path that cannot be examined, or any exception, reports local.
    if (native.empty() || ::statfs(native.c_str(), &sf) != 0) return false;
    auto magic = static_cast<uint32_t>(sf.f_type);
    for (uint32_t m : kRemoteMagic)
      if (magic == m) return true;
    if (magic == kFuseMagic) {
      struct stat st;
      // A FUSE mount whose device cannot be read counts as remote.
      if (::stat(native.c_str(), &st) != 0) return true;
      return fuseIsRemote(st.st_dev);
    }
  } catch (...) {
  }
  return false;
}

std::string fileSystemType(const std::string& path) {
  try {
    std::string native = toNative(path);
    struct stat st;
    if (native.empty() || ::stat(native.c_str(), &st) != 0) return std::string();
    // Gives a type such as "fuse.sshfs"; it is empty when the path cannot be examined or its
    // device is not in the mount table.
    return fromNative(mountType(st.st_dev));
  } catch (...) {
    return std::string();
  }
}

std::string privateDirectory() {
  try {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    // XDG_RUNTIME_DIR is used only when absolute. Otherwise, or when its subdirectory fails
    // securePrivateDir, a directory under /tmp named by the effective user id is tried.
    if (xdg && xdg[0] == '/') {
      std::string dir = std::string(xdg) + "/vorlane";
      if (securePrivateDir(dir)) return fromNative(dir);
    }
    std::string dir = "/tmp/vorlane-" + std::to_string(::geteuid());
    if (securePrivateDir(dir)) return fromNative(dir);
  } catch (...) {
  }
  return std::string();
}

std::string makeTempFile(const std::string& dir, const std::string& prefix) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  try {
    std::string safePrefix = prefix;
    // A slash would place the file elsewhere, so slashes and NULs become underscores.
    for (auto& c : safePrefix)
      if (c == '/' || c == '\0') c = '_';
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = safePrefix;
      // randomRange(0, 35) picks one of the 36 characters of kChars, never its terminating NUL.
      for (int i = 0; i < 8; ++i) name += kChars[randomRange(0, 35)];
      std::string path = dir.empty() ? name : dir + "/" + name;
      // Any outcome of the fault hook other than kNone fails the call as if the open had failed.
      if (fault::detail::next(fault::Ops::kOpens) != fault::detail::Outcome::kNone) return std::string();
      std::string native = toNative(path);
      // O_EXCL fails when the name exists, so the returned path is always a newly created, closed
      // file. Only EEXIST leads to another of the 100 attempts.
      int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ::close(fd);
        return path;
      }
      if (errno != EEXIST) return std::string();
    }
  } catch (...) {
  }
  return std::string();
}

std::string programDirectory() {
  try {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    // readlink returns the length without a terminator; a result filling the buffer may have been
    // cut off and is refused.
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::string();
    buf.resize(static_cast<size_t>(n));
    return fromNative(directoryOf(buf));
  } catch (...) {
    return std::string();
  }
}

std::string engineDirectory() {
  try {
    Dl_info info;
    std::memset(&info, 0, sizeof info);
    // dladdr on an engine function names the file containing it; a name without a slash falls back
    // to the program's directory.
    if (::dladdr(reinterpret_cast<void*>(&engineDirectory), &info) != 0 && info.dli_fname &&
        std::strchr(info.dli_fname, '/') != nullptr) {
      // realpath resolves links and returns a buffer from malloc, freed right after use.
      char* real = ::realpath(info.dli_fname, nullptr);
      if (real) {
        std::string dir = directoryOf(real);
        std::free(real);
        if (!dir.empty()) return fromNative(dir);
      }
    }
    // Linked into the program itself (or the name is not usable).
    return programDirectory();
  } catch (...) {
    return std::string();
  }
}

int processId() { return static_cast<int>(::getpid()); }

// ---- time -------------------------------------------------------------------

uint32_t tickCount() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Wraps after 2^32 ms, about 49.7 days; differences taken in uint32_t stay right across one
  // wrap.
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void sleepMs(unsigned ms) {
  struct timespec req;
  // For example, 2500 ms becomes 2 s and 500000000 ns.
  req.tv_sec = static_cast<time_t>(ms / 1000);
  req.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // After a signal interrupts the sleep, it resumes with the time left in rem; any other error
  // ends it.
  struct timespec rem;
  while (::nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

LocalTime localNow() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tmv;
  std::memset(&tmv, 0, sizeof tmv);
  time_t t = ts.tv_sec;
  ::localtime_r(&t, &tmv);
  LocalTime lt;
  // struct tm counts years from 1900 and months from 0; weekday keeps 0 for Sunday.
  lt.year = tmv.tm_year + 1900;
  lt.month = tmv.tm_mon + 1;
  lt.day = tmv.tm_mday;
  lt.hour = tmv.tm_hour;
  lt.minute = tmv.tm_min;
  lt.second = tmv.tm_sec > 59 ? 59 : tmv.tm_sec;  // no leap second in the engine's times
  lt.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  lt.weekday = tmv.tm_wday;
  return lt;
}

int64_t unixTimeNs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// ---- random numbers ---------------------------------------------------------

int32_t randomRange(int32_t lo, int32_t hi) {
  // Both bounds are inclusive, and reversed bounds are swapped: randomRange(5, 1) draws from 1 to
  // 5.
  if (lo > hi) std::swap(lo, hi);
  std::uniform_int_distribution<int32_t> dist(lo, hi);
  return dist(generator());
}

int32_t secureRandomNonZero() {
  // Draws until the value is nonzero; as a bit pattern, the result may be negative.
  for (;;) {
    bool ok = false;
    uint32_t v = kernelRandom(&ok);
    if (!ok) {
      // No kernel source: mix the seeded generator with the clock.
      v = static_cast<uint32_t>(generator()()) ^ static_cast<uint32_t>(unixTimeNs());
    }
    if (v != 0) return static_cast<int32_t>(v);
  }
}

// ---- dynamic libraries ------------------------------------------------------

void* loadLibrary(const std::string& path, std::string* error) {
  try {
    // Only absolute paths are accepted, so dlopen never searches for a bare name.
    if (path.empty() || path[0] != '/') {
      if (error) *error = "not an absolute library path: " + path;
      return nullptr;
    }
    ::dlerror();
    // The preceding dlerror call clears any pending message, so a failure message belongs to this
    // dlopen. RTLD_NOW makes missing symbols fail at load.
    void* lib = ::dlopen(toNative(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib && error) {
      const char* msg = ::dlerror();
      *error = fromNative(msg ? msg : "cannot load library");
    } else if (error) {
      error->clear();
    }
    return lib;
  } catch (...) {
    return nullptr;
  }
}

void* librarySymbol(void* lib, const char* name) {
  // A null handle or name gives null without calling dlsym.
  if (!lib || !name) return nullptr;
  return ::dlsym(lib, name);
}

void unloadLibrary(void* lib) {
  if (lib) ::dlclose(lib);
}

}  // namespace vln::os
