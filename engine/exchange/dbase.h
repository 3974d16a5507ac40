// dBase tables with their memo files, read and written as external tables.
//
// Reading accepts dBase III (version byte 3, 0x83 with memos), dBase IV with
// memos (0x8B), FoxPro (0xF5) and Visual FoxPro (0x30, 0x31, 0x32) files.
// The column descriptors are read up to their end mark (0x0D) within the
// header, so the extra header part of the FoxPro kinds is skipped.  Records
// marked deleted are skipped.  Memos come from the memo file next to the
// table: a "DBT" file (512-byte blocks, dBase III texts ending at 0x1A; the
// dBase IV block header with the length) or an "FPT" file (block size and
// block headers big-endian, as its header says).  Everything read from the
// file is checked against the file's size before it is used: a damaged
// header or memo reference is refused with an error.
//
// Texts are converted to code page 1252 from the code page the table's mark
// names (437, 850 or 1252); without a known mark, from 850 when the caller
// says the file is OEM, else they are taken as 1252.
//
// Writing creates a dBase III file (0x83 with a DBT memo file) with the
// structure derived from an engine table, marked as code page 1252.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "exchange/exttable.h"

namespace vln::xchg {

// The error of a dBase file whose version byte is not one of those read.
class EDBaseVersion : public ETable {
 public:
  using ETable::ETable;
};

// One column of a dBase file.
struct DBaseField {
  std::string name;
  char type = 'C';
  int length = 0;
  int decimals = 0;
  int offset = 0;     // in the record, after the deletion flag
  bool hidden = false;  // a system column of Visual FoxPro
  int source = -1;    // writing: the engine column it takes its value from
};

class TDBaseTable : public TFileTable {
 public:
  explicit TDBaseTable(bool oem);
  ~TDBaseTable() override;

  int64_t FileSize() const override;
  int64_t FilePos() const override;
  void Open() override;
  void Close() override;
  void First() override;
  void Next() override;
  bool Eof() const override { return writing_ || eof_; }

  // Writing: derives the dBase columns from an engine table (before Open).
  // Fails with engine message 152 for a column type dBase cannot hold.
  void CopyStructure(TVlnRelation& r);
  void DefineColumns(TVlnRelation& r) override { CopyStructure(r); }

  // Reading: the columns as the file declares them, and the record count.
  const std::vector<DBaseField>& Fields() const { return fields_; }
  int32_t RecordCount() const { return recordCount_; }

 protected:
  std::string DefaultExtension() const override { return ".dbf"; }
  void WriteRow() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<DBaseField> fields_;
  int32_t recordCount_ = 0;
  bool eof_ = true;
};

// Texts of a DOS code page (437 or 850) in code page 1252.
std::string dosToAnsi(int codePage, const std::string& text);

}  // namespace vln::xchg
