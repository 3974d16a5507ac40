// What the expression layer does for the layers below it and for the
// exports: calculated columns, expression index keys, range texts, a column
// named by an expression, and the switches of a running application.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "expressions/tokens.h"

namespace vln {
class TBrowser;
class TCursor;
}  // namespace vln

namespace vln::expr {

// Registers the hooks of the lower layers and the built-in functions.
// Called once when the engine state is made.
void install();

// Relation h was closed: what was compiled for it is forgotten.
void forgetRelation(int h);

// After EndProg the application has ended: tokenizing and solving do nothing.
bool applicationEnded();
void setApplicationEnded(bool ended);

// Recomputes the calculated columns of a cursor's edit buffer.
void recomputeCalculated(TBrowser& cursor, bool appending);

// A text that compiles, with relation `current` as current table, to one
// column (of any open table): that column.  False otherwise.
bool singleColumn(int current, std::string_view text, int* table, int* column);

// The tables a cursor reads, as the compiler's scope of unqualified names.
TableSet scopeOf(const TCursor& cursor);

}  // namespace vln::expr
