// The process-wide system settings that clients set by call
// (VlnSetSystemSettings): the page size of new index files and the block
// size of new blob files.
#pragma once

#include <cstdint>

namespace vln {

struct SystemSettings {
  int32_t indexPageSize = 4096;
  int32_t blobBlockSize = 512;
};

SystemSettings& systemSettings();

}  // namespace vln
