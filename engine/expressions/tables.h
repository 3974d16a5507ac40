// The expression layer's view of the open tables: relations by number and by
// name, their current records, and the hops of field paths over link and
// relation columns.  Everything here checks its numbers: a relation or a
// column that a token string names may not exist.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "expressions/tokens.h"

namespace vln {
class TVlnRelation;
struct ColumnDesc;
}  // namespace vln

namespace vln::expr {

// The number under which a relation that has no slot (being created or
// opened) is reachable while a DetachedTable for it lives: index
// expressions are compiled and evaluated under it.
constexpr int kDetachedTable = 63;

class DetachedTable {
 public:
  explicit DetachedTable(const TVlnRelation& r);
  ~DetachedTable();
  DetachedTable(const DetachedTable&) = delete;
  DetachedTable& operator=(const DetachedTable&) = delete;

 private:
  const TVlnRelation* previous_;
};

// The open relation h (or the detached one); nullptr when h is out of range
// or not open.
TVlnRelation* relationAt(int h);
// The open table of a name (directory and extension ignored; ".dat" then
// ".rel"); 0 when none.
int findTable(std::string_view name);
// The table's name as expressions write it: the file name without extension.
std::string tableName(int h);
// The descriptor of data column `column` of relation h; nullptr when out of range.
const ColumnDesc* columnOf(int h, int column);
// Descriptor index (into columns) of data column `column`; -1 when out of range.
int descriptorOf(int h, int column);

// The current record of relation h (its working state's buffer); nullptr
// when the relation is not open or has no buffer of its record size.
uint8_t* currentRecord(int h);

// Interface column number of the record id column of relation h; 0 when none.
int recordIdColumn(int h);
// The table a link column (type 10) of relation h leads to; 0 when its
// target is not open.
int linkTargetOf(int h, int column);
// The relation table and the target a relation column (type 12) of relation
// h leads to; false when either is not open.
bool relationTargetOf(int h, int column, int* pairs, int* target);

// The table's level for evaluation results: its position in the chain of
// linked tables being navigated (primary = 1); without a chain the current
// table is 1 and every other table 2.
int levelOf(int h, int current);

}  // namespace vln::expr
