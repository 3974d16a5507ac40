// Byte streams: memo and blob contents travel through them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "framework/variant.h"

namespace vln::db {

enum TSeekOrigin : std::uint8_t { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to buffer.size() bytes at the position; returns how many.
  virtual std::size_t Read(std::span<std::byte> buffer) = 0;
  virtual void Write(std::span<const std::byte> data) = 0;
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual std::int64_t Size() const = 0;
  virtual void SetSize(std::int64_t size) = 0;
  // Hands written contents to where they belong.  Streams that write into a
  // dataset do it here and report failures; their destructors flush as well
  // but cannot report, so call Flush when the result matters.
  virtual void Flush() {}

  std::int64_t Position() { return Seek(0, soCurrent); }
  // Everything from the position to the end.
  TBytes ReadAll();
  void WriteText(std::string_view text);
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(TBytes data) : data_(std::move(data)) {}

  std::size_t Read(std::span<std::byte> buffer) override;
  void Write(std::span<const std::byte> data) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() const override { return static_cast<std::int64_t>(data_.size()); }
  void SetSize(std::int64_t size) override;

  const TBytes& Data() const { return data_; }
  void Clear() { data_.clear(); pos_ = 0; }

 private:
  TBytes data_;
  std::size_t pos_ = 0;
};

}  // namespace vln::db
