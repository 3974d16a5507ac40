/*
 * Keeps the AutoInc counter of a table, which gives out record ids. Each change takes the
 * record-id lock, rereads the counter, adjusts it and writes it back before unlocking, so
 * processes sharing the table see one counter. assign and reserve hand out ids, giveBack and
 * release return them when nothing was handed out since, and written moves the counter past ids
 * stored directly.
 */
#include "indexes/recordids.h"

#include <climits>
#include <cstring>

#include "storage/netware.h"
#include "storage/relation.h"

namespace vln::recid {

// Tables without an AutoInc column give 0.
int32_t idOf(const TVlnRelation& r, const uint8_t* record) {
  if (!r.hasAutoInc || r.autoIncColumn < 1) return 0;
  return getI32(record + r.columns[static_cast<size_t>(r.autoIncColumn - 1)].offset);
}

void setId(const TVlnRelation& r, uint8_t* record, int32_t id) {
  if (!r.hasAutoInc || r.autoIncColumn < 1) return;
  const ColumnDesc& c = r.columns[static_cast<size_t>(r.autoIncColumn - 1)];
  putI32(record + c.offset, id);
  if (c.nullable()) record[c.offset + 4] = 1;
}

bool assign(TVlnRelation& r, uint8_t* record, int32_t* given) {
  if (given) *given = 0;
  if (!r.hasAutoInc) return true;
  net::specialLock(r, net::kRecordIdLock);
  bool ok = r.readAutoCounter();
  if (ok) {
    int32_t inRecord = idOf(r, record);
    // A record that already holds an id at or above the counter keeps it: counter 5, record id 8
    // gives id 8 and counter 9.
    if (inRecord >= r.autoCounter) r.autoCounter = inRecord;
    setId(r, record, r.autoCounter);
    if (given) *given = r.autoCounter;
    ++r.autoCounter;
    ok = r.writeAutoCounter();
  }
  net::specialUnlock(r, net::kRecordIdLock, false);
  return ok;
}

void giveBack(TVlnRelation& r, int32_t given) {
  if (!r.hasAutoInc || given <= 0) return;
  net::specialLock(r, net::kRecordIdLock);
  // Returns the id only while it is still the last one given: given 7 with counter 8 sets the
  // counter back to 7.
  if (r.readAutoCounter() && r.autoCounter == given + 1) {
    r.autoCounter = given;
    r.writeAutoCounter();
  }
  net::specialUnlock(r, net::kRecordIdLock, false);
}

bool written(TVlnRelation& r, const uint8_t* record) {
  if (!r.hasAutoInc) return true;
  const int32_t id = idOf(r, record);
  // INT32_MAX is passed over, since id + 1 would overflow.
  if (id == INT32_MAX) return true;
  net::specialLock(r, net::kRecordIdLock);
  bool ok = r.readAutoCounter();
  if (ok && id >= r.autoCounter) {
    r.autoCounter = id + 1;
    ok = r.writeAutoCounter();
  }
  net::specialUnlock(r, net::kRecordIdLock, false);
  return ok;
}

bool reserve(TVlnRelation& r, int32_t count, int32_t* first) {
  *first = 0;
  if (!r.hasAutoInc) return true;
  net::specialLock(r, net::kRecordIdLock);
  // Refuses a block that would go past INT32_MAX: counter 10, count 5 gives first 10 and counter
  // 15.
  bool ok = r.readAutoCounter() && r.autoCounter <= INT32_MAX - count;
  if (ok) {
    *first = r.autoCounter;
    r.autoCounter += count;
    ok = r.writeAutoCounter();
  }
  net::specialUnlock(r, net::kRecordIdLock, false);
  return ok;
}

void release(TVlnRelation& r, int32_t next, int32_t end) {
  if (!r.hasAutoInc || next >= end) return;
  net::specialLock(r, net::kRecordIdLock);
  if (r.readAutoCounter() && r.autoCounter == end) {
    r.autoCounter = next;
    r.writeAutoCounter();
  }
  net::specialUnlock(r, net::kRecordIdLock, false);
}

bool reset(TVlnRelation& r) {
  if (!r.hasAutoInc) return true;
  // Writes the counter without taking the record-id lock.
  r.autoCounter = 1;
  return r.writeAutoCounter();
}

}  // namespace vln::recid
