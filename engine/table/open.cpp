#include "table/tablefile.h"

#include <cstring>

#include "common/codepage.h"
#include "common/errors.h"
#include "indexes/landriver.h"
#include "indexes/maintenance.h"
#include "platform/os.h"
#include "storage/crypt.h"
#include "storage/header.h"
#include "storage/memoblob.h"
#include "storage/netware.h"
#include "table/engine.h"

namespace vln {

// ---- open -------------------------------------------------------------------------------

namespace {

// Record 1 must look like a record of this table when deciphered with the
// given key: string lengths within their columns, enumeration positions
// within 15, link ids not negative.
bool plausibleRecord(const TVlnRelation& r, const uint8_t* rec) {
  for (const ColumnDesc& c : r.columns) {
    if (c.display == 0 || c.bytes() == 0) continue;  // takes no bytes in the record
    const uint8_t* p = rec + c.offset;
    switch (c.type) {
      case ftString:
        if (p[0] > c.size) return false;
        break;
      case ftEnum:
        if (p[0] > 15) return false;
        break;
      case ftLink:
        if (getI32(p) < 0) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

// A failed network open: the status names the cause.
[[noreturn]] void networkFailure(int status, const std::string& full) {
  switch (status) {
    case 5: fail(kReadOnly, errNoWriteAccess, full);
    case 6: fail(kCouldNotOpenTable, errLocking, full);
    case 7: fail(kCouldNotOpenTable, errPermissionCreate, full);
    case 8: fail(kCouldNotOpenTable, errPermissionRead, full);
    case 3: fail(kCouldNotOpenTable, errWriteFile, full);
    default: fail(kCouldNotOpenTable, errLogin, full);
  }
}

}  // namespace

namespace {

// The name of the table; a table that is open already is refused.
void nameTable(TVlnRelation& r, const OpenRequest& rq, int slot) {
  const std::string full = os::resolveCaseInsensitive(os::fullPath(rq.fileName));
  std::string dir, base, ext;
  splitPath(full, &dir, &base, &ext);
  r.directory = dir;
  r.fileName = base + ext;
  r.handle = slot;
  r.key = rq.key;
  r.access = rq.access;
  setErrorArgument(full);
  if (!engine().restructuring && isRelationOpen(full)) fail(kAlreadyOpen, errTableAlreadyOpen, full);
  // Relation tables of relation columns.
  r.isRelTable = cp::equalsNoCase(ext, ".rel");
}

// A shared table takes part in the lock protocol (the open holds the read
// lock until the header has been read); a table in a directory of the
// read-only list is only read.
void joinProtocol(TVlnRelation& r) {
  const std::string full = r.fullName();
  r.writable = (r.access & (arAppend | arEdit | arDelete | arIndex)) != 0;
  if (os::isDirectory(full)) fail(kCouldNotOpenTable, errFileNotFound, full);
  int netStatus = net::open(r);
  if (netStatus != net::kOpenOk) networkFailure(netStatus, full);
  if (r.netState.readOnlyDirectory) {
    r.writable = false;
    r.access = static_cast<uint16_t>(r.access & ~(arAppend | arEdit | arDelete | arIndex));
  }
}

// Opens the table file: a shared table lets others do everything; a table
// used alone denies others writing while it may be written.  Returns the
// mode, which the memo and blob files are opened with as well.
uint8_t openTableFile(TVlnRelation& r) {
  const std::string full = r.fullName();
  uint8_t mode;
  if (r.netState.networked)
    mode = r.writable ? files::kModeShared : files::kModeReadShared;
  else
    mode = r.writable ? files::kModeExclusive : files::kModeReadShared;
  if (!files::open(r.file, full, mode)) {
    uint16_t st = files::ioStatus();
    if (st == os::kAccessDenied) fail(kReadOnly, errNoWriteAccess, full);
    if (st == os::kSharingViolation) fail(kCouldNotOpenTable, errSharingViolation, full);
    fail(kCouldNotOpenTable, errFileNotFound, full);
  }
  return mode;
}

// Every table of a session uses one language driver, which must load.
void useDriver(const TableSchema& r) {
  Engine& e = engine();
  if (e.commonDriver != "*" && !cp::equalsNoCase(e.commonDriver, r.driver))
    fail(kCouldNotOpenTable, errSameLanguageDriver, r.fullName());
  if (landriver::load(r.driver) < 0) fail(kCouldNotOpenTable, errLanguageDriver, r.driver);
  e.commonDriver = r.driver;
}

// The header read: the schema and the file's layout become the relation's.
void takeHeader(TVlnRelation& r, const TableHeader& h) {
  static_cast<TableSchema&>(r) = h;
  r.recordCount = h.recordCount;
  r.storedCount = h.recordCount;
  r.storedCountKnown = true;
  r.autoCounter = h.autoCounter;
  r.autoCounterOffset = h.autoCounterOffset;
  r.headerSize = h.headerSize;
  r.work.recordBuffer.assign(r.recordSize, 0);
  r.cache.reset(r.recordSize);
}

// The password and the key: record 1 must look like a record of this table
// when deciphered with the key given.
void checkPasswordAndKey(TVlnRelation& r, const TableHeader& h, const std::string& password) {
  const std::string full = r.fullName();
  if (h.password != password) fail(kInvalidPassword, errWrongKey, full);
  if (r.isRelTable || r.recordCount <= 0) return;
  std::vector<uint8_t> rec(r.recordSize);
  if (!files::read(r.file, r.headerSize, r.recordSize, r.key, rec.data())) fail(kCouldNotOpenTable, errReadFile, full);
  if (!plausibleRecord(r, rec.data())) fail(kInvalidPassword, errWrongKey, full);
}

}  // namespace

std::unique_ptr<TVlnRelation> openTable(const OpenRequest& rq, int slot) {
  auto rel = std::make_unique<TVlnRelation>();
  TVlnRelation& r = *rel;
  bool fileOpened = false;
  bool netOpened = false;
  bool indexesOpened = false;
  auto giveUp = [&] {
    if (indexesOpened) idx::closeIndexes(r);
    files::close(r.memo.memoFile);
    files::close(r.memo.blobFile);
    if (netOpened) {
      // Leaving the protocol must not hide the cause of the failure.
      uint16_t status = files::ioStatus();
      net::close(r);
      files::setIoStatus(status);
    }
    if (fileOpened) files::close(r.file);
  };
  try {
    nameTable(r, rq, slot);
    joinProtocol(r);
    netOpened = true;
    const uint8_t mode = openTableFile(r);
    fileOpened = true;
    const int64_t fileSize = files::size(r.file);
    if (fileSize < 0) fail(kCouldNotOpenTable, errReadFile, r.fullName());

    TableHeader header;
    header.directory = r.directory;
    header.fileName = r.fileName;
    header.isRelTable = r.isRelTable;
    decodeHeader(r.file, &header);
    if (!rq.anyDriver) useDriver(header);
    takeHeader(r, header);

    // Records the file does not hold completely are not counted.  The
    // correction is written back only with write access, and only once the
    // open has passed the password and key checks.
    bool countCorrected = false;
    if (r.recordCount >= 0) {
      int64_t complete = fileSize > r.headerSize ? (fileSize - r.headerSize) / r.recordSize : 0;
      if (complete < r.recordCount) {
        r.recordCount = static_cast<int32_t>(complete);
        countCorrected = true;
      }
    }
    checkPasswordAndKey(r, header, rq.password);
    // A shared table is corrected only by a session that can write alone.
    if (countCorrected && r.writable && !rq.headerOnly && net::writeLock(r, false)) {
      r.writeRecordCount();
      net::writeUnlock(r);
    }

    // The companion files.
    if (!rq.headerOnly) {
      int memoError = memo::openFiles(r, mode);
      if (memoError != 0) fail(kCouldNotOpenTable, memoError, r.fullName());
      if (idx::openIndexes(r) < 0) fail(kCouldNotOpenTable, errWriteIndex, r.fullName());
      indexesOpened = true;
    }
    // Publish the counts, leave the open's read lock and apply a journal
    // that a failed session left behind.
    if (!net::openFinished(r, !rq.headerOnly)) fail(kCouldNotOpenTable, errCannotOpenTable, r.fullName());
    return rel;
  } catch (...) {
    giveUp();
    throw;
  }
}

bool closeTable(TVlnRelation& r) {
  // An operation that never ended is undone while the files are still open.
  if (net::journalActive(r)) net::journalRollback(r);
  bool ok = idx::closeIndexes(r);
  memo::closeFiles(r);
  net::close(r);
  files::close(r.file);
  r.cache.clear();
  return ok;
}

}  // namespace vln
