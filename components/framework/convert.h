// Text forms and conversions of values: dates and times by format, numbers
// with the decimal separator, and the conversions between variant types that
// fields and parameters apply.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/variant.h"

namespace vln::db {

// The conventions of text forms.  Formats use d, dd (day), m, mm (month; right
// after an hour they mean minutes), yy, yyyy (year), h, hh (hour), n, nn
// (minute), s, ss (second), z, zzz (millisecond); every other character is
// copied, and text in double or single quotes is copied without them.
struct TFormatSettings {
  std::string ShortDateFormat = "dd.mm.yyyy";
  std::string LongTimeFormat = "hh:nn:ss";
  char DecimalSeparator = '.';
};

// The process-wide settings that fields and parameters use.  Set them once at
// start-up; the framework does not lock them.
TFormatSettings& DefaultFormatSettings();

// Case-insensitive comparison of names and texts in Windows code page 1252
// (ASCII letters and the accented Latin-1 letters).
bool SameText(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);
char UpperCase1252(char c);
std::string UpperCase(std::string_view s);
std::string Trim(std::string_view s);

std::optional<TDate> EncodeDate(int year, int month, int day);
void DecodeDate(TDate date, int& year, int& month, int& day);
std::optional<TTime> EncodeTime(int hour, int minute, int second, int millisecond);
void DecodeTime(TTime time, int& hour, int& minute, int& second, int& millisecond);
TDateTime ToDateTime(TDate date, TTime time = TTime{0});
TDate DatePart(TDateTime value);
TTime TimePart(TDateTime value);

std::string FormatDateTime(std::string_view format, TDateTime value);
std::string DateToStr(TDate value, const TFormatSettings& fs = DefaultFormatSettings());
std::string TimeToStr(TTime value, const TFormatSettings& fs = DefaultFormatSettings());
// The date, and the time unless it is midnight.
std::string DateTimeToStr(TDateTime value, const TFormatSettings& fs = DefaultFormatSettings());

// Dates are read in the day, month and year order of ShortDateFormat with
// any non-digits between the numbers; a year of one or two digits is taken in
// 1950..2049.  Times are h[:n[:s[.z]]].  A date and time is a date, then
// blanks, "T" or "_", then a time.
std::optional<TDate> StrToDate(std::string_view text, const TFormatSettings& fs = DefaultFormatSettings());
std::optional<TTime> StrToTime(std::string_view text);
std::optional<TDateTime> StrToDateTime(std::string_view text, const TFormatSettings& fs = DefaultFormatSettings());

// The shortest form that reads back as the same value, at most 15 significant
// digits, with the given decimal separator.
std::string FloatToStr(double value, const TFormatSettings& fs = DefaultFormatSettings());
// A decimal number with optional sign, decimal separator (the settings' one;
// "." is accepted as well) and exponent; blanks around it are ignored.
std::optional<double> StrToFloat(std::string_view text, const TFormatSettings& fs = DefaultFormatSettings());
std::optional<std::int64_t> StrToInt(std::string_view text);

// Conversions between variant types; nullopt when the value has no form of
// the wanted type.  A null converts to nothing (callers decide what null
// means).  Floats convert to integers rounded half away from zero; texts are
// parsed as above; Booleans read "true"/"false" in any case, and "1"/"0".
std::string VarToStr(const TVariant& v, const TFormatSettings& fs = DefaultFormatSettings());
std::optional<std::int64_t> VarToInt(const TVariant& v);
// VarToInt within the 32-bit range.
std::optional<std::int32_t> VarToInt32(const TVariant& v);
std::optional<double> VarToFloat(const TVariant& v, const TFormatSettings& fs = DefaultFormatSettings());
std::optional<bool> VarToBool(const TVariant& v);
std::optional<TDate> VarToDate(const TVariant& v, const TFormatSettings& fs = DefaultFormatSettings());
std::optional<TTime> VarToTime(const TVariant& v);
std::optional<TDateTime> VarToDateTime(const TVariant& v, const TFormatSettings& fs = DefaultFormatSettings());
std::optional<TBytes> VarToBytes(const TVariant& v);

// A value read as one type: nullValue for a null, the conversion's result,
// or onError() (which raises) when there is none.
template <class T, class Convert, class OnError>
T VarAs(const TVariant& v, T nullValue, Convert convert, OnError onError) {
  if (v.IsNull()) return nullValue;
  auto converted = convert(v);
  if (!converted) onError();
  return std::move(*converted);
}

}  // namespace vln::db
