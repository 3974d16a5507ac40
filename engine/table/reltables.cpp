/*
 * Plans, writes, opens, rebuilds and relabels the files that relation columns need.
 * planReferenceFiles builds a scratch relation from the header, compiles its automatic indexes and
 * checks every planned name against files already on disk before anything is written.
 * writeReferenceFiles then writes each index aside and renames it into place, and creates each
 * relation table through createTable with the two link columns that relationColumn describes. The
 * other functions find each relation table as the table's directory plus a name derived from its
 * level and the column name, and use slots of the engine's relation array.
 */
#include "table/reltables.h"

#include <cstring>

#include "common/codepage.h"
#include "common/errors.h"
#include "indexes/links.h"
#include "indexes/maintenance.h"
#include "platform/os.h"
#include "storage/netware.h"
#include "table/engine.h"
#include "table/tablefile.h"
#include "vlneng51.h"

namespace vln::links {

namespace {

// The relation table belongs to the table being restructured: it is kept.
bool belongsToPrevious(int previous, const std::string& path) {
  // Any handle outside 1..kMaxRelations, including 0, means there is no table being restructured.
  TVlnRelation* p = previous > 0 && previous <= kMaxRelations ? engine().relations[static_cast<size_t>(previous)].get()
                                                              : nullptr;
  if (!p) return false;
  for (const ColumnDesc& c : p->columns)
    if (c.type == ftRelation && cp::equalsNoCase(p->directory + links::relationTableFileName(p->level, c.name), path))
      return true;
  return false;
}

}  // namespace

ReferenceFiles planReferenceFiles(const TableHeader& t, const References& refs, const CreateRequest& rq,
                                  const std::string& full) {
  ReferenceFiles f;
  // Relation columns are refused on a table whose autoIncColumn is 0.
  if (!refs.relations.empty() && t.autoIncColumn == 0) fail(kCouldNotCreate, errInvalidStructure, full);
  std::string dir, base, ext;
  splitPath(full, &dir, &base, &ext);
  // A scratch relation stands in for the table not yet created, so automaticIndexes sees columns,
  // offsets and record id as an open table would present them.
  TVlnRelation r;
  r.directory = dir;
  r.fileName = base + ext;
  r.level = t.level;
  r.recordSize = t.recordSize;
  int offset = 0;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    ColumnDesc c = t.columns[i];
    c.name = columnNameFromLabel(c.label);
    // Offsets are laid out back to back: columns of 4, 0 and 10 bytes get offsets 0, 4 and 4.
    c.offset = offset;
    offset += c.bytes();
    r.columns.push_back(c);
    // Entries are positions in t.columns; a relation column counts even when its display is 0.
    if (c.display != 0 || c.type == ftRelation) r.dataColumns.push_back(static_cast<int>(i));
  }
  r.hasAutoInc = t.autoIncColumn > 0;
  r.autoIncColumn = t.autoIncColumn;
  r.recordIdDefinition = t.recordIdDefinition;
  std::vector<uint8_t> recordId;
  std::vector<links::AutomaticIndex> automatic;
  if (links::automaticIndexes(r, refs.uniqueIdInfo, &recordId, &automatic) != 0) fail(kCouldNotCreate);
  // Every index file the new table will own, kept for the clash checks below.
  std::vector<std::string> names;
  if (!recordId.empty()) {
    names.push_back(idx::recordIdIndexFileName(r));
    f.indexes.emplace_back(names.back(), recordId);
  }
  for (const links::AutomaticIndex& a : automatic) {
    names.push_back(a.fileName);
    f.directory.push_back(a.fileName);
    f.indexes.emplace_back(a.fileName, a.descriptor);
  }
  // "X.dat" and "X.REL" would share "X.in1": never silently.
  std::string clash = links::conflictingTable(full, names);
  if (!clash.empty()) fail(kCouldNotCreate, errTableFileExists, clash);
  for (const auto& [column, target] : refs.relations) {
    const std::string relName = links::relationTableFileName(t.level, column);
    const std::string path = dir + relName;
    // Two relation columns that map to the same relation table path are refused.
    for (const auto& planned : f.relationTables)
      if (cp::equalsNoCase(planned.first, path)) fail(kCouldNotCreate, errTableFileExists, path);
    const std::string existing = os::resolveCaseInsensitive(path);
    if (os::fileExists(existing)) {
      // A relation table that the table being restructured already owns is kept: it is neither
      // planned again nor refused.
      if (belongsToPrevious(rq.previousRelation, existing)) continue;
      fail(kCouldNotCreate, errTableFileExists, existing);
    }
    std::string relBase;
    splitPath(relName, nullptr, &relBase, nullptr);
    // A relation table's own indexes are its base name with ".in1" and ".in2".
    const std::vector<std::string> relIndexes = {relBase + ".in1", relBase + ".in2"};
    clash = links::conflictingTable(path, relIndexes);
    // With the same base name as the new table, each of the table's index names is compared with
    // the relation table's; a match is reported against the new table's path.
    if (clash.empty() && cp::equalsNoCase(relBase, r.baseName()))
      for (const std::string& mine : names)
        for (const std::string& theirs : relIndexes)
          if (idx::sameIndexName(mine, theirs)) clash = full;
    if (!clash.empty()) fail(kCouldNotCreate, errTableFileExists, clash);
    f.relationTables.emplace_back(path, target);
  }
  return f;
}

void writeReferenceFiles(const ReferenceFiles& f, const std::string& dir, int level, const std::string& driver,
                         const std::string& ownerBase) {
  for (const auto& [name, descriptor] : f.indexes) {
    std::vector<uint8_t> d = descriptor;
    // dir ends with a separator, which is stripped for the temporary file; an empty dir means the
    // current directory.
    std::string aside = os::makeTempFile(dir.empty() ? std::string(".") : dir.substr(0, dir.size() - 1), ".vln-create-");
    std::string to = dir + name;
    bool ok = !aside.empty() && links::writeEmptyIndex(aside, level, d);
    if (ok) {
      // The read-only flag of an existing target is cleared before it is replaced by the rename.
      os::setReadOnly(to, false);
      ok = os::renameFile(aside, to) == 0;
    }
    // Only this entry's temporary file is removed; index files moved into place for earlier
    // entries stay.
    if (!ok) {
      if (!aside.empty()) files::eraseName(aside);
      fail(kCouldNotCreate, errCreateIndex, to);
    }
  }
  // Relation tables are created only after every index file has been written.
  for (const auto& [path, target] : f.relationTables)
    createRelationTable(path, level, driver, ownerBase, target);
}

namespace {

struct RelationColumns {
  std::string ownerBase;
  std::string target;
};

// Field callback for createTable: n counts columns from 1, column 1 links to the owner and column
// 2 to the target; the memset leaves the truncated name and detail zero-terminated.
void relationColumn(int16_t n, TVlnFieldDesc* d, void* user) {
  const RelationColumns& rc = *static_cast<const RelationColumns*>(user);
  std::memset(d, 0, sizeof *d);
  std::string linked = n == 1 ? rc.ownerBase : rc.target;
  std::string linkedBase;
  splitPath(linked, nullptr, &linkedBase, nullptr);
  std::string name = "R-" + linkedBase;
  std::strncpy(d->name, name.c_str(), sizeof d->name - 1);
  std::strncpy(d->detail, linked.c_str(), sizeof d->detail - 1);
  d->type = ftLink;
}

}  // namespace

void createRelationTable(const std::string& path, int level, const std::string& driver, const std::string& ownerBase,
                         const std::string& target) {
  // A target of "@" relates the owner to itself, so both link columns name the owner.
  RelationColumns columns{ownerBase, target == "@" ? ownerBase : target};
  CreateRequest rq;
  rq.fileName = path;
  rq.languageDriver = driver;
  rq.level = level;
  rq.columnCount = 2;
  rq.columnFunc = relationColumn;
  rq.userData = &columns;
  createTable(rq);
}

// ---- opening ----------------------------------------------------------------------------

void openRelationTables(TVlnRelation& r) {
  std::vector<int> opened;
  try {
    for (const ColumnDesc& c : r.columns) {
      if (c.type != ftRelation || c.label.empty()) continue;
      std::string path = os::resolveCaseInsensitive(r.directory + relationTableFileName(r.level, c.name));
      // A relation table that is open already is used as it is and is never closed by the cleanup
      // below.
      if (isRelationOpen(path)) continue;
      int slot = allocateRelationSlot();
      if (slot < 0) fail(kOutOfMemory);
      OpenRequest rq;
      rq.fileName = path;
      rq.access = r.access;
      try {
        installRelation(openTable(rq, slot));
      } catch (Failure& f) {
        f.result = kRelTableNotFound;
        throw;
      }
      opened.push_back(slot);
    }
  } catch (...) {
    // Only slots this call opened are in `opened`, so tables other code opened stay open.
    for (int h : opened) closeRelationSlot(h);
    throw;
  }
}

namespace {

// The open relation (not an alias) of a file path; nullptr when not open.
TVlnRelation* openRelationAt(const std::string& path) {
  for (int h = 1; h <= kMaxRelations; ++h) {
    TVlnRelation* o = engine().relations[static_cast<size_t>(h)].get();
    // Aliases share the path of the relation they alias and are skipped, so the real table is
    // found.
    if (o && o->aliasOf == 0 && cp::equalsNoCase(o->fullName(), path)) return o;
  }
  return nullptr;
}

}  // namespace

int16_t refreshRelationTables(TVlnRelation& r, int16_t (*progress)(int32_t, int32_t), const bool* stop) {
  int16_t result = 0;
  // Only the first failure is kept; later ones leave result unchanged.
  auto note = [&result](int16_t rc) {
    if (result == 0) result = rc;
  };
  for (const ColumnDesc& c : r.columns) {
    if (c.type != ftRelation || c.label.empty()) continue;
    // stop is read before each relation table, so a rebuild already running finishes.
    if (stop && *stop) break;
    const std::string path = os::resolveCaseInsensitive(r.directory + relationTableFileName(r.level, c.name));
    TVlnRelation* pairs = openRelationAt(path);
    int openedHere = 0;
    if (!pairs) {
      // Closed since its table opened: open it for the rebuild only.
      int slot = allocateRelationSlot();
      if (slot < 0) {
        note(kOutOfMemory);
        continue;
      }
      OpenRequest rq;
      rq.fileName = path;
      rq.access = r.access;
      try {
        installRelation(openTable(rq, slot));
      } catch (const Failure& f) {
        // The other relation tables are rebuilt all the same; this failure
        // is the one reported.
        recordFailure(f);
        note(kRelTableNotFound);
        continue;
      }
      openedHere = slot;
      pairs = engine().relations[static_cast<size_t>(slot)].get();
    }
    net::changeCheck(*pairs);
    int rc = idx::refreshIndex(*pairs, std::string(), progress);
    if (rc < 0) note(static_cast<int16_t>(rc));
    // A table opened here is closed again whether or not its rebuild failed.
    if (openedHere != 0) closeRelationSlot(openedHere);
  }
  return result;
}

// ---- renaming the owner ---------------------------------------------------------------------

std::vector<std::string> relationTablePaths(const TVlnRelation& r) {
  std::vector<std::string> paths;
  for (const ColumnDesc& c : r.columns) {
    if (c.type != ftRelation || c.label.empty()) continue;
    std::string path = os::resolveCaseInsensitive(r.directory + relationTableFileName(r.level, c.name));
    // A relation table whose file is missing is left out without a failure.
    if (os::fileExists(path)) paths.push_back(path);
  }
  return paths;
}

void relabelOwner(const std::string& path, const std::string& from, const std::string& to, bool dryRun) {
  OpenRequest rq;
  rq.fileName = path;
  std::unique_ptr<TVlnRelation> rel = openForFileChange(rq);
  TVlnRelation& t = *rel;
  // The labels that name the table: "R-BOOKS(BOOKS): " becomes
  // "R-NOVELS(NOVELS): "; a column name of another form is kept.
  std::vector<std::pair<int, std::string>> changed;  // descriptor, label before
  for (size_t d = 0; d < t.columns.size(); ++d) {
    ColumnDesc& c = t.columns[d];
    if (c.type != ftLink) continue;
    const std::string target = linkTarget(c);
    std::string base, ext;
    splitPath(target, nullptr, &base, &ext);
    // Targets match by base name, ignoring case, with no extension or ".dat": from "BOOKS" and to
    // "NOVELS" turn target "BOOKS.DAT" into "NOVELS.DAT".
    if (!cp::equalsNoCase(base, from) || (!ext.empty() && !cp::equalsNoCase(ext, ".dat"))) continue;
    const std::string renamed = to + ext;
    // A rename that gives the same text, case included, changes nothing for this column.
    if (renamed == target) continue;
    // Only a name equal to "R-" plus `from`, ignoring case, follows the rename; any other name is
    // kept.
    const std::string name = cp::equalsNoCase(c.name, "R-" + from) ? "R-" + to : c.name;
    std::string label = name + "(" + renamed + "): ";
    // Labels are cut to 40 characters, which can drop the closing "): " of a long name.
    if (label.size() > 40) label.resize(40);
    // The label before is kept so that a failed write can be undone.
    changed.emplace_back(static_cast<int>(d), c.label);
    c.label = label;
  }
  bool ok = true;
  if (!dryRun) {
    size_t written = 0;
    while (written < changed.size() && t.writeColumnLabel(changed[written].first)) ++written;
    if (written < changed.size()) {
      ok = false;
      // Only labels already written are put back on disk; whether putting them back succeeds is
      // not checked.
      for (size_t i = 0; i < written; ++i) {
        t.columns[static_cast<size_t>(changed[i].first)].label = changed[i].second;
        t.writeColumnLabel(changed[i].first);
      }
    }
  }
  // On a dry run and after a failed write alike, the table is unlocked and closed before any
  // failure is thrown.
  net::writeUnlock(t);
  closeTable(t);
  if (!ok) fail(kCouldNotOpenTable, errWriteFile, t.fullName());
}


}  // namespace vln::links
