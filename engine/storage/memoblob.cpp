/*
 * Keeps a table's memo texts and blob values in two companion files of fixed-size blocks, with
 * block 0 holding a header: the head of the free list and the highest used block, plus the block
 * size for blobs. An operation reads that header through a Store, takes blocks from a free list
 * threaded through the free blocks' link fields (or extends past the highest block), writes its
 * chain and writes the header last. Memo chains end at an end mark; blob chains carry their byte
 * count in the first block. Chains written during an edit stay pending until a record write adopts
 * them, and replaced chains are freed at once or retired while a journal is active. The block
 * interface streams memo text and blob bytes through process-wide transfer state, and blob
 * transfers hold the memo lock from begin to finish.
 */
#include "storage/memoblob.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "common/codepage.h"
#include "common/errors.h"
#include "common/settings.h"
#include "platform/os.h"
#include "storage/crypt.h"
#include "storage/netware.h"
#include "storage/relation.h"

namespace vln::memo {

namespace {

// When false, freeMemoChain returns true without touching the file, so freed memo chains stay
// allocated and are never reused; blob chains are freed regardless.
bool gFreeMemos = true;

// ---- the block store shared by both files ----------------------------------------------

// One file's block scheme: header numbers, block transfers and the
// allocator.  Header numbers live here only for the duration of one
// operation under the memo lock; they are read from the file first.
class Store {
 public:
  // A memo file with 2-byte references (memoRefSize 2, set by openFiles when no memo column has
  // size 3) uses 16-bit header and link fields, so block numbers stop at 0xFFFF; otherwise 32-bit
  // fields and kMaxMemoBlock apply.
  static Store memoOf(TVlnRelation& r) {
    bool shortForm = r.memo.memoRefSize == 2;
    return Store(r, r.memo.memoFile, false, kMemoBlockSize, shortForm ? 2 : 4, shortForm ? 0xFFFF : kMaxMemoBlock,
                 &r.memo.memoDamaged);
  }
  // Blob files always use 32-bit links, and their block size is the one found in the header at
  // open (r.memo.blobBlockSize), not a constant.
  static Store blobOf(TVlnRelation& r) {
    return Store(r, r.memo.blobFile, true, r.memo.blobBlockSize, 4, 0x7FFFFFFE, &r.memo.blobDamaged);
  }

  int blockSize() const { return size_; }
  int linkSize() const { return linkSize_; }
  int32_t next() const { return next_; }
  int32_t highest() const { return highest_; }
  // Sets the header numbers in memory only; nothing reaches the file until writeHeader, which is
  // how the writers roll back: putting back the saved numbers discards every block they took.
  void restore(int32_t next, int32_t highest) {
    next_ = next;
    highest_ = highest;
  }
  bool damaged() const { return *damaged_; }
  // The error is recorded only on the change from undamaged to damaged, so it is reported once;
  // the flag stays set in the relation until openFiles or recreateFiles clears it.
  void markDamaged() {
    if (!*damaged_) recordError(blob_ ? errBlobDamaged : errMemoDamaged, r_.fullName());
    *damaged_ = true;
  }
  // Block 0 is the header, so chain blocks are numbered 1 to highest; a link outside that range is
  // damage.
  bool inUse(int32_t n) const { return n >= 1 && n <= highest_; }

  // Reads the header numbers; a header that cannot be right marks the file damaged.
  bool readHeader() {
    std::vector<uint8_t> b(static_cast<size_t>(size_));
    if (!files::read(f_, 0, static_cast<uint32_t>(size_), r_.key, b.data())) return false;
    int32_t next, highest;
    if (linkSize_ == 2) {
      next = getU16(b.data());
      highest = getU16(b.data() + 2);
    } else {
      next = getI32(b.data());
      highest = getI32(b.data() + 4);
    }
    // next may equal highest + 1, meaning the free list is empty and the next allocation extends
    // the file. Example: next 5 with highest 4 is a file of four data blocks and no free block;
    // next 3 with highest 4 means block 3 heads the free list.
    if (highest < 0 || highest > limit_ || next < 1 || next > highest + 1) {
      markDamaged();
      return false;
    }
    next_ = next;
    highest_ = highest;
    return true;
  }

  bool writeHeader() const {
    std::vector<uint8_t> b(static_cast<size_t>(size_), 0);
    encodeHeader(b.data());
    return files::write(f_, 0, static_cast<uint32_t>(size_), r_.key, b.data());
  }

  void encodeHeader(uint8_t* b) const {
    if (linkSize_ == 2) {
      putU16(b, static_cast<uint16_t>(next_));
      putU16(b + 2, static_cast<uint16_t>(highest_));
    } else {
      putI32(b, next_);
      putI32(b + 4, highest_);
    }
    // Only blob headers record their block size, at offset 8 (readBlobHeader relies on it); memo
    // headers hold just the two numbers, with the rest of the block left as zeros.
    if (blob_) putI32(b + 8, size_);
  }

  bool readBlock(int32_t n, uint8_t* b) const {
    return files::read(f_, static_cast<int64_t>(n) * size_, static_cast<uint32_t>(size_), r_.key, b);
  }
  // Reads up to count consecutive blocks from block n in one transfer;
  // returns how many whole blocks arrived (each deciphered on its own, as
  // readBlock does), -1 on a read failure (status set).
  int32_t readRun(int32_t n, int32_t count, uint8_t* b) const {
    // readSome takes no key, so the run arrives raw; a short read at end of file yields fewer
    // blocks, and a trailing partial block is dropped by the division below.
    int64_t got = files::readSome(f_, static_cast<int64_t>(n) * size_, static_cast<uint32_t>(count) * static_cast<uint32_t>(size_), b);
    if (got < 0) return -1;
    const int32_t whole = static_cast<int32_t>(got / size_);
    if (r_.key != 0)
      for (int32_t i = 0; i < whole; ++i) crypt::decipher(b + static_cast<size_t>(i) * static_cast<size_t>(size_), static_cast<size_t>(size_), r_.key);
    return whole;
  }
  // Writes count consecutive blocks from block n in one transfer, each
  // block enciphered on its own (b keeps the plain bytes).
  bool writeRun(int32_t n, int32_t count, const uint8_t* b) const {
    const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(size_);
    if (r_.key == 0) return files::write(f_, static_cast<int64_t>(n) * size_, static_cast<uint32_t>(bytes), 0, b);
    // b is const and the caller still needs the plain bytes, so a copy is enciphered, and the
    // write then passes key 0 so the copy is not enciphered a second time.
    std::vector<uint8_t> c(b, b + bytes);
    for (int32_t i = 0; i < count; ++i) crypt::encipher(c.data() + static_cast<size_t>(i) * static_cast<size_t>(size_), static_cast<size_t>(size_), r_.key);
    return files::write(f_, static_cast<int64_t>(n) * size_, static_cast<uint32_t>(bytes), 0, c.data());
  }
  bool writeBlock(int32_t n, const uint8_t* b) const {
    return files::write(f_, static_cast<int64_t>(n) * size_, static_cast<uint32_t>(size_), r_.key, b);
  }

  int32_t linkOf(const uint8_t* b) const { return linkSize_ == 2 ? getU16(b) : getI32(b); }
  void putLink(uint8_t* b, int32_t v) const {
    if (linkSize_ == 2)
      putU16(b, static_cast<uint16_t>(v));
    else
      putI32(b, v);
  }

  // Takes the next block; *link receives the value its link field must
  // keep (where a chain written block after block continues).  0 when the
  // file is full, damaged or unreadable.  `taken` holds the blocks of the
  // current operation: a free list that hands one out twice is damaged.
  int32_t allocate(int32_t* link, std::vector<int32_t>& taken) {
    // Two sources: next beyond highest means the free list is empty and the file grows by one
    // block; otherwise next is a freed block whose link names the following free block.
    int32_t k = next_;
    if (k > highest_) {
      if (k > limit_) {
        recordError(errWriteMemo, r_.fullName());
        return 0;
      }
      // A fresh block's link is k + 1, the block that would be taken next, so a chain written from
      // fresh blocks links them in file order. Example: next 5, highest 4 gives k 5, highest 5,
      // next 6 and link 6.
      highest_ = k;
      next_ = k + 1;
      *link = next_;
    } else {
      // A free list that loops back would hand out a block that already holds earlier bytes of
      // this operation; taken catches that before the block is overwritten.
      if (std::find(taken.begin(), taken.end(), k) != taken.end()) {
        markDamaged();
        return 0;
      }
      std::vector<uint8_t> b(static_cast<size_t>(size_));
      if (!readBlock(k, b.data())) return 0;
      int32_t l = linkOf(b.data());
      // A link of highest + 1 is allowed: the last free block points just past the end, where
      // fresh blocks begin.
      if (l < 1 || l > highest_ + 1) {
        markDamaged();
        return 0;
      }
      // The block keeps its existing link as *link, so when a write fails before the header is
      // written, every overwritten free block still points where it did and the old free list
      // remains intact.
      next_ = l;
      *link = l;
    }
    // The same vector has to be passed for every block of one chain, or the duplicate check above
    // cannot see the earlier ones.
    taken.push_back(k);
    return k;
  }

 private:
  // damaged points at the relation's flag, so markDamaged on a temporary Store leaves its mark on
  // the relation.
  Store(TVlnRelation& r, files::FileBlock& f, bool blob, int size, int linkSize, int32_t limit, bool* damaged)
      : r_(r), f_(f), blob_(blob), size_(size), linkSize_(linkSize), limit_(limit), damaged_(damaged) {}

  TVlnRelation& r_;
  files::FileBlock& f_;
  bool blob_;
  int size_;
  int linkSize_;
  int32_t limit_;
  bool* damaged_;
  int32_t next_ = 1;
  int32_t highest_ = 0;
};

// The table's memo lock for one operation.
class MemoLock {
 public:
  // The lock is tried once, at construction; on failure the error is recorded and held() is false,
  // and callers check held() before touching the files.
  explicit MemoLock(TVlnRelation& r) : r_(r), held_(net::specialLock(r, net::kMemoLock)) {
    if (!held_) recordError(errLocking, r.fullName());
  }
  ~MemoLock() {
    // changed is passed on to the unlock; callers set it only after they have modified a file, so
    // an operation that only read releases with false.
    if (held_) net::specialUnlock(r_, net::kMemoLock, changed);
  }
  MemoLock(const MemoLock&) = delete;
  MemoLock& operator=(const MemoLock&) = delete;
  bool held() const { return held_; }
  bool changed = false;

 private:
  TVlnRelation& r_;
  bool held_;
};

// ---- memo chains -------------------------------------------------------------------------

enum class Walk { kOk, kDamaged, kIoError };

// The blocks a chain walk has visited, as ranges of consecutive numbers (a
// chain written in one piece is a single range); many scattered blocks
// spill into a hash set.
class VisitedBlocks {
 public:
  // False when n was visited before.
  bool add(int32_t n) {
    // Every range and the spill set are checked before n is recorded, so a block that repeats
    // anywhere in a chain is caught the first time it comes back.
    for (int i = 0; i < count_; ++i)
      if (n >= ranges_[i].first && n <= ranges_[i].last) return false;
    if (spill_.count(n) != 0) return false;
    // Only the latest range can grow: blocks 10, 11, 12 make the single range {10, 12}; a jump to
    // 40 opens a new range, and once 16 ranges exist further blocks go into the hash set one entry
    // each.
    if (count_ > 0 && n == ranges_[count_ - 1].last + 1) {
      ++ranges_[count_ - 1].last;
    } else if (count_ < kRanges) {
      ranges_[count_++] = Range{n, n};
    } else {
      spill_.insert(n);
    }
    return true;
  }

 private:
  struct Range {
    int32_t first, last;
  };
  static constexpr int kRanges = 16;
  Range ranges_[kRanges] = {};
  int count_ = 0;
  std::unordered_set<int32_t> spill_;
};

// Follows a memo chain from ref up to the block holding the end mark,
// collecting the text bytes and the blocks.  Blocks are read in runs: while
// the chain goes on into the next block, the following blocks come in the
// same transfer (runs double up to kMaxRun blocks).
Walk walkMemo(Store& s, int32_t ref, std::string* text, std::vector<int32_t>* blocks) {
  // Reads start at 8 blocks, and each time the chain continues right after the blocks at hand the
  // next run doubles, so a long chain stored in file order needs few transfers of up to 64 blocks.
  constexpr int32_t kFirstRun = 8;
  constexpr int32_t kMaxRun = 64;
  VisitedBlocks seen;
  // The buffer is sized for the largest run and each read overwrites it, so it needs no zero fill.
  auto run = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(kMaxRun) * kMemoBlockSize);
  int32_t runFirst = 0, runCount = 0, want = kFirstRun;
  const int textBytes = kMemoBlockSize - s.linkSize();
  for (int32_t n = ref;;) {
    // Checked before reading: a link outside 1..highest or a block seen before marks the memo file
    // damaged and stops the walk, so a cyclic or corrupt chain cannot loop.
    if (!s.inUse(n) || !seen.add(n)) {
      s.markDamaged();
      return Walk::kDamaged;
    }
    if (n < runFirst || n >= runFirst + runCount) {
      // The chain left the blocks at hand: read on from n.
      want = runCount > 0 && n == runFirst + runCount ? std::min(want * 2, kMaxRun) : kFirstRun;
      // The run never reaches past the highest used block.
      const int32_t count = std::min(want, s.highest() - n + 1);
      // A one-block run, or a run read that returned less than a whole block, falls back to
      // readBlock, which reports its own failure through the I/O status.
      int32_t got = count > 1 ? s.readRun(n, count, run.get()) : 0;
      if (got < 0) return Walk::kIoError;
      if (got == 0) {
        if (!s.readBlock(n, run.get())) return Walk::kIoError;
        got = 1;
      }
      runFirst = n;
      runCount = got;
    }
    const uint8_t* b = run.get() + static_cast<size_t>(n - runFirst) * kMemoBlockSize;
    if (blocks) blocks->push_back(n);
    const uint8_t* t = b + s.linkSize();
    size_t length = static_cast<size_t>(textBytes);
    // Text stops at the first zero byte or the first end mark, whichever comes first; the mark
    // search is confined to the bytes before the zero.
    if (const void* z = std::memchr(t, 0, length)) length = static_cast<size_t>(static_cast<const uint8_t*>(z) - t);
    if (const void* m = std::memchr(t, kEndMark, length)) length = static_cast<size_t>(static_cast<const uint8_t*>(m) - t);
    if (text) text->append(reinterpret_cast<const char*>(t), length);
    // A block whose text fills every byte means the chain goes on, and a cut block is the last
    // one. So text of an exact whole number of blocks is followed by one more block holding only
    // end marks, which writeMemoChain writes.
    if (length != static_cast<size_t>(textBytes)) return Walk::kOk;
    n = s.linkOf(b);
  }
}

bool memoRefInRange(int32_t ref) { return ref >= 1 && ref <= kMaxMemoBlock; }

// Writes bytes as a new chain; the header numbers are written last, so a
// failure leaves the file as it was (free blocks keep their link fields).
int32_t writeMemoChain(TVlnRelation& r, const std::string& bytes) {
  if (bytes.empty()) return 0;
  if (!r.memo.memoFile.counted || r.memo.memoDamaged) return -1;
  Store s = Store::memoOf(r);
  if (!s.readHeader()) return -1;
  // Saved so that any failure can put them back; the header is written only after every block has
  // been written.
  int32_t savedNext = s.next(), savedHighest = s.highest();
  const size_t textBytes = static_cast<size_t>(kMemoBlockSize - s.linkSize());
  std::vector<int32_t> taken;
  // Blocks that follow each other in the file are written together.
  constexpr int32_t kMaxRun = 64;
  auto run = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(kMaxRun) * kMemoBlockSize);
  int32_t runFirst = 0, runCount = 0;
  // Writes the run gathered so far in one transfer and empties it even on failure; an empty run
  // counts as success.
  auto writePending = [&]() {
    bool ok = runCount == 0 || s.writeRun(runFirst, runCount, run.get());
    runCount = 0;
    return ok;
  };
  int32_t first = 0;
  size_t pos = 0;
  for (;;) {
    // Each block takes up to textBytes bytes; when fewer remain (0 after text that exactly filled
    // the previous block), this block carries the end mark and the loop stops.
    size_t n = std::min(textBytes, bytes.size() - pos);
    int32_t link = 0;
    int32_t k = s.allocate(&link, taken);
    // The gathered run must be written before adding a block when it already holds 64 blocks or
    // the new block does not follow its last one; a failed allocation or write puts back the
    // numbers and returns -1 without touching the header.
    if (k == 0 || ((runCount == kMaxRun || (runCount > 0 && k != runFirst + runCount)) && !writePending())) {
      s.restore(savedNext, savedHighest);
      return -1;
    }
    if (runCount == 0) runFirst = k;
    uint8_t* b = run.get() + static_cast<size_t>(runCount++) * kMemoBlockSize;
    // Filled with end marks first, so the bytes after a short text are the end mark; a full block
    // is overwritten entirely by text.
    std::fill(b, b + kMemoBlockSize, kEndMark);
    std::memcpy(b + s.linkSize(), bytes.data() + pos, n);
    pos += n;
    // After allocating k with link l, allocate's next becomes l, so the following block taken is
    // exactly the one this link names; the chain's last block therefore points at the next free
    // block.
    s.putLink(b, link);
    if (first == 0) first = k;
    if (n < textBytes) break;  // this block holds the end mark
  }
  if (!writePending()) {
    s.restore(savedNext, savedHighest);
    return -1;
  }
  // Only once every block is on disk do next and highest move past the new chain.
  if (!s.writeHeader()) {
    // Part of the new header may have reached the file: put the old one back.
    s.restore(savedNext, savedHighest);
    s.writeHeader();
    return -1;
  }
  return first;
}

// Gives a memo chain back to the free list: its last block links to the
// old head and the chain's first block becomes the head.
bool freeMemoChain(TVlnRelation& r, int32_t ref) {
  // Out-of-range references, a closed or damaged file, or the switch being off count as nothing to
  // free and report success; only read and write failures return false.
  if (!gFreeMemos || ref <= 0 || ref >= kMaxMemoBlock || !r.memo.memoFile.counted || r.memo.memoDamaged) return true;
  Store s = Store::memoOf(r);
  if (!s.readHeader()) return false;
  std::vector<int32_t> blocks;
  // The whole chain is walked first; a damaged or unreadable chain is left where it is and nothing
  // is freed.
  if (walkMemo(s, ref, nullptr, &blocks) != Walk::kOk) return false;
  std::vector<uint8_t> b(kMemoBlockSize);
  // The chain's own links already join its blocks, so only the last needs a new link, to the old
  // free-list head, and the first becomes the head. Example: chain 7, 8, 9 with head 3: block 9
  // links to 3 and next becomes 7, giving the free list 7, 8, 9, 3.
  int32_t last = blocks.back();
  if (!s.readBlock(last, b.data())) return false;
  s.putLink(b.data(), s.next());
  if (!s.writeBlock(last, b.data())) return false;
  s.restore(ref, s.highest());
  return s.writeHeader();
}

// ---- blob chains ---------------------------------------------------------------------------

// Blocks that a value of `total` bytes takes.
int64_t blobBlocks(int32_t total, int blockSize) {
  // The first block spends 8 bytes on link and byte count, each further block 4 on its link.
  // Example with 512-byte blocks: 504 bytes fit in one block, and 1000 bytes need 1 + (1000 - 504
  // + 507) / 508 = 2 blocks.
  int64_t firstBytes = blockSize - 8, further = blockSize - 4;
  if (total <= firstBytes) return 1;
  return 1 + (static_cast<int64_t>(total) - firstBytes + further - 1) / further;
}

// Follows a blob chain; the data go to *data when given.
Walk walkBlob(Store& s, int32_t ref, std::vector<uint8_t>* data, std::vector<int32_t>* blocks, int32_t* total) {
  const int B = s.blockSize();
  std::vector<uint8_t> b(static_cast<size_t>(B));
  if (!s.inUse(ref)) {
    s.markDamaged();
    return Walk::kDamaged;
  }
  if (!s.readBlock(ref, b.data())) return Walk::kIoError;
  int32_t size = getI32(b.data() + 4);
  // A byte count needing more blocks than the file holds cannot be right; checking it before
  // following links also bounds the walk.
  if (size < 0 || blobBlocks(size, B) > s.highest()) {
    s.markDamaged();
    return Walk::kDamaged;
  }
  if (total) *total = size;
  if (blocks) blocks->push_back(ref);
  std::unordered_set<int32_t> seen{ref};
  int64_t left = size;
  // Each block contributes at most what remains, so the unused tail of the last block is never
  // delivered.
  size_t n = static_cast<size_t>(std::min<int64_t>(left, B - 8));
  if (data) data->insert(data->end(), b.begin() + 8, b.begin() + 8 + static_cast<long>(n));
  left -= static_cast<int64_t>(n);
  while (left > 0) {
    int32_t k = getI32(b.data());
    if (!s.inUse(k) || !seen.insert(k).second) {
      s.markDamaged();
      return Walk::kDamaged;
    }
    if (!s.readBlock(k, b.data())) return Walk::kIoError;
    if (blocks) blocks->push_back(k);
    n = static_cast<size_t>(std::min<int64_t>(left, B - 4));
    if (data) data->insert(data->end(), b.begin() + 4, b.begin() + 4 + static_cast<long>(n));
    left -= static_cast<int64_t>(n);
  }
  return Walk::kOk;
}

// Pushes every block of a blob chain onto the free list (rewritten as
// zeros).  The chain is checked whole before anything is changed.
bool freeBlobChain(TVlnRelation& r, int32_t ref) {
  if (ref == 0 || !r.memo.blobFile.counted || r.memo.blobDamaged) return true;
  Store s = Store::blobOf(r);
  if (!s.readHeader()) return false;
  std::vector<int32_t> blocks;
  if (walkBlob(s, ref, nullptr, &blocks, nullptr) != Walk::kOk) return false;
  std::vector<uint8_t> b(static_cast<size_t>(s.blockSize()));
  int32_t head = s.next();
  // Each block is zeroed, linked to the previous head and made the head, so the chain lands on the
  // free list reversed: chain 7, 8, 9 with head 3 gives the free list 9, 8, 7, 3.
  for (int32_t k : blocks) {
    std::fill(b.begin(), b.end(), 0);
    putI32(b.data(), head);
    if (!s.writeBlock(k, b.data())) {
      // Blocks already rewritten no longer hold the chain while the header is unchanged, so a
      // write failure partway marks the file damaged.
      s.markDamaged();
      return false;
    }
    head = k;
  }
  s.restore(head, s.highest());
  if (!s.writeHeader()) {
    s.markDamaged();
    return false;
  }
  return true;
}

// Writes a blob block after block.  The header is written only by finish(),
// so an abandoned or failed write gives every block back.
class BlobWriter {
 public:
  explicit BlobWriter(TVlnRelation& r) : r_(&r), s_(Store::blobOf(r)) {}

  // A total of 0 needs no blocks, and finish then returns reference 0; negative totals and a
  // closed or damaged file fail.
  bool begin(int32_t total) {
    total_ = total;
    if (total < 0 || !r_->memo.blobFile.counted || r_->memo.blobDamaged) return false;
    if (total == 0) return true;
    if (!s_.readHeader()) return false;
    savedNext_ = s_.next();
    savedHighest_ = s_.highest();
    buffer_.assign(static_cast<size_t>(s_.blockSize()), 0);
    // First block layout: link at 0, byte count at 4, data from 8. fill_ counts bytes after the
    // link, so starting it at 4 accounts for the byte-count field.
    putI32(buffer_.data() + 4, total);
    fill_ = 4;
    ok_ = true;
    return true;
  }

  // Takes up to `size` bytes (never more than announced); returns the count
  // taken, short when a block could not be written.
  size_t put(const uint8_t* data, size_t size) {
    if (!ok_) return 0;
    size_t room = static_cast<size_t>(total_ - taken_);
    size = std::min(size, room);
    const size_t payload = static_cast<size_t>(s_.blockSize() - 4);
    size_t done = 0;
    while (done < size) {
      // Copies up to the rest of the current block's payload (blockSize - 4 after the link); a
      // block that becomes full is written out by flush before more bytes go in.
      size_t n = std::min(size - done, payload - fill_);
      std::memcpy(buffer_.data() + 4 + fill_, data + done, n);
      fill_ += n;
      done += n;
      taken_ += static_cast<int64_t>(n);
      // On a failed flush the bytes of this block are reported as not taken and ok_ is false, so
      // every later put returns 0.
      if (fill_ == payload && !flush()) return done - n;
    }
    return done;
  }

  // The new reference: 0 for an empty value, -1 on failure.
  int32_t finish() {
    if (total_ == 0) return 0;
    // A writer given fewer bytes than begin announced fails: numbers put back, -1.
    if (!ok_ || taken_ != total_) return fail();
    // Writes the last, partly filled block; the buffer was zeroed after the previous flush, so the
    // unused tail is zeros.
    if (fill_ > 0 && !flush()) return -1;
    if (!s_.writeHeader()) {
      fail();
      // fail() has put back the saved numbers, so this rewrites the old header.
      s_.writeHeader();  // part of the new header may have reached the file
      return -1;
    }
    // With ok_ false after success, a following abandon() changes nothing, so callers can call
    // abandon unconditionally.
    ok_ = false;
    return first_;
  }

  void abandon() {
    // In memory only: the header on disk has not been changed, so putting back the numbers is all
    // an abandon needs.
    if (ok_) s_.restore(savedNext_, savedHighest_);
    ok_ = false;
  }
  TVlnRelation* relation() const { return r_; }

 private:
  bool flush() {
    int32_t link = 0;
    // blocks_ is also allocate's duplicate list, shared by every flush of this value.
    int32_t k = s_.allocate(&link, blocks_);
    // The link is filled in only now, once allocate has said what follows, and the block goes out
    // whole with its link in one transfer.
    if (k == 0 || (putI32(buffer_.data(), link), !s_.writeBlock(k, buffer_.data()))) {
      fail();
      return false;
    }
    // The first block written is the value's reference.
    if (first_ == 0) first_ = k;
    std::fill(buffer_.begin(), buffer_.end(), 0);
    fill_ = 0;
    return true;
  }
  int32_t fail() {
    s_.restore(savedNext_, savedHighest_);
    ok_ = false;
    return -1;
  }

  TVlnRelation* r_;
  Store s_;
  std::vector<int32_t> blocks_;
  std::vector<uint8_t> buffer_;
  size_t fill_ = 0;
  int32_t total_ = 0;
  int64_t taken_ = 0;
  int32_t first_ = 0;
  int32_t savedNext_ = 1, savedHighest_ = 0;
  bool ok_ = false;
};

// ---- pending chains --------------------------------------------------------------------

std::vector<int32_t>& pendingOf(TVlnRelation& r, bool blob) { return blob ? r.memo.pendingBlobs : r.memo.pendingMemos; }

void addPending(TVlnRelation& r, bool blob, int32_t ref) {
  if (ref > 0) pendingOf(r, blob).push_back(ref);
}

// Removes one occurrence; false when ref is not pending, which tells callers the chain belongs to
// a stored record rather than to the current edit.
bool takePending(TVlnRelation& r, bool blob, int32_t ref) {
  auto& v = pendingOf(r, blob);
  auto it = std::find(v.begin(), v.end(), ref);
  if (ref <= 0 || it == v.end()) return false;
  v.erase(it);
  return true;
}

bool freeChain(TVlnRelation& r, bool blob, int32_t ref) {
  return blob ? freeBlobChain(r, ref) : freeMemoChain(r, ref);
}

// The Memo and Blob columns that hold a reference in the record.
template <class F>
void forEachValueColumn(const TVlnRelation& r, F&& f) {
  // Columns failing the shape checks of isMemoColumn and isBlobColumn are skipped, so their bytes
  // are never read as references.
  for (size_t i = 0; i < r.columns.size(); ++i) {
    int d = static_cast<int>(i);
    if (isMemoColumn(r, d))
      f(d, false);
    else if (isBlobColumn(r, d))
      f(d, true);
  }
}

// A memo column of size 1 holds a 2-byte reference; every other memo column and every blob column
// holds 4 bytes.
int valueBytesOf(const ColumnDesc& c) { return c.type == ftMemo && c.size == 1 ? 2 : 4; }

// ---- text conventions -------------------------------------------------------------------

std::string toStored(const TVlnRelation& r, const std::string& s) { return r.level == 1 ? cp::ansiToOem(s) : s; }
// Level 1 tables keep text in the OEM code page; other levels store it as given.
std::string fromStored(const TVlnRelation& r, const std::string& s) { return r.level == 1 ? cp::oemToAnsi(s) : s; }

// Line kinds of the block interface.
enum LineEnd : uint8_t { kHardEnd = 0, kSoftBreak = 1, kNoSeparator = 2 };
// end tells how this line joins the next in storage: a hard end adds CR, a soft break LF, no
// separator nothing.
struct Line {
  std::string text;
  uint8_t end = kNoSeparator;
};

// Stored bytes -> the stream the block reader delivers: a hard line end
// becomes CR LF, a soft break a blank (lines longer than the display width
// continue without separator, so they need no splitting here).
std::string streamOf(const TVlnRelation& r, const std::string& stored) {
  // The output length is known in advance: each CR becomes two bytes and every other byte one.
  // Example: "ab\rc" (4 bytes, one CR) gives the 5 bytes "ab\r\nc".
  std::string out(stored.size() + static_cast<size_t>(std::count(stored.begin(), stored.end(), '\r')), '\0');
  char* o = out.data();
  const bool oem = r.level == 1;
  for (char ch : stored) {
    if (ch == '\r') {
      *o++ = '\r';
      *o++ = '\n';
    } else if (ch == '\n') {
      *o++ = ' ';
    } else {
      *o++ = oem ? static_cast<char>(cp::oemToAnsi(static_cast<uint8_t>(ch))) : ch;
    }
  }
  return out;
}

// Lines -> stored bytes.
std::string storedOf(const TVlnRelation& r, const std::vector<Line>& lines) {
  size_t total = 0;
  for (const Line& l : lines) total += l.text.size() + 1;
  std::string out;
  out.reserve(total);
  for (const Line& l : lines) {
    if (r.level == 1)
      out += toStored(r, l.text);
    else
      out += l.text;
    // kNoSeparator adds nothing, so a line cut at 70 characters joins the next one unbroken.
    if (l.end == kHardEnd) out += '\r';
    if (l.end == kSoftBreak) out += '\n';
  }
  return out;
}

// ---- process-wide transfer state -------------------------------------------------------------

struct MemoRead {
  // Each of the four transfers exists once per process; beginning one replaces whatever state was
  // there.
  bool active = false;
  std::string stream;
  size_t position = 0;
};

struct MemoWrite {
  bool active = false;
  std::vector<Line> lines;
};

struct BlobRead {
  bool active = false;
  TVlnRelation* rel = nullptr;
  // Tells endBlobRead that the memo lock taken by beginBlobRead still has to be released.
  bool locked = false;
  std::vector<uint8_t> buffer;  // the current block
  size_t position = 0;          // next byte of buffer to deliver
  size_t end = 0;               // end of the data in buffer
  // The link of the block in buffer: the block to read once buffer is used up.
  int32_t link = 0;
  int64_t left = 0;             // bytes not yet buffered
  // Blocks already read, so a link that loops back is caught.
  std::unordered_set<int32_t> seen;
};

struct BlobWrite {
  bool active = false;
  TVlnRelation* rel = nullptr;
  bool locked = false;
  // Kept across blockwrite calls; ending the transfer abandons it, which gives back its blocks
  // unless finish succeeded.
  std::unique_ptr<BlobWriter> writer;
};

MemoRead gMemoRead;
MemoWrite gMemoWrite;
BlobRead gBlobRead;
BlobWrite gBlobWrite;

// A relation that goes forgets its transfers (forget()): the relation of a
// transfer lives while it is set.
bool relationAlive(const TVlnRelation* r) { return r != nullptr; }

void endBlobRead() {
  // The lock is released only if it was taken; resetting to a fresh BlobRead drops the buffer and
  // the seen set.
  if (gBlobRead.locked && relationAlive(gBlobRead.rel)) net::specialUnlock(*gBlobRead.rel, net::kMemoLock, false);
  gBlobRead = BlobRead{};
}

void endBlobWrite(bool changed) {
  // The writer gives back its blocks before the lock is released; after a successful finish the
  // abandon changes nothing.
  if (gBlobWrite.writer) gBlobWrite.writer->abandon();
  if (gBlobWrite.locked && relationAlive(gBlobWrite.rel)) net::specialUnlock(*gBlobWrite.rel, net::kMemoLock, changed);
  gBlobWrite.writer.reset();
  gBlobWrite = BlobWrite{};
}

}  // namespace

// ---- files -------------------------------------------------------------------------------------

namespace {
bool writeNewFile(const std::string& path, const std::vector<uint8_t>& header, int32_t key) {
  files::FileBlock f;
  // createNew refuses an existing file (status 80), so an existing memo or blob file is never
  // overwritten here.
  if (!files::createNew(f, path, files::kModeExclusive)) return false;
  bool ok = files::write(f, 0, static_cast<uint32_t>(header.size()), key, header.data());
  files::close(f);
  // A new file whose header could not be written is removed, so a later attempt can create it
  // again.
  if (!ok) files::eraseName(path);
  return ok;
}

std::vector<uint8_t> emptyHeader(bool blob, bool shortForm, int blockSize) {
  std::vector<uint8_t> h(static_cast<size_t>(blob ? blockSize : kMemoBlockSize), 0);
  if (shortForm) {
    // Short form: next = 1 in 16 bits, with highest 0 from the zero fill; the long form holds the
    // same in 32-bit fields.
    putU16(h.data(), 1);
  } else {
    putI32(h.data(), 1);
    // Blob files always take the long form and record their block size at offset 8.
    if (blob) putI32(h.data() + 8, blockSize);
  }
  return h;
}
}  // namespace

bool writeNewMemoFile(const std::string& path, int32_t key, bool shortForm) {
  return writeNewFile(path, emptyHeader(false, shortForm, kMemoBlockSize), key);
}

bool writeNewBlobFile(const std::string& path, int32_t key, int blockSize) {
  return writeNewFile(path, emptyHeader(true, false, blockSize), key);
}

int newBlobBlockSize() {
  int32_t b = systemSettings().blobBlockSize;
  // A setting outside 16..kMaxBlobBlockSize falls back to 512.
  return b >= 16 && b <= kMaxBlobBlockSize ? b : 512;
}

namespace {

// Reads the blob header; enciphered, its size is known only once it is
// deciphered, so every size that could have been used is tried.
bool readBlobHeader(TVlnRelation& r, int64_t fileSize, int32_t* blockSize) {
  std::vector<uint8_t> raw(kMaxBlobBlockSize, 0);
  // Reads as much as the largest block could hold; a file shorter than 12 bytes cannot hold the
  // three header fields.
  int64_t got = files::readSome(r.memo.blobFile, 0, kMaxBlobBlockSize, raw.data());
  if (got < 12) return false;
  auto accept = [&](const uint8_t* h, int size) {
    int32_t stored = getI32(h + 8);
    // A stored size of 0 stands for 256, as in the unenciphered branch, so a deciphered 0 is
    // accepted only while trying 256.
    return stored == size || (stored == 0 && size == 256);
  };
  if (r.key == 0) {
    int32_t stored = getI32(raw.data() + 8);
    *blockSize = stored == 0 ? 256 : stored;
    return *blockSize >= 16 && *blockSize <= kMaxBlobBlockSize && *blockSize <= got;
  }
  // Likely sizes come first, then every possible size; some sizes appear twice, which costs only
  // time because the first match returns.
  std::vector<int> sizes = {512, 256, 1024, newBlobBlockSize()};
  for (int s = 16; s <= kMaxBlobBlockSize; ++s) sizes.push_back(s);
  std::vector<uint8_t> b;
  for (int s : sizes) {
    // Sizes larger than the bytes read or than the file are skipped.
    if (s > got || s > fileSize) continue;
    b.assign(raw.begin(), raw.begin() + s);
    crypt::decipher(b.data(), b.size(), r.key);
    if (accept(b.data(), s)) {
      *blockSize = s;
      return true;
    }
  }
  return false;
}

// The damage check of an opened file: the header must be readable and the
// file must hold every block the header counts.
void checkFile(TVlnRelation& r, bool blob) {
  files::FileBlock& f = blob ? r.memo.blobFile : r.memo.memoFile;
  bool& damaged = blob ? r.memo.blobDamaged : r.memo.memoDamaged;
  int64_t size = files::size(f);
  if (blob) {
    int32_t b = 256;
    if (size < 0 || !readBlobHeader(r, size, &b)) {
      damaged = true;
      // A damaged blob file still gets a usable block size, so later Store arithmetic never
      // divides or multiplies by a bad value.
      r.memo.blobBlockSize = 256;
      return;
    }
    r.memo.blobBlockSize = b;
  }
  Store s = blob ? Store::blobOf(r) : Store::memoOf(r);
  if (size < s.blockSize() || !s.readHeader()) {
    damaged = true;
    return;
  }
  // Whole blocks present, header included. Example: 512-byte blocks in a 2048-byte file give 4
  // blocks (0 to 3), so highest must be at most 3 and next at most 4.
  int64_t blocks = size / s.blockSize();
  if (blocks < s.next() || blocks <= s.highest()) damaged = true;
}

}  // namespace

int openFiles(TVlnRelation& r, uint8_t mode) {
  // Reset on each open, so damage flags from an earlier open do not carry over.
  r.memo.memoDamaged = r.memo.blobDamaged = false;
  // 4-byte memo references whenever any memo column has size 3; otherwise 2 bytes, which also
  // picks the memo file's link width.
  r.memo.memoRefSize = 2;
  for (const ColumnDesc& c : r.columns)
    if (c.type == ftMemo && c.size == 3) r.memo.memoRefSize = 4;
  if (r.hasMemo) {
    // The companion name is resolved case-insensitively, so a file whose name differs in case on
    // disk is still found.
    std::string path = os::resolveCaseInsensitive(r.companion(".mmo"));
    // An open failure returns at once; a memo file already opened stays open until closeFiles.
    if (!files::open(r.memo.memoFile, path, mode)) return errCannotOpenMemo;
    checkFile(r, false);
  }
  if (r.hasBlob) {
    std::string path = os::resolveCaseInsensitive(r.companion(".blb"));
    if (!files::open(r.memo.blobFile, path, mode)) return errCannotOpenBlob;
    checkFile(r, true);
  }
  return 0;
}

void closeFiles(TVlnRelation& r) {
  // Transfers on this relation end first, releasing the memo lock they hold, before the pending
  // chains are freed under a new lock.
  if (gBlobRead.rel == &r) endBlobRead();
  if (gBlobWrite.rel == &r) endBlobWrite(false);
  // Only writable tables free them; if the lock cannot be taken the chains stay allocated but
  // unreferenced, and the lists are cleared anyway.
  if ((!r.memo.pendingMemos.empty() || !r.memo.pendingBlobs.empty()) && r.writable) {
    // Values put by edits that never ended: no stored record references them.
    MemoLock lock(r);
    if (lock.held()) {
      for (int32_t ref : r.memo.pendingMemos) freeMemoChain(r, ref);
      for (int32_t ref : r.memo.pendingBlobs) freeBlobChain(r, ref);
      lock.changed = true;
    }
  }
  r.memo.pendingMemos.clear();
  r.memo.pendingBlobs.clear();
  files::close(r.memo.memoFile);
  files::close(r.memo.blobFile);
}

bool recreateFiles(TVlnRelation& r) {
  bool ok = true;
  if (gBlobWrite.rel == &r) endBlobWrite(false);
  if (gBlobRead.rel == &r) endBlobRead();
  MemoLock lock(r);
  // Only files currently open are emptied: a header with next 1 and highest 0, then the file cut
  // to that single block.
  if (r.hasMemo && r.memo.memoFile.counted) {
    Store s = Store::memoOf(r);
    s.restore(1, 0);
    if (s.writeHeader() && files::truncate(r.memo.memoFile, kMemoBlockSize))
      r.memo.memoDamaged = false;
    else
      ok = false;
  }
  if (r.hasBlob && r.memo.blobFile.counted) {
    int32_t old = r.memo.blobBlockSize;
    // A recreated blob file takes the block size from the current setting, and the header is
    // written at that size.
    r.memo.blobBlockSize = newBlobBlockSize();
    Store s = Store::blobOf(r);
    s.restore(1, 0);
    if (s.writeHeader() && files::truncate(r.memo.blobFile, r.memo.blobBlockSize)) {
      r.memo.blobDamaged = false;
    } else {
      // On failure the old size is put back and the file is marked damaged, since header and
      // length may no longer agree.
      r.memo.blobBlockSize = old;
      r.memo.blobDamaged = true;
      ok = false;
    }
  }
  // Pending references would point into emptied files, so they are forgotten.
  r.memo.pendingMemos.clear();
  r.memo.pendingBlobs.clear();
  lock.changed = true;
  if (!ok) recordError(errWriteFile, r.fullName());
  return ok;
}

// ---- references -----------------------------------------------------------------------------

bool isMemoColumn(const TVlnRelation& r, int desc) {
  if (desc < 0 || static_cast<size_t>(desc) >= r.columns.size()) return false;
  const ColumnDesc& c = r.columns[static_cast<size_t>(desc)];
  // The column must be wide enough for its reference and lie wholly inside the record.
  return c.type == ftMemo && c.bytes() >= valueBytesOf(c) && c.offset + valueBytesOf(c) <= r.recordSize;
}

bool isBlobColumn(const TVlnRelation& r, int desc) {
  if (desc < 0 || static_cast<size_t>(desc) >= r.columns.size()) return false;
  const ColumnDesc& c = r.columns[static_cast<size_t>(desc)];
  return c.type == ftBlob && c.bytes() >= 4 && c.offset + 4 <= r.recordSize;
}

int32_t reference(const TVlnRelation& r, int desc, const uint8_t* record) {
  if (!isMemoColumn(r, desc) && !isBlobColumn(r, desc)) return 0;
  const ColumnDesc& c = r.columns[static_cast<size_t>(desc)];
  const uint8_t* p = record + c.offset;
  return valueBytesOf(c) == 2 ? getU16(p) : getI32(p);
}

void setReference(const TVlnRelation& r, int desc, uint8_t* record, int32_t block) {
  if (!isMemoColumn(r, desc) && !isBlobColumn(r, desc)) return;
  const ColumnDesc& c = r.columns[static_cast<size_t>(desc)];
  uint8_t* p = record + c.offset;
  if (valueBytesOf(c) == 2)
    putU16(p, static_cast<uint16_t>(block));
  else
    putI32(p, block);
}

// ---- memo values -------------------------------------------------------------------------------

bool readMemoBytes(TVlnRelation& r, int32_t ref, std::string* bytes) {
  bytes->clear();
  if (ref == 0) return true;
  // Reference 0 is an empty memo: success with no bytes. Out-of-range references fail before any
  // lock is taken.
  if (!memoRefInRange(ref) || !r.memo.memoFile.counted) return false;
  MemoLock lock(r);
  if (!lock.held()) return false;
  Store s = Store::memoOf(r);
  if (!s.readHeader()) return false;
  return walkMemo(s, ref, bytes, nullptr) == Walk::kOk;
}

std::string memoText(TVlnRelation& r, int32_t ref, int maxLength, bool crAsBlank) {
  std::string stored;
  // Failures are ignored: the text is whatever the walk appended before it stopped, possibly
  // nothing.
  readMemoBytes(r, ref, &stored);
  std::string text = fromStored(r, stored);
  for (char& c : text) {
    // LF (a soft break in storage) always shows as a blank; CR (a hard end) only when crAsBlank is
    // set.
    if (c == '\n') c = ' ';
    if (c == '\r' && crAsBlank) c = ' ';
  }
  // A negative maxLength means no limit and 0 means 255. A text that reaches the limit is cut to
  // limit - 3 characters plus "...": with limit 10, a 10-character text becomes 7 characters and
  // "...".
  size_t limit = maxLength < 0 ? std::string::npos : maxLength == 0 ? 255 : static_cast<size_t>(maxLength);
  if (limit != std::string::npos && text.size() >= limit) text = text.substr(0, limit >= 3 ? limit - 3 : 0) + "...";
  return text;
}

int32_t writeMemoBytes(TVlnRelation& r, const std::string& bytes) {
  if (bytes.empty()) return 0;
  MemoLock lock(r);
  if (!lock.held()) return -1;
  int32_t ref = writeMemoChain(r, bytes);
  if (ref < 0) {
    recordError(errWriteMemo, r.fullName());
    return -1;
  }
  lock.changed = true;
  // The new chain stays pending until a record write adopts it, so if the edit is dropped the
  // chain can still be freed.
  addPending(r, false, ref);
  return ref;
}

int setMemoText(TVlnRelation& r, int desc, uint8_t* record, const std::string& text) {
  if (!isMemoColumn(r, desc) || r.memo.memoDamaged) return 1;
  std::string stored = toStored(r, text);
  std::string bytes;
  bytes.reserve(stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    // CR LF pairs become a lone CR, the stored hard line end, and an LF at the very start is
    // dropped; other lone LFs are kept and read back as soft breaks. Example: "a\r\nb\nc" stores
    // as "a\rb\nc".
    if (stored[i] == '\n' && (i == 0 || stored[i - 1] == '\r')) continue;
    bytes.push_back(stored[i]);
  }
  int32_t ref = writeMemoBytes(r, bytes);
  if (ref < 0) return 1;
  // replacePending frees the column's previous reference only when that one was itself pending,
  // written during this edit.
  replacePending(r, desc, record, ref);
  return 0;
}

// ---- blob values ---------------------------------------------------------------------------------

bool readBlob(TVlnRelation& r, int32_t ref, std::vector<uint8_t>* data) {
  data->clear();
  if (ref == 0) return true;
  if (!r.memo.blobFile.counted) return false;
  MemoLock lock(r);
  if (!lock.held()) return false;
  Store s = Store::blobOf(r);
  if (!s.readHeader()) return false;
  return walkBlob(s, ref, data, nullptr, nullptr) == Walk::kOk;
}

int32_t blobSize(TVlnRelation& r, int32_t ref) {
  if (ref == 0) return 0;
  if (!r.memo.blobFile.counted) return -1;
  MemoLock lock(r);
  if (!lock.held()) return -1;
  Store s = Store::blobOf(r);
  // Only the first block is read: the byte count is accepted if blobBlocks says it fits the file,
  // without walking the chain.
  if (!s.readHeader() || !s.inUse(ref)) return -1;
  std::vector<uint8_t> b(static_cast<size_t>(s.blockSize()));
  if (!s.readBlock(ref, b.data())) return -1;
  int32_t total = getI32(b.data() + 4);
  return total >= 0 && blobBlocks(total, s.blockSize()) <= s.highest() ? total : -1;
}

int32_t writeBlob(TVlnRelation& r, const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Sizes beyond the int32 range cannot be kept in the byte-count field.
  if (size > 0x7FFFFFFF) return -1;
  MemoLock lock(r);
  if (!lock.held()) return -1;
  BlobWriter w(r);
  int32_t ref = -1;
  if (w.begin(static_cast<int32_t>(size)) && w.put(data, size) == size) ref = w.finish();
  // Called in every case: after a successful finish it changes nothing, otherwise it discards the
  // blocks taken.
  w.abandon();
  if (ref < 0) {
    recordError(errWriteFile, r.companion(".blb"));
    return -1;
  }
  lock.changed = true;
  addPending(r, true, ref);
  return ref;
}

int32_t copyMemo(TVlnRelation& from, int32_t ref, TVlnRelation& to) {
  if (ref == 0) return 0;
  std::string bytes;
  if (!readMemoBytes(from, ref, &bytes)) return -1;
  // Converted only when exactly one side is level 1: OEM text moving to a table of another level
  // becomes ANSI, and the reverse.
  if (from.level != to.level && (from.level == 1 || to.level == 1)) bytes = toStored(to, fromStored(from, bytes));
  return writeMemoBytes(to, bytes);
}

int32_t copyBlob(TVlnRelation& from, int32_t ref, TVlnRelation& to) {
  if (ref == 0) return 0;
  std::vector<uint8_t> data;
  if (!readBlob(from, ref, &data)) return -1;
  return writeBlob(to, data.data(), data.size());
}

// ---- linked files ------------------------------------------------------------------------------------

int fileTypeOf(const std::string& fileName) {
  std::string ext;
  splitPath(fileName, nullptr, nullptr, &ext);
  ext = cp::upper(ext);
  static const std::pair<const char*, int> kTypes[] = {{".BMP", 1}, {".DIB", 1}, {".PCX", 2},  {".WAV", 3},
                                                       {".WMF", 4}, {".GIF", 5}, {".JPG", 6}, {".JPEG", 6}};
  for (const auto& [e, t] : kTypes)
    if (ext == e) return t;
  return 0;
}

int writeLinkedFile(TVlnRelation& r, const std::string& fileName, int type, int32_t* ref) {
  if (type == 0) type = fileTypeOf(fileName);
  if (type <= 0) return 1;
  std::string name = fileName.substr(0, 255);
  std::vector<uint8_t> data(4 + name.size() + 1, 0);
  // The first field is 2 * type - 1, always odd, and linkedFileName accepts only an odd field.
  // Example: a JPG (type 6) stores 11.
  putU16(data.data(), static_cast<uint16_t>(2 * type - 1));
  putU16(data.data() + 2, static_cast<uint16_t>(name.size()));
  std::memcpy(data.data() + 4, name.data(), name.size());
  // The total size counts the name without its terminating zero.
  int32_t total = static_cast<int32_t>(name.size()) + 4;
  MemoLock lock(r);
  if (!lock.held()) return 2;
  BlobWriter w(r);
  int32_t block = -1;
  if (w.begin(total) && w.put(data.data(), static_cast<size_t>(total)) == static_cast<size_t>(total))
    block = w.finish();
  w.abandon();
  // 1 for an unknown type, 2 for a lock or write failure, 0 with *ref set on success.
  if (block < 0) return 2;
  lock.changed = true;
  addPending(r, true, block);
  *ref = block;
  return 0;
}

std::string linkedFileName(TVlnRelation& r, int32_t ref) {
  std::vector<uint8_t> data;
  if (!readBlob(r, ref, &data) || data.size() < 4 || (getU16(data.data()) & 1) == 0) return std::string();
  // The stored length is believed only as far as the value's bytes go, and the name stops at any
  // zero inside it.
  size_t n = std::min<size_t>(getU16(data.data() + 2), data.size() - 4);
  std::string name(reinterpret_cast<const char*>(data.data() + 4), n);
  return name.substr(0, name.find('\0'));
}

void setFreeMemos(bool on) { gFreeMemos = on; }
bool freeMemos() { return gFreeMemos; }

// ---- record life cycle ------------------------------------------------------------------------------

void freeValues(TVlnRelation& r, const uint8_t* record) {
  // Each nonzero reference of the record gives up its chain, either now or, while a journal is
  // active, by parking it in retiredChains.
  if (!r.hasMemo && !r.hasBlob) return;
  MemoLock lock(r);
  if (!lock.held()) return;
  forEachValueColumn(r, [&](int d, bool blob) {
    int32_t ref = reference(r, d, record);
    if (ref == 0) return;
    // The chain leaves the pending list first, so closeFiles or discard cannot free it a second
    // time.
    takePending(r, blob, ref);
    // A rollback could bring the record and its references back, so the chain has to outlive the
    // protected operation.
    if (net::journalActive(r)) {
      r.memo.retiredChains.emplace_back(blob, ref);
      return;
    }
    freeChain(r, blob, ref);
    lock.changed = true;
  });
}

// Gives the record its own copies of every memo and blob value, all or nothing.
bool copyValues(TVlnRelation& r, uint8_t* record) {
  if (!r.hasMemo && !r.hasBlob) return true;
  std::vector<std::pair<int, int32_t>> made;  // descriptor, new reference
  bool ok = true;
  forEachValueColumn(r, [&](int d, bool blob) {
    int32_t ref = reference(r, d, record);
    if (!ok || ref == 0) return;
    // copyMemo and copyBlob write new chains that go on the pending list.
    int32_t copy = blob ? copyBlob(r, ref, r) : copyMemo(r, ref, r);
    if (copy < 0)
      ok = false;
    else
      made.emplace_back(d, copy);
  });
  // On failure every copy made so far is taken off pending and freed, and the record keeps its old
  // references.
  if (!ok) {
    MemoLock lock(r);
    for (const auto& [d, ref] : made) {
      bool blob = isBlobColumn(r, d);
      takePending(r, blob, ref);
      if (lock.held()) freeChain(r, blob, ref);
    }
    lock.changed = true;
    return false;
  }
  // References are replaced only after every copy succeeded.
  for (const auto& [d, ref] : made) setReference(r, d, record, ref);
  return true;
}

// before is the previously stored record (null for a new one), after the record just stored.
void afterWrite(TVlnRelation& r, const uint8_t* before, const uint8_t* after) {
  if (!r.hasMemo && !r.hasBlob) return;
  bool anyOld = false;
  forEachValueColumn(r, [&](int d, bool blob) {
    int32_t now = reference(r, d, after);
    // Every reference now in the stored record leaves the pending list, so closeFiles and discard
    // will not free it.
    takePending(r, blob, now);
    // A first pass without the lock finds out whether any old chain must go; the lock is taken
    // only then.
    if (before && reference(r, d, before) != 0 && reference(r, d, before) != now) anyOld = true;
  });
  if (!anyOld) return;
  MemoLock lock(r);
  if (!lock.held()) return;
  forEachValueColumn(r, [&](int d, bool blob) {
    int32_t old = reference(r, d, before), now = reference(r, d, after);
    if (old == 0 || old == now) return;
    // A rollback of the protected operation would bring the old reference
    // back: its chain must outlive the operation.
    if (net::journalActive(r)) {
      r.memo.retiredChains.emplace_back(blob, old);
      return;
    }
    freeChain(r, blob, old);
    lock.changed = true;
  });
}

void releaseRetired(TVlnRelation& r) {
  if (r.memo.retiredChains.empty()) return;
  std::vector<std::pair<bool, int32_t>> chains;
  // Swapped out first, so the list is empty whatever happens below.
  chains.swap(r.memo.retiredChains);
  MemoLock lock(r);
  if (!lock.held()) return;  // the blocks stay unused; nothing points at them
  for (const auto& [blob, ref] : chains) freeChain(r, blob, ref);
  lock.changed = true;
}

// Forgetting the retired chains keeps them allocated, which is what a restored record needs.
void keepRetired(TVlnRelation& r) { r.memo.retiredChains.clear(); }

// Frees chains written during an edit that is given up: references in current that are still
// pending and differ from those in original.
void discard(TVlnRelation& r, const uint8_t* current, const uint8_t* original) {
  if (r.memo.pendingMemos.empty() && r.memo.pendingBlobs.empty()) return;
  std::vector<std::pair<bool, int32_t>> victims;
  forEachValueColumn(r, [&](int d, bool blob) {
    int32_t ref = reference(r, d, current);
    // A reference that is also in the original record belongs to stored data and is kept.
    if (ref == 0 || (original && reference(r, d, original) == ref)) return;
    if (takePending(r, blob, ref)) victims.emplace_back(blob, ref);
  });
  if (victims.empty()) return;
  MemoLock lock(r);
  if (!lock.held()) return;
  for (const auto& [blob, ref] : victims) freeChain(r, blob, ref);
  lock.changed = true;
}

void replacePending(TVlnRelation& r, int desc, uint8_t* record, int32_t block) {
  bool blob = isBlobColumn(r, desc);
  int32_t old = reference(r, desc, record);
  // Only a pending old chain is freed here; an old reference from a stored record is left for
  // afterWrite, which frees it once the new record is stored.
  if (old != block && takePending(r, blob, old)) {
    MemoLock lock(r);
    if (lock.held()) {
      freeChain(r, blob, old);
      lock.changed = true;
    }
  }
  setReference(r, desc, record, block);
}

bool memoDamaged(const TVlnRelation& r) { return r.memo.memoDamaged; }
bool blobDamaged(const TVlnRelation& r) { return r.memo.blobDamaged; }

// ---- the block interface -------------------------------------------------------------------------------

bool memoWriteInProgress() { return gMemoWrite.active; }

// Drops the transfer state of a relation that goes away, without calling the lock or the writer on
// it.
void forget(const TVlnRelation& r) {
  if (gBlobRead.rel == &r) gBlobRead = BlobRead{};
  if (gBlobWrite.rel == &r) gBlobWrite = BlobWrite{};
}

// Resets all four transfers; ending the blob transfers releases the memo lock and gives back the
// blocks of an unfinished write.
void endTransfers() {
  gMemoRead = MemoRead{};
  gMemoWrite = MemoWrite{};
  endBlobRead();
  endBlobWrite(false);
}

// Memo reading: the whole stream is prepared at the start.
int32_t beginMemoRead(TVlnRelation& r, int32_t ref) {
  gMemoRead = MemoRead{};
  // kRamText and out-of-range references give -1 and leave no read active.
  if (ref == kRamText || ref < 0 || ref > kMaxMemoBlock) return -1;
  std::string stored;
  readMemoBytes(r, ref, &stored);  // a damaged chain delivers what could be read
  gMemoRead.stream = streamOf(r, stored);
  gMemoRead.active = true;
  // The byte count the block reads will deliver, capped at 0x7FFFFFFF.
  return static_cast<int32_t>(std::min<size_t>(gMemoRead.stream.size(), 0x7FFFFFFF));
}

int32_t memoReadBlock(void* buffer, uint16_t length) {
  if (!gMemoRead.active || !buffer) return 0;
  size_t n = std::min<size_t>(length, gMemoRead.stream.size() - gMemoRead.position);
  std::memcpy(buffer, gMemoRead.stream.data() + gMemoRead.position, n);
  gMemoRead.position += n;
  return static_cast<int32_t>(n);
}

void endMemoRead() { gMemoRead = MemoRead{}; }

void beginMemoWrite() {
  gMemoWrite = MemoWrite{};
  gMemoWrite.active = true;
}

int32_t memoWriteBlock(const void* data, uint16_t length) {
  if (!gMemoWrite.active) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  auto& lines = gMemoWrite.lines;
  // Lines wrap after about 70 characters: room for that from the start.
  constexpr size_t kLineRoom = 80;
  // Each call starts a new line, and the previous call's last line ends without separator, so text
  // from consecutive calls joins unbroken in storage.
  lines.emplace_back();
  lines.back().text.reserve(kLineRoom);
  std::string* cur = &lines.back().text;  // the line being filled
  size_t lastBlank = std::string::npos;
  for (uint16_t i = 0; p && i < length; ++i) {
    char c = static_cast<char>(p[i]);
    // A zero byte ends this call's data; the rest of the block is ignored, yet the whole length is
    // reported as taken.
    if (c == 0) break;
    // LF is dropped and CR alone ends a line hard, so CR LF input gives one hard end.
    if (c == '\n') continue;
    if (c == '\r') {
      lines.back().end = kHardEnd;
      lines.emplace_back();
      lines.back().text.reserve(kLineRoom);
      cur = &lines.back().text;
      lastBlank = std::string::npos;
      continue;
    }
    // The wrap is checked only when a non-blank arrives at a line already over 70, so blanks never
    // start a new line and trailing blanks can make a line longer.
    if (c != ' ' && cur->size() > 70) {
      Line rest;
      rest.text.reserve(kLineRoom);
      // With a blank on the line, the word after the last blank moves to the new line and the
      // blank itself becomes the soft break. Example: a 71-character line whose last blank is at
      // 60 keeps 60 characters and passes 10 on.
      if (lastBlank != std::string::npos) {
        rest.text.assign(*cur, lastBlank + 1);
        cur->resize(lastBlank);
        lines.back().end = kSoftBreak;
      } else {
        // Without a blank the line is cut hard at 70 and the rest continues without separator.
        rest.text.assign(*cur, 70);
        cur->resize(70);
        lines.back().end = kNoSeparator;
      }
      lines.push_back(std::move(rest));
      cur = &lines.back().text;
      lastBlank = std::string::npos;
    }
    if (c == ' ') {
      lastBlank = cur->size();
      cur->push_back(c);
      continue;
    }
    // A run of other characters goes in at once while the line has room
    // (a line takes a character without wrapping while it holds at most 70).
    uint16_t j = i + 1;
    for (size_t room = cur->size() < 70 ? 70 - cur->size() : 0; j < length && room > 0; ++j, --room) {
      const char d = static_cast<char>(p[j]);
      if (d == 0 || d == '\n' || d == '\r' || d == ' ') break;
    }
    cur->append(reinterpret_cast<const char*>(p + i), j - i);
    i = static_cast<uint16_t>(j - 1);
  }
  lines.back().end = kNoSeparator;
  return length;
}

// Writes the collected lines as a new chain; -1 on failure.
int32_t finishMemoWrite(TVlnRelation& r) {
  std::string bytes = storedOf(r, gMemoWrite.lines);
  // Cleared before writing, so the transfer is over whether the write succeeds or not.
  gMemoWrite = MemoWrite{};
  if (bytes.empty()) return 0;
  if (r.memo.memoDamaged) return -1;
  return writeMemoBytes(r, bytes);
}

void abandonMemoWrite() { gMemoWrite = MemoWrite{}; }

int32_t beginBlobRead(TVlnRelation& r, int32_t ref) {
  endBlobRead();
  // The memo lock is held from here until finishBlobRead or endTransfers, across every blockread
  // call.
  if (!net::specialLock(r, net::kMemoLock)) {
    recordError(errLocking, r.fullName());
    return -1;
  }
  gBlobRead.active = true;
  gBlobRead.rel = &r;
  gBlobRead.locked = true;
  // From here on failures return 0 with the read still active and locked; later blockreads deliver
  // nothing because position, end and left are all 0.
  if (ref == 0 || !r.memo.blobFile.counted) return 0;
  Store s = Store::blobOf(r);
  if (!s.readHeader()) return 0;
  if (!s.inUse(ref)) {
    s.markDamaged();
    return 0;
  }
  gBlobRead.buffer.assign(static_cast<size_t>(s.blockSize()), 0);
  if (!s.readBlock(ref, gBlobRead.buffer.data())) return 0;
  int32_t total = getI32(gBlobRead.buffer.data() + 4);
  if (total < 0 || blobBlocks(total, s.blockSize()) > s.highest()) {
    s.markDamaged();
    return 0;
  }
  gBlobRead.seen.insert(ref);
  gBlobRead.position = 8;
  size_t n = static_cast<size_t>(std::min<int64_t>(total, s.blockSize() - 8));
  gBlobRead.end = 8 + n;
  gBlobRead.left = total - static_cast<int64_t>(n);
  // The link names the second block, which is read only if left is above 0.
  gBlobRead.link = getI32(gBlobRead.buffer.data());
  return total;
}

int32_t blobReadBlock(void* buffer, uint16_t length) {
  BlobRead& st = gBlobRead;
  if (!st.active || !buffer || !relationAlive(st.rel)) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < length) {
    if (st.position == st.end) {
      if (st.left <= 0) break;
      Store s = Store::blobOf(*st.rel);
      // The header is read again at each new block so the link is checked against the current
      // highest block.
      if (!s.readHeader()) break;
      // A bad or repeated link ends the transfer: left goes to 0, so later calls deliver nothing
      // more.
      if (!s.inUse(st.link) || !st.seen.insert(st.link).second) {
        s.markDamaged();
        st.left = 0;
        break;
      }
      if (!s.readBlock(st.link, st.buffer.data())) break;
      size_t n = static_cast<size_t>(std::min<int64_t>(st.left, s.blockSize() - 4));
      st.position = 4;
      st.end = 4 + n;
      st.left -= static_cast<int64_t>(n);
      st.link = getI32(st.buffer.data());
    }
    size_t n = std::min(static_cast<size_t>(length) - done, st.end - st.position);
    std::memcpy(out + done, st.buffer.data() + st.position, n);
    st.position += n;
    done += n;
  }
  return static_cast<int32_t>(done);
}

void finishBlobRead() { endBlobRead(); }

// 0, or -25 when the blob file is damaged or cannot be written.
int16_t beginBlobWrite(TVlnRelation& r, int32_t total) {
  // A blob write still in progress is abandoned first and its blocks given back.
  endBlobWrite(false);
  if (!net::specialLock(r, net::kMemoLock)) {
    recordError(errLocking, r.fullName());
    return kCouldNotWrite;
  }
  gBlobWrite.active = true;
  gBlobWrite.rel = &r;
  gBlobWrite.locked = true;
  gBlobWrite.writer = std::make_unique<BlobWriter>(r);
  // The writer exists before this check so endBlobWrite has something to abandon; on failure the
  // error matching the cause is recorded, the lock released and no write left active.
  if (r.memo.blobDamaged || !gBlobWrite.writer->begin(total)) {
    if (!r.memo.blobDamaged) recordError(errWriteFile, r.companion(".blb"));
    else recordError(errBlobDamaged, r.fullName());
    endBlobWrite(false);
    return kCouldNotWrite;
  }
  return 0;
}

int32_t blobWriteBlock(const void* data, uint16_t length) {
  if (!gBlobWrite.active || !gBlobWrite.writer) return kInvalidPassword;
  // A relation gone mid-write ends the transfer, answered like a call with no write active.
  if (!relationAlive(gBlobWrite.rel)) {
    endBlobWrite(false);
    return kInvalidPassword;
  }
  if (!data) return 0;
  // The count put accepted, less than length once the announced total is reached or a block write
  // failed.
  return static_cast<int32_t>(gBlobWrite.writer->put(static_cast<const uint8_t*>(data), length));
}

void abandonBlobWrite() { endBlobWrite(false); }

bool blobWriteActiveOn(const TVlnRelation& r) { return gBlobWrite.active && gBlobWrite.rel == &r; }

// The new reference (0 for an empty value) or -1; the memo lock is released.
int32_t finishBlobWrite() {
  if (!gBlobWrite.active || !gBlobWrite.writer || !relationAlive(gBlobWrite.rel)) {
    endBlobWrite(false);
    return -1;
  }
  TVlnRelation& r = *gBlobWrite.rel;
  int32_t ref = gBlobWrite.writer->finish();
  if (ref > 0) addPending(r, true, ref);
  if (ref < 0) recordError(errWriteFile, r.companion(".blb"));
  // changed is true only when a chain was written, so a zero or failed result releases the lock
  // unchanged.
  endBlobWrite(ref > 0);
  return ref;
}

}  // namespace vln::memo
