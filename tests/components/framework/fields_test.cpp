// Field values of every type in both directions, conversions and their
// errors, null handling and memo/blob streams.
#include <gtest/gtest.h>

#include "components/framework/fixtures.h"

namespace vln::db::test {
namespace {

using namespace std::chrono_literals;

TBytes Bytes(std::initializer_list<int> values) {
  TBytes out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

// Dereferences the result of EncodeDate; the tests pass it only valid dates.
TDate Date(int y, int m, int d) { return *EncodeDate(y, m, d); }

// One column per field type; S and Bytes have the size limits that the too-long cases hit, and
// Auto's trailing flag makes it refuse writes.
std::vector<TMemColumn> EveryType() {
  return {{"S", ftString, 5},   {"Small", ftSmallint}, {"Int", ftInteger}, {"W", ftWord},
          {"B", ftBoolean},     {"F", ftFloat},        {"Cur", ftCurrency}, {"D", ftDate},
          {"T", ftTime},        {"DT", ftDateTime},    {"Bytes", ftBytes, 4}, {"Memo", ftMemo},
          {"Blob", ftBlob},     {"Auto", ftAutoInc, 0, false, true}};
}

class FieldsTest : public ::testing::Test {
 protected:
  // A single empty row, opened and put in edit, so any field can be written straight away and Post
  // stores into row 0.
  FieldsTest() {
    ds.AddRow({});
    ds.Open();
    ds.Edit();
  }
  TField& F(const char* name) { return ds.FieldByName(name); }
  TMemDataSet ds{EveryType(), "Types"};
};

TEST_F(FieldsTest, ValuesConvertToTheFieldTypeOrFailNamingTheField) {
  // A date with a time part, so the date-only and time-only fields can each be shown taking their
  // own half.
  const TDateTime dt = ToDateTime(Date(2001, 2, 1), 10h + 20min + 30s + 500ms);
  // A table row: the field, the value assigned, what must be stored, and the expected text. Worked
  // cases: Small rounds 2.5 to 3 and -2.5 to -3, the two-digit year 90 becomes 1990, a time of
  // 23:59:59.5 is stored with its half second but printed without it, and a bare time in DT prints
  // on the date 01.01.1970.
  struct Case {
    const char* field;
    TVariant in;
    // A null stored value makes the row an error case, so no row can check that a null is stored.
    TVariant stored;   // null: the error is expected
    // nullptr skips the text check, for the long memo and the binary blob.
    const char* text;  // AsString of the stored value, or the error
  } cases[] = {
      {"S", "abc", "abc", "abc"},
      {"S", 12, "12", "12"},
      {"S", true, "True", "True"},
      {"S", "abcdef", {}, "Types: A value of 6 characters is too long for field 'S' (at most 5)"},
      {"Small", "123", 123, "123"},
      {"Small", 2.5, 3, "3"},
      {"Small", -2.5, -3, "-3"},
      {"Small", 40000, {}, "Types: 40000 is not a valid value for field 'Small'. The allowed range is -32768 to 32767"},
      {"Small", "x", {}, "Types: 'x' is not a valid integer value for field 'Small'"},
      {"W", -1, {}, "Types: -1 is not a valid value for field 'W'. The allowed range is 0 to 65535"},
      {"Int", std::int64_t{3000000000}, {}, "Types: 3000000000 is not a valid value for field 'Int'. The allowed range is -2147483648 to 2147483647"},
      {"Int", 1e30, {}, "Types: Cannot access field 'Int' as type Float"},
      {"Int", true, 1, "1"},
      {"B", "TRUE", true, "True"},
      {"B", "0", false, "False"},
      {"B", 2, true, "True"},
      {"B", "no", {}, "Types: 'no' is not a valid boolean value for field 'B'"},
      {"F", "1.5", 1.5, "1.5"},
      {"F", " -1e3 ", -1000.0, "-1000"},
      {"F", 0.1, 0.1, "0.1"},
      {"F", "1,5", {}, "Types: '1,5' is not a valid floating point value for field 'F'"},
      {"F", Date(2001, 1, 1), {}, "Types: Cannot access field 'F' as type Date"},
      {"Cur", 3, 3.0, "3"},
      {"D", "1.2.1990", Date(1990, 2, 1), "01.02.1990"},
      {"D", "1.2.90", Date(1990, 2, 1), "01.02.1990"},
      {"D", dt, Date(2001, 2, 1), "01.02.2001"},
      {"D", "31.2.1990", {}, "Types: '31.2.1990' is not a valid date for field 'D'"},
      {"D", "1.2.1990 10:00", {}, "Types: '1.2.1990 10:00' is not a valid date for field 'D'"},
      {"D", 5, {}, "Types: Cannot access field 'D' as type Integer"},
      {"T", "01:30", TTime(90min), "01:30:00"},
      {"T", "23:59:59.5", TTime(23h + 59min + 59s + 500ms), "23:59:59"},
      {"T", dt, TTime(10h + 20min + 30s + 500ms), "10:20:30"},
      {"T", "24:00", {}, "Types: '24:00' is not a valid time for field 'T'"},
      {"T", TTime(25h), {}, "Types: Cannot access field 'T' as type Time"},
      {"DT", "01.02.2001 10:20:30.5", dt, "01.02.2001 10:20:30"},
      {"DT", "1.2.2001_10:20:30.500", dt, "01.02.2001 10:20:30"},
      {"DT", Date(2001, 2, 1), ToDateTime(Date(2001, 2, 1)), "01.02.2001"},
      {"DT", TTime(90min), TDateTime(90min), "01.01.1970 01:30:00"},
      {"DT", "tomorrow", {}, "Types: 'tomorrow' is not a valid date and time for field 'DT'"},
      {"Bytes", Bytes({1, 2, 3}), Bytes({1, 2, 3}), "\x01\x02\x03"},
      {"Bytes", "ab", Bytes({'a', 'b'}), "ab"},
      {"Bytes", Bytes({1, 2, 3, 4, 5}), {}, "Types: A value of 5 characters is too long for field 'Bytes' (at most 4)"},
      {"Memo", std::string(10000, 'x'), std::string(10000, 'x'), nullptr},
      {"Memo", 7, "7", "7"},
      {"Blob", Bytes({0, 255}), Bytes({0, 255}), nullptr},
      {"Auto", 5, {}, "Types: Field 'Auto' cannot be modified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- " + VarToStr(c.in));
    TField& f = F(c.field);
    // Error rows: the message must name the dataset and the field, and a refused value must leave
    // the field's old value in place.
    if (c.stored.IsNull()) {
      TVariant before = f.Value();
      EXPECT_EQ(ErrorOf([&] { f.SetValue(c.in); }), c.text);
      EXPECT_EQ(f.Value(), before);
      continue;
    }
    // Success rows compare the stored variant exactly, so both its type and its value must match.
    f.SetValue(c.in);
    EXPECT_EQ(f.Value(), c.stored);
    if (c.text != nullptr) {
      EXPECT_EQ(f.AsString(), c.text);
    }
  }
}

// Every writable type is written at its extremes, posted, and read back after a close and reopen;
// Auto is left out and must have been filled by the source.
TEST_F(FieldsTest, EveryTypeSurvivesPostAndReopen) {
  const TDateTime dt = ToDateTime(Date(1999, 12, 31), 23h + 59min);
  std::vector<std::pair<const char*, TVariant>> values = {
      {"S", "\xC4\xF6\xFC\xDF"}, {"Small", -32768},  {"Int", 2147483647}, {"W", 65535},
      {"B", true},   {"F", -0.000123}, {"Cur", 12.34},       {"D", Date(1, 1, 1)},
      {"T", TTime(0)}, {"DT", dt},     {"Bytes", Bytes({0, 0})}, {"Memo", "line 1\r\nline 2"},
      {"Blob", Bytes({7})}};
  // Exact variant comparison after the reopen requires both type and value to survive storage.
  for (auto& [name, v] : values) F(name).SetValue(v);
  ds.Post();
  ds.Close();
  ds.Open();
  for (auto& [name, v] : values) {
    SCOPED_TRACE(name);
    EXPECT_EQ(F(name).Value(), v);
  }
  // Auto was never assigned; the first generated value is 1.
  EXPECT_EQ(F("Auto").AsInteger(), 1);
}

TEST_F(FieldsTest, TypedGettersConvertOrRefuse) {
  F("S").SetAsString("12");
  F("F").SetAsFloat(2.5);
  F("D").SetAsDate(Date(2020, 5, 17));
  F("DT").SetAsDateTime(ToDateTime(Date(2020, 5, 17), 8h));
  F("Bytes").SetAsBytes(Bytes({1}));
  EXPECT_EQ(F("S").AsInteger(), 12);
  EXPECT_EQ(F("S").AsFloat(), 12.0);
  // 2.5 read as an integer rounds to 3.
  EXPECT_EQ(F("F").AsInteger(), 3);
  // A date read as a date and time gets midnight as its time.
  EXPECT_EQ(F("D").AsDateTime(), ToDateTime(Date(2020, 5, 17)));
  EXPECT_EQ(F("DT").AsDate(), Date(2020, 5, 17));
  EXPECT_EQ(F("DT").AsTime(), TTime(8h));
  // Getters refuse types that cannot be converted and name the field, as the setters do.
  EXPECT_EQ(ErrorOf([&] { F("D").AsInteger(); }), "Types: Cannot access field 'D' as type Integer");
  F("S").SetAsString("abc");
  EXPECT_EQ(ErrorOf([&] { F("S").AsBoolean(); }), "Types: Cannot access field 'S' as type Boolean");
  EXPECT_EQ(ErrorOf([&] { F("Bytes").AsDate(); }), "Types: Cannot access field 'Bytes' as type Date");
}

TEST_F(FieldsTest, NullsReadAsEmptyValues) {
  // One value per field type that converts without error; the string "1" serves the numeric,
  // string, byte and blob fields.
  auto sample = [](TFieldType t) -> TVariant {
    switch (t) {
      case ftBoolean: return true;
      case ftDate:
      case ftDateTime: return "1.1.2000";
      case ftTime: return "01:00";
      default: return "1";
    }
  };
  for (TField& f : ds.Fields()) {
    SCOPED_TRACE(f.FieldName());
    // Auto is read-only and cannot be written, so it is skipped.
    if (f.ReadOnly()) continue;
    f.SetValue(sample(f.DataType()));
    EXPECT_FALSE(f.IsNull());
    f.Clear();
    EXPECT_TRUE(f.IsNull());
    EXPECT_EQ(f.AsString(), "");
    // A cleared field yields an empty string and no bytes, whatever its type.
    EXPECT_TRUE(f.AsBytes().empty());
  }
  // After the loop every field is null; the typed getters return zero, false or a default date and
  // time.
  EXPECT_EQ(F("Int").AsInteger(), 0);
  EXPECT_EQ(F("F").AsFloat(), 0.0);
  EXPECT_FALSE(F("B").AsBoolean());
  EXPECT_EQ(F("DT").AsDateTime(), TDateTime{});
}

TEST_F(FieldsTest, FieldChangesNotifyOnce) {
  int changes = 0;
  // The handler checks that the new value is already stored when it runs.
  F("Int").OnChange = [&](TField& f) {
    ++changes;
    EXPECT_EQ(f.AsInteger(), 5);
  };
  F("Int").SetAsInteger(5);
  // One SetAsInteger call fires OnChange exactly once.
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(ds.Modified());
}

TEST_F(FieldsTest, DecimalSeparatorOfTheSettingsIsUsedBothWays) {
  struct Restore {
    // The destructor writes the saved settings back when the test ends, so later tests keep the
    // defaults.
    TFormatSettings saved = DefaultFormatSettings();
    ~Restore() { DefaultFormatSettings() = saved; }
  } restore;
  DefaultFormatSettings().DecimalSeparator = ',';
  DefaultFormatSettings().ShortDateFormat = "yyyy-mm-dd";
  // The comma is accepted on input and written again on output; a date in the yyyy-mm-dd format
  // likewise goes both ways.
  F("F").SetAsString("1,25");
  EXPECT_EQ(F("F").AsFloat(), 1.25);
  EXPECT_EQ(F("F").AsString(), "1,25");
  F("D").SetAsString("2001-02-03");
  EXPECT_EQ(F("D").AsDate(), Date(2001, 2, 3));
  EXPECT_EQ(F("D").AsString(), "2001-02-03");
}

TEST_F(FieldsTest, BlobStreamsReadAndWriteTheActiveRecord) {
  F("Memo").SetAsString("Hello");
  ds.Post();

  // A read stream works in browse state on the posted record.
  auto reader = ds.CreateBlobStream(F("Memo"), bmRead);
  // Size counts the five bytes of "Hello".
  EXPECT_EQ(reader->Size(), 5);
  std::string text;
  for (std::byte b : reader->ReadAll()) text += static_cast<char>(b);
  EXPECT_EQ(text, "Hello");
  EXPECT_EQ(ErrorOf([&] { reader->WriteText("x"); }),
            "Types: The blob stream of field 'Memo' was opened for reading");
  // A write stream needs edit or insert state, unlike a read stream.
  EXPECT_EQ(ErrorOf([&] { ds.CreateBlobStream(F("Memo"), bmWrite); }),
            "Types: Dataset not in edit or insert mode");
  // Only memo and blob fields have streams.
  EXPECT_EQ(ErrorOf([&] { ds.CreateBlobStream(F("Int"), bmRead); }),
            "Types: Field 'Int' is not a memo or blob field");

  ds.Edit();
  {
    auto appender = ds.CreateBlobStream(F("Memo"), bmReadWrite);
    // Seeking to the end first makes the write append rather than overwrite.
    appender->Seek(0, soEnd);
    appender->WriteText(", world");
  }  // released: written back
  EXPECT_EQ(F("Memo").AsString(), "Hello, world");
  EXPECT_TRUE(ds.Modified());
  // The temporary write stream is destroyed at the end of this statement; since a write stream
  // starts empty, the memo becomes null.
  ds.CreateBlobStream(F("Memo"), bmWrite)->Flush();  // a write stream starts empty
  EXPECT_TRUE(F("Memo").IsNull());
  {
    auto writer = ds.CreateBlobStream(F("Blob"), bmWrite);
    writer->Write(Bytes({1, 2, 3}));
    // Truncates the three written bytes to two; Flush stores them while the stream is still alive.
    writer->SetSize(2);
    writer->Flush();
    EXPECT_EQ(F("Blob").AsBytes(), Bytes({1, 2}));
  }
  ds.Post();
  // Column 12 is Blob and column 11 is Memo in EveryType's order; the post stores both changes.
  EXPECT_EQ(ds.Rows()[0][12], TVariant(Bytes({1, 2})));
  EXPECT_TRUE(ds.Rows()[0][11].IsNull());
}

TEST(Fields, NeedADataSetForValues) {
  // A field that belongs to no dataset: no index, no writes, and reads throw a message without a
  // dataset prefix.
  TField loose("Loose", ftInteger);
  EXPECT_EQ(ErrorOf([&] { loose.AsInteger(); }), "Field 'Loose' has no dataset");
  EXPECT_EQ(loose.Index(), -1);
  EXPECT_FALSE(loose.CanModify());
}

TEST(Fields, NamesAreUniqueInAnyLetterCase) {
  TMemDataSet ds(PeopleColumns());
  // Adding Name succeeds here; a second name that differs only in letter case is refused with the
  // "Mem" prefix.
  ds.Fields().Add(std::make_unique<TField>("Name", ftString, 20));
  EXPECT_EQ(ErrorOf([&] { ds.Fields().Add(std::make_unique<TField>("NAME", ftString)); }),
            "Mem: Duplicate field name 'NAME'");
  TFieldDefs defs;
  // The second name differs from the first only in the case of its ASCII letters and is refused;
  // Find with lower-case letters finds the first def, whose size is 10.
  defs.Add("Stra\xDF" "e", ftString, 10);
  EXPECT_EQ(ErrorOf([&] { defs.Add("STRA\xDF" "E", ftString); }), "Duplicate field name 'STRA\xDF" "E'");
  EXPECT_EQ(defs.Find("stra\xDF" "e").Size(), 10);
  // After deleting the first def its ID is not found again, while Ort, added after it, keeps id +
  // 1: deletion does not renumber IDs.
  int id = defs[0].ID();
  defs.Add("Ort", ftString);
  defs.Delete(0);
  EXPECT_EQ(defs.FindItemID(id), nullptr);
  EXPECT_EQ(defs.FindItemID(id + 1)->Name(), "Ort");
}

}  // namespace
}  // namespace vln::db::test
