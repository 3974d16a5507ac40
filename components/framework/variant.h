// Values of the dataset framework: field values, parameter values, locate
// keys.  A TVariant is null or holds exactly one native value.
#pragma once

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace vln::db {

// A calendar date (days since 1970-01-01; earlier dates are negative).
using TDate = std::chrono::sys_days;
// A time of day: milliseconds since midnight, 0 <= t < 24 h.
using TTime = std::chrono::milliseconds;
// A point in time with millisecond resolution, local time without a zone.  A
// pure time of day converts to the day 1970-01-01, so its date part is 0.
using TDateTime = std::chrono::sys_time<std::chrono::milliseconds>;
using TBytes = std::vector<std::byte>;

class TVariant {
 public:
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string, TDate,
                               TTime, TDateTime, TBytes>;

  TVariant() = default;
  TVariant(bool v) : v_(v) {}
  template <std::integral T>
    requires(!std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  TVariant(T v) : v_(static_cast<std::int64_t>(v)) {}
  TVariant(double v) : v_(v) {}
  TVariant(const char* v) : v_(std::string(v)) {}
  TVariant(std::string v) : v_(std::move(v)) {}
  TVariant(std::string_view v) : v_(std::string(v)) {}
  TVariant(TDate v) : v_(v) {}
  TVariant(TTime v) : v_(v) {}
  TVariant(TDateTime v) : v_(v) {}
  TVariant(TBytes v) : v_(std::move(v)) {}

  bool IsNull() const { return std::holds_alternative<std::monostate>(v_); }
  template <class T>
  bool Is() const { return std::holds_alternative<T>(v_); }
  // The held value of type T, or nullptr when the variant holds another type.
  template <class T>
  const T* If() const { return std::get_if<T>(&v_); }
  const Storage& Get() const { return v_; }

  friend bool operator==(const TVariant& a, const TVariant& b) { return a.v_ == b.v_; }

 private:
  Storage v_;
};

}  // namespace vln::db
