/*
 * Holds one process-wide set of hooks; each install replaces every hook at once.
 */
#include "storage/hooks.h"

namespace vln {

namespace {
// Starts with every hook null until something installs them.
StorageHooks installed;
}  // namespace

void installStorageHooks(const StorageHooks& hooks) { installed = hooks; }

const StorageHooks& storageHooks() { return installed; }

}  // namespace vln
