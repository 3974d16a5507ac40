// Column values of records: text form, typed access in the five conversion
// kinds, null values, number rules and code page conversion of level 1.
#include "storage/fieldvalue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/errors.h"
#include "storage/datetime.h"

namespace {

using namespace vln;
using Bytes = std::vector<uint8_t>;

// ---- an in-memory relation ----------------------------------------------------------

struct ColSpec {
  // Column type code; makeRelation switches on it to choose the column's size and display width.
  uint8_t type;
  uint8_t flags = 0;
  // The record advances by size + 1 bytes per column, so size holds one less than the bytes taken.
  // For example, a String of length 5 takes six bytes: a length byte and five characters.
  int length = 0;  // String: maximum length; Float: decimals; Memo: 1 for the short form
  // Copied into the relation's enumValues at the same index as the column. Float and Enum columns
  // store their decimals or value count in the display as 0xF0 plus that number.
  std::vector<std::string> values = {};  // Enumeration values
};

// Builds the relation the way a table file describes it: sizes, display
// widths and offsets follow the column types.
std::unique_ptr<TVlnRelation> makeRelation(int level, const std::vector<ColSpec>& specs) {
  // Offsets are assigned in the order the specs are given, starting at 0. The returned relation
  // owns its column descriptors.
  auto r = std::make_unique<TVlnRelation>();
  r->level = level;
  int offset = 0;
  for (const ColSpec& s : specs) {
    ColumnDesc c;
    c.type = s.type;
    c.flags = s.flags;
    c.label = "C" + std::to_string(r->columns.size() + 1) + ": ";
    c.name = columnNameFromLabel(c.label);
    switch (s.type) {
      // A String's size equals its maximum length, so the length byte plus the characters fill
      // size + 1 bytes.
      case ftString: c.size = static_cast<uint16_t>(s.length); c.display = static_cast<uint16_t>(s.length); break;
      // The Float size comes from baseSizeField for the level. StoredForms expects six record
      // bytes at level 1 and eight at level 3.
      case ftFloat: c.size = static_cast<uint16_t>(baseSizeField(ftFloat, level)); c.display = static_cast<uint16_t>(0xF0 + s.length); break;
      // Enumeration values take a single byte (size 0), and the display carries the number of
      // values.
      case ftEnum: c.size = 0; c.display = static_cast<uint16_t>(0xF0 + s.values.size()); break;
      // A display of 0 keeps the Relation column out of the record, because the offset below only
      // advances for columns that show.
      case ftRelation: c.size = 0; c.display = 0; break;
      // The short Memo form takes two bytes and the long form four, as ShortMemoAndBlobs and
      // NullRules expect.
      case ftMemo: c.size = s.length == 1 ? 1 : 3; c.display = 4; break;
      default: c.size = static_cast<uint16_t>(baseSizeField(s.type, level)); c.display = 10; break;
    }
    // A nullable column gets one more byte when mayBeNullable allows its type. The tests expect a
    // value of 1 there when a value is present and 0 when the column is null. A nullable Link gets
    // no extra byte.
    if ((s.flags & ffNullable) && mayBeNullable(s.type)) ++c.size;
    c.offset = offset;
    // The offset does not advance for a Relation, so its offset equals that of the next column and
    // the record may end up with size 0.
    if (c.display != 0) offset += c.size + 1;
    // Every column built here counts as a data column, so its position in columns and in
    // dataColumns is the same.
    r->dataColumns.push_back(static_cast<int>(r->columns.size()));
    r->columns.push_back(c);
    r->enumValues.push_back(s.values);
  }
  // The record size is the sum of all column widths. For a nullable SmallInt that is 1 + 1 + 1 = 3
  // bytes, as StoredForms asserts.
  r->recordSize = static_cast<uint16_t>(offset);
  return r;
}

// One column in a relation of its own, with a record buffer.
struct OneColumn {
  // Descriptor 0 is the only column, so every helper below passes 0.
  std::unique_ptr<TVlnRelation> rel;
  // The record buffer starts zeroed at the relation's record size. Tests overwrite it directly to
  // set up stored bytes.
  Bytes rec;
  // The spec is taken by value so brace lists can be passed straight in.
  OneColumn(int level, ColSpec spec) : rel(makeRelation(level, {spec})), rec(rel->recordSize, 0) {}
  const uint8_t* value() const { return rec.data(); }
  std::string text() const { return fv::getText(*rel, 0, rec.data()); }
  int set(const std::string& t) { return fv::setText(*rel, 0, rec.data(), t); }
  bool null() const { return fv::isNull(*rel, 0, rec.data()); }
  int setKind(int kind, const void* v, bool setNull = false) {
    return fv::setField(*rel, 0, rec.data(), kind, v, setNull);
  }
  // The helpers record a failed getField as a test failure but still return the zero they started
  // with, so the test goes on.
  int32_t getInt() const {
    int32_t v = 0;
    EXPECT_EQ(fv::getField(*rel, 0, rec.data(), fv::kInt32, &v, 0, nullptr), 0);
    return v;
  }
  double getReal() const {
    double v = 0;
    EXPECT_EQ(fv::getField(*rel, 0, rec.data(), fv::kDouble, &v, 0, nullptr), 0);
    return v;
  }
  std::string getText3() const {
    char buf[300];
    // A size of 300 bytes is larger than any text these tests produce.
    EXPECT_EQ(fv::getField(*rel, 0, rec.data(), fv::kText, buf, sizeof buf, nullptr), 0);
    return buf;
  }
};

// Two values of an enumeration. The stored value 1 means "male" and 2 means "female".
const std::vector<std::string> kSexes = {"male", "female"};
// Packs a date the way Date columns and kind 1 store it.
int32_t P(int y, int m, int d) { return dt::packDate(y, m, d); }

// ---- every type through every kind ---------------------------------------------------

// A value of a column type in the form of each conversion kind.
struct TypeCase {
  const char* name;
  ColSpec spec;
  // Ignored whenever acceptsKind refuses the kind for the type, because the loops below skip those
  // kinds. That is why some cases hold 0 here.
  int32_t i;          // kind 1
  double d;           // kind 2
  // The text expected from both text kinds. Kind 3 reads it as a zero-terminated string and kind 4
  // with a leading length byte.
  std::string text;   // kinds 3 and 4 as read back
};

std::vector<TypeCase> typeCases() {
  return {
      {"Character", {ftCharacter}, 0xE9, 0xE9, "\xE9"},
      {"String", {ftString, 0, 20}, 0, 0, "M\xFCller & S\xF6hne"},
      {"SmallInt", {ftSmallInt}, -1234, -1234, "-1234"},
      {"Byte", {ftByte}, 200, 200, "200"},
      {"Float", {ftFloat, 0, 2}, 0, 2.5, "2.500000000000000"},
      {"Boolean", {ftBoolean}, 1, 1, "True"},
      {"Date", {ftDate}, P(2001, 2, 3), 36925, "03.02.2001"},
      {"Memo", {ftMemo}, 17, 0, "Memo"},
      {"Enumeration", {ftEnum, 0, 0, kSexes}, 2, 0, "female"},
      {"AutoInc", {ftAutoInc}, 42, 42, "42"},
      {"Link", {ftLink}, 7, 0, ""},
      {"Blob", {ftBlob}, 9, 0, "(BLOB)"},
      {"Relation", {ftRelation}, 0, 0, ""},
      {"Time", {ftTime}, 90, 0.0625, "01:30"},
      {"Integer", {ftInteger}, -100000, 0, "-100000"},
      {"DateTime", {ftDateTime}, 0, 36925.5, "03.02.2001_12:00:00.000"},
      {"Nullable SmallInt", {ftSmallInt, ffNullable}, 77, 77, "77"},
      {"Nullable Float", {ftFloat, ffNullable, 1}, 0, -0.125, "-0.125000000000000"},
      {"Nullable Date", {ftDate, ffNullable}, P(1999, 12, 31), 36525, "31.12.1999"},
  };
}

// The value of a case in kind k, as the caller's buffer.
Bytes input(const TypeCase& c, int kind) {
  // Kind 0 is not built here: EveryTypeThroughEveryKind writes back the native bytes it read
  // earlier, so the default case returns an empty buffer.
  Bytes b;
  switch (kind) {
    case fv::kInt32: b.resize(4); putI32(b.data(), c.i); break;
    case fv::kDouble: b.resize(8); std::memcpy(b.data(), &c.d, 8); break;
    case fv::kText: b.assign(c.text.begin(), c.text.end()); b.push_back(0); break;
    // The length byte holds the text size. This is correct as long as the case texts stay under
    // 256 characters.
    case fv::kPascalText: b.push_back(static_cast<uint8_t>(c.text.size())); b.insert(b.end(), c.text.begin(), c.text.end()); break;
    default: break;
  }
  return b;
}

TEST(FieldValueTest, EveryTypeThroughEveryKind) {
  for (int level : {1, 2, 3}) {
    for (const TypeCase& c : typeCases()) {
      // Integer and DateTime cases are exercised only at level 3.
      if (level < 3 && (c.spec.type == ftInteger || c.spec.type == ftDateTime)) continue;
      SCOPED_TRACE(std::string(c.name) + " at level " + std::to_string(level));
      OneColumn col(level, c.spec);
      Bytes stored;  // the column's bytes after the first write
      Bytes native;  // the value read in kind 0
      // Kind 0 last: it writes back the native value read before.
      for (int w : {1, 2, 3, 4, 0}) {
        // The last argument asks about writing. Reading is checked separately below with false,
        // because a type may accept a kind in one direction only.
        if (!fv::acceptsKind(c.spec.type, w, true)) continue;
        SCOPED_TRACE("written in kind " + std::to_string(w));
        // Each write starts from the same filled record. Equal bytes afterwards therefore show
        // that the kinds encode the value alike, rather than that one write left another's bytes
        // in place.
        std::fill(col.rec.begin(), col.rec.end(), 0xAA);
        Bytes in = w == fv::kNative ? native : input(c, w);
        ASSERT_EQ(col.setKind(w, in.data()), 0);
        // The first kind the type accepts for writing sets the reference bytes. Each later write
        // in another kind must match them exactly.
        if (stored.empty())
          stored = col.rec;
        else
          EXPECT_EQ(col.rec, stored) << "every kind stores the same bytes";
        // Starts true so that EXPECT_FALSE shows getField actually cleared it, instead of passing
        // on an untouched flag.
        bool isNull = true;
        for (int k = 0; k <= 4; ++k) {
          if (!fv::acceptsKind(c.spec.type, k, false)) continue;
          SCOPED_TRACE("read in kind " + std::to_string(k));
          uint8_t out[300];
          // The 0xCC fill keeps bytes from the previous read from passing as this read's result.
          std::memset(out, 0xCC, sizeof out);
          ASSERT_EQ(fv::getField(*col.rel, 0, col.rec.data(), k, out, sizeof out, &isNull), 0);
          EXPECT_FALSE(isNull);
          switch (k) {
            case fv::kNative:
              if (native.empty()) {
                // A native String is its length byte plus that many characters. Other types take
                // valueBytes for the column at this level. The value is captured only on the first
                // read pass and replayed when kind 0 is written last.
                int n = c.spec.type == ftString ? out[0] + 1 : fv::valueBytes(col.rel->columns[0], level);
                native.assign(out, out + n);
              }
              break;
            case fv::kInt32: EXPECT_EQ(getI32(out), c.i); break;
            case fv::kDouble: EXPECT_DOUBLE_EQ(getDouble(out), c.d); break;
            case fv::kText: EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), c.text); break;
            case fv::kPascalText: EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), c.text); break;
          }
        }
      }
      // No kind writes a Relation, so its stored bytes stay empty and only the other types must
      // have been written.
      if (c.spec.type != ftRelation) {
        EXPECT_FALSE(stored.empty()) << "no kind wrote the type";
      }
    }
  }
}

TEST(FieldValueTest, KindsATypeDoesNotTakeAreRefused) {
  for (const TypeCase& c : typeCases()) {
    SCOPED_TRACE(c.name);
    OneColumn col(3, c.spec);
    std::fill(col.rec.begin(), col.rec.end(), 0x5A);
    Bytes before = col.rec;
    uint8_t buf[300] = {};
    // The range from -1 to 5 includes kinds outside 0 to 4, which no type accepts, so every type
    // must refuse them.
    for (int k = -1; k <= 5; ++k) {
      if (!fv::acceptsKind(c.spec.type, k, false)) {
        // The null pointer for the flag shows a refused read needs no null flag.
        EXPECT_EQ(fv::getField(*col.rel, 0, col.rec.data(), k, buf, sizeof buf, nullptr), kUnspecified) << k;
      }
      if (!fv::acceptsKind(c.spec.type, k, true)) {
        EXPECT_EQ(col.setKind(k, buf), kUnspecified) << k;
        // Asking for null does not get past a refused kind either.
        EXPECT_EQ(col.setKind(k, buf, true), kUnspecified) << k;
      }
    }
    // The 0x5A fill must survive every refused call in both directions.
    EXPECT_EQ(col.rec, before);
  }
  // Texts never go into Memo, Blob or Relation columns through typed access.
  for (uint8_t type : {ftMemo, ftBlob, ftRelation}) {
    EXPECT_FALSE(fv::acceptsKind(type, fv::kText, true));
    EXPECT_FALSE(fv::acceptsKind(type, fv::kPascalText, true));
  }
}

// ---- stored bytes ---------------------------------------------------------------------------

TEST(FieldValueTest, StoredForms) {
  // At level 1 a Float with two decimals takes six bytes and is read with real48ToDouble. The
  // comma in "2,5" is accepted as the decimal point.
  OneColumn f1(1, {ftFloat, 0, 2});
  ASSERT_EQ(f1.rel->recordSize, 6);
  ASSERT_EQ(f1.set("2,5"), 0);
  EXPECT_DOUBLE_EQ(real48ToDouble(f1.value()), 2.5);
  uint8_t native[8] = {};
  // Native reads of a level 1 Float copy the six stored bytes unchanged. A buffer of 5 is refused
  // with kUnspecified.
  ASSERT_EQ(fv::getField(*f1.rel, 0, f1.value(), fv::kNative, native, 6, nullptr), 0);
  EXPECT_EQ(std::memcmp(native, f1.value(), 6), 0);
  EXPECT_EQ(fv::getField(*f1.rel, 0, f1.value(), fv::kNative, native, 5, nullptr), kUnspecified);

  // At level 3 the same column takes eight bytes, read directly as a double.
  OneColumn f3(3, {ftFloat, 0, 2});
  ASSERT_EQ(f3.rel->recordSize, 8);
  ASSERT_EQ(f3.set("2,5"), 0);
  EXPECT_DOUBLE_EQ(getDouble(f3.value()), 2.5);

  OneColumn dtm(3, {ftDateTime});
  ASSERT_EQ(dtm.set("03.02.2001_01:02:03.004"), 0);
  EXPECT_EQ(getI32(dtm.value()), P(2001, 2, 3));
  // The second four bytes hold milliseconds: 1·3600000 + 2·60000 + 3·1000 + 4 = 3723004.
  EXPECT_EQ(getI32(dtm.value() + 4), 3723004);

  OneColumn nul(3, {ftSmallInt, ffNullable});
  ASSERT_EQ(nul.rel->recordSize, 3);
  ASSERT_EQ(nul.set("513"), 0);
  // 513 is 0x0201, stored low byte first as 01 02, followed by the null indicator 1.
  EXPECT_EQ(nul.rec, (Bytes{0x01, 0x02, 0x01}));
}

TEST(FieldValueTest, LevelOneTextsAreCodePage850) {
  OneColumn s1(1, {ftString, 0, 10});
  ASSERT_EQ(s1.set("\xC4rger"), 0);  // Ä in 1252
  // The length byte counts the five characters of the text.
  EXPECT_EQ(s1.rec[0], 5);
  EXPECT_EQ(s1.rec[1], 0x8E);         // Ä in 850
  EXPECT_EQ(s1.text(), "\xC4rger");

  OneColumn s3(3, {ftString, 0, 10});
  ASSERT_EQ(s3.set("\xC4rger"), 0);
  EXPECT_EQ(s3.rec[1], 0xC4);

  OneColumn c1(1, {ftCharacter});
  // Only the first character is stored, converted to code page 850.
  ASSERT_EQ(c1.set("\xE9t\xE9"), 0);
  EXPECT_EQ(c1.rec[0], 0x82);  // é in 850
  // Kind 1 returns the code converted back, 0xE9, not the stored 0x82.
  EXPECT_EQ(c1.getInt(), 0xE9);
}

// ---- text form -------------------------------------------------------------------------------

TEST(FieldValueTest, BooleanTexts) {
  OneColumn b(3, {ftBoolean});
  struct Case { const char* text; int stored; };
  // In these cases a text whose first non-blank letter is N, n or f stores 0, and anything else
  // stores 1, including "x" and "0".
  for (Case c : {Case{"Ja", 1}, Case{"Nein", 0}, Case{"nein", 0}, Case{"True", 1}, Case{"False", 0},
                 Case{"f", 0}, Case{"  N", 0}, Case{"x", 1}, Case{"0", 1}}) {
    ASSERT_EQ(b.set(c.text), 0) << c.text;
    EXPECT_EQ(b.rec[0], c.stored) << c.text;
    // The text form writes "Ja" and "Nein". Kind 3 on the next line writes "True" and "False".
    EXPECT_EQ(b.text(), c.stored ? "Ja" : "Nein") << c.text;
    EXPECT_EQ(b.getText3(), c.stored ? "True" : "False") << c.text;
  }
  // Set to 1 so the final check shows refused empty and blank texts leave the stored value alone.
  b.rec[0] = 1;
  EXPECT_EQ(b.set(""), kInvalidExpression);
  EXPECT_EQ(b.set("   "), kInvalidExpression);
  EXPECT_EQ(b.rec[0], 1);
}

TEST(FieldValueTest, FloatTexts) {
  struct Case { int decimals; double value; const char* text; };
  // Texts follow putNumber at each level. 2.125 keeps its three digits at one decimal but rounds
  // to "2.13" at two. A small negative value rounded to zero shows without a minus sign.
  const Case cases[] = {
      {1, 2.5, "2.5"},    {1, 2.125, "2.125"},   {1, 2.0, "2.0"},    {1, 0.1 + 0.2, "0.3"},
      {1, -1.0 / 3, "-0.333333333"},              {2, 2.5, "2.50"},   {2, 2.125, "2.13"},
      {2, 2.126, "2.13"}, {0, 2.5, "3"},          {0, 1234.4, "1234"}, {3, -0.0004, "0.000"},
  };
  for (int level : {1, 3}) {
    for (const Case& c : cases) {
      OneColumn f(level, {ftFloat, 0, c.decimals});
      // putNumber writes the evaluator's number directly, without going through a text.
      ASSERT_EQ(fv::putNumber(*f.rel, 0, f.rec.data(), c.value), 0);
      EXPECT_EQ(f.text(), c.text) << c.value << " with " << c.decimals << " decimals at level " << level;
    }
  }
}

TEST(FieldValueTest, NumberTexts) {
  struct Case { ColSpec spec; const char* text; const char* readBack; };
  // Parsing skips leading blanks and stops at the first character that does not belong to the
  // number, as "12.5 kg" and "  12kg" show.
  const Case cases[] = {
      {{ftFloat, 0, 1}, "1,5", "1.5"},
      {{ftFloat, 0, 1}, "  -1.5e2", "-150.0"},
      {{ftFloat, 0, 2}, "12.5 kg", "12.50"},
      {{ftFloat, 0, 0}, "1234567890123456", "1234567890123460"},  // read whole, not cut to 15
      {{ftSmallInt}, "  12kg", "12"},
      {{ftSmallInt}, "2.5", "2"},    // ties go to the even neighbour
      {{ftSmallInt}, "3.5", "4"},
      {{ftSmallInt}, "-2,5", "-2"},
      {{ftSmallInt}, "+7", "7"},
      {{ftByte}, "255", "255"},
      {{ftInteger}, "-2147483647", "-2147483647"},
      {{ftAutoInc}, "99", "99"},
      {{ftLink}, "12", "12"},
  };
  // Every case uses a level 3 column of its own, so no value carries over between cases.
  for (const Case& c : cases) {
    OneColumn col(3, c.spec);
    ASSERT_EQ(col.set(c.text), 0) << c.text;
    EXPECT_EQ(col.text(), c.readBack) << c.text;
  }
}

TEST(FieldValueTest, OutOfRangeNumbers) {
  // Values are rounded, limited to +-2147483647, and SmallInt and Byte
  // columns keep the low bytes of the result.
  struct Case { uint8_t type; double value; const char* text; };
  const Case cases[] = {
      {ftSmallInt, 40000, "-25536"},  {ftSmallInt, 70000, "4464"},    {ftSmallInt, -32769, "32767"},
      {ftSmallInt, 1e10, "-1"},       {ftByte, 300, "44"},            {ftByte, -1, "255"},
      {ftByte, 255.5, "0"},           {ftInteger, 3e9, "2147483647"}, {ftInteger, -3e9, "-2147483647"},
      {ftAutoInc, 2147483647.7, "2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.value));
    OneColumn viaText(3, {c.type});
    // All three writes below must give the same text: as text through formatGeneral, through
    // putNumber, and through kind 2 where the type accepts it.
    ASSERT_EQ(viaText.set(dt::formatGeneral(c.value)), 0);
    EXPECT_EQ(viaText.text(), c.text);
    OneColumn viaNumber(3, {c.type});
    ASSERT_EQ(fv::putNumber(*viaNumber.rel, 0, viaNumber.rec.data(), c.value), 0);
    EXPECT_EQ(viaNumber.text(), c.text);
    if (fv::acceptsKind(c.type, fv::kDouble, true)) {
      OneColumn viaKind(3, {c.type});
      ASSERT_EQ(viaKind.setKind(fv::kDouble, &c.value), 0);
      EXPECT_EQ(viaKind.text(), c.text);
    }
  }
  OneColumn small(3, {ftSmallInt});
  int32_t big = 70000;
  // A kind 1 write keeps the low bytes too: 70000 becomes 4464.
  ASSERT_EQ(small.setKind(fv::kInt32, &big), 0);
  EXPECT_EQ(small.getInt(), 4464);
}

TEST(FieldValueTest, BadTextsLeaveTheRecordUnchanged) {
  struct Case { ColSpec spec; const char* text; int error; };
  const Case cases[] = {
      {{ftSmallInt}, "abc", errNotANumber},
      {{ftSmallInt}, "", errNotANumber},
      {{ftSmallInt}, "1 2", errNotANumber},
      {{ftFloat, 0, 2}, "1.2.3", errNotANumber},
      {{ftFloat, 0, 2}, "1e999", errNotANumber},
      {{ftInteger}, "--1", errNotANumber},
      {{ftLink}, "-5", errInvalidValue},
      {{ftDate}, "31.04.2001", errInvalidDate},
      {{ftDate}, "1.1.2001x", errInvalidDate},
      {{ftTime}, "24:01", errInvalidTime},
      {{ftTime}, "", errInvalidTime},
      {{ftTime}, "noon", errInvalidTime},
      {{ftDateTime}, "_12:00", errInvalidDate},
      {{ftDateTime}, "30.02.2001_12:00", errInvalidDate},
      {{ftBoolean}, "", errInvalidValue},
      {{ftMemo}, "text", errInvalidValue},
      {{ftBlob}, "", errInvalidValue},
      {{ftRelation}, "1,2", errInvalidValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The column under test sits between two Byte columns, so a write past its own bytes would
    // show in its neighbours.
    auto rel = makeRelation(3, {{ftByte}, c.spec, {ftByte}});
    Bytes rec(rel->recordSize);
    // Each byte gets a different value (0x31, 0x32, …), so a moved or rewritten byte is detected.
    for (size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<uint8_t>(0x31 + i);
    Bytes before = rec;
    // The error is cleared first so the check below sees only this call's error code.
    clearLastError();
    EXPECT_EQ(fv::setText(*rel, 1, rec.data(), c.text), kInvalidExpression);
    EXPECT_EQ(rec, before);
    // The last error holds the negated error constant, while setText itself returns
    // kInvalidExpression.
    EXPECT_EQ(lastErrorCode(), -c.error);
  }
  auto rel = makeRelation(3, {{ftSmallInt}});
  Bytes rec(rel->recordSize, 0);
  // The result is not checked here; only the message left behind is compared.
  fv::setText(*rel, 0, rec.data(), "abc");
  EXPECT_EQ(lastErrorMessage(), "abc is not a valid number");
}

TEST(FieldValueTest, CharacterAndStringTexts) {
  OneColumn s(3, {ftString, 0, 5});
  ASSERT_EQ(s.set("   Hello World"), 0);  // leading blanks skipped, cut to the length
  EXPECT_EQ(s.text(), "Hello");
  ASSERT_EQ(s.set("ab"), 0);
  EXPECT_EQ(s.rec, (Bytes{2, 'a', 'b', 0, 0, 0}));  // the rest is cleared
  ASSERT_EQ(s.set(""), 0);
  EXPECT_TRUE(s.null());

  // A length byte beyond the column never reads past it.
  s.rec = {200, 'a', 'b', 'c', 'd', 'e'};
  // The length 200 is limited to the five characters the column holds.
  EXPECT_EQ(s.text(), "abcde");
  uint8_t out[300];
  ASSERT_EQ(fv::getField(*s.rel, 0, s.value(), fv::kPascalText, out, sizeof out, nullptr), 0);
  // The length byte handed out is limited to 5 as well, not copied as 200.
  EXPECT_EQ(out[0], 5);

  OneColumn c(3, {ftCharacter});
  // A Character column keeps only the first character of the text.
  ASSERT_EQ(c.set("xyz"), 0);
  EXPECT_EQ(c.rec[0], 'x');
  EXPECT_EQ(c.text(), "x");
  ASSERT_EQ(c.set(""), 0);
  EXPECT_EQ(c.rec[0], 0);
  EXPECT_EQ(c.text(), "");
  EXPECT_TRUE(c.null());
}

TEST(FieldValueTest, DateAndTimeTexts) {
  OneColumn d(3, {ftDate});
  // The test expects this short form to give the date 03.02.2001.
  ASSERT_EQ(d.set("1-2-3"), 0);
  EXPECT_EQ(getI32(d.value()), P(2001, 2, 3));
  EXPECT_EQ(d.text(), "03.02.2001");
  ASSERT_EQ(d.set("24.12.2001_10:00"), 0);  // the first 10 characters
  EXPECT_EQ(d.text(), "24.12.2001");
  ASSERT_EQ(d.set(""), 0);  // the empty date
  // An empty text stores 0, which reads back as an empty text, as null, and as 0 in kind 2.
  EXPECT_EQ(getI32(d.value()), 0);
  EXPECT_EQ(d.text(), "");
  EXPECT_TRUE(d.null());
  EXPECT_DOUBLE_EQ(d.getReal(), 0.0);

  OneColumn t(3, {ftTime});
  // A Time stores minutes in two bytes. 90 minutes show as "01:30" and read in kind 2 as 90 / 1440
  // = 0.0625.
  putU16(t.rec.data(), 90);
  EXPECT_EQ(t.text(), "01:30");
  EXPECT_DOUBLE_EQ(t.getReal(), 0.0625);
  // getNumber gives the minute count itself, not the fraction of a day.
  EXPECT_DOUBLE_EQ(fv::getNumber(*t.rel, 0, t.value()), 90);
  struct Case { const char* text; int minutes; };
  // "24:00" is accepted as 1440. Seconds are dropped ("10:30:45" gives 630). "9:30 PM" gives 21·60
  // + 30 = 1290, and "12 AM" gives 0.
  for (Case c : {Case{"24:00", 1440}, Case{"00:00", 0}, Case{"10:30:45", 630}, Case{"9:30 PM", 1290},
                 Case{"12 AM", 0}, Case{" 7:05", 425}}) {
    ASSERT_EQ(t.set(c.text), 0) << c.text;
    EXPECT_EQ(getI16(t.value()), c.minutes) << c.text;
  }

  OneColumn dtm(3, {ftDateTime});
  // A blank between date and time is accepted, while the text form writes an underscore.
  ASSERT_EQ(dtm.set("03.02.2001 12:00"), 0);
  EXPECT_EQ(dtm.text(), "03.02.2001_12:00:00.000");
  EXPECT_DOUBLE_EQ(dtm.getReal(), 36925.5);
  // getNumber counts days with dt::dayNumber, not with the kind 2 value 36925.5 checked above.
  EXPECT_DOUBLE_EQ(fv::getNumber(*dtm.rel, 0, dtm.value()), dt::dayNumber(2001, 2, 3) + 0.5);
  ASSERT_EQ(dtm.set(""), 0);
  EXPECT_TRUE(dtm.null());
  EXPECT_EQ(dtm.text(), "");
}

TEST(FieldValueTest, EnumerationTexts) {
  // The third value contains a blank, which the text form shows and accepts as an underscore.
  OneColumn e(3, {ftEnum, 0, 0, {"male", "female", "big one"}});
  struct Case { std::string text; int stored; };
  // The match is case sensitive ("Male" stores 0). A single character with code 2 stores 2.
  for (const Case& c : {Case{"male", 1}, Case{"female", 2}, Case{"big_one", 3}, Case{"Male", 0},
                        Case{"other", 0}, Case{std::string(1, '\x02'), 2}, Case{"", 0}}) {
    // Set to 9 so each case shows its own stored value, including 0 for texts not in the list.
    e.rec[0] = 9;
    ASSERT_EQ(e.set(c.text), 0) << c.text;  // a text not in the list stores 0
    EXPECT_EQ(e.rec[0], c.stored) << c.text;
  }
  e.rec[0] = 3;
  EXPECT_EQ(e.text(), "big_one");
  e.rec[0] = 0;
  EXPECT_EQ(e.text(), "");
  // A stored value above the number of values reads as an empty text.
  e.rec[0] = 12;
  EXPECT_EQ(e.text(), "");

  // Typed writes refuse what is no value of the column.
  std::string other = "other";
  EXPECT_EQ(e.setKind(fv::kText, other.c_str()), kUnspecified);
  int32_t sixteen = 16;
  EXPECT_EQ(e.setKind(fv::kInt32, &sixteen), kUnspecified);
  uint8_t raw = 200;
  EXPECT_EQ(e.setKind(fv::kNative, &raw), kUnspecified);
  // None of the three refused writes changed the stored 12.
  EXPECT_EQ(e.rec[0], 12);
}

// ---- null values ---------------------------------------------------------------------------

TEST(FieldValueTest, NullableColumnsWithEmptyTexts) {
  OneColumn s(3, {ftSmallInt, ffNullable});
  ASSERT_EQ(s.set("12"), 0);
  EXPECT_FALSE(s.null());
  // A text of only blanks makes the nullable column null and clears its value bytes and indicator.
  ASSERT_EQ(s.set("   "), 0);
  EXPECT_TRUE(s.null());
  EXPECT_EQ(s.rec, (Bytes{0, 0, 0}));
  // The blanks match the width of "0", so column layouts keep their width.
  EXPECT_EQ(s.text(), " ");  // blanks in place of "0"

  OneColumn f(3, {ftFloat, ffNullable, 2});
  ASSERT_EQ(f.set(""), 0);
  EXPECT_EQ(f.text(), "    ");  // blanks in place of "0.00"

  // At most 15 characters are blanked, and no digit of the value shows.
  OneColumn wide(3, {ftFloat, ffNullable, 9});
  // A value is stored but the indicator is 0. The text must still show blanks only, limited to 15.
  putDouble(wide.rec.data(), 123456789.123);
  wide.rec[8] = 0;
  EXPECT_EQ(wide.text(), std::string(15, ' '));

  OneColumn t(3, {ftTime, ffNullable});
  ASSERT_EQ(t.set(""), 0);
  EXPECT_EQ(t.text(), "");

  OneColumn b(3, {ftBoolean, ffNullable});
  ASSERT_EQ(b.set(""), 0);
  EXPECT_TRUE(b.null());
  ASSERT_EQ(b.set("Ja"), 0);
  EXPECT_EQ(b.text(), "Ja");
  // One value byte followed by the indicator 1.
  EXPECT_EQ(b.rec, (Bytes{1, 1}));
}

TEST(FieldValueTest, NullRules) {
  struct Case { const char* name; ColSpec spec; Bytes bytes; bool null; };
  // The rules differ per type. Memo, Blob, Date and DateTime are null when all their bytes are
  // zero. A DateTime with only a time part is not null. A non-nullable SmallInt is never null. For
  // a nullable type only the indicator counts, and a String is null only when its length byte is
  // 0.
  const Case cases[] = {
      {"empty String", {ftString, 0, 3}, {0, 'a', 'b', 'c'}, true},
      {"String", {ftString, 0, 3}, {1, 'a', 0, 0}, false},
      {"Memo without block", {ftMemo}, {0, 0, 0, 0}, true},
      {"Memo", {ftMemo}, {5, 0, 0, 0}, false},
      {"short Memo", {ftMemo, 0, 1}, {0, 1}, false},
      {"Blob without block", {ftBlob}, {0, 0, 0, 0}, true},
      {"empty Date", {ftDate}, {0, 0, 0, 0}, true},
      {"empty DateTime", {ftDateTime}, {0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"DateTime with time only", {ftDateTime}, {0, 0, 0, 0, 1, 0, 0, 0}, false},
      {"SmallInt 0", {ftSmallInt}, {0, 0}, false},
      {"nullable SmallInt null", {ftSmallInt, ffNullable}, {5, 0, 0}, true},
      {"nullable SmallInt 0", {ftSmallInt, ffNullable}, {0, 0, 1}, false},
      {"nullable Date with a date but null", {ftDate, ffNullable}, {0x43, 0xA0, 0x0F, 0, 0}, true},
      {"Link ignores the nullable flag", {ftLink, ffNullable}, {0, 0, 0, 0}, false},
      {"Relation", {ftRelation}, {}, false},
  };
  for (const Case& c : cases) {
    OneColumn col(3, c.spec);
    // Makes sure each case's bytes match the record layout makeRelation gives the column.
    ASSERT_EQ(col.rec.size(), c.bytes.size()) << c.name;
    col.rec = c.bytes;
    EXPECT_EQ(col.null(), c.null) << c.name;
    // Starts as the opposite of the expected value, so the later check shows getField wrote the
    // flag. The null buffer with size 0 asks for the null state only.
    bool isNull = !c.null;
    EXPECT_EQ(fv::getField(*col.rel, 0, col.value(), fv::kPascalText, nullptr, 0, &isNull),
              fv::acceptsKind(c.spec.type, fv::kPascalText, false) ? 0 : kUnspecified)
        << c.name;
    if (fv::acceptsKind(c.spec.type, fv::kPascalText, false)) {
      EXPECT_EQ(isNull, c.null) << c.name;
    }
  }
}

TEST(FieldValueTest, SetNull) {
  OneColumn n(3, {ftInteger, ffNullable});
  int32_t v = 5;
  ASSERT_EQ(n.setKind(fv::kInt32, &v), 0);
  // Four value bytes, low byte first, followed by the indicator 1.
  EXPECT_EQ(n.rec, (Bytes{5, 0, 0, 0, 1}));
  // With setNull the value pointer may be null. Both the value and the indicator are cleared.
  ASSERT_EQ(n.setKind(fv::kInt32, nullptr, true), 0);
  EXPECT_EQ(n.rec, (Bytes{0, 0, 0, 0, 0}));
  EXPECT_TRUE(n.null());

  // Without a null indicator the column takes its empty value.
  OneColumn d(3, {ftDate});
  int32_t packed = P(2001, 2, 3);
  ASSERT_EQ(d.setKind(fv::kInt32, &packed), 0);
  ASSERT_EQ(d.setKind(fv::kInt32, nullptr, true), 0);
  EXPECT_EQ(getI32(d.value()), 0);
  EXPECT_TRUE(d.null());

  OneColumn s(3, {ftString, 0, 4});
  std::string t = "abcd";
  ASSERT_EQ(s.setKind(fv::kText, t.c_str()), 0);
  ASSERT_EQ(s.setKind(fv::kText, nullptr, true), 0);
  // The length byte and all four characters are cleared.
  EXPECT_EQ(s.rec, (Bytes{0, 0, 0, 0, 0}));

  // A value is needed unless null is asked for.
  EXPECT_EQ(s.setKind(fv::kText, nullptr), kUnspecified);
}

// ---- typed access details -----------------------------------------------------------------

TEST(FieldValueTest, TypedValuesThatDoNotConvert) {
  struct Case { const char* name; ColSpec spec; int kind; Bytes value; };
  // The helpers build caller buffers in the layout of kinds 2, 1 and 3.
  auto real = [](double d) {
    Bytes b(8);
    std::memcpy(b.data(), &d, 8);
    return b;
  };
  auto i32 = [](int32_t i) {
    Bytes b(4);
    putI32(b.data(), i);
    return b;
  };
  auto text = [](const char* s) {
    Bytes b(s, s + std::strlen(s));
    b.push_back(0);
    return b;
  };
  const Case cases[] = {
      {"Date text", {ftDate}, fv::kText, text("31.04.2001")},
      {"Date count", {ftDate}, fv::kDouble, real(1e9)},
      {"Date NaN", {ftDate}, fv::kDouble, real(NAN)},
      {"DateTime text", {ftDateTime}, fv::kText, text("tomorrow")},
      {"Time minutes", {ftTime}, fv::kInt32, i32(1441)},
      {"Time negative", {ftTime}, fv::kInt32, i32(-1)},
      {"Time fraction", {ftTime}, fv::kDouble, real(1.5)},
      {"Time text", {ftTime}, fv::kText, text("25:00")},
      {"Float NaN", {ftFloat, 0, 2}, fv::kDouble, real(NAN)},
      {"Float infinite", {ftFloat, 0, 2}, fv::kDouble, real(INFINITY)},
      {"Float text", {ftFloat, 0, 2}, fv::kText, text("abc")},
      {"SmallInt NaN", {ftSmallInt}, fv::kDouble, real(NAN)},
      {"SmallInt text", {ftSmallInt}, fv::kPascalText, Bytes{3, 'x', 'y', 'z'}},
      {"Boolean empty", {ftBoolean}, fv::kText, text("")},
      {"Character code", {ftCharacter}, fv::kInt32, i32(256)},
      {"Link negative", {ftLink}, fv::kInt32, i32(-1)},
      {"Link negative native", {ftLink}, fv::kNative, i32(-1)},
      {"short Memo block", {ftMemo, 0, 1}, fv::kInt32, i32(70000)},
      {"nullable Integer text", {ftInteger, ffNullable}, fv::kText, text("")},
  };
  for (const Case& c : cases) {
    auto rel = makeRelation(3, {{ftByte}, c.spec, {ftByte}});
    // Filled with 0x77 so any write to the column or its Byte neighbours is detected.
    Bytes rec(rel->recordSize, 0x77);
    Bytes before = rec;
    EXPECT_EQ(fv::setField(*rel, 1, rec.data(), c.kind, c.value.data(), false), kUnspecified) << c.name;
    EXPECT_EQ(rec, before) << c.name;
  }
}

TEST(FieldValueTest, TypedTextsIntoSmallBuffers) {
  OneColumn s(3, {ftString, 0, 10});
  ASSERT_EQ(s.set("M\xFCller"), 0);
  char out[16];
  std::memset(out, 'x', sizeof out);
  // With a size of 4, three characters and the terminator are written. The byte at index 4 keeps
  // its 'x'.
  ASSERT_EQ(fv::getField(*s.rel, 0, s.value(), fv::kText, out, 4, nullptr), 0);
  EXPECT_STREQ(out, "M\xFCl");
  EXPECT_EQ(out[4], 'x');
  EXPECT_EQ(fv::getField(*s.rel, 0, s.value(), fv::kText, out, 0, nullptr), kUnspecified);
  // The Pascal form with three bytes holds a length byte and two characters, so the length given
  // is 2.
  ASSERT_EQ(fv::getField(*s.rel, 0, s.value(), fv::kPascalText, out, 3, nullptr), 0);
  EXPECT_EQ(out[0], 2);
  ASSERT_EQ(fv::getField(*s.rel, 0, s.value(), fv::kNative, out, 3, nullptr), 0);
  EXPECT_EQ(out[0], 2);

  OneColumn i(3, {ftInteger});
  int32_t v;
  // A size of 2 is refused for kind 1, while getInt passes size 0 and succeeds.
  EXPECT_EQ(fv::getField(*i.rel, 0, i.value(), fv::kInt32, &v, 2, nullptr), kUnspecified);
  bool isNull = true;
  // A null buffer with size 0 only reports whether the value is null.
  EXPECT_EQ(fv::getField(*i.rel, 0, i.value(), fv::kInt32, nullptr, 0, &isNull), 0);
  EXPECT_FALSE(isNull);
}

TEST(FieldValueTest, ShortMemoAndBlobs) {
  OneColumn m(3, {ftMemo, 0, 1});
  ASSERT_EQ(m.rel->recordSize, 2);
  int32_t block = 65535;
  // 65535 is the largest block the two-byte short Memo accepts; 70000 is refused in
  // TypedValuesThatDoNotConvert.
  ASSERT_EQ(m.setKind(fv::kInt32, &block), 0);
  EXPECT_EQ(m.rec, (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(m.getInt(), 65535);
  EXPECT_EQ(m.text(), "Memo");
  EXPECT_DOUBLE_EQ(fv::getNumber(*m.rel, 0, m.value()), 65535);

  OneColumn b(3, {ftBlob});
  // Kind 3 shows "(Blob)" while the block is 0 and "(BLOB)" once it is set. The text form shows ""
  // and then "Image" for the value 3.
  EXPECT_EQ(b.getText3(), "(Blob)");
  EXPECT_EQ(b.text(), "");
  putI32(b.rec.data(), 3);
  EXPECT_EQ(b.getText3(), "(BLOB)");
  EXPECT_EQ(b.text(), "Image");
}

TEST(FieldValueTest, BadDescriptors) {
  auto rel = makeRelation(3, {{ftInteger}, {ftString, 0, 4}});
  Bytes rec(rel->recordSize, 0);
  int32_t v = 1;
  // Descriptors 2 and −1 lie outside this two-column relation, so reads and writes report
  // kUnknownColumn.
  EXPECT_EQ(fv::getField(*rel, 2, rec.data(), fv::kInt32, &v, 0, nullptr), kUnknownColumn);
  EXPECT_EQ(fv::getField(*rel, -1, rec.data(), fv::kInt32, &v, 0, nullptr), kUnknownColumn);
  EXPECT_EQ(fv::setField(*rel, 2, rec.data(), fv::kInt32, &v, false), kUnknownColumn);
  // The text calls report a bad descriptor the way they report bad texts: setText returns
  // kInvalidExpression and getText returns an empty text.
  EXPECT_EQ(fv::setText(*rel, 5, rec.data(), "1"), kInvalidExpression);
  EXPECT_EQ(fv::getText(*rel, 5, rec.data()), "");

  // A column that reaches past the record is never touched.
  rel->columns[1].size = 40;
  Bytes before = rec;
  EXPECT_EQ(fv::setText(*rel, 1, rec.data(), "abcdefgh"), kInvalidExpression);
  EXPECT_EQ(fv::getText(*rel, 1, rec.data()), "");
  EXPECT_EQ(fv::getField(*rel, 1, rec.data(), fv::kText, &v, 4, nullptr), kUnknownColumn);
  EXPECT_EQ(rec, before);
}

// ---- evaluator values -------------------------------------------------------------------------

TEST(FieldValueTest, NumbersAsTheEvaluatorSeesThem) {
  auto rel = makeRelation(3, {{ftDate},
                              {ftDateTime},
                              {ftTime},
                              {ftBoolean},
                              {ftEnum, 0, 0, kSexes},
                              {ftString, 0, 8},
                              {ftCharacter},
                              {ftFloat, ffNullable, 2},
                              {ftRelation},
                              {ftLink},
                              {ftByte}});
  Bytes rec(rel->recordSize, 0);
  // The lambdas write and read the evaluator's number for a descriptor in this record.
  auto put = [&](int desc, double v) { return fv::putNumber(*rel, desc, rec.data(), v); };
  auto get = [&](int desc) { return fv::getNumber(*rel, desc, rec.data()); };

  // The evaluator's day number 730486 shows as "01.01.2000".
  ASSERT_EQ(put(0, 730486), 0);
  EXPECT_EQ(fv::getText(*rel, 0, rec.data()), "01.01.2000");
  EXPECT_DOUBLE_EQ(get(0), 730486);
  ASSERT_EQ(put(0, 730486.75), 0);  // the time part does not go into a Date
  EXPECT_DOUBLE_EQ(get(0), 730486);
  // Putting 0 gives the empty date, which counts as null.
  ASSERT_EQ(put(0, 0), 0);
  EXPECT_TRUE(fv::isNull(*rel, 0, rec.data()));

  ASSERT_EQ(put(1, 730486.5), 0);
  EXPECT_EQ(fv::getText(*rel, 1, rec.data()), "01.01.2000_12:00:00.000");
  EXPECT_DOUBLE_EQ(get(1), 730486.5);

  ASSERT_EQ(put(2, 90), 0);
  EXPECT_EQ(fv::getText(*rel, 2, rec.data()), "01:30");
  // 1441 minutes is refused and the stored 90 stays.
  EXPECT_EQ(put(2, 1441), kInvalidExpression);
  EXPECT_DOUBLE_EQ(get(2), 90);

  // Any nonzero number stores 1 in a Boolean.
  ASSERT_EQ(put(3, 5), 0);
  EXPECT_DOUBLE_EQ(get(3), 1);
  ASSERT_EQ(put(4, 2), 0);
  EXPECT_EQ(fv::getText(*rel, 4, rec.data()), "female");
  // 16 is no value of this two-value enumeration.
  EXPECT_EQ(put(4, 16), kInvalidExpression);

  // A number is written to a String as its text, while getNumber reads a String as 0.
  ASSERT_EQ(put(5, 2.5), 0);
  EXPECT_EQ(fv::getString(*rel, 5, rec.data()), "2.5");
  EXPECT_DOUBLE_EQ(get(5), 0);
  ASSERT_EQ(put(6, 7), 0);
  // For a Character column the number is written as its digits.
  EXPECT_EQ(fv::getString(*rel, 6, rec.data()), "7");

  // Writing a value to the nullable Float also sets its indicator, so the column is no longer
  // null.
  ASSERT_EQ(put(7, -1.25), 0);
  EXPECT_DOUBLE_EQ(get(7), -1.25);
  EXPECT_FALSE(fv::isNull(*rel, 7, rec.data()));
  EXPECT_EQ(put(7, NAN), kInvalidExpression);

  // Relation and negative Link numbers are refused. The Relation still reads as 0.
  EXPECT_EQ(put(8, 1), kInvalidExpression);
  EXPECT_DOUBLE_EQ(get(8), 0);
  EXPECT_EQ(put(9, -1), kInvalidExpression);
  ASSERT_EQ(put(10, 65), 0);
  // A Byte's text is its number, not a character.
  EXPECT_EQ(fv::getString(*rel, 10, rec.data()), "65");

  Bytes before = rec;
  // A day number outside what a Date holds is refused and the whole record stays unchanged.
  EXPECT_EQ(put(0, 1e9), kInvalidExpression);
  EXPECT_EQ(rec, before);
}

TEST(FieldValueTest, LevelOneFloatNumbers) {
  OneColumn f(1, {ftFloat, ffNullable, 3});
  // Six Float bytes at level 1 plus one indicator byte give seven.
  ASSERT_EQ(f.rel->recordSize, 7);
  ASSERT_EQ(fv::putNumber(*f.rel, 0, f.rec.data(), 1234.5), 0);
  // The indicator sits after the six value bytes and is set by putNumber.
  EXPECT_EQ(f.rec[6], 1);
  EXPECT_DOUBLE_EQ(fv::getNumber(*f.rel, 0, f.value()), 1234.5);
  EXPECT_EQ(f.text(), "1234.500");
}

}  // namespace
