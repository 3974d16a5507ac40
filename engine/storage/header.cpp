#include "storage/header.h"

#include <algorithm>
#include <cstring>

#include "common/codepage.h"
#include "storage/crypt.h"

namespace vln {

int64_t fixedPartSize(int level) { return level == 1 ? 8 : level == 2 ? 14 : 18; }
int64_t indexDirOffset(int level) { return fixedPartSize(level); }
int indexDirSize(int level) { return level == 1 ? kIndexDirShort : kIndexDirLong; }
int descriptorSize(int level) { return level == 3 ? 54 : 46; }
int rangeEntrySize(int level) { return level == 1 ? 12 : 16; }

std::string toFile(int level, const std::string& s) { return level == 1 ? cp::ansiToOem(s) : s; }
std::string fromFile(int level, const std::string& s) { return level == 1 ? cp::oemToAnsi(s) : s; }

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
    c.type = p[45] & 0x0F;
    c.flags = static_cast<uint8_t>(p[45] >> 4);
    bool link = c.type == ftLink || c.type == ftRelation;
    c.label = getPascal(p + 2, link ? 36 : 41);
    c.size = p[43];
    c.display = p[44];
  }
  c.label = fromFile(level, c.label);
  c.name = columnNameFromLabel(c.label);
  return c;
}

std::vector<uint8_t> encodeHeader(const BuiltTable& t, int32_t recordCount, const std::vector<std::string>& indexNames,
                                  int64_t* autoCounterOffset) {
  std::vector<uint8_t> h;
  int level = t.level;
  size_t ncol = t.columns.size();
  h.resize(static_cast<size_t>(fixedPartSize(level) + indexDirSize(level)) + ncol * static_cast<size_t>(descriptorSize(level)));
  uint8_t* p = h.data();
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
  encodeIndexDirectory(level, indexNames, p + indexDirOffset(level), nullptr);
  uint8_t* d = p + indexDirOffset(level) + indexDirSize(level);
  for (size_t i = 0; i < ncol; ++i) encodeDescriptor(level, t.columns[i], d + i * static_cast<size_t>(descriptorSize(level)));
  auto append = [&h](const uint8_t* b, size_t n) { h.insert(h.end(), b, b + n); };
  // Password, stored transformed.
  uint8_t pw[kPasswordSize];
  putPascal(pw, kPasswordSize, crypt::scramble(t.password));
  append(pw, sizeof pw);
  for (size_t i = 0; i < ncol; ++i) {
    const ColumnDesc& c = t.columns[i];
    if (c.type != ftEnum) continue;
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
  if (t.autoIncColumn > 0) {
    uint8_t s[kRecordIdText + 4];
    putPascal(s, kRecordIdText, toFile(level, t.recordIdDefinition));
    putI32(s + kRecordIdText, t.autoCounter);
    append(s, sizeof s);
    if (autoCounterOffset) *autoCounterOffset = static_cast<int64_t>(h.size()) - 4;
  }
  return h;
}

}  // namespace vln
