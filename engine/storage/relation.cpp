/*
 * Implements a table relation's record input and output and the schema lookups built on it.
 * Records pass through a record cache in which each record number has one slot. A cache miss that
 * directly follows the previous miss starts a read-ahead that fills up to half the cache, and
 * writes keep the cache in step with the file. Header fields (record count, index directory,
 * column labels, auto-number counter) are read and written at offsets derived from the table
 * level. On the schema side, 1-based data column numbers are mapped to descriptors, columns are
 * found by number or name, and the public column description is filled in.
 */
#include "storage/relation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/codepage.h"
#include "platform/os.h"
#include "storage/crypt.h"
#include "storage/header.h"
#include "storage/memoblob.h"
#include "storage/netware.h"
#include "vlneng51.h"

namespace vln {

// ---- record cache ---------------------------------------------------------------

void RecordCache::reset(int recordSize) {
  recordSize_ = recordSize;
  // As many records as fit in 32767 bytes, at most 2000: a 100-byte record gives 327 slots, a
  // 10-byte one 2000. A size of 0, or one above 32767, gives 0 slots, and every cache call then
  // misses or does nothing.
  capacity_ = recordSize > 0 ? std::min(32767 / recordSize, 2000) : 0;
  // A 0 marks an empty slot, which works because record numbers start at 1.
  numbers_.assign(static_cast<size_t>(capacity_), 0);
  data_.assign(static_cast<size_t>(capacity_) * static_cast<size_t>(recordSize > 0 ? recordSize : 0), 0);
}

bool RecordCache::contains(int32_t recNo) const {
  // A hit needs the slot to hold exactly recNo; another record sharing that slot counts as a miss.
  return enabled && recNo > 0 && capacity_ > 0 && numbers_[place(recNo)] == recNo;
}

bool RecordCache::lookup(int32_t recNo, uint8_t* out) const {
  if (!contains(recNo)) return false;
  std::memcpy(out, &data_[place(recNo) * static_cast<size_t>(recordSize_)], static_cast<size_t>(recordSize_));
  return true;
}

void RecordCache::store(int32_t recNo, const uint8_t* record) {
  // Storing replaces whatever record occupied the slot.
  if (!enabled || capacity_ == 0 || recNo <= 0) return;
  size_t slot = place(recNo);
  numbers_[slot] = recNo;
  std::memcpy(&data_[slot * static_cast<size_t>(recordSize_)], record, static_cast<size_t>(recordSize_));
}

void RecordCache::invalidate(int32_t recNo) {
  if (recNo <= 0 || capacity_ == 0) return;
  size_t slot = place(recNo);
  // The slot is emptied only while it still holds recNo; a different occupant stays valid.
  if (numbers_[slot] == recNo) numbers_[slot] = 0;
}

void RecordCache::clear() {
  // Only the numbers are cleared; the old bytes stay but can no longer be found.
  std::fill(numbers_.begin(), numbers_.end(), 0);
}

// ---- paths ------------------------------------------------------------------------

void splitPath(const std::string& path, std::string* dir, std::string* base, std::string* ext) {
  // Only '/' separates directories. dir keeps its trailing slash and ext keeps its dot:
  // "a/b/t.dat" gives "a/b/", "t", ".dat", and "a.b/c" gives "a.b/", "c", "".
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
TVlnRelation::~TVlnRelation() {
  // Nothing process-wide may point at a relation that is gone.
  net::forget(*this);
  memo::forget(*this);
}

std::string TableSchema::baseName() const {
  std::string base;
  splitPath(fileName, nullptr, &base, nullptr);
  // Level-1 tables use at most 8 characters, so "CUSTOMERS.dat" yields "CUSTOME" and its
  // companions are named after that.
  if (level == 1 && base.size() > 8) base.resize(8);
  return base;
}

std::string TableSchema::companion(const std::string& extension) const {
  return directory + baseName() + extension;
}

// ---- columns ------------------------------------------------------------------------

const ColumnDesc* TableSchema::dataColumn(int n) const {
  int i = descriptorIndexOfDataColumn(n);
  return i < 0 ? nullptr : &columns[static_cast<size_t>(i)];
}

int TableSchema::descriptorIndexOfDataColumn(int n) const {
  if (n < 1 || n > dataColumnCount()) return -1;
  return dataColumns[static_cast<size_t>(n - 1)];
}

int TableSchema::findColumn(const std::string& name, bool prefix) const {
  if (name.empty()) return 0;
  bool numeric = std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (numeric) {
    // An all-digit name is a column number; more than six digits yields 0 instead of a conversion,
    // and "007" means column 7.
    long n = name.size() > 6 ? 0 : std::strtol(name.c_str(), nullptr, 10);
    return n >= 1 && n <= dataColumnCount() ? static_cast<int>(n) : 0;
  }
  // Exact (case-insensitive) matches are tried on every column before any prefix match, so an
  // exact name wins over an earlier column it is a prefix of.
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
  // "red  car " becomes "red__car_" and then "red__car".
  std::string s = value;
  std::replace(s.begin(), s.end(), ' ', '_');
  while (!s.empty() && s.back() == '_') s.pop_back();
  return s;
}

}  // namespace

std::string TableSchema::enumText(int descriptor, int value) const {
  if (descriptor < 0 || static_cast<size_t>(descriptor) >= enumValues.size()) return std::string();
  const auto& values = enumValues[static_cast<size_t>(descriptor)];
  // value is 1-based; an index outside the list gives an empty string.
  if (value < 1 || static_cast<size_t>(value) > values.size()) return std::string();
  return enumForm(values[static_cast<size_t>(value - 1)]);
}

int TableSchema::enumPosition(int descriptor, const std::string& text) const {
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
  // sequentialNext is updated only on misses, so cache hits between two misses do not break a
  // sequence.
  if (cache.lookup(n, buffer)) return true;
  // A miss right after the previous one: the caller reads in physical
  // order, so the following records come in the same transfer.
  const bool sequential = n == sequentialNext;
  // Set before the read-ahead so that a plain single read still makes a miss on n+1 count as
  // sequential.
  sequentialNext = n + 1;
  if (sequential) {
    int ahead = readAhead(n);
    if (ahead < 0) return false;
    // After a read-ahead the record is normally in the cache; when it is not, the single read
    // below fetches it.
    if (ahead > 0 && cache.lookup(n, buffer)) return true;
  }
  // files::read takes the key itself, while the read-ahead path gets raw bytes from readSome and
  // deciphers them here.
  if (!files::read(file, recordOffset(n), recordSize, key, buffer)) return false;
  cache.store(n, buffer);
  return true;
}

int TVlnRelation::readAhead(int32_t n) {
  if (!cache.enabled || n > recordCount) return 0;
  // Half the cache, but no more than the records left up to recordCount: with 327 slots, 1000
  // records and n = 990, that is min(163, 11) = 11.
  const int64_t want = std::min<int64_t>(cache.capacity() / 2, static_cast<int64_t>(recordCount) - n + 1);
  // A batch of fewer than two records gains nothing; returning 0 leaves the work to the single
  // read.
  if (want < 2) return 0;
  const size_t bytes = static_cast<size_t>(want) * recordSize;
  if (readAheadBuffer.size() < bytes) readAheadBuffer.resize(bytes);
  int64_t got = files::readSome(file, recordOffset(n), static_cast<uint32_t>(bytes), readAheadBuffer.data());
  if (got < 0) return -1;
  // readSome can return less than asked, for example at the end of the file; only whole records
  // are cached.
  const int32_t whole = static_cast<int32_t>(got / recordSize);
  if (whole < 1) return 0;  // not even record n: the single read reports it
  for (int32_t i = 0; i < whole; ++i) {
    uint8_t* rec = readAheadBuffer.data() + static_cast<size_t>(i) * recordSize;
    if (key != 0) crypt::decipher(rec, recordSize, key);
    cache.store(n + i, rec);
  }
  // With n = 990 and 11 records cached, a miss on 1001 continues the sequence.
  sequentialNext = n + whole;
  return 1;
}

bool TVlnRelation::writeRecord(int32_t n, const uint8_t* buffer) {
  if (n < 1 || recordSize == 0) {
    files::setIoStatus(files::kStatusWriteFailed);
    return false;
  }
  if (!files::write(file, recordOffset(n), recordSize, key, buffer)) {
    // After a failed write the cached copy may no longer match the file, so it is dropped.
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
      // The status is set to Ok so that callers checking it after a skipped write see success.
      files::setIoStatus(files::kStatusOk);
      return true;
    }
    // Cleared before the write so that a failed write leaves the stored value unknown.
    storedCountKnown = false;
    if (!files::write(file, recordCountOffset(level), 4, 0, b)) return false;
  } else if (!files::writeIfDifferent(file, recordCountOffset(level), 4, b)) {
    storedCountKnown = false;
    return false;
  }
  storedCount = recordCount;
  // Remembered only while alone; a shared file may be changed by others at any time.
  storedCountKnown = alone;
  return true;
}

int64_t TVlnRelation::tableFileSize() { return files::size(file); }

bool TVlnRelation::writeIndexDirectory() {
  uint8_t dir[kIndexDirLong];
  uint8_t cin[kCinSize];
  encodeIndexDirectory(level, indexNames, dir, cin);
  if (!files::write(file, indexDirOffset(level), static_cast<uint32_t>(indexDirSize(level)), 0, dir)) return false;
  if (level == 1) {
    std::string cinName = companion(".cin");
    // Level-1 tables with more than five index names write the .cin companion; with fewer, a
    // leftover .cin file is erased.
    if (indexNames.size() > 5) {
      files::FileBlock f;
      // The file is closed whether or not the create and write succeeded.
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
  // Descriptors follow the index directory, each one descriptorSize bytes long: descriptor 2
  // starts at two sizes past the directory's end.
  const int64_t at = indexDirOffset(level) + indexDirSize(level) + static_cast<int64_t>(descriptor) * size;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  // The whole descriptor is read so that writing it back keeps every byte except the label.
  if (!files::read(file, at, static_cast<uint32_t>(size), 0, bytes.data())) return false;
  // Below level 3 the label of a link or relation column is shorter: the
  // type code in the file decides, as it does when the label is read.
  const uint8_t type = level == 3 ? bytes[47] : static_cast<uint8_t>(bytes[45] & 0x0F);
  const bool link = level != 3 && (type == ftLink || type == ftRelation);
  // The label is converted for the level and stored as a Pascal string at byte 2, holding 36 or 41
  // characters.
  putPascal(bytes.data() + 2, link ? 36 : 41, toFile(level, columns[static_cast<size_t>(descriptor)].label));
  return files::write(file, at, static_cast<uint32_t>(size), 0, bytes.data());
}

bool TVlnRelation::readIndexDirectory() {
  std::vector<uint8_t> dirBytes(static_cast<size_t>(indexDirSize(level)));
  if (!files::read(file, indexDirOffset(level), static_cast<uint32_t>(dirBytes.size()), 0, dirBytes.data()))
    return false;
  indexNames = decodeIndexDirectory(level, dirBytes.data(), companion(".cin"));
  return true;
}

bool TVlnRelation::writeAutoCounter() {
  // A table without an auto-number column, or without a known offset, has nothing to write, which
  // counts as success.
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

void TableSchema::describeColumn(int n, TVlnFieldDesc* desc) const {
  // Zeroed first, so an invalid n yields an all-zero description.
  std::memset(desc, 0, sizeof *desc);
  int i = descriptorIndexOfDataColumn(n);
  if (i < 0) return;
  const ColumnDesc& c = columns[static_cast<size_t>(i)];
  auto put = [](char* dst, size_t cap, const std::string& s) {
    // Truncates to cap-1 characters and always terminates the string; cap must be at least 1.
    size_t k = std::min(s.size(), cap - 1);
    std::memcpy(dst, s.data(), k);
    dst[k] = 0;
  };
  desc->fieldId = static_cast<int16_t>(n);
  put(desc->name, sizeof desc->name, c.name);
  desc->flags = c.flags;
  // Character columns are reported as string columns of length 1.
  desc->type = static_cast<int16_t>(c.type == ftCharacter ? static_cast<uint8_t>(ftString) : c.type);
  switch (c.type) {
    case ftCharacter: desc->length = 1; break;
    case ftString: desc->length = static_cast<int16_t>(c.size); break;
    case ftFloat: desc->length = static_cast<int16_t>(c.decimals()); break;
    default: desc->length = 0; break;
  }
  // Expression and range share the expression field, and an expression takes precedence.
  if (c.flags & ffExpression) {
    put(desc->expression, sizeof desc->expression, expressions[static_cast<size_t>(i)]);
  } else if (c.flags & ffRange) {
    const Range& r = ranges[static_cast<size_t>(i)];
    auto fmt = [&](double v) {
      char buf[64];
      int d = c.type == ftFloat ? c.decimals() : 0;
      // With one decimal, values print with nine decimals and then lose trailing zeros down to one
      // digit: 2.5 gives "2.5", 3.0 gives "3.0". Other cases print exactly d decimals, so
      // non-float values are rounded to whole numbers.
      if (c.type == ftFloat && d == 1) {
        std::snprintf(buf, sizeof buf, "%.9f", v);
        std::string s = buf;
        while (s.size() > 1 && s.back() == '0' && s[s.size() - 2] != '.') s.pop_back();
        return s;
      }
      std::snprintf(buf, sizeof buf, "%.*f", d, v);
      return std::string(buf);
    };
    // Minimum and maximum are separated by CR LF.
    put(desc->expression, sizeof desc->expression, fmt(r.minimum) + "\r\n" + fmt(r.maximum));
  }
  std::string detail;
  if (c.type == ftEnum) {
    const auto& vals = enumValues[static_cast<size_t>(i)];
    for (size_t k = 0; k < vals.size(); ++k) {
      if (k) detail += ",";
      std::string v = vals[k];
      // Unlike enumForm, trailing underscores are kept here.
      std::replace(v.begin(), v.end(), ' ', '_');
      detail += v;
    }
  } else if (c.type == ftAutoInc) {
    detail = recordIdDefinition;
    // Auto-number columns report length 1 with the record-id definition as their detail.
    desc->length = 1;
    desc->lengthHigh = 0;
  } else if (c.type == ftLink) {
    // The text between the first '(' and the next ')' of the label: "Orders(CustNo)" gives
    // "CustNo".
    size_t a = c.label.find('('), b = c.label.find(')', a == std::string::npos ? 0 : a);
    if (a != std::string::npos && b != std::string::npos) detail = c.label.substr(a + 1, b - a - 1);
  }
  put(desc->detail, sizeof desc->detail, detail);
}

}  // namespace vln
