// B-tree index files.
//
// One index file holds one B-tree of fixed-length keys.  The tree knows
// nothing of tables or collations: keys are opaque byte strings of length K,
// ordered by a caller-supplied "less" function.  Keys live in inner pages as
// well as in leaves (a classic B-tree).
//
// File layout (little-endian):
//   page 0:  P (2), K (2), item size K+2 (2), height (2), last page (2),
//            order n (2), maximum items M = 2n (2), index descriptor (57),
//            unused rest of the page
//   page k (k = 1 .. last page), at byte k * P:
//            leftmost child (2), item count c (2), c items of
//            (child page (2), key (K)), unused rest
// The root is always page 1.  Pages are never reused: the last page number
// only grows until the file is cleared.  A page holds at most M = 2n items
// and, except the root, at least n, with n = floor(floor((P-4)/(K+2))/2).
//
// Every operation returns 0 (done), 1 (not found, end of tree, already
// present, or a damaged file) or 2 (failure: I/O, out of memory, a limit of
// the format).  LastProblem() tells which, with a readable text.
//
// The handle caches one page per tree level (slots 1 .. height, slot 1 the
// root) so that walking in key order re-reads only the pages that change;
// slot 0 is a scratch buffer for neighbour pages, written through at once.
// Dirty pages stay cached between operations until the slot is reused,
// FlushBTree or CloseBTree.  Besides, the handle keeps clean images of the
// pages it wrote (a few MiB), so a page it changed is not read back.  All files go through the file layer; index pages
// are never enciphered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/lowfiles.h"

namespace vln::btree {

// Is key a less than key b?  Keys without child numbers; descriptor is the
// handle's index descriptor (57 bytes); extra is fixed when the handle is made.
using LessFn = bool (*)(const uint8_t* a, const uint8_t* b, const uint8_t* descriptor, void* extra);

constexpr int kHeaderSize = 14;
constexpr int kDescriptorOffset = 14;
constexpr int kDescriptorSize = 57;
// Header and descriptor must fit into page 0.
constexpr int kMinPageSize = kHeaderSize + kDescriptorSize;  // 71
constexpr int kMaxPageSize = 65535;
constexpr int kMaxHeight = 20;         // page stack: slot 0 + 20 levels
constexpr int kMaxPageNumber = 65535;  // 16-bit page numbers
constexpr int kDefaultPageSizeSetting = 4096;

enum Result : int { kDone = 0, kNotFound = 1, kFailed = 2 };

enum class Problem {
  kNone,
  kNotFound,        // 1: key not stored
  kAlreadyPresent,  // 1: insert of a stored key
  kEnd,             // 1: no further key / empty tree
  kDamaged,         // 1: the file contradicts itself
  kIo,              // 2: the file layer failed (see files::ioStatus())
  kNoMemory,        // 2: a page buffer could not be allocated
  kBadPageSize,     // 2: page size outside kMinPageSize .. kMaxPageSize
  kOrderZero,       // 2: key too long for the page size
  kHeightLimit,     // 2: the insert would need a level beyond kMaxHeight
  kPageLimit,       // 2: the insert would need a page number beyond kMaxPageNumber
  kBadArgument,     // 2: missing comparison function, wrong descriptor length
  kStopped,         // 2: the progress function of a bulk build asked to stop
};

struct ProblemInfo {
  Problem code = Problem::kNone;
  std::string text;
};
// The cause of the most recent result 1 or 2 of any B-tree operation.
const ProblemInfo& LastProblem();

// Page size of a new index file for the engine's page size setting and the
// key length: keys of exactly 8 bytes get 512-byte pages while the setting is
// at most 4096, else setting / 8; other keys get the setting itself.
int PageSizeFor(int32_t setting, int keyLength);
// Order n for a page size and key length (0 when not even two items fit).
int OrderFor(int pageSize, int keyLength);

class BTree;

// Creates (replacing) the file, writes page 0 and returns a handle on an empty
// tree.  descriptor may be null (an all-zero descriptor is kept by the handle);
// otherwise it must hold descriptorLength == 57 bytes and outlive the handle:
// the handle hands it to `less` and writes it back at flush and close.
int CreateBTree(const std::string& fileName, int pageSize, int keyLength, LessFn less, void* extra,
                uint8_t* descriptor, size_t descriptorLength, uint8_t openMode,
                std::unique_ptr<BTree>* out);
// Opens an existing file and checks its header; the stored descriptor is
// copied into descriptor (same rules as above).  A file whose header values
// do not fit together or that is shorter than the header promises gives 1.
int OpenBTree(const std::string& fileName, LessFn less, void* extra, uint8_t* descriptor,
              size_t descriptorLength, uint8_t openMode, std::unique_ptr<BTree>* out);
// Writes dirty pages; with writeHeader also header and descriptor, and cuts
// the file to (last page + 1) * P.  The handle is freed in every case.
int CloseBTree(std::unique_ptr<BTree>& tree, bool writeHeader);

class BTree {
 public:
  ~BTree();  // as CloseBTree without header write
  BTree(const BTree&) = delete;
  BTree& operator=(const BTree&) = delete;

  // Writes dirty pages, the 14-byte header and descriptor bytes
  // firstDescriptorByte .. 56 (descriptor null: the handle's own).
  int FlushBTree(const uint8_t* descriptor, int firstDescriptorByte);
  // Drops all pages: height 0, last page 0; header written, file cut to P.
  int ClearBTree();

  int Insert(const uint8_t* key);  // 1 when the key is already stored
  int Delete(const uint8_t* key);  // 1 when the key is not stored
  int Search(const uint8_t* key);  // 0 when the key is stored
  // Replaces key by the smallest stored key not below it; 1 when none.
  int FindGreaterOrEqual(uint8_t* key);
  int First(uint8_t* key);
  int Last(uint8_t* key);
  // key must be stored; it is replaced by its successor (predecessor).
  int Next(uint8_t* key);
  int Prev(uint8_t* key);

  // Bulk building: the header is not rewritten after each insert that
  // allocates pages; leaving building mode writes it when it changed.
  int SetBuilding(bool building);
  bool building() const { return building_; }
  // Fills an empty tree (height 0) with count keys given in ascending order,
  // no two equal: key i is base + order[i] * keyLength().  The tree is made
  // bottom-up with pages as full as the item limits allow; every page is
  // written once, in page order, before the header changes, so a failure
  // leaves the tree empty.  progress, when given, is told how many keys are
  // written so far and stops the build by returning false (result 2,
  // Problem::kStopped).  The header is written as after an insert that
  // allocates pages (deferred in building mode).
  int BuildSorted(const uint8_t* base, const uint32_t* order, size_t count,
                  bool (*progress)(size_t written, void* arg) = nullptr, void* arg = nullptr);

  // Validates the whole tree: key order within and across pages, item counts
  // (n .. M, the root 1 .. M, an empty root only in a one-level tree), child
  // numbers in range, every leaf at the same depth, no page reached twice.
  // 0 = sound, 1 = damaged (problem describes the first fault), 2 = I/O.
  // keyCount, when given, receives the number of keys of a sound tree.
  int CheckTree(std::string* problem = nullptr, uint64_t* keyCount = nullptr);
  int CountKeys(uint64_t* count) { return CheckTree(nullptr, count); }

  int pageSize() const { return pageSize_; }
  int keyLength() const { return keyLength_; }
  int itemSize() const { return itemSize_; }
  int height() const { return height_; }
  int lastPage() const { return lastPage_; }
  int order() const { return order_; }
  int maxItems() const { return maxItems_; }
  const std::string& fileName() const { return file_.name; }
  const uint8_t* descriptor() const { return descriptor_; }
  // True while every page buffer has been written and released (memory
  // reclaim skips such handles).
  bool flushed() const { return flushed_; }

 private:
  friend int CreateBTree(const std::string&, int, int, LessFn, void*, uint8_t*, size_t, uint8_t,
                         std::unique_ptr<BTree>*);
  friend int OpenBTree(const std::string&, LessFn, void*, uint8_t*, size_t, uint8_t,
                       std::unique_ptr<BTree>*);
  friend int CloseBTree(std::unique_ptr<BTree>&, bool);

  struct Slot {
    uint16_t page = 0;  // 0: holds no page
    bool dirty = false;
    uint8_t* buf = nullptr;
  };

  BTree();
  void setGeometry(int pageSize, int keyLength);
  bool allocateWorkBuffers();

  // internal results: the public ones plus kBad (damaged), mapped to 1
  int loadSlot(int slot, unsigned page, int level);
  int readScratch(unsigned page, int level);
  int writeScratch(unsigned page);
  int evictOthers(unsigned page, int keepSlot);
  int ensureBuffer(Slot& slot);
  int validatePage(const uint8_t* buf, unsigned page, int level);
  int searchPage(const uint8_t* buf, const uint8_t* key, int* pos, bool* found);
  int findPath(const uint8_t* key, int* level);
  int descendEdge(int fromLevel, unsigned page, bool rightmost);
  int climbNext(int level, const uint8_t** result);
  int climbPrev(int level, const uint8_t** result);
  int flushPages();
  void releasePages();  // writes and frees what it can; sets flushed_
  void dropPages();     // forgets cached pages without writing them
  int writeHeader();
  int headerChanged();
  int writePage(unsigned page, const uint8_t* buf);
  int readPage(unsigned page, uint8_t* buf);
  void remember(unsigned page, const uint8_t* buf);  // into the read cache
  void forget(unsigned page);
  void forgetAll();
  int writeHead(const uint8_t* want);
  int currentPage(unsigned page, uint8_t* buf);
  int checkPage(int level, unsigned page, const uint8_t* low, const uint8_t* high,
                std::vector<uint8_t>& visited, std::vector<std::vector<uint8_t>>& bufs,
                uint64_t* keys, std::string* problem);
  void buildCombined(const uint8_t* page, int pos, const uint8_t* item);
  bool less(const uint8_t* a, const uint8_t* b) const { return less_(a, b, descriptor_, extra_); }
  int finish(int rc);  // maps internal results to public ones

  uint8_t* item(uint8_t* page, int i) const { return page + 4 + (i - 1) * itemSize_; }
  const uint8_t* item(const uint8_t* page, int i) const { return page + 4 + (i - 1) * itemSize_; }

  static void reclaimOthers(BTree* except);

  files::FileBlock file_;
  int pageSize_ = 0;
  int keyLength_ = 0;
  int itemSize_ = 0;
  int height_ = 0;
  int lastPage_ = 0;
  int order_ = 0;
  int maxItems_ = 0;
  LessFn less_ = nullptr;
  void* extra_ = nullptr;
  uint8_t* descriptor_ = nullptr;
  uint8_t ownDescriptor_[kDescriptorSize] = {};
  bool flushed_ = true;
  bool building_ = false;
  bool headerPending_ = false;
  bool closed_ = false;

  Slot slots_[kMaxHeight + 1];
  unsigned scratchPage_ = 0;  // page whose disk image slot 0 holds, 0 = none
  int pos_[kMaxHeight + 1] = {};
  std::vector<uint8_t> combined_;  // M + 1 items while splitting
  std::vector<uint8_t> item_;      // the item moving up
  std::vector<uint8_t> key_;       // scratch key

  // Images of pages as this handle last wrote them, so that they are not
  // read back.  A handle lives only while no other process changes the
  // file (the index layer reopens its trees when one did), like the slots.
  // At most kReadCacheBytes; beyond that pages take turns (clock order).
  static constexpr size_t kReadCacheBytes = size_t{4} << 20;
  std::vector<std::unique_ptr<uint8_t[]>> cache_;  // by page number
  std::vector<uint16_t> cached_;                   // pages held, in turn order
  size_t cacheHand_ = 0;
  // The first kMinPageSize bytes of page 0 as they are in the file (header
  // and descriptor), so that flushes write only what changed.
  uint8_t diskHead_[kMinPageSize] = {};
  bool diskHeadKnown_ = false;

  // process-wide list of open handles (memory reclaim)
  BTree* prevOpen_ = nullptr;
  BTree* nextOpen_ = nullptr;
};

// Test hooks.
namespace testhooks {
// Lowers the height and page-number limits (0 = back to the format's limits).
void SetLimits(int maxHeight, int maxPageNumber);
// Makes the next `count` page-buffer allocations fail as if memory ran out.
void FailPageAllocations(int count);
}  // namespace testhooks

}  // namespace vln::btree
