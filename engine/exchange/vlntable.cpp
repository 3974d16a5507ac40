/*
 * Makes another engine table usable as an external table, in one of two modes. In reading mode it
 * walks the records of a relation in record-number order. That relation is either one the process
 * already has open or one it opens read only in a slot of its own, and each column's text is made
 * only when asked for and kept until the next record. In writing mode it creates a new table from
 * the columns set up by DefineColumn or DefineColumns and opens it exclusively. Records are then
 * appended through a browser cursor, filled from texts by SetValue or copied whole by PostRecord.
 * Close undoes whatever Open and a pending append set up, and the destructor calls it.
 */
#include "exchange/vlntable.h"

#include <cstring>

#include "exchange/values.h"
#include "table/engine.h"
#include "platform/os.h"
#include "table/cursor.h"
#include "table/tablefile.h"
#include "storage/netware.h"
#include "vlneng51.h"

namespace vln::xchg {

// The slot is allocated before the table is opened into it. A Failure thrown while opening or
// installing is turned into the recorded error, and recordFailure's result is returned in place of
// the slot, so callers get a number rather than an exception.
int openRelation(const std::string& path, const std::string& password, int32_t key, uint16_t access) {
  int slot = allocateRelationSlot();
  if (slot < 0) return slot;
  OpenRequest rq;
  rq.fileName = path;
  rq.password = password;
  rq.key = key;
  rq.access = access;
  try {
    installRelation(openTable(rq, slot));
  } catch (const Failure& f) {
    return recordFailure(f);
  }
  return slot;
}

// Slot 0 means this object opened no relation of its own, for instance when it reads a table the
// process already had open, so nothing is closed.
void closeRelation(int slot) {
  if (slot > 0) closeRelationSlot(slot);
}

// Reading uses rel, record, current and the per-column text cache; writing uses source, columns,
// sourceColumn, cursor and copier. slot is set only when this object opened the relation itself.
struct TExtVlnTable::Impl {
  std::string password;
  int32_t key = 0;
  int slot = 0;
  TVlnRelation* rel = nullptr;
  // Set only when readLock succeeded, so Close unlocks exactly what Open locked.
  bool readLocked = false;
  // reading
  int32_t current = 0;  // record number of the current row, 0 at the end
  std::vector<uint8_t> record;
  // values[k] caches the text of data column k + 1 for the current record, and filled[k] says
  // whether it is valid; Next clears every flag.
  std::vector<std::string> values;
  std::vector<bool> filled;
  // writing
  TVlnRelation* source = nullptr;
  std::vector<TVlnFieldDesc> columns;
  // 0 where a column came from DefineColumn, so the copier fills nothing for it.
  std::vector<int> sourceColumn;  // per column of the new table: the source's data column
  std::unique_ptr<TBrowser> cursor;
  std::unique_ptr<RecordCopier> copier;
  bool appending = false;

  TBrowser& table() { return *cursor; }
  void finishAppend();
};

namespace {

// Column callback for createTable. n is 1-based, so column n is list[n - 1], and user is the
// Impl's columns vector passed as userData in Open.
void describeFromList(int16_t n, TVlnFieldDesc* desc, void* user) {
  const auto& list = *static_cast<const std::vector<TVlnFieldDesc>*>(user);
  *desc = list[static_cast<size_t>(n - 1)];
}

[[noreturn]] void tableError(const char* format, const std::string& name) { throw ETable(formatMessage(format, name)); }

}  // namespace

TExtVlnTable::TExtVlnTable(std::string password, int32_t key) : impl_(std::make_unique<Impl>()) {
  impl_->password = std::move(password);
  impl_->key = key;
}

TExtVlnTable::~TExtVlnTable() {
  try {
    Close();
  } catch (...) {
  }
}

TVlnRelation* TExtVlnTable::Relation() const { return impl_->rel; }
// No record is exposed before First or after the last record, because current is 0 then.
const uint8_t* TExtVlnTable::Record() const { return impl_->current > 0 ? impl_->record.data() : nullptr; }

int TExtVlnTable::ColumnCount() const {
  if (writing_) return static_cast<int>(impl_->columns.size());
  return impl_->rel ? impl_->rel->dataColumnCount() : 0;
}

// Callers count columns from 0, while the relation numbers its data columns from 1, hence i + 1.
std::string TExtVlnTable::ColumnName(int i) const {
  if (writing_) return i >= 0 && i < ColumnCount() ? impl_->columns[static_cast<size_t>(i)].name : "";
  const ColumnDesc* c = impl_->rel ? impl_->rel->dataColumn(i + 1) : nullptr;
  return c ? c->name : "";
}

int TExtVlnTable::ColumnType(int i) const {
  if (writing_) return i >= 0 && i < ColumnCount() ? impl_->columns[static_cast<size_t>(i)].type : 0;
  const ColumnDesc* c = impl_->rel ? impl_->rel->dataColumn(i + 1) : nullptr;
  return c ? c->type : 0;
}

int TExtVlnTable::ColumnSize(int i) const {
  if (writing_) return i >= 0 && i < ColumnCount() ? impl_->columns[static_cast<size_t>(i)].length : 0;
  const ColumnDesc* c = impl_->rel ? impl_->rel->dataColumn(i + 1) : nullptr;
  // String columns report their declared size; every other type reports its byte width.
  return c ? (c->type == ftString ? c->size : c->bytes()) : 0;
}

int64_t TExtVlnTable::FileSize() const { return impl_->rel ? impl_->rel->recordCount : 0; }

// Past the last record current is 0, so the position is reported as recordCount and equals
// FileSize.
int64_t TExtVlnTable::FilePos() const {
  if (!impl_->rel) return 0;
  return impl_->current > 0 ? impl_->current : impl_->rel->recordCount;
}

const std::string& TExtVlnTable::GetValue(int i) {
  static const std::string kEmpty;
  Impl& m = *impl_;
  // Every case without a readable value returns the same static empty string, so the reference
  // stays valid.
  if (writing_ || m.current == 0 || i < 0 || i >= ColumnCount()) return kEmpty;
  const size_t k = static_cast<size_t>(i);
  // The column is converted only on its first request for this record. The data column is mapped
  // to its descriptor index because exportText works on descriptors.
  if (!m.filled[k]) {
    m.values[k] = exportText(*m.rel, m.rel->descriptorIndexOfDataColumn(i + 1), m.record.data());
    m.filled[k] = true;
  }
  return m.values[k];
}

void TExtVlnTable::Open() {
  Impl& m = *impl_;
  if (!writing_) {
    // A table this process has open is read as it is open.
    Engine& e = engine();
    // Handles are searched from 1, alias relations are skipped, and the path is compared with
    // os::sameFile, so another spelling of the same file still matches.
    for (int h = 1; h <= e.highestRelation && !m.rel; ++h) {
      TVlnRelation* open = e.relations[static_cast<size_t>(h)].get();
      if (open && open->aliasOf == 0 && os::sameFile(open->fullName(), fileName_)) m.rel = open;
    }
    // Only a table not already open is opened here, read only and with the password and key given
    // to the constructor. Its slot is kept so that Close closes it again.
    if (!m.rel) {
      int slot = openRelation(fileName_, m.password, m.key, VLN_ACCESS_READ_ONLY);
      if (slot < 0) throw ETable(formatMessage("Could not open file \"%s\".", fileName_) + " " + lastErrorMessage());
      m.slot = slot;
      m.rel = e.relations[static_cast<size_t>(slot)].get();
    }
    // The records are read under the read lock: a consistent state of a
    // table that other processes share.
    net::changeCheck(*m.rel);
    m.readLocked = net::readLock(*m.rel, true);
    // The buffers are sized for this relation before First reads record 1 into them.
    m.record.assign(m.rel->recordSize, 0);
    m.values.assign(static_cast<size_t>(m.rel->dataColumnCount()), std::string());
    m.filled.assign(m.values.size(), false);
    First();
    return;
  }
  // A table without columns cannot be created, so Open fails before creating any file.
  if (m.columns.empty()) tableError("Could not create file \"%s\".", fileName_);
  CreateRequest rq;
  rq.fileName = fileName_;
  // Without a source from DefineColumns, the new table gets level 3 and an empty language driver.
  rq.level = m.source ? m.source->level : 3;
  rq.languageDriver = m.source ? m.source->driver : std::string();
  rq.columnCount = static_cast<int>(m.columns.size());
  rq.columnFunc = describeFromList;
  rq.userData = &m.columns;
  try {
    createTable(rq);
  } catch (const Failure& f) {
    recordFailure(f);
    throw ETable(formatMessage("Could not create file \"%s\".", fileName_) + " " + lastErrorMessage());
  }
  // The new table is opened for exclusive access, with an empty password and key 0.
  int slot = openRelation(fileName_, "", 0, VLN_ACCESS_EXCLUSIVE | 0x00FF);
  if (slot < 0) tableError("Could not open file \"%s\".", fileName_);
  m.slot = slot;
  m.rel = engine().relations[static_cast<size_t>(slot)].get();
  m.cursor = std::make_unique<TBrowser>(slot, *m.rel);
  // A copier is made only when DefineColumns named a source. sourceColumn maps each new column to
  // its source data column, and link columns are copied as well.
  if (m.source) m.copier = std::make_unique<RecordCopier>(*m.source, *m.rel, m.sourceColumn, true);
}

void TExtVlnTable::Close() {
  Impl& m = *impl_;
  // A record appended but not posted is cancelled here, so it is not added. The copier and cursor
  // go before the relation is closed because both refer to it.
  if (m.appending && m.cursor) m.cursor->appendCancel();
  m.appending = false;
  m.copier.reset();
  m.cursor.reset();
  if (m.readLocked && m.rel) net::readUnlock(*m.rel);
  m.readLocked = false;
  closeRelation(m.slot);
  m.slot = 0;
  m.rel = nullptr;
  m.current = 0;
}

void TExtVlnTable::First() {
  if (writing_ || !impl_->rel) return;
  // Clearing current makes Next read record 1.
  impl_->current = 0;
  Next();
}

void TExtVlnTable::Next() {
  Impl& m = *impl_;
  if (writing_ || !m.rel) return;
  // current is cleared before the read, so a failed read or the end of the table both leave Eof
  // true.
  int32_t n = m.current + 1;
  m.current = 0;
  if (n > m.rel->recordCount) return;
  if (!m.rel->readRecord(n, m.record.data())) throw ETable(formatMessage(messageText(errReadFile), "") + " " + m.rel->fullName());
  m.current = n;
  // Every cached text belongs to the previous record now.
  std::fill(m.filled.begin(), m.filled.end(), false);
}

bool TExtVlnTable::Eof() const { return writing_ || impl_->current == 0; }

// The descriptor is zeroed, so a name cut to fit keeps its terminating null. Only ftString columns
// carry a length.
void TExtVlnTable::DefineColumn(const std::string& name, int type, int size) {
  TVlnFieldDesc d;
  std::memset(&d, 0, sizeof d);
  std::strncpy(d.name, name.c_str(), sizeof d.name - 1);
  d.type = static_cast<int16_t>(type);
  d.length = static_cast<int16_t>(type == ftString ? size : 0);
  impl_->columns.push_back(d);
  impl_->sourceColumn.push_back(0);
}

// DefineColumns replaces any earlier definitions. Because relation columns are skipped, a column's
// position in the new table can differ from its source data column number; sourceColumn keeps the
// pairing.
void TExtVlnTable::DefineColumns(TVlnRelation& r) {
  Impl& m = *impl_;
  m.source = &r;
  m.columns.clear();
  m.sourceColumn.clear();
  for (int n = 1; n <= r.dataColumnCount(); ++n) {
    if (r.dataColumn(n)->type == ftRelation) continue;  // its pairs name the source's record ids
    TVlnFieldDesc d;
    r.describeColumn(n, &d);
    m.columns.push_back(d);
    m.sourceColumn.push_back(n);
  }
}

void TExtVlnTable::Impl::finishAppend() {
  // appending is cleared before the confirm, so after a failure Close does not cancel a second
  // time.
  appending = false;
  int16_t rc = cursor->appendConfirm();
  if (rc < 0) {
    cursor->appendCancel();
    // If no error text was recorded, the open-file message is used so that the exception is never
    // empty.
    throw ETable(lastErrorMessage().empty() ? formatMessage("Could not open file \"%s\".", rel->fullName())
                                            : lastErrorMessage());
  }
}

void TExtVlnTable::Append() {
  Impl& m = *impl_;
  if (!writing_ || !m.cursor) throw ETable("Must be in writing mode to append");
  // Starting a new append drops the values of one not yet posted.
  if (m.appending) m.cursor->appendCancel();
  if (m.cursor->appendPlain() < 0) throw ETable(lastErrorMessage());
  m.appending = true;
}

void TExtVlnTable::SetValue(int i, const std::string& text) {
  Impl& m = *impl_;
  // Outside an append, and for any index outside the columns, the call is ignored. A text that
  // does not convert is also dropped silently; only a failed memo write throws.
  if (!m.appending || i < 0 || i >= ColumnCount()) return;
  try {
    importText(*m.rel, m.rel->descriptorIndexOfDataColumn(i + 1), m.cursor->editBuffer.data(), text);
  } catch (const ValueWriteFailure&) {
    throw ETable(lastErrorMessage());
  }
}

void TExtVlnTable::Post() {
  Impl& m = *impl_;
  if (!writing_) throw ETable("Cannot post in non-writing mode");
  if (!m.appending) return;
  // The cursor recalculates the edit buffer before the append is confirmed.
  m.cursor->recalculate(true);
  m.finishAppend();
}

void TExtVlnTable::PostRecord(TVlnRelation& from, const uint8_t* record) {
  Impl& m = *impl_;
  Append();
  try {
    // Values are copied only for records of the source given to DefineColumns; a record of any
    // other table is posted with empty columns. The count of values that did not convert is not
    // used.
    if (m.copier && &from == m.source) m.copier->copy(record, m.cursor->editBuffer.data());
  } catch (const ValueWriteFailure&) {
    // The append is cancelled here so that Close does not see a pending record left over from the
    // failed copy.
    m.cursor->appendCancel();
    m.appending = false;
    throw ETable(lastErrorMessage());
  }
  Post();
}

}  // namespace vln::xchg
