// Record ids as references between tables: link columns (one target
// record), relation columns (pairs kept in a relation table ".REL"), the
// automatic index files these columns get, and the description text that
// shows a referenced record to people.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/fieldtypes.h"

namespace vln {
class TVlnRelation;
class TBrowser;
}

namespace vln::links {

constexpr int kMaxLinkColumns = 9;
constexpr int kMaxRelationColumns = 10;

// ---- names ------------------------------------------------------------------------

// File name of the relation table of a relation column: the leading name
// characters of the column name (trailing "_" removed), cut to 8 characters
// at level 1, upper-cased, + ".REL".
std::string relationTableFileName(int level, const std::string& columnName);
// Target table named in a link column's label ("Company(COMPANIES): ").
std::string linkTarget(const ColumnDesc& column);
// The open relation of a table name (directory ignored; a name without
// extension means its ".dat" table); nullptr when not open.  The layer that
// keeps the open tables answers (indexes/hooks.h).
TVlnRelation* findOpenTable(const std::string& name);

// ---- creating tables ----------------------------------------------------------------

// The automatic indexes of a new table, in directory order: ".id" (with a
// record id), then one ".in" + digit per link column that is not nullable.
struct AutomaticIndex {
  std::string fileName;
  std::vector<uint8_t> descriptor;  // 57 bytes
};
// Compiles the automatic index descriptors of a table being created (the
// relation holds its columns, level and file name).  recordId receives the
// ".inr" descriptor when the table has a record id.  Returns 0 or the engine
// error number (recorded) of the id-info definition.
int automaticIndexes(const TVlnRelation& r, bool uniqueIdInfo, std::vector<uint8_t>* recordId,
                     std::vector<AutomaticIndex>* list);
// Writes an empty index file with the descriptor.
bool writeEmptyIndex(const std::string& path, int level, std::vector<uint8_t>& descriptor);
// Index file names listed in the header of a table file (empty when the file
// cannot be read).
std::vector<std::string> listedIndexNames(const std::string& tablePath);
// A table file of the same base name as `tablePath` (".dat" beside ".rel" and
// the other way round) whose index directory lists one of `names`: its path,
// else empty.  Two such tables would share their automatic index files.
std::string conflictingTable(const std::string& tablePath, const std::vector<std::string>& names);
// ---- records ------------------------------------------------------------------------

// Record number of the record with record id `id` (its ".inr" index); 0 when
// there is none or the table has no record id.
int32_t findById(TVlnRelation& r, int32_t id);
// The text that shows a record of r to people: the parts of its id-info
// index (slot 1), each column's text without leading blanks, joined by ", ".
std::string descriptionText(TVlnRelation& r, const uint8_t* record);
// Text of the record a link column (descriptor index) points to; sets
// error 98 when the target has no record id.
std::string linkInfo(TVlnRelation& r, int descriptor, const uint8_t* record);
// Fills the columns of the id-info key parts from a key text (an append
// prefilled from what a person typed).
void fillFromIdInfo(TVlnRelation& r, const std::string& keyText, uint8_t* record);
// A key-text value for column `descriptor` of r (the key texts of finding
// by key): for a link column, a value that is not a whole number names a
// record of the linked table by that table's id-info index (a value of
// several parts in parentheses, as the key text writes it), and becomes
// that record's id.  Other columns and numbers stay as they are.  0;
// kInvalidExpression (-7) when the linked table is not open (error 16) or
// has no record id (error 98); kNoRecord (-11) when no record carries the
// value (error 40).
int resolveLinkValue(TVlnRelation& r, int descriptor, std::string* value);

}  // namespace vln::links
