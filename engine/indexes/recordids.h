// Record ids: the auto-number counter of tables with an AutoInc column.
#pragma once

#include <cstdint>

namespace vln {
class TVlnRelation;
}

namespace vln::recid {

// Gives a new record its id (under the record id lock); false on an I/O
// failure.  *given receives the id (0 for a table without record id).
bool assign(TVlnRelation& r, uint8_t* record, int32_t* given = nullptr);
// An append that was given `given` was cancelled: the number goes back only
// while the counter still stands right after it (nobody took one since).
void giveBack(TVlnRelation& r, int32_t given);
// Takes `count` consecutive ids at once for records appended one after the
// other (under the record id lock): *first receives the first; false on an
// I/O failure.  release() gives back the ids from `next` to `end` that were
// not used, as long as nobody took ids since (else they stay unused).
bool reserve(TVlnRelation& r, int32_t count, int32_t* first);
void release(TVlnRelation& r, int32_t next, int32_t end);
// A record was written: a caller-given id at or above the counter moves the
// counter past it, so that the id is never given again.
bool written(TVlnRelation& r, const uint8_t* record);
// The table was emptied: the counter starts at 1 again.
bool reset(TVlnRelation& r);
int32_t idOf(const TVlnRelation& r, const uint8_t* record);
void setId(const TVlnRelation& r, uint8_t* record, int32_t id);

}  // namespace vln::recid
