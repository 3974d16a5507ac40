/*
 * Implements table cursors. TCursor moves through one relation in physical, record-list or index
 * order and keeps its own current record, record lists, search key and edit buffer. handOver and
 * takeBack copy this state to and from the relation's shared working state for the layers that
 * read it. Each move first takes in other processes' changes and a read guard, then steps through
 * the order, and readCurrent loads the record and rebuilds its index key. TBrowser adds append,
 * edit and delete. These take write and record locks, update indexes, memo values and record ids
 * together with the file, undo earlier steps on failure, and tell the other cursors through
 * recordDeleted and notifyChange.
 */
#include "table/cursor.h"

#include <algorithm>
#include <optional>
#include <cstring>

#include "table/linktree.h"
#include "indexes/recordids.h"
#include "common/codepage.h"
#include "table/engine.h"
#include "table/calculated.h"
#include "storage/memoblob.h"
#include "storage/netware.h"

namespace vln {

// ---- TCursor ------------------------------------------------------------------------

TCursor::TCursor(int relation, TVlnRelation& r) : relation_(relation) {
  recordSize = r.recordSize;
  columnCount = r.dataColumnCount();
  editBuffer.assign(static_cast<size_t>(recordSize), 0);
  // Handles 1..63 set their own bit in relationSet; any other handle gives an empty set.
  relationSet = relation >= 1 && relation <= 63 ? (1ULL << relation) : 0;
  // An index-only table has no record numbers of its own, so the cursor starts on index slot 1.
  if (r.indexOnly()) {
    accessOrder = aoIndex;
    indexSlot = 1;
  }
}

// Looks the relation up on each call, so its slot must hold an open relation.
TVlnRelation& TCursor::rel() const { return *engine().relations[static_cast<size_t>(relation_)]; }

void TCursor::handOver() {
  TVlnRelation& r = rel();
  r.work.currentRecord = currentRecord;
  r.work.accessOrder = accessOrder;
  r.work.currentIndex = static_cast<uint8_t>(indexSlot);
  r.work.searchKey = searchKey;
  // The buffer is copied only when the sizes match; a working buffer of another size is left as it
  // is.
  if (r.work.recordBuffer.size() == editBuffer.size()) r.work.recordBuffer = editBuffer;
}

void TCursor::takeBack() {
  TVlnRelation& r = rel();
  searchKey = r.work.searchKey;
  if (r.work.recordBuffer.size() == editBuffer.size()) editBuffer = r.work.recordBuffer;
  currentRecord = r.work.currentRecord;
}

// An index-only table counts as empty here; e.g. with count 10, 12 gives 10 and -3 gives 0.
int32_t TCursor::clampToCount(int32_t n) {
  TVlnRelation& r = rel();
  int32_t count = r.indexOnly() ? 0 : r.recordCount;
  if (n > count) n = count;
  if (n < 0) n = 0;
  return n;
}

bool TCursor::readCurrent(int32_t n) {
  TVlnRelation& r = rel();
  // A number outside 1..recordCount fails without changing the cursor.
  if (n < 1 || n > r.recordCount) return false;
  if (!r.readRecord(n, editBuffer.data())) {
    recordError(errReadFile, r.fullName());
    return false;
  }
  currentRecord = n;
  indexKeyGone = false;
  // The relation's working record and buffer follow every successful read, so other layers see the
  // record this cursor stands on.
  r.work.currentRecord = n;
  std::memcpy(r.work.recordBuffer.data(), editBuffer.data(), editBuffer.size());
  // In index order the search key is rebuilt from the record, so later next and prev calls
  // continue from it.
  if (accessOrder == aoIndex) idx::buildKey(r, indexSlot, n, editBuffer.data(), searchKey.data());
  return true;
}

int16_t TCursor::first() {
  TVlnRelation& r = rel();
  // Other processes' changes are taken in before the read guard, so recordCount is current when it
  // is used.
  net::changeCheck(r);
  net::ReadGuard lock(r);
  repositionFlag = false;
  int32_t n = 0;
  switch (accessOrder) {
    case aoPhysical: n = r.recordCount > 0 ? 1 : 0; break;
    case aoRecordList: n = recordList.empty() ? 0 : recordList.front(); break;
    case aoIndex: n = idx::first(r, indexSlot, searchKey.data()); break;
  }
  // A negative index result is a read error, and 0 or a number past the count means there is no
  // record.
  if (n < 0) return kReadError;
  if (n == 0 || n > r.recordCount) {
    currentRecord = 0;
    return kNoRecord;
  }
  if (!readCurrent(n)) return kReadError;
  // Linked tables of the relation set follow the new record.
  return linktree::followLinks(*this) ? 1 : 0;
}

int16_t TCursor::last() {
  TVlnRelation& r = rel();
  net::changeCheck(r);
  net::ReadGuard lock(r);
  repositionFlag = false;
  int32_t n = 0;
  switch (accessOrder) {
    case aoPhysical: n = r.recordCount > 0 ? r.recordCount : 0; break;
    case aoRecordList: n = recordList.empty() ? 0 : recordList.back(); break;
    case aoIndex: n = idx::last(r, indexSlot, searchKey.data()); break;
  }
  if (n < 0) return kReadError;
  if (n == 0 || n > r.recordCount) {
    currentRecord = 0;
    return kNoRecord;
  }
  if (!readCurrent(n)) return kReadError;
  // Linked tables of the relation set follow the new record.
  return linktree::followLinks(*this) ? 1 : 0;
}

// Moves currentRecord one place in the access order without reading the record. It returns
// kStepEnd at either end and kStepError when the index fails; moveBy calls it under its read
// guard.
StepResult TCursor::step(bool forward) {
  TVlnRelation& r = rel();
  switch (accessOrder) {
    case aoPhysical: {
      int32_t count = r.recordCount;
      // A table that shrank is clamped first; e.g. with count 4 and current record 6, a forward
      // step clamps to 4 and then ends.
      if (currentRecord > count) currentRecord = count;
      if (forward) {
        if (currentRecord >= count) return kStepEnd;
        ++currentRecord;
      } else {
        if (currentRecord <= 1) return kStepEnd;
        --currentRecord;
      }
      return kStepMoved;
    }
    case aoRecordList: {
      if (recordList.empty()) return kStepEnd;
      auto it = std::find(recordList.begin(), recordList.end(), currentRecord);
      // A current record missing from the list restarts a forward step at the first entry and ends
      // a backward one.
      if (it == recordList.end()) {
        if (!forward) return kStepEnd;
        currentRecord = recordList.front();
        return kStepMoved;
      }
      if (forward) {
        if (it + 1 == recordList.end()) return kStepEnd;
        currentRecord = *(it + 1);
      } else {
        if (it == recordList.begin()) return kStepEnd;
        currentRecord = *(it - 1);
      }
      return kStepMoved;
    }
    case aoIndex: {
      if (indexKeyGone) {
        // From the place of the deleted key: forward the first key not
        // below it (a record moved into its place may hold an equal key),
        // backward the last key before it.
        std::array<uint8_t, kSearchKeySize> key = searchKey;
        int32_t n = forward ? idx::seek(r, indexSlot, key.data()) : idx::prev(r, indexSlot, key.data());
        if (n < 0) return kStepError;
        if (n == 0) return kStepEnd;
        indexKeyGone = false;
        searchKey = key;
        currentRecord = n;
        return kStepMoved;
      }
      // currentRecord 0 means no position, so the step lands on the first or the last key.
      if (currentRecord == 0) {
        int32_t n = forward ? idx::first(r, indexSlot, searchKey.data()) : idx::last(r, indexSlot, searchKey.data());
        if (n < 0) return kStepError;
        if (n == 0) return kStepEnd;
        currentRecord = n;
        return kStepMoved;
      }
      // next and prev work on a copy of the key, which the cursor takes only on a move, so an
      // ending or failed step leaves its key unchanged.
      std::array<uint8_t, kSearchKeySize> key = searchKey;
      int32_t n = forward ? idx::next(r, indexSlot, key.data()) : idx::prev(r, indexSlot, key.data());
      if (n < 0) return kStepError;
      if (n == 0) return kStepEnd;
      searchKey = key;
      currentRecord = n;
      return kStepMoved;
    }
  }
  return kStepEnd;
}

int16_t TCursor::moveBy(int32_t n) {
  TVlnRelation& r = rel();
  net::changeCheck(r);
  net::heartbeat();
  net::ReadGuard lock(r);
  // A cursor flagged by a deletion or a shortened table is placed again before any steps are
  // counted.
  if (repositionFlag) reestablish();
  if (n == 0 && indexKeyGone && accessOrder == aoIndex) {
    // Rereading stands on the key that follows the deleted one (the one
    // before when none follows).
    StepResult s = step(true);
    if (s == kStepEnd) s = step(false);
    if (s == kStepError) return kReadError;
    if (s == kStepEnd) return kNoRecord;
    return readCurrent(currentRecord) ? 1 : kReadError;
  }
  if (n == 0) {
    if (currentRecord == 0) return kNoRecord;
    return readCurrent(currentRecord) ? 1 : kReadError;
  }
  bool forward = n > 0;
  // The step count is widened to 64 bits so that negating INT32_MIN cannot overflow.
  int64_t steps = n > 0 ? n : -static_cast<int64_t>(n);
  bool moved = false;
  for (int64_t i = 0; i < steps; ++i) {
    StepResult s = step(forward);
    if (s == kStepError) return kReadError;
    if (s == kStepEnd) {
      // Running off the end after at least one step rereads the record reached, so buffer and key
      // match the final position while the result stays kNoRecord; e.g. count 5, standing on 4,
      // moveBy(3) reads 5.
      if (moved && currentRecord > 0 && !readCurrent(currentRecord)) return kReadError;
      return kNoRecord;
    }
    moved = true;
  }
  return readCurrent(currentRecord) ? 1 : kReadError;
}

int32_t TCursor::setRecNo(int32_t n) {
  TVlnRelation& r = rel();
  net::changeCheck(r);
  net::ReadGuard lock(r);
  // The number is clamped to the count; e.g. with count 10, setRecNo(15) reads record 10, and 0 or
  // an empty table returns kNoRecord.
  n = clampToCount(n);
  if (n == 0) return kNoRecord;
  // In record-list order only records in the list can be selected.
  if (accessOrder == aoRecordList && std::find(recordList.begin(), recordList.end(), n) == recordList.end())
    return kNoRecord;
  repositionFlag = false;
  return readCurrent(n) ? n : kReadError;
}

int32_t TCursor::recordCount() {
  TVlnRelation& r = rel();
  net::changeCheck(r);
  if (accessOrder == aoRecordList) return static_cast<int32_t>(recordList.size());
  // An index-only table reports the key count of index 1.
  if (r.indexOnly()) return idx::keyCount(r, 1);
  return r.recordCount;
}

int16_t TCursor::setAccess(const std::string& name, bool keepMarks) {
  TVlnRelation& r = rel();
  net::changeCheck(r);  // the index may be one another process created
  if (r.indexOnly()) {
    accessOrder = aoIndex;
    indexSlot = 1;
    return 0;
  }
  uint8_t order;
  int slot = 0;
  // Names are compared without regard to case: empty or "Nummer" selects physical order,
  // "Markierung" the record list, and any other name an index.
  if (name.empty() || cp::equalsNoCase(name, "Nummer")) {
    order = aoPhysical;
  } else if (cp::equalsNoCase(name, "Markierung")) {
    order = aoRecordList;
  } else {
    slot = idx::findIndex(r, name);
    if (slot < 1) return kInvalidAccess;
    order = aoIndex;
  }
  // With keepMarks, the list is parked in markList when record-list order is left and taken back
  // when it is entered again.
  if (accessOrder == aoRecordList && order != aoRecordList && keepMarks) {
    markList = std::move(recordList);
    recordList.clear();
  }
  accessOrder = order;
  indexSlot = slot;
  net::ReadGuard lock(r);
  if (order == aoRecordList) {
    if (keepMarks) {
      recordList = std::move(markList);
      markList.clear();
    }
    // A current record that is not in the list gives way to the first listed one, or to no record
    // when the list is empty.
    if (std::find(recordList.begin(), recordList.end(), currentRecord) == recordList.end()) {
      if (recordList.empty()) {
        currentRecord = 0;
        return 0;
      }
      readCurrent(recordList.front());
    }
    return 0;
  }
  // Other orders keep the current record while it exists, and otherwise read the first record of
  // the new order.
  if (currentRecord > 0 && currentRecord <= r.recordCount) {
    readCurrent(currentRecord);
  } else if (r.recordCount > 0) {
    int32_t n = order == aoIndex ? idx::first(r, slot, searchKey.data()) : 1;
    if (n > 0) readCurrent(n);
  } else {
    currentRecord = 0;
  }
  return 0;
}

std::string TCursor::accessName() const {
  switch (accessOrder) {
    case aoPhysical: return "Nummer";
    case aoRecordList: return "Markierung";
    default: {
      std::string n = idx::indexName(rel(), indexSlot);
      // Index names are reported with at most 12 characters.
      return n.size() > 12 ? n.substr(0, 12) : n;
    }
  }
}

int16_t TCursor::accessIndex() const {
  switch (accessOrder) {
    // Physical order is reported as -1, record-list order as -2, and index order as its slot
    // number.
    case aoPhysical: return -1;
    case aoRecordList: return -2;
    default: return static_cast<int16_t>(indexSlot);
  }
}

// Runs when repositionFlag is set. It clamps the current record to the count, rebuilds the index
// key from the stored record and rereads it; a cursor whose key was deleted waits for the next
// move instead.
void TCursor::reestablish() {
  repositionFlag = false;
  TVlnRelation& r = rel();
  if (indexKeyGone && accessOrder == aoIndex) return;  // the next move seeks from the key
  if (currentRecord > r.recordCount) currentRecord = r.recordCount;
  if (currentRecord <= 0) {
    currentRecord = 0;
    return;
  }
  if (accessOrder == aoIndex && r.readRecord(currentRecord, editBuffer.data()))
    idx::buildKey(r, indexSlot, currentRecord, editBuffer.data(), searchKey.data());
  readCurrent(currentRecord);
}

void TCursor::recordDeleted(int h, int32_t deleted, int32_t lastRec) {
  if (h == relation_) {
    // A deletion moves the last record into the deleted one's place, so each list drops the
    // deleted number and renames the last one; e.g. deleted 3, last 9: {3,5,9} becomes {5,3}.
    auto fix = [&](std::vector<int32_t>& list) {
      list.erase(std::remove(list.begin(), list.end(), deleted), list.end());
      for (int32_t& n : list)
        if (n == lastRec) n = deleted;
    };
    fix(markList);
    fix(recordList);
    // Only a cursor on the deleted or the moved record is placed again; e.g. on 9 with deleted 3
    // and last 9, it follows to 3.
    if (currentRecord == deleted || currentRecord == lastRec) {
      repositionFlag = true;
      // In index order the deleted record's key stays in searchKey, so the next step seeks from
      // its place.
      if (currentRecord == deleted && accessOrder == aoIndex) indexKeyGone = true;
      if (currentRecord == lastRec) {
        currentRecord = deleted;
      } else if (deleted == lastRec) {
        // The deleted record was the last one: stand on the one before it.
        currentRecord = deleted - 1;
      }
      TVlnRelation& r = rel();
      if (currentRecord > r.recordCount) currentRecord = r.recordCount;
      if (currentRecord < 0) currentRecord = 0;
    }
  }
  // Every cursor that reads the relation, even through links, is flagged for refresh.
  if (readsRelation(h)) refreshFlag = true;
}

void TCursor::dropAll() {
  markList.clear();
  recordList.clear();
  currentRecord = 0;
  repositionFlag = false;
  std::fill(editBuffer.begin(), editBuffer.end(), 0);
}

// Flags each cursor reading relation h for refresh, except the one given and browsers in the
// middle of an edit or append.
void notifyChange(int h, const TCursor* except) {
  for (auto& c : engine().cursors) {
    if (!c || c.get() == except || !c->readsRelation(h)) continue;
    if (c->isBrowser()) {
      const TBrowser* b = static_cast<const TBrowser*>(c.get());
      if (b->editing() || b->appending()) continue;
    }
    c->refreshFlag = true;
  }
}

// ---- TBrowser ---------------------------------------------------------------------

TBrowser::TBrowser(int relation, TVlnRelation& r) : TCursor(relation, r) {
  // The column types, flags and expressions in effect at open are saved, and the destructor writes
  // them back to the relation.
  backupBuffer.assign(static_cast<size_t>(recordSize), 0);
  for (size_t i = 0; i < r.columns.size(); ++i) {
    savedTypes.push_back(r.columns[i].type);
    savedFlags.push_back(r.columns[i].flags);
  }
  savedExpressions = r.expressions;
}

TBrowser::~TBrowser() {
  Engine& e = engine();
  // Nothing is restored or released when the relation is already closed.
  if (relation_ < 1 || relation_ > kMaxRelations || !e.relations[static_cast<size_t>(relation_)]) return;
  // Appends still waiting for the write lock are written now.
  if (!pendingAppends.empty()) flushPendingAppends(true);
  releaseLocks();
  TVlnRelation& r = rel();
  for (size_t i = 0; i < r.columns.size() && i < savedTypes.size(); ++i) {
    r.columns[i].type = savedTypes[i];
    r.columns[i].flags = savedFlags[i];
  }
  if (savedExpressions.size() == r.expressions.size()) r.expressions = savedExpressions;
}

void TBrowser::releaseLocks() {
  TVlnRelation& r = rel();
  if (holdsRecordLock) {
    net::recordUnlock(r);
    holdsRecordLock = false;
  }
  if (holdsWriteLock) {
    net::writeUnlock(r);
    holdsWriteLock = false;
  }
  waitsForWriteLock = false;
}

void TBrowser::recalculate(bool isAppending) { calc::recompute(*this, isAppending); }

int16_t TBrowser::append() {
  // A browser with a parent table appends through the link tree.
  if (parentTable != 0) return linktree::appendLinked(*this, parentTable);
  return appendPlain();
}

int16_t TBrowser::appendPlain() {
  TVlnRelation& r = rel();
  // savedRecord is where appendCancel returns to.
  savedRecord = currentRecord;
  // The relation receives the current state before the buffer is cleared, so its working buffer
  // keeps the last record read.
  handOver();
  std::fill(editBuffer.begin(), editBuffer.end(), 0);
  currentRecord = 0;
  r.work.currentRecord = 0;
  // A record id is assigned into the cleared buffer, and a failure puts currentRecord back to
  // savedRecord.
  if (!recid::assign(r, editBuffer.data(), &assignedId)) {
    recordError(errWriteFile, r.fullName());
    currentRecord = savedRecord;
    return kCouldNotWrite;
  }
  recalculate(true);
  ++appendCount;
  return 0;
}

int16_t TBrowser::appendDuplicate() {
  TVlnRelation& r = rel();
  if (currentRecord == 0) return kNoRecord;
  savedRecord = currentRecord;
  handOver();
  currentRecord = 0;
  r.work.currentRecord = 0;
  // memo::copyValues prepares the memo and blob values of the copy, and on failure the original
  // record is read back.
  if (!memo::copyValues(r, editBuffer.data())) {
    currentRecord = savedRecord;
    readCurrent(savedRecord);
    return kCouldNotWrite;
  }
  if (!recid::assign(r, editBuffer.data(), &assignedId)) {
    recordError(errWriteFile, r.fullName());
    // Values prepared for the copy are discarded when no id can be assigned.
    memo::discard(r, editBuffer.data(), nullptr);
    currentRecord = savedRecord;
    readCurrent(savedRecord);
    return kCouldNotWrite;
  }
  recalculate(true);
  ++appendCount;
  return 0;
}

// Writes one appended record under a write lock that the caller holds. It refreshes the count,
// checks unique indexes, writes the record at count + 1, inserts its keys and then writes the
// header count. A failure after the record write undoes what came before it.
int16_t TBrowser::writeAppended(std::vector<uint8_t>& record) {
  TVlnRelation& r = rel();
  if (!net::refreshRecordCount(r)) {
    recordError(errReadFile, r.fullName());
    return kCouldNotWrite;
  }
  // An index-only table keeps its records only as index keys.
  if (r.indexOnly()) {
    int res = idx::insertKeys(r, 0, record.data());
    return res < 0 ? static_cast<int16_t>(res) : 0;
  }
  int unique = idx::checkUnique(r, record.data(), 0, nullptr);
  if (unique < 0) return static_cast<int16_t>(unique);
  int32_t n = r.recordCount + 1;
  // The record goes to the file first and the count into the header after
  // it, so an interrupted append leaves the table as it was.
  if (!r.writeRecord(n, record.data())) {
    recordError(errWriteFile, r.fullName());
    return kCouldNotWrite;
  }
  int keys = idx::insertKeys(r, n, record.data());
  if (keys < 0) {
    // The record's bytes stay past the stored count, and only its cache entry is dropped.
    r.cache.invalidate(n);
    return static_cast<int16_t>(keys == kNotUnique ? kNotUnique : kCouldNotWrite);
  }
  r.recordCount = n;
  if (!r.writeRecordCount()) {
    // A short write may have left part of the new count in the header: the
    // old count goes back, or the failed record would count (its memo
    // chains are freed with the failure).
    r.recordCount = n - 1;
    r.writeRecordCount();
    idx::removeKeys(r, n, record.data());
    r.cache.invalidate(n);
    recordError(errWriteFile, r.fullName());
    return kCouldNotWrite;
  }
  idx::flush(r);
  memo::afterWrite(r, nullptr, record.data());
  // A failure of recid::written is reported, but the append still counts as done.
  if (!recid::written(r, record.data())) recordError(errWriteFile, r.fullName());
  net::publishCounts(r);
  currentRecord = n;
  r.work.currentRecord = n;
  if (accessOrder == aoIndex) idx::buildKey(r, indexSlot, n, record.data(), searchKey.data());
  return 0;
}

// Writes the queued appends, with wait deciding whether writeLock waits. The first record that
// fails stays at the front of the queue.
int16_t TBrowser::flushPendingAppends(bool wait) {
  TVlnRelation& r = rel();
  if (pendingAppends.empty()) return 0;
  if (!net::writeLock(r, wait)) return kRecordLocked;
  int16_t result = 0;
  while (!pendingAppends.empty()) {
    result = writeAppended(pendingAppends.front());
    if (result < 0) break;
    pendingAppends.pop_front();
  }
  net::writeUnlock(r);
  notifyChange(relation_, this);
  return result;
}

int16_t TBrowser::appendConfirm() {
  TVlnRelation& r = rel();
  if (!appending()) return kWrongContext;
  backupBuffer = editBuffer;
  net::heartbeat();
  // Success means written: while another process writes, the confirm waits
  // for the write lock rather than reporting a record that is not stored.
  if (!net::writeLock(r, true)) {
    recordError(errLocking, r.fullName());
    return kCouldNotWrite;
  }
  int16_t result = 0;
  // Queued appends are written first and in order, and the edit buffer's record follows only when
  // all of them succeeded.
  while (!pendingAppends.empty() && result == 0) {
    result = writeAppended(pendingAppends.front());
    if (result == 0) pendingAppends.pop_front();
  }
  std::vector<uint8_t> record = editBuffer;
  if (result == 0) result = writeAppended(record);
  net::writeUnlock(r);
  // Any failure other than kNotUnique is reported as kCouldNotWrite. appendCount is left
  // unchanged, so the append can be confirmed again or cancelled.
  if (result < 0) return result == kNotUnique ? kNotUnique : kCouldNotWrite;
  --appendCount;
  assignedId = 0;
  editBuffer = record;
  backupBuffer = record;
  // In record-list order a confirmed append joins the end of the list.
  if (accessOrder == aoRecordList) recordList.push_back(currentRecord);
  notifyChange(relation_, this);
  return 0;
}

int16_t TBrowser::appendCancel() {
  TVlnRelation& r = rel();
  if (appendCount > 0) --appendCount;
  waitsForWriteLock = false;
  // The assigned record id and any memo values made for the new record are given back.
  recid::giveBack(r, assignedId);
  assignedId = 0;
  memo::discard(r, editBuffer.data(), nullptr);
  currentRecord = savedRecord;
  // The saved record may no longer exist; e.g. saved 8 after the table fell to 6 records, the
  // cursor goes to 6.
  if (currentRecord > r.recordCount) currentRecord = r.recordCount;
  if (currentRecord > 0) {
    net::ReadGuard lock(r);
    readCurrent(currentRecord);
  } else {
    std::fill(editBuffer.begin(), editBuffer.end(), 0);
  }
  backupBuffer = editBuffer;
  return 0;
}

int16_t TBrowser::edit() {
  TVlnRelation& r = rel();
  // A record that another browser on the same relation is editing cannot be edited here as well.
  for (auto& c : engine().cursors) {
    if (!c || c.get() == this || !c->isBrowser() || c->relationHandle() != relation_) continue;
    const TBrowser* other = static_cast<const TBrowser*>(c.get());
    if (other->editing() && other->currentRecord == currentRecord && currentRecord != 0) {
      recordError(errRecordEdited, r.fullName());
      return kRecordLocked;
    }
  }
  // The record lock is taken once, and a browser that already holds it keeps it across repeated
  // edit calls.
  if (currentRecord != 0 && !holdsRecordLock) {
    r.work.currentRecord = currentRecord;
    if (!net::recordLock(r, currentRecord)) {
      recordError(errRecordEdited, r.fullName());
      return kRecordLocked;
    }
    holdsRecordLock = true;
    // Another process may have changed the record since this cursor read
    // it, or a deletion may have moved it: the edit starts from the record
    // as it is stored now.
    if (r.netState.networked) {
      net::ReadGuard lock(r);
      repositionFlag = false;
      if (currentRecord > 0 && !readCurrent(currentRecord)) {
        net::recordUnlock(r);
        holdsRecordLock = false;
        return kReadError;
      }
    }
  }
  // backupBuffer keeps the record as it was before the edit; editConfirm compares against it and
  // editCancel restores it.
  backupBuffer = editBuffer;
  ++editCount;
  return 0;
}

int16_t TBrowser::editConfirm() {
  TVlnRelation& r = rel();
  bool canEdit = (r.access & arEdit) != 0;
  // Nothing is written when the buffer is unchanged, no record is current, or the table lacks edit
  // rights. The edit then ends and its locks are released.
  if (editBuffer == backupBuffer || currentRecord == 0 || !canEdit) {
    releaseLocks();
    if (editCount > 0) --editCount;
    if (!canEdit) {
      // Without edit rights the edited bytes still go to the working buffer.
      std::memcpy(r.work.recordBuffer.data(), editBuffer.data(), editBuffer.size());
      return kRecordUnchanged;
    }
    return currentRecord != 0 ? 1 : kRecordUnchanged;
  }
  net::heartbeat();
  if (!holdsWriteLock) {
    // The write lock is tried without waiting. A busy table sets waitsForWriteLock and returns
    // kRecordLocked so the confirm can be tried again; a failure that lockFailed reports gives
    // kCouldNotWrite.
    if (!net::writeLock(r, false)) {
      if (net::lockFailed()) return kCouldNotWrite;
      waitsForWriteLock = true;
      recordError(errTableInUse, r.fullName());
      return kRecordLocked;
    }
  }
  waitsForWriteLock = false;
  // The record lock must still be this session's: another process that
  // deleted the record meanwhile voided it.
  if (holdsRecordLock && !net::recordLockHeld(r, currentRecord)) {
    if (!holdsWriteLock) net::writeUnlock(r);
    recordError(errRecordEdited, r.fullName());
    return kRecordLocked;
  }
  handOver();
  int16_t result = 0;
  std::vector<uint8_t> before(static_cast<size_t>(recordSize));
  // The record as stored, not backupBuffer, serves as the old image for the unique check, the key
  // update and memo::afterWrite.
  bool haveBefore = r.readRecord(currentRecord, before.data());
  if (!haveBefore) {
    recordError(errReadFile, r.fullName());
    result = kCouldNotWrite;
  }
  if (result == 0) {
    int unique = idx::checkUnique(r, editBuffer.data(), currentRecord, before.data());
    if (unique < 0) result = static_cast<int16_t>(unique);
  }
  if (result == 0) {
    int keys = idx::updateKeys(r, currentRecord, before.data(), editBuffer.data());
    if (keys < 0) result = keys == kNotUnique ? kNotUnique : kCouldNotWrite;
  }
  // The record goes to the journal before it is overwritten, and without a journal entry the key
  // changes are undone.
  if (result == 0 && !net::journalRecord(r, currentRecord)) {
    idx::updateKeys(r, currentRecord, editBuffer.data(), before.data());
    result = kCouldNotWrite;
  }
  if (result == 0) {
    if (!r.writeRecord(currentRecord, editBuffer.data())) {
      // Put the keys back so that the indexes describe the record on disk.
      idx::updateKeys(r, currentRecord, editBuffer.data(), before.data());
      // A short write may have left part of the new record: write the old
      // bytes back.
      r.writeRecord(currentRecord, before.data());
      recordError(errWriteFile, r.fullName());
      result = kCouldNotWrite;
    }
  }
  if (result == 0) {
    memo::afterWrite(r, before.data(), editBuffer.data());
    if (accessOrder == aoIndex) idx::buildKey(r, indexSlot, currentRecord, editBuffer.data(), searchKey.data());
    idx::flush(r);
  }
  // A write lock taken only for this confirm is released here, whether the write succeeded or not.
  if (!holdsWriteLock) net::writeUnlock(r);
  if (result < 0) return result;
  if (holdsRecordLock) {
    net::recordUnlock(r);
    holdsRecordLock = false;
  }
  if (holdsWriteLock) {
    net::writeUnlock(r);
    holdsWriteLock = false;
  }
  if (editCount > 0) --editCount;
  backupBuffer = editBuffer;
  notifyChange(relation_, this);
  return 0;
}

int16_t TBrowser::editCancel() {
  TVlnRelation& r = rel();
  releaseLocks();
  // Memo values made during the edit are discarded against the backup before the buffer is
  // restored.
  memo::discard(r, editBuffer.data(), backupBuffer.data());
  editBuffer = backupBuffer;
  if (editCount > 0) --editCount;
  return 0;
}

// Takes the write lock without waiting and keeps it until a confirm or delete succeeds, or
// releaseLocks runs; a call made while the lock is held does nothing.
int16_t TBrowser::startCommit() {
  TVlnRelation& r = rel();
  if (holdsWriteLock) return 0;
  if (!net::writeLock(r, false)) {
    waitsForWriteLock = true;
    recordError(errTableInUse, r.fullName());
    return kRecordLocked;
  }
  holdsWriteLock = true;
  waitsForWriteLock = false;
  return 0;
}

int16_t TBrowser::deleteRecord() {
  TVlnRelation& r = rel();
  int32_t target = currentRecord;
  if (target == 0) return kRecordInvalid;
  for (auto& c : engine().cursors) {
    if (!c || c.get() == this || !c->isBrowser() || c->relationHandle() != relation_) continue;
    const TBrowser* other = static_cast<const TBrowser*>(c.get());
    if (other->editing() && other->currentRecord == target) {
      recordError(errRecordEdited, r.fullName());
      return kRecordLocked;
    }
  }
  net::heartbeat();
  if (!holdsWriteLock && !net::writeLock(r, false)) {
    if (net::lockFailed()) return kCouldNotDelete;
    recordError(errTableInUse, r.fullName());
    return kRecordLocked;
  }
  // Taking the lock took in other processes' changes: the record may have
  // moved, and another session may be editing it.
  target = currentRecord;
  // target is read again after the lock was taken, and recordFree fails while another session
  // holds the record.
  if (target == 0 || !net::recordFree(r, target)) {
    if (!holdsWriteLock) net::writeUnlock(r);
    if (target == 0) return kRecordInvalid;
    recordError(errRecordEdited, r.fullName());
    return kRecordLocked;
  }
  int16_t result = 0;
  int32_t oldCount = r.recordCount;
  std::vector<uint8_t> victim(static_cast<size_t>(recordSize));
  std::vector<uint8_t> lastRec(static_cast<size_t>(recordSize));
  if (target > oldCount || !r.readRecord(target, victim.data())) {
    recordError(errReadFile, r.fullName());
    result = kRecordInvalid;
  }
  // Both records the deletion changes are saved first (to the protection
  // journal, or to one of the deletion's own): the deleted one and the last
  // one, which the file loses.  A deletion cut short after the move would
  // otherwise leave the last record twice.
  if (result == 0 && !net::journalSingle(r, target, target != oldCount ? oldCount : 0)) result = kCouldNotDelete;
  // Ends the deletion's journal on every path once it was begun; completed tells journalSingleEnd
  // whether the deletion took place.
  struct EndJournal {
    explicit EndJournal(TVlnRelation& rel) : r(rel) {}
    EndJournal(const EndJournal&) = delete;
    ~EndJournal() { net::journalSingleEnd(r, completed); }
    TVlnRelation& r;
    bool completed = false;
  };
  std::optional<EndJournal> endJournal;
  if (result == 0) endJournal.emplace(r);
  if (result == 0 && idx::removeKeys(r, target, victim.data()) < 0) result = kRecordInvalid;
  bool moved = false;
  // Deleting the last record only shrinks the count. Otherwise the last record is copied over the
  // deleted one and its keys are renumbered; e.g. with 10 records, deleting 4 moves record 10 to 4
  // and leaves a count of 9.
  if (result == 0 && target != oldCount) {
    if (!r.readRecord(oldCount, lastRec.data())) {
      recordError(errReadFile, r.fullName());
      idx::insertKeys(r, target, victim.data());
      result = kRecordInvalid;
    } else {
      if (!r.writeRecord(target, lastRec.data())) {
        // A failed write may have left part of the last record in place, so the deleted record's
        // bytes and keys go back.
        r.writeRecord(target, victim.data());
        idx::insertKeys(r, target, victim.data());
        recordError(errWriteFile, r.fullName());
        result = kCouldNotDelete;
      } else {
        moved = true;
        idx::moveKeys(r, oldCount, target, lastRec.data());
      }
    }
  }
  if (result == 0) {
    r.recordCount = oldCount - 1;
    if (!r.writeRecordCount()) {
      // The header must count the old records again (a short write may
      // have changed part of it): undo the move.
      r.recordCount = oldCount;
      r.writeRecordCount();
      if (moved) {
        idx::moveKeys(r, target, oldCount, lastRec.data());
        r.writeRecord(target, victim.data());
      }
      idx::insertKeys(r, target, victim.data());
      recordError(errWriteFile, r.fullName());
      result = kCouldNotDelete;
    }
  }
  if (result == 0) {
    r.cache.invalidate(oldCount);
    // The file is cut right after the last remaining record.
    files::truncate(r.file, r.headerSize + static_cast<int64_t>(r.recordCount) * r.recordSize);
    idx::flush(r);
    // Memo blocks are freed only once nothing can restore the record.
    endJournal->completed = true;
    endJournal.reset();
    memo::freeValues(r, victim.data());
    net::announceDeletion(r, target, oldCount);
    net::publishCounts(r);
  }
  // Ends a journal that is still open as not completed; after a success it was already reset.
  endJournal.reset();
  if (!holdsWriteLock) net::writeUnlock(r);
  if (result < 0) return result;
  if (holdsRecordLock) {
    net::recordUnlock(r);
    holdsRecordLock = false;
  }
  if (editCount > 0) editCount = 0;

  // Where this cursor stands now.
  int16_t where = 0;
  int32_t newCount = r.recordCount;
  int32_t next = 0;
  // The result tells where the cursor now stands: 0 on the record that follows in order, 1 on the
  // last one because the deleted record was last, and 2 when one record remains; with no record
  // left it is 0.
  switch (accessOrder) {
    case aoPhysical:
      // In physical order the moved record now carries target's number, so the cursor keeps that
      // number unless target was the last record.
      if (target <= newCount) {
        next = target;
        where = 0;
      } else {
        next = newCount;
        where = 1;
      }
      break;
    case aoRecordList: {
      auto it = std::find(recordList.begin(), recordList.end(), target);
      size_t pos = it == recordList.end() ? recordList.size() : static_cast<size_t>(it - recordList.begin());
      if (it != recordList.end()) recordList.erase(it);
      // After the erase, the entry that followed the deleted one sits at pos.
      for (int32_t& n : recordList)
        if (n == oldCount) n = target;
      if (pos < recordList.size()) {
        next = recordList[pos];
        where = 0;
      } else if (!recordList.empty()) {
        next = recordList.back();
        where = 1;
      }
      break;
    }
    case aoIndex: {
      // In index order the cursor seeks the deleted record's key and lands on the following key,
      // taking the last key when none follows.
      int32_t n = idx::seek(r, indexSlot, searchKey.data());
      if (n > 0) {
        next = n;
        where = 0;
      } else {
        next = idx::last(r, indexSlot, searchKey.data());
        where = 1;
        if (next < 0) next = 0;
      }
      break;
    }
  }
  // Marks follow the move just as recordDeleted handles them for other cursors.
  for (int32_t& n : markList)
    if (n == oldCount) n = target;
  markList.erase(std::remove(markList.begin(), markList.end(), target), markList.end());
  // A cursor left with no record gets a zeroed buffer.
  currentRecord = 0;
  if (next > 0) readCurrent(next);
  else std::fill(editBuffer.begin(), editBuffer.end(), 0);
  backupBuffer = editBuffer;
  int32_t inOrder = accessOrder == aoRecordList ? static_cast<int32_t>(recordList.size()) : newCount;
  if (inOrder == 1) where = 2;
  if (next == 0) where = 0;

  // The other cursors adjust for the move, which this one has already done.
  for (auto& c : engine().cursors)
    if (c && c.get() != this) c->recordDeleted(relation_, target, oldCount);
  notifyChange(relation_, this);
  return where;
}

// Needs all four rights and the exclusive lock. The zero count is written first, and only once it
// is on disk are the file, indexes, record ids, memo files and cache emptied.
int16_t TBrowser::empty() {
  TVlnRelation& r = rel();
  if ((r.access & (arAppend | arEdit | arDelete | arIndex)) != (arAppend | arEdit | arDelete | arIndex))
    return kReadOnly;
  if (!net::exclusiveLock(r)) {
    recordError(errTableInUse, r.fullName());
    return kEngineError;
  }
  int16_t result = 0;
  int32_t oldCount = r.recordCount;
  r.recordCount = 0;
  if (!r.writeRecordCount()) {
    r.recordCount = oldCount;
    recordError(errWriteFile, r.fullName());
    result = kEngineError;
  }
  if (result == 0) {
    files::truncate(r.file, r.headerSize);
    idx::emptyAll(r);
    recid::reset(r);
    memo::recreateFiles(r);
    r.cache.clear();
    net::publishCounts(r);
  }
  // The exclusive lock is given back through writeUnlock.
  net::writeUnlock(r);
  if (result < 0) return result;
  // Every cursor on the relation, this one included, loses its marks, position and buffer
  // contents.
  for (auto& c : engine().cursors)
    if (c && c->relationHandle() == relation_) c->dropAll();
  notifyChange(relation_, nullptr);
  return 0;
}

}  // namespace vln
