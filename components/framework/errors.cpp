/*
 * Raises the framework's errors and builds their messages: Format turns each argument into text
 * through the FormatArgument overloads, and FormatList puts those texts into the format in order.
 */
#include "framework/errors.h"

#include <charconv>
#include <cstdio>

#include "framework/component.h"

namespace vln::db {

void Abort() { throw EAbort(); }

void DatabaseError(std::string_view message, const TComponent* component) {
  if (component != nullptr && !component->Name().empty())
    throw EDatabaseError(component->Name() + ": " + std::string(message));
  throw EDatabaseError(std::string(message));
}

namespace detail {

std::string FormatArgument(std::string_view v) { return std::string(v); }
std::string FormatArgument(std::int64_t v) { return std::to_string(v); }
std::string FormatArgument(std::uint64_t v) { return std::to_string(v); }

std::string FormatArgument(double v) {
  char buf[64];
  // Fifteen significant digits in general form, so 0.1 prints as 0.1 rather than its full binary
  // expansion.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  return std::string(buf, r.ptr);
}

std::string FormatList(std::string_view format, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(format.size() + 32);
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A lone '%' at the very end of the format is copied as written.
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    char spec = format[i + 1];
    if (spec == '%') {
      out += '%';
      ++i;
    } else if ((spec == 's' || spec == 'd' || spec == 'u') && next < args.size()) {
      out += args[next++];
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace detail
}  // namespace vln::db
