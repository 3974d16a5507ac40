/*
 * Converts between text, typed values and variants: it parses and formats dates, times and
 * numbers, and compares text without regard to case. Parsers return std::optional and give nullopt
 * when the text does not match. Formats and date order come from a TFormatSettings, and
 * DefaultFormatSettings is one shared instance. The VarTo* functions dispatch on the type the
 * variant holds and send strings through the Str* parsers, so the string forms they accept are
 * exactly those parsers' forms. Dates, times and date-times are std::chrono values, which
 * ToDateTime, DatePart and TimePart combine and split.
 */
#include "framework/convert.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace vln::db {

namespace {

using namespace std::chrono;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Pads the magnitude with zeros and puts the sign in front, so Pad(-5, 2) gives "-05". A longer
// value is never cut, so Pad(2024, 2) gives "2024".
std::string Pad(long v, int width) {
  std::string s = std::to_string(v < 0 ? -v : v);
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
  return v < 0 ? "-" + s : s;
}

// Reads the digit groups of a date or time text; separators are runs of
// characters that are neither digits nor letters.  Fails on letters, on a
// separator at either end, and on more groups than allowed.
bool DigitGroups(std::string_view text, std::vector<std::string_view>& groups, std::size_t max) {
  // For "12/03/2024" the groups are "12", "03" and "2024"; a run such as " - " between groups
  // counts as one separator.
  groups.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    if (IsAsciiLetter(text[i]) || static_cast<unsigned char>(text[i]) >= 0x80) return false;
    if (!IsDigit(text[i])) {
      if (groups.empty()) return false;
      while (i < text.size() && !IsDigit(text[i])) {
        if (IsAsciiLetter(text[i]) || static_cast<unsigned char>(text[i]) >= 0x80) return false;
        ++i;
      }
      if (i == text.size()) return false;
      continue;
    }
    std::size_t start = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    if (groups.size() == max) return false;
    groups.push_back(text.substr(start, i - start));
  }
  return !groups.empty();
}

// Nine digits at most, so the value stays below 2^31. Expects digits only, as DigitGroups and the
// scans in StrToTime supply.
std::optional<int> SmallNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  int v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  return v;
}

}  // namespace

TFormatSettings& DefaultFormatSettings() {
  // One process-wide instance, created on first use; a change to it is seen by every caller that
  // reads it.
  static TFormatSettings settings;
  return settings;
}

// Maps a single byte: a-z and 0xE0-0xFE (except 0xF7) shift down by 32, four more bytes map by the
// table below, and every other byte comes back unchanged.
char UpperCase1252(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u >= 'a' && u <= 'z') return static_cast<char>(u - 32);
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<char>(u - 32);
  switch (u) {
    case 0x9A: return static_cast<char>(0x8A);  // s caron
    case 0x9C: return static_cast<char>(0x8C);  // oe
    case 0x9E: return static_cast<char>(0x8E);  // z caron
    case 0xFF: return static_cast<char>(0x9F);  // y diaeresis
    default: return c;
  }
}

std::string UpperCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperCase1252(c);
  return out;
}

// Compares upper-cased bytes as unsigned values, so bytes from 0x80 up sort after ASCII. When one
// string is a prefix of the other, the shorter sorts first, e.g. "ab" < "ABC".
int CompareText(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(UpperCase1252(a[i]));
    auto y = static_cast<unsigned char>(UpperCase1252(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameText(std::string_view a, std::string_view b) {
  // The length check rules out unequal sizes before any per-byte work.
  return a.size() == b.size() && CompareText(a, b) == 0;
}

// Strips only space, tab, CR and LF; other whitespace is kept.
std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::optional<TDate> EncodeDate(int year, int month, int day) {
  // The year is checked before it is passed to chrono::year.
  if (year < 1 || year > 9999) return std::nullopt;
  year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                     std::chrono::day{static_cast<unsigned>(day)}};
  // ok() rejects days past the month's end, so 2024-02-29 succeeds and 2023-02-29 gives nullopt.
  if (month < 1 || month > 12 || day < 1 || !ymd.ok()) return std::nullopt;
  return sys_days{ymd};
}

void DecodeDate(TDate date, int& year, int& month, int& day) {
  year_month_day ymd{date};
  year = static_cast<int>(ymd.year());
  month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  day = static_cast<int>(static_cast<unsigned>(ymd.day()));
}

std::optional<TTime> EncodeTime(int hour, int minute, int second, int millisecond) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999)
    return std::nullopt;
  // The result is an offset from midnight, e.g. 13:05:09.250 gives 46800000 + 300000 + 9000 + 250
  // = 47109250 ms.
  return hours{hour} + minutes{minute} + seconds{second} + milliseconds{millisecond};
}

void DecodeTime(TTime time, int& hour, int& minute, int& second, int& millisecond) {
  // Hours are not wrapped, so a 25-hour duration decodes as hour 25. Results from TimePart stay
  // below one day.
  hh_mm_ss<milliseconds> t{time};
  hour = static_cast<int>(t.hours().count());
  minute = static_cast<int>(t.minutes().count());
  second = static_cast<int>(t.seconds().count());
  millisecond = static_cast<int>(t.subseconds().count());
}

TDateTime ToDateTime(TDate date, TTime time) { return TDateTime{date} + time; }
// Uses floor rather than a cast, so a date-time before the epoch still lands on the start of its
// own day.
TDate DatePart(TDateTime value) { return floor<days>(value); }
TTime TimePart(TDateTime value) { return value - TDateTime{DatePart(value)}; }

// Walks the format in runs of one letter, ignoring case. Quoted text is copied literally, an
// unclosed quote runs to the end, and other characters are copied as their whole run.
std::string FormatDateTime(std::string_view format, TDateTime value) {
  int y, mo, d, h, mi, s, ms;
  DecodeDate(DatePart(value), y, mo, d);
  DecodeTime(TimePart(value), h, mi, s, ms);
  std::string out;
  // Set by an h token and cleared by any other letter token but not by literals, so in "hh:mm" mm
  // means minutes while in "mm/dd" it means the month.
  bool afterHour = false;
  for (std::size_t i = 0; i < format.size();) {
    char c = format[i];
    if (c == '"' || c == '\'') {
      std::size_t end = format.find(c, i + 1);
      if (end == std::string_view::npos) end = format.size();
      out.append(format.substr(i + 1, end - i - 1));
      i = end < format.size() ? end + 1 : end;
      continue;
    }
    char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t run = 1;
    while (i + run < format.size() &&
           std::tolower(static_cast<unsigned char>(format[i + run])) == lc)
      ++run;
    switch (lc) {
      // A longer run still prints one value, so "dddd" gives the same as "dd".
      case 'd': out += Pad(d, run >= 2 ? 2 : 1); afterHour = false; break;
      case 'm':
        if (afterHour) {
          out += Pad(mi, run >= 2 ? 2 : 1);
        } else {
          out += Pad(mo, run >= 2 ? 2 : 1);
        }
        afterHour = false;
        break;
      // Two or fewer y's give the last two digits (2024 prints "24"); three or more give four
      // digits.
      case 'y': out += run <= 2 ? Pad(y % 100, 2) : Pad(y, 4); afterHour = false; break;
      case 'h': out += Pad(h, run >= 2 ? 2 : 1); afterHour = true; break;
      case 'n': out += Pad(mi, run >= 2 ? 2 : 1); afterHour = false; break;
      case 's': out += Pad(s, run >= 2 ? 2 : 1); afterHour = false; break;
      // One or two z's print milliseconds unpadded (5); three or more pad to 005.
      case 'z': out += Pad(ms, run >= 3 ? 3 : 1); afterHour = false; break;
      default: out.append(run, c); break;
    }
    i += run;
  }
  return out;
}

std::string DateToStr(TDate value, const TFormatSettings& fs) {
  return FormatDateTime(fs.ShortDateFormat, TDateTime{value});
}

std::string TimeToStr(TTime value, const TFormatSettings& fs) {
  return FormatDateTime(fs.LongTimeFormat, TDateTime{value});
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings& fs) {
  std::string s = DateToStr(DatePart(value), fs);
  // The time is added only when it is not exactly midnight, so a whole date prints alone.
  if (TimePart(value) != TTime{0}) s += " " + TimeToStr(TimePart(value), fs);
  return s;
}

std::optional<TDate> StrToDate(std::string_view text, const TFormatSettings& fs) {
  std::string t = Trim(text);
  std::vector<std::string_view> g;
  // Needs exactly three digit groups, so "12/2024" fails.
  if (!DigitGroups(t, g, 3) || g.size() != 3) return std::nullopt;
  // The order of day, month and year as the short date format writes them.
  std::string order;
  for (char c : fs.ShortDateFormat) {
    char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if ((lc == 'd' || lc == 'm' || lc == 'y') && order.find(lc) == std::string::npos) order += lc;
  }
  // A format lacking one of d, m or y falls back to day, month, year.
  if (order.size() != 3) order = "dmy";
  int day = 0, month = 0, year = 0;
  std::size_t yearDigits = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    auto v = SmallNumber(g[i]);
    if (!v) return std::nullopt;
    if (order[i] == 'd') day = *v;
    if (order[i] == 'm') month = *v;
    if (order[i] == 'y') { year = *v; yearDigits = g[i].size(); }
  }
  if (yearDigits > 4) return std::nullopt;
  // Years of one or two digits pivot at 50: 49 becomes 2049, 50 becomes 1950 and 7 becomes 2007.
  // Three-digit years stay as written, so "024" is year 24.
  if (yearDigits <= 2) year += year < 50 ? 2000 : 1900;
  return EncodeDate(year, month, day);
}

std::optional<TTime> StrToTime(std::string_view text) {
  std::string t = Trim(text);
  // h[:n[:s[.z]]] with exactly these separators.
  int parts[3] = {0, 0, 0};
  int ms = 0;
  std::size_t i = 0, k = 0;
  for (;;) {
    std::size_t start = i;
    while (i < t.size() && IsDigit(t[i])) ++i;
    // Each part has one or two digits; ranges are checked by EncodeTime, so 24:00 fails there.
    if (i == start || i - start > 2) return std::nullopt;
    parts[k] = *SmallNumber(std::string_view(t).substr(start, i - start));
    ++k;
    if (i == t.size()) break;
    // A colon is accepted only after the hour or the minute, and a fraction only after the
    // seconds, so "12:30.5" fails.
    if (t[i] == ':' && k < 3) { ++i; continue; }
    if (t[i] == '.' && k == 3) {
      std::size_t fs = ++i;
      while (i < t.size() && IsDigit(t[i])) ++i;
      if (i == fs || i - fs > 3 || i != t.size()) return std::nullopt;
      std::string frac = t.substr(fs, i - fs);
      // The fraction is padded on the right to three digits, so ".5" is 500 ms and ".05" is 50 ms.
      frac.resize(3, '0');
      ms = *SmallNumber(frac);
      break;
    }
    return std::nullopt;
  }
  return EncodeTime(parts[0], parts[1], parts[2], ms);
}

// Tries the whole text as a date first, then each space, T or underscore as the split between date
// and time. The first split where both halves parse wins: with day-month-year order, "12/03/2024
// 08:15" splits at the space.
std::optional<TDateTime> StrToDateTime(std::string_view text, const TFormatSettings& fs) {
  std::string t = Trim(text);
  if (auto d = StrToDate(t, fs)) return ToDateTime(*d);
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != ' ' && t[i] != 'T' && t[i] != '_') continue;
    auto d = StrToDate(std::string_view(t).substr(0, i), fs);
    if (!d) continue;
    auto tm = StrToTime(std::string_view(t).substr(i + 1));
    if (tm) return ToDateTime(*d, *tm);
  }
  return std::nullopt;
}

std::string FloatToStr(double value, const TFormatSettings& fs) {
  char buf[64];
  // General form with up to 15 significant digits, so 0.1 prints as "0.1" and 1e20 as "1e+20";
  // only the decimal point follows the settings.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  std::string s(buf, r.ptr);
  if (fs.DecimalSeparator != '.')
    for (char& c : s)
      if (c == '.') c = fs.DecimalSeparator;
  return s;
}

std::optional<double> StrToFloat(std::string_view text, const TFormatSettings& fs) {
  std::string t = Trim(text);
  for (char& c : t)
    if (c == fs.DecimalSeparator) c = '.';
  std::string_view v = t;
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  // Only a digit, a point or a minus may start the number, so "inf" and "nan" fail. from_chars
  // does not accept a leading plus, which is why it is stripped above.
  if (v.empty() || !(IsDigit(v[0]) || v[0] == '.' || v[0] == '-')) return std::nullopt;
  double d = 0;
  auto r = std::from_chars(v.data(), v.data() + v.size(), d, std::chars_format::general);
  // The whole text must be used and the value must be finite, so "1.5x" fails and an out-of-range
  // "1e400" fails through the error code.
  if (r.ec != std::errc{} || r.ptr != v.data() + v.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<std::int64_t> StrToInt(std::string_view text) {
  std::string t = Trim(text);
  std::string_view v = t;
  // The plus is stripped because from_chars accepts only a minus; values outside int64 fail as out
  // of range.
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  std::int64_t n = 0;
  auto r = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || r.ec != std::errc{} || r.ptr != v.data() + v.size()) return std::nullopt;
  return n;
}

std::string VarToStr(const TVariant& v, const TFormatSettings& fs) {
  struct Visitor {
    const TFormatSettings& fs;
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return FloatToStr(d, fs); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(TDate d) const { return DateToStr(d, fs); }
    std::string operator()(TTime t) const { return TimeToStr(t, fs); }
    std::string operator()(TDateTime t) const { return DateTimeToStr(t, fs); }
    std::string operator()(const TBytes& b) const {
      return std::string(reinterpret_cast<const char*>(b.data()), b.size());
    }
  };
  // The empty variant gives an empty string, and bytes are copied into the string unchanged.
  return std::visit(Visitor{fs}, v.Get());
}

std::optional<std::int64_t> VarToInt(const TVariant& v) {
  if (auto b = v.If<bool>()) return *b ? 1 : 0;
  if (auto i = v.If<std::int64_t>()) return *i;
  if (auto d = v.If<double>()) {
    // Doubles at or beyond 2^63 do not fit.
    if (!std::isfinite(*d) || std::fabs(*d) >= 9.2233720368547758e18) return std::nullopt;
    // llround rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3. Dates, times and
    // bytes fall through to nullopt.
    return static_cast<std::int64_t>(std::llround(*d));
  }
  if (auto s = v.If<std::string>()) return StrToInt(*s);
  return std::nullopt;
}

std::optional<std::int32_t> VarToInt32(const TVariant& v) {
  auto i = VarToInt(v);
  // Values outside int32 give nullopt rather than being narrowed.
  if (!i || *i < std::numeric_limits<std::int32_t>::min() || *i > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(*i);
}

std::optional<double> VarToFloat(const TVariant& v, const TFormatSettings& fs) {
  if (auto b = v.If<bool>()) return *b ? 1.0 : 0.0;
  if (auto i = v.If<std::int64_t>()) return static_cast<double>(*i);
  if (auto d = v.If<double>()) return *d;
  if (auto s = v.If<std::string>()) return StrToFloat(*s, fs);
  return std::nullopt;
}

std::optional<bool> VarToBool(const TVariant& v) {
  if (auto b = v.If<bool>()) return *b;
  if (auto i = v.If<std::int64_t>()) return *i != 0;
  if (auto d = v.If<double>()) return *d != 0;
  // After trimming, strings accept only true or false in any case, or 1 or 0. "yes" and "2" give
  // nullopt, while the number 2 gives true.
  if (auto s = v.If<std::string>()) {
    std::string t = Trim(*s);
    if (SameText(t, "true") || t == "1") return true;
    if (SameText(t, "false") || t == "0") return false;
  }
  return std::nullopt;
}

std::optional<TDate> VarToDate(const TVariant& v, const TFormatSettings& fs) {
  if (auto d = v.If<TDate>()) return *d;
  if (auto t = v.If<TDateTime>()) return DatePart(*t);
  if (auto s = v.If<std::string>()) return StrToDate(*s, fs);
  return std::nullopt;
}

std::optional<TTime> VarToTime(const TVariant& v) {
  if (auto t = v.If<TTime>()) {
    // A stored time must lie within one day, so a negative or a full 24-hour duration is rejected.
    // A plain date has no time and gives nullopt.
    if (*t < TTime{0} || *t >= days{1}) return std::nullopt;
    return *t;
  }
  if (auto t = v.If<TDateTime>()) return TimePart(*t);
  if (auto s = v.If<std::string>()) return StrToTime(*s);
  return std::nullopt;
}

std::optional<TDateTime> VarToDateTime(const TVariant& v, const TFormatSettings& fs) {
  if (auto t = v.If<TDateTime>()) return *t;
  if (auto d = v.If<TDate>()) return ToDateTime(*d);
  // A lone time becomes that time on the epoch day.
  if (auto t = v.If<TTime>()) return TDateTime{*t};
  if (auto s = v.If<std::string>()) return StrToDateTime(*s, fs);
  return std::nullopt;
}

std::optional<TBytes> VarToBytes(const TVariant& v) {
  if (auto b = v.If<TBytes>()) return *b;
  if (auto s = v.If<std::string>()) {
    TBytes out(s->size());
    // Each char becomes one byte, the reverse of the copy in VarToStr.
    for (std::size_t i = 0; i < s->size(); ++i) out[i] = static_cast<std::byte>((*s)[i]);
    return out;
  }
  return std::nullopt;
}

}  // namespace vln::db
