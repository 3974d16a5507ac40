#include "indexes/maintenance.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "indexes/collation.h"
#include "indexes/hooks.h"
#include "indexes/links.h"
#include "common/codepage.h"
#include "common/errors.h"
#include "common/settings.h"
#include "platform/os.h"
#include "storage/crypt.h"
#include "storage/datetime.h"
#include "storage/fieldvalue.h"
#include "storage/netware.h"
#include "storage/relation.h"

namespace vln::idx {

namespace {

// Stored in the descriptor of an index that must be rebuilt when it is next
// opened: no table has this many records.
constexpr int32_t kStaleCount = INT32_MIN;

IndexSet* setOf(TVlnRelation& r) { return static_cast<IndexSet*>(r.indexes.get()); }

bool problemIs(btree::Problem p) { return btree::LastProblem().code == p; }

uint8_t indexMode(const TVlnRelation& r, const Index& ix) {
  if (ix.temporary || ix.privateFile) return files::kModeExclusive;
  return r.writable ? r.file.mode : static_cast<uint8_t>(files::kModeReadShared);
}

// A file for an index that this process alone uses, with a unique name: in
// the private directory (temporary indexes of a table that takes part in the
// network protocol lie next to the table), or next to the table when no
// private directory can be had.
std::string privatePath(const TVlnRelation& r, const std::string& name, bool nextToShared) {
  std::string dir;
  if (!(nextToShared && r.netState.networked)) dir = os::privateDirectory();
  if (dir.empty()) {
    dir = r.directory;
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  }
  return os::makeTempFile(dir.empty() ? std::string(".") : dir, name + ".");
}

void closeTree(Index& ix, bool writeHeader) {
  if (ix.tree) btree::CloseBTree(ix.tree, writeHeader);
}

void dropFile(Index& ix) {
  closeTree(ix, false);
  if (!ix.path.empty()) files::eraseName(ix.path);
}

// Interface column number of a descriptor index; 0 when it is no data column.
int interfaceColumn(const TVlnRelation& r, int descriptorIndex) {
  for (int n = 1; n <= r.dataColumnCount(); ++n)
    if (r.descriptorIndexOfDataColumn(n) == descriptorIndex) return n;
  return 0;
}

// Descriptor of an automatic index whose file is missing; false when the
// kind has no definition of its own.
bool defaultDescriptor(TVlnRelation& r, const Index& ix, uint8_t* d) {
  std::memset(d, 0, kDescriptorSize);
  auto single = [&](int column, uint8_t type, bool unique) {
    const ColumnDesc* c = r.dataColumn(column);
    if (c == nullptr || c->type != type) return false;
    putPart(d, 0, Part{static_cast<uint16_t>(column), static_cast<uint16_t>(c->bytes()), type});
    setUnique(d, unique);
    setKeysDistinct(d, true);
    setStoredKeyLength(d, 4 + c->bytes());
    return true;
  };
  switch (ix.kind) {
    case IndexKind::kRecordId:
      return r.hasAutoInc && single(interfaceColumn(r, r.autoIncColumn - 1), ftAutoInc, true);
    case IndexKind::kIdInfo: {
      if (r.recordIdDefinition.empty()) return false;
      return compileDescription(r, r.recordIdDefinition, d) == 0;
    }
    case IndexKind::kLink: {
      std::string base, ext;
      splitPath(ix.name, nullptr, &base, &ext);
      int digit = ext.size() == 4 ? ext[3] - '0' : 0;
      int seen = 0;
      for (int n = 1; n <= r.dataColumnCount(); ++n) {
        const ColumnDesc* c = r.dataColumn(n);
        if (c->type != ftLink || (c->flags & ffNullable)) continue;
        if (++seen == digit) return single(n, ftLink, false);
      }
      return false;
    }
    default:
      return false;
  }
}

// Reads the descriptor straight from a file whose header the B-tree refused.
bool readRawDescriptor(const std::string& path, uint8_t* d) {
  files::FileBlock f;
  if (!files::open(f, path, files::kModeReadShared)) return false;
  uint8_t head[btree::kMinPageSize];
  int64_t got = files::readSome(f, 0, sizeof head, head);
  files::close(f);
  if (got != static_cast<int64_t>(sizeof head)) return false;
  std::memcpy(d, head + btree::kDescriptorOffset, kDescriptorSize);
  return true;
}

// ---- progress -----------------------------------------------------------------------

class Progress {
 public:
  Progress(TVlnRelation& r, ProgressFn fn, int64_t total)
      : r_(r), fn_(fn), total_(std::min<int64_t>(total, INT32_MAX)), interval_(std::max<int64_t>(1, total_ / 100)) {}
  bool start() {
    net::heartbeat();
    if (fn_ && fn_(0, static_cast<int32_t>(total_)) == 1) cancelled_ = true;
    return !cancelled_;
  }
  // Every hundredth of the way the caller hears of it, and this process's
  // sessions show that they live: a build under a lock may take longer than
  // the time after which the sessions waiting for it declare it dead.
  bool step() {
    ++done_;
    if (done_ % interval_ != 0) return !cancelled_;
    net::heartbeat();
    if (fn_ && done_ < total_ && fn_(static_cast<int32_t>(done_), static_cast<int32_t>(total_)) == 1)
      cancelled_ = true;
    return !cancelled_;
  }
  void finish() {
    net::heartbeat();
    if (fn_) fn_(static_cast<int32_t>(total_), static_cast<int32_t>(total_));
  }
  bool cancelled() const { return cancelled_; }

 private:
  TVlnRelation& r_;
  ProgressFn fn_;
  int64_t total_;
  int64_t interval_;
  int64_t done_ = 0;
  bool cancelled_ = false;
};

// ---- building -------------------------------------------------------------------------

enum BuildResult { kBuilt = 0, kCancelled = 1, kBuildFailed = -1 };

// Key memory up to which an index is built from all keys sorted at once.
constexpr size_t kWholeBuildBytes = size_t{256} << 20;

// Puts the keys of records 1 .. N into the (empty) tree.  When all keys fit
// into memory they are sorted at once and the tree is built bottom-up, each
// page written once.  Otherwise keys are collected in batches of M x 100, each
// batch sorted and inserted in an interleaved order that leaves the pages
// fuller than ascending inserts.
int buildTree(TVlnRelation& r, Index& ix, ProgressFn progress) {
  btree::BTree& tree = *ix.tree;
  const int K = tree.keyLength();
  const int32_t count = r.recordCount > 0 ? r.recordCount : 0;
  Progress prog(r, progress, 2 * static_cast<int64_t>(count));
  if (!prog.start()) return kCancelled;
  tree.SetBuilding(true);
  setKeysDistinct(ix.descriptor, true);
  ix.ctx.setDescriptor(ix.descriptor, r.level);

  std::vector<uint8_t> batch;
  std::vector<uint32_t> order;
  // All keys at once while they take at most kWholeBuildBytes.
  const size_t all = static_cast<size_t>(std::max(1, count));
  bool whole = all * (static_cast<size_t>(K) + sizeof(uint32_t)) <= kWholeBuildBytes;
  if (whole) {
    try {
      batch.resize(all * static_cast<size_t>(K));
      order.reserve(all);
    } catch (const std::bad_alloc&) {
      whole = false;
      std::vector<uint8_t>().swap(batch);
      std::vector<uint32_t>().swap(order);
    }
  }
  size_t capacity = whole ? all : static_cast<size_t>(std::max(1, tree.maxItems())) * 100;
  capacity = std::min<size_t>(capacity, all);
  for (; !whole;) {
    try {
      batch.resize(capacity * static_cast<size_t>(K));
      order.reserve(capacity);
      break;
    } catch (const std::bad_alloc&) {
      // Short of memory: smaller batches do the same work.
      if (capacity <= 64) {
        recordError(errNotEnoughMemory, ix.name);
        tree.SetBuilding(false);
        return kBuildFailed;
      }
      capacity /= 4;
    }
  }
  size_t inBatch = 0;
  bool failed = false;

  auto insertOne = [&](size_t i) {
    if (failed || prog.cancelled()) return;
    int rc = tree.Insert(batch.data() + order[i] * static_cast<size_t>(K));
    if (rc != btree::kDone) {
      failed = true;
      recordError(problemIs(btree::Problem::kNoMemory) ? errNotEnoughMemory : errCreateIndex, ix.name);
      return;
    }
    prog.step();
  };
  auto flushBatch = [&]() {
    order.resize(inBatch);
    for (size_t i = 0; i < inBatch; ++i) order[i] = static_cast<uint32_t>(i);
    const uint8_t* base = batch.data();
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return keyLess(base + a * static_cast<size_t>(K), base + b * static_cast<size_t>(K), ix.descriptor, &ix.ctx);
    });
    if (whole) {
      struct Step {
        Progress* prog;
        size_t done;
      } step{&prog, 0};
      auto tell = [](size_t written, void* arg) {
        Step& st = *static_cast<Step*>(arg);
        for (; st.done < written; ++st.done) st.prog->step();
        return !st.prog->cancelled();
      };
      int rc = tree.BuildSorted(base, order.data(), inBatch, tell, &step);
      if (rc != btree::kDone && !prog.cancelled()) {
        failed = true;
        recordError(problemIs(btree::Problem::kNoMemory) ? errNotEnoughMemory : errCreateIndex, ix.name);
      }
      inBatch = 0;
      return;
    }
    const size_t n = static_cast<size_t>(std::max(1, tree.order()));
    const size_t m = inBatch;
    size_t i = 0;
    for (; i < std::min(n, m); ++i) insertOne(i);
    while (i < m) {
      const size_t heldFrom = i, heldTo = std::min(i + n, m);
      i = heldTo;
      const size_t runTo = std::min(i + n + 1, m);
      for (; i < runTo; ++i) insertOne(i);
      for (size_t j = heldTo; j > heldFrom; --j) insertOne(j - 1);
    }
    inBatch = 0;
  };

  const int recordSize = r.recordSize;
  const int32_t chunk = std::max(1, 262144 / std::max(1, recordSize));
  std::vector<uint8_t> records(static_cast<size_t>(chunk) * static_cast<size_t>(recordSize));
  uint8_t key[kKeySize];
  for (int32_t first = 1; first <= count && !failed && !prog.cancelled(); first += chunk) {
    const int32_t n = std::min(chunk, count - first + 1);
    const uint32_t bytes = static_cast<uint32_t>(n) * static_cast<uint32_t>(recordSize);
    if (!files::read(r.file, r.recordOffset(first), bytes, 0, records.data())) {
      recordError(errReadFile, r.fullName());
      failed = true;
      break;
    }
    for (int32_t k = 0; k < n && !failed && !prog.cancelled(); ++k) {
      uint8_t* rec = records.data() + static_cast<size_t>(k) * static_cast<size_t>(recordSize);
      if (r.key != 0) crypt::decipher(rec, static_cast<size_t>(recordSize), r.key);
      buildKey(r, ix.descriptor, first + k, rec, key);
      std::memcpy(batch.data() + inBatch * static_cast<size_t>(K), key, static_cast<size_t>(K));
      ++inBatch;
      prog.step();
      if (inBatch == capacity) flushBatch();
    }
  }
  if (!failed && !prog.cancelled() && inBatch > 0) flushBatch();
  if (tree.SetBuilding(false) != btree::kDone && !failed) {
    recordError(errWriteIndex, ix.name);
    failed = true;
  }
  if (failed) return kBuildFailed;
  if (prog.cancelled()) return kCancelled;
  if (ix.ctx.equalPartsMet) setKeysDistinct(ix.descriptor, false);
  setStoredRecordCount(ix.descriptor, count);
  prog.finish();
  return kBuilt;
}

int reopenTree(TVlnRelation& r, Index& ix) {
  int rc = btree::OpenBTree(ix.path, keyLess, &ix.ctx, ix.descriptor, kDescriptorSize, indexMode(r, ix), &ix.tree);
  if (rc != btree::kDone) {
    recordError(errOpenIndex, ix.name);
    return -1;
  }
  ix.ctx.setDescriptor(ix.descriptor, r.level);
  return 0;
}

// Builds the index file anew from the descriptor and the keys of the
// table's records, beside the old one, and puts it in the old one's place
// once it is complete; then opens it again.  Until then the old file stays
// as it was, so a build that fails (or a process that ends) loses nothing.
// A table opened read-only gets a private copy instead.
int rebuild(TVlnRelation& r, Index& ix, ProgressFn progress) {
  std::string why;
  if (checkDescriptor(r, ix.descriptor, &why) != 0) {
    recordError(28, ix.name + ": " + why);
    closeTree(ix, false);
    ix.failed = true;
    return kBuildFailed;
  }
  closeTree(ix, false);
  if (!r.writable && !ix.temporary && !ix.privateFile) {
    std::string copy = privatePath(r, ix.name, false);
    if (copy.empty()) {
      recordError(errCreateIndex, ix.name);
      ix.failed = true;
      return kBuildFailed;
    }
    ix.path = copy;
    ix.privateFile = true;
  }
  const int K = keyLengthOf(ix.descriptor);
  ix.ctx.setDescriptor(ix.descriptor, r.level);
  // Named after the process: two processes that rebuild the same index at
  // once each build a file of their own, and the last complete one stays.
  const std::string building = ix.path + ".new" + std::to_string(os::processId());
  int rc = btree::CreateBTree(building, btree::PageSizeFor(systemSettings().indexPageSize, K), K, keyLess, &ix.ctx,
                              ix.descriptor, kDescriptorSize, indexMode(r, ix), &ix.tree);
  // After a build that did not complete the old file stays as it was; a
  // cancelled one is rebuilt before its next use (meanwhile the old file,
  // where there is one, serves).
  auto giveUp = [&](int result) {
    closeTree(ix, false);
    files::eraseName(building);
    if (result != kCancelled) {
      ix.failed = true;
      return static_cast<int>(kBuildFailed);
    }
    ix.needsRebuild = true;
    if (os::fileExists(ix.path)) reopenTree(r, ix);
    recordError(errCanceled, ix.name);
    return static_cast<int>(kCancelled);
  };
  if (rc != btree::kDone) {
    recordError(errCreateIndex, ix.name);
    return giveUp(kBuildFailed);
  }
  int built = buildTree(r, ix, progress);
  if (built != kBuilt) return giveUp(built);
  if (btree::CloseBTree(ix.tree, true) != btree::kDone) {
    recordError(errWriteIndex, ix.name);
    return giveUp(kBuildFailed);
  }
  if (os::renameFile(building, ix.path) != os::kOk) {
    recordError(errWriteIndex, ix.name);
    return giveUp(kBuildFailed);
  }
  if (!ix.privateFile && !ix.temporary) net::indexFileReplaced(r);
  if (reopenTree(r, ix) != 0) {
    ix.failed = true;
    return kBuildFailed;
  }
  ix.unique = isUnique(ix.descriptor);
  ix.failed = false;
  ix.needsRebuild = false;
  ix.markedStale = false;
  return kBuilt;
}

// ---- opening --------------------------------------------------------------------------

enum OpenResult { kOpened = 0, kOpenFailed = -1, kMissing = 1 };

// Opens one index file and makes sure it describes the table; see openIndexes.
int openOne(TVlnRelation& r, Index& ix, bool fullCheck) {
  ix.failed = false;
  ix.needsRebuild = false;
  ix.markedStale = false;
  // Only index files of this table are opened, and only inside its
  // directory: a damaged directory could name any file.
  if (!plainFileName(ix.name) || ix.kind == IndexKind::kOther) {
    recordError(errOpenIndex, ix.name);
    ix.failed = true;
    return kOpenFailed;
  }
  if (!ix.privateFile) ix.path = os::resolveCaseInsensitive(r.directory + ix.name);
  if (!os::fileExists(ix.path)) {
    if (ix.kind == IndexKind::kUser) return kMissing;
    // An automatic index is made anew.
    if (!defaultDescriptor(r, ix, ix.descriptor)) {
      recordError(errOpenIndex, ix.name);
      ix.failed = true;
      return kOpenFailed;
    }
    return rebuild(r, ix, nullptr) == kBuilt ? kOpened : kOpenFailed;
  }
  int rc = btree::OpenBTree(ix.path, keyLess, &ix.ctx, ix.descriptor, kDescriptorSize, indexMode(r, ix), &ix.tree);
  // An automatic index whose file is beyond reading (a build that failed
  // after creating it) is made anew from the table's definition.
  auto remakeAutomatic = [&]() {
    closeTree(ix, false);
    return ix.kind != IndexKind::kUser && defaultDescriptor(r, ix, ix.descriptor);
  };
  if (rc == btree::kFailed) {
    recordError(errOpenIndex, ix.name);
    if (remakeAutomatic()) return rebuild(r, ix, nullptr) == kBuilt ? kOpened : kOpenFailed;
    ix.failed = true;
    return kOpenFailed;
  }
  bool rebuildIt = false;
  if (rc == btree::kNotFound) {
    // The header contradicts itself or the file is cut short: the
    // descriptor, when it can still be read and fits, gives the index back.
    recordError(errIndexDamaged, ix.name);
    if (!readRawDescriptor(ix.path, ix.descriptor)) {
      if (remakeAutomatic()) return rebuild(r, ix, nullptr) == kBuilt ? kOpened : kOpenFailed;
      recordError(28, ix.name);
      ix.failed = true;
      return kOpenFailed;
    }
    rebuildIt = true;
  }
  std::string why;
  if (checkDescriptor(r, ix.descriptor, &why) != 0) {
    recordError(28, ix.name + ": " + why);
    closeTree(ix, false);
    ix.failed = true;
    return kOpenFailed;
  }
  ix.ctx.setDescriptor(ix.descriptor, r.level);
  ix.unique = isUnique(ix.descriptor);
  if (!rebuildIt && ix.tree->keyLength() != keyLengthOf(ix.descriptor)) {
    recordError(errIndexDamaged, ix.name);
    rebuildIt = true;
  }
  if (!rebuildIt && !r.indexOnly() && storedRecordCount(ix.descriptor) != r.recordCount) {
    recordError(errIndexMismatch, ix.name);
    rebuildIt = true;
  }
  if (!rebuildIt && fullCheck) {
    std::string problem;
    uint64_t keys = 0;
    int check = ix.tree->CheckTree(&problem, &keys);
    if (check == btree::kFailed) {
      recordError(errReadIndex, ix.name);
      closeTree(ix, false);
      ix.failed = true;
      return kOpenFailed;
    }
    if (check != btree::kDone) {
      recordError(errIndexDamaged, ix.name);
      rebuildIt = true;
    } else if (!r.indexOnly() && keys != static_cast<uint64_t>(r.recordCount)) {
      recordError(errIndexMismatch, ix.name);
      rebuildIt = true;
    }
  }
  if (rebuildIt) return rebuild(r, ix, nullptr) == kBuilt ? kOpened : kOpenFailed;
  return kOpened;
}

// The index can take part in an operation now; damage found earlier is
// repaired first.
bool usable(TVlnRelation& r, Index& ix) {
  if (ix.failed) return false;
  if (ix.needsRebuild && rebuild(r, ix, nullptr) != kBuilt) return false;
  return ix.tree != nullptr;
}

// Runs a B-tree operation; a damaged file is rebuilt from the table and the
// operation tried once more, where the table is in a state the index may be
// rebuilt from.
template <class Op>
int run(TVlnRelation& r, Index& ix, bool mayRepair, Op op) {
  int rc = op();
  if (rc == btree::kNotFound && problemIs(btree::Problem::kDamaged)) {
    recordError(errIndexDamaged, ix.name);
    if (!mayRepair) {
      ix.needsRebuild = true;
      return rc;
    }
    if (rebuild(r, ix, nullptr) != kBuilt) return btree::kFailed;
    rc = op();
  }
  return rc;
}

// After a failed change the B-tree may be left half-way (a page written, the
// header not): unless the tree refused before changing anything (a limit of
// the format), the index is rebuilt from the table before its next use.
void afterFailure(Index& ix, int rc) {
  if (rc == btree::kFailed && !problemIs(btree::Problem::kHeightLimit) && !problemIs(btree::Problem::kPageLimit))
    ix.needsRebuild = true;
}

// Inserts a key, keeping the keys-distinct flag.
int insertKey(TVlnRelation& r, Index& ix, const uint8_t* key, bool mayRepair) {
  if (ix.needsRebuild && !mayRepair) return btree::kFailed;
  ix.ctx.equalPartsMet = false;
  int rc = run(r, ix, mayRepair, [&] { return ix.tree->Insert(key); });
  if (rc == btree::kDone && ix.ctx.equalPartsMet) setKeysDistinct(ix.descriptor, false);
  afterFailure(ix, rc);
  return rc;
}

// Removes a key; a key that is not stored counts as removed (*removed false).
int removeKey(TVlnRelation& r, Index& ix, const uint8_t* key, bool mayRepair, bool* removed) {
  if (removed) *removed = false;
  if (ix.needsRebuild && !mayRepair) return btree::kFailed;
  int rc = run(r, ix, mayRepair, [&] { return ix.tree->Delete(key); });
  if (removed) *removed = rc == btree::kDone;
  if (rc == btree::kNotFound && problemIs(btree::Problem::kNotFound)) return btree::kDone;
  afterFailure(ix, rc);
  return rc;
}

void recordWriteFailure(Index& ix) {
  if (problemIs(btree::Problem::kDamaged)) return;  // already recorded
  recordError(problemIs(btree::Problem::kNoMemory) ? errNotEnoughMemory : errWriteIndex, ix.name);
}

void shiftCursorSlots(TVlnRelation& r, int from, int delta) {
  if (auto renumbered = indexHooks().slotsRenumbered)
    renumbered(r, [from, delta](int slot) { return slot >= from ? slot + delta : slot; });
  if (r.work.accessOrder == aoIndex && r.work.currentIndex >= from)
    r.work.currentIndex = static_cast<uint8_t>(r.work.currentIndex + delta);
}

int persistentCount(TVlnRelation& r) {
  IndexSet* s = setOf(r);
  if (!s) return 0;
  int n = 0;
  for (int k = 1; k <= s->count(); ++k)
    if (s->slots[static_cast<size_t>(k)] && !s->slots[static_cast<size_t>(k)]->temporary) ++n;
  return n;
}

std::unique_ptr<Index> makeIndex(TVlnRelation& r, const std::string& name) {
  auto ix = std::make_unique<Index>();
  ix->name = name;
  ix->kind = kindOf(r, name);
  return ix;
}

// Builds the slots from the relation's directory and opens each index.
void populate(TVlnRelation& r, IndexSet& s, bool fullCheck) {
  s.slots.clear();
  s.slots.emplace_back();  // slot 0
  if (r.hasAutoInc) {
    auto ix = makeIndex(r, recordIdIndexFileName(r));
    ix->kind = IndexKind::kRecordId;
    openOne(r, *ix, fullCheck);
    s.slots[0] = std::move(ix);
  }
  std::vector<std::string> kept;
  for (const std::string& name : r.indexNames) {
    // Two slots on one file would change it twice.
    bool twice = false;
    for (const std::string& k : kept) twice = twice || sameIndexName(k, name);
    if (twice) {
      recordError(errOpenIndex, name);
      continue;
    }
    auto ix = makeIndex(r, name);
    if (openOne(r, *ix, fullCheck) == kMissing) {
      // A user index whose file is gone leaves the table's list.
      recordError(errIndexNotFound, name);
      continue;
    }
    kept.push_back(name);
    s.slots.push_back(std::move(ix));
  }
  r.indexNames = kept;
}

// Removes what builds of this table's indexes left behind when their
// process ended half-way ("<index file>.new<process id>").  Only a session
// that has the table to itself may: in a shared table such a file may be
// the build of a live process on another machine.
void removeUnfinishedBuilds(TVlnRelation& r, const IndexSet& s) {
  if (!r.writable || !net::openedExclusively(r)) return;
  // Every index file lies in the table's directory.
  const std::vector<std::string> entries = os::listDirectory(r.directory, "*.new*");
  if (entries.empty()) return;
  for (const auto& p : s.slots) {
    if (!p || p->temporary || p->privateFile || p->path.empty()) continue;
    const std::string prefix = p->path.substr(p->path.find_last_of('/') + 1) + ".new";
    for (const std::string& name : entries) {
      if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
      if (name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) continue;
      files::eraseName(r.directory + name);
    }
  }
}

}  // namespace

IndexSet* indexSet(TVlnRelation& r) { return setOf(r); }

// ---- life of the index set ----------------------------------------------------------------

int openIndexes(TVlnRelation& r) {
  try {
    auto set = std::make_unique<IndexSet>();
    IndexSet& s = *set;
    r.indexes = std::move(set);
    populate(r, s, true);
    removeUnfinishedBuilds(r, s);
    return 0;
  } catch (const std::bad_alloc&) {
    r.indexes.reset();
    recordError(errNotEnoughMemory, r.fullName());
    return kOutOfMemory;
  }
}

bool closeIndexes(TVlnRelation& r) {
  IndexSet* s = setOf(r);
  if (!s) return true;
  bool ok = true;
  bool directoryChanged = false;
  for (int k = 0; k <= s->count(); ++k) {
    std::unique_ptr<Index>& p = s->slots[static_cast<size_t>(k)];
    if (!p) continue;
    Index& ix = *p;
    if (ix.temporary || ix.privateFile || ix.removeAtClose) {
      dropFile(ix);
      if (ix.removeAtClose && !ix.temporary) {
        auto it = std::find(r.indexNames.begin(), r.indexNames.end(), ix.name);
        if (it != r.indexNames.end()) {
          r.indexNames.erase(it);
          directoryChanged = true;
        }
      }
      continue;
    }
    if (!ix.tree) continue;
    // A shared table's index files are written under the write lock only
    // (each change is flushed before the lock goes): without it, this
    // session's view of a file may be older than the file, and writing its
    // header, or cutting the file to its size, would undo others' changes.
    if (!r.writable || (!net::outsideProtocol(r) && !net::holdsWriteLock(r))) {
      closeTree(ix, false);
      continue;
    }
    setStoredRecordCount(ix.descriptor, ix.needsRebuild ? kStaleCount : r.recordCount);
    if (btree::CloseBTree(ix.tree, true) != btree::kDone) {
      recordError(errWriteIndex, ix.name);
      ok = false;
    }
  }
  if (directoryChanged && r.writable && !r.writeIndexDirectory()) {
    recordError(errWriteFile, r.fullName());
    ok = false;
  }
  r.indexes.reset();
  return ok;
}

int reloadIndexes(TVlnRelation& r) {
  IndexSet* s = setOf(r);
  if (!s) return 0;
  try {
    // Names of the slots the cursors use now.
    std::vector<std::string> before;
    for (int k = 0; k <= s->count(); ++k) before.push_back(s->slots[static_cast<size_t>(k)] ? s->slots[static_cast<size_t>(k)]->name : "");
    std::vector<std::unique_ptr<Index>> temporaries;
    for (int k = 0; k <= s->count(); ++k) {
      std::unique_ptr<Index>& p = s->slots[static_cast<size_t>(k)];
      if (!p) continue;
      if (p->temporary) {
        temporaries.push_back(std::move(p));
        continue;
      }
      if (p->privateFile) dropFile(*p);
      closeTree(*p, false);
    }
    if (!r.readIndexDirectory()) {
      recordError(errReadFile, r.fullName());
      return kReadError;
    }
    populate(r, *s, false);
    for (auto& t : temporaries) {
      // Other processes' changes are not in a temporary index.
      t->needsRebuild = true;
      s->slots.push_back(std::move(t));
    }
    // Cursors in index order follow their index to its new slot.
    if (auto renumbered = indexHooks().slotsRenumbered)
      renumbered(r, [&](int old) {
        const std::string name = old >= 0 && static_cast<size_t>(old) < before.size() ? before[static_cast<size_t>(old)] : "";
        int now = -1;
        for (int k = 0; k <= s->count() && now < 0 && !name.empty(); ++k)
          if (s->slots[static_cast<size_t>(k)] && s->slots[static_cast<size_t>(k)]->name == name) now = k;
        return now;
      });
    return 0;
  } catch (const std::bad_alloc&) {
    recordError(errNotEnoughMemory, r.fullName());
    return kOutOfMemory;
  }
}

// ---- slots and names ------------------------------------------------------------------------

int indexCount(TVlnRelation& r) {
  IndexSet* s = setOf(r);
  return s ? s->count() : 0;
}

Index* indexAt(TVlnRelation& r, int slot) {
  IndexSet* s = setOf(r);
  if (!s || slot < 0 || slot > s->count()) return nullptr;
  return s->slots[static_cast<size_t>(slot)].get();
}

namespace {
bool nameMatches(const Index& ix, const std::string& name) {
  if (sameIndexName(ix.name, name)) return true;
  return ix.kind == IndexKind::kUser && sameIndexName(ix.name, name + ".ind");
}
}  // namespace

int findIndex(TVlnRelation& r, const std::string& name) {
  IndexSet* s = setOf(r);
  if (!s || name.empty()) return -1;
  for (int k = 1; k <= s->count(); ++k)
    if (s->slots[static_cast<size_t>(k)] && nameMatches(*s->slots[static_cast<size_t>(k)], name)) return k;
  return -1;
}

int findAnyIndex(TVlnRelation& r, const std::string& name) {
  int k = findIndex(r, name);
  if (k >= 0) return k;
  Index* zero = indexAt(r, 0);
  return zero && !name.empty() && nameMatches(*zero, name) ? 0 : -1;
}

std::string indexName(TVlnRelation& r, int slot) {
  Index* ix = indexAt(r, slot);
  return ix ? ix->name : std::string();
}

// ---- key maintenance ---------------------------------------------------------------------------

namespace {

// The indexes that take part in key maintenance, slot order.  With
// repair, damaged ones are rebuilt first (the table must then be in a
// complete state); without, they are left out until then.
std::vector<Index*> maintained(TVlnRelation& r, bool repair = true) {
  std::vector<Index*> out;
  IndexSet* s = setOf(r);
  if (!s) return out;
  for (auto& p : s->slots) {
    if (!p) continue;
    if (repair ? usable(r, *p) : (!p->failed && !p->needsRebuild && p->tree)) out.push_back(p.get());
  }
  return out;
}

// An index this session cannot keep in step (it failed to open or to be
// rebuilt) is marked in its file as out of step before the table changes
// without it, so that whoever opens it next, here or in another process,
// rebuilds it instead of trusting keys that no longer match.  False when
// the mark could not be written: the change must not go ahead.
bool markLeftOut(TVlnRelation& r) {
  IndexSet* s = setOf(r);
  if (!s || !r.writable) return true;
  bool ok = true;
  for (auto& p : s->slots) {
    if (!p || p->markedStale || p->temporary || p->privateFile) continue;
    Index& ix = *p;
    if (!ix.failed && ix.tree) continue;
    if (ix.path.empty() || !os::fileExists(ix.path)) continue;  // nobody can use it either
    uint8_t count[4];
    putI32(count, kStaleCount);
    files::FileBlock f;
    bool written = files::open(f, ix.path, files::kModeShared) &&
                   files::write(f, btree::kDescriptorOffset + kRecordCountOffset, sizeof count, 0, count);
    files::close(f);
    if (!written) {
      recordError(errWriteIndex, ix.name);
      ok = false;
      continue;
    }
    ix.markedStale = true;
  }
  return ok;
}

}  // namespace

int checkUnique(TVlnRelation& r, const uint8_t* record, int32_t recNo, const uint8_t* oldRecord) {
  uint8_t key[kKeySize], probe[kKeySize], old[kKeySize];
  for (Index* ix : maintained(r)) {
    if (!ix->unique) continue;
    buildKey(r, ix->descriptor, 0, record, key);
    if (oldRecord) {
      buildKey(r, ix->descriptor, recNo, oldRecord, old);
      if (compareParts(key, old, ix->ctx) == 0) continue;  // this key does not change
    }
    int rc = run(r, *ix, true, [&] {
      std::memcpy(probe, key, kKeySize);
      return ix->tree->FindGreaterOrEqual(probe);
    });
    if (rc == btree::kDone) {
      if (compareParts(probe, key, ix->ctx) == 0 && getI32(probe) != recNo) {
        recordError(errDuplicate, ix->name);
        return kNotUnique;
      }
    } else if (!(rc == btree::kNotFound && problemIs(btree::Problem::kEnd))) {
      if (!problemIs(btree::Problem::kDamaged)) recordError(errReadIndex, ix->name);
      return kCouldNotWrite;
    }
  }
  return 0;
}

int insertKeys(TVlnRelation& r, int32_t recNo, const uint8_t* record) {
  if (!markLeftOut(r)) return kCouldNotWrite;
  std::vector<Index*> done;
  uint8_t key[kKeySize];
  for (Index* ix : maintained(r)) {
    buildKey(r, ix->descriptor, recNo, record, key);
    if (insertKey(r, *ix, key, true) != btree::kDone) {
      recordWriteFailure(*ix);
      for (auto it = done.rbegin(); it != done.rend(); ++it) {
        buildKey(r, (*it)->descriptor, recNo, record, key);
        removeKey(r, **it, key, false, nullptr);
      }
      return kCouldNotWrite;
    }
    done.push_back(ix);
  }
  return 0;
}

int removeKeys(TVlnRelation& r, int32_t recNo, const uint8_t* record) {
  if (!markLeftOut(r)) return kCouldNotWrite;
  std::vector<Index*> done;
  uint8_t key[kKeySize];
  for (Index* ix : maintained(r)) {
    buildKey(r, ix->descriptor, recNo, record, key);
    bool removed = false;
    if (removeKey(r, *ix, key, true, &removed) != btree::kDone) {
      recordWriteFailure(*ix);
      for (auto it = done.rbegin(); it != done.rend(); ++it) {
        buildKey(r, (*it)->descriptor, recNo, record, key);
        insertKey(r, **it, key, false);
      }
      return kCouldNotWrite;
    }
    if (removed) done.push_back(ix);
  }
  return 0;
}

int updateKeys(TVlnRelation& r, int32_t recNo, const uint8_t* oldRecord, const uint8_t* newRecord) {
  struct Change {
    Index* ix;
    bool removed;
  };
  if (!markLeftOut(r)) return kCouldNotWrite;
  std::vector<Change> done;
  uint8_t oldKey[kKeySize], newKey[kKeySize];
  auto undo = [&]() {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      buildKey(r, it->ix->descriptor, recNo, newRecord, newKey);
      buildKey(r, it->ix->descriptor, recNo, oldRecord, oldKey);
      removeKey(r, *it->ix, newKey, false, nullptr);
      if (it->removed) insertKey(r, *it->ix, oldKey, false);
    }
  };
  const bool unwatched = net::outsideProtocol(r);
  for (Index* ix : maintained(r)) {
    buildKey(r, ix->descriptor, recNo, oldRecord, oldKey);
    buildKey(r, ix->descriptor, recNo, newRecord, newKey);
    if (std::memcmp(oldKey, newKey, static_cast<size_t>(ix->tree->keyLength())) == 0) continue;
    // An edit does not change the count that an open compares, and outside
    // the lock protocol no other session finds a writer that ended between
    // keys and record: the file says "out of step" until flush() writes the
    // count again after the change.
    if (unwatched && !ix->temporary && !ix->privateFile) {
      setStoredRecordCount(ix->descriptor, kStaleCount);
      if (ix->tree->FlushBTree(ix->descriptor, kDistinctOffset) != btree::kDone) {
        recordWriteFailure(*ix);
        undo();
        return kCouldNotWrite;
      }
    }
    bool removed = false;
    if (removeKey(r, *ix, oldKey, true, &removed) != btree::kDone) {
      recordError(errDeleteIndex, ix->name);
      undo();
      return kCouldNotWrite;
    }
    if (insertKey(r, *ix, newKey, true) != btree::kDone) {
      recordWriteFailure(*ix);
      if (removed && !ix->needsRebuild) insertKey(r, *ix, oldKey, false);
      undo();
      return kCouldNotWrite;
    }
    done.push_back({ix, removed});
  }
  return 0;
}

int moveKeys(TVlnRelation& r, int32_t from, int32_t to, const uint8_t* record) {
  int result = markLeftOut(r) ? 0 : kCouldNotWrite;
  uint8_t oldKey[kKeySize], newKey[kKeySize];
  for (Index* ix : maintained(r, false)) {
    buildKey(r, ix->descriptor, from, record, oldKey);
    buildKey(r, ix->descriptor, to, record, newKey);
    // The table is between two states here: an index that cannot follow is
    // rebuilt from it once the deletion is complete.
    if (removeKey(r, *ix, oldKey, false, nullptr) != btree::kDone ||
        insertKey(r, *ix, newKey, false) != btree::kDone) {
      recordWriteFailure(*ix);
      ix->needsRebuild = true;
      result = kCouldNotWrite;
    }
  }
  return result;
}

int flush(TVlnRelation& r) {
  IndexSet* s = setOf(r);
  if (!s || !r.writable) return 0;
  int result = 0;
  for (auto& p : s->slots) {
    if (!p || !p->tree || p->failed) continue;
    setStoredRecordCount(p->descriptor, p->needsRebuild ? kStaleCount : r.recordCount);
    if (p->tree->FlushBTree(p->descriptor, kDistinctOffset) != btree::kDone) {
      recordError(errWriteIndex, p->name);
      result = kCouldNotWrite;
    }
  }
  return result;
}

int emptyAll(TVlnRelation& r) {
  IndexSet* s = setOf(r);
  if (!s) return 0;
  int result = 0;
  for (auto& p : s->slots) {
    if (!p || p->failed) continue;
    Index& ix = *p;
    if (!ix.tree) continue;
    setKeysDistinct(ix.descriptor, true);
    setStoredRecordCount(ix.descriptor, 0);
    ix.needsRebuild = false;
    if (ix.tree->ClearBTree() != btree::kDone || ix.tree->FlushBTree(ix.descriptor, kDistinctOffset) != btree::kDone) {
      recordError(errWriteIndex, ix.name);
      ix.needsRebuild = true;
      result = kCouldNotWrite;
    }
  }
  return result;
}

// ---- navigation ------------------------------------------------------------------------------------

namespace {

Index* navigable(TVlnRelation& r, int slot) {
  Index* ix = indexAt(r, slot);
  if (!ix) {
    recordError(errIndexNotFound, std::to_string(slot));
    return nullptr;
  }
  if (!usable(r, *ix)) {
    recordError(errReadIndex, ix->name);
    return nullptr;
  }
  return ix;
}

// Maps a B-tree result to a record number, 0 at the end, or an error.
int32_t answer(Index& ix, int rc, const uint8_t* key) {
  if (rc == btree::kDone) return getI32(key);
  if (rc == btree::kNotFound && !problemIs(btree::Problem::kDamaged)) return 0;
  if (!problemIs(btree::Problem::kDamaged)) recordError(errReadIndex, ix.name);
  return kIndexNotAvailable;
}

}  // namespace

int32_t first(TVlnRelation& r, int slot, uint8_t* key) {
  Index* ix = navigable(r, slot);
  if (!ix) return kIndexNotAvailable;
  int rc = run(r, *ix, true, [&] { return ix->tree->First(key); });
  return answer(*ix, rc, key);
}

int32_t last(TVlnRelation& r, int slot, uint8_t* key) {
  Index* ix = navigable(r, slot);
  if (!ix) return kIndexNotAvailable;
  int rc = run(r, *ix, true, [&] { return ix->tree->Last(key); });
  return answer(*ix, rc, key);
}

int32_t next(TVlnRelation& r, int slot, uint8_t* key) {
  Index* ix = navigable(r, slot);
  if (!ix) return kIndexNotAvailable;
  uint8_t work[kKeySize];
  int rc = run(r, *ix, true, [&] {
    std::memcpy(work, key, kKeySize);
    int res = ix->tree->Next(work);
    if (res == btree::kNotFound && problemIs(btree::Problem::kNotFound)) {
      // The current key is gone: the first key after it.
      std::memcpy(work, key, kKeySize);
      res = ix->tree->FindGreaterOrEqual(work);
    }
    return res;
  });
  if (rc == btree::kDone) std::memcpy(key, work, kKeySize);
  return answer(*ix, rc, key);
}

int32_t prev(TVlnRelation& r, int slot, uint8_t* key) {
  Index* ix = navigable(r, slot);
  if (!ix) return kIndexNotAvailable;
  uint8_t work[kKeySize];
  int rc = run(r, *ix, true, [&] {
    std::memcpy(work, key, kKeySize);
    int res = ix->tree->Prev(work);
    if (res == btree::kNotFound && problemIs(btree::Problem::kNotFound)) {
      // The current key is gone: the last key before it.
      std::memcpy(work, key, kKeySize);
      res = ix->tree->FindGreaterOrEqual(work);
      if (res == btree::kDone) {
        res = ix->tree->Prev(work);
      } else if (res == btree::kNotFound && problemIs(btree::Problem::kEnd)) {
        res = ix->tree->Last(work);
      }
    }
    return res;
  });
  if (rc == btree::kDone) std::memcpy(key, work, kKeySize);
  return answer(*ix, rc, key);
}

void buildKey(TVlnRelation& r, int slot, int32_t recNo, const uint8_t* record, uint8_t* key) {
  Index* ix = indexAt(r, slot);
  if (!ix || ix->failed) {
    std::memset(key, 0, kKeySize);
    putI32(key, recNo);
    return;
  }
  idx::buildKey(r, ix->descriptor, recNo, record, key);
}

int32_t seek(TVlnRelation& r, int slot, uint8_t* key) {
  Index* ix = navigable(r, slot);
  if (!ix) return kIndexNotAvailable;
  uint8_t work[kKeySize];
  int rc = run(r, *ix, true, [&] {
    std::memcpy(work, key, kKeySize);
    return ix->tree->FindGreaterOrEqual(work);
  });
  if (rc == btree::kDone) std::memcpy(key, work, kKeySize);
  return answer(*ix, rc, key);
}

int32_t seekParts(TVlnRelation& r, int slot, uint8_t* key, int parts, bool partial, bool* exact) {
  if (exact) *exact = false;
  Index* ix = navigable(r, slot);
  if (!ix) return kIndexNotAvailable;
  KeyContext& ctx = ix->ctx;
  auto narrow = [&] {
    ctx.partLimit = std::max(0, parts);
    ctx.stringFlags = partial ? static_cast<unsigned>(collate::kPartial) : 0u;
  };
  uint8_t search[kKeySize], work[kKeySize];
  std::memcpy(search, key, kKeySize);
  putI32(search, 0);  // before every record with these parts
  int rc = run(r, *ix, true, [&] {
    narrow();  // again after a repair, which resets the comparison
    std::memcpy(work, search, kKeySize);
    return ix->tree->FindGreaterOrEqual(work);
  });
  if (rc == btree::kDone && exact) *exact = parts > 0 && compareParts(work, search, ctx) == 0;
  ctx.partLimit = kMaxParts;
  ctx.stringFlags = 0;
  if (rc == btree::kDone) std::memcpy(key, work, kKeySize);
  return answer(*ix, rc, key);
}

int32_t keyCount(TVlnRelation& r, int slot) {
  Index* ix = navigable(r, slot);
  if (!ix) return 0;
  uint64_t n = 0;
  if (ix->tree->CountKeys(&n) != btree::kDone) return 0;
  return static_cast<int32_t>(std::min<uint64_t>(n, INT32_MAX));
}

int keyFromText(TVlnRelation& r, int slot, const std::string& text, uint8_t* key, int* parts, bool* partial) {
  *parts = 0;
  *partial = false;
  std::memset(key, 0, kKeySize);
  Index* ix = indexAt(r, slot);
  if (!ix) return kNoSuchIndex;
  // Split into values: commas separate, parentheses protect commas.
  std::vector<std::string> values;
  size_t i = 0;
  const size_t n = text.size();
  while (i <= n) {
    size_t j = i;
    while (j < n && text[j] == ' ') ++j;
    std::string value;
    if (j < n && text[j] == '(') {
      size_t close = text.find(')', j + 1);
      value = text.substr(j + 1, close == std::string::npos ? std::string::npos : close - j - 1);
      size_t comma = close == std::string::npos ? std::string::npos : text.find(',', close + 1);
      values.push_back(value);
      if (comma == std::string::npos) break;
      i = comma + 1;
      continue;
    }
    size_t comma = text.find(',', i);
    value = text.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    values.push_back(value);
    if (comma == std::string::npos) break;
    i = comma + 1;
  }
  if (values.size() == 1 && values[0].empty() && text.find(',') == std::string::npos) values.clear();
  const std::vector<Part> ps = partsOf(ix->descriptor);
  std::vector<uint8_t> record(r.recordSize, 0);
  const size_t given = std::min(values.size(), ps.size());
  for (size_t k = 0; k < given; ++k) {
    const Part& p = ps[k];
    if (p.expression() || p.variable()) continue;
    int d = r.descriptorIndexOfDataColumn(p.column());
    if (d < 0 || values[k].empty()) continue;
    // A link column may be given the linked record's id-info instead of its id.
    if (int rc = links::resolveLinkValue(r, d, &values[k]); rc < 0) return rc;
    if (fv::setText(r, d, record.data(), values[k]) != 0) return kInvalidExpression;
    if (p.type == ftString && values[k].back() == '*') *partial = true;
  }
  idx::buildKey(r, ix->descriptor, 0, record.data(), key);
  // The value of an expression part is given as it stands.
  int offset = 4;
  for (size_t k = 0; k < ps.size() && offset + ps[k].length <= kKeySize; offset += ps[k].length, ++k) {
    const Part& p = ps[k];
    if (k >= given || !p.expression() || values[k].empty()) continue;
    uint8_t* out = key + offset;
    std::memset(out, 0, p.length);
    if (p.type == ftString) {
      std::string v = r.level == 1 ? cp::ansiToOem(values[k]) : values[k];
      const size_t n = std::min<size_t>(v.size(), p.length - 1u);
      out[0] = static_cast<uint8_t>(n);
      std::memcpy(out + 1, v.data(), n);
      if (values[k].back() == '*') *partial = true;
    } else {
      std::string number = values[k];
      std::replace(number.begin(), number.end(), ',', '.');
      double d = 0;
      if (!dt::parseDecimal(number, &d)) {
        recordError(errNotANumber, values[k]);
        return kInvalidExpression;
      }
      if (r.level == 1)
        doubleToReal48(d, out);
      else
        putDouble(out, d);
    }
  }
  *parts = static_cast<int>(given);
  return 0;
}

// ---- index operations -------------------------------------------------------------------------------

int createIndex(TVlnRelation& r, const std::string& name, const std::string& description, bool unique,
                ProgressFn progress) {
  IndexSet* s = setOf(r);
  if (!(r.access & arIndex) || !r.writable) {
    recordError(errPermissionIndex, r.fullName());
    return kInvalidIndexDefinition;
  }
  if (!s) {
    recordError(errCreateIndex, name);
    return kInvalidIndexDefinition;
  }
  if (!plainFileName(name)) {
    recordError(errInvalidFileName, name);
    return kInvalidIndexDefinition;
  }
  const std::string fileName = userIndexFileName(r.level, name);
  if (!plainFileName(fileName) || fileName == ".ind") {
    recordError(errInvalidFileName, name);
    return kInvalidIndexDefinition;
  }
  for (auto& p : s->slots)
    if (p && sameIndexName(p->name, fileName)) {
      recordError(errIndexFileExists, fileName);
      return kInvalidIndexDefinition;
    }
  // A file of that name that the table does not list may belong to another
  // table of the directory: it is never overwritten.
  const std::string path = r.directory + fileName;
  if (os::fileExists(os::resolveCaseInsensitive(path))) {
    recordError(errIndexFileExists, fileName);
    return kInvalidIndexDefinition;
  }
  auto ix = makeIndex(r, fileName);
  ix->path = path;
  if (compileDescription(r, description, ix->descriptor) != 0) return kInvalidIndexDefinition;
  // The unique mark shares the descriptor bytes after a short expression text.
  if (unique && getPart(ix->descriptor, 0).expression() &&
      expressionText(ix->descriptor).size() > static_cast<size_t>(kMaxUniqueExpressionText)) {
    recordError(errExprTooComplex, "");
    return kInvalidIndexDefinition;
  }
  if (persistentCount(r) >= kMaxIndexes) {
    recordError(67, "");
    return kInvalidIndexDefinition;
  }
  setUnique(ix->descriptor, unique);

  // The build reads the table under the read lock; listing the new index
  // is a change of the table that other processes must take in, so it
  // happens under the write lock, whose release raises the change counter.
  net::ReadGuard lock(r);
  const uint32_t epoch = r.netState.changeEpoch;
  int built = rebuild(r, *ix, progress);
  if (built != kBuilt) {
    dropFile(*ix);
    if (built == kCancelled) recordError(errCanceled, fileName);
    return kInvalidIndexDefinition;
  }
  if (!net::writeLock(r, true)) {
    dropFile(*ix);
    recordError(errTableInUse, r.fullName());
    return kInvalidIndexDefinition;
  }
  struct WriteRelease {
    TVlnRelation& r;
    ~WriteRelease() { net::writeUnlock(r); }
  } release{r};
  // Another process that became the writer first may have changed records
  // the build has already read.
  if (r.netState.changeEpoch != epoch && rebuild(r, *ix, nullptr) != kBuilt) {
    dropFile(*ix);
    return kInvalidIndexDefinition;
  }
  const int slot = persistentCount(r) + 1;
  Index* added = ix.get();
  s->slots.insert(s->slots.begin() + slot, std::move(ix));
  shiftCursorSlots(r, slot, 1);
  r.indexNames.push_back(fileName);
  if (!r.writeIndexDirectory()) {
    recordError(errWriteFile, r.fullName());
    r.indexNames.pop_back();
    dropFile(*added);
    s->slots.erase(s->slots.begin() + slot);
    shiftCursorSlots(r, slot + 1, -1);
    return kInvalidIndexDefinition;
  }
  net::publishCounts(r);
  if (!added->tree) return kIndexNotAvailable;
  if (unique && !keysDistinct(added->descriptor)) {
    setUnique(added->descriptor, false);
    added->unique = false;
    added->tree->FlushBTree(added->descriptor, kUniqueMarkOffset);
    recordError(errDuplicate, fileName);
    return 1;
  }
  return 0;
}

int deleteIndex(TVlnRelation& r, const std::string& name) {
  IndexSet* s = setOf(r);
  const int slot = findIndex(r, name);
  if (!s || slot < 1) return kNoSuchIndex;
  if (auto inUse = indexHooks().slotInUse; inUse && inUse(r, slot)) {
    recordError(116, name);
    return kIndexInUse;
  }
  Index& ix = *s->slots[static_cast<size_t>(slot)];
  if (ix.kind != IndexKind::kUser || ix.temporary || !(r.access & arIndex) || !r.writable) {
    recordError(errIllegalOperation, name);
    return kCannotDeleteIndex;
  }
  if (!net::writeLock(r, false)) {
    recordError(errTableInUse, r.fullName());
    return kCannotDeleteIndex;
  }
  auto listed = std::find(r.indexNames.begin(), r.indexNames.end(), ix.name);
  const size_t position = static_cast<size_t>(listed - r.indexNames.begin());
  if (listed != r.indexNames.end()) r.indexNames.erase(listed);
  if (!r.writeIndexDirectory()) {
    r.indexNames.insert(r.indexNames.begin() + static_cast<std::ptrdiff_t>(std::min(position, r.indexNames.size())), ix.name);
    net::writeUnlock(r);
    recordError(errWriteFile, r.fullName());
    return kCannotDeleteIndex;
  }
  // The directory no longer lists the index: its file goes last.
  dropFile(ix);
  s->slots.erase(s->slots.begin() + slot);
  shiftCursorSlots(r, slot + 1, -1);
  net::publishCounts(r);
  net::writeUnlock(r);
  return 0;
}

int refreshIndex(TVlnRelation& r, const std::string& name, ProgressFn progress) {
  IndexSet* s = setOf(r);
  if (!s) return kNoSuchIndex;
  std::vector<Index*> targets;
  if (name.empty()) {
    for (auto& p : s->slots)
      if (p) targets.push_back(p.get());
  } else {
    int slot = findAnyIndex(r, name);
    if (slot < 0) return kNoSuchIndex;
    targets.push_back(s->slots[static_cast<size_t>(slot)].get());
  }
  if (!net::writeLock(r, true)) {
    recordError(errTableInUse, r.fullName());
    return kIndexNotAvailable;
  }
  net::refreshRecordCount(r);
  int result = 0;
  for (Index* ix : targets) {
    if (ix->failed && !ix->tree && openOne(r, *ix, false) != kOpened) {
      // Still unusable (no descriptor to build from, not an index of this table).
      ix->failed = true;
      result = kIndexNotAvailable;
      continue;
    }
    ix->failed = false;
    int built = rebuild(r, *ix, progress);
    if (built != kBuilt) {
      result = kIndexNotAvailable;
      if (built == kCancelled) break;
    }
  }
  net::writeUnlock(r);
  return result;
}

int temporaryIndex(TVlnRelation& r, const std::string& description) {
  IndexSet* s = setOf(r);
  if (!s) {
    recordError(errCreateIndex, r.fullName());
    return kInvalidIndexDefinition;
  }
  auto ix = std::make_unique<Index>();
  if (compileDescription(r, description, ix->descriptor) != 0) return kInvalidIndexDefinition;
  const std::vector<Part> wanted = partsOf(ix->descriptor);
  for (int k = 0; k <= s->count(); ++k) {
    Index* have = s->slots[static_cast<size_t>(k)].get();
    if (!have || have->failed) continue;
    const std::vector<Part> ps = partsOf(have->descriptor);
    bool same = ps.size() == wanted.size() &&
                (!getPart(ix->descriptor, 0).expression() ||
                 expressionText(have->descriptor) == expressionText(ix->descriptor));
    for (size_t i = 0; same && i < ps.size(); ++i)
      same = ps[i].ref == wanted[i].ref && ps[i].length == wanted[i].length && ps[i].type == wanted[i].type;
    if (same && k > 0) return k;
  }
  if (r.recordCount > 1000) return 0;
  int digit = 1;
  for (auto& p : s->slots)
    if (p && p->temporary) ++digit;
  ix->name = temporaryIndexFileName(r, digit);
  ix->kind = IndexKind::kTemporary;
  ix->temporary = true;
  ix->path = privatePath(r, ix->name, true);
  if (ix->path.empty()) {
    recordError(errCreateIndex, ix->name);
    return kInvalidIndexDefinition;
  }
  if (rebuild(r, *ix, nullptr) != kBuilt) {
    dropFile(*ix);
    return kInvalidIndexDefinition;
  }
  s->slots.push_back(std::move(ix));
  return s->count();
}

void markForRemoval(TVlnRelation& r, int slot) {
  if (Index* ix = indexAt(r, slot)) ix->removeAtClose = true;
}

}  // namespace vln::idx
