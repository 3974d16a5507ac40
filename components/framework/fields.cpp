/*
 * Classifies field types, converts variants to a field's native type, and implements fields, the
 * dataset's list of them, and field definitions. A field reads and writes through its dataset:
 * plain values go through GetFieldValue and StoreFieldValue, blob values through a blob stream.
 * Every write first passes ConvertValue, which converts with VarAsType and then checks integer
 * ranges and the lengths of strings and bytes. Definitions produce fields through CreateField,
 * which adds them to the dataset's Fields, where CheckInactive runs and duplicate names are
 * refused.
 */
#include "framework/fields.h"

#include <algorithm>
#include <limits>

#include "framework/convert.h"
#include "framework/dataset.h"
#include "framework/messages.h"

namespace vln::db {

// ---- Field types

std::string_view FieldTypeName(TFieldType type) {
  switch (type) {
    case ftUnknown: return "Unknown";
    case ftString: return "String";
    case ftSmallint: return "Smallint";
    case ftInteger: return "Integer";
    case ftWord: return "Word";
    case ftBoolean: return "Boolean";
    case ftFloat: return "Float";
    case ftCurrency: return "Currency";
    case ftBCD: return "BCD";
    case ftDate: return "Date";
    case ftTime: return "Time";
    case ftDateTime: return "DateTime";
    case ftBytes: return "Bytes";
    case ftVarBytes: return "VarBytes";
    case ftAutoInc: return "AutoInc";
    case ftBlob: return "Blob";
    case ftMemo: return "Memo";
    case ftGraphic: return "Graphic";
    case ftFmtMemo: return "FmtMemo";
    case ftTypedBinary: return "TypedBinary";
    case ftWideString: return "WideString";
  }
  return "Unknown";
}

bool IsTextType(TFieldType t) {
  return t == ftString || t == ftWideString || t == ftMemo || t == ftFmtMemo;
}
bool IsIntegerType(TFieldType t) {
  return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc;
}
bool IsFloatType(TFieldType t) { return t == ftFloat || t == ftCurrency || t == ftBCD; }
bool IsBinaryType(TFieldType t) {
  return t == ftBytes || t == ftVarBytes || t == ftBlob || t == ftGraphic || t == ftTypedBinary;
}
bool IsBlobType(TFieldType t) {
  return t == ftBlob || t == ftMemo || t == ftGraphic || t == ftFmtMemo || t == ftTypedBinary;
}

// Returns empty when the value has no form in that type. A null value or ftUnknown passes through
// unchanged, and text types accept any value as its text.
std::optional<TVariant> VarAsType(const TVariant& value, TFieldType type) {
  // Built in place: moving a variant into an optional trips GCC 12's
  // uninitialized-use warning.
  std::optional<TVariant> out;
  // Leaves out empty when the converter found no form, so the caller can tell a failed conversion
  // from a null result.
  auto put = [&out](const auto& converted) {
    if (converted) out.emplace(*converted);
  };
  if (value.IsNull() || type == ftUnknown)
    out.emplace(value);
  else if (IsTextType(type))
    out.emplace(VarToStr(value));
  else if (IsIntegerType(type))
    put(VarToInt(value));
  else if (IsFloatType(type))
    put(VarToFloat(value));
  else if (IsBinaryType(type))
    put(VarToBytes(value));
  else if (type == ftBoolean)
    put(VarToBool(value));
  else if (type == ftDate)
    put(VarToDate(value));
  else if (type == ftTime)
    put(VarToTime(value));
  else if (type == ftDateTime)
    put(VarToDateTime(value));
  return out;
}

// Maps the variant's held alternative, not any field's type: every integer reports ftInteger and
// every byte array ftBlob.
TFieldType VarFieldType(const TVariant& value) {
  struct Visitor {
    TFieldType operator()(std::monostate) const { return ftUnknown; }
    TFieldType operator()(bool) const { return ftBoolean; }
    TFieldType operator()(std::int64_t) const { return ftInteger; }
    TFieldType operator()(double) const { return ftFloat; }
    TFieldType operator()(const std::string&) const { return ftString; }
    TFieldType operator()(TDate) const { return ftDate; }
    TFieldType operator()(TTime) const { return ftTime; }
    TFieldType operator()(TDateTime) const { return ftDateTime; }
    TFieldType operator()(const TBytes&) const { return ftBlob; }
  };
  return std::visit(Visitor{}, value.Get());
}

std::string_view VarTypeName(const TVariant& value) {
  if (value.IsNull()) return "Null";
  // Bytes gets its own name here because VarFieldType would report it as Blob.
  if (value.Is<TBytes>()) return "Bytes";
  return FieldTypeName(VarFieldType(value));
}

// ---- TField

TField::TField(std::string fieldName, TFieldType dataType, int size, TFieldKind kind)
    : fieldName_(std::move(fieldName)), dataType_(dataType), size_(size), kind_(kind) {}

int TField::Index() const { return dataset_ ? dataset_->Fields().IndexOf(*this) : -1; }

TDataSet& TField::CheckDataSet() const {
  if (dataset_ == nullptr) DatabaseError(Format(SFieldNoDataSet, fieldName_));
  return *dataset_;
}

void TField::AccessError(std::string_view typeName) const {
  DatabaseError(Format(SFieldAccessError, DisplayLabel(), typeName), dataset_);
}

// In the set-key state only index fields may be changed, regardless of the dataset's CanModify.
// Calculated and internally calculated fields are never modifiable.
bool TField::CanModify() const {
  if (dataset_ == nullptr || readOnly_ || kind_ != fkData) return false;
  if (dataset_->State() == dsSetKey) return dataset_->GetIsIndexField(*this);
  return dataset_->CanModify();
}

// For a blob field the raw value only decides null; the content is read in full through a
// read-mode blob stream, returned as a string for memo types and as bytes otherwise.
TVariant TField::Value() const {
  TDataSet& ds = CheckDataSet();
  TVariant raw = ds.GetFieldValue(*this);
  if (!IsBlob() || raw.IsNull()) return raw;
  // CreateBlobStream takes a mutable field, hence the cast inside this const method.
  auto stream = ds.CreateBlobStream(const_cast<TField&>(*this), bmRead);
  TBytes bytes = stream->ReadAll();
  if (IsTextType(dataType_))
    return TVariant(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return TVariant(std::move(bytes));
}

bool TField::IsNull() const { return CheckDataSet().GetFieldValue(*this).IsNull(); }

// Writability is checked before conversion, so a read-only field raises for that even when the
// value is also invalid. A blob write opens a write stream, writes the bytes when VarToBytes
// yields any, and always flushes.
void TField::SetValue(const TVariant& value) {
  TDataSet& ds = CheckDataSet();
  ds.CheckFieldWritable(*this);
  TVariant native = ConvertValue(value);
  if (!IsBlob()) {
    ds.StoreFieldValue(*this, native);
    return;
  }
  auto stream = ds.CreateBlobStream(*this, bmWrite);
  if (auto bytes = VarToBytes(native)) stream->Write(*bytes);
  stream->Flush();
}

// Null passes through unchecked, so the range and size checks below never see it.
TVariant TField::ConvertValue(const TVariant& value) const {
  if (value.IsNull()) return value;
  std::optional<TVariant> native = VarAsType(value, dataType_);
  // No native form: a text value aimed at a numeric, boolean or date/time field gets a message
  // quoting the text, e.g. "abc" for an Integer field gives SInvalidIntegerValue; every other case
  // ends in AccessError naming the value's type.
  if (!native) {
    if (auto text = value.If<std::string>()) {
      std::string_view msg = SFieldAccessError;
      if (IsIntegerType(dataType_)) msg = SInvalidIntegerValue;
      else if (IsFloatType(dataType_)) msg = SInvalidFloatValue;
      else if (dataType_ == ftBoolean) msg = SInvalidBoolValue;
      else if (dataType_ == ftDate) msg = SInvalidDateValue;
      else if (dataType_ == ftTime) msg = SInvalidTimeValue;
      else if (dataType_ == ftDateTime) msg = SInvalidDateTimeValue;
      if (msg != SFieldAccessError) DatabaseError(Format(msg, *text, DisplayLabel()), dataset_);
    }
    AccessError(VarTypeName(value));
  }
  // Integer results are range-checked: Smallint -32768..32767, Word 0..65535, otherwise the 32-bit
  // range. For example 70000 stored in a Word field exceeds 65535 and raises SFieldRangeError.
  if (auto i = native->If<std::int64_t>()) {
    std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    if (dataType_ == ftSmallint) lo = -32768, hi = 32767;
    if (dataType_ == ftWord) lo = 0, hi = 65535;
    if (*i < lo || *i > hi) DatabaseError(Format(SFieldRangeError, *i, DisplayLabel(), lo, hi), dataset_);
  }
  // A positive size caps the string's length in bytes; size 0 means no limit. With size 5,
  // "abcdef" has length 6 and raises SFieldTooLong. VarAsType always yields a string for these
  // types, so the dereference holds.
  if (size_ > 0 && (dataType_ == ftString || dataType_ == ftWideString)) {
    auto len = native->If<std::string>()->size();
    if (len > static_cast<std::size_t>(size_))
      DatabaseError(Format(SFieldTooLong, len, DisplayLabel(), size_), dataset_);
  }
  // Same cap for fixed and variable byte fields, measured in bytes.
  if (size_ > 0 && (dataType_ == ftBytes || dataType_ == ftVarBytes)) {
    auto len = native->If<TBytes>()->size();
    if (len > static_cast<std::size_t>(size_))
      DatabaseError(Format(SFieldTooLong, len, DisplayLabel(), size_), dataset_);
  }
  return std::move(*native);
}

std::string TField::AsString() const { return VarToStr(Value()); }

// Each typed reader hands VarAs a default for a null value, a converter, and an AccessError call
// naming the requested type for a value with no such form.
std::int32_t TField::AsInteger() const {
  return VarAs<std::int32_t>(Value(), 0, VarToInt32, [this] { AccessError("Integer"); });
}

double TField::AsFloat() const {
  return VarAs<double>(Value(), 0.0, [](const TVariant& v) { return VarToFloat(v); },
                       [this] { AccessError("Float"); });
}

bool TField::AsBoolean() const {
  return VarAs<bool>(Value(), false, VarToBool, [this] { AccessError("Boolean"); });
}

TDate TField::AsDate() const {
  return VarAs<TDate>(Value(), TDate{}, [](const TVariant& v) { return VarToDate(v); },
                      [this] { AccessError("Date"); });
}

TTime TField::AsTime() const {
  return VarAs<TTime>(Value(), TTime{0}, VarToTime, [this] { AccessError("Time"); });
}

TDateTime TField::AsDateTime() const {
  return VarAs<TDateTime>(Value(), TDateTime{}, [](const TVariant& v) { return VarToDateTime(v); },
                          [this] { AccessError("DateTime"); });
}

TBytes TField::AsBytes() const {
  return VarAs<TBytes>(Value(), TBytes{}, VarToBytes, [this] { AccessError("Bytes"); });
}

// ---- TFields

TField* TFields::FindField(std::string_view name) const {
  // Name lookup ignores letter case through SameText; the first match in list order wins.
  for (const auto& f : fields_)
    if (SameText(f->FieldName(), name)) return f.get();
  return nullptr;
}

TField& TFields::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (f == nullptr) DatabaseError(Format(SFieldNotFound, name), &dataset_);
  return *f;
}

TField* TFields::FieldByNumber(int fieldNo) const {
  for (const auto& f : fields_)
    if (f->FieldNo() == fieldNo && fieldNo > 0) return f.get();
  return nullptr;
}

int TFields::IndexOf(const TField& field) const {
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i].get() == &field) return static_cast<int>(i);
  return -1;
}

// A duplicate name in any letter case raises; the passed field then dies with its unique_ptr. The
// owner pointer is set before the field is stored.
TField& TFields::Add(std::unique_ptr<TField> field) {
  dataset_.CheckInactive();
  if (FindField(field->FieldName()) != nullptr)
    DatabaseError(Format(SDuplicateFieldName, field->FieldName()), &dataset_);
  field->dataset_ = &dataset_;
  fields_.push_back(std::move(field));
  return *fields_.back();
}

// Removing destroys the field; a field not in the list is ignored.
void TFields::Remove(TField& field) {
  dataset_.CheckInactive();
  int i = IndexOf(field);
  if (i >= 0) fields_.erase(fields_.begin() + i);
}

void TFields::Clear() { fields_.clear(); }

// ---- TFieldDef

TField& TFieldDef::CreateField(TDataSet& dataset) const {
  // Internally calculated definitions make fkInternalCalc fields that are always read-only. The
  // field keeps the definition's number so FieldByNumber can find it.
  auto field = std::make_unique<TField>(name_, dataType_, size_, internalCalc_ ? fkInternalCalc : fkData);
  field->required_ = Required();
  field->readOnly_ = attributes_.Contains(faReadonly) || internalCalc_;
  field->fieldNo_ = fieldNo_;
  return dataset.Fields().Add(std::move(field));
}

void TFieldDef::Assign(const TFieldDef& other) {
  name_ = other.name_;
  dataType_ = other.dataType_;
  size_ = other.size_;
  precision_ = other.precision_;
  fieldNo_ = other.fieldNo_;
  attributes_ = other.attributes_;
  internalCalc_ = other.internalCalc_;
}

// ---- TFieldDefs

TFieldDef& TFieldDefs::AddFieldDef() {
  // The ID comes from a counter that Clear never resets; the field number is the new count, so the
  // third definition added to an empty list gets number 3.
  items_.push_back(std::make_unique<TFieldDef>(*this, nextId_++));
  items_.back()->SetFieldNo(Count());
  return *items_.back();
}

TFieldDef& TFieldDefs::Add(std::string name, TFieldType dataType, int size, bool required) {
  // The name is checked before anything is added, so a refused name leaves the collection
  // unchanged.
  if (IndexOf(name) >= 0) DatabaseError(Format(SDuplicateFieldName, name), dataset_);
  TFieldDef& def = AddFieldDef();
  def.SetName(std::move(name));
  def.SetDataType(dataType);
  def.SetSize(size);
  def.SetRequired(required);
  return def;
}

TFieldDef& TFieldDefs::Find(std::string_view name) const {
  int i = IndexOf(name);
  if (i < 0) DatabaseError(Format(SFieldNotFound, name), dataset_);
  return *items_[static_cast<std::size_t>(i)];
}

int TFieldDefs::IndexOf(std::string_view name) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (SameText(items_[i]->Name(), name)) return static_cast<int>(i);
  return -1;
}

TFieldDef* TFieldDefs::FindItemID(int id) const {
  for (const auto& d : items_)
    if (d->ID() == id) return d.get();
  return nullptr;
}

void TFieldDefs::Delete(int index) { items_.erase(items_.begin() + index); }

void TFieldDefs::Clear() { items_.clear(); }

void TFieldDefs::Assign(const TFieldDefs& other) {
  // The self check matters because Clear would otherwise destroy the source before copying. Copies
  // get fresh IDs from this collection's counter, then Assign overwrites their field numbers with
  // the source's.
  if (&other == this) return;
  Clear();
  for (const auto& d : other.items_) AddFieldDef().Assign(*d);
}

void TFieldDefs::Update() {
  // Skipped once marked updated or when there is no dataset; this method never sets the flag
  // itself.
  if (updated_ || dataset_ == nullptr) return;
  dataset_->InitFieldDefs();
}

}  // namespace vln::db
