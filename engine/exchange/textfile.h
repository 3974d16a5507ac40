// Delimited text files: the parser that reads them row by row, and the
// external table kind that reads and writes them.
//
// A row is a line; lines end with CR, LF or CR LF.  Values are separated by
// the separator character.  A value that begins with the quote character
// (blanks before it are skipped) runs to the closing quote: two quote
// characters in a row stand for one, and separators and line ends inside
// are part of the value; what follows the closing quote up to the next
// separator or line end is skipped.  Any other value runs to the separator
// or the line end and loses its blanks on both sides.  A zero byte reads as
// a blank.  Empty lines hold no row.
//
// The file is read through a buffer of 8192 bytes: never held whole.  A
// value may not grow beyond a limit (64 MiB): a quote that is never closed
// would otherwise take the rest of the file into memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exchange/exttable.h"
#include "exchange/filestream.h"

namespace vln::xchg {

class TTextFileParser {
 public:
  TTextFileParser(char quote, char separator, bool oem);

  // Opens the file; ETable when it cannot be opened.
  void Open(const std::string& path);
  void Close() { reader_.close(); }
  void Rewind() { reader_.rewind(); }
  // Reads the next row: its values go to values[0 .. *count - 1] (the vector
  // grows as needed and keeps its strings for reuse).  False at the end of
  // the file.  ETextFileParser when a quoted value is not closed.
  bool ReadRow(std::vector<std::string>& values, size_t* count);

  int64_t FileSize() const { return reader_.size(); }
  int64_t FilePos() const { return reader_.position(); }
  void SetMaxValue(size_t bytes) { maxValue_ = bytes; }

 private:
  // Reads one value into out; returns the byte that ended it: the
  // separator, '\n' for a line end, -1 for the end of the file.
  int readValue(std::string& out);

  FileReader reader_;
  char quote_;
  char separator_;
  bool oem_;
  size_t maxValue_ = size_t{64} << 20;
  // Bytes that end a run of plain characters outside and inside quotes.
  bool endsPlain_[256] = {};
  bool endsQuoted_[256] = {};
};

// Writes one row of values: separated, quoted with the quote character
// doubled inside, ended with CR LF; the text converted to code page 850
// when oem is set.  Empty values are written as nothing.
void writeDelimitedRow(FileWriter& out, const std::vector<std::string>& values, char quote, char separator, bool oem);

}  // namespace vln::xchg
