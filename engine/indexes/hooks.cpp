/*
 * Keeps one process-wide set of index hooks; each install replaces all of them.
 */
#include "indexes/hooks.h"

namespace vln::idx {

namespace {
IndexHooks installed;
}  // namespace

void installIndexHooks(const IndexHooks& hooks) { installed = hooks; }

const IndexHooks& indexHooks() { return installed; }

}  // namespace vln::idx
