/*
 * Implements the built-in functions this layer owns and the registry that maps a group byte and a
 * code byte to an implementation. The functions cover date parts and date or time text, case
 * mapping, length and substrings, Val and ValStr, rounding and number formatting, Abs, Int and
 * Soundex. Each function reads its arguments in order through Call and writes its result into the
 * Value it is handed. A false return passes on an error that Call or the evaluator has already
 * recorded. registerBaseFunctions fills the registry, and until it has run findFunction answers
 * null for these codes.
 */
#include "expressions/functions.h"

#include <array>
#include <cmath>

#include "expressions/errnos.h"
#include "expressions/evaluator.h"
#include "expressions/tables.h"
#include "platform/os.h"
#include "storage/datetime.h"
#include "storage/relation.h"

namespace vln::expr {

namespace {

// One row of 256 code slots per group, counted from tok::kGroupFirst. The array is created
// zero-filled on the first call, so every slot nobody registered holds a null pointer.
std::array<std::array<BuiltinFunction, 256>, 10>& registry() {
  static std::array<std::array<BuiltinFunction, 256>, 10> table{};
  return table;
}

// Whole days of a day number (date-times carry the time as fraction).
int64_t wholeDays(double v) {
  // Non-finite values and magnitudes above 4.0e6 become day 0 instead of overflowing the
  // conversion. Otherwise truncation drops the time fraction toward zero, so 738000.75 gives
  // 738000 and -2.5 gives -2.
  if (!std::isfinite(v) || std::fabs(v) > 4.0e6) return 0;
  return static_cast<int64_t>(std::trunc(v));
}

// which selects the part: 1 gives the day, 2 the month, and any other value the year.
bool datePart(Call& call, Value& out, int which) {
  double d = 0;
  if (!call.number(d)) return false;
  dt::YMD ymd = dt::fromDayNumber(wholeDays(d));
  out.setNumber(which == 1 ? ymd.day : which == 2 ? ymd.month : ymd.year);
  return true;
}

bool fnDay(Call& c, Value& v) { return datePart(c, v, 1); }
bool fnMonth(Call& c, Value& v) { return datePart(c, v, 2); }
bool fnYear(Call& c, Value& v) { return datePart(c, v, 3); }

bool fnTimeStr(Call& c, Value& v) {
  double m = 0;
  if (!c.number(m)) return false;
  // Non-finite or out-of-range input is formatted as 0 so the int conversion cannot overflow; 90.9
  // is truncated to 90 before formatting.
  if (!std::isfinite(m) || std::fabs(m) > 1.0e9) m = 0;
  v.setString(dt::formatTime(static_cast<int>(std::trunc(m))));
  return true;
}

bool fnDateStr(Call& c, Value& v) {
  double d = 0;
  if (!c.number(d)) return false;
  int32_t packed = 0;
  // When the day number has no packed date form, the result is the empty string, not an error.
  v.setString(dt::packedFromDayNumber(wholeDays(d), &packed) ? dt::formatDate(packed) : std::string());
  return true;
}

bool fnToday(Call&, Value& v) {
  os::LocalTime now = os::localNow();
  // A whole day number with no time fraction, taken from the local clock.
  v.setNumber(static_cast<double>(dt::dayNumber(now.year, now.month, now.day)));
  return true;
}

bool fnNow(Call&, Value& v) {
  os::LocalTime now = os::localNow();
  // Minutes since local midnight, with seconds and milliseconds as the fraction: 13:30:30.500
  // gives 780 + 30 + 0.5 + 0.00833 = 810.50833.
  v.setNumber(now.hour * 60 + now.minute + now.second / 60.0 + now.millisecond / 60000.0);
  return true;
}

bool mapCase(Call& c, Value& v, const uint8_t* map) {
  // The argument is read into v itself and mapped in place.
  if (!c.string(v)) return false;
  char* s = v.text.data();
  // Each byte indexes the map as an unsigned value, so bytes above 127 read entries 128..255
  // instead of a negative index.
  for (size_t i = 0; i < v.text.size(); ++i) s[i] = static_cast<char>(map[static_cast<uint8_t>(s[i])]);
  return true;
}

bool fnUpper(Call& c, Value& v) { return mapCase(c, v, upperCaseTable()); }
bool fnLower(Call& c, Value& v) { return mapCase(c, v, lowerCaseTable()); }

bool fnLength(Call& c, Value& v) {
  Value s;
  if (!c.string(s)) return false;
  // Counts bytes, not characters.
  v.setNumber(s.text.size());
  return true;
}

bool leftOrRight(Call& c, Value& v, bool left) {
  int32_t n = 0;
  if (!c.string(v) || !c.integer(n)) return false;
  const size_t size = v.text.size();
  // keep is n clamped to 0..size. For "Berlin", n = 3 keeps "Ber" or "lin", n = 10 keeps all six
  // bytes, and n = 0 or a negative n keeps nothing.
  const size_t keep = n <= 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), size);
  if (left) {
    v.text.resize(keep);
  } else {
    // The tail is built in a separate string before assign, so assign does not read from the text
    // it replaces.
    std::string tail(v.text.view().substr(size - keep));
    v.text.assign(tail);
  }
  return true;
}

bool fnLeftStr(Call& c, Value& v) { return leftOrRight(c, v, true); }
bool fnRightStr(Call& c, Value& v) { return leftOrRight(c, v, false); }

bool fnVal(Call& c, Value& v) {
  Value text, result;
  if (!c.string(text)) return false;
  // A failed evaluation or a non-number result gives 0, while the function itself still returns
  // true.
  const bool ok = c.evaluator().evaluateText(text.text.view(), result);
  v.setNumber(ok && result.isNumber() ? result.number : 0);
  return true;
}

bool fnValStr(Call& c, Value& v) {
  Value text, result;
  if (!c.string(text)) return false;
  const bool ok = c.evaluator().evaluateText(text.text.view(), result);
  // A string result is kept and a number is rendered with generalNumber. Anything else, including
  // a failed evaluation, gives the empty string.
  if (ok && result.isString())
    v.setString(result.text.view());
  else if (ok && result.isNumber())
    v.setString(generalNumber(result.number));
  else
    v.setString("");
  return true;
}

bool fnRound(Call& c, Value& v) {
  // decimals defaults to 1 when the second argument is omitted.
  double x = 0, decimals = 1;
  if (!c.number(x) || !c.optionalNumber(decimals)) return false;
  v.setNumber(roundDecimals(x, roundClamp(decimals)));
  return true;
}

// Str(x [, width [, decimals [, thousands [, padding [, decimal separator]]]]])
bool fnStr(Call& c, Value& v) {
  Evaluator& ev = c.evaluator();
  // An enumeration field gives its value name.
  if (c.parenthesised() && ev.peek() == tok::kField && ev.remaining() >= 4) {
    // A field token takes four bytes: the token, the relation at offset 1 and the column as a word
    // at offsets 2..3. The byte at offset 4 is the following token, or 0 at the end of the string.
    const int h = ev.here()[1];
    const int column = readWord(ev.here() + 2);
    const ColumnDesc* col = columnOf(h, column);
    const uint8_t after = ev.remaining() > 4 ? ev.here()[4] : 0;
    // Only a bare enumeration field, followed directly by the closing parenthesis or tok::kAnd,
    // takes this path. A longer expression that starts with such a field is formatted as a number
    // below.
    if (col && col->type == ftEnum && (after == tok::kClose || after == tok::kAnd)) {
      int h2 = 0, column2 = 0;
      if (!c.field(&h2, &column2)) return false;
      Value number;
      if (!ev.readField(h2, column2, number)) return false;
      // The stored number is rounded with roundClamp and turned into its value name by the field's
      // relation.
      v.setString(relationAt(h2)->enumText(descriptorOf(h2, column2), roundClamp(number.number)));
      return true;
    }
  }
  // Defaults: width 1, no decimals, no thousands separator, blank padding and the date module's
  // decimal separator.
  double x = 0, width = 1, decimals = 0;
  Value thousands, pad, separator;
  thousands.setString("");
  pad.setString(" ");
  separator.setString(std::string(1, dt::decimalSeparator()));
  if (!c.number(x) || !c.optionalNumber(width) || !c.optionalNumber(decimals) || !c.optionalString(thousands) ||
      !c.optionalString(pad) || !c.optionalString(separator))
    return false;
  // Only the first character of each string argument is used. An empty string falls back to '.',
  // to no thousands separator (0) or to a blank.
  v.setString(formatNumber(x, roundClamp(decimals), separator.text.empty() ? '.' : separator.text[0],
                           thousands.text.empty() ? 0 : thousands.text[0], roundClamp(width),
                           pad.text.empty() ? ' ' : pad.text[0]));
  return true;
}

bool fnAbs(Call& c, Value& v) {
  double x = 0;
  if (!c.number(x)) return false;
  v.setNumber(std::fabs(x));
  return true;
}

bool fnInt(Call& c, Value& v) {
  double x = 0;
  if (!c.number(x)) return false;
  // trunc rounds toward zero, so Int(-2.7) gives -2.
  v.setNumber(std::trunc(x));
  return true;
}

bool fnSoundex(Call& c, Value& v) {
  if (!c.string(v)) return false;
  v.setString(soundex(v.text.view()));
  return true;
}

}  // namespace

void registerFunction(uint8_t group, uint8_t code, BuiltinFunction fn) {
  // A group outside the registry's range is ignored without an error. A later call for the same
  // group and code replaces the earlier function.
  if (group < tok::kGroupFirst || group > tok::kGroupLast) return;
  registry()[group - tok::kGroupFirst][code] = fn;
}

BuiltinFunction findFunction(uint8_t group, uint8_t code) {
  // Null for an out-of-range group or an empty slot.
  if (group < tok::kGroupFirst || group > tok::kGroupLast) return nullptr;
  return registry()[group - tok::kGroupFirst][code];
}

// Each group and code pair matches the keyword entry with the same group and code; for example,
// Str is group 207, code 30 in both places.
void registerBaseFunctions() {
  registerFunction(200, 1, fnDay);
  registerFunction(200, 2, fnMonth);
  registerFunction(200, 3, fnYear);
  registerFunction(200, 4, fnTimeStr);
  registerFunction(200, 5, fnDateStr);
  registerFunction(201, 1, fnSoundex);
  registerFunction(201, 3, fnUpper);
  registerFunction(201, 5, fnLength);
  registerFunction(201, 22, fnVal);
  registerFunction(201, 23, fnValStr);
  registerFunction(201, 46, fnLower);
  registerFunction(202, 1, fnAbs);
  registerFunction(202, 3, fnInt);
  registerFunction(207, 22, fnRound);
  registerFunction(207, 30, fnStr);
  registerFunction(207, 33, fnToday);
  registerFunction(207, 34, fnNow);
  registerFunction(207, 35, fnLeftStr);
  registerFunction(207, 36, fnRightStr);
}

}  // namespace vln::expr
