/*
 * Implements an in-memory TDataSet for the framework tests, plus a connection that closes its
 * datasets. rows_ holds the source rows in physical order, each with an id that is never reused.
 * view_ lists the indexes of the rows that match the master link, and pos_ walks view_, with -1
 * and view_.size() as the cracks before the first and after the last row. GetRecord moves pos_ and
 * calls Fetch, which copies the row into a Buffer, fills the source-computed columns and applies
 * both filters. Posts, inserts and deletes change rows_, rebuild view_ and find the cursor row
 * again by its id, which is also the whole content of a bookmark.
 */
#include "components/framework/memdataset.h"

#include <algorithm>
#include <cstring>

namespace vln::db::test {

void TMemConnection::DoDisconnect() {
  Log.push_back("DoDisconnect");
  // Goes from the last index down, so if closing a dataset takes it out of the connection's list,
  // the indexes still to visit stay valid.
  for (int i = DataSetCount() - 1; i >= 0; --i) DataSets(i).Close();
}

TMemDataSet::TMemDataSet(std::vector<TMemColumn> columns, std::string name)
    : TDataSet(std::move(name)), columns_(std::move(columns)) {
  // Shared handler for master changes: the dataset must be in browse mode, view_ is filtered again
  // against the master's current values, and the cursor moves to the first row.
  auto follow = [this] {
    HookLog.push_back("MasterChanged");
    CheckBrowseMode();
    RebuildView();
    First();
  };
  masterLink_.OnMasterChange = follow;
  // A disabled link reuses the same handler; once the link is inactive, RebuildView has no key
  // columns, so every row shows.
  masterLink_.OnMasterDisable = follow;
}

TMemDataSet::~TMemDataSet() {
  // Close may run hooks that throw; an exception leaving a destructor would end the program
  // through std::terminate, so it is swallowed here.
  try {
    Close();
  } catch (...) {
  }
}

void TMemDataSet::AddRow(std::vector<TVariant> values) {
  // Pads short value lists with default values and drops extras, so every row has one value per
  // column. Ids start at 1 and only grow: on a new dataset the first row gets id 1, and a null
  // ftAutoInc column in it becomes 1. The view is not rebuilt, so a row added while open shows
  // only after a refresh.
  values.resize(columns_.size());
  int id = nextId_++;
  for (std::size_t c = 0; c < columns_.size(); ++c)
    if (columns_[c].Type == ftAutoInc && values[c].IsNull()) values[c] = TVariant(id);
  rows_.push_back({id, std::move(values)});
}

// Copies of the values in physical order, without the row ids.
std::vector<std::vector<TVariant>> TMemDataSet::Rows() const {
  std::vector<std::vector<TVariant>> out;
  for (const Row& r : rows_) out.push_back(r.values);
  return out;
}

void TMemDataSet::SetMasterSource(TDataSource* source) {
  if (source != nullptr && IsLinkedTo(source)) DatabaseError("Circular data link", this);
  masterLink_.SetDataSource(source);
}

TBookmark TMemDataSet::MakeBookmark(int id) {
  // A bookmark is the raw bytes of the row id, sizeof(int) long, matching the bookmark size set in
  // InternalOpen.
  TBookmark b(sizeof id);
  std::memcpy(b.data(), &id, sizeof id);
  return b;
}

int TMemDataSet::BookmarkId(const TBookmark& bookmark) {
  // A bookmark of any other size yields 0, which names no row since ids start at 1, so RowIndex
  // then gives -1.
  int id = 0;
  if (bookmark.size() == sizeof id) std::memcpy(&id, bookmark.data(), sizeof id);
  return id;
}

int TMemDataSet::RowIndex(int id) const {
  // Linear search by id; the result is a position in rows_, not in view_, or -1 when absent.
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].id == id) return static_cast<int>(i);
  return -1;
}

// With an active master link, the field list is detailFields_ when set and the master's field
// names otherwise. Each listed name picks the columns of that name, and a row stays in view_ only
// when key column k equals master field k for every k that both lists have. Without a link there
// are no keys, and every row matches.
void TMemDataSet::RebuildView() {
  std::vector<int> keys;  // column per master field
  if (masterLink_.Active()) {
    std::vector<std::string> names;
    std::string list = detailFields_.empty() ? masterLink_.FieldNames() : detailFields_;
    // The bound start <= size also yields the piece after a trailing separator: "A;B" gives "A"
    // (end 1, start 2) and "B" (npos clamped to 3, start 4), while "A;" gives "A" and an empty
    // name.
    for (std::size_t start = 0; start <= list.size();) {
      std::size_t end = std::min(list.find(';', start), list.size());
      names.push_back(Trim(std::string_view(list).substr(start, end - start)));
      start = end + 1;
    }
    // A name that matches no column adds no key, and a name matching several columns adds one key
    // each, so later keys pair with different master fields by position.
    for (const std::string& n : names)
      for (std::size_t c = 0; c < columns_.size(); ++c)
        if (SameText(columns_[c].Name, n)) keys.push_back(static_cast<int>(c));
  }
  view_.clear();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    bool match = true;
    for (std::size_t k = 0; k < keys.size() && k < masterLink_.Fields().size(); ++k)
      match = match && rows_[i].values[static_cast<std::size_t>(keys[k])] == masterLink_.Fields()[k]->Value();
    if (match) view_.push_back(static_cast<int>(i));
  }
  // Keeps pos_ in [-1, view_.size()]: a cursor at 5 over a view that shrinks to 2 rows lands on
  // the end crack at 2.
  pos_ = std::clamp(pos_, -1, static_cast<int>(view_.size()));
}

bool TMemDataSet::FilterTextAccepts(const Row& row) const {
  if (Filter().empty()) return true;
  // The text before '=' names the column and the rest is the wanted value; without '=', the whole
  // text is the name and the wanted value is empty.
  std::size_t eq = Filter().find('=');
  std::string name = Trim(Filter().substr(0, eq));
  std::string wanted = eq == std::string::npos ? std::string() : Trim(Filter().substr(eq + 1));
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (!SameText(columns_[c].Name, name)) continue;
    std::string value = VarToStr(row.values[c]);
    // A trailing '*' asks for a prefix match unless foNoPartialCompare is set: "Name=Sm*" compares
    // the first two characters of the value with "Sm".
    if (!wanted.empty() && wanted.back() == '*' && !FilterOptions().Contains(foNoPartialCompare)) {
      wanted.pop_back();
      value = value.substr(0, wanted.size());
    }
    return FilterOptions().Contains(foCaseInsensitive) ? SameText(value, wanted) : value == wanted;
  }
  // When no column has that name the row is rejected, so such a filter hides every row.
  return false;
}

// Every buffer is a Buffer, which the static_casts in Fetch, InternalInitRecord and the field data
// methods depend on.
std::unique_ptr<TRecordBuffer> TMemDataSet::AllocRecordBuffer() { return std::make_unique<Buffer>(); }

void TMemDataSet::InternalOpen() {
  HookLog.push_back("InternalOpen");
  // The connection is opened and this dataset registered before field definitions are built.
  if (connection_ != nullptr) {
    connection_->Open();
    connection_->RegisterClient(*this);
  }
  InitFieldDefs();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  SetBookmarkSize(sizeof(int));
  open_ = true;
  // Starting on the front crack makes the first gmNext land on view_[0].
  pos_ = -1;
  RebuildView();
}

void TMemDataSet::InternalClose() {
  HookLog.push_back("InternalClose");
  // Undoes InternalOpen: fields are unbound and, when they were created by default, destroyed
  // before the connection lets go of the dataset.
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  open_ = false;
  view_.clear();
  if (connection_ != nullptr) connection_->UnRegisterClient(*this);
}

void TMemDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  // Field definitions follow column order, so field number n reads values[n - 1] in GetFieldData
  // and SetFieldData.
  for (const TMemColumn& c : columns_) {
    TFieldDef& def = FieldDefs().Add(c.Name, c.Type, c.Size, c.Required);
    if (c.ReadOnly) def.SetAttributes(def.Attributes() + TFieldAttributes{faReadonly});
    def.SetInternalCalcField(c.InternalCalc);
  }
}

// Reads the cursor row into the buffer, with the source-computed columns
// and the calculated fields.
bool TMemDataSet::Fetch(TRecordBuffer& buffer) {
  // Requires pos_ inside view_, which GetRecord and the scans in GetRecordCount and GetRecNo
  // ensure; BeforeRead may throw before anything is copied.
  const Row& row = rows_[static_cast<std::size_t>(view_[static_cast<std::size_t>(pos_)])];
  if (BeforeRead) BeforeRead(row.id);
  auto& b = static_cast<Buffer&>(buffer);
  b.values = row.values;
  // Each internal-calc column becomes twice the integer in its Source column, so a Source of 21
  // gives 42; a null source leaves the stored value.
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (!columns_[c].InternalCalc) continue;
    for (std::size_t s = 0; s < columns_.size(); ++s)
      if (SameText(columns_[s].Name, columns_[c].Source) && !row.values[s].IsNull())
        b.values[c] = TVariant(*VarToInt(row.values[s]) * 2);
  }
  // Bookmark and flag mark the buffer as a current row whose id can be found again.
  b.Bookmark = MakeBookmark(row.id);
  b.BookmarkFlag = bfCurrent;
  GetCalcFields(b);
  // Filter text is checked before OnFilterRecord; a false result tells GetRecord to skip the row,
  // even though the buffer is already filled.
  if (!Filtered()) return true;
  return FilterTextAccepts(row) && FilterRecordAccepts(b);
}

TGetResult TMemDataSet::GetRecord(TRecordBuffer& buffer, TGetMode mode, bool doCheck) {
  // gmNext and gmPrior step one row per pass, so rows the filters reject are skipped in the
  // direction of travel; gmCurrent does not move and reports grError for a rejected row. With
  // three rows in view_ and pos_ at -1, gmNext tries index 0, then 1 if 0 is rejected, and returns
  // grEOF once index 2 is passed.
  const int n = static_cast<int>(view_.size());
  for (;;) {
    // Stepping past a crack is prevented, so repeated gmNext at the end keeps pos_ at n.
    if (mode == gmNext && pos_ < n) ++pos_;
    if (mode == gmPrior && pos_ >= 0) --pos_;
    if (pos_ < 0) return grBOF;
    if (pos_ >= n) return grEOF;
    try {
      if (Fetch(buffer)) return grOK;
    } catch (const EDatabaseError&) {
      // Only EDatabaseError is handled: with doCheck it propagates, otherwise it becomes grError.
      if (doCheck) throw;
      return grError;
    }
    if (mode == gmCurrent) return grError;
  }
}

void TMemDataSet::InternalRefresh() {
  // Remembers the id of the cursor row (0 on a crack, which matches no row), rebuilds the view and
  // moves back onto that row; if the row is gone or filtered out, pos_ keeps the clamped old
  // position.
  int id = pos_ >= 0 && pos_ < static_cast<int>(view_.size())
               ? rows_[static_cast<std::size_t>(view_[static_cast<std::size_t>(pos_)])].id
               : 0;
  RebuildView();
  auto it = std::find(view_.begin(), view_.end(), RowIndex(id));
  if (it != view_.end()) pos_ = static_cast<int>(it - view_.begin());
}

void TMemDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  // The row must still exist and be in the current view; a row hidden by the master link counts as
  // not found.
  int index = RowIndex(BookmarkId(bookmark));
  auto it = std::find(view_.begin(), view_.end(), index);
  if (index < 0 || it == view_.end()) DatabaseError(SRecordNotFound, this);
  pos_ = static_cast<int>(it - view_.begin());
}

void TMemDataSet::InternalInitRecord(TRecordBuffer& buffer) {
  static_cast<Buffer&>(buffer).values.assign(columns_.size(), TVariant{});
}

void TMemDataSet::WriteRow(bool append) {
  // Constraints are checked and BeforeWrite runs before rows_ changes, so a throw from either
  // leaves the rows as they were.
  if (ConstraintEvaluator) CheckConstraints([this](std::string_view c) { return ConstraintEvaluator(*this, c); });
  if (BeforeWrite) BeforeWrite();
  auto& b = static_cast<Buffer&>(*ActiveBuffer());
  int id;
  // In dsEdit the buffer's bookmark finds the row being edited and its values are replaced; any
  // other state adds a new row with the next id.
  if (State() == dsEdit) {
    id = BookmarkId(b.Bookmark);
    int index = RowIndex(id);
    if (index < 0) DatabaseError(SRecordNotFound, this);
    rows_[static_cast<std::size_t>(index)].values = b.values;
  } else {
    Row row{nextId_++, b.values};
    for (std::size_t c = 0; c < columns_.size(); ++c)
      if (columns_[c].Type == ftAutoInc && row.values[c].IsNull()) row.values[c] = TVariant(row.id);
    std::size_t at = rows_.size();
    // An insert goes before the physical row under the cursor, with the front crack counting as
    // the first row; append, an EOF buffer, an empty view or the end crack put it last. For view_
    // {0, 2} and pos_ 1, the new row goes to rows_[2] and the old one moves to rows_[3].
    if (!append && b.BookmarkFlag != bfEOF && !view_.empty() && pos_ < static_cast<int>(view_.size()))
      at = static_cast<std::size_t>(view_[static_cast<std::size_t>(std::max(pos_, 0))]);
    id = row.id;
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), std::move(row));
  }
  // Rebuilding is needed because an insert shifts row indexes; the cursor then goes onto the
  // written row, or onto the end crack if the master link hides it.
  RebuildView();
  int index = RowIndex(id);
  auto it = std::find(view_.begin(), view_.end(), index);
  pos_ = it == view_.end() ? static_cast<int>(view_.size()) : static_cast<int>(it - view_.begin());
}

void TMemDataSet::InternalPost() {
  HookLog.push_back("InternalPost");
  TDataSet::InternalPost();
  WriteRow(false);
}

void TMemDataSet::InternalAddRecord(TRecordBuffer& /*buffer*/, bool append) {
  HookLog.push_back(append ? "InternalAddRecord(append)" : "InternalAddRecord(insert)");
  CheckRequiredFields();
  WriteRow(append);
}

void TMemDataSet::InternalDelete() {
  HookLog.push_back("InternalDelete");
  // The row is located by the active buffer's bookmark, not by pos_.
  int index = RowIndex(BookmarkId(ActiveBuffer()->Bookmark));
  if (index < 0) DatabaseError(SRecordNotFound, this);
  rows_.erase(rows_.begin() + index);
  // The old position is kept so the cursor lands on the row that followed, or on the end crack:
  // deleting the last of three rows at pos_ 2 leaves pos_ 2 over a view of two.
  int keep = pos_;
  RebuildView();
  pos_ = std::min(keep, static_cast<int>(view_.size()));
}

TVariant TMemDataSet::GetFieldData(const TField& field, TRecordBuffer& buffer) {
  // FieldNo is 1-based; at() throws std::out_of_range for a field number beyond the columns.
  return static_cast<Buffer&>(buffer).values.at(static_cast<std::size_t>(field.FieldNo() - 1));
}

void TMemDataSet::SetFieldData(const TField& field, TRecordBuffer& buffer, const TVariant& value) {
  static_cast<Buffer&>(buffer).values.at(static_cast<std::size_t>(field.FieldNo() - 1)) = value;
}

int TMemDataSet::GetRecordCount() {
  // Without a filter the count is the view size. With one, each row is fetched into a scratch
  // buffer, which also runs BeforeRead and the calculated fields, and pos_ is restored afterwards.
  if (!Filtered()) return static_cast<int>(view_.size());
  int count = 0;
  Buffer scratch;
  int keep = pos_;
  for (pos_ = 0; pos_ < static_cast<int>(view_.size()); ++pos_)
    if (Fetch(scratch)) ++count;
  pos_ = keep;
  return count;
}

int TMemDataSet::GetRecNo() {
  TRecordBuffer* b = GetActiveRecBuf();
  // Returns -1 when there is no active buffer or its flag is not bfCurrent.
  if (b == nullptr || b->BookmarkFlag != bfCurrent) return -1;
  int index = RowIndex(BookmarkId(b->Bookmark));
  int recNo = 0;
  Buffer scratch;
  int keep = pos_;
  int found = -1;
  // Counts the rows that pass the filters up to the active row: with A, B, C in view and B
  // filtered out, C is record 2. A row that itself fails the filter gives -1.
  for (pos_ = 0; pos_ < static_cast<int>(view_.size()) && found < 0; ++pos_) {
    bool passes = !Filtered() || Fetch(scratch);
    if (passes) ++recNo;
    if (view_[static_cast<std::size_t>(pos_)] == index) found = passes ? recNo : -1;
  }
  pos_ = keep;
  CursorPosChanged();
  return found;
}

int TMemDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // Empty bookmarks equal each other and sort before any other. Otherwise the sign follows
  // physical position in rows_, not id order, and an unknown id counts as position -1.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
  return RowIndex(BookmarkId(a)) - RowIndex(BookmarkId(b));
}

// A bookmark stays valid while its row exists in rows_, whether or not the view shows it.
bool TMemDataSet::BookmarkValid(const TBookmark& bookmark) { return RowIndex(BookmarkId(bookmark)) >= 0; }

void TMemDataSet::UpdateIndexDefs() {
  indexDefs_.Clear();
  for (const auto& [name, fields] : SourceIndexes) indexDefs_.Add(name, fields);
}

bool TMemDataSet::GetIsIndexField(const TField& field) const {
  // Only an index whose whole field list equals the field name counts, ignoring case, so a field
  // that is one part of a compound list is not reported.
  for (const auto& [name, fields] : SourceIndexes)
    if (SameText(fields, field.FieldName())) return true;
  return false;
}

}  // namespace vln::db::test
