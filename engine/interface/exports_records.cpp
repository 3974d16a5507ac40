// Exports of the record family: navigation, column access, append, edit,
// delete through table handles.
#include <cstring>

#include "expressions/services.h"
#include "indexes/links.h"
#include "indexes/maintenance.h"
#include "indexes/recordids.h"
#include "interface/guard.h"
#include "storage/fieldvalue.h"
#include "storage/memoblob.h"
#include "storage/netware.h"
#include "table/cursor.h"
#include "table/engine.h"
#include "table/linktree.h"
#include "vlneng51.h"

using namespace vln;

namespace {

// Table handle 0 stands for the default table handle where text access allows it.
TBrowser* tableOrDefault(int32_t table) {
  // Only the low byte selects the handle. For example, 0x100 has low byte 0 and maps to the
  // engine's default table.
  if ((table & 0xFF) == 0) return checkTable(engine().defaultTable);
  return checkTable(table);
}

template <class F>
int16_t withTable(int32_t table, F&& body) {
  // Runs the body inside guarded only for a handle that checkTable accepts; any other handle
  // yields kInvalidTableHandle.
  return guarded<int16_t>([&]() -> int16_t {
    TBrowser* b = checkTable(table);
    if (!b) return kInvalidTableHandle;
    return body(*b);
  });
}

template <class F>
int32_t withTable32(int32_t table, F&& body) {
  // Same as withTable, but with an int32_t result, for bodies that return record ids.
  return guarded<int32_t>([&]() -> int32_t {
    TBrowser* b = checkTable(table);
    if (!b) return kInvalidTableHandle;
    return body(*b);
  });
}

template <class F>
int16_t withCursor(int32_t table, F&& body) {
  return guarded<int16_t>([&]() -> int16_t {
    // Validates with checkCursor rather than checkTable. VlnTableIsDirty shows a handle can pass
    // checkCursor when checkTable rejects it, so cursor-only operations go through here.
    TCursor* c = checkCursor(table);
    if (!c) return kInvalidTableHandle;
    return body(*c);
  });
}

// Descriptor index of a column name of the cursor's relation; -1 when unknown.
int descriptorOf(TCursor& c, const char* column) {
  TVlnRelation& r = c.rel();
  int n = r.findColumn(inText(column));
  // findColumn gives a column number, and anything not above 0 counts as not found. A found number
  // is then mapped to its descriptor index.
  return n > 0 ? r.descriptorIndexOfDataColumn(n) : -1;
}

}  // namespace

extern "C" {

VLN_API int16_t VlnTableFirst(int32_t table) {
  return withCursor(table, [](TCursor& c) { return c.first(); });
}

VLN_API int16_t VlnTableLast(int32_t table) {
  return withCursor(table, [](TCursor& c) { return c.last(); });
}

VLN_API int16_t VlnTableMoveBy(int32_t table, int32_t count) {
  return withCursor(table, [&](TCursor& c) -> int16_t {
    const int32_t before = c.currentRecord;
    // `before` lets a kNoRecord result be told apart. For example, a cursor on record 5 that moves
    // to 9 before running off the end follows links, while one that stays on 5 does not.
    const int16_t result = c.moveBy(count);
    // Linked tables of the relation set follow the record the cursor now
    // stands on (also the last one reached when it ran off the end).
    if (result == 1 || (result == kNoRecord && c.currentRecord > 0 && c.currentRecord != before))
      linktree::followLinks(c);
    return result;
  });
}

VLN_API int32_t VlnTableGetRecNo(int32_t table) {
  // Not wrapped in guarded. An unknown handle yields kInvalidTableHandle.
  TCursor* c = checkCursor(table);
  return c ? c->currentRecord : kInvalidTableHandle;
}

VLN_API int32_t VlnTableSetRecNo(int32_t table, int32_t recNo) {
  return guarded<int32_t>([&]() -> int32_t {
    TCursor* c = checkCursor(table);
    if (!c) return kInvalidTableHandle;
    const int32_t result = c->setRecNo(recNo);
    // Linked tables of the relation set follow the new record.
    if (result > 0) linktree::followLinks(*c);
    return result;
  });
}

VLN_API int32_t VlnTableRecordCount(int32_t table) {
  return guarded<int32_t>([&]() -> int32_t {
    TCursor* c = checkCursor(table);
    if (!c) return kInvalidTableHandle;
    return c->recordCount();
  });
}

VLN_API int16_t VlnTableIsSequenced(int32_t table) {
  TCursor* c = checkCursor(table);
  if (!c) return kInvalidTableHandle;
  // Returns 1 only when the access order is physical, and 0 for any index order.
  return c->accessOrder == aoPhysical ? 1 : 0;
}

VLN_API int16_t VlnTableSetAccess(int32_t table, const char* accessName, uint8_t keepMarks) {
  return withCursor(table, [&](TCursor& c) { return c.setAccess(inText(accessName), keepMarks != 0); });
}

VLN_API int16_t VlnTableGetAccess(int32_t table, char* buffer, int16_t maxLength) {
  return guarded<int16_t>([&]() -> int16_t {
    TCursor* c = checkCursor(table);
    // An unknown handle copies an empty string and still returns 0.
    copyOut(c ? c->accessName() : std::string(), buffer, maxLength);
    return 0;
  });
}

VLN_API int16_t VlnTableGetAccessIndex(int32_t table) {
  TCursor* c = checkCursor(table);
  // An unknown handle returns kInvalidTableHandle narrowed to int16_t.
  return c ? c->accessIndex() : static_cast<int16_t>(kInvalidTableHandle);
}

VLN_API int16_t VlnTableAppend(int32_t table) {
  return withTable(table, [](TBrowser& b) { return b.append(); });
}

VLN_API int16_t VlnTableAppendDuplicate(int32_t table) {
  return withTable(table, [](TBrowser& b) { return b.appendDuplicate(); });
}

VLN_API int16_t VlnTableAppendWithIDInfo(int32_t table, const char* keyText) {
  return withTable(table, [&](TBrowser& b) -> int16_t {
    int16_t rc = b.append();
    // A failed append is returned unchanged, and the key text is then never applied.
    if (rc != 0) return rc;
    // The key text prefills the id-info columns; calculated columns follow them.
    TVlnRelation& r = b.rel();
    links::fillFromIdInfo(r, inText(keyText), b.editBuffer.data());
    // Passing true recalculates the record as an append, matching VlnTableSetStr, which passes
    // appending().
    b.recalculate(true);
    return 0;
  });
}

VLN_API int16_t VlnTableAppendConfirm(int32_t table) {
  return withTable(table, [](TBrowser& b) { return b.appendConfirm(); });
}

VLN_API int16_t VlnTableAppendCancel(int32_t table) {
  return withTable(table, [](TBrowser& b) { return b.appendCancel(); });
}

VLN_API int16_t VlnTableEdit(int32_t table) {
  return withTable(table, [](TBrowser& b) { return b.edit(); });
}

VLN_API int16_t VlnTableEditConfirm(int32_t table) {
  return withTable(table, [](TBrowser& b) { return b.editConfirm(); });
}

VLN_API int16_t VlnTableEditCancel(int32_t table) {
  return withTable(table, [](TBrowser& b) { return b.editCancel(); });
}

VLN_API int16_t VlnTableStartCommit(int32_t table) {
  return withTable(table, [](TBrowser& b) { return b.startCommit(); });
}

VLN_API int16_t VlnTableDeleteRecord(int32_t table) {
  return withTable(table, [](TBrowser& b) { return b.deleteRecord(); });
}

VLN_API int16_t VlnTableEmpty(int32_t table) {
  return withTable(table, [](TBrowser& b) { return b.empty(); });
}

VLN_API int16_t VlnTableGetStr(int32_t table, const char* column, char* buffer, int16_t maxLength) {
  return guarded<int16_t>([&]() -> int16_t {
    TBrowser* b = tableOrDefault(table);
    if (!b) return kInvalidTableHandle;
    // A plain column of the cursor's own relation is tried first. Only when that fails is the name
    // read as an expression-style reference to a column of another relation.
    int d = descriptorOf(*b, column);
    if (d < 0) {
      // Another table's column, named as expressions name it.
      copyOut("", buffer, maxLength);
      int h = 0, n = 0;
      // Fails unless the name resolves to exactly one column, or if it resolves to the cursor's
      // own relation, which the lookup above already ruled out.
      if (!expr::singleColumn(b->relationHandle(), inText(column), &h, &n) || h == b->relationHandle())
        return kInvalidExpression;
      TVlnRelation* other = checkRelation(h);
      // The other relation's work record is read only when its buffer holds exactly one record's
      // bytes.
      if (!other || other->work.recordBuffer.size() != other->recordSize) return kInvalidExpression;
      copyOut(fv::getText(*other, other->descriptorIndexOfDataColumn(n), other->work.recordBuffer.data()), buffer,
              maxLength);
      return 0;
    }
    // Reads the edit buffer, so text typed but not yet confirmed is returned.
    copyOut(fv::getText(b->rel(), d, b->editBuffer.data()), buffer, maxLength);
    return 0;
  });
}

VLN_API int16_t VlnTableGetPrevStr(int32_t table, const char* column, char* buffer, int16_t maxLength) {
  return guarded<int16_t>([&]() -> int16_t {
    TBrowser* b = tableOrDefault(table);
    if (!b) return kInvalidTableHandle;
    int d = descriptorOf(*b, column);
    if (d < 0) {
      copyOut("", buffer, maxLength);
      return kUnknownColumn;
    }
    // Reads the backup buffer instead of the edit buffer. This is the same copy
    // VlnTableIsDirtyRecord compares against.
    copyOut(fv::getText(b->rel(), d, b->backupBuffer.data()), buffer, maxLength);
    return 0;
  });
}

VLN_API int16_t VlnTableSetStr(int32_t table, const char* column, const char* text) {
  return guarded<int16_t>([&]() -> int16_t {
    TBrowser* b = tableOrDefault(table);
    if (!b) return kInvalidTableHandle;
    int d = descriptorOf(*b, column);
    if (d < 0) {
      // Records error 83 with the column name before reporting kInvalidExpression.
      recordError(83, inText(column));
      return kInvalidExpression;
    }
    int r = fv::setText(b->rel(), d, b->editBuffer.data(), inText(text));
    if (r < 0) return kInvalidExpression;
    // Calculated columns are recomputed right after each write, in append mode only while the
    // cursor is appending.
    b->recalculate(b->appending());
    return 0;
  });
}

VLN_API int16_t VlnTableGetReal(int32_t table, const char* column, double* value) {
  return guarded<int16_t>([&]() -> int16_t {
    TBrowser* b = tableOrDefault(table);
    if (!b) return kInvalidTableHandle;
    int d = descriptorOf(*b, column);
    if (d < 0) return kInvalidExpression;
    TVlnRelation& r = b->rel();
    const ColumnDesc& c = r.columns[static_cast<size_t>(d)];
    // Only float columns are accepted. Kind 2 with 8 bytes reads into a double. The value is
    // written even for a null, and 1 is returned only when a nullable column holds null.
    if (c.type != ftFloat) return kWrongDataType;
    double v = 0;
    bool isNull = false;
    if (fv::getField(r, d, b->editBuffer.data(), 2, &v, 8, &isNull) < 0) return kWrongDataType;
    if (value) *value = v;
    return c.nullable() && isNull ? 1 : 0;
  });
}

VLN_API int16_t VlnTableGetRecord(int32_t table, void* buffer) {
  return withCursor(table, [&](TCursor& c) -> int16_t {
    // Copies the whole edit buffer. The caller's buffer must hold at least that many bytes, which
    // is the size reported by VlnTableGetRecordSize.
    if (buffer) std::memcpy(buffer, c.editBuffer.data(), c.editBuffer.size());
    return 0;
  });
}

VLN_API int16_t VlnTableSetRecord(int32_t table, const void* buffer) {
  return withTable(table, [&](TBrowser& b) -> int16_t {
    // The same size precondition applies in the other direction. Calculated columns are then
    // recomputed over the copied bytes.
    if (buffer) std::memcpy(b.editBuffer.data(), buffer, b.editBuffer.size());
    b.recalculate(b.appending());
    return 0;
  });
}

VLN_API int16_t VlnTableGetRecordField(int32_t table, const void* record, int32_t columnNo, int16_t kind,
                                       void* destination, int32_t maxLength, uint8_t* isNull) {
  return withCursor(table, [&](TCursor& c) -> int16_t {
    TVlnRelation& r = c.rel();
    int d = r.descriptorIndexOfDataColumn(columnNo);
    if (d < 0) return kUnknownColumn;
    // A null record means the cursor's own edit buffer.
    const uint8_t* rec = record ? static_cast<const uint8_t*>(record) : c.editBuffer.data();
    bool null = false;
    int res = fv::getField(r, d, rec, kind, destination, maxLength, &null);
    if (isNull) *isNull = null ? 1 : 0;
    // isNull is written even when reading fails. Any negative result from getField becomes
    // kUnspecified.
    return res < 0 ? static_cast<int16_t>(kUnspecified) : 0;
  });
}

VLN_API int16_t VlnTableSetRecordField(int32_t table, void* record, int32_t columnNo, int16_t kind,
                                       const void* value, uint8_t isNull) {
  return withCursor(table, [&](TCursor& c) -> int16_t {
    TVlnRelation& r = c.rel();
    int d = r.descriptorIndexOfDataColumn(columnNo);
    if (d < 0) return kUnknownColumn;
    uint8_t* rec = record ? static_cast<uint8_t*>(record) : c.editBuffer.data();
    int res = fv::setField(r, d, rec, kind, value, isNull != 0);
    return res < 0 ? static_cast<int16_t>(kUnspecified) : 0;
  });
}

VLN_API int16_t VlnTableGetRecordSize(int32_t table) {
  TCursor* c = checkCursor(table);
  // recordSize is narrowed to int16_t.
  return c ? static_cast<int16_t>(c->recordSize) : static_cast<int16_t>(kInvalidTableHandle);
}

VLN_API int16_t VlnTableInitRecord(int32_t table, void* buffer) {
  return withTable(table, [&](TBrowser& b) -> int16_t {
    if (!buffer) return 0;
    // An empty record with its calculated columns computed, leaving the
    // cursor's own record untouched.
    std::vector<uint8_t> keep = b.editBuffer;
    std::fill(b.editBuffer.begin(), b.editBuffer.end(), 0);
    b.recalculate(true);
    std::memcpy(buffer, b.editBuffer.data(), b.editBuffer.size());
    b.editBuffer = keep;
    return 0;
  });
}

VLN_API int16_t VlnTableGetFieldNo(int32_t table, const char* column) {
  return guarded<int16_t>([&]() -> int16_t {
    TCursor* c = checkCursor(table);
    if (!c) return kInvalidTableHandle;
    // findColumn's result is returned as is, so an unknown column gives its not-found value and
    // not kUnknownColumn.
    return static_cast<int16_t>(c->rel().findColumn(inText(column)));
  });
}

VLN_API int16_t VlnTableGetDataType(int32_t table, int32_t columnNo) {
  TCursor* c = checkCursor(table);
  if (!c) return kInvalidTableHandle;
  const ColumnDesc* d = c->rel().dataColumn(columnNo);
  return d ? static_cast<int16_t>(d->type) : static_cast<int16_t>(kUnknownColumn);
}

VLN_API int16_t VlnTableGetEnumValue(int32_t table, int32_t columnNo, const char* text) {
  return guarded<int16_t>([&]() -> int16_t {
    TCursor* c = checkCursor(table);
    if (!c) return kInvalidTableHandle;
    int d = c->rel().descriptorIndexOfDataColumn(columnNo);
    // An unknown column number yields 0.
    if (d < 0) return 0;
    return static_cast<int16_t>(c->rel().enumPosition(d, inText(text)));
  });
}

VLN_API int16_t VlnTableIsDirty(int32_t table) {
  // Not while a lock-wait notice is on screen: a host that rereads from the
  // notice would re-enter the wait it is reporting.
  if (net::noticeShowing()) return 0;
  // Nor while a memo is being written through the block interface.
  if (memo::memoWriteInProgress()) return 0;
  TBrowser* b = checkTable(table);
  if (!b) {
    TCursor* c = checkCursor(table);
    if (!c) return kInvalidTableHandle;
    // Clearing the flag means each refresh is reported once: the next call returns 0 until the
    // flag is set again.
    if (c->refreshFlag) {
      c->refreshFlag = false;
      return 1;
    }
    return 0;
  }
  // A browser reports nothing while editing or appending. Its flag is kept, so the refresh is
  // reported after the edit or append ends.
  if (b->refreshFlag && !b->editing() && !b->appending()) {
    b->refreshFlag = false;
    return 1;
  }
  return 0;
}

VLN_API int16_t VlnTableIsDirtyRecord(int32_t table) {
  TBrowser* b = checkTable(table);
  if (!b) return kInvalidTableHandle;
  // A record that is not being edited or appended counts as dirty. During editing, it is dirty
  // only if any byte differs from the backup.
  if (!b->editing() && !b->appending()) return 1;
  return b->editBuffer != b->backupBuffer ? 1 : 0;
}

VLN_API int16_t VlnTableCanModify(int32_t table) {
  TCursor* c = checkCursor(table);
  if (!c) return kInvalidTableHandle;
  uint16_t a = c->rel().access;
  // All three rights are needed. For example, append and edit without delete returns 0.
  return (a & (arAppend | arEdit | arDelete)) == (arAppend | arEdit | arDelete) ? 1 : 0;
}

VLN_API int8_t VlnTableClone(int32_t table) {
  return guarded<int8_t>([&]() -> int8_t {
    TBrowser* b = checkTable(table);
    if (!b) return static_cast<int8_t>(kInvalidTableHandle);
    Engine& e = engine();
    // Takes the first free handle from 1 to kMaxTableHandles. The clone shares the relation and
    // copies the saved settings and the relation set, but not the position. A full table returns
    // kOutOfMemory.
    for (int t = 1; t <= kMaxTableHandles; ++t) {
      if (e.cursors[static_cast<size_t>(t)]) continue;
      auto c = std::make_unique<TBrowser>(b->relationHandle(), b->rel());
      c->tableHandle = t;
      c->savedTypes = b->savedTypes;
      c->savedFlags = b->savedFlags;
      c->savedExpressions = b->savedExpressions;
      c->relationSet = b->relationSet;
      e.cursors[static_cast<size_t>(t)] = std::move(c);
      return static_cast<int8_t>(t);
    }
    return static_cast<int8_t>(kOutOfMemory);
  });
}

VLN_API int16_t VlnTableStartContinousRead(int32_t table) {
  return withCursor(table, [](TCursor& c) -> int16_t {
    int32_t cur = c.currentRecord;
    uint8_t order = c.accessOrder;
    uint8_t slot = static_cast<uint8_t>(c.indexSlot);
    // Five items are pushed, and VlnTableEndContinousRead pops them in reverse order. The search
    // key and edit buffer sizes must be the same at both calls.
    pushState(&cur, sizeof cur);
    pushState(c.searchKey.data(), c.searchKey.size());
    pushState(c.editBuffer.data(), c.editBuffer.size());
    pushState(&order, 1);
    pushState(&slot, 1);
    return 0;
  });
}

VLN_API int16_t VlnTableEndContinousRead(int32_t table) {
  return withCursor(table, [](TCursor& c) -> int16_t {
    int32_t cur = 0;
    uint8_t order = 0, slot = 0;
    popState(&slot, 1);
    popState(&order, 1);
    popState(c.editBuffer.data(), c.editBuffer.size());
    popState(c.searchKey.data(), c.searchKey.size());
    popState(&cur, sizeof cur);
    c.currentRecord = cur;
    c.accessOrder = order;
    c.indexSlot = slot;
    return 0;
  });
}

VLN_API void VlnTableRestore(int32_t table) {
  guarded<void>([&] {
    TCursor* c = checkCursor(table);
    if (!c) return;
    // The cursor hands over, then its record list is published to the relation's work area.
    // VlnTableAttach takes that state back.
    c->handOver();
    c->rel().work.recordList = c->recordList;
  });
}

VLN_API void VlnTableAttach(int32_t table) {
  guarded<void>([&] {
    TCursor* c = checkCursor(table);
    if (!c) return;
    // Attaching also makes this cursor's relation the primary one. After takeBack, the order,
    // index and record list are read back from the relation's work area.
    engine().primaryRelation = c->relationHandle();
    TVlnRelation& r = c->rel();
    c->takeBack();
    c->accessOrder = r.work.accessOrder;
    c->indexSlot = r.work.currentIndex;
    c->recordList = r.work.recordList;
  });
}

// Report output through a table handle is not part of the engine's table
// cursor: these keep their interface and do nothing.
VLN_API int16_t VlnTableGetFormat(int32_t, char* buffer, int16_t maxLength) {
  copyOut("", buffer, maxLength);
  return 0;
}
VLN_API int16_t VlnTableSetFormat(int32_t, const char*) { return 0; }
VLN_API int16_t VlnTableGetLine(int32_t, char* buffer, int16_t maxLength) {
  copyOut("", buffer, maxLength);
  return 0;
}
VLN_API int16_t VlnTableGetMaxStrLen(int32_t, const char*) { return 0; }
VLN_API int16_t VlnTableIsInvalidStr(int32_t, const char*) { return 0; }
VLN_API int16_t VlnTableCalcFileSet(int32_t) { return 0; }

VLN_API int16_t VlnTableSetRelationSet(int32_t table, int32_t lowHalf, int32_t highHalf) {
  TBrowser* b = checkTable(table);
  if (!b) return kInvalidTableHandle;
  // The two halves form one 64-bit set. For example, low 0x5 and high 0x1 give 0x100000005.
  b->relationSet = static_cast<uint64_t>(static_cast<uint32_t>(lowHalf)) |
                   (static_cast<uint64_t>(static_cast<uint32_t>(highHalf)) << 32);
  return 0;
}

VLN_API void VlnTableRegisterEmbeddedRltn(int32_t table, int32_t relation) {
  TBrowser* b = checkTable(table);
  TVlnRelation* r = checkRelation(relation);
  if (!b || !r) return;
  int h = r->handle;
  // Walks up the parent chain from the given relation, setting one bit per relation. It stops at
  // the table's own relation, at a parent of 0, at a missing relation, or after kMaxRelations
  // steps so a cyclic chain still ends.
  for (int guard = 0; h >= 1 && h <= kMaxRelations && guard < kMaxRelations; ++guard) {
    b->relationSet |= 1ULL << h;
    if (h == b->relationHandle()) break;
    TVlnRelation* cur = engine().relations[static_cast<size_t>(h)].get();
    if (!cur || cur->work.parentRelation == 0) break;
    h = cur->work.parentRelation;
  }
}

// ---- record ids ----
VLN_API int32_t VlnTableGetAutoNo(int32_t table) {
  // The id is read from the edit buffer, so it reflects an unconfirmed append or edit.
  return withTable32(table, [](TBrowser& b) -> int32_t { return recid::idOf(b.rel(), b.editBuffer.data()); });
}

VLN_API int16_t VlnTableSetAutoNo(int32_t table, int32_t value) {
  return withTable(table, [&](TBrowser& b) -> int16_t {
    // Writes only into the edit buffer and reports 0 for any value.
    recid::setId(b.rel(), b.editBuffer.data(), value);
    return 0;
  });
}

}  // extern "C"
