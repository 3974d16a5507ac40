/*
 * Index descriptors are fixed-size byte blocks of five-byte part records (column reference,
 * length, type), followed by a unique mark, a distinct flag, a record count and a stored key
 * length. compileDescription turns text such as "-Name:20, Date" or "(expr):30" into a descriptor,
 * descriptionText turns one back into text, and checkDescriptor tests one against the relation's
 * current columns. buildKey lays a record out as a key: a 4-byte record number, then each part's
 * bytes at consecutive offsets. compareParts and keyLess order such keys with a KeyContext
 * prepared by setDescriptor. Expression parts go through the hooks given to setExpressionHooks,
 * and the file-name helpers derive and classify index file names from the table's base name.
 */
#include "indexes/indexdef.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "indexes/collation.h"
#include "indexes/landriver.h"
#include "common/codepage.h"
#include "common/errors.h"
#include "storage/relation.h"

namespace vln::idx {

// ---- descriptor fields -----------------------------------------------------------

Part getPart(const uint8_t* d, int i) {
  // Part i starts at byte 5*i, so part 2 occupies bytes 10 to 14.
  const uint8_t* p = d + i * 5;
  return Part{getU16(p), getU16(p + 2), p[4]};
}

void putPart(uint8_t* d, int i, const Part& part) {
  uint8_t* p = d + i * 5;
  putU16(p, part.ref);
  putU16(p + 2, part.length);
  p[4] = part.type;
}

// Stops at the first part whose ref is 0, so the zeroed slots after the last part end the list.
std::vector<Part> partsOf(const uint8_t* d) {
  std::vector<Part> parts;
  for (int i = 0; i < kMaxParts; ++i) {
    Part p = getPart(d, i);
    if (p.ref == 0) break;
    parts.push_back(p);
  }
  return parts;
}

// The unique mark is a part slot with ref 0, length 0 and type 0xFF; because its ref is 0, partsOf
// never reads it as a part.
bool isUnique(const uint8_t* d) {
  return getU16(d + kUniqueMarkOffset) == 0 && getU16(d + kUniqueMarkOffset + 2) == 0 &&
         d[kUniqueMarkOffset + 4] == 0xFF;
}

void setUnique(uint8_t* d, bool unique) {
  // Part 10 is free in a unique index: at most 8 parts can be described.
  std::memset(d + kUniqueMarkOffset, 0, 5);
  if (unique) d[kUniqueMarkOffset + 4] = 0xFF;
}

bool keysDistinct(const uint8_t* d) { return d[kDistinctOffset] != 0; }
void setKeysDistinct(uint8_t* d, bool distinct) { d[kDistinctOffset] = distinct ? 1 : 0; }
int32_t storedRecordCount(const uint8_t* d) { return getI32(d + kRecordCountOffset); }
void setStoredRecordCount(uint8_t* d, int32_t count) { putI32(d + kRecordCountOffset, count); }
int storedKeyLength(const uint8_t* d) { return getU16(d + kKeyLengthOffset); }
void setStoredKeyLength(uint8_t* d, int keyLength) { putU16(d + kKeyLengthOffset, static_cast<uint16_t>(keyLength)); }

// Adds the 4 record-number bytes to the part lengths; parts of 21 and 4 bytes give 29, the value
// checkDescriptor expects in the stored key length.
int keyLengthOf(const uint8_t* d) {
  int k = 4;
  for (const Part& p : partsOf(d)) k += p.length;
  return k;
}

// ---- expression indexes --------------------------------------------------------------

namespace {
// Default-constructed, so compile and evaluate stay null until setExpressionHooks runs.
ExpressionHooks g_expressionHooks;
}

void setExpressionHooks(const ExpressionHooks& hooks) { g_expressionHooks = hooks; }

// The expression is a Pascal string in the 40 bytes from offset 10, just after part slots 0 and 1;
// slot 1 stays zero, so partsOf sees only the expression part.
std::string expressionText(const uint8_t* descriptor) { return getPascal(descriptor + 10, 40); }

// ---- descriptions ------------------------------------------------------------------

namespace {

// Strips spaces, tabs, CR and LF from both ends; an all-blank string becomes empty.
std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
  return s.substr(a, b - a);
}

bool allDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isNameText(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return isNameChar(static_cast<unsigned char>(c)); });
}

// Records the error together with its argument and returns the same number, so callers can write
// "return refuse(...)".
int refuse(int errorNo, const std::string& argument) {
  recordError(errorNo, argument);
  return errorNo;
}

// Memo, Blob and Relation values have no key form.
bool keyableType(int type) { return type != ftMemo && type != ftBlob && type != ftRelation; }

}  // namespace

int compileDescription(const TVlnRelation& r, const std::string& text, uint8_t* descriptor) {
  // Starting from zeros keeps unused part slots, the unique mark and the record count clear.
  std::memset(descriptor, 0, kDescriptorSize);
  const std::string whole = trim(text);
  if (whole.empty()) return refuse(errExprIncomplete, "");
  // A leading "(" makes an expression index. The expression runs up to the last ")", so inner
  // parentheses stay part of it. Any ":n" after that ")" sets the length, and without a ")"
  // everything after "(" is the expression. For "(Upper(Name)):30", inner is "Upper(Name)" and
  // suffix is ":30".
  if (whole[0] == '(') {
    size_t close = whole.rfind(')');
    std::string inner = trim(close == std::string::npos ? whole.substr(1) : whole.substr(1, close - 1));
    std::string suffix = close == std::string::npos ? std::string() : trim(whole.substr(close + 1));
    if (inner.empty()) return refuse(errExprIncomplete, "");
    if (inner.size() > static_cast<size_t>(kMaxExpressionText)) return refuse(errExprTooComplex, "");
    if (!g_expressionHooks.compile) return refuse(52, "expression indexes need the expression layer: " + whole);
    uint8_t type = 0;
    int rc = g_expressionHooks.compile(r, inner, &type);
    if (rc != 0) return rc;
    // 256 is one length byte plus 255 characters; ":30" gives 31.
    int length = 256;  // a string of up to 255 characters
    if (!suffix.empty()) {
      if (suffix[0] != ':') return refuse(errExprTooComplex, suffix);
      std::string n = trim(suffix.substr(1));
      // Allowing at most three digits keeps stoi from overflowing before the 1 to 255 range is
      // checked.
      if (!allDigits(n) || n.size() > 3 || std::stoi(n) < 1 || std::stoi(n) > 255) return refuse(55, n);
      length = std::stoi(n) + 1;
    }
    // Every result that is not a string is keyed as a float, 6 bytes at level 1 and 8 otherwise,
    // and any ":n" suffix is then dropped.
    if (type != ftString) {
      type = ftFloat;
      length = r.level == 1 ? 6 : 8;
    }
    putPart(descriptor, 0, Part{kRefExpression, static_cast<uint16_t>(length), type});
    putPascal(descriptor + 10, 40, inner);
    setKeysDistinct(descriptor, true);
    // The stored key length adds the record number, so the default string expression stores 4 +
    // 256 = 260.
    setStoredKeyLength(descriptor, 4 + length);
    return 0;
  }
  // Splits at every comma. Empty pieces, as in "A,,B" or a trailing comma, are refused in the loop
  // below.
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t comma = whole.find(',', start);
    pieces.push_back(whole.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  int total = 0;
  int count = 0;
  for (const std::string& raw : pieces) {
    std::string piece = trim(raw);
    if (piece.empty()) return refuse(errExprIncomplete, "");
    // The count is checked before a part is written, so at most kMaxColumnParts slots are filled.
    if (count == kMaxColumnParts) return refuse(errExprTooComplex, "");
    bool descending = false;
    // A leading "-" makes the part descending; a "+" only states the default ascending order.
    if (piece[0] == '-' || piece[0] == '+') {
      descending = piece[0] == '-';
      piece = trim(piece.substr(1));
      if (piece.empty()) return refuse(errExprIncomplete, "");
    }
    std::string name = piece;
    std::string lengthText;
    bool haveLength = false;
    // The first colon splits the name from the length, as in "Name:20".
    size_t colon = piece.find(':');
    if (colon != std::string::npos) {
      name = trim(piece.substr(0, colon));
      lengthText = trim(piece.substr(colon + 1));
      haveLength = true;
      if (name.empty() || lengthText.empty()) return refuse(errExprIncomplete, "");
    }
    int column = 0;
    // Only "$" references may be all digits; a bare name made of digits is refused. findColumn
    // returns 0 when nothing matches.
    if (name[0] == '$') {
      std::string ref = trim(name.substr(1));
      if (ref.empty()) return refuse(errExprIncomplete, "");
      if (!allDigits(ref) && !isNameText(ref)) return refuse(errNotDataField, "");
      column = r.findColumn(ref);
      if (column == 0) return refuse(83, ref);
    } else {
      if (allDigits(name) || !isNameText(name)) return refuse(errNotDataField, "");
      column = r.findColumn(name);
      if (column == 0) return refuse(50, name);
    }
    const ColumnDesc* c = r.dataColumn(column);
    if (c == nullptr) return refuse(errNotDataField, "");
    if (!keyableType(c->type) || c->bytes() <= 0) return refuse(errTypeMismatch, c->name);
    int length = c->bytes();
    if (haveLength) {
      // Allowing at most five digits keeps stoi within int.
      if (!allDigits(lengthText) || lengthText.size() > 5) return refuse(55, "");
      // For a 31-byte string column, "Name:20" gives 21 bytes, "Name:50" is capped at 31, and
      // "Name:1" keeps 31. Lengths on columns that are not strings are ignored.
      int n = std::stoi(lengthText);
      // Lengths below 2 are ignored; a string part never reaches past its column.
      if (c->type == ftString && n >= 2) length = std::min(n + 1, c->bytes());
    }
    Part part;
    // The descending flag is OR-ed into the ref beside the column number.
    part.ref = static_cast<uint16_t>(column | (descending ? kRefDescending : 0));
    part.length = static_cast<uint16_t>(length);
    part.type = c->type;
    putPart(descriptor, count, part);
    total += length;
    ++count;
  }
  // The total is known only after every piece is read, so the parts already written are wiped
  // before refusing.
  if (total > kMaxPartBytes) {
    std::memset(descriptor, 0, kDescriptorSize);
    return refuse(errKeyTooLong, "");
  }
  setKeysDistinct(descriptor, true);
  // "Name:20, Date" with a 4-byte date gives 21 + 4 = 25, so 29 is stored.
  setStoredKeyLength(descriptor, 4 + total);
  return 0;
}

// Prints string lengths without their length byte, so a 21-byte part prints as ":20" and compiles
// back to 21. Parts without a known column print as "$n".
std::string descriptionText(const TVlnRelation& r, const uint8_t* descriptor, bool withLengths) {
  const Part first = getPart(descriptor, 0);
  if (first.expression()) {
    std::string text = "(" + getPascal(descriptor + 10, 40) + ")";
    if (withLengths) text += ":" + std::to_string(first.type == ftString ? first.length - 1 : first.length);
    return text;
  }
  std::string out;
  for (const Part& p : partsOf(descriptor)) {
    if (!out.empty()) out += ", ";
    if (p.descending()) out += "-";
    const ColumnDesc* c = p.variable() ? nullptr : r.dataColumn(p.column());
    out += c ? c->name : "$" + std::to_string(p.column());
    if (withLengths) out += ":" + std::to_string(p.type == ftString ? p.length - 1 : p.length);
  }
  return out;
}

// Returns 28 at the first problem and fills why, if it is given, with the reason; returns 0 when
// every check passes.
int checkDescriptor(const TVlnRelation& r, const uint8_t* descriptor, std::string* why) {
  auto damaged = [&](const std::string& reason) {
    if (why) *why = reason;
    return 28;
  };
  const std::vector<Part> parts = partsOf(descriptor);
  if (parts.empty()) return damaged("no key parts");
  int total = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const Part& p = parts[i];
    const std::string which = "part " + std::to_string(i + 1);
    if (p.expression()) {
      // An expression must be the only part of its descriptor.
      if (i != 0 || parts.size() != 1) return damaged(which + " is an expression beside other parts");
      uint8_t type = 0;
      const std::string text = expressionText(descriptor);
      // Recompiles the stored text against the current columns and applies the same float rule as
      // compileDescription, so a change in the result type is caught.
      if (!g_expressionHooks.compile || text.empty() || g_expressionHooks.compile(r, text, &type) != 0)
        return damaged("the expression " + text + " does not compile");
      if (type != ftString) type = ftFloat;
      const int length = type == ftFloat ? (r.level == 1 ? 6 : 8) : p.length;
      if (p.type != type || p.length != length || length < 2 || length > kMaxPartBytes)
        return damaged("the expression " + text + " has another type or size");
      total += p.length;
      continue;
    }
    if (p.variable()) return damaged(which + " is a program variable");
    if (p.type == kTypeLinkedRecord) return damaged(which + " stands for linked records");
    const ColumnDesc* c = r.dataColumn(p.column());
    if (c == nullptr) return damaged(which + " names column " + std::to_string(p.column()) + ", which does not exist");
    if (c->type != p.type || !keyableType(c->type) || c->bytes() <= 0)
      return damaged(which + ": column " + c->name + " has another type");
    // A string part may be shorter than its column but must hold at least the length byte and one
    // character; every other part must match the column width exactly.
    if (c->type == ftString ? (p.length < 2 || p.length > c->bytes()) : p.length != c->bytes())
      return damaged(which + ": column " + c->name + " has another size");
    total += p.length;
  }
  if (total > kMaxPartBytes) return damaged("key parts longer than 256 bytes");
  // Must equal what compileDescription stores: 4 plus the sum of the part lengths.
  if (storedKeyLength(descriptor) != 4 + total) return damaged("stored key length does not add up");
  return 0;
}

// ---- keys ----------------------------------------------------------------------------

void buildKey(const TVlnRelation& r, const uint8_t* descriptor, int32_t recNo, const uint8_t* record, uint8_t* key) {
  // Zeroing first means that skipped or unfilled parts, and the padding after the last part,
  // compare as zero bytes.
  std::memset(key, 0, kKeySize);
  putI32(key, recNo);
  int off = 4;
  for (const Part& p : partsOf(descriptor)) {
    // Stops at the first part that would pass kKeySize; compareParts stops at the same place, so
    // both see the same parts.
    if (off + p.length > kKeySize) break;
    uint8_t* out = key + off;
    off += p.length;
    if (p.expression()) {
      // Without an evaluate hook the expression part stays zero.
      if (g_expressionHooks.evaluate) g_expressionHooks.evaluate(r, expressionText(descriptor), record, p, out);
      continue;
    }
    const ColumnDesc* c = p.variable() ? nullptr : r.dataColumn(p.column());
    // A missing column, or one lying outside the record, leaves its part zeroed.
    if (c == nullptr || c->offset < 0 || c->offset + c->bytes() > r.recordSize) continue;
    const uint8_t* src = record + c->offset;
    if (c->type != ftString) {
      std::memcpy(out, src, static_cast<size_t>(std::min<int>(p.length, c->bytes())));
      continue;
    }
    // The length byte is capped at the column's capacity, so a damaged length never reads past the
    // column.
    int n = std::min<int>(src[0], c->bytes() - 1);
    std::string text(reinterpret_cast<const char*>(src + 1), static_cast<size_t>(n));
    // "Mac^Donald" is keyed as "Donald^Mac".
    size_t caret = text.find('^');
    // Only the first caret is used, and the text is then cut to the part's capacity: with a 6-byte
    // part, "Mac^Donald" is keyed as "Donal".
    if (caret != std::string::npos) text = text.substr(caret + 1) + "^" + text.substr(0, caret);
    if (text.size() > static_cast<size_t>(p.length - 1)) text.resize(static_cast<size_t>(p.length - 1));
    out[0] = static_cast<uint8_t>(text.size());
    std::memcpy(out + 1, text.data(), text.size());
  }
}

// With partLimit at kMaxParts every part is compared, and stringFlags 0 gives full,
// case-insensitive string comparison.
void KeyContext::setDescriptor(const uint8_t* descriptor, int tableLevel) {
  level = tableLevel;
  parts = partsOf(descriptor);
  partLimit = kMaxParts;
  stringFlags = 0;
  equalPartsMet = false;
}

// Level 1 strings are converted byte by byte from OEM to ANSI before collation; other levels are
// compared by landriver.
int compareStrings(const uint8_t* a, const uint8_t* b, int level, unsigned flags) {
  if (level == 1) {
    uint8_t ca[256], cb[256];
    ca[0] = a[0];
    cb[0] = b[0];
    for (int i = 1; i <= a[0]; ++i) ca[i] = cp::oemToAnsi(a[i]);
    for (int i = 1; i <= b[0]; ++i) cb[i] = cp::oemToAnsi(b[i]);
    return collate::comparePascal(ca, cb, flags);
  }
  return landriver::compare(a, b, flags);
}

namespace {

template <class T>
int cmp(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// A total order on doubles: NaN above everything and equal to itself.
int cmpDouble(double a, double b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  return cmp(a, b);
}

// A string part whose length byte claims more than the part holds is read
// as far as the part goes.
const uint8_t* clampedString(const uint8_t* p, int length, uint8_t* scratch) {
  // With a 21-byte part and a length byte of 30, only 20 characters are compared. scratch must
  // hold 256 bytes.
  if (p[0] <= length - 1) return p;
  scratch[0] = static_cast<uint8_t>(length - 1);
  std::memcpy(scratch + 1, p + 1, static_cast<size_t>(length - 1));
  return scratch;
}

int comparePart(const uint8_t* a, const uint8_t* b, const Part& p, const KeyContext& ctx) {
  const int len = p.length;
  if (len <= 0) return 0;
  if (p.type == ftString && len >= 1) {
    uint8_t sa[256], sb[256];
    // Only kPartial is passed on; the case-sensitive bit is dropped, so key strings always compare
    // without regard to case.
    const unsigned flags = ctx.stringFlags & collate::kPartial;
    int c = compareStrings(clampedString(a, len, sa), clampedString(b, len, sb), ctx.level, flags);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // Identical bytes are equal without decoding the value.
  if (std::memcmp(a, b, static_cast<size_t>(len)) == 0) return 0;
  int natural = 0;
  int used = 0;
  switch (p.type) {
    case ftCharacter: case ftByte: case ftBoolean: case ftEnum:
      natural = cmp(a[0], b[0]);
      used = 1;
      break;
    case ftSmallInt: case ftTime:
      if (len >= 2) {
        natural = cmp(getI16(a), getI16(b));
        used = 2;
      }
      break;
    case ftFloat:
      // Level 1 floats are 6-byte real48 values. A part too short for its type leaves used at 0,
      // so the whole part is compared byte by byte.
      if (ctx.level == 1 && len >= 6) {
        natural = cmpDouble(real48ToDouble(a), real48ToDouble(b));
        used = 6;
      } else if (len >= 8) {
        natural = cmpDouble(getDouble(a), getDouble(b));
        used = 8;
      }
      break;
    case ftDate: case ftAutoInc: case ftLink: case ftInteger: case kTypeLinkedRecord:
      if (len >= 4) {
        natural = cmp(getI32(a), getI32(b));
        used = 4;
      }
      break;
    case ftDateTime:
      if (len >= 8) {
        natural = cmp(getI32(a), getI32(b));
        // The first 32-bit half decides; the second counts only when the first is equal.
        if (natural == 0) natural = cmp(getI32(a + 4), getI32(b + 4));
        used = 8;
      }
      break;
    default:
      break;
  }
  if (natural != 0) return natural;
  // Equal values with different bytes (a null indicator, say): the bytes
  // after the value decide.
  int rest = std::memcmp(a + used, b + used, static_cast<size_t>(len - used));
  return rest < 0 ? -1 : (rest > 0 ? 1 : 0);
}

}  // namespace

int compareParts(const uint8_t* a, const uint8_t* b, KeyContext& ctx) {
  // Parts start after the 4-byte record number. Setting partLimit lower compares only a leading
  // run of parts.
  int off = 4;
  const int limit = std::min<int>(ctx.partLimit, static_cast<int>(ctx.parts.size()));
  for (int i = 0; i < limit; ++i) {
    const Part& p = ctx.parts[static_cast<size_t>(i)];
    if (off + p.length > kKeySize) break;
    int c = comparePart(a + off, b + off, p, ctx);
    // A descending part inverts its own result only, not the result of later parts.
    if (c != 0) return p.descending() ? -c : c;
    off += p.length;
  }
  return 0;
}

// Keys with equal parts are ordered by record number, so two different records never compare
// equal; equalPartsMet notes that such a tie between different records occurred.
bool keyLess(const uint8_t* a, const uint8_t* b, const uint8_t*, void* context) {
  KeyContext& ctx = *static_cast<KeyContext*>(context);
  int c = compareParts(a, b, ctx);
  if (c != 0) return c < 0;
  const int32_t ra = getI32(a), rb = getI32(b);
  if (ra != rb) ctx.equalPartsMet = true;
  return ra < rb;
}

// ---- file names --------------------------------------------------------------------------

bool plainFileName(const std::string& name) {
  // Refuses names that are empty, longer than 255, "." or "..", or that contain control characters
  // or path separators.
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == '/' || c == '\\') return false;
  }
  return true;
}

namespace {

bool endsWithNoCase(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && cp::equalsNoCase(s.substr(s.size() - tail.size()), tail);
}

// Base names are cut to 40 characters except at level 1, and at level 1 extensions are cut to 4
// characters.
std::string automaticName(const TVlnRelation& r, const std::string& extension) {
  std::string base = r.baseName();
  if (r.level != 1 && base.size() > 40) base.resize(40);
  std::string ext = extension;
  if (r.level == 1 && ext.size() > 4) ext.resize(4);
  return base + ext;
}

}  // namespace

// Any-case ".ind" is stripped, the base is cut to 8 characters at level 1 and to 40 otherwise, and
// ".ind" is appended: "Customers.IND" at level 1 becomes "Customer.ind".
std::string userIndexFileName(int level, const std::string& indexName) {
  std::string base = indexName;
  if (endsWithNoCase(base, ".ind")) base.resize(base.size() - 4);
  base.resize(std::min<size_t>(base.size(), level == 1 ? 8 : 40));
  return base + ".ind";
}

std::string recordIdIndexFileName(const TVlnRelation& r) { return automaticName(r, ".inr"); }
std::string idInfoIndexFileName(const TVlnRelation& r) { return automaticName(r, ".id"); }
std::string linkIndexFileName(const TVlnRelation& r, int digit) {
  return automaticName(r, ".in" + std::to_string(digit));
}
std::string temporaryIndexFileName(const TVlnRelation& r, int digit) {
  return automaticName(r, ".$$" + std::to_string(digit));
}

// A ".ind" file is a user index whatever its base. The other kinds need the table's own base, cut
// as automaticName cuts it. Link indexes take a single digit from 1 to 9.
IndexKind kindOf(const TVlnRelation& r, const std::string& fileName) {
  std::string base, ext;
  splitPath(fileName, nullptr, &base, &ext);
  if (cp::equalsNoCase(ext, ".ind")) return IndexKind::kUser;
  std::string own = r.baseName();
  if (r.level != 1 && own.size() > 40) own.resize(40);
  if (!cp::equalsNoCase(base, own)) return IndexKind::kOther;
  if (cp::equalsNoCase(ext, ".inr")) return IndexKind::kRecordId;
  if (cp::equalsNoCase(ext, ".id")) return IndexKind::kIdInfo;
  if (ext.size() == 4 && cp::equalsNoCase(ext.substr(0, 3), ".in") && ext[3] >= '1' && ext[3] <= '9')
    return IndexKind::kLink;
  if (ext.size() >= 3 && ext.compare(0, 3, ".$$") == 0) return IndexKind::kTemporary;
  return IndexKind::kOther;
}

// Flags 0 mean case does not count but accents do: "INDEX" equals "index", "Straße" equals
// "Strasse", but "Müller" differs from "Muller".
bool sameIndexName(const std::string& a, const std::string& b) { return collate::compare(a, b, 0) == 0; }

}  // namespace vln::idx
