// Text forms of dates, times and numbers, case-insensitive comparison and
// message formatting.
#include <gtest/gtest.h>

#include "framework/db.h"

namespace vln::db {
namespace {

using namespace std::chrono_literals;

// Dereferences the optional without a check, so it is only called with valid dates.
TDate Date(int y, int m, int d) { return *EncodeDate(y, m, d); }

// Formats a single fixed moment. A single letter drops the leading zero, a doubled one pads to two
// digits, zzz gives three-digit milliseconds and yy the last two digits of the year; upper-case
// tokens act like lower-case ones, and text in single or double quotes is copied as it stands.
TEST(Conversion, FormatDateTimeWritesEveryToken) {
  TDateTime t = ToDateTime(Date(2001, 2, 3), 4h + 5min + 6s + 7ms);
  struct Case {
    const char* format;
    const char* text;
  } cases[] = {
      {"d.m.yyyy_hh:nn:ss.zzz", "3.2.2001_04:05:06.007"},
      {"dd.mm.yyyy", "03.02.2001"},
      {"DD.MM.YY", "03.02.01"},
      {"hh:nn", "04:05"},
      {"h:mm", "4:05"},  // minutes right after an hour
      {"yyyy-mm-dd", "2001-02-03"},
      {"'day' d", "day 3"},
      {"\"at\" h z", "at 4 7"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.format, t), c.text) << c.format;
  // A date before 1970 formats like any other.
  EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn", ToDateTime(Date(1969, 12, 31), 23h + 59min)),
            "31.12.1969 23:59");
}

// dmy keeps the default day-month-year settings; ymd changes only the short date format.
TEST(Conversion, DatesAndTimesAreReadStrictly) {
  TFormatSettings dmy;
  TFormatSettings ymd;
  ymd.ShortDateFormat = "yyyy/mm/dd";
  struct Case {
    const char* text;
    const TFormatSettings* fs;
    std::optional<TDate> date;
  } cases[] = {
      {"1.2.1990", &dmy, Date(1990, 2, 1)},
      {" 01-02-1990 ", &dmy, Date(1990, 2, 1)},
      {"29.2.2000", &dmy, Date(2000, 2, 29)},
      {"29.2.1900", &dmy, std::nullopt},
      {"1.2.49", &dmy, Date(2049, 2, 1)},
      {"1.2.50", &dmy, Date(1950, 2, 1)},
      {"1.2.0001", &dmy, Date(1, 2, 1)},
      {"1.2.10000", &dmy, std::nullopt},
      {"1.13.1990", &dmy, std::nullopt},
      {"0.1.1990", &dmy, std::nullopt},
      {"1.2", &dmy, std::nullopt},
      {"1.2.1990.", &dmy, std::nullopt},
      {"1a.2.1990", &dmy, std::nullopt},
      {"1990/2/1", &ymd, Date(1990, 2, 1)},
      {"1.2.1990", &ymd, std::nullopt},
  };
  // Per the cases: '.' and '-' both separate, surrounding spaces are allowed, 1900 is no leap
  // year, two-digit years 0-49 go to 20xx and 50-99 to 19xx, years run from 1 to 9999, trailing
  // separators or letters fail, and ymd rejects day-first text.
  for (const Case& c : cases) EXPECT_EQ(StrToDate(c.text, *c.fs), c.date) << c.text;

  // An hour alone is a time; ".05" is a fraction of a second, so it gives 50 ms, not 5.
  EXPECT_EQ(StrToTime("7"), TTime(7h));
  EXPECT_EQ(StrToTime("07:08:09.05"), TTime(7h + 8min + 9s + 50ms));
  // Rejected: hour 24, minute 60, more than three parts, a fraction on minutes, am/pm and a
  // three-digit hour.
  for (const char* bad : {"", "7:", "7:60", "24:00", "1:2:3:4", "1:2.5", "12:30 pm", "123:00"})
    EXPECT_EQ(StrToTime(bad), std::nullopt) << bad;
  // Date and time may be joined by 'T' or several spaces; a bad time fails the whole value.
  EXPECT_EQ(StrToDateTime("1.2.2001T10:00", dmy), ToDateTime(Date(2001, 2, 1), 10h));
  EXPECT_EQ(StrToDateTime("1.2.2001  10:00", dmy), ToDateTime(Date(2001, 2, 1), 10h));
  EXPECT_EQ(StrToDateTime("1.2.2001 25:00", dmy), std::nullopt);
}

TEST(Conversion, NumbersWriteAtMostFifteenDigitsAndReadBack) {
  for (double v : {0.1, -1e300, 123456789012345.0, 2.5e-8, 0.0})
    EXPECT_EQ(StrToFloat(FloatToStr(v)), v) << FloatToStr(v);
  // 1/3 shows the fifteen-digit limit, and a whole number is written without a decimal point.
  EXPECT_EQ(FloatToStr(1.0 / 3), "0.333333333333333");
  EXPECT_EQ(FloatToStr(100), "100");
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(FloatToStr(-1.5, comma), "-1,5");
  EXPECT_EQ(StrToFloat("-1,5", comma), -1.5);
  EXPECT_EQ(StrToFloat("+.5"), 0.5);
  for (const char* bad : {"", "-", "1.2.3", "1e", "inf", "nan", "1 2", "0x10"})
    EXPECT_EQ(StrToFloat(bad), std::nullopt) << bad;
  EXPECT_EQ(StrToInt(" +42 "), 42);
  // One above the largest int64_t, so reading yields nullopt instead of wrapping.
  EXPECT_EQ(StrToInt("9223372036854775808"), std::nullopt);
  EXPECT_EQ(StrToInt("4.0"), std::nullopt);
}

// Case folding covers letters above ASCII as well.
TEST(Conversion, TextComparesIgnoringCaseOfWindowsLetters) {
  EXPECT_TRUE(SameText("Kunden-Nr", "KUNDEN-NR"));
  EXPECT_TRUE(SameText("\xE4\xF6\xFC", "\xC4\xD6\xDC"));  // umlauts
  EXPECT_FALSE(SameText("\xDF", "SS"));                    // sharp s has no capital
  EXPECT_FALSE(SameText("\xF7", "\xD7"));                  // division and multiplication signs
  // "abc" against "ABD" is decided by c < d; with equal leading characters the longer text is
  // greater.
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  EXPECT_GT(CompareText("abc", "AB"), 0);
  EXPECT_EQ(UpperCase("a\xFF\x9A"), "A\x9F\x8A");
}

TEST(Conversion, FormatFillsSpecifiersInOrder) {
  EXPECT_EQ(Format("%s: %d of %d%%", "Copy", 3, 4), "Copy: 3 of 4%");
  // A specifier without an argument stays as text; an unknown one such as %x is copied and takes
  // no argument, so 'c' fills the %s.
  EXPECT_EQ(Format("%s and %s", "one"), "one and %s");
  EXPECT_EQ(Format("%x %s", 'c'), "%x c");
  EXPECT_EQ(Format("100%"), "100%");
  // A floating argument for %d is printed as written, not cut to an integer.
  EXPECT_EQ(Format("%d", 1.5), "1.5");
}

TEST(Conversion, VariantsConvertBetweenTypes) {
  EXPECT_EQ(VarToStr(TVariant{}), "");
  EXPECT_EQ(VarToInt(TVariant(" 12 ")), 12);
  EXPECT_EQ(VarToInt(TVariant(Date(2000, 1, 1))), std::nullopt);
  EXPECT_EQ(VarToBool(TVariant("False")), false);
  EXPECT_EQ(VarToBool(TVariant("yes")), std::nullopt);
  EXPECT_EQ(VarToDateTime(TVariant(TTime(1h))), TDateTime(1h));
  // One hour before the epoch lies on 1969-12-31, and its time part counts forward from that day's
  // midnight, giving 23h rather than -1h.
  EXPECT_EQ(DatePart(TDateTime(-1h)), Date(1969, 12, 31));
  EXPECT_EQ(TimePart(TDateTime(-1h)), TTime(23h));
  EXPECT_EQ(VarAsType(TVariant("3"), ftWord), TVariant(3));
  EXPECT_EQ(VarAsType(TVariant(3), ftMemo), TVariant("3"));
  // An empty byte value cannot become a date; ftUnknown returns the variant unchanged.
  EXPECT_EQ(VarAsType(TVariant(TBytes{}), ftDate), std::nullopt);
  EXPECT_EQ(VarAsType(TVariant(1.5), ftUnknown), TVariant(1.5));
}

}  // namespace
}  // namespace vln::db
