// Index definitions: the description text of an index and its compiled
// descriptor, the keys built from records, the comparison of two keys, and
// the names of index files.
//
// Descriptor (57 bytes, stored at offset 14 of every index file, little-endian):
//   0   10 x 5  key parts: column reference (2), part length (2), type code (1);
//               a reference of 0 ends the list
//   45  5       (overlapping part 10) 0, 0, 0xFF: the index is unique
//   50  1       keys-distinct flag: 1 while no two keys have equal parts
//   51  4       record count of the table when the index was last written
//   55  2       key length K = 4 + sum of the part lengths
// Column reference: the interface column number (1-based); bit 15 marks a
// descending part; bit 14 (bit 15 clear) a program variable; 0xFFFF in part 1
// an expression index whose text (length-prefixed, 40 bytes) lies at offset 10.
//
// Key (K bytes): the 32-bit record number, then each part at its length,
// zero-filled where the value is shorter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vln {
class TVlnRelation;
}

namespace vln::idx {

constexpr int kDescriptorSize = 57;
constexpr int kKeySize = 260;          // record number + at most 256 bytes of parts
constexpr int kMaxPartBytes = 256;
constexpr int kMaxParts = 10;          // descriptor slots
constexpr int kMaxColumnParts = 8;     // parts a description may list
constexpr int kMaxExpressionText = 39;

constexpr uint16_t kRefDescending = 0x8000;
constexpr uint16_t kRefVariable = 0x4000;
constexpr uint16_t kRefExpression = 0xFFFF;
constexpr uint8_t kTypeLinkedRecord = 25;

constexpr int kUniqueMarkOffset = 45;
constexpr int kDistinctOffset = 50;
constexpr int kRecordCountOffset = 51;
constexpr int kKeyLengthOffset = 55;

struct Part {
  uint16_t ref = 0;
  uint16_t length = 0;
  uint8_t type = 0;

  bool expression() const { return ref == kRefExpression; }
  bool variable() const { return ref != kRefExpression && (ref & kRefDescending) == 0 && (ref & kRefVariable) != 0; }
  bool descending() const { return ref != kRefExpression && (ref & kRefDescending) != 0; }
  // Interface column number of a column part.
  int column() const { return ref & 0x3FFF; }
};

// ---- descriptor fields ---------------------------------------------------------
Part getPart(const uint8_t* descriptor, int i);  // i = 0 .. 9
void putPart(uint8_t* descriptor, int i, const Part& part);
// The parts up to the first with reference 0 (at most 10).
std::vector<Part> partsOf(const uint8_t* descriptor);
bool isUnique(const uint8_t* descriptor);
void setUnique(uint8_t* descriptor, bool unique);
bool keysDistinct(const uint8_t* descriptor);
void setKeysDistinct(uint8_t* descriptor, bool distinct);
int32_t storedRecordCount(const uint8_t* descriptor);
void setStoredRecordCount(uint8_t* descriptor, int32_t count);
int storedKeyLength(const uint8_t* descriptor);
void setStoredKeyLength(uint8_t* descriptor, int keyLength);

// ---- expression indexes ----------------------------------------------------------

// The keys of an expression index are values of the expression language,
// which sits above this layer and registers these when the engine starts.
// Without them expression indexes are refused.
struct ExpressionHooks {
  // Compiles an index expression over the columns of r: 0 with the result's
  // column type in *type (ftString or ftFloat), or the engine error number,
  // recorded as the last error.
  int (*compile)(const TVlnRelation& r, const std::string& text, uint8_t* type) = nullptr;
  // Writes the value of the expression for `record` into a key part of the
  // part's type and length (zero-filled beforehand); a value that cannot be
  // computed leaves the part empty.
  void (*evaluate)(const TVlnRelation& r, const std::string& text, const uint8_t* record, const Part& part,
                   uint8_t* out) = nullptr;
};
void setExpressionHooks(const ExpressionHooks& hooks);
// The expression text of an expression index descriptor.
std::string expressionText(const uint8_t* descriptor);
// Longest expression text a unique expression index can hold (the unique
// mark shares the descriptor bytes after it).
constexpr int kMaxUniqueExpressionText = 33;

// ---- descriptions --------------------------------------------------------------

// Compiles a description for the relation into a fresh descriptor (unique
// mark clear, keys distinct, record count 0, key length set).  Returns 0 or
// the engine error number, which is then recorded as the last error:
//   41 empty description or empty part, 44 Memo, Blob or Relation column,
//   60 more than 8 parts (or an expression text of 40 characters or more),
//   14 a part that is not a column, 50 / 83 unknown names, 55 a length that
//   is not a number, 11 parts longer than 256 bytes together; for an
//   expression index "(expression)[:n]" the expression's own errors.
int compileDescription(const TVlnRelation& r, const std::string& text, uint8_t* descriptor);

// The description text: parts joined with ", ", "-" for descending parts, the
// column name and, with lengths, ":" and the length (characters for strings).
std::string descriptionText(const TVlnRelation& r, const uint8_t* descriptor, bool withLengths);

// Checks a stored descriptor against the relation's columns.  Returns 0 when
// keys can be built and compared with it, else 28 ("Index description is
// damaged") with the reason in *why: parts naming missing columns or columns
// of another type or size, an expression that does not compile to the
// part's type, variable and linked-record parts (which this version cannot
// build), or a key length that does not add up.
int checkDescriptor(const TVlnRelation& r, const uint8_t* descriptor, std::string* why);

// Key length K of a descriptor's parts (4 + the part lengths).
int keyLengthOf(const uint8_t* descriptor);

// ---- keys ----------------------------------------------------------------------

// Builds the key of a record (as stored) into key (kKeySize bytes, zeroed
// beyond K).  The descriptor must have passed checkDescriptor.
void buildKey(const TVlnRelation& r, const uint8_t* descriptor, int32_t recNo, const uint8_t* record,
              uint8_t* key);

// The comparison of one open index, handed to its B-tree as the extra value.
struct KeyContext {
  int level = 3;                // table level: level 1 stores code page 850 and 6-byte reals
  std::vector<Part> parts;      // the descriptor's parts
  int partLimit = kMaxParts;    // parts compared (searches on leading parts)
  unsigned stringFlags = 0;     // collate::kPartial while a search asks for it
  bool equalPartsMet = false;   // two keys of different records with equal parts were compared

  void setDescriptor(const uint8_t* descriptor, int tableLevel);
};

// Parts only, in the index's order: negative, zero, positive.
int compareParts(const uint8_t* a, const uint8_t* b, KeyContext& ctx);
// The B-tree's "less": parts, then record numbers (ascending, signed).
bool keyLess(const uint8_t* a, const uint8_t* b, const uint8_t* descriptor, void* context);
// Table string comparison of two length-prefixed strings (case-insensitive
// unless flags say otherwise): level 1 through code page 1252 and the
// built-in collation, else the language driver when one is loaded.
int compareStrings(const uint8_t* a, const uint8_t* b, int level, unsigned flags);

// ---- file names ----------------------------------------------------------------

enum class IndexKind { kUser, kRecordId, kIdInfo, kLink, kTemporary, kOther };

// True for a name that stays inside the table's directory: not empty, no
// path separator, no "." or ".." and no control characters.
bool plainFileName(const std::string& name);
// The file name of a user index: name + ".ind" (unless it ends so already),
// the base cut to 8 characters at level 1 and to 40 above.
std::string userIndexFileName(int level, const std::string& indexName);
// Automatic names: base + ".inr", ".id", ".in" + digit, ".$$" + digit.
std::string recordIdIndexFileName(const TVlnRelation& r);
std::string idInfoIndexFileName(const TVlnRelation& r);
std::string linkIndexFileName(const TVlnRelation& r, int digit);
std::string temporaryIndexFileName(const TVlnRelation& r, int digit);
IndexKind kindOf(const TVlnRelation& r, const std::string& fileName);
// Index names compare without regard to case (the built-in collation).
bool sameIndexName(const std::string& a, const std::string& b);

}  // namespace vln::idx
