// Shared pieces of the exchange tests: a table with a column of every type,
// filling and reading it, and the independent readers of tests/exchange/readers.py.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "support/vlntest.h"
#include "vlneng51.h"

namespace vln::test::xchg {

// Every column type an import or export meets (no link and relation
// columns: they need other tables).
inline const std::vector<Col> kAllTypes = {
    {"Name", VLN_FT_STRING, 30},
    {"Initial", VLN_FT_STRING, 1},
    {"Small", VLN_FT_SMALLINT},
    {"Amount", VLN_FT_FLOAT, 2},
    {"Tiny", VLN_FT_BYTE},
    {"Flag", VLN_FT_BOOLEAN},
    {"Born", VLN_FT_DATE},
    {"Notes", VLN_FT_MEMO},
    {"Colour", VLN_FT_ENUM, 0, 0, "red,green,blue"},
    {"At", VLN_FT_TIME},
    {"Big", VLN_FT_INTEGER},
    {"Opt", VLN_FT_SMALLINT, 0, VLN_FF_NULLABLE},
    {"Pic", VLN_FT_BLOB},
    {"Id", VLN_FT_AUTOINC, 1, 0, "Name"},
};

// The values of the rows put into such a table: one text per column of
// kAllTypes except Pic and Id (in that order), the memo as a whole text.
using Row = std::vector<std::string>;
inline const std::vector<Row> kRows = {
    {"Müller & \"Söhne\"; <GmbH>", "Ä", "-32768", "1234.5", "255", "Ja", "24.12.2001",
     "first line\r\nsecond; \"quoted\" line\r\nthird & <last>", "green", "12:30", "-2147483647", "7"},
    {"plain", "x", "0", "-0.01", "0", "Nein", "01.01.1900", "", "red", "00:00", "2147483647", ""},
    {"with, comma and 'apostrophe'", "", "17", "0", "9", "Ja", "", "x", "", "23:59", "0", "-3"},
};
// The text columns of kAllTypes that kRows fills, in order.
inline const std::vector<std::string> kFilled = {"Name", "Initial", "Small", "Amount", "Tiny",  "Flag",
                                                 "Born", "Notes",   "Colour", "At",   "Big",   "Opt"};

int16_t putMemo(int8_t t, const std::string& column, const std::string& text);
std::string readMemo(int8_t t, const std::string& column);
int16_t putBlob(int8_t t, const std::string& column, const std::string& data);
std::string readBlob(int8_t t, const std::string& column);

// Appends the rows to the table of handle t (columns named in kFilled; the
// memo through the block interface) and gives each a blob of `blobSize`
// bytes when the table has a Pic column.
void fillRows(int8_t t, const std::vector<Row>& rows, size_t blobSize = 0);
// The rows of the table in physical order, as the texts of the given
// columns (memos as their whole text).
std::vector<Row> readRows(int8_t t, const std::vector<std::string>& columns);

// The blob put into row i by fillRows.
std::string blobOf(size_t i, size_t size);

// Runs tests/exchange/readers.py with the arguments; the rows it printed.
// *ok is false when the reader failed (its output is then in rows[0][0]).
std::vector<Row> runReader(const std::string& args, bool* ok);
// Runs a shell command; its exit status (output to *out when given).
int runCommand(const std::string& command, std::string* out = nullptr);

}  // namespace vln::test::xchg
