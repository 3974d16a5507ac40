// Other processes' changes reaching this one: the change counter and the
// published counts in the lock file, the moved-record log of deletions, and
// what the relation, its cursors and its indexes do when a change comes in.
#include <algorithm>
#include <vector>

#include "common/errors.h"
#include "storage/hooks.h"
#include "storage/lockfile.h"
#include "storage/netware.h"

namespace vln::net {

namespace {

// Where a position stands after the deletion of `deleted` moved `last` there.
int32_t follow(int32_t current, int32_t deleted, int32_t last, int32_t count) {
  if (current == last && last != deleted) return deleted;
  if (current == deleted && deleted == last) current = deleted - 1;
  if (current > count) current = count;
  return current < 0 ? 0 : current;
}

}  // namespace

// Applies the moved-record log from this session's position to its end.
void replayLog(TVlnRelation& r) {
  NetState& n = r.netState;
  int64_t size = files::size(n.logFile);
  if (size < 0) return;
  while (n.logPosition + 8 <= size) {
    uint8_t e[8];
    if (!files::read(n.logFile, n.logPosition, 8, 0, e)) return;
    n.logPosition += 8;
    int32_t deleted = getI32(e);
    int32_t last = getI32(e + 4);
    if (deleted < 1 || last < deleted) continue;  // not an entry this engine writes
    WorkingState& w = r.work;
    bool onDeleted = w.currentRecord == deleted;
    w.currentRecord = follow(w.currentRecord, deleted, last, r.recordCount);
    auto fix = [&](std::vector<int32_t>& list) {
      list.erase(std::remove(list.begin(), list.end(), deleted), list.end());
      for (int32_t& x : list)
        if (x == last) x = deleted;
    };
    fix(w.recordList);
    if (onDeleted && w.currentRecord > 0 && r.recordSize > 0 && w.recordBuffer.size() == r.recordSize)
      r.readRecord(w.currentRecord, w.recordBuffer.data());
    if (auto moved = storageHooks().recordMoved) moved(r, deleted, last);
  }
}

// Takes in another process's changes: the published counts, dropped caches,
// the moved-record log.  Runs under the mutex.
void changeHandler(TVlnRelation& r, const Header& h) {
  NetState& n = r.netState;
  if (n.inChangeHandler) return;
  n.inChangeHandler = true;
  try {
    r.cache.clear();
    // The indexes are reloaded once the mutex is released (reloading may
    // rebuild, which takes locks of its own).
    const auto hasIndexes = storageHooks().hasIndexes;
    n.indexReloadPending = (hasIndexes && hasIndexes(r)) || h.indexCount != r.indexNames.size();
    int32_t count = h.count;
    if (count < -1 || (count < 0 && !r.indexOnly())) count = 0;  // a damaged header
    r.recordCount = count;
    n.lastSeenCounter = h.counter;
    if (n.networked) replayLog(r);
    // Positions beyond the end (a rollback shortens the table without log
    // entries) go to the last record.
    int32_t limit = r.indexOnly() ? 0 : r.recordCount;
    if (r.work.currentRecord > limit && !r.indexOnly()) r.work.currentRecord = limit;
    if (auto shortened = storageHooks().tableShortened) shortened(r, limit, true);
    if (auto changed = storageHooks().dataChanged) changed(r);
    ++n.changeEpoch;
  } catch (...) {
    n.inChangeHandler = false;
    throw;
  }
  n.inChangeHandler = false;
}

// The part of taking in a change that runs without the mutex.  The index
// files are opened again only under a read or write lock: a change taken in
// without one (a record lock, a poll for changes) may meet a writer half-way
// through its next change, whose index would then look out of step and be
// rebuilt from a table in flux.  A read lock is tried then, and its grant
// reloads; when a writer holds the table, the next lock does.
void afterChange(TVlnRelation& r) {
  NetState& n = r.netState;
  if (!n.indexReloadPending || n.opening) return;
  if (n.readCount == 0 && n.writeCount == 0) {
    if (readLock(r, false)) readUnlock(r);
    return;
  }
  n.indexReloadPending = false;
  if (auto reload = storageHooks().reloadIndexes) reload(r);
}

// ---- changes ------------------------------------------------------------------------------------

bool changeCheck(TVlnRelation& r0) {
  TVlnRelation& r = base(r0);
  NetState& n = r.netState;
  if (!n.networked || n.lost || !st().changeNotices || n.readCount > 0 || n.writeCount > 0) return false;
  Header h;
  if (takeHeader(r, h) != Taken::kOk) return false;
  bool changed = h.counter != n.lastSeenCounter;
  if (changed) changeHandler(r, h);
  releaseHeader(r);
  afterChange(r);
  return changed;
}

bool refreshRecordCount(TVlnRelation& r0) {
  TVlnRelation& r = base(r0);
  if (!r.netState.networked) return true;
  uint8_t b[4];
  if (!files::read(r.file, recordCountOffset(r.level), 4, 0, b)) return false;
  int32_t count = getI32(b);
  if (count < -1) return false;
  if (count != r.recordCount) r.cache.clear();
  r.recordCount = count;
  return true;
}

bool writeAnnouncement(TVlnRelation& r, int32_t deleted, int32_t last) {
  NetState& n = r.netState;
  bool ok = true;
  int64_t end = files::size(n.logFile);
  if (end >= 0) {
    end -= end % 8;  // a torn entry of a dead writer is overwritten
    uint8_t e[8];
    putI32(e, deleted);
    putI32(e + 4, last);
    ok = files::write(n.logFile, end, 8, 0, e);
    if (ok) n.logPosition = static_cast<int32_t>(end + 8);
  } else {
    ok = false;
  }
  if (!ok) recordError(errWriteFile, logName(r));
  // Record locks follow their records; a lock on the deleted record is void.
  Header h;
  if (takeHeader(r, h) == Taken::kOk) {
    std::vector<Slot> slots;
    if (readSlots(r, slots)) {
      for (size_t i = 0; i < slots.size(); ++i) {
        if (slotOffset(i) == n.ownSlot || slots[i].active != 1) continue;
        int32_t moved = slots[i].record == last && last != deleted ? deleted
                        : slots[i].record == deleted              ? 0
                                                                  : slots[i].record;
        if (moved == slots[i].record) continue;
        slots[i].record = moved;
        writeSlot(r, static_cast<int32_t>(slotOffset(i)), slots[i]);
      }
    }
    releaseHeader(r);
  }
  return ok;
}

bool announceDeletion(TVlnRelation& r0, int32_t deleted, int32_t last) {
  TVlnRelation& r = base(r0);
  NetState& n = r.netState;
  if (!n.networked || n.lost) return true;
  if (n.journalActive) {
    n.deferredMoves.emplace_back(deleted, last);
    return true;
  }
  return writeAnnouncement(r, deleted, last);
}

void publishCounts(TVlnRelation& r0) {
  TVlnRelation& r = base(r0);
  if (!r.netState.networked || r.netState.lost) return;
  Header h;
  if (takeHeader(r, h) != Taken::kOk) return;
  h.count = r.recordCount;
  h.indexCount = static_cast<uint8_t>(std::min<size_t>(r.indexNames.size(), 255));
  writeHeader(r, h);
  releaseHeader(r);
}


void indexFileReplaced(TVlnRelation& r0) { base(r0).netState.indexFileReplaced = true; }

}  // namespace vln::net
