#include "table/tablefile.h"

#include "common/codepage.h"
#include "common/errors.h"
#include "indexes/links.h"
#include "indexes/maintenance.h"
#include "platform/os.h"
#include "storage/netware.h"
#include "table/engine.h"
#include "table/reltables.h"

namespace vln {

std::unique_ptr<TVlnRelation> openForFileChange(OpenRequest rq) {
  const int slot = allocateRelationSlot();
  if (slot < 0) fail(kOutOfMemory);
  rq.access = 0xFFFF;
  rq.headerOnly = true;
  std::unique_ptr<TVlnRelation> rel = openTable(rq, slot);
  // A shared table's files change only while nobody else uses it.
  if (!net::exclusiveLock(*rel)) {
    const std::string name = rel->fullName();
    closeTable(*rel);
    fail(kCouldNotOpenTable, errTableInUse, name);
  }
  return rel;
}

void renameTable(const std::string& oldName, const std::string& newName, const std::string& password, int32_t key) {
  OpenRequest rq;
  rq.fileName = oldName;
  rq.password = password;
  rq.key = key;
  std::unique_ptr<TVlnRelation> rel = openForFileChange(rq);
  TVlnRelation& r = *rel;
  std::string newFull = os::fullPath(newName);
  std::string newBase, newExt;
  splitPath(newFull, nullptr, &newBase, &newExt);
  if (newExt.empty()) newExt = ".dat";
  const std::string dir = r.directory;
  const std::string oldFileName = r.fileName;
  const std::string newTableName = newBase + newExt;
  std::string oldTableBase;
  splitPath(oldFileName, nullptr, &oldTableBase, nullptr);

  // The files to move, the table file first.  Companions carry the table's
  // name (level 1: its first 8 characters); of the listed indexes only the
  // automatic ones (record id, id-info, link) do, user indexes keep theirs.
  // A relation table is named after its column, never after the table, so
  // it stays where it is.
  std::vector<std::pair<std::string, std::string>> names = {{oldFileName, newTableName}};
  const std::vector<std::string> oldIndexNames = r.indexNames;
  std::vector<idx::IndexKind> kinds;
  for (const std::string& name : oldIndexNames) kinds.push_back(idx::kindOf(r, name));
  const std::string oldRecordId = idx::recordIdIndexFileName(r);
  const std::string oldIdInfo = idx::idInfoIndexFileName(r);
  const std::string oldCompanion = r.baseName();
  r.fileName = newTableName;  // from here on the names of the renamed table
  const std::string newCompanion = r.baseName();
  if (r.hasAutoInc) {
    names.emplace_back(oldRecordId, idx::recordIdIndexFileName(r));
    names.emplace_back(oldIdInfo, idx::idInfoIndexFileName(r));
  }
  std::vector<std::string> newIndexNames = oldIndexNames;
  for (size_t i = 0; i < oldIndexNames.size(); ++i) {
    std::string ext;
    splitPath(oldIndexNames[i], nullptr, nullptr, &ext);
    if (kinds[i] == idx::IndexKind::kIdInfo)
      newIndexNames[i] = idx::idInfoIndexFileName(r);
    else if (kinds[i] == idx::IndexKind::kLink)
      newIndexNames[i] = idx::linkIndexFileName(r, ext[3] - '0');
    else
      continue;
    names.emplace_back(oldIndexNames[i], newIndexNames[i]);
  }
  for (const char* e : {".mmo", ".blb", ".cin", ".tra"}) names.emplace_back(oldCompanion + e, newCompanion + e);
  std::vector<std::pair<std::string, std::string>> moves;
  for (const auto& [from, to] : names) {
    std::string path = os::resolveCaseInsensitive(dir + from);
    if (!os::fileExists(path)) continue;
    bool twice = false;
    for (const auto& m : moves) twice = twice || m.first == path;
    if (!twice) moves.emplace_back(path, dir + to);
  }
  const std::vector<std::string> relationTables = links::relationTablePaths(r);
  // A rename never replaces another table or another table's files.
  for (const auto& [from, to] : moves) {
    if (os::fileExists(to) && !cp::equalsNoCase(to, from)) {
      closeTable(r);
      fail(kCouldNotOpenTable, errTableFileExists, to);
    }
  }
  closeTable(r);
  // The relation tables link back to the table by name: each must be free
  // to take the new name before anything changes.
  for (const std::string& path : relationTables) links::relabelOwner(path, oldTableBase, newBase, true);

  // From here every step is undone when a later one fails, so that the
  // table always opens under one of its two names with all its files.
  std::vector<std::pair<std::string, std::string>> moved;
  auto moveBack = [&] {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) os::renameNoReplace(it->second, it->first);
  };
  for (const auto& [from, to] : moves) {
    os::setReadOnly(from, false);
    if (os::renameNoReplace(from, to) != os::kOk) {
      moveBack();
      fail(kCouldNotOpenTable, errWriteFile, from);
    }
    moved.emplace_back(from, to);
  }
  // The index directory names the automatic indexes by their new names.
  const bool directoryChanged = newIndexNames != oldIndexNames;
  auto writeDirectory = [&](const std::vector<std::string>& list) {
    r.indexNames = list;
    bool ok = files::open(r.file, r.fullName(), files::kModeExclusive) && r.writeIndexDirectory();
    files::close(r.file);
    return ok;
  };
  if (directoryChanged && !writeDirectory(newIndexNames)) {
    writeDirectory(oldIndexNames);
    moveBack();
    fail(kCouldNotOpenTable, errWriteFile, r.fullName());
  }
  // Everything goes back when a relation table cannot follow; the failure
  // that stopped the rename is the one reported, not one of putting back.
  auto undoBefore = [&](size_t i) {
    for (size_t k = i; k-- > 0;) {
      try {
        links::relabelOwner(relationTables[k], newBase, oldTableBase, false);
      } catch (const Failure&) {
      }
    }
    if (directoryChanged) writeDirectory(oldIndexNames);
    moveBack();
  };
  for (size_t i = 0; i < relationTables.size(); ++i) {
    try {
      links::relabelOwner(relationTables[i], oldTableBase, newBase, false);
    } catch (Failure& f) {
      undoBefore(i);
      f.result = kCouldNotOpenTable;
      throw;
    } catch (...) {
      undoBefore(i);
      throw;
    }
  }
}

}  // namespace vln
