/*
 * Connects a dataset to the controls that show it: a data source registers itself in the dataset's
 * list of data sources and holds links, and each link views a window of the dataset's record
 * buffers. Dataset events reach the data source's DataEvent, which passes them to the links first
 * and then runs its own OnDataChange or OnUpdateData handler. UpdateState mirrors the dataset's
 * state, or dsInactive when the source is disabled or the dataset is closed or absent. Adding or
 * removing a link or a data source makes the dataset resize its buffer window. A master data link
 * turns changes of the master's key fields into OnMasterChange calls for a detail dataset.
 */
#include "framework/datasource.h"

#include <algorithm>

#include "framework/messages.h"

namespace vln::db {

namespace {
// dsSetKey counts as editing along with edit and insert.
bool EditModes(TDataSetState s) { return s == dsEdit || s == dsInsert || s == dsSetKey; }
}  // namespace

// ---- TDataSource

TDataSource::TDataSource(std::string name) : TComponent(std::move(name)) {}

TDataSource::~TDataSource() {
  SetDestroying();
  // The links are cut off rather than removed one by one: a null source_ makes each link's
  // destructor return at once, and their flags drop without ActiveChanged or EditingChanged being
  // called.
  for (TDataLink* link : links_) {
    link->source_ = nullptr;
    link->active_ = false;
    link->editing_ = false;
  }
  links_.clear();
  if (dataset_ != nullptr) {
    auto& list = dataset_->dataSources_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    try {
      dataset_->UpdateBufferCount();
    } catch (...) {
      // A destructor cannot report; the dataset keeps a larger window.
    }
  }
}

bool TDataSource::IsLinkedTo(const TDataSet* dataset) const {
  // Walks up the chain of masters (the dataset's master source, then that source's dataset). It
  // stops with false at a dataset without a master or a master source without a dataset.
  while (dataset != nullptr) {
    const TDataSource* master = dataset->GetDataSource();
    if (master == nullptr) return false;
    if (master == this) return true;
    dataset = master->DataSet();
  }
  return false;
}

void TDataSource::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  // This is checked before anything is detached, so a refused link leaves the old dataset
  // attached.
  if (IsLinkedTo(dataset)) DatabaseError(SCircularDataLink, this);
  if (dataset_ != nullptr) {
    auto& list = dataset_->dataSources_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    dataset_->UpdateBufferCount();
  }
  dataset_ = dataset;
  if (dataset_ != nullptr) {
    dataset_->dataSources_.push_back(this);
    dataset_->UpdateBufferCount();
  }
  UpdateState();
}

void TDataSource::SetEnabled(bool on) {
  enabled_ = on;
  UpdateState();
}

void TDataSource::Edit() {
  if (autoEdit_ && dataset_ != nullptr && dataset_->State() == dsBrowse) dataset_->Edit();
}

void TDataSource::UpdateState() {
  TDataSetState s = (dataset_ != nullptr && enabled_ && dataset_->Active()) ? dataset_->State() : dsInactive;
  if (s == state_) return;
  TDataSetState prior = state_;
  state_ = s;
  // The loop runs over a copy, so a handler that adds or removes links does not disturb it.
  std::vector<TDataLink*> links = links_;
  for (TDataLink* link : links) link->UpdateState();
  if (OnStateChange) OnStateChange(*this);
  // Going from inactive to active also counts as a data change, so the handlers show the newly
  // opened data.
  if (prior == dsInactive && OnDataChange) OnDataChange(*this, nullptr);
}

void TDataSource::DataEvent(TDataEvent event, TField* field, int info) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (state_ == dsInactive) return;
  std::vector<TDataLink*> links = links_;
  for (TDataLink* link : links) link->DataEvent(event, field, info);
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (OnDataChange) OnDataChange(*this, field);
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(*this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}

void TDataSource::AddLink(TDataLink* link) {
  links_.push_back(link);
  if (dataset_ != nullptr) dataset_->UpdateBufferCount();
}

void TDataSource::RemoveLink(TDataLink* link) {
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
  if (dataset_ != nullptr) dataset_->UpdateBufferCount();
}

// ---- TDataLink

TDataLink::~TDataLink() {
  if (source_ == nullptr) return;
  try {
    source_->RemoveLink(this);
  } catch (...) {
    // Removed already; only resizing the dataset's window failed.
  }
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == source_) return;
  if (source_ != nullptr) source_->RemoveLink(this);
  source_ = source;
  if (source_ != nullptr) source_->AddLink(this);
  UpdateState();
}

void TDataLink::SetReadOnly(bool on) {
  readOnly_ = on;
  UpdateState();
}

void TDataLink::UpdateState() {
  bool active = source_ != nullptr && source_->State() != dsInactive;
  if (active != active_) {
    active_ = active;
    firstRecord_ = 0;
    if (active_) UpdateWindow(0);
    ActiveChanged();
  }
  bool editing = active_ && !readOnly_ && EditModes(source_->State());
  if (editing != editing_) {
    editing_ = editing;
    EditingChanged();
  }
}

// Moves the window by the shift of the dataset's buffers, then as little as
// needed to hold the active record; returns that second move.
int TDataLink::UpdateWindow(int shift) {
  const TDataSet& ds = *DataSet();
  int first = firstRecord_ + shift;
  int last = first + bufferCount_ - 1;
  int count = 0;
  // Example: firstRecord_ 2, bufferCount_ 3, shift 0, and active record 6 of 8. The window 2..4
  // misses 6 by 2, so it becomes 4..6, the clamp min(4, 8-3=5) keeps 4, and 2 is returned.
  if (ds.activeRecord_ > last)
    count = ds.activeRecord_ - last;
  else if (ds.activeRecord_ < first)
    count = ds.activeRecord_ - first;
  firstRecord_ = first + count;
  // The window never runs past the last buffered record; with fewer records than buffers it starts
  // at 0.
  firstRecord_ = std::min(firstRecord_, std::max(0, ds.recordCount_ - bufferCount_));
  firstRecord_ = std::max(firstRecord_, 0);
  return count;
}

void TDataLink::DataEvent(TDataEvent event, TField* field, int info) {
  if (!active_) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      // This is skipped while the link itself writes pending input into the fields, so its own
      // change is not echoed back to it.
      if (!updating_) RecordChanged(field);
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      int count = 0;
      // In the set-key state the window stays where it is and a scroll reports a move of 0.
      if (source_->State() != dsSetKey) count = UpdateWindow(event == deDataSetScroll ? info : 0);
      if (event == deDataSetChange)
        DataSetChanged();
      else if (event == deDataSetScroll)
        DataSetScrolled(count);
      else
        LayoutChanged();
      break;
    }
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    default:
      break;
  }
}

void TDataLink::SetBufferCount(int count) {
  // There is at least one buffer, and the dataset resizes its window before this window is checked
  // against it.
  bufferCount_ = std::max(1, count);
  if (source_ != nullptr && source_->DataSet() != nullptr) source_->DataSet()->UpdateBufferCount();
  if (active_) UpdateWindow(0);
}

int TDataLink::ActiveRecord() const { return active_ ? DataSet()->activeRecord_ - firstRecord_ : 0; }

void TDataLink::SetActiveRecord(int index) {
  if (!active_) return;
  // The index is relative to the window, so it must be below this link's RecordCount.
  if (index < 0 || index >= RecordCount()) DatabaseError(SFieldIndexError, DataSet());
  DataSet()->SetActiveRecordIndex(firstRecord_ + index);
}

int TDataLink::RecordCount() const {
  if (!active_) return 0;
  return std::max(0, std::min(bufferCount_, DataSet()->recordCount_ - firstRecord_));
}

bool TDataLink::Edit() {
  if (!readOnly_ && source_ != nullptr) source_->Edit();
  return editing_;
}

void TDataLink::UpdateRecord() {
  updating_ = true;
  // updating_ is cleared on both paths, so a failing UpdateData does not leave the link ignoring
  // later field changes.
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

// ---- TMasterDataLink

void TMasterDataLink::SetFieldNames(std::string names) {
  if (names == fieldNames_) return;
  fieldNames_ = std::move(names);
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  // The key fields are looked up again on every activation change and left empty while inactive;
  // an unknown name raises from GetFieldList.
  fields_.clear();
  if (Active()) fields_ = DataSet()->GetFieldList(fieldNames_);
  if (!detail_.Active() || detail_.ComponentState().Contains(csDestroying)) return;
  if (Active() && !fields_.empty()) {
    if (OnMasterChange) OnMasterChange();
  } else if (OnMasterDisable) {
    OnMasterDisable();
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (detail_.Active()) detail_.CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* field) {
  if (DataSource()->State() == dsSetKey || !detail_.Active() || fields_.empty()) return;
  // A null field means the whole record changed; otherwise only a change to one of the key fields
  // counts.
  if (field != nullptr && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
  if (OnMasterChange) OnMasterChange();
}

}  // namespace vln::db
