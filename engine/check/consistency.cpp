/*
 * Checks an open table against its own files and reports what it finds, without repairing
 * anything. A Checker first reads the header and every record into memory. Only when that works
 * does it check the indexes, the memo and blob files, the record ids and the relation tables, each
 * step adding errors and notes under an area name to the shared Report. The number of findings per
 * area is capped. checkTable opens a table by path, runs the same check, then closes whatever that
 * open brought along.
 */
#include "check/consistency.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "indexes/btree.h"
#include "indexes/indexdef.h"
#include "indexes/links.h"
#include "indexes/maintenance.h"
#include "indexes/recordids.h"
#include "table/engine.h"
#include "storage/fieldtypes.h"
#include "storage/fieldvalue.h"
#include "storage/lowfiles.h"
#include "storage/memoblob.h"
#include "storage/relation.h"
#include "vlneng51.h"

namespace vln::check {

// A report that holds only notes still counts as clean.
bool Report::clean() const { return errorCount() == 0; }

int Report::errorCount() const {
  return static_cast<int>(std::count_if(findings.begin(), findings.end(),
                                        [](const Finding& f) { return f.severity == Severity::kError; }));
}

std::string Report::text() const {
  std::string out;
  // All errors are listed before all notes, and each group keeps the order in which it was found.
  for (Severity s : {Severity::kError, Severity::kNote})
    for (const Finding& f : findings)
      if (f.severity == s) out += (s == Severity::kError ? "error: " : "note: ") + f.where + ": " + f.what + "\n";
  return out;
}

namespace {

// At most this many findings of one kind are listed; a thoroughly damaged
// file would otherwise bury the first (and most telling) ones.
constexpr int kFindingsPerArea = 20;

// Checks one table. The records are read once in checkHeader and kept in records_, so the later
// passes do not read them again. Tables opened as link targets are closed by the destructor.
class Checker {
 public:
  Checker(TVlnRelation& r, Report& report) : r_(r), rep_(report) {}

  void run() {
    checkHeader();
    // Without readable records the later passes have nothing to check. The report then ends with
    // the header findings, and its record count stays unset.
    if (!recordsReadable_) return;
    rep_.records = r_.recordCount;
    checkIndexes();
    checkValueFile(false);
    checkValueFile(true);
    checkRecordIds();
    checkRelationTables();
  }

 private:
  void add(Severity s, const std::string& where, const std::string& what) {
    // Findings are counted per area. The 21st finding adds a single "further findings left out"
    // entry with its own severity, and every finding after that is dropped.
    int& n = perArea_[where];
    if (++n > kFindingsPerArea) {
      if (n == kFindingsPerArea + 1) rep_.findings.push_back({s, where, "further findings left out"});
      return;
    }
    rep_.findings.push_back({s, where, what});
  }
  void error(const std::string& where, const std::string& what) { add(Severity::kError, where, what); }
  void note(const std::string& where, const std::string& what) { add(Severity::kNote, where, what); }

  // ---- header against the file ------------------------------------------------------

  void checkHeader() {
    // When indexOnly() holds, no later pass runs and no finding is added.
    if (r_.indexOnly()) {
      recordsReadable_ = false;
      return;
    }
    int64_t size = files::size(r_.file);
    if (size < 0) {
      error("header", "the table file's size cannot be read");
      recordsReadable_ = false;
      return;
    }
    // Where the stored record count sits depends on the level: offset 0 for level 1, 6 for level
    // 2, and 10 for any other level.
    int offset = r_.level == 1 ? 0 : r_.level == 2 ? 6 : 10;
    uint8_t b[4];
    if (!files::read(r_.file, offset, 4, 0, b)) {
      error("header", "the record count cannot be read");
      recordsReadable_ = false;
      return;
    }
    int32_t stored = getI32(b);
    if (size < r_.headerSize) {
      error("header", "the file (" + std::to_string(size) + " bytes) is shorter than its header (" +
                          std::to_string(r_.headerSize) + " bytes)");
      recordsReadable_ = false;
      return;
    }
    // Only whole records count. For example, a 100-byte header, 50-byte records and a 275-byte
    // file hold 3 complete records, with 25 bytes left over.
    int64_t complete = (size - r_.headerSize) / r_.recordSize;
    // These three cases exclude one another. A difference from the open table's count is reported
    // only when the stored count is itself possible.
    if (stored < 0) {
      error("header", "negative record count " + std::to_string(stored));
    } else if (stored > complete) {
      error("header", "the header counts " + std::to_string(stored) + " records, the file holds " +
                          std::to_string(complete));
    } else if (stored != r_.recordCount) {
      error("header", "the header counts " + std::to_string(stored) + " records, the open table " +
                          std::to_string(r_.recordCount));
    }
    // The open table's count, not the stored one, decides how many records are read. When the file
    // cannot hold that many, the records are not read.
    if (r_.recordCount > complete) {
      recordsReadable_ = false;
      return;
    }
    // With the numbers above and 3 records, 25 bytes remain, which gives a note.
    int64_t past = size - r_.headerSize - static_cast<int64_t>(r_.recordCount) * r_.recordSize;
    if (past > 0) note("header", std::to_string(past) + " bytes past the last record");
    records_.assign(static_cast<size_t>(r_.recordCount), {});
    // Record numbers start at 1; record(n) reads slot n - 1.
    for (int32_t n = 1; n <= r_.recordCount; ++n) {
      std::vector<uint8_t>& rec = records_[static_cast<size_t>(n - 1)];
      rec.assign(r_.recordSize, 0);
      if (!r_.readRecord(n, rec.data())) {
        error("records", "record " + std::to_string(n) + " cannot be read");
        recordsReadable_ = false;
        return;
      }
    }
  }

  const uint8_t* record(int32_t n) const { return records_[static_cast<size_t>(n - 1)].data(); }

  // ---- indexes ------------------------------------------------------------------------

  void checkIndexes() {
    // With no index set, listed index names are an error and nothing else is checked.
    if (!r_.indexes) {
      if (!r_.indexNames.empty()) error("indexes", "the table lists indexes but none is open");
      return;
    }
    for (size_t slot = 0; slot < idx::indexSet(r_)->slots.size(); ++slot) {
      idx::Index* ix = idx::indexSet(r_)->slots[slot].get();
      if (!ix) continue;
      std::string where = "index " + ix->name;
      if (ix->failed) {
        error(where, "unusable (marked failed)");
        continue;
      }
      if (ix->needsRebuild) {
        note(where, "damaged, rebuilt before its next use");
        continue;
      }
      if (!ix->tree) continue;  // not opened yet: opened (and checked) on first use
      checkIndex(*ix, where);
    }
  }

  void checkIndex(idx::Index& ix, const std::string& where) {
    btree::BTree& t = *ix.tree;
    std::string problem;
    uint64_t keys = 0;
    // CheckTree tests the structure and counts the keys; only a tree it accepts is walked.
    int rc = t.CheckTree(&problem, &keys);
    if (rc != btree::kDone) {
      error(where, rc == btree::kFailed ? "cannot be read" : "damaged tree: " + problem);
      return;
    }
    rep_.indexKeys += static_cast<int64_t>(keys);
    const int K = t.keyLength();
    // Indexed by record number, 1 to recordCount; slot 0 is unused.
    std::vector<uint8_t> seen(static_cast<size_t>(r_.recordCount) + 1, 0);
    uint8_t key[idx::kKeySize] = {}, prev[idx::kKeySize] = {}, expected[idx::kKeySize];
    bool havePrev = false;
    uint64_t walked = 0;
    for (rc = t.First(key); rc == btree::kDone; rc = t.Next(key)) {
      // The count from CheckTree bounds the walk, so a chain that cycles cannot run forever.
      if (++walked > keys) {
        error(where, "walking the keys does not end");
        return;
      }
      // Each key must come strictly after the one before it in the index's ordering, so equal
      // neighbours are reported too.
      if (havePrev && !idx::keyLess(prev, key, ix.descriptor, &ix.ctx)) error(where, "keys out of order");
      std::memcpy(prev, key, static_cast<size_t>(K));
      havePrev = true;
      // The first four bytes of a key are read as the record number.
      int32_t n = getI32(key);
      if (n < 1 || n > r_.recordCount) {
        error(where, "key of record " + std::to_string(n) + ", which does not exist");
        continue;
      }
      // The post-increment marks the first visit; a second visit finds a nonzero count and is
      // reported.
      if (seen[static_cast<size_t>(n)]++) {
        error(where, "record " + std::to_string(n) + " has more than one key");
        continue;
      }
      std::memset(expected, 0, sizeof expected);
      idx::buildKey(r_, ix.descriptor, n, record(n), expected);
      // Equality means neither key orders before the other, so the test follows the index's own
      // comparison rather than byte equality.
      if (idx::keyLess(key, expected, ix.descriptor, &ix.ctx) || idx::keyLess(expected, key, ix.descriptor, &ix.ctx))
        error(where, "the key of record " + std::to_string(n) + " does not match the record");
    }
    // Ending with kNotFound is normal only when the last problem is kEnd. kFailed, or kNotFound
    // for any other reason, means the walk stopped early.
    if (rc == btree::kFailed || (rc == btree::kNotFound && btree::LastProblem().code != btree::Problem::kEnd)) {
      error(where, "walking the keys failed: " + btree::LastProblem().text);
      return;
    }
    for (int32_t n = 1; n <= r_.recordCount; ++n)
      if (!seen[static_cast<size_t>(n)]) error(where, "record " + std::to_string(n) + " has no key");
    if (ix.unique) {
      // Equal parts in a unique index: neighbours in key order compare equal.
      std::vector<int32_t> order;
      for (int32_t n = 1; n <= r_.recordCount; ++n) order.push_back(n);
      // These keys are built from the records, not read from the tree, so duplicates are found
      // even when the tree is out of step.
      std::vector<std::vector<uint8_t>> built(static_cast<size_t>(r_.recordCount) + 1);
      for (int32_t n : order) {
        built[static_cast<size_t>(n)].assign(idx::kKeySize, 0);
        idx::buildKey(r_, ix.descriptor, n, record(n), built[static_cast<size_t>(n)].data());
      }
      std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        return idx::keyLess(built[static_cast<size_t>(a)].data(), built[static_cast<size_t>(b)].data(),
                            ix.descriptor, &ix.ctx);
      });
      // After sorting, equal keys sit next to each other, so comparing each pair of neighbours
      // finds every duplicate. compareParts decides equality here, while keyLess only sets the
      // order.
      for (size_t i = 1; i < order.size(); ++i)
        if (idx::compareParts(built[static_cast<size_t>(order[i - 1])].data(),
                              built[static_cast<size_t>(order[i])].data(), ix.ctx) == 0)
          error(where, "records " + std::to_string(order[i - 1]) + " and " + std::to_string(order[i]) +
                           " have equal keys in a unique index");
    }
  }

  // ---- memo and blob files ---------------------------------------------------------------

  struct Geometry {
    int blockSize = 0;
    int linkSize = 4;
    // The free list starts here; the value highest + 1 means the list is empty.
    int32_t next = 0;
    // The last block number in use. Blocks run from 1 to highest, and block 0 is the header.
    int32_t highest = 0;
    // The whole blocks in the file, header block included.
    int64_t blocksInFile = 0;
  };

  // A two-byte link is read unsigned, a four-byte link signed.
  int32_t linkOf(const Geometry& g, const uint8_t* b) const { return g.linkSize == 2 ? getU16(b) : getI32(b); }

  bool readBlock(files::FileBlock& f, const Geometry& g, int32_t n, std::vector<uint8_t>& b) {
    b.assign(static_cast<size_t>(g.blockSize), 0);
    // Block n starts at byte n * blockSize, so block 0 is the header.
    return files::read(f, static_cast<int64_t>(n) * g.blockSize, static_cast<uint32_t>(g.blockSize), r_.key, b.data());
  }

  bool readGeometry(bool blob, files::FileBlock& f, Geometry* g, const std::string& where) {
    // A blob file takes its block size from the table. A memo file uses a fixed block size and
    // takes its link width from the table.
    g->blockSize = blob ? r_.memo.blobBlockSize : memo::kMemoBlockSize;
    g->linkSize = blob ? 4 : r_.memo.memoRefSize;
    // A block size below 16 or above the maximum is rejected before anything is read.
    if (g->blockSize < 16 || g->blockSize > memo::kMaxBlobBlockSize) {
      error(where, "block size " + std::to_string(g->blockSize));
      return false;
    }
    int64_t size = files::size(f);
    std::vector<uint8_t> b;
    if (size < g->blockSize || !readBlock(f, *g, 0, b)) {
      error(where, "the header block cannot be read");
      return false;
    }
    if (g->linkSize == 2) {
      g->next = getU16(b.data());
      g->highest = getU16(b.data() + 2);
    } else {
      g->next = getI32(b.data());
      g->highest = getI32(b.data() + 4);
    }
    g->blocksInFile = size / g->blockSize;
    // next may reach highest + 1, which means an empty free list, but no further. With highest 10,
    // next may be 1 to 11.
    if (g->highest < 0 || g->next < 1 || g->next > g->highest + 1) {
      error(where, "header numbers do not fit: next " + std::to_string(g->next) + ", highest " +
                       std::to_string(g->highest));
      return false;
    }
    // blocksInFile counts the header block, so highest must stay below it. A 4096-byte file with
    // 512-byte blocks holds blocks 0 to 7, so highest may be at most 7, and the message gives 7 as
    // the file's count.
    if (g->highest >= g->blocksInFile) {
      error(where, "the header counts " + std::to_string(g->highest) + " blocks, the file holds " +
                       std::to_string(g->blocksInFile - 1));
      return false;
    }
    return true;
  }

  // Follows one chain; its blocks go to *blocks.  False (with an error) when
  // the chain leaves the file, loops or does not hold its size.
  bool walkChain(bool blob, files::FileBlock& f, const Geometry& g, int32_t ref, std::vector<int32_t>* blocks,
                 std::string* why) {
    // Holds the blocks of this chain only, so a repeat means the chain loops. Blocks shared
    // between chains are caught later by own().
    std::unordered_set<int32_t> mine;
    std::vector<uint8_t> b;
    auto take = [&](int32_t n) {
      // Valid numbers run from 1 to highest; 0 would be the header.
      if (n < 1 || n > g.highest) {
        *why = "block " + std::to_string(n) + " outside the file";
        return false;
      }
      if (!mine.insert(n).second) {
        *why = "loops back to block " + std::to_string(n);
        return false;
      }
      if (!readBlock(f, g, n, b)) {
        *why = "block " + std::to_string(n) + " cannot be read";
        return false;
      }
      blocks->push_back(n);
      return true;
    };
    // Each memo block is a link field followed by text. The chain ends at the first block whose
    // text holds a 0 byte or the end mark; otherwise it goes on at the link.
    if (!blob) {
      const int textBytes = g.blockSize - g.linkSize;
      for (int32_t n = ref;;) {
        if (!take(n)) return false;
        const uint8_t* t = b.data() + g.linkSize;
        if (std::any_of(t, t + textBytes, [](uint8_t c) { return c == 0 || c == memo::kEndMark; })) return true;
        n = linkOf(g, b.data());
      }
    }
    if (!take(ref)) return false;
    // Bytes 4 to 7 of the head block give the total size. The head block carries blockSize - 8
    // bytes of data and each following block carries blockSize - 4. For example, with 64-byte
    // blocks and 200 bytes, the head takes 56, leaving 144, then 84, 24 and 0: four blocks in all.
    int32_t total = getI32(b.data() + 4);
    if (total < 0) {
      *why = "negative size " + std::to_string(total);
      return false;
    }
    int64_t left = total - std::min<int64_t>(total, g.blockSize - 8);
    while (left > 0) {
      // b still holds the block that take read last, and its first four bytes link to the next
      // block.
      if (!take(getI32(b.data()))) {
        *why += " (value of " + std::to_string(total) + " bytes)";
        return false;
      }
      left -= std::min<int64_t>(left, g.blockSize - 4);
    }
    return true;
  }

  void checkValueFile(bool blob) {
    bool wanted = blob ? r_.hasBlob : r_.hasMemo;
    if (!wanted) return;
    const std::string where = blob ? "blob file" : "memo file";
    files::FileBlock& f = blob ? r_.memo.blobFile : r_.memo.memoFile;
    if (!f.counted) {
      error(where, "not open");
      return;
    }
    // The engine's mark is reported, but the file is still checked.
    if (blob ? r_.memo.blobDamaged : r_.memo.memoDamaged) error(where, "marked damaged by the engine");
    Geometry g;
    if (!readGeometry(blob, f, &g, where)) return;

    // Owner of every block: record number (> 0) or the free list (-1).
    std::unordered_map<int32_t, int32_t> owner;
    // The first owner stays on record, and each later claim on the same block is reported against
    // it.
    auto own = [&](int32_t block, int32_t who) {
      auto [it, fresh] = owner.emplace(block, who);
      if (fresh) return;
      auto name = [](int32_t w) { return w < 0 ? std::string("the free list") : "record " + std::to_string(w); };
      error(where, "block " + std::to_string(block) + " used by " + name(it->second) + " and by " + name(who));
    };
    for (int32_t n = 1; n <= r_.recordCount; ++n) {
      for (size_t d = 0; d < r_.columns.size(); ++d) {
        int desc = static_cast<int>(d);
        if (blob ? !memo::isBlobColumn(r_, desc) : !memo::isMemoColumn(r_, desc)) continue;
        int32_t ref = memo::reference(r_, desc, record(n));
        // A zero reference means the column holds no value in this record.
        if (ref == 0) continue;
        std::vector<int32_t> blocks;
        std::string why;
        // A broken chain is reported once and claims no blocks, so its blocks may later count as
        // loose.
        if (!walkChain(blob, f, g, ref, &blocks, &why)) {
          error(where, "record " + std::to_string(n) + " column " + r_.columns[d].name + ": " + why);
          continue;
        }
        (blob ? rep_.blobBlocks : rep_.memoBlocks) += static_cast<int64_t>(blocks.size());
        for (int32_t k : blocks) own(k, n);
      }
    }
    // The free list: from the header's next block along the link fields to
    // the block just past the highest.
    std::vector<uint8_t> b;
    int64_t steps = 0;
    // The walk ends when the link reaches highest + 1. steps is bounded by highest, so a cycle
    // through valid numbers also ends.
    for (int32_t k = g.next; k <= g.highest;) {
      if (++steps > g.highest) {
        error(where, "the free list loops");
        break;
      }
      if (k < 1) {
        error(where, "the free list leads to block " + std::to_string(k));
        break;
      }
      own(k, -1);
      ++rep_.freeBlocks;
      if (!readBlock(f, g, k, b)) {
        error(where, "free block " + std::to_string(k) + " cannot be read");
        break;
      }
      int32_t l = linkOf(g, b.data());
      // A link may be highest + 1, which ends the list, but nothing beyond that.
      if (l < 1 || l > g.highest + 1) {
        error(where, "free block " + std::to_string(k) + " links to " + std::to_string(l));
        break;
      }
      k = l;
    }
    // The number of blocks from 1 to highest that neither a value nor the free list claimed. owner
    // counts each block once, even when it is shared; with highest 50 and 45 blocks claimed, the
    // note reports 5.
    int64_t loose = g.highest - static_cast<int64_t>(owner.size());
    if (loose > 0) note(where, std::to_string(loose) + " blocks belong to no value and are not free");
  }

  // ---- record ids --------------------------------------------------------------------------

  void checkRecordIds() {
    // Only a table with an auto-increment id is checked.
    if (!r_.hasAutoInc) return;
    std::unordered_map<int32_t, int32_t> first;
    for (int32_t n = 1; n <= r_.recordCount; ++n) {
      int32_t id = recid::idOf(r_, record(n));
      if (id <= 0) {
        error("record ids", "record " + std::to_string(n) + " has id " + std::to_string(id));
        continue;
      }
      // Ids at or above the counter are reported. first records, for each id, the lowest record
      // number that holds it, so each later holder of the same id is reported against that record.
      if (id >= r_.autoCounter)
        error("record ids", "record " + std::to_string(n) + " has id " + std::to_string(id) +
                                ", not below the counter " + std::to_string(r_.autoCounter));
      auto [it, fresh] = first.emplace(id, n);
      if (!fresh)
        error("record ids", "records " + std::to_string(it->second) + " and " + std::to_string(n) + " share id " +
                                std::to_string(id));
    }
  }

  // ---- relation tables ------------------------------------------------------------------------

  void checkRelationTables() {
    for (const ColumnDesc& c : r_.columns) {
      // Only relation columns with a non-empty label have a relation table to check.
      if (c.type != ftRelation || c.label.empty()) continue;
      std::string name = links::relationTableFileName(r_.level, c.name);
      std::string where = "relation table " + name;
      TVlnRelation* rel = links::findOpenTable(name);
      if (!rel) {
        error(where, "not open");
        continue;
      }
      // The relation table is first checked in full, and its findings are copied under a prefixed
      // area. Its pairs are examined only when that check found no error.
      Report sub = checkOpen(*rel);
      for (Finding& f : sub.findings) rep_.findings.push_back({f.severity, where + ": " + f.where, f.what});
      if (!sub.clean()) continue;
      std::vector<uint8_t> rec(rel->recordSize);
      for (int32_t n = 1; n <= rel->recordCount; ++n) {
        if (!rel->readRecord(n, rec.data())) {
          error(where, "record " + std::to_string(n) + " cannot be read");
          break;
        }
        ++rep_.relationPairs;
        for (size_t d = 0; d < rel->columns.size(); ++d) {
          const ColumnDesc& lc = rel->columns[d];
          if (lc.type != ftLink) continue;
          std::string targetName = links::linkTarget(lc);
          TVlnRelation* target = targetTable(targetName);
          if (!target) {
            error(where, "the table " + targetName + " it links to cannot be opened");
            // A target that cannot be opened ends the whole relation pass, not just the current
            // table.
            return;
          }
          int32_t id = static_cast<int32_t>(fv::getNumber(*rel, static_cast<int>(d), rec.data()));
          // A zero id in a null field is an empty link and is skipped; a zero that is not null is
          // still looked up.
          if (id == 0 && fv::isNull(*rel, static_cast<int>(d), rec.data())) continue;
          if (!idsOf(*target).count(id))
            error(where, "pair " + std::to_string(n) + " names id " + std::to_string(id) + " of " + targetName +
                             ", which no record has");
        }
      }
    }
  }

  // The record ids a table holds (read from its records, not its index).
  const std::unordered_set<int32_t>& idsOf(TVlnRelation& t) {
    // The set is built once per table and kept in ids_. A table without auto-increment, or an
    // index-only one, gives an empty set, so every link into it that is not skipped is reported.
    auto [it, fresh] = ids_.try_emplace(&t);
    if (fresh && t.hasAutoInc && !t.indexOnly()) {
      std::vector<uint8_t> rec(t.recordSize);
      for (int32_t n = 1; n <= t.recordCount; ++n)
        if (t.readRecord(n, rec.data())) it->second.insert(recid::idOf(t, rec.data()));
    }
    return it->second;
  }

  // An open table by name; one that is not open is opened for reading
  // (beside the checked table) and closed again when the check ends.
  TVlnRelation* targetTable(const std::string& name) {
    // A name without extension means the ".dat" table, never a relation
    // table that happens to share its base name.
    std::string ext;
    splitPath(name, nullptr, nullptr, &ext);
    std::string file = ext.empty() ? name + ".dat" : name;
    if (TVlnRelation* t = links::findOpenTable(file)) return t;
    // The file is opened in the checked table's directory, with an empty password and zero key and
    // access.
    int16_t h = VlnRltnOpen((r_.directory + file).c_str(), "", 0, 0);
    if (h <= 0) return nullptr;
    // Remembered so that the destructor closes it; a table found already open is left as it is.
    opened_.push_back(h);
    return vln::checkRelation(h);
  }

 public:
  ~Checker() {
    for (int16_t h : opened_) VlnRltnClose(h);
  }

 private:
  std::vector<int16_t> opened_;
  // Keyed by table address and filled by idsOf.
  std::unordered_map<const TVlnRelation*, std::unordered_set<int32_t>> ids_;
  TVlnRelation& r_;
  Report& rep_;
  bool recordsReadable_ = true;
  std::vector<std::vector<uint8_t>> records_;
  std::unordered_map<std::string, int> perArea_;
};

}  // namespace

Report checkOpen(TVlnRelation& r) {
  Report report;
  // The temporary Checker runs, and its destructor closes the tables it opened once this statement
  // ends.
  Checker(r, report).run();
  return report;
}

Report checkTable(const std::string& path, const std::string& password, int32_t key, uint16_t access) {
  Report report;
  // Tables the open brings along (relation tables) are closed with it.
  std::vector<bool> wasOpen(kMaxRelations + 1);
  // Records which relation slots are taken before the open, so that afterwards only the tables
  // this open added are closed.
  for (int i = 1; i <= kMaxRelations; ++i) wasOpen[static_cast<size_t>(i)] = engine().relations[static_cast<size_t>(i)] != nullptr;
  int16_t h = VlnRltnOpen(path.c_str(), password.c_str(), key, access);
  if (h <= 0) {
    char text[256] = {};
    // Passing one less than the buffer size leaves a zero byte at the end of the text.
    VlnGetLastError(text, sizeof text - 1);
    report.findings.push_back({Severity::kError, "table", "cannot be opened: " + std::string(text)});
    return report;
  }
  // If the handle does not lead to a relation, the report stays empty.
  if (TVlnRelation* r = vln::checkRelation(h)) report = checkOpen(*r);
  for (int i = 1; i <= kMaxRelations; ++i)
    if (!wasOpen[static_cast<size_t>(i)] && engine().relations[static_cast<size_t>(i)]) VlnRltnClose(i);
  return report;
}

}  // namespace vln::check
