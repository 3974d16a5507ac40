// Fields (the values of the current record, typed and converted) and field
// definitions (what a dataset's source offers).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/fieldtypes.h"
#include "framework/sets.h"
#include "framework/variant.h"

namespace vln::db {

class TDataSet;
class TFieldDefs;

// Data fields come from the dataset's source; calculated fields are kept by
// the framework per record buffer and filled by OnCalcFields; internally
// calculated fields are computed by the source and read like data fields.
enum TFieldKind : std::uint8_t { fkData, fkCalculated, fkInternalCalc };

enum TFieldAttribute : std::uint8_t { faHiddenCol, faReadonly, faRequired, faFixed };
using TFieldAttributes = TSet<TFieldAttribute>;

class TField {
 public:
  TField(std::string fieldName, TFieldType dataType, int size = 0, TFieldKind kind = fkData);
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  const std::string& FieldName() const { return fieldName_; }
  TFieldType DataType() const { return dataType_; }
  int Size() const { return size_; }
  TFieldKind FieldKind() const { return kind_; }
  // The number of the field definition it is bound to while the dataset is
  // open, from 1; 0 for calculated and unbound fields.
  int FieldNo() const { return fieldNo_; }
  // Position in the dataset's Fields; -1 without dataset.
  int Index() const;
  TDataSet* DataSet() const { return dataset_; }

  const std::string& DisplayLabel() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
  void SetDisplayLabel(std::string label) { displayLabel_ = std::move(label); }
  bool Visible() const { return visible_; }
  void SetVisible(bool on) { visible_ = on; }
  bool Required() const { return required_; }
  void SetRequired(bool on) { required_ = on; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool on) { readOnly_ = on; }
  bool Calculated() const { return kind_ == fkCalculated; }
  bool IsBlob() const { return IsBlobType(dataType_); }
  // Whether the user may change it now: a writable data field of a
  // modifiable dataset (in the set-key state: an index field).
  bool CanModify() const;

  // The value of the dataset's active record in the field's native type
  // (fieldtypes.h), or null.  Memo and blob values are read through the
  // dataset's blob stream.
  TVariant Value() const;
  // Converts to the native type (range and size checked) and stores it in
  // the active record; needs the edit, insert or set-key state (calculated
  // fields: the calculating state).
  void SetValue(const TVariant& value);
  bool IsNull() const;
  void Clear() { SetValue(TVariant{}); }

  // Typed access; a null reads as "", 0, false or the zero time point.
  std::string AsString() const;
  void SetAsString(std::string_view value) { SetValue(TVariant(value)); }
  std::int32_t AsInteger() const;
  void SetAsInteger(std::int32_t value) { SetValue(TVariant(value)); }
  double AsFloat() const;
  void SetAsFloat(double value) { SetValue(TVariant(value)); }
  bool AsBoolean() const;
  void SetAsBoolean(bool value) { SetValue(TVariant(value)); }
  TDate AsDate() const;
  void SetAsDate(TDate value) { SetValue(TVariant(value)); }
  TTime AsTime() const;
  void SetAsTime(TTime value) { SetValue(TVariant(value)); }
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime value) { SetValue(TVariant(value)); }
  TBytes AsBytes() const;
  void SetAsBytes(TBytes value) { SetValue(TVariant(std::move(value))); }

  // The value converted to this field's native type; raises EDatabaseError
  // naming the field when it has no such form, is out of range or too long.
  TVariant ConvertValue(const TVariant& value) const;

  // Called after the field's value changed in the active record.
  std::function<void(TField&)> OnChange;

 private:
  friend class TDataSet;
  friend class TFields;
  friend class TFieldDef;

  TDataSet& CheckDataSet() const;
  [[noreturn]] void AccessError(std::string_view typeName) const;

  std::string fieldName_;
  std::string displayLabel_;
  TFieldType dataType_;
  int size_;
  TFieldKind kind_;
  TDataSet* dataset_ = nullptr;
  int fieldNo_ = 0;
  int calcIndex_ = -1;
  bool required_ = false;
  bool readOnly_ = false;
  bool visible_ = true;
};

// The fields of a dataset, owned by it.  Fields are added and removed only
// while the dataset is closed.
class TFields {
 public:
  explicit TFields(TDataSet& dataset) : dataset_(dataset) {}
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;

  int Count() const { return static_cast<int>(fields_.size()); }
  TField& operator[](int index) const { return *fields_.at(static_cast<std::size_t>(index)); }
  TField* FindField(std::string_view name) const;
  TField& FieldByName(std::string_view name) const;
  TField* FieldByNumber(int fieldNo) const;
  int IndexOf(const TField& field) const;

  TField& Add(std::unique_ptr<TField> field);
  void Remove(TField& field);
  void Clear();

  class Iterator {
   public:
    Iterator(const TFields* f, int i) : f_(f), i_(i) {}
    TField& operator*() const { return (*f_)[i_]; }
    Iterator& operator++() { ++i_; return *this; }
    bool operator!=(const Iterator& o) const { return i_ != o.i_; }
   private:
    const TFields* f_;
    int i_;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, Count()}; }

 private:
  TDataSet& dataset_;
  std::vector<std::unique_ptr<TField>> fields_;
};

class TFieldDef {
 public:
  TFieldDef(TFieldDefs& owner, int id) : owner_(owner), id_(id) {}
  TFieldDef(const TFieldDef&) = delete;
  TFieldDef& operator=(const TFieldDef&) = delete;

  // Unique within its collection and never reused, so that lists kept beside
  // the definitions can find their entry again.
  int ID() const { return id_; }
  TFieldDefs& Collection() const { return owner_; }

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  TFieldType DataType() const { return dataType_; }
  void SetDataType(TFieldType type) { dataType_ = type; }
  int Size() const { return size_; }
  void SetSize(int size) { size_ = size; }
  int Precision() const { return precision_; }
  void SetPrecision(int precision) { precision_ = precision; }
  // The source's number of the field, from 1.
  int FieldNo() const { return fieldNo_; }
  void SetFieldNo(int fieldNo) { fieldNo_ = fieldNo; }
  bool Required() const { return attributes_.Contains(faRequired); }
  void SetRequired(bool on) { attributes_.Set(faRequired, on); }
  TFieldAttributes Attributes() const { return attributes_; }
  void SetAttributes(TFieldAttributes a) { attributes_ = a; }
  // The source computes the value (a calculated column).
  bool InternalCalcField() const { return internalCalc_; }
  void SetInternalCalcField(bool on) { internalCalc_ = on; }

  // Creates the field for this definition in the dataset's Fields.
  TField& CreateField(TDataSet& dataset) const;
  void Assign(const TFieldDef& other);

 private:
  TFieldDefs& owner_;
  int id_;
  std::string name_;
  TFieldType dataType_ = ftUnknown;
  int size_ = 0;
  int precision_ = 0;
  int fieldNo_ = 0;
  TFieldAttributes attributes_;
  bool internalCalc_ = false;
};

class TFieldDefs {
 public:
  explicit TFieldDefs(TDataSet* dataset = nullptr) : dataset_(dataset) {}
  TFieldDefs(const TFieldDefs&) = delete;
  TFieldDefs& operator=(const TFieldDefs&) = delete;

  TDataSet* DataSet() const { return dataset_; }
  int Count() const { return static_cast<int>(items_.size()); }
  TFieldDef& operator[](int index) const { return *items_.at(static_cast<std::size_t>(index)); }

  // Adds a definition numbered Count() + 1; a name already present (in any
  // letter case) is refused.
  TFieldDef& Add(std::string name, TFieldType dataType, int size = 0, bool required = false);
  TFieldDef& AddFieldDef();
  // The definition of that name; raises "Field '%s' not found".
  TFieldDef& Find(std::string_view name) const;
  int IndexOf(std::string_view name) const;
  TFieldDef* FindItemID(int id) const;
  void Delete(int index);
  void Clear();
  void Assign(const TFieldDefs& other);

  // Asks the dataset for its definitions unless they are up to date.  A
  // dataset marks them out of date when its source changes.
  void Update();
  bool Updated() const { return updated_; }
  void SetUpdated(bool on) { updated_ = on; }

 private:
  TDataSet* dataset_;
  std::vector<std::unique_ptr<TFieldDef>> items_;
  int nextId_ = 0;
  bool updated_ = false;
};

}  // namespace vln::db
