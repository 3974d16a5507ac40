#include "exchange/transfer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "exchange/condition.h"
#include "exchange/dbase.h"
#include "exchange/exttable.h"
#include "exchange/filestream.h"
#include "exchange/values.h"
#include "exchange/vlntable.h"
#include "indexes/maintenance.h"
#include "indexes/recordids.h"
#include "table/engine.h"
#include "platform/os.h"
#include "storage/crypt.h"
#include "table/cursor.h"
#include "table/tablefile.h"
#include "storage/fieldvalue.h"
#include "storage/memoblob.h"
#include "storage/netware.h"
#include "vlneng51.h"

namespace vln::xchg {

namespace {

// ---- progress ----------------------------------------------------------------------------------

// Reports (done, total) at the start, whenever `done` passed the next step,
// and at the end; totals beyond 32 bits are scaled down.  A result of 1
// from the callback cancels.
class Progress {
 public:
  Progress(ProgressFn fn, int64_t total, int64_t step) : fn_(fn), total_(std::max<int64_t>(total, 0)) {
    step_ = std::max<int64_t>(step, 1);
    while ((total_ >> shift_) > 0x7FFFFFFF) ++shift_;
    next_ = step_;
  }
  bool start() { return report(0); }
  // False when cancelled.
  bool at(int64_t done) {
    if (!fn_ || done < next_) return true;
    next_ = done + step_;
    return report(done);
  }
  // The last report, unless the steps made it already.
  bool end() { return last_ == total_ || report(total_); }
  bool report(int64_t done) {
    if (!fn_) return true;
    last_ = done;
    return fn_(static_cast<int32_t>(done >> shift_), static_cast<int32_t>(total_ >> shift_)) != 1;
  }
  bool call(int32_t done, int32_t total) { return !fn_ || fn_(done, total) != 1; }

 private:
  ProgressFn fn_;
  int64_t total_;
  int64_t step_;
  int64_t next_;
  int64_t last_ = -1;
  int shift_ = 0;
};

// ---- messages --------------------------------------------------------------------------------------

// Appends a sentence to the last error's message.
void addSentence(const std::string& text) {
  const std::string& m = lastErrorMessage();
  extendLastError(m.empty() || m.back() == '.' ? (m.empty() ? text : " " + text) : ". " + text);
}

void exportedCount(int32_t n) { addSentence("Erfolgreich exportiert: " + std::to_string(n)); }

// ---- the walk of a cursor --------------------------------------------------------------------------

// Keeps a cursor where it stood while a transfer walks its records.
class SavedPosition {
 public:
  explicit SavedPosition(TCursor& c)
      : c_(c),
        record_(c.currentRecord),
        buffer_(c.editBuffer),
        key_(c.searchKey),
        reposition_(c.repositionFlag),
        keyGone_(c.indexKeyGone) {}
  ~SavedPosition() {
    c_.currentRecord = record_;
    c_.editBuffer = buffer_;
    c_.searchKey = key_;
    c_.repositionFlag = reposition_;
    c_.indexKeyGone = keyGone_;
  }
  SavedPosition(const SavedPosition&) = delete;
  SavedPosition& operator=(const SavedPosition&) = delete;

 private:
  TCursor& c_;
  int32_t record_;
  std::vector<uint8_t> buffer_;
  std::array<uint8_t, kSearchKeySize> key_;
  bool reposition_, keyGone_;
};

// Makes a relation the primary relation while a transfer runs.
class PrimaryRelation {
 public:
  explicit PrimaryRelation(int h) : saved_(engine().primaryRelation) { engine().primaryRelation = h; }
  ~PrimaryRelation() {
    Engine& e = engine();
    if (saved_ == 0 || e.relations[static_cast<size_t>(saved_)]) e.primaryRelation = saved_;
  }
  PrimaryRelation(const PrimaryRelation&) = delete;
  PrimaryRelation& operator=(const PrimaryRelation&) = delete;

 private:
  int saved_;
};

// Navigation results that stand on a record (0: linked tables found no match).
bool onRecord(int16_t rc) { return rc == 1 || rc == 0; }

struct Cancelled {};

// ---- the protected operation of a writing transfer ---------------------------------------------

// Holds the target's write lock (exclusively when asked) and protection
// journal from begin() until commit(); without commit() everything the
// transfer changed is rolled back.
class Protection {
 public:
  explicit Protection(TVlnRelation& r) : r_(r) {}
  ~Protection() { rollback(); }
  Protection(const Protection&) = delete;
  Protection& operator=(const Protection&) = delete;

  // False with the cause recorded.
  bool begin(bool exclusive) {
    if (exclusive) {
      if (!net::exclusiveLock(r_)) {
        recordError(errTableInUse, r_.fullName());
        return false;
      }
      exclusive_ = true;
    }
    if (!net::journalStart(r_)) {
      if (lastErrorCode() == 0) recordError(errTableInUse, r_.fullName());
      release();
      return false;
    }
    active_ = true;
    return true;
  }
  void commit() {
    if (!active_) return;
    active_ = false;
    net::journalEnd(r_);
    release();
  }
  void rollback() {
    if (!active_) return;
    active_ = false;
    // The roll-back records its own failures; the transfer's cause stays
    // the one the caller reports.
    const SavedError cause = saveLastError();
    net::journalRollback(r_);
    // Without the index right the roll-back leaves the indexes to us.
    if (!(r_.access & arIndex)) idx::refreshIndex(r_, std::string(), nullptr);
    release();
    restoreLastError(cause);
  }

 private:
  void release() {
    if (exclusive_) net::writeUnlock(r_);
    exclusive_ = false;
  }

  TVlnRelation& r_;
  bool active_ = false;
  bool exclusive_ = false;
};

// Empties the table inside the protected operation: the records go to the
// journal first and their memo and blob chains are kept until it ends, so a
// roll-back brings everything back.  The record id counter keeps counting
// (ids given before must not come again after a roll-back).
bool emptyProtected(TBrowser& b) {
  TVlnRelation& r = b.rel();
  const int32_t count = r.recordCount;
  std::vector<uint8_t> record(r.recordSize);
  for (int32_t n = 1; n <= count; ++n) {
    if (!net::journalRecord(r, n)) return false;
    if (!r.readRecord(n, record.data())) {
      recordError(errReadFile, r.fullName());
      return false;
    }
    memo::freeValues(r, record.data());
  }
  r.recordCount = 0;
  if (!r.writeRecordCount()) {
    recordError(errWriteFile, r.fullName());
    return false;
  }
  files::truncate(r.file, r.headerSize);
  r.cache.clear();
  if (idx::emptyAll(r) < 0) return false;
  net::publishCounts(r);
  for (auto& c : engine().cursors)
    if (c && c->relationHandle() == b.relationHandle()) c->dropAll();
  b.dropAll();
  return true;
}

// Appends records at the end of a table within its protected operation
// (which holds the write lock throughout and rolls everything back on
// failure), writing them to the file in batches: each record is checked
// against the unique indexes and its keys inserted at once, the records go
// to the file some hundred kilobytes at a time, and the record count and the
// indexes follow each batch.  Nobody else reads the table meanwhile: the
// write lock keeps other processes out, and this process reads nothing of
// the table before flush().
class BatchedAppender {
 public:
  explicit BatchedAppender(TVlnRelation& r) : r_(r) {}
  // Ids taken and not used go back.
  ~BatchedAppender() { recid::release(r_, nextId_, endId_); }
  BatchedAppender(const BatchedAppender&) = delete;
  BatchedAppender& operator=(const BatchedAppender&) = delete;

  // Gives a new record its id (taken a range at a time); false (error
  // recorded) on failure.
  bool start(uint8_t* record, int32_t* id) {
    *id = 0;
    if (!r_.hasAutoInc) return true;
    if (nextId_ >= endId_) {
      int32_t first = 0;
      if (!recid::reserve(r_, kIdRange, &first)) {
        recordError(errWriteFile, r_.fullName());
        return false;
      }
      nextId_ = first;
      endId_ = first + kIdRange;
    }
    *id = nextId_++;
    recid::setId(r_, record, *id);
    return true;
  }
  // A started record that is not appended: its id goes back, its chains are freed.
  void drop(uint8_t* record, int32_t id) {
    if (id != 0 && id == nextId_ - 1) --nextId_;
    memo::discard(r_, record, nullptr);
  }
  // Appends a started record.  0, or kNotUnique / kCouldNotWrite with the
  // cause recorded (the record is then not part of the table).
  int16_t add(const uint8_t* record) {
    const int unique = idx::checkUnique(r_, record, 0, nullptr);
    if (unique < 0) return static_cast<int16_t>(unique);
    const int32_t n = r_.recordCount + 1;
    const int keys = idx::insertKeys(r_, n, record);
    if (keys < 0) return static_cast<int16_t>(keys == kNotUnique ? kNotUnique : kCouldNotWrite);
    if (pending_.empty()) first_ = n;
    const size_t at = pending_.size();
    pending_.insert(pending_.end(), record, record + r_.recordSize);
    if (r_.key != 0) crypt::encipher(pending_.data() + at, r_.recordSize, r_.key);
    r_.cache.invalidate(n);
    r_.recordCount = n;
    last_ = n;
    // The record's memo and blob chains are its own now (a roll-back keeps
    // them out of the free lists' way: they are left behind, never reused).
    memo::afterWrite(r_, nullptr, record);
    if (pending_.size() >= kBatchBytes) return flush();
    return 0;
  }
  // Writes the records added so far, the record count and the indexes.
  int16_t flush() {
    if (!pending_.empty()) {
      if (!files::write(r_.file, r_.recordOffset(first_), static_cast<uint32_t>(pending_.size()), 0,
                        pending_.data())) {
        recordError(errWriteFile, r_.fullName());
        return kCouldNotWrite;
      }
      pending_.clear();
    }
    if (!r_.writeRecordCount()) {
      recordError(errWriteFile, r_.fullName());
      return kCouldNotWrite;
    }
    if (idx::flush(r_) < 0) return kCouldNotWrite;
    net::publishCounts(r_);
    return 0;
  }
  int32_t last() const { return last_; }

 private:
  static constexpr size_t kBatchBytes = 256 * 1024;
  static constexpr int32_t kIdRange = 1024;
  TVlnRelation& r_;
  int32_t nextId_ = 0, endId_ = 0;
  std::vector<uint8_t> pending_;
  int32_t first_ = 0;
  int32_t last_ = 0;
};

// Rights a mode needs on the target table.
uint16_t rightsFor(ImportMode mode) {
  switch (mode) {
    case tbmAppend: return arAppend;
    case tbmUpdate: return arEdit;
    case tbmAppendUpdate: return arAppend | arEdit;
    case tbmCopy: return arAppend | arDelete;
    case tbmDelete: return arDelete;
  }
  return 0;
}

// Copies the mapped columns (and their memo and blob references) of a
// filled row into the record being written.
void transplant(TVlnRelation& r, const std::vector<int>& mapped, const uint8_t* row, uint8_t* record) {
  for (int d : mapped) {
    const ColumnDesc& c = r.columns[static_cast<size_t>(d)];
    std::memcpy(record + c.offset, row + c.offset, static_cast<size_t>(c.bytes()));
  }
}

// After appends: the handle stands on the last record appended, and the
// other handles learn of the change.
void finishAppends(TBrowser& b, int32_t last) {
  if (last > 0) {
    net::ReadGuard lock(b.rel());
    b.readCurrent(last);
    b.backupBuffer = b.editBuffer;
    if (b.accessOrder == aoRecordList) b.recordList.push_back(last);
  }
  notifyChange(b.relationHandle(), &b);
}

}  // namespace

// ---- export ------------------------------------------------------------------------------------------

int32_t exportTable(TCursor& source, TExternalTable& target, const std::string& conditionText, ProgressFn progress) {
  TVlnRelation& r = source.rel();
  PrimaryRelation primary(source.relationHandle());
  RecordCondition condition;
  if (!condition.compile(r, conditionText)) return kExportFailed;
  int32_t written = 0;
  SavedPosition saved(source);
  try {
    target.SetWriting(true);
    target.DefineColumns(r);
    target.Open();
    TExtVlnTable* engineTable = target.AsVlnTable();
    const int columns = r.dataColumnCount();
    const int64_t total = source.recordCount();
    Progress p(progress, total, total / 100);
    if (!p.start()) throw Cancelled{};
    int64_t visited = 0;
    int16_t rc = source.first();
    net::ReadGuard lock(r);
    for (; onRecord(rc); rc = source.moveBy(1)) {
      const uint8_t* record = source.editBuffer.data();
      if (condition.matches(r, record)) {
        if (engineTable) {
          engineTable->PostRecord(r, record);
        } else {
          target.Append();
          for (int n = 1; n <= columns; ++n)
            target.SetValue(n - 1, exportText(r, r.descriptorIndexOfDataColumn(n), record));
          target.Post();
        }
        ++written;
      }
      if (!p.at(++visited)) throw Cancelled{};
    }
    if (rc != kNoRecord) {
      recordError(errReadFile, r.fullName());
      target.Close();
      exportedCount(written);
      return kExportFailed;
    }
    if (!p.end()) throw Cancelled{};
    target.Close();
    return written;
  } catch (const Cancelled&) {
    try {
      target.Close();
    } catch (...) {
    }
    recordError(errCanceled, "");
    exportedCount(written);
    return kExportFailed;
  } catch (const EEngineMessage& e) {
    try {
      target.Close();
    } catch (...) {
    }
    recordError(e.errorNo(), e.argument());
    exportedCount(written);
    return kExportFailed;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    // A failure of the external table (or of its file).
    try {
      target.Close();
    } catch (...) {
    }
    recordError(errWriteFile, target.FileName());
    extendLastError(std::string(": ") + e.what());
    exportedCount(written);
    return kExportFailed;
  }
}

// ---- import ------------------------------------------------------------------------------------------

int32_t importTable(TBrowser& b, TExternalTable& source, ImportMode mode, const int16_t* fieldMap,
                    const std::string& conditionText, bool exclusive, ProgressFn progress,
                    int32_t* conversionErrors) {
  int32_t errorsSeen = 0;
  if (conversionErrors) *conversionErrors = 0;
  TVlnRelation& r = b.rel();
  // An unknown mode, or a handle whose record is being edited (the import
  // would overwrite it), cannot import.
  if (mode > tbmDelete || b.editing() || b.appending()) {
    recordError(errIllegalOperation, r.fullName());
    return kImportFailed;
  }
  const uint16_t needed = rightsFor(mode);
  if (!r.writable || (r.access & needed) != needed) {
    recordError(errIllegalOperation, r.fullName());
    return kReadOnly;
  }
  PrimaryRelation primary(b.relationHandle());
  RecordCondition condition;
  if (!condition.compile(r, conditionText)) return kImportFailed;

  source.SetWriting(false);
  try {
    source.Open();
  } catch (const EEngineMessage& e) {
    recordError(e.errorNo(), e.argument());
    return kImportFailed;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    recordError(errExternalTable, e.what());
    return kImportFailed;
  }
  struct CloseSource {
    TExternalTable& t;
    ~CloseSource() {
      try {
        t.Close();
      } catch (...) {
      }
    }
  } closeSource{source};

  Progress p(progress, source.FileSize(), source.FileSize() / 100);
  if (!p.start()) {
    recordError(errCanceled, "");
    return kImportFailed;
  }

  const std::vector<int> map = columnMap(fieldMap, r.dataColumnCount());
  // Descriptors of the target columns the rows fill (record id and relation
  // columns are never filled), with the source column of each.
  std::vector<int> mapped, sourceColumn;
  for (int n = 1; n <= r.dataColumnCount(); ++n) {
    const int s = map[static_cast<size_t>(n - 1)];
    const ColumnDesc& c = *r.dataColumn(n);
    if (s < 1 || c.bytes() == 0 || c.type == ftAutoInc || c.type == ftRelation) continue;
    mapped.push_back(r.descriptorIndexOfDataColumn(n));
    sourceColumn.push_back(s);
  }
  TExtVlnTable* engineSource = source.AsVlnTable();
  if (engineSource && engineSource->Relation() == &r) {  // its own rows would come back as new ones
    recordError(errIllegalOperation, r.fullName());
    return kImportFailed;
  }
  std::unique_ptr<RecordCopier> copier;
  if (engineSource) copier = std::make_unique<RecordCopier>(*engineSource->Relation(), r, map, true);

  Protection protection(r);
  if (!protection.begin(exclusive)) return kImportFailed;
  if (mode == tbmCopy && !emptyProtected(b)) return kImportFailed;  // rolled back

  const bool keyed = mode == tbmUpdate || mode == tbmAppendUpdate || mode == tbmDelete;
  const int slot = keyed && b.accessOrder == aoIndex ? b.indexSlot : 0;
  std::vector<uint8_t> row(r.recordSize);
  int32_t done = 0;
  std::string processing;  // the value being processed, for the message
  bool rowHolds = false;   // row holds chains of its own that nothing took over
  auto dropRow = [&]() {
    if (rowHolds) memo::discard(r, row.data(), nullptr);
    rowHolds = false;
  };
  BatchedAppender appender(r);
  auto failure = [&]() -> int32_t {
    if (b.editing()) b.editCancel();
    dropRow();
    const bool cancelled = lastErrorCode() == -errCanceled;
    protection.rollback();
    // Rolled back: the table keeps nothing of this import.
    if (!cancelled) addSentence("Erfolgreich importiert: 0, Feld: " + processing);
    return kImportFailed;
  };

  try {
    for (; !source.Eof(); source.Next()) {
      // The row as a new record would hold it.
      std::fill(row.begin(), row.end(), 0);
      rowHolds = true;
      if (copier) {
        processing.clear();
        errorsSeen += copier->copy(engineSource->Record(), row.data());
      } else {
        for (size_t k = 0; k < mapped.size(); ++k) {
          processing = source.GetValue(sourceColumn[k] - 1);
          if (!importText(r, mapped[k], row.data(), processing)) ++errorsSeen;
        }
      }
      if (condition.matches(r, row.data())) {
        int32_t match = 0;
        if (slot > 0) {
          uint8_t key[idx::kKeySize];
          idx::buildKey(r, slot, 0, row.data(), key);
          bool exact = false;
          int32_t n = idx::seekParts(r, slot, key, idx::kMaxParts, false, &exact);
          if (n < 0) return failure();
          if (n > 0 && exact) match = n;
        }
        int16_t rc = 0;
        bool acted = true;
        // Changes of existing records read them: appended ones go to the file first.
        if (match > 0 && (rc = appender.flush()) < 0) return failure();
        if (match > 0 && (mode == tbmUpdate || mode == tbmAppendUpdate)) {
          if (!b.readCurrent(match)) return failure();
          rc = b.edit();
          if (rc == 0) {
            transplant(r, mapped, row.data(), b.editBuffer.data());
            rowHolds = false;
            b.recalculate(false);
            rc = b.editConfirm();
          }
        } else if (match > 0 && mode == tbmDelete) {
          if (!b.readCurrent(match)) return failure();
          rc = b.deleteRecord();
        } else if (mode == tbmAppend || mode == tbmCopy || mode == tbmAppendUpdate) {
          // The record is made in the handle's buffer, where calculated
          // columns are computed.
          std::fill(b.editBuffer.begin(), b.editBuffer.end(), 0);
          int32_t id = 0;
          if (!appender.start(b.editBuffer.data(), &id)) return failure();
          transplant(r, mapped, row.data(), b.editBuffer.data());
          rowHolds = false;
          b.recalculate(true);
          rc = appender.add(b.editBuffer.data());
          if (rc < 0) {
            appender.drop(b.editBuffer.data(), id);
            std::fill(b.editBuffer.begin(), b.editBuffer.end(), 0);
          }
        } else {
          acted = false;  // no record with this key
        }
        if (rc < 0) {
          if (lastErrorCode() == 0) recordError(errWriteFile, r.fullName());
          return failure();
        }
        if (acted) ++done;
      }
      dropRow();
      if (!p.at(source.FilePos())) {
        recordError(errCanceled, "");
        return failure();
      }
    }
  } catch (const ValueWriteFailure&) {
    return failure();
  } catch (const std::bad_alloc&) {
    recordError(errNotEnoughMemory, "");
    return failure();
  } catch (const std::exception& e) {
    recordError(errExternalTable, e.what());
    return failure();
  }
  if (appender.flush() < 0) return failure();
  protection.commit();
  finishAppends(b, appender.last());
  if (conversionErrors) *conversionErrors = errorsSeen;
  p.call(100, 100);
  return done;
}

// ---- batch move --------------------------------------------------------------------------------------

int32_t batchMove(TBrowser& target, TCursor& source, const int16_t* fieldMap, bool exclusive, ProgressFn progress) {
  TVlnRelation& r = target.rel();
  TVlnRelation& from = source.rel();
  if (!r.writable || !(r.access & arAppend)) {
    recordError(errIllegalOperation, r.fullName());
    return kReadOnly;
  }
  if (target.editing() || target.appending()) {
    recordError(errIllegalOperation, r.fullName());
    return kCouldNotWrite;
  }
  PrimaryRelation primary(target.relationHandle());
  RecordCopier copier(from, r, columnMap(fieldMap, r.dataColumnCount()), false);
  SavedPosition saved(source);
  Protection protection(r);
  if (!protection.begin(exclusive)) return kCouldNotWrite;
  int32_t moved = 0;
  BatchedAppender appender(r);
  auto failure = [&]() -> int32_t {
    protection.rollback();
    return kCouldNotWrite;
  };
  try {
    const int64_t total = source.recordCount();
    Progress p(progress, total, total / 100);
    if (!p.start()) throw Cancelled{};
    // Moving a table into itself copies the records it held at the start.
    std::vector<int32_t> order;
    const bool itself = &from == &r;
    int16_t rc = source.first();
    if (itself) {
      for (; onRecord(rc); rc = source.moveBy(1)) order.push_back(source.currentRecord);
      if (rc != kNoRecord) return failure();
    }
    std::vector<uint8_t> record(from.recordSize);
    size_t next = 0;
    for (;;) {
      if (itself) {
        if (next == order.size()) break;
        // Reading the table reads ahead: what was appended must be in the file.
        if (appender.flush() < 0) return failure();
        if (!from.readRecord(order[next++], record.data())) {
          recordError(errReadFile, from.fullName());
          return failure();
        }
      } else {
        if (!onRecord(rc)) break;
        record = source.editBuffer;
      }
      std::fill(target.editBuffer.begin(), target.editBuffer.end(), 0);
      int32_t id = 0;
      if (!appender.start(target.editBuffer.data(), &id)) return failure();
      try {
        copier.copy(record.data(), target.editBuffer.data());
      } catch (const ValueWriteFailure&) {
        appender.drop(target.editBuffer.data(), id);
        throw;
      }
      target.recalculate(true);
      if (appender.add(target.editBuffer.data()) < 0) {
        appender.drop(target.editBuffer.data(), id);
        return failure();
      }
      ++moved;
      if (!p.at(moved)) throw Cancelled{};
      if (!itself) rc = source.moveBy(1);
    }
    if (!itself && rc != kNoRecord) {
      recordError(errReadFile, from.fullName());
      return failure();
    }
    if (!p.end()) throw Cancelled{};
    if (appender.flush() < 0) return failure();
  } catch (const Cancelled&) {
    recordError(errCanceled, "");
    return failure();
  } catch (const ValueWriteFailure&) {
    return failure();
  }
  protection.commit();
  finishAppends(target, appender.last());
  return moved;
}

// ---- conversions ---------------------------------------------------------------------------------

int16_t convertToDBase(const std::string& tableFile, const std::string& dbaseFile, ProgressFn progress) {
  const std::string path = withExtension(tableFile, ".dat");
  const std::string dbf = withExtension(dbaseFile, ".DBF");
  const std::string memoName = dbf.substr(0, dbf.size() - 3) + "DBT";
  // The table is used as it is open, else opened for the conversion.
  int slot = 0;
  Engine& e = engine();
  for (int h = 1; h <= e.highestRelation && slot == 0; ++h)
    if (e.relations[static_cast<size_t>(h)] && os::sameFile(e.relations[static_cast<size_t>(h)]->fullName(), path))
      slot = h;
  int opened = 0;
  if (slot == 0) {
    opened = openRelation(path, "", 0, VLN_ACCESS_READ_ONLY);
    if (opened < 0) return -3;
    slot = opened;
  }
  struct CloseOpened {
    int slot;
    ~CloseOpened() { closeRelation(slot); }
  } closeOpened{opened};
  TVlnRelation& r = *e.relations[static_cast<size_t>(slot)];
  // A walk in the relation's current access order.
  TCursor walk(slot, r);
  if (!opened) {
    walk.accessOrder = r.work.accessOrder;
    walk.indexSlot = r.work.currentIndex;
    walk.recordList = r.work.recordList;
  }
  TDBaseTable t(false);
  t.SetFileName(dbf);
  t.SetWriting(true);
  try {
    t.CopyStructure(r);
    t.Open();
  } catch (const EEngineMessage& m) {
    recordError(m.errorNo(), m.argument());
    return -94;
  } catch (const std::exception&) {
    recordError(errWriteFile, dbf);
    return -94;
  }
  auto removeFiles = [&]() {
    try {
      t.Close();
    } catch (...) {
    }
    os::removeFile(dbf);
    os::removeFile(memoName);
  };
  const int32_t total = walk.recordCount();
  Progress p(progress, total, total / 20);
  int32_t done = 0;
  try {
    if (!p.start()) throw Cancelled{};
    int16_t rc = walk.first();
    for (; onRecord(rc); rc = walk.moveBy(1)) {
      t.Append();
      for (int n = 1; n <= r.dataColumnCount(); ++n)
        t.SetValue(n - 1, exportText(r, r.descriptorIndexOfDataColumn(n), walk.editBuffer.data()));
      t.Post();
      if (!p.at(++done)) throw Cancelled{};
    }
    if (rc != kNoRecord) {
      recordError(errReadFile, r.fullName());
      removeFiles();
      return -2;
    }
    p.end();
    t.Close();
  } catch (const Cancelled&) {
    recordError(errCanceled, "");
    removeFiles();
    return -114;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    const int status = files::ioStatus();
    recordError(errWriteFile, dbf);
    removeFiles();
    return static_cast<int16_t>(status > 0 ? -status : -errWriteFile);
  }
  return 0;
}

namespace {

// The engine column a dBase column becomes; false for a type the engine
// has no column for.
bool columnFor(const DBaseField& f, TVlnFieldDesc* d) {
  std::memset(d, 0, sizeof *d);
  std::strncpy(d->name, f.name.c_str(), sizeof d->name - 1);
  switch (f.type) {
    case 'C': case 'V':
      d->type = ftString;
      d->length = static_cast<int16_t>(f.length);
      return true;
    case 'D': d->type = ftDate; return true;
    case 'T': d->type = ftDateTime; return true;
    case 'L': d->type = ftBoolean; return true;
    case 'M': d->type = ftMemo; return true;
    case 'I': d->type = ftInteger; return true;
    case 'B': d->type = ftFloat; d->length = static_cast<int16_t>(f.decimals > 0 ? std::min(f.decimals, 15) : 1); return true;
    case 'Y': d->type = ftFloat; d->length = 4; return true;
    case 'N': case 'F':
      if (f.decimals > 0) {
        d->type = ftFloat;
        d->length = static_cast<int16_t>(std::min(f.decimals, 15));
      } else if (f.length <= 1) {
        d->type = ftByte;
      } else if (f.length <= 4) {
        d->type = ftSmallInt;  // two places may hold a minus sign
      } else if (f.length <= 8) {
        d->type = ftInteger;
      } else {
        d->type = ftFloat;
      }
      return true;
    default: return false;
  }
}

void describeFromList(int16_t n, TVlnFieldDesc* desc, void* user) {
  *desc = (*static_cast<const std::vector<TVlnFieldDesc>*>(user))[static_cast<size_t>(n - 1)];
}

// Deletes a table this conversion made and could not finish; the cause of
// the failure stays the last error.
void removeTable(const std::string& path) {
  const SavedError cause = saveLastError();
  try {
    deleteTable(path, "", 0);
  } catch (const Failure&) {
  }
  restoreLastError(cause);
}

}  // namespace

int16_t convertFromDBase(const std::string& dbaseFile, const std::string& tableFile, ProgressFn progress) {
  const std::string dbf = withExtension(dbaseFile, ".DBF");
  const std::string path = withExtension(tableFile, ".dat");
  if (os::fileExists(path)) {
    recordError(errTableFileExists, path);
    return 1;
  }
  TDBaseTable t(false);
  t.SetFileName(dbf);
  try {
    t.Open();
  } catch (const EDBaseVersion&) {
    recordError(errDBaseVersion, dbf);
    return -1;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    recordError(errCannotOpenTable, dbf);
    extendLastError(std::string(": ") + e.what());
    return -1;
  }
  std::vector<TVlnFieldDesc> columns;
  for (const DBaseField& f : t.Fields()) {
    if (f.hidden) continue;
    TVlnFieldDesc d;
    if (!columnFor(f, &d)) {
      recordError(errExternalTable, "Unknown field type in table: " + dbf);
      return -errExternalTable;
    }
    columns.push_back(d);
  }
  CreateRequest rq;
  rq.fileName = path;
  rq.level = 3;
  rq.columnCount = static_cast<int>(columns.size());
  rq.columnFunc = describeFromList;
  rq.userData = &columns;
  try {
    createTable(rq);
  } catch (const Failure&) {
    recordError(errWriteFile, path);
    return -3;
  }
  int slot = openRelation(path, "", 0, VLN_ACCESS_EXCLUSIVE | 0x00FF);
  if (slot < 0) {
    removeTable(path);
    return -3;
  }
  int16_t result = 0;
  {
    TBrowser b(slot, *engine().relations[static_cast<size_t>(slot)]);
    TVlnRelation& r = b.rel();
    const int32_t total = t.RecordCount();
    Progress p(progress, total, total / 100);
    int32_t done = 0;
    try {
      if (!p.start()) throw Cancelled{};
      for (; !t.Eof(); t.Next()) {
        if (b.appendPlain() < 0) throw ValueWriteFailure{};
        for (int n = 1; n <= r.dataColumnCount(); ++n)
          importText(r, r.descriptorIndexOfDataColumn(n), b.editBuffer.data(), t.GetValue(n - 1));
        if (b.appendConfirm() < 0) throw ValueWriteFailure{};
        if (!p.at(++done)) throw Cancelled{};
      }
      p.end();
    } catch (const Cancelled&) {
      recordError(errCanceled, "");
      result = -114;
    } catch (const ValueWriteFailure&) {
      result = lastErrorCode() < 0 ? lastErrorCode() : static_cast<int16_t>(-errWriteFile);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      recordError(errExternalTable, e.what());
      result = -errExternalTable;
    }
    if (b.appending()) b.appendCancel();
  }
  closeRelation(slot);
  if (result < 0) {
    // A table converted half-way is not left behind.
    removeTable(path);
  }
  return result;
}

}  // namespace vln::xchg
