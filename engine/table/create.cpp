/*
 * Creates a new table from a CreateRequest. It validates the request, pulls each column
 * description through the caller's columnFunc, and derives the column descriptors, record size,
 * enumeration values, expressions and ranges into a TableHeader. It then lays out the default form
 * and plans the reference files. The encoded header, and empty memo or blob files when columns
 * need them, are written to temporary files in the target directory and only then renamed to their
 * final names. The reference files are written last, and every failure is reported through fail
 * with kCouldNotCreate.
 */
#include "table/tablefile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/codepage.h"
#include "common/errors.h"
#include "indexes/landriver.h"
#include "indexes/links.h"
#include "platform/os.h"
#include "storage/header.h"
#include "storage/memoblob.h"
#include "table/engine.h"
#include "table/reltables.h"
#include "vlneng51.h"

namespace vln {

namespace {

// An optional fallback for range texts that are not plain numbers, set through setRangeHook.
RangeHook g_rangeHook = nullptr;

// Parses "min max" as two numbers; only numeric literals are accepted here.
bool parseRange(const std::string& text, Range* range, int* error) {
  const char* s = text.c_str();
  char* end = nullptr;
  // Blanks, tabs, line ends, commas and semicolons may stand around and between the two numbers.
  auto skip = [](const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == ',' || *p == ';') ++p;
    return p;
  };
  s = skip(s);
  // A text with nothing but separators means that no range was given, which is a different error
  // from malformed text.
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
  // A missing second number, text after it, or an infinite or NaN value rejects the range; e.g.
  // "1, 10" gives 1..10, while "1 10 x" fails.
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
    // A string wider than its display width wraps over several rows; e.g. size 100 with display 30
    // takes 1 + 99/30 = 4 rows.
    if (c.type == ftString && c.display > 0 && c.size > c.display) rows += (c.size - 1) / c.display;
    // A relation column takes the rows needed for 254 characters at the width left beside its
    // label, and at least one; e.g. a 20-character label gives 254 / 58 = 4 rows.
    if (c.type == ftRelation) rows = std::max(1, 254 / std::max(1, 78 - labelLen));
    // A column that would run past row 18 starts a new page, unless it already stands at the top
    // of one; in that case its row is cut to 18 below.
    if (row + rows - 1 > 18 && row > 1) {
      ++page;
      row = 1;
    }
    int r = std::min(row, 18);
    c.formColumn = 1;
    // The low five bits hold the row, bit 5 holds bit 2 of the page, and bits 6-7 hold the page's
    // low two bits; e.g. row 3 on page 5 gives 3 | 0x20 | 0x40 = 0x63.
    c.formRowPage = static_cast<uint8_t>((r & 0x1F) | (((page >> 2) & 1) << 5) | ((page & 3) << 6));
    row += rows;
  }
}

// Creates path through createNew and writes all bytes at offset 0, which an empty vector skips.
// The file is erased again when the write failed.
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

void noteReferenceColumn(TableHeader& t, links::References& refs, const ColumnDesc& c, const std::string& name,
                         const std::string& detail, const TVlnFieldDesc& desc, const std::string& full) {
  const std::string target = trim(detail);
  switch (c.type) {
    case ftAutoInc: {
      if (t.autoIncColumn > 0) fail(kCouldNotCreate, errMoreThanOneAutoInc, full);
      if (target.empty()) fail(kCouldNotCreate, errAutoIncUndefined, name);
      if (target.size() > 49) fail(kCouldNotCreate, errInvalidIndexSpec, target);
      // The number is 1-based: the column being built is not yet in t.columns, so its number is
      // the current size plus one.
      t.autoIncColumn = static_cast<int>(t.columns.size()) + 1;
      t.recordIdDefinition = target;
      // The start value is split across two fields, length holding the low 16 bits and lengthHigh
      // the high 16; e.g. lengthHigh 1 with length 5 gives 65541.
      const int32_t start = static_cast<int32_t>((static_cast<uint32_t>(desc.lengthHigh) << 16) |
                                                 static_cast<uint16_t>(desc.length));
      // Id 0 means "no record" in a link column: the counter starts at 1 at least.
      t.autoCounter = start < 1 ? 1 : start;
      // The record id column's nullable flag decides whether its id-info index is unique; the
      // column itself loses the flag further down.
      refs.uniqueIdInfo = (desc.flags & ffNullable) != 0;
      break;
    }
    case ftLink:
      if (target.empty()) fail(kCouldNotCreate, errInvalidStructure, full);
      break;
    case ftRelation:
      if (target.empty()) fail(kCouldNotCreate, errInvalidStructure, full);
      // Each relation column records its name and target table for the reference files, up to
      // links::kMaxRelationColumns.
      if (static_cast<int>(refs.relations.size()) >= links::kMaxRelationColumns)
        fail(kCouldNotCreate, errTooManyRelationFields, full);
      refs.relations.emplace_back(name, target);
      break;
    default:
      break;
  }
}

}  // namespace

// ---- create ---------------------------------------------------------------------------

void setRangeHook(RangeHook hook) { g_rangeHook = hook; }

void createTable(const CreateRequest& rq) {
  // The full path is the error argument for every failure below that names no other one.
  std::string full = os::fullPath(rq.fileName);
  setErrorArgument(full);
  std::string driver = rq.languageDriver.substr(0, 3);
  std::string driverError;
  if (!landriver::exists(driver, &driverError)) fail(kCouldNotCreate, errLanguageDriver, driver);
  if (rq.level < 1 || rq.level > 3) fail(kCouldNotCreate, errInvalidStructure, full);
  if (rq.columnCount < 1) fail(kCouldNotCreate, errInvalidStructure, full);
  if (rq.columnCount > 1000) fail(kCouldNotCreate, 59, full);
  if (!rq.columnFunc) fail(kCouldNotCreate, errInvalidStructure, full);
  // A table that is open in this engine cannot be replaced.
  if (isRelationOpen(full)) fail(kCouldNotCreate, errTableAlreadyOpen, full);

  TableHeader t;
  t.level = rq.level;
  t.driver = rq.level == 3 ? driver : std::string();
  t.password = rq.password.substr(0, 10);
  TVlnFieldDesc desc;
  // desc is cleared once before the loop, and every columnFunc call writes into that same record.
  std::memset(&desc, 0, sizeof desc);
  int linkColumns = 0;
  int recordSize = 0;  // wider than the header's field until it is checked
  links::References refs;
  for (int n = 1; n <= rq.columnCount; ++n) {
    rq.columnFunc(static_cast<int16_t>(n), &desc, rq.userData);
    ColumnDesc c;
    // Name, detail and expression are fixed-size fields that need not end in a NUL, so their
    // lengths come from strnlen.
    std::string name(desc.name, strnlen(desc.name, sizeof desc.name));
    if (name.size() > 40) name.resize(40);
    int type = desc.type;
    std::string detail(desc.detail, strnlen(desc.detail, sizeof desc.detail));
    std::string expr(desc.expression, strnlen(desc.expression, sizeof desc.expression));
    if (!isValidFieldType(type)) fail(kCouldNotCreate, errUnknownFieldType, std::to_string(type));
    if ((type == ftInteger || type == ftDateTime) && rq.level < 3) fail(kCouldNotCreate, errInvalidStructure, full);
    // The name must give back a column name when it is read as a label of the same form this
    // column's label takes.
    if (columnNameFromLabel(name + ": ").empty()) fail(kCouldNotCreate, errInvalidStructure, full);
    c.type = static_cast<uint8_t>(type);
    // Only the expression, range, append-only and nullable flags are taken from the request, and
    // an expression column never keeps a range as well.
    c.flags = desc.flags & (ffExpression | ffRange | ffAppendOnly | ffNullable);
    if ((c.flags & ffExpression) && (c.flags & ffRange)) c.flags &= static_cast<uint8_t>(~ffRange);
    c.label = name + ": ";
    // A link column's label carries its target in parentheses, and every label is cut to 40
    // characters.
    if (type == ftLink) c.label = name + "(" + trim(detail) + "): ";
    if (c.label.size() > 40) c.label.resize(40);
    int labelLen = static_cast<int>(c.label.size());
    noteReferenceColumn(t, refs, c, name, detail, desc, full);
    std::vector<std::string> values;
    switch (type) {
      case ftString: {
        int len = desc.length;
        if (len > 255 && rq.level < 3) fail(kCouldNotCreate, errInvalidStructure, full);
        if (len > 10000) fail(kCouldNotCreate, errInvalidStructure, full);
        // A string of length 1 is stored as a single-character column.
        if (len == 1) {
          c.type = ftCharacter;
          c.size = 0;
          c.display = 1;
        } else {
          c.size = static_cast<uint16_t>(len < 0 ? 0 : len);
          // The display width is the length, at most what fits on a 78-character row after the
          // label; e.g. a 12-character label with length 100 gives 66.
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
        // Up to 15 comma-separated values are taken and the rest are ignored. Each is trimmed and
        // cut to 20 characters, and an empty one becomes a single blank; e.g. "a,,b" gives "a", "
        // ", "b".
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
        // The value count is added to 0xF0, so an enumeration never has display 0.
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
    // Types that cannot be nullable, and record ids, lose the flag; a column that keeps it takes
    // one extra byte.
    if (!mayBeNullable(c.type) || c.type == ftAutoInc) c.flags &= static_cast<uint8_t>(~ffNullable);
    if (c.flags & ffNullable) c.size = static_cast<uint16_t>(c.size + 1);
    // A link column keeps its requested flag whatever the checks above decided.
    if (linkNullable) c.flags |= ffNullable;
    // Only relation columns may have display 0.
    if (c.display == 0 && c.type != ftRelation) fail(kCouldNotCreate, errFieldSizeZero, name);
    Range range;
    if (c.flags & ffRange) {
      int err = 0;
      // Non-numeric range text goes to the range hook when one is set. Any other parse error, or a
      // hook that refuses the text, fails the create with that error.
      if (!parseRange(expr, &range, &err) &&
          !(err == errNotNumberRange && g_rangeHook && g_rangeHook(expr, &range.minimum, &range.maximum, &err)))
        fail(kCouldNotCreate, err, name);
    }
    // A table may have at most nine link columns.
    if (c.type == ftLink && ++linkColumns > 9) fail(kCouldNotCreate, errTooManyRelationFields, full);
    // The three per-descriptor lists gain one entry for every column, empty or not, so they stay
    // in step with columns.
    t.enumValues.push_back(values);
    t.expressions.push_back((c.flags & ffExpression) ? expr : std::string());
    t.ranges.push_back(range);
    // Each column with a display width takes its size plus one byte of the record, and columns
    // with display 0 take none; e.g. sizes 20 and 4 give 21 + 5 = 26.
    if (c.display != 0) recordSize += c.size + 1;
    t.columns.push_back(c);
  }
  // The size is summed in an int, so a total too large for the 16-bit header field is caught here.
  if (recordSize < 1 || recordSize > 10000) fail(kCouldNotCreate, errInvalidStructure, full);
  t.recordSize = static_cast<uint16_t>(recordSize);
  layoutForm(t.columns);
  // The planned reference files give the index directory stored in the header; the files
  // themselves are written only once the table is in place.
  links::ReferenceFiles referenceFiles = links::planReferenceFiles(t, refs, rq, full);

  t.indexNames = referenceFiles.directory;
  std::vector<uint8_t> header = encodeHeader(t);

  // Write the new table aside and move it into place only once it is
  // complete, so a failed create never destroys an existing table.
  std::string dir, base, ext;
  splitPath(full, &dir, &base, &ext);
  if (os::isDirectory(full)) fail(kCouldNotCreate, errInvalidFileName, full);
  // Another process that writes the existing table keeps it.
  if (os::fileExists(full)) {
    // A read-deny-write open that fails with a sharing violation means another process holds the
    // table open for writing.
    files::FileBlock probe;
    if (!files::open(probe, full, files::kModeReadDenyWrite) && files::ioStatus() == os::kSharingViolation)
      fail(kCouldNotCreate, errSharingViolation, full);
    files::close(probe);
  }
  // A journal left behind by a session of the table being replaced would
  // be rolled back into the new table at its first open.
  {
    std::string journalBase = base;
    // Level-1 tables use base names of at most eight characters for their journal, memo and blob
    // files.
    if (rq.level == 1 && journalBase.size() > 8) journalBase.resize(8);
    std::string journal = os::resolveCaseInsensitive(dir + journalBase + ".tra");
    if (os::fileExists(journal) && !files::eraseName(journal)) {
      fail(kCouldNotCreate, errWriteFile, journal);
    }
  }
  // The temporary file lies in the table's own directory, so the rename that follows stays within
  // one directory.
  std::string temp = os::makeTempFile(dir.empty() ? std::string(".") : dir.substr(0, dir.size() - 1), ".vln-create-");
  if (temp.empty()) {
    fail(kCouldNotCreate, errPermissionCreate, full);
  }
  // Only the unique name is kept, and the file is removed so that writeWholeFile can create it
  // anew.
  files::eraseName(temp);
  if (!writeWholeFile(temp, header)) {
    files::eraseName(temp);
    fail(kCouldNotCreate, files::ioStatus() == os::kAccessDenied ? errPermissionCreate : errWriteFile, full);
  }
  // Memo and blob files are written aside as well and move into place
  // together with the table.
  std::vector<std::pair<std::string, std::string>> companions;
  // Removes the temporary table file and every temporary companion when a step fails.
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
  // Kind 0 is the memo file and kind 1 the blob file, and each is made only when some column needs
  // it.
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
      fail(kCouldNotCreate, errWriteFile, full);
    }
  }
  // A read-only attribute on an existing table is cleared so the rename can replace it.
  os::setReadOnly(full, false);
  if (os::renameFile(temp, full) != 0) {
    dropTemps();
    fail(kCouldNotCreate, errWriteFile, full);
  }
  // Companions are moved after the table, and a failed move erases only that companion's temporary
  // file.
  for (const auto& [from, to] : companions) {
    os::setReadOnly(to, false);
    if (os::renameFile(from, to) != 0) {
      files::eraseName(from);
      fail(kCouldNotCreate, errWriteFile, to);
    }
  }
  links::writeReferenceFiles(referenceFiles, dir, rq.level, t.driver, base);
}

}  // namespace vln
