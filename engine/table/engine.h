// The process-wide engine state: relation slots, table-handle slots, the
// settings and the state stack; handle checks used by every export.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/errors.h"
#include "storage/relation.h"

namespace vln {

class TCursor;
class TBrowser;

struct Engine {
  std::array<std::unique_ptr<TVlnRelation>, kMaxRelations + 1> relations;  // slot 0 unused
  uint8_t highestRelation = 0;
  std::array<std::unique_ptr<TCursor>, kMaxTableHandles + 1> cursors;     // slot 0 unused
  int primaryRelation = 0;
  int defaultTable = 0;
  std::string commonDriver = "*";
  std::string projectDir;
  uint8_t breakSwitch = 0;
  int32_t loginValue = 0;
  bool restructuring = false;
  std::vector<std::vector<uint8_t>> stateStack;
  // The relation set of the link tree: relations that follow the primary
  // relation's current record, in set order (empty when none is active).
  std::array<uint8_t, 128> relationSetDescriptor{};
  std::vector<int> relationSet;
};

// Saves and restores the navigation state of relation h on the state stack
// (nothing when h is not open).
void pushNavigation(int h);
void popNavigation(int h);

Engine& engine();

// Handle checks.  Relation handles use the low 8 bits of the argument, table
// handles the low 8 bits as a signed value.
TVlnRelation* checkRelation(int32_t handle);
TCursor* checkCursor(int32_t handle);
TBrowser* checkTable(int32_t handle);

// Finds a free relation slot; records error 94 and returns -2 when all 62 are used.
int allocateRelationSlot();
// Places an opened relation into its slot and raises the highest number.
void installRelation(std::unique_ptr<TVlnRelation> relation);
// Closes the relation in slot h; false when the close recorded an error.
bool closeRelationSlot(int h);
// Tells the expression language, which sits above this layer and installs
// it, that relation h was closed: what it compiled for h no longer holds.
using RelationClosedHook = void (*)(int h);
void setRelationClosedHook(RelationClosedHook hook);
void recomputeHighestRelation();
// The open relation of a table name (directory ignored; a name without
// extension means its ".dat" table); nullptr when not open.
TVlnRelation* findOpenTable(const std::string& name);
// Whether a table of this full path name is open.
bool isRelationOpen(const std::string& full);
// Number of cursors standing on relation h.
int cursorsOnRelation(int h);

// State stack.
void pushState(const void* data, size_t size);
void popState(void* data, size_t size);

}  // namespace vln
