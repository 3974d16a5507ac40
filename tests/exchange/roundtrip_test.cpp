// Exports and imports through the C interface: what a table exports comes
// back whole, and independent readers (Python's csv module, dbfread,
// xmllint and ElementTree) read the files with the same values.
#include <gtest/gtest.h>

#include <cstring>

#include "exchange/exchange_support.h"
#include "common/codepage.h"

using namespace vln::test;
using namespace vln::test::xchg;

namespace {

class Exchange : public ::testing::Test {
 protected:
  // Opens the file as a relation with the given access mask and makes a table handle on it;
  // failures are recorded as test failures, but the handle is still returned.
  int8_t open(const std::string& path, uint16_t access = 0x00FF) {
    int16_t rel = VlnRltnOpen(path.c_str(), "", 0, access);
    EXPECT_GT(rel, 0) << lastError();
    int8_t t = VlnTableCreate(rel);
    EXPECT_GT(t, 0);
    return t;
  }
  // A new table of the given columns holding the rows.
  int8_t filledTable(const std::string& name, const std::vector<Col>& cols, const std::vector<Row>& rows,
                     size_t blobSize = 0) {
    // The file lives in the test's temporary directory.
    const std::string path = dir.file(name);
    EXPECT_EQ(0, createTable(path, cols)) << lastError();
    int8_t t = open(path);
    fillRows(t, rows, blobSize);
    return t;
  }
  int8_t emptyTable(const std::string& name, const std::vector<Col>& cols) { return filledTable(name, cols, {}); }

  // Each test starts from a reset engine and a fresh directory.
  EngineReset reset;
  TempDir dir;
};

// One export format with its import; the lambdas in kKinds have no captures, so they convert to
// these function pointers.
struct Kind {
  const char* name;
  const char* file;
  int32_t (*exportTo)(int8_t t, const char* file);
  int32_t (*importFrom)(int8_t t, const char* file, int32_t* errors);
};

// Each export is paired with an import using the same quote, separator and flag arguments, so the
// import reads the file as it was written; every import appends to the empty target table.
const Kind kKinds[] = {
    {"sdf_semicolon_doublequote", "out.txt",
     [](int8_t t, const char* f) { return VlnTableExportToSdf(t, f, '"', ';', 1, 0, "", nullptr); },
     [](int8_t t, const char* f, int32_t* e) {
       return VlnTableImportFromSdf(t, f, VLN_IMPORT_APPEND, '"', ';', 1, 0, nullptr, "", 0, nullptr, e);
     }},
    {"sdf_comma_apostrophe_oem", "out.csv",
     [](int8_t t, const char* f) { return VlnTableExportToSdf(t, f, '\'', ',', 0, 1, "", nullptr); },
     [](int8_t t, const char* f, int32_t* e) {
       return VlnTableImportFromSdf(t, f, VLN_IMPORT_APPEND, '\'', ',', 0, 1, nullptr, "", 0, nullptr, e);
     }},
    {"dbase", "out.dbf", [](int8_t t, const char* f) { return VlnTableExportToDBase(t, f, 0, "", nullptr); },
     [](int8_t t, const char* f, int32_t* e) {
       return VlnTableImportFromDBase(t, f, VLN_IMPORT_APPEND, 0, nullptr, "", 0, nullptr, e);
     }},
    {"engine_table", "out.dat", [](int8_t t, const char* f) { return VlnTableExportToVln(t, f, "", nullptr); },
     [](int8_t t, const char* f, int32_t* e) {
       return VlnTableImportFromVln(t, f, "", 0, VLN_IMPORT_APPEND, nullptr, "", 0, nullptr, e);
     }},
};

class RoundTrip : public Exchange, public ::testing::WithParamInterface<Kind> {};

// The source gets 3000-byte blobs. The export and the import must each report three records, and
// the target must then read the same texts in every filled column and in Id. The error count
// starts at -1, so a count the import never writes fails the check.
TEST_P(RoundTrip, EveryColumnTypeComesBack) {
  const Kind& k = GetParam();
  int8_t src = filledTable("src.dat", kAllTypes, kRows, 3000);
  const std::string file = dir.file(k.file);
  ASSERT_EQ(static_cast<int32_t>(kRows.size()), k.exportTo(src, file.c_str())) << lastError();
  int8_t dst = emptyTable("dst.dat", kAllTypes);
  int32_t errors = -1;
  ASSERT_EQ(static_cast<int32_t>(kRows.size()), k.importFrom(dst, file.c_str(), &errors)) << lastError();
  EXPECT_EQ(0, errors);
  std::vector<std::string> columns = kFilled;
  columns.push_back("Id");
  EXPECT_EQ(readRows(src, columns), readRows(dst, columns));
}

// Test names end with the kind's name.
INSTANTIATE_TEST_SUITE_P(Kinds, RoundTrip, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// Between engine tables values go over as they are stored: numbers keep
// digits their display format hides, blobs of several pieces arrive whole,
// date-times keep their milliseconds.
TEST_F(Exchange, EngineTablesKeepStoredValues) {
  std::vector<Col> cols = kAllTypes;
  cols.push_back({"Stamp", VLN_FT_DATETIME});
  // Blobs of 70000 bytes take three pieces in putBlob.
  int8_t src = filledTable("src.dat", cols, kRows, 70000);
  ASSERT_EQ(1, VlnTableSetRecNo(src, 1));
  ASSERT_EQ(0, VlnTableEdit(src));
  const double exact = 1234.56789;
  // Amount is set from the double itself, so it holds digits beyond those its text shows, and the
  // test expects them back exactly.
  ASSERT_EQ(0, VlnTableSetRecordField(src, nullptr, VlnTableGetFieldNo(src, "Amount"), 2, &exact, 0));
  ASSERT_EQ(0, VlnTableSetStr(src, "Stamp", "24.12.2001_12:30:15.123"));
  ASSERT_EQ(0, VlnTableEditConfirm(src)) << lastError();
  const std::string file = dir.file("copy.dat");
  ASSERT_EQ(3, VlnTableExportToVln(src, file.c_str(), "", nullptr)) << lastError();
  int8_t dst = emptyTable("dst.dat", cols);
  int32_t errors = -1;
  ASSERT_EQ(3, VlnTableImportFromVln(dst, file.c_str(), "", 0, VLN_IMPORT_APPEND, nullptr, "", 0, nullptr, &errors))
      << lastError();
  // The source is checked too, so a difference shows that the copy lost something rather than the
  // edit.
  for (int8_t t : {src, dst}) {
    ASSERT_EQ(1, VlnTableSetRecNo(t, 1));
    double v = 0;
    EXPECT_EQ(0, VlnTableGetReal(t, "Amount", &v));
    EXPECT_DOUBLE_EQ(exact, v);
    EXPECT_EQ("24.12.2001_12:30:15.123", get(t, "Stamp"));
  }
  // Records 1 to 3 must each hold the blob fillRows gave row n - 1 and an Id equal to the record
  // number.
  for (int32_t n = 1; n <= 3; ++n) {
    ASSERT_EQ(n, VlnTableSetRecNo(dst, n));
    EXPECT_EQ(blobOf(static_cast<size_t>(n - 1), 70000), readBlob(dst, "Pic")) << "record " << n;
    EXPECT_EQ(std::to_string(n), get(dst, "Id"));
  }
}

// The delimited text a table exports, as Python's csv module reads it.
TEST_F(Exchange, CsvModuleReadsTheTextExport) {
  int8_t src = filledTable("src.dat", kAllTypes, kRows);
  // Three separator and quote pairs; each pass overwrites the same file.
  for (const auto& [sep, quote] : {std::pair<char, char>{';', '"'}, {',', '\''}, {'\t', '"'}}) {
    const std::string file = dir.file("out.txt");
    ASSERT_EQ(3, VlnTableExportToSdf(src, file.c_str(), quote, sep, 1, 0, "", nullptr)) << lastError();
    bool ok = false;
    // Arguments are quoted for the shell: the tab is passed as the word tab, and the apostrophe is
    // wrapped in double quotes since single quotes cannot hold it.
    const std::string sepArg = sep == '\t' ? "tab" : std::string("'") + sep + "'";
    const std::string quoteArg = quote == '\'' ? "\"'\"" : std::string("'") + quote + "'";
    std::vector<Row> rows = runReader("csv " + file + " " + sepArg + " " + quoteArg, &ok);
    ASSERT_TRUE(ok) << rows[0][0];
    // A header line of field names plus the three rows.
    ASSERT_EQ(4u, rows.size());
    std::vector<std::string> names;
    for (int n = 1; n <= VlnTableGetNumFields(src); ++n) {
      TVlnFieldDesc d;
      VlnTableGetFieldSpec(src, n, &d);
      names.push_back(d.name);
    }
    EXPECT_EQ(names, rows[0]);
    for (size_t i = 0; i < kRows.size(); ++i) {
      ASSERT_EQ(names.size(), rows[i + 1].size());
      for (size_t k = 0; k < kFilled.size(); ++k) {
        // Columns of the export follow field order, so each filled column is looked up by its
        // field number.
        const size_t col = static_cast<size_t>(VlnTableGetFieldNo(src, kFilled[k].c_str()) - 1);
        std::string expect = kRows[i][k];
        // Amount is written with two decimals: 1234.5 reads as 1234.50 and 0 as 0.00.
        if (kFilled[k] == "Amount") expect = i == 0 ? "1234.50" : i == 1 ? "-0.01" : "0.00";
        EXPECT_EQ(expect, rows[i + 1][col]) << kFilled[k] << " of row " << i << " with separator " << sep;
      }
    }
  }
}

// dbfread reads every column type the dBase export writes, memos included;
// a memo that fills its blocks exactly still ends where it should.
TEST_F(Exchange, DbfreadReadsTheDBaseExport) {
  std::vector<Row> rows = kRows;
  rows[1][7] = std::string(510, 'm');  // with the two end marks exactly one block
  rows[2][7] = std::string(512, 'n');  // exactly one block of text
  int8_t src = filledTable("src.dat", kAllTypes, rows);
  const std::string file = dir.file("out.dbf");
  ASSERT_EQ(3, VlnTableExportToDBase(src, file.c_str(), 0, "", nullptr)) << lastError();
  bool ok = false;
  std::vector<Row> got = runReader("dbf " + file, &ok);
  ASSERT_TRUE(ok) << got[0][0];
  // dbfread reports the field names in upper case.
  const Row names = {"NAME", "INITIAL", "SMALL", "AMOUNT", "TINY", "FLAG", "BORN",
                     "NOTES", "COLOUR", "AT", "BIG", "OPT", "PIC", "ID"};
  ASSERT_EQ(names, got[0]);
  // dbfread gives booleans as True and False, the zero amount as 0.0, an empty Pic and Ids 1 to 3.
  const std::vector<Row> expect = {
      {"Müller & \"Söhne\"; <GmbH>", "Ä", "-32768", "1234.5", "255", "True", "24.12.2001", rows[0][7], "green",
       "12:30", "-2147483647", "7", "", "1"},
      {"plain", "x", "0", "-0.01", "0", "False", "01.01.1900", rows[1][7], "red", "00:00", "2147483647", "", "", "2"},
      {"with, comma and 'apostrophe'", "", "17", "0.0", "9", "True", "", rows[2][7], "", "23:59", "0", "-3", "", "3"},
  };
  ASSERT_EQ(4u, got.size());
  for (size_t i = 0; i < expect.size(); ++i) EXPECT_EQ(expect[i], got[i + 1]) << "record " << i + 1;
}

// Every file the XML export writes is well-formed XML in UTF-8 that keeps
// umlauts, quotes, ampersands, line ends and odd column names.
TEST_F(Exchange, XmlExportIsWellFormed) {
  // The last two added columns carry names the export must rename; they come back as _2nd_name and
  // RowState_2.
  std::vector<Col> cols = kAllTypes;
  cols.push_back({"Stamp", VLN_FT_DATETIME});
  cols.push_back({"2nd@name", VLN_FT_STRING, 5});
  cols.push_back({"RowState", VLN_FT_STRING, 5});
  int8_t src = filledTable("src.dat", cols, kRows);
  ASSERT_EQ(1, VlnTableSetRecNo(src, 1));
  ASSERT_EQ(0, VlnTableEdit(src));
  ASSERT_EQ(0, VlnTableSetStr(src, "Stamp", "24.12.2001_12:30:15.123"));
  ASSERT_EQ(0, VlnTableSetStr(src, "Name", "a\x01" "b"));  // a control character XML cannot hold
  ASSERT_EQ(0, VlnTableEditConfirm(src));
  const std::string file = dir.file("out.xml");
  ASSERT_EQ(3, VlnTableExportToMyBase(src, file.c_str(), "", nullptr)) << lastError();
  std::string out;
  // xmllint exits with 0 only for well-formed XML.
  ASSERT_EQ(0, runCommand("xmllint --noout " + file + " 2>&1", &out)) << out;
  bool ok = false;
  std::vector<Row> got = runReader("xml " + file, &ok);
  ASSERT_TRUE(ok) << got[0][0];
  // The reader gives the column names, then the column types, then the three rows.
  ASSERT_EQ(5u, got.size());
  EXPECT_EQ("string|30", got[1][0]);
  EXPECT_EQ("_2nd_name", got[0][cols.size() - 2]);
  EXPECT_EQ("RowState_2", got[0][cols.size() - 1]);
  const Row& first = got[2];
  // The control character comes back as '?'.
  EXPECT_EQ("a?b", first[0]);
  EXPECT_EQ("Ä", first[1]);
  EXPECT_EQ("1234.50", first[3]);
  EXPECT_EQ("TRUE", first[5]);
  EXPECT_EQ("20011224", first[6]);
  EXPECT_EQ(kRows[0][7], first[7]);  // line ends kept
  EXPECT_EQ("12:30:00000", first[9]);
  EXPECT_EQ("20011224T12:30:15123", first[14]);
  EXPECT_EQ(kRows[1][0], got[3][0]);
  EXPECT_EQ("FALSE", got[3][5]);
  EXPECT_EQ(kRows[2][0], got[4][0]);
}

// Files python3-dbf writes in its three formats come in whole: deleted
// records skipped, blank dates empty, memos with their line ends, the
// table's code page honoured.
TEST_F(Exchange, ImportsTablesOtherToolsWrite) {
  struct Case {
    const char* kind;
    const char* codepage;
  };
  // Each case has readers.py write a fixture in one dBase flavour and code page, then imports it
  // into a matching new table.
  for (const Case& c : {Case{"db3", "cp1252"}, Case{"fp", "cp850"}, Case{"vfp", "cp437"}, Case{"db3", "cp437"}}) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.codepage);
    const std::string file = dir.file(std::string("fix_") + c.kind + c.codepage + ".dbf");
    bool ok = false;
    std::vector<Row> made = runReader(std::string("makedbf ") + c.kind + " " + c.codepage + " " + file, &ok);
    ASSERT_TRUE(ok) << made[0][0];
    const bool vfp = std::string(c.kind) == "vfp";
    std::vector<Col> cols = {{"Name", VLN_FT_STRING, 20}, {"Qty", VLN_FT_INTEGER}, {"Price", VLN_FT_FLOAT, 2},
                             {"Born", VLN_FT_DATE},       {"Ok", VLN_FT_BOOLEAN},  {"Note", VLN_FT_MEMO}};
    if (vfp) {
      cols.push_back({"Stamp", VLN_FT_DATETIME});
      cols.push_back({"Cash", VLN_FT_FLOAT, 2});
    }
    cols.push_back({"City", VLN_FT_STRING, 12});
    // Every case starts with no relations open.
    VlnRltnCloseAll();
    const std::string table = dir.file(std::string("t_") + c.kind + c.codepage + ".dat");
    ASSERT_EQ(0, createTable(table, cols)) << lastError();
    int8_t t = open(table);
    int32_t errors = -1;
    ASSERT_EQ(3, VlnTableImportFromDBase(t, file.c_str(), VLN_IMPORT_APPEND, 0, nullptr, "", 0, nullptr, &errors))
        << lastError();
    EXPECT_EQ(0, errors);
    std::vector<std::string> names = {"Name", "Qty", "Price", "Born", "Ok", "Note", "City"};
    if (vfp) names = {"Name", "Qty", "Price", "Born", "Ok", "Note", "Stamp", "Cash", "City"};
    std::vector<Row> got = readRows(t, names);
    std::string longLine;
    // A memo line of forty words, word0 to word39, separated by spaces.
    for (int i = 0; i < 40; ++i) longLine += (i ? " word" : "word") + std::to_string(i);
    std::vector<Row> expect = {
        {"Müller & \"Co\"", "5", "1.25", "24.12.2001", "Ja", "line one\r\nline two\r\n" + longLine, "Köln"},
        {"blank date", "-6", "-2.50", "", "Nein", "", "Zürich"},
        {"last", "123456", "0.01", "28.02.1900", "Nein", std::string(1000, 'x'), ""},
    };
    if (vfp) {
      // The vfp columns Stamp and Cash follow Note in names, so their expected texts go in at
      // position 6; the blank date-time reads as empty.
      expect[0].insert(expect[0].begin() + 6, {"24.12.2001_12:30:15.000", "12.50"});
      expect[1].insert(expect[1].begin() + 6, {"", "0.00"});
      expect[2].insert(expect[2].begin() + 6, {"01.01.1970_00:00:00.000", "2.00"});
    }
    EXPECT_EQ(expect, got);
  }
}

}  // namespace
