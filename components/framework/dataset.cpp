/*
 * Implements the generic part of a dataset, leaving record access to overridable hooks such as
 * InternalOpen, GetRecord, GetFieldData and InternalPost. The records on show are kept in a window
 * of buffers. buffers_ holds bufferCount_ + 1 entries: the first recordCount_ are the window,
 * activeRecord_ picks the active one, and the entry at recordCount_ is a spare that fetches and
 * scans fill. Navigation and editing first leave any pending edit through CheckBrowseMode, then
 * move the cursor, refill the window and notify the data sources, with the Before and After events
 * around each step. Field values are read and written through the active buffer, or through a
 * temporary one set by TempState.
 */
#include "framework/dataset.h"

#include <algorithm>

#include "framework/convert.h"
#include "framework/datasource.h"
#include "framework/messages.h"

namespace vln::db {

namespace {

// The two states that hold a pending record. dsSetKey is tested separately by each caller that
// also needs it.
bool IsEditState(TDataSetState s) { return s == dsEdit || s == dsInsert; }

}  // namespace

// Switches to a temporary state over a buffer that is not the active one
// (calculating fields, looking at a candidate record) without notifying
// anyone, and back.
class TDataSet::TempState {
 public:
  // Saves the state and temporary buffer already in force, so nested uses unwind in reverse order.
  // SetState is bypassed, so neither deUpdateState nor a reset of modified_ happens.
  TempState(TDataSet& ds, TDataSetState state, TRecordBuffer* buffer)
      : ds_(ds), state_(ds.state_), buffer_(ds.tempBuffer_) {
    ds.state_ = state;
    ds.tempBuffer_ = buffer;
  }
  // Restores the saved state and buffer even when the handler run under the temporary state
  // throws.
  ~TempState() {
    ds_.state_ = state_;
    ds_.tempBuffer_ = buffer_;
  }
  TempState(const TempState&) = delete;
  TempState& operator=(const TempState&) = delete;

 private:
  TDataSet& ds_;
  TDataSetState state_;
  TRecordBuffer* buffer_;
};

// The default memo and blob stream: the field's value as bytes, written back
// through the field when flushed.
class TDataSetBlobStream final : public TMemoryStream {
 public:
  // CheckFieldWritable raises before anything is copied. Read and read-write streams start with
  // the field's current bytes, positioned at 0. A null or byteless value gives an empty stream.
  TDataSetBlobStream(TDataSet& ds, TField& field, TBlobStreamMode mode)
      : ds_(ds), field_(field), mode_(mode) {
    if (mode != bmRead) ds.CheckFieldWritable(field);
    if (mode == bmWrite) {
      dirty_ = true;  // a write stream replaces the value, even when nothing is written
      return;
    }
    if (auto bytes = VarToBytes(ds.GetFieldValue(field))) {
      TMemoryStream::Write(*bytes);
      Seek(0, soBeginning);
    }
  }
  // Errors from writing the value back are discarded here. Call Flush explicitly to have them
  // raised.
  ~TDataSetBlobStream() override {
    try {
      Flush();
    } catch (...) {
    }
  }

  void Write(std::span<const std::byte> data) override {
    CheckWritable();
    TMemoryStream::Write(data);
    dirty_ = true;
  }
  // Truncating or extending counts as a change, just like a write.
  void SetSize(std::int64_t size) override {
    CheckWritable();
    TMemoryStream::SetSize(size);
    dirty_ = true;
  }
  // dirty_ is cleared before storing, so a store that throws is not attempted again by the
  // destructor. An empty stream stores null. Text-type fields get a string and other fields get
  // the bytes.
  void Flush() override {
    if (!dirty_) return;
    dirty_ = false;
    TVariant value;
    if (!Data().empty()) {
      if (IsTextType(field_.DataType()))
        value = std::string(reinterpret_cast<const char*>(Data().data()), Data().size());
      else
        value = Data();
    }
    ds_.StoreFieldValue(field_, value);
  }

 private:
  void CheckWritable() const {
    if (mode_ == bmRead) DatabaseError(Format(SStreamReadOnly, field_.FieldName()), &ds_);
  }

  TDataSet& ds_;
  TField& field_;
  TBlobStreamMode mode_;
  // Set by writes, by resizing, and from the start in bmWrite mode.
  bool dirty_ = false;
};

TDataSet::TDataSet(std::string name) : TComponent(std::move(name)) {}

// Clears the window and the state directly rather than through SetActive, so no open or close
// events and no hooks run.
TDataSet::~TDataSet() {
  SetDestroying();
  // Normally closed by the concrete dataset; without its hooks only the
  // framework's side can be released here.
  active_ = false;
  state_ = dsInactive;
  buffers_.clear();
  // Each source lets go before its links hear of it; a failing handler must
  // not end the program from a destructor.
  while (!dataSources_.empty()) {
    try {
      dataSources_.back()->SetDataSet(nullptr);
    } catch (...) {
    }
  }
}

// ---- Opening and closing

void TDataSet::CheckActive() const {
  if (!active_) DatabaseError(SDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (active_) DatabaseError(SDataSetOpen, this);
}

// An Active value streamed in while loading is only remembered by SetActive, and it is applied
// here once loading has finished.
void TDataSet::Loaded() {
  if (streamedActive_) {
    streamedActive_ = false;
    SetActive(true);
  }
}

// Opening runs BeforeOpen, OpenCursor, then active_ and dsBrowse, then AfterOpen. Closing cancels
// any pending edit, runs BeforeClose, marks the dataset inactive, then releases the cursor.
// Setting the current value again does nothing.
void TDataSet::SetActive(bool value) {
  if (ComponentState().Contains(csLoading)) {
    streamedActive_ = value;
    return;
  }
  if (value == active_) return;
  if (value) {
    if (BeforeOpen) BeforeOpen(*this);
    OpenCursor();
    // Set only after OpenCursor succeeds, so a failed open leaves the dataset closed and
    // BeforeOpen without a matching AfterOpen.
    active_ = true;
    SetState(dsBrowse);
    if (AfterOpen) AfterOpen(*this);
    // AfterScroll on open only when there is a record to be on.
    if (!IsEmpty()) DoAfterScroll();
  } else {
    // Pending edits and key edits are discarded on close, never posted.
    if (IsEditState(state_) || state_ == dsSetKey) Cancel();
    if (BeforeClose) BeforeClose(*this);
    active_ = false;
    SetState(dsInactive);
    CloseCursor();
    if (AfterClose) AfterClose(*this);
  }
}

// The window is filled from the first record: with bufferCount_ at 0 after a close, SetBufferCount
// grows it and fetches forwards. bof_ is set last because the fetches clear it.
void TDataSet::OpenCursor() {
  try {
    // Records whether the dataset was opened without any fields of its own.
    defaultFields_ = fields_.Count() == 0;
    InternalOpen();
    ClearBuffers();
    InternalFirst();
    SetBufferCount(WantedBufferCount());
    bof_ = true;
  } catch (...) {
    try {
      CloseCursor();
    } catch (...) {
      // The open failure is the one to report.
    }
    throw;
  }
}

// The buffers go before InternalClose, so the concrete close no longer sees any window.
void TDataSet::CloseCursor() {
  buffers_.clear();
  bufferCount_ = 0;
  ClearBuffers();
  InternalClose();
}

// ---- Buffers

std::unique_ptr<TRecordBuffer> TDataSet::AllocRecordBuffer() { return std::make_unique<TRecordBuffer>(); }

// Null when the window is empty. activeRecord_ is otherwise kept within 0..recordCount_-1.
TRecordBuffer* TDataSet::ActiveBuffer() const {
  return recordCount_ > 0 ? buffers_[static_cast<std::size_t>(activeRecord_)].get() : nullptr;
}

// The buffer that field reads and writes go to. Browse, edit and insert use the active record.
// Calculation and filter use the buffer set by TempState. In any other state, such as dsSetKey or
// inactive, there is none, and field values read as null.
TRecordBuffer* TDataSet::GetActiveRecBuf() {
  switch (state_) {
    case dsBrowse:
    case dsEdit:
    case dsInsert:
      return ActiveBuffer();
    case dsCalcFields:
    case dsFilter:
      return tempBuffer_;
    default:
      return nullptr;
  }
}

// The largest buffer count asked for by any link of any attached source, and at least 1.
int TDataSet::WantedBufferCount() const {
  int n = 1;
  for (const TDataSource* s : dataSources_)
    for (const TDataLink* l : s->links_) n = std::max(n, l->bufferCount_);
  return n;
}

// Links are told of a resize through deDataSetChange, since rows may have come or gone.
void TDataSet::UpdateBufferCount() {
  if (!active_) return;
  int n = WantedBufferCount();
  if (n == bufferCount_) return;
  SetBufferCount(n);
  DataEvent(deDataSetChange);
}

// Resizes the window; the active record stays in it.  Grows by fetching
// records after the last buffered one, then before the first; shrinking
// fetches nothing.
void TDataSet::SetBufferCount(int count) {
  if (count < 1) count = 1;
  bool grows = count > bufferCount_;
  if (!grows && recordCount_ > 0) {
    int drop = std::max(0, activeRecord_ - (count - 1));
    if (drop > 0) {
      // Rotating, not erasing, keeps the dropped buffers allocated for reuse beyond the window.
      std::rotate(buffers_.begin(), buffers_.begin() + drop, buffers_.end());
      recordCount_ -= drop;
      activeRecord_ -= drop;
    }
    recordCount_ = std::min(recordCount_, count);
    // The indexes changed, so which buffer the cursor sits on is no longer known.
    CursorPosChanged();
  }
  // One extra buffer past the window serves as the spare that fetches land in.
  buffers_.resize(static_cast<std::size_t>(count) + 1);
  for (auto& b : buffers_)
    if (!b) b = AllocRecordBuffer();
  bufferCount_ = count;
  if (!grows) return;
  // Forwards first; only when the end is reached before the window is full are earlier records
  // fetched.
  GetNextRecords();
  if (recordCount_ < bufferCount_) GetPriorRecords();
}

void TDataSet::SetActiveRecordIndex(int index) {
  if (index < 0 || index >= recordCount_) DatabaseError(SFieldIndexError, this);
  activeRecord_ = index;
}

// Empty window at both ends, with the cursor's buffer unknown (-1), so the next SetCurrentRecord
// always repositions.
void TDataSet::ClearBuffers() {
  recordCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
  bof_ = true;
  eof_ = true;
}

// The record just fetched into buffer 0 becomes a window of one, with neither end flagged.
void TDataSet::ActivateBuffers() {
  recordCount_ = 1;
  activeRecord_ = 0;
  bof_ = false;
  eof_ = false;
}

// Moves the underlying cursor onto the record of buffer index, and skips the move when it is
// already there. A new record's placeholder flags bfBOF and bfEOF move the cursor to the matching
// end instead of to a bookmark.
void TDataSet::SetCurrentRecord(int index) {
  if (currentRecord_ == index) return;
  TRecordBuffer& b = *buffers_[static_cast<std::size_t>(index)];
  switch (b.BookmarkFlag) {
    case bfCurrent:
    case bfInserted: InternalSetToRecord(b); break;
    case bfBOF: InternalFirst(); break;
    case bfEOF: InternalLast(); break;
  }
  currentRecord_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

// The default way to reach a buffered record is its bookmark.
void TDataSet::InternalSetToRecord(TRecordBuffer& buffer) { InternalGotoBookmark(buffer.Bookmark); }

// Fetches the record after the last buffered one into the window; when the
// window is full the first buffer leaves it.
bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  try {
    if (recordCount_ > 0) {
      // The cursor goes to the last buffered record so that gmNext yields the one after it.
      SetCurrentRecord(recordCount_ - 1);
      // The cursor of a new record inserted before another sits on that
      // other record, which is the one that follows.
      if (buffers_[static_cast<std::size_t>(recordCount_ - 1)]->BookmarkFlag == bfInserted) mode = gmCurrent;
    }
    // Fetched into the spare buffer at index recordCount_, so a failed fetch leaves the window
    // intact.
    if (GetRecord(*buffers_[static_cast<std::size_t>(recordCount_)], mode, true) != grOK) {
      CursorPosChanged();
      return false;
    }
  } catch (...) {
    CursorPosChanged();
    throw;
  }
  // Example with bufferCount_ 3 and a full window: the rotation moves the fetched buffer to index
  // 2 and old buffer 0 into the spare slot. activeRecord_ is not adjusted; MoveBy does that.
  if (recordCount_ == 0)
    ActivateBuffers();
  else if (recordCount_ < bufferCount_)
    ++recordCount_;
  else
    std::rotate(buffers_.begin(), buffers_.begin() + 1, buffers_.begin() + recordCount_ + 1);
  currentRecord_ = recordCount_ - 1;
  return true;
}

// Fetches the record before the first buffered one into the window; the
// active index follows its record unless the window was full.
bool TDataSet::GetPriorRecord() {
  try {
    // The cursor goes to the first buffered record so that gmPrior yields the one before it.
    if (recordCount_ > 0) SetCurrentRecord(0);
    if (GetRecord(*buffers_[static_cast<std::size_t>(recordCount_)], gmPrior, true) != grOK) {
      CursorPosChanged();
      return false;
    }
  } catch (...) {
    CursorPosChanged();
    throw;
  }
  if (recordCount_ == 0) {
    ActivateBuffers();
  } else {
    // The fetched buffer moves to index 0 and the others move up. In a full window the last
    // buffered record falls into the spare slot, and activeRecord_ then names the record before
    // the old one, which callers correct.
    std::rotate(buffers_.begin(), buffers_.begin() + recordCount_, buffers_.begin() + recordCount_ + 1);
    if (recordCount_ < bufferCount_) {
      ++recordCount_;
      ++activeRecord_;
    }
  }
  currentRecord_ = 0;
  return true;
}

// Both fill loops stop when the window is full or no more records come, and return how many were
// fetched.
int TDataSet::GetNextRecords() {
  int n = 0;
  while (recordCount_ < bufferCount_ && GetNextRecord()) ++n;
  return n;
}

int TDataSet::GetPriorRecords() {
  int n = 0;
  while (recordCount_ < bufferCount_ && GetPriorRecord()) ++n;
  return n;
}

// Rebuilds the window around the cursor's record. With rmExact that record must still exist.
// Otherwise, if it is gone, its successor or predecessor takes its place, and when none exists the
// window is emptied.
void TDataSet::Resync(TResyncMode mode) {
  TRecordBuffer& fresh = *buffers_[static_cast<std::size_t>(recordCount_)];
  if (mode.Contains(rmExact)) {
    CursorPosChanged();
    if (GetRecord(fresh, gmCurrent, true) != grOK) DatabaseError(SRecordNotFound, this);
  } else if (GetRecord(fresh, gmCurrent, false) != grOK && GetRecord(fresh, gmNext, false) != grOK &&
             GetRecord(fresh, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange);
    return;
  }
  // How many records to keep before the active one. For example, centred in 5 buffers gives (5 -
  // 1) / 2 = 2; without rmCenter the active row keeps its old index.
  int count = mode.Contains(rmCenter) ? (bufferCount_ - 1) / 2 : activeRecord_;
  std::rotate(buffers_.begin(), buffers_.begin() + recordCount_, buffers_.begin() + recordCount_ + 1);
  ActivateBuffers();
  currentRecord_ = 0;
  try {
    while (count > 0 && GetPriorRecord()) --count;
    // Fills after the active record, then before it again when the end cut the window short.
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    // The window has changed even on failure, so links are told before rethrowing.
    DataEvent(deDataSetChange);
    throw;
  }
  DataEvent(deDataSetChange);
}

// ---- Navigation

void TDataSet::DoBeforeScroll() {
  if (BeforeScroll) BeforeScroll(*this);
}

void TDataSet::DoAfterScroll() {
  if (AfterScroll) AfterScroll(*this);
}

void TDataSet::First() { MoveToEnd(true); }
void TDataSet::Last() { MoveToEnd(false); }

// Refills the window from the first record forwards or from the last one
// backwards.
void TDataSet::MoveToEnd(bool first) {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    if (first) {
      InternalFirst();
      GetNextRecord();
      GetNextRecords();
    } else {
      InternalLast();
      GetPriorRecord();
      GetPriorRecords();
    }
  } catch (...) {
    DataEvent(deDataSetChange);
    throw;
  }
  (first ? bof_ : eof_) = true;
  DataEvent(deDataSetChange);
  DoAfterScroll();
}

// Returns the signed number of records actually moved, which is less than asked when an end is
// reached. Moves inside the window only change activeRecord_; beyond it, records are fetched.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  // No move, and no scroll events, when already at the end in that direction.
  if (distance == 0 || (distance > 0 && eof_) || (distance < 0 && bof_)) return 0;
  DoBeforeScroll();
  int moved = 0;
  // Example: moving down 2 past a full window fetches two records and leaves shift at -2, telling
  // links the rows moved up by two.
  int shift = 0;  // how far the buffered records moved in the window
  bof_ = false;
  eof_ = false;
  try {
    while (distance > 0) {
      if (activeRecord_ < recordCount_ - 1) {
        ++activeRecord_;
      } else {
        // Tested before the fetch, because only a full window pushes a record out.
        bool full = recordCount_ == bufferCount_;
        if (!GetNextRecord()) {
          eof_ = true;
          break;
        }
        if (full) --shift;
        // In a full window the rotation already leaves activeRecord_ on the fetched record; only a
        // growing window needs the step.
        if (activeRecord_ < recordCount_ - 1) ++activeRecord_;
      }
      --distance;
      ++moved;
    }
    while (distance < 0) {
      if (activeRecord_ > 0) {
        --activeRecord_;
      } else {
        bool full = recordCount_ == bufferCount_;
        if (!GetPriorRecord()) {
          bof_ = true;
          break;
        }
        if (full) ++shift;
        if (activeRecord_ > 0) --activeRecord_;
      }
      ++distance;
      --moved;
    }
  } catch (...) {
    // The window may have scrolled before the failure, so links still get the shift.
    DataEvent(deDataSetScroll, nullptr, shift);
    throw;
  }
  DataEvent(deDataSetScroll, nullptr, shift);
  DoAfterScroll();
  return moved;
}

int TDataSet::RecordCount() {
  CheckActive();
  return GetRecordCount();
}

// -1 while closed instead of raising.
int TDataSet::RecNo() { return active_ ? GetRecNo() : -1; }

// Puts the window around the record the cursor was moved to, with the scroll
// events; BeforeScroll has run.
void TDataSet::ScrollToCursor() {
  Resync({rmExact, rmCenter});
  DoAfterScroll();
}

void TDataSet::SetRecNo(int recNo) {
  CheckBrowseMode();
  DoBeforeScroll();
  try {
    InternalSetRecNo(recNo);
  } catch (...) {
    // BeforeScroll has run but AfterScroll will not. The window is untouched, only the cursor's
    // position is unknown.
    CursorPosChanged();
    throw;
  }
  ScrollToCursor();
}

// Walks from the start, fetching recNo times into the spare buffer. For example, recNo 3 means
// three gmNext fetches, leaving the cursor on the third record. The cost grows with recNo, and a
// number past the end raises SRecordNotFound.
void TDataSet::InternalSetRecNo(int recNo) {
  if (recNo < 1) DatabaseError(SRecordNotFound, this);
  InternalFirst();
  TRecordBuffer& scratch = *buffers_[static_cast<std::size_t>(recordCount_)];
  for (int i = 0; i < recNo; ++i)
    if (GetRecord(scratch, gmNext, true) != grOK) DatabaseError(SRecordNotFound, this);
}

// Empty when closed, when there is no buffer, or when the active record is a new, unposted one.
TBookmark TDataSet::GetBookmark() {
  if (!active_) return {};
  TRecordBuffer* b = GetActiveRecBuf();
  if (b == nullptr || b->BookmarkFlag != bfCurrent) return {};
  return b->Bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  // An empty bookmark is ignored before any state check, so no events run.
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  try {
    InternalGotoBookmark(bookmark);
  } catch (...) {
    CursorPosChanged();
    throw;
  }
  ScrollToCursor();
}

// Only rejects an empty bookmark; whether the record still exists is not checked.
bool TDataSet::BookmarkValid(const TBookmark& bookmark) { return !bookmark.empty(); }

void TDataSet::Refresh() {
  CheckBrowseMode();
  if (BeforeRefresh) BeforeRefresh(*this);
  // The refresh starts from the active record's position, and the non-exact Resync then falls back
  // to a neighbour if that record is gone.
  UpdateCursorPos();
  try {
    InternalRefresh();
  } catch (...) {
    CursorPosChanged();
    Resync({});
    throw;
  }
  Resync({});
  if (AfterRefresh) AfterRefresh(*this);
}

// ---- Editing

void TDataSet::CheckCanModify() const {
  if (!CanModify()) DatabaseError(SDataSetReadOnly, this);
}

// Runs the operation until it succeeds. On an EDatabaseError the handler may set the action.
// daFail, the default, rethrows, and daAbort calls Abort. Any other action runs the operation
// again after putting the cursor back on the active record. Other exceptions pass straight
// through.
void TDataSet::CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& onError) {
  for (;;) {
    try {
      UpdateCursorPos();
      operation();
      return;
    } catch (EDatabaseError& e) {
      TDataAction action = daFail;
      if (onError) onError(*this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) Abort();
    }
  }
}

// Leaves any pending edit: a record edit is posted if something changed and cancelled otherwise,
// and a key edit is ended. Sources hear deCheckBrowseMode first.
void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode);
  switch (state_) {
    case dsEdit:
    case dsInsert:
      UpdateRecord();
      if (modified_)
        Post();
      else
        Cancel();
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::UpdateRecord() {
  if (!IsEditState(state_) && state_ != dsSetKey) DatabaseError(SNotEditing, this);
  DataEvent(deUpdateRecord);
}

// Editing an empty dataset becomes an insert. Otherwise pending edits are settled before the
// read-only check, and the concrete InternalEdit may be retried through OnEditError.
void TDataSet::Edit() {
  if (IsEditState(state_)) return;
  CheckActive();
  if (recordCount_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  if (BeforeEdit) BeforeEdit(*this);
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  // ActiveBuffer is non-null here since recordCount_ > 0.
  GetCalcFields(*ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange);
  if (AfterEdit) AfterEdit(*this);
}

// A new record has no bookmark, is flagged bfInserted, and has one null for each calculated field.
void TDataSet::InitRecord(TRecordBuffer& buffer) {
  InternalInitRecord(buffer);
  buffer.Bookmark.clear();
  buffer.BookmarkFlag = bfInserted;
  buffer.CalcFields.assign(static_cast<std::size_t>(calcFieldCount_), TVariant{});
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  if (BeforeInsert) BeforeInsert(*this);
  DoBeforeScroll();
}

// The state is dsInsert before OnNewRecord, so the handler can assign fields. If it throws, the
// new record is dropped and the window rebuilt.
void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    if (OnNewRecord) OnNewRecord(*this);
  } catch (...) {
    UpdateCursorPos();
    InternalCancel();
    SetState(dsBrowse);
    Resync({});
    throw;
  }
  // Values set in OnNewRecord do not count as changes, so CheckBrowseMode cancels such a record
  // rather than posting it.
  modified_ = false;
  DataEvent(deDataSetChange);
  if (AfterInsert) AfterInsert(*this);
  DoAfterScroll();
}

// The new record takes the active record's bookmark, so its cursor position is that record's, and
// GetNextRecord then fetches that record with gmCurrent.
void TDataSet::Insert() {
  BeginInsertAppend();
  TBookmark before = recordCount_ > 0 ? ActiveBuffer()->Bookmark : TBookmark{};
  int oldCount = recordCount_;
  // The fetch buffer becomes the active one; the records from the active one
  // on move down, the last leaving a full window.
  std::rotate(buffers_.begin() + activeRecord_, buffers_.begin() + recordCount_,
              buffers_.begin() + recordCount_ + 1);
  if (recordCount_ < bufferCount_) ++recordCount_;
  CursorPosChanged();
  try {
    TRecordBuffer& b = *buffers_[static_cast<std::size_t>(activeRecord_)];
    InitRecord(b);
    // In an empty dataset the new record stands at the start.
    if (oldCount == 0)
      b.BookmarkFlag = bfBOF;
    else
      b.Bookmark = std::move(before);
    InternalInsert();
  } catch (...) {
    // Moves the new buffer back to spare index oldCount. For example, A,S,B,C with active index 1
    // and oldCount 3 becomes A,B,C,S again.
    std::rotate(buffers_.begin() + activeRecord_, buffers_.begin() + activeRecord_ + 1,
                buffers_.begin() + oldCount + 1);
    recordCount_ = oldCount;
    throw;
  }
  EndInsertAppend();
}

// The window is rebuilt with the new record alone in buffer 0, flagged bfEOF. Filling backwards
// then puts the cursor at the last record through SetCurrentRecord, and the active index follows,
// so the new record stays active below the last records.
void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  try {
    TRecordBuffer& b = *buffers_[0];
    InitRecord(b);
    b.BookmarkFlag = bfEOF;
    recordCount_ = 1;
    bof_ = false;
    GetPriorRecords();
    InternalInsert();
  } catch (...) {
    // Show the last records again, as after Last.
    ClearBuffers();
    try {
      InternalLast();
      GetPriorRecord();
      GetPriorRecords();
      eof_ = true;
    } catch (...) {
      ClearBuffers();
    }
    DataEvent(deDataSetChange);
    throw;
  }
  EndInsertAppend();
}

// UpdateRecord first gives the links a chance to write their pending values, and it raises unless
// editing. BeforePost can stop the post by raising. After success, a non-exact Resync places the
// window on the saved record or its neighbour.
void TDataSet::PostRecord(bool addRecord, bool append) {
  UpdateRecord();
  DataEvent(deCheckBrowseMode);
  if (BeforePost) BeforePost(*this);
  if (addRecord)
    CheckOperation([this, append] { InternalAddRecord(*ActiveBuffer(), append); }, OnPostError);
  else
    CheckOperation([this] { InternalPost(); }, OnPostError);
  SetState(dsBrowse);
  Resync({});
  if (AfterPost) AfterPost(*this);
}

// In dsSetKey only the state returns to browse; outside an edit PostRecord raises SNotEditing.
void TDataSet::Post() {
  CheckActive();
  if (state_ == dsSetKey) {
    SetState(dsBrowse);
    DataEvent(deDataSetChange);
    return;
  }
  PostRecord(false, false);
}

// The default post only checks required fields.
void TDataSet::InternalPost() { CheckRequiredFields(); }

void TDataSet::InternalAddRecord(TRecordBuffer& /*buffer*/, bool /*append*/) { InternalPost(); }

// Outside an edit or key edit nothing happens. Only cancelling an insert fires scroll events,
// since the new record leaves the window.
void TDataSet::Cancel() {
  if (state_ == dsSetKey) {
    SetState(dsBrowse);
    DataEvent(deDataSetChange);
    return;
  }
  if (!IsEditState(state_)) return;
  DataEvent(deCheckBrowseMode);
  if (BeforeCancel) BeforeCancel(*this);
  bool scroll = state_ == dsInsert;
  if (scroll) DoBeforeScroll();
  UpdateCursorPos();
  InternalCancel();
  SetState(dsBrowse);
  Resync({});
  if (AfterCancel) AfterCancel(*this);
  if (scroll) DoAfterScroll();
}

// A pending insert or key edit is cancelled instead of deleting anything.
void TDataSet::Delete() {
  CheckActive();
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (recordCount_ == 0) DatabaseError(SDataSetEmpty, this);
  CheckCanModify();
  DataEvent(deCheckBrowseMode);
  if (BeforeDelete) BeforeDelete(*this);
  DoBeforeScroll();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  SetState(dsBrowse);
  Resync({});
  if (AfterDelete) AfterDelete(*this);
  DoAfterScroll();
}

// Values are assigned by position, and any surplus values or fields are ignored. A null for a
// field that cannot be modified is skipped instead of assigned.
void TDataSet::SetFields(const std::vector<TVariant>& values) {
  std::size_t n = std::min(values.size(), static_cast<std::size_t>(fields_.Count()));
  for (std::size_t i = 0; i < n; ++i) {
    TField& f = fields_[static_cast<int>(i)];
    if (values[i].IsNull() && !f.CanModify()) continue;
    f.SetValue(values[i]);
  }
}

// Any failure after Insert or Append has run drops the pending record before rethrowing.
void TDataSet::AddRecord(const std::vector<TVariant>& values, bool append) {
  append ? Append() : Insert();
  try {
    SetFields(values);
    PostRecord(true, append);
  } catch (...) {
    if (IsEditState(state_)) Cancel();
    throw;
  }
}

void TDataSet::InsertRecord(const std::vector<TVariant>& values) { AddRecord(values, false); }
void TDataSet::AppendRecord(const std::vector<TVariant>& values) { AddRecord(values, true); }

// Every real change resets modified_ and notifies the sources; setting the same state does
// neither.
void TDataSet::SetState(TDataSetState value) {
  if (state_ == value) return;
  state_ = value;
  modified_ = false;
  DataEvent(deUpdateState);
}

// ---- Fields

TField& TDataSet::FieldByName(std::string_view name) const { return fields_.FieldByName(name); }

// Splits on ';' and trims each name, skipping empty entries. For example, "A; B;" yields the
// fields A and B, and an empty string yields none.
std::vector<TField*> TDataSet::GetFieldList(std::string_view fieldNames) const {
  std::vector<TField*> out;
  std::size_t start = 0;
  while (start <= fieldNames.size()) {
    std::size_t end = fieldNames.find(';', start);
    if (end == std::string_view::npos) end = fieldNames.size();
    std::string name = Trim(fieldNames.substr(start, end - start));
    if (!name.empty()) out.push_back(&FieldByName(name));
    start = end + 1;
  }
  return out;
}

void TDataSet::InitFieldDefs() {
  InternalInitFieldDefs();
  fieldDefs_.SetUpdated(true);
}

// Fields are made for every definition except hidden columns.
void TDataSet::CreateFields() {
  for (int i = 0; i < fieldDefs_.Count(); ++i)
    if (!fieldDefs_[i].Attributes().Contains(faHiddenCol)) fieldDefs_[i].CreateField(*this);
}

// Unbinding resets every field. Binding numbers calculated fields 0, 1, 2 … in field order, and
// matches each other field to its definition by name. The types must be equal. String and byte
// fields with size 0 take the definition's size (0 and a definition of 20 gives 20), and any other
// size must match.
void TDataSet::BindFields(bool binding) {
  calcFieldCount_ = 0;
  for (TField& f : fields_) {
    if (!binding) {
      f.fieldNo_ = 0;
      f.calcIndex_ = -1;
      continue;
    }
    if (f.FieldKind() == fkCalculated) {
      f.fieldNo_ = 0;
      f.calcIndex_ = calcFieldCount_++;
      continue;
    }
    int i = fieldDefs_.IndexOf(f.FieldName());
    if (i < 0) DatabaseError(Format(SFieldNotFound, f.FieldName()), this);
    const TFieldDef& def = fieldDefs_[i];
    if (def.DataType() != f.DataType())
      DatabaseError(Format(SFieldTypeMismatch, f.FieldName(), FieldTypeName(f.DataType()),
                           FieldTypeName(def.DataType())),
                    this);
    bool sized = f.DataType() == ftString || f.DataType() == ftWideString || f.DataType() == ftBytes ||
                 f.DataType() == ftVarBytes;
    if (sized && f.size_ == 0) f.size_ = def.Size();
    if (sized && f.size_ != def.Size())
      DatabaseError(Format(SFieldSizeMismatch, f.FieldName(), f.size_, def.Size()), this);
    f.fieldNo_ = def.FieldNo();
  }
}

// The values are reset to null before OnCalcFields, so a handler that skips a field leaves it null
// instead of stale.
void TDataSet::GetCalcFields(TRecordBuffer& buffer) {
  if (calcFieldCount_ == 0) return;
  TempState calc(*this, dsCalcFields, &buffer);
  buffer.CalcFields.assign(static_cast<std::size_t>(calcFieldCount_), TVariant{});
  if (OnCalcFields) OnCalcFields(*this);
}

// Not recalculated in dsSetKey, with no calculated fields, or with automatic calculation off.
void TDataSet::UpdateCalcFields() {
  if (state_ == dsSetKey || calcFieldCount_ == 0 || !autoCalcFields_) return;
  if (TRecordBuffer* b = GetActiveRecBuf()) GetCalcFields(*b);
}

void TDataSet::CheckRequiredFields() {
  // The first required, writable data field that is null raises, naming its display label.
  for (TField& f : fields_)
    if (f.Required() && !f.ReadOnly() && f.FieldKind() == fkData && f.IsNull())
      DatabaseError(Format(SFieldRequired, f.DisplayLabel()), this);
}

// Both conditions of each constraint are checked, blank ones are skipped, and holds evaluates the
// rest. The constraint's own message is used if it has one.
void TDataSet::CheckConstraints(const std::function<bool(std::string_view condition)>& holds) {
  for (const TCheckConstraint& c : constraints_) {
    for (const std::string* condition : {&c.CustomConstraint, &c.ImportedConstraint}) {
      if (Trim(*condition).empty() || holds(*condition)) continue;
      DatabaseError(c.ErrorMessage.empty() ? SConstraintFailed : std::string_view(c.ErrorMessage));
    }
  }
}

// Calculated values come from the buffer by calcIndex_ and are null when out of range; other
// fields go through the GetFieldData hook.
TVariant TDataSet::GetFieldValue(const TField& field) {
  TRecordBuffer* b = GetActiveRecBuf();
  if (b == nullptr) return {};
  if (field.FieldKind() == fkCalculated) {
    auto i = static_cast<std::size_t>(field.calcIndex_);
    return field.calcIndex_ >= 0 && i < b->CalcFields.size() ? b->CalcFields[i] : TVariant{};
  }
  return GetFieldData(field, *b);
}

// During calculation only non-data fields may be written; in an edit the field must be modifiable;
// any other state raises. A writable state without a buffer, as in an empty browse window, raises
// too.
void TDataSet::CheckFieldWritable(const TField& field) {
  if (state_ == dsCalcFields) {
    if (field.FieldKind() == fkData) DatabaseError(Format(SFieldOutsideCalc, field.DisplayLabel()), this);
  } else if (IsEditState(state_) || state_ == dsSetKey) {
    if (!field.CanModify()) DatabaseError(Format(SFieldReadOnly, field.DisplayLabel()), this);
  } else {
    DatabaseError(SNotEditing, this);
  }
  if (GetActiveRecBuf() == nullptr) DatabaseError(SNotEditing, this);
}

void TDataSet::StoreFieldValue(TField& field, const TVariant& nativeValue) {
  CheckFieldWritable(field);
  TRecordBuffer& b = *GetActiveRecBuf();
  if (field.FieldKind() == fkCalculated) {
    auto i = static_cast<std::size_t>(field.calcIndex_);
    // The vector grows when a field has an index beyond the values assigned so far.
    if (b.CalcFields.size() <= i) b.CalcFields.resize(i + 1);
    b.CalcFields[i] = nativeValue;
  } else {
    SetFieldData(field, b, nativeValue);
  }
  // No deFieldChange during calculation: DataEvent would recalculate through UpdateCalcFields and
  // re-enter OnCalcFields.
  if (state_ != dsCalcFields) DataEvent(deFieldChange, &field);
}

// Non-blob fields raise. The returned stream writes the field back when flushed or destroyed.
std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  if (!field.IsBlob()) DatabaseError(Format(SBlobNotSupported, field.FieldName()), this);
  return std::make_unique<TDataSetBlobStream>(*this, field, mode);
}

// ---- Filters

void TDataSet::ChangeFilter(const std::function<void()>& change) {
  if (active_) CheckBrowseMode();
  change();
  if (active_) FilterChanged();
}

// The default reaction to a filter change restarts at the first record.
void TDataSet::FilterChanged() { First(); }

void TDataSet::SetFilter(std::string text) {
  if (text == filterText_) return;
  ChangeFilter([&] { filterText_ = std::move(text); });
}

void TDataSet::SetFiltered(bool on) {
  if (on == filtered_) return;
  ChangeFilter([&] { filtered_ = on; });
}

void TDataSet::SetFilterOptions(TFilterOptions options) {
  if (options == filterOptions_) return;
  ChangeFilter([&] { filterOptions_ = options; });
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  // Always treated as a change, since handlers cannot be compared.
  ChangeFilter([&] { onFilterRecord_ = std::move(handler); });
}

// Without a handler every record passes. The handler reads the buffer's fields through the
// dsFilter state.
bool TDataSet::FilterRecordAccepts(TRecordBuffer& buffer) {
  if (!onFilterRecord_) return true;
  TempState filter(*this, dsFilter, &buffer);
  return onFilterRecord_(*this);
}

// ---- Searching

// Walks the records from the first or last one (or from the active one)
// and stops at the first that matches, looking at each through the fields
// in the filter state.  The cursor stays on the match.
bool TDataSet::ScanRecords(const std::function<bool()>& matches, bool restart, bool goForward) {
  // Without restart the scan continues from the active record, so a match is never the active
  // record itself.
  if (!restart) UpdateCursorPos();
  // The scan moves the cursor away from every buffered record.
  CursorPosChanged();
  if (restart) goForward ? InternalFirst() : InternalLast();
  // The spare buffer is reused for each record, leaving the window unchanged.
  TRecordBuffer& scratch = *buffers_[static_cast<std::size_t>(recordCount_)];
  while (GetRecord(scratch, goForward ? gmNext : gmPrior, true) == grOK) {
    TempState look(*this, dsFilter, &scratch);
    if (matches()) return true;
  }
  return false;
}

// Scans for a match and makes it the active record, with the scroll events;
// without a match nothing moves.
bool TDataSet::MoveToMatch(const std::function<bool()>& matches, bool restart, bool goForward) {
  // BeforeScroll runs only once a match is found, so a failed search fires no scroll events.
  try {
    if (!ScanRecords(matches, restart, goForward)) {
      CursorPosChanged();
      return false;
    }
    DoBeforeScroll();
  } catch (...) {
    CursorPosChanged();
    throw;
  }
  ScrollToCursor();
  return true;
}

std::vector<TVariant> TDataSet::LocateKeys(const std::vector<TField*>& fields,
                                           const std::vector<TVariant>& keyValues) const {
  // A count mismatch raises before any record is read.
  if (fields.size() != keyValues.size())
    DatabaseError(Format(SKeyValueCount, fields.size(), keyValues.size()), this);
  std::vector<TVariant> keys;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const TField& f = *fields[i];
    // Text keys are compared as given: a partial key or a longer one simply
    // does not match.
    if (IsTextType(f.DataType()))
      keys.push_back(keyValues[i].IsNull() ? TVariant{} : TVariant(VarToStr(keyValues[i])));
    else
      keys.push_back(f.ConvertValue(keyValues[i]));
  }
  return keys;
}

namespace {

// A null key matches only a null value. Non-text fields compare with ==. For text with
// loPartialKey the value is cut to the key's length: key "Sm" matches "Smith", while "S" is too
// short. The string key relies on LocateKeys having stored one for text fields.
bool KeyMatches(const TField& field, const TVariant& key, TLocateOptions options) {
  TVariant value = field.Value();
  if (key.IsNull() || value.IsNull()) return key.IsNull() && value.IsNull();
  if (!IsTextType(field.DataType())) return value == key;
  std::string v = VarToStr(value);
  const std::string& k = *key.If<std::string>();
  if (options.Contains(loPartialKey)) {
    if (v.size() < k.size()) return false;
    v.resize(k.size());
  }
  return options.Contains(loCaseInsensitive) ? SameText(v, k) : v == k;
}

}  // namespace

bool TDataSet::Locate(std::string_view keyFields, const std::vector<TVariant>& keyValues,
                      TLocateOptions options) {
  // Locate always searches forwards from the first record.
  CheckBrowseMode();
  std::vector<TField*> fields = GetFieldList(keyFields);
  std::vector<TVariant> keys = LocateKeys(fields, keyValues);
  return MoveToMatch(
      [&] {
        for (std::size_t i = 0; i < fields.size(); ++i)
          if (!KeyMatches(*fields[i], keys[i], options)) return false;
        return true;
      },
      true, true);
}

// Returns the result fields of the first match, or nulls when none matches. Keys compare exactly
// and case-sensitively, no scroll events run, and the window stays, with only the cursor's
// position marked unknown.
std::vector<TVariant> TDataSet::Lookup(std::string_view keyFields, const std::vector<TVariant>& keyValues,
                                       std::string_view resultFields) {
  CheckBrowseMode();
  std::vector<TField*> fields = GetFieldList(keyFields);
  std::vector<TField*> results = GetFieldList(resultFields);
  std::vector<TVariant> keys = LocateKeys(fields, keyValues);
  std::vector<TVariant> out(results.size());
  try {
    ScanRecords(
        [&] {
          for (std::size_t i = 0; i < fields.size(); ++i)
            if (!KeyMatches(*fields[i], keys[i], {})) return false;
          for (std::size_t i = 0; i < results.size(); ++i) out[i] = results[i]->Value();
          return true;
        },
        true, true);
  } catch (...) {
    CursorPosChanged();
    throw;
  }
  CursorPosChanged();
  return out;
}

bool TDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  // Reset first, so a search that throws leaves found_ false.
  found_ = false;
  // Without a filter handler any record matches.
  found_ = MoveToMatch([this] { return !onFilterRecord_ || onFilterRecord_(*this); }, restart, goForward);
  return found_;
}

// ---- Links and notifications

bool TDataSet::IsLinkedTo(const TDataSource* source) const {
  // Follows the master chain through each dataset's own data source. It is true when the chain
  // reaches this dataset, and false when it ends.
  while (source != nullptr) {
    const TDataSet* ds = source->DataSet();
    if (ds == nullptr) return false;
    if (ds == this) return true;
    source = ds->GetDataSource();
  }
  return false;
}

void TDataSet::DisableControls() {
  // Only the outermost call records the state and the default pending event.
  if (disableCount_ == 0) {
    disableState_ = state_;
    enableEvent_ = deDataSetChange;
  }
  ++disableCount_;
}

// Unbalanced calls are ignored. The last one reports a state change made while disabled, then
// sends the pending event unless the dataset was closed before or after.
void TDataSet::EnableControls() {
  if (disableCount_ == 0) return;
  if (--disableCount_ > 0) return;
  if (disableState_ != state_) DataEvent(deUpdateState);
  if (disableState_ != dsInactive && state_ != dsInactive) DataEvent(enableEvent_);
}

void TDataSet::DataEvent(TDataEvent event, TField* field, int info) {
  if (event == deFieldChange) {
    // Changes to calculated fields do not mark the record modified.
    if (field != nullptr && field->FieldKind() != fkCalculated) modified_ = true;
    UpdateCalcFields();
  }
  if (disableCount_ == 0) {
    // A copy is iterated because handlers may attach or detach sources.
    std::vector<TDataSource*> sources = dataSources_;
    for (TDataSource* s : sources) s->DataEvent(event, field, info);
  } else if ((event == deUpdateState && state_ == dsInactive) || event == deLayoutChange) {
    enableEvent_ = deLayoutChange;
  }
  // The field's OnChange runs even while controls are disabled, after the sources have been told.
  if (event == deFieldChange && field != nullptr && field->OnChange) field->OnChange(*field);
}

}  // namespace vln::db
