// Exports of record ids, link columns and relation tables.
#include <cstring>

#include "indexes/collation.h"
#include "indexes/links.h"
#include "indexes/maintenance.h"
#include "indexes/recordids.h"
#include "interface/codepage.h"
#include "interface/engine.h"
#include "platform/os.h"
#include "storage/cursor.h"
#include "storage/netware.h"
#include "vlneng51.h"

using namespace vln;

namespace {

// Slot of the automatic index on column `column` (a link column); -1 when none.
int linkIndexSlot(TVlnRelation& r, int column) {
  for (int slot = 1; slot <= idx::indexCount(r); ++slot) {
    idx::Index* ix = idx::indexAt(r, slot);
    if (!ix || ix->kind != idx::IndexKind::kLink) continue;
    std::vector<idx::Part> parts = idx::partsOf(ix->descriptor);
    if (parts.size() == 1 && parts[0].column() == column) return slot;
  }
  return -1;
}

// Record numbers of the keys of index `slot` whose first part is `id`, in
// index order.
std::vector<int32_t> recordsWithId(TVlnRelation& r, int slot, int32_t id) {
  std::vector<int32_t> found;
  uint8_t key[idx::kKeySize] = {};
  putI32(key + 4, id);
  for (int32_t n = idx::seek(r, slot, key); n > 0 && getI32(key + 4) == id; n = idx::next(r, slot, key))
    found.push_back(n);
  return found;
}

// Offsets of the two link columns of a relation table; false when the
// relation has no such columns.
bool pairColumns(const TVlnRelation& r, int* first, int* second) {
  const ColumnDesc* a = r.dataColumn(1);
  const ColumnDesc* b = r.dataColumn(2);
  if (!a || !b || a->type != ftLink || b->type != ftLink) return false;
  *first = a->offset;
  *second = b->offset;
  return true;
}

int16_t linkInfoOf(int32_t table, const void* record, int column, char* buffer, int16_t maxLength) {
  copyOut("", buffer, maxLength);
  return guarded<int16_t>([&]() -> int16_t {
    TBrowser* b = checkTable(table);
    if (!b) return kInvalidTableHandle;
    TVlnRelation& r = b->rel();
    int desc = r.descriptorIndexOfDataColumn(column);
    if (desc < 0) {
      recordError(errNotDataField, std::to_string(column));
      return kUnknownColumn;
    }
    if (r.columns[static_cast<size_t>(desc)].type != ftLink) return kInvalidExpression;
    const uint8_t* rec = record ? static_cast<const uint8_t*>(record) : b->editBuffer.data();
    copyOut(links::linkInfo(r, desc, rec), buffer, maxLength);
    return 0;
  });
}

}  // namespace

extern "C" {

VLN_API int32_t VlnRltnGetAutoNo(int32_t relation, const char* keyText) {
  return guarded<int32_t>([&]() -> int32_t {
    TVlnRelation* r = checkRelation(relation);
    if (!r) return kInvalidRelation;
    if (!r->hasAutoInc) return 0;
    idx::Index* ix = idx::indexAt(*r, 1);
    if (!ix || ix->kind != idx::IndexKind::kIdInfo || ix->failed) {
      recordError(errInvalidIndexSpec, r->recordIdDefinition);
      return kNoRecordIdColumn;
    }
    net::changeCheck(*r);
    net::ReadGuard lock(*r);
    uint8_t search[idx::kKeySize], key[idx::kKeySize];
    int parts = 0;
    bool partial = false;
    if (idx::keyFromText(*r, 1, inText(keyText), search, &parts, &partial) < 0) return 0;
    std::memcpy(key, search, sizeof key);
    bool exact = false;
    int32_t n = idx::seekParts(*r, 1, key, parts, partial, &exact);
    if (n <= 0 || !exact) return 0;
    // Only one record may carry the key.
    uint8_t following[idx::kKeySize];
    std::memcpy(following, key, sizeof following);
    if (idx::next(*r, 1, following) > 0) {
      idx::KeyContext ctx = ix->ctx;
      ctx.partLimit = parts;
      ctx.stringFlags = partial ? static_cast<unsigned>(collate::kPartial) : 0u;
      if (idx::compareParts(following, search, ctx) == 0) return 0;
    }
    std::vector<uint8_t> rec(r->recordSize);
    if (!r->readRecord(n, rec.data())) return 0;
    return recid::idOf(*r, rec.data());
  });
}

VLN_API int16_t VlnTableGetIdInfo(int32_t table, char* buffer, int16_t maxLength) {
  copyOut("", buffer, maxLength);
  return guarded<int16_t>([&]() -> int16_t {
    TBrowser* b = checkTable(table);
    if (!b) return kInvalidTableHandle;
    TVlnRelation& r = b->rel();
    if (r.hasAutoInc) copyOut(links::descriptionText(r, b->editBuffer.data()), buffer, maxLength);
    return 0;
  });
}

VLN_API int16_t VlnTableGetLinkInfo(int32_t table, const char* column, char* buffer, int16_t maxLength) {
  TBrowser* b = checkTable(table);
  if (!b) {
    copyOut("", buffer, maxLength);
    return kInvalidTableHandle;
  }
  int n = b->rel().findColumn(inText(column));
  if (n == 0) {
    copyOut("", buffer, maxLength);
    recordError(errNotDataField, inText(column));
    return kUnknownColumn;
  }
  return linkInfoOf(table, nullptr, n, buffer, maxLength);
}

VLN_API int16_t VlnTableGetLinkInfo2(int32_t table, const void* record, int32_t columnNo, char* buffer,
                                     int16_t maxLength) {
  return linkInfoOf(table, record, columnNo, buffer, maxLength);
}

VLN_API int8_t VlnTableCreateRelTable(int32_t table, const void* record, const char* column) {
  return guarded<int8_t>([&]() -> int8_t {
    TBrowser* b = checkTable(table);
    if (!b) return static_cast<int8_t>(kInvalidTableHandle);
    TVlnRelation& r = b->rel();
    if (!r.hasAutoInc) {
      recordError(errInvalidIndexSpec, r.fileName);
      return static_cast<int8_t>(kNoRecordIdColumn);
    }
    int n = r.findColumn(inText(column));
    const ColumnDesc* c = r.dataColumn(n);
    if (!c || c->type != ftRelation) {
      recordError(errNotDataField, inText(column));
      return static_cast<int8_t>(kUnknownColumn);
    }
    const int32_t id = recid::idOf(r, record ? static_cast<const uint8_t*>(record) : b->editBuffer.data());
    TVlnRelation* pairs =
        links::findOpenTable(os::resolveCaseInsensitive(r.directory + links::relationTableFileName(r.level, c->name)));
    if (!pairs || !cp::equalsNoCase(pairs->directory, r.directory)) {
      recordError(errCannotOpenTable, r.directory + links::relationTableFileName(r.level, c->name));
      return static_cast<int8_t>(kRelTableNotFound);
    }
    const int slot = linkIndexSlot(*pairs, 1);
    if (slot < 0) {
      recordError(errIndexNotFound, pairs->fileName);
      return static_cast<int8_t>(kIndexNotAvailable);
    }
    Engine& e = engine();
    int handle = 0;
    for (int t = 1; t <= kMaxTableHandles && handle == 0; ++t)
      if (!e.cursors[static_cast<size_t>(t)]) handle = t;
    if (handle == 0) return static_cast<int8_t>(kOutOfMemory);
    auto cursor = std::make_unique<TBrowser>(pairs->handle, *pairs);
    cursor->tableHandle = handle;
    cursor->parentTable = b->tableHandle;
    // The handle walks the pairs of the record, in the order of the index
    // on the column that links to the owning table.
    net::changeCheck(*pairs);
    {
      net::ReadGuard lock(*pairs);
      cursor->recordList = recordsWithId(*pairs, slot, id);
      cursor->accessOrder = aoRecordList;
      if (!cursor->recordList.empty()) cursor->readCurrent(cursor->recordList.front());
    }
    e.cursors[static_cast<size_t>(handle)] = std::move(cursor);
    return static_cast<int8_t>(handle);
  });
}

VLN_API int16_t VlnTableChangeRelEntry(int32_t table, int32_t id, int32_t oldTargetId, int32_t newTargetId) {
  return guarded<int16_t>([&]() -> int16_t {
    TBrowser* b = checkTable(table);
    if (!b) return kInvalidTableHandle;
    TVlnRelation& r = b->rel();
    int first = 0, second = 0;
    if (!pairColumns(r, &first, &second)) {
      recordError(errIllegalOperation, r.fileName);
      return kInvalidExpression;
    }
    if (oldTargetId > 0 && oldTargetId == newTargetId) return 0;
    if (oldTargetId <= 0) {
      if (newTargetId <= 0) return 0;
      // A new pair; an idle handle appends it itself, so that it walks it too.
      TBrowser spare(r.handle, r);
      TBrowser& writer = b->editing() || b->appending() ? spare : *b;
      int16_t rc = writer.append();
      if (rc != 0) return rc;
      putI32(writer.editBuffer.data() + first, id);
      putI32(writer.editBuffer.data() + second, newTargetId);
      rc = writer.appendConfirm();
      if (rc != 0) writer.appendCancel();
      return rc;
    }
    const int slot = linkIndexSlot(r, 1);
    if (slot < 0) {
      recordError(errIndexNotFound, r.fileName);
      return kIndexNotAvailable;
    }
    TBrowser writer(r.handle, r);
    int32_t found = 0;
    {
      net::changeCheck(r);
      net::ReadGuard lock(r);
      std::vector<uint8_t> rec(r.recordSize);
      for (int32_t n : recordsWithId(r, slot, id))
        if (r.readRecord(n, rec.data()) && getI32(rec.data() + second) == oldTargetId) {
          found = n;
          break;
        }
      if (found > 0 && !writer.readCurrent(found)) found = 0;
    }
    if (found == 0) {
      recordError(errRecordNotFound, r.fileName);
      return kNoRecord;
    }
    if (newTargetId <= 0) {
      int16_t rc = writer.deleteRecord();
      return rc < 0 ? rc : 0;
    }
    int16_t rc = writer.edit();
    if (rc != 0) return rc;
    putI32(writer.editBuffer.data() + second, newTargetId);
    rc = writer.editConfirm();
    if (rc < 0) {
      writer.editCancel();
      return rc;
    }
    return 0;
  });
}

VLN_API int16_t VlnRltnGetRelationTableName(int32_t relation, const char* column, char* buffer, int16_t maxLength) {
  copyOut("", buffer, maxLength);
  return guarded<int16_t>([&]() -> int16_t {
    TVlnRelation* r = checkRelation(relation);
    if (!r) return kInvalidRelation;
    const ColumnDesc* c = r->dataColumn(r->findColumn(inText(column)));
    if (!c || c->type != ftRelation) {
      recordError(errNotDataField, inText(column));
      return kUnknownColumn;
    }
    copyOut(links::relationTableFileName(r->level, c->name), buffer, maxLength);
    return 0;
  });
}

}  // extern "C"
