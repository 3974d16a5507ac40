// Internal side of the fault injector: the platform layer asks before each
// counted call whether that call has to fail, and how.
#pragma once

#include "platform/fault.h"

namespace vln::os::fault::detail {

enum class Outcome {
  kNone,        // perform the call normally
  kError,       // fail with EIO
  kShortWrite,  // store part of the bytes, then fail
  kDiskFull,    // fail with ENOSPC
};

// Counts one call of the given kind of operation and tells whether it fails.
Outcome next(Ops op);

}  // namespace vln::os::fault::detail
