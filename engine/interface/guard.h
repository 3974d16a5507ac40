// The export guard: the one place where a failure inside the engine becomes
// the result code of an export and the recorded last error; and the
// conversions of caller strings and buffers at the export boundary.  Every
// export that can fail runs its body, conversions included, inside the
// guard, so that nothing thrown ever crosses the C interface.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

namespace vln {

// Records the failure being handled (a Failure, an allocation failure, any
// other exception) as the last error and returns the result code it stands
// for.  Call only from a catch handler.
int16_t resultOfFailure() noexcept;

// Runs an export body; a failure becomes the last error and, for exports
// with a result, the result code.  An export without a result reports its
// failure through the last error only.
template <class R, class F>
R guarded(F&& body) noexcept {
  if constexpr (std::is_void_v<R>) {
    try {
      body();
    } catch (...) {
      resultOfFailure();
    }
  } else {
    try {
      return body();
    } catch (...) {
      return static_cast<R>(resultOfFailure());
    }
  }
}

// Copies text into a caller buffer of max characters plus a terminating zero.
void copyOut(const std::string& text, char* buffer, int32_t maxLength);
// Converts a caller string to an engine text of at most 255 characters.
std::string inText(const char* s);

}  // namespace vln
