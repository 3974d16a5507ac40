/*
 * Converts between packed dates, absolute day numbers, floating-point day values and text, and
 * formats and parses decimal numbers. A packed date holds day, month and year in bit fields of one
 * 32-bit value. Arithmetic on it goes through dayNumber, which counts days from year 0, and comes
 * back through packedFromDayNumber, which refuses years outside 1 to 9999. The text parsers read
 * through the small Scanner and range-check what it returns. The number formatters build on
 * formatFixed, which rounds on a 15-digit decimal text, and only realToStr reads the process-wide
 * decimal separator.
 */
#include "storage/datetime.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace vln::dt {

namespace {

// Days before each 1-based month in a common year, so entry 3 (March) is 59; index 0 is unused,
// and dayNumber adds the leap day itself.
constexpr int kDaysBeforeMonth[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A small cursor over a text for the parsers below.
struct Scanner {
  std::string_view s;
  // Index of the next unread character; the members check it against the size, so reading at the
  // end yields '\0' or false.
  size_t i = 0;

  bool atEnd() const { return i >= s.size(); }
  char peek() const { return atEnd() ? '\0' : s[i]; }
  void skipBlanks() {
    while (!atEnd() && s[i] == ' ') ++i;
  }
  bool accept(char c) {
    if (peek() != c) return false;
    ++i;
    return true;
  }
  // A run of decimal digits; false when there is none.  Long runs saturate
  // instead of overflowing (every caller range-checks the value).
  bool number(int* value, int* digits = nullptr) {
    // Once the value reaches 100000000, further digits are consumed but ignored, so "1234567890"
    // reads as 123456789 with digits set to 10; this keeps the value inside int.
    size_t start = i;
    long long v = 0;
    while (!atEnd() && isDigit(s[i])) {
      if (v < 100000000) v = v * 10 + (s[i] - '0');
      ++i;
    }
    if (i == start) return false;
    *value = static_cast<int>(v);
    if (digits) *digits = static_cast<int>(i - start);
    return true;
  }
  // "AM" or "PM" in either case: 0 none, 1 AM, 2 PM.
  int meridiem() {
    // The two characters are consumed only on a match; whatever follows them is left for the
    // caller's atEnd check.
    if (s.size() - i < 2) return 0;
    char a = s[i], m = s[i + 1];
    if (m != 'M' && m != 'm') return 0;
    int r = (a == 'A' || a == 'a') ? 1 : (a == 'P' || a == 'p') ? 2 : 0;
    if (r) i += 2;
    return r;
  }
};

// Only spaces are trimmed; tabs stay and make the parsers fail.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string twoDigits(long long v) {
  std::string s = std::to_string(v);
  // Pads to at least two digits: 7 gives "07" and 123 stays "123"; padDigits does the same for any
  // width.
  return s.size() < 2 ? std::string(2 - s.size(), '0') + s : s;
}

std::string padDigits(long long v, size_t width) {
  std::string s = std::to_string(v);
  return s.size() < width ? std::string(width - s.size(), '0') + s : s;
}

// Hours of a 12-hour clock to a 24-hour clock; -1 when out of range.
int fromTwelveHour(int hours, int meridiem) {
  if (hours < 0 || hours > 12) return -1;
  // 12 AM is 0, 12 PM stays 12 and 3 PM is 15; an hour of 0 passes here and gives 0 or 12.
  if (meridiem == 1) return hours == 12 ? 0 : hours;
  return hours == 12 ? 12 : hours + 12;
}

// Written into numbers only by realToStr; formatFixed always writes '.'.
char gDecimalSeparator = ',';

}  // namespace

// ---- packed dates and day numbers ------------------------------------------------------

int32_t packDate(int year, int month, int day) {
  // The day takes the low five bits, the month the next four and the year the rest: year 2024,
  // month 3, day 15 pack to 2024*512 + 3*32 + 15 = 1036399.
  uint32_t v = static_cast<uint32_t>(year) * 512u + static_cast<uint32_t>(month) * 32u +
               static_cast<uint32_t>(day);
  return static_cast<int32_t>(v);
}

YMD unpackDate(int32_t packed) {
  uint32_t u = static_cast<uint32_t>(packed);
  YMD d;
  d.day = static_cast<int>(u & 31u);
  d.month = static_cast<int>((u >> 5) & 15u);
  d.year = static_cast<int>(u >> 9);
  // Four bits allow months 0 and 13 to 15, which are clamped into 1 to 12; the day is not checked.
  if (d.month == 0) d.month = 1;
  if (d.month > 12) d.month = 12;
  return d;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static constexpr int kLength[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && isLeapYear(year) ? 29 : kLength[month];
}

int64_t leapDaysBefore(int year) {
  // Counts the leap years from year 0 through year-1, with year 0 counted as one (the +1). For
  // 2000 this is 499 + 1 + 4 - 19 = 485.
  if (year < 1) return 0;
  int64_t y = year - 1;
  return y / 4 + 1 + y / 400 - y / 100;
}

int64_t dayNumber(int year, int month, int day) {
  if (month < 1) month = 1;
  if (month > 12) month = 12;
  // Days are counted from year 0, so year 2000, month 1, day 1 is 730000 + 485 + 0 + 1 = 730486.
  // Months were clamped first; the day is not checked.
  int64_t n = static_cast<int64_t>(year) * 365 + leapDaysBefore(year) + kDaysBeforeMonth[month] + day;
  if (month > 2 && isLeapYear(year)) ++n;
  return n;
}

int64_t dayNumberOfPacked(int32_t packed) {
  // 0 is the empty date and maps to day 0 rather than to a calendar day.
  if (packed == 0) return 0;
  YMD d = unpackDate(packed);
  return dayNumber(d.year, d.month, d.day);
}

YMD fromDayNumber(int64_t dayNo) {
  // Negative numbers are read by their size, and 0 gives the default YMD.
  if (dayNo < 0) dayNo = -dayNo;
  YMD r;
  if (dayNo == 0) return r;
  // The first guess can overshoot because it ignores leap days; the loop steps back until rest,
  // the 1-based day of the year, is positive. For 730486 the guess 2001 gives 121 - 486, and 2000
  // gives 730486 - 730000 - 485 = 1.
  int64_t year = dayNo / 365;
  int64_t rest = dayNo - year * 365 - leapDaysBefore(static_cast<int>(year));
  while (rest <= 0) {
    --year;
    rest = dayNo - year * 365 - leapDaysBefore(static_cast<int>(year));
  }
  r.year = static_cast<int>(year);
  int month = 1;
  while (month < 12 && rest > daysInMonth(r.year, month)) {
    rest -= daysInMonth(r.year, month);
    ++month;
  }
  r.month = month;
  r.day = static_cast<int>(rest);
  return r;
}

bool packedFromDayNumber(int64_t dayNo, int32_t* packed) {
  if (dayNo == 0) {
    *packed = 0;
    return true;
  }
  // Days beyond 31 December 9999 are refused before the year loop.
  static const int64_t kLastDay = dayNumber(9999, 12, 31);
  if (dayNo > kLastDay || dayNo < -kLastDay) return false;
  YMD d = fromDayNumber(dayNo);
  // Also refuses year 0, whose days are numbered 1 to 366.
  if (d.year < 1 || d.year > 9999) return false;
  *packed = packDate(d.year, d.month, d.day);
  return true;
}

int dayOfYear(int32_t packed) {
  YMD d = unpackDate(packed);
  // The first of January is day 1; month 3, day 1 of a leap year gives 59 + 1 + 1 = 61.
  return static_cast<int>(dayNumber(d.year, d.month, d.day) - dayNumber(d.year, 1, 1) + 1);
}

// 0 is Sunday, as in struct tm: 730486 gives (730486 + 5) % 7 = 6, a Saturday. The second +7 keeps
// negative day numbers in 0 to 6.
int weekday(int64_t dayNo) { return static_cast<int>(((dayNo + 5) % 7 + 7) % 7); }

int weekNumber(int32_t packed) {
  YMD d = unpackDate(packed);
  int64_t first = dayNumber(d.year, 1, 1);
  // c counts the days from Monday to the weekday of the first of January, which is 5 for a
  // Saturday. When that day falls from Monday to Thursday (c < 4), the first days already form
  // week 1; otherwise they are week 0. The first of January of year 2000 gives (1 + 5 - 1) / 7 =
  // 0.
  int c = static_cast<int>((first + 4) % 7);
  int doy = dayOfYear(packed);
  return (doy + c + (c < 4 ? 7 : 0) - 1) / 7;
}

// ---- day counts and date-time values ---------------------------------------------------

double toDayCount(int32_t packed, int32_t ms) {
  // Days are counted from kDayCountOrigin, with the time as a fraction. Before the origin the
  // fraction is subtracted, so the time always moves the value away from zero and splitDays can
  // recover it from the value's size.
  double days = static_cast<double>(dayNumberOfPacked(packed) - kDayCountOrigin);
  double fraction = static_cast<double>(ms) / kMsPerDay;
  return days < 0 ? days - fraction : days + fraction;
}

namespace {

// Splits a value into whole days and milliseconds of the day, carrying a
// rounded-up full day into the day part.
void splitDays(double value, double* days, int32_t* ms) {
  double whole = std::trunc(value);
  double fraction = std::fabs(value - whole);
  double m = std::round(fraction * kMsPerDay);
  // The time of day always runs forward, also on days before the origin,
  // so a fraction that rounds up to a full day moves to the next day.
  if (m >= kMsPerDay) {
    m = 0;
    whole += 1;
  }
  *days = whole;
  *ms = static_cast<int32_t>(m);
}

}  // namespace

bool fromDayCount(double value, int32_t* packed, int32_t* ms) {
  // Non-finite values and values beyond 1e8 days are refused before any integer conversion; a day
  // number below 1 or after the last supported day fails as well.
  if (!std::isfinite(value) || std::fabs(value) > 1e8) return false;
  double days;
  int32_t m;
  splitDays(value, &days, &m);
  int64_t dayNo = static_cast<int64_t>(days) + kDayCountOrigin;
  if (dayNo < 1) return false;
  int32_t p;
  if (!packedFromDayNumber(dayNo, &p)) return false;
  *packed = p;
  *ms = m;
  return true;
}

double toDayValue(int32_t packed, int32_t ms) {
  // Gives the absolute day number plus the time fraction, unlike toDayCount, which counts from
  // kDayCountOrigin; no date with no time gives 0.
  if (packed == 0 && ms == 0) return 0;
  return static_cast<double>(dayNumberOfPacked(packed)) + static_cast<double>(ms) / kMsPerDay;
}

bool fromDayValue(double value, int32_t* packed, int32_t* ms) {
  if (!std::isfinite(value) || std::fabs(value) > 1e8) return false;
  double days;
  int32_t m;
  // The sign is dropped, so -5.25 is read as 5.25.
  splitDays(std::fabs(value), &days, &m);
  int32_t p;
  if (!packedFromDayNumber(static_cast<int64_t>(days), &p)) return false;
  *packed = p;
  *ms = m;
  return true;
}

// ---- parsing --------------------------------------------------------------------------------

bool parseDate(std::string_view text, int32_t* packed) {
  std::string_view s = trimBlanks(text);
  char sep;
  int order;  // 0 day.month.year, 1 year-month-day, 2 month/day/year
  // The separator picks the order: any '.' means day.month.year, no '/' means year-month-day, and
  // otherwise it is month/day/year. So "2024-3-15", "15.3.2024" and "3/15/2024" give the same
  // value.
  if (s.find('.') != std::string_view::npos) {
    sep = '.';
    order = 0;
  } else if (s.find('/') == std::string_view::npos) {
    sep = '-';
    order = 1;
  } else {
    sep = '/';
    order = 2;
  }
  Scanner sc{s};
  int a, b, c;
  // Exactly three numbers joined by the separator, with nothing after them; blanks inside are
  // refused.
  if (!sc.number(&a) || !sc.accept(sep) || !sc.number(&b) || !sc.accept(sep) || !sc.number(&c) || !sc.atEnd())
    return false;
  int day, month, year;
  switch (order) {
    case 0: day = a; month = b; year = c; break;
    case 1: year = a; month = b; day = c; break;
    default: month = a; day = b; year = c; break;
  }
  // The rule looks at the value, not the digit count: "1.2.29" lies in 2029, "1.2.30" in 1930, and
  // "0005" also becomes 2005.
  if (year < 30)
    year += 2000;
  else if (year < 100)
    year += 1900;
  if (year > 9999) return false;
  if (month < 1 || month > 12) return false;
  // The day is checked against the resolved year, so day 29 of month 2 passes only in leap years.
  if (day < 1 || day > daysInMonth(year, month)) return false;
  *packed = packDate(year, month, day);
  return true;
}

bool parseTime(std::string_view text, int* minutes) {
  std::string_view s = trimBlanks(text);
  Scanner sc{s};
  int hours, mins = 0;
  // Reads hours, then optional minutes after ':' or '.', optional blanks and an optional AM or PM;
  // the result is minutes since midnight.
  if (!sc.number(&hours)) return false;
  bool colon = false;
  if (sc.accept(':')) {
    colon = true;
    if (!sc.number(&mins)) return false;
  } else if (sc.accept('.')) {
    if (!sc.number(&mins)) return false;
  }
  sc.skipBlanks();
  int meridiem = sc.meridiem();
  if (!sc.atEnd()) return false;
  if (meridiem == 0) {
    // Without AM or PM the minutes must be given with a colon.
    if (!colon) return false;
  } else {
    // "2.30 PM" gives 14 hours and 870 minutes, and "12 AM" gives 0.
    hours = fromTwelveHour(hours, meridiem);
    if (hours < 0) return false;
  }
  if (mins > 59) return false;
  // 24:00 is accepted as 1440 minutes; 24:01 is not.
  if (hours > 23 && !(hours == 24 && mins == 0)) return false;
  *minutes = hours * 60 + mins;
  return true;
}

bool parseTimeMs(std::string_view text, int32_t* ms) {
  std::string_view s = trimBlanks(text);
  Scanner sc{s};
  int hours, mins = 0, secs = 0, millis = 0;
  // Unlike parseTime, a bare hour is accepted without AM or PM, and seconds and milliseconds may
  // follow.
  if (!sc.number(&hours)) return false;
  if (sc.accept(':')) {
    if (!sc.number(&mins)) return false;
    if (sc.accept(':')) {
      if (!sc.number(&secs)) return false;
      if (sc.accept('.')) {
        int digits;
        // More than three fraction digits are refused; ".05" is padded to 50 ms.
        if (!sc.number(&millis, &digits) || digits > 3) return false;
        // The digits are a fraction of a second: ".5" is 500 ms.
        for (int k = digits; k < 3; ++k) millis *= 10;
      }
    }
  }
  sc.skipBlanks();
  int meridiem = sc.meridiem();
  if (!sc.atEnd()) return false;
  if (meridiem != 0) {
    // An hour of 0 is refused only together with AM or PM.
    if (hours < 1) return false;
    hours = fromTwelveHour(hours, meridiem);
    if (hours < 0) return false;
  }
  // "7:05:03.25 PM" gives hours 19 and ((19*60 + 5)*60 + 3)*1000 + 250 = 68703250 ms.
  if (mins > 59 || secs > 59) return false;
  // Hour 24 passes only as exactly 24:00:00.000.
  if (hours > 23 && !(hours == 24 && mins == 0 && secs == 0 && millis == 0)) return false;
  *ms = ((hours * 60 + mins) * 60 + secs) * 1000 + millis;
  return true;
}

bool parseDateTime(std::string_view text, int32_t* packed, int32_t* ms) {
  std::string_view s = text;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  if (s.empty()) return false;
  // Only leading blanks are skipped. The date ends at the first '_' or blank, and a text starting
  // with '_' is refused; without a separator the whole text is the date and the time is 0.
  size_t sep = s.find_first_of("_ ");
  if (sep == 0) return false;
  int32_t p;
  int32_t m = 0;
  if (!parseDate(s.substr(0, sep), &p)) return false;
  if (sep != std::string_view::npos) {
    std::string_view rest = trimBlanks(s.substr(sep + 1));
    // A time part that is blank or empty leaves the time at 0.
    if (!rest.empty() && !parseTimeMs(rest, &m)) return false;
  }
  // A time of kMsPerDay becomes midnight of the following day; this fails past the last supported
  // day.
  if (m == kMsPerDay) {
    int64_t next = dayNumberOfPacked(p) + 1;
    if (!packedFromDayNumber(next, &p)) return false;
    m = 0;
  }
  *packed = p;
  *ms = m;
  return true;
}

// ---- formatting ---------------------------------------------------------------------------------

std::string formatDate(int32_t packed) {
  if (packed == 0) return std::string();
  YMD d = unpackDate(packed);
  // Two-digit day and month and a four-digit year, e.g. "15.03.2024"; the empty date gives an
  // empty string.
  return twoDigits(d.day) + "." + twoDigits(d.month) + "." + padDigits(d.year, 4);
}

std::string formatTime(int minutes) {
  long long m = minutes;
  std::string sign;
  if (m < 0) {
    sign = "-";
    m = -m;
  }
  // Hours are not reduced modulo 24: 1500 minutes give "25:00", and -90 gives "-01:30".
  return sign + twoDigits(m / 60) + ":" + twoDigits(m % 60);
}

std::string formatTimeMs(int32_t ms, int precision) {
  long long v = ms;
  std::string sign;
  if (v < 0) {
    sign = "-";
    v = -v;
  }
  long long secs = v / 1000;
  // Precision 2 adds seconds and 3 also adds milliseconds; anything lower gives hours and minutes
  // only. 68703250 at precision 3 gives "19:05:03.250".
  std::string s = sign + twoDigits(secs / 3600) + ":" + twoDigits(secs / 60 % 60);
  if (precision >= 2) s += ":" + twoDigits(secs % 60);
  if (precision >= 3) s += "." + padDigits(v % 1000, 3);
  return s;
}

std::string formatDateTime(int32_t packed, int32_t ms) {
  if (packed == 0 && ms == 0) return std::string();
  std::string date;
  if (packed == 0) {
    // A time without a date keeps the fixed width by using a zero date.
    date = "00.00.0000";
  } else {
    date = formatDate(packed);
  }
  return date + "_" + formatTimeMs(ms, 3);
}

// ---- numbers ---------------------------------------------------------------------------------------

std::string formatFixed(double value, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > 40) decimals = 40;
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  bool negative = std::signbit(value);
  double a = std::fabs(value);

  // 15 significant digits and the decimal exponent of the first one.
  std::string digits;
  int exponent = 0;
  if (a != 0) {
    // As printf's "%.14e" writes it (correctly rounded), without its cost.
    char buf[64];
    // Fourteen digits after the point make 15 significant digits, and the rounding below works on
    // those. 2.675, stored slightly below that value, is written 2.67500000000000, so two decimals
    // round it to "2.68".
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf - 1, a, std::chars_format::scientific, 14);
    *r.ptr = 0;
    for (const char* p = buf; *p && *p != 'e'; ++p)
      if (isDigit(*p)) digits += *p;
    const char* e = std::strchr(buf, 'e');
    // The exponent of the first digit: 0 for 2.675 and -3 for 0.006.
    exponent = e ? std::atoi(e + 1) : 0;
  } else {
    digits = "0";
  }

  // Digits that stay in front of the rounding position.
  long keep = static_cast<long>(exponent) + 1 + decimals;
  // keep counts the digits in front of the first dropped one, and that digit decides rounding half
  // up on the decimal text. For 0.006 with 2 decimals, keep is 0 and the dropped 6 rounds up.
  // Every digit falls away, and the carry inserts '1' with exponent -2, giving "0.01". A negative
  // keep drops all digits without rounding.
  if (keep < static_cast<long>(digits.size())) {
    bool roundUp = keep >= 0 && digits[static_cast<size_t>(keep)] >= '5';
    digits.resize(keep > 0 ? static_cast<size_t>(keep) : 0);
    if (roundUp) {
      size_t k = digits.size();
      while (k > 0 && digits[k - 1] == '9') {
        digits[k - 1] = '0';
        --k;
      }
      if (k == 0) {
        digits.insert(digits.begin(), '1');
        ++exponent;
      } else {
        ++digits[k - 1];
      }
    }
    if (digits.empty()) {  // every digit fell away: the value rounds to 0
      digits = "0";
      exponent = -decimals;
    }
  }

  // The digit at index i has the place value 10^(exponent - i).
  auto digitAt = [&](long place) -> char {
    long i = exponent - place;
    return i >= 0 && i < static_cast<long>(digits.size()) ? digits[static_cast<size_t>(i)] : '0';
  };
  std::string out;
  // At least one integer digit is written, and places beyond the kept digits come out as zeros, so
  // 1e20 gives all 21 digits.
  for (long place = exponent > 0 ? exponent : 0; place >= 0; --place) out += digitAt(place);
  if (decimals > 0) {
    out += '.';
    for (long place = -1; place >= -decimals; --place) out += digitAt(place);
  }
  // A negative value that rounds to zero, such as -0.001 with 2 decimals, is written "0.00"
  // without a sign.
  bool allZero = out.find_first_not_of("0.") == std::string::npos;
  if (negative && !allZero) out.insert(out.begin(), '-');
  return out;
}

std::string stripZeros(const std::string& text, bool keepOne) {
  size_t point = text.find('.');
  // Trailing zeros after the point are removed. When none is left, the point goes too, or one zero
  // stays with keepOne: "1.500" gives "1.5", and "2.000" gives "2" or "2.0".
  if (point == std::string::npos) return text;
  size_t end = text.size();
  while (end > point + 1 && text[end - 1] == '0') --end;
  std::string out;
  if (end > point + 1)
    out = text.substr(0, end);
  else
    out = keepOne ? text.substr(0, point + 1) + "0" : text.substr(0, point);
  if (out == "-0") out = "0";
  return out;
}

std::string formatGeneral(double value) {
  if (!std::isfinite(value)) return formatFixed(value, 0);
  if (value == std::trunc(value)) return formatFixed(value, 0);
  double whole = std::trunc(std::fabs(value));
  // d counts the integer digits, capped at 10, and 10 - d decimals follow. So 123.456789012 is
  // formatted with 7 decimals as "123.4567890" and shortened to "123.456789".
  int d = 1;
  while (d < 10 && whole >= 10) {
    whole /= 10;
    ++d;
  }
  return stripZeros(formatFixed(value, 10 - d), false);
}

char decimalSeparator() { return gDecimalSeparator; }
void setDecimalSeparator(char separator) { gDecimalSeparator = separator; }

std::string realToStr(double value, int decimals) {
  if (decimals < 0) decimals = 0;
  // At most 11 decimals, and the point is replaced by the current decimal separator.
  if (decimals > 11) decimals = 11;
  std::string s = formatFixed(value, decimals);
  size_t point = s.find('.');
  if (point != std::string::npos) s[point] = gDecimalSeparator;
  return s;
}

bool parseDecimal(std::string_view text, double* value) {
  // Accepts an optional sign, digits with an optional point, at least one mantissa digit and an
  // optional exponent with digits; blanks or any other character make it fail.
  size_t i = 0, n = text.size();
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  size_t start = i;
  size_t mantissaDigits = 0;
  while (i < n && isDigit(text[i])) ++i, ++mantissaDigits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && isDigit(text[i])) ++i, ++mantissaDigits;
  }
  if (mantissaDigits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t expStart = i;
    while (i < n && isDigit(text[i])) ++i;
    if (i == expStart) return false;
  }
  if (i != n) return false;
  double v = 0;
  // The sign is removed before from_chars and applied afterwards: "-.5e1" becomes "0.5e1" and
  // gives -5.
  std::string_view body = text.substr(start);
  // from_chars rejects a leading "+" and a bare "." prefix; the body here
  // starts with a digit or a point followed by digits.
  std::string buffer;
  if (!body.empty() && body.front() == '.') {
    buffer = "0" + std::string(body);
    body = buffer;
  }
  auto res = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  // from_chars reports values out of range as an error, so they fail here instead of saturating.
  if (res.ec != std::errc() || res.ptr != body.data() + body.size()) return false;
  if (!std::isfinite(v)) return false;
  *value = negative ? -v : v;
  return true;
}

int32_t roundToInt32(double value) {
  // NaN gives 0, and results are clamped to plus or minus 2147483647. Exact halves go to the even
  // neighbour: 2.5 gives 2 and 3.5 gives 4. -2.5 gives -2, because its floor is -3 and fmod(-3, 2)
  // is -1.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  if (value <= -2147483647.0) return -2147483647;
  double f = std::floor(value);
  double diff = value - f;
  if (diff > 0.5 || (diff == 0.5 && std::fmod(f, 2.0) != 0)) f += 1;
  return static_cast<int32_t>(f);
}

}  // namespace vln::dt
