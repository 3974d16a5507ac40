// Exports of the engine frame: version, errors, handles, settings, the
// state stack.
#include <cstring>

#include "common/codepage.h"
#include "common/settings.h"
#include "indexes/landriver.h"
#include "interface/guard.h"
#include "storage/crypt.h"
#include "table/cursor.h"
#include "table/engine.h"
#include "table/tablefile.h"
#include "vlneng51.h"

using namespace vln;

namespace vln {

// The working state of relation h is pushed onto the state stack in a fixed order, and
// popNavigation reads it back in exactly the reverse order. Handles outside 1..kMaxRelations and
// empty slots are skipped by both.
void pushNavigation(int h) {
  TVlnRelation* r = h >= 1 && h <= kMaxRelations ? engine().relations[static_cast<size_t>(h)].get() : nullptr;
  if (!r) return;
  WorkingState& w = r->work;
  pushState(&w.currentRecord, sizeof w.currentRecord);
  pushState(w.recordBuffer.data(), w.recordBuffer.size());
  // Only one byte of each of these four fields is pushed.
  pushState(&w.accessOrder, 1);
  pushState(&w.currentIndex, 1);
  pushState(&w.linkIndex, 1);
  pushState(&w.parentRelation, 1);
  pushState(w.searchKey.data(), w.searchKey.size());
}

void popNavigation(int h) {
  TVlnRelation* r = h >= 1 && h <= kMaxRelations ? engine().relations[static_cast<size_t>(h)].get() : nullptr;
  if (!r) return;
  WorkingState& w = r->work;
  // This order must mirror pushNavigation in reverse, or each field would receive another field's
  // bytes.
  popState(w.searchKey.data(), w.searchKey.size());
  popState(&w.parentRelation, 1);
  popState(&w.linkIndex, 1);
  popState(&w.currentIndex, 1);
  popState(&w.accessOrder, 1);
  popState(w.recordBuffer.data(), w.recordBuffer.size());
  popState(&w.currentRecord, sizeof w.currentRecord);
}

}  // namespace vln

extern "C" {

VLN_API int16_t VlnGetVersion(void) { return 5100; }

VLN_API int16_t VlnGetErrorMsg(int32_t code, char* buffer, int32_t maxLength) {
  return guarded<int16_t>([&]() -> int16_t {
    // The message text for the code is copied out, and the call always returns 0.
    copyOut(resultText(code), buffer, maxLength);
    return 0;
  });
}

VLN_API int16_t VlnGetLastError(char* buffer, int16_t maxLength) {
  int16_t code = lastErrorCode();
  copyOut(lastErrorMessage(), buffer, maxLength);
  // The last error is cleared after its code and text are read, so a second call without a new
  // error does not return the same one.
  clearLastError();
  return code;
}

VLN_API int16_t VlnGetLastErrorPos(char* buffer, int16_t maxLength) {
  const ExpressionError& e = expressionError();
  copyOut(e.text, buffer, maxLength);
  // The stored position is 1-based and the returned one 0-based, e.g. 1 becomes 0.
  return static_cast<int16_t>(e.position - 1);
}

VLN_API uint8_t VlnGetErrorCheck(void) { return expressionError().check; }

VLN_API int16_t VlnPushState(void) {
  return guarded<int16_t>([]() -> int16_t {
    Engine& e = engine();
    int primary = e.primaryRelation;
    // The push order is: the primary relation's state, the primary handle byte, each relation of
    // the set, then the set descriptor. VlnPopState reads these back in reverse over the current
    // relation set, so the set must match the one at push time.
    pushNavigation(primary);
    // The primary handle is stored in a single byte.
    uint8_t p = static_cast<uint8_t>(primary);
    pushState(&p, 1);
    for (int h : e.relationSet) pushNavigation(h);
    pushState(e.relationSetDescriptor.data(), e.relationSetDescriptor.size());
    return 0;
  });
}

VLN_API int16_t VlnPopState(void) {
  return guarded<int16_t>([]() -> int16_t {
    Engine& e = engine();
    popState(e.relationSetDescriptor.data(), e.relationSetDescriptor.size());
    for (auto it = e.relationSet.rbegin(); it != e.relationSet.rend(); ++it) popNavigation(*it);
    uint8_t p = 0;
    popState(&p, 1);
    popNavigation(p);
    // The primary relation is restored only when the popped handle is 0 or names an open relation
    // within range.
    if (p == 0 || (p <= kMaxRelations && e.relations[p])) e.primaryRelation = p;
    return 0;
  });
}

VLN_API int16_t VlnSetSystemSettings(int16_t indexPageSize, int16_t blobBlockSize) {
  // These values are stored without any check and outside guarded.
  systemSettings().indexPageSize = indexPageSize;
  systemSettings().blobBlockSize = blobBlockSize;
  return 0;
}

VLN_API void VlnSetProjectDir(const char* directory) { guarded<void>([&] { engine().projectDir = inText(directory); }); }

VLN_API void VlnEnableBreak(uint8_t flag) { engine().breakSwitch = flag; }

VLN_API uint8_t VlnGetNumRelations(void) { return engine().highestRelation; }

VLN_API int16_t VlnGetRltnHdl(const char* fileName) {
  return guarded<int16_t>([&]() -> int16_t {
    std::string name = inText(fileName);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    name = cp::upper(name);
    std::string base, ext;
    splitPath(name, nullptr, &base, &ext);
    auto find = [](const std::string& wanted) -> int16_t {
      Engine& e = engine();
      for (int h = 1; h <= e.highestRelation; ++h) {
        TVlnRelation* r = e.relations[static_cast<size_t>(h)].get();
        if (r && cp::equalsNoCase(r->fileName, wanted)) return static_cast<int16_t>(h);
      }
      return 0;
    };
    // With an explicit extension only that name is searched. Otherwise ".DAT" is tried first, then
    // ".REL". The comparison ignores case, and 0 means no open relation matched.
    if (!ext.empty()) return find(base + ext);
    int16_t h = find(base + ".DAT");
    return h ? h : find(base + ".REL");
  });
}

static std::string relationName(const TVlnRelation& r, uint8_t withExtension, int16_t maxLength) {
  std::string name = r.fileName;
  if (!withExtension) {
    size_t dot = name.find('.');
    // The extension is cut at the first dot only when maxLength reaches the dot's position, e.g.
    // "ORDERS.DAT" with maxLength 10 gives "ORDERS".
    if (dot != std::string::npos && static_cast<size_t>(maxLength) >= dot) name.resize(dot);
  }
  return name;
}

VLN_API int16_t VlnRltnGetName(int32_t relation, char* buffer, int16_t maxLength, uint8_t withExtension) {
  return guarded<int16_t>([&]() -> int16_t {
    TVlnRelation* r = checkRelation(relation);
    if (!r) return kInvalidRelation;
    copyOut(relationName(*r, withExtension, maxLength), buffer, maxLength);
    return 0;
  });
}

VLN_API int16_t VlnRltnGetDir(int32_t relation, char* buffer, int16_t maxLength) {
  return guarded<int16_t>([&]() -> int16_t {
    TVlnRelation* r = checkRelation(relation);
    if (!r) return kInvalidRelation;
    copyOut(r->directory, buffer, maxLength);
    return 0;
  });
}

VLN_API int16_t VlnRltnGetCountTables(int32_t relation) {
  TVlnRelation* r = checkRelation(relation);
  if (!r) return kInvalidRelation;
  // The result is the number of cursors open on the relation.
  return static_cast<int16_t>(cursorsOnRelation(r->handle));
}

VLN_API uint8_t VlnRltnIsAdlRltn(int32_t relation) {
  TVlnRelation* r = checkRelation(relation);
  // An invalid relation handle gives 0.
  return r && r->hasAutoInc ? 1 : 0;
}

VLN_API int16_t VlnRltnClose(int32_t relation) {
  return guarded<int16_t>([&]() -> int16_t {
    TVlnRelation* r = checkRelation(relation);
    if (!r) return kInvalidRelation;
    return closeRelationSlot(r->handle) ? 0 : kCouldNotClose;
  });
}

VLN_API int16_t VlnRltnCloseAll(void) {
  return guarded<int16_t>([]() -> int16_t {
    Engine& e = engine();
    // Cursors are dropped before relations are closed. Then the relation set, its descriptor and
    // the primary relation are cleared, the common driver is reset to "*", and the LAN driver is
    // unloaded.
    for (int t = 1; t <= kMaxTableHandles; ++t) e.cursors[static_cast<size_t>(t)].reset();
    e.defaultTable = 0;
    for (int h = 1; h <= kMaxRelations; ++h)
      if (e.relations[static_cast<size_t>(h)]) closeRelationSlot(h);
    e.relationSet.clear();
    e.relationSetDescriptor.fill(0);
    e.primaryRelation = 0;
    e.commonDriver.assign(1, '*');
    landriver::unload();
    return 0;
  });
}

VLN_API int8_t VlnTableCreate(int32_t relation) {
  return guarded<int8_t>([&]() -> int8_t {
    TVlnRelation* r = checkRelation(relation);
    if (!r) return static_cast<int8_t>(kInvalidRelation);
    Engine& e = engine();
    // The first free cursor slot from 1 up gets a new browser, and its number is returned. When
    // every slot is taken, the result is kOutOfMemory.
    for (int t = 1; t <= kMaxTableHandles; ++t) {
      if (e.cursors[static_cast<size_t>(t)]) continue;
      auto c = std::make_unique<TBrowser>(r->handle, *r);
      c->tableHandle = t;
      e.cursors[static_cast<size_t>(t)] = std::move(c);
      return static_cast<int8_t>(t);
    }
    return static_cast<int8_t>(kOutOfMemory);
  });
}

VLN_API int16_t VlnTableDelete(int32_t table) {
  return guarded<int16_t>([&]() -> int16_t {
    TCursor* c = checkCursor(table);
    Engine& e = engine();
    if (!c) {
      // A handle whose relation was closed under it can still be given back.
      int t = static_cast<int8_t>(table & 0xFF);
      if (t < 1 || t > kMaxTableHandles || !e.cursors[static_cast<size_t>(t)]) return kInvalidTableHandle;
      if (e.defaultTable == t) e.defaultTable = 0;
      e.cursors[static_cast<size_t>(t)].reset();
      return 0;
    }
    int h = c->relationHandle();
    TVlnRelation* r = e.relations[static_cast<size_t>(h)].get();
    // A temporary relation is deleted together with its last cursor. Its name, password and key
    // are copied first, because deleteTable needs them after the slot has been closed.
    bool dropRelation = r && r->temporary && cursorsOnRelation(h) == 1;
    std::string full, password;
    int32_t key = 0;
    if (dropRelation) {
      full = r->fullName();
      password = r->password;
      key = r->key;
    }
    int t = c->tableHandle;
    if (e.defaultTable == t) e.defaultTable = 0;
    e.cursors[static_cast<size_t>(t)].reset();
    if (dropRelation) {
      // If the relation cannot be closed, the cursor is already gone but the table file is kept.
      if (!closeRelationSlot(h)) return kCouldNotClose;
      deleteTable(full, password, key);
    }
    return 0;
  });
}

VLN_API int16_t VlnTableGetRltnHdl(int32_t table) {
  TBrowser* b = checkTable(table);
  return b ? static_cast<int16_t>(b->relationHandle()) : static_cast<int16_t>(kInvalidTableHandle);
}

VLN_API int16_t VlnTableGetRltnName(int32_t table, char* buffer, int16_t maxLength, uint8_t withExtension) {
  return guarded<int16_t>([&]() -> int16_t {
    TBrowser* b = checkTable(table);
    if (!b) return kInvalidTableHandle;
    copyOut(relationName(b->rel(), withExtension, maxLength), buffer, maxLength);
    return 0;
  });
}

VLN_API int16_t VlnTableGetRltnVersion(int32_t table) {
  TCursor* c = checkCursor(table);
  if (!c) return kInvalidTableHandle;
  return static_cast<int16_t>(engine().relations[static_cast<size_t>(c->relationHandle())]->level);
}

VLN_API int16_t VlnSetPrimaryTable(int32_t table) {
  TBrowser* b = checkTable(table);
  if (!b) return kInvalidTableHandle;
  // Both the primary relation and the default table are set from this browser.
  engine().primaryRelation = b->relationHandle();
  engine().defaultTable = b->tableHandle;
  return 0;
}

VLN_API int16_t VlnRltnImportFromOdbc(const char*, const char*, const char*, const char*, const char*, int32_t,
                                      void*, void*, uint8_t) {
  // The ODBC initialisation error is always reported, and no import is attempted.
  return guarded<int16_t>([]() -> int16_t { fail(kImportFailed, errOdbcInit, ""); });
}

VLN_API int16_t VlnEncrypt(void* buffer, int32_t length, int32_t key) {
  // The length is cut to 16 bits, and the key's upper half is returned, e.g. key 0x00030001 gives
  // 3.
  if (buffer) crypt::encipher(buffer, static_cast<uint16_t>(length), key);
  return static_cast<int16_t>(static_cast<uint32_t>(key) >> 16);
}

VLN_API int16_t VlnDecrypt(void* buffer, int32_t length, int32_t key) {
  if (buffer) crypt::decipher(buffer, static_cast<uint16_t>(length), key);
  return static_cast<int16_t>(static_cast<uint32_t>(key) >> 16);
}

VLN_API void VlnScrambleString(char* text) {
  if (!text) return;
  guarded<void>([&] {
    std::string s = crypt::scramble(std::string(text));
    // The scrambled text is copied back in place, including its terminating zero.
    std::memcpy(text, s.c_str(), s.size() + 1);
  });
}

}  // extern "C"
