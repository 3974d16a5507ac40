// Fuzz target for the dBase reader: the input is a dBase table image and
// the image of its memo file.  Every row is read with every value (memos
// followed), as an import reads them.  Whatever the bytes, nothing may
// crash, loop forever or read out of bounds; a damaged file is refused with
// an error.
//
// Input: byte 0 = flags (bit 0: a memo file is there, bit 1: it is an FPT
// file, else a DBT file; bit 2: the table is OEM text), bytes 1-4 = the
// length of the table image (little endian), then the table image, then the
// memo image.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "exchange/dbase.h"
#include "scratch.h"

namespace {

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint8_t flags = data[0];
  size_t tableSize = static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8 |
                     static_cast<size_t>(data[3]) << 16 | static_cast<size_t>(data[4]) << 24;
  data += 5;
  size -= 5;
  if (tableSize > size) tableSize = size;
  const std::string dir = vln::fuzz::scratchDirectory("vln-fuzz-dbase");
  std::filesystem::remove(dir + "/t.DBT");
  std::filesystem::remove(dir + "/t.FPT");
  writeFile(dir + "/t.dbf", data, tableSize);
  if (flags & 1) writeFile(dir + ((flags & 2) ? "/t.FPT" : "/t.DBT"), data + tableSize, size - tableSize);

  vln::xchg::TDBaseTable t((flags & 4) != 0);
  t.SetFileName(dir + "/t.dbf");
  try {
    t.Open();
    size_t total = 0;
    for (int rows = 0; !t.Eof() && rows < 100000; t.Next(), ++rows)
      for (int i = 0; i < t.ColumnCount(); ++i) total += t.GetValue(i).size();
    if (total == static_cast<size_t>(-1)) std::abort();
  } catch (const vln::xchg::ETable&) {
    // refused: what a damaged file gets
  }
  try {
    t.Close();
  } catch (const vln::xchg::ETable&) {
  }
  return 0;
}
