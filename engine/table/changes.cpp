/*
 * Connects the storage and index layers to the open cursors. installHooks registers adapter
 * functions that turn storage reports (moved records, shortened tables, changed data) and index
 * reports (slot use, renumbered slots) into updates of every cursor on the relation concerned, or
 * on a second name of it. registerModifications checks each relation that some cursor reads for a
 * new change epoch and flags that relation's readers for refresh. It checks nothing while a
 * journal is active or a memo write is in progress.
 */
#include "table/changes.h"

#include <cstdint>
#include <functional>
#include <string>

#include "common/codepage.h"
#include "indexes/hooks.h"
#include "indexes/maintenance.h"
#include "storage/hooks.h"
#include "storage/memoblob.h"
#include "storage/netware.h"
#include "table/cursor.h"
#include "table/engine.h"

namespace vln {

namespace {

// Every cursor standing on r or on a second name of r.
template <class F>
void forEachCursorOn(const TVlnRelation& r, F&& fn) {
  Engine& e = engine();
  for (auto& c : e.cursors) {
    if (!c) continue;
    int h = c->relationHandle();
    if (h < 1 || h > kMaxRelations) continue;
    TVlnRelation* cr = e.relations[static_cast<size_t>(h)].get();
    // A cursor counts when it stands on r itself or on a second name whose aliasOf points to r, so
    // a move in the shared file reaches cursors opened under either name.
    if (h == r.handle || (cr && cr->aliasOf == &r)) fn(*c);
  }
}

// ---- storage's hooks ----------------------------------------------------------------

bool hasIndexes(TVlnRelation& r) { return idx::indexCount(r) > 0 || idx::indexAt(r, 0) != nullptr; }
void reloadIndexes(TVlnRelation& r) { idx::reloadIndexes(r); }
void flushIndexes(TVlnRelation& r) { idx::flush(r); }
void rebuildIndexes(TVlnRelation& r) { idx::refreshIndex(r, std::string(), nullptr); }

void recordMoved(TVlnRelation& r, int32_t deleted, int32_t last) {
  forEachCursorOn(r, [&](TCursor& c) { c.recordDeleted(c.relationHandle(), deleted, last); });
}

void tableShortened(TVlnRelation& r, int32_t count, bool indexOrderToo) {
  forEachCursorOn(r, [&](TCursor& c) {
    // Index-order cursors are clamped only when indexOrderToo is set; e.g. count 5, a physical
    // cursor on 7 goes to 5 and repositions on its next move.
    if (c.currentRecord > count && (indexOrderToo || c.accessOrder != aoIndex)) {
      c.currentRecord = count;
      c.repositionFlag = true;
    }
  });
}

void dataChanged(TVlnRelation& r) { notifyChange(r.handle, nullptr); }

// ---- the index layer's hooks ----------------------------------------------------------

bool slotInUse(TVlnRelation& r, int slot) {
  // A slot is in use while any cursor on r reads in index order through it.
  for (auto& c : engine().cursors)
    if (c && c->relationHandle() == r.handle && c->accessOrder == aoIndex && c->indexSlot == slot) return true;
  return false;
}

void slotsRenumbered(TVlnRelation& r, const std::function<int(int)>& newSlot) {
  for (auto& c : engine().cursors) {
    if (!c || c->relationHandle() != r.handle || c->accessOrder != aoIndex) continue;
    const int now = newSlot(c->indexSlot);
    // A negative new slot means the index no longer exists, and the cursor falls back to physical
    // order.
    if (now < 0) {
      c->accessOrder = aoPhysical;
      c->indexSlot = 0;
    } else {
      c->indexSlot = now;
    }
  }
}

}  // namespace

void installHooks() {
  StorageHooks storage;
  storage.hasIndexes = hasIndexes;
  storage.reloadIndexes = reloadIndexes;
  storage.flushIndexes = flushIndexes;
  storage.rebuildIndexes = rebuildIndexes;
  storage.recordMoved = recordMoved;
  storage.tableShortened = tableShortened;
  storage.dataChanged = dataChanged;
  installStorageHooks(storage);
  idx::IndexHooks indexes;
  indexes.slotInUse = slotInUse;
  indexes.slotsRenumbered = slotsRenumbered;
  indexes.openTable = findOpenTable;
  idx::installIndexHooks(indexes);
}

int registerModifications() {
  net::heartbeat();
  Engine& e = engine();
  for (int hnd = 1; hnd <= kMaxRelations; ++hnd) {
    TVlnRelation* r = e.relations[static_cast<size_t>(hnd)].get();
    if (r && r->netState.journalActive) return 0;
  }
  // A memo being written keeps its table as it is until the write ends.
  if (memo::memoWriteInProgress()) return 0;
  uint64_t checked = 0;
  int changed = 0;
  for (auto& c : e.cursors) {
    if (!c) continue;
    for (int hnd = 1; hnd <= kMaxRelations; ++hnd) {
      // Each relation handle 1..62 has one bit in a 64-bit mask, so a relation is checked once
      // even when several cursors read it.
      uint64_t b = uint64_t{1} << (hnd - 1);
      if (!c->readsRelation(hnd) || (checked & b)) continue;
      checked |= b;
      TVlnRelation* r = e.relations[static_cast<size_t>(hnd)].get();
      if (!r) continue;
      // A second name shares its base relation's files and change state, so the check and the
      // epoch comparison run on aliasOf.
      TVlnRelation& br = r->aliasOf ? *r->aliasOf : *r;
      net::changeCheck(br);
      // polledEpoch keeps the epoch last reported, so each change is counted and announced once.
      if (br.netState.changeEpoch != br.netState.polledEpoch) {
        br.netState.polledEpoch = br.netState.changeEpoch;
        notifyChange(hnd, nullptr);
        ++changed;
      }
    }
  }
  return changed;
}

}  // namespace vln
