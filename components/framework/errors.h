// Errors of the dataset framework and the message formatter they use.
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vln::db {

class TComponent;

// A failure the framework or a dataset detects: wrong state, unknown field,
// invalid value, failed constraint.  Dataset implementations derive their own
// errors from it, so a caller catches one type for every database failure.
class EDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Opening a dataset whose statement returns no result set.
class ENoResultSet : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

// A silent cancellation: an event handler raises it (through Abort()) to stop
// the operation that called it; user interfaces do not show it as an error.
class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

[[noreturn]] void Abort();

// Raises EDatabaseError with the message, prefixed with "Name: " when a named
// component is given.
[[noreturn]] void DatabaseError(std::string_view message, const TComponent* component = nullptr);

namespace detail {
std::string FormatArgument(std::string_view v);
std::string FormatArgument(std::int64_t v);
std::string FormatArgument(std::uint64_t v);
std::string FormatArgument(double v);
std::string FormatList(std::string_view format, const std::vector<std::string>& args);

template <class T>
std::string ToArgument(const T& v) {
  if constexpr (std::is_same_v<T, bool>)
    return v ? "True" : "False";
  else if constexpr (std::is_same_v<T, char>)
    return std::string(1, v);
  else if constexpr (std::signed_integral<T>)
    return FormatArgument(static_cast<std::int64_t>(v));
  else if constexpr (std::unsigned_integral<T>)
    return FormatArgument(static_cast<std::uint64_t>(v));
  else if constexpr (std::floating_point<T>)
    return FormatArgument(static_cast<double>(v));
  else
    return FormatArgument(std::string_view(v));
}
}  // namespace detail

// printf-like formatting of messages: %s and %d take the next argument in its
// text form (any argument type works with either), %% is a percent sign.  A
// specifier without an argument is kept as written.
template <class... Args>
std::string Format(std::string_view format, const Args&... args) {
  return detail::FormatList(format, {detail::ToArgument(args)...});
}

template <class... Args>
[[noreturn]] void DatabaseErrorFmt(const TComponent* component, std::string_view format,
                                   const Args&... args) {
  DatabaseError(Format(format, args...), component);
}

}  // namespace vln::db
