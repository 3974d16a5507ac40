// Consistency check of a table and its companion files.
//
// The check reads everything and changes nothing: the header against the
// size of the table file; every open index against the records (each record
// has exactly its key, in order, nothing missing or extra); the memo and blob
// chains the records reference (sizes, no block used twice, no loop) and the
// free lists of both files; record ids (unique, below the counter); and the
// pairs of the relation tables of relation columns (both ids must name an
// existing record).  A damaged file is described, never followed out of
// bounds.
//
// Errors break the promise that a table holds what was written; notes are
// harmless leftovers of an interrupted operation (blocks that belong to no
// chain, bytes past the last record) that the next writer reuses or cuts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vln {
class TVlnRelation;
}

namespace vln::check {

enum class Severity { kNote, kError };

struct Finding {
  Severity severity = Severity::kError;
  std::string where;  // "header", "index name.ind", "memo", "blob", "record ids", "relation table X.REL"
  std::string what;
};

struct Report {
  std::vector<Finding> findings;
  // What was looked at.
  int64_t records = 0;
  int64_t indexKeys = 0;
  int64_t memoBlocks = 0;   // blocks of chains referenced by records
  int64_t blobBlocks = 0;
  int64_t freeBlocks = 0;   // on the free lists of both files
  int64_t relationPairs = 0;

  bool clean() const;         // no error (notes allowed)
  int errorCount() const;
  // One line per finding, errors first ("error: where: what").
  std::string text() const;
};

// Checks an open table.  The relation tables of its relation columns are
// checked with it when they are open (they open with the table).
Report checkOpen(TVlnRelation& r);

// Opens the table through the engine (with the given password, key and
// access rights), checks it and closes it again.  A table that cannot be
// opened gives one error with the engine's message.
Report checkTable(const std::string& path, const std::string& password = std::string(), int32_t key = 0,
                  uint16_t access = 0);

}  // namespace vln::check
