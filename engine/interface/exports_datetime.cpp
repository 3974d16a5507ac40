// Exports of the date, time and number helpers.
#include <string>

#include "common/errors.h"
#include "interface/guard.h"
#include "platform/os.h"
#include "storage/datetime.h"
#include "table/engine.h"
#include "vlneng51.h"

using namespace vln;

namespace {

// The first n characters of a caller's text.
std::string head(const char* text, size_t n) {
  // Characters beyond n are cut off rather than refused, so the parser never sees them and cannot
  // fail because of them.
  std::string s = inText(text);
  if (s.size() > n) s.resize(n);
  return s;
}

// A null error pointer is allowed, and the outcome is then not reported.
void setFlag(int16_t* error, bool failed) {
  if (error) *error = failed ? 1 : 0;
}

}  // namespace

extern "C" {

VLN_API int32_t DateStrToLongInt(const char* text, int16_t* error) {
  return guarded<int32_t>([&]() -> int32_t {
    int32_t packed = 0;
    // Only the first 10 characters reach the date parser; a failure gives 0 and sets *error to 1.
    bool ok = dt::parseDate(head(text, 10), &packed);
    setFlag(error, !ok);
    return ok ? packed : 0;
  });
}

VLN_API void LongIntToDateStr(int32_t date, char* text, int32_t size) {
  guarded<void>([&] {
    // A buffer of fewer than 10 characters receives an empty text rather than a shortened date.
    copyOut(size < 10 ? std::string() : dt::formatDate(date), text, size);
  });
}

VLN_API int32_t TimeStrToLongInt(const char* text, int16_t* error) {
  return guarded<int32_t>([&]() -> int32_t {
    int minutes = 0;
    // Only the first 5 characters are parsed, and the result is a count of minutes.
    bool ok = dt::parseTime(head(text, 5), &minutes);
    setFlag(error, !ok);
    return ok ? minutes : 0;
  });
}

VLN_API void LongIntToTimeStr(int32_t value, char* text, int32_t size) {
  guarded<void>([&] {
    // The minutes travel in the upper half of the value.
    int minutes = static_cast<int16_t>(static_cast<uint32_t>(value) >> 16);
    // As with LongIntToDateStr, a buffer under 10 characters gets an empty text.
    copyOut(size < 10 ? std::string() : dt::formatTime(minutes), text, size);
  });
}

VLN_API void RealToStr(double value, int16_t decimals, char* text, int32_t size) {
  guarded<void>([&] { copyOut(dt::realToStr(value, decimals), text, size); });
}

VLN_API void VlnGetDate(char* text, int32_t size) {
  guarded<void>([&] {
    os::LocalTime now = os::localNow();
    copyOut(dt::formatDate(dt::packDate(now.year, now.month, now.day)), text, size);
  });
}

VLN_API void VlnGetTime(char* text, int32_t size) {
  guarded<void>([&] {
    os::LocalTime now = os::localNow();
    // The time is sent as minutes since midnight, e.g. 14:35 gives 14 * 60 + 35 = 875.
    copyOut(dt::formatTime(now.hour * 60 + now.minute), text, size);
  });
}

}  // extern "C"
