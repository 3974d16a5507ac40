/*
 * Converts a table header between its on-disk bytes and a TableHeader, for format levels 1 to 3.
 * encodeHeader lays out a fixed part, the index directory right after it and one descriptor per
 * column, then appends sections in a fixed order: password, enumeration values, expressions,
 * ranges and, when there is a record id column, its definition and counter. decodeHeader reads
 * that same order back through decodeFixedPart, decodeIndexDirectory, decodeColumns and
 * decodeSections, advancing a single file position, and refuses headers whose counts, sizes or
 * column layout do not add up. At level 1, labels, index names and section texts go through the
 * code-page conversion in toFile and fromFile.
 */
#include "storage/header.h"

#include <algorithm>
#include <cstring>

#include "common/codepage.h"
#include "common/errors.h"
#include "platform/os.h"
#include "storage/crypt.h"

namespace vln {

// Level 1 holds record count, record size and column count (4+2+2 = 8 bytes); level 2 puts a
// 4-byte signature and a 2-byte level before them (14); level 3 adds a 4-byte driver field after
// the level (18).
int64_t fixedPartSize(int level) { return level == 1 ? 8 : level == 2 ? 14 : 18; }
// The index directory starts directly after the fixed part, e.g. at byte 18 at level 3.
int64_t indexDirOffset(int level) { return fixedPartSize(level); }
int indexDirSize(int level) { return level == 1 ? kIndexDirShort : kIndexDirLong; }
int descriptorSize(int level) { return level == 3 ? 54 : 46; }
// Level 1 ranges are two 6-byte Real48 values (12 bytes); later levels store two doubles (16
// bytes).
int rangeEntrySize(int level) { return level == 1 ? 12 : 16; }

// Only level 1 stores texts in the other code page; levels 2 and 3 pass texts through unchanged.
std::string toFile(int level, const std::string& s) { return level == 1 ? cp::ansiToOem(s) : s; }
std::string fromFile(int level, const std::string& s) { return level == 1 ? cp::oemToAnsi(s) : s; }

// Zeroes the directory, and cin when given, first so unused entries are zero. At level 1 only five
// names fit the directory; the sixth name onward goes to cin, or is not written when cin is null.
void encodeIndexDirectory(int level, const std::vector<std::string>& names, uint8_t* dir, uint8_t* cin) {
  int size = indexDirSize(level);
  std::memset(dir, 0, static_cast<size_t>(size));
  if (cin) std::memset(cin, 0, kCinSize);
  putU16(dir, static_cast<uint16_t>(std::min<size_t>(names.size(), kMaxIndexes)));
  for (size_t i = 0; i < names.size() && i < static_cast<size_t>(kMaxIndexes); ++i) {
    if (level == 1) {
      std::string n = cp::ansiToOem(names[i]);
      if (i < 5)
        putPascal(dir + 2 + i * kShortEntry, kShortEntry, n);
      else if (cin)
        putPascal(cin + (i - 5) * kShortEntry, kShortEntry, n);
    } else {
      putPascal(dir + 2 + i * kLongEntry, kLongEntry, names[i]);
    }
  }
}

std::vector<std::string> decodeIndexDirectory(int level, const uint8_t* dir, const std::string& cinPath) {
  // Only the low four bits hold the count, so at most 15 names are decoded.
  const int count = getU16(dir) & 0x0F;
  std::vector<uint8_t> cin;
  // At level 1, names past the fifth come from the companion file; if it cannot be opened or read,
  // the buffer stays all zero and those names are decoded from zero bytes.
  if (level == 1 && count > 5) {
    files::FileBlock cf;
    cin.assign(kCinSize, 0);
    if (files::open(cf, os::resolveCaseInsensitive(cinPath), files::kModeReadShared)) {
      if (files::readSome(cf, 0, kCinSize, cin.data()) < 0) cin.assign(kCinSize, 0);
      files::close(cf);
    }
  }
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    if (level != 1)
      names.push_back(getPascal(dir + 2 + i * kLongEntry, kLongEntry));
    else if (i < 5)
      names.push_back(cp::oemToAnsi(getPascal(dir + 2 + i * kShortEntry, kShortEntry)));
    else
      names.push_back(cp::oemToAnsi(getPascal(cin.data() + (i - 5) * kShortEntry, kShortEntry)));
  }
  return names;
}

// Levels 1 and 2 keep size and display in one byte each and pack flags into the high and type into
// the low nibble of byte 45, so only type and flag values below 16 survive; level 3 keeps 16-bit
// size and display and separate type and flag bytes.
void encodeDescriptor(int level, const ColumnDesc& c, uint8_t* p) {
  int size = descriptorSize(level);
  std::memset(p, 0, static_cast<size_t>(size));
  p[0] = c.formColumn;
  p[1] = c.formRowPage;
  std::string label = toFile(level, c.label);
  if (level == 3) {
    putPascal(p + 2, 41, label);
    putU16(p + 43, c.size);
    putU16(p + 45, c.display);
    p[47] = c.type;
    p[48] = c.flags;
  } else {
    bool link = c.type == ftLink || c.type == ftRelation;
    // Link and Relation labels get a 36-byte field instead of 41; the remaining label bytes stay
    // zero from the memset.
    putPascal(p + 2, link ? 36 : 41, label);
    p[43] = static_cast<uint8_t>(c.size);
    p[44] = static_cast<uint8_t>(c.display);
    p[45] = static_cast<uint8_t>(((c.flags & 0x0F) << 4) | (c.type & 0x0F));
  }
}

ColumnDesc decodeDescriptor(int level, const uint8_t* p) {
  ColumnDesc c;
  c.formColumn = p[0];
  c.formRowPage = p[1];
  if (level == 3) {
    c.label = getPascal(p + 2, 41);
    c.size = getU16(p + 43);
    c.display = getU16(p + 45);
    c.type = p[47];
    c.flags = p[48];
  } else {
    // The type is unpacked before the label because the label field's width (36 or 41 bytes)
    // depends on it.
    c.type = p[45] & 0x0F;
    c.flags = static_cast<uint8_t>(p[45] >> 4);
    bool link = c.type == ftLink || c.type == ftRelation;
    c.label = getPascal(p + 2, link ? 36 : 41);
    c.size = p[43];
    c.display = p[44];
  }
  // The column name is derived from the label after its code-page conversion.
  c.label = fromFile(level, c.label);
  c.name = columnNameFromLabel(c.label);
  return c;
}

std::vector<uint8_t> encodeHeader(const TableHeader& t) {
  std::vector<uint8_t> h;
  const int level = t.level;
  const int32_t recordCount = t.recordCount;
  size_t ncol = t.columns.size();
  // Sized for the fixed part, directory and descriptors only; the variable sections are appended
  // after them in the order decodeHeader reads them.
  h.resize(static_cast<size_t>(fixedPartSize(level) + indexDirSize(level)) + ncol * static_cast<size_t>(descriptorSize(level)));
  uint8_t* p = h.data();
  // Level 1 has no signature; its first four bytes are the record count, which is how
  // decodeFixedPart tells level 1 apart.
  if (level == 1) {
    putI32(p, recordCount);
    putU16(p + 4, static_cast<uint16_t>(t.recordSize));
    putU16(p + 6, static_cast<uint16_t>(ncol));
  } else {
    putU32(p, kSignature);
    putU16(p + 4, static_cast<uint16_t>(level));
    int off = 6;
    if (level == 3) {
      putPascal(p + 6, 4, t.driver);
      off = 10;
    }
    putI32(p + off, recordCount);
    putU16(p + off + 4, static_cast<uint16_t>(t.recordSize));
    putU16(p + off + 6, static_cast<uint16_t>(ncol));
  }
  // No cin buffer is passed, so at level 1 only the first five index names reach these bytes.
  encodeIndexDirectory(level, t.indexNames, p + indexDirOffset(level), nullptr);
  uint8_t* d = p + indexDirOffset(level) + indexDirSize(level);
  for (size_t i = 0; i < ncol; ++i) encodeDescriptor(level, t.columns[i], d + i * static_cast<size_t>(descriptorSize(level)));
  auto append = [&h](const uint8_t* b, size_t n) { h.insert(h.end(), b, b + n); };
  // Password, stored transformed.
  uint8_t pw[kPasswordSize];
  // decodeHeader passes the stored bytes through the same crypt::scramble call when reading the
  // password back.
  putPascal(pw, kPasswordSize, crypt::scramble(t.password));
  append(pw, sizeof pw);
  for (size_t i = 0; i < ncol; ++i) {
    const ColumnDesc& c = t.columns[i];
    if (c.type != ftEnum) continue;
    // Each Enum column writes exactly enumCount() entries; missing values are written as empty
    // texts so the section has the length decodeSections reads.
    for (int k = 0; k < c.enumCount(); ++k) {
      uint8_t e[kEnumEntry];
      const auto& vals = t.enumValues[i];
      putPascal(e, kEnumEntry, toFile(level, static_cast<size_t>(k) < vals.size() ? vals[static_cast<size_t>(k)] : std::string()));
      append(e, sizeof e);
    }
  }
  for (size_t i = 0; i < ncol; ++i) {
    if (!(t.columns[i].flags & ffExpression)) continue;
    uint8_t e[kExpressionSize];
    putPascal(e, kExpressionSize, toFile(level, t.expressions[i]));
    append(e, sizeof e);
  }
  for (size_t i = 0; i < ncol; ++i) {
    if (!(t.columns[i].flags & ffRange)) continue;
    uint8_t r[16];
    if (level == 1) {
      doubleToReal48(t.ranges[i].minimum, r);
      doubleToReal48(t.ranges[i].maximum, r + 6);
    } else {
      putDouble(r, t.ranges[i].minimum);
      putDouble(r + 8, t.ranges[i].maximum);
    }
    append(r, static_cast<size_t>(rangeEntrySize(level)));
  }
  // The record id block is a definition text followed by a 32-bit counter; autoIncColumn is
  // 1-based, so 0 means no such column.
  if (t.autoIncColumn > 0) {
    uint8_t s[kRecordIdText + 4];
    putPascal(s, kRecordIdText, toFile(level, t.recordIdDefinition));
    putI32(s + kRecordIdText, t.autoCounter);
    append(s, sizeof s);
  }
  return h;
}

namespace {

// Reads the next `length` header bytes at *pos.
void readAt(files::FileBlock& f, const TableHeader& h, int64_t* pos, size_t length, uint8_t* buffer) {
  // A zero length reads nothing; a failed read ends the open with errReadFile. Otherwise *pos
  // advances by length.
  if (length > 0 && !files::read(f, *pos, static_cast<uint32_t>(length), 0, buffer))
    fail(kCouldNotOpenTable, errReadFile, h.fullName());
  *pos += static_cast<int64_t>(length);
}

[[noreturn]] void implausible(const TableHeader& h) { fail(kCouldNotOpenTable, errInvalidStructure2, h.fullName()); }

// The fixed part: level, driver, record count, record size; the column count.
int decodeFixedPart(files::FileBlock& f, TableHeader* h) {
  uint8_t fixed[18] = {0};
  int64_t pos = 0;
  readAt(f, *h, &pos, 4, fixed);
  // The signature marks levels 2 and 3; anything else is taken as a level 1 header, whose first
  // four bytes were the record count.
  if (getU32(fixed) == kSignature) {
    readAt(f, *h, &pos, 2, fixed + 4);
    const int level = getU16(fixed + 4);
    if (level != 2 && level != 3) implausible(*h);
    h->level = level;
    // Reads the rest of the fixed part: 8 more bytes at level 2, 12 at level 3.
    readAt(f, *h, &pos, static_cast<size_t>(fixedPartSize(level) - 6), fixed + 6);
  } else {
    h->level = 1;
    readAt(f, *h, &pos, 4, fixed + 4);
  }
  const int off = h->level == 1 ? 0 : h->level == 2 ? 6 : 10;
  if (h->level == 3) {
    // The driver is a Pascal text in 4 bytes, so its length byte may be at most 3.
    if (fixed[6] > 3) fail(kCouldNotOpenTable, errHeaderCorrupt, h->fullName());
    h->driver = getPascal(fixed + 6, 4);
  }
  h->recordCount = getI32(fixed + off);
  h->recordSize = getU16(fixed + off + 4);
  // The top bit of the column count is masked off; the count must lie in 1..1000 and the record
  // size in 1..10000.
  const int columnCount = getU16(fixed + off + 6) & 0x7FFF;
  if (columnCount < 1 || columnCount > 1000 || h->recordSize < 1 || h->recordSize > 10000) implausible(*h);
  return columnCount;
}

// The column descriptors, each checked against the record layout.
void decodeColumns(files::FileBlock& f, int columnCount, int64_t* pos, TableHeader* h) {
  const int dsize = descriptorSize(h->level);
  // All descriptors are read in one call, which moves pos past them.
  std::vector<uint8_t> descBytes(static_cast<size_t>(columnCount) * static_cast<size_t>(dsize));
  readAt(f, *h, pos, descBytes.size(), descBytes.data());
  int offset = 0;
  for (int i = 0; i < columnCount; ++i) {
    ColumnDesc c = decodeDescriptor(h->level, descBytes.data() + static_cast<size_t>(i) * static_cast<size_t>(dsize));
    if (!isValidFieldType(c.type)) implausible(*h);
    // A Blob column wider than a block number is an old picture column
    // that stored a file name.
    if (c.type == ftBlob && c.size > 10) c.type = ftString;
    // Offsets are assigned in descriptor order, so columns lie back to back in the record.
    c.offset = offset;
    // A column with display 0 takes no record bytes; otherwise it takes size + 1, e.g. size 8
    // gives 9 bytes.
    int bytes = c.display != 0 ? c.size + 1 : 0;
    if (c.type == ftRelation && c.display == 0) bytes = 0;
    // A record id column always has its bytes in the record.
    if (c.type == ftAutoInc && bytes == 0) implausible(*h);
    // The bytes must hold the value (for String only its length byte) plus one null indicator byte
    // for a nullable column of a type that may be nullable.
    if (bytes > 0) {
      int need = c.type == ftString ? 1 : valueSize(c.type, h->level);
      if (c.nullable() && mayBeNullable(c.type)) ++need;
      if (bytes < need) implausible(*h);
    }
    offset += bytes;
    // The running offset may never pass the record size, and at the end must equal it exactly:
    // columns of 9 and 11 bytes require recordSize 20.
    if (offset > h->recordSize) implausible(*h);
    h->columns.push_back(c);
  }
  if (offset != h->recordSize) implausible(*h);
}

// The structure sections: enumeration values, expressions, ranges.
void decodeSections(files::FileBlock& f, int64_t* pos, TableHeader* h) {
  // Every column gets an entry so indices match h->columns; sections are consumed in column order,
  // enumerations first, then expressions, then ranges, as encodeHeader writes them.
  const size_t n = h->columns.size();
  h->enumValues.assign(n, {});
  h->expressions.assign(n, std::string());
  h->ranges.assign(n, Range{});
  for (size_t i = 0; i < n; ++i) {
    const ColumnDesc& c = h->columns[i];
    if (c.type != ftEnum) continue;
    const int count = c.enumCount();
    // Each Enum column has enumCount() entries of kEnumEntry bytes.
    std::vector<uint8_t> b(static_cast<size_t>(count) * kEnumEntry);
    readAt(f, *h, pos, b.size(), b.data());
    for (int k = 0; k < count; ++k)
      h->enumValues[i].push_back(fromFile(h->level, getPascal(b.data() + static_cast<size_t>(k) * kEnumEntry, kEnumEntry)));
  }
  for (size_t i = 0; i < n; ++i) {
    if (!(h->columns[i].flags & ffExpression)) continue;
    uint8_t b[kExpressionSize];
    readAt(f, *h, pos, kExpressionSize, b);
    h->expressions[i] = fromFile(h->level, getPascal(b, kExpressionSize));
  }
  for (size_t i = 0; i < n; ++i) {
    if (!(h->columns[i].flags & ffRange)) continue;
    uint8_t b[16];
    readAt(f, *h, pos, static_cast<size_t>(rangeEntrySize(h->level)), b);
    if (h->level == 1) {
      h->ranges[i].minimum = real48ToDouble(b);
      h->ranges[i].maximum = real48ToDouble(b + 6);
    } else {
      h->ranges[i].minimum = getDouble(b);
      h->ranges[i].maximum = getDouble(b + 8);
    }
  }
}

}  // namespace

void decodeHeader(files::FileBlock& f, TableHeader* h) {
  const int columnCount = decodeFixedPart(f, h);

  // pos restarts at the directory offset, which is where decodeFixedPart stopped reading.
  int64_t pos = indexDirOffset(h->level);
  std::vector<uint8_t> dirBytes(static_cast<size_t>(indexDirSize(h->level)));
  readAt(f, *h, &pos, dirBytes.size(), dirBytes.data());
  h->indexNames = decodeIndexDirectory(h->level, dirBytes.data(), h->companion(".cin"));

  decodeColumns(f, columnCount, &pos, h);
  uint8_t pw[kPasswordSize];
  readAt(f, *h, &pos, kPasswordSize, pw);
  // The password sits between the descriptors and the sections, as encodeHeader appends it.
  h->password = crypt::scramble(getPascal(pw, kPasswordSize));
  decodeSections(f, &pos, h);

  // What follows from the columns.
  for (size_t i = 0; i < h->columns.size(); ++i) {
    const ColumnDesc& c = h->columns[i];
    // A Memo column counts only when labelled; any Blob column counts.
    if (c.type == ftMemo && !c.label.empty()) h->hasMemo = true;
    if (c.type == ftBlob) h->hasBlob = true;
    // Only the first AutoInc column is taken, and autoIncColumn is its 1-based position.
    if (c.type == ftAutoInc && !h->hasAutoInc) {
      h->hasAutoInc = true;
      h->autoIncColumn = static_cast<int>(i) + 1;
    }
    // dataColumns holds 0-based indices of labelled columns that have record bytes, plus labelled
    // Relation columns.
    if (!c.label.empty() && (c.display != 0 || c.type == ftRelation)) h->dataColumns.push_back(static_cast<int>(i));
  }
  // The record id block exists only with an AutoInc column; autoCounterOffset is the file offset
  // of its 4-byte counter, the last bytes just read.
  if (h->hasAutoInc) {
    uint8_t b[kRecordIdText + 4];
    readAt(f, *h, &pos, sizeof b, b);
    h->recordIdDefinition = fromFile(h->level, getPascal(b, kRecordIdText));
    h->autoCounter = getI32(b + kRecordIdText);
    h->autoCounterOffset = pos - 4;
  }
  // headerSize is the total number of header bytes consumed.
  h->headerSize = pos;
}

}  // namespace vln
