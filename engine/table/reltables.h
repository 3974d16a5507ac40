// The files of relation columns: the relation tables (".REL") of a table
// and its automatic index files, created with the table, opened with it,
// rebuilt with it and following it when it is renamed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "storage/header.h"

namespace vln {
struct CreateRequest;
}

namespace vln::links {

// ---- creating tables ----------------------------------------------------------------

struct References {
  bool uniqueIdInfo = false;  // the record id's nullable flag asks for a unique id-info index
  std::vector<std::pair<std::string, std::string>> relations;  // column name, target table
};

struct ReferenceFiles {
  std::vector<std::string> directory;  // index directory entries
  std::vector<std::pair<std::string, std::vector<uint8_t>>> indexes;  // file name, descriptor
  std::vector<std::pair<std::string, std::string>> relationTables;    // path, target
};

// Compiles the automatic indexes of the new table and decides its relation
// tables; refuses names that another table's files already use.
ReferenceFiles planReferenceFiles(const TableHeader& t, const References& refs, const CreateRequest& rq,
                                  const std::string& full);
// Writes the automatic index files (each aside, then moved into place) and
// creates the relation tables.
void writeReferenceFiles(const ReferenceFiles& f, const std::string& dir, int level, const std::string& driver,
                         const std::string& ownerBase);
// Creates the relation table of a relation column: two link columns, to the
// owning table and to the target ("@" = the owning table).  Failures are
// thrown (-14).
void createRelationTable(const std::string& path, int level, const std::string& driver, const std::string& ownerBase,
                         const std::string& target);

// ---- opening ------------------------------------------------------------------------

// Opens the relation tables of a freshly opened table that are not open
// yet, with the table's access rights.  A failure (-52, or -2 when no slot
// is free) is thrown with every table this call opened closed again.
void openRelationTables(TVlnRelation& r);

// Rebuilds every index of the relation tables of r's relation columns (a
// full refresh of r).  A relation table that is not open is opened for the
// rebuild and closed again.  0, or the first failure: -32 when a rebuild
// failed, -52 when a relation table cannot be opened.  Once *stop is set
// (the caller's progress callback asked to cancel) no further table starts.
int16_t refreshRelationTables(TVlnRelation& r, int16_t (*progress)(int32_t, int32_t), const bool* stop);

// ---- renaming the owner ---------------------------------------------------------------

// The relation tables of a table name it in the labels of their link
// columns (column 1, and column 2 for a relation to the table itself).  When
// the table is renamed from base name `from` to `to`, those labels follow.
// Opens the relation table at `path` alone, with every right and exclusively,
// and rewrites them; with `dryRun` only checks that it can.  Failures are
// thrown: the failure of opening it, or -1 with the cause (the table is in
// use, a write failed: labels already rewritten are put back).
void relabelOwner(const std::string& path, const std::string& from, const std::string& to, bool dryRun);
// The relation table files of r's relation columns that exist.
std::vector<std::string> relationTablePaths(const TVlnRelation& r);

}  // namespace vln::links
