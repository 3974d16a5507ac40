// Exports whose machinery this build does not carry yet.  Each answers with
// its documented failure result (and records "Illegal operation") so that
// clients see a clean refusal; tables without record id or link columns
// behave exactly as they will later.
#include <cstring>

#include "interface/engine.h"
#include "storage/cursor.h"
#include "vlneng51.h"

using namespace vln;

namespace {
template <class R>
R refuse(R result) {
  recordError(errIllegalOperation, "");
  return result;
}
}  // namespace

extern "C" {

// ---- link tree ----
VLN_API int16_t VlnBuildRelations(const char* joins) {
  if (engine().highestRelation == 0 || !joins || !*joins) return 0;
  return refuse<int16_t>(kInvalidEquateJoin);
}
VLN_API int16_t VlnUnBuildRelations(void) { return 0; }
VLN_API int16_t VlnCheckStaticLink(const char*) { return refuse<int16_t>(-58); }
VLN_API int16_t VlnRltnGetParentRltn(int32_t relation, char* buffer, int16_t maxLength) {
  copyOut("", buffer, maxLength);
  return checkRelation(relation) ? 0 : kInvalidRelation;
}
VLN_API int16_t VlnRltnGetLinkIndex(int32_t relation) { return checkRelation(relation) ? 0 : kInvalidRelation; }
VLN_API int8_t VlnTableCreateLinkedTable(int32_t masterTable, int32_t detailRelation, const char*, const char*) {
  if (!checkTable(masterTable)) return static_cast<int8_t>(kInvalidTableHandle);
  if (!checkRelation(detailRelation)) return static_cast<int8_t>(kInvalidRelation);
  return refuse<int8_t>(static_cast<int8_t>(kInvalidEquateJoin));
}
VLN_API int16_t VlnTableAppendLinked(int32_t detailTable, int32_t) {
  return checkTable(detailTable) ? refuse<int16_t>(kWrongContext) : kInvalidTableHandle;
}
VLN_API int16_t VlnTableReadNextLinked(int32_t, int32_t) { return 0; }

}  // extern "C"
