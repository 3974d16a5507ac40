// External tables: a foreign file (or another engine table) seen as a
// sequence of rows of text values with named, typed columns.  Import and
// export move records through this one abstraction.
//
// Values cross it as text in the engine's text forms: dates "24.12.2001",
// times "12:30", booleans as a text whose first letter is J for true,
// numbers with "." as decimal point.  Memo values are whole texts whose lines
// end with CR LF.
//
// A table is set to writing before Open (the file is created and rows are
// written with Append, SetValue and Post) or left reading (Open, First, then
// GetValue and Next until Eof).  Failures raise ETable with a message.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vln {
class TVlnRelation;
}

namespace vln::xchg {

class ETable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text parser's failure: the missing character followed by " expected.".
class ETextFileParser : public ETable {
 public:
  using ETable::ETable;
};

// A failure the engine reports with one of its own messages (an error
// number of the message table and its argument).
class EEngineMessage : public ETable {
 public:
  EEngineMessage(int errorNo, const std::string& argument);
  int errorNo() const { return errorNo_; }
  const std::string& argument() const { return argument_; }

 private:
  int errorNo_;
  std::string argument_;
};

// Formats a message with one "%s".
std::string formatMessage(const char* format, const std::string& argument);

class TExternalTable {
 public:
  virtual ~TExternalTable() = default;

  void SetFileName(const std::string& name);
  const std::string& FileName() const { return fileName_; }
  void SetWriting(bool writing) { writing_ = writing; }
  bool Writing() const { return writing_; }

  virtual int ColumnCount() const = 0;
  virtual std::string ColumnName(int i) const = 0;
  virtual int ColumnType(int i) const = 0;
  virtual int ColumnSize(int i) const = 0;
  // Size of the source and the position reached, for progress.
  virtual int64_t FileSize() const = 0;
  virtual int64_t FilePos() const = 0;
  // Text of column i (0-based) of the current row; empty beyond the row.
  virtual const std::string& GetValue(int i) = 0;
  // Sets column i of the row being written.
  virtual void SetValue(int i, const std::string& text) = 0;
  virtual void Open() = 0;
  virtual void Close() = 0;
  // Goes back to the first row and reads it.
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual void Append() = 0;
  virtual void Post() = 0;
  // No current row: the end of the rows was reached.
  virtual bool Eof() const = 0;
  // Adds a column before Open in writing mode.
  virtual void DefineColumn(const std::string& name, int type, int size) = 0;
  // Defines the columns of a table about to be written from an engine
  // table: one column per column of r (name, type code, size), in order.
  // Kinds that need more than that (dBase) derive their own structure.
  virtual void DefineColumns(TVlnRelation& r);

  // An engine table hands over whole records where both sides are engine
  // tables (vlntable.h); nullptr for every file kind.
  virtual class TExtVlnTable* AsVlnTable() { return nullptr; }

 protected:
  // The extension a name without one gets (".txt", ".dbf", ...).
  virtual std::string DefaultExtension() const = 0;

  std::string fileName_;
  bool writing_ = false;
};

// Base of the file kinds: the column names, type codes and sizes as three
// parallel lists, and the values of the current row.
class TFileTable : public TExternalTable {
 public:
  int ColumnCount() const override { return static_cast<int>(names_.size()); }
  std::string ColumnName(int i) const override;
  int ColumnType(int i) const override;
  int ColumnSize(int i) const override;
  const std::string& GetValue(int i) override;
  void SetValue(int i, const std::string& text) override;
  void Append() override;
  void Post() override;
  void DefineColumn(const std::string& name, int type, int size) override;

 protected:
  // Writes the row that Post completes.
  virtual void WriteRow() = 0;
  bool validColumn(int i) const { return i >= 0 && static_cast<size_t>(i) < names_.size(); }

  std::vector<std::string> names_;
  std::vector<int> types_;
  std::vector<int> sizes_;
  std::vector<std::string> values_;
  bool open_ = false;
  bool appending_ = false;
};

// ---- the kinds ------------------------------------------------------------------

struct TextOptions {
  char quote = '"';       // 0: values are never quoted
  char separator = ';';
  bool columnNames = false;  // the first line holds the column names
  bool oem = false;          // the file is in code page 850, not 1252
};

std::unique_ptr<TExternalTable> makePlainTextTable(const TextOptions& options);
// XML data packets are written only.
std::unique_ptr<TExternalTable> makeXmlTable(const std::string& comment = std::string());
std::unique_ptr<TExternalTable> makeDBaseTable(bool oem);

}  // namespace vln::xchg
