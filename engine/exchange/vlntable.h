// Another engine table as an external table.
//
// Reading uses the table as this process has it open, or opens the table
// file in a free relation slot (read only), and gives its records in
// record-number order; writing creates a new table
// with the structure of a source table (its columns, without relation
// columns, whose pairs belong to the source's record ids) and opens it
// exclusively.  Values are the columns' text forms, but where both sides are
// engine tables whole records are handed over through the record copier
// (values.h), so that nothing is lost to a display format: numbers keep
// their digits, memos and blobs are copied as they are.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "exchange/exttable.h"

namespace vln {
class TBrowser;
}

namespace vln::xchg {

class TExtVlnTable : public TExternalTable {
 public:
  TExtVlnTable(std::string password = std::string(), int32_t key = 0);
  ~TExtVlnTable() override;

  int ColumnCount() const override;
  std::string ColumnName(int i) const override;
  int ColumnType(int i) const override;
  int ColumnSize(int i) const override;
  int64_t FileSize() const override;
  int64_t FilePos() const override;
  const std::string& GetValue(int i) override;
  void SetValue(int i, const std::string& text) override;
  void Open() override;
  void Close() override;
  void First() override;
  void Next() override;
  void Append() override;
  void Post() override;
  bool Eof() const override;
  void DefineColumn(const std::string& name, int type, int size) override;
  void DefineColumns(TVlnRelation& r) override;
  TExtVlnTable* AsVlnTable() override { return this; }

  // Reading: the open table and its current record.
  TVlnRelation* Relation() const;
  const uint8_t* Record() const;
  // Writing: appends a copy of `record` of `from` (its columns mapped by
  // name position as defined by DefineColumns).
  void PostRecord(TVlnRelation& from, const uint8_t* record);

 protected:
  std::string DefaultExtension() const override { return ".dat"; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Opens a table file in the lowest free relation slot, without its relation
// tables; returns the slot, or a negative result with the error recorded.
int openRelation(const std::string& path, const std::string& password, int32_t key, uint16_t access);
void closeRelation(int slot);

}  // namespace vln::xchg
