#include "table/calculated.h"

#include "table/cursor.h"

namespace vln::calc {

// Expressions are not evaluated by this build: calculated columns keep the
// values written into them.
void recompute(TBrowser&, bool) {}

}  // namespace vln::calc
