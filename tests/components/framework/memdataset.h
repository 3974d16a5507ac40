// A small dataset over rows in memory, implementing the framework's hooks the
// way a table cursor does: a cursor with cracks before the first and after the
// last row, bookmarks that stay valid across inserts and deletes, a filter
// text of the form Field=Value, OnFilterRecord, a master link, constraints
// checked by a caller-supplied evaluator, and injectable failures.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/db.h"

namespace vln::db::test {

struct TMemColumn {
  std::string Name;
  TFieldType Type = ftString;
  int Size = 0;
  bool Required = false;
  bool ReadOnly = false;
  bool InternalCalc = false;  // computed by the source: twice the column Source
  std::string Source{};
};

class TMemConnection : public TCustomConnection {
 public:
  using TCustomConnection::TCustomConnection;
  ~TMemConnection() override { Close(); }
  std::vector<std::string> Log;

 protected:
  void DoConnect() override { Log.push_back("DoConnect"); }
  // Closes the datasets that use the connection, last first.
  void DoDisconnect() override;
};

class TMemDataSet : public TDataSet {
 public:
  explicit TMemDataSet(std::vector<TMemColumn> columns, std::string name = "Mem");
  ~TMemDataSet() override;

  // The rows of the source, independent of the open state.  Rows added while
  // open show after a refresh, as changes of another user would.
  void AddRow(std::vector<TVariant> values);
  std::vector<std::vector<TVariant>> Rows() const;

  void SetReadOnly(bool on) { readOnly_ = on; }
  void SetConnection(TCustomConnection* connection) { connection_ = connection; }
  void SetMasterSource(TDataSource* source);
  void SetMasterFields(std::string names) { masterLink_.SetFieldNames(std::move(names)); }
  void SetDetailFields(std::string names) { detailFields_ = std::move(names); }
  TDataSource* GetDataSource() const override { return masterLink_.DataSource(); }
  TIndexDefs& IndexDefs() { return indexDefs_; }
  // The index definitions the source reports.
  std::vector<std::pair<std::string, std::string>> SourceIndexes;

  // Evaluates constraint conditions against the record being posted.
  std::function<bool(TDataSet&, std::string_view)> ConstraintEvaluator;
  // Called before a post writes; throw to make the post fail.
  std::function<void()> BeforeWrite;
  // Called with the row id before a row is read; throw to make the read fail.
  std::function<void(int)> BeforeRead;
  // Hooks in the order they ran.
  std::vector<std::string> HookLog;

  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;
  bool BookmarkValid(const TBookmark& bookmark) override;

  using TDataSet::ActiveBuffer;
  using TDataSet::CheckConstraints;

 protected:
  std::unique_ptr<TRecordBuffer> AllocRecordBuffer() override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return open_; }
  void InternalInitFieldDefs() override;
  TGetResult GetRecord(TRecordBuffer& buffer, TGetMode mode, bool doCheck) override;
  void InternalFirst() override { pos_ = -1; }
  void InternalLast() override { pos_ = static_cast<int>(view_.size()); }
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  void InternalInitRecord(TRecordBuffer& buffer) override;
  void InternalEdit() override { HookLog.push_back("InternalEdit"); }
  void InternalInsert() override { HookLog.push_back("InternalInsert"); }
  void InternalPost() override;
  void InternalAddRecord(TRecordBuffer& buffer, bool append) override;
  void InternalCancel() override { HookLog.push_back("InternalCancel"); }
  void InternalDelete() override;
  void InternalRefresh() override;
  TVariant GetFieldData(const TField& field, TRecordBuffer& buffer) override;
  void SetFieldData(const TField& field, TRecordBuffer& buffer, const TVariant& value) override;
  int GetRecordCount() override;
  int GetRecNo() override;
  bool GetCanModify() const override { return !readOnly_; }
  void UpdateIndexDefs() override;
  bool GetIsIndexField(const TField& field) const override;

 private:
  struct Row {
    int id;
    std::vector<TVariant> values;
  };
  struct Buffer : TRecordBuffer {
    std::vector<TVariant> values;
  };

  static TBookmark MakeBookmark(int id);
  static int BookmarkId(const TBookmark& bookmark);
  int RowIndex(int id) const;
  void RebuildView();
  bool FilterTextAccepts(const Row& row) const;
  bool Fetch(TRecordBuffer& buffer);
  void WriteRow(bool append);

  std::vector<TMemColumn> columns_;
  std::vector<Row> rows_;
  std::vector<int> view_;  // indexes into rows_ that the cursor walks
  int pos_ = -1;           // -1: before the first, view_.size(): after the last
  int nextId_ = 1;
  bool open_ = false;
  bool readOnly_ = false;
  TCustomConnection* connection_ = nullptr;
  TMasterDataLink masterLink_{*this};
  std::string detailFields_;
  TIndexDefs indexDefs_{this};
};

}  // namespace vln::db::test
