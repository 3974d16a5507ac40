// B-tree index files: page cache, search, insert, delete and navigation.
//
// Damaged files must never crash, loop or read out of bounds.  Every page is
// checked when it is read from the file (item count, child numbers against
// the level and the last page), a page may appear only once on a search path,
// the per-page binary search is bounded, and navigation refuses to move
// backwards.  Inserts write all new pages before they change any cached page,
// so a failed insert leaves the tree as it was.

#include "indexes/btree.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace vln::btree {

namespace {

// Internal result besides kDone / kNotFound / kFailed: the file is damaged.
// Public operations report it as kNotFound.
constexpr int kBad = 3;
// A binary search over at most 32767 items needs 16 rounds; more can only
// come from a damaged page.
constexpr int kSearchRoundLimit = 100;

// The last problem recorded by report or simple. All handles share it, and each failure overwrites
// it; LastProblem hands it out.
ProblemInfo gProblem;
// Limits checked by Insert and BuildSorted. They start at the compile-time maxima, and
// testhooks::SetLimits can only lower them.
int gMaxHeight = kMaxHeight;
int gMaxPage = kMaxPageNumber;
// Number of upcoming page-buffer allocations that ensureBuffer is made to fail. Each attempt while
// it is positive uses up one.
int gFailAllocations = 0;
// Head of a doubly linked list of every live BTree, linked by nextOpen_/prevOpen_. The constructor
// pushes onto it and the destructor unlinks. reclaimOthers walks it when memory runs short.
BTree* gOpenHandles = nullptr;

// Little-endian 16-bit read: bytes 0x34, 0x12 give 0x1234. wr16 writes the same order and keeps
// only the low 16 bits of v.
uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void wr16(uint8_t* p, unsigned v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Page layout: bytes 0..1 hold the leftmost child page number and bytes 2..3 the item count. Items
// start at byte 4, each a 2-byte child page number followed by the key. A child number of 0 means
// no child.
unsigned leftmost(const uint8_t* page) { return rd16(page); }
int count(const uint8_t* page) { return rd16(page + 2); }

// Formats at most 255 characters (longer text is cut) and stores code and text in gProblem. It
// returns rc unchanged, so callers can write "return report(...)".
__attribute__((format(printf, 3, 4))) int report(Problem code, int rc, const char* fmt, ...) {
  char text[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  gProblem.code = code;
  gProblem.text = text;
  return rc;
}

// Puts a description of a fault into *problem; gives kBad.
__attribute__((format(printf, 2, 3))) int describe(std::string* problem, const char* fmt, ...) {
  char text[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  *problem = text;
  return kBad;
}

// Same as report but with fixed text; the pointer is assigned into gProblem.text.
int simple(Problem code, int rc, const char* text) {
  gProblem.code = code;
  gProblem.text = text;
  return rc;
}

}  // namespace

const ProblemInfo& LastProblem() { return gProblem; }

// For 8-byte keys, settings up to 4096 give 512 and larger ones an eighth, so 8192 gives 1024.
// Other key lengths use the setting as it is.
int PageSizeFor(int32_t setting, int keyLength) {
  if (keyLength == 8) return setting <= 4096 ? 512 : setting / 8;
  return setting;
}

// Four bytes go to the page head and each item takes keyLength + 2 bytes; the order is half the
// items that fit. Page 512 with key 8: 508 / 10 = 50 items, order 25. Order 0 marks an unusable
// combination.
int OrderFor(int pageSize, int keyLength) {
  if (keyLength < 1 || pageSize < 4) return 0;
  return ((pageSize - 4) / (keyLength + 2)) / 2;
}

namespace testhooks {
// A value that is not positive or not below the built-in maximum restores that maximum.
void SetLimits(int maxHeight, int maxPageNumber) {
  gMaxHeight = maxHeight > 0 && maxHeight < kMaxHeight ? maxHeight : kMaxHeight;
  gMaxPage = maxPageNumber > 0 && maxPageNumber < kMaxPageNumber ? maxPageNumber : kMaxPageNumber;
}
// Zero or a negative n turns forced failures off.
void FailPageAllocations(int n) { gFailAllocations = n > 0 ? n : 0; }
}  // namespace testhooks

// ---- handle life -------------------------------------------------------------

BTree::BTree() {
  // Each new handle goes to the front of the open-handle list.
  nextOpen_ = gOpenHandles;
  if (gOpenHandles) gOpenHandles->prevOpen_ = this;
  gOpenHandles = this;
}

// A handle that was not closed through CloseBTree writes its dirty path pages and closes its file
// here. It then frees every slot buffer and unlinks itself from the open-handle list.
BTree::~BTree() {
  if (!closed_) {
    flushPages();
    files::close(file_);
  }
  for (Slot& s : slots_) delete[] s.buf;
  if (prevOpen_)
    prevOpen_->nextOpen_ = nextOpen_;
  else
    gOpenHandles = nextOpen_;
  if (nextOpen_) nextOpen_->prevOpen_ = prevOpen_;
}

// Derives the item size, the order and the page capacity (twice the order) from page size and key
// length; every split and merge relies on maxItems_ == 2 * order_.
void BTree::setGeometry(int pageSize, int keyLength) {
  pageSize_ = pageSize;
  keyLength_ = keyLength;
  itemSize_ = keyLength + 2;
  order_ = OrderFor(pageSize, keyLength);
  maxItems_ = 2 * order_;
}

// combined_ holds one item more than a page (maxItems_ + 1) for splits, item_ holds one item
// carried between levels, and key_ one key. Running out of memory gives false instead of an
// exception.
bool BTree::allocateWorkBuffers() {
  try {
    combined_.assign(static_cast<size_t>(maxItems_ + 1) * itemSize_, 0);
    item_.assign(itemSize_, 0);
    key_.assign(keyLength_, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

namespace {
// Seven 16-bit fields at offsets 0, 2, ..., 12. OpenBTree reads them back from the same offsets,
// so the two must stay in step.
void encodeHeader(uint8_t* h, int pageSize, int keyLength, int itemSize, int height, int lastPage,
                  int order, int maxItems) {
  wr16(h + 0, pageSize);
  wr16(h + 2, keyLength);
  wr16(h + 4, itemSize);
  wr16(h + 6, height);
  wr16(h + 8, lastPage);
  wr16(h + 10, order);
  wr16(h + 12, maxItems);
}

// The descriptor may be null, in which case the handle's own buffer is used; one that is given
// must be exactly kDescriptorSize bytes. kDone tests false, so callers return only on failure.
int checkArguments(LessFn less, const uint8_t* descriptor, size_t descriptorLength) {
  if (!less) return simple(Problem::kBadArgument, kFailed, "no key comparison given");
  if (descriptor && descriptorLength != kDescriptorSize)
    return report(Problem::kBadArgument, kFailed, "descriptor length %zu instead of %d",
                  descriptorLength, kDescriptorSize);
  return kDone;
}
}  // namespace

// Checks the arguments and geometry, builds the handle, creates the file and writes page 0 with
// height 0, last page 0 and the descriptor. On any failure *out stays empty and the local
// unique_ptr destroys the half-built handle.
int CreateBTree(const std::string& fileName, int pageSize, int keyLength, LessFn less, void* extra,
                uint8_t* descriptor, size_t descriptorLength, uint8_t openMode,
                std::unique_ptr<BTree>* out) {
  // Emptied first so that every early return leaves *out empty.
  out->reset();
  if (int rc = checkArguments(less, descriptor, descriptorLength)) return rc;
  if (pageSize < kMinPageSize || pageSize > kMaxPageSize)
    return report(Problem::kBadPageSize, kFailed, "page size %d outside %d .. %d", pageSize,
                  kMinPageSize, kMaxPageSize);
  if (OrderFor(pageSize, keyLength) == 0)
    return report(Problem::kOrderZero, kFailed,
                  "key length %d is too long for page size %d (order 0)", keyLength, pageSize);

  // nothrow new makes a memory failure an error code rather than an exception.
  std::unique_ptr<BTree> t(new (std::nothrow) BTree);
  if (!t) return simple(Problem::kNoMemory, kFailed, "no memory for a B-tree handle");
  t->setGeometry(pageSize, keyLength);
  t->less_ = less;
  t->extra_ = extra;
  // A caller's descriptor buffer is used in place, not copied, so it must stay valid while the
  // handle may read or write it.
  t->descriptor_ = descriptor ? descriptor : t->ownDescriptor_;
  if (!t->allocateWorkBuffers())
    return simple(Problem::kNoMemory, kFailed, "no memory for key buffers");
  if (!files::create(t->file_, fileName, openMode))
    return report(Problem::kIo, kFailed, "cannot create %s (status %u)", fileName.c_str(),
                  files::ioStatus());

  // Page 0 is written at full page size so that page 1 starts at byte pageSize.
  std::vector<uint8_t> page0;
  try {
    page0.assign(pageSize, 0);
  } catch (const std::bad_alloc&) {
    return simple(Problem::kNoMemory, kFailed, "no memory for the header page");
  }
  encodeHeader(page0.data(), pageSize, keyLength, t->itemSize_, 0, 0, t->order_, t->maxItems_);
  std::memcpy(page0.data() + kDescriptorOffset, t->descriptor_, kDescriptorSize);
  if (!files::write(t->file_, 0, pageSize, 0, page0.data()))
    return report(Problem::kIo, kFailed, "cannot write the header of %s (status %u)",
                  fileName.c_str(), files::ioStatus());
  // diskHead_ mirrors the file's first kMinPageSize bytes; the page-size range check guarantees
  // page 0 is at least that long. writeHead diffs against it later.
  std::memcpy(t->diskHead_, page0.data(), kMinPageSize);
  t->diskHeadKnown_ = true;
  *out = std::move(t);
  return kDone;
}

// Reads the first kMinPageSize bytes and checks each header field against the others and against
// the file size. A damaged header gives kNotFound with kDamaged; I/O and memory trouble give
// kFailed.
int OpenBTree(const std::string& fileName, LessFn less, void* extra, uint8_t* descriptor,
              size_t descriptorLength, uint8_t openMode, std::unique_ptr<BTree>* out) {
  out->reset();
  if (int rc = checkArguments(less, descriptor, descriptorLength)) return rc;
  std::unique_ptr<BTree> t(new (std::nothrow) BTree);
  if (!t) return simple(Problem::kNoMemory, kFailed, "no memory for a B-tree handle");
  t->less_ = less;
  t->extra_ = extra;
  t->descriptor_ = descriptor ? descriptor : t->ownDescriptor_;
  if (!files::open(t->file_, fileName, openMode))
    return report(Problem::kIo, kFailed, "cannot open %s (status %u)", fileName.c_str(),
                  files::ioStatus());
  const int64_t size = files::size(t->file_);
  if (size < 0) return simple(Problem::kIo, kFailed, "cannot get the file size");
  // Too short for the header: the file is treated as damaged, not as an I/O error.
  if (size < kMinPageSize)
    return report(Problem::kDamaged, kNotFound, "file of %lld bytes is shorter than its header",
                  static_cast<long long>(size));
  uint8_t head[kMinPageSize];
  if (!files::read(t->file_, 0, kMinPageSize, 0, head))
    return report(Problem::kIo, kFailed, "cannot read the header (status %u)", files::ioStatus());

  const int pageSize = rd16(head + 0), keyLength = rd16(head + 2), itemSize = rd16(head + 4);
  const int height = rd16(head + 6), lastPage = rd16(head + 8);
  const int order = rd16(head + 10), maxItems = rd16(head + 12);
  // The page size must be at least kMinPageSize, or the header itself would not fit in page 0.
  if (pageSize < kMinPageSize)
    return report(Problem::kDamaged, kNotFound, "header: page size %d below %d", pageSize,
                  kMinPageSize);
  // Items are a 2-byte child number plus the key, so the item size must be keyLength + 2.
  if (keyLength < 1 || itemSize != keyLength + 2)
    return report(Problem::kDamaged, kNotFound, "header: key length %d with item size %d",
                  keyLength, itemSize);
  // Order and capacity must equal what the geometry yields: page 512 with key 8 must say order 25
  // and 50 items.
  const int expected = OrderFor(pageSize, keyLength);
  if (expected == 0 || order != expected || maxItems != 2 * order)
    return report(Problem::kDamaged, kNotFound,
                  "header: order %d and %d items per page do not fit page size %d and key "
                  "length %d",
                  order, maxItems, pageSize, keyLength);
  // Path slots exist only up to kMaxHeight, so a taller tree could not be walked.
  if (height > kMaxHeight)
    return report(Problem::kDamaged, kNotFound, "header: height %d above %d", height, kMaxHeight);
  // Each level of a non-empty tree needs at least one page of its own, so the last page number
  // cannot be below the height.
  if (height > 0 && lastPage < height)
    return report(Problem::kDamaged, kNotFound, "header: height %d with last page %d", height,
                  lastPage);
  // The file must hold pages 0 .. lastPage: last page 3 at 512 bytes needs 2048 bytes. The product
  // is formed in 64 bits.
  if (lastPage > 0 && size < static_cast<int64_t>(lastPage + 1) * pageSize)
    return report(Problem::kDamaged, kNotFound,
                  "file of %lld bytes is shorter than %d pages of %d bytes",
                  static_cast<long long>(size), lastPage + 1, pageSize);

  t->setGeometry(pageSize, keyLength);
  t->height_ = height;
  t->lastPage_ = lastPage;
  // The file's descriptor overwrites descriptor_, which is the caller's buffer when one was given.
  std::memcpy(t->descriptor_, head + kDescriptorOffset, kDescriptorSize);
  std::memcpy(t->diskHead_, head, kMinPageSize);
  t->diskHeadKnown_ = true;
  if (!t->allocateWorkBuffers())
    return simple(Problem::kNoMemory, kFailed, "no memory for key buffers");
  // The root is checked here so that a damaged root fails the open rather than a later search.
  if (height > 0) {
    // The root is read at once: most damage shows there first.
    if (int rc = t->loadSlot(1, 1, 1)) return t->finish(rc);
  }
  *out = std::move(t);
  return kDone;
}

// Flushes the path pages. If asked and the flush worked, it writes header and descriptor and cuts
// the file to lastPage_ + 1 pages, dropping abandoned pages past the end. The file is closed and
// the handle destroyed in every case; the first error is returned.
int CloseBTree(std::unique_ptr<BTree>& tree, bool writeHeader) {
  if (!tree) return kDone;
  BTree& t = *tree;
  int rc = t.flushPages();
  if (rc == kDone && writeHeader) {
    uint8_t head[kMinPageSize];
    encodeHeader(head, t.pageSize_, t.keyLength_, t.itemSize_, t.height_, t.lastPage_, t.order_,
                 t.maxItems_);
    std::memcpy(head + kDescriptorOffset, t.descriptor_, kDescriptorSize);
    if (!files::write(t.file_, 0, kMinPageSize, 0, head) ||
        !files::truncate(t.file_, static_cast<int64_t>(t.lastPage_ + 1) * t.pageSize_))
      rc = report(Problem::kIo, kFailed, "cannot write the header of %s (status %u)",
                  t.file_.name.c_str(), files::ioStatus());
    else
      t.headerPending_ = false;
  }
  files::close(t.file_);
  // Tells the destructor that the file is already closed, so it does not flush or close again.
  t.closed_ = true;
  tree.reset();
  return rc;
}

// ---- page cache ----------------------------------------------------------------

int BTree::finish(int rc) { return rc == kBad ? kNotFound : rc; }

// Frees the page buffers of every other open handle. Handles already released since their last
// allocation (flushed_) and closed ones are skipped.
void BTree::reclaimOthers(BTree* except) {
  for (BTree* h = gOpenHandles; h; h = h->nextOpen_)
    if (h != except && !h->flushed_ && !h->closed_) h->releasePages();
}

// An existing buffer is reused. Otherwise there are up to two attempts, the second after other
// handles gave up their buffers. With FailPageAllocations(1), the first attempt fails, others are
// reclaimed and the second succeeds.
int BTree::ensureBuffer(Slot& slot) {
  if (slot.buf) return kDone;
  for (int attempt = 0; attempt < 2; ++attempt) {
    uint8_t* buf = nullptr;
    if (gFailAllocations > 0)
      --gFailAllocations;
    else
      buf = new (std::nothrow) uint8_t[pageSize_];
    if (buf) {
      slot.buf = buf;
      // Marks the handle as holding buffers again, so reclaimOthers will consider it.
      flushed_ = false;
      return kDone;
    }
    if (attempt == 0) reclaimOthers(this);
  }
  return report(Problem::kNoMemory, kFailed, "no memory for a page of %d bytes", pageSize_);
}

// Frees every slot buffer, slot 0 included, after writing dirty path pages. A path page whose
// write fails keeps its buffer and dirty flag, and flushed_ stays false so a later reclaim tries
// again. The read cache is emptied whatever happens.
void BTree::releasePages() {
  bool all = true;
  for (int s = 0; s <= kMaxHeight; ++s) {
    Slot& sl = slots_[s];
    if (!sl.buf) continue;
    if (s > 0 && sl.dirty && sl.page) {
      if (!files::write(file_, static_cast<int64_t>(sl.page) * pageSize_, pageSize_, 0, sl.buf)) {
        forget(sl.page);
        all = false;  // keep the page; it is written later or reported then
        continue;
      }
    }
    delete[] sl.buf;
    sl = Slot{};
  }
  // Slot 0 is never written back here, so its buffer is always freed and no scratch image remains.
  if (!slots_[0].buf) scratchPage_ = 0;
  forgetAll();  // memory is short
  flushed_ = all;
}

// Forgets which pages the slots hold without writing dirty ones, keeping the buffers. It is used
// where the cached contents no longer matter: insert into an empty tree, ClearBTree and
// BuildSorted.
void BTree::dropPages() {
  for (Slot& s : slots_) {
    s.page = 0;
    s.dirty = false;
  }
  scratchPage_ = 0;
}

// Read cache of page images indexed by page number in cache_. cached_ lists the cached numbers for
// round-robin replacement within kReadCacheBytes. An image already cached is overwritten in place.
// Page 0 and pages above kMaxPageNumber are never cached, and allocation failures simply skip
// caching.
void BTree::remember(unsigned page, const uint8_t* buf) {
  if (page == 0 || page > static_cast<unsigned>(kMaxPageNumber)) return;
  if (page < cache_.size() && cache_[page]) {
    std::memcpy(cache_[page].get(), buf, pageSize_);
    return;
  }
  std::unique_ptr<uint8_t[]> img;
  // Adding one more image would pass the byte budget and something can be evicted, so the next
  // victim's buffer is reused instead of allocating.
  if ((cached_.size() + 1) * static_cast<size_t>(pageSize_) > kReadCacheBytes && !cached_.empty()) {
    // Full: the page whose turn it is gives up its buffer.
    cacheHand_ %= cached_.size();
    img = std::move(cache_[cached_[cacheHand_]]);
    cached_[cacheHand_] = static_cast<uint16_t>(page);
    ++cacheHand_;
  } else {
    img.reset(new (std::nothrow) uint8_t[pageSize_]);
    if (!img) return;
    try {
      cached_.push_back(static_cast<uint16_t>(page));
    } catch (const std::bad_alloc&) {
      return;
    }
  }
  // Grows to at least page + 1 and otherwise doubles, capped at kMaxPageNumber + 1. Size 10 and
  // page 12 give max(13, 20) = 20 entries.
  if (page >= cache_.size()) {
    try {
      cache_.resize(std::max<size_t>(page + 1, std::min<size_t>(2 * cache_.size(), kMaxPageNumber + 1)));
    } catch (const std::bad_alloc&) {
      // cached_ may already list page without an image; forgetAll clears both vectors so they
      // agree again.
      forgetAll();
      return;
    }
  }
  std::memcpy(img.get(), buf, pageSize_);
  cache_[page] = std::move(img);
}

// Swap-removes the page from cached_. This changes only the order in which pages are replaced.
void BTree::forget(unsigned page) {
  if (page >= cache_.size() || !cache_[page]) return;
  cache_[page].reset();
  for (size_t i = 0; i < cached_.size(); ++i)
    if (cached_[i] == page) {
      cached_[i] = cached_.back();
      cached_.pop_back();
      break;
    }
}

// Swapping with empty vectors frees their memory rather than just clearing them.
void BTree::forgetAll() {
  std::vector<std::unique_ptr<uint8_t[]>>().swap(cache_);
  std::vector<uint16_t>().swap(cached_);
  cacheHand_ = 0;
}

// Writes through to the file and refreshes the read cache with the written image.
int BTree::writePage(unsigned page, const uint8_t* buf) {
  if (files::write(file_, static_cast<int64_t>(page) * pageSize_, pageSize_, 0, buf)) {
    remember(page, buf);
    return kDone;
  }
  forget(page);  // the file may hold part of it
  return report(Problem::kIo, kFailed, "cannot write page %u of %s (status %u)", page,
                file_.name.c_str(), files::ioStatus());
}

// No validation here: loadSlot and readScratch check the page after reading.
int BTree::readPage(unsigned page, uint8_t* buf) {
  if (page < cache_.size() && cache_[page]) {
    std::memcpy(buf, cache_[page].get(), pageSize_);
    return kDone;
  }
  if (files::read(file_, static_cast<int64_t>(page) * pageSize_, pageSize_, 0, buf)) return kDone;
  return report(Problem::kIo, kFailed, "cannot read page %u of %s (status %u)", page,
                file_.name.c_str(), files::ioStatus());
}

// The page as it is now: from the cache when a slot holds it, else the file.
int BTree::currentPage(unsigned page, uint8_t* buf) {
  // Path slots may hold newer, dirty data than the file; slot 0 is not consulted.
  for (int s = 1; s <= kMaxHeight; ++s)
    if (slots_[s].page == page && slots_[s].buf) {
      std::memcpy(buf, slots_[s].buf, pageSize_);
      return kDone;
    }
  return readPage(page, buf);
}

// Writes dirty path pages in slot order and stops at the first failure. That slot and later ones
// stay dirty, so a later flush retries them.
int BTree::flushPages() {
  for (int s = 1; s <= kMaxHeight; ++s) {
    Slot& sl = slots_[s];
    if (sl.buf && sl.dirty && sl.page) {
      if (int rc = writePage(sl.page, sl.buf)) return rc;
      sl.dirty = false;
    }
  }
  return kDone;
}

// A page is cached in at most one slot: before another slot takes it, the
// old holder writes it back and lets go.
int BTree::evictOthers(unsigned page, int keepSlot) {
  for (int s = 1; s <= kMaxHeight; ++s) {
    Slot& sl = slots_[s];
    if (s == keepSlot || sl.page != page) continue;
    if (sl.dirty) {
      if (int rc = writePage(page, sl.buf)) return rc;
    }
    sl.page = 0;
    sl.dirty = false;
  }
  return kDone;
}

// Checks one page read for the given level. It allows at most maxItems_ items, and an empty page
// only as the root of a one-level tree. Leaves must name no children. Inner pages need every one
// of their count + 1 children in 2 .. lastPage_; page 1 is the root and so cannot be a child.
int BTree::validatePage(const uint8_t* buf, unsigned page, int level) {
  const int c = count(buf);
  if (c > maxItems_)
    return report(Problem::kDamaged, kBad, "page %u holds %d items, more than %d", page, c,
                  maxItems_);
  if (c == 0 && !(page == 1 && level == 1 && height_ == 1))
    return report(Problem::kDamaged, kBad, "page %u at level %d is empty", page, level);
  if (level == height_) {
    bool children = leftmost(buf) != 0;
    for (int i = 1; i <= c && !children; ++i) children = rd16(item(buf, i)) != 0;
    if (children)
      return report(Problem::kDamaged, kBad, "leaf page %u at level %d has child pages", page,
                    level);
    return kDone;
  }
  for (int i = 0; i <= c; ++i) {
    const unsigned child = i == 0 ? leftmost(buf) : rd16(item(buf, i));
    if (child < 2 || child > static_cast<unsigned>(lastPage_))
      return report(Problem::kDamaged, kBad,
                    "page %u at level %d: child %d is page %u (pages 2 .. %d)", page, level, i,
                    child, lastPage_);
  }
  return kDone;
}

// Slot s holds the path page at level s. A page already in the slot is reused without rereading.
// Otherwise the old dirty page is written back and other slots let go of this page before it is
// read and validated.
int BTree::loadSlot(int s, unsigned page, int level) {
  if (page < 1 || page > static_cast<unsigned>(lastPage_))
    return report(Problem::kDamaged, kBad, "page number %u outside 1 .. %d", page, lastPage_);
  // A page higher up on the current path would make the path a cycle.
  for (int t = 1; t < s; ++t)
    if (slots_[t].page == page)
      return report(Problem::kDamaged, kBad, "page %u appears twice on a search path", page);
  Slot& sl = slots_[s];
  if (sl.page == page && sl.buf) return kDone;
  // Writing the old occupant first keeps its changes when the slot's buffer is overwritten.
  if (sl.buf && sl.dirty && sl.page) {
    if (int rc = writePage(sl.page, sl.buf)) return rc;
    sl.dirty = false;
  }
  if (int rc = evictOthers(page, s)) return rc;
  if (int rc = ensureBuffer(sl)) return rc;
  if (scratchPage_ == page) scratchPage_ = 0;  // the slot becomes the page's only image
  // The slot names no page while it is read, so a failed read or check never leaves a page number
  // over unchecked bytes.
  sl.page = 0;
  sl.dirty = false;
  if (int rc = readPage(page, sl.buf)) return rc;
  if (int rc = validatePage(sl.buf, page, level)) return rc;
  // Page numbers fit 16 bits, as in the file.
  sl.page = static_cast<uint16_t>(page);
  return kDone;
}

// Reads a neighbour page at the given level into slot 0.
int BTree::readScratch(unsigned page, int level) {
  // The same range check as loadSlot, for the neighbour page.
  if (page < 1 || page > static_cast<unsigned>(lastPage_))
    return report(Problem::kDamaged, kBad, "page number %u outside 1 .. %d", page, lastPage_);
  // A neighbour that is on the path at this level or above would be the page itself or an
  // ancestor.
  for (int t = 1; t <= level; ++t)
    if (slots_[t].page == page)
      return report(Problem::kDamaged, kBad, "page %u is its own neighbour or ancestor", page);
  // After this, slot 0 is the page's only cached image.
  if (int rc = evictOthers(page, -1)) return rc;
  if (int rc = ensureBuffer(slots_[0])) return rc;
  // Cleared while the read is under way, so a failure leaves slot 0 naming no page.
  scratchPage_ = 0;
  if (int rc = readPage(page, slots_[0].buf)) return rc;
  if (int rc = validatePage(slots_[0].buf, page, level)) return rc;
  scratchPage_ = page;
  return kDone;
}

// Writes slot 0 as page. Path slots still naming that page are detached (buffer kept), so a later
// loadSlot reads the new contents from the read cache or the file.
int BTree::writeScratch(unsigned page) {
  scratchPage_ = 0;
  if (int rc = writePage(page, slots_[0].buf)) return rc;
  for (int s = 1; s <= kMaxHeight; ++s)
    if (slots_[s].page == page) slots_[s] = Slot{0, false, slots_[s].buf};
  scratchPage_ = page;
  return kDone;
}

// Writes only the kHeaderSize header bytes. On failure the header stays pending and diskHead_ is
// marked unknown, so FlushBTree falls back to whole writes.
int BTree::writeHeader() {
  uint8_t head[kHeaderSize];
  encodeHeader(head, pageSize_, keyLength_, itemSize_, height_, lastPage_, order_, maxItems_);
  if (!files::write(file_, 0, kHeaderSize, 0, head)) {
    headerPending_ = true;
    diskHeadKnown_ = false;
    return report(Problem::kIo, kFailed, "cannot write the header of %s (status %u)",
                  file_.name.c_str(), files::ioStatus());
  }
  // Only the header part of diskHead_ changes; the descriptor bytes are left as they were.
  std::memcpy(diskHead_, head, kHeaderSize);
  headerPending_ = false;
  return kDone;
}

// Writes the bytes of want (header and descriptor) that differ from the
// file, in one write; nothing when none does.
int BTree::writeHead(const uint8_t* want) {
  // Trims equal bytes from both ends and writes the differing range: if only height and last page
  // changed, bytes 6..9 go out in one 4-byte write.
  int lo = 0, hi = kMinPageSize;
  while (lo < hi && want[lo] == diskHead_[lo]) ++lo;
  while (hi > lo && want[hi - 1] == diskHead_[hi - 1]) --hi;
  if (lo < hi && !files::write(file_, lo, static_cast<uint32_t>(hi - lo), 0, want + lo)) {
    diskHeadKnown_ = false;
    // The header is pending only if the failed range started inside the header bytes.
    if (lo < kHeaderSize) headerPending_ = true;
    return report(Problem::kIo, kFailed, "cannot write the header of %s (status %u)",
                  file_.name.c_str(), files::ioStatus());
  }
  std::memcpy(diskHead_, want, kMinPageSize);
  headerPending_ = false;
  return kDone;
}

// During a build the header write is put off until SetBuilding(false).
int BTree::headerChanged() {
  if (building_) {
    headerPending_ = true;
    return kDone;
  }
  return writeHeader();
}

// ---- searching ------------------------------------------------------------------

int BTree::searchPage(const uint8_t* buf, const uint8_t* key, int* pos, bool* found) {
  // Binary search over items 1..c for the first key not below key. pos ends as the number of keys
  // below key, or the matching item when found. Keys 10,20,30: key 20 gives found at 2, key 25
  // gives 2, key 35 gives 3, key 5 gives 0.
  const int c = count(buf);
  *found = false;
  if (c == 0) {
    *pos = 0;
    return kDone;
  }
  int lo = 1, hi = c, rounds = 0;
  while (lo < hi) {
    // A sound page ends within 16 rounds, so hitting the limit means the page is damaged.
    if (++rounds > kSearchRoundLimit)
      return simple(Problem::kDamaged, kBad, "page search did not end");
    const int mid = (lo + hi) / 2;
    if (less(item(buf, mid) + 2, key))
      lo = mid + 1;
    else
      hi = mid;
  }
  const uint8_t* k = item(buf, hi) + 2;
  if (less(key, k)) {
    *pos = hi - 1;
  } else {
    *pos = hi;
    *found = !less(k, key);
  }
  return kDone;
}

// Path search from the root.  Slots 1 .. level hold the path, pos_[l] the
// position on level l (the item found, or the item whose child was taken,
// 0 for the leftmost child).  kDone: found at *level; kNotFound: *level is
// the leaf level and pos_ there is the insertion position.
int BTree::findPath(const uint8_t* key, int* level) {
  *level = 0;
  // An empty tree has no path: level 0 and kNotFound.
  if (height_ == 0) return kNotFound;
  unsigned page = 1;
  for (int l = 1; l <= height_; ++l) {
    if (int rc = loadSlot(l, page, l)) return rc;
    const uint8_t* buf = slots_[l].buf;
    int pos;
    bool found;
    if (int rc = searchPage(buf, key, &pos, &found)) return rc;
    pos_[l] = pos;
    *level = l;
    if (found) return kDone;
    // pos 0 takes the leftmost child; otherwise item pos's child, which holds the keys between
    // item pos and item pos + 1.
    if (l < height_) page = pos == 0 ? leftmost(buf) : rd16(item(buf, pos));
  }
  return kNotFound;
}

// Loads page at fromLevel and follows leftmost (or last) children to a leaf.
int BTree::descendEdge(int fromLevel, unsigned page, bool rightmost) {
  // The page goes into slot fromLevel and the edge child is followed down. pos_ records 0 or the
  // count so that climbNext and climbPrev can continue from the leaf.
  for (int l = fromLevel; l <= height_; ++l) {
    if (int rc = loadSlot(l, page, l)) return rc;
    const uint8_t* buf = slots_[l].buf;
    const int c = count(buf);
    pos_[l] = rightmost ? c : 0;
    // The c == 0 guard keeps item(buf, 0) from being read when the page is empty.
    if (l < height_) page = (!rightmost || c == 0) ? leftmost(buf) : rd16(item(buf, c));
  }
  return kDone;
}

// Past a leaf's last item, the next key is in the nearest ancestor whose path did not take its
// last child: item pos_[l] + 1 on that level. No such ancestor means the end.
int BTree::climbNext(int level, const uint8_t** result) {
  for (int l = level - 1; l >= 1; --l) {
    const uint8_t* buf = slots_[l].buf;
    if (pos_[l] < count(buf)) {
      *result = item(buf, pos_[l] + 1) + 2;
      return kDone;
    }
  }
  return simple(Problem::kEnd, kNotFound, "end of the index");
}

// Before a leaf's first item, the previous key is in the nearest ancestor whose path took item
// pos_[l]'s child: that item's key.
int BTree::climbPrev(int level, const uint8_t** result) {
  for (int l = level - 1; l >= 1; --l) {
    if (pos_[l] >= 1) {
      *result = item(slots_[l].buf, pos_[l]) + 2;
      return kDone;
    }
  }
  return simple(Problem::kEnd, kNotFound, "start of the index");
}

// kDone when stored; otherwise kNotFound, damage included, with LastProblem telling the two apart.
int BTree::Search(const uint8_t* key) {
  int level;
  const int rc = findPath(key, &level);
  if (rc == kNotFound) return simple(Problem::kNotFound, kNotFound, "key not found");
  return finish(rc);
}

// key is in and out. A stored key is left unchanged. Otherwise the leaf position p picks item p +
// 1, or the ancestor above: leaf 10,20,30 with key 25 gives 30, and key 35 climbs.
int BTree::FindGreaterOrEqual(uint8_t* key) {
  int level;
  int rc = findPath(key, &level);
  if (rc != kNotFound) return finish(rc);
  if (height_ == 0) return simple(Problem::kEnd, kNotFound, "the index is empty");
  const uint8_t* leaf = slots_[height_].buf;
  const int c = count(leaf), p = pos_[height_];
  if (c == 0) return simple(Problem::kEnd, kNotFound, "the index is empty");
  const uint8_t* result;
  if (p < c) {
    result = item(leaf, p + 1) + 2;
  } else if ((rc = climbNext(height_, &result))) {
    return rc;
  }
  // The next key cannot be below the sought one in a sound tree.
  if (less(result, key))
    return simple(Problem::kDamaged, kNotFound, "keys out of order on the search path");
  std::memcpy(key, result, keyLength_);
  return kDone;
}

// Follows leftmost children down; an empty one-level root means no keys.
int BTree::First(uint8_t* key) {
  if (height_ == 0) return simple(Problem::kEnd, kNotFound, "the index is empty");
  if (int rc = descendEdge(1, 1, false)) return finish(rc);
  const uint8_t* leaf = slots_[height_].buf;
  if (count(leaf) == 0) return simple(Problem::kEnd, kNotFound, "the index is empty");
  std::memcpy(key, item(leaf, 1) + 2, keyLength_);
  return kDone;
}

int BTree::Last(uint8_t* key) {
  if (height_ == 0) return simple(Problem::kEnd, kNotFound, "the index is empty");
  if (int rc = descendEdge(1, 1, true)) return finish(rc);
  const uint8_t* leaf = slots_[height_].buf;
  const int c = count(leaf);
  if (c == 0) return simple(Problem::kEnd, kNotFound, "the index is empty");
  std::memcpy(key, item(leaf, c) + 2, keyLength_);
  return kDone;
}

// The current key must be stored. A key on an inner page is followed by the first key of the
// leftmost leaf under item p's child; on a leaf it is the next item or an ancestor's key.
int BTree::Next(uint8_t* key) {
  int level;
  int rc = findPath(key, &level);
  if (rc == kNotFound) return simple(Problem::kNotFound, kNotFound, "current key is not stored");
  if (rc) return finish(rc);
  const uint8_t* buf = slots_[level].buf;
  const int p = pos_[level];
  const uint8_t* result;
  if (level < height_) {
    if ((rc = descendEdge(level + 1, rd16(item(buf, p)), false))) return finish(rc);
    result = item(slots_[height_].buf, 1) + 2;
  } else if (p < count(buf)) {
    result = item(buf, p + 1) + 2;
  } else if ((rc = climbNext(level, &result))) {
    return rc;
  }
  // Moving must go forward; anything else is a damaged file (and would let a
  // walk run in circles).
  if (!less(key, result))
    return simple(Problem::kDamaged, kNotFound, "keys out of order along the walk");
  std::memcpy(key, result, keyLength_);
  return kDone;
}

// For a key on an inner page, the left subtree is item p - 1's child, or the leftmost child when p
// is 1, and its last leaf key comes before.
int BTree::Prev(uint8_t* key) {
  int level;
  int rc = findPath(key, &level);
  if (rc == kNotFound) return simple(Problem::kNotFound, kNotFound, "current key is not stored");
  if (rc) return finish(rc);
  const uint8_t* buf = slots_[level].buf;
  const int p = pos_[level];
  const uint8_t* result;
  if (level < height_) {
    const unsigned child = p == 1 ? leftmost(buf) : rd16(item(buf, p - 1));
    if ((rc = descendEdge(level + 1, child, true))) return finish(rc);
    const uint8_t* leaf = slots_[height_].buf;
    result = item(leaf, count(leaf)) + 2;
  } else if (p > 1) {
    result = item(buf, p - 1) + 2;
  } else if ((rc = climbPrev(level, &result))) {
    return rc;
  }
  if (!less(result, key))
    return simple(Problem::kDamaged, kNotFound, "keys out of order along the walk");
  std::memcpy(key, result, keyLength_);
  return kDone;
}

// ---- changing ---------------------------------------------------------------------

// combined_ = the page's items with `it` placed after position pos (M + 1 items).
void BTree::buildCombined(const uint8_t* page, int pos, const uint8_t* it) {
  // Called only on full pages (count == maxItems_), so the result has M + 1 items. M = 4, pos = 2:
  // items 1, 2, new, 3, 4.
  uint8_t* out = combined_.data();
  const size_t before = static_cast<size_t>(pos) * itemSize_;
  std::memcpy(out, page + 4, before);
  std::memcpy(out + before, it, itemSize_);
  std::memcpy(out + before + itemSize_, page + 4 + before,
              static_cast<size_t>(maxItems_ - pos) * itemSize_);
}

namespace {
// Shifts items i+1..c down, zeroes the freed last item and lowers the count. Item i's child number
// is dropped with it, so callers save it first when they need it.
void removeItem(uint8_t* page, int i, int itemSize) {
  const int c = count(page);
  uint8_t* at = page + 4 + (i - 1) * itemSize;
  std::memmove(at, at + itemSize, static_cast<size_t>(c - i) * itemSize);
  std::memset(page + 4 + (c - 1) * itemSize, 0, itemSize);
  wr16(page + 2, c - 1);
}
}  // namespace

// On an empty tree it builds root page 1 in slot 1, leaves it dirty for a later flush and records
// height 1. Otherwise it finds the leaf position and refuses duplicates. Full pages are split in
// two passes: first new pages are written, then cached pages change.
int BTree::Insert(const uint8_t* key) {
  if (height_ == 0) {
    // Slots of the tree before it became empty must not be written over the new root.
    dropPages();
    Slot& root = slots_[1];
    if (int rc = ensureBuffer(root)) return rc;
    std::memset(root.buf, 0, pageSize_);
    wr16(root.buf + 2, 1);
    std::memcpy(item(root.buf, 1) + 2, key, keyLength_);
    root.page = 1;
    root.dirty = true;
    height_ = 1;
    lastPage_ = 1;
    return finish(headerChanged());
  }
  int level;
  int rc = findPath(key, &level);
  if (rc == kDone) return simple(Problem::kAlreadyPresent, kNotFound, "key already present");
  if (rc != kNotFound) return finish(rc);

  // Full pages from the leaf upwards are split; a full path splits the root.
  int full = 0;
  // Counts consecutive full pages from the leaf up. With height 3, a full leaf and level 2, and a
  // non-full root, full is 2: both split and the root takes one item.
  for (int l = height_; l >= 1 && count(slots_[l].buf) >= maxItems_; --l) ++full;
  const bool rootSplit = full == height_;
  // Each split makes one new right page; a root split needs one more for the root's left half.
  const int newPages = full + (rootSplit ? 1 : 0);
  if (rootSplit && height_ + 1 > gMaxHeight)
    return report(Problem::kHeightLimit, kFailed,
                  "the index would need %d levels; at most %d are possible", height_ + 1,
                  gMaxHeight);
  if (lastPage_ + newPages > gMaxPage)
    return report(Problem::kPageLimit, kFailed,
                  "the index would need page %d; page numbers end at %d", lastPage_ + newPages,
                  gMaxPage);
  const int n = order_;
  const size_t is = itemSize_;
  const uint8_t* comb = combined_.data();

  // Pass 1: write the new pages.  They lie beyond the last page, so nothing
  // refers to them until pass 2; a failed write leaves the tree unchanged.
  if (full > 0) {
    if ((rc = ensureBuffer(slots_[0]))) return rc;
    uint8_t* scratch = slots_[0].buf;
    wr16(item_.data(), 0);
    std::memcpy(item_.data() + 2, key, keyLength_);
    // New pages are numbered from lastPage_ + 1 in the same order in both passes, so pass 2's
    // child numbers match what pass 1 wrote.
    unsigned next = lastPage_ + 1;
    // item_ carries what goes into level l: first the new key with child 0, then each split's
    // median pointing at its new right page.
    for (int l = height_; l > height_ - full; --l) {
      buildCombined(slots_[l].buf, pos_[l], item_.data());
      // With M = 2n, the combined items split as n left, 1 up, n right. n = 2: items 1,2 stay, 3
      // goes up, 4,5 go to the new page.
      const uint8_t* median = comb + n * is;  // combined item n + 1
      std::memset(scratch, 0, pageSize_);
      // The median's child becomes the right page's leftmost child, keeping children in key order.
      wr16(scratch, rd16(median));
      wr16(scratch + 2, n);
      std::memcpy(scratch + 4, comb + (n + 1) * is, n * is);
      if ((rc = writeScratch(next))) return rc;
      std::memcpy(item_.data(), median, is);
      wr16(item_.data(), next++);
      // Page 1 must stay the root, so on a root split the left half also moves to a new page,
      // numbered right after the right half.
      if (l == 1) {  // the root's left half moves to a page of its own
        std::memset(scratch, 0, pageSize_);
        wr16(scratch, leftmost(slots_[1].buf));
        wr16(scratch + 2, n);
        std::memcpy(scratch + 4, comb, n * is);
        if ((rc = writeScratch(next))) return rc;
        ++next;
      }
    }
  }

  // Pass 2: the same splits in the cached pages; nothing here can fail.
  wr16(item_.data(), 0);
  std::memcpy(item_.data() + 2, key, keyLength_);
  unsigned next = lastPage_ + 1;
  for (int l = height_; l > height_ - full; --l) {
    uint8_t* page = slots_[l].buf;
    buildCombined(page, pos_[l], item_.data());
    std::memcpy(item_.data(), comb + n * is, is);
    wr16(item_.data(), next++);
    // A non-root page keeps its left half in place; everything past it is zeroed.
    if (l > 1) {
      std::memset(page + 4, 0, pageSize_ - 4);
      wr16(page + 2, n);
      std::memcpy(page + 4, comb, n * is);
    } else {
      // The root becomes one item: leftmost child is the left-half page, and the item is the
      // median pointing at the right-half page.
      std::memset(page, 0, pageSize_);
      wr16(page, next++);
      wr16(page + 2, 1);
      std::memcpy(page + 4, item_.data(), is);
    }
    slots_[l].dirty = true;
  }
  if (rootSplit) {
    ++height_;
  } else {
    // The first non-full page takes the carried item after position pos. There is room because
    // this page was not full.
    const int l = height_ - full;
    uint8_t* page = slots_[l].buf;
    const int c = count(page), p = pos_[l];
    std::memmove(item(page, p + 2), item(page, p + 1), (c - p) * is);
    std::memcpy(item(page, p + 1), item_.data(), is);
    wr16(page + 2, c + 1);
    slots_[l].dirty = true;
  }
  // next is one past the last page used, so lastPage_ covers all new pages.
  lastPage_ = static_cast<int>(next) - 1;
  // A height change always comes with new pages, so the header is rewritten exactly when the tree
  // grew.
  if (newPages > 0) return finish(headerChanged());
  return kDone;
}

// Removes key from a leaf, swapping in the successor for inner keys, then fixes underfull pages
// upward by merging or borrowing. An inner root left empty is collapsed.
int BTree::Delete(const uint8_t* key) {
  int level;
  int rc = findPath(key, &level);
  if (rc == kNotFound) return simple(Problem::kNotFound, kNotFound, "key not found");
  if (rc) return finish(rc);
  const size_t is = itemSize_;
  const int p = pos_[level];

  if (level < height_) {
    // Replace the key by its successor, the first key of the leftmost leaf
    // below its child, and take the successor out of that leaf instead.
    uint8_t* inner = slots_[level].buf;
    // Item p's child holds the keys above key p, so its leftmost leaf starts with the successor.
    if ((rc = descendEdge(level + 1, rd16(item(inner, p)), false))) return finish(rc);
    uint8_t* leaf = slots_[height_].buf;
    std::memcpy(item(inner, p) + 2, item(leaf, 1) + 2, keyLength_);
    slots_[level].dirty = true;
    removeItem(leaf, 1, itemSize_);
  } else {
    removeItem(slots_[level].buf, p, itemSize_);
  }
  // Both branches took an item from the leaf at the bottom of the path.
  slots_[height_].dirty = true;

  // Rebalance upwards: merge with a neighbour or borrow one item from it.
  // The neighbour is read into slot 0 and written back before any cached page
  // changes, so a failed write leaves a sound (if underfull) tree.
  for (int l = height_; l > 1; --l) {
    // Level 1 is excluded: the root may hold fewer than order_ items.
    Slot& a = slots_[l];
    uint8_t* A = a.buf;
    const int cA = count(A);
    // A page with at least order_ items needs nothing; levels above are unchanged, so the loop
    // ends.
    if (cA >= order_) break;
    uint8_t* P = slots_[l - 1].buf;
    const int q = pos_[l - 1], cP = count(P);
    if (cP == 0 || q > cP)
      return report(Problem::kDamaged, kNotFound, "page %u: position %d of %d items",
                    slots_[l - 1].page, q, cP);
    // The leftmost child (q == 0) pairs with its right sibling under separator 1. Any other page
    // pairs with its left sibling, item q - 1's child or the leftmost child when q is 1, under
    // separator q.
    const bool aIsLeft = q == 0;
    const int sep = aIsLeft ? 1 : q;
    const unsigned nb = aIsLeft ? rd16(item(P, 1)) : (q == 1 ? leftmost(P) : rd16(item(P, q - 1)));
    if ((rc = readScratch(nb, l))) return finish(rc);
    uint8_t* N = slots_[0].buf;
    const int cN = count(N);
    uint8_t* L = aIsLeft ? A : N;
    uint8_t* R = aIsLeft ? N : A;
    const int cL = count(L), cR = count(R);

    // A merge is possible when both pages plus the separator fit. n = 2, M = 4: 1 + 2 items merge
    // into 4, while 1 + 3 items borrow instead.
    if (cL + cR < maxItems_) {
      // Merge: separator (with the right page's leftmost child) and the right
      // page's items go to the end of the left page; the right page is abandoned.
      uint8_t* dst = item(L, cL + 1);
      // The separator comes down with the right page's leftmost child, so children stay in key
      // order.
      wr16(dst, leftmost(R));
      std::memcpy(dst + 2, item(P, sep) + 2, keyLength_);
      std::memcpy(dst + is, item(R, 1), cR * is);
      wr16(L + 2, cL + 1 + cR);
      // If A is the left page it stays in its slot and the neighbour is abandoned. Otherwise the
      // left neighbour is written from slot 0 and A's page is abandoned.
      if (aIsLeft) {
        a.dirty = true;
        scratchPage_ = 0;  // the neighbour's page is abandoned
      } else {
        if ((rc = writeScratch(nb))) return rc;
        a.page = 0;  // abandoned
        a.dirty = false;
      }
      // The parent loses the separator, whose child was the abandoned right page. The loop then
      // checks the parent.
      removeItem(P, sep, itemSize_);
      slots_[l - 1].dirty = true;
      continue;
    }

    // Borrow through the parent.
    if (aIsLeft) {
      // Borrowing from the right: N's first key rises to the separator, and its child becomes N's
      // new leftmost. The old separator drops to A's end with N's old leftmost child.
      const unsigned oldLeftmost = leftmost(N);
      std::memcpy(item_.data(), item(N, 1), is);
      wr16(N, rd16(item_.data()));
      removeItem(N, 1, itemSize_);
      // The neighbour is written before A or the parent change, so a failed write changes nothing
      // in the cache.
      if ((rc = writeScratch(nb))) return rc;
      uint8_t* dst = item(A, cA + 1);
      wr16(dst, oldLeftmost);
      std::memcpy(dst + 2, item(P, sep) + 2, keyLength_);
      wr16(A + 2, cA + 1);
    } else {
      // Borrowing from the left: N's last key rises. The old separator becomes A's new first item,
      // taking A's old leftmost child, and N's last child becomes A's leftmost.
      std::memcpy(item_.data(), item(N, cN), is);
      removeItem(N, cN, itemSize_);
      if ((rc = writeScratch(nb))) return rc;
      std::memmove(item(A, 2), item(A, 1), cA * is);
      wr16(item(A, 1), leftmost(A));
      std::memcpy(item(A, 1) + 2, item(P, sep) + 2, keyLength_);
      wr16(A, rd16(item_.data()));
      wr16(A + 2, cA + 1);
    }
    std::memcpy(item(P, sep) + 2, item_.data() + 2, keyLength_);
    a.dirty = true;
    slots_[l - 1].dirty = true;
    break;
  }

  // An empty inner root: its only child becomes page 1, the tree one level lower.
  Slot& root = slots_[1];
  // A merge into the root can empty an inner root; its single child then takes over page 1.
  if (height_ > 1 && count(root.buf) == 0) {
    const unsigned child = leftmost(root.buf);
    const uint8_t* src = nullptr;
    // The child may sit in a path slot, or in slot 0 after a merge wrote it from there.
    for (int s = 2; s <= kMaxHeight && !src; ++s)
      if (slots_[s].page == child && slots_[s].buf) src = slots_[s].buf;
    if (!src) {
      if (scratchPage_ != child && (rc = readScratch(child, 2))) return finish(rc);
      src = slots_[0].buf;
    }
    // The child's page number is abandoned; its contents now live in page 1.
    std::memcpy(root.buf, src, pageSize_);
    root.dirty = true;
    // No slot may keep naming the abandoned child page.
    for (int s = 2; s <= kMaxHeight; ++s)
      if (slots_[s].page == child) slots_[s] = Slot{0, false, slots_[s].buf};
    scratchPage_ = 0;
    --height_;
    return finish(headerChanged());
  }
  return kDone;
}

// ---- whole-file operations ---------------------------------------------------------

int BTree::FlushBTree(const uint8_t* descriptor, int firstDescriptorByte) {
  // Path pages go out before the header that refers to them.
  if (int rc = flushPages()) return rc;
  // With the disk bytes known, the desired head is built on top of them and only the differing
  // span is written. firstDescriptorByte 10 copies descriptor bytes 10 to the end; a negative or
  // too-large value leaves the descriptor out.
  if (diskHeadKnown_) {
    // Header and descriptor bytes lie side by side: one write of what changed.
    uint8_t want[kMinPageSize];
    std::memcpy(want, diskHead_, kMinPageSize);
    encodeHeader(want, pageSize_, keyLength_, itemSize_, height_, lastPage_, order_, maxItems_);
    if (firstDescriptorByte >= 0 && firstDescriptorByte < kDescriptorSize) {
      const uint8_t* d = descriptor ? descriptor : descriptor_;
      std::memcpy(want + kDescriptorOffset + firstDescriptorByte, d + firstDescriptorByte,
                  kDescriptorSize - firstDescriptorByte);
    }
    return writeHead(want);
  }
  // With the disk contents unknown, header and descriptor are written separately.
  if (int rc = writeHeader()) return rc;
  if (firstDescriptorByte >= 0 && firstDescriptorByte < kDescriptorSize) {
    const uint8_t* d = descriptor ? descriptor : descriptor_;
    if (!files::write(file_, kDescriptorOffset + firstDescriptorByte,
                      kDescriptorSize - firstDescriptorByte, 0, d + firstDescriptorByte))
      return report(Problem::kIo, kFailed, "cannot write the descriptor of %s (status %u)",
                    file_.name.c_str(), files::ioStatus());
  }
  return kDone;
}

// Discards slots and read cache without writing, records an empty tree and cuts the file to page 0
// alone.
int BTree::ClearBTree() {
  dropPages();
  forgetAll();
  height_ = 0;
  lastPage_ = 0;
  if (int rc = writeHeader()) return rc;
  if (!files::truncate(file_, pageSize_))
    return report(Problem::kIo, kFailed, "cannot cut %s (status %u)", file_.name.c_str(),
                  files::ioStatus());
  return kDone;
}

// Ending a build writes any header change that was put off.
int BTree::SetBuilding(bool building) {
  building_ = building;
  if (!building && headerPending_) return writeHeader();
  return kDone;
}

// ---- bulk building -------------------------------------------------------------------

// The shape is planned top-down from key counts alone: a subtree of height j
// holds at most maxKeys[j] keys; each page gets as few children as that
// allows (at least n + 1, the root at least 2) and the keys are spread over
// the children evenly, so every page stays within n .. M items.  Pages are
// numbered level by level from the root, which makes page 1 the root and
// lets the pages be written in page order.
int BTree::BuildSorted(const uint8_t* base, const uint32_t* order, size_t total,
                       bool (*progress)(size_t, void*), void* arg) {
  // base holds the keys and order[i] is the index of the i-th key in order. less is never called,
  // so the keys are placed exactly as order gives them.
  if (height_ != 0)
    return simple(Problem::kBadArgument, kFailed, "a bulk build needs an empty index");
  dropPages();
  forgetAll();
  if (total == 0) return kDone;
  const uint64_t M = static_cast<uint64_t>(maxItems_), n = static_cast<uint64_t>(order_);
  // Caps the capacity sums so that they cannot overflow 64 bits.
  constexpr uint64_t kHuge = uint64_t{1} << 62;
  uint64_t maxKeys[kMaxHeight + 2] = {};
  int h = 0;
  for (int j = 1; j <= kMaxHeight + 1; ++j) {
    // M = 4 gives capacities 4, 24, 124 for heights 1, 2, 3. h is the smallest height whose
    // capacity reaches total: 30 keys give h = 3.
    maxKeys[j] = j == 1 ? M : std::min(kHuge, M + (M + 1) * maxKeys[j - 1]);
    if (h == 0 && maxKeys[j] >= total) h = j;
  }
  if (h == 0 || h > gMaxHeight)
    return report(Problem::kHeightLimit, kFailed,
                  "the index would need more than %d levels", gMaxHeight);

  // A planned page: which run of keys its subtree covers and where its children start in the next
  // level's list.
  struct Node {
    uint64_t first;  // index of the subtree's first key
    uint64_t count;  // keys in the subtree
    uint32_t firstChild = 0;
    uint32_t children = 0;
  };
  std::vector<std::vector<Node>> levels;
  std::vector<uint8_t> out;
  const size_t P = static_cast<size_t>(pageSize_);
  // Pages are written in chunks of about 256 KiB: 512 pages of 512 bytes.
  const size_t chunkPages = std::max<size_t>(1, 262144 / P);
  try {
    levels.resize(static_cast<size_t>(h) + 1);
    levels[1].push_back(Node{0, total});
    uint64_t pages = 1;
    for (int l = 1; l < h; ++l) {
      const uint64_t below = maxKeys[h - l];
      for (Node& node : levels[l]) {
        // k = ceil((count + 1) / (below + 1)) children. Example with 30 keys, M = 4, n = 2: the
        // root gets k = 2 and children of 15 and 14 keys around separator 15. A 15-key node gets 4
        // leaves of 3.
        uint64_t k = (node.count + 1 + below) / (below + 1);
        k = std::max<uint64_t>(k, l == 1 ? 2 : n + 1);
        // Fewer keys than separators, or more children than M + 1, cannot be laid out.
        if (k > M + 1 || node.count < k - 1)
          return report(Problem::kDamaged, kFailed, "bulk build: %llu keys do not fit level %d",
                        static_cast<unsigned long long>(node.count), l);
        pages += k;
        if (pages > static_cast<uint64_t>(gMaxPage))
          return report(Problem::kPageLimit, kFailed,
                        "the index would need more than %d pages", gMaxPage);
        // The keys left after k - 1 separators are spread so that child sizes differ by at most
        // one.
        const uint64_t spread = node.count - (k - 1), each = spread / k, extra = spread % k;
        node.firstChild = static_cast<uint32_t>(levels[l + 1].size());
        node.children = static_cast<uint32_t>(k);
        uint64_t at = node.first;
        for (uint64_t i = 0; i < k; ++i) {
          const uint64_t c = each + (i < extra ? 1 : 0);
          levels[l + 1].push_back(Node{at, c});
          // Skips the separator key between this child and the next.
          at += c + 1;
        }
      }
    }
    out.resize(chunkPages * P);
  } catch (const std::bad_alloc&) {
    return simple(Problem::kNoMemory, kFailed, "no memory to plan a bulk build");
  }
  // Each leaf must hold n .. M keys; a root leaf needs at least one.
  for (const Node& leaf : levels[h]) {
    const uint64_t low = h == 1 ? 1 : n;
    if (leaf.count < low || leaf.count > M)
      return report(Problem::kDamaged, kFailed, "bulk build: a leaf of %llu keys",
                    static_cast<unsigned long long>(leaf.count));
  }

  const size_t K = static_cast<size_t>(keyLength_);
  auto keyAt = [&](uint64_t i) { return base + static_cast<size_t>(order[i]) * K; };
  unsigned levelStart = 1;  // page number of the level's first page
  unsigned chunkStart = 1;  // page number of out's first page
  size_t inChunk = 0;
  size_t written = 0, pending = 0;
  // Writes the pages gathered in out as one contiguous run. progress then gets the number of keys
  // in written pages, and returning false stops the build with kStopped while the tree stays
  // empty.
  auto flushChunk = [&]() -> int {
    if (inChunk == 0) return kDone;
    if (!files::write(file_, static_cast<int64_t>(chunkStart) * pageSize_,
                      static_cast<uint32_t>(inChunk * P), 0, out.data()))
      return report(Problem::kIo, kFailed, "cannot write pages %u .. %zu of %s (status %u)",
                    chunkStart, chunkStart + inChunk - 1, file_.name.c_str(), files::ioStatus());
    chunkStart += static_cast<unsigned>(inChunk);
    inChunk = 0;
    written += pending;
    pending = 0;
    if (progress && !progress(written, arg))
      return simple(Problem::kStopped, kFailed, "the bulk build was stopped");
    return kDone;
  };
  // Pages are numbered level by level, so level l + 1 starts right after level l's pages and page
  // 1 is the root.
  for (int l = 1; l <= h; ++l) {
    const unsigned childStart = levelStart + static_cast<unsigned>(levels[l].size());
    for (const Node& node : levels[l]) {
      uint8_t* page = out.data() + inChunk * P;
      std::memset(page, 0, P);
      if (l == h) {
        // The page was zeroed, so leaf items keep child number 0.
        wr16(page + 2, static_cast<unsigned>(node.count));
        for (uint64_t i = 0; i < node.count; ++i)
          std::memcpy(item(page, static_cast<int>(i) + 1) + 2, keyAt(node.first + i), K);
        pending += node.count;
      } else {
        const Node* kids = levels[l + 1].data() + node.firstChild;
        // Children of a node are numbered consecutively from childStart + firstChild.
        wr16(page, childStart + node.firstChild);
        wr16(page + 2, node.children - 1);
        for (uint32_t i = 1; i < node.children; ++i) {
          uint8_t* it = item(page, static_cast<int>(i));
          wr16(it, childStart + node.firstChild + i);
          // The separator after child i - 1 is the key right after that child's run: index first +
          // count.
          std::memcpy(it + 2, keyAt(kids[i - 1].first + kids[i - 1].count), K);
        }
        pending += node.children - 1;
      }
      if (++inChunk == chunkPages) {
        if (int rc = flushChunk()) return rc;
      }
    }
    levelStart = childStart;
  }
  if (int rc = flushChunk()) return rc;
  // The tree takes its new shape only after every page is written.
  height_ = h;
  lastPage_ = static_cast<int>(levelStart) - 1;
  return finish(headerChanged());
}

// ---- consistency check --------------------------------------------------------------

int BTree::CheckTree(std::string* problem, uint64_t* keyCount) {
  // Walks the tree from the root checking every page. Damage gives kNotFound with kDamaged and the
  // text in *problem. I/O or memory failures copy the recorded problem text. keyCount is set only
  // on success.
  std::string local;
  std::string* text = problem ? problem : &local;
  text->clear();
  uint64_t keys = 0;
  if (height_ > 0) {
    std::vector<uint8_t> visited;
    std::vector<std::vector<uint8_t>> bufs;
    try {
      // visited is indexed by page number. bufs has one buffer per level so that each ancestor
      // stays intact while its children are checked.
      visited.assign(lastPage_ + 1, 0);
      bufs.assign(height_ + 1, std::vector<uint8_t>(pageSize_));
    } catch (const std::bad_alloc&) {
      return simple(Problem::kNoMemory, kFailed, "no memory to check the index");
    }
    const int rc = checkPage(1, 1, nullptr, nullptr, visited, bufs, &keys, text);
    if (rc == kBad) return simple(Problem::kDamaged, kNotFound, text->c_str());
    if (rc) {
      *text = gProblem.text;
      return rc;
    }
  }
  if (keyCount) *keyCount = keys;
  return kDone;
}

// low and high are the parent's separators bounding this page's keys from outside; null means no
// bound. Pages are read through currentPage so that dirty path pages are checked as they will be
// written.
int BTree::checkPage(int level, unsigned page, const uint8_t* low, const uint8_t* high,
                     std::vector<uint8_t>& visited, std::vector<std::vector<uint8_t>>& bufs,
                     uint64_t* keys, std::string* problem) {
  if (page < 1 || page > static_cast<unsigned>(lastPage_))
    return describe(problem, "page number %u outside 1 .. %d", page, lastPage_);
  // A second visit means either a cycle or a page shared by two parents.
  if (visited[page]) return describe(problem, "page %u is reached twice", page);
  visited[page] = 1;
  uint8_t* buf = bufs[level].data();
  if (int rc = currentPage(page, buf)) return rc;
  const int c = count(buf);
  if (c > maxItems_)
    return describe(problem, "page %u holds %d items, more than %d", page, c, maxItems_);
  if (level == 1) {
    // Only the root may hold fewer than order_ items, and it may be empty only in a one-level
    // tree.
    if (c == 0 && height_ > 1)
      return describe(problem, "the root is empty in a tree of height %d", height_);
  } else if (c < order_) {
    return describe(problem, "page %u holds %d items, fewer than %d", page, c, order_);
  }
  for (int i = 1; i <= c; ++i) {
    const uint8_t* k = item(buf, i) + 2;
    // Keys must rise strictly within the page and stay strictly between the parent's separators.
    if (i == 1 && low && !less(low, k))
      return describe(problem, "page %u: first key not above the separator of its parent", page);
    if (i > 1 && !less(item(buf, i - 1) + 2, k))
      return describe(problem, "page %u: key %d not above key %d", page, i, i - 1);
    if (i == c && high && !less(k, high))
      return describe(problem, "page %u: last key not below the separator of its parent", page);
  }
  *keys += c;
  if (level == height_) {
    for (int i = 0; i <= c; ++i)
      if ((i == 0 ? leftmost(buf) : rd16(item(buf, i))) != 0)
        return describe(problem, "page %u at the leaf level %d has child pages", page, level);
    return kDone;
  }
  for (int i = 0; i <= c; ++i) {
    const unsigned child = i == 0 ? leftmost(buf) : rd16(item(buf, i));
    if (child == 0)
      return describe(problem,
                      "page %u at level %d has no child %d: a leaf above the leaf level %d", page,
                      level, i, height_);
    // Child i's keys lie between item i and item i + 1, or the parent's bounds at the ends.
    const uint8_t* lo = i == 0 ? low : item(buf, i) + 2;
    const uint8_t* hi = i == c ? high : item(buf, i + 1) + 2;
    if (int rc = checkPage(level + 1, child, lo, hi, visited, bufs, keys, problem)) return rc;
  }
  return kDone;
}

}  // namespace vln::btree
