// Exports whose machinery this build does not carry yet.  Each answers with
// its documented failure result (and records "Illegal operation") so that
// clients see a clean refusal; tables without memo, blob, record id or link
// columns behave exactly as they will later.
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

// ---- memo and blob transfer ----
VLN_API int32_t VlnTableInitGetMemo(int32_t table, const char*) {
  return checkTable(table) ? refuse<int32_t>(kInvalidExpression) : kInvalidTableHandle;
}
VLN_API int32_t VlnTableGetMemoBlock(void*, uint16_t) { return 0; }
VLN_API void VlnTableDoneGetMemo(void) {}
VLN_API int16_t VlnTableInitPutMemo(int32_t table, const char*) {
  return checkTable(table) ? refuse<int16_t>(kCouldNotWrite) : kInvalidTableHandle;
}
VLN_API int32_t VlnTablePutMemoBlock(const void*, uint16_t) { return refuse<int32_t>(kInvalidPassword); }
VLN_API int16_t VlnTableDonePutMemo(int32_t table, const char*) {
  return checkTable(table) ? refuse<int16_t>(kCouldNotWrite) : kInvalidTableHandle;
}
VLN_API int32_t VlnTableInitGetBlob(int32_t table, const char*) {
  return checkTable(table) ? refuse<int32_t>(kReadError) : kInvalidTableHandle;
}
VLN_API int32_t VlnTableGetBlobBlock(void*, uint16_t) { return 0; }
VLN_API void VlnTableDoneGetBlob(void) {}
VLN_API int16_t VlnTableInitPutBlob(int32_t table, const char*, int32_t) {
  return checkTable(table) ? refuse<int16_t>(kCouldNotWrite) : kInvalidTableHandle;
}
VLN_API int32_t VlnTablePutBlobBlock(const void*, uint16_t) { return refuse<int32_t>(kInvalidPassword); }
VLN_API int16_t VlnTableDonePutBlob(int32_t table, const char*) {
  return checkTable(table) ? refuse<int16_t>(kCouldNotWrite) : kInvalidTableHandle;
}

// ---- record ids, links, relations ----
VLN_API int32_t VlnRltnGetAutoNo(int32_t relation, const char*) {
  TVlnRelation* r = checkRelation(relation);
  if (!r) return kInvalidRelation;
  return r->hasAutoInc ? refuse<int32_t>(kNoRecordIdColumn) : 0;
}
VLN_API int16_t VlnTableGetIdInfo(int32_t table, char* buffer, int16_t maxLength) {
  copyOut("", buffer, maxLength);
  return checkTable(table) ? 0 : kInvalidTableHandle;
}
VLN_API int16_t VlnTableGetLinkInfo(int32_t table, const char*, char* buffer, int16_t maxLength) {
  copyOut("", buffer, maxLength);
  return checkTable(table) ? refuse<int16_t>(kInvalidExpression) : kInvalidTableHandle;
}
VLN_API int16_t VlnTableGetLinkInfo2(int32_t table, const void*, int32_t, char* buffer, int16_t maxLength) {
  copyOut("", buffer, maxLength);
  return checkTable(table) ? refuse<int16_t>(kInvalidExpression) : kInvalidTableHandle;
}
VLN_API int8_t VlnTableCreateRelTable(int32_t table, const void*, const char*) {
  return checkTable(table) ? refuse<int8_t>(static_cast<int8_t>(kNoRecordIdColumn))
                           : static_cast<int8_t>(kInvalidTableHandle);
}
VLN_API int16_t VlnTableChangeRelEntry(int32_t table, int32_t, int32_t, int32_t) {
  return checkTable(table) ? refuse<int16_t>(kNoRecord) : kInvalidTableHandle;
}
VLN_API int16_t VlnRltnGetRelationTableName(int32_t relation, const char*, char* buffer, int16_t maxLength) {
  copyOut("", buffer, maxLength);
  return checkRelation(relation) ? refuse<int16_t>(kUnknownColumn) : kInvalidRelation;
}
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
