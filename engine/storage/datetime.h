// Dates, times and numbers as the engine stores, parses and prints them.
//
// A packed date is year * 512 + month * 32 + day; 0 is the empty date.  The
// day number counts days so that 1 January of year 0 is day 1 (1 January
// 2000 is 730486); the evaluator works with day numbers, the dataset
// components with day counts (days since 30 December 1899, the time of day as
// fraction).  Times of day are minutes after midnight in Time columns and
// milliseconds after midnight inside date-times.
//
// Everything here is a pure function, except the process-wide decimal
// separator used by realToStr.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vln::dt {

// Day number of 30 December 1899, the origin of day counts.
constexpr int32_t kDayCountOrigin = 693960;
constexpr int32_t kMsPerDay = 86400000;

struct YMD {
  int year = 0;
  int month = 0;
  int day = 0;
};

// ---- packed dates and day numbers ------------------------------------------

int32_t packDate(int year, int month, int day);
// Unpacks a packed date; month 0 reads as 1 and months above 12 as 12.
YMD unpackDate(int32_t packed);

bool isLeapYear(int year);
int daysInMonth(int year, int month);   // month 1..12
// Leap days before the given year, counting year 0 as a leap year.
int64_t leapDaysBefore(int year);

// Day number of a date; the month is taken as 1..12 (as unpacking maps it).
int64_t dayNumber(int year, int month, int day);
// Day number of a packed date; 0 for the empty date.
int64_t dayNumberOfPacked(int32_t packed);
// The date of a day number (a negative day number counts as its absolute
// value); {0,0,0} for 0.
YMD fromDayNumber(int64_t dayNo);
// Packed date of a day number; false when the year falls outside 1..9999
// (0 packs to the empty date and succeeds).
bool packedFromDayNumber(int64_t dayNo, int32_t* packed);

// Day of the year (1 for 1 January) of a packed date.
int dayOfYear(int32_t packed);
// Weekday of a day number, 0 = Sunday .. 6 = Saturday.
int weekday(int64_t dayNo);
// Week number of a packed date: with c the Monday-based weekday of 1 January,
// week = (day of year + c + 7 * [c < 4] - 1) div 7.
int weekNumber(int32_t packed);

// ---- day counts and date-time values ---------------------------------------

// Day count of the dataset components: days since 30 December 1899 with the
// time of day as fraction (for days before the origin the fraction counts
// towards the past, as the components' date-time type does).
double toDayCount(int32_t packed, int32_t ms);
// The inverse; false when the value is not finite or its year is outside
// 1..9999.  The time is rounded to milliseconds.
bool fromDayCount(double value, int32_t* packed, int32_t* ms);

// Evaluator value of a date-time: day number + ms / 86 400 000; 0 when both
// parts are 0.
double toDayValue(int32_t packed, int32_t ms);
// The inverse (negative values count as their absolute value); a value
// below 1 keeps the empty date (0 is the empty date-time).  False when not
// finite or the year is outside 1..9999.
bool fromDayValue(double value, int32_t* packed, int32_t* ms);

// ---- parsing ------------------------------------------------------------------

// A date: "d.m.y", "y-m-d" or "m/d/y" (the first "." or else "/" decides).
// Two-digit years: below 30 -> 2000 + y, below 100 -> 1900 + y.  Blanks
// around the date are ignored; anything else after it is an error.
bool parseDate(std::string_view text, int32_t* packed);
// A time of day in minutes: "h:m", or "h[.m] AM|PM" (also "h:m AM|PM");
// 0..23:59 and 24:00.  12 AM is midnight, 12 PM noon.
bool parseTime(std::string_view text, int* minutes);
// A time of day in milliseconds: "h[:m[:s[.zzz]]]", optionally followed by
// AM or PM (hours 1..12 then).  24:00 is allowed and gives 86 400 000.
bool parseTimeMs(std::string_view text, int32_t* ms);
// A date, optionally followed by "_" or a blank and a time (parseTimeMs).
// A time of 24:00 moves to midnight of the following day.
bool parseDateTime(std::string_view text, int32_t* packed, int32_t* ms);

// ---- formatting -----------------------------------------------------------------

// "dd.mm.yyyy"; empty for the empty date.
std::string formatDate(int32_t packed);
// "hh:nn" from minutes.
std::string formatTime(int minutes);
// From milliseconds: precision 1 "hh:nn", 2 "hh:nn:ss", 3 "hh:nn:ss.zzz".
std::string formatTimeMs(int32_t ms, int precision = 3);
// "dd.mm.yyyy_hh:nn:ss.zzz"; empty when both parts are 0.
std::string formatDateTime(int32_t packed, int32_t ms);

// ---- numbers -----------------------------------------------------------------------

// Fixed-point text with a decimal point and exactly `decimals` decimals
// (0..40; no point for 0).  The value is taken to 15 significant digits and
// rounded half away from zero there, so 2.125 prints as 2.13 with two
// decimals and 1.005 as 1.01.
std::string formatFixed(double value, int decimals);
// General number format: a whole number without decimals; any other number
// with 10 - d decimals (d its integer digits, at most 10), trailing zeros
// removed; always a decimal point.
std::string formatGeneral(double value);
// Removes trailing zeros after a decimal point, and the point when nothing
// is left after it (keepOne keeps one digit after the point).
std::string stripZeros(const std::string& text, bool keepOne);

// The process-wide decimal separator of number texts (initially ',').
char decimalSeparator();
void setDecimalSeparator(char separator);
// A number with `decimals` decimals (0..11) and the decimal separator in force.
std::string realToStr(double value, int decimals);

// Parses a decimal number: optional sign, digits with an optional point and
// an optional exponent; at least one digit.  No blanks.  False for anything
// else and for values out of the double range.
bool parseDecimal(std::string_view text, double* value);

// Rounds to the nearest integer, ties to even, limited to
// -2147483647 .. 2147483647 (NaN gives 0; callers refuse it first).
int32_t roundToInt32(double value);

}  // namespace vln::dt
