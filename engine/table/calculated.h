// Calculated columns: columns whose value an expression gives.
#pragma once

namespace vln {
class TBrowser;
}

namespace vln::calc {

// Recomputes the calculated columns of the cursor's edit buffer, in column
// order, repeating while a round changes the record.
void recompute(TBrowser& cursor, bool appending);

}  // namespace vln::calc
