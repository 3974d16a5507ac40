// The table file's header: the layout of its fixed part, index directory,
// column descriptors and structure sections at each level, and their
// encoding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/relation.h"

namespace vln {

constexpr int kIndexDirLong = 677;
constexpr int kIndexDirShort = 67;
constexpr int kLongEntry = 45;
constexpr int kShortEntry = 13;
constexpr int kCinSize = 130;
constexpr int kPasswordSize = 11;
constexpr int kEnumEntry = 21;
constexpr int kExpressionSize = 256;
constexpr int kRecordIdText = 50;

int64_t fixedPartSize(int level);
int64_t indexDirOffset(int level);
int indexDirSize(int level);
int descriptorSize(int level);
int rangeEntrySize(int level);

std::string toFile(int level, const std::string& s);
std::string fromFile(int level, const std::string& s);

// The index directory image (short or long form) and, at level 1, the
// overflow list of the ".cin" file.
void encodeIndexDirectory(int level, const std::vector<std::string>& names, uint8_t* dir, uint8_t* cin);
// The names of an index directory image; a level-1 table keeps the names
// past the fifth in its ".cin" file (cinPath; names it cannot give are empty).
std::vector<std::string> decodeIndexDirectory(int level, const uint8_t* dir, const std::string& cinPath);
void encodeDescriptor(int level, const ColumnDesc& c, uint8_t* p);
ColumnDesc decodeDescriptor(int level, const uint8_t* p);

// What the header of a table file holds: the schema (its directory and file
// name are not stored), the password, the record count and the record id
// counter, and where the counter and record 1 lie.
struct TableHeader : TableSchema {
  std::string password;  // as given; stored transformed
  int32_t recordCount = 0;
  int32_t autoCounter = 1;
  int64_t autoCounterOffset = 0;  // file offset of the counter (with a record id)
  int64_t headerSize = 0;         // file offset of record 1
};

// The bytes of a table file without records.  The columns' record layout,
// the data columns and the flags are not read: they follow from the columns.
std::vector<uint8_t> encodeHeader(const TableHeader& h);
// Reads and checks the header of the table file f into h, whose directory
// and file name are set (for the ".cin" file and the messages): level and
// driver name, column count and record size, every descriptor against the
// record layout; derives the data columns, the record id and the flags.
// Throws kCouldNotOpenTable with error 2 (a read failed), 117 (implausible
// structure) or 134 (corrupt driver name).
void decodeHeader(files::FileBlock& f, TableHeader* h);

}  // namespace vln
