// The table file through the C interface: its bytes at every level, the
// round trip of column descriptions, the errors of create and open, the
// record count correction, the key check, delete, rename, the safety of a
// failed create, sharing between processes and damaged headers.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/fault.h"
#include "storage/crypt.h"
#include "support/tempdir.h"
#include "vlneng51.h"

namespace {

namespace fs = std::filesystem;
namespace fault = vln::os::fault;
using Bytes = std::vector<uint8_t>;

// ---- helpers ------------------------------------------------------------------

struct Col {
  // Passed to the table's create call as it stands.
  std::string name;
  int type;
  int length = 0;
  // One of the VLN_FF_ values; 0 for none.
  uint8_t flags = 0;
  // The range text or the formula, depending on the flags.
  std::string expression = {};
  // The enumeration values as comma-separated text.
  std::string detail = {};
};

// The column callback for VlnRltnCreate. n counts from 1 and user points at the vector given to
// create(). The descriptor is zeroed first, so fields left unset are 0. snprintf cuts any text
// longer than its array and always ends it with a terminator.
void describeCol(int16_t n, TVlnFieldDesc* d, void* user) {
  const Col& c = (*static_cast<const std::vector<Col>*>(user))[static_cast<size_t>(n - 1)];
  std::memset(d, 0, sizeof *d);
  std::snprintf(d->name, sizeof d->name, "%s", c.name.c_str());
  std::snprintf(d->expression, sizeof d->expression, "%s", c.expression.c_str());
  std::snprintf(d->detail, sizeof d->detail, "%s", c.detail.c_str());
  d->type = static_cast<int16_t>(c.type);
  d->length = static_cast<int16_t>(c.length);
  d->flags = c.flags;
}

// The columns are taken by value, so the vector whose address goes to the callback stays alive for
// the whole VlnRltnCreate call.
int create(const std::string& path, int level, std::vector<Col> cols, const char* password = "", int32_t key = 0,
           const char* driver = "") {
  return VlnRltnCreate(path.c_str(), driver, password, key, static_cast<int16_t>(level),
                       static_cast<int16_t>(cols.size()), describeCol, &cols, 0);
}

// Returns the last error's code and message; the message is limited to 255 characters in the
// 256-byte buffer.
std::pair<int, std::string> takeLastError() {
  char buf[256];
  int code = VlnGetLastError(buf, 255);
  return {code, buf};
}

// Returns the whole file as bytes. If the file cannot be opened, the stream yields no characters
// and the result is empty.
Bytes readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Overwrites a file in place and cuts it to the new size.  (Never through a
// truncation to zero: some file systems flush a file emptied and rewritten
// when it is closed, which makes the damaged-header sweep crawl.)
void writeAll(const std::string& path, const Bytes& b) {
  // Without O_TRUNC the old bytes stay until pwrite overwrites them and ftruncate cuts off the
  // rest. The mode 0600 applies only when the file is created.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(::pwrite(fd, b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(b.size())), 0);
  ::close(fd);
}

// Little-endian 16-bit read. at() throws past the end of the file, which fails the test rather
// than reading outside the vector.
uint16_t u16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8)); }
int32_t i32(const Bytes& b, size_t at) {
  // The top byte is cast to unsigned before the shift by 24, since shifting an int byte of 0x80 or
  // more into bit 31 would overflow a signed int.
  return static_cast<int32_t>(b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) |
                              (static_cast<uint32_t>(b.at(at + 3)) << 24));
}
void put16(Bytes& b, size_t at, uint16_t v) {
  b.at(at) = static_cast<uint8_t>(v);
  b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes& b, size_t at, int32_t v) {
  // Writes the value's bytes from low to high, so -1 becomes four 0xFF bytes.
  for (int i = 0; i < 4; ++i) b.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}
// Reads a string stored as a length byte followed by that many characters.
std::string pascal(const Bytes& b, size_t at) { return std::string(b.begin() + static_cast<long>(at) + 1, b.begin() + static_cast<long>(at) + 1 + b.at(at)); }

// Where things lie in the file, by level.
struct Layout {
  int level;
  // Byte offsets of the record count, record size, column count, index directory and first column
  // descriptor, with the directory and descriptor sizes. Descriptor i starts at descriptorsAt + i
  // * descriptorSize.
  size_t countAt, sizeAt, columnsAt, directoryAt, directorySize, descriptorsAt, descriptorSize;
};
constexpr Layout kLayouts[] = {
    {1, 0, 4, 6, 8, 67, 75, 46},
    {2, 6, 10, 12, 14, 677, 691, 46},
    {3, 10, 14, 16, 18, 677, 695, 54},
};
// Valid only for levels 1 to 3; the level indexes the table from 1.
const Layout& layout(int level) { return kLayouts[level - 1]; }

std::vector<std::string> directoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Sorted, so lists can be compared without depending on the order the directory is read in.
  std::sort(names.begin(), names.end());
  return names;
}

// A small table with a column of each kind that has structure sections.
std::vector<Col> sectionColumns() {
  return {
      {"Nr", VLN_FT_SMALLINT},
      {"Qty", VLN_FT_SMALLINT, 0, VLN_FF_NULLABLE},
      {"Name", VLN_FT_STRING, 10},
      {"Price", VLN_FT_FLOAT, 2, VLN_FF_RANGE, "1.5 99"},
      {"Sex", VLN_FT_ENUM, 0, 0, "", "male, female"},
      {"Ok", VLN_FT_BOOLEAN, 0, VLN_FF_EXPRESSION, "Nr > 0"},
  };
}

class TableFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Relations left open by an earlier test would change handle numbers and "already open"
    // results.
    VlnRltnCloseAll();
    takeLastError();
  }
  void TearDown() override {
    // Disarmed first, so a fault armed by a failing test can never fire during the closes or in
    // the next test.
    fault::disarm();
    VlnRltnCloseAll();
  }

  // A table of one SmallInt "Nr" and one String(5) "S": 8 bytes a record.
  std::string simpleTable(const std::string& name, int level = 3, const char* password = "", int32_t key = 0) {
    std::string path = dir.file(name);
    EXPECT_EQ(create(path, level, {{"Nr", VLN_FT_SMALLINT}, {"S", VLN_FT_STRING, 5}}, password, key), 0) << name;
    return path;
  }

  // Appends records by hand (record appends are not ours to use here) and
  // sets the stored count.
  static void appendRecords(const std::string& path, int level, const std::vector<Bytes>& records, int32_t count,
                            int32_t key = 0) {
    // The records follow the header directly. The count is written separately, so it may disagree
    // with what was appended.
    Bytes b = readAll(path);
    // r is a copy, so enciphering it leaves the caller's records unchanged. With key 0 the bytes
    // go in as given.
    for (Bytes r : records) {
      if (key != 0) vln::crypt::encipher(r.data(), r.size(), key);
      b.insert(b.end(), r.begin(), r.end());
    }
    put32(b, layout(level).countAt, count);
    writeAll(path, b);
  }

  vln::test::TempDir dir;
};

// ---- the file layout ------------------------------------------------------------

TEST_F(TableFileTest, FileLayoutAtEveryLevel) {
  // The values each column is expected to have in its descriptor, as stored.
  struct Expected {
    const char* label;
    // Stored field size at levels 1, 2 and 3.
    uint16_t size[3];  // by level
    uint16_t display;
    uint8_t type, flags;
  };
  const Expected cols[] = {
      {"Nr: ", {1, 1, 1}, 10, 2, 0},    {"Qty: ", {2, 2, 2}, 10, 2, 8},      {"Name: ", {10, 10, 10}, 10, 1, 0},
      {"Price: ", {5, 7, 7}, 0xF2, 3, 2}, {"Sex: ", {0, 0, 0}, 0xF2, 8, 0}, {"Ok: ", {0, 0, 0}, 4, 5, 1},
  };
  // The same six columns are checked at all three levels, against that level's offsets.
  for (const Layout& L : kLayouts) {
    SCOPED_TRACE(L.level);
    std::string path = dir.file("layout" + std::to_string(L.level) + ".dat");
    // "abc" gives the password section a known content to check.
    ASSERT_EQ(create(path, L.level, sectionColumns(), "abc"), 0);
    Bytes b = readAll(path);
    // The file must reach past all six descriptors before any offset into it is read.
    ASSERT_GT(b.size(), L.descriptorsAt + 6 * L.descriptorSize);

    // Fixed part.
    if (L.level == 1) {
      EXPECT_EQ(i32(b, 0), 0);  // no signature: the record count comes first
    } else {
      EXPECT_EQ(Bytes(b.begin(), b.begin() + 6), (Bytes{0x64, 0xAA, 0x57, 0xFF, static_cast<uint8_t>(L.level), 0x00}));
    }
    if (L.level == 3) {
      EXPECT_EQ(b[6], 0);  // empty language driver name
    }
    EXPECT_EQ(i32(b, L.countAt), 0);
    // The record size is the sum of the columns: Nr 2, Qty 3, Name 11, Price 6 at level 1 and 8
    // otherwise, Sex 1 and Ok 1. That gives 24 at level 1 and 26 at the other levels.
    EXPECT_EQ(u16(b, L.sizeAt), L.level == 1 ? 24 : 26);
    EXPECT_EQ(u16(b, L.columnsAt), 6);
    // A new table has an index directory of zeros only.
    EXPECT_TRUE(std::all_of(b.begin() + static_cast<long>(L.directoryAt),
                            b.begin() + static_cast<long>(L.directoryAt + L.directorySize),
                            [](uint8_t x) { return x == 0; }));

    // Column descriptors.
    for (size_t i = 0; i < 6; ++i) {
      SCOPED_TRACE(cols[i].label);
      size_t d = L.descriptorsAt + i * L.descriptorSize;
      EXPECT_EQ(b[d], 1);                       // form column
      EXPECT_EQ(b[d + 1] & 0x1F, int(i) + 1);   // one row each on the first page
      EXPECT_EQ(pascal(b, d + 2), cols[i].label);
      // Level 3 keeps 16-bit size and display width and separate type and flags bytes. Levels 1
      // and 2 keep byte fields and pack flags and type into one byte. Qty, for example, gives 8 <<
      // 4 | 2 = 0x82.
      if (L.level == 3) {
        EXPECT_EQ(u16(b, d + 43), cols[i].size[2]);
        EXPECT_EQ(u16(b, d + 45), cols[i].display);
        EXPECT_EQ(b[d + 47], cols[i].type);
        EXPECT_EQ(b[d + 48], cols[i].flags);
        EXPECT_EQ(Bytes(b.begin() + static_cast<long>(d + 49), b.begin() + static_cast<long>(d + 54)), Bytes(5, 0));
      } else {
        EXPECT_EQ(b[d + 43], cols[i].size[L.level - 1]);
        EXPECT_EQ(b[d + 44], cols[i].display);
        EXPECT_EQ(b[d + 45], cols[i].flags << 4 | cols[i].type);
      }
    }

    // Structure sections: the password reversed with its bits inverted ...
    size_t s = L.descriptorsAt + 6 * L.descriptorSize;
    // 11 bytes: one length byte, then room for 10 characters, which matches the 10-character cut
    // tested in PasswordsAreExactAndCutToTen.
    EXPECT_EQ(Bytes(b.begin() + static_cast<long>(s), b.begin() + static_cast<long>(s + 11)),
              (Bytes{3, static_cast<uint8_t>(~'c'), static_cast<uint8_t>(~'b'), static_cast<uint8_t>(~'a'), 0, 0, 0, 0,
                     0, 0, 0}));
    s += 11;
    // ... the enumeration values, 21 bytes each ...
    EXPECT_EQ(pascal(b, s), "male");
    EXPECT_EQ(pascal(b, s + 21), "female");
    s += 42;
    // ... the expression texts, 256 bytes each ...
    EXPECT_EQ(pascal(b, s), "Nr > 0");
    s += 256;
    // ... the ranges, as 6-byte reals at level 1, else as doubles.
    if (L.level == 1) {
      // At level 1 each range limit takes 6 bytes, 12 in all.
      EXPECT_EQ(Bytes(b.begin() + static_cast<long>(s), b.begin() + static_cast<long>(s + 12)),
                (Bytes{0x81, 0, 0, 0, 0, 0x40, 0x87, 0, 0, 0, 0, 0x46}));
      s += 12;
    } else {
      double range[2];
      // Copied out with memcpy because the two doubles need not be aligned in the vector.
      std::memcpy(range, &b[s], 16);
      EXPECT_EQ(range[0], 1.5);
      EXPECT_EQ(range[1], 99.0);
      s += 16;
    }
    EXPECT_EQ(b.size(), s);  // records begin here; there are none
  }
}

TEST_F(TableFileTest, EveryColumnTypeRoundTrips) {
  struct Case {
    Col col;
    // Bit 0 is level 1, so 7 means every level and 4 level 3 alone.
    int levels;  // bit per level
    int type, length, flags;
    std::string detail, expression;
    uint8_t storedType;
    // Record size at levels 1, 2 and 3; 0 stands only where a level is left out by the bitmask.
    int bytes[3];  // record size by level
  };
  const std::string name40(40, 'N');
  // Cases also show how descriptions are normalised. Enumeration values are trimmed, blanks and
  // empty values become underscores, only 15 values are kept, each cut to 20 characters. Range
  // texts get the column's decimals and are joined by CR LF. Names are cut to 40 characters.
  const Case cases[] = {
      {{"C", VLN_FT_CHARACTER}, 7, VLN_FT_STRING, 1, 0, "", "", 0, {1, 1, 1}},
      {{"S1", VLN_FT_STRING, 1}, 7, VLN_FT_STRING, 1, 0, "", "", 0, {1, 1, 1}},
      {{"S", VLN_FT_STRING, 30}, 7, VLN_FT_STRING, 30, 0, "", "", 1, {31, 31, 31}},
      {{"S255", VLN_FT_STRING, 255}, 7, VLN_FT_STRING, 255, 0, "", "", 1, {256, 256, 256}},
      {{"S300", VLN_FT_STRING, 300}, 4, VLN_FT_STRING, 300, 0, "", "", 1, {0, 0, 301}},
      {{"Sn", VLN_FT_STRING, 10, VLN_FF_NULLABLE}, 7, VLN_FT_STRING, 10, 0, "", "", 1, {11, 11, 11}},
      {{"H", VLN_FT_SMALLINT}, 7, VLN_FT_SMALLINT, 0, 0, "", "", 2, {2, 2, 2}},
      {{"Hn", VLN_FT_SMALLINT, 0, VLN_FF_NULLABLE}, 7, VLN_FT_SMALLINT, 0, 8, "", "", 2, {3, 3, 3}},
      {{"He", VLN_FT_SMALLINT, 0, VLN_FF_EXPRESSION, "He * 2"}, 7, VLN_FT_SMALLINT, 0, 1, "", "He * 2", 2, {2, 2, 2}},
      {{"F", VLN_FT_FLOAT, 3}, 7, VLN_FT_FLOAT, 3, 0, "", "", 3, {6, 8, 8}},
      {{"Fn", VLN_FT_FLOAT, 0, VLN_FF_NULLABLE}, 7, VLN_FT_FLOAT, 0, 8, "", "", 3, {7, 9, 9}},
      {{"Fr", VLN_FT_FLOAT, 2, VLN_FF_RANGE, " 0\t100 "}, 7, VLN_FT_FLOAT, 2, 2, "", "0.00\r\n100.00", 3, {6, 8, 8}},
      {{"Fr1", VLN_FT_FLOAT, 1, VLN_FF_RANGE, "-2.5 7"}, 7, VLN_FT_FLOAT, 1, 2, "", "-2.5\r\n7.0", 3, {6, 8, 8}},
      {{"Hr", VLN_FT_SMALLINT, 0, VLN_FF_RANGE, "-5 5"}, 7, VLN_FT_SMALLINT, 0, 2, "", "-5\r\n5", 2, {2, 2, 2}},
      {{"B", VLN_FT_BYTE}, 7, VLN_FT_BYTE, 0, 0, "", "", 4, {1, 1, 1}},
      {{"J", VLN_FT_BOOLEAN, 0, VLN_FF_NULLABLE}, 7, VLN_FT_BOOLEAN, 0, 8, "", "", 5, {2, 2, 2}},
      {{"D", VLN_FT_DATE}, 7, VLN_FT_DATE, 0, 0, "", "", 6, {4, 4, 4}},
      {{"A", VLN_FT_ENUM, 0, 0, "", " red, green ,blue"}, 7, VLN_FT_ENUM, 0, 0, "red,green,blue", "", 8, {1, 1, 1}},
      {{"Ab", VLN_FT_ENUM, 0, 0, "", "big one,,x"}, 7, VLN_FT_ENUM, 0, 0, "big_one,_,x", "", 8, {1, 1, 1}},
      {{"A15", VLN_FT_ENUM, 0, 0, "", "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q"}, 7, VLN_FT_ENUM, 0, 0,
       "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o", "", 8, {1, 1, 1}},
      {{"Along", VLN_FT_ENUM, 0, 0, "", "abcdefghijklmnopqrstuvwxyz"}, 7, VLN_FT_ENUM, 0, 0, "abcdefghijklmnopqrst", "",
       8, {1, 1, 1}},
      {{"Z", VLN_FT_TIME}, 7, VLN_FT_TIME, 0, 0, "", "", 13, {2, 2, 2}},
      {{"I", VLN_FT_INTEGER}, 4, VLN_FT_INTEGER, 0, 0, "", "", 16, {0, 0, 4}},
      {{"In", VLN_FT_INTEGER, 0, VLN_FF_NULLABLE}, 4, VLN_FT_INTEGER, 0, 8, "", "", 16, {0, 0, 5}},
      {{"DT", VLN_FT_DATETIME}, 4, VLN_FT_DATETIME, 0, 0, "", "", 17, {0, 0, 8}},
      {{name40, VLN_FT_BYTE}, 7, VLN_FT_BYTE, 0, 0, "", "", 4, {1, 1, 1}},
      {{name40 + "tail", VLN_FT_BYTE}, 7, VLN_FT_BYTE, 0, 0, "", "", 4, {1, 1, 1}},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (int level = 1; level <= 3; ++level) {
      // Levels whose bit is clear are skipped.
      if (!(c.levels & (1 << (level - 1)))) continue;
      SCOPED_TRACE(c.col.name.substr(0, 8) + " at level " + std::to_string(level));
      // Each case gets its own file, so the file name reported by the info can be checked.
      std::string path = dir.file("rt" + std::to_string(++n) + ".dat");
      ASSERT_EQ(create(path, level, {c.col}), 0) << takeLastError().second;
      Bytes b = readAll(path);
      const Layout& L = layout(level);
      // The stored type is in its own byte at level 3 and in the low four bits of the packed byte
      // otherwise, as in FileLayoutAtEveryLevel.
      EXPECT_EQ(level == 3 ? b.at(L.descriptorsAt + 47) : b.at(L.descriptorsAt + 45) & 0x0F, c.storedType);

      int h = VlnRltnOpen(path.c_str(), "", 0, 0);
      ASSERT_GT(h, 0) << takeLastError().second;
      int t = VlnTableCreate(h);
      ASSERT_GT(t, 0);
      EXPECT_EQ(VlnTableGetNumFields(t), 1);
      EXPECT_EQ(VlnTableGetRltnVersion(t), level);
      TVlnFieldDesc d;
      ASSERT_EQ(VlnTableGetFieldSpec(t, 1, &d), 0);
      EXPECT_STREQ(d.name, c.col.name.substr(0, 40).c_str());
      EXPECT_EQ(d.type, c.type);
      EXPECT_EQ(d.length, c.length);
      EXPECT_EQ(d.flags, c.flags);
      EXPECT_EQ(std::string(d.detail), c.detail);
      EXPECT_EQ(std::string(d.expression), c.expression);
      // Field numbers count from 1, so with a single column both 0 and 2 are unknown.
      EXPECT_EQ(VlnTableGetFieldSpec(t, 0, &d), VLN_ERR_UNKNOWN_COLUMN);
      EXPECT_EQ(VlnTableGetFieldSpec(t, 2, &d), VLN_ERR_UNKNOWN_COLUMN);
      TVlnRelationInfo info;
      VlnRltnGetInfo(h, &info);
      EXPECT_EQ(info.recordSize, c.bytes[level - 1]);
      EXPECT_EQ(info.columns, 1);
      EXPECT_EQ(info.recordCount, 0);
      // The info carries the bare file name without its directory.
      EXPECT_EQ(std::string(info.fileName), "rt" + std::to_string(n) + ".dat");
      EXPECT_EQ(VlnTableDelete(t), 0);
      EXPECT_EQ(VlnRltnClose(h), 0);
    }
  }
}

// ---- create errors ------------------------------------------------------------------

TEST_F(TableFileTest, CreateRefusesInvalidDescriptions) {
  struct Case {
    const char* what;
    int level;
    std::vector<Col> cols;
    // Error numbers are positive here and expected back negated; 0 accepts any negative code.
    int error;             // 0: any recorded error
    const char* message;   // nullptr: not checked
    // The language driver name passed to create.
    const char* driver = "";
  };
  const std::vector<Case> cases = {
      {"type 14", 3, {{"X", 14}}, 144, "Unknown field type 14"},
      {"type 15", 3, {{"X", 15}}, 144, "Unknown field type 15"},
      {"type 18", 3, {{"X", 18}}, 144, "Unknown field type 18"},
      {"type -1", 3, {{"X", -1}}, 144, "Unknown field type -1"},
      {"Integer at level 2", 2, {{"X", VLN_FT_INTEGER}}, 57, "Invalid table structure"},
      {"DateTime at level 1", 1, {{"X", VLN_FT_DATETIME}}, 57, nullptr},
      {"String 256 at level 2", 2, {{"X", VLN_FT_STRING, 256}}, 57, nullptr},
      {"String 256 at level 1", 1, {{"X", VLN_FT_STRING, 256}}, 57, nullptr},
      {"String 0", 3, {{"Name", VLN_FT_STRING, 0}}, 143, "Field size of field \"Name\" is zero"},
      {"String -5", 3, {{"Name", VLN_FT_STRING, -5}}, 143, nullptr},
      {"range not numbers", 3, {{"X", VLN_FT_FLOAT, 0, VLN_FF_RANGE, "low high"}}, 61, "Not a number range"},
      {"range empty", 3, {{"X", VLN_FT_FLOAT, 0, VLN_FF_RANGE, ""}}, 70, "Area not defined"},
      {"range of one number", 3, {{"X", VLN_FT_FLOAT, 0, VLN_FF_RANGE, "5"}}, 61, nullptr},
      {"range of three numbers", 3, {{"X", VLN_FT_FLOAT, 0, VLN_FF_RANGE, "1 2 3"}}, 61, nullptr},
      {"valid column after an invalid one", 3, {{"Nr", VLN_FT_SMALLINT}, {"X", 14}}, 144, nullptr},
      {"level 0", 0, {{"X", VLN_FT_BYTE}}, 0, nullptr},
      {"level 4", 4, {{"X", VLN_FT_BYTE}}, 0, nullptr},
      {"no columns", 3, {}, 0, nullptr},
      {"unknown language driver", 3, {{"X", VLN_FT_BYTE}}, 138, nullptr, "XYZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.file("bad.dat");
    // Every refused create gives VLN_ERR_CREATE_RELATION and leaves neither a file nor an open
    // relation.
    EXPECT_EQ(create(path, c.level, c.cols, "", 0, c.driver), VLN_ERR_CREATE_RELATION);
    auto [code, message] = takeLastError();
    if (c.error) {
      EXPECT_EQ(code, -c.error);
    } else {
      EXPECT_LT(code, 0);
    }
    if (c.message) {
      EXPECT_EQ(message, c.message);
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(VlnGetNumRelations(), 0);
  }
  EXPECT_TRUE(directoryEntries(dir.path()).empty());  // no leftovers of any kind
  // Without a column function.
  EXPECT_EQ(VlnRltnCreate(dir.file("x.dat").c_str(), "", "", 0, 3, 1, nullptr, nullptr, 0), VLN_ERR_CREATE_RELATION);
}

// ---- open errors ----------------------------------------------------------------------

TEST_F(TableFileTest, PasswordsAreExactAndCutToTen) {
  std::string secret = simpleTable("secret.dat", 3, "Secret");
  std::string eleven = simpleTable("eleven.dat", 2, "abcdefghijk");
  // Passwords are case-sensitive and exact, so a trailing blank fails too. Of an 11-character
  // password only the first 10 are kept, so the full 11 characters no longer open the table.
  const std::tuple<std::string, const char*, int> cases[] = {
      {secret, "Secret", 1},   {secret, "secret", -12},          {secret, "", -12},
      {secret, "Secret ", -12}, {eleven, "abcdefghij", 1}, {eleven, "abcdefghijk", -12},
  };
  for (auto [path, password, expected] : cases) {
    SCOPED_TRACE(password);
    int h = VlnRltnOpen(path.c_str(), password, 0, 0x000F);
    if (expected > 0) {
      EXPECT_GT(h, 0);
      VlnRltnClose(h);
    } else {
      EXPECT_EQ(h, VLN_ERR_INVALID_PASSWORD);
      // A wrong password reports error -38 with the message "Wrong key".
      EXPECT_EQ(takeLastError(), std::make_pair(-38, std::string("Wrong key")));
      EXPECT_EQ(VlnGetNumRelations(), 0);
    }
  }
  // The password section follows the two 46-byte descriptors at level 2, and its length byte holds
  // 10.
  EXPECT_EQ(readAll(eleven).at(layout(2).descriptorsAt + 2 * 46), 10);  // stored length
}

TEST_F(TableFileTest, OpenRefusesImplausibleStructures) {
  struct Patch {
    const char* what;
    bool columns;  // else the record size
    uint16_t value;
    bool opens;
  };
  // A column count of 0 or over 1000 is refused, as is a record size of 0, over 10000, or other
  // than the 8 bytes the columns add up to. With bit 15 set on a count of 2 the table still opens.
  const Patch patches[] = {
      {"no columns", true, 0, false},       {"1001 columns", true, 1001, false},
      {"record size 0", false, 0, false},   {"record size 10001", false, 10001, false},
      {"record size 7 of 8", false, 7, false}, {"bit 15 of the column count", true, 0x8002, true},
  };
  for (const Layout& L : kLayouts) {
    std::string path = simpleTable("p" + std::to_string(L.level) + ".dat", L.level);
    const Bytes good = readAll(path);
    for (const Patch& p : patches) {
      SCOPED_TRACE(std::string(p.what) + " at level " + std::to_string(L.level));
      // Each patch starts from the unchanged file.
      Bytes b = good;
      put16(b, p.columns ? L.columnsAt : L.sizeAt, p.value);
      writeAll(path, b);
      int h = VlnRltnOpen(path.c_str(), "", 0, 0);
      if (p.opens) {
        EXPECT_GT(h, 0);
        VlnRltnClose(h);
      } else {
        EXPECT_EQ(h, VLN_ERR_OPEN_TABLE);
        EXPECT_EQ(takeLastError(), std::make_pair(-117, std::string("Invalid table structure")));
      }
    }
    if (L.level > 1) {
      Bytes b = good;
      // Writes 4 over the level, at offset 4 behind the signature. Level 1 has no signature, so it
      // is skipped.
      put16(b, 4, 4);  // an unknown level
      writeAll(path, b);
      EXPECT_EQ(VlnRltnOpen(path.c_str(), "", 0, 0), VLN_ERR_OPEN_TABLE);
      EXPECT_LT(takeLastError().first, 0);
    }
  }
}

TEST_F(TableFileTest, AColumnWithoutDisplayWidthIsHiddenAndTakesNoBytes) {
  for (const Layout& L : kLayouts) {
    SCOPED_TRACE(L.level);
    std::string path = simpleTable("h" + std::to_string(L.level) + ".dat", L.level);
    Bytes b = readAll(path);
    size_t second = L.descriptorsAt + L.descriptorSize;
    // Zero display width: a 16-bit field at level 3, a byte otherwise, at the offsets checked in
    // FileLayoutAtEveryLevel.
    if (L.level == 3)
      put16(b, second + 45, 0);
    else
      b[second + 44] = 0;
    // With the string hidden, the stored record size must count the SmallInt alone, or the open
    // fails the size check.
    put16(b, L.sizeAt, 2);  // the SmallInt alone
    writeAll(path, b);
    // One record of 2 bytes, to show that the record count still works.
    appendRecords(path, L.level, {Bytes{4, 0}}, 1);

    int h = VlnRltnOpen(path.c_str(), "", 0, 0);
    ASSERT_GT(h, 0) << takeLastError().second;
    int t = VlnTableCreate(h);
    EXPECT_EQ(VlnTableGetNumFields(t), 1);
    TVlnFieldDesc d;
    ASSERT_EQ(VlnTableGetFieldSpec(t, 1, &d), 0);
    EXPECT_STREQ(d.name, "Nr");
    EXPECT_EQ(VlnRltnRecordCount(h), 1);
    VlnRltnCloseAll();
  }
}

TEST_F(TableFileTest, OpenErrorsOfFilesAndPaths) {
  std::string path = simpleTable("t.dat");
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.file("folder.dat").c_str(), 0700), 0);

  // A missing file, a directory named like a table and the directory itself all fail with -37.
  EXPECT_EQ(VlnRltnOpen(dir.file("missing.dat").c_str(), "", 0, 0), VLN_ERR_OPEN_TABLE);
  EXPECT_EQ(takeLastError(), std::make_pair(-37, std::string("File not found or access denied")));
  EXPECT_EQ(VlnRltnOpen(dir.file("folder.dat").c_str(), "", 0, 0x000F), VLN_ERR_OPEN_TABLE);
  EXPECT_EQ(takeLastError().first, -37);
  EXPECT_EQ(VlnRltnOpen(dir.path().c_str(), "", 0, 0), VLN_ERR_OPEN_TABLE);
  EXPECT_EQ(takeLastError().first, -37);

  // The first relation opened in a test gets handle 1, since SetUp closed all others.
  ASSERT_EQ(VlnRltnOpen(path.c_str(), "", 0, 0), 1);
  // Every other spelling of the same file, including a different letter case, is refused as
  // already open.
  for (const std::string& spelling : {path, dir.path() + "/./t.dat", dir.path() + "/sub/../t.dat",
                                      dir.path() + "//t.dat", dir.file("T.DAT")}) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(VlnRltnOpen(spelling.c_str(), "", 0, 0), VLN_ERR_ALREADY_OPEN);
    EXPECT_EQ(takeLastError(), std::make_pair(-35, std::string("Table is already open")));
  }
  EXPECT_EQ(VlnGetNumRelations(), 1);
}

TEST_F(TableFileTest, AllTablesShareOneLanguageDriver) {
  std::string plain = simpleTable("plain.dat");
  std::string tst = dir.file("tst.dat");
  ASSERT_EQ(create(tst, 3, {{"Nr", VLN_FT_SMALLINT}}, "", 0, "TST"), 0) << takeLastError().second;
  // At level 3 byte 6 holds the length of the language driver name: 3 for "TST".
  EXPECT_EQ(readAll(tst).at(6), 3);
  ASSERT_EQ(VlnRltnOpen(tst.c_str(), "", 0, 0), 1);
  // While a table with another driver is open, this one is refused with -147; after all are closed
  // it opens.
  EXPECT_EQ(VlnRltnOpen(plain.c_str(), "", 0, 0), VLN_ERR_OPEN_TABLE);
  EXPECT_EQ(takeLastError().first, -147);
  VlnRltnCloseAll();
  EXPECT_EQ(VlnRltnOpen(plain.c_str(), "", 0, 0), 1);
}

// ---- the record count -------------------------------------------------------------

TEST_F(TableFileTest, RecordCountIsCorrectedToCompleteRecords) {
  // Nr = 1, then S as length 2, "ab" and three bytes of padding: 8 bytes.
  const Bytes record = {1, 0, 2, 'a', 'b', 0, 0, 0};
  for (const Layout& L : kLayouts) {
    SCOPED_TRACE(L.level);
    std::string path = simpleTable("c" + std::to_string(L.level) + ".dat", L.level, "pw");
    // 3 whole records and 4 stray bytes, with a stored count of 5.
    appendRecords(path, L.level, {record, record, record, Bytes(4, 0)}, 5);  // 3 records and a piece

    // A read-only open corrects the count in memory only.
    int h = VlnRltnOpen(path.c_str(), "pw", 0, 0);
    ASSERT_GT(h, 0);
    EXPECT_EQ(VlnRltnRecordCount(h), 3);
    VlnRltnClose(h);
    EXPECT_EQ(i32(readAll(path), L.countAt), 5);

    // An open that fails writes nothing.
    EXPECT_EQ(VlnRltnOpen(path.c_str(), "wrong", 0, 0x000F), VLN_ERR_INVALID_PASSWORD);
    EXPECT_EQ(i32(readAll(path), L.countAt), 5);

    // With write access the corrected count is written back.
    h = VlnRltnOpen(path.c_str(), "pw", 0, 0x000F);
    ASSERT_GT(h, 0);
    EXPECT_EQ(VlnRltnRecordCount(h), 3);
    EXPECT_EQ(i32(readAll(path), L.countAt), 3);
    VlnRltnClose(h);
    EXPECT_EQ(i32(readAll(path), L.countAt), 3);
  }

  // A count below the records in the file stays; a negative one marks an
  // index-only table and is left alone.
  for (int32_t stored : {2, -1}) {
    std::string path = simpleTable("n" + std::to_string(stored + 5) + ".dat");
    appendRecords(path, 3, {record, record, record}, stored);
    int h = VlnRltnOpen(path.c_str(), "", 0, 0x000F);
    ASSERT_GT(h, 0);
    EXPECT_EQ(VlnRltnRecordCount(h), stored < 0 ? 1 : stored);
    VlnRltnClose(h);
    // Offset 10 is where level 3 keeps the record count.
    EXPECT_EQ(i32(readAll(path), 10), stored);
  }
}

// ---- the key --------------------------------------------------------------------------

TEST_F(TableFileTest, AWrongKeyIsDetectedByTheFirstRecord) {
  const int32_t key = 0x1234567;
  std::string path = dir.file("k.dat");
  std::vector<Col> cols = {{"S", VLN_FT_STRING, 2}, {"E", VLN_FT_ENUM, 0, 0, "", "a,b"}, {"H", VLN_FT_SMALLINT}};
  ASSERT_EQ(create(path, 3, cols, "", key), 0);
  const Bytes empty = readAll(path);

  // An empty table opens with any key.
  int h = VlnRltnOpen(path.c_str(), "", 99, 0);
  EXPECT_GT(h, 0);
  VlnRltnClose(h);

  // S as length 2 and "hi", then the enumeration value 1, then H = 5.
  const Bytes record = {2, 'h', 'i', 1, 5, 0};
  appendRecords(path, 3, {record}, 1, key);
  // The record is stored enciphered.
  const Bytes stored = readAll(path);
  EXPECT_NE(Bytes(stored.begin() + static_cast<long>(empty.size()), stored.end()), record);
  h = VlnRltnOpen(path.c_str(), "", key, 0);
  EXPECT_GT(h, 0);
  VlnRltnClose(h);

  // A key under which the record's string length or enumeration value is
  // impossible.
  int32_t wrong = 0;
  // Searches keys 1 to 999 for one under which the deciphered record shows a string length above
  // its capacity of 2 or an enumeration value above 15. An open with that key must fail.
  for (int32_t k = 1; k < 1000 && !wrong; ++k) {
    Bytes enc = record;
    vln::crypt::encipher(enc.data(), enc.size(), key);
    vln::crypt::decipher(enc.data(), enc.size(), k);
    if (k != key && (enc[0] > 2 || enc[3] > 15)) wrong = k;
  }
  ASSERT_NE(wrong, 0);
  EXPECT_EQ(VlnRltnOpen(path.c_str(), "", wrong, 0), VLN_ERR_INVALID_PASSWORD);
  EXPECT_EQ(takeLastError(), std::make_pair(-38, std::string("Wrong key")));

  // The same check catches a damaged record in a table without a key.
  std::string plain = simpleTable("plain.dat");
  // Byte 2 is the length of S; 200 exceeds its 5 characters.
  appendRecords(plain, 3, {Bytes{0, 0, 200, 0, 0, 0, 0, 0}}, 1);
  EXPECT_EQ(VlnRltnOpen(plain.c_str(), "", 0, 0), VLN_ERR_INVALID_PASSWORD);
  EXPECT_EQ(takeLastError().first, -38);
}

// ---- delete and rename ------------------------------------------------------------

// Writes index names into a table's index directory by hand.
void setIndexNames(const std::string& path, int level, const std::vector<std::string>& names) {
  Bytes b = readAll(path);
  const Layout& L = layout(level);
  // Directory entries are 13 bytes at level 1 and 45 at the other levels, each a length byte
  // followed by the name. The count comes first, as 16 bits.
  size_t entry = level == 1 ? 13 : 45;
  put16(b, L.directoryAt, static_cast<uint16_t>(names.size()));
  for (size_t i = 0; i < names.size(); ++i) {
    size_t at = L.directoryAt + 2 + i * entry;
    b[at] = static_cast<uint8_t>(names[i].size());
    std::memcpy(&b[at + 1], names[i].data(), names[i].size());
  }
  writeAll(path, b);
}

// Creates or overwrites a file holding the single byte 'x'.
void touch(const std::string& path) { writeAll(path, Bytes{'x'}); }

TEST_F(TableFileTest, DeleteRemovesOnlyTheTablesOwnFiles) {
  ASSERT_EQ(::mkdir(dir.file("db").c_str(), 0700), 0);
  std::string path = dir.file("db/t.dat");
  ASSERT_EQ(create(path, 3, {{"Nr", VLN_FT_SMALLINT}}), 0);
  std::string other = dir.file("db/victim.dat");
  ASSERT_EQ(create(other, 3, {{"Nr", VLN_FT_SMALLINT}}), 0);
  // The directory names one real index, another table's .dat file and a path outside the table's
  // directory.
  setIndexNames(path, 3, {"t1.ind", "victim.dat", "../outside.ind"});
  for (const char* f : {"db/t1.ind", "db/t.txt", "db/tt.ind", "outside.ind"}) touch(dir.file(f));

  EXPECT_EQ(VlnDeleteDatFile(path.c_str(), "", 0), 0);
  // Only t.dat and t1.ind are removed. victim.dat, outside.ind and the unrelated t.txt and tt.ind
  // all stay.
  EXPECT_EQ(directoryEntries(dir.file("db")), (std::vector<std::string>{"t.txt", "tt.ind", "victim.dat"}));
  EXPECT_TRUE(fs::exists(dir.file("outside.ind")));
  EXPECT_EQ(VlnRltnOpen(other.c_str(), "", 0, 0), 1);  // still a sound table
}

TEST_F(TableFileTest, DeleteFailuresAreReported) {
  std::string path = simpleTable("t.dat", 2, "pw");
  const Bytes before = readAll(path);

  // The password for delete is case-sensitive as well.
  EXPECT_EQ(VlnDeleteDatFile(path.c_str(), "PW", 0), VLN_ERR_INVALID_PASSWORD);
  EXPECT_EQ(takeLastError().first, -38);
  EXPECT_EQ(VlnDeleteDatFile(dir.file("missing.dat").c_str(), "", 0), VLN_ERR_DELETE_RELATION);
  EXPECT_EQ(takeLastError().first, -37);

  ASSERT_EQ(VlnRltnOpen(path.c_str(), "pw", 0, 0), 1);
  // An open table is not deleted.
  EXPECT_EQ(VlnDeleteDatFile(path.c_str(), "pw", 0), VLN_ERR_DELETE_RELATION);  // open tables stay
  VlnRltnCloseAll();

  // With sticky set, every name operation fails while armed, not just the first, and the file must
  // be unchanged afterwards.
  fault::arm(1, fault::Kind::kError, fault::Ops::kNames, /*sticky=*/true);
  EXPECT_EQ(VlnDeleteDatFile(path.c_str(), "pw", 0), VLN_ERR_DELETE_RELATION);
  fault::disarm();
  EXPECT_LT(takeLastError().first, 0);
  EXPECT_EQ(readAll(path), before);
  EXPECT_EQ(VlnDeleteDatFile(path.c_str(), "pw", 0), 0);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(TableFileTest, RenameMovesTheTableAndItsFiles) {
  struct Case {
    int level;
    const char* from;
    const char* to;
    const char* expected;
    // At level 1, companion files carry the first 8 characters of the table name, as in
    // customer.mmo for customers.dat.
    const char* memo;  // a memo file beside the table, and where it goes
    const char* movedMemo;
  };
  // "b" gets the .dat extension added, and a rename that changes only the letter case works too.
  const Case cases[] = {
      {3, "t.dat", "u.dat", "u.dat", "t.mmo", "u.mmo"},
      {2, "a.dat", "b", "b.dat", "a.mmo", "b.mmo"},
      // Level 1: the companions carry the first 8 characters of the name.
      {1, "customers.dat", "clients.dat", "clients.dat", "customer.mmo", "clients.mmo"},
      {1, "orders.dat", "purchases.dat", "purchases.dat", "orders.mmo", "purchase.mmo"},
      {3, "Case.dat", "case.dat", "case.dat", "Case.mmo", "case.mmo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    std::string from = simpleTable(c.from, c.level, "pw");
    touch(dir.file(c.memo));
    const Bytes before = readAll(from);
    EXPECT_EQ(VlnRenameDatFile(from.c_str(), dir.file(c.to).c_str(), "pw", 0), 0) << takeLastError().second;
    std::string to = dir.file(c.expected);
    EXPECT_FALSE(fs::exists(from));
    // The renamed file holds exactly the old bytes.
    EXPECT_EQ(readAll(to), before);
    EXPECT_FALSE(fs::exists(dir.file(c.memo)));
    EXPECT_EQ(readAll(dir.file(c.movedMemo)), Bytes{'x'});
    int h = VlnRltnOpen(to.c_str(), "pw", 0, 0);
    ASSERT_GT(h, 0);
    char name[256];
    VlnRltnGetName(h, name, 255, 1);
    EXPECT_STREQ(name, c.expected);
    VlnRltnClose(h);
  }
}

TEST_F(TableFileTest, RenameRefusesAndReports) {
  std::string t = simpleTable("t.dat", 3, "pw");
  std::string u = simpleTable("u.dat", 2);
  const Bytes tb = readAll(t), ub = readAll(u);

  // Renaming onto an existing table is refused with -72 and nothing is moved.
  EXPECT_LT(VlnRenameDatFile(t.c_str(), u.c_str(), "pw", 0), 0);  // never over another table
  EXPECT_EQ(takeLastError().first, -72);
  // Nor over another table's companion: nothing moves.
  touch(dir.file("t.mmo"));
  touch(dir.file("w.mmo"));
  // t.mmo would move onto the existing w.mmo, so the whole rename is refused and t.mmo stays where
  // it is.
  EXPECT_LT(VlnRenameDatFile(t.c_str(), dir.file("w.dat").c_str(), "pw", 0), 0);
  EXPECT_EQ(takeLastError().first, -72);
  EXPECT_TRUE(fs::exists(dir.file("t.mmo")));
  fs::remove(dir.file("t.mmo"));
  fs::remove(dir.file("w.mmo"));

  // A wrong password is refused before the open relation is checked; the open relation is refused
  // next.
  EXPECT_EQ(VlnRenameDatFile(t.c_str(), dir.file("v.dat").c_str(), "", 0), VLN_ERR_INVALID_PASSWORD);
  ASSERT_EQ(VlnRltnOpen(t.c_str(), "pw", 0, 0), 1);
  EXPECT_EQ(VlnRenameDatFile(t.c_str(), dir.file("v.dat").c_str(), "pw", 0), VLN_ERR_ALREADY_OPEN);
  VlnRltnCloseAll();

  fault::arm(1, fault::Kind::kError, fault::Ops::kNames, /*sticky=*/true);
  EXPECT_LT(VlnRenameDatFile(t.c_str(), dir.file("v.dat").c_str(), "pw", 0), 0);
  fault::disarm();
  EXPECT_LT(takeLastError().first, 0);

  EXPECT_EQ(readAll(t), tb);
  EXPECT_EQ(readAll(u), ub);
  // No refused or failed rename left behind a file of any kind.
  EXPECT_EQ(directoryEntries(dir.path()), (std::vector<std::string>{"t.dat", "u.dat"}));
}

// ---- a failed create ----------------------------------------------------------------

TEST_F(TableFileTest, AFailedCreateLeavesTheExistingTable) {
  std::string path = simpleTable("t.dat", 3);
  appendRecords(path, 3, {Bytes{7, 0, 1, 'z', 0, 0, 0, 0}}, 1);
  const Bytes before = readAll(path);

  // The names calls of a successful create; its last one moves the new file into place.
  fault::resetCount();
  ASSERT_EQ(create(dir.file("probe.dat"), 3, {{"X", VLN_FT_BYTE}}), 0);
  const uint64_t namesOfCreate = fault::count(fault::Ops::kNames);
  ASSERT_GT(namesOfCreate, 0u);
  ASSERT_EQ(VlnDeleteDatFile(dir.file("probe.dat").c_str(), "", 0), 0);

  struct Case {
    const char* what;
    uint64_t nth;
    fault::Kind kind;
    fault::Ops ops;
  };
  const Case cases[] = {
      {"invalid structure", 0, fault::Kind::kError, fault::Ops::kAll},
      {"disk full", 1, fault::Kind::kDiskFull, fault::Ops::kWrites},
      {"short write", 1, fault::Kind::kShortWrite, fault::Ops::kWrites},
      {"write error", 1, fault::Kind::kError, fault::Ops::kWrites},
      {"rename fails", namesOfCreate, fault::Kind::kError, fault::Ops::kNames},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int r;
    if (c.nth == 0) {
      r = create(path, 3, {{"X", 14}});
    } else {
      fault::arm(c.nth, c.kind, c.ops);
      r = create(path, 3, {{"X", VLN_FT_BYTE}});
      // Checks that the armed fault was actually reached, so the case tests what it names.
      EXPECT_TRUE(fault::fired());
      fault::disarm();
    }
    EXPECT_EQ(r, VLN_ERR_CREATE_RELATION);
    EXPECT_LT(takeLastError().first, 0);
    EXPECT_EQ(readAll(path), before);
    // A failed create leaves the old file unchanged and no temporary file beside it.
    EXPECT_EQ(directoryEntries(dir.path()), std::vector<std::string>{"t.dat"});
  }

  // A table that is open is never created over.
  ASSERT_EQ(VlnRltnOpen(path.c_str(), "", 0, 0), 1);
  // An open table is never replaced, not even under another letter case of its name.
  EXPECT_EQ(create(path, 3, {{"X", VLN_FT_BYTE}}), VLN_ERR_CREATE_RELATION);
  EXPECT_EQ(takeLastError().first, -35);
  EXPECT_EQ(create(dir.file("T.DAT"), 3, {{"X", VLN_FT_BYTE}}), VLN_ERR_CREATE_RELATION);
  VlnRltnCloseAll();
  EXPECT_EQ(readAll(path), before);

  // A create that succeeds replaces the old table.
  ASSERT_EQ(create(path, 1, {{"X", VLN_FT_BYTE}}), 0);
  EXPECT_EQ(i32(readAll(path), 0), 0);
  // The new file is level 1: count 0 at offset 0, and at offset 4 a record size of 1 for the
  // single Byte column.
  EXPECT_EQ(u16(readAll(path), 4), 1);
}

// ---- two processes -----------------------------------------------------------------

// A child process that holds a table open until it is released.
class Holder {
 public:
  Holder(const std::string& path, uint16_t access) {
    int ready[2], release[2];
    // If a pipe cannot be made, pid_ stays -1 and opened() is false.
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      // A session of its own: the forked copy must not share its parent's user id.
      TVlnNetParams params;
      // Uses the default net parameters in the child.
      VlnGetDefaultNetParams(&params);
      VlnSetNetParams(&params);
      int h = VlnRltnOpen(path.c_str(), "", 0, access);
      char c = h > 0 ? 'y' : 'n';
      if (::write(ready[1], &c, 1) != 1) ::_exit(2);
      while (::read(release[0], &c, 1) > 0) {
      }
      // _exit skips the destructors and exit handlers of the copy the child inherited from the
      // test process.
      VlnRltnCloseAll();
      ::_exit(h > 0 ? 0 : 1);
    }
    ::close(ready[1]);
    ::close(release[0]);
    releaseFd_ = release[1];
    char c = 0;
    // A failed fork or a missing answer leaves opened() false.
    opened_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
  }
  ~Holder() { release(); }
  bool opened() const { return opened_; }
  // Lets the child close its table and end; true when it ended well.
  bool release() {
    if (releaseFd_ >= 0) ::close(releaseFd_);
    releaseFd_ = -1;
    if (pid_ <= 0) return false;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // True only when the child ended normally with status 0, which means its open had worked.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int releaseFd_ = -1;
  bool opened_ = false;
};

TEST_F(TableFileTest, ReplacingATableDropsTheJournalOfTheOldOne) {
  // A journal of the old table that still names four records: applied to
  // the new, empty table it would invent them.
  std::string path = simpleTable("j.dat", 3);
  appendRecords(path, 3, {Bytes{7, 0, 1, 'z', 0, 0, 0, 0}}, 4);
  // The journal holds the count 4, matching the old header.
  writeAll(dir.file("j.tra"), Bytes{4, 0, 0, 0});
  ASSERT_EQ(create(path, 3, {{"X", VLN_FT_BYTE}}), 0);
  // The create removed the journal; only the new table is left.
  EXPECT_EQ(directoryEntries(dir.path()), std::vector<std::string>{"j.dat"});
  int h = VlnRltnOpen(path.c_str(), "", 0, 0x000F);
  ASSERT_GT(h, 0);
  // Opened with write access, the new table still has no records.
  EXPECT_EQ(VlnRltnRecordCount(h), 0);
  VlnRltnClose(h);
}

TEST_F(TableFileTest, AWriterInAnotherProcessKeepsOtherWritersOut) {
  std::string path = simpleTable("shared.dat");
  const Bytes before = readAll(path);
  // Exclusive use: without the exclusive bit a table is shared.
  Holder writer(path, 0x010F);
  ASSERT_TRUE(writer.opened());

  // While the other process holds the table for writing, a second writer is refused with -130, but
  // a reader still opens it.
  EXPECT_EQ(VlnRltnOpen(path.c_str(), "", 0, 0x000F), VLN_ERR_OPEN_TABLE);
  EXPECT_EQ(takeLastError(), std::make_pair(-130, std::string("The file is in use by another user")));
  int h = VlnRltnOpen(path.c_str(), "", 0, 0);
  EXPECT_EQ(h, 1);
  VlnRltnClose(h);
  // Neither a create nor a delete takes the table from its writer.
  EXPECT_EQ(create(path, 3, {{"X", VLN_FT_BYTE}}), VLN_ERR_CREATE_RELATION);
  EXPECT_EQ(takeLastError().first, -130);
  EXPECT_EQ(VlnDeleteDatFile(path.c_str(), "", 0), VLN_ERR_DELETE_RELATION);
  EXPECT_EQ(readAll(path), before);

  EXPECT_TRUE(writer.release());
  // Once the writer has ended, write access works again.
  h = VlnRltnOpen(path.c_str(), "", 0, 0x000F);
  EXPECT_EQ(h, 1);
}

TEST_F(TableFileTest, ReadersInAnotherProcessDoNotKeepWritersOut) {
  std::string path = simpleTable("shared.dat");
  Holder reader(path, 0);
  // A reader in another process does not keep this process from opening the table for writing.
  ASSERT_TRUE(reader.opened());
  int h = VlnRltnOpen(path.c_str(), "", 0, 0x000F);
  EXPECT_EQ(h, 1);
  VlnRltnClose(h);
  EXPECT_TRUE(reader.release());
}

// ---- damaged files ------------------------------------------------------------------

// Opens a file read-only (used alone, outside the lock protocol); a failure
// must carry a recorded error, a success must describe itself.  Returns the
// open's result.
int openChecked(const std::string& path) {
  int h = VlnRltnOpen(path.c_str(), "", 0, 0x0100);
  if (h < 0) {
    auto [code, message] = takeLastError();
    EXPECT_LT(code, 0) << "result " << h;
    EXPECT_FALSE(message.empty()) << "result " << h;
    return h;
  }
  // A success must also have readable descriptors for each of the columns its info reports.
  EXPECT_GE(h, 1);
  TVlnRelationInfo info;
  VlnRltnGetInfo(h, &info);
  int t = VlnTableCreate(h);
  EXPECT_GT(t, 0);
  int n = VlnTableGetNumFields(t);
  EXPECT_EQ(n, info.columns);
  for (int c = 1; c <= n; ++c) {
    TVlnFieldDesc d;
    EXPECT_EQ(VlnTableGetFieldSpec(t, c, &d), 0);
  }
  // Everything is closed, so the next call can open the same file again instead of getting
  // "already open".
  VlnRltnCloseAll();
  return h;
}

TEST_F(TableFileTest, DamagedHeadersFailCleanly) {
  // A fixed seed, so the random files are the same on every run.
  std::mt19937 random(4711);
  for (const Layout& L : kLayouts) {
    SCOPED_TRACE(L.level);
    std::string path = dir.file("d" + std::to_string(L.level) + ".dat");
    ASSERT_EQ(create(path, L.level, sectionColumns()), 0);
    const size_t header = readAll(path).size();
    // Nr, Qty (not null), Name, Price, Sex, Ok.
    Bytes record = {1, 0, 5, 0, 1, 3, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0};
    record.resize(record.size() + (L.level == 1 ? 6 : 8), 0);
    record.insert(record.end(), {2, 1});
    appendRecords(path, L.level, {record}, 1);
    const Bytes good = readAll(path);
    // The undamaged file must open before any damage is tried.
    ASSERT_GT(openChecked(path), 0);

    // The file is changed in place, one byte at a time.
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Changes one byte in place and leaves the file's length as it is.
    auto poke = [fd](size_t at, uint8_t v) { return ::pwrite(fd, &v, 1, static_cast<off_t>(at)) == 1; };
    // Every byte of the header changed.
    for (size_t i = 0; i < header && !HasFailure(); ++i) {
      for (uint8_t v : {uint8_t{0x00}, uint8_t{0xFF}, static_cast<uint8_t>(good[i] ^ 0x01)}) {
        if (v == good[i]) continue;
        SCOPED_TRACE("byte " + std::to_string(i) + " = " + std::to_string(v));
        ASSERT_TRUE(poke(i, v));
        openChecked(path);
      }
      ASSERT_TRUE(poke(i, good[i]));
    }
    // Cut at every length: short of the header it never opens.
    for (size_t n = good.size(); n-- > 0 && !HasFailure();) {
      SCOPED_TRACE("cut at " + std::to_string(n));
      ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(n)), 0);
      int h = openChecked(path);
      if (n < header) {
        EXPECT_LT(h, 0);
      }
    }
    ::close(fd);
    // The descriptor is closed before writeAll opens the file again.
    if (HasFailure()) return;
    // Random bytes, some behind a valid signature and level.
    for (int k = 0; k < 100; ++k) {
      Bytes b(random() % 1200);
      for (auto& x : b) x = static_cast<uint8_t>(random());
      // Odd rounds start with the good file's first six bytes, which at levels 2 and 3 are the
      // signature and level, so the open reads further into the random bytes.
      if (k % 2 && b.size() >= 6) std::copy(good.begin(), good.begin() + 6, b.begin());
      writeAll(path, b);
      SCOPED_TRACE("random " + std::to_string(k));
      openChecked(path);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
