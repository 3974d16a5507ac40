// B-tree index files: format, split and merge rules, navigation, limits,
// damaged files, memory pressure and I/O failures, and a randomized
// comparison against an in-memory model.

#include "indexes/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/fault.h"
#include "platform/os.h"
#include "storage/lowfiles.h"
#include "support/tempdir.h"

namespace vln::btree {
namespace {

// Keys as the index layer builds them: a 32-bit record number, then the key
// parts.  Here the parts are a 32-bit number stored big-endian (so byte order
// is number order) followed by filler bytes derived from it.
using ModelKey = std::pair<uint32_t, int32_t>;  // (part, record number)

// Strict weak order that puts keys in the same order as std::pair on ModelKey. memcmp over bytes 4
// to k compares the big-endian part first, so byte order is number order. The filler bytes after
// it depend only on the part, so equal parts always tie there. Only then does the signed record
// number decide. So {7, -1} sorts before {7, 3}, and both sort after {2, 9}. The third argument is
// ignored, and extra must point at the key length.
bool lessKey(const uint8_t* a, const uint8_t* b, const uint8_t*, void* extra) {
  const int k = *static_cast<const int*>(extra);
  if (int c = std::memcmp(a + 4, b + 4, k - 4)) return c < 0;
  // The record number is copied out rather than read through a cast because the key bytes carry no
  // alignment guarantee.
  int32_t ra, rb;
  std::memcpy(&ra, a, 4);
  std::memcpy(&rb, b, 4);
  return ra < rb;
}

// Test handle that bundles an open tree with the key length and descriptor buffer it was created
// or opened with. Key bytes are built from ModelKey values through key(), and model() maps them
// back.
struct Tree {
  int k = 8;  // the comparison's extra value; lives as long as the handle
  std::unique_ptr<BTree> t;
  // Filled from the file by open and handed to create; tests inspect or preset it around those
  // calls.
  uint8_t descriptor[kDescriptorSize] = {};

  // Layout: the record number in native byte order in bytes 0 to 3, the part big-endian in bytes 4
  // to 7, then one filler byte per position, (part * 31 + i) truncated to eight bits. For example,
  // part 2 with k = 10 gives fillers 70 and 71.
  std::vector<uint8_t> key(ModelKey m) const {
    std::vector<uint8_t> out(k, 0);
    std::memcpy(out.data(), &m.second, 4);
    for (int i = 0; i < 4 && 4 + i < k; ++i)
      out[4 + i] = static_cast<uint8_t>(m.first >> (24 - 8 * i));
    // Filler keeps longer keys distinct in every byte while leaving the order to the part and the
    // record number.
    for (int i = 8; i < k; ++i) out[i] = static_cast<uint8_t>(m.first * 31 + i);
    return out;
  }
  // Inverse of key(): it reads only the record number and the part and ignores the filler, so it
  // also works on the 8-byte key slices cut from raw page bytes.
  static ModelKey model(const std::vector<uint8_t>& key) {
    int32_t rec;
    std::memcpy(&rec, key.data(), 4);
    uint32_t part = 0;
    for (int i = 0; i < 4 && 4 + i < static_cast<int>(key.size()); ++i)
      part = part << 8 | key[4 + i];
    return {part, rec};
  }
  // k is set before the call because its address goes in as the comparison's extra value and is
  // read on every comparison from then on.
  int create(const std::string& name, int pageSize, int keyLength) {
    k = keyLength;
    return CreateBTree(name, pageSize, keyLength, lessKey, &k, descriptor, kDescriptorSize,
                       files::kModeShared, &t);
  }
  int open(const std::string& name, int keyLength, uint8_t mode = files::kModeShared) {
    k = keyLength;
    return OpenBTree(name, lessKey, &k, descriptor, kDescriptorSize, mode, &t);
  }
  // Tests on damaged files pass false so that closing does not write the header over the bytes
  // under test.
  int close(bool writeHeader = true) { return CloseBTree(t, writeHeader); }
  int insert(ModelKey m) { return t->Insert(key(m).data()); }
  int erase(ModelKey m) { return t->Delete(key(m).data()); }
  int search(ModelKey m) { return t->Search(key(m).data()); }

  // Walks forward (or backward) and returns the keys met; *rc gets the
  // result that ended the walk.  The walk is bounded so a damaged file
  // cannot hold the test.
  std::vector<ModelKey> walk(bool forward, int* rc, size_t limit = 2000000) {
    // First/Last seed the walk, and each Next/Prev overwrites cur in place with the neighbour,
    // which then becomes the current key for the next step.
    std::vector<ModelKey> out;
    std::vector<uint8_t> cur(k);
    int r = forward ? t->First(cur.data()) : t->Last(cur.data());
    while (r == kDone && out.size() < limit) {
      out.push_back(model(cur));
      r = forward ? t->Next(cur.data()) : t->Prev(cur.data());
    }
    *rc = r;
    return out;
  }
};

std::vector<uint8_t> readFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Header and page fields are two-byte little-endian numbers; these helpers read and patch them in
// raw file images.
unsigned u16(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }
void put16(std::vector<uint8_t>& b, size_t at, unsigned v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Fixture for tests that touch the allocation, limit or fault hooks.
class BTreeTest : public ::testing::Test {
 protected:
  // Resets every hook after each test so a failed assertion cannot leave a page limit, allocation
  // failure or armed write fault behind for the next test.
  void TearDown() override {
    testhooks::SetLimits(0, 0);
    testhooks::FailPageAllocations(0);
    os::fault::disarm();
  }
  test::TempDir dir;
};

// ---- geometry ----------------------------------------------------------------

TEST(BTreeGeometry, PageSizeAndOrder) {
  // The table fits order = floor((pageSize - 4) / (keyLength + 2)) / 2. For example, 512 and 8
  // give 508 / 10 = 50 items and order 25. At the 71-byte minimum, a 31-byte key fits 67 / 33 = 2
  // items and order 1, while a 32-byte key fits only one item and order 0.
  struct Case {
    int setting, keyLength, pageSize, order;
  } cases[] = {
      {4096, 260, 4096, 7}, {4096, 8, 512, 25},  {4096, 24, 4096, 78},
      {2048, 8, 512, 25},   {8192, 8, 1024, 51}, {32767, 8, 4095, 204},
      {1024, 12, 1024, 36}, {71, 31, 71, 1},     {71, 32, 71, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.setting << "/" << c.keyLength);
    EXPECT_EQ(PageSizeFor(c.setting, c.keyLength), c.pageSize);
    EXPECT_EQ(OrderFor(c.pageSize, c.keyLength), c.order);
  }
}

// Each refusal must leave no handle and no file behind and must report why through LastProblem.
TEST_F(BTreeTest, CreateRefusesWhatTheFormatCannotHold) {
  struct Case {
    int pageSize, keyLength;
    bool withLess;
    size_t descriptorLength;
    Problem problem;
  } cases[] = {
      {70, 8, true, kDescriptorSize, Problem::kBadPageSize},
      {65536, 8, true, kDescriptorSize, Problem::kBadPageSize},
      {512, 300, true, kDescriptorSize, Problem::kOrderZero},
      {71, 32, true, kDescriptorSize, Problem::kOrderZero},
      {512, 0, true, kDescriptorSize, Problem::kOrderZero},
      {512, 8, false, kDescriptorSize, Problem::kBadArgument},
      {512, 8, true, 56, Problem::kBadArgument},
  };
  // One comparison value and descriptor buffer serve every case because no case is expected to
  // keep a handle.
  int k = 8;
  uint8_t descriptor[kDescriptorSize] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pageSize << "/" << c.keyLength);
    std::unique_ptr<BTree> t;
    const std::string name = dir.file("refused.ind");
    EXPECT_EQ(CreateBTree(name, c.pageSize, c.keyLength, c.withLess ? lessKey : nullptr, &k,
                          descriptor, c.descriptorLength, files::kModeShared, &t),
              kFailed);
    EXPECT_EQ(LastProblem().code, c.problem);
    EXPECT_FALSE(t);
    EXPECT_FALSE(os::fileExists(name));
  }
}

// ---- file format -------------------------------------------------------------

TEST_F(BTreeTest, HeaderDescriptorAndLeafBytes) {
  Tree tr;
  // 3 * i + 1 is never zero within the descriptor, so the zero check after it shows where the
  // stored descriptor ends.
  for (int i = 0; i < kDescriptorSize; ++i) tr.descriptor[i] = static_cast<uint8_t>(3 * i + 1);
  const std::string name = dir.file("layout.ind");
  const int pageSize = PageSizeFor(kDefaultPageSizeSetting, 8);
  ASSERT_EQ(tr.create(name, pageSize, 8), kDone);
  ASSERT_EQ(tr.close(), kDone);

  std::vector<uint8_t> b = readFile(name);
  // A fresh tree is header page only; the seven fields are page size, key length, item size (2 +
  // key length), height 0, last page 0, order and maximum items (2 * order).
  ASSERT_EQ(b.size(), 512u);
  const unsigned header[7] = {512, 8, 10, 0, 0, 25, 50};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(u16(b, 2 * i), header[i]) << "header field " << i;
  EXPECT_TRUE(std::equal(tr.descriptor, tr.descriptor + kDescriptorSize, b.begin() + 14));
  // Everything from byte 71 to the end of the header page must be zero, so the descriptor must end
  // by then.
  EXPECT_TRUE(std::all_of(b.begin() + 71, b.end(), [](uint8_t x) { return x == 0; }));

  std::memset(tr.descriptor, 0, sizeof tr.descriptor);
  ASSERT_EQ(tr.open(name, 8), kDone);
  EXPECT_EQ(tr.descriptor[56], 3 * 56 + 1);  // the stored descriptor comes back
  const ModelKey keys[] = {{7, 3}, {2, 9}, {7, -1}};
  for (ModelKey m : keys) ASSERT_EQ(tr.insert(m), kDone);
  ASSERT_EQ(tr.close(), kDone);

  b = readFile(name);
  // Three keys fit one leaf, so exactly one page (page 1) follows the header.
  ASSERT_EQ(b.size(), 1024u);
  EXPECT_EQ(u16(b, 6), 1u);    // height
  EXPECT_EQ(u16(b, 8), 1u);    // last page
  EXPECT_EQ(u16(b, 512), 0u);  // leaf: no leftmost child
  EXPECT_EQ(u16(b, 514), 3u);
  // The leaf holds items in key order, not insertion order; {7, -1} precedes {7, 3} because the
  // record number decides between equal parts.
  const ModelKey sorted[] = {{2, 9}, {7, -1}, {7, 3}};
  for (int i = 0; i < 3; ++i) {
    // Each leaf item is 10 bytes: a two-byte child (zero in a leaf) and the 8-byte key, after the
    // 4-byte page head of leftmost child and count.
    const size_t at = 512 + 4 + i * 10;
    EXPECT_EQ(u16(b, at), 0u);
    const std::vector<uint8_t> want = tr.key(sorted[i]);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), b.begin() + at + 2)) << "item " << i + 1;
  }
}

// FlushBTree(descriptor, from) writes the descriptor only from index `from` on, plus height, last
// page and the tree's pages.
TEST_F(BTreeTest, FlushWritesHeaderAndDescriptorTail) {
  Tree tr;
  const std::string name = dir.file("flush.ind");
  ASSERT_EQ(tr.create(name, 512, 8), kDone);
  for (uint32_t i = 0; i < 200; ++i) ASSERT_EQ(tr.insert({i, 1}), kDone);
  // 0xAA lies before index 50, so it must not reach the file.
  tr.descriptor[0] = 0xAA;
  for (int i = 50; i < kDescriptorSize; ++i) tr.descriptor[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(tr.t->FlushBTree(tr.descriptor, 50), kDone);

  const std::vector<uint8_t> b = readFile(name);
  EXPECT_EQ(b[14], 0) << "bytes before the first one asked for stay";
  for (int i = 50; i < kDescriptorSize; ++i) EXPECT_EQ(b[14 + i], i);
  EXPECT_EQ(u16(b, 6), static_cast<unsigned>(tr.t->height()));
  EXPECT_EQ(u16(b, 8), static_cast<unsigned>(tr.t->lastPage()));
  // Everything is on disk: a second handle sees all keys.
  Tree other;
  // The second handle opens read-only while the first still holds the tree; its count only matches
  // if the flush wrote every page.
  ASSERT_EQ(other.open(name, 8, files::kModeReadShared), kDone);
  uint64_t n = 0;
  EXPECT_EQ(other.t->CheckTree(nullptr, &n), kDone);
  EXPECT_EQ(n, 200u);
}

// The median of a full page is item n + 1 of the page's items with the new
// one in place; the left page keeps n items and a new page gets the other n.
TEST_F(BTreeTest, SplitRuleForEveryInsertPosition) {
  // Fifty keys 2, 4, ..., 100 exactly fill one leaf of a 512-byte page with key length 8.
  // Inserting 2p + 1 puts it at position p and forces the first split.
  const int n = 25, m = 50;
  for (int p : {0, n - 1, n, n + 1, m}) {
    SCOPED_TRACE(testing::Message() << "insert position " << p);
    Tree tr;
    const std::string name = dir.file("split" + std::to_string(p) + ".ind");
    ASSERT_EQ(tr.create(name, 512, 8), kDone);
    std::vector<uint32_t> parts;
    for (int i = 1; i <= m; ++i) parts.push_back(2 * i);
    for (uint32_t x : parts) ASSERT_EQ(tr.insert({x, 0}), kDone);
    ASSERT_EQ(tr.t->height(), 1);
    // Worked case p = n = 25: the added key is 51, parts[25] becomes 51, and the new key itself
    // rises to the root. With p = 0 the added key is 1 and 50 rises.
    const uint32_t added = 2 * p + 1;  // p stored keys lie below it
    ASSERT_EQ(tr.insert({added, 0}), kDone);
    parts.insert(parts.begin() + p, added);
    ASSERT_EQ(tr.close(), kDone);

    const std::vector<uint8_t> b = readFile(name);
    // Header plus three pages: page 1 stays the root, page 2 takes the right half and page 3 the
    // left half.
    ASSERT_EQ(b.size(), 4u * 512);
    EXPECT_EQ(u16(b, 6), 2u);
    EXPECT_EQ(u16(b, 8), 3u);
    // root: leftmost = page 3 (the moved left half), one item -> page 2
    EXPECT_EQ(u16(b, 512), 3u);
    EXPECT_EQ(u16(b, 514), 1u);
    EXPECT_EQ(u16(b, 516), 2u);
    EXPECT_EQ(Tree::model({b.begin() + 518, b.begin() + 526}).first, parts[n]);
    // Left page 3 starts at parts[0] and right page 2 at parts[n + 1]; each holds exactly n items,
    // and the median is in neither.
    for (auto [page, first] : {std::pair{3, 0}, std::pair{2, n + 1}}) {
      const size_t at = page * 512;
      EXPECT_EQ(u16(b, at), 0u);
      ASSERT_EQ(u16(b, at + 2), static_cast<unsigned>(n));
      for (int i = 0; i < n; ++i) {
        const size_t it = at + 4 + i * 10;
        EXPECT_EQ(Tree::model({b.begin() + it + 2, b.begin() + it + 10}).first, parts[first + i])
            << "page " << page << " item " << i + 1;
      }
    }
  }
}

// ---- insert, delete, navigate ----------------------------------------------------

TEST_F(BTreeTest, DuplicateInsertLeavesTreeUnchanged) {
  Tree tr;
  ASSERT_EQ(tr.create(dir.file("dup.ind"), 128, 8), kDone);
  // Parts repeat every seven keys, but record numbers 0 to 299 keep all 300 keys distinct.
  for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(tr.insert({i % 7, static_cast<int32_t>(i)}), kDone);
  const int height = tr.t->height(), last = tr.t->lastPage();
  for (uint32_t i = 0; i < 300; i += 13) {
    // A duplicate reports kNotFound with kAlreadyPresent rather than kFailed.
    EXPECT_EQ(tr.insert({i % 7, static_cast<int32_t>(i)}), kNotFound);
    EXPECT_EQ(LastProblem().code, Problem::kAlreadyPresent);
  }
  EXPECT_EQ(tr.insert({3, 1000}), kDone) << "equal parts with another record number are a new key";
  uint64_t n = 0;
  EXPECT_EQ(tr.t->CheckTree(nullptr, &n), kDone);
  EXPECT_EQ(n, 301u);
  // Neither the refused duplicates nor the extra key changed height or page count.
  EXPECT_EQ(tr.t->height(), height);
  EXPECT_EQ(tr.t->lastPage(), last);
}

TEST_F(BTreeTest, DeletingEverythingKeepsPagesUntilCleared) {
  Tree tr;
  const std::string name = dir.file("all.ind");
  ASSERT_EQ(tr.create(name, 128, 8), kDone);
  std::vector<ModelKey> keys;
  // Record numbers are unique, so all 3000 keys are distinct whatever the part; with 12 items per
  // 128-byte page this reaches four levels.
  for (int i = 0; i < 3000; ++i) keys.push_back({static_cast<uint32_t>(i * 7919 % 3001), i});
  for (ModelKey m : keys) ASSERT_EQ(tr.insert(m), kDone);
  ASSERT_GE(tr.t->height(), 4);
  const int last = tr.t->lastPage();
  std::shuffle(keys.begin(), keys.end(), std::mt19937(5));
  for (ModelKey m : keys) ASSERT_EQ(tr.erase(m), kDone);

  // Deletion collapses the height back to one but never returns pages: lastPage and the file
  // length stay as they were.
  EXPECT_EQ(tr.t->height(), 1);
  EXPECT_EQ(tr.t->lastPage(), last);
  std::vector<uint8_t> k(8);
  EXPECT_EQ(tr.t->First(k.data()), kNotFound);
  EXPECT_EQ(tr.t->Last(k.data()), kNotFound);
  EXPECT_EQ(tr.t->FindGreaterOrEqual(k.data()), kNotFound);
  EXPECT_EQ(tr.erase(keys[0]), kNotFound);
  ASSERT_EQ(tr.close(), kDone);

  std::vector<uint8_t> b = readFile(name);
  EXPECT_EQ(b.size(), static_cast<size_t>(last + 1) * 128);
  EXPECT_EQ(u16(b, 6), 1u);
  // The root is page 1 and its count sits two bytes into the page; here it is zero.
  EXPECT_EQ(u16(b, 128 + 2), 0u) << "empty root page";

  ASSERT_EQ(tr.open(name, 8), kDone);
  EXPECT_EQ(tr.t->First(k.data()), kNotFound);
  // After reopening, an insert into the empty leaf reuses an existing page, so lastPage still does
  // not grow.
  ASSERT_EQ(tr.insert({1, 1}), kDone);
  EXPECT_EQ(tr.t->lastPage(), last);
  // Only ClearBTree releases pages: height and last page drop to 0, and the next insert starts
  // again at page 1, giving a two-page file.
  ASSERT_EQ(tr.t->ClearBTree(), kDone);
  EXPECT_EQ(tr.t->height(), 0);
  EXPECT_EQ(tr.t->lastPage(), 0);
  ASSERT_EQ(tr.insert({2, 2}), kDone);
  EXPECT_EQ(tr.t->lastPage(), 1);
  ASSERT_EQ(tr.close(), kDone);
  EXPECT_EQ(readFile(name).size(), 2u * 128);
}

TEST_F(BTreeTest, NavigationEnds) {
  Tree tr;
  ASSERT_EQ(tr.create(dir.file("ends.ind"), 128, 8), kDone);
  std::vector<uint8_t> k = tr.key({5, 5});
  // empty tree (height 0)
  EXPECT_EQ(tr.t->First(k.data()), kNotFound);
  EXPECT_EQ(tr.t->Last(k.data()), kNotFound);
  EXPECT_EQ(tr.t->FindGreaterOrEqual(k.data()), kNotFound);
  EXPECT_EQ(tr.t->Next(k.data()), kNotFound);
  EXPECT_EQ(tr.t->Search(k.data()), kNotFound);

  // A hundred keys at 12 items per page need at least two levels, so the end cases below cross
  // page boundaries.
  for (uint32_t i = 10; i <= 1000; i += 10) ASSERT_EQ(tr.insert({i, 0}), kDone);
  ASSERT_GE(tr.t->height(), 2);
  k = tr.key({1000, 0});
  EXPECT_EQ(tr.t->Next(k.data()), kNotFound);
  EXPECT_EQ(LastProblem().code, Problem::kEnd);
  k = tr.key({10, 0});
  EXPECT_EQ(tr.t->Prev(k.data()), kNotFound);
  EXPECT_EQ(LastProblem().code, Problem::kEnd);
  k = tr.key({1000, 1});
  EXPECT_EQ(tr.t->FindGreaterOrEqual(k.data()), kNotFound);
  // Next and Prev start from a stored key; a key that falls between stored ones is refused with
  // kNotFound rather than stepped from.
  k = tr.key({55, 0});
  EXPECT_EQ(tr.t->Next(k.data()), kNotFound) << "the current key must be stored";
  EXPECT_EQ(LastProblem().code, Problem::kNotFound);

  // FindGreaterOrEqual overwrites its buffer with the found key. {10, 1} passes {10, 0} and lands
  // on {20, 0}. {500, -1} sorts before {500, 0} because the record number is signed.
  struct Probe {
    ModelKey in, out;
  } probes[] = {{{0, 0}, {10, 0}},
                {{10, 0}, {10, 0}},
                {{10, 1}, {20, 0}},
                {{995, -7}, {1000, 0}},
                {{500, -1}, {500, 0}}};
  for (const Probe& p : probes) {
    k = tr.key(p.in);
    ASSERT_EQ(tr.t->FindGreaterOrEqual(k.data()), kDone);
    EXPECT_EQ(Tree::model(k), p.out);
  }
}

TEST_F(BTreeTest, BuildingModeDefersHeader) {
  Tree tr;
  const std::string name = dir.file("build.ind");
  ASSERT_EQ(tr.create(name, 128, 8), kDone);
  // While building, inserts that allocate pages leave the on-disk height and last page at their
  // old values (0 here) until building mode ends.
  ASSERT_EQ(tr.t->SetBuilding(true), kDone);
  for (uint32_t i = 0; i < 500; ++i) ASSERT_EQ(tr.insert({i, 0}), kDone);
  std::vector<uint8_t> b = readFile(name);
  EXPECT_EQ(u16(b, 6), 0u);
  EXPECT_EQ(u16(b, 8), 0u);
  // Leaving building mode writes the deferred header at once.
  ASSERT_EQ(tr.t->SetBuilding(false), kDone);
  b = readFile(name);
  EXPECT_EQ(u16(b, 6), static_cast<unsigned>(tr.t->height()));
  EXPECT_EQ(u16(b, 8), static_cast<unsigned>(tr.t->lastPage()));
  // Outside building mode a page-allocating insert rewrites it at once.
  for (uint32_t i = 500; i < 1000; ++i) ASSERT_EQ(tr.insert({i, 0}), kDone);
  b = readFile(name);
  EXPECT_EQ(u16(b, 8), static_cast<unsigned>(tr.t->lastPage()));
}

// ---- randomized comparison with a model ---------------------------------------------

enum class Pattern {
  // Mixed inserts and deletes over 1000 parts.
  kRandom,
  // Parts rise by one every three inserts during the first half, then deletes pick live keys at
  // random.
  kAscendingThenRandomDeletes,
  // Parts fall during the first half, then the smallest key is removed each step until the tree
  // empties.
  kDescendingThenAscendingDeletes,
  // Only four distinct parts, so the record number decides almost every comparison.
  kFewParts
};

struct Scenario {
  const char* name;
  int pageSize, keyLength;
  Pattern pattern;
  int operations;
};

// Compares the tree with the model four ways: the check count, a full forward walk, a backward
// walk that must mirror it, and 200 point probes. Search must match set membership and
// FindGreaterOrEqual must match lower_bound; this holds because ModelKey pair order equals lessKey
// order.
void expectSameAsModel(Tree& tr, const std::set<ModelKey>& model, std::mt19937& rng) {
  std::string problem;
  uint64_t n = 0;
  ASSERT_EQ(tr.t->CheckTree(&problem, &n), kDone) << problem;
  ASSERT_EQ(n, model.size());
  int rc = 0;
  const std::vector<ModelKey> forward = tr.walk(true, &rc);
  ASSERT_EQ(rc, kNotFound);
  ASSERT_TRUE(std::equal(forward.begin(), forward.end(), model.begin(), model.end()));
  std::vector<ModelKey> backward = tr.walk(false, &rc);
  ASSERT_EQ(rc, kNotFound);
  std::reverse(backward.begin(), backward.end());
  ASSERT_EQ(backward, forward);
  // probes around stored keys and anywhere
  for (int i = 0; i < 200; ++i) {
    // Random probes mostly miss stored keys, and their record range takes in negatives; every odd
    // probe instead takes a stored key so hits are tested too.
    ModelKey probe{static_cast<uint32_t>(rng() % 1100), static_cast<int32_t>(rng() % 4000) - 1000};
    if (!forward.empty() && i % 2) probe = forward[rng() % forward.size()];
    ASSERT_EQ(tr.search(probe), model.count(probe) ? kDone : kNotFound);
    std::vector<uint8_t> k = tr.key(probe);
    auto it = model.lower_bound(probe);
    ASSERT_EQ(tr.t->FindGreaterOrEqual(k.data()), it == model.end() ? kNotFound : kDone);
    if (it != model.end()) {
      ASSERT_EQ(Tree::model(k), *it);
    }
  }
}

// Runs one scenario on a fresh file, comparing with the model after every
// batch of operations and after closing and reopening.
void runScenario(const test::TempDir& dir, const Scenario& s, unsigned seed) {
  // All choices come from one seeded generator, so a failing seed replays the same operation
  // sequence.
  std::mt19937 rng(seed);
  Tree tr;
  const std::string name = dir.file("model.ind");
  ASSERT_EQ(tr.create(name, s.pageSize, s.keyLength), kDone);
  std::set<ModelKey> model;
  std::vector<ModelKey> live;
  // Each generated key takes a fresh record number, so no generated key was stored before; record
  // numbers start negative so signed ordering is exercised.
  int32_t nextRecord = -500;
  const int ops = s.operations;
  // Comparison interval: 40000 operations give 3333, 30000 give 2500, and 20000 falls back to the
  // 2000 minimum.
  const int batch = std::max(2000, ops / 12);
  const int half = ops / 2;
  for (int op = 0; op < ops; ++op) {
    bool insert = false;
    ModelKey m{};
    switch (s.pattern) {
      case Pattern::kRandom:
        insert = live.empty() || rng() % 100 < 60;
        m = {static_cast<uint32_t>(rng() % 1000), nextRecord++};
        break;
      case Pattern::kFewParts:
        insert = live.empty() || rng() % 100 < 55;
        m = {static_cast<uint32_t>(rng() % 4), nextRecord++};
        break;
      case Pattern::kAscendingThenRandomDeletes:
        insert = op < half || live.empty();
        m = {static_cast<uint32_t>(op / 3), nextRecord++};
        break;
      case Pattern::kDescendingThenAscendingDeletes:
        insert = op < half;
        m = {static_cast<uint32_t>(ops - op), nextRecord++};
        break;
    }
    // In the delete phase of this pattern the smallest model key is removed, and the step leaves
    // the loop before the batch check.
    if (s.pattern == Pattern::kDescendingThenAscendingDeletes && !insert) {
      if (model.empty()) break;
      m = *model.begin();
      ASSERT_EQ(tr.erase(m), kDone);
      model.erase(model.begin());
      continue;
    }
    // About one insert in 50 retries a live key and must be refused without changing the model.
    if (insert && !live.empty() && rng() % 50 == 0) {
      ASSERT_EQ(tr.insert(live[rng() % live.size()]), kNotFound);  // already present
    } else if (insert) {
      ASSERT_EQ(tr.insert(m), kDone) << LastProblem().text;
      model.insert(m);
      live.push_back(m);
    } else if (rng() % 50 == 0) {
      // The record number is fresh, so this key was never inserted whatever its part; the delete
      // must be refused.
      ASSERT_EQ(tr.erase({2000, nextRecord++}), kNotFound);
    } else {
      const size_t i = rng() % live.size();
      m = live[i];
      // Swap-with-last removal keeps live compact; its order does not matter because the choice is
      // random.
      live[i] = live.back();
      live.pop_back();
      ASSERT_EQ(tr.erase(m), kDone) << LastProblem().text;
      model.erase(m);
    }
    if ((op + 1) % batch == 0) {
      ASSERT_NO_FATAL_FAILURE(expectSameAsModel(tr, model, rng)) << "after " << op + 1;
    }
  }
  ASSERT_NO_FATAL_FAILURE(expectSameAsModel(tr, model, rng));
  int rc = 0;
  const std::vector<ModelKey> before = tr.walk(true, &rc);
  const int last = tr.t->lastPage();
  ASSERT_EQ(tr.close(), kDone);
  // The file holds exactly the pages up to lastPage, with nothing left over after close.
  EXPECT_EQ(readFile(name).size(), static_cast<size_t>(last + 1) * s.pageSize);
  ASSERT_EQ(tr.open(name, s.keyLength), kDone);
  EXPECT_EQ(tr.walk(true, &rc), before);
  ASSERT_NO_FATAL_FAILURE(expectSameAsModel(tr, model, rng));
  ASSERT_EQ(tr.close(), kDone);
}

TEST_F(BTreeTest, RandomizedAgainstModel) {
  const char* env = std::getenv("VLN_LONG_TESTS");
  // The long run repeats the scenarios with other seeds; each file stays far
  // below the page-number limit.
  const int rounds = env && std::string(env) == "1" ? 10 : 1;
  // The n in each name is the order the geometry gives: 71/8 gives 3, 96/12 gives 3, 128/8 gives
  // 6, 512/8 gives 25 and 71/30 gives 1.
  const Scenario scenarios[] = {
      {"random n=3", 71, 8, Pattern::kRandom, 40000},
      {"ascending n=3", 96, 12, Pattern::kAscendingThenRandomDeletes, 30000},
      {"descending n=6", 128, 8, Pattern::kDescendingThenAscendingDeletes, 30000},
      {"few parts n=25", 512, 8, Pattern::kFewParts, 60000},
      {"random n=1", 71, 30, Pattern::kRandom, 20000},
  };
  for (int round = 0; round < rounds; ++round) {
    for (const Scenario& s : scenarios) {
      SCOPED_TRACE(testing::Message() << s.name << ", round " << round);
      ASSERT_NO_FATAL_FAILURE(runScenario(dir, s, 20240611 + round));
    }
  }
}

// ---- bulk building -------------------------------------------------------------------

// Keys 0 .. count-1 of a tree's geometry, laid out shuffled, and the order
// that sorts them.
struct SortedKeys {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> order;
  std::set<ModelKey> model;
};
// bytes holds count keys in shuffled order; order lists their indexes sorted by lessKey, which is
// what BuildSorted takes. The seed fixes the shuffle.
SortedKeys sortedKeys(Tree& tr, uint32_t count, unsigned seed) {
  SortedKeys s;
  std::vector<uint32_t> parts(count);
  for (uint32_t i = 0; i < count; ++i) parts[i] = i;
  std::shuffle(parts.begin(), parts.end(), std::mt19937(seed));
  for (uint32_t i = 0; i < count; ++i) {
    // Every third key shares its part with a neighbour: record numbers decide.
    const ModelKey m{parts[i] / 3 * 3, static_cast<int32_t>(parts[i] % 3) - 1};
    const std::vector<uint8_t> k = tr.key(m);
    s.bytes.insert(s.bytes.end(), k.begin(), k.end());
    s.model.insert(m);
    s.order.push_back(i);
  }
  const uint8_t* base = s.bytes.data();
  // Indexes are scaled by the key length to find each key inside the flat byte buffer.
  const size_t K = static_cast<size_t>(tr.k);
  std::sort(s.order.begin(), s.order.end(), [&](uint32_t a, uint32_t b) {
    return lessKey(base + a * K, base + b * K, nullptr, &tr.k);
  });
  return s;
}

TEST_F(BTreeTest, BulkBuildMakesSoundTreesOfEveryShape) {
  struct Shape {
    int pageSize, keyLength;
    std::vector<uint32_t> counts;
  };
  std::vector<uint32_t> small(120);
  for (uint32_t i = 0; i < small.size(); ++i) small[i] = i;
  // Counts sit on fill boundaries. 512/8 holds 50 per page, so 50 keys fill one leaf and 51 need
  // two. 2600 = 50 root items + 51 full leaves of 50, so 2601 needs a third level. For 4096/24,
  // 157 per page gives 157 and 24963 = 157 + 158 * 157.
  const Shape shapes[] = {
      {kMinPageSize, 31, small},                          // order 1: two items per page
      {kMinPageSize, 8, small},                           // order 3
      {512, 8, {0, 1, 50, 51, 2600, 2601, 2602, 20000}},  // order 25: one and two levels full
      {4096, 24, {157, 158, 24963, 30000}},
  };
  std::mt19937 rng(77);
  for (const Shape& shape : shapes) {
    for (uint32_t count : shape.counts) {
      SCOPED_TRACE(testing::Message() << "page " << shape.pageSize << ", key " << shape.keyLength
                                      << ", " << count << " keys");
      Tree tr;
      const std::string name = dir.file("bulk.ind");
      ASSERT_EQ(tr.create(name, shape.pageSize, shape.keyLength), kDone);
      // Using the count as shuffle seed makes every case's key layout fixed and distinct.
      SortedKeys keys = sortedKeys(tr, count, count);
      ASSERT_EQ(tr.t->SetBuilding(true), kDone);
      ASSERT_EQ(tr.t->BuildSorted(keys.bytes.data(), keys.order.data(), count), kDone)
          << LastProblem().text;
      // BuildSorted runs in building mode, so the header height must still read zero until
      // SetBuilding(false).
      EXPECT_EQ(u16(readFile(name), 6), 0u);  // header deferred while building
      ASSERT_EQ(tr.t->SetBuilding(false), kDone);
      ASSERT_NO_FATAL_FAILURE(expectSameAsModel(tr, keys.model, rng));
      // Full pages take further keys by splitting as usual.
      for (uint32_t i = 0; i < 40; ++i) {
        // Record numbers from 7 up never occur in sortedKeys output, which only uses -1, 0 and 1,
        // so every added key is new.
        const ModelKey m{static_cast<uint32_t>(rng() % (count + 10)), 7 + static_cast<int32_t>(i)};
        ASSERT_EQ(tr.insert(m), kDone);
        keys.model.insert(m);
        // Every second step removes the current smallest key, so deletes exercise the leftmost,
        // bulk-built pages too.
        if (i % 2) {
          const ModelKey gone = *keys.model.begin();
          ASSERT_EQ(tr.erase(gone), kDone);
          keys.model.erase(keys.model.begin());
        }
      }
      const int last = tr.t->lastPage();
      ASSERT_EQ(tr.close(), kDone);
      EXPECT_EQ(readFile(name).size(), static_cast<size_t>(last + 1) * shape.pageSize);
      ASSERT_EQ(tr.open(name, shape.keyLength), kDone);
      ASSERT_NO_FATAL_FAILURE(expectSameAsModel(tr, keys.model, rng));
      ASSERT_EQ(tr.close(), kDone);
    }
  }
}

// A bulk build that cannot finish leaves an empty tree that still works.
TEST_F(BTreeTest, BulkBuildRefusalsLeaveAnEmptyTree) {
  enum class Cause { kNotEmpty, kPageLimit, kHeightLimit, kStopped, kWriteFails };
  struct Case {
    const char* name;
    Cause cause;
    Problem problem;
  } cases[] = {
      {"tree not empty", Cause::kNotEmpty, Problem::kBadArgument},
      {"page limit", Cause::kPageLimit, Problem::kPageLimit},
      {"height limit", Cause::kHeightLimit, Problem::kHeightLimit},
      {"stopped", Cause::kStopped, Problem::kStopped},
      {"write fails", Cause::kWriteFails, Problem::kIo},
  };
  // Each case sets up its cause just before BuildSorted and resets the hooks right after, so the
  // check and reinsertion below run without limits or faults.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tr;
    const std::string name = dir.file("refused.ind");
    ASSERT_EQ(tr.create(name, kMinPageSize, 8), kDone);  // 6 items per page
    const uint32_t count = 3000;
    SortedKeys keys = sortedKeys(tr, count, 5);
    if (c.cause == Cause::kNotEmpty) {
      ASSERT_EQ(tr.insert({5000, 0}), kDone);
    }
    // 3000 keys at 6 per page need about 500 leaves, past a 400-page limit.
    if (c.cause == Cause::kPageLimit) testhooks::SetLimits(0, 400);
    // Three levels of 6-item pages hold at most 6 + 42 + 294 = 342 keys, far short of 3000.
    if (c.cause == Cause::kHeightLimit) testhooks::SetLimits(3, 0);
    if (c.cause == Cause::kWriteFails) os::fault::arm(1, os::fault::Kind::kError, os::fault::Ops::kWrites);
    int calls = 0;
    // Counts its calls and asks to stop when called with nothing written yet; the test expects
    // that to be the first call.
    auto stopAtOnce = [](size_t written, void* arg) {
      ++*static_cast<int*>(arg);
      return written == 0;
    };
    const int rc = tr.t->BuildSorted(keys.bytes.data(), keys.order.data(), count,
                                     c.cause == Cause::kStopped ? +stopAtOnce : nullptr, &calls);
    os::fault::disarm();
    testhooks::SetLimits(0, 0);
    ASSERT_EQ(rc, kFailed);
    EXPECT_EQ(LastProblem().code, c.problem) << LastProblem().text;
    if (c.cause == Cause::kStopped) {
      EXPECT_EQ(calls, 1);
    }
    std::string problem;
    uint64_t n = 0;
    ASSERT_EQ(tr.t->CheckTree(&problem, &n), kDone) << problem;
    // A refused build must leave the tree exactly as it was: empty, or holding the single key
    // inserted beforehand.
    EXPECT_EQ(n, c.cause == Cause::kNotEmpty ? 1u : 0u);
    // The tree must still take inserts and reopen sound after the refusal.
    ASSERT_EQ(tr.insert({6000, 0}), kDone);
    ASSERT_EQ(tr.close(), kDone);
    ASSERT_EQ(tr.open(name, 8), kDone);
    ASSERT_EQ(tr.t->CheckTree(&problem, &n), kDone) << problem;
    EXPECT_EQ(n, c.cause == Cause::kNotEmpty ? 2u : 1u);
  }
}

// ---- limits ------------------------------------------------------------------------

// After a refused insert the tree must be whole: every key inserted before is
// there, the refused one is not, and the file reopens sound.
void expectIntactAfterRefusal(Tree& tr, const std::string& name, int keyLength, uint32_t inserted) {
  std::string problem;
  uint64_t n = 0;
  ASSERT_EQ(tr.t->CheckTree(&problem, &n), kDone) << problem;
  EXPECT_EQ(n, inserted);
  EXPECT_EQ(tr.search({inserted, 0}), kNotFound);
  EXPECT_EQ(tr.search({inserted - 1, 0}), kDone);
  // The refused key went to the full rightmost leaf; with one key taken out
  // of it, that leaf takes keys again without new pages.
  ASSERT_EQ(tr.erase({inserted - 1, 0}), kDone);
  ASSERT_EQ(tr.insert({inserted - 1, 0}), kDone);
  // The freed slot was used up again, so the same key is still refused.
  EXPECT_EQ(tr.insert({inserted, 0}), kFailed);
  const int last = tr.t->lastPage();
  ASSERT_EQ(tr.close(), kDone);
  EXPECT_EQ(readFile(name).size(), static_cast<size_t>(last + 1) * kMinPageSize);
  ASSERT_EQ(tr.open(name, keyLength), kDone);
  ASSERT_EQ(tr.t->CheckTree(&problem, &n), kDone) << problem;
  EXPECT_EQ(n, inserted);
}

TEST_F(BTreeTest, PageNumberLimitRefusedWithoutDamage) {
  Tree tr;
  const std::string name = dir.file("pages.ind");
  // Two items per page make every other insert allocate a page, so the page-number limit is
  // reached quickly.
  ASSERT_EQ(tr.create(name, kMinPageSize, 31), kDone);  // order 1: two items per page
  ASSERT_EQ(tr.t->order(), 1);
  uint32_t i = 0;
  int rc = kDone;
  for (; i < 400000 && rc == kDone; ++i) rc = tr.insert({i, 0});
  // The loop still increments after the failing insert; stepping back leaves i as both the refused
  // part and the count stored.
  --i;
  ASSERT_EQ(rc, kFailed);
  EXPECT_EQ(LastProblem().code, Problem::kPageLimit) << LastProblem().text;
  EXPECT_LE(tr.t->lastPage(), kMaxPageNumber);
  // The refusal comes near the limit, not long before it.
  EXPECT_GT(tr.t->lastPage(), kMaxPageNumber - 20);
  ASSERT_NO_FATAL_FAILURE(expectIntactAfterRefusal(tr, name, 31, i));
}

TEST_F(BTreeTest, HeightLimitRefusedWithoutDamage) {
  // The limit lasts for the whole test; TearDown clears it.
  testhooks::SetLimits(4, 0);
  Tree tr;
  const std::string name = dir.file("height.ind");
  ASSERT_EQ(tr.create(name, kMinPageSize, 31), kDone);
  uint32_t i = 0;
  int rc = kDone;
  for (; i < 100000 && rc == kDone; ++i) rc = tr.insert({i, 0});
  --i;
  ASSERT_EQ(rc, kFailed);
  EXPECT_EQ(LastProblem().code, Problem::kHeightLimit) << LastProblem().text;
  // The tree stops at the limit height exactly instead of failing earlier or going past it.
  EXPECT_EQ(tr.t->height(), 4);
  ASSERT_NO_FATAL_FAILURE(expectIntactAfterRefusal(tr, name, 31, i));
}

// ---- damaged files -----------------------------------------------------------------

enum class Caught { kAtOpen, kByCheck };
using Bytes = std::vector<uint8_t>;

// A named corruption of a good file image and whether opening or CheckTree must catch it. The
// lambdas capture nothing, so they convert to plain function pointers, and kPage is constexpr so
// they use it without capture.
struct Damage {
  const char* what;
  Caught caught;
  void (*apply)(Bytes& file, int height, unsigned leaf, unsigned inner);
};

TEST_F(BTreeTest, DamagedFilesAreDetectedNeverFollowed) {
  constexpr int kPage = 128;
  const std::string base = dir.file("base.ind");
  Tree tr;
  ASSERT_EQ(tr.create(base, kPage, 8), kDone);
  // 37 and 401 are coprime, so the 400 parts are distinct; scattered order gives a three-level
  // tree on 128-byte pages.
  for (uint32_t i = 0; i < 400; ++i) ASSERT_EQ(tr.insert({i * 37 % 401, 0}), kDone);
  const int height = tr.t->height();
  ASSERT_EQ(height, 3);
  ASSERT_EQ(tr.close(), kDone);
  const std::vector<uint8_t> good = readFile(base);
  // a page on level 2 and the leftmost leaf
  const unsigned inner = u16(good, kPage);
  const unsigned leaf = u16(good, inner * kPage);

  static const Damage damages[] = {
      {"file shorter than the header", Caught::kAtOpen,
       [](Bytes& f, int, unsigned, unsigned) { f.resize(60); }},
      {"last page cut off", Caught::kAtOpen,
       [](Bytes& f, int, unsigned, unsigned) { f.erase(f.end() - kPage, f.end()); }},
      {"page size changed", Caught::kAtOpen,
       [](Bytes& f, int, unsigned, unsigned) { put16(f, 0, kPage + 1); }},
      {"page size below the header", Caught::kAtOpen,
       [](Bytes& f, int, unsigned, unsigned) { put16(f, 0, 64); }},
      {"key length changed", Caught::kAtOpen,
       [](Bytes& f, int, unsigned, unsigned) { put16(f, 2, 9); }},
      {"item size changed", Caught::kAtOpen,
       [](Bytes& f, int, unsigned, unsigned) { put16(f, 4, 11); }},
      {"order changed", Caught::kAtOpen,
       [](Bytes& f, int, unsigned, unsigned) { put16(f, 10, 5); }},
      {"maximum items changed", Caught::kAtOpen,
       [](Bytes& f, int, unsigned, unsigned) { put16(f, 12, 13); }},
      {"height 21", Caught::kAtOpen, [](Bytes& f, int, unsigned, unsigned) { put16(f, 6, 21); }},
      {"last page beyond the file", Caught::kAtOpen,
       [](Bytes& f, int, unsigned, unsigned) { put16(f, 8, u16(f, 8) + 1); }},
      {"last page below used pages", Caught::kAtOpen,
       [](Bytes& f, int, unsigned, unsigned) { put16(f, 8, 3); }},
      {"root child out of range", Caught::kAtOpen,
       [](Bytes& f, int, unsigned, unsigned) { put16(f, kPage + 4, 60000); }},
      {"root child is the root", Caught::kAtOpen,
       [](Bytes& f, int, unsigned, unsigned) { put16(f, kPage, 1); }},
      {"root empty in a tall tree", Caught::kAtOpen,
       [](Bytes& f, int, unsigned, unsigned) { put16(f, kPage + 2, 0); }},
      {"root count above M", Caught::kAtOpen,
       [](Bytes& f, int, unsigned, unsigned) { put16(f, kPage + 2, 13); }},
      {"height one too many", Caught::kByCheck,
       [](Bytes& f, int h, unsigned, unsigned) { put16(f, 6, h + 1); }},
      {"height one too few", Caught::kByCheck,
       [](Bytes& f, int h, unsigned, unsigned) { put16(f, 6, h - 1); }},
      {"leaf count above M", Caught::kByCheck,
       [](Bytes& f, int, unsigned l, unsigned) { put16(f, l * kPage + 2, 0xFFFF); }},
      {"leaf empty", Caught::kByCheck,
       [](Bytes& f, int, unsigned l, unsigned) { put16(f, l * kPage + 2, 0); }},
      {"leaf with a child", Caught::kByCheck,
       [](Bytes& f, int, unsigned l, unsigned) { put16(f, l * kPage + 4, 2); }},
      {"inner page without child", Caught::kByCheck,
       [](Bytes& f, int, unsigned, unsigned i) { put16(f, i * kPage, 0); }},
      {"inner page is its own child", Caught::kByCheck,
       [](Bytes& f, int, unsigned, unsigned i) { put16(f, i * kPage + 4, i); }},
      {"two parents share a page", Caught::kByCheck,
       [](Bytes& f, int, unsigned, unsigned) { put16(f, kPage + 4, u16(f, kPage)); }},
      {"keys swapped in a leaf", Caught::kByCheck,
       [](Bytes& f, int, unsigned l, unsigned) {
         // Swaps the key of the leaf's first item (offset 6, after the 4-byte page head and 2-byte
         // child) with the second item's key (offset 16).
         std::swap_ranges(f.begin() + l * kPage + 6, f.begin() + l * kPage + 14,
                          f.begin() + l * kPage + 16);
       }},
      {"leaf key above its separator", Caught::kByCheck,
       [](Bytes& f, int, unsigned l, unsigned) { f[l * kPage + 4 + 2 + 4] = 0xFF; }},
  };
  // Each damage is applied to a fresh copy of the good image and written to the same file name.
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::vector<uint8_t> bytes = good;
    d.apply(bytes, height, leaf, inner);
    const std::string name = dir.file("damaged.ind");
    writeFile(name, bytes);
    Tree t;
    const int opened = t.open(name, 8);
    if (d.caught == Caught::kAtOpen) {
      // Damage caught at open reports kNotFound with kDamaged and gives no handle.
      EXPECT_EQ(opened, kNotFound);
      EXPECT_EQ(LastProblem().code, Problem::kDamaged) << LastProblem().text;
      EXPECT_FALSE(t.t);
      continue;
    }
    ASSERT_EQ(opened, kDone);
    std::string problem;
    EXPECT_EQ(t.t->CheckTree(&problem), kNotFound);
    EXPECT_FALSE(problem.empty());
    int rc = 0;
    const size_t limit = 100000;
    // Walks are capped; staying under the cap shows navigation never loops through the damaged
    // links.
    EXPECT_LT(t.walk(true, &rc, limit).size(), limit);
    EXPECT_LT(t.walk(false, &rc, limit).size(), limit);
    // Changes on a damaged tree are refused or stay within its pages.
    for (uint32_t i = 0; i < 200; ++i) {
      const int r1 = t.insert({i * 13 % 450, 1});
      const int r2 = t.erase({i * 37 % 401, 0});
      EXPECT_TRUE(r1 == kDone || r1 == kNotFound) << r1;
      EXPECT_TRUE(r2 == kDone || r2 == kNotFound) << r2;
    }
    EXPECT_LT(t.walk(true, &rc, limit).size(), limit);
    // close(false) keeps the header as damaged rather than writing it back.
    EXPECT_EQ(t.close(false), kDone);
  }
}

// ---- memory pressure and I/O failures ------------------------------------------------

TEST_F(BTreeTest, OutOfMemoryReclaimsOtherHandlesOnce) {
  Tree a, b, c;
  const std::string nameA = dir.file("a.ind");
  ASSERT_EQ(a.create(nameA, 512, 8), kDone);
  // 500 inserts leave a's buffers holding pages not yet written, which the next check confirms.
  for (uint32_t i = 0; i < 500; ++i) ASSERT_EQ(a.insert({i, 0}), kDone);
  ASSERT_FALSE(a.t->flushed());
  ASSERT_EQ(b.create(dir.file("b.ind"), 512, 8), kDone);

  // One failed allocation makes the tree take back other handles' page buffers and retry once.
  testhooks::FailPageAllocations(1);
  ASSERT_EQ(b.insert({1, 1}), kDone);  // first try fails, a's pages go, the retry succeeds
  EXPECT_TRUE(a.t->flushed());
  // a's dirty pages were written when its buffers were released
  ASSERT_EQ(c.open(nameA, 8, files::kModeReadShared), kDone);
  // A separate read-only handle counts 500 keys, which proves a's pages reached disk when its
  // buffers were released.
  uint64_t n = 0;
  EXPECT_EQ(c.t->CheckTree(nullptr, &n), kDone);
  EXPECT_EQ(n, 500u);
  ASSERT_EQ(c.close(false), kDone);
  // a goes on working and reloads what it needs
  for (uint32_t i = 0; i < 500; i += 50) EXPECT_EQ(a.search({i, 0}), kDone);
  // Searching reloads pages into a's buffers, so it holds unflushed state again.
  EXPECT_FALSE(a.t->flushed());

  // Two failures in a row: the retry after reclaiming also fails, so the insert reports kNoMemory.
  // The next insert finds allocation working and succeeds.
  testhooks::FailPageAllocations(2);
  Tree d;
  ASSERT_EQ(d.create(dir.file("d.ind"), 512, 8), kDone);
  EXPECT_EQ(d.insert({1, 1}), kFailed);
  EXPECT_EQ(LastProblem().code, Problem::kNoMemory);
  EXPECT_EQ(d.insert({1, 1}), kDone);
  EXPECT_EQ(d.search({1, 1}), kDone);
}

// A write failing in the middle of inserts leaves a sound tree: the insert
// that failed either happened completely or not at all.
TEST_F(BTreeTest, WriteFailureDuringInsertLeavesSoundTree) {
  for (uint64_t nth : {1u, 2u, 3u, 5u, 8u, 13u, 21u, 34u}) {
    SCOPED_TRACE(testing::Message() << "write " << nth << " fails");
    Tree tr;
    const std::string name = dir.file("io" + std::to_string(nth) + ".ind");
    ASSERT_EQ(tr.create(name, kMinPageSize, 8), kDone);
    std::set<ModelKey> model;
    // 7 and 311 are coprime, so the 300 parts are distinct.
    for (uint32_t i = 0; i < 300; ++i) {
      ASSERT_EQ(tr.insert({i * 7 % 311, 0}), kDone);
      model.insert({i * 7 % 311, 0});
    }
    // The nth write from here on fails, so different counts hit different steps of a page split.
    os::fault::arm(nth, os::fault::Kind::kError, os::fault::Ops::kWrites);
    ModelKey failed{};
    int rc = kDone;
    for (uint32_t i = 0; i < 2000 && rc == kDone; ++i) {
      // 7 and 2003 are coprime, so each new part 1000 + (i * 7 % 2003) is distinct and above the
      // first batch.
      failed = {1000 + i * 7 % 2003, 0};
      rc = tr.insert(failed);
      if (rc == kDone) model.insert(failed);
    }
    os::fault::disarm();
    ASSERT_EQ(rc, kFailed);
    EXPECT_EQ(LastProblem().code, Problem::kIo);
    // The failed insert may have landed in full or not at all; a search decides which, and the
    // model follows it.
    if (tr.search(failed) == kDone) model.insert(failed);
    std::string problem;
    uint64_t n = 0;
    ASSERT_EQ(tr.t->CheckTree(&problem, &n), kDone) << problem;
    EXPECT_EQ(n, model.size());
    // The tree must keep taking inserts after the failure and reopen with every key.
    for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(tr.insert({5000 + i, 0}), kDone);
    ASSERT_EQ(tr.close(), kDone);
    ASSERT_EQ(tr.open(name, 8), kDone);
    ASSERT_EQ(tr.t->CheckTree(&problem, &n), kDone) << problem;
    EXPECT_EQ(n, model.size() + 100);
  }
}

// A write failing while deleting may leave pages below their minimum fill,
// but never loses, duplicates or misorders a key.
TEST_F(BTreeTest, WriteFailureDuringDeleteKeepsKeysInOrder) {
  for (uint64_t nth : {1u, 2u, 4u, 9u}) {
    SCOPED_TRACE(testing::Message() << "write " << nth << " fails");
    Tree tr;
    ASSERT_EQ(tr.create(dir.file("del" + std::to_string(nth) + ".ind"), kMinPageSize, 8), kDone);
    std::set<ModelKey> model;
    for (uint32_t i = 0; i < 600; ++i) {
      ASSERT_EQ(tr.insert({i, 0}), kDone);
      model.insert({i, 0});
    }
    os::fault::arm(nth, os::fault::Kind::kError, os::fault::Ops::kWrites);
    int rc = kDone;
    ModelKey failed{};
    for (uint32_t i = 0; i < 600 && rc == kDone; ++i) {
      // 11 and 600 are coprime, so this visits each of the 600 keys once in scattered order.
      failed = {i * 11 % 600, 0};
      rc = tr.erase(failed);
      if (rc == kDone) model.erase(failed);
    }
    os::fault::disarm();
    ASSERT_EQ(rc, kFailed);
    // Whether the failing delete took effect is read back from the tree, and the model is brought
    // into line.
    if (tr.search(failed) != kDone) model.erase(failed);
    int end = 0;
    const std::vector<ModelKey> keys = tr.walk(true, &end);
    EXPECT_EQ(end, kNotFound);
    // Pages may be under-filled, but the walk must still return exactly the model's keys in order.
    EXPECT_TRUE(std::equal(keys.begin(), keys.end(), model.begin(), model.end()));
    // Every remaining key must still be deletable, leaving an empty tree.
    for (ModelKey m : std::vector<ModelKey>(model.begin(), model.end()))
      ASSERT_EQ(tr.erase(m), kDone);
    EXPECT_EQ(tr.t->First(tr.key({0, 0}).data()), kNotFound);
  }
}

}  // namespace
}  // namespace vln::btree
