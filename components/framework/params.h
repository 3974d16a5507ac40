// Parameters of statements: named values bound before every execution, and
// the parser that finds their markers (a colon and a name) in a text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/fieldtypes.h"
#include "framework/variant.h"

namespace vln::db {

enum TParamType : std::uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam {
 public:
  TParam() = default;
  explicit TParam(std::string name, TFieldType dataType = ftUnknown, TParamType paramType = ptInput)
      : name_(std::move(name)), dataType_(dataType), paramType_(paramType) {}

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  TFieldType DataType() const { return dataType_; }
  // Converts a value already set to the new type; raises when it has no
  // form of that type.
  void SetDataType(TFieldType type);
  TParamType ParamType() const { return paramType_; }
  void SetParamType(TParamType type) { paramType_ = type; }

  const TVariant& Value() const { return value_; }
  // Stores the value as given; a parameter without a type takes the value's.
  void SetValue(TVariant value);
  bool IsNull() const { return value_.IsNull(); }
  // Whether a value was assigned (a null counts).
  bool Bound() const { return bound_; }
  void Clear();

  // Typed access: the setters give the parameter that type.  A null reads as
  // "", 0, false or the zero time point; raises when there is no such form.
  std::string AsString() const;
  void SetAsString(std::string value) { Set(ftString, TVariant(std::move(value))); }
  std::int32_t AsInteger() const;
  void SetAsInteger(std::int32_t value) { Set(ftInteger, TVariant(value)); }
  double AsFloat() const;
  void SetAsFloat(double value) { Set(ftFloat, TVariant(value)); }
  bool AsBoolean() const;
  void SetAsBoolean(bool value) { Set(ftBoolean, TVariant(value)); }
  TDate AsDate() const;
  void SetAsDate(TDate value) { Set(ftDate, TVariant(value)); }
  TTime AsTime() const;
  void SetAsTime(TTime value) { Set(ftTime, TVariant(value)); }
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime value) { Set(ftDateTime, TVariant(value)); }
  void SetAsMemo(std::string value) { Set(ftMemo, TVariant(std::move(value))); }
  void SetAsBlob(TBytes value) { Set(ftBlob, TVariant(std::move(value))); }

 private:
  void Set(TFieldType type, TVariant value);
  [[noreturn]] void AccessError(std::string_view typeName) const;

  std::string name_;
  TFieldType dataType_ = ftUnknown;
  TParamType paramType_ = ptUnknown;
  TVariant value_;
  bool bound_ = false;
};

// A list of parameters with distinct names (compared in any letter case).
class TParams {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  TParam& operator[](int index) { return items_.at(static_cast<std::size_t>(index)); }
  const TParam& operator[](int index) const { return items_.at(static_cast<std::size_t>(index)); }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  TParam* FindParam(std::string_view name);
  const TParam* FindParam(std::string_view name) const;
  // Raises "Parameter '%s' not found".
  TParam& ParamByName(std::string_view name);
  const TParam& ParamByName(std::string_view name) const;
  // Adds a parameter; when one of that name exists, returns it unchanged.
  TParam& CreateParam(TFieldType dataType, std::string name, TParamType paramType = ptInput);
  void RemoveParam(std::string_view name);
  void Clear() { items_.clear(); }
  // Copies type and value of each parameter of the other list into the
  // parameter of the same name here, if there is one.
  void AssignValues(const TParams& other);
  bool IsEqual(const TParams& other) const;

  // Finds the parameter markers of a statement text: a colon followed by a
  // name (letters, digits, "_" and "-"; a repeated name is one parameter).
  // Not markers: text in single or double quotes (a doubled quote stays in
  // the string), comments (// to the end of the line, /* to */), a colon
  // inside a number such as the time 12:30, and "::", which stands for one
  // colon.  With doCreate the list is replaced by the parameters found, in
  // order of their first appearance.  Returns the text with each marker
  // replaced by "?" and each "::" by ":".
  std::string ParseSQL(std::string_view sql, bool doCreate);

 private:
  std::vector<TParam> items_;
};

}  // namespace vln::db
