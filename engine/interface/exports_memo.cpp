// Exports of the memo and blob transfer: values are read and written in
// blocks through process-wide transfer state (memoblob.h).  Values put this
// way go into the cursor's edit buffer and become the record's when the edit
// or append is confirmed.
#include <cstring>

#include "interface/guard.h"
#include "storage/memoblob.h"
#include "table/cursor.h"
#include "table/engine.h"
#include "vlneng51.h"

using namespace vln;

namespace {

struct Target {
  TVlnRelation* r = nullptr;
  int desc = -1;
  int32_t ref = 0;
};

// Resolves a column name of the cursor's relation to a Memo or Blob column
// and its current reference in the edit buffer.  Returns 0, -7 for a name
// that does not name a column, -23 for a column of another type.
int resolve(TCursor& c, const char* column, uint8_t type, Target* t) {
  std::string name = inText(column);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(0, 1);
  TVlnRelation& r = c.rel();
  int n = 0;
  bool qualified = name.size() > 1 && name.back() == '-' && name.find('_') != std::string::npos;
  if (!qualified) {
    if (name.size() > 1 && name[0] == '$' && name.find_first_not_of("0123456789", 1) == std::string::npos)
      n = r.findColumn(name.substr(1));
    else
      n = r.findColumn(name);
  }
  // Columns of linked relations and the long text store are not reachable
  // from a table cursor of this build.
  if (n <= 0) {
    recordError(errNotDataField, name);
    return kInvalidExpression;
  }
  int d = r.descriptorIndexOfDataColumn(n);
  bool ok = type == ftMemo ? memo::isMemoColumn(r, d) : memo::isBlobColumn(r, d);
  if (!ok) {
    recordError(errTypeMismatch, name);
    return kWrongDataType;
  }
  t->r = &r;
  t->desc = d;
  t->ref = memo::reference(r, d, c.editBuffer.data());
  return 0;
}

// Values are put only into a record being edited or appended: the record
// that is written afterwards is what makes a new value the column's.
bool canPut(TBrowser& b) {
  if (b.editing() || b.appending()) return true;
  recordError(errIllegalOperation, b.rel().fullName());
  return false;
}

}  // namespace

extern "C" {

// ---- memos ----

VLN_API int32_t VlnTableInitGetMemo(int32_t table, const char* column) {
  return guarded<int32_t>([&]() -> int32_t {
    memo::endMemoRead();
    TCursor* c = checkCursor(table);
    if (!c) return kInvalidTableHandle;
    Target t;
    int res = resolve(*c, column, ftMemo, &t);
    if (res < 0) return res;
    return memo::beginMemoRead(*t.r, t.ref);
  });
}

VLN_API int32_t VlnTableGetMemoBlock(void* buffer, uint16_t length) {
  return guarded<int32_t>([&]() -> int32_t { return memo::memoReadBlock(buffer, length); });
}

VLN_API void VlnTableDoneGetMemo(void) {
  guarded<void>([] { memo::endMemoRead(); });
}

VLN_API int16_t VlnTableInitPutMemo(int32_t table, const char* column) {
  return guarded<int16_t>([&]() -> int16_t {
    memo::abandonMemoWrite();
    TBrowser* b = checkTable(table);
    if (!b) return kInvalidTableHandle;
    Target t;
    int res = resolve(*b, column, ftMemo, &t);
    if (res < 0) return static_cast<int16_t>(res);
    if (!canPut(*b)) return kWrongContext;
    if (memo::memoDamaged(*t.r)) {
      recordError(errMemoDamaged, t.r->fullName());
      return kCouldNotWrite;
    }
    memo::beginMemoWrite();
    return 0;
  });
}

VLN_API int32_t VlnTablePutMemoBlock(const void* data, uint16_t length) {
  return guarded<int32_t>([&]() -> int32_t { return memo::memoWriteBlock(data, length); });
}

VLN_API int16_t VlnTableDonePutMemo(int32_t table, const char* column) {
  return guarded<int16_t>([&]() -> int16_t {
    if (!memo::memoWriteInProgress()) {
      recordError(errIllegalOperation, "");
      return kWrongContext;
    }
    TBrowser* b = checkTable(table);
    Target t;
    if (!b || resolve(*b, column, ftMemo, &t) < 0) {
      memo::abandonMemoWrite();
      return b ? kCouldNotWrite : kInvalidTableHandle;
    }
    if (!canPut(*b)) {
      memo::abandonMemoWrite();
      return kWrongContext;
    }
    int32_t ref = memo::finishMemoWrite(*t.r);
    if (ref < 0) {
      recordError(errWriteMemo, t.r->fullName());
      return kCouldNotWrite;
    }
    memo::replacePending(*t.r, t.desc, b->editBuffer.data(), ref);
    notifyChange(b->relationHandle(), b);
    return 0;
  });
}

// ---- blobs ----

VLN_API int32_t VlnTableInitGetBlob(int32_t table, const char* column) {
  return guarded<int32_t>([&]() -> int32_t {
    memo::finishBlobRead();
    TCursor* c = checkCursor(table);
    if (!c) return kInvalidTableHandle;
    Target t;
    if (resolve(*c, column, ftBlob, &t) < 0) return kReadError;
    int32_t total = memo::beginBlobRead(*t.r, t.ref);
    return total < 0 ? kReadError : total;
  });
}

VLN_API int32_t VlnTableGetBlobBlock(void* buffer, uint16_t length) {
  return guarded<int32_t>([&]() -> int32_t { return memo::blobReadBlock(buffer, length); });
}

VLN_API void VlnTableDoneGetBlob(void) {
  guarded<void>([] { memo::finishBlobRead(); });
}

VLN_API int16_t VlnTableInitPutBlob(int32_t table, const char* column, int32_t totalSize) {
  return guarded<int16_t>([&]() -> int16_t {
    memo::abandonBlobWrite();
    TBrowser* b = checkTable(table);
    if (!b) return kInvalidTableHandle;
    Target t;
    int res = resolve(*b, column, ftBlob, &t);
    if (res < 0) return static_cast<int16_t>(res);
    if (!canPut(*b)) return kWrongContext;
    if (totalSize < 0) {
      recordError(errInvalidValue, std::to_string(totalSize));
      return kCouldNotWrite;
    }
    return memo::beginBlobWrite(*t.r, totalSize);
  });
}

VLN_API int32_t VlnTablePutBlobBlock(const void* data, uint16_t length) {
  return guarded<int32_t>([&]() -> int32_t { return memo::blobWriteBlock(data, length); });
}

VLN_API int16_t VlnTableDonePutBlob(int32_t table, const char* column) {
  return guarded<int16_t>([&]() -> int16_t {
    TBrowser* b = checkTable(table);
    if (!b) {
      memo::abandonBlobWrite();
      return kInvalidTableHandle;
    }
    Target t;
    int res = resolve(*b, column, ftBlob, &t);
    if (res < 0) {
      memo::abandonBlobWrite();
      return static_cast<int16_t>(res);
    }
    if (!memo::blobWriteActiveOn(*t.r) || !canPut(*b)) {
      memo::abandonBlobWrite();
      recordError(errIllegalOperation, "");
      return kWrongContext;
    }
    int32_t ref = memo::finishBlobWrite();
    if (ref < 0) return kCouldNotWrite;
    memo::replacePending(*t.r, t.desc, b->editBuffer.data(), ref);
    notifyChange(b->relationHandle(), b);
    return 0;
  });
}

}  // extern "C"
