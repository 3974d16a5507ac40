// Exports of the table-file family: create, open, describe, delete, rename.
#include <cstring>

#include "indexes/links.h"
#include "interface/guard.h"
#include "platform/os.h"
#include "table/cursor.h"
#include "table/engine.h"
#include "table/reltables.h"
#include "table/tablefile.h"
#include "vlneng51.h"

using namespace vln;

extern "C" {

VLN_API int16_t VlnRltnCreate(const char* fileName, const char* languageDriver, const char* password, int32_t key,
                              int16_t level, int16_t columnCount, TVlnColumnFunc columnFunc, void* userData,
                              int32_t previousRelation) {
  return guarded<int16_t>([&]() -> int16_t {
    // Returns kOk whenever createTable returns, so any failure has to surface through guarded.
    CreateRequest rq;
    rq.fileName = inText(fileName);
    rq.languageDriver = inText(languageDriver);
    rq.password = inText(password);
    rq.key = key;
    rq.level = level;
    rq.columnCount = columnCount;
    rq.columnFunc = columnFunc;
    rq.userData = userData;
    // Only the low byte of previousRelation is kept.
    rq.previousRelation = previousRelation & 0xFF;
    createTable(rq);
    return kOk;
  });
}

VLN_API int16_t VlnRltnOpen(const char* fileName, const char* password, int32_t key, uint16_t access) {
  return guarded<int16_t>([&]() -> int16_t {
    // A slot is reserved before the file is opened. A negative slot means none is free.
    int slot = allocateRelationSlot();
    if (slot < 0) return kOutOfMemory;
    OpenRequest rq;
    rq.fileName = inText(fileName);
    rq.password = inText(password);
    rq.key = key;
    rq.access = access;
    installRelation(openTable(rq, slot));
    // The relation tables of its relation columns open with it.
    try {
      links::openRelationTables(*engine().relations[static_cast<size_t>(slot)]);
    } catch (...) {
      // If the relation tables fail to open, the slot is closed before rethrowing, so no half-open
      // relation stays installed.
      closeRelationSlot(slot);
      throw;
    }
    Engine& e = engine();
    // The first relation opened while none is primary becomes the primary relation.
    if (e.primaryRelation == 0) e.primaryRelation = slot;
    return static_cast<int16_t>(slot);
  });
}

VLN_API int32_t VlnRltnRecordCount(int32_t relation) {
  TVlnRelation* r = checkRelation(relation);
  if (!r) return kInvalidRelation;
  // An index-only relation always reports a count of 1.
  return r->indexOnly() ? 1 : r->recordCount;
}

VLN_API void VlnRltnGetInfo(int32_t relation, TVlnRelationInfo* info) {
  guarded<void>([&] {
    TVlnRelation* r = checkRelation(relation);
    if (!r || !info) return;
    std::memset(info, 0, sizeof *info);
    copyOut(r->directory, info->directory, 127);
    copyOut(r->fileName, info->fileName, 143);
    info->recordCount = r->recordCount;
    info->columns = static_cast<int16_t>(r->dataColumnCount());
    info->recordSize = static_cast<int16_t>(r->recordSize);
    int64_t tableSize = r->tableFileSize();
    // A negative size from tableFileSize is counted as 0.
    if (tableSize < 0) tableSize = 0;
    int64_t total = tableSize;
    auto add = [&total](const std::string& path) {
      os::FileInfo fi;
      // Files that cannot be stat'ed, and directories, add nothing to the total.
      if (os::statFile(path, &fi) == 0 && !fi.directory) total += fi.size;
    };
    for (const std::string& idx : r->indexNames) add(r->directory + idx);
    if (r->hasAutoInc) {
      add(r->companion(".inr"));
      add(r->companion(".id"));
    }
    if (r->hasMemo) add(r->companion(".mmo"));
    if (r->hasBlob) add(r->companion(".blb"));
    // Sizes are truncated to whole kilobytes, so 1500 bytes give 1.
    info->tableFileSizeKB = static_cast<int32_t>(tableSize / 1024);
    info->totalSizeKB = static_cast<int32_t>(total / 1024);
    // 1 means the memo or blob store is not marked damaged.
    info->memoState = r->memo.memoDamaged ? 0 : 1;
    info->blobState = r->memo.blobDamaged ? 0 : 1;
  });
}

VLN_API int16_t VlnDeleteDatFile(const char* fileName, const char* password, int32_t key) {
  return guarded<int16_t>([&]() -> int16_t {
    deleteTable(inText(fileName), inText(password), key);
    return kOk;
  });
}

VLN_API int16_t VlnRenameDatFile(const char* oldFileName, const char* newFileName, const char* password,
                                 int32_t key) {
  return guarded<int16_t>([&]() -> int16_t {
    renameTable(inText(oldFileName), inText(newFileName), inText(password), key);
    return kOk;
  });
}

VLN_API int16_t VlnTableGetFieldSpec(int32_t table, int32_t columnNo, TVlnFieldDesc* desc) {
  return guarded<int16_t>([&]() -> int16_t {
    TCursor* c = checkCursor(table);
    if (!c) return kInvalidTableHandle;
    TVlnRelation& r = *engine().relations[static_cast<size_t>(c->relationHandle())];
    // Column numbers are 1-based up to dataColumnCount. A null desc also yields kUnknownColumn.
    if (columnNo < 1 || columnNo > r.dataColumnCount() || !desc) return kUnknownColumn;
    r.describeColumn(columnNo, desc);
    return 0;
  });
}

VLN_API int16_t VlnTableGetNumFields(int32_t table) {
  TCursor* c = checkCursor(table);
  if (!c) return kInvalidTableHandle;
  // Not wrapped in guarded. The count comes from the engine's relation slot for the cursor's
  // relation handle.
  return static_cast<int16_t>(engine().relations[static_cast<size_t>(c->relationHandle())]->dataColumnCount());
}

}  // extern "C"
