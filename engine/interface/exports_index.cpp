// Exports of the index family: create, delete, rebuild, list and describe
// indexes, check descriptions, and find records by key.
#include <cstring>

#include "common/codepage.h"
#include "indexes/indexdef.h"
#include "indexes/links.h"
#include "indexes/maintenance.h"
#include "interface/guard.h"
#include "storage/netware.h"
#include "table/cursor.h"
#include "table/engine.h"
#include "table/reltables.h"
#include "vlneng51.h"

using namespace vln;

namespace {

// Each relation export here runs through this: an unknown handle gives kInvalidRelation without
// running body, and the change check comes first so that body sees the current index list. body's
// int result is narrowed to int16_t.
template <class F>
int16_t withRelation(int32_t relation, F&& body) {
  return guarded<int16_t>([&]() -> int16_t {
    TVlnRelation* r = checkRelation(relation);
    if (!r) return kInvalidRelation;
    // Another process may have created, deleted or rebuilt indexes.
    net::changeCheck(*r);
    return static_cast<int16_t>(body(*r));
  });
}

// Positions the cursor on the record of a key found in index `slot` and
// makes that index its order.
int32_t standOn(TCursor& c, int slot, int32_t found) {
  // A zero from the seek records errRecordNotFound. A negative one gives kNoRecord without
  // recording a new error.
  if (found <= 0) {
    if (found == 0) recordError(errRecordNotFound, c.rel().fullName());
    return kNoRecord;
  }
  // The order is switched before the read, so the cursor keeps it even when readCurrent fails and
  // kNoRecord is returned.
  c.accessOrder = aoIndex;
  c.indexSlot = slot;
  c.repositionFlag = false;
  return c.readCurrent(found) ? found : kNoRecord;
}

// *exact is cleared before anything else, so it reads 0 on every failure, an invalid handle
// included. It is set only once a record was read.
template <class F>
int32_t find(int32_t table, const char* indexName, uint8_t* exact, F&& makeKey) {
  if (exact) *exact = 0;
  return guarded<int32_t>([&]() -> int32_t {
    TCursor* c = checkCursor(table);
    if (!c) return kInvalidTableHandle;
    TVlnRelation& r = c->rel();
    net::changeCheck(r);
    net::ReadGuard lock(r);
    // Looked up under the lock: taking it may have reloaded the index list.
    const int slot = idx::findIndex(r, inText(indexName));
    // Results below 1 count as not found, so slot 0 is never searched here.
    if (slot < 1) {
      recordError(errIndexNotFound, inText(indexName));
      return kNoSuchIndex;
    }
    uint8_t key[idx::kKeySize];
    int parts = 0;
    bool partial = false;
    // makeKey fills the key, how many parts to compare and whether the last one is partial; its
    // negative codes pass through unchanged.
    if (int rc = makeKey(r, slot, key, &parts, &partial); rc < 0) return rc;
    bool same = false;
    int32_t n = idx::seekParts(r, slot, key, parts, partial, &same);
    int32_t result = standOn(*c, slot, n);
    if (result > 0 && exact) *exact = same ? 1 : 0;
    return result;
  });
}

// Passes progress on to the caller's callback and notes a cancel (a
// result of 1).  The engine runs one call at a time, so one relay is active.
class ProgressRelay {
 public:
  // Relays nest: each saves the active one and puts it back when destroyed, so after an inner
  // relay ends the outer one is active again.
  explicit ProgressRelay(TVlnProgressFunc user) : previous_(active_) {
    active_ = this;
    user_ = user;
  }
  ~ProgressRelay() { active_ = previous_; }
  ProgressRelay(const ProgressRelay&) = delete;
  ProgressRelay& operator=(const ProgressRelay&) = delete;
  idx::ProgressFn fn() const { return user_ ? &ProgressRelay::relay : nullptr; }
  bool cancelled = false;

 private:
  // Being static, it can be handed on by fn as a plain function. It finds its relay through
  // active_ and answers 0 when there is none or no callback; only an answer of 1 marks the cancel.
  static int16_t relay(int32_t done, int32_t total) {
    ProgressRelay* r = active_;
    if (!r || !r->user_) return 0;
    int16_t answer = r->user_(done, total);
    if (answer == 1) r->cancelled = true;
    return answer;
  }
  static inline ProgressRelay* active_ = nullptr;
  ProgressRelay* previous_;
  TVlnProgressFunc user_ = nullptr;
};

}  // namespace

extern "C" {

VLN_API int16_t VlnRltnCreateIndex(int32_t relation, const char* indexName, const char* description, uint8_t unique,
                                   TVlnProgressFunc progress) {
  return withRelation(relation, [&](TVlnRelation& r) {
    return idx::createIndex(r, inText(indexName), inText(description), unique != 0, progress);
  });
}

VLN_API int16_t VlnRltnDeleteIndex(int32_t relation, const char* indexName) {
  return withRelation(relation, [&](TVlnRelation& r) { return idx::deleteIndex(r, inText(indexName)); });
}

// A named index is rebuilt with the caller's callback directly. An empty name rebuilds all indexes
// and then the relation tables through the relay, and a cancel in the first step returns its
// result at once. Otherwise the first step's error wins, else the relation tables' result: -5 and
// 3 give -5, while 0 and 3 give 3.
VLN_API int16_t VlnRltnRefreshIndex(int32_t relation, const char* indexName, TVlnProgressFunc progress) {
  return withRelation(relation, [&](TVlnRelation& r) -> int {
    const std::string name = inText(indexName);
    if (!name.empty()) return idx::refreshIndex(r, name, progress);
    // Every index of the table, then those of its relation tables, unless
    // the caller cancelled on the way.
    ProgressRelay relay(progress);
    int result = idx::refreshIndex(r, name, relay.fn());
    if (relay.cancelled) return result;
    int pairs = links::refreshRelationTables(r, relay.fn(), &relay.cancelled);
    return result < 0 ? result : pairs;
  });
}

// The buffer is emptied first, so a failure leaves an empty string. Slots 0 through indexCount are
// visited and empty ones skipped: A in slot 0, nothing in slot 1 and B in slot 2 give "A,B".
VLN_API int16_t VlnRltnGetIndexNames(int32_t relation, char* buffer, int16_t maxLength) {
  copyOut("", buffer, maxLength);
  return withRelation(relation, [&](TVlnRelation& r) {
    std::string names;
    for (int k = 0; k <= idx::indexCount(r); ++k) {
      if (!idx::indexAt(r, k)) continue;
      if (!names.empty()) names += ",";
      names += idx::indexName(r, k);
    }
    copyOut(names, buffer, maxLength);
    return 0;
  });
}

// Returns 1 for a unique index and 0 otherwise. A failed index gives kIndexNotAvailable and leaves
// the buffer empty.
VLN_API int16_t VlnRltnGetIndexDesc(int32_t relation, const char* indexName, char* buffer, int16_t maxLength,
                                    uint8_t withLengths) {
  copyOut("", buffer, maxLength);
  return withRelation(relation, [&](TVlnRelation& r) -> int {
    const int slot = idx::findAnyIndex(r, inText(indexName));
    if (slot < 0) return kNoSuchIndex;
    idx::Index* ix = idx::indexAt(r, slot);
    if (ix->failed) return kIndexNotAvailable;
    copyOut(idx::descriptionText(r, ix->descriptor, withLengths != 0), buffer, maxLength);
    return ix->unique ? 1 : 0;
  });
}

// The struct is zeroed before the handle is checked, so it starts zeroed whatever the result. An
// empty name, "Nummer" or "Markierung" in any case fills only fileName, and an empty name becomes
// "Nummer".
VLN_API int16_t VlnIndexGetInfo(int32_t relation, const char* indexName, TVlnIndexInfo* info) {
  if (info) std::memset(info, 0, sizeof *info);
  return withRelation(relation, [&](TVlnRelation& r) -> int {
    if (!info) return kOk;
    const std::string name = inText(indexName);
    if (name.empty() || cp::equalsNoCase(name, "Nummer") || cp::equalsNoCase(name, "Markierung")) {
      copyOut(name.empty() ? "Nummer" : name, info->fileName, sizeof info->fileName - 1);
      return kOk;
    }
    const int slot = idx::findAnyIndex(r, name);
    if (slot < 0) return kNoSuchIndex;
    idx::Index* ix = idx::indexAt(r, slot);
    // Name and key length are filled before the tree check, so kIndexNotAvailable still returns
    // them.
    copyOut(ix->name, info->fileName, sizeof info->fileName - 1);
    info->keyLength = static_cast<int16_t>(idx::keyLengthOf(ix->descriptor) - 4);
    if (!ix->tree) return kIndexNotAvailable;
    info->order = static_cast<int16_t>(ix->tree->order());
    info->height = static_cast<int16_t>(ix->tree->height());
    info->capacity = ix->tree->order() * 65534;
    info->pageSize = static_cast<int16_t>(ix->tree->pageSize());
    return kOk;
  });
}

// The descriptor is compiled locally and then dropped; error number 12 comes back as -12.
VLN_API int16_t VlnCheckIndexDescription(int32_t relation, const char* description) {
  return withRelation(relation, [&](TVlnRelation& r) {
    uint8_t descriptor[idx::kDescriptorSize];
    int errorNo = idx::compileDescription(r, inText(description), descriptor);
    return errorNo == 0 ? 0 : -errorNo;
  });
}

VLN_API int32_t VlnTableFindRec(int32_t table, const char* indexName, const char* keyText, uint8_t* exact) {
  return find(table, indexName, exact, [&](TVlnRelation& r, int slot, uint8_t* key, int* parts, bool* partial) {
    return idx::keyFromText(r, slot, inText(keyText), key, parts, partial);
  });
}

// The key is built from the whole record with 0 as its record number, and every part is compared
// with no partial last part. A null record gives kRecordInvalid before any key is built.
VLN_API int32_t VlnTableFindRec2(int32_t table, const char* indexName, const void* record, uint8_t* exact) {
  return find(table, indexName, exact, [&](TVlnRelation& r, int slot, uint8_t* key, int* parts, bool* partial) -> int {
    if (!record) return kRecordInvalid;
    idx::buildKey(r, slot, 0, static_cast<const uint8_t*>(record), key);
    *parts = idx::kMaxParts;
    *partial = false;
    return 0;
  });
}

}  // extern "C"
