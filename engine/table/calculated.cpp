/*
 * Passes recompute calls to the registered hook; without one, calculated columns keep their
 * written values.
 */
#include "table/calculated.h"

#include "table/cursor.h"

namespace vln::calc {

namespace {
RecomputeHook g_hook = nullptr;
}

void setRecomputeHook(RecomputeHook hook) { g_hook = hook; }

void recompute(TBrowser& cursor, bool appending) {
  if (g_hook) g_hook(cursor, appending);
}

}  // namespace vln::calc
