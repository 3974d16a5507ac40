// Exports of record ids, link columns and relation tables.
#include <algorithm>
#include <cstring>

#include "common/codepage.h"
#include "indexes/collation.h"
#include "indexes/links.h"
#include "indexes/maintenance.h"
#include "indexes/recordids.h"
#include "interface/guard.h"
#include "platform/os.h"
#include "storage/netware.h"
#include "table/cursor.h"
#include "table/engine.h"
#include "table/linktree.h"
#include "vlneng51.h"

using namespace vln;

namespace {

// Slot of the automatic index on column `column` (a link column); -1 when none.
int linkIndexSlot(TVlnRelation& r, int column) {
  // Only link-kind indexes whose descriptor has exactly one part, on the given column, match; the
  // lowest such slot wins.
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
  // The search key is zero except for id at offset 4, so the seek starts at the first key for id.
  // seek and next update key in place, and the loop ends at the first key with another id or at a
  // result of 0 or less. Keys 7, 7, 9 searched for id 7 give the first two records. Callers hold
  // the read lock.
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
  // Data columns 1 and 2 must both be link columns; the outputs stay untouched when false is
  // returned.
  const ColumnDesc* a = r.dataColumn(1);
  const ColumnDesc* b = r.dataColumn(2);
  if (!a || !b || a->type != ftLink || b->type != ftLink) return false;
  *first = a->offset;
  *second = b->offset;
  return true;
}

// column is a data column number mapped to a descriptor index. An unknown number gives
// kUnknownColumn and a non-link column gives kInvalidExpression. A null record reads the cursor's
// edit buffer. The buffer is emptied first, so failures leave it empty.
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

// A free table-handle slot; 0 when all are in use.
int freeTableSlot() {
  // Handles start at 1, so 0 can mean that none is free.
  Engine& e = engine();
  for (int t = 1; t <= kMaxTableHandles; ++t)
    if (!e.cursors[static_cast<size_t>(t)]) return t;
  return 0;
}

// Orders record numbers of r by the keys an index description gives them
// (equal keys keep their order); false when the description does not compile.
bool sortByDescription(TVlnRelation& r, const std::string& description, std::vector<int32_t>& records) {
  // Keys are built under the read lock, one per record in input order, and compared after the lock
  // is released. A record that cannot be read keeps a zeroed key instead of being dropped, so the
  // list keeps its length. Positions are sorted rather than record numbers, so keys[a] stays
  // aligned with records[a].
  uint8_t descriptor[idx::kDescriptorSize];
  if (idx::compileDescription(r, description, descriptor) != 0) return false;
  std::vector<std::vector<uint8_t>> keys;
  std::vector<uint8_t> rec(r.recordSize);
  {
    net::changeCheck(r);
    net::ReadGuard lock(r);
    for (int32_t n : records) {
      std::vector<uint8_t> key(idx::kKeySize, 0);
      if (r.readRecord(n, rec.data())) idx::buildKey(r, descriptor, n, rec.data(), key.data());
      keys.push_back(std::move(key));
    }
  }
  idx::KeyContext ctx;
  ctx.setDescriptor(descriptor, r.level);
  std::vector<size_t> order(records.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return idx::compareParts(keys[a].data(), keys[b].data(), ctx) < 0; });
  std::vector<int32_t> sorted;
  for (size_t i : order) sorted.push_back(records[i]);
  records = std::move(sorted);
  return true;
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

}  // namespace

extern "C" {

// ---- link tree ----

VLN_API int16_t VlnBuildRelations(const char* joins) {
  // With no relation open it returns 0 without reading joins. Otherwise the lowest open relation
  // handle becomes the primary one.
  return guarded<int16_t>([&]() -> int16_t {
    Engine& e = engine();
    if (e.highestRelation == 0) return 0;
    for (int h = 1; h <= kMaxRelations; ++h)
      if (e.relations[static_cast<size_t>(h)]) {
        e.primaryRelation = h;
        break;
      }
    // Consecutive zero-terminated entries, ended by an empty one.
    for (const char* p = joins; p && *p; p += std::strlen(p) + 1) {
      // The first failing join returns kInvalidEquateJoin at once: joins added before it stay
      // added, and the tree is not rebuilt. Two entries followed by the empty end entry call
      // addJoin twice.
      if (linktree::addJoin(inText(p)) != 0) return kInvalidEquateJoin;
    }
    linktree::rebuild();
    return 0;
  });
}

// Only relations with a nonzero aliasOf are closed. The tree is rebuilt from the relations that
// stay open.
VLN_API int16_t VlnUnBuildRelations(void) {
  return guarded<int16_t>([]() -> int16_t {
    Engine& e = engine();
    // Tables opened under a second name go; the tree is built without them.
    for (int h = 1; h <= kMaxRelations; ++h) {
      TVlnRelation* r = e.relations[static_cast<size_t>(h)].get();
      if (r && r->aliasOf != 0) closeRelationSlot(h);
    }
    linktree::rebuild();
    linktree::clearJoins();
    return 0;
  });
}

// The join is parsed into a local value and not kept. A parse error comes back negated, and a full
// join table gives -errNotEnoughMemory even when the text is valid.
VLN_API int16_t VlnCheckStaticLink(const char* join) {
  return guarded<int16_t>([&]() -> int16_t {
    linktree::Join j;
    int rc = linktree::parseJoin(inText(join), &j);
    if (rc != 0) return static_cast<int16_t>(-rc);
    if (linktree::joinCount() >= linktree::kMaxJoins) {
      recordError(errNotEnoughMemory, "");
      return -errNotEnoughMemory;
    }
    return 0;
  });
}

// The tree is brought up to date first. A relation without a parent returns 0 with an empty
// buffer. Otherwise the parent's handle is returned and the link text fills the buffer, unless
// linkText reports something missing; that gives kIndexNotAvailable.
VLN_API int16_t VlnRltnGetParentRltn(int32_t relation, char* buffer, int16_t maxLength) {
  copyOut("", buffer, maxLength);
  return guarded<int16_t>([&]() -> int16_t {
    TVlnRelation* r = checkRelation(relation);
    if (!r) return kInvalidRelation;
    linktree::ensureCurrent();
    const int parent = linktree::parentOf(r->handle);
    if (parent == 0) return 0;
    bool missing = false;
    std::string text = linktree::linkText(r->handle, &missing);
    if (missing) {
      recordError(errOpenIndex, r->fileName);
      return kIndexNotAvailable;
    }
    copyOut(text, buffer, maxLength);
    return static_cast<int16_t>(parent);
  });
}

VLN_API int16_t VlnRltnGetLinkIndex(int32_t relation) {
  return guarded<int16_t>([&]() -> int16_t {
    TVlnRelation* r = checkRelation(relation);
    if (!r) return kInvalidRelation;
    linktree::ensureCurrent();
    return static_cast<int16_t>(linktree::linkIndexOf(r->handle));
  });
}

// Returns the new table handle, or a negative code narrowed to int8_t. A blank join adds nothing,
// and a failing one returns before the master is touched. The master's relation is made primary
// for the build. restore puts the earlier primary back only when there was one, it has changed,
// and its slot (the low byte of the handle) is still open.
VLN_API int8_t VlnTableCreateLinkedTable(int32_t masterTable, int32_t detailRelation, const char* join,
                                         const char* indexDescription) {
  return guarded<int8_t>([&]() -> int8_t {
    TBrowser* master = checkTable(masterTable);
    if (!master) return static_cast<int8_t>(kInvalidTableHandle);
    TVlnRelation* detail = checkRelation(detailRelation);
    if (!detail) return static_cast<int8_t>(kInvalidRelation);
    Engine& e = engine();
    const int before = e.primaryRelation;
    const std::string joinText = inText(join);
    const std::string description = inText(indexDescription);
    if (!blank(joinText) && linktree::addJoin(joinText) != 0) return static_cast<int8_t>(kInvalidEquateJoin);
    // The master's current record is what the details belong to.
    master->handOver();
    linktree::makePrimary(master->relationHandle());
    auto restore = [&] {
      if (before != 0 && before != e.primaryRelation && e.relations[static_cast<size_t>(before & 0xFF)])
        linktree::makePrimary(before);
    };
    // The slot is looked for after the master became primary, so this exit restores too.
    const int slot = freeTableSlot();
    if (slot == 0) {
      restore();
      return static_cast<int8_t>(kOutOfMemory);
    }
    auto cursor = std::make_unique<TBrowser>(detail->handle, *detail);
    cursor->tableHandle = slot;
    TBrowser& b = *cursor;
    // A detail with a parent in the tree walks a record list. parentTable is set only when that
    // parent is the master's own relation and a link index exists.
    if (linktree::parentOf(detail->handle) != 0) {
      b.masterTable = master->tableHandle;
      b.linkJoin = blank(joinText) ? std::string() : joinText;
      if (linktree::parentOf(detail->handle) == master->relationHandle() && linktree::linkIndexOf(detail->handle) != 0)
        b.parentTable = master->tableHandle;
      // The handle walks a snapshot of the records that belong to the
      // master's current record.
      std::vector<int32_t> records;
      // The list stays empty when the path cannot be positioned. A description that fails to
      // compile leaves the list in tree order, since sortByDescription's result is not checked.
      if (linktree::positionPath(detail->handle)) records = linktree::linkedRecords(detail->handle);
      if (!blank(description)) sortByDescription(*detail, description, records);
      b.recordList = std::move(records);
      b.accessOrder = aoRecordList;
    } else if (!blank(description)) {
      uint8_t descriptor[idx::kDescriptorSize];
      if (idx::compileDescription(*detail, description, descriptor) == 0) {
        int index = linktree::indexWithLeadingParts(*detail, idx::partsOf(descriptor), false);
        if (index >= 1) {
          b.accessOrder = aoIndex;
          b.indexSlot = index;
        }
      }
    }
    // b still refers to the same browser after the move, because only the owning pointer moves.
    e.cursors[static_cast<size_t>(slot)] = std::move(cursor);
    b.first();
    restore();
    return static_cast<int8_t>(slot);
  });
}

VLN_API int16_t VlnTableAppendLinked(int32_t detailTable, int32_t masterTable) {
  return guarded<int16_t>([&]() -> int16_t {
    TBrowser* detail = checkTable(detailTable);
    if (!detail || !checkTable(masterTable)) return kInvalidTableHandle;
    return linktree::appendLinked(*detail, masterTable);
  });
}

// An invalid handle gives 0 rather than an error code, and the handle is not passed on.
VLN_API int16_t VlnTableReadNextLinked(int32_t table, int32_t position) {
  return guarded<int16_t>([&]() -> int16_t {
    if (!checkCursor(table)) return 0;
    return static_cast<int16_t>(linktree::readNextLinked(position));
  });
}


// Returns the id of the single record whose key matches the text through index slot 1, which must
// be a working IdInfo index. No auto-increment column, a key that does not parse, no exact match,
// a second match or an unreadable record all give 0.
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
    // search keeps the parsed key unchanged while key and following are updated by the seek calls,
    // so the neighbour can be compared with what was asked for.
    std::memcpy(key, search, sizeof key);
    bool exact = false;
    int32_t n = idx::seekParts(*r, 1, key, parts, partial, &exact);
    if (n <= 0 || !exact) return 0;
    // Only one record may carry the key.
    uint8_t following[idx::kKeySize];
    std::memcpy(following, key, sizeof following);
    if (idx::next(*r, 1, following) > 0) {
      // The comparison is limited to the parts the text gave and matches strings partially when
      // the last part was partial. A neighbour that matches the same text makes the result
      // ambiguous.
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

// Without an auto-increment column the buffer stays empty and 0 is returned. The text is built
// from the edit buffer, not from the stored record.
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

// The name is resolved to a data column number for linkInfoOf, which clears the buffer again and
// reads the edit buffer. A zero from findColumn calls fail with kUnknownColumn.
VLN_API int16_t VlnTableGetLinkInfo(int32_t table, const char* column, char* buffer, int16_t maxLength) {
  copyOut("", buffer, maxLength);
  return guarded<int16_t>([&]() -> int16_t {
    TBrowser* b = checkTable(table);
    if (!b) return kInvalidTableHandle;
    const std::string name = inText(column);
    int n = b->rel().findColumn(name);
    if (n == 0) fail(kUnknownColumn, errNotDataField, name);
    return linkInfoOf(table, nullptr, n, buffer, maxLength);
  });
}

VLN_API int16_t VlnTableGetLinkInfo2(int32_t table, const void* record, int32_t columnNo, char* buffer,
                                     int16_t maxLength) {
  return linkInfoOf(table, record, columnNo, buffer, maxLength);
}

// Opens a handle over the pairs that belong to the record (or to the edit buffer when record is
// null) in the relation table of a Relation column. That table must already be open, be found by
// its file name resolved without regard to case, and lie in the owner's directory. It also needs a
// link index on its first data column.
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
    // The same search as freeTableSlot: the lowest free handle from 1 up.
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
      // The list is a snapshot taken under the read lock. The first pair is read when there is
      // one.
      cursor->recordList = recordsWithId(*pairs, slot, id);
      cursor->accessOrder = aoRecordList;
      if (!cursor->recordList.empty()) cursor->readCurrent(cursor->recordList.front());
    }
    e.cursors[static_cast<size_t>(handle)] = std::move(cursor);
    return static_cast<int8_t>(handle);
  });
}

// id is the owner, and target ids of 0 or less mean no pair. Old 0 and new 5 append (id, 5). Old 5
// and new 0 delete the pair (id, 5). Old 5 and new 8 change its target. Old 5 and new 5, or both 0
// or less, do nothing.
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
      // A handle that is editing or appending keeps its pending record, and the pair is written
      // through a spare browser. An idle handle writes the pair itself. If the confirm fails, the
      // append is cancelled and its code returned.
      TBrowser& writer = b->editing() || b->appending() ? spare : *b;
      int16_t rc = writer.appendPlain();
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
      // The first pair for id in index order whose second column holds oldTargetId is taken. It is
      // loaded into a separate writer, so the caller's handle is not moved, and the write happens
      // after the lock is released.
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
      // Positive results from deleteRecord are reported as 0.
      int16_t rc = writer.deleteRecord();
      return rc < 0 ? rc : 0;
    }
    int16_t rc = writer.edit();
    if (rc != 0) return rc;
    putI32(writer.editBuffer.data() + second, newTargetId);
    // A negative confirm result cancels the edit; positive results count as success.
    rc = writer.editConfirm();
    if (rc < 0) {
      writer.editCancel();
      return rc;
    }
    return 0;
  });
}

// The name comes from the level and the column name alone; whether the file exists is not checked.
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
