// The dataset: a cursor over records with states, record buffers, bookmarks,
// navigation, editing, fields, filters, searching and events.
//
// A concrete dataset implements the protected hooks below (its source: a table
// cursor, a query result, a list in memory) and the framework does the rest:
// it keeps a window of record buffers around the active record, moves through
// the source with GetRecord, runs the before/after events in order, keeps the
// controls of data sources in step and converts field values.
//
// The source cursor and the buffers.  The source has a cursor that sits on a
// record or on a crack before the first or after the last one.  The framework
// fills buffers by asking GetRecord for the current, next or prior record
// relative to the cursor, and puts the cursor back on a buffered record with
// InternalSetToRecord before it edits, posts, deletes or fetches around it.
// A hook may leave the cursor anywhere: the framework re-synchronises.
//
// Errors are exceptions: EDatabaseError (or a type derived from it) for every
// failure; EAbort from an event handler cancels the operation silently.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/component.h"
#include "framework/errors.h"
#include "framework/fields.h"
#include "framework/sets.h"
#include "framework/streams.h"
#include "framework/variant.h"

namespace vln::db {

class TDataSource;
class TDataLink;
class TIndexDefs;

enum TDataSetState : std::uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,      // a key buffer is edited (tables searching an index)
  dsCalcFields,  // OnCalcFields runs on a record buffer
  dsFilter,      // OnFilterRecord (or a search) looks at a candidate record
};

enum TGetMode : std::uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : std::uint8_t { grOK, grBOF, grEOF, grError };
// Where a buffer stands: on a record, or (for a new record) before the first
// record, after the last one, or inserted before the record of its bookmark.
enum TBookmarkFlag : std::uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };

enum TDataEvent : std::uint8_t {
  deFieldChange,      // a field of the active record changed
  deRecordChange,     // the active record changed as a whole (edit started)
  deDataSetChange,    // the buffers were refilled
  deDataSetScroll,    // the active record moved; info: buffer shift
  deLayoutChange,     // fields or their order changed
  deUpdateRecord,     // controls write their pending input into the fields
  deUpdateState,      // the state changed
  deCheckBrowseMode,  // the dataset is about to leave edit mode or move
  dePropertyChange,   // the definitions of the source changed
};

enum TDataAction : std::uint8_t { daFail, daAbort, daRetry };
enum TLocateOption : std::uint8_t { loCaseInsensitive, loPartialKey };
using TLocateOptions = TSet<TLocateOption>;
enum TFilterOption : std::uint8_t { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TSet<TFilterOption>;
enum TResyncModeItem : std::uint8_t { rmExact, rmCenter };
using TResyncMode = TSet<TResyncModeItem>;
enum TBlobStreamMode : std::uint8_t { bmRead, bmWrite, bmReadWrite };

// Opaque to the framework; its meaning and order are the dataset's.
using TBookmark = std::vector<std::byte>;

// A record-level condition checked when a record is posted.  The framework
// keeps the list; a dataset evaluates the conditions in its own language
// (CheckConstraints).
struct TCheckConstraint {
  std::string CustomConstraint{};
  std::string ErrorMessage{};
  std::string ImportedConstraint{};
  bool FromDictionary = false;
};
using TCheckConstraints = std::vector<TCheckConstraint>;

// One record as the dataset holds it.  Concrete datasets derive their buffer
// type from it (AllocRecordBuffer) and keep the record's data there; the
// framework keeps the bookmark, its flag and the calculated fields.
class TRecordBuffer {
 public:
  virtual ~TRecordBuffer() = default;
  TBookmark Bookmark;
  TBookmarkFlag BookmarkFlag = bfCurrent;
  std::vector<TVariant> CalcFields;
};

using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
using TDataSetErrorEvent = std::function<void(TDataSet&, EDatabaseError&, TDataAction&)>;
// Returns whether the record (read through the fields) passes.
using TFilterRecordEvent = std::function<bool(TDataSet&)>;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(std::string name = {});
  // A concrete dataset closes itself in its own destructor (the hooks are
  // gone by the time this one runs).
  ~TDataSet() override;

  // ---- Opening and state
  bool Active() const { return active_; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  // Closing in edit or insert state cancels the changes first.
  void Close() { SetActive(false); }
  TDataSetState State() const { return state_; }
  bool Modified() const { return modified_; }
  void CheckActive() const;
  void CheckInactive() const;

  // ---- Navigation
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves the active record; returns how far it moved (negative backwards).
  int MoveBy(int distance);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return recordCount_ == 0; }
  int RecordCount();
  int RecNo();
  void SetRecNo(int recNo);
  // The bookmark of the active record; empty when there is none.
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // Negative, 0 or positive as a comes before, at or after b.
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b) = 0;
  int BookmarkSize() const { return bookmarkSize_; }
  virtual bool IsSequenced() { return true; }
  void Refresh();

  // ---- Editing
  // Edit of an empty dataset inserts.
  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Insert or append with the values of the first fields in order, and
  // post; on failure the new record is cancelled.  A null for a field that
  // cannot be modified (an auto-increment field) leaves it alone.
  void InsertRecord(const std::vector<TVariant>& values);
  void AppendRecord(const std::vector<TVariant>& values);
  // Sets the first fields in order, skipping nulls for fields that cannot
  // be modified; needs the edit or insert state.
  void SetFields(const std::vector<TVariant>& values);
  // Lets the controls write pending input into the fields.
  void UpdateRecord();
  // Posts a modified record (cancels an unmodified one) before a move.
  void CheckBrowseMode();
  bool CanModify() const { return active_ && GetCanModify(); }

  // ---- Fields
  TFields& Fields() { return fields_; }
  const TFields& Fields() const { return fields_; }
  int FieldCount() const { return fields_.Count(); }
  TFieldDefs& FieldDefs() { return fieldDefs_; }
  TField& FieldByName(std::string_view name) const;
  TField* FindField(std::string_view name) const { return fields_.FindField(name); }
  // The fields named in a ";"-separated list; raises for an unknown name.
  std::vector<TField*> GetFieldList(std::string_view fieldNames) const;
  // Whether the fields were created from the definitions when opening (and
  // are destroyed when closing), rather than added beforehand.
  bool DefaultFields() const { return defaultFields_; }
  // Whether calculated fields are recomputed after every field change while
  // editing (they are always computed when a record is fetched).
  bool AutoCalcFields() const { return autoCalcFields_; }
  void SetAutoCalcFields(bool on) { autoCalcFields_ = on; }
  TCheckConstraints& Constraints() { return constraints_; }
  // A stream over a memo or blob field of the active record.  The default
  // reads the field's value (text or bytes) and writes it back when flushed;
  // an empty memo or blob is null.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode);

  // ---- Filters and searching
  // The filter text is the dataset's to interpret; OnFilterRecord is applied
  // by the dataset's GetRecord (FilterRecordAccepts) while Filtered is set.
  // Changing any of them while open re-filters (FilterChanged).
  const std::string& Filter() const { return filterText_; }
  void SetFilter(std::string text);
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool on);
  TFilterOptions FilterOptions() const { return filterOptions_; }
  void SetFilterOptions(TFilterOptions options);
  const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  void SetOnFilterRecord(TFilterRecordEvent handler);

  // Moves to the first record whose key fields (";"-separated) have the
  // values; one value per field.  The default walks the records from the
  // first; text fields compare per the options, other types by value.
  virtual bool Locate(std::string_view keyFields, const std::vector<TVariant>& keyValues,
                      TLocateOptions options = {});
  // The values of the result fields (";"-separated) of the first record with
  // the key values, without moving; nulls when there is none.
  virtual std::vector<TVariant> Lookup(std::string_view keyFields,
                                       const std::vector<TVariant>& keyValues,
                                       std::string_view resultFields);
  // Moves to the next record in the direction (from the first or last one
  // when restarting) that OnFilterRecord accepts, whether or not Filtered
  // is set.
  virtual bool FindRecord(bool restart, bool goForward);
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool Found() const { return found_; }

  // ---- Links
  // The data source of a master this dataset follows, if any.
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // Whether the data source shows this dataset or one of its masters.
  bool IsLinkedTo(const TDataSource* source) const;
  // Stops notifying data sources until the matching EnableControls.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }

  // ---- Events
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
  TDataSetNotifyEvent OnCalcFields, OnNewRecord;
  // The handler sets the action: daFail raises the error, daAbort cancels
  // silently, daRetry runs the operation again.
  TDataSetErrorEvent OnDeleteError, OnEditError, OnPostError;

 protected:
  // ==== Hooks a concrete dataset implements

  virtual std::unique_ptr<TRecordBuffer> AllocRecordBuffer();
  // Opens the source and the fields: fills FieldDefs, calls CreateFields when
  // DefaultFields(), then BindFields(true).  The framework goes to the first
  // record afterwards.  On failure the framework calls InternalClose, which
  // must cope with a half-opened source.
  virtual void InternalOpen() = 0;
  // Closes the source: BindFields(false), DestroyFields() when DefaultFields().
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  // Fills FieldDefs from the source (also while closed).
  virtual void InternalInitFieldDefs() = 0;
  // Moves the cursor (gmNext, gmPrior) or stays (gmCurrent) and fills the
  // buffer: data, Bookmark and BookmarkFlag bfCurrent; then calls
  // GetCalcFields and, while Filtered, skips records FilterRecordAccepts
  // refuses, in the same direction.  grBOF/grEOF leave the cursor on the
  // crack; with doCheck a failure raises, otherwise it returns grError.
  virtual TGetResult GetRecord(TRecordBuffer& buffer, TGetMode mode, bool doCheck) = 0;
  // Cursor to the crack before the first / after the last record.
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  // Cursor to the buffer's record (for an inserted buffer: the record it is
  // inserted before).  Default: InternalGotoBookmark(buffer.Bookmark).
  virtual void InternalSetToRecord(TRecordBuffer& buffer);
  // Clears the data of a new record (every field null or its default).
  virtual void InternalInitRecord(TRecordBuffer& buffer) = 0;
  // An edit or an insert starts on the active buffer.
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  // Writes the active buffer: in dsEdit the record at the cursor, in dsInsert
  // a new record placed per the buffer's flag (bfInserted: before the cursor
  // record; bfBOF, bfEOF: first, last).  The cursor must end on the written
  // record.  Default: CheckRequiredFields().
  virtual void InternalPost();
  // Writes a whole new record in one step (InsertRecord, AppendRecord).
  // Default: InternalPost().
  virtual void InternalAddRecord(TRecordBuffer& buffer, bool append);
  virtual void InternalCancel() {}
  // Deletes the cursor record, leaving the cursor on its successor (or the
  // crack after the last record).
  virtual void InternalDelete() = 0;
  virtual void InternalRefresh() {}
  // The value of a data or internally calculated field in the buffer, in the
  // field's native type, or null.
  virtual TVariant GetFieldData(const TField& field, TRecordBuffer& buffer) = 0;
  // Stores a value already converted to the field's native type.
  virtual void SetFieldData(const TField& field, TRecordBuffer& buffer, const TVariant& value) = 0;
  // -1 when unknown.
  virtual int GetRecordCount() { return -1; }
  // The number of the active record from 1; -1 when unknown.
  virtual int GetRecNo() { return -1; }
  // Cursor to the record with that number.  Default: walks from the first.
  virtual void InternalSetRecNo(int recNo);
  virtual bool GetCanModify() const { return true; }
  // Filter, Filtered, FilterOptions or OnFilterRecord changed while open.
  // Default: First().
  virtual void FilterChanged();
  // Called by TIndexDefs::Update for datasets that own index definitions.
  virtual void UpdateIndexDefs() {}
  // In the set-key state only index fields can be modified.
  virtual bool GetIsIndexField(const TField& /*field*/) const { return false; }
  // The buffer fields read and write in the current state; null when there
  // is none (empty dataset).  Datasets with a key buffer add dsSetKey.
  virtual TRecordBuffer* GetActiveRecBuf();
  void Loaded() override;

  // ==== Services for concrete datasets

  TRecordBuffer* ActiveBuffer() const;
  void SetBookmarkSize(int size) { bookmarkSize_ = size; }
  void InitFieldDefs();
  void CreateFields();
  void DestroyFields() { fields_.Clear(); }
  // Binds the fields to the definitions by name (checking type and size) or
  // unbinds them.
  void BindFields(bool binding);
  // Computes the calculated fields of a buffer (OnCalcFields in dsCalcFields).
  void GetCalcFields(TRecordBuffer& buffer);
  // Whether OnFilterRecord (if any) accepts the buffer's record.
  bool FilterRecordAccepts(TRecordBuffer& buffer);
  // Raises "Field '%s' must have a value" for a null required data field.
  void CheckRequiredFields();
  // Evaluates each non-empty condition of Constraints with the dataset's
  // evaluator; raises the constraint's message (or a general one) for the
  // first that does not hold.
  void CheckConstraints(const std::function<bool(std::string_view condition)>& holds);
  void CheckCanModify() const;
  // Run BeforeScroll and AfterScroll around every move of the active record;
  // datasets that cache per record override them.
  virtual void DoBeforeScroll();
  virtual void DoAfterScroll();
  // Refills the buffers around the cursor record (rmExact: it must exist;
  // rmCenter: put it in the middle of the window).
  void Resync(TResyncMode mode);
  void UpdateCursorPos();
  void CursorPosChanged() { currentRecord_ = -1; }
  void SetState(TDataSetState value);
  void DataEvent(TDataEvent event, TField* field = nullptr, int info = 0);
  // Runs an operation with the cursor on the active record, handing database
  // errors to the error event and retrying or aborting as it says.
  void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& onError);

 private:
  friend class TField;
  friend class TFieldDefs;
  friend class TIndexDefs;
  friend class TDataSource;
  friend class TDataLink;
  friend class TDataSetBlobStream;
  class TempState;

  void OpenCursor();
  void CloseCursor();
  void SetBufferCount(int count);
  void UpdateBufferCount();
  int WantedBufferCount() const;
  void SetActiveRecordIndex(int index);
  void ClearBuffers();
  void ActivateBuffers();
  void MoveToEnd(bool first);
  void SetCurrentRecord(int index);
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  void InitRecord(TRecordBuffer& buffer);
  void BeginInsertAppend();
  void EndInsertAppend();
  void PostRecord(bool addRecord, bool append);
  void AddRecord(const std::vector<TVariant>& values, bool append);
  void UpdateCalcFields();
  void ChangeFilter(const std::function<void()>& change);
  std::vector<TVariant> LocateKeys(const std::vector<TField*>& fields,
                                   const std::vector<TVariant>& keyValues) const;
  bool ScanRecords(const std::function<bool()>& matches, bool restart, bool goForward);
  bool MoveToMatch(const std::function<bool()>& matches, bool restart, bool goForward);
  void ScrollToCursor();

  // Field value access for TField and blob streams.
  TVariant GetFieldValue(const TField& field);
  void CheckFieldWritable(const TField& field);
  void StoreFieldValue(TField& field, const TVariant& nativeValue);

  TFields fields_{*this};
  TFieldDefs fieldDefs_{this};
  TCheckConstraints constraints_;

  // buffers_[0 .. recordCount_) hold the records around the active one in
  // cursor order; buffers_[recordCount_] is the one being fetched.
  std::vector<std::unique_ptr<TRecordBuffer>> buffers_;
  int bufferCount_ = 0;
  int recordCount_ = 0;
  int activeRecord_ = 0;
  int currentRecord_ = -1;  // the buffer the source cursor is on, -1: unknown
  bool bof_ = true;
  bool eof_ = true;

  TDataSetState state_ = dsInactive;
  TRecordBuffer* tempBuffer_ = nullptr;  // dsCalcFields, dsFilter
  bool active_ = false;
  bool modified_ = false;
  bool defaultFields_ = false;
  bool autoCalcFields_ = true;
  bool found_ = false;
  bool streamedActive_ = false;
  int calcFieldCount_ = 0;
  int bookmarkSize_ = 0;

  std::string filterText_;
  bool filtered_ = false;
  TFilterOptions filterOptions_;
  TFilterRecordEvent onFilterRecord_;

  int disableCount_ = 0;
  TDataSetState disableState_ = dsInactive;
  TDataEvent enableEvent_ = deDataSetChange;
  std::vector<TDataSource*> dataSources_;
};

// Disables a dataset's controls for a scope.  Enabling them again notifies
// the controls, which may fail; that failure propagates unless the scope is
// left by another exception.
class TControlsDisabled {
 public:
  explicit TControlsDisabled(TDataSet& dataset)
      : dataset_(dataset), exceptions_(std::uncaught_exceptions()) {
    dataset_.DisableControls();
  }
  ~TControlsDisabled() noexcept(false) {
    if (std::uncaught_exceptions() > exceptions_) {
      try {
        dataset_.EnableControls();
      } catch (...) {
      }
    } else {
      dataset_.EnableControls();
    }
  }
  TControlsDisabled(const TControlsDisabled&) = delete;
  TControlsDisabled& operator=(const TControlsDisabled&) = delete;

 private:
  TDataSet& dataset_;
  int exceptions_;
};

}  // namespace vln::db
