#include "storage/relation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "interface/codepage.h"
#include "interface/engine.h"
#include "interface/errors.h"
#include "indexes/landriver.h"
#include "indexes/links.h"
#include "indexes/maintenance.h"
#include "platform/os.h"
#include "storage/crypt.h"
#include "storage/memoblob.h"
#include "storage/netware.h"
#include "vlneng51.h"

namespace vln {

// ---- record cache ---------------------------------------------------------------

void RecordCache::reset(int recordSize) {
  recordSize_ = recordSize;
  capacity_ = recordSize > 0 ? std::min(32767 / recordSize, 2000) : 0;
  numbers_.assign(static_cast<size_t>(capacity_), 0);
  data_.assign(static_cast<size_t>(capacity_) * static_cast<size_t>(recordSize > 0 ? recordSize : 0), 0);
}

bool RecordCache::contains(int32_t recNo) const {
  return enabled && recNo > 0 && capacity_ > 0 && numbers_[place(recNo)] == recNo;
}

bool RecordCache::lookup(int32_t recNo, uint8_t* out) const {
  if (!contains(recNo)) return false;
  std::memcpy(out, &data_[place(recNo) * static_cast<size_t>(recordSize_)], static_cast<size_t>(recordSize_));
  return true;
}

void RecordCache::store(int32_t recNo, const uint8_t* record) {
  if (!enabled || capacity_ == 0 || recNo <= 0) return;
  size_t slot = place(recNo);
  numbers_[slot] = recNo;
  std::memcpy(&data_[slot * static_cast<size_t>(recordSize_)], record, static_cast<size_t>(recordSize_));
}

void RecordCache::invalidate(int32_t recNo) {
  if (recNo <= 0 || capacity_ == 0) return;
  size_t slot = place(recNo);
  if (numbers_[slot] == recNo) numbers_[slot] = 0;
}

void RecordCache::clear() {
  std::fill(numbers_.begin(), numbers_.end(), 0);
}

// ---- paths ------------------------------------------------------------------------

void splitPath(const std::string& path, std::string* dir, std::string* base, std::string* ext) {
  size_t slash = path.find_last_of('/');
  std::string d = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  std::string b = dot == std::string::npos ? name : name.substr(0, dot);
  std::string e = dot == std::string::npos ? std::string() : name.substr(dot);
  if (dir) *dir = d;
  if (base) *base = b;
  if (ext) *ext = e;
}

TVlnRelation::TVlnRelation() = default;
TVlnRelation::~TVlnRelation() = default;

std::string TVlnRelation::baseName() const {
  std::string base;
  splitPath(fileName, nullptr, &base, nullptr);
  if (level == 1 && base.size() > 8) base.resize(8);
  return base;
}

std::string TVlnRelation::companion(const std::string& extension) const {
  return directory + baseName() + extension;
}

// ---- columns ------------------------------------------------------------------------

const ColumnDesc* TVlnRelation::dataColumn(int n) const {
  int i = descriptorIndexOfDataColumn(n);
  return i < 0 ? nullptr : &columns[static_cast<size_t>(i)];
}

int TVlnRelation::descriptorIndexOfDataColumn(int n) const {
  if (n < 1 || n > dataColumnCount()) return -1;
  return dataColumns[static_cast<size_t>(n - 1)];
}

int TVlnRelation::findColumn(const std::string& name, bool prefix) const {
  if (name.empty()) return 0;
  bool numeric = std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (numeric) {
    long n = name.size() > 6 ? 0 : std::strtol(name.c_str(), nullptr, 10);
    return n >= 1 && n <= dataColumnCount() ? static_cast<int>(n) : 0;
  }
  for (int n = 1; n <= dataColumnCount(); ++n)
    if (cp::equalsNoCase(dataColumn(n)->name, name)) return n;
  if (prefix) {
    for (int n = 1; n <= dataColumnCount(); ++n) {
      const std::string& cn = dataColumn(n)->name;
      if (cn.size() >= name.size() && cp::equalsNoCase(cn.substr(0, name.size()), name)) return n;
    }
  }
  return 0;
}

namespace {

// Enumeration values are compared in their stored form with blanks as "_"
// and trailing "_" removed.
std::string enumForm(const std::string& value) {
  std::string s = value;
  std::replace(s.begin(), s.end(), ' ', '_');
  while (!s.empty() && s.back() == '_') s.pop_back();
  return s;
}

}  // namespace

std::string TVlnRelation::enumText(int descriptor, int value) const {
  if (descriptor < 0 || static_cast<size_t>(descriptor) >= enumValues.size()) return std::string();
  const auto& values = enumValues[static_cast<size_t>(descriptor)];
  if (value < 1 || static_cast<size_t>(value) > values.size()) return std::string();
  return enumForm(values[static_cast<size_t>(value - 1)]);
}

int TVlnRelation::enumPosition(int descriptor, const std::string& text) const {
  if (descriptor < 0 || static_cast<size_t>(descriptor) >= enumValues.size()) return 0;
  const auto& values = enumValues[static_cast<size_t>(descriptor)];
  for (size_t i = 0; i < values.size(); ++i)
    if (enumForm(values[i]) == text) return static_cast<int>(i + 1);
  return 0;
}

// ---- records -------------------------------------------------------------------------

bool TVlnRelation::readRecord(int32_t n, uint8_t* buffer) {
  if (n < 1 || recordSize == 0) {
    files::setIoStatus(files::kStatusReadFailed);
    return false;
  }
  if (cache.lookup(n, buffer)) return true;
  // A miss right after the previous one: the caller reads in physical
  // order, so the following records come in the same transfer.
  const bool sequential = n == sequentialNext;
  sequentialNext = n + 1;
  if (sequential) {
    int ahead = readAhead(n);
    if (ahead < 0) return false;
    if (ahead > 0 && cache.lookup(n, buffer)) return true;
  }
  if (!files::read(file, recordOffset(n), recordSize, key, buffer)) return false;
  cache.store(n, buffer);
  return true;
}

int TVlnRelation::readAhead(int32_t n) {
  if (!cache.enabled || n > recordCount) return 0;
  const int64_t want = std::min<int64_t>(cache.capacity() / 2, static_cast<int64_t>(recordCount) - n + 1);
  if (want < 2) return 0;
  const size_t bytes = static_cast<size_t>(want) * recordSize;
  if (readAheadBuffer.size() < bytes) readAheadBuffer.resize(bytes);
  int64_t got = files::readSome(file, recordOffset(n), static_cast<uint32_t>(bytes), readAheadBuffer.data());
  if (got < 0) return -1;
  const int32_t whole = static_cast<int32_t>(got / recordSize);
  if (whole < 1) return 0;  // not even record n: the single read reports it
  for (int32_t i = 0; i < whole; ++i) {
    uint8_t* rec = readAheadBuffer.data() + static_cast<size_t>(i) * recordSize;
    if (key != 0) crypt::decipher(rec, recordSize, key);
    cache.store(n + i, rec);
  }
  sequentialNext = n + whole;
  return 1;
}

bool TVlnRelation::writeRecord(int32_t n, const uint8_t* buffer) {
  if (n < 1 || recordSize == 0) {
    files::setIoStatus(files::kStatusWriteFailed);
    return false;
  }
  if (!files::write(file, recordOffset(n), recordSize, key, buffer)) {
    cache.invalidate(n);
    return false;
  }
  cache.store(n, buffer);
  return true;
}

bool TVlnRelation::writeRecordCount() {
  uint8_t b[4];
  putI32(b, recordCount);
  // While no other process may write the file, the header holds what this
  // process last read or wrote there: no need to read it back.
  const bool alone = !netState.networked && file.mode == files::kModeExclusive;
  if (alone && storedCountKnown) {
    if (storedCount == recordCount) {
      files::setIoStatus(files::kStatusOk);
      return true;
    }
    storedCountKnown = false;
    if (!files::write(file, recordCountOffset(level), 4, 0, b)) return false;
  } else if (!files::writeIfDifferent(file, recordCountOffset(level), 4, b)) {
    storedCountKnown = false;
    return false;
  }
  storedCount = recordCount;
  storedCountKnown = alone;
  return true;
}

int64_t TVlnRelation::tableFileSize() { return files::size(file); }

namespace {

constexpr int kIndexDirLong = 677;
constexpr int kIndexDirShort = 67;
constexpr int kLongEntry = 45;
constexpr int kShortEntry = 13;
constexpr int kCinSize = 130;
constexpr int kPasswordSize = 11;
constexpr int kEnumEntry = 21;
constexpr int kExpressionSize = 256;
constexpr int kRecordIdText = 50;

int64_t fixedPartSize(int level) { return level == 1 ? 8 : level == 2 ? 14 : 18; }
int64_t indexDirOffset(int level) { return fixedPartSize(level); }
int indexDirSize(int level) { return level == 1 ? kIndexDirShort : kIndexDirLong; }
int descriptorSize(int level) { return level == 3 ? 54 : 46; }
int rangeEntrySize(int level) { return level == 1 ? 12 : 16; }

std::string toFile(int level, const std::string& s) { return level == 1 ? cp::ansiToOem(s) : s; }
std::string fromFile(int level, const std::string& s) { return level == 1 ? cp::oemToAnsi(s) : s; }

// The index directory image (short or long form) and, at level 1, the
// overflow list of the ".cin" file.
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

RangeHook g_rangeHook = nullptr;

// Parses "min max" as two numbers; only numeric literals are accepted here.
bool parseRange(const std::string& text, Range* range, int* error) {
  const char* s = text.c_str();
  char* end = nullptr;
  auto skip = [](const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == ',' || *p == ';') ++p;
    return p;
  };
  s = skip(s);
  if (!*s) {
    *error = errAreaNotDefined;
    return false;
  }
  double a = std::strtod(s, &end);
  if (end == s) {
    *error = errNotNumberRange;
    return false;
  }
  s = skip(end);
  double b = std::strtod(s, &end);
  if (end == s || *skip(end) != 0 || !std::isfinite(a) || !std::isfinite(b)) {
    *error = errNotNumberRange;
    return false;
  }
  range->minimum = a;
  range->maximum = b;
  return true;
}

// Places columns on the default input form: one per row, 18 rows to a page.
void layoutForm(std::vector<ColumnDesc>& cols) {
  int row = 1, page = 0;
  for (ColumnDesc& c : cols) {
    int rows = 1;
    int labelLen = static_cast<int>(c.label.size());
    if (c.type == ftString && c.display > 0 && c.size > c.display) rows += (c.size - 1) / c.display;
    if (c.type == ftRelation) rows = std::max(1, 254 / std::max(1, 78 - labelLen));
    if (row + rows - 1 > 18 && row > 1) {
      ++page;
      row = 1;
    }
    int r = std::min(row, 18);
    c.formColumn = 1;
    c.formRowPage = static_cast<uint8_t>((r & 0x1F) | (((page >> 2) & 1) << 5) | ((page & 3) << 6));
    row += rows;
  }
}

struct BuiltTable {
  int level = 3;
  std::string driver;
  std::vector<ColumnDesc> columns;
  std::vector<std::vector<std::string>> enumValues;
  std::vector<std::string> expressions;
  std::vector<Range> ranges;
  std::string password;
  int autoIncColumn = 0;
  std::string recordIdDefinition;
  int32_t autoCounter = 1;
  int recordSize = 0;
};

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

bool writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  files::FileBlock f;
  if (!files::createNew(f, path, files::kModeExclusive)) return false;
  bool ok = bytes.empty() || files::write(f, 0, static_cast<uint32_t>(bytes.size()), 0, bytes.data());
  files::close(f);
  if (!ok) files::eraseName(path);
  return ok;
}

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

bool isRelationOpen(const std::string& full) {
  Engine& e = engine();
  for (int h = 1; h <= kMaxRelations; ++h)
    if (e.relations[static_cast<size_t>(h)] && cp::equalsNoCase(e.relations[static_cast<size_t>(h)]->fullName(), full))
      return true;
  return false;
}

[[noreturn]] void createFailure(int errorNo, const std::string& argument) {
  recordError(errorNo, argument);
  throw Failure{kCouldNotCreate};
}

}  // namespace

bool TVlnRelation::writeIndexDirectory() {
  uint8_t dir[kIndexDirLong];
  uint8_t cin[kCinSize];
  encodeIndexDirectory(level, indexNames, dir, cin);
  if (!files::write(file, indexDirOffset(level), static_cast<uint32_t>(indexDirSize(level)), 0, dir)) return false;
  if (level == 1) {
    std::string cinName = companion(".cin");
    if (indexNames.size() > 5) {
      files::FileBlock f;
      bool ok = files::create(f, cinName, files::kModeExclusive) && files::write(f, 0, kCinSize, 0, cin);
      files::close(f);
      if (!ok) return false;
    } else if (os::fileExists(cinName)) {
      files::eraseName(cinName);
    }
  }
  return true;
}

bool TVlnRelation::writeColumnLabel(int descriptor) {
  if (descriptor < 0 || static_cast<size_t>(descriptor) >= columns.size()) return false;
  const int size = descriptorSize(level);
  const int64_t at = indexDirOffset(level) + indexDirSize(level) + static_cast<int64_t>(descriptor) * size;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!files::read(file, at, static_cast<uint32_t>(size), 0, bytes.data())) return false;
  // Below level 3 the label of a link or relation column is shorter: the
  // type code in the file decides, as it does when the label is read.
  const uint8_t type = level == 3 ? bytes[47] : static_cast<uint8_t>(bytes[45] & 0x0F);
  const bool link = level != 3 && (type == ftLink || type == ftRelation);
  putPascal(bytes.data() + 2, link ? 36 : 41, toFile(level, columns[static_cast<size_t>(descriptor)].label));
  return files::write(file, at, static_cast<uint32_t>(size), 0, bytes.data());
}

bool TVlnRelation::readIndexDirectory() {
  std::vector<uint8_t> dirBytes(static_cast<size_t>(indexDirSize(level)));
  if (!files::read(file, indexDirOffset(level), static_cast<uint32_t>(dirBytes.size()), 0, dirBytes.data()))
    return false;
  int count = getU16(dirBytes.data()) & 0x0F;
  std::vector<uint8_t> cin;
  if (level == 1 && count > 5) {
    files::FileBlock cf;
    cin.assign(kCinSize, 0);
    if (files::open(cf, os::resolveCaseInsensitive(companion(".cin")), files::kModeReadShared)) {
      if (files::readSome(cf, 0, kCinSize, cin.data()) < 0) cin.assign(kCinSize, 0);
      files::close(cf);
    }
  }
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    if (level != 1)
      names.push_back(getPascal(dirBytes.data() + 2 + i * kLongEntry, kLongEntry));
    else if (i < 5)
      names.push_back(cp::oemToAnsi(getPascal(dirBytes.data() + 2 + i * kShortEntry, kShortEntry)));
    else
      names.push_back(cp::oemToAnsi(getPascal(cin.data() + (i - 5) * kShortEntry, kShortEntry)));
  }
  indexNames = names;
  return true;
}

bool TVlnRelation::writeAutoCounter() {
  if (!hasAutoInc || autoCounterOffset <= 0) return true;
  uint8_t b[4];
  putI32(b, autoCounter);
  return files::write(file, autoCounterOffset, 4, 0, b);
}

bool TVlnRelation::readAutoCounter() {
  if (!hasAutoInc || autoCounterOffset <= 0) return true;
  uint8_t b[4];
  if (!files::read(file, autoCounterOffset, 4, 0, b)) return false;
  autoCounter = getI32(b);
  return true;
}

void TVlnRelation::describeColumn(int n, TVlnFieldDesc* desc) const {
  std::memset(desc, 0, sizeof *desc);
  int i = descriptorIndexOfDataColumn(n);
  if (i < 0) return;
  const ColumnDesc& c = columns[static_cast<size_t>(i)];
  auto put = [](char* dst, size_t cap, const std::string& s) {
    size_t k = std::min(s.size(), cap - 1);
    std::memcpy(dst, s.data(), k);
    dst[k] = 0;
  };
  desc->fieldId = static_cast<int16_t>(n);
  put(desc->name, sizeof desc->name, c.name);
  desc->flags = c.flags;
  desc->type = static_cast<int16_t>(c.type == ftCharacter ? static_cast<uint8_t>(ftString) : c.type);
  switch (c.type) {
    case ftCharacter: desc->length = 1; break;
    case ftString: desc->length = static_cast<int16_t>(c.size); break;
    case ftFloat: desc->length = static_cast<int16_t>(c.decimals()); break;
    default: desc->length = 0; break;
  }
  if (c.flags & ffExpression) {
    put(desc->expression, sizeof desc->expression, expressions[static_cast<size_t>(i)]);
  } else if (c.flags & ffRange) {
    const Range& r = ranges[static_cast<size_t>(i)];
    auto fmt = [&](double v) {
      char buf[64];
      int d = c.type == ftFloat ? c.decimals() : 0;
      if (c.type == ftFloat && d == 1) {
        std::snprintf(buf, sizeof buf, "%.9f", v);
        std::string s = buf;
        while (s.size() > 1 && s.back() == '0' && s[s.size() - 2] != '.') s.pop_back();
        return s;
      }
      std::snprintf(buf, sizeof buf, "%.*f", d, v);
      return std::string(buf);
    };
    put(desc->expression, sizeof desc->expression, fmt(r.minimum) + "\r\n" + fmt(r.maximum));
  }
  std::string detail;
  if (c.type == ftEnum) {
    const auto& vals = enumValues[static_cast<size_t>(i)];
    for (size_t k = 0; k < vals.size(); ++k) {
      if (k) detail += ",";
      std::string v = vals[k];
      std::replace(v.begin(), v.end(), ' ', '_');
      detail += v;
    }
  } else if (c.type == ftAutoInc) {
    detail = recordIdDefinition;
    desc->length = 1;
    desc->lengthHigh = 0;
  } else if (c.type == ftLink) {
    size_t a = c.label.find('('), b = c.label.find(')', a == std::string::npos ? 0 : a);
    if (a != std::string::npos && b != std::string::npos) detail = c.label.substr(a + 1, b - a - 1);
  }
  put(desc->detail, sizeof desc->detail, detail);
}

// ---- record id, link and relation columns of a new table ----------------------------

namespace {

struct References {
  bool uniqueIdInfo = false;  // the record id's nullable flag asks for a unique id-info index
  std::vector<std::pair<std::string, std::string>> relations;  // column name, target table
};

void noteReferenceColumn(BuiltTable& t, References& refs, const ColumnDesc& c, const std::string& name,
                         const std::string& detail, const TVlnFieldDesc& desc, const std::string& full) {
  const std::string target = trim(detail);
  switch (c.type) {
    case ftAutoInc: {
      if (t.autoIncColumn > 0) createFailure(errMoreThanOneAutoInc, full);
      if (target.empty()) createFailure(errAutoIncUndefined, name);
      if (target.size() > 49) createFailure(errInvalidIndexSpec, target);
      t.autoIncColumn = static_cast<int>(t.columns.size()) + 1;
      t.recordIdDefinition = target;
      const int32_t start = static_cast<int32_t>((static_cast<uint32_t>(desc.lengthHigh) << 16) |
                                                 static_cast<uint16_t>(desc.length));
      // Id 0 means "no record" in a link column: the counter starts at 1 at least.
      t.autoCounter = start < 1 ? 1 : start;
      refs.uniqueIdInfo = (desc.flags & ffNullable) != 0;
      break;
    }
    case ftLink:
      if (target.empty()) createFailure(errInvalidStructure, full);
      break;
    case ftRelation:
      if (target.empty()) createFailure(errInvalidStructure, full);
      if (static_cast<int>(refs.relations.size()) >= links::kMaxRelationColumns)
        createFailure(errTooManyRelationFields, full);
      refs.relations.emplace_back(name, target);
      break;
    default:
      break;
  }
}

struct ReferenceFiles {
  std::vector<std::string> directory;  // index directory entries
  std::vector<std::pair<std::string, std::vector<uint8_t>>> indexes;  // file name, descriptor
  std::vector<std::pair<std::string, std::string>> relationTables;    // path, target
};

// The relation table belongs to the table being restructured: it is kept.
bool belongsToPrevious(int previous, const std::string& path) {
  TVlnRelation* p = previous > 0 && previous <= kMaxRelations ? engine().relations[static_cast<size_t>(previous)].get()
                                                              : nullptr;
  if (!p) return false;
  for (const ColumnDesc& c : p->columns)
    if (c.type == ftRelation && cp::equalsNoCase(p->directory + links::relationTableFileName(p->level, c.name), path))
      return true;
  return false;
}

// Compiles the automatic indexes of the new table and decides its relation
// tables; refuses names that another table's files already use.
ReferenceFiles planReferenceFiles(const BuiltTable& t, const References& refs, const CreateRequest& rq,
                                  const std::string& full) {
  ReferenceFiles f;
  if (!refs.relations.empty() && t.autoIncColumn == 0) createFailure(errInvalidStructure, full);
  std::string dir, base, ext;
  splitPath(full, &dir, &base, &ext);
  TVlnRelation r;
  r.directory = dir;
  r.fileName = base + ext;
  r.level = t.level;
  r.recordSize = static_cast<uint16_t>(t.recordSize);
  int offset = 0;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    ColumnDesc c = t.columns[i];
    c.name = columnNameFromLabel(c.label);
    c.offset = offset;
    offset += c.bytes();
    r.columns.push_back(c);
    if (c.display != 0 || c.type == ftRelation) r.dataColumns.push_back(static_cast<int>(i));
  }
  r.hasAutoInc = t.autoIncColumn > 0;
  r.autoIncColumn = t.autoIncColumn;
  r.recordIdDefinition = t.recordIdDefinition;
  std::vector<uint8_t> recordId;
  std::vector<links::AutomaticIndex> automatic;
  if (links::automaticIndexes(r, refs.uniqueIdInfo, &recordId, &automatic) != 0) throw Failure{kCouldNotCreate};
  std::vector<std::string> names;
  if (!recordId.empty()) {
    names.push_back(idx::recordIdIndexFileName(r));
    f.indexes.emplace_back(names.back(), recordId);
  }
  for (const links::AutomaticIndex& a : automatic) {
    names.push_back(a.fileName);
    f.directory.push_back(a.fileName);
    f.indexes.emplace_back(a.fileName, a.descriptor);
  }
  // "X.dat" and "X.REL" would share "X.in1": never silently.
  std::string clash = links::conflictingTable(full, names);
  if (!clash.empty()) createFailure(errTableFileExists, clash);
  for (const auto& [column, target] : refs.relations) {
    const std::string relName = links::relationTableFileName(t.level, column);
    const std::string path = dir + relName;
    for (const auto& planned : f.relationTables)
      if (cp::equalsNoCase(planned.first, path)) createFailure(errTableFileExists, path);
    const std::string existing = os::resolveCaseInsensitive(path);
    if (os::fileExists(existing)) {
      if (belongsToPrevious(rq.previousRelation, existing)) continue;
      createFailure(errTableFileExists, existing);
    }
    std::string relBase;
    splitPath(relName, nullptr, &relBase, nullptr);
    const std::vector<std::string> relIndexes = {relBase + ".in1", relBase + ".in2"};
    clash = links::conflictingTable(path, relIndexes);
    if (clash.empty() && cp::equalsNoCase(relBase, r.baseName()))
      for (const std::string& mine : names)
        for (const std::string& theirs : relIndexes)
          if (idx::sameIndexName(mine, theirs)) clash = full;
    if (!clash.empty()) createFailure(errTableFileExists, clash);
    f.relationTables.emplace_back(path, target);
  }
  return f;
}

// Writes the automatic index files (each aside, then moved into place) and
// creates the relation tables.
void writeReferenceFiles(const ReferenceFiles& f, const std::string& dir, int level, const std::string& driver,
                         const std::string& ownerBase) {
  for (const auto& [name, descriptor] : f.indexes) {
    std::vector<uint8_t> d = descriptor;
    std::string aside = os::makeTempFile(dir.empty() ? std::string(".") : dir.substr(0, dir.size() - 1), ".vln-create-");
    std::string to = dir + name;
    bool ok = !aside.empty() && links::writeEmptyIndex(aside, level, d);
    if (ok) {
      os::setReadOnly(to, false);
      ok = os::renameFile(aside, to) == 0;
    }
    if (!ok) {
      if (!aside.empty()) files::eraseName(aside);
      recordError(errCreateIndex, to);
      throw Failure{kCouldNotCreate};
    }
  }
  for (const auto& [path, target] : f.relationTables)
    if (links::createRelationTable(path, level, driver, ownerBase, target) != 0) throw Failure{kCouldNotCreate};
}

}  // namespace

// ---- create ---------------------------------------------------------------------------

void setRangeHook(RangeHook hook) { g_rangeHook = hook; }

int16_t createTable(const CreateRequest& rq) {
  try {
    std::string full = os::fullPath(rq.fileName);
    setErrorArgument(full);
    std::string driver = rq.languageDriver.substr(0, 3);
    std::string driverError;
    if (!landriver::exists(driver, &driverError)) createFailure(errLanguageDriver, driver);
    if (rq.level < 1 || rq.level > 3) createFailure(errInvalidStructure, full);
    if (rq.columnCount < 1) createFailure(errInvalidStructure, full);
    if (rq.columnCount > 1000) createFailure(59, full);
    if (!rq.columnFunc) createFailure(errInvalidStructure, full);
    if (isRelationOpen(full)) createFailure(errTableAlreadyOpen, full);

    BuiltTable t;
    t.level = rq.level;
    t.driver = rq.level == 3 ? driver : std::string();
    t.password = rq.password.substr(0, 10);
    TVlnFieldDesc desc;
    std::memset(&desc, 0, sizeof desc);
    int linkColumns = 0;
    References refs;
    for (int n = 1; n <= rq.columnCount; ++n) {
      rq.columnFunc(static_cast<int16_t>(n), &desc, rq.userData);
      ColumnDesc c;
      std::string name(desc.name, strnlen(desc.name, sizeof desc.name));
      if (name.size() > 40) name.resize(40);
      int type = desc.type;
      std::string detail(desc.detail, strnlen(desc.detail, sizeof desc.detail));
      std::string expr(desc.expression, strnlen(desc.expression, sizeof desc.expression));
      if (!isValidFieldType(type)) createFailure(errUnknownFieldType, std::to_string(type));
      if ((type == ftInteger || type == ftDateTime) && rq.level < 3) createFailure(errInvalidStructure, full);
      if (columnNameFromLabel(name + ": ").empty()) createFailure(errInvalidStructure, full);
      c.type = static_cast<uint8_t>(type);
      c.flags = desc.flags & (ffExpression | ffRange | ffAppendOnly | ffNullable);
      if ((c.flags & ffExpression) && (c.flags & ffRange)) c.flags &= static_cast<uint8_t>(~ffRange);
      c.label = name + ": ";
      if (type == ftLink) c.label = name + "(" + trim(detail) + "): ";
      if (c.label.size() > 40) c.label.resize(40);
      int labelLen = static_cast<int>(c.label.size());
      noteReferenceColumn(t, refs, c, name, detail, desc, full);
      std::vector<std::string> values;
      switch (type) {
        case ftString: {
          int len = desc.length;
          if (len > 255 && rq.level < 3) createFailure(errInvalidStructure, full);
          if (len > 10000) createFailure(errInvalidStructure, full);
          if (len == 1) {
            c.type = ftCharacter;
            c.size = 0;
            c.display = 1;
          } else {
            c.size = static_cast<uint16_t>(len < 0 ? 0 : len);
            c.display = static_cast<uint16_t>(len <= 0 ? 0 : std::min(len, 78 - labelLen));
          }
          c.flags &= static_cast<uint8_t>(~ffNullable);
          break;
        }
        case ftCharacter:
          c.size = 0;
          c.display = 1;
          c.flags &= static_cast<uint8_t>(~ffNullable);
          break;
        case ftFloat:
          c.size = static_cast<uint16_t>(baseSizeField(type, rq.level));
          c.display = static_cast<uint16_t>(0xF0 + (desc.length & 0x0F));
          break;
        case ftEnum: {
          size_t start = 0;
          while (values.size() < 15) {
            size_t comma = detail.find(',', start);
            std::string v = trim(detail.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (v.size() > 20) v.resize(20);
            if (v.empty()) v = " ";
            values.push_back(v);
            if (comma == std::string::npos) break;
            start = comma + 1;
          }
          c.size = 0;
          c.display = static_cast<uint16_t>(0xF0 + values.size());
          break;
        }
        default: {
          static const uint16_t kDisplay[18] = {1, 0, 10, 0, 10, 4, 10, 4, 0, 10, 10, 4, 0, 5, 0, 0, 10, 10};
          c.size = static_cast<uint16_t>(baseSizeField(type, rq.level));
          c.display = kDisplay[type];
          break;
        }
      }
      // A link column's nullable flag only decides whether it gets an index;
      // a record id's went to its id-info index.
      const bool linkNullable = c.type == ftLink && (c.flags & ffNullable);
      if (!mayBeNullable(c.type) || c.type == ftAutoInc) c.flags &= static_cast<uint8_t>(~ffNullable);
      if (c.flags & ffNullable) c.size = static_cast<uint16_t>(c.size + 1);
      if (linkNullable) c.flags |= ffNullable;
      if (c.display == 0 && c.type != ftRelation) createFailure(errFieldSizeZero, name);
      Range range;
      if (c.flags & ffRange) {
        int err = 0;
        if (!parseRange(expr, &range, &err) &&
            !(err == errNotNumberRange && g_rangeHook && g_rangeHook(expr, &range.minimum, &range.maximum, &err)))
          createFailure(err, name);
      }
      if (c.type == ftLink && ++linkColumns > 9) createFailure(errTooManyRelationFields, full);
      t.enumValues.push_back(values);
      t.expressions.push_back((c.flags & ffExpression) ? expr : std::string());
      t.ranges.push_back(range);
      if (c.display != 0) t.recordSize += c.size + 1;
      t.columns.push_back(c);
    }
    if (t.recordSize < 1 || t.recordSize > 10000) createFailure(errInvalidStructure, full);
    layoutForm(t.columns);
    ReferenceFiles referenceFiles = planReferenceFiles(t, refs, rq, full);

    std::vector<uint8_t> header = encodeHeader(t, 0, referenceFiles.directory, nullptr);

    // Write the new table aside and move it into place only once it is
    // complete, so a failed create never destroys an existing table.
    std::string dir, base, ext;
    splitPath(full, &dir, &base, &ext);
    if (os::isDirectory(full)) createFailure(errInvalidFileName, full);
    // Another process that writes the existing table keeps it.
    if (os::fileExists(full)) {
      files::FileBlock probe;
      if (!files::open(probe, full, files::kModeReadDenyWrite) && files::ioStatus() == os::kSharingViolation)
        createFailure(errSharingViolation, full);
      files::close(probe);
    }
    // A journal left behind by a session of the table being replaced would
    // be rolled back into the new table at its first open.
    {
      std::string journalBase = base;
      if (rq.level == 1 && journalBase.size() > 8) journalBase.resize(8);
      std::string journal = os::resolveCaseInsensitive(dir + journalBase + ".tra");
      if (os::fileExists(journal) && !files::eraseName(journal)) {
        recordError(errWriteFile, journal);
        throw Failure{kCouldNotCreate};
      }
    }
    std::string temp = os::makeTempFile(dir.empty() ? std::string(".") : dir.substr(0, dir.size() - 1), ".vln-create-");
    if (temp.empty()) {
      recordError(errPermissionCreate, full);
      throw Failure{kCouldNotCreate};
    }
    files::eraseName(temp);
    if (!writeWholeFile(temp, header)) {
      files::eraseName(temp);
      recordError(files::ioStatus() == os::kAccessDenied ? errPermissionCreate : errWriteFile, full);
      throw Failure{kCouldNotCreate};
    }
    // Memo and blob files are written aside as well and move into place
    // together with the table.
    std::vector<std::pair<std::string, std::string>> companions;
    auto dropTemps = [&] {
      files::eraseName(temp);
      for (const auto& c : companions) files::eraseName(c.first);
    };
    bool anyMemo = false, anyBlob = false;
    for (const ColumnDesc& c : t.columns) {
      anyMemo = anyMemo || c.type == ftMemo;
      anyBlob = anyBlob || c.type == ftBlob;
    }
    std::string companionBase = dir + (rq.level == 1 && base.size() > 8 ? base.substr(0, 8) : base);
    for (int kind = 0; kind < 2; ++kind) {
      if (!(kind == 0 ? anyMemo : anyBlob)) continue;
      std::string aside = os::makeTempFile(dir.empty() ? std::string(".") : dir.substr(0, dir.size() - 1), ".vln-create-");
      bool ok = !aside.empty();
      if (ok) {
        companions.emplace_back(aside, companionBase + (kind == 0 ? ".mmo" : ".blb"));
        files::eraseName(aside);
        ok = kind == 0 ? memo::writeNewMemoFile(aside, rq.key) : memo::writeNewBlobFile(aside, rq.key, memo::newBlobBlockSize());
      }
      if (!ok) {
        dropTemps();
        recordError(errWriteFile, full);
        throw Failure{kCouldNotCreate};
      }
    }
    os::setReadOnly(full, false);
    if (os::renameFile(temp, full) != 0) {
      dropTemps();
      recordError(errWriteFile, full);
      throw Failure{kCouldNotCreate};
    }
    for (const auto& [from, to] : companions) {
      os::setReadOnly(to, false);
      if (os::renameFile(from, to) != 0) {
        files::eraseName(from);
        recordError(errWriteFile, to);
        throw Failure{kCouldNotCreate};
      }
    }
    writeReferenceFiles(referenceFiles, dir, rq.level, t.driver, base);
    return kOk;
  } catch (const Failure& f) {
    return f.result;
  }
}

// ---- open -------------------------------------------------------------------------------

namespace {

struct OpenFailure {
  int16_t result;
};

[[noreturn]] void openFailure(int16_t result, int errorNo, const std::string& argument) {
  recordError(errorNo, argument);
  throw OpenFailure{result};
}

void readExact(TVlnRelation& r, int64_t offset, size_t length, uint8_t* buffer) {
  if (length == 0) return;
  if (!files::read(r.file, offset, static_cast<uint32_t>(length), 0, buffer))
    openFailure(kCouldNotOpenTable, errReadFile, r.fullName());
}

// Record 1 must look like a record of this table when deciphered with the
// given key: string lengths within their columns, enumeration positions
// within 15, link ids not negative.
bool plausibleRecord(const TVlnRelation& r, const uint8_t* rec) {
  for (const ColumnDesc& c : r.columns) {
    if (c.display == 0 || c.bytes() == 0) continue;  // takes no bytes in the record
    const uint8_t* p = rec + c.offset;
    switch (c.type) {
      case ftString:
        if (p[0] > c.size) return false;
        break;
      case ftEnum:
        if (p[0] > 15) return false;
        break;
      case ftLink:
        if (getI32(p) < 0) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

// A failed network open: the status names the cause.
[[noreturn]] void networkFailure(int status, const std::string& full) {
  switch (status) {
    case 5: openFailure(kReadOnly, errNoWriteAccess, full);
    case 6: openFailure(kCouldNotOpenTable, errLocking, full);
    case 7: openFailure(kCouldNotOpenTable, errPermissionCreate, full);
    case 8: openFailure(kCouldNotOpenTable, errPermissionRead, full);
    case 3: openFailure(kCouldNotOpenTable, errWriteFile, full);
    default: openFailure(kCouldNotOpenTable, errLogin, full);
  }
}

}  // namespace

std::unique_ptr<TVlnRelation> openTable(const OpenRequest& rq, int slot, int16_t* result) {
  auto rel = std::make_unique<TVlnRelation>();
  TVlnRelation& r = *rel;
  bool fileOpened = false;
  bool netOpened = false;
  bool indexesOpened = false;
  auto giveUp = [&] {
    if (indexesOpened) idx::closeIndexes(r);
    files::close(r.memoFile);
    files::close(r.blobFile);
    if (netOpened) {
      // Leaving the protocol must not hide the cause of the failure.
      uint16_t status = files::ioStatus();
      net::close(r);
      files::setIoStatus(status);
    }
    if (fileOpened) files::close(r.file);
  };
  try {
    // 1. Full path; refuse a table that is open already.
    std::string full = os::resolveCaseInsensitive(os::fullPath(rq.fileName));
    std::string dir, base, ext;
    splitPath(full, &dir, &base, &ext);
    r.directory = dir;
    r.fileName = base + ext;
    r.handle = slot;
    r.key = rq.key;
    r.access = rq.access;
    setErrorArgument(full);
    if (!engine().restructuring && isRelationOpen(full)) openFailure(kAlreadyOpen, errTableAlreadyOpen, full);
    // 2. Relation tables of relation columns.
    r.isRelTable = cp::equalsNoCase(ext, ".rel");

    // 3. Network handling: a shared table takes part in the lock protocol
    // (the open holds the read lock until the header has been read); a
    // table in a directory of the read-only list is only read.
    r.writable = (rq.access & (arAppend | arEdit | arDelete | arIndex)) != 0;
    if (os::isDirectory(full)) openFailure(kCouldNotOpenTable, errFileNotFound, full);
    int netStatus = net::open(r);
    if (netStatus != net::kOpenOk) networkFailure(netStatus, full);
    netOpened = true;
    if (r.netState.readOnlyDirectory) {
      r.writable = false;
      r.access = static_cast<uint16_t>(r.access & ~(arAppend | arEdit | arDelete | arIndex));
    }

    // 4. Open the table file: a shared table lets others do everything; a
    // table used alone denies others writing while it may be written.
    uint8_t mode;
    if (r.netState.networked)
      mode = r.writable ? files::kModeShared : files::kModeReadShared;
    else
      mode = r.writable ? files::kModeExclusive : files::kModeReadShared;
    if (!files::open(r.file, full, mode)) {
      uint16_t st = files::ioStatus();
      if (st == os::kAccessDenied) openFailure(kReadOnly, errNoWriteAccess, full);
      if (st == os::kSharingViolation) openFailure(kCouldNotOpenTable, errSharingViolation, full);
      openFailure(kCouldNotOpenTable, errFileNotFound, full);
    }
    fileOpened = true;
    int64_t fileSize = files::size(r.file);
    if (fileSize < 0) openFailure(kCouldNotOpenTable, errReadFile, full);

    // 5. The fixed part.
    uint8_t fixed[18] = {0};
    readExact(r, 0, 4, fixed);
    if (getU32(fixed) == kSignature) {
      readExact(r, 4, 2, fixed + 4);
      int level = getU16(fixed + 4);
      if (level != 2 && level != 3) openFailure(kCouldNotOpenTable, errInvalidStructure2, full);
      r.level = level;
      readExact(r, 6, static_cast<size_t>(fixedPartSize(level) - 6), fixed + 6);
    } else {
      r.level = 1;
      readExact(r, 4, 4, fixed + 4);
    }
    int off = r.level == 1 ? 0 : r.level == 2 ? 6 : 10;
    if (r.level == 3) {
      if (fixed[6] > 3) openFailure(kCouldNotOpenTable, errHeaderCorrupt, full);
      r.driver = getPascal(fixed + 6, 4);
    }
    if (!rq.anyDriver) {
      Engine& e = engine();
      if (e.commonDriver != "*" && !cp::equalsNoCase(e.commonDriver, r.driver))
        openFailure(kCouldNotOpenTable, errSameLanguageDriver, full);
      if (landriver::load(r.driver) < 0) openFailure(kCouldNotOpenTable, errLanguageDriver, r.driver);
      e.commonDriver = r.driver;
    }
    r.recordCount = getI32(fixed + off);
    r.storedCount = r.recordCount;
    r.storedCountKnown = true;
    r.recordSize = getU16(fixed + off + 4);
    int columnCount = getU16(fixed + off + 6) & 0x7FFF;

    // 6. Plausible structure.
    if (columnCount < 1 || columnCount > 1000 || r.recordSize < 1 || r.recordSize > 10000)
      openFailure(kCouldNotOpenTable, errInvalidStructure2, full);

    // 7. Index directory.
    std::vector<uint8_t> dirBytes(static_cast<size_t>(indexDirSize(r.level)));
    readExact(r, indexDirOffset(r.level), dirBytes.size(), dirBytes.data());
    int indexCount = getU16(dirBytes.data()) & 0x0F;
    std::vector<uint8_t> cin;
    if (r.level == 1 && indexCount > 5) {
      files::FileBlock cf;
      cin.assign(kCinSize, 0);
      std::string cinName = os::resolveCaseInsensitive(r.companion(".cin"));
      if (files::open(cf, cinName, files::kModeReadShared)) {
        int64_t got = files::readSome(cf, 0, kCinSize, cin.data());
        if (got < 0) cin.assign(kCinSize, 0);
        files::close(cf);
      }
    }
    for (int i = 0; i < indexCount; ++i) {
      std::string name;
      if (r.level == 1) {
        if (i < 5)
          name = cp::oemToAnsi(getPascal(dirBytes.data() + 2 + i * kShortEntry, kShortEntry));
        else if (!cin.empty())
          name = cp::oemToAnsi(getPascal(cin.data() + (i - 5) * kShortEntry, kShortEntry));
      } else {
        name = getPascal(dirBytes.data() + 2 + i * kLongEntry, kLongEntry);
      }
      r.indexNames.push_back(name);
    }

    // 8. Descriptors and structure sections.
    int64_t pos = indexDirOffset(r.level) + indexDirSize(r.level);
    int dsize = descriptorSize(r.level);
    std::vector<uint8_t> descBytes(static_cast<size_t>(columnCount) * static_cast<size_t>(dsize));
    readExact(r, pos, descBytes.size(), descBytes.data());
    pos += static_cast<int64_t>(descBytes.size());
    int offset = 0;
    for (int i = 0; i < columnCount; ++i) {
      ColumnDesc c = decodeDescriptor(r.level, descBytes.data() + static_cast<size_t>(i) * static_cast<size_t>(dsize));
      if (!isValidFieldType(c.type)) openFailure(kCouldNotOpenTable, errInvalidStructure2, full);
      // A Blob column wider than a block number is an old picture column
      // that stored a file name.
      if (c.type == ftBlob && c.size > 10) c.type = ftString;
      c.offset = offset;
      int bytes = c.display != 0 ? c.size + 1 : 0;
      if (c.type == ftRelation && c.display == 0) bytes = 0;
      // A record id column always has its bytes in the record.
      if (c.type == ftAutoInc && bytes == 0) openFailure(kCouldNotOpenTable, errInvalidStructure2, full);
      if (bytes > 0) {
        int need = c.type == ftString ? 1 : valueSize(c.type, r.level);
        if (c.nullable() && mayBeNullable(c.type)) ++need;
        if (bytes < need) openFailure(kCouldNotOpenTable, errInvalidStructure2, full);
      }
      offset += bytes;
      if (offset > r.recordSize) openFailure(kCouldNotOpenTable, errInvalidStructure2, full);
      r.columns.push_back(c);
    }
    if (offset != r.recordSize) openFailure(kCouldNotOpenTable, errInvalidStructure2, full);

    uint8_t pw[kPasswordSize];
    readExact(r, pos, kPasswordSize, pw);
    pos += kPasswordSize;
    std::string storedPassword = crypt::scramble(getPascal(pw, kPasswordSize));

    r.enumValues.assign(r.columns.size(), {});
    r.expressions.assign(r.columns.size(), std::string());
    r.ranges.assign(r.columns.size(), Range{});
    for (size_t i = 0; i < r.columns.size(); ++i) {
      const ColumnDesc& c = r.columns[i];
      if (c.type != ftEnum) continue;
      int n = c.enumCount();
      std::vector<uint8_t> b(static_cast<size_t>(n) * kEnumEntry);
      readExact(r, pos, b.size(), b.data());
      pos += static_cast<int64_t>(b.size());
      for (int k = 0; k < n; ++k)
        r.enumValues[i].push_back(fromFile(r.level, getPascal(b.data() + static_cast<size_t>(k) * kEnumEntry, kEnumEntry)));
    }
    for (size_t i = 0; i < r.columns.size(); ++i) {
      if (!(r.columns[i].flags & ffExpression)) continue;
      uint8_t b[kExpressionSize];
      readExact(r, pos, kExpressionSize, b);
      pos += kExpressionSize;
      r.expressions[i] = fromFile(r.level, getPascal(b, kExpressionSize));
    }
    for (size_t i = 0; i < r.columns.size(); ++i) {
      if (!(r.columns[i].flags & ffRange)) continue;
      uint8_t b[16];
      readExact(r, pos, static_cast<size_t>(rangeEntrySize(r.level)), b);
      pos += rangeEntrySize(r.level);
      if (r.level == 1) {
        r.ranges[i].minimum = real48ToDouble(b);
        r.ranges[i].maximum = real48ToDouble(b + 6);
      } else {
        r.ranges[i].minimum = getDouble(b);
        r.ranges[i].maximum = getDouble(b + 8);
      }
    }
    // 9. Flags from the columns.
    for (size_t i = 0; i < r.columns.size(); ++i) {
      const ColumnDesc& c = r.columns[i];
      if (c.type == ftMemo && !c.label.empty()) r.hasMemo = true;
      if (c.type == ftBlob) r.hasBlob = true;
      if (c.type == ftAutoInc && !r.hasAutoInc) {
        r.hasAutoInc = true;
        r.autoIncColumn = static_cast<int>(i) + 1;
      }
      if (!c.label.empty() && (c.display != 0 || c.type == ftRelation))
        r.dataColumns.push_back(static_cast<int>(i));
    }
    if (r.hasAutoInc) {
      uint8_t b[kRecordIdText + 4];
      readExact(r, pos, sizeof b, b);
      r.recordIdDefinition = fromFile(r.level, getPascal(b, kRecordIdText));
      r.autoCounter = getI32(b + kRecordIdText);
      r.autoCounterOffset = pos + kRecordIdText;
      pos += sizeof b;
    }
    r.headerSize = pos;
    r.work.recordBuffer.assign(r.recordSize, 0);
    r.cache.reset(r.recordSize);

    // 10. Record count against the file size.  The correction is written
    // back only with write access, and only once the open has passed the
    // password and key checks.
    bool countCorrected = false;
    if (r.recordCount >= 0) {
      int64_t complete = fileSize > r.headerSize ? (fileSize - r.headerSize) / r.recordSize : 0;
      if (complete < r.recordCount) {
        r.recordCount = static_cast<int32_t>(complete);
        countCorrected = true;
      }
    }

    // 11. Password.
    if (storedPassword != rq.password) openFailure(kInvalidPassword, errWrongKey, full);

    // 12. Key check on record 1.
    if (!r.isRelTable && r.recordCount > 0) {
      std::vector<uint8_t> rec(r.recordSize);
      if (!files::read(r.file, r.headerSize, r.recordSize, r.key, rec.data()))
        openFailure(kCouldNotOpenTable, errReadFile, full);
      if (!plausibleRecord(r, rec.data())) openFailure(kInvalidPassword, errWrongKey, full);
    }
    // A shared table is corrected only by a session that can write alone.
    if (countCorrected && r.writable && !rq.headerOnly && net::writeLock(r, false)) {
      r.writeRecordCount();
      net::writeUnlock(r);
    }

    // 13. Companion files.
    if (!rq.headerOnly) {
      int memoError = memo::openFiles(r, mode);
      if (memoError != 0) openFailure(kCouldNotOpenTable, memoError, full);
      if (idx::openIndexes(r) < 0) openFailure(kCouldNotOpenTable, errWriteIndex, full);
      indexesOpened = true;
    }
    // Publish the counts, leave the open's read lock and apply a journal
    // that a failed session left behind.
    if (!net::openFinished(r, !rq.headerOnly)) openFailure(kCouldNotOpenTable, errCannotOpenTable, full);
    *result = static_cast<int16_t>(slot);
    return rel;
  } catch (const OpenFailure& f) {
    giveUp();
    *result = f.result;
    return nullptr;
  } catch (...) {
    giveUp();
    throw;
  }
}

bool closeTable(TVlnRelation& r) {
  // An operation that never ended is undone while the files are still open.
  if (net::journalActive(r)) net::journalRollback(r);
  bool ok = idx::closeIndexes(r);
  memo::closeFiles(r);
  net::close(r);
  files::close(r.file);
  r.cache.clear();
  return ok;
}

// ---- delete and rename --------------------------------------------------------------

namespace {

// Names that an index directory may hold: user indexes (".ind"), the record
// id indexes (".inr", ".id"), link indexes (".in" + digit) and temporary
// indexes (".$$" + digit).  Anything else in a damaged directory is not the
// table's to delete.
bool isIndexFileName(const std::string& name) {
  std::string ext;
  splitPath(name, nullptr, nullptr, &ext);
  ext = cp::upper(ext);
  return ext == ".IND" || ext == ".INR" || ext == ".ID" || ext.rfind(".$$", 0) == 0 ||
         (ext.size() == 4 && ext.rfind(".IN", 0) == 0 && ext[3] >= '0' && ext[3] <= '9');
}

}  // namespace

int16_t deleteTable(const std::string& fileName, const std::string& password, int32_t key) {
  int slot = allocateRelationSlot();
  if (slot < 0) return kCouldNotDeleteRelation;
  OpenRequest rq;
  rq.fileName = fileName;
  rq.password = password;
  rq.key = key;
  rq.access = 0xFFFF;
  rq.headerOnly = true;
  rq.anyDriver = true;
  int16_t result = 0;
  std::unique_ptr<TVlnRelation> rel = openTable(rq, slot, &result);
  if (!rel) return result == kInvalidPassword ? kInvalidPassword : kCouldNotDeleteRelation;
  TVlnRelation& r = *rel;
  // A shared table is deleted only while nobody else uses it.
  if (!net::exclusiveLock(r)) {
    std::string name = r.fullName();
    closeTable(r);
    recordError(errTableInUse, name);
    return kCouldNotDeleteRelation;
  }
  bool ok = true;
  auto erase = [&](const std::string& path) {
    std::string real = os::resolveCaseInsensitive(path);
    if (!os::fileExists(real)) return;
    if (!files::eraseName(real)) ok = false;
  };
  // Only the table's own companion files: index names from its directory
  // are taken as plain names inside the table's directory.
  for (const std::string& idx : r.indexNames) {
    if (idx.empty() || idx.find('/') != std::string::npos || !isIndexFileName(idx)) continue;
    erase(r.directory + idx);
  }
  erase(r.companion(".cin"));
  if (r.hasAutoInc) {
    erase(r.companion(".inr"));
    erase(r.companion(".id"));
  }
  if (r.hasMemo) erase(r.companion(".mmo"));
  if (r.hasBlob) erase(r.companion(".blb"));
  // The relation tables of its relation columns go with it.
  for (const ColumnDesc& c : r.columns) {
    if (c.type != ftRelation || c.label.empty()) continue;
    std::string relPath = os::resolveCaseInsensitive(r.directory + links::relationTableFileName(r.level, c.name));
    if (os::fileExists(relPath) && deleteTable(relPath, "", 0) != kOk) ok = false;
  }
  // A journal left behind must never be applied to a later table of this name.
  erase(r.companion(".tra"));
  std::string full = r.fullName();
  net::writeUnlock(r);
  closeTable(r);
  rel.reset();
  if (!ok) {
    recordError(errWriteFile, full);
    return kCouldNotDeleteRelation;
  }
  os::setReadOnly(full, false);
  if (!files::eraseName(full)) {
    recordError(errWriteFile, full);
    return kCouldNotDeleteRelation;
  }
  return kOk;
}

std::unique_ptr<TVlnRelation> openForFileChange(OpenRequest rq, int16_t* result) {
  const int slot = allocateRelationSlot();
  if (slot < 0) {
    *result = kOutOfMemory;
    return nullptr;
  }
  rq.access = 0xFFFF;
  rq.headerOnly = true;
  std::unique_ptr<TVlnRelation> rel = openTable(rq, slot, result);
  if (!rel) return nullptr;
  // A shared table's files change only while nobody else uses it.
  if (!net::exclusiveLock(*rel)) {
    const std::string name = rel->fullName();
    closeTable(*rel);
    recordError(errTableInUse, name);
    *result = kCouldNotOpenTable;
    return nullptr;
  }
  return rel;
}

int16_t renameTable(const std::string& oldName, const std::string& newName, const std::string& password,
                    int32_t key) {
  OpenRequest rq;
  rq.fileName = oldName;
  rq.password = password;
  rq.key = key;
  int16_t result = 0;
  std::unique_ptr<TVlnRelation> rel = openForFileChange(rq, &result);
  if (!rel) return result;
  TVlnRelation& r = *rel;
  std::string newFull = os::fullPath(newName);
  std::string newBase, newExt;
  splitPath(newFull, nullptr, &newBase, &newExt);
  if (newExt.empty()) newExt = ".dat";
  const std::string dir = r.directory;
  const std::string oldFileName = r.fileName;
  const std::string newTableName = newBase + newExt;
  std::string oldTableBase;
  splitPath(oldFileName, nullptr, &oldTableBase, nullptr);

  // The files to move, the table file first.  Companions carry the table's
  // name (level 1: its first 8 characters); of the listed indexes only the
  // automatic ones (record id, id-info, link) do, user indexes keep theirs.
  // A relation table is named after its column, never after the table, so
  // it stays where it is.
  std::vector<std::pair<std::string, std::string>> names = {{oldFileName, newTableName}};
  const std::vector<std::string> oldIndexNames = r.indexNames;
  std::vector<idx::IndexKind> kinds;
  for (const std::string& name : oldIndexNames) kinds.push_back(idx::kindOf(r, name));
  const std::string oldRecordId = idx::recordIdIndexFileName(r);
  const std::string oldIdInfo = idx::idInfoIndexFileName(r);
  const std::string oldCompanion = r.baseName();
  r.fileName = newTableName;  // from here on the names of the renamed table
  const std::string newCompanion = r.baseName();
  if (r.hasAutoInc) {
    names.emplace_back(oldRecordId, idx::recordIdIndexFileName(r));
    names.emplace_back(oldIdInfo, idx::idInfoIndexFileName(r));
  }
  std::vector<std::string> newIndexNames = oldIndexNames;
  for (size_t i = 0; i < oldIndexNames.size(); ++i) {
    std::string ext;
    splitPath(oldIndexNames[i], nullptr, nullptr, &ext);
    if (kinds[i] == idx::IndexKind::kIdInfo)
      newIndexNames[i] = idx::idInfoIndexFileName(r);
    else if (kinds[i] == idx::IndexKind::kLink)
      newIndexNames[i] = idx::linkIndexFileName(r, ext[3] - '0');
    else
      continue;
    names.emplace_back(oldIndexNames[i], newIndexNames[i]);
  }
  for (const char* e : {".mmo", ".blb", ".cin", ".tra"}) names.emplace_back(oldCompanion + e, newCompanion + e);
  std::vector<std::pair<std::string, std::string>> moves;
  for (const auto& [from, to] : names) {
    std::string path = os::resolveCaseInsensitive(dir + from);
    if (!os::fileExists(path)) continue;
    bool twice = false;
    for (const auto& m : moves) twice = twice || m.first == path;
    if (!twice) moves.emplace_back(path, dir + to);
  }
  const std::vector<std::string> relationTables = links::relationTablePaths(r);
  // A rename never replaces another table or another table's files.
  for (const auto& [from, to] : moves) {
    if (os::fileExists(to) && !cp::equalsNoCase(to, from)) {
      closeTable(r);
      recordError(errTableFileExists, to);
      return kCouldNotOpenTable;
    }
  }
  closeTable(r);
  // The relation tables link back to the table by name: each must be free
  // to take the new name before anything changes.
  for (const std::string& path : relationTables)
    if (int16_t rc = links::relabelOwner(path, oldTableBase, newBase, true); rc != 0) return rc;

  // From here every step is undone when a later one fails, so that the
  // table always opens under one of its two names with all its files.
  std::vector<std::pair<std::string, std::string>> moved;
  auto moveBack = [&] {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) os::renameNoReplace(it->second, it->first);
  };
  for (const auto& [from, to] : moves) {
    os::setReadOnly(from, false);
    if (os::renameNoReplace(from, to) != os::kOk) {
      recordError(errWriteFile, from);
      moveBack();
      return kCouldNotOpenTable;
    }
    moved.emplace_back(from, to);
  }
  // The index directory names the automatic indexes by their new names.
  const bool directoryChanged = newIndexNames != oldIndexNames;
  auto writeDirectory = [&](const std::vector<std::string>& list) {
    r.indexNames = list;
    bool ok = files::open(r.file, r.fullName(), files::kModeExclusive) && r.writeIndexDirectory();
    files::close(r.file);
    return ok;
  };
  if (directoryChanged && !writeDirectory(newIndexNames)) {
    recordError(errWriteFile, r.fullName());
    writeDirectory(oldIndexNames);
    moveBack();
    return kCouldNotOpenTable;
  }
  for (size_t i = 0; i < relationTables.size(); ++i) {
    if (links::relabelOwner(relationTables[i], oldTableBase, newBase, false) == 0) continue;
    for (size_t k = i; k-- > 0;) links::relabelOwner(relationTables[k], newBase, oldTableBase, false);
    if (directoryChanged) writeDirectory(oldIndexNames);
    moveBack();
    return kCouldNotOpenTable;
  }
  return kOk;
}

}  // namespace vln
