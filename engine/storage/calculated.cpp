#include "storage/calculated.h"

#include "storage/cursor.h"

namespace vln::calc {

// Expressions are not evaluated by this build: calculated columns keep the
// values written into them.
void recompute(TBrowser&, bool) {}

}  // namespace vln::calc
