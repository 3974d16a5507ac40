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
void encodeDescriptor(int level, const ColumnDesc& c, uint8_t* p);
ColumnDesc decodeDescriptor(int level, const uint8_t* p);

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
                                  int64_t* autoCounterOffset);

}  // namespace vln
