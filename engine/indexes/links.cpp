/*
 * Builds, finds and follows references between tables by record id. For a table being created it
 * compiles the descriptors of its automatic indexes and writes them as empty B-tree files, and it
 * reads table headers to spot a sibling ".dat"/".rel" table whose index directory would clash. For
 * open tables, index slot 0 maps a record id to a record number and slot 1 (id-info) turns records
 * into description text or key text back into column values. resolveLinkValue follows link columns
 * into other open tables, counting its nesting in a namespace-level depth shared by all tables.
 */
#include "indexes/links.h"

#include <algorithm>
#include <cstring>

#include "indexes/btree.h"
#include "indexes/hooks.h"
#include "indexes/indexdef.h"
#include "indexes/maintenance.h"
#include "indexes/recordids.h"
#include "common/codepage.h"
#include "common/errors.h"
#include "common/settings.h"
#include "platform/os.h"
#include "storage/fieldvalue.h"
#include "storage/netware.h"
#include "storage/relation.h"
#include "vlneng51.h"

namespace vln::links {

// ---- names --------------------------------------------------------------------------

std::string relationTableFileName(int level, const std::string& columnName) {
  // Only the leading run of name characters is kept; at level 1, for example, "CustomerOrders" is
  // cut to "Customer" and gives "CUSTOMER.REL".
  std::string name;
  for (char ch : columnName) {
    if (!isNameChar(static_cast<unsigned char>(ch))) break;
    name += ch;
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  if (level == 1 && name.size() > 8) name.resize(8);
  return cp::upper(name) + ".REL";
}

std::string linkTarget(const ColumnDesc& c) {
  // The target is the text between the first "(" and the next ")", or the rest of the label when
  // no ")" follows; a label without "(" gives an empty name.
  size_t open = c.label.find('(');
  if (open == std::string::npos) return std::string();
  size_t close = c.label.find(')', open);
  return c.label.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
}

TVlnRelation* findOpenTable(const std::string& name) {
  // Without a registered openTable hook no table is ever found.
  auto open = idx::indexHooks().openTable;
  return open ? open(name) : nullptr;
}

// ---- creating tables ------------------------------------------------------------------

namespace {

std::vector<uint8_t> singlePart(int column, const ColumnDesc& c, bool unique) {
  // One part covering the whole column, so the key length is 4 record-number bytes plus the column
  // size, and the keys-distinct flag starts set as for an empty index.
  std::vector<uint8_t> d(idx::kDescriptorSize, 0);
  idx::putPart(d.data(), 0, idx::Part{static_cast<uint16_t>(column), static_cast<uint16_t>(c.bytes()), c.type});
  idx::setUnique(d.data(), unique);
  idx::setKeysDistinct(d.data(), true);
  idx::setStoredKeyLength(d.data(), 4 + c.bytes());
  return d;
}

}  // namespace

int automaticIndexes(const TVlnRelation& r, bool uniqueIdInfo, std::vector<uint8_t>* recordId,
                     std::vector<AutomaticIndex>* list) {
  list->clear();
  recordId->clear();
  // Only a table with an auto-increment column gets the ".inr" and ".id" descriptors;
  // autoIncColumn is compared minus one because descriptor indexes count from 0.
  if (r.hasAutoInc) {
    for (int n = 1; n <= r.dataColumnCount(); ++n)
      if (r.descriptorIndexOfDataColumn(n) == r.autoIncColumn - 1) *recordId = singlePart(n, *r.dataColumn(n), true);
    AutomaticIndex id;
    id.fileName = idx::idInfoIndexFileName(r);
    id.descriptor.assign(idx::kDescriptorSize, 0);
    // On a compile error the list stays empty while recordId may already hold the ".inr"
    // descriptor.
    int rc = idx::compileDescription(r, r.recordIdDefinition, id.descriptor.data());
    if (rc != 0) return rc;
    // compileDescription leaves the unique mark clear, so the caller's choice is applied
    // afterwards.
    idx::setUnique(id.descriptor.data(), uniqueIdInfo);
    list->push_back(std::move(id));
  }
  // Digits count only link columns that are not nullable, so with a nullable link column between
  // two others the files are ".in1" and ".in2".
  int digit = 0;
  for (int n = 1; n <= r.dataColumnCount(); ++n) {
    const ColumnDesc& c = *r.dataColumn(n);
    if (c.type != ftLink || (c.flags & ffNullable)) continue;
    list->push_back(AutomaticIndex{idx::linkIndexFileName(r, ++digit), singlePart(n, c, false)});
  }
  return 0;
}

bool writeEmptyIndex(const std::string& path, int level, std::vector<uint8_t>& descriptor) {
  idx::KeyContext ctx;
  ctx.setDescriptor(descriptor.data(), level);
  const int K = idx::keyLengthOf(descriptor.data());
  std::unique_ptr<btree::BTree> tree;
  // ctx is passed by address and lives only for this call, which ends by closing the tree; any
  // status other than kDone from create or close gives false.
  int rc = btree::CreateBTree(path, btree::PageSizeFor(systemSettings().indexPageSize, K), K, idx::keyLess, &ctx,
                              descriptor.data(), descriptor.size(), files::kModeExclusive, &tree);
  if (rc != btree::kDone) return false;
  return btree::CloseBTree(tree, true) == btree::kDone;
}

std::vector<std::string> listedIndexNames(const std::string& tablePath) {
  std::vector<std::string> names;
  files::FileBlock f;
  if (!files::open(f, tablePath, files::kModeReadShared)) return names;
  // Sized for the larger layout: 18 header bytes plus a 677-byte directory (2 + 15 entries of 45
  // bytes); the layout without a signature uses 2 + 5 x 13 = 67 bytes at offset 8.
  uint8_t head[18 + 677] = {};
  int64_t got = files::readSome(f, 0, sizeof head, head);
  files::close(f);
  if (got < 8) return names;
  const bool signature = getU32(head) == kSignature;
  const int level = signature ? getU16(head + 4) : 1;
  const int64_t dirOffset = !signature ? 8 : level == 2 ? 14 : 18;
  const int entry = signature ? 45 : 13;
  const int dirSize = signature ? 677 : 67;
  if (got < dirOffset + dirSize) return names;
  const uint8_t* dir = head + dirOffset;
  // The low four bits of the first directory word give the count, capped at the layout's slot
  // count; a word of 0x0012 lists 2 names.
  const int count = std::min(getU16(dir) & 0x0F, signature ? 15 : 5);
  for (int i = 0; i < count; ++i) names.push_back(getPascal(dir + 2 + i * entry, entry));
  return names;
}

std::string conflictingTable(const std::string& tablePath, const std::vector<std::string>& names) {
  if (names.empty()) return std::string();
  std::string dir, base, ext;
  splitPath(tablePath, &dir, &base, &ext);
  // Only the sibling with the other extension is read: "x.dat" checks "x.rel" and the reverse,
  // while any other extension checks both.
  for (const char* other : {".dat", ".rel"}) {
    if (cp::equalsNoCase(ext, other)) continue;
    std::string path = os::resolveCaseInsensitive(dir + base + other);
    if (!os::fileExists(path)) continue;
    for (const std::string& listed : listedIndexNames(path))
      for (const std::string& mine : names)
        if (idx::sameIndexName(listed, mine)) return path;
  }
  return std::string();
}

// ---- records -------------------------------------------------------------------------------

int32_t findById(TVlnRelation& r, int32_t id) {
  // Slot 0 must be open; an id of 0 never names a record.
  if (!r.hasAutoInc || id == 0 || !idx::indexAt(r, 0)) return 0;
  uint8_t key[idx::kKeySize] = {};
  // The 4-byte record number stays zero and the id fills the first part; the id read back from key
  // after the seek must match, so landing on a different id gives 0.
  putI32(key + 4, id);
  int32_t n = idx::seek(r, 0, key);
  if (n <= 0 || getI32(key + 4) != id) return 0;
  return n <= r.recordCount ? n : 0;
}

std::string descriptionText(TVlnRelation& r, const uint8_t* record) {
  idx::Index* ix = idx::indexAt(r, 1);
  if (!ix) return std::string();
  std::string text;
  // The text stops at the first expression or variable part or a column that cannot be found, so
  // it shows only the leading column parts.
  for (const idx::Part& p : idx::partsOf(ix->descriptor)) {
    if (p.expression() || p.variable()) break;
    int desc = r.descriptorIndexOfDataColumn(p.column());
    if (desc < 0) break;
    std::string value = fv::getText(r, desc, record);
    size_t lead = value.find_first_not_of(' ');
    value = lead == std::string::npos ? std::string() : value.substr(lead);
    const ColumnDesc& c = r.columns[static_cast<size_t>(desc)];
    // The part length includes the length byte, so a string part of length 21 keeps at most 20
    // characters.
    if (c.type == ftString && p.length >= 1 && value.size() > static_cast<size_t>(p.length - 1))
      value.resize(static_cast<size_t>(p.length - 1));
    if (!text.empty()) {
      // No further part is started once the text passes 235 characters, and the result never
      // exceeds 255.
      if (text.size() > 235) break;
      text += ", ";
    }
    text += value;
    if (text.size() >= 255) break;
  }
  if (text.size() > 255) text.resize(255);
  return text;
}

std::string linkInfo(TVlnRelation& r, int descriptor, const uint8_t* record) {
  const ColumnDesc& c = r.columns[static_cast<size_t>(descriptor)];
  // A link column that does not fit in the record, or holds id 0, shows nothing.
  if (c.offset < 0 || c.offset + 4 > r.recordSize) return std::string();
  int32_t id = getI32(record + c.offset);
  if (id == 0) return std::string();
  TVlnRelation* target = findOpenTable(linkTarget(c));
  if (!target) return std::string();
  if (!target->hasAutoInc) {
    recordError(errInvalidIndexSpec, target->fileName);
    return std::string();
  }
  // The target is checked for changes and read-locked for the rest of the call, covering both the
  // id seek and the record read.
  net::changeCheck(*target);
  net::ReadGuard lock(*target);
  int32_t n = findById(*target, id);
  if (n <= 0) return std::string();
  std::vector<uint8_t> rec(target->recordSize);
  if (!target->readRecord(n, rec.data())) return std::string();
  return descriptionText(*target, rec.data());
}

void fillFromIdInfo(TVlnRelation& r, const std::string& keyText, uint8_t* record) {
  idx::Index* ix = idx::indexAt(r, 1);
  if (!ix || !r.hasAutoInc) return;
  uint8_t key[idx::kKeySize];
  int parts = 0;
  bool partial = false;
  // A negative result leaves the record untouched; parts is how many parts the text supplied, and
  // partial marks a prefix search.
  if (idx::keyFromText(r, 1, keyText, key, &parts, &partial) < 0) return;
  int off = 4;
  int i = 0;
  for (const idx::Part& p : idx::partsOf(ix->descriptor)) {
    // The offset advances by every part's length, skipped auto-increment parts included, so later
    // parts stay aligned in the key.
    if (i++ >= parts || p.expression() || p.variable()) break;
    const uint8_t* src = key + off;
    off += p.length;
    int desc = r.descriptorIndexOfDataColumn(p.column());
    if (desc < 0) break;
    if (desc == r.autoIncColumn - 1) continue;  // the id just given stays
    const ColumnDesc& c = r.columns[static_cast<size_t>(desc)];
    if (c.offset < 0 || c.offset + c.bytes() > r.recordSize) break;
    uint8_t* dst = record + c.offset;
    if (c.type != ftString) {
      std::memcpy(dst, src, static_cast<size_t>(std::min<int>(p.length, c.bytes())));
      continue;
    }
    // String parts are length-prefixed; the stored length is clamped to what the part can hold.
    int n = std::min<int>(src[0], p.length - 1);
    std::string text(reinterpret_cast<const char*>(src + 1), static_cast<size_t>(n));
    // With a partial search and a trailing "*", only the star is removed and the order is kept;
    // otherwise the text is swapped back around its first caret.
    if (!partial || text.empty() || text.back() != '*') {
      // The key holds "Donald^Mac" for the value "Mac^Donald".
      size_t caret = text.find('^');
      if (caret != std::string::npos) text = text.substr(caret + 1) + "^" + text.substr(0, caret);
    } else {
      text.pop_back();
    }
    // The text is cut to the column's capacity and written length-prefixed over a zeroed column.
    n = std::min<int>(static_cast<int>(text.size()), c.bytes() - 1);
    std::memset(dst, 0, static_cast<size_t>(c.bytes()));
    dst[0] = static_cast<uint8_t>(n);
    std::memcpy(dst + 1, text.data(), static_cast<size_t>(n));
  }
}

namespace {

// A whole number, possibly signed and surrounded by blanks.
bool wholeNumber(const std::string& s) {
  // " -12 " passes; "+", "12a" and a blank string fail.
  size_t i = s.find_first_not_of(' ');
  if (i == std::string::npos) return false;
  if (s[i] == '+' || s[i] == '-') ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    ++i;
    ++digits;
  }
  while (i < s.size() && s[i] == ' ') ++i;
  return digits > 0 && i == s.size();
}

// Engine messages of following a link: "Invalid table link" and "There is
// no linked record".
constexpr int errInvalidTableLink = 16;
constexpr int errNoLinkedRecord = 40;

// Link values naming records of tables whose id-info holds link columns in
// turn are resolved through those tables; a cycle of such tables ends here.
constexpr int kMaxLinkDepth = 8;
// Shared by every table and every call, and raised only around a nested lookup, so it measures the
// chain of links being followed.
int linkDepth = 0;

}  // namespace

int resolveLinkValue(TVlnRelation& r, int descriptor, std::string* value) {
  if (descriptor < 0 || descriptor >= static_cast<int>(r.columns.size())) return 0;
  const ColumnDesc& c = r.columns[static_cast<size_t>(descriptor)];
  // Non-link columns and values that are already whole numbers return 0 with the value unchanged.
  if (c.type != ftLink || wholeNumber(*value)) return 0;
  const std::string targetName = linkTarget(c);
  TVlnRelation* target = findOpenTable(targetName);
  // A target that is not open and a chain that is too deep are both reported as an invalid table
  // link.
  if (!target || linkDepth >= kMaxLinkDepth) {
    recordError(errInvalidTableLink, targetName);
    return kInvalidExpression;
  }
  // A target without a record id, or whose id-info index failed, cannot be searched.
  idx::Index* info = target->hasAutoInc ? idx::indexAt(*target, 1) : nullptr;
  if (!info || info->failed) {
    recordError(errInvalidIndexSpec, target->fileName);
    return kInvalidExpression;
  }
  ++linkDepth;
  // The guard lowers the depth again on every return below, error returns included.
  struct Leave {
    ~Leave() { --linkDepth; }
  } leave;
  net::changeCheck(*target);
  net::ReadGuard lock(*target);
  uint8_t key[idx::kKeySize];
  int parts = 0;
  bool partial = false;
  // Errors of keyFromText are returned as they stand.
  if (int rc = idx::keyFromText(*target, 1, *value, key, &parts, &partial); rc < 0) return rc;
  bool exact = false;
  // A text without parts skips the seek; only an exact hit within recordCount whose record can be
  // read is accepted.
  const int32_t n = parts > 0 ? idx::seekParts(*target, 1, key, parts, partial, &exact) : 0;
  std::vector<uint8_t> record(target->recordSize);
  if (n <= 0 || !exact || n > target->recordCount || !target->readRecord(n, record.data())) {
    recordError(errNoLinkedRecord, *value);
    return kNoRecord;
  }
  *value = std::to_string(recid::idOf(*target, record.data()));
  return 0;
}

}  // namespace vln::links
