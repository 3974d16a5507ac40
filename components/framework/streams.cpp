/*
 * Gives the abstract byte stream its generic helpers and implements a stream over a growable byte
 * vector with a single position shared by reading and writing.
 */
#include "framework/streams.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vln::db {

TBytes TStream::ReadAll() {
  TBytes out;
  std::byte chunk[4096];
  for (;;) {
    // Reads in 4096-byte chunks from the current position until a read returns 0; a stream already
    // at its end gives an empty result.
    std::size_t n = Read(chunk);
    if (n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

void TStream::WriteText(std::string_view text) {
  Write(std::as_bytes(std::span(text.data(), text.size())));
}

std::size_t TMemoryStream::Read(std::span<std::byte> buffer) {
  if (pos_ >= data_.size()) return 0;
  std::size_t n = std::min(buffer.size(), data_.size() - pos_);
  std::memcpy(buffer.data(), data_.data() + pos_, n);
  pos_ += n;
  return n;
}

void TMemoryStream::Write(std::span<const std::byte> data) {
  if (data.empty()) return;
  // Writing past the end extends the data. If an earlier seek moved the position beyond the end,
  // resize fills the gap with zero bytes.
  if (pos_ + data.size() > data_.size()) data_.resize(pos_ + data.size());
  std::memcpy(data_.data() + pos_, data.data(), data.size());
  pos_ += data.size();
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = origin == soBeginning ? 0
                      : origin == soCurrent ? static_cast<std::int64_t>(pos_)
                                            : Size();
  std::int64_t target = base + offset;
  // Seeking beyond the end is allowed; Read then returns 0 until something is written there.
  if (target < 0) throw std::out_of_range("Seek before the start of a stream");
  pos_ = static_cast<std::size_t>(target);
  return target;
}

void TMemoryStream::SetSize(std::int64_t size) {
  if (size < 0) throw std::out_of_range("Negative stream size");
  data_.resize(static_cast<std::size_t>(size));
  // Shrinking the stream pulls the position back to the new end.
  pos_ = std::min(pos_, data_.size());
}

}  // namespace vln::db
