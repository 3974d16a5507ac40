// The indexes of an open table: opening and closing them with the table,
// keeping them current when records change, building and rebuilding them,
// creating and deleting indexes, and navigation in index order.
//
// Slots: slot 0 is the record-id index (tables with an AutoInc column, else
// empty); slots 1 .. count follow the table's index directory
// (TVlnRelation::indexNames), then come the temporary indexes of this
// process, which are never written into the directory.  A cursor in index
// order names its index by slot.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "indexes/btree.h"
#include "indexes/indexdef.h"
#include "storage/relation.h"

namespace vln::idx {

// Progress of builds: (done, total); a result of 1 cancels.
using ProgressFn = int16_t (*)(int32_t done, int32_t total);

// One index of an open table.
struct Index {
  std::string name;                      // file name as in the index directory
  std::string path;                      // the file in use
  uint8_t descriptor[kDescriptorSize] = {};  // handed to the B-tree, which writes it back
  KeyContext ctx;                        // the B-tree's comparison
  std::unique_ptr<btree::BTree> tree;    // null while not open
  IndexKind kind = IndexKind::kUser;
  bool unique = false;
  bool failed = false;        // unusable until the table is reopened (or refreshed)
  bool needsRebuild = false;  // damage was found: rebuilt before its next use
  bool temporary = false;     // ".$$": private to this process, deleted at close
  bool privateFile = false;   // path is a private rebuilt copy (read-only table), deleted at close
  bool removeAtClose = false; // marked for removal
  bool markedStale = false;   // its file says "rebuild me" since it was left out of a change
};

// The open indexes of a table, kept with the relation.
struct IndexSet : RelationAttachment {
  std::vector<std::unique_ptr<Index>> slots;  // [0]: record-id index or null
  int count() const { return static_cast<int>(slots.size()) - 1; }
};
// The index set of a relation; nullptr while its indexes are not open.
IndexSet* indexSet(TVlnRelation& r);

// ---- life of the index set --------------------------------------------------------

// Sets up and opens the indexes of a relation that has just been opened:
// each file is opened and checked (header, descriptor against the columns,
// stored record count, every page); an index that does not match its table
// or is damaged is rebuilt, one that cannot be used is marked failed, a user
// index whose file is missing is dropped from the list.  Returns 0, or a
// negative result when the set could not be set up at all.
int openIndexes(TVlnRelation& r);
// Writes and closes every index (stored record count, header, file cut to
// size); deletes temporary indexes, private copies and indexes marked for
// removal, rewriting the index directory when one of them was listed there.
// False when writing failed.
bool closeIndexes(TVlnRelation& r);
// For tables shared between processes: call after another process changed
// the table (with the relation's record count already reread).  Drops every
// cached index page, rereads the index directory from the table file, opens
// the indexes again (rebuilding those that no longer match) and moves cursors
// in index order to the new slot of their index (physical order when it is
// gone).  Returns 0 or a negative result.
int reloadIndexes(TVlnRelation& r);

// ---- slots and names ------------------------------------------------------------------

// Number of index slots a cursor can choose (1 .. count) and the slot of a
// name (-1 when unknown).  Names compare without regard to case; the ".ind"
// of a user index may be left out.
int indexCount(TVlnRelation& r);
int findIndex(TVlnRelation& r, const std::string& name);
// As findIndex, and also slot 0 (the record-id index).
int findAnyIndex(TVlnRelation& r, const std::string& name);
std::string indexName(TVlnRelation& r, int slot);
// The index in a slot; nullptr when the slot is empty or out of range.
Index* indexAt(TVlnRelation& r, int slot);

// ---- key maintenance ------------------------------------------------------------------
// Each returns 0 on success, kNotUnique (-26, error 30 recorded with the
// index name) for a duplicate in a unique index, or kCouldNotWrite (-25) with
// the cause recorded.  insertKeys, removeKeys and updateKeys undo what they
// changed when one index refuses, so a refused change leaves every index as
// it was.  Failed indexes take no part; damaged ones are rebuilt on the way.

// Before an append (recNo 0) or an edit (recNo and the record as it is
// stored): looks the new keys up in every unique index.
int checkUnique(TVlnRelation& r, const uint8_t* record, int32_t recNo, const uint8_t* oldRecord);
int insertKeys(TVlnRelation& r, int32_t recNo, const uint8_t* record);
int removeKeys(TVlnRelation& r, int32_t recNo, const uint8_t* record);
int updateKeys(TVlnRelation& r, int32_t recNo, const uint8_t* oldRecord, const uint8_t* newRecord);
// A deletion moved record `from` (the old last record) to `to`.  An index
// that cannot follow is rebuilt before its next use.
int moveKeys(TVlnRelation& r, int32_t from, int32_t to, const uint8_t* record);
// Writes changed pages, headers and descriptor bytes 50 .. 56 (with the
// relation's record count) of every index.
int flush(TVlnRelation& r);
int emptyAll(TVlnRelation& r);

// ---- navigation -------------------------------------------------------------------------
// The key buffer (kKeySize bytes) holds the current key.  Results: the
// record number reached, 0 at the end, a negative result on an index error
// (error 91 or 95 recorded).  next and prev also work from a key that is no
// longer stored (another handle changed or deleted that record): they go to
// the nearest key after or before it.
int32_t first(TVlnRelation& r, int slot, uint8_t* key);
int32_t last(TVlnRelation& r, int slot, uint8_t* key);
int32_t next(TVlnRelation& r, int slot, uint8_t* key);
int32_t prev(TVlnRelation& r, int slot, uint8_t* key);
// Builds the key of a record.
void buildKey(TVlnRelation& r, int slot, int32_t recNo, const uint8_t* record, uint8_t* key);
// The first key not below key (which receives it).
int32_t seek(TVlnRelation& r, int slot, uint8_t* key);
// As seek, comparing only the first `parts` key parts, strings as prefixes
// where a search value ends with "*" (partial); *exact tells whether the key
// found agrees with the search key in those parts.
int32_t seekParts(TVlnRelation& r, int slot, uint8_t* key, int parts, bool partial, bool* exact);
// Number of keys of index slot (index-only tables).
int32_t keyCount(TVlnRelation& r, int slot);

// Search key of a key text: one value per key part, separated by commas (a
// value holding commas in parentheses), trailing blanks dropped, converted to
// the part's column type as in field assignment; a link column also takes
// the linked record's id-info (links::resolveLinkValue).  *parts receives the
// number of values given, *partial whether a string value ends with "*".
// Returns 0, or kInvalidExpression (-7) when a value does not convert, or
// kNoRecord (-11) when no linked record carries a link value (error recorded).
int keyFromText(TVlnRelation& r, int slot, const std::string& text, uint8_t* key, int* parts, bool* partial);

// ---- index operations ---------------------------------------------------------------------

// Creates, builds and lists a user index.  0; 1 when uniqueness was asked for
// but the table holds equal keys (the index stays, not unique; error 30);
// kInvalidIndexDefinition (-18) when it could not be created (error
// recorded: 149, 26, 22, 67, the description's error, 4, 114 when the
// progress callback cancelled); kIndexNotAvailable (-32) when it could not be
// opened afterwards.
int createIndex(TVlnRelation& r, const std::string& name, const std::string& description, bool unique,
                ProgressFn progress);
// Deletes a user index: 0, kNoSuchIndex (-16), kIndexInUse (-27, error 116)
// while a cursor walks it, kCannotDeleteIndex (-48).
int deleteIndex(TVlnRelation& r, const std::string& name);
// Rebuilds the named index, or every index for an empty name: 0, -16, or
// kIndexNotAvailable (-32) when a build failed or was cancelled (the index is
// then rebuilt again before its next use).
int refreshIndex(TVlnRelation& r, const std::string& name, ProgressFn progress);
// A temporary index for sorting: the slot of an existing index with exactly
// the parts of the description, else a new ".$$" index in the private
// directory when the table has at most 1000 records.  Returns the slot, 0 when
// the table is too large, or a negative result (error recorded).
int temporaryIndex(TVlnRelation& r, const std::string& description);
// Marks an index to be deleted (file and directory entry) when its table closes.
void markForRemoval(TVlnRelation& r, int slot);

}  // namespace vln::idx
