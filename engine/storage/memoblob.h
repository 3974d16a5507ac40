// Memo and blob values referenced by records.
//
// Both companion files are chains of fixed-size blocks.  Block 0 is the
// header (next block to allocate, highest block ever allocated, and for the
// blob file its block size); every other block starts with a link field.
// Freed blocks form a free list threaded through the same link fields, whose
// end is the block just past the highest one, so one test (is the block to
// take above the highest block?) tells a fresh block from a reused one.
//
//  memo file (".mmo"): 256-byte blocks; the long form has 4-byte links and
//    252 text bytes per block, the short form (tables whose Memo columns hold
//    16-bit references) 2-byte links, 254 text bytes and no block above
//    65535.  A text ends at the first 26 or 0 byte; the rest of its last block
//    holds 26 bytes, and a text that fills its last block exactly is followed
//    by one block of 26 bytes only.
//  blob file (".blb"): block size B from the header (0 means 256, at most
//    1024); the first block of a value holds link, total size and B - 8 data
//    bytes, further blocks link and B - 4 data bytes.  No end mark: readers
//    stop at the total size.
//
// Every block (header included) is enciphered whole with the table key.
// Chains read from a file are checked as they are followed: a block number
// past the highest block, a block met twice or a total size that the file
// cannot hold marks the file damaged; nothing is followed out of bounds.
// A damaged file stays readable as far as it goes but refuses writes until
// the table is closed.
//
// Ownership of chains: a chain written for a value first belongs to the edit
// or append that asked for it ("pending").  It becomes the record's once the
// record is written (afterWrite); the chain the record held before is freed
// only then.  A cancelled or failed edit frees its pending chains and keeps
// the old ones.  All file work runs under the table's memo lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vln {
class TVlnRelation;
}

namespace vln::memo {

constexpr int kMemoBlockSize = 256;
constexpr int kMaxBlobBlockSize = 1024;
constexpr int32_t kMaxMemoBlock = 0x7FFFFF;
constexpr int32_t kRamText = 0x7FFFFFFF;  // the working text of the long text store
constexpr uint8_t kEndMark = 26;

// ---- files ---------------------------------------------------------------------------

// Writes a new, empty memo or blob file; fails when the file exists.
bool writeNewMemoFile(const std::string& path, int32_t key, bool shortForm = false);
bool writeNewBlobFile(const std::string& path, int32_t key, int blockSize);
// Block size for new blob files: the setting when it is usable (16 … 1024), else 512.
int newBlobBlockSize();
// Opens the relation's memo and blob files (those its columns ask for) with
// the given file mode and reads their headers.  Returns 0, or the error
// number 31 / 111 when a file cannot be opened.  A damaged file still opens.
int openFiles(TVlnRelation& r, uint8_t mode);
// Ends transfers on the relation, frees chains that no stored record
// references, and closes both files.
void closeFiles(TVlnRelation& r);
// Empties the memo and blob files (the table is being emptied).
bool recreateFiles(TVlnRelation& r);

// ---- references in records ------------------------------------------------------------

// The block number held by column descriptor `desc` (a Memo or Blob column);
// 0 for other columns.
int32_t reference(const TVlnRelation& r, int desc, const uint8_t* record);
void setReference(const TVlnRelation& r, int desc, uint8_t* record, int32_t block);
bool isMemoColumn(const TVlnRelation& r, int desc);
bool isBlobColumn(const TVlnRelation& r, int desc);

// ---- values ----------------------------------------------------------------------------

// The stored bytes of a memo up to its end mark (level-1 text still in code
// page 850).  False when the chain is damaged (what was read is kept) or the
// reference is out of range.
bool readMemoBytes(TVlnRelation& r, int32_t ref, std::string* bytes);
// A memo as one text: each LF as a blank, each CR as a blank with
// crAsBlank; maxLength < 0 means no limit, 0 means 255, and a text reaching
// the limit is cut to maxLength - 3 characters and "...".
std::string memoText(TVlnRelation& r, int32_t ref, int maxLength, bool crAsBlank);
// Stores a text as the memo of column `desc` in `record` (the record is
// written by the caller).  Returns 0, or 1 when the memo file is damaged or
// a write failed; the record then keeps its old reference.
int setMemoText(TVlnRelation& r, int desc, uint8_t* record, const std::string& text);
// Writes already stored memo bytes (CR and LF as they are) as a new pending
// chain; 0 for an empty text, -1 on failure.
int32_t writeMemoBytes(TVlnRelation& r, const std::string& bytes);

// The data of a blob; false when the chain is damaged.
bool readBlob(TVlnRelation& r, int32_t ref, std::vector<uint8_t>* data);
// Total size stored in the first block of a blob (0 for ref 0, -1 when damaged).
int32_t blobSize(TVlnRelation& r, int32_t ref);
// Writes data as a new pending blob chain; 0 for no data, -1 on failure.
int32_t writeBlob(TVlnRelation& r, const uint8_t* data, size_t size);

// Copies a value of `from` into a new pending chain of `to`; 0 for an empty
// value, -1 on failure (nothing of `to` is changed then).
int32_t copyMemo(TVlnRelation& from, int32_t ref, TVlnRelation& to);
int32_t copyBlob(TVlnRelation& from, int32_t ref, TVlnRelation& to);

// Linked files: a blob that holds only a file name.  The file type comes
// from the extension when type is 0.  Returns 0 with the new pending
// reference in *ref, 1 for an unknown extension, 2 for a write failure.
int fileTypeOf(const std::string& fileName);  // 0 when the extension is not known
int writeLinkedFile(TVlnRelation& r, const std::string& fileName, int type, int32_t* ref);
// The name a blob links to; empty when the blob holds content.
std::string linkedFileName(TVlnRelation& r, int32_t ref);

// The switch that turns freeing of memo chains off (on at start).
void setFreeMemos(bool on);
bool freeMemos();

// ---- record life cycle ------------------------------------------------------------------

// Frees the memo and blob chains of a record that is being deleted.
void freeValues(TVlnRelation& r, const uint8_t* record);
// Gives a copied record its own (pending) copies of the memo and blob values.
bool copyValues(TVlnRelation& r, uint8_t* record);
// After a record was written: frees the chains of `before` (may be null)
// that `after` no longer references; the chains of `after` are the record's.
void afterWrite(TVlnRelation& r, const uint8_t* before, const uint8_t* after);
// An append or edit was cancelled: frees the pending chains of `current`
// that `original` (may be null) does not reference.
void discard(TVlnRelation& r, const uint8_t* current, const uint8_t* original);
// A protected operation ended: frees the chains its records gave up.
void releaseRetired(TVlnRelation& r);
// A protected operation was rolled back: its records point at the retired
// chains again, so they stay.
void keepRetired(TVlnRelation& r);
// A value was put into column desc of an unwritten record: the chain it
// replaces is freed at once when it was pending, and the new one is pending.
void replacePending(TVlnRelation& r, int desc, uint8_t* record, int32_t block);

// ---- the block transfer of the exports --------------------------------------------------
// One memo read, one memo write, one blob read and one blob write at a time
// for the whole process, each between its begin and its end.

// Prepares the stream of a memo: its length, or -1 for a reference out of range.
int32_t beginMemoRead(TVlnRelation& r, int32_t ref);
int32_t memoReadBlock(void* buffer, uint16_t length);
void endMemoRead();
void beginMemoWrite();
int32_t memoWriteBlock(const void* data, uint16_t length);
// Writes the collected text as a new pending chain: its reference, 0 for an
// empty text, -1 on failure.  Ends the memo write.
int32_t finishMemoWrite(TVlnRelation& r);
void abandonMemoWrite();
// Takes the memo lock until finishBlobRead; the blob's total size (0 for none).
int32_t beginBlobRead(TVlnRelation& r, int32_t ref);
int32_t blobReadBlock(void* buffer, uint16_t length);
void finishBlobRead();
// Takes the memo lock until finishBlobWrite; 0 or -25.
int16_t beginBlobWrite(TVlnRelation& r, int32_t total);
// Bytes taken, or -12 when no blob write was started.
int32_t blobWriteBlock(const void* data, uint16_t length);
void abandonBlobWrite();
bool blobWriteActiveOn(const TVlnRelation& r);
// The new pending reference (0 for an empty value) or -1; releases the lock.
int32_t finishBlobWrite();

// ---- checks -------------------------------------------------------------------------------

bool memoDamaged(const TVlnRelation& r);
bool blobDamaged(const TVlnRelation& r);

// True while a memo write through the block interface is in progress.
bool memoWriteInProgress();
// Ends every transfer in progress (the engine is being reset).
void endTransfers();
// A relation is going away: transfers on it end without touching it.
void forget(const TVlnRelation& r);

}  // namespace vln::memo
