// Fuzz target for the table header reader: the input is a table file.  It is
// opened read-only and for writing, described (relation info, every column),
// checked by the consistency check and closed.  Whatever the bytes, an open either succeeds or fails with a
// recorded error; nothing may crash or touch memory out of bounds.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "check/consistency.h"
#include "table/engine.h"
#include "vlneng51.h"

namespace {

// A directory of its own, removed when the process ends (kept on the heap so
// that it outlives every static destructor).
const std::string& scratchDirectory() {
  static const std::string* dir = [] {
    auto* d = new std::string((std::filesystem::temp_directory_path() / "vln-fuzz-header-XXXXXX").string());
    if (::mkdtemp(d->data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratchDirectory(), ec);
    });
    return d;
  }();
  return *dir;
}

bool writeFile(const std::string& path, const uint8_t* data, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size) && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  return ok;
}

void exercise(const std::string& path, uint16_t access) {
  char message[256];
  int16_t h = VlnRltnOpen(path.c_str(), "", 0, access);
  if (h < 0) {
    // A failed open always tells why.
    if (VlnGetLastError(message, 255) >= 0 || message[0] == 0) __builtin_trap();
    return;
  }
  TVlnRelationInfo info;
  VlnRltnGetInfo(h, &info);
  if (VlnRltnRecordCount(h) < 0) __builtin_trap();
  int8_t t = VlnTableCreate(h);
  if (t < 1) __builtin_trap();
  int16_t columns = VlnTableGetNumFields(t);
  if (columns != info.columns) __builtin_trap();
  for (int32_t c = 1; c <= columns; ++c) {
    TVlnFieldDesc desc;
    if (VlnTableGetFieldSpec(t, c, &desc) != 0) __builtin_trap();
  }
  VlnTableDelete(t);
  // The consistency check reports on any table that opens.
  vln::check::Report report = vln::check::checkOpen(*vln::engine().relations[static_cast<size_t>(h)]);
  if (report.text().empty() && report.errorCount() != 0) __builtin_trap();
  VlnRltnClose(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = scratchDirectory() + "/fuzz.dat";
  if (!writeFile(path, data, size)) return 0;
  // Used alone (outside the lock protocol, which needs a user id): the
  // header reader is what is fuzzed here.
  exercise(path, 0x0100);  // read-only
  exercise(path, 0x010F);  // for writing: may correct the record count
  VlnRltnCloseAll();       // also forgets the language driver of this input
  char message[256];
  VlnGetLastError(message, 255);
  return 0;
}
