// Dates, times and number texts: day numbers, parsing, formatting and the
// exported helpers.
#include "storage/datetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "vlneng51.h"

namespace {

using namespace vln::dt;

int32_t P(int y, int m, int d) { return packDate(y, m, d); }

TEST(DateTimeTest, PackingAndUnpacking) {
  EXPECT_EQ(P(2001, 2, 3), 2001 * 512 + 2 * 32 + 3);
  YMD d = unpackDate(P(2001, 2, 3));
  EXPECT_EQ(d.year, 2001);
  EXPECT_EQ(d.month, 2);
  EXPECT_EQ(d.day, 3);
  // Month 0 reads as January, months above 12 as December.
  EXPECT_EQ(unpackDate(2001 * 512 + 0 * 32 + 5).month, 1);
  EXPECT_EQ(unpackDate(2001 * 512 + 15 * 32 + 5).month, 12);
  // The day number of a packed date treats month 15 as December, just as unpackDate does.
  EXPECT_EQ(dayNumberOfPacked(2001 * 512 + 15 * 32 + 5), dayNumber(2001, 12, 5));
}

// Day numbers count from 1 January of year 0 as day 1, so a leap year 0 puts 1 January of year 1
// at 1 + 366 = 367.
TEST(DateTimeTest, DayNumbers) {
  EXPECT_EQ(dayNumber(2000, 1, 1), 730486);
  EXPECT_EQ(weekday(730486), 6);  // a Saturday
  EXPECT_EQ(dayNumber(0, 1, 1), 1);
  EXPECT_EQ(dayNumber(1, 1, 1), 367);  // year 0 counts as a leap year
  // kDayCountOrigin is the day number of 30 December 1899, the date that toDayCount maps to zero.
  EXPECT_EQ(dayNumber(1899, 12, 30), kDayCountOrigin);
  // The packed value 0 stands for no date and maps to day 0.
  EXPECT_EQ(dayNumberOfPacked(0), 0);
  // 2000 is a leap year, so 28 February to 1 March spans two days; 1900 is not, so one day.
  EXPECT_EQ(dayNumber(2000, 3, 1) - dayNumber(2000, 2, 28), 2);
  EXPECT_EQ(dayNumber(1900, 3, 1) - dayNumber(1900, 2, 28), 1);
  EXPECT_EQ(weekday(dayNumber(2024, 7, 1)), 1);  // a Monday

  // Every day of three centuries comes back as its own date, and day
  // numbers of consecutive dates differ by one.
  int64_t prev = dayNumber(1899, 12, 31);
  // ASSERT stops at the first broken day, so one fault does not produce a flood of failures over
  // the roughly 110000 days.
  for (int64_t n = prev + 1; n <= dayNumber(2200, 12, 31); ++n) {
    YMD d = fromDayNumber(n);
    ASSERT_EQ(dayNumber(d.year, d.month, d.day), n);
    ASSERT_GE(d.day, 1);
    ASSERT_LE(d.day, daysInMonth(d.year, d.month));
  }
  // A negative day number reads like its absolute value: -730486 gives year 2000, day 1, as 730486
  // does.
  YMD neg = fromDayNumber(-730486);
  EXPECT_EQ(neg.year, 2000);
  EXPECT_EQ(neg.day, 1);

  // packed starts at -1 so the call must write 0; the accepted range ends on 31 December 9999, and
  // day 100 lies in year 0 and is refused.
  int32_t packed = -1;
  EXPECT_TRUE(packedFromDayNumber(0, &packed));
  EXPECT_EQ(packed, 0);
  EXPECT_TRUE(packedFromDayNumber(dayNumber(9999, 12, 31), &packed));
  EXPECT_EQ(packed, P(9999, 12, 31));
  EXPECT_FALSE(packedFromDayNumber(dayNumber(9999, 12, 31) + 1, &packed));
  EXPECT_FALSE(packedFromDayNumber(100, &packed));  // year 0
}

TEST(DateTimeTest, LeapYears) {
  struct Case { int year; bool leap; };
  // The century rule: 1900 and 2100 are not leap years, 2000 is, so February has 28 or 29 days
  // accordingly.
  for (Case c : {Case{1900, false}, Case{2000, true}, Case{2004, true}, Case{2100, false}, Case{2023, false}}) {
    EXPECT_EQ(isLeapYear(c.year), c.leap) << c.year;
    EXPECT_EQ(daysInMonth(c.year, 2), c.leap ? 29 : 28) << c.year;
  }
}

TEST(DateTimeTest, WeekNumbers) {
  // Week of the date from the weekday of 1 January: 1 January 2000 was a
  // Saturday, so it lies in week 0 and Monday 3 January starts week 1.
  EXPECT_EQ(weekNumber(P(2000, 1, 1)), 0);
  EXPECT_EQ(weekNumber(P(2000, 1, 2)), 0);
  EXPECT_EQ(weekNumber(P(2000, 1, 3)), 1);
  // 1 January 2024 was a Monday: week 1 from the first day.
  EXPECT_EQ(weekNumber(P(2024, 1, 1)), 1);
  EXPECT_EQ(weekNumber(P(2024, 1, 8)), 2);
  // dayOfYear counts from 1, so 31 December of the leap year 2000 is day 366.
  EXPECT_EQ(dayOfYear(P(2000, 12, 31)), 366);
}

TEST(DateTimeTest, DayCounts) {
  EXPECT_DOUBLE_EQ(toDayCount(P(1899, 12, 30), 0), 0.0);
  EXPECT_DOUBLE_EQ(toDayCount(P(2000, 1, 1), 0), 36526.0);
  // Half of kMsPerDay adds 0.5 to the whole-day count.
  EXPECT_DOUBLE_EQ(toDayCount(P(2001, 2, 3), kMsPerDay / 2), 36925.5);
  // Before the origin the time of day still runs forward.
  EXPECT_DOUBLE_EQ(toDayCount(P(1899, 12, 29), kMsPerDay / 4), -1.25);

  struct Case { double value; int32_t packed; int32_t ms; };
  // The fraction takes the sign of the day part: -1.25 reads back as 29 December plus 21600000 ms,
  // a quarter day. 36525.9999999999 is 86399999.99 ms into 31 December, which rounds to 86400000
  // and so to 1 January 2000 at 0 ms.
  for (Case c : {Case{36526.0, P(2000, 1, 1), 0}, Case{36925.75, P(2001, 2, 3), 64800000},
                 Case{-1.25, P(1899, 12, 29), 21600000}, Case{0.0, P(1899, 12, 30), 0},
                 Case{36525.9999999999, P(2000, 1, 1), 0}}) {
    int32_t packed = 0, ms = -1;
    ASSERT_TRUE(fromDayCount(c.value, &packed, &ms)) << c.value;
    EXPECT_EQ(packed, c.packed) << c.value;
    EXPECT_EQ(ms, c.ms) << c.value;
  }
  int32_t packed, ms;
  // NaN, a count far beyond year 9999 and one before year 1 are all refused.
  EXPECT_FALSE(fromDayCount(NAN, &packed, &ms));
  EXPECT_FALSE(fromDayCount(1e12, &packed, &ms));
  EXPECT_FALSE(fromDayCount(-700000.0, &packed, &ms));  // before year 1
}

// Day values use the dayNumber scale with the time as fraction: noon on 1 January 2000 is
// 730486.5; 0 stays the empty date, and a negative value reads as its absolute value.
TEST(DateTimeTest, DayValues) {
  EXPECT_DOUBLE_EQ(toDayValue(0, 0), 0.0);
  EXPECT_DOUBLE_EQ(toDayValue(P(2000, 1, 1), kMsPerDay / 2), 730486.5);
  int32_t packed = -1, ms = -1;
  ASSERT_TRUE(fromDayValue(730486.5, &packed, &ms));
  EXPECT_EQ(packed, P(2000, 1, 1));
  EXPECT_EQ(ms, kMsPerDay / 2);
  ASSERT_TRUE(fromDayValue(0.0, &packed, &ms));
  EXPECT_EQ(packed, 0);
  EXPECT_EQ(ms, 0);
  ASSERT_TRUE(fromDayValue(-730486.0, &packed, &ms));
  EXPECT_EQ(packed, P(2000, 1, 1));
  EXPECT_FALSE(fromDayValue(INFINITY, &packed, &ms));
}

TEST(DateTimeTest, ParseDate) {
  struct Case { const char* text; int32_t packed; };  // 0 = error
  // 0 marks an expected failure, which works because packed 0 is never a parsed date. Two-digit
  // years below 30 go to the 2000s, 30 to 99 to the 1900s; three digits stay as written. Dashes
  // read year-month-day, slashes month/day/year; mixed separators, trailing text and impossible
  // days are refused.
  const Case cases[] = {
      {"24.12.2001", P(2001, 12, 24)},
      {"1.2.2003", P(2003, 2, 1)},
      {" 1.2.2003 ", P(2003, 2, 1)},
      {"2001-12-24", P(2001, 12, 24)},
      {"1-2-3", P(2001, 2, 3)},
      {"12/24/2001", P(2001, 12, 24)},
      {"1.1.29", P(2029, 1, 1)},
      {"1.1.30", P(1930, 1, 1)},
      {"1.1.99", P(1999, 1, 1)},
      {"1.1.0", P(2000, 1, 1)},
      {"1.1.100", P(100, 1, 1)},
      {"31.12.9999", P(9999, 12, 31)},
      {"29.02.2000", P(2000, 2, 29)},
      {"29.02.2004", P(2004, 2, 29)},
      {"31.04.2001", 0},
      {"31.06.2001", 0},
      {"31.09.2001", 0},
      {"31.11.2001", 0},
      {"30.02.2000", 0},
      {"29.02.1900", 0},
      {"29.02.2001", 0},
      {"32.01.2001", 0},
      {"0.01.2001", 0},
      {"1.0.2001", 0},
      {"1.13.2001", 0},
      {"1.1.10000", 0},
      {"1.2.2003x", 0},
      {"1.2", 0},
      {"1..2003", 0},
      {"", 0},
      {"a.b.c", 0},
      {"1.2/2003", 0},
      {"2001-12", 0},
      {"99999999999999999999.1.1", 0},
  };
  for (const Case& c : cases) {
    // -1 first, so a successful parse must overwrite the output.
    int32_t packed = -1;
    bool ok = parseDate(c.text, &packed);
    EXPECT_EQ(ok, c.packed != 0) << c.text;
    if (ok) {
      EXPECT_EQ(packed, c.packed) << c.text;
    }
  }
}

TEST(DateTimeTest, ParseTime) {
  struct Case { const char* text; int minutes; };  // -1 = error
  // The result is in minutes; 24:00 is allowed as 1440 but nothing after it. AM and PM work with
  // or without a space and in lower case, and only with them may a dot separate hours and minutes
  // or the hour stand alone; 12 AM is 0 and 13 PM is refused.
  const Case cases[] = {
      {"00:00", 0},    {"0:00", 0},      {"10:5", 605},      {"23:59", 1439},  {"24:00", 1440},
      {"24:01", -1},   {"25:00", -1},    {"12:60", -1},      {"10 PM", 1320},  {"10PM", 1320},
      {"12 AM", 0},    {"12 PM", 720},   {"10.30 pm", 1350}, {"1:15 am", 75},  {"13 PM", -1},
      {"10", -1},      {"10.30", -1},    {"", -1},           {"ab", -1},       {"10:", -1},
      {"10:30x", -1},  {" 10:30 ", 630},
  };
  for (const Case& c : cases) {
    int minutes = -1;
    bool ok = parseTime(c.text, &minutes);
    EXPECT_EQ(ok, c.minutes >= 0) << c.text;
    if (ok) {
      EXPECT_EQ(minutes, c.minutes) << c.text;
    }
  }
}

TEST(DateTimeTest, ParseTimeWithMilliseconds) {
  struct Case { const char* text; int32_t ms; };  // -1 = error
  // Here a bare hour is valid and milliseconds come after the seconds: .5 is 500 ms and .250 is
  // 250 ms, while four fraction digits, 0 AM and anything past 24:00 exactly are refused.
  const Case cases[] = {
      {"10", 36000000},           {"10:30", 37800000},        {"10:30:15", 37815000},
      {"10:30:15.250", 37815250}, {"10:30:15.5", 37815500},   {"12:00:00 AM", 0},
      {"1:00 PM", 46800000},      {"24:00", 86400000},        {"24:00:00.001", -1},
      {"0 AM", -1},               {"10:60", -1},              {"10:30:60", -1},
      {"1:2:3.4567", -1},         {"10:30:", -1},             {"", -1},
  };
  for (const Case& c : cases) {
    int32_t ms = -1;
    bool ok = parseTimeMs(c.text, &ms);
    EXPECT_EQ(ok, c.ms >= 0) << c.text;
    if (ok) {
      EXPECT_EQ(ms, c.ms) << c.text;
    }
  }
}

TEST(DateTimeTest, ParseDateTime) {
  struct Case { const char* text; bool ok; int32_t packed; int32_t ms; };
  // Date and time are joined by an underscore or a space and the time may be left out; 24:00 on 31
  // December 2001 rolls into 1 January 2002 at 0 ms, while a missing date or a bad time part
  // fails.
  const Case cases[] = {
      {"03.02.2001_12:00:00.000", true, P(2001, 2, 3), 43200000},
      {"03.02.2001 12:00", true, P(2001, 2, 3), 43200000},
      {"03.02.2001", true, P(2001, 2, 3), 0},
      {"2001-02-03_01:02:03.004", true, P(2001, 2, 3), 3723004},
      {"31.12.2001_24:00", true, P(2002, 1, 1), 0},
      {"_12:00", false, 0, 0},
      {" 03.02.2001_12:00", true, P(2001, 2, 3), 43200000},
      {"03.02.2001_xx", false, 0, 0},
      {"31.04.2001_12:00", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t packed = -1, ms = -1;
    bool ok = parseDateTime(c.text, &packed, &ms);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (ok && c.ok) {
      EXPECT_EQ(packed, c.packed) << c.text;
      EXPECT_EQ(ms, c.ms) << c.text;
    }
  }
}

TEST(DateTimeTest, Formatting) {
  // The empty date prints as an empty text and years are padded to four digits.
  EXPECT_EQ(formatDate(0), "");
  EXPECT_EQ(formatDate(P(2001, 2, 3)), "03.02.2001");
  EXPECT_EQ(formatDate(P(99, 1, 5)), "05.01.0099");
  EXPECT_EQ(formatTime(90), "01:30");
  EXPECT_EQ(formatTime(1440), "24:00");
  // A negative minute count keeps its sign in front of the hours.
  EXPECT_EQ(formatTime(-90), "-01:30");
  // The second argument selects the precision: 1 stops at minutes, 2 adds seconds, 3 adds
  // milliseconds.
  EXPECT_EQ(formatTimeMs(3723004, 1), "01:02");
  EXPECT_EQ(formatTimeMs(3723004, 2), "01:02:03");
  EXPECT_EQ(formatTimeMs(3723004, 3), "01:02:03.004");
  EXPECT_EQ(formatDateTime(0, 0), "");
  EXPECT_EQ(formatDateTime(P(2001, 2, 3), 43200000), "03.02.2001_12:00:00.000");
  // What is printed parses back.
  int32_t packed, ms;
  // 86399999 ms is the last millisecond of the day; it must survive printing and parsing
  // unchanged.
  ASSERT_TRUE(parseDateTime(formatDateTime(P(1999, 12, 31), 86399999), &packed, &ms));
  EXPECT_EQ(packed, P(1999, 12, 31));
  EXPECT_EQ(ms, 86399999);
}

TEST(DateTimeTest, FixedFormat) {
  struct Case { double value; int decimals; const char* text; };
  // Halves round away from zero (2.5 to 3, -2.5 to -3), 1.005 gives 1.01 even though its double
  // lies just below 1.005, carries run through (999.995 to 1000.00), and results that round to
  // zero print without a minus sign.
  const Case cases[] = {
      {2.5, 2, "2.50"},       {2.125, 2, "2.13"},        {2.126, 2, "2.13"},     {1.005, 2, "1.01"},
      {2.5, 0, "3"},          {-2.5, 0, "-3"},           {0.5, 0, "1"},          {0.05, 1, "0.1"},
      {-0.004, 2, "0.00"},    {999.995, 2, "1000.00"},   {0.0, 3, "0.000"},      {-0.0, 0, "0"},
      {123.456, 1, "123.5"},  {1e20, 0, "100000000000000000000"},                {2.5, 15, "2.500000000000000"},
      {0.1, 15, "0.100000000000000"},                    {-1234.5678, 2, "-1234.57"},
      {1e-20, 2, "0.00"},     {9.9999999, 3, "10.000"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatFixed(c.value, c.decimals), c.text) << c.value << " " << c.decimals;
  EXPECT_EQ(formatFixed(NAN, 2), "NAN");
}

TEST(DateTimeTest, GeneralFormat) {
  struct Case { double value; const char* text; };
  // Tiny binary errors do not show (0.1 + 0.2 prints 0.3, 1e-12 prints 0), and 12345678901.5 loses
  // its fraction, rounding up to 12345678902.
  const Case cases[] = {
      {5, "5"},           {-5, "-5"},          {2.5, "2.5"},        {-0.5, "-0.5"},
      {1.0 / 3, "0.333333333"},                {2.0 / 3, "0.666666667"},
      {1234567.891, "1234567.891"},            {12345678901.5, "12345678902"},
      {0.1 + 0.2, "0.3"}, {1e-12, "0"},        {1e15, "1000000000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatGeneral(c.value), c.text) << c.value;
}

TEST(DateTimeTest, StripZeros) {
  // The second argument keeps one zero after the point; a text without a point is left alone, and
  // -0.000 loses its sign.
  EXPECT_EQ(stripZeros("2.500", false), "2.5");
  EXPECT_EQ(stripZeros("2.000", false), "2");
  EXPECT_EQ(stripZeros("2.000", true), "2.0");
  EXPECT_EQ(stripZeros("20", true), "20");
  EXPECT_EQ(stripZeros("-0.000", false), "0");
}

TEST(DateTimeTest, DecimalSeparator) {
  // The comma is asserted as the starting separator; the test puts it back at the end so RealToStr
  // below still sees a comma.
  ASSERT_EQ(decimalSeparator(), ',');
  EXPECT_EQ(realToStr(3.14159, 2), "3,14");
  EXPECT_EQ(realToStr(3.0, 0), "3");
  // Twenty requested decimals still give only eleven.
  EXPECT_EQ(realToStr(1.0 / 3, 20), "0,33333333333");  // at most 11 decimals
  setDecimalSeparator('.');
  EXPECT_EQ(realToStr(-2.5, 1), "-2.5");
  setDecimalSeparator(',');
}

TEST(DateTimeTest, ParseDecimal) {
  struct Case { const char* text; bool ok; double value; };
  // The whole text must be a plain decimal number: a leading space, hex, inf, nan, an overflowing
  // exponent, a lone sign or point and an exponent without digits are refused, while 5. and .5
  // pass.
  const Case cases[] = {
      {"12", true, 12},     {"-1.5", true, -1.5}, {"+3", true, 3},   {".5", true, 0.5},  {"5.", true, 5},
      {"1e5", true, 1e5},   {"1E-2", true, 0.01}, {"", false, 0},    {"-", false, 0},    {".", false, 0},
      {"1e", false, 0},     {"1 2", false, 0},    {"abc", false, 0}, {"inf", false, 0},  {"nan", false, 0},
      {"1e400", false, 0},  {"0x10", false, 0},   {" 1", false, 0},
  };
  for (const Case& c : cases) {
    double v = -99;
    bool ok = parseDecimal(c.text, &v);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (ok && c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
}

TEST(DateTimeTest, RoundToInt32) {
  struct Case { double value; int32_t result; };
  // Halves go to the even neighbour (2.5 to 2, 3.5 to 4, -0.5 to 0), and results are clamped to
  // plus or minus 2147483647, so even -2147483648.0 gives -2147483647.
  const Case cases[] = {
      {2.5, 2},   {3.5, 4},   {-2.5, -2},  {-3.5, -4},  {2.4999, 2},  {-0.5, 0},
      {1e10, 2147483647},   {-1e10, -2147483647},   {-2147483648.0, -2147483647},
      {2147483646.5, 2147483646},
  };
  for (const Case& c : cases) EXPECT_EQ(roundToInt32(c.value), c.result) << c.value;
}

// ---- the exported helpers ----------------------------------------------------------------

TEST(DateTimeExportsTest, DateStrToLongInt) {
  // error starts at -1 so both outcomes must write it; it becomes 1 on a bad date or a null text,
  // and a null error pointer is accepted.
  int16_t error = -1;
  EXPECT_EQ(DateStrToLongInt("1-2-3", &error), P(2001, 2, 3));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(DateStrToLongInt("31.04.2001", &error), 0);
  EXPECT_EQ(error, 1);
  // Only the first 10 characters count.
  EXPECT_EQ(DateStrToLongInt("01.02.2003 and more", &error), P(2003, 2, 1));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(DateStrToLongInt(nullptr, &error), 0);
  EXPECT_EQ(error, 1);
  EXPECT_EQ(DateStrToLongInt("01.02.2003", nullptr), P(2003, 2, 1));
}

TEST(DateTimeExportsTest, TimeStrToLongInt) {
  int16_t error = -1;
  // The result is in minutes, so 24:00 gives 1440.
  EXPECT_EQ(TimeStrToLongInt("24:00", &error), 1440);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(TimeStrToLongInt("24:01", &error), 0);
  EXPECT_EQ(error, 1);
  // Only 10:30 is read, giving 10 * 60 + 30 = 630 with no error.
  EXPECT_EQ(TimeStrToLongInt("10:30:59", &error), 630);  // first 5 characters
  EXPECT_EQ(error, 0);
}

TEST(DateTimeExportsTest, TextsIntoCallerBuffers) {
  char buf[32];
  // Filling with x makes a missing terminator show up as a failed string comparison.
  std::memset(buf, 'x', sizeof buf);
  LongIntToDateStr(P(2001, 2, 3), buf, 10);
  EXPECT_STREQ(buf, "03.02.2001");
  // The date needs ten characters; nine leave an empty text rather than a cut date.
  LongIntToDateStr(P(2001, 2, 3), buf, 9);
  EXPECT_STREQ(buf, "");
  LongIntToDateStr(0, buf, 20);
  EXPECT_STREQ(buf, "");

  // The minutes travel in the upper 16 bits.
  LongIntToTimeStr(90 << 16, buf, 10);
  EXPECT_STREQ(buf, "01:30");
  // 90 without the shift has zero upper bits and so prints as 00:00.
  LongIntToTimeStr(90, buf, 10);
  EXPECT_STREQ(buf, "00:00");
  LongIntToTimeStr(90 << 16, buf, 9);
  EXPECT_STREQ(buf, "");

  RealToStr(1.5, 2, buf, 20);
  EXPECT_STREQ(buf, "1,50");
  // The length cuts the text to its first four characters, which here drops the separator and all
  // decimals.
  RealToStr(1234.5678, 3, buf, 4);  // cut to the buffer
  EXPECT_STREQ(buf, "1234");
  // Negative decimals act like 0 here, and 2.5 rounds to 3.
  RealToStr(2.5, -3, buf, 20);
  EXPECT_STREQ(buf, "3");
}

// The clock makes the values unknown, so only the shape is checked: a ten-character date that
// parses and a five-character time below 1440 minutes.
TEST(DateTimeExportsTest, TodayAndNow) {
  char date[16], time[16];
  VlnGetDate(date, 15);
  VlnGetTime(time, 15);
  int32_t packed;
  EXPECT_TRUE(parseDate(date, &packed)) << date;
  EXPECT_EQ(std::strlen(date), 10u);
  EXPECT_GE(unpackDate(packed).year, 2020);
  int minutes;
  EXPECT_TRUE(parseTime(time, &minutes)) << time;
  EXPECT_EQ(std::strlen(time), 5u);
  EXPECT_LT(minutes, 1440);
  // A four-character buffer keeps the day and the point, which sits at index 2 in the day-first
  // format.
  VlnGetDate(date, 4);  // cut to the caller's 4 characters
  EXPECT_EQ(std::strlen(date), 4u);
  EXPECT_EQ(date[2], '.');
}

}  // namespace
