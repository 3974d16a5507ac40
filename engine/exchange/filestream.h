// Foreign files read and written in blocks through the engine's file layer
// (so that fault injection reaches them like every other file).
//
// A reader streams a file from its start with a fixed buffer and can also
// read at any position; a writer collects bytes in a buffer and writes them
// at the end of what it wrote so far, and can patch bytes it wrote earlier.
// Both throw EFileStream on an I/O failure, with the file layer's status.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/lowfiles.h"

namespace vln::xchg {

class EFileStream : public std::runtime_error {
 public:
  EFileStream(const std::string& what, int status) : std::runtime_error(what), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// A file name with `extension` (".txt") added when its last part has none.
std::string withDefaultExtension(const std::string& name, const std::string& extension);
// The name with its extension replaced (the name without one gets it added).
std::string withExtension(const std::string& name, const std::string& extension);
// An existing file of that name, also one whose name differs in letter case
// only (files copied from other systems); the name as given otherwise.
std::string existingFile(const std::string& name);

class FileReader {
 public:
  explicit FileReader(size_t bufferSize = 8192) : buffer_(bufferSize) {}
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Opens for reading (others may read and write); false when the file
  // cannot be opened (files::ioStatus() tells why).
  bool open(const std::string& path);
  void close();
  bool isOpen() const { return file_.counted; }
  const std::string& path() const { return file_.name; }

  int64_t size() const { return size_; }
  // Bytes consumed by get() so far.
  int64_t position() const { return base_ + static_cast<int64_t>(pos_); }
  void rewind() { seek(0); }
  // Continues the stream at a file offset.
  void seek(int64_t offset);

  // The next byte, or -1 at the end of the file.
  int get() {
    if (pos_ < fill_) return buffer_[pos_++];
    return refill() ? buffer_[pos_++] : -1;
  }
  int peek() {
    if (pos_ < fill_) return buffer_[pos_];
    return refill() ? buffer_[pos_] : -1;
  }
  // Direct access to the buffered bytes: the run from the current position
  // to the end of the buffer (refilled when empty); empty at the end.
  const uint8_t* run(size_t* length);
  void advance(size_t n) { pos_ += n; }

  // Reads up to `length` bytes at `offset` (not touching the stream);
  // returns the count read, short at the end of the file.
  size_t readAt(int64_t offset, void* out, size_t length);

 private:
  bool refill();

  files::FileBlock file_;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0, fill_ = 0;
  int64_t base_ = 0;  // file offset of buffer_[0]
  int64_t size_ = 0;
};

class FileWriter {
 public:
  explicit FileWriter(size_t bufferSize = 65536) : limit_(bufferSize) { buffer_.reserve(bufferSize); }
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter();

  // Creates the file (an existing one is replaced); false on failure.
  bool create(const std::string& path);
  // Writes what is buffered and closes; throws when the last write fails.
  void close();
  // Closes without writing what is buffered (after a failure).
  void abandon();
  bool isOpen() const { return file_.counted; }
  const std::string& path() const { return file_.name; }

  void put(char c) {
    buffer_.push_back(c);
    if (buffer_.size() >= limit_) flush();
  }
  void write(const char* data, size_t length) {
    buffer_.append(data, length);
    if (buffer_.size() >= limit_) flush();
  }
  void write(const std::string& s) { write(s.data(), s.size()); }
  void flush();
  // Bytes written so far (buffered ones included).
  int64_t size() const { return written_ + static_cast<int64_t>(buffer_.size()); }
  // Overwrites bytes at an offset below size().
  void patch(int64_t offset, const void* data, size_t length);

 private:
  files::FileBlock file_;
  std::string buffer_;
  size_t limit_;
  int64_t written_ = 0;
};

}  // namespace vln::xchg
