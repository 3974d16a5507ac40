// Fuzz target for the B-tree page reader: the input is an index file.  It is
// opened, walked both ways, searched, checked, changed and checked again.
// Whatever the bytes, nothing may crash, loop or touch memory out of bounds.

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "indexes/btree.h"
#include "storage/lowfiles.h"

namespace {

using vln::btree::BTree;

// The index layer's key layout: a record number, then the parts.  Short keys
// compare as plain bytes.
bool lessKey(const uint8_t* a, const uint8_t* b, const uint8_t*, void* extra) {
  const int k = *static_cast<const int*>(extra);
  if (k <= 4) return std::memcmp(a, b, k) < 0;
  if (int c = std::memcmp(a + 4, b + 4, k - 4)) return c < 0;
  int32_t ra, rb;
  std::memcpy(&ra, a, 4);
  std::memcpy(&rb, b, 4);
  return ra < rb;
}

// One scratch directory per process, removed at exit.
struct ScratchDir {
  std::filesystem::path dir;
  std::string file;
  ScratchDir() {
    dir = std::filesystem::temp_directory_path() / ("vln-fuzz-btree-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    file = (dir / "fuzz.ind").string();
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const std::string& scratchFile() {
  static const ScratchDir scratch;
  return scratch.file;
}

// Walks at most `limit` steps; a sound or damaged file must end on its own.
void walk(BTree& t, int keyLength, bool forward, size_t limit) {
  std::vector<uint8_t> key(keyLength);
  int rc = forward ? t.First(key.data()) : t.Last(key.data());
  for (size_t steps = 0; rc == 0; ++steps) {
    if (steps > limit) __builtin_trap();  // a walk that does not end
    rc = forward ? t.Next(key.data()) : t.Prev(key.data());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& name = scratchFile();
  {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  int keyLength = size >= 4 ? (data[2] | data[3] << 8) : 0;
  std::unique_ptr<BTree> tree;
  uint8_t descriptor[vln::btree::kDescriptorSize];
  if (vln::btree::OpenBTree(name, lessKey, &keyLength, descriptor, sizeof descriptor,
                            vln::files::kModeShared, &tree) != 0)
    return 0;
  BTree& t = *tree;
  const int k = t.keyLength();
  // Every walk step moves to a greater (smaller) stored key.
  const size_t limit = static_cast<size_t>(t.lastPage() + 1) * (t.maxItems() + 1);
  walk(t, k, true, limit);
  walk(t, k, false, limit);
  t.CheckTree();

  // Probes and changes built from the input bytes.
  std::vector<uint8_t> key(k);
  for (size_t i = 0; i < 24; ++i) {
    for (int j = 0; j < k; ++j) key[j] = data[(i * 7 + j * 13) % size];
    t.Search(key.data());
    t.FindGreaterOrEqual(key.data());
    if (i % 3 == 0) {
      t.Delete(key.data());
    } else {
      t.Insert(key.data());
    }
  }
  walk(t, k, true, static_cast<size_t>(t.lastPage() + 1) * (t.maxItems() + 1));
  t.CheckTree();
  vln::btree::CloseBTree(tree, true);
  return 0;
}
