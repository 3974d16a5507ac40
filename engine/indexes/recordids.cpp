#include "indexes/recordids.h"

#include <cstring>

#include "storage/netware.h"
#include "storage/relation.h"

namespace vln::recid {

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

bool assign(TVlnRelation& r, uint8_t* record) {
  if (!r.hasAutoInc) return true;
  net::specialLock(r, net::kRecordIdLock);
  bool ok = r.readAutoCounter();
  if (ok) {
    int32_t given = idOf(r, record);
    if (given >= r.autoCounter) r.autoCounter = given;
    setId(r, record, r.autoCounter);
    ++r.autoCounter;
    ok = r.writeAutoCounter();
  }
  net::specialUnlock(r, net::kRecordIdLock, false);
  return ok;
}

void giveBack(TVlnRelation& r, const uint8_t* record) {
  if (!r.hasAutoInc) return;
  net::specialLock(r, net::kRecordIdLock);
  int32_t mine = r.autoCounter;
  if (r.readAutoCounter() && r.autoCounter == mine && idOf(r, record) == mine - 1) {
    --r.autoCounter;
    r.writeAutoCounter();
  }
  net::specialUnlock(r, net::kRecordIdLock, false);
}

bool reset(TVlnRelation& r) {
  if (!r.hasAutoInc) return true;
  r.autoCounter = 1;
  return r.writeAutoCounter();
}

}  // namespace vln::recid
