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

void readExact(TVlnRelation& r, int64_t offset, size_t length, uint8_t* buffer) {
  if (length == 0) return;
  if (!files::read(r.file, offset, static_cast<uint32_t>(length), 0, buffer))
    fail(kCouldNotOpenTable, errReadFile, r.fullName());
}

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
    // 1. Full path; refuse a table that is open already.
    std::string full = os::resolveCaseInsensitive(os::fullPath(rq.fileName));
    std::string dir, base, ext;
    splitPath(full, &dir, &base, &ext);
    r.directory = dir;
    r.fileName = base + ext;
    r.handle = slot;
    r.key = rq.key;
    r.access = rq.access;
    setErrorArgument(full);
    if (!engine().restructuring && isRelationOpen(full)) fail(kAlreadyOpen, errTableAlreadyOpen, full);
    // 2. Relation tables of relation columns.
    r.isRelTable = cp::equalsNoCase(ext, ".rel");

    // 3. Network handling: a shared table takes part in the lock protocol
    // (the open holds the read lock until the header has been read); a
    // table in a directory of the read-only list is only read.
    r.writable = (rq.access & (arAppend | arEdit | arDelete | arIndex)) != 0;
    if (os::isDirectory(full)) fail(kCouldNotOpenTable, errFileNotFound, full);
    int netStatus = net::open(r);
    if (netStatus != net::kOpenOk) networkFailure(netStatus, full);
    netOpened = true;
    if (r.netState.readOnlyDirectory) {
      r.writable = false;
      r.access = static_cast<uint16_t>(r.access & ~(arAppend | arEdit | arDelete | arIndex));
    }

    // 4. Open the table file: a shared table lets others do everything; a
    // table used alone denies others writing while it may be written.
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
    fileOpened = true;
    int64_t fileSize = files::size(r.file);
    if (fileSize < 0) fail(kCouldNotOpenTable, errReadFile, full);

    // 5. The fixed part.
    uint8_t fixed[18] = {0};
    readExact(r, 0, 4, fixed);
    if (getU32(fixed) == kSignature) {
      readExact(r, 4, 2, fixed + 4);
      int level = getU16(fixed + 4);
      if (level != 2 && level != 3) fail(kCouldNotOpenTable, errInvalidStructure2, full);
      r.level = level;
      readExact(r, 6, static_cast<size_t>(fixedPartSize(level) - 6), fixed + 6);
    } else {
      r.level = 1;
      readExact(r, 4, 4, fixed + 4);
    }
    int off = r.level == 1 ? 0 : r.level == 2 ? 6 : 10;
    if (r.level == 3) {
      if (fixed[6] > 3) fail(kCouldNotOpenTable, errHeaderCorrupt, full);
      r.driver = getPascal(fixed + 6, 4);
    }
    if (!rq.anyDriver) {
      Engine& e = engine();
      if (e.commonDriver != "*" && !cp::equalsNoCase(e.commonDriver, r.driver))
        fail(kCouldNotOpenTable, errSameLanguageDriver, full);
      if (landriver::load(r.driver) < 0) fail(kCouldNotOpenTable, errLanguageDriver, r.driver);
      e.commonDriver = r.driver;
    }
    r.recordCount = getI32(fixed + off);
    r.storedCount = r.recordCount;
    r.storedCountKnown = true;
    r.recordSize = getU16(fixed + off + 4);
    int columnCount = getU16(fixed + off + 6) & 0x7FFF;

    // 6. Plausible structure.
    if (columnCount < 1 || columnCount > 1000 || r.recordSize < 1 || r.recordSize > 10000)
      fail(kCouldNotOpenTable, errInvalidStructure2, full);

    // 7. Index directory.
    std::vector<uint8_t> dirBytes(static_cast<size_t>(indexDirSize(r.level)));
    readExact(r, indexDirOffset(r.level), dirBytes.size(), dirBytes.data());
    int indexCount = getU16(dirBytes.data()) & 0x0F;
    std::vector<uint8_t> cin;
    if (r.level == 1 && indexCount > 5) {
      files::FileBlock cf;
      cin.assign(kCinSize, 0);
      std::string cinName = os::resolveCaseInsensitive(r.companion(".cin"));
      if (files::open(cf, cinName, files::kModeReadShared)) {
        int64_t got = files::readSome(cf, 0, kCinSize, cin.data());
        if (got < 0) cin.assign(kCinSize, 0);
        files::close(cf);
      }
    }
    for (int i = 0; i < indexCount; ++i) {
      std::string name;
      if (r.level == 1) {
        if (i < 5)
          name = cp::oemToAnsi(getPascal(dirBytes.data() + 2 + i * kShortEntry, kShortEntry));
        else if (!cin.empty())
          name = cp::oemToAnsi(getPascal(cin.data() + (i - 5) * kShortEntry, kShortEntry));
      } else {
        name = getPascal(dirBytes.data() + 2 + i * kLongEntry, kLongEntry);
      }
      r.indexNames.push_back(name);
    }

    // 8. Descriptors and structure sections.
    int64_t pos = indexDirOffset(r.level) + indexDirSize(r.level);
    int dsize = descriptorSize(r.level);
    std::vector<uint8_t> descBytes(static_cast<size_t>(columnCount) * static_cast<size_t>(dsize));
    readExact(r, pos, descBytes.size(), descBytes.data());
    pos += static_cast<int64_t>(descBytes.size());
    int offset = 0;
    for (int i = 0; i < columnCount; ++i) {
      ColumnDesc c = decodeDescriptor(r.level, descBytes.data() + static_cast<size_t>(i) * static_cast<size_t>(dsize));
      if (!isValidFieldType(c.type)) fail(kCouldNotOpenTable, errInvalidStructure2, full);
      // A Blob column wider than a block number is an old picture column
      // that stored a file name.
      if (c.type == ftBlob && c.size > 10) c.type = ftString;
      c.offset = offset;
      int bytes = c.display != 0 ? c.size + 1 : 0;
      if (c.type == ftRelation && c.display == 0) bytes = 0;
      // A record id column always has its bytes in the record.
      if (c.type == ftAutoInc && bytes == 0) fail(kCouldNotOpenTable, errInvalidStructure2, full);
      if (bytes > 0) {
        int need = c.type == ftString ? 1 : valueSize(c.type, r.level);
        if (c.nullable() && mayBeNullable(c.type)) ++need;
        if (bytes < need) fail(kCouldNotOpenTable, errInvalidStructure2, full);
      }
      offset += bytes;
      if (offset > r.recordSize) fail(kCouldNotOpenTable, errInvalidStructure2, full);
      r.columns.push_back(c);
    }
    if (offset != r.recordSize) fail(kCouldNotOpenTable, errInvalidStructure2, full);

    uint8_t pw[kPasswordSize];
    readExact(r, pos, kPasswordSize, pw);
    pos += kPasswordSize;
    std::string storedPassword = crypt::scramble(getPascal(pw, kPasswordSize));

    r.enumValues.assign(r.columns.size(), {});
    r.expressions.assign(r.columns.size(), std::string());
    r.ranges.assign(r.columns.size(), Range{});
    for (size_t i = 0; i < r.columns.size(); ++i) {
      const ColumnDesc& c = r.columns[i];
      if (c.type != ftEnum) continue;
      int n = c.enumCount();
      std::vector<uint8_t> b(static_cast<size_t>(n) * kEnumEntry);
      readExact(r, pos, b.size(), b.data());
      pos += static_cast<int64_t>(b.size());
      for (int k = 0; k < n; ++k)
        r.enumValues[i].push_back(fromFile(r.level, getPascal(b.data() + static_cast<size_t>(k) * kEnumEntry, kEnumEntry)));
    }
    for (size_t i = 0; i < r.columns.size(); ++i) {
      if (!(r.columns[i].flags & ffExpression)) continue;
      uint8_t b[kExpressionSize];
      readExact(r, pos, kExpressionSize, b);
      pos += kExpressionSize;
      r.expressions[i] = fromFile(r.level, getPascal(b, kExpressionSize));
    }
    for (size_t i = 0; i < r.columns.size(); ++i) {
      if (!(r.columns[i].flags & ffRange)) continue;
      uint8_t b[16];
      readExact(r, pos, static_cast<size_t>(rangeEntrySize(r.level)), b);
      pos += rangeEntrySize(r.level);
      if (r.level == 1) {
        r.ranges[i].minimum = real48ToDouble(b);
        r.ranges[i].maximum = real48ToDouble(b + 6);
      } else {
        r.ranges[i].minimum = getDouble(b);
        r.ranges[i].maximum = getDouble(b + 8);
      }
    }
    // 9. Flags from the columns.
    for (size_t i = 0; i < r.columns.size(); ++i) {
      const ColumnDesc& c = r.columns[i];
      if (c.type == ftMemo && !c.label.empty()) r.hasMemo = true;
      if (c.type == ftBlob) r.hasBlob = true;
      if (c.type == ftAutoInc && !r.hasAutoInc) {
        r.hasAutoInc = true;
        r.autoIncColumn = static_cast<int>(i) + 1;
      }
      if (!c.label.empty() && (c.display != 0 || c.type == ftRelation))
        r.dataColumns.push_back(static_cast<int>(i));
    }
    if (r.hasAutoInc) {
      uint8_t b[kRecordIdText + 4];
      readExact(r, pos, sizeof b, b);
      r.recordIdDefinition = fromFile(r.level, getPascal(b, kRecordIdText));
      r.autoCounter = getI32(b + kRecordIdText);
      r.autoCounterOffset = pos + kRecordIdText;
      pos += sizeof b;
    }
    r.headerSize = pos;
    r.work.recordBuffer.assign(r.recordSize, 0);
    r.cache.reset(r.recordSize);

    // 10. Record count against the file size.  The correction is written
    // back only with write access, and only once the open has passed the
    // password and key checks.
    bool countCorrected = false;
    if (r.recordCount >= 0) {
      int64_t complete = fileSize > r.headerSize ? (fileSize - r.headerSize) / r.recordSize : 0;
      if (complete < r.recordCount) {
        r.recordCount = static_cast<int32_t>(complete);
        countCorrected = true;
      }
    }

    // 11. Password.
    if (storedPassword != rq.password) fail(kInvalidPassword, errWrongKey, full);

    // 12. Key check on record 1.
    if (!r.isRelTable && r.recordCount > 0) {
      std::vector<uint8_t> rec(r.recordSize);
      if (!files::read(r.file, r.headerSize, r.recordSize, r.key, rec.data()))
        fail(kCouldNotOpenTable, errReadFile, full);
      if (!plausibleRecord(r, rec.data())) fail(kInvalidPassword, errWrongKey, full);
    }
    // A shared table is corrected only by a session that can write alone.
    if (countCorrected && r.writable && !rq.headerOnly && net::writeLock(r, false)) {
      r.writeRecordCount();
      net::writeUnlock(r);
    }

    // 13. Companion files.
    if (!rq.headerOnly) {
      int memoError = memo::openFiles(r, mode);
      if (memoError != 0) fail(kCouldNotOpenTable, memoError, full);
      if (idx::openIndexes(r) < 0) fail(kCouldNotOpenTable, errWriteIndex, full);
      indexesOpened = true;
    }
    // Publish the counts, leave the open's read lock and apply a journal
    // that a failed session left behind.
    if (!net::openFinished(r, !rq.headerOnly)) fail(kCouldNotOpenTable, errCannotOpenTable, full);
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
