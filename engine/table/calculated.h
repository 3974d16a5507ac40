// Calculated columns: columns whose value an expression gives.  The
// expression language sits above this layer; it registers the computation
// when the engine starts.  Until then calculated columns keep the values
// written into them.
#pragma once

namespace vln {
class TBrowser;
}

namespace vln::calc {

// Recomputes the calculated columns of the cursor's edit buffer, in column
// order, repeating while a round changes the record.
void recompute(TBrowser& cursor, bool appending);

using RecomputeHook = void (*)(TBrowser& cursor, bool appending);
void setRecomputeHook(RecomputeHook hook);

}  // namespace vln::calc
