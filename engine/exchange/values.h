// Column values crossing between engine records and external tables, and
// between the records of two engine tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vln {
class TVlnRelation;
}

namespace vln::xchg {

// A memo, blob or record write that failed while values were being filled
// in (the cause is recorded as the last error).
struct ValueWriteFailure {};

// The text of column descriptor d of a record as it goes to a foreign file:
// the column's text form (numbers without blanks, null values empty), a
// memo's whole text with CR LF line ends, empty for columns without storage
// or name and for relation columns.
std::string exportText(TVlnRelation& r, int d, const uint8_t* record);

// Fills column descriptor d of a record being appended or edited from the
// text of a foreign file, as field assignment converts it.  Memo columns take
// the text (any line ends); record id, blob and relation columns are not
// filled; an empty text leaves the column empty.  Returns false when the text
// does not convert (the column is then left as it was).  Throws
// ValueWriteFailure when a memo cannot be written.
bool importText(TVlnRelation& r, int d, uint8_t* record, const std::string& text);

// Copies the columns of records of one engine table into records of another
// (or the same) table through a column map.  Columns stored alike are copied
// as they are, numbers of Float columns as numbers, memos and blobs as new
// chains of the target, everything else through the text form.
class RecordCopier {
 public:
  // sourceOf[i]: the data column (1-based) of `from` that fills data column
  // i + 1 of `to`, 0 for none (also beyond the columns of `from`).  Record id
  // and relation columns of `to` are never filled; link columns only with
  // copyLinks.
  RecordCopier(TVlnRelation& from, TVlnRelation& to, const std::vector<int>& sourceOf, bool copyLinks);
  // Fills the mapped columns of `target` (a record of `to`) from `source` (a
  // record of `from`).  Returns the number of values that did not convert;
  // throws ValueWriteFailure when a memo or blob cannot be copied.
  int copy(const uint8_t* source, uint8_t* target);

 private:
  enum class Kind { kBytes, kNumber, kText, kMemo, kBlob, kMemoFromText, kTextFromMemo };
  struct Step {
    Kind kind;
    int from;  // descriptor index in `from`
    int to;    // descriptor index in `to`
  };
  TVlnRelation& from_;
  TVlnRelation& to_;
  std::vector<Step> steps_;
};

// The identity map for a target of `count` columns (column i from source
// column i), or the caller's map with entries as given.
std::vector<int> columnMap(const int16_t* fieldMap, int count);

}  // namespace vln::xchg
