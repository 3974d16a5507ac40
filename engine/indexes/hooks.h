// What the index layer tells the layers above it.
//
// Cursors walk an index by its slot; when slots change under them (an index
// created, deleted, or reopened after another process changed the list) the
// index layer tells them through these hooks.  Link columns name their
// target table by name, and only the layer that keeps the open tables can
// look such a name up.  The table layer installs the hooks when the engine
// state comes up (table/changes.cpp); a hook that is not installed does
// nothing and finds nothing.
#pragma once

#include <functional>
#include <string>

namespace vln {
class TVlnRelation;
}

namespace vln::idx {

struct IndexHooks {
  // Whether a cursor walks index slot `slot` of r.
  bool (*slotInUse)(TVlnRelation& r, int slot) = nullptr;
  // The slots of r's indexes changed: a cursor in index order on slot k
  // moves to slot newSlot(k), or to physical order where that is -1.
  void (*slotsRenumbered)(TVlnRelation& r, const std::function<int(int)>& newSlot) = nullptr;
  // The open relation of a table name (see links::findOpenTable); nullptr
  // when that table is not open.
  TVlnRelation* (*openTable)(const std::string& name) = nullptr;
};

void installIndexHooks(const IndexHooks& hooks);
const IndexHooks& indexHooks();

}  // namespace vln::idx
