// Data sources connect a dataset to the things that follow it: controls and
// detail datasets, through data links.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/component.h"
#include "framework/dataset.h"

namespace vln::db {

class TDataLink;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(std::string name = {});
  ~TDataSource() override;

  TDataSet* DataSet() const { return dataset_; }
  // Raises when the dataset follows this source (directly or through its
  // masters).
  void SetDataSet(TDataSet* dataset);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool on);
  // Whether a control's edit puts the dataset into edit mode.
  bool AutoEdit() const { return autoEdit_; }
  void SetAutoEdit(bool on) { autoEdit_ = on; }
  // The dataset's state as the links see it: inactive while disabled.
  TDataSetState State() const { return state_; }
  void Edit();
  // Whether this source shows the dataset or a dataset the dataset follows.
  bool IsLinkedTo(const TDataSet* dataset) const;

  std::function<void(TDataSource&)> OnStateChange;
  // The field that changed, or null when the record or the records changed.
  std::function<void(TDataSource&, TField*)> OnDataChange;
  std::function<void(TDataSource&)> OnUpdateData;

 private:
  friend class TDataSet;
  friend class TDataLink;

  void DataEvent(TDataEvent event, TField* field, int info);
  void UpdateState();
  void AddLink(TDataLink* link);
  void RemoveLink(TDataLink* link);

  TDataSet* dataset_ = nullptr;
  bool enabled_ = true;
  bool autoEdit_ = true;
  TDataSetState state_ = dsInactive;
  std::vector<TDataLink*> links_;
};

// A follower of a data source.  Controls and master links derive from it and
// override the notifications they need.  A link asks for a number of record
// buffers (a grid shows several rows) and sees a window of that many records
// of the dataset's buffers that always holds the active record.
class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return source_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const { return source_ ? source_->DataSet() : nullptr; }
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool on);

  int BufferCount() const { return bufferCount_; }
  void SetBufferCount(int count);
  // The active record's position in the link's window, from 0.
  int ActiveRecord() const;
  // Makes another record of the window the one fields read, without moving
  // the cursor (to show the rows of a grid); set it back afterwards.
  void SetActiveRecord(int index);
  // The number of records in the window.
  int RecordCount() const;

  // Puts the dataset into edit mode when the source allows it; returns
  // whether the link is editing now.
  bool Edit();
  // Asks the link to write its pending input (UpdateData).
  void UpdateRecord();

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  // The window moved by distance records.
  virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  friend class TDataSet;

  void DataEvent(TDataEvent event, TField* field, int info);
  void UpdateState();
  int UpdateWindow(int shift);

  TDataSource* source_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
  bool readOnly_ = false;
  bool updating_ = false;
  int bufferCount_ = 1;
  int firstRecord_ = 0;
};

// The link of a detail dataset to its master: it resolves the master's link
// fields and tells the detail when the master moves to another record, when
// one of the link fields changes, or when the master goes away.
class TMasterDataLink : public TDataLink {
 public:
  explicit TMasterDataLink(TDataSet& detail) : detail_(detail) {}

  TDataSet& DetailDataSet() const { return detail_; }
  // The master's link fields, ";"-separated.
  const std::string& FieldNames() const { return fieldNames_; }
  void SetFieldNames(std::string names);
  // The master's fields while active.
  const std::vector<TField*>& Fields() const { return fields_; }

  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* field) override;

 private:
  TDataSet& detail_;
  std::string fieldNames_;
  std::vector<TField*> fields_;
};

}  // namespace vln::db
