// The protection journal: what a multi-record operation (or one change
// outside one) saves before it writes, so that any session can roll back
// what a writer that died left half done.
#include <cstring>
#include <vector>

#include "common/errors.h"
#include "platform/os.h"
#include "storage/hooks.h"
#include "storage/lockfile.h"
#include "storage/memoblob.h"
#include "storage/netware.h"

namespace vln::net {

// A writer that died may have stopped between writing a record and updating
// the indexes or publishing the count.  Unless it left a journal, an empty
// one takes its place: the next session granted a lock takes the count from
// the table file and rebuilds the indexes (rollbackLocked).
void markInterruptedWrite(TVlnRelation& r) {
  std::string name = journalName(r);
  if (os::fileExists(name)) return;
  files::FileBlock j;
  if (files::createNew(j, name, files::kModeShared)) files::close(j);
}

bool journalPresent(const TVlnRelation& r) { return os::fileExists(journalName(r)); }

// Neutralises and removes a journal: a journal of fewer than 4 bytes holds
// nothing, so one that cannot be removed never undoes anything.
bool discardJournal(const std::string& name) {
  files::FileBlock j;
  if (files::open(j, name, files::kModeShared)) {
    files::truncate(j, 0);
    files::close(j);
  }
  return files::eraseName(name);
}

// Restores what a journal saved.  The caller holds the write lock.
bool rollbackLocked(TVlnRelation& r) {
  NetState& n = r.netState;
  std::string name = journalName(r);
  if (!os::fileExists(name)) return true;
  if (!r.writable || r.recordSize == 0) return true;  // only a writer can restore
  if (n.inRecovery) return true;
  n.inRecovery = true;
  // A journal that cannot be applied is reported once; this session does
  // not try it again on every lock (another open will).
  struct Reset {
    NetState& n;
    bool ok = false;
    ~Reset() {
      n.inRecovery = false;
      if (!ok) n.journalDamaged = true;
    }
  } reset{n};
  files::FileBlock j;
  if (!files::open(j, name, files::kModeShared)) {
    if (files::ioStatus() == os::kFileNotFound) {
      reset.ok = true;
      return true;
    }
    recordError(errCannotOpenTable, name);
    return false;
  }
  int64_t size = files::size(j);
  if (size < 0) {
    files::close(j);
    recordError(errReadFile, name);
    return false;
  }
  bool restoreCount = size >= 4;
  int32_t count = r.recordCount;
  const int64_t entry = 4 + static_cast<int64_t>(r.recordSize);
  int64_t entries = restoreCount ? (size - 4) / entry : 0;  // a torn last entry was never applied
  std::vector<uint8_t> all;
  if (restoreCount) {
    uint8_t b[4];
    if (!files::read(j, 0, 4, 0, b)) {
      files::close(j);
      recordError(errReadFile, name);
      return false;
    }
    count = getI32(b);
    if (entries > 0) {
      all.resize(static_cast<size_t>(entries * entry));
      if (static_cast<int64_t>(all.size()) > 0x7FFFFFFF ||
          !files::read(j, 4, static_cast<uint32_t>(all.size()), 0, all.data())) {
        files::close(j);
        recordError(errReadFile, name);
        return false;
      }
    }
  }
  files::close(j);
  // Check everything before changing anything.
  bool valid = count >= -1 && (count >= 0 || r.indexOnly());
  for (int64_t i = 0; valid && i < entries; ++i) {
    int64_t off = getI32(all.data() + i * entry);
    valid = off >= r.headerSize && (off - r.headerSize) % r.recordSize == 0;
  }
  if (!valid) {
    recordError(errCannotOpenTable, name);
    return false;
  }
  for (int64_t i = entries - 1; i >= 0; --i) {
    const uint8_t* e = all.data() + i * entry;
    if (!files::write(r.file, getI32(e), r.recordSize, 0, e + 4)) {
      recordError(errWriteFile, r.fullName());
      return false;
    }
  }
  if (restoreCount) {
    r.recordCount = count;
    if (!r.writeRecordCount()) {
      recordError(errWriteFile, r.fullName());
      return false;
    }
    if (count >= 0) files::truncate(r.file, r.headerSize + static_cast<int64_t>(count) * r.recordSize);
  } else if (!r.indexOnly()) {
    // Left for a writer that died outside a protected operation: the count
    // in the table file holds (a record is complete before it is counted),
    // whatever the dead session published; what lies past it goes.
    uint8_t b[4];
    int64_t fileSize = files::size(r.file);
    if (fileSize >= r.headerSize && files::read(r.file, recordCountOffset(r.level), 4, 0, b)) {
      int32_t stored = getI32(b);
      int64_t end = r.headerSize + static_cast<int64_t>(stored) * r.recordSize;
      if (stored >= 0 && end <= fileSize) {
        r.recordCount = stored;
        if (end < fileSize) files::truncate(r.file, end);
      }
    }
  }
  r.cache.clear();
  n.indexReloadPending = false;
  if (r.access & arIndex)
    if (auto rebuild = storageHooks().rebuildIndexes) rebuild(r);
  publishCounts(r);
  if (!discardJournal(name)) {
    recordError(errWriteFile, name);
    return false;
  }
  reset.ok = true;
  if (auto shortened = storageHooks().tableShortened) shortened(r, r.recordCount, false);
  if (auto changed = storageHooks().dataChanged) changed(r);
  return true;
}

// ---- journal ------------------------------------------------------------------------------------

bool journalStart(TVlnRelation& r0) {
  TVlnRelation& r = base(r0);
  NetState& n = r.netState;
  if (n.journalActive) return true;
  if (!r.writable) {
    recordError(errNoWriteAccess, r.fullName());
    return false;
  }
  if (!writeLock(r, true)) return false;
  std::string name = journalName(r);
  // Undo information of a session that died is applied, never overwritten.
  if (os::fileExists(name) && (!rollbackLocked(r) || os::fileExists(name))) {
    writeUnlock(r);
    return false;
  }
  uint8_t b[4];
  putI32(b, r.recordCount);
  if (!files::createNew(n.journal, name, files::kModeShared) || !files::write(n.journal, 0, 4, 0, b)) {
    recordError(errWriteFile, name);
    if (n.journal.counted) discardJournal(name);
    files::close(n.journal);
    writeUnlock(r);
    return false;
  }
  n.journalActive = true;
  return true;
}

void journalEnd(TVlnRelation& r0) {
  TVlnRelation& r = base(r0);
  NetState& n = r.netState;
  if (!n.journalActive) return;
  n.journalActive = false;
  files::close(n.journal);
  // The other sessions learn of the operation's deletions before it counts
  // as done.
  std::vector<std::pair<int32_t, int32_t>> moves;
  moves.swap(n.deferredMoves);
  if (n.networked && !n.lost)
    for (const auto& m : moves) writeAnnouncement(r, m.first, m.second);
  if (!discardJournal(journalName(r))) {
    recordError(errWriteFile, journalName(r));
    memo::keepRetired(r);  // the journal may still be applied
  } else {
    memo::releaseRetired(r);
  }
  writeUnlock(r);
}

bool journalRollback(TVlnRelation& r0) {
  TVlnRelation& r = base(r0);
  NetState& n = r.netState;
  bool own = n.journalActive;
  if (own) files::close(n.journal);
  n.deferredMoves.clear();
  memo::keepRetired(r);
  bool ok = true;
  if (r.writable && journalPresent(r)) {
    n.journalActive = false;  // the rollback's own write lock must not skip it
    if (writeLock(r, true)) {
      ok = rollbackLocked(r);
      writeUnlock(r);
    } else {
      ok = false;
    }
  }
  if (own) {
    n.journalActive = false;
    writeUnlock(r);
  }
  return ok;
}

bool journalActive(const TVlnRelation& r) { return r.netState.journalActive; }

bool journalRecord(TVlnRelation& r0, int32_t recNo) {
  TVlnRelation& r = base(r0);
  NetState& n = r.netState;
  if (!n.journalActive) return true;
  if (recNo < 1 || recNo > r.recordCount) return true;  // appended records need no undo
  int64_t offset = r.recordOffset(recNo);
  std::string name = journalName(r);
  if (offset > 0x7FFFFFFF) {
    recordError(errWriteFile, name);
    return false;
  }
  std::vector<uint8_t> e(4 + static_cast<size_t>(r.recordSize));
  putI32(e.data(), static_cast<int32_t>(offset));
  if (!files::read(r.file, offset, r.recordSize, 0, e.data() + 4)) {
    recordError(errReadFile, r.fullName());
    return false;
  }
  int64_t end = files::size(n.journal);
  if (end < 4) {
    recordError(errWriteFile, name);
    return false;
  }
  end = 4 + (end - 4) / static_cast<int64_t>(e.size()) * static_cast<int64_t>(e.size());
  if (!files::write(n.journal, end, static_cast<uint32_t>(e.size()), 0, e.data())) {
    files::truncate(n.journal, end);  // no torn entry in front of later ones
    recordError(errWriteFile, name);
    return false;
  }
  return true;
}

bool journalSingle(TVlnRelation& r0, int32_t recNo, int32_t other) {
  TVlnRelation& r = base(r0);
  NetState& n = r.netState;
  if (n.journalActive) return journalRecord(r, recNo) && (other == 0 || journalRecord(r, other));
  std::string name = journalName(r);
  const size_t entry = 4 + static_cast<size_t>(r.recordSize);
  std::vector<uint8_t> b(4 + entry * (other != 0 ? 2 : 1));
  putI32(b.data(), r.recordCount);
  size_t at = 4;
  for (int32_t recNo1 : {recNo, other}) {
    if (recNo1 == 0) continue;
    int64_t offset = r.recordOffset(recNo1);
    if (recNo1 < 1 || recNo1 > r.recordCount || offset > 0x7FFFFFFF) {
      recordError(errWriteFile, name);
      return false;
    }
    putI32(b.data() + at, static_cast<int32_t>(offset));
    if (!r.readRecord(recNo1, b.data() + at + 4)) {
      recordError(errReadFile, r.fullName());
      return false;
    }
    at += entry;
  }
  // A journal still present belongs to a session that died and could not
  // be applied: it is never overwritten.
  if (!files::createNew(n.journal, name, files::kModeShared)) {
    recordError(errWriteFile, name);
    return false;
  }
  if (!files::write(n.journal, 0, static_cast<uint32_t>(b.size()), 0, b.data())) {
    discardJournal(name);
    files::close(n.journal);
    recordError(errWriteFile, name);
    return false;
  }
  return true;
}

void journalSingleEnd(TVlnRelation& r0, bool completed) {
  TVlnRelation& r = base(r0);
  NetState& n = r.netState;
  if (n.journalActive || !n.journal.counted) return;
  if (!completed) {
    // The change failed half-way and its undo may have failed too: the
    // journal stays and is applied before the table is used again.
    files::close(n.journal);
    return;
  }
  // Emptied first: an empty journal that stays behind only has the indexes
  // rebuilt.
  files::truncate(n.journal, 0);
  files::close(n.journal);
  files::eraseName(journalName(r));
}

}  // namespace vln::net
