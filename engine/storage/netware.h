// Locks and change detection between processes sharing a table.
//
// Processes that open one table coordinate through files next to it: the
// lock file (".net", ".rnt" for relation tables) whose first 15 bytes are a
// byte-range mutex and the table's shared lock state, followed by one
// 28-byte session slot per process; the moved-record log (".mov", ".rmv")
// through which deletions tell the others which records moved; and, during
// multi-record operations, the protection journal (".tra").  Every record
// operation takes its locks through these functions; a relation that takes
// part in no protocol (opened exclusively on a local drive, or lying in a
// read-only directory) is granted every lock at once.
#pragma once

#include <cstdint>
#include <string>

namespace vln {
class TVlnRelation;
}

namespace vln::net {

enum SpecialLock { kRecordIdLock = 1, kMemoLock = 2 };

// ---- process-wide settings (VlnSetNetParams) ------------------------------------

struct Settings {
  int32_t userId = 0;             // 0 until VlnSetNetParams: no shared table opens
  std::string userName;           // at most 20 characters
  std::string networkDirectories; // list; "AUTO" stands for every remote directory
  std::string readOnlyDirectories;
  std::string privateDirectory;   // ends with '/' when not empty
  bool sendSwitch = true;         // the heartbeat runs
  uint32_t lastHeartbeat = 0;     // tick of the last heartbeat
  bool changeNotices = true;      // off while a relation is being opened
};
Settings& settings();

// True when some entry of the list (entries separated by runs of blanks,
// commas and semicolons) is a prefix of dir; with autoRemote the entry "AUTO"
// also matches every directory on a network file system.
bool directoryInList(const std::string& list, const std::string& dir, bool autoRemote);

// Waiting and ageing.  The defaults are the product's; tests shorten them so
// that waits for dead sessions end quickly.
struct Timing {
  int headerSleepMin = 200;   // ms between attempts on the lock file's mutex
  int headerSleepMax = 399;
  int waitSleepMin = 200;     // ms between attempts of a waiting lock request
  int waitSleepMax = 699;
  int noticeSleep = 500;      // extra ms once a wait has run the clean-up
  int refusalsBeforeCleanup = 10;
  int ttlFactor = 10;         // time to live = ttlFactor x sessions ageing steps
  int stopSendFactor = 100;   // the same while the heartbeat is stopped
  int heartbeatInterval = 1000;  // ms between two heartbeats
};
Timing& timing();

// The lock-wait notice: called with the notice text while a request waits
// for a lock that another session holds.  None is installed by default.
using LockWaitNoticeFn = void (*)(const char* text);
void setLockWaitNotice(LockWaitNoticeFn fn);
// True while the notice hook runs; lock requests and releases made from
// inside it return at once without effect.
bool noticeShowing();

// ---- network open and close -------------------------------------------------------

// Status values of open() besides the file layer's I/O status.
enum OpenStatus { kOpenOk = 0, kOpenLogin = 1, kOpenDamaged = 2 };
// Decides whether the relation takes part in the protocol (read-only
// directory list, exclusive bit, network directory list), and when it does,
// opens the lock file and the log and registers a session slot.  The
// relation's directory, file name, handle and access rights must be set.
// Returns 0 or a status: 1 = no user id (error 107 recorded), 2 = damaged
// lock file, otherwise the I/O status of the failed open or create.
int open(TVlnRelation& r);
// After the table header was read (under the read lock that open() took):
// publishes the counts, starts reading the log at its end, releases the lock
// and, with processJournal, rolls back a journal left behind by a failed
// session.  False when that rollback failed (error recorded).
bool openFinished(TVlnRelation& r, bool processJournal = true);
// Leaves the protocol: releases what the session still holds (an active
// journal is rolled back), clears the slot, and, as the last session,
// deletes the lock file and the log while holding the mutex.
void close(TVlnRelation& r);
// A relation is going away: the protocol's process-wide state forgets it
// (close() does that as well).
void forget(TVlnRelation& r);

// ---- locks ---------------------------------------------------------------------------

// Read lock (waiting or try), write lock (waiting or try), exclusive lock
// (try: nobody else registered).  True when granted.  Waiting requests never
// time out; sessions that stop refreshing their time to live while holding a
// lock are declared dead by the waiters.
bool readLock(TVlnRelation& r, bool wait);
void readUnlock(TVlnRelation& r);
bool writeLock(TVlnRelation& r, bool wait);
void writeUnlock(TVlnRelation& r);
bool exclusiveLock(TVlnRelation& r);
// Locks record recNo for editing or deleting; false (the caller records
// error 105) when another session shows it, or when this session already
// shows another record of the relation.  A change check runs first; when it
// moved the record, the relation's current record tells where it is now.
bool recordLock(TVlnRelation& r, int32_t recNo);
void recordUnlock(TVlnRelation& r);
// True when this session's slot still shows recNo as its locked record
// (false after another session deleted that record).
bool recordLockHeld(TVlnRelation& r, int32_t recNo);
// True when no other session shows recNo as its locked record.
bool recordFree(TVlnRelation& r, int32_t recNo);
// Special locks guard the auto-number counter and block allocation in memo
// and blob files.  The release can raise the change counter.
bool specialLock(TVlnRelation& r, SpecialLock kind);
void specialUnlock(TVlnRelation& r, SpecialLock kind, bool raiseChangeCounter);

// True when the last refused lock request failed for an error (the lock
// file could not be read or written; error 110 recorded), not because
// another session holds the lock.
bool lockFailed();

// Lock nesting of this process (tests and diagnostics).
int readCount(const TVlnRelation& r);
int writeCount(const TVlnRelation& r);

// ---- changes by other processes ---------------------------------------------------

// Brings the relation up to date with other processes' changes (record
// count, caches, positions of every cursor).  True when a change was taken in.
bool changeCheck(TVlnRelation& r);
// Rereads the record count from the table file (held write lock); false on
// a read failure.
bool refreshRecordCount(TVlnRelation& r);
// Refreshes this session's time to live on every relation it holds a lock on
// (at most once per heartbeat interval), a table still being opened
// included.
void heartbeat();
void stopSend();
void contSend();
// A deletion moved the old last record `last` into position `deleted`:
// appends the entry to the moved-record log and moves other sessions' record
// locks along.  False when the log could not be written.
bool announceDeletion(TVlnRelation& r, int32_t deleted, int32_t last);
// Publishes the relation's record count and index count in the lock file.
void publishCounts(TVlnRelation& r);

// ---- protection journal ---------------------------------------------------------------

// Takes the write lock and starts the journal; false (lock released) on failure.
bool journalStart(TVlnRelation& r);
// Ends the operation: deletes the journal and releases the write lock.
void journalEnd(TVlnRelation& r);
// Restores what the journal saved (this process's active journal or one
// left behind by a dead session) under the write lock; false when a journal
// exists that cannot be applied (error recorded).
bool journalRollback(TVlnRelation& r);
bool journalActive(const TVlnRelation& r);
// An index file of the table was put in place anew (a rebuild): other
// sessions still hold the old one open, so the next release of a lock raises
// the change counter, which has them open the index again.
void indexFileReplaced(TVlnRelation& r);
// Saves record recNo's current bytes to the journal when one is active;
// false when the journal could not be written (the record must not be
// written then).
bool journalRecord(TVlnRelation& r, int32_t recNo);
// Outside a protected operation, saves what one change of records recNo and
// other (0 for none) does to the table -- the count and both records -- in a
// journal of its own, written in one piece, so that a change cut short by the
// end of the process is undone by the next session.  Within one it saves the
// records to the operation's journal.  False when nothing could be saved (the
// change must not be made).  The caller holds the write lock.
bool journalSingle(TVlnRelation& r, int32_t recNo, int32_t other);
// Removes the journal of journalSingle once the change is complete; after a
// failed change it stays, to be applied before the table is used again.
void journalSingleEnd(TVlnRelation& r, bool completed);

// ---- information ------------------------------------------------------------------------

// True when the table takes part in no protocol: no other session can have
// it open, and none would find a writer of it that ended half-way.
bool outsideProtocol(TVlnRelation& r);
// True while this session holds the table's write lock.
bool holdsWriteLock(TVlnRelation& r);
// True when the table was opened with the exclusive bit: no other process,
// here or on another machine, has it open.
bool openedExclusively(TVlnRelation& r);

// Registered sessions after a clean-up (0 for a relation outside the protocol).
int sessionCount(TVlnRelation& r);
struct MonitorInfo {
  int sessions = 0;
  int waiting = 0;
  int lockState = 0;
  std::string text;
};
MonitorInfo monitor(TVlnRelation& r);

// Scoped read lock around one engine operation.
class ReadGuard {
 public:
  explicit ReadGuard(TVlnRelation& r) : r_(r), held_(readLock(r, true)) {}
  ~ReadGuard() {
    if (held_) readUnlock(r_);
  }
  ReadGuard(const ReadGuard&) = delete;
  ReadGuard& operator=(const ReadGuard&) = delete;

 private:
  TVlnRelation& r_;
  bool held_;
};

}  // namespace vln::net
