// What storage tells the layers above it.
//
// Storage knows records, files, locks, memos and blobs.  When another
// process's change reaches a table, when a journal puts records back and when
// this session is about to let go of its write lock, the indexes and the
// cursors above have to follow; storage reaches them only through these
// hooks.  The table layer installs them when the engine state comes up
// (table/changes.cpp); a hook that is not installed does nothing.
#pragma once

#include <cstdint>

namespace vln {

class TVlnRelation;

struct StorageHooks {
  // ---- the indexes of a table ----
  // Whether indexes of the table are open (they follow other processes'
  // changes).
  bool (*hasIndexes)(TVlnRelation& r) = nullptr;
  // Another process changed the table: its index files are opened again
  // (called under a read or write lock).
  void (*reloadIndexes)(TVlnRelation& r) = nullptr;
  // This session is about to release its write lock: what it changed in the
  // indexes goes to their files before other processes may look.
  void (*flushIndexes)(TVlnRelation& r) = nullptr;
  // A journal put records back: every index is rebuilt from the table.
  void (*rebuildIndexes)(TVlnRelation& r) = nullptr;

  // ---- the cursors on a table ----
  // Another process deleted record `deleted`; its old last record `last`
  // moved into that place.
  void (*recordMoved)(TVlnRelation& r, int32_t deleted, int32_t last) = nullptr;
  // The table holds `count` records now: positions past it move back to it
  // (those of cursors in index order only with indexOrderToo).
  void (*tableShortened)(TVlnRelation& r, int32_t count, bool indexOrderToo) = nullptr;
  // The table's records changed: cursors that read it show them anew.
  void (*dataChanged)(TVlnRelation& r) = nullptr;
};

void installStorageHooks(const StorageHooks& hooks);
const StorageHooks& storageHooks();

}  // namespace vln
