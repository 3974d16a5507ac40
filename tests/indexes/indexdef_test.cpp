// Index descriptions and descriptors, key building and key comparison, on
// relations built in memory (no files), and the names of index files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "indexes/collation.h"
#include "expressions/services.h"
#include "indexes/indexdef.h"
#include "common/codepage.h"
#include "common/errors.h"
#include "storage/fieldtypes.h"
#include "storage/fieldvalue.h"
#include "storage/relation.h"

using namespace vln;
using namespace vln::idx;

namespace {

// Describes one column for makeRelation: length is used only for ftString columns, nullable only
// for the other types, where it adds one byte to the size and sets ffNullable.
struct ColSpec {
  std::string name;
  int type;
  int length = 0;
  bool nullable = false;
};

// A relation with the given columns, laid out as the table file lays them out.
void makeRelation(TVlnRelation& r, int level, const std::vector<ColSpec>& cols) {
  r.level = level;
  r.fileName = "people.dat";
  r.directory = "/nowhere/";
  // Columns are packed back to back in the order given, each starting where the previous one's
  // bytes() ended, so the final offset is the record size.
  int offset = 0;
  for (const ColSpec& s : cols) {
    ColumnDesc c;
    c.type = static_cast<uint8_t>(s.type);
    c.label = s.name + ": ";
    c.name = s.name;
    if (s.type == ftString) {
      c.size = static_cast<uint16_t>(s.length);
      c.display = static_cast<uint16_t>(s.length);
    } else {
      // Non-string sizes come from baseSizeField for the relation's level, plus one byte when
      // nullable; for the level-3 Age column that gives 2 + 1 = 3, which is why "Age:7" prints
      // back as "Age:3".
      c.size = static_cast<uint16_t>(baseSizeField(s.type, level) + (s.nullable ? 1 : 0));
      c.display = 10;
      if (s.nullable) c.flags = ffNullable;
    }
    c.offset = offset;
    offset += c.bytes();
    // Each column gets one entry in enumValues, expressions and ranges, keeping those lists
    // index-aligned with columns.
    r.dataColumns.push_back(static_cast<int>(r.columns.size()));
    r.columns.push_back(c);
    r.enumValues.emplace_back();
    r.expressions.emplace_back();
    r.ranges.emplace_back();
  }
  r.recordSize = static_cast<uint16_t>(offset);
  r.work.recordBuffer.assign(r.recordSize, 0);
}

// Name is data field 1 and Country data field 2, so "$2" resolves to Country. Long, at 200
// characters, lets a description reach the 256-byte key limit.
const std::vector<ColSpec> kPeople = {
    {"Name", ftString, 20}, {"Country", ftString, 10}, {"Age", ftSmallInt, 0, true},
    {"Notes", ftMemo},      {"Score", ftFloat},        {"Code", ftInteger},
    {"Stamp", ftDateTime},  {"Initial", ftCharacter},  {"Long", ftString, 200},
};

class IndexDef : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must run before compile so that descriptions containing expressions can be parsed at all.
    expr::install();  // expression indexes are the expression layer's
    makeRelation(r, 3, kPeople);
  }

  // A record with the given texts in the given columns.
  std::vector<uint8_t> record(const std::vector<std::pair<std::string, std::string>>& values) {
    // Zero-filled, so every column not named in values stays zero (and an empty Age text is the
    // null case used below).
    std::vector<uint8_t> rec(r.recordSize, 0);
    for (const auto& [col, text] : values) {
      // setText takes a descriptor index, not a column number, so the name is looked up and then
      // converted.
      int d = r.descriptorIndexOfDataColumn(r.findColumn(col));
      EXPECT_EQ(0, fv::setText(r, d, rec.data(), text)) << col << "=" << text;
    }
    return rec;
  }
  std::vector<uint8_t> compile(const std::string& description) {
    std::vector<uint8_t> d(kDescriptorSize);
    EXPECT_EQ(0, compileDescription(r, description, d.data())) << description;
    return d;
  }
  // Sign of the comparison of two records' keys (parts, then record numbers).
  int order(const std::vector<uint8_t>& d, int32_t na, const std::vector<uint8_t>& a, int32_t nb,
            const std::vector<uint8_t>& b, bool* equalParts = nullptr) {
    // Each key is built with its own record number; the one KeyContext serves both keyLess calls,
    // and equalPartsMet is read after both. Both directions returning true would break strict
    // ordering, hence the check.
    uint8_t ka[kKeySize], kb[kKeySize];
    buildKey(r, d.data(), na, a.data(), ka);
    buildKey(r, d.data(), nb, b.data(), kb);
    KeyContext ctx;
    ctx.setDescriptor(d.data(), r.level);
    bool ab = keyLess(ka, kb, d.data(), &ctx), ba = keyLess(kb, ka, d.data(), &ctx);
    EXPECT_FALSE(ab && ba);
    if (equalParts) *equalParts = ctx.equalPartsMet;
    return ab ? -1 : (ba ? 1 : 0);
  }
  // Names sorted by the index on Name (as keys of records 1, 2, ...).
  std::vector<std::string> sortedNames(const std::vector<std::string>& names) {
    // Record numbers are i + 1, and a key starts with its record number, so after sorting getI32
    // on each key yields the position in names again.
    auto d = compile("Name");
    std::vector<std::vector<uint8_t>> keys;
    for (size_t i = 0; i < names.size(); ++i) {
      std::vector<uint8_t> k(kKeySize);
      auto rec = record({{"Name", names[i]}});
      buildKey(r, d.data(), static_cast<int32_t>(i + 1), rec.data(), k.data());
      keys.push_back(k);
    }
    KeyContext ctx;
    ctx.setDescriptor(d.data(), r.level);
    // Keys whose parts are equal under the collation still sort strictly, because the record
    // numbers decide.
    std::sort(keys.begin(), keys.end(),
              [&](const auto& a, const auto& b) { return keyLess(a.data(), b.data(), d.data(), &ctx); });
    std::vector<std::string> out;
    for (const auto& k : keys) out.push_back(names[static_cast<size_t>(getI32(k.data()) - 1)]);
    return out;
  }

  TVlnRelation r;
};

TEST_F(IndexDef, DescriptionsCompileAndPrintBack) {
  struct Case {
    const char* description;
    const char* text;
    const char* withLengths;
    // Four bytes for the record number plus every part's length; a string part is one byte longer
    // than its text length, e.g. "-Country, Name" is 4 + 11 + 21 = 40.
    int keyLength;
  };
  const Case cases[] = {
      {"Name", "Name", "Name:20", 4 + 21},
      {"name", "Name", "Name:20", 4 + 21},
      {"  +Name  ", "Name", "Name:20", 4 + 21},
      {"-Country, Name", "-Country, Name", "-Country:10, Name:20", 4 + 11 + 21},
      {"Name:10", "Name", "Name:10", 4 + 11},
      {"Name:1", "Name", "Name:20", 4 + 21},    // below 2: the full length
      {"Name:99", "Name", "Name:20", 4 + 21},   // never past the column
      {"Age:7", "Age", "Age:3", 4 + 3},         // other types keep their size
      {"$2", "Country", "Country:10", 4 + 11},
      {"$Code, - Score", "Code, -Score", "Code:4, -Score:8", 4 + 4 + 8},
      {"Stamp,Initial", "Stamp, Initial", "Stamp:8, Initial:1", 4 + 8 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    auto d = compile(c.description);
    // Without lengths the text is normalised (case, blanks, "+" dropped, "$n" replaced by names);
    // with lengths every part shows its effective size.
    EXPECT_EQ(c.text, descriptionText(r, d.data(), false));
    EXPECT_EQ(c.withLengths, descriptionText(r, d.data(), true));
    EXPECT_EQ(c.keyLength, storedKeyLength(d.data()));
    EXPECT_EQ(c.keyLength, keyLengthOf(d.data()));
    EXPECT_TRUE(keysDistinct(d.data()));
    EXPECT_FALSE(isUnique(d.data()));
    std::string why;
    EXPECT_EQ(0, checkDescriptor(r, d.data(), &why)) << why;
  }
  auto d = compile("Name:10");
  EXPECT_EQ(11, getPart(d.data(), 0).length) << "Name:10 on a 20-character column is an 11-byte part";
}

TEST_F(IndexDef, DescriptionErrors) {
  struct Case {
    std::string description;
    int errorNo;
    const char* message;
  };
  const Case cases[] = {
      {"", 41, "Expression not complete"},
      {"   ", 41, "Expression not complete"},
      {"Name,", 41, "Expression not complete"},
      {"Name, , Age", 41, "Expression not complete"},
      {"-", 41, "Expression not complete"},
      {"Notes", 44, "Type mismatch: Notes"},
      {"Name, Age, Code, Score, Stamp, Initial, Country, $1, $2", 60, "Expression too complex"},
      {"(Upper(Nobody))", 50, "Unknown identifier: Nobody"},
      {"(" + std::string(40, 'x') + ")", 60, "Expression too complex"},
      {"Name + 1", 14, "Not a data field"},
      {"Upper(Name)", 14, "Not a data field"},
      {"42", 14, "Not a data field"},
      {"Nobody", 50, "Unknown identifier: Nobody"},
      {"$Nobody", 83, "Data field not found: Nobody"},
      {"$99", 83, "Data field not found: 99"},
      {"Name:x", 55, "Number expected"},
      {"Long, Name, Country, Age, Code, Stamp, Score, Initial", 11, "Index key size must not exceed 256 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    // The buffer starts as 0xAA bytes rather than zeros, so compileDescription is tested on a
    // buffer that was not cleared first.
    std::vector<uint8_t> d(kDescriptorSize, 0xAA);
    // Cleared before each case so lastErrorCode reflects only this call; it holds the negated
    // number that compileDescription returns.
    clearLastError();
    EXPECT_EQ(c.errorNo, compileDescription(r, c.description, d.data()));
    EXPECT_EQ(-c.errorNo, lastErrorCode());
    if (c.message) {
      EXPECT_EQ(c.message, lastErrorMessage());
    }
  }
  // Eight parts are the most a description may list; 256 bytes the most they may hold.
  compile("Name, Age, Code, Score, Stamp, Initial, Country, $1");
  // Long 201 + Name 21 + Country 11 + Age 3 + Code 4 + Stamp 8 + Score 8 is exactly 256; adding
  // Initial's one byte gives the error-11 case above.
  EXPECT_EQ(4 + 256, storedKeyLength(compile("Long, Name, Country, Age, Code, Stamp, Score").data()));
}

TEST_F(IndexDef, StoredDescriptorsAreCheckedAgainstTheColumns) {
  auto d = compile("Name, -Age");
  // The unique mark is a flag that can be set and cleared without changing the part list.
  setUnique(d.data(), true);
  EXPECT_TRUE(isUnique(d.data()));
  EXPECT_EQ(2u, partsOf(d.data()).size()) << "the unique mark is no part";
  setUnique(d.data(), false);
  EXPECT_FALSE(isUnique(d.data()));

  struct Damage {
    const char* what;
    void (*apply)(uint8_t* d);
  };
  // Part holds a column reference, a length and a type: column 1 is Name (valid length 21) and
  // column 3 is Age (size 3), and the valid stored key length here is 4 + 21 + 3 = 28, so each row
  // breaks exactly one of these.
  const Damage damages[] = {
      {"missing column", [](uint8_t* d) { putPart(d, 0, Part{77, 21, ftString}); }},
      {"other type", [](uint8_t* d) { putPart(d, 0, Part{1, 21, ftInteger}); }},
      {"string part too long", [](uint8_t* d) { putPart(d, 0, Part{1, 30, ftString}); }},
      {"number of other size", [](uint8_t* d) { putPart(d, 1, Part{3 | kRefDescending, 2, ftSmallInt}); }},
      {"key length", [](uint8_t* d) { setStoredKeyLength(d, 99); }},
      {"expression", [](uint8_t* d) { putPart(d, 0, Part{kRefExpression, 256, ftString}); }},
      {"variable", [](uint8_t* d) { putPart(d, 0, Part{kRefVariable | 1, 21, ftString}); }},
      {"no parts", [](uint8_t* d) { std::memset(d, 0, 50); }},
  };
  for (const Damage& dm : damages) {
    SCOPED_TRACE(dm.what);
    // Every damage is applied to its own copy of the valid descriptor, so each case tests one flaw
    // alone.
    auto copy = d;
    dm.apply(copy.data());
    std::string why;
    EXPECT_EQ(28, checkDescriptor(r, copy.data(), &why));
    EXPECT_FALSE(why.empty());
  }
}

TEST_F(IndexDef, KeysHoldRecordNumberAndParts) {
  auto d = compile("Name:10, Code");
  auto rec = record({{"Name", "Meierhofersen"}, {"Code", "-7"}});
  uint8_t key[kKeySize];
  // Prefilled with 0xEE so the loop below proves that buildKey writes zeros over the whole tail.
  std::memset(key, 0xEE, sizeof key);
  buildKey(r, d.data(), 12345, rec.data(), key);
  EXPECT_EQ(12345, getI32(key));
  // Byte 4 is the length of the first string part, followed by its cut text: "Name:10" keeps 10 of
  // 13 characters in an 11-byte part, and Code then starts at 4 + 11 = 15.
  EXPECT_EQ(10, key[4]);
  EXPECT_EQ("Meierhofer", std::string(reinterpret_cast<char*>(key + 5), 10));
  EXPECT_EQ(-7, getI32(key + 4 + 11));
  for (int i = 4 + 11 + 4; i < kKeySize; ++i) ASSERT_EQ(0, key[i]) << "byte " << i;

  // "Mac^Donald" is keyed as "Donald^Mac", then cut.
  auto caret = record({{"Name", "Mac^Donald"}});
  // The text after the caret moves before it for the key, so "Mac^Donald" sorts among the D names,
  // and any cut applies after the swap.
  buildKey(r, compile("Name").data(), 1, caret.data(), key);
  EXPECT_EQ("Donald^Mac", std::string(reinterpret_cast<char*>(key + 5), key[4]));
  buildKey(r, compile("Name:4").data(), 1, caret.data(), key);
  EXPECT_EQ("Dona", std::string(reinterpret_cast<char*>(key + 5), key[4]));
}

TEST_F(IndexDef, ComparisonOfKeys) {
  using Rec = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* description;
    Rec a;
    Rec b;
    int expected;  // order of key(1, a) against key(2, b)
  };
  // In descending parts only the part order flips; equal parts still fall back to ascending record
  // numbers, as the "anna"/"ANNA" row shows.
  const Case cases[] = {
      {"Name", {{"Name", "Name"}}, {{"Name", "name"}}, -1},  // equal parts: record numbers decide
      {"Name", {{"Name", "Strasse"}}, {{"Name", "Stra\xDF" "e"}}, -1},
      {"Name", {{"Name", "M\xFCller"}}, {{"Name", "Muller"}}, 1},
      {"Name", {{"Name", "Mac^Donald"}}, {{"Name", "Dyer"}}, -1},
      {"Name", {{"Name", "Mac^Donald"}}, {{"Name", "Dalton"}}, 1},
      {"-Name", {{"Name", "Anna"}}, {{"Name", "Bert"}}, 1},
      {"-Name", {{"Name", "anna"}}, {{"Name", "ANNA"}}, -1},  // ascending record numbers also here
      {"-Country, Name", {{"Country", "DE"}, {"Name", "Zed"}}, {{"Country", "AT"}, {"Name", "Abe"}}, -1},
      {"-Country, Name", {{"Country", "DE"}, {"Name", "Zed"}}, {{"Country", "de"}, {"Name", "Abe"}}, 1},
      {"Age", {{"Age", "-5"}}, {{"Age", "3"}}, -1},
      {"Age", {{"Age", ""}}, {{"Age", "0"}}, -1},  // null before 0
      {"Code", {{"Code", "-1"}}, {{"Code", "1"}}, -1},
      {"Code", {{"Code", "256"}}, {{"Code", "1"}}, 1},
      {"Score", {{"Score", "-2.5"}}, {{"Score", "1"}}, -1},
      {"-Score", {{"Score", "-2.5"}}, {{"Score", "1"}}, 1},
      {"Stamp", {{"Stamp", "01.01.2000 23:00"}}, {{"Stamp", "02.01.2000 01:00"}}, -1},
      {"Initial", {{"Initial", "a"}}, {{"Initial", "B"}}, 1},  // a byte, not a string
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.description) + ": " + c.a.back().second + " / " + c.b.back().second);
    auto d = compile(c.description);
    auto a = record(c.a), b = record(c.b);
    EXPECT_EQ(c.expected, order(d, 1, a, 2, b));
    // Each case is also checked with records and numbers swapped, which must give the opposite
    // sign.
    EXPECT_EQ(-c.expected, order(d, 2, b, 1, a));
  }
  // Equal parts are noted (the keys-distinct flag follows it); equal keys of
  // one record are not.
  auto d = compile("Name");
  auto a = record({{"Name", "Smith"}}), b = record({{"Name", "SMITH"}}), c = record({{"Name", "Jones"}});
  // met is true only for two different records whose parts compare equal; the same record against
  // itself, or parts that differ, leave it false.
  bool met = false;
  order(d, 1, a, 2, b, &met);
  EXPECT_TRUE(met);
  order(d, 1, a, 1, a, &met);
  EXPECT_FALSE(met);
  order(d, 1, a, 2, c, &met);
  EXPECT_FALSE(met);
}

TEST_F(IndexDef, CollationOrderOfNames) {
  // "Mac^Donald" is keyed as "Donald^Mac", so it lands between Dalton and Dyer, not after Mabel.
  EXPECT_EQ((std::vector<std::string>{"Carter", "Dalton", "Mac^Donald", "Dyer", "Mabel"}),
            sortedNames({"Mabel", "Dyer", "Mac^Donald", "Carter", "Dalton"}));
  EXPECT_EQ((std::vector<std::string>{"Muller", "M\xFCller", "Mzz"}), sortedNames({"Mzz", "M\xFCller", "Muller"}));
}

TEST_F(IndexDef, PartialMatchOfStrings) {
  // Builds a length-prefixed string: one length byte, then the characters.
  auto p = [](const std::string& s) {
    std::vector<uint8_t> v(s.size() + 1);
    v[0] = static_cast<uint8_t>(s.size());
    std::memcpy(v.data() + 1, s.data(), s.size());
    return v;
  };
  EXPECT_EQ(0, compareStrings(p("Mei*").data(), p("Meier").data(), 3, collate::kPartial));
  EXPECT_EQ(0, compareStrings(p("Meissen").data(), p("mei*").data(), 3, collate::kPartial));
  EXPECT_GT(compareStrings(p("Mei*").data(), p("Me").data(), 3, collate::kPartial), 0);
  // With flags 0 the "*" is an ordinary character, so the prefix rule no longer applies.
  EXPECT_NE(0, compareStrings(p("Mei*").data(), p("Meier").data(), 3, 0));
}

// Level-1 tables keep texts in code page 850 and floats as 6-byte reals.
TEST(IndexDefLevel1, KeysInCodePage850AndSixByteReals) {
  TVlnRelation r;
  // At level 1 the float column is stored in six bytes, which the part length then reflects.
  makeRelation(r, 1, {{"Name", ftString, 20}, {"Score", ftFloat}});
  uint8_t d[kDescriptorSize];
  ASSERT_EQ(0, compileDescription(r, "Name, Score", d));
  EXPECT_EQ(6, getPart(d, 1).length);
  KeyContext ctx;
  ctx.setDescriptor(d, 1);
  struct Row {
    std::string name;
    double score;
  };
  const std::vector<Row> rows = {{"Mzz", 0}, {"M\xFCller", 0}, {"Muller", 0}, {"\xC4pfel", 0},
                                 {"Zoo", 0}, {"Same", 1},      {"Same", -3},  {"Same", 0.5}};
  std::vector<std::vector<uint8_t>> keys;
  for (size_t i = 0; i < rows.size(); ++i) {
    std::vector<uint8_t> rec(r.recordSize, 0);
    ASSERT_EQ(0, fv::setText(r, 0, rec.data(), rows[i].name));
    ASSERT_EQ(0, fv::putNumber(r, 1, rec.data(), rows[i].score));
    std::vector<uint8_t> k(kKeySize);
    buildKey(r, d, static_cast<int32_t>(i + 1), rec.data(), k.data());
    keys.push_back(k);
  }
  // The stored text is code page 850 ("ü" is 0x81 there).
  EXPECT_EQ(0x81, keys[1][4 + 2]);
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) { return keyLess(a.data(), b.data(), d, &ctx); });
  std::vector<int32_t> got;
  for (const auto& k : keys) got.push_back(getI32(k.data()));
  // Äpfel (record 4) sorts with the A words, ahead of Muller and Müller; the three "Same" rows
  // order by score: -3 (7), 0.5 (8), 1 (6), then Zoo (5).
  EXPECT_EQ((std::vector<int32_t>{4, 3, 2, 1, 7, 8, 6, 5}), got);
}

TEST(IndexNames, FileNamesAndKinds) {
  TVlnRelation r3, r1;
  makeRelation(r3, 3, {{"Name", ftString, 20}});
  makeRelation(r1, 1, {{"Name", ftString, 20}});
  r3.fileName = "customers_and_suppliers.dat";
  r1.fileName = "customers_and_suppliers.dat";
  // At level 3 user names keep their text, an existing ".IND" ending is replaced by ".ind", and a
  // 50-character name is cut to 40.
  EXPECT_EQ("customers_by_name.ind", userIndexFileName(3, "customers_by_name"));
  EXPECT_EQ("customers_by_name.ind", userIndexFileName(3, "customers_by_name.IND"));
  // At level 1 every name shown is cut to its first eight characters, the table's name included,
  // giving "customer".
  EXPECT_EQ("customer.ind", userIndexFileName(1, "customers_by_name"));
  EXPECT_EQ(std::string(40, 'x') + ".ind", userIndexFileName(3, std::string(50, 'x')));
  EXPECT_EQ("customers_and_suppliers.inr", recordIdIndexFileName(r3));
  EXPECT_EQ("customer.inr", recordIdIndexFileName(r1));
  EXPECT_EQ("customer.id", idInfoIndexFileName(r1));
  EXPECT_EQ("customers_and_suppliers.in2", linkIndexFileName(r3, 2));
  EXPECT_EQ("customer.$$1", temporaryIndexFileName(r1, 1));

  struct Kind {
    const char* name;
    IndexKind kind;
  };
  const Kind kinds[] = {
      {"byname.ind", IndexKind::kUser},           {"ByName.IND", IndexKind::kUser},
      {"customer.inr", IndexKind::kRecordId},     {"CUSTOMER.ID", IndexKind::kIdInfo},
      {"customer.in3", IndexKind::kLink},         {"customer.$$2", IndexKind::kTemporary},
      {"other.inr", IndexKind::kOther},           {"customer.dat", IndexKind::kOther},
  };
  // Kinds are judged against the level-1 table name, so "other.inr" is kOther, as is
  // "customer.dat" with its unrecognised extension.
  for (const Kind& k : kinds) EXPECT_EQ(k.kind, kindOf(r1, k.name)) << k.name;

  // Rejected: empty names, "." and "..", any path separator, and a control character; leading dots
  // followed by more text, blanks and high bytes are accepted.
  for (const char* bad : {"", ".", "..", "../x.ind", "a/b.ind", "a\\b.ind", "tab\there"})
    EXPECT_FALSE(plainFileName(bad)) << bad;
  for (const char* good : {"x.ind", "..x.ind", "with blank.ind", "caf\xE9.ind"}) EXPECT_TRUE(plainFileName(good)) << good;
  // Index names match regardless of letter case but must otherwise be equal.
  EXPECT_TRUE(sameIndexName("ByName.IND", "byname.ind"));
  EXPECT_FALSE(sameIndexName("byname.ind", "bynam.ind"));
}

}  // namespace
