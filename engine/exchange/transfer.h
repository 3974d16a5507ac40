// Import, export and batch move: records between engine tables and
// external tables, with progress reports, cancelling and roll-back.
//
// Results follow the exports: the number of records written, imported or
// moved, or a negative result code with the cause recorded as the last
// error.  The message of a failed transfer tells how far it got (the German
// texts that callers show: "Erfolgreich exportiert: " and the count, or
// "Erfolgreich importiert: " and the count of records the table keeps from
// the import, ", Feld: " and the value being processed).
//
// Writing transfers run as one protected operation of the target table
// (its write lock and protection journal): a failed or cancelled import or
// batch move is rolled back and leaves the table as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vln {
class TCursor;
class TBrowser;
class TVlnRelation;
}  // namespace vln

namespace vln::xchg {

class TExternalTable;

// (done, total); a result of 1 cancels.
using ProgressFn = int16_t (*)(int32_t done, int32_t total);

// What an import does with each row of the source.
enum ImportMode : uint8_t {
  tbmAppend = 0,        // append a new record
  tbmUpdate = 1,        // change the record with the same key; rows without one are skipped
  tbmAppendUpdate = 2,  // change the record with the same key, else append
  tbmCopy = 3,          // empty the table first, then append every row
  tbmDelete = 4,        // delete the record with the same key
};

// Writes the records of the cursor's table that satisfy the condition, in
// the cursor's access order, to an external table (set up with its options
// and file name, not yet open).  The cursor keeps its position.  Returns the
// number of records written; -204 on failure (message 3 for an error of the
// external table, 114 for a cancel, 152 for a structure dBase cannot hold).
int32_t exportTable(TCursor& source, TExternalTable& target, const std::string& condition, ProgressFn progress);

// Reads every row of an external table (set up, not yet open) into the
// table of `target` in the given mode.  fieldMap holds one entry per column
// of the target: the 1-based source column that fills it, 0 for none (null:
// column i from source column i).  Returns the number of records appended,
// changed or deleted; -30 when the table may not be changed that way, -205
// on any other failure (the table as it was before; message 114 for a
// cancel).  *conversionErrors receives the number of values that did not
// convert (the records were imported all the same).
int32_t importTable(TBrowser& target, TExternalTable& source, ImportMode mode, const int16_t* fieldMap,
                    const std::string& condition, bool exclusive, ProgressFn progress, int32_t* conversionErrors);

// Appends a copy of every record of the source cursor (in its access order)
// to the target table, the columns filled through fieldMap (as for
// importTable; null: column i from column i).  Record id, link and relation
// columns of the target are not filled; blobs are copied in pieces.  The
// target's relation is the primary relation meanwhile.  Returns the number
// of records appended, or -25 with the target as it was.  This is the entry
// point of INSERT ... SELECT.
int32_t batchMove(TBrowser& target, TCursor& source, const int16_t* fieldMap, bool exclusive, ProgressFn progress);

// A whole table into a new dBase file and back (file names as given, the
// extensions set to ".dat" and ".DBF").  Results as the conversion exports
// document them.
int16_t convertToDBase(const std::string& tableFile, const std::string& dbaseFile, ProgressFn progress);
int16_t convertFromDBase(const std::string& dbaseFile, const std::string& tableFile, ProgressFn progress);

}  // namespace vln::xchg
