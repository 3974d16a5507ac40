// Fuzz target for the memo and blob chain readers and the allocator: the
// input is a memo or blob file image and a block reference.  A one-record
// table is made to reference that block; its value is read through the
// block interface, then (when asked) replaced and the record deleted, so the
// chains are also followed for freeing and the free list for allocating.
// The consistency check runs on the opened table first.  Whatever the bytes,
// nothing may crash, loop forever or touch memory out of bounds.
//
// Input: byte 0 = flags (bit 0: the image is the blob file, else the memo
// file; bit 1: also write and delete), bytes 1-4 = the reference (little
// endian), the rest = the file image.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "check/consistency.h"
#include "table/engine.h"
#include "storage/relation.h"
#include "vlneng51.h"

namespace {

const std::string& scratchDirectory() {
  static const std::string* dir = [] {
    auto* d = new std::string((std::filesystem::temp_directory_path() / "vln-fuzz-memo-XXXXXX").string());
    if (::mkdtemp(d->data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratchDirectory(), ec);
    });
    return d;
  }();
  return *dir;
}

bool writeFile(const std::string& path, const uint8_t* data, size_t size, off_t offset, bool truncate) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = size == 0 || ::pwrite(fd, data, size, offset) == static_cast<ssize_t>(size);
  if (truncate) ok = ok && ::ftruncate(fd, offset + static_cast<off_t>(size)) == 0;
  ::close(fd);
  return ok;
}

void column(int16_t n, TVlnFieldDesc* d, void*) {
  std::memset(d, 0, sizeof *d);
  std::strcpy(d->name, n == 1 ? "Notes" : "Pic");
  d->type = n == 1 ? VLN_FT_MEMO : VLN_FT_BLOB;
}

// The table, its record layout and clean file images, made once.
struct Fixture {
  std::string table, memo, blob;
  int64_t recordOffset = 0;
  int memoAt = 0, blobAt = 0;
  std::vector<uint8_t> cleanTable, cleanMemo, cleanBlob;
};

const Fixture& fixture() {
  static const Fixture* f = [] {
    auto* x = new Fixture;
    x->table = scratchDirectory() + "/f.dat";
    x->memo = scratchDirectory() + "/f.mmo";
    x->blob = scratchDirectory() + "/f.blb";
    VlnSetSystemSettings(4096, 64);
    auto check = [](bool ok, const char* what) {
      if (ok) return;
      char message[256];
      VlnGetLastError(message, 255);
      std::fprintf(stderr, "%s: %s\n", what, message);
      std::abort();
    };
    check(VlnRltnCreate(x->table.c_str(), "", "", 0, 3, 2, column, nullptr, 0) == 0, "create");
    int16_t h = VlnRltnOpen(x->table.c_str(), "", 0, 0x1FF);
    check(h > 0, "open");
    int8_t t = VlnTableCreate(h);
    check(VlnTableAppend(t) == 0 && VlnTableAppendConfirm(t) == 0, "append");
    const vln::TVlnRelation& r = *vln::engine().relations[static_cast<size_t>(h)];
    x->recordOffset = r.headerSize;
    x->memoAt = r.columns[0].offset;
    x->blobAt = r.columns[1].offset;
    VlnRltnCloseAll();
    auto slurp = [](const std::string& p) {
      std::vector<uint8_t> b(std::filesystem::file_size(p));
      int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::pread(fd, b.data(), b.size(), 0) != static_cast<ssize_t>(b.size())) std::abort();
      ::close(fd);
      return b;
    };
    x->cleanTable = slurp(x->table);
    x->cleanMemo = slurp(x->memo);
    x->cleanBlob = slurp(x->blob);
    return x;
  }();
  return *f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const Fixture& f = fixture();
  bool blob = data[0] & 1;
  bool write = data[0] & 2;
  // The clean one-record table, its record referencing the block given.
  std::vector<uint8_t> table = f.cleanTable;
  size_t at = static_cast<size_t>(f.recordOffset) + static_cast<size_t>(blob ? f.blobAt : f.memoAt);
  if (at + 4 > table.size()) __builtin_trap();
  std::memcpy(table.data() + at, data + 1, 4);
  if (!writeFile(f.table, table.data(), table.size(), 0, true)) return 0;
  const std::vector<uint8_t>& clean = blob ? f.cleanMemo : f.cleanBlob;
  writeFile(blob ? f.memo : f.blob, clean.data(), clean.size(), 0, true);
  writeFile(blob ? f.blob : f.memo, data + 5, size - 5, 0, true);

  int16_t h = VlnRltnOpen(f.table.c_str(), "", 0, 0x1FF);
  if (h < 1) return 0;
  // The consistency check follows every chain of the damaged file too.
  vln::check::Report report = vln::check::checkOpen(*vln::engine().relations[static_cast<size_t>(h)]);
  if (report.text().empty() && report.errorCount() != 0) __builtin_trap();
  int8_t t = VlnTableCreate(h);
  if (t < 1 || VlnTableSetRecNo(t, 1) != 1) __builtin_trap();
  std::vector<uint8_t> buffer(4096);
  if (blob) {
    int32_t total = VlnTableInitGetBlob(t, "Pic");
    int64_t got = 0;
    for (int32_t n; got < total && (n = VlnTableGetBlobBlock(buffer.data(), 4096)) > 0;) {
      if (n > 4096) __builtin_trap();
      got += n;
    }
    if (got > total) __builtin_trap();
    VlnTableDoneGetBlob();
  } else {
    int32_t total = VlnTableInitGetMemo(t, "Notes");
    int64_t got = 0;
    for (int32_t n; (n = VlnTableGetMemoBlock(buffer.data(), 4096)) > 0;) got += n;
    if (got != (total < 0 ? 0 : total)) __builtin_trap();
    VlnTableDoneGetMemo();
  }
  if (write && VlnTableEdit(t) == 0) {
    static const char kText[] = "some text that takes a block or two of the file and some more of it";
    if (VlnTableInitPutMemo(t, "Notes") == 0) {
      VlnTablePutMemoBlock(kText, sizeof kText - 1);
      VlnTableDonePutMemo(t, "Notes");
    }
    if (VlnTableInitPutBlob(t, "Pic", 300) == 0) {
      std::vector<uint8_t> b(300, 7);
      VlnTablePutBlobBlock(b.data(), 300);
      VlnTableDonePutBlob(t, "Pic");
    }
    VlnTableEditConfirm(t);
    VlnTableDeleteRecord(t);
  }
  VlnRltnCloseAll();
  return 0;
}
