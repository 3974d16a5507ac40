// The lock protocol between processes sharing a table: sessions and their
// slots, the read, write, exclusive, record and special locks, and the
// ageing and clean-up of sessions whose process is gone.  The lock file's
// layout is described in lockfile.h.
#include "storage/netware.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/errors.h"
#include "platform/os.h"
#include "storage/fieldtypes.h"
#include "storage/hooks.h"
#include "storage/lockfile.h"
#include "storage/relation.h"

namespace vln::net {
namespace {

void decode(const uint8_t* p, Header& h) {
  h.count = getI32(p);
  h.indexCount = p[4];
  h.state = p[5];
  h.counter = getI32(p + 6);
  h.sessions = p[10];
  h.waiting = p[11];
  h.upgraders = p[12];
  h.recordIdLock = p[13];
  h.memoLock = p[14];
}

void encode(const Header& h, uint8_t* p) {
  putI32(p, h.count);
  p[4] = h.indexCount;
  p[5] = h.state;
  putI32(p + 6, h.counter);
  p[10] = h.sessions;
  p[11] = h.waiting;
  p[12] = h.upgraders;
  p[13] = h.recordIdLock;
  p[14] = h.memoLock;
}

void decode(const uint8_t* p, Slot& s) {
  s.userId = getI32(p);
  std::memcpy(s.name, p + 4, kNameBytes);
  s.active = p[17];
  s.special = p[18];
  s.state = p[19];
  s.ttl = getI32(p + 20);
  s.record = getI32(p + 24);
}

void encode(const Slot& s, uint8_t* p) {
  putI32(p, s.userId);
  std::memcpy(p + 4, s.name, kNameBytes);
  p[17] = s.active;
  p[18] = s.special;
  p[19] = s.state;
  putI32(p + 20, s.ttl);
  putI32(p + 24, s.record);
}

}  // namespace

std::string slotName(const Slot& s) {
  int n = std::min<int>(s.name[0], kNameBytes - 1);
  return std::string(reinterpret_cast<const char*>(s.name + 1), static_cast<size_t>(n));
}

// ---- process-wide state ---------------------------------------------------------------

Process& proc() {
  static Process* p = new Process();  // lives for the whole process
  return *p;
}

Settings& st() { return proc().settings; }

void randomSleep(int lo, int hi) {
  if (hi < lo) hi = lo;
  if (hi <= 0) return;
  os::sleepMs(static_cast<unsigned>(os::randomRange(std::max(lo, 0), hi)));
}

// The relation whose files an alias relation uses.
TVlnRelation& base(TVlnRelation& r) { return r.aliasOf && r.aliasOf != &r ? *r.aliasOf : r; }

namespace {
std::string stem(const TVlnRelation& r) {
  std::string b;
  splitPath(r.fileName, nullptr, &b, nullptr);
  return r.directory + b;
}
}  // namespace

std::string lockName(const TVlnRelation& r) { return stem(r) + (r.isRelTable ? ".rnt" : ".net"); }
std::string logName(const TVlnRelation& r) { return stem(r) + (r.isRelTable ? ".rmv" : ".mov"); }
// The journal is named like the table's other companions (known once the
// header has been read).
std::string journalName(const TVlnRelation& r) { return r.companion(".tra"); }

int32_t timeToLive(const Header& h, int factor) {
  int64_t v = static_cast<int64_t>(factor) * std::max<int>(h.sessions, 1);
  return static_cast<int32_t>(std::min<int64_t>(v, 0x7FFFFFFF));
}

// ---- the mutex and the images -----------------------------------------------------------

Taken takeHeader(TVlnRelation& r, Header& h) {
  files::FileBlock& f = r.netState.lockFile;
  if (!f.counted) return Taken::kFailed;
  // A release whose unlock failed left the range locked by this block: it is
  // still this session's, and waiting for it would wait for ever.
  bool held = std::find(f.lockedRanges.begin(), f.lockedRanges.end(), std::make_pair(int64_t{0}, kHeaderSize)) !=
              f.lockedRanges.end();
  if (f.headerLockNesting == 0 && !held) {
    for (;;) {
      if (files::lockRange(f, 0, kHeaderSize)) break;
      if (files::ioStatus() != os::kLockViolation) return Taken::kFailed;
      const Timing& t = proc().timing;
      randomSleep(t.headerSleepMin, t.headerSleepMax);
    }
  }
  ++f.headerLockNesting;
  uint8_t b[kHeaderSize];
  int64_t got = files::readSome(f, 0, kHeaderSize, b);
  if (got != kHeaderSize) {
    if (--f.headerLockNesting == 0) files::unlockRange(f, 0, kHeaderSize);
    return got < 0 ? Taken::kFailed : Taken::kRetired;
  }
  decode(b, h);
  return Taken::kOk;
}

void releaseHeader(TVlnRelation& r) {
  files::FileBlock& f = r.netState.lockFile;
  if (f.headerLockNesting == 0) return;
  if (--f.headerLockNesting > 0) return;
  if (!files::unlockRange(f, 0, kHeaderSize)) recordError(errLocking, r.fullName());
}

bool writeHeader(TVlnRelation& r, const Header& h) {
  uint8_t b[kHeaderSize];
  encode(h, b);
  return files::write(r.netState.lockFile, 0, kHeaderSize, 0, b);
}

bool readSlot(TVlnRelation& r, int64_t offset, Slot& s) {
  uint8_t b[kSlotSize];
  if (offset < kHeaderSize || !files::read(r.netState.lockFile, offset, kSlotSize, 0, b)) return false;
  decode(b, s);
  return true;
}

bool writeSlot(TVlnRelation& r, int64_t offset, const Slot& s) {
  uint8_t b[kSlotSize];
  encode(s, b);
  return files::write(r.netState.lockFile, offset, kSlotSize, 0, b);
}

// Every complete slot of the file.
bool readSlots(TVlnRelation& r, std::vector<Slot>& slots) {
  slots.clear();
  int64_t size = files::size(r.netState.lockFile);
  if (size < kHeaderSize) return false;
  int64_t n = (size - kHeaderSize) / kSlotSize;
  if (n == 0) return true;
  if (n > 100000) return false;  // no lock file holds that many sessions
  std::vector<uint8_t> b(static_cast<size_t>(n * kSlotSize));
  if (!files::read(r.netState.lockFile, kHeaderSize, static_cast<uint32_t>(b.size()), 0, b.data())) return false;
  slots.resize(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) decode(b.data() + i * kSlotSize, slots[static_cast<size_t>(i)]);
  return true;
}

int64_t slotOffset(size_t index) { return kHeaderSize + static_cast<int64_t>(index) * kSlotSize; }

// This session's slot, when it still belongs to this session.
bool ownSlot(TVlnRelation& r, Slot& s) {
  return readSlot(r, r.netState.ownSlot, s) && s.userId == proc().settings.userId && s.userId != 0 &&
         s.active == 1;
}

Slot newSlot(const Header& h) {
  const Settings& st = proc().settings;
  Slot s;
  s.userId = st.userId;
  putPascal(s.name, kNameBytes, st.userName.substr(0, kNameBytes - 1));
  s.active = 1;
  s.ttl = timeToLive(h, proc().timing.ttlFactor);
  return s;
}

namespace {

// ---- files ----------------------------------------------------------------------------

// Opens the lock file, creating it when it does not exist.  Returns 0 or the
// I/O status.
int openLockFile(TVlnRelation& r) {
  NetState& n = r.netState;
  std::string name = lockName(r);
  if (files::open(n.lockFile, name, files::kModeShared)) return 0;
  int status = files::ioStatus();
  if (status != os::kFileNotFound) return status;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "~%08x", static_cast<unsigned>(os::randomRange(0, 0x7FFFFFFF)));
  std::string temp = name + suffix;
  files::FileBlock t;
  if (!files::createNew(t, temp, files::kModeShared)) return files::ioStatus();
  uint8_t zero[kHeaderSize] = {};
  bool ok = files::write(t, 0, kHeaderSize, 0, zero);
  status = files::ioStatus();
  files::close(t);
  if (!ok) {
    files::eraseName(temp);
    return status != 0 ? status : static_cast<int>(files::kStatusWriteFailed);
  }
  int e = os::renameNoReplace(temp, name);
  if (e != os::kOk) {
    files::eraseName(temp);
    if (e != os::kFileExists) return e;  // somebody else's file is in place: use it
  }
  if (files::open(n.lockFile, name, files::kModeShared)) return 0;
  return files::ioStatus();
}

int openLog(TVlnRelation& r) {
  NetState& n = r.netState;
  std::string name = logName(r);
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (files::open(n.logFile, name, files::kModeShared)) return 0;
    if (files::ioStatus() != os::kFileNotFound) return files::ioStatus();
    if (files::createNew(n.logFile, name, files::kModeShared)) return 0;
    if (files::ioStatus() != os::kFileExists) return files::ioStatus();
  }
  return files::ioStatus();
}

// True when another relation of this process (the same table opened a second
// time while it is restructured) uses the slot at this offset.
bool slotInUseHere(const TVlnRelation& r, int64_t offset) {
  for (const TVlnRelation* other : proc().sessions) {
    if (other == &r || !other->netState.networked) continue;
    if (other->netState.ownSlot == offset && other->netState.lockFile.name == r.netState.lockFile.name) return true;
  }
  return false;
}

// Declares the session of a slot dead: its locks leave the header.
void declareDead(TVlnRelation& r, Header& h, Slot& s) {
  if (s.state == kWriter) markInterruptedWrite(r);
  if (s.state != 0 && h.waiting > 0) --h.waiting;
  h.state = static_cast<uint8_t>(h.state - s.state);
  s.state = 0;
  s.active = 0;
  if (h.sessions > 0) --h.sessions;
  if (s.special == kRecordIdLock) h.recordIdLock = 0;
  if (s.special == kMemoLock) h.memoLock = 0;
  s.special = 0;
  s.record = 0;  // its record lock goes with it
}

// Every registered session holds the mark of its slot (files::Mark); the
// system drops it when the process ends, however it ends.  An active slot
// whose mark nobody holds belongs to a process that is gone: it is declared
// dead at once, whether or not it held a lock, so that killed processes
// neither fill the lock file nor keep a record locked.  A slot whose mark
// cannot be queried is left to the ageing.  Runs under the mutex; writes
// the slots it clears and, when it cleared any, the header.
bool reapGone(TVlnRelation& r, Header& h, std::vector<Slot>& slots) {
  NetState& n = r.netState;
  bool any = false;
  for (size_t i = 0; i < slots.size(); ++i) {
    Slot& s = slots[i];
    if (s.active != 1 || (n.networked && slotOffset(i) == n.ownSlot)) continue;
    if (files::markHeld(n.lockFile, static_cast<int64_t>(i)) != 0) continue;
    declareDead(r, h, s);
    writeSlot(r, static_cast<int32_t>(slotOffset(i)), s);
    any = true;
  }
  if (any) writeHeader(r, h);
  return any;
}

// Raises the change counter for a change of this session.  The session
// takes the new value as seen only when it had seen the old one: a change
// of another process counted in between (a memo write needs no write lock,
// so one may come while this session holds it) must still reach the change
// handler, or its moved records and dropped caches would be missed here.
void raiseCounter(NetState& n, Header& h) {
  const bool upToDate = h.counter == n.lastSeenCounter;
  ++h.counter;
  if (upToDate) n.lastSeenCounter = h.counter;
}

// Registers a session slot.  Returns 0 or a status of open().
int registerSession(TVlnRelation& r) {
  NetState& n = r.netState;
  const Settings& st = proc().settings;
  for (int attempt = 0;; ++attempt) {
    int status = openLockFile(r);
    if (status != 0) return status;
    Header h;
    Taken t = takeHeader(r, h);
    if (t == Taken::kRetired) {
      // The last session retired this file after it was opened, or its
      // creator has not finished it: open anew.
      files::close(n.lockFile);
      if (attempt >= kRetiredRetries) return kOpenDamaged;
      randomSleep(1, 20);
      continue;
    }
    if (t == Taken::kFailed) {
      files::close(n.lockFile);
      return kStatusLocking;
    }
    auto fail = [&](int s) {
      files::dropMark(n.mark);
      releaseHeader(r);
      files::close(n.lockFile);
      return s;
    };
    std::vector<Slot> slots;
    if (!readSlots(r, slots))
      return fail(files::ioStatus() != 0 ? static_cast<int>(files::ioStatus()) : static_cast<int>(kOpenDamaged));
    for (const Slot& s : slots)
      if (s.active > 1 || (s.state != 0 && s.state != 1 && s.state != kWriter)) return fail(kOpenDamaged);
    const bool wasNetworked = n.networked;
    n.networked = false;  // no own slot yet: every slot is another session's
    reapGone(r, h, slots);
    n.networked = wasNetworked;
    if (h.sessions == 255) return fail(kOpenDamaged);
    ++h.sessions;
    n.lastSeenCounter = h.counter;
    if (!writeHeader(r, h)) return fail(files::ioStatus());
    // A slot is taken over only when nobody holds its mark (a session
    // declared dead by the ageing may still live and hold it).
    auto markFree = [&](size_t i) { return files::markHeld(n.lockFile, static_cast<int64_t>(i)) == 0; };
    size_t index = slots.size();
    for (size_t i = 0; i < slots.size(); ++i)
      if (slots[i].userId == st.userId && !slotInUseHere(r, slotOffset(i)) && markFree(i)) {
        index = i;
        break;
      }
    if (index < slots.size()) {
      // A left-over of an earlier run with this user id.
      const Slot& old = slots[index];
      if (old.state == kWriter) markInterruptedWrite(r);
      if (old.state != 0) {
        h.state = static_cast<uint8_t>(h.state - old.state);
        if (h.waiting > 0) --h.waiting;
      }
      if (old.active && h.sessions > 0) --h.sessions;
      if (h.sessions == 1) {
        h.waiting = 0;
        h.upgraders = 0;
      }
      if (old.special == kRecordIdLock) h.recordIdLock = 0;
      if (old.special == kMemoLock) h.memoLock = 0;
      if (!writeHeader(r, h)) return fail(files::ioStatus());
    } else {
      for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i].active == 0 && markFree(i)) {
          index = i;
          break;
        }
    }
    // The mark is taken before the slot shows active, so that nobody ever
    // sees this session active without it.
    if (!files::takeMark(n.mark, n.lockFile.name, static_cast<int64_t>(index))) return fail(files::ioStatus());
    n.ownSlot = static_cast<int32_t>(slotOffset(index));
    if (!writeSlot(r, n.ownSlot, newSlot(h))) return fail(files::ioStatus());
    releaseHeader(r);
    return 0;
  }
}

// ---- clean-up ------------------------------------------------------------------------------

struct Holder {
  std::string name;
  int32_t ttl = 0;
};

// Ages the sessions that hold a lock and declares those dead whose time to
// live ran out; then corrects the header from the slots.  Takes the mutex
// itself.  A journal a dead writer left behind is rolled back later, by the
// next session granted the write lock (after the mutex was released).
void cleanUp(TVlnRelation& r, Holder* holder = nullptr) {
  NetState& n = r.netState;
  if (!n.networked) return;
  Header h;
  if (takeHeader(r, h) != Taken::kOk) return;
  std::vector<Slot> slots;
  if (!readSlots(r, slots)) {
    releaseHeader(r);
    return;
  }
  reapGone(r, h, slots);
  for (size_t i = 0; i < slots.size(); ++i) {
    Slot& s = slots[i];
    if (slotOffset(i) == n.ownSlot || s.active != 1) continue;
    bool holdsLock = h.state != 0 && s.state != 0;
    // A session that died while holding a special lock would keep it for
    // ever: it is aged like a lock holder.
    bool holdsSpecial = (s.special == kRecordIdLock && h.recordIdLock) || (s.special == kMemoLock && h.memoLock);
    if (!holdsLock && !holdsSpecial) continue;
    if (holder) {
      holder->name = slotName(s);
      holder->ttl = s.ttl;
    }
    if (s.ttl > 0) {
      --s.ttl;
      writeSlot(r, static_cast<int32_t>(slotOffset(i)), s);
      continue;
    }
    // Dead: its locks leave the header.
    if (s.state == 0 && h.waiting > 0) --h.waiting;  // declareDead lowers it for lock holders
    declareDead(r, h, s);
    writeHeader(r, h);
    writeSlot(r, static_cast<int32_t>(slotOffset(i)), s);
  }
  int active = 0, lockers = 0;
  bool special1 = false, special2 = false;
  uint8_t sum = h.state == kWriter ? static_cast<uint8_t>(-h.upgraders) : 0;
  for (const Slot& s : slots) {
    if (s.active != 1) continue;
    ++active;
    sum = static_cast<uint8_t>(sum + s.state);
    if (s.state != 0) ++lockers;
    if (s.special == kRecordIdLock) special1 = true;
    if (s.special == kMemoLock) special2 = true;
  }
  Header before = h;
  h.sessions = static_cast<uint8_t>(std::min(active, 255));
  if (active < 2) {
    h.waiting = 0;
    h.upgraders = 0;
  }
  if (h.state != sum) h.state = sum;
  if (lockers == 0) h.state = 0;
  if (!special1) h.recordIdLock = 0;
  if (!special2) h.memoLock = 0;
  if (std::memcmp(&before, &h, sizeof h) != 0) writeHeader(r, h);
  releaseHeader(r);
}

std::string noticeText(const TVlnRelation& r, const Holder& holder) {
  return r.fileName + " ist momentan gesperrt.\r\nSperre durch " + holder.name + " (" + std::to_string(holder.ttl) +
         ").\r\nBitte warten...";
}

void showNotice(const std::string& text) {
  Process& p = proc();
  if (!p.notice) return;
  p.noticeShowing = true;
  try {
    p.notice(text.c_str());
  } catch (...) {
  }
  p.noticeShowing = false;
}

// ---- requests ----------------------------------------------------------------------------

enum RequestType { kReadWait = 0, kWriteWait = 1, kWriteTry = 2, kExclusiveTry = 3, kReadTry = 4 };

void reRegister(TVlnRelation& r);

bool request(TVlnRelation& r0, RequestType type) {
  TVlnRelation& r = base(r0);
  NetState& n = r.netState;
  Process& p = proc();
  p.lockError = false;
  if (n.lost) {
    p.lockError = true;
    return false;
  }
  if (!n.networked || p.noticeShowing) return true;
  bool read = type == kReadWait || type == kReadTry;
  int16_t& count = read ? n.readCount : n.writeCount;
  if (count >= kMaxNesting) fail(kInternalError, errException, "Netzfehler");
  if (count > 0 || (read && n.writeCount > 0)) {
    ++count;
    return true;
  }
  const Timing& t = p.timing;
  bool upgrade = !read && n.readCount > 0;
  bool wait = type == kReadWait || type == kWriteWait;
  bool registered = false;
  int refusals = 0;
  if (type == kExclusiveTry) cleanUp(r);
  for (;;) {
    Header h;
    Taken taken = takeHeader(r, h);
    if (taken == Taken::kRetired) {
      // The file was retired: this session had been declared dead.
      reRegister(r);
      if (n.lost || !n.networked) return !n.lost && !n.networked;
      continue;
    }
    if (taken != Taken::kOk) {
      recordError(errLocking, r.fullName());
      p.lockError = true;
      return false;
    }
    if (n.readCount == 0 && n.writeCount == 0) {
      // A lock this session still shows but no longer holds (its release
      // could not be written) would make it wait for itself.
      Slot own;
      if (ownSlot(r, own) && own.state != 0) {
        h.state = static_cast<uint8_t>(h.state - own.state);
        own.state = 0;
        writeHeader(r, h);
        writeSlot(r, n.ownSlot, own);
      }
    }
    bool grant;
    switch (type) {
      case kReadWait:
      case kReadTry: grant = h.state < 254; break;
      case kExclusiveTry: grant = h.state == 0 && h.sessions == 1; break;
      default: grant = h.state == 0 || (h.state == 1 && upgrade); break;
    }
    if (!grant) {
      if (!wait) {
        releaseHeader(r);
        return false;
      }
      if (!registered) {
        registered = true;
        if (h.waiting < 255) ++h.waiting;
        if (upgrade && h.upgraders < 255) ++h.upgraders;
        writeHeader(r, h);
      }
      releaseHeader(r);
      if (upgrade) {
        // Wait until every remaining reader waits to become the writer too.
        int rounds = 0;
        for (;;) {
          randomSleep(t.waitSleepMin, t.waitSleepMax);
          heartbeat();
          // A fellow reader that died would keep this loop going for ever.
          if (++rounds > t.refusalsBeforeCleanup) cleanUp(r);
          Taken again = takeHeader(r, h);
          if (again != Taken::kOk) {
            recordError(errLocking, r.fullName());
            p.lockError = true;
            return false;
          }
          if (h.upgraders == 0 && h.state != kWriter) {
            // A correction of the header dropped this registration.
            h.upgraders = 1;
            writeHeader(r, h);
          }
          if (h.upgraders == h.state || h.state == 0) break;
          releaseHeader(r);
        }
      } else {
        if (++refusals > t.refusalsBeforeCleanup) {
          Holder holder;
          cleanUp(r, &holder);
          showNotice(noticeText(r, holder));
          randomSleep(t.noticeSleep, t.noticeSleep);
        }
        randomSleep(t.waitSleepMin, t.waitSleepMax);
        continue;
      }
    }
    // Granted (the mutex is held).
    Slot s;
    if (!ownSlot(r, s)) {
      // Other sessions declared this one dead meanwhile: register anew.
      releaseHeader(r);
      reRegister(r);
      if (n.lost) {
        p.lockError = true;
        return false;
      }
      if (!n.networked) return true;
      registered = false;
      continue;
    }
    const Header original = h;
    if (h.state == 0) {
      h.waiting = 0;
      h.upgraders = 0;
    }
    n.stateBeforeUpgrade = h.state;
    if (read) {
      h.state = static_cast<uint8_t>(h.state + 1);
      s.state = 1;
    } else {
      h.state = kWriter;
      s.state = kWriter;
    }
    if ((registered || type == kWriteTry || type == kExclusiveTry) && h.waiting > 0) --h.waiting;
    if (registered && upgrade && h.upgraders > 0) --h.upgraders;
    Slot fresh = newSlot(h);
    fresh.special = s.special;
    fresh.state = s.state;
    fresh.record = s.record;
    if (!writeHeader(r, h) || !writeSlot(r, n.ownSlot, fresh)) {
      // Not granted after all: the header must not show a lock nobody holds.
      writeHeader(r, original);
      releaseHeader(r);
      recordError(errLocking, r.fullName());
      p.lockError = true;
      return false;
    }
    ++count;
    if (p.settings.changeNotices && !n.opening && h.counter != n.lastSeenCounter) changeHandler(r, h);
    releaseHeader(r);
    afterChange(r);
    if (n.opening || n.inRecovery || n.journalActive || n.journalDamaged || !r.writable) return true;
    // A journal that a dead writer left behind is applied before anybody
    // works on the table again, under the write lock and without the mutex.
    if (!journalPresent(r)) return true;
    if (!read) {
      rollbackLocked(r);
      return true;
    }
    if (n.writeCount > 0) return true;
    readUnlock(r);
    if (!request(r, kWriteWait)) return false;
    rollbackLocked(r);
    writeUnlock(r);
    return request(r, type);
  }
}

void release(TVlnRelation& r0, bool read) {
  TVlnRelation& r = base(r0);
  NetState& n = r.netState;
  Process& p = proc();
  if (!n.networked || p.noticeShowing) return;
  int16_t& count = read ? n.readCount : n.writeCount;
  if (count <= 0) {
    recordError(errUnknownNetwork, r.fullName());
    return;
  }
  if (count >= 2 || (read && n.writeCount > 0)) {
    --count;
    return;
  }
  // What this session changed in the indexes reaches their files before
  // the others may look (after a complete change there is nothing left).
  if (!read)
    if (auto flush = storageHooks().flushIndexes) flush(r);
  Header h;
  Taken taken = takeHeader(r, h);
  if (taken == Taken::kFailed) taken = takeHeader(r, h);
  bool active = false;
  if (taken == Taken::kOk) {
    Slot s;
    active = ownSlot(r, s);
    if (active) {
      if (h.state == 0) {
        releaseHeader(r);
        recordError(errUnknownNetwork, r.fullName());
        --count;
        return;
      }
      if (read) {
        h.state = static_cast<uint8_t>(h.state - 1);
        s.state = 0;
        if (n.indexFileReplaced) raiseCounter(n, h);
      } else {
        if (n.readCount > 0) {
          h.state = n.stateBeforeUpgrade;
          s.state = 1;
        } else {
          h.state = 0;
          s.state = 0;
        }
        raiseCounter(n, h);
      }
      n.indexFileReplaced = false;
      // A lock left in the header would keep everybody waiting until a
      // clean-up corrects it: one more attempt before giving up.
      if (!writeHeader(r, h) && !writeHeader(r, h)) recordError(errLocking, r.fullName());
      if (!writeSlot(r, n.ownSlot, s) && !writeSlot(r, n.ownSlot, s)) recordError(errLocking, r.fullName());
    }
    releaseHeader(r);
  } else if (taken == Taken::kFailed) {
    recordError(errLocking, r.fullName());
    active = true;  // nothing known: keep the session
  }
  --count;
  if (!active) {
    recordError(errTimeout, r.fullName());
    reRegister(r);
  }
}

// Leaves the lock and log files without touching them and registers anew.
void reRegister(TVlnRelation& r) {
  NetState& n = r.netState;
  int16_t reads = n.readCount, writes = n.writeCount;
  n.readCount = n.writeCount = n.recordLockCount = n.recordIdCount = n.memoCount = 0;
  n.lockFile.headerLockNesting = 0;
  files::close(n.lockFile);
  files::dropMark(n.mark);
  files::close(n.logFile);
  n.networked = false;
  int status = registerSession(r);
  if (status == 0) status = openLog(r);
  if (status != 0) {
    // Without a session this relation must not touch the table any more.
    files::close(n.lockFile);
    n.lost = true;
    recordError(errLogin, r.fullName());
    return;
  }
  n.networked = true;
  int64_t size = files::size(n.logFile);
  n.logPosition = size > 0 ? static_cast<int32_t>(size - size % 8) : 0;
  // The locks the caller still counts are taken again.
  for (int16_t i = 0; i < reads; ++i) request(r, kReadWait);
  for (int16_t i = 0; i < writes; ++i) request(r, kWriteWait);
}

}  // namespace

// ---- settings -------------------------------------------------------------------------------

Settings& settings() { return proc().settings; }
Timing& timing() { return proc().timing; }
void setLockWaitNotice(LockWaitNoticeFn fn) { proc().notice = fn; }
bool noticeShowing() { return proc().noticeShowing; }

bool directoryInList(const std::string& list, const std::string& dir, bool autoRemote) {
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ' ' || list[i] == ',' || list[i] == ';')) ++i;
    size_t j = i;
    while (j < list.size() && list[j] != ' ' && list[j] != ',' && list[j] != ';') ++j;
    if (j > i) {
      std::string entry = list.substr(i, j - i);
      if (autoRemote && entry == "AUTO") {
        if (os::isRemote(dir)) return true;
      } else if (dir.compare(0, entry.size(), entry) == 0) {
        return true;
      }
    }
    i = j;
  }
  return false;
}

// ---- open and close -------------------------------------------------------------------------

int open(TVlnRelation& r) {
  NetState& n = r.netState;
  n.networked = false;
  n.readOnlyDirectory = false;
  n.lost = false;
  n.exclusiveRequest = (r.access & arExclusive) != 0;
  if (directoryInList(st().readOnlyDirectories, r.directory, false)) {
    n.readOnlyDirectory = true;
    return kOpenOk;
  }
  if (n.exclusiveRequest && !directoryInList(st().networkDirectories, r.directory, true)) return kOpenOk;
  if (st().userId == 0) {
    recordError(errNoIpx, r.fullName());
    return kOpenLogin;
  }
  int status = registerSession(r);
  if (status == 0) status = openLog(r);
  if (status != 0) {
    if (n.lockFile.counted) {
      n.networked = true;
      close(r);
    }
    return status;
  }
  n.networked = true;
  n.opening = true;
  proc().sessions.push_back(&r);
  // The open goes on only when nobody writes; the read lock is held until
  // the header has been read (openFinished).
  if (!request(r, kReadWait)) {
    close(r);
    return kStatusLocking;
  }
  return kOpenOk;
}

bool openFinished(TVlnRelation& r, bool processJournal) {
  NetState& n = r.netState;
  if (n.networked) {
    Header h;
    if (takeHeader(r, h) == Taken::kOk) {
      h.count = r.recordCount;
      h.indexCount = static_cast<uint8_t>(std::min<size_t>(r.indexNames.size(), 255));
      writeHeader(r, h);
      // Only changes from now on concern this session.
      n.lastSeenCounter = h.counter;
      int64_t size = files::size(n.logFile);
      n.logPosition = size > 0 ? static_cast<int32_t>(size - size % 8) : 0;
      releaseHeader(r);
    }
    n.opening = false;
    readUnlock(r);
  }
  n.opening = false;
  if (!processJournal || !r.writable || !journalPresent(r)) return true;
  return journalRollback(r);
}

void close(TVlnRelation& r) {
  NetState& n = r.netState;
  Process& p = proc();
  if (n.journalActive) journalRollback(r);
  if (n.networked && !n.lost) {
    bool sendSwitch = p.settings.sendSwitch;
    p.settings.sendSwitch = false;
    cleanUp(r);
    Header h;
    Taken taken = takeHeader(r, h);
    if (taken == Taken::kOk) {
      Slot s;
      if (ownSlot(r, s)) {
        // Locks still held leave with the session.
        if (s.state != 0) {
          if (s.state == kWriter) ++h.counter;
          h.state = static_cast<uint8_t>(h.state - s.state);
        }
        if (s.special == kRecordIdLock || n.recordIdCount > 0) h.recordIdLock = 0;
        if (s.special == kMemoLock || n.memoCount > 0) h.memoLock = 0;
        if (h.sessions > 0) --h.sessions;
        Slot zero;
        writeSlot(r, n.ownSlot, zero);
      }
      writeHeader(r, h);
      std::vector<Slot> slots;
      bool anyActive = true;
      if (readSlots(r, slots))
        anyActive = std::any_of(slots.begin(), slots.end(), [](const Slot& x) { return x.active != 0; });
      if (h.sessions == 0 && !anyActive) {
        // The last session retires both files while it holds the mutex.
        files::truncate(n.lockFile, 0);
        files::eraseName(lockName(r));
        files::eraseName(logName(r));
      }
      releaseHeader(r);
    }
    p.settings.sendSwitch = sendSwitch;
  }
  n.lockFile.headerLockNesting = 0;
  files::close(n.lockFile);
  files::dropMark(n.mark);
  files::close(n.logFile);
  n.networked = false;
  n.readCount = n.writeCount = n.recordLockCount = n.recordIdCount = n.memoCount = 0;
  n.opening = false;
  forget(r);
}

void forget(TVlnRelation& r) {
  auto& sessions = proc().sessions;
  sessions.erase(std::remove(sessions.begin(), sessions.end(), &r), sessions.end());
}

// ---- locks ------------------------------------------------------------------------------------

bool readLock(TVlnRelation& r, bool wait) { return request(r, wait ? kReadWait : kReadTry); }
void readUnlock(TVlnRelation& r) { release(r, true); }
bool writeLock(TVlnRelation& r, bool wait) { return request(r, wait ? kWriteWait : kWriteTry); }
void writeUnlock(TVlnRelation& r) { release(r, false); }
bool exclusiveLock(TVlnRelation& r) { return request(r, kExclusiveTry); }

bool lockFailed() { return proc().lockError; }

int readCount(const TVlnRelation& r) { return r.netState.readCount; }
int writeCount(const TVlnRelation& r) { return r.netState.writeCount; }

bool recordLock(TVlnRelation& r0, int32_t recNo) {
  TVlnRelation& r = base(r0);
  NetState& n = r.netState;
  if (recNo == 0 || !n.networked) return true;
  if (n.lost) return false;
  Header h;
  if (takeHeader(r, h) != Taken::kOk) {
    recordError(errLocking, r.fullName());
    return false;
  }
  // Another process's deletion may have moved the record.
  r.work.currentRecord = recNo;
  if (n.readCount == 0 && n.writeCount == 0 && st().changeNotices && h.counter != n.lastSeenCounter)
    changeHandler(r, h);
  recNo = r.work.currentRecord;
  bool ok = true;
  std::vector<Slot> slots;
  Slot mine;
  if (recNo != 0) {
    if (!ownSlot(r, mine) || !readSlots(r, slots)) {
      ok = false;
    } else if (mine.record == recNo && n.recordLockCount > 0) {
      ++n.recordLockCount;
    } else if (mine.record != 0 && n.recordLockCount > 0) {
      ok = false;  // one record lock per relation and session
    } else {
      auto shownElsewhere = [&] {
        for (size_t i = 0; i < slots.size(); ++i)
          if (slotOffset(i) != n.ownSlot && slots[i].active == 1 && slots[i].record == recNo) return true;
        return false;
      };
      // A process that died while editing leaves its record lock behind.
      if (shownElsewhere() && (!reapGone(r, h, slots) || shownElsewhere())) ok = false;
      if (ok) {
        mine.record = recNo;
        ok = writeSlot(r, n.ownSlot, mine);
        if (ok) n.recordLockCount = 1;
      }
    }
  }
  releaseHeader(r);
  afterChange(r);
  return ok;
}

void recordUnlock(TVlnRelation& r0) {
  TVlnRelation& r = base(r0);
  NetState& n = r.netState;
  if (!n.networked || n.recordLockCount <= 0) return;
  if (--n.recordLockCount > 0) return;
  Header h;
  if (takeHeader(r, h) != Taken::kOk) return;
  Slot mine;
  if (ownSlot(r, mine) && mine.record != 0) {
    mine.record = 0;
    writeSlot(r, n.ownSlot, mine);
  }
  releaseHeader(r);
}

bool recordLockHeld(TVlnRelation& r0, int32_t recNo) {
  TVlnRelation& r = base(r0);
  NetState& n = r.netState;
  if (!n.networked) return true;
  if (n.lost || n.recordLockCount <= 0) return false;
  Header h;
  if (takeHeader(r, h) != Taken::kOk) return false;
  Slot mine;
  bool held = ownSlot(r, mine) && mine.record == recNo;
  releaseHeader(r);
  return held;
}

bool recordFree(TVlnRelation& r0, int32_t recNo) {
  TVlnRelation& r = base(r0);
  NetState& n = r.netState;
  if (!n.networked || recNo == 0) return true;
  Header h;
  if (takeHeader(r, h) != Taken::kOk) return false;
  std::vector<Slot> slots;
  bool free = readSlots(r, slots);
  for (int pass = 0; pass < 2 && free; ++pass) {
    bool shown = false;
    for (size_t i = 0; i < slots.size(); ++i)
      if (slotOffset(i) != n.ownSlot && slots[i].active == 1 && slots[i].record == recNo) shown = true;
    if (!shown) break;
    // The second look follows clearing the slots of processes that are gone.
    if (pass == 1 || !reapGone(r, h, slots)) free = false;
  }
  releaseHeader(r);
  return free;
}

namespace {

// Whether another session's slot holds the special lock of this kind (or
// the slots cannot be read).  Runs under the mutex.
bool specialHeldElsewhere(TVlnRelation& r, SpecialLock kind) {
  std::vector<Slot> slots;
  if (!readSlots(r, slots)) return true;
  for (size_t i = 0; i < slots.size(); ++i)
    if (slots[i].active == 1 && slots[i].special == kind && slotOffset(i) != r.netState.ownSlot) return true;
  return false;
}

}  // namespace

bool specialLock(TVlnRelation& r0, SpecialLock kind) {
  TVlnRelation& r = base(r0);
  NetState& n = r.netState;
  int16_t& count = kind == kRecordIdLock ? n.recordIdCount : n.memoCount;
  if (!n.networked) {
    ++count;
    return true;
  }
  if (n.lost) return false;
  if (count >= kMaxNesting) fail(kInternalError, errException, "Netzfehler");
  if (count == 0) {
    const Timing& t = proc().timing;
    for (;;) {
      Header h;
      if (takeHeader(r, h) != Taken::kOk) {
        recordError(errLocking, r.fullName());
        return false;
      }
      Slot mine;
      if (!ownSlot(r, mine)) {
        releaseHeader(r);
        reRegister(r);
        if (n.lost) return false;
        if (!n.networked) break;
        continue;
      }
      uint8_t& flag = kind == kRecordIdLock ? h.recordIdLock : h.memoLock;
      // A flag that no session's slot backs (a release whose header write
      // failed) is taken over as it stands.
      if (flag != 0 && mine.special != kind && specialHeldElsewhere(r, kind)) {
        cleanUp(r);
        releaseHeader(r);
        randomSleep(t.waitSleepMin, t.waitSleepMax);
        continue;
      }
      // Granted only once both the header and the slot show it.
      const bool raise = flag == 0;
      flag = 1;
      bool ok = !raise || writeHeader(r, h);
      mine.special = static_cast<uint8_t>(kind);
      mine.ttl = timeToLive(h, t.ttlFactor);
      if (ok && !writeSlot(r, n.ownSlot, mine)) {
        ok = false;
        if (raise) {
          flag = 0;
          writeHeader(r, h);
        }
      }
      releaseHeader(r);
      if (!ok) {
        recordError(errLocking, r.fullName());
        return false;
      }
      break;
    }
  }
  ++count;
  return true;
}

void specialUnlock(TVlnRelation& r0, SpecialLock kind, bool raiseChangeCounter) {
  TVlnRelation& r = base(r0);
  NetState& n = r.netState;
  int16_t& count = kind == kRecordIdLock ? n.recordIdCount : n.memoCount;
  if (count <= 0) return;
  if (--count > 0 || !n.networked) return;
  Header h;
  if (takeHeader(r, h) != Taken::kOk) {
    recordError(errLocking, r.fullName());
    return;
  }
  (kind == kRecordIdLock ? h.recordIdLock : h.memoLock) = 0;
  if (raiseChangeCounter) raiseCounter(n, h);
  writeHeader(r, h);
  Slot mine;
  if (ownSlot(r, mine)) {
    mine.special = n.recordIdCount > 0 ? kRecordIdLock : n.memoCount > 0 ? kMemoLock : 0;
    writeSlot(r, n.ownSlot, mine);
  }
  releaseHeader(r);
}

void heartbeat() {
  Process& p = proc();
  if (!p.settings.sendSwitch) return;
  uint32_t now = os::tickCount();
  if (static_cast<int64_t>(now - p.settings.lastHeartbeat) <= p.timing.heartbeatInterval) return;
  p.settings.lastHeartbeat = now;
  // Every session that holds a lock shows that it lives: a read or write
  // lock, and the record id or memo lock (held across a long memo write).
  // A table being opened is among them: its open may rebuild an index under
  // its lock.
  for (TVlnRelation* r : p.sessions) {
    const NetState& n = r->netState;
    if (!n.networked) continue;
    if (n.readCount == 0 && n.writeCount == 0 && n.memoCount == 0 && n.recordIdCount == 0) continue;
    Header h;
    if (takeHeader(*r, h) != Taken::kOk) continue;
    Slot mine;
    if (ownSlot(*r, mine)) {
      mine.ttl = timeToLive(h, p.timing.ttlFactor);
      writeSlot(*r, n.ownSlot, mine);
    }
    releaseHeader(*r);
  }
}

void stopSend() {
  Process& p = proc();
  for (TVlnRelation* r : p.sessions) {
    const NetState& n = r->netState;
    if (!n.networked || (n.readCount == 0 && n.writeCount == 0)) continue;
    Header h;
    if (takeHeader(*r, h) != Taken::kOk) continue;
    Slot mine;
    if (ownSlot(*r, mine)) {
      mine.ttl = timeToLive(h, p.timing.stopSendFactor);
      writeSlot(*r, n.ownSlot, mine);
    }
    releaseHeader(*r);
  }
  p.settings.sendSwitch = false;
}

void contSend() { proc().settings.sendSwitch = true; }

bool outsideProtocol(TVlnRelation& r) { return !base(r).netState.networked; }

bool holdsWriteLock(TVlnRelation& r) { return base(r).netState.writeCount > 0; }

bool openedExclusively(TVlnRelation& r) { return base(r).netState.exclusiveRequest; }

// ---- information ----------------------------------------------------------------------------------

int sessionCount(TVlnRelation& r0) {
  TVlnRelation& r = base(r0);
  if (!r.netState.networked) return 0;
  cleanUp(r);
  Header h;
  if (takeHeader(r, h) != Taken::kOk) return 0;
  releaseHeader(r);
  return h.sessions;
}

MonitorInfo monitor(TVlnRelation& r0) {
  TVlnRelation& r = base(r0);
  MonitorInfo info;
  NetState& n = r.netState;
  if (!n.networked) {
    info.text = n.readOnlyDirectory ? "Nur lesen" : "Exclusive";
    return info;
  }
  Header h;
  if (takeHeader(r, h) != Taken::kOk) return info;
  info.sessions = h.sessions;
  info.waiting = h.waiting;
  info.lockState = h.state;
  cleanUp(r);
  std::vector<Slot> slots;
  if (readSlots(r, slots)) {
    int32_t me = st().userId;
    for (size_t i = 0; i < slots.size(); ++i) {
      const Slot& s = slots[i];
      if (s.userId == 0) continue;
      std::string line = std::to_string(s.userId) + "\t" + slotName(s) + (s.userId == me ? "*" : "") + "\t";
      if (s.active == 1) {
        char ttl[16];
        std::snprintf(ttl, sizeof ttl, "%5d", s.ttl);
        if (s.record != 0)
          line += "Editing";
        else if (s.state == kWriter)
          line += std::string("Writing") + ttl;
        else if (s.state == 1)
          line += std::string("Reading") + ttl;
        else
          line += "Active";
      }
      info.text += line;
      if (i + 1 < slots.size()) info.text += "\r\n";
    }
  }
  releaseHeader(r);
  return info;
}

}  // namespace vln::net
