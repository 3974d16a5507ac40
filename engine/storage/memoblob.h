// Memo and blob values referenced by records.
#pragma once

#include <cstdint>

namespace vln {
class TVlnRelation;
}

namespace vln::memo {

// Frees the memo and blob chains of a record that is being deleted.
void freeValues(TVlnRelation& r, const uint8_t* record);
// Gives a copied record its own copies of the memo and blob values.
bool copyValues(TVlnRelation& r, uint8_t* record);
// After a record was written: frees the chains of `before` that `after` no
// longer references.
void afterWrite(TVlnRelation& r, const uint8_t* before, const uint8_t* after);
// An append or edit was cancelled: frees the chains of `current` that
// `original` does not reference.
void discard(TVlnRelation& r, const uint8_t* current, const uint8_t* original);
// Empties the memo and blob files.
bool recreateFiles(TVlnRelation& r);

}  // namespace vln::memo
