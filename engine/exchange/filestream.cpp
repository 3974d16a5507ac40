/*
 * Buffered reading and writing of foreign files over the engine's file layer. The reader holds a
 * window of the file, base_ being the offset of its first byte: get, peek and run consume it,
 * refill moves it on, and readAt reads beside it. The writer gathers bytes in a string that is
 * flushed at offset written_ once limit_ is reached, and patch rewrites earlier bytes whether they
 * are flushed or still buffered.
 */
#include "exchange/filestream.h"

#include <algorithm>
#include <cstring>

#include "platform/os.h"
#include "storage/relation.h"

namespace vln::xchg {

namespace {

[[noreturn]] void ioFailure(const std::string& what, const std::string& path) {
  throw EFileStream(what + " " + path, files::ioStatus());
}

}  // namespace

std::string withDefaultExtension(const std::string& name, const std::string& extension) {
  std::string ext;
  splitPath(name, nullptr, nullptr, &ext);
  // Only a missing extension is added: "data" becomes "data.txt", while "data.csv" stays as it is.
  return ext.empty() ? name + extension : name;
}

std::string withExtension(const std::string& name, const std::string& extension) {
  std::string dir, base;
  splitPath(name, &dir, &base, nullptr);
  return dir + base + extension;
}

std::string existingFile(const std::string& name) { return os::resolveCaseInsensitive(name); }

// ---- FileReader -------------------------------------------------------------------------

bool FileReader::open(const std::string& path) {
  close();
  if (!files::open(file_, path, files::kModeReadShared)) return false;
  // A negative size means the size could not be read, and the open fails with the file closed.
  size_ = files::size(file_);
  if (size_ < 0) {
    files::close(file_);
    return false;
  }
  return true;
}

void FileReader::close() {
  if (file_.counted) files::close(file_);
  pos_ = fill_ = 0;
  base_ = 0;
  size_ = 0;
}

void FileReader::seek(int64_t offset) {
  // Within the buffer the bytes read stay usable.
  if (offset >= base_ && offset <= base_ + static_cast<int64_t>(fill_)) {
    pos_ = static_cast<size_t>(offset - base_);
    return;
  }
  pos_ = fill_ = 0;
  base_ = offset;
}

bool FileReader::refill() {
  // The next window follows the old one. After a seek outside the buffer fill_ is 0, so the window
  // starts at the sought offset.
  base_ += static_cast<int64_t>(fill_);
  pos_ = fill_ = 0;
  if (base_ >= size_) return false;
  int64_t n = files::readSome(file_, base_, static_cast<uint32_t>(buffer_.size()), buffer_.data());
  if (n < 0) ioFailure("Error while reading", file_.name);
  fill_ = static_cast<size_t>(n);
  return fill_ > 0;
}

const uint8_t* FileReader::run(size_t* length) {
  if (pos_ >= fill_ && !refill()) {
    *length = 0;
    return nullptr;
  }
  *length = fill_ - pos_;
  return buffer_.data() + pos_;
}

size_t FileReader::readAt(int64_t offset, void* out, size_t length) {
  if (offset < 0 || offset >= size_ || length == 0) return 0;
  // Clamped to the bytes left in the file, so a read across the end comes back short.
  length = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(length), size_ - offset));
  int64_t n = files::readSome(file_, offset, static_cast<uint32_t>(length), out);
  if (n < 0) ioFailure("Error while reading", file_.name);
  return static_cast<size_t>(n);
}

// ---- FileWriter ---------------------------------------------------------------------------

FileWriter::~FileWriter() { abandon(); }

bool FileWriter::create(const std::string& path) {
  abandon();
  written_ = 0;
  buffer_.clear();
  return files::create(file_, path, files::kModeExclusive);
}

void FileWriter::flush() {
  if (buffer_.empty()) return;
  if (!file_.counted) ioFailure("Error while writing to", "a closed file");
  // Emptied before the write: a failed write is reported once, and what the
  // buffer held is lost with the file anyway.
  std::string data;
  data.swap(buffer_);
  buffer_.reserve(limit_);
  if (!files::write(file_, written_, static_cast<uint32_t>(data.size()), 0, data.data()))
    ioFailure("Error while writing to", file_.name);
  written_ += static_cast<int64_t>(data.size());
}

void FileWriter::patch(int64_t offset, const void* data, size_t length) {
  const auto* p = static_cast<const char*>(data);
  // The part that is still buffered changes there, the rest in the file.
  if (offset + static_cast<int64_t>(length) > written_) {
    int64_t from = std::max(offset, written_);
    size_t skip = static_cast<size_t>(from - offset);
    std::memcpy(buffer_.data() + (from - written_), p + skip, length - skip);
    length = skip;
  }
  if (length > 0 && !files::write(file_, offset, static_cast<uint32_t>(length), 0, p))
    ioFailure("Error while writing to", file_.name);
}

void FileWriter::close() {
  if (!file_.counted) return;
  // A failing flush throws before the file is closed.
  flush();
  files::close(file_);
}

void FileWriter::abandon() {
  buffer_.clear();
  if (file_.counted) files::close(file_);
}

}  // namespace vln::xchg
