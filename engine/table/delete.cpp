#include "table/tablefile.h"

#include "common/codepage.h"
#include "common/errors.h"
#include "indexes/links.h"
#include "platform/os.h"
#include "storage/netware.h"
#include "table/engine.h"

namespace vln {

namespace {

// Names that an index directory may hold: user indexes (".ind"), the record
// id indexes (".inr", ".id"), link indexes (".in" + digit) and temporary
// indexes (".$$" + digit).  Anything else in a damaged directory is not the
// table's to delete.
bool isIndexFileName(const std::string& name) {
  std::string ext;
  splitPath(name, nullptr, nullptr, &ext);
  ext = cp::upper(ext);
  return ext == ".IND" || ext == ".INR" || ext == ".ID" || ext.rfind(".$$", 0) == 0 ||
         (ext.size() == 4 && ext.rfind(".IN", 0) == 0 && ext[3] >= '0' && ext[3] <= '9');
}

}  // namespace

void deleteTable(const std::string& fileName, const std::string& password, int32_t key) {
  int slot = allocateRelationSlot();
  if (slot < 0) fail(kCouldNotDeleteRelation);
  OpenRequest rq;
  rq.fileName = fileName;
  rq.password = password;
  rq.key = key;
  rq.access = 0xFFFF;
  rq.headerOnly = true;
  rq.anyDriver = true;
  std::unique_ptr<TVlnRelation> rel;
  try {
    rel = openTable(rq, slot);
  } catch (Failure& f) {
    if (f.result != kInvalidPassword) f.result = kCouldNotDeleteRelation;
    throw;
  }
  TVlnRelation& r = *rel;
  // A shared table is deleted only while nobody else uses it.
  if (!net::exclusiveLock(r)) {
    std::string name = r.fullName();
    closeTable(r);
    fail(kCouldNotDeleteRelation, errTableInUse, name);
  }
  bool ok = true;
  auto erase = [&](const std::string& path) {
    std::string real = os::resolveCaseInsensitive(path);
    if (!os::fileExists(real)) return;
    if (!files::eraseName(real)) ok = false;
  };
  // Only the table's own companion files: index names from its directory
  // are taken as plain names inside the table's directory.
  for (const std::string& idx : r.indexNames) {
    if (idx.empty() || idx.find('/') != std::string::npos || !isIndexFileName(idx)) continue;
    erase(r.directory + idx);
  }
  erase(r.companion(".cin"));
  if (r.hasAutoInc) {
    erase(r.companion(".inr"));
    erase(r.companion(".id"));
  }
  if (r.hasMemo) erase(r.companion(".mmo"));
  if (r.hasBlob) erase(r.companion(".blb"));
  // The relation tables of its relation columns go with it.
  for (const ColumnDesc& c : r.columns) {
    if (c.type != ftRelation || c.label.empty()) continue;
    std::string relPath = os::resolveCaseInsensitive(r.directory + links::relationTableFileName(r.level, c.name));
    if (!os::fileExists(relPath)) continue;
    // A relation table that stays is reported as the table's own failure below.
    try {
      deleteTable(relPath, "", 0);
    } catch (const Failure&) {
      ok = false;
    }
  }
  // A journal left behind must never be applied to a later table of this name.
  erase(r.companion(".tra"));
  std::string full = r.fullName();
  net::writeUnlock(r);
  closeTable(r);
  rel.reset();
  if (!ok) fail(kCouldNotDeleteRelation, errWriteFile, full);
  os::setReadOnly(full, false);
  if (!files::eraseName(full)) fail(kCouldNotDeleteRelation, errWriteFile, full);
}

}  // namespace vln
