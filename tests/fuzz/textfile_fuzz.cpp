// Fuzz target for the delimited-text reader: the input is a text file and
// the options to read it with.  Every row is read with every value, as an
// import reads them.  Whatever the bytes, nothing may crash, loop forever or
// read out of bounds; an unclosed quote is refused with an error.
//
// Input: byte 0 = the quote character (0: none), byte 1 = the separator,
// byte 2 = flags (bit 0: the first line holds the column names, bit 1: OEM
// text), then the file.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "exchange/exttable.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const std::string path = vln::fuzz::scratchDirectory("vln-fuzz-text") + "/in.txt";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  if (size > 3 && ::write(fd, data + 3, size - 3) != static_cast<ssize_t>(size - 3)) std::abort();
  ::close(fd);

  auto t = vln::xchg::makePlainTextTable(
      {static_cast<char>(data[0]), static_cast<char>(data[1]), (data[2] & 1) != 0, (data[2] & 2) != 0});
  t->SetFileName(path);
  try {
    t->Open();
    size_t total = 0;
    int64_t last = -1;
    for (; !t->Eof(); t->Next()) {
      // Every row moves the reader on: no row is read twice.
      if (t->FilePos() <= last) std::abort();
      last = t->FilePos();
      for (int i = 0; i < t->ColumnCount(); ++i) total += t->GetValue(i).size();
    }
    if (total > static_cast<size_t>(t->FileSize())) std::abort();
  } catch (const vln::xchg::ETable&) {
    // an unclosed quote
  }
  t->Close();
  return 0;
}
