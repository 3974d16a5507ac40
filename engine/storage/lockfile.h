// What the lock protocol (netware.cpp), the protection journal
// (journal.cpp) and the passing on of other processes' changes (changes.cpp)
// share: the lock file's images, its mutex and the process-wide state.  Only
// those three include this header.
//
// Lock file layout (little-endian):
//   0  4  published record count       10 1  sessions (active slots)
//   4  1  published index count        11 1  waiting lock requests
//   5  1  lock state: 0 free, 1..254   12 1  readers waiting to become the writer
//         readers, 255 one writer      13 1  record id lock taken
//   6  4  change counter               14 1  memo lock taken
//   15 28 x n session slots:
//      0 4 user id (0 = cleared)   17 1 active        20 4 time to live
//      4 13 user name (length +12) 18 1 special lock  24 4 locked record
//                                  19 1 lock state (0, 1 reader, 255 writer)
// Bytes 0..14 double as the mutex (a byte-range lock).  Every state change
// happens under it; the images are reread each time it is taken.
//
// The path of a lock file only ever names a complete file: a new lock file is
// written under a unique temporary name (created with O_EXCL) and put in place
// with a rename that never replaces.  The last session retires a lock file
// while it holds the mutex: it cuts the file to 0 bytes and removes the names
// of the lock file and the log.  A process that opened the file just before
// finds it shorter than the header once it holds the mutex, and opens anew.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/netware.h"
#include "storage/relation.h"

namespace vln::net {

constexpr int64_t kHeaderSize = 15;
constexpr int64_t kSlotSize = 28;
constexpr int kNameBytes = 13;     // length byte and 12 characters
constexpr int kMaxNesting = 1000;
constexpr int kRetiredRetries = 50;
constexpr uint8_t kWriter = 255;
// Status of open() when the mutex cannot be had (reported as error 110).
constexpr int kStatusLocking = 6;

struct Header {
  int32_t count = 0;
  uint8_t indexCount = 0;
  uint8_t state = 0;
  int32_t counter = 0;
  uint8_t sessions = 0;
  uint8_t waiting = 0;
  uint8_t upgraders = 0;
  uint8_t recordIdLock = 0;
  uint8_t memoLock = 0;
};

struct Slot {
  int32_t userId = 0;
  uint8_t name[kNameBytes] = {};
  uint8_t active = 0;
  uint8_t special = 0;
  uint8_t state = 0;  // 0, 1 or 255 (-1)
  int32_t ttl = 0;
  int32_t record = 0;
};

std::string slotName(const Slot& s);

// ---- process-wide state ---------------------------------------------------------------

struct Process {
  Settings settings;
  Timing timing;
  LockWaitNoticeFn notice = nullptr;
  bool noticeShowing = false;
  // The relations of this process that take part in the protocol (from
  // open() to close()).
  std::vector<TVlnRelation*> sessions;
  bool lockError = false;  // the last refused request failed for an error
};

Process& proc();
Settings& st();
void randomSleep(int lo, int hi);
// The relation whose files an alias relation uses.
TVlnRelation& base(TVlnRelation& r);
std::string lockName(const TVlnRelation& r);
std::string logName(const TVlnRelation& r);
// The journal is named like the table's other companions (known once the
// header has been read).
std::string journalName(const TVlnRelation& r);
int32_t timeToLive(const Header& h, int factor);

// ---- the mutex and the images -----------------------------------------------------------

enum class Taken { kOk, kFailed, kRetired };

// Takes the mutex (waiting) and reads the header image.
Taken takeHeader(TVlnRelation& r, Header& h);
void releaseHeader(TVlnRelation& r);
bool writeHeader(TVlnRelation& r, const Header& h);
bool readSlot(TVlnRelation& r, int64_t offset, Slot& s);
bool writeSlot(TVlnRelation& r, int64_t offset, const Slot& s);
// Every complete slot of the file.
bool readSlots(TVlnRelation& r, std::vector<Slot>& slots);
int64_t slotOffset(size_t index);
// This session's slot, when it still belongs to this session.
bool ownSlot(TVlnRelation& r, Slot& s);
Slot newSlot(const Header& h);

// ---- the journal (journal.cpp) ----------------------------------------------------------

// A writer that died may have stopped between writing a record and updating
// the indexes or publishing the count: an empty journal marks the table.
void markInterruptedWrite(TVlnRelation& r);
bool journalPresent(const TVlnRelation& r);
// Neutralises and removes a journal.
bool discardJournal(const std::string& name);
// Restores what a journal saved.  The caller holds the write lock.
bool rollbackLocked(TVlnRelation& r);

// ---- changes of other processes (changes.cpp) -------------------------------------------

// Takes in another process's changes.  Runs under the mutex.
void changeHandler(TVlnRelation& r, const Header& h);
// The part of taking in a change that runs without the mutex.
void afterChange(TVlnRelation& r);
// Appends a deletion to the moved-record log and moves other sessions'
// record locks along.
bool writeAnnouncement(TVlnRelation& r, int32_t deleted, int32_t last);

}  // namespace vln::net
