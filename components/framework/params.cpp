/*
 * Implements statement parameters and their list. A TParam holds a name, a field type, a direction
 * and a variant value: the typed setters fix the type together with the value, while SetValue
 * adopts the value's type only when none is set. The typed getters go through VarAs, reading a
 * null as a zero value and raising a parameter access error when there is no conversion. TParams
 * finds names in any letter case. ParseSQL scans a text once, copying quoted text, comments,
 * numbers and words as they are, turning colon markers into "?" and, on request, rebuilding the
 * list from the names it met.
 */
#include "framework/params.h"

#include <algorithm>

#include "framework/convert.h"
#include "framework/errors.h"
#include "framework/messages.h"

namespace vln::db {

namespace {

// The parameter name comes first, then the name of the requested type.
constexpr std::string_view SParamAccessError = "Cannot access parameter '%s' as type %s";

bool IsLetter(char c) {
  auto u = static_cast<unsigned char>(c);
  // Any byte from 0xC0 upward counts as a letter, except 0xD7 and 0xF7, so such non-ASCII bytes
  // can start or continue a name.
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= 0xC0 && u != 0xD7 && u != 0xF7);
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Because "-" is a name character, ":order-id" becomes one marker with the name "order-id".
bool IsNameChar(char c) { return IsLetter(c) || IsDigit(c) || c == '_' || c == '-'; }
// A number runs on through digits, letters, "_", "." and ":" (12:30, 1.5E3).
bool IsNumberChar(char c) { return IsLetter(c) || IsDigit(c) || c == '_' || c == '.' || c == ':'; }

}  // namespace

// ---- TParam

void TParam::SetDataType(TFieldType type) {
  // A null stays null, so only the type changes. A value with no form of the new type makes
  // AccessError raise before dataType_ is assigned.
  if (!value_.IsNull()) {
    auto converted = VarAsType(value_, type);
    if (!converted) AccessError(FieldTypeName(type));
    value_ = std::move(*converted);
  }
  dataType_ = type;
}

void TParam::SetValue(TVariant value) {
  // Only an untyped parameter adopts the value's type. A typed one keeps its type, so an ftInteger
  // parameter given a string stays ftInteger.
  if (dataType_ == ftUnknown) dataType_ = VarFieldType(value);
  value_ = std::move(value);
  bound_ = true;
}

void TParam::Set(TFieldType type, TVariant value) {
  dataType_ = type;
  value_ = std::move(value);
  bound_ = true;
}

// The type and direction are kept; only the value and the bound mark are reset.
void TParam::Clear() {
  value_ = TVariant{};
  bound_ = false;
}

void TParam::AccessError(std::string_view typeName) const {
  DatabaseError(Format(SParamAccessError, name_, typeName));
}

std::string TParam::AsString() const { return VarToStr(value_); }

std::int32_t TParam::AsInteger() const {
  return VarAs<std::int32_t>(value_, 0, VarToInt32, [this] { AccessError("Integer"); });
}

double TParam::AsFloat() const {
  return VarAs<double>(value_, 0.0, [](const TVariant& v) { return VarToFloat(v); },
                       [this] { AccessError("Float"); });
}

bool TParam::AsBoolean() const {
  return VarAs<bool>(value_, false, VarToBool, [this] { AccessError("Boolean"); });
}

TDate TParam::AsDate() const {
  return VarAs<TDate>(value_, TDate{}, [](const TVariant& v) { return VarToDate(v); },
                      [this] { AccessError("Date"); });
}

TTime TParam::AsTime() const {
  return VarAs<TTime>(value_, TTime{0}, VarToTime, [this] { AccessError("Time"); });
}

TDateTime TParam::AsDateTime() const {
  return VarAs<TDateTime>(value_, TDateTime{}, [](const TVariant& v) { return VarToDateTime(v); },
                          [this] { AccessError("DateTime"); });
}

// ---- TParams

TParam* TParams::FindParam(std::string_view name) {
  // A linear scan in list order; the first name that matches in any letter case wins.
  for (TParam& p : items_)
    if (SameText(p.Name(), name)) return &p;
  return nullptr;
}

const TParam* TParams::FindParam(std::string_view name) const {
  for (const TParam& p : items_)
    if (SameText(p.Name(), name)) return &p;
  return nullptr;
}

TParam& TParams::ParamByName(std::string_view name) {
  TParam* p = FindParam(name);
  if (p == nullptr) DatabaseError(Format(SParameterNotFound, name));
  return *p;
}

const TParam& TParams::ParamByName(std::string_view name) const {
  const TParam* p = FindParam(name);
  if (p == nullptr) DatabaseError(Format(SParameterNotFound, name));
  return *p;
}

TParam& TParams::CreateParam(TFieldType dataType, std::string name, TParamType paramType) {
  // For an existing name, the requested type and direction are ignored. This is how ParseSQL turns
  // a repeated name into a single parameter.
  if (TParam* p = FindParam(name)) return *p;
  items_.emplace_back(std::move(name), dataType, paramType);
  return items_.back();
}

void TParams::RemoveParam(std::string_view name) {
  // Every entry whose name matches in any letter case is removed.
  items_.erase(std::remove_if(items_.begin(), items_.end(),
                              [&](const TParam& p) { return SameText(p.Name(), name); }),
               items_.end());
}

void TParams::AssignValues(const TParams& other) {
  for (const TParam& source : other.items_) {
    TParam* target = FindParam(source.Name());
    if (target == nullptr) continue;
    // The target's name and direction are saved and put back after the whole-object copy, so only
    // the type, the value and the bound mark come over from the source.
    std::string name = target->Name();
    TParamType paramType = target->ParamType();
    *target = source;
    target->SetName(std::move(name));
    target->SetParamType(paramType);
  }
}

bool TParams::IsEqual(const TParams& other) const {
  // The comparison depends on order: the same parameters listed in another order compare unequal.
  if (items_.size() != other.items_.size()) return false;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const TParam& a = items_[i];
    const TParam& b = other.items_[i];
    if (!SameText(a.Name(), b.Name()) || a.DataType() != b.DataType() || a.ParamType() != b.ParamType() ||
        !(a.Value() == b.Value()))
      return false;
  }
  return true;
}

std::string TParams::ParseSQL(std::string_view sql, bool doCreate) {
  std::string out;
  out.reserve(sql.size());
  std::vector<std::string> names;
  std::size_t i = 0;
  const std::size_t n = sql.size();
  // Appends sql[i, end) unchanged and moves i to end.
  auto copyUntil = [&](std::size_t end) {
    out.append(sql.substr(i, end - i));
    i = end;
  };
  while (i < n) {
    char c = sql[i];
    char next = i + 1 < n ? sql[i + 1] : '\0';
    // A doubled quote is skipped as part of the string, and an unclosed quote runs to the end. In
    // 'it''s :x', the search stops at the quote after "it", sees a second quote, steps past both
    // and goes on to the closing quote, so ":x" is copied as text.
    if (c == '\'' || c == '"') {
      std::size_t j = i + 1;
      for (;;) {
        j = sql.find(c, j);
        if (j == std::string_view::npos) { j = n; break; }
        if (j + 1 < n && sql[j + 1] == c) { j += 2; continue; }
        ++j;
        break;
      }
      copyUntil(j);
    } else if (c == '/' && next == '*') {
      std::size_t j = sql.find("*/", i + 2);
      copyUntil(j == std::string_view::npos ? n : j + 2);
    } else if (c == '/' && next == '/') {
      // The line break itself is left for the next round, where it is copied as an ordinary
      // character.
      std::size_t j = sql.find_first_of("\r\n", i + 2);
      copyUntil(j == std::string_view::npos ? n : j);
    } else if (IsDigit(c)) {
      std::size_t j = i;
      while (j < n && IsNumberChar(sql[j])) ++j;
      copyUntil(j);
    } else if (IsLetter(c)) {
      std::size_t j = i;
      while (j < n && IsNameChar(sql[j])) ++j;
      copyUntil(j);
    } else if (c == ':' && next == ':') {
      out += ':';
      i += 2;
    } else if (c == ':' && IsNameChar(next)) {
      std::size_t j = i + 1;
      while (j < n && IsNameChar(sql[j])) ++j;
      names.emplace_back(sql.substr(i + 1, j - i - 1));
      // Each occurrence becomes "?", even for a repeated name. The text therefore holds one "?"
      // per occurrence, while the list holds one entry per distinct name.
      out += '?';
      i = j;
    } else {
      // A colon followed by a character that cannot be in a name is copied as it is.
      out += c;
      ++i;
    }
  }
  if (doCreate) {
    // The old entries, with their values and types, are dropped. The names come back in order of
    // first appearance as ftUnknown input parameters, and CreateParam merges repeated names.
    Clear();
    for (std::string& name : names) CreateParam(ftUnknown, std::move(name));
  }
  return out;
}

}  // namespace vln::db
