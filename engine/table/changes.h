// How changes reach the cursors.  Storage and the indexes below report other
// processes' changes, rolled-back journals and renumbered index slots
// through their hooks (storage/hooks.h, indexes/hooks.h); this layer installs
// them when the engine state comes up and passes each report on to the
// cursors it concerns.
#pragma once

namespace vln {

// Installs the hooks of the layers below (once; the engine state calls it).
void installHooks();

// Checks every relation read by a table handle for other processes'
// changes; returns the number of relations that changed since the last call.
int registerModifications();

}  // namespace vln
