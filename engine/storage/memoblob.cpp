#include "storage/memoblob.h"

#include "storage/relation.h"

// Tables of this build carry no memo or blob values: nothing to free or copy.
namespace vln::memo {

void freeValues(TVlnRelation&, const uint8_t*) {}
bool copyValues(TVlnRelation&, uint8_t*) { return true; }
void afterWrite(TVlnRelation&, const uint8_t*, const uint8_t*) {}
void discard(TVlnRelation&, const uint8_t*, const uint8_t*) {}
bool recreateFiles(TVlnRelation&) { return true; }

}  // namespace vln::memo
