/*
 * Holds the single process-wide Engine and the slot bookkeeping that every export goes through.
 * Handles are checked against the relation and cursor arrays. Relation slots are allocated,
 * installed and closed here, and the highest open relation number and the primary relation are
 * kept in step with the slots. Closing a relation is passed on to the link tree and to an optional
 * hook set from above. A byte stack lets callers save and restore fixed-size state blocks in
 * last-in, first-out order.
 */
#include "table/engine.h"

#include <cstring>

#include "common/codepage.h"
#include "table/changes.h"
#include "table/cursor.h"
#include "table/linktree.h"
#include "table/tablefile.h"

namespace vln {

namespace {
// Null until setRelationClosedHook is called; while it is null, closeRelationSlot skips the
// notification.
RelationClosedHook g_relationClosed = nullptr;
}

void setRelationClosedHook(RelationClosedHook hook) { g_relationClosed = hook; }

Engine& engine() {
  // Lives for the whole process; the layers below report to it from the start.
  static Engine* e = [] {
    installHooks();
    return new Engine();
  }();
  return *e;
}

// Only the low byte counts, so 0x0103 and 0x03 name the same slot. Slot 0 and numbers above
// highestRelation are refused, and the result is still null when the slot is empty.
TVlnRelation* checkRelation(int32_t handle) {
  int h = handle & 0xFF;
  Engine& e = engine();
  if (h == 0 || h > e.highestRelation || h > kMaxRelations) return nullptr;
  return e.relations[static_cast<size_t>(h)].get();
}

TCursor* checkCursor(int32_t handle) {
  // Reading the low byte as signed makes 0x80 to 0xFF negative, so they fail the range check just
  // as 0 does.
  int h = static_cast<int8_t>(handle & 0xFF);
  if (h < 1 || h > kMaxTableHandles) return nullptr;
  TCursor* c = engine().cursors[static_cast<size_t>(h)].get();
  if (!c) return nullptr;
  // A cursor whose relation was closed under it must not be used.
  int r = c->relationHandle();
  if (r < 1 || r > kMaxRelations || !engine().relations[static_cast<size_t>(r)]) return nullptr;
  return c;
}

TBrowser* checkTable(int32_t handle) {
  TCursor* c = checkCursor(handle);
  return c && c->isBrowser() ? static_cast<TBrowser*>(c) : nullptr;
}

// The first loop refuses when every slot is taken. The second returns the lowest slot that is
// empty or lies above highestRelation.
int allocateRelationSlot() {
  Engine& e = engine();
  int used = 0;
  for (int h = 1; h <= kMaxRelations; ++h)
    if (e.relations[static_cast<size_t>(h)]) ++used;
  if (used >= kMaxRelations) {
    recordError(errTooManyTables, "");
    return kOutOfMemory;
  }
  for (int h = 1; h <= kMaxRelations; ++h)
    if (h > e.highestRelation || !e.relations[static_cast<size_t>(h)]) return h;
  recordError(errTooManyTables, "");
  return kOutOfMemory;
}

void installRelation(std::unique_ptr<TVlnRelation> relation) {
  Engine& e = engine();
  int h = relation->handle;
  // Any relation already in the slot is destroyed by this move.
  e.relations[static_cast<size_t>(h)] = std::move(relation);
  if (h > e.highestRelation) e.highestRelation = static_cast<uint8_t>(h);
}

void recomputeHighestRelation() {
  Engine& e = engine();
  e.highestRelation = 0;
  for (int h = kMaxRelations; h >= 1; --h)
    if (e.relations[static_cast<size_t>(h)]) {
      e.highestRelation = static_cast<uint8_t>(h);
      break;
    }
}

// The order matters. The slot is emptied before the link tree and the hook hear of h, so neither
// finds it still open, and the highest number is recomputed before a new primary is chosen. A
// closed primary passes to the lowest open slot, or to 0 when none is open. The result reflects
// only closeTable; the slot is cleared either way.
bool closeRelationSlot(int h) {
  Engine& e = engine();
  std::unique_ptr<TVlnRelation>& slot = e.relations[static_cast<size_t>(h)];
  if (!slot) return true;
  bool ok = closeTable(*slot);
  slot.reset();
  linktree::relationClosed(h);
  if (g_relationClosed) g_relationClosed(h);
  recomputeHighestRelation();
  if (e.primaryRelation == h) {
    e.primaryRelation = 0;
    for (int k = 1; k <= kMaxRelations; ++k)
      if (e.relations[static_cast<size_t>(k)]) {
        e.primaryRelation = k;
        break;
      }
  }
  return ok;
}

TVlnRelation* findOpenTable(const std::string& name) {
  // splitPath drops the directory, so only file names are compared, and the comparison ignores
  // case.
  if (name.empty()) return nullptr;
  std::string base, ext;
  splitPath(name, nullptr, &base, &ext);
  Engine& e = engine();
  auto find = [&](const std::string& wanted) -> TVlnRelation* {
    for (int h = 1; h <= kMaxRelations; ++h) {
      TVlnRelation* r = e.relations[static_cast<size_t>(h)].get();
      if (r && cp::equalsNoCase(r->fileName, wanted)) return r;
    }
    return nullptr;
  };
  if (!ext.empty()) return find(base + ext);
  // A name without extension means a table, never the relation table that
  // happens to share its base name (a relation column named after it).
  return find(base + ".dat");
}

bool isRelationOpen(const std::string& full) {
  Engine& e = engine();
  for (int h = 1; h <= kMaxRelations; ++h)
    if (e.relations[static_cast<size_t>(h)] && cp::equalsNoCase(e.relations[static_cast<size_t>(h)]->fullName(), full))
      return true;
  return false;
}

int cursorsOnRelation(int h) {
  int n = 0;
  for (auto& c : engine().cursors)
    if (c && c->relationHandle() == h) ++n;
  return n;
}

// Each entry is a copy of the bytes. Entries must be popped in reverse order, each with the size
// it was pushed with.
void pushState(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  engine().stateStack.emplace_back(p, p + size);
}

void popState(void* data, size_t size) {
  auto& stack = engine().stateStack;
  // The size check catches a pop that does not match the block pushed last.
  if (stack.empty()) fail(kInternalError, errException, "Assertion failure: the state stack is empty");
  if (stack.back().size() != size)
    fail(kInternalError, errException, "Assertion failure: Stack entry to pop has not the correct size");
  std::memcpy(data, stack.back().data(), size);
  stack.pop_back();
}

}  // namespace vln
