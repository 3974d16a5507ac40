// Record ids: the auto-number counter of tables with an AutoInc column.
#pragma once

#include <cstdint>

namespace vln {
class TVlnRelation;
}

namespace vln::recid {

// Gives a new record its id (under the record id lock); false on an I/O failure.
bool assign(TVlnRelation& r, uint8_t* record);
// An append was cancelled: gives its id back when nobody took one since.
void giveBack(TVlnRelation& r, const uint8_t* record);
// The table was emptied: the counter starts at 1 again.
bool reset(TVlnRelation& r);
int32_t idOf(const TVlnRelation& r, const uint8_t* record);
void setId(const TVlnRelation& r, uint8_t* record, int32_t id);

}  // namespace vln::recid
