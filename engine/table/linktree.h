// The link tree: which open table follows which other table's current
// record.  It is computed for the primary relation from the link and
// relation columns of the open tables and from the equate joins installed at
// run time, and it positions each attached table through its link index.
//
// Every open table has link members, kept partly in its working state
// (parent relation and link index, so that the state stack saves them) and
// partly here (the link key: the parts, over the parent's columns, from which
// the search key is built out of the parent's current record).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "indexes/indexdef.h"

namespace vln {
class TVlnRelation;
class TCursor;
class TBrowser;
}  // namespace vln

namespace vln::linktree {

constexpr int kMaxJoins = 62;

// ---- equate joins ---------------------------------------------------------------

// One equate join: records of side 0 belong to the current record of side 1
// when the two sides' key values are equal.
struct Join {
  bool active = true;
  int table[2] = {0, 0};
  uint8_t descriptor[2][idx::kDescriptorSize] = {};
  std::string text;
};

// Parses "_table[description]=_table[description]" (a side may also name
// table.column) over the open tables.  Returns 0 or the engine message
// number (54, 58, 98), recorded as the last error.
int parseJoin(const std::string& text, Join* out);
// Parses a join and adds it to the process-wide join list; an entry equal to
// one in the list is not added twice.  0, or 54 / 58 / 98, or 99 when the
// list is full (recorded).
int addJoin(const std::string& text);
int joinCount();
void clearJoins();

// ---- the tree -------------------------------------------------------------------

// Recomputes the tree for the current primary relation.
void rebuild();
// Makes relation h the primary relation and recomputes the tree.
void makePrimary(int h);
// Recomputes the tree when the primary relation changed since it was built.
void ensureCurrent();
// Relation h is being closed: it leaves the tree and the joins naming it go.
void relationClosed(int h);

// Link members of relation h (0 / empty for a table without parent).
int parentOf(int h);
int linkIndexOf(int h);
const std::vector<idx::Part>& linkKeyOf(int h);
// "ORDERS[Customer]=CUSTOMERS[Id]"; empty without parent.  *indexMissing is
// set when the link index cannot be opened.
std::string linkText(int h, bool* indexMissing);

// Slot of the first index of r (slot order, slot 0 included) whose leading
// parts have the columns and lengths of `parts`; -1 when none.
int indexWithLeadingParts(TVlnRelation& r, const std::vector<idx::Part>& parts, bool includeRecordId);

// ---- positioning ----------------------------------------------------------------

// Positions relation h on its first record that belongs to its parent's
// current record (a table without parent: its first record in its access
// order).  False when there is no such record: the record buffer is then
// empty.
bool position(int h);
// The next record of h within its parent's key (without parent: in its
// access order); false at the end, leaving h where it stood.
bool moveNext(int h);
// Positions the ancestors of h below the primary relation and h itself;
// false when one of them has no matching record.
bool positionPath(int h);
// Record numbers of the records of h that belong to its parent's current
// record, in link-index order (h must have been positioned).
std::vector<int32_t> linkedRecords(int h);
// The relations in the cursor's relation set follow its current record;
// false when one of them found no matching record.
bool followLinks(const TCursor& cursor);

// ---- navigating a chain of linked tables -----------------------------------------

// The chain of tables navigated together (primary first); empty when none.
void setChain(const std::vector<int>& relations);
const std::vector<int>& chain();
// Moves the chain on to its next combination of records, starting at chain
// position `position` - 1 (the deepest table for 0).  1 when it moved, 0
// when no combination is left or no chain is navigated.
int readNextLinked(int position);

// ---- appending -------------------------------------------------------------------

// Starts an append on `detail` with the linking columns taken from the
// current record of `masterTable`: 0, -101 for an invalid master, -19 when
// the detail table is not a child of the master's table in the tree, or the
// failure of the append.
int16_t appendLinked(TBrowser& detail, int masterTable);

}  // namespace vln::linktree
