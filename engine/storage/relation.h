// An open table: the table file's header, its columns and structure
// sections, record input and output with the record cache, and the
// relation's working state that the record, index and expression routines use.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "storage/fieldtypes.h"
#include "storage/lowfiles.h"

struct TVlnFieldDesc;

namespace vln {

constexpr int kMaxRelations = 62;
constexpr int kMaxTableHandles = 50;
constexpr int kMaxIndexes = 15;
constexpr int kSearchKeySize = 260;
constexpr uint32_t kSignature = 0xFF57AA64u;

enum AccessRights : uint16_t {
  arAppend = 0x0001,
  arEdit = 0x0002,
  arDelete = 0x0004,
  arIndex = 0x0008,
  arExclusive = 0x0100,
};

enum AccessOrder : uint8_t { aoPhysical = 0, aoRecordList = 1, aoIndex = 2 };

struct Range {
  double minimum = 0;
  double maximum = 0;
};

// Recently read and written records of one relation.  Record n has one
// place (n - 1) modulo the capacity, so every operation costs the same
// however large the cache is, and a run of consecutive records never
// displaces itself.
class RecordCache {
 public:
  void reset(int recordSize);
  bool lookup(int32_t recNo, uint8_t* out) const;
  bool contains(int32_t recNo) const;
  void store(int32_t recNo, const uint8_t* record);
  void invalidate(int32_t recNo);
  void clear();
  int capacity() const { return capacity_; }
  bool enabled = true;

 private:
  size_t place(int32_t recNo) const { return static_cast<size_t>(recNo - 1) % static_cast<size_t>(capacity_); }

  int recordSize_ = 0;
  int capacity_ = 0;
  std::vector<int32_t> numbers_;
  std::vector<uint8_t> data_;
};

// The navigation state that cursors hand over to their relation.
struct WorkingState {
  int32_t currentRecord = 0;
  std::vector<int32_t> recordList;  // the records of access order "Markierung"
  std::vector<uint8_t> recordBuffer;
  uint8_t accessOrder = aoPhysical;
  uint8_t currentIndex = 0;
  uint8_t linkIndex = 0;
  uint8_t parentRelation = 0;
  std::array<uint8_t, kSearchKeySize> searchKey{};
};

// A relation's part in the lock protocol between processes (netware.h).
struct NetState {
  bool networked = false;          // takes part in the protocol
  bool readOnlyDirectory = false;  // lies in a directory of the read-only list
  bool exclusiveRequest = false;   // opened with the exclusive bit
  files::FileBlock lockFile;       // open while networked
  files::Mark mark;                // held on this session's slot while registered
  files::FileBlock logFile;        // the moved-record log
  int32_t ownSlot = 0;             // byte offset of this process's slot
  int32_t logPosition = 0;         // how far the log has been replayed
  int32_t lastSeenCounter = 0;     // change counter last accounted for
  int16_t readCount = 0;           // nesting of the read lock
  int16_t writeCount = 0;          // nesting of the write (or exclusive) lock
  int16_t recordLockCount = 0;
  int16_t recordIdCount = 0;
  int16_t memoCount = 0;
  uint8_t stateBeforeUpgrade = 0;
  files::FileBlock journal;        // open while journalActive
  bool journalActive = false;
  // Bookkeeping of this implementation.
  bool opening = false;            // between network open and its completion
  bool lost = false;               // the session could not register again
  bool inChangeHandler = false;
  bool inRecovery = false;
  bool journalDamaged = false;     // a journal that cannot be applied was reported
  uint32_t changeEpoch = 0;        // changes taken in
  uint32_t polledEpoch = 0;        // changeEpoch at the last VlnRegisterModifications
  bool indexFileReplaced = false;  // an index file was rebuilt under a new inode since the last release
  bool indexReloadPending = false;  // another process changed the table: indexes reopen under the next lock
  // Deletions of a protected operation, announced when it ends (a rollback
  // must not leave other sessions following moves that never happened).
  std::vector<std::pair<int32_t, int32_t>> deferredMoves;
};

// A table's memo and blob files and what is known of them (memoblob.h).
struct MemoState {
  files::FileBlock memoFile;
  files::FileBlock blobFile;
  int memoRefSize = 4;              // 2 for the short memo form
  int32_t blobBlockSize = 512;
  bool memoDamaged = false;
  bool blobDamaged = false;
  std::vector<int32_t> pendingMemos;  // chains no stored record references yet
  std::vector<int32_t> pendingBlobs;
  // Chains that records gave up during a protected operation (blob flag,
  // first block): freed when it ends, kept when it is rolled back.
  std::vector<std::pair<bool, int32_t>> retiredChains;
};

// What a table is: its name and place, its level, its columns with their
// enumeration values, expressions and ranges, its record id and the indexes
// its header lists.  The layers that compile expressions and statements
// over a table are given this alone.
struct TableSchema {
  // ---- identity ----
  std::string directory;    // full path ending in '/'
  std::string fileName;     // name with extension
  std::string fullName() const { return directory + fileName; }
  std::string baseName() const;     // file name without extension
  std::string companion(const std::string& extension) const;  // directory + base + extension
  bool isRelTable = false;  // extension ".rel"

  // ---- structure ----
  int level = 3;
  std::string driver;       // language driver name (level 3)
  uint16_t recordSize = 0;
  std::vector<ColumnDesc> columns;   // every descriptor of the file
  std::vector<int> dataColumns;      // interface column number - 1 -> index into columns
  std::vector<std::string> indexNames;  // index directory (slots 1..count)
  int autoIncColumn = 0;            // 1-based index into columns, 0 = none
  std::string recordIdDefinition;   // id-info index definition
  bool hasMemo = false, hasBlob = false, hasAutoInc = false;
  std::vector<std::vector<std::string>> enumValues;  // per descriptor (empty for non-enum)
  std::vector<std::string> expressions;              // per descriptor
  std::vector<Range> ranges;                         // per descriptor

  // ---- columns ----
  int dataColumnCount() const { return static_cast<int>(dataColumns.size()); }
  // Descriptor of interface column n (1-based); nullptr when out of range.
  const ColumnDesc* dataColumn(int n) const;
  int descriptorIndexOfDataColumn(int n) const;  // -1 when out of range
  // Interface column number of a name (a number selects that column); 0 when unknown.
  int findColumn(const std::string& name, bool prefix = false) const;
  std::string enumText(int descriptor, int value) const;
  int enumPosition(int descriptor, const std::string& text) const;
  // Fills a field description record for interface column n.
  void describeColumn(int n, TVlnFieldDesc* desc) const;
};

// What a layer above keeps with an open table (the index layer its open
// indexes); destroyed with the relation.
struct RelationAttachment {
  virtual ~RelationAttachment() = default;
};

// An open table: its schema, the table file with its records and record
// cache, the memo and blob state, its part in the lock protocol, and the
// working state that cursors hand over.
class TVlnRelation : public TableSchema {
 public:
  TVlnRelation();
  ~TVlnRelation();
  TVlnRelation(const TVlnRelation&) = delete;
  TVlnRelation& operator=(const TVlnRelation&) = delete;

  // ---- how it is open ----
  int handle = 0;           // relation slot 1..62
  bool temporary = false;   // holds a query result; deleted with its last handle
  std::string password;
  int32_t key = 0;
  uint16_t access = 0;
  bool writable = false;
  // The relation whose files this one uses when it is a second name of an
  // open table (closed before that one); nullptr for a table of its own.
  TVlnRelation* aliasOf = nullptr;

  // ---- the table file ----
  files::FileBlock file;
  int64_t headerSize = 0;
  int32_t recordCount = 0;
  bool indexOnly() const { return recordCount < 0; }
  int32_t autoCounter = 1;
  int64_t autoCounterOffset = 0;    // file offset of the counter
  // The record count the table header holds, as far as this process knows
  // it (storedCountKnown); trusted only while nobody else may write the file.
  int32_t storedCount = 0;
  bool storedCountKnown = false;
  RecordCache cache;
  // Sequential reading: the record whose miss continues a run of misses
  // (readRecord then reads several records ahead into the cache).
  int32_t sequentialNext = 0;
  std::vector<uint8_t> readAheadBuffer;

  // ---- the other state ----
  MemoState memo;
  NetState netState;
  WorkingState work;
  std::unique_ptr<RelationAttachment> indexes;  // the open indexes (indexes/maintenance.h)

  // ---- records ----
  int64_t recordOffset(int32_t n) const { return headerSize + static_cast<int64_t>(n - 1) * recordSize; }
  // Reads record n (through the cache); false with the I/O status on failure.
  bool readRecord(int32_t n, uint8_t* buffer);
  // Reads records n ... (as many as half the cache holds, none past the
  // record count) in one transfer into the cache: 1 done, 0 not possible,
  // -1 read failure (status set).
  int readAhead(int32_t n);
  bool writeRecord(int32_t n, const uint8_t* buffer);
  // Writes the record count into the header (only when it changed).
  bool writeRecordCount();
  bool writeIndexDirectory();
  // Writes the label of column descriptor `descriptor` into the header; the
  // descriptor's other bytes stay as they are in the file.
  bool writeColumnLabel(int descriptor);
  // Reads the index directory (and a level-1 table's ".cin" list) into indexNames.
  bool readIndexDirectory();
  bool writeAutoCounter();
  bool readAutoCounter();
  int64_t tableFileSize();
};

// Splits a path into directory (with trailing '/'), base name and extension (with '.').
void splitPath(const std::string& path, std::string* dir, std::string* base, std::string* ext);

}  // namespace vln
