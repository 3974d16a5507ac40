#include "interface/guard.h"

#include <cstring>
#include <exception>
#include <new>

#include "common/errors.h"
#include "expressions/services.h"

namespace vln {

namespace {
// The expression language installs the hooks through which the layers below
// reach it (calculated columns, expression index keys, range texts) when the
// library loads: every export runs through this file.
[[maybe_unused]] const bool kExpressionsInstalled = (expr::install(), true);
}  // namespace

int16_t resultOfFailure() noexcept {
  int16_t result = kInternalError;
  int errorNo = errException;
  std::string argument;
  try {
    throw;
  } catch (const Failure& f) {
    result = f.result;
    errorNo = f.errorNo;
    try {
      argument = f.argument;
    } catch (...) {
    }
  } catch (const std::bad_alloc&) {
    result = kOutOfMemory;
    errorNo = errNotEnoughMemory;
  } catch (const std::exception& e) {
    try {
      argument = e.what();
    } catch (...) {
    }
  } catch (...) {
  }
  // Recording needs memory of its own; without it the result code still
  // tells what happened.
  try {
    if (errorNo != 0) recordError(errorNo, argument);
  } catch (...) {
  }
  return result;
}

void copyOut(const std::string& text, char* buffer, int32_t maxLength) {
  if (!buffer || maxLength < 0) return;
  size_t n = text.size() < static_cast<size_t>(maxLength) ? text.size() : static_cast<size_t>(maxLength);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
}

std::string inText(const char* s) {
  if (!s) return std::string();
  size_t n = strnlen(s, 255);
  return std::string(s, n);
}

}  // namespace vln
